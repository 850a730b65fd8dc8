// The generated hardware vocabulary: its decode table finds what the data
// file names (and nothing else), its field helpers pack and unpack words as
// worked out by hand, its value check rejects words that do not fit, and its
// feature indices address the same bits as the chip feature lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "gpu_hw.h"
#include "qx_chip_feature.h"

namespace {

struct RegCase {
    uint32_t address;
    const char *engine; // nullptr: no register is named there
    const char *name;
};

TEST(HwdbTest, FindsEachRegisterOverItsWholeRange) {
    const RegCase cases[] = {
        {0x5000, "BLT", "SRC_ADDRESS"}, {0x5006, "BLT", "DST_ADDRESS"},
        {0x5009, "BLT", "DST_CONFIG"},  {0x5002, "BLT", "SRC_CONFIG"},
        {0x503D, "BLT", "SRC_END"},     {0x50CD, "BLT", "DST_END"},
        {0x5012, "BLT", "CLEAR_VALUE"}, {0x0E03, "FE", "CACHE_FLUSH"},
        {0x0309, "PA", "CLIP_BOTTOM"},  {0x0300, "PA", "SCISSOR_LEFT"},
        {0x030A, nullptr, nullptr},     {0x5001, nullptr, nullptr},
        {0xFFFF, nullptr, nullptr},     {0x0000, nullptr, nullptr},
    };
    for (const RegCase &c : cases) {
        const hw_reg_desc *r = hw_reg_find(c.address);
        SCOPED_TRACE(c.address);
        if (c.engine == nullptr) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->engine, c.engine);
        EXPECT_STREQ(r->name, c.name);
    }
}

TEST(HwdbTest, TableIsSortedWithoutOverlapAndAgreesWithTheHeader) {
    ASSERT_GT(hw_reg_count, 1u);
    for (size_t i = 1; i < hw_reg_count; ++i)
        EXPECT_GE(hw_regs[i].address, hw_regs[i - 1].address + hw_regs[i - 1].count)
            << hw_regs[i].name;
    // A few names of the header against the table, one per engine.
    EXPECT_EQ(hw_reg_find(HW_BLT_LOCK)->address, 0x502Eu);
    EXPECT_STREQ(hw_reg_find(HW_FE_SEMAPHORE)->name, "SEMAPHORE");
    EXPECT_STREQ(hw_reg_find(HW_RS_KICK)->name, "KICK");
    EXPECT_EQ(hw_reg_find(HW_BLT_CLEAR_VALUE + 1), hw_reg_find(HW_BLT_CLEAR_VALUE));
}

TEST(HwdbTest, FieldHelpersPackAndUnpackAsWorkedByHand) {
    // The linear fill's surface word: stride 4096 bytes, format code 6.
    EXPECT_EQ(hw_blt_src_config_stride(4096) | hw_blt_src_config_format(6), 0x00C01000u);
    EXPECT_EQ(hw_blt_dst_config_format_get(0x00C01000u), 6u);
    EXPECT_EQ(hw_blt_dst_config_stride_get(0x00C01000u), 4096u);
    // Four samples, tiled and super-tiled.
    EXPECT_EQ(hw_blt_dst_config_msaa(HW_BLT_DST_CONFIG_MSAA_X4) | hw_blt_dst_config_tiled(1) |
                  hw_blt_dst_config_super_tiled(1),
              0x78000000u);
    // Pack keeps a value inside its field.
    EXPECT_EQ(hw_blt_size_width(0x12345), 0x2345u);
    EXPECT_EQ(hw_blt_size_height(3) | hw_blt_size_width(64), 0x00030040u);
    // Tokens: front end to pixel engine, and core 2 to core 1.
    EXPECT_EQ(hw_fe_semaphore_source(HW_FE_SEMAPHORE_SOURCE_FRONT_END) |
                  hw_fe_semaphore_target(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE),
              0x701u);
    EXPECT_EQ(hw_fe_semaphore_source(HW_FE_SEMAPHORE_SOURCE_FRONT_END) |
                  hw_fe_semaphore_target(HW_FE_SEMAPHORE_TARGET_CORE_TO_CORE) |
                  hw_fe_semaphore_source_core(2) | hw_fe_semaphore_target_core(1),
              0x01200F01u);
    // A state load of two registers from 0x0E1A.
    EXPECT_EQ(HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(2) |
                  hw_cmd_load_state_address(HW_FE_MEM_WRITE_ADDRESS),
              0x08020E1Au);
    EXPECT_EQ(hw_cmd_opcode_get(0x48000000u), HW_CMD_STALL);
    EXPECT_EQ(hw_cmd_load_state_count_get(0x0BFF0000u), 1023u);
}

