/* Images: the image record with its per-level layout. The chip layer, the
 * recording code and the window-system code read the level records, so
 * their order and widths are fixed. */
#ifndef VK_IMAGE_H
#define VK_IMAGE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vk_android_format.h"
#include "vk_device.h"
#include "vk_format.h"
#include "vk_object.h"

struct __vkTileStatus;

/* Tiling modes of an image. */
#define __VK_TILING_LINEAR 1u
#define __VK_TILING_TILED 2u
#define __VK_TILING_TILED_64 4u /* tiled, 64 x 64 alignment */

/* Planes a level can have. */
#define __VK_MAX_PLANES 3

/* Layout of one mip level. Sizes are bytes, widths and heights texels (in
 * blocks for block-texel-view images). */
typedef struct __vkImageLevel {
    uint32_t width;
    uint32_t height;
    uint32_t layersOrDepth; /* arrayLayers when at least 2, else the level's depth */
    uint32_t sampleWidth;   /* width x samples across */
    uint32_t sampleHeight;  /* height x samples down */
    uint32_t alignedWidth;  /* width rounded up to the alignment width, x samples across */
    uint32_t alignedHeight; /* height rounded up to the alignment height, x samples down */
    uint32_t partCount;     /* of the format record */
    uint64_t rowPitch;
    uint64_t sliceSize;
    uint64_t layerSize; /* slice size x layers-or-depth */
    uint64_t levelSize; /* layer size x part count */
    uint64_t levelOffset;
    uint32_t planeWidth[__VK_MAX_PLANES];
    uint32_t planeHeight[__VK_MAX_PLANES];
    uint32_t planeRoundedWidth[__VK_MAX_PLANES]; /* rounded up to the block size */
    uint32_t planeRoundedHeight[__VK_MAX_PLANES];
    uint32_t planeAlignedWidth[__VK_MAX_PLANES];
    uint32_t planeAlignedHeight[__VK_MAX_PLANES];
    uint64_t planeOffset[__VK_MAX_PLANES]; /* within the level */
    uint64_t planePitch[__VK_MAX_PLANES];
    uint64_t planeSize[__VK_MAX_PLANES];
    uint64_t overrunSlice; /* aligned slice plus the sampling overrun */
} __vkImageLevel;

/* Words reserved for the chip layer in each image, zeroed at creation. */
#define __VK_IMAGE_CHIP_WORDS 32

typedef struct __vkImage {
    __vkObjectHeader header;
    __vkDevice *device;
    VkAllocationCallbacks allocator;
    /* The create info (pNext and the queue family list not kept); format
     * holds the substituted format where the image uses another. */
    VkImageCreateInfo createInfo;
    /* Memory requirements; memoryTypeBits is always 3. */
    VkDeviceSize memorySize;
    VkDeviceSize memoryAlignment;
    uint32_t memoryTypeBits;
    /* Copy of the record of the format the image is stored in. */
    __vkFormatInfo formatInfo;
    __vkYCbCrInfo ycbcrInfo;
    uint32_t tilingMode;    /* __VK_TILING_* */
    uint32_t tilingSubMode; /* 0, 1 or 2 */
    uint8_t samplesAcross;
    uint8_t samplesDown;
    uint8_t sampleCount;
    __vkImageLevel *levels; /* mipLevels records, owned */
    uint32_t ownsMemory;
    __vkDeviceMemory *memory; /* bound memory or null */
    VkDeviceSize bindOffset;
    struct __vkImage *shadowImage;
    uint32_t compressionOption; /* 0, 1 or 2 */
    struct __vkTileStatus *tileStatus;
    uint32_t tileStatusDisabled;
    __vkDeviceMemory *internalMemory;
    uint32_t overrun;
    uint32_t overrunSize;
    struct __vkTileStatus *tileStatus2;
    uint32_t chipBlock[__VK_IMAGE_CHIP_WORDS];
    __vkAndroidYuvInfo androidYuv;
    uint32_t androidYuvValid;
    uint32_t viewFormatCount;
    VkFormat *viewFormats;
    VkExternalMemoryImageCreateInfo *externalInfo;
    uint64_t drmFormatModifier;
    const void *nativeHandle;
    int32_t fd;
    uint32_t ownsInternalCommandPool;
    VkCommandPool internalCommandPool;
    VkCommandBuffer internalCommandBuffer;
} __vkImage;

/* Alignment rule of an image's storage record, tiling and usage: the
 * alignment in texels, the tiling mode (__VK_TILING_*) and its sub-mode. */
void __vkGetAlign(const __vkDevice *device, const __vkFormatInfo *formatInfo, VkImageTiling tiling,
                  VkImageUsageFlags usage, uint32_t *alignWidth, uint32_t *alignHeight,
                  uint32_t *subMode, uint32_t *mode);
/* Makes the decompressed shadow of a block-texel-view image: an image of
 * the same create info without that flag, with memory it owns. */
VkResult __vkCreateShadowImage(__vkDevice *device, __vkImage *image);
/* Lays the image out again with the tiling mode, sub-mode and alignment
 * given (its create info's tiling already set by the caller); its bound
 * memory and bind offset are cleared and its shadow image is made anew. */
VkResult __vki_RelayoutImage(__vkDevice *device, __vkImage *image, uint32_t mode, uint32_t subMode,
                             uint32_t alignWidth, uint32_t alignHeight);

/* The record of an image's plane format for an aspect (PLANE_0..2; any
 * other aspect counts as plane 0); null for an image that is not
 * multi-planar. */
const __vkFormatInfo *__vk_GetPlaneFormatInfo(const __vkImage *image,
                                              VkImageAspectFlags aspectMask);
/* Offset of a plane within a level; 0 for a non-planar image, an aspect
 * that is no plane, or a level the image does not have. */
VkDeviceSize __vk_GetPlaneOffset(const __vkImage *image, VkImageAspectFlags aspectMask,
                                 uint32_t level);
/* Fills the plane fields of a level record whose base fields are filled;
 * for multi-planar images also its slice, layer and level sizes.
 * alignWidth and alignHeight are the image's alignment in texels,
 * sliceAlign the alignment of each plane's start in bytes. */
void __vki_SetPlaneInfo(const __vkImage *image, __vkImageLevel *level, uint32_t alignWidth,
                        uint32_t alignHeight, uint32_t sliceAlign);

#endif
