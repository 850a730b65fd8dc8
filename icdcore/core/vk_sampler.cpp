/* Samplers and sampler YCbCr conversions. */
#include "vk_sampler.h"

#include "vk_chain.h"
#include "vk_chip_table.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"

// Creates and destroys samplers and YCbCr conversions, each keeping a copy of its create info with
// the chain pointer cleared. A sampler first gets everything the chip layer may read, then goes to
// the device's chip table, and its handle is given out only if that succeeds. Conversions involve
// no chip call. A sampler is freed through the callbacks stored in it at creation, a conversion
// through those passed to its destroy call.
VkResult __vk_CreateSampler(VkDevice device, const VkSamplerCreateInfo *pCreateInfo,
                            const VkAllocationCallbacks *pAllocator, VkSampler *pSampler) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pSampler = VK_NULL_HANDLE;
    void *object = nullptr;
    VkResult r =
        __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_SAMPLER, sizeof(__vkSampler), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkSampler *s = static_cast<__vkSampler *>(object);
    s->createInfo = *pCreateInfo;
    // The chained structures need not outlive the call, so what is needed from them is read from
    // pCreateInfo below, not from this copy.
    s->createInfo.pNext = nullptr;
    // Stored by value, because the application's callback structure may be gone by the time the
    // sampler is destroyed.
    s->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    const auto *conv = __vki_FindInChain<VkSamplerYcbcrConversionInfo>(
        pCreateInfo->pNext, VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO);
    if (conv != nullptr)
        s->conversion = conv->conversion;
    const auto *reduction = __vki_FindInChain<VkSamplerReductionModeCreateInfo>(
        pCreateInfo->pNext, VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO);
    // Weighted average is Vulkan's default when no reduction mode is chained.
    s->reductionMode = reduction != nullptr ? reduction->reductionMode
                                            : VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE;
    // Comes last because the chip function is handed the sampler itself and can read only the
    // fields set so far. A device without a chip table cannot create samplers.
    r = dev->chipTable != nullptr ? dev->chipTable->createSampler(dev, s)
                                  : VK_ERROR_INITIALIZATION_FAILED;
    if (r != VK_SUCCESS) {
        /* A failed slot 21 leaves no chip part behind. */
        __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_SAMPLER, s);
        return r;
    }
    *pSampler = __vk_ToHandle(s);
    return VK_SUCCESS;
}

void __vk_DestroySampler(VkDevice device, VkSampler sampler, const VkAllocationCallbacks *) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkSampler *s = __vk_FromHandle<__vkSampler>(sampler);
    if (s == nullptr)
        return;
    // The chip part goes first, while the sampler record is still there to be read.
    if (dev->chipTable != nullptr && dev->chipTable->destroySampler != nullptr)
        dev->chipTable->destroySampler(dev, s);
    // Copied to the stack because the callbacks lie inside the object being freed and must stay
    // readable until that has finished.
    const VkAllocationCallbacks allocator = s->allocator;
    __vk_DestroyObjectFrom(dev, &allocator, __VK_OBJECT_SAMPLER, s);
}

VkResult __vk_CreateSamplerYcbcrConversion(VkDevice device,
                                           const VkSamplerYcbcrConversionCreateInfo *pCreateInfo,
                                           const VkAllocationCallbacks *pAllocator,
                                           VkSamplerYcbcrConversion *pConversion) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pConversion = VK_NULL_HANDLE;
    void *object = nullptr;
    const VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_YCBCR_CONVERSION,
                                             sizeof(__vkSamplerYcbcrConversion), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkSamplerYcbcrConversion *c = static_cast<__vkSamplerYcbcrConversion *>(object);
    c->createInfo = *pCreateInfo;
    // As with samplers, the application's chain is not kept past the call.
    c->createInfo.pNext = nullptr;
    c->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    *pConversion = __vk_ToHandle(c);
    return VK_SUCCESS;
}

void __vk_DestroySamplerYcbcrConversion(VkDevice device, VkSamplerYcbcrConversion conversion,
                                        const VkAllocationCallbacks *pAllocator) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkSamplerYcbcrConversion *c = __vk_FromHandle<__vkSamplerYcbcrConversion>(conversion);
    // A null handle is ignored, as for samplers.
    if (c == nullptr)
        return;
    __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_YCBCR_CONVERSION, c);
}
