/* The simulated GPU's 2D engine: executes the operations recorded by the
 * qxo2D_* calls into the video memory behind their GPU addresses, with the
 * pixel, rotation and blending rules of kal_2d_values.h. Nothing is written
 * outside the target and the clip rectangle; an operation whose memory does
 * not lie inside live video memory fails and writes nothing. */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kal_2d_internal.h"
#include "kal_2d_testctl.h"
#include "kal_2d_values.h"
#include "kal_gpu_testctl.h"
#include "kal_surf.h"

namespace {

/* One half in the 16.16 fixed point of stretch steps: rounds a scaled
 * coordinate to the nearest source texel. */
constexpr int64_t kHalfStep = int64_t{1} << 15;

using kal2d::Op;
using kal2d::OpKind;
using kal2d::State;
using kal2d::SurfaceDesc;

struct Argb {
    int a, r, g, b;
};

int mul(int x, int y) {
    return (x * y + 127) / 255;
}

int clamp255(double v) {
    return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v))));
}

bool isYuv(uint32_t format) {
    return format >= qxSURF_YUY2 && format <= qxSURF_VYUY;
}

bool isPackedYuv(uint32_t format) {
    return format == qxSURF_YUY2 || format == qxSURF_UYVY || format == qxSURF_YVYU ||
           format == qxSURF_VYUY;
}

/* Host view of one surface. */
struct Image {
    SurfaceDesc d;
    unsigned char *plane[3];
    /* When set, writes mark pixel y * width + x here (the stand-in image of
     * a YUV target). */
    std::vector<uint8_t> *written = nullptr;
};

/* Bytes per pixel of the first plane, 0 for an unknown format. */
uint32_t lumaBytes(uint32_t format) {
    switch (format) {
    case qxSURF_R5G6B5:
    case qxSURF_B5G6R5:
    case qxSURF_A1R5G5B5:
    case qxSURF_X1R5G5B5:
    case qxSURF_A1B5G5R5:
    case qxSURF_X1B5G5R5:
        return 2;
    case qxSURF_X8R8G8B8:
    case qxSURF_A8R8G8B8:
    case qxSURF_A8B8G8R8:
    case qxSURF_X8B8G8R8:
    case qxSURF_R8G8B8A8:
    case qxSURF_R8G8B8X8:
    case qxSURF_B8G8R8A8:
    case qxSURF_B8G8R8X8:
        return 4;
    default:
        return isPackedYuv(format) ? 2 : isYuv(format) ? 1 : 0;
    }
}

/* The part of an image an operation reads, in image pixels. */
struct Window {
    uint32_t left, top, right, bottom;
};

/* Maps the planes of the window (default: the whole image); false when one
 * does not lie whole inside one live video-memory node or the layout does
 * not fit the format. The bytes outside the window are never touched, so a
 * re-based surface may start before or end after its memory. */
bool mapImage(const SurfaceDesc &d, Image *img, const Window *window = nullptr) {
    img->d = d;
    const uint32_t bytes = lumaBytes(d.format);
    if (bytes == 0)
        return false;
    int planes = 1;
    if (d.format == qxSURF_YV12 || d.format == qxSURF_I420)
        planes = 3;
    else if (d.format >= qxSURF_NV12 && d.format <= qxSURF_NV61)
        planes = 2;
    if (d.addressCount < static_cast<uint32_t>(planes))
        return false;
    const Window whole{0, 0, d.width, d.height};
    const Window &w = window != nullptr ? *window : whole;
    if (w.left >= w.right || w.top >= w.bottom || w.right > d.width || w.bottom > d.height)
        return false;
    for (int p = 0; p < 3; ++p)
        img->plane[p] = nullptr;
    for (int p = 0; p < planes; ++p) {
        const uint64_t stride = p < static_cast<int>(d.strideCount) ? d.stride[p] : d.stride[0];
        /* Bytes of a row's pixels [x0, x1) and rows [y0, y1) of plane p. */
        uint64_t x0 = static_cast<uint64_t>(w.left) * bytes,
                 x1 = static_cast<uint64_t>(w.right) * bytes;
        if (isPackedYuv(d.format)) { /* whole two-pixel groups */
            x0 = static_cast<uint64_t>(w.left & ~1u) * 2;
            x1 = (static_cast<uint64_t>(w.right) + 1) / 2 * 4;
        }
        uint64_t y0 = w.top, y1 = w.bottom;
        if (p > 0) {
            x0 = planes == 3 ? w.left / 2 : w.left / 2 * 2;
            x1 = planes == 3 ? (w.right + 1) / 2 : (w.right + 1) / 2 * 2;
            if (d.format != qxSURF_NV16 && d.format != qxSURF_NV61)
                y0 = w.top / 2, y1 = (w.bottom + 1) / 2;
        }
        /* Rows must not overlap where they are read. */
        if (stride < x1)
            return false;
        const uint64_t firstOffset = stride * y0 + x0;
        const uint64_t first = static_cast<uint64_t>(d.address[p]) + firstOffset;
        const uint64_t last = static_cast<uint64_t>(d.address[p]) + stride * (y1 - 1) + x1 - 1;
        if (last > 0xFFFFFFFFull)
            return false;
        auto *begin =
            static_cast<unsigned char *>(kal_gpu_testctl_gpu_to_cpu(static_cast<uint32_t>(first)));
        auto *end =
            static_cast<unsigned char *>(kal_gpu_testctl_gpu_to_cpu(static_cast<uint32_t>(last)));
        if (begin == nullptr || end != begin + (last - first))
            return false;
        /* The plane's origin, computed as an address: it may lie outside
         * the node, only the window is dereferenced. */
        img->plane[p] = reinterpret_cast<unsigned char *>(reinterpret_cast<uintptr_t>(begin) -
                                                          static_cast<uintptr_t>(firstOffset));
    }
    return true;
}

