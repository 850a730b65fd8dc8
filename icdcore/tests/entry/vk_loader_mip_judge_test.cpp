// Mipmapped textures drawn on this driver and judged by lavapipe through one
// loader under the validation layer: each case samples a texture whose
// levels have colours of their own, so a wrong level address, level count,
// mip filter, level-of-detail range or bias shows as a different colour.
// Both devices draw the same quad with the same SPIR-V into a cleared RGBA8
// target, and the images must agree byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../glsl_spirv.h"
#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

constexpr uint32_t kSize = 32;

/* The quad's texture coordinates grow with the square of the position, so
 * their derivatives, and with them the implicit level of detail, grow
 * across the target: one draw reaches several levels. */
const char *kVertex = "#version 450\n"
                      "layout(location = 0) in vec2 pos;\n"
                      "layout(location = 0) out vec2 c;\n"
                      "void main() {\n"
                      "  c = pos * 0.5 + 0.5;\n"
                      "  gl_Position = vec4(pos, 0.0, 1.0);\n"
                      "}\n";
/* Push constants: x the coordinate scale, y the first explicit level of
 * detail, z a bias in the shader. */
const char *kImplicit = "#version 450\n"
                        "layout(push_constant) uniform P { vec4 p; } pc;\n"
                        "layout(binding = 0) uniform sampler2D t;\n"
                        "layout(location = 0) in vec2 c;\n"
                        "layout(location = 0) out vec4 o;\n"
                        "void main() { o = texture(t, c * c * pc.p.x + vec2(0.03, 0.05)); }\n";
/* The level of detail sweeps from p.y at the left edge by 4 levels. */
const char *kExplicit = "#version 450\n"
                        "layout(push_constant) uniform P { vec4 p; } pc;\n"
                        "layout(binding = 0) uniform sampler2D t;\n"
                        "layout(location = 0) in vec2 c;\n"
                        "layout(location = 0) out vec4 o;\n"
                        "void main() {\n"
                        "  o = textureLod(t, c + vec2(0.03, 0.05), pc.p.y + 4.0 * c.x);\n"
                        "}\n";
/* The same sweep over the layers of an array (a third of the target's
 * height each) and through the slices of a 3D texture. */
const char *kExplicitArray = "#version 450\n"
                             "layout(push_constant) uniform P { vec4 p; } pc;\n"
                             "layout(binding = 0) uniform sampler2DArray t;\n"
                             "layout(location = 0) in vec2 c;\n"
                             "layout(location = 0) out vec4 o;\n"
                             "void main() {\n"
                             "  vec3 a = vec3(c + vec2(0.03, 0.05), floor(c.y * 3.0));\n"
                             "  o = textureLod(t, a, pc.p.y + 4.0 * c.x);\n"
                             "}\n";
const char *kExplicit3D = "#version 450\n"
                          "layout(push_constant) uniform P { vec4 p; } pc;\n"
                          "layout(binding = 0) uniform sampler3D t;\n"
                          "layout(location = 0) in vec2 c;\n"
                          "layout(location = 0) out vec4 o;\n"
                          "void main() {\n"
                          "  vec3 a = vec3(c + vec2(0.03, 0.05), c.y * 0.9 + 0.05);\n"
                          "  o = textureLod(t, a, pc.p.y + 4.0 * c.x);\n"
                          "}\n";
const char *kShaderBias =
    "#version 450\n"
    "layout(push_constant) uniform P { vec4 p; } pc;\n"
    "layout(binding = 0) uniform sampler2D t;\n"
    "layout(location = 0) in vec2 c;\n"
    "layout(location = 0) out vec4 o;\n"
    "void main() { o = texture(t, c * c * pc.p.x + vec2(0.03, 0.05), pc.p.z); }\n";

/* One case: the texture's size and levels, the view's levels, the
 * sampler and the program. */
