/* Image and buffer views: the core's records, then the chip layer's
 * descriptors. */
#include "vk_view.h"

#include "gpu_hw.h"
#include "vk_buffer.h"
#include "vk_chain.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_instance.h"
#include "vk_sampler.h"

namespace {

/* Internal formats of the packed 4:2:2 formats read through a conversion:
 * RGB identity or narrow-range YCbCr 709/601. */
constexpr uint32_t kPacked422Identity[2] = {HW_INTERNAL_FORMAT_G8B8G8R8_422_IDENTITY,
                                            HW_INTERNAL_FORMAT_B8G8R8G8_422_IDENTITY};
// Indexed like kPacked422Identity: entry 0 is the G8B8G8R8 order and entry 1 the B8G8R8G8 order.
// packedStorage computes one index for both arrays, so their order must stay the same.
constexpr uint32_t kPacked422Narrow[2] = {HW_INTERNAL_FORMAT_G8B8G8R8_422_NARROW,
                                          HW_INTERNAL_FORMAT_B8G8R8G8_422_NARROW};

// Callers read the returned record without a null test, so the format passed in has to be one that
// the physical device's lookup has a record for.
const __vkFormatInfo *record(const __vkDevice *dev, uint32_t format) {
    return __vki_PhysicalDeviceFormatInfo(dev->physicalDevice, static_cast<VkFormat>(format));
}

/* The storage record of a packed 4:2:2 view read through a conversion. */
const __vkFormatInfo *packedStorage(const __vkDevice *dev, const __vkFormatInfo *storage,
                                    VkSamplerYcbcrConversion conversion) {
    const __vkSamplerYcbcrConversion *c =
        __vk_FromHandle<const __vkSamplerYcbcrConversion>(conversion);
    // The choice rests on the storage format, not on the view's own format, so a view format that
    // is stored as one of these two is covered as well. Any other storage format gives -1 and
    // keeps its record.
    const uint32_t s = storage->words[__VK_FI_STORAGE];
    const int which = s == VK_FORMAT_G8B8G8R8_422_UNORM   ? 0
                      : s == VK_FORMAT_B8G8R8G8_422_UNORM ? 1
                                                          : -1;
    // A null conversion handle also ends here, before the create info is read through it.
    if (c == nullptr || which < 0)
        return storage;
    const VkSamplerYcbcrModelConversion model = c->createInfo.ycbcrModel;
    if (model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY)
        return record(dev, kPacked422Identity[which]);
    // Both conditions must hold. A G8B8G8R8 view with model 601 and narrow range gets
    // kPacked422Narrow[0]; the same view with full range, or with another YCbCr model, falls
    // through and keeps the plain storage record.
    if ((model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709 ||
         model == VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601) &&
        c->createInfo.ycbcrRange == VK_SAMPLER_YCBCR_RANGE_ITU_NARROW)
        return record(dev, kPacked422Narrow[which]);
    return storage;
}

} // namespace

