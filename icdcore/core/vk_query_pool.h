/* Query pools: per query a record whose event tells whether the result is
 * available, and one result buffer in device memory that the chip layer's
 * words write (and the host, for timestamps recorded as values). Pools
 * follow create/destroy: vkCreateQueryPool allocates them. */
#ifndef VK_QUERY_POOL_H
#define VK_QUERY_POOL_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vk_object.h"

struct __vkQueryPool;

typedef struct __vkQueryRecord {
    uint32_t queryType; /* VkQueryType of the pool */
    struct __vkQueryPool *pool;
    uint32_t index;        /* position in the pool */
    uint32_t controlFlags; /* VkQueryControlFlags of the last begin */
    VkEvent event;         /* set when the result is available */
    uint32_t active;       /* a begin was recorded (set by the chip layer) */
} __vkQueryRecord;

typedef struct __vkQueryPool {
    __vkObjectHeader header;
    uint32_t queryCount;
    __vkQueryRecord *records; /* queryCount records, the pool's callbacks */
    /* count x 64 bytes (or x occlusionBytes when more) rounded up to 4 KiB, bound at offset 0 to
     * its own memory (memory type 0). Timestamps are the u64 at 8 x query. */
    VkBuffer resultBuffer;
    VkDeviceMemory resultMemory;
    /* Occlusion pools: bytes of one query's results, every GPU's partial
     * sample counts (the chip layer's layout); 0 for other types. */
    uint32_t occlusionBytes;
} __vkQueryPool;

/* Bytes of result memory per query, and the rounding of the whole. */
#define __VK_QUERY_RESULT_BYTES 64u
#define __VK_QUERY_POOL_ALIGN 4096u

#endif
