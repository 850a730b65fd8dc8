// Multisampled draws of this driver judged by lavapipe through one loader
// under the validation layer: each case draws two overlapping triangles
// into a cleared 4-sample target, resolves it (at the end of the subpass,
// with vkCmdResolveImage or at the end of dynamic rendering) and reads the
// resolved image back; the two devices' bytes must agree. The triangles'
// slanted edges cover some samples of a pixel and not others, so a sample
// drawn, kept or resolved wrong changes the pixel. Depth targets are
// judged too: 4-sample ones through the resolved colours, single-sample
// ones by their texels copied out after the draw.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../glsl_spirv.h"
#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

constexpr uint32_t kSize = 32;
/* A target wider than one super tile (whose layout is the tiled one's when
 * the target is no wider) and not a whole number of them. */
constexpr uint32_t kWideSize = 160;
constexpr VkFormat kFormat = VK_FORMAT_R8G8B8A8_UNORM;
constexpr uint32_t kAllSamples = 0xF;

/* Two triangles of slanted edges, overlapping, their colours' alpha below
 * one (for blending and alpha to coverage). */
const char *kVertex =
    "#version 450\n"
    "layout(location = 0) out vec4 colour;\n"
    "const vec2 p[6] = vec2[](vec2(-0.9, -0.7), vec2(0.8, -0.95),\n"
    "    vec2(0.1, 0.85), vec2(-0.95, 0.9), vec2(-0.3, -0.9), vec2(0.95, 0.4));\n"
    "const vec4 c[6] = vec4[](vec4(1.0, 0.2, 0.1, 0.9), vec4(0.1, 0.9, 0.2, 0.6),\n"
    "    vec4(0.2, 0.3, 1.0, 0.3), vec4(0.9, 0.9, 0.1, 0.7),\n"
    "    vec4(0.1, 0.8, 0.9, 0.2), vec4(0.7, 0.1, 0.8, 1.0));\n"
    "void main() {\n"
    "  float z = 0.2 + 0.3 * float(gl_VertexIndex % 3);\n"
    "  gl_Position = vec4(p[gl_VertexIndex], z, 1.0);\n"
    "  colour = c[gl_VertexIndex];\n"
    "}\n";
const char *kPlain = "#version 450\n"
                     "layout(location = 0) in vec4 colour;\n"
                     "layout(location = 0) out vec4 o;\n"
                     "void main() { o = colour; }\n";

enum class Resolve { Subpass, Command, Dynamic };

struct MsaaCase {
    const char *name;
    Resolve resolve;
    uint32_t sampleMask; /* kAllSamples: none given */
    bool alphaToCoverage;
    bool blend;
    float minSampleShading; /* 0: sample shading off */
};

const MsaaCase kCases[] = {
    {"subpass_resolve", Resolve::Subpass, kAllSamples, false, false, 0},
    {"cmd_resolve_image", Resolve::Command, kAllSamples, false, false, 0},
    {"dynamic_rendering_resolve", Resolve::Dynamic, kAllSamples, false, false, 0},
    /* Blending reads each sample's cleared or drawn colour. */
    {"blend_over_samples", Resolve::Subpass, kAllSamples, false, true, 0},
    /* Samples 1 and 2 only, then 0 and 3: the others keep the clear. */
    {"sample_mask_6", Resolve::Subpass, 0x6, false, false, 0},
    {"sample_mask_9_blend", Resolve::Command, 0x9, false, true, 0},
    {"alpha_to_coverage", Resolve::Subpass, kAllSamples, true, false, 0},
    {"alpha_to_coverage_sample_mask", Resolve::Command, 0xB, true, false, 0},
    {"sample_shading", Resolve::Subpass, kAllSamples, false, true, 1.0f},
    /* Three of the four samples shaded a pixel at least. */
    {"sample_shading_three_quarters", Resolve::Subpass, kAllSamples, false, true, 0.75f},
};

class MsaaJudge : public icdtest::LoaderJudge {
  protected:
    using Gpu = icdtest::Gpu;
    VkPhysicalDeviceVulkan13Features dynamic{};

