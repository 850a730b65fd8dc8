/* Draw-time dynamic state. */
#include "varno5_dynamic.h"

#include <algorithm>
#include <cstring>

#include "gpu_hw.h"
#include "varno5_chip.h"
#include "varno5_cmdbuf.h"
#include "varno5_secondary.h"
#include "varno5_state.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_instance.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vk_state_buffer.h"

namespace {

/* Format code and restart index by VkIndexType (UINT16, UINT32). */
struct IndexFormat {
    uint32_t code;
    // All ones in the width of the index; loaded only when primitive restart is on.
    uint32_t restart;
    // Scales a first index to a byte offset.
    uint32_t bytes;
};
// varno5_setIndexBuffer uses the VkIndexType value as the subscript, so the order must follow the
// enum (UINT16 is 0, UINT32 is 1). It checks the type before the lookup.
constexpr IndexFormat kIndexFormats[2] = {
    {HW_VS_INDEX_CONTROL_FORMAT_U16, UINT16_MAX, 2u},
    {HW_VS_INDEX_CONTROL_FORMAT_U32, UINT32_MAX, 4u},
};

/* Scissor edge at the top of the guard band, where the fixed-point
 * adjustments differ. */
constexpr int64_t kScissorMax = HW_GUARD_BAND_EDGE;
constexpr uint32_t kPatchScissor = 1;

// True when at least one bit of the mask is dynamic; the viewport and scissor lookups pass two
// bits at once.
bool dynamicBit(const __vkPipeline *p, uint32_t bit) {
    return (p->dynamicStateMask & bit) != 0;
}

/* The command buffer's value when the pipeline declares the state dynamic,
 * else the pipeline's. */
uint32_t source(const __vkPipeline *p, uint32_t bit, uint32_t dynamicValue, uint32_t staticValue) {
    return dynamicBit(p, bit) ? dynamicValue : staticValue;
}

// Widened before the addition, so the sum does not wrap at 32 bits. The buffer must have memory
// bound; the callers here test that first.
uint64_t bufferBase(const __vkBuffer *b) {
    return static_cast<uint64_t>(b->memory->gpuAddress) + b->memoryOffset;
}

// Decides whether the index and vertex setters also program end addresses.
bool addressLimited(const __vkCommandBuffer *cb) {
    return cb->device->addressLimit != 0 &&
           varno5_feature(cb->device->row3d, HW_FEATURE_ADDRESS_LIMIT_ENDS) != 0;
}

/* Viewport coordinate as an unsigned integer: truncated, negatives 0. */
int64_t viewportEdge(float v) {
    // A NaN fails the comparison and gives 0 as well, so it does not reach the conversion.
    return v > 0.0f ? static_cast<int64_t>(v) : 0;
}

// Returns record 0 even when more viewports are set. Either dynamic state, plain or with count,
// selects the command buffer's record over the pipeline's.
const VkViewport *viewportRecord(const __vkCommandBuffer *cb, const __vkPipeline *p) {
    return dynamicBit(p, __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_VIEWPORT_WITH_COUNT)
               ? &cb->dynamic.viewports[0]
               : &p->viewports[0];
}

const VkRect2D *scissorRecord(const __vkCommandBuffer *cb, const __vkPipeline *p) {
    return dynamicBit(p, __VK_DYNAMIC_SCISSOR | __VK_DYNAMIC_SCISSOR_WITH_COUNT)
               ? &cb->dynamic.scissors[0]
               : &p->scissors[0];
}

// Reserves the scissor words as zeros and keeps the viewport and scissor with them, for a
// secondary command buffer whose render area is not known at recording.
VkResult deferScissor(__vkCommandBuffer *cb, const VkViewport *viewport, const VkRect2D *scissor) {
    const VkAllocationCallbacks &a = cb->device->allocator;
    auto *patch = static_cast<varno5_scissorPatch *>(a.pfnAllocation(
        a.pUserData, sizeof(varno5_scissorPatch), 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE));
    if (patch == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // The pointers lead to locals of varno5_setScissor, so the patch needs its own copies.
    patch->viewport = *viewport;
    patch->scissor = *scissor;
    const uint32_t zeros[VARNO5_SCISSOR_WORDS] = {};
    const VkResult r =
        varno5_deferPlaceholder(cb, kPatchScissor, zeros, VARNO5_SCISSOR_WORDS, patch);
    // On success the patch stays with the placeholder and must not be freed here; on failure it is
    // still this function's to free.
    if (r == VK_SUCCESS)
        return r;
    a.pfnFree(a.pUserData, patch);
    return r;
}

} // namespace

const VkViewport *varno5_viewportRecord(const __vkCommandBuffer *cb, const __vkPipeline *p) {
    return viewportRecord(cb, p);
}

const VkRect2D *varno5_scissorRecord(const __vkCommandBuffer *cb, const __vkPipeline *p) {
    return scissorRecord(cb, p);
}

// Takes the overlap of scissor and viewport, cut at the right and bottom of the area, and loads it
// into six registers. With an 800x600 area and viewport, a scissor at (100, 50) of 1000x200 gives
// left 100, right 800, top 50 and bottom 250.
void varno5_emitScissor(const VkRect2D *area, uint32_t aw, uint32_t ah, const VkRect2D *s,
                        const VkViewport *v, varno5_words *w) {
    const int64_t right = area->offset.x + std::min<int64_t>(area->extent.width, aw);
    const int64_t bottom = area->offset.y + std::min<int64_t>(area->extent.height, ah);
    int64_t l = std::min<int64_t>(std::max<int64_t>(s->offset.x, 0), right);
    // The offset is widened first: as 32-bit values, -10 plus an extent of 5 would wrap to a huge
    // edge instead of giving -5, which is clamped to 0.
    int64_t r =
        std::min<int64_t>(std::max<int64_t>(int64_t(s->offset.x) + s->extent.width, 0), right);
    l = std::max(l, viewportEdge(v->x));
    r = std::min(r, viewportEdge(v->x + v->width));
    int64_t t = std::min<int64_t>(std::max<int64_t>(s->offset.y, 0), bottom);
    int64_t b =
        std::min<int64_t>(std::max<int64_t>(int64_t(s->offset.y) + s->extent.height, 0), bottom);
    /* A negative viewport height flips its top and bottom. */
    const float vTop = v->height > 0.0f ? v->y : v->y + v->height;
    // For y 600 and height -600 the top is 0 and the bottom 600.
    const float vBottom = v->height > 0.0f ? v->y + v->height : v->y;
    t = std::max(t, viewportEdge(vTop));
    b = std::min(b, viewportEdge(vBottom));
    // An empty overlap becomes a box from 1 to 1, which covers nothing. This happens before the
    // casts below, so a negative edge cannot turn into a large unsigned one.
    if (l >= r || t >= b)
        l = t = r = b = 1;
    const uint32_t L = static_cast<uint32_t>(l), T = static_cast<uint32_t>(t);
    const uint32_t R = static_cast<uint32_t>(r), B = static_cast<uint32_t>(b);
    // At the guard band's edge the right side is pulled back, and the bottom is pulled back where
    // it is otherwise pushed out. The clip values take their own adjustments from the plain R and
    // B.
    const uint32_t values[6] = {
        L * VARNO5_FIXED_ONE,
        T * VARNO5_FIXED_ONE,
        R * VARNO5_FIXED_ONE - (r == kScissorMax ? VARNO5_SCISSOR_RIGHT_PULL : 0u),
        b == kScissorMax ? B * VARNO5_FIXED_ONE - VARNO5_SCISSOR_BOTTOM_PULL
                         : B * VARNO5_FIXED_ONE + VARNO5_SCISSOR_BOTTOM_PUSH,
        (R * VARNO5_FIXED_ONE) | VARNO5_CLIP_RIGHT_FRACTION,
        B * VARNO5_FIXED_ONE + VARNO5_CLIP_BOTTOM_ADJUST,
    };
    // Must keep the order of values, since the loop pairs the two arrays by index. A call writes
    // 12 words, also for an empty box.
    const uint32_t regs[6] = {HW_PA_SCISSOR_LEFT,   HW_PA_SCISSOR_TOP, HW_PA_SCISSOR_RIGHT,
                              HW_PA_SCISSOR_BOTTOM, HW_PA_CLIP_RIGHT,  HW_PA_CLIP_BOTTOM};
    for (uint32_t i = 0; i < 6; ++i) {
        varno5_put(w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1) |
                          HW_CMD_LOAD_STATE_FIXED_POINT__MASK | regs[i]);
        varno5_put(w, values[i]);
    }
}

