/* Images: the object with its create info, format record and plane
 * description, and the memory an image of that shape and format needs.
 * The tiling decision and the exact per-level layout join this code where
 * they are built; destruction already releases tile statuses and level
 * records that other code attached. */
#include "vk_image.h"

#include <cstring>

#include "vk_dispatch_gen.h"
#include "vk_instance.h"
#include "vk_tile_status.h"
#include "vk_handle.h"

namespace {

/* Alignment of image memory, in bytes. */
constexpr VkDeviceSize kImageAlignment = 64;
/* Memory types an image can live in (both of the physical device's). */
constexpr uint32_t kImageMemoryTypes = 0x3;

/* Bytes of one level: whole blocks in each direction, times the depth. */
VkDeviceSize levelBytes(const __vkFormatInfo *f, uint32_t w, uint32_t h, uint32_t d) {
    const uint32_t bw = f->words[__VK_FI_BLOCK_WIDTH] ? f->words[__VK_FI_BLOCK_WIDTH] : 1;
    const uint32_t bh = f->words[__VK_FI_BLOCK_HEIGHT] ? f->words[__VK_FI_BLOCK_HEIGHT] : 1;
    const VkDeviceSize blocks =
        static_cast<VkDeviceSize>((w + bw - 1) / bw) * ((h + bh - 1) / bh) * d;
    return (blocks * f->words[__VK_FI_BITS] + 7) / 8;
}

} // namespace

VkResult __vk_CreateImage(VkDevice device, const VkImageCreateInfo *pCreateInfo,
                          const VkAllocationCallbacks *pAllocator, VkImage *pImage) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    void *object = nullptr;
    const VkResult r = __vk_CreateObject(dev, __VK_OBJECT_IMAGE, sizeof(__vkImage), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkImage *image = static_cast<__vkImage *>(object);
    image->device = dev;
    image->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    image->createInfo = *pCreateInfo;
    image->createInfo.pNext = nullptr;
    image->createInfo.pQueueFamilyIndices = nullptr;
    image->fd = -1;
    image->ycbcrInfo = __vk_GetYCbCrFormatInfo(pCreateInfo->format);
    const __vkFormatInfo *f =
        __vki_PhysicalDeviceFormatInfo(dev->physicalDevice, pCreateInfo->format);
    image->formatInfo = *f;
    image->tilingMode =
        pCreateInfo->tiling == VK_IMAGE_TILING_LINEAR ? __VK_TILING_LINEAR : __VK_TILING_TILED_64;
    VkDeviceSize total = 0;
    uint32_t w = pCreateInfo->extent.width, h = pCreateInfo->extent.height,
             d = pCreateInfo->extent.depth;
    for (uint32_t level = 0; level < pCreateInfo->mipLevels; ++level) {
        total += levelBytes(f, w, h, d) * pCreateInfo->arrayLayers * pCreateInfo->samples;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        d = d > 1 ? d / 2 : 1;
    }
    image->memorySize = (total + kImageAlignment - 1) & ~(kImageAlignment - 1);
    image->memoryAlignment = kImageAlignment;
    image->memoryTypeBits = kImageMemoryTypes;
    *pImage = __vk_ToHandle(image);
    return VK_SUCCESS;
}

void __vk_DestroyImage(VkDevice device, VkImage image, const VkAllocationCallbacks *) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkImage *img = __vk_FromHandle<__vkImage>(image);
    if (img == nullptr)
        return;
    __vki_FreeTileStatus(dev, img->tileStatus, &img->allocator);
    __vki_FreeTileStatus(dev, img->tileStatus2, &img->allocator);
    if (img->levels != nullptr)
        img->allocator.pfnFree(img->allocator.pUserData, img->levels);
    __vk_DestroyObject(dev, __VK_OBJECT_IMAGE, img);
}

void __vk_GetImageMemoryRequirements(VkDevice, VkImage image,
                                     VkMemoryRequirements *pMemoryRequirements) {
    const __vkImage *img = __vk_FromHandle<const __vkImage>(image);
    pMemoryRequirements->size = img->memorySize;
    pMemoryRequirements->alignment = img->memoryAlignment;
    pMemoryRequirements->memoryTypeBits = img->memoryTypeBits;
}
