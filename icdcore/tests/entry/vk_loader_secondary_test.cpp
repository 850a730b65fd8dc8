// Secondary command buffers executed by primaries, end to end through the
// real loader under the Khronos validation layer: the simulated GPU's front
// end runs every draw of the secondaries in the order the primaries
// execute them, each with the scissor of the pass it was executed in, equal
// to the scissor of the same draw recorded directly in that pass.
#include <gtest/gtest.h>

#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "../glsl_spirv.h"
#include "loader_validation_fixture.h"

namespace {

// The corner comes from gl_VertexIndex, which in Vulkan already includes the draw's first vertex:
// a draw of 3 vertices from 1 runs indices 1, 2, 3 and puts them at (1, -1), (-1, 1), (1, 1). The
// cases never look at what the triangle covers, so the first vertex is free to serve as a tag for
// the draw.
const char *kVertex = "#version 450\n"
                      "void main() {\n"
                      "  vec2 p = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);\n"
                      "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                      "}\n";
// Writes no output because the passes and renderings here have no attachments. With no pixels to
// read back, the cases compare the scissor registers instead.
const char *kFragment = "#version 450\n"
                        "void main() {}\n";

// The scissor registers a draw runs with.
constexpr uint32_t kScissorRegs[6] = {HW_PA_SCISSOR_LEFT,   HW_PA_SCISSOR_TOP, HW_PA_SCISSOR_RIGHT,
                                      HW_PA_SCISSOR_BOTTOM, HW_PA_CLIP_RIGHT,  HW_PA_CLIP_BOTTOM};
using Scissor = std::vector<uint32_t>;

// The scissor words worked out by hand for a scissor rectangle clamped to
// [0, right) x [0, bottom) (the viewport covers it).
Scissor expectedScissor(uint32_t l, uint32_t t, uint32_t r, uint32_t b) {
    // The words stand in the order of kScissorRegs, the order drawn() collects them in. r and b
    // are exclusive ends, not sizes. For (10, 10, 64, 32) the words are 0xA0000, 0xA0000,
    // 0x400000, 0x201111, 0x40FFFF, 0x2FFFFF. The last word is a sum, not an OR, since 0xFFFFF
    // reaches into the bits of b: b = 58 gives 0x3A0000 + 0xFFFFF = 0x49FFFF.
    return {l << 16, t << 16, r << 16, (b << 16) + 0x1111, (r << 16) | 0xFFFF, (b << 16) + 0xFFFFF};
}

// Holds the objects the cases share and the helpers that record with them. Handles start as null,
// so TearDown can run after a SetUp that stopped halfway: Vulkan's destroy calls ignore a null
// handle.
class LoaderSecondary : public loadertest::ValidatedDevice {
  protected:
    // A member rather than a local, because deviceFeatures() hands out its address and the record
    // has to outlive that call. Without the feature the vkCmdBeginRendering case would not be
    // valid use.
    VkPhysicalDeviceDynamicRenderingFeatures dynamicRendering{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES, nullptr, VK_TRUE};
    const void *deviceFeatures() const override { return &dynamicRendering; }

    VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    // One pipeline per way of drawing: passPipeline goes with draws inside the render pass,
    // renderingPipeline with draws inside vkCmdBeginRendering. They are not interchangeable.
    VkPipeline passPipeline = VK_NULL_HANDLE, renderingPipeline = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    // Filled by framebuffer() and destroyed in TearDown, so a case can create as many as it likes
    // and need not destroy them.
    std::vector<VkFramebuffer> framebuffers;

