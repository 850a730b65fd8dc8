// End to end through the real loader, under the Khronos validation layer:
// a graphics pipeline from glslangValidator's SPIR-V, a render pass with a
// pipeline bind and vkCmdDraw(3, 1, 0, 0), submitted with a fence; the
// simulated GPU's front end started exactly that draw, with the pass's
// viewport and scissor and the pipeline's words loaded before it, and the
// stream broke no rule. A pipeline with two colour targets brings its
// pre-baked render-target words to the draw.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu_hw.h"
#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "../glsl_spirv.h"
#include "../hw_stream.h"
#include "loader_draw_pipeline.h"
#include "loader_validation_fixture.h"
#include "tsc_pipeline_testctl.h"
#include "loader_commands.h"

namespace {

// The position comes from gl_VertexIndex alone, so no vertex buffer or vertex input is needed.
// Vertices 0, 1 and 2 give p = (0,0), (1,0) and (0,1), which land at (-1,-1), (1,-1) and (-1,1): a
// triangle over half of the viewport.
const char *kVertex = "#version 450\n"
                      "void main() {\n"
                      "  vec2 p = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);\n"
                      "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                      "}\n";
// Writes no output, which fits a subpass without colour attachments. The test with two targets
// uses its own fragment shader instead.
const char *kFragment = "#version 450\n"
                        "void main() {}\n";

// Shared steps for the draw tests: the create helpers return handles that the calling test owns
// and destroys at its end, then recordDraw fills a begun command buffer and submitOneDraw runs it
// and finds its draw. Entry points are fetched by name through dev at each call. The helpers that
// return a handle use EXPECT, because ASSERT needs a function returning void; on failure they
// report it and carry on.
class LoaderDraw : public loadertest::ValidatedDevice {
  protected:
    VkShaderModule module(const std::vector<uint32_t> &words) {
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // Vulkan takes the code size in bytes, while the vector counts 32-bit words: 100 words
        // become 400.
        ci.codeSize = words.size() * 4;
        ci.pCode = words.data();
        VkShaderModule m = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &ci, nullptr, &m),
                  VK_SUCCESS);
        return m;
    }
    /* A 64x32 framebuffer of the pass with the views. */
    VkFramebuffer framebuffer(VkRenderPass pass, uint32_t count, const VkImageView *views) {
        // With a count of 0 the views may be null, as for a pass without attachments. Otherwise
        // views[i] serves attachment i of the pass, and each image must be at least 64x32 with one
        // layer.
        VkFramebufferCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fci.renderPass = pass;
        fci.attachmentCount = count;
        fci.pAttachments = views;
        fci.width = 64;
        fci.height = 32;
        fci.layers = 1;
        VkFramebuffer fb = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fci, nullptr, &fb),
                  VK_SUCCESS);
        return fb;
    }
    VkPipelineLayout emptyLayout() {
        // No descriptor sets and no push constants: the shaders in these tests read no resources,
        // so the zeroed counts are enough.
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr,
                                                                            &layout),
                  VK_SUCCESS);
        return layout;
    }
    /* Records into the begun cb: the whole pass over the framebuffer, the
     * pipeline, a 64x32 viewport, the scissor and vkCmdDraw(3, 1, 0, 0). */
    void recordDraw(VkCommandBuffer cb, VkRenderPass pass, VkFramebuffer fb, VkPipeline pipeline,
                    const VkRect2D &scissor) {
        // No clear values are given, which holds only while no attachment of the pass uses a clear
        // load op. A test that clears would have to pass them in here.
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = fb;
        rbi.renderArea = {{0, 0}, {64, 32}};
        dev<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        dev<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                        pipeline);
        // The viewport covers the whole framebuffer with depth 0 to 1 and is the same for every
        // caller; only the scissor varies. Both are recorded before the draw, since a draw uses
        // the state set ahead of it in the command buffer.
        const VkViewport vp{0, 0, 64, 32, 0, 1};
        dev<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &vp);
        dev<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &scissor);
        dev<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        // A failed ASSERT returns from this helper only, not from the test, so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE to stop there as well.
        ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
    }
    /* Submits cb with a fence and waits; *draw is the simulated GPU's work
     * entry of its one draw. No stream may break the rules. */
    void submitOneDraw(VkCommandBuffer cb, size_t *draw) {
        // Both counters are read before the submit, so work and undecodable streams that were
        // already counted are not charged to this command buffer. The loop below starts at this
        // index for the same reason.
        const size_t workBefore = kal_gpu_testctl_work_count();
        const size_t badBefore = kal_gpu_testctl_undecodable_commits();
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fence = VK_NULL_HANDLE;
        ASSERT_EQ(dev<PFN_vkCreateFence>("vkCreateFence")(device, &fenceInfo, nullptr, &fence),
                  VK_SUCCESS);
        VkQueue queue = VK_NULL_HANDLE;
        // Takes queue 0 of family 0, so the fixture's device and the command pool have to use that
        // family too.
        dev<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        EXPECT_EQ(dev<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, fence), VK_SUCCESS);
        // Waits up to 5,000,000,000 ns, that is 5 seconds, so a hang fails the test instead of
        // blocking it. The wait has to come before the work log is read and before the fence is
        // destroyed, as a fence must not be destroyed while a submission still uses it.
        EXPECT_EQ(
            dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 5000000000ull),
            VK_SUCCESS);
        dev<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
        EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), badBefore) << "a stream broke the rules";
        std::vector<size_t> draws;
        // A submission may log other kinds of work besides draws, so entries are filtered by kind.
        // Both draw kinds count, which leaves the choice between them open. The size check that
        // follows also guards draws[0] against an empty vector; when it fails, *draw keeps the
        // caller's value.
        for (size_t i = workBefore; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            ASSERT_EQ(kal_gpu_testctl_work(i, &w), 0);
            if (w.kind == HW_CMD_DRAW || w.kind == HW_CMD_DRAW_INSTANCED)
                draws.push_back(i);
        }
        ASSERT_EQ(draws.size(), 1u) << "exactly the one draw recorded";
        *draw = draws[0];
    }
};

