/* Binding and dynamic state commands: they store their arguments in the
 * command buffer's recorded state and mark it dirty; the chip layer emits
 * the words at the next draw or dispatch. Binding a pipeline also tells the
 * chip layer at once (it compares the two pipelines' state). */
#include "vk_cmd_state.h"

#include <algorithm>
#include <cstring>

#include "vk_buffer.h"
#include "vk_cmd_internal.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_pipeline.h"

namespace {

__vkCommandBuffer *cmd(VkCommandBuffer commandBuffer) {
    return __vk_FromHandle<__vkCommandBuffer>(commandBuffer);
}

/* Whether [first, first + count) lies inside a table of limit entries. */
bool inside(uint32_t first, uint32_t count, uint32_t limit) {
    return first <= limit && count <= limit - first;
}

/* Viewports and scissors are emitted by the chip layer under the device
 * mask in force at the draw. A recording for only some GPUs of a device
 * group needs them emitted per GPU at once, which the chip layer does not
 * offer yet: such a recording is marked failed rather than drawn with the
 * wrong state. */
void checkPartialDeviceMask(__vkCommandBuffer *cb) {
    if (cb->commandPool->multiGpu != 0 && cb->deviceMask != __vki_AllDeviceMask(cb->device))
        __vki_CmdRecordError(cb, VK_ERROR_UNKNOWN);
}

/* Stores a value into the front and/or back entry named by a face mask. */
template <typename T> void setFaces(T *pair, VkStencilFaceFlags faceMask, const T &value) {
    if ((faceMask & VK_STENCIL_FACE_FRONT_BIT) != 0)
        pair[0] = value;
    if ((faceMask & VK_STENCIL_FACE_BACK_BIT) != 0)
        pair[1] = value;
}

} // namespace

void __vki_CmdRecordError(__vkCommandBuffer *cb, VkResult result) {
    if (cb->recordedResult >= 0 && result < 0)
        cb->recordedResult = result;
}

void __vk_CmdBindPipeline(VkCommandBuffer commandBuffer, VkPipelineBindPoint bindPoint,
                          VkPipeline pipeline) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vkPipeline *next = static_cast<__vkPipeline *>(__vki_HandleAddress(pipeline));
    __vkPipeline *previous = nullptr;
    if (bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS) {
        previous = cb->graphicsPipeline;
        cb->graphicsPipeline = next;
        cb->bindDirty |= __VK_BIND_DIRTY_GRAPHICS;
    } else if (bindPoint == VK_PIPELINE_BIND_POINT_COMPUTE) {
        previous = cb->computePipeline;
        cb->computePipeline = next;
        cb->bindDirty |= __VK_BIND_DIRTY_COMPUTE;
    }
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->bindPipeline, previous, next);
}

void __vk_CmdSetViewport(VkCommandBuffer commandBuffer, uint32_t first, uint32_t count,
                         const VkViewport *viewports) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    if (!inside(first, count, __VK_MAX_VIEWPORTS))
        return;
    std::memcpy(&cb->dynamic.viewports[first], viewports, sizeof(VkViewport) * count);
    cb->dynamic.dirty |= __VK_DYNAMIC_VIEWPORT;
    checkPartialDeviceMask(cb);
}

void __vk_CmdSetScissor(VkCommandBuffer commandBuffer, uint32_t first, uint32_t count,
                        const VkRect2D *scissors) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    if (!inside(first, count, __VK_MAX_VIEWPORTS))
        return;
    std::memcpy(&cb->dynamic.scissors[first], scissors, sizeof(VkRect2D) * count);
    cb->dynamic.dirty |= __VK_DYNAMIC_SCISSOR;
    checkPartialDeviceMask(cb);
}

void __vk_CmdSetViewportWithCount(VkCommandBuffer commandBuffer, uint32_t count,
                                  const VkViewport *viewports) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    if (count > __VK_MAX_VIEWPORTS)
        return;
    std::memcpy(cb->dynamic.viewports, viewports, sizeof(VkViewport) * count);
    cb->dynamic.dirty |= __VK_DYNAMIC_VIEWPORT_WITH_COUNT;
}

