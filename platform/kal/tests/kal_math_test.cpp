/* The half-float conversion against the compiler's own _Float16 rounding
 * (round to nearest even), over every half boundary and a wide sweep of
 * floats. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kal_math.h"

namespace {

uint16_t reference(float v) {
    const _Float16 h = static_cast<_Float16>(v);
    uint16_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    return bits;
}

float fromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

TEST(KalMath, HandWorkedValues) {
    struct Case {
        float in;
        uint16_t out;
    } const cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.5f, 0x3800},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00}, /* ties away to infinity */
        {1e9f, 0x7C00},
        {5.96046448e-8f, 0x0001},  /* 2^-24 */
        {2.98023224e-8f, 0x0000},  /* exactly half the smallest subnormal: ties to even 0 */
        {6.103515625e-5f, 0x0400}, /* smallest normal */
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qxoMATH_FloatToFloat16(c.in), c.out) << c.in;
    const uint16_t nan = qxoMATH_FloatToFloat16(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7C00u, 0x7C00u);
    EXPECT_NE(nan & 0x3FFu, 0u);
    /* A signalling NaN whose payload sits below the kept bits stays NaN. */
    EXPECT_NE(qxoMATH_FloatToFloat16(fromBits(0x7F800001u)) & 0x3FFu, 0u);
}

/* Every half value, the float just below and above it and the midpoint to
 * the next half (the rounding boundaries), both signs. */
TEST(KalMath, EveryHalfBoundaryMatchesCompiler) {
    for (uint32_t h = 0; h < 0x7C00u; ++h) {
        _Float16 a, b;
        const uint16_t ha = static_cast<uint16_t>(h), hb = static_cast<uint16_t>(h + 1);
        std::memcpy(&a, &ha, 2);
        std::memcpy(&b, &hb, 2);
        const float lo = static_cast<float>(a);
        const float mid = (lo + static_cast<float>(b)) * 0.5f;
        for (float v : {lo, std::nextafter(lo, 0.0f), std::nextafter(lo, 1e6f), mid,
                        std::nextafter(mid, 0.0f), std::nextafter(mid, 1e6f)}) {
            ASSERT_EQ(qxoMATH_FloatToFloat16(v), reference(v)) << std::hexfloat << v;
            ASSERT_EQ(qxoMATH_FloatToFloat16(-v), reference(-v)) << std::hexfloat << -v;
        }
    }
}

/* A sweep over the whole float bit space (every 251st pattern, NaNs
 * judged by class only). */
TEST(KalMath, FloatSweepMatchesCompiler) {
    for (uint64_t b = 0; b <= 0xFFFFFFFFull; b += 251) {
        const float v = fromBits(static_cast<uint32_t>(b));
        const uint16_t got = qxoMATH_FloatToFloat16(v);
        if (std::isnan(v)) {
            ASSERT_EQ(got & 0x7C00u, 0x7C00u);
            ASSERT_NE(got & 0x3FFu, 0u);
            continue;
        }
        ASSERT_EQ(got, reference(v)) << std::hex << b;
    }
}

/* Value of an unsigned small float (5-bit exponent, bias 15, mbits
 * mantissa bits) computed by its definition; infinity past the finite codes. */
double decodeSmall(uint32_t code, uint32_t mbits) {
    const uint32_t e = code >> mbits, m = code & ((1u << mbits) - 1u);
    if (e == 31)
        return m == 0 ? INFINITY : NAN;
    if (e == 0)
        return std::ldexp(static_cast<double>(m), -14 - static_cast<int>(mbits));
    return std::ldexp(1.0 + std::ldexp(static_cast<double>(m), -static_cast<int>(mbits)),
                      static_cast<int>(e) - 15);
}

/* The independent judge: the nearest code by search over every finite code
 * (ties to the even code), infinity when the value lies at or past the
 * midpoint between the largest finite value and the next power step. */
uint16_t nearestSmall(float v, uint32_t mbits) {
    if (!(v > 0.0f))
        return 0;
    const uint32_t inf = 31u << mbits;
    const double maxFinite = decodeSmall(inf - 1u, mbits);
    const double overflow = maxFinite + std::ldexp(1.0, 15 - static_cast<int>(mbits) - 1);
    if (static_cast<double>(v) >= overflow)
        return static_cast<uint16_t>(inf);
    uint32_t best = 0;
    double bestDist = INFINITY;
    for (uint32_t c = 0; c < inf; ++c) {
        const double d = std::fabs(decodeSmall(c, mbits) - static_cast<double>(v));
        if (d < bestDist || (d == bestDist && (c & 1u) == 0)) {
            best = c;
            bestDist = d;
        }
    }
    return static_cast<uint16_t>(best);
}

