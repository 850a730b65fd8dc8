// One application program of every transfer kind (image clears, buffer
// fills, updates and copies, buffer-image and image-image copies, NEAREST
// and LINEAR blits, a resolve) through the Vulkan loader. It runs on the chip row
// KAL_GPU_CHIP_ROW names, and again in a child process on the SoC's
// production row (13, which has the BLT engine): the bytes it reads back
// must be the same on both rows, whichever engines did the work (BLT
// engine, resolve engine, compute kernels, texture units of either
// generation). Each run is also judged against lavapipe. The program runs
// with B8G8R8A8 colour images, the layout every row keeps such images in,
// and with R8G8B8A8 ones, which rows without RGBA8 storage keep as B8G8R8A8
// when tiled and as R8G8B8A8 when linear (transfer-only or also sampled,
// as the application maps its memory): every engine
// must agree on which bytes such an image holds, also when a raw image copy
// moves the bits of an R32_UINT image into one and back. The sRGB forms
// of both (blits decode and encode, copies keep the bits; the older
// texture unit decodes only the blue-first one) and MUTABLE images, kept
// in their own byte order, run the same program.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "kal_gpu_testctl.h"
#include "loader_judge_fixture.h"

extern char **environ;

namespace {

using icdtest::Gpu;

constexpr uint32_t kW = 64, kH = 32, kTexel = 4;
constexpr VkDeviceSize kImageBytes = VkDeviceSize{kW} * kH * kTexel;
constexpr VkDeviceSize kBufferBytes = 40000;
constexpr uint32_t kCW = 40, kCH = 24;
constexpr uint32_t kR8W = 32, kR8H = 8;
/* A 4-sample image of the colour format, resolved into B. */
constexpr uint32_t kMW = 24, kMH = 16;
/* An R32_UINT image whose bits are copied raw into image A and back, and
 * an image V of the other colour format, which a raw copy fills from A. */
constexpr uint32_t kUW = 16, kUH = 8;
constexpr VkDeviceSize kUBytes = VkDeviceSize{kUW} * kUH * 4;
/* The BLT row the other rows are compared with. */
constexpr const char *kBltRow = "13";
/* Where the child writes its bytes. */
constexpr const char *kOutVariable = "TLM_ROWS_AGREE_OUT";

/* The colour images of the program: the format of A, B and C, the format
 * of V (the other byte order, or the other of sRGB and UNORM), the
 * creation flags of all four, and the usage the linear image C has beside
 * the transfers. A MUTABLE 8-bit RGBA image is kept in its own byte order
 * on rows that keep other RGBA8 images as B8G8R8A8, and so is a linear
 * one, whatever its usage. */
struct ColourFormat {
    const char *name;
    VkFormat format, other;
    VkImageCreateFlags flags;
    VkImageUsageFlags linearUsage;
};
constexpr VkImageCreateFlags kMutable = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
constexpr ColourFormat kColourFormats[] = {
    {"B8G8R8A8", VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 0, 0},
    {"R8G8B8A8", VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 0, 0},
    {"B8G8R8A8_SRGB", VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB, 0, 0},
    {"R8G8B8A8_SRGB", VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB, 0, 0},
    {"R8G8B8A8_SRGB_into_UNORM", VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM, 0, 0},
    {"R8G8B8A8_into_SRGB", VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB, 0, 0},
    {"R8G8B8A8_mutable", VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, kMutable, 0},
    {"R8G8B8A8_SRGB_mutable", VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB, kMutable, 0},
    {"B8G8R8A8_SRGB_mutable", VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM, kMutable, 0},
    {"A8B8G8R8_SRGB", VK_FORMAT_A8B8G8R8_SRGB_PACK32, VK_FORMAT_B8G8R8A8_SRGB, 0, 0},
    {"A8B8G8R8_mutable_into_SRGB", VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_R8G8B8A8_SRGB,
     kMutable, 0},
    {"R8G8B8A8_sampled_linear", VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 0,
     VK_IMAGE_USAGE_SAMPLED_BIT},
    {"R8G8B8A8_SRGB_sampled_linear", VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB, 0,
     VK_IMAGE_USAGE_SAMPLED_BIT},
};

void PrintTo(const ColourFormat &f, std::ostream *os) {
    *os << f.name;
}

class RowsAgree : public icdtest::LoaderJudge, public ::testing::WithParamInterface<ColourFormat> {
  protected:
    std::vector<VkImage> images;
    std::vector<VkDeviceMemory> memories;

