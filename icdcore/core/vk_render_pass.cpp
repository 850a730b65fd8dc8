/* Render passes, framebuffers and the render-area granularity. */
#include "vk_render_pass.h"

#include <cstring>

#include "vk_chain.h"
#include "vk_command_buffer.h"
#include "vk_dispatch_gen.h"
#include "vk_host_alloc.h"

namespace {

// Turns the application's create infos into render-pass and framebuffer records that hold their
// own copies, so nothing points back into the application's arrays. Both render-pass calls take
// the same path: makePass allocates the object and one block for its tables, setAttachment,
// setSubpass and setDependency fill them, and the multiview and barrier tables follow as separate
// allocations. The handle is written only once all of that has succeeded; a later failure goes
// through destroyPass, which also serves the normal destroy call. The records do not keep the
// callbacks they were made with, so the destroy calls depend on being given matching ones.
const VkSystemAllocationScope kObjectScope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;

/* The storage formats that 4-sample images of 64 bits per pixel take on
 * devices without switch A, and the internal formats they become. */
const uint32_t kMsaaFrom[] = {95, 96, 97, 101, 102, 103};
// Paired with kMsaaFrom by position, so both arrays must keep the same length and order: 95
// becomes 190, 103 becomes 191.
const uint32_t kMsaaTo[] = {190, 189, 188, 193, 192, 191};

// A range test that relies on the four stencil formats having consecutive values, 127 to 130. The
// depth-only formats lie below 127.
bool hasStencil(uint32_t format) {
    return format >= VK_FORMAT_S8_UINT && format <= VK_FORMAT_D32_SFLOAT_S8_UINT;
}

// Finds the record in two steps: the format's own record names a storage format, and that one's
// record is the result unless the multisample table replaces it. NULL comes back for a format
// without a record, so readers of formatInfo must expect it.
const __vkFormatInfo *storageRecord(const __vkDevice *dev, uint32_t format, uint32_t samples) {
    const __vkFormatInfo *own = __vk_GetVkFormatInfo(static_cast<VkFormat>(format));
    if (own == nullptr)
        return nullptr;
    const uint32_t storage = own->words[__VK_FI_STORAGE];
    // A storage word of 0 means the format has no separate storage format and its own record
    // serves.
    const __vkFormatInfo *rec =
        storage != 0 ? __vk_GetVkFormatInfo(static_cast<VkFormat>(storage)) : own;
    if (rec == nullptr)
        return own;
    // Needs all three conditions: exactly 4 samples, 64 bits per pixel in the storage record, and
    // switch A off. With storage format 97 the loop stops at i = 2 and returns the record of 188;
    // the same attachment with 1 sample keeps the record of 97.
    if (samples == VK_SAMPLE_COUNT_4_BIT && rec->words[__VK_FI_BITS] == 64 && !dev->switchA)
        for (size_t i = 0; i < sizeof kMsaaFrom / sizeof kMsaaFrom[0]; ++i)
            if (storage == kMsaaFrom[i])
                return __vk_GetVkFormatInfo(static_cast<VkFormat>(kMsaaTo[i]));
    return rec;
}

// A template because VkAttachmentDescription and VkAttachmentDescription2 name these fields alike.
// It does not write used, which takeReference sets, nor the stencil fields of formats without
// stencil, so their 0 has to come from the allocation.
template <typename Description>
void setAttachment(const __vkDevice *dev, __vkAttachment *a, const Description &d) {
    a->format = d.format;
    a->samples = d.samples;
    a->initialLayout = d.initialLayout;
    a->finalLayout = d.finalLayout;
    // Only CLEAR is told apart: LOAD and DONT_CARE both give 0.
    a->clearOnLoad = d.loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR;
    a->storeDontCare = d.storeOp == VK_ATTACHMENT_STORE_OP_DONT_CARE;
    if (hasStencil(d.format)) {
        a->stencilClearOnLoad = d.stencilLoadOp == VK_ATTACHMENT_LOAD_OP_CLEAR;
        a->stencilStoreDontCare = d.stencilStoreOp == VK_ATTACHMENT_STORE_OP_DONT_CARE;
    }
    a->formatInfo = storageRecord(dev, d.format, d.samples);
}

/* Stores one attachment reference and marks its attachment used; false for
 * an index past the pass's attachments (the record would point nowhere). */
template <typename Reference>
bool takeReference(__vkRenderPass *pass, const Reference &ref, uint32_t *index, uint32_t *layout) {
    *index = ref.attachment;
    *layout = ref.layout;
    // Must come before the range check, which would refuse this value. It equals
    // __VK_ATTACHMENT_NONE, so the index stored above already reads as an unused entry.
    if (ref.attachment == VK_ATTACHMENT_UNUSED)
        return true;
    // With 3 attachments, index 2 is accepted and 3 refused. The bad index is already in the
    // record by now, so a caller that gets false has to discard the pass.
    if (ref.attachment >= pass->attachmentCount)
        return false;
    pass->attachments[ref.attachment].used = 1;
    return true;
}

/* The subpass fields both create infos share. */
template <typename Description>
bool setSubpass(__vkRenderPass *pass, __vkSubpass *s, const Description &d) {
    // The tables have fixed room for 4 colour and 6 input entries, so the counts are checked
    // before anything is written. On this return the subpass record is still unfilled.
    if (d.colorAttachmentCount > __VK_MAX_SUBPASS_COLOR_ATTACHMENTS ||
        d.inputAttachmentCount > __VK_MAX_SUBPASS_INPUT_ATTACHMENTS)
        return false;
    // Every slot is set, including those past the counts, because 0 is a valid attachment index
    // and a zeroed slot would point at attachment 0.
    for (uint32_t j = 0; j < __VK_MAX_SUBPASS_COLOR_ATTACHMENTS; ++j)
        s->colorAttachments[j] = s->resolveAttachments[j] = __VK_ATTACHMENT_NONE;
    for (uint32_t j = 0; j < __VK_MAX_SUBPASS_INPUT_ATTACHMENTS; ++j)
        s->inputAttachments[j] = __VK_ATTACHMENT_NONE;
    s->depthStencilAttachment = s->depthStencilResolveAttachment = __VK_ATTACHMENT_NONE;
    // The results are gathered with &=, which does not short-circuit: after a bad reference the
    // remaining ones are still taken, and the caller sees a single false.
    bool ok = true;
    s->colorCount = d.colorAttachmentCount;
    for (uint32_t j = 0; j < d.colorAttachmentCount; ++j) {
        ok &= takeReference(pass, d.pColorAttachments[j], &s->colorAttachments[j],
                            &s->colorLayouts[j]);
        // The resolve array is optional, but when given it has one entry per colour attachment, so
        // j indexes both. Without it the resolve slots keep NONE.
        if (d.pResolveAttachments != nullptr)
            ok &= takeReference(pass, d.pResolveAttachments[j], &s->resolveAttachments[j],
                                &s->resolveLayouts[j]);
    }
    s->inputCount = d.inputAttachmentCount;
    for (uint32_t j = 0; j < d.inputAttachmentCount; ++j)
        ok &= takeReference(pass, d.pInputAttachments[j], &s->inputAttachments[j],
                            &s->inputLayouts[j]);
    if (d.pDepthStencilAttachment != nullptr)
        ok &= takeReference(pass, *d.pDepthStencilAttachment, &s->depthStencilAttachment,
                            &s->depthStencilLayout);
    return ok;
}

/* The views of a view mask: its set bits 0 to 5 in increasing order. */
void setViews(__vkMultiviewSubpass *v, uint32_t mask) {
    v->viewCount = 0;
    // Mask 0x25 has bits 0, 2 and 5 set and gives views {0, 2, 5} with viewCount 3. Bits from 6 up
    // are not looked at, which keeps viewCount within the table.
    for (uint32_t bit = 0; bit < __VK_MAX_MULTIVIEW_VIEWS; ++bit)
        if (mask & (1u << bit))
            v->views[v->viewCount++] = bit;
    v->nonEmpty = v->viewCount != 0;
}

// Also clears up a record that makeMultiview could only partly build. The arrays go first because
// their pointers are read from the record.
void freeMultiview(const VkAllocationCallbacks *a, __vkMultiview *mv) {
    if (mv == nullptr)
        return;
    __vki_HostFree(a, mv->subpasses);
    __vki_HostFree(a, mv->viewOffsets);
    __vki_HostFree(a, mv->correlationMasks);
    __vki_HostFree(a, mv);
}

/* The multiview record with its per-subpass tables and the copies of the
 * view offsets and correlation masks; NULL when an allocation fails. */
__vkMultiview *makeMultiview(const VkAllocationCallbacks *a, uint32_t subpassCount,
                             const int32_t *offsets, uint32_t offsetCount, const uint32_t *masks,
                             uint32_t maskCount) {
    __vkMultiview *mv =
        static_cast<__vkMultiview *>(__vki_HostAlloc(a, 1, sizeof(__vkMultiview), kObjectScope));
    if (mv == nullptr)
        return nullptr;
    // One flag collects the outcome of all three array allocations, so a failure in any of them is
    // handled in one place below.
    bool failed = false;
    if (subpassCount != 0) {
        mv->subpasses = static_cast<__vkMultiviewSubpass *>(
            __vki_HostAlloc(a, subpassCount, sizeof(__vkMultiviewSubpass), kObjectScope));
        failed = mv->subpasses == nullptr;
    }
    mv->viewOffsets = static_cast<int32_t *>(
        __vki_HostCopy(a, offsets, offsetCount, sizeof(int32_t), kObjectScope, &failed));
    // The count follows the copy rather than the argument, so a reader that loops up to it never
    // indexes a NULL array. The correlation masks are treated the same way.
    mv->dependencyCount = mv->viewOffsets != nullptr ? offsetCount : 0;
    mv->correlationMasks = static_cast<uint32_t *>(
        __vki_HostCopy(a, masks, maskCount, sizeof(uint32_t), kObjectScope, &failed));
    mv->correlationMaskCount = mv->correlationMasks != nullptr ? maskCount : 0;
    if (failed) {
        freeMultiview(a, mv);
        return nullptr;
    }
    return mv;
}

/* Frees the pass made from the callbacks a (the application's, or the
 * device's); the recording's block is the device's. */
void destroyPass(__vkDevice *dev, const VkAllocationCallbacks *a, __vkRenderPass *pass) {
    freeMultiview(a, pass->multiview);
    // Frees the subpasses and dependencies too: they lie in the block that starts at attachments
    // and must not be freed on their own.
    __vki_HostFree(a, pass->attachments);
    __vki_HostFree(&dev->allocator, pass->recordOwned);
    __vki_HostFree(a, pass->barriers);
    // The object goes last, since the pointers above are read from it.
    __vk_DestroyObjectFrom(dev, a, __VK_OBJECT_RENDER_PASS, pass);
}

/* Creates the object and its record block (attachments, subpasses and
 * dependencies back to back). */
VkResult makePass(__vkDevice *dev, const VkAllocationCallbacks *a, uint32_t attachments,
                  uint32_t subpasses, uint32_t dependencies, __vkRenderPass **out) {
    void *object = nullptr;
    VkResult r =
        __vk_CreateObjectFrom(dev, a, __VK_OBJECT_RENDER_PASS, sizeof(__vkRenderPass), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkRenderPass *pass = static_cast<__vkRenderPass *>(object);
    pass->attachmentCount = attachments;
    pass->subpassCount = subpasses;
    pass->dependencyCount = dependencies;
    pass->deviceMask = __vki_AllDeviceMask(dev);
    // Each count is widened before multiplying, so the sum cannot wrap where size_t has 32 bits. A
    // pass with all three counts 0 gets no block.
    const uint64_t bytes = static_cast<uint64_t>(attachments) * sizeof(__vkAttachment) +
                           static_cast<uint64_t>(subpasses) * sizeof(__vkSubpass) +
                           static_cast<uint64_t>(dependencies) * sizeof(__vkSubpassDependency);
    if (bytes != 0) {
        uint8_t *block = static_cast<uint8_t *>(__vki_HostAlloc(a, bytes, 1, kObjectScope));
        if (block == nullptr) {
            // Nothing but the object exists yet, so it is destroyed directly. *out stays unset and
            // the callers simply return the error.
            __vk_DestroyObjectFrom(dev, a, __VK_OBJECT_RENDER_PASS, pass);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        pass->attachments = reinterpret_cast<__vkAttachment *>(block);
        // The order of the three arrays keeps them aligned: __vkAttachment holds a pointer and
        // needs the strictest alignment, so it comes first, while the other two consist of
        // uint32_t only. With 2 attachments and 1 subpass, the subpasses start after two
        // attachment records and the dependencies one subpass record later.
        pass->subpasses =
            reinterpret_cast<__vkSubpass *>(block + attachments * sizeof(__vkAttachment));
        pass->dependencies = reinterpret_cast<__vkSubpassDependency *>(
            block + attachments * sizeof(__vkAttachment) + subpasses * sizeof(__vkSubpass));
    }
    *out = pass;
    return VK_SUCCESS;
}

// Takes only the fields both dependency versions share. The viewOffset and chained barrier of
// VkSubpassDependency2 are stored elsewhere, by __vk_CreateRenderPass2.
template <typename Dependency> void setDependency(__vkSubpassDependency *d, const Dependency &in) {
    d->srcSubpass = in.srcSubpass;
    d->dstSubpass = in.dstSubpass;
    d->srcStageMask = in.srcStageMask;
    d->dstStageMask = in.dstStageMask;
    d->srcAccessMask = in.srcAccessMask;
    d->dstAccessMask = in.dstAccessMask;
    d->dependencyFlags = in.dependencyFlags;
}

} // namespace

VkResult __vk_CreateRenderPass(VkDevice device, const VkRenderPassCreateInfo *pCreateInfo,
                               const VkAllocationCallbacks *pAllocator, VkRenderPass *pRenderPass) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pRenderPass = VK_NULL_HANDLE;
    // The choice made here must hold for every allocation of the pass, because destroyPass frees
    // them through a single set of callbacks.
    const VkAllocationCallbacks *a = pAllocator != nullptr ? pAllocator : &dev->allocator;
    __vkRenderPass *pass = nullptr;
    VkResult r = makePass(dev, a, pCreateInfo->attachmentCount, pCreateInfo->subpassCount,
                          pCreateInfo->dependencyCount, &pass);
    if (r != VK_SUCCESS)
        return r;
    for (uint32_t i = 0; i < pass->attachmentCount; ++i)
        setAttachment(dev, &pass->attachments[i], pCreateInfo->pAttachments[i]);
    bool ok = true;
    for (uint32_t i = 0; i < pass->subpassCount; ++i)
        ok &= setSubpass(pass, &pass->subpasses[i], pCreateInfo->pSubpasses[i]);
    // Reached when a subpass has too many attachments or refers to one the pass does not have. The
    // half-filled pass is dropped before its dependencies are read.
    if (!ok) {
        destroyPass(dev, a, pass);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    for (uint32_t i = 0; i < pass->dependencyCount; ++i)
        setDependency(&pass->dependencies[i], pCreateInfo->pDependencies[i]);

    const VkBaseInStructure *first = static_cast<const VkBaseInStructure *>(pCreateInfo->pNext);
    // A pass created without this structure keeps no multiview record, so readers of multiview
    // have to allow for NULL.
    if (first != nullptr && first->sType == VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO) {
        const auto *mvi = reinterpret_cast<const VkRenderPassMultiviewCreateInfo *>(first);
        pass->multiview =
            makeMultiview(a, pass->subpassCount, mvi->pViewOffsets, mvi->dependencyCount,
                          mvi->pCorrelationMasks, mvi->correlationMaskCount);
        if (pass->multiview == nullptr) {
            destroyPass(dev, a, pass);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        // Here the presence of the structure sets enabled, whereas __vk_CreateRenderPass2 sets it
        // on the first non-zero view mask.
        pass->multiview->enabled = 1;
        // The structure carries its own subpass count, so the smaller one bounds both arrays: with
        // 3 subpasses and 2 masks only subpasses 0 and 1 get views.
        const uint32_t n =
            mvi->subpassCount < pass->subpassCount ? mvi->subpassCount : pass->subpassCount;
        for (uint32_t i = 0; i < n; ++i)
            setViews(&pass->multiview->subpasses[i], mvi->pViewMasks[i]);
    }
    *pRenderPass = __vk_ToHandle(pass);
    return VK_SUCCESS;
}

// Follows __vk_CreateRenderPass for the shared fields, then adds what only the second version
// carries: aspect masks, depth-stencil resolve, memory barriers, and view masks and offsets held
// in the subpasses and dependencies themselves.
VkResult __vk_CreateRenderPass2(VkDevice device, const VkRenderPassCreateInfo2 *pCreateInfo,
                                const VkAllocationCallbacks *pAllocator,
                                VkRenderPass *pRenderPass) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pRenderPass = VK_NULL_HANDLE;
    const VkAllocationCallbacks *a = pAllocator != nullptr ? pAllocator : &dev->allocator;
    __vkRenderPass *pass = nullptr;
    VkResult r = makePass(dev, a, pCreateInfo->attachmentCount, pCreateInfo->subpassCount,
                          pCreateInfo->dependencyCount, &pass);
    if (r != VK_SUCCESS)
        return r;
    for (uint32_t i = 0; i < pass->attachmentCount; ++i)
        setAttachment(dev, &pass->attachments[i], pCreateInfo->pAttachments[i]);
    bool ok = true;
    for (uint32_t i = 0; i < pass->subpassCount; ++i) {
        const VkSubpassDescription2 &d = pCreateInfo->pSubpasses[i];
        __vkSubpass *s = &pass->subpasses[i];
        ok &= setSubpass(pass, s, d);
        // The pass is going to be destroyed, so the rest of this subpass and those after it are
        // not read.
        if (!ok)
            break;
        // Without a depth-stencil attachment there is nothing to resolve either, so the resolve
        // fields keep NONE from setSubpass.
        if (d.pDepthStencilAttachment == nullptr)
            continue;
        s->depthStencilAspect = d.pDepthStencilAttachment->aspectMask;
        const VkBaseInStructure *first = static_cast<const VkBaseInStructure *>(d.pNext);
        if (first == nullptr ||
            first->sType != VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE)
            continue;
        const auto *res = reinterpret_cast<const VkSubpassDescriptionDepthStencilResolve *>(first);
        s->depthResolveMode = res->depthResolveMode;
        s->stencilResolveMode = res->stencilResolveMode;
        // The modes are recorded even when no resolve attachment is given; the index then stays
        // NONE, which tells readers that no resolve takes place.
        if (res->pDepthStencilResolveAttachment != nullptr) {
            ok &= takeReference(pass, *res->pDepthStencilResolveAttachment,
                                &s->depthStencilResolveAttachment, &s->depthStencilResolveLayout);
            s->depthStencilResolveAspect = res->pDepthStencilResolveAttachment->aspectMask;
        }
    }
    if (!ok) {
        destroyPass(dev, a, pass);
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    for (uint32_t i = 0; i < pass->dependencyCount; ++i)
        setDependency(&pass->dependencies[i], pCreateInfo->pDependencies[i]);
    if (pass->dependencyCount != 0 &&
        __vki_FindInChain<VkMemoryBarrier2>(pCreateInfo->pDependencies[0].pNext,
                                            VK_STRUCTURE_TYPE_MEMORY_BARRIER_2) != nullptr) {
        // The array has an entry for every dependency, so barriers[i] belongs to dependencies[i]
        // even when some have no barrier chained.
        pass->barriers = static_cast<VkMemoryBarrier2 *>(
            __vki_HostAlloc(a, pass->dependencyCount, sizeof(VkMemoryBarrier2), kObjectScope));
        if (pass->barriers == nullptr) {
            destroyPass(dev, a, pass);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        for (uint32_t i = 0; i < pass->dependencyCount; ++i) {
            const auto *b = __vki_FindInChain<VkMemoryBarrier2>(pCreateInfo->pDependencies[i].pNext,
                                                                VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
            if (b != nullptr) {
                pass->barriers[i] = *b;
                // The chain belongs to the application and need not outlive this call, so the copy
                // must not keep pointing to it.
                pass->barriers[i].pNext = nullptr;
            }
        }
    }
    if (pass->subpassCount != 0) {
        int32_t *offsets = nullptr;
        if (pass->dependencyCount != 0) {
            // The offsets are spread over the dependency structures, while makeMultiview expects
            // one contiguous array, so they are gathered in a temporary one.
            offsets = static_cast<int32_t *>(
                __vki_HostAlloc(a, pass->dependencyCount, sizeof(int32_t), kObjectScope));
            if (offsets == nullptr) {
                destroyPass(dev, a, pass);
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            }
            for (uint32_t i = 0; i < pass->dependencyCount; ++i)
                offsets[i] = pCreateInfo->pDependencies[i].viewOffset;
        }
        pass->multiview =
            makeMultiview(a, pass->subpassCount, offsets, pass->dependencyCount,
                          pCreateInfo->pCorrelatedViewMasks, pCreateInfo->correlatedViewMaskCount);
        // makeMultiview has made its own copy, so the temporary goes before the result is checked
        // and neither path leaks it.
        __vki_HostFree(a, offsets);
        if (pass->multiview == nullptr) {
            destroyPass(dev, a, pass);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        // Every pass with subpasses gets a multiview record here, so enabled, not the pointer,
        // tells whether multiview is on. View masks 0 and 0x3 give subpass 0 no views, subpass 1
        // the views 0 and 1, and enabled 1.
        for (uint32_t i = 0; i < pass->subpassCount; ++i) {
            setViews(&pass->multiview->subpasses[i], pCreateInfo->pSubpasses[i].viewMask);
            if (pCreateInfo->pSubpasses[i].viewMask != 0)
                pass->multiview->enabled = 1;
        }
    }
    *pRenderPass = __vk_ToHandle(pass);
    return VK_SUCCESS;
}

// A null handle is accepted and does nothing, as Vulkan requires of destroy calls.
void __vk_DestroyRenderPass(VkDevice device, VkRenderPass renderPass,
                            const VkAllocationCallbacks *pAllocator) {
    __vkRenderPass *pass = __vk_FromHandle<__vkRenderPass>(renderPass);
    if (pass == nullptr)
        return;
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    destroyPass(dev, pAllocator != nullptr ? pAllocator : &dev->allocator, pass);
}

// A granularity of 1 by 1 puts no alignment demand on the render area, whatever the pass.
void __vk_GetRenderAreaGranularity(VkDevice, VkRenderPass, VkExtent2D *pGranularity) {
    pGranularity->width = 1;
    pGranularity->height = 1;
}

// Goes by the attachment's format alone: D24_UNORM_S8_UINT gives 1, S8_UINT gives 0. A NULL pass,
// a subpass out of range or one without a depth-stencil attachment gives 0 as well.
uint32_t __vki_SubpassHasDepth(const __vkRenderPass *pass, uint32_t subpass) {
    if (pass == nullptr || subpass >= pass->subpassCount)
        return 0;
    const uint32_t index = pass->subpasses[subpass].depthStencilAttachment;
    if (index == __VK_ATTACHMENT_NONE || index >= pass->attachmentCount)
        return 0;
    return pass->attachments[index].format != VK_FORMAT_S8_UINT;
}

VkResult __vk_CreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo *pCreateInfo,
                                const VkAllocationCallbacks *pAllocator,
                                VkFramebuffer *pFramebuffer) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pFramebuffer = VK_NULL_HANDLE;
    /* The framebuffer and its copy of the views from the application's
     * callbacks when it gives some. */
    const VkAllocationCallbacks *a = pAllocator != nullptr ? pAllocator : &dev->allocator;
    void *object = nullptr;
    VkResult r =
        __vk_CreateObjectFrom(dev, a, __VK_OBJECT_FRAMEBUFFER, sizeof(__vkFramebuffer), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkFramebuffer *fb = static_cast<__vkFramebuffer *>(object);
    // The framebuffer refers to the pass without owning it; destroying the framebuffer leaves the
    // pass alone.
    fb->renderPass = __vk_FromHandle<__vkRenderPass>(pCreateInfo->renderPass);
    fb->attachmentCount = pCreateInfo->attachmentCount;
    fb->width = pCreateInfo->width;
    fb->height = pCreateInfo->height;
    fb->layers = pCreateInfo->layers;
    fb->flags = pCreateInfo->flags;
    // An imageless framebuffer gets its views only when the pass begins, so pAttachments is not
    // read here. attachmentCount is recorded in both cases and does not show that attachments can
    // be indexed.
    if (!(pCreateInfo->flags & VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT)) {
        bool failed = false;
        fb->attachments = static_cast<VkImageView *>(
            __vki_HostCopy(a, pCreateInfo->pAttachments, pCreateInfo->attachmentCount,
                           sizeof(VkImageView), kObjectScope, &failed));
        if (failed) {
            __vk_DestroyObjectFrom(dev, a, __VK_OBJECT_FRAMEBUFFER, fb);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    // Done after the last step that can fail, so the pass never records a framebuffer that the
    // error path above has destroyed.
    if (fb->renderPass != nullptr)
        fb->renderPass->lastFramebuffer = fb;
    *pFramebuffer = __vk_ToHandle(fb);
    return VK_SUCCESS;
}

void __vk_DestroyFramebuffer(VkDevice device, VkFramebuffer framebuffer,
                             const VkAllocationCallbacks *pAllocator) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkFramebuffer *fb = __vk_FromHandle<__vkFramebuffer>(framebuffer);
    if (fb == nullptr)
        return;
    const VkAllocationCallbacks *a = pAllocator != nullptr ? pAllocator : &dev->allocator;
    // The copied view array goes before the object that holds its pointer. The views themselves
    // belong to the application and are not touched.
    __vki_HostFree(a, fb->attachments);
    __vk_DestroyObjectFrom(dev, a, __VK_OBJECT_FRAMEBUFFER, fb);
}
