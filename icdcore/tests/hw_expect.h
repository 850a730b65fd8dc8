// Expected command words built from the hardware vocabulary (gpu_hw.h), and
// a comparison of two word streams that reads both through the generated
// decode table: a difference is reported as the register and field (or the
// command and word) where the streams part, not as two hexadecimal words.
#ifndef ICDCORE_TESTS_HW_EXPECT_H
#define ICDCORE_TESTS_HW_EXPECT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "hw_stream.h"

namespace icdtest {

using HwWords = std::vector<uint32_t>;

/* The header word of a state load of count registers from reg. */
inline uint32_t hwLoadHeader(uint32_t reg, uint32_t count = 1, bool fixedPoint = false) {
    return HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_fixed_point(fixedPoint ? 1u : 0u) |
           hw_cmd_load_state_count(count) | hw_cmd_load_state_address(reg);
}

/* A state load of values into the consecutive registers from reg, with the
 * filler word an even count takes. */
inline HwWords hwLoad(uint32_t reg, std::initializer_list<uint32_t> values,
                      bool fixedPoint = false) {
    HwWords w{hwLoadHeader(reg, static_cast<uint32_t>(values.size()), fixedPoint)};
    w.insert(w.end(), values.begin(), values.end());
    if (values.size() % 2 == 0)
        w.push_back(HW_FILLER);
    return w;
}

/* A single-register state load. */
inline HwWords hwLoad(uint32_t reg, uint32_t value) {
    return hwLoad(reg, {value});
}

/* A state load whose values are fixed point (scissor and render-area loads). */
inline HwWords hwLoadFixed(uint32_t reg, std::initializer_list<uint32_t> values) {
    return hwLoad(reg, values, true);
}

/* A semaphore token: the unit that signals and the unit that waits. */
inline uint32_t hwToken(uint32_t target, uint32_t source, uint32_t prefix = 0) {
    return hw_fe_semaphore_prefix(prefix) | hw_fe_semaphore_target(target) |
           hw_fe_semaphore_source(source);
}

/* A stall on token. */
inline HwWords hwStall(uint32_t token) {
    return {HW_CMD_STALL_HEADER, token};
}

/* The parts joined in order. */
inline HwWords hwCat(std::initializer_list<HwWords> parts) {
    HwWords out;
    for (const HwWords &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

/* The first line where two listings differ, and both listings whole. */
inline std::string hwPartingMessage(const std::vector<std::string> &a,
                                    const std::vector<std::string> &b) {
    std::ostringstream m;
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    m << "streams part at line " << i << ":\n  got      "
      << (i < a.size() ? a[i] : std::string("(end)")) << "\n  expected "
      << (i < b.size() ? b[i] : std::string("(end)")) << "\ngot:\n";
    for (const std::string &l : a)
        m << "  " << l << "\n";
    m << "expected:\n";
    for (const std::string &l : b)
        m << "  " << l << "\n";
    return m.str();
}

/* Success when got and expected hold the same words; else the first line of
 * their listings that differs and both listings whole. */
inline ::testing::AssertionResult hwSameWords(const HwWords &got, const HwWords &expected) {
    if (got == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << hwPartingMessage(hwDescribeWords(got), hwDescribeWords(expected));
}

/* (register, value) pairs of single-register loads. */
using HwLoadList = std::vector<std::pair<uint32_t, uint32_t>>;

/* Success when got and expected hold the same loads in the same order; else
 * the first load that differs by its register's fields, and both lists. */
inline ::testing::AssertionResult hwSameLoads(const HwLoadList &got, const HwLoadList &expected) {
    if (got == expected)
        return ::testing::AssertionSuccess();
    const auto listing = [](const HwLoadList &loads) {
        std::vector<std::string> out;
        for (const auto &l : loads)
            out.push_back(hwDescribe(l.first, l.second));
        return out;
    };
    return ::testing::AssertionFailure() << hwPartingMessage(listing(got), listing(expected));
}

} // namespace icdtest

#endif
