/* Static hardware state helpers: the state loads each writes, against
 * values worked out by hand from the register layouts or computed here
 * independently (float arithmetic, the compiler's _Float16 rounding). */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "gpu_hw.h"
#include "hw_expect.h"
#include "hw_stream.h"
#include "varno5_test_words.h"
#include "gpu_hw.h"
#include "varno5_state.h"
#include "vk_device.h"

namespace {

using icdtest::Chip;
using icdtest::emit;
using icdtest::f32;
using icdtest::half;
using icdtest::Loads;

// Runs the static state helpers one at a time and compares the register loads they write with
// expected lists. Each helper writes into a word buffer supplied by emit, which hands the result
// back as register and value pairs; a Chip with selected feature bits stands for the device where
// the helper needs one. Several helpers also store results in the pipeline state they are given,
// and those fields are checked next to the loads. Some checks pick loads by index, so they depend
// on the order in which the helper writes them. The last test leaves the helpers aside and checks
// that the chip feature table has rows both with and without each listed feature.
TEST(StaticState, ViewportForwardAndReversedDepth) {
    Chip chip;
    const VkViewport forward{0, 0, 800, 600, 0, 1};
    // Scale is half the size and offset is the origin plus that half: 800x600 at 0,0 gives 400 and
    // 300 for both. The guard value divides the larger side, here the width of 800, by 16769022.
    EXPECT_TRUE(icdtest::hwSameLoads(
        emit([&](varno5_words *w) { return varno5_helper_set_viewport(chip.dev(), w, &forward); }),
        (Loads{{HW_PA_VIEWPORT_SCALE_X, f32(400)},
               {HW_PA_VIEWPORT_SCALE_Y, f32(300)},
               {HW_PA_VIEWPORT_SCALE_Z, f32(1)},
               {HW_PA_VIEWPORT_OFFSET_X, f32(400)},
               {HW_PA_VIEWPORT_OFFSET_Y, f32(300)},
               {HW_PA_VIEWPORT_OFFSET_Z, f32(0)},
               {HW_PE_DEPTH_NEAR, f32(0)},
               {HW_PE_DEPTH_FAR, f32(1)},
               {HW_PA_VIEWPORT_GUARD, f32(800.0f / 16769022.0f)}})));
    // Pins the divisor's bit pattern. 16769022 is 0xFFDFFE, which fits in a float's 24 significant
    // bits, so the constant is exact and not rounded.
    EXPECT_EQ(f32(16769022.0f), 0x4B7FDFFEu);

    // With depth running from 1 to 0 the Z scale is 0 - 1 = -1 and the Z offset is 1. The origin
    // is not zero, so it shows in the offsets: 10 + 32 = 42 and 20 + 64 = 84.
    const VkViewport reversed{10, 20, 64, 128, 1, 0};
    const Loads r =
        emit([&](varno5_words *w) { return varno5_helper_set_viewport(chip.dev(), w, &reversed); });
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[2].second, f32(-1.0f));
    EXPECT_EQ(r[3].second, f32(42.0f));
    EXPECT_EQ(r[4].second, f32(84.0f));
    EXPECT_EQ(r[5].second, f32(1.0f));
    // The near and far loads stay in ascending order, 0 then 1, although the viewport's depth
    // range is reversed; only the Z scale and offset carry the reversal.
    EXPECT_EQ(r[6].second, f32(0.0f));
    EXPECT_EQ(r[7].second, f32(1.0f));
    // The height is the larger side this time, so the guard value comes from 128 and not from the
    // width of 64.
    EXPECT_EQ(r[8].second, f32(128.0f / 16769022.0f));
}

TEST(StaticState, DepthBiasScaledByDepthFormat) {
    // For fixed-point formats the constant factor is multiplied by 2 / (2^n - 1), with n the depth
    // bits: 3 on D16 gives 6 / 65535, and 5 on a 24-bit format gives 10 / 16777215. D32 float
    // takes the factor unscaled, and a stencil-only format has no depth to bias, so it gets 0.
    struct Case {
        uint32_t format;
        float constant;
        uint32_t enable;
        float expected;
    } const cases[] = {
        {VK_FORMAT_D16_UNORM, 1.0f, 1, 2.0f / 65535.0f},
        {VK_FORMAT_D16_UNORM, 3.0f, 1, 6.0f / 65535.0f},
        {196, 1.0f, 1, 2.0f / 16777215.0f},  /* resident D24_UNORM_S8_UINT */
        {197, 5.0f, 1, 10.0f / 16777215.0f}, /* resident X8_D24_UNORM_PACK32 */
        {VK_FORMAT_D32_SFLOAT, 1.5f, 1, 1.5f},
        {VK_FORMAT_S8_UINT, 1.0f, 1, 0.0f},
        {VK_FORMAT_D16_UNORM, 1.0f, 0, 0.0f},
    };
    for (const Case &c : cases) {
        // The order is that of vkCmdSetDepthBias: constant, clamp, slope. The slope passes through
        // unscaled for every format, the clamp of 0.25 shows up in no load, and with the bias
        // disabled both loads are still written, as zero.
        const float factors[3] = {c.constant, 0.25f, 0.75f};
        EXPECT_TRUE(icdtest::hwSameLoads(emit([&](varno5_words *w) {
                                             return varno5_helper_set_depthBias(c.format, w,
                                                                                c.enable, factors);
                                         }),
                                         (Loads{{HW_PA_DEPTH_SLOPE, f32(c.enable ? 0.75f : 0.0f)},
                                                {HW_PA_DEPTH_BIAS, f32(c.expected)}})))
            << "format " << c.format << " enable " << c.enable;
    }
}

