// Objects made through the library's exported entries (linked in, no
// loader): the device and the recording command buffer that the trace
// tests and the trace benchmark call on.
#ifndef EXPORTED_OBJECTS_H
#define EXPORTED_OBJECTS_H

#include <vulkan/vulkan.h>

namespace exported {

/* A device with one queue of family 0; next is the create info's chain. */
inline VkResult createDevice(VkPhysicalDevice physical, VkDevice *out, const void *next = nullptr) {
    static const float priority = 1.0f;
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkDeviceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    ci.pNext = next;
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &q;
    return vkCreateDevice(physical, &ci, nullptr, out);
}

/* A primary command buffer of a pool of its own (*pool, for the caller to
 * destroy once it is not null), begun when asked. */
inline VkResult createCommandBuffer(VkDevice device, bool begin, VkCommandPool *pool,
                                    VkCommandBuffer *out) {
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    *pool = VK_NULL_HANDLE;
    VkResult r = vkCreateCommandPool(device, &pci, nullptr, pool);
    if (r != VK_SUCCESS)
        return r;
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = *pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    r = vkAllocateCommandBuffers(device, &ai, out);
    if (r != VK_SUCCESS || !begin)
        return r;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    return vkBeginCommandBuffer(*out, &bi);
}

} // namespace exported

#endif
