// Grid correction maps: identity, lens, fisheye, fisheye expand and
// perspective models, sampled on a stepX x stepY output grid.
#include "DewarpMap.h"

#include <algorithm>
#include <cmath>

#include "basic.h"
#include "map_word.h"

using geomcorr::gridCount;
using geomcorr::gridPos;
using geomcorr::MapWriter;
using geomcorr::truncToInt;

namespace {

// The map exists and the grid it computes fits the buffer the caller
// described (gridCols x gridRows words): a larger grid is refused instead of
// written past the buffer's end.
bool gridArgsValid(const uint32_t *map, int gridCols, int gridRows, int W, int H, int stepX,
                   int stepY) {
    return map && geomcorr::gridFits(gridCols, gridRows, W, H, stepX, stepY);
}

// A camera matrix the models can divide by: finite, fx and fy positive (a
// negative focal length mirrors the image); and finite distortion
// coefficients (nD of them).
bool cameraValid(const double *K, const double *D, int nD) {
    return geomcorr::allFinite(K, 9) && K[0] > 0 && K[4] > 0 && geomcorr::allFinite(D, nD);
}

// A circle the expand and polar maps can sample: finite centre, finite and
// positive radius.
bool circleValid(float cx, float cy, double r) {
    return std::isfinite(cx) && std::isfinite(cy) && std::isfinite(r) && r > 0;
}

} // namespace

void createBypassMap(uint32_t *map, int cols, int rows, int /*unused*/, int maxY) {
    if (!map || rows < 1 || cols < 1)
        return;
    int y = 0;
    for (int r = 0; r < rows; r++) {
        y = r == 0 ? 0 : y + 16;
        if (y > maxY)
            y = maxY;
        const uint32_t hi = y >= 4096 ? 0xffffu : static_cast<uint32_t>(y * 16) & 0xffffu;
        uint32_t *out = map + static_cast<size_t>(r) * static_cast<size_t>(cols);
        for (int c = 0; c < cols; c++) {
            const long x = 16L * c;
            const uint32_t lo = x >= 4096 ? 0xffffu : static_cast<uint32_t>(x * 16) & 0xffffu;
            out[c] = lo | (hi << 16);
        }
    }
}

// Lens model per grid point (x, y), z the zoom:
//   xn = (x - cx) / (z fx), yn = (y - cy) / (z fy), r2 = xn^2 + yn^2
//   radial = (1 + r2 (k1 + r2 (k2 + r2 k3))) / (1 + r2 (k4 + r2 (k5 + r2 k6)))
//   xd = xn radial + 2 p1 xn yn + p2 (r2 + 2 xn^2)
//   yd = yn radial + p1 (r2 + 2 yn^2) + 2 p2 xn yn
//   X = fx xd + cx, Y = fy yd + cy
int CreateUpdateDewarpMap(uint32_t *map, int gridCols, int gridRows, int bits, int shift, double *K,
                          double *D, int W, int H, float zoom, int stepX, int stepY) {
    if (!K || !D || !gridArgsValid(map, gridCols, gridRows, W, H, stepX, stepY) ||
        !cameraValid(K, D, 8))
        return -1;
    const double z = zoom > 0 && std::isfinite(zoom) ? zoom : 1.0;
    const double fx = K[0], cx = K[2], fy = K[4], cy = K[5];
    const double k1 = D[0], k2 = D[1], p1 = D[2], p2 = D[3], k3 = D[4], k4 = D[5], k5 = D[6],
                 k6 = D[7];
    const double scale = std::ldexp(1.0, shift);
    const double ifx = 1.0 / (z * fx), ify = 1.0 / (z * fy);
    const MapWriter out(map, gridCols, gridRows, bits);
    const int64_t C = gridCount(W, stepX), R = gridCount(H, stepY);

    for (int64_t r = 0; r < R; r++) {
        const double yn = (gridPos(r, R, H, stepY) - cy) * ify;
        const double yn2 = yn * yn;
        for (int64_t c = 0; c < C; c++) {
            const double xn = (gridPos(c, C, W, stepX) - cx) * ifx;
            const double xn2 = xn * xn;
            const double r2 = xn2 + yn2;
            const double radial =
                (1 + r2 * (k1 + r2 * (k2 + r2 * k3))) / (1 + r2 * (k4 + r2 * (k5 + r2 * k6)));
            const double xd = xn * radial + 2 * p1 * xn * yn + p2 * (r2 + 2 * xn2);
            const double yd = yn * radial + p1 * (r2 + 2 * yn2) + 2 * p2 * xn * yn;
            out.put(c, r, truncToInt((fx * xd + cx) * scale), truncToInt((fy * yd + cy) * scale));
        }
    }
    return 0;
}

