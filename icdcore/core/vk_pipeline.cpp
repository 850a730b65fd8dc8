/* Graphics and compute pipelines (the core's part of their creation) and
 * pipeline layouts. */
#include "vk_pipeline.h"

#include <cstring>

#include "kal_os.h"
#include "vk_chain.h"
#include "vk_chip_table.h"
#include "vk_dispatch_gen.h"
#include "vk_host_alloc.h"
#include "vk_render_pass.h"

namespace {

// Pipelines of both kinds go through createPipelines, which makes the object, runs the kind's
// build step, writes feedback and publishes the handle last. The graphics build first copies the
// create info's state into the object with fillGraphics and then calls the device's chip table;
// the compute build goes straight to the chip table. Allocations hang off the object as soon as
// they exist, so a failure at a later step is cleaned up by one call to freePipeline or, for
// layouts, destroyLayout. Pipeline layouts deep-copy their set layouts and are built without the
// chip table.
const VkSystemAllocationScope kObjectScope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;

/* Mask bits of VkDynamicState values 0 to 8 (core 1.0). */
const uint32_t kCoreDynamicBits[] = {
    __VK_DYNAMIC_VIEWPORT,
    __VK_DYNAMIC_SCISSOR,
    __VK_DYNAMIC_LINE_WIDTH,
    __VK_DYNAMIC_DEPTH_BIAS,
    __VK_DYNAMIC_BLEND_CONSTANTS,
    __VK_DYNAMIC_DEPTH_BOUNDS,
    __VK_DYNAMIC_STENCIL_COMPARE_MASK,
    __VK_DYNAMIC_STENCIL_WRITE_MASK,
    __VK_DYNAMIC_STENCIL_REFERENCE,
};

/* Mask bits of the extended dynamic states 1 and 2, from
 * VK_DYNAMIC_STATE_CULL_MODE (1000267000) on. */
const uint32_t kExtendedDynamicBits[] = {
    __VK_DYNAMIC_CULL_MODE,           __VK_DYNAMIC_FRONT_FACE,
    __VK_DYNAMIC_PRIMITIVE_TOPOLOGY,  __VK_DYNAMIC_VIEWPORT_WITH_COUNT,
    __VK_DYNAMIC_SCISSOR_WITH_COUNT,  __VK_DYNAMIC_VERTEX_INPUT_BINDING_STRIDE,
    __VK_DYNAMIC_DEPTH_TEST_ENABLE,   __VK_DYNAMIC_DEPTH_WRITE_ENABLE,
    __VK_DYNAMIC_DEPTH_COMPARE_OP,    __VK_DYNAMIC_DEPTH_BOUNDS_TEST_ENABLE,
    __VK_DYNAMIC_STENCIL_TEST_ENABLE, __VK_DYNAMIC_STENCIL_OP,
};

// Microseconds from qxoOS_GetTime, used only as differences: a start is taken when a feedback
// structure is found, and writeFeedback subtracts it.
uint64_t nowMicros() {
    uint64_t t = 0;
    qxoOS_GetTime(&t);
    return t;
}

// Creates the object with the fields common to both kinds. The remaining fields must arrive zeroed
// from __vk_CreateObject: fillGraphics ORs bits into dynamicStateMask without clearing it first,
// and freePipeline tests rendering even when the build stopped early.
VkResult makePipeline(__vkDevice *dev, uint32_t kind, const VkAllocationCallbacks *pAllocator,
                      VkPipelineCache cache, uint32_t flags, VkPipelineLayout layout,
                      __vkPipeline **out) {
    void *object = nullptr;
    const VkResult r = __vk_CreateObject(dev, __VK_OBJECT_PIPELINE, sizeof(__vkPipeline), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkPipeline *p = static_cast<__vkPipeline *>(object);
    p->kind = kind;
    p->device = dev;
    // The callbacks are kept by value because the application's structure need not outlive this
    // call, while freePipeline needs the same callbacks when the pipeline is destroyed.
    p->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    // Starts as "had to compile"; the core does not clear it, so it stays 1 unless the chip layer
    // resets it. Both the cache-hit flag in writeFeedback and the fail-on-compile check in
    // createPipelines read it.
    p->compileRequired = 1;
    p->cache = cache;
    p->flags = flags;
    p->layout = layout;
    *out = p;
    return VK_SUCCESS;
}

/* Frees the core's copies and the object (the chip part is the caller's). */
void freePipeline(__vkDevice *dev, __vkPipeline *p) {
    // This points into the pipeline itself, so the object has to be destroyed last, after the
    // blocks freed through these callbacks.
    const VkAllocationCallbacks *a = &p->allocator;
    __vki_HostFree(a, p->blendAttachments);
    __vki_HostFree(a, p->divisors);
    // Only a rendering info made by copyRendering is freed here. Its format array goes first,
    // since the pointer to it is lost with the structure.
    if (p->rendering != nullptr && p->ownsRendering) {
        __vki_HostFree(a, const_cast<VkFormat *>(p->rendering->pColorAttachmentFormats));
        __vki_HostFree(a, p->rendering);
    }
    __vk_DestroyObject(dev, __VK_OBJECT_PIPELINE, p);
}

// The chip layer goes first because its destroy function gets the pipeline with the core's copies
// still in place. Use this once the chip layer's create function has succeeded; before that,
// freePipeline alone is right.
void destroyWithChip(__vkDevice *dev, __vkPipeline *p) {
    if (dev->chipTable != nullptr && dev->chipTable->destroyPipeline != nullptr)
        dev->chipTable->destroyPipeline(dev, p);
    freePipeline(dev, p);
}

/* Owned copy of the rendering info with its colour formats; a pipeline
 * without render pass and without one renders to no attachments, as if an
 * all-zero VkPipelineRenderingCreateInfo had been given. */
VkResult copyRendering(__vkPipeline *p, const VkPipelineRenderingCreateInfo *in) {
    const VkAllocationCallbacks *a = &p->allocator;
    p->rendering = static_cast<VkPipelineRenderingCreateInfo *>(
        __vki_HostAlloc(a, 1, sizeof(VkPipelineRenderingCreateInfo), kObjectScope));
    if (p->rendering == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Set before anything else can fail, so that freePipeline releases the structure even when the
    // copy of the formats below runs out of memory.
    p->ownsRendering = 1;
    p->rendering->sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    // Without an input structure the block stays as allocated, apart from sType. The all-zero
    // meaning therefore depends on __vki_HostAlloc returning zeroed memory.
    if (in == nullptr)
        return VK_SUCCESS;
    *p->rendering = *in;
    // The structure copy brought along the application's pointers, which may be gone after the
    // call. The chain is cut and the format pointer is replaced by an owned array, so freePipeline
    // never frees application memory.
    p->rendering->pNext = nullptr;
    p->rendering->pColorAttachmentFormats = nullptr;
    bool failed = false;
    p->rendering->pColorAttachmentFormats = static_cast<const VkFormat *>(
        __vki_HostCopy(a, in->pColorAttachmentFormats, in->colorAttachmentCount, sizeof(VkFormat),
                       kObjectScope, &failed));
    // Keeps count and array in step: without an array the count is 0, whether there were no
    // formats to copy or the copy failed.
    if (p->rendering->pColorAttachmentFormats == nullptr)
        p->rendering->colorAttachmentCount = 0;
    return failed ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_SUCCESS;
}

/* Everything the core copies from a graphics create info (steps before the
 * chip layer compiles). */
VkResult fillGraphics(__vkPipeline *p, const VkGraphicsPipelineCreateInfo *ci,
                      const VkPipelineRenderingCreateInfo *rendering) {
    const VkAllocationCallbacks *a = &p->allocator;
    // A render pass takes precedence: a VkPipelineRenderingCreateInfo in the chain is then not
    // copied, and p->rendering is not set here. Otherwise p->rendering is non-null after
    // copyRendering succeeds, which the depth test below relies on.
    if (ci->renderPass != VK_NULL_HANDLE) {
        p->hasDepth =
            __vki_SubpassHasDepth(__vk_FromHandle<__vkRenderPass>(ci->renderPass), ci->subpass);
    } else {
        const VkResult r = copyRendering(p, rendering);
        if (r != VK_SUCCESS)
            return r;
        // VK_FORMAT_S8_UINT holds stencil only, so it does not count as depth. For example,
        // VK_FORMAT_D24_UNORM_S8_UINT gives hasDepth 1, while VK_FORMAT_S8_UINT and
        // VK_FORMAT_UNDEFINED give 0.
        p->hasDepth = p->rendering->depthAttachmentFormat != VK_FORMAT_UNDEFINED &&
                      p->rendering->depthAttachmentFormat != VK_FORMAT_S8_UINT;
    }
    if (ci->pInputAssemblyState != nullptr) {
        p->topology = ci->pInputAssemblyState->topology;
        p->primitiveRestartEnable = ci->pInputAssemblyState->primitiveRestartEnable;
    }
    // This has to come before the rasterization, viewport and scissor steps, which test the mask
    // to tell whether a static value counts. States that __vki_DynamicStateBit does not know add 0
    // and leave no trace in the mask.
    if (ci->pDynamicState != nullptr)
        for (uint32_t i = 0; i < ci->pDynamicState->dynamicStateCount; ++i)
            p->dynamicStateMask |= __vki_DynamicStateBit(ci->pDynamicState->pDynamicStates[i]);

    /* Whether anything is drawn is decided with the dynamic states known:
     * with dynamic cull mode or discard, the static values do not hold. */
    const VkPipelineRasterizationStateCreateInfo *rs = ci->pRasterizationState;
    if (rs != nullptr) {
        p->depthBiasEnable = rs->depthBiasEnable;
        p->frontFace = rs->frontFace;
        p->cullMode = rs->cullMode;
        p->rasterizerDiscardEnable = rs->rasterizerDiscardEnable;
        p->nothingDrawn =
            rs->rasterizerDiscardEnable || rs->cullMode == VK_CULL_MODE_FRONT_AND_BACK;
    }
    if (p->dynamicStateMask & (__VK_DYNAMIC_CULL_MODE | __VK_DYNAMIC_RASTERIZER_DISCARD_ENABLE)) {
        p->nothingDrawn = 0;
        p->rasterizerDiscardEnable = 0;
    }
    // Vulkan ignores the multisample, viewport, depth-stencil and blend state pointers when
    // rasterization is statically disabled, so they may not point to valid structures. That is why
    // these blocks test nothingDrawn before dereferencing them. With 4 samples multisampled
    // becomes 1, with VK_SAMPLE_COUNT_1_BIT it is 0.
    if (!p->nothingDrawn && ci->pMultisampleState != nullptr) {
        p->multisampled = ci->pMultisampleState->rasterizationSamples != VK_SAMPLE_COUNT_1_BIT;
        p->alphaToCoverageEnable = ci->pMultisampleState->alphaToCoverageEnable;
        p->sampleMaskPresent = ci->pMultisampleState->pSampleMask != nullptr;
    }

    const VkPipelineViewportStateCreateInfo *vp = ci->pViewportState;
    if (vp != nullptr && !p->nothingDrawn) {
        // Static scissors are taken only when neither scissor state is dynamic, because the
        // application may then leave pScissors unset or meaningless. The viewports below follow
        // the same rule with their own two bits.
        if (!(p->dynamicStateMask & (__VK_DYNAMIC_SCISSOR | __VK_DYNAMIC_SCISSOR_WITH_COUNT)) &&
            vp->pScissors != nullptr) {
            // The limit is checked before the copy, since memcpy would otherwise run past the room
            // the pipeline has for __VK_PIPELINE_MAX_VIEWPORTS entries. Returning here leaves an
            // owned rendering info behind, which createPipelines frees through freePipeline.
            if (vp->scissorCount > __VK_PIPELINE_MAX_VIEWPORTS)
                return VK_ERROR_INITIALIZATION_FAILED;
            p->scissorCount = vp->scissorCount;
            std::memcpy(p->scissors, vp->pScissors, vp->scissorCount * sizeof(VkRect2D));
        }
        if (!(p->dynamicStateMask & (__VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_VIEWPORT_WITH_COUNT)) &&
            vp->pViewports != nullptr) {
            if (vp->viewportCount > __VK_PIPELINE_MAX_VIEWPORTS)
                return VK_ERROR_INITIALIZATION_FAILED;
            p->viewportCount = vp->viewportCount;
            std::memcpy(p->viewports, vp->pViewports, vp->viewportCount * sizeof(VkViewport));
        }
    }
    if (!p->nothingDrawn) {
        if (ci->pDepthStencilState != nullptr)
            p->depthStencil = *ci->pDepthStencilState;
        const VkPipelineColorBlendStateCreateInfo *cb = ci->pColorBlendState;
        if (cb != nullptr && cb->attachmentCount != 0 && cb->pAttachments != nullptr) {
            bool failed = false;
            p->blendAttachments = static_cast<VkPipelineColorBlendAttachmentState *>(
                __vki_HostCopy(a, cb->pAttachments, cb->attachmentCount,
                               sizeof(VkPipelineColorBlendAttachmentState), kObjectScope, &failed));
            if (failed)
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            // Set only after the copy succeeded, so a non-zero count goes with a real array.
            p->blendAttachmentCount = cb->attachmentCount;
        }
    }
    if (ci->pTessellationState != nullptr)
        p->patchControlPoints = ci->pTessellationState->patchControlPoints;
    if (ci->pVertexInputState != nullptr && ci->pVertexInputState->pNext != nullptr) {
        const VkBaseInStructure *first =
            static_cast<const VkBaseInStructure *>(ci->pVertexInputState->pNext);
        if (first->sType == VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT) {
            const auto *d =
                reinterpret_cast<const VkPipelineVertexInputDivisorStateCreateInfoEXT *>(first);
            bool failed = false;
            p->divisors = static_cast<VkVertexInputBindingDivisorDescriptionEXT *>(__vki_HostCopy(
                a, d->pVertexBindingDivisors, d->vertexBindingDivisorCount,
                sizeof(VkVertexInputBindingDivisorDescriptionEXT), kObjectScope, &failed));
            if (failed)
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            // The count follows the copied array rather than the create info, so a null array is
            // paired with 0.
            p->divisorCount = p->divisors != nullptr ? d->vertexBindingDivisorCount : 0;
        }
    }
    return VK_SUCCESS;
}

/* Writes the creation feedback of a created pipeline; returns the
 * feedback record written (or NULL without a feedback structure). */
VkPipelineCreationFeedback *writeFeedback(__vkPipeline *p, uint64_t start) {
    // Relies on p->feedback having been set by the build step. It points to the application's own
    // structure, which is only sure to exist during the create call, so it must not be followed
    // later.
    if (p->feedback == nullptr || p->feedback->pPipelineCreationFeedback == nullptr)
        return nullptr;
    VkPipelineCreationFeedback *f = p->feedback->pPipelineCreationFeedback;
    // Vulkan wants nanoseconds and the clock gives microseconds: a start of 1000 and an end of
    // 3500 give 2500 * 1000 = 2500000.
    f->duration = (nowMicros() - start) * 1000;
    f->flags = VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT;
    if (!p->compileRequired)
        f->flags |= VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT;
    return f;
}

/* The create info's early-return flag ends the call before its pipeline:
 * that handle and all later ones are null. */
template <typename CreateInfo>
bool earlyReturn(const CreateInfo &ci, uint32_t i, uint32_t count, VkPipeline *out) {
    if (!(ci.flags & VK_PIPELINE_CREATE_EARLY_RETURN_ON_FAILURE_BIT))
        return false;
    for (uint32_t k = i; k < count; ++k)
        out[k] = VK_NULL_HANDLE;
    return true;
}

} // namespace

// Translates a Vulkan dynamic state into the driver's mask bit: a direct lookup for the small core
// values, an offset lookup for the run from VK_DYNAMIC_STATE_CULL_MODE on, and a switch for three
// states outside that run. An unknown state yields 0, so OR-ing the result is harmless.
uint32_t __vki_DynamicStateBit(VkDynamicState state) {
    const uint32_t s = static_cast<uint32_t>(state);
    if (s < sizeof kCoreDynamicBits / sizeof kCoreDynamicBits[0])
        return kCoreDynamicBits[s];
    // For smaller values the unsigned subtraction wraps around, so e means something only together
    // with the s >= test below. VK_DYNAMIC_STATE_DEPTH_COMPARE_OP (1000267008) gives e = 8, the
    // ninth entry; the table's order must therefore match the enum values exactly.
    const uint32_t e = s - VK_DYNAMIC_STATE_CULL_MODE;
    if (s >= VK_DYNAMIC_STATE_CULL_MODE &&
        e < sizeof kExtendedDynamicBits / sizeof kExtendedDynamicBits[0])
        return kExtendedDynamicBits[e];
    switch (state) {
    case VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE:
        return __VK_DYNAMIC_RASTERIZER_DISCARD_ENABLE;
    case VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE:
        return __VK_DYNAMIC_DEPTH_BIAS_ENABLE;
    case VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE:
        return __VK_DYNAMIC_PRIMITIVE_RESTART_ENABLE;
    default:
        return 0;
    }
}

namespace {

/* The loop both pipeline kinds share. build fills the kind's part of a new
 * pipeline, calls the chip layer and sets *start when it found a feedback
 * structure; a failing pipeline leaves a null handle and its result becomes
 * the call's, the loop going on with the next create info. */
template <typename CreateInfo, typename Build>
VkResult createPipelines(__vkDevice *dev, uint32_t kind, VkPipelineCache cache, uint32_t count,
                         const CreateInfo *infos, const VkAllocationCallbacks *pAllocator,
                         VkPipeline *out, Build build) {
    // Failures overwrite this and successes leave it alone: if the first of three pipelines fails
    // and the other two succeed, the call returns the first one's error with two valid handles.
    VkResult result = VK_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
        const CreateInfo &ci = infos[i];
        // Cleared up front so that each path that goes on to the next create info leaves a null
        // handle; the real handle is stored only at the end of the iteration.
        out[i] = VK_NULL_HANDLE;
        if (earlyReturn(ci, i, count, out))
            return VK_PIPELINE_COMPILE_REQUIRED;
        __vkPipeline *p = nullptr;
        VkResult r = makePipeline(dev, kind, pAllocator, cache, ci.flags, ci.layout, &p);
        if (r != VK_SUCCESS) {
            result = r;
            continue;
        }
        uint64_t start = 0;
        r = build(p, ci, &start);
        if (r != VK_SUCCESS) {
            // The chip layer's destroy function is not called here, as the build may have failed
            // before reaching the chip layer. A chip create function that returns an error must
            // therefore have released its own part already.
            freePipeline(dev, p);
            result = r;
            continue;
        }
        const VkPipelineCreationFeedback *f = writeFeedback(p, start);
        // A compute pipeline has a single stage, so the whole pipeline's record also serves as the
        // record of stage 0. The application may pass no stage array, hence the tests of count and
        // pointer.
        if (kind == __VK_PIPELINE_KIND_COMPUTE && f != nullptr &&
            p->feedback->pipelineStageCreationFeedbackCount != 0 &&
            p->feedback->pPipelineStageCreationFeedbacks != nullptr)
            p->feedback->pPipelineStageCreationFeedbacks[0] = *f;
        // At this point the chip part exists, so the pipeline is taken down with destroyWithChip
        // rather than freePipeline. The feedback has been written before, so the application still
        // gets it for a pipeline refused here.
        if ((ci.flags & VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT) &&
            p->compileRequired) {
            destroyWithChip(dev, p);
            result = VK_PIPELINE_COMPILE_REQUIRED;
            continue;
        }
        out[i] = __vk_ToHandle(p);
    }
    return result;
}

} // namespace

VkResult __vk_CreateGraphicsPipelines(VkDevice device, VkPipelineCache pipelineCache,
                                      uint32_t createInfoCount,
                                      const VkGraphicsPipelineCreateInfo *pCreateInfos,
                                      const VkAllocationCallbacks *pAllocator,
                                      VkPipeline *pPipelines) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    auto build = [dev](__vkPipeline *p, const VkGraphicsPipelineCreateInfo &ci,
                       uint64_t *start) -> VkResult {
        p->renderPass = ci.renderPass;
        p->subpass = ci.subpass;
        const VkPipelineRenderingCreateInfo *rendering = nullptr;
        // One walk picks up both structures, in whatever order they are chained. Finding the
        // feedback structure also starts the clock, so the time covers the copying as well as the
        // chip layer's work.
        for (const VkBaseInStructure *s = static_cast<const VkBaseInStructure *>(ci.pNext);
             s != nullptr; s = s->pNext) {
            if (s->sType == VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO) {
                p->feedback = reinterpret_cast<VkPipelineCreationFeedbackCreateInfo *>(
                    const_cast<VkBaseInStructure *>(s));
                *start = nowMicros();
            } else if (s->sType == VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO) {
                rendering = reinterpret_cast<const VkPipelineRenderingCreateInfo *>(s);
            }
        }
        // Must precede the chip call, which is handed the pipeline with the core's state already
        // filled in.
        const VkResult r = fillGraphics(p, &ci, rendering);
        if (r != VK_SUCCESS)
            return r;
        // A device without a chip table or without this entry cannot build pipelines. The error
        // sends createPipelines down its freePipeline path, and the same holds for compute below.
        return dev->chipTable != nullptr && dev->chipTable->createGraphicsPipeline != nullptr
                   ? dev->chipTable->createGraphicsPipeline(dev, &ci, p)
                   : VK_ERROR_INITIALIZATION_FAILED;
    };
    return createPipelines(dev, __VK_PIPELINE_KIND_GRAPHICS, pipelineCache, createInfoCount,
                           pCreateInfos, pAllocator, pPipelines, build);
}

