// Linear 8-bit RGBA images that are more than transfer images (here also
// SAMPLED) through the Vulkan loader: the application writes texels
// through the mapped memory, the driver copies the image into a buffer,
// copies and blits it into optimal images that are read back, clears it
// and the application reads the clear through the mapping. Vulkan's layout
// puts red in the first byte of every R8G8B8A8 texel (alpha in the first of
// an A8B8G8R8 one, read as a little-endian word), on every chip row,
// whatever order the chip keeps its tiled RGBA8 images in. Each row's bytes
// are judged by lavapipe running the same program.
#include <algorithm>
#include <cstring>

#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

constexpr uint32_t kW = 16, kH = 8, kTexel = 4;
constexpr VkDeviceSize kImageBytes = VkDeviceSize{kW} * kH * kTexel;
/* The region an upload writes, from the buffer's first bytes. */
constexpr uint32_t kUploadW = 6, kUploadH = 4;
constexpr VkImageUsageFlags kUsage =
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

/* The linear image's format and the clear's expected first and third
 * bytes (red and blue for R8G8B8A8: 1.0 and 0.0 encode alike in sRGB). */
struct Case {
    const char *name;
    VkFormat format;
    uint8_t clearByte0, clearByte2;
};
constexpr Case kCases[] = {
    {"R8G8B8A8_UNORM", VK_FORMAT_R8G8B8A8_UNORM, 255, 0},
    {"R8G8B8A8_SRGB", VK_FORMAT_R8G8B8A8_SRGB, 255, 0},
    /* Bytes of a little-endian A8B8G8R8 word: R, G, B, A as well. */
    {"A8B8G8R8_UNORM", VK_FORMAT_A8B8G8R8_UNORM_PACK32, 255, 0},
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

/* The texel bytes the application writes: red, green and blue differ in
 * every texel, and red and blue are never equal, so an exchange shows. */
std::vector<uint8_t> pattern() {
    std::vector<uint8_t> t(kImageBytes);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t *p = &t[(y * kW + x) * kTexel];
            p[0] = static_cast<uint8_t>(200 + x + y);
            p[1] = static_cast<uint8_t>(100 + 3 * x);
            p[2] = static_cast<uint8_t>(10 + x + 7 * y);
            p[3] = static_cast<uint8_t>(160 + y);
        }
    return t;
}

class LinearRgba8 : public icdtest::LoaderJudge, public ::testing::WithParamInterface<Case> {
  protected:
    struct Image {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };

    Image make(const Gpu &g, VkFormat format, VkImageTiling tiling) {
        Image out;
        out.image = transferImage(g, format, kW, kH, tiling, &out.memory, 0, VK_SAMPLE_COUNT_1_BIT,
                                  VK_IMAGE_USAGE_SAMPLED_BIT);
        return out;
    }

