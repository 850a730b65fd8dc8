// A render pass without attachments, its 64x32 framebuffer and the draw
// kit's plain pipeline of a full-screen triangle from glslangValidator's
// SPIR-V, made with the device's own commands for tests that record draws;
// destroyed with the object.
#ifndef LOADER_TRIANGLE_PIPELINE_H
#define LOADER_TRIANGLE_PIPELINE_H

#include <gtest/gtest.h>

#include <vector>

#include <vulkan/vulkan.h>

#include "../glsl_spirv.h"
#include "vk_draw_kit.h"

namespace loadertest {

// Bundles what a test needs to record a draw and frees it again. A test calls make() once with a
// live device, then beginPass() on a command buffer that is being recorded, and afterwards records
// its own draws and the end of the pass. Device commands are looked up by name through the stored
// gdpa, which also tells the destructor whether make() ever ran. The handles belong to this
// object, so it must be destroyed before the device and after work that uses them has finished.
struct TrianglePipeline {
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    VkDevice device = VK_NULL_HANDLE;
    VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    static constexpr uint32_t kWidth = 64, kHeight = 32;

    // Looks the command up on each call instead of caching it. A missing command is recorded as a
    // test failure, but the null pointer is still returned.
    template <typename F> F fn(const char *name) const {
        F f = reinterpret_cast<F>(gdpa(device, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    /* Makes every object; a failure is a test failure (and leaves the
     * handles made so far to the destructor). */
    void make(PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkDevice dev) {
        gdpa = getDeviceProcAddr;
        device = dev;
        static const char *kVertex = "#version 450\n"
                                     "void main() {\n"
                                     "  vec2 p = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);\n"
                                     "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                                     "}\n";
        // The fragment shader has no outputs because the pass has no attachment to write to.
        static const char *kFragment = "#version 450\n"
                                       "void main() {}\n";
        const std::vector<uint32_t> vsWords = icdtest::glslToSpirv(kVertex, "vert");
        const std::vector<uint32_t> fsWords = icdtest::glslToSpirv(kFragment, "frag");
        ASSERT_FALSE(vsWords.empty()) << "glslangValidator is needed";
        ASSERT_FALSE(fsWords.empty());
        drawkit::Device kit;
        kit.device = device;
        kit.gdpa = gdpa;
        // The size goes in as bytes while the vector counts 32-bit words, so 100 words are passed
        // as 400.
        ASSERT_EQ(drawkit::createShaderModule(kit, vsWords.data(), vsWords.size() * 4, &vs),
                  VK_SUCCESS);
        ASSERT_EQ(drawkit::createShaderModule(kit, fsWords.data(), fsWords.size() * 4, &fs),
                  VK_SUCCESS);
        ASSERT_EQ(drawkit::createRenderPass(kit, 0, nullptr, 0, false, false, &pass), VK_SUCCESS);
        // With no attachment to take a size from, these two constants alone set the extent of the
        // framebuffer.
        ASSERT_EQ(drawkit::createFramebuffer(kit, pass, 0, nullptr, kWidth, kHeight, &framebuffer),
                  VK_SUCCESS);
        ASSERT_EQ(drawkit::createPipelineLayout(kit, 0, nullptr, 0, nullptr, &layout), VK_SUCCESS);
        drawkit::GraphicsPipelineState state;
        state.vertex = vs;
        state.fragment = fs;
        state.layout = layout;
        state.pass = pass;
        ASSERT_EQ(drawkit::createGraphicsPipeline(kit, state, &pipeline), VK_SUCCESS);
    }

    /* Begins the pass over the whole framebuffer and binds the pipeline
     * with the given scissor and a viewport of the whole framebuffer. */
    void beginPass(VkCommandBuffer cb, VkRect2D scissor = {{0, 0}, {kWidth, kHeight}}) const {
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = framebuffer;
        rbi.renderArea = {{0, 0}, {kWidth, kHeight}};
        // The begin comes first because the render area must lie inside the framebuffer; both use
        // the same constants. The caller has to end the pass.
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        const VkViewport vp{0, 0, float(kWidth), float(kHeight), 0, 1};
        fn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &vp);
        // Only the scissor varies between callers. A smaller one limits which pixels a draw can
        // touch, while the viewport keeps the same mapping.
        fn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &scissor);
    }

    ~TrianglePipeline() {
        // Without make() there is no device and no way to look up a command.
        if (gdpa == nullptr)
            return;
        // Vulkan's destroy commands ignore null handles, so a make() that stopped halfway needs no
        // special case here.
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, vs, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, fs, nullptr);
    }
};

} // namespace loadertest

#endif