    MsaaJudge() {
        validate = true;
        apiVersion = VK_API_VERSION_1_3;
        dynamic.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        dynamic.dynamicRendering = VK_TRUE;
        deviceFeatures = &dynamic;
    }

    /* An attachment image of its own memory, 4-sample unless told. */
    VkImage attachment(const Gpu &g, VkFormat format, VkImageUsageFlags usage,
                       VkDeviceMemory *memory,
                       VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_4_BIT,
                       uint32_t width = kSize) {
        return boundImage(g, drawkit::imageInfo2D(format, width, kSize, usage, samples), memory);
    }

    void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                 VkAccessFlags src, VkAccessFlags dst,
                 VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
        barrierAll(cb, drawkit::layoutBarrier(image, {aspect, 0, 1, 0, 1}, from, to, src, dst));
    }

    /* A render pass of the colour target (cleared; 4-sample unless told),
     * with a resolve attachment when the subpass resolves, and a depth
     * target of as many samples when asked. */
    VkRenderPass renderPass(const Gpu &g, Resolve resolve, VkFormat depth,
                            VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_4_BIT) {
        std::vector<VkAttachmentDescription> att = {drawkit::clearedAttachment(kFormat, samples)};
        if (resolve == Resolve::Subpass) {
            VkAttachmentDescription r = att[0];
            r.samples = VK_SAMPLE_COUNT_1_BIT;
            r.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
            att.push_back(r);
        }
        if (depth != VK_FORMAT_UNDEFINED)
            att.push_back(drawkit::clearedDepthAttachment(depth, samples));
        return LoaderJudge::renderPass(g, att, 1, resolve == Resolve::Subpass,
                                       depth != VK_FORMAT_UNDEFINED);
    }

    VkPipeline pipeline(const Gpu &g, const MsaaCase &c, VkPipelineLayout layout, VkRenderPass pass,
                        bool depth, VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_4_BIT,
                        uint32_t width = kSize, bool stencilCounts = false) {
        drawkit::GraphicsPipelineState s;
        s.vertex = module(g, kVertex, "vert");
        s.fragment = module(g, kPlain, "frag");
        s.fixedExtent = {width, kSize};
        const VkSampleMask mask = c.sampleMask;
        s.multisample.rasterizationSamples = samples;
        s.multisample.pSampleMask = c.sampleMask != kAllSamples ? &mask : nullptr;
        s.multisample.alphaToCoverageEnable = c.alphaToCoverage ? VK_TRUE : VK_FALSE;
        s.multisample.sampleShadingEnable = c.minSampleShading > 0 ? VK_TRUE : VK_FALSE;
        s.multisample.minSampleShading = c.minSampleShading;
        s.hasDepthStencil = depth;
        s.depthStencil.depthTestEnable = s.depthStencil.depthWriteEnable = VK_TRUE;
        s.depthStencil.depthCompareOp = VK_COMPARE_OP_LESS;
        /* Each covered sample whose depth passes adds one to its stencil. */
        s.depthStencil.stencilTestEnable = stencilCounts ? VK_TRUE : VK_FALSE;
        s.depthStencil.front.failOp = s.depthStencil.front.depthFailOp = VK_STENCIL_OP_KEEP;
        s.depthStencil.front.passOp = VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        s.depthStencil.front.compareOp = VK_COMPARE_OP_ALWAYS;
        s.depthStencil.front.compareMask = s.depthStencil.front.writeMask = 0xFF;
        s.depthStencil.back = s.depthStencil.front;
        VkPipelineColorBlendAttachmentState blend = drawkit::writeWhole();
        blend.blendEnable = c.blend ? VK_TRUE : VK_FALSE;
        blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        s.blends = {blend};
        const VkFormat format = kFormat;
        VkPipelineRenderingCreateInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachmentFormats = &format;
        s.next = pass == VK_NULL_HANDLE ? &rendering : nullptr;
        s.layout = layout;
        s.pass = pass;
        const VkPipeline p = graphicsPipeline(g, s);
        for (VkShaderModule m : {s.vertex, s.fragment})
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, m, nullptr);
        return p;
    }

    /* The case drawn on g and resolved; the resolved texels (empty when the
     * device was lost, as expected says). With a depth format the target
     * has a depth attachment of as many samples too (resolved by the
     * subpass). */
    std::vector<uint8_t> draw(const Gpu &g, const MsaaCase &c,
                              VkFormat depthFormat = VK_FORMAT_UNDEFINED,
                              VkResult expected = VK_SUCCESS,
                              VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_4_BIT) {
        const VkDevice dev = g.device;
        VkDeviceMemory msMemory = VK_NULL_HANDLE, zMemory = VK_NULL_HANDLE,
                       outMemory = VK_NULL_HANDLE;
        const VkImage ms = attachment(
            g, kFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
            &msMemory, samples);
        const bool depth = depthFormat != VK_FORMAT_UNDEFINED;
        const VkImage z =
            depth ? attachment(g, depthFormat, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                               &zMemory, samples)
                  : VK_NULL_HANDLE;
        const VkImage out =
            transferImage(g, kFormat, kSize, kSize, VK_IMAGE_TILING_OPTIMAL, &outMemory, 0,
                          VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        std::vector<VkImageView> views = {view2D(g, ms, kFormat, VK_IMAGE_ASPECT_COLOR_BIT)};
        if (c.resolve != Resolve::Command)
            views.push_back(view2D(g, out, kFormat, VK_IMAGE_ASPECT_COLOR_BIT));
        if (depth)
            views.push_back(view2D(g, z, depthFormat,
                                   depthFormat == VK_FORMAT_D24_UNORM_S8_UINT
                                       ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                       : VK_IMAGE_ASPECT_DEPTH_BIT));
        const VkPipelineLayout layout = pipelineLayout(g);
        const bool dynamicPass = c.resolve == Resolve::Dynamic;
        const VkRenderPass pass =
            dynamicPass ? VK_NULL_HANDLE : renderPass(g, c.resolve, depthFormat, samples);
        const VkFramebuffer fb =
            dynamicPass ? VK_NULL_HANDLE : framebuffer(g, pass, views, kSize, kSize);
        const VkPipeline pipe = pipeline(g, c, layout, pass, depth, samples);
        HostBuffer readback = hostBuffer(g, kSize * kSize * 4, 0);

        VkCommandBuffer cb = beginOne(g);
        VkClearValue clears[3] = {};
        clears[0].color = {{0.25f, 0.5f, 0.75f, 1.0f}};
        /* The depth target follows the resolve target, if any. */
        clears[1].depthStencil = clears[2].depthStencil = {0.5f, 0};
        if (dynamicPass) {
            barrier(cb, ms, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
            barrier(cb, out, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
            VkRenderingAttachmentInfo a{};
            a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
            a.imageView = views[0];
            a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            a.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
            a.resolveImageView = views[1];
            a.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            a.clearValue = clears[0];
            VkRenderingInfo ri{};
            ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
            ri.renderArea = {{0, 0}, {kSize, kSize}};
            ri.layerCount = 1;
            ri.colorAttachmentCount = 1;
            ri.pColorAttachments = &a;
            fn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
        } else {
            VkRenderPassBeginInfo rb{};
            rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            rb.renderPass = pass;
            rb.framebuffer = fb;
            rb.renderArea = {{0, 0}, {kSize, kSize}};
            rb.clearValueCount = static_cast<uint32_t>(views.size());
            rb.pClearValues = clears;
            fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rb,
                                                                 VK_SUBPASS_CONTENTS_INLINE);
        }
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
        if (dynamicPass) {
            fn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
            barrier(cb, out, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT);
        } else {
            fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        }
        if (c.resolve == Resolve::Command) {
            barrier(cb, out, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                    VK_ACCESS_TRANSFER_WRITE_BIT);
            VkImageResolve r{};
            r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            r.extent = {kSize, kSize, 1};
            fn<PFN_vkCmdResolveImage>("vkCmdResolveImage")(
                cb, ms, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out,
                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
            barrier(cb, out, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT);
        }
        copyToBuffer(cb, out, kSize, kSize, readback.buffer);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb, expected);
        std::vector<uint8_t> texels;
        if (expected == VK_SUCCESS && readback.bytes != nullptr)
            texels.assign(readback.bytes, readback.bytes + kSize * kSize * 4);

        release(g, readback);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipe, nullptr);
        if (fb != VK_NULL_HANDLE)
            fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        if (pass != VK_NULL_HANDLE)
            fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        for (VkImageView v : views)
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, v, nullptr);
        for (VkImage im : {ms, z, out})
            if (im != VK_NULL_HANDLE)
                fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, im, nullptr);
        for (VkDeviceMemory m : {msMemory, zMemory, outMemory})
            if (m != VK_NULL_HANDLE)
                fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, m, nullptr);
        return texels;
    }

    /* Whether the driver offers 4-sample colour targets on this row. */
    bool fourSamples() {
        VkPhysicalDeviceProperties p{};
        fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(ours.pd, &p);
        return (p.limits.framebufferColorSampleCounts & VK_SAMPLE_COUNT_4_BIT) != 0;
    }

    /* Whether the driver offers depth attachments of the format with the
     * sample count on this row. */
    bool depthOffered(VkFormat format, VkSampleCountFlagBits samples) {
        VkImageFormatProperties props{};
        return fn<PFN_vkGetPhysicalDeviceImageFormatProperties>(
                   "vkGetPhysicalDeviceImageFormatProperties")(
                   ours.pd, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                   VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, &props) == VK_SUCCESS &&
               (props.sampleCounts & samples) != 0;
    }

    /* The triangles drawn on g into a cleared single-sample depth target
     * (depth test LESS, writes on) several super tiles wide, its depth
     * aspect (or its stencil aspect, which the draws count up from 0x40)
     * copied to a buffer: the texels as the device keeps them. */
    std::vector<uint8_t> depthTexels(const Gpu &g, VkFormat format, uint32_t texelBytes,
                                     VkImageAspectFlagBits copied = VK_IMAGE_ASPECT_DEPTH_BIT) {
        const VkDevice dev = g.device;
        VkDeviceMemory colourMemory = VK_NULL_HANDLE, zMemory = VK_NULL_HANDLE;
        const VkImage colour = attachment(
            g, kFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
            &colourMemory, VK_SAMPLE_COUNT_1_BIT, kWideSize);
        const VkImage z = attachment(g, format,
                                     VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                     &zMemory, VK_SAMPLE_COUNT_1_BIT, kWideSize);
        const bool stencil = format == VK_FORMAT_D24_UNORM_S8_UINT;
        const VkImageAspectFlags aspects =
            stencil ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                    : VK_IMAGE_ASPECT_DEPTH_BIT;
        const std::vector<VkImageView> views = {
            view2D(g, colour, kFormat, VK_IMAGE_ASPECT_COLOR_BIT), view2D(g, z, format, aspects)};
        const VkPipelineLayout layout = pipelineLayout(g);
        const VkRenderPass pass = renderPass(g, Resolve::Command, format, VK_SAMPLE_COUNT_1_BIT);
        const VkFramebuffer fb = framebuffer(g, pass, views, kWideSize, kSize);
        const VkPipeline pipe =
            pipeline(g, kCases[0], layout, pass, true, VK_SAMPLE_COUNT_1_BIT, kWideSize, stencil);
        const size_t bytes = size_t{kWideSize} * kSize * texelBytes;
        HostBuffer readback = hostBuffer(g, bytes, 0);

        VkCommandBuffer cb = beginOne(g);
        VkClearValue clears[2] = {};
        clears[0].color = {{0.25f, 0.5f, 0.75f, 1.0f}};
        clears[1].depthStencil = {0.5f, 0x40};
        VkRenderPassBeginInfo rb{};
        rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rb.renderPass = pass;
        rb.framebuffer = fb;
        rb.renderArea = {{0, 0}, {kWideSize, kSize}};
        rb.clearValueCount = 2;
        rb.pClearValues = clears;
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        barrier(cb, z, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_ACCESS_TRANSFER_READ_BIT, aspects);
        VkBufferImageCopy region{};
        region.imageSubresource = {static_cast<VkImageAspectFlags>(copied), 0, 0, 1};
        region.imageExtent = {kWideSize, kSize, 1};
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
            cb, z, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> texels;
        if (readback.bytes != nullptr)
            texels.assign(readback.bytes, readback.bytes + bytes);

        release(g, readback);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipe, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        for (VkImageView v : views)
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, v, nullptr);
        for (VkImage im : {colour, z})
            fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, im, nullptr);
        for (VkDeviceMemory m : {colourMemory, zMemory})
            fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, m, nullptr);
        return texels;
    }
};

