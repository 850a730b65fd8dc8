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

} // namespace