// Equidistant fisheye model centred on the image:
//   xn = (x - W/2) / (z fx), yn = (y - H/2) / (z fy), rho = |(xn, yn)|
//   theta = atan(rho), s = theta (1 + k1 t^2 + k2 t^4 + k3 t^6 + k4 t^8) / rho
//   X = fx xn s + cx, Y = fy yn s + cy
int CreateUpdateFisheyeDewarpMap(uint32_t *map, int gridCols, int gridRows, int bits, int shift,
                                 double *K, double *D, int W, int H, float zoom, int stepX,
                                 int stepY) {
    if (!K || !D || !gridArgsValid(map, gridCols, gridRows, W, H, stepX, stepY) ||
        !cameraValid(K, D, 4))
        return -1;
    const double z = zoom > 0 && std::isfinite(zoom) ? zoom : 1.0;
    const double fx = K[0], cx = K[2], fy = K[4], cy = K[5];
    const double k1 = D[0], k2 = D[1], k3 = D[2], k4 = D[3];
    const double scale = std::ldexp(1.0, shift);
    const double hw = W / 2.0, hh = H / 2.0;
    const MapWriter out(map, gridCols, gridRows, bits);
    const int64_t C = gridCount(W, stepX), R = gridCount(H, stepY);

    for (int64_t r = 0; r < R; r++) {
        const double yn = (gridPos(r, R, H, stepY) - hh) / (z * fy);
        const double yn2 = yn * yn;
        for (int64_t c = 0; c < C; c++) {
            const double xn = (gridPos(c, C, W, stepX) - hw) / (z * fx);
            const double rho = std::sqrt(xn * xn + yn2);
            double s = 1.0;
            if (rho != 0) {
                const double t = std::atan(rho);
                const double t2 = t * t;
                s = t * (1 + t2 * (k1 + t2 * (k2 + t2 * (k3 + t2 * k4)))) / rho;
            }
            out.put(c, r, truncToInt((fx * xn * s + cx) * scale),
                    truncToInt((fy * yn * s + cy) * scale));
        }
    }
    return 0;
}

// Per row y: the half chord c = sqrt(r^2 - (y - cy)^2) of the circle is
// stretched over the width: X = c (x 2r / W - r) / r + cx, Y = y.
int CreateUpdateFisheyeExpandMap(uint32_t *map, int gridCols, int gridRows, int bits, int shift,
                                 int srcW, int srcH, int W, int H, float cx, float cy, double r,
                                 int stepX, int stepY) {
    constexpr int kMaxSize = 8191;
    auto inRange = [](int v) { return v >= 1 && v <= kMaxSize; };
    if (!map || !inRange(srcW) || !inRange(srcH) || !inRange(W) || !inRange(H) ||
        !gridArgsValid(map, gridCols, gridRows, W, H, stepX, stepY) || !circleValid(cx, cy, r))
        return -1;
    const float scale = std::ldexp(1.0f, shift);
    const double xstep = 2 * r / W;
    const MapWriter out(map, gridCols, gridRows, bits);
    const int64_t C = gridCount(W, stepX), R = gridCount(H, stepY);

    for (int64_t rr = 0; rr < R; rr++) {
        const int y = gridPos(rr, R, H, stepY);
        const float d = static_cast<float>(y) - cy;
        const float d2 = d * d;
        const double rem = r * r - static_cast<double>(d2);
        const bool inside = rem >= 0;
        const double chord = inside ? std::sqrt(rem) : 0.0;
        const int32_t iy = truncToInt(scale * static_cast<float>(y));
        for (int64_t c = 0; c < C; c++) {
            const int x = gridPos(c, C, W, stepX);
            const float X = inside ? static_cast<float>(chord * (x * xstep - r) / r + cx) : 0.0f;
            out.put(c, rr, truncToInt(scale * X), iy);
        }
    }
    return 0;
}

