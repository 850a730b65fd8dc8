/* The validation layer's shared checks: object identity by type tag, owning
 * devices, alignments, the set and command-buffer cascades, the object
 * lists of a device and its sweep at destruction, and the instance
 * barriers. The members themselves are generated from vk_valid_rows.txt
 * (vk_valid_gen.cpp); each makes its row's checks in order, calls the core
 * only when all hold, and keeps the device's object lists current. */
#ifndef VK_VALID_H
#define VK_VALID_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vk_handle.h"
#include "vk_object.h"

/* Refusals of the layer. Negative, like every VkResult failure, so that a
 * caller testing for result < 0 sees them as failures. */
#define __VK_ERROR_INVALID_POINTER static_cast<VkResult>(-501)
#define __VK_ERROR_INVALID_VALUE static_cast<VkResult>(-502)
#define __VK_ERROR_INVALID_OBJECT static_cast<VkResult>(-503)
#define __VK_ERROR_WRONG_DEVICE static_cast<VkResult>(-514)
#define __VK_ERROR_INVALID_ALIGNMENT static_cast<VkResult>(-515)

/* Bits of VkBufferCreateInfo::usage the layer accepts: the nine of Vulkan
 * 1.0, plus VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT when the physical
 * device reports the bufferDeviceAddress feature. */
#define __VK_VALID_BUFFER_USAGE_1_0 0x1FFu
#define __VK_VALID_BUFFER_USAGE_DEVICE_ADDRESS 0x20000u

/* 1 when the object at address carries the tag of type: at the header's
 * tag field (offset 8, which the loader's dispatch pointer in the first
 * eight bytes of a dispatchable object leaves alone), or at offset 0 for
 * display modes and debug-report callbacks. NULL is never of any type. */
int __vki_ValidTag(const void *object, int32_t type);

template <typename H> inline int __vki_ValidKind(H handle, int32_t type) {
    return __vki_ValidTag(__vki_HandleAddress(handle), type);
}

/* The set behind a descriptor set handle (NULL for a NULL handle or a
 * free pool entry). */
void *__vki_ValidSetObject(VkDescriptorSet handle);
/* 1 when the set behind the handle exists and carries the set tag. */
int __vki_ValidSet(VkDescriptorSet handle);

/* 1 when the object (buffer or device memory) was made by device. */
int __vki_ValidOwner(VkDevice device, const void *object);
template <typename H> inline int __vki_ValidOwnedBy(VkDevice device, H handle) {
    return __vki_ValidOwner(device, __vki_HandleAddress(handle));
}

/* offset is a multiple of alignment; an alignment of 0 lets only 0 pass. */
int __vki_ValidAligned(uint64_t offset, uint64_t alignment);

/* 1 when every one of the count handles carries the tag of type. */
template <typename H> inline int __vki_ValidEach(const H *handles, uint64_t count, int32_t type) {
    for (uint64_t i = 0; i < count; ++i) {
        if (!__vki_ValidKind(handles[i], type))
            return 0;
    }
    return 1;
}

/* Checks of single members that read driver records. */
int __vki_ValidMemoryTypeIndex(VkDevice device, uint32_t memoryTypeIndex);
int __vki_ValidMemoryMapped(VkDeviceMemory memory);
int __vki_ValidMemoryRange(VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize size);
int __vki_ValidMemoryLazy(VkDevice device, VkDeviceMemory memory);
int __vki_ValidBufferUsage(VkDevice device, VkBufferUsageFlags usage);
int __vki_ValidBufferUnbound(VkBuffer buffer);
int __vki_ValidBufferViewOffset(VkDevice device, const VkBufferViewCreateInfo *info);
int __vki_ValidBufferViewRange(const VkBufferViewCreateInfo *info);
int __vki_ValidBufferViewUsage(const VkBufferViewCreateInfo *info);
int __vki_ValidBindBufferAlignment(VkDevice device, VkBuffer buffer, VkDeviceSize offset);
int __vki_ValidBindBufferRange(VkBuffer buffer, VkDeviceMemory memory, VkDeviceSize offset);
int __vki_ValidBindBufferType(VkBuffer buffer, VkDeviceMemory memory);
int __vki_ValidQueryRange(VkQueryPool pool, uint32_t firstQuery, uint32_t queryCount);
int __vki_ValidQueueFamily(VkPhysicalDevice physicalDevice, uint32_t queueFamilyIndex);
int __vki_ValidQueueIndex(VkDevice device, uint32_t queueIndex);
/* Every mapped range, in order: sType, memory present, owner and mapped
 * (the first failure's code, else VK_SUCCESS); checkEnd also tests each
 * range's end against its allocation. */
VkResult __vki_ValidMappedRanges(VkDevice device, uint32_t count, const VkMappedMemoryRange *ranges,
                                 int checkEnd);
/* Each submit's command-buffer array and its command buffers, in order. */
VkResult __vki_ValidSubmits(uint32_t count, const VkSubmitInfo *submits);
VkResult __vki_ValidSubmits2(uint32_t count, const VkSubmitInfo2 *submits);
/* Every handle present and its pool entry holding a set. */
int __vki_ValidBoundSets(uint32_t count, const VkDescriptorSet *sets);
/* Every write, then every copy, carries its sType. */
int __vki_ValidDescriptorUpdates(uint32_t writeCount, const VkWriteDescriptorSet *writes,
                                 uint32_t copyCount, const VkCopyDescriptorSet *copies);

/* List upkeep by handle (descriptor sets by the set behind the handle). */
void __vki_ValidInsert(VkDevice device, int32_t type, const void *object);
void __vki_ValidRemove(VkDevice device, int32_t type, const void *object);
void __vki_ValidInsertSets(VkDevice device, uint32_t count, const VkDescriptorSet *sets);
void __vki_ValidInsertEach(VkDevice device, int32_t type, uint32_t count,
                           const void *const *objects);

/* Cascades. Every entry is checked before any leaves its list, so a
 * refusal leaves the lists as they were. NULL handles among those freed
 * are skipped, as Vulkan allows. */
VkResult __vki_ValidPoolSets(VkDevice device, VkDescriptorPool pool);
VkResult __vki_ValidFreeSets(VkDevice device, uint32_t count, const VkDescriptorSet *sets);
VkResult __vki_ValidFreeCommandBuffers(VkDevice device, uint32_t count,
                                       const VkCommandBuffer *buffers);
void __vki_ValidRemovePoolCommandBuffers(VkDevice device, VkCommandPool pool);

/* vkDestroyDevice: destroys every object still listed through its own
 * destroy routine (children with their pools), finishes the lists and
 * destroys the device. */
void __vki_ValidDestroyDevice(VkDevice device, const VkAllocationCallbacks *pAllocator);
/* Waits for a global set-up or instance change in progress, then returns. */
void __vki_ValidGlobalBarrier(void);
/* Waits for a physical-device initialisation in progress on the instance. */
void __vki_ValidPhysicalDeviceBarriers(VkInstance instance);

#endif
