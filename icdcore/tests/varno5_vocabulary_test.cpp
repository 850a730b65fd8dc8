// Every register that the chip layer's transfers write is one the hardware
// vocabulary names, with a value that fits its fields: operations recorded
// through the core's entry points, submitted, and judged by the simulated
// front end, which checks each state load against the generated decode
// table as it parses the commit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "gpu_hw.h"
#include "hw_stream.h"
#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "varno5_blt_fixture.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_dispatch_gen.h"

namespace {

class Vocabulary : public icdtest::BltRecording {
  protected:
    /* Records what record() writes into the command buffer, submits it and
     * expects every state load of the commit to be named and to fit. */
    void expectNamed(const std::function<void()> &record) {
        kal_gpu_testctl_reset();
        begin();
        record();
        submit();
        EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
        uint32_t first = 0;
        const size_t unnamed = kal_gpu_testctl_unnamed_loads(&first);
        const hw_reg_desc *r = hw_reg_find(first);
        EXPECT_EQ(unnamed, 0u) << "first at register 0x" << std::hex << first << " ("
                               << (r != nullptr ? r->name : "not named") << ")";
    }
};

TEST_F(Vocabulary, ClearsOfEveryTilingAndSampleCount) {
    const struct {
        VkImageTiling tiling;
        VkSampleCountFlagBits samples;
    } cases[] = {{VK_IMAGE_TILING_LINEAR, VK_SAMPLE_COUNT_1_BIT},
                 {VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT},
                 {VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_4_BIT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.samples);
        Img i = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 32, c.tiling, c.samples);
        expectNamed([&] {
            const VkClearColorValue color{{0.25f, 0.5f, 0.75f, 1.0f}};
            const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            __vk_CmdClearColorImage(cb, i.handle, VK_IMAGE_LAYOUT_GENERAL, &color, 1, &range);
        });
    }
}

TEST_F(Vocabulary, ImageAndBufferCopies) {
    Img a = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 32, VK_IMAGE_TILING_OPTIMAL);
    Img b = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 32, VK_IMAGE_TILING_LINEAR);
    Buf buf = buffer(64 * 32 * 4, 0x5A);
    Buf other = buffer(64 * 32 * 4, 0);
    expectNamed([&] {
        VkImageCopy region{};
        region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.dstSubresource = region.srcSubresource;
        region.extent = {64, 32, 1};
        __vk_CmdCopyImage(cb, a.handle, VK_IMAGE_LAYOUT_GENERAL, b.handle, VK_IMAGE_LAYOUT_GENERAL,
                          1, &region);
    });
    expectNamed([&] {
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {64, 32, 1};
        __vk_CmdCopyBufferToImage(cb, buf.handle, a.handle, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        __vk_CmdCopyImageToBuffer(cb, a.handle, VK_IMAGE_LAYOUT_GENERAL, other.handle, 1, &region);
    });
}

TEST_F(Vocabulary, BufferFillsCopiesAndUpdates) {
    Buf a = buffer(3 * 4096 + 512, 0);
    Buf b = buffer(3 * 4096 + 512, 0);
    expectNamed([&] { __vk_CmdFillBuffer(cb, a.handle, 0, VK_WHOLE_SIZE, 0xC0FFEE00u); });
    expectNamed([&] { __vk_CmdFillBuffer(cb, a.handle, 256, 1024, 7u); });
    expectNamed([&] {
        const VkBufferCopy region{0, 64, 4096};
        __vk_CmdCopyBuffer(cb, a.handle, b.handle, 1, &region);
    });
    expectNamed([&] {
        const uint32_t data[16] = {1, 2, 3};
        __vk_CmdUpdateBuffer(cb, b.handle, 128, sizeof data, data);
    });
}

TEST_F(Vocabulary, Barriers) {
    Buf a = buffer(4096, 0);
    expectNamed([&] {
        VkMemoryBarrier m{};
        m.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        m.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        m.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        __vk_CmdFillBuffer(cb, a.handle, 0, 4096, 1u);
        __vk_CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &m, 0, nullptr, 0,
                                nullptr);
    });
}

} // namespace