    void release(const Gpu &g, Image &im) {
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, im.image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, im.memory, nullptr);
        im = Image{};
    }

    /* Writes (texels non-empty) or reads the linear image's texel rows
     * through its mapped memory, at the offset and row pitch it reports. */
    std::vector<uint8_t> mapped(const Gpu &g, const Image &im, const std::vector<uint8_t> &texels) {
        VkSubresourceLayout layout{};
        const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        fn<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout")(g.device, im.image, &sub,
                                                                           &layout);
        void *at = nullptr;
        std::vector<uint8_t> out;
        EXPECT_EQ(fn<PFN_vkMapMemory>("vkMapMemory")(g.device, im.memory, 0, VK_WHOLE_SIZE, 0, &at),
                  VK_SUCCESS);
        if (at == nullptr)
            return out;
        auto *bytes = static_cast<uint8_t *>(at) + layout.offset;
        const uint32_t rowBytes = kW * kTexel;
        for (uint32_t y = 0; y < kH; ++y) {
            uint8_t *row = bytes + y * layout.rowPitch;
            if (!texels.empty())
                std::memcpy(row, texels.data() + y * rowBytes, rowBytes);
            else
                out.insert(out.end(), row, row + rowBytes);
        }
        fn<PFN_vkUnmapMemory>("vkUnmapMemory")(g.device, im.memory);
        return out;
    }

    static VkBufferImageCopy whole(VkDeviceSize offset) {
        VkBufferImageCopy r{};
        r.bufferOffset = offset;
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {kW, kH, 1};
        return r;
    }

    /* What the program reads on g, in this order: (a) the linear image
     * copied into a buffer, (b) an optimal image it was copied into and
     * one it was blitted into (mirrored in x), both read through the
     * buffer, (c) the linear image's mapping after its clear, and (d) its
     * mapping after writes of an upload, a copy and a blit (with the
     * bytes uploaded). */
    struct Result {
        std::vector<uint8_t> copied, viaCopy, viaBlit, cleared, written, uploaded;
    };
    Result run(const Gpu &g) {
        Result out;
        const VkFormat format = GetParam().format;
        Image lin = make(g, format, VK_IMAGE_TILING_LINEAR);
        Image tiledCopy = make(g, format, VK_IMAGE_TILING_OPTIMAL);
        Image tiledBlit = make(g, format, VK_IMAGE_TILING_OPTIMAL);
        HostBuffer buf = hostBuffer(g, 3 * kImageBytes, 0, 0x5A);
        mapped(g, lin, pattern());

        const VkImageLayout G = VK_IMAGE_LAYOUT_GENERAL;
        VkCommandBuffer cb = beginOne(g);
        VkImageMemoryBarrier b[3]{};
        const VkImage all[3] = {lin.image, tiledCopy.image, tiledBlit.image};
        for (uint32_t i = 0; i < 3; ++i) {
            b[i].sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            b[i].srcAccessMask = i == 0 ? VK_ACCESS_HOST_WRITE_BIT : 0;
            b[i].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
            b[i].oldLayout = i == 0 ? VK_IMAGE_LAYOUT_PREINITIALIZED : VK_IMAGE_LAYOUT_UNDEFINED;
            b[i].newLayout = G;
            b[i].srcQueueFamilyIndex = b[i].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b[i].image = all[i];
            b[i].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        }
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            cb, VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 3, b);
        const VkBufferImageCopy r0 = whole(0), r1 = whole(kImageBytes), r2 = whole(2 * kImageBytes);
        const auto down = fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer");
        down(cb, lin.image, G, buf.buffer, 1, &r0);
        VkImageCopy ic{};
        ic.srcSubresource = ic.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        ic.extent = {kW, kH, 1};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, lin.image, G, tiledCopy.image, G, 1, &ic);
        const VkImageBlit mirror = blitRegion({0, 0, 0}, {int32_t(kW), int32_t(kH), 1},
                                              {int32_t(kW), 0, 0}, {0, int32_t(kH), 1});
        fn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, lin.image, G, tiledBlit.image, G, 1, &mirror,
                                                 VK_FILTER_NEAREST);
        transferBarrier(cb);
        down(cb, tiledCopy.image, G, buf.buffer, 1, &r1);
        down(cb, tiledBlit.image, G, buf.buffer, 1, &r2);
        /* The clear after every read of the pattern. */
        VkClearColorValue c{};
        c.float32[0] = 1.0f;
        c.float32[1] = 0.5f;
        c.float32[2] = 0.0f;
        c.float32[3] = 0.75f;
        const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, lin.image, G, &c, 1, &range);
        VkMemoryBarrier host{};
        host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                                             &host, 0, nullptr, 0, nullptr);
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS);
        if (ended == VK_SUCCESS && buf.bytes != nullptr) {
            submitAndWait(g, cb);
            out.copied.assign(buf.bytes, buf.bytes + kImageBytes);
            out.viaCopy.assign(buf.bytes + kImageBytes, buf.bytes + 2 * kImageBytes);
            out.viaBlit.assign(buf.bytes + 2 * kImageBytes, buf.bytes + 3 * kImageBytes);
            out.cleared = mapped(g, lin, {});
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        /* Then writes into the cleared image: an upload from a buffer of
         * random bytes, a copy and a mirrored blit from the optimal copy of
         * the pattern, each into its own region, read through the mapping. */
        HostBuffer in = hostBuffer(g, kImageBytes, 77);
        cb = beginOne(g);
        VkBufferImageCopy up = whole(0);
        up.imageExtent = {kUploadW, kUploadH, 1};
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, in.buffer, lin.image, G, 1,
                                                                 &up);
        ic.srcOffset = {2, 1, 0};
        ic.dstOffset = {8, 0, 0};
        ic.extent = {5, 3, 1};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, tiledCopy.image, G, lin.image, G, 1, &ic);
        const VkImageBlit into = blitRegion({0, 0, 0}, {8, 4, 1}, {16, 4, 0}, {8, 8, 1});
        fn<PFN_vkCmdBlitImage>("vkCmdBlitImage")(cb, tiledCopy.image, G, lin.image, G, 1, &into,
                                                 VK_FILTER_NEAREST);
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                                             &host, 0, nullptr, 0, nullptr);
        if (fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb) == VK_SUCCESS &&
            in.bytes != nullptr) {
            submitAndWait(g, cb);
            out.written = mapped(g, lin, {});
            out.uploaded.assign(in.bytes, in.bytes + kUploadW * kUploadH * kTexel);
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        LoaderJudge::release(g, in);
        release(g, lin);
        release(g, tiledCopy);
        release(g, tiledBlit);
        LoaderJudge::release(g, buf);
        return out;
    }
};

