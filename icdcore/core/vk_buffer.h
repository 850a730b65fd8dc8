/* Buffers: the __vkBuffer object with its requirements and the memory bound
 * to it. Views, samplers and the requirement queries join this file where
 * they are built. */
#ifndef VK_BUFFER_H
#define VK_BUFFER_H

#include "vk_device.h"

typedef struct __vkBuffer {
    __vkObjectHeader header;
    __vkDevice *device;
    VkAllocationCallbacks allocator; /* given at creation, else the device's */
    VkBufferCreateInfo createInfo;   /* pointers kept as given */
    VkMemoryRequirements requirements;
    __vkDeviceMemory *memory;  /* bound memory, NULL while unbound */
    VkDeviceSize memoryOffset; /* bytes into the bound memory */
    /* Memory the buffer owns (internal buffers of the driver): freed with the
     * buffer. */
    __vkDeviceMemory *ownedMemory;
} __vkBuffer;

VkResult __vk_CreateBuffer(VkDevice device, const VkBufferCreateInfo *pCreateInfo,
                           const VkAllocationCallbacks *pAllocator, VkBuffer *pBuffer);
/* Frees owned memory and the object; NULL is ignored. */
void __vk_DestroyBuffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks *pAllocator);

#endif
