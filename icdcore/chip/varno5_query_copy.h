/* Occlusion-query results copied into a buffer by the query-result kernel:
 * the partial counts of every GPU and core summed into one 32- or 64-bit
 * result on the GPU. */
#ifndef VARNO5_QUERY_COPY_H
#define VARNO5_QUERY_COPY_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_chip.h"

struct __vkCommandBuffer;
struct __vkTransferLocation;

/* Endpoints of the query-result kernel: each buffer as an R32_UINT surface
 * of rowLength × imageHeight words from its offset. The source in describe
 * mode only stores its format word; the destination ignores the flag. */
VkResult varno5_program_copy_src_oq_query_pool(struct __vkCommandBuffer *cb,
                                               varno5_computeBlitSlot *slot, uint32_t **cursor,
                                               const struct __vkTransferLocation *src,
                                               const struct __vkTransferLocation *dst,
                                               VkFilter filter, uint32_t describe,
                                               struct varno5_blitParams *params);
VkResult varno5_program_copy_dst_oq_query_pool(struct __vkCommandBuffer *cb,
                                               varno5_computeBlitSlot *slot, uint32_t **cursor,
                                               const struct __vkTransferLocation *src,
                                               const struct __vkTransferLocation *dst,
                                               uint32_t describe, struct varno5_blitParams *params);

/* One occlusion query's result: results is the pool's result buffer at the
 * query's first block (rowLength: the G blocks' words), dst the
 * application's buffer at the result's place. The G × K partials of the
 * device's layout are summed; wide writes the sum as two words (low,
 * high), else its low word. Returns the failure of the program lookup or
 * of an endpoint, with nothing recorded. */
VkResult varno5_computeCopyOQQueryPool(struct __vkCommandBuffer *cb,
                                       const struct __vkTransferLocation *results,
                                       const struct __vkTransferLocation *dst, uint32_t wide);

#endif