// Builds the mode word for n cores; n must be at least 1, because n - 1 goes into the core field.
// extended is written on every path and tells the caller whether the extension register has to be
// loaded too.
uint32_t varno5_renderingModeWord(const qxsCHIP_FEATURE_RECORD *row, uint32_t mode, uint32_t n,
                                  uint32_t *extended) {
    const uint32_t e = mode == 6   ? HW_FE_RENDERING_MODE_MODE_MODE6
                       : mode == 4 ? HW_FE_RENDERING_MODE_MODE_MODE4
                                   : 0u;
    *extended = 0;
    const uint32_t modeBits = hw_fe_rendering_mode_mode(e);
    // Chips without core routing get the four-core routing value whatever the count, and the core
    // field carries the difference: 2 cores give a field of 1.
    if (varno5_feature(row, HW_FEATURE_CORE_ROUTING) == 0 || n == 4)
        return modeBits | hw_fe_rendering_mode_routing(HW_FE_RENDERING_MODE_ROUTING_FOUR_CORES) |
               hw_fe_rendering_mode_cores(n - 1);
    if (n == 8) {
        *extended = 1;
        return modeBits | hw_fe_rendering_mode_routing(HW_FE_RENDERING_MODE_ROUTING_EIGHT_CORES) |
               hw_fe_rendering_mode_cores(n - 1);
    }
    /* The routed arrangements of fewer cores all count four. */
    const uint32_t routed = modeBits | hw_fe_rendering_mode_cores(3);
    if (n == 2)
        return routed | hw_fe_rendering_mode_routing(HW_FE_RENDERING_MODE_ROUTING_TWO_CORES);
    if (n == 3)
        return routed | hw_fe_rendering_mode_routing(HW_FE_RENDERING_MODE_ROUTING_THREE_CORES);
    if (n < 2)
        return routed | hw_fe_rendering_mode_routing(HW_FE_RENDERING_MODE_ROUTING_ONE_CORE);
    /* Five to seven cores: cores 1 to N-1 take the per-core bits in order. */
    static const uint32_t kCoreBits[7] = {
        HW_FE_RENDERING_MODE_ROUTING_CORE1, HW_FE_RENDERING_MODE_ROUTING_CORE2,
        HW_FE_RENDERING_MODE_ROUTING_CORE3, HW_FE_RENDERING_MODE_ROUTING_CORE4,
        HW_FE_RENDERING_MODE_ROUTING_CORE5, HW_FE_RENDERING_MODE_ROUTING_CORE6,
        HW_FE_RENDERING_MODE_ROUTING_CORE7};
    // For 6 cores the loop adds the bits of cores 1 to 5 to the one-core value. The second loop
    // condition keeps the subscript inside the table for counts above 8.
    uint32_t routing = HW_FE_RENDERING_MODE_ROUTING_ONE_CORE;
    for (uint32_t i = 0; i + 1 < n && i < 7; ++i)
        routing |= kCoreBits[i];
    return routed | hw_fe_rendering_mode_routing(routing);
}

