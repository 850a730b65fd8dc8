/* The driver's layer over the platform's AHardwareBuffer functions, and the
 * two Vulkan commands of Android hardware buffers. */
#ifndef VK_ANDROID_HARDWARE_BUFFER_H
#define VK_ANDROID_HARDWARE_BUFFER_H

#include <stdint.h>

#include <android/hardware_buffer.h>
#include <vulkan/vulkan.h>
#include <vulkan/vulkan_android.h>

/* Allocates a hardware buffer for an image or buffer of this size, Vulkan
 * format, create flags and usage (usage 0 and flags 0 for buffers): the
 * format's hardware-buffer row, else BLOB with data-buffer usage. The new
 * buffer holds one reference for the caller. 0, or -1 when the platform
 * refuses. */
int __VK_constructAHardwareBuffer(uint32_t width, uint32_t height, uint32_t layers, VkFormat format,
                                  VkImageCreateFlags createFlags, VkImageUsageFlags imageUsage,
                                  AHardwareBuffer **pBuffer);
/* Takes or drops one reference: VK_SUCCESS, or
 * VK_ERROR_INVALID_EXTERNAL_HANDLE for NULL. */
VkResult __VK_acquireAHardwareBuffer(AHardwareBuffer *buffer);
VkResult __VK_releaseAHardwareBuffer(AHardwareBuffer *buffer);
/* The buffer's description, zeroed first (all zero for NULL). */
AHardwareBuffer_Desc __VK_descAHardwareBuffer(const AHardwareBuffer *buffer);

/* Byte size of a native handle of the buffer allocator, read only when the
 * handle passes its version, count and magic checks: VK_SUCCESS, or
 * VK_ERROR_INVALID_EXTERNAL_HANDLE for any other handle (other allocators,
 * freed or truncated handles, NULL). */
VkResult __vki_AllocatorHandleSize(const native_handle_t *handle, uint64_t *size);

VkResult __vk_GetAndroidHardwareBufferPropertiesANDROID(
    VkDevice device, const struct AHardwareBuffer *buffer,
    VkAndroidHardwareBufferPropertiesANDROID *pProperties);
VkResult
__vk_GetMemoryAndroidHardwareBufferANDROID(VkDevice device,
                                           const VkMemoryGetAndroidHardwareBufferInfoANDROID *pInfo,
                                           struct AHardwareBuffer **pBuffer);

#endif
