// The k2d interface on the display unit: open and close, capabilities,
// clipping, clears, copies, flush and finish, and the blit entries.
#include "k2d_dpu.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <android/log.h>
#include <cutils/properties.h>

#include <mutex>

#include "dpu_job.h"
#include "k2d_common.h"
#include "k2d_opencl.h"
#include "k2d_pool.h"
#include "tlm_export.h"

namespace {

// "\n", NUL, then the banner: read as a C string the version is "\n", and
// the banner is there to be found in the file.
const char kVersion[] = "\n\0$VERSION2.5.0:3da1f98$\n";

// Clear halves on two units are used from this size on (both edges).
constexpr int kClearSplitMin = 64;

// k2d_copy's rows of 32-bit pixels on the display unit.
constexpr k2dCopyLimits kCopyLimits = {8192, 128, 2048, 2048, K2D_TAG, true};

k2dContext *ctxOf(void *h) {
    return static_cast<k2dContext *>(h);
}

bool invalidHandle(void *h, const char *fn) {
    if (h)
        return false;
    K2D_ERR("%s: Invalid handle !\n", fn);
    return true;
}

// Clears the rows from top up to bottom of the area on one unit. Destination, rectangle and colour
// are set before the dispatch, which names the unit. Success means the work was submitted, not
// that it is done; k2d_finish waits for it.
int clearPart(k2dContext *c, const k2d_surface *a, uint32_t code, int top, int bottom, int unit) {
    dpuCtx *d = c->dpu;
    // The address is cut to 32 bits here, which is why k2d_clear calls k2dAddressesFit before it
    // gets this far.
    DpuSetDst(d, static_cast<uint32_t>(a->stride), static_cast<uint32_t>(a->height), 0,
              static_cast<uint32_t>(a->planes[0]), code, 0);
    DpuSetDstRec(d, a->left, top, a->right, bottom);
    uint32_t cc = a->clear_color;
    // Reverses the byte order of the colour: 0x11223344 becomes 0x44332211.
    uint32_t reversed = (cc >> 24) | ((cc >> 8) & 0xFF00) | ((cc << 8) & 0xFF0000) | (cc << 24);
    if (DpuClearColor(d, reversed) != 0)
        return -1;
    DpuDispatch(d, unit);
    return DpuFlush(d) < 0 ? -1 : 0;
}

// Copies the surface, so later changes to the wrapper do not reach the caller's struct. The memset
// gives the extended fields defined values.
void wrap(k2d_surfaceEx *ex, const k2d_surface *s) {
    memset(ex, 0, sizeof(*ex));
    ex->base = *s;
    ex->tiling = K2D_LINEAR;
}

// Two-plane formats need planes 0 and 1, three-plane formats need all three. Other formats pass
// without a look at their addresses.
bool checkDstPlanes(const k2d_surface *d) {
    bool ok = true;
    uint32_t f = d->format;
    if (f == K2D_NV12 || f == K2D_NV21 || f == K2D_NV16 || f == K2D_NV61)
        ok = d->planes[0] && d->planes[1];
    else if (f == K2D_I420 || f == K2D_YV12)
        ok = d->planes[0] && d->planes[1] && d->planes[2];
    if (!ok)
        K2D_ERR("%s: Invalid dst planes address!", "k2d_dst_check");
    return ok;
}

} // namespace

bool k2dCheckSurfaceRect(const k2d_surface *s) {
    if (!s) {
        K2D_ERR("%s: Invalid k2d_surface parameters!\n", "checkSurfaceRect");
        return false;
    }
    if (!k2dRectValid(s)) {
        K2D_ERR("%s: Invalid src rect, left %d, top %d, right %d, bottom %d, width %d, height %d, "
                "stride %d!\n",
                "checkSurfaceRect", s->left, s->top, s->right, s->bottom, s->width, s->height,
                s->stride);
        return false;
    }
    return true;
}

// One blit of k2d_copy, with blending off during it.
static int copyBlit(void *handle, k2d_surface *s, k2d_surface *d) {
    k2dContext *c = ctxOf(handle);
    // The caller's blend setting is put back whether or not the blit succeeds, so a copy leaves
    // the context's switches as they were.
    const int savedBlend = c->blend;
    c->blend = 0;
    const int r = k2d_blit(handle, s, d);
    c->blend = savedBlend;
    return r;
}