TEST(StaticState, LineWidthAndOutputMode) {
    // The width is split over two registers, so a line of 3.0 is loaded as 1.5 and 1.5.
    EXPECT_TRUE(icdtest::hwSameLoads(
        emit([](varno5_words *w) { return varno5_helper_set_linewidth(w, 3.0f); }),
        (Loads{{HW_PA_LINE_HALF, f32(1.5f)}, {HW_PA_LINE_REST, f32(1.5f)}})));
    // The mode given as the last argument must come through unchanged, with the four NORMALIZED
    // bits for outputs 4 to 7 added to it.
    EXPECT_TRUE(icdtest::hwSameLoads(
        emit([](varno5_words *w) {
            return varno5_helper_set_psOutputMode(w, 0xFFFFFFFFu, 0x00000102u);
        }),
        (Loads{{HW_SH_PS_OUTPUT, 0x00000102u | HW_SH_PS_OUTPUT_NORMALIZED_4__MASK |
                                     HW_SH_PS_OUTPUT_NORMALIZED_5__MASK |
                                     HW_SH_PS_OUTPUT_NORMALIZED_6__MASK |
                                     HW_SH_PS_OUTPUT_NORMALIZED_7__MASK}})));
}

TEST(StaticState, StencilValuesRoutedByFrontFace) {
    // Six distinct values, each wider than 8 bits, so that a mixed-up field or a missing cut to
    // the low byte shows. Going by the expected loads, the order is compare masks, references,
    // write masks, each as front then back: the front compare mask 0x1F1 must arrive as 0xF1.
    const varno5_stencilValues v{0x1F1, 0x2F2, 0x3F3, 0x4F4, 0x5F5, 0x6F6};
    /* The face written to HW_PE_STENCIL_CONFIG (write mask, compare mask,
     * reference, each its low 8 bits) and the other one's reference and masks;
     * the back reference's unknown upper bits all set but the lowest. */
    const auto faces = [](uint32_t mode, uint32_t cwWrite, uint32_t cwCompare, uint32_t cwRef,
                          uint32_t ccwWrite, uint32_t ccwCompare, uint32_t ccwRef) {
        // The CONFIG register holds the clockwise face and the two BACK registers the
        // counter-clockwise one. Which of them is the front therefore depends on the winding
        // passed to the helper.
        return Loads{
            {HW_PE_STENCIL_CONFIG, hw_pe_stencil_config_cw_write_mask(cwWrite) |
                                       hw_pe_stencil_config_cw_compare_mask(cwCompare) |
                                       hw_pe_stencil_config_cw_reference(cwRef) |
                                       hw_pe_stencil_config_mode(mode)},
            {HW_PE_STENCIL_BACK_REF,
             hw_pe_stencil_back_ref_bits_31_8(HW_PE_STENCIL_BACK_REF_BITS_31_8_LOADED) |
                 hw_pe_stencil_back_ref_ccw_reference(ccwRef)},
            {HW_PE_STENCIL_BACK_MASKS, hw_pe_stencil_back_masks_ccw_write_mask(ccwWrite) |
                                           hw_pe_stencil_back_masks_ccw_compare_mask(ccwCompare)}};
    };
    /* Clockwise: the front values go to HW_PE_STENCIL_CONFIG, the back ones to the rest. */
    EXPECT_TRUE(icdtest::hwSameLoads(
        emit([&](varno5_words *w) {
            return varno5_helper_set_stencilStates(VK_FRONT_FACE_CLOCKWISE, w, &v, 2);
        }),
        faces(HW_PE_STENCIL_CONFIG_MODE_TEST, 0xF5, 0xF1, 0xF3, 0xF6, 0xF2, 0xF4)));
    // With counter-clockwise front faces the same six values change places: the back ones (0xF6,
    // 0xF2, 0xF4) now go to HW_PE_STENCIL_CONFIG. The mode argument, 1 here, lands in that
    // register's mode field whichever face is the front.
    EXPECT_TRUE(icdtest::hwSameLoads(emit([&](varno5_words *w) {
                                         return varno5_helper_set_stencilStates(
                                             VK_FRONT_FACE_COUNTER_CLOCKWISE, w, &v, 1);
                                     }),
                                     faces(1, 0xF6, 0xF2, 0xF4, 0xF5, 0xF1, 0xF3)));
}

varno5_programStates program() {
    // A neutral program that the tests adjust field by field. Indices and output locations are set
    // to -1 for "none", because the zero left by the initializer would be a real location.
    varno5_programStates p{};
    p.early = 1;
    p.depthMode = 0;
    p.indexA = -1;
    p.indexB = -1;
    for (int32_t &l : p.outputLocations)
        l = -1;
    return p;
}

varno5_depthStencilRecord depthRecord(uint32_t test, uint32_t write, VkCompareOp op) {
    // The stencil test stays off and both faces stay zeroed, so a caller that wants stencil must
    // fill them in. The front face is counter-clockwise unless the caller changes it.
    varno5_depthStencilRecord r{};
    r.present = 1;
    r.depthTestEnable = test;
    r.depthWriteEnable = write;
    r.depthCompareOp = op;
    r.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    return r;
}

/* A pipeline's depth word (HW_PE_DEPTH_CONFIG) by its fields: the target not
 * bound yet and super-tiled (render-target setup narrows both), the bits no
 * field names as every depth word has them. */
struct DepthFields {
    // The initializers below are positional, so reordering these fields would silently change the
    // expected words.
    uint32_t noOutput, fixedPoint, early, write, compare, format, test;
};
uint32_t depthWord(const DepthFields &f) {
    return HW_PE_DEPTH_CONFIG_UNNAMED_BITS | hw_pe_depth_config_target_unbound(1) |
           hw_pe_depth_config_super_tiled(1) | hw_pe_depth_config_no_output(f.noOutput) |
           hw_pe_depth_config_fixed_point(f.fixedPoint) | hw_pe_depth_config_early(f.early) |
           hw_pe_depth_config_write(f.write) | hw_pe_depth_config_compare(f.compare) |
           hw_pe_depth_config_format(f.format) | hw_pe_depth_config_test(f.test);
}

