// Judge of the compute blits: vkCmdBlitImage and block-compressed
// vkCmdCopyImage, vkCmdCopyBufferToImage and vkCmdCopyImageToBuffer run
// through the Vulkan loader on this driver (the
// simulated GPU's shader core runs the kernels) and on lavapipe, and the
// texels of the destination must agree: exactly for NEAREST and copies,
// within one unit for LINEAR.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "../glsl_spirv.h"
#include "kal_gpu_testctl.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

/* A blit between optimal images through buffers (below). */
struct BufferBlitCase {
    /* One side: the image's extent and the region's two corners. */
    struct Side {
        VkExtent3D extent;
        VkOffset3D from, to;
    };
    const char *name;
    VkImageType type;
    VkFormat srcFormat, dstFormat;
    VkFilter filter;
    int tolerance; /* LINEAR: one unit */
    Side src, dst;
};

class BlitJudge : public icdtest::LoaderJudge {
  protected:
    using icdtest::LoaderJudge::release;
    struct Image {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        uint8_t *bytes = nullptr;
        VkSubresourceLayout layout{};
    };

    /* The create info of a one-level, one-layer image. */
    static VkImageCreateInfo imageInfo(VkImageType type, VkFormat format, VkExtent3D extent,
                                       VkImageTiling tiling, VkSampleCountFlagBits samples,
                                       VkImageUsageFlags usage) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = type;
        ci.format = format;
        ci.extent = extent;
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = samples;
        ci.tiling = tiling;
        ci.usage = usage;
        ci.initialLayout = tiling == VK_IMAGE_TILING_LINEAR ? VK_IMAGE_LAYOUT_PREINITIALIZED
                                                            : VK_IMAGE_LAYOUT_UNDEFINED;
        return ci;
    }

    /* An image with its own memory, mapped; a linear one with its layout. */
    Image image(const Gpu &g, const VkImageCreateInfo &ci) {
        Image out;
        out.image = boundImage(g, ci, &out.memory);
        void *at = nullptr;
        EXPECT_EQ(
            fn<PFN_vkMapMemory>("vkMapMemory")(g.device, out.memory, 0, VK_WHOLE_SIZE, 0, &at),
            VK_SUCCESS);
        out.bytes = static_cast<uint8_t *>(at);
        const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        if (ci.tiling == VK_IMAGE_TILING_LINEAR)
            fn<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout")(g.device, out.image,
                                                                               &sub, &out.layout);
        return out;
    }
    /* A 2D transfer image. */
    Image image(const Gpu &g, VkFormat format, uint32_t w, uint32_t h,
                VkImageTiling tiling = VK_IMAGE_TILING_LINEAR) {
        return image(g,
                     imageInfo(VK_IMAGE_TYPE_2D, format, {w, h, 1}, tiling, VK_SAMPLE_COUNT_1_BIT,
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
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

    /* Bytes of a texel, and of a component, of the formats the blits
     * between formats use. */
    static uint32_t texelBytes(VkFormat f) {
        return f == VK_FORMAT_R16_UNORM || f == VK_FORMAT_R16_SNORM ? 2u : 4u;
    }
    static uint32_t componentBytes(VkFormat f) {
        return f == VK_FORMAT_R16_UNORM || f == VK_FORMAT_R16G16_UNORM ? 2u : 1u;
    }

    /* Runs the case on both drivers: every component of the destination
     * must equal lavapipe's, within the case's tolerance. */
    void expectSameComponents(const BufferBlitCase &c) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> a = bufferBlit(ours, c), b = bufferBlit(lavapipe, c);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_NE(b, std::vector<uint8_t>(b.size(), 0x5A)) << "the judge wrote the target";
        const uint32_t unit = componentBytes(c.dstFormat);
        size_t wrong = 0, first = 0;
        uint32_t x = 0, y = 0;
        for (size_t k = 0; k + unit <= a.size(); k += unit) {
            uint32_t u = 0, v = 0;
            std::memcpy(&u, &a[k], unit);
            std::memcpy(&v, &b[k], unit);
            if (std::abs(int64_t{u} - int64_t{v}) > c.tolerance && wrong++ == 0) {
                first = k / unit;
                x = u;
                y = v;
            }
        }
        EXPECT_EQ(wrong, 0u) << "first at component " << first << " (texel "
                             << first * unit / texelBytes(c.dstFormat) << "): " << x << " against "
                             << y;
    }

    /* The blit of the case: the source written from a random buffer, the
     * destination from a buffer of 0x5A bytes, the blit, and the
     * destination read back into a buffer; its bytes. */
    std::vector<uint8_t> bufferBlit(const Gpu &g, const BufferBlitCase &c) {
        const VkDeviceSize srcBytes = VkDeviceSize{c.src.extent.width} * c.src.extent.height *
                                      c.src.extent.depth * texelBytes(c.srcFormat);
        const VkDeviceSize dstBytes = VkDeviceSize{c.dst.extent.width} * c.dst.extent.height *
                                      c.dst.extent.depth * texelBytes(c.dstFormat);
        const VkImageUsageFlags usage =
            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        Image srcImage = image(g, imageInfo(c.type, c.srcFormat, c.src.extent,
                                            VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT, usage));
        Image dstImage = image(g, imageInfo(c.type, c.dstFormat, c.dst.extent,
                                            VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT, usage));
        const VkImage src = srcImage.image, dst = dstImage.image;
        HostBuffer in = hostBuffer(g, srcBytes, 17);
        HostBuffer fill = hostBuffer(g, dstBytes, 0, 0x5A);
        HostBuffer out = hostBuffer(g, dstBytes, 0, 0xC3);
        auto whole = [](VkExtent3D e) {
            VkBufferImageCopy r{};
            r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            r.imageExtent = e;
            return r;
        };
        const VkBufferImageCopy srcRegion = whole(c.src.extent), dstRegion = whole(c.dst.extent);
        VkImageBlit blit{};
        blit.srcSubresource = blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[0] = c.src.from;
        blit.srcOffsets[1] = c.src.to;
        blit.dstOffsets[0] = c.dst.from;
        blit.dstOffsets[1] = c.dst.to;
        VkCommandBuffer cb = beginOne(g);
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
            cb, in.buffer, src, VK_IMAGE_LAYOUT_GENERAL, 1, &srcRegion);
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
            cb, fill.buffer, dst, VK_IMAGE_LAYOUT_GENERAL, 1, &dstRegion);
        transferBarrier(cb);
        fn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst,
                                                 VK_IMAGE_LAYOUT_GENERAL, 1, &blit, c.filter);
        transferBarrier(cb);
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, dst, VK_IMAGE_LAYOUT_GENERAL,
                                                                 out.buffer, 1, &dstRegion);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> bytes;
        if (out.bytes != nullptr)
            bytes.assign(out.bytes, out.bytes + dstBytes);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        for (HostBuffer *b : {&in, &fill, &out})
            release(g, *b);
        release(g, srcImage);
        release(g, dstImage);
        return bytes;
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
        return blitRegion(a, b, c, d);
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

