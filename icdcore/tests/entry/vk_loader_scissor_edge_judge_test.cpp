// A full-screen draw into a colour target whose right or bottom edge lies
// at the guard band's end (8192 pixels), where the driver writes the
// scissor's fixed-point edge a fraction of a pixel short of the edge, and
// into a small target whose bottom edge the driver pushes a fraction out.
// Every pixel of the target is covered, as lavapipe running the same
// program covers it; rows whose framebuffers are smaller skip the large
// targets.
#include <cstring>

#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

constexpr VkFormat kFormat = VK_FORMAT_R8G8B8A8_UNORM;
constexpr uint32_t kTexel = 4;

// Indices 0, 1 and 2 give p = (0,0), (4,0) and (0,4), so the corners land at (-1,-1), (3,-1) and
// (-1,3) in clip space. That one triangle contains the whole -1..1 square, and no vertex buffer is
// needed.
const char *kVertex = "#version 450\n"
                      "void main() {\n"
                      "  vec2 p = vec2((gl_VertexIndex & 1) * 4, (gl_VertexIndex >> 1) * 4);\n"
                      "  gl_Position = vec4(p - 1.0, 0.0, 1.0);\n"
                      "}\n";
/* Every texel differs from the clear (zero) in every channel. */
const char *kFragment = "#version 450\n"
                        "layout(location = 0) out vec4 o;\n"
                        "void main() {\n"
                        "  o = vec4(0.25 + 0.5 * fract(gl_FragCoord.xy / 64.0), 0.75, 1.0);\n"
                        "}\n";

struct Case {
    const char *name;
    uint32_t width, height;
};
// The short side is only 2 texels, so a large target still reads back just 8192 * 2 * 4 = 65536
// bytes. The names become test name suffixes, so they must be unique and keep to letters, digits
// and underscores.
const Case kCases[] = {
    {"inside_the_guard_band", 64, 4},
    {"right_edge_at_the_guard_band", 8192, 2},
    {"bottom_edge_at_the_guard_band", 2, 8192},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failure would print the struct's raw bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class ScissorEdges : public icdtest::LoaderJudge, public ::testing::WithParamInterface<Case> {
  protected:
    // Set in the constructor, because GoogleTest calls SetUp only after it has finished.
    ScissorEdges() { validate = true; }

    /* The target's texels after the draw on g, packed rows. */
    std::vector<uint8_t> draw(const Gpu &g, uint32_t w, uint32_t h) {
        VkDevice dev = g.device;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        const VkImage image =
            transferImage(g, kFormat, w, h, VK_IMAGE_TILING_OPTIMAL, &memory, 0,
                          VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        const VkImageView view = view2D(g, image, kFormat, VK_IMAGE_ASPECT_COLOR_BIT);
        const VkRenderPass pass =
            renderPass(g, {drawkit::clearedAttachment(kFormat)}, 1, false, false);
        const VkFramebuffer fb = framebuffer(g, pass, {view}, w, h);
        const VkShaderModule vs = module(g, kVertex, "vert");
        const VkShaderModule fs = module(g, kFragment, "frag");
        const VkPipelineLayout layout = pipelineLayout(g);
        drawkit::GraphicsPipelineState s;
        s.vertex = vs;
        s.fragment = fs;
        // With culling off, the triangle's winding cannot decide whether it is drawn.
        s.raster.cullMode = VK_CULL_MODE_NONE;
        // A zeroed blend state masks out every channel, so the write mask must be set or the draw
        // would leave the clear in place.
        VkPipelineColorBlendAttachmentState blend{};
        blend.colorWriteMask = 0xF;
        s.blends = {blend};
        // No viewport or scissor command is recorded before the draw, so the pipeline carries the
        // target's size.
        s.fixedExtent = {w, h};
        s.layout = layout;
        s.pass = pass;
        const VkPipeline pipeline = graphicsPipeline(g, s);
        HostBuffer readback = hostBuffer(g, VkDeviceSize{w} * h * kTexel, 0, 0xCD);

        VkCommandBuffer cb = beginOne(g);
        // Zero in all four channels: a pixel the draw misses reads back as 0, while a drawn one
        // has blue 0.75 and alpha 1.
        VkClearValue clear{};
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = fb;
        rbi.renderArea = {{0, 0}, {w, h}};
        rbi.clearValueCount = 1;
        rbi.pClearValues = &clear;
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        copyToBuffer(cb, image, w, h, readback.buffer);
        // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros can only return from a void
        // function.
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        // The bytes are copied out here because the readback buffer is released next.
        const std::vector<uint8_t> out = bytesOf(readback, size_t{w} * h * kTexel);

        release(g, readback);
        // Destruction is legal only once the GPU is done with the objects, which submitAndWait has
        // seen to. The view goes before its image, and the image before the memory bound to it.
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, vs, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, fs, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, memory, nullptr);
        return out;
    }
};

TEST_P(ScissorEdges, EveryPixelOfTheTargetIsDrawnAsOnLavapipe) {
    const Case &c = GetParam();
    VkPhysicalDeviceProperties props{};
    fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(ours.pd, &props);
    // Only this driver's limits are asked, and before any image is made, so a skipped case creates
    // nothing.
    if (props.limits.maxFramebufferWidth < c.width || props.limits.maxFramebufferHeight < c.height)
        GTEST_SKIP() << "this chip row's framebuffers are smaller";
    const std::vector<uint8_t> expected = draw(lavapipe, c.width, c.height);
    const std::vector<uint8_t> got = draw(ours, c.width, c.height);
    const size_t texels = size_t{c.width} * c.height;
    // Both sizes are asserted first because the code below indexes the two vectors without further
    // bounds checks.
    ASSERT_EQ(expected.size(), texels * kTexel);
    ASSERT_EQ(got.size(), expected.size());
    /* The judge itself covers the last column and row. */
    const uint8_t *last = &expected[(texels - 1) * kTexel];
    // Byte 2 is blue, which the shader sets to 0.75 everywhere, so zero here can only mean an
    // undrawn texel.
    ASSERT_NE(last[2], 0u) << "lavapipe left the last texel as cleared";
    // The post-increment counts every differing texel but is zero only for the earliest, so first
    // keeps that one's index.
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < texels; ++i)
        if (std::memcmp(&got[i * kTexel], &expected[i * kTexel], kTexel) != 0 && differ++ == 0)
            first = i;
    // The index is turned back into coordinates: at width 8192, index 16383 is x 8191, y 1. The
    // int casts make the bytes print as numbers instead of characters.
    EXPECT_EQ(differ, 0u) << "texels differ; the first at x " << first % c.width << " y "
                          << first / c.width << ": blue " << int(got[first * kTexel + 2])
                          << ", lavapipe " << int(expected[first * kTexel + 2]);
}

INSTANTIATE_TEST_SUITE_P(Targets, ScissorEdges, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

} // namespace
