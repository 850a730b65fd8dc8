// Blit planning on the display unit: checks, intermediate passes through
// temporary surfaces, per-plane passes of planar destinations, clipping, the
// split over two units, and one unit pass with blending and strips.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <android/log.h>

#include <algorithm>

#include "dpu_job.h"
#include "k2d_common.h"
#include "k2d_dpu.h"
#include "k2d_opencl.h"
#include "k2d_pool.h"
#include "tlm_export.h"

namespace {

constexpr uint64_t kAddressLimit = 1ull << 32;
constexpr int kStripRows = 16;
// Sources at least this many pixels (times the unit count) on both sides
// split a rotate-and-resize into two passes.
constexpr int kSplitRotateMin = 128;

const char kPlanner[] = "k2d_blitEx_internal";

int width(const k2d_surface &s) {
    return s.right - s.left;
}
int height(const k2d_surface &s) {
    return s.bottom - s.top;
}
bool is420(uint32_t f) {
    return f >= K2D_NV12 && f <= K2D_NV21;
}
bool turned(uint32_t r) {
    return r == K2D_ROTATION_90 || r == K2D_ROTATION_270;
}

// Source rotation with 90 and 270 exchanged when set, else the destination's;
// values above 5 count as none.
uint32_t effectiveRotation(const k2d_surface &s, const k2d_surface &d) {
    if (s.rotation >= 1 && s.rotation <= 5)
        return s.rotation == 1 ? 3 : s.rotation == 3 ? 1 : s.rotation;
    if (s.rotation == 0 && d.rotation >= 1 && d.rotation <= 5)
        return d.rotation;
    return 0;
}

uint32_t byteReversed(uint32_t c) {
    return (c >> 24) | ((c >> 8) & 0xFF00) | ((c << 8) & 0xFF0000) | (c << 24);
}

// Waits for the units without giving temporaries back: a temporary written
// by an earlier pass of the same request stays this context's until the
// request is over.
void waitUnits(k2dContext *c) {
    if (!c->dpu_pending)
        return;
    c->dpu_pending = 0;
    DpuWaitCompletion(c->dpu, 0);
    if (c->units > 1)
        DpuWaitCompletion(c->dpu, 1);
}

int getTemporarySurface(k2dContext *c, k2d_surfaceEx **surf, size_t bytes) {
    if (c->slots_used >= kK2dTempSlots)
        k2d_finish(c);
    k2d_buf *b = CacheGetPoolBuf(bytes);
    if (!b && c->slots_used > 0) {
        k2d_finish(c);
        b = CacheGetPoolBuf(bytes);
    }
    if (!b) {
        K2D_ERR("Fail to allocate physical memory for tmp buffer!\n");
        return -1;
    }
    k2dTempSlot &slot = c->slots[c->slots_used++];
    memset(&slot.surface, 0, sizeof(slot.surface));
    slot.buffer = b;
    slot.surface.base.planes[0] = b->paddr;
    slot.surface.tiling = K2D_LINEAR;
    *surf = &slot.surface;
    return 0;
}

int bytesPerPixel(uint32_t f) {
    if (f == 0 || f == 5 || (f >= 12 && f <= 15) || f == 18)
        return 2;
    if (f == 10 || f == 11)
        return 3;
    if (f == 19)
        return 1;
    return 4;
}

// Cuts the source in proportion to how far the destination reaches outside
// the clip rectangle, then clamps the destination into it.
void updateSurfaceRect(k2d_surface *s, k2d_surface *d, const k2dContext *c) {
    double sw = width(*s), sh = height(*s), dw = width(*d), dh = height(*d);
    double rx = sw / dw, ry = sh / dh, sx = sw / dh, sy = sh / dw;
    int cl = c->clip_left, ct = c->clip_top, cr = c->clip_right, cb = c->clip_bottom;
    enum { Straight, R180, A, B } map = Straight;
    uint32_t rot = s->rotation ? s->rotation : d->rotation;
    if (s->rotation == 1 || (s->rotation == 0 && d->rotation == 3))
        map = B;
    else if (s->rotation == 3 || (s->rotation == 0 && d->rotation == 1))
        map = A;
    else if (rot == 2)
        map = R180;
    double dl = cl - d->left, dt = ct - d->top, dr = d->right - cr, db = d->bottom - cb;
    double cut[4] = {0, 0, 0, 0}; // left, top, right, bottom
    switch (map) {
    case Straight:
        cut[0] = rx * dl, cut[1] = ry * dt, cut[2] = rx * dr, cut[3] = ry * db;
        break;
    case R180:
        cut[0] = rx * dr, cut[1] = ry * db, cut[2] = rx * dl, cut[3] = ry * dt;
        break;
    case A:
        cut[0] = sx * dt, cut[1] = sy * dr, cut[2] = sx * db, cut[3] = sy * dl;
        break;
    case B:
        cut[0] = sx * db, cut[1] = sy * dl, cut[2] = sx * dt, cut[3] = sy * dr;
        break;
    }
    int k[4];
    for (int i = 0; i < 4; i++) {
        double f = cut[i] >= 0 ? static_cast<double>(static_cast<long long>(cut[i])) : -1;
        k[i] = f >= 1 ? static_cast<int>(f) : 0;
    }
    s->left += k[0];
    s->top += k[1];
    s->right -= k[2];
    s->bottom -= k[3];
    if (s->width && s->height) {
        if (s->right > s->width)
            s->right = s->width;
        if (s->bottom > s->height)
            s->bottom = s->height;
    }
    if (d->left < cl)
        d->left = cl;
    if (d->top < ct)
        d->top = ct;
    if (d->right > cr)
        d->right = cr;
    if (d->bottom > cb)
        d->bottom = cb;
}

bool splitRotateResize(const k2dContext *c, const k2d_surface &s, const k2d_surface &d) {
    uint32_t r = effectiveRotation(s, d);
    int min = kSplitRotateMin * c->units;
    return turned(r) && width(s) >= min && height(s) >= min &&
           (width(s) != height(d) || height(s) != width(d));
}

// Rotation and scaling in two passes through a temporary: rotate then scale
// when enlarging, scale then rotate when reducing.
int rotateAndResize(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst) {
    k2d_surface &s = src->base, &d = dst->base;
    bool up =
        static_cast<int64_t>(width(d)) * height(d) > static_cast<int64_t>(width(s)) * height(s);
    const k2d_surface &ref = up ? s : d;
    int w = width(ref), h = height(ref);
    uint32_t fmt = ref.format;
    k2d_surfaceEx *t = nullptr;
    size_t bytes =
        static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bytesPerPixel(fmt));
    if (getTemporarySurface(c, &t, bytes) != 0)
        return -1;
    k2d_surface &tb = t->base;
    tb.format = fmt;
    tb.left = tb.top = 0;
    tb.right = tb.stride = tb.width = h;
    tb.bottom = tb.height = w;
    tb.rotation = up ? d.rotation : 0;
    int blend = c->blend, ga = c->global_alpha, clip = c->clipping;
    c->blend = 0;
    c->global_alpha = 0;
    int r;
    if (up) {
        c->clipping = 0;
        r = k2d_blitEx_internal(c, src, t);
        waitUnits(c);
        tb.blend_func = s.blend_func;
        tb.global_alpha = s.global_alpha;
        c->blend = blend;
        c->global_alpha = ga;
        c->clipping = clip;
        if (r == 0) {
            uint32_t dr = d.rotation;
            d.rotation = 0;
            tb.rotation = 0;
            r = k2d_blitEx_internal(c, t, dst);
            d.rotation = dr;
        }
    } else {
        uint32_t sr = s.rotation;
        s.rotation = 0;
        r = k2d_blitEx_internal(c, src, t);
        waitUnits(c);
        tb.blend_func = s.blend_func;
        tb.global_alpha = s.global_alpha;
        c->blend = blend;
        c->global_alpha = ga;
        s.rotation = sr;
        tb.rotation = sr;
        if (r == 0) {
            c->clipping = 0;
            r = k2d_blitEx_internal(c, t, dst);
        }
        c->clipping = clip;
    }
    c->blend = blend;
    c->global_alpha = ga;
    return r;
}

