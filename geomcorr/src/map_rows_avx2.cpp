// The row kernels for AVX2 with FMA (built with -mavx2 -mfma).
#include <immintrin.h>

#define GEOMCORR_SIMD_NS avx2
#define GEOMCORR_SIMD_NAME "avx2"
#define GEOMCORR_SIMD_BYTES 32
#define GEOMCORR_SIMD_SQRT(v) static_cast<vd>(_mm256_sqrt_pd(static_cast<__m256d>(v)))
#include "map_rows.simd.hpp"