struct MipCase {
    const char *name;
    uint32_t width, height, levels;
    uint32_t baseLevel, levelCount;
    VkFilter filter;
    VkSamplerMipmapMode mipmap;
    float minLod, maxLod, bias;
    const char *fragment;
    float push[4];
    /* Distinct level colours the judge's image shows at least (the case
     * reaches those levels; 0: blends between levels, no level alone). */
    uint32_t coloursShown;
    /* Layers of a 2D array texture (1: a 2D texture), or slices of a 3D
     * texture (is3D). */
    uint32_t layers = 1;
    bool is3D = false;
    /* The sampler's maximum anisotropy (0: not anisotropic). */
    float anisotropy = 0;
};

const MipCase kMipCases[] = {
    {"implicit_nearest",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_NEAREST,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     0,
     VK_LOD_CLAMP_NONE,
     0,
     kImplicit,
     {6, 0, 0, 0},
     3},
    {"implicit_trilinear",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_LINEAR,
     VK_SAMPLER_MIPMAP_MODE_LINEAR,
     0,
     VK_LOD_CLAMP_NONE,
     0,
     kImplicit,
     {6, 0, 0, 0},
     1},
    {"explicit_nearest",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_NEAREST,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     0,
     VK_LOD_CLAMP_NONE,
     0,
     kExplicit,
     {1, 0, 0, 0},
     5},
    {"explicit_linear",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_LINEAR,
     VK_SAMPLER_MIPMAP_MODE_LINEAR,
     0,
     VK_LOD_CLAMP_NONE,
     0,
     kExplicit,
     {1, -0.5f, 0, 0},
     1},
    /* A level-of-detail range: levels 1.25 to 2.75 only. */
    {"lod_range",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_NEAREST,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     1.25f,
     2.75f,
     0,
     kExplicit,
     {1, 0, 0, 0},
     2},
    {"lod_range_linear",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_LINEAR,
     VK_SAMPLER_MIPMAP_MODE_LINEAR,
     0.75f,
     3.25f,
     0,
     kExplicit,
     {1, 0, 0, 0},
     0},
    /* The sampler's bias moves every level of detail. */
    {"sampler_bias_up",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_NEAREST,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     0,
     VK_LOD_CLAMP_NONE,
     1.5f,
     kImplicit,
     {2, 0, 0, 0},
     2},
    {"sampler_bias_down",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_LINEAR,
     VK_SAMPLER_MIPMAP_MODE_LINEAR,
     0,
     VK_LOD_CLAMP_NONE,
     -1.25f,
     kImplicit,
     {8, 0, 0, 0},
     1},
    {"sampler_bias_explicit_unchanged",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_NEAREST,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     0,
     VK_LOD_CLAMP_NONE,
     2.0f,
     kExplicit,
     {1, 0, 0, 0},
     3},
    {"shader_bias",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_NEAREST,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     0,
     VK_LOD_CLAMP_NONE,
     0,
     kShaderBias,
     {2, 0, 1.0f, 0},
     2},
    /* A view of levels 1 to 3: level 0 of the view is the image's level 1. */
    {"view_levels_1_to_3",
     16,
     16,
     5,
     1,
     3,
     VK_FILTER_NEAREST,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     0,
     VK_LOD_CLAMP_NONE,
     0,
     kExplicit,
     {1, 0, 0, 0},
     3},
    /* Wider than high: the levels' widths and heights halve apart. */
    {"wide_seven_levels",
     64,
     16,
     7,
     0,
     7,
     VK_FILTER_NEAREST,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     0,
     VK_LOD_CLAMP_NONE,
     0,
     kExplicit,
     {1, 1, 0, 0},
     5},
    /* Layers and 3D slices of every level: the later levels' slices lie
     * their tiled height apart. */
    {"array_three_layers",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_NEAREST,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     0,
     VK_LOD_CLAMP_NONE,
     0,
     kExplicitArray,
     {1, 0, 0, 0},
     5,
     3},
    {"array_trilinear",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_LINEAR,
     VK_SAMPLER_MIPMAP_MODE_LINEAR,
     0,
     VK_LOD_CLAMP_NONE,
     0,
     kExplicitArray,
     {1, -0.25f, 0, 0},
     0,
     3},
    {"volume_four_slices",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_NEAREST,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     0,
     VK_LOD_CLAMP_NONE,
     0,
     kExplicit3D,
     {1, 0, 0, 0},
     5,
     4,
     true},
    /* maxLod 0: level 0 alone, as without mipmapping. */
    {"max_lod_zero",
     16,
     16,
     5,
     0,
     5,
     VK_FILTER_LINEAR,
     VK_SAMPLER_MIPMAP_MODE_NEAREST,
     0,
     0,
     0,
     kExplicit,
     {1, 0, 0, 0},
     1},
};

