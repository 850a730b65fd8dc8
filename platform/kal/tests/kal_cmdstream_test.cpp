/* The front end's command-stream decoder: well-formed streams decode into
 * their commands, and each broken rule is reported at its word. */
#include <gtest/gtest.h>

#include <vector>

#include "kal_cmdstream.h"

namespace {

/* State load header of count registers from reg. */
constexpr uint32_t load(uint32_t reg, uint32_t count, uint32_t fixedPoint = 0) {
    // Fields are shifted into place without masking or checks, so the tests can also build headers
    // that break the rules, such as a count of 0.
    return HW_CMD_LOAD_STATE_HEADER | fixedPoint << HW_CMD_LOAD_STATE_FIXED_POINT__SHIFT |
           count << HW_CMD_LOAD_STATE_COUNT__SHIFT | reg << HW_CMD_LOAD_STATE_ADDRESS__SHIFT;
}
/* A front-end-to-pixel-engine semaphore token. */
constexpr uint32_t kToken = HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE << HW_FE_SEMAPHORE_TARGET__SHIFT |
                            HW_FE_SEMAPHORE_SOURCE_FRONT_END << HW_FE_SEMAPHORE_SOURCE__SHIFT;
constexpr uint32_t kTriangles = HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST;
/* A draw of primitive, indexed or not, of instances (low bits). */
constexpr uint32_t draw(uint32_t indexed, uint32_t instances) {
    // Only the low instance bits fit in the header; the high ones travel in the draw's second
    // word, next to the count.
    return HW_CMD_DRAW_HEADER | indexed << HW_CMD_DRAW_INDEXED__SHIFT |
           kTriangles << HW_CMD_DRAW_PRIMITIVE__SHIFT |
           instances << HW_CMD_DRAW_INSTANCES_LOW__SHIFT;
}
constexpr uint32_t selectCores(uint32_t mask) {
    // One bit per core: a mask of 2 selects core 1 alone.
    return HW_CMD_CHIP_SELECT_HEADER | mask << HW_CMD_CHIP_SELECT_CORE_MASK__SHIFT;
}
/* A fence wait of the front end; compare: until the wait value. */
constexpr uint32_t waitFence(uint32_t compare) {
    return HW_CMD_WAIT_FENCE_HEADER | compare << HW_CMD_WAIT_FENCE_COMPARE__SHIFT |
           HW_CMD_WAIT_FENCE_UNIT_FRONT_END << HW_CMD_WAIT_FENCE_UNIT__SHIFT;
}
/* Opcode 2, which names no command. */
constexpr uint32_t kNoCommandOpcode = 2;

// One broken stream, the error it must give and the index of the word the decoder must report.
struct BadCase {
    const char *name;
    std::vector<uint32_t> words;
    kal_cmdstream_error error;
    size_t errorWord;
};

TEST(KalCmdStream, BrokenRulesAreReportedAtTheirWord) {
    // Most errors are reported at the first word of the command at fault, even when the wrong word
    // comes later: the draw with a bad last word reports 0, not 3. A wrong filler is reported at
    // the filler itself, and an odd length at the stream's length. In the load past the end, three
    // registers need four words from word 2, but only two are left.
    const BadCase cases[] = {
        {"odd length",
         {load(HW_FE_SEMAPHORE, 1), kToken, HW_CMD_STALL_HEADER},
         KAL_CMDSTREAM_ODD_LENGTH,
         3},
        {"unknown opcode",
         {kNoCommandOpcode << HW_CMD_OPCODE__SHIFT, 0},
         KAL_CMDSTREAM_BAD_OPCODE,
         0},
        {"load of no register", {load(HW_FE_SEMAPHORE, 0), 0}, KAL_CMDSTREAM_BAD_COUNT, 0},
        {"load past the end",
         {load(HW_FE_SEMAPHORE, 1), 1, load(HW_FE_SEMAPHORE, 3), 1},
         KAL_CMDSTREAM_TRUNCATED,
         2},
        {"two registers, wrong filler",
         {load(HW_FE_SEMAPHORE, 2), 1, 2, 0},
         KAL_CMDSTREAM_BAD_FILLER,
         3},
        {"draw past the end",
         {HW_CMD_DRAW_HEADER | hw_cmd_draw_instances_low(1), 3},
         KAL_CMDSTREAM_TRUNCATED,
         0},
        {"chip select with a second word", {selectCores(1), 7}, KAL_CMDSTREAM_BAD_RESERVED, 0},
        {"post-draw with a second word",
         {HW_CMD_POST_DRAW_FIRST_WORD, 1},
         KAL_CMDSTREAM_BAD_RESERVED,
         0},
        {"no-op with a second word", {HW_CMD_NOP_HEADER, 5}, KAL_CMDSTREAM_BAD_RESERVED, 0},
        {"draw with a last word", {draw(0, 1), 3, 0, 9}, KAL_CMDSTREAM_BAD_RESERVED, 0},
        // The bit below COMPARE is in no field of the fence wait.
        {"fence wait with a stray bit",
         {waitFence(0) | HW_CMD_WAIT_FENCE_COMPARE__MASK >> 1, 0x100},
         KAL_CMDSTREAM_BAD_RESERVED,
         0},
    };
    // The unknown-opcode case rests on this: if the opcode table ever gains a command 2, the test
    // stops here with the cause in plain sight.
    ASSERT_EQ(hw_cmd_find(kNoCommandOpcode), nullptr);
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 99, so a decoder that leaves the position unwritten fails the check.
        size_t at = 99;
        // Null output with no room asks for checking alone, and is not reported as out of room.
        EXPECT_EQ(kal_cmdstream_decode(c.words.data(), c.words.size(), nullptr, 0, nullptr, 0,
                                       nullptr, &at),
                  c.error);
        EXPECT_EQ(at, c.errorWord);
    }
}

