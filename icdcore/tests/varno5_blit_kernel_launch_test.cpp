// Compute-blit launches on the simulated GPU: the driver's words (program
// state words, storage-descriptor loads, constants, launch) submitted on a
// queue; the simulator runs the linked program's kernel on lavapipe and
// writes the results back into the surfaces' own rows. A launch the
// simulator cannot map is counted and leaves memory alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_shader_core.h"
#include "varno5_blit_kernel_endpoint.h"
#include "varno5_blit_kernel_prog.h"
#include "varno5_blt_fixture.h"
#include "varno5_texture.h"
#include "vk_buffer.h"
#include "vk_cmd_transfer.h"
#include "vk_state_buffer.h"

namespace {

using icdtest::BltRecording;

class BlitLaunch : public BltRecording {
  protected:
    void SetUp() override {
        BltRecording::SetUp();
        kal_shader_core_testctl_reset();
    }
    __vkCommandBuffer *cbObj() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    uint32_t gpu(VkDeviceMemory m) const {
        return __vk_FromHandle<__vkDeviceMemory>(m)->gpuAddress;
    }

    /* Stages words in the command buffer. */
    void record(const std::vector<uint32_t> &words) {
        uint32_t *w = nullptr;
        uint8_t *mask = nullptr;
        dev()->cmdBufferOps->acquire(cbObj(), static_cast<uint32_t>(words.size()), &w, &mask);
        ASSERT_NE(w, nullptr);
        std::memcpy(w, words.data(), 4 * words.size());
        if (mask != nullptr)
            std::memset(mask, static_cast<int>(cbObj()->deviceMask), words.size() / 2);
        dev()->cmdBufferOps->release(cbObj(), static_cast<uint32_t>(words.size()));
    }

    struct Surface {
        VkDeviceMemory memory;
        unsigned char *bytes;
        uint32_t address, pitch, width, height;
        uint32_t wordBits; /* tiling bits of its format word */
    };
    Surface surface(uint32_t width, uint32_t height, uint32_t pitch, uint8_t fill) {
        Surface s{};
        s.bytes = memory(static_cast<VkDeviceSize>(pitch) * height, &s.memory, fill);
        s.address = gpu(s.memory);
        s.pitch = pitch;
        s.width = width;
        s.height = height;
        return s;
    }

    /* The words of one launch of kernel with the given images. */
    std::vector<uint32_t> launch(uint32_t kernel, varno5_blitParams &p,
                                 const std::vector<std::pair<uint32_t, Surface>> &images,
                                 VkFormat format, uint32_t extraWordBits = 0) {
        varno5_computeBlitSlot *slot = varno5_GetComputeBlitProg(dev(), cbObj(), kernel, nullptr,
                                                                 nullptr, &p, VK_FILTER_NEAREST);
        EXPECT_NE(slot, nullptr);
        std::vector<uint32_t> words(1024);
        uint32_t *cursor = words.data();
        if (slot == nullptr)
            return {};
        const uint32_t word = varno5_imageFormatWord(format) | HW_IMAGE_FORMAT_FLAG | extraWordBits;
        for (const auto &img : images)
            varno5_blitStorageLoad(&cursor, varno5_blitEntryRegister(slot, img.first),
                                   img.second.address, img.second.pitch,
                                   img.second.width | img.second.height << 16,
                                   word | img.second.wordBits);
        varno5_program_blit_const(cbObj(), slot, &cursor, &p);
        varno5_triggerComputeShader(dev(), &cursor, slot, &p);
        words.resize(static_cast<size_t>(cursor - words.data()));
        return words;
    }

