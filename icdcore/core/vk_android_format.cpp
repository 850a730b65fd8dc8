/* Android usage conversions of the driver. */
#include "vk_android_format.h"

uint64_t getAndroidHardwareBufferUsageFromVkUsage(VkImageCreateFlags createFlags,
                                                  VkImageUsageFlags imageUsage) {
    uint64_t usage = 0;
    if (imageUsage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
        usage |= __VK_AHB_USAGE_GPU_COLOR_OUTPUT;
    if (imageUsage & (VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT))
        usage |= __VK_AHB_USAGE_GPU_SAMPLED_IMAGE;
    if (createFlags & VK_IMAGE_CREATE_PROTECTED_BIT)
        usage |= __VK_AHB_USAGE_PROTECTED_CONTENT;
    if (createFlags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT)
        usage |= __VK_AHB_USAGE_GPU_CUBE_MAP;
    return usage != 0 ? usage : __VK_AHB_USAGE_GPU_SAMPLED_IMAGE;
}

uint64_t getAndroidHardwareBufferGrallocUsage(VkPhysicalDevice, const __vkFormatInfo *formatRecord,
                                              int linear) {
    const uint32_t format = formatRecord->words[__VK_FI_STORAGE];
    if (format >= VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK && format <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK)
        return 0;
    return linear ? __VK_GRALLOC_USAGE_GPU : (__VK_GRALLOC_USAGE_GPU | __VK_GRALLOC_USAGE_TILED);
}
