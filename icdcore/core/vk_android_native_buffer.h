/* The structure Android's Vulkan loader chains to VkImageCreateInfo to make
 * a swapchain image over a window buffer (VK_ANDROID_native_buffer, laid
 * out as the registry defines it). The extension is kept out of the
 * standard headers, so the driver declares its structure itself. */
#ifndef VK_ANDROID_NATIVE_BUFFER_H
#define VK_ANDROID_NATIVE_BUFFER_H

#include <stdint.h>
#include <vulkan/vulkan.h>

#define __VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID ((VkStructureType)1000010000)

typedef struct __vkNativeBufferUsage2ANDROID {
    uint64_t consumer;
    uint64_t producer;
} __vkNativeBufferUsage2ANDROID;

typedef struct __vkNativeBufferANDROID {
    VkStructureType sType;
    const void *pNext;
    const void *handle; /* the buffer's native handle */
    int stride;
    int format;
    int usage;
    __vkNativeBufferUsage2ANDROID usage2;
} __vkNativeBufferANDROID;

#endif