// Two-step copy: the source copied to a linear temporary, then blitted from
// there with its rotation and blending.
int twoStepCopy(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst) {
    k2d_surface &s = src->base;
    k2d_surfaceEx *t = nullptr;
    size_t bytes = static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4;
    if (getTemporarySurface(c, &t, bytes) != 0)
        return -1;
    k2d_surface &tb = t->base;
    tb.width = tb.stride = s.width;
    tb.height = s.height;
    // Pass 1 copies the source rectangle to the same place in the
    // temporary, unrotated: the whole temporary as its target would scale a
    // sub-rectangle there and back.
    tb.left = s.left;
    tb.top = s.top;
    tb.right = s.right;
    tb.bottom = s.bottom;
    tb.rotation = 0;
    tb.format = (src->tiling & K2D_DECODER_TILED) ? static_cast<uint32_t>(K2D_RGBX8888) : s.format;
    int blend = c->blend, ga = c->global_alpha, clip = c->clipping;
    c->clipping = c->blend = c->global_alpha = 0;
    // Pass 1 unrotated: with the rotation kept, a tiled source would come
    // back here for ever.
    uint32_t sr = s.rotation;
    s.rotation = 0;
    int r = k2d_blitEx_internal(c, src, t);
    tb.rotation = sr;
    tb.blend_func = s.blend_func;
    tb.global_alpha = s.global_alpha;
    c->blend = blend;
    c->global_alpha = ga;
    c->clipping = clip;
    if (r == 0) {
        tb.left = s.left;
        tb.top = s.top;
        tb.right = s.right;
        tb.bottom = s.bottom;
        r = k2d_blitEx_internal(c, t, dst);
    }
    s.rotation = sr;
    return r;
}

// Wide tiled sources in two halves, the split over two units, or one pass.
int dispatchSplit(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst) {
    k2d_surface &s = src->base, &d = dst->base;
    int l = width(s);
    bool tiled = (src->tiling & (K2D_DECODER_TILED | K2D_SUPER_TILED)) != 0;
    if (((l >= 3649 && tiled) || (l >= 2049 && l <= 3648 && (src->tiling & K2D_SUPER_TILED))) &&
        (c->units == 1 || height(s) <= 63)) {
        int half = ((l >> 1) + 7) & ~7;
        int dw = width(d);
        k2d_surfaceEx s1 = *src, d1 = *dst, s2 = *src, d2 = *dst;
        s1.base.right = s.left + half;
        d1.base.right = d.left + dw * half / l;
        s2.base.left = s.left + half;
        d2.base.left = d1.base.right;
        int clip = c->clipping;
        int r = k2d_blitEx_internal(c, &s1, &d1);
        c->clipping = clip;
        if (r != 0)
            return r;
        return k2d_blitEx_internal(c, &s2, &d2);
    }
    uint32_t r = effectiveRotation(s, d);
    if (c->units > 1 && width(d) >= 3 && width(s) >= 64 && height(d) >= 3 && height(s) >= 64 &&
        !c->warping) {
        int mid = s.left + (l >> 1);
        if (src->tiling & K2D_DECODER_TILED)
            mid = (mid + 7) & ~7;
        else if (k2dIsYuv(s.format))
            mid = (mid + 1) & ~1;
        int p = (turned(r) ? height(d) : width(d)) * (mid - s.left) / l;
        k2d_surface ss = s, sd = d;
        k2d_surfaceEx a = *src, ad = *dst, b = *src, bd = *dst;
        a.base.right = mid;
        b.base.left = mid;
        switch (r) {
        case 2:
        case 4:
            ad.base.left = d.right - p;
            bd.base.right = d.right - p;
            break;
        case 1:
            ad.base.bottom = d.top + p;
            bd.base.top = d.top + p;
            break;
        case 3:
            ad.base.top = d.bottom - p;
            bd.base.bottom = d.bottom - p;
            break;
        default:
            ad.base.right = d.left + p;
            bd.base.left = d.left + p;
            break;
        }
        int res = k2d_blitEx_dispatch(c, &a, &ad, 0) | k2d_blitEx_dispatch(c, &b, &bd, 1);
        s = ss;
        d = sd;
        return res;
    }
    return k2d_blitEx_dispatch(c, src, dst, 0);
}

// Even alignment of one axis of a clipped YUV source against the edges
// before clipping: an edge that moved by an odd amount moves one more, and
// an odd extent then gives up one at the other edge.
void keepEven(int *lo, int *hi, int savedLo, int savedHi) {
    if ((*lo - savedLo) & 1) {
        ++*lo;
        if ((*hi - *lo) & 1)
            --*hi;
    }
    if ((savedHi - *hi) & 1) {
        --*hi;
        if ((*hi - *lo) & 1)
            ++*lo;
    }
}

