/* Pre-baked graphics pipeline state and program instance words. */
#include "gpu_hw.h"
#include "varno5_prebake.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tsc_pipeline.h"
#include "varno5_blend.h"
#include "varno5_chip.h"
#include "varno5_desc_bind.h"
#include "varno5_cmdbuf.h"
#include "varno5_multisample.h"
#include "varno5_pipeline.h"
#include "varno5_resolve.h"
#include "varno5_state.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_handle.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"

namespace {

/* The chip row's u32 at byte 0x68: 1 on chips whose render targets take
 * one address register (no mixed-target handling). */
constexpr size_t kSingleAddressByte = 0x68;
/* Fixed-point load of one register: its header. */
constexpr uint32_t kFixedLoadOne = HW_CMD_LOAD_STATE_HEADER | 1u << HW_CMD_LOAD_STATE_COUNT__SHIFT |
                                   HW_CMD_LOAD_STATE_FIXED_POINT__MASK;
/* Largest point size the fixed-point register holds. */
constexpr uint32_t kMaxPointSize = 511;
/* The five registers loaded from the program's five value arrays, per
 * array index. */
constexpr uint32_t kStateValueRegs[5] = {HW_VS_STATE_VALUE0, HW_SH_STATE_VALUE1, HW_SH_STATE_VALUE2,
                                         HW_SH_STATE_VALUE3, HW_SH_STATE_VALUE4};
/* Registers of the four attribute-memory regions. */
constexpr uint32_t kAttributeRegs[4] = {HW_SH_ATTRIB_REGION0, HW_SH_ATTRIB_REGION1,
                                        HW_SH_ATTRIB_REGION2, HW_SH_ATTRIB_REGION3};
/* Spill memory: bytes cleared per memory, the BLT engine's switch
 * register. */
constexpr uint32_t kSpillClearBytes = 128;
/* Registers a multi-register load of the sample positions covers: four
 * positions of four floats. */
constexpr uint32_t kSamplePositionRegs = 16;

// A value of -1 stands for "none" in these fields, so zeroing the record is not enough. With the
// -1 values in place, attachmentsOf finds no program output, the state-value loop loads nothing,
// and depthStageFlag sees no sample-mask register.
tscPROGRAM_FIELDS neutralFields() {
    tscPROGRAM_FIELDS f{};
    f.sampleMaskRegister = -1;
    f.fe8 = -1;
    for (auto &list : f.stateValues)
        for (int32_t &v : list)
            v = -1;
    for (int32_t &t : f.renderTargets)
        t = -1;
    return f;
}

/* The hardware fields of a linked program; neutral ones for a program
 * without a link record. */
const tscPROGRAM_FIELDS &fieldsOf(const varno5_tscprogram_instance *program) {
    // The neutral record is built once, on the first call, and lives until the program ends. The
    // other result is a reference into the program's own link record, so it must not be used after
    // that program has been finalised.
    static const tscPROGRAM_FIELDS kNeutral = neutralFields();
    const auto *linked =
        program != nullptr ? static_cast<const tscLINKED_PROGRAM *>(program->pep.entries) : nullptr;
    return linked != nullptr ? linked->fields : kNeutral;
}

// The result is true when at least one of the given bits is set, not when all of them are. Callers
// pass several bits to ask whether any part of a combined hardware word is dynamic.
bool dynamicAny(const __vkPipeline *p, uint32_t bits) {
    return (p->dynamicStateMask & bits) != 0;
}

// A missing multisample state counts as one sample, so callers can compare the result without a
// null test of their own.
uint32_t samplesOf(const VkGraphicsPipelineCreateInfo *info) {
    return info->pMultisampleState != nullptr ? info->pMultisampleState->rasterizationSamples
                                              : VK_SAMPLE_COUNT_1_BIT;
}

/* The subpass's (or the rendering info's) attachments as the pre-baked
 * words see them. */
struct Attachments {
    uint32_t colorCount; /* colour attachment slots */
    uint32_t usedCount;  /* of them used (an attachment, or a format) */
    /* 1 + the last used slot whose program output exists (P-ed4), else 0. */
    uint32_t lastTarget;
    // VK_FORMAT_UNDEFINED when there is neither a depth nor a stencil attachment.
    VkFormat depth;
};

// A render pass takes precedence over the dynamic-rendering info. With neither, or with a subpass
// index out of range and no rendering info, the counts stay 0 and the depth format undefined.
// Example: three slots with 0 and 2 used, and program outputs for both, give colorCount 3,
// usedCount 2 and lastTarget 3.
Attachments attachmentsOf(const __vkPipeline *p, const tscPROGRAM_FIELDS &f) {
    Attachments a{};
    a.depth = VK_FORMAT_UNDEFINED;
    auto slot = [&](uint32_t i, bool used) {
        if (!used)
            return;
        ++a.usedCount;
        // A slot past the program's render-target table still counts as used but cannot move
        // lastTarget. The bound must be tested before the table is read.
        if (i < TSC_RENDER_TARGETS && f.renderTargets[i] != -1)
            a.lastTarget = i + 1;
    };
    const auto *rp = __vk_FromHandle<const __vkRenderPass>(p->renderPass);
    if (rp != nullptr && p->subpass < rp->subpassCount) {
        const __vkSubpass &sp = rp->subpasses[p->subpass];
        a.colorCount = sp.colorCount;
        // An attachment index is valid below attachmentCount. The same comparison rejects
        // VK_ATTACHMENT_UNUSED, which is the largest 32-bit value.
        for (uint32_t i = 0; i < sp.colorCount; ++i)
            slot(i, sp.colorAttachments[i] < rp->attachmentCount);
        if (sp.depthStencilAttachment < rp->attachmentCount)
            a.depth = static_cast<VkFormat>(rp->attachments[sp.depthStencilAttachment].format);
    } else if (p->rendering != nullptr) {
        a.colorCount = p->rendering->colorAttachmentCount;
        for (uint32_t i = 0; i < a.colorCount; ++i)
            slot(i, p->rendering->pColorAttachmentFormats != nullptr &&
                        p->rendering->pColorAttachmentFormats[i] != VK_FORMAT_UNDEFINED);
        // With stencil alone, the stencil format stands in, so a stencil-only rendering still has
        // a depth-stencil format for the later steps.
        a.depth = p->rendering->depthAttachmentFormat != VK_FORMAT_UNDEFINED
                      ? p->rendering->depthAttachmentFormat
                      : p->rendering->stencilAttachmentFormat;
    }
    return a;
}

/* One part of a colour attachment as a render target: its render index,
 * pixel-engine format, write mask, and the attachment's blend state. */
struct TargetPart {
    // From 0 to TSC_RENDER_TARGETS - 1: targetPartsOf drops parts outside that range, so users of
    // the list can add the index to a register base without a test.
    int32_t renderIndex;
    HwPEDesc pe;
    uint32_t mask;
    uint32_t residentFormat;
    const VkPipelineColorBlendAttachmentState *blend; /* NULL: none given */
};
struct Targets {
    uint32_t count;
    // Room for two parts of each colour attachment. targetPartsOf appends without a bounds check
    // and relies on its own limits on records and parts to stay within this size.
    TargetPart parts[2u * VARNO5_MAX_COLOR_TARGETS];
};

/* The program's 16 output slots: the locations of its valid outputs in
 * order, -1 past them. */
void outputSlotsOf(const varno5_tscprogram_instance *program, int32_t slots[VARNO5_OUTPUT_SLOTS]) {
    // Valid outputs are packed together, so a slot index is a position in the list and not a
    // location. Example: valid outputs at locations 0 and 3 with an invalid one between them give
    // 0, 3, -1, -1 and so on.
    for (uint32_t i = 0; i < VARNO5_OUTPUT_SLOTS; ++i)
        slots[i] = -1;
    if (program == nullptr || program->outputs == nullptr)
        return;
    uint32_t n = 0;
    for (uint32_t i = 0; i < program->outputCount && n < VARNO5_OUTPUT_SLOTS; ++i)
        if ((program->outputs[i].flags & 1u) != 0 && program->outputs[i].location != nullptr)
            slots[n++] = static_cast<int32_t>(*program->outputs[i].location);
}

/* Bit 1 of the output-table entry that writes location: the output is
 * raw integer bits. */
uint32_t rawOutput(const tscPROGRAM_FIELDS &f, uint32_t location) {
    // Both counts come from the program record and are clamped to the array sizes before they
    // bound a loop. The first entry naming the location decides; a location that no entry names
    // gives 0.
    const uint32_t count = std::min(f.outputTableCount, TSC_OUTPUT_TABLE_ENTRIES);
    for (uint32_t e = 0; e < count; ++e) {
        const tscOUTPUT_TABLE_ENTRY &entry = f.outputTable[e];
        for (uint32_t l = 0; l < std::min(entry.locationCount, TSC_OUTPUT_TABLE_LOCATIONS); ++l)
            if (entry.locations[l] == location)
                return (entry.flags >> 1) & 1u;
    }
    return 0;
}

/* The write mask of part `part` of a target: formats stored as pairs of
 * 16-bit halves write each half with its component's bit. */
uint32_t partMask(const qxsCHIP_FEATURE_RECORD *row, uint32_t resident, uint32_t code,
                  uint32_t part, uint32_t m) {
    // A full mask is passed on unchanged for every format and part; the remapping below concerns
    // partial masks.
    if (m == 0xFu)
        return m;
    const uint32_t r = m & 1u, g = (m >> 1) & 1u, b = (m >> 2) & 1u, a = (m >> 3) & 1u;
    auto pack = [](uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
        return b0 | b1 << 1 | b2 << 2 | b3 << 3;
    };
    // On chips with this feature the format ranges below are not reached. Just part 1 of
    // pixel-engine format 0x15 changes: its blue and alpha bits move down to bits 0 and 1, so mask
    // 0x4 becomes 0x1 and mask 0x8 becomes 0x2.
    if (varno5_feature(row, HW_FEATURE_TARGET_PART_SWAP) != 0)
        return part == 1 && code == 0x15u ? (b | a << 1) : m;
    // Part 0 holds red and green, part 1 blue and alpha, and each component takes two mask bits.
    // Example: mask 0x6 (green and blue) gives 0xC for part 0 and 0x3 for part 1.
    if (resident >= HW_INTERNAL_FORMAT_R32G32B32A32_SFLOAT_TWO_PART &&
        resident <= HW_INTERNAL_FORMAT_R32G32B32A32_UINT_TWO_PART)
        return part == 0 ? pack(r, r, g, g) : pack(b, b, a, a);
    // The range tests here and below rely on the UINT, SINT and SFLOAT formats of one layout
    // having consecutive enum values. Mask 0x2 (green) becomes 0xC.
    if (resident >= VK_FORMAT_R32G32_UINT && resident <= VK_FORMAT_R32G32_SFLOAT)
        return pack(r, r, g, g);
    // Red alone fills the two lower halves, while the blue and alpha bits stay where they are:
    // mask 0x1 becomes 0x3.
    if (resident >= VK_FORMAT_R32_UINT && resident <= VK_FORMAT_R32_SFLOAT)
        return pack(r, r, b, a);
    return m;
}

/* The render-target parts of the pipeline's colour attachments (those the
 * attachment analysis recorded), in attachment and part order; the
 * pixel-engine conversion's failure is returned. */
VkResult targetPartsOf(__vkDevice *dev, const __vkPipeline *p,
                       const VkGraphicsPipelineCreateInfo *info, const tscPROGRAM_FIELDS &f,
                       Targets *t) {
    const varno5_pipeline *vp = p->chipPipeline;
    t->count = 0;
    // Render indices are looked up in the master program's outputs, so the master must be linked
    // before this runs; without outputs the slots are all -1.
    int32_t slots[VARNO5_OUTPUT_SLOTS];
    outputSlotsOf(vp->masterProgram, slots);
    const VkPipelineColorBlendStateCreateInfo *cbs = info->pColorBlendState;
    const uint32_t records = std::min(vp->state.colorTargetCount, VARNO5_MAX_COLOR_TARGETS);
    for (uint32_t a = 0; a < records; ++a) {
        const varno5_attachmentRecord &rec = vp->attachments[a];
        HwPEDesc pe{};
        // Whether the shader writes raw integer bits is part of the conversion's input, so the
        // same resident format can be converted differently for different programs. A failure
        // leaves the list partly filled, and the caller must drop it.
        const VkResult r =
            varno5_helper_convertHwPEDesc(dev, rec.residentFormat, rawOutput(f, rec.location), &pe);
        if (r != VK_SUCCESS)
            return r;
        // Blend state is indexed by output location and not by the record's index, because the
        // records may leave out attachments. Without an entry for the location the write mask is
        // full and blending counts as off.
        const VkPipelineColorBlendAttachmentState *blend =
            cbs != nullptr && cbs->pAttachments != nullptr && rec.location < cbs->attachmentCount
                ? &cbs->pAttachments[rec.location]
                : nullptr;
        const uint32_t mask = blend != nullptr ? blend->colorWriteMask & 0xFu : 0xFu;
        // The limit of two parts, with the limit on records above, keeps the appended entries
        // within parts[].
        for (uint32_t part = 0; part < std::min(rec.partCount, 2u); ++part) {
            // The first part is found by the attachment's location, the second by the output
            // register that linking gave it.
            const int32_t k = varno5_convertLocationToRenderIndex(
                slots, part == 0 ? rec.location : rec.outputRegister);
            /* Eight render targets: an index past them has no registers
             * (HW_PE_TARGET_MASKS + k would reach the blend words). */
            if (k < 0 || k >= static_cast<int32_t>(TSC_RENDER_TARGETS))
                continue;
            t->parts[t->count++] = {k, pe,
                                    partMask(dev->row3d, rec.residentFormat, pe.format, part, mask),
                                    rec.residentFormat, blend};
        }
    }
    return VK_SUCCESS;
}

/* Render-target words: the mixed-target flag, the raster control word,
 * render target 0's configuration and format mask, and the write masks of
 * the other render targets. */
void emitRenderTargets(__vkDevice *dev, __vkPipeline *p, const VkGraphicsPipelineCreateInfo *info,
                       const tscPROGRAM_FIELDS &f, const Attachments &at, const Targets &t,
                       varno5_words *w) {
    varno5_pipeline *vp = p->chipPipeline;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    // The mixed-target flag needs two or more colour slots with mixed 8-bit attachments, on a chip
    // that is not limited to one address register. Slots are counted here whether they are used or
    // not.
    if (qxChipU32(row, kSingleAddressByte) == 1 ||
        varno5_feature(row, HW_FEATURE_SINGLE_TARGET_ADDRESS) != 0)
        vp->mixedTarget = 0;
    else
        vp->mixedTarget = at.colorCount >= 2 ? vp->mixed8BitAttachments : 0u;
    vp->state.renderTargetControl = hw_pe_rt_control_mixed_8bit(vp->mixedTarget != 0 ? 1u : 0u);
    if (varno5_feature(row, HW_FEATURE_WIDE_TILES) != 0)
        varno5_load(w, HW_FE_CACHE_FLUSH, 3);
    // Both results are cleared first because this function runs once to count words and once to
    // write them; the second run must not start from what the first one left.
    vp->noColorTarget = 0;
    vp->destRead = 0;
    // Without a colour slot in use, or without program outputs, render target 0 is switched to no
    // format and no output, and no other colour word is loaded. noColorTarget stays 0 on this
    // path; it is set at the end of the function, when attachments are in use but none became
    // render target 0.
    if (at.colorCount == 0 || at.usedCount == 0 || f.outputTableCount == 0) {
        varno5_load(
            w, HW_PE_COLOR_CONFIG,
            varno5_maskedWord(HW_PE_COLOR_CONFIG_FORMAT_KEEP__MASK,
                              HW_PE_COLOR_CONFIG_FORMAT__MASK | HW_PE_COLOR_CONFIG_NO_OUTPUT__MASK,
                              hw_pe_color_config_format(HW_PE_COLOR_CONFIG_FORMAT_NONE) |
                                  hw_pe_color_config_no_output(1)));
        return;
    }
    // The multisample step must already have stored rasterControl. The depth stage drops bit 4
    // from this local copy, so the pipeline's own field keeps it.
    uint32_t raster = vp->rasterControl;
    if (vp->state.depthStage != 0)
        raster &= ~0x10u;
    varno5_load(w, HW_PA_RASTER_CONTROL, raster);
    bool target0 = false;
    if (info->pColorBlendState != nullptr) {
        for (uint32_t i = 0; i < t.count; ++i) {
            const TargetPart &part = t.parts[i];
            // Render targets 1 to 7 get a write mask and nothing else, in the register at the base
            // plus their index. Format, colour output and sRGB words are loaded for target 0
            // alone.
            if (part.renderIndex >= 1) {
                varno5_load(w, HW_PE_TARGET_MASKS + static_cast<uint32_t>(part.renderIndex),
                            hw_pe_target_masks_components(part.mask));
                continue;
            }
            const bool blending = part.blend != nullptr && part.blend->blendEnable != 0;
            const bool partial =
                part.blend != nullptr && (part.blend->colorWriteMask & 0xFu) != 0xFu;
            // Blending, multisampling or a partial mask makes the result depend on what the target
            // already holds, so the old contents must be read. With the depth stage set the flag
            // stays 0 in all of these cases.
            vp->destRead =
                (blending || p->multisampled != 0 || partial) && vp->state.depthStage == 0 ? 1u
                                                                                           : 0u;
            /* Format, colour output and write mask; bit 31 is cleared with them. */
            varno5_load(
                w, HW_PE_COLOR_CONFIG,
                varno5_maskedWord(
                    HW_PE_COLOR_CONFIG_FORMAT_KEEP__MASK | HW_PE_COLOR_CONFIG_COMPONENTS_KEEP__MASK,
                    HW_PE_COLOR_CONFIG_FORMAT__MASK | HW_PE_COLOR_CONFIG_NO_OUTPUT__MASK |
                        HW_PE_COLOR_CONFIG_COMPONENTS__MASK | HW_PE_COLOR_CONFIG_BITS_31_31__MASK,
                    hw_pe_color_config_format(part.pe.format) |
                        hw_pe_color_config_no_output(vp->colorOutputPresent != 0 ? 0u : 1u) |
                        hw_pe_color_config_components(part.mask)));
            // The test is on the resident format, the one the attachment is really stored in. The
            // flag is written as 0 for other formats too, so a setting from an earlier pipeline
            // does not remain.
            const bool srgb = part.residentFormat == VK_FORMAT_R8G8B8A8_SRGB ||
                              part.residentFormat == VK_FORMAT_B8G8R8A8_SRGB ||
                              part.residentFormat == VK_FORMAT_A8B8G8R8_SRGB_PACK32;
            varno5_load(w, HW_PE_MASKED_CONFIG,
                        varno5_maskedWord(HW_PE_MASKED_CONFIG_SRGB_KEEP__MASK,
                                          HW_PE_MASKED_CONFIG_SRGB__MASK,
                                          hw_pe_masked_config_srgb(srgb ? 1u : 0u)));
            target0 = true;
        }
    }
    if (!target0) {
        /* No render target 0: the destination is not read, no component written. */
        varno5_load(w, HW_PE_COLOR_CONFIG,
                    varno5_maskedWord(HW_PE_COLOR_CONFIG_NO_DST_READ_KEEP__MASK |
                                          HW_PE_COLOR_CONFIG_COMPONENTS_KEEP__MASK,
                                      HW_PE_COLOR_CONFIG_NO_DST_READ__MASK |
                                          HW_PE_COLOR_CONFIG_COMPONENTS__MASK,
                                      hw_pe_color_config_no_dst_read(1)));
        vp->noColorTarget = 1;
    }
}

/* The output configuration (HW_SH_OUTPUT_CONFIG) and the class words of the render
 * targets. */
void emitOutputClasses(__vkPipeline *p, const VkGraphicsPipelineCreateInfo *info,
                       const tscPROGRAM_FIELDS &f, const Attachments &at, const Targets &t,
                       varno5_words *w) {
    varno5_pipeline *vp = p->chipPipeline;
    // The word is built up as follows: bit 0 is the depth stage, bits 1 to 4 the normalised flags
    // of targets 0 to 3, bits 8 to 11 the last output index, and bit 20 a program flag that is
    // taken over with more than one sample.
    uint32_t value = vp->state.depthStage != 0 ? 1u : 0u;
    if (samplesOf(info) != VK_SAMPLE_COUNT_1_BIT)
        value |= static_cast<uint32_t>((f.outputFlags >> 38) & 1u) << 20;
    vp->classWord = 0;
    // Starting again from the program's value keeps the bits added below from piling up over the
    // counting and the writing run. varno5_stageOutputMode reads the finished word at draws.
    vp->outputClass = f.outputClass;
    for (uint32_t i = 0; i < t.count; ++i) {
        const uint32_t k = static_cast<uint32_t>(t.parts[i].renderIndex);
        const uint32_t normalized = t.parts[i].pe.normalized != 0 ? 1u : 0u;
        const uint32_t cls = t.parts[i].pe.integerClass & 0xFu;
        // Targets 0 to 3 and 4 to 7 keep their normalised flags in different words, but their
        // classes share classWord. Example: target 2 sets bit 3 of value and uses class bits 8 to
        // 11; target 5 sets bit 15 of outputClass and uses class bits 20 to 23.
        if (k < 4) {
            value |= normalized << (k + 1);
            vp->classWord |= cls << (4 * k);
        } else if (k < 8) {
            vp->outputClass |= normalized << (8 * (k - 4) + 7);
            vp->classWord |= cls << (16 + 4 * (k - 4));
        }
    }
    // Converted attachments take extra outputs after the last used target. The field holds the
    // count less one: lastTarget 2 with one converted attachment gives n = 3 and the field value
    // 2, that is 0x200. With no outputs the field stays 0.
    const uint32_t n = at.lastTarget + vp->convertedCount;
    if (n > 0)
        value |= ((n - 1) & 0xFu) << 8;
    varno5_load(w, HW_SH_OUTPUT_CONFIG, value);
}

/* The depth-stage flag: the fragment stage needs no per-fragment colour
 * output handling and no depth-bounds test reads the attachment. */
uint32_t depthStageFlag(const __vkPipeline *p, const tscPROGRAM_FIELDS &f, uint32_t colorCount) {
    // With bit 4 of stateFlags clear the shader part passes at once. Otherwise there must be no
    // colour attachment and no trace of kill, sample-mask or alpha-to-coverage use. Neutral fields
    // have the bit clear, so a pipeline without a link record passes.
    bool q = (f.stateFlags & 0x10u) == 0;
    if (!q)
        q = colorCount == 0 && ((f.outputFlags >> 10) & 0xFu) == 0 && (f.kill & 0x3FFu) == 0 &&
            f.sampleMaskRegister == -1 && f.fe8 == -1 && p->sampleMaskPresent == 0 &&
            p->alphaToCoverageEnable == 0;
    // A dynamic depth-bounds state counts as enabled, since a command buffer may switch the test
    // on after the words are baked.
    const bool boundsOn =
        dynamicAny(p, __VK_DYNAMIC_DEPTH_BOUNDS | __VK_DYNAMIC_DEPTH_BOUNDS_TEST_ENABLE) ||
        p->depthStencil.depthBoundsTestEnable != 0;
    // Depth bounds matter only with a depth attachment; without one the shader part alone decides.
    return q && (p->hasDepth == 0 || !boundsOn) ? 1u : 0u;
}

/* ceil(log2 c) for c >= 1. */
uint32_t ceilLog2(uint32_t c) {
    // Example: c = 5 passes 1, 2 and 4 and stops at 8, giving 3. Both 0 and 1 give 0. The limit on
    // n keeps the shift below 32, where it would be undefined.
    uint32_t n = 0;
    while ((1u << n) < c && n < 31)
        ++n;
    return n;
}

/* The words of the static state after the vertex input, in their order. */
VkResult emitStatic(__vkDevice *dev, __vkPipeline *p, const VkGraphicsPipelineCreateInfo *info,
                    const Attachments &at, const Targets &targets, varno5_words *w) {
    // varno5_pip_prebake calls this twice, first with a null word pointer to count and then to
    // write. Both runs must take the same branches and produce the same number of words, so
    // nothing here may depend on a pipeline field that the first run leaves changed.
    const VkFormat depthFormat = at.depth;
    const uint32_t colorCount = at.colorCount;
    varno5_pipeline *vp = p->chipPipeline;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    const tscPROGRAM_FIELDS &f = fieldsOf(vp->masterProgram);
    const bool rasterOn = p->rasterizerDiscardEnable == 0;
    VkResult r = VK_SUCCESS;
    /* Rasterizer discard: the chips that cull every primitive by a word
     * are told so here (the pipeline bakes no cull words then); the others
     * get an empty scissor at the draw. */
    if (!rasterOn && varno5_feature(row, HW_FEATURE_L2_FLUSH) != 0)
        varno5_load(w, HW_FE_CULL_ALL, 1);
    /* Point sprites and the largest point size. */
    const bool noPointControl = varno5_feature(row, HW_FEATURE_TEXTURE_OLD_BANKS) != 0 &&
                                varno5_feature(row, HW_FEATURE_DRAW_ID) != 0;
    varno5_load(w, HW_PA_POINT_CONTROL, noPointControl ? 0u : HW_PA_POINT_CONTROL_DEFAULT);
    const float maxPoint = dev->physicalDevice->properties.limits.pointSizeRange[1];
    // The limit is a float and is clamped on both sides before the cast, since converting a
    // negative float to unsigned is undefined. A limit of 1024 becomes 511.
    const uint32_t pointSize = maxPoint >= static_cast<float>(kMaxPointSize)
                                   ? kMaxPointSize
                                   : static_cast<uint32_t>(std::max(maxPoint, 0.f));
    // The header is put by hand because this load carries the fixed-point flag. The value has 16
    // fraction bits, so a size of 64 is written as 0x400000.
    varno5_put(w, kFixedLoadOne | HW_PA_POINT_SIZE);
    varno5_put(w, pointSize << 16);
    // With rasterizer discard the run ends here. The pipeline fields that the later steps fill,
    // such as multisampleMode, rasterControl, classWord and outputClass, are left as they were.
    if (!rasterOn)
        return VK_SUCCESS;
    /* Viewport, line width, culling and depth bias that are static. */
    if (info->pViewportState != nullptr && p->viewportCount != 0 &&
        !dynamicAny(p, __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_VIEWPORT_WITH_COUNT) &&
        (r = varno5_helper_set_viewport(dev, w, &p->viewports[0])) != VK_SUCCESS)
        return r;
    varno5_load(w, HW_PA_RASTER_CONFIG, 0x10);
    const VkPipelineRasterizationStateCreateInfo *rs = info->pRasterizationState;
    if (rs != nullptr && !dynamicAny(p, __VK_DYNAMIC_LINE_WIDTH) &&
        (r = varno5_helper_set_linewidth(w, rs->lineWidth)) != VK_SUCCESS)
        return r;
    // Cull mode, front face and discard go into one call, so if one of them is dynamic none is
    // baked here.
    if (!dynamicAny(p, __VK_DYNAMIC_CULL_MODE | __VK_DYNAMIC_FRONT_FACE |
                           __VK_DYNAMIC_RASTERIZER_DISCARD_ENABLE) &&
        (r = varno5_helper_set_cullMode(dev, w, &vp->state, p->cullMode, p->frontFace,
                                        p->rasterizerDiscardEnable)) != VK_SUCCESS)
        return r;
    // Bias is baked only with a depth attachment, whose resident format the helper is given. When
    // the bias is disabled the factors are passed as zeros, so values left in the create info have
    // no effect.
    if (rs != nullptr && p->hasDepth != 0 &&
        !dynamicAny(p, __VK_DYNAMIC_DEPTH_BIAS | __VK_DYNAMIC_DEPTH_BIAS_ENABLE)) {
        const uint32_t on = rs->depthBiasEnable != 0 ? 1u : 0u;
        const float factors[3] = {on ? rs->depthBiasConstantFactor : 0.f,
                                  on ? rs->depthBiasClamp : 0.f,
                                  on ? rs->depthBiasSlopeFactor : 0.f};
        if ((r = varno5_helper_set_depthBias(varno5_residentFormat(dev, depthFormat), w, on,
                                             factors)) != VK_SUCCESS)
            return r;
    }
    /* Points: the rasteriser's point configuration follows the cull word. */
    if (p->topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST ||
        (p->topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST && f.patchPoints == 0)) {
        // Either of the bits 42 and 43 of outputFlags can make the points sized, but that also
        // takes a non-zero byte count, while bit 42 alone selects the size output. Example: a
        // field of 2 with pointBytes[0] = 4 sets just SIZED; a field of 1 with both byte counts 0
        // sets just SIZE_OUTPUT.
        const bool sized = ((f.outputFlags >> 42) & 3u) != 0;
        uint32_t config = 0;
        if (sized && (f.pointBytes[0] != 0 || f.pointBytes[1] != 0))
            config |= HW_PA_CULL_POINT_CONFIG_SIZED;
        if (((f.outputFlags >> 42) & 1u) != 0)
            config |= HW_PA_CULL_POINT_CONFIG_SIZE_OUTPUT;
        varno5_load(w, HW_PA_CULL,
                    ~HW_PA_CULL_POINT_CONFIG__MASK | hw_pa_cull_point_config(config));
    }
    /* Multisampling. */
    const varno5_chipModule *chip = dev->chipModule;
    if (info->pMultisampleState != nullptr && chip != nullptr) {
        varno5_multisampleInput in{};
        in.state = info->pMultisampleState;
        in.programOutputs = f.outputFlags;
        in.programShading = f.shading;
        in.programSampleBits = f.sampleBits;
        in.programSampleMask = f.sampleMaskRegister;
        in.colorAttachmentCount = colorCount;
        in.deviceLayout = 1;
        in.patterns = chip->samplePatterns;
        in.centroids = chip->centroids;
        varno5_multisampleResult out{};
        if ((r = varno5_pip_emit_multisample(row, w, &in, &out)) != VK_SUCCESS)
            return r;
        // Kept in the pipeline because later steps need them: emitRenderTargets, called next,
        // loads its raster control word from rasterControl.
        vp->multisampleMode = out.multisampleMode;
        vp->rasterControl = out.rasterControl;
    }
    emitRenderTargets(dev, p, info, f, at, targets, w);
    /* Depth and stencil, when none of their states is dynamic. */
    if (!dynamicAny(p, __VK_DYNAMIC_FRONT_FACE | __VK_DYNAMIC_DEPTH_TEST_ENABLE |
                           __VK_DYNAMIC_DEPTH_WRITE_ENABLE | __VK_DYNAMIC_DEPTH_COMPARE_OP |
                           __VK_DYNAMIC_STENCIL_TEST_ENABLE | __VK_DYNAMIC_STENCIL_OP)) {
        const VkPipelineDepthStencilStateCreateInfo &ds = p->depthStencil;
        varno5_depthStencilRecord rec{};
        // The other members are copied from the pipeline even when the create info has no
        // depth-stencil state; present tells the helper which case it has.
        rec.present = info->pDepthStencilState != nullptr ? 1u : 0u;
        rec.depthTestEnable = ds.depthTestEnable;
        rec.depthWriteEnable = ds.depthWriteEnable;
        rec.depthCompareOp = ds.depthCompareOp;
        rec.depthBoundsTestEnable = ds.depthBoundsTestEnable;
        rec.stencilTestEnable = ds.stencilTestEnable;
        rec.front = ds.front;
        rec.back = ds.back;
        // One dynamic state among the three clears the compare mask, write mask and reference of
        // both faces in the baked words. The enables, operations and depth bounds are still baked
        // from the pipeline.
        if (dynamicAny(p, __VK_DYNAMIC_STENCIL_COMPARE_MASK | __VK_DYNAMIC_STENCIL_WRITE_MASK |
                              __VK_DYNAMIC_STENCIL_REFERENCE)) {
            for (VkStencilOpState *s : {&rec.front, &rec.back})
                s->compareMask = s->writeMask = s->reference = 0;
        }
        rec.minDepthBounds = ds.minDepthBounds;
        rec.maxDepthBounds = ds.maxDepthBounds;
        rec.frontFace = p->frontFace;
        if ((r = varno5_helper_set_depthStencilStates(dev, w, &vp->state, &rec)) != VK_SUCCESS)
            return r;
    }
    /* Blending and static blend constants. */
    if (info->pColorBlendState != nullptr) {
        if ((r = varno5_pip_emit_blend(row, w, info->pColorBlendState)) != VK_SUCCESS)
            return r;
        if (!dynamicAny(p, __VK_DYNAMIC_BLEND_CONSTANTS) &&
            (r = varno5_helper_set_blendConstants(
                 dev, w, &vp->state, info->pColorBlendState->blendConstants)) != VK_SUCCESS)
            return r;
    }
    /* Attribute memory of the four regions, sized by the program's counts. */
    if (varno5_feature(row, HW_FEATURE_LOCAL_COUNTS) != 0) {
        for (uint32_t i = 0; i < 4; ++i) {
            // The low 12 bits of the region address make room for the size and an enable bit. The
            // size is the rounded-up log2 of the count, at most 8, in units of 16. Example: a
            // count of 5 gives 3, so the low bits are 0x30 | 1 = 0x31; a count of 300 gives 9,
            // capped to 8, so 0x81. A count of 0 writes a plain 0.
            const uint32_t c = f.attributeCounts[i];
            varno5_load(w, kAttributeRegs[i],
                        c == 0 ? 0u
                               : (dev->attributeRegions[i] & 0xFFFFF000u) |
                                     16u * std::min(ceilLog2(c), 8u) | 1u);
        }
    }
    // This must come before the HW_SH_OUTPUT_CLASS load further down, which writes the classWord
    // computed here.
    emitOutputClasses(p, info, f, at, targets, w);
    /* Late-test and output configuration of the program. */
    const uint32_t t = varno5_feature(row, HW_FEATURE_EARLY_LATE_TEST) == 0 ? 1u : 0u;
    // Bits 0, 2 and 3 of stateFlags each hold back one group of loads. Neutral fields have them
    // clear, so without a link record the groups that the chip supports are all written.
    if ((f.stateFlags & 0x1u) == 0)
        varno5_load(w, HW_VS_LATE_TEST, t);
    if ((f.stateFlags & 0x4u) == 0 && varno5_feature(row, HW_FEATURE_UNIFIED_SHADER_STATE) != 0) {
        varno5_load(w, HW_SH_UNIFIED_CONTROL, 0);
        varno5_load(w, HW_SH_UNIFIED_LATE, t);
        varno5_load(w, HW_SH_UNIFIED_RESET, 0);
        varno5_load(w, HW_SH_UNIFIED_RESET, 0);
        // The switch register is loaded with t and then with 0, so it ends at 0 whatever the chip.
        // The order of the loads matters, and the two must not be merged into one.
        varno5_load(w, HW_SH_UNIFIED_SWITCH, t);
        varno5_load(w, HW_SH_UNIFIED_SWITCH, 0);
    }
    if (varno5_feature(row, HW_FEATURE_LAYERED_TARGETS) != 0 && (f.stateFlags & 0x8u) == 0) {
        varno5_load(w, HW_SH_LEGACY_CONTROL, 0);
        varno5_load(w, HW_SH_LEGACY_SWITCH, t);
        varno5_load(w, HW_SH_LEGACY_SWITCH, 0);
    }
    varno5_load(w, HW_SH_OUTPUT_CLASS, vp->classWord);
    varno5_load(w, HW_VS_OUTPUT_CONTROL,
                hw_vs_output_control_control(f.outputControl) |
                    hw_vs_output_control_count(f.outputCount) |
                    hw_vs_output_control_bits_27_24(HW_VS_OUTPUT_CONTROL_BITS_27_24_ALL) |
                    hw_vs_output_control_bits_21_16(HW_VS_OUTPUT_CONTROL_BITS_21_16_ALL));
    varno5_load(w, HW_VS_OUTPUT_FIXED, HW_VS_OUTPUT_FIXED_DEFAULT);
    // Four register numbers are packed at bits 2, 8, 16 and 24. A sample-mask register of -1
    // becomes 0x7F in its seven bits after the cast and mask, so "none" is written as all ones.
    varno5_load(w, HW_PE_OUTPUT_REGISTERS,
                (f.a0c8 & 0x1Fu) << 2 | (f.fec & 0x7Fu) << 8 |
                    (static_cast<uint32_t>(f.sampleMaskRegister) & 0x7Fu) << 16 |
                    (f.ff4 & 0x7Fu) << 24);
    // The index is the outer loop, so the registers for index 0 are all loaded before those for
    // index 1. An entry of -1 is skipped, while 0 is a real value and is loaded.
    for (uint32_t j = 0; j < 8; ++j)
        for (uint32_t a = 0; a < 5; ++a)
            if (f.stateValues[a][j] != -1)
                varno5_load(w, kStateValueRegs[a], static_cast<uint32_t>(f.stateValues[a][j]));
    /* Tessellation: the patch size, unless the program sets its own. */
    if (p->patchControlPoints != 0)
        varno5_load(w, HW_VS_PATCH_SIZE, f.tessControlPoints != 0 ? 1u : p->patchControlPoints);
    /* Private constants the pipeline supplies: the sample positions and the
     * multisample flag. */
    const varno5_privConsts &pc = vp->privConsts;
    if (pc.samplePositions.present != 0 && chip != nullptr) {
        // One header covers 16 consecutive registers, so exactly 16 values must follow it.
        varno5_put(w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(kSamplePositionRegs) |
                          hw_cmd_load_state_address(pc.samplePositions.address));
        const float *pos = &chip->samplePositions[0][0];
        for (uint32_t i = 0; i < kSamplePositionRegs; ++i) {
            uint32_t bits;
            // The bits of the float are copied, not its value converted: 0.5 goes out as
            // 0x3F000000.
            std::memcpy(&bits, &pos[i], 4);
            varno5_put(w, bits);
        }
        // The header and its 16 values make 17 words; the filler brings the load to an even 18.
        varno5_put(w, HW_FILLER);
    }
    // Unlike the sample positions this needs nothing from the chip module, so it is written even
    // without one.
    if (pc.multisampleFlag.present != 0)
        varno5_load(w, pc.multisampleFlag.address & 0xFFFFu, samplesOf(info) > 1 ? 1u : 0u);
    return VK_SUCCESS;
}

} // namespace

