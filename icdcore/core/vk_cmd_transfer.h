/* Transfer recording: the records through which the copy, blit, resolve,
 * fill and clear commands describe their work to the chip layer, and the
 * internal entry points that the render-pass commands share. */
#ifndef VK_CMD_TRANSFER_H
#define VK_CMD_TRANSFER_H

#include <stdint.h>

#include <vulkan/vulkan.h>

struct __vkBuffer;
struct __vkCommandBuffer;
struct __vkImage;
struct __vkImageView;

/* Kinds of a transfer location. */
#define __VK_TRANSFER_BUFFER 0u
#define __VK_TRANSFER_IMAGE 1u

/* One side of a transfer, built on the stack per call. A buffer side uses
 * buffer and the buffer fields, an image side image and the image fields. */
typedef struct __vkTransferLocation {
    uint32_t kind; /* __VK_TRANSFER_* */
    uint32_t zero[2];
    struct __vkBuffer *buffer;
    struct __vkImage *image;
    /* Buffer side: bytes into the buffer, bufferRowLength and
     * bufferImageHeight as given (texels, 0: tightly packed), and bytes
     * between consecutive layers. */
    VkDeviceSize offset;
    uint32_t rowLength;
    uint32_t imageHeight;
    uint32_t layerSize;
    /* Image side. */
    uint32_t aspectMask;
    uint32_t mipLevel;
    uint32_t arrayLayer; /* for a 3D image: the depth slice */
    int32_t x, y, z;
    uint32_t width, height, depth;
    uint32_t reserved;
    uint32_t slice; /* slice of a 3D compute blit */
    /* A LINEAR 3D compute blit: the weight of slice + 1 against slice. */
    float sliceWeight;
} __vkTransferLocation;

/* Mirror flags of a blit, one per axis. */
typedef struct __vkBlitMirror {
    uint32_t x, y, z;
} __vkBlitMirror;

/* What one clearImage call clears: one layer of one level. */
typedef struct __vkClearRange {
    uint32_t aspectMask;
    uint32_t mipLevel;
    uint32_t arrayLayer;
} __vkClearRange;

/* Copies the regions into the image with the plain copy path. The first
 * failure is returned (and kept in the command buffer). */
VkResult __vk_CmdCopyBufferToImage_helper(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer,
                                          struct __vkImage *image, uint32_t regionCount,
                                          const VkBufferImageCopy *regions);
/* The same for an image with a shadow image: the shadow gets the regions
 * as given, the image itself their blocks viewed as texels. */
VkResult vk_CmdCopyBufferToCompatileImage(struct __vkCommandBuffer *cb, struct __vkBuffer *buffer,
                                          struct __vkImage *image, uint32_t regionCount,
                                          const VkBufferImageCopy *regions);
/* Fills a resolve target from what an application-specific rule of the
 * chip layer wrote into a staging buffer: 1 when done, else 0 (nothing
 * written, the caller resolves as usual). */
uint32_t __vkDoImageFill(struct __vkCommandBuffer *cb, struct __vkImage *image);
/* The bytes between two layers of a buffer side, from the format of the
 * image (or of its plane for a plane aspect). */
uint32_t __vki_TransferLayerSize(const struct __vkImage *image, VkImageAspectFlags aspectMask,
                                 uint32_t rowLength, uint32_t imageHeight, VkExtent3D extent);
/* Resolves layerCount layers of one rendering attachment into its resolve
 * view between the rendering-resolve barriers: 0, or the chip's failure. */
uint32_t __vki_CmdResolveAttachments(struct __vkCommandBuffer *cb,
                                     const struct __vkImageView *srcView,
                                     const struct __vkImageView *dstView, VkOffset2D offset,
                                     VkExtent2D extent, uint32_t layerCount,
                                     VkResolveModeFlagBits resolveMode);

#endif