    // The order matters: pipeline() reads vs, fs and layout from the members, and takes the pass
    // as its argument, so all four have to exist before the two pipelines are made.
    void SetUp() override {
        ValidatedDevice::SetUp();
        // A fatal failure inside the base SetUp returns only from that function, so the device is
        // checked again here before anything is created on it.
        ASSERT_NE(device, VK_NULL_HANDLE);
        vs = module(icdtest::glslToSpirv(kVertex, "vert"));
        fs = module(icdtest::glslToSpirv(kFragment, "frag"));
        // The subpass names no attachments, which is why the framebuffers need no image views and
        // bring nothing but a size.
        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        VkRenderPassCreateInfo rci{};
        rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rci.subpassCount = 1;
        rci.pSubpasses = &sp;
        ASSERT_EQ(dev<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rci, nullptr, &pass),
                  VK_SUCCESS);
        // No descriptor sets and no push constants, as the two shaders read neither.
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        ASSERT_EQ(dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr,
                                                                            &layout),
                  VK_SUCCESS);
        passPipeline = pipeline(pass);
        renderingPipeline = pipeline(VK_NULL_HANDLE);
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Lets vkBeginCommandBuffer reset a buffer that was already recorded.
        // SimultaneousUseInOnePrimaryTwiceAndInTwoPrimaries depends on it when it begins its
        // secondary and its second primary a second time.
        pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        ASSERT_EQ(dev<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pci, nullptr, &pool),
                  VK_SUCCESS);
    }
    void TearDown() override {
        if (device != VK_NULL_HANDLE) {
            // Nothing below may be destroyed while the queue still uses it, and a case that failed
            // early may not have waited for its own work.
            dev<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
            // Destroying the pool also frees the primaries and secondaries allocated from it, so
            // no case frees a command buffer itself.
            dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
            for (VkFramebuffer f : framebuffers)
                dev<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, f, nullptr);
            for (VkPipeline p : {passPipeline, renderingPipeline})
                dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
            dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
            dev<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
            for (VkShaderModule m : {vs, fs})
                dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
        }
        // Comes last, after the objects made on the device are gone.
        ValidatedDevice::TearDown();
    }

    // Checks with EXPECT, since ASSERT cannot be used in a function that returns a value. On
    // failure the handle comes back null and the test goes on, already marked as failed.
    VkShaderModule module(const std::vector<uint32_t> &words) {
        EXPECT_FALSE(words.empty());
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // codeSize counts bytes while the vector counts 32-bit words.
        ci.codeSize = words.size() * 4;
        ci.pCode = words.data();
        VkShaderModule m = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &ci, nullptr, &m),
                  VK_SUCCESS);
        return m;
    }

    /* A pipeline without attachments with dynamic viewport and scissor, for
     * the render pass, or for dynamic rendering when rp is null. */
    VkPipeline pipeline(VkRenderPass rp) {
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
        VkPipelineViewportStateCreateInfo viewport{};
        viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        // Only the counts are given. The rectangles themselves are dynamic state, so the pointers
        // may stay null and draw() has to set both before it draws.
        viewport.viewportCount = viewport.scissorCount = 1;
        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        // Has to be 1.0 as long as the wideLines feature is not enabled, even though no lines are
        // drawn.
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
        // Zero colour formats and no depth or stencil format, to match the renderings without
        // attachments. It is chained only when rp is null, the case where no render pass describes
        // the attachments.
        VkPipelineRenderingCreateInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        VkGraphicsPipelineCreateInfo gci{};
        gci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        gci.pNext = rp == VK_NULL_HANDLE ? &rendering : nullptr;
        gci.stageCount = 2;
        gci.pStages = stages;
        gci.pVertexInputState = &vertex;
        gci.pInputAssemblyState = &assembly;
        gci.pViewportState = &viewport;
        gci.pRasterizationState = &raster;
        gci.pMultisampleState = &multisample;
        gci.pColorBlendState = &blend;
        gci.pDynamicState = &dynamic;
        gci.layout = layout;
        gci.renderPass = rp;
        VkPipeline p = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                      device, VK_NULL_HANDLE, 1, &gci, nullptr, &p),
                  VK_SUCCESS);
        return p;
    }

    // Without attachments the width and height are the whole content of the framebuffer. Callers
    // pass the same size to beginPass(), so the render area covers it fully.
    VkFramebuffer framebuffer(uint32_t w, uint32_t h) {
        VkFramebufferCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fci.renderPass = pass;
        fci.width = w;
        fci.height = h;
        fci.layers = 1;
        VkFramebuffer f = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fci, nullptr, &f),
                  VK_SUCCESS);
        framebuffers.push_back(f);
        return f;
    }

    VkCommandBuffer allocate(VkCommandBufferLevel level) {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.level = level;
        ai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ai, &cb),
                  VK_SUCCESS);
        return cb;
    }

    // No usage flags: a primary recorded here is submitted once and waited for before it is begun
    // again.
    void beginPrimary(VkCommandBuffer cb) {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(dev<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
    }

    /* A secondary continuing the render pass without naming a framebuffer
     * (next null), or a dynamic rendering (next: the inheritance record),
     * that draws 3 vertices from first with the scissor. */
    VkCommandBuffer secondary(uint32_t first, const VkRect2D &scissor, const void *next,
                              VkCommandBufferUsageFlags extra = 0) {
        // The inheritance record leaves the framebuffer null, which Vulkan allows. The size of the
        // pass is therefore unknown while the secondary is recorded, and the same recording can be
        // executed in passes of different sizes.
        VkCommandBuffer cb = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
        VkCommandBufferInheritanceInfo inh{};
        inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
        inh.pNext = next;
        // A secondary names a render pass or chains a rendering record, not both, so next decides
        // this field and also the pipeline bound below.
        inh.renderPass = next == nullptr ? pass : VK_NULL_HANDLE;
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        // The continue bit says that the buffer runs entirely inside a pass or rendering begun by
        // the primary. extra adds simultaneous use where one recording is executed more than once.
        bi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT | extra;
        bi.pInheritanceInfo = &inh;
        EXPECT_EQ(dev<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
        // A secondary inherits no pipeline, viewport or scissor from the primary, so draw() sets
        // all three within the secondary itself.
        draw(cb, next == nullptr ? passPipeline : renderingPipeline, first, scissor);
        EXPECT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        return cb;
    }

    // first reaches the front end's record as the first vertex, which is how the cases tell one
    // draw from another. The viewport of 4096 x 4096 is larger than any pass used here, so it
    // never narrows the expected scissor.
    void draw(VkCommandBuffer cb, VkPipeline p, uint32_t first, const VkRect2D &scissor) {
        dev<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        const VkViewport vp{0, 0, 4096, 4096, 0, 1};
        dev<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &vp);
        dev<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &scissor);
        dev<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, first, 0);
    }

    // contents has to fit what follows: the secondary value allows execute() and no direct draws,
    // inline allows draw() and no execute().
    void beginPass(VkCommandBuffer cb, VkFramebuffer f, uint32_t w, uint32_t h,
                   VkSubpassContents contents) {
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = f;
        rbi.renderArea = {{0, 0}, {w, h}};
        dev<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, contents);
    }

    // The secondaries run in the order of the vector, and the same handle may stand in it twice if
    // it was begun for simultaneous use.
    void execute(VkCommandBuffer primary, std::vector<VkCommandBuffer> secondaries) {
        dev<PFN_vkCmdExecuteCommands>("vkCmdExecuteCommands")(
            primary, static_cast<uint32_t>(secondaries.size()), secondaries.data());
    }

    // All buffers go into one submission, so they are pending together and start in the order of
    // the vector. Waiting for the idle queue makes the record complete before drawn() reads it.
    void submitAndWait(std::vector<VkCommandBuffer> cbs) {
        VkQueue queue = VK_NULL_HANDLE;
        dev<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = static_cast<uint32_t>(cbs.size());
        si.pCommandBuffers = cbs.data();
        ASSERT_EQ(dev<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE),
                  VK_SUCCESS);
        ASSERT_EQ(dev<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
    }

    /* The draws the front end ran since the last reset: first vertex and
     * the scissor words in force. */
    struct Drawn {
        // The tag given to draw(), not a position in the record.
        uint32_t first;
        Scissor scissor;
    };
    // Reads what the test control kept of the work that ran, so a case resets it right before
    // submitting. i counts work of all kinds, while the result holds draws alone; the register
    // query has to use i and not the index of the draw.
    static std::vector<Drawn> drawn() {
        std::vector<Drawn> out;
        for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            EXPECT_EQ(kal_gpu_testctl_work(i, &w), 0);
            if (w.kind != HW_CMD_DRAW && w.kind != HW_CMD_DRAW_INSTANCED)
                continue;
            Drawn d{w.first, {}};
            for (uint32_t r : kScissorRegs) {
                // If the query fails and stores nothing, this marker stays in the words and the
                // comparison fails visibly instead of matching a stale value.
                uint32_t v = 0xBAD0BAD0u;
                EXPECT_EQ(kal_gpu_testctl_work_register(i, r, &v), 0) << std::hex << r;
                d.scissor.push_back(v);
            }
            out.push_back(d);
        }
        return out;
    }
};

