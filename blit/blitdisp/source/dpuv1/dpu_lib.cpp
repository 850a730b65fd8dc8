// Display-unit layer: unit context, setters, path choice and the register
// program of every pipeline unit for one pass.
#include "dpu_lib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include <log/log.h>

#include "dpu_job.h"
#include "tlm_export.h"

// Turns a pass described through setters on one dpuCtx into register words kept in that same
// context. DpuBlit or DpuClearColor lets DpuConfigPath derive plane geometry and choose which unit
// feeds which, and the program functions pack words from those choices. DpuFlush hands the context
// to the driver request, then clears choices and programs, while surfaces and flags stay for the
// next pass. A surface setter wipes its surface, so rectangles, extra planes and constants go in
// after it. All contexts share one device descriptor, counted under a lock.
#define DPU_SRC_PATH "source/dpuv1/dpu_lib"
// The ## before __VA_ARGS__ drops the comma when a message has no arguments. __LINE__ is the line
// where the macro is used.
#define DPU_ERR(fmt, ...) printf("%s:%d " fmt, DPU_SRC_PATH, __LINE__, ##__VA_ARGS__)

namespace {

// The one DRM descriptor of the process and the number of contexts using it.
std::mutex g_devLock;
// Negative while no context holds the device; read and written under g_devLock together with the
// count.
int g_devFd = -1;
int g_devRefs = 0;

// A unit takes part in a pass when either bit is set; the program functions leave the flag of
// other units at 0.
constexpr uint32_t kCfgPassOrUse = DPU_CFG_PASS_THROUGH | DPU_CFG_IN_USE;

// Component bytes: byte 3 red (or Y), byte 2 green, byte 1 blue, byte 0 alpha.
constexpr uint32_t comp(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    // For example comp(5, 6, 5, 0) is 0x05060500.
    return (r << 24) | (g << 16) | (b << 8) | a;
}

// One row per unit format code, with bit counts and shifts in the byte order of comp(). Codes 12,
// 15 and 16 have no row, and 38 to 43 are set up by hand in DpuSetSurfInfo.
struct PackedFormat {
    uint32_t code, bpp, counts, shifts;
};

// Single-plane RGB and grey formats of DpuSetSurfInfo.
const PackedFormat kPacked[] = {
    {0, 32, comp(8, 8, 8, 8), comp(24, 16, 8, 0)},
    {1, 32, comp(8, 8, 8, 8), comp(0, 8, 16, 24)},
    {2, 32, comp(8, 8, 8, 8), comp(16, 8, 0, 24)},
    {3, 32, comp(8, 8, 8, 8), comp(8, 16, 24, 0)},
    {4, 32, comp(8, 8, 8, 0), comp(8, 16, 24, 0)},
    {5, 32, comp(8, 8, 8, 0), comp(24, 16, 8, 0)},
    {6, 32, comp(8, 8, 8, 0), comp(0, 8, 16, 24)},
    {7, 32, comp(8, 8, 8, 0), comp(16, 8, 0, 24)},
    {8, 32, comp(10, 10, 10, 2), comp(0, 10, 20, 30)},
    {9, 24, comp(8, 8, 8, 0), comp(16, 8, 0, 0)},
    {10, 24, comp(8, 8, 8, 0), comp(0, 8, 16, 0)},
    {11, 18, comp(6, 6, 6, 0), comp(12, 6, 0, 0)},
    {13, 16, comp(4, 4, 4, 4), comp(12, 8, 4, 0)},
    {14, 16, comp(4, 4, 4, 4), comp(8, 4, 0, 12)},
    {17, 16, comp(5, 5, 5, 1), comp(11, 6, 1, 0)},
    {18, 16, comp(5, 5, 5, 1), comp(10, 5, 0, 15)},
    {19, 16, comp(5, 5, 5, 1), comp(0, 5, 10, 15)},
    {20, 16, comp(5, 5, 5, 1), comp(1, 6, 11, 0)},
    {21, 16, comp(5, 5, 5, 0), comp(10, 5, 0, 15)},
    {22, 16, comp(5, 5, 5, 0), comp(0, 5, 10, 15)},
    {23, 16, comp(5, 6, 5, 0), comp(11, 5, 0, 0)},
    {24, 16, comp(5, 6, 5, 0), comp(0, 5, 11, 0)},
    {25, 16, comp(8, 8, 8, 8), comp(0, 0, 0, 8)},
    {26, 8, comp(4, 4, 4, 4), comp(0, 0, 0, 4)},
    {27, 8, comp(8, 8, 8, 0), 0},
    {28, 16, comp(10, 10, 10, 0), 0},
    {29, 8, comp(0, 0, 0, 8), 0},
    {30, 4, comp(0, 0, 0, 4), 0},
    {31, 2, comp(0, 0, 0, 2), 0},
    {32, 1, comp(0, 0, 0, 1), 0},
    {33, 1, comp(1, 1, 1, 0), 0},
    {34, 16, comp(8, 8, 8, 0), comp(0, 8, 8, 0)},
    {35, 16, comp(8, 8, 8, 0), comp(0, 8, 8, 0)},
    {36, 16, comp(8, 8, 8, 0), comp(8, 0, 0, 0)},
    {37, 16, comp(8, 8, 8, 0), comp(8, 0, 0, 0)},
};

// x rounded half away from zero.
int32_t roundAway(double x) {
    // The cast cuts towards zero, so the half is added to the magnitude and the sign put back:
    // -1.5 gives -2 and 1.5 gives 2.
    return x < 0 ? -static_cast<int32_t>(-x + 0.5) : static_cast<int32_t>(x + 0.5);
}

// Byte stride derived from the pixel stride: 32-bit rows to a multiple of 4
// bytes, others to a multiple of 2.
void planeBytes(dpuPlane *p) {
    // A stride given by the caller is kept. The derived one is stored back, so a second geometry
    // run on the same surface, as for strips, finds it set. 24 bits at 101 pixels are 303 bytes,
    // rounded to 304.
    if (p->byte_stride == 0) {
        uint32_t bs = static_cast<uint32_t>((static_cast<uint64_t>(p->bpp) * p->stride) / 8);
        bs = p->bpp == 32 ? (bs + 3u) & ~3u : (bs + 1u) & ~1u;
        p->byte_stride = bs;
    }
    // With 32 bits per pixel, a stride of 7680, top 2 and left 10 this is 15360 + 40 = 15400
    // bytes.
    p->offset = p->byte_stride * static_cast<uint32_t>(p->top) +
                p->bpp * static_cast<uint32_t>(p->left) / 8;
}

// The plane's bpp has to be set before the call, since planeBytes works out stride and offset from
// it.
void planeGeometry(dpuPlane *p, uint32_t stride, uint32_t height, int l, int t, int r, int b) {
    p->stride = stride;
    p->height = height;
    p->left = l;
    p->top = t;
    p->right = r;
    p->bottom = b;
    planeBytes(p);
}

// Keeps a negative start in two's complement: -99 becomes 0x7F9D.
uint32_t bits15(int32_t v) {
    return static_cast<uint32_t>(v) & 0x7FFF;
}
uint32_t bits14(uint32_t v) {
    return v & 0x3FFF;
}
// Cuts signed values to a field of the walk word: an increment of -4 becomes 0x3C, a direction of
// 0x7FFF becomes 0x3F.
uint32_t bits6(int32_t v) {
    return static_cast<uint32_t>(v) & 0x3F;
}

// The codes for which DpuSetSurfInfo sets up a second plane, and for 40 and 41 a third.
bool isPlanar(uint32_t code) {
    return code >= 38 && code <= 43;
}

// Geometry of source and destination with the path's per-surface settings
// (grey destinations, YUV conversion mode).
void surfaceGeometry(dpuCtx *ctx) {
    DpuSetSurfInfo(&ctx->src);
    DpuSetSurfInfo(&ctx->dst);
    // DpuSetSurfInfo gives the grey codes 27 and 28 three components and no YUV mode. Here the
    // destination becomes packed YUV with the first component alone, which has to follow that call
    // because it would overwrite these fields.
    if (ctx->dst.format == 27 || ctx->dst.format == 28) {
        ctx->dst.planes[0].bit_counts = comp(ctx->dst.format == 27 ? 8 : 10, 0, 0, 0);
        ctx->dst.yuv = 2;
        ctx->dst.layout = 1;
        ctx->dst.layout_chk = 1;
    }
    // DpuSetSurfInfo leaves 2 as a mere sign of YUV; the mode chosen with DpuSetYUVConversionMode
    // replaces it. RGB surfaces keep 0.
    if (ctx->src.yuv)
        ctx->src.yuv = ctx->yuv_mode;
    if (ctx->dst.yuv)
        ctx->dst.yuv = ctx->yuv_mode;
}

void setSurface(dpuSurface *s, uint32_t tiling, uint32_t stride, uint32_t height,
                uint32_t planeStride, uint32_t address, uint32_t format, uint32_t rotation) {
    // Drops everything set on the surface before: rectangle, planes 1 and 2, constant and
    // deinterlace. Those setters have to be called after this one.
    memset(s, 0, sizeof(*s));
    s->tiling = tiling;
    s->stride = stride;
    s->height = height;
    s->format = format;
    s->rotation = rotation;
    s->planes[0].address = address;
    s->planes[0].byte_stride = planeStride;
    // The rectangle starts out as the whole surface until a rectangle setter narrows it.
    s->left = 0;
    s->top = 0;
    s->right = static_cast<int32_t>(stride);
    s->bottom = static_cast<int32_t>(height);
}

void setRect(dpuSurface *s, int l, int t, int r, int b) {
    s->left = l;
    s->top = t;
    s->right = r;
    s->bottom = b;
}

// Fetch program words from one plane of a surface.
void fetchWords(dpuCtx *ctx, dpuFetchProg *p, const dpuSurface *s, const dpuPlane *pl,
                uint32_t ucfg, bool constant) {
    p->flag = 1;
    p->plane_control = pl->control;
    // Bit 31, the count from bit 8 and the size in the low byte: 16 and 16 give 0x80001010.
    p->burst = 0x80000000u + (ctx->burst_count << 8) + ctx->burst_size;
    p->base = pl->address + pl->offset;
    // Sizes are stored less one: 7680 bytes at 32 bits per pixel give 0x00201DFF, and a frame of
    // 1920 by 1080 gives 0x0437077F.
    p->line = (pl->byte_stride - 1) + (pl->bpp << 16);
    p->frame = (pl->stride - 1) + ((pl->height - 1) << 16);
    uint32_t cx = pl->count_x, cy = pl->count_y;
    // Pairs of pixels are counted when a 32-bit fill has even edges: a count of 1919 becomes 959,
    // meaning 960 pairs. DpuProgramStore widens its pixel to 64 bits to go with this, so the two
    // tests belong together.
    if (constant && ctx->dst.planes[0].bpp == 32 && (ctx->dst.left % 2) == 0 &&
        (ctx->dst.right % 2) == 0)
        cx >>= 1; // the store writes 64 bits per pixel
    // Tiling 0 and 0x1 are handled as linear and keep the words above. Testing bpp keeps the
    // division below from dividing by zero.
    if (s->tiling != 0 && s->tiling != 0x1 && !constant && pl->bpp != 0) {
        // Tiled addressing: tile rows of T pixels, the line rounded to bursts.
        uint32_t t = (s->tiling & 0x8) ? 8 : 128 / pl->bpp;
        // Byte offset of the left edge inside its tile. At 32 bits a tile is 128 / 32 = 4 pixels
        // wide, so left 6 gives (6 % 4) * 4 = 8.
        uint32_t b = (static_cast<uint32_t>(pl->left) % t) * pl->bpp / 8;
        uint32_t a = pl->address + b;
        // Isolates the lowest set bit, which is the alignment of the start address. It is rounded
        // up to 8 and capped at 128 to give the burst: an address ending in 0x08 gets 8 bytes,
        // address 0 gets 128.
        uint32_t low = a ? (a & (~a + 1)) : 128;
        uint32_t sz = ((low + 7) / 8) * 8;
        if (sz >= 128)
            sz = 128;
        // Replaces the burst count in bits 8 to 12 by the burst in units of 8 bytes, so 128
        // becomes 16.
        p->burst = (p->burst & ~0x1F00u) | (((sz / 8) & 0x1F) << 8);
        // Bytes of one row, with 8 more when the start is off an 8-byte boundary, then rounded up
        // to whole bursts: 100 pixels of 32 bits are 400 bytes, or 512 with bursts of 128.
        uint32_t bytes = pl->bpp * (pl->count_x + 1) / 8 + ((b % 8) ? 8 : 0);
        uint32_t l = sz * ((bytes + sz - 1) / sz);
        p->base = pl->address + b + l * (static_cast<uint32_t>(pl->top) % t);
        p->line = (l - 1) + (pl->bpp << 16);
        p->frame = bits14(cx) + (bits14(cy) << 16);
    }
    p->bit_counts = pl->bit_counts;
    p->shifts = pl->shifts;
    p->start = bits15(pl->x_start) + (bits15(pl->y_start) << 16);
    p->start_copy = bits15(pl->x_start_copy) + (bits15(pl->y_start_copy) << 16);
    // Width and height less one in 14 bits each, so a rectangle can reach 16384 pixels a side.
    p->size = bits14(static_cast<uint32_t>(pl->right - pl->left - 1)) +
              (bits14(static_cast<uint32_t>(pl->bottom - pl->top - 1)) << 16);
    p->constant = s->constant;
    if (constant) {
        p->control = 0x40000110;
    } else {
        // Moves option bits from the unit's configuration to their places here: 0x80 to 0x200,
        // 0x20 to 0x1000, 0x40 to 0x2000. A configuration of 0x400001A1 gives 0xC0001300.
        p->control = 0xC0000100u + ((ucfg & 0x80) ? 0x200 : 0) + ((ucfg & 0x20) ? 0x1000 : 0) +
                     ((ucfg & 0x40) ? 0x2000 : 0);
        // Bit 0x4 marks a YUV plane; the conversion mode goes to bits 17 and 18.
        if (ucfg & 0x4)
            p->control += (s->yuv & 3) << 17;
    }
    p->count = bits14(cx) + (bits14(cy) << 16);
    // Packs both directions, both increments and the axis swap. An upright walk has increments of
    // 4 and zeros elsewhere, which gives 0x00104000.
    p->walk = bits6(static_cast<int32_t>(pl->x_dir)) +
              (bits6(static_cast<int32_t>(pl->y_dir)) << 6) + (bits6(pl->x_inc) << 12) +
              (bits6(pl->y_inc) << 18) + ((pl->swap & 1) << 24);
    p->deinterlace = s->deinterlace & 1;
}

void programThird(dpuCtx *ctx) {
    // Cleared before the test, so a unit left out of this pass ends with flag 0 and blocks() skips
    // it.
    memset(&ctx->third, 0, sizeof(ctx->third));
    uint32_t c = ctx->cfg[DPU_CFG_THIRD].control;
    if (!(c & kCfgPassOrUse))
        return;
    const dpuPlane *pl;
    // DpuConfigPath sets one of these bits: 0x200 for plane 1, 0x400 for plane 2 of a three-plane
    // source, 0x800 for the warp coordinates.
    if (c & 0x200)
        pl = &ctx->src.planes[1];
    else if (c & 0x400)
        pl = &ctx->src.planes[2];
    else if (c & 0x800)
        pl = &ctx->warp_plane;
    else {
        DPU_ERR("invalid dpuPlanePtr\n");
        return;
    }
    fetchWords(ctx, &ctx->third, &ctx->src, pl, c, false);
    ctx->third.deinterlace = 0;
}

void programMatrix(dpuCtx *ctx) {
    // The program is not cleared here as the others are, because its coefficients were put there
    // earlier by DpuSetMatrixElements.
    uint32_t c = ctx->cfg[DPU_CFG_MATRIX].control;
    ctx->matrix.flag = (c & kCfgPassOrUse) ? 1 : 0;
    ctx->matrix.control = 0;
    if (c & DPU_CFG_IN_USE)
        ctx->matrix.control = (c & 3) == 2 ? 1 : (c & 3) == 1 ? 2 : 0;
}

// The strip geometry of the rotation workaround: source rows and the
// destination columns they land in, programs computed from it, then the
// surfaces' rectangles put back.
void stripGeometry(dpuCtx *ctx, int k) {
    dpuSurface &s = ctx->src, &d = ctx->dst;
    int sl = s.left, st = s.top, sr = s.right, sb = s.bottom;
    int dl = d.left, dt = d.top, dr = d.right, db = d.bottom;
    // Strips are 16 source rows, the last one shorter: 40 rows give 16, 16 and 8.
    s.top = st + 16 * k;
    s.bottom = s.top + 16 < sb ? s.top + 16 : sb;
    // Rotation 3 fills the destination from the left, the other from the right. For columns 0 to
    // 40 the strips are 0-16, 16-32, 32-40, or else 24-40, 8-24, 0-8.
    if (s.rotation == 3) {
        d.left = dl + 16 * k;
        d.right = d.left + 16 < dr ? d.left + 16 : dr;
    } else {
        d.right = dr - 16 * k;
        d.left = d.right - 16 >= dl ? d.right - 16 : dl;
    }
    // Leaves the strip's geometry in the planes, where the program functions read it. The surface
    // rectangles are put back afterwards so that the next strip is cut from the full ones.
    surfaceGeometry(ctx);
    setRect(&s, sl, st, sr, sb);
    setRect(&d, dl, dt, dr, db);
}

} // namespace

