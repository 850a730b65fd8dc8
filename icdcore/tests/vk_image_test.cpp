// Images, buffers, views and samplers: the level layout worked by hand,
// subresource layouts, the device-level requirement queries against created
// objects, the buffer alignment table, and what views and samplers keep.
#include <cmath>

#include "vk_buffer.h"
#include "vk_image.h"
#include "vk_mem_test_util.h"
#include "vk_memory.h"
#include "vk_sampler.h"
#include "vk_view.h"

namespace {

using icdtest::setChipBit;

// Builds the create info that the image cases share. Levels, layers and samples default to one, so
// a call names just what its case is about. Flags and the pNext chain are not parameters: callers
// that need them, such as the external memory and format list cases, set them on the returned
// copy.
VkImageCreateInfo imageInfo(VkFormat format, VkExtent3D extent, VkImageTiling tiling,
                            VkImageUsageFlags usage, uint32_t levels = 1, uint32_t layers = 1,
                            VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
    // Zero initialisation matters here: it leaves pNext null, flags empty, the sharing mode
    // exclusive and the initial layout undefined, since those values are zero in Vulkan.
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    // The type follows the depth alone: {4, 4, 4} becomes a 3D image and {4, 4, 1} a 2D one. A 3D
    // image of depth 1 can't be asked for through this helper.
    ci.imageType = extent.depth > 1 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = extent;
    ci.mipLevels = levels;
    ci.arrayLayers = layers;
    ci.samples = samples;
    ci.tiling = tiling;
    ci.usage = usage;
    return ci;
}

// Fixture for the cases below. The chip row, the device and the counting allocator come from the
// base class; this class adds a known chip setting before each case and short ways to change it
// and to create an image. Cases edit the row while the device is alive, and images created
// afterwards are expected to follow the edit.
class Resources : public icdtest::MemoryDeviceTest {
  protected:
    // The base set-up has to run first, because the steps after it write to the chip row and use
    // the device.
    void SetUp() override {
        icdtest::MemoryDeviceTest::SetUp();
        // A plain chip unless a case says otherwise: 16 x 4 linear alignment
        // (byte 535 bit 7 is bit 31 of the word at 532), no compression
        // switch (bit 47 is byte 537 bit 7), no sampling overrun (550.4 set).
        chip(false, false, true);
        // Views and samplers are built through the device's chip table.
        __vki_BindChipTable(dev());
    }
    // Writes the three chip bits that the layout cases depend on, true or false alike, so a table
    // loop that calls it for each row carries nothing over from the row before. Other bits of the
    // chip row keep their values. Bit numbers count from byte 532: byte 537 bit 7 is (537 - 532) x
    // 8 + 7 = 47.
    void chip(bool unalignedLinear, bool bit47, bool noOverrun) {
        setChipBit(&row, 535, 7, unalignedLinear);
        setChipBit(&row, 537, 7, bit47);
        setChipBit(&row, 550, 4, noOverrun);
    }
    // Creates an image and returns the driver object behind the handle, so a case can read fields
    // that the API does not report. A failed creation is recorded but does not stop the case, so
    // check the pointer where a failure is possible. The caller owns the handle, and the pointer
    // ends with __vk_DestroyImage.
    __vkImage *create(const VkImageCreateInfo &ci, VkImage *handle) {
        EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, handle), VK_SUCCESS);
        return reinterpret_cast<__vkImage *>(*handle);
    }
};