uint32_t strideOf(const Image &img, int p) {
    return p < static_cast<int>(img.d.strideCount) ? img.d.stride[p] : img.d.stride[0];
}

/* YUV colour mode of the operation being executed (qxo2D_SetYUVColorMode). */
thread_local uint32_t t_yuvMode = qx2D_YUV_BT601;

Argb yuvToArgb(int y, int u, int v) {
    const double c = 1.164 * (y - 16);
    if (t_yuvMode == qx2D_YUV_BT709)
        return Argb{255, clamp255(c + 1.793 * (v - 128)),
                    clamp255(c - 0.533 * (v - 128) - 0.213 * (u - 128)),
                    clamp255(c + 2.112 * (u - 128))};
    return Argb{255, clamp255(c + 1.596 * (v - 128)),
                clamp255(c - 0.813 * (v - 128) - 0.391 * (u - 128)),
                clamp255(c + 2.018 * (u - 128))};
}

/* 5-bit channel to 8 bits, the high bits repeated below. */
int expand5(int v) {
    return (v << 3) | (v >> 2);
}

/* Byte positions in a two-pixel group of packed 4:2:2 YUV. */
struct PackedOrder {
    int y0, u, y1, v;
};

PackedOrder packedOrder(uint32_t format) {
    switch (format) {
    case qxSURF_UYVY:
        return {1, 0, 3, 2};
    case qxSURF_YVYU:
        return {0, 3, 2, 1};
    case qxSURF_VYUY:
        return {1, 2, 3, 0};
    default:
        return {0, 1, 2, 3}; /* YUY2 */
    }
}

/* Pixel (x, y) of the unrotated image. */
Argb readPixel(const Image &img, uint32_t x, uint32_t y) {
    const unsigned char *row = img.plane[0] + static_cast<uint64_t>(strideOf(img, 0)) * y;
    const unsigned char *p;
    switch (img.d.format) {
    case qxSURF_R5G6B5:
    case qxSURF_B5G6R5: {
        p = row + 2 * x;
        const int v = p[0] | (p[1] << 8);
        int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        if (img.d.format == qxSURF_B5G6R5)
            std::swap(r, b);
        return Argb{255, expand5(r), (g << 2) | (g >> 4), expand5(b)};
    }
    case qxSURF_A1R5G5B5:
    case qxSURF_X1R5G5B5:
    case qxSURF_A1B5G5R5:
    case qxSURF_X1B5G5R5: {
        p = row + 2 * x;
        const int v = p[0] | (p[1] << 8);
        int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        if (img.d.format == qxSURF_A1B5G5R5 || img.d.format == qxSURF_X1B5G5R5)
            std::swap(r, b);
        const bool alpha = img.d.format == qxSURF_A1R5G5B5 || img.d.format == qxSURF_A1B5G5R5;
        return Argb{alpha && !(v >> 15) ? 0 : 255, expand5(r), expand5(g), expand5(b)};
    }
    case qxSURF_X8R8G8B8:
        p = row + 4 * x;
        return Argb{255, p[2], p[1], p[0]};
    case qxSURF_A8R8G8B8:
        p = row + 4 * x;
        return Argb{p[3], p[2], p[1], p[0]};
    case qxSURF_A8B8G8R8:
        p = row + 4 * x;
        return Argb{p[3], p[0], p[1], p[2]};
    case qxSURF_X8B8G8R8:
        p = row + 4 * x;
        return Argb{255, p[0], p[1], p[2]};
    case qxSURF_R8G8B8A8:
        p = row + 4 * x;
        return Argb{p[0], p[3], p[2], p[1]};
    case qxSURF_R8G8B8X8:
        p = row + 4 * x;
        return Argb{255, p[3], p[2], p[1]};
    case qxSURF_B8G8R8A8:
        p = row + 4 * x;
        return Argb{p[0], p[1], p[2], p[3]};
    case qxSURF_B8G8R8X8:
        p = row + 4 * x;
        return Argb{255, p[1], p[2], p[3]};
    case qxSURF_YUY2:
    case qxSURF_UYVY:
    case qxSURF_YVYU:
    case qxSURF_VYUY: {
        p = row + 4 * (x / 2);
        const PackedOrder o = packedOrder(img.d.format);
        return yuvToArgb(p[(x & 1) ? o.y1 : o.y0], p[o.u], p[o.v]);
    }
    default: {
        const int luma = row[x];
        const uint32_t cy =
            (img.d.format == qxSURF_NV16 || img.d.format == qxSURF_NV61) ? y : y / 2;
        if (img.d.format == qxSURF_YV12 || img.d.format == qxSURF_I420) {
            const unsigned char *pu = img.plane[img.d.format == qxSURF_I420 ? 1 : 2];
            const unsigned char *pv = img.plane[img.d.format == qxSURF_I420 ? 2 : 1];
            const uint64_t off = static_cast<uint64_t>(strideOf(img, 1)) * cy + x / 2;
            return yuvToArgb(luma, pu[off], pv[off]);
        }
        const unsigned char *c =
            img.plane[1] + static_cast<uint64_t>(strideOf(img, 1)) * cy + (x / 2) * 2;
        const bool uFirst = img.d.format == qxSURF_NV12 || img.d.format == qxSURF_NV16;
        return yuvToArgb(luma, uFirst ? c[0] : c[1], uFirst ? c[1] : c[0]);
    }
    }
}