    VkImage image(const Gpu &g, VkFormat format, uint32_t w, uint32_t h, VkImageTiling tiling,
                  VkImageCreateFlags flags = 0,
                  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT,
                  VkImageUsageFlags moreUsage = 0) {
        VkDeviceMemory m = VK_NULL_HANDLE;
        const VkImage im = transferImage(g, format, w, h, tiling, &m, flags, samples, moreUsage);
        images.push_back(im);
        memories.push_back(m);
        return im;
    }

    static VkBufferImageCopy whole(VkDeviceSize offset, uint32_t w, uint32_t h) {
        VkBufferImageCopy r{};
        r.bufferOffset = offset;
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {w, h, 1};
        return r;
    }

    /* The texels of a linear image, row by row, read through its mapped
     * memory (the last memory made). */
    std::vector<uint8_t> linearTexels(const Gpu &g, VkImage im, uint32_t rowBytes, uint32_t rows) {
        VkSubresourceLayout layout{};
        const VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        fn<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout")(g.device, im, &sub,
                                                                           &layout);
        void *at = nullptr;
        std::vector<uint8_t> out;
        const VkDeviceMemory m =
            memories[std::find(images.begin(), images.end(), im) - images.begin()];
        if (fn<PFN_vkMapMemory>("vkMapMemory")(g.device, m, 0, VK_WHOLE_SIZE, 0, &at) != VK_SUCCESS)
            return out;
        const auto *bytes = static_cast<const uint8_t *>(at) + layout.offset;
        for (uint32_t y = 0; y < rows; ++y)
            out.insert(out.end(), bytes + y * layout.rowPitch,
                       bytes + y * layout.rowPitch + rowBytes);
        fn<PFN_vkUnmapMemory>("vkUnmapMemory")(g.device, m);
        return out;
    }

