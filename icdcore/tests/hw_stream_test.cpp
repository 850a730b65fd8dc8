// The test helpers that read words through the hardware vocabulary: a
// stream description tells two streams apart exactly when their words
// differ and names the field a difference is in; features set by name land
// on the bit the chip-flag reader sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw_stream.h"
#include "qx_chip_feature.h"
#include "vocabulary_loads.h"

namespace {

using Words = std::vector<uint32_t>;
using icdtest::hwDescribeWords;
using icdtest::loadOne;
using icdtest::loadRun;

// True as soon as one line contains the text as a substring. Lines are searched one at a time, so
// text split across two lines is not found, and an empty list gives false.
bool mentions(const std::vector<std::string> &lines, const std::string &text) {
    for (const std::string &l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(HwStreamDescription, StreamsThatDifferDescribeApart) {
    // Mode 1 and group count 3. The first case XORs the mode with 3, and 1 ^ 3 = 2, hence the
    // expected MODE=2 with the group count unchanged.
    const uint32_t config = hw_sh_compute_config_mode(1) | hw_sh_compute_config_groups(3);
    // This header takes one more word. In the last case 5 fills that place and the following 0
    // names no command, so the differing final word must still be shown although decoding has
    // already failed.
    const uint32_t stall = HW_CMD_STALL_HEADER;
    struct Case {
        const char *name;
        Words a, b;
        const char *named; /* text the description of b shows, or null */
    } const cases[] = {
        {"one field of a value",
         {loadOne(HW_SH_COMPUTE_CONFIG), config},
         {loadOne(HW_SH_COMPUTE_CONFIG), config ^ hw_sh_compute_config_mode(3)},
         "MODE=2"},
        {"bits outside every field",
         {loadOne(HW_SH_COMPUTE_CONFIG), config},
         {loadOne(HW_SH_COMPUTE_CONFIG), config | 1u << 31},
         "other bits 0x80000000"},
        {"one load of three, or three of one",
         {loadRun(HW_SH_GROUPS, 3), 1, 2, 3},
         {loadOne(HW_SH_GROUPS), 1, loadOne(HW_SH_GROUPS + 1), 2, loadOne(HW_SH_GROUPS + 2), 3},
         "COUNT=1"},
        {"the filler of an even load",
         {loadRun(HW_SH_GROUPS, 2), 1, 2, HW_FILLER},
         {loadRun(HW_SH_GROUPS, 2), 1, 2, 0},
         "filler 0x00000000"},
        {"the fixed-point flag",
         {loadOne(HW_PA_SCISSOR_LEFT), 5},
         {loadOne(HW_PA_SCISSOR_LEFT) | hw_cmd_load_state_fixed_point(1), 5},
         "FIXED_POINT=1"},
        {"a register",
         {loadOne(HW_SH_GROUP_BASE_X), 7},
         {loadOne(HW_SH_GROUP_BASE_Y), 7},
         "SH_GROUP_BASE_Y"},
        {"a command's second word", {stall, 1}, {stall, 2}, "0x00000002"},
        {"words that do not decode", {stall, 5, 0, 0}, {stall, 5, 0, 1}, "0x00000001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the table itself: a row with equal streams would make the inequality below demand
        // the impossible. Being an assertion, it ends the whole test, not just this row.
        ASSERT_NE(c.a, c.b);
        const std::vector<std::string> a = hwDescribeWords(c.a), b = hwDescribeWords(c.b);
        EXPECT_NE(a, b);
        // Without this, a description that changed from call to call would pass the inequality
        // above.
        EXPECT_EQ(hwDescribeWords(c.a), a) << "the same words describe alike";
        if (c.named != nullptr) {
            EXPECT_TRUE(mentions(b, c.named)) << testing::PrintToString(b);
        }
    }
}

TEST(HwStreamDescription, FeaturesSetByNameAreTheFlagsTheDriverReads) {
    const enum hw_feature features[] = {HW_FEATURE_BLT_MULTI_CORE, HW_FEATURE_VARNO5,
                                        HW_FEATURE_TEXTURE_8K, HW_FEATURE_TS_ALWAYS};
    qxsCHIP_FEATURE_RECORD row;
    // Zeroed so that a flag reads true only because the loop set it.
    std::memset(&row, 0, sizeof row);
    for (enum hw_feature f : features) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(icdtest::hwSetFeature(&row, f, true));
        EXPECT_TRUE(qxChipFlag(&row, f));
        // The flag reader shows only the bit it is asked for, so a stray bit set elsewhere would
        // go unnoticed in row. A fresh zeroed record lets the whole object be counted.
        qxsCHIP_FEATURE_RECORD alone;
        std::memset(&alone, 0, sizeof alone);
        icdtest::hwSetFeature(&alone, f, true);
        size_t bits = 0;
        // Counting byte by byte covers the full record, whichever field holds the feature.
        for (size_t b = 0; b < sizeof alone; ++b)
            bits += static_cast<size_t>(
                __builtin_popcount(reinterpret_cast<const unsigned char *>(&alone)[b]));
        EXPECT_EQ(bits, 1u) << "one bit per feature";
        // Clearing also returns row to all zeros for the next feature.
        ASSERT_TRUE(icdtest::hwSetFeature(&row, f, false));
        EXPECT_FALSE(qxChipFlag(&row, f));
    }
}

} // namespace
