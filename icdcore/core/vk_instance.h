/* The instance: layers and extensions it accepts, the application's
 * identity and its classification, the GPU cores the kernel driver reports,
 * the driver's environment switches, and the process-wide instance list. */
#ifndef VK_INSTANCE_H
#define VK_INSTANCE_H

#include <vulkan/vulkan.h>

#ifdef __cplusplus
#include <mutex>
#endif

#include "kal_gpu.h"
#include "vk_physical_device.h"

/* Physical devices one instance holds. */
#define __VK_MAX_PHYSICAL_DEVICES 2
/* GPU ids kept from the GPU list, and core records kept from the second query. */
#define __VK_MAX_GPUS 4
#define __VK_MAX_CORE_RECORDS 8
#define __VK_CORE_RECORD_BYTES 40
#define __VK_NAME_BYTES 256

/* Multi-GPU modes. */
#define __VK_MGPU_COMBINED 1
#define __VK_MGPU_AFFINITY 2
#define __VK_MGPU_SINGLE 3
#define __VK_MGPU_MULTI_DEVICE 4

#define __VK_API_VERSION 0x00403000u

typedef struct __vkInstance {
    uint64_t loaderMagic; /* __VK_LOADER_MAGIC */
    uint32_t tag;         /* 44009 */
    uint32_t physicalDeviceCount;
    __vkPhysicalDevice physicalDevices[__VK_MAX_PHYSICAL_DEVICES];
    /* Device-group record: every group enumeration reports one group. */
    uint32_t groupCount;
    VkPhysicalDeviceGroupProperties group;
    char applicationName[__VK_NAME_BYTES];
    uint32_t applicationVersion;
    char engineName[__VK_NAME_BYTES];
    uint32_t engineVersion;
    uint32_t apiVersion;
    VkAllocationCallbacks allocator;
    uint32_t multiGpuMode;
    uint32_t affinityCore;
    uint32_t useConstRegForUbo;
    uint32_t dual16;
    uint32_t gpuCount;
    uint32_t gpuIds[__VK_MAX_GPUS];
    uint32_t coreRecordCount;
    uint8_t coreRecords[__VK_MAX_CORE_RECORDS][__VK_CORE_RECORD_BYTES];
    uint32_t applicationId;
    uint32_t processId;
    uint32_t engineId;
    struct __vkInstance *next;
} __vkInstance;

/* The process-wide list of live instances, guarded by __vkGlobalMutex. The
 * mutex itself is made and deleted (with the first and the last instance)
 * under the set-up lock, which instance creation and destruction hold across
 * the set-up, the linking and the unlinking, so that no thread uses a mutex
 * another thread deletes. */
extern __vkInstance *__vkInstanceList;
extern qxMUTEX __vkGlobalMutex;
extern const VkAllocationCallbacks __vkDefaultAllocator;

/* Per-process set-up (the entry layer): creates __vkGlobalMutex when it
 * does not exist (first global call of the process or of a forked child, or
 * after the last instance went) and chooses the current dispatch table. */
VkResult __vk_InitializeGlobals(void);
/* The same with __vki_SetUpLock held by the caller. */
VkResult __vki_InitializeGlobalsLocked(void);
#ifdef __cplusplus
/* Serialises the per-process set-up, instance creation and destruction. */
std::mutex &__vki_SetUpLock(void);
#endif
/* Puts the entry layer back into its no-instance table; called with
 * __vkGlobalMutex held when the last instance is destroyed. */
void __vki_ResetDispatchToNoInstance(void);

VkResult __vk_CreateInstance(const VkInstanceCreateInfo *createInfo,
                             const VkAllocationCallbacks *allocator, VkInstance *instance);
void __vk_DestroyInstance(VkInstance instance, const VkAllocationCallbacks *allocator);
VkResult __vk_EnumerateInstanceLayerProperties(uint32_t *count, VkLayerProperties *properties);
VkResult __vk_EnumerateInstanceExtensionProperties(const char *layerName, uint32_t *count,
                                                   VkExtensionProperties *properties);
VkResult __vk_EnumerateInstanceVersion(uint32_t *apiVersion);

/* Name checks of vkCreateInstance, exposed for tests. */
int __vki_IsValidLayerName(const char *name);

#endif
