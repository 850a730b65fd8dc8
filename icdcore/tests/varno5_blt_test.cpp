// Image clears and copies on the simulated BLT engine: commands recorded
// through the core's entry points, submitted, and the video memory read
// back through mapped memory against references computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "gpu_hw.h"
#include "kal_gpu_testctl.h"
#include "varno5_blt.h"
#include "varno5_blt_internal.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_test_words.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "varno5_blt_fixture.h"
#include "vk_device_fixture.h"
#include "vk_image.h"
#include "vk_state_buffer.h"
#include "vk_tile_status.h"
#include "vocabulary_loads.h"

namespace {

using Blt = icdtest::BltRecording;

struct ClearCase {
    const char *what;
    VkFormat format;
    uint32_t bpp;
    VkClearColorValue color;
    std::vector<uint8_t> bytes; /* one sample, worked out by hand */
};

VkClearColorValue f4(float r, float g, float b, float a) {
    VkClearColorValue v{};
    v.float32[0] = r;
    v.float32[1] = g;
    v.float32[2] = b;
    v.float32[3] = a;
    return v;
}

VkClearColorValue u4(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    VkClearColorValue v{};
    v.uint32[0] = r;
    v.uint32[1] = g;
    v.uint32[2] = b;
    v.uint32[3] = a;
    return v;
}

const ClearCase kClears[] = {
    {"RGBA8 unorm", VK_FORMAT_R8G8B8A8_UNORM, 4, f4(0.2f, 0.4f, 0.6f, 1.0f), {51, 102, 153, 255}},
    {"BGRA8 srgb", VK_FORMAT_B8G8R8A8_SRGB, 4, f4(0.5f, 0.0f, 1.0f, 0.5f), {255, 0, 188, 128}},
    {"R8 snorm", VK_FORMAT_R8_SNORM, 1, f4(-1.0f, 0, 0, 0), {0x81}},
    {"R16 sfloat", VK_FORMAT_R16_SFLOAT, 2, f4(-2.0f, 0, 0, 0), {0x00, 0xC0}},
    {"RG32 uint",
     VK_FORMAT_R32G32_UINT,
     8,
     u4(0x01020304, 0xA0B0C0D0, 0, 0),
     {4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0}},
    {"RGBA16 uint",
     VK_FORMAT_R16G16B16A16_UINT,
     8,
     u4(1, 0x1FFFF, 3, 4),
     {1, 0, 0xFF, 0xFF, 3, 0, 4, 0}},
    {"R5G6B5", VK_FORMAT_R5G6B5_UNORM_PACK16, 2, f4(1, 0, 1, 0), {0x1F, 0xF8}},
};

// vkCmdClearColorImage over whole images of every tiling: every sample
// holds the packed colour.
TEST_F(Blt, ClearColorImageWritesEverySample) {
    for (VkImageTiling tiling : {VK_IMAGE_TILING_LINEAR, VK_IMAGE_TILING_OPTIMAL})
        for (const ClearCase &c : kClears) {
            SCOPED_TRACE(std::string(c.what) +
                         (tiling == VK_IMAGE_TILING_LINEAR ? " linear" : " optimal"));
            Img i = image(c.format, 37, 21, tiling);
            begin();
            const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            __vk_CmdClearColorImage(cb, i.handle, VK_IMAGE_LAYOUT_GENERAL, &c.color, 1, &range);
            submit();
            EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
            EXPECT_GT(kal_gpu_testctl_blt_operations(), 0u);
            size_t wrong = 0;
            for (uint32_t y = 0; y < 21; ++y)
                for (uint32_t x = 0; x < 37; ++x)
                    wrong += std::memcmp(sample(i, c.bpp, x, y), c.bytes.data(), c.bpp) != 0;
            EXPECT_EQ(wrong, 0u);
        }
}

// A clear of a rectangle (chip slot 5 directly) changes exactly that
// rectangle, on linear, tiled and super-tiled layouts and with 4 samples.
TEST_F(Blt, ClearOfARectangleChangesExactlyIt) {
    struct Case {
        VkImageTiling tiling;
        VkSampleCountFlagBits samples;
    } const cases[] = {
        {VK_IMAGE_TILING_LINEAR, VK_SAMPLE_COUNT_1_BIT},
        {VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT},
        {VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_4_BIT},
    };
    for (const Case &c : cases) {
        Img i = image(VK_FORMAT_R8G8B8A8_UNORM, 70, 40, c.tiling, c.samples);
        const uint32_t sx = i.image->samplesAcross, sy = i.image->samplesDown;
        SCOPED_TRACE(std::to_string(i.image->tilingMode) + " tiling, samples " +
                     std::to_string(sx * sy));
        begin();
        const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        VkClearValue v{};
        v.color = f4(1, 0, 0, 1);
        const VkRect2D rect = {{5, 3}, {50, 17}};
        ASSERT_EQ(dev()->chipTable->clearImage(__vk_FromHandle<__vkCommandBuffer>(cb), i.image,
                                               &range, &v, &rect),
                  VK_SUCCESS);
        submit();
        EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
        EXPECT_GT(kal_gpu_testctl_blt_operations(), 0u);
        const uint8_t red[4] = {255, 0, 0, 255}, stale[4] = {0xCD, 0xCD, 0xCD, 0xCD};
        EXPECT_EQ(mismatches(i, 4, 70 * sx, 40 * sy, 5 * sx, 3 * sy, 55 * sx, 20 * sy, red, stale),
                  0u);
    }
}

// The same over every layout, sample count and tile-status state: linear,
// tiled (4 x 4 tiles) and super-tiled surfaces of 1, 2 and 4 samples, with
// no tile status or with plain tile status (the clear keeps it in use).
// Exactly the rectangle takes the colour; every other sample keeps its
// stale bytes.
TEST_F(Blt, ClearOfARectangleOnEveryLayout) {
    struct Case {
        VkImageTiling tiling;
        uint32_t mode; /* the tiling mode the surface is laid out in */
        VkSampleCountFlagBits samples;
        bool tileStatus;
    } const cases[] = {
        {VK_IMAGE_TILING_LINEAR, __VK_TILING_LINEAR, VK_SAMPLE_COUNT_1_BIT, false},
        {VK_IMAGE_TILING_OPTIMAL, __VK_TILING_TILED, VK_SAMPLE_COUNT_1_BIT, false},
        {VK_IMAGE_TILING_OPTIMAL, __VK_TILING_TILED, VK_SAMPLE_COUNT_1_BIT, true},
        {VK_IMAGE_TILING_OPTIMAL, __VK_TILING_TILED_64, VK_SAMPLE_COUNT_1_BIT, false},
        {VK_IMAGE_TILING_OPTIMAL, __VK_TILING_TILED_64, VK_SAMPLE_COUNT_1_BIT, true},
        {VK_IMAGE_TILING_OPTIMAL, __VK_TILING_TILED, VK_SAMPLE_COUNT_2_BIT, false},
        {VK_IMAGE_TILING_OPTIMAL, __VK_TILING_TILED_64, VK_SAMPLE_COUNT_2_BIT, true},
        {VK_IMAGE_TILING_OPTIMAL, __VK_TILING_TILED, VK_SAMPLE_COUNT_4_BIT, true},
        {VK_IMAGE_TILING_OPTIMAL, __VK_TILING_TILED_64, VK_SAMPLE_COUNT_4_BIT, false},
        {VK_IMAGE_TILING_OPTIMAL, __VK_TILING_TILED_64, VK_SAMPLE_COUNT_4_BIT, true},
    };
    for (const Case &c : cases) {
        Img i = image(VK_FORMAT_R8G8B8A8_UNORM, 70, 40, c.tiling, c.samples, 1,
                      c.tiling == VK_IMAGE_TILING_OPTIMAL
                          ? VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT}
                          : 0u);
        const uint32_t sx = i.image->samplesAcross, sy = i.image->samplesDown;
        SCOPED_TRACE(std::to_string(c.mode) + " tiling, samples " + std::to_string(sx * sy) +
                     (c.tileStatus ? ", tile status" : ""));
        ASSERT_EQ(sx * sy, static_cast<uint32_t>(c.samples));
        /* The level records are those of a 64-aligned surface: laid out in
         * 4 x 4 tiles the same rows hold it. */
        i.image->tilingMode = c.mode;
        __vkTileStatus *ts = i.image->tileStatus;
        if (c.tileStatus) {
            ASSERT_NE(ts, nullptr);
            __vkTileStatusEntry &e = ts->entries[0];
            std::memset(kal_gpu_testctl_gpu_to_cpu(e.gpuAddress), 0, e.size);
            e.fastClearValue[0] = e.fastClearValue[1] = 0x0F0F0F0Fu;
        } else {
            i.image->tileStatus = nullptr;
        }
        begin();
        const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        VkClearValue v{};
        v.color = f4(1, 0, 0, 1);
        const VkRect2D rect = {{5, 3}, {50, 17}};
        const VkResult r = dev()->chipTable->clearImage(__vk_FromHandle<__vkCommandBuffer>(cb),
                                                        i.image, &range, &v, &rect);
        i.image->tileStatus = ts;
        ASSERT_EQ(r, VK_SUCCESS);
        submit();
        EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
        const uint8_t red[4] = {255, 0, 0, 255}, stale[4] = {0xCD, 0xCD, 0xCD, 0xCD};
        EXPECT_EQ(mismatches(i, 4, 70 * sx, 40 * sy, 5 * sx, 3 * sy, 55 * sx, 20 * sy, red, stale),
                  0u);
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    }
}

