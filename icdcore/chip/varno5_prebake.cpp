/* Pre-baked graphics pipeline state and program instance words. */
#include "varno5_prebake.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tsc_pipeline.h"
#include "varno5_blend.h"
#include "varno5_chip.h"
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

/* Registers of the instance and pre-baked words. */
enum : uint32_t {
    kRegProgramAddress = 0x0403,
    kRegDepthRegister = 0x0E07,
    kRegProgramControl = 0x0402,
    kRegPointControl = 0x02A3,
    kRegPointSizeFixed = 0x02A1,
    kRegRasterConfig = 0x028A,
    kRegPointConfig = 0x028D,
    kRegPatchSize = 0x01F0,
    kRegLateTest = 0x0228,
    kRegOutputControl = 0x020C,
    kRegOutputFixed = 0x0216,
    kRegOutputRegisters = 0x0E22,
};
/* Fixed-point load of one register: its header. */
constexpr uint32_t kFixedLoadOne = 0x0C010000u;
/* Largest point size the fixed-point register holds. */
constexpr uint32_t kMaxPointSize = 511;
/* The five registers loaded from the program's five value arrays, per
 * array index. */
constexpr uint32_t kStateValueRegs[5] = {0x0223, 0x5283, 0x52C4, 0x0446, 0x0412};
/* Registers of the four attribute-memory regions. */
constexpr uint32_t kAttributeRegs[4] = {0x558D, 0x5295, 0x52CE, 0x0458};
/* Spill memory: bytes cleared per memory, the BLT engine's switch
 * register. */
constexpr uint32_t kSpillClearBytes = 128;
constexpr uint32_t kRegBltSwitch = 0x502E;
/* Registers a multi-register load of the sample positions covers: four
 * positions of four floats. */
constexpr uint32_t kSamplePositionRegs = 16;

tscPROGRAM_FIELDS neutralFields() {
    tscPROGRAM_FIELDS f{};
    f.sampleMaskRegister = -1;
    f.fe8 = -1;
    for (auto &list : f.stateValues)
        for (int32_t &v : list)
            v = -1;
    return f;
}

/* The hardware fields of a linked program; neutral ones for a program
 * without a link record. */
const tscPROGRAM_FIELDS &fieldsOf(const varno5_tscprogram_instance *program) {
    static const tscPROGRAM_FIELDS kNeutral = neutralFields();
    const auto *linked =
        program != nullptr ? static_cast<const tscLINKED_PROGRAM *>(program->pep.entries) : nullptr;
    return linked != nullptr ? linked->fields : kNeutral;
}

bool dynamicAny(const __vkPipeline *p, uint32_t bits) {
    return (p->dynamicStateMask & bits) != 0;
}

/* The subpass's (or the rendering info's) colour attachment count and
 * depth-stencil format. */
void attachmentsOf(const __vkPipeline *p, uint32_t *colorCount, VkFormat *depth) {
    *colorCount = 0;
    *depth = VK_FORMAT_UNDEFINED;
    const auto *rp = __vk_FromHandle<const __vkRenderPass>(p->renderPass);
    if (rp != nullptr && p->subpass < rp->subpassCount) {
        const __vkSubpass &sp = rp->subpasses[p->subpass];
        *colorCount = sp.colorCount;
        if (sp.depthStencilAttachment < rp->attachmentCount)
            *depth = static_cast<VkFormat>(rp->attachments[sp.depthStencilAttachment].format);
    } else if (p->rendering != nullptr) {
        *colorCount = p->rendering->colorAttachmentCount;
        *depth = p->rendering->depthAttachmentFormat != VK_FORMAT_UNDEFINED
                     ? p->rendering->depthAttachmentFormat
                     : p->rendering->stencilAttachmentFormat;
    }
}

uint32_t samplesOf(const VkGraphicsPipelineCreateInfo *info) {
    return info->pMultisampleState != nullptr ? info->pMultisampleState->rasterizationSamples
                                              : VK_SAMPLE_COUNT_1_BIT;
}

