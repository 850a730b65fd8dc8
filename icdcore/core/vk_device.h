/* The logical device: the parts that the object model, the memory report
 * and private data rely on. Queues, the chip function table and the rest of
 * the device join this record where they are built. */
#ifndef VK_DEVICE_H
#define VK_DEVICE_H

#include "vk_object.h"
#include "vk_physical_device_queries.h"

struct __vkPhysicalDevice;

typedef struct __vkDevice {
    uint64_t loaderMagic; /* __VK_LOADER_MAGIC */
    uint32_t tag;         /* __VK_OBJECT_TAG_BASE + __VK_OBJECT_DEVICE (44011) */
    struct __vkPhysicalDevice *physicalDevice;
    /* Callbacks every device-scope allocation goes through: the
     * application's from vkCreateDevice, else the instance's. */
    VkAllocationCallbacks allocator;
    /* One list of live objects per object type 0 to 26. */
    __vkObjectList objectLists[__VK_OBJECT_LIST_COUNT];
    /* VK_EXT_device_memory_report: set when the application chained a
     * VkDeviceDeviceMemoryReportCreateInfoEXT at creation. */
    uint32_t memoryReportEnabled;
    PFN_vkDeviceMemoryReportCallbackEXT memoryReportCallback;
    void *memoryReportUserData;
    /* Source of device-memory ids for the memory report (atomic). */
    volatile int32_t memoryIdCounter;
    /* One record per entry of __vkDeviceExtensions, same order: which
     * extensions vkCreateDevice enabled. */
    __vkExtensionEnable enabledExtensions[__VK_DEVICE_EXTENSION_COUNT];
} __vkDevice;

/* The parts of a device-memory object that the memory report reads. */
typedef struct __vkDeviceMemory {
    __vkObjectHeader header;
    VkDeviceSize requestedSize;   /* allocationSize of the request */
    VkDeviceSize allocatedSize;   /* bytes actually allocated */
    int32_t externalFd;           /* exported or imported fd, -1 or 0 when none */
    uint32_t sharedId;            /* id shared with other processes of an external memory */
    void *importedHardwareBuffer; /* imported Android hardware buffer or NULL */
} __vkDeviceMemory;

#endif