// Two secondaries continuing the render pass, executed in a 64x32 pass and
// again (with a draw of the primary between them) in a 1920x1080 pass, then
// the same draws recorded directly in both passes: every draw runs in
// order, each with its own pass's clamp, and each executed draw with the
// words of its directly recorded twin.
TEST_F(LoaderSecondary, RenderPassContinueDrawsInOrderWithEachPassState) {
    // wide ends at 10 + 100 = 110, so the 64x32 pass cuts it and the 1920x1080 pass does not. tall
    // ends at 3004 by 3002 and is cut by both.
    const VkRect2D wide{{10, 10}, {100, 100}};
    const VkRect2D tall{{4, 2}, {3000, 3000}};
    // Executed twice in one primary: simultaneous use, as Vulkan asks.
    const VkCommandBufferUsageFlags twice = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
    // Both are recorded before any framebuffer exists, so their draws cannot carry a clamp fixed
    // at recording time.
    VkCommandBuffer s1 = secondary(1, wide, nullptr, twice);
    VkCommandBuffer s2 = secondary(2, tall, nullptr, twice);
    const VkFramebuffer small = framebuffer(64, 32), large = framebuffer(1920, 1080);
    VkCommandBuffer primary = allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    beginPrimary(primary);
    beginPass(primary, small, 64, 32, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
    execute(primary, {s1, s2});
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(primary);
    // The primary's own draw needs a pass of its own, begun inline. It sets its state again,
    // because state is undefined in a primary after it has executed secondaries. The tag 7 is used
    // by no other draw.
    beginPass(primary, large, 1920, 1080, VK_SUBPASS_CONTENTS_INLINE);
    draw(primary, passPipeline, 7, wide);
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(primary);
    beginPass(primary, large, 1920, 1080, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
    // The reverse of the first execution, so a fixed order of the secondaries would show up in the
    // tags.
    execute(primary, {s2, s1});
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(primary);
    // The direct twins.
    for (VkFramebuffer f : {small, large}) {
        const uint32_t w = f == small ? 64 : 1920, h = f == small ? 32 : 1080;
        beginPass(primary, f, w, h, VK_SUBPASS_CONTENTS_INLINE);
        draw(primary, passPipeline, 1, wide);
        draw(primary, passPipeline, 2, tall);
        dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(primary);
    }
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(primary), VK_SUCCESS);
    // Comes after all recording and right before the submission, so the count below is that of
    // this submission alone.
    kal_gpu_testctl_reset();
    submitAndWait({primary});
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u) << "a stream broke the rules";

    const Scissor wideSmall = expectedScissor(10, 10, 64, 32);
    const Scissor tallSmall = expectedScissor(4, 2, 64, 32);
    // wide keeps its own end of 110 here, while tallLarge takes the whole 1920x1080. A clamp left
    // over from the small pass would give 64 and 32.
    const Scissor wideLarge = expectedScissor(10, 10, 110, 110);
    const Scissor tallLarge = expectedScissor(4, 2, 1920, 1080);
    const std::vector<Drawn> d = drawn();
    const Drawn expected[] = {
        {1, wideSmall}, {2, tallSmall}, {7, wideLarge}, {2, tallLarge}, {1, wideLarge},
        {1, wideSmall}, {2, tallSmall}, {1, wideLarge}, {2, tallLarge},
    };
    // Fatal, because the loop indexes expected with the same i and must not run past its end.
    ASSERT_EQ(d.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < d.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d[i].first, expected[i].first);
        EXPECT_EQ(d[i].scissor, expected[i].scissor);
    }
    // Executed words equal the directly recorded ones.
    EXPECT_EQ(d[0].scissor, d[5].scissor);
    // Entries 4 and 7 are both draw 1 in the 1920x1080 pass, one executed from a secondary and one
    // direct. The other twins are held equal through the table above.
    EXPECT_EQ(d[4].scissor, d[7].scissor);
}

