// The row kernels for AVX-512 (built with -mavx512f).
#include <immintrin.h>

#define GEOMCORR_SIMD_NS avx512
#define GEOMCORR_SIMD_NAME "avx512"
#define GEOMCORR_SIMD_BYTES 64
// The zero-masked form with every lane set: GCC 12's plain form starts from
// an undefined vector its own warning takes for an uninitialised read.
#define GEOMCORR_SIMD_SQRT(v) static_cast<vd>(_mm512_maskz_sqrt_pd(0xff, static_cast<__m512d>(v)))
#include "map_rows.simd.hpp"
