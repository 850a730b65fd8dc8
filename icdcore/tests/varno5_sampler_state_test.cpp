/* Texture-unit programming: the exact words of one unit worked out here
 * from the register banks, over a table of sampler, view and chip cases;
 * the tile-status choice (sampled with it, or decompressed first) and the
 * unit bookkeeping; the Ext layout's table registration and its bounds. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "gpu_hw.h"
#include "vk_tile_status.h"

#include "drm_talmora.h"
#include "kal_cmdstream.h"
#include "varno5_blt_fixture.h"
#include "varno5_chip.h"
#include "varno5_descriptor.h"
#include "varno5_pipeline.h"
#include "varno5_sampler_state.h"
#include "varno5_view.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_state_buffer.h"
#include "vk_view.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace varno5_sampler_state_test {

namespace {

using Words = std::vector<uint32_t>;
/* The header of a one-register state load. */
constexpr uint32_t kLoad = HW_CMD_LOAD_STATE_HEADER | 1u << HW_CMD_LOAD_STATE_COUNT__SHIFT;
/* The token of a front-end-to-pixel-engine semaphore and its stall. */
constexpr uint32_t kPixelEngineToken =
    HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE << HW_FE_SEMAPHORE_TARGET__SHIFT |
    HW_FE_SEMAPHORE_SOURCE_FRONT_END << HW_FE_SEMAPHORE_SOURCE__SHIFT;
/* The minification and magnification filters' code of nearest sampling. */
constexpr uint32_t kNearest = 1;

// Fixture for texture-unit programming on a recording command buffer. A test makes an image and a
// view, copies the view's first descriptor out of rec(), adjusts the copy's flags, calls begin()
// and then has emit() return the words written for one unit. The tests change chip features
// through row, and TearDown destroys the views that view() collected.
class SamplerStateTest : public icdtest::BltRecording {
  protected:
    // Own copy of the chip's feature record. SetUp points the device at it, so a test can switch a
    // feature through hwSetFeature at any moment and leave the original record as it was.
    qxsCHIP_FEATURE_RECORD row{};
    std::vector<VkImageView> views;

    void SetUp() override {
        // The base class comes first: dev() and the record copied from it on the next line exist
        // once it has run.
        BltRecording::SetUp();
        row = *dev()->row3d;
        // From here on the driver reads the copy. It is a member, so it outlives TearDown, which
        // still runs with the device pointing at it.
        dev()->row3d = &row;
        // The starting point for the tests: no border variants, no linear-level bit and no BLT
        // sync words, so a unit takes exactly 16 words. Tests that need one of these paths flip
        // the feature themselves.
        icdtest::hwSetFeature(&row, HW_FEATURE_BORDER_COLOR_TABLE, true);
        icdtest::hwSetFeature(&row, HW_FEATURE_NO_LINEAR_LEVEL_WA, true);
        icdtest::hwSetFeature(&row, HW_FEATURE_BLT_ENGINE, false);
        icdtest::hwSetFeature(&row, HW_FEATURE_BLT_MULTI_CORE, false);
    }
    void TearDown() override {
        // Views are children of the device, so they go before the base class takes its own objects
        // down.
        for (VkImageView v : views)
            __vk_DestroyImageView(device, v, nullptr);
        BltRecording::TearDown();
    }
    __vkCommandBuffer *cmd() { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    // Makes a view of level 0 alone, starting at layer 0, and leaves its destruction to TearDown.
    // The result is checked with EXPECT because gtest's ASSERT macros need a function that returns
    // void. Tests that need another base level or more levels fill in the create info themselves.
    __vkImageView *view(VkImage img, VkFormat format, VkImageViewType type, uint32_t layers = 1,
                        const void *next = nullptr) {
        VkImageViewCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        ci.pNext = next;
        ci.image = img;
        ci.viewType = type;
        ci.format = format;
        ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers};
        VkImageView v = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImageView(device, &ci, nullptr, &v), VK_SUCCESS);
        views.push_back(v);
        return __vk_FromHandle<__vkImageView>(v);
    }
    // The chip-specific record behind a view. Tests take tx[0] from it by value, so the flags they
    // change stay in their copy and the view keeps its own.
    static varno5_imageView &rec(__vkImageView *v) {
        return *static_cast<varno5_imageView *>(v->chipPart);
    }
    static uint32_t gpu(VkDeviceMemory m) {
        return __vk_FromHandle<__vkDeviceMemory>(m)->gpuAddress;
    }
    // Runs varno5_samplerStates for one unit and returns just the words it wrote, measured by how
    // far the cursor moved; a refused unit gives an empty vector. tx is passed by pointer because
    // the call also reports back through it: tests read tx.tsSampling afterwards. The status goes
    // to result when the caller wants it.
    std::vector<uint32_t> emit(__vkImageView *v, uint32_t bank, HwTxDesc *tx, const HwSampler &s,
                               VkBorderColor border, uint32_t unit, VkResult *result = nullptr) {
        // Eight words beyond the stated maximum, so that a small overrun still lands in the buffer
        // and shows up as a failed size check below. The fill value makes words that were skipped
        // but counted stand out.
        std::vector<uint32_t> words(VARNO5_SAMPLER_STATE_MAX_WORDS + 8, 0xDEADBEEFu);
        uint32_t *cursor = words.data();
        const VkResult r = varno5_samplerStates(cmd(), &cursor, v, bank, tx, &s, border, unit, 0);
        if (result != nullptr)
            *result = r;
        const size_t n = static_cast<size_t>(cursor - words.data());
        EXPECT_LE(n, VARNO5_SAMPLER_STATE_MAX_WORDS);
        words.resize(n);
        return words;
    }
    /* The eight loads of one unit. */
    static std::vector<uint32_t> unitWords(uint32_t bank, uint32_t unit, uint32_t control,
                                           uint32_t border, uint32_t lod, uint32_t bias,
                                           uint32_t aniso, uint32_t address) {
        // Headers sit at even indexes and their values at odd ones, which is what the tests rely
        // on when they index a unit's words: w[1] is the control word, w[3] the border word, w[5]
        // the LOD range. Banks differ in their register bases, and the last load goes to a
        // different flush register for bank 0 than for bank 1 with the same value.
        const bool b0 = bank == 0;
        return {kLoad | ((b0 ? HW_SH_TX_CONTROL : HW_SH_TX1_CONTROL) + unit),
                control,
                kLoad | ((b0 ? HW_SH_TX_BORDER : HW_SH_TX1_BORDER) + unit),
                border,
                kLoad | ((b0 ? HW_SH_TX_LOD : HW_SH_TX1_LOD) + unit),
                lod,
                kLoad | ((b0 ? HW_SH_TX_BIAS : HW_SH_TX1_BIAS) + unit),
                bias,
                kLoad | ((b0 ? HW_SH_TX_ANISO : HW_SH_TX1_ANISO) + unit),
                aniso,
                kLoad | ((bank == 0 ? HW_SH_TX_ADDRESS : HW_SH_TX1_ADDRESS) + unit),
                address,
                kLoad | ((bank == 0 ? HW_SH_TX_EXTRA : HW_SH_TX1_EXTRA) + unit),
                0,
                kLoad | (bank == 0 ? HW_FE_CORE_CACHE : HW_SH_DESC_FLUSH),
                hw_sh_desc_flush_entry(unit) | hw_sh_desc_flush_pass(HW_SH_DESC_FLUSH_PASS_SECOND)};
    }
};

