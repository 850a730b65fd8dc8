// Draws of this driver judged by lavapipe through one loader: each case
// records the same draw with the same SPIR-V on both devices into a cleared
// RGBA8 target and the two images must agree byte for byte. A difference is
// a fault of the draw words or of the simulated GPU's executor.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../glsl_spirv.h"
#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

constexpr uint32_t kSize = 32;

const char *kVertex = "#version 450\n"
                      "layout(location = 0) in vec2 pos;\n"
                      "layout(location = 1) in vec4 colour;\n"
                      "layout(location = 0) out vec4 v;\n"
                      "void main() {\n"
                      "  gl_Position = vec4(pos + vec2(0.25 * gl_InstanceIndex, 0.0), 0.0, 1.0);\n"
                      "  gl_PointSize = 1.0;\n"
                      "  v = colour;\n"
                      "}\n";
const char *kFragment = "#version 450\n"
                        "layout(location = 0) in vec4 v;\n"
                        "layout(location = 0) out vec4 o;\n"
                        "void main() { o = v; }\n";

struct Vertex {
    float x, y, r, g, b, a;
};

/* Rasteriser and blend state of a draw. */
struct Raster {
    VkCullModeFlags cull;
    VkFrontFace front;
    bool blend;
    VkBlendFactor srcColor, dstColor;
    VkBlendOp op;
    uint32_t writeMask;
};
const Raster kPlain{VK_CULL_MODE_NONE,
                    VK_FRONT_FACE_COUNTER_CLOCKWISE,
                    false,
                    VK_BLEND_FACTOR_ONE,
                    VK_BLEND_FACTOR_ZERO,
                    VK_BLEND_OP_ADD,
                    0xF};

/* One draw: its vertices and indices, topology, viewport, scissor, the
 * draw's counts and the rasteriser and blend state. */
struct Case {
    const char *name;
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices; /* empty: not indexed */
    bool index32;
    bool restart;
    VkPrimitiveTopology topology;
    VkViewport viewport;
    VkRect2D scissor;
    uint32_t count, instances, first;
    Raster raster;
};

const std::vector<Vertex> kTriangle = {
    {-0.8f, -0.9f, 1, 0, 0, 1}, {0.9f, -0.6f, 0, 1, 0, 1}, {-0.2f, 0.85f, 0, 0, 1, 1}};
const std::vector<Vertex> kQuad = {{-0.7f, -0.7f, 1, 1, 0, 1},
                                   {0.7f, -0.7f, 0, 1, 1, 1},
                                   {-0.7f, 0.7f, 1, 0, 1, 1},
                                   {0.7f, 0.7f, 0.5f, 0.25f, 1, 1}};
/* Left: clockwise in framebuffer space (y down); right: counter-clockwise. */
const std::vector<Vertex> kTwoWindings = {
    {-0.9f, -0.8f, 1, 0, 0, 0.5f}, {-0.1f, -0.8f, 0, 1, 0, 0.5f}, {-0.5f, 0.8f, 0, 0, 1, 0.5f},
    {0.1f, -0.8f, 1, 1, 0, 0.5f},  {0.5f, 0.8f, 0, 1, 1, 0.5f},   {0.9f, -0.8f, 1, 0, 1, 0.5f}};
const VkViewport kFull{0, 0, float(kSize), float(kSize), 0, 1};
const VkRect2D kAll{{0, 0}, {kSize, kSize}};

const Case kCases[] = {
    {"vertex_colours",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     3,
     1,
     0,
     kPlain},
    {"scissor",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     {{5, 7}, {17, 11}},
     3,
     1,
     0,
     kPlain},
    {"flipped_viewport",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     {0, float(kSize), float(kSize), -float(kSize), 0, 1},
     kAll,
     3,
     1,
     0,
     kPlain},
    {"offset_viewport",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     {6, 4, 20, 16, 0, 1},
     kAll,
     3,
     1,
     0,
     kPlain},
    {"strip_first_vertex",
     kQuad,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
     kFull,
     kAll,
     3,
     1,
     1,
     kPlain},
    {"indexed16_restart",
     kQuad,
     {0, 1, 2, 0xFFFF, 1, 3, 2},
     false,
     true,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
     kFull,
     kAll,
     7,
     1,
     0,
     kPlain},
    {"indexed32",
     kQuad,
     {0, 1, 2, 2, 1, 3},
     true,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     6,
     1,
     0,
     kPlain},
    {"instanced",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     {0, 0, float(kSize) / 2, float(kSize) / 2, 0, 1},
     kAll,
     3,
     3,
     0,
     kPlain},
    {"lines",
     kQuad,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
     kFull,
     kAll,
     4,
     1,
     0,
     kPlain},
    {"points",
     kQuad,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
     kFull,
     kAll,
     4,
     1,
     0,
     kPlain},
    /* A clockwise and a counter-clockwise triangle (in framebuffer space)
     * under each cull mode and front face. */
    {"cull_back",
     kTwoWindings,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     6,
     1,
     0,
     {VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE, false, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF}},
    {"cull_front_clockwise",
     kTwoWindings,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     6,
     1,
     0,
     {VK_CULL_MODE_FRONT_BIT, VK_FRONT_FACE_CLOCKWISE, false, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF}},
    {"cull_both",
     kTwoWindings,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     6,
     1,
     0,
     {VK_CULL_MODE_FRONT_AND_BACK, VK_FRONT_FACE_CLOCKWISE, false, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF}},
    {"blend_alpha",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     3,
     1,
     0,
     {VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, true, VK_BLEND_FACTOR_SRC_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, 0xF}},
    {"blend_subtract_dst",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     3,
     1,
     0,
     {VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, true, VK_BLEND_FACTOR_DST_COLOR,
      VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT, 0xF}},
    {"write_mask",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     3,
     1,
     0,
     {VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, false, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_A_BIT}},
};