// A secondary that inherits a dynamic rendering, executed inside a
// rendering whose area does not start at the origin: the scissor is clamped
// to that area, as the same draw recorded directly in the rendering is.
TEST_F(LoaderSecondary, DynamicRenderingInheritanceTakesTheRenderingArea) {
    VkCommandBufferInheritanceRenderingInfo inh{};
    inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO;
    // Has to equal the sample count of renderingPipeline. The colour attachment count stays 0 and
    // the formats undefined, like the rendering begun below.
    inh.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    const VkRect2D sc{{0, 0}, {1000, 1000}};
    VkCommandBuffer s = secondary(5, sc, &inh);
    VkCommandBuffer primary = allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    beginPrimary(primary);
    VkRenderingInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    // The area ends at 16 + 100 = 116 and 8 + 50 = 58, the right and bottom expected below. Taking
    // the extent alone would give 100 and 50.
    ri.renderArea = {{16, 8}, {100, 50}};
    ri.layerCount = 1;
    ri.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
    dev<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(primary, &ri);
    execute(primary, {s});
    dev<PFN_vkCmdEndRendering>("vkCmdEndRendering")(primary);
    // The same rendering again, now with its contents recorded inline, for the directly recorded
    // twin.
    ri.flags = 0;
    dev<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(primary, &ri);
    draw(primary, renderingPipeline, 6, sc);
    dev<PFN_vkCmdEndRendering>("vkCmdEndRendering")(primary);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(primary), VK_SUCCESS);
    kal_gpu_testctl_reset();
    submitAndWait({primary});
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    const std::vector<Drawn> d = drawn();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].first, 5u);
    EXPECT_EQ(d[1].first, 6u);
    // Left and top stay the scissor's own 0, 0 and do not move to the area's origin 16, 8: the
    // area lowers the right and bottom ends only.
    EXPECT_EQ(d[0].scissor, expectedScissor(0, 0, 116, 58));
    EXPECT_EQ(d[0].scissor, d[1].scissor);
}

