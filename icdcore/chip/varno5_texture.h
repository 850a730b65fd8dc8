/* Texture and storage-image descriptors: an image view or a buffer view
 * described to the texture units (HwTxDesc, a 256-byte block in GPU memory
 * per format part, in the classic layout with six border-colour variants
 * or the compact Ext layout) and to storage-image access (HwImgDesc, host
 * words). Holds the texture format table, the swizzle rules, the image
 * format words and the shader compiler's image format codes. */
#ifndef VARNO5_TEXTURE_H
#define VARNO5_TEXTURE_H

#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vk_chip_table.h"
#include "vk_format.h"

struct __vkDevice;
struct __vkImageView;
struct __vkBufferView;

#ifdef __cplusplus
extern "C" {
#endif

/* Hardware swizzle codes. */
#define VARNO5_SWIZZLE_R 0u
#define VARNO5_SWIZZLE_G 1u
#define VARNO5_SWIZZLE_B 2u
#define VARNO5_SWIZZLE_A 3u
#define VARNO5_SWIZZLE_ZERO 4u
#define VARNO5_SWIZZLE_ONE 5u

/* One row of the texture format table. hwFormat: bits 0-7 classic format
 * code (low 5 bits used by the classic block), 8-13 new format code, 24
 * sRGB, 31 linear-level workaround. swizzle: the hardware component that
 * feeds R, G, B, A. formatClass: 0, 1 or 2, read by the older-generation
 * converters. */
typedef struct varno5_texFormatEntry {
    uint32_t format;
    uint32_t hwFormat;
    uint32_t swizzle[4];
    uint32_t formatClass;
} varno5_texFormatEntry;

#define VARNO5_TEX_FORMAT_COUNT 121u
extern const varno5_texFormatEntry varno5_texFormatTable[VARNO5_TEX_FORMAT_COUNT];

/* Bytes of one descriptor block, and of the six border-colour variants. */
#define VARNO5_TX_BLOCK_BYTES 256u
#define VARNO5_TX_BORDER_VARIANTS 6u
/* Mip levels one block addresses. */
#define VARNO5_TX_MAX_LEVELS 16u
/* Parts a format can be stored in, and planes of a storage image. */
#define VARNO5_MAX_FORMAT_PARTS 2u
#define VARNO5_IMG_MAX_PLANES 3u

/* Border notes of HwTxDesc. */
#define VARNO5_BORDER_NOTE_STENCIL_BLACK 0x4u
#define VARNO5_BORDER_NOTE_INT_BLACK 0x8u
#define VARNO5_BORDER_NOTE_STENCIL_WHITE 0x10u
#define VARNO5_BORDER_NOTE_INT_WHITE 0x20u

/* Register values of a texture unit on the older generations. */
#define VARNO5_TX_UNIT_REGS 27u

/* Host record of one part's texture descriptor. */
typedef struct HwTxDesc {
    VkDeviceMemory memory; /* holds the descriptor block(s); VK_NULL_HANDLE when none */
    uint32_t srgb;
    uint32_t linearLevelWa; /* not for 3D and 2D-array views */
    uint32_t stencilView;
    uint32_t multisampled;
    uint32_t cube;
    uint32_t borderNotes;          /* VARNO5_BORDER_NOTE_* */
    uint32_t tsSampling;           /* set when bound for sampling with tile status */
    uint32_t width, height, depth; /* of the base level (of the plane for plane views) */
    uint32_t rowLength; /* texels: slice size / bytes per block (buffer: range / texel) */
    uint32_t isBuffer;
    uint32_t texelCount; /* buffer views */
    uint32_t isBuffer2;
    uint32_t reserved[16];
    /* Older generations: the texture unit's register values (index order
     * of varno5_tex_older.h). */
    uint32_t unitRegs[VARNO5_TX_UNIT_REGS];
} HwTxDesc;

/* One plane's group of a storage-image descriptor (24 words). */
typedef struct varno5_imgGroup {
    uint32_t address;    /* GPU address of the base level */
    uint32_t pitch;      /* row pitch in bytes */
    uint32_t size;       /* width | height << 16 */
    uint32_t formatWord; /* image format word | 0x1000, + 0x800 super-tiled, + 0x400 tiled */
    uint32_t bufferWidth, bufferHeight, bufferDepth, bufferBytes; /* buffer views: the 2D shape */
    uint32_t isBuffer;
    uint32_t texelCount;
    uint32_t isBuffer2;
    uint32_t vkFormat; /* two-part formats as the per-part format */
    /* Part 1 of a two-part format. */
    uint32_t address1, pitch1, size1, formatWord1, vkFormat1;
    uint32_t reserved[7];
} varno5_imgGroup;

typedef struct HwImgDesc {
    varno5_imgGroup plane[VARNO5_IMG_MAX_PLANES];
} HwImgDesc;

/* Device switches the converters read. */
typedef struct varno5_txSettings {
    const struct qxsCHIP_FEATURE_RECORD *row; /* the device's 3D row */
    uint32_t tiledSwapchain;                  /* tiled images sampled with the swapchain flag */
    uint32_t texelBuffer[2]; /* both set: buffer views use the texel-buffer format word */
    uint32_t wideFormatMsaa; /* the device's copy of feature 0x22B.7 */
} varno5_txSettings;

/* The switches of a device: its 3D row and its copy of feature 0x22B.7;
 * the tiled-swapchain and texel-buffer switches are off (the core sets
 * none of them). */
void varno5_txSettingsOf(const struct __vkDevice *device, varno5_txSettings *out);

/* The table row of a format, with the R8_UNORM alpha row on chips without
 * feature 0x217.5; NULL when the format has none. */
const varno5_texFormatEntry *varno5_helper_convertHwTxInfo(const struct qxsCHIP_FEATURE_RECORD *row,
                                                           uint32_t format);

/* Storage-image swizzle of a component swizzle. */
uint32_t varno5_helper_convertHwImgSwizzle(VkComponentSwizzle s);
/* Texture swizzle: s composed with the format's swizzle; identity is the
 * component's own format swizzle. Formats of two or more parts always use
 * the identity. */
uint32_t varno5_helper_convertHwTxSwizzle(const __vkFormatInfo *info, VkComponentSwizzle s,
                                          uint32_t identity, const uint32_t formatSwizzle[4]);

/* 8.8 fixed-point log2 of a size (0 below 2). */
uint32_t varno5_helper_log2Fixed(uint32_t v);
/* Shape of texelCount texels as a 2D texture whose width and height stay
 * below sizeLimit (the layout's field range): the largest divisor d in
 * [2, 8192] with texelCount / d below the limit gives max(d, texelCount/d)
 * by min(...); else 8192 wide. Counts up to 8192 are one row. */
void varno5_helper_bufferShape(uint32_t texelCount, uint32_t sizeLimit, uint32_t *width,
                               uint32_t *height);

/* Image format word of a format (bits 0-3 log2 of its bytes per texel);
 * 0 when it has none. */
uint32_t varno5_imageFormatWord(uint32_t format);
/* A format without an image format word that a uniform texel buffer
 * still reads: its texels are bound as those of the format returned (of
 * the same bits, with a word), and the program unpacks them (a library
 * function of its texel fetches, patch kind 3). 0 for any other format. */
uint32_t varno5_texelBufferReadAs(uint32_t format);
/* Chip slot 53: what of a format the texture unit and the image format
 * words above can name (__VK_CHIP_FORMAT_* bits). */
uint32_t varno5_formatReach(const struct qxsCHIP_FEATURE_RECORD *row, uint32_t format);
/* Shader compiler image format code of a format, 0 when it has none. */
uint32_t varno5_toTscFormat(VkFormat format);
/* A format the texture unit has no row of, read through the row of a
 * format of the same bits: in another channel order, or (R16_SNORM) as
 * signed integers that the reader normalises. That format, with
 * components[c] the component of it that gives component c; any other
 * format is read as itself, its components in order. */
uint32_t varno5_texReadAs(uint32_t format, uint32_t components[4]);
/* The format each part of one of the private two-part formats is stored
 * as; any other format as it is. */
uint32_t varno5_partFormat(uint32_t format);

/* Texture descriptors of exactly one of view and bufferView, one HwTxDesc
 * per part of its format, in the classic layout (six border variants where
 * they apply) or the Ext layout. VK_ERROR_FORMAT_NOT_SUPPORTED for a
 * format without a row, allocation and mapping errors as they come; every
 * failure leaves nothing allocated and the records' memories null. */
VkResult varno5_helper_convertHwTxDesc(struct __vkDevice *device, struct __vkImageView *view,
                                       struct __vkBufferView *bufferView, HwTxDesc out[]);
VkResult varno5_helper_convertHwTxDescExt(struct __vkDevice *device, struct __vkImageView *view,
                                          struct __vkBufferView *bufferView, HwTxDesc out[]);
/* The same with explicit switches; ext selects the layout. */
VkResult varno5_txDescBuild(struct __vkDevice *device, const varno5_txSettings *settings,
                            uint32_t ext, struct __vkImageView *view,
                            struct __vkBufferView *bufferView, HwTxDesc out[]);
/* Frees the descriptor memories of count records and clears them. */
void varno5_helper_freeHwTxDesc(struct __vkDevice *device, HwTxDesc *desc, uint32_t count);

/* Storage-image descriptor of exactly one of view and bufferView. extent,
 * when given, replaces the level's width and height; layers, when given,
 * adds its baseArrayLayer to the address. VK_ERROR_FORMAT_NOT_SUPPORTED
 * for a format without an image format word (groups already written
 * stay). */
VkResult varno5_helper_convertHwImgDesc(struct __vkDevice *device, struct __vkImageView *view,
                                        struct __vkBufferView *bufferView, const uint32_t extent[2],
                                        HwImgDesc *out, const VkImageSubresourceLayers *layers);
VkResult varno5_imgDescBuild(struct __vkDevice *device, const varno5_txSettings *settings,
                             struct __vkImageView *view, struct __vkBufferView *bufferView,
                             const uint32_t extent[2], HwImgDesc *out,
                             const VkImageSubresourceLayers *layers);

#ifdef __cplusplus
}
#endif

#endif
