/* Buffers: the __vkBuffer object (type 4) with its alignment and size rules
 * and memory requirements (also the device-level query), buffer device
 * addresses. Objects follow create/destroy: the calls allocate them. */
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
    /* Owned copy of the chained VkExternalMemoryBufferCreateInfo, or NULL. */
    VkExternalMemoryBufferCreateInfo *externalInfo;
} __vkBuffer;

VkResult __vk_CreateBuffer(VkDevice device, const VkBufferCreateInfo *pCreateInfo,
                           const VkAllocationCallbacks *pAllocator, VkBuffer *pBuffer);
/* An internal buffer of the driver (transfer source and destination) of
 * bufferBytes, bound at offset 0 to memoryBytes of memory of its own
 * (memory type 0). On failure what was made is left in the outputs for the
 * caller to release with the rest of its object. */
VkResult __vki_CreateBoundBuffer(VkDevice device, VkDeviceSize bufferBytes,
                                 VkDeviceSize memoryBytes, VkBuffer *buffer,
                                 VkDeviceMemory *memory);
/* Frees owned memory and the object; NULL is ignored. */
void __vk_DestroyBuffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks *pAllocator);

void __vk_GetBufferMemoryRequirements(VkDevice device, VkBuffer buffer,
                                      VkMemoryRequirements *pMemoryRequirements);
void __vk_GetBufferMemoryRequirements2(VkDevice device,
                                       const VkBufferMemoryRequirementsInfo2 *pInfo,
                                       VkMemoryRequirements2 *pMemoryRequirements);
/* The requirements a buffer of that create info would have, without one. */
void __vk_GetDeviceBufferMemoryRequirements(VkDevice device,
                                            const VkDeviceBufferMemoryRequirements *pInfo,
                                            VkMemoryRequirements2 *pMemoryRequirements);
/* The bound memory's GPU address plus the bind offset. */
VkDeviceAddress __vk_GetBufferDeviceAddress(VkDevice device,
                                            const VkBufferDeviceAddressInfo *pInfo);
uint64_t __vk_GetBufferOpaqueCaptureAddress(VkDevice device,
                                            const VkBufferDeviceAddressInfo *pInfo);

/* The dedicated-allocation answer shared by buffers and images: both
 * members of a chained VkMemoryDedicatedRequirements set when the external
 * handle types are exactly one of the given single types. */
void __vki_WriteDedicatedAnswer(VkMemoryRequirements2 *out, VkExternalMemoryHandleTypeFlags types,
                                const VkExternalMemoryHandleTypeFlags *single, uint32_t count);

#endif