    /* One copy of 32-bit texels (kernel 34) recorded, run and checked to
     * have run as one mapped launch. */
    void runCopy(varno5_blitParams &p, const Surface &src, const Surface &dst) {
        begin();
        record(launch(34, p, {{VARNO5_BLIT_RES_SRC_IMAGE0, src}, {VARNO5_BLIT_RES_DST_IMAGE0, dst}},
                      VK_FORMAT_R32_UINT));
        submit();
        EXPECT_EQ(kal_shader_core_testctl_launches(), 1u);
        EXPECT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
    }
};

TEST_F(BlitLaunch, CopyRunsOnTheShaderCoreInTheSurfacesRows) {
    Surface src = surface(40, 24, 192, 0), dst = surface(36, 20, 160, 0xEE);
    std::mt19937 rng(21);
    for (uint32_t i = 0; i < 192 * 24; ++i)
        src.bytes[i] = static_cast<unsigned char>(rng());
    std::vector<unsigned char> expect(dst.bytes, dst.bytes + 160 * 20);
    varno5_blitParams p{};
    p.writeMask = 15;
    p.srcFormat = p.dstFormat = VK_FORMAT_R32_UINT;
    p.srcOffset[0] = 3;
    p.srcOffset[1] = 5;
    p.dstOffset[0] = 7;
    p.dstOffset[1] = 2;
    p.srcExtent[0] = p.dstExtent[0] = 19;
    p.srcExtent[1] = p.dstExtent[1] = 17;
    p.srcExtent[2] = p.dstExtent[2] = 1;
    for (uint32_t y = 0; y < 17; ++y)
        std::memcpy(&expect[(y + 2) * 160 + 4 * 7], src.bytes + (y + 5) * 192 + 4 * 3, 4 * 19);
    runCopy(p, src, dst);
    EXPECT_EQ(std::vector<unsigned char>(dst.bytes, dst.bytes + 160 * 20), expect);
}

TEST_F(BlitLaunch, TwoPartClearWritesBothParts) {
    Surface d0 = surface(17, 3, 17 * 8, 0), d1 = surface(17, 3, 17 * 8 + 24, 0x55);
    varno5_blitParams p{};
    p.writeMask = 15;
    p.dstFormat = VK_FORMAT_R16G16B16A16_UINT;
    p.dstExtent[0] = 17;
    p.dstExtent[1] = 3;
    p.dstExtent[2] = 1;
    const uint32_t c0[4] = {0xCDEF, 0x89AB, 0x4567, 0x0123}, c1[4] = {1, 2, 3, 4};
    std::memcpy(p.clearValue0, c0, sizeof c0);
    std::memcpy(p.clearValue1, c1, sizeof c1);
    begin();
    record(launch(37, p, {{VARNO5_BLIT_RES_DST_IMAGE0, d0}, {VARNO5_BLIT_RES_DST_IMAGE1, d1}},
                  VK_FORMAT_R16G16B16A16_UINT));
    submit();
    EXPECT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 17; ++x) {
            uint16_t a[4], b[4];
            std::memcpy(a, d0.bytes + y * d0.pitch + 8 * x, 8);
            std::memcpy(b, d1.bytes + y * d1.pitch + 8 * x, 8);
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(a[c], c0[c]);
                EXPECT_EQ(b[c], c1[c]);
            }
        }
        for (uint32_t k = 17 * 8; k < d1.pitch; ++k)
            EXPECT_EQ(d1.bytes[y * d1.pitch + k], 0x55) << "row padding untouched";
    }
}

// Surfaces the shader core cannot bind (rows shorter than their texels):
// the launch is counted as unmapped with its reason, memory stays as it
// was, and the device faults: the driver's wait reports it lost.
TEST_F(BlitLaunch, UnmappableLaunchIsReportedNotSkippedSilently) {
    Surface src = surface(16, 16, 64, 0x11), dst = surface(16, 16, 64, 0x22);
    src.pitch = 32;
    varno5_blitParams p{};
    p.writeMask = 15;
    p.srcFormat = p.dstFormat = VK_FORMAT_R32_UINT;
    p.srcExtent[0] = p.dstExtent[0] = 16;
    p.srcExtent[1] = p.dstExtent[1] = 16;
    p.srcExtent[2] = p.dstExtent[2] = 1;
    begin();
    record(launch(34, p, {{VARNO5_BLIT_RES_SRC_IMAGE0, src}, {VARNO5_BLIT_RES_DST_IMAGE0, dst}},
                  VK_FORMAT_R32_UINT));
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    /* The device faulted on the launch: the wait says so. */
    EXPECT_EQ(__vk_QueueWaitIdle(queue()), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(kal_shader_core_testctl_launches(), 1u);
    EXPECT_EQ(kal_shader_core_testctl_unmapped(), 1u);
    EXPECT_NE(std::string(kal_shader_core_testctl_last_error()).find("not a surface"),
              std::string::npos);
    ASSERT_NE(kal_gpu_testctl_device_fault(), nullptr);
    EXPECT_NE(std::string(kal_gpu_testctl_device_fault()).find("not a surface"), std::string::npos);
    for (uint32_t i = 0; i < 64 * 16; ++i)
        ASSERT_EQ(dst.bytes[i], 0x22);
}

// Tiled and super-tiled surfaces are read and written in the engines' tile
// order: a copy out of each lands in a linear surface texel by texel.
TEST_F(BlitLaunch, TiledSurfacesAreAddressedByTheirTiles) {
    struct Case {
        uint32_t wordBits, config;
    };
    const uint32_t pitch = 64 * 4;
    const Case cases[] = {{HW_IMAGE_FORMAT_TILED, pitch | 1u << 29},
                          {HW_IMAGE_FORMAT_SUPER_TILED, pitch | 3u << 29}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wordBits);
        Surface src = surface(64, 64, pitch, 0), dst = surface(64, 64, pitch, 0xEE);
        for (uint32_t i = 0; i < pitch * 64; ++i)
            src.bytes[i] = static_cast<unsigned char>(5 * i + i / 253);
        varno5_blitParams p{};
        p.writeMask = 15;
        p.srcFormat = p.dstFormat = VK_FORMAT_R32_UINT;
        p.srcExtent[0] = p.dstExtent[0] = 64;
        p.srcExtent[1] = p.dstExtent[1] = 64;
        p.srcExtent[2] = p.dstExtent[2] = 1;
        kal_shader_core_testctl_reset();
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        src.wordBits = c.wordBits;
        begin();
        record(launch(34, p, {{VARNO5_BLIT_RES_SRC_IMAGE0, src}, {VARNO5_BLIT_RES_DST_IMAGE0, dst}},
                      VK_FORMAT_R32_UINT));
        submit();
        EXPECT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                ASSERT_EQ(std::memcmp(dst.bytes + y * pitch + 4 * x,
                                      src.bytes + kal_gpu_testctl_texel_offset(c.config, 4, x, y),
                                      4),
                          0)
                    << x << "," << y;
    }
}