// Decodes one stream holding a command of each kind and compares every field, then decodes it
// again with too little room.
TEST(KalCmdStream, DecodesEachKindWithItsFields) {
    // A value of the fixed-point scissor load, and a draw's second word:
    // count 3 and instance bits 23..16 of 1.
    const uint32_t kScissor = 0x00100010;
    // The high instance bits sit above the count in the same word.
    const uint32_t kDrawCount = 1u << HW_DRAW_INSTANCES_HIGH_SHIFT | 3;
    const std::vector<uint32_t> words = {
        load(HW_FE_SEMAPHORE, 1),
        kToken, // one-register load
        HW_CMD_STALL_HEADER,
        kToken, // stall
        load(HW_PE_DEPTH_CONFIG, 2),
        1,
        2,
        HW_FILLER, // two registers and the filler
        load(HW_SH_GROUPS, 3),
        1,
        2,
        3, // three registers
        load(HW_PA_SCISSOR_LEFT, 1, 1),
        kScissor, // fixed-point scissor load
        selectCores(2),
        0, // chip select core 1
        draw(1, 5),
        kDrawCount,
        7,
        0, // indexed draw
        HW_CMD_DRAW_INSTANCED_HEADER | hw_cmd_draw_instanced_primitive(kTriangles) |
            hw_cmd_draw_instanced_instances_low(1),
        0,
        3,
        4,
        0,
        0, // draw with first instance
        HW_CMD_DRAW_INDIRECT_HEADER | hw_cmd_draw_indirect_indexed(1) |
            hw_cmd_draw_indirect_primitive(kTriangles),
        0x1000, // draw indirect
        HW_CMD_DISPATCH_INDIRECT_HEADER,
        0x2000, // dispatch indirect
        HW_CMD_POST_DRAW_FIRST_WORD,
        0, // post-draw
        waitFence(0),
        0x3000, // fence wait on a slot
        waitFence(1),
        0x4000, // fence wait on a counter
        HW_CMD_NOP_HEADER,
        0, // no-op
    };
    // Offsets and sizes are in words, and each offset is the previous one plus its wordCount. The
    // size takes in header and filler: two registers make 1 + 2 + 1 = 4 words, three make 1 + 3 =
    // 4 with no filler. arg is the command's second word, which for a load is its first value; reg
    // and count stay 0 for anything but a load. A new command in the stream needs its row here, in
    // the same place.
    const struct {
        uint32_t opcode, offset, wordCount, reg, count, fixedPoint, arg;
    } expected[] = {
        {HW_CMD_LOAD_STATE, 0, 2, HW_FE_SEMAPHORE, 1, 0, kToken},
        {HW_CMD_STALL, 2, 2, 0, 0, 0, kToken},
        {HW_CMD_LOAD_STATE, 4, 4, HW_PE_DEPTH_CONFIG, 2, 0, 1},
        {HW_CMD_LOAD_STATE, 8, 4, HW_SH_GROUPS, 3, 0, 1},
        {HW_CMD_LOAD_STATE, 12, 2, HW_PA_SCISSOR_LEFT, 1, 1, kScissor},
        {HW_CMD_CHIP_SELECT, 14, 2, 0, 0, 0, 0},
        {HW_CMD_DRAW, 16, 4, 0, 0, 0, kDrawCount},
        {HW_CMD_DRAW_INSTANCED, 20, 6, 0, 0, 0, 0},
        {HW_CMD_DRAW_INDIRECT, 26, 2, 0, 0, 0, 0x1000},
        {HW_CMD_DISPATCH_INDIRECT, 28, 2, 0, 0, 0, 0x2000},
        {HW_CMD_POST_DRAW, 30, 2, 0, 0, 0, 0},
        {HW_CMD_WAIT_FENCE, 32, 2, 0, 0, 0, 0x3000},
        {HW_CMD_WAIT_FENCE, 34, 2, 0, 0, 0, 0x4000},
        {HW_CMD_NOP, 36, 2, 0, 0, 0, 0},
    };
    const size_t n = sizeof expected / sizeof expected[0];
    // Exactly as many entries as commands, so a full buffer must still count as success.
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
    // The commands that did fit are still counted: 13 of the 14.
    EXPECT_EQ(decoded, n - 1);
}