int varno5_indexEndAlignChip(const qxsCHIP_FEATURE_RECORD *row) {
    /* The texture-register generation cores (rows 6, 7 and 10 of the chip
     * table), identified by model and revision. */
    static const uint32_t kChips[3][2] = {
        {QX_CHIP_MODEL_ES31, QX_CHIP_REV_ES31},
        {QX_CHIP_MODEL_V7, QX_CHIP_REV_V7_FIRST},
        {QX_CHIP_MODEL_PLUS, QX_CHIP_REV_PLUS},
    };
    if (row == nullptr)
        return 0;
    // Model and revision must both match; a listed model with another revision gives 0.
    for (const auto &c : kChips)
        if (qxChipU32(row, 0) == c[0] && qxChipU32(row, 4) == c[1])
            return 1;
    return 0;
}

// Has to run before the index buffer is staged for the draw, because varno5_setIndexBuffer folds
// the first index stored here into the address. The binding turns dirty only on a change, so
// repeated draws with the same first index do not ask for the words again.
void varno5_noteIndexedDraw(__vkCommandBuffer *cb, uint32_t firstIndex, uint32_t instanceCount) {
    __vkIndexBinding &ib = cb->indexBinding;
    if (firstIndex != ib.varno5_firstIndex) {
        ib.varno5_firstIndex = firstIndex;
        ib.dirty = 1;
    }
    /* The end address rounds up to the fetch line: programmed again. */
    if (instanceCount >= 3 && ib.varno5_indexEndAlign == 0 &&
        varno5_indexEndAlignChip(cb->device->row3d) != 0) {
        // This method does not clear the flag again, so a later draw with fewer instances keeps
        // the rounded end address.
        ib.varno5_indexEndAlign = 1;
        ib.dirty = 1;
    }
}