/* Writes pixel (x, y) of the unrotated image (RGB formats). */
void writePixel(Image &img, uint32_t x, uint32_t y, Argb c) {
    unsigned char *row = img.plane[0] + static_cast<uint64_t>(strideOf(img, 0)) * y;
    unsigned char *p = row + 4 * x;
    const auto u8 = [](int v) { return static_cast<unsigned char>(v); };
    if (img.written != nullptr)
        (*img.written)[static_cast<size_t>(y) * img.d.width + x] = 1;
    switch (img.d.format) {
    case qxSURF_R5G6B5:
    case qxSURF_B5G6R5: {
        const bool bgr = img.d.format == qxSURF_B5G6R5;
        const int v =
            (((bgr ? c.b : c.r) >> 3) << 11) | ((c.g >> 2) << 5) | ((bgr ? c.r : c.b) >> 3);
        row[2 * x] = u8(v & 0xFF);
        row[2 * x + 1] = u8(v >> 8);
        return;
    }
    case qxSURF_A1R5G5B5:
    case qxSURF_X1R5G5B5:
    case qxSURF_A1B5G5R5:
    case qxSURF_X1B5G5R5: {
        const bool bgr = img.d.format == qxSURF_A1B5G5R5 || img.d.format == qxSURF_X1B5G5R5;
        const int v = ((c.a >> 7) << 15) | (((bgr ? c.b : c.r) >> 3) << 10) | ((c.g >> 3) << 5) |
                      ((bgr ? c.r : c.b) >> 3);
        row[2 * x] = u8(v & 0xFF);
        row[2 * x + 1] = u8(v >> 8);
        return;
    }
    case qxSURF_X8R8G8B8:
    case qxSURF_A8R8G8B8:
        p[0] = u8(c.b), p[1] = u8(c.g), p[2] = u8(c.r), p[3] = u8(c.a);
        return;
    case qxSURF_A8B8G8R8:
    case qxSURF_X8B8G8R8:
        p[0] = u8(c.r), p[1] = u8(c.g), p[2] = u8(c.b), p[3] = u8(c.a);
        return;
    case qxSURF_R8G8B8A8:
    case qxSURF_R8G8B8X8:
        p[0] = u8(c.a), p[1] = u8(c.b), p[2] = u8(c.g), p[3] = u8(c.r);
        return;
    case qxSURF_B8G8R8A8:
    case qxSURF_B8G8R8X8:
        p[0] = u8(c.a), p[1] = u8(c.r), p[2] = u8(c.g), p[3] = u8(c.b);
        return;
    default:
        return;
    }
}

/* Size of the rotated frame of an image. */
void rotatedSize(const SurfaceDesc &d, uint32_t rotation, uint32_t *w, uint32_t *h) {
    const bool quarter = rotation == 1 || rotation == 3;
    *w = quarter ? d.height : d.width;
    *h = quarter ? d.width : d.height;
}

/* Image coordinates of (x, y) of the rotated frame (kal_2d_values.h). */
void unrotate(const SurfaceDesc &d, uint32_t rotation, uint32_t x, uint32_t y, uint32_t *ix,
              uint32_t *iy) {
    const uint32_t W = d.width, H = d.height;
    switch (rotation) {
    case 1:
        *ix = W - 1 - y, *iy = x;
        return;
    case 2:
        *ix = W - 1 - x, *iy = H - 1 - y;
        return;
    case 3:
        *ix = y, *iy = H - 1 - x;
        return;
    case 4:
        *ix = W - 1 - x, *iy = y;
        return;
    case 5:
        *ix = x, *iy = H - 1 - y;
        return;
    default:
        *ix = x, *iy = y;
        return;
    }
}