// Each row worked by hand from the layout rules: aligned sizes in texels,
// pitch = bits x aligned width / 8, slice = aligned height x pitch, rounded
// to the slice alignment K; size is the sum of the levels.
TEST_F(Resources, LevelLayoutTable) {
    // Of the three usages, the sampled one matters for size: on a chip whose no-overrun bit is
    // clear it adds memory, as the SamplingOverrun case shows.
    const VkImageUsageFlags src = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    const VkImageUsageFlags rt = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    const VkImageUsageFlags tex = VK_IMAGE_USAGE_SAMPLED_BIT;
    const VkImageTiling lin = VK_IMAGE_TILING_LINEAR, opt = VK_IMAGE_TILING_OPTIMAL;
    // One image and the values expected for it. The level picks which entry of the image's level
    // array is compared, while size and alignment describe the whole image. Aligned sizes count
    // samples: 64 x 64 at 4x has 2 x 2 samples, giving 128 x 128, a pitch of 128 x 4 = 512 and a
    // slice of 128 x 512 = 65536 bytes.
    struct Case {
        const char *name;
        bool unalignedLinear;
        VkImageCreateInfo ci;
        uint32_t level;
        uint32_t alignedWidth, alignedHeight;
        // The offset is where the level starts in the image. For level 2 of the three-level row,
        // levels 0 and 1 are each padded to 64 x 64, so it is 2 x 16384 = 32768, and the size is 3
        // x 16384 = 49152.
        uint64_t rowPitch, slice, offset;
        uint64_t size, alignment;
        // The rows expect tiling mode 1 for linear images and 4 for optimal ones. Across and down
        // are the samples per texel in each direction, so 2x is 2 and 1.
        uint32_t tilingMode, across, down;
    } cases[] = {
        {"linear 1x1 RGBA8: 16 x 4", false,
         imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {1, 1, 1}, lin, src), 0, 16, 4, 64, 256, 0, 256, 64, 1,
         1, 1},
        {"linear 1x1 RGBA8, unaligned chip: row padded to 64 bytes", true,
         imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {1, 1, 1}, lin, src), 0, 1, 1, 4, 64, 0, 64, 64, 1, 1,
         1},
        {"linear 100x3 RGBA8, unaligned chip: 1200 bytes + 48 padding, to 1280", true,
         imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {100, 3, 1}, lin, src), 0, 100, 3, 400, 1280, 0, 1280,
         64, 1, 1, 1},
        {"optimal 64x64 RGBA8: 64 x 64 tiles", false,
         imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, opt, rt), 0, 64, 64, 256, 16384, 0, 16384,
         64, 4, 1, 1},
        {"4x MSAA 64x64 RGBA8: 2 x 2 samples, K 256", false,
         imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, opt, rt, 1, 1, VK_SAMPLE_COUNT_4_BIT), 0,
         128, 128, 512, 65536, 0, 65536, 256, 4, 2, 2},
        {"2x MSAA 16x16 RGBA8: 2 x 1 samples", false,
         imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {16, 16, 1}, opt, rt, 1, 1, VK_SAMPLE_COUNT_2_BIT), 0,
         128, 64, 512, 32768, 0, 32768, 256, 4, 2, 1},
        {"4x MSAA 1x1 RGBA8", false,
         imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {1, 1, 1}, opt, rt, 1, 1, VK_SAMPLE_COUNT_4_BIT), 0,
         128, 128, 512, 65536, 0, 65536, 256, 4, 2, 2},
        {"mip 2 of 64x64x3: offset of two 64 x 64 levels", false,
         imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, opt, tex, 3), 2, 64, 64, 256, 16384,
         32768, 49152, 64, 4, 1, 1},
        {"linear 4x4 array of 6: slice per layer", false,
         imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {4, 4, 1}, lin, src, 1, 6), 0, 16, 4, 64, 256, 0, 1536,
         64, 1, 1, 1},
        {"RGBA16F 8x8 optimal: 64-bit, K 128", false,
         imageInfo(VK_FORMAT_R16G16B16A16_SFLOAT, {8, 8, 1}, opt, tex), 0, 64, 64, 512, 32768, 0,
         32768, 128, 4, 1, 1},
        {"linear R8 3x5, 8-bit: K 64", false, imageInfo(VK_FORMAT_R8_UNORM, {3, 5, 1}, lin, src), 0,
         16, 8, 16, 128, 0, 128, 64, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The chip bits must be in place before creation, which is when the layout is worked out.
        // Overrun is held off for every row, so that the sampled rows match the plain sum of their
        // levels.
        chip(c.unalignedLinear, false, true);
        VkImage handle = VK_NULL_HANDLE;
        const __vkImage *img = create(c.ci, &handle);
        // Creation failures are merely recorded by the helper, so this stops the case before a
        // null image is read.
        ASSERT_NE(img, nullptr);
        // A reference into the image object, so the level checks have to come before the image is
        // destroyed at the end of the loop body.
        const __vkImageLevel &lv = img->levels[c.level];
        EXPECT_EQ(lv.alignedWidth, c.alignedWidth);
        EXPECT_EQ(lv.alignedHeight, c.alignedHeight);
        EXPECT_EQ(lv.rowPitch, c.rowPitch);
        EXPECT_EQ(lv.sliceSize, c.slice);
        EXPECT_EQ(lv.levelOffset, c.offset);
        EXPECT_EQ(img->tilingMode, c.tilingMode);
        EXPECT_EQ(img->samplesAcross, c.across);
        EXPECT_EQ(img->samplesDown, c.down);
        VkMemoryRequirements req{};
        __vk_GetImageMemoryRequirements(device, handle, &req);
        EXPECT_EQ(req.size, c.size);
        EXPECT_EQ(req.alignment, c.alignment);
        // A mask of 3 has bits 0 and 1 set: memory types 0 and 1 are both allowed.
        EXPECT_EQ(req.memoryTypeBits, 3u);
        __vk_DestroyImage(device, handle, nullptr);
    }
}

// Sampled images on chips that read past a level get an overrun slice: mode
// 4 reads bits x 512 bytes per row and per column of 64 tiles.
TEST_F(Resources, SamplingOverrun) {
    // The cleared third bit is what turns the overrun on; the other two keep the values from the
    // set-up.
    chip(false, false, false);
    setChipBit(&row, 535, 7, false);
    VkImage handle = VK_NULL_HANDLE;
    const __vkImage *img = create(imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1},
                                            VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT),
                                  &handle);
    // 32 bits per texel x 512 = 16384 bytes. A 64 x 64 image is one tile row high and one tile
    // column wide, so it takes one unit for each, and the overrun slice is 16384 + 16384 + 16384 =
    // 49152 bytes.
    const uint64_t unit = 32 * 512;
    EXPECT_EQ(img->levels[0].overrunSlice, 16384 + unit + unit);
    // The image keeps both a flag and a size for the overrun. With one level and one layer, the
    // size equals the level's overrun slice.
    EXPECT_EQ(img->overrun, 1u);
    EXPECT_EQ(img->overrunSize, 16384 + 2 * unit);
    __vk_DestroyImage(device, handle, nullptr);

    // A 3x3 sampled linear image: the total rounds up to 128.
    img = create(imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {3, 3, 1}, VK_IMAGE_TILING_LINEAR,
                           VK_IMAGE_USAGE_SAMPLED_BIT),
                 &handle);
    // 3 x 3 texels are aligned to 16 x 4, so the pitch is 64 bytes and the slice 4 x 64 = 256
    // bytes, which is a multiple of 128 already.
    EXPECT_EQ(img->memorySize, 256u);
    EXPECT_EQ(img->overrun, 0u) << "16 x 4 alignment leaves no edge to read past";
    __vk_DestroyImage(device, handle, nullptr);
}