TEST_F(LoaderDraw, RecordedDrawReachesTheGpuFrontEnd) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    const std::vector<uint32_t> vsWords = icdtest::glslToSpirv(kVertex, "vert");
    const std::vector<uint32_t> fsWords = icdtest::glslToSpirv(kFragment, "frag");
    // An empty result means there is no SPIR-V to use, so the test stops before it would create a
    // module with a code size of 0.
    ASSERT_FALSE(vsWords.empty());
    ASSERT_FALSE(fsWords.empty());
    VkShaderModule vs = module(vsWords), fs = module(fsWords);

    // A pass without attachments, drawn into a 64x32 framebuffer.
    VkSubpassDescription sp{};
    // The attachment counts stay 0 here and in the pass below, so the size of the render area
    // comes from the framebuffer alone.
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    VkRenderPass pass = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rci, nullptr, &pass),
              VK_SUCCESS);
    // The this-> is required: the new local variable is already in scope in its own initialiser
    // and hides the method of the same name.
    const VkFramebuffer framebuffer = this->framebuffer(pass, 0, nullptr);
    const VkPipelineLayout layout = emptyLayout();

    // The program the back end links: where it lives and how it is run.
    tscPROGRAM_FIELDS fields = tsc_pipe_testctl_neutral_fields();
    // Distinct values let each expected register below be traced to its field: 0x1200 returns as
    // the program address, 5 and 9 inside the program control word, 0x12 in the vertex output
    // control word, and stateValues[4][0] as HW_SH_STATE_VALUE4. They have to be set before the
    // pipeline is created.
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
    // The scissor lies strictly inside the 64x32 pass on all four sides, so its edges differ from
    // those of the pass. A register holding 64 or 32 would show that the render area was loaded
    // instead.
    ASSERT_NO_FATAL_FAILURE(recordDraw(cb, pass, framebuffer, pipeline, {{8, 4}, {40, 20}}));

    size_t draw = 0;
    ASSERT_NO_FATAL_FAILURE(submitOneDraw(cb, &draw));
    kal_gpu_work w{};
    ASSERT_EQ(kal_gpu_testctl_work(draw, &w), 0);
    EXPECT_EQ(w.primitive, 4u);
    // The count, instance count and first vertex are the first three arguments of vkCmdDraw(3, 1,
    // 0, 0).
    EXPECT_EQ(w.count, 3u);
    EXPECT_EQ(w.instanceCount, 1u);
    EXPECT_EQ(w.first, 0u);
    // The scissor clamped to the pass: left 8, top 4, right 48, bottom 24.
    const struct {
        // Edges sit in the upper 16 bits: 48 << 16 is 0x300000, and the bottom edge with its
        // addend is 0x181111. The plus in the clip bottom entry is not interchangeable with an or,
        // because the addend reaches past bit 15 and carries: 0x180000 + 0xFFFFF is 0x27FFFF,
        // while an or would give 0x1FFFFF.
        uint32_t reg, value;
    } expected[] = {
        {HW_PA_SCISSOR_LEFT, 8u << 16},
        {HW_PA_SCISSOR_TOP, 4u << 16},
        {HW_PA_SCISSOR_RIGHT, 48u << 16},
        {HW_PA_SCISSOR_BOTTOM, (24u << 16) + 0x1111},
        {HW_PA_CLIP_RIGHT, (48u << 16) | 0xFFFF},
        {HW_PA_CLIP_BOTTOM, (24u << 16) + 0xFFFFF},
        // The program's instance words and the pipeline's pre-baked words.
        {HW_SH_PROGRAM_ADDRESS, 0x1200},
        {HW_SH_PROGRAM_CONTROL,
         hw_sh_program_control_control(5) |
             hw_sh_program_control_bits_12_8(HW_SH_PROGRAM_CONTROL_BITS_12_8_ALL) |
             hw_sh_program_control_register_count(9)},
        {HW_VS_OUTPUT_CONTROL,
         hw_vs_output_control_control(0x12) |
             hw_vs_output_control_bits_27_24(HW_VS_OUTPUT_CONTROL_BITS_27_24_ALL) |
             hw_vs_output_control_bits_21_16(HW_VS_OUTPUT_CONTROL_BITS_21_16_ALL)},
        {HW_VS_OUTPUT_FIXED, HW_VS_OUTPUT_FIXED_DEFAULT},
        {HW_PA_RASTER_CONFIG, 0x10},
        {HW_SH_STATE_VALUE4, 0x77},
    };
    // EXPECT keeps the loop going, so one run reports every register that differs. Both sides pass
    // through hwDescribe with the same register, so the described forms are compared rather than
    // the bare numbers.
    for (const auto &e : expected) {
        uint32_t v = 0;
        EXPECT_EQ(kal_gpu_testctl_work_register(draw, e.reg, &v), 0) << std::hex << e.reg;
        EXPECT_EQ(icdtest::hwDescribe(e.reg, v), icdtest::hwDescribe(e.reg, e.value));
    }
    // Only checks that this register can be read at the draw; its value is not compared.
    uint32_t flush = 0;
    EXPECT_EQ(kal_gpu_testctl_work_register(draw, HW_FE_CACHE_FLUSH, &flush), 0);

    // The fence wait has already ended the GPU's use of these objects. The pool goes first and
    // takes the command buffer with it, before the pipeline, framebuffer and pass which that
    // buffer recorded.
    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
    dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
    dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
    dev<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
    dev<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, vs, nullptr);
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, fs, nullptr);
}

