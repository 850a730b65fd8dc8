/* Multisample words of the pre-baked pipeline state against words worked
 * out by hand. */
#include <gtest/gtest.h>

#include <vector>

#include "gpu_hw.h"
#include "hw_expect.h"
#include "kal_cmdstream.h"
#include "varno5_chip.h"
#include "varno5_multisample.h"
#include "varno5_test_words.h"
#include "vk_device.h"
#include "vk_mem_test_util.h"

namespace {

using icdtest::Chip;
using icdtest::hwCat;
using icdtest::hwDescribe;
using icdtest::hwLoad;
using icdtest::hwSameWords;
using Words = std::vector<uint32_t>;

/* The sample configuration word: the samples in use, log2 of the samples
 * a pixel, sample shading with the samples shaded (the field holds n + 7
 * modulo 8; 0 when no count is given), and the program run once a pixel. */
uint32_t sampleConfig(uint32_t enables, uint32_t log2, uint32_t shading, uint32_t shaded,
                      uint32_t perPixel) {
    return hw_pe_sample_config_enables(enables) | hw_pe_sample_config_samples_log2(log2) |
           hw_pe_sample_config_sample_shading(shading) |
           hw_pe_sample_config_shading_samples(shaded != 0 ? (shaded + 7) % 8 : 0) |
           hw_pe_sample_config_per_pixel_shading(perPixel);
}

/* The sample-mask word: the mask, whether it narrows the samples written,
 * alpha to coverage, and the unnamed fields as every load has them. */
uint32_t sampleMask(uint32_t samples, uint32_t inUse, uint32_t alphaToCoverage) {
    return hw_sh_sample_mask_bits_31_13(HW_SH_SAMPLE_MASK_BITS_31_13_LOADED) |
           hw_sh_sample_mask_bits_11_9(HW_SH_SAMPLE_MASK_BITS_11_9_LOADED) |
           hw_sh_sample_mask_bits_7_4(HW_SH_SAMPLE_MASK_BITS_7_4_LOADED) |
           hw_sh_sample_mask_alpha_to_coverage(alphaToCoverage) | hw_sh_sample_mask_in_use(inUse) |
           hw_sh_sample_mask_samples(samples);
}

const uint32_t kPatterns[4] = {0x11223344u, 0x55667788u, 0, 0};
const uint8_t kCentroids[4][16] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
    {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0, 1, 2, 3, 4, 5, 6, 7}};

struct Emitted {
    std::vector<uint32_t> words;
    varno5_multisampleResult result{};
};

Emitted run(Chip &chip, const varno5_multisampleInput &in) {
    Emitted r;
    varno5_words counter{nullptr, 0};
    EXPECT_EQ(varno5_pip_emit_multisample(&chip.row, &counter, &in, &r.result), VK_SUCCESS);
    r.words.assign(counter.n, 0);
    r.result = varno5_multisampleResult{};
    varno5_words w{r.words.data(), 0};
    EXPECT_EQ(varno5_pip_emit_multisample(&chip.row, &w, &in, &r.result), VK_SUCCESS);
    EXPECT_EQ(w.n, counter.n);
    size_t at = 0;
    EXPECT_EQ(
        kal_cmdstream_decode(r.words.data(), r.words.size(), nullptr, 0, nullptr, 0, nullptr, &at),
        KAL_CMDSTREAM_OK)
        << "at word " << at;
    return r;
}

varno5_multisampleInput input(const VkPipelineMultisampleStateCreateInfo *ms) {
    varno5_multisampleInput in{};
    in.state = ms;
    in.programSampleMask = -1;
    in.colorAttachmentCount = 1;
    in.deviceLayout = 1;
    in.patterns = kPatterns;
    in.centroids = kCentroids;
    return in;
}