namespace {

/* Whether a program of the device with these fields has program-limit
 * words. */
bool limitsStaged(const __vkDevice *dev, const tscPROGRAM_FIELDS &f) {
    // noteDrawFacts and varno5_stageProgramLimits share this test, so the noted fact and what the
    // draw would stage cannot disagree.
    return varno5_feature(dev->row3d, HW_FEATURE_PROGRAM_LIMITS) != 0 &&
           dev->physicalDevice->programLimit != 0 && (f.limit1 != 0 || f.limit2 != 0);
}

/* Notes what each draw with the program asks of it: spill memory, limit
 * words and the depth texture. */
void noteDrawFacts(const __vkDevice *dev, varno5_tscprogram_instance *program) {
    const auto *linked = static_cast<const tscLINKED_PROGRAM *>(program->pep.entries);
    const tscPROGRAM_FIELDS &f = fieldsOf(program);
    // The facts say what is not needed, so a missing bit is the cautious case: the draw calls the
    // step, and the step checks for itself.
    uint32_t facts = VARNO5_DRAW_FACTS_KNOWN;
    if (std::min(f.spillCount, TSC_MAX_SPILL) == 0)
        facts |= VARNO5_DRAW_FACTS_NO_SPILL;
    if (!limitsStaged(dev, f))
        facts |= VARNO5_DRAW_FACTS_NO_LIMITS;
    // UINT32_MAX means that no entry was found or that the program has no link record. It is
    // stored as the entry index too, so depthTextureEntry must not be used as an index while the
    // NO_DEPTH_TEXTURE bit is set.
    const uint32_t depth =
        linked != nullptr ? varno5_depthTextureEntry(&linked->resourceLayout) : UINT32_MAX;
    if (depth == UINT32_MAX)
        facts |= VARNO5_DRAW_FACTS_NO_DEPTH_TEXTURE;
    program->depthTextureEntry = depth;
    program->drawFacts = facts;
}

} // namespace