/* The sampler's level-of-detail range: minimum 3, maximum 0x100. */
const uint32_t kLodRange = hw_sh_tx_lod_min(3) | hw_sh_tx_lod_max(0x100);

// A sampler with fixed border, LOD range and bias, so that a case varies just the control word and
// the anisotropy. The remaining fields are zero, among them minLod, which the minimum-LOD test
// sets afterwards.
HwSampler samplerWords(uint32_t control, uint32_t aniso) {
    HwSampler s{};
    s.control = control;
    s.border = 0x51u; /* mode bits 0-1 = 1 */
    s.lodRange = kLodRange;
    s.lodBias = 0x20u;
    s.anisotropy = aniso;
    return s;
}

// One row of the table: first the inputs (view type, chip switches, descriptor flags, sampler
// words), then the words expected for unit 7. LOD range and bias are the same for each row and are
// not listed.
struct UnitCase {
    const char *name;
    VkImageViewType type;
    // Passed to emit() as the bank argument. It is the requested bank, which the expected bank
    // below need not match: with unified samplers a request for 1 ends in bank 0.
    uint32_t stageFlag;
    bool unified;       /* physical device's unified-sampler switch */
    bool borderDirect;  /* BORDER_COLOR_TABLE: no border variants */
    bool linearLevelWa; /* tx flag; NO_LINEAR_LEVEL_WA cleared with it */
    bool cube;          /* tx flag */
    uint32_t control;   /* sampler's */
    uint32_t aniso;     /* sampler's */
    VkBorderColor border;
    uint32_t bank;          /* expected */
    uint32_t expectControl; /* expected control word */
    uint32_t expectBorder;  /* expected border word */
    uint32_t expectAniso;   /* expected anisotropy word */
    // Border variants are blocks of 256 bytes picked by the VkBorderColor value:
    // VK_BORDER_COLOR_INT_OPAQUE_WHITE is 5, so the address moves by 5 * 256 = 1280 bytes. With
    // the border colour table the offset is 0.
    uint32_t addressOffset; /* expected, added to the block's address */
};

/* U mirrored repeat, V clamp to border, W clamp to edge; min/mip/mag linear. */
const uint32_t kCtl = hw_sh_tx_control_address_u(VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT) |
                      hw_sh_tx_control_address_v(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER) |
                      hw_sh_tx_control_address_w(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE) |
                      hw_sh_tx_control_min(2) | hw_sh_tx_control_mip(HW_SH_TX_CONTROL_MIP_LINEAR) |
                      hw_sh_tx_control_mag(2);
// Expected for one-dimensional arrays: the V field is zero, which is the value of
// VK_SAMPLER_ADDRESS_MODE_REPEAT, in place of the sampler's clamp to border.
const uint32_t kCtlNoV = kCtl & ~HW_SH_TX_CONTROL_ADDRESS_V__MASK;

// The linear-level rows show one rule from three sides: the bit is set when the workaround applies
// and the anisotropy that reaches the unit is 0. A cube drops the sampler's 0x40 to 0 first, so it
// gets the bit even with an anisotropic sampler. The border-variant row also changes the mode bits
// of the border word, from 0x51 to 0x52.
const UnitCase kUnitCases[] = {
    {"FragmentBank1", VK_IMAGE_VIEW_TYPE_2D, 1, false, true, false, false, kCtl, 0x40,
     VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 1, kCtl, 0x51, 0x40, 0},
    {"VertexBank0", VK_IMAGE_VIEW_TYPE_2D, 0, false, true, false, false, kCtl, 0x40,
     VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 0, kCtl, 0x51, 0x40, 0},
    {"UnifiedSamplersUseBank0", VK_IMAGE_VIEW_TYPE_2D, 1, true, true, false, false, kCtl, 0x40,
     VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 0, kCtl, 0x51, 0x40, 0},
    {"OneDArrayDropsBorderV", VK_IMAGE_VIEW_TYPE_1D_ARRAY, 1, false, true, false, false, kCtl, 0x40,
     VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 1, kCtlNoV, 0x51, 0x40, 0},
    {"BorderVariantsPickBlock", VK_IMAGE_VIEW_TYPE_2D, 1, false, false, false, false, kCtl, 0x40,
     VK_BORDER_COLOR_INT_OPAQUE_WHITE, 1, kCtl, 0x52, 0x40, 5u * 256u},
    {"CubeHasNoAnisotropy", VK_IMAGE_VIEW_TYPE_2D, 1, false, true, false, true, kCtl, 0x40,
     VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 1, kCtl, 0x51, 0, 0},
    {"LinearLevelWithoutAnisotropy", VK_IMAGE_VIEW_TYPE_2D, 1, false, true, true, false, kCtl, 0,
     VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 1, kCtl | HW_SH_TX_CONTROL_LINEAR_LEVEL__MASK, 0x51,
     0, 0},
    {"LinearLevelKeptOffByAnisotropy", VK_IMAGE_VIEW_TYPE_2D, 1, false, true, true, false, kCtl,
     0x40, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 1, kCtl, 0x51, 0x40, 0},
    {"LinearLevelOnCubeDespiteAnisotropy", VK_IMAGE_VIEW_TYPE_2D, 1, false, true, true, true, kCtl,
     0x40, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 1, kCtl | HW_SH_TX_CONTROL_LINEAR_LEVEL__MASK,
     0x51, 0, 0},
};