// X = (Hi[2] + Hi[0] x' + Hi[1] y') / w, Y = (Hi[5] + Hi[3] x' + Hi[4] y') / w,
// w = Hi[8] + Hi[6] x' + Hi[7] y', with Hi = Hm^-1 and (x', y') the grid
// point scaled and offset (0 when w is 0).
int CreateUpdatePerspectiveMap(uint32_t *map, int gridCols, int gridRows, int bits, int shift,
                               double *Hm, int W, int H, int stepX, int stepY, float scaleX,
                               float scaleY, float offX, float offY) {
    if (!map || !Hm)
        return 1;
    if (!gridArgsValid(map, gridCols, gridRows, W, H, stepX, stepY))
        return 1;
    if (!std::isfinite(scaleX) || !std::isfinite(scaleY) || !std::isfinite(offX) ||
        !std::isfinite(offY) || !geomcorr::allFinite(Hm, 9))
        return 1;
    // A singular (or not finite) homography has no inverse: refused, the map
    // is left as it was.
    double Hi[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    matrix src = {3, 3, 3 * sizeof(double), BF_MAT_DOUBLE, Hm};
    matrix dst = {3, 3, 3 * sizeof(double), BF_MAT_DOUBLE, Hi};
    if (bfInvert(&src, &dst, 0) == 0.0)
        return 1;

    const double scale = std::ldexp(1.0, shift);
    const MapWriter out(map, gridCols, gridRows, bits);
    const int64_t C = gridCount(W, stepX), R = gridCount(H, stepY);
    for (int64_t r = 0; r < R; r++) {
        const double yp = std::fmaf(static_cast<float>(gridPos(r, R, H, stepY)), scaleY, offY);
        for (int64_t c = 0; c < C; c++) {
            const double xp = std::fmaf(static_cast<float>(gridPos(c, C, W, stepX)), scaleX, offX);
            const double w = Hi[8] + Hi[6] * xp + Hi[7] * yp;
            const double iw = w != 0 ? 1.0 / w : 0.0;
            const double X = (Hi[2] + Hi[0] * xp + Hi[1] * yp) * iw;
            const double Y = (Hi[5] + Hi[3] * xp + Hi[4] * yp) * iw;
            out.put(c, r, truncToInt(X * scale), truncToInt(Y * scale));
        }
    }
    return 0;
}

int computePerspectiveFront(double *Hm, int w, int h, double *scale, int *offX, int *offY) {
    if (!Hm || !scale || !offX || !offY)
        return -1;
    struct Pt {
        double x, y;
    };
    auto project = [Hm](double x, double y) {
        const double d = Hm[8] + Hm[6] * x + Hm[7] * y;
        const double f = d != 0 ? 1.0 / d : 0.0;
        return Pt{(Hm[2] + Hm[0] * x + Hm[1] * y) * f, (Hm[5] + Hm[3] * x + Hm[4] * y) * f};
    };
    const Pt tl = project(0, 0), tr = project(w - 1, 0), bl = project(0, h - 1),
             br = project(w - 1, h - 1);
    const int ox = truncToInt(std::max(tl.x, bl.x));
    const int oy = truncToInt(std::max(tl.y, tr.y));
    const double sx = static_cast<double>(truncToInt(std::min(tr.x, br.x)) - ox) / w;
    const double sy = static_cast<double>(truncToInt(std::min(bl.y, br.y)) - oy) / h;
    *offX = ox;
    *offY = oy;
    *scale = (sx > 0 && sy > 0) ? std::min(sx, sy) : 1.0;
    return 0;
}

int clipSizef(float *v, float lo, float hi) {
    if (!v)
        return 0;
    if (*v < lo)
        *v = lo;
    if (*v > hi)
        *v = hi;
    return 0;
}
