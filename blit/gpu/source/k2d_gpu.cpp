// The k2d interface on the GPU 2D core: open and close, capabilities,
// clipping, clears, copies, flush and finish, and the blit entries.
#include "k2d_gpu.h"

#include <stdlib.h>
#include <string.h>

#include <cutils/properties.h>

#include <mutex>
#include <new>

#include "k2d_common.h"
#include "kal_2d_values.h"
#include "kal_blit.h"
#include "kal_gpu.h"
#include "tlm_export.h"

namespace {

// "\n", NUL, then the banner: read as a C string the version is "\n", and
// the banner is there to be found in the file.
const char kVersion[] = "\n\0$VERSION$3.7.2:4471023:846e12e$\n";

// The driver's hardware-type list: a 380-byte record, the count at byte 40
// and the types from byte 44; the count is bounded by the record's room.
constexpr uint32_t kTypeListBytes = 380;
constexpr uint32_t kTypeListFirst = 44;
// (380 - 44) / 4 gives room for 84 types.
constexpr uint32_t kTypeListMax = (kTypeListBytes - kTypeListFirst) / 4;

// KAL hardware types of the list that carry a 2D pipe.
constexpr uint32_t kHardware3D2D = 1;

// k2d_copy's rows of 32-bit pixels (see the table of the common calls).
constexpr k2dCopyLimits kCopyLimits = {0x400000, 64, 512, 16384, nullptr, false};

// A plain cast with no check of its own: the entries run invalidHandle first.
k2dGpuContext *ctxOf(void *h) {
    return static_cast<k2dGpuContext *>(h);
}

// True means that the caller must stop; the message is already logged under the caller's name.
// Only null is recognised.
bool invalidHandle(void *h, const char *fn) {
    if (h)
        return false;
    K2D_ERR("%s: Invalid handle !\n", fn);
    return true;
}

// Relies on the format codes being consecutive within each of the two ranges; a format inserted
// into either one becomes 32-bit here.
bool is32Bit(uint32_t f) {
    return (f >= K2D_RGBA8888 && f <= K2D_BGRX8888) || (f >= K2D_ARGB8888 && f <= K2D_XBGR8888);
}

// KAL code of a format k2d_clear accepts; 0 for the others.
uint32_t clearCode(uint32_t f) {
    // RGB formats take their code from the table behind k2dRgbFormat. Only two packed YUV formats
    // are added by hand, and k2d_clear refuses whatever ends up as 0.
    KalFormat k;
    if (k2dRgbFormat(f, &k))
        return k.code;
    if (f == K2D_YUYV)
        return 500;
    if (f == K2D_UYVY)
        return 501;
    return 0;
}

// Sticky KAL status of a sequence of calls: the first failure is kept.
struct Status {
    qxeSTATUS s = qxSTATUS_OK;
    bool ok() const { return qxSUCCEEDED(s); }
    // Deleted so that a plain assignment can't replace a failure that set() has kept.
    void operator=(qxeSTATUS v) = delete;
    // A success may be replaced by a later status, a failure may not. The value reported at the
    // end is therefore that of the call that broke the sequence.
    void set(qxeSTATUS v) {
        if (ok())
            s = v;
    }
};

// Also takes a half-built context: k2d_open calls it after any failed step, and calloc has left
// hal null if nothing was constructed.
void destroyContext(k2dGpuContext *c) {
    if (c == nullptr)
        return;
    if (c->hal)
        qxoHAL_Destroy(c->hal); // destroys the engine with it
    free(c);
}

// Asks the driver for its hardware types; -13 (and the message) without a
// 2D pipe.
qxeSTATUS readHardwareTypes(k2dGpuContext *c) {
    // One array serves as input, its first 40 bytes, and as output, all 380. It starts zeroed, so
    // a record that the driver leaves unfilled has a count of 0 and ends as "not found".
    unsigned char record[kTypeListBytes] = {};
    qxeSTATUS s = qxoOS_DeviceControl(c->os, qxIOCTL_DRIVER, record, 40, record, kTypeListBytes);
    if (qxFAILED(s))
        return s;
    uint32_t count;
    // memcpy is used because a byte array gives no promise of the alignment a uint32_t read needs.
    memcpy(&count, record + 40, 4);
    // The count comes from the driver and steers the loop below. At the limit of 84, the last read
    // covers bytes 376 to 379, the end of the record.
    if (count > kTypeListMax)
        count = kTypeListMax;
    bool pipe = false;
    // The loop does not stop at the first 2D pipe, because a later entry may still be the
    // separated one, and that has to be noted too.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t type;
        memcpy(&type, record + kTypeListFirst + 4 * i, 4);
        // This flag decides whether k2dEnter2D and k2dLeave2D switch the hardware type at all.
        if (type == kHardwareSeparated2D)
            c->separated = 1;
        if (type == kHardware3D2D || type == kHardwareSeparated2D)
            pipe = true;
    }
    if (!pipe) {
        K2D_ERR("%s: 2D/VG PIPE not found!\n", "k2d_open");
        return qxSTATUS_NOT_SUPPORTED;
    }
    return qxSTATUS_OK;
}

} // namespace

