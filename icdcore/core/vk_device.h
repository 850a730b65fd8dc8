/* The logical device: the parts that the object model, the memory report
 * and private data rely on. Queues, the chip function table and the rest of
 * the device join this record where they are built. */
#ifndef VK_DEVICE_H
#define VK_DEVICE_H

#include "qx_chip_feature.h"
#include "vk_chip_table.h"
#include "vk_object.h"
#include "vk_physical_device_queries.h"
#include "vk_queue.h"
#include "vk_surf_node.h"

struct __vkPhysicalDevice;
struct __vkComputeBlitProgRes;
struct __vkChipFuncTable;
struct __vkCmdBufferOps;
struct varno5_chipModule;

/* Slots of the hardware-fence pool (16 bytes each: 512 KiB of staging
 * memory) and the staging buffer's size and memory size in bytes. */
#define __VK_HW_FENCE_COUNT 32768u
#define __VK_HW_FENCE_SLOT_BYTES 16u
#define __VK_STAGING_BUFFER_BYTES 0x40000u
#define __VK_STAGING_MEMORY_BYTES 0x80000u

/* GPU cores one device can drive (one kernel context id each). */
#define __VK_MAX_DEVICE_CORES 8
/* Physical devices one logical device of a device group spans. */
#define __VK_MAX_GROUP_DEVICES 2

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

    /* The physical devices the device spans: a device group's, in the
     * application's order (device index k is groupDevices[k]), else the
     * creating one alone; multiDevice is set with two or more. */
    struct __vkPhysicalDevice *groupDevices[__VK_MAX_GROUP_DEVICES];
    uint32_t groupDeviceCount;
    uint32_t multiDevice;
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
    /* The chip function table bound at creation (the device's own copy
     * below, filled for its chip row; null on a bare device record), the
     * writer table of command words, and the chip module that table slot 0
     * built. */
    struct __vkChipFuncTable *chipTable;
    struct __vkChipFuncTable chipFuncs;
    const struct __vkCmdBufferOps *cmdBufferOps;
    struct varno5_chipModule *chipModule;
    /* What slot 0 tells the core when it builds the chip module (the core
     * never looks inside the module): the GPU cores the module drives (0
     * before it is built; the core takes 0 as 1). */
    uint32_t chipCoreCount;
    /* GPU addresses of the sampler- and texture-descriptor address tables
     * (0 while the tables are not allocated). */
    uint32_t samplerDescTableGpu;
    uint32_t textureDescTableGpu;
    /* Their memories (chips with flag word 13 bit 2; VK_NULL_HANDLE else). */
    VkDeviceMemory samplerDescTableMemory;
    VkDeviceMemory textureDescTableMemory;
    /* Address-limit flag of the chip layer: the enabled robustBufferAccess,
     * after the application-specific settings. */
    uint32_t addressLimit;
    /* Image-robustness flag: robustImageAccess as enabled at creation
     * (VkPhysicalDeviceImageRobustnessFeatures or the Vulkan 1.3 features);
     * compiles and links of the chip layer ask for robust image access. */
    uint32_t imageRobustness;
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
    /* Device mutex: guards the hardware-fence pool's allocation and freeing. */
    qxMUTEX mutex;
    /* Hardware-fence pool: one occupancy bit per 16-byte slot of the staging
     * memory, the index of the last slot handed out (-1 at creation) and the
     * number of slots in use. */
    uint32_t hwFenceBits[__VK_HW_FENCE_COUNT / 32];
    int32_t hwFenceCursor;
    uint32_t hwFenceCount;
    /* Internal staging buffer (256 KiB) bound to 512 KiB of device memory;
     * the memory holds the hardware-fence slots. */
    VkBuffer stagingBuffer;
    VkDeviceMemory stagingMemory;
    /* Attribute global memory (chips with flag word 12 bit 29): four
     * regions of 32 KiB per GPU core from a 4 KiB-aligned base. */
    VkDeviceMemory attributeMemory;
    uint32_t attributeRegions[4];
    /* Semaphores that export a native fence, in creation order (nodes from
     * the device callbacks); released at device destruction. */
    struct __vkSemaphoreNode *exportHead;
    struct __vkSemaphoreNode *exportTail;
    /* Image-level targets (vk_image_target.h) and the mutex that guards
     * the list. */
    struct __vkImageLevelTarget *imageTargetHead;
    qxMUTEX imageTargetMutex;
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
/* Allocates the attribute global memory and records its four region
 * addresses; a failure leaves no memory. */
VkResult __vki_AllocateAttributeGlobalMem(__vkDevice *device);
/* The device-wide descriptor address tables: 640 texture and 80 sampler
 * entries of 32-bit GPU addresses, in memory type 0. On failure neither is
 * kept and the error is returned. */
VkResult __vki_AllocateHwTxSamplerDescAddrTable(__vkDevice *device);
/* Frees both tables; a device without them is fine. */
void __vki_FreeHwTxSamplerDescAddrTable(__vkDevice *device);

/* Application id detected by the device's instance (0 when none). */
uint32_t __vki_DeviceApplicationId(const __vkDevice *device);
/* True when the device drives more than one GPU core. */
int __vki_DeviceIsMultiGpu(const __vkDevice *device);

/* A device-memory object (type 21). The first fields are what the memory
 * report reads; the memory's node stays locked for the object's whole life,
 * so its CPU pointer is valid from allocation to release. */
typedef struct __vkDeviceMemory {
    __vkObjectHeader header;
    VkDeviceSize requestedSize;   /* allocationSize of the request */
    VkDeviceSize allocatedSize;   /* the memory's size in bytes (of the node for imports) */
    int32_t externalFd;           /* fd of an fd import or export; -1 when none */
    uint32_t sharedId;            /* id shared with other processes of an external memory */
    void *importedHardwareBuffer; /* Android hardware buffer (one reference held) or NULL */
    struct __vkDevice *device;
    VkAllocationCallbacks allocator; /* given to the call, else the device's */
    /* Copy of the caller's allocate info; imports that build the object
     * themselves store sType 5 and the node's size. */
    VkMemoryAllocateInfo allocateInfo;
    uint32_t mapped;    /* 1 between map and unmap */
    uint32_t alignment; /* 256 for every object */
    __vkSurfNode node;
    uint32_t gpuAddress; /* of the locked node */
    void *cpuPointer;    /* of the locked node */
    VkDeviceSize mappedOffset;
    VkDeviceSize mappedSize;           /* VK_WHOLE_SIZE replaced by size - offset */
    uint32_t hardwareBufferFormat;     /* VkFormat of the hardware buffer */
    struct __vkTileStatus *tileStatus; /* of an imported buffer object, until bound */
    uint32_t imported;                 /* 1 for fd and foreign-node imports */
    uint32_t heapCounted;              /* 1 when its size is in the heap's used bytes */
} __vkDeviceMemory;

#endif