Argb fromColor(uint32_t c) {
    return Argb{static_cast<int>(c >> 24), static_cast<int>((c >> 16) & 0xFF),
                static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)};
}

/* Steps 2 to 5 of the blending rules. */
Argb blendPixel(const kal2d::SourceRegs &st, Argb s, Argb d) {
    const Argb sg = fromColor(st.srcGlobal), dg = fromColor(st.dstGlobal);
    if (st.multiply[0] == 1)
        s.r = mul(s.r, s.a), s.g = mul(s.g, s.a), s.b = mul(s.b, s.a);
    if (st.multiply[1] == 1)
        d.r = mul(d.r, d.a), d.g = mul(d.g, d.a), d.b = mul(d.b, d.a);
    if (st.multiply[2] == qx2D_GLOBAL_COLOR_MULTIPLY_ALPHA)
        s.r = mul(s.r, sg.a), s.g = mul(s.g, sg.a), s.b = mul(s.b, sg.a);
    else if (st.multiply[2] == qx2D_GLOBAL_COLOR_MULTIPLY_COLOR)
        s.r = mul(s.r, sg.r), s.g = mul(s.g, sg.g), s.b = mul(s.b, sg.b);
    const auto alphaOf = [](int a, uint32_t mode, uint32_t globalMode, int global) {
        int v = globalMode == qx2D_GLOBAL_ALPHA_ON      ? global
                : globalMode == qx2D_GLOBAL_ALPHA_SCALE ? mul(a, global)
                                                        : a;
        return mode == qx2D_ALPHA_INVERSED ? 255 - v : v;
    };
    if (!st.blend)
        return s;
    s.a = alphaOf(s.a, st.blendModes[0], st.blendModes[2], sg.a);
    d.a = alphaOf(d.a, st.blendModes[1], st.blendModes[3], dg.a);
    const auto factor = [](uint32_t mode, int other) {
        switch (mode) {
        case qx2D_FACTOR_ZERO:
            return 0;
        case qx2D_FACTOR_ONE:
            return 255;
        case qx2D_FACTOR_NORMAL:
            return other;
        default:
            return 255 - other;
        }
    };
    const int fs = factor(st.blendModes[4], d.a), fd = factor(st.blendModes[5], s.a);
    const auto mix = [&](int sc, int dc) { return std::min(255, mul(sc, fs) + mul(dc, fd)); };
    Argb out{mix(s.a, d.a), mix(s.r, d.r), mix(s.g, d.g), mix(s.b, d.b)};
    if (st.multiply[3] == 1 && out.a > 0 && out.a < 255) {
        out.r = std::min(255, out.r * 255 / out.a);
        out.g = std::min(255, out.g * 255 / out.a);
        out.b = std::min(255, out.b * 255 / out.a);
    }
    return out;
}

/* rect ∩ clip ∩ target bounds; false when empty. */
bool clipRect(const State &st, const qxsRECT &r, const Image &target, qxsRECT *out) {
    uint32_t w, h;
    rotatedSize(target.d, target.d.rotation, &w, &h);
    qxsRECT c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, static_cast<int32_t>(w)),
              std::min(r.bottom, static_cast<int32_t>(h))};
    if (st.clipSet) {
        c.left = std::max(c.left, st.clip.left);
        c.top = std::max(c.top, st.clip.top);
        c.right = std::min(c.right, st.clip.right);
        c.bottom = std::min(c.bottom, st.clip.bottom);
    }
    *out = c;
    return c.left < c.right && c.top < c.bottom;
}

/* Writes src at (x, y) of the target's rotated frame: through the pixel
 * multiplies and blending of the state, or as it is (clears). */
void put(const kal2d::SourceRegs &st, Image &target, int32_t x, int32_t y, Argb src, bool raw) {
    uint32_t ix, iy;
    unrotate(target.d, target.d.rotation, static_cast<uint32_t>(x), static_cast<uint32_t>(y), &ix,
             &iy);
    const Argb out = raw ? src : blendPixel(st, src, readPixel(target, ix, iy));
    writePixel(target, ix, iy, out);
}

/* Source pixel (x, y) of the rotated source frame, clamped to rect. */
Argb sample(const Image &source, const qxsRECT &rect, int64_t x, int64_t y) {
    x = std::min<int64_t>(std::max<int64_t>(x, rect.left), rect.right - 1);
    y = std::min<int64_t>(std::max<int64_t>(y, rect.top), rect.bottom - 1);
    uint32_t ix, iy;
    unrotate(source.d, source.d.rotation, static_cast<uint32_t>(x), static_cast<uint32_t>(y), &ix,
             &iy);
    return readPixel(source, ix, iy);
}

