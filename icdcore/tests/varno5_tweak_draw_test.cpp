// The set hook of a bound pipeline's row copy is called once per draw,
// before validation, with the draw's words; pipelines without a row copy
// call nothing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "varno5_chip.h"
#include "varno5_cmdbuf.h"
#include "varno5_pipeline.h"
#include "varno5_tweak.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"

namespace {

// The tests record draws into a real command buffer, with a hand-built pipeline bound whose row
// copy has its set hook replaced by a recorder. Each call appends six words here, and the tests
// compare the list with the draws they issued. SetUp must run first, since it links the pipeline,
// its chip part and the row. Draws go between beginInPass and endPass, and nothing is submitted to
// a queue.
std::vector<std::vector<uint32_t>> gSets;

// Reads six words from info, so the caller must pass at least that many. They are copied into
// gSets, which lets a test check them after the draw has returned.
VkResult recordSet(__vkCommandBuffer *cb, const uint32_t *info, varno5_tweak_row *copy) {
    EXPECT_EQ(copy, cb->graphicsPipeline->chipPipeline->tweakRow);
    gSets.emplace_back(info, info + 6);
    return VK_ERROR_UNKNOWN; // ignored
}

class TweakDraw : public icdtest::DeviceTest {
  protected:
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    __vkPipeline pipeline{};
    std::unique_ptr<varno5_pipeline> chipPipeline{new varno5_pipeline{}};
    const uint32_t baked[2] = {0x08010800, 0x1234};
    varno5_tweak_row row{};
    __vkFramebuffer framebuffer{};
    __vkRenderPass renderPass{};

    void SetUp() override {
        icdtest::DeviceTest::SetUp();
        // The list is global and would otherwise carry the previous test's calls into this one.
        gSets.clear();
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pci, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
        pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
        pipeline.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // Because both states are dynamic, beginInPass has to set them before a draw.
        pipeline.dynamicStateMask = __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_SCISSOR;
        varno5_pipelineDraw &d = chipPipeline->draw;
        // The draw state points into the fixture's own array, so the count must stay equal to the
        // length of baked.
        d.stateWords = baked;
        d.stateWordCount = 2;
        d.baseVertexReg = 0x0810;
        d.ready = VARNO5_DRAW_READY;
        pipeline.chipPipeline = chipPipeline.get();
        row = varno5_tweakTable[0];
        // Replaced after the table row is copied, as the copy would overwrite it. The shared table
        // itself stays unchanged.
        row.set = recordSet;
        chipPipeline->tweakRow = &row;
        framebuffer.width = 64;
        framebuffer.height = 64;
    }
    void TearDown() override {
        __vk_DestroyCommandPool(device, pool, nullptr);
        icdtest::DeviceTest::TearDown();
    }
    __vkCommandBuffer *c() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    void beginInPass() {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(cb, &bi), VK_SUCCESS);
        __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                             reinterpret_cast<VkPipeline>(&pipeline));
        const VkViewport vp{0, 0, 64, 64, 0, 1};
        const VkRect2D sc{{0, 0}, {64, 64}};
        __vk_CmdSetViewport(cb, 0, 1, &vp);
        __vk_CmdSetScissor(cb, 0, 1, &sc);
        // The pass is put straight into the command buffer's state, with no render pass begin
        // command recorded.
        c()->pass.renderPass = &renderPass;
        c()->pass.framebuffer = &framebuffer;
    }
    void endPass() {
        c()->pass.renderPass = nullptr;
        c()->pass.framebuffer = nullptr;
        // Success here also shows that the error returned by recordSet does not reach the command
        // buffer's result.
        EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    }
};

TEST_F(TweakDraw, SetHookSeesEachDrawsWords) {
    beginInPass();
    __vk_CmdDraw(cb, 36, 1, 0, 0);
    __vk_CmdDraw(cb, 35, 2, 1, 7);
    endPass();
    // Words 2 to 5 are first vertex, vertex count, first instance and instance count: the second
    // draw (35, 2, 1, 7) gives 1, 35, 7, 2.
    const std::vector<std::vector<uint32_t>> expected = {{0, 0, 0, 36, 0, 1}, {0, 0, 1, 35, 7, 2}};
    EXPECT_EQ(gSets, expected);
}

TEST_F(TweakDraw, IndexedAndIndirectDrawsSetWordsZeroAndOne) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 256;
    bci.usage = VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateBuffer(device, &bci, nullptr, &buffer), VK_SUCCESS);
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = 4096;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateMemory(device, &mai, nullptr, &memory), VK_SUCCESS);
    ASSERT_EQ(__vk_BindBufferMemory(device, buffer, memory, 0), VK_SUCCESS);
    beginInPass();
    __vk_CmdBindIndexBuffer(cb, buffer, 0, VK_INDEX_TYPE_UINT32);
    __vk_CmdDrawIndexed(cb, 6, 3, 0, 2, 1);
    // The strides 16 and 20 are the sizes of Vulkan's plain and indexed indirect command
    // structures.
    __vk_CmdDrawIndirect(cb, buffer, 0, 1, 16);
    __vk_CmdDrawIndexedIndirect(cb, buffer, 0, 1, 20);
    endPass();
    ASSERT_EQ(gSets.size(), 3u);
    // For an indexed draw word 2 holds the vertex offset, here 2, and not the first index, which
    // is 0.
    EXPECT_EQ(gSets[0], (std::vector<uint32_t>{1, 0, 2, 6, 1, 3}));
    // Indirect draws: word 1 set, word 0 telling indexed from not.
    EXPECT_EQ(gSets[1][0], 0u);
    EXPECT_EQ(gSets[1][1], 1u);
    EXPECT_EQ(gSets[2][0], 1u);
    EXPECT_EQ(gSets[2][1], 1u);
    __vk_DestroyBuffer(device, buffer, nullptr);
    __vk_FreeMemory(device, memory, nullptr);
}

TEST_F(TweakDraw, NoRowCopyNoCall) {
    // Cleared before the pipeline is bound. The recorder stays in row, but the pipeline no longer
    // leads to it.
    chipPipeline->tweakRow = nullptr;
    beginInPass();
    __vk_CmdDraw(cb, 36, 1, 0, 0);
    endPass();
    EXPECT_TRUE(gSets.empty());
}

} // namespace