// Buffer -> tiled image -> buffer through the copy commands: the round trip
// gives the bytes back, the image holds them in the engine's layout, and
// nothing outside the target range of the second buffer changes.
TEST_F(Blt, BufferImageRoundTripThroughTiledLayouts) {
    for (VkImageTiling tiling : {VK_IMAGE_TILING_LINEAR, VK_IMAGE_TILING_OPTIMAL}) {
        const uint32_t w = 45, h = 19;
        Img i = image(VK_FORMAT_R8G8B8A8_UNORM, w, h, tiling);
        Buf in = buffer(w * h * 4, 0);
        for (uint32_t k = 0; k < w * h * 4; ++k)
            in.bytes[k] = static_cast<uint8_t>(k * 7 + k / 251);
        Buf out = buffer(w * h * 4 + 64, 0xEE);
        begin();
        VkBufferImageCopy r{};
        r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.imageExtent = {w, h, 1};
        __vk_CmdCopyBufferToImage(cb, in.handle, i.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
        VkBufferMemoryBarrier none{};
        (void)none;
        r.bufferOffset = 32;
        __vk_CmdCopyImageToBuffer(cb, i.handle, VK_IMAGE_LAYOUT_GENERAL, out.handle, 1, &r);
        submit();
        EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
        EXPECT_GT(kal_gpu_testctl_blt_operations(), 0u);
        size_t wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                wrong += std::memcmp(sample(i, 4, x, y), in.bytes + (y * w + x) * 4, 4) != 0;
        EXPECT_EQ(wrong, 0u) << "image layout";
        EXPECT_EQ(std::memcmp(out.bytes + 32, in.bytes, w * h * 4), 0) << "round trip";
        for (uint32_t k = 0; k < 32; ++k)
            ASSERT_EQ(out.bytes[k], 0xEE) << k;
        for (uint32_t k = 32 + w * h * 4; k < w * h * 4 + 64; ++k)
            ASSERT_EQ(out.bytes[k], 0xEE) << k;
    }
}

// Image to image with offsets, from a tiled image (cleared) into a linear
// one: exactly the destination rectangle changes.
TEST_F(Blt, ImageCopyWithOffsetsChangesOnlyTheTarget) {
    Img src = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL);
    Img dst = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR);
    begin();
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    const VkClearColorValue c = f4(0.2f, 0.4f, 0.6f, 1.0f);
    __vk_CmdClearColorImage(cb, src.handle, VK_IMAGE_LAYOUT_GENERAL, &c, 1, &range);
    VkImageCopy r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.srcOffset = {2, 3, 0};
    r.dstOffset = {7, 1, 0};
    r.extent = {5, 4, 1};
    __vk_CmdCopyImage(cb, src.handle, VK_IMAGE_LAYOUT_GENERAL, dst.handle, VK_IMAGE_LAYOUT_GENERAL,
                      1, &r);
    submit();
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
    EXPECT_GT(kal_gpu_testctl_blt_operations(), 0u);
    const uint8_t want[4] = {51, 102, 153, 255}, stale[4] = {0xCD, 0xCD, 0xCD, 0xCD};
    EXPECT_EQ(mismatches(dst, 4, 16, 16, 7, 1, 12, 5, want, stale), 0u);
}