/* The masked configuration load that sets what the depth target holds and
 * keeps every other field. */
uint32_t depthFormatLoad(uint32_t holds) {
    return varno5_maskedWord(HW_PE_MASKED_CONFIG_DEPTH_FORMAT_KEEP__MASK,
                             HW_PE_MASKED_CONFIG_DEPTH_FORMAT__MASK,
                             hw_pe_masked_config_depth_format(holds));
}

/* The depth and early-depth words of representative pipelines, worked out
 * by hand from the four masks of the depth word and the format rule. */
TEST(StaticState, DepthStencilWords) {
    const uint32_t depthOnly = depthFormatLoad(HW_PE_MASKED_CONFIG_DEPTH_FORMAT_DEPTH);
    /* Early-depth words: a depth target tested early; tested late, per
     * sample, behind a program that runs past the depth stage. */
    const uint32_t depthBuffer =
        hw_pa_early_depth_depth_buffer(HW_PA_EARLY_DEPTH_DEPTH_BUFFER_DEPTH);
    const uint32_t kEarlyDepth = depthBuffer | hw_pa_early_depth_early(1);
    const uint32_t kLatePerSample = depthBuffer | hw_pa_early_depth_late(1) |
                                    hw_pa_early_depth_per_sample(1) |
                                    hw_pa_early_depth_program_stage(1);
    // In the expected values d is the depth configuration word, z the early-depth word and s the
    // pipeline's depthOutput. The scale is the largest depth code of the format: 65535 for D16,
    // 16777215 for 24 bits and 1.0 for float. The last two rows differ only in the float-depth
    // feature: without it D32 is programmed as D24S8, so the format field, the fixed-point bit and
    // the scale change while the early-depth word stays the same.
    struct Case {
        const char *name;
        std::vector<hw_feature> features;
        VkFormat format;
        uint32_t multisampled;
        int32_t depthMode;
        uint32_t programEarly;
        varno5_depthStencilRecord ds;
        uint32_t d, z, scale, formatWord, flagA, flagB, s;
    } const cases[] = {
        {"D16 less, write, no early-depth feature",
         {},
         VK_FORMAT_D16_UNORM,
         0,
         0,
         1,
         depthRecord(1, 1, VK_COMPARE_OP_LESS),
         depthWord({0, 1, 1, 1, VK_COMPARE_OP_LESS, HW_PE_DEPTH_CONFIG_FORMAT_D16, 1}),
         kEarlyDepth,
         f32(65535.0f),
         depthOnly,
         0,
         0,
         1},
        {"D16 less, write, depth mode 1",
         {HW_FEATURE_OCCLUSION_PARTIALS},
         VK_FORMAT_D16_UNORM,
         0,
         1,
         1,
         depthRecord(1, 1, VK_COMPARE_OP_LESS),
         depthWord({1, 1, 1, 1, VK_COMPARE_OP_LESS, HW_PE_DEPTH_CONFIG_FORMAT_D16, 1}),
         hw_pa_early_depth_depth_mode(HW_PA_EARLY_DEPTH_DEPTH_MODE_STAGE) | kEarlyDepth,
         f32(65535.0f),
         depthOnly,
         0,
         1,
         0},
        {"D32 not-equal, multisampled, mode -1",
         {HW_FEATURE_OCCLUSION_PARTIALS, HW_FEATURE_PS_OUTPUT_EXTRA, HW_FEATURE_D32_FLOAT_DEPTH},
         VK_FORMAT_D32_SFLOAT,
         1,
         -1,
         0,
         depthRecord(1, 0, VK_COMPARE_OP_NOT_EQUAL),
         depthWord({0, 0, 0, 0, VK_COMPARE_OP_NOT_EQUAL, HW_PE_DEPTH_CONFIG_FORMAT_D32F, 1}),
         kLatePerSample,
         f32(1.0f),
         depthOnly,
         1,
         0,
         1},
        {"D32 as packed 24-bit without the float-depth feature",
         {HW_FEATURE_OCCLUSION_PARTIALS, HW_FEATURE_PS_OUTPUT_EXTRA},
         VK_FORMAT_D32_SFLOAT,
         1,
         -1,
         0,
         depthRecord(1, 0, VK_COMPARE_OP_NOT_EQUAL),
         depthWord({0, 1, 0, 0, VK_COMPARE_OP_NOT_EQUAL, HW_PE_DEPTH_CONFIG_FORMAT_D24S8, 1}),
         kLatePerSample,
         f32(16777215.0f),
         depthOnly,
         1,
         0,
         1},
    };
    // Between the two D16 rows, depth mode 1 with the occlusion feature sets the no-output bit,
    // adds the depth-mode field to the early-depth word, raises flagB and clears depthOutput. In
    // the D32 rows the program does not allow early depth, which gives the late per-sample word
    // and flagA.
    for (const Case &c : cases) {
        Chip chip;
        for (auto f : c.features)
            chip.set(f);
        varno5_programStates p = program();
        p.depthMode = c.depthMode;
        p.early = c.programEarly;
        varno5_pipelineState pl{};
        pl.depthFormat = c.format;
        pl.multisampled = c.multisampled;
        // An arbitrary pattern that the helper must copy unchanged into HW_PE_RT_CONTROL, its last
        // load.
        pl.renderTargetControl = 0x12345678u;
        pl.master = pl.current = &p;
        const Loads l = emit([&](varno5_words *w) {
            return varno5_helper_set_depthStencilStates(chip.dev(), w, &pl, &c.ds);
        });
        // The stencil test is off in every row, yet the stencil registers are still loaded, with
        // the OFF operations and zeroed masks, so nothing from an earlier pipeline stays in them.
        EXPECT_TRUE(icdtest::hwSameLoads(
            l, Loads{{HW_PE_DEPTH_SCALE, c.scale},
                     {HW_PE_MASKED_CONFIG, c.formatWord},
                     {HW_PE_STENCIL_OPS, HW_PE_STENCIL_OPS_OFF},
                     {HW_PE_STENCIL_CONFIG, 0u},
                     {HW_PE_STENCIL_BACK_REF,
                      hw_pe_stencil_back_ref_bits_31_8(HW_PE_STENCIL_BACK_REF_BITS_31_8_LOADED)},
                     {HW_PE_STENCIL_BACK_MASKS, 0u},
                     {HW_PE_DEPTH_CONFIG, c.d},
                     {HW_PA_EARLY_DEPTH, c.z},
                     {HW_PE_RT_CONTROL, 0x12345678u}}))
            << c.name;
        // The helper has a second output: the words it loaded and the flags derived from them are
        // also kept in the pipeline state, and must agree with the stream.
        EXPECT_EQ(icdtest::hwDescribe(HW_PE_DEPTH_CONFIG, pl.depthWord),
                  icdtest::hwDescribe(HW_PE_DEPTH_CONFIG, c.d))
            << c.name;
        EXPECT_EQ(pl.earlyDepthWord, c.z) << c.name;
        EXPECT_EQ(pl.flagA, c.flagA) << c.name;
        EXPECT_EQ(pl.flagB, c.flagB) << c.name;
        EXPECT_EQ(pl.depthOutput, c.s) << c.name;
        EXPECT_EQ(pl.depthFunction, c.ds.depthCompareOp) << c.name;
    }
}