void __vk_CmdSetScissorWithCount(VkCommandBuffer commandBuffer, uint32_t count,
                                 const VkRect2D *scissors) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    if (count > __VK_MAX_VIEWPORTS)
        return;
    std::memcpy(cb->dynamic.scissors, scissors, sizeof(VkRect2D) * count);
    cb->dynamic.dirty |= __VK_DYNAMIC_SCISSOR_WITH_COUNT;
}

void __vk_CmdSetLineWidth(VkCommandBuffer commandBuffer, float lineWidth) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    cb->dynamic.lineWidth = lineWidth;
    cb->dynamic.dirty |= __VK_DYNAMIC_LINE_WIDTH;
}

void __vk_CmdSetDepthBias(VkCommandBuffer commandBuffer, float constantFactor, float clamp,
                          float slopeFactor) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    cb->dynamic.depthBiasConstantFactor = constantFactor;
    cb->dynamic.depthBiasClamp = clamp;
    cb->dynamic.depthBiasSlopeFactor = slopeFactor;
    cb->dynamic.dirty |= __VK_DYNAMIC_DEPTH_BIAS;
}

void __vk_CmdSetBlendConstants(VkCommandBuffer commandBuffer, const float blendConstants[4]) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    std::memcpy(cb->dynamic.blendConstants, blendConstants, sizeof cb->dynamic.blendConstants);
    cb->dynamic.dirty |= __VK_DYNAMIC_BLEND_CONSTANTS;
}

void __vk_CmdSetDepthBounds(VkCommandBuffer commandBuffer, float minDepthBounds,
                            float maxDepthBounds) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    cb->dynamic.minDepthBounds = minDepthBounds;
    cb->dynamic.maxDepthBounds = maxDepthBounds;
    cb->dynamic.dirty |= __VK_DYNAMIC_DEPTH_BOUNDS;
}

void __vk_CmdSetStencilCompareMask(VkCommandBuffer commandBuffer, VkStencilFaceFlags faceMask,
                                   uint32_t compareMask) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    setFaces(cb->dynamic.stencilCompareMask, faceMask, compareMask);
    cb->dynamic.dirty |= __VK_DYNAMIC_STENCIL_COMPARE_MASK;
}

void __vk_CmdSetStencilWriteMask(VkCommandBuffer commandBuffer, VkStencilFaceFlags faceMask,
                                 uint32_t writeMask) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    setFaces(cb->dynamic.stencilWriteMask, faceMask, writeMask);
    cb->dynamic.dirty |= __VK_DYNAMIC_STENCIL_WRITE_MASK;
}

void __vk_CmdSetStencilReference(VkCommandBuffer commandBuffer, VkStencilFaceFlags faceMask,
                                 uint32_t reference) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    setFaces(cb->dynamic.stencilReference, faceMask, reference);
    cb->dynamic.dirty |= __VK_DYNAMIC_STENCIL_REFERENCE;
}

void __vk_CmdSetStencilOp(VkCommandBuffer commandBuffer, VkStencilFaceFlags faceMask,
                          VkStencilOp failOp, VkStencilOp passOp, VkStencilOp depthFailOp,
                          VkCompareOp compareOp) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    if ((faceMask & VK_STENCIL_FACE_FRONT_AND_BACK) == 0)
        return;
    const __vkStencilOps ops = {static_cast<uint32_t>(failOp), static_cast<uint32_t>(passOp),
                                static_cast<uint32_t>(depthFailOp),
                                static_cast<uint32_t>(compareOp)};
    setFaces(cb->dynamic.stencilOps, faceMask, ops);
    cb->dynamic.dirty |= __VK_DYNAMIC_STENCIL_OP;
}

/* The single-value setters: store, mark. */
#define __VK_DYNAMIC_SETTER(Name, Type, field, bit)                                                \
    void __vk_Cmd##Name(VkCommandBuffer commandBuffer, Type value) {                               \
        __vkCommandBuffer *cb = cmd(commandBuffer);                                                \
        cb->dynamic.field = static_cast<uint32_t>(value);                                          \
        cb->dynamic.dirty |= (bit);                                                                \
    }

__VK_DYNAMIC_SETTER(SetCullMode, VkCullModeFlags, cullMode, __VK_DYNAMIC_CULL_MODE)
__VK_DYNAMIC_SETTER(SetFrontFace, VkFrontFace, frontFace, __VK_DYNAMIC_FRONT_FACE)
__VK_DYNAMIC_SETTER(SetPrimitiveTopology, VkPrimitiveTopology, primitiveTopology,
                    __VK_DYNAMIC_PRIMITIVE_TOPOLOGY)
