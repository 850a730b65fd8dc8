/* Format lookups and plane descriptions. The tables themselves are
 * generated from the registry (vk_format_gen.cpp). */
#include "vk_format.h"

// Answers from the process-wide tables, so a device's own adjustments don't show here;
// __vki_PhysicalDeviceFormatInfo falls back to it for YCbCr formats or a null device.
const __vkFormatInfo *__vk_GetVkFormatInfo(VkFormat format) {
    const uint32_t f = static_cast<uint32_t>(format);
    if (f < __VK_CORE_FORMAT_COUNT)
        return &__vkCoreFormatInfo[f];
    // The distance from the first YCbCr format is the table index: 1000156003 gives 3, while
    // 1000156034 gives 34 and falls through to record 0.
    if (f >= __VK_YCBCR_FORMAT_FIRST && f - __VK_YCBCR_FORMAT_FIRST < __VK_YCBCR_FORMAT_COUNT)
        return &__vkYCbCrFormatInfo[f - __VK_YCBCR_FORMAT_FIRST];
    return &__vkCoreFormatInfo[0];
}

uint32_t __vk_GetFormatCompatClass(VkFormat format) {
    const uint32_t f = static_cast<uint32_t>(format);
    if (f < __VK_CORE_FORMAT_COUNT)
        return __vkCoreFormatCompatClass[f];
    // This test covers the same range as the YCbCr table, which keeps the index below within
    // bounds.
    if (__vk_FormatNeedsYcbcrConversion(format))
        return __vkYCbCrFormatCompatClass[f - __VK_YCBCR_FORMAT_FIRST];
    return 0;
}

int __vk_FormatNeedsYcbcrConversion(VkFormat format) {
    const uint32_t f = static_cast<uint32_t>(format);
    return f >= __VK_YCBCR_FORMAT_FIRST && f - __VK_YCBCR_FORMAT_FIRST < __VK_YCBCR_FORMAT_COUNT;
}

namespace {

// Rows hold the raw format number, and unused plane slots are 0, which is VK_FORMAT_UNDEFINED.
struct PlaneRow {
    uint32_t format;
    __vkYCbCrInfo info;
};

/* The formats with a plane layout of their own; bit depth 8 throughout. */
const PlaneRow kPlaneRows[] = {
    {1000156000u, {1, 1, 2, 1, 8, {VK_FORMAT_R8G8_UNORM, 0, 0}}},
    {1000156001u, {1, 1, 2, 1, 8, {VK_FORMAT_R8G8_UNORM, 0, 0}}},
    {1000156002u, {1, 3, 2, 2, 8, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM}}},
    {1000156003u, {1, 2, 2, 2, 8, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, 0}}},
    {1000156004u, {1, 3, 2, 1, 8, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM}}},
    {1000156005u, {1, 2, 2, 1, 8, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, 0}}},
    {1000156006u, {1, 3, 1, 1, 8, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM}}},
};

} // namespace

__vkYCbCrInfo __vk_GetYCbCrFormatInfo(VkFormat format) {
    const uint32_t f = static_cast<uint32_t>(format);
    for (const PlaneRow &row : kPlaneRows)
        if (row.format == f)
            return row.info;
    __vkYCbCrInfo info = {0, 1, 1, 1, 8, {0, 0, 0}};
    // Set by range, not by plane count: 1000156000 has multiPlanar 1 with planeCount 1, so loops
    // over planes must use planeCount.
    info.multiPlanar =
        (f >= __VK_YCBCR_FORMAT_FIRST && f - __VK_YCBCR_FORMAT_FIRST < __VK_YCBCR_FORMAT_COUNT) ? 1
                                                                                                : 0;
    return info;
}

// With several plane bits set the lowest plane wins; a colour-only mask gives -1, so check before
// indexing.
int32_t __vk_GetPlaneIndex(VkImageAspectFlags aspectMask) {
    if (aspectMask & VK_IMAGE_ASPECT_PLANE_0_BIT)
        return 0;
    if (aspectMask & VK_IMAGE_ASPECT_PLANE_1_BIT)
        return 1;
    if (aspectMask & VK_IMAGE_ASPECT_PLANE_2_BIT)
        return 2;
    return -1;
}

uint64_t __vki_FormatFeatures2(const __vkFormatInfo *info, uint32_t field) {
    // field names the low word, so __VK_FI_LINEAR2 joins words 10 and 11. Widening comes before
    // the shift because shifting a 32-bit value by 32 is undefined.
    return static_cast<uint64_t>(info->words[field]) |
           (static_cast<uint64_t>(info->words[field + 1]) << 32);
}

uint64_t __vki_FormatDrmModifier(const __vkFormatInfo *info) {
    // The modifier has the same low-word-first layout, in words 16 and 17.
    return __vki_FormatFeatures2(info, __VK_FI_DRM_MODIFIER);
}