// Two buffers are no image copy: -8 and nothing recorded; copies whose
// extents differ go to the compute path, which fails clearly while it is
// not built.
TEST_F(Blt, CopiesTheEngineCannotDoFailClearly) {
    Buf a = buffer(256, 0), b = buffer(256, 0);
    Img i = image(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_TILING_LINEAR);
    Img j = image(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_TILING_LINEAR);
    begin();
    __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(cb);
    __vkTransferLocation s{}, d{};
    s.kind = d.kind = __VK_TRANSFER_BUFFER;
    s.buffer = __vk_FromHandle<__vkBuffer>(a.handle);
    d.buffer = __vk_FromHandle<__vkBuffer>(b.handle);
    const uint32_t before = c->currentStateBuffer != nullptr ? c->stagedCount : 0u;
    EXPECT_EQ(dev()->chipTable->copyImage(c, &s, &d, 0, VK_FILTER_NEAREST, 1, 0),
              VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_EQ(c->stagedCount, before);
    s = d = __vkTransferLocation{};
    s.kind = d.kind = __VK_TRANSFER_IMAGE;
    s.image = i.image;
    d.image = j.image;
    s.aspectMask = d.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    s.width = 4;
    s.height = d.height = 4;
    d.width = 2;
    EXPECT_EQ(dev()->chipTable->copyImage(c, &s, &d, 1, VK_FILTER_NEAREST, 1, 0),
              dev()->chipTable->computeBlit == nullptr ? VK_ERROR_FEATURE_NOT_PRESENT : VK_SUCCESS);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// Tile-status model: tiles that hold the fast-clear value read as stale
// memory until the tile status is decompressed; decompression fills them
// with the fast-clear value and marks them plain.
TEST_F(Blt, DecompressionLeavesPlainSamplesOfTheFastClearValue) {
    FastCleared f;
    ASSERT_NO_FATAL_FAILURE(fastCleared(0x11223344u, &f));
    const Img &i = f.img;
    begin();
    const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    ASSERT_EQ(varno5_decompressTileStatus(__vk_FromHandle<__vkCommandBuffer>(cb), i.image, &all),
              VK_SUCCESS);
    submit();
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
    const uint8_t want[4] = {0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(mismatches(i, 4, 32, 16, 0, 0, 32, 16, want, want), 0u);
    for (uint32_t t = 0; t < f.blocks; ++t)
        ASSERT_EQ(f.status[t], 0) << t;
}

// A partial clear with a full mask keeps the tile status in use: the tiles
// it touches keep the old fast-clear colour outside the rectangle, the
// others still hold the fast-clear value, and a later decompression shows
// the old colour there.
TEST_F(Blt, PartialClearOverFastClearedTilesKeepsTheOldColourOutside) {
    FastCleared f;
    ASSERT_NO_FATAL_FAILURE(fastCleared(0xFF0000FFu, &f)); /* opaque red */
    const Img &i = f.img;
    __vkTileStatusEntry &e = *f.entry;
    begin();
    const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkClearValue v{};
    v.color = f4(0, 1, 0, 1);
    const VkRect2D rect = {{3, 2}, {9, 7}};
    ASSERT_EQ(dev()->chipTable->clearImage(__vk_FromHandle<__vkCommandBuffer>(cb), i.image, &range,
                                           &v, &rect),
              VK_SUCCESS);
    /* The fast-clear value stays, or in tile-status-always mode becomes a
     * marker that is not the clear colour. */
    EXPECT_EQ(e.fastClearValue[0],
              dev()->compressedTileStatus != 0 ? 0xFF00FF00u ^ 0xFFu : 0xFF0000FFu);
    const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    ASSERT_EQ(varno5_decompressTileStatus(__vk_FromHandle<__vkCommandBuffer>(cb), i.image, &all),
              VK_SUCCESS);
    submit();
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
    const uint8_t green[4] = {0, 255, 0, 255}, red[4] = {255, 0, 0, 255};
    EXPECT_EQ(mismatches(i, 4, 32, 16, 3, 2, 12, 9, green, red), 0u);
}

// A clear that uses the tile status of an image with an exported
// tile-status descriptor hands the new state to the kernel (request
// HW_REQ_TILE_STATUS_STATE):
// the first entry's node and fast-clear value, the descriptor, the
// compression flag and the kernel's code of the compression format. A
// clear that cannot use the tile status sends nothing.
TEST_F(Blt, FastClearHandsAnExportedTileStatusItsState) {
    FastCleared f;
    ASSERT_NO_FATAL_FAILURE(fastCleared(0, &f));
    __vkImage *img = f.img.image;
    img->fd = 9;
    begin();
    const size_t before = kal_gpu_testctl_request_count();
    const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkClearValue v{};
    v.color.float32[0] = 1.0f;
    v.color.float32[3] = 1.0f;
    const VkRect2D whole = {{0, 0}, {32, 16}};
    ASSERT_EQ(dev()->chipTable->clearImage(__vk_FromHandle<__vkCommandBuffer>(cb), img, &range, &v,
                                           &whole),
              VK_SUCCESS);
    std::vector<hw_req_tile_status_state> sent;
    for (size_t i = before; i < kal_gpu_testctl_request_count(); ++i) {
        hw_req_tile_status_state in{};
        kal_gpu_request q{};
        ASSERT_EQ(kal_gpu_testctl_request(i, &q), 0);
        if (kal_gpu_testctl_request_bytes(i, &in, sizeof in) ==
                int64_t{HW_REQ_TILE_STATUS_STATE_IN_SIZE} &&
            in.command == HW_REQ_TILE_STATUS_STATE_CODE) {
            sent.push_back(in);
            EXPECT_EQ(q.outSize, HW_REQ_TILE_STATUS_STATE_OUT_SIZE);
        }
    }
    ASSERT_EQ(sent.size(), 1u);
    const hw_req_tile_status_state &got = sent[0];
    const __vkTileStatus *ts = img->tileStatus;
    EXPECT_EQ(got.node_handle, ts->entries[0].node.handle);
    EXPECT_EQ(got.fd, 9u);
    EXPECT_EQ(got.enabled, 1u);
    EXPECT_EQ(got.fast_clear_value[0], f.entry->fastClearValue[0]);
    EXPECT_EQ(got.fast_clear_value[1], f.entry->fastClearValue[1]);
    EXPECT_EQ(got.fast_clear_value[0], 0xFF0000FFu) << "the fast-clear value this clear set";
    EXPECT_EQ(got.compressed, ts->compressed);
    EXPECT_EQ(got.compression_format, __vki_MapCompressionFormat(ts->compressionFormat));
    for (uint8_t b : got.reserved4)
        EXPECT_EQ(b, 0u);
    for (uint8_t b : got.reserved44)
        EXPECT_EQ(b, 0u);

    img->fd = -1;
    const size_t later = kal_gpu_testctl_count_command(HW_REQ_TILE_STATUS_STATE_CODE);
    ASSERT_EQ(dev()->chipTable->clearImage(__vk_FromHandle<__vkCommandBuffer>(cb), img, &range, &v,
                                           &whole),
              VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(HW_REQ_TILE_STATUS_STATE_CODE), later)
        << "no exported descriptor";
    submit();
}

TEST(BltKernelFormat, CompressionFormatsMapToTheKernelsCodes) {
    const uint32_t want[] = {7, 9, 11, 0, 1, 12, 13, 18, 14, 19, 20, 20};
    for (int32_t f = 0; f < 12; ++f)
        EXPECT_EQ(__vki_MapCompressionFormat(f), want[f]) << f;
    EXPECT_EQ(__vki_MapCompressionFormat(-1), HW_REQ_TILE_STATUS_STATE_COMPRESSION_FORMAT_NONE);
}

/* The values loaded into the BLT command register by the last commit. */
std::vector<uint32_t> lastCommands() {
    std::vector<uint32_t> out;
    const size_t n = kal_gpu_testctl_commit_count();
    if (n == 0)
        return out;
    std::vector<uint32_t> words(1u << 16);
    const int64_t count = kal_gpu_testctl_commit_words(n - 1, 0, words.data(), words.size());
    for (int64_t k = 0; k + 1 < count && k + 1 < static_cast<int64_t>(words.size()); ++k)
        if (words[k] == icdtest::loadOne(HW_BLT_COMMAND))
            out.push_back(words[++k]);
    return out;
}

// Clears of a depth-stencil image with tile status: both aspects (a full
// mask) program the engine once; the stencil aspect alone (a partial mask)
// decompresses the layer first.
TEST_F(Blt, PartialMaskClearDecompressesFirst) {
    __vkImage *img = depthImage();
    const VkImage h = __vk_ToHandle(img);
    ASSERT_NE(img->tileStatus, nullptr) << "depth targets have tile status on the default chip row";
    ASSERT_NE(img->tileStatus->entries[0].gpuAddress, 0u);
    const VkClearDepthStencilValue v = {0.5f, 7};
    const VkImageAspectFlags both = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    for (VkImageAspectFlags aspect : {both, VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT)}) {
        begin();
        const VkImageSubresourceRange range = {aspect, 0, 1, 0, 1};
        __vk_CmdClearDepthStencilImage(cb, h, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &range);
        submit();
        EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
        const std::vector<uint32_t> want =
            aspect == VK_IMAGE_ASPECT_STENCIL_BIT
                ? std::vector<uint32_t>{HW_BLT_COMMAND_TS_FILL, HW_BLT_COMMAND_CLEAR,
                                        HW_BLT_COMMAND_CLEAR} /* fill, dirtying, clear */
                : std::vector<uint32_t>{HW_BLT_COMMAND_CLEAR};
        EXPECT_EQ(lastCommands(), want) << aspect;
    }
}

// A mutable RGBA8 image is cleared in its own format; its resident format
// stays what it was.
TEST_F(Blt, MutableClearKeepsTheResidentFormat) {
    unsigned char *bytes = nullptr;
    __vkImage *img = imageOf(createInfo(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {8, 8, 1},
                                        VK_IMAGE_TILING_LINEAR, VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                        VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT),
                             0, &bytes);
    const VkImage h = images.back();
    const __vkFormatInfo before = img->formatInfo;
    begin();
    const VkClearColorValue c = f4(1, 0.5f, 0, 1);
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    __vk_CmdClearColorImage(cb, h, VK_IMAGE_LAYOUT_GENERAL, &c, 1, &range);
    submit();
    EXPECT_EQ(std::memcmp(&before, &img->formatInfo, sizeof before), 0);
    const uint8_t want[4] = {255, 128, 0, 255};
    EXPECT_EQ(std::memcmp(bytes + img->levels[0].levelOffset, want, 4), 0);
}

// A 4-sample image copied to a 1-sample image is resolved by the engine:
// each component the mean of its four samples, or sample 0 when the
// resolve mode asks for it, for the 8-bit formats and the packed ones.
TEST_F(Blt, MultisampleResolveAveragesOrTakesSampleZero) {
    const struct {
        VkFormat format;
        uint32_t bytes;
        uint32_t widths[4]; /* component widths from bit 0 up */
    } formats[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, 4, {8, 8, 8, 8}},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, 2, {5, 6, 5, 0}},
        {VK_FORMAT_A1R5G5B5_UNORM_PACK16, 2, {5, 5, 5, 1}},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, {10, 10, 10, 2}},
        {VK_FORMAT_A2R10G10B10_UNORM_PACK32, 4, {10, 10, 10, 2}},
    };
    /* Component c of sample s of pixel (x, y): k + add[s] with k a
     * multiple of 4, so that the mean k + 2 is exact; components too
     * narrow for that hold k in every sample. */
    const uint32_t add[4] = {0, 1, 2, 5};
    auto base = [](uint32_t width, uint32_t x, uint32_t y, uint32_t c) {
        const uint32_t top = (1u << width) - 1u;
        return width < 3 ? (x + y + c) % (top + 1) : 4 * ((x + 3 * y + 5 * c) % ((top - 5) / 4));
    };
    auto word = [](const unsigned char *p, uint32_t bytes) {
        uint32_t v = 0;
        for (uint32_t b = 0; b < bytes; ++b)
            v |= static_cast<uint32_t>(p[b]) << (8 * b);
        return v;
    };
    for (const auto &f : formats)
        for (uint32_t resolveMode : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message()
                         << "format " << f.format << ", resolve mode " << resolveMode);
            Img ms = image(f.format, 16, 8, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_4_BIT);
            Img one = image(f.format, 16, 8, VK_IMAGE_TILING_LINEAR);
            ASSERT_EQ(ms.image->samplesAcross, 2u);
            ASSERT_EQ(ms.image->samplesDown, 2u);
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                    for (uint32_t s = 0; s < 4; ++s) {
                        uint32_t v = 0, shift = 0;
                        for (uint32_t c = 0; c < 4 && f.widths[c] != 0; shift += f.widths[c++])
                            v |= (base(f.widths[c], x, y, c) + (f.widths[c] < 3 ? 0 : add[s]))
                                 << shift;
                        auto *p = const_cast<unsigned char *>(
                            sample(ms, f.bytes, 2 * x + s % 2, 2 * y + s / 2));
                        for (uint32_t b = 0; b < f.bytes; ++b)
                            p[b] = static_cast<uint8_t>(v >> (8 * b));
                    }
            begin();
            __vkTransferLocation src{}, dst{};
            src.kind = dst.kind = __VK_TRANSFER_IMAGE;
            src.image = ms.image;
            dst.image = one.image;
            src.aspectMask = dst.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
            src.width = dst.width = 16;
            src.height = dst.height = 8;
            src.depth = dst.depth = 1;
            ASSERT_EQ(dev()->chipTable->copyImage(__vk_FromHandle<__vkCommandBuffer>(cb), &src,
                                                  &dst, 1, VK_FILTER_NEAREST, 1, resolveMode),
                      VK_SUCCESS);
            submit();
            EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
            size_t wrong = 0;
            for (uint32_t y = 0; y < 8; ++y)
                for (uint32_t x = 0; x < 16; ++x) {
                    const uint32_t v = word(sample(one, f.bytes, x, y), f.bytes);
                    uint32_t shift = 0;
                    for (uint32_t c = 0; c < 4 && f.widths[c] != 0; shift += f.widths[c++]) {
                        const uint32_t k = base(f.widths[c], x, y, c);
                        const uint32_t want = resolveMode == 1 || f.widths[c] < 3 ? k : k + 2;
                        wrong += ((v >> shift) & ((1u << f.widths[c]) - 1u)) != want;
                    }
                }
            EXPECT_EQ(wrong, 0u);
        }
}

// A copy into a buffer too small for it: the engine is given the buffer's
// end, refuses the copy whole (a device fault the queue reports), and
// neither the buffer nor the rest of its memory changes.
TEST_F(Blt, CopyPastTheBufferEndIsRefusedByTheEngine) {
    Img i = image(VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_TILING_LINEAR);
    VkBufferCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    ci.size = 100; /* the copy needs 256 bytes */
    ci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer b;
    ASSERT_EQ(__vk_CreateBuffer(device, &ci, nullptr, &b), VK_SUCCESS);
    buffers.push_back(b);
    VkDeviceMemory mem;
    unsigned char *bytes = memory(4096, &mem, 0xEE);
    ASSERT_EQ(__vk_BindBufferMemory(device, b, mem, 0), VK_SUCCESS);
    begin();
    __vkTransferLocation src{}, dst{};
    src.kind = __VK_TRANSFER_IMAGE;
    src.image = i.image;
    src.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    src.width = src.height = 8;
    src.depth = 1;
    dst.kind = __VK_TRANSFER_BUFFER;
    dst.buffer = __vk_FromHandle<__vkBuffer>(b);
    ASSERT_EQ(dev()->chipTable->copyImage(__vk_FromHandle<__vkCommandBuffer>(cb), &src, &dst, 0,
                                          VK_FILTER_NEAREST, 1, 0),
              VK_SUCCESS);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(__vk_QueueWaitIdle(queue()), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 1u);
    EXPECT_NE(lastFault().find("past the end"), std::string::npos) << lastFault();
    size_t changed = 0;
    for (uint32_t k = 0; k < 4096; ++k)
        changed += bytes[k] != 0xEE;
    EXPECT_EQ(changed, 0u);
}

