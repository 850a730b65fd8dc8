/* Surfaces and swapchains: the per-platform surface table the surface
 * commands dispatch through, and the common head of every swapchain (its
 * own operation table). A swapchain is made by the platform of its
 * surface, so its operations always match that surface; the rest of the
 * record belongs to that platform. Swapchains follow create/destroy: the
 * platform allocates the object (type __VK_OBJECT_SWAPCHAIN) and its
 * destroy operation frees it. */
#ifndef VK_SWAPCHAIN_H
#define VK_SWAPCHAIN_H

#include <stdint.h>

#include <vulkan/vk_icd.h>
#include <vulkan/vulkan.h>

#include "vk_object.h"

struct __vkSwapchain;

/* The operations of one platform's surfaces, in table order. An empty slot
 * (a platform whose operation is not built) makes the command fail with
 * VK_ERROR_SURFACE_LOST_KHR, or do nothing for DestroySurface. */
typedef struct __vkSurfaceOps {
    /* Must free the surface record. */
    void (*DestroySurface)(VkInstance instance, VkSurfaceKHR surface,
                           const VkAllocationCallbacks *pAllocator);
    PFN_vkGetPhysicalDeviceSurfaceSupportKHR GetPhysicalDeviceSurfaceSupport;
    PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR GetPhysicalDeviceSurfaceCapabilities;
    PFN_vkGetPhysicalDeviceSurfaceFormatsKHR GetPhysicalDeviceSurfaceFormats;
    PFN_vkGetPhysicalDeviceSurfacePresentModesKHR GetPhysicalDeviceSurfacePresentModes;
    PFN_vkGetDeviceGroupSurfacePresentModesKHR GetDeviceGroupSurfacePresentModesKHR;
    PFN_vkGetPhysicalDevicePresentRectanglesKHR GetPhysicalDevicePresentRectanglesKHR;
    /* Must leave *pSwapchain untouched on failure. */
    PFN_vkCreateSwapchainKHR CreateSwapchain;
} __vkSurfaceOps;

/* Platform value of Android window surfaces; every other value is a
 * display-plane surface (VkIcdSurfaceDisplay). */
#define __VK_SURFACE_PLATFORM_ANDROID 9

/* The Android member of the surface table. */
extern "C" const __vkSurfaceOps __vk_AndroidSurfaceOps;
/* Destroys the signals behind the device's Android native fences; only
 * once its queues are idle (vkDestroyDevice). */
void __vki_ReleaseNativeFenceSignals(struct __vkDevice *device);

/* Records into commandBuffer the chip's copy of the image's first layer
 * (at most extent) into a buffer of rowLength pixels per line and
 * bufferHeight lines: VK_ERROR_FEATURE_NOT_PRESENT while the chip's copy is
 * not built, else its result. */
VkResult __vki_RecordSwapchainCopy(VkDevice device, VkCommandBuffer commandBuffer, VkImage image,
                                   VkExtent2D extent, VkBuffer buffer, uint32_t rowLength,
                                   uint32_t bufferHeight);

/* The command pool (resettable buffers, family 0) and the one primary
 * command buffer of a swapchain; on failure the caller
 * destroys the pool. */
VkResult __vki_CreateSwapchainCommandBuffer(VkDevice device, VkCommandPool *pPool,
                                            VkCommandBuffer *pCommandBuffer);

/* Begins the command buffer, records into it through record (null: records
 * nothing), ends it and submits it alone without a fence; the first
 * failure is returned. */
VkResult __vki_RecordAndSubmit(VkQueue queue, VkCommandBuffer commandBuffer,
                               VkResult (*record)(void *context), void *context);

/* The operations every swapchain carries. */
typedef struct __vkSwapchainOps {
    /* Frees the swapchain, its images and their memory. */
    void (*destroy)(VkDevice device, struct __vkSwapchain *swapchain,
                    const VkAllocationCallbacks *pAllocator);
    /* Count-and-fill of the swapchain's images. */
    VkResult (*getImages)(VkDevice device, struct __vkSwapchain *swapchain, uint32_t *pCount,
                          VkImage *pImages);
    VkResult (*acquireNextImage)(VkDevice device, struct __vkSwapchain *swapchain, uint64_t timeout,
                                 VkSemaphore semaphore, VkFence fence, uint32_t *pImageIndex);
    /* Shows image index; pNext is the present info's chain. */
    VkResult (*queuePresentSingle)(VkQueue queue, const void *pNext,
                                   struct __vkSwapchain *swapchain, uint32_t index);
} __vkSwapchainOps;

typedef struct __vkSwapchain {
    __vkObjectHeader header;
    __vkSwapchainOps ops;
} __vkSwapchain;

#endif
