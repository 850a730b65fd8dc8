/* API queries on a physical device and on the instance's device group:
 * features, properties, formats, image-format limits, queue families,
 * memory, external handles, and the device extensions the driver offers. */
#ifndef VK_PHYSICAL_DEVICE_QUERIES_H
#define VK_PHYSICAL_DEVICE_QUERIES_H

#include <stdint.h>

#include <vulkan/vulkan.h>

/* Device extensions the driver offers, in their fixed order; vkCreateDevice
 * accepts exactly these names. */
#define __VK_DEVICE_EXTENSION_COUNT 47u
extern const VkExtensionProperties __vkDeviceExtensions[__VK_DEVICE_EXTENSION_COUNT];

/* 1 when the device extension at this index of __vkDeviceExtensions is
 * advertised (and accepted by vkCreateDevice): the driver has the entries of
 * every command it adds, its effects work, and so does every extension of
 * the list it requires. */
int __vki_DeviceExtensionAdvertised(uint32_t index);
/* For a name of the driver's instance-extension table: 1 when it is
 * advertised, 0 when not; -1 for any other name. */
int __vki_InstanceExtensionState(const char *name);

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
