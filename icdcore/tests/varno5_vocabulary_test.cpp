// Every register that the chip layer's transfers write is one the hardware
// vocabulary names, with a value that fits its fields: operations recorded
// through the core's entry points, submitted, and judged by the simulated
// front end, which checks each state load against the generated decode
// table as it parses the commit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "gpu_hw.h"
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