// Joins the fixture with a table row as parameter. SetUp runs anew for each row, so the feature
// bits one row switches do not reach the next.
class UnitWordsTest : public SamplerStateTest, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(UnitWordsTest, WordsOfOneUnit) {
    const UnitCase &c = GetParam();
    icdtest::hwSetFeature(&row, HW_FEATURE_BORDER_COLOR_TABLE, c.borderDirect);
    icdtest::hwSetFeature(&row, HW_FEATURE_NO_LINEAR_LEVEL_WA, !c.linearLevelWa);
    icdtest::hwSetFeature(&row, HW_FEATURE_PROGRAM_LIMITS, true);
    // This switch belongs to the physical device and not to the copied feature record, so the test
    // puts it back to 0 itself at the end.
    __vk_FromHandle<__vkPhysicalDevice>(physical)->unifiedSampler = c.unified ? 1u : 0u;
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR, VK_SAMPLE_COUNT_1_BIT,
                    2, VK_IMAGE_USAGE_SAMPLED_BIT);
    __vkImageView *v = view(img.handle, VK_FORMAT_R8G8B8A8_UNORM, c.type);
    // A private copy, whose flags are overwritten below. Whatever the view's creation chose for
    // them would otherwise decide the result in place of the table row.
    HwTxDesc tx = rec(v).tx[0];
    ASSERT_NE(tx.memory, VK_NULL_HANDLE);
    tx.linearLevelWa = c.linearLevelWa;
    tx.cube = c.cube;
    // Both flags add a bit of their own to the control and border words, which the table's
    // expected words do not contain.
    tx.stencilView = 0;
    tx.srgb = 0;
    begin();
    const std::vector<uint32_t> words =
        emit(v, c.stageFlag, &tx, samplerWords(c.control, c.aniso), c.border, 7);
    // Both sides are turned into descriptions before the comparison. The expected address is the
    // descriptor block's GPU address plus the row's offset, and 0x20 is the bias samplerWords()
    // sets.
    EXPECT_EQ(icdtest::hwDescribeWords(words),
              icdtest::hwDescribeWords(unitWords(c.bank, 7, c.expectControl, c.expectBorder,
                                                 kLodRange, 0x20u, c.expectAniso,
                                                 gpu(tx.memory) + c.addressOffset)));
    EXPECT_EQ(tx.tsSampling, 0u) << "a linear image has no tile status";
    __vk_FromHandle<__vkPhysicalDevice>(physical)->unifiedSampler = 0;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnitWordsTest, ::testing::ValuesIn(kUnitCases),
                         [](const ::testing::TestParamInfo<UnitCase> &i) {
                             // gtest accepts letters, digits and underscores in a parameter name
                             // and wants each name once, so new rows need a unique name without
                             // spaces.
                             return std::string(i.param.name);
                         });

/* The linear-level bit follows the switch of the pipeline of the work
 * being recorded: the compute pipeline's during dispatch validation, the
 * graphics pipeline's otherwise. */
TEST_F(SamplerStateTest, LinearLevelFollowsTheBoundPipelineSwitch) {
    // With this feature set the linear-level bit would stay off whatever the pipelines say. The
    // descriptor's own flag, set below, is the other condition.
    icdtest::hwSetFeature(&row, HW_FEATURE_NO_LINEAR_LEVEL_WA, false);
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR, VK_SAMPLE_COUNT_1_BIT,
                    1, VK_IMAGE_USAGE_SAMPLED_BIT);
    __vkImageView *v = view(img.handle, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    HwTxDesc tx = rec(v).tx[0];
    tx.linearLevelWa = 1;
    tx.stencilView = 0;
    // Zeroed chip pipelines hung under two bare pipeline objects: the switch is the one field the
    // test fills in, and it does so afresh for each case.
    std::unique_ptr<varno5_pipeline> gfxChip(new varno5_pipeline{});
    std::unique_ptr<varno5_pipeline> cmpChip(new varno5_pipeline{});
    __vkPipeline gfx{}, cmp{};
    gfx.chipPipeline = gfxChip.get();
    cmp.chipPipeline = cmpChip.get();
    struct Case {
        uint32_t gfxSwitch, cmpSwitch, lastWork;
        bool expectBit;
    };
    begin();
    // A switch of 0 lets the bit through and 1 holds it back; lastWork chooses whose switch
    // counts, 0 for graphics and 1 for compute. The two switches differ in each case, so reading
    // the wrong pipeline gives the wrong answer: {1, 0, 1} looks at the compute switch, finds 0
    // and expects the bit.
    for (const Case &c :
         {Case{0, 1, 0, true}, Case{1, 0, 0, false}, Case{1, 0, 1, true}, Case{0, 1, 1, false}}) {
        // The three inputs as decimal digits: 101 in a failure message is graphics switch 1,
        // compute switch 0, last work 1.
        SCOPED_TRACE(c.gfxSwitch * 100 + c.cmpSwitch * 10 + c.lastWork);
        gfxChip->linearLevelSwitch = c.gfxSwitch;
        cmpChip->linearLevelSwitch = c.cmpSwitch;
        cmd()->graphicsPipeline = &gfx;
        cmd()->computePipeline = &cmp;
        cmd()->lastWork = c.lastWork;
        // Anisotropy is 0 here because a sampler with anisotropy keeps the linear-level bit off by
        // itself, which would hide the effect of the switches.
        const std::vector<uint32_t> w =
            emit(v, 1, &tx, samplerWords(kCtl, 0), VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 3);
        ASSERT_GE(w.size(), 2u);
        // The second word is the value of the control load, and bit 23 is tested in it as the
        // linear-level bit.
        EXPECT_EQ((w[1] >> 23 & 1u) != 0, c.expectBit);
    }
    // Both pipelines are locals of this test, so the command buffer must let go of them before
    // they disappear and the teardown runs.
    cmd()->graphicsPipeline = nullptr;
    cmd()->computePipeline = nullptr;
}