VkResult varno5_setIndexBuffer(__vkCommandBuffer *cb) {
    const __vkIndexBinding &ib = cb->indexBinding;
    const __vkPipeline *p = cb->graphicsPipeline;
    // An unbound index buffer is not an error here: there is simply nothing to stage.
    if (ib.buffer == nullptr || p == nullptr)
        return VK_SUCCESS;
    // Guards the table lookup below, which has entries for types 0 and 1.
    if (ib.indexType > VK_INDEX_TYPE_UINT32)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const __vkBuffer *b = ib.buffer;
    if (b->memory == nullptr)
        return VK_ERROR_UNKNOWN;
    const IndexFormat &f = kIndexFormats[ib.indexType];
    const uint32_t restart = source(p, __VK_DYNAMIC_PRIMITIVE_RESTART_ENABLE,
                                    cb->dynamic.primitiveRestartEnable, p->primitiveRestartEnable)
                                 ? 1u
                                 : 0u;
    // The first index becomes part of the address: index 10 with four-byte indices adds 40 bytes.
    const uint64_t address =
        bufferBase(b) + ib.offset + static_cast<uint64_t>(ib.varno5_firstIndex) * f.bytes;
    // The limit is the end of the whole buffer, not of the range this draw reads.
    uint64_t end = bufferBase(b) + b->createInfo.size;
    // An end at 100 becomes 128 (162 with the low six bits cleared), and 128 stays 128.
    if (ib.varno5_indexEndAlign != 0)
        end = (end + 62u) & ~uint64_t(63);
    const bool limit = addressLimited(cb);
    return varno5_stage(cb, [&](varno5_words *w) {
        varno5_load(w, HW_VS_INDEX_ADDRESS, static_cast<uint32_t>(address));
        // Bit 8 of the control word carries primitive restart.
        varno5_load(w, HW_VS_INDEX_CONTROL, f.code | restart << 8);
        if (restart != 0)
            varno5_load(w, HW_VS_INDEX_RESTART, f.restart);
        // The register takes the last address inside the range, hence the minus one.
        if (limit)
            varno5_load(w, HW_VS_INDEX_END, static_cast<uint32_t>(end - 1));
    });
}

// Stages the bindings whose dirty bit is set and leaves the bits as they are, so clearing them is
// up to the caller. Bindings without a buffer or without memory are passed over.
VkResult varno5_setVertexBuffers(__vkCommandBuffer *cb) {
    const __vkPipeline *p = cb->graphicsPipeline;
    const varno5_pipelineDraw *pd = varno5_pipelineDrawOf(p);
    if (pd == nullptr)
        return VK_SUCCESS;
    const __vkVertexBindings &vb = cb->vertexBindings;
    const bool limit = addressLimited(cb);
    const uint32_t first = cb->chip->lastFirstInstance;
    return varno5_stage(cb, [&](varno5_words *w) {
        for (uint32_t i = 0; i < VARNO5_VERTEX_BINDINGS; ++i) {
            const __vkBuffer *b = vb.buffers[i];
            if ((vb.dirty >> i & 1u) == 0 || b == nullptr || b->memory == nullptr)
                continue;
            // Settled before the address, which needs the stride for its first-instance offset. A
            // stride from the pipeline is used for that sum but not loaded here.
            uint64_t stride = pd->strides[i];
            if (dynamicBit(p, __VK_DYNAMIC_VERTEX_INPUT_BINDING_STRIDE)) {
                stride = vb.strides[i];
                varno5_load(w, HW_VS_VERTEX_STRIDE + i, static_cast<uint32_t>(stride));
            }
            uint64_t address = bufferBase(b) + vb.offsets[i];
            // The first instance is folded into the address: instance 5 with a stride of 16 moves
            // the binding by 80 bytes. Bindings outside the per-instance mask stay where they are.
            if (first != 0 && (pd->perInstanceMask >> i & 1u) != 0)
                address += static_cast<uint64_t>(first) * stride;
            varno5_load(w, HW_VS_VERTEX_ADDRESS + i, static_cast<uint32_t>(address));
            if (limit)
                varno5_load(w, HW_VS_VERTEX_END + i,
                            static_cast<uint32_t>(bufferBase(b) + b->createInfo.size - 1));
        }
    });
}