// The direct path: clipping (consumed here), then the splits.
int directPath(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst) {
    k2d_surface &s = src->base, &d = dst->base;
    if (!c->clipping)
        return dispatchSplit(c, src, dst);
    k2d_surface ss = s, sd = d;
    updateSurfaceRect(&s, &d, c);
    if (k2dIsYuv(s.format)) {
        keepEven(&s.left, &s.right, ss.left, ss.right);
        if (is420(s.format))
            keepEven(&s.top, &s.bottom, ss.top, ss.bottom);
    }
    int r = 0;
    if (width(s) <= 0 || height(s) <= 0 || width(d) <= 0 || height(d) <= 0) {
        r = 0;
    } else {
        if ((src->tiling & K2D_DECODER_TILED) && (s.left % 8)) {
            d.left -= width(d) * (s.left % 8) / width(s);
            s.left &= ~7;
        }
        if ((src->tiling & K2D_DECODER_TILED) && (s.top % 16)) {
            d.top -= height(d) * (s.top % 16) / height(s);
            s.top &= ~15;
        }
        if (!k2dCheckSurfaceRect(&s)) {
            K2D_ERR("%s: Invalid src clipping surface !\n", kPlanner);
            r = -1;
        } else if (!k2dCheckSurfaceRect(&d)) {
            K2D_ERR("%s: Invalid dst clipping surface !\n", kPlanner);
            r = -1;
        } else {
            r = dispatchSplit(c, src, dst);
        }
    }
    s = ss;
    d = sd;
    c->clipping = 0;
    return r;
}

