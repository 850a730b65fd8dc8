/* The compute-blit kernels: the table that names each kernel of the
 * built-in kernel library with its resource bindings, the blit parameters
 * a kernel's constants are made of, and the choice of the kernel that
 * serves a transfer from the formats, part counts, sample counts and image
 * types of its two sides. */
#ifndef VARNO5_BLIT_KERNEL_H
#define VARNO5_BLIT_KERNEL_H

#include <stdint.h>

#include <vulkan/vulkan.h>

/* Kernels of the library; kernel k is served by program slot k. */
#define VARNO5_BLIT_KERNEL_COUNT 40u
/* No binding. */
#define VARNO5_BLIT_NONE 0xFFFFFFFFu
/* Binding of the PARAMS uniform block and its size in bytes. */
#define VARNO5_BLIT_PARAMS_BINDING 24u
#define VARNO5_BLIT_PARAMS_BYTES 160u
/* Local size of every kernel. */
#define VARNO5_BLIT_LOCAL_SIZE 16u

/* Kernel numbers the recording paths name. */
enum {
    VARNO5_KERNEL_BLIT2D_UINT = 4,
    VARNO5_KERNEL_COPY_2LAYERS_IMG_TO_BUF = 29,
    VARNO5_KERNEL_COPY_BUF_TO_2LAYERS_IMG = 30,
    VARNO5_KERNEL_COPY_2D_UINT = 34,
    VARNO5_KERNEL_COPY_OQ_QUERY_POOL = 35,
    VARNO5_KERNEL_CLEAR_2D_UINT = 36,
    VARNO5_KERNEL_CLEAR_TO_2LAYERS_IMG = 37,
    VARNO5_KERNEL_BLIT_2D_BUFFER = 38,
    VARNO5_KERNEL_COUNT_DRAW_RECORDS = 39
};

/* One kernel: its function name in the library and its bindings. */
typedef struct varno5_computeBlitKernelRow {
    const char *name;
    uint32_t src0, src1;
    uint32_t dst0, dst1;
    uint32_t constants;
    uint32_t reserved;
} varno5_computeBlitKernelRow;

extern const varno5_computeBlitKernelRow varno5_computeBlitKernel[VARNO5_BLIT_KERNEL_COUNT];

/* The library's module (SPIR-V words) and its size in bytes. */
extern "C" const uint32_t varno5_blitKernelWords[];
extern "C" const uint32_t varno5_blitKernelWords_size;

/* The resource layout the back end is given for the library: 28 records
 * {descriptor type, set 0, binding, count 1, compute stage}. */
#define VARNO5_BLIT_LAYOUT_BINDINGS 28u
typedef struct varno5_blitLayoutRecord {
    uint32_t type, set, binding, count, stageFlags;
} varno5_blitLayoutRecord;
extern const varno5_blitLayoutRecord varno5_blitKernelLayout[VARNO5_BLIT_LAYOUT_BINDINGS];

/* Channel order tables of depth/stencil reads (VkComponentSwizzle). */
extern const uint32_t varno5_blitComponentTableA[4]; /* G, B, A, R */
extern const uint32_t varno5_blitComponentTableB[4]; /* A, R, G, B */

/* The parameters of one compute-blit call, zero-filled by the caller;
 * writeMask starts at 15. */
typedef struct varno5_blitParams {
    uint32_t raw;
    uint32_t invert[3];
    uint32_t srcSRGB;
    uint32_t dstSRGB;
    uint32_t srcFormat;
    uint32_t dstFormat;
    uint32_t srcParts;
    uint32_t dstParts;
    const uint32_t *componentTable; /* NULL, table A or table B */
    uint32_t textureFlush;
    uint32_t fmtConvert;
    int32_t srcOffset[3];
    int32_t dstOffset[3];
    uint32_t srcExtent[3];
    uint32_t dstExtent[3];
    uint32_t srcSize[3];
    uint32_t packing; /* PARAMS dstFormat */
    uint32_t writeMask;
    uint32_t clearValue0[4];
    uint32_t clearValue1[4];
    uint32_t srcListFormat;
    uint32_t dstListFormat;
    uint32_t dstVKFormat;
    uint32_t blit3DImage;
    uint32_t blitFilter;
    /* A LINEAR 3D blit slice: the weight of the source's second texture
     * (the slice above) against its first. */
    float sliceWeight;
    uint32_t formatDiffers;
} varno5_blitParams;