// Blits between optimal images of different formats and between 3D
// images: the source written from a random buffer, the destination from a
// buffer of 0x5A bytes, the blit, and the destination read back into a
// buffer; the components must equal lavapipe's (LINEAR within one unit).
TEST_F(BlitJudge, ConvertingAndThreeDimensionalBlitsMatchLavapipe) {
    constexpr VkImageType k2D = VK_IMAGE_TYPE_2D, k3D = VK_IMAGE_TYPE_3D;
    constexpr VkFormat kRgba = VK_FORMAT_R8G8B8A8_UNORM;
    /* NEAREST scales of 1.5 and 2.5 put no sample point on a texel edge,
     * where the two drivers may round either way. */
    constexpr VkFilter kNearest = VK_FILTER_NEAREST, kLinear = VK_FILTER_LINEAR;
    /* A side: the image's extent, then the region's two corners. */
    auto side = [](VkExtent3D extent, VkOffset3D from, VkOffset3D to) {
        return BufferBlitCase::Side{extent, from, to};
    };
    auto blitCase = [](const char *name, VkImageType type, VkFormat srcFormat, VkFormat dstFormat,
                       VkFilter filter, BufferBlitCase::Side src, BufferBlitCase::Side dst) {
        return BufferBlitCase{
            name, type, srcFormat, dstFormat, filter, filter == VK_FILTER_LINEAR ? 1 : 0, src, dst};
    };
    const BufferBlitCase cases[] = {
        blitCase("RGBA8 to BGRA8, scaled down, mirrored across", k2D, kRgba,
                 VK_FORMAT_B8G8R8A8_UNORM, kNearest, side({16, 12, 1}, {15, 0, 0}, {0, 12, 1}),
                 side({10, 8, 1}, {1, 0, 0}, {7, 8, 1})),
        blitCase("sRGB to UNORM, LINEAR, scaled up", k2D, VK_FORMAT_R8G8B8A8_SRGB, kRgba, kLinear,
                 side({16, 12, 1}, {2, 1, 0}, {12, 9, 1}),
                 side({20, 14, 1}, {0, 0, 0}, {20, 14, 1})),
        blitCase("UNORM to sRGB, LINEAR, halved", k2D, kRgba, VK_FORMAT_B8G8R8A8_SRGB, kLinear,
                 side({16, 12, 1}, {0, 0, 0}, {16, 12, 1}), side({10, 8, 1}, {1, 1, 0}, {9, 7, 1})),
        // Sources the texture unit reads through another format: the
        // channel-reordered partner, or signed integers made normalised
        // (blue 0 and alpha 1 where the source has none; the two drivers'
        // conversions of the same float may round either way).
        blitCase("BGRA8 UINT to RGBA8 UINT, doubled, mirrored down", k2D, VK_FORMAT_B8G8R8A8_UINT,
                 VK_FORMAT_R8G8B8A8_UINT, kNearest, side({8, 8, 1}, {0, 8, 0}, {8, 0, 1}),
                 side({16, 16, 1}, {0, 0, 0}, {16, 16, 1})),
        BufferBlitCase{"RG16 SNORM to RGBA8, scaled down", k2D, VK_FORMAT_R16G16_SNORM, kRgba,
                       kNearest, 1, side({16, 12, 1}, {0, 0, 0}, {16, 12, 1}),
                       side({10, 8, 1}, {0, 0, 0}, {10, 8, 1})},
        BufferBlitCase{"R16 SNORM to RGBA8, doubled, mirrored across", k2D, VK_FORMAT_R16_SNORM,
                       kRgba, kNearest, 1, side({8, 6, 1}, {8, 0, 0}, {0, 6, 1}),
                       side({16, 12, 1}, {0, 0, 0}, {16, 12, 1})},
        blitCase("3D scaled down in every axis", k3D, kRgba, kRgba, kNearest,
                 side({12, 12, 6}, {0, 0, 0}, {12, 12, 6}), side({8, 8, 4}, {0, 0, 0}, {8, 8, 4})),
        blitCase("3D mirrored in depth, offsets", k3D, kRgba, kRgba, kNearest,
                 side({8, 8, 4}, {1, 2, 4}, {7, 8, 1}), side({8, 8, 4}, {2, 0, 1}, {8, 6, 3})),
        // Slice by slice with two textures a call (the slice and its
        // neighbour); every sample point lies on a texel centre.
        blitCase("3D LINEAR, mirrored in depth", k3D, kRgba, kRgba, kLinear,
                 side({8, 8, 4}, {0, 0, 4}, {8, 8, 0}), side({8, 8, 4}, {0, 0, 0}, {8, 8, 4})),
        blitCase("3D LINEAR, scaled across and down, equal depths", k3D, kRgba, kRgba, kLinear,
                 side({8, 8, 3}, {0, 0, 0}, {8, 8, 3}), side({12, 10, 3}, {0, 0, 0}, {12, 10, 3})),
        // Depth changes: each destination slice mixes the two source
        // slices around its centre, clamped at the image's first and last.
        blitCase("3D LINEAR, depth doubled", k3D, kRgba, kRgba, kLinear,
                 side({8, 8, 3}, {0, 0, 0}, {8, 8, 3}), side({8, 8, 6}, {0, 0, 0}, {8, 8, 6})),
        blitCase("3D LINEAR, depth shrunk, offsets in depth", k3D, kRgba, kRgba, kLinear,
                 side({8, 8, 7}, {0, 0, 1}, {8, 8, 7}), side({8, 8, 5}, {0, 0, 1}, {8, 8, 5})),
        blitCase("3D LINEAR, mirrored and stretched in depth, scaled across", k3D, kRgba,
                 VK_FORMAT_B8G8R8A8_UNORM, kLinear, side({8, 8, 4}, {0, 0, 4}, {8, 8, 1}),
                 side({12, 6, 5}, {0, 0, 0}, {12, 6, 5})),
    };

    for (const BufferBlitCase &c : cases)
        expectSameComponents(c);
}