namespace {

// The test-side decoder (hw_stream.h) that the chip tests judge streams
// with: hand-made streams that are inside the vocabulary, outside it, or
// broken, each with what it must report.
TEST(VocabularyDecoder, ReportsWhatLiesOutsideTheVocabulary) {
    constexpr uint32_t kLoad1 = HW_CMD_LOAD_STATE_HEADER | 1u << HW_CMD_LOAD_STATE_COUNT__SHIFT;
    constexpr uint32_t kLoad2 = HW_CMD_LOAD_STATE_HEADER | 2u << HW_CMD_LOAD_STATE_COUNT__SHIFT;
    /* A register address no engine names. */
    constexpr uint32_t kUnnamed = 0x0001;
    const struct {
        const char *name;
        std::vector<uint32_t> words;
        size_t loads;
        std::vector<std::string> outside;
        bool broken;
    } cases[] = {
        {"named loads and a stall",
         {kLoad1 | HW_FE_CACHE_FLUSH, hw_fe_cache_flush_color(1), kLoad2 | HW_BLT_CLEAR_VALUE, 1, 2,
          HW_FILLER, HW_CMD_STALL_HEADER, 0x701},
         3,
         {},
         false},
        {"an unnamed register", {kLoad1 | kUnnamed, 5}, 1, {"unnamed 0x0001 = 0x00000005"}, false},
        {"a bit outside every field",
         {kLoad1 | HW_FE_CACHE_FLUSH, 1u << 31},
         1,
         {"FE_CACHE_FLUSH {TILE_STATUS=0, SHADER_L1=0, SHADER_L1_ALT=0, TEXTURE_DESC=0, "
          "SHADER=0, TEXTURE=0, PIXEL_ENGINE=0, COLOR=0, DEPTH=0, other bits 0x80000000}: bits "
          "outside the fields"},
         false},
        {"a closed field holding an unnamed value",
         {kLoad1 | HW_BLT_SRC_CONFIG, hw_blt_src_config_msaa(2)},
         1,
         {"BLT_SRC_CONFIG {SUPER_TILED=0, TILED=0, MSAA=2, FORMAT=0, STRIDE=0}: MSAA"},
         false},
        {"an unknown opcode", {0u << HW_CMD_OPCODE__SHIFT, 0}, 0, {}, true},
        {"a load cut short", {kLoad2 | HW_BLT_CLEAR_VALUE, 1}, 0, {}, true},
        {"a load of no registers", {HW_CMD_LOAD_STATE_HEADER | HW_FE_CACHE_FLUSH, 0}, 0, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const icdtest::HwStream s = icdtest::hwDecode(c.words);
        EXPECT_EQ(s.loads.size(), c.loads);
        EXPECT_EQ(s.outsideVocabulary(), c.outside);
        EXPECT_EQ(!s.error.empty(), c.broken) << s.error;
    }
}

// A value is described field by field, named values by name, so that two
// words of one register compare alike exactly when they are equal.
TEST(VocabularyDecoder, DescribesValuesFieldByField) {
    EXPECT_EQ(
        icdtest::hwDescribe(HW_BLT_DST_CONFIG, hw_blt_dst_config_msaa(HW_BLT_DST_CONFIG_MSAA_X4) |
                                                   hw_blt_dst_config_stride(256)),
        "BLT_DST_CONFIG {SUPER_TILED=0, TILED=0, MSAA=X4, FORMAT=0, STRIDE=256}");
    EXPECT_EQ(icdtest::hwDescribe(HW_PE_TARGET_TS_ADDRESS + 2, 0x30),
              "PE_TARGET_TS_ADDRESS[2] = 0x00000030");
    EXPECT_NE(icdtest::hwDescribe(HW_FE_CACHE_FLUSH, hw_fe_cache_flush_color(1)),
              icdtest::hwDescribe(HW_FE_CACHE_FLUSH, hw_fe_cache_flush_depth(1)));
}

} // namespace
