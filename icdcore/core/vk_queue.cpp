/* Queue objects: creation with the device, lookup by family and index, and
 * destruction with the device. */
#include "vk_queue.h"

#include <cstring>

#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"

VkResult __vki_CheckQueueCreateInfos(uint32_t count, const VkDeviceQueueCreateInfo *infos) {
    if (count > __VK_QUEUE_FAMILY_COUNT || (count != 0 && infos == nullptr))
        return VK_ERROR_INITIALIZATION_FAILED;
    for (uint32_t i = 0; i < count; ++i) {
        const VkDeviceQueueCreateInfo &q = infos[i];
        if (q.queueFamilyIndex >= __VK_QUEUE_FAMILY_COUNT || q.queueCount == 0 ||
            q.queueCount > __VK_QUEUES_PER_FAMILY || q.pQueuePriorities == nullptr)
            return VK_ERROR_INITIALIZATION_FAILED;
        for (uint32_t k = 0; k < i; ++k)
            if (infos[k].queueFamilyIndex == q.queueFamilyIndex)
                return VK_ERROR_INITIALIZATION_FAILED;
    }
    return VK_SUCCESS;
}

VkResult __vk_CreateDeviceQueues(__vkDevice *dev, uint32_t count,
                                 const VkDeviceQueueCreateInfo *infos) {
    const VkAllocationCallbacks &a = dev->allocator;
    dev->queueCreateInfoCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        const VkDeviceQueueCreateInfo &q = infos[i];
        const size_t bytes = sizeof(__vkQueue) * q.queueCount;
        void *mem = a.pfnAllocation(a.pUserData, bytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
        if (mem == nullptr) {
            __vk_DestroyDeviceQueues(dev);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        std::memset(mem, 0, bytes);
        __vkQueue *queues = static_cast<__vkQueue *>(mem);
        for (uint32_t k = 0; k < q.queueCount; ++k) {
            __vkQueue &queue = queues[k];
            queue.loaderMagic = __VK_LOADER_MAGIC;
            queue.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_QUEUE;
            queue.device = dev;
            queue.flags = q.flags;
            queue.familyIndex = q.queueFamilyIndex;
            std::memcpy(&queue.priorityBits, &q.pQueuePriorities[k], 4);
            queue.deviceIndex = 0;
            queue.primary = 1;
        }
        dev->queues[q.queueFamilyIndex] = queues;
        dev->queueCounts[q.queueFamilyIndex] = q.queueCount;
    }
    return VK_SUCCESS;
}

void __vk_DestroyDeviceQueues(__vkDevice *dev) {
    const VkAllocationCallbacks &a = dev->allocator;
    for (uint32_t f = 0; f < __VK_QUEUE_FAMILY_COUNT; ++f) {
        if (dev->queues[f] != nullptr)
            a.pfnFree(a.pUserData, dev->queues[f]);
        dev->queues[f] = nullptr;
        dev->queueCounts[f] = 0;
    }
    dev->queueCreateInfoCount = 0;
}

namespace {

/* The queue of a family and index, or NULL for one the device did not create. */
__vkQueue *findQueue(VkDevice device, uint32_t family, uint32_t index,
                     VkDeviceQueueCreateFlags flags) {
    const __vkDevice *dev = __vk_FromHandle<const __vkDevice>(device);
    if (dev == nullptr || family >= __VK_QUEUE_FAMILY_COUNT || index >= dev->queueCounts[family])
        return nullptr;
    __vkQueue *queue = &dev->queues[family][index];
    return queue->flags == flags ? queue : nullptr;
}

} // namespace

void __vk_GetDeviceQueue(VkDevice device, uint32_t queueFamilyIndex, uint32_t queueIndex,
                         VkQueue *pQueue) {
    /* vkGetDeviceQueue only returns queues created without flags. */
    __vkQueue *queue = findQueue(device, queueFamilyIndex, queueIndex, 0);
    *pQueue = __vk_ToHandle(queue);
}

void __vk_GetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2 *pQueueInfo, VkQueue *pQueue) {
    __vkQueue *queue =
        findQueue(device, pQueueInfo->queueFamilyIndex, pQueueInfo->queueIndex, pQueueInfo->flags);
    *pQueue = __vk_ToHandle(queue);
}