class DrawJudge : public icdtest::LoaderJudge, public ::testing::WithParamInterface<Case> {
  protected:
    DrawJudge() { validate = true; }
    /* Records a draw command in place of the case's vkCmdDraw or
     * vkCmdDrawIndexed; the buffers it makes are released after the
     * submission. */
    using Issue = std::function<void(const icdtest::Gpu &, VkCommandBuffer,
                                     std::vector<icdtest::LoaderJudge::HostBuffer> *)>;
    /* The vertex program and the pipeline's vertex input (null: the
     * vertices of the case at binding 0). */
    const char *vertexProgram = kVertex;
    const VkPipelineVertexInputStateCreateInfo *vertexInput = nullptr;
    /* The target's texels after the case's draw on g. */
    std::vector<uint8_t> draw(const icdtest::Gpu &g, const Case &c,
                              const char *fragment = kFragment, bool pushConstants = false,
                              const Issue &issue = nullptr) {
        std::vector<uint8_t> out;
        const std::vector<uint32_t> vs = icdtest::glslToSpirv(vertexProgram, "vert");
        const std::vector<uint32_t> fs = icdtest::glslToSpirv(fragment, "frag");
        EXPECT_FALSE(vs.empty() || fs.empty()) << "glslangValidator is needed";
        if (vs.empty() || fs.empty())
            return out;
        VkDevice dev = g.device;
        VkShaderModule modules[2] = {};
        const std::vector<uint32_t> *codes[2] = {&vs, &fs};
        for (int i = 0; i < 2; ++i) {
            VkShaderModuleCreateInfo mi{};
            mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            mi.codeSize = codes[i]->size() * 4;
            mi.pCode = codes[i]->data();
            EXPECT_EQ(fn<PFN_vkCreateShaderModule>("vkCreateShaderModule")(dev, &mi, nullptr,
                                                                           &modules[i]),
                      VK_SUCCESS);
        }
        VkDeviceMemory imageMemory = VK_NULL_HANDLE;
        VkImage image = transferImage(g, VK_FORMAT_R8G8B8A8_UNORM, kSize, kSize,
                                      VK_IMAGE_TILING_OPTIMAL, &imageMemory, 0,
                                      VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = image;
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = VK_FORMAT_R8G8B8A8_UNORM;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateImageView>("vkCreateImageView")(dev, &vci, nullptr, &view),
                  VK_SUCCESS);
        VkAttachmentDescription att{};
        att.format = VK_FORMAT_R8G8B8A8_UNORM;
        att.samples = VK_SAMPLE_COUNT_1_BIT;
        att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        att.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sp.colorAttachmentCount = 1;
        sp.pColorAttachments = &ref;
        VkRenderPassCreateInfo rci{};
        rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rci.attachmentCount = 1;
        rci.pAttachments = &att;
        rci.subpassCount = 1;
        rci.pSubpasses = &sp;
        VkRenderPass pass = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(dev, &rci, nullptr, &pass),
                  VK_SUCCESS);
        VkFramebufferCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fci.renderPass = pass;
        fci.attachmentCount = 1;
        fci.pAttachments = &view;
        fci.width = fci.height = kSize;
        fci.layers = 1;
        VkFramebuffer fb = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(dev, &fci, nullptr, &fb),
                  VK_SUCCESS);
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
        plci.pushConstantRangeCount = pushConstants ? 1 : 0;
        plci.pPushConstantRanges = &range;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        EXPECT_EQ(
            fn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(dev, &plci, nullptr, &layout),
            VK_SUCCESS);
        VkPipeline pipeline = makePipeline(dev, modules, layout, pass, c);

        icdtest::LoaderJudge::HostBuffer vb =
            vertexBuffer(g, c.vertices.data(), c.vertices.size() * sizeof(Vertex),
                         VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
        std::vector<uint8_t> indexBytes;
        for (uint32_t i : c.indices) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(&i);
            indexBytes.insert(indexBytes.end(), p, p + (c.index32 ? 4 : 2));
        }
        indexBytes.resize(std::max<size_t>(indexBytes.size(), 4));
        icdtest::LoaderJudge::HostBuffer ib =
            vertexBuffer(g, indexBytes.data(), indexBytes.size(), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
        icdtest::LoaderJudge::HostBuffer readback = hostBuffer(g, kSize * kSize * 4, 0, 0xCD);

        VkCommandBuffer cb = beginOne(g);
        VkClearValue clear{};
        /* Components that are whole multiples of 1/255 away from a rounding
         * tie. */
        clear.color = {{0.2f, 0.4f, 0.6f, 1.0f}};
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = fb;
        rbi.renderArea = kAll;
        rbi.clearValueCount = 1;
        rbi.pClearValues = &clear;
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        fn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &c.viewport);
        fn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &c.scissor);
        if (pushConstants) {
            const float tint[4] = {0.5f, 0.25f, 1.0f, 1.0f};
            fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
                cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof tint, tint);
        }
        const VkDeviceSize zero = 0;
        fn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vb.buffer, &zero);
        std::vector<icdtest::LoaderJudge::HostBuffer> made;
        if (!c.indices.empty())
            fn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(
                cb, ib.buffer, 0, c.index32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
        if (issue) {
            issue(g, cb, &made);
        } else if (!c.indices.empty()) {
            fn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, c.count, c.instances, 0,
                                                         static_cast<int32_t>(c.first), 0);
        } else {
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, c.count, c.instances, c.first, 0);
        }
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kSize, kSize, 1};
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
            cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        out.assign(readback.bytes, readback.bytes + kSize * kSize * 4);

        for (icdtest::LoaderJudge::HostBuffer &b : made)
            release(g, b);
        release(g, readback);
        release(g, ib);
        release(g, vb);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, imageMemory, nullptr);
        for (VkShaderModule m : modules)
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr);
        return out;
    }

    /* A host buffer of the usage holding the bytes. */
    icdtest::LoaderJudge::HostBuffer vertexBuffer(const icdtest::Gpu &g, const void *bytes,
                                                  size_t size, VkBufferUsageFlags usage) {
        icdtest::LoaderJudge::HostBuffer b;
        VkBufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        ci.size = size;
        ci.usage = usage;
        EXPECT_EQ(fn<PFN_vkCreateBuffer>("vkCreateBuffer")(g.device, &ci, nullptr, &b.buffer),
                  VK_SUCCESS);
        VkMemoryRequirements req{};
        fn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(g.device, b.buffer,
                                                                               &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = coherentType(g, req.memoryTypeBits);
        EXPECT_EQ(fn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &ai, nullptr, &b.memory),
                  VK_SUCCESS);
        EXPECT_EQ(fn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(g.device, b.buffer, b.memory, 0),
                  VK_SUCCESS);
        void *at = nullptr;
        EXPECT_EQ(fn<PFN_vkMapMemory>("vkMapMemory")(g.device, b.memory, 0, VK_WHOLE_SIZE, 0, &at),
                  VK_SUCCESS);
        b.bytes = static_cast<uint8_t *>(at);
        if (b.bytes != nullptr)
            std::memcpy(b.bytes, bytes, size);
        return b;
    }

    VkPipeline makePipeline(VkDevice dev, const VkShaderModule *modules, VkPipelineLayout layout,
                            VkRenderPass pass, const Case &c) {
        VkPipelineShaderStageCreateInfo stages[2]{};
        for (int i = 0; i < 2; ++i) {
            stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
            stages[i].module = modules[i];
            stages[i].pName = "main";
        }
        const VkVertexInputBindingDescription binding{0, sizeof(Vertex),
                                                      VK_VERTEX_INPUT_RATE_VERTEX};
        const VkVertexInputAttributeDescription attributes[2] = {
            {0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}};
        VkPipelineVertexInputStateCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        vi.vertexBindingDescriptionCount = 1;
        vi.pVertexBindingDescriptions = &binding;
        vi.vertexAttributeDescriptionCount = 2;
        vi.pVertexAttributeDescriptions = attributes;
        VkPipelineInputAssemblyStateCreateInfo ia{};
        ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        ia.topology = c.topology;
        ia.primitiveRestartEnable = c.restart ? VK_TRUE : VK_FALSE;
        VkPipelineViewportStateCreateInfo vp{};
        vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        vp.viewportCount = vp.scissorCount = 1;
        VkPipelineRasterizationStateCreateInfo rs{};
        rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        rs.lineWidth = 1.0f;
        rs.cullMode = c.raster.cull;
        rs.frontFace = c.raster.front;
        VkPipelineMultisampleStateCreateInfo ms{};
        ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineColorBlendAttachmentState blend{};
        blend.colorWriteMask = c.raster.writeMask;
        blend.blendEnable = c.raster.blend ? VK_TRUE : VK_FALSE;
        blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = c.raster.srcColor;
        blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = c.raster.dstColor;
        blend.colorBlendOp = blend.alphaBlendOp = c.raster.op;
        VkPipelineColorBlendStateCreateInfo cbs{};
        cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        cbs.attachmentCount = 1;
        cbs.pAttachments = &blend;
        const VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dy{};
        dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        dy.dynamicStateCount = 2;
        dy.pDynamicStates = dynamics;
        VkGraphicsPipelineCreateInfo gci{};
        gci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        gci.stageCount = 2;
        gci.pStages = stages;
        gci.pVertexInputState = vertexInput != nullptr ? vertexInput : &vi;
        gci.pInputAssemblyState = &ia;
        gci.pViewportState = &vp;
        gci.pRasterizationState = &rs;
        gci.pMultisampleState = &ms;
        gci.pColorBlendState = &cbs;
        gci.pDynamicState = &dy;
        gci.layout = layout;
        gci.renderPass = pass;
        VkPipeline p = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                      dev, VK_NULL_HANDLE, 1, &gci, nullptr, &p),
                  VK_SUCCESS);
        return p;
    }
};

