/* Device memory: allocation, import, release, mapping, cache maintenance
 * and binding of __vkDeviceMemory objects (the record itself is in
 * vk_device.h). The driver's own GPU buffers go through the same
 * allocate and free calls with memory type 0. Objects follow the
 * create/destroy lifecycle: each call allocates the object itself. */
#ifndef VK_MEMORY_H
#define VK_MEMORY_H

#include <stdint.h>

#include <vulkan/vulkan.h>

/* Alignment of every device-memory allocation, in bytes. */
#define __VK_MEMORY_ALIGNMENT 256u
/* memoryTypeIndex of swapchain images: allocates with kernel flag
 * __VK_MEMORY_SWAPCHAIN_FLAGS. */
#define __VK_MEMORY_TYPE_SWAPCHAIN 0xFF00u
#define __VK_MEMORY_SWAPCHAIN_FLAGS 0x04000000u

/* What __vk_ImportMemory wraps. */
#define __VK_IMPORT_USER_MEMORY 0u
#define __VK_IMPORT_NAMED_NODE 1u
#define __VK_IMPORT_FD 2u

typedef struct __vkImportMemoryDesc {
    uint32_t kind; /* __VK_IMPORT_* */
    union {
        uint64_t physical; /* user memory: CPU physical address, ~0 when unknown */
        struct {
            uint32_t name; /* named node: its name */
            uint32_t pool; /* and its pool */
        } named;
        int32_t fd; /* file descriptor; owned by the memory on success */
    } first;
    uint64_t logical; /* user memory: CPU logical address */
} __vkImportMemoryDesc;

/* vkAllocateMemory: VK_SUCCESS; VK_ERROR_OUT_OF_DEVICE_MEMORY above the
 * heap; VK_ERROR_OUT_OF_HOST_MEMORY for allocation and export failures;
 * VK_ERROR_INVALID_EXTERNAL_HANDLE for an fd the kernel cannot wrap or an
 * Android hardware buffer (not supported); else the device-control
 * mapping. Every failure leaves nothing behind and *pMemory NULL. */
/* Kernel command 40: a new fd of the node's memory in *fd. */
VkResult __vki_ExportNodeFd(const struct __vkDevice *device, const struct __vkSurfNode *node,
                            int *fd);

VkResult __vk_AllocateMemory(VkDevice device, const VkMemoryAllocateInfo *pAllocateInfo,
                             const VkAllocationCallbacks *pAllocator, VkDeviceMemory *pMemory);
/* Wraps existing memory (user memory, a named node, a file descriptor)
 * into a new, locked memory object marked imported. */
VkResult __vk_ImportMemory(VkDevice device, const VkMemoryAllocateInfo *pAllocateInfo,
                           const __vkImportMemoryDesc *desc,
                           const VkAllocationCallbacks *pAllocator, VkDeviceMemory *pMemory);
/* Reports the release, unlocks and releases the node, closes the fd and
 * destroys the object; NULL is ignored. */
void __vk_FreeMemory(VkDevice device, VkDeviceMemory memory,
                     const VkAllocationCallbacks *pAllocator);

VkResult __vk_MapMemory(VkDevice device, VkDeviceMemory memory, VkDeviceSize offset,
                        VkDeviceSize size, VkMemoryMapFlags flags, void **ppData);
void __vk_UnmapMemory(VkDevice device, VkDeviceMemory memory);
/* Cache maintenance for ranges of memory that has an fd (shared with
 * another user); other memory needs none. The first failure is returned. */
VkResult __vk_FlushMappedMemoryRanges(VkDevice device, uint32_t memoryRangeCount,
                                      const VkMappedMemoryRange *pMemoryRanges);
VkResult __vk_InvalidateMappedMemoryRanges(VkDevice device, uint32_t memoryRangeCount,
                                           const VkMappedMemoryRange *pMemoryRanges);
/* Leaves the output untouched. */
void __vk_GetDeviceMemoryCommitment(VkDevice device, VkDeviceMemory memory,
                                    VkDeviceSize *pCommittedMemoryInBytes);

VkResult __vk_BindBufferMemory(VkDevice device, VkBuffer buffer, VkDeviceMemory memory,
                               VkDeviceSize memoryOffset);
VkResult __vk_BindBufferMemory2(VkDevice device, uint32_t bindInfoCount,
                                const VkBindBufferMemoryInfo *pBindInfos);
/* Stores the memory in the image and allocates its tile status. */
VkResult __vk_BindImageMemory(VkDevice device, VkImage image, VkDeviceMemory memory,
                              VkDeviceSize memoryOffset);
VkResult __vk_BindImageMemory2(VkDevice device, uint32_t bindInfoCount,
                               const VkBindImageMemoryInfo *pBindInfos);

/* A new fd of exported memory (opaque fd or dma-buf); the caller owns it. */
VkResult __vk_GetMemoryFdKHR(VkDevice device, const VkMemoryGetFdInfoKHR *pGetFdInfo, int *pFd);
VkResult __vk_GetMemoryFdPropertiesKHR(VkDevice device,
                                       VkExternalMemoryHandleTypeFlagBits handleType, int fd,
                                       VkMemoryFdPropertiesKHR *pMemoryFdProperties);
uint64_t __vk_GetDeviceMemoryOpaqueCaptureAddress(VkDevice device,
                                                  const VkDeviceMemoryOpaqueCaptureAddressInfo *);

#endif
