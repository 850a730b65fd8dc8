/* libKAL, the GPU abstraction library: numeric conversions the driver uses
 * for hardware state words. */
#ifndef KAL_MATH_H
#define KAL_MATH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* IEEE 754 binary16 bits of a float, rounded to nearest even: values past
 * the half range become infinity, values below its smallest subnormal
 * become signed zero, NaN stays NaN (quiet, payload's top bits kept). */
uint16_t qxoMATH_FloatToFloat16(float value);

/* Unsigned packed floats of B10G11R11_UFLOAT_PACK32: 5 exponent bits
 * (bias 15) and 6 (Float11) or 5 (Float10) mantissa bits, no sign. Rounded
 * to nearest even; negative values and -0 become 0, values past the range
 * become infinity, NaN stays NaN. */
uint16_t qxoMATH_FloatToFloat11(float value);
uint16_t qxoMATH_FloatToFloat10(float value);

/* log2 of value in 5.5 fixed point (the 10-bit field the texture and
 * sampler words of the older generations hold): floor(32 x log2(value)),
 * exact for powers of two; 0 for values below 2 (negative ones included).
 * The largest result, of 2^31 - 1, is 991. */
uint32_t qxoMATH_Log2in5dot5(int32_t value);

#ifdef __cplusplus
}
#endif

#endif
