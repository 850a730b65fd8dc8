/* Blend words of the pre-baked pipeline state. */
#include "gpu_hw.h"
#include "varno5_blend.h"

#include <algorithm>

namespace {

/* Hardware blend factor by VkBlendFactor 0..18. */
const uint32_t kFactors[19] = {0, 1, 2, 3, 8, 9, 4, 5, 6, 7, 13, 14, 11, 12, 10, 0, 1, 2, 3};

// Takes raw VkBlendFactor values, not the hardware codes of kFactors; the extra-bits code compares
// the API values throughout.
bool isDestination(uint32_t f) {
    return f == VK_BLEND_FACTOR_DST_COLOR || f == VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR ||
           f == VK_BLEND_FACTOR_DST_ALPHA || f == VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
}

bool oneOf(uint32_t v, uint32_t a, uint32_t b) {
    return v == a || v == b;
}

// Only the factors go through the table; the blend ops are passed on with their Vulkan values. The
// enable_first field repeats the enable bit for attachment 0 and stays 0 for the others.
uint32_t blendWord(const VkPipelineColorBlendAttachmentState &a, bool first) {
    const uint32_t enable = a.blendEnable != 0 ? 1u : 0u;
    return hw_pe_blend_config_enable(enable) |
           hw_pe_blend_config_src_color(varno5_blendFactor(a.srcColorBlendFactor)) |
           hw_pe_blend_config_dst_color(varno5_blendFactor(a.dstColorBlendFactor)) |
           hw_pe_blend_config_color_op(static_cast<uint32_t>(a.colorBlendOp)) |
           hw_pe_blend_config_enable_first(first ? enable : 0u) |
           hw_pe_blend_config_src_alpha(varno5_blendFactor(a.srcAlphaBlendFactor)) |
           hw_pe_blend_config_dst_alpha(varno5_blendFactor(a.dstAlphaBlendFactor)) |
           hw_pe_blend_config_alpha_op(static_cast<uint32_t>(a.alphaBlendOp));
}

} // namespace

// The unsigned cast lets one compare reject every value outside the table, which then yields 0.
// For example, DST_COLOR (4) gives 8 and SRC_ALPHA (6) gives 4.
uint32_t varno5_blendFactor(VkBlendFactor factor) {
    const uint32_t f = static_cast<uint32_t>(factor);
    return f < 19 ? kFactors[f] : 0u;
}

uint32_t varno5_blendExtraBits(const qxsCHIP_FEATURE_RECORD *row,
                               const VkPipelineColorBlendAttachmentState *a) {
    if (a->blendEnable == 0 || varno5_feature(row, HW_FEATURE_BLEND_ENABLE_EXTRA) == 0)
        return 0;
    const uint32_t sc = a->srcColorBlendFactor, sa = a->srcAlphaBlendFactor;
    const uint32_t dc = a->dstColorBlendFactor, da = a->dstAlphaBlendFactor;
    // A source factor that reads the destination, in colour or alpha, rules out the d bits; the f
    // bits below do not depend on this.
    const bool c = !isDestination(sc) && !isDestination(sa);
    uint32_t d = 0;
    if (c) {
        // The exact alpha pairs must be tested before the EITHER pairs, which would match them
        // too: 7 and 7 also pass oneOf(.., 3, 7).
        if (da == 7 && dc == 7)
            d = hw_blend_extra_dst_inverse_source(HW_BLEND_EXTRA_DST_INVERSE_SOURCE_ALPHA);
        else if (oneOf(da, 3, 7) && oneOf(dc, 3, 7))
            d = hw_blend_extra_dst_inverse_source(HW_BLEND_EXTRA_DST_INVERSE_SOURCE_EITHER);
        else if (da == 6 && dc == 6)
            d = hw_blend_extra_dst_source(HW_BLEND_EXTRA_DST_SOURCE_ALPHA);
        else if (oneOf(da, 2, 6) && oneOf(dc, 2, 6))
            d = hw_blend_extra_dst_source(HW_BLEND_EXTRA_DST_SOURCE_EITHER);
    }
    uint32_t f = 0;
    // Again the narrowest match comes first: sources 6 with destinations 7 would also satisfy the
    // source-over test further down.
    if (sa == 6 && sc == 6 && da == 7 && dc == 7)
        f = HW_BLEND_EXTRA_ALPHA_OVER__MASK;
    else if (sa == 7 && sc == 7 && da == 6 && dc == 6)
        f = HW_BLEND_EXTRA_INVERSE_ALPHA_OVER__MASK;
    else if (dc == 3 || (oneOf(sa, 2, 6) && oneOf(sc, 2, 6) && oneOf(da, 3, 7) && dc == 7))
        f = HW_BLEND_EXTRA_SOURCE_OVER__MASK;
    else if (oneOf(sa, 3, 7) && oneOf(sc, 3, 7) && oneOf(da, 2, 6) && oneOf(dc, 2, 6))
        f = HW_BLEND_EXTRA_INVERSE_SOURCE_OVER__MASK;
    // The ops decide what survives: subtract in both keeps d alone, add in both keeps d and, with
    // the feature, f; mixed or other ops drop everything.
    const VkBlendOp co = a->colorBlendOp, ao = a->alphaBlendOp;
    if (co == VK_BLEND_OP_SUBTRACT && ao == VK_BLEND_OP_SUBTRACT)
        return d;
    if (co == VK_BLEND_OP_ADD && ao == VK_BLEND_OP_ADD)
        return varno5_feature(row, HW_FEATURE_BLEND_ADD_MINMAX) != 0 ? d | f : d;
    return 0;
}