// Selects the separated 2D core and remembers the type in use before. Each call is paired with
// k2dLeave2D, also when it fails; clearing saved->saved first makes that later call do nothing if
// no type was recorded.
qxeSTATUS k2dEnter2D(const k2dGpuContext *c, k2dSavedType *saved) {
    saved->saved = false;
    if (!c->separated)
        return qxSTATUS_OK;
    qxeSTATUS s = qxoHAL_GetHardwareType(c->hal, &saved->type);
    if (qxFAILED(s))
        return s;
    // Set before the switch is tried, so k2dLeave2D puts the old type back even when the switch
    // itself fails.
    saved->saved = true;
    return qxoHAL_SetHardwareType(c->hal, kHardwareSeparated2D);
}

// The status of the restore is dropped, so callers go on to report the result of their own work.
void k2dLeave2D(const k2dGpuContext *c, const k2dSavedType &saved) {
    if (saved.saved)
        qxoHAL_SetHardwareType(c->hal, saved.type);
}

// Turns a physical address into the 32-bit offset from base_address that the engine takes. With a
// base of 0x80000000, 0x17FFFFFFF gives 0xFFFFFFFF and passes, while 0x180000000 is refused. The
// lower bound is tested first because the unsigned subtraction would wrap below the base. On
// failure *out is not written.
bool k2dEngineAddress(const k2dGpuContext *c, uint64_t physical, uint32_t *out, const char *fn) {
    if (physical < c->base_address || physical - c->base_address > 0xFFFFFFFFull) {
        K2D_ERR("%s: address 0x%llx is outside the GPU's range !\n", fn,
                static_cast<unsigned long long>(physical));
        return false;
    }
    *out = static_cast<uint32_t>(physical - c->base_address);
    return true;
}