/* Level colours: far apart, so that a level shows as itself. */
const uint8_t kLevelColour[8][3] = {{250, 20, 20},  {20, 230, 30},  {30, 40, 240}, {240, 230, 20},
                                    {20, 220, 230}, {230, 30, 220}, {140, 90, 40}, {250, 250, 250}};

/* Level l's texel (x, y): the level's colour, a checker in alpha and a
 * ramp in the low bits that a wrong row or column shows. */
void levelTexel(uint32_t l, uint32_t x, uint32_t y, uint32_t layer, uint8_t *out) {
    out[0] = static_cast<uint8_t>(kLevelColour[l][0] ^ (x & 7u));
    out[1] = static_cast<uint8_t>(kLevelColour[l][1] ^ (y & 7u));
    out[2] = kLevelColour[l][2];
    out[3] = static_cast<uint8_t>((((x ^ y) & 1u) != 0 ? 255 : 200) - 37 * layer);
}

class MipJudge : public icdtest::LoaderJudge, public ::testing::WithParamInterface<MipCase> {
  protected:
    MipJudge() { validate = true; }

    void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                 VkAccessFlags src, VkAccessFlags dst) {
        barrierAll(cb,
                   drawkit::layoutBarrier(image,
                                          {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0,
                                           VK_REMAINING_ARRAY_LAYERS},
                                          from, to, src, dst));
    }

    /* The case's texture on g, every level written from a host buffer. */
    VkImage texture(const icdtest::Gpu &g, const MipCase &c, VkDeviceMemory *memory) {
        VkImageCreateInfo ci =
            drawkit::imageInfo2D(VK_FORMAT_R8G8B8A8_UNORM, c.width, c.height,
                                 VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
        ci.imageType = c.is3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
        ci.extent.depth = c.is3D ? c.layers : 1u;
        ci.mipLevels = c.levels;
        ci.arrayLayers = c.is3D ? 1u : c.layers;
        const VkImage im = boundImage(g, ci, memory);
        std::vector<VkBufferImageCopy> regions;
        std::vector<uint8_t> bytes;
        for (uint32_t l = 0; l < c.levels; ++l) {
            const uint32_t w = std::max(1u, c.width >> l), h = std::max(1u, c.height >> l);
            const uint32_t d = c.is3D ? std::max(1u, c.layers >> l) : 1u;
            const uint32_t layers = c.is3D ? 1u : c.layers;
            VkBufferImageCopy r{};
            r.bufferOffset = bytes.size();
            r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, layers};
            r.imageExtent = {w, h, d};
            regions.push_back(r);
            for (uint32_t z = 0; z < d * layers; ++z)
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        uint8_t t[4];
                        levelTexel(l, x, y, z, t);
                        bytes.insert(bytes.end(), t, t + 4);
                    }
        }
        HostBuffer src = filledBuffer(g, bytes.data(), bytes.size(), 0);
        VkCommandBuffer cb = beginOne(g);
        barrier(cb, im, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                VK_ACCESS_TRANSFER_WRITE_BIT);
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
            cb, src.buffer, im, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            static_cast<uint32_t>(regions.size()), regions.data());
        barrier(cb, im, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                VK_ACCESS_SHADER_READ_BIT);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        release(g, src);
        return im;
    }

    /* The case drawn on g: the target's texels. With 4 samples the
     * target is multisampled and resolved at the end of the subpass into
     * the image read back. A draw the device cannot run expects
     * VK_ERROR_DEVICE_LOST (expectedWait). */
    std::vector<uint8_t> draw(const icdtest::Gpu &g, const MipCase &c,
                              VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT,
                              VkResult expectedWait = VK_SUCCESS) {
        const VkDevice dev = g.device;
        VkDeviceMemory textureMemory = VK_NULL_HANDLE, targetMemory = VK_NULL_HANDLE;
        const VkImage tex = texture(g, c, &textureMemory);
        VkImageView texView = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createView(kit(g), tex,
                                      c.is3D         ? VK_IMAGE_VIEW_TYPE_3D
                                      : c.layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY
                                                     : VK_IMAGE_VIEW_TYPE_2D,
                                      VK_FORMAT_R8G8B8A8_UNORM,
                                      {VK_IMAGE_ASPECT_COLOR_BIT, c.baseLevel, c.levelCount, 0,
                                       c.is3D ? 1u : c.layers},
                                      &texView),
                  VK_SUCCESS);
        VkSamplerCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        si.magFilter = si.minFilter = c.filter;
        si.mipmapMode = c.mipmap;
        si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
        si.minLod = c.minLod;
        si.maxLod = c.maxLod;
        si.mipLodBias = c.bias;
        si.anisotropyEnable = c.anisotropy > 0 ? VK_TRUE : VK_FALSE;
        si.maxAnisotropy = c.anisotropy > 0 ? c.anisotropy : 1.0f;
        VkSampler sampler = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(dev, &si, nullptr, &sampler),
                  VK_SUCCESS);

        const VkImage target = transferImage(
            g, VK_FORMAT_R8G8B8A8_UNORM, kSize, kSize, VK_IMAGE_TILING_OPTIMAL, &targetMemory, 0,
            VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        const VkImageView targetView =
            view2D(g, target, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
        const bool multi = samples != VK_SAMPLE_COUNT_1_BIT;
        VkDeviceMemory multiMemory = VK_NULL_HANDLE;
        VkImage multiImage = VK_NULL_HANDLE;
        VkImageView multiView = VK_NULL_HANDLE;
        if (multi) {
            multiImage = transferImage(g, VK_FORMAT_R8G8B8A8_UNORM, kSize, kSize,
                                       VK_IMAGE_TILING_OPTIMAL, &multiMemory, 0, samples);
            multiView = view2D(g, multiImage, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
        }
        const VkAttachmentDescription att = drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM);
        /* Multisampled: attachment 0 the samples (not kept), 1 the resolve. */
        VkAttachmentDescription atts[2] = {att, att};
        atts[0].samples = samples;
        atts[0].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        atts[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        atts[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        const VkRenderPass pass = multi ? renderPass(g, {atts[0], atts[1]}, 1, true, false)
                                        : renderPass(g, {att}, 1, false, false);
        const VkFramebuffer fb = multi ? framebuffer(g, pass, {multiView, targetView}, kSize, kSize)
                                       : framebuffer(g, pass, {targetView}, kSize, kSize);

        const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                   VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        const VkDescriptorSet set = descriptorSet(g, {binding}, &setLayout, &pool);
        const VkDescriptorImageInfo ii{sampler, texView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        drawkit::writeDescriptor(kit(g), set, 0, binding.descriptorType, &ii, nullptr);
        const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof c.push};
        const VkPipelineLayout layout = pipelineLayout(g, {setLayout}, {range});
        const VkPipeline pipeline = makePipeline(g, c, layout, pass, samples);

        const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        HostBuffer vb = filledBuffer(g, quad, sizeof quad, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
        HostBuffer readback = hostBuffer(g, kSize * kSize * 4, 0, 0xCD);
        VkCommandBuffer cb = beginOne(g);
        VkClearValue clear{};
        clear.color = {{0.2f, 0.4f, 0.6f, 1.0f}};
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = fb;
        rbi.renderArea = {{0, 0}, {kSize, kSize}};
        rbi.clearValueCount = 1;
        rbi.pClearValues = &clear;
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
        fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT,
                                                         0, sizeof c.push, c.push);
        const VkDeviceSize zero = 0;
        fn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vb.buffer, &zero);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 4, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        copyToBuffer(cb, target, kSize, kSize, readback.buffer);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb, expectedWait);
        std::vector<uint8_t> out;
        if (readback.bytes != nullptr)
            out.assign(readback.bytes, readback.bytes + kSize * kSize * 4);

        release(g, readback);
        release(g, vb);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(dev, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(dev, setLayout,
                                                                             nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, targetView, nullptr);
        if (multi) {
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, multiView, nullptr);
            fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, multiImage, nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, multiMemory, nullptr);
        }
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, texView, nullptr);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(dev, sampler, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, target, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, tex, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, targetMemory, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, textureMemory, nullptr);
        return out;
    }

    VkPipeline makePipeline(const icdtest::Gpu &g, const MipCase &c, VkPipelineLayout layout,
                            VkRenderPass pass, VkSampleCountFlagBits samples) {
        drawkit::GraphicsPipelineState s;
        s.vertex = module(g, kVertex, "vert");
        s.fragment = module(g, c.fragment, "frag");
        const VkVertexInputBindingDescription vbinding{0, 8, VK_VERTEX_INPUT_RATE_VERTEX};
        const VkVertexInputAttributeDescription attribute{0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        s.vertexInput.vertexBindingDescriptionCount = 1;
        s.vertexInput.pVertexBindingDescriptions = &vbinding;
        s.vertexInput.vertexAttributeDescriptionCount = 1;
        s.vertexInput.pVertexAttributeDescriptions = &attribute;
        s.assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        s.fixedExtent = {kSize, kSize};
        s.multisample.rasterizationSamples = samples;
        s.blends = {drawkit::writeWhole()};
        s.layout = layout;
        s.pass = pass;
        const VkPipeline p = graphicsPipeline(g, s);
        for (VkShaderModule m : {s.vertex, s.fragment})
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, m, nullptr);
        return p;
    }
};