    /* The program on g: the bytes of the transfer buffer, of the tiled
     * images A, B, U and V (read back through a buffer), then of the linear
     * images C and R8 (read through their memory). */
    std::vector<uint8_t> run(const Gpu &g) {
        HostBuffer in = hostBuffer(g, kBufferBytes, 29);
        HostBuffer buf = hostBuffer(g, kBufferBytes, 0, 0x3C);
        const VkDeviceSize outBytes = 2 * kImageBytes + 2 * kUBytes;
        HostBuffer out = hostBuffer(g, outBytes, 0, 0xC3);
        const VkFormat colour = GetParam().format;
        const VkImageCreateFlags flags = GetParam().flags;
        const VkImage a = image(g, colour, kW, kH, VK_IMAGE_TILING_OPTIMAL, flags);
        const VkImage b = image(g, colour, kW, kH, VK_IMAGE_TILING_OPTIMAL, flags);
        const VkImage c = image(g, colour, kCW, kCH, VK_IMAGE_TILING_LINEAR, flags,
                                VK_SAMPLE_COUNT_1_BIT, GetParam().linearUsage);
        const VkImage r8 = image(g, VK_FORMAT_R8_UNORM, kR8W, kR8H, VK_IMAGE_TILING_LINEAR);
        const VkImage u = image(g, VK_FORMAT_R32_UINT, kUW, kUH, VK_IMAGE_TILING_OPTIMAL);
        const VkImage v = image(g, GetParam().other, kUW, kUH, VK_IMAGE_TILING_OPTIMAL, flags);
        const VkImage ms =
            image(g, colour, kMW, kMH, VK_IMAGE_TILING_OPTIMAL, flags, VK_SAMPLE_COUNT_4_BIT);
        const VkImageLayout G = VK_IMAGE_LAYOUT_GENERAL;
        VkCommandBuffer cb = beginOne(g);
        /* Buffers: a fill of whole rows and a part row, an update, a copy
         * at odd offsets over the update's end. */
        fn<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(cb, buf.buffer, 4, 33000, 0xA5C3E1F0u);
        std::vector<uint32_t> update(250);
        for (uint32_t k = 0; k < update.size(); ++k)
            update[k] = k * 0x01020304u + 7u;
        fn<PFN_vkCmdUpdateBuffer>("vkCmdUpdateBuffer")(cb, buf.buffer, 34000, 4 * update.size(),
                                                       update.data());
        transferBarrier(cb);
        VkBufferCopy bc{};
        bc.srcOffset = 3;
        bc.dstOffset = 34501;
        bc.size = 5000;
        fn<PFN_vkCmdCopyBuffer>("vkCmdCopyBuffer")(cb, in.buffer, buf.buffer, 1, &bc);
        /* Images: clears, an upload into part of A, A's texels into B at
         * another place, blits of A into L. */
        const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkClearColorValue c1{}, c2{}, c3{}, c4{};
        const float v1[4] = {0.25f, 0.6f, 0.85f, 1.0f}, v2[4] = {0.75f, 0.1f, 0.45f, 0.0f};
        for (int i = 0; i < 4; ++i) {
            c1.float32[i] = v1[i];
            c2.float32[i] = v2[i];
            c3.float32[i] = v1[3 - i];
            c4.float32[i] = 0.3f;
        }
        const auto clear = fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage");
        clear(cb, a, G, &c1, 1, &range);
        clear(cb, b, G, &c2, 1, &range);
        clear(cb, c, G, &c3, 1, &range);
        clear(cb, r8, G, &c4, 1, &range);
        clear(cb, ms, G, &c3, 1, &range);
        transferBarrier(cb);
        VkBufferImageCopy up = whole(64, 32, 16);
        up.bufferRowLength = 40;
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, in.buffer, a, G, 1, &up);
        const VkBufferImageCopy upU = whole(4000, kUW, kUH);
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, in.buffer, u, G, 1, &upU);
        transferBarrier(cb);
        /* Raw copies between formats of one size keep the bits: U's words
         * into A, then part of the upload in A back over U. */
        VkImageCopy rawCopy{};
        rawCopy.srcSubresource = rawCopy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        rawCopy.dstOffset = {44, 6, 0};
        rawCopy.extent = {kUW, kUH, 1};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, u, G, a, G, 1, &rawCopy);
        transferBarrier(cb);
        rawCopy.srcOffset = {5, 3, 0};
        rawCopy.dstOffset = {0, 0, 0};
        rawCopy.extent = {kUW - 3, kUH - 2, 1};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, a, G, u, G, 1, &rawCopy);
        rawCopy.srcOffset = {2, 1, 0};
        rawCopy.extent = {kUW, kUH, 1};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, a, G, v, G, 1, &rawCopy);
        transferBarrier(cb);
        VkImageCopy ic{};
        ic.srcSubresource = ic.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        ic.srcOffset = {3, 2, 0};
        ic.dstOffset = {33, 17, 0};
        ic.extent = {29, 13, 1};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, a, G, b, G, 1, &ic);
        const VkImageBlit nearest = blitRegion({0, 0, 0}, {48, 24, 1}, {2, 1, 0}, {26, 13, 1});
        const VkImageBlit mirrored = blitRegion({40, 20, 0}, {8, 4, 1}, {27, 14, 0}, {39, 22, 1});
        const VkImageBlit linear = blitRegion({4, 2, 0}, {20, 10, 1}, {1, 14, 0}, {25, 23, 1});
        const auto blit = fn<PFN_vkCmdBlitImage>("vkCmdBlitImage");
        blit(cb, a, G, c, G, 1, &nearest, VK_FILTER_NEAREST);
        blit(cb, a, G, c, G, 1, &mirrored, VK_FILTER_NEAREST);
        blit(cb, a, G, c, G, 1, &linear, VK_FILTER_LINEAR);
        transferBarrier(cb);
        /* C as a source: its texels blitted back into B and into V, an
         * upload into part of it and that part read into the buffer, raw
         * copies from C into A and V and from A into C. */
        const VkImageBlit back = blitRegion({1, 1, 0}, {39, 23, 1}, {0, 0, 0}, {30, 16, 1});
        const VkImageBlit toV = blitRegion({2, 3, 0}, {30, 12, 1}, {1, 1, 0}, {15, 7, 1});
        blit(cb, c, G, b, G, 1, &back, VK_FILTER_NEAREST);
        blit(cb, c, G, v, G, 1, &toV, VK_FILTER_LINEAR);
        /* The multisampled image's samples, all of one value, resolved
         * into B beside the other regions. */
        VkImageResolve resolve{};
        resolve.srcSubresource = resolve.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        resolve.srcOffset = {1, 1, 0};
        resolve.dstOffset = {36, 2, 0};
        resolve.extent = {kMW - 4, kMH - 4, 1};
        fn<PFN_vkCmdResolveImage>("vkCmdResolveImage")(cb, ms, G, b, G, 1, &resolve);
        transferBarrier(cb);
        VkBufferImageCopy upC = whole(1000, 10, 5);
        upC.imageOffset = {3, 2, 0};
        upC.bufferRowLength = 12;
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(cb, in.buffer, c, G, 1, &upC);
        transferBarrier(cb);
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, c, G, buf.buffer, 1, &upC);
        VkImageCopy cc{};
        cc.srcSubresource = cc.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        cc.srcOffset = {3, 2, 0};
        cc.dstOffset = {5, 20, 0};
        cc.extent = {13, 7, 1};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, c, G, a, G, 1, &cc);
        cc.dstOffset = {5, 15, 0};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, a, G, c, G, 1, &cc);
        cc.dstOffset = {1, 1, 0};
        cc.extent = {13, 6, 1};
        fn<PFN_vkCmdCopyImage>("vkCmdCopyImage")(cb, c, G, v, G, 1, &cc);
        transferBarrier(cb);
        const auto down = fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer");
        const VkBufferImageCopy ra = whole(0, kW, kH), rb = whole(kImageBytes, kW, kH);
        const VkBufferImageCopy ru = whole(2 * kImageBytes, kUW, kUH);
        const VkBufferImageCopy rv = whole(2 * kImageBytes + kUBytes, kUW, kUH);
        down(cb, a, G, out.buffer, 1, &ra);
        down(cb, b, G, out.buffer, 1, &rb);
        down(cb, u, G, out.buffer, 1, &ru);
        down(cb, v, G, out.buffer, 1, &rv);
        std::vector<uint8_t> bytes;
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS);
        if (ended == VK_SUCCESS && buf.bytes != nullptr && out.bytes != nullptr) {
            submitAndWait(g, cb);
            bytes.assign(buf.bytes, buf.bytes + kBufferBytes);
            bytes.insert(bytes.end(), out.bytes, out.bytes + outBytes);
            const std::vector<uint8_t> ct = linearTexels(g, c, kCW * kTexel, kCH);
            const std::vector<uint8_t> rt = linearTexels(g, r8, kR8W, kR8H);
            bytes.insert(bytes.end(), ct.begin(), ct.end());
            bytes.insert(bytes.end(), rt.begin(), rt.end());
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        for (VkImage im : images)
            fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, im, nullptr);
        for (VkDeviceMemory m : memories)
            fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, m, nullptr);
        images.clear();
        memories.clear();
        release(g, in);
        release(g, buf);
        release(g, out);
        return bytes;
    }

    /* Where byte k of the program's bytes lies. */
    static std::string whereIs(size_t k) {
        struct Part {
            const char *name;
            size_t bytes, width, texel; /* width 0: a buffer */
        } const parts[] = {
            {"buffer", kBufferBytes, 0, 1},       {"image A", kImageBytes, kW, kTexel},
            {"image B", kImageBytes, kW, kTexel}, {"image U", kUBytes, kUW, 4},
            {"image V", kUBytes, kUW, 4},         {"image C", kCW * kCH * kTexel, kCW, kTexel},
            {"R8 image", kR8W * kR8H, kR8W, 1}};
        for (const Part &p : parts) {
            if (k < p.bytes) {
                if (p.width == 0)
                    return std::string(p.name) + " byte " + std::to_string(k);
                const size_t texel = k / p.texel;
                return std::string(p.name) + " texel " + std::to_string(texel % p.width) + "," +
                       std::to_string(texel / p.width);
            }
            k -= p.bytes;
        }
        return "past the end";
    }

    /* The bytes of a against b: at most tolerance apart, else the count
     * and the first place. */
    static void expectAlike(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
                            int tolerance, const char *other) {
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        size_t wrong = 0, first = 0;
        for (size_t k = 0; k < a.size(); ++k)
            if (std::abs(int(a[k]) - int(b[k])) > tolerance && wrong++ == 0)
                first = k;
        EXPECT_EQ(wrong, 0u) << "first at " << whereIs(first) << ": " << int(a[first])
                             << " against " << int(b[first]) << " " << other;
    }
};

