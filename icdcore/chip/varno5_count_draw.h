/* Counted indirect draws: the draw count is read by the GPU when it reaches
 * the draw, not by the driver when it records it. A record-copy kernel
 * copies the maximum number of records into a buffer the command buffer
 * owns and empties those at or past the count it finds in the count buffer;
 * the front end then reads its indirect draws from that copy. */
#ifndef VARNO5_COUNT_DRAW_H
#define VARNO5_COUNT_DRAW_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkCommandBuffer;
struct __vkBuffer;

/* Records the kernel launch that copies maxDrawCount records of
 * recordBytes, stride bytes apart from offset into records, into a new
 * command-buffer-owned buffer (tightly packed), the records at or past the
 * count word at countOffset into counts emptied, followed by the cache
 * flush that lets the front end read the copy (one launch per 65,535
 * records, the rows a surface holds). *copy receives the copy's GPU
 * address. VK_ERROR_UNKNOWN for ranges outside the buffers, the
 * failure of the buffer or of the program otherwise; nothing is recorded
 * on failure. */
VkResult varno5_countDrawRecords(struct __vkCommandBuffer *cb, const struct __vkBuffer *records,
                                 VkDeviceSize offset, uint32_t stride, uint32_t recordBytes,
                                 uint32_t maxDrawCount, const struct __vkBuffer *counts,
                                 VkDeviceSize countOffset, uint32_t *copy);

#endif