TEST(BltDesc, FormatTableAndSizeMapping) {
    struct Case {
        uint32_t isSource, format;
        VkResult result;
        uint32_t code, bpp, swizzle, integer, srgb, generic;
    } const cases[] = {
        {1, VK_FORMAT_R8G8B8A8_UNORM, VK_SUCCESS, 6, 32, 0x60A, 0, 0, 0},
        {1, VK_FORMAT_B8G8R8A8_SRGB, VK_SUCCESS, 6, 32, 0x688, 0, 1, 0},
        {1, VK_FORMAT_R4G4B4A4_UNORM_PACK16, VK_SUCCESS, 1, 16, 0x443, 0, 0, 0},
        {0, VK_FORMAT_R4G4B4A4_UNORM_PACK16, VK_SUCCESS, 1, 16, 0xD1, 0, 0, 0},
        {0, VK_FORMAT_R5G5B5A1_UNORM_PACK16, VK_SUCCESS, 3, 16, 0xD1, 0, 0, 0},
        {1, VK_FORMAT_A8B8G8R8_UINT_PACK32, VK_SUCCESS, 6, 32, 0x60A, 1, 0, 0},
        {1, VK_FORMAT_R16G16B16A16_SINT, VK_SUCCESS, 28, 64, 0x60A, 1, 0, 0},
        {1, 196, VK_SUCCESS, 23, 32, 0x60A, 0, 0, 0},
        {1, VK_FORMAT_R16_SFLOAT, VK_SUCCESS, 1, 16, 0x688, 0, 0, 1},
        {1, VK_FORMAT_R32_UINT, VK_SUCCESS, 6, 32, 0x688, 1, 0, 1},
        {1, VK_FORMAT_R16G16B16A16_SFLOAT, VK_SUCCESS, 28, 64, 0x688, 1, 0, 1},
        {1, VK_FORMAT_BC2_UNORM_BLOCK, VK_SUCCESS, 28, 128, 0x688, 1, 0, 1},
        {1, VK_FORMAT_R32G32B32A32_SFLOAT, VK_ERROR_FORMAT_NOT_SUPPORTED, 0, 0, 0, 0, 0, 0},
        {1, VK_FORMAT_R8G8B8_UNORM, VK_SUCCESS, 34, 24, 0x688, 0, 0, 1},
    };
    for (const Case &c : cases) {
        HwBltDesc d;
        EXPECT_EQ(varno5_helper_convertHwBltDesc(c.isSource, c.format, &d), c.result) << c.format;
        EXPECT_EQ(d.format, c.code) << c.format;
        EXPECT_EQ(d.bpp, c.bpp) << c.format;
        EXPECT_EQ(d.swizzle, c.swizzle) << c.format;
        EXPECT_EQ(d.integer, c.integer) << c.format;
        EXPECT_EQ(d.srgb, c.srgb) << c.format;
        EXPECT_EQ(d.generic, c.generic) << c.format;
    }
}

// The per-part split: band widths per core, each right edge rounded up to
// 64 samples; widths too small for every core never underflow.
TEST(BltSplit, BandsPerCore) {
    struct Case {
        uint32_t width, coreCount, cores, sx;
        bool multiCore;
        std::vector<uint32_t> sizes;   /* widths written to HW_BLT_SIZE, in order */
        std::vector<uint32_t> selects; /* HW_BLT_CORE_MASK values, the final mask last */
    } const cases[] = {
        {1000, 2, 0x3, 1, true, {512, 488}, {1, 2, 3}},
        {9, 8, 0xFF, 2, true, {9}, {1, 1}},
        {130, 1, 0x1, 1, false, {130}, {}},
        {200, 4, 0xF, 2, true, {64, 64, 64, 8}, {1, 2, 4, 8, 0xF}},
        {3, 2, 0x5, 4, true, {3}, {1, 1}},
        // Two cores but no multi-core engine: core 0 takes the whole width.
        {1000, 2, 0x1, 1, false, {1000}, {}},
    };
    for (const Case &c : cases) {
        varno5_blt::Engine e{};
        e.gpuCount = 1;
        e.coreCount = c.coreCount;
        e.cores = c.cores;
        e.multiCore = c.multiCore;
        varno5_blt::Words w;
        uint32_t origins = 0;
        varno5_blt::emitSplit(w, e, 0, c.width, 5, c.sx,
                              [&](varno5_blt::Words &, uint32_t, uint32_t) { ++origins; });
        std::vector<uint32_t> sizes, selects;
        for (size_t k = 0; k + 1 < w.v.size(); k += 2) {
            if (w.v[k] == icdtest::loadOne(HW_BLT_SIZE)) {
                sizes.push_back(hw_blt_size_width_get(w.v[k + 1]));
                EXPECT_EQ(hw_blt_size_height_get(w.v[k + 1]), 5u);
            } else if (w.v[k] == icdtest::loadOne(HW_BLT_CORE_MASK)) {
                selects.push_back(w.v[k + 1]);
            }
        }
        EXPECT_EQ(sizes, c.sizes) << c.width << " on " << c.coreCount;
        EXPECT_EQ(selects, c.selects) << c.width << " on " << c.coreCount;
        EXPECT_EQ(origins, sizes.size());
    }
}

/* Chip select of the GPUs in mask. */
uint32_t selectGpus(uint32_t mask) {
    return HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(mask);
}

/* The BLT size register of a width x height rectangle. */
uint32_t bltSize(uint32_t width, uint32_t height) {
    return hw_blt_size_width(width) | hw_blt_size_height(height);
}

/* The BLT origin register of (x, y). */
uint32_t bltOrigin(uint32_t x, uint32_t y) {
    return hw_blt_dst_origin_x(x) | hw_blt_dst_origin_y(y);
}

// Over two GPUs driven together the split first cuts the width between the
// GPUs, each GPU's bands behind its own select, then selects all again.
TEST(BltSplit, BandsPerGpu) {
    varno5_blt::Engine e{};
    e.gpuCount = 2;
    e.coreCount = 1;
    e.cores = 1;
    varno5_blt::Words w;
    varno5_blt::emitSplit(w, e, 0, 1000, 5, 1, [](varno5_blt::Words &, uint32_t, uint32_t) {});
    const std::vector<uint32_t> expected = {selectGpus(1),
                                            0,
                                            icdtest::loadOne(HW_BLT_SIZE),
                                            bltSize(512, 5),
                                            selectGpus(2),
                                            0,
                                            icdtest::loadOne(HW_BLT_SIZE),
                                            bltSize(488, 5),
                                            selectGpus(HW_ALL_CORES),
                                            0};
    EXPECT_EQ(icdtest::hwDescribeWords(w.v), icdtest::hwDescribeWords(expected));
}

/* The register loads of the last BLT operation recorded into cb, from its
 * HW_BLT_LOCK := 1 to its HW_BLT_LOCK := 0; a 64-bit load gives two entries (the
 * register and the next one). Words other than loads inside the span fail
 * the test. */
std::vector<uint32_t> recordedWords(VkCommandBuffer handle) {
    const __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(handle);
    std::vector<uint32_t> words;
    for (const __vkStateBuffer *sb = c->firstStateBuffer; sb != nullptr; sb = sb->next)
        if (sb->words != nullptr)
            words.insert(words.end(), sb->words, sb->words + sb->used / 4);
    return words;
}

// The GPU count of the split: the device's GPUs in the combined mode. A
// clear split over both GPUs still writes every sample.
class BltTwoGpus : public Blt {
  protected:
    void SetUp() override {
        setenv("KAL_GPU_COUNT", "2", 1);
        Blt::SetUp();
    }
    /* One GPU again for later cases of this process. */
    void TearDown() override {
        Blt::TearDown();
        unsetenv("KAL_GPU_COUNT");
    }
};

TEST_F(BltTwoGpus, ClearRunsOverBothGpus) {
    const __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    ASSERT_EQ(dev->contextCount, 2u);
    EXPECT_EQ(varno5_blt::engineOf(dev).gpuCount, 2u);
    const ClearCase &c = kClears[0];
    Img i = image(c.format, 300, 9, VK_IMAGE_TILING_LINEAR);
    begin();
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    __vk_CmdClearColorImage(cb, i.handle, VK_IMAGE_LAYOUT_GENERAL, &c.color, 1, &range);
    const std::vector<uint32_t> words = recordedWords(cb);
    EXPECT_NE(std::find(words.begin(), words.end(), selectGpus(2)), words.end())
        << "the second GPU's band";
    submit();
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
    size_t wrong = 0;
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 300; ++x)
            wrong += std::memcmp(sample(i, c.bpp, x, y), c.bytes.data(), c.bpp) != 0;
    EXPECT_EQ(wrong, 0u);
}

/* The BLT commands (HW_BLT_COMMAND values) recorded into cb, in order. */
std::vector<uint32_t> recordedCommands(VkCommandBuffer handle) {
    const std::vector<uint32_t> words = recordedWords(handle);
    std::vector<uint32_t> out;
    for (size_t k = 0; k + 1 < words.size(); ++k)
        if (words[k] == icdtest::loadOne(HW_BLT_COMMAND))
            out.push_back(words[++k]);
    return out;
}

/* The keys of commands other than loads in decoded load lists: past every
 * register a load can name. */
constexpr uint32_t kChipSelectKey = HW_CMD_LOAD_STATE_ADDRESS__MASK + 1;
constexpr uint32_t kOtherCommandKey = HW_CMD_LOAD_STATE_ADDRESS__MASK + 2;

/* The loads of words from k on, to the unlock (HW_BLT_LOCK := 0) that follows
 * the start of command (0: the first unlock): chip selects as
 * (kChipSelectKey, mask), other two-word commands (the multi-GPU sync) as
 * (kOtherCommandKey, head). */