/* The level whose colour a texel has (9: none). */
uint32_t levelOf(const uint8_t *t) {
    for (uint32_t l = 0; l < 8; ++l)
        if ((t[0] & ~7u) == (kLevelColour[l][0] & ~7u) &&
            (t[1] & ~7u) == (kLevelColour[l][1] & ~7u) && t[2] == kLevelColour[l][2])
            return l;
    return 9;
}

/* Level colours an image shows: texels whose blue and red (less their
 * ramp bits) are exactly a level's. */
uint32_t levelColoursShown(const std::vector<uint8_t> &image) {
    std::set<uint32_t> shown;
    for (size_t i = 0; i + 3 < image.size(); i += 4)
        if (levelOf(&image[i]) < 8)
            shown.insert(levelOf(&image[i]));
    return static_cast<uint32_t>(shown.size());
}

TEST_P(MipJudge, AgreesWithLavapipe) {
    const MipCase &c = GetParam();
    const std::vector<uint8_t> expected = draw(lavapipe, c);
    ASSERT_EQ(expected.size(), size_t{kSize} * kSize * 4);
    /* The case reaches the levels it is meant to (the judge's image). */
    EXPECT_GE(levelColoursShown(expected), c.coloursShown);
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const std::vector<uint8_t> got = draw(ours, c);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1) << "the simulated GPU ran the draw";
    ASSERT_EQ(got.size(), expected.size());
    size_t differ = 0, first = got.size();
    for (size_t i = 0; i < got.size(); i += 4)
        if (std::memcmp(&got[i], &expected[i], 4) != 0 && differ++ == 0)
            first = i / 4;
    const size_t at = first < got.size() ? first * 4 : 0;
    if (differ != 0 && std::getenv("MIP_JUDGE_DUMP") != nullptr)
        for (uint32_t y = 0; y < kSize; y += 4) {
            std::string e, o;
            for (uint32_t x = 0; x < kSize; ++x) {
                e += std::to_string(levelOf(&expected[(y * kSize + x) * 4]));
                o += std::to_string(levelOf(&got[(y * kSize + x) * 4]));
            }
            std::printf("y %2u lavapipe %s ours %s\n", y, e.c_str(), o.c_str());
        }
    EXPECT_EQ(differ, 0u) << "texels differ; the first at x " << first % kSize << " y "
                          << first / kSize << ": " << std::hex << int(got[at]) << ' '
                          << int(got[at + 1]) << ' ' << int(got[at + 2]) << ' ' << int(got[at + 3])
                          << " for " << int(expected[at]) << ' ' << int(expected[at + 1]) << ' '
                          << int(expected[at + 2]) << ' ' << int(expected[at + 3]);
}