__VK_DYNAMIC_SETTER(SetDepthTestEnable, VkBool32, depthTestEnable, __VK_DYNAMIC_DEPTH_TEST_ENABLE)
__VK_DYNAMIC_SETTER(SetDepthWriteEnable, VkBool32, depthWriteEnable,
                    __VK_DYNAMIC_DEPTH_WRITE_ENABLE)
__VK_DYNAMIC_SETTER(SetDepthCompareOp, VkCompareOp, depthCompareOp, __VK_DYNAMIC_DEPTH_COMPARE_OP)
__VK_DYNAMIC_SETTER(SetDepthBoundsTestEnable, VkBool32, depthBoundsTestEnable,
                    __VK_DYNAMIC_DEPTH_BOUNDS_TEST_ENABLE)
__VK_DYNAMIC_SETTER(SetStencilTestEnable, VkBool32, stencilTestEnable,
                    __VK_DYNAMIC_STENCIL_TEST_ENABLE)
__VK_DYNAMIC_SETTER(SetRasterizerDiscardEnable, VkBool32, rasterizerDiscardEnable,
                    __VK_DYNAMIC_RASTERIZER_DISCARD_ENABLE)
__VK_DYNAMIC_SETTER(SetDepthBiasEnable, VkBool32, depthBiasEnable, __VK_DYNAMIC_DEPTH_BIAS_ENABLE)
__VK_DYNAMIC_SETTER(SetPrimitiveRestartEnable, VkBool32, primitiveRestartEnable,
                    __VK_DYNAMIC_PRIMITIVE_RESTART_ENABLE)

#undef __VK_DYNAMIC_SETTER

/* The extended-dynamic-state-2 names of the three setters Vulkan 1.3 made
 * core: the same commands, so they store the same state. */
void __vk_CmdSetRasterizerDiscardEnableEXT(VkCommandBuffer commandBuffer, VkBool32 value) {
    __vk_CmdSetRasterizerDiscardEnable(commandBuffer, value);
}

void __vk_CmdSetDepthBiasEnableEXT(VkCommandBuffer commandBuffer, VkBool32 value) {
    __vk_CmdSetDepthBiasEnable(commandBuffer, value);
}

void __vk_CmdSetPrimitiveRestartEnableEXT(VkCommandBuffer commandBuffer, VkBool32 value) {
    __vk_CmdSetPrimitiveRestartEnable(commandBuffer, value);
}

/* Patch control points and logic op are not dynamic on this device (the
 * features extendedDynamicState2PatchControlPoints and
 * extendedDynamicState2LogicOp are reported VK_FALSE, so no valid
 * application records them): they record nothing. */
void __vk_CmdSetPatchControlPointsEXT(VkCommandBuffer, uint32_t) {}

void __vk_CmdSetLogicOpEXT(VkCommandBuffer, VkLogicOp) {}

void __vk_CmdBindIndexBuffer(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                             VkIndexType indexType) {
    __vkIndexBinding &ib = cmd(commandBuffer)->indexBinding;
    ib.aux0 = 0;
    ib.buffer = __vk_FromHandle<__vkBuffer>(buffer);
    ib.offset = offset;
    ib.indexType = static_cast<uint32_t>(indexType);
    ib.dirty = 1;
    ib.aux1 = 0;
}

void __vk_CmdBindVertexBuffers2(VkCommandBuffer commandBuffer, uint32_t first, uint32_t count,
                                const VkBuffer *buffers, const VkDeviceSize *offsets,
                                const VkDeviceSize *sizes, const VkDeviceSize *strides) {
    __vkVertexBindings &vb = cmd(commandBuffer)->vertexBindings;
    if (!inside(first, count, __VK_MAX_VERTEX_BINDINGS))
        return;
    vb.firstBinding = first;
    vb.bindingCount = count;
    vb.programmed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = first + i;
        vb.buffers[n] = __vk_FromHandle<__vkBuffer>(buffers[i]);
        vb.offsets[n] = offsets[i];
        if (sizes != nullptr)
            vb.sizes[n] = sizes[i];
        if (strides != nullptr)
            vb.strides[n] = strides[i];
        vb.dirty |= 1u << n;
    }
}

