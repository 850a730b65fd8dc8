// Full-resolution undistort-rectify maps (lens and fisheye models) and the
// reduction of two float maps to an integer grid.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "DewarpMap.h"
#include "basic.h"
#include "map_rows.h"
#include "map_word.h"
#include "row_split.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using geomcorr::gridCount;
using geomcorr::gridPos;
using geomcorr::truncToInt;

namespace {

// Rows a thread takes at a time from the full-resolution maps: small enough
// to share a 1080-line map among many threads, large enough that taking a
// chunk costs nothing next to computing it.
constexpr int kMinBandRows = 16;

// Sub-pixel resolution of the fixed-point maps: 1/16 pixel.
constexpr int kFixBits = 4;
constexpr int kFixOne = 1 << kFixBits;
constexpr int kFixMask = kFixOne - 1;

inline int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(v, INT16_MIN), INT16_MAX));
}

// floor(v) as int with the out-of-range guard of truncToInt.
inline int32_t floorToInt(double v) {
    return truncToInt(std::floor(v));
}

// Writes source position (u, v) for pixel j of the current row.
//  type 3: map1 int16 (u >> 4, v >> 4) of the 12.4 values, map2 the sub-pixel
//          index (v & 15) * 16 + (u & 15); `trunc` selects truncation toward
//          zero instead of flooring;
//  type 4: two float planes;
//  other : interleaved (u, v) float pairs in map1.
struct RowWriter {
    int type;
    bool trunc;
    char *m1;
    char *m2;

    inline void put(int j, double u, double v) const {
        if (type == BF_MAP_FIXED) {
            const int32_t iu = trunc ? truncToInt(u * kFixOne) : floorToInt(u * kFixOne);
            const int32_t iv = trunc ? truncToInt(v * kFixOne) : floorToInt(v * kFixOne);
            int16_t *xy = reinterpret_cast<int16_t *>(m1) + 2 * j;
            xy[0] = saturate16(iu >> kFixBits);
            xy[1] = saturate16(iv >> kFixBits);
            reinterpret_cast<uint16_t *>(m2)[j] =
                static_cast<uint16_t>((iv & kFixMask) * kFixOne + (iu & kFixMask));
        } else if (type == BF_MAP_FLOAT2) {
            reinterpret_cast<float *>(m1)[j] = static_cast<float>(u);
            reinterpret_cast<float *>(m2)[j] = static_cast<float>(v);
        } else {
            float *uv = reinterpret_cast<float *>(m1) + 2 * j;
            uv[0] = static_cast<float>(u);
            uv[1] = static_cast<float>(v);
        }
    }
};

// Byte offsets of row i of each map for the lens functions' pitches.
struct LensPitch {
    size_t row1;
    size_t row2;
    LensPitch(int type, int pitch1, int pitch2) {
        const size_t p1 = pitch1 > 0 ? static_cast<size_t>(pitch1) : 0;
        const size_t p2 = pitch2 > 0 ? static_cast<size_t>(pitch2) : 0;
        if (type == BF_MAP_FIXED) {
            row1 = p1 * sizeof(int16_t);
            row2 = p2 * sizeof(uint16_t);
        } else if (type == BF_MAP_FLOAT2) {
            row1 = p1 * sizeof(float);
            row2 = p2 * sizeof(float);
        } else {
            row1 = p1 * 2 * sizeof(float);
            row2 = 0;
        }
    }
};

struct LensCoeffs {
    double k1, k2, p1, p2, k3, k4, k5, k6;
    explicit LensCoeffs(const double *D)
        : k1(D[0]), k2(D[1]), p1(D[2]), p2(D[3]), k3(D[4]), k4(D[5]), k5(D[6]), k6(D[7]) {}

    // Distorts the normalised point (x, y) (rational radial + tangential).
    inline void distort(double x, double y, double &xd, double &yd) const {
        const double x2 = x * x, y2 = y * y, r2 = x2 + y2, xy2 = 2 * x * y;
        const double radial =
            (1 + r2 * (k1 + r2 * (k2 + r2 * k3))) / (1 + r2 * (k4 + r2 * (k5 + r2 * k6)));
        xd = x * radial + p1 * xy2 + p2 * (r2 + 2 * x2);
        yd = y * radial + p1 * (r2 + 2 * y2) + p2 * xy2;
    }
};