/* The depth-stage flag: the fragment stage needs no per-fragment colour
 * output handling and no depth-bounds test reads the attachment. */
uint32_t depthStageFlag(const __vkPipeline *p, const tscPROGRAM_FIELDS &f, uint32_t colorCount) {
    bool q = (f.stateFlags & 0x10u) == 0;
    if (!q)
        q = colorCount == 0 && ((f.outputFlags >> 10) & 0xFu) == 0 && (f.kill & 0x3FFu) == 0 &&
            f.sampleMaskRegister == -1 && f.fe8 == -1 && p->sampleMaskPresent == 0 &&
            p->alphaToCoverageEnable == 0;
    const bool boundsOn =
        dynamicAny(p, __VK_DYNAMIC_DEPTH_BOUNDS | __VK_DYNAMIC_DEPTH_BOUNDS_TEST_ENABLE) ||
        p->depthStencil.depthBoundsTestEnable != 0;
    return q && (p->hasDepth == 0 || !boundsOn) ? 1u : 0u;
}

/* ceil(log2 c) for c >= 1. */
uint32_t ceilLog2(uint32_t c) {
    uint32_t n = 0;
    while ((1u << n) < c && n < 31)
        ++n;
    return n;
}

/* The words of the static state after the vertex input, in their order. */
VkResult emitStatic(__vkDevice *dev, __vkPipeline *p, const VkGraphicsPipelineCreateInfo *info,
                    VkFormat depthFormat, uint32_t colorCount, varno5_words *w) {
    varno5_pipeline *vp = p->chipPipeline;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    const tscPROGRAM_FIELDS &f = fieldsOf(vp->masterProgram);
    const bool rasterOn = p->rasterizerDiscardEnable == 0;
    VkResult r = VK_SUCCESS;
    /* Point sprites and the largest point size. */
    const bool noPointControl =
        varno5_feature(row, 0x215, 0) != 0 && varno5_feature(row, 0x213, 0) != 0;
    varno5_load(w, kRegPointControl, noPointControl ? 0u : 0x38000000u);
    const float maxPoint = dev->physicalDevice->properties.limits.pointSizeRange[1];
    const uint32_t pointSize = maxPoint >= static_cast<float>(kMaxPointSize)
                                   ? kMaxPointSize
                                   : static_cast<uint32_t>(std::max(maxPoint, 0.f));
    varno5_put(w, kFixedLoadOne | kRegPointSizeFixed);
    varno5_put(w, pointSize << 16);
    if (!rasterOn)
        return VK_SUCCESS;
    /* Viewport, line width, culling and depth bias that are static. */
    if (info->pViewportState != nullptr && p->viewportCount != 0 &&
        !dynamicAny(p, __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_VIEWPORT_WITH_COUNT) &&
        (r = varno5_helper_set_viewport(dev, w, &p->viewports[0])) != VK_SUCCESS)
        return r;
    varno5_load(w, kRegRasterConfig, 0x10);
    const VkPipelineRasterizationStateCreateInfo *rs = info->pRasterizationState;
    if (rs != nullptr && !dynamicAny(p, __VK_DYNAMIC_LINE_WIDTH) &&
        (r = varno5_helper_set_linewidth(w, rs->lineWidth)) != VK_SUCCESS)
        return r;
    if (!dynamicAny(p, __VK_DYNAMIC_CULL_MODE | __VK_DYNAMIC_FRONT_FACE |
                           __VK_DYNAMIC_RASTERIZER_DISCARD_ENABLE) &&
        (r = varno5_helper_set_cullMode(dev, w, &vp->state, p->cullMode, p->frontFace,
                                        p->rasterizerDiscardEnable)) != VK_SUCCESS)
        return r;
    if (rs != nullptr && p->hasDepth != 0 &&
        !dynamicAny(p, __VK_DYNAMIC_DEPTH_BIAS | __VK_DYNAMIC_DEPTH_BIAS_ENABLE)) {
        const uint32_t on = rs->depthBiasEnable != 0 ? 1u : 0u;
        const float factors[3] = {on ? rs->depthBiasConstantFactor : 0.f,
                                  on ? rs->depthBiasClamp : 0.f,
                                  on ? rs->depthBiasSlopeFactor : 0.f};
        if ((r = varno5_helper_set_depthBias(varno5_residentFormat(depthFormat), w, on, factors)) !=
            VK_SUCCESS)
            return r;
    }
    /* Points: the rasteriser's point configuration follows the cull word. */
    if (p->topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST ||
        (p->topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST && f.patchPoints == 0)) {
        const bool sized = ((f.outputFlags >> 42) & 3u) != 0;
        const uint32_t a =
            sized && (f.pointBytes[0] != 0 || f.pointBytes[1] != 0) ? 0xFFFFFFDFu : 0xFFFFFFCFu;
        varno5_load(w, kRegPointConfig,
                    a & (0xFFFFFFD3u | (((f.outputFlags >> 42) & 1u) != 0 ? 0x4u : 0u)));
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
        vp->multisampleMode = out.multisampleMode;
        vp->rasterControl = out.rasterControl;
    }
    /* Depth and stencil, when none of their states is dynamic. */
    if (!dynamicAny(p, __VK_DYNAMIC_FRONT_FACE | __VK_DYNAMIC_DEPTH_TEST_ENABLE |
                           __VK_DYNAMIC_DEPTH_WRITE_ENABLE | __VK_DYNAMIC_DEPTH_COMPARE_OP |
                           __VK_DYNAMIC_STENCIL_TEST_ENABLE | __VK_DYNAMIC_STENCIL_OP)) {
        const VkPipelineDepthStencilStateCreateInfo &ds = p->depthStencil;
        varno5_depthStencilRecord rec{};
        rec.present = info->pDepthStencilState != nullptr ? 1u : 0u;
        rec.depthTestEnable = ds.depthTestEnable;
        rec.depthWriteEnable = ds.depthWriteEnable;
        rec.depthCompareOp = ds.depthCompareOp;
        rec.depthBoundsTestEnable = ds.depthBoundsTestEnable;
        rec.stencilTestEnable = ds.stencilTestEnable;
        rec.front = ds.front;
        rec.back = ds.back;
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
    if (varno5_feature(row, 0x22F, 5) != 0) {
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t c = f.attributeCounts[i];
            varno5_load(w, kAttributeRegs[i],
                        c == 0 ? 0u
                               : (dev->attributeRegions[i] & 0xFFFFF000u) |
                                     16u * std::min(ceilLog2(c), 8u) | 1u);
        }
    }
    /* Late-test and output configuration of the program. */
    const uint32_t t = varno5_feature(row, 0x21D, 7) == 0 ? 1u : 0u;
    if ((f.stateFlags & 0x1u) == 0)
        varno5_load(w, kRegLateTest, t);
    if ((f.stateFlags & 0x4u) == 0 && varno5_feature(row, 0x215, 2) != 0) {
        varno5_load(w, 0x52C6, 0);
        varno5_load(w, 0x52C7, t);
        varno5_load(w, 0x52CD, 0);
        varno5_load(w, 0x52CD, 0);
        varno5_load(w, 0x5286, t);
        varno5_load(w, 0x5286, 0);
    }
    if (varno5_feature(row, 0x20C, 4) != 0 && (f.stateFlags & 0x8u) == 0) {
        varno5_load(w, 0x0440, 0);
        varno5_load(w, 0x0450, t);
        varno5_load(w, 0x0450, 0);
    }
    varno5_load(w, kRegOutputControl,
                (f.outputControl & 0xFFu) | (f.outputCount & 0xFFu) << 8 | 0x0F3F0000u);
    varno5_load(w, kRegOutputFixed, 0x1005);
    varno5_load(w, kRegOutputRegisters,
                (f.a0c8 & 0x1Fu) << 2 | (f.fec & 0x7Fu) << 8 |
                    (static_cast<uint32_t>(f.sampleMaskRegister) & 0x7Fu) << 16 |
                    (f.ff4 & 0x7Fu) << 24);
    for (uint32_t j = 0; j < 8; ++j)
        for (uint32_t a = 0; a < 5; ++a)
            if (f.stateValues[a][j] != -1)
                varno5_load(w, kStateValueRegs[a], static_cast<uint32_t>(f.stateValues[a][j]));
    /* Tessellation: the patch size, unless the program sets its own. */
    if (p->patchControlPoints != 0)
        varno5_load(w, kRegPatchSize, f.tessControlPoints != 0 ? 1u : p->patchControlPoints);
    /* Private constants the pipeline supplies: the sample positions and the
     * multisample flag. */
    const varno5_privConsts &pc = vp->privConsts;
    if (pc.samplePositions.present != 0 && chip != nullptr) {
        varno5_put(w, 0x08000000u | kSamplePositionRegs << 16 |
                          (pc.samplePositions.address & 0xFFFFu));
        const float *pos = &chip->samplePositions[0][0];
        for (uint32_t i = 0; i < kSamplePositionRegs; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &pos[i], 4);
            varno5_put(w, bits);
        }
        varno5_put(w, 0xDEADBEEFu);
    }
    if (pc.multisampleFlag.present != 0)
        varno5_load(w, pc.multisampleFlag.address & 0xFFFFu, samplesOf(info) > 1 ? 1u : 0u);
    return VK_SUCCESS;
}

} // namespace