void __vk_CmdBindVertexBuffers(VkCommandBuffer commandBuffer, uint32_t first, uint32_t count,
                               const VkBuffer *buffers, const VkDeviceSize *offsets) {
    __vk_CmdBindVertexBuffers2(commandBuffer, first, count, buffers, offsets, nullptr, nullptr);
}

/* Whether sets [0, n) bound with layout a stay valid under layout b: the
 * same layout, or set layouts that match binding by binding and the same
 * push-constant ranges. */
uint32_t __vki_IsCompatilbePipelineLayout(const __vkPipelineLayout *a, const __vkPipelineLayout *b,
                                          uint32_t n) {
    if (a == b)
        return 1;
    if (a == nullptr || b == nullptr || n > a->setLayoutCount || n > b->setLayoutCount)
        return 0;
    for (uint32_t s = 0; s < n; ++s) {
        const __vkDescriptorSetLayout &x = a->sets[s].layout;
        const __vkDescriptorSetLayout &y = b->sets[s].layout;
        if (x.descriptorCount != y.descriptorCount || x.bindingCount != y.bindingCount)
            return 0;
        for (uint32_t i = 0; i < x.bindingCount; ++i) {
            const __vkDescriptorSetLayoutBinding &p = x.bindings[i];
            const __vkDescriptorSetLayoutBinding &q = y.bindings[i];
            if (p.descriptorType != q.descriptorType || p.descriptorCount != q.descriptorCount ||
                p.stageFlags != q.stageFlags)
                return 0;
        }
    }
    if (a->pushConstantRangeCount != b->pushConstantRangeCount)
        return 0;
    for (uint32_t i = 0; i < a->pushConstantRangeCount; ++i) {
        const VkPushConstantRange &p = a->pushConstantRanges[i];
        const VkPushConstantRange &q = b->pushConstantRanges[i];
        if (p.stageFlags != q.stageFlags || p.offset != q.offset || p.size != q.size)
            return 0;
    }
    return 1;
}

