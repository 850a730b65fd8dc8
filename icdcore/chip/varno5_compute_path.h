/* Buffer transfers on chips without the BLT engine: fills, copies and
 * updates cut into 2D rectangles for the compute clear and blit kernels,
 * and the programming functions that bind the buffer and copy endpoints of
 * those kernels. */
#ifndef VARNO5_COMPUTE_PATH_H
#define VARNO5_COMPUTE_PATH_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "varno5_chip.h"

struct __vkBuffer;
struct __vkCommandBuffer;
struct __vkTransferLocation;

/* Chip slot 7 without the BLT engine: data repeated over [offset, offset +
 * size), VK_WHOLE_SIZE ending at the buffer's own end in whole words, in
 * rectangles as high as the size allows (up to a workgroup's 16 rows), so
 * that the launches run few idle invocations. The first failure of a compute clear is returned (the
 * rectangles before it stay recorded). */
VkResult varno3_fillBuffer(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer,
                           VkDeviceSize offset, VkDeviceSize size, uint32_t data);
/* Chip slot 8 without the BLT engine: size bytes between two buffer
 * locations, in rectangles shaped as for a fill. VK_ERROR_INITIALIZATION_FAILED for
 * endpoints that are not bound buffers, or a rectangle that would leave
 * either buffer (nothing of it recorded); otherwise the first failure of a
 * compute blit. */
VkResult varno3_copyBuffer(struct __vkCommandBuffer *cb, const struct __vkTransferLocation *src,
                           const struct __vkTransferLocation *dst, VkDeviceSize size);
/* Chip slot 9 without the BLT engine: the data staged in scratch memory of
 * the command buffer now, copied at offset when the commands run. */
VkResult varno3_updateBuffer(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer,
                             VkDeviceSize offset, VkDeviceSize size, const void *data);

struct varno5_imgGroup;
/* The storage descriptor of a buffer endpoint seen as a surface of format:
 * rowLength texels by imageHeight rows from its offset (each 1..65535).
 * VK_ERROR_INITIALIZATION_FAILED when the surface would leave the buffer. */
VkResult varno5_bufferSurface(struct __vkCommandBuffer *cb, const struct __vkTransferLocation *side,
                              VkFormat format, struct varno5_imgGroup *out);

/* Shapes the converted group of a buffer view as width × height texels of
 * texelBytes from offset; VK_ERROR_INITIALIZATION_FAILED (group unchanged)
 * when that leaves the buffer or a side is 0 or above 65535. */
VkResult varno5_bufferRect(const struct __vkBuffer *buffer, VkDeviceSize offset, uint32_t width,
                           uint32_t height, uint32_t texelBytes, struct varno5_imgGroup *group);

/* One buffer endpoint of a compute kernel (source or destination): the
 * buffer as a surface of format (varno5_bufferSurface), offset 0 and extent
 * {rowLength, imageHeight, 1} in params, and one storage-descriptor load at
 * the slot's source or destination image 0 entry. A source in describe
 * mode only stores its format word; a destination ignores the flag. */
VkResult varno5_programBufferEndpoint(struct __vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                      uint32_t **cursor, const struct __vkTransferLocation *side,
                                      VkFormat format, uint32_t source, uint32_t describe,
                                      struct varno5_blitParams *params);

/* Endpoints of the buffer-to-buffer kernel: the buffer as a surface of
 * rowLength by imageHeight texels from its offset, in the parameters'
 * source (or destination) format: R8_SINT bytes, or R32_UINT words. The
 * source in describe mode only stores its format word. */
VkResult varno3_program_blit_buffer_src(struct __vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                        uint32_t **cursor, const struct __vkTransferLocation *src,
                                        const struct __vkTransferLocation *dst, VkFilter filter,
                                        uint32_t describe, struct varno5_blitParams *params);
VkResult varno3_program_blit_buffer_dst(struct __vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                        uint32_t **cursor, const struct __vkTransferLocation *src,
                                        const struct __vkTransferLocation *dst, uint32_t describe,
                                        struct varno5_blitParams *params);

/* Source of the copy kernels that read a storage image (16, 19, 22,
 * 31-34): an image subresource region in the copy's source format (a raw
 * copy of blocks in blocks), or a buffer as a surface of its row length and
 * image height (the destination's extent when 0). */
VkResult varno3_program_copy_src_img(struct __vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const struct __vkTransferLocation *src,
                                     const struct __vkTransferLocation *dst, VkFilter filter,
                                     uint32_t describe, struct varno5_blitParams *params);

/* Destination of those copy kernels: the blit destination, whose extent a
 * raw copy into a block-compressed image from a buffer counts in blocks. */
VkResult varno3_program_copy_dst_img(struct __vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const struct __vkTransferLocation *src,
                                     const struct __vkTransferLocation *dst, uint32_t describe,
                                     struct varno5_blitParams *params);

/* Endpoints of the two-part copy kernels (29, 30): an image whose texels
 * are split into two parts on one side; on the other an image of the same
 * texel size in one part, or a buffer whose rows hold a texel's parts side
 * by side; all seen as 64-bit texels (32-bit ones for 64-bit texels in two
 * parts); block-compressed images count blocks. VK_ERROR_FORMAT_NOT_SUPPORTED
 * for texel sizes without such a view, VK_ERROR_INITIALIZATION_FAILED for
 * unbound sides or a buffer surface that leaves its buffer. */
VkResult varno5_program_copy_src_img(struct __vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const struct __vkTransferLocation *src,
                                     const struct __vkTransferLocation *dst, VkFilter filter,
                                     uint32_t describe, struct varno5_blitParams *params);
VkResult varno5_program_copy_dst_img(struct __vkCommandBuffer *cb, varno5_computeBlitSlot *slot,
                                     uint32_t **cursor, const struct __vkTransferLocation *src,
                                     const struct __vkTransferLocation *dst, uint32_t describe,
                                     struct varno5_blitParams *params);

/* The source and destination functions of a kernel that is not sampled
 * through the texture units, with the formats its program is compiled
 * for set in params; 0 when this chip layer binds no endpoints for it. */
uint32_t varno5_computePathHooks(uint32_t kernel, struct varno5_blitParams *params,
                                 varno5_blitSourceFn *source, varno5_blitDestFn *dest);

/* The compute clear of one image region or buffer rectangle (kernels 36
 * and 37). */
VkResult varno5_computeClear(struct __vkCommandBuffer *cb, const VkClearColorValue *value,
                             const struct __vkTransferLocation *dst);

#endif
