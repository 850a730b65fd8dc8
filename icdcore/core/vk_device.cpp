/* Logical devices: creation with the extension check and the enabled-
 * extension records, and destruction. Queues, the chip function table and
 * the device's GPU resources are added to this record where they are
 * built; until then a device carries its allocator, its object lists and
 * which extensions it enabled. */
#include <cstring>

#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_instance.h"

VkResult __vk_CreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo *pCreateInfo,
                           const VkAllocationCallbacks *pAllocator, VkDevice *pDevice) {
    __vkPhysicalDevice *pd = reinterpret_cast<__vkPhysicalDevice *>(physicalDevice);
    __vkExtensionEnable enabled[__VK_DEVICE_EXTENSION_COUNT] = {};
    for (uint32_t i = 0; i < pCreateInfo->enabledExtensionCount; ++i) {
        const char *name = pCreateInfo->ppEnabledExtensionNames[i];
        bool known = false;
        for (uint32_t k = 0; k < __VK_DEVICE_EXTENSION_COUNT && name != nullptr; ++k) {
            if (std::strcmp(name, __vkDeviceExtensions[k].extensionName) == 0) {
                enabled[k].enabled = 1;
                known = true;
            }
        }
        if (!known) return VK_ERROR_EXTENSION_NOT_PRESENT;
    }

    const VkAllocationCallbacks &a = pAllocator != nullptr ? *pAllocator : pd->instance->allocator;
    void *mem = a.pfnAllocation(a.pUserData, sizeof(__vkDevice), 8, VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
    if (mem == nullptr) return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memset(mem, 0, sizeof(__vkDevice));
    __vkDevice *dev = static_cast<__vkDevice *>(mem);
    dev->loaderMagic = __VK_LOADER_MAGIC;
    dev->tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_DEVICE;
    dev->physicalDevice = pd;
    dev->allocator = a;
    std::memcpy(dev->enabledExtensions, enabled, sizeof enabled);
    __vk_InitObjectLists(dev);
    *pDevice = reinterpret_cast<VkDevice>(dev);
    return VK_SUCCESS;
}

void __vk_DestroyDevice(VkDevice device, const VkAllocationCallbacks *pAllocator) {
    __vkDevice *dev = reinterpret_cast<__vkDevice *>(device);
    if (dev == nullptr) return;
    __vk_FiniObjectLists(dev);
    const VkAllocationCallbacks &a = pAllocator != nullptr ? *pAllocator : dev->allocator;
    a.pfnFree(a.pUserData, dev);
}
