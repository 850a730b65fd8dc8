/* The chip layer's reads of query results. */
#ifndef VARNO5_QUERY_H
#define VARNO5_QUERY_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkDevice;
struct __vkQueryPool;

/* Chip slot 47: the value of a query from the pool's result memory.
 * Timestamps are the u64 at byte 8 x query. The other query types need the
 * result entries that their begin and end words write, which are not
 * built: VK_ERROR_FEATURE_NOT_PRESENT. VK_ERROR_MEMORY_MAP_FAILED when the
 * memory has no CPU mapping. */
VkResult varno5_getQueryResult(struct __vkDevice *device, struct __vkQueryPool *pool,
                               uint32_t query, uint64_t *value);

#endif
