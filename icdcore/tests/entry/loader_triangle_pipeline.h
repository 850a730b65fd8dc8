// A render pass without attachments, its 64x32 framebuffer and a graphics
// pipeline of a full-screen triangle list (glslangValidator's SPIR-V, no
// fragment output, dynamic viewport and scissor), made through the loader
// for tests that record draws; destroyed with the object.
#ifndef LOADER_TRIANGLE_PIPELINE_H
#define LOADER_TRIANGLE_PIPELINE_H

#include <gtest/gtest.h>

#include <vector>

#include <vulkan/vulkan.h>

#include "../glsl_spirv.h"

namespace loadertest {

struct TrianglePipeline {
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    VkDevice device = VK_NULL_HANDLE;
    VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    static constexpr uint32_t kWidth = 64, kHeight = 32;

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
        static const char *kFragment = "#version 450\n"
                                       "void main() {}\n";
        const std::vector<uint32_t> vsWords = icdtest::glslToSpirv(kVertex, "vert");
        const std::vector<uint32_t> fsWords = icdtest::glslToSpirv(kFragment, "frag");
        ASSERT_FALSE(vsWords.empty()) << "glslangValidator is needed";
        ASSERT_FALSE(fsWords.empty());
        auto module = [&](const std::vector<uint32_t> &words, VkShaderModule *out) {
            VkShaderModuleCreateInfo ci{};
            ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            ci.codeSize = words.size() * 4;
            ci.pCode = words.data();
            EXPECT_EQ(
                fn<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &ci, nullptr, out),
                VK_SUCCESS);
        };
        module(vsWords, &vs);
        module(fsWords, &fs);

        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        VkRenderPassCreateInfo rci{};
        rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rci.subpassCount = 1;
        rci.pSubpasses = &sp;
        ASSERT_EQ(fn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rci, nullptr, &pass),
                  VK_SUCCESS);
        VkFramebufferCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fci.renderPass = pass;
        fci.width = kWidth;
        fci.height = kHeight;
        fci.layers = 1;
        ASSERT_EQ(
            fn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fci, nullptr, &framebuffer),
            VK_SUCCESS);
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        ASSERT_EQ(fn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr,
                                                                           &layout),
                  VK_SUCCESS);

        VkPipelineShaderStageCreateInfo stages[2]{};
        for (auto &s : stages) {
            s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            s.pName = "main";
        }
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vs;
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = fs;
        VkPipelineVertexInputStateCreateInfo vertex{};
        vertex.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        VkPipelineInputAssemblyStateCreateInfo assembly{};
        assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        VkPipelineViewportStateCreateInfo viewportState{};
        viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        viewportState.viewportCount = 1;
        viewportState.scissorCount = 1;
        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        raster.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo multisample{};
        multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineColorBlendStateCreateInfo blend{};
        blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        const VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dynamic{};
        dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        dynamic.dynamicStateCount = 2;
        dynamic.pDynamicStates = dynamics;
        VkGraphicsPipelineCreateInfo gci{};
        gci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        gci.stageCount = 2;
        gci.pStages = stages;
        gci.pVertexInputState = &vertex;
        gci.pInputAssemblyState = &assembly;
        gci.pViewportState = &viewportState;
        gci.pRasterizationState = &raster;
        gci.pMultisampleState = &multisample;
        gci.pColorBlendState = &blend;
        gci.pDynamicState = &dynamic;
        gci.layout = layout;
        gci.renderPass = pass;
        ASSERT_EQ(fn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                      device, VK_NULL_HANDLE, 1, &gci, nullptr, &pipeline),
                  VK_SUCCESS);
    }

    /* Begins the pass over the whole framebuffer and binds the pipeline
     * with the given scissor and a viewport of the whole framebuffer. */
    void beginPass(VkCommandBuffer cb, VkRect2D scissor = {{0, 0}, {kWidth, kHeight}}) const {
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = framebuffer;
        rbi.renderArea = {{0, 0}, {kWidth, kHeight}};
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        const VkViewport vp{0, 0, float(kWidth), float(kHeight), 0, 1};
        fn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &vp);
        fn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &scissor);
    }

    ~TrianglePipeline() {
        if (gdpa == nullptr)
            return;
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