extern "C" {

TLM_EXPORT const char *_K2D_VERSION = kVersion;

TLM_EXPORT int isOCLEnabled(void) {
    return k2dOclEnabled();
}

TLM_EXPORT int k2d_open(void **handle) {
    static const char fn[] = "k2d_open";
    if (!handle)
        return -1;
    *handle = nullptr;
    // Zeroed memory is part of the design: blend, dither, global_alpha, blend_dim and blur start
    // off, and destroyContext can tell from a null hal that there is nothing to destroy.
    auto *c = static_cast<k2dGpuContext *>(calloc(1, sizeof(k2dGpuContext)));
    if (!c)
        return -1;
    // Zeroed because k2dLeave2D below runs even when an early failure has skipped k2dEnter2D.
    k2dSavedType saved = {};
    // The OS object of this libKAL is NULL: its calls ignore it.
    c->os = nullptr;
    // From here each step runs only if the ones before it succeeded, and their order matters: the
    // type list needs the OS object, k2dEnter2D needs the hal and the separated flag, and the
    // engine is fetched while the 2D type is selected.
    qxeSTATUS s = qxoHAL_Construct(nullptr, c->os, &c->hal);
    if (qxSUCCEEDED(s))
        s = readHardwareTypes(c);
    if (qxSUCCEEDED(s))
        s = k2dEnter2D(c, &saved);
    uint64_t base = 0;
    if (qxSUCCEEDED(s))
        s = qxoHAL_GetBaseAddr(c->os, &base);
    if (qxSUCCEEDED(s) && base > 0xFFFFFFFFull)
        s = qxSTATUS_INVALID_ARGUMENT; // the engine's addresses are 32 bits
    if (qxSUCCEEDED(s)) {
        c->base_address = static_cast<uint32_t>(base);
        c->filter_mirror = qxoHAL_IsFeatureAvailable(c->os, kFeatureFilterMirror) == 1;
        c->clipping = 0;
        s = qxoHAL_Get2DEngine(c->hal, &c->engine);
    }
    // Must come before destroyContext, since restoring the type still uses c->hal.
    k2dLeave2D(c, saved);
    // One exit for all failed steps. *handle was set to null at the top and receives the context
    // only at the very end, so a caller never gets a half-built one.
    if (qxFAILED(s)) {
        destroyContext(c);
        K2D_ERR("%s: fail with status %d\n", fn, s);
        return -1;
    }
    c->hardware_type = K2D_HARDWARE_2D;
    char *mode = nullptr;
    c->yuv_mode = K2D_YUV_BT_601;
    // BT.709 needs both the exact value "BT709" and an engine with the colour mode. A missing
    // variable or another value is no error and leaves BT.601.
    if (qxSUCCEEDED(qxoOS_GetEnv(c->os, "K2D_YUV_COLOR_MODE", &mode)) && mode &&
        strcmp(mode, "BT709") == 0 && qxoHAL_IsFeatureAvailable(c->os, kFeatureYuvColorMode) == 1)
        c->yuv_mode = K2D_YUV_BT_709;
    c->commit_pending = 0;
    *handle = c;
    return 0;
}

TLM_EXPORT int k2d_close(void *handle) {
    if (invalidHandle(handle, "k2d_close"))
        return -1;
    destroyContext(ctxOf(handle));
    return 0;
}

TLM_EXPORT int k2d_make_current(void *handle, int type) {
    static const char fn[] = "k2d_make_current";
    if (invalidHandle(handle, fn))
        return -1;
    k2dGpuContext *c = ctxOf(handle);
    // Asking for the type already in use succeeds without looking at the engine.
    if (type == c->hardware_type)
        return 0;
    if (type == K2D_HARDWARE_2D && c->engine) {
        c->hardware_type = K2D_HARDWARE_2D;
        return 0;
    }
    K2D_ERR("%s: unsupported hardware type %d\n", fn, type);
    return -1;
}

TLM_EXPORT int k2d_query_hardware(void *handle, int type, int *available) {
    // A null handle is logged, a null result pointer is refused without a message.
    if (invalidHandle(handle, "k2d_query_hardware") || !available)
        return -1;
    *available = type == K2D_HARDWARE_2D && ctxOf(handle)->engine;
    return 0;
}

TLM_EXPORT int k2d_query_feature(void *handle, int feature, int *available) {
    if (invalidHandle(handle, "k2d_query_feature") || !available)
        return -1;
    k2dGpuContext *c = ctxOf(handle);
    // Most features belong to the 2D engine, so they count as available only while it is the
    // current type.
    const bool on2D = c->hardware_type == K2D_HARDWARE_2D;
    switch (feature) {
    case K2D_FEATURE_0:
    case K2D_FEATURE_2:
        *available = 1;
        break;
    case K2D_FEATURE_1:
        *available = on2D;
        break;
    case K2D_FEATURE_3:
    case K2D_FEATURE_4:
        *available = on2D && (qxoHAL_IsFeatureAvailable(c->os, 75) == 1 ||
                              qxoHAL_IsFeatureAvailable(c->os, 122) == 1);
        break;
    case K2D_FEATURE_5:
        *available = on2D && (qxoHAL_IsFeatureAvailable(c->os, 529) == 1 ||
                              qxoHAL_IsFeatureAvailable(c->os, 88) == 1);
        break;
    case K2D_WARP_DEWARP:
        *available = 0;
        break;
    default:
        break; // left unwritten
    }
    return 0;
}

TLM_EXPORT int k2d_query_cap(void *handle, int cap, int *enabled) {
    if (invalidHandle(handle, "k2d_query_cap"))
        return -1;
    // Here a null result pointer is accepted and simply yields 0.
    if (!enabled)
        return 0;
    k2dGpuContext *c = ctxOf(handle);
    *enabled = 0;
    switch (cap) {
    case K2D_BLEND:
        *enabled = c->blend;
        break;
    case K2D_DITHER:
        *enabled = c->dither;
        break;
    case K2D_GLOBAL_ALPHA:
        *enabled = c->global_alpha;
        break;
    case K2D_BLEND_DIM:
        *enabled = c->blend_dim;
        break;
    // yuv_mode holds the capability code itself, so of these two queries just the one matching the
    // current mode reports 1.
    case K2D_YUV_BT_601:
    case K2D_YUV_BT_709:
        *enabled = c->yuv_mode == cap;
        break;
    // These capabilities answer 1 rather than 0, with *enabled already cleared above.
    case K2D_YUV_DPU_DEFAULT:
    case K2D_CAP_RESERVED_8:
    case K2D_WARPING:
        return 1;
    default:
        break;
    }
    return 0;
}

// Dithering is the one switch passed on to the engine at once; the flags from capFlag are only
// stored in the context. That is why it has its own function and no entry there.
static int setDither(k2dGpuContext *c, int on) {
    c->dither = on;
    if (c->hardware_type == K2D_HARDWARE_2D && c->engine)
        qxo2D_EnableDither(c->engine, on);
    return 0;
}

/* The on/off switch of a plain capability flag; NULL for the others. */
static int *capFlag(k2dGpuContext *c, int cap) {
    switch (cap) {
    case K2D_BLEND:
        return &c->blend;
    case K2D_GLOBAL_ALPHA:
        return &c->global_alpha;
    case K2D_BLEND_DIM:
        return &c->blend_dim;
    case K2D_BLUR_FILTER:
        return &c->blur;
    default:
        return nullptr;
    }
}

TLM_EXPORT int k2d_enable(void *handle, int cap) {
    if (invalidHandle(handle, "k2d_enable"))
        return -1;
    k2dGpuContext *c = ctxOf(handle);
    // Plain flags are done here, so the switch below handles only capabilities that need more than
    // a store.
    if (int *flag = capFlag(c, cap)) {
        *flag = 1;
        return 0;
    }
    switch (cap) {
    case K2D_DITHER:
        return setDither(c, 1);
    case K2D_YUV_BT_601:
        c->yuv_mode = cap;
        break;
    case K2D_YUV_BT_709:
        // Only an engine with a YUV colour mode converts BT.709.
        if (qxoHAL_IsFeatureAvailable(c->os, kFeatureYuvColorMode) != 1)
            return 1;
        c->yuv_mode = cap;
        break;
    case K2D_YUV_DPU_DEFAULT:
    case K2D_CAP_RESERVED_8:
    case K2D_WARPING:
        return 1;
    // An unknown capability is ignored and still returns 0.
    default:
        break;
    }
    return 0;
}

TLM_EXPORT int k2d_disable(void *handle, int cap) {
    if (invalidHandle(handle, "k2d_disable"))
        return -1;
    k2dGpuContext *c = ctxOf(handle);
    if (int *flag = capFlag(c, cap)) {
        *flag = 0;
        return 0;
    }
    if (cap == K2D_DITHER)
        return setDither(c, 0);
    // The YUV modes end here too, unchanged: a mode is left by enabling the other one, not by
    // disabling it.
    return 0;
}

TLM_EXPORT int k2d_set_clipping(void *handle, int left, int top, int right, int bottom) {
    static const char fn[] = "k2d_set_clipping";
    if (invalidHandle(handle, fn))
        return -1;
    // An empty or reversed rectangle is refused before anything is stored, so an earlier clipping
    // stays in force.
    if (left >= right || top >= bottom) {
        K2D_ERR("%s: Invalid clipping rect, left %d, top %d, right %d, bottom %d\n", fn, left, top,
                right, bottom);
        return -1;
    }
    k2dGpuContext *c = ctxOf(handle);
    c->clip_left = left;
    c->clip_top = top;
    c->clip_right = right;
    c->clip_bottom = bottom;
    c->clipping = 1;
    return 0;
}

TLM_EXPORT int k2d_clear(void *handle, k2d_surface *area) {
    // The log shows two names for this entry: a null handle or area is reported as k2d_clear,
    // everything after that as k2d_clear_2d.
    static const char fn[] = "k2d_clear_2d";
    if (invalidHandle(handle, "k2d_clear"))
        return -1;
    if (!area) {
        K2D_ERR("%s: Invalid area parameter!\n", "k2d_clear");
        return -1;
    }
    k2dGpuContext *c = ctxOf(handle);
    c->commit_pending = 1;
    // Only the rectangle is tested, not k2dRectValid, because stride and height may be left at 0
    // here and are filled in below.
    if (area->right - area->left < 1 || area->bottom <= area->top) {
        K2D_ERR("%s: Invalid clear rect, left %d, top %d, right %d, bottom %d!\n", fn, area->left,
                area->top, area->right, area->bottom);
        return -1;
    }
    const uint32_t code = clearCode(area->format);
    if (code == 0) {
        K2D_ERR("%s: surface format %d is not supported !\n", fn, area->format);
        return -1;
    }
    // The engine works with offsets from its base address, so a plane out of its reach ends the
    // clear before any engine state is touched.
    uint32_t address;
    if (!k2dEngineAddress(c, area->planes[0], &address, fn))
        return -1;
    const uint32_t bpp = is32Bit(area->format) ? 32 : 16;
    // Without a stride the rows are taken to be as wide as the rectangle. With 32-bit pixels and a
    // stride of 1920, the pitch becomes 7680 bytes.
    const int pixels = area->stride < 1 ? area->right - area->left : area->stride;
    const uint32_t pitch = static_cast<uint32_t>(pixels) * bpp / 8;
    const uint32_t width = static_cast<uint32_t>(pixels);
    // Without a height, the bottom edge serves, the smallest height that still holds the
    // rectangle.
    const uint32_t height = static_cast<uint32_t>(area->height > 0 ? area->height : area->bottom);
    const qxsRECT rect = {area->left, area->top, area->right, area->bottom};
    const uint32_t argb = k2dAbgrToArgb(area->clear_color);
    k2dSavedType saved;
    Status s;
    // Every engine call below is guarded by s.ok(), so the first failure skips the rest and its
    // status is the one logged.
    s.set(k2dEnter2D(c, &saved));
    // A clear has to store its colour as it is, so blending and pixel multiplication are turned
    // off before it.
    if (s.ok())
        s.set(qxo2D_DisableAlphaBlend(c->engine));
    if (s.ok())
        s.set(qxo2D_SetPixelMultiplyModeAdvanced(c->engine, 0, 0, 0, 0));
    if (s.ok())
        s.set(qxo2D_SetGenericTarget(c->engine, &address, 1, &pitch, 1, qx2D_TILING_LINEAR, code, 0,
                                     width, height));
    // The engine clips to the area itself; the rectangle given to k2d_set_clipping plays no part
    // in a clear.
    if (s.ok())
        s.set(qxo2D_SetClipping(c->engine, &rect));
    if (s.ok())
        s.set(qxo2D_Clear(c->engine, 1, &rect, argb, 0xCC, 0xCC, code));
    // Outside the guarded chain on purpose: the hardware type must be put back after a failure as
    // well.
    k2dLeave2D(c, saved);
    if (!s.ok()) {
        K2D_ERR("%s: fail with status %d\n", fn, s.s);
        return -1;
    }
    return 0;
}

// Wraps both surfaces as linear ones and hands over to k2d_blitEx. The wrappers are local copies,
// so the caller's surfaces are not changed, and a null surface is passed on as null so that the
// check and its message stay in one place.
TLM_EXPORT int k2d_blit(void *handle, k2d_surface *src, k2d_surface *dst) {
    k2d_surfaceEx s = {}, d = {};
    if (src)
        s.base = *src;
    if (dst)
        d.base = *dst;
    s.tiling = d.tiling = K2D_LINEAR;
    return k2d_blitEx(handle, src ? &s : nullptr, dst ? &d : nullptr);
}

static bool checkRect(const k2d_surface &s, const char *which, const char *fn) {
    if (k2dRectValid(&s))
        return true;
    K2D_ERR("%s: Invalid %s rect, left %d, top %d, right %d, bottom %d, width %d, height %d, "
            "stride %d!\n",
            fn, which, s.left, s.top, s.right, s.bottom, s.width, s.height, s.stride);
    return false;
}

// The source checks of k2d_blitEx and k2d_multi_blit.
static bool checkSource(const k2dGpuContext *c, const k2d_surface &s, const char *fn) {
    // With blend_dim on, the source rectangle and planes are not checked, here or in
    // checkPlanesAndRotations; the only demand is that 2D is the current type.
    if (!c->blend_dim) {
        if (!checkRect(s, "src", fn))
            return false;
        if (!s.planes[0]) {
            K2D_ERR("%s: Invalid src planes[0] pointer=0x%lx !\n", fn,
                    static_cast<unsigned long>(s.planes[0]));
            return false;
        }
    } else if (c->hardware_type != K2D_HARDWARE_2D) {
        K2D_ERR("%s: blend dim is only supported by gpu 2d !\n", fn);
        return false;
    }
    return true;
}

// Unlike the source, the target is checked whatever blend_dim says.
static bool checkTarget(const k2d_surface &d, const char *fn) {
    if (!checkRect(d, "dst", fn))
        return false;
    if (!d.planes[0]) {
        K2D_ERR("%s: Invalid dst planes[0] address=0x%lx !\n", fn,
                static_cast<unsigned long>(d.planes[0]));
        return false;
    }
    return true;
}

// Chroma planes of planar sources, rotation codes, and a source that the
// blit would overwrite while reading it.
static bool checkPlanesAndRotations(const k2dGpuContext *c, const k2d_surface &s,
                                    const k2d_surface &d, const char *fn) {
    if (!c->blend_dim) {
        const bool twoPlanes = s.format == K2D_NV12 || s.format == K2D_NV21 ||
                               s.format == K2D_NV16 || s.format == K2D_NV61;
        const bool threePlanes = s.format == K2D_I420 || s.format == K2D_YV12;
        // NV12 needs planes[1] and I420 needs planes[1] and planes[2]; plane 0 was tested in
        // checkSource.
        if ((twoPlanes && !s.planes[1]) || (threePlanes && (!s.planes[1] || !s.planes[2]))) {
            K2D_ERR("%s: Invalid src planes address!\n", fn);
            return false;
        }
        // A single upper bound is enough only as long as K2D_FLIP_V stays the highest rotation
        // code.
        if (s.rotation > K2D_FLIP_V) {
            K2D_ERR("%s: Invalid src rotation %u!\n", fn, s.rotation);
            return false;
        }
        // Relies on checkSource and checkTarget having accepted both rectangles first, since the
        // overlap test computes with their edges.
        if (k2dSurfacesOverlap(&s, &d)) {
            K2D_ERR("%s: src and dst overlap !\n", fn);
            return false;
        }
    }
    if (d.rotation > K2D_FLIP_V) {
        K2D_ERR("%s: Invalid dst rotation %u!\n", fn, d.rotation);
        return false;
    }
    return true;
}

TLM_EXPORT int k2d_blitEx(void *handle, k2d_surfaceEx *src, k2d_surfaceEx *dst) {
    static const char fn[] = "k2d_blitEx";
    if (invalidHandle(handle, fn))
        return -1;
    if (!src || !dst) {
        K2D_ERR("%s: Invalid src and dst parameters!\n", fn);
        return -1;
    }
    k2dGpuContext *c = ctxOf(handle);
    // The order matters: rectangles and first planes come before checkPlanesAndRotations, which
    // builds on them.
    if (!checkSource(c, src->base, fn) || !checkTarget(dst->base, fn))
        return -1;
    if (!checkPlanesAndRotations(c, src->base, dst->base, fn))
        return -1;
    // Set once the checks are through, so a refused blit leaves nothing to commit, and before the
    // engine work, so that whatever a failing blit has queued is still committed by the next flush
    // or finish.
    c->commit_pending = 1;
    return k2d_blit_2d(c, src, dst);
}

TLM_EXPORT int k2d_blit_dmabuf(void *, int, int, k2d_surface *, k2d_surface *) {
    K2D_ERR("%s: k2d_blit_dmabuf is not supported on this hardware !\n", "k2d_blit_dmabuf");
    return 1;
}

TLM_EXPORT int k2d_multi_blit(void *handle, k2d_surfaceEx **srcs, int count) {
    static const char fn[] = "k2d_multi_blit";
    if (invalidHandle(handle, fn))
        return -1;
    // Between 1 and 8 pairs are taken; 0 is an error, not an empty success.
    if (!srcs || count < 1 || count > 8) {
        K2D_ERR("%s: Invalid src and dst parameters!\n", fn);
        return -1;
    }
    k2dGpuContext *c = ctxOf(handle);
    // Each element is a k2d_blit_pair: the source, then the target.
    auto **list = reinterpret_cast<k2d_blit_pair **>(srcs);
    // All pairs are checked before any is drawn, so one bad pair refuses the whole call.
    for (int i = 0; i < count; i++) {
        if (!list[i]) {
            K2D_ERR("%s: Invalid src and dst parameters!\n", fn);
            return -1;
        }
        if (!checkSource(c, list[i]->source, fn) || !checkTarget(list[i]->target, fn) ||
            !checkPlanesAndRotations(c, list[i]->source, list[i]->target, fn))
            return -1;
    }
    // The sources are read while every target is written: no source may
    // share bytes with another pair's target either.
    if (!c->blend_dim)
        for (int i = 0; i < count; i++)
            for (int j = 0; j < count; j++)
                if (j != i && k2dSurfacesOverlap(&list[i]->source, &list[j]->target)) {
                    K2D_ERR("%s: src and dst overlap !\n", fn);
                    return -1;
                }
    c->commit_pending = 1;
    return k2d_multi_blit_2d(c, srcs, count);
}

// One blit of k2d_copy, blending and dithering off during it; the result
// of the blit.
static int copyBlit(void *handle, k2d_surface *s, k2d_surface *d) {
    // Blending is only a context flag, so storing it is enough, while dithering also lives in the
    // engine and goes through setDither. Both are put back whether or not the blit succeeded.
    k2dGpuContext *c = ctxOf(handle);
    const int blend = c->blend, dither = c->dither;
    c->blend = 0;
    if (dither)
        setDither(c, 0);
    const int r = k2d_blit(handle, s, d);
    c->blend = blend;
    if (dither)
        setDither(c, 1);
    return r;
}

TLM_EXPORT int k2d_copy(void *handle, k2d_buf *dst, k2d_buf *src, int len) {
    static const char fn[] = "k2d_copy";
    if (invalidHandle(handle, fn))
        return -1;
    // kCopyLimits has messages off, so k2dCopy adds no line of its own for a failed blit. With
    // blend_dim off, k2d_blit refuses surfaces that overlap, which makes a copy between
    // overlapping buffers fail once it is long enough for a blit.
    return k2dCopy(kCopyLimits, handle, dst, src, len, fn, copyBlit);
}

// stall goes straight to qxoHAL_Commit: 0 from k2d_flush, 1 from k2d_finish. The hardware type is
// restored even if the commit fails.
static int commit(k2dGpuContext *c, int stall) {
    k2dSavedType saved;
    qxeSTATUS s = k2dEnter2D(c, &saved);
    if (qxSUCCEEDED(s))
        s = qxoHAL_Commit(c->hal, stall);
    k2dLeave2D(c, saved);
    return qxSUCCEEDED(s) ? 0 : -1;
}

TLM_EXPORT int k2d_flush(void *handle) {
    if (invalidHandle(handle, "k2d_flush"))
        return -1;
    k2dGpuContext *c = ctxOf(handle);
    // commit_pending stays set here. Clearing it would make a k2d_finish that follows skip its
    // stalling commit.
    if (c->commit_pending)
        commit(c, 0);
    return 0;
}

TLM_EXPORT int k2d_finish(void *handle) {
    if (invalidHandle(handle, "k2d_finish"))
        return -1;
    k2dGpuContext *c = ctxOf(handle);
    // With nothing recorded since the last finish there is no commit at all. The flag is cleared
    // here only, as the stalling commit covers what earlier flushes have sent.
    if (c->commit_pending) {
        c->commit_pending = 0;
        commit(c, 1);
    }
    return 0;
}

// Fails for every input, in line with k2d_query_feature, which reports K2D_WARP_DEWARP as 0, and
// k2d_enable, which answers 1 for K2D_WARPING.
TLM_EXPORT int k2d_set_warp_coordinates(void *, k2d_warp_coordinates *) {
    return -1;
}

} // extern "C"