/* A unit beyond the bank's registers is refused with nothing written; the
 * last one is programmed. */
TEST_F(SamplerStateTest, UnitsOutsideTheBankAreRefused) {
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR, VK_SAMPLE_COUNT_1_BIT,
                    1, VK_IMAGE_USAGE_SAMPLED_BIT);
    __vkImageView *v = view(img.handle, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    HwTxDesc tx = rec(v).tx[0];
    begin();
    // The last unit of the bank, the first one past it and one far outside: the bank holds 0x80
    // units, numbered 0 to 0x7F.
    for (uint32_t unit : {0x7Fu, 0x80u, 0xFFFFu}) {
        SCOPED_TRACE(unit);
        VkResult r = VK_SUCCESS;
        const std::vector<uint32_t> w = emit(v, 1, &tx, samplerWords(kCtl, 0x40),
                                             VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, unit, &r);
        EXPECT_EQ(r, unit < 0x80 ? VK_SUCCESS : VK_ERROR_INITIALIZATION_FAILED);
        // Eight loads of a header and a value make 16 words; on refusal the cursor has not moved.
        EXPECT_EQ(w.size(), unit < 0x80 ? 16u : 0u);
    }
}

/* The stencil and sRGB flags of the descriptor go into bits 16 and 2 of
 * the control and border words. */
TEST_F(SamplerStateTest, StencilAndSrgbFlagsJoinTheWords) {
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR, VK_SAMPLE_COUNT_1_BIT,
                    1, VK_IMAGE_USAGE_SAMPLED_BIT);
    __vkImageView *v = view(img.handle, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    HwTxDesc tx = rec(v).tx[0];
    tx.stencilView = 1;
    tx.srgb = 1;
    // Keeps the linear-level bit out of the control word, so the stencil bit is the one difference
    // from the sampler's own word.
    tx.linearLevelWa = 0;
    begin();
    const std::vector<uint32_t> w =
        emit(v, 1, &tx, samplerWords(kCtl, 0x40), VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 0);
    ASSERT_EQ(w.size(), 16u);
    EXPECT_EQ(icdtest::hwDescribe(HW_SH_TX1_CONTROL, w[1]),
              icdtest::hwDescribe(HW_SH_TX1_CONTROL, kCtl | hw_sh_tx_control_stencil(1)));
    EXPECT_EQ(icdtest::hwDescribe(HW_SH_TX1_BORDER, w[3]),
              icdtest::hwDescribe(HW_SH_TX1_BORDER, 0x51u | hw_sh_tx_border_srgb(1)));
}

/* A format the unit cannot filter linearly is sampled nearest: the three
 * filter codes of bits 9-14 become 0x2A00, the other bits stay. */
TEST_F(SamplerStateTest, UnfilterableFormatForcesNearest) {
    // Which of these formats can be filtered depends on the chip's format table, so the test looks
    // for a suitable one at run time instead of naming it. The linear-tiling features are the ones
    // consulted because the image below is linear.
    const VkFormat candidates[] = {VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32_SFLOAT,
                                   VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R8G8B8A8_UINT};
    VkFormat format = VK_FORMAT_UNDEFINED;
    for (VkFormat f : candidates) {
        const __vkFormatInfo *fi = __vki_PhysicalDeviceFormatInfo(dev()->physicalDevice, f);
        // The format must be sampled at all and lack linear filtering; a format that fails the
        // first condition could not be used for the view.
        if ((fi->words[__VK_FI_LINEAR] & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) != 0 &&
            (fi->words[__VK_FI_LINEAR] & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) == 0) {
            format = f;
            break;
        }
    }
    // Stops the test when no candidate fits, so that it cannot pass without having tried the
    // fallback.
    ASSERT_NE(format, VK_FORMAT_UNDEFINED) << "no sampled format without linear filtering";
    Img img = image(format, 16, 16, VK_IMAGE_TILING_LINEAR, VK_SAMPLE_COUNT_1_BIT, 1,
                    VK_IMAGE_USAGE_SAMPLED_BIT);
    __vkImageView *v = view(img.handle, format, VK_IMAGE_VIEW_TYPE_2D);
    HwTxDesc tx = rec(v).tx[0];
    tx.linearLevelWa = 0;
    begin();
    const std::vector<uint32_t> w =
        emit(v, 1, &tx, samplerWords(kCtl, 0x40), VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 0);
    ASSERT_EQ(w.size(), 16u);
    // Each filter code is two bits wide, at bits 9, 11 and 13. Code 1 in all three gives 0x200 +
    // 0x800 + 0x2000 = 0x2A00. The address modes outside this mask must come through as the
    // sampler set them.
    const uint32_t filters =
        HW_SH_TX_CONTROL_MIN__MASK | HW_SH_TX_CONTROL_MIP__MASK | HW_SH_TX_CONTROL_MAG__MASK;
    EXPECT_EQ(icdtest::hwDescribe(HW_SH_TX1_CONTROL, w[1]),
              icdtest::hwDescribe(HW_SH_TX1_CONTROL,
                                  (kCtl & ~filters) | hw_sh_tx_control_min(kNearest) |
                                      hw_sh_tx_control_mip(HW_SH_TX_CONTROL_MIP_NEAREST) |
                                      hw_sh_tx_control_mag(kNearest)));
}

/* A view's minimum LOD: max(view, sampler), capped at the view's last
 * level, in bits 16-28 of the LOD range word (8 fraction bits). */
