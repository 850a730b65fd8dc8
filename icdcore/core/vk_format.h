/* Format knowledge of the driver: one __vkFormatInfo record per format
 * (core formats 0..184, the driver's internal formats 185..201 and the 34
 * YCbCr formats from 1000156000), and the plane description of multi-planar
 * formats. */
#ifndef VK_FORMAT_H
#define VK_FORMAT_H

#include <stdint.h>

#include <vulkan/vulkan.h>

/* Numeric classes (field 0). */
#define __VK_FORMAT_CLASS_UNORM 0u
#define __VK_FORMAT_CLASS_UINT 6u
#define __VK_FORMAT_CLASS_SINT 7u
#define __VK_FORMAT_CLASS_UNDEFINED 9u

/* Records of the core table (formats 0..201) and of the YCbCr table. */
#define __VK_CORE_FORMAT_COUNT 202u
#define __VK_YCBCR_FORMAT_FIRST 1000156000u
#define __VK_YCBCR_FORMAT_COUNT 34u
/* DRM format modifier value that means "none". */
#define __VK_INVALID_DRM_MODIFIER 0x00FFFFFFFFFFFFFFull

/* Twenty u32 per format. */
typedef struct __vkFormatInfo {
    uint32_t words[20];
} __vkFormatInfo;

/* Field indices of __vkFormatInfo. */
enum {
    __VK_FI_CLASS = 0,        /* numeric class */
    __VK_FI_COMPRESSED = 1,   /* block-compressed (BC, ETC2/EAC, ASTC, packed 4:2:2) */
    __VK_FI_BLOCK_WIDTH = 2,  /* pixels */
    __VK_FI_BLOCK_HEIGHT = 3, /* pixels */
    __VK_FI_BITS = 4,         /* bits per block */
    __VK_FI_PARTS = 5,        /* 2 for formats stored as two halves */
    __VK_FI_STORAGE = 6,      /* format whose layout images really use; 0 none */
    __VK_FI_LINEAR = 7,       /* VkFormatFeatureFlags, linear tiling */
    __VK_FI_OPTIMAL = 8,      /* VkFormatFeatureFlags, optimal tiling */
    __VK_FI_BUFFER = 9,       /* VkFormatFeatureFlags, buffers */
    __VK_FI_LINEAR2 = 10,     /* VkFormatFeatureFlags2 (two words, low first) */
    __VK_FI_OPTIMAL2 = 12,
    __VK_FI_BUFFER2 = 14,
    __VK_FI_DRM_MODIFIER = 16, /* u64 DRM format modifier, low word first */
    __VK_FI_MODIFIER_PLANES = 18,
    __VK_FI_CHIP = 19 /* word for the chip layer */
};

/* The core records in force: process-wide, adjusted to the chip when a
 * physical device is initialised. */
extern __vkFormatInfo __vkCoreFormatInfo[__VK_CORE_FORMAT_COUNT];
/* The core records as generated, before any adjustment. */
extern const __vkFormatInfo __vkCoreFormatDefaults[__VK_CORE_FORMAT_COUNT];
extern const __vkFormatInfo __vkYCbCrFormatInfo[__VK_YCBCR_FORMAT_COUNT];
/* The registry's compatibility class of each format, numbered from 1 (0 for
 * VK_FORMAT_UNDEFINED and the internal formats): formats of one class may
 * view each other's images. */
extern const uint16_t __vkCoreFormatCompatClass[__VK_CORE_FORMAT_COUNT];
extern const uint16_t __vkYCbCrFormatCompatClass[__VK_YCBCR_FORMAT_COUNT];

/* The plane description of a format. */
typedef struct __vkYCbCrInfo {
    uint32_t multiPlanar; /* 1 for the YCbCr formats */
    uint32_t planeCount;
    uint32_t subsampleX; /* horizontal subsampling of planes 1 and 2 */
    uint32_t subsampleY; /* vertical subsampling */
    uint32_t bitDepth;   /* bits per component */
    uint32_t planeFormats[3];
} __vkYCbCrInfo;

/* The record of a format: core formats 0..201, YCbCr formats, else the
 * record of VK_FORMAT_UNDEFINED. Never NULL. */
const __vkFormatInfo *__vk_GetVkFormatInfo(VkFormat format);
__vkYCbCrInfo __vk_GetYCbCrFormatInfo(VkFormat format);
/* 0, 1 or 2 for the first plane aspect found (PLANE_0, then PLANE_1, then
 * PLANE_2), else -1. */
int32_t __vk_GetPlaneIndex(VkImageAspectFlags aspectMask);
/* The compatibility class of a format; 0 for any value without one. */
uint32_t __vk_GetFormatCompatClass(VkFormat format);
/* 1 for the formats whose images are sampled through a Y'CbCr conversion
 * (the 4:2:0, 4:2:2 and 4:4:4 formats), else 0. */
int __vk_FormatNeedsYcbcrConversion(VkFormat format);

/* Helpers over a record. */
uint64_t __vki_FormatFeatures2(const __vkFormatInfo *info, uint32_t field);
uint64_t __vki_FormatDrmModifier(const __vkFormatInfo *info);

#endif
