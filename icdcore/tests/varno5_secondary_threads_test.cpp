// One simultaneous-use secondary executed by primaries recorded on several
// threads at once, each primary in a pass of its own size: every primary
// holds the secondary's words completed for its own pass, and the
// secondary itself is only read.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "varno5_cmdbuf.h"
#include "varno5_dynamic.h"
#include "varno5_pipeline.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"

namespace {

using namespace icdtest;

// Records one secondary command buffer on the main thread, then has four threads execute it at the
// same time, each into its own primary and with its own framebuffer size. Every thread searches
// its primary's state words for the scissor load and counts a failure in a shared atomic when the
// width is not its own. The secondary must be ended before the threads start, and the threads must
// be joined before the main thread reads the failure count, the secondary's patch record and the
// allocator counts.
class SecondaryThreads : public DeviceTest {};

TEST_F(SecondaryThreads, PrimariesOnSeveralThreadsExecuteOneSecondary) {
    __vkPipeline pipeline{};
    std::unique_ptr<varno5_pipeline> chip{new varno5_pipeline{}};
    const uint32_t baked[4] = {0x08010800, 0x1234, 0x08010801, 0x5678};
    pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
    pipeline.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Viewport and scissor are dynamic, so their values come from the set calls recorded in the
    // secondary, not from the four baked words.
    pipeline.dynamicStateMask = __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_SCISSOR;
    chip->draw.stateWords = baked;
    chip->draw.stateWordCount = 4;
    chip->draw.ready = VARNO5_DRAW_READY;
    pipeline.chipPipeline = chip.get();

    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    // Each thread has its own pool (command buffers of one pool are used on
    // one thread at a time) with its own allocator.
    CountingAllocator allocators[kThreads];
    // The extra last pool holds the secondary, so no thread's pool owns the buffer they all share.
    VkCommandPool pools[kThreads + 1] = {};
    VkCommandBuffer primaries[kThreads] = {};
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    for (int t = 0; t <= kThreads; ++t)
        ASSERT_EQ(__vk_CreateCommandPool(
                      device, &pci, t < kThreads ? &allocators[t].callbacks : nullptr, &pools[t]),
                  VK_SUCCESS);
    // The level stays zero here, which is VK_COMMAND_BUFFER_LEVEL_PRIMARY; it is changed to
    // secondary only after the four primaries exist.
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandBufferCount = 1;
    for (int t = 0; t < kThreads; ++t) {
        ai.commandPool = pools[t];
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &primaries[t]), VK_SUCCESS);
    }
    ai.commandPool = pools[kThreads];
    ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &secondary), VK_SUCCESS);
    VkCommandBufferInheritanceInfo inh{};
    inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
    // The inheritance info names no render pass and no framebuffer, so the pass size is unknown
    // while the secondary is recorded.
    bi.pInheritanceInfo = &inh;
    ASSERT_EQ(__vk_BeginCommandBuffer(secondary, &bi), VK_SUCCESS);
    __vk_CmdBindPipeline(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS,
                         reinterpret_cast<VkPipeline>(&pipeline));
    const VkViewport vp{0, 0, 4096, 4096, 0, 1};
    // Larger than the biggest framebuffer (400 by 200), so the right edge found later must come
    // from the pass, not from this rectangle.
    const VkRect2D sc{{0, 0}, {4000, 4000}};
    __vk_CmdSetViewport(secondary, 0, 1, &vp);
    __vk_CmdSetScissor(secondary, 0, 1, &sc);
    __vk_CmdDraw(secondary, 3, 1, 0, 0);
    ASSERT_EQ(__vk_EndCommandBuffer(secondary), VK_SUCCESS);
    // The cast relies on the scissor's patch being the first in the secondary's list.
    const auto *record = static_cast<const varno5_scissorPatch *>(
        __vk_FromHandle<__vkCommandBuffer>(secondary)->patchHead->data);

    __vkRenderPass pass{};
    __vkSubpass subpass{};
    subpass.depthStencilAttachment = __VK_ATTACHMENT_NONE;
    __vkFramebuffer framebuffers[kThreads]{};
    // The threads spin on go so that they start together. Failures are counted in bad and checked
    // once on the main thread.
    std::atomic<int> go{0}, bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The sizes run from 100x50 to 400x200. As no two widths match, words completed for
            // another thread's pass would be noticed.
            framebuffers[t].width = 100u * (t + 1);
            framebuffers[t].height = 50u * (t + 1);
            while (go.load() == 0) {
            }
            __vkCommandBuffer *p = __vk_FromHandle<__vkCommandBuffer>(primaries[t]);
            for (int r = 0; r < kRounds; ++r) {
                VkCommandBufferBeginInfo pbi{};
                pbi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
                if (__vk_BeginCommandBuffer(primaries[t], &pbi) != VK_SUCCESS)
                    ++bad;
                // The pass pointers are set by hand in place of a recorded render pass begin, and
                // cleared again before the primary is ended.
                p->pass.renderPass = &pass;
                p->pass.subpass = &subpass;
                p->pass.framebuffer = &framebuffers[t];
                __vk_CmdExecuteCommands(primaries[t], 1, &secondary);
                p->pass.renderPass = nullptr;
                p->pass.subpass = nullptr;
                p->pass.framebuffer = nullptr;
                if (__vk_EndCommandBuffer(primaries[t]) != VK_SUCCESS)
                    ++bad;
                // The scissor's right edge is this primary's width.
                const __vkStateBuffer *sb = p->currentStateBuffer;
                bool found = false;
                // The words are read as pairs of load header and value. The used size is in bytes,
                // hence the division by 4, and the bound on i + 1 keeps the value inside the
                // buffer. For thread 1 the value must be 200 << 16, or 0x00C80000.
                for (uint32_t i = 0; i + 1 < sb->used / 4; i += 2)
                    if (sb->words[i] == 0x0C010302u) {
                        found = sb->words[i + 1] == (framebuffers[t].width << 16);
                        break;
                    }
                if (!found)
                    ++bad;
            }
        });
    go = 1;
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    // The words completed for a pass belong in the primary; had an execution written them here,
    // they would no longer be zero.
    for (uint32_t i = 0; i < VARNO5_SCISSOR_WORDS; ++i)
        EXPECT_EQ(record->words[i], 0u) << "the secondary is only read";
    for (VkCommandPool pool : pools)
        __vk_DestroyCommandPool(device, pool, nullptr);
    // Checked after the pools are destroyed, since memory they still held would count as live
    // before that.
    for (const CountingAllocator &a : allocators)
        EXPECT_EQ(a.live, 0);
}

} // namespace
