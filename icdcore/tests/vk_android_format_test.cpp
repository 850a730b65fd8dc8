// Android format tables and usage conversions: both directions of the
// window and hardware-buffer tables, the YUV descriptions, the resident
// layout rule and the linear-YUV set. Expected values are written out from
// the Android and Vulkan enumerations, not taken from the tables.
#include <gtest/gtest.h>

#include "vk_android_format.h"

namespace {

// Two separate arrays are needed because the mapping is not one to one. HAL 1 and 2 both give
// R8G8B8A8_UNORM, and 8 and 9 both give R8_UNORM, but the way back answers 1 and 8, so one list of
// pairs checked both ways would fail on the rows for 2 and 9.
TEST(AndroidFormat, WindowTableBothDirections) {
    const struct {
        int32_t hal;
        VkFormat vk;
    } halToVk[] = {
        {1, VK_FORMAT_R8G8B8A8_UNORM},
        {2, VK_FORMAT_R8G8B8A8_UNORM},
        {3, VK_FORMAT_R8G8B8_UNORM},
        {4, VK_FORMAT_R5G6B5_UNORM_PACK16},
        {5, VK_FORMAT_B8G8R8A8_UNORM},
        {6, VK_FORMAT_R5G5B5A1_UNORM_PACK16},
        {7, VK_FORMAT_R4G4B4A4_UNORM_PACK16},
        {8, VK_FORMAT_R8_UNORM},
        {9, VK_FORMAT_R8_UNORM},
        {0, VK_FORMAT_UNDEFINED},
        {10, VK_FORMAT_UNDEFINED},
        {22, VK_FORMAT_UNDEFINED},
        {0x32315659, VK_FORMAT_UNDEFINED},
    };
    for (const auto &c : halToVk)
        EXPECT_EQ(__vk_FormatFromHalFormat(c.hal), c.vk) << c.hal;
    // An sRGB format shares the number of its UNORM twin: R8G8B8A8_SRGB gives 1, which comes back
    // as R8G8B8A8_UNORM, so the colour encoding does not survive a round trip. 0 is the answer for
    // a format without a window number.
    const struct {
        VkFormat vk;
        int32_t hal;
    } vkToHal[] = {
        {VK_FORMAT_R4G4B4A4_UNORM_PACK16, 7}, {VK_FORMAT_R5G6B5_UNORM_PACK16, 4},
        {VK_FORMAT_R5G5B5A1_UNORM_PACK16, 6}, {VK_FORMAT_R8_UNORM, 8},
        {VK_FORMAT_R8G8B8_UNORM, 3},          {VK_FORMAT_R8G8B8A8_UNORM, 1},
        {VK_FORMAT_R8G8B8A8_SRGB, 1},         {VK_FORMAT_B8G8R8A8_UNORM, 5},
        {VK_FORMAT_B8G8R8A8_SRGB, 5},         {VK_FORMAT_UNDEFINED, 0},
        {VK_FORMAT_R16G16B16A16_SFLOAT, 0},   {VK_FORMAT_D16_UNORM, 0},
    };
    for (const auto &c : vkToHal)
        EXPECT_EQ(__vk_HalFormatFromFormat(c.vk), c.hal) << c.vk;
}

// These numbers must not be looked up in the window table: 5 is BGRA there and undefined here,
// while 22 is undefined there and R16G16B16A16_SFLOAT here.
TEST(AndroidFormat, HardwareBufferTableBothDirections) {
    const struct {
        uint32_t ahb;
        VkFormat vk;
    } ahbToVk[] = {
        {1, VK_FORMAT_R8G8B8A8_UNORM},
        {2, VK_FORMAT_R8G8B8A8_UNORM},
        {3, VK_FORMAT_R8G8B8_UNORM},
        {4, VK_FORMAT_R5G6B5_UNORM_PACK16},
        {22, VK_FORMAT_R16G16B16A16_SFLOAT},
        {43, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
        {5, VK_FORMAT_UNDEFINED},
        {33, VK_FORMAT_UNDEFINED},
        {35, VK_FORMAT_UNDEFINED},
        {0, VK_FORMAT_UNDEFINED},
    };
    for (const auto &c : ahbToVk)
        EXPECT_EQ(vk_format_from_android(c.ahb), c.vk) << c.ahb;
    // Neither B8G8R8A8 format has a number in this direction, although the window table gives both
    // of them 5.
    const struct {
        VkFormat vk;
        uint32_t ahb;
    } vkToAhb[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, 1},
        {VK_FORMAT_R8G8B8_UNORM, 3},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, 4},
        {VK_FORMAT_R16G16B16A16_SFLOAT, 22},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 43},
        {VK_FORMAT_B8G8R8A8_SRGB, 0},
        {VK_FORMAT_B8G8R8A8_UNORM, 0},
        {VK_FORMAT_UNDEFINED, 0},
    };
    for (const auto &c : vkToAhb)
        EXPECT_EQ(__vk_AndroidFormatFromVkFormat(c.vk), c.ahb) << c.vk;
}