icdtest::Loads loadsFrom(const std::vector<uint32_t> &words, size_t k, uint32_t command) {
    icdtest::Loads loads;
    bool started = command == 0;
    while (k + 1 < words.size()) {
        const uint32_t head = words[k];
        const bool select = hw_cmd_opcode_get(head) == HW_CMD_CHIP_SELECT;
        if (select || hw_cmd_opcode_get(head) != HW_CMD_LOAD_STATE) {
            loads.emplace_back(select ? kChipSelectKey : kOtherCommandKey,
                               select ? hw_cmd_chip_select_core_mask_get(head) : head);
            k += 2;
            continue;
        }
        const uint32_t count = hw_cmd_load_state_count_get(head);
        if (hw_cmd_load_state_fixed_point_get(head) != 0 || count == 0 || count > 2) {
            ADD_FAILURE() << "word " << k << " is no load: " << std::hex << head;
            break;
        }
        for (uint32_t i = 0; i < count && k + 1 + i < words.size(); ++i)
            loads.emplace_back(hw_cmd_load_state_address_get(head) + i, words[k + 1 + i]);
        if (count == 2) {
            EXPECT_EQ(k + 3 < words.size() ? words[k + 3] : 0u, HW_FILLER) << "pad of word " << k;
        }
        k += count == 2 ? 4 : 2;
        started = started || loads.back() == std::make_pair(uint32_t(HW_BLT_COMMAND), command);
        if (started && loads.back() == std::make_pair(uint32_t(HW_BLT_LOCK), 0u))
            break;
    }
    return loads;
}

icdtest::Loads lastBltLoads(VkCommandBuffer handle) {
    const std::vector<uint32_t> words = recordedWords(handle);
    size_t start = words.size();
    for (size_t k = 0; k + 1 < words.size(); ++k)
        if (words[k] == icdtest::loadOne(HW_BLT_LOCK) && words[k + 1] == 1)
            start = k;
    return loadsFrom(words, start, 0);
}

// The exact words of clears: a whole linear image without tile status, and
// a render target with tile status on a device that keeps it through BLT
// transfers, cleared whole (the tile status takes the clear value) and in
// part (it keeps the fast-clear value it had).
TEST_F(Blt, ClearWordsAreExact) {
    using icdtest::Loads;
    VkClearValue v{};
    v.color = f4(0.2f, 0.4f, 0.6f, 1.0f);
    const uint32_t packed = 0xFF996633u;
    const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    __vkDevice *d = dev();
    d->addressLimit = 0;
    d->tileStatus = 1;
    d->compressedTileStatus = 0;

    Img lin = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 8, VK_IMAGE_TILING_LINEAR);
    ASSERT_EQ(lin.image->tileStatus, nullptr);
    const __vkImageLevel &ll = lin.image->levels[0];
    const uint32_t a = static_cast<uint32_t>(lin.image->memory->gpuAddress + ll.levelOffset);
    const uint32_t config = hw_blt_dst_config_format(HW_BLT_SRC_CONFIG_FORMAT_X4R4G4B4) |
                            hw_blt_dst_config_stride(static_cast<uint32_t>(ll.rowPitch));
    const uint32_t end = static_cast<uint32_t>(a + ll.sliceSize - 1);
    const uint32_t multiCore = d->chipModule->coreMask & 0xFFu;
    if (varno5_feature(d->row3d, HW_FEATURE_BLT_MULTI_CORE) && (multiCore & (multiCore - 1)) != 0)
        GTEST_SKIP() << "the exact lists are those of a single-core engine";
    begin();
    const VkRect2D whole = {{0, 0}, {16, 8}};
    ASSERT_EQ(d->chipTable->clearImage(__vk_FromHandle<__vkCommandBuffer>(cb), lin.image, &range,
                                       &v, &whole),
              VK_SUCCESS);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    Loads core = varno5_feature(d->row3d, HW_FEATURE_BLT_MULTI_CORE)
                     ? Loads{{HW_BLT_CORE_MASK, multiCore}}
                     : Loads{};
    Loads tail = varno5_feature(d->row3d, HW_FEATURE_BLT_MULTI_CORE) ? Loads{{HW_BLT_CORE_MASK, 1}}
                                                                     : Loads{};
    auto join = [](std::initializer_list<Loads> parts) {
        Loads out;
        for (const Loads &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    EXPECT_EQ(
        icdtest::describe(lastBltLoads(cb)),
        icdtest::describe(
            join({{{HW_BLT_LOCK, 1}},
                  core,
                  {{HW_BLT_ENGINE_CONFIG, hw_blt_engine_config_pixel_bytes(4 - 1)},
                   {HW_BLT_DST_ADDRESS, a},
                   {HW_BLT_SRC_ADDRESS, a},
                   {HW_BLT_DST_CONFIG, config},
                   {HW_BLT_DST_TS_CONFIG, 0},
                   {HW_BLT_SRC_CONFIG, config},
                   {HW_BLT_SRC_TS_CONFIG, 0},
                   {HW_BLT_SRC_END, end},
                   {HW_BLT_DST_END, end},
                   {HW_BLT_CLEAR_VALUE, packed},
                   {HW_BLT_CLEAR_VALUE + 1, packed},
                   {HW_BLT_CLEAR_MASK, HW_BLT_CLEAR_MASK_ALL},
                   {HW_BLT_CLEAR_MASK + 1, HW_BLT_CLEAR_MASK_ALL}},
                  varno5_feature(d->row3d, HW_FEATURE_BLT_MULTI_CORE) ? Loads{{HW_BLT_CORE_MASK, 1}}
                                                                      : Loads{},
                  {{HW_BLT_DST_ORIGIN, 0}, {HW_BLT_SIZE, bltSize(16, 8)}},
                  tail,
                  {{HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH},
                   {HW_BLT_COMMAND, HW_BLT_COMMAND_CLEAR},
                   {HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH},
                   {HW_BLT_LOCK, 0}}})));

    FastCleared f;
    ASSERT_NO_FATAL_FAILURE(fastCleared(0x11223344u, &f));
    __vkImage *rt = f.img.image;
    const __vkImageLevel &rl = rt->levels[0];
    const uint32_t ra = static_cast<uint32_t>(rt->memory->gpuAddress + rl.levelOffset);
    uint32_t tiled = 0, superTiled = 0;
    varno5_helper_configTiling(rt, &tiled, &superTiled);
    const uint32_t rconfig = varno5_blt::surfaceConfig(
        tiled, superTiled, 0, HW_BLT_SRC_CONFIG_FORMAT_X4R4G4B4, rl.rowPitch);
    /* The tile-status words of a 64 x 64-tiled image carry its tiling on
     * chips with feature 0x219.7. */
    const bool super4 = varno5_feature(d->row3d, HW_FEATURE_WIDE_TILES) && rt->tilingMode == 4;
    const uint32_t ts = f.entry->gpuAddress;
    const uint32_t rend =
        ra < ts ? ts + f.entry->size - 1 : static_cast<uint32_t>(ra + rl.sliceSize - 1);
    struct Case {
        VkRect2D rect;
        uint32_t compressed;
        uint32_t tsValue; /* the tile status's value after the clear */
    } const cases[] = {
        {{{0, 0}, {32, 16}}, 1, packed},
        {{{0, 0}, {32, 16}}, 0, packed},
        {{{3, 2}, {9, 7}}, 1, 0x11223344u},
        {{{3, 2}, {9, 7}}, 0, 0x11223344u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rect.extent.width) + " wide, compressed " +
                     std::to_string(c.compressed));
        rt->tileStatus->compressed = c.compressed;
        const uint32_t tsFormat = static_cast<uint32_t>(rt->tileStatus->compressionFormat);
        const uint32_t dstTs = hw_blt_dst_ts_config_in_use(1) |
                               hw_blt_dst_ts_config_compressed(c.compressed != 0 ? 1u : 0u) |
                               hw_blt_dst_ts_config_format(tsFormat);
        const uint32_t srcTs = hw_blt_src_ts_config_in_use(1) |
                               hw_blt_src_ts_config_compressed(c.compressed != 0 ? 1u : 0u) |
                               hw_blt_src_ts_config_format(tsFormat);
        f.entry->fastClearValue[0] = f.entry->fastClearValue[1] = 0x11223344u;
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        begin();
        ASSERT_EQ(d->chipTable->clearImage(__vk_FromHandle<__vkCommandBuffer>(cb), rt, &range, &v,
                                           &c.rect),
                  VK_SUCCESS);
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
        EXPECT_EQ(f.entry->fastClearValue[0], c.tsValue);
        EXPECT_EQ(f.entry->fastClearValue[1], c.tsValue);
        EXPECT_EQ(recordedCommands(cb), std::vector<uint32_t>{HW_BLT_COMMAND_CLEAR})
            << "a full mask never decompresses";
        /* Two records point at the recorded fast-clear values, so that
         * submission can rewrite them. */
        const bool full = c.rect.extent.width == 32 && c.rect.extent.height == 16;
        const __vkStateBuffer *sb = __vk_FromHandle<__vkCommandBuffer>(cb)->currentStateBuffer;
        ASSERT_GE(sb->fixupCount, 2u);
        for (uint32_t k = 0; k < 2; ++k) {
            const __vkClearValueFixup &fx = sb->fixups[sb->fixupCount - 2 + k];
            const uint32_t reg = k == 0 ? HW_BLT_TS_VALUE : HW_BLT_SRC_TS_VALUE;
            EXPECT_EQ(fx.reg[0], reg);
            EXPECT_EQ(fx.reg[1], reg + 1);
            ASSERT_GE(fx.location[0], sb->words + 1);
            ASSERT_LT(fx.location[1], sb->words + sb->used / 4);
            EXPECT_EQ(fx.location[0][-1], icdtest::loadRun(reg, 2)) << "the load's header";
            EXPECT_EQ(fx.location[1], fx.location[0] + 1);
            EXPECT_EQ(*fx.location[0], c.tsValue);
            EXPECT_EQ(*fx.location[1], c.tsValue);
            EXPECT_EQ(fx.value[0], c.tsValue);
            EXPECT_EQ(fx.kind, full ? 1u : 2u);
            EXPECT_EQ(fx.key, ra);
            EXPECT_EQ(fx.mode, k == 1 && full && c.compressed == 0 ? 1u : 0u);
        }
        const uint32_t x = static_cast<uint32_t>(c.rect.offset.x);
        const uint32_t y = static_cast<uint32_t>(c.rect.offset.y);
        EXPECT_EQ(
            icdtest::describe(lastBltLoads(cb)),
            icdtest::describe(join(
                {{{HW_BLT_LOCK, 1}},
                 core,
                 {{HW_BLT_ENGINE_CONFIG, hw_blt_engine_config_pixel_bytes(4 - 1)},
                  {HW_BLT_DST_ADDRESS, ra},
                  {HW_BLT_SRC_ADDRESS, ra},
                  {HW_BLT_DST_TS_ADDRESS, ts},
                  {HW_BLT_SRC_TS_ADDRESS, ts},
                  {HW_BLT_TS_VALUE, c.tsValue},
                  {HW_BLT_TS_VALUE + 1, c.tsValue},
                  {HW_BLT_SRC_TS_VALUE, c.tsValue},
                  {HW_BLT_SRC_TS_VALUE + 1, c.tsValue},
                  {HW_BLT_DST_CONFIG, rconfig},
                  {HW_BLT_DST_TS_CONFIG,
                   dstTs | hw_blt_dst_ts_config_super_tiled(super4 ? 1u : 0u)},
                  {HW_BLT_SRC_CONFIG, rconfig},
                  {HW_BLT_SRC_TS_CONFIG,
                   srcTs | hw_blt_src_ts_config_super_tiled(super4 ? 1u : 0u)},
                  {HW_BLT_SRC_END, rend},
                  {HW_BLT_DST_END, rend},
                  {HW_BLT_CLEAR_VALUE, packed},
                  {HW_BLT_CLEAR_VALUE + 1, packed},
                  {HW_BLT_CLEAR_MASK, HW_BLT_CLEAR_MASK_ALL},
                  {HW_BLT_CLEAR_MASK + 1, HW_BLT_CLEAR_MASK_ALL}},
                 varno5_feature(d->row3d, HW_FEATURE_BLT_MULTI_CORE) ? Loads{{HW_BLT_CORE_MASK, 1}}
                                                                     : Loads{},
                 {{HW_BLT_DST_ORIGIN, bltOrigin(x, y)},
                  {HW_BLT_SIZE, bltSize(c.rect.extent.width, c.rect.extent.height)}},
                 tail,
                 {{HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH},
                  {HW_BLT_COMMAND, HW_BLT_COMMAND_CLEAR},
                  {HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH},
                  {HW_BLT_LOCK, 0}}})));
    }
}