bool sameRect(const k2d_surface &a, const k2d_surface &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The pairs of the OpenCL path: 10-bit decoder tiles; 8-bit decoder tiles
// NV12 to linear NV12; linear YUYV to NV12 or NV21 with equal rectangles
// and no rotation.
bool useOpenCL(const k2d_surfaceEx &src, const k2d_surfaceEx &dst) {
    const k2d_surface &s = src.base, &d = dst.base;
    if (src.tiling & K2D_DECODER_TILED_10BIT)
        return true;
    if ((src.tiling & 0x18) == K2D_DECODER_TILED && dst.tiling == K2D_LINEAR &&
        s.format == K2D_NV12 && d.format == K2D_NV12)
        return true;
    return src.tiling == K2D_LINEAR && dst.tiling == K2D_LINEAR && s.format == K2D_YUYV &&
           (d.format == K2D_NV12 || d.format == K2D_NV21) && sameRect(s, d) && s.rotation == 0 &&
           d.rotation == 0;
}

bool isAlphaSource(uint32_t f) {
    return f < 17 && ((0x150CAu >> f) & 1);
}

// Blend factors and premultiply settings of one pass.
void setupBlend(k2dContext *c, const k2d_surface &s, const k2d_surface &d) {
    dpuCtx *u = c->dpu;
    if (s.global_alpha == 255)
        c->global_alpha = 0;
    bool ga = c->global_alpha != 0, dim = c->blend_dim != 0;
    if (s.blend_func & 0xF0)
        DpuEnableSourcePremul(u, 0, 0x9001);
    if (d.blend_func & 0xF0)
        DpuEnableSecPremul(u, 0, 0x9001);
    bool alphaSrc = isAlphaSource(s.format);
    uint32_t sc = 0, sa = 0;
    auto premulGlobal = [&]() {
        DpuEnableSourceGlobalAlpha(u, static_cast<uint32_t>(s.global_alpha));
        DpuEnableSourcePremul(u, static_cast<uint32_t>(s.global_alpha), 0x9002);
    };
    switch (s.blend_func & 0xF) {
    case K2D_ONE:
        if (!ga) {
            sc = sa = 1;
        } else if (alphaSrc && !dim) {
            premulGlobal();
            sc = sa = 1;
        } else {
            sc = dim ? 1 : 0x8003;
            sa = 0x8003;
        }
        break;
    case K2D_SRC_ALPHA:
        if (ga && alphaSrc && !dim) {
            // The pixel alpha scaled by the global alpha weighs the source,
            // and the destination keeps 1 - that (its factor below).
            DpuEnableSourceGlobalAlpha(u, static_cast<uint32_t>(s.global_alpha));
            sc = sa = 0x302;
        } else {
            sc = sa = ga ? 0x8003 : 0x302;
        }
        break;
    case K2D_ONE_MINUS_SRC_ALPHA:
        sc = sa = 0x303;
        break;
    case K2D_DST_ALPHA:
        sc = sa = 0x304;
        break;
    case K2D_ONE_MINUS_DST_ALPHA:
        sc = sa = 0x305;
        break;
    default:
        if (ga && alphaSrc)
            premulGlobal();
        break;
    }
    uint32_t df = 0;
    bool keepSrcAlpha = alphaSrc && !dim;
    switch (d.blend_func & 0xF) {
    case K2D_ONE:
        df = 1;
        break;
    case K2D_SRC_ALPHA:
        df = (!ga || keepSrcAlpha) ? 0x302 : 0x8003;
        break;
    case K2D_ONE_MINUS_SRC_ALPHA:
        df = (!ga || keepSrcAlpha) ? 0x303 : 0x8004;
        break;
    case K2D_ONE_MINUS_DST_ALPHA:
        df = 0x305;
        break;
    default:
        df = 0;
        break;
    }
    DpuEnableAlphaBlend(u, sc, df, sa, df, 0x8006, 0x8006, static_cast<uint32_t>(s.global_alpha));
}

void setSurfaces(dpuCtx *u, const k2d_surfaceEx *src, const k2d_surface &d, uint32_t sc,
                 uint32_t dc, uint32_t r) {
    const k2d_surface &s = src->base;
    DpuSetSource(u, src->tiling, static_cast<uint32_t>(s.stride), static_cast<uint32_t>(s.height),
                 0, static_cast<uint32_t>(s.planes[0]), sc, r);
    bool yv12 = s.format == K2D_YV12;
    DpuSetSourcePlane(u, 0, static_cast<uint32_t>(s.planes[yv12 ? 2 : 1]), 1);
    DpuSetSourcePlane(u, 0, static_cast<uint32_t>(s.planes[yv12 ? 1 : 2]), 2);
    DpuSetDst(u, static_cast<uint32_t>(d.stride), static_cast<uint32_t>(d.height), 0,
              static_cast<uint32_t>(d.planes[0]), dc, 0);
    bool dyv12 = d.format == K2D_YV12;
    DpuSetDstPlane(u, 0, static_cast<uint32_t>(d.planes[dyv12 ? 2 : 1]), 1);
    DpuSetDstPlane(u, 0, static_cast<uint32_t>(d.planes[dyv12 ? 1 : 2]), 2);
}

int submit(dpuCtx *u, const k2d_surface &s, const k2d_surface &d, int unit) {
    DpuSetSourceRec(u, s.left, s.top, s.right, s.bottom);
    DpuSetDstRec(u, d.left, d.top, d.right, d.bottom);
    if (DpuBlit(u) != 0)
        return -1;
    DpuDispatch(u, unit);
    return DpuFlush(u) < 0 ? -1 : 0;
}

// A rectangle with an odd edge where the chroma is subsampled.
bool splitsChroma(const k2d_surface &s) {
    if ((s.left | s.right) & 1)
        return true;
    return is420(s.format) && ((s.top | s.bottom) & 1);
}

// A YUV source that is rotated, or whose rectangle splits chroma samples,
// goes through an RGBA copy first.
int yuvToRgbaCopy(k2dContext *c, k2d_surfaceEx *src, uint32_t sc, int unit) {
    k2d_surface &s = src->base;
    k2d_surfaceEx *t = nullptr;
    // Room for the widened rectangle: up to the stride, one row more.
    size_t bytes = static_cast<size_t>(s.stride) * (static_cast<size_t>(s.height) + 1) * 4;
    if (getTemporarySurface(c, &t, bytes) != 0)
        return -1;
    // Whole chroma samples: the rectangle grows to even edges. The extra
    // luma column lies inside the row pitch; an extra luma row past the
    // image is read only when the chroma plane follows the luma plane
    // directly (so that the row is the chroma plane's first bytes), and the
    // unit then takes the image as one row higher.
    int l = s.left & ~1, r = s.right + ((s.right & 1) && s.right < s.stride ? 1 : 0);
    int tp = s.top, b = s.bottom, unitHeight = s.height;
    if (is420(s.format)) {
        tp &= ~1;
        const uint64_t lumaEnd =
            s.planes[0] + static_cast<uint64_t>(s.stride) * static_cast<uint64_t>(s.height);
        if ((b & 1) && (b < s.height || (b == s.height && s.planes[1] == lumaEnd))) {
            b++;
            unitHeight = std::max(unitHeight, b);
        }
    }
    k2d_surface &tb = t->base;
    tb.format = K2D_RGBA8888;
    tb.stride = tb.width = r - l;
    tb.height = b - tp;
    tb.left = s.left - l;
    tb.top = s.top - tp;
    tb.right = s.right - l;
    tb.bottom = s.bottom - tp;
    dpuCtx *u = c->dpu;
    k2d_surface dstT = tb;
    dstT.left = 0;
    dstT.top = 0;
    dstT.right = tb.width;
    dstT.bottom = tb.height;
    k2d_surfaceEx wideEx = *src;
    wideEx.base.height = unitHeight;
    setSurfaces(u, &wideEx, dstT, sc, 1, 0);
    k2d_surface wide = s;
    wide.left = l;
    wide.top = tp;
    wide.right = r;
    wide.bottom = b;
    int res = submit(u, wide, dstT, unit);
    s.planes[0] = tb.planes[0];
    s.planes[1] = s.planes[2] = 0;
    s.left = tb.left;
    s.top = tb.top;
    s.right = tb.right;
    s.bottom = tb.bottom;
    s.width = tb.width;
    s.height = tb.height;
    s.stride = tb.stride;
    s.format = K2D_RGBA8888;
    return res;
}

// The rectangle and stride of chroma plane `plane` of a planar target:
// half the luma rectangle, rounded outwards, so that a chroma sample shared
// by an odd last column (row) and the column (row) past the rectangle is
// written too; rows halved for 4:2:0 only.
k2d_surfaceEx chromaPlane(const k2d_surfaceEx &dst, int plane, bool halfRows) {
    k2d_surfaceEx p = dst;
    k2d_surface &b = p.base;
    for (int i = 0; i < 3; i++)
        b.planes[i] = i == plane ? dst.base.planes[i] : 0;
    b.left >>= 1;
    b.right = (b.right + 1) >> 1;
    b.stride >>= 1;
    if (halfRows) {
        b.top >>= 1;
        b.bottom = (b.bottom + 1) >> 1;
    }
    b.width = width(b);
    b.height = height(b);
    return p;
}

// Planes a planar target is written in, one pass each (0: not planar).
// The store writes one plane per pass, so a two-plane target is always
// written plane by plane, the pairs that OpenCL would have taken (it is off
// or failed to set up) included: in one pass their chroma would never be
// written.
int targetPlanes(const k2d_surface &d) {
    if ((d.format == K2D_I420 || d.format == K2D_YV12) && d.planes[0] && d.planes[1] && d.planes[2])
        return 3;
    const bool twoPlane = d.format == K2D_NV12 || d.format == K2D_NV21 || d.format == K2D_NV16 ||
                          d.format == K2D_NV61;
    return twoPlane && d.planes[0] && d.planes[1] ? 2 : 0;
}

// A planar target whose rectangle has an edge inside a chroma sample.
bool splitsTargetChroma(const k2d_surface &d, bool halfRows) {
    return ((d.left | d.right) & 1) || (halfRows && ((d.top | d.bottom) & 1));
}

// Planar destinations plane by plane: pass k writes plane k alone, the luma
// plane from `src`, the chroma planes from `chromaSrc` (chromaPlane). The
// passes run unclipped (planarTarget clips the request once); the first
// failure ends the sequence.
int planePasses(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *chromaSrc,
                const k2d_surfaceEx *dst, int planes, bool halfRows) {
    int r = 0;
    for (int plane = 0; plane < planes && r == 0; plane++) {
        k2d_surfaceEx p = chromaPlane(*dst, plane, halfRows);
        if (plane == 0) {
            p = *dst;
            p.base.planes[1] = p.base.planes[2] = 0;
        }
        r = k2d_blitEx_internal(c, plane == 0 ? src : chromaSrc, &p);
    }
    return r;
}

// Copies rectangle `from` of a linear K2D_RGBA8888 surface onto rectangle
// `to` of the same size in it, on unit 0.
int copyWithin(k2dContext *c, const k2d_surfaceEx &t, const k2d_surface &from,
               const k2d_surface &to) {
    const uint32_t rgba = k2dUnitCode(K2D_RGBA8888);
    c->dpu_pending = 1;
    setSurfaces(c->dpu, &t, t.base, rgba, rgba, 0);
    return submit(c->dpu, from, to, 0);
}

// A planar target whose rectangle splits chroma samples. The request is
// drawn into an RGBA temporary with a border of one column (row) at each
// odd edge, the border repeats the edge column (row), and the planes are
// written from there: the luma plane from the inner rectangle, each chroma
// sample from the 2 x 2 block of the temporary it covers, exactly halved:
// the average of the luma pixels it covers, or of the one column (row) at
// an odd edge.
int splitChromaPasses(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst, int planes,
                      bool halfRows) {
    const k2d_surface &d = dst->base;
    const int padL = d.left & 1, padR = d.right & 1;
    const int padT = halfRows ? d.top & 1 : 0, padB = halfRows ? d.bottom & 1 : 0;
    const int dw = width(d), dh = height(d);
    const int tw = dw + padL + padR, th = dh + padT + padB;
    k2d_surfaceEx *t = nullptr;
    if (getTemporarySurface(c, &t, static_cast<size_t>(tw) * static_cast<size_t>(th) * 4) != 0)
        return -1;
    k2d_surface &tb = t->base;
    tb.format = K2D_RGBA8888;
    tb.stride = tb.width = tw;
    tb.height = th;
    tb.left = padL;
    tb.top = padT;
    tb.right = padL + dw;
    tb.bottom = padT + dh;
    tb.rotation = d.rotation;
    // The temporary takes the request without blending; the planes blend
    // it with the source's settings.
    int blend = c->blend, ga = c->global_alpha;
    c->blend = c->global_alpha = 0;
    int r = k2d_blitEx_internal(c, src, t);
    c->blend = blend;
    c->global_alpha = ga;
    if (r != 0)
        return r;
    // Two units run side by side: the border copies (unit 0) read what
    // either wrote, and the planes' passes (either unit) the border.
    if (c->units > 1)
        waitUnits(c);
    // The border: edge columns over the inner rows, then edge rows over the
    // whole width (corners included).
    const struct {
        int pad;
        bool row;
        int from, to; // the column (row) copied, and where to
    } border[] = {{padL, false, padL, 0},
                  {padR, false, padL + dw - 1, padL + dw},
                  {padT, true, padT, 0},
                  {padB, true, padT + dh - 1, padT + dh}};
    for (const auto &e : border) {
        if (!e.pad)
            continue;
        k2d_surface from = tb, to = tb;
        int *fromLo = e.row ? &from.top : &from.left, *fromHi = e.row ? &from.bottom : &from.right;
        int *toLo = e.row ? &to.top : &to.left, *toHi = e.row ? &to.bottom : &to.right;
        *fromLo = e.from, *fromHi = e.from + 1;
        *toLo = e.to, *toHi = e.to + 1;
        if (e.row) {
            from.left = to.left = 0;
            from.right = to.right = tw;
        }
        if (copyWithin(c, *t, from, to) != 0)
            return -1;
    }
    if (c->units > 1)
        waitUnits(c);
    tb.rotation = 0;
    tb.blend_func = src->base.blend_func;
    tb.global_alpha = src->base.global_alpha;
    k2d_surfaceEx whole = *t;
    whole.base.left = whole.base.top = 0;
    whole.base.right = tw;
    whole.base.bottom = th;
    k2d_surfaceEx target = *dst;
    target.base.rotation = 0;
    return planePasses(c, t, &whole, &target, planes, halfRows);
}

// A planar target: its chroma planes' geometry is checked before any plane
// is written, so that a refused request leaves the target as it was; a
// clipped request is clipped here, once for all planes.
int planarTarget(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst, int planes, bool halfRows) {
    for (int plane = 1; plane < planes; plane++) {
        k2d_surfaceEx p = chromaPlane(*dst, plane, halfRows);
        if (!k2dCheckSurface(&p.base)) {
            c->clipping = 0;
            return -1;
        }
    }
    k2d_surfaceEx s = *src, d = *dst;
    if (c->clipping) {
        updateSurfaceRect(&s.base, &d.base, c);
        c->clipping = 0;
        if (width(s.base) <= 0 || height(s.base) <= 0 || width(d.base) <= 0 || height(d.base) <= 0)
            return 0;
    }
    if (splitsTargetChroma(d.base, halfRows))
        return splitChromaPasses(c, &s, &d, planes, halfRows);
    return planePasses(c, &s, &s, &d, planes, halfRows);
}

} // namespace

