/* Multisample words of the pre-baked pipeline state. */
#include "gpu_hw.h"
#include "varno5_multisample.h"

#include <cmath>
#include <cstring>

namespace {
/* Alpha-to-coverage dither, the eight HW_SH_DITHER registers. */
constexpr uint32_t kDither[8] = {0x6E80E680u, 0x2AC42A4Cu, 0x15FB5D3Bu, 0x9D7391F7u,
                                 0x08E691F7u, 0x4CA25D3Bu, 0xBF512A4Cu, 0x37D9E680u};

// Only bits 0 to 63 are valid positions, since a 64-bit value is shifted by b.
bool bit(uint64_t v, unsigned b) {
    return ((v >> b) & 1u) != 0;
}

} // namespace

// Appends the words to w and fills out. multisampleMode and shadingSamples are assigned, but
// rasterControl is only ORed into, so the caller must give it a starting value. in->state is read
// without a null check.
VkResult varno5_pip_emit_multisample(const qxsCHIP_FEATURE_RECORD *row, varno5_words *w,
                                     const varno5_multisampleInput *in,
                                     varno5_multisampleResult *out) {
    const VkPipelineMultisampleStateCreateInfo &ms = *in->state;
    uint32_t enables = 0, log2 = 0, mode = 0, table = 0;
    float factor = 1.0f;
    bool pattern = false;
    // Counts other than 2 and 4 keep the zero defaults and load no pattern.
    if (ms.rasterizationSamples == VK_SAMPLE_COUNT_2_BIT) {
        enables = 0x30;
        log2 = 1;
        table = 0;
        factor = 2.0f;
        pattern = true;
    } else if (ms.rasterizationSamples == VK_SAMPLE_COUNT_4_BIT) {
        enables = 0xF0;
        log2 = 2;
        table = 1;
        factor = 4.0f;
        mode = 2;
        pattern = true;
    }

    bool shading = false;
    uint32_t n = 0, b = 0, nField = 0;
    if (varno5_feature(row, HW_FEATURE_NO_DESC_TWEAK) != 0) {
        const uint64_t f = in->programOutputs;
        float m = ms.minSampleShading;
        if ((in->programShading & 0xC00u) == 0) {
            shading =
                ms.sampleShadingEnable != 0 || bit(f, 40) || bit(f, 41) || bit(f, 36) || bit(f, 37);
            // Either of these output flags forces the full rate, so minSampleShading no longer
            // lowers the count.
            if (bit(f, 36) || bit(f, 37))
                m = 1.0f;
        } else {
            shading = true;
            m = 1.0f;
        }
        // The fraction is rounded up and kept at one or more: 4 samples at 0.3 give ceil(1.2) = 2,
        // and a fraction of 0 gives 1. With one sample n stays 0, even when shading is on.
        if (ms.rasterizationSamples > VK_SAMPLE_COUNT_1_BIT && shading) {
            const float s = std::ceil(factor * m);
            n = s < 1.0f ? 1u : static_cast<uint32_t>(s);
        }
        /* Chips without independent multi-target shading shade every
         * sample when several colour targets are written. */
        if (varno5_feature(row, HW_FEATURE_MULTI_TARGET_SPLIT) == 0 &&
            in->colorAttachmentCount > 1) {
            n = 4;
            shading = true;
        }
        // Shading with n equal to 1 counts as per-pixel, just like no shading at all.
        b = hw_pe_sample_config_per_pixel_shading(shading && n != 1 ? 0u : 1u);
        // The field takes n with a bias of 7, so 2 samples pass 9 and 4 pass 11.
        nField = hw_pe_sample_config_shading_samples(n + 7u);
    }
    out->multisampleMode =
        varno5_feature(row, HW_FEATURE_WIDE_TILES) != 0 ? in->deviceLayout : mode;
    out->shadingSamples = n;
    varno5_load(w, HW_PE_SAMPLE_CONFIG,
                enables | log2 | hw_pe_sample_config_sample_shading(shading ? 1u : 0u) | b |
                    nField);
    // Shading lands in bit 1, the mask's presence in bit 4 and the program's sample bit in bit 5.
    // Shading with that bit set and a mask of -1 adds 0x22.
    if (varno5_feature(row, HW_FEATURE_NO_DESC_TWEAK) != 0 ||
        varno5_feature(row, HW_FEATURE_LAYERED_TARGETS) != 0)
        out->rasterControl |= (shading ? 2u : 0u) | (in->programSampleBits & 1u) << 5 |
                              (in->programSampleMask != -1 ? 1u : 0u) << 4;
    // Without a pattern the sample mask and the dither are not written either.
    if (!pattern)
        return VK_SUCCESS;
    varno5_load(w, HW_PA_SAMPLE_RESET, 0);
    varno5_load(w, HW_PA_SAMPLE_PATTERN, in->patterns[table]);
    /* Four registers of centroid bytes, then the filler of an even count. */
    varno5_put(w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(4) | HW_PA_CENTROIDS);
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t word;
        // The table holds bytes, so the copy avoids an aligned 32-bit read through a byte pointer.
        std::memcpy(&word, &in->centroids[table][4 * i], 4);
        varno5_put(w, word);
    }
    varno5_put(w, HW_FILLER);
    const uint32_t a2c = ms.alphaToCoverageEnable != 0 ? 1u : 0u;
    const bool masked = ms.pSampleMask != nullptr;
    // A null pSampleMask clears both the in-use bit and the sample bits. Only the first mask word
    // is read, which covers up to 32 samples.
    varno5_load(w, HW_SH_SAMPLE_MASK,
                hw_sh_sample_mask_bits_31_13(HW_SH_SAMPLE_MASK_BITS_31_13_LOADED) |
                    hw_sh_sample_mask_alpha_to_coverage(a2c) |
                    hw_sh_sample_mask_bits_11_9(HW_SH_SAMPLE_MASK_BITS_11_9_LOADED) |
                    hw_sh_sample_mask_in_use(masked ? 1u : 0u) |
                    hw_sh_sample_mask_bits_7_4(HW_SH_SAMPLE_MASK_BITS_7_4_LOADED) |
                    hw_sh_sample_mask_samples(masked ? ms.pSampleMask[0] : 0u));
    if (a2c != 0)
        for (uint32_t i = 0; i < 8; ++i)
            varno5_load(w, HW_SH_DITHER + i, kDither[i]);
    return VK_SUCCESS;
}