// New camera matrix of the lens functions: P when given, else K with the
// principal point at the image centre.
void lensNewCamera(const double *K, const double *P, int width, int height, double out[9]) {
    if (P) {
        std::memcpy(out, P, 9 * sizeof(double));
    } else {
        std::memcpy(out, K, 9 * sizeof(double));
        out[2] = (width - 1) * 0.5;
        out[5] = (height - 1) * 0.5;
    }
}

struct FisheyeParams {
    double fx = 0, cx = 0, fy = 0, cy = 0;
    double k1 = 0, k2 = 0, k3 = 0, k4 = 0;
    double nfx = 1, ncx = 0, nfy = 1, ncy = 0;
    FisheyeParams(const double *K, const double *D, const double *P) {
        if (K) {
            fx = K[0];
            cx = K[2];
            fy = K[4];
            cy = K[5];
        }
        if (D) {
            k1 = D[0];
            k2 = D[1];
            k3 = D[2];
            k4 = D[3];
        }
        if (P) {
            nfx = P[0];
            ncx = P[2];
            nfy = P[4];
            ncy = P[5];
        }
    }
    // The row arguments with yn still to set.
    geomcorr::FisheyeRowArgs rowArgs() const {
        return {fx, cx, fy, cy, k1, k2, k3, k4, ncx, nfx, 0};
    }
};

// A given camera matrix is finite with positive focal lengths (a zero one
// cannot be divided by, a negative one mirrors the image).
bool cameraUsable(const double *M) {
    return geomcorr::allFinite(M, 9) && M[0] > 0 && M[4] > 0;
}

// The arguments of the fisheye functions are usable: maps and sizes given,
// a type they write, and given camera data finite with positive focal
// lengths (otherwise the maps would be NaN or mirrored).
bool fisheyeArgsUsable(const double *K, const double *D, const double *P, int width, int height,
                       int type, const float *map1, const float *map2) {
    if (width < 1 || height < 1 || !map1 || (type != BF_MAP_FIXED && type != BF_MAP_FLOAT2) ||
        !map2)
        return false;
    return !((K && !cameraUsable(K)) || (D && !geomcorr::allFinite(D, 4)) ||
             (P && !cameraUsable(P)));
}

} // namespace

void getDefaultNewCameraMatrixD(double *dst, double *src, int width, int height, int centre) {
    if (!dst || !src)
        return;
    std::memmove(dst, src, 9 * sizeof(double));
    if (centre) {
        dst[2] = (width - 1) * 0.5;
        dst[5] = (height - 1) * 0.5;
    }
}