extern "C" void varno5_emitGraphicsInstance(__vkDevice *device, const __vkPipeline *pipeline,
                                            varno5_tscprogram_instance *program) {
    if (program == nullptr)
        return;
    program->instanceStateCount = 0;
    const varno5_pipeline *vp = pipeline->chipPipeline;
    const qxsCHIP_FEATURE_RECORD *row = device->row3d;
    const tscPROGRAM_FIELDS &f = fieldsOf(program);
    uint32_t e = 0;
    if (pipeline->multisampled != 0 &&
        !(varno5_feature(row, 0x215, 7) != 0 && vp->state.flagA == 0))
        e = (f.sampleFlags & 0xCu) != 0 ? 2u : 1u;
    varno5_words w{program->instanceStates, 0};
    varno5_load(&w, kRegProgramAddress, f.programAddress + e);
    varno5_load(&w, kRegDepthRegister, vp->state.depthStage != 0 ? 0u : f.depthRegister);
    if (!dynamicAny(pipeline, __VK_DYNAMIC_PRIMITIVE_TOPOLOGY)) {
        /* The module output words, when they fit beside the control word. */
        varno5_words count{nullptr, 0};
        const auto topology = static_cast<VkPrimitiveTopology>(pipeline->topology);
        varno5_helper_set_moduleOutput(device, &count, &vp->state, topology);
        if (w.n + count.n + 2u <= sizeof program->instanceStates / 4)
            varno5_helper_set_moduleOutput(device, &w, &vp->state, topology);
    }
    uint32_t control = ((f.control + (e != 0 ? 1u : 0u)) & 0x3Fu) |
                       ((f.inputFlags & 0x10u) == 0 ? 0x1F00u : 0u) |
                       (f.registerCount & 0x1Fu) << 16;
    if (f.placement0 != 0 || (vp->state.flagB & 1u) != 0 || f.sampleMaskRegister != -1)
        control |= 0x1000000u;
    if (varno5_feature(row, 0x22E, 5) != 0)
        control |= (f.placement1 == 1 ? 1u : 0u) << 31 | (f.placement0 == 1 ? 1u : 0u) << 23;
    varno5_load(&w, kRegProgramControl, control);
    program->instanceStateCount = w.n;
}