bool k2dIsYuv(uint32_t format) {
    return format >= K2D_NV12 && format <= K2D_NV61;
}

uint32_t k2dUnitCode(uint32_t format) {
    uint32_t code = dpuUnitFormat(format);
    if (code == 44) {
        if (format == K2D_YVYU)
            K2D_ERR("ERROR: K2D_YVYU color format is not supported\n");
        else if (format == K2D_VYUY)
            K2D_ERR("ERROR: K2D_VYUY color format is not supported\n");
        else
            K2D_ERR("ERROR: unknown K2D color format: 0x%x\n", format);
    }
    return code;
}

bool k2dAddressesFit(const k2d_surface *s, const char *fn) {
    for (uint64_t p : s->planes) {
        if (p >= kAddressLimit) {
            K2D_ERR("%s: plane address 0x%llx is beyond 32 bits !\n", fn,
                    static_cast<unsigned long long>(p));
            return false;
        }
    }
    return true;
}

bool k2dCheckSurface(const k2d_surface *s) {
    if (!k2dCheckSurfaceRect(s)) {
        K2D_ERR("%s: Invalid surface !\n", kPlanner);
        return false;
    }
    return true;
}

int k2d_blitEx_dispatch(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst, int unit) {
    k2d_surface &s = src->base, &d = dst->base;
    uint32_t sc = k2dUnitCode(s.format), dc = k2dUnitCode(d.format);
    if (sc == 44 || dc == 44)
        return -1;
    uint32_t r = effectiveRotation(s, d);
    dpuCtx *u = c->dpu;
    DpuSetYUVConversionMode(u, c->yuv_mode == K2D_YUV_BT_601   ? 1
                               : c->yuv_mode == K2D_YUV_BT_709 ? 3
                                                               : 2);
    bool warp = c->warping && c->warp;
    if (warp) {
        const k2d_warp_coordinates *w = c->warp;
        DpuSetWarpCoord(u, static_cast<uint32_t>(w->address), w->map_kind, w->width, w->height,
                        w->bits_per_point);
        if (w->map_kind)
            DpuSetWarpCoordExtraParams(u, w->start[0], w->start[1],
                                       w->start[2] | (w->start[3] << 8) | (w->start[4] << 16) |
                                           (w->start[5] << 24));
    }
    if (src->tiling & K2D_DECODER_INTERLACED)
        DpuSetSourceDeinterlace(u, 1);
    k2d_surface saved = s;
    int result = 0;
    // Rotations and rectangles that split chroma samples convert through
    // an RGBA copy of whole samples.
    if (k2dIsYuv(s.format) && (r != 0 || splitsChroma(s))) {
        if (yuvToRgbaCopy(c, src, sc, unit) != 0) {
            s = saved;
            DpuSetSourceDeinterlace(u, 0);
            if (warp)
                DpuDisableWarp(u);
            return -1;
        }
        sc = 1;
    }
    int sw = width(s), sh = height(s), dw = width(d), dh = height(d);
    bool swapAxes = turned(r) && !k2dIsYuv(s.format);
    c->stretch_active = swapAxes ? (sw != dh || sh != dw) : (sw != dw || sh != dh);
    if (c->stretch_active)
        DpuEnableStretch(u, static_cast<uint32_t>(sw), static_cast<uint32_t>(dw),
                         static_cast<uint32_t>(sh), static_cast<uint32_t>(dh), r);
    setSurfaces(u, src, d, sc, dc, r);
    bool srcPremul = (s.blend_func & 0xF0) != 0, dstPremul = (d.blend_func & 0xF0) != 0;
    if (c->blend)
        setupBlend(c, s, d);
    if (c->blend_dim)
        DpuEnableSourceConstColor(u, byteReversed(s.clear_color));
    int rows = sh;
    if (!c->stretch_active && turned(r) && !k2dIsYuv(s.format) && rows >= kStripRows + 1) {
        int n = rows / kStripRows;
        for (int k = 0; k <= n && result == 0; k++) {
            k2d_surface ps = s, pd = d;
            ps.top = s.top + kStripRows * k;
            ps.bottom = k < n ? ps.top + kStripRows : s.bottom;
            if (ps.top >= ps.bottom)
                break;
            if (r == 3) {
                pd.left = d.left + kStripRows * k;
                pd.right = k < n ? pd.left + kStripRows : d.right;
            } else {
                pd.right = d.right - kStripRows * k;
                pd.left = k < n ? pd.right - kStripRows : d.left;
            }
            result = submit(u, ps, pd, unit);
        }
    } else {
        result = submit(u, s, d, unit);
    }
    if (warp)
        DpuDisableWarp(u);
    if (c->stretch_active)
        DpuDisableStretch(u);
    c->stretch_active = 0;
    if (c->blend) {
        DpuDisableAlphaBlend(u);
        if (c->blend_dim)
            DpuDisableSourceConstColor(u);
        if (srcPremul)
            DpuDisableSourcePremul(u);
        if (dstPremul)
            DpuDisableSecPremul(u);
        if (c->global_alpha) {
            if (s.global_alpha <= 254) {
                DpuDisableSourceGlobalAlpha(u);
                DpuDisableSourcePremul(u);
            }
            if (d.global_alpha <= 254) {
                DpuDisableSecGlobalAlpha(u);
                DpuDisableSecPremul(u);
            }
        }
    }
    DpuSetSourceDeinterlace(u, 0);
    s = saved;
    // Failed submissions are failures of the blit: the caller would otherwise
    // read a destination the unit never wrote.
    return result;
}