// On a row whose compute-blit slots are rebuilt when the format list
// changes (feature 0x22d.7 clear), so that programs come and go.
class RebuiltSlots : public BlitLaunch {
  protected:
    void SetUp() override {
        BlitLaunch::SetUp();
        own = dev()->row3d;
        std::memcpy(&row, own, sizeof row);
        reinterpret_cast<unsigned char *>(&row)[0x22d] &= static_cast<unsigned char>(~(1u << 7));
        dev()->row3d = &row;
    }
    void TearDown() override {
        dev()->row3d = own;
        BlitLaunch::TearDown();
    }
    qxsCHIP_FEATURE_RECORD row;
    const qxsCHIP_FEATURE_RECORD *own = nullptr;
};

// A program's registration with the shader core ends with its records: a
// rebuilt program that nothing recorded uses is released at once.
TEST_F(RebuiltSlots, ProgramsAreForgottenWithTheirStates) {
    const size_t before = kal_shader_core_live_programs();
    varno5_blitParams p{};
    p.srcFormat = p.dstFormat = VK_FORMAT_R32_UINT;
    EXPECT_NE(
        varno5_GetComputeBlitProg(dev(), nullptr, 33, nullptr, nullptr, &p, VK_FILTER_NEAREST),
        nullptr);
    EXPECT_EQ(kal_shader_core_live_programs(), before + 1);
    p.srcFormat = VK_FORMAT_R32_SINT;
    EXPECT_NE(
        varno5_GetComputeBlitProg(dev(), nullptr, 33, nullptr, nullptr, &p, VK_FILTER_NEAREST),
        nullptr);
    EXPECT_EQ(kal_shader_core_live_programs(), before + 1) << "the old program went";
}

// What the shader core compiles for a program is kept with it: launches
// of one program compile it once, and the compiled form goes when the
// program is released.
TEST_F(RebuiltSlots, CompiledProgramsLiveWithTheirPrograms) {
    Surface src = surface(16, 16, 64, 0x12), dst = surface(16, 16, 64, 0);
    varno5_blitParams p{};
    p.writeMask = 15;
    p.srcFormat = p.dstFormat = VK_FORMAT_R32_UINT;
    p.srcExtent[0] = p.dstExtent[0] = p.srcExtent[1] = p.dstExtent[1] = 16;
    p.srcExtent[2] = p.dstExtent[2] = 1;
    const size_t before = kal_shader_core_testctl_compute_pipelines();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        kal_shader_core_testctl_reset();
        std::memset(dst.bytes, 0, 64 * 16);
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        runCopy(p, src, dst);
        EXPECT_EQ(std::memcmp(dst.bytes, src.bytes, 64 * 16), 0);
        EXPECT_EQ(kal_shader_core_testctl_compute_pipelines(), before + 1);
    }
    /* Another format list rebuilds the slot: the old program goes once no
     * command buffer holds it. */
    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    p.srcFormat = VK_FORMAT_R32_SINT;
    EXPECT_NE(
        varno5_GetComputeBlitProg(dev(), nullptr, 34, nullptr, nullptr, &p, VK_FILTER_NEAREST),
        nullptr);
    EXPECT_EQ(kal_shader_core_testctl_compute_pipelines(), before);
}

} // namespace