TEST(KalMath, PackedUnsignedFloatsHandWorked) {
    struct Case {
        float in;
        uint16_t f11, f10;
    } const cases[] = {
        {0.0f, 0x000, 0x000},
        {-0.0f, 0x000, 0x000},
        {-1.0f, 0x000, 0x000},
        {1.0f, 0x3C0, 0x1E0},
        {0.5f, 0x380, 0x1C0},
        {65024.0f, 0x7BF, 0x3E0}, /* largest finite of 11 bits; the 10-bit tie rounds up */
        {64512.0f, 0x7BE, 0x3DF}, /* largest finite of 10 bits */
        {1e9f, 0x7C0, 0x3E0},
        {std::numeric_limits<float>::infinity(), 0x7C0, 0x3E0},
        {-std::numeric_limits<float>::infinity(), 0x000, 0x000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qxoMATH_FloatToFloat11(c.in), c.f11) << c.in;
        EXPECT_EQ(qxoMATH_FloatToFloat10(c.in), c.f10) << c.in;
    }
    for (uint16_t nan : {qxoMATH_FloatToFloat11(std::numeric_limits<float>::quiet_NaN()),
                         qxoMATH_FloatToFloat11(fromBits(0xFF800001u))}) {
        EXPECT_EQ(nan & 0x7C0u, 0x7C0u);
        EXPECT_NE(nan & 0x3Fu, 0u);
    }
    const uint16_t nan10 = qxoMATH_FloatToFloat10(fromBits(0x7F800001u));
    EXPECT_EQ(nan10 & 0x3E0u, 0x3E0u);
    EXPECT_NE(nan10 & 0x1Fu, 0u);
}

/* Every code's value, its neighbours and the midpoints to the next code,
 * against the nearest-code search. */
TEST(KalMath, PackedUnsignedFloatsMatchNearestCode) {
    for (uint32_t mbits : {6u, 5u}) {
        const uint32_t inf = 31u << mbits;
        for (uint32_t c = 0; c < inf; ++c) {
            const float lo = static_cast<float>(decodeSmall(c, mbits));
            const float mid = static_cast<float>(
                (decodeSmall(c, mbits) +
                 (c + 1 < inf
                      ? decodeSmall(c + 1, mbits)
                      : decodeSmall(c, mbits) + std::ldexp(1.0, 15 - static_cast<int>(mbits)))) /
                2);
            for (float v : {lo, std::nextafter(lo, 0.0f), std::nextafter(lo, 1e9f), mid,
                            std::nextafter(mid, 0.0f), std::nextafter(mid, 1e9f)}) {
                const uint16_t got =
                    mbits == 6 ? qxoMATH_FloatToFloat11(v) : qxoMATH_FloatToFloat10(v);
                ASSERT_EQ(got, nearestSmall(v, mbits)) << mbits << " " << std::hexfloat << v;
            }
        }
    }
}

/* floor(32 log2 v) by binary digits of log2 on an exact fixed-point
 * mantissa: squaring doubles the logarithm, a carry past 2 is a digit. */
uint32_t log2Digits(uint32_t v) {
    uint32_t k = 31;
    while ((v >> k) == 0)
        --k;
    unsigned __int128 m = static_cast<unsigned __int128>(v) << (62 - k); /* [2^62, 2^63) */
    uint32_t out = k;
    for (int i = 0; i < 5; ++i) {
        m = (m * m) >> 62;
        out <<= 1;
        if (m >> 63 != 0) {
            out |= 1;
            m >>= 1;
        }
    }
    return out;
}

TEST(KalMath, Log2In5Dot5) {
    struct Case {
        int32_t value;
        uint32_t expect;
    } const cases[] = {
        {-5, 0}, {0, 0},    {1, 0},      {2, 32},     {3, 50},           {4, 64},
        {6, 82}, {16, 128}, {1000, 318}, {8192, 416}, {0x7FFFFFFF, 991},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qxoMATH_Log2in5dot5(c.value), c.expect) << c.value;
    for (uint32_t v = 2; v <= 70000; ++v)
        ASSERT_EQ(qxoMATH_Log2in5dot5(static_cast<int32_t>(v)), log2Digits(v)) << v;
    for (uint32_t k = 17; k < 31; ++k)
        for (uint32_t v : {(1u << k) - 1, 1u << k, (1u << k) + 1, (3u << (k - 1)) + 7})
            ASSERT_EQ(qxoMATH_Log2in5dot5(static_cast<int32_t>(v)), log2Digits(v)) << v;
}

} // namespace
