/* Object model of the Vulkan driver: the common header of driver objects,
 * the object type numbers, the per-device object lists, and the shared
 * utilities (memory report, private data, masked CRC-32, regions, hash
 * table, name matching). */
#ifndef VK_OBJECT_H
#define VK_OBJECT_H

#include <stddef.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

#include "kal_gpu.h"

/* First eight bytes of every dispatchable handle, as the Vulkan loader
 * expects them. */
#define __VK_LOADER_MAGIC 0x01CDC0DEull
/* Object tags are this base plus the __vkObjectType value. */
#define __VK_OBJECT_TAG_BASE 0xABCDu

typedef enum __vkObjectType {
    __VK_OBJECT_FENCE = 0,
    __VK_OBJECT_SEMAPHORE = 1,
    __VK_OBJECT_EVENT = 2,
    __VK_OBJECT_QUERY_POOL = 3,
    __VK_OBJECT_BUFFER = 4,
    __VK_OBJECT_BUFFER_VIEW = 5,
    __VK_OBJECT_IMAGE = 6,
    __VK_OBJECT_IMAGE_VIEW = 7,
    __VK_OBJECT_SHADER_MODULE = 8,
    __VK_OBJECT_PIPELINE_CACHE = 9,
    __VK_OBJECT_PIPELINE = 10,
    __VK_OBJECT_PIPELINE_LAYOUT = 11,
    __VK_OBJECT_SAMPLER = 12,
    __VK_OBJECT_DESCRIPTOR_SET = 13,
    __VK_OBJECT_DESCRIPTOR_SET_LAYOUT = 14,
    __VK_OBJECT_DESCRIPTOR_POOL = 15,
    __VK_OBJECT_DESCRIPTOR_UPDATE_TEMPLATE = 16,
    __VK_OBJECT_FRAMEBUFFER = 17,
    __VK_OBJECT_RENDER_PASS = 18,
    __VK_OBJECT_COMMAND_POOL = 19,
    __VK_OBJECT_COMMAND_BUFFER = 20,
    __VK_OBJECT_DEVICE_MEMORY = 21,
    __VK_OBJECT_SWAPCHAIN = 22,
    __VK_OBJECT_SURFACE = 23,
    __VK_OBJECT_YCBCR_CONVERSION = 24,
    __VK_OBJECT_ACCELERATION_STRUCTURE = 25,
    __VK_OBJECT_DEFERRED_OPERATION = 26,
    __VK_OBJECT_INSTANCE = 28,
    __VK_OBJECT_PHYSICAL_DEVICE = 29,
    __VK_OBJECT_DEVICE = 30,
    __VK_OBJECT_QUEUE = 31,
    __VK_OBJECT_DISPLAY = 33,
    __VK_OBJECT_DEBUG_REPORT_CALLBACK = 34
} __vkObjectType;

/* Number of listed object types (0 to 26). */
#define __VK_OBJECT_LIST_COUNT 27
#define __VK_OBJECT_LIST_BUCKETS 16

struct __vkDevice;

/* The start of every object made by __vk_CreateObject. */
typedef struct __vkObjectHeader {
    uint64_t loaderMagic;          /* __VK_LOADER_MAGIC */
    uint32_t tag;                  /* __VK_OBJECT_TAG_BASE + type */
    struct __vkDevice *device;     /* owning device */
    uint32_t memoryId;             /* device memory only: id reported to the memory report */
    struct __vkObjectHeader *next; /* link in the device's object list bucket */
} __vkObjectHeader;

/* Per-type statistics hook: (device, object, +1 on insert / -1 on remove). */
typedef int32_t (*__vkObjectStatFunc)(struct __vkDevice *device, void *object, int32_t delta);

typedef struct __vkObjectList {
    __vkObjectHeader *buckets[__VK_OBJECT_LIST_BUCKETS];
    qxMUTEX mutex;
    __vkObjectStatFunc statFunc;
    uint32_t finalized;
} __vkObjectList;

/* Bucket of an object in its type's list: the low 32 bits of the handle
 * folded to four bits. */
uint32_t __vk_ObjectBucket(const void *object);

/* Creates an object of the given type and size (bytes, at least the
 * header) through the device's allocation callbacks: zeroed, header
 * written. VK_ERROR_OUT_OF_HOST_MEMORY leaves *object untouched. */
VkResult __vk_CreateObject(struct __vkDevice *device, int32_t type, size_t size, void **object);
/* Frees an object of __vk_CreateObject; NULL is ignored. Returns 0. */
int32_t __vk_DestroyObject(struct __vkDevice *device, int32_t type, void *object);
/* The same through the application's allocation callbacks of the create
 * (or destroy) call when it gives some (the device's otherwise): an object
 * the application made with its pAllocator takes its memory from it, and is
 * destroyed with compatible callbacks (a Vulkan rule). */
VkResult __vk_CreateObjectFrom(struct __vkDevice *device, const VkAllocationCallbacks *pAllocator,
                               int32_t type, size_t size, void **object);
int32_t __vk_DestroyObjectFrom(struct __vkDevice *device, const VkAllocationCallbacks *pAllocator,
                               int32_t type, void *object);

/* The device's 27 object lists: set up once (a second call does nothing),
 * torn down once (leftover objects are freed without their destroy). */
int32_t __vk_InitObjectLists(struct __vkDevice *device);
int32_t __vk_FiniObjectLists(struct __vkDevice *device);
/* Inserting twice keeps one copy; removing an unlisted object does nothing. */
int32_t __vk_InsertObject(struct __vkDevice *device, int32_t type, void *object);
int32_t __vk_RemoveObject(struct __vkDevice *device, int32_t type, void *object);

