/* Queries on the chip: the occlusion counter's begin and end words, host
 * reads of query results and their copies into buffers on the GPU.
 *
 * Occlusion results: each of the G GPUs (G > 1 only in the combined
 * multi-GPU mode) writes one u32 partial sample count per GPU core (K
 * cores) into a block of Kb bytes (K x 4 rounded up to 4, 8, 16, 16, 32,
 * 32, 32 or 32 for K = 1..8); query q of GPU g has its block at byte
 * (q x G + g) x Kb of the pool's result memory. */
#ifndef VARNO5_QUERY_H
#define VARNO5_QUERY_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vk_chip_table.h"

struct __vkDevice;
struct __vkQueryPool;
struct __vkCommandBuffer;

/* GPUs, cores per GPU and bytes of one GPU's block of an occlusion query. */
typedef struct varno5_queryLayout {
    uint32_t gpus;
    uint32_t cores;
    uint32_t blockBytes;
} varno5_queryLayout;

/* The layout for a GPU count and core count (cores clamped to 1..8). */
varno5_queryLayout varno5_queryLayoutFor(uint32_t gpus, uint32_t cores);
/* The layout of a device's occlusion results. */
varno5_queryLayout varno5_queryLayoutOf(const struct __vkDevice *device);
/* Chip slot 52: the bytes of one occlusion query's results (G blocks). */
uint32_t varno5_occlusionQueryBytes(const struct __vkDevice *device);

/* Chip slot 31: begin (1) or end (0) of a query. Only occlusion queries
 * have words: begin programs the counter and its result address on every
 * GPU; end stops it and sets the availability events of the query and of
 * the next view count - 1 queries (none past the pool's end). Returns the
 * staging or the event's failure. */
VkResult varno5_processQueryRequest(struct __vkCommandBuffer *cb, VkQueryPool pool, uint32_t query,
                                    uint32_t begin);

/* Chip slot 47: the value of a query from the pool's result memory.
 * Occlusion: the sum of every GPU's and core's partial. Timestamps: the
 * u64 at byte 8 x query. Pipeline statistics are written by nothing:
 * VK_ERROR_FEATURE_NOT_PRESENT. VK_ERROR_MEMORY_MAP_FAILED when the memory
 * has no CPU mapping. */
VkResult varno5_getQueryResult(struct __vkDevice *device, struct __vkQueryPool *pool,
                               uint32_t query, uint64_t *value);

/* Chip slot 48: the result of one query into dstBuffer at dstOffset (a u32,
 * or a u64 with VK_QUERY_RESULT_64_BIT), and its availability word after it
 * when asked for and the stride leaves room (stride 0 or at least two
 * words). An occlusion result that needs summing (more than one partial)
 * or 64 bits is written by the query-result kernel, one partial in 32 bits
 * and timestamps by the buffer copy. The first failing copy's result. */
VkResult varno5_copyQueryResult(struct __vkCommandBuffer *cb, VkQueryPool pool, VkBuffer dstBuffer,
                                uint32_t query, VkDeviceSize dstOffset, VkDeviceSize stride,
                                VkQueryResultFlags flags);

#endif
