// A device of a physical-device group, made through the loader: every
// physical device of the group, created on the first, with one queue of
// family 0 and the feature structures of next (none when NULL).
#ifndef LOADER_DEVICE_GROUP_H
#define LOADER_DEVICE_GROUP_H

#include <vulkan/vulkan.h>

namespace loadertest {

inline VkResult createGroupDevice(PFN_vkCreateDevice create,
                                  const VkPhysicalDeviceGroupProperties &group,
                                  const VkAllocationCallbacks *allocator, VkDevice *device,
                                  const void *next = nullptr) {
    static const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceGroupDeviceCreateInfo members{};
    members.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_DEVICE_CREATE_INFO;
    members.pNext = next;
    members.physicalDeviceCount = group.physicalDeviceCount;
    members.pPhysicalDevices = group.physicalDevices;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.pNext = &members;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &queue;
    return create(group.physicalDevices[0], &dci, allocator, device);
}

} // namespace loadertest

#endif