/* A source rectangle must lie inside the rotated source frame. */
bool insideFrame(const SurfaceDesc &d, const qxsRECT &r) {
    uint32_t w, h;
    rotatedSize(d, d.rotation, &w, &h);
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= static_cast<int32_t>(w) && r.bottom <= static_cast<int32_t>(h);
}

qxeSTATUS runClear(const Op &op, Image &target) {
    for (const qxsRECT &r : op.dst) {
        qxsRECT c;
        if (!clipRect(op.state, r, target, &c))
            continue;
        for (int32_t y = c.top; y < c.bottom; ++y)
            for (int32_t x = c.left; x < c.right; ++x)
                put(op.state, target, x, y, fromColor(op.color), true);
    }
    return qxSTATUS_OK;
}

qxeSTATUS runBlit(const Op &op, Image &target) {
    const State &st = op.state;
    Image source{};
    if (op.rop == qx2D_ROP_COPY && !mapImage(st.source, &source))
        return qxSTATUS_INVALID_ARGUMENT;
    for (size_t i = 0; i < op.dst.size(); ++i) {
        const qxsRECT &d = op.dst[i];
        const qxsRECT s = op.src.empty() ? st.sourceRect : op.src[i];
        if (op.rop == qx2D_ROP_COPY && !insideFrame(st.source, s))
            return qxSTATUS_INVALID_ARGUMENT;
        qxsRECT c;
        if (!clipRect(st, d, target, &c))
            continue;
        for (int32_t y = c.top; y < c.bottom; ++y) {
            for (int32_t x = c.left; x < c.right; ++x) {
                Argb px = fromColor(st.brush);
                if (op.rop == qx2D_ROP_COPY) {
                    const int64_t u = x - d.left, v = y - d.top;
                    px = sample(source, s, st.mirrorH ? s.right - 1 - u : s.left + u,
                                st.mirrorV ? s.bottom - 1 - v : s.top + v);
                }
                put(st, target, x, y, px, false);
            }
        }
    }
    return qxSTATUS_OK;
}

qxeSTATUS runStretch(const Op &op, Image &target) {
    const State &st = op.state;
    Image source{};
    const qxsRECT &s = st.sourceRect;
    if (!mapImage(st.source, &source) || !insideFrame(st.source, s))
        return qxSTATUS_INVALID_ARGUMENT;
    for (const qxsRECT &d : op.dst) {
        qxsRECT c;
        if (!clipRect(st, d, target, &c))
            continue;
        for (int32_t y = c.top; y < c.bottom; ++y) {
            const int64_t v = (static_cast<int64_t>(y - d.top) * st.stretchV + kHalfStep) >> 16;
            for (int32_t x = c.left; x < c.right; ++x) {
                const int64_t u =
                    (static_cast<int64_t>(x - d.left) * st.stretchH + kHalfStep) >> 16;
                put(st, target, x, y,
                    sample(source, s, st.mirrorH ? s.right - 1 - u : s.left + u,
                           st.mirrorV ? s.bottom - 1 - v : s.top + v),
                    false);
            }
        }
    }
    return qxSTATUS_OK;
}

/* The image pixels under rect of a source's rotated frame. */
Window windowOf(const SurfaceDesc &d, const qxsRECT &r) {
    uint32_t x0, y0, x1, y1;
    unrotate(d, d.rotation, static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), &x0, &y0);
    unrotate(d, d.rotation, static_cast<uint32_t>(r.right - 1), static_cast<uint32_t>(r.bottom - 1),
             &x1, &y1);
    return Window{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
}

/* 16.16 step of a nearest-sample stretch from src to dst pixels (the
 * factor of qxo2D_CalcStretchFactor). */
int64_t stretchStep(int64_t src, int64_t dst) {
    return dst == 1 ? (src << 16) / dst : ((src - 1) << 16) / (dst - 1);
}

/* The target pixels a multi-source blit with rectangles may write (a
 * re-based target is only valid there); false when there are none. */
bool writtenWindow(const Op &op, Window *w) {
    const SurfaceDesc &t = op.state.target;
    uint32_t fw, fh;
    rotatedSize(t, t.rotation, &fw, &fh);
    qxsRECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const qxsRECT &r : op.dst) {
        qxsRECT c{std::max(r.left, 0), std::max(r.top, 0),
                  std::min(r.right, static_cast<int32_t>(fw)),
                  std::min(r.bottom, static_cast<int32_t>(fh))};
        if (op.state.clipSet) {
            c.left = std::max(c.left, op.state.clip.left);
            c.top = std::max(c.top, op.state.clip.top);
            c.right = std::min(c.right, op.state.clip.right);
            c.bottom = std::min(c.bottom, op.state.clip.bottom);
        }
        if (c.left >= c.right || c.top >= c.bottom)
            continue;
        box = {std::min(box.left, c.left), std::min(box.top, c.top), std::max(box.right, c.right),
               std::max(box.bottom, c.bottom)};
    }
    if (box.left >= box.right)
        return false;
    *w = windowOf(t, box);
    return true;
}