/* Vulkan writes no depth without the depth test: a pipeline that enables
 * writes alone must not have the pixel engine write every fragment's
 * depth (its comparison is ALWAYS then). With the test on, writes stay. */
TEST(StaticState, DepthWritesOnlyWithTheDepthTest) {
    struct Row {
        uint32_t test, write, writeBit;
    };
    // Only the row with both test and write enabled keeps the write bit; a write without the test
    // loses it.
    const Row rows[] = {{0, 1, 0}, {1, 1, HW_PE_DEPTH_CONFIG_WRITE__MASK}, {0, 0, 0}, {1, 0, 0}};
    for (VkFormat f : {VK_FORMAT_D16_UNORM, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT})
        for (const Row &r : rows) {
            Chip chip;
            varno5_programStates p = program();
            varno5_pipelineState pl{};
            pl.depthFormat = f;
            // Only master is set; current stays null, and the helper must manage with that.
            pl.master = &p;
            const varno5_depthStencilRecord ds = depthRecord(r.test, r.write, VK_COMPARE_OP_LESS);
            const Loads l = emit([&](varno5_words *w) {
                return varno5_helper_set_depthStencilStates(chip.dev(), w, &pl, &ds);
            });
            // All ones marks "no such load seen", so a helper that left the register out fails on
            // the ASSERT below and is not taken for one with the write bit set. If the register
            // were loaded twice, the later value would count, as it does for the hardware.
            uint32_t d = ~0u;
            for (const auto &load : l)
                if (load.first == HW_PE_DEPTH_CONFIG)
                    d = load.second;
            ASSERT_NE(d, ~0u) << f;
            EXPECT_EQ(d & HW_PE_DEPTH_CONFIG_WRITE__MASK, r.writeBit)
                << "format " << f << " test " << r.test << " write " << r.write;
            EXPECT_EQ(pl.depthWord, d);
        }
}

TEST(StaticState, NoDepthBufferWords) {
    Chip chip;
    chip.set(HW_FEATURE_OCCLUSION_PARTIALS);
    varno5_programStates p = program();
    // The depth format stays zero, which is VK_FORMAT_UNDEFINED and means no depth attachment. The
    // record below still asks for a LESS test with writes, to show that the missing attachment
    // overrides it.
    varno5_pipelineState pl{};
    pl.renderTargetControl = 7;
    pl.master = &p;
    const varno5_depthStencilRecord ds = depthRecord(1, 1, VK_COMPARE_OP_LESS);
    /* The unit off, its writes and format left set, the comparison ALWAYS. */
    const DepthFields off{0,
                          1,
                          0,
                          1,
                          VK_COMPARE_OP_ALWAYS,
                          HW_PE_DEPTH_CONFIG_FORMAT__MASK >> HW_PE_DEPTH_CONFIG_FORMAT__SHIFT,
                          0};
    const uint32_t d = hw_pe_depth_config_unit_off(1) | depthWord(off);
    // Only four loads remain. The depth scale, the depth format, the stencil operations and the
    // back-face registers are left out, while the render target control is still passed through.
    EXPECT_TRUE(icdtest::hwSameLoads(
        emit([&](varno5_words *w) {
            return varno5_helper_set_depthStencilStates(chip.dev(), w, &pl, &ds);
        }),
        (Loads{
            {HW_PE_STENCIL_CONFIG, 0u},
            {HW_PE_DEPTH_CONFIG, d},
            {HW_PA_EARLY_DEPTH, hw_pa_early_depth_no_depth(1) | hw_pa_early_depth_program_stage(1)},
            {HW_PE_RT_CONTROL, 7u}})));
    // The stored state must follow the loads and not the record: the comparison reads ALWAYS
    // instead of LESS, and early depth is 0 although the program would allow it.
    EXPECT_EQ(pl.depthFunction, uint32_t{VK_COMPARE_OP_ALWAYS});
    EXPECT_EQ(pl.flagA, 1u);
    EXPECT_EQ(pl.earlyDepth, 0u);
}

/* A stencil-only attachment: scale 0, its own format word, never the 0x30
 * of the depth formats in HW_PA_EARLY_DEPTH; stencil ops of the front face in the
 * low half for clockwise winding; dynamic masks leave HW_PE_STENCIL_CONFIG out. */