// Reads the command buffer's viewport without asking the pipeline, unlike varno5_setScissor, so it
// fits only pipelines whose viewport is dynamic.
VkResult varno5_setViewport(__vkCommandBuffer *cb) {
    __vkDevice *dev = cb->device;
    const VkViewport *v = &cb->dynamic.viewports[0];
    // The lambda returns nothing to varno5_stage, so an error of the helper is carried out in
    // result; a staging error takes precedence. The other setters that call a helper do the same.
    VkResult result = VK_SUCCESS;
    const VkResult r =
        varno5_stage(cb, [&](varno5_words *w) { result = varno5_helper_set_viewport(dev, w, v); });
    return r != VK_SUCCESS ? r : result;
}

VkResult varno5_setScissor(__vkCommandBuffer *cb) {
    const __vkPipeline *p = cb->graphicsPipeline;
    if (p == nullptr)
        return VK_SUCCESS;
    const uint32_t discard =
        source(p, __VK_DYNAMIC_RASTERIZER_DISCARD_ENABLE, cb->dynamic.rasterizerDiscardEnable,
               p->rasterizerDiscardEnable);
    const uint32_t cull = source(p, __VK_DYNAMIC_CULL_MODE, cb->dynamic.cullMode, p->cullMode);
    // Held by value, because the cases below may empty it.
    VkRect2D scissor = *scissorRecord(cb, p);
    const VkViewport viewport = *viewportRecord(cb, p);
    // With rasterizer discard or both faces culled, chips without this feature get an empty
    // scissor, so that no pixel is covered.
    if ((discard != 0 || cull == VK_CULL_MODE_FRONT_AND_BACK) &&
        varno5_feature(cb->device->row3d, HW_FEATURE_L2_FLUSH) == 0)
        scissor = VkRect2D{};
    VkRect2D area{};
    const __vkRenderPassContext &pass = cb->pass;
    if (pass.dynamicRendering != 0 && pass.rendering != nullptr) {
        area = pass.rendering->renderArea;
    } else if (pass.renderPass != nullptr && pass.framebuffer != nullptr) {
        // The framebuffer's full size from (0, 0) serves as the area; the render area the pass was
        // begun with is not consulted.
        area.extent = {pass.framebuffer->width, pass.framebuffer->height};
    } else if (cb->level == VK_COMMAND_BUFFER_LEVEL_SECONDARY) {
        // The emptying for discard and culling has been done by now, so the deferred scissor
        // carries it.
        return deferScissor(cb, &viewport, &scissor);
    } else {
        /* A primary drawing outside any render pass draws nothing. */
        scissor = VkRect2D{};
    }
    return varno5_stage(cb, [&](varno5_words *w) {
        // The area's own extent is passed as the limit, so the second clamp in varno5_emitScissor
        // changes nothing here.
        varno5_emitScissor(&area, area.extent.width, area.extent.height, &scissor, &viewport, w);
    });
}