INSTANTIATE_TEST_SUITE_P(Mips, MipJudge, ::testing::ValuesIn(kMipCases),
                         [](const ::testing::TestParamInfo<MipCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace

namespace {

/* A 4-sample target resolved at the end of its subpass: the simulated GPU
 * draws the textured quad into the four samples of every pixel (the
 * sample count from the words) and the resolve gives lavapipe's pixels. */
class MultisampleDraw : public MipJudge {};

TEST_F(MultisampleDraw, FourSamplesResolveAsOnLavapipe) {
    const MipCase &c = kMipCases[0];
    const std::vector<uint8_t> resolved = draw(lavapipe, c, VK_SAMPLE_COUNT_4_BIT);
    ASSERT_EQ(resolved.size(), size_t{kSize} * kSize * 4);
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    EXPECT_EQ(draw(ours, c, VK_SAMPLE_COUNT_4_BIT), resolved);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1);
}

} // namespace

namespace {

/* A compute program reading the same texture through the same reader: each
 * invocation samples at its own coordinates and level of detail (from 0 to
 * past the last level in steps of 0.3) and stores the texel. */
const char *kComputeLevels =
    "#version 450\n"
    "layout(local_size_x = 8) in;\n"
    "layout(binding = 0) uniform sampler2D t;\n"
    "layout(binding = 1) buffer B { vec4 v[]; } b;\n"
    "void main() {\n"
    "  uint i = gl_GlobalInvocationID.x;\n"
    "  vec2 c = vec2(float(i % 7u) / 7.0 + 0.04, float(i % 5u) / 5.0 + 0.07);\n"
    "  b.v[i] = textureLod(t, c, float(i) * 0.3);\n"
    "}\n";
constexpr uint32_t kInvocations = 24;
/* Programs sampling across the texture's edges, at level 0: coordinates
 * from -0.55 to 1.45 across and -0.52 to 0.98 down, so that clamping to
 * the border shows the border colour alone and, under linear filtering,
 * blended with the edge texels; the array program reads every layer. */
const char *kComputeBorder =
    "#version 450\n"
    "layout(local_size_x = 8) in;\n"
    "layout(binding = 0) uniform sampler2D t;\n"
    "layout(binding = 1) buffer B { vec4 v[]; } b;\n"
    "void main() {\n"
    "  uint i = gl_GlobalInvocationID.x;\n"
    "  vec2 c = vec2(float(i % 6u) * 0.4 - 0.55, float(i / 6u) * 0.5 - 0.52);\n"
    "  b.v[i] = textureLod(t, c, 0.0);\n"
    "}\n";
const char *kComputeBorderArray =
    "#version 450\n"
    "layout(local_size_x = 8) in;\n"
    "layout(binding = 0) uniform sampler2DArray t;\n"
    "layout(binding = 1) buffer B { vec4 v[]; } b;\n"
    "void main() {\n"
    "  uint i = gl_GlobalInvocationID.x;\n"
    "  vec2 c = vec2(float(i % 6u) * 0.4 - 0.55, float(i / 6u) * 0.5 - 0.52);\n"
    "  b.v[i] = textureLod(t, vec3(c, float(i % 3u)), 0.0);\n"
    "}\n";

struct ComputeMipCase {
    const char *name;
    VkFilter filter;
    VkSamplerMipmapMode mipmap;
    float minLod, maxLod;
    uint32_t baseLevel, levelCount;
    /* The sampler's addressing, the texture's layers (more than 1: an
     * array view) and the program. */
    VkSamplerAddressMode address = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    VkBorderColor border = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    uint32_t layers = 1;
    const char *program = kComputeLevels;
};

const ComputeMipCase kComputeCases[] = {
    {"nearest", VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0, VK_LOD_CLAMP_NONE, 0, 5},
    {"trilinear", VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, 0, VK_LOD_CLAMP_NONE, 0, 5},
    /* A LOD range over a view of levels 1 to 4. */
    {"range_of_view_levels_1_to_4", VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0.75f, 2.5f,
     1, 4},
};

class ComputeMips : public MipJudge {
  protected:
    /* The case run on g: the storage buffer's texels. */
    std::vector<uint8_t> run(const icdtest::Gpu &g, const ComputeMipCase &k) {
        const VkDevice dev = g.device;
        MipCase c = kMipCases[0];
        c.baseLevel = k.baseLevel;
        c.levelCount = k.levelCount;
        c.layers = k.layers;
        VkDeviceMemory textureMemory = VK_NULL_HANDLE;
        const VkImage tex = texture(g, c, &textureMemory);
        VkImageView view = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createView(
                      kit(g), tex,
                      k.layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D,
                      VK_FORMAT_R8G8B8A8_UNORM,
                      {VK_IMAGE_ASPECT_COLOR_BIT, k.baseLevel, k.levelCount, 0, k.layers}, &view),
                  VK_SUCCESS);
        VkSamplerCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        si.magFilter = si.minFilter = k.filter;
        si.mipmapMode = k.mipmap;
        si.addressModeU = si.addressModeV = si.addressModeW = k.address;
        si.borderColor = k.border;
        si.minLod = k.minLod;
        si.maxLod = k.maxLod;
        VkSampler sampler = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(dev, &si, nullptr, &sampler),
                  VK_SUCCESS);
        const VkDeviceSize bytes = kInvocations * 16;
        HostBuffer out = hostBuffer(g, bytes, 0, 0xA5, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);

        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        const VkDescriptorSet set = descriptorSet(
            g,
            {{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT,
              nullptr},
             {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}},
            &setLayout, &pool);
        const VkDescriptorImageInfo ii{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        const VkDescriptorBufferInfo bi{out.buffer, 0, bytes};
        drawkit::writeDescriptor(kit(g), set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &ii,
                                 nullptr);
        drawkit::writeDescriptor(kit(g), set, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &bi);
        const VkPipelineLayout layout = pipelineLayout(g, {setLayout});
        const VkShaderModule m = module(g, k.program, "comp");
        const VkPipeline pipeline = computePipeline(g, m, layout);
        VkCommandBuffer cb = beginOne(g);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                       pipeline);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
        fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kInvocations / 8, 1, 1);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> got;
        if (out.bytes != nullptr)
            got.assign(out.bytes, out.bytes + bytes);

        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(dev, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(dev, setLayout,
                                                                             nullptr);
        release(g, out);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(dev, sampler, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, tex, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, textureMemory, nullptr);
        return got;
    }
};