// One simultaneous-use secondary executed twice in one primary and once in
// a second primary of another size, both submitted together: three draws,
// each with its primary's size; re-recording the secondary afterwards
// starts it from nothing.
TEST_F(LoaderSecondary, SimultaneousUseInOnePrimaryTwiceAndInTwoPrimaries) {
    // Larger than both passes, so the clamped words are exactly the size of the pass and show
    // which pass a draw ran in.
    const VkRect2D sc{{0, 0}, {5000, 5000}};
    VkCommandBuffer s = secondary(3, sc, nullptr, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT);
    const VkFramebuffer a = framebuffer(640, 480), b = framebuffer(200, 100);
    VkCommandBuffer p1 = allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    VkCommandBuffer p2 = allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    beginPrimary(p1);
    beginPass(p1, a, 640, 480, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
    execute(p1, {s, s});
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(p1);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(p1), VK_SUCCESS);
    beginPrimary(p2);
    beginPass(p2, b, 200, 100, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
    execute(p2, {s});
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(p2);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(p2), VK_SUCCESS);
    kal_gpu_testctl_reset();
    // p1 goes first, so draws 0 and 1 are its two executions of s and draw 2 belongs to p2.
    submitAndWait({p1, p2});
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    std::vector<Drawn> d = drawn();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].scissor, expectedScissor(0, 0, 640, 480));
    EXPECT_EQ(d[1].scissor, expectedScissor(0, 0, 640, 480));
    EXPECT_EQ(d[2].scissor, expectedScissor(0, 0, 200, 100));
    for (const Drawn &x : d)
        EXPECT_EQ(x.first, 3u);

    // Re-recorded with another draw after the primaries ran: the primary
    // recorded anew executes only the new draw.
    VkCommandBufferInheritanceInfo inh{};
    // Beginning s again is allowed because submitAndWait() has left no buffer pending. It also
    // invalidates p1 and p2, which had recorded s, so p2 is recorded anew below before it is
    // submitted.
    inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
    inh.renderPass = pass;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // Without simultaneous use this time: the new recording is executed once, in one primary.
    bi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
    bi.pInheritanceInfo = &inh;
    ASSERT_EQ(dev<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(s, &bi), VK_SUCCESS);
    // The tag differs from the earlier 3. If the old draw survived the new recording, the count
    // would not be 1 or the tag would not be 9.
    draw(s, passPipeline, 9, sc);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(s), VK_SUCCESS);
    beginPrimary(p2);
    beginPass(p2, b, 200, 100, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
    execute(p2, {s});
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(p2);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(p2), VK_SUCCESS);
    kal_gpu_testctl_reset();
    submitAndWait({p2});
    d = drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].first, 9u);
    EXPECT_EQ(d[0].scissor, expectedScissor(0, 0, 200, 100));
}

} // namespace