// A pipeline with two RGBA8 colour attachments, the second written in R
// and G only: at the draw, the render-target words the pipeline baked are
// in the registers (the second target's write mask, the output
// configuration with both targets normalised and two targets counted, the
// class word, the raster control word) and the pixel-shader output mode
// holds the program's output word with the output class's top bits.
class LoaderDrawTargets : public LoaderDraw {
  protected:
    /* Render targets with their own write masks need independent blend. */
    const void *deviceFeatures() const override {
        // Static, so the returned pointer stays valid after the call. The lambda builds it once,
        // and the value initialisation leaves every other feature off. Without independentBlend,
        // Vulkan requires all colour attachments to have identical blend states, which the
        // differing write masks of this test would break.
        static VkPhysicalDeviceFeatures2 features = [] {
            VkPhysicalDeviceFeatures2 f{};
            f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
            f.features.independentBlend = VK_TRUE;
            return f;
        }();
        return &features;
    }
};

TEST_F(LoaderDrawTargets, PrebakedRenderTargetWordsReachTheDraw) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    // Locations 0 and 1 match the subpass's two colour references. The constants written do not
    // matter to the result, since the test reads registers and never the pixels.
    const char *twoOutputs = "#version 450\n"
                             "layout(location = 0) out vec4 a;\n"
                             "layout(location = 1) out vec4 b;\n"
                             "void main() { a = vec4(1.0); b = vec4(0.5); }\n";
    const std::vector<uint32_t> vsWords = icdtest::glslToSpirv(kVertex, "vert");
    const std::vector<uint32_t> fsWords = icdtest::glslToSpirv(twoOutputs, "frag");
    ASSERT_FALSE(vsWords.empty());
    ASSERT_FALSE(fsWords.empty());
    VkShaderModule vs = module(vsWords), fs = module(fsWords);

    constexpr VkFormat kFormat = VK_FORMAT_R8G8B8A8_UNORM;
    // The index ties everything together: images[i], memories[i] and views[i] make up attachment
    // i, which colour reference i and shader location i write to.
    VkImage images[2] = {};
    VkDeviceMemory memories[2] = {};
    VkImageView views[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = kFormat;
        // The same size as the framebuffer that the helper creates; a smaller image would make
        // that framebuffer invalid.
        ci.extent = {64, 32, 1};
        ci.mipLevels = ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        ASSERT_EQ(dev<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, &images[i]),
                  VK_SUCCESS);
        VkMemoryRequirements req{};
        dev<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, images[i],
                                                                              &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        // Picks the lowest memory type the image allows: bits 0b0110 give index 1. The builtin is
        // undefined for 0, but Vulkan guarantees at least one set bit. No host-visible type is
        // sought because the memory is never mapped.
        ai.memoryTypeIndex = static_cast<uint32_t>(__builtin_ctz(req.memoryTypeBits));
        ASSERT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &ai, nullptr, &memories[i]),
                  VK_SUCCESS);
        // Offset 0 works for both images as each has its own allocation. Memory has to be bound
        // before the view is created.
        ASSERT_EQ(
            dev<PFN_vkBindImageMemory>("vkBindImageMemory")(device, images[i], memories[i], 0),
            VK_SUCCESS);
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = images[i];
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = kFormat;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        ASSERT_EQ(dev<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &views[i]),
                  VK_SUCCESS);
    }
    VkAttachmentDescription att[2] = {};
    for (auto &a : att) {
        a.format = kFormat;
        a.samples = VK_SAMPLE_COUNT_1_BIT;
        // The old contents are not needed, which goes with the undefined initial layout below and
        // with recordDraw giving no clear values.
        a.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        a.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    }
    // The position in this array is the shader's output location, and the first member is the
    // attachment index. The layout equals the attachments' final layout, so the end of the pass
    // needs no change of layout.
    const VkAttachmentReference refs[2] = {{0, VK_IMAGE_LAYOUT_GENERAL},
                                           {1, VK_IMAGE_LAYOUT_GENERAL}};
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sp.colorAttachmentCount = 2;
    sp.pColorAttachments = refs;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 2;
    rci.pAttachments = att;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    VkRenderPass pass = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rci, nullptr, &pass),
              VK_SUCCESS);
    const VkFramebuffer framebuffer = this->framebuffer(pass, 2, views);
    const VkPipelineLayout layout = emptyLayout();

    // The program's colour outputs: locations 0 and 1, each its own
    // target; its output class and output word.
    tscPROGRAM_FIELDS fields = tsc_pipe_testctl_neutral_fields();
    // For l = 1 the second table entry holds the single location 1, and renderTargets[1] sends it
    // to target 1. Swapped targets would therefore differ from what is set up here.
    for (uint32_t l = 0; l < 2; ++l) {
        fields.outputTable[l].locationCount = 1;
        fields.outputTable[l].locations[0] = l;
        fields.renderTargets[l] = static_cast<int32_t>(l);
    }
    fields.outputTableCount = 2;
    // The two words meet in one register: only the class's top bit of each byte is kept, so
    // 0x00800001 gives 0x00800000, and combined with 0x12 the expected pixel-shader output is
    // 0x00800012. The class's low bit 1 must not appear there.
    fields.outputClass = 0x00800001;
    fields.psOutputWord = 0x12;
    tsc_pipe_testctl_set_program_fields(&fields);
    // The masks differ on purpose: all four channels for target 0, and R | G = 0x1 | 0x2 = 0x3 for
    // target 1. Blending itself stays disabled through the zero initialisation.
    VkPipelineColorBlendAttachmentState blends[2] = {};
    blends[0].colorWriteMask = 0xF;
    blends[1].colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT;
    VkPipeline pipeline = VK_NULL_HANDLE;
    // The result is stored and asserted only after the program fields have been handed back with
    // null, so that call also runs when creation fails.
    const VkResult created = loadertest::createDrawPipeline(
        dev<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines"), device, vs, fs, layout,
        pass, &pipeline, 2, blends);
    tsc_pipe_testctl_set_program_fields(nullptr);
    ASSERT_EQ(created, VK_SUCCESS);

    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(loadertest::beginPrimary(gdpa, device, &pool, &cb));
    // The scissor covers the whole pass, as clipping plays no part in this test.
    ASSERT_NO_FATAL_FAILURE(recordDraw(cb, pass, framebuffer, pipeline, {{0, 0}, {64, 32}}));
    size_t draw = 0;
    ASSERT_NO_FATAL_FAILURE(submitOneDraw(cb, &draw));

    const struct {
        // Mask registers are indexed by target, so + 1 selects target 1, whose mask 0x3 moves up
        // four bits to 0x30. In the output configuration the shift binds tighter than the or, so
        // the word is 0x7 | 0x100 = 0x107.
        uint32_t reg, value;
    } expected[] = {
        {HW_PE_TARGET_MASKS + 1, 0x3u << 4}, // render target 1 writes R and G
        // Depth-stage flag, targets 0 and 1 normalised, two targets.
        {HW_SH_OUTPUT_CONFIG, 0x1u | 0x2u | 0x4u | 1u << 8},
        {HW_SH_OUTPUT_CLASS, 0x0},              // both classes 0
        {HW_PA_RASTER_CONTROL, 0x0},            // no raster control bits
        {HW_SH_PS_OUTPUT, 0x12u | 0x00800000u}, // output word, class bits 7/15/23/31
    };
    // Two entries expect 0 and v also starts at 0, so the value check alone could pass on a read
    // that failed without writing v. The status check covers that case.
    for (const auto &e : expected) {
        uint32_t v = 0;
        EXPECT_EQ(kal_gpu_testctl_work_register(draw, e.reg, &v), 0) << std::hex << e.reg;
        EXPECT_EQ(v, e.value) << std::hex << e.reg;
    }

    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
    dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
    dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
    dev<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
    dev<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
    // Each view is destroyed before its image, and each image before the memory bound to it. The
    // framebuffer that refers to the views is already gone by then.
    for (uint32_t i = 0; i < 2; ++i) {
        dev<PFN_vkDestroyImageView>("vkDestroyImageView")(device, views[i], nullptr);
        dev<PFN_vkDestroyImage>("vkDestroyImage")(device, images[i], nullptr);
        dev<PFN_vkFreeMemory>("vkFreeMemory")(device, memories[i], nullptr);
    }
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, vs, nullptr);
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, fs, nullptr);
}

} // namespace