VkResult varno5_computeClear(__vkCommandBuffer *cb, const VkClearColorValue *value,
                             const __vkTransferLocation *dst);

namespace {

class ComputeClear : public BlitLaunch {
  protected:
    __vkTransferLocation imageRegion(const Img &img, int32_t x, int32_t y, uint32_t w, uint32_t h) {
        __vkTransferLocation l{};
        l.kind = __VK_TRANSFER_IMAGE;
        l.image = img.image;
        l.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        l.x = x;
        l.y = y;
        l.width = w;
        l.height = h;
        l.depth = 1;
        return l;
    }
    /* The image's texels, read back by the driver's own copy. */
    std::vector<unsigned char> readBack(const Img &img, uint32_t w, uint32_t h, uint32_t texel) {
        Buf out = buffer(static_cast<VkDeviceSize>(w) * h * texel, 0);
        begin();
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {w, h, 1};
        __vk_CmdCopyImageToBuffer(cb, img.handle, VK_IMAGE_LAYOUT_GENERAL, out.handle, 1, &region);
        submit();
        return std::vector<unsigned char>(out.bytes, out.bytes + w * h * texel);
    }
};

TEST_F(ComputeClear, RegionOfAnRGBA8Image) {
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 20, 12, VK_IMAGE_TILING_LINEAR);
    const std::vector<unsigned char> before = readBack(img, 20, 12, 4);
    VkClearColorValue v{};
    v.float32[0] = 1.0f;
    v.float32[1] = 0.5f;
    v.float32[2] = 0.0f;
    v.float32[3] = 0.25f;
    const __vkTransferLocation dst = imageRegion(img, 3, 4, 9, 5);
    begin();
    ASSERT_EQ(varno5_computeClear(cbObj(), &v, &dst), VK_SUCCESS);
    submit();
    EXPECT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
    EXPECT_EQ(kal_shader_core_testctl_launches(), 1u);
    std::vector<unsigned char> expect = before;
    for (uint32_t y = 4; y < 9; ++y)
        for (uint32_t x = 3; x < 12; ++x) {
            unsigned char *t = &expect[(y * 20 + x) * 4];
            t[0] = 255;
            t[1] = 128;
            t[2] = 0;
            t[3] = 64;
        }
    EXPECT_EQ(readBack(img, 20, 12, 4), expect);
}

// A 128-bit integer image kept as two 64-bit parts: the storage descriptor
// puts the second part a layer after the first; where the image's memory
// does not reach that far the clear fails and writes nothing, rather than
// writing past the image.
TEST_F(ComputeClear, TwoPartImageBeyondItsMemoryIsRefused) {
    Img img = image(VK_FORMAT_R32G32B32A32_UINT, 9, 4, VK_IMAGE_TILING_LINEAR,
                    VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_SAMPLED_BIT);
    if (img.image->formatInfo.words[__VK_FI_PARTS] != 2)
        GTEST_SKIP() << "this row keeps 128-bit texels in one part";
    const __vkImageLevel &lv = img.image->levels[0];
    ASSERT_GE(img.image->memorySize, 2 * lv.layerSize) << "both parts are laid out";
    /* The image as if bound to memory that ends inside its second part. */
    const VkDeviceSize whole = img.image->memorySize;
    img.image->memorySize = lv.layerSize + lv.rowPitch;
    std::vector<unsigned char> before(img.bytes, img.bytes + whole);
    VkClearColorValue v{};
    v.uint32[0] = 0x89ABCDEFu;
    const __vkTransferLocation dst = imageRegion(img, 0, 0, 9, 4);
    begin();
    EXPECT_EQ(varno5_computeClear(cbObj(), &v, &dst), VK_ERROR_FORMAT_NOT_SUPPORTED);
    submit();
    img.image->memorySize = whole;
    EXPECT_EQ(kal_shader_core_testctl_launches(), 0u);
    EXPECT_EQ(std::vector<unsigned char>(img.bytes, img.bytes + whole), before);
}