// In these rows usage changes the answer for formats 1 and 2 alone. Formats 3, 4 and 22 keep the
// format that vk_format_from_android gives them, even with 0x10000000 set for 4 and 22, and 5 and
// 35 stay undefined.
TEST(AndroidFormat, ResidentLayout) {
    const struct {
        uint32_t format;
        uint64_t usage;
        VkFormat expected;
    } cases[] = {
        {1, 0x300, VK_FORMAT_B8G8R8A8_UNORM},      // GPU only: tiled BGRA
        {1, 0x3, VK_FORMAT_R8G8B8A8_UNORM},        // CPU read keeps RGBA
        {1, 0x10000000, VK_FORMAT_B8G8R8A8_UNORM}, // tiled
        {1, 0x10000003, VK_FORMAT_B8G8R8A8_UNORM}, // tiled wins over CPU bits
        {2, 0x0, VK_FORMAT_B8G8R8A8_UNORM},
        {2, 0x800, VK_FORMAT_B8G8R8A8_UNORM}, // composer alone does not keep RGBA
        {2, 0x10000, VK_FORMAT_R8G8B8A8_UNORM},
        {1, 0x1000, VK_FORMAT_R8G8B8A8_UNORM}, // framebuffer
        {3, 0x300, VK_FORMAT_R8G8B8_UNORM},
        {4, 0x10000000, VK_FORMAT_R5G6B5_UNORM_PACK16},
        {22, 0x10000000, VK_FORMAT_R16G16B16A16_SFLOAT},
        {5, 0x300, VK_FORMAT_UNDEFINED},
        {35, 0x10000000, VK_FORMAT_UNDEFINED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vk_resident_format_from_android(c.format, c.usage), c.expected)
            << c.format << " usage " << std::hex << c.usage;
}

// Formats 35 and 17 share one VkFormat but differ in words 0 and 7 (7 and 0 against 8 and 1), so
// the format alone cannot tell them apart. 259 must be described exactly like 35.
TEST(AndroidFormat, YuvDescriptions) {
    const struct {
        uint32_t format;
        VkFormat vk;
        uint32_t words[9];
    } cases[] = {
        {0x32315659, VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, {5, 2, 0x322, 0, 8, 2, 2, 1, 0}},
        {35, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {7, 2, 0x222, 0, 8, 2, 2, 0, 0}},
        {17, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {8, 2, 0x222, 0, 8, 2, 2, 1, 0}},
        {16, VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, {9, 2, 0x221, 0, 8, 2, 2, 0, 0}},
        {259, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {7, 2, 0x222, 0, 8, 2, 2, 0, 0}},
    };
    for (const auto &c : cases) {
        __vkAndroidYuvInfo info;
        // The fill pattern makes a word that the call leaves unwritten fail the comparison. Words
        // 3 and 8 are expected to be 0 in every row, so a zeroed struct would hide a missing write
        // there.
        for (uint32_t &w : info.words)
            w = 0xA5A5A5A5u;
        EXPECT_EQ(vk_yuvInfo_from_android(c.format, &info), c.vk) << c.format;
        for (unsigned i = 0; i < 9; ++i)
            EXPECT_EQ(info.words[i], c.words[i]) << c.format << " word " << i;
        // The description is optional: with a null pointer the call must still return the same
        // format.
        EXPECT_EQ(vk_yuvInfo_from_android(c.format, nullptr), c.vk);
    }
    // Unlisted formats answer 0 and leave the description alone.
    for (uint32_t format : {1u, 20u, 257u, 258u, 0x20203859u}) {
        __vkAndroidYuvInfo info;
        for (uint32_t &w : info.words)
            w = 0xA5A5A5A5u;
        EXPECT_EQ(vk_yuvInfo_from_android(format, &info), VK_FORMAT_UNDEFINED) << format;
        for (uint32_t w : info.words)
            EXPECT_EQ(w, 0xA5A5A5A5u) << format;
    }
}

// Being linear does not imply having a description: 20 and 258 are linear and carry the internal
// formats 200 and 201, yet the test above expects VK_FORMAT_UNDEFINED for both. All other rows,
// linear or not, answer 0 as internal format.
TEST(AndroidFormat, LinearYuvAndInternalFormats) {
    const struct {
        uint32_t format;
        bool linear;
        uint32_t internal;
    } cases[] = {
        {16, true, 0},    {17, true, 0},          {20, true, 200},       {35, true, 0},
        {258, true, 201}, {259, true, 0},         {0x32315659, true, 0}, {257, false, 0},
        {1, false, 0},    {0x20203859, false, 0}, {33, false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(android_YUV_linear_format(c.format), c.linear) << c.format;
        EXPECT_EQ(vk_internal_format_from_android(c.format), c.internal) << c.format;
    }
}

} // namespace
