/* Android buffer formats and usages as the driver sees them: the YUV
 * description of an Android buffer format and the conversions from Vulkan
 * usage to hardware-buffer and gralloc usage. */
#ifndef VK_ANDROID_FORMAT_H
#define VK_ANDROID_FORMAT_H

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