/* Anisotropic samplers: the shader core filters with the ratio the sampler
 * words carry. Lavapipe's anisotropic filter is its own, so the judge
 * compares where both devices must agree, lavapipe filtering both draws
 * with the same whole ratio: anisotropy enabled with ratio 1 draws as none,
 * and ratios 2, 3 (whose log2 is not whole), 4 and 16 draw as lavapipe
 * draws them, byte for byte. The judge's own image with ratio 16 differs
 * from its isotropic one, so the scene shows the filter. */
class Anisotropy : public MipJudge {};

TEST_F(Anisotropy, RatiosAgreeWithLavapipe) {
    VkPhysicalDeviceFeatures offered{};
    fn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(ours.pd, &offered);
    if (!offered.samplerAnisotropy)
        GTEST_SKIP() << "this chip row offers no anisotropic filtering";
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.features.samplerAnisotropy = VK_TRUE;
    ASSERT_NO_FATAL_FAILURE(reopen(&features));
    MipCase c = kMipCases[1]; /* trilinear, the level of detail growing */
    const std::vector<uint8_t> isotropic = draw(lavapipe, c);
    for (float ratio : {1.0f, 2.0f, 3.0f, 4.0f, 16.0f}) {
        SCOPED_TRACE(ratio);
        c.anisotropy = ratio;
        const std::vector<uint8_t> expected = draw(lavapipe, c);
        ASSERT_EQ(expected.size(), size_t{kSize} * kSize * 4);
        if (ratio == 1.0f) {
            EXPECT_EQ(expected, isotropic) << "ratio 1 filters isotropically";
        }
        if (ratio == 16.0f) {
            EXPECT_NE(expected, isotropic) << "the scene shows anisotropy";
        }
        const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
        const size_t drawsBefore = kal_shader_core_testctl_draws();
        const std::vector<uint8_t> got = draw(ours, c);
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1);
        ASSERT_EQ(got.size(), expected.size());
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < got.size(); i += 4)
            if (std::memcmp(&got[i], &expected[i], 4) != 0 && differ++ == 0)
                first = i / 4;
        EXPECT_EQ(differ, 0u) << "texels differ; the first at x " << first % kSize << " y "
                              << first / kSize;
    }
}