// The program on this process's row, judged by lavapipe; when the parent
// names a file, its bytes go there.
TEST_P(RowsAgree, ProgramMatchesLavapipe) {
    const std::vector<uint8_t> mine = run(ours), judge = run(lavapipe);
    /* Equal but for LINEAR filtering (one unit). */
    expectAlike(mine, judge, 1, "on lavapipe");
    if (const char *path = std::getenv(kOutVariable)) {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char *>(mine.data()),
                static_cast<std::streamsize>(mine.size()));
        ASSERT_TRUE(f.good()) << path;
    }
}

// The transfer features the driver reports on this row for the colour
// format are exactly those the program exercises (and lavapipe judges):
// optimal images are blitted from with LINEAR filtering (A) and into (B),
// linear ones blitted from with LINEAR filtering (C). C is also blitted
// into, which the driver serves without reporting BLIT_DST for linear
// images. V, of the other format, is copied and blitted into.
TEST_P(RowsAgree, ReportedTransferFeaturesAreThoseTheProgramUses) {
    constexpr VkFormatFeatureFlags kTransfer =
        VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT |
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
        VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    constexpr VkFormatFeatureFlags kIntoV = VK_FORMAT_FEATURE_BLIT_DST_BIT |
                                            VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                                            VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    const auto properties =
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties");
    VkFormatProperties colour{}, other{};
    properties(ours.pd, GetParam().format, &colour);
    properties(ours.pd, GetParam().other, &other);
    EXPECT_EQ(colour.optimalTilingFeatures & kTransfer, kTransfer);
    EXPECT_EQ(colour.linearTilingFeatures & kTransfer, kTransfer & ~VK_FORMAT_FEATURE_BLIT_DST_BIT);
    EXPECT_EQ(other.optimalTilingFeatures & kIntoV, kIntoV);
}