VkResult __vk_CreateComputePipelines(VkDevice device, VkPipelineCache pipelineCache,
                                     uint32_t createInfoCount,
                                     const VkComputePipelineCreateInfo *pCreateInfos,
                                     const VkAllocationCallbacks *pAllocator,
                                     VkPipeline *pPipelines) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    auto build = [dev](__vkPipeline *p, const VkComputePipelineCreateInfo &ci,
                       uint64_t *start) -> VkResult {
        const auto *fb = __vki_FindInChain<VkPipelineCreationFeedbackCreateInfo>(
            ci.pNext, VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO);
        // Without a feedback structure start stays 0, which does no harm: writeFeedback returns
        // before using it.
        if (fb != nullptr) {
            p->feedback = const_cast<VkPipelineCreationFeedbackCreateInfo *>(fb);
            *start = nowMicros();
        }
        return dev->chipTable != nullptr && dev->chipTable->createComputePipeline != nullptr
                   ? dev->chipTable->createComputePipeline(dev, &ci, p)
                   : VK_ERROR_INITIALIZATION_FAILED;
    };
    return createPipelines(dev, __VK_PIPELINE_KIND_COMPUTE, pipelineCache, createInfoCount,
                           pCreateInfos, pAllocator, pPipelines, build);
}

// The allocator argument is unused because the pipeline carries the callbacks chosen at creation.
// A null handle is a no-op, as Vulkan requires.
void __vk_DestroyPipeline(VkDevice device, VkPipeline pipeline, const VkAllocationCallbacks *) {
    __vkPipeline *p = __vk_FromHandle<__vkPipeline>(pipeline);
    if (p == nullptr)
        return;
    destroyWithChip(__vk_FromHandle<__vkDevice>(device), p);
}

