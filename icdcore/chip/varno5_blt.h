/* What every BLT-engine transfer of the chip layer shares: the surface
 * descriptor and its format table, the surface and tile-status
 * configuration words, the split of a rectangle over GPUs and cores, the
 * staged word writer, and the transfer slots built on them (image clears,
 * image copies, tile-status decompression). */
#ifndef VARNO5_BLT_H
#define VARNO5_BLT_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "gpu_hw.h"

#ifdef __cplusplus
extern "C" {
#endif

struct __vkDevice;
struct __vkImage;
struct __vkCommandBuffer;
struct __vkClearRange;
struct __vkTransferLocation;

/* Identity swizzle: component i from component i, three bits each. */
#define VARNO5_BLT_SWIZZLE_IDENTITY 0x688u

/* The BLT engine's description of a surface format. */
typedef struct HwBltDesc {
    uint32_t format;  /* BLT format code (6 bits) */
    uint32_t bpp;     /* bits per pixel: bits per block / part count */
    uint32_t swizzle; /* four 3-bit component selects, component 0 in bits 0-2 */
    uint32_t integer; /* 1: no numeric conversion may happen */
    uint32_t srgb;
    uint32_t generic; /* 1: not in the table, mapped by size alone */
    uint32_t reserved;
} HwBltDesc;

/* Describes vkFormat (core or private number) as a source (isSource 1) or
 * a destination. VK_SUCCESS or VK_ERROR_FORMAT_NOT_SUPPORTED. */
VkResult varno5_helper_convertHwBltDesc(uint32_t isSource, uint32_t vkFormat, HwBltDesc *out);
/* Multisample mode of an image's surface words (3: 4 samples, 1: 2, else
 * 0) and whether its multisample tile status is compressed. */
void varno5_helper_configMSAA(const struct __vkDevice *device, const struct __vkImage *image,
                              uint32_t *msaaMode, uint32_t *compressedMsaa);
/* Tiled and super-tiled bits of an image's tiling mode. */
void varno5_helper_configTiling(const struct __vkImage *image, uint32_t *tiled,
                                uint32_t *superTiled);
/* Enters a render-target address in the device's image-level-target list
 * (once). VK_SUCCESS or VK_ERROR_OUT_OF_HOST_MEMORY. */
VkResult varno5_helper_InsertImgTarget(struct __vkDevice *device, uint32_t gpuAddress);

/* Chip slot 5: clears one layer of one level inside rect. */
VkResult varno5_clearImage(struct __vkCommandBuffer *cb, struct __vkImage *image,
                           const struct __vkClearRange *range, const VkClearValue *value,
                           const VkRect2D *rect);
/* After a clear that used the image's tile status: the buffer object of an
 * imported hardware buffer gets its tiling record and a new timestamp, and
 * an exported tile-status descriptor (image fd not -1) gets the state
 * through kernel request HW_REQ_TILE_STATUS_STATE (__vki_SendTileStatusState). */
void varno5_publishClearedTileStatus(const struct __vkImage *image);
/* For a raw copy between two images whose memory holds 8-bit four-channel
 * texels each in its own format's byte order (B8G8R8A8 into R8G8B8A8), the
 * format both sides are copied in so that the bytes move unchanged: the
 * destination's. 0 for any other copy. */
uint32_t varno5_rawByteOrderFormat(const struct __vkTransferLocation *src,
                                   const struct __vkTransferLocation *dst, uint32_t srcFormat,
                                   uint32_t dstFormat);
/* Chip slot 6: copies one layer (or 3D slice) between an image and an image
 * or a buffer. */
VkResult varno5_copyImage(struct __vkCommandBuffer *cb, const struct __vkTransferLocation *src,
                          const struct __vkTransferLocation *dst, uint32_t rawCopy, VkFilter filter,
                          uint32_t split128, uint32_t resolveMode);
/* Makes the memory of the levels and layers of the range hold plain
 * samples (the fast-clear value where the tile status said so): a BLT fill
 * from the tile status, or for compressed tile status (or memory sizes not
 * a multiple of 2048 bytes) a copy of each layer onto itself; then dirties
 * the range's tile status. */
VkResult varno5_decompressTileStatus(struct __vkCommandBuffer *cb, struct __vkImage *image,
                                     const VkImageSubresourceRange *range);
/* Fills the tile-status buffers of the range's levels and layers with the
 * fill value (no tile holds a fast-clear value or compressed data). */
VkResult varno5_dirtyTileStatus(struct __vkCommandBuffer *cb, struct __vkImage *image,
                                const VkImageSubresourceRange *range);

#ifdef __cplusplus
}
#endif

#endif