int k2d_blitEx_internal(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst) {
    if (!c) {
        K2D_ERR("%s: Invalid handle !\n", kPlanner);
        return -1;
    }
    if (!dst || !k2dCheckSurface(&dst->base))
        return -1;
    k2d_surface &s = src->base, &d = dst->base;
    if (!c->blend_dim) {
        if (!k2dCheckSurface(&s))
            return -1;
        if (s.planes[0] == 0) {
            K2D_ERR("%s: Invalid src planes[0] address=0x%lx !\n", kPlanner,
                    static_cast<unsigned long>(s.planes[0]));
            return -1;
        }
    }
    bool planarDst = (d.format >= K2D_NV12 && d.format <= K2D_NV21) || d.format == K2D_NV16 ||
                     d.format == K2D_NV61;
    if (d.planes[0] == 0 && !planarDst) {
        K2D_ERR("%s: Invalid dst planes[0] address=0x%lx !\n", kPlanner,
                static_cast<unsigned long>(d.planes[0]));
        return -1;
    }
    if ((src->tiling & K2D_DECODER_TILED) && s.format != K2D_NV12) {
        K2D_ERR("%s: decoder-tiled tile is wrong with format=%d !\n", kPlanner, s.format);
        return -1;
    }
    if (!k2dAddressesFit(&s, kPlanner) || !k2dAddressesFit(&d, kPlanner))
        return -1;
    // A rotation the interface does not define is refused: taken as none it
    // would report an unrotated blit as done.
    if (s.rotation > K2D_FLIP_V || d.rotation > K2D_FLIP_V) {
        K2D_ERR("%s: Invalid rotation src %u dst %u !\n", kPlanner, s.rotation, d.rotation);
        return -1;
    }
    if (c->warping && c->warp) {
        const k2d_warp_coordinates *w = c->warp;
        if (k2dIsYuv(s.format)) {
            K2D_ERR("%s: unsupported src format for warp_dewarp !\n", kPlanner);
            return -1;
        }
        if (static_cast<uint32_t>(width(s)) != w->width ||
            static_cast<uint32_t>(height(s)) != w->height) {
            K2D_ERR("%s: warp_dewarp coordinates size:%d*%d donesn't match src size:%d*%d !\n",
                    kPlanner, w->width, w->height, width(s), height(s));
            return -1;
        }
        bool none = true;
        for (uint32_t v : w->start)
            none = none && v == 0;
        if (w->map_kind == K2D_WARP_MAP_DDPNT && none) {
            K2D_ERR("%s: missing start values for warp K2D_WARP_MAP_DDPNT map format !\n",
                    kPlanner);
            return -1;
        }
        if (w->map_kind == K2D_WARP_MAP_DPNT && w->start[0] == 0 && w->start[1] == 0) {
            K2D_ERR("%s: missing start values for warp K2D_WARP_MAP_DPNT map format !\n", kPlanner);
            return -1;
        }
    }
    // The unit reads and writes in an order of its own: a source that the
    // blit overwrites has no defined result.
    if (!c->blend_dim && k2dSurfacesOverlap(&s, &d)) {
        K2D_ERR("%s: src and dst overlap !\n", kPlanner);
        return -1;
    }
    // The OpenCL path takes YUV conversions it can do; without an OpenCL
    // record (set-up failed) they stay on the unit.
    if (c->ocl && isOCLEnabled() && useOpenCL(*src, *dst)) {
        if (c->dpu_pending)
            k2d_finish(c);
        c->ocl_pending = 1;
        return k2d_opencl_conversion(c->ocl, src, dst);
    }
    if (c->ocl_pending)
        k2d_finish(c);
    c->dpu_pending = 1;
    if (s.format == K2D_NV12 && d.format == K2D_NV12 &&
        src->tiling == (K2D_DECODER_TILED | K2D_DECODER_INTERLACED) && dst->tiling == K2D_LINEAR) {
        k2d_surfaceEx *t = nullptr;
        size_t bytes = static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4;
        if (getTemporarySurface(c, &t, bytes) != 0)
            return -1;
        t->base.format = K2D_YUYV;
        t->base.left = d.left;
        t->base.top = d.top;
        t->base.right = d.right;
        t->base.bottom = d.bottom;
        t->base.stride = d.stride;
        t->base.width = d.width;
        t->base.height = d.height;
        int r = k2d_blitEx_internal(c, src, t);
        return r != 0 ? r : k2d_blitEx_internal(c, t, dst);
    }
    if (src->tiling & K2D_DECODER_TILED) {
        int sw = width(s), sh = height(s);
        if (s.left % 8) {
            int m = 8 - s.left % 8;
            s.left += m;
            d.left += width(d) * m / sw;
        }
        if (s.top % 16) {
            int n = 16 - s.top % 16;
            s.top += n;
            d.top += height(d) * n / sh;
        }
        if (width(s) <= 0 || height(s) <= 0) {
            c->clipping = 0;
            return 0;
        }
    }
    if (int planes = targetPlanes(d))
        return planarTarget(c, src, dst, planes, is420(d.format));
    bool rotated = s.rotation != 0 || d.rotation != 0;
    if (src->tiling & K2D_DECODER_TILED) {
        if (c->blend || c->global_alpha || rotated)
            return twoStepCopy(c, src, dst);
        return directPath(c, src, dst);
    }
    if (src->tiling == K2D_LINEAR) {
        if (k2dIsYuv(s.format) || !splitRotateResize(c, s, d))
            return directPath(c, src, dst);
        return rotateAndResize(c, src, dst);
    }
    if (rotated)
        return twoStepCopy(c, src, dst);
    return directPath(c, src, dst);
}