TEST(StaticState, StencilOnlyAttachment) {
    // Both passes must give the same loads, so the occlusion feature has no influence on a
    // stencil-only attachment as far as it is checked here.
    for (uint32_t feature : {0u, 1u}) {
        Chip chip;
        if (feature)
            chip.set(HW_FEATURE_OCCLUSION_PARTIALS);
        varno5_programStates p = program();
        varno5_pipelineState pl{};
        pl.depthFormat = VK_FORMAT_S8_UINT;
        pl.master = &p;
        // One dynamic stencil value is enough to leave out all three registers that hold
        // references and masks, since they are then loaded by the dynamic state.
        pl.dynamicMask = VARNO5_DYNAMIC_STENCIL_REFERENCE;
        varno5_depthStencilRecord ds = depthRecord(0, 0, VK_COMPARE_OP_LESS);
        ds.stencilTestEnable = 1;
        ds.frontFace = VK_FRONT_FACE_CLOCKWISE;
        // The order is that of VkStencilOpState: fail, pass, depth fail, compare, compare mask,
        // write mask, reference. Front and back use different operations, so swapped halves of the
        // word would show.
        ds.front = {VK_STENCIL_OP_ZERO,
                    VK_STENCIL_OP_REPLACE,
                    VK_STENCIL_OP_INVERT,
                    VK_COMPARE_OP_EQUAL,
                    0xFF,
                    0xFF,
                    1};
        ds.back = {VK_STENCIL_OP_KEEP,
                   VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                   VK_STENCIL_OP_KEEP,
                   VK_COMPARE_OP_GREATER,
                   0xFF,
                   0xFF,
                   1};
        const Loads l = emit([&](varno5_words *w) {
            return varno5_helper_set_depthStencilStates(chip.dev(), w, &pl, &ds);
        });
        // The full list has nine loads, as in DepthStencilWords; without the stencil
        // configuration, back reference and back masks, six are left. The count is asserted first
        // because the checks below index into the list.
        ASSERT_EQ(l.size(), 6u);
        EXPECT_EQ(l[0], std::make_pair(HW_PE_DEPTH_SCALE, f32(0.0f)));
        EXPECT_EQ(l[1],
                  std::make_pair(HW_PE_MASKED_CONFIG,
                                 depthFormatLoad(HW_PE_MASKED_CONFIG_DEPTH_FORMAT_STENCIL_ONLY)));
        /* F = front: compare 2, pass 2, fail 1, depthFail 5; G = back:
         * compare 4, pass 3, fail 0, depthFail 0. */
        EXPECT_EQ(l[2], std::make_pair(
                            HW_PE_STENCIL_OPS,
                            hw_pe_stencil_ops_cw_compare(VK_COMPARE_OP_EQUAL) |
                                hw_pe_stencil_ops_cw_pass(VK_STENCIL_OP_REPLACE) |
                                hw_pe_stencil_ops_cw_fail(VK_STENCIL_OP_ZERO) |
                                hw_pe_stencil_ops_cw_depth_fail(VK_STENCIL_OP_INVERT) |
                                hw_pe_stencil_ops_ccw_compare(VK_COMPARE_OP_GREATER) |
                                hw_pe_stencil_ops_ccw_pass(VK_STENCIL_OP_INCREMENT_AND_CLAMP)));
        EXPECT_EQ(l[3].first, HW_PE_DEPTH_CONFIG);
        EXPECT_EQ(l[4].first, HW_PA_EARLY_DEPTH);
        EXPECT_EQ(l[4].second & 0x30u, 0u) << "feature " << feature;
        // A stencil test in use is stored as mode 2; when the test is off or dropped the mode is
        // 0.
        EXPECT_EQ(pl.stencilMode, 2u);
    }
}

TEST(StaticState, StencilTestDroppedOnDepthOnlyFormats) {
    Chip chip;
    varno5_programStates p = program();
    // None of these formats has stencil bits, so the test enabled in the record below has nothing
    // to work on.
    for (VkFormat f : {VK_FORMAT_D16_UNORM, VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D32_SFLOAT}) {
        varno5_pipelineState pl{};
        pl.depthFormat = f;
        pl.master = &p;
        varno5_depthStencilRecord ds = depthRecord(1, 0, VK_COMPARE_OP_LESS);
        ds.stencilTestEnable = 1;
        ds.front.passOp = VK_STENCIL_OP_REPLACE;
        const Loads l = emit([&](varno5_words *w) {
            return varno5_helper_set_depthStencilStates(chip.dev(), w, &pl, &ds);
        });
        // Index 2 is the stencil operations word, after the depth scale and the masked
        // configuration. It must be OFF even though the front pass operation is REPLACE.
        EXPECT_EQ(l[2], std::make_pair(HW_PE_STENCIL_OPS, HW_PE_STENCIL_OPS_OFF)) << f;
        EXPECT_EQ(pl.stencilMode, 0u) << f;
        EXPECT_EQ(pl.earlyDepth, 1u) << f << ": a dropped stencil test does not force late depth";
    }
}

