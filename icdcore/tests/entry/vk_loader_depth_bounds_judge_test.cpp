// Judge of the depth-bounds test. Lavapipe does not offer it, so the
// reference follows the Vulkan rule from lavapipe's own draws: a first draw
// lays a depth ramp (and red) over a cleared target; a second draw (green,
// depth 0.02, depth test ALWAYS with writes) with the depth-bounds test on
// must change exactly the samples it covers whose stored depth lies in
// [minDepthBounds, maxDepthBounds]. Lavapipe draws the first draw alone and
// both draws without the test; the reference takes the second's texels where
// it covered a sample whose first-draw depth is within the bounds, the
// first's elsewhere. This driver draws both with the test, for every depth
// format it offers, with and without a colour target (a vertex-only
// pipeline then), for triangles, lines and points, with the bounds static
// or dynamic.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

// The shaders below repeat these sizes as literals (16.0 in kRows, 24 and 16.0 in kPoints), so a
// change here must be made there too, or lines and points miss the pixel centres.
constexpr uint32_t kW = 24, kH = 16;
// Must equal the 0.02 written in the three second-draw shaders. It lies below the ramp's lowest
// depth, 0.05, so a stored 0.02 can only come from the second draw.
constexpr float kSecondDepth = 0.02f;

/* The first draw: a quad over the target whose depth rises across it. */
const char *kRamp = "#version 450\n"
                    "void main() {\n"
                    "  vec2 p = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1) * 2.0 - 1.0;\n"
                    "  float z = 0.05 + 0.6 * (p.x + 1.0) * 0.5 + 0.3 * (p.y + 1.0) * 0.5;\n"
                    "  gl_Position = vec4(p, z, 1.0);\n"
                    "}\n";
/* The second draw: a quad, a line along each row's centre or a point at
 * each pixel centre, at one depth. */
const char *kQuad = "#version 450\n"
                    "void main() {\n"
                    "  vec2 p = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1) * 2.0 - 1.0;\n"
                    "  gl_Position = vec4(p, 0.02, 1.0);\n"
                    "}\n";
// Vertices come in pairs: the index shifted right by one is the row, its low bit the left or right
// end. Vertices 0 and 1 give y = 0.5 / 16 * 2 - 1 = -0.9375, the centre of row 0.
const char *kRows = "#version 450\n"
                    "void main() {\n"
                    "  float y = (float(gl_VertexIndex >> 1) + 0.5) / 16.0 * 2.0 - 1.0;\n"
                    "  gl_Position = vec4((gl_VertexIndex & 1) == 0 ? -1.0 : 1.0, y, 0.02, 1.0);\n"
                    "}\n";
// One vertex per pixel, row by row. Index 25 is pixel (1, 1): its centre 1.5, 1.5 becomes -0.875,
// -0.8125 in clip space.
const char *kPoints = "#version 450\n"
                      "void main() {\n"
                      "  vec2 c = vec2(gl_VertexIndex % 24, gl_VertexIndex / 24) + 0.5;\n"
                      "  gl_Position = vec4(c / vec2(24.0, 16.0) * 2.0 - 1.0, 0.02, 1.0);\n"
                      "  gl_PointSize = 1.0;\n"
                      "}\n";
// Used only by cases with a colour target; the others build their pipelines without a fragment
// stage.
const char *kRed = "#version 450\n"
                   "layout(location = 0) out vec4 o;\n"
                   "void main() { o = vec4(1.0, 0.0, 0.0, 1.0); }\n";
const char *kGreen = "#version 450\n"
                     "layout(location = 0) out vec4 o;\n"
                     "void main() { o = vec4(0.0, 1.0, 0.0, 1.0); }\n";

// Static bakes range and enable into the pipeline; Dynamic sets the range by command but bakes the
// enable; DynamicEnable sets both by command.
enum class Bounds { Static, Dynamic, DynamicEnable };
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    VkFormat depth;
    bool colour;
    VkPrimitiveTopology topology;
    Bounds bounds;
};

