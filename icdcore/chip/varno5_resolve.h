/* The resolve engine (RS) of chips without the BLT engine: image clears
 * (chip slot 5) and copies (slot 6), linear fills, fills of a surface from
 * its tile status, and the linear memory copy of the helper table. */
#ifndef VARNO5_RESOLVE_H
#define VARNO5_RESOLVE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#ifdef __cplusplus
extern "C" {
#endif

struct __vkDevice;
struct __vkImage;
struct __vkCommandBuffer;
struct __vkClearRange;
struct __vkTransferLocation;

/* The resolve engine's description of a surface format. */
typedef struct HwRsDesc {
    uint32_t format;  /* RS format code */
    uint32_t bpp;     /* bits per pixel */
    uint32_t integer; /* 1: no numeric conversion may happen */
    uint32_t generic; /* 1: not in the table, mapped by size alone */
    uint32_t swap;    /* red/blue swap */
} HwRsDesc;

/* Describes vkFormat for the engine: VK_SUCCESS or
 * VK_ERROR_FORMAT_NOT_SUPPORTED (a size the engine has no code for). */
VkResult varno2_helper_convertHwRsDesc(uint32_t vkFormat, HwRsDesc *out);

/* Fills the bytes [offset, end) of the linear memory at address with the
 * 32-bit value, writing at *cursor (advanced; NULL cursor: counts only).
 * The words written (or counted) go to *count when count is not NULL.
 * VK_SUCCESS, or VK_ERROR_FEATURE_NOT_PRESENT for a range the engine's
 * 16-pixel rows cannot cover (offset or end not a multiple of 4 bytes, or
 * end before offset). */
VkResult varno2_fillLinearVideoMemWithRS(struct __vkDevice *device, uint32_t **cursor,
                                         uint32_t *count, uint32_t address, uint32_t offset,
                                         uint32_t end, uint32_t value);

/* Writes the fast-clear value of the range's levels and layers into every
 * tile the tile status marks, through the engine, at the command buffer's
 * end. VK_SUCCESS, VK_ERROR_FEATURE_NOT_PRESENT for a size the tile-status
 * fill cannot cover, or the flush's failure. */
VkResult varno2_fillFromTsWithRS(struct __vkCommandBuffer *cb, struct __vkImage *image,
                                 const VkImageSubresourceRange *range);

/* Marks every tile-status byte of the range plain with the engine's
 * linear fill. */
VkResult varno2_dirtyTileStatus(struct __vkCommandBuffer *cb, struct __vkImage *image,
                                const VkImageSubresourceRange *range);
/* Tile-status decompression on these chips: the fill from tile status,
 * then every tile-status byte of the range marked plain. */
VkResult varno2_decompressTileStatus(struct __vkCommandBuffer *cb, struct __vkImage *image,
                                     const VkImageSubresourceRange *range);

/* Helper-table linear copy of size bytes at *cursor (advanced); returns the
 * words written, 0 (nothing written) for a size the engine's window cannot
 * hold whole: not a multiple of 128 bytes, or above 4095 rows. */
uint32_t varno2_helper_copyMemory(struct __vkCommandBuffer *cb, uint32_t **cursor,
                                  uint32_t srcAddress, uint32_t dstAddress, uint32_t size);

/* Chip slot 5 on chips without the BLT engine. */
VkResult varno2_clearImageWithRS(struct __vkCommandBuffer *cb, struct __vkImage *image,
                                 const struct __vkClearRange *range, const VkClearValue *value,
                                 const VkRect2D *rect);
/* Chip slot 6 on chips without the BLT engine (the sixth argument is not
 * read). */
VkResult varno2_copyImageWithRS(struct __vkCommandBuffer *cb,
                                const struct __vkTransferLocation *src,
                                const struct __vkTransferLocation *dst, uint32_t rawCopy,
                                VkFilter filter, uint32_t unused, uint32_t resolveMode);

#ifdef __cplusplus
}
#endif

#endif