// Address, control and name depend on the linked program, so they are kept with it and not among
// the pipeline's static words. The function reads the depth stage and flags from the pipeline's
// state, so varno5_pip_prebake must have filled that state first.
extern "C" void varno5_emitGraphicsInstance(__vkDevice *device, const __vkPipeline *pipeline,
                                            varno5_tscprogram_instance *program) {
    if (program == nullptr)
        return;
    program->instanceStateCount = 0;
    const varno5_pipeline *vp = pipeline->chipPipeline;
    const qxsCHIP_FEATURE_RECORD *row = device->row3d;
    const tscPROGRAM_FIELDS &f = fieldsOf(program);
    // The entry offset: 0 without multisampling, 2 when bit 2 or 3 of sampleFlags is set,
    // otherwise 1. Chips with the occlusion-partials feature also stay at 0 while flagA is 0. The
    // offset is added to the program address, but any non-zero offset adds just 1 to the control
    // field.
    uint32_t e = 0;
    if (pipeline->multisampled != 0 &&
        !(varno5_feature(row, HW_FEATURE_OCCLUSION_PARTIALS) != 0 && vp->state.flagA == 0))
        e = (f.sampleFlags & 0xCu) != 0 ? 2u : 1u;
    varno5_words w{program->instanceStates, 0};
    varno5_load(&w, HW_SH_PROGRAM_ADDRESS, f.programAddress + e);
    varno5_load(&w, HW_PE_DEPTH_REGISTER, vp->state.depthStage != 0 ? 0u : f.depthRegister);
    if (!dynamicAny(pipeline, __VK_DYNAMIC_PRIMITIVE_TOPOLOGY)) {
        /* The module output words, when they fit beside the control word
         * and the program's name. */
        varno5_words count{nullptr, 0};
        // The first call has a null word pointer and only counts. Four of the 12 words stay
        // reserved for the two loads after it. Example: with w.n at 4, four module words still
        // fit, while six would make 14 and are left out as a whole, never cut short.
        const auto topology = static_cast<VkPrimitiveTopology>(pipeline->topology);
        varno5_helper_set_moduleOutput(device, &count, &vp->state, topology);
        if (w.n + count.n + 4u <= sizeof program->instanceStates / 4)
            varno5_helper_set_moduleOutput(device, &w, &vp->state, topology);
    }
    uint32_t control = hw_sh_program_control_control(f.control + (e != 0 ? 1u : 0u)) |
                       hw_sh_program_control_bits_12_8(
                           (f.inputFlags & 0x10u) == 0 ? HW_SH_PROGRAM_CONTROL_BITS_12_8_ALL : 0u) |
                       hw_sh_program_control_register_count(f.registerCount);
    // The placed bit is set by any one of three causes: a first placement in the program, bit 0 of
    // the pipeline's flagB, or a sample-mask register.
    if (f.placement0 != 0 || (vp->state.flagB & 1u) != 0 || f.sampleMaskRegister != -1)
        control |= hw_sh_program_control_placed(1);
    if (varno5_feature(row, HW_FEATURE_PROGRAM_FLAGS_EXT) != 0)
        control |= hw_sh_program_control_placement1_one(f.placement1 == 1 ? 1u : 0u) |
                   hw_sh_program_control_placement0_one(f.placement0 == 1 ? 1u : 0u);
    varno5_load(&w, HW_SH_PROGRAM_CONTROL, control);
    /* The back end's state word that names the linked program to the shader
     * cores (a load of the graphics program register), when it has one. */
    const auto *named = static_cast<const uint32_t *>(program->hwStates.stateBuffer);
    // The tests run in this order so that neither word is read from a missing or too short buffer.
    // The header must match a load of exactly one register, the graphics program register, before
    // the second word is taken as its value.
    if (named != nullptr && program->hwStates.stateBytes >= 8 &&
        named[0] ==
            (HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1) | HW_SH_GRAPHICS_PROGRAM))
        varno5_load(&w, HW_SH_GRAPHICS_PROGRAM, named[1]);
    // The count was set to 0 at the start and is stored only now, when the words are complete.
    program->instanceStateCount = w.n;
    noteDrawFacts(device, program);
}

