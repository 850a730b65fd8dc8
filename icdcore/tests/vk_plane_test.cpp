// Plane layout of image levels (per multi-planar format, by hand-worked
// offsets and pitches), plane lookups, and the Android usage answers of the
// image-format query.
#include <cstring>

#include "icd_test_util.h"
#include "vk_physical_device_queries.h"
#include "vk_android_format.h"
#include "vk_dispatch_gen.h"
#include "vk_image.h"

namespace {

// An image record as image creation leaves it, with one level whose base
// fields are filled.
struct PlaneImage {
    // The image keeps a raw pointer to the level member beside it, so a PlaneImage has to stay
    // where it was built: a copy's image.levels would still point into the source object.
    __vkImage image{};
    __vkImageLevel level{};
    PlaneImage(VkFormat format, uint32_t width, uint32_t height,
               VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL) {
        image.header.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_IMAGE;
        image.createInfo.format = format;
        image.createInfo.extent = {width, height, 1};
        // One mip level matches the single level record; the lookup test relies on this when it
        // asks for level 1.
        image.createInfo.mipLevels = 1;
        // Three layers, here and in layersOrDepth, keep the size of one slice apart from the size
        // of the level: a slice of 9472 bytes gives a layerSize and levelSize of 28416.
        image.createInfo.arrayLayers = 3;
        image.createInfo.tiling = tiling;
        image.formatInfo = *__vk_GetVkFormatInfo(format);
        image.ycbcrInfo = __vk_GetYCbCrFormatInfo(format);
        image.levels = &level;
        level.width = width;
        level.height = height;
        level.layersOrDepth = 3;
        level.partCount = 1;
    }
};

// Expected values of one plane. Offset, pitch and size count bytes, while the aligned sizes count
// the plane's own texels, so interleaved chroma 64 texels wide at two bytes each has a pitch of
// 128. In the tables size is pitch times alignedHeight, as in 128 x 28 = 3584.
struct Plane {
    uint64_t offset, pitch, size;
    uint32_t alignedWidth, alignedHeight;
};

// Alignment 16 x 4 texels, planes start on 256 bytes.
TEST(PlaneLayout, MultiPlanarFormats) {
    struct Case {
        VkFormat format;
        uint32_t width, height;
        // How many entries of plane are compared; entries past it stay zero and are not looked at.
        uint32_t planes;
        Plane plane[3];
        uint64_t slice;
    };
    // The first row traced: 100 x 50 pads to 112 x 52 = 5824 bytes of Y. The next multiple of 256
    // is 5888, where the first chroma plane starts; its 64 x 28 = 1792 bytes end at 7680, already
    // a multiple, so the second follows without a gap and ends at 9472. The slice is rounded up as
    // well: the 4:4:4 planes end at 17600 and give 17664.
    const Case cases[] = {
        // 3-plane 4:2:0: Y 112 x 52, chroma 50 x 25 -> 64 x 28.
        {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM,
         100,
         50,
         3,
         {{0, 112, 5824, 112, 52}, {5888, 64, 1792, 64, 28}, {7680, 64, 1792, 64, 28}},
         9472},
        // 2-plane 4:2:0: interleaved chroma of two bytes per texel.
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
         100,
         50,
         2,
         {{0, 112, 5824, 112, 52}, {5888, 128, 3584, 64, 28}},
         9472},
        {VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM,
         100,
         50,
         3,
         {{0, 112, 5824, 112, 52}, {5888, 64, 3328, 64, 52}, {9216, 64, 3328, 64, 52}},
         12544},
        {VK_FORMAT_G8_B8R8_2PLANE_422_UNORM,
         100,
         50,
         2,
         {{0, 112, 5824, 112, 52}, {5888, 128, 6656, 64, 52}},
         12544},
        {VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM,
         100,
         50,
         3,
         {{0, 112, 5824, 112, 52}, {5888, 112, 5824, 112, 52}, {11776, 112, 5824, 112, 52}},
         17664},
        // Packed 4:2:2: one plane of two bytes per texel, width rounded to the 2 x 1 block first.
        {VK_FORMAT_G8B8G8R8_422_UNORM, 99, 50, 1, {{0, 224, 11648, 112, 52}}, 11776},
        // Odd sizes: chroma of a 101 x 51 image is 50 x 25 (rounded down).
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
         101,
         51,
         2,
         {{0, 112, 5824, 112, 52}, {5888, 128, 3584, 64, 28}},
         9472},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        SCOPED_TRACE(c.width);
        PlaneImage p(c.format, c.width, c.height);
        // The level's size fields are still zero here, so the slice, layer and level sizes checked
        // below can only come from this call.
        __vki_SetPlaneInfo(&p.image, &p.level, 16, 4, 256);
        for (uint32_t i = 0; i < c.planes; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(p.level.planeOffset[i], c.plane[i].offset);
            EXPECT_EQ(p.level.planePitch[i], c.plane[i].pitch);
            EXPECT_EQ(p.level.planeSize[i], c.plane[i].size);
            EXPECT_EQ(p.level.planeAlignedWidth[i], c.plane[i].alignedWidth);
            EXPECT_EQ(p.level.planeAlignedHeight[i], c.plane[i].alignedHeight);
        }
        EXPECT_EQ(p.level.sliceSize, c.slice);
        EXPECT_EQ(p.level.layerSize, c.slice * 3);
        EXPECT_EQ(p.level.levelSize, c.slice * 3);
        // Plane 0 keeps the image's unpadded size: the packed case expects 99 here although its
        // aligned width is 112.
        EXPECT_EQ(p.level.planeWidth[0], c.width);
        EXPECT_EQ(p.level.planeHeight[0], c.height);
    }
}