extern "C" void varno5_pip_emit_graphicsShaderInstance(__vkDevice *device, __vkPipeline *pipeline) {
    if (pipeline != nullptr && pipeline->chipPipeline != nullptr)
        varno5_emitGraphicsInstance(device, pipeline, pipeline->chipPipeline->currentProgram);
}

extern "C" VkResult varno5_pip_prebake(__vkDevice *device, __vkPipeline *pipeline,
                                       const VkGraphicsPipelineCreateInfo *info) {
    varno5_pipeline *vp = pipeline->chipPipeline;
    uint32_t colorCount = 0;
    VkFormat depthFormat = VK_FORMAT_UNDEFINED;
    attachmentsOf(pipeline, &colorCount, &depthFormat);
    vp->state.depthFormat = depthFormat;
    vp->state.multisampled = pipeline->multisampled;
    vp->state.sampleMaskGiven = pipeline->sampleMaskPresent;
    vp->state.alphaToCoverage = pipeline->alphaToCoverageEnable;
    vp->state.depthStage = depthStageFlag(pipeline, fieldsOf(vp->masterProgram), colorCount);
    /* Counted first: nothing is written unless all of it fits. */
    varno5_words count{nullptr, 0};
    VkResult r = emitStatic(device, pipeline, info, depthFormat, colorCount, &count);
    if (r != VK_SUCCESS)
        return r;
    if (count.n > VARNO5_STATE_WORDS - vp->stateWordCount)
        return VK_ERROR_INITIALIZATION_FAILED;
    varno5_words w{vp->stateWords + vp->stateWordCount, 0};
    if ((r = emitStatic(device, pipeline, info, depthFormat, colorCount, &w)) != VK_SUCCESS)
        return r;
    vp->stateWordCount += w.n;
    varno5_emitGraphicsInstance(device, pipeline, vp->masterProgram);
    return VK_SUCCESS;
}