TEST_P(DrawJudge, AgreesWithLavapipe) {
    const Case &c = GetParam();
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const std::vector<uint8_t> expected = draw(lavapipe, c);
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    const uint64_t samplesBefore = kal_gpu_testctl_occlusion_samples_passed(0);
    const std::vector<uint8_t> got = draw(ours, c);
    EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1) << "the simulated GPU ran the draw";
    /* The occlusion count: every texel the draw changed passed as a sample
     * (opaque draws over a clear colour no vertex colour reaches). */
    if (!c.raster.blend && c.raster.writeMask == 0xF) {
        uint64_t changed = 0;
        for (size_t i = 0; i < expected.size(); i += 4)
            changed += expected[i] != 0x33 || expected[i + 1] != 0x66 || expected[i + 2] != 0x99;
        const uint64_t passed = kal_gpu_testctl_occlusion_samples_passed(0) - samplesBefore;
        /* Overlapping instances pass some texels more than once. */
        if (c.instances == 1)
            EXPECT_EQ(passed, changed);
        else
            EXPECT_GE(passed, changed);
    }
    ASSERT_EQ(expected.size(), size_t{kSize} * kSize * 4);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    size_t differ = 0, first = got.size();
    for (size_t i = 0; i < got.size(); i += 4)
        if (std::memcmp(&got[i], &expected[i], 4) != 0 && differ++ == 0)
            first = i / 4;
    const size_t at = first < got.size() ? first * 4 : 0;
    EXPECT_EQ(differ, 0u) << "texels differ; the first at x " << first % kSize << " y "
                          << first / kSize << ": " << std::hex << int(got[at]) << ' '
                          << int(got[at + 1]) << ' ' << int(got[at + 2]) << ' ' << int(got[at + 3])
                          << " for " << int(expected[at]) << ' ' << int(expected[at + 1]) << ' '
                          << int(expected[at + 2]) << ' ' << int(expected[at + 3]);
}