extern "C" {

TLM_EXPORT const char *_K2D_VERSION = kVersion;

TLM_EXPORT int isOCLEnabled(void) {
    return k2dOclEnabled();
}

// On success the caller owns the context and gives it back with k2d_close. On failure *handle is
// null, since it is cleared before anything can go wrong, and whatever was set up is undone.
TLM_EXPORT int k2d_open(void **handle) {
    static const char fn[] = "k2d_open";
    if (!handle)
        return -1;
    *handle = nullptr;
    // calloc leaves clipping, blending, global alpha and warping off and no pool slots in use.
    k2dContext *c = static_cast<k2dContext *>(calloc(1, sizeof(k2dContext)));
    if (!c) {
        K2D_ERR("%s: Init Dpu context fail !\n", fn);
        return -1;
    }
    void *dpu = nullptr;
    if (DpuInit(&dpu) != 0) {
        K2D_ERR("%s: Init Dpu Handle fail !\n", fn);
        free(c);
        return -1;
    }
    c->dpu = static_cast<dpuCtx *>(dpu);
    // At least one unit is required, because unit 0 is used without further checks. The count
    // stored in c->units later decides whether clears are split and whether unit 1 is waited for.
    int n = DpuGetDeviceNum(c->dpu);
    if (n < 1) {
        K2D_ERR("%s: Invalid number of dpu devices received !\n", fn);
        DpuUninit(c->dpu);
        free(c);
        return -1;
    }
    c->units = n;
    c->dpu_pending = 0;
    c->yuv_mode = K2D_YUV_DPU_DEFAULT;
    if (isOCLEnabled()) {
        c->ocl_pending = 0;
        k2d_init_opencl(&c->ocl); // without OpenCL every request stays on the unit
    }
    *handle = c;
    return 0;
}

// Frees the context even when the unit fails to shut down, so the handle is dead after either
// result. Call k2d_finish first: waiting for pending work and returning pool buffers happen there,
// not here.
TLM_EXPORT int k2d_close(void *handle) {
    if (invalidHandle(handle, "k2d_close"))
        return -1;
    k2dContext *c = ctxOf(handle);
    int r = 0;
    if (DpuUninit(c->dpu) != 0) {
        K2D_ERR("%s: Uninit Dpu Handle fail !\n", "k2d_close");
        r = -1;
    }
    if (isOCLEnabled() && c->ocl)
        k2d_close_opencl(c->ocl);
    free(c);
    return r;
}

// Only validates the type; nothing is stored, as the display unit is the one choice accepted.
TLM_EXPORT int k2d_make_current(void *handle, int type) {
    if (invalidHandle(handle, "k2d_make_current"))
        return -1;
    if (type == K2D_HARDWARE_DPU)
        return 0;
    K2D_ERR("%s: unsupported hardware type %d\n", "k2d_make_current", type);
    return -1;
}

// An unknown type is not an error: it reports 0 through available and still returns 0.
TLM_EXPORT int k2d_query_hardware(void *handle, int type, int *available) {
    if (invalidHandle(handle, "k2d_query_hardware") || !available)
        return -1;
    *available = type == K2D_HARDWARE_DPU;
    return 0;
}

TLM_EXPORT int k2d_query_feature(void *handle, int feature, int *available) {
    if (invalidHandle(handle, "k2d_query_feature") || !available)
        return -1;
    // Features 0 to 3 are reported without asking the hardware; dewarp depends on the unit count
    // at the time of the call.
    if (feature >= 0 && feature <= 3)
        *available = 1;
    else if (feature == K2D_WARP_DEWARP)
        *available = DpuGetDeviceNum(ctxOf(handle)->dpu) > 0;
    else
        *available = 0;
    return 0;
}

TLM_EXPORT int k2d_query_cap(void *handle, int cap, int *enabled) {
    if (invalidHandle(handle, "k2d_query_cap"))
        return -1;
    // A null result pointer counts as success with nothing written, unlike the two queries above,
    // which refuse it.
    if (!enabled)
        return 0;
    k2dContext *c = ctxOf(handle);
    *enabled = 0;
    switch (cap) {
    case K2D_BLEND:
        *enabled = c->blend;
        break;
    case K2D_GLOBAL_ALPHA:
        *enabled = c->global_alpha;
        break;
    case K2D_BLEND_DIM:
        *enabled = c->blend_dim;
        break;
    case K2D_WARPING:
        *enabled = c->warping;
        break;
    // The three modes exclude each other, so just the one in effect reports 1.
    case K2D_YUV_BT_601:
    case K2D_YUV_BT_709:
    case K2D_YUV_DPU_DEFAULT:
        *enabled = c->yuv_mode == cap;
        break;
    // The answer is the return value 1, with *enabled left at 0.
    case K2D_CAP_RESERVED_8:
        return 1;
    default:
        break;
    }
    return 0;
}

// Capability switches: blend, global alpha and warping by themselves, dim
// together with blend; the YUV modes are set by enable only (disable leaves
// the mode), and the reserved capability answers 1 to enable.
static int setCap(void *handle, int cap, int on, const char *fn) {
    if (invalidHandle(handle, fn))
        return -1;
    k2dContext *c = ctxOf(handle);
    switch (cap) {
    case K2D_BLEND:
        c->blend = on;
        break;
    case K2D_GLOBAL_ALPHA:
        c->global_alpha = on;
        break;
    case K2D_WARPING:
        c->warping = on;
        break;
    // Dim drags blend along in both directions: disabling dim also turns off a blend that was
    // enabled on its own before. Enable blend again afterwards if it is still wanted.
    case K2D_BLEND_DIM:
        c->blend_dim = on;
        c->blend = on;
        break;
    case K2D_YUV_BT_601:
    case K2D_YUV_BT_709:
    case K2D_YUV_DPU_DEFAULT:
        if (on)
            c->yuv_mode = cap;
        break;
    case K2D_CAP_RESERVED_8:
        return on ? 1 : 0;
    // Unknown capabilities are accepted without effect and return 0.
    default:
        break;
    }
    return 0;
}

TLM_EXPORT int k2d_enable(void *handle, int cap) {
    return setCap(handle, cap, 1, "k2d_enable");
}

TLM_EXPORT int k2d_disable(void *handle, int cap) {
    return setCap(handle, cap, 0, "k2d_disable");
}

TLM_EXPORT int k2d_set_clipping(void *handle, int left, int top, int right, int bottom) {
    if (invalidHandle(handle, "k2d_set_clipping"))
        return -1;
    k2dContext *c = ctxOf(handle);
    // An empty rectangle would clip the next blit away while it reports
    // success.
    if (left >= right || top >= bottom) {
        K2D_ERR("%s: Invalid clipping rect, left %d, top %d, right %d, bottom %d\n",
                "k2d_set_clipping", left, top, right, bottom);
        return -1;
    }
    // The rectangle is stored as given, since no surface is known yet to compare it with.
    c->clip_left = left;
    c->clip_top = top;
    c->clip_right = right;
    c->clip_bottom = bottom;
    c->clipping = 1;
    return 0;
}

TLM_EXPORT int k2d_set_csc_matrix(void *handle, const int *matrix) {
    return DpuSetMatrixElements(ctxOf(handle)->dpu, matrix);
}

// A failed submission of either half is reported (-1): the caller would
// otherwise take an unwritten rectangle for a cleared one.
TLM_EXPORT int k2d_clear(void *handle, k2d_surface *area) {
    static const char fn[] = "k2d_clear";
    if (invalidHandle(handle, fn))
        return -1;
    if (!k2dCheckSurfaceRect(area)) {
        K2D_ERR("%s: Invalid surface !\n", fn);
        return -1;
    }
    // A format whose unit code comes back as 44 is refused here, before the context is marked
    // pending.
    uint32_t code = k2dUnitCode(area->format);
    if (code == 44 || !k2dAddressesFit(area, fn))
        return -1;
    k2dContext *c = ctxOf(handle);
    // Set before submitting, so that k2d_finish still waits when one half was dispatched and the
    // other failed.
    c->dpu_pending = 1;
    int w = area->right - area->left, h = area->bottom - area->top;
    // Both edges must reach 64: a 1920x32 area goes to unit 0 whole, a 64x64 one is split.
    if (c->units > 1 && w >= kClearSplitMin && h >= kClearSplitMin) {
        // The bottom edge is exclusive, so the halves meet without overlap. For top 10 and bottom
        // 111, h is 101 and mid is 60: rows 10 to 59 go to unit 1 and rows 60 to 110 to unit 0,
        // with the odd row in the lower half.
        int mid = area->top + h / 2;
        int r1 = clearPart(c, area, code, area->top, mid, 1);
        // Submitted even if the upper half failed, so after -1 the area may be partly cleared.
        int r0 = clearPart(c, area, code, mid, area->bottom, 0);
        return (r0 || r1) ? -1 : 0;
    }
    return clearPart(c, area, code, area->top, area->bottom, 0);
}

TLM_EXPORT int k2d_blit(void *handle, k2d_surface *src, k2d_surface *dst) {
    if (invalidHandle(handle, "k2d_blit"))
        return -1;
    if (!k2dCheckSurface(dst) || !checkDstPlanes(dst))
        return -1;
    // Only a dim blit may go without a source. The null check must come before wrap(), which
    // dereferences its surface.
    if (!src && !ctxOf(handle)->blend_dim) {
        k2dCheckSurface(src);
        return -1;
    }
    k2d_surfaceEx s, d;
    // An all-zero surface takes the place of the absent source in a dim blit, so the request
    // always gets two surfaces.
    k2d_surface empty = {};
    wrap(&s, src ? src : &empty);
    wrap(&d, dst);
    return k2d_blitEx_request(ctxOf(handle), &s, &d);
}

TLM_EXPORT int k2d_blitEx(void *handle, k2d_surfaceEx *src, k2d_surfaceEx *dst) {
    if (invalidHandle(handle, "k2d_blitEx"))
        return -1;
    if (!dst || !checkDstPlanes(&dst->base)) {
        if (!dst)
            k2dCheckSurface(nullptr);
        return -1;
    }
    // A null source is refused here even with dim enabled; a dim blit without a source has to go
    // through k2d_blit.
    if (!src) {
        k2dCheckSurface(nullptr);
        return -1;
    }
    // The request works on copies. The halving below would otherwise change the caller's surface,
    // and blitting it twice would halve it twice.
    k2d_surfaceEx s = *src, d = *dst;
    // Treats an interlaced source as having half the lines: top 0, bottom 1080 and height 1080
    // become 0, 540 and 540. Left, right and stride stay as they are.
    if (s.tiling & K2D_DECODER_INTERLACED) {
        s.base.top /= 2;
        s.base.bottom /= 2;
        s.base.height /= 2;
    }
    return k2d_blitEx_request(ctxOf(handle), &s, &d);
}

// The value 1 means unsupported, as opposed to -1 for a bad argument, so callers should test for
// nonzero rather than for negative.
TLM_EXPORT int k2d_blit_dmabuf(void *, int, int, k2d_surface *, k2d_surface *) {
    K2D_ERR("%s: k2d_blit_dmabuf is not supported on this hardware !\n", "k2d_blit_dmabuf");
    return 1;
}

TLM_EXPORT int k2d_multi_blit(void *handle, k2d_surfaceEx **srcs, int count) {
    // Arguments are checked before the unsupported answer, so a bad call gets -1 and a well-formed
    // one gets 1.
    if (!handle || !srcs || count < 0) {
        K2D_ERR("%s: Invalid handle !\n", "k2d_multi_blit");
        return -1;
    }
    K2D_ERR("%s: k2d_multi_blit is not supported on this hardware !\n", "k2d_multi_blit");
    return 1;
}

// Copies len bytes as rows of 32-bit pixels on the unit, the tail with
// memcpy. Lengths beyond either buffer, negative lengths and buffers without
// a CPU mapping where one is needed are refused before anything is copied.
TLM_EXPORT int k2d_copy(void *handle, k2d_buf *dst, k2d_buf *src, int len) {
    static const char fn[] = "k2d_copy";
    if (invalidHandle(handle, fn))
        return -1;
    // k2dCopy gets copyBlit as its blit function, because a blend left enabled by the caller would
    // mix source and destination instead of copying.
    return k2dCopy(kCopyLimits, handle, dst, src, len, fn, copyBlit);
}

// Checks the handle and nothing more. Clears are already flushed to the unit when they are
// submitted; to wait for results, use k2d_finish.
TLM_EXPORT int k2d_flush(void *handle) {
    return invalidHandle(handle, "k2d_flush") ? -1 : 0;
}

// The order matters: all pending OpenCL and unit work is waited for first, and only then do the
// pool buffers go back. Returned earlier, a buffer could be handed out again while the hardware
// still uses it.
TLM_EXPORT int k2d_finish(void *handle) {
    if (invalidHandle(handle, "k2d_finish"))
        return -1;
    k2dContext *c = ctxOf(handle);
    if (isOCLEnabled() && c->ocl && c->ocl_pending) {
        k2d_sync_opencl(c->ocl);
        c->ocl_pending = 0;
    }
    if (c->dpu_pending) {
        c->dpu_pending = 0;
        DpuWaitCompletion(c->dpu, 0);
        // Unit 1 is waited for whenever it exists, even if the pending work ran on unit 0 alone,
        // because dpu_pending does not record which unit was used.
        if (c->units > 1)
            DpuWaitCompletion(c->dpu, 1);
    }
    // Clearing each slot and then the count keeps a second k2d_finish from returning the same
    // buffer twice.
    for (int i = 0; i < c->slots_used; i++) {
        if (c->slots[i].buffer)
            CachePutPoolBuf(c->slots[i].buffer);
        c->slots[i].buffer = nullptr;
    }
    c->slots_used = 0;
    return 0;
}

TLM_EXPORT int k2d_create_fence_fd(void *handle) {
    if (invalidHandle(handle, "k2d_create_fence_fd"))
        return -1;
    return DpuGetFenceFD(ctxOf(handle)->dpu);
}

TLM_EXPORT int k2d_set_warp_coordinates(void *handle, k2d_warp_coordinates *coords) {
    if (invalidHandle(handle, "k2d_set_warp_coordinates"))
        return -1;
    k2dContext *c = ctxOf(handle);
    // Warping must be switched on with k2d_enable before coordinates are accepted; an empty grid
    // is refused as well.
    if (!c->warping || !coords || !coords->address || !coords->width || !coords->height)
        return -1;
    // Keeps the pointer, not a copy, so the caller's struct must stay alive and unchanged for as
    // long as the context may use it.
    c->warp = coords;
    return 0;
}

} // extern "C"