TEST(StaticState, BlendConstantsPerTargetFormat) {
    varno5_programStates p = program();
    // Render indices count the used slots in order, not the slot numbers: slot 1 is the first in
    // use and becomes index 0, slot 4 the second and becomes index 1.
    p.outputLocations[1] = 0; /* render index 0 */
    p.outputLocations[4] = 3; /* render index 1 */
    varno5_pipelineState pl{};
    pl.master = pl.current = &p;
    pl.colorTargetCount = 3;
    // The last member lists the output locations of a target's parts, as many as the count before
    // it. The third target has two parts, at locations 3 and 9; the program writes no location 9,
    // so only the first part gets constants. The second target has no format and gets none,
    // although location 1 is named for it.
    pl.colorTargets[0] = {VK_FORMAT_R8G8B8A8_UNORM, 1, {0, 0}};
    pl.colorTargets[1] = {VK_FORMAT_UNDEFINED, 1, {1, 0}};
    pl.colorTargets[2] = {VK_FORMAT_R16G16B16A16_SFLOAT, 2, {3, 9}}; /* 9 has no slot */
    // Two values lie outside 0 to 1, so that clamping shows. The UNORM target gets 1, 0, 0.5, 1,
    // while the float target keeps 2 and -2.
    const float k[4] = {2.0f, -2.0f, 0.5f, 1.0f};
    // The constants are packed as half floats, red and blue in the low 16 bits, green and alpha in
    // the high ones. Render index 0 has its own pair of registers; higher ones use the MRT
    // registers offset by the index.
    EXPECT_TRUE(icdtest::hwSameLoads(
        emit([&](varno5_words *w) { return varno5_helper_set_blendConstants(nullptr, w, &pl, k); }),
        (Loads{{HW_PE_BLEND_RG, half(1.0f) | half(0.0f) << 16},
               {HW_PE_BLEND_BA, half(0.5f) | half(1.0f) << 16},
               {HW_PE_BLEND_RG_MRT + 1, half(2.0f) | half(-2.0f) << 16},
               {HW_PE_BLEND_BA_MRT + 1, half(0.5f) | half(1.0f) << 16}})));
    pl.colorTargets[0].format = VK_FORMAT_B8G8R8A8_SNORM;
    const Loads snorm =
        emit([&](varno5_words *w) { return varno5_helper_set_blendConstants(nullptr, w, &pl, k); });
    // SNORM clamps to -1 to 1, so 2 and -2 become 1 and -1. The BGRA component order does not move
    // the constants: red is still in the low half.
    EXPECT_EQ(snorm[0].second, half(1.0f) | half(-1.0f) << 16);
    /* Without the program's output slots, the render indices of the bound
     * targets' parts in order (as the render targets are bound): each
     * target gets its constants, the unused one none. */
    pl.master = pl.current = nullptr;
    // Back to UNORM so the first target clamps to 0 to 1 again. The third target now takes indices
    // 1 and 2 for its two parts, because without output slots location 9 is no longer dropped.
    pl.colorTargets[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    EXPECT_TRUE(icdtest::hwSameLoads(
        emit([&](varno5_words *w) { return varno5_helper_set_blendConstants(nullptr, w, &pl, k); }),
        (Loads{{HW_PE_BLEND_RG, half(1.0f) | half(0.0f) << 16},
               {HW_PE_BLEND_BA, half(0.5f) | half(1.0f) << 16},
               {HW_PE_BLEND_RG_MRT + 1, half(2.0f) | half(-2.0f) << 16},
               {HW_PE_BLEND_BA_MRT + 1, half(0.5f) | half(1.0f) << 16},
               {HW_PE_BLEND_RG_MRT + 2, half(2.0f) | half(-2.0f) << 16},
               {HW_PE_BLEND_BA_MRT + 2, half(0.5f) | half(1.0f) << 16}})));
}

/* A cull-mode load: the faces culled by their framebuffer winding, the
 * program-cull-flag clear bit and the program-faces bit; the point
 * configuration all ones and the unnamed bits as every such load has them. */
uint32_t cull(uint32_t faces, uint32_t flagClear, uint32_t programFaces) {
    return HW_PA_CULL_UNNAMED_BITS | hw_pa_cull_faces(faces) |
           hw_pa_cull_program_cull_flag_clear(flagClear) | hw_pa_cull_program_faces(programFaces) |
           HW_PA_CULL_POINT_CONFIG__MASK;
}

TEST(StaticState, CullModeWords) {
    constexpr uint32_t kCw = HW_PA_CULL_FACES_CLOCKWISE, kCcw = HW_PA_CULL_FACES_COUNTER_CLOCKWISE;
    // Cast to a signed value below, this is the same -1 that program() uses for "none".
    constexpr uint32_t kNoIndex = 0xFFFFFFFFu; /* the program has no cull index */
    // The faces field names a winding, so it depends on both cull mode and front face: culling the
    // front with clockwise fronts, and the back with counter-clockwise fronts, both give
    // clockwise. Culling both faces leaves the field at 0 and is reported through the last column
    // instead, as is the discard request.
    struct Case {
        uint32_t cullMode, frontFace, discard, indexB, cullBits, cullFlag;
        uint32_t word, all;
    } const cases[] = {
        {VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE, 0, kNoIndex, 0, 0, cull(0, 1, 0), 0},
        {VK_CULL_MODE_FRONT_BIT, VK_FRONT_FACE_CLOCKWISE, 0, kNoIndex, 0, 0, cull(kCw, 1, 0), 0},
        {VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE, 0, kNoIndex, 0, 0, cull(kCw, 1, 0),
         0},
        {VK_CULL_MODE_FRONT_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE, 0, kNoIndex, 0, 0,
         cull(kCcw, 1, 0), 0},
        {VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_CLOCKWISE, 1, 2, 0, 1, cull(kCcw, 0, 1), 1},
        {VK_CULL_MODE_FRONT_AND_BACK, VK_FRONT_FACE_CLOCKWISE, 0, 2, 1, 0, cull(0, 1, 0), 1},
    };
    // HW_FE_CULL_ALL is loaded only with this feature, and then for every row, even when its value
    // is 0. The HW_PA_CULL word must not depend on the feature.
    for (uint32_t withFeature : {0u, 1u}) {
        for (const Case &c : cases) {
            Chip chip;
            if (withFeature)
                chip.set(HW_FEATURE_L2_FLUSH);
            varno5_programStates p = program();
            p.indexB = static_cast<int32_t>(c.indexB);
            p.cullBits = static_cast<uint8_t>(c.cullBits);
            // The flag arrives inverted: the one row that sets it expects the clear bit to be 0.
            // The program-faces bit is expected only in the row with a cull index and zero
            // cullBits.
            p.cullFlag = c.cullFlag;
            varno5_pipelineState pl{};
            pl.master = &p;
            Loads expected{{HW_PA_CULL, c.word}};
            if (withFeature)
                expected.emplace_back(HW_FE_CULL_ALL, c.all);
            EXPECT_TRUE(icdtest::hwSameLoads(emit([&](varno5_words *w) {
                                                 return varno5_helper_set_cullMode(
                                                     chip.dev(), w, &pl, c.cullMode, c.frontFace,
                                                     c.discard);
                                             }),
                                             expected))
                << "cull " << c.cullMode << " face " << c.frontFace;
        }
    }
}

TEST(StaticState, ModuleOutputWords) {
    /* The module-output word of a count with the program's output sizes
     * 1, 2 and 3 (set below). */
    const auto output = [](uint32_t count) {
        return hw_vs_module_output_count(count) | hw_vs_module_output_size0(1) |
               hw_vs_module_output_size1(2) | hw_vs_module_output_size2(3);
    };
    // With the output on and no depth stage, maxWord is the smaller of the written count and
    // outMax: 4 and 9 give 4, while 5 and 2 give 2. With the output off, the count is ignored and
    // outMax passes through, so 6 stays 6 although the count is 5. The depth stage makes it 1 in
    // all its rows.
    struct Case {
        const char *name;
        uint64_t out;
        uint32_t count, kind, max, depthStage;
        VkPrimitiveTopology topology;
        uint32_t word, maxWord;
    } const cases[] = {
        {"module output off", 0x100, 5, 0, 6, 0, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 6},
        {"module output off, depth stage", 0x200, 5, 0, 6, 1, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
         0, 1},
        {"kind 1 keeps the count", 0x0, 5, 4, 3, 0, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, output(5),
         3},
        {"one less when the point size is not needed", 0xF0, 5, 0, 9, 0,
         VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, output(4), 4},
        {"points keep the point size", 0xF0, 5, 0, 9, 0, VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
         output(5), 5},
        {"bit 44-45 keeps the count", 0x1000000000F0ull, 5, 0, 2, 0,
         VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, output(5), 2},
        {"depth stage, points", 0x30, 5, 0, 9, 1, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, output(2), 1},
        {"depth stage, triangles", 0x30, 5, 0, 9, 1, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, output(1),
         1},
        {"count 1 minus one becomes 1", 0xF0, 1, 0, 9, 0, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
         output(1), 1},
        {"count 0 minus one wraps and becomes 1", 0xF0, 0, 0, 9, 0, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
         output(1), 1},
    };
    for (const Case &c : cases) {
        varno5_programStates p = program();
        p.out = c.out;
        p.outCount = c.count;
        p.outKind = c.kind;
        p.outMax = c.max;
        // The extra bit 0x40 lies above the six bits in use, so it must be cut off and not spill
        // into the neighbouring field of the word.
        p.outSize[0] = 0x41; /* 6 bits used: 1 */
        p.outSize[1] = 2;
        p.outSize[2] = 3;
        varno5_pipelineState pl{};
        pl.master = pl.current = &p;
        // The depth stage ignores the program's count of 5 and writes just 1, or 2 for points,
        // which need the point size as well.
        pl.depthStage = c.depthStage;
        EXPECT_TRUE(icdtest::hwSameLoads(
            emit([&](varno5_words *w) {
                return varno5_helper_set_moduleOutput(nullptr, w, &pl, c.topology);
            }),
            (Loads{{HW_VS_MODULE_OUTPUT, c.word}, {HW_PA_MODULE_OUTPUT_MAX, c.maxWord}})))
            << c.name;
    }
}

TEST(StaticState, RenderTargetDescriptors) {
    // The two chips differ in one feature, which changes the code for R8G8B8A8_UNORM from 0x06 to
    // 0x2B and leaves its other fields alone.
    Chip plain;
    Chip wide;
    wide.set(HW_FEATURE_TARGET_FORMAT_2B);
    // The expected fields are format, srgb, normalized, integerClass and layoutClass, in that
    // order. A raw request replaces 16-bit and R32 float formats with an integer code of the same
    // size, so R16_SINT and R16_SFLOAT both give 0x1A; R16G16B16A16_SFLOAT gives 0x1C when raw and
    // 0x13 otherwise. An sRGB format shares the code of its UNORM twin and differs only in the
    // srgb field.
    struct Case {
        Chip *chip;
        uint32_t format, raw;
        HwPEDesc expected;
    } const cases[] = {
        {&plain, VK_FORMAT_R8G8B8A8_UNORM, 0, {0x06, 0, 1, 0, 0}},
        {&wide, VK_FORMAT_R8G8B8A8_UNORM, 0, {0x2B, 0, 1, 0, 0}},
        {&plain, VK_FORMAT_R8G8B8A8_SRGB, 0, {0x06, 1, 1, 0, 0}},
        {&plain, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 0, {0x16, 0, 1, 0, 2}},
        {&plain, 194, 0, {0x01, 0, 1, 0, 1}},
        {&plain, 188, 0, {0x12, 0, 0, 0, 1}},
        {&plain, VK_FORMAT_R16_SINT, 1, {0x1A, 0, 0, 1, 1}},
        {&plain, VK_FORMAT_R16_SFLOAT, 1, {0x1A, 0, 0, 1, 1}},
        {&plain, VK_FORMAT_R16G16_SINT, 1, {0x1B, 0, 0, 1, 1}},
        {&plain, VK_FORMAT_R16G16_SFLOAT, 1, {0x1B, 0, 0, 1, 1}},
        {&plain, VK_FORMAT_R16G16B16A16_SINT, 1, {0x1C, 0, 0, 1, 1}},
        {&plain, VK_FORMAT_R16G16B16A16_SFLOAT, 1, {0x1C, 0, 0, 1, 1}},
        {&plain, VK_FORMAT_R32_SFLOAT, 1, {0x14, 0, 0, 2, 2}},
        {&plain, VK_FORMAT_R16G16B16A16_SFLOAT, 0, {0x13, 0, 0, 0, 1}},
        {&plain, VK_FORMAT_R8_UNORM, 1, {0x23, 0, 1, 0, 0}}, /* raw request: no rewrite */
    };
    for (const Case &c : cases) {
        HwPEDesc d{};
        ASSERT_EQ(varno5_helper_convertHwPEDesc(c.chip->dev(), c.format, c.raw, &d), VK_SUCCESS)
            << c.format;
        // The whole descriptor is compared at once, so a wrong value in any field fails; the
        // message lists the fields of the actual result.
        EXPECT_EQ(std::memcmp(&d, &c.expected, sizeof d), 0)
            << c.format << " raw " << c.raw << ": " << d.format << " " << d.srgb << " "
            << d.normalized << " " << d.integerClass << " " << d.layoutClass;
    }
    // Formats that cannot be colour targets: undefined, a depth format, a block-compressed one,
    // two numbers without a descriptor, and the largest 32-bit value, which checks that a lookup
    // does not run past its table.
    for (uint32_t missing : {0u, uint32_t{VK_FORMAT_D16_UNORM},
                             uint32_t{VK_FORMAT_BC1_RGB_UNORM_BLOCK}, 184u, 196u, 0xFFFFFFFFu}) {
        // Filled with marker values beforehand, because a failed conversion must leave the
        // caller's descriptor as it was; the first and last fields are checked for that.
        HwPEDesc d{0xDEAD, 1, 2, 3, 4};
        EXPECT_EQ(varno5_helper_convertHwPEDesc(plain.dev(), missing, 1, &d),
                  VK_ERROR_FORMAT_NOT_SUPPORTED)
            << missing;
        EXPECT_EQ(d.format, 0xDEADu);
        EXPECT_EQ(d.layoutClass, 4u);
    }
}

} // namespace

