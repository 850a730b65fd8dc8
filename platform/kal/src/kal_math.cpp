/* Numeric conversions of the abstraction library. */
#include "kal_math.h"

#include <cmath>
#include <cstring>

namespace {

/* The magnitude bits of a float in a small float format with a 5-bit
 * exponent (bias 15) and mbits mantissa bits, rounded to nearest even:
 * past the range it is infinity, below half the smallest subnormal zero,
 * NaN keeps its top payload bits with the quiet bit set. */
uint32_t smallFloatMagnitude(uint32_t f, uint32_t mbits) {
    const uint32_t exp = (f >> 23) & 0xFFu;
    uint32_t mant = f & 0x7FFFFFu;
    const uint32_t inf = 0x1Fu << mbits;
    const uint32_t drop = 23u - mbits; /* float mantissa bits that do not fit */

    if (exp == 0xFFu)
        return inf | (mant != 0 ? (1u << (mbits - 1u)) | (mant >> drop) : 0u);

    /* Unbiased exponent e: normals of the small format have e in [-14, 15]. */
    const int32_t e = static_cast<int32_t>(exp) - 127;
    if (e > 15)
        return inf;
    if (e >= -14) {
        /* Normal: keep mbits mantissa bits, round the dropped bits to nearest
         * even; a carry out of the mantissa bumps the exponent, up to
         * infinity. */
        uint32_t h = (static_cast<uint32_t>(e + 15) << mbits) | (mant >> drop);
        const uint32_t rest = mant & ((1u << drop) - 1u);
        const uint32_t half = 1u << (drop - 1u);
        if (rest > half || (rest == half && (h & 1u) != 0))
            ++h;
        return h;
    }
    /* The subnormal unit is 2^(-14 - mbits); below half of it is zero. */
    if (e < -15 - static_cast<int32_t>(mbits))
        return 0;
    /* Subnormal: value = m x 2^(e-23) with the implicit bit, shifted right
     * by (-14 - e) + drop. */
    mant |= 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(-14 - e) + drop;
    uint32_t h = mant >> shift;
    const uint32_t rest = mant & ((1u << shift) - 1u);
    const uint32_t half = 1u << (shift - 1u);
    if (rest > half || (rest == half && (h & 1u) != 0))
        ++h;
    return h;
}

uint32_t floatBits(float value) {
    uint32_t f;
    std::memcpy(&f, &value, sizeof f);
    return f;
}

/* Unsigned small floats: negative numbers (not NaN) and -0 become 0. */
uint16_t unsignedSmallFloat(float value, uint32_t mbits) {
    const uint32_t f = floatBits(value);
    const bool nan = (f & 0x7F800000u) == 0x7F800000u && (f & 0x7FFFFFu) != 0;
    if ((f & 0x80000000u) != 0 && !nan)
        return 0;
    return static_cast<uint16_t>(smallFloatMagnitude(f & 0x7FFFFFFFu, mbits));
}

} // namespace

uint16_t qxoMATH_FloatToFloat16(float value) {
    const uint32_t f = floatBits(value);
    return static_cast<uint16_t>(((f >> 16) & 0x8000u) | smallFloatMagnitude(f, 10));
}

uint16_t qxoMATH_FloatToFloat11(float value) {
    return unsignedSmallFloat(value, 6);
}

uint16_t qxoMATH_FloatToFloat10(float value) {
    return unsignedSmallFloat(value, 5);
}

uint32_t qxoMATH_Log2in5dot5(int32_t value) {
    if (value < 2)
        return 0;
    const uint32_t v = static_cast<uint32_t>(value);
    uint32_t k = 0;
    while (k < 31 && (v >> (k + 1)) != 0)
        ++k;
    if (v == (1u << k))
        return 32u * k;
    /* 32 log2(v) of an integer that is no power of two is never an
     * integer, and lies at least 2^-26 from one below 2^31: double
     * precision decides the floor. */
    return static_cast<uint32_t>(std::log2(static_cast<double>(v)) * 32.0);
}