// Three images in turn show which pitch is filled for which kind of image: layers use arrayPitch,
// 3D slices use depthPitch, and planes are told apart by their offset. Each image is destroyed
// before its handle variable is used again.
TEST_F(Resources, SubresourceLayouts) {
    VkImage handle = VK_NULL_HANDLE;
    create(imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {4, 4, 1}, VK_IMAGE_TILING_LINEAR,
                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 2, 3),
           &handle);
    // Asks for mip level 1 and array layer 2, both other than zero, so the expected offset has to
    // contain a level part and a layer part: 768 + 512 = 1280.
    VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 1, 2};
    VkSubresourceLayout layout{};
    __vk_GetImageSubresourceLayout(device, handle, &sub, &layout);
    // Level 0: 3 layers of 256 bytes; level 1 (2x2) also 16 x 4 aligned.
    EXPECT_EQ(layout.offset, 768u + 2 * 256u);
    // The size covers the level's three layers, 3 x 256, although the query named a single layer.
    // It does not shrink with the layer index.
    EXPECT_EQ(layout.size, 768u);
    EXPECT_EQ(layout.rowPitch, 64u);
    EXPECT_EQ(layout.arrayPitch, 256u);
    // A 2D image has no depth slices, so its depth pitch is reported as zero; the 3D image below
    // shows the reverse.
    EXPECT_EQ(layout.depthPitch, 0u);
    __vk_DestroyImage(device, handle, nullptr);

    create(imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {4, 4, 4}, VK_IMAGE_TILING_LINEAR,
                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT),
           &handle);
    sub = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    __vk_GetImageSubresourceLayout(device, handle, &sub, &layout);
    EXPECT_EQ(layout.arrayPitch, 0u);
    // 16 aligned texels x 4 bytes x 4 rows = 256 bytes for each depth slice.
    EXPECT_EQ(layout.depthPitch, 256u);
    EXPECT_EQ(layout.size, 1024u) << "four slices";
    __vk_DestroyImage(device, handle, nullptr);

    // Two planes of 4:2:0: the chroma plane follows the luma plane.
    create(imageInfo(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {16, 16, 1}, VK_IMAGE_TILING_LINEAR,
                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT),
           &handle);
    // The aspect selects the plane here. The expected offset counts from the start of the image,
    // so it equals the size of the luma plane in front of it.
    sub = {VK_IMAGE_ASPECT_PLANE_1_BIT, 0, 0};
    __vk_GetImageSubresourceLayout(device, handle, &sub, &layout);
    EXPECT_EQ(layout.offset, 256u) << "16 x 16 bytes of luma";
    EXPECT_EQ(layout.rowPitch, 32u) << "8 chroma pairs, aligned to 16 pairs";
    EXPECT_EQ(layout.size, 256u) << "8 rows";
    __vk_DestroyImage(device, handle, nullptr);
}