namespace {

/* Every chip feature bit the chip layer tests is set in some row of the
 * chip feature table and clear in another, so each behaviour can be
 * reached by picking a row. */
TEST(ChipFeatureRows, EveryTestedBitIsSetAndClearSomewhere) {
    // A feature the chip layer starts to test has to be added here by hand, otherwise its rows go
    // unchecked.
    static const hw_feature kBits[] = {
        HW_FEATURE_TS_WIDE_HALF,
        HW_FEATURE_VARNO3,
        HW_FEATURE_ATTRIB_ID_REG,
        HW_FEATURE_OCCLUSION_PARTIALS,
        HW_FEATURE_TEXTURE_DESC_V3,
        HW_FEATURE_VARNO5,
        HW_FEATURE_BLT_ENGINE,
        HW_FEATURE_MGPU_CHIP_SELECT,
        HW_FEATURE_WIDE_TILES,
        HW_FEATURE_MSAA_TS_COMPRESS,
        HW_FEATURE_L2_FLUSH,
        HW_FEATURE_ADDRESS_LIMIT_ENDS,
        HW_FEATURE_NO_FLUSH_AFTER_DRAW,
        HW_FEATURE_PS_OUTPUT_EXTRA,
        HW_FEATURE_BLT_MULTI_CORE,
        HW_FEATURE_COMPUTE_GROUP_FLAG,
        HW_FEATURE_SPLIT_DRAWS_OFF,
        HW_FEATURE_MSAA_TS_COMPRESS_ALT,
        HW_FEATURE_MGPU_NO_CHIP_SELECT,
        HW_FEATURE_PROGRAM_LIMITS,
        HW_FEATURE_COMPUTE_SHARED_SIZE,
        HW_FEATURE_BLT_NO_FLUSH,
        HW_FEATURE_ADDRESS_LIMIT_EXACT,
        HW_FEATURE_TARGET_FORMAT_2B,
        HW_FEATURE_INDIRECT_FIRST_INSTANCE, /* binds the direct draws */
        HW_FEATURE_BORDER_COLOR_TABLE,
        HW_FEATURE_COMPUTE_NO_RECOMPUTE,
        HW_FEATURE_TS_ALWAYS,
        HW_FEATURE_DEVICE_SWITCH_A,
        HW_FEATURE_D32_FLOAT_DEPTH,
        HW_FEATURE_LOCAL_COUNTS,
        HW_FEATURE_TEXTURE_DESC_EXT,
    };
    const qxsCHIP_FEATURE_RECORD *rows = qxChipFeatureTable();
    for (const hw_feature f : kBits) {
        int set = 0;
        // The comparison with 0 makes a row count once whatever non-zero value the flag returns,
        // so the sum is the number of rows that have the feature.
        for (int r = 0; r < QX_CHIP_FEATURE_ROW_COUNT; ++r)
            set += qxChipFlag(&rows[r], f) != 0;
        // Looked up only for the failure message; a feature without an entry in the name list is
        // reported as "?" and is still checked.
        const char *name = "?";
        for (size_t i = 0; i < hw_feature_count; ++i)
            if (hw_features[i].index == static_cast<uint32_t>(f))
                name = hw_features[i].name;
        // The count must lie strictly between 0 and the number of rows. Zero would mean that no
        // row turns the feature on, and the full count that no row shows the behaviour without it.
        EXPECT_GT(set, 0) << "feature " << name;
        EXPECT_LT(set, QX_CHIP_FEATURE_ROW_COUNT) << "feature " << name;
    }
}

} // namespace