/* Calls the application's device memory report callback, when the device
 * has one, for an event on a device-memory object. */
void __vki_SetDeviceMemoryReport(struct __vkDevice *device, void *memory, VkObjectType objectType,
                                 uint64_t objectHandle, VkDeviceMemoryReportEventTypeEXT event);

/* Private data (VK_EXT_private_data): a slot is the first entry of a chain
 * of (object type, handle, value) entries. */
typedef struct __vkPrivateDataEntry {
    uint64_t data;
    uint32_t objectType;   /* 0 while free */
    uint64_t objectHandle; /* 0 while free */
    struct __vkPrivateDataEntry *next;
} __vkPrivateDataEntry;

VkResult __vk_CreatePrivateDataSlot(VkDevice device, const VkPrivateDataSlotCreateInfo *createInfo,
                                    const VkAllocationCallbacks *allocator,
                                    VkPrivateDataSlot *slot);
void __vk_DestroyPrivateDataSlot(VkDevice device, VkPrivateDataSlot slot,
                                 const VkAllocationCallbacks *allocator);
VkResult __vk_SetPrivateData(VkDevice device, VkObjectType objectType, uint64_t objectHandle,
                             VkPrivateDataSlot slot, uint64_t data);
void __vk_GetPrivateData(VkDevice device, VkObjectType objectType, uint64_t objectHandle,
                         VkPrivateDataSlot slot, uint64_t *data);

/* Standard reflected CRC-32 (polynomial 0xEDB88320) of size bytes. */
uint32_t __vk_utils_crc32(const void *data, size_t size);
/* CRC-32 of the per-array CRCs of data[i] AND mask[i] (size[i] bytes each),
 * taken as count little-endian u32 values. At most 8 arrays; 0 for none. */
#define __VK_CRC_MAX_ARRAYS 8
uint32_t __vk_utils_evalCrc32_masked_array(const void *const *data, const void *const *mask,
                                           const uint32_t *size, uint32_t count);

/* Two-component integer regions (offsets, sizes, coordinates). */
typedef struct __vkRegion {
    int32_t x, y;
} __vkRegion;
void __vk_utils_region_set(__vkRegion *dst, int32_t x, int32_t y);
void __vk_utils_region_copy(__vkRegion *dst, const __vkRegion *src);
void __vk_utils_region_add(__vkRegion *dst, const __vkRegion *a, const __vkRegion *b);
void __vk_utils_region_minus(__vkRegion *dst, const __vkRegion *a, const __vkRegion *b);
void __vk_utils_region_mul(__vkRegion *dst, const __vkRegion *a, int32_t k);
/* dst = b + k * a */
void __vk_utils_region_mad(__vkRegion *dst, const __vkRegion *a, int32_t k, const __vkRegion *b);
int __vk_utils_region_equal(const __vkRegion *a, const __vkRegion *b);
/* a >= b in both components, compared as unsigned values. */
int __vk_utils_region_gequal(const __vkRegion *a, const __vkRegion *b);

/* Hash table with LRU eviction per bucket; callers lock it themselves. */
typedef void (*__vkHashFreeFunc)(const VkAllocationCallbacks *allocator, void *object);

typedef struct __vkHashEntry {
    void *object;
    uint32_t bucket;
    void *key; /* copy of key-length bytes */
    uint32_t refCount;
    uint32_t stamp;  /* LRU stamp */
    uint32_t locked; /* non-zero: never evicted */
    struct __vkHashEntry *next;
} __vkHashEntry;

typedef struct __vkHashTable {
    __vkHashEntry **buckets;
    uint32_t *counts;
    uint32_t bucketCount; /* power of two */
    uint32_t bucketLimit; /* 0xFFFFFFFF: no limit */
    uint32_t keyLength;   /* bytes */
    uint32_t stamp;       /* LRU clock */
    __vkHashFreeFunc freeFunc;
} __vkHashTable;

__vkHashTable *__vk_utils_hashCreate(const VkAllocationCallbacks *allocator, uint32_t keyLength,
                                     uint32_t bucketCount, uint32_t bucketLimit,
                                     __vkHashFreeFunc freeFunc);
void __vk_utils_hashDestory(const VkAllocationCallbacks *allocator, __vkHashTable *table);
/* Frees every entry (through the free callback); the table stays usable. */
void __vk_utils_hashClear(const VkAllocationCallbacks *allocator, __vkHashTable *table);
__vkHashEntry *__vk_utils_hashAddObj(const VkAllocationCallbacks *allocator, __vkHashTable *table,
                                     void *object, const void *key, uint32_t locked);
__vkHashEntry *__vk_utils_hashFindObjByKey(__vkHashTable *table, const void *key);
uint32_t __vk_utils_hashTraverse(__vkHashTable *table, void *context,
                                 uint32_t (*func)(void *context, void *object));
void __vk_utils_objAddRef(__vkHashEntry *entry);
void __vk_utils_objReleaseRef(__vkHashEntry *entry);

/* 1 when the stored pattern (every byte complemented) occurs in string. */
int __vk_utils_reverseMatch(const char *string, const char *storedPattern);

/* A readable pattern turned into its stored form at compile time: every
 * byte complemented, the terminator kept 0. */
template <size_t N> struct __vkStoredPattern { char text[N]; };
template <size_t N> constexpr __vkStoredPattern<N> __vk_StoredPattern(const char (&s)[N]) {
    __vkStoredPattern<N> p{};
    for (size_t i = 0; i + 1 < N; ++i)
        p.text[i] = static_cast<char>(~static_cast<unsigned char>(s[i]));
    p.text[N - 1] = '\0';
    return p;
}

#endif