// Decompression by path: uncompressed tile status on memory whose size is a
// multiple of 2048 bytes is filled from the tile status; compressed tile
// status, or any other size, is resolved by copying the layer onto itself.
// Either way the samples are plain afterwards, the tile status is dirtied
// (the fill that follows), and every tile reads as plain.
TEST_F(Blt, DecompressionPathsLeavePlainSamplesAndDirtyTileStatus) {
    struct Case {
        uint32_t compressed;
        VkDeviceSize sizeDelta; /* added to the memory-requirements size */
        std::vector<uint32_t> commands;
    } const cases[] = {
        {0, 0, {HW_BLT_COMMAND_TS_FILL, HW_BLT_COMMAND_CLEAR}},
        {1, 0, {HW_BLT_COMMAND_COPY, HW_BLT_COMMAND_CLEAR}},
        {0, 64, {HW_BLT_COMMAND_COPY, HW_BLT_COMMAND_CLEAR}},
    };
    for (const uint32_t tsMode : {0u, 1u})
        for (const Case &c : cases) {
            dev()->tileStatus = tsMode;
            SCOPED_TRACE(std::to_string(c.compressed) + " compressed, size + " +
                         std::to_string(c.sizeDelta) + ", tile-status mode " +
                         std::to_string(tsMode));
            FastCleared f;
            ASSERT_NO_FATAL_FAILURE(fastCleared(0x0A0B0C0Du, &f));
            __vkImage *img = f.img.image;
            ASSERT_EQ(img->memorySize % 2048, 0u);
            img->tileStatus->compressed = c.compressed;
            img->memorySize += c.sizeDelta;
            /* Bytes past the first blocks say "fast-clear" too: dirtying must
             * reach the whole buffer. */
            std::memset(f.status, 1, f.entry->size);
            ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
            begin();
            const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            ASSERT_EQ(
                varno5_decompressTileStatus(__vk_FromHandle<__vkCommandBuffer>(cb), img, &all),
                VK_SUCCESS);
            EXPECT_EQ(recordedCommands(cb), c.commands);
            /* In tile-status mode the fast-clear value the engine reads
             * has a record: the copy's destination value, or the fill's
             * source value flagged 2 (uncompressed tile status). */
            const __vkStateBuffer *sb = __vk_FromHandle<__vkCommandBuffer>(cb)->currentStateBuffer;
            const bool copied = c.commands[0] == HW_BLT_COMMAND_COPY;
            EXPECT_EQ(sb->fixupCount, dev()->tileStatus != 0 ? 1u : 0u);
            if (sb->fixupCount == 1) {
                EXPECT_EQ(sb->fixups[0].kind, 6u);
                EXPECT_EQ(*sb->fixups[0].location[0], 0x0A0B0C0Du);
                EXPECT_EQ(sb->fixups[0].reg[0],
                          uint32_t(copied ? HW_BLT_TS_VALUE : HW_BLT_SRC_TS_VALUE));
                EXPECT_EQ(sb->fixups[0].mode, copied ? 0u : 2u);
                EXPECT_EQ(sb->fixups[0].key,
                          static_cast<uint32_t>(img->memory->gpuAddress + img->bindOffset));
            }
            submit();
            EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
            const uint8_t want[4] = {0x0D, 0x0C, 0x0B, 0x0A};
            EXPECT_EQ(mismatches(f.img, 4, 32, 16, 0, 0, 32, 16, want, want), 0u);
            size_t marked = 0;
            for (uint32_t t = 0; t < f.entry->size; ++t)
                marked += f.status[t] != 0;
            EXPECT_EQ(marked, 0u);
            img->memorySize -= c.sizeDelta;
        }
}

// A range whose entries have no tile-status buffer runs no engine command:
// only the flushes and the waits of decompression and dirtying.
TEST_F(Blt, DecompressionOfEntriesWithoutBuffersRunsNothing) {
    FastCleared f;
    ASSERT_NO_FATAL_FAILURE(fastCleared(0x0A0B0C0Du, &f));
    const uint32_t saved = f.entry->gpuAddress;
    f.entry->gpuAddress = 0;
    begin();
    const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0,
                                         VK_REMAINING_ARRAY_LAYERS};
    ASSERT_EQ(
        varno5_decompressTileStatus(__vk_FromHandle<__vkCommandBuffer>(cb), f.img.image, &all),
        VK_SUCCESS);
    EXPECT_EQ(recordedCommands(cb), std::vector<uint32_t>{});
    const std::vector<uint32_t> words = recordedWords(cb);
    size_t waits = 0;
    for (size_t k = 0; k + 1 < words.size(); ++k)
        if (words[k] == icdtest::loadOne(HW_FE_SEMAPHORE) &&
            (words[k + 1] == VARNO5_TOKEN_FE_BLT || words[k + 1] == VARNO5_TOKEN_FE_PE))
            ++waits;
    EXPECT_GE(waits, 2u) << "the wait after decompression and after dirtying";
    submit();
    f.entry->gpuAddress = saved;
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
    for (uint32_t t = 0; t < f.blocks; ++t)
        ASSERT_EQ(f.status[t], 1) << "untouched " << t;
}

// What features add to the tile-status words: the tiling with feature
// 0x219.7, the compressed multisample bit with 0x21A.0 or 0x224.7 only for
// a multisample surface whose tile status is compressed.
TEST(BltTileStatusWord, FeatureExtras) {
    struct Case {
        unsigned byte, bit; /* the one feature set; 0 for none */
        uint32_t tiling, msaa, compressed;
        uint32_t source, destination;
    } const cases[] = {
        {0, 0, 4, 3, 1, 0, 0},
        {0x219, 7, 4, 0, 0, hw_blt_src_ts_config_super_tiled(1),
         hw_blt_dst_ts_config_super_tiled(1)},
        {0x219, 7, 0x44, 0, 0,
         hw_blt_src_ts_config_sub_mode_2(1) | hw_blt_src_ts_config_sub_mode_2_high(1),
         hw_blt_dst_ts_config_sub_mode_2(1) | hw_blt_dst_ts_config_sub_mode_2_high(1)},
        {0x219, 7, 2, 0, 0, 0, 0},
        {0x21A, 0, 2, 3, 1, hw_blt_src_ts_config_msaa_compressed(1),
         hw_blt_dst_ts_config_msaa_compressed(1)},
        {0x224, 7, 2, 1, 1, hw_blt_src_ts_config_msaa_compressed(1),
         hw_blt_dst_ts_config_msaa_compressed(1)},
        {0x224, 7, 2, 0, 1, 0, 0},
        {0x21A, 0, 2, 3, 0, 0, 0},
    };
    for (const Case &c : cases) {
        icdtest::Chip chip;
        if (c.byte != 0)
            chip.set(c.byte, c.bit);
        __vkImage image{};
        image.tilingMode = c.tiling;
        SCOPED_TRACE(std::to_string(c.byte) + "." + std::to_string(c.bit) + " tiling " +
                     std::to_string(c.tiling) + " msaa " + std::to_string(c.msaa));
        EXPECT_EQ(varno5_blt::tileStatusWordExtras(chip.dev(), &image, true, c.msaa, c.compressed),
                  c.source);
        EXPECT_EQ(varno5_blt::tileStatusWordExtras(chip.dev(), &image, false, c.msaa, c.compressed),
                  c.destination);
    }
}