/* A draw the simulated GPU cannot run yet (push constants in the fragment
 * program) is refused and counted with its reason: never run as if the
 * push constants were not there. */
class DrawRefusal : public DrawJudge {};

TEST_F(DrawRefusal, PushConstantsAreRefusedNotIgnored) {
    const char *tinted = "#version 450\n"
                         "layout(location = 0) in vec4 v;\n"
                         "layout(location = 0) out vec4 o;\n"
                         "layout(push_constant) uniform P { vec4 tint; } p;\n"
                         "void main() { o = v * p.tint; }\n";
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    const std::vector<uint8_t> got = draw(ours, kCases[0], tinted, true);
    EXPECT_EQ(got.size(), size_t{kSize} * kSize * 4);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore + 1);
    EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore);
    EXPECT_NE(std::string(kal_shader_core_testctl_last_refusal()).find("push constants"),
              std::string::npos)
        << kal_shader_core_testctl_last_refusal();
}

/* Three triangles apart (top left, top right, bottom), each vertex its own
 * colour, and indices that name them in another order. */
const std::vector<Vertex> kThree = {
    {-0.9f, -0.9f, 1, 0, 0, 1}, {-0.1f, -0.9f, 0, 1, 0, 1},      {-0.5f, -0.1f, 0, 0, 1, 1},
    {0.1f, -0.9f, 1, 1, 0, 1},  {0.9f, -0.9f, 0, 1, 1, 1},       {0.5f, -0.1f, 1, 0, 1, 1},
    {-0.6f, 0.1f, 1, 1, 1, 1},  {0.6f, 0.1f, 0.5f, 0.25f, 1, 1}, {0.0f, 0.9f, 0.25f, 1, 0.5f, 1}};
const std::vector<uint32_t> kThreeIndices = {6, 7, 8, 0, 1, 2, 3, 4, 5, 2, 1, 0};

