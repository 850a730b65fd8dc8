/* Numeric conversions of the abstraction library. */
#include "kal_math.h"

#include <cstring>

uint16_t qxoMATH_FloatToFloat16(float value) {
    uint32_t f;
    std::memcpy(&f, &value, sizeof f);
    const uint32_t sign = (f >> 16) & 0x8000u;
    const uint32_t exp = (f >> 23) & 0xFFu;
    uint32_t mant = f & 0x7FFFFFu;

    if (exp == 0xFFu) /* infinity, or NaN with its top payload bits and the quiet bit */
        return static_cast<uint16_t>(sign | 0x7C00u | (mant != 0 ? 0x200u | (mant >> 13) : 0u));

    /* Unbiased exponent e: half normals have e in [-14, 15]. */
    const int32_t e = static_cast<int32_t>(exp) - 127;
    if (e > 15)
        return static_cast<uint16_t>(sign | 0x7C00u);
    if (e >= -14) {
        /* Normal: keep 10 mantissa bits, round the 13 dropped bits to
         * nearest even; a carry out of the mantissa bumps the exponent,
         * up to infinity. */
        uint32_t h = (static_cast<uint32_t>(e + 15) << 10) | (mant >> 13);
        const uint32_t rest = mant & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (h & 1u) != 0))
            ++h;
        return static_cast<uint16_t>(sign | h);
    }
    if (e < -25) /* below half the smallest subnormal (2^-24): zero */
        return static_cast<uint16_t>(sign);
    /* Subnormal: value = m x 2^(e-23) with the implicit bit; the half
     * subnormal unit is 2^-24, so shift right by (-14 - e) + 13. */
    mant |= 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(-14 - e) + 13u;
    uint32_t h = mant >> shift;
    const uint32_t rest = mant & ((1u << shift) - 1u);
    const uint32_t half = 1u << (shift - 1u);
    if (rest > half || (rest == half && (h & 1u) != 0))
        ++h;
    return static_cast<uint16_t>(sign | h);
}
