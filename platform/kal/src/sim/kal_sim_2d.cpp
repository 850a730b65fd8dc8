/* The simulated GPU's 2D engine: executes the operations recorded by the
 * qxo2D_* calls into the video memory behind their GPU addresses, with the
 * pixel, rotation and blending rules of kal_2d_values.h. Nothing is written
 * outside the target and the clip rectangle; an operation whose memory does
 * not lie inside live video memory fails and writes nothing. */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kal_2d_internal.h"
#include "kal_2d_testctl.h"
#include "kal_2d_values.h"
#include "kal_gpu_testctl.h"
#include "kal_surf.h"

namespace {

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
    return format >= qxSURF_YUY2 && format <= qxSURF_NV61;
}

/* Host view of one surface. */
struct Image {
    SurfaceDesc d;
    unsigned char *plane[3];
};

/* Rows of plane p of a surface of format and height. */
uint64_t planeRows(uint32_t format, uint32_t height, int p) {
    if (p == 0)
        return height;
    if (format == qxSURF_NV16 || format == qxSURF_NV61)
        return height;
    return (height + 1) / 2;
}

/* Bytes per pixel of the first plane, 0 for an unknown format. */
uint32_t lumaBytes(uint32_t format) {
    switch (format) {
    case qxSURF_R5G6B5:
    case qxSURF_YUY2:
    case qxSURF_UYVY:
        return 2;
    case qxSURF_X8R8G8B8:
    case qxSURF_A8R8G8B8:
    case qxSURF_A8B8G8R8:
    case qxSURF_X8B8G8R8:
    case qxSURF_R8G8B8A8:
    case qxSURF_B8G8R8A8:
        return 4;
    default:
        return isYuv(format) ? 1 : 0;
    }
}

/* Maps every plane; false when one does not lie whole inside one live
 * video-memory node or the layout does not fit the format. */
bool mapImage(const SurfaceDesc &d, Image *img) {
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
    for (int p = 0; p < 3; ++p)
        img->plane[p] = nullptr;
    for (int p = 0; p < planes; ++p) {
        const uint32_t stride = p < static_cast<int>(d.strideCount) ? d.stride[p] : d.stride[0];
        const uint64_t rowBytes = p == 0
                                      ? static_cast<uint64_t>(d.width) * bytes
                                      : (planes == 3 ? (d.width + 1) / 2 : (d.width + 1) / 2 * 2);
        if (stride < rowBytes)
            return false;
        const uint64_t size = stride * (planeRows(d.format, d.height, p) - 1) + rowBytes;
        const uint64_t last = static_cast<uint64_t>(d.address[p]) + size - 1;
        if (last > 0xFFFFFFFFull)
            return false;
        auto *first = static_cast<unsigned char *>(kal_gpu_testctl_gpu_to_cpu(d.address[p]));
        auto *end =
            static_cast<unsigned char *>(kal_gpu_testctl_gpu_to_cpu(static_cast<uint32_t>(last)));
        if (first == nullptr || end != first + (size - 1))
            return false;
        img->plane[p] = first;
    }
    return true;
}

uint32_t strideOf(const Image &img, int p) {
    return p < static_cast<int>(img.d.strideCount) ? img.d.stride[p] : img.d.stride[0];
}

Argb yuvToArgb(int y, int u, int v) {
    const double c = 1.164 * (y - 16);
    return Argb{255, clamp255(c + 1.596 * (v - 128)),
                clamp255(c - 0.813 * (v - 128) - 0.391 * (u - 128)),
                clamp255(c + 2.018 * (u - 128))};
}

/* Pixel (x, y) of the unrotated image. */
Argb readPixel(const Image &img, uint32_t x, uint32_t y) {
    const unsigned char *row = img.plane[0] + static_cast<uint64_t>(strideOf(img, 0)) * y;
    const unsigned char *p;
    switch (img.d.format) {
    case qxSURF_R5G6B5: {
        p = row + 2 * x;
        const int v = p[0] | (p[1] << 8);
        const int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        return Argb{255, (r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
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
    case qxSURF_B8G8R8A8:
        p = row + 4 * x;
        return Argb{p[0], p[1], p[2], p[3]};
    case qxSURF_YUY2:
    case qxSURF_UYVY: {
        p = row + 4 * (x / 2);
        const bool yuy2 = img.d.format == qxSURF_YUY2;
        const int luma = yuy2 ? p[(x & 1) * 2] : p[1 + (x & 1) * 2];
        return yuvToArgb(luma, yuy2 ? p[1] : p[0], yuy2 ? p[3] : p[2]);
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
    switch (img.d.format) {
    case qxSURF_R5G6B5: {
        const int v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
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
        p[0] = u8(c.a), p[1] = u8(c.b), p[2] = u8(c.g), p[3] = u8(c.r);
        return;
    case qxSURF_B8G8R8A8:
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
Argb blendPixel(const State &st, Argb s, Argb d) {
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
void put(const State &st, Image &target, int32_t x, int32_t y, Argb src, bool raw) {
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
            const int64_t v = (static_cast<int64_t>(y - d.top) * st.stretchV + 0x8000) >> 16;
            for (int32_t x = c.left; x < c.right; ++x) {
                const int64_t u = (static_cast<int64_t>(x - d.left) * st.stretchH + 0x8000) >> 16;
                put(st, target, x, y,
                    sample(source, s, st.mirrorH ? s.right - 1 - u : s.left + u,
                           st.mirrorV ? s.bottom - 1 - v : s.top + v),
                    false);
            }
        }
    }
    return qxSTATUS_OK;
}

/* Bilinear filter blit: destination pixel centres map linearly onto the
 * source rectangle. */
qxeSTATUS runFilter(const Op &op) {
    const State &st = op.state;
    Image source{}, target{};
    if (!mapImage(op.filterSource, &source) || !mapImage(op.filterTarget, &target) ||
        isYuv(op.filterTarget.format) || !insideFrame(op.filterSource, op.filterSrcRect))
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
            const Argb p00 = sample(source, s, x0, y0), p10 = sample(source, s, x0 + 1, y0);
            const Argb p01 = sample(source, s, x0, y0 + 1), p11 = sample(source, s, x0 + 1, y0 + 1);
            const auto lerp = [&](int a, int b, int cc, int dd) {
                return clamp255((a * (1 - wx) + b * wx) * (1 - wy) +
                                (cc * (1 - wx) + dd * wx) * wy);
            };
            put(st, target, x, y,
                Argb{lerp(p00.a, p10.a, p01.a, p11.a), lerp(p00.r, p10.r, p01.r, p11.r),
                     lerp(p00.g, p10.g, p01.g, p11.g), lerp(p00.b, p10.b, p01.b, p11.b)},
                false);
        }
    }
    return qxSTATUS_OK;
}

std::atomic<bool> g_drawing{true};

} // namespace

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
        if (op.kind == OpKind::Filter) {
            status = runFilter(op);
        } else {
            Image target{};
            if (!mapImage(op.state.target, &target) || isYuv(op.state.target.format)) {
                status = qxSTATUS_INVALID_ARGUMENT;
            } else if (op.kind == OpKind::Clear) {
                status = runClear(op, target);
            } else if (op.kind == OpKind::Blit) {
                status = runBlit(op, target);
            } else {
                status = runStretch(op, target);
            }
        }
        if (status < 0 && first == qxSTATUS_OK)
            first = status;
    }
    ops.clear();
    return first;
}

} // namespace kal2d