TEST(PlaneLayout, SinglePlaneImageIsItsLevel) {
    PlaneImage p(VK_FORMAT_R8G8B8A8_UNORM, 30, 10);
    // For a single plane the call takes over values the level already holds, so they are filled by
    // hand. The sample sizes are twice the 30 x 10 texels each way; 64 x 4 bytes give the pitch of
    // 256, 256 x 20 the slice of 5120, and three layers 15360.
    p.level.sampleWidth = 60;
    p.level.sampleHeight = 20;
    p.level.alignedWidth = 64;
    p.level.alignedHeight = 20;
    p.level.rowPitch = 256;
    p.level.sliceSize = 5120;
    p.level.layerSize = 15360;
    p.level.levelSize = 15360;
    __vki_SetPlaneInfo(&p.image, &p.level, 16, 4, 256);
    EXPECT_EQ(p.level.planeWidth[0], 30u);
    EXPECT_EQ(p.level.planeHeight[0], 10u);
    // The rounded sizes follow sampleWidth and sampleHeight, not the texel size: 60 and not 30.
    EXPECT_EQ(p.level.planeRoundedWidth[0], 60u);
    EXPECT_EQ(p.level.planeRoundedHeight[0], 20u);
    EXPECT_EQ(p.level.planeAlignedWidth[0], 64u);
    EXPECT_EQ(p.level.planeAlignedHeight[0], 20u);
    EXPECT_EQ(p.level.planeOffset[0], 0u);
    EXPECT_EQ(p.level.planePitch[0], 256u);
    EXPECT_EQ(p.level.planeSize[0], 5120u);
    EXPECT_EQ(p.level.sliceSize, 5120u) << "single-plane sizes are left alone";
    EXPECT_EQ(p.level.levelSize, 15360u);
    EXPECT_EQ(p.level.planeSize[1], 0u);
}

