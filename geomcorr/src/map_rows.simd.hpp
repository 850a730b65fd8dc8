// Vector row kernels of the undistort-rectify maps, compiled once per
// instruction set by a source that defines
//   GEOMCORR_SIMD_NS     the namespace of that set's kernels,
//   GEOMCORR_SIMD_BYTES  the vector width in bytes (32 or 64),
//   GEOMCORR_SIMD_SQRT   the square root of a vector of that width,
// and is itself compiled for the set. Everything here is file-local or in
// that namespace, and nothing instantiates a template of another header, so
// code built for one set never stands in for another's.
#include "map_rows.h"

namespace geomcorr {
namespace GEOMCORR_SIMD_NS {
namespace {

typedef double vd __attribute__((vector_size(GEOMCORR_SIMD_BYTES)));
// The same vector at any double's address, for unaligned stores.
typedef double vdUnaligned
    __attribute__((vector_size(GEOMCORR_SIMD_BYTES), aligned(sizeof(double)), may_alias));
constexpr int kLanes = GEOMCORR_SIMD_BYTES / static_cast<int>(sizeof(double));

inline vd splat(double s) {
    return vd{} + s;
}

// Lane k holds k; a block's columns are j + lanes().
inline vd lanes() {
    vd v;
    for (int k = 0; k < kLanes; k++)
        v[k] = k;
    return v;
}

// Writes the lanes of a block of columns [j, j + kLanes) that lie in the row.
inline void store(double *out, int j, int n, vd value) {
    if (j + kLanes <= n) {
        *reinterpret_cast<vdUnaligned *>(out + j) = value;
        return;
    }
    for (int k = 0; j + k < n; k++)
        out[j + k] = value[k];
}

// atan(t) for t >= 0 (and NaN for NaN). t is reduced to
// z = tan(atan(t) - c) with c the nearest multiple of pi/8, |z| <= tan(pi/16),
// where the series z - z^3/3 + ... + z^21/21 is exact to 4e-18.
inline vd atanNonNegative(vd t) {
    const double kPi8 = 0.39269908169872415481; // pi / 8
    // tan((2k - 1) pi / 16) for k = 1..4: the bounds between the multiples.
    const auto m1 = t > 0.19891236737965800691, m2 = t > 0.66817863791929891999;
    const auto m3 = t > 1.4966057626654890176, m4 = t > 5.0273394921258481045;
    // cos and sin of c = k pi / 8.
    const double c1 = 0.92387953251128675613, c2 = 0.70710678118654752440;
    const double c3 = 0.38268343236508977173;
    const vd one = splat(1), zero = splat(0);
    const vd cosc = m4 ? zero : m3 ? splat(c3) : m2 ? splat(c2) : m1 ? splat(c1) : one;
    const vd sinc = m4 ? one : m3 ? splat(c1) : m2 ? splat(c2) : m1 ? splat(c3) : zero;
    const vd base = m4   ? splat(4 * kPi8)
                    : m3 ? splat(3 * kPi8)
                    : m2 ? splat(2 * kPi8)
                    : m1 ? splat(kPi8)
                         : zero;
    const vd z = (t * cosc - sinc) / (cosc + t * sinc);
    const vd z2 = z * z;
    vd p = splat(1.0 / 21);
    p = p * z2 - 1.0 / 19;
    p = p * z2 + 1.0 / 17;
    p = p * z2 - 1.0 / 15;
    p = p * z2 + 1.0 / 13;
    p = p * z2 - 1.0 / 11;
    p = p * z2 + 1.0 / 9;
    p = p * z2 - 1.0 / 7;
    p = p * z2 + 1.0 / 5;
    p = p * z2 - 1.0 / 3;
    p = p * z2 + 1.0;
    return base + z * p;
}

void lensRow(const LensRowArgs &a, int n, double *u, double *v) {
    const double k1 = a.k1, k2 = a.k2, k3 = a.k3, k4 = a.k4, k5 = a.k5, k6 = a.k6;
    const double p1 = a.p1, p2 = a.p2, fx = a.fx, cx = a.cx, fy = a.fy, cy = a.cy;
    if (a.dZ == 0) {
        // Z is the same along the row: one reciprocal for the row.
        const double w = 1.0 / a.Z0;
        const double x0 = a.X0 * w, xdx = a.dX * w, y0 = a.Y0 * w, ydx = a.dY * w;
        vd c = lanes();
        for (int j = 0; j < n; j += kLanes, c += kLanes) {
            const vd x = x0 + c * xdx, y = y0 + c * ydx;
            vd uu, vv;
            GEOMCORR_LENS_POINT(x, y, uu, vv);
            store(u, j, n, uu);
            store(v, j, n, vv);
        }
        return;
    }
    vd c = lanes();
    for (int j = 0; j < n; j += kLanes, c += kLanes) {
        const vd w = 1.0 / (a.Z0 + c * a.dZ);
        const vd x = (a.X0 + c * a.dX) * w, y = (a.Y0 + c * a.dY) * w;
        vd uu, vv;
        GEOMCORR_LENS_POINT(x, y, uu, vv);
        store(u, j, n, uu);
        store(v, j, n, vv);
    }
}

void fisheyeRow(const FisheyeRowArgs &a, int n, double *u, double *v) {
    const double step = 1.0 / a.nfx, yn = a.yn, y2 = yn * yn, fyyn = a.fy * yn;
    vd c = lanes();
    for (int j = 0; j < n; j += kLanes, c += kLanes) {
        const vd xn = (c - a.ncx) * step;
        const vd rho = GEOMCORR_SIMD_SQRT(xn * xn + y2);
        const vd t = atanNonNegative(rho), t2 = t * t;
        const vd s = t * (1.0 + t2 * (a.k1 + t2 * (a.k2 + t2 * (a.k3 + t2 * a.k4)))) / rho;
        // On the axis (rho 0) the scale is 1.
        const vd scale = rho == 0.0 ? splat(1) : s;
        store(u, j, n, a.fx * xn * scale + a.cx);
        store(v, j, n, fyyn * scale + a.cy);
    }
}

} // namespace

extern const RowKernels kKernels;
const RowKernels kKernels = {GEOMCORR_SIMD_NAME, lensRow, fisheyeRow};

} // namespace GEOMCORR_SIMD_NS
} // namespace geomcorr