extern "C" void varno5_pip_emit_graphicsShaderInstance(__vkDevice *device, __vkPipeline *pipeline) {
    // A pipeline without a chip part is skipped here, and a missing current program is skipped by
    // the callee.
    if (pipeline != nullptr && pipeline->chipPipeline != nullptr)
        varno5_emitGraphicsInstance(device, pipeline, pipeline->chipPipeline->currentProgram);
}

extern "C" VkResult varno5_pip_prebake(__vkDevice *device, __vkPipeline *pipeline,
                                       const VkGraphicsPipelineCreateInfo *info) {
    varno5_pipeline *vp = pipeline->chipPipeline;
    const tscPROGRAM_FIELDS &f = fieldsOf(vp->masterProgram);
    const Attachments at = attachmentsOf(pipeline, f);
    // The emitters read these state members, so they are set before the first run of emitStatic.
    // depthStage in particular changes the raster control, destRead, the output configuration and
    // the program's depth register.
    vp->state.depthFormat = at.depth;
    vp->state.multisampled = pipeline->multisampled;
    vp->state.sampleMaskGiven = pipeline->sampleMaskPresent;
    vp->state.alphaToCoverage = pipeline->alphaToCoverageEnable;
    vp->state.depthStage = depthStageFlag(pipeline, f, at.colorCount);
    Targets targets{};
    // The targets are worked out once and shared by both runs, so a format the pixel engine cannot
    // take fails before any word is counted.
    VkResult r = targetPartsOf(device, pipeline, info, f, &targets);
    if (r != VK_SUCCESS)
        return r;
    /* Counted first: nothing is written unless all of it fits. */
    varno5_words count{nullptr, 0};
    // The counting run writes no words but does update the pipeline's fields, so after a failure
    // those may have changed although the state words have not.
    if ((r = emitStatic(device, pipeline, info, at, targets, &count)) != VK_SUCCESS)
        return r;
    // The subtraction relies on stateWordCount being at most VARNO5_STATE_WORDS; otherwise it
    // would wrap to a huge number. Example: with 500 of 512 words used, 12 more fit and 13 fail.
    if (count.n > VARNO5_STATE_WORDS - vp->stateWordCount)
        return VK_ERROR_INITIALIZATION_FAILED;
    // The static words are appended after those already in the array. The count moves on only
    // after the second run succeeds, so words from a run that fails are not part of the state.
    varno5_words w{vp->stateWords + vp->stateWordCount, 0};
    if ((r = emitStatic(device, pipeline, info, at, targets, &w)) != VK_SUCCESS)
        return r;
    vp->stateWordCount += w.n;
    varno5_emitGraphicsInstance(device, pipeline, vp->masterProgram);
    return VK_SUCCESS;
}