/* Multi-source blit: per target pixel, every source in order is read (or
 * its brush taken) and blended over what the ones below left. */
qxeSTATUS runMulti(const Op &op, Image &target) {
    const size_t n = op.sources.size();
    std::vector<Image> images(n);
    for (size_t i = 0; i < n; ++i) {
        const kal2d::SourceRegs &src = op.sources[i];
        if (src.fgRop != qx2D_ROP_COPY)
            continue;
        const Window w = windowOf(src.source, src.sourceRect);
        if (!insideFrame(src.source, src.sourceRect) || !mapImage(src.source, &images[i], &w))
            return qxSTATUS_INVALID_ARGUMENT;
    }
    /* One pass over rect: source i at (x, y) reads its source rectangle at
     * the offset (x - origin.left, y - origin.top), scaled by its steps. */
    const auto draw = [&](const qxsRECT &rect, bool ownRects) {
        qxsRECT c;
        if (!clipRect(op.state, rect, target, &c))
            return;
        for (int32_t y = c.top; y < c.bottom; ++y) {
            for (int32_t x = c.left; x < c.right; ++x) {
                for (size_t i = 0; i < n; ++i) {
                    const kal2d::SourceRegs &src = op.sources[i];
                    const qxsRECT &sr = src.sourceRect;
                    const qxsRECT &to = ownRects && src.targetRectSet ? src.targetRect : rect;
                    if (x < to.left || x >= to.right || y < to.top || y >= to.bottom)
                        continue;
                    Argb px = fromColor(src.brush);
                    if (src.fgRop == qx2D_ROP_COPY) {
                        int64_t u = x - to.left, v = y - to.top;
                        if (ownRects) {
                            u = (u * stretchStep(sr.right - sr.left, to.right - to.left) +
                                 kHalfStep) >>
                                16;
                            v = (v * stretchStep(sr.bottom - sr.top, to.bottom - to.top) +
                                 kHalfStep) >>
                                16;
                        }
                        px = sample(images[i], sr, src.mirrorH ? sr.right - 1 - u : sr.left + u,
                                    src.mirrorV ? sr.bottom - 1 - v : sr.top + v);
                    }
                    put(src, target, x, y, px, false);
                }
            }
        }
    };
    if (op.dst.empty()) {
        uint32_t w, h;
        rotatedSize(target.d, target.d.rotation, &w, &h);
        draw(qxsRECT{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)}, true);
    } else {
        for (const qxsRECT &r : op.dst)
            draw(r, false);
    }
    return qxSTATUS_OK;
}

/* The pixels of a source rectangle (rotated frame), read before anything is
 * written, so a filter blit may draw onto its own source. */
struct SourceCopy {
    qxsRECT rect;
    int32_t w;
    std::vector<Argb> px;
    /* Pixel (x, y) of the rotated frame, clamped to the rectangle (the
     * edge pixels repeat outside it). */
    const Argb &at(int64_t x, int64_t y) const {
        x = std::min<int64_t>(std::max<int64_t>(x, rect.left), rect.right - 1) - rect.left;
        y = std::min<int64_t>(std::max<int64_t>(y, rect.top), rect.bottom - 1) - rect.top;
        return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    }
};

SourceCopy copySource(const Image &source, const qxsRECT &r) {
    SourceCopy c{r, r.right - r.left, {}};
    c.px.reserve(static_cast<size_t>(c.w) * static_cast<size_t>(r.bottom - r.top));
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            c.px.push_back(sample(source, r, x, y));
    return c;
}

/* Filter blit. Destination pixel centres map linearly onto the source
 * rectangle: f = left + (u + 0.5) * (source size / destination size) - 0.5.
 * Filter type 0 samples bilinearly at f. The blur (type 1) averages the
 * kernelH x kernelV box of source pixels around the pixel under the centre
 * (floor(f + 0.5); box from -(k - 1) / 2 to k / 2), edges repeated:
 *   out = (sum of the box + n / 2) / n, n = kernelH * kernelV. */