namespace {

/* Drops the sets of [first, end) that were not bound since the chip layer
 * last emitted, as soon as one of them that is still bound is not
 * compatible with layout for compatibleSets(its index) sets. */
template <typename Count>
void invalidate(__vkDescriptorState &ds, const __vkPipelineLayout *layout, uint32_t first,
                uint32_t end, Count compatibleSets) {
    for (uint32_t j = first; j < end; ++j) {
        if ((ds.boundMask & (1u << j)) != 0 || ds.sets[j] == nullptr)
            continue;
        if (__vki_IsCompatilbePipelineLayout(ds.layouts[j], layout, compatibleSets(j)))
            continue;
        for (uint32_t k = first; k < end; ++k)
            if ((ds.boundMask & (1u << k)) == 0) {
                ds.sets[k] = nullptr;
                ds.layouts[k] = nullptr;
            }
        return;
    }
}

/* The common bind: one set without dynamic offsets at an index below the
 * layout's set count. Placing the set it was bound with already (same set,
 * same layout) is no new binding: what the last draw or dispatch
 * programmed of it stands (a set cannot change while a command buffer
 * being recorded has it bound). */
void bindOneSet(__vkCommandBuffer *cb, VkPipelineBindPoint bindPoint, __vkPipelineLayout *pl,
                uint32_t index, VkDescriptorSet handle) {
    __vkDescriptorState &ds = cb->descriptors[bindPoint];
    const __vkChipFuncTable *table = __vki_CmdChipTable(cb);
    __vkDescriptorSet *set = __vk_DescriptorSetFromHandle(handle);
    if (set != nullptr) {
        const VkResult r = table->updateDescriptorSet != nullptr
                               ? table->updateDescriptorSet(cb->device, set)
                               : VK_ERROR_UNKNOWN;
        if (r != VK_SUCCESS)
            __vki_CmdRecordError(cb, r);
        if (ds.sets[index] != set || ds.layouts[index] != pl) {
            ds.sets[index] = set;
            ds.layouts[index] = pl;
            ds.boundMask |= 1u << index;
        }
    }
    if (index > 0)
        invalidate(ds, pl, 0, index, [](uint32_t j) { return j + 1; });
    /* The higher sets, when any is held. */
    const uint32_t end = index + 1;
    uintptr_t held = 0;
    for (uint32_t j = end; j < __VK_MAX_BOUND_SETS; ++j)
        held |= reinterpret_cast<uintptr_t>(ds.sets[j]);
    if (held != 0)
        invalidate(ds, pl, end, __VK_MAX_BOUND_SETS, [end](uint32_t) { return end; });
    __vki_CmdChip(cb, table->bindDescriptors, bindPoint, index, 1u);
}

/* Any bind: sets in turn, with their dynamic offsets. */
__attribute__((noinline)) void bindSets(__vkCommandBuffer *cb, VkPipelineBindPoint bindPoint,
                                        __vkPipelineLayout *pl, uint32_t firstSet,
                                        uint32_t setCount, const VkDescriptorSet *sets,
                                        uint32_t dynamicOffsetCount,
                                        const uint32_t *dynamicOffsets) {
    __vkDescriptorState &ds = cb->descriptors[bindPoint];
    const auto update = __vki_CmdChipTable(cb)->updateDescriptorSet;
    uint32_t position = 0; /* next unread dynamic offset */
    for (uint32_t i = 0; i < setCount; ++i) {
        const uint32_t index = firstSet + i;
        if (index >= pl->setLayoutCount || index >= __VK_MAX_BOUND_SETS)
            continue;
        __vkDescriptorSet *set = __vk_DescriptorSetFromHandle(sets[i]);
        if (set == nullptr)
            continue;
        const VkResult r = update != nullptr ? update(cb->device, set) : VK_ERROR_UNKNOWN;
        if (r != VK_SUCCESS)
            __vki_CmdRecordError(cb, r);
        /* Bound there already with the same layout (and, below, the same
         * offsets): no new binding, as in bindOneSet. */
        bool same = ds.sets[index] == set && ds.layouts[index] == pl;
        ds.sets[index] = set;
        ds.layouts[index] = pl;
        const uint32_t d = set->layout != nullptr ? set->layout->dynamicBufferCount : 0;
        if (dynamicOffsetCount != 0 && d > 0) {
            /* Offsets the caller did not give, or past the row, stay as they
             * were rather than being read from beyond its array. */
            const uint32_t take =
                std::min({d, __VK_MAX_SET_DYNAMIC_OFFSETS,
                          position < dynamicOffsetCount ? dynamicOffsetCount - position : 0u});
            same = same && std::memcmp(ds.dynamicOffsets[index], dynamicOffsets + position,
                                       sizeof(uint32_t) * take) == 0;
            std::memcpy(ds.dynamicOffsets[index], dynamicOffsets + position,
                        sizeof(uint32_t) * take);
            position += d;
        }
        if (!same)
            ds.boundMask |= 1u << index;
    }
    const uint32_t end = firstSet + setCount;
    if (firstSet > 0)
        invalidate(ds, pl, 0, std::min(firstSet, __VK_MAX_BOUND_SETS),
                   [](uint32_t j) { return j + 1; });
    if (end <= __VK_MAX_BOUND_SETS - 1)
        invalidate(ds, pl, end, __VK_MAX_BOUND_SETS, [end](uint32_t) { return end; });
    __vki_CmdChip(cb, __vki_CmdChipTable(cb)->bindDescriptors, bindPoint, firstSet, setCount);
}

} // namespace

void __vk_CmdBindDescriptorSets(VkCommandBuffer commandBuffer, VkPipelineBindPoint bindPoint,
                                VkPipelineLayout layout, uint32_t firstSet, uint32_t setCount,
                                const VkDescriptorSet *sets, uint32_t dynamicOffsetCount,
                                const uint32_t *dynamicOffsets) {
    if (setCount == 0)
        return;
    __vkCommandBuffer *cb = cmd(commandBuffer);
    if (bindPoint != VK_PIPELINE_BIND_POINT_GRAPHICS && bindPoint != VK_PIPELINE_BIND_POINT_COMPUTE)
        return;
    __vkPipelineLayout *pl = __vk_FromHandle<__vkPipelineLayout>(layout);
    if (setCount == 1 && dynamicOffsetCount == 0 && firstSet < pl->setLayoutCount &&
        firstSet < __VK_MAX_BOUND_SETS)
        bindOneSet(cb, bindPoint, pl, firstSet, sets[0]);
    else
        bindSets(cb, bindPoint, pl, firstSet, setCount, sets, dynamicOffsetCount, dynamicOffsets);
}