// vkGetDeviceImageMemoryRequirements answers what vkCreateImage then
// reports, over formats, tilings, samples, levels, layers, usages, flags,
// chips and external handle types.
TEST_F(Resources, DeviceImageRequirementsEqualCreatedOnes) {
    // One creation request, spelled out so that the same values feed the query and the creation.
    // An external value of 0 means that no external memory structure is chained at all, which is a
    // different input from a chained structure with no types.
    struct Shape {
        VkFormat format;
        VkExtent3D extent;
        VkImageTiling tiling;
        VkImageUsageFlags usage;
        uint32_t levels, layers;
        VkSampleCountFlagBits samples;
        VkImageCreateFlags flags;
        VkExternalMemoryHandleTypeFlags external;
    };
    const VkImageTiling lin = VK_IMAGE_TILING_LINEAR, opt = VK_IMAGE_TILING_OPTIMAL;
    const VkImageUsageFlags tex = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    const VkImageUsageFlags rt = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | tex;
    const VkImageUsageFlags ds = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    const VkSampleCountFlagBits s1 = VK_SAMPLE_COUNT_1_BIT, s2 = VK_SAMPLE_COUNT_2_BIT,
                                s4 = VK_SAMPLE_COUNT_4_BIT;
    const Shape shapes[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, {1, 1, 1}, lin, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 1, 1, s1, 0, 0},
        {VK_FORMAT_R8G8B8A8_UNORM, {640, 480, 1}, opt, rt, 10, 1, s1, 0, 0},
        {VK_FORMAT_R8G8B8A8_SRGB, {333, 77, 1}, opt, tex, 4, 6, s1, 0, 0},
        {VK_FORMAT_B8G8R8A8_UNORM, {1920, 1080, 1}, opt, rt, 1, 1, s4, 0, 0},
        {VK_FORMAT_B8G8R8A8_UNORM, {100, 100, 1}, opt, rt, 1, 1, s2, 0, 0},
        {VK_FORMAT_R16G16B16A16_SFLOAT, {256, 256, 1}, opt, rt, 9, 1, s1, 0, 0},
        {VK_FORMAT_R16G16B16A16_UINT,
         {64, 64, 1},
         opt,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         1,
         1,
         s4,
         0,
         0},
        {VK_FORMAT_R32G32B32A32_SFLOAT, {17, 31, 1}, opt, tex, 5, 2, s1, 0, 0},
        {VK_FORMAT_R32G32B32A32_UINT, {8, 8, 1}, lin, tex, 1, 1, s1, 0, 0},
        {VK_FORMAT_R8_UNORM, {1000, 3, 1}, lin, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 1, 1, s1, 0, 0},
        {VK_FORMAT_R8G8_UNORM, {31, 33, 1}, opt, tex, 6, 1, s1, 0, 0},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, {50, 50, 1}, opt, rt, 1, 3, s1, 0, 0},
        {VK_FORMAT_D24_UNORM_S8_UINT, {800, 600, 1}, opt, ds, 1, 1, s1, 0, 0},
        {VK_FORMAT_D24_UNORM_S8_UINT, {800, 600, 1}, opt, ds, 1, 1, s4, 0, 0},
        {VK_FORMAT_D32_SFLOAT, {128, 128, 1}, opt, ds, 1, 1, s1, 0, 0},
        {VK_FORMAT_D32_SFLOAT, {128, 128, 1}, opt, ds | VK_IMAGE_USAGE_SAMPLED_BIT, 1, 1, s1, 0, 0},
        {VK_FORMAT_D16_UNORM, {77, 99, 1}, opt, ds | VK_IMAGE_USAGE_SAMPLED_BIT, 1, 1, s1, 0, 0},
        {VK_FORMAT_R8G8B8A8_UNORM, {32, 32, 16}, opt, tex, 3, 1, s1, 0, 0},
        {VK_FORMAT_R8G8B8A8_UNORM, {7, 9, 5}, lin, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 1, 1, s1, 0, 0},
        {VK_FORMAT_R8G8B8A8_UNORM, {4096, 1, 1}, opt, tex, 1, 256, s1, 0, 0},
        {VK_FORMAT_R8G8B8A8_UNORM, {2048, 23, 1}, opt, tex, 1, 256, s1, 0, 0},
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {64, 48, 1}, lin, tex, 1, 1, s1, 0, 0},
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {65, 49, 1}, opt, tex, 1, 1, s1, 0, 0},
        {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, {64, 64, 1}, opt, tex, 1, 1, s1, 0, 0},
        {VK_FORMAT_G8B8G8R8_422_UNORM, {64, 16, 1}, opt, tex, 1, 1, s1, 0, 0},
        {VK_FORMAT_R8G8B8A8_UNORM,
         {256, 256, 1},
         opt,
         rt,
         1,
         1,
         s1,
         0,
         VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT},
        {VK_FORMAT_R8G8B8A8_UNORM,
         {256, 256, 1},
         opt,
         rt,
         1,
         1,
         s1,
         0,
         VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT},
        {VK_FORMAT_R8G8B8A8_UNORM,
         {256, 256, 1},
         opt,
         rt,
         1,
         1,
         s1,
         0,
         VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT |
             VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT},
        {VK_FORMAT_R8G8B8A8_UNORM,
         {64, 64, 1},
         opt,
         rt,
         1,
         6,
         s1,
         VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT,
         0},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, {300, 200, 1}, lin, tex, 1, 1, s1, 0, 0},
    };
    struct Chip {
        // Every shape runs on three chips: the setting from the set-up, then two with unaligned
        // linear images and sampling overrun, one with the switch at bit 47 set and one without.
        // Both queries must agree under each of them.
        bool unalignedLinear, bit47, noOverrun;
    } chips[] = {{false, false, true}, {true, true, false}, {true, false, false}};
    // Counts finished comparisons, so that the check after the loops proves that every shape ran
    // on every chip.
    size_t compared = 0;
    for (const Chip &k : chips) {
        chip(k.unalignedLinear, k.bit47, k.noOverrun);
        for (size_t i = 0; i < sizeof shapes / sizeof shapes[0]; ++i) {
            const Shape &s = shapes[i];
            SCOPED_TRACE(std::to_string(i) + (k.unalignedLinear ? " unaligned" : "") +
                         (k.bit47 ? " bit47" : ""));
            // Lives in the loop body because the create info points to it, and both the query and
            // the creation read that chain.
            VkExternalMemoryImageCreateInfo ext{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO,
                                                nullptr, s.external};
            VkImageCreateInfo ci =
                imageInfo(s.format, s.extent, s.tiling, s.usage, s.levels, s.layers, s.samples);
            ci.flags = s.flags;
            ci.pNext = s.external != 0 ? &ext : nullptr;
            VkMemoryDedicatedRequirements dq{};
            dq.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
            // 0x5A is neither VK_TRUE nor VK_FALSE, so a field that the driver leaves unwritten
            // can't pass for an answer in the comparisons below.
            dq.prefersDedicatedAllocation = dq.requiresDedicatedAllocation = 0x5A;
            VkMemoryRequirements2 fromInfo{};
            fromInfo.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
            fromInfo.pNext = &dq;
            // The query gets the very create info that is used for the creation below, so a
            // difference between the answers can come only from the two paths in the driver.
            VkDeviceImageMemoryRequirements di{VK_STRUCTURE_TYPE_DEVICE_IMAGE_MEMORY_REQUIREMENTS,
                                               nullptr, &ci, VK_IMAGE_ASPECT_COLOR_BIT};
            __vk_GetDeviceImageMemoryRequirements(device, &di, &fromInfo);
            // A copy is kept because the same structure receives the second query's answer.
            const VkMemoryDedicatedRequirements fromInfoDq = dq;

            VkImage handle = VK_NULL_HANDLE;
            ASSERT_EQ(__vk_CreateImage(device, &ci, nullptr, &handle), VK_SUCCESS);
            VkImageMemoryRequirementsInfo2 ri{VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2,
                                              nullptr, handle};
            // Filled with the marker again; otherwise the first query's flags would still be there
            // and would hide a second query that writes nothing.
            dq.prefersDedicatedAllocation = dq.requiresDedicatedAllocation = 0x5A;
            VkMemoryRequirements2 fromImage{};
            fromImage.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
            fromImage.pNext = &dq;
            __vk_GetImageMemoryRequirements2(device, &ri, &fromImage);
            // Two zero sizes would also compare equal, so the size is checked on its own first.
            EXPECT_GT(fromImage.memoryRequirements.size, 0u);
            EXPECT_EQ(fromInfo.memoryRequirements.size, fromImage.memoryRequirements.size);
            EXPECT_EQ(fromInfo.memoryRequirements.alignment,
                      fromImage.memoryRequirements.alignment);
            EXPECT_EQ(fromInfo.memoryRequirements.memoryTypeBits, 3u);
            EXPECT_EQ(fromImage.memoryRequirements.memoryTypeBits, 3u);
            // Compared with equality, not as a bit test, on purpose: exactly one of the two handle
            // types asks for a dedicated allocation, while both together, or none, do not. The
            // shape list holds all four combinations.
            const VkBool32 dedicated = s.external == VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT ||
                                       s.external == VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
            EXPECT_EQ(fromInfoDq.requiresDedicatedAllocation, dedicated);
            EXPECT_EQ(fromInfoDq.prefersDedicatedAllocation, dedicated);
            EXPECT_EQ(dq.requiresDedicatedAllocation, dedicated);
            EXPECT_EQ(dq.prefersDedicatedAllocation, dedicated);
            __vk_DestroyImage(device, handle, nullptr);
            ++compared;
        }
    }
    EXPECT_EQ(compared, 3 * (sizeof shapes / sizeof shapes[0]));
}