/* Indirect draws: records (draw or indexed draw words, padded to the
 * stride) at an offset into their buffer; counted draws take
 * min(count, max) of them. */
struct IndirectCase {
    const char *name;
    bool indexed, counted;
    std::vector<std::vector<uint32_t>> records;
    uint32_t offset, stride;
    uint32_t drawCount; /* the maximum of counted draws */
    uint32_t count;     /* in the count buffer */
    uint32_t draws;     /* that the simulated GPU runs */
};

const IndirectCase kIndirectCases[] = {
    /* Vertices 3-5, two instances. */
    {"one_record", false, false, {{3, 2, 3, 0}}, 8, 16, 1, 0, 1},
    /* The first index matters: indices 3-5 name the top right triangle,
     * indices from 0 the bottom one. */
    {"indexed_first_index", true, false, {{3, 1, 6, 0, 0}}, 4, 20, 1, 0, 1},
    {"indexed_vertex_offset", true, false, {{3, 1, 9, 3, 0}}, 0, 20, 1, 0, 1},
    /* Two of three records, 24 bytes apart. */
    {"count_below_max",
     false,
     true,
     {{3, 1, 0, 0, 0xAAAA, 0xBBBB}, {3, 1, 3, 0, 0xCCCC, 0xDDDD}, {3, 1, 6, 0, 0, 0}},
     12,
     24,
     3,
     2,
     2},
    {"count_capped_by_max",
     false,
     true,
     {{3, 1, 6, 0}, {3, 2, 0, 0}, {3, 1, 3, 0}},
     0,
     16,
     2,
     7,
     2},
    {"indexed_count",
     true,
     true,
     {{3, 1, 0, 0, 0}, {3, 2, 6, 0, 0}, {3, 1, 9, 3, 0}},
     4,
     20,
     3,
     3,
     3},
    {"count_zero", false, true, {{3, 1, 0, 0}, {3, 1, 3, 0}}, 0, 16, 2, 0, 0},
};

/* Indirect and counted draws (the count draws' extension on both devices)
 * against lavapipe, one device pair for the whole table. */
class IndirectDraws : public DrawJudge {
  protected:
    void SetUp() override {
        DrawJudge::SetUp();
        if (HasFatalFailure())
            return;
        for (icdtest::Gpu *g : {&ours, &lavapipe}) {
            fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(g->device, g->pool, nullptr);
            fn<PFN_vkDestroyDevice>("vkDestroyDevice")(g->device, nullptr);
            g->device = VK_NULL_HANDLE;
            ASSERT_NO_FATAL_FAILURE(open(g, nullptr, {"VK_KHR_draw_indirect_count"}));
        }
    }

    Issue issueOf(const IndirectCase &c) {
        return [this, &c](const icdtest::Gpu &g, VkCommandBuffer cb,
                          std::vector<icdtest::LoaderJudge::HostBuffer> *made) {
            std::vector<uint32_t> words(c.offset / 4, 0xEEEEEEEEu);
            for (const std::vector<uint32_t> &r : c.records) {
                words.insert(words.end(), r.begin(), r.end());
                words.resize(words.size() + (c.stride / 4 - r.size()), 0xEEEEEEEEu);
            }
            made->push_back(vertexBuffer(g, words.data(), words.size() * 4,
                                         VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT));
            const VkBuffer records = made->back().buffer;
            if (!c.counted) {
                if (c.indexed)
                    fn<PFN_vkCmdDrawIndexedIndirect>("vkCmdDrawIndexedIndirect")(
                        cb, records, c.offset, c.drawCount, c.stride);
                else
                    fn<PFN_vkCmdDrawIndirect>("vkCmdDrawIndirect")(cb, records, c.offset,
                                                                   c.drawCount, c.stride);
                return;
            }
            const uint32_t count[2] = {0xFFFFu, c.count};
            made->push_back(
                vertexBuffer(g, count, sizeof count, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT));
            const VkBuffer counts = made->back().buffer;
            if (c.indexed)
                fn<PFN_vkCmdDrawIndexedIndirectCountKHR>("vkCmdDrawIndexedIndirectCountKHR")(
                    cb, records, c.offset, counts, 4, c.drawCount, c.stride);
            else
                fn<PFN_vkCmdDrawIndirectCountKHR>("vkCmdDrawIndirectCountKHR")(
                    cb, records, c.offset, counts, 4, c.drawCount, c.stride);
        };
    }
};