extern "C" VkResult varno5_InitializeSpillVidMem(__vkCommandBuffer *cb,
                                                 const varno5_tscprogram_instance *program) {
    // A NULL program is not skipped here, but its neutral fields have a spill count of 0, so it
    // returns below. The second test also serves programs whose facts are not yet known.
    if (varno5_drawSkips(program, VARNO5_DRAW_FACTS_NO_SPILL))
        return VK_SUCCESS;
    const tscPROGRAM_FIELDS &f = fieldsOf(program);
    const uint32_t count = std::min(f.spillCount, TSC_MAX_SPILL);
    if (count == 0)
        return VK_SUCCESS;
    __vkDevice *dev = cb->device;
    if (varno5_feature(dev->row3d, HW_FEATURE_BLT_ENGINE) == 0) {
        /* Without the BLT engine the resolve engine fills, once the front
         * end has handed over to the pixel engine; a fill it refuses ends
         * the loop with nothing staged. */
        VkResult r = VK_SUCCESS;
        // r lives outside the callback so that a refused fill can be reported after staging; it
        // takes precedence over the staging result.
        const VkResult staged = varno5_stage(cb, [&](varno5_words *w) {
            for (uint32_t i = 0; i < count && r == VK_SUCCESS; ++i) {
                varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
                // While words are only being counted there is no buffer, so the fill gets no
                // cursor and just reports its length in n. It writes through the cursor itself,
                // which is why w->n is advanced by hand below.
                uint32_t *at = w->p != nullptr ? w->p + w->n : nullptr;
                uint32_t n = 0;
                r = varno2_fillLinearVideoMemWithRS(dev, at != nullptr ? &at : nullptr, &n,
                                                    f.spillAddress[i], 0, kSpillClearBytes, 0);
                w->n += n;
            }
        });
        return r != VK_SUCCESS ? r : staged;
    }
    varno5_cmdEnv env;
    varno5_cmdEnvOf(dev, &env);
    return varno5_stage(cb, [&](varno5_words *w) {
        // The hand-over to the BLT engine: its lock register is held at 1 around the semaphore and
        // stall, then set back to 0.
        auto toBlt = [w] {
            varno5_load(w, HW_BLT_LOCK, 1);
            varno5_semaStall(w, VARNO5_TOKEN_FE_BLT);
            varno5_load(w, HW_BLT_LOCK, 0);
        };
        for (uint32_t i = 0; i < count; ++i) {
            // The hand-over runs on both sides of each fill, so the fill waits for earlier work
            // and later work waits for the fill. Two spill memories therefore take four of them.
            toBlt();
            varno5_emitFillLinear(&env, w, f.spillAddress[i], 0, kSpillClearBytes, 0);
            toBlt();
        }
    });
}