// The slices of a fill from tile status: later slices whole tile-status
// bytes, the first the rest, never more tiles than there are; few tiles
// over many parts are taken from the front (rounding the count over every
// part would give the first slice less than nothing). Worked by hand.
TEST(TileStatusFillSplit, SlicesOfEachCount) {
    struct Case {
        uint32_t tiles, parts, unit;
        std::vector<uint32_t> slices;
    } const cases[] = {
        {4096, 2, 2, {2048, 2048}},
        {4097, 2, 2, {2049, 2048}},
        {128, 1, 2, {128}},
        {128, 3, 2, {44, 42, 42}},
        {128, 4, 2, {32, 32, 32, 32}},
        {9, 8, 4, {4, 4, 1, 0, 0, 0, 0, 0}},
        {9, 8, 2, {2, 2, 2, 2, 1, 0, 0, 0}},
        {8, 3, 4, {4, 4, 0}},
        {3, 8, 2, {3, 0, 0, 0, 0, 0, 0, 0}},
        {5, 8, 1, {5, 0, 0, 0, 0, 0, 0, 0}},
        {0, 4, 2, {0, 0, 0, 0}},
        {256, 0, 2, {256}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.tiles) + " tiles, " + std::to_string(c.parts) + " parts");
        EXPECT_EQ(varno5_blt::fillSlices(c.tiles, c.parts, c.unit), c.slices);
    }
}

/* The loads of the first fill from tile status recorded into cb: from its
 * HW_RS_FLUSH load (the last one before its engine configuration: the cache
 * flush may load HW_RS_FLUSH too) to the unlock; commands other than loads
 * as loadsFrom keeps them. */
icdtest::Loads fillLoads(VkCommandBuffer handle) {
    const std::vector<uint32_t> words = recordedWords(handle);
    size_t config = 0;
    const uint32_t configLoad =
        HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1) | HW_BLT_ENGINE_CONFIG;
    while (config + 1 < words.size() && !(words[config] == configLoad &&
                                          hw_blt_engine_config_ts_fill_get(words[config + 1]) != 0))
        config += 2;
    size_t k = config;
    const uint32_t flushLoad = HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1) | HW_RS_FLUSH;
    while (k >= 2 && !(words[k] == flushLoad && words[k + 1] == 1))
        k -= 2;
    return loadsFrom(words, k, HW_BLT_COMMAND_TS_FILL);
}

/* Entry k of an image's uncompressed tile status made to say "every tile
 * holds value"; its status bytes, or null. */
unsigned char *markFastCleared(__vkImage *image, uint32_t k, uint32_t value) {
    image->tileStatus->compressed = 0;
    __vkTileStatusEntry &e = image->tileStatus->entries[k];
    auto *status = static_cast<unsigned char *>(kal_gpu_testctl_gpu_to_cpu(e.gpuAddress));
    if (status != nullptr)
        std::memset(status, 1, e.size);
    e.fastClearValue[0] = e.fastClearValue[1] = value;
    return status;
}

/* The device's chip row and core set changed for one test and put back. */
struct EngineShape {
    __vkDevice *dev;
    qxsCHIP_FEATURE_RECORD row;
    const qxsCHIP_FEATURE_RECORD *own;
    uint32_t mask, count;
    EngineShape(__vkDevice *d, uint32_t coreMask, uint32_t coreCount, bool multiCore,
                bool offsetRegister)
        : dev(d), own(d->row3d), mask(d->chipModule->coreMask), count(d->chipModule->coreCount) {
        std::memcpy(&row, d->row3d, sizeof row);
        icdtest::hwSetFeature(&row, HW_FEATURE_BLT_MULTI_CORE, multiCore);
        icdtest::hwSetFeature(&row, HW_FEATURE_TS_ALWAYS, offsetRegister);
        d->row3d = &row;
        d->chipModule->coreMask = coreMask;
        d->chipModule->coreCount = coreCount;
    }
    ~EngineShape() {
        dev->row3d = own;
        dev->chipModule->coreMask = mask;
        dev->chipModule->coreCount = count;
    }
};

// The exact words of a fill from tile status (a 64 x 64 RGBA8 render
// target: 16,384 bytes, 128 tiles of 128 bytes; 4 samples: 65,536 bytes,
// 256 wide tiles): one core; two cores with the tile-status offset
// register and the end register; two cores without the offset register
// (the tile-status address advances); cores 0 and 2 of a module counting
// eight (only the walked cores share the tiles).
TEST_F(Blt, FillFromTileStatusWordsAreExact) {
    using icdtest::Loads;
    struct Case {
        const char *what;
        VkSampleCountFlagBits samples;
        uint32_t coreMask, coreCount;
        bool multiCore, offsetRegister, tsMode, addressLimit;
        /* per walked core: core, tiles, tile-status byte offset */
        std::vector<std::array<uint32_t, 3>> slices;
    } const cases[] = {
        {"one core", VK_SAMPLE_COUNT_1_BIT, 1, 1, false, true, true, false, {{0, 128, 0}}},
        {"two cores, offset register, end",
         VK_SAMPLE_COUNT_1_BIT,
         3,
         2,
         true,
         true,
         false,
         true,
         {{0, 64, 0}, {1, 64, 32}}},
        {"two cores, the address advances",
         VK_SAMPLE_COUNT_1_BIT,
         3,
         2,
         true,
         false,
         true,
         false,
         {{0, 64, 0}, {1, 64, 32}}},
        {"cores 0 and 2 of eight",
         VK_SAMPLE_COUNT_1_BIT,
         5,
         8,
         true,
         true,
         true,
         false,
         {{0, 64, 0}, {2, 64, 32}}},
        {"four samples", VK_SAMPLE_COUNT_4_BIT, 1, 1, false, true, true, false, {{0, 256, 0}}},
    };
    __vkDevice *d = dev();
    const uint32_t tsMode = d->tileStatus, limit = d->addressLimit;
    const bool endFeature = varno5_feature(d->row3d, HW_FEATURE_ADDRESS_LIMIT_ENDS) != 0;
    ASSERT_TRUE(varno5_feature(d->row3d, HW_FEATURE_WIDE_TILES))
        << "the BLT chips' tiles of 128 bytes";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Img i = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_TILING_OPTIMAL, c.samples, 1,
                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        ASSERT_NE(i.image->tileStatus, nullptr);
        const uint32_t S = c.samples == VK_SAMPLE_COUNT_1_BIT ? 16384u : 65536u;
        ASSERT_EQ(i.image->levels[0].sliceSize, S);
        i.image->tileStatus->compressed = 0; /* compressed tiles are copied in place */
        __vkTileStatusEntry &entry = i.image->tileStatus->entries[0];
        entry.fastClearValue[0] = 0x11223344u;
        entry.fastClearValue[1] = 0x55667788u;
        const uint32_t A = static_cast<uint32_t>(i.image->memory->gpuAddress);
        const uint32_t T = entry.gpuAddress;
        const uint32_t tileBytes = c.samples == VK_SAMPLE_COUNT_1_BIT ? 128u : 256u;
        EngineShape shape(d, c.coreMask, c.coreCount, c.multiCore, c.offsetRegister);
        d->tileStatus = c.tsMode;
        d->addressLimit = c.addressLimit;
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        begin();
        const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        ASSERT_EQ(
            varno5_decompressTileStatus(__vk_FromHandle<__vkCommandBuffer>(cb), i.image, &all),
            VK_SUCCESS);
        Loads want = {
            {HW_RS_FLUSH, 1},
            {HW_BLT_LOCK, 1},
            {HW_BLT_ENGINE_CONFIG, hw_blt_engine_config_ts_fill(1) |
                                       hw_blt_engine_config_wide_tiles(tileBytes == 256 ? 1u : 0u) |
                                       hw_blt_engine_config_fill_pixel_size(2)}}; // 4-byte pixels
        uint32_t address = A, used = 0;
        for (const auto &s : c.slices) {
            if (c.multiCore)
                want.push_back({HW_BLT_CORE_MASK, 1u << s[0]});
            used |= 1u << s[0];
            want.push_back({HW_BLT_DST_ADDRESS, address});
            want.push_back({HW_BLT_DST_TS_ADDRESS, c.offsetRegister ? T : T + s[2]});
            want.push_back({HW_BLT_TILE_COUNT, s[1]});
            if (c.offsetRegister)
                want.push_back({HW_BLT_TS_OFFSET, s[2]});
            address += s[1] * tileBytes;
        }
        if (c.multiCore)
            want.push_back({HW_BLT_CORE_MASK, used});
        want.push_back({HW_BLT_SRC_TS_VALUE, 0x11223344u});
        want.push_back({HW_BLT_SRC_TS_VALUE + 1, 0x55667788u});
        if (c.addressLimit && endFeature)
            want.push_back({HW_BLT_DST_END, A + S - 1});
        want.push_back({HW_BLT_COMMAND, HW_BLT_COMMAND_TS_FILL});
        want.push_back({HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH});
        want.push_back({HW_BLT_LOCK, 0});
        EXPECT_EQ(icdtest::describe(fillLoads(cb)), icdtest::describe(want));
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    }
    d->tileStatus = tsMode;
    d->addressLimit = limit;
}

