// Judge of the compute blits: vkCmdBlitImage and block-compressed
// vkCmdCopyImage, vkCmdCopyBufferToImage and vkCmdCopyImageToBuffer run
// through the Vulkan loader on this driver (the
// simulated GPU's shader core runs the kernels) and on lavapipe, and the
// texels of the destination must agree: exactly for NEAREST and copies,
// within one unit for LINEAR.
#include <cstdlib>
#include <random>

#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

class BlitJudge : public icdtest::LoaderJudge {
  protected:
    using icdtest::LoaderJudge::release;
    struct Image {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        uint8_t *bytes = nullptr;
        VkSubresourceLayout layout{};
    };

    Image image(const Gpu &g, VkFormat format, uint32_t w, uint32_t h) {
        Image out;
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = format;
        ci.extent = {w, h, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_LINEAR;
        ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        ci.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
        EXPECT_EQ(fn<PFN_vkCreateImage>("vkCreateImage")(g.device, &ci, nullptr, &out.image),
                  VK_SUCCESS);
        VkMemoryRequirements req{};
        fn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(g.device, out.image,
                                                                             &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = coherentType(g, req.memoryTypeBits);
        EXPECT_EQ(fn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &ai, nullptr, &out.memory),
                  VK_SUCCESS);
        EXPECT_EQ(
            fn<PFN_vkBindImageMemory>("vkBindImageMemory")(g.device, out.image, out.memory, 0),
            VK_SUCCESS);
        void *at = nullptr;
        EXPECT_EQ(
            fn<PFN_vkMapMemory>("vkMapMemory")(g.device, out.memory, 0, VK_WHOLE_SIZE, 0, &at),
            VK_SUCCESS);
        out.bytes = static_cast<uint8_t *>(at);
        const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        fn<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout")(g.device, out.image,
                                                                           &sub, &out.layout);
        return out;
    }
    void release(const Gpu &g, Image &i) {
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, i.image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, i.memory, nullptr);
    }

    /* rows x rowBytes of the image, row by row. */
    static std::vector<uint8_t> rowsOf(const Image &i, uint32_t rows, uint32_t rowBytes) {
        std::vector<uint8_t> out;
        for (uint32_t y = 0; y < rows; ++y)
            out.insert(out.end(), i.bytes + i.layout.offset + y * i.layout.rowPitch,
                       i.bytes + i.layout.offset + y * i.layout.rowPitch + rowBytes);
        return out;
    }
    static void fillRows(Image &i, uint32_t rows, uint32_t rowBytes, uint32_t seed,
                         uint8_t fixed = 0) {
        std::mt19937 rng(seed);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < rowBytes; ++x)
                i.bytes[i.layout.offset + y * i.layout.rowPitch + x] =
                    fixed != 0 ? fixed : static_cast<uint8_t>(rng());
    }

    /* One blit of the regions from a random 32 x 16 image into a 20 x 16
     * image filled with 0x5A; the destination's texels. */
    std::vector<uint8_t> blit(const Gpu &g, VkFormat format, VkFilter filter,
                              const std::vector<VkImageBlit> &regions) {
        Image src = image(g, format, 32, 16), dst = image(g, format, 20, 16);
        fillRows(src, 16, 32 * 4, 11);
        fillRows(dst, 16, 20 * 4, 0, 0x5A);
        VkCommandBuffer cb = beginOne(g);
        fn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(
            cb, src.image, VK_IMAGE_LAYOUT_GENERAL, dst.image, VK_IMAGE_LAYOUT_GENERAL,
            static_cast<uint32_t>(regions.size()), regions.data(), filter);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out = rowsOf(dst, 16, 20 * 4);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        release(g, src);
        release(g, dst);
        return out;
    }

    static VkImageBlit region(VkOffset3D s0, VkOffset3D s1, VkOffset3D d0, VkOffset3D d1) {
        VkImageBlit r{};
        r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.srcOffsets[0] = s0;
        r.srcOffsets[1] = s1;
        r.dstOffsets[0] = d0;
        r.dstOffsets[1] = d1;
        return r;
    }
};

struct BlitCase {
    const char *name;
    VkFormat format;
    VkFilter filter;
    int tolerance;
    std::vector<VkImageBlit> regions;
};