TEST_F(IndirectDraws, AgreeWithLavapipe) {
    for (const IndirectCase &ic : kIndirectCases) {
        SCOPED_TRACE(ic.name);
        Case c{ic.name, kThree, ic.indexed ? kThreeIndices : std::vector<uint32_t>{},
               true,    false,  VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
               kFull,   kAll,   0,
               1,       0,      kPlain};
        const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
        const std::vector<uint8_t> expected = draw(lavapipe, c, kFragment, false, issueOf(ic));
        const size_t drawsBefore = kal_shader_core_testctl_draws();
        const std::vector<uint8_t> got = draw(ours, c, kFragment, false, issueOf(ic));
        EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + ic.draws);
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        ASSERT_EQ(got.size(), expected.size());
        size_t differ = 0, first = got.size();
        for (size_t i = 0; i < got.size(); i += 4)
            if (std::memcmp(&got[i], &expected[i], 4) != 0 && differ++ == 0)
                first = i / 4;
        EXPECT_EQ(differ, 0u) << "texels differ; the first at x " << first % kSize << " y "
                              << first / kSize;
        /* Each case draws something but the empty count. */
        size_t drawn = 0;
        for (size_t i = 0; i < expected.size(); i += 4)
            drawn += expected[i] != 0x33 || expected[i + 1] != 0x66 || expected[i + 2] != 0x99;
        EXPECT_EQ(drawn != 0, ic.draws != 0);
    }
}

/* Vertex colours fetched in each format the driver offers for vertex
 * buffers, from a second binding, by a float, unsigned or signed integer
 * input. */
struct FormatCase {
    const char *name;
    VkFormat format;
    uint32_t bytes; /* a vertex's */
    char input;     /* 'f' float, 'u' unsigned, 's' signed */
};

const FormatCase kFormatCases[] = {
    {"r8g8b8a8_unorm", VK_FORMAT_R8G8B8A8_UNORM, 4, 'f'},
    {"r8g8_snorm", VK_FORMAT_R8G8_SNORM, 2, 'f'},
    {"r8g8b8a8_uscaled", VK_FORMAT_R8G8B8A8_USCALED, 4, 'f'},
    {"r8g8b8a8_uint", VK_FORMAT_R8G8B8A8_UINT, 4, 'u'},
    {"r8g8b8a8_sint", VK_FORMAT_R8G8B8A8_SINT, 4, 's'},
    {"r16g16b16a16_unorm", VK_FORMAT_R16G16B16A16_UNORM, 8, 'f'},
    {"r16g16_snorm", VK_FORMAT_R16G16_SNORM, 4, 'f'},
    {"r16g16b16a16_uint", VK_FORMAT_R16G16B16A16_UINT, 8, 'u'},
    {"r16g16b16a16_sfloat", VK_FORMAT_R16G16B16A16_SFLOAT, 8, 'f'},
    {"r32g32b32_sfloat", VK_FORMAT_R32G32B32_SFLOAT, 12, 'f'},
    {"r32g32b32a32_uint", VK_FORMAT_R32G32B32A32_UINT, 16, 'u'},
    {"b8g8r8a8_unorm", VK_FORMAT_B8G8R8A8_UNORM, 4, 'f'},
    {"a2b10g10r10_unorm", VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, 'f'},
};

/* The colour of the four vertices of kQuad in the case's format: bytes of
 * a pattern, or half floats between 0 and 1, or 32-bit values below 256. */
std::vector<uint8_t> colourBytes(const FormatCase &c) {
    std::vector<uint8_t> out(4 * c.bytes);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(37 * i + 11);
    if (c.format == VK_FORMAT_R8G8B8A8_USCALED) {
        /* Scaled values above 1 saturate: 0 and 1 tell the components. */
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>((i * 5 + i / 4) % 3 == 0 ? 1 : 0);
    } else if (c.format == VK_FORMAT_R16G16B16A16_SFLOAT) {
        const uint16_t halves[] = {0x3800, 0x3C00, 0x3400, 0x3A00, 0x2E00, 0x3B00, 0x0000, 0x3C00};
        for (size_t i = 0; i < out.size() / 2; ++i)
            std::memcpy(&out[i * 2], &halves[i % 8], 2);
    } else if (c.format == VK_FORMAT_R32G32B32_SFLOAT) {
        for (size_t i = 0; i < out.size() / 4; ++i) {
            const float f = static_cast<float>(i % 5) / 4.0f;
            std::memcpy(&out[i * 4], &f, 4);
        }
    } else if (c.format == VK_FORMAT_R32G32B32A32_UINT) {
        for (size_t i = 0; i < out.size() / 4; ++i) {
            const uint32_t v = static_cast<uint32_t>(53 * i + 20) & 0xFF;
            std::memcpy(&out[i * 4], &v, 4);
        }
    }
    return out;
}

std::string vertexProgramFor(char input) {
    if (input == 'f')
        return kVertex;
    const std::string type = input == 'u' ? "uvec4" : "ivec4";
    const std::string bias = input == 'u' ? "0.0" : "128.0";
    return "#version 450\n"
           "layout(location = 0) in vec2 pos;\n"
           "layout(location = 1) in " +
           type +
           " colour;\n"
           "layout(location = 0) out vec4 v;\n"
           "void main() {\n"
           "  gl_Position = vec4(pos, 0.0, 1.0);\n"
           "  gl_PointSize = 1.0;\n"
           "  v = (vec4(colour & 0xFF) + " +
           bias + ") / 255.0;\n" + (input == 'u' ? "" : "  v = fract(v);\n") + "}\n";
}

