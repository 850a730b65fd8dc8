/* Device memory: the object, the heap check and the memory report. Video
 * memory behind the object (the kernel node, mapping, import and export)
 * joins this file where it is built. */
#include "vk_memory.h"

#include "vk_device.h"
#include "vk_instance.h"
#include "vk_handle.h"

namespace {

/* Memory types the physical device reports (see vk_physical_device.cpp). */
constexpr uint32_t kMemoryTypeCount = 2;

} // namespace

VkResult __vk_AllocateMemory(VkDevice device, const VkMemoryAllocateInfo *pAllocateInfo,
                             const VkAllocationCallbacks *, VkDeviceMemory *pMemory) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    const VkDeviceSize heapSize = dev->physicalDevice->memoryProperties.memoryHeaps[0].size;
    if (pAllocateInfo->memoryTypeIndex >= kMemoryTypeCount ||
        pAllocateInfo->allocationSize > heapSize) {
        __vkDeviceMemory failed = {};
        failed.requestedSize = pAllocateInfo->allocationSize;
        failed.externalFd = -1;
        __vki_SetDeviceMemoryReport(dev, &failed, VK_OBJECT_TYPE_DEVICE_MEMORY, 0,
                                    VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATION_FAILED_EXT);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    void *object = nullptr;
    const VkResult r =
        __vk_CreateObject(dev, __VK_OBJECT_DEVICE_MEMORY, sizeof(__vkDeviceMemory), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkDeviceMemory *mem = static_cast<__vkDeviceMemory *>(object);
    mem->requestedSize = pAllocateInfo->allocationSize;
    mem->allocatedSize = pAllocateInfo->allocationSize;
    mem->externalFd = -1;
    __vki_SetDeviceMemoryReport(dev, mem, VK_OBJECT_TYPE_DEVICE_MEMORY,
                                reinterpret_cast<uint64_t>(mem),
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    *pMemory = __vk_ToHandle(mem);
    return VK_SUCCESS;
}

void __vk_FreeMemory(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks *) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    __vkDeviceMemory *mem = __vk_FromHandle<__vkDeviceMemory>(memory);
    if (mem == nullptr)
        return;
    __vki_SetDeviceMemoryReport(dev, mem, VK_OBJECT_TYPE_DEVICE_MEMORY,
                                reinterpret_cast<uint64_t>(mem),
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
    __vk_DestroyObject(dev, __VK_OBJECT_DEVICE_MEMORY, mem);
}