// The dedicated answer goes into the dedicated-requirements structure of
// the chain, wherever it stands, and nowhere else; the sparse query of a
// driver without sparse images counts none.
TEST_F(Resources, QueryOutputsAreWrittenWhereTheyBelong) {
    // An opaque descriptor alone makes the dedicated answer true, which differs from the zero that
    // the output structure starts with. A missed write therefore shows up.
    VkExternalMemoryImageCreateInfo ext{};
    ext.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
    ext.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkImageCreateInfo ci = imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {16, 16, 1}, VK_IMAGE_TILING_OPTIMAL,
                                     VK_IMAGE_USAGE_SAMPLED_BIT);
    ci.pNext = &ext;
    VkMemoryDedicatedRequirements dq{};
    dq.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
    // A structure of another kind in front: its bytes must stay as they are.
    VkMemoryDedicatedRequirements other{};
    std::memset(&other, 0x5A, sizeof other);
    other.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
    // The chain runs from the output to this structure and then to the dedicated one. The driver
    // has to go by sType: the first structure has the right shape but another kind, so writing by
    // position would change its marker bytes.
    other.pNext = &dq;
    // Taken after sType and pNext are set, so the later comparison covers the header as well as
    // the marker bytes.
    const VkMemoryDedicatedRequirements otherBefore = other;
    VkMemoryRequirements2 out{};
    out.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
    out.pNext = &other;
    VkDeviceImageMemoryRequirements di{};
    di.sType = VK_STRUCTURE_TYPE_DEVICE_IMAGE_MEMORY_REQUIREMENTS;
    di.pCreateInfo = &ci;
    __vk_GetDeviceImageMemoryRequirements(device, &di, &out);
    EXPECT_EQ(dq.requiresDedicatedAllocation, VK_TRUE);
    EXPECT_EQ(std::memcmp(&other, &otherBefore, sizeof other), 0);

    // Starts at a value other than zero, so the zero expected below must have been written by the
    // query. The null array asks for the count alone.
    uint32_t count = 0x5A;
    __vk_GetDeviceImageSparseMemoryRequirements(device, &di, &count, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(Resources, FormatsWithoutStorageAreRefused) {
    // The handle starts as a value that is not null, so the check after the failure proves that
    // creation itself wrote the null handle.
    VkImage handle = reinterpret_cast<VkImage>(uintptr_t(0x5A));
    // The number of live host allocations before any attempt. Each failing creation below has to
    // bring the count back to it.
    const int64_t live = alloc.live;
    // No storage format for 24-bit RGB on optimal tiling.
    VkImageCreateInfo ci = imageInfo(VK_FORMAT_R8G8B8_UNORM, {16, 16, 1}, VK_IMAGE_TILING_OPTIMAL,
                                     VK_IMAGE_USAGE_SAMPLED_BIT);
    EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &handle), VK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(handle, VK_NULL_HANDLE);
    EXPECT_EQ(alloc.live, live);
    // A failing host allocation at each step leaves nothing.
    for (int64_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // The format list is chained so that creation has a second structure to take in. The loop
        // needs at least three host allocations per creation: with fewer, the attempt for n = 3
        // would succeed and the expected error would not appear.
        VkFormat list[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB};
        VkImageFormatListCreateInfo fl{VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO, nullptr, 2,
                                       list};
        ci = imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {16, 16, 1}, VK_IMAGE_TILING_OPTIMAL,
                       VK_IMAGE_USAGE_SAMPLED_BIT);
        ci.pNext = &fl;
        // The count of calls keeps growing over the loop, so the failing call is set relative to
        // it: with 40 calls made so far and n = 2, the 42nd call fails.
        alloc.failAt = alloc.calls + n;
        EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &handle), VK_ERROR_OUT_OF_HOST_MEMORY);
        // Cleared straight after the attempt, so that the planned failure doesn't reach
        // allocations outside it.
        alloc.failAt = 0;
        EXPECT_EQ(alloc.live, live);
    }
}