// Compare mask, reference and write mask can be dynamic independently, so one call may mix values
// of the command buffer and the pipeline. In the dynamic arrays entry 0 is the front face and
// entry 1 the back.
VkResult varno5_setStencilStates(__vkCommandBuffer *cb) {
    const __vkPipeline *p = cb->graphicsPipeline;
    const varno5_pipelineDraw *pd = varno5_pipelineDrawOf(p);
    if (pd == nullptr)
        return VK_SUCCESS;
    const __vkDynamicState &d = cb->dynamic;
    const VkStencilOpState &f = p->depthStencil.front, &b = p->depthStencil.back;
    const bool mask = dynamicBit(p, __VK_DYNAMIC_STENCIL_COMPARE_MASK);
    const bool ref = dynamicBit(p, __VK_DYNAMIC_STENCIL_REFERENCE);
    const bool write = dynamicBit(p, __VK_DYNAMIC_STENCIL_WRITE_MASK);
    const varno5_stencilValues values{
        mask ? d.stencilCompareMask[0] : f.compareMask,
        mask ? d.stencilCompareMask[1] : b.compareMask,
        ref ? d.stencilReference[0] : f.reference,
        ref ? d.stencilReference[1] : b.reference,
        write ? d.stencilWriteMask[0] : f.writeMask,
        write ? d.stencilWriteMask[1] : b.writeMask,
    };
    const uint32_t frontFace = source(p, __VK_DYNAMIC_FRONT_FACE, d.frontFace, p->frontFace);
    VkResult result = VK_SUCCESS;
    const VkResult r = varno5_stage(cb, [&](varno5_words *w) {
        result = varno5_helper_set_stencilStates(frontFace, w, &values, pd->state.stencilMode);
    });
    return r != VK_SUCCESS ? r : result;
}

// The front face enters both this state and the stencil state, so a change of it calls for
// varno5_setStencilStates as well.
VkResult varno5_setCullMode(__vkCommandBuffer *cb) {
    const __vkPipeline *p = cb->graphicsPipeline;
    const varno5_pipelineDraw *pd = varno5_pipelineDrawOf(p);
    if (pd == nullptr)
        return VK_SUCCESS;
    const __vkDynamicState &d = cb->dynamic;
    const uint32_t cull = source(p, __VK_DYNAMIC_CULL_MODE, d.cullMode, p->cullMode);
    const uint32_t front = source(p, __VK_DYNAMIC_FRONT_FACE, d.frontFace, p->frontFace);
    const uint32_t discard = source(p, __VK_DYNAMIC_RASTERIZER_DISCARD_ENABLE,
                                    d.rasterizerDiscardEnable, p->rasterizerDiscardEnable);
    __vkDevice *dev = cb->device;
    VkResult result = VK_SUCCESS;
    const VkResult r = varno5_stage(cb, [&](varno5_words *w) {
        result = varno5_helper_set_cullMode(dev, w, &pd->state, cull, front, discard);
    });
    return r != VK_SUCCESS ? r : result;
}

VkResult varno5_setMultiGPURenderingMode(__vkCommandBuffer *cb, __vkPipeline *) {
    __vkDevice *dev = cb->device;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    /* The linked program's multi-GPU flag is not kept yet: the mode of a
     * program without it. */
    const uint32_t mode = varno5_feature(row, HW_FEATURE_BLT_MULTI_CORE) != 0 ? 6u : 4u;
    // Staged only on a change, which spares draws in the same mode the full cache flush below.
    if (mode == cb->multiGpuRendering[0])
        return VK_SUCCESS;
    varno5_cmdEnv env;
    varno5_cmdEnvOf(dev, &env);
    // A device without a chip module counts as one core, which keeps n - 1 in
    // varno5_renderingModeWord from wrapping.
    const uint32_t cores = dev->chipModule != nullptr ? dev->chipModule->coreCount : 1u;
    uint32_t extended = 0;
    const uint32_t word = varno5_renderingModeWord(row, mode, cores, &extended);
    const VkResult r = varno5_stage(cb, [&](varno5_words *w) {
        // The flush must stay ahead of the load, so that it still runs under the old mode.
        varno5_emitFlushCache(&env, w, HW_CACHE_MASK_ALL);
        varno5_load(w, HW_FE_RENDERING_MODE, word);
        if (extended != 0)
            varno5_load(w, HW_FE_RENDERING_MODE_EXT, HW_FE_RENDERING_MODE_EXT_EIGHT_CORES);
    });
    // Recorded only after staging succeeds; otherwise the next call would take the mode as set and
    // skip it. The stored value also switches off the per-draw sync words in the direct and split
    // draws.
    if (r == VK_SUCCESS)
        cb->multiGpuRendering[0] = mode;
    return r;
}

