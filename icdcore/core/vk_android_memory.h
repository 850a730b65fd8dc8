/* Android side of device memory: hardware buffers imported through the
 * buffer allocator's record or through their fd, memory exported as a new
 * hardware buffer, and the tile status an imported buffer object hands to
 * the image bound to it. */
#ifndef VK_ANDROID_MEMORY_H
#define VK_ANDROID_MEMORY_H

#include <android/hardware_buffer.h>
#include <vulkan/vulkan.h>
#include <vulkan/vulkan_android.h>

#include "gralloc_talmora_handle.h"

struct __vkDevice;
struct __vkDeviceMemory;
struct __vkImage;

/* Buffer-object record behind a native handle of the buffer allocator, or
 * NULL. A handle that fails the version/count/magic check is logged (tag
 * "vulkan") with `func` and `line`; the record pointer is trusted only when
 * the handle names this process, and only with the record's magic. */
const gralloc_talmora_bo_t *__vki_BoRecordFromHandle(const native_handle_t *handle,
                                                     const char *func, int line);

/* Tells the other users of the buffer object behind handle how the GPU left
 * the image: the object's tiling record (tiling mode 1, 2 or 4, else 0;
 * tile-status mode 0 for an object outside any pool, else 3 compressed or 2;
 * compression option 1 or 2, else 0; the fast-clear value of the first
 * tile-status entry), then a new timestamp. Nothing for an image without
 * tile-status entries or a handle without a record (a failed check is
 * logged with func and line). */
void __vki_PublishBufferTiling(const struct __vkImage *image, const native_handle_t *handle,
                               const char *func, int line);

/* Imports a buffer object of the allocator into a new memory object. */
VkResult __ImportMemoryFromBo(struct __vkDevice *device, const gralloc_talmora_bo_t *record,
                              const VkAllocationCallbacks *pAllocator,
                              struct __vkDeviceMemory **pMemory);
/* Imports a hardware buffer through its native handle's fd. */
VkResult __ImportMemoryFromAHardware(struct __vkDevice *device, const AHardwareBuffer *buffer,
                                     const VkAllocationCallbacks *pAllocator,
                                     struct __vkDeviceMemory **pMemory);

/* The hardware-buffer steps of vkAllocateMemory: an import info imports
 * (an export info in the same chain is then ignored, so nothing is made
 * twice); else an export info with the hardware-buffer type allocates a
 * new buffer and imports it. */
VkResult __vki_AllocateAndroidMemory(struct __vkDevice *device,
                                     const VkMemoryAllocateInfo *pAllocateInfo,
                                     const VkAllocationCallbacks *pAllocator,
                                     VkDeviceMemory *pMemory);
/* True when the chain asks for a hardware-buffer import or export. */
bool __vki_IsAndroidMemoryRequest(const VkMemoryAllocateInfo *pAllocateInfo);

/* Binding memory that holds a hardware buffer: the memory's tile-status
 * record moves to the image. */
void __vki_BindAndroidMemory(struct __vkDevice *device, struct __vkImage *image,
                             struct __vkDeviceMemory *memory);

/* Binds the memory of an Android native buffer (its allocator handle and
 * gralloc usage) to an image, which owns the memory from then on: through
 * the allocator's record, else through the handle's fd. VK_SUCCESS only
 * with the image bound; VK_ERROR_INVALID_EXTERNAL_HANDLE for bad handles
 * and fds, VK_ERROR_INITIALIZATION_FAILED for failed buffer-object
 * queries. With a record and a tile status, writes the buffer object's
 * tiling record. */
VkResult __BindAndroidNativeBufferMemory(struct __vkDevice *device, const native_handle_t *handle,
                                         uint64_t usage, const VkAllocationCallbacks *pAllocator,
                                         struct __vkImage *image);

/* True on the SoC pairing of 3D core M1 revision R1 with 2D core M2
 * revision R5, whose 2D core reads tiles of mode 4 where others read 2. */
bool __vki_IsSocPairM1R1M2R5(const struct __vkDevice *device);

/* Lays an image out again for the hardware buffer it is bound to: linear
 * (mode 1, 16 x 4), else the given tiling mode, else the tiled layout of
 * its format; records the tiling in its create info. 0, or -1 for an image
 * without a level table. */
int __AdjustAlignForAHardware(struct __vkDevice *device, struct __vkImage *image, int linear,
                              uint32_t tiling);

/* The end of vkCreateImage: an image whose create info chains a native
 * buffer (Android's loader making a swapchain image) is bound to that
 * buffer's memory; VK_SUCCESS without one. */
VkResult __vki_BindNativeBufferAtCreate(struct __vkDevice *device, const VkImageCreateInfo *ci,
                                        const VkAllocationCallbacks *pAllocator,
                                        struct __vkImage *image);
/* The image's own resettable command pool (family 0) and one primary
 * command buffer for the GPU mask 1, made once; the image destroys them. */
VkResult __vki_CreateImageInternalCommandBuffer(struct __vkDevice *device, struct __vkImage *image);

#endif