namespace {

// On x86-64 the row kernels are also built for AVX2 and picked at load time;
// the results are the same IEEE operations, only wider. Not under
// ThreadSanitizer: its instrumentation of the load-time resolver would run
// before the sanitizer runtime is initialised.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GEOMCORR_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define GEOMCORR_TSAN 1
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(GEOMCORR_TSAN)
#define GEOMCORR_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#define GEOMCORR_X86_SIMD 1
#else
#define GEOMCORR_ROW_CLONES
#define GEOMCORR_X86_SIMD 0
#endif

// floor(16 p) of a position for the fixed-point maps, clamped to the range
// whose integer part fits int16 (a position beyond it saturates, NaN gives
// the lowest value). The bounds are integers, so clamping before the floor
// gives the same value.
inline int32_t fixFloor(double p) {
    constexpr double kLo = INT16_MIN * static_cast<double>(kFixOne);
    constexpr double kHi = (INT16_MAX + 1) * static_cast<double>(kFixOne) - 1;
    double a = p * kFixOne;
    a = a > kLo ? a : kLo;
    a = a < kHi ? a : kHi;
    const int32_t t = static_cast<int32_t>(a);
    return t - static_cast<int32_t>(static_cast<double>(t) > a);
}

// One pixel of the fixed-point maps: int16 (u >> 4, v >> 4) and the index
// (v & 15) * 16 + (u & 15) of the 12.4 values.
inline void storeFixed(double u, double v, int16_t *xy, uint16_t *idx) {
    const int32_t iu = fixFloor(u), iv = fixFloor(v);
    xy[0] = static_cast<int16_t>(iu >> kFixBits);
    xy[1] = static_cast<int16_t>(iv >> kFixBits);
    *idx = static_cast<uint16_t>((iv & kFixMask) * kFixOne + (iu & kFixMask));
}

void storeFixedScalar(const double *u, const double *v, int n, int16_t *xy, uint16_t *idx) {
    for (int j = 0; j < n; j++)
        storeFixed(u[j], v[j], xy + 2 * j, idx + j);
}

#if GEOMCORR_X86_SIMD
// The same four pixels at a time with AVX2: max/min_pd give exactly the
// clamps above ((a > lo) ? a : lo, NaN to lo), floor_pd the floor, and the
// packs cannot saturate since the clamped values fit int16 after the shift.
__attribute__((target("avx2"))) void storeFixedRowAvx2(const double *u, const double *v, int n,
                                                       int16_t *xy, uint16_t *idx) {
    const __m256d scale = _mm256_set1_pd(kFixOne);
    const __m256d lo = _mm256_set1_pd(INT16_MIN * static_cast<double>(kFixOne));
    const __m256d hi = _mm256_set1_pd((INT16_MAX + 1) * static_cast<double>(kFixOne) - 1);
    const __m128i mask = _mm_set1_epi32(kFixMask);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        __m256d a = _mm256_mul_pd(_mm256_loadu_pd(u + j), scale);
        __m256d b = _mm256_mul_pd(_mm256_loadu_pd(v + j), scale);
        a = _mm256_min_pd(_mm256_max_pd(a, lo), hi);
        b = _mm256_min_pd(_mm256_max_pd(b, lo), hi);
        const __m128i iu = _mm256_cvttpd_epi32(_mm256_floor_pd(a));
        const __m128i iv = _mm256_cvttpd_epi32(_mm256_floor_pd(b));
        const __m128i pairs0 = _mm_srai_epi32(_mm_unpacklo_epi32(iu, iv), kFixBits);
        const __m128i pairs1 = _mm_srai_epi32(_mm_unpackhi_epi32(iu, iv), kFixBits);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(xy + 2 * j), _mm_packs_epi32(pairs0, pairs1));
        const __m128i sub = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(iv, mask), kFixBits),
                                         _mm_and_si128(iu, mask));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(idx + j), _mm_packs_epi32(sub, sub));
    }
    storeFixedScalar(u + j, v + j, n - j, xy + 2 * j, idx + j);
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

} // namespace

void geomcorr::storeFixedRow(const double *u, const double *v, int n, int16_t *xy, uint16_t *idx) {
#if GEOMCORR_X86_SIMD
    if (haveAvx2()) {
        storeFixedRowAvx2(u, v, n, xy, idx);
        return;
    }
#endif
    storeFixedScalar(u, v, n, xy, idx);
}

namespace {

// Stores one row of positions in the map type's layout.
GEOMCORR_ROW_CLONES
void storeRow(int type, const double *__restrict u, const double *__restrict v, int n, char *m1,
              char *m2) {
    if (type == BF_MAP_FLOAT2) {
        float *__restrict fu = reinterpret_cast<float *>(m1);
        float *__restrict fv = reinterpret_cast<float *>(m2);
        for (int j = 0; j < n; j++) {
            fu[j] = static_cast<float>(u[j]);
            fv[j] = static_cast<float>(v[j]);
        }
    } else if (type == BF_MAP_FIXED) {
        geomcorr::storeFixedRow(u, v, n, reinterpret_cast<int16_t *>(m1),
                                reinterpret_cast<uint16_t *>(m2));
    } else {
        float *__restrict uv = reinterpret_cast<float *>(m1);
        for (int j = 0; j < n; j++) {
            uv[2 * j] = static_cast<float>(u[j]);
            uv[2 * j + 1] = static_cast<float>(v[j]);
        }
    }
}

// Computes the rows [0, height) of a full-resolution map in chunks shared
// among threads, each chunk with its own buffer of u and v for `width`
// pixels: row(i, u, v) computes and stores row i. False when a chunk's buffer
// cannot be allocated (its rows are left as they were).
template <typename RowFn> bool mapRowsInBands(int width, int height, const RowFn &row) {
    std::atomic<bool> missed{false};
    geomcorr::splitRows(height, kMinBandRows, [&](int first, int end) {
        double *buffer =
            static_cast<double *>(std::malloc(2 * sizeof(double) * static_cast<size_t>(width)));
        if (!buffer) {
            missed = true;
            return;
        }
        for (int i = first; i < end; i++)
            row(i, buffer, buffer + width);
        std::free(buffer);
    });
    return !missed;
}

} // namespace