// Blits from 16-bit SNORM images into 16-bit UNORM ones convert as
// lavapipe's do, component for component: negative values clamp to 0, the
// others scale to the destination's range (blue 0 and alpha 1 where the
// source has none). The application "PhotonRacer" is offered R16_UNORM
// as a blit destination; R16G16_UNORM, offered to none, is written by the
// same kernel (R16G16B16A16_UNORM makes no optimal images).
class PhotonRacerBlitJudge : public BlitJudge {
  protected:
    PhotonRacerBlitJudge() { applicationName = "PhotonRacer"; }
};

TEST_F(PhotonRacerBlitJudge, SnormIntoSixteenBitUnormConverts) {
    auto side = [](VkExtent3D extent, VkOffset3D from, VkOffset3D to) {
        return BufferBlitCase::Side{extent, from, to};
    };
    auto nearest = [](const char *name, VkFormat srcFormat, VkFormat dstFormat,
                      BufferBlitCase::Side src, BufferBlitCase::Side dst) {
        return BufferBlitCase{
            name, VK_IMAGE_TYPE_2D, srcFormat, dstFormat, VK_FILTER_NEAREST, 0, src, dst};
    };
    const BufferBlitCase cases[] = {
        nearest("RG16 SNORM to R16 UNORM, scaled down", VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16_UNORM,
                side({16, 12, 1}, {0, 0, 0}, {16, 12, 1}), side({10, 8, 1}, {0, 0, 0}, {10, 8, 1})),
        nearest("RG16 SNORM to RG16 UNORM, doubled, mirrored across", VK_FORMAT_R16G16_SNORM,
                VK_FORMAT_R16G16_UNORM, side({8, 6, 1}, {8, 0, 0}, {0, 6, 1}),
                side({16, 12, 1}, {0, 0, 0}, {16, 12, 1})),
        nearest("RG16 SNORM to R16 UNORM, offsets", VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16_UNORM,
                side({12, 10, 1}, {2, 1, 0}, {12, 9, 1}),
                side({12, 10, 1}, {1, 2, 0}, {11, 10, 1})),
        nearest("R16 SNORM to R16 UNORM, mirrored down", VK_FORMAT_R16_SNORM, VK_FORMAT_R16_UNORM,
                side({8, 8, 1}, {0, 8, 0}, {8, 0, 1}), side({8, 8, 1}, {0, 0, 0}, {8, 8, 1})),
    };
    for (const BufferBlitCase &c : cases)
        expectSameComponents(c);
}