const Case kCases[] = {
    {"d16_triangles", VK_FORMAT_D16_UNORM, true, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
     Bounds::Static},
    {"d16_points_dynamic", VK_FORMAT_D16_UNORM, true, VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
     Bounds::Dynamic},
    {"d16_lines_no_colour", VK_FORMAT_D16_UNORM, false, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
     Bounds::Static},
    {"x8_d24_triangles_dynamic_enable", VK_FORMAT_X8_D24_UNORM_PACK32, true,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, Bounds::DynamicEnable},
    {"x8_d24_lines", VK_FORMAT_X8_D24_UNORM_PACK32, true, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
     Bounds::Static},
    {"d24s8_triangles_no_colour", VK_FORMAT_D24_UNORM_S8_UINT, false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, Bounds::Static},
    {"d24s8_points", VK_FORMAT_D24_UNORM_S8_UINT, true, VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
     Bounds::Static},
    {"d24s8_lines_dynamic", VK_FORMAT_D24_UNORM_S8_UINT, true, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
     Bounds::Dynamic},
    {"d32_triangles", VK_FORMAT_D32_SFLOAT, true, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
     Bounds::Static},
    {"d32_points_no_colour_dynamic", VK_FORMAT_D32_SFLOAT, false, VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
     Bounds::Dynamic},
};

/* The bounds: between representable depths of every format. */
constexpr float kMin = 0.3500076f, kMax = 0.7000122f;

// Holds the two devices' setup and the draw program. SetUp replaces this driver's device by one
// with depth bounds enabled; run() then serves both drivers, and its flags choose whether the
// second draw and the test take part.
class DepthBoundsJudge : public icdtest::LoaderJudge, public ::testing::WithParamInterface<Case> {
  protected:
    VkPhysicalDeviceVulkan13Features v13{};
    VkPhysicalDeviceFeatures2 withBounds{};

    // Set in the constructor because the base SetUp runs after it. Version 1.3 makes the dynamic
    // depth-bounds enable, state and command, part of core Vulkan.
    DepthBoundsJudge() { apiVersion = VK_API_VERSION_1_3; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(icdtest::LoaderJudge::SetUp());
        VkPhysicalDeviceFeatures offered{};
        // Asked before the device is torn down: creating a device with a feature the physical
        // device lacks fails.
        fn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(ours.pd, &offered);
        ASSERT_EQ(offered.depthBounds, VK_TRUE) << "every row offers depth bounds";
        /* This driver's device with the feature (lavapipe has none). */
        withBounds.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        withBounds.features.depthBounds = VK_TRUE;
        // The pool belongs to the device, so it has to go first.
        fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(ours.device, ours.pool, nullptr);
        fn<PFN_vkDestroyDevice>("vkDestroyDevice")(ours.device, nullptr);
        // Leaves no handle to the destroyed device behind should open() fail.
        ours.device = VK_NULL_HANDLE;
        ASSERT_NO_FATAL_FAILURE(open(&ours, &withBounds));
    }

    // Looks at optimal tiling because run() creates its depth image that way. The 24-bit formats
    // are optional in Vulkan, so a driver may rightly answer no.
    bool offers(const Gpu &g, VkFormat f) {
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(g.pd, f,
                                                                                           &p);
        return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
    }

    // Texels are tightly packed, row by row. The colour part stays empty for a case without a
    // colour target, and both parts stay empty when the readback yields nothing.
    struct Result {
        std::vector<uint8_t> colour, depth;
    };

