/* Blend words of the pre-baked pipeline state and the write masks of
 * two-part render targets, against words worked out by hand. */
#include <gtest/gtest.h>

#include "hw_expect.h"
#include "varno5_blend.h"
#include "varno5_test_words.h"

namespace {

using icdtest::Chip;
using icdtest::emit;
using icdtest::Loads;

// Colour and alpha share the factors and the op, so a test that needs them to differ edits the
// returned state, as ExtraBits does with alphaBlendOp. Blending is on unless the caller passes
// VK_FALSE, and all four channels are written.
VkPipelineColorBlendAttachmentState blend(VkBlendFactor src, VkBlendFactor dst, VkBlendOp op,
                                          VkBool32 enable = VK_TRUE) {
    VkPipelineColorBlendAttachmentState a{};
    a.blendEnable = enable;
    a.srcColorBlendFactor = a.srcAlphaBlendFactor = src;
    a.dstColorBlendFactor = a.dstAlphaBlendFactor = dst;
    a.colorBlendOp = a.alphaBlendOp = op;
    a.colorWriteMask = 0xF;
    return a;
}

TEST(Blend, FactorTable) {
    // Indexed by the VkBlendFactor value. Source alpha is 6 in Vulkan and maps to 4, its inverse
    // is 7 and maps to 5; the dual-source factors 15 to 18 reuse codes 0 to 3.
    const uint32_t expected[19] = {0, 1, 2, 3, 8, 9, 4, 5, 6, 7, 13, 14, 11, 12, 10, 0, 1, 2, 3};
    for (uint32_t f = 0; f < 19; ++f)
        EXPECT_EQ(varno5_blendFactor(static_cast<VkBlendFactor>(f)), expected[f]) << f;
    // 19 is the first value past the table and 0x7FFFFFFF the enum's maximum; both must fall back
    // to 0, the code of VK_BLEND_FACTOR_ZERO, rather than index out of range.
    EXPECT_EQ(varno5_blendFactor(static_cast<VkBlendFactor>(19)), 0u);
    EXPECT_EQ(varno5_blendFactor(static_cast<VkBlendFactor>(0x7FFFFFFF)), 0u);
}

/* Source-alpha blending on attachments 0 and 1: the first has the enable
 * twice and no extra bits; the second takes both destination-inverse bits
 * and ALPHA_OVER with both features, the former alone without
 * BLEND_ADD_MINMAX, nothing without BLEND_ENABLE_EXTRA. */
TEST(Blend, SourceAlphaOverTwoAttachments) {
    const VkPipelineColorBlendAttachmentState a[2] = {
        blend(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD),
        blend(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD)};
    // Zeroed, so logic ops stay off. It only points at the array above, which must outlive the
    // emit calls in the loop.
    VkPipelineColorBlendStateCreateInfo state{};
    state.attachmentCount = 2;
    state.pAttachments = a;
    /* hardware factors 4 (source alpha) and 5 (one minus source alpha), op 0 */
    const uint32_t word = hw_pe_blend_config_enable(1) | hw_pe_blend_config_src_color(4) |
                          hw_pe_blend_config_dst_color(5) | hw_pe_blend_config_src_alpha(4) |
                          hw_pe_blend_config_dst_alpha(5);
    // The destination factor is one minus source alpha, hence the inverse field with its alpha
    // value.
    const uint32_t inverse =
        hw_blend_extra_dst_inverse_source(HW_BLEND_EXTRA_DST_INVERSE_SOURCE_ALPHA);
    struct Case {
        bool enableExtra, addMinMax; /* BLEND_ENABLE_EXTRA, BLEND_ADD_MINMAX */
        uint32_t extra;
    } const cases[] = {{true, true, inverse | HW_BLEND_EXTRA_ALPHA_OVER__MASK},
                       {true, false, inverse},
                       {false, true, 0u}};
    for (const Case &c : cases) {
        // A new chip for each case, since set() adds features and those of an earlier case would
        // otherwise carry over.
        Chip chip;
        if (c.enableExtra)
            chip.set(HW_FEATURE_BLEND_ENABLE_EXTRA);
        if (c.addMinMax)
            chip.set(HW_FEATURE_BLEND_ADD_MINMAX);
        // Attachment 0 goes to its own register, while attachment 1 goes to the MRT bank at its
        // attachment number. Only the second word varies with the features.
        EXPECT_TRUE(icdtest::hwSameLoads(
            emit([&](varno5_words *w) { return varno5_pip_emit_blend(&chip.row, w, &state); }),
            Loads{{HW_PE_BLEND_CONFIG, word | hw_pe_blend_config_enable_first(1)},
                  {HW_PE_BLEND_CONFIG_MRT + 1, word | c.extra}}))
            << c.enableExtra << c.addMinMax;
    }
}

TEST(Blend, ExtraBits) {
    Chip chip;
    // Both features are on, so a zero in the table comes from the blend state itself and not from
    // a feature the chip lacks.
    chip.set(HW_FEATURE_BLEND_ENABLE_EXTRA).set(HW_FEATURE_BLEND_ADD_MINMAX);
    struct Case {
        const char *name;
        VkPipelineColorBlendAttachmentState a;
        uint32_t extra;
    } cases[] = {
        {"subtract, one minus source colour",
         blend(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_OP_SUBTRACT),
         hw_blend_extra_dst_inverse_source(HW_BLEND_EXTRA_DST_INVERSE_SOURCE_EITHER)},
        {"add, source alpha both sides",
         blend(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_OP_ADD),
         hw_blend_extra_dst_source(HW_BLEND_EXTRA_DST_SOURCE_ALPHA)},
        {"add, source colour",
         blend(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_OP_ADD),
         hw_blend_extra_dst_source(HW_BLEND_EXTRA_DST_SOURCE_EITHER)},
        {"disabled",
         blend(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
               VK_FALSE),
         0u},
        {"min",
         blend(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_MIN),
         0u},
        /* A destination factor on the source side: no D; F from dstColor 3. */
        {"destination source",
         blend(VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_OP_ADD),
         HW_BLEND_EXTRA_SOURCE_OVER__MASK},
        {"one minus source alpha over source alpha",
         blend(VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_OP_ADD),
         hw_blend_extra_dst_source(HW_BLEND_EXTRA_DST_SOURCE_ALPHA) |
             HW_BLEND_EXTRA_INVERSE_ALPHA_OVER__MASK},
    };
    for (const Case &c : cases)
        EXPECT_EQ(varno5_blendExtraBits(&chip.row, &c.a), c.extra) << c.name;
    /* Mixed colour and alpha ops: none. */
    VkPipelineColorBlendAttachmentState mixed =
        blend(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_OP_ADD);
    // Only the alpha op changes. The same factors with SUBTRACT on both sides do give bits in the
    // first case above, so the zero here comes from the ops disagreeing.
    mixed.alphaBlendOp = VK_BLEND_OP_SUBTRACT;
    EXPECT_EQ(varno5_blendExtraBits(&chip.row, &mixed), 0u);
}

TEST(Blend, TwoPartWriteMasks) {
    Chip chip;
    struct Case {
        // Each part carries two channels, and each channel takes two mask bits. Mask 0x5 is R and
        // B: part 0 sees only R, its first channel, and part 1 only B, also its first, so both
        // give 0x3. Mask 0xA selects the second channel of each part, giving 0xC. RGBA8 is not
        // split and keeps its mask.
        uint32_t mask, format, part, expected;
    } const cases[] = {
        {0x5, 185, 0, 0x3},
        {0x5, 185, 1, 0x3}, /* R and B of an RGBA32 float target */
        {0xA, 186, 0, 0xC},
        {0xA, 187, 1, 0xC},
        {0x2, VK_FORMAT_R32G32_SFLOAT, 0, 0xC},
        {0x1, VK_FORMAT_R32_UINT, 0, 0x3},
        {0xC, VK_FORMAT_R32_SFLOAT, 0, 0xC},
        {0xF, 185, 1, 0xF},
        {0x5, VK_FORMAT_R8G8B8A8_UNORM, 0, 0x5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(varno5_partWriteMask(&chip.row, c.mask, c.format, c.part, 0x15), c.expected)
            << c.mask << " " << c.format << " part " << c.part;
    // Set after the loop because it stays on for the rest of the test, and the table above expects
    // the chip without it.
    chip.set(HW_FEATURE_TARGET_PART_SWAP);
    EXPECT_EQ(varno5_partWriteMask(&chip.row, 0x5, 185, 0, 0x15), 0x5u);
    // With the swap feature, part 1 finds its channels in the low bits: 0x4 >> 2 is 1 and 0x8 >> 2
    // is 2. Only the low two bits are compared; the upper two are left open.
    EXPECT_EQ(varno5_partWriteMask(&chip.row, 0x4, 185, 1, 0x15) & 3u, 0x1u) << "B in bit 0";
    EXPECT_EQ(varno5_partWriteMask(&chip.row, 0x8, 185, 1, 0x15) & 3u, 0x2u) << "A in bit 1";
    // The same call with 0x14 in place of 0x15 returns the mask unmoved, so the shift depends on
    // the last argument as well as on the feature.
    EXPECT_EQ(varno5_partWriteMask(&chip.row, 0x8, 185, 1, 0x14), 0x8u);
}

} // namespace
