// Judge of image copies on tiled and layered images: one program of
// buffer-to-image, image-to-image (tiled to tiled over several layers, tiled
// to linear) and image-to-buffer copies runs through the Vulkan loader on
// this driver and on lavapipe; the bytes the final copies write into a
// buffer (with row lengths and image heights, and the bytes around them)
// must agree. The tiled layouts differ between the drivers, so they are
// judged through what they hold, never by their memory.
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

constexpr uint32_t kW = 40, kH = 24, kTexel = 4;
constexpr VkDeviceSize kLayerBytes = VkDeviceSize{kW} * kH * kTexel;
constexpr VkDeviceSize kOutBytes = 2 * 44 * 26 * kTexel + kLayerBytes + 64;

class CopyJudge : public icdtest::LoaderJudge {
  protected:
    struct Objects {
        std::vector<VkImage> images;
        std::vector<VkDeviceMemory> memories;
    };

    VkImage image(const Gpu &g, Objects &o, VkImageTiling tiling, uint32_t layers) {
        VkImageCreateInfo ci =
            drawkit::imageInfo2D(VK_FORMAT_R8G8B8A8_UNORM, kW, kH,
                                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        ci.arrayLayers = layers;
        ci.tiling = tiling;
        VkDeviceMemory m = VK_NULL_HANDLE;
        const VkImage img = boundImage(g, ci, &m);
        o.images.push_back(img);
        o.memories.push_back(m);
        return img;
    }

    static VkBufferImageCopy bufferRegion(VkDeviceSize offset, uint32_t rowLength,
                                          uint32_t imageHeight, uint32_t layer, uint32_t layers,
                                          VkOffset3D at, VkExtent3D extent) {
        VkBufferImageCopy r{};
        r.bufferOffset = offset;
        r.bufferRowLength = rowLength;
        r.bufferImageHeight = imageHeight;
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, layer, layers};
        r.imageOffset = at;
        r.imageExtent = extent;
        return r;
    }

    /* Runs the program on g; the output buffer's bytes. */
    std::vector<uint8_t> run(const Gpu &g) {
        Objects o;
        HostBuffer in = hostBuffer(g, 4 * kLayerBytes, 17);
        HostBuffer out = hostBuffer(g, kOutBytes, 0, 0xC3);
        const VkBuffer from = in.buffer, to = out.buffer;
        VkImage src = image(g, o, VK_IMAGE_TILING_OPTIMAL, 3);
        VkImage dst = image(g, o, VK_IMAGE_TILING_OPTIMAL, 2);
        VkImage linear = image(g, o, VK_IMAGE_TILING_LINEAR, 1);
        const VkImageLayout L = VK_IMAGE_LAYOUT_GENERAL;
        VkCommandBuffer cb = beginOne(g);
        const auto toImage = fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage");
        /* Every layer of the source, tightly packed; the destination's two
         * layers from a wider and taller buffer image; the linear image. */
        const VkBufferImageCopy whole = bufferRegion(0, 0, 0, 0, 3, {0, 0, 0}, {kW, kH, 1});
        toImage(cb, from, src, L, 1, &whole);
        const VkBufferImageCopy padded = bufferRegion(64, 48, 30, 0, 2, {0, 0, 0}, {kW, kH, 1});
        toImage(cb, from, dst, L, 1, &padded);
        const VkBufferImageCopy plain = bufferRegion(12, 0, 0, 0, 1, {0, 0, 0}, {kW, kH, 1});
        toImage(cb, from, linear, L, 1, &plain);
        transferBarrier(cb);
        /* Tiled to tiled: one layer to another with offsets, two layers at
         * once; tiled to linear. */
        VkImageCopy copies[2]{};
        copies[0].srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 2, 1};
        copies[0].dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copies[0].srcOffset = {5, 3, 0};
        copies[0].dstOffset = {17, 9, 0};
        copies[0].extent = {13, 11, 1};
        copies[1].srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2};
        copies[1].dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2};
        copies[1].srcOffset = {0, 0, 0};
        copies[1].dstOffset = {30, 14, 0};
        copies[1].extent = {10, 10, 1};
        const auto copyImage = fn<PFN_vkCmdCopyImage>("vkCmdCopyImage");
        copyImage(cb, src, L, dst, L, 2, copies);
        VkImageCopy toLinear{};
        toLinear.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 1};
        toLinear.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        toLinear.srcOffset = {1, 2, 0};
        toLinear.dstOffset = {3, 4, 0};
        toLinear.extent = {30, 17, 1};
        copyImage(cb, src, L, linear, L, 1, &toLinear);
        transferBarrier(cb);
        const auto toBuffer = fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer");
        const VkBufferImageCopy back = bufferRegion(8, 44, 26, 0, 2, {0, 0, 0}, {kW, kH, 1});
        toBuffer(cb, dst, L, to, 1, &back);
        const VkBufferImageCopy backLinear =
            bufferRegion(8 + 2 * 44 * 26 * kTexel, 0, 0, 0, 1, {0, 0, 0}, {kW, kH, 1});
        toBuffer(cb, linear, L, to, 1, &backLinear);
        const std::vector<uint8_t> bytes = endAndRead(g, cb, out, kOutBytes);
        for (VkImage i : o.images)
            fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, i, nullptr);
        release(g, in);
        release(g, out);
        for (VkDeviceMemory m : o.memories)
            fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, m, nullptr);
        return bytes;
    }
};

TEST_F(CopyJudge, TiledAndLayeredCopiesMatchLavapipe) {
    const std::vector<uint8_t> a = run(ours), b = run(lavapipe);
    ASSERT_EQ(a.size(), kOutBytes);
    ASSERT_EQ(b.size(), a.size());
    ASSERT_NE(b, std::vector<uint8_t>(b.size(), 0xC3)) << "the judge wrote the buffer";
    expectSameBytes(a, b);
}

} // namespace
