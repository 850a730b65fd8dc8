/* API queries on a physical device and on the instance's device group:
 * features, properties, formats, image-format limits, queue families,
 * memory, external handles, and the device extensions the driver offers. */
#ifndef VK_PHYSICAL_DEVICE_QUERIES_H
#define VK_PHYSICAL_DEVICE_QUERIES_H

#include <stdint.h>

#include <vulkan/vulkan.h>

/* Device extensions the driver offers, in their fixed order; vkCreateDevice
 * accepts exactly these names. */
#define __VK_DEVICE_EXTENSION_COUNT 49u
extern const VkExtensionProperties __vkDeviceExtensions[__VK_DEVICE_EXTENSION_COUNT];

/* 1 when the device extension at this index of __vkDeviceExtensions is
 * advertised (and accepted by vkCreateDevice): the driver has the entries of
 * every command it adds, its effects work, and so does every extension of
 * the list it requires. */
int __vki_DeviceExtensionAdvertised(uint32_t index);
/* For a name of the driver's instance-extension table: 1 when it is
 * advertised, 0 when not; -1 for any other name. */
int __vki_InstanceExtensionState(const char *name);

/* The external-handle answers: what can be done with a handle type (a
 * single bit) for images, buffers, binary and timeline semaphores and
 * fences. Writes features, export-from and compatible types into answer
 * (all 0 when unsupported) and returns 1 when the type is supported. A
 * type is supported when the driver has a row for it and advertises the
 * row's extension (assumeAdvertised skips that check, for tests of the
 * rows themselves). */
typedef enum __vkExternalKind {
    __VK_EXTERNAL_IMAGE_MEMORY,
    __VK_EXTERNAL_BUFFER_MEMORY,
    __VK_EXTERNAL_BINARY_SEMAPHORE,
    __VK_EXTERNAL_TIMELINE_SEMAPHORE,
    __VK_EXTERNAL_FENCE
} __vkExternalKind;
int __vki_ExternalHandleAnswer(__vkExternalKind kind, uint32_t handleType, int assumeAdvertised,
                               uint32_t answer[3]);

/* vkGetPhysicalDeviceFormatProperties2 and
 * vkGetPhysicalDeviceImageFormatProperties2 as they answer once the
 * extensions behind external handles and DRM format modifiers are
 * advertised (assumeAdvertised 1, for tests of those answers), or as they
 * answer now (0, what the entries do). */
void __vki_GetFormatProperties2(VkPhysicalDevice physicalDevice, VkFormat format,
                                VkFormatProperties2 *properties, int assumeAdvertised);
VkResult __vki_GetImageFormatProperties2(VkPhysicalDevice physicalDevice,
                                         const VkPhysicalDeviceImageFormatInfo2 *info,
                                         VkImageFormatProperties2 *properties,
                                         int assumeAdvertised);

/* 1 when vkCreateDevice asks for a feature the physical device reports
 * VK_FALSE for: in pEnabledFeatures or in a feature structure of the chain
 * (VkPhysicalDeviceFeatures2, the Vulkan 1.1 to 1.3 and extension feature
 * structures the features query fills). */
struct __vkPhysicalDevice;
int __vki_RequestsMissingFeature(const struct __vkPhysicalDevice *physicalDevice,
                                 const VkPhysicalDeviceFeatures *features, const void *pNext);

/* Per device and extension: whether vkCreateDevice enabled it. */
typedef struct __vkExtensionEnable {
    uint32_t enabled;
} __vkExtensionEnable;

/* Largest image dimension with and without 8K texture support. */
#define __VK_IMAGE_DIMENSION_8K 8192u
#define __VK_IMAGE_DIMENSION_2K 2048u
/* maxResourceSize of every image format. */
#define __VK_MAX_RESOURCE_SIZE 0x80000000ull

VkResult
__vk_EnumeratePhysicalDeviceGroups(VkInstance instance, uint32_t *pPhysicalDeviceGroupCount,
                                   VkPhysicalDeviceGroupProperties *pPhysicalDeviceGroupProperties);
VkResult __vk_EnumerateDeviceLayerProperties(VkPhysicalDevice physicalDevice,
                                             uint32_t *pPropertyCount,
                                             VkLayerProperties *pProperties);
VkResult __vk_EnumerateDeviceExtensionProperties(VkPhysicalDevice physicalDevice,
                                                 const char *pLayerName, uint32_t *pPropertyCount,
                                                 VkExtensionProperties *pProperties);

#endif