/* ---- Pipeline layouts ---- */

namespace {

// Also copes with half-built layouts: setLayoutCount covers the whole array even when copying
// stopped early, and sets not reached are skipped by their null bindings. This needs the array to
// be zeroed when allocated.
void freeLayoutSets(const VkAllocationCallbacks *a, __vkPipelineLayout *l) {
    if (l->sets == nullptr)
        return;
    for (uint32_t i = 0; i < l->setLayoutCount; ++i) {
        __vkDescriptorSetLayout &s = l->sets[i].layout;
        if (s.bindings == nullptr)
            continue;
        for (uint32_t b = 0; b < s.bindingCount; ++b)
            __vki_HostFree(a, s.bindings[b].immutableSamplers);
        __vki_HostFree(a, s.bindings);
    }
    __vki_HostFree(a, l->sets);
}

/* The layout itself comes from the application's callbacks when it gave
 * some (pAllocator), its blocks from the device's. */
void destroyLayout(__vkDevice *dev, const VkAllocationCallbacks *pAllocator,
                   __vkPipelineLayout *l) {
    freeLayoutSets(&dev->allocator, l);
    __vki_HostFree(&dev->allocator, l->dynamicOffsets);
    __vki_HostFree(&dev->allocator, l->pushConstantRanges);
    __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_PIPELINE_LAYOUT, l);
}