// An image used as a depth attachment and nothing else may have its format replaced by the driver,
// depending on one chip bit. Both values of the bit are tried on the same device, which works
// because the bit is looked up again for each image.
TEST_F(Resources, DepthOnlyD32BecomesX8D24) {
    setChipBit(&row, 557, 4, false);
    VkImage handle = VK_NULL_HANDLE;
    const __vkImage *img =
        create(imageInfo(VK_FORMAT_D32_SFLOAT, {16, 16, 1}, VK_IMAGE_TILING_OPTIMAL,
                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT),
               &handle);
    // This is the driver's own copy of the create info. Code that reads the format back from the
    // image sees the replacement, not what the application asked for.
    EXPECT_EQ(img->createInfo.format, VK_FORMAT_X8_D24_UNORM_PACK32);
    EXPECT_EQ(img->formatInfo.words[__VK_FI_STORAGE], 197u);
    __vk_DestroyImage(device, handle, nullptr);
    setChipBit(&row, 557, 4, true);
    img = create(imageInfo(VK_FORMAT_D32_SFLOAT, {16, 16, 1}, VK_IMAGE_TILING_OPTIMAL,
                           VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT),
                 &handle);
    EXPECT_EQ(img->createInfo.format, VK_FORMAT_D32_SFLOAT) << "chips that keep 32-bit depth";
    __vk_DestroyImage(device, handle, nullptr);
}

TEST_F(Resources, BindingAnImageMakesItsTileStatus) {
    setChipBit(&row, 535, 7, true);
    // Switched on in the device before the image is created and bound; the check after binding
    // expects the image to have a tile status object.
    dev()->tileStatus = 1;
    VkImage handle = VK_NULL_HANDLE;
    const __vkImage *img =
        create(imageInfo(VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, VK_IMAGE_TILING_OPTIMAL,
                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT),
               &handle);
    VkMemoryRequirements req{};
    __vk_GetImageMemoryRequirements(device, handle, &req);
    // The size comes from the image's own requirements. Memory type 0 is one of the types that
    // images report as allowed, and the bind offset of 0 below meets any alignment.
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size, 0};
    VkDeviceMemory mem = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateMemory(device, &mai, nullptr, &mem), VK_SUCCESS);
    VkBindImageMemoryInfo bind{VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, nullptr, handle, mem, 0};
    ASSERT_EQ(__vk_BindImageMemory2(device, 1, &bind), VK_SUCCESS);
    // The image was read through this pointer before binding too; binding updates the same object
    // and records the memory in it.
    EXPECT_EQ(img->memory, reinterpret_cast<__vkDeviceMemory *>(mem));
    EXPECT_NE(img->tileStatus, nullptr);
    // The image goes first, since it holds a pointer to the memory object.
    __vk_DestroyImage(device, handle, nullptr);
    __vk_FreeMemory(device, mem, nullptr);
}

// Buffer alignment by usage (later rules win), against the limits the
// physical device reports.
TEST_F(Resources, BufferAlignmentTable) {
    // Application 50 rounds on chips that lack one of these two bits.
    setChipBit(&row, 543, 0, false);
    // The expected alignments for texel, uniform and storage use are read from the reported
    // limits, so the table holds the driver to what it tells applications instead of to fixed
    // numbers.
    const VkPhysicalDeviceLimits &lim = dev()->physicalDevice->properties.limits;
    const VkDeviceSize texel = lim.minTexelBufferOffsetAlignment,
                       uniform = lim.minUniformBufferOffsetAlignment,
                       storage = lim.minStorageBufferOffsetAlignment;
    // One buffer and its expected requirements. Where usages are combined, the later rule decides:
    // vertex with index gives 16, not 8, and index with uniform gives the uniform limit. For
    // application 50 the size grows too: 1500 bytes become 2048, the next multiple of the
    // alignment of 1024.
    struct Case {
        const char *name;
        VkBufferUsageFlags usage;
        VkDeviceSize size;
        uint32_t app;
        VkDeviceSize wantSize, wantAlign;
    } cases[] = {
        {"vertex", VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 100, 0, 100, 8},
        {"index", VK_BUFFER_USAGE_INDEX_BUFFER_BIT, 100, 0, 100, 16},
        {"vertex and index", VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
         100, 0, 100, 16},
        {"uniform texel", VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT, 100, 0, 100, texel},
        {"storage texel", VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT, 100, 0, 100, texel},
        {"uniform", VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 100, 0, 100, uniform},
        {"storage", VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 100, 0, 100, storage},
        {"index and uniform", VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
         100, 0, 100, uniform},
        {"transfer only", VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, 100,
         0, 100, 8},
        {"indirect", VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, 100, 0, 100, 8},
        {"vertex and transfer",
         VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, 100, 0, 100, 8},
        {"index and transfer", VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
         100, 0, 100, 16},
        {"application 50: vertex of 16 bytes", VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 16, 50, 2048,
         2048},
        {"application 50: index of 96", VK_BUFFER_USAGE_INDEX_BUFFER_BIT, 96, 50, 2048, 2048},
        {"application 50: index of 144", VK_BUFFER_USAGE_INDEX_BUFFER_BIT, 144, 50, 4096, 4096},
        {"application 50: vertex of 192", VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 192, 50, 4096, 4096},
        {"application 50: vertex of 1500", VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 1500, 50, 2048, 1024},
        {"application 50: uniform is not rounded", VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 100, 50, 100,
         uniform},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written directly into the instance and set for every row, 0 included, so no row inherits
        // the application of the one before. It must be set before the buffer is created, and it
        // still holds for the device-level query below.
        dev()->physicalDevice->instance->applicationId = c.app;
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = c.size;
        bci.usage = c.usage;
        VkBuffer buffer = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateBuffer(device, &bci, nullptr, &buffer), VK_SUCCESS);
        VkMemoryRequirements req{};
        __vk_GetBufferMemoryRequirements(device, buffer, &req);
        EXPECT_EQ(req.size, c.wantSize);
        EXPECT_EQ(req.alignment, c.wantAlign);
        EXPECT_EQ(req.memoryTypeBits, 3u);
        VkMemoryRequirements2 fromInfo{};
        fromInfo.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
        VkDeviceBufferMemoryRequirements di{VK_STRUCTURE_TYPE_DEVICE_BUFFER_MEMORY_REQUIREMENTS,
                                            nullptr, &bci};
        // The same create info without a buffer must give the same size and alignment, including
        // the rounding for application 50.
        __vk_GetDeviceBufferMemoryRequirements(device, &di, &fromInfo);
        EXPECT_EQ(fromInfo.memoryRequirements.size, req.size);
        EXPECT_EQ(fromInfo.memoryRequirements.alignment, req.alignment);
        __vk_DestroyBuffer(device, buffer, nullptr);
    }
    // Put back, because the instance outlives the loop and is still used when the fixture is torn
    // down.
    dev()->physicalDevice->instance->applicationId = 0;
}