/* What the kernel choice needs to know of one side of a transfer. */
typedef struct varno5_blitSide {
    uint32_t isImage;
    uint32_t blitFlag;  /* a vkCmdBlitImage region */
    uint32_t blit3D;    /* source: a 3D image blitted slice by slice */
    uint32_t format;    /* resident format of the plane or image; a buffer: 0 */
    uint32_t ownFormat; /* the image's own VkFormat (a plane aspect: the plane's);
                         * a buffer side takes the other side's */
    uint32_t ownOrder;  /* created MUTABLE_FORMAT or LINEAR: an 8-bit RGBA
                         * format is held in its own byte order */
    uint32_t aspectMask;
    uint32_t samples;
    uint32_t is3D;
    uint32_t levelWidth, levelHeight; /* texels of the level */
} varno5_blitSide;

/* Chip switches the choice reads. */
typedef struct varno5_blitChip {
    uint32_t doubleRounding; /* feature 0x21f.5 without 0x22a.0: kernel 1 for 0 */
} varno5_blitChip;

/* Chooses the kernel of a transfer and fills the format side of params
 * (formats, parts, filter, write mask, component table, packing, raw,
 * fmtConvert, dstVKFormat, format-differs flag). Returns the kernel, or -1
 * when no kernel serves the combination (params then carry nothing the
 * caller may use). A zero-filled params with writeMask 15 is expected. */
int32_t varno5_chooseComputeBlitKernel(const varno5_blitSide *src, const varno5_blitSide *dst,
                                       uint32_t raw, VkFilter filter, uint32_t resolveMode,
                                       const varno5_blitChip *chip, varno5_blitParams *params);

struct __vkCommandBuffer;
struct __vkTransferLocation;
struct __vkBlitMirror;
/* One region by a compute kernel (chip slot 10): chooses the kernel,
 * records its source, destination, constants and launch. VK_NOT_READY
 * when no kernel serves the combination (nothing recorded);
 * VK_ERROR_FEATURE_NOT_PRESENT for a kernel whose endpoints are not bound
 * by this chip layer (texture-sampled kernels on chips without the
 * texture-unit programming they need). */
VkResult varno5_computeBlit(struct __vkCommandBuffer *cb, const struct __vkTransferLocation *src,
                            const struct __vkTransferLocation *dst, uint32_t raw,
                            const struct __vkBlitMirror *mirror, VkFilter filter,
                            uint32_t resolveMode);
/* A buffer-to-buffer region moving texels of texel with rowLength ×
 * imageHeight texels on each side: R8_SINT bytes by the buffer kernel,
 * R32_UINT words by the unsigned copy kernel (with the buffer kernel's
 * endpoints). VK_ERROR_INITIALIZATION_FAILED when a side is not a
 * buffer; otherwise as varno5_computeBlit. */
VkResult varno5_computeBufferCopy(struct __vkCommandBuffer *cb,
                                  const struct __vkTransferLocation *src,
                                  const struct __vkTransferLocation *dst, VkFormat texel);

struct __vkDevice;
struct __vkImage;
/* Whether image is one whose memory keeps an 8-bit RGBA format's own byte
 * order on chips that keep other such images as B8G8R8A8: images created
 * MUTABLE_FORMAT (views of other formats must see the bytes where the
 * format puts them) and LINEAR ones laid out in their own format (the
 * application reads and writes their memory, which Vulkan lays out in the
 * format's own order). */
int varno5_mayKeepOwnOrder(const struct __vkImage *image);

/* The format whose byte order such an image's memory holds on chips that
 * keep RGBA8 images as B8G8R8A8 (feature 0x229.2 clear): its own
 * (R8G8B8A8, A8B8G8R8 or their sRGB forms). 0 for every other image, whose
 * resident format holds. */
uint32_t varno5_keptOwnOrder(const struct __vkDevice *device, const struct __vkImage *image);

/* Whether a view of viewFormat reads image's memory in the view's own
 * format rather than its resident one, on device's chip: on chips that
 * keep RGBA8 images as B8G8R8A8 (feature 0x229.2 clear), an 8-bit RGBA
 * view (R8G8B8A8, A8B8G8R8 sRGB, or B8G8R8A8 sRGB) of a mutable image,
 * and a view in its own format of any other image kept in its own order
 * (a linear one). */
int varno5_viewKeepsOwnOrder(const struct __vkDevice *device, const struct __vkImage *image,
                             uint32_t viewFormat);

/* The format a transfer's temporary view of image is made with, given the
 * format the transfer chose for the memory (copy): the image's own, except
 * for an image kept in its own order and a mutable B8G8R8A8_SRGB image on
 * chips without feature 0x229.2, whose view the descriptor converter would read in the view's
 * own format instead of the copy's. */
VkFormat varno5_transferViewFormat(const struct __vkDevice *device, const struct __vkImage *image,
                                   uint32_t copy);

/* The 160-byte PARAMS block of the parameters (std140, zero padding). */
void varno5_packBlitParams(const varno5_blitParams *params, uint8_t out[VARNO5_BLIT_PARAMS_BYTES]);

#endif