TEST_F(BlitJudge, ScaledAndMirroredBlitsMatchLavapipe) {
    auto r = [](VkOffset3D a, VkOffset3D b, VkOffset3D c, VkOffset3D d) {
        return region(a, b, c, d);
    };
    const BlitCase cases[] = {
        {"nearest half",
         VK_FORMAT_R8G8B8A8_UNORM,
         VK_FILTER_NEAREST,
         0,
         {r({0, 0, 0}, {32, 16, 1}, {0, 0, 0}, {16, 8, 1})}},
        {"nearest mirrored both ways, offsets",
         VK_FORMAT_R8G8B8A8_UNORM,
         VK_FILTER_NEAREST,
         0,
         {r({20, 14, 0}, {4, 2, 1}, {3, 2, 0}, {11, 14, 1})}},
        {"nearest upscale, two regions",
         VK_FORMAT_B8G8R8A8_UNORM,
         VK_FILTER_NEAREST,
         0,
         {r({2, 3, 0}, {10, 9, 1}, {1, 1, 0}, {17, 13, 1}),
          r({0, 0, 0}, {4, 4, 1}, {18, 14, 0}, {20, 16, 1})}},
        {"linear half",
         VK_FORMAT_R8G8B8A8_UNORM,
         VK_FILTER_LINEAR,
         1,
         {r({0, 0, 0}, {32, 16, 1}, {0, 0, 0}, {16, 8, 1})}},
        {"linear sRGB, scaled up",
         VK_FORMAT_R8G8B8A8_SRGB,
         VK_FILTER_LINEAR,
         1,
         {r({3, 2, 0}, {13, 10, 1}, {0, 0, 0}, {20, 16, 1})}},
    };
    for (const BlitCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> a = blit(ours, c.format, c.filter, c.regions);
        const std::vector<uint8_t> b = blit(lavapipe, c.format, c.filter, c.regions);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_NE(b, std::vector<uint8_t>(b.size(), 0x5A)) << "the judge wrote the target";
        size_t wrong = 0, first = 0;
        for (size_t k = 0; k < a.size(); ++k)
            if (std::abs(int(a[k]) - int(b[k])) > c.tolerance && wrong++ == 0)
                first = k;
        EXPECT_EQ(wrong, 0u) << "first at texel " << first / 4 % 20 << "," << first / 80 << ": "
                             << int(a[first]) << " against " << int(b[first]);
    }
}

// A BC1 copy, which this driver's BLT engine hands to a compute kernel.
TEST_F(BlitJudge, BlockCompressedCopyMatchesLavapipe) {
    auto run = [&](const Gpu &g) {
        Image src = image(g, VK_FORMAT_BC1_RGB_UNORM_BLOCK, 16, 16);
        Image dst = image(g, VK_FORMAT_BC1_RGB_UNORM_BLOCK, 16, 16);
        fillRows(src, 4, 32, 9);
        fillRows(dst, 4, 32, 0, 0x5A);
        VkImageCopy c{};
        c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.srcOffset = {4, 8, 0};
        c.dstOffset = {8, 0, 0};
        c.extent = {8, 8, 1};
        VkCommandBuffer cb = beginOne(g);
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, src.image, VK_IMAGE_LAYOUT_GENERAL, dst.image,
                                                 VK_IMAGE_LAYOUT_GENERAL, 1, &c);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out = rowsOf(dst, 4, 32);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        release(g, src);
        release(g, dst);
        return out;
    };
    const std::vector<uint8_t> a = run(ours), b = run(lavapipe);
    ASSERT_NE(b, std::vector<uint8_t>(b.size(), 0x5A));
    EXPECT_EQ(a, b);
}

// Block-compressed copies between buffers and images (64- and 128-bit
// blocks), which the BLT engine hands to the copy kernels: a region from a
// buffer with a row length and offset into the image, then the whole image
// into a second buffer.
TEST_F(BlitJudge, BlockCompressedBufferCopiesMatchLavapipe) {
    for (const VkFormat format : {VK_FORMAT_BC1_RGB_UNORM_BLOCK, VK_FORMAT_BC3_UNORM_BLOCK}) {
        SCOPED_TRACE(format);
        const uint32_t blockBytes = format == VK_FORMAT_BC1_RGB_UNORM_BLOCK ? 8u : 16u;
        const uint32_t rowBytes = 4 * blockBytes; /* 16 texels: 4 blocks */
        auto run = [&](const Gpu &g) {
            Image img = image(g, format, 16, 16);
            fillRows(img, 4, rowBytes, 0, 0x5A);
            HostBuffer from = hostBuffer(g, 1024, 21);
            HostBuffer to = hostBuffer(g, 4 * rowBytes + 64, 0, 0xC3);
            VkBufferImageCopy in{};
            in.bufferOffset = 2 * blockBytes;
            in.bufferRowLength = 12;
            in.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            in.imageOffset = {4, 8, 0};
            in.imageExtent = {8, 8, 1};
            VkBufferImageCopy whole{};
            whole.bufferOffset = 32;
            whole.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            whole.imageExtent = {16, 16, 1};
            VkCommandBuffer cb = beginOne(g);
            fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
                cb, from.buffer, img.image, VK_IMAGE_LAYOUT_GENERAL, 1, &in);
            VkMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier,
                0, nullptr, 0, nullptr);
            fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                cb, img.image, VK_IMAGE_LAYOUT_GENERAL, to.buffer, 1, &whole);
            EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
            submitAndWait(g, cb);
            std::vector<uint8_t> bytes = rowsOf(img, 4, rowBytes);
            if (to.bytes != nullptr)
                bytes.insert(bytes.end(), to.bytes, to.bytes + 4 * rowBytes + 64);
            fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
            release(g, from);
            release(g, to);
            release(g, img);
            return bytes;
        };
        const std::vector<uint8_t> a = run(ours), b = run(lavapipe);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_NE(std::vector<uint8_t>(b.begin(), b.begin() + 4 * rowBytes),
                  std::vector<uint8_t>(4 * rowBytes, 0x5A));
        size_t wrong = 0, first = 0;
        for (size_t k = 0; k < a.size(); ++k)
            if (a[k] != b[k] && wrong++ == 0)
                first = k;
        EXPECT_EQ(wrong, 0u) << "first at byte " << first << " of " << a.size();
    }
}

} // namespace
