// The scalar reference of the map row kernels and the choice of the vector
// kernels this processor runs.
#include "map_rows.h"

#include <cmath>

namespace geomcorr {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GEOMCORR_VECTOR_ROWS 1
namespace avx2 {
extern const RowKernels kKernels;
}
namespace avx512 {
extern const RowKernels kKernels;
}
#else
#define GEOMCORR_VECTOR_ROWS 0
#endif

namespace {

// Written as flat loops so that the rows whose Z does not vary (no
// projective column, the usual camera matrix) take one division per pixel
// instead of two.
void lensRowScalar(const LensRowArgs &a, int n, double *u, double *v) {
    const double k1 = a.k1, k2 = a.k2, k3 = a.k3, k4 = a.k4, k5 = a.k5, k6 = a.k6;
    const double p1 = a.p1, p2 = a.p2, fx = a.fx, cx = a.cx, fy = a.fy, cy = a.cy;
    const double X0 = a.X0, dX = a.dX, Y0 = a.Y0, dY = a.dY, Z0 = a.Z0, dZ = a.dZ;
    if (dZ == 0) {
        const double w = 1.0 / Z0;
        const double y = Y0 * w, ydx = dY * w, xdx = dX * w, x0 = X0 * w;
        for (int j = 0; j < n; j++) {
            const double x = x0 + j * xdx, yj = y + j * ydx;
            GEOMCORR_LENS_POINT(x, yj, u[j], v[j]);
        }
        return;
    }
    for (int j = 0; j < n; j++) {
        const double w = 1.0 / (Z0 + j * dZ);
        const double x = (X0 + j * dX) * w, y = (Y0 + j * dY) * w;
        GEOMCORR_LENS_POINT(x, y, u[j], v[j]);
    }
}

void fisheyeRowScalar(const FisheyeRowArgs &a, int n, double *u, double *v) {
    for (int j = 0; j < n; j++) {
        const double xn = (j - a.ncx) / a.nfx;
        const double rho = std::sqrt(xn * xn + a.yn * a.yn);
        double s = 1.0;
        if (rho != 0) {
            const double t = std::atan(rho), t2 = t * t;
            s = t * (1 + t2 * (a.k1 + t2 * (a.k2 + t2 * (a.k3 + t2 * a.k4)))) / rho;
        }
        u[j] = a.fx * xn * s + a.cx;
        v[j] = a.fy * a.yn * s + a.cy;
    }
}

const RowKernels kScalar = {"scalar", lensRowScalar, fisheyeRowScalar};

} // namespace

const RowKernels &scalarRowKernels() {
    return kScalar;
}

int vectorRowKernels(const RowKernels **out, int max) {
    int count = 0;
#if GEOMCORR_VECTOR_ROWS
    __builtin_cpu_init();
    if (count < max && __builtin_cpu_supports("avx512f"))
        out[count++] = &avx512::kKernels;
    if (count < max && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        out[count++] = &avx2::kKernels;
#else
    (void)out;
    (void)max;
#endif
    return count;
}

const RowKernels &rowKernels() {
    static const RowKernels *chosen = [] {
        const RowKernels *first = &kScalar;
        vectorRowKernels(&first, 1);
        return first;
    }();
    return *chosen;
}

} // namespace geomcorr