// The same program on the BLT row, in a child process (the chip row is
// read once per process), gives the same bytes as here.
TEST_P(RowsAgree, SameBytesAsOnTheBltRow) {
    const size_t rsBefore = kal_gpu_testctl_rs_operations();
    const std::vector<uint8_t> here = run(ours);
    ASSERT_FALSE(here.empty());
    /* On a row without the BLT engine the resolve engine did part of it. */
    const char *row = std::getenv("KAL_GPU_CHIP_ROW");
    ASSERT_NE(row, nullptr) << "the row under test is named";
    if (std::string(row) != kBltRow) {
        EXPECT_GT(kal_gpu_testctl_rs_operations(), rsBefore) << "row " << row;
    }
    char path[] = "/tmp/tlm-rows-agree-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    /* The child runs the one case its filter names: this process's row,
     * output file and GoogleTest shard (which could hold another part of
     * the cases than that one) are not passed on. */
    const char *const notPassed[] = {"KAL_GPU_CHIP_ROW=", kOutVariable, "GTEST_TOTAL_SHARDS=",
                                     "GTEST_SHARD_INDEX=", "GTEST_SHARD_STATUS_FILE="};
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string s = *e;
        bool pass = true;
        for (const char *name : notPassed)
            pass = pass && s.rfind(name, 0) != 0;
        if (pass)
            env.push_back(s);
    }
    env.push_back(std::string("KAL_GPU_CHIP_ROW=") + kBltRow);
    env.push_back(std::string(kOutVariable) + "=" + path);
    std::vector<char *> envp;
    for (std::string &s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe",
                filter = std::string("--gtest_filter=Formats/RowsAgree.ProgramMatchesLavapipe/") +
                         GetParam().name;
    char *argv[] = {&self[0], &filter[0], nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> blt((std::istreambuf_iterator<char>(f)),
                                   std::istreambuf_iterator<char>());
    std::remove(path);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the program on the BLT row failed its own judge";
    ASSERT_FALSE(blt.empty()) << "the child on the BLT row ran no case";
    expectAlike(here, blt, 0, "on the BLT row");
}

INSTANTIATE_TEST_SUITE_P(Formats, RowsAgree, ::testing::ValuesIn(kColourFormats),
                         [](const ::testing::TestParamInfo<ColourFormat> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
