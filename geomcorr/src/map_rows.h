// Row kernels of the full-resolution undistort-rectify maps: the source
// position (u, v) of every pixel of one map row, in double.
//
// Each kernel has a plain scalar version, the reference, and vector versions
// compiled from one source (map_rows.simd.hpp) for each instruction set and
// picked at run time (rowKernels()). The vector versions evaluate the same
// model with fused multiply-adds, the lens quotient as one vector division
// and the fisheye arctangent as a polynomial; they agree with the reference
// within kRowKernelTolerance (some 20 double rounding steps of a position),
// far below the float32 resolution of the maps.
#pragma once

#include <cstdint>

namespace geomcorr {

// Largest difference between a vector kernel's position and the scalar
// reference's, relative to the largest position of the row (at least
// kRowKernelScale): 4e-12 pixels inside a frame of a few thousand pixels.
constexpr double kRowKernelTolerance = 4e-15;
constexpr double kRowKernelScale = 1000;

// Lens distortion and projection through K of the normalised point (x, y),
// for scalars and for the vector types of map_rows.simd.hpp alike, with k1..
// k6, p1, p2, fx, cx, fy, cy in scope:
//   r2 = x^2 + y^2
//   radial = (1 + r2 (k1 + r2 (k2 + r2 k3))) / (1 + r2 (k4 + r2 (k5 + r2 k6)))
//   u = fx (x radial + 2 p1 x y + p2 (r2 + 2 x^2)) + cx
//   v = fy (y radial + p1 (r2 + 2 y^2) + 2 p2 x y) + cy
#define GEOMCORR_LENS_POINT(x, y, uOut, vOut)                                                      \
    do {                                                                                           \
        const auto x2_ = (x) * (x), y2_ = (y) * (y), r2_ = x2_ + y2_, xy2_ = 2.0 * (x) * (y);      \
        const auto radial_ = (1.0 + r2_ * (k1 + r2_ * (k2 + r2_ * k3))) /                          \
                             (1.0 + r2_ * (k4 + r2_ * (k5 + r2_ * k6)));                           \
        (uOut) = fx * ((x)*radial_ + p1 * xy2_ + p2 * (r2_ + 2.0 * x2_)) + cx;                     \
        (vOut) = fy * ((y)*radial_ + p1 * (r2_ + 2.0 * y2_) + p2 * xy2_) + cy;                     \
    } while (0)

// One row of the lens map: pixel j is the homogeneous point
// (X0 + j dX, Y0 + j dY, Z0 + j dZ) of the new camera, x = X / Z, y = Y / Z.
struct LensRowArgs {
    double k1, k2, k3, k4, k5, k6, p1, p2;
    double fx, cx, fy, cy;
    double X0, dX, Y0, dY, Z0, dZ;
};

// One row of the fisheye map: pixel j is the normalised point
// ((j - ncx) / nfx, yn); with rho its distance from the axis and
// theta = atan(rho), s = theta (1 + k1 theta^2 + ... + k4 theta^8) / rho
// (1 on the axis), u = fx x s + cx and v = fy yn s + cy.
struct FisheyeRowArgs {
    double fx, cx, fy, cy;
    double k1, k2, k3, k4;
    double ncx, nfx, yn;
};

using LensRowFn = void (*)(const LensRowArgs &a, int n, double *u, double *v);
using FisheyeRowFn = void (*)(const FisheyeRowArgs &a, int n, double *u, double *v);

struct RowKernels {
    const char *name; // "scalar", "avx2" or "avx512"
    LensRowFn lens;
    FisheyeRowFn fisheye;
};

// The scalar reference.
const RowKernels &scalarRowKernels();
// The vector kernels this processor runs, fastest first (none on other
// processors); the maps use the first, or the reference when there is none.
int vectorRowKernels(const RowKernels **out, int max);
const RowKernels &rowKernels();

} // namespace geomcorr