qxeSTATUS runFilter(const Op &op, Image &target) {
    const State &st = op.state;
    Image source{};
    if (!mapImage(op.filterSource, &source) || !insideFrame(op.filterSource, op.filterSrcRect))
        return qxSTATUS_INVALID_ARGUMENT;
    const qxsRECT &s = op.filterSrcRect, &d = op.filterDstRect;
    if (d.right <= d.left || d.bottom <= d.top)
        return qxSTATUS_INVALID_ARGUMENT;
    const qxsRECT sub{d.left + op.filterSubRect.left, d.top + op.filterSubRect.top,
                      d.left + op.filterSubRect.right, d.top + op.filterSubRect.bottom};
    State clipped = st;
    clipped.clipSet = true;
    clipped.clip = sub;
    qxsRECT c;
    if (!clipRect(clipped, d, target, &c))
        return qxSTATUS_OK;
    const SourceCopy src = copySource(source, s);
    const bool blur = st.filterType == qx2D_FILTER_BLUR;
    const int kh = std::max<int>(st.kernelH, 1), kv = std::max<int>(st.kernelV, 1);
    const double sx = static_cast<double>(s.right - s.left) / (d.right - d.left);
    const double sy = static_cast<double>(s.bottom - s.top) / (d.bottom - d.top);
    for (int32_t y = c.top; y < c.bottom; ++y) {
        int v = y - d.top;
        if (st.mirrorV)
            v = d.bottom - d.top - 1 - v;
        const double fy = s.top + (v + 0.5) * sy - 0.5;
        const int64_t y0 = static_cast<int64_t>(std::floor(fy));
        const double wy = fy - y0;
        for (int32_t x = c.left; x < c.right; ++x) {
            int u = x - d.left;
            if (st.mirrorH)
                u = d.right - d.left - 1 - u;
            const double fx = s.left + (u + 0.5) * sx - 0.5;
            const int64_t x0 = static_cast<int64_t>(std::floor(fx));
            const double wx = fx - x0;
            Argb out;
            if (blur) {
                const int64_t cx = static_cast<int64_t>(std::floor(fx + 0.5));
                const int64_t cy = static_cast<int64_t>(std::floor(fy + 0.5));
                int sum[4] = {0, 0, 0, 0};
                for (int64_t by = cy - (kv - 1) / 2; by <= cy + kv / 2; ++by)
                    for (int64_t bx = cx - (kh - 1) / 2; bx <= cx + kh / 2; ++bx) {
                        const Argb &p = src.at(bx, by);
                        sum[0] += p.a, sum[1] += p.r, sum[2] += p.g, sum[3] += p.b;
                    }
                const int n = kh * kv;
                out = Argb{(sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n,
                           (sum[3] + n / 2) / n};
            } else {
                const Argb &p00 = src.at(x0, y0), &p10 = src.at(x0 + 1, y0);
                const Argb &p01 = src.at(x0, y0 + 1), &p11 = src.at(x0 + 1, y0 + 1);
                const auto lerp = [&](int a, int b, int cc, int dd) {
                    return clamp255((a * (1 - wx) + b * wx) * (1 - wy) +
                                    (cc * (1 - wx) + dd * wx) * wy);
                };
                out = Argb{lerp(p00.a, p10.a, p01.a, p11.a), lerp(p00.r, p10.r, p01.r, p11.r),
                           lerp(p00.g, p10.g, p01.g, p11.g), lerp(p00.b, p10.b, p01.b, p11.b)};
            }
            put(st, target, x, y, out, false);
        }
    }
    return qxSTATUS_OK;
}

/* RGB to limited-range YUV of the operation's colour mode (the inverse of
 * yuvToArgb):
 *   BT.601: Y = 16 + 0.257 R + 0.504 G + 0.098 B,
 *           U = 128 - 0.148 R - 0.291 G + 0.439 B,
 *           V = 128 + 0.439 R - 0.368 G - 0.071 B;
 *   BT.709: Y = 16 + 0.183 R + 0.614 G + 0.062 B,
 *           U = 128 - 0.101 R - 0.339 G + 0.439 B,
 *           V = 128 + 0.439 R - 0.399 G - 0.040 B. */
void argbToYuv(const Argb &c, double *y, double *u, double *v) {
    if (t_yuvMode == qx2D_YUV_BT709) {
        *y = 16 + 0.183 * c.r + 0.614 * c.g + 0.062 * c.b;
        *u = 128 - 0.101 * c.r - 0.339 * c.g + 0.439 * c.b;
        *v = 128 + 0.439 * c.r - 0.399 * c.g - 0.040 * c.b;
        return;
    }
    *y = 16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b;
    *u = 128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b;
    *v = 128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b;
}

/* A YUV target is drawn through an ARGB image of its window: the window is
 * read in, the operation draws there, and the pixels it wrote go back:
 * luma per pixel, chroma per 2 x 1 (4:2:2) or 2 x 2 (4:2:0) block as the
 * mean over the block's written pixels (its other pixels keep their luma). */
struct YuvTarget {
    Image argb{};
    std::vector<unsigned char> pixels;
    std::vector<uint8_t> written;
};

void openYuvTarget(const Image &yuv, const Window &w, YuvTarget *t) {
    const uint32_t width = yuv.d.width, height = yuv.d.height;
    t->pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    t->written.assign(static_cast<size_t>(width) * height, 0);
    t->argb.d = yuv.d;
    t->argb.d.format = qxSURF_A8R8G8B8;
    t->argb.d.strideCount = 1;
    t->argb.d.stride[0] = width * 4;
    t->argb.plane[0] = t->pixels.data();
    t->argb.plane[1] = t->argb.plane[2] = nullptr;
    for (uint32_t y = w.top; y < w.bottom; ++y)
        for (uint32_t x = w.left; x < w.right; ++x)
            writePixel(t->argb, x, y, readPixel(yuv, x, y));
    t->argb.written = &t->written;
}

void closeYuvTarget(Image &yuv, const Window &w, YuvTarget &t) {
    const uint32_t f = yuv.d.format, width = yuv.d.width;
    const bool packed = isPackedYuv(f);
    const uint32_t rowsPerChroma = (packed || f == qxSURF_NV16 || f == qxSURF_NV61) ? 1 : 2;
    const auto u8 = [](double v) { return static_cast<unsigned char>(clamp255(v)); };
    for (uint32_t by = w.top - w.top % rowsPerChroma; by < w.bottom; by += rowsPerChroma) {
        for (uint32_t bx = w.left & ~1u; bx < w.right; bx += 2) {
            double su = 0, sv = 0;
            int n = 0;
            for (uint32_t y = by; y < std::min(by + rowsPerChroma, w.bottom); ++y) {
                for (uint32_t x = bx; x < std::min(bx + 2, w.right); ++x) {
                    if (y < w.top || x < w.left || !t.written[static_cast<size_t>(y) * width + x])
                        continue;
                    double Y, U, V;
                    argbToYuv(readPixel(t.argb, x, y), &Y, &U, &V);
                    su += U, sv += V, ++n;
                    unsigned char *row = yuv.plane[0] + static_cast<uint64_t>(strideOf(yuv, 0)) * y;
                    if (packed)
                        row[4 * (x / 2) + ((x & 1) ? packedOrder(f).y1 : packedOrder(f).y0)] =
                            u8(Y);
                    else
                        row[x] = u8(Y);
                }
            }
            if (n == 0)
                continue;
            const unsigned char U = u8(su / n), V = u8(sv / n);
            const uint32_t cy = by / rowsPerChroma;
            if (packed) {
                unsigned char *g =
                    yuv.plane[0] + static_cast<uint64_t>(strideOf(yuv, 0)) * by + 4 * (bx / 2);
                g[packedOrder(f).u] = U;
                g[packedOrder(f).v] = V;
            } else if (f == qxSURF_YV12 || f == qxSURF_I420) {
                const uint64_t off = static_cast<uint64_t>(strideOf(yuv, 1)) * cy + bx / 2;
                yuv.plane[f == qxSURF_I420 ? 1 : 2][off] = U;
                yuv.plane[f == qxSURF_I420 ? 2 : 1][off] = V;
            } else {
                unsigned char *c = yuv.plane[1] + static_cast<uint64_t>(strideOf(yuv, 1)) * cy + bx;
                const bool uFirst = f == qxSURF_NV12 || f == qxSURF_NV16;
                c[0] = uFirst ? U : V;
                c[1] = uFirst ? V : U;
            }
        }
    }
}

std::atomic<bool> g_drawing{true};
std::atomic<uint64_t> g_failedOperations{0};

} // namespace

