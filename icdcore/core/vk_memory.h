/* Device memory: allocation and release of __vkDeviceMemory objects (the
 * record itself is in vk_device.h). The driver's own GPU buffers go through
 * the same two calls with memory type 0. */
#ifndef VK_MEMORY_H
#define VK_MEMORY_H

#include <vulkan/vulkan.h>

/* Alignment of every device-memory allocation, in bytes. */
#define __VK_MEMORY_ALIGNMENT 256u

/* Creates the object (type 21): VK_SUCCESS, VK_ERROR_OUT_OF_HOST_MEMORY, or
 * VK_ERROR_OUT_OF_DEVICE_MEMORY for a size above the heap or an unknown
 * memory type. Reports the allocation (or its failure) to the device's
 * memory-report callback. */
VkResult __vk_AllocateMemory(VkDevice device, const VkMemoryAllocateInfo *pAllocateInfo,
                             const VkAllocationCallbacks *pAllocator, VkDeviceMemory *pMemory);
/* Reports the release and destroys the object; NULL is ignored. */
void __vk_FreeMemory(VkDevice device, VkDeviceMemory memory,
                     const VkAllocationCallbacks *pAllocator);

#endif