// The simulated engine runs on exactly those words: for each shape of the
// engine every tile of the layer whose status says so (two of every three
// status bytes, so that a slice reading another slice's status shows)
// holds the fast-clear value afterwards, the others keep their bytes,
// nothing past the slice changes, and the tile status reads plain. Among
// them the two faults of the split: cores counted but never walked (cores
// 0, 2, 5, 7 of a module counting eight: half the tiles were left stale),
// and few tiles over many cores (9 tiles over eight cores: the first slice
// went below zero).
TEST_F(Blt, FillFromTileStatusFillsEveryTile) {
    struct Case {
        const char *what;
        VkSampleCountFlagBits samples;
        uint32_t coreMask, coreCount;
        bool multiCore, offsetRegister;
        uint32_t tiles; /* 0: the whole slice */
    } const cases[] = {
        {"one core", VK_SAMPLE_COUNT_1_BIT, 1, 1, false, true, 0},
        {"two cores", VK_SAMPLE_COUNT_1_BIT, 3, 2, true, true, 0},
        {"two cores, the address advances", VK_SAMPLE_COUNT_1_BIT, 3, 2, true, false, 0},
        {"three cores", VK_SAMPLE_COUNT_1_BIT, 7, 3, true, true, 0},
        {"four of eight cores", VK_SAMPLE_COUNT_1_BIT, 0xA5, 8, true, true, 0},
        {"9 tiles over eight cores", VK_SAMPLE_COUNT_1_BIT, 0xFF, 8, true, true, 9},
        {"four samples, two cores", VK_SAMPLE_COUNT_4_BIT, 3, 2, true, true, 0},
    };
    __vkDevice *d = dev();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Img i = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_TILING_OPTIMAL, c.samples, 1,
                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        ASSERT_NE(i.image->tileStatus, nullptr);
        __vkImageLevel &lv = i.image->levels[0];
        const VkDeviceSize whole = lv.sliceSize;
        const uint32_t tileBytes = c.samples == VK_SAMPLE_COUNT_1_BIT ? 128u : 256u;
        if (c.tiles != 0)
            lv.sliceSize = c.tiles * tileBytes;
        const __vkTileStatusEntry &entry = i.image->tileStatus->entries[0];
        unsigned char *status = markFastCleared(i.image, 0, 0x11223344u);
        ASSERT_NE(status, nullptr);
        for (uint32_t b = 0; b < entry.size; b += 3)
            status[b + 1 < entry.size ? b + 1 : b] = 0;
        const uint32_t block =
            c.samples == VK_SAMPLE_COUNT_1_BIT ? KAL_GPU_BLT_TS_BLOCK : KAL_GPU_BLT_TS_BLOCK_WIDE;
        auto marked = [block](size_t byte) { return byte / block % 3 != 1; };
        {
            EngineShape shape(d, c.coreMask, c.coreCount, c.multiCore, c.offsetRegister);
            ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
            begin();
            const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            ASSERT_EQ(
                varno5_decompressTileStatus(__vk_FromHandle<__vkCommandBuffer>(cb), i.image, &all),
                VK_SUCCESS);
            ASSERT_EQ(recordedCommands(cb).at(0), uint32_t(HW_BLT_COMMAND_TS_FILL));
            submit();
        }
        const size_t slice = lv.sliceSize;
        lv.sliceSize = whole;
        EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
        size_t stale = 0, filled = 0, touched = 0;
        const uint8_t value[4] = {0x44, 0x33, 0x22, 0x11};
        for (size_t k = 0; k < slice; ++k) {
            if (marked(k))
                stale += i.bytes[k] != value[k % 4];
            else
                filled += i.bytes[k] != 0xCD;
        }
        for (size_t k = slice; k < whole; ++k)
            touched += i.bytes[k] != 0xCD;
        EXPECT_EQ(stale, 0u) << "bytes of fast-cleared tiles left stale";
        EXPECT_EQ(filled, 0u) << "bytes of plain tiles overwritten";
        EXPECT_EQ(touched, 0u) << "bytes past the slice written";
        size_t left = 0;
        for (uint32_t t = 0; t < entry.size; ++t)
            left += status[t] != 0;
        EXPECT_EQ(left, 0u) << "status bytes left marked";
    }
}

// Over two GPUs in the combined mode the tiles are split between the
// GPUs' engines (each selected by the chip select), and together they
// fill every tile of the layer.
TEST_F(BltTwoGpus, FillFromTileStatusRunsOverBothGpus) {
    __vkDevice *d = dev();
    ASSERT_EQ(varno5_blt::engineOf(d).gpuCount, 2u);
    /* Multi-GPU images keep tile status in tile-status-always mode only. */
    const uint32_t always = d->compressedTileStatus;
    d->compressedTileStatus = 1;
    Img i = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT,
                  1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    d->compressedTileStatus = always;
    ASSERT_NE(i.image->tileStatus, nullptr);
    ASSERT_NE(markFastCleared(i.image, 0, 0x11223344u), nullptr);
    begin();
    const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    ASSERT_EQ(varno5_decompressTileStatus(__vk_FromHandle<__vkCommandBuffer>(cb), i.image, &all),
              VK_SUCCESS);
    const icdtest::Loads loads = fillLoads(cb);
    const uint32_t A = static_cast<uint32_t>(i.image->memory->gpuAddress);
    auto at = [&](std::pair<uint32_t, uint32_t> load) {
        return std::find(loads.begin(), loads.end(), load) - loads.begin();
    };
    /* GPU 0 takes the first 64 tiles, GPU 1 the next 64. */
    EXPECT_LT(at({kChipSelectKey, 1}), at({HW_BLT_DST_ADDRESS, A}));
    EXPECT_LT(at({HW_BLT_DST_ADDRESS, A}), at({kChipSelectKey, 2}));
    EXPECT_LT(at({kChipSelectKey, 2}), at({HW_BLT_DST_ADDRESS, A + 64 * 128}));
    EXPECT_LT(at({HW_BLT_DST_ADDRESS, A + 64 * 128}), at({kChipSelectKey, HW_ALL_CORES}));
    EXPECT_LT(at({kChipSelectKey, HW_ALL_CORES}), at({HW_BLT_COMMAND, HW_BLT_COMMAND_TS_FILL}));
    EXPECT_LT(at({HW_BLT_COMMAND, HW_BLT_COMMAND_TS_FILL}), static_cast<ptrdiff_t>(loads.size()));
    submit();
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
    const uint8_t value[4] = {0x44, 0x33, 0x22, 0x11};
    size_t stale = 0;
    for (size_t k = 0; k < i.image->levels[0].sliceSize; ++k)
        stale += i.bytes[k] != value[k % 4];
    EXPECT_EQ(stale, 0u);
}

// A decompression of layer 0, count 1 of a 3D image walks every depth
// slice: each slice's tile status fills its own slice.
TEST_F(Blt, DecompressionOfA3DImageWalksEverySlice) {
    unsigned char *bytes = nullptr;
    __vkImage *img = imageOf(
        createInfo(VK_IMAGE_TYPE_3D, VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 4}, VK_IMAGE_TILING_OPTIMAL,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT),
        0xCD, &bytes);
    __vkTileStatus *ts = img->tileStatus;
    ASSERT_NE(ts, nullptr);
    ASSERT_EQ(ts->layerCount, 4u);
    const uint32_t values[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    for (uint32_t k = 0; k < 4; ++k)
        ASSERT_NE(markFastCleared(img, k, values[k]), nullptr) << k;
    begin();
    const VkImageSubresourceRange first = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    ASSERT_EQ(varno5_decompressTileStatus(__vk_FromHandle<__vkCommandBuffer>(cb), img, &first),
              VK_SUCCESS);
    const std::vector<uint32_t> commands = recordedCommands(cb);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), uint32_t(HW_BLT_COMMAND_TS_FILL)), 4);
    submit();
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << lastFault();
    const __vkImageLevel &lv = img->levels[0];
    for (uint32_t k = 0; k < 4; ++k) {
        size_t wrong = 0;
        const unsigned char *slice = bytes + lv.levelOffset + lv.sliceSize * k;
        for (size_t b = 0; b < lv.sliceSize; ++b)
            wrong += slice[b] != (values[k] & 0xFFu);
        EXPECT_EQ(wrong, 0u) << "slice " << k;
    }
}

// A failed decompression ends the clear: its error is returned and no
// clear is recorded over tiles that still hold the fast-clear value. (A
// mutable RGBA8 image is cleared in its own format while the in-place copy
// reads the resident one, made here one the engine cannot describe.)
TEST_F(Blt, FailedDecompressionEndsTheClear) {
    __vkDevice *d = dev();
    qxsCHIP_FEATURE_RECORD row;
    std::memcpy(&row, d->row3d, sizeof row);
    ASSERT_TRUE(icdtest::hwSetFeature(&row, HW_FEATURE_TARGET_FORMAT_2B, false));
    const qxsCHIP_FEATURE_RECORD *own = d->row3d;
    const uint32_t always = d->compressedTileStatus;
    __vkImage *img = imageOf(
        createInfo(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {64, 64, 1}, VK_IMAGE_TILING_OPTIMAL,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                   VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT),
        0xCD);
    ASSERT_NE(img->tileStatus, nullptr);
    img->tileStatus->compressed = 1; /* resolved by the in-place copy */
    const uint32_t resident = img->formatInfo.words[__VK_FI_STORAGE];
    img->formatInfo.words[__VK_FI_STORAGE] = 0x7FFFFFF0u;
    d->row3d = &row;
    d->compressedTileStatus = 1; /* a partial clear decompresses first */
    begin();
    const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkClearValue v{};
    v.color = f4(1, 0, 0, 1);
    const VkRect2D rect = {{3, 2}, {9, 7}};
    EXPECT_EQ(
        d->chipTable->clearImage(__vk_FromHandle<__vkCommandBuffer>(cb), img, &range, &v, &rect),
        VK_ERROR_FORMAT_NOT_SUPPORTED);
    d->row3d = own;
    d->compressedTileStatus = always;
    img->formatInfo.words[__VK_FI_STORAGE] = resident;
    EXPECT_EQ(recordedCommands(cb), std::vector<uint32_t>{}) << "nothing recorded";
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

} // namespace