/* Draws of kQuad whose colours come from binding 1, with the vertex input
 * given: the positions from binding 0 (Vertex), the colour attribute as
 * given. */
class VertexInputDraws : public DrawJudge {
  protected:
    VkVertexInputBindingDescription bindings[2] = {{0, sizeof(Vertex), VK_VERTEX_INPUT_RATE_VERTEX},
                                                   {1, 0, VK_VERTEX_INPUT_RATE_VERTEX}};
    VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                       {1, 1, VK_FORMAT_UNDEFINED, 0}};
    VkPipelineVertexInputStateCreateInfo input{};

    void useBindings(const void *next) {
        input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        input.pNext = next;
        input.vertexBindingDescriptionCount = 2;
        input.pVertexBindingDescriptions = bindings;
        input.vertexAttributeDescriptionCount = 2;
        input.pVertexAttributeDescriptions = attributes;
        vertexInput = &input;
    }

    /* The texels of both drivers agree and ours ran the draw. */
    void judge(const Case &c, const Issue &issue) {
        const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
        const std::vector<uint8_t> expected = draw(lavapipe, c, kFragment, false, issue);
        const size_t drawsBefore = kal_shader_core_testctl_draws();
        const std::vector<uint8_t> got = draw(ours, c, kFragment, false, issue);
        EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1);
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        ASSERT_EQ(got.size(), expected.size());
        size_t differ = 0, first = got.size();
        for (size_t i = 0; i < got.size(); i += 4)
            if (std::memcmp(&got[i], &expected[i], 4) != 0 && differ++ == 0)
                first = i / 4;
        const size_t at = first < got.size() ? first * 4 : 0;
        EXPECT_EQ(differ, 0u) << "texels differ; the first at x " << first % kSize << " y "
                              << first / kSize << ": " << std::hex << int(got[at]) << ' '
                              << int(got[at + 1]) << ' ' << int(got[at + 2]) << ' '
                              << int(got[at + 3]) << " for " << int(expected[at]) << ' '
                              << int(expected[at + 1]) << ' ' << int(expected[at + 2]) << ' '
                              << int(expected[at + 3]);
    }

    /* Binds the bytes at binding 1 and draws count vertices, instances
     * times. */
    Issue binding1(std::vector<uint8_t> bytes, uint32_t count, uint32_t instances) {
        return
            [this, bytes, count, instances](const icdtest::Gpu &g, VkCommandBuffer cb,
                                            std::vector<icdtest::LoaderJudge::HostBuffer> *made) {
                made->push_back(
                    vertexBuffer(g, bytes.data(), bytes.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
                const VkDeviceSize zero = 0;
                fn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(
                    cb, 1, 1, &made->back().buffer, &zero);
                fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, count, instances, 0, 0);
            };
    }
};

TEST_F(VertexInputDraws, FormatsTheDriverOffersAgreeWithLavapipe) {
    for (const FormatCase &f : kFormatCases) {
        SCOPED_TRACE(f.name);
        VkFormatProperties props{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            ours.pd, f.format, &props);
        EXPECT_NE(props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT, 0u)
            << "the driver offers the format for vertex buffers";
        const std::string program = vertexProgramFor(f.input);
        vertexProgram = program.c_str();
        bindings[1].stride = f.bytes;
        attributes[1].format = f.format;
        useBindings(nullptr);
        const Case c{f.name, kQuad, {}, false, false, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                     kFull,  kAll,  4,  1,     0,     kPlain};
        judge(c, binding1(colourBytes(f), 4, 1));
    }
}

/* Per-instance colours stepped every divisor instances (the divisors'
 * extension and feature on both devices); divisor 1 is the plain
 * per-instance rate. */
class InstanceDivisors : public VertexInputDraws {
  protected:
    void SetUp() override {
        VertexInputDraws::SetUp();
        if (HasFatalFailure())
            return;
        VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT divisors{};
        divisors.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT;
        VkPhysicalDeviceFeatures2 offered{};
        offered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        offered.pNext = &divisors;
        fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &offered);
        /* The older generations' words have no divisor: the driver must
         * not offer it there (their feature test checks it). */
        if (divisors.vertexAttributeInstanceRateDivisor == VK_FALSE)
            GTEST_SKIP() << "this chip row offers no instance divisors";
        divisors.pNext = nullptr;
        for (icdtest::Gpu *g : {&ours, &lavapipe}) {
            fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(g->device, g->pool, nullptr);
            fn<PFN_vkDestroyDevice>("vkDestroyDevice")(g->device, nullptr);
            g->device = VK_NULL_HANDLE;
            ASSERT_NO_FATAL_FAILURE(open(g, &divisors, {"VK_EXT_vertex_attribute_divisor"}));
        }
    }
};