TEST_F(Resources, BufferDedicatedAnswer) {
    // The same rule as for images: one of the two descriptor types alone means dedicated, both
    // together do not, and neither does the Android type. Here the external structure is chained
    // even when it names no type, and the answer is still false.
    struct Case {
        VkExternalMemoryHandleTypeFlags types;
        VkBool32 dedicated;
    } cases[] = {{0, VK_FALSE},
                 {VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, VK_TRUE},
                 {VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, VK_TRUE},
                 {VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT |
                      VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT,
                  VK_FALSE},
                 {VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID, VK_FALSE}};
    const int64_t live = alloc.live;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.types);
        VkExternalMemoryBufferCreateInfo ext{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO,
                                             nullptr, c.types};
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.pNext = &ext;
        bci.size = 64;
        bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        VkBuffer buffer = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateBuffer(device, &bci, nullptr, &buffer), VK_SUCCESS);
        VkMemoryDedicatedRequirements dq{};
        dq.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
        dq.prefersDedicatedAllocation = dq.requiresDedicatedAllocation = 0x5A;
        VkMemoryRequirements2 out{};
        out.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
        out.pNext = &dq;
        VkBufferMemoryRequirementsInfo2 ri{VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2,
                                           nullptr, buffer};
        __vk_GetBufferMemoryRequirements2(device, &ri, &out);
        EXPECT_EQ(dq.requiresDedicatedAllocation, c.dedicated);
        EXPECT_EQ(dq.prefersDedicatedAllocation, c.dedicated);
        // Just this field is checked after the second query, so it alone gets the marker again.
        // The output still points to the same structure.
        dq.requiresDedicatedAllocation = 0x5A;
        VkDeviceBufferMemoryRequirements di{VK_STRUCTURE_TYPE_DEVICE_BUFFER_MEMORY_REQUIREMENTS,
                                            nullptr, &bci};
        __vk_GetDeviceBufferMemoryRequirements(device, &di, &out);
        EXPECT_EQ(dq.requiresDedicatedAllocation, c.dedicated);
        __vk_DestroyBuffer(device, buffer, nullptr);
    }
    EXPECT_EQ(alloc.live, live) << "the external-info copy is freed with the buffer";
}