TEST_F(SamplerStateTest, ViewMinimumLodEntersTheLodRange) {
    // Worked through: 1.5 beats the sampler's 0.5 and becomes 1.5 * 256 = 0x180; the sampler's 1.0
    // beats 0.25 and gives 0x100; 9.0 is cut to 2, the last level (3) counted from base level 1,
    // which gives 0x200; two negative values end at 0, as the field holds no sign.
    struct Case {
        float viewMin, samplerMin;
        uint32_t baseLevel;
        uint32_t expected; /* 8.8 fixed point */
    };
    // Four levels: from base level 1 the cap is level 2.
    const Case cases[] = {{1.5f, 0.5f, 0, 0x180},
                          {0.25f, 1.0f, 0, 0x100},
                          {9.0f, 0.0f, 1, 0x200},
                          {-1.0f, -2.0f, 0, 0}};
    // Created by hand because the test needs four levels.
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    ci.extent = {16, 16, 1};
    ci.mipLevels = 4;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    VkImage img = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateImage(device, &ci, nullptr, &img), VK_SUCCESS);
    images.push_back(img);
    VkDeviceMemory mem = VK_NULL_HANDLE;
    // The memory has to be bound before the views are made, as Vulkan requires, and its address
    // goes into the view's descriptors.
    memory(__vk_FromHandle<__vkImage>(img)->memorySize, &mem, 0);
    ASSERT_EQ(__vk_BindImageMemory(device, img, mem, 0), VK_SUCCESS);
    begin();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.viewMin);
        // The minimum LOD reaches the driver as a structure chained to the view's create info. The
        // view() helper covers level 0 alone, so the create info is written out here with a base
        // level and all the remaining levels.
        VkImageViewMinLodCreateInfoEXT ml{};
        ml.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_MIN_LOD_CREATE_INFO_EXT;
        ml.minLod = c.viewMin;
        VkImageViewCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vi.pNext = &ml;
        vi.image = img;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = VK_FORMAT_R8G8B8A8_UNORM;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, c.baseLevel, VK_REMAINING_MIP_LEVELS, 0,
                               1};
        VkImageView handle = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateImageView(device, &vi, nullptr, &handle), VK_SUCCESS);
        views.push_back(handle);
        __vkImageView *v = __vk_FromHandle<__vkImageView>(handle);
        // Proves that the chained structure was picked up. Without this the cases where the
        // sampler's value wins could pass for the wrong reason.
        ASSERT_EQ(v->minLodSet, 1u);
        HwTxDesc tx = rec(v).tx[0];
        HwSampler s = samplerWords(kCtl, 0x40);
        // The sampler's minimum is compared as this float. The 3 in the minimum field of kLodRange
        // is replaced in the result, while the maximum field stays 0x100.
        s.minLod = c.samplerMin;
        const std::vector<uint32_t> w =
            emit(v, 1, &tx, s, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 0);
        ASSERT_EQ(w.size(), 16u);
        EXPECT_EQ(icdtest::hwDescribe(HW_SH_TX1_LOD, w[5]),
                  icdtest::hwDescribe(HW_SH_TX1_LOD, (kLodRange & ~HW_SH_TX_LOD_MIN__MASK) |
                                                         hw_sh_tx_lod_min(c.expected)));
    }
}

/* Tile status: a one-level one-layer view is sampled with it (the unit
 * waits for a slot); a view of two layers is decompressed first through
 * the state buffer, and a unit that held a slot gives it back. */