namespace {

// I420 and YV12 planes hold half the luma stride per chroma row. The unit
// derives a plane's byte stride rounded up to a multiple of 2, so an odd
// chroma pitch cannot be programmed as it is.
bool oddChromaPitch(const k2d_surfaceEx &e) {
    const k2d_surface &s = e.base;
    return (s.format == K2D_I420 || s.format == K2D_YV12) && e.tiling == K2D_LINEAR &&
           s.planes[0] && s.planes[1] && s.planes[2] && s.stride > 0 && ((s.stride / 2) & 1);
}

// Copies `rows` rows of `rowBytes` bytes from a plane of pitch `fromPitch`
// to one of pitch `toPitch`, on unit 0, and waits for it. Either pitch may
// be odd: each side is taken as rows of twice its pitch (an even byte
// stride), whose first `rowBytes` bytes are the even rows and whose bytes
// from one pitch on are the odd rows, so two A8 passes move everything.
int copyRows(k2dContext *c, uint32_t from, uint32_t fromPitch, uint32_t to, uint32_t toPitch,
             int rowBytes, int rows) {
    dpuCtx *u = c->dpu;
    c->dpu_pending = 1;
    for (int odd = 0; odd < 2; odd++) {
        const int pairs = odd ? rows / 2 : (rows + 1) / 2;
        if (pairs == 0)
            continue;
        const int fx = odd ? static_cast<int>(fromPitch) : 0;
        const int tx = odd ? static_cast<int>(toPitch) : 0;
        DpuSetSource(u, K2D_LINEAR, 2 * fromPitch, static_cast<uint32_t>(pairs), 0, from,
                     kDpuUnitAlpha8, 0);
        DpuSetSourcePlane(u, 0, 0, 1);
        DpuSetSourcePlane(u, 0, 0, 2);
        DpuSetDst(u, 2 * toPitch, static_cast<uint32_t>(pairs), 0, to, kDpuUnitAlpha8, 0);
        DpuSetDstPlane(u, 0, 0, 1);
        DpuSetDstPlane(u, 0, 0, 2);
        k2d_surface s = {}, d = {};
        s.left = fx;
        s.right = fx + rowBytes;
        d.left = tx;
        d.right = tx + rowBytes;
        s.bottom = d.bottom = pairs;
        if (submit(u, s, d, 0) != 0)
            return -1;
    }
    waitUnits(c);
    return 0;
}

// Where a three-plane surface's planes lie in a temporary: the chroma
// planes at the pitch the unit derives (half the stride, rounded up to
// even), after a copy of the luma plane when the temporary holds one.
struct PlanarTemporary {
    uint64_t planes[3];
    uint32_t even; // chroma pitch
};

// Both chroma planes of `e` copied to (toTemporary) or from `t`.
int copyChroma(k2dContext *c, const k2d_surfaceEx &e, const PlanarTemporary &t, bool toTemporary) {
    const k2d_surface &s = e.base;
    const uint32_t pitch = static_cast<uint32_t>(s.stride / 2);
    const int rows = (s.height + 1) / 2;
    for (int p = 1; p <= 2; p++) {
        const uint32_t plane = static_cast<uint32_t>(s.planes[p]);
        const uint32_t at = static_cast<uint32_t>(t.planes[p]);
        const int r = toTemporary
                          ? copyRows(c, plane, pitch, at, t.even, static_cast<int>(pitch), rows)
                          : copyRows(c, at, t.even, plane, pitch, static_cast<int>(pitch), rows);
        if (r != 0)
            return -1;
    }
    return 0;
}

// A temporary for the planes of `e`: with `luma`, a copy of the luma plane
// comes first and the chroma planes follow it directly, as the unit's
// odd-height reads expect of a source (they take the row after the image
// from the bytes that follow it). 0 when none could be had.
int planarTemporary(k2dContext *c, const k2d_surfaceEx &e, bool luma, PlanarTemporary *t) {
    const k2d_surface &s = e.base;
    t->even = (static_cast<uint32_t>(s.stride / 2) + 1u) & ~1u;
    const uint64_t rows = static_cast<uint64_t>((s.height + 1) / 2);
    const uint64_t lumaBytes =
        luma ? static_cast<uint64_t>(s.stride) * static_cast<uint64_t>(s.height) : 0;
    // Room for the last row pair's second row too: copyRows addresses a
    // plane in rows of twice its pitch.
    const uint64_t planeBytes = static_cast<uint64_t>(t->even) * (rows + 1);
    k2d_surfaceEx *tmp = nullptr;
    if (getTemporarySurface(c, &tmp, static_cast<size_t>(lumaBytes + 2 * planeBytes)) != 0)
        return -1;
    t->planes[0] = tmp->base.planes[0];
    t->planes[1] = t->planes[0] + lumaBytes;
    t->planes[2] = t->planes[1] + planeBytes;
    if (luma && copyRows(c, static_cast<uint32_t>(s.planes[0]), static_cast<uint32_t>(s.stride),
                         static_cast<uint32_t>(t->planes[0]), static_cast<uint32_t>(s.stride),
                         s.stride, s.height) != 0)
        return -1;
    return copyChroma(c, e, *t, true);
}

} // namespace

