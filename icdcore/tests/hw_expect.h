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

/* A word by the fields of a command (opcode bits excluded), named values by
 * name, the bits no field covers last. */
inline std::string hwDescribeCommandWord(const hw_cmd_desc &cmd, uint32_t word) {
    std::string s = std::string(cmd.name) + " {";
    uint32_t covered = HW_CMD_OPCODE__MASK;
    for (uint32_t i = 0; i < cmd.fieldCount; ++i) {
        const hw_field_desc &f = cmd.fields[i];
        const uint32_t width = f.hi - f.lo + 1;
        const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u) << f.lo;
        covered |= mask;
        const uint32_t v = (word & mask) >> f.lo;
        s += std::string(i == 0 ? "" : ", ") + f.name + "=";
        const char *named = nullptr;
        for (uint32_t k = 0; k < f.valueCount; ++k)
            if (f.values[k].value == v)
                named = f.values[k].name;
        s += named != nullptr ? std::string(named) : std::to_string(v);
    }
    if ((word & ~covered) != 0)
        s += std::string(cmd.fieldCount == 0 ? "" : ", ") + "other bits " + hwHex(word & ~covered);
    return s + "}";
}

/* The stream written out one line per register loaded or command, through
 * the decode table. Two streams list alike exactly when their words are
 * equal: a state load shows its register count and fixed-point flag when
 * they are not the plain single load, each value by its register's fields,
 * and its filler; a stall shows its token by the semaphore's fields; other
 * commands show their first word by their fields and the rest in
 * hexadecimal; words that do not decode are listed as they are. */
inline std::vector<std::string> hwListing(const HwWords &words) {
    std::vector<std::string> out;
    const HwStream s = hwDecode(words);
    size_t end = 0;
    for (const HwCommand &c : s.commands) {
        end = c.at + c.words.size();
        const uint32_t head = c.words[0];
        if (c.desc->opcode == HW_CMD_LOAD_STATE) {
            const uint32_t first = hw_cmd_load_state_address_get(head);
            const uint32_t count = hw_cmd_load_state_count_get(head);
            const bool fixed = hw_cmd_load_state_fixed_point_get(head) != 0;
            const std::string indent = count > 1 || fixed ? "  " : "";
            if (!indent.empty())
                out.push_back("LOAD_STATE of " + std::to_string(count) + " from " +
                              hwRegName(first) + (fixed ? ", fixed point" : ""));
            for (uint32_t k = 0; k < count; ++k)
                out.push_back(indent + hwDescribe(first + k, c.words[1 + k]));
            if (c.words.size() > 1 + count)
                out.push_back(indent + "filler " + hwHex(c.words.back()));
            continue;
        }
        std::string line = hwDescribeCommandWord(*c.desc, head);
        for (size_t k = 1; k < c.words.size(); ++k)
            line += " " + (c.desc->opcode == HW_CMD_STALL ? hwDescribe(HW_FE_SEMAPHORE, c.words[k])
                                                          : hwHex(c.words[k]));
        out.push_back(line);
    }
    if (!s.error.empty())
        out.push_back("not decoded: " + s.error);
    for (size_t k = end; k < words.size(); ++k)
        out.push_back("word " + std::to_string(k) + " " + hwHex(words[k]));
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
    return ::testing::AssertionFailure() << hwPartingMessage(hwListing(got), hwListing(expected));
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
