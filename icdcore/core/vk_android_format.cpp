/* Android format tables and usage conversions of the driver. */
#include "vk_android_format.h"

namespace {

// Linear scans over small constant tables translate between Vulkan formats and window or
// hardware-buffer formats, and bit tests turn Vulkan usage into buffer usage. In each lookup the
// first matching row wins, so row order decides the answer where a value appears twice. The
// resident-format lookup builds on the plain hardware-buffer one and then corrects its result by
// usage. Nothing here keeps state, so the functions can be called in any order.
struct WindowRow {
    int32_t hal;
    VkFormat vk;
};

/* HAL pixel format and Vulkan format of window buffers; rows 1 to 9 serve
 * the HAL-to-Vulkan direction, the sRGB rows only the reverse one. */
const WindowRow kWindowFormats[] = {
    {1, VK_FORMAT_R8G8B8A8_UNORM},
    {2, VK_FORMAT_R8G8B8A8_UNORM},
    {3, VK_FORMAT_R8G8B8_UNORM},
    {4, VK_FORMAT_R5G6B5_UNORM_PACK16},
    {5, VK_FORMAT_B8G8R8A8_UNORM},
    {6, VK_FORMAT_R5G5B5A1_UNORM_PACK16},
    {7, VK_FORMAT_R4G4B4A4_UNORM_PACK16},
    {8, VK_FORMAT_R8_UNORM},
    {9, VK_FORMAT_R8_UNORM},
    {1, VK_FORMAT_R8G8B8A8_SRGB},
    {5, VK_FORMAT_B8G8R8A8_SRGB},
};
// Counts the leading rows that the HAL-to-Vulkan search may visit. A new row for both directions
// goes before the sRGB rows and raises this number.
constexpr unsigned kWindowHalRows = 9;

struct AhbRow {
    VkFormat vk;
    uint32_t ahb;
};

// Codes 1 and 2 share one Vulkan format; the reverse lookup stops at the first, so R8G8B8A8_UNORM
// gives 1.
const AhbRow kAhbFormats[] = {
    {VK_FORMAT_R8G8B8A8_UNORM, 1},       {VK_FORMAT_R8G8B8A8_UNORM, 2},
    {VK_FORMAT_R8G8B8_UNORM, 3},         {VK_FORMAT_R5G6B5_UNORM_PACK16, 4},
    {VK_FORMAT_R16G16B16A16_SFLOAT, 22}, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 43},
};

struct YuvRow {
    uint32_t ahb;
    VkFormat vk;
    __vkAndroidYuvInfo info;
};

// The four characters with the first in the low byte: 0x59 'Y', 0x56 'V', 0x31 '1', 0x32 '2'.
constexpr uint32_t kFourccYv12 = 0x32315659u;

/* Kind, 2, plane layout (plane count, horizontal and vertical divisor as
 * hex digits), 0, component bits, 2, 2, Cr before Cb, 0. */
const YuvRow kYuvFormats[] = {
    {kFourccYv12, VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, {{5, 2, 0x322, 0, 8, 2, 2, 1, 0}}},
    {35, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {{7, 2, 0x222, 0, 8, 2, 2, 0, 0}}},
    {17, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {{8, 2, 0x222, 0, 8, 2, 2, 1, 0}}},
    {16, VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, {{9, 2, 0x221, 0, 8, 2, 2, 0, 0}}},
    {259, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {{7, 2, 0x222, 0, 8, 2, 2, 0, 0}}},
};

/* Usage bits after which an RGBA buffer keeps its RGBA layout: CPU reads
 * and writes (0xFF), framebuffer (0x1000) and 0x10000. */
constexpr uint64_t kRgbaKeepingUsage = 0x110FFu;

} // namespace

VkFormat __vk_FormatFromHalFormat(int32_t halFormat) {
    for (unsigned i = 0; i < kWindowHalRows; ++i)
        if (kWindowFormats[i].hal == halFormat)
            return kWindowFormats[i].vk;
    return VK_FORMAT_UNDEFINED;
}

// Searches the whole table, sRGB rows included: R8G8B8A8_SRGB gives 1 like its UNORM twin, and
// R8_UNORM gives 8, not 9.
int32_t __vk_HalFormatFromFormat(VkFormat format) {
    for (const WindowRow &r : kWindowFormats)
        if (r.vk == format)
            return r.hal;
    return 0;
}

VkFormat vk_format_from_android(uint32_t format) {
    for (const AhbRow &r : kAhbFormats)
        if (r.ahb == format)
            return r.vk;
    return VK_FORMAT_UNDEFINED;
}

uint32_t __vk_AndroidFormatFromVkFormat(VkFormat format) {
    for (const AhbRow &r : kAhbFormats)
        if (r.vk == format)
            return r.ahb;
    return 0;
}

// An unlisted format leaves the description untouched, so callers must test the returned format
// before reading it.
VkFormat vk_yuvInfo_from_android(uint32_t format, __vkAndroidYuvInfo *pDescription) {
    for (const YuvRow &r : kYuvFormats) {
        if (r.ahb != format)
            continue;
        if (pDescription)
            *pDescription = r.info;
        return r.vk;
    }
    return VK_FORMAT_UNDEFINED;
}

uint32_t vk_internal_format_from_android(uint32_t format) {
    return format == 20 ? 200u : format == 258 ? 201u : 0u;
}

// Covers each code of the YUV table plus 20 and 258, which have only a driver-internal format. A
// new YUV row whose buffers are linear needs a case here too.
bool android_YUV_linear_format(uint32_t format) {
    switch (format) {
    case 16:
    case 17:
    case 20:
    case 35:
    case 258:
    case 259:
    case kFourccYv12:
        return true;
    default:
        return false;
    }
}

VkFormat vk_resident_format_from_android(uint32_t format, uint64_t usage) {
    const VkFormat vk = vk_format_from_android(format);
    if (vk != VK_FORMAT_R8G8B8A8_UNORM)
        return vk;
    // The tiled bit wins over the CPU bits. Format 1 with usage 0x300 has no keeping bit and
    // becomes BGRA; with usage 0x303 it stays RGBA unless the tiled bit is set.
    if ((usage & __VK_GRALLOC_USAGE_TILED) ||
        ((format == 1 || format == 2) && (usage & kRgbaKeepingUsage) == 0))
        return VK_FORMAT_B8G8R8A8_UNORM;
    return vk;
}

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
    // An image used only for transfers, with no matching create flag, collects no bit and gets
    // 0x100 instead of an empty usage.
    return usage != 0 ? usage : __VK_AHB_USAGE_GPU_SAMPLED_IMAGE;
}

uint64_t getAndroidHardwareBufferGrallocUsage(VkPhysicalDevice, const __vkFormatInfo *formatRecord,
                                              int linear) {
    const uint32_t format = formatRecord->words[__VK_FI_STORAGE];
    // The range test relies on Vulkan numbering the ETC2, EAC and ASTC formats consecutively, from
    // 147 to 184.
    if (format >= VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK && format <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK)
        return 0;
    return linear ? __VK_GRALLOC_USAGE_GPU : (__VK_GRALLOC_USAGE_GPU | __VK_GRALLOC_USAGE_TILED);
}
