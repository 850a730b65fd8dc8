// End to end through the real loader, under the Khronos validation layer:
// a graphics pipeline from glslangValidator's SPIR-V, a render pass with a
// pipeline bind and vkCmdDraw(3, 1, 0, 0), submitted with a fence; the
// simulated GPU's front end started exactly that draw, with the pass's
// viewport and scissor and the pipeline's words loaded before it, and the
// stream broke no rule.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "../glsl_spirv.h"
#include "loader_draw_pipeline.h"
#include "loader_validation_fixture.h"
#include "tsc_pipeline_testctl.h"
#include "loader_commands.h"

namespace {

const char *kVertex = "#version 450\n"
                      "void main() {\n"
                      "  vec2 p = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);\n"
                      "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                      "}\n";
const char *kFragment = "#version 450\n"
                        "void main() {}\n";

using LoaderDraw = loadertest::ValidatedDevice;

TEST_F(LoaderDraw, RecordedDrawReachesTheGpuFrontEnd) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    const std::vector<uint32_t> vsWords = icdtest::glslToSpirv(kVertex, "vert");
    const std::vector<uint32_t> fsWords = icdtest::glslToSpirv(kFragment, "frag");
    ASSERT_FALSE(vsWords.empty());
    ASSERT_FALSE(fsWords.empty());
    auto module = [&](const std::vector<uint32_t> &words) {
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        ci.codeSize = words.size() * 4;
        ci.pCode = words.data();
        VkShaderModule m = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &ci, nullptr, &m),
                  VK_SUCCESS);
        return m;
    };
    VkShaderModule vs = module(vsWords), fs = module(fsWords);

    // A pass without attachments, drawn into a 64x32 framebuffer.
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    VkRenderPass pass = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rci, nullptr, &pass),
              VK_SUCCESS);
    VkFramebufferCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fci.renderPass = pass;
    fci.width = 64;
    fci.height = 32;
    fci.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fci, nullptr, &framebuffer),
        VK_SUCCESS);
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr, &layout),
        VK_SUCCESS);

    // The program the back end links: where it lives and how it is run.
    tscPROGRAM_FIELDS fields = tsc_pipe_testctl_neutral_fields();
    fields.programAddress = 0x1200;
    fields.control = 5;
    fields.registerCount = 9;
    fields.outputControl = 0x12;
    fields.stateValues[4][0] = 0x77;
    tsc_pipe_testctl_set_program_fields(&fields);
    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(loadertest::createDrawPipeline(
                  dev<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines"), device, vs, fs,
                  layout, pass, &pipeline),
              VK_SUCCESS);
    tsc_pipe_testctl_set_program_fields(nullptr);

    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(loadertest::beginPrimary(gdpa, device, &pool, &cb));
    VkRenderPassBeginInfo rbi{};
    rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rbi.renderPass = pass;
    rbi.framebuffer = framebuffer;
    rbi.renderArea = {{0, 0}, {64, 32}};
    dev<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    dev<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkViewport vp{0, 0, 64, 32, 0, 1};
    const VkRect2D sc{{8, 4}, {40, 20}};
    dev<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &vp);
    dev<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &sc);
    dev<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);

    const size_t workBefore = kal_gpu_testctl_work_count();
    const size_t badBefore = kal_gpu_testctl_undecodable_commits();
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateFence>("vkCreateFence")(device, &fenceInfo, nullptr, &fence),
              VK_SUCCESS);
    VkQueue queue = VK_NULL_HANDLE;
    dev<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    ASSERT_EQ(dev<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, fence), VK_SUCCESS);
    ASSERT_EQ(
        dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 5000000000ull),
        VK_SUCCESS);

    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), badBefore) << "a stream broke the rules";
    std::vector<size_t> draws;
    for (size_t i = workBefore; i < kal_gpu_testctl_work_count(); ++i) {
        kal_gpu_work w{};
        ASSERT_EQ(kal_gpu_testctl_work(i, &w), 0);
        if (w.kind == KAL_CMD_DRAW || w.kind == KAL_CMD_DRAW_INSTANCED)
            draws.push_back(i);
    }
    ASSERT_EQ(draws.size(), 1u) << "exactly the one draw recorded";
    kal_gpu_work w{};
    ASSERT_EQ(kal_gpu_testctl_work(draws[0], &w), 0);
    EXPECT_EQ(w.primitive, 4u);
    EXPECT_EQ(w.count, 3u);
    EXPECT_EQ(w.instanceCount, 1u);
    EXPECT_EQ(w.first, 0u);
    // The scissor clamped to the pass: left 8, top 4, right 48, bottom 24.
    const struct {
        uint32_t reg, value;
    } expected[] = {
        {0x0300, 8u << 16},
        {0x0301, 4u << 16},
        {0x0302, 48u << 16},
        {0x0303, (24u << 16) + 0x1111},
        {0x0308, (48u << 16) | 0xFFFF},
        {0x0309, (24u << 16) + 0xFFFFF},
        // The program's instance words and the pipeline's pre-baked words.
        {0x0403, 0x1200},
        {0x0402, 0x00091F05},
        {0x020C, 0x0F3F0012},
        {0x0216, 0x1005},
        {0x028A, 0x10},
        {0x0412, 0x77},
    };
    for (const auto &e : expected) {
        uint32_t v = 0;
        EXPECT_EQ(kal_gpu_testctl_work_register(draws[0], e.reg, &v), 0) << std::hex << e.reg;
        EXPECT_EQ(v, e.value) << std::hex << e.reg;
    }
    uint32_t flush = 0;
    EXPECT_EQ(kal_gpu_testctl_work_register(draws[0], KAL_REG_CACHE_FLUSH, &flush), 0);

    dev<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
    dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
    dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
    dev<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
    dev<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, vs, nullptr);
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, fs, nullptr);
}

} // namespace