// Gathers a full depth-stencil record, choosing between command buffer and pipeline value by
// value, so the helper need not know which states are dynamic.
VkResult varno5_setDepthStencilStates(__vkCommandBuffer *cb) {
    const __vkPipeline *p = cb->graphicsPipeline;
    varno5_pipelineDraw *pd = varno5_pipelineDrawOf(p);
    if (pd == nullptr)
        return VK_SUCCESS;
    const __vkDynamicState &d = cb->dynamic;
    const VkPipelineDepthStencilStateCreateInfo &ds = p->depthStencil;
    varno5_depthStencilRecord record{};
    record.present = 1;
    record.depthTestEnable =
        source(p, __VK_DYNAMIC_DEPTH_TEST_ENABLE, d.depthTestEnable, ds.depthTestEnable);
    record.depthWriteEnable =
        source(p, __VK_DYNAMIC_DEPTH_WRITE_ENABLE, d.depthWriteEnable, ds.depthWriteEnable);
    record.depthCompareOp =
        source(p, __VK_DYNAMIC_DEPTH_COMPARE_OP, d.depthCompareOp, ds.depthCompareOp);
    record.stencilTestEnable =
        source(p, __VK_DYNAMIC_STENCIL_TEST_ENABLE, d.stencilTestEnable, ds.stencilTestEnable);
    // Both faces start as the pipeline's, and a dynamic stencil op replaces just the three
    // operations and the compare op. Dynamic masks and references are not merged here; they go out
    // through varno5_setStencilStates.
    record.front = ds.front;
    record.back = ds.back;
    if (dynamicBit(p, __VK_DYNAMIC_STENCIL_OP)) {
        VkStencilOpState *faces[2] = {&record.front, &record.back};
        for (int i = 0; i < 2; ++i) {
            faces[i]->failOp = static_cast<VkStencilOp>(d.stencilOps[i].failOp);
            faces[i]->passOp = static_cast<VkStencilOp>(d.stencilOps[i].passOp);
            faces[i]->depthFailOp = static_cast<VkStencilOp>(d.stencilOps[i].depthFailOp);
            faces[i]->compareOp = static_cast<VkCompareOp>(d.stencilOps[i].compareOp);
        }
    }
    __vkDevice *dev = cb->device;
    VkResult result = VK_SUCCESS;
    const VkResult r = varno5_stage(cb, [&](varno5_words *w) {
        result = varno5_helper_set_depthStencilStates(dev, w, &pd->state, &record);
    });
    return r != VK_SUCCESS ? r : result;
}

// Stages just the states named in dirty and reads them from the command buffer without asking the
// pipeline, so the caller should pass bits of dynamic states only.
VkResult varno5_setBlendAndLineWidth(__vkCommandBuffer *cb, uint32_t dirty) {
    const varno5_pipelineDraw *pd = varno5_pipelineDrawOf(cb->graphicsPipeline);
    if (pd == nullptr)
        return VK_SUCCESS;
    __vkDevice *dev = cb->device;
    const __vkDynamicState &d = cb->dynamic;
    VkResult result = VK_SUCCESS;
    const VkResult r = varno5_stage(cb, [&](varno5_words *w) {
        // Set again at the start, so that a repeated run of the lambda would not inherit the
        // outcome of an earlier one.
        result = VK_SUCCESS;
        if ((dirty & __VK_DYNAMIC_BLEND_CONSTANTS) != 0)
            result = varno5_helper_set_blendConstants(dev, w, &pd->state, d.blendConstants);
        // Skipped after a failed blend-constant helper, whose error would otherwise be
        // overwritten.
        if (result == VK_SUCCESS && (dirty & __VK_DYNAMIC_LINE_WIDTH) != 0)
            result = varno5_helper_set_linewidth(w, d.lineWidth);
    });
    return r != VK_SUCCESS ? r : result;
}

// The caller settles the topology: this setter does not look up whether the pipeline declares it
// dynamic.
VkResult varno5_setModuleOutput(__vkCommandBuffer *cb, uint32_t topology) {
    const varno5_pipelineDraw *pd = varno5_pipelineDrawOf(cb->graphicsPipeline);
    if (pd == nullptr)
        return VK_SUCCESS;
    __vkDevice *dev = cb->device;
    VkResult result = VK_SUCCESS;
    const VkResult r = varno5_stage(cb, [&](varno5_words *w) {
        result = varno5_helper_set_moduleOutput(dev, w, &pd->state,
                                                static_cast<VkPrimitiveTopology>(topology));
    });
    return r != VK_SUCCESS ? r : result;
}