extern "C" VkResult varno5_InitializeSpillVidMem(__vkCommandBuffer *cb,
                                                 const varno5_tscprogram_instance *program) {
    const tscPROGRAM_FIELDS &f = fieldsOf(program);
    const uint32_t count = std::min(f.spillCount, TSC_MAX_SPILL);
    if (count == 0)
        return VK_SUCCESS;
    __vkDevice *dev = cb->device;
    if (varno5_feature(dev->row3d, 0x217, 7) == 0) {
        /* Without the BLT engine the resolve engine fills, once the front
         * end has handed over to the pixel engine; a fill it refuses ends
         * the loop with nothing staged. */
        VkResult r = VK_SUCCESS;
        const VkResult staged = varno5_stage(cb, [&](varno5_words *w) {
            for (uint32_t i = 0; i < count && r == VK_SUCCESS; ++i) {
                varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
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
        auto toBlt = [w] {
            varno5_load(w, kRegBltSwitch, 1);
            varno5_semaStall(w, VARNO5_TOKEN_FE_BLT);
            varno5_load(w, kRegBltSwitch, 0);
        };
        for (uint32_t i = 0; i < count; ++i) {
            toBlt();
            varno5_emitFillLinear(&env, w, f.spillAddress[i], 0, kSpillClearBytes, 0);
            toBlt();
        }
    });
}

extern "C" VkResult varno5_stageProgramLimits(__vkCommandBuffer *cb,
                                              const varno5_tscprogram_instance *program) {
    const __vkDevice *dev = cb->device;
    const tscPROGRAM_FIELDS &f = fieldsOf(program);
    if (varno5_feature(dev->row3d, 0x225, 5) == 0 || dev->physicalDevice->programLimit == 0 ||
        (f.limit1 == 0 && f.limit2 == 0))
        return VK_SUCCESS;
    return varno5_stage(cb, [&](varno5_words *w) {
        if (f.limit1 != 0)
            varno5_load(w, 0x042B, 0x80000000u | (f.limit1 & 0x1FFu));
        if (f.limit2 != 0) {
            varno5_load(w, 0x042C, 0x80000000u | (f.limit2 & 0x7Fu));
            varno5_load(w, 0x042D, 0x80000000u | (f.limit2 & 0x7Fu));
        }
    });
}