TEST_F(ComputeMips, LevelsAgreeWithLavapipe) {
    for (const ComputeMipCase &k : kComputeCases) {
        SCOPED_TRACE(k.name);
        const std::vector<uint8_t> expected = run(lavapipe, k);
        ASSERT_EQ(expected.size(), size_t{kInvocations} * 16);
        /* The judge's texels reach more than one level. */
        std::set<uint32_t> levels;
        for (size_t i = 0; i < expected.size(); i += 16) {
            uint8_t t[4];
            for (int j = 0; j < 4; ++j) {
                float f;
                std::memcpy(&f, &expected[i + 4 * j], 4);
                t[j] = static_cast<uint8_t>(f * 255.0f + 0.5f);
            }
            levels.insert(levelOf(t));
        }
        EXPECT_GE(levels.size(), 2u);
        EXPECT_EQ(run(ours, k), expected);
    }
}

/* Compute programs clamping to each standard border colour, nearest and
 * linear, 2D and array, at level 0 of the texture. */
const ComputeMipCase kBorderCases[] = {
    {"transparent_nearest", VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0, 0, 0, 1,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 1,
     kComputeBorder},
    {"transparent_linear", VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0, 0, 0, 1,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 1,
     kComputeBorder},
    {"transparent_array_linear", VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0, 0, 0, 1,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 3,
     kComputeBorderArray},
    {"opaque_black_nearest", VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0, 0, 0, 1,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK, 1,
     kComputeBorder},
    {"opaque_black_array_linear", VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0, 0, 0, 1,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK, 3,
     kComputeBorderArray},
    {"opaque_white_linear", VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0, 0, 0, 1,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, 1,
     kComputeBorder},
    {"opaque_white_array_nearest", VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0, 0, 0, 1,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, 3,
     kComputeBorderArray},
};