extern "C" {

TLM_EXPORT int DpuInit(void **out) {
    if (!out) {
        DPU_ERR("invalid handle\n");
        return -1;
    }
    // Zeroed memory matters: DpuConfigPath ORs bits into the unit controls and expects them clear
    // on the first pass.
    dpuCtx *ctx = static_cast<dpuCtx *>(calloc(1, sizeof(dpuCtx)));
    if (!ctx) {
        DPU_ERR("failed to alloc dpuCtx\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(g_devLock);
        // The first context opens the device and later ones share it. If the open fails, the count
        // goes back down so that the next DpuInit tries again.
        if (g_devRefs++ == 0)
            g_devFd = dpuOpen();
        if (g_devFd < 0) {
            DPU_ERR("open file error.\n");
            g_devRefs--;
            free(ctx);
            return -1;
        }
        ctx->fd = g_devFd;
    }
    *out = ctx;
    return 0;
}

// The context is freed whatever the count says: a context that DpuInit
// handed out always owns its memory.
TLM_EXPORT int DpuUninit(dpuCtx *ctx) {
    if (!ctx) {
        DPU_ERR("invalid dpuCtxPtr\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(g_devLock);
        // The last context closes the device. The test above zero keeps the count from going
        // negative.
        if (g_devRefs > 0 && --g_devRefs == 0) {
            dpuClose(g_devFd);
            g_devFd = -1;
        }
    }
    free(ctx);
    return 0;
}

TLM_EXPORT int DpuGetDeviceNum(dpuCtx *ctx) {
    int n = dpuIoctlGetDeviceNum(ctx->fd);
    // The request layer turns errors into 0, so 0 is the single failure value to test.
    if (n == 0) {
        DPU_ERR("ERROR: invalid number of dpu devices returned\n");
        return -1;
    }
    return n;
}

TLM_EXPORT int DpuGetFenceFD(dpuCtx *ctx) {
    return dpuIoctlGetFenceFD(ctx->fd);
}
TLM_EXPORT int DpuSyncBuf(dpuCtx *ctx, int dmabuf_fd, int direction) {
    return dpuIoctlSyncBuf(ctx->fd, dmabuf_fd, direction);
}
TLM_EXPORT int DpuWaitCompletion(dpuCtx *ctx, int unit) {
    return dpuIoctlWait(ctx->fd, unit);
}

// Ignores its argument and returns the shared descriptor, which is negative while no context is
// open.
TLM_EXPORT int DpuGetDeviceFD(void *) {
    std::lock_guard<std::mutex> g(g_devLock);
    return g_devFd;
}

// Sends nothing: the unit number is kept for the job description of the next DpuFlush. The flush
// resets it to 0, so it has to be chosen again for each pass.
TLM_EXPORT int DpuDispatch(dpuCtx *ctx, int unit) {
    ctx->unit = static_cast<uint32_t>(unit);
    return 0;
}

TLM_EXPORT int DpuSetSource(dpuCtx *ctx, uint32_t tiling, uint32_t stride, uint32_t height,
                            uint32_t planeStride, uint32_t address, uint32_t format,
                            uint32_t rotation) {
    setSurface(&ctx->src, tiling, stride, height, planeStride, address, format, rotation);
    // DpuConfigPath refuses an unblended pass that has neither this flag nor a constant colour.
    ctx->flags = address ? ctx->flags | DPU_FLAG_HAS_ADDRESS : ctx->flags & ~DPU_FLAG_HAS_ADDRESS;
    return 0;
}

TLM_EXPORT int DpuSetSecSource(dpuCtx *ctx, uint32_t stride, uint32_t height, uint32_t planeStride,
                               uint32_t address, uint32_t format, uint32_t rotation) {
    setSurface(&ctx->sec, 0x1, stride, height, planeStride, address, format, rotation);
    // Same flag as in DpuSetSource, so the later of the two calls decides it.
    ctx->flags = address ? ctx->flags | DPU_FLAG_HAS_ADDRESS : ctx->flags & ~DPU_FLAG_HAS_ADDRESS;
    return 0;
}

TLM_EXPORT int DpuSetDst(dpuCtx *ctx, uint32_t stride, uint32_t height, uint32_t planeStride,
                         uint32_t address, uint32_t format, uint32_t rotation) {
    setSurface(&ctx->dst, 0x1, stride, height, planeStride, address, format, rotation);
    return 0;
}

// The caller passes its own line so that the message names the setter used. A stride of 0 is
// derived later by planeBytes, and an id above 2 changes nothing.
static int setPlane(dpuSurface *s, uint32_t planeStride, uint32_t address, uint32_t id, int line) {
    if (id > 2) {
        printf("%s:%d invalid Plane id:%u\n", DPU_SRC_PATH, line, id);
        return -1;
    }
    s->planes[id].address = address;
    s->planes[id].byte_stride = planeStride;
    return 0;
}

TLM_EXPORT int DpuSetSourcePlane(dpuCtx *ctx, uint32_t planeStride, uint32_t address, uint32_t id) {
    return setPlane(&ctx->src, planeStride, address, id, __LINE__);
}

TLM_EXPORT int DpuSetDstPlane(dpuCtx *ctx, uint32_t planeStride, uint32_t address, uint32_t id) {
    return setPlane(&ctx->dst, planeStride, address, id, __LINE__);
}

TLM_EXPORT int DpuSetSourceRec(dpuCtx *ctx, int l, int t, int r, int b) {
    setRect(&ctx->src, l, t, r, b);
    return 0;
}
TLM_EXPORT int DpuSetSecSourceRec(dpuCtx *ctx, int l, int t, int r, int b) {
    setRect(&ctx->sec, l, t, r, b);
    return 0;
}
TLM_EXPORT int DpuSetDstRec(dpuCtx *ctx, int l, int t, int r, int b) {
    setRect(&ctx->dst, l, t, r, b);
    return 0;
}
TLM_EXPORT int DpuSetSourceDeinterlace(dpuCtx *ctx, int on) {
    ctx->src.deinterlace = on ? 1 : 0;
    return 0;
}
TLM_EXPORT int DpuSetYUVConversionMode(dpuCtx *ctx, uint32_t mode) {
    // Takes effect when the geometry is next computed, and for YUV surfaces alone.
    ctx->yuv_mode = mode;
    return 0;
}

TLM_EXPORT int DpuEnableAlphaBlend(dpuCtx *ctx, uint32_t srcColor, uint32_t secColor,
                                   uint32_t srcAlpha, uint32_t secAlpha, uint32_t colorEq,
                                   uint32_t alphaEq, uint32_t constAlpha) {
    ctx->bf_src_color = srcColor;
    ctx->bf_sec_color = secColor;
    ctx->bf_src_alpha = srcAlpha;
    ctx->bf_sec_alpha = secAlpha;
    ctx->color_eq = colorEq;
    ctx->alpha_eq = alphaEq;
    ctx->const_alpha = constAlpha;
    ctx->flags |= DPU_FLAG_ALPHA_BLEND;
    return 0;
}
TLM_EXPORT int DpuDisableAlphaBlend(dpuCtx *ctx) {
    // Factors, equations and constant alpha stay stored; DpuProgramBlitBlend reads them just when
    // the blend unit is configured.
    ctx->flags &= ~DPU_FLAG_ALPHA_BLEND;
    return 0;
}

// Scale factors in 20 bits, 0x80000 = 1: source/destination when enlarging,
// destination/source when reducing.
TLM_EXPORT int DpuEnableStretch(dpuCtx *ctx, uint32_t srcW, uint32_t dstW, uint32_t srcH,
                                uint32_t dstH, uint32_t rotation) {
    // The scalers work on the rotated picture, so a quarter turn swaps the source sides. Turning
    // 1920x1080 into 1080x1920 compares 1080 with 1080 and needs no scaling.
    bool turned = rotation == 1 || rotation == 3;
    uint32_t hExt = turned ? srcH : srcW, vExt = turned ? srcW : srcH;
    ctx->flags |= DPU_FLAG_STRETCH;
    // The smaller side is the numerator in both directions, so the factor stays at or below
    // 0x80000. 1920 to 1280 and 1280 to 1920 both give 524288 * 2 / 3, which is 0x55555. The
    // product is taken in double and cannot wrap.
    auto factor = [](uint32_t num, uint32_t den) -> int64_t {
        if (den == 0)
            return -1;
        return static_cast<int64_t>(524288.0 * num / den + 0.5);
    };
    int64_t f;
    // Equal sizes count as enlarging, with a factor of exactly 0x80000.
    if (dstW >= hExt) {
        ctx->flags |= DPU_FLAG_H_ENLARGE;
        f = factor(hExt, dstW);
    } else {
        f = factor(dstW, hExt);
    }
    // A zero divisor came back as -1; the earlier factor is then left standing.
    if (f >= 0 && f <= 0xFFFFF)
        ctx->h_factor = static_cast<uint32_t>(f);
    if (dstH >= vExt) {
        ctx->flags |= DPU_FLAG_V_ENLARGE;
        f = factor(vExt, dstH);
    } else {
        f = factor(dstH, vExt);
    }
    if (f >= 0 && f <= 0xFFFFF)
        ctx->v_factor = static_cast<uint32_t>(f);
    ctx->out_width = dstW;
    ctx->out_height = dstH;
    ctx->phase = 0x20000;
    return 0;
}
TLM_EXPORT int DpuDisableStretch(dpuCtx *ctx) {
    // Clears the stretch bit and both enlarge bits. DpuEnableStretch sets enlarge bits but does
    // not clear them, so this call belongs between an enlarging and a reducing pass.
    ctx->flags &= ~0x700u;
    return 0;
}

TLM_EXPORT int DpuEnableSourceConstColor(dpuCtx *ctx, uint32_t color) {
    // Constant colour, premultiply value and global alpha of the source share this one field: the
    // last setter wins, and disabling any of them zeroes it for all.
    ctx->src.constant = color;
    ctx->flags |= DPU_FLAG_CONST_COLOR;
    return 0;
}
TLM_EXPORT int DpuDisableSourceConstColor(dpuCtx *ctx) {
    ctx->src.constant = 0;
    ctx->flags &= ~DPU_FLAG_CONST_COLOR;
    return 0;
}

TLM_EXPORT int DpuEnableSourcePremul(dpuCtx *ctx, uint32_t value, uint32_t mode) {
    // The value is stored even when the mode is unknown and the call returns -1. Calls with both
    // modes add up, and DpuConfigPath then sets both option bits.
    ctx->src.constant = value;
    if (mode == 0x9001)
        ctx->flags |= DPU_FLAG_SRC_PREMUL1;
    else if (mode == 0x9002)
        ctx->flags |= DPU_FLAG_SRC_PREMUL2;
    else
        return -1;
    return 0;
}
TLM_EXPORT int DpuDisableSourcePremul(dpuCtx *ctx) {
    ctx->src.constant = 0;
    // Both source premultiply bits, whichever mode set them.
    ctx->flags &= ~0x3000u;
    return 0;
}
TLM_EXPORT int DpuEnableSecPremul(dpuCtx *ctx, uint32_t value, uint32_t mode) {
    // Stored in both surfaces because the second blend operand is read from sec in a multiblit and
    // from dst otherwise.
    ctx->sec.constant = value;
    ctx->dst.constant = value;
    if (mode == 0x9001)
        ctx->flags |= DPU_FLAG_SEC_PREMUL1;
    else if (mode == 0x9002)
        ctx->flags |= DPU_FLAG_SEC_PREMUL2;
    else
        return -1;
    return 0;
}
TLM_EXPORT int DpuDisableSecPremul(dpuCtx *ctx) {
    ctx->sec.constant = 0;
    ctx->dst.constant = 0;
    ctx->flags &= ~0xC000u;
    return 0;
}
TLM_EXPORT int DpuEnableSourceGlobalAlpha(dpuCtx *ctx, uint32_t alpha) {
    // The low byte alone is kept, which is where a 0xRRGGBBAA constant holds its alpha.
    ctx->src.constant = alpha & 0xFF;
    ctx->flags |= DPU_FLAG_SRC_GLOBAL_ALPHA;
    return 0;
}
TLM_EXPORT int DpuDisableSourceGlobalAlpha(dpuCtx *ctx) {
    ctx->src.constant = 0;
    ctx->flags &= ~DPU_FLAG_SRC_GLOBAL_ALPHA;
    return 0;
}
TLM_EXPORT int DpuEnableSecGlobalAlpha(dpuCtx *ctx, uint32_t alpha) {
    ctx->dst.constant = alpha & 0xFF;
    ctx->flags |= DPU_FLAG_SEC_GLOBAL_ALPHA;
    return 0;
}
TLM_EXPORT int DpuDisableSecGlobalAlpha(dpuCtx *ctx) {
    ctx->flags &= ~DPU_FLAG_SEC_GLOBAL_ALPHA;
    return 0;
}
TLM_EXPORT int DpuEnableMultiblit(dpuCtx *ctx) {
    // Makes sec rather than dst the second operand of a blend; it also changes the bursts chosen
    // for a turned source.
    ctx->flags |= DPU_FLAG_MULTIBLIT;
    return 0;
}
TLM_EXPORT int DpuDisableMultiblit(dpuCtx *ctx) {
    ctx->flags &= ~DPU_FLAG_MULTIBLIT;
    return 0;
}
TLM_EXPORT int DpuEnableCscMatrix(dpuCtx *ctx) {
    ctx->flags |= DPU_FLAG_CSC;
    return 0;
}
TLM_EXPORT int DpuDisableCscMatrix(dpuCtx *ctx) {
    ctx->flags &= ~DPU_FLAG_CSC;
    return 0;
}
TLM_EXPORT int DpuEnableRotationWorkaround(dpuCtx *ctx) {
    // DpuBlit then programs the first 16 source rows, and dpuIoctlBlit appends the other strips to
    // the same request.
    ctx->flags |= DPU_FLAG_ROT_WORKAROUND;
    return 0;
}
TLM_EXPORT int DpuDisableRotationWorkaround(dpuCtx *ctx) {
    ctx->flags &= ~DPU_FLAG_ROT_WORKAROUND;
    return 0;
}

// The byte stride is computed in 32 bits: a 16-bit product would wrap for
// coordinate rows of 8192 points of 64 bits and more.
TLM_EXPORT int DpuSetWarpCoord(dpuCtx *ctx, uint32_t address, uint32_t kind, uint32_t width,
                               uint32_t height, uint32_t bitsPerPoint) {
    // Describes the coordinate rows as a plane, so that the third fetch can read them like pixels.
    // The record outlives DpuFlush and applies until DpuDisableWarp.
    ctx->warp_kind = kind;
    dpuPlane *p = &ctx->warp_plane;
    memset(p, 0, sizeof(*p));
    p->address = address;
    p->stride = width;
    p->height = height;
    p->byte_stride = static_cast<uint32_t>(static_cast<uint64_t>(width) * bitsPerPoint / 8);
    p->bpp = bitsPerPoint;
    p->right = static_cast<int32_t>(width);
    p->bottom = static_cast<int32_t>(height);
    // The walk is filled in by hand, since DpuGetRotParam is not run on this plane. Increments are
    // quarter pixels, so 4 moves one point per step.
    p->count_x = width - 1;
    p->count_y = height - 1;
    p->x_inc = 4;
    p->y_inc = 4;
    ctx->flags |= DPU_FLAG_WARP;
    return 0;
}
TLM_EXPORT int DpuSetWarpCoordExtraParams(dpuCtx *ctx, uint32_t s0, uint32_t s1, uint32_t packed) {
    ctx->warp_start0 = s0;
    ctx->warp_start1 = s1;
    ctx->warp_packed = packed;
    return 0;
}
TLM_EXPORT int DpuDisableWarp(dpuCtx *ctx) {
    ctx->flags &= ~DPU_FLAG_WARP;
    return 0;
}

TLM_EXPORT int DpuSetMatrixElements(dpuCtx *ctx, const int *m) {
    // Null switches the matrix off and leaves the coefficients alone. Otherwise m must hold 16
    // values.
    if (!m) {
        ctx->flags &= ~DPU_FLAG_CSC;
        return 0;
    }
    ctx->flags |= DPU_FLAG_CSC;
    for (int i = 0; i < 8; i++) {
        // Two values share a word as 13-bit two's complement, the even one low: 1024 and -1 give
        // 0x1FFF0400.
        uint32_t w = (static_cast<uint32_t>(m[2 * i]) & 0x1FFF) +
                     ((static_cast<uint32_t>(m[2 * i + 1]) & 0x1FFF) << 16);
        // Bits outside the two fields are kept. DpuFlush clears the coefficients, so they have to
        // be set again for each pass that uses them.
        ctx->matrix.coef[i] = (ctx->matrix.coef[i] & ~0x1FFF1FFFu) | w;
    }
    return 0;
}

TLM_EXPORT int DpuGetRotParam(uint32_t rotation, dpuPlane *p, uint32_t hsub, uint32_t vsub) {
    // Reads the plane's rectangle, so planeGeometry has to run first.
    int32_t w = p->right - p->left, h = p->bottom - p->top;
    int32_t hs = static_cast<int32_t>(hsub), vs = static_cast<int32_t>(vsub);
    // Quarter pixels per step: 4 for a full-size plane, 2 for one subsampled by two, so that each
    // of its pixels is used twice.
    double fh = hsub ? 4.0 / hsub : 0, fv = vsub ? 4.0 / vsub : 0;
    // Start and direction that begin at the far edge of an axis.
    auto farX = [&](int32_t *start, uint32_t *dir) {
        *start = hsub == 1 ? -(w - 1) : -w;
        *dir = hsub == 1 ? 0 : 0x7FFF;
    };
    auto farY = [&](int32_t *start, uint32_t *dir) {
        *start = vsub == 1 ? -(h - 1) : -h;
        *dir = vsub == 1 ? 0 : 0x7FFF;
    };
    p->x_start = p->y_start = 0;
    p->x_dir = p->y_dir = 0;
    p->swap = 0;
    // Steps less one at full resolution: a chroma plane 960 wide with hsub 2 gives 2 * 960 - 1 =
    // 1919, the same as its luma plane. The two fetches thus stay in step.
    uint32_t cxw = static_cast<uint32_t>(hs * w - 1), cyh = static_cast<uint32_t>(vs * h - 1);
    switch (rotation) {
    // A quarter turn: the output runs along source columns, so the counts trade places. 1920 by
    // 1080 gives count_x 1079 and count_y 1919, starting from the bottom row and going up.
    case 1:
        p->count_x = static_cast<uint32_t>(vs * h - 1);
        p->count_y = static_cast<uint32_t>(hs * w - 1);
        p->swap = 1;
        farY(&p->y_start, &p->y_dir);
        p->x_inc = roundAway(-fv);
        p->y_inc = roundAway(fh);
        break;
    // Half turn: both axes start at the far edge and run backwards. A width of 100 starts at -99
    // for hsub 1, and at -100 with direction 0x7FFF for hsub 2.
    case 2:
        p->count_x = cxw;
        p->count_y = cyh;
        farX(&p->x_start, &p->x_dir);
        farY(&p->y_start, &p->y_dir);
        p->x_inc = roundAway(-fh);
        p->y_inc = roundAway(-fv);
        break;
    // The opposite quarter turn: counts swapped as in case 1, but starting at the right edge and
    // going down.
    case 3:
        p->count_x = static_cast<uint32_t>(vs * h - 1);
        p->count_y = static_cast<uint32_t>(hs * w - 1);
        p->swap = 1;
        farX(&p->x_start, &p->x_dir);
        p->x_inc = roundAway(fv);
        p->y_inc = roundAway(-fh);
        break;
    // Mirrors left to right, with rows in their usual order.
    case 4:
        p->count_x = cxw;
        p->count_y = cyh;
        farX(&p->x_start, &p->x_dir);
        p->x_inc = roundAway(-fh);
        p->y_inc = roundAway(fv);
        break;
    // Mirrors top to bottom, with columns in their usual order.
    case 5:
        p->count_x = cxw;
        p->count_y = cyh;
        farY(&p->y_start, &p->y_dir);
        p->x_inc = roundAway(fh);
        p->y_inc = roundAway(-fv);
        break;
    // Upright; rotation 0 and values above 5 end here.
    default:
        p->count_x = cxw;
        p->count_y = cyh;
        p->x_inc = roundAway(fh);
        p->y_inc = roundAway(fv);
        break;
    }
    p->x_start_copy = p->x_start;
    p->y_start_copy = p->y_start;
    return 0;
}

TLM_EXPORT int DpuSetSurfInfo(dpuSurface *s) {
    uint32_t code = s->format;
    dpuPlane *p = s->planes;
    // 2 just marks the surface as YUV until surfaceGeometry puts in the chosen mode.
    s->yuv = (code >= 34 && code <= 43) ? 2 : 0;
    bool known = false;
    for (const PackedFormat &f : kPacked) {
        if (f.code == code) {
            p[0].bpp = f.bpp;
            p[0].bit_counts = f.counts;
            p[0].shifts = f.shifts;
            // Of the table's rows, 34 to 37 are packed YUV and take layout 1; lower codes are RGB
            // or grey.
            s->layout = (code >= 34) ? 1 : 0;
            known = true;
        }
    }
    if (code >= 38 && code <= 43) {
        known = true;
        p[0].bpp = 8;
        p[0].bit_counts = comp(8, 0, 0, 0);
        p[0].shifts = 0;
        if (code == 40 || code == 41) {
            s->layout = 3;
            p[1].bpp = p[2].bpp = 8;
            p[1].shifts = p[2].shifts = 0;
            // Codes 40 and 41 differ in the order of their chroma planes: the component in plane 1
            // of one is in plane 2 of the other.
            p[1].bit_counts = code == 40 ? comp(0, 0, 8, 0) : comp(0, 8, 0, 0);
            p[2].bit_counts = code == 40 ? comp(0, 8, 0, 0) : comp(0, 0, 8, 0);
        } else {
            s->layout = (code >= 42) ? 4 : 2;
            p[1].bpp = 16;
            p[1].bit_counts = comp(0, 8, 8, 0);
            // Codes 39 and 43 have the two chroma bytes the other way round from 38 and 42, so the
            // shift of 8 goes to the other component.
            p[1].shifts = (code == 39 || code == 43) ? comp(0, 8, 0, 0) : comp(0, 0, 8, 0);
        }
    }
    // Reported without failing: the call still returns 0, and the plane keeps the bpp it had.
    if (!known)
        DPU_ERR("unknown surface format\n");
    planeGeometry(&p[0], s->stride, s->height, s->left, s->top, s->right, s->bottom);
    DpuGetRotParam(s->rotation, &p[0], 1, 1);
    // A decoder-tiled chroma plane keeps the surface's full row count here, so it is halved in
    // width alone and walked with vsub 1.
    bool decTiled = (s->tiling & 0x8) != 0;
    if (s->layout == 2) {
        // With both addresses set, a 1920x1080 surface has a chroma plane of 960x540. With one
        // address missing, the pass handles a single plane and the surface's own size and
        // rectangle apply to it unchanged.
        bool half = p[0].address && p[1].address;
        if (half)
            planeGeometry(&p[1], s->stride / 2, decTiled ? s->height : s->height / 2, s->left / 2,
                          decTiled ? s->top : s->top / 2, s->right / 2,
                          decTiled ? s->bottom : s->bottom / 2);
        else
            planeGeometry(&p[1], s->stride, s->height, s->left, s->top, s->right, s->bottom);
        DpuGetRotParam(s->rotation, &p[1], 2, decTiled ? 1 : 2);
    } else if (s->layout == 3) {
        // The same rule for three planes: halving needs all three addresses.
        bool half = p[0].address && p[1].address && p[2].address;
        for (int i = 1; i <= 2; i++) {
            if (half)
                planeGeometry(&p[i], s->stride / 2, s->height / 2, s->left / 2, s->top / 2,
                              s->right / 2, s->bottom / 2);
            else
                planeGeometry(&p[i], s->stride, s->height, s->left, s->top, s->right, s->bottom);
            DpuGetRotParam(s->rotation, &p[i], 2, 2);
        }
    } else if (s->layout == 4) {
        // 4:2:2 chroma is halved in width but keeps every row, hence vsub 1 below.
        bool half = p[0].address && p[1].address;
        if (half)
            planeGeometry(&p[1], s->stride / 2, s->height, s->left / 2, s->top, s->right / 2,
                          s->bottom);
        else
            planeGeometry(&p[1], s->stride, s->height, s->left, s->top, s->right, s->bottom);
        DpuGetRotParam(s->rotation, &p[1], 2, 1);
    }
    s->layout_chk = (s->layout >= 1 && s->layout <= 4) ? s->layout : 0;
    return 0;
}

TLM_EXPORT int DpuConfigPath(dpuCtx *ctx) {
    dpuUnitCfg *cfg = ctx->cfg;
    dpuSurface &src = ctx->src, &dst = ctx->dst;
    uint32_t fl = ctx->flags;
    // Has to come first, because the choices below read layout_chk and the burst rules depend on
    // the surfaces.
    surfaceGeometry(ctx);

    bool turned = src.rotation == 1 || src.rotation == 3;
    bool persp = false;
    // Upright passes and YUV sources use 16 and 16. A turned RGB source gets other bursts, and a
    // plain one without stretch or multiblit also moves to the perspective fetch.
    if (!turned || (src.format >= 34 && src.format <= 43)) {
        ctx->burst_count = 16;
        ctx->burst_size = 16;
    } else if ((fl & DPU_FLAG_STRETCH) || src.layout_chk != 0 || (fl & DPU_FLAG_MULTIBLIT)) {
        ctx->burst_count = 4;
        ctx->burst_size = ((fl & DPU_FLAG_STRETCH) && (fl & DPU_FLAG_ALPHA_BLEND)) ? 32 : 64;
    } else {
        ctx->burst_count = 8;
        ctx->burst_size = 32;
        persp = true;
    }
    // The warp words are part of the perspective program, so a warp asks for that fetch whatever
    // the rotation.
    if (fl & DPU_FLAG_WARP)
        persp = true;

    // The source fetch, kept in the reserved word for the fetch programs.
    uint32_t srcFetch = DPU_UNIT_DECODE_FETCH;
    int srcCfg = DPU_CFG_DECODE;
    bool decTiled = (src.tiling & 0x8) != 0;
    if (fl & DPU_FLAG_CONST_COLOR) {
        // Bit 0x10 without 0x100 is what DpuProgramFetchDecode recognises as a constant fill.
        cfg[DPU_CFG_DECODE].control = 0x40000010;
        src.planes[0].control = 0;
    } else if (src.layout_chk == 1) {
        cfg[DPU_CFG_DECODE].control = 0x40000104;
        src.planes[0].control = 0x24;
    } else if (src.layout_chk == 2 || src.layout_chk == 4) {
        // Decode reads plane 0 and its selector names the unit that reads plane 1: 2 for the
        // perspective fetch when decoder-tiled, else 3 for the third. In both, 0x204 leads to
        // plane 1.
        cfg[DPU_CFG_DECODE] = {0x40000104, decTiled ? 2u : 3u, 0, 0};
        cfg[decTiled ? DPU_CFG_PERSP : DPU_CFG_THIRD].control = 0x40000204;
        src.planes[0].control = 0x28;
    } else if (src.layout_chk == 3) {
        // Three planes form a chain: decode selects the perspective fetch, which selects the
        // third.
        cfg[DPU_CFG_DECODE] = {0x40000104, 2, 0, 0};
        cfg[DPU_CFG_PERSP] = {0x40000204, 3, 0, 0};
        cfg[DPU_CFG_THIRD].control = 0x40000404;
        src.planes[0].control = 0x28;
        src.planes[1].control = 8;
    } else if (persp && src.tiling != 0x2 && src.tiling != 0x4) {
        cfg[DPU_CFG_PERSP].control = 0x40004101;
        srcFetch = DPU_UNIT_PERSP_FETCH;
        srcCfg = DPU_CFG_PERSP;
        if (fl & DPU_FLAG_WARP) {
            // The third fetch reads the coordinates and the perspective fetch selects it; decode
            // is left idle.
            cfg[DPU_CFG_THIRD].control = 0x40000800;
            cfg[DPU_CFG_PERSP].sel = 3;
            cfg[DPU_CFG_DECODE] = {0, 0, 0, 0};
            src.planes[0].control = 0x10001A;
            ctx->warp_plane.control = 0x80;
        }
    } else {
        cfg[DPU_CFG_DECODE].control = 0x40000101;
    }
    // DpuProgramFetchDecode uses this to tell whether decode carries the source or the second
    // blend operand.
    ctx->reserved = srcFetch;

    uint32_t premul = 0;
    if (fl & DPU_FLAG_SRC_PREMUL1)
        premul = (fl & DPU_FLAG_SRC_PREMUL2) ? 0x60 : 0x20;
    else if (fl & DPU_FLAG_SRC_PREMUL2)
        premul = 0x40;
    // These bits are ORed in after the branches above, which assign the whole control word.
    // fetchWords turns them into control bits.
    cfg[srcCfg].control |= premul | ((fl & DPU_FLAG_SRC_GLOBAL_ALPHA) ? 0x80 : 0);

    if (dst.layout_chk >= 2 && dst.layout_chk <= 4) {
        for (dpuPlane &p : dst.planes)
            p.control = ctx->yuv_mode << 16;
    } else if (dst.layout_chk == 1) {
        dst.planes[0].control = 0x140000 + (ctx->yuv_mode << 16);
    }

    // Selectors name the unit that feeds each one. By default data runs from matrix to horizontal
    // scaler, vertical scaler, then blend or store.
    cfg[DPU_CFG_HSCALER].sel = DPU_UNIT_MATRIX;
    cfg[DPU_CFG_VSCALER].sel = DPU_UNIT_HSCALER;
    cfg[DPU_CFG_BLEND].sel = DPU_UNIT_VSCALER;
    cfg[DPU_CFG_STORE].sel = DPU_UNIT_VSCALER;
    // Enlarging in width puts the vertical scaler first. Either way the vertical scaler works on
    // the narrower of the two line widths.
    if (fl & DPU_FLAG_H_ENLARGE) {
        cfg[DPU_CFG_HSCALER].sel = DPU_UNIT_VSCALER;
        cfg[DPU_CFG_VSCALER].sel = DPU_UNIT_MATRIX;
        cfg[DPU_CFG_BLEND].sel = DPU_UNIT_HSCALER;
        cfg[DPU_CFG_STORE].sel = DPU_UNIT_HSCALER;
        cfg[DPU_CFG_HSCALER].control |= 1;
    }
    if (fl & DPU_FLAG_V_ENLARGE)
        cfg[DPU_CFG_VSCALER].control |= 1;

    bool stretch = (fl & DPU_FLAG_STRETCH) != 0;
    // In a blend the scalers remain in the chain even without stretch, so they are then set to
    // pass data through.
    uint32_t scalerUse = stretch ? DPU_CFG_IN_USE : DPU_CFG_PASS_THROUGH;
    if ((fl & DPU_FLAG_ALPHA_BLEND) && src.layout_chk <= 2) {
        // The second operand takes whichever of the two fetches the source did not.
        bool otherIsDecode = srcFetch == DPU_UNIT_PERSP_FETCH;
        int other = otherIsDecode ? DPU_CFG_DECODE : DPU_CFG_PERSP;
        uint32_t c = 0x40000100;
        if (fl & DPU_FLAG_SEC_PREMUL1)
            c += 0x20;
        if (fl & DPU_FLAG_SEC_PREMUL2)
            c += 0x40;
        if (fl & DPU_FLAG_SEC_GLOBAL_ALPHA)
            c += 0x80;
        if (fl & DPU_FLAG_MULTIBLIT) {
            c += 1;
            // surfaceGeometry covers src and dst alone, so the planes of sec are worked out here.
            DpuSetSurfInfo(&ctx->sec);
        } else {
            c += 2;
        }
        cfg[other] = {c, 0, 0, 0};
        cfg[DPU_CFG_COMBINE] = {DPU_CFG_PASS_THROUGH, srcFetch, 0, 0};
        cfg[DPU_CFG_MATRIX] = {DPU_CFG_PASS_THROUGH, DPU_UNIT_COMBINE, 0, 0};
        cfg[DPU_CFG_BLEND].control = DPU_CFG_IN_USE;
        // Blend takes the scaled source as its first input and the second operand straight from
        // its fetch, so that one is not scaled.
        cfg[DPU_CFG_BLEND].sel2 = otherIsDecode ? DPU_UNIT_DECODE_FETCH : DPU_UNIT_PERSP_FETCH;
        cfg[DPU_CFG_STORE].sel = DPU_UNIT_BLEND;
        cfg[DPU_CFG_STORE].control = 0x40001100;
        cfg[DPU_CFG_HSCALER].control |= scalerUse;
        cfg[DPU_CFG_VSCALER].control |= scalerUse;
        return 0;
    }
    // Neither colour nor address: nothing to read, so the pass is refused and DpuBlit returns -1.
    // Blended passes have returned before this test.
    if (!(fl & (DPU_FLAG_CONST_COLOR | DPU_FLAG_HAS_ADDRESS)))
        return -1;
    cfg[DPU_CFG_STORE].control = 0x40001100;
    if (stretch) {
        cfg[DPU_CFG_COMBINE] = {DPU_CFG_PASS_THROUGH, srcFetch, 0, 0};
        // The conversion matrix is switched on in this branch alone; a pass without stretch does
        // not go through it.
        cfg[DPU_CFG_MATRIX] = {(fl & DPU_FLAG_CSC) ? 0x40000002u
                                                   : static_cast<uint32_t>(DPU_CFG_PASS_THROUGH),
                               DPU_UNIT_COMBINE, 0, 0};
        cfg[DPU_CFG_HSCALER].control |= DPU_CFG_IN_USE;
        cfg[DPU_CFG_VSCALER].control |= DPU_CFG_IN_USE;
    } else {
        // Without stretch the store is fed by the fetch directly, skipping matrix and scalers.
        cfg[DPU_CFG_STORE].sel = srcFetch;
    }
    return 0;
}

TLM_EXPORT int DpuProgramFetchDecode(dpuCtx *ctx) {
    memset(&ctx->decode, 0, sizeof(ctx->decode));
    uint32_t c = ctx->cfg[DPU_CFG_DECODE].control;
    if (!(c & kCfgPassOrUse))
        return 0;
    const dpuSurface *s = &ctx->src;
    // Bit 0x2 makes this the blend's second operand read from the destination. In a multiblit
    // where another unit fetches the source, it is sec instead.
    if (c & 0x2)
        s = &ctx->dst;
    else if ((ctx->flags & DPU_FLAG_MULTIBLIT) && ctx->reserved != DPU_UNIT_DECODE_FETCH)
        s = &ctx->sec;
    bool constant = (c & 0x10) && !(c & 0x100);
    fetchWords(ctx, &ctx->decode, s, &s->planes[0], c, constant);
    return 0;
}

TLM_EXPORT int DpuProgramFetchPersp(dpuCtx *ctx) {
    memset(&ctx->persp, 0, sizeof(ctx->persp));
    uint32_t c = ctx->cfg[DPU_CFG_PERSP].control;
    if (!(c & kCfgPassOrUse))
        return 0;
    const dpuSurface *s;
    const dpuPlane *pl;
    if (c & 0x2) {
        s = &ctx->dst;
        pl = &s->planes[0];
    } else if (c & 0x1) {
        // Bit 0x4000 marks the source of a turned or warped pass; without it this is the second
        // operand of a multiblit.
        s = (c & 0x4000) ? &ctx->src : &ctx->sec;
        pl = &s->planes[0];
    } else if (c & 0x4) {
        s = &ctx->src;
        pl = &s->planes[1];
    } else {
        DPU_ERR("invalid dpuPlanePtr\n");
        return 0;
    }
    fetchWords(ctx, &ctx->persp, s, pl, c, false);
    // fetchWords copies the surface's deinterlace bit, which is used for the decode fetch alone.
    ctx->persp.deinterlace = 0;
    if (ctx->flags & DPU_FLAG_WARP) {
        ctx->persp.warp = (ctx->warp_kind << 8) + ctx->warp_plane.bpp;
        ctx->persp.warp_start0 = ctx->warp_start0;
        ctx->persp.warp_start1 = ctx->warp_start1;
        ctx->persp.warp_packed = ctx->warp_packed;
    }
    return 0;
}

static void programScaler(dpuScalerProg *p, const dpuUnitCfg &cfg, uint32_t factor,
                          uint32_t outSize) {
    memset(p, 0, sizeof(*p));
    if (!(cfg.control & kCfgPassOrUse))
        return;
    p->flag = 1;
    // 0x101 plus 0x10 when enlarging, with the output size less one from bit 16: 1280 gives
    // 0x04FF0101. Passing through drops bit 0, giving 0x04FF0100.
    p->control = 0x101 + ((cfg.control & 1) ? 0x10 : 0) + ((outSize - 1) << 16);
    if (!(cfg.control & DPU_CFG_IN_USE))
        p->control &= ~1u;
    p->factor = factor & 0xFFFFF;
}

TLM_EXPORT int DpuProgramHscaler(dpuCtx *ctx) {
    programScaler(&ctx->hscaler, ctx->cfg[DPU_CFG_HSCALER], ctx->h_factor, ctx->out_width);
    return 0;
}

TLM_EXPORT int DpuProgramVscaler(dpuCtx *ctx) {
    programScaler(&ctx->vscaler, ctx->cfg[DPU_CFG_VSCALER], ctx->v_factor, ctx->out_height);
    ctx->vscaler.control &= ~0x3000u;
    // A non-zero phase is sent for deinterlaced sources alone.
    if (ctx->vscaler.flag && ctx->src.deinterlace)
        ctx->vscaler.phase = 0x20000;
    return 0;
}

TLM_EXPORT int DpuProgramBlitBlend(dpuCtx *ctx) {
    memset(&ctx->blend, 0, sizeof(ctx->blend));
    uint32_t c = ctx->cfg[DPU_CFG_BLEND].control;
    if (!(c & kCfgPassOrUse))
        return 0;
    dpuBlendProg *b = &ctx->blend;
    b->flag = 1;
    b->control = (c & DPU_CFG_IN_USE) ? 1 : 0;
    b->const_alpha = ctx->const_alpha;
    // The source factor sits in the low half and the second operand's in the high half, for colour
    // and alpha alike.
    b->color_factors = ctx->bf_src_color + (ctx->bf_sec_color << 16);
    b->alpha_factors = ctx->bf_src_alpha + (ctx->bf_sec_alpha << 16);
    b->color_eqs = ctx->color_eq + (ctx->color_eq << 16);
    b->color_alpha_eq = ctx->color_eq + (ctx->alpha_eq << 16);
    return 0;
}

TLM_EXPORT int DpuProgramStore(dpuCtx *ctx) {
    memset(&ctx->store, 0, sizeof(ctx->store));
    if (!(ctx->cfg[DPU_CFG_STORE].control & kCfgPassOrUse))
        return 0;
    const dpuSurface &d = ctx->dst;
    const dpuPlane *pl = &d.planes[0];
    // One plane is written per pass. When plane 0 has no address this is a chroma pass, and the
    // first chroma plane with an address is the target.
    if (isPlanar(d.format) && !d.planes[0].address)
        pl = d.planes[1].address ? &d.planes[1] : &d.planes[2];
    dpuStoreProg *s = &ctx->store;
    s->flag = 1;
    s->plane_control = pl->control;
    s->w400 = 0x400;
    s->base = pl->address + pl->offset;
    uint32_t bpp = pl->bpp;
    // DpuClearColor sets the flags to exactly this value. The doubled pixel goes with the halved
    // count in fetchWords; an odd edge keeps 32 bits.
    if (ctx->flags == DPU_FLAG_CONST_COLOR && bpp == 32 && (pl->left % 2) == 0 &&
        (pl->right % 2) == 0)
        bpp = 64;
    // Here bpp starts at bit 24, while the fetch line word has it at bit 16.
    s->line = (pl->byte_stride - 1) + (bpp << 24);
    s->frame = (pl->stride - 1) + ((pl->height - 1) << 16);
    s->bit_counts = pl->bit_counts;
    s->shifts = pl->shifts;
    return 0;
}

TLM_EXPORT int DpuProgramEngcfg(dpuCtx *ctx) {
    const dpuUnitCfg *c = ctx->cfg;
    // Entries of units not in use are left alone and are zero from the last DpuFlush.
    auto on = [&](int i) { return (c[i].control & kCfgPassOrUse) != 0; };
    const uint32_t top = 1u << 24;
    if (on(DPU_CFG_PERSP))
        ctx->engcfg[0] = c[DPU_CFG_PERSP].sel & 0x3F;
    if (on(DPU_CFG_DECODE))
        ctx->engcfg[1] = c[DPU_CFG_DECODE].sel & 0x3F;
    if (on(DPU_CFG_COMBINE))
        ctx->engcfg[2] = top | (c[DPU_CFG_COMBINE].sel & 0x3F) |
                         ((c[DPU_CFG_COMBINE].sel2 & 0x3F) << 8) |
                         ((c[DPU_CFG_COMBINE].sel3 & 0x3F) << 16);
    if (on(DPU_CFG_MATRIX))
        ctx->engcfg[3] = top | (c[DPU_CFG_MATRIX].sel & 0x3F);
    if (on(DPU_CFG_HSCALER))
        ctx->engcfg[4] = top | (c[DPU_CFG_HSCALER].sel & 0x3F);
    if (on(DPU_CFG_VSCALER))
        ctx->engcfg[5] = top | (c[DPU_CFG_VSCALER].sel & 0x3F);
    if (on(DPU_CFG_BLEND))
        ctx->engcfg[6] =
            top | (c[DPU_CFG_BLEND].sel & 0x3F) | ((c[DPU_CFG_BLEND].sel2 & 0x3F) << 8);
    if (on(DPU_CFG_STORE))
        ctx->engcfg[7] = c[DPU_CFG_STORE].sel & 0x3F;
    return 0;
}

// Computes the programs without sending anything; DpuFlush does that. When the path is refused, no
// program is computed.
TLM_EXPORT int DpuBlit(dpuCtx *ctx) {
    if (DpuConfigPath(ctx) != 0)
        return -1;
    // Follows DpuConfigPath, which has just computed geometry for the full rectangles; strip 0
    // overwrites it before the fetch and store programs read it.
    if (ctx->flags & DPU_FLAG_ROT_WORKAROUND)
        stripGeometry(ctx, 0);
    DpuProgramFetchDecode(ctx);
    DpuProgramFetchPersp(ctx);
    programThird(ctx);
    ctx->combine_flag = 0; // the combining unit always passes through; nothing is sent
    programMatrix(ctx);
    DpuProgramHscaler(ctx);
    DpuProgramVscaler(ctx);
    DpuProgramBlitBlend(ctx);
    DpuProgramStore(ctx);
    DpuProgramEngcfg(ctx);
    return 0;
}

TLM_EXPORT int DpuClearColor(dpuCtx *ctx, uint32_t color) {
    const dpuSurface &d = ctx->dst;
    uint32_t bs = d.planes[0].byte_stride;
    // Overwrites the caller's source with an address-less one shaped like the destination, and it
    // is not put back. A later blit has to set its source again.
    setSurface(&ctx->src, 0x1, d.stride, d.height, bs, 0, 0, 0);
    setRect(&ctx->src, d.left, d.top, d.right, d.bottom);
    ctx->src.constant = color;
    // The path is chosen with the colour flag alone, so blend, stretch and rotation settings play
    // no part. The flags are restored on failure too.
    uint32_t saved = ctx->flags;
    ctx->flags = DPU_FLAG_CONST_COLOR;
    int r = DpuConfigPath(ctx);
    if (r == 0) {
        // A fill runs from decode to store, so the other units need no program.
        DpuProgramFetchDecode(ctx);
        DpuProgramStore(ctx);
        DpuProgramEngcfg(ctx);
    }
    ctx->flags = saved;
    return r;
}

TLM_EXPORT int DpuGetRotStripNumber(dpuCtx *ctx) {
    int h = ctx->src.bottom - ctx->src.top;
    // Rounded up, so 40 rows are 3 strips; an empty or inverted rectangle has none.
    return h <= 0 ? 0 : (h + 15) / 16;
}

// Recomputes exactly the programs that strip() sends. Called by dpuIoctlBlit while it builds the
// request, so the context then holds the last strip's words.
TLM_EXPORT int DpuRotStripBlit(dpuCtx *ctx, int strip) {
    if (strip < 0 || strip >= DpuGetRotStripNumber(ctx))
        return -1;
    stripGeometry(ctx, strip);
    DpuProgramFetchDecode(ctx);
    DpuProgramFetchPersp(ctx);
    DpuProgramStore(ctx);
    return 0;
}

TLM_EXPORT int DpuFlush(dpuCtx *ctx) {
    // Logged for information; the pass is sent all the same.
    if (dpuInterfaceFormat(ctx->src.format) < 0)
        __android_log_print(ANDROID_LOG_ERROR, "dpuk2d",
                            "ERROR: unknown dpu surface color format: 0x%x\n", ctx->src.format);
    // A copy, since dpuIoctlBlit may recompute plane geometry for further strips while it builds
    // the request.
    dpuJob job;
    const dpuPlane &p0 = ctx->src.planes[0];
    job.tiling = ctx->src.tiling;
    job.plane0 = p0.address;
    job.byte_stride = p0.byte_stride;
    job.left = p0.left;
    job.top = p0.top;
    job.right = p0.right;
    job.bottom = p0.bottom;
    job.stride = p0.stride;
    job.plane1 = ctx->src.planes[1].address;
    int r = dpuIoctlBlit(DpuGetDeviceFD(nullptr), ctx, &job);
    // Cleared even when the request failed, so a retry has to start again from DpuBlit.
    // DpuConfigPath relies on it, as leftover control or selector bits would mix into the next
    // pass.
    memset(ctx->cfg, 0, sizeof(ctx->cfg));
    ctx->burst_count = ctx->burst_size = 0;
    memset(&ctx->decode, 0, sizeof(ctx->decode));
    memset(&ctx->persp, 0, sizeof(ctx->persp));
    memset(&ctx->third, 0, sizeof(ctx->third));
    memset(&ctx->store, 0, sizeof(ctx->store));
    ctx->combine_flag = 0;
    memset(&ctx->matrix, 0, sizeof(ctx->matrix));
    memset(&ctx->hscaler, 0, sizeof(ctx->hscaler));
    memset(&ctx->vscaler, 0, sizeof(ctx->vscaler));
    memset(&ctx->blend, 0, sizeof(ctx->blend));
    memset(ctx->engcfg, 0, sizeof(ctx->engcfg));
    ctx->unit = 0;
    return r;
}

} // extern "C"
