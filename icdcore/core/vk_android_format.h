/* Android buffer formats and usages as the driver sees them: the window and
 * hardware-buffer format tables, the YUV description of an Android buffer
 * format and the conversions from Vulkan usage to hardware-buffer and
 * gralloc usage. Unlisted formats map to 0 (undefined) without a message. */
#ifndef VK_ANDROID_FORMAT_H
#define VK_ANDROID_FORMAT_H

#include <stdbool.h>
#include <stdint.h>

#include <vulkan/vulkan.h>

#include "vk_format.h"

/* YUV description of an Android buffer format, nine words as stored in the
 * driver's YUV table and copied into an image. */
typedef struct __vkAndroidYuvInfo {
    uint32_t words[9];
} __vkAndroidYuvInfo;

/* Word indices of __vkAndroidYuvInfo. */
enum {
    __VK_YUV_KIND = 0,    /* layout kind 0..10 (5, 6: three planes; 7, 8: 4:2:0; 9, 10: 4:2:2) */
    __VK_YUV_PLANES = 2,  /* hex digits: plane count, horizontal and vertical divisor */
    __VK_YUV_BITS = 4,    /* bits per component */
    __VK_YUV_CR_FIRST = 7 /* 1: Cr stored before Cb */
};

/* Hardware-buffer usage bits. */
#define __VK_AHB_USAGE_GPU_SAMPLED_IMAGE 0x100u
#define __VK_AHB_USAGE_GPU_COLOR_OUTPUT 0x200u
#define __VK_AHB_USAGE_PROTECTED_CONTENT 0x4000u
#define __VK_AHB_USAGE_GPU_CUBE_MAP 0x2000000u
/* Gralloc usage of buffers the GPU reads and writes, and the bit that asks
 * for the GPU's tiled layout. */
#define __VK_GRALLOC_USAGE_GPU 0x300u
#define __VK_GRALLOC_USAGE_TILED 0x10000000u

/* Hardware-buffer format 33: opaque data (BLOB), used when a Vulkan format
 * has no hardware-buffer row. */
#define __VK_AHB_FORMAT_BLOB 33u
/* Usage of a BLOB buffer: GPU data buffer with frequent CPU reads and
 * writes. */
#define __VK_AHB_USAGE_BLOB 0x1000033u
/* Usage bits the GPU can use: sampled image, colour output, data buffer. */
#define __VK_AHB_USAGE_GPU_ANY 0x1000300u

/* Window format table, HAL pixel format to Vulkan format (rows 1 to 9 of
 * the window table; the Android surface probe). */
VkFormat __vk_FormatFromHalFormat(int32_t halFormat);
/* Window format table, Vulkan format to HAL pixel format (the swapchain
 * buffer format). */
int32_t __vk_HalFormatFromFormat(VkFormat format);

/* Vulkan format of a hardware-buffer format (first matching row). */
VkFormat vk_format_from_android(uint32_t format);
/* Hardware-buffer format of a Vulkan format (first row with that format),
 * or 0. */
uint32_t __vk_AndroidFormatFromVkFormat(VkFormat format);
/* Vulkan format of a YUV hardware-buffer format; writes the nine-word
 * description only for a listed format (pDescription may be NULL). */
VkFormat vk_yuvInfo_from_android(uint32_t format, __vkAndroidYuvInfo *pDescription);
/* Driver-internal format of a hardware-buffer format: 200 for 20, 201 for
 * 258, else 0. */
uint32_t vk_internal_format_from_android(uint32_t format);
/* True for the YUV formats whose buffers are always linear. */
bool android_YUV_linear_format(uint32_t format);
/* Vulkan format in which a buffer of this format and usage is laid out in
 * memory: RGBA buffers the GPU tiles, or that no CPU or GPU unit reads as
 * RGBA, are resident as BGRA. */
VkFormat vk_resident_format_from_android(uint32_t format, uint64_t usage);

/* Hardware-buffer usage for an image of these create flags and usage:
 * colour output for colour attachments, sampled image for input
 * attachments and sampled images, protected content, cube map; sampled
 * image when nothing else applies. */
uint64_t getAndroidHardwareBufferUsageFromVkUsage(VkImageCreateFlags createFlags,
                                                  VkImageUsageFlags imageUsage);
/* Gralloc usage of a buffer laid out for a format record and tiling
 * (linear non-zero): 0 for ETC2, EAC and ASTC formats, which gralloc
 * cannot place; else GPU read and write, tiled for optimal tiling. */
uint64_t getAndroidHardwareBufferGrallocUsage(VkPhysicalDevice physicalDevice,
                                              const __vkFormatInfo *formatRecord, int linear);

#endif
