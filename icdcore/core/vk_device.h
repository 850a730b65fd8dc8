/* The logical device: the parts that the object model, the memory report
 * and private data rely on. Queues, the chip function table and the rest of
 * the device join this record where they are built. */
#ifndef VK_DEVICE_H
#define VK_DEVICE_H

#include "qx_chip_feature.h"
#include "vk_object.h"
#include "vk_physical_device_queries.h"
#include "vk_queue.h"

struct __vkPhysicalDevice;
struct __vkComputeBlitProgRes;

/* GPU cores one device can drive (one kernel context id each). */
#define __VK_MAX_DEVICE_CORES 8

/* A range of GPU addresses that user memory of the device may lie in
 * without a kernel lock: [gpuStart, gpuStart + bytes). Only ranges with
 * flags 0 are used for that. */
typedef struct __vkMemoryRange {
    uint64_t gpuStart;
    uint64_t bytes;
    uint32_t flags;
} __vkMemoryRange;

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

    /* Kernel context ids of the GPU cores in use (command 15), with the
     * core each belongs to, and the kernel context word that every request
     * of the device carries at byte 32 (0 before the first context). */
    uint32_t contextCount;
    uint32_t contextIds[__VK_MAX_DEVICE_CORES];
    uint32_t contextCores[__VK_MAX_DEVICE_CORES];
    uint64_t kernelContext;
    /* Chip rows of the physical device: 3D, and 2D (null without a match). */
    const qxsCHIP_FEATURE_RECORD *row3d;
    const qxsCHIP_FEATURE_RECORD *row2d;
    /* Chip switches decided at creation from the 3D row (at most one of the
     * two tile-status switches is set) and the compression value (1 or 2). */
    uint32_t switchA;
    uint32_t compressedTileStatus;
    uint32_t tileStatus;
    uint32_t compressionValue;
    /* Memory ranges where user memory needs no kernel lock; none by default. */
    const __vkMemoryRange *memoryRanges;
    uint32_t memoryRangeCount;
    /* Compute-blit programs built outside the chip module's slots (first,
     * last) and the mutex that guards the list and the entries' use counts. */
    struct __vkComputeBlitProgRes *computeBlitHead;
    struct __vkComputeBlitProgRes *computeBlitTail;
    qxMUTEX computeBlitMutex;
    /* Queues: the number of queue create infos, and per family its queue
     * array and queue count. */
    uint32_t queueCreateInfoCount;
    __vkQueue *queues[__VK_QUEUE_FAMILY_COUNT];
    uint32_t queueCounts[__VK_QUEUE_FAMILY_COUNT];
} __vkDevice;

/* Builds the device record that vkCreateDevice completes with its queues
 * have queues: the allocator, the enabled-extension records (any name of
 * __vkDeviceExtensions), the kernel contexts, the chip switches and the
 * object lists; no queues. vkDestroyDevice releases it. */
VkResult __vki_CreateDeviceRecord(VkPhysicalDevice physicalDevice,
                                  const VkDeviceCreateInfo *createInfo,
                                  const VkAllocationCallbacks *allocator, VkDevice *device);

/* Sets the chip switches and the compression value of a device from its 3D
 * row (all 0 without a row). */
void __vki_SetChipSwitches(__vkDevice *device);
/* Application id detected by the device's instance (0 when none). */
uint32_t __vki_DeviceApplicationId(const __vkDevice *device);
/* True when the device drives more than one GPU core. */
int __vki_DeviceIsMultiGpu(const __vkDevice *device);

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