// 3D images, linear and optimal, through buffers: a random buffer into
// the whole linear image, a second one into a region of two slices at an
// offset, the linear image copied into an optimal one, and both read back
// into buffers. Every slice must hold the bytes the CPU reference puts
// there.
TEST_F(BlitJudge, ThreeDimensionalImagesKeepEverySliceThroughBuffers) {
    constexpr VkExtent3D kExtent{12, 8, 4};
    const VkOffset3D at{2, 1, 1};
    const VkExtent3D region{8, 5, 2};
    for (const VkFormat format : {VK_FORMAT_R32_UINT, VK_FORMAT_R8G8B8A8_UNORM}) {
        SCOPED_TRACE(format);
        constexpr uint32_t kTexel = 4;
        const VkDeviceSize bytes =
            VkDeviceSize{kExtent.width} * kExtent.height * kExtent.depth * kTexel;
        const VkDeviceSize patchBytes =
            VkDeviceSize{region.width} * region.height * region.depth * kTexel;
        const VkImageUsageFlags usage =
            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        Image linear = image(ours, imageInfo(VK_IMAGE_TYPE_3D, format, kExtent,
                                             VK_IMAGE_TILING_LINEAR, VK_SAMPLE_COUNT_1_BIT, usage));
        Image optimal =
            image(ours, imageInfo(VK_IMAGE_TYPE_3D, format, kExtent, VK_IMAGE_TILING_OPTIMAL,
                                  VK_SAMPLE_COUNT_1_BIT, usage));
        HostBuffer whole = hostBuffer(ours, bytes, 41);
        HostBuffer patch = hostBuffer(ours, patchBytes, 43);
        HostBuffer outLinear = hostBuffer(ours, bytes, 0, 0xC3);
        HostBuffer outOptimal = hostBuffer(ours, bytes, 0, 0xC3);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(whole.bytes, nullptr);
        ASSERT_NE(patch.bytes, nullptr);
        ASSERT_NE(outLinear.bytes, nullptr);
        ASSERT_NE(outOptimal.bytes, nullptr);
        auto copy = [](VkOffset3D offset, VkExtent3D extent) {
            VkBufferImageCopy r{};
            r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            r.imageOffset = offset;
            r.imageExtent = extent;
            return r;
        };
        const VkBufferImageCopy all = copy({0, 0, 0}, kExtent), part = copy(at, region);
        VkImageCopy imageCopy{};
        imageCopy.srcSubresource = imageCopy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        imageCopy.extent = kExtent;
        const VkImageLayout G = VK_IMAGE_LAYOUT_GENERAL;
        VkCommandBuffer cb = beginOne(ours);
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, whole.buffer, linear.image, G,
                                                                 1, &all);
        transferBarrier(cb);
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, patch.buffer, linear.image, G,
                                                                 1, &part);
        transferBarrier(cb);
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, linear.image, G, optimal.image, G, 1,
                                                 &imageCopy);
        transferBarrier(cb);
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, linear.image, G,
                                                                 outLinear.buffer, 1, &all);
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, optimal.image, G,
                                                                 outOptimal.buffer, 1, &all);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(ours, cb);
        /* The reference: the whole buffer, the patch over the region. */
        std::vector<uint8_t> ref(whole.bytes, whole.bytes + bytes);
        for (uint32_t z = 0; z < region.depth; ++z)
            for (uint32_t y = 0; y < region.height; ++y)
                std::memcpy(
                    &ref[((VkDeviceSize{z + at.z} * kExtent.height + y + at.y) * kExtent.width +
                          at.x) *
                         kTexel],
                    &patch.bytes[(VkDeviceSize{z} * region.height + y) * region.width * kTexel],
                    region.width * kTexel);
        for (const HostBuffer *out : {&outLinear, &outOptimal}) {
            SCOPED_TRACE(out == &outLinear ? "linear image" : "optimal image");
            size_t wrong = 0, first = 0;
            for (size_t k = 0; k < ref.size(); ++k)
                if (out->bytes[k] != ref[k] && wrong++ == 0)
                    first = k;
            EXPECT_EQ(wrong, 0u) << "first at texel " << first / kTexel % kExtent.width << ","
                                 << first / kTexel / kExtent.width % kExtent.height << " of slice "
                                 << first / kTexel / kExtent.width / kExtent.height;
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(ours.device, ours.pool, 1, &cb);
        for (HostBuffer *b : {&whole, &patch, &outLinear, &outOptimal})
            release(ours, *b);
        release(ours, linear);
        release(ours, optimal);
    }
}