/* Copies a set layout into a pipeline layout's set: the record by value,
 * the bindings and their immutable samplers as the pipeline layout's own
 * (the set layout may be destroyed while the pipeline layout lives). */
bool copySetLayout(const VkAllocationCallbacks *a, __vkPipelineLayoutSet *dst,
                   VkDescriptorSetLayout handle) {
    const __vkDescriptorSetLayout *src = __vk_FromHandle<__vkDescriptorSetLayout>(handle);
    dst->source = handle;
    // A null set layout is accepted and leaves an empty set; with the zeroed array it has no
    // bindings and adds no dynamic buffers.
    if (src == nullptr)
        return true;
    dst->layout = *src;
    // The record copy also took over the source object's list link and its bindings pointer.
    // Neither belongs to the copy, and freeLayoutSets must never see the source's bindings.
    dst->layout.header.next = nullptr;
    dst->layout.bindings = nullptr;
    bool failed = false;
    dst->layout.bindings = static_cast<__vkDescriptorSetLayoutBinding *>(
        __vki_HostCopy(a, src->bindings, src->bindingCount, sizeof(__vkDescriptorSetLayoutBinding),
                       kObjectScope, &failed));
    // A null result means either no bindings, which is success with a count of 0, or a failed
    // allocation; only the failed flag tells them apart.
    if (dst->layout.bindings == nullptr) {
        dst->layout.bindingCount = 0;
        return !failed;
    }
    // The copied bindings still hold the set layout's sampler pointers. They are cleared before
    // the owned copies are made, because freeLayoutSets frees whatever these fields hold.
    for (uint32_t b = 0; b < src->bindingCount; ++b)
        dst->layout.bindings[b].immutableSamplers = nullptr;
    for (uint32_t b = 0; b < src->bindingCount; ++b) {
        const __vkDescriptorSetLayoutBinding &in = src->bindings[b];
        // A binding without immutable samplers copies 0 elements, whatever its descriptorCount.
        // The loop runs on after a failure, so the result depends on __vki_HostCopy leaving an
        // already set failed flag alone.
        dst->layout.bindings[b].immutableSamplers = static_cast<VkSampler *>(
            __vki_HostCopy(a, in.immutableSamplers, in.immutableSamplers ? in.descriptorCount : 0,
                           sizeof(VkSampler), kObjectScope, &failed));
    }
    return !failed;
}

} // namespace