extern "C" uint64_t kal_2d_testctl_failed_operations(void) {
    return g_failedOperations;
}

extern "C" void kal_2d_testctl_set_drawing(int on) {
    g_drawing = on != 0;
}

namespace kal2d {

qxeSTATUS execute(std::vector<Op> &ops) {
    qxeSTATUS first = qxSTATUS_OK;
    if (!g_drawing) {
        ops.clear();
        return first;
    }
    for (const Op &op : ops) {
        qxeSTATUS status;
        t_yuvMode = op.state.yuvMode;
        const SurfaceDesc &desc = op.kind == OpKind::Filter ? op.filterTarget : op.state.target;
        Image target{};
        Window written{0, 0, desc.width, desc.height};
        const bool windowed = op.kind == OpKind::Multi && !op.dst.empty();
        if (windowed && !writtenWindow(op, &written)) {
            status = qxSTATUS_OK; /* nothing inside the target and clip */
        } else if (!mapImage(desc, &target, windowed ? &written : nullptr)) {
            status = qxSTATUS_INVALID_ARGUMENT;
        } else {
            YuvTarget yuv;
            const bool viaArgb = isYuv(desc.format);
            if (viaArgb)
                openYuvTarget(target, written, &yuv);
            Image &drawn = viaArgb ? yuv.argb : target;
            if (op.kind == OpKind::Filter)
                status = runFilter(op, drawn);
            else if (op.kind == OpKind::Clear)
                status = runClear(op, drawn);
            else if (op.kind == OpKind::Blit)
                status = runBlit(op, drawn);
            else if (op.kind == OpKind::Multi)
                status = runMulti(op, drawn);
            else
                status = runStretch(op, drawn);
            if (viaArgb && status >= 0)
                closeYuvTarget(target, written, yuv);
        }
        if (status < 0)
            ++g_failedOperations;
        if (status < 0 && first == qxSTATUS_OK)
            first = status;
    }
    ops.clear();
    return first;
}

} // namespace kal2d