// Images whose 128-bit texels this driver keeps in two parts (optimal
// R32G32B32A32 images) copied from and to buffers, which the copy kernels
// with a buffer endpoint do: the image cleared to four distinct channels,
// a region from a buffer with a row length written into it at an offset,
// then the whole image into a second buffer with a row length of its own.
// The second buffer must equal lavapipe's and a CPU reference.
TEST_F(BlitJudge, TwoPartImagesCopyThroughBuffersMatchLavapipeAndReference) {
    constexpr uint32_t W = 20, H = 8, kTexel = 16;
    constexpr uint32_t kInRow = 12, kOutRow = 23;
    constexpr VkDeviceSize kInOffset = 3 * kTexel, kOutOffset = 32;
    const VkOffset3D at{3, 2, 0};
    const VkExtent3D region{9, 5, 1};
    const VkDeviceSize outBytes = kOutOffset + VkDeviceSize{kOutRow} * H * kTexel + 48;
    for (const VkFormat format : {VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_SFLOAT}) {
        SCOPED_TRACE(format);
        const VkClearColorValue clear =
            format == VK_FORMAT_R32G32B32A32_SFLOAT
                ? VkClearColorValue{{1.5f, -2.25f, 1e9f, 0.125f}}
                : [] {
                      VkClearColorValue v{};
                      const uint32_t words[4] = {0x01020304u, 0xA5A5A5A5u, 0xFFFFFFFEu, 7u};
                      std::memcpy(v.uint32, words, sizeof words);
                      return v;
                  }();
        std::vector<uint8_t> input;
        auto run = [&](const Gpu &g) {
            Image img = image(g, format, W, H, VK_IMAGE_TILING_OPTIMAL);
            HostBuffer from = hostBuffer(g, 2048, 33);
            HostBuffer to = hostBuffer(g, outBytes, 0, 0xC3);
            if (from.bytes != nullptr)
                input.assign(from.bytes, from.bytes + 2048);
            VkBufferImageCopy in{};
            in.bufferOffset = kInOffset;
            in.bufferRowLength = kInRow;
            in.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            in.imageOffset = at;
            in.imageExtent = region;
            VkBufferImageCopy whole{};
            whole.bufferOffset = kOutOffset;
            whole.bufferRowLength = kOutRow;
            whole.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            whole.imageExtent = {W, H, 1};
            VkMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
            const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            VkCommandBuffer cb = beginOne(g);
            fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(
                cb, img.image, VK_IMAGE_LAYOUT_GENERAL, &clear, 1, &all);
            for (int step = 0; step < 2; ++step) {
                fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                    cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                    &barrier, 0, nullptr, 0, nullptr);
                if (step == 0)
                    fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
                        cb, from.buffer, img.image, VK_IMAGE_LAYOUT_GENERAL, 1, &in);
                else
                    fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                        cb, img.image, VK_IMAGE_LAYOUT_GENERAL, to.buffer, 1, &whole);
            }
            EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
            submitAndWait(g, cb);
            std::vector<uint8_t> bytes;
            if (to.bytes != nullptr)
                bytes.assign(to.bytes, to.bytes + outBytes);
            fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
            release(g, from);
            release(g, to);
            release(g, img);
            return bytes;
        };
        const std::vector<uint8_t> a = run(ours), b = run(lavapipe);
        ASSERT_EQ(input.size(), 2048u);
        /* The reference: the clear value, the region's texels from the
         * input rows, every byte outside the image's rows untouched. */
        std::vector<uint8_t> ref(outBytes, 0xC3);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                uint8_t *t = &ref[kOutOffset + (VkDeviceSize{y} * kOutRow + x) * kTexel];
                const bool inside = x >= uint32_t(at.x) && x < at.x + region.width &&
                                    y >= uint32_t(at.y) && y < at.y + region.height;
                if (inside)
                    std::memcpy(
                        t,
                        &input[kInOffset + (VkDeviceSize{y - at.y} * kInRow + x - at.x) * kTexel],
                        kTexel);
                else
                    std::memcpy(t, clear.uint32, kTexel);
            }
        EXPECT_EQ(b, ref) << "lavapipe against the reference";
        size_t wrong = 0, first = 0;
        for (size_t k = 0; k < a.size() && k < ref.size(); ++k)
            if (a[k] != ref[k] && wrong++ == 0)
                first = k;
        EXPECT_EQ(a.size(), ref.size());
        EXPECT_EQ(wrong, 0u) << "first at byte " << first << ": " << int(a[first]) << " against "
                             << int(ref[first]);
    }
}

} // namespace