// Linear images of Android buffers follow the buffer's YUV description:
// 100 x 50 with alignment 16 x 4 gives A = 112, B = 56, C = 52.
TEST(PlaneLayout, AndroidYuvLayouts) {
    struct Case {
        const char *name;
        VkFormat format;
        // Stored as the kind word of the YUV description. NV12 and NV21 share a format and expect
        // the same numbers, so kinds 7 and 8 differ in nothing checked here.
        uint32_t kind;
        uint32_t planes;
        Plane plane[3];
        uint64_t slice;
    };
    // Unlike the optimal layouts, the planes follow each other without rounding to 256 bytes:
    // chroma starts at 5824, not 5888, and the slice ends where the last plane does. For NV12, C /
    // 2 = 26 rows at pitch A = 112 are 2912 bytes, so the slice is 5824 + 2912 = 8736. NV16 keeps
    // all 52 chroma rows.
    const Case cases[] = {
        // Q = 112 / 2 rounded up to 16 = 64; F = 52 x 64 / 2 = 1664.
        {"YV12",
         VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM,
         5,
         3,
         {{0, 112, 5824, 112, 52}, {5824, 64, 1664, 56, 26}, {7488, 64, 1664, 56, 26}},
         5824 + 3328},
        {"NV12",
         VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
         7,
         2,
         {{0, 112, 5824, 112, 52}, {5824, 112, 2912, 56, 26}},
         8736},
        {"NV21",
         VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
         8,
         2,
         {{0, 112, 5824, 112, 52}, {5824, 112, 2912, 56, 26}},
         8736},
        {"NV16",
         VK_FORMAT_G8_B8R8_2PLANE_422_UNORM,
         9,
         2,
         {{0, 112, 5824, 112, 52}, {5824, 112, 5824, 56, 52}},
         11648},
        {"unknown kind", VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 3, 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlaneImage p(c.format, 100, 50, VK_IMAGE_TILING_LINEAR);
        // The flag and the kind word have to be in place before the layout call, which chooses the
        // layout from them.
        p.image.androidYuvValid = 1;
        p.image.androidYuv.words[__VK_YUV_KIND] = c.kind;
        __vki_SetPlaneInfo(&p.image, &p.level, 16, 4, 256);
        // The unknown kind has no planes to compare, so its expected answer is only the zero slice
        // and layer sizes below.
        for (uint32_t i = 0; i < c.planes; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(p.level.planeOffset[i], c.plane[i].offset);
            EXPECT_EQ(p.level.planePitch[i], c.plane[i].pitch);
            EXPECT_EQ(p.level.planeSize[i], c.plane[i].size);
            EXPECT_EQ(p.level.planeAlignedWidth[i], c.plane[i].alignedWidth);
            EXPECT_EQ(p.level.planeAlignedHeight[i], c.plane[i].alignedHeight);
        }
        EXPECT_EQ(p.level.sliceSize, c.slice);
        EXPECT_EQ(p.level.layerSize, c.slice * 3);
    }
    // Optimal images ignore the description.
    PlaneImage p(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 100, 50);
    p.image.androidYuvValid = 1;
    p.image.androidYuv.words[__VK_YUV_KIND] = 7;
    __vki_SetPlaneInfo(&p.image, &p.level, 16, 4, 256);
    // A linear image of kind 7 has its chroma at 5824; 5888 shows that the ordinary 256-byte
    // rounding was used.
    EXPECT_EQ(p.level.planeOffset[1], 5888u);
}

TEST(PlaneLookups, FormatRecordAndOffsetPerAspect) {
    PlaneImage p(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 100, 50);
    // Has to come before the lookups: the plane 1 offset they are expected to return is the one
    // this call stores in the level.
    __vki_SetPlaneInfo(&p.image, &p.level, 16, 4, 256);
    struct Case {
        VkImageAspectFlags aspect;
        VkFormat planeFormat;
        uint64_t offset;
    };
    // Plane 1 is chosen only when its bit stands alone. Both plane bits together, or the color
    // bit, resolve to plane 0. The interleaved chroma plane reads as a two-channel format.
    const Case cases[] = {
        {VK_IMAGE_ASPECT_PLANE_0_BIT, VK_FORMAT_R8_UNORM, 0},
        {VK_IMAGE_ASPECT_PLANE_1_BIT, VK_FORMAT_R8G8_UNORM, 5888},
        {VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT, VK_FORMAT_R8_UNORM, 0},
        {VK_IMAGE_ASPECT_COLOR_BIT, VK_FORMAT_R8_UNORM, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.aspect);
        // Both sides are pointers, so the lookup has to return the format table's own record and
        // not an equal copy.
        EXPECT_EQ(__vk_GetPlaneFormatInfo(&p.image, c.aspect), __vk_GetVkFormatInfo(c.planeFormat));
        EXPECT_EQ(__vk_GetPlaneOffset(&p.image, c.aspect, 0), c.offset);
    }
    // image.levels points at a single record, so a level index of 1 has to be caught before it is
    // used to index.
    EXPECT_EQ(__vk_GetPlaneOffset(&p.image, VK_IMAGE_ASPECT_PLANE_1_BIT, 1), 0u) << "no level 1";
    // This image gets no layout call: its format has no separate planes, so the expected answers
    // are no record and offset 0, even for plane 1.
    PlaneImage flat(VK_FORMAT_R8G8B8A8_UNORM, 16, 16);
    EXPECT_EQ(__vk_GetPlaneFormatInfo(&flat.image, VK_IMAGE_ASPECT_PLANE_0_BIT), nullptr);
    EXPECT_EQ(__vk_GetPlaneOffset(&flat.image, VK_IMAGE_ASPECT_PLANE_1_BIT, 0), 0u);
}

TEST(AndroidUsage, FromImageUsageAndFlags) {
    struct Case {
        VkImageCreateFlags flags;
        VkImageUsageFlags usage;
        uint64_t expected;
    };
    // 0x100 is also the answer when nothing else applies, as for no usage or transfer only. It is
    // not added to other bits by default: a color attachment alone gives 0x200, and the protected
    // flag alone 0x4000. The cube flag adds its bit to that of the usage, 0x2000000 | 0x100.
    const Case cases[] = {
        {0, 0, 0x100},
        {0, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 0x100},
        {0, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x200},
        {0, VK_IMAGE_USAGE_SAMPLED_BIT, 0x100},
        {0, VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x300},
        {VK_IMAGE_CREATE_PROTECTED_BIT, 0, 0x4000},
        {VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, VK_IMAGE_USAGE_SAMPLED_BIT, 0x2000100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(getAndroidHardwareBufferUsageFromVkUsage(c.flags, c.usage), c.expected)
            << c.flags << " " << c.usage;
    // The last argument acts like the tiling in the query test below: 1 matches linear, 0 matches
    // optimal and adds 0x10000000.
    EXPECT_EQ(getAndroidHardwareBufferGrallocUsage(
                  nullptr, __vk_GetVkFormatInfo(VK_FORMAT_R8G8B8A8_UNORM), 1),
              0x300u);
    EXPECT_EQ(getAndroidHardwareBufferGrallocUsage(
                  nullptr, __vk_GetVkFormatInfo(VK_FORMAT_R8G8B8A8_UNORM), 0),
              0x10000300u);
    // Being block-compressed does not decide the answer: the ETC2 and ASTC formats get 0, while
    // BC1 gets the same 0x300 as RGBA8.
    EXPECT_EQ(getAndroidHardwareBufferGrallocUsage(
                  nullptr, __vk_GetVkFormatInfo(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK), 0),
              0u);
    EXPECT_EQ(getAndroidHardwareBufferGrallocUsage(
                  nullptr, __vk_GetVkFormatInfo(VK_FORMAT_ASTC_12x12_SRGB_BLOCK), 1),
              0u);
    EXPECT_EQ(getAndroidHardwareBufferGrallocUsage(
                  nullptr, __vk_GetVkFormatInfo(VK_FORMAT_BC1_RGB_UNORM_BLOCK), 1),
              0x300u);
}

class AndroidUsageQuery : public icdtest::StandInTest {};

// The image-format query fills the Android usage structure in its chain.
TEST_F(AndroidUsageQuery, ImageFormatChainCarriesTheUsage) {
    VkInstance instance = createInstance();
    // The count is the capacity of pd on entry; with more than one device the call would return
    // VK_INCOMPLETE and the assertion would stop the test.
    uint32_t n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, &pd), VK_SUCCESS);
    struct Case {
        VkFormat format;
        VkImageTiling tiling;
        VkImageUsageFlags usage;
        VkImageCreateFlags flags;
        uint64_t expected;
    };
    // The values fit an OR of the two answers tested above. For the cube row, 0x10000300 from
    // format and tiling joined with 0x2000100 from flags and usage is 0x12000300. For ETC2 the
    // format part is 0, which leaves the 0x100 of sampling.
    const Case cases[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL,
         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, 0x10000300},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_LINEAR, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 0,
         0x300},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT,
         VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, 0x12000300},
        {VK_FORMAT_R8G8B8_UNORM, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT, 0,
         0x10000300},
        {VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT,
         0, 0x100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        // Chained to the input, this makes the query one about images backed by Android hardware
        // buffers.
        VkPhysicalDeviceExternalImageFormatInfo external{};
        external.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO;
        external.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID;
        VkPhysicalDeviceImageFormatInfo2 info{};
        info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
        info.pNext = &external;
        info.format = c.format;
        info.type = VK_IMAGE_TYPE_2D;
        info.tiling = c.tiling;
        info.usage = c.usage;
        info.flags = c.flags;
        // The usage structure sits second in the output chain, behind the external properties, so
        // the query has to walk pNext past the first entry to fill it.
        VkAndroidHardwareBufferUsageANDROID usage{};
        usage.sType = VK_STRUCTURE_TYPE_ANDROID_HARDWARE_BUFFER_USAGE_ANDROID;
        usage.androidHardwareBufferUsage = 0xDEAD;
        VkExternalImageFormatProperties ext{};
        ext.sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
        ext.pNext = &usage;
        VkImageFormatProperties2 props{};
        props.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
        props.pNext = &ext;
        // Hardware buffers are advertised: the entry answers as the
        // internal form does, with the usage.
        usage.androidHardwareBufferUsage = 0xDEAD;
        ASSERT_EQ(__vk_GetPhysicalDeviceImageFormatProperties2(pd, &info, &props), VK_SUCCESS);
        EXPECT_EQ(usage.androidHardwareBufferUsage, c.expected);
        EXPECT_EQ(props.imageFormatProperties.maxArrayLayers, 1u);
        // Set back to a value no case expects, so the second call cannot pass on what the first
        // one wrote.
        usage.androidHardwareBufferUsage = 0xDEAD;
        ASSERT_EQ(__vki_GetImageFormatProperties2(pd, &info, &props, 1), VK_SUCCESS);
        EXPECT_EQ(usage.androidHardwareBufferUsage, c.expected);
        EXPECT_EQ(props.imageFormatProperties.maxArrayLayers, 1u);
    }
    __vk_DestroyInstance(instance, nullptr);
}

} // namespace