VkResult varno5_pip_emit_blend(const qxsCHIP_FEATURE_RECORD *row, varno5_words *w,
                               const VkPipelineColorBlendStateCreateInfo *state) {
    if (state == nullptr)
        return VK_SUCCESS;
    // Attachments past the register limit are skipped without an error, and a null state emits no
    // words at all.
    const uint32_t count = std::min(state->attachmentCount, VARNO5_MAX_BLEND_ATTACHMENTS);
    for (uint32_t i = 0; i < count; ++i) {
        const VkPipelineColorBlendAttachmentState &a = state->pAttachments[i];
        // Attachment 0 has its own register and gets no extra bits. The others index from the MRT
        // base by i itself, so the first one used is base + 1.
        if (i == 0)
            varno5_load(w, HW_PE_BLEND_CONFIG, blendWord(a, true));
        else
            varno5_load(w, HW_PE_BLEND_CONFIG_MRT + i,
                        blendWord(a, false) | varno5_blendExtraBits(row, &a));
    }
    return VK_SUCCESS;
}

uint32_t varno5_partWriteMask(const qxsCHIP_FEATURE_RECORD *row, uint32_t mask, uint32_t format,
                              uint32_t part, uint32_t hwCode) {
    mask &= 0xFu;
    // A full mask stays full under each rearrangement below, so it can leave early.
    if (mask == 0xFu)
        return mask;
    const uint32_t r = mask & 1u, g = (mask >> 1) & 1u, b = (mask >> 2) & 1u, a = (mask >> 3) & 1u;
    /* Channels as bits 0..3 of the part's target. */
    auto spread = [](uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
        return c0 | c1 << 1 | c2 << 2 | c3 << 3;
    };
    if (varno5_feature(row, HW_FEATURE_TARGET_PART_SWAP) == 0) {
        // Each 32-bit channel covers two target channels, so its bit is doubled. Mask 0x1 (R only)
        // gives 0x3 for part 0 and 0 for part 1; mask 0x8 gives 0 and 0xC.
        if (format >= HW_INTERNAL_FORMAT_R32G32B32A32_SFLOAT_TWO_PART &&
            format <= HW_INTERNAL_FORMAT_R32G32B32A32_UINT_TWO_PART)
            return part == 0 ? spread(r, r, g, g) : spread(b, b, a, a);
        if (format >= VK_FORMAT_R32G32_UINT && format <= VK_FORMAT_R32G32_SFLOAT)
            return spread(r, r, g, g);
        if (format >= VK_FORMAT_R32_UINT && format <= VK_FORMAT_R32_SFLOAT)
            return spread(r, r, b, a);
        return mask;
    }
    // With the feature, the format no longer matters: only part 1 with this code changes, taking B
    // and A into bits 0 and 1 while bits 2 and 3 stay. Mask 0x4 becomes 0x5.
    if (part == 1 && hwCode == 0x15)
        return (mask & ~3u) | b | a << 1;
    return mask;
}