// Builds the layout in one pass with a single failure flag, and stores the handle only once all
// parts exist. On failure the handle stays null and destroyLayout releases whatever was made so
// far.
VkResult __vk_CreatePipelineLayout(VkDevice device, const VkPipelineLayoutCreateInfo *pCreateInfo,
                                   const VkAllocationCallbacks *pAllocator,
                                   VkPipelineLayout *pPipelineLayout) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pPipelineLayout = VK_NULL_HANDLE;
    void *object = nullptr;
    VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_PIPELINE_LAYOUT,
                                       sizeof(__vkPipelineLayout), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkPipelineLayout *l = static_cast<__vkPipelineLayout *>(object);
    const VkAllocationCallbacks *a = &dev->allocator;
    const uint32_t n = pCreateInfo->setLayoutCount;
    bool failed = false;
    if (n != 0) {
        l->sets = static_cast<__vkPipelineLayoutSet *>(
            __vki_HostAlloc(a, n, sizeof(__vkPipelineLayoutSet), kObjectScope));
        l->dynamicOffsets =
            static_cast<uint32_t *>(__vki_HostAlloc(a, n, sizeof(uint32_t), kObjectScope));
        failed = l->sets == nullptr || l->dynamicOffsets == nullptr;
        // The count is set as soon as the set array exists, even if dynamicOffsets could not be
        // allocated, so that the count never describes a missing array.
        if (l->sets != nullptr)
            l->setLayoutCount = n;
    }
    for (uint32_t i = 0; i < n && !failed; ++i) {
        failed = !copySetLayout(a, &l->sets[i], pCreateInfo->pSetLayouts[i]);
        // Each set records how many dynamic buffers come before it. Sets with 2, 0 and 3 dynamic
        // buffers get offsets 0, 2 and 2, and dynamicCount ends at 5.
        l->dynamicOffsets[i] = l->dynamicCount;
        l->dynamicCount += l->sets[i].layout.dynamicBufferCount;
    }
    if (!failed) {
        l->pushConstantRanges = static_cast<VkPushConstantRange *>(
            __vki_HostCopy(a, pCreateInfo->pPushConstantRanges, pCreateInfo->pushConstantRangeCount,
                           sizeof(VkPushConstantRange), kObjectScope, &failed));
        // Left alone when there is nothing to copy or the copy failed, so the count is never
        // paired with a null array.
        if (l->pushConstantRanges != nullptr)
            l->pushConstantRangeCount = pCreateInfo->pushConstantRangeCount;
    }
    if (failed) {
        destroyLayout(dev, pAllocator, l);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    *pPipelineLayout = __vk_ToHandle(l);
    return VK_SUCCESS;
}

// The callbacks given here release the layout object itself and so must be compatible with those
// given at creation; unlike a pipeline, the layout is not given a copy of them. A null handle does
// nothing.
void __vk_DestroyPipelineLayout(VkDevice device, VkPipelineLayout pipelineLayout,
                                const VkAllocationCallbacks *pAllocator) {
    __vkPipelineLayout *l = __vk_FromHandle<__vkPipelineLayout>(pipelineLayout);
    if (l == nullptr)
        return;
    destroyLayout(__vk_FromHandle<__vkDevice>(device), pAllocator, l);
}