class MsaaCases : public MsaaJudge, public ::testing::WithParamInterface<MsaaCase> {};

TEST_P(MsaaCases, ResolvedPixelsAgreeWithLavapipe) {
    const MsaaCase &c = GetParam();
    if (!fourSamples())
        GTEST_SKIP() << "this chip row offers no 4-sample targets";
    VkPhysicalDeviceFeatures2 shading{};
    shading.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    if (c.minSampleShading > 0) {
        fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &shading);
        if (shading.features.sampleRateShading == VK_FALSE)
            GTEST_SKIP() << "this chip row offers no sample-rate shading";
        shading.features = VkPhysicalDeviceFeatures{};
        shading.features.sampleRateShading = VK_TRUE;
        shading.pNext = &dynamic;
        ASSERT_NO_FATAL_FAILURE(reopen(&shading));
    }
    const std::vector<uint8_t> expected = draw(lavapipe, c);
    ASSERT_EQ(expected.size(), size_t{kSize} * kSize * 4);
    /* The judge's image has partly covered pixels: more colours than the
     * clear and the triangles' flat insides. */
    std::set<uint32_t> colours;
    for (size_t i = 0; i < expected.size(); i += 4) {
        uint32_t v = 0;
        std::memcpy(&v, &expected[i], 4);
        colours.insert(v);
    }
    EXPECT_GT(colours.size(), 40u);
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    const std::vector<uint8_t> got = draw(ours, c);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1) << "the simulated GPU ran the draw";
    ASSERT_EQ(got.size(), expected.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < got.size(); i += 4)
        if (std::memcmp(&got[i], &expected[i], 4) != 0 && differ++ == 0)
            first = i;
    EXPECT_EQ(differ, 0u) << "pixels differ; the first at x " << first / 4 % kSize << " y "
                          << first / 4 / kSize << ": " << std::hex << int(got[first]) << ' '
                          << int(got[first + 1]) << ' ' << int(got[first + 2]) << ' '
                          << int(got[first + 3]) << " for " << int(expected[first]) << ' '
                          << int(expected[first + 1]) << ' ' << int(expected[first + 2]) << ' '
                          << int(expected[first + 3]);
}