// For pixel (j, i): (X, Y, Z) = inv(P') (j, i, 1), x = X / Z, y = Y / Z,
// distorted by the lens model, then u = fx xd + cx and v = fy yd + cy with
// the original camera matrix K.
int bfInitUndistortRectifyMap(double *K, double *D, double * /*R*/, double *P, int width,
                              int height, int type, void *map1, int pitch1, void *map2,
                              int pitch2) {
    // NaN or infinite camera data would give maps of NaN, and focal lengths
    // that are not positive mirrored ones: nothing is written.
    if (!K || !D || !map1 || width < 1 || height < 1 || !cameraUsable(K) ||
        !geomcorr::allFinite(D, 8))
        return -1;
    if ((type == BF_MAP_FIXED || type == BF_MAP_FLOAT2) && !map2)
        return -1;
    double Pn[9], iP[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    lensNewCamera(K, P, width, height, Pn);
    if (!cameraUsable(Pn))
        return -1;
    matrix src = {3, 3, 3 * sizeof(double), BF_MAT_DOUBLE, Pn};
    matrix dst = {3, 3, 3 * sizeof(double), BF_MAT_DOUBLE, iP};
    if (bfInvert(&src, &dst, 0) == 0.0)
        return -1;
    const LensCoeffs lc(D);
    const LensPitch pitch(type, pitch1, pitch2);
    const geomcorr::LensRowArgs args{lc.k1, lc.k2, lc.k3, lc.k4, lc.k5, lc.k6, lc.p1, lc.p2, K[0],
                                     K[2],  K[4],  K[5],  0,     iP[0], 0,     iP[3], 0,     iP[6]};
    const geomcorr::LensRowFn lensRow = geomcorr::rowKernels().lens;
    const bool done = mapRowsInBands(width, height, [&](int i, double *u, double *v) {
        geomcorr::LensRowArgs a = args;
        a.X0 = iP[1] * i + iP[2];
        a.Y0 = iP[4] * i + iP[5];
        a.Z0 = iP[7] * i + iP[8];
        lensRow(a, width, u, v);
        storeRow(type, u, v, width, static_cast<char *>(map1) + i * pitch.row1,
                 map2 ? static_cast<char *>(map2) + i * pitch.row2 : nullptr);
    });
    return done ? 0 : -1;
}

int bfInitUndistortRectifyMap2(double *K, double *D, double * /*R*/, double *P, int width,
                               int height, int type, void *map1, int pitch1, void *map2, int pitch2,
                               int stepX, int stepY) {
    if (!K || !D || !map1 || width < 1 || height < 1 || stepX < 1 || stepY < 1)
        return -1;
    if ((type == BF_MAP_FIXED || type == BF_MAP_FLOAT2) && !map2)
        return -1;
    double Pn[9];
    lensNewCamera(K, P, width, height, Pn);
    // Finite camera data and positive focal lengths, else nothing is
    // written (the maps would be NaN or mirrored).
    if (!cameraUsable(K) || !geomcorr::allFinite(D, 8) || !cameraUsable(Pn))
        return -1;
    const double nfx = Pn[0], ncx = Pn[2], nfy = Pn[4], ncy = Pn[5];
    const LensCoeffs lc(D);
    const double fx = K[0], cx = K[2], fy = K[4], cy = K[5];
    const LensPitch pitch(type, pitch1, pitch2);
    const int64_t C = gridCount(width, stepX), R = gridCount(height, stepY);
    for (int64_t r = 0; r < R; r++) {
        const int i = gridPos(r, R, height, stepY);
        const RowWriter out{type, false, static_cast<char *>(map1) + i * pitch.row1,
                            map2 ? static_cast<char *>(map2) + i * pitch.row2 : nullptr};
        const double y = (i - ncy) / nfy;
        for (int64_t c = 0; c < C; c++) {
            const int j = gridPos(c, C, width, stepX);
            double xd, yd;
            lc.distort((j - ncx) / nfx, y, xd, yd);
            out.put(j, fx * xd + cx, fy * yd + cy);
        }
    }
    return 0;
}

// Rows in chunks shared among threads, as the lens map; the fixed-point
// maps truncate toward zero.
int fisheyeInitUndistortRectifyMap(double *K, double *D, double * /*R*/, double *P, int width,
                                   int height, int type, float *map1, float *map2) {
    if (!fisheyeArgsUsable(K, D, P, width, height, type, map1, map2))
        return -1;
    const FisheyeParams fp(K, D, P);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const geomcorr::FisheyeRowArgs args = fp.rowArgs();
    const geomcorr::FisheyeRowFn fisheyeRow = geomcorr::rowKernels().fisheye;
    const bool done = mapRowsInBands(width, height, [&](int i, double *u, double *v) {
        geomcorr::FisheyeRowArgs a = args;
        a.yn = (i - fp.ncy) / fp.nfy;
        fisheyeRow(a, width, u, v);
        char *m1 = reinterpret_cast<char *>(map1) + i * rowBytes;
        char *m2 = reinterpret_cast<char *>(map2) + i * rowBytes;
        if (type == BF_MAP_FLOAT2) {
            storeRow(type, u, v, width, m1, m2);
        } else {
            const RowWriter out{type, true, m1, m2};
            for (int j = 0; j < width; j++)
                out.put(j, u[j], v[j]);
        }
    });
    return done ? 0 : -1;
}

// The grid points only, one point at a time.
int fisheyeInitUndistortRectifyMap2(double *K, double *D, double * /*R*/, double *P, int width,
                                    int height, int type, float *map1, float *map2, int stepX,
                                    int stepY) {
    if (stepX < 1 || stepY < 1 || !fisheyeArgsUsable(K, D, P, width, height, type, map1, map2))
        return -1;
    const FisheyeParams fp(K, D, P);
    const geomcorr::FisheyeRowArgs args = fp.rowArgs();
    const geomcorr::FisheyeRowFn fisheyeRow = geomcorr::scalarRowKernels().fisheye;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const int64_t C = gridCount(width, stepX), R = gridCount(height, stepY);
    for (int64_t r = 0; r < R; r++) {
        const int i = gridPos(r, R, height, stepY);
        const RowWriter out{type, true, reinterpret_cast<char *>(map1) + i * rowBytes,
                            reinterpret_cast<char *>(map2) + i * rowBytes};
        geomcorr::FisheyeRowArgs a = args;
        a.yn = (i - fp.ncy) / fp.nfy;
        for (int64_t c = 0; c < C; c++) {
            // Pixel j as the first of a row whose centre is ncx - j.
            const int j = gridPos(c, C, width, stepX);
            a.ncx = fp.ncx - j;
            double u, v;
            fisheyeRow(a, 1, &u, &v);
            out.put(j, u, v);
        }
    }
    return 0;
}

namespace {

constexpr int32_t kNoSplit = 0xffff;

struct GridFill {
    const float *mapX;
    const float *mapY;
    int W;
    int stepX;
    float scale;
    bool clamp;
    float maxX;
    float maxY;
    int32_t *xPlane;
    int32_t *yPlane;
    int bufCols;
    int cols;

    // Writes one buffer row sampling pixel row y; a column split at grid
    // index splitCol (< 0: none) repeats the pixel column just before it.
    // False when a sampled value is not finite (it has no grid word).
    bool row(int bufRow, int y, int splitCol) const {
        int32_t *ox = xPlane + static_cast<size_t>(bufRow) * bufCols;
        int32_t *oy = yPlane + static_cast<size_t>(bufRow) * bufCols;
        int e = 0;
        bool finite = true;
        auto sample = [&](int x) {
            x = std::max(0, std::min(x, W - 1));
            const size_t at = static_cast<size_t>(y) * W + x;
            float vx = mapX[at], vy = mapY[at];
            finite = finite && std::isfinite(vx) && std::isfinite(vy);
            if (clamp) {
                clipSizef(&vx, 0.0f, maxX);
                clipSizef(&vy, 0.0f, maxY);
            }
            ox[e] = truncToInt(vx * scale);
            oy[e] = truncToInt(vy * scale);
            e++;
        };
        for (int c = 0; c < cols; c++) {
            if (c == splitCol)
                sample(c * stepX - 1);
            sample(c * stepX);
        }
        sample(W - 1);
        return finite;
    }
};

// Position of a split at grid index k: k * step - 4, 0 when that is 4 or less.
int splitPos(int64_t k, int step) {
    const int64_t p = k * step;
    return p <= 4 ? 0 : static_cast<int>(p - 4);
}

// Grid index of a split position: (split + step / 2) / step.
int64_t splitIndex(int split, int step) {
    return (static_cast<int64_t>(split) + step / 2) / step;
}

// The largest grid buffer CreateGridMapInt builds, in entries per plane:
// 2^26 entries (two planes of 256 MiB) is far beyond any camera frame.
constexpr int64_t kMaxGridEntries = int64_t{1} << 26;

} // namespace

int CreateGridMapInt(float *mapX, float *mapY, tag_grid_map_struct *grid, int W, int H, int stepX,
                     int stepY, int shift, int split, int splitRow, int splitColTop,
                     int splitColBottom, int srcW, int srcH) {
    if (!mapX || !mapY || !grid || W < 1 || H < 1 || stepX < 1 || stepY < 1 || stepX > W ||
        stepY > H)
        return -1;
    // Split positions lie inside the image (they pick its rows and columns).
    if (split && (splitRow < 0 || splitRow > H || splitColTop < 0 || splitColTop > W ||
                  splitColBottom < 0 || splitColBottom > W))
        return -1;
    // Sizes in 64 bits: W = INT_MAX with step 1 has more columns than an int.
    const int64_t cols64 = (static_cast<int64_t>(W) + stepX - 1) / stepX;
    const int64_t rows64 = (static_cast<int64_t>(H) + stepY - 1) / stepY;
    const int extra = split ? 2 : 1;
    if ((cols64 + extra) * (rows64 + extra) > kMaxGridEntries)
        return -1;
    const int cols = static_cast<int>(cols64), rows = static_cast<int>(rows64);
    const int bufCols = cols + extra, bufRows = rows + extra;
    const size_t words = static_cast<size_t>(bufCols) * static_cast<size_t>(bufRows) * 2;
    int32_t *data = static_cast<int32_t *>(std::calloc(words, sizeof(int32_t)));
    if (!data)
        return -1;

    GridFill fill{mapX,
                  mapY,
                  W,
                  stepX,
                  std::ldexp(1.0f, shift),
                  split != 0,
                  static_cast<float>(static_cast<int64_t>(srcW) - 1),
                  static_cast<float>(static_cast<int64_t>(srcH) - 1),
                  data,
                  data + static_cast<size_t>(bufCols) * bufRows,
                  bufCols,
                  cols};

    // The buffer is filled first: a sampled value that is not finite (NaN
    // would become INT_MIN) refuses the maps and leaves the record as it was.
    bool finite = true;
    int32_t splitRowPos = kNoSplit, splitTopPos = kNoSplit, splitBottomPos = kNoSplit;
    if (!split) {
        for (int k = 0; k < rows; k++)
            finite = fill.row(k, k * stepY, -1) && finite;
        finite = fill.row(rows, H - 1, -1) && finite;
    } else {
        const int rs = static_cast<int>(splitIndex(splitRow, stepY));
        const int ct = static_cast<int>(splitIndex(splitColTop, stepX));
        const int cb = static_cast<int>(splitIndex(splitColBottom, stepX));
        splitRowPos = splitPos(rs, stepY);
        splitTopPos = splitPos(ct, stepX);
        splitBottomPos = splitPos(cb, stepX);
        int out = 0;
        for (int k = 0; k < rows; k++) {
            const int y = k * stepY;
            if (k < rs) {
                finite = fill.row(out++, y, ct) && finite;
            } else if (k == rs) {
                // The row above the split; a split at row 0 repeats row 0.
                finite = fill.row(out++, std::max(0, y - 1), ct) && finite;
                finite = fill.row(out++, y, cb) && finite;
            } else {
                finite = fill.row(out++, y, cb) && finite;
            }
        }
        finite = fill.row(out, H - 1, cb) && finite;
    }
    if (!finite) {
        std::free(data);
        return -1;
    }

    grid->cols = cols;
    grid->rows = rows;
    grid->step_x = stepX;
    grid->step_y = stepY;
    grid->last_w = W % stepX == 0 ? stepX : W % stepX;
    grid->last_h = H % stepY == 0 ? stepY : H % stepY;
    grid->valid = 1;
    grid->split_col_top = splitTopPos;
    grid->split_col_bottom = splitBottomPos;
    grid->split_row = splitRowPos;
    grid->buf_cols = bufCols;
    grid->buf_rows = bufRows;
    grid->data = data;
    return 0;
}

void ReleaseGridMap(tag_grid_map_struct *grid) {
    if (!grid)
        return;
    grid->cols = grid->rows = grid->step_x = grid->step_y = 0;
    grid->last_w = grid->last_h = grid->valid = 0;
    grid->split_col_top = grid->split_col_bottom = grid->split_row = 0;
    std::free(grid->data);
    grid->data = nullptr;
}