// Fills the core's record first and then has the chip layer build its part from it. The output
// handle is set to null at the start and written again only after both steps succeed, so a failed
// call leaves a null handle.
VkResult __vk_CreateImageView(VkDevice device, const VkImageViewCreateInfo *pCreateInfo,
                              const VkAllocationCallbacks *pAllocator, VkImageView *pView) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pView = VK_NULL_HANDLE;
    const __vkImage *img = __vk_FromHandle<const __vkImage>(pCreateInfo->image);
    void *object = nullptr;
    VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_IMAGE_VIEW,
                                       sizeof(__vkImageView), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkImageView *view = static_cast<__vkImageView *>(object);
    view->device = dev;
    // The callbacks are copied by value, because the caller's structure need not outlive this
    // call.
    view->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    view->createInfo = *pCreateInfo;
    // The chain belongs to the caller and may be gone after the call, so the pointer is dropped.
    // The chained structures below are therefore looked up from pCreateInfo, not from this copy.
    view->createInfo.pNext = nullptr;
    if (view->createInfo.format == VK_FORMAT_UNDEFINED)
        view->createInfo.format = img->createInfo.format;
    const VkFormat format = view->createInfo.format;
    // A single-channel R8 view of a two-plane 4:2:0 image gives 1; a view in the image's own
    // format gives 0, and so does any view of an image that is not multi-planar.
    view->reinterpretedPlane =
        (format != img->createInfo.format && img->ycbcrInfo.multiPlanar) ? 1 : 0;
    // Two lookups are needed: the first record names the format in which the view's format is
    // stored, and the second is the record of that storage format.
    const __vkFormatInfo *own = record(dev, format);
    view->storageFormatInfo = record(dev, own->words[__VK_FI_STORAGE]);
    const auto *minLod = __vki_FindInChain<VkImageViewMinLodCreateInfoEXT>(
        pCreateInfo->pNext, VK_STRUCTURE_TYPE_IMAGE_VIEW_MIN_LOD_CREATE_INFO_EXT);
    if (minLod != nullptr) {
        view->minLodSet = 1;
        // The chained value counts from the image's level 0, while the record counts from the
        // view's first level: 3.5 with baseMipLevel 2 is kept as 1.5.
        view->minLod =
            minLod->minLod - static_cast<float>(pCreateInfo->subresourceRange.baseMipLevel);
    }
    const auto *usage = __vki_FindInChain<VkImageViewUsageCreateInfo>(
        pCreateInfo->pNext, VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO);
    view->usage = usage != nullptr ? usage->usage : img->createInfo.usage;
    const auto *conv = __vki_FindInChain<VkSamplerYcbcrConversionInfo>(
        pCreateInfo->pNext, VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO);
    if (conv != nullptr) {
        view->conversion = conv->conversion;
        // A view that reads one plane as a format of its own keeps the storage record of that
        // format, even with a conversion chained.
        if (!view->reinterpretedPlane)
            view->storageFormatInfo = packedStorage(dev, view->storageFormatInfo, conv->conversion);
    }
    // This call comes last because the chip layer receives the view itself and needs its fields
    // filled in. A device without a chip table cannot build a view at all.
    r = dev->chipTable != nullptr ? dev->chipTable->createImageView(dev, view)
                                  : VK_ERROR_INITIALIZATION_FAILED;
    if (r != VK_SUCCESS) {
        // A failed build can still have left a chip part behind, which must go before the record
        // that points to it. A part can only come from the chip table, so the table is not tested
        // again here.
        if (view->chipPart != nullptr)
            (void)dev->chipTable->destroyImageView(dev, view);
        __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_IMAGE_VIEW, view);
        return r;
    }
    *pView = __vk_ToHandle(view);
    return VK_SUCCESS;
}

void __vk_DestroyImageView(VkDevice device, VkImageView imageView,
                           const VkAllocationCallbacks *pAllocator) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkImageView *view = __vk_FromHandle<__vkImageView>(imageView);
    // Destroying a null handle is allowed by Vulkan and does nothing.
    if (view == nullptr)
        return;
    // The chip layer goes first, since it finds its part through the view that is freed next.
    if (dev->chipTable != nullptr)
        (void)dev->chipTable->destroyImageView(dev, view);
    __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_IMAGE_VIEW, view);
}

// Follows the same path as __vk_CreateImageView, core record first and chip part second, but
// accepts one chip-layer error as success.
VkResult __vk_CreateBufferView(VkDevice device, const VkBufferViewCreateInfo *pCreateInfo,
                               const VkAllocationCallbacks *pAllocator, VkBufferView *pView) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pView = VK_NULL_HANDLE;
    void *object = nullptr;
    VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_BUFFER_VIEW,
                                       sizeof(__vkBufferView), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkBufferView *view = static_cast<__vkBufferView *>(object);
    view->device = dev;
    view->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    view->createInfo = *pCreateInfo;
    view->createInfo.pNext = nullptr;
    // Copied by value because the next statement changes a word of it; writing through the
    // looked-up pointer would alter the record that other users of the format read.
    view->formatInfo = *record(dev, pCreateInfo->format);
    view->formatInfo.words[__VK_FI_STORAGE] = pCreateInfo->format;
    r = dev->chipTable != nullptr ? dev->chipTable->createBufferView(dev, view)
                                  : VK_ERROR_INITIALIZATION_FAILED;
    /* The chip layer reports a format it cannot describe with -11 and keeps
     * its part: the view exists without that descriptor. */
    if (r == VK_ERROR_FORMAT_NOT_SUPPORTED && view->chipPart != nullptr)
        r = VK_SUCCESS;
    // Reached with an error when the chip layer failed for another reason, or when it rejected the
    // format without keeping a part. Both cases undo the chip part, if there is one, and then the
    // object.
    if (r != VK_SUCCESS) {
        if (view->chipPart != nullptr)
            (void)dev->chipTable->destroyBufferView(dev, view);
        __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_BUFFER_VIEW, view);
        return r;
    }
    *pView = __vk_ToHandle(view);
    return VK_SUCCESS;
}

// Releases the chip layer's part before the record that holds the pointer to it; a null handle is
// ignored.
void __vk_DestroyBufferView(VkDevice device, VkBufferView bufferView,
                            const VkAllocationCallbacks *pAllocator) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkBufferView *view = __vk_FromHandle<__vkBufferView>(bufferView);
    if (view == nullptr)
        return;
    if (dev->chipTable != nullptr)
        (void)dev->chipTable->destroyBufferView(dev, view);
    __vk_DestroyObjectFrom(dev, pAllocator, __VK_OBJECT_BUFFER_VIEW, view);
}