/* The first texel whose bytes differ, as "x,y: ours against theirs". */
std::string firstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t k = 0; k < a.size(); k += kTexel)
        if (std::memcmp(&a[k], &b[k], kTexel) != 0) {
            const size_t t = k / kTexel;
            std::string s = std::to_string(t % kW) + "," + std::to_string(t / kW) + ":";
            for (uint32_t i = 0; i < kTexel; ++i)
                s += " " + std::to_string(a[k + i]);
            s += " against";
            for (uint32_t i = 0; i < kTexel; ++i)
                s += " " + std::to_string(b[k + i]);
            return s;
        }
    return "none";
}

// Every read of the program gives lavapipe's bytes; the buffer copy and
// the optimal copy give back exactly what the application wrote, and the
// mapping after the clear has the clear colour's red in the first byte.
TEST_P(LinearRgba8, MappedBytesKeepVulkansOrder) {
    const Result mine = run(ours), judge = run(lavapipe);
    const std::vector<uint8_t> written = pattern();
    ASSERT_TRUE(judge.copied == written) << "lavapipe copies the texels as written";
    EXPECT_TRUE(mine.copied == written) << "copied: " << firstDifference(mine.copied, written);
    EXPECT_TRUE(mine.viaCopy == written) << "via copy: " << firstDifference(mine.viaCopy, written);
    EXPECT_TRUE(mine.viaBlit == judge.viaBlit)
        << "via blit: " << firstDifference(mine.viaBlit, judge.viaBlit);
    EXPECT_TRUE(mine.cleared == judge.cleared)
        << "cleared: " << firstDifference(mine.cleared, judge.cleared);
    EXPECT_TRUE(mine.written == judge.written)
        << "written: " << firstDifference(mine.written, judge.written);
    ASSERT_EQ(mine.written.size(), kImageBytes);
    for (uint32_t y = 0; y < kUploadH; ++y)
        EXPECT_TRUE(std::equal(mine.uploaded.begin() + y * kUploadW * kTexel,
                               mine.uploaded.begin() + (y + 1) * kUploadW * kTexel,
                               mine.written.begin() + y * kW * kTexel))
            << "uploaded row " << y;
    ASSERT_EQ(mine.cleared.size(), kImageBytes);
    for (size_t k = 0; k < mine.cleared.size(); k += kTexel) {
        ASSERT_EQ(mine.cleared[k], GetParam().clearByte0) << "texel " << k / kTexel;
        ASSERT_EQ(mine.cleared[k + 2], GetParam().clearByte2) << "texel " << k / kTexel;
    }
}

// A linear image of the format is offered as a sampled image, a transfer
// source and destination and a blit source; each feature the driver
// reports for LINEAR tiling is one it can serve (the program above runs
// every transfer one), and an image with that usage can be made.
TEST_P(LinearRgba8, LinearFeaturesAndImageLimits) {
    VkFormatProperties p{};
    fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
        ours.pd, GetParam().format, &p);
    constexpr VkFormatFeatureFlags kServed =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
        VK_FORMAT_FEATURE_TRANSFER_DST_BIT | VK_FORMAT_FEATURE_BLIT_SRC_BIT;
    EXPECT_EQ(p.linearTilingFeatures & kServed, kServed);
    VkImageFormatProperties ip{};
    EXPECT_EQ(
        fn<PFN_vkGetPhysicalDeviceImageFormatProperties>(
            "vkGetPhysicalDeviceImageFormatProperties")(
            ours.pd, GetParam().format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR, kUsage, 0, &ip),
        VK_SUCCESS);
    EXPECT_GE(ip.maxExtent.width, kW);
}

INSTANTIATE_TEST_SUITE_P(Formats, LinearRgba8, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