TEST_F(InstanceDivisors, AgreeWithLavapipe) {
    const struct { uint32_t divisor, instances; } cases[] = {{1, 3}, {2, 5}, {3, 4}, {4, 3}};
    for (const auto &k : cases) {
        SCOPED_TRACE("divisor " + std::to_string(k.divisor));
        const float colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
        std::vector<uint8_t> bytes(sizeof colours);
        std::memcpy(bytes.data(), colours, sizeof colours);
        bindings[1] = {1, 16, VK_VERTEX_INPUT_RATE_INSTANCE};
        attributes[1].format = VK_FORMAT_R32G32B32A32_SFLOAT;
        VkVertexInputBindingDivisorDescriptionEXT divisor{1, k.divisor};
        VkPipelineVertexInputDivisorStateCreateInfoEXT state{};
        state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT;
        state.vertexBindingDivisorCount = 1;
        state.pVertexBindingDivisors = &divisor;
        useBindings(&state);
        const Case c{"divisor",
                     kTriangle,
                     {},
                     false,
                     false,
                     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                     {0, 0, float(kSize) / 2, float(kSize) / 2, 0, 1},
                     kAll,
                     3,
                     k.instances,
                     0,
                     kPlain};
        judge(c, binding1(bytes, 3, k.instances));
    }
}

/* Indirect draws from a first instance (where the chip row offers it):
 * per-instance streams are read from that instance on, plain and with a
 * divisor. */
class IndirectFirstInstance : public VertexInputDraws {
  protected:
    void SetUp() override {
        VertexInputDraws::SetUp();
        if (HasFatalFailure())
            return;
        VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT divisors{};
        divisors.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT;
        VkPhysicalDeviceFeatures2 offered{};
        offered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        offered.pNext = &divisors;
        fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &offered);
        if (offered.features.drawIndirectFirstInstance == VK_FALSE)
            GTEST_SKIP() << "this chip row offers no first instance in indirect draws";
        withDivisors = divisors.vertexAttributeInstanceRateDivisor != VK_FALSE;
        VkPhysicalDeviceFeatures2 wanted{};
        wanted.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        wanted.features.drawIndirectFirstInstance = VK_TRUE;
        divisors.pNext = nullptr;
        std::vector<const char *> extensions;
        if (withDivisors) {
            wanted.pNext = &divisors;
            extensions.push_back("VK_EXT_vertex_attribute_divisor");
        }
        for (icdtest::Gpu *g : {&ours, &lavapipe}) {
            fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(g->device, g->pool, nullptr);
            fn<PFN_vkDestroyDevice>("vkDestroyDevice")(g->device, nullptr);
            g->device = VK_NULL_HANDLE;
            ASSERT_NO_FATAL_FAILURE(open(g, &wanted, extensions));
        }
    }
    bool withDivisors = false;
};

TEST_F(IndirectFirstInstance, PerInstanceStreamsStartThere) {
    const float colours[6][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
                                 {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
    std::vector<uint8_t> bytes(sizeof colours);
    std::memcpy(bytes.data(), colours, sizeof colours);
    for (uint32_t divisor : {1u, 2u}) {
        if (divisor != 1 && !withDivisors)
            continue;
        SCOPED_TRACE("divisor " + std::to_string(divisor));
        bindings[1] = {1, 16, VK_VERTEX_INPUT_RATE_INSTANCE};
        attributes[1].format = VK_FORMAT_R32G32B32A32_SFLOAT;
        VkVertexInputBindingDivisorDescriptionEXT d{1, divisor};
        VkPipelineVertexInputDivisorStateCreateInfoEXT state{};
        state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT;
        state.vertexBindingDivisorCount = 1;
        state.pVertexBindingDivisors = &d;
        useBindings(divisor != 1 ? &state : nullptr);
        /* Three instances from instance 2: positions by gl_InstanceIndex,
         * colours from element 2 on. */
        const uint32_t record[4] = {3, 3, 0, 2};
        const Issue issue = [this, bytes,
                             record](const icdtest::Gpu &g, VkCommandBuffer cb,
                                     std::vector<icdtest::LoaderJudge::HostBuffer> *made) {
            made->push_back(
                vertexBuffer(g, bytes.data(), bytes.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
            const VkDeviceSize zero = 0;
            fn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 1, 1, &made->back().buffer,
                                                                     &zero);
            made->push_back(
                vertexBuffer(g, record, sizeof record, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT));
            fn<PFN_vkCmdDrawIndirect>("vkCmdDrawIndirect")(cb, made->back().buffer, 0, 1, 16);
        };
        const Case c{"first_instance",
                     kTriangle,
                     {},
                     false,
                     false,
                     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                     {0, 0, float(kSize) / 2, float(kSize) / 2, 0, 1},
                     kAll,
                     3,
                     3,
                     0,
                     kPlain};
        judge(c, issue);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawJudge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