TEST_F(SamplerStateTest, TileStatusSampledOrDecompressed) {
    // A tiled colour attachment gets tile status, unlike the linear images of the earlier tests.
    // It has two layers so that one image serves both the single-layer and the two-layer view.
    Img img =
        image(VK_FORMAT_R8G8B8A8_UNORM, 32, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT, 2,
              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    ASSERT_NE(img.image->tileStatus, nullptr);
    __vkImageView *one = view(img.handle, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D, 1);
    __vkImageView *two = view(img.handle, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 2);
    begin();
    varno5_commandBuffer *c = cmd()->chip;
    HwTxDesc tx1 = rec(one).tx[0];
    // The fill level of the state buffer tells whether a decompression was recorded: it is
    // recorded there, while the unit's own words go into emit()'s buffer.
    const uint32_t before = cmd()->currentStateBuffer->used;
    emit(one, 1, &tx1, samplerWords(kCtl, 0x40), VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 4);
    EXPECT_EQ(tx1.tsSampling, 1u);
    EXPECT_EQ(c->texTsFlag[4], 1u);
    // Unit 4 is bit 4, 0x10. The bit stays set until varno5_setTxTileStatus hands the unit a slot
    // or gives up on it; sampling itself assigns none.
    EXPECT_EQ(c->texTsPending, 1u << 4);
    // The unit remembers which control register the slot number must later be written to, as that
    // depends on the bank it was sampled through.
    EXPECT_EQ(c->texTsRegister[4], VARNO5_TX_TS_CONTROL_BANK1 + 4u);
    EXPECT_EQ(cmd()->currentStateBuffer->used, before) << "nothing decompressed";

    // A unit past the tracked ones cannot get a slot: the view is
    // decompressed and sampled without its tile status.
    HwTxDesc far = rec(one).tx[0];
    const uint32_t usedBefore = cmd()->currentStateBuffer->used;
    emit(one, 1, &far, samplerWords(kCtl, 0x40), VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 40);
    EXPECT_EQ(far.tsSampling, 0u);
    EXPECT_GT(cmd()->currentStateBuffer->used, usedBefore);

    // The unit got slot 2 meanwhile; the two-layer view takes it back.
    c->texTsSlot[4] = 2;
    // Slot assignment is kept in both directions, unit to slot and slot to owner, and the two must
    // agree. This sets up by hand what varno5_setTxTileStatus would leave behind, including the
    // cleared waiting and dirty masks.
    c->tsSlotOwner[2] = 4;
    c->texTsPending = 0;
    c->tsSlotDirty = 0;
    HwTxDesc tx2 = rec(two).tx[0];
    VkResult r = VK_ERROR_UNKNOWN;
    const std::vector<uint32_t> w = emit(two, 1, &tx2, samplerWords(kCtl, 0x40),
                                         VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 4, &r);
    EXPECT_EQ(r, VK_SUCCESS);
    EXPECT_EQ(tx2.tsSampling, 0u);
    EXPECT_EQ(c->texTsFlag[4], 0u);
    EXPECT_EQ(c->texTsSlot[4], -1);
    EXPECT_EQ(c->tsSlotOwner[2], -1);
    // Slot 2 is bit 2. The mark makes the next varno5_setTxTileStatus program the slot with its
    // free values, and -1 in both tables says that neither side has a partner.
    EXPECT_EQ(c->tsSlotDirty, 1u << 2);
    EXPECT_GT(cmd()->currentStateBuffer->used, usedBefore) << "the decompression went first";
    EXPECT_EQ(w.size(), 16u) << "no BLT sync words without the BLT engine";

    // With the BLT engine the unit's words follow a BLT flush and stall.
    icdtest::hwSetFeature(&row, HW_FEATURE_BLT_ENGINE, true);
    const std::vector<uint32_t> b =
        emit(two, 1, &tx2, samplerWords(kCtl, 0x40), VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 4);
    const uint32_t bltToken = hw_fe_semaphore_target(HW_FE_SEMAPHORE_TARGET_BLT_ENGINE) |
                              hw_fe_semaphore_source(HW_FE_SEMAPHORE_SOURCE_FRONT_END);
    // The lock register is set to 1 before the semaphore and stall and back to 0 after them. The
    // stall is a command of its own whose second word is the same token the semaphore was given.
    // These 8 words and the unit's 16 make the 24 expected below.
    const std::vector<uint32_t> sync = {
        kLoad | HW_BLT_LOCK, 1,        kLoad | HW_FE_SEMAPHORE, bltToken,
        HW_CMD_STALL_HEADER, bltToken, kLoad | HW_BLT_LOCK,     0};
    ASSERT_EQ(b.size(), 24u);
    EXPECT_EQ(std::vector<uint32_t>(b.begin(), b.begin() + 8), sync);
}

/* Ext layout: the blocks go to the temp tables at the index, with the
 * unit-extra load; indices outside the tables are refused with nothing
 * written or recorded. */
TEST_F(SamplerStateTest, ExtRegistrationAndBounds) {
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR, VK_SAMPLE_COUNT_1_BIT,
                    1, VK_IMAGE_USAGE_SAMPLED_BIT);
    __vkImageView *v = view(img.handle, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    VkDeviceMemory block = VK_NULL_HANDLE;
    memory(64, &block, 0);
    HwSampler s{};
    s.descriptorMemory = block;
    begin();
    struct Case {
        uint32_t index;
        bool withSampler;
        VkResult expected;
    };
    // The sampler table has 64 entries and the texture table 640. With a sampler the smaller limit
    // applies, so index 64 is refused with one and accepted without. The order matters: the first
    // registration creates the mask that the refused cases then compare.
    const Case cases[] = {{5, true, VK_SUCCESS},
                          {63, true, VK_SUCCESS},
                          {64, true, VK_ERROR_INITIALIZATION_FAILED},
                          {64, false, VK_SUCCESS},
                          {639, false, VK_SUCCESS},
                          {640, false, VK_ERROR_INITIALIZATION_FAILED}};
    varno5_commandBuffer *c = cmd()->chip;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.index);
        uint32_t words[4] = {};
        uint32_t *cursor = words;
        // One mask bit per texture index, 32 to a word: index 64 is in word 2. The remainder by
        // 640 keeps the lookup for the refused index 640 inside the mask, where it reads word 0.
        // Before the first registration there is no mask and the value counts as 0.
        const uint32_t texBefore =
            c->texDescMask != nullptr ? c->texDescMask[k.index % 640 / 32] : 0u;
        const VkResult r = varno5_registerTextureExt(cmd(), &cursor, 1, nullptr, &rec(v).tx[0],
                                                     k.withSampler ? &s : nullptr, k.index);
        EXPECT_EQ(r, k.expected);
        if (r != VK_SUCCESS) {
            EXPECT_EQ(cursor, words);
            ASSERT_NE(c->texDescMask, nullptr);
            EXPECT_EQ(c->texDescMask[k.index % 640 / 32], texBefore);
            continue;
        }
        // A single load: its header and a value of 0.
        ASSERT_EQ(cursor - words, 2);
        EXPECT_EQ(words[0], kLoad | (HW_SH_TX1_EXTRA + k.index));
        EXPECT_EQ(words[1], 0u);
        // The table records the GPU address of the descriptor block, at the same index the
        // register load used.
        EXPECT_EQ(c->texDescTable[k.index], gpu(rec(v).tx[0].memory));
        if (k.withSampler) {
            EXPECT_EQ(c->samplerDescTable[k.index], gpu(block));
        }
    }
}

/* ---- Texture tile-status slots ---- */