TEST(KalCmdStream, MaskBytesAreOnePerTwoWords) {
    const uint32_t words[] = {load(HW_FE_SEMAPHORE, 1), kToken, HW_CMD_STALL_HEADER, kToken};
    // One byte more than four words need, so the call that passes a length of 3 stays inside the
    // array.
    const uint8_t mask[] = {1, 1, 1};
    EXPECT_EQ(kal_cmdstream_decode(words, 4, mask, 2, nullptr, 0, nullptr, nullptr),
              KAL_CMDSTREAM_OK);
    // Four words take exactly two mask bytes; a longer mask is refused just like a shorter one.
    EXPECT_EQ(kal_cmdstream_decode(words, 4, mask, 3, nullptr, 0, nullptr, nullptr),
              KAL_CMDSTREAM_MASK_LENGTH);
    EXPECT_EQ(kal_cmdstream_decode(words, 4, mask, 1, nullptr, 0, nullptr, nullptr),
              KAL_CMDSTREAM_MASK_LENGTH);
}

TEST(KalCmdStream, LoadSizes) {
    // Header plus registers, rounded up to an even number of words: 1 + 1 = 2, while 1 + 2 = 3
    // becomes 4.
    EXPECT_EQ(kal_cmdstream_load_words(1), 2u);
    EXPECT_EQ(kal_cmdstream_load_words(2), 4u);
    EXPECT_EQ(kal_cmdstream_load_words(3), 4u);
    // The largest count, with its header and any filler, fills 1024 words.
    EXPECT_EQ(kal_cmdstream_load_words(HW_LOAD_COUNT_MAX), 1024u);
}

} // namespace
