// End to end through the real loader, under the Khronos validation layer,
// in one submission: a render pass whose colour attachment is cleared by
// its load operation with one small triangle drawn, a copy of the
// attachment into a buffer, and an application dispatch. The simulated
// GPU's front end started each in the order recorded, with the dispatch
// words loaded, and the buffer holds the clear colour away from the
// triangle (the simulator does not rasterise).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "../glsl_spirv.h"
#include "loader_validation_fixture.h"
#include "loader_commands.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace vk_loader_compute_test {

namespace {

// One test records a clearing render pass, an image-to-buffer copy and a compute dispatch into a
// single command buffer, submits it and waits on a fence. It then judges the result from two
// sides: the simulated GPU's log of started work, read through the kal_gpu_testctl calls, and the
// bytes the copy left in a mapped buffer. The log counters are sampled just before the submit, so
// what is examined is what was added after that point. The shaders below are compiled to SPIR-V at
// run time. The image layouts, the subpass dependency and the recording order have to agree with
// one another, since no separate barrier is recorded.
const char *kVertex = "#version 450\n"
                      "void main() {\n"
                      "  vec2 p = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1) * 0.25 - 1.0;\n"
                      "  gl_Position = vec4(p, 0.0, 1.0);\n"
                      "}\n";
// Opaque red differs from the clear colour used later, so a drawn texel can't be mistaken for a
// cleared one. That is why the texel check leaves out the corner the triangle may cover.
const char *kFragment = "#version 450\n"
                        "layout(location = 0) out vec4 color;\n"
                        "void main() { color = vec4(1.0, 0.0, 0.0, 1.0); }\n";
// The body is empty because the test looks at how the dispatch is launched, not at anything it
// writes. The local size is 8 x 8 with z defaulting to 1, which is what the workgroup size words
// 7, 7, 0 are checked against later.
const char *kCompute = "#version 450\n"
                       "layout(local_size_x = 8, local_size_y = 8) in;\n"
                       "void main() {}\n";

// Edge of the square attachment in texels. The buffer size, framebuffer, render area, viewport,
// scissor, copy extent and texel loop all derive from it. Being a constant expression, it can also
// appear inside the braces of the float viewport without a narrowing error.
constexpr uint32_t kSize = 16;

using LoaderCompute = loadertest::ValidatedDevice;

TEST_F(LoaderCompute, PassCopyAndDispatchReachTheGpuInOrder) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    std::vector<VkShaderModule> modules;
    // Compiles one shader and remembers the module for the teardown at the end. The checks in this
    // lambda are EXPECT and not ASSERT because a fatal gtest assertion does a plain return, which
    // a function that returns a value can't contain.
    auto module = [&](const char *source, const char *stage) {
        const std::vector<uint32_t> words = icdtest::glslToSpirv(source, stage);
        EXPECT_FALSE(words.empty());
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // codeSize is in bytes while the vector counts 32-bit words. pCode points into that
        // vector, so it has to stay alive until the create call returns.
        ci.codeSize = words.size() * 4;
        ci.pCode = words.data();
        VkShaderModule m = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &ci, nullptr, &m),
                  VK_SUCCESS);
        modules.push_back(m);
        return m;
    };
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    // With a capacity of one the call hands back at most one physical device. The memory type
    // indices found through it are later used on the fixture's device, so it has to be the one
    // that device was created from.
    uint32_t n = 1;
    get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pd);
    VkPhysicalDeviceMemoryProperties mp{};
    get<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pd, &mp);
    // Allocates from the lowest-numbered memory type that the resource accepts and that has all
    // the wanted properties. With memoryTypeBits 0b110, for instance, type 0 is passed over
    // whatever its flags, and type 1 is taken if its flags include every bit of want. If nothing
    // matches, the test is marked failed and a null handle is returned.
    auto memoryFor = [&](const VkMemoryRequirements &r, VkMemoryPropertyFlags want) {
        for (uint32_t i = 0; i < mp.memoryTypeCount; ++i)
            if ((r.memoryTypeBits & (1u << i)) != 0 &&
                (mp.memoryTypes[i].propertyFlags & want) == want) {
                VkMemoryAllocateInfo ai{};
                ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
                ai.allocationSize = r.size;
                ai.memoryTypeIndex = i;
                VkDeviceMemory m = VK_NULL_HANDLE;
                EXPECT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &ai, nullptr, &m),
                          VK_SUCCESS);
                return m;
            }
        ADD_FAILURE() << "no memory type";
        return VkDeviceMemory(VK_NULL_HANDLE);
    };

    // The colour attachment and the buffer it is copied into.
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {kSize, kSize, 1};
    ici.mipLevels = ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Both uses are needed: the render pass writes the image as a colour attachment, and the copy
    // reads it as a transfer source.
    ici.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    VkImage image = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements ir{};
    dev<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &ir);
    VkDeviceMemory imageMemory = memoryFor(ir, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    ASSERT_EQ(dev<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, imageMemory, 0),
              VK_SUCCESS);
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = ici.format;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view),
              VK_SUCCESS);
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Four bytes for each R8G8B8A8 texel: 16 * 16 * 4 = 1024 bytes, matching the tightly packed
    // copy below.
    bci.size = kSize * kSize * 4;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &buffer),
              VK_SUCCESS);
    VkMemoryRequirements br{};
    dev<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, buffer, &br);
    // Host-visible memory is required for the mapping. Asking for coherent memory as well means
    // the fill below needs no explicit flush, and the later reads no invalidate call.
    VkDeviceMemory bufferMemory =
        memoryFor(br, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    ASSERT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, bufferMemory, 0),
              VK_SUCCESS);
    void *mapped = nullptr;
    ASSERT_EQ(
        dev<PFN_vkMapMemory>("vkMapMemory")(device, bufferMemory, 0, VK_WHOLE_SIZE, 0, &mapped),
        VK_SUCCESS);
    // Fills the buffer with a byte that occurs nowhere in the expected texel (51, 102, 153, 255),
    // so a copy that never ran, or that missed some texels, shows up in the comparison.
    std::memset(mapped, 0xEE, kSize * kSize * 4);

    // A pass that clears the attachment on load and leaves it for the copy.
    VkAttachmentDescription att{};
    att.format = ici.format;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // An undefined initial layout lets the old contents be dropped, which is fine as the load
    // operation clears the whole area. The final layout must equal the one named in
    // vkCmdCopyImageToBuffer, because the end of the pass makes that transition and nothing else
    // does.
    att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    att.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    const VkAttachmentReference colorRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &colorRef;
    VkSubpassDependency dep{};
    // Orders the pass's colour writes before the transfer read that follows it. No pipeline
    // barrier is recorded between the pass and the copy, so without this dependency the copy could
    // read the image before the clear and the layout transition are finished.
    dep.srcSubpass = 0;
    dep.dstSubpass = VK_SUBPASS_EXTERNAL;
    dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dep.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    dep.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dep.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &att;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    rci.dependencyCount = 1;
    rci.pDependencies = &dep;
    VkRenderPass pass = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rci, nullptr, &pass),
              VK_SUCCESS);
    VkFramebufferCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fci.renderPass = pass;
    fci.attachmentCount = 1;
    fci.pAttachments = &view;
    fci.width = fci.height = kSize;
    fci.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fci, nullptr, &framebuffer),
        VK_SUCCESS);

    VkPipelineLayoutCreateInfo plci{};
    // An empty layout serves both pipelines, since none of the three shaders uses descriptors or
    // push constants.
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr, &layout),
        VK_SUCCESS);
    VkPipelineShaderStageCreateInfo stages[2]{};
    for (auto &s : stages) {
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = module(kVertex, "vert");
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = module(kFragment, "frag");
    VkPipelineVertexInputStateCreateInfo vertex{};
    // No bindings or attributes are described: the vertex shader builds its positions from
    // gl_VertexIndex, so the draw needs no vertex buffer.
    vertex.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The counts are set but the viewport and scissor pointers stay null, which is allowed because
    // both are dynamic state. They must therefore be set in the command buffer before the draw.
    viewportState.viewportCount = 1;
    viewportState.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    // The zeroed fields mean filled polygons and no culling, so the triangle's winding doesn't
    // matter. A line width of 1.0 is given because that value needs no optional device feature.
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blendAttachment{};
    // Enables writes to all four channels; a zeroed mask would discard the fragment output.
    // Blending itself stays off.
    blendAttachment.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = 1;
    blend.pAttachments = &blendAttachment;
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
    VkPipeline graphics = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                  device, VK_NULL_HANDLE, 1, &gci, nullptr, &graphics),
              VK_SUCCESS);
    VkComputePipelineCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    cci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    cci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cci.stage.module = module(kCompute, "comp");
    cci.stage.pName = "main";
    cci.layout = layout;
    VkPipeline compute = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
                  device, VK_NULL_HANDLE, 1, &cci, nullptr, &compute),
              VK_SUCCESS);

    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    // A fatal assertion inside a helper returns from the helper alone, so this wrapper is what
    // stops the test before it records into an unusable command buffer.
    ASSERT_NO_FATAL_FAILURE(loadertest::beginPrimary(gdpa, device, &pool, &cb));
    VkClearValue clear{};
    clear.color = {{0.2f, 0.4f, 0.6f, 1.0f}};
    VkRenderPassBeginInfo rbi{};
    rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rbi.renderPass = pass;
    rbi.framebuffer = framebuffer;
    // The load operation clears the render area and nothing outside it, so the area has to span
    // the full 16 x 16 for the texel check to hold.
    rbi.renderArea = {{0, 0}, {kSize, kSize}};
    rbi.clearValueCount = 1;
    rbi.pClearValues = &clear;
    dev<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    dev<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, graphics);
    const VkViewport vp{0, 0, kSize, kSize, 0, 1};
    const VkRect2D sc{{0, 0}, {kSize, kSize}};
    dev<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &vp);
    dev<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &sc);
    dev<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
    VkBufferImageCopy region{};
    // The buffer offset, row length and image height stay zero, which means rows are packed at the
    // width of the extent. Texel (x, y) therefore lands at byte (y * 16 + x) * 4; (3, 1) is at
    // byte 76.
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {kSize, kSize, 1};
    dev<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
        cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    // Copies and dispatches aren't allowed inside a render pass, so both come after
    // vkCmdEndRenderPass. The compute bind point is separate from the graphics one used by the
    // draw.
    dev<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, compute);
    dev<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 4, 2, 1);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);

    // Baselines, taken before the submit, so that work or errors counted earlier aren't charged to
    // this submission.
    const size_t workBefore = kal_gpu_testctl_work_count();
    const size_t badBefore = kal_gpu_testctl_undecodable_commits();
    const size_t faultsBefore = kal_gpu_testctl_blt_faults();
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
    // The timeout is in nanoseconds, so this waits up to five seconds. A submission that never
    // completes then fails the assertion with VK_TIMEOUT and doesn't hang the run. The log and the
    // mapped buffer are read after this point.
    ASSERT_EQ(
        dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 5000000000ull),
        VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), badBefore) << "a stream broke the rules";
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), faultsBefore);

    // The work in the order recorded: the load-operation clear (BLT starts),
    // the draw, the copy (BLT starts), the dispatch.
    std::vector<uint32_t> kinds, bltOperations;
    size_t draw = 0, dispatch = 0;
    for (size_t i = workBefore; i < kal_gpu_testctl_work_count(); ++i) {
        kal_gpu_work w{};
        ASSERT_EQ(kal_gpu_testctl_work(i, &w), 0);
        // Neighbouring entries of the same kind are folded into one, so a clear or copy that takes
        // several BLT starts still counts as a single step. A log of BLT, BLT, draw, BLT, dispatch
        // gives four kinds. The individual BLT operations are kept separately in bltOperations.
        if (kinds.empty() || kinds.back() != w.kind)
            kinds.push_back(w.kind);
        if (w.kind == KAL_GPU_WORK_BLT_START)
            bltOperations.push_back(w.count);
        if (w.kind == HW_CMD_DRAW || w.kind == HW_CMD_DRAW_INSTANCED)
            draw = i;
        if (w.kind == KAL_GPU_WORK_DISPATCH)
            dispatch = i;
    }
    // Fatal, because the four entries are indexed next. Together with the checks on kinds[1] and
    // kinds[3], it also shows that draw and dispatch were really set and aren't still at their
    // initial 0.
    ASSERT_EQ(kinds.size(), 4u);
    EXPECT_EQ(kinds[0], KAL_GPU_WORK_BLT_START) << "the clear first";
    EXPECT_TRUE(kinds[1] == HW_CMD_DRAW || kinds[1] == HW_CMD_DRAW_INSTANCED);
    EXPECT_EQ(kinds[2], KAL_GPU_WORK_BLT_START) << "then the copy";
    EXPECT_EQ(kinds[3], KAL_GPU_WORK_DISPATCH) << "the dispatch last";
    ASSERT_FALSE(bltOperations.empty());
    // For a BLT start, count carries the operation code. The first start belongs to the clear and
    // the last to the copy, so checking the two ends works however many starts each step took.
    EXPECT_EQ(bltOperations.front(), 1u) << "a clear";
    EXPECT_EQ(bltOperations.back(), 2u) << "a copy";
    kal_gpu_work d{};
    ASSERT_EQ(kal_gpu_testctl_work(draw, &d), 0);
    // For a draw, the same field carries the vertex count passed to vkCmdDraw.
    EXPECT_EQ(d.count, 3u);
    ASSERT_EQ(kal_gpu_testctl_work(dispatch, &d), 0);
    EXPECT_EQ(std::vector<uint32_t>(d.groups, d.groups + 3), (std::vector<uint32_t>{4, 2, 1}));
    // Register values expected at the dispatch. Sizes are held as one less than the real figure:
    // the 4 x 2 x 1 groups become 3, 1, 0 and the 8 x 8 x 1 workgroup becomes 7, 7, 0. The bases
    // are zero because vkCmdDispatch starts at group 0 on each axis.
    const struct {
        uint32_t reg, value;
    } words[] = {{HW_SH_GROUPS, 3},
                 {HW_SH_GROUPS + 1, 1},
                 {HW_SH_GROUPS + 2, 0},
                 {HW_SH_GROUP_BASE_X, 0},
                 {HW_SH_GROUP_BASE_Y, 0},
                 {HW_SH_GROUP_BASE_Z, 0},
                 {HW_SH_WORKGROUP_SIZE, 7},
                 {HW_SH_WORKGROUP_SIZE + 1, 7},
                 {HW_SH_WORKGROUP_SIZE + 2, 0},
                 {HW_SH_LAUNCH, HW_SH_LAUNCH_GO}};
    for (const auto &w : words) {
        uint32_t v = 0;
        EXPECT_EQ(kal_gpu_testctl_work_register(dispatch, w.reg, &v), 0) << std::hex << w.reg;
        EXPECT_EQ(v, w.value) << std::hex << w.reg;
    }

    // Off the triangle (the lower-left 2 x 2 pixels at most) every texel
    // holds the clear colour.
    const uint8_t expected[4] = {51, 102, 153, 255};
    const uint8_t *texels = static_cast<const uint8_t *>(mapped);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            // The vertices are (-1, -1), (-0.75, -1) and (-1, -0.75). On a 16-wide viewport a step
            // of 0.25 is 0.25 / 2 * 16 = 2 pixels, so the triangle stays within x and y from 0 to
            // 2. Skipping 3 x 3 texels leaves one of margin, and 256 - 9 = 247 texels are
            // compared.
            if (x < 3 && y < 3)
                continue;
            ASSERT_EQ(std::memcmp(texels + (y * kSize + x) * 4, expected, 4), 0)
                << "texel " << x << "," << y;
        }

    // The fence wait has shown the submission complete, so nothing here is still in use by the
    // GPU. Destroying the pool also frees its command buffer. The view goes before its image, and
    // the image and buffer before the memory bound to them.
    dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, bufferMemory);
    dev<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
    dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, graphics, nullptr);
    dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, compute, nullptr);
    dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
    dev<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
    dev<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
    dev<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
    dev<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, imageMemory, nullptr);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, bufferMemory, nullptr);
    for (VkShaderModule m : modules)
        dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
}

} // namespace

} // namespace vk_loader_compute_test