namespace {

// Resolves of 4-sample images by the compute kernels: every sample of the
// source holds its own value, vkCmdResolveImage writes their mean. On
// lavapipe the samples are rendered (a fragment shader run per sample that
// computes the value from the pixel and the sample index); on this driver,
// whose simulated GPU renders nothing, they are written into the image's
// memory where the simulated GPU keeps them: this driver lays optimal
// colour images out super-tiled, and the samples of a pixel are 2 x 2
// (kal_gpu_testctl.h, kal_gpu_testctl_sample_offset). The means are exact
// in single precision, so both resolves must equal the CPU reference bit
// for bit, and the texels outside the region keep their bytes.
class ResolveJudge : public BlitJudge {
  protected:
    static constexpr uint32_t W = 20, H = 12;

    /* The value of sample i of pixel (x, y): multiples of 1/8 of small
     * magnitude, different for every sample of a pixel. */
    static float sampleValue(uint32_t x, uint32_t y, uint32_t i) {
        return float(int((x * 7 + y * 13) % 40) - 12) * 0.5f +
               float(i) * (0.25f * float((x + 2 * y) % 5) + 0.375f);
    }

    /* Half precision of a value it holds exactly (normal or zero). */
    static uint16_t half(float f) {
        uint32_t b = 0;
        std::memcpy(&b, &f, 4);
        const uint32_t sign = b >> 16 & 0x8000u;
        if ((b & 0x7FFFFFFFu) == 0)
            return static_cast<uint16_t>(sign);
        const uint32_t e = (b >> 23 & 0xFFu) - 127u + 15u;
        return static_cast<uint16_t>(sign | e << 10 | (b >> 13 & 0x3FFu));
    }

    /* The texel of value v, as the fragment shader writes it: R32_SFLOAT
     * holds v; the half-precision formats v, v / 2 - 1, -v and v / 4 + 2
     * (as many as they have channels), all exact. */
    static uint64_t texel(VkFormat format, float v) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        if (format == VK_FORMAT_R32_SFLOAT)
            return bits;
        const uint64_t rg = uint64_t{half(v)} | uint64_t{half(v * 0.5f - 1.0f)} << 16;
        if (format == VK_FORMAT_R16G16_SFLOAT)
            return rg;
        return rg | uint64_t{half(-v)} << 32 | uint64_t{half(v * 0.25f + 2.0f)} << 48;
    }
    static uint32_t texelBytes(VkFormat format) {
        return format == VK_FORMAT_R16G16B16A16_SFLOAT ? 8u : 4u;
    }

    void SetUp() override {
        BlitJudge::SetUp();
        if (HasFatalFailure())
            return;
        /* lavapipe's device again, with per-sample shading. */
        fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(lavapipe.device, lavapipe.pool,
                                                             nullptr);
        fn<PFN_vkDestroyDevice>("vkDestroyDevice")(lavapipe.device, nullptr);
        lavapipe.device = VK_NULL_HANDLE;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.features.sampleRateShading = VK_TRUE;
        ASSERT_NO_FATAL_FAILURE(open(&lavapipe, &features));
    }

