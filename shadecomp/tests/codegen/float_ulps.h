// Distance of two floats in units in the last place, the measure of the
// value tests' error bounds.
#ifndef SHADECOMP_TESTS_CODEGEN_FLOAT_ULPS_H
#define SHADECOMP_TESTS_CODEGEN_FLOAT_ULPS_H

#include <cstdint>

#include "emitter_fixture.h"

namespace codegen_test {

// Distance in units in the last place between two finite floats.
inline uint32_t Ulps(float x, float y) {
    auto ordered = [](float v) {
        const int32_t bits = (int32_t)W(v);
        return bits < 0 ? (int64_t)INT32_MIN - bits : (int64_t)bits;
    };
    const int64_t d = ordered(x) - ordered(y);
    return (uint32_t)(d < 0 ? -d : d);
}

} // namespace codegen_test

#endif