    /* The draws on g: the ramp, then (second) the case's draw, with the
     * depth-bounds test when bounded. */
    Result run(const Gpu &g, const Case &c, bool second, bool bounded) {
        Result out;
        // D24S8 is the one format with stencil in kCases; a new row with another such format needs
        // this test widened, as the view's aspects and depthOf() depend on the format too.
        const bool stencil = c.depth == VK_FORMAT_D24_UNORM_S8_UINT;
        const uint32_t depthBytes = c.depth == VK_FORMAT_D16_UNORM ? 2u : 4u;
        // The colour handles stay null in a case without colour; Vulkan's destroy and free calls
        // ignore null, so the cleanup below needs no branches.
        VkDeviceMemory colourMemory = VK_NULL_HANDLE, depthMemory = VK_NULL_HANDLE;
        VkImage colourImage = VK_NULL_HANDLE;
        VkImageView colourView = VK_NULL_HANDLE;
        // Views and attachments are pushed in the same order, colour first if present and depth
        // last. The framebuffer matches them by index, and so do the clear values.
        std::vector<VkImageView> views;
        std::vector<VkAttachmentDescription> atts;
        if (c.colour) {
            colourImage = transferImage(g, VK_FORMAT_R8G8B8A8_UNORM, kW, kH,
                                        VK_IMAGE_TILING_OPTIMAL, &colourMemory, 0,
                                        VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
            colourView =
                view2D(g, colourImage, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
            views.push_back(colourView);
            atts.push_back(drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM));
        }
        const VkImage depthImage =
            transferImage(g, c.depth, kW, kH, VK_IMAGE_TILING_OPTIMAL, &depthMemory, 0,
                          VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
        const VkImageAspectFlags aspects =
            VK_IMAGE_ASPECT_DEPTH_BIT |
            (stencil ? VkImageAspectFlags{VK_IMAGE_ASPECT_STENCIL_BIT} : 0u);
        const VkImageView depthView = view2D(g, depthImage, c.depth, aspects);
        views.push_back(depthView);
        VkAttachmentDescription da = drawkit::clearedDepthAttachment(c.depth);
        // The render pass leaves the depth image in the layout that the copy to the buffer names;
        // the two must stay the same.
        da.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        atts.push_back(da);
        const VkRenderPass pass = renderPass(g, atts, c.colour ? 1u : 0u, false, true);
        const VkFramebuffer fb = framebuffer(g, pass, views, kW, kH);
        const VkPipelineLayout layout = pipelineLayout(g);
        auto pipeline = [&](const char *vertex, const char *fragment, VkPrimitiveTopology t,
                            bool test) {
            drawkit::GraphicsPipelineState s;
            const VkShaderModule vm = module(g, vertex, "vert");
            const VkShaderModule fm =
                c.colour ? module(g, fragment, "frag") : VkShaderModule{VK_NULL_HANDLE};
            s.vertex = vm;
            s.fragment = fm;
            s.vertexOnly = !c.colour;
            s.assembly.topology = t;
            s.hasDepthStencil = true;
            // Vulkan writes no depth while the depth test is off, so it is on with ALWAYS. The
            // second draw then never fails against the ramp, and only the bounds test can reject a
            // sample.
            s.depthStencil.depthTestEnable = VK_TRUE;
            s.depthStencil.depthWriteEnable = VK_TRUE;
            s.depthStencil.depthCompareOp = VK_COMPARE_OP_ALWAYS;
            s.depthStencil.depthBoundsTestEnable = test ? VK_TRUE : VK_FALSE;
            // The dynamic cases bake the range 0 to 0. A driver that used it instead of the
            // commanded range would reject all samples, as the ramp starts at 0.05, and the
            // comparison would show it.
            s.depthStencil.minDepthBounds = c.bounds == Bounds::Static ? kMin : 0.0f;
            s.depthStencil.maxDepthBounds = c.bounds == Bounds::Static ? kMax : 0.0f;
            if (test && c.bounds != Bounds::Static)
                s.moreDynamic.push_back(VK_DYNAMIC_STATE_DEPTH_BOUNDS);
            // The baked enable is turned off here, so that only the recorded command can switch
            // the test on. The states listed as dynamic must match the commands recorded after the
            // bind below.
            if (test && c.bounds == Bounds::DynamicEnable) {
                s.moreDynamic.push_back(VK_DYNAMIC_STATE_DEPTH_BOUNDS_TEST_ENABLE);
                s.depthStencil.depthBoundsTestEnable = VK_FALSE;
            }
            if (c.colour)
                s.blends = {drawkit::writeWhole()};
            s.layout = layout;
            s.pass = pass;
            const VkPipeline p = graphicsPipeline(g, s);
            // Modules are needed only while a pipeline is created, so they can go at once; without
            // a colour target fm is null and its destruction does nothing.
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, vm, nullptr);
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, fm, nullptr);
            return p;
        };
        const VkPipeline ramp = pipeline(kRamp, kRed, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, false);
        const char *vertex = c.topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST  ? kPoints
                             : c.topology == VK_PRIMITIVE_TOPOLOGY_LINE_LIST ? kRows
                                                                             : kQuad;
        const VkPipeline top =
            second ? pipeline(vertex, kGreen, c.topology, bounded) : VK_NULL_HANDLE;
        // The colour block keeps its 24 * 16 * 4 = 1536 bytes even when there is no colour, so
        // depth starts at 1536 in each case. Depth takes 768 bytes for D16 and 1536 for the
        // others.
        const VkDeviceSize colourBytes = VkDeviceSize{kW} * kH * 4;
        const VkDeviceSize depthOut = VkDeviceSize{kW} * kH * depthBytes;
        HostBuffer readback = hostBuffer(g, colourBytes + depthOut, 0, 0xCD);

        VkCommandBuffer cb = beginOne(g);
        VkClearValue clears[2]{};
        clears[0].color = {{0.0f, 0.0f, 1.0f, 1.0f}};
        // The depth clear goes to the depth attachment's index. Without colour that is slot 0, and
        // as VkClearValue is a union this replaces the colour set above; the order of the two
        // lines matters.
        clears[c.colour ? 1 : 0].depthStencil = {1.0f, 0};
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = fb;
        rbi.renderArea = {{0, 0}, {kW, kH}};
        rbi.clearValueCount = c.colour ? 2u : 1u;
        rbi.pClearValues = clears;
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        // The depth range 0 to 1 with w = 1 stores the shaders' z unchanged, apart from the
        // format's rounding.
        const VkViewport viewport{0, 0, float(kW), float(kH), 0, 1};
        const VkRect2D scissor{{0, 0}, {kW, kH}};
        fn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &viewport);
        fn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &scissor);
        const auto bind = fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline");
        const auto draw = fn<PFN_vkCmdDraw>("vkCmdDraw");
        bind(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, ramp);
        draw(cb, 4, 1, 0, 0);
        // Both draws share one subpass, so the bounds test reads the depth the ramp has just laid
        // down, in drawing order and without a barrier.
        if (second) {
            bind(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, top);
            // Recorded after the ramp's draw, because that pipeline has these states baked in and
            // binding it would void values set earlier.
            if (bounded && c.bounds != Bounds::Static)
                fn<PFN_vkCmdSetDepthBounds>("vkCmdSetDepthBounds")(cb, kMin, kMax);
            if (bounded && c.bounds == Bounds::DynamicEnable)
                fn<PFN_vkCmdSetDepthBoundsTestEnable>("vkCmdSetDepthBoundsTestEnable")(cb, VK_TRUE);
            // 384 points, 32 line ends (two per row) or the 4 corners of the strip, matching how
            // each vertex shader reads its index.
            const uint32_t count = c.topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST  ? kW * kH
                                   : c.topology == VK_PRIMITIVE_TOPOLOGY_LINE_LIST ? 2 * kH
                                                                                   : 4;
            draw(cb, count, 1, 0, 0);
        }
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        if (c.colour)
            copyToBuffer(cb, colourImage, kW, kH, readback.buffer);
        // Row length and image height stay 0, meaning tightly packed, so texel i lies at i *
        // depthBytes. Only the depth aspect is copied, also for D24S8.
        VkBufferImageCopy region{};
        region.bufferOffset = colourBytes;
        region.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
        region.imageExtent = {kW, kH, 1};
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
            cb, depthImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
        const std::vector<uint8_t> bytes = endAndRead(g, cb, readback, colourBytes + depthOut);
        // An empty result leaves both vectors empty, which the size checks in the test body turn
        // into a failure.
        if (!bytes.empty()) {
            if (c.colour)
                out.colour.assign(bytes.begin(), bytes.begin() + colourBytes);
            out.depth.assign(bytes.begin() + colourBytes, bytes.end());
        }
        for (VkPipeline p : {ramp, top})
            fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(g.device, p, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(g.device, layout, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(g.device, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g.device, pass, nullptr);
        for (VkImageView v : views)
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(g.device, v, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, depthImage, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, colourImage, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, depthMemory, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, colourMemory, nullptr);
        release(g, readback);
        return out;
    }

    /* A stored depth as the test reads it: the format's value as a float. */
    static float depthOf(VkFormat f, const uint8_t *p) {
        if (f == VK_FORMAT_D16_UNORM) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            // For example 22937 gives 0.349996, just below kMin, and 22938 gives 0.350011, just
            // above it; no D16 value falls on the bound itself.
            return static_cast<float>(v) / 65535.0f;
        }
        uint32_t v;
        std::memcpy(&v, p, 4);
        if (f == VK_FORMAT_D32_SFLOAT) {
            float d;
            std::memcpy(&d, &v, 4);
            return d;
        }
        // Depth sits in the low 24 bits, and the top byte is masked off because it carries no
        // depth. Integers up to 16777215 convert to float exactly.
        return static_cast<float>(v & 0xFFFFFFu) / 16777215.0f;
    }
};