TEST(Multisample, ShadedSampleCounts) {
    Chip chip;
    chip.set(HW_FEATURE_NO_DESC_TWEAK).set(HW_FEATURE_MULTI_TARGET_SPLIT);
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    ms.sampleShadingEnable = VK_TRUE;
    ms.minSampleShading = 0.5f;
    Emitted r = run(chip, input(&ms));
    /* n = ceil(4 x 0.5) = 2 samples shaded. */
    ASSERT_GE(r.words.size(), 2u);
    EXPECT_TRUE(hwSameWords({r.words[0], r.words[1]},
                            hwLoad(HW_PE_SAMPLE_CONFIG, sampleConfig(0xF, 2, 1, 2, 0))));
    EXPECT_EQ(r.result.shadingSamples, 2u);
    EXPECT_EQ(r.result.multisampleMode, 2u);
    EXPECT_EQ(r.result.rasterControl, 2u);

    ms.rasterizationSamples = VK_SAMPLE_COUNT_2_BIT;
    ms.minSampleShading = 0.3f;
    r = run(chip, input(&ms));
    /* n = ceil(2 x 0.3) = 1: the program runs once a pixel. */
    EXPECT_EQ(hwDescribe(HW_PE_SAMPLE_CONFIG, r.words[1]),
              hwDescribe(HW_PE_SAMPLE_CONFIG, sampleConfig(0x3, 1, 1, 1, 1)));
    EXPECT_EQ(r.result.shadingSamples, 1u);
    EXPECT_EQ(r.result.multisampleMode, 0u);

    /* Several colour targets without MULTI_TARGET_SPLIT: every sample. */
    Chip older;
    older.set(HW_FEATURE_NO_DESC_TWEAK);
    ms.sampleShadingEnable = VK_FALSE;
    varno5_multisampleInput in = input(&ms);
    in.colorAttachmentCount = 2;
    r = run(older, in);
    EXPECT_EQ(hwDescribe(HW_PE_SAMPLE_CONFIG, r.words[1]),
              hwDescribe(HW_PE_SAMPLE_CONFIG, sampleConfig(0x3, 1, 1, 4, 0)));
    EXPECT_EQ(r.result.shadingSamples, 4u);

    /* A program that asks for per-sample shading itself. */
    in.colorAttachmentCount = 1;
    in.programShading = 0x400;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    r = run(chip, in);
    EXPECT_EQ(r.result.shadingSamples, 4u);
}

/* Four samples with a sample mask and alpha to coverage: pattern,
 * centroid table, mask word and dither, in order. Without NO_DESC_TWEAK
 * nothing is shaded per sample and B stays 0. */
TEST(Multisample, PatternMaskAndDither) {
    Chip chip;
    chip.set(HW_FEATURE_WIDE_TILES);
    VkPipelineMultisampleStateCreateInfo ms{};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    const VkSampleMask mask = 0x6;
    ms.pSampleMask = &mask;
    ms.alphaToCoverageEnable = VK_TRUE;
    varno5_multisampleInput in = input(&ms);
    in.deviceLayout = 1;
    const Emitted r = run(chip, in);
    /* The four-sample centroid table packed four bytes a word, first byte
     * lowest. */
    uint32_t centroids[4];
    for (uint32_t k = 0; k < 4; ++k)
        centroids[k] = uint32_t{kCentroids[1][4 * k]} | uint32_t{kCentroids[1][4 * k + 1]} << 8 |
                       uint32_t{kCentroids[1][4 * k + 2]} << 16 |
                       uint32_t{kCentroids[1][4 * k + 3]} << 24;
    /* The alpha-to-coverage dither of four samples, a word a register. */
    const uint32_t dither[8] = {0x6E80E680u, 0x2AC42A4Cu, 0x15FB5D3Bu, 0x9D7391F7u,
                                0x08E691F7u, 0x4CA25D3Bu, 0xBF512A4Cu, 0x37D9E680u};
    Words expected =
        hwCat({hwLoad(HW_PE_SAMPLE_CONFIG, sampleConfig(0xF, 2, 0, 0, 0)),
               hwLoad(HW_PA_SAMPLE_RESET, 0), hwLoad(HW_PA_SAMPLE_PATTERN, kPatterns[1]),
               hwLoad(HW_PA_CENTROIDS, {centroids[0], centroids[1], centroids[2], centroids[3]}),
               hwLoad(HW_SH_SAMPLE_MASK, sampleMask(mask, 1, 1))});
    for (uint32_t k = 0; k < 8; ++k)
        expected = hwCat({expected, hwLoad(HW_SH_DITHER + k, dither[k])});
    EXPECT_TRUE(hwSameWords(r.words, expected));
    EXPECT_EQ(r.result.multisampleMode, 1u) << "the device's layout with WIDE_TILES";
    EXPECT_EQ(r.result.rasterControl, 0u);

    /* No mask, no alpha to coverage. */
    ms.pSampleMask = nullptr;
    ms.alphaToCoverageEnable = VK_FALSE;
    const Emitted plain = run(chip, input(&ms));
    ASSERT_EQ(plain.words.size(), 14u);
    EXPECT_EQ(hwDescribe(HW_SH_SAMPLE_MASK, plain.words[13]),
              hwDescribe(HW_SH_SAMPLE_MASK, sampleMask(0, 0, 0)));

    /* One sample: the configuration word alone. */
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    EXPECT_TRUE(hwSameWords(run(chip, input(&ms)).words, hwLoad(HW_PE_SAMPLE_CONFIG, 0)));
}