INSTANTIATE_TEST_SUITE_P(Cases, MsaaCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MsaaCase> &i) {
                             return std::string(i.param.name);
                         });

/* 4-sample depth-stencil targets: the triangles, sloped in depth, are
 * tested against the cleared depth and each other sample by sample. */
struct DepthFormat {
    const char *name;
    VkFormat format;
};
const DepthFormat kDepthFormats[] = {
    {"d24s8", VK_FORMAT_D24_UNORM_S8_UINT},
    {"d32f", VK_FORMAT_D32_SFLOAT},
    {"d16", VK_FORMAT_D16_UNORM},
};

class MsaaDepth : public MsaaJudge, public ::testing::WithParamInterface<DepthFormat> {};

TEST_P(MsaaDepth, ResolvedPixelsAgreeWithLavapipe) {
    const VkFormat format = GetParam().format;
    VkImageFormatProperties props{};
    if (!fourSamples() ||
        fn<PFN_vkGetPhysicalDeviceImageFormatProperties>(
            "vkGetPhysicalDeviceImageFormatProperties")(
            ours.pd, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, &props) != VK_SUCCESS ||
        (props.sampleCounts & VK_SAMPLE_COUNT_4_BIT) == 0)
        GTEST_SKIP() << "this chip row offers no 4-sample targets of this depth format";
    const std::vector<uint8_t> expected = draw(lavapipe, kCases[0], format);
    ASSERT_EQ(expected.size(), size_t{kSize} * kSize * 4);
    /* The depth test hides parts of the triangles: the judge's image
     * differs from the one drawn without depth. */
    EXPECT_NE(expected, draw(lavapipe, kCases[0]));
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const std::vector<uint8_t> got = draw(ours, kCases[0], format);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    ASSERT_EQ(got.size(), expected.size());
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); i += 4)
        differ += std::memcmp(&got[i], &expected[i], 4) != 0 ? 1 : 0;
    EXPECT_EQ(differ, 0u) << "pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Depth, MsaaDepth, ::testing::ValuesIn(kDepthFormats),
                         [](const ::testing::TestParamInfo<DepthFormat> &i) {
                             return std::string(i.param.name);
                         });