TEST_P(DepthBoundsJudge, DrawsWhereTheStoredDepthIsWithinTheBounds) {
    const Case &c = GetParam();
    // A missing format ends the test as passed, with a printed note, rather than as a failure.
    if (!offers(ours, c.depth)) {
        std::printf("%s: this row offers no %d depth attachments\n", c.name, c.depth);
        return;
    }
    ASSERT_TRUE(offers(lavapipe, c.depth)) << "lavapipe draws the reference";
    // Lavapipe runs with bounded false, as it lacks the feature. The three runs give the ramp
    // alone, the ramp fully overdrawn, and this driver's result with the test.
    const Result first = run(lavapipe, c, false, false);
    const Result both = run(lavapipe, c, true, false);
    const Result got = run(ours, c, true, true);
    ASSERT_FALSE(first.depth.empty());
    // These checks protect the indexing in the loop. run() fills colour and depth together, so the
    // depth size also vouches for the colour of the overdrawn result.
    ASSERT_EQ(both.depth.size(), first.depth.size());
    ASSERT_EQ(got.depth.size(), first.depth.size());
    ASSERT_EQ(got.colour.size(), first.colour.size());
    const uint32_t depthBytes = c.depth == VK_FORMAT_D16_UNORM ? 2u : 4u;
    size_t covered = 0, inside = 0, wrong = 0;
    std::string firstWrong;
    for (uint32_t i = 0; i < kW * kH; ++i) {
        const float before = depthOf(c.depth, &first.depth[i * depthBytes]);
        const float after = depthOf(c.depth, &both.depth[i * depthBytes]);
        /* The second draw covered the sample when it wrote its depth. */
        const bool hit = std::fabs(after - kSecondDepth) < 1e-4f && before != after;
        // Both ends count as inside, as in Vulkan's rule. Pixel (0, 0) holds about 0.072 and is
        // outside; pixel (12, 8) holds about 0.522 and is inside.
        const bool within = before >= kMin && before <= kMax;
        covered += hit ? 1 : 0;
        inside += hit && within ? 1 : 0;
        // Colour and depth come from the same reference run, since a rejected sample must leave
        // both untouched.
        const Result &expected = hit && within ? both : first;
        // For the 24-bit formats only the three low bytes are compared, first in memory on a
        // little-endian host; the fourth byte of a depth copy is undefined.
        const bool same =
            std::memcmp(&got.depth[i * depthBytes], &expected.depth[i * depthBytes],
                        depthBytes == 4 && c.depth != VK_FORMAT_D32_SFLOAT ? 3 : depthBytes) == 0 &&
            (!c.colour || std::memcmp(&got.colour[i * 4], &expected.colour[i * 4], 4) == 0);
        // The increment runs only for a mismatch, so wrong counts them all while the text keeps
        // just the first.
        if (!same && wrong++ == 0)
            firstWrong = "x " + std::to_string(i % kW) + " y " + std::to_string(i / kW) +
                         " (stored depth " + std::to_string(before) + ")";
    }
    // These two checks keep the comparison from passing idly: the second draw must have samples on
    // both sides of the rule, or a driver that ignored the test, or drew nothing, could match.
    EXPECT_GT(inside, 0u) << "the second draw covers samples within the bounds";
    EXPECT_LT(inside, covered) << "and samples outside them";
    EXPECT_EQ(wrong, 0u) << "samples unlike the reference; the first at " << firstWrong;
}

INSTANTIATE_TEST_SUITE_P(Cases, DepthBoundsJudge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