int k2d_blitEx_request(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst) {
    const bool oddSrc = !c->blend_dim && oddChromaPitch(*src);
    const bool oddDst = oddChromaPitch(*dst);
    if (!oddSrc && !oddDst) {
        // A planar target whose chroma samples the (clipped) rectangle may
        // split is drawn through temporaries that must stay this request's
        // until it is over.
        const k2d_surface &d = dst->base;
        if (c->slots_used > 0 && targetPlanes(d) &&
            (c->clipping || splitsTargetChroma(d, is420(d.format))))
            k2d_finish(c);
        return k2d_blitEx_internal(c, src, dst);
    }
    // The same checks as the blit itself, before any chroma is copied: a
    // refused request leaves the target as it was.
    if (!k2dCheckSurface(&dst->base) || (oddSrc && !k2dCheckSurface(&src->base)) ||
        !k2dAddressesFit(&src->base, kPlanner) || !k2dAddressesFit(&dst->base, kPlanner))
        return -1;
    if (oddSrc && k2dSurfacesOverlap(&src->base, &dst->base)) {
        K2D_ERR("%s: src and dst overlap !\n", kPlanner);
        return -1;
    }
    // This request's temporaries stay in their slots until it is over.
    if (c->slots_used > 0)
        k2d_finish(c);
    k2d_surfaceEx s = *src, d = *dst;
    if (oddSrc) {
        PlanarTemporary t;
        if (planarTemporary(c, *src, true, &t) != 0)
            return -1;
        for (int p = 0; p < 3; p++)
            s.base.planes[p] = t.planes[p];
    }
    if (!oddDst)
        return k2d_blitEx_internal(c, &s, &d);
    PlanarTemporary t;
    if (planarTemporary(c, *dst, false, &t) != 0)
        return -1;
    d.base.planes[1] = t.planes[1];
    d.base.planes[2] = t.planes[2];
    int r = k2d_blitEx_internal(c, &s, &d);
    waitUnits(c);
    if (r == 0)
        r = copyChroma(c, *dst, t, false);
    return r;
}

extern "C" TLM_EXPORT int k2d_two_blit(void *handle, k2d_surface *src, k2d_surface *secSrc,
                                       k2d_surface *dst) {
    k2dContext *c = static_cast<k2dContext *>(handle);
    if (!c) {
        K2D_ERR("%s: Invalid handle !\n", "k2d_two_blit");
        return -1;
    }
    if (!k2dCheckSurface(src) || !k2dCheckSurface(secSrc) || !k2dCheckSurface(dst))
        return -1;
    const char *names[3] = {"%s: Invalid src planes[0] address=0x%lx !",
                            "%s: Invalid secSrc planes[0] address=0x%lx !",
                            "%s: Invalid dst planes[0] address=0x%lx !"};
    const k2d_surface *all[3] = {src, secSrc, dst};
    for (int i = 0; i < 3; i++) {
        if (!all[i]->planes[0]) {
            K2D_ERR(names[i], "k2d_two_blit", static_cast<unsigned long>(all[i]->planes[0]));
            return -1;
        }
        if (!k2dAddressesFit(all[i], "k2d_two_blit"))
            return -1;
    }
    c->dpu_pending = 1;
    dpuCtx *u = c->dpu;
    bool srcPremul = (src->blend_func & 0xF0) != 0, secPremul = (secSrc->blend_func & 0xF0) != 0;
    if (c->blend) {
        static const uint32_t kSrc[6] = {0, 1, 0, 0x303, 0x304, 0x305};
        static const uint32_t kSec[6] = {0, 1, 0x302, 0x303, 0, 0x305};
        uint32_t sf = src->blend_func & 0xF, tf = secSrc->blend_func & 0xF;
        uint32_t srcF = sf <= 5 ? kSrc[sf] : 0, secF = tf <= 5 ? kSec[tf] : 0;
        __android_log_print(ANDROID_LOG_INFO, K2D_TAG,
                            "srcColorBF = 0x%x, secSrcColorBF = 0x%x, srcAlphaBF = 0x%x, "
                            "secSrcAlphaBF = 0x%x\n",
                            srcF, secF, srcF, secF);
        DpuEnableAlphaBlend(u, srcF, secF, srcF, secF, 0x8006, 0x8006, 0x80);
        if (srcPremul) {
            printf("Dpu Enable Src premultiplied alpha");
            DpuEnableSourcePremul(u, 0, 0x9001);
        }
        if (secPremul) {
            printf("Dpu Enable secSrc premultiplied alpha");
            DpuEnableSecPremul(u, 0, 0x9001);
        }
    }
    DpuEnableMultiblit(u);
    DpuSetSource(u, K2D_LINEAR, static_cast<uint32_t>(src->stride),
                 static_cast<uint32_t>(src->height), 0, static_cast<uint32_t>(src->planes[0]), 1,
                 0);
    DpuSetSourceRec(u, src->left, src->top, src->right, src->bottom);
    DpuSetSecSource(u, static_cast<uint32_t>(secSrc->stride), static_cast<uint32_t>(secSrc->height),
                    0, static_cast<uint32_t>(secSrc->planes[0]), 1, 0);
    DpuSetSecSourceRec(u, secSrc->left, secSrc->top, secSrc->right, secSrc->bottom);
    DpuSetDst(u, static_cast<uint32_t>(dst->stride), static_cast<uint32_t>(dst->height), 0,
              static_cast<uint32_t>(dst->planes[0]), 1, 0);
    DpuSetDstRec(u, dst->left, dst->top, dst->right, dst->bottom);
    if (c->blend_dim) {
        __android_log_print(ANDROID_LOG_INFO, K2D_TAG, "Dpu Enable Blend Dim\n");
        DpuEnableSourceConstColor(u, byteReversed(src->clear_color));
    }
    int r = DpuBlit(u) == 0 && DpuFlush(u) >= 0 ? 0 : -1;
    DpuDisableMultiblit(u);
    if (c->blend) {
        DpuDisableAlphaBlend(u);
        if (c->blend_dim)
            DpuDisableSourceConstColor(u);
        if (srcPremul)
            DpuDisableSourcePremul(u);
        if (secPremul)
            DpuDisableSecPremul(u);
    }
    return r;
}