/* 2-sample targets: the simulated GPU's shader core (lavapipe) draws 1 or
 * 4 samples a pixel and nothing between, so the device offers no 2-sample
 * count in its limits or for any attachment format, and lavapipe cannot
 * judge such a draw. One recorded anyway (the count not offered: outside
 * the validation layer) is refused, and the device is lost. */
class TwoSamples : public MsaaJudge {
  protected:
    TwoSamples() { validate = false; }
};

TEST_F(TwoSamples, NotOfferedAndRefusedWhenDrawnAnyway) {
    VkPhysicalDeviceProperties p{};
    fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(ours.pd, &p);
    const VkPhysicalDeviceLimits &l = p.limits;
    const struct {
        const char *name;
        VkSampleCountFlags counts;
    } limits[] = {
        {"framebufferColorSampleCounts", l.framebufferColorSampleCounts},
        {"framebufferDepthSampleCounts", l.framebufferDepthSampleCounts},
        {"framebufferStencilSampleCounts", l.framebufferStencilSampleCounts},
        {"framebufferNoAttachmentsSampleCounts", l.framebufferNoAttachmentsSampleCounts},
        {"sampledImageColorSampleCounts", l.sampledImageColorSampleCounts},
        {"sampledImageIntegerSampleCounts", l.sampledImageIntegerSampleCounts},
        {"sampledImageDepthSampleCounts", l.sampledImageDepthSampleCounts},
        {"sampledImageStencilSampleCounts", l.sampledImageStencilSampleCounts},
        {"storageImageSampleCounts", l.storageImageSampleCounts},
    };
    for (const auto &k : limits)
        EXPECT_EQ(k.counts & VK_SAMPLE_COUNT_2_BIT, 0u) << k.name;
    const struct {
        VkFormat format;
        VkImageUsageFlags usage;
    } images[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
        {VK_FORMAT_R8G8B8A8_UNORM,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT},
        {VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
        {VK_FORMAT_D16_UNORM, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
        {VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
    };
    size_t answered = 0;
    for (const auto &k : images) {
        VkImageFormatProperties props{};
        if (fn<PFN_vkGetPhysicalDeviceImageFormatProperties>(
                "vkGetPhysicalDeviceImageFormatProperties")(ours.pd, k.format, VK_IMAGE_TYPE_2D,
                                                            VK_IMAGE_TILING_OPTIMAL, k.usage, 0,
                                                            &props) != VK_SUCCESS)
            continue;
        ++answered;
        EXPECT_EQ(props.sampleCounts & VK_SAMPLE_COUNT_2_BIT, 0u)
            << "format " << k.format << " usage " << k.usage;
        EXPECT_NE(props.sampleCounts & VK_SAMPLE_COUNT_1_BIT, 0u);
    }
    EXPECT_GE(answered, 3u) << "the attachment formats every row offers";

    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    deviceLost = true;
    const std::vector<uint8_t> got =
        draw(ours, kCases[1], VK_FORMAT_UNDEFINED, VK_ERROR_DEVICE_LOST, VK_SAMPLE_COUNT_2_BIT);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore + 1);
    EXPECT_NE(std::string(kal_shader_core_testctl_last_refusal()).find("2 samples a pixel"),
              std::string::npos)
        << kal_shader_core_testctl_last_refusal();
    /* The lost device stays lost; a device made after it is destroyed
     * finds the GPU reset and draws as the judge does. */
    EXPECT_EQ(fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(ours.queue), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(fn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(ours.device), VK_ERROR_DEVICE_LOST);
    if (!fourSamples())
        return;
    ASSERT_NO_FATAL_FAILURE(reopen(&dynamic));
    EXPECT_EQ(draw(ours, kCases[1]), draw(lavapipe, kCases[1]));
    EXPECT_EQ(fn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(ours.device), VK_SUCCESS);
}

/* Single-sample depth targets drawn, then copied out: the draw must put
 * each texel where the transfer engines read it, in the target's own
 * layout (the depth word names it), so the copied texels equal
 * lavapipe's. A buffer copy of 24-bit depth holds it in the low 24 bits
 * of a 32-bit word (the top eight are undefined), the stencil aspect one
 * byte a texel. */
struct DepthTexelCase {
    const char *name;
    VkFormat format;
    uint32_t texelBytes;
    VkImageAspectFlagBits aspect;
    uint32_t defined; /* the bits of a copied texel that carry it */
};
const DepthTexelCase kDepthTexelCases[] = {
    {"d16", VK_FORMAT_D16_UNORM, 2, VK_IMAGE_ASPECT_DEPTH_BIT, 0xFFFF},
    {"d32f", VK_FORMAT_D32_SFLOAT, 4, VK_IMAGE_ASPECT_DEPTH_BIT, 0xFFFFFFFF},
    {"x8d24", VK_FORMAT_X8_D24_UNORM_PACK32, 4, VK_IMAGE_ASPECT_DEPTH_BIT, 0xFFFFFF},
    {"d24s8", VK_FORMAT_D24_UNORM_S8_UINT, 4, VK_IMAGE_ASPECT_DEPTH_BIT, 0xFFFFFF},
    {"d24s8_stencil", VK_FORMAT_D24_UNORM_S8_UINT, 1, VK_IMAGE_ASPECT_STENCIL_BIT, 0xFF},
};

class DepthTexels : public MsaaJudge, public ::testing::WithParamInterface<DepthTexelCase> {};

TEST_P(DepthTexels, CopiedDepthAgreesWithLavapipe) {
    const DepthTexelCase &c = GetParam();
    if (!depthOffered(c.format, VK_SAMPLE_COUNT_1_BIT))
        GTEST_SKIP() << "this chip row offers no depth targets of this format";
    auto texel = [&](const std::vector<uint8_t> &v, size_t i) {
        uint32_t t = 0;
        std::memcpy(&t, &v[i * c.texelBytes], c.texelBytes);
        return t & c.defined;
    };
    const size_t count = size_t{kWideSize} * kSize;
    const std::vector<uint8_t> expected = depthTexels(lavapipe, c.format, c.texelBytes, c.aspect);
    ASSERT_EQ(expected.size(), count * c.texelBytes);
    /* The sloped triangles wrote many depths besides the clear; the
     * stencil counts where they covered a texel, once or twice. */
    std::set<uint32_t> depths;
    for (size_t i = 0; i < count; ++i)
        depths.insert(texel(expected, i));
    EXPECT_GT(depths.size(), c.aspect == VK_IMAGE_ASPECT_STENCIL_BIT ? 1u : 20u);
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const std::vector<uint8_t> got = depthTexels(ours, c.format, c.texelBytes, c.aspect);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    ASSERT_EQ(got.size(), expected.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < count; ++i)
        if (texel(got, i) != texel(expected, i) && differ++ == 0)
            first = i;
    EXPECT_EQ(differ, 0u) << "depth texels differ; the first at x " << first % kWideSize << " y "
                          << first / kWideSize << ": " << std::hex << texel(got, first) << " for "
                          << texel(expected, first);
}

INSTANTIATE_TEST_SUITE_P(Depth, DepthTexels, ::testing::ValuesIn(kDepthTexelCases),
                         [](const ::testing::TestParamInfo<DepthTexelCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