// A linear image used only for transfers keeps its own format's layout even
// where the device stores that format otherwise (here 128-bit texels in one
// part, the device's two): the clear writes every texel in that layout and
// nothing past the image.
TEST_F(ComputeClear, LinearTransferImageIsClearedInItsOwnLayout) {
    Img img = image(VK_FORMAT_R32G32B32A32_UINT, 9, 4, VK_IMAGE_TILING_LINEAR);
    ASSERT_EQ(img.image->formatInfo.words[__VK_FI_STORAGE],
              static_cast<uint32_t>(VK_FORMAT_R32G32B32A32_UINT));
    const __vkImageLevel &lv = img.image->levels[0];
    std::vector<unsigned char> expect(img.bytes, img.bytes + img.image->memorySize);
    const uint32_t value[4] = {0x89ABCDEFu, 7, 0, 0xFFFFFFFFu};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 9; ++x)
            std::memcpy(&expect[y * lv.rowPitch + x * 16], value, 16);
    VkClearColorValue v{};
    std::memcpy(v.uint32, value, 16);
    const __vkTransferLocation dst = imageRegion(img, 0, 0, 9, 4);
    begin();
    EXPECT_EQ(varno5_computeClear(cbObj(), &v, &dst), VK_SUCCESS);
    submit();
    EXPECT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
    EXPECT_EQ(kal_shader_core_testctl_launches(), 1u);
    EXPECT_EQ(std::vector<unsigned char>(img.bytes, img.bytes + img.image->memorySize), expect);
}

TEST_F(ComputeClear, BufferRangeAsR32Surface) {
    Buf buf = buffer(512, 0xAB);
    __vkTransferLocation dst{};
    dst.kind = __VK_TRANSFER_BUFFER;
    dst.buffer = __vk_FromHandle<__vkBuffer>(buf.handle);
    dst.offset = 64;
    dst.rowLength = 100;
    dst.imageHeight = 1;
    VkClearColorValue v{};
    v.uint32[0] = 0x11223344u;
    begin();
    ASSERT_EQ(varno5_computeClear(cbObj(), &v, &dst), VK_SUCCESS);
    submit();
    EXPECT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
    for (uint32_t i = 0; i < 512; ++i) {
        uint8_t want = 0xAB;
        if (i >= 64 && i < 64 + 400)
            want = static_cast<uint8_t>(0x11223344u >> (8 * (i % 4)));
        ASSERT_EQ(buf.bytes[i], want) << i;
    }
}

// Two GPUs driven together: each gets its own copy of the stream, and a
// launch runs once on each GPU its chip select chose, not once per copy.
class BlitLaunchOnTwoGpus : public BlitLaunch {
  protected:
    void SetUp() override {
        setenv("KAL_GPU_COUNT", "2", 1);
        BlitLaunch::SetUp();
    }
    /* The variable goes with the case: the simulated GPU reads it again at
     * every reset, and a later case in this process expects one GPU. */
    void TearDown() override {
        BlitLaunch::TearDown();
        unsetenv("KAL_GPU_COUNT");
    }
};

TEST_F(BlitLaunchOnTwoGpus, LaunchRunsOnTheSelectedGpus) {
    ASSERT_GT(dev()->contextCount, 1u);
    struct Case {
        const char *what;
        bool select;
        uint32_t gpus;
        size_t launches;
    };
    const Case cases[] = {
        {"no chip select: every GPU", false, 0, 2},
        {"the first GPU", true, 1, 1},
        {"the second GPU", true, 2, 1},
        {"both GPUs", true, 3, 2},
        {"no GPU", true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Surface src = surface(8, 4, 32, 0), dst = surface(8, 4, 32, 0xEE);
        for (uint32_t i = 0; i < 32 * 4; ++i)
            src.bytes[i] = static_cast<unsigned char>(3 * i + 1);
        varno5_blitParams p{};
        p.writeMask = 15;
        p.srcFormat = p.dstFormat = VK_FORMAT_R32_UINT;
        p.srcExtent[0] = p.dstExtent[0] = 8;
        p.srcExtent[1] = p.dstExtent[1] = 4;
        p.srcExtent[2] = p.dstExtent[2] = 1;
        std::vector<uint32_t> words;
        if (c.select)
            words = {HW_CMD_CHIP_SELECT << 27 | c.gpus, 0};
        const std::vector<uint32_t> copy =
            launch(34, p, {{VARNO5_BLIT_RES_SRC_IMAGE0, src}, {VARNO5_BLIT_RES_DST_IMAGE0, dst}},
                   VK_FORMAT_R32_UINT);
        words.insert(words.end(), copy.begin(), copy.end());
        if (c.select)
            words.insert(words.end(), {HW_CMD_CHIP_SELECT << 27 | 0xFFFFu, 0});
        kal_shader_core_testctl_reset();
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        begin();
        record(words);
        submit();
        EXPECT_EQ(kal_shader_core_testctl_launches(), c.launches);
        EXPECT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
        EXPECT_EQ(std::memcmp(dst.bytes, src.bytes, 32 * 4) == 0, c.launches != 0);
    }
}

} // namespace
