/* Buffer fills, copies and updates on the BLT engine, the linear memory
 * copy of the helper table and the tile filler. */
#ifndef VARNO5_BLT_BUFFER_H
#define VARNO5_BLT_BUFFER_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#ifdef __cplusplus
extern "C" {
#endif

struct __vkBuffer;
struct __vkImage;
struct __vkCommandBuffer;
struct __vkTransferLocation;

/* Chip slot 7: repeats data over [offset, offset + size) (VK_WHOLE_SIZE: to
 * the buffer's end in whole words). */
VkResult varno5_fillBuffer(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer,
                           VkDeviceSize offset, VkDeviceSize size, uint32_t data);
/* Chip slot 8: size bytes between two buffer locations. */
VkResult varno5_copyBuffer(struct __vkCommandBuffer *cb, const struct __vkTransferLocation *src,
                           const struct __vkTransferLocation *dst, VkDeviceSize size);
/* Chip slot 9: size bytes of data, copied now into scratch memory of the
 * command buffer, written at offset when the commands run. A failure to
 * get or map the scratch memory is returned and nothing is recorded. */
VkResult varno5_updateBuffer(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer,
                             VkDeviceSize offset, VkDeviceSize size, const void *data);
/* A buffer over scratch memory of the command buffer (released when it is
 * reset or freed) holding a copy of size bytes of data; *out is NULL and
 * nothing is staged on failure. */
VkResult varno5_stageScratch(struct __vkCommandBuffer *cb, VkDeviceSize size, const void *data,
                             struct __vkBuffer **out);
/* Helper-table copy: the words of a linear copy of size bytes written at
 * *cursor (advanced past them); returns their number. A NULL cursor (or
 * *cursor) only counts. Nothing is flushed, staged or committed. */
uint32_t varno5_helper_copyMemory(struct __vkCommandBuffer *cb, uint32_t **cursor,
                                  uint32_t srcAddress, uint32_t dstAddress, uint32_t size);
/* Chip slot 49: makes the image's tile status plain over the range; 0 for
 * a NULL image or one without tile status. */
VkResult varno5_doTileFiller(struct __vkCommandBuffer *cb, struct __vkImage *image,
                             const VkImageSubresourceRange *range);

#ifdef __cplusplus
}

#include "varno5_blt_internal.h"

namespace varno5_blt {
/* The body of a fill of size bytes (a multiple of 4) at address; tsValues
 * 1 writes the tile-status value registers too (feature 0x22B.6). */
void fillWords(Words &w, const Engine &e, uint32_t tsValues, uint32_t address, uint64_t size,
               uint32_t data);
/* The body of a linear copy of size bytes, split over GPUs and cores. */
void linearCopyWords(Words &w, const Engine &e, uint32_t src, uint32_t dst, uint32_t size);
} // namespace varno5_blt
#endif

#endif