// Fields of 64-bit words reach past bit 31 and keep their upper halves: the
// words the driver hands the shader back end, worked by hand.
TEST(HwdbTest, SixtyFourBitWordsKeepTheirUpperBits) {
    // A patched variant's link options without device flags.
    EXPECT_EQ(HW_SHADER_OPTIONS_LIBRARY__MASK | HW_SHADER_OPTIONS_PATCH_VARIANT__MASK |
                  HW_SHADER_OPTIONS_SPIRV__MASK |
                  hw_shader_options_steps(HW_SHADER_OPTIONS_STEPS_LINK),
              0x8000001009Full);
    EXPECT_EQ(hw_shader_options_single_sample(1) | hw_shader_options_graphics(1), 0x20020000000ull);
    // Every pass set off; a word whose pass 8 is set explicitly.
    EXPECT_EQ(hw_shader_optimize_passes_set(HW_SHADER_OPTIMIZE_ALL), 0x000FFFFF00000000ull);
    EXPECT_EQ(hw_shader_optimize_passes_set_get(0x0000010000000000ull),
              HW_SHADER_OPTIMIZE_PASSES_ROBUSTNESS);
    // Pack keeps a value inside its field, also above bit 31.
    EXPECT_EQ(hw_shader_optimize_passes_set(0x1FFFFFull), 0x000FFFFF00000000ull);
    EXPECT_EQ(hw_shader_options_library_get(~0ull), 1ull);
    // The helpers are constant expressions: the driver builds named words
    // from them.
    static_assert(hw_shader_options_depth_stencil(1) == 0x40000000000ull, "bit 42");
}

struct FitCase {
    uint32_t address;
    uint32_t value;
    bool fits;
    const char *why; // the reason given when it does not fit
};

TEST(HwdbTest, ValueCheckRejectsWordsThatDoNotFit) {
    const FitCase cases[] = {
        {0x5002, 0x00C01000u, true, nullptr},
        {0x5002, 0x78000000u, true, nullptr}, // MSAA 3 is named
        {0x5002, 0x10000000u, false, "MSAA"}, // MSAA 2 is not
        {0x5002, 0x80000000u, false, "bits outside the fields"},
        {0x0E02, 0x701u, true, nullptr},
        {0x0E02, 0x702u, false, "SOURCE"}, // unit 2 is no source
        {0x0E02, 0x30001001u, true, nullptr},
        {0x0E02, 0x40000701u, false, "bits outside the fields"},
        {0x5011, 0xFFFFFFFFu, true, nullptr}, // no fields: any value
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.address);
        SCOPED_TRACE(c.value);
        const hw_reg_desc *r = hw_reg_find(c.address);
        ASSERT_NE(r, nullptr);
        const char *why = nullptr;
        EXPECT_EQ(hw_value_fits(r->fields, r->fieldCount, c.value, &why) != 0, c.fits);
        if (!c.fits) {
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, c.why);
        }
    }
}

TEST(HwdbTest, CommandsHaveUniqueOpcodesAndEvenLengths) {
    std::set<uint32_t> opcodes;
    for (size_t i = 0; i < hw_cmd_count; ++i) {
        EXPECT_TRUE(opcodes.insert(hw_cmds[i].opcode).second) << hw_cmds[i].name;
        EXPECT_EQ(hw_cmds[i].words % 2, 0u) << hw_cmds[i].name;
        EXPECT_EQ(hw_cmd_find(hw_cmds[i].opcode), &hw_cmds[i]);
    }
    EXPECT_EQ(hw_cmd_find(HW_CMD_DRAW_INSTANCED)->words, 6u);
    EXPECT_EQ(hw_cmd_find(2), nullptr);
}