/* Rows of the older generations (6, 4), whose texture units have no
 * border-colour register: clamping to the border gives transparent black
 * there, whatever colour the sampler asks. */
bool olderRow() {
    const char *row = std::getenv("KAL_GPU_CHIP_ROW");
    return row != nullptr && (std::atoi(row) == 6 || std::atoi(row) == 4);
}

class ComputeBorders : public ComputeMips {
  protected:
    /* The border cases of one kind (transparent or opaque) on both
     * devices. Every case's judge shows the border: some of its texels
     * equal the border colour itself. */
    void judge(bool transparent) {
        for (const ComputeMipCase &k : kBorderCases) {
            if ((k.border == VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK) != transparent)
                continue;
            SCOPED_TRACE(k.name);
            const std::vector<uint8_t> expected = run(lavapipe, k);
            ASSERT_EQ(expected.size(), size_t{kInvocations} * 16);
            const float colour = k.border == VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE ? 1.0f : 0.0f;
            const float alpha = transparent ? 0.0f : 1.0f;
            const float border[4] = {colour, colour, colour, alpha};
            size_t shown = 0;
            for (size_t i = 0; i < expected.size(); i += 16)
                shown += std::memcmp(&expected[i], border, 16) == 0 ? 1u : 0u;
            EXPECT_GT(shown, 0u) << "the judge's texels show the border colour";
            EXPECT_EQ(run(ours, k), expected);
        }
    }
};

TEST_F(ComputeBorders, TransparentBlackAgreesWithLavapipe) {
    judge(true);
}

TEST_F(ComputeBorders, OpaqueColoursAgreeWithLavapipe) {
    if (olderRow())
        GTEST_SKIP() << "this row's texture units have no border-colour register: clamping to "
                        "the border gives transparent black alone";
    judge(false);
}

} // namespace