extern "C" VkResult varno5_stageProgramLimits(__vkCommandBuffer *cb,
                                              const varno5_tscprogram_instance *program) {
    if (varno5_drawSkips(program, VARNO5_DRAW_FACTS_NO_LIMITS))
        return VK_SUCCESS;
    // Reached also by programs whose facts are not yet known, so the full test is made again
    // before anything is staged.
    const tscPROGRAM_FIELDS &f = fieldsOf(program);
    if (!limitsStaged(cb->device, f))
        return VK_SUCCESS;
    return varno5_stage(cb, [&](varno5_words *w) {
        if (f.limit1 != 0)
            varno5_load(w, HW_SH_PROGRAM_LIMIT,
                        hw_sh_program_limit_enable(1) | hw_sh_program_limit_limit(f.limit1));
        if (f.limit2 != 0) {
            /* The second and third registers hold seven bits. */
            const uint32_t limit2 = hw_sh_program_limit_enable(1) | (f.limit2 & 0x7Fu);
            varno5_load(w, (HW_SH_PROGRAM_LIMIT + 1), limit2);
            varno5_load(w, (HW_SH_PROGRAM_LIMIT + 2), limit2);
        }
    });
}

extern "C" VkResult varno5_stageOutputMode(__vkCommandBuffer *cb,
                                           const varno5_tscprogram_instance *program) {
    const __vkPipeline *p = cb->graphicsPipeline;
    if (p == nullptr || p->chipPipeline == nullptr)
        return VK_SUCCESS;
    // The class word belongs to the pipeline and was fixed when its state was baked, while the
    // output word comes from the program passed in, so a draw-time variant supplies its own.
    // Without a link record that word is 0.
    const uint32_t mode = p->chipPipeline->outputClass;
    const uint32_t word = fieldsOf(program).psOutputWord;
    return varno5_stage(cb,
                        [&](varno5_words *w) { varno5_helper_set_psOutputMode(w, mode, word); });
}