    /* Our source: every sample written where the simulated GPU keeps it. */
    /* Rows of this driver's optimal images hold 64 pixels' samples, 128 of
     * a 4-sample image; a chip may keep the samples of 4-sample 64-bit
     * formats in two parts of 32 bits (red and green, then blue and alpha),
     * the second part a level's part after the first (the layout's size
     * holds both), which the row pitch tells. */
    void writeSamples(const Image &image, VkFormat format) {
        VkSubresourceLayout layout{};
        const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        fn<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout")(ours.device, image.image,
                                                                           &sub, &layout);
        ASSERT_NE(image.bytes, nullptr);
        const uint32_t config =
            static_cast<uint32_t>(layout.rowPitch) | 3u << 29 | KAL_GPU_MSAA_2X2 << 27;
        const uint32_t sampleBytes = static_cast<uint32_t>(layout.rowPitch / 128);
        ASSERT_TRUE(sampleBytes == texelBytes(format) || sampleBytes * 2 == texelBytes(format))
            << "row pitch " << layout.rowPitch;
        const VkDeviceSize part = sampleBytes == texelBytes(format) ? 0 : layout.size / 2;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (uint32_t i = 0; i < 4; ++i) {
                    const uint64_t off =
                        kal_gpu_testctl_sample_offset(config, sampleBytes, x, y, i);
                    ASSERT_LT(layout.offset + part + off + sampleBytes,
                              layout.offset + layout.size + 1);
                    const uint64_t t = texel(format, sampleValue(x, y, i));
                    std::memcpy(image.bytes + layout.offset + off, &t, sampleBytes);
                    if (part != 0)
                        std::memcpy(image.bytes + layout.offset + part + off,
                                    reinterpret_cast<const uint8_t *>(&t) + sampleBytes,
                                    sampleBytes);
                }
    }

    /* lavapipe's source: a full-screen triangle shaded per sample. */
    void renderSamples(VkCommandBuffer cb, VkImage image, VkFormat format,
                       std::vector<std::function<void()>> *cleanup) {
        const VkDevice dev = lavapipe.device;
        static const char *kVertex = "#version 450\n"
                                     "void main() {\n"
                                     "  vec2 p = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);\n"
                                     "  gl_Position = vec4(p * 4.0 - 1.0, 0.0, 1.0);\n"
                                     "}\n";
        static const char *kFragment =
            "#version 450\n"
            "layout(location = 0) out vec4 o;\n"
            "void main() {\n"
            "  ivec2 p = ivec2(gl_FragCoord.xy);\n"
            "  float v = float((p.x * 7 + p.y * 13) % 40 - 12) * 0.5 +\n"
            "      float(gl_SampleID) * (0.25 * float((p.x + 2 * p.y) % 5) + 0.375);\n"
            "  o = vec4(v, v * 0.5 - 1.0, -v, v * 0.25 + 2.0);\n"
            "}\n";
        const std::vector<uint32_t> vs = icdtest::glslToSpirv(kVertex, "vert");
        const std::vector<uint32_t> fs = icdtest::glslToSpirv(kFragment, "frag");
        ASSERT_FALSE(vs.empty() || fs.empty()) << "glslangValidator is needed";
        const drawkit::Device d = kit(lavapipe);
        VkShaderModule modules[2] = {};
        for (int k = 0; k < 2; ++k) {
            const std::vector<uint32_t> &code = k == 0 ? vs : fs;
            ASSERT_EQ(drawkit::createShaderModule(d, code.data(), code.size() * 4, &modules[k]),
                      VK_SUCCESS);
            const VkShaderModule m = modules[k];
            cleanup->push_back(
                [=] { fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr); });
        }
        VkAttachmentDescription att = drawkit::clearedAttachment(format, VK_SAMPLE_COUNT_4_BIT);
        att.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
        const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sp.colorAttachmentCount = 1;
        sp.pColorAttachments = &ref;
        VkSubpassDependency after{};
        after.srcSubpass = 0;
        after.dstSubpass = VK_SUBPASS_EXTERNAL;
        after.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        after.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        after.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        after.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        VkRenderPassCreateInfo rp{};
        rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rp.attachmentCount = 1;
        rp.pAttachments = &att;
        rp.subpassCount = 1;
        rp.pSubpasses = &sp;
        rp.dependencyCount = 1;
        rp.pDependencies = &after;
        VkRenderPass pass = VK_NULL_HANDLE;
        ASSERT_EQ(fn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(dev, &rp, nullptr, &pass),
                  VK_SUCCESS);
        cleanup->push_back(
            [=] { fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr); });
        VkImageView view = VK_NULL_HANDLE;
        ASSERT_EQ(drawkit::createView2D(d, image, format, VK_IMAGE_ASPECT_COLOR_BIT, &view),
                  VK_SUCCESS);
        cleanup->push_back(
            [=] { fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, view, nullptr); });
        VkFramebuffer fb = VK_NULL_HANDLE;
        ASSERT_EQ(drawkit::createFramebuffer(d, pass, 1, &view, W, H, &fb), VK_SUCCESS);
        cleanup->push_back(
            [=] { fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr); });
        VkPipelineLayout pl = VK_NULL_HANDLE;
        ASSERT_EQ(drawkit::createPipelineLayout(d, 0, nullptr, 0, nullptr, &pl), VK_SUCCESS);
        cleanup->push_back(
            [=] { fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, pl, nullptr); });
        drawkit::GraphicsPipelineState st;
        st.vertex = modules[0];
        st.fragment = modules[1];
        st.fixedExtent = {W, H};
        st.raster.cullMode = VK_CULL_MODE_NONE;
        st.multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
        st.multisample.sampleShadingEnable = VK_TRUE;
        st.multisample.minSampleShading = 1.0f;
        st.blends = {drawkit::writeWhole()};
        st.layout = pl;
        st.pass = pass;
        VkPipeline pipeline = VK_NULL_HANDLE;
        ASSERT_EQ(drawkit::createGraphicsPipeline(d, st, &pipeline), VK_SUCCESS);
        cleanup->push_back(
            [=] { fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr); });
        VkRenderPassBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        bi.renderPass = pass;
        bi.framebuffer = fb;
        bi.renderArea = {{0, 0}, {W, H}};
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
    }

    /* The resolved destination's rows after one vkCmdResolveImage of the
     * region on g. */
    std::vector<uint8_t> resolve(const Gpu &g, const VkImageResolve &region, VkFormat kFormat) {
        Image srcImage = image(
            g, imageInfo(VK_IMAGE_TYPE_2D, kFormat, {W, H, 1}, VK_IMAGE_TILING_OPTIMAL,
                         VK_SAMPLE_COUNT_4_BIT,
                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
        const VkImage src = srcImage.image;
        Image dst = image(g, kFormat, W, H);
        fillRows(dst, H, W * texelBytes(kFormat), 0, 0x5A);
        std::vector<std::function<void()>> cleanup;
        if (&g == &ours)
            writeSamples(srcImage, kFormat);
        VkCommandBuffer cb = beginOne(g);
        if (&g == &lavapipe)
            renderSamples(cb, src, kFormat, &cleanup);
        fn<PFN_vkCmdResolveImage>("vkCmdResolveImage")(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst.image,
                                                       VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        if (!HasFatalFailure())
            submitAndWait(g, cb);
        std::vector<uint8_t> out = rowsOf(dst, H, W * texelBytes(kFormat));
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        for (auto it = cleanup.rbegin(); it != cleanup.rend(); ++it)
            (*it)();
        release(g, srcImage);
        release(g, dst);
        return out;
    }
};

// Also on the older generations' rows, whose texture units sample the
// multisampled source with the unit's multisample flags.
TEST_F(ResolveJudge, FourSampleResolveIsTheMeanOnBothDrivers) {
    VkImageResolve region{};
    region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffset = {2, 1, 0};
    region.dstOffset = {3, 2, 0};
    region.extent = {14, 9, 1};
    /* The 64-bit format first: its resolve samples two textures on the
     * older generations, and the one-part resolves after it must not read
     * the second one's unit as it was left. */
    for (const VkFormat format :
         {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R16G16_SFLOAT}) {
        SCOPED_TRACE(format);
        const uint32_t bytes = texelBytes(format);
        std::vector<uint8_t> ref(size_t{W} * H * bytes, 0x5A);
        for (uint32_t y = 0; y < region.extent.height; ++y)
            for (uint32_t x = 0; x < region.extent.width; ++x) {
                const uint32_t sx = x + 2, sy = y + 1;
                const float mean = (sampleValue(sx, sy, 0) + sampleValue(sx, sy, 1) +
                                    sampleValue(sx, sy, 2) + sampleValue(sx, sy, 3)) *
                                   0.25f;
                const uint64_t t = texel(format, mean);
                std::memcpy(&ref[((y + 2) * W + x + 3) * bytes], &t, bytes);
            }
        const std::vector<uint8_t> b = resolve(lavapipe, region, format);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(b, ref) << "lavapipe's resolve against the reference";
        const std::vector<uint8_t> a = resolve(ours, region, format);
        ASSERT_EQ(a.size(), ref.size());
        size_t wrong = 0, first = 0;
        for (size_t k = 0; k < a.size(); k += bytes)
            if (std::memcmp(&a[k], &ref[k], bytes) != 0 && wrong++ == 0)
                first = k;
        uint64_t got = 0, want = 0;
        std::memcpy(&got, &a[first], bytes);
        std::memcpy(&want, &ref[first], bytes);
        EXPECT_EQ(wrong, 0u) << "first at pixel " << first / bytes % W << "," << first / bytes / W
                             << std::hex << ": 0x" << got << " against 0x" << want;
    }
}

} // namespace