class TxTileStatusTest : public SamplerStateTest {
  protected:
    /* Samples a one-level one-layer view of a fresh render target at unit
     * `unit` (it then waits for a slot). */
    Img sampleAt(uint32_t unit) {
        // The image is returned so that the caller can reach its tile-status record. Each call
        // makes a new image, so units sampled in one test do not share a surface.
        Img img =
            image(VK_FORMAT_R8G8B8A8_UNORM, 32, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT,
                  1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
        EXPECT_NE(img.image->tileStatus, nullptr);
        __vkImageView *v = view(img.handle, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
        HwTxDesc tx = rec(v).tx[0];
        emit(v, 1, &tx, samplerWords(kCtl, 0x40), VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, unit);
        EXPECT_EQ(tx.tsSampling, 1u);
        return img;
    }
    // The words staged since the caller noted stagedCount in from. Note it after sampleAt() and
    // just before the call under test, so that nothing earlier is included.
    Words staged(uint32_t from) {
        return Words(cmd()->staged + from, cmd()->staged + cmd()->stagedCount);
    }
};

/* A waiting unit takes the lowest free slot, and the slot is programmed
 * with the unit's control, the tile-status surface and the texture's
 * address. */
TEST_F(TxTileStatusTest, WaitingUnitTakesTheLowestFreeSlot) {
    // Without tile-status mode a slot gets no clear-value loads, which fixes the length checked at
    // the end.
    dev()->tileStatus = 0;
    begin();
    varno5_commandBuffer *c = cmd()->chip;
    // Both tables are filled in for unit 9, so that slot 0 looks properly owned and slot 1 is the
    // lowest one free.
    c->tsSlotOwner[0] = 9; // slot 0 taken by another unit
    c->texTsSlot[9] = 0;
    Img img = sampleAt(4);
    const uint32_t from = cmd()->stagedCount;
    ASSERT_EQ(varno5_setTxTileStatus(cmd()), VK_SUCCESS);
    EXPECT_EQ(c->texTsSlot[4], 1);
    EXPECT_EQ(c->tsSlotOwner[1], 4);
    EXPECT_EQ(c->texTsPending, 0u);
    EXPECT_EQ(c->tsSlotDirty, 0u);
    const __vkTileStatusEntry &e = img.image->tileStatus->entries[0];
    // The address of the level's data: where the memory starts, where the image is bound in it and
    // where level 0 begins in the image.
    const uint32_t surface = static_cast<uint32_t>(
        img.image->memory->gpuAddress + img.image->bindOffset + img.image->levels[0].levelOffset);
    const Words w = staged(from);
    // Four words of semaphore and stall, then four loads: the unit's select word and the slot's
    // control, address and surface. The length is asserted first because the checks below index
    // into the words.
    ASSERT_GE(w.size(), 4u + 8u);
    EXPECT_EQ(icdtest::hwDescribeWords(Words(w.begin(), w.begin() + 4)),
              icdtest::hwDescribeWords(Words{kLoad | HW_FE_SEMAPHORE, kPixelEngineToken,
                                             HW_CMD_STALL_HEADER, kPixelEngineToken}));
    // Compression option 2 sets the mode2 field of the select word; any other value sets the
    // uncompressed field instead.
    const uint32_t mode = img.image->compressionOption;
    EXPECT_EQ(w[4], kLoad | (HW_SH_TX1_TS_SELECT + 4));
    EXPECT_EQ(icdtest::hwDescribe(HW_SH_TX1_TS_SELECT + 4, w[5]),
              icdtest::hwDescribe(HW_SH_TX1_TS_SELECT + 4,
                                  hw_sh_tx_ts_select_uncompressed(mode != 2 ? 1u : 0u) |
                                      hw_sh_tx_ts_select_slot(1) | hw_sh_tx_ts_select_enable(1) |
                                      hw_sh_tx_ts_select_mode2(mode == 2 ? 1u : 0u)));
    EXPECT_EQ(w[6], kLoad | (HW_PE_TX_TS_CONTROL + 1));
    EXPECT_EQ(w[8], kLoad | (HW_PE_TX_TS_ADDRESS + 1));
    EXPECT_EQ(w[9], e.gpuAddress);
    EXPECT_EQ(w[10], kLoad | (HW_PE_TX_TS_SURFACE + 1));
    EXPECT_EQ(w[11], surface);
    EXPECT_EQ(w.size(), 12u) << "no clear values outside tile-status mode";
}

/* With all eight slots owned, a ninth sampled view is decompressed
 * instead: no slot, its unit no longer samples tile status, and the
 * decompression went to the state buffer. */
TEST_F(TxTileStatusTest, NinthViewIsDecompressed) {
    begin();
    varno5_commandBuffer *c = cmd()->chip;
    // Gives the eight slots to units 20 to 27, in both tables, which leaves none free for unit 3.
    for (uint32_t k = 0; k < VARNO5_TX_TS_SLOTS; ++k) {
        c->tsSlotOwner[k] = static_cast<int32_t>(20 + k);
        c->texTsSlot[20 + k] = static_cast<int32_t>(k);
    }
    sampleAt(3);
    // Taken after the sampling, so that growth from here on comes from varno5_setTxTileStatus
    // alone.
    const uint32_t used = cmd()->currentStateBuffer->used;
    ASSERT_EQ(varno5_setTxTileStatus(cmd()), VK_SUCCESS);
    EXPECT_EQ(c->texTsSlot[3], -1);
    EXPECT_EQ(c->texTsFlag[3], 0u);
    EXPECT_GT(cmd()->currentStateBuffer->used, used);
    // The owners are unchanged: a late unit does not push out one that already holds a slot.
    for (uint32_t k = 0; k < VARNO5_TX_TS_SLOTS; ++k)
        EXPECT_EQ(c->tsSlotOwner[k], static_cast<int32_t>(20 + k));
}

/* Tile-status mode with an imported image: the slot takes the
 * compression mode and the low clear word from the image's buffer object
 * (the high word stays the image's), and the committed words carry one
 * colour clear-value record that points at the slot's clear words and at
 * its configuration and control words. */
TEST_F(TxTileStatusTest, ImportedImageTakesItsBufferObjectsState) {
    dev()->tileStatus = 1;
    // The drm_talmora calls used here work on any open descriptor, as the asserts show with
    // /dev/null, so the buffer object needs no graphics device.
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    drm_talmora *drm = nullptr;
    ASSERT_EQ(drm_talmora_create(fd, &drm), 0);
    drm_talmora_bo *bo = nullptr;
    ASSERT_EQ(drm_talmora_bo_create(drm, 0, 4096, &bo), 0);
    // State that differs from the image's own on purpose: compression 2 against the image's 1, and
    // a clear value whose halves, 0x11223344 and 0x55667788, match neither of the image's words.
    drm_talmora_bo_tiling tiling{};
    tiling.tiling_mode = 2;
    tiling.ts_mode = 2;
    tiling.compression = 2;
    tiling.clear_value = 0x1122334455667788ull;
    ASSERT_EQ(drm_talmora_bo_set_tiling(bo, &tiling), 0);
    begin();
    Img img = sampleAt(6);
    __vkTileStatus *ts = img.image->tileStatus;
    ASSERT_NE(ts, nullptr);
    // Attached after the unit was sampled and is waiting, so the object's state has to be read
    // when the slot is programmed.
    ts->bufferObject = bo;
    img.image->compressionOption = 1;
    ts->entries[0].fastClearValue[0] = 0xAAAAAAAAu;
    ts->entries[0].fastClearValue[1] = 0xBBBBBBBBu;
    varno5_commandBuffer *c = cmd()->chip;
    const uint32_t from = cmd()->stagedCount;
    ASSERT_EQ(varno5_setTxTileStatus(cmd()), VK_SUCCESS);
    const int32_t k = c->texTsSlot[6];
    ASSERT_GE(k, 0);
    const Words w = staged(from);
    // Finds the value loaded into a register. The staged words come in pairs, the stall and its
    // token included, so stepping by two keeps i on headers and a value that happens to look like
    // a header is not matched. The result is all ones when the register is not loaded.
    auto valueOf = [&](uint32_t reg) {
        for (size_t i = 0; i + 1 < w.size(); i += 2)
            if (w[i] == (kLoad | reg))
                return w[i + 1];
        return ~0u;
    };
    EXPECT_EQ(img.image->compressionOption, 2u);
    // The slot number sits in bits 2 to 4, above low bits that add up to 3: slot 5 would give 0x14
    // | 3 = 0x17.
    EXPECT_EQ(valueOf(VARNO5_TX_TS_CONTROL_BANK1 + 6), 2u | (4u * k & 0x1Cu) | 1u | 2u);
    EXPECT_EQ(valueOf(HW_PE_TX_TS_VALUE_LOW + k), 0x55667788u);
    EXPECT_EQ(valueOf(HW_PE_TX_TS_VALUE_HIGH + k), 0xBBBBBBBBu);
    // The low word is also written back into the image's record, so the image and the buffer
    // object agree afterwards.
    EXPECT_EQ(ts->entries[0].fastClearValue[0], 0x55667788u);
    __vkStateBuffer *sb = cmd()->currentStateBuffer;
    const uint32_t before = sb->fixupCount;
    ASSERT_EQ(varno5_commitStaged(cmd()), VK_SUCCESS);
    // The current state buffer is fetched again after the commit, as the locations below are
    // checked against the words of the buffer that holds them now.
    sb = cmd()->currentStateBuffer;
    ASSERT_EQ(sb->fixupCount, before + 1);
    const __vkClearValueFixup &f = sb->fixups[sb->fixupCount - 1];
    EXPECT_EQ(f.kind, 5u);
    EXPECT_EQ(f.mode, 0u) << "the surface has a buffer object";
    EXPECT_EQ(f.value[0], 0x55667788u);
    // Registers, locations and expected registers are lined up by index: low clear word, high
    // clear word, slot configuration, unit control.
    const uint32_t regs[4] = {f.reg[0], f.reg[1], f.mode3Reg[0], f.mode3Reg[1]};
    const uint32_t *at[4] = {f.location[0], f.location[1], f.mode3Location[0], f.mode3Location[1]};
    const uint32_t want[4] = {HW_PE_TX_TS_VALUE_LOW + k, HW_PE_TX_TS_VALUE_HIGH + k,
                              HW_PE_TX_TS_CONTROL + k, VARNO5_TX_TS_CONTROL_BANK1 + 6};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(regs[i], want[i]) << i;
        ASSERT_NE(at[i], nullptr) << i;
        // used counts bytes, hence the division by 4. A location must lie beyond the first word,
        // since the header of its load is read just in front of it.
        EXPECT_TRUE(at[i] > sb->words && at[i] < sb->words + sb->used / 4) << i;
        EXPECT_EQ(at[i][-1], kLoad | want[i]) << i;
    }
    EXPECT_EQ(*f.location[0], 0x55667788u);
    // The image drops the object before it is destroyed, so that the teardown finds no dangling
    // pointer. Then the object, the DRM handle and the descriptor go in the reverse order of their
    // creation.
    ts->bufferObject = nullptr;
    drm_talmora_bo_destroy(bo);
    drm_talmora_close(drm);
    close(fd);
    dev()->tileStatus = 0;
}

/* A slot given back is programmed as free. */
TEST_F(TxTileStatusTest, FreedSlotGetsTheFreeValues) {
    begin();
    varno5_commandBuffer *c = cmd()->chip;
    // A dirty slot with no unit waiting: the words staged below come from freeing it and from
    // nothing else.
    c->tsSlotDirty = 1u << 5;
    const uint32_t from = cmd()->stagedCount;
    ASSERT_EQ(varno5_setTxTileStatus(cmd()), VK_SUCCESS);
    // After the wait for the pixel engine come five loads for slot 5, with no select word since no
    // unit is involved. Control, address and the low clear word become 0, while the high clear
    // word and the surface have free values of their own.
    const Words expected = {kLoad | HW_FE_SEMAPHORE,
                            kPixelEngineToken,
                            HW_CMD_STALL_HEADER,
                            kPixelEngineToken,
                            kLoad | (HW_PE_TX_TS_CONTROL + 5),
                            0,
                            kLoad | (HW_PE_TX_TS_ADDRESS + 5),
                            0,
                            kLoad | (HW_PE_TX_TS_VALUE_LOW + 5),
                            0,
                            kLoad | (HW_PE_TX_TS_VALUE_HIGH + 5),
                            HW_PE_TX_TS_VALUE_HIGH_FREE,
                            kLoad | (HW_PE_TX_TS_SURFACE + 5),
                            HW_PE_TX_TS_SURFACE_FREE};
    EXPECT_EQ(icdtest::hwDescribeWords(staged(from)), icdtest::hwDescribeWords(expected));
    // The mark is cleared once the slot has been programmed, so a further call does not repeat it.
    EXPECT_EQ(c->tsSlotDirty, 0u);
}

} // namespace

} // namespace varno5_sampler_state_test
