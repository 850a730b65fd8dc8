/* Images: the object with its create info, and the memory an image of that
 * shape and format needs. Tiling layout, planes and tile status join this
 * record where they are built. */
#include <cstring>

#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_format.h"
#include "vk_instance.h"

namespace {

/* Alignment of image memory, in bytes. */
constexpr VkDeviceSize kImageAlignment = 64;
/* Memory types an image can live in (both of the physical device's). */
constexpr uint32_t kImageMemoryTypes = 0x3;

struct Image {
    __vkObjectHeader header;
    VkImageCreateInfo info; /* pNext, queue family list not kept */
    VkDeviceSize size;      /* bytes of all levels and layers */
};

/* Bytes of one level: whole blocks in each direction, times the depth. */
VkDeviceSize levelBytes(const __vkFormatInfo *f, uint32_t w, uint32_t h, uint32_t d) {
    const uint32_t bw = f->words[__VK_FI_BLOCK_WIDTH] ? f->words[__VK_FI_BLOCK_WIDTH] : 1;
    const uint32_t bh = f->words[__VK_FI_BLOCK_HEIGHT] ? f->words[__VK_FI_BLOCK_HEIGHT] : 1;
    const VkDeviceSize blocks = static_cast<VkDeviceSize>((w + bw - 1) / bw) * ((h + bh - 1) / bh) * d;
    return (blocks * f->words[__VK_FI_BITS] + 7) / 8;
}

}  // namespace

VkResult __vk_CreateImage(VkDevice device, const VkImageCreateInfo *pCreateInfo, const VkAllocationCallbacks *,
                          VkImage *pImage) {
    __vkDevice *dev = reinterpret_cast<__vkDevice *>(device);
    void *object = nullptr;
    const VkResult r = __vk_CreateObject(dev, __VK_OBJECT_IMAGE, sizeof(Image), &object);
    if (r != VK_SUCCESS) return r;
    Image *image = static_cast<Image *>(object);
    image->info = *pCreateInfo;
    image->info.pNext = nullptr;
    image->info.pQueueFamilyIndices = nullptr;
    const __vkFormatInfo *f = __vk_GetVkFormatInfo(pCreateInfo->format);
    VkDeviceSize total = 0;
    uint32_t w = pCreateInfo->extent.width, h = pCreateInfo->extent.height, d = pCreateInfo->extent.depth;
    for (uint32_t level = 0; level < pCreateInfo->mipLevels; ++level) {
        total += levelBytes(f, w, h, d) * pCreateInfo->arrayLayers * pCreateInfo->samples;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        d = d > 1 ? d / 2 : 1;
    }
    image->size = (total + kImageAlignment - 1) & ~(kImageAlignment - 1);
    *pImage = reinterpret_cast<VkImage>(image);
    return VK_SUCCESS;
}

void __vk_DestroyImage(VkDevice device, VkImage image, const VkAllocationCallbacks *) {
    __vk_DestroyObject(reinterpret_cast<__vkDevice *>(device), __VK_OBJECT_IMAGE, reinterpret_cast<void *>(image));
}

void __vk_GetImageMemoryRequirements(VkDevice, VkImage image, VkMemoryRequirements *pMemoryRequirements) {
    const Image *img = reinterpret_cast<const Image *>(image);
    pMemoryRequirements->size = img->size;
    pMemoryRequirements->alignment = kImageAlignment;
    pMemoryRequirements->memoryTypeBits = kImageMemoryTypes;
}