TEST(HwdbTest, FeatureBitsAddressTheChipRecordAsTheLookupDoes) {
    // Set one byte.bit at a time in a zero row; the named feature (and only
    // it among the named ones) reads as set through qxChipFlag.
    for (size_t i = 0; i < hw_feature_count; ++i) {
        const hw_feature_desc &f = hw_features[i];
        SCOPED_TRACE(f.name);
        qxsCHIP_FEATURE_RECORD row;
        std::memset(&row, 0, sizeof row);
        reinterpret_cast<uint8_t *>(&row)[f.byte] = static_cast<uint8_t>(1u << f.bit);
        for (size_t j = 0; j < hw_feature_count; ++j)
            EXPECT_EQ(qxChipFlag(&row, hw_features[j].index), i == j ? 1 : 0)
                << hw_features[j].name;
        EXPECT_EQ(hw_feature_find(f.name), &f);
    }
    // Hand-worked: byte 0x217 bit 7 is bit 31 of flag word 6; w0.7 is bit 7.
    EXPECT_EQ(static_cast<unsigned>(HW_FEATURE_BLT_ENGINE), 6u * 32u + 31u);
    EXPECT_EQ(static_cast<unsigned>(HW_FEATURE_MSAA_4X), 7u);
    EXPECT_EQ(hw_feature_find("NO_SUCH_FEATURE"), nullptr);
}

TEST(HwdbTest, RecordTablesMatchTheStructs) {
    const hw_record_desc *r = hw_record_find("CONTEXT_OPEN");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->request, 1u);
    EXPECT_EQ(r->code, HW_REQ_CONTEXT_OPEN_CODE);
    EXPECT_EQ(r->size, sizeof(hw_req_context_open));
    ASSERT_EQ(r->memberCount, 3u);
    EXPECT_STREQ(r->members[0].name, "COMMAND");
    EXPECT_STREQ(r->members[1].name, "KERNEL_CONTEXT");
    EXPECT_EQ(r->members[1].offset, offsetof(hw_req_context_open, kernel_context));
    EXPECT_EQ(r->members[2].offset, offsetof(hw_req_context_open, context_id));
    const hw_record_desc *caps = hw_record_find("HW");
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->request, 0u);
    EXPECT_EQ(caps->size, sizeof(hw_caps_hw));
    ASSERT_GT(caps->memberCount, 0u);
    EXPECT_STREQ(caps->members[0].name, "FEATURE_FLAGS");
    EXPECT_EQ(caps->members[0].count, 7u);
    EXPECT_EQ(caps->members[0].count * caps->members[0].width, sizeof(hw_caps_hw{}.feature_flags));
    EXPECT_EQ(hw_record_find(nullptr), nullptr);
}

// Every request shares the header the kernel reads: its command code at the
// header's COMMAND and, where it carries one, the kernel context at the
// header's KERNEL_CONTEXT; no member reaches past its record, and the header
// words the device-control call writes (hardware type, core, fixed flag,
// status) are never a request's own member.
TEST(HwdbTest, RequestsShareTheHeader) {
    const hw_record_desc *header = hw_record_find("REQUEST");
    ASSERT_NE(header, nullptr);
    uint32_t requests = 0;
    for (size_t i = 0; i < hw_record_count; ++i) {
        const hw_record_desc &r = hw_records[i];
        for (uint32_t m = 0; m < r.memberCount; ++m)
            EXPECT_LE(r.members[m].offset + r.members[m].width * r.members[m].count, r.size)
                << r.name << "." << r.members[m].name;
        if (!r.request)
            continue;
        ++requests;
        EXPECT_GE(r.size, header->size) << r.name;
        for (uint32_t m = 0; m < r.memberCount; ++m) {
            const hw_member_desc &member = r.members[m];
            for (uint32_t h = 0; h < header->memberCount; ++h) {
                const hw_member_desc &word = header->members[h];
                const bool overlaps = member.offset < word.offset + word.width &&
                                      word.offset < member.offset + member.width * member.count;
                if (!overlaps)
                    continue;
                EXPECT_STREQ(member.name, word.name) << r.name;
                EXPECT_EQ(member.offset, word.offset) << r.name << "." << member.name;
            }
        }
    }
    EXPECT_GE(requests, 2u);
}

} // namespace