TEST_F(Resources, ImageViewsOfPlanarAndPackedImages) {
    VkImage handle = VK_NULL_HANDLE;
    // Two levels: the views below start at level 1.
    create(imageInfo(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, {64, 64, 1}, VK_IMAGE_TILING_OPTIMAL,
                     VK_IMAGE_USAGE_SAMPLED_BIT, 2),
           &handle);
    // The requested view format, the format that the view should record, and the expected
    // reinterpretedPlane. An undefined format takes the image's own; a format other than the
    // image's is kept as given and sets reinterpretedPlane to 1.
    struct Case {
        VkFormat viewFormat;
        VkFormat keptFormat;
        uint32_t plane;
    } cases[] = {{VK_FORMAT_UNDEFINED, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 0},
                 {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 0},
                 {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.viewFormat);
        // An absolute level of 2.5 in the image. The view starts at level 1, so it stores 2.5 - 1
        // = 1.5; both numbers are exact as floats, so plain equality works.
        VkImageViewMinLodCreateInfoEXT minLod{VK_STRUCTURE_TYPE_IMAGE_VIEW_MIN_LOD_CREATE_INFO_EXT,
                                              nullptr, 2.5f};
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.pNext = &minLod;
        vci.image = handle;
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = c.viewFormat;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 1, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateImageView(device, &vci, nullptr, &view), VK_SUCCESS);
        const __vkImageView *v = reinterpret_cast<const __vkImageView *>(view);
        EXPECT_EQ(v->createInfo.format, c.keptFormat);
        EXPECT_EQ(v->reinterpretedPlane, c.plane);
        EXPECT_EQ(v->minLodSet, 1u);
        EXPECT_EQ(v->minLod, 1.5f) << "relative to the base level";
        __vk_DestroyImageView(device, view, nullptr);
    }
    __vk_DestroyImage(device, handle, nullptr);

    // Packed 4:2:2 read through a conversion uses the internal formats.
    struct Packed {
        // Which storage format a view gets depends on the format, the model and the range
        // together. Identity with full range gives 198 or 199, the two narrow-range rows give 200
        // and 201, and the 709 row with full range keeps the packed format itself.
        VkFormat format;
        VkSamplerYcbcrModelConversion model;
        VkSamplerYcbcrRange range;
        uint32_t storage;
    } packed[] = {
        {VK_FORMAT_G8B8G8R8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY,
         VK_SAMPLER_YCBCR_RANGE_ITU_FULL, 198},
        {VK_FORMAT_B8G8R8G8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY,
         VK_SAMPLER_YCBCR_RANGE_ITU_FULL, 199},
        {VK_FORMAT_G8B8G8R8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709,
         VK_SAMPLER_YCBCR_RANGE_ITU_NARROW, 200},
        {VK_FORMAT_B8G8R8G8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601,
         VK_SAMPLER_YCBCR_RANGE_ITU_NARROW, 201},
        {VK_FORMAT_G8B8G8R8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709,
         VK_SAMPLER_YCBCR_RANGE_ITU_FULL, VK_FORMAT_G8B8G8R8_422_UNORM},
    };
    for (const Packed &p : packed) {
        SCOPED_TRACE(p.storage);
        create(
            imageInfo(p.format, {64, 16, 1}, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT),
            &handle);
        // Fields left at zero mean identity component mapping, cosited chroma and nearest chroma
        // filtering, so the rows differ just in format, model and range.
        VkSamplerYcbcrConversionCreateInfo cci{};
        cci.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO;
        cci.format = p.format;
        cci.ycbcrModel = p.model;
        cci.ycbcrRange = p.range;
        VkSamplerYcbcrConversion conversion = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateSamplerYcbcrConversion(device, &cci, nullptr, &conversion),
                  VK_SUCCESS);
        // The conversion reaches the view through this chained structure, so it has to be created
        // before the view.
        VkSamplerYcbcrConversionInfo info{VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO, nullptr,
                                          conversion};
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.pNext = &info;
        vci.image = handle;
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = p.format;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateImageView(device, &vci, nullptr, &view), VK_SUCCESS);
        const __vkImageView *v = reinterpret_cast<const __vkImageView *>(view);
        EXPECT_EQ(v->conversion, conversion);
        // Read through a pointer held by the view, so this check comes before the view is
        // destroyed.
        EXPECT_EQ(v->storageFormatInfo->words[__VK_FI_STORAGE], p.storage);
        // Torn down in reverse order of use: the view refers to both the conversion and the image.
        __vk_DestroyImageView(device, view, nullptr);
        __vk_DestroySamplerYcbcrConversion(device, conversion, nullptr);
        __vk_DestroyImage(device, handle, nullptr);
    }
}

TEST_F(Resources, BufferViewsAndSamplers) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 4096;
    bci.usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    // No memory is bound to this buffer; the checks look at the format record that the view keeps,
    // not at any contents.
    ASSERT_EQ(__vk_CreateBuffer(device, &bci, nullptr, &buffer), VK_SUCCESS);
    VkBufferViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    vci.buffer = buffer;
    vci.format = VK_FORMAT_R8G8B8A8_UNORM;
    vci.range = VK_WHOLE_SIZE;
    VkBufferView view = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateBufferView(device, &vci, nullptr, &view), VK_SUCCESS);
    const __vkBufferView *bv = reinterpret_cast<const __vkBufferView *>(view);
    EXPECT_EQ(bv->formatInfo.words[__VK_FI_STORAGE], uint32_t{VK_FORMAT_R8G8B8A8_UNORM})
        << "the view's own format, not its image storage format";
    // Four channels of 8 bits each.
    EXPECT_EQ(bv->formatInfo.words[__VK_FI_BITS], 32u);
    __vk_DestroyBufferView(device, view, nullptr);
    // Destroying a null handle is allowed in Vulkan and must do nothing.
    __vk_DestroyBufferView(device, VK_NULL_HANDLE, nullptr);
    __vk_DestroyBuffer(device, buffer, nullptr);

    // A sampler without a chained reduction mode must fall back to the weighted average; with one,
    // the mode is taken from the chain.
    struct Case {
        const void *chain;
        VkSamplerReductionMode reduction;
    };
    VkSamplerReductionModeCreateInfo maxMode{VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO,
                                             nullptr, VK_SAMPLER_REDUCTION_MODE_MAX};
    const Case cases[] = {{nullptr, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE},
                          {&maxMode, VK_SAMPLER_REDUCTION_MODE_MAX}};
    for (const Case &c : cases) {
        VkSamplerCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        sci.pNext = c.chain;
        sci.magFilter = VK_FILTER_LINEAR;
        // 1000 is the value of VK_LOD_CLAMP_NONE, so the level of detail has no upper limit.
        sci.maxLod = 1000.0f;
        VkSampler sampler = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateSampler(device, &sci, nullptr, &sampler), VK_SUCCESS);
        const __vkSampler *s = reinterpret_cast<const __vkSampler *>(sampler);
        EXPECT_EQ(s->reductionMode, c.reduction);
        EXPECT_EQ(s->createInfo.magFilter, VK_FILTER_LINEAR);
        // The chain belongs to the caller and may be gone once creation returns. The sampler
        // therefore keeps the reduction mode in a field of its own and a null pointer in its copy
        // of the create info.
        EXPECT_EQ(s->createInfo.pNext, nullptr) << "the caller's chain is not kept";
        __vk_DestroySampler(device, sampler, nullptr);
    }
    __vk_DestroySampler(device, VK_NULL_HANDLE, nullptr);
    __vk_DestroySamplerYcbcrConversion(device, VK_NULL_HANDLE, nullptr);
}

} // namespace