/* The device's four-sample pattern puts its samples at the standard sample
 * locations the Vulkan specification lists for VK_SAMPLE_COUNT_4_BIT, in
 * 1/16 pixel; the two-sample pattern holds two samples. */
class ChipSamplePattern : public icdtest::MemoryDeviceTest {
  protected:
    bool ownModule = false;
    void SetUp() override {
        icdtest::MemoryDeviceTest::SetUp();
        if (dev()->chipModule == nullptr) {
            ASSERT_EQ(varno5_initializeChipModule(dev()), VK_SUCCESS);
            ownModule = true;
        }
    }
    void TearDown() override {
        if (ownModule)
            varno5_finalizeChipModule(dev());
        icdtest::MemoryDeviceTest::TearDown();
    }
};

TEST_F(ChipSamplePattern, FourSamplesAtTheStandardLocations) {
    const varno5_chipModule *m = dev()->chipModule;
    ASSERT_NE(m, nullptr);
    const float standard[4][2] = {
        {0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};
    const uint32_t pattern = m->samplePatterns[1];
    const uint32_t x[4] = {
        hw_pa_sample_pattern_sample0_x_get(pattern), hw_pa_sample_pattern_sample1_x_get(pattern),
        hw_pa_sample_pattern_sample2_x_get(pattern), hw_pa_sample_pattern_sample3_x_get(pattern)};
    const uint32_t y[4] = {
        hw_pa_sample_pattern_sample0_y_get(pattern), hw_pa_sample_pattern_sample1_y_get(pattern),
        hw_pa_sample_pattern_sample2_y_get(pattern), hw_pa_sample_pattern_sample3_y_get(pattern)};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<float>(x[i]) / 16.0f, standard[i][0]) << "sample " << i;
        EXPECT_EQ(static_cast<float>(y[i]) / 16.0f, standard[i][1]) << "sample " << i;
        EXPECT_EQ(m->samplePositions[i][0], standard[i][0]) << "sample " << i;
        EXPECT_EQ(m->samplePositions[i][1], standard[i][1]) << "sample " << i;
    }
    const uint32_t two = m->samplePatterns[0];
    EXPECT_NE(hw_pa_sample_pattern_sample0_x_get(two), hw_pa_sample_pattern_sample1_x_get(two));
    EXPECT_EQ(two & (HW_PA_SAMPLE_PATTERN_SAMPLE2_X__MASK | HW_PA_SAMPLE_PATTERN_SAMPLE2_Y__MASK |
                     HW_PA_SAMPLE_PATTERN_SAMPLE3_X__MASK | HW_PA_SAMPLE_PATTERN_SAMPLE3_Y__MASK),
              0u);
}

} // namespace
