/* Buffers: creation with the requirements of the create info, destruction
 * with the memory the buffer owns. */
#include "vk_buffer.h"

#include "vk_memory.h"
#include "vk_handle.h"

namespace {

/* Memory types a buffer can live in (both of the physical device's). */
constexpr uint32_t kBufferMemoryTypes = 0x3;
/* Transfer bits and every usage bit from 0x100 up need 8-byte alignment. */
constexpr VkBufferUsageFlags kPlainUsageBits = 0xFCu;

VkDeviceSize bufferAlignment(VkBufferUsageFlags usage) {
    VkDeviceSize a = (usage & VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ? 8 : 0;
    if (usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT)
        a = 16;
    if (usage &
        (VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT))
        a = 256; /* the physical device's texel, uniform and storage offset alignment */
    if ((usage & ~kPlainUsageBits) != 0 && a < 8)
        a = 8;
    return a;
}

} // namespace

VkResult __vk_CreateBuffer(VkDevice device, const VkBufferCreateInfo *pCreateInfo,
                           const VkAllocationCallbacks *pAllocator, VkBuffer *pBuffer) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    void *object = nullptr;
    const VkResult r = __vk_CreateObject(dev, __VK_OBJECT_BUFFER, sizeof(__vkBuffer), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkBuffer *buf = static_cast<__vkBuffer *>(object);
    buf->device = dev;
    buf->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    buf->createInfo = *pCreateInfo;
    buf->requirements.size = pCreateInfo->size;
    buf->requirements.alignment = bufferAlignment(pCreateInfo->usage);
    buf->requirements.memoryTypeBits = kBufferMemoryTypes;
    *pBuffer = __vk_ToHandle(buf);
    return VK_SUCCESS;
}

void __vk_DestroyBuffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks *) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkBuffer *buf = __vk_FromHandle<__vkBuffer>(buffer);
    if (buf == nullptr)
        return;
    if (buf->ownedMemory != nullptr)
        __vk_FreeMemory(device, __vk_ToHandle(buf->ownedMemory), nullptr);
    __vk_DestroyObject(dev, __VK_OBJECT_BUFFER, buf);
}
