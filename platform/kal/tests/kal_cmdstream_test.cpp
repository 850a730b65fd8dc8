/* The front end's command-stream decoder: well-formed streams decode into
 * their commands, and each broken rule is reported at its word. */
#include <gtest/gtest.h>

#include <vector>

#include "kal_cmdstream.h"

namespace {

struct BadCase {
    const char *name;
    std::vector<uint32_t> words;
    kal_cmdstream_error error;
    size_t errorWord;
};

TEST(KalCmdStream, BrokenRulesAreReportedAtTheirWord) {
    const BadCase cases[] = {
        {"odd length", {0x08010E02, 0x701, 0x48000000}, KAL_CMDSTREAM_ODD_LENGTH, 3},
        {"unknown opcode", {0x10000000, 0}, KAL_CMDSTREAM_BAD_OPCODE, 0},
        {"load of no register", {0x08000E02, 0}, KAL_CMDSTREAM_BAD_COUNT, 0},
        {"load past the end", {0x08010E02, 1, 0x08030E02, 1}, KAL_CMDSTREAM_TRUNCATED, 2},
        {"two registers, wrong filler", {0x08020E02, 1, 2, 0}, KAL_CMDSTREAM_BAD_FILLER, 3},
        {"draw past the end", {0x60000001, 3}, KAL_CMDSTREAM_TRUNCATED, 0},
        {"chip select with a second word", {0x68000001, 7}, KAL_CMDSTREAM_BAD_RESERVED, 0},
        {"post-draw with a second word", {0x9800001F, 1}, KAL_CMDSTREAM_BAD_RESERVED, 0},
        {"no-op with a second word", {0x18000000, 5}, KAL_CMDSTREAM_BAD_RESERVED, 0},
        {"draw with a last word", {0x60040001, 3, 0, 9}, KAL_CMDSTREAM_BAD_RESERVED, 0},
        {"fence wait with a stray bit", {0x7801000A, 0x100}, KAL_CMDSTREAM_BAD_RESERVED, 0},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        size_t at = 99;
        EXPECT_EQ(kal_cmdstream_decode(c.words.data(), c.words.size(), nullptr, 0, nullptr, 0,
                                       nullptr, &at),
                  c.error);
        EXPECT_EQ(at, c.errorWord);
    }
}

TEST(KalCmdStream, DecodesEachKindWithItsFields) {
    const std::vector<uint32_t> words = {
        0x08010E02, 0x701,                          // one-register load
        0x48000000, 0x701,                          // stall
        0x08020500, 1,          2, HW_FILLER,       // two registers and the filler
        0x08030600, 1,          2, 3,               // three registers
        0x0C010300, 0x00100010,                     // fixed-point scissor load
        0x68000002, 0,                              // chip select core 1
        0x60140005, 0x01000003, 7, 0,               // indexed draw
        0xA8040001, 0,          3, 4,         0, 0, // draw with first instance
        0x80000104, 0x1000,                         // draw indirect
        0x88000000, 0x2000,                         // dispatch indirect
        0x9800001F, 0,                              // post-draw
        0x7800000A, 0x3000,                         // fence wait on a slot
        0x7802000A, 0x4000,                         // fence wait on a counter
        0x18000000, 0,                              // no-op
    };
    const struct {
        uint32_t opcode, offset, wordCount, reg, count, fixedPoint, arg;
    } expected[] = {
        {HW_CMD_LOAD_STATE, 0, 2, 0x0E02, 1, 0, 0x701},
        {HW_CMD_STALL, 2, 2, 0, 0, 0, 0x701},
        {HW_CMD_LOAD_STATE, 4, 4, 0x0500, 2, 0, 1},
        {HW_CMD_LOAD_STATE, 8, 4, 0x0600, 3, 0, 1},
        {HW_CMD_LOAD_STATE, 12, 2, 0x0300, 1, 1, 0x00100010},
        {HW_CMD_CHIP_SELECT, 14, 2, 0, 0, 0, 0},
        {HW_CMD_DRAW, 16, 4, 0, 0, 0, 0x01000003},
        {HW_CMD_DRAW_INSTANCED, 20, 6, 0, 0, 0, 0},
        {HW_CMD_DRAW_INDIRECT, 26, 2, 0, 0, 0, 0x1000},
        {HW_CMD_DISPATCH_INDIRECT, 28, 2, 0, 0, 0, 0x2000},
        {HW_CMD_POST_DRAW, 30, 2, 0, 0, 0, 0},
        {HW_CMD_WAIT_FENCE, 32, 2, 0, 0, 0, 0x3000},
        {HW_CMD_WAIT_FENCE, 34, 2, 0, 0, 0, 0x4000},
        {HW_CMD_NOP, 36, 2, 0, 0, 0, 0},
    };
    const size_t n = sizeof expected / sizeof expected[0];
    std::vector<kal_cmd> out(n);
    size_t decoded = 0;
    ASSERT_EQ(kal_cmdstream_decode(words.data(), words.size(), nullptr, 0, out.data(), out.size(),
                                   &decoded, nullptr),
              KAL_CMDSTREAM_OK);
    ASSERT_EQ(decoded, n);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].opcode, expected[i].opcode);
        EXPECT_EQ(out[i].offset, expected[i].offset);
        EXPECT_EQ(out[i].wordCount, expected[i].wordCount);
        EXPECT_EQ(out[i].reg, expected[i].reg);
        EXPECT_EQ(out[i].count, expected[i].count);
        EXPECT_EQ(out[i].fixedPoint, expected[i].fixedPoint);
        EXPECT_EQ(out[i].arg, expected[i].arg);
    }
    /* One command fewer room than needed is reported, not overrun. */
    EXPECT_EQ(kal_cmdstream_decode(words.data(), words.size(), nullptr, 0, out.data(), n - 1,
                                   &decoded, nullptr),
              KAL_CMDSTREAM_OUT_OF_ROOM);
    EXPECT_EQ(decoded, n - 1);
}

TEST(KalCmdStream, MaskBytesAreOnePerTwoWords) {
    const uint32_t words[] = {0x08010E02, 0x701, 0x48000000, 0x701};
    const uint8_t mask[] = {1, 1, 1};
    EXPECT_EQ(kal_cmdstream_decode(words, 4, mask, 2, nullptr, 0, nullptr, nullptr),
              KAL_CMDSTREAM_OK);
    EXPECT_EQ(kal_cmdstream_decode(words, 4, mask, 3, nullptr, 0, nullptr, nullptr),
              KAL_CMDSTREAM_MASK_LENGTH);
    EXPECT_EQ(kal_cmdstream_decode(words, 4, mask, 1, nullptr, 0, nullptr, nullptr),
              KAL_CMDSTREAM_MASK_LENGTH);
}

TEST(KalCmdStream, LoadSizes) {
    EXPECT_EQ(kal_cmdstream_load_words(1), 2u);
    EXPECT_EQ(kal_cmdstream_load_words(2), 4u);
    EXPECT_EQ(kal_cmdstream_load_words(3), 4u);
    EXPECT_EQ(kal_cmdstream_load_words(HW_LOAD_COUNT_MAX), 1024u);
}

} // namespace
