// Draws and dispatches of this driver judged by lavapipe through one loader,
// on what the plain draw judge leaves out: descriptor sets other than 0 (and
// pipeline layouts with unused sets between), two-subpass render passes whose
// second subpass reads the first's output as input attachments, storage
// images read and written by fragment programs, and multiview render passes.
// Each case runs the same SPIR-V on both devices; the bytes must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../glsl_spirv.h"
#include "loader_judge_fixture.h"

namespace {

constexpr uint32_t kSize = 32;
const VkRect2D kAll{{0, 0}, {kSize, kSize}};
constexpr VkFormat kColour = VK_FORMAT_R8G8B8A8_UNORM;

/* A triangle of three colours and depths, from the vertex index alone. */
const char *kSceneVertex = "#version 450\n"
                           "layout(location = 0) out vec4 v;\n"
                           "const vec2 p[3] = vec2[](vec2(-0.8, -0.9), vec2(0.9, -0.6),\n"
                           "                         vec2(-0.2, 0.85));\n"
                           "const vec4 c[3] = vec4[](vec4(1, 0, 0, 0.75), vec4(0, 1, 0, 0.5),\n"
                           "                         vec4(0, 0, 1, 0.25));\n"
                           "void main() {\n"
                           "  gl_Position = vec4(p[gl_VertexIndex], c[gl_VertexIndex].a, 1.0);\n"
                           "  v = c[gl_VertexIndex];\n"
                           "}\n";
/* A triangle over the whole target. */
const char *kFullVertex = "#version 450\n"
                          "const vec2 p[3] = vec2[](vec2(-1, -1), vec2(3, -1), vec2(-1, 3));\n"
                          "void main() { gl_Position = vec4(p[gl_VertexIndex], 0.5, 1.0); }\n";
const char *kSceneFragment = "#version 450\n"
                             "layout(location = 0) in vec4 v;\n"
                             "layout(location = 0) out vec4 o;\n"
                             "void main() { o = v; }\n";

/* Where a case's programs find a uniform buffer (read) and a storage
 * buffer (read by draws, written by dispatches): sets and bindings, and how many sets the pipeline
 * layout has (sets without either get an empty layout). */
struct SetsCase {
    const char *name;
    uint32_t uniformSet, uniformBinding, storageSet, storageBinding, setCount;
};
const SetsCase kSetsCases[] = {
    {"uniform_in_set_1", 1, 0, 0, 0, 2},
    {"storage_in_set_3_after_empty_sets", 0, 2, 3, 1, 4},
    {"same_binding_in_sets_2_and_1", 2, 0, 1, 0, 3},
};
constexpr uint32_t kUniformBytes = 32;
const float kUniform[8] = {0.5f, 0.25f, 1.0f, 1.0f, 0.125f, 0.75f, 0.375f, 0.0f};
constexpr uint32_t kStorageWords = kSize * kSize;
/* Four colours a fragment program reads from its storage buffer. */
const float kStorageColours[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1};

std::string setsFragment(const SetsCase &c) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "#version 450\n"
                  "layout(set = %u, binding = %u) uniform U { vec4 a; vec4 b; } u;\n"
                  "layout(set = %u, binding = %u) readonly buffer S { vec4 c[]; } s;\n"
                  "layout(location = 0) out vec4 o;\n"
                  "void main() {\n"
                  "  uvec2 p = uvec2(gl_FragCoord.xy);\n"
                  "  o = u.a * (float(p.x) / 64.0) + u.b * 0.5 + s.c[p.y %% 4u] * 0.25;\n"
                  "}\n",
                  c.uniformSet, c.uniformBinding, c.storageSet, c.storageBinding);
    return text;
}
std::string setsCompute(const SetsCase &c) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "#version 450\n"
                  "layout(local_size_x = 32) in;\n"
                  "layout(set = %u, binding = %u) uniform U { vec4 a; vec4 b; } u;\n"
                  "layout(set = %u, binding = %u) buffer S { uint w[]; } s;\n"
                  "void main() {\n"
                  "  uint i = gl_GlobalInvocationID.x;\n"
                  "  s.w[i] = packUnorm4x8(u.a * (float(i %% 32u) / 32.0) + u.b) + i;\n"
                  "}\n",
                  c.uniformSet, c.uniformBinding, c.storageSet, c.storageBinding);
    return text;
}

class PassJudge : public icdtest::LoaderJudge {
  protected:
    PassJudge() { validate = true; }

    struct Image {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkFormat format = VK_FORMAT_UNDEFINED;
        uint32_t layers = 1;
    };
    using Buffer = HostBuffer;
    /* Everything a case made on one device, destroyed by finish(). */
    struct Made {
        std::vector<Image> images;
        std::vector<Buffer> buffers;
        std::vector<VkShaderModule> modules;
        std::vector<VkDescriptorSetLayout> setLayouts;
        std::vector<VkPipelineLayout> layouts;
        std::vector<VkPipeline> pipelines;
        std::vector<VkRenderPass> passes;
        std::vector<VkFramebuffer> framebuffers;
        std::vector<VkDescriptorPool> pools;
        std::vector<VkSampler> samplers;
    };

    static bool isDepth(VkFormat f) {
        return f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_D32_SFLOAT ||
               f == VK_FORMAT_X8_D24_UNORM_PACK32 || f == VK_FORMAT_D24_UNORM_S8_UINT;
    }
    static uint32_t bytesOf(VkFormat f) { return f == VK_FORMAT_D16_UNORM ? 2u : 4u; }

    Image image(const icdtest::Gpu &g, Made *m, VkFormat format, VkImageUsageFlags usage,
                uint32_t layers = 1, uint32_t size = kSize) {
        Image out;
        out.format = format;
        out.layers = layers;
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = format;
        ci.extent = {size, size, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = layers;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | usage;
        EXPECT_EQ(fn<PFN_vkCreateImage>("vkCreateImage")(g.device, &ci, nullptr, &out.image),
                  VK_SUCCESS);
        VkMemoryRequirements req{};
        fn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(g.device, out.image,
                                                                             &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = coherentType(g, req.memoryTypeBits);
        EXPECT_EQ(fn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &ai, nullptr, &out.memory),
                  VK_SUCCESS);
        EXPECT_EQ(
            fn<PFN_vkBindImageMemory>("vkBindImageMemory")(g.device, out.image, out.memory, 0),
            VK_SUCCESS);
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = out.image;
        vci.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        vci.format = format;
        vci.subresourceRange = {isDepth(format) ? VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT}
                                                : VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT},
                                0, 1, 0, layers};
        EXPECT_EQ(
            fn<PFN_vkCreateImageView>("vkCreateImageView")(g.device, &vci, nullptr, &out.view),
            VK_SUCCESS);
        m->images.push_back(out);
        return out;
    }

    Buffer buffer(const icdtest::Gpu &g, Made *m, VkDeviceSize size, VkBufferUsageFlags usage,
                  const void *bytes) {
        Buffer out = hostBuffer(g, size, 0, 0xA5, usage);
        if (out.bytes != nullptr && bytes != nullptr)
            std::memcpy(out.bytes, bytes, size);
        m->buffers.push_back(out);
        return out;
    }

    VkShaderModule module(const icdtest::Gpu &g, Made *m, const std::string &source,
                          const char *stage) {
        const std::vector<uint32_t> code = icdtest::glslToSpirv(source.c_str(), stage);
        EXPECT_FALSE(code.empty()) << "glslangValidator is needed";
        VkShaderModuleCreateInfo mi{};
        mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        mi.codeSize = code.size() * 4;
        mi.pCode = code.data();
        VkShaderModule out = VK_NULL_HANDLE;
        EXPECT_EQ(
            fn<PFN_vkCreateShaderModule>("vkCreateShaderModule")(g.device, &mi, nullptr, &out),
            VK_SUCCESS);
        m->modules.push_back(out);
        return out;
    }

    /* One set layout per entry (its bindings; empty: an unused set), and a
     * pipeline layout of them all. */
    VkPipelineLayout pipelineLayout(const icdtest::Gpu &g, Made *m,
                                    const std::vector<std::vector<VkDescriptorSetLayoutBinding>> &s,
                                    std::vector<VkDescriptorSetLayout> *setLayouts) {
        for (const auto &bindings : s) {
            VkDescriptorSetLayoutCreateInfo ci{};
            ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            ci.bindingCount = static_cast<uint32_t>(bindings.size());
            ci.pBindings = bindings.data();
            VkDescriptorSetLayout l = VK_NULL_HANDLE;
            EXPECT_EQ(fn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                          g.device, &ci, nullptr, &l),
                      VK_SUCCESS);
            setLayouts->push_back(l);
            m->setLayouts.push_back(l);
        }
        VkPipelineLayoutCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        ci.setLayoutCount = static_cast<uint32_t>(setLayouts->size());
        ci.pSetLayouts = setLayouts->data();
        VkPipelineLayout out = VK_NULL_HANDLE;
        EXPECT_EQ(
            fn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(g.device, &ci, nullptr, &out),
            VK_SUCCESS);
        m->layouts.push_back(out);
        return out;
    }

    /* A set of each layout from one pool large enough for every case. */
    std::vector<VkDescriptorSet> sets(const icdtest::Gpu &g, Made *m,
                                      const std::vector<VkDescriptorSetLayout> &layouts) {
        const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8},
                                              {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 8},
                                              {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 8},
                                              {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 8}};
        VkDescriptorPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pci.maxSets = 8;
        pci.poolSizeCount = 4;
        pci.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(g.device, &pci, nullptr,
                                                                           &pool),
                  VK_SUCCESS);
        m->pools.push_back(pool);
        std::vector<VkDescriptorSet> out(layouts.size());
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = pool;
        ai.descriptorSetCount = static_cast<uint32_t>(layouts.size());
        ai.pSetLayouts = layouts.data();
        EXPECT_EQ(
            fn<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(g.device, &ai, out.data()),
            VK_SUCCESS);
        return out;
    }
    void writeBuffer(const icdtest::Gpu &g, VkDescriptorSet set, uint32_t binding,
                     VkDescriptorType type, VkBuffer b) {
        const VkDescriptorBufferInfo info{b, 0, VK_WHOLE_SIZE};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.descriptorCount = 1;
        w.descriptorType = type;
        w.pBufferInfo = &info;
        fn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(g.device, 1, &w, 0, nullptr);
    }
    void writeImage(const icdtest::Gpu &g, VkDescriptorSet set, uint32_t binding,
                    VkDescriptorType type, VkImageView view, VkImageLayout layout) {
        const VkDescriptorImageInfo info{VK_NULL_HANDLE, view, layout};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.descriptorCount = 1;
        w.descriptorType = type;
        w.pImageInfo = &info;
        fn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(g.device, 1, &w, 0, nullptr);
    }

    /* A render pass of the attachments (cleared, kept) and subpasses, with
     * the dependencies from each subpass to the next and a view mask per
     * subpass when views is not empty. */
    VkRenderPass renderPass(const icdtest::Gpu &g, Made *m, const std::vector<VkFormat> &formats,
                            const std::vector<VkSubpassDescription> &subpasses,
                            const std::vector<uint32_t> &views = {}) {
        std::vector<VkAttachmentDescription> atts;
        for (VkFormat f : formats) {
            VkAttachmentDescription a{};
            a.format = f;
            a.samples = VK_SAMPLE_COUNT_1_BIT;
            a.loadOp = a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            a.storeOp = a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
            a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            atts.push_back(a);
        }
        std::vector<VkSubpassDependency> deps;
        for (uint32_t s = 1; s < subpasses.size(); ++s)
            deps.push_back({s - 1, s,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                            VK_ACCESS_INPUT_ATTACHMENT_READ_BIT, VK_DEPENDENCY_BY_REGION_BIT});
        VkRenderPassMultiviewCreateInfo mv{};
        mv.sType = VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO;
        mv.subpassCount = static_cast<uint32_t>(views.size());
        mv.pViewMasks = views.data();
        VkRenderPassCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        ci.pNext = views.empty() ? nullptr : &mv;
        ci.attachmentCount = static_cast<uint32_t>(atts.size());
        ci.pAttachments = atts.data();
        ci.subpassCount = static_cast<uint32_t>(subpasses.size());
        ci.pSubpasses = subpasses.data();
        ci.dependencyCount = static_cast<uint32_t>(deps.size());
        ci.pDependencies = deps.data();
        VkRenderPass out = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(g.device, &ci, nullptr, &out),
                  VK_SUCCESS);
        m->passes.push_back(out);
        return out;
    }
    VkFramebuffer framebuffer(const icdtest::Gpu &g, Made *m, VkRenderPass pass,
                              const std::vector<Image> &images) {
        std::vector<VkImageView> views;
        for (const Image &i : images)
            views.push_back(i.view);
        VkFramebufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        ci.renderPass = pass;
        ci.attachmentCount = static_cast<uint32_t>(views.size());
        ci.pAttachments = views.data();
        ci.width = ci.height = kSize;
        ci.layers = 1;
        VkFramebuffer out = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(g.device, &ci, nullptr, &out),
                  VK_SUCCESS);
        m->framebuffers.push_back(out);
        return out;
    }

    /* A pipeline of the two programs for a subpass: colour targets
     * (written whole, no blending), a depth test that writes when depth is
     * set, viewport and scissor over the target. */
    VkPipeline pipeline(const icdtest::Gpu &g, Made *m, VkShaderModule vs, VkShaderModule fs,
                        VkPipelineLayout layout, VkRenderPass pass, uint32_t subpass,
                        uint32_t colours, bool depth, const void *next = nullptr) {
        VkPipelineShaderStageCreateInfo stages[2]{};
        for (int i = 0; i < 2; ++i) {
            stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
            stages[i].module = i == 0 ? vs : fs;
            stages[i].pName = "main";
        }
        VkPipelineVertexInputStateCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        VkPipelineInputAssemblyStateCreateInfo ia{};
        ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        const VkViewport viewport{0, 0, float(kSize), float(kSize), 0, 1};
        VkPipelineViewportStateCreateInfo vp{};
        vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        vp.viewportCount = vp.scissorCount = 1;
        vp.pViewports = &viewport;
        vp.pScissors = &kAll;
        VkPipelineRasterizationStateCreateInfo rs{};
        rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        rs.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo ms{};
        ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineDepthStencilStateCreateInfo ds{};
        ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        ds.depthTestEnable = ds.depthWriteEnable = depth ? VK_TRUE : VK_FALSE;
        ds.depthCompareOp = VK_COMPARE_OP_LESS;
        VkPipelineColorBlendAttachmentState blend{};
        blend.colorWriteMask = 0xF;
        const std::vector<VkPipelineColorBlendAttachmentState> blends(colours, blend);
        VkPipelineColorBlendStateCreateInfo cbs{};
        cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        cbs.attachmentCount = colours;
        cbs.pAttachments = blends.data();
        VkGraphicsPipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        ci.pNext = next;
        ci.stageCount = 2;
        ci.pStages = stages;
        ci.pVertexInputState = &vi;
        ci.pInputAssemblyState = &ia;
        ci.pViewportState = &vp;
        ci.pRasterizationState = &rs;
        ci.pMultisampleState = &ms;
        ci.pDepthStencilState = &ds;
        ci.pColorBlendState = &cbs;
        ci.layout = layout;
        ci.renderPass = pass;
        ci.subpass = subpass;
        VkPipeline out = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                      g.device, VK_NULL_HANDLE, 1, &ci, nullptr, &out),
                  VK_SUCCESS);
        m->pipelines.push_back(out);
        return out;
    }

    void begin(VkCommandBuffer cb, VkRenderPass pass, VkFramebuffer fb,
               const std::vector<Image> &images) {
        std::vector<VkClearValue> clears(images.size());
        for (size_t i = 0; i < images.size(); ++i) {
            if (isDepth(images[i].format))
                clears[i].depthStencil = {1.0f, 0};
            else
                clears[i].color = {{0.2f, 0.4f, 0.6f, 1.0f}};
        }
        VkRenderPassBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        bi.renderPass = pass;
        bi.framebuffer = fb;
        bi.renderArea = kAll;
        bi.clearValueCount = static_cast<uint32_t>(clears.size());
        bi.pClearValues = clears.data();
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    }

    /* Every layer of the image (in TRANSFER_SRC_OPTIMAL), read back. */
    std::vector<uint8_t> readBack(const icdtest::Gpu &g, Made *m, const Image &i) {
        const VkDeviceSize bytes = VkDeviceSize{kSize} * kSize * bytesOf(i.format) * i.layers;
        Buffer b = buffer(g, m, bytes, 0, nullptr);
        VkCommandBuffer cb = beginOne(g);
        VkBufferImageCopy region{};
        region.imageSubresource = {isDepth(i.format)
                                       ? VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT}
                                       : VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT},
                                   0, 0, i.layers};
        region.imageExtent = {kSize, kSize, 1};
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
            cb, i.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b.buffer, 1, &region);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        return b.bytes != nullptr ? std::vector<uint8_t>(b.bytes, b.bytes + bytes)
                                  : std::vector<uint8_t>();
    }

    void finish(const icdtest::Gpu &g, Made *m) {
        VkDevice d = g.device;
        for (VkPipeline p : m->pipelines)
            fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, p, nullptr);
        for (VkPipelineLayout l : m->layouts)
            fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, l, nullptr);
        for (VkDescriptorPool p : m->pools)
            fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, p, nullptr);
        for (VkDescriptorSetLayout l : m->setLayouts)
            fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, l, nullptr);
        for (VkFramebuffer f : m->framebuffers)
            fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(d, f, nullptr);
        for (VkRenderPass p : m->passes)
            fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(d, p, nullptr);
        for (VkShaderModule s : m->modules)
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, s, nullptr);
        for (const Image &i : m->images) {
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(d, i.view, nullptr);
            fn<PFN_vkDestroyImage>("vkDestroyImage")(d, i.image, nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(d, i.memory, nullptr);
        }
        for (const Buffer &b : m->buffers) {
            fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(d, b.buffer, nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(d, b.memory, nullptr);
        }
        *m = Made{};
    }

    /* The sets of a case's pipeline layout: the uniform buffer and the
     * storage buffer where the case puts them, visible to the stages. */
    std::vector<std::vector<VkDescriptorSetLayoutBinding>> setsOf(const SetsCase &c,
                                                                  VkShaderStageFlags stages) {
        std::vector<std::vector<VkDescriptorSetLayoutBinding>> s(c.setCount);
        s[c.uniformSet].push_back(
            {c.uniformBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, stages, nullptr});
        s[c.storageSet].push_back(
            {c.storageBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr});
        return s;
    }
    /* Binds every set of the case (the empty ones too), the uniform and
     * storage buffers written into theirs. */
    void bindSets(const icdtest::Gpu &g, Made *m, VkCommandBuffer cb, VkPipelineBindPoint point,
                  VkPipelineLayout layout, const std::vector<VkDescriptorSetLayout> &layouts,
                  const SetsCase &c, VkBuffer uniform, VkBuffer storage) {
        const std::vector<VkDescriptorSet> s = sets(g, m, layouts);
        writeBuffer(g, s[c.uniformSet], c.uniformBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                    uniform);
        writeBuffer(g, s[c.storageSet], c.storageBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                    storage);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, point, layout, 0, static_cast<uint32_t>(s.size()), s.data(), 0, nullptr);
    }

    VkPhysicalDeviceFeatures features(const icdtest::Gpu &g) {
        VkPhysicalDeviceFeatures f{};
        fn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(g.pd, &f);
        return f;
    }
};

/* ---- Descriptor sets other than 0, in draws and in dispatches. */

class SetsJudge : public PassJudge, public ::testing::WithParamInterface<SetsCase> {
  protected:
    /* The target's texels after the draw. */
    std::vector<uint8_t> draw(const icdtest::Gpu &g, const SetsCase &c) {
        Made m;
        const Image target = image(g, &m, kColour, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sp.colorAttachmentCount = 1;
        sp.pColorAttachments = &ref;
        const VkRenderPass pass = renderPass(g, &m, {kColour}, {sp});
        const VkFramebuffer fb = framebuffer(g, &m, pass, {target});
        std::vector<VkDescriptorSetLayout> layouts;
        const VkPipelineLayout layout =
            pipelineLayout(g, &m, setsOf(c, VK_SHADER_STAGE_FRAGMENT_BIT), &layouts);
        const VkPipeline p =
            pipeline(g, &m, module(g, &m, kFullVertex, "vert"),
                     module(g, &m, setsFragment(c), "frag"), layout, pass, 0, 1, false);
        const Buffer uniform =
            buffer(g, &m, kUniformBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, kUniform);
        const Buffer storage = buffer(g, &m, sizeof kStorageColours,
                                      VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, kStorageColours);
        VkCommandBuffer cb = beginOne(g);
        begin(cb, pass, fb, {target});
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        bindSets(g, &m, cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, layouts, c, uniform.buffer,
                 storage.buffer);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out = readBack(g, &m, target);
        finish(g, &m);
        return out;
    }
    /* The storage buffer after a dispatch of the case's compute program. */
    std::vector<uint8_t> dispatch(const icdtest::Gpu &g, const SetsCase &c) {
        Made m;
        std::vector<VkDescriptorSetLayout> layouts;
        const VkPipelineLayout layout =
            pipelineLayout(g, &m, setsOf(c, VK_SHADER_STAGE_COMPUTE_BIT), &layouts);
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = module(g, &m, setsCompute(c), "comp");
        ci.stage.pName = "main";
        ci.layout = layout;
        VkPipeline p = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
                      g.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p),
                  VK_SUCCESS);
        m.pipelines.push_back(p);
        const Buffer uniform =
            buffer(g, &m, kUniformBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, kUniform);
        const Buffer storage =
            buffer(g, &m, kStorageWords * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, nullptr);
        VkCommandBuffer cb = beginOne(g);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
        bindSets(g, &m, cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, layouts, c, uniform.buffer,
                 storage.buffer);
        fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kStorageWords / 32, 1, 1);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out(storage.bytes, storage.bytes + kStorageWords * 4);
        finish(g, &m);
        return out;
    }
};

TEST_P(SetsJudge, DrawAgreesWithLavapipe) {
    const std::vector<uint8_t> mine = draw(ours, GetParam());
    const std::vector<uint8_t> judge = draw(lavapipe, GetParam());
    ASSERT_EQ(mine.size(), judge.size());
    EXPECT_TRUE(mine == judge) << "the target differs from lavapipe's";
}

TEST_P(SetsJudge, DispatchAgreesWithLavapipe) {
    const std::vector<uint8_t> mine = dispatch(ours, GetParam());
    const std::vector<uint8_t> judge = dispatch(lavapipe, GetParam());
    ASSERT_EQ(mine.size(), judge.size());
    EXPECT_TRUE(mine == judge) << "the storage buffer differs from lavapipe's";
}

INSTANTIATE_TEST_SUITE_P(Sets, SetsJudge, ::testing::ValuesIn(kSetsCases),
                         [](const ::testing::TestParamInfo<SetsCase> &i) {
                             return std::string(i.param.name);
                         });

/* ---- Storage images read and written by fragment programs. */

/* A fragment program that reads a storage image (8 x 8 texels, each read
 * by a 4 x 4 block of fragments) and, with store, writes another one
 * (transposed) in another set. */
struct StorageCase {
    const char *name;
    bool store;
};
const StorageCase kStorageCases[] = {{"load", false}, {"load_and_store", true}};
constexpr uint32_t kSourceSize = 8;

std::string storageFragment(const StorageCase &c) {
    std::string text = "#version 450\n"
                       "layout(set = 0, binding = 0, rgba8) uniform readonly image2D src;\n"
                       "layout(location = 0) out vec4 o;\n";
    if (c.store)
        text += "layout(set = 1, binding = 1, rgba8) uniform writeonly image2D dst;\n";
    text += "void main() {\n"
            "  ivec2 p = ivec2(gl_FragCoord.xy);\n"
            "  vec4 t = imageLoad(src, p / 4);\n"
            "  o = t.bgra;\n";
    if (c.store)
        text += "  imageStore(dst, p.yx, t * 0.5 + vec4(0.25));\n";
    return text + "}\n";
}

class StorageImages : public PassJudge, public ::testing::WithParamInterface<StorageCase> {
  protected:
    /* A storage image of the size in GENERAL layout, its texels from the
     * bytes (none: cleared to a colour). */
    Image storageImage(const icdtest::Gpu &g, Made *m, VkCommandBuffer cb, uint32_t size,
                       const std::vector<uint8_t> &texels) {
        const Image out = image(g, m, kColour, VK_IMAGE_USAGE_STORAGE_BIT, 1, size);
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = out.image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                                             nullptr, 0, nullptr, 1, &b);
        if (texels.empty()) {
            const VkClearColorValue grey{{0.5f, 0.5f, 0.5f, 0.5f}};
            fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(
                cb, out.image, VK_IMAGE_LAYOUT_GENERAL, &grey, 1, &b.subresourceRange);
        } else {
            const Buffer from = buffer(g, m, texels.size(), 0, texels.data());
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {size, size, 1};
            fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
                cb, from.buffer, out.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        }
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                             VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                                             0, 1, &mb, 0, nullptr, 0, nullptr);
        return out;
    }

    /* The target's texels, then (with store) the written image's. */
    std::vector<uint8_t> draw(const icdtest::Gpu &g, const StorageCase &c) {
        Made m;
        const Image target = image(g, &m, kColour, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sp.colorAttachmentCount = 1;
        sp.pColorAttachments = &ref;
        const VkRenderPass pass = renderPass(g, &m, {kColour}, {sp});
        const VkFramebuffer fb = framebuffer(g, &m, pass, {target});
        std::vector<std::vector<VkDescriptorSetLayoutBinding>> bindings(c.store ? 2 : 1);
        bindings[0].push_back(
            {0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
        if (c.store)
            bindings[1].push_back(
                {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
        std::vector<VkDescriptorSetLayout> layouts;
        const VkPipelineLayout layout = pipelineLayout(g, &m, bindings, &layouts);
        const VkPipeline p =
            pipeline(g, &m, module(g, &m, kFullVertex, "vert"),
                     module(g, &m, storageFragment(c), "frag"), layout, pass, 0, 1, false);
        std::vector<uint8_t> texels(kSourceSize * kSourceSize * 4);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<uint8_t>(i * 37u + 11u);
        VkCommandBuffer cb = beginOne(g);
        const Image src = storageImage(g, &m, cb, kSourceSize, texels);
        const Image dst = c.store ? storageImage(g, &m, cb, kSize, {}) : Image{};
        const std::vector<VkDescriptorSet> s = sets(g, &m, layouts);
        writeImage(g, s[0], 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, src.view, VK_IMAGE_LAYOUT_GENERAL);
        if (c.store)
            writeImage(g, s[1], 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, dst.view,
                       VK_IMAGE_LAYOUT_GENERAL);
        begin(cb, pass, fb, {target});
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, static_cast<uint32_t>(s.size()),
            s.data(), 0, nullptr);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            cb, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0,
            nullptr, 0, nullptr);
        const Buffer written = buffer(g, &m, kSize * kSize * 4, 0, nullptr);
        if (c.store) {
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {kSize, kSize, 1};
            fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                cb, dst.image, VK_IMAGE_LAYOUT_GENERAL, written.buffer, 1, &region);
        }
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out = readBack(g, &m, target);
        if (c.store)
            out.insert(out.end(), written.bytes, written.bytes + kSize * kSize * 4);
        finish(g, &m);
        return out;
    }
};

TEST_P(StorageImages, AgreeWithLavapipe) {
    const StorageCase &c = GetParam();
    if (c.store) {
        /* Fragment stores need the feature: on the rows that offer it. */
        if (features(ours).fragmentStoresAndAtomics == VK_FALSE)
            GTEST_SKIP() << "this chip row offers no stores from fragment programs";
        VkPhysicalDeviceFeatures2 f{};
        f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        f.features.fragmentStoresAndAtomics = VK_TRUE;
        ASSERT_NO_FATAL_FAILURE(reopen(&f));
    }
    const std::vector<uint8_t> mine = draw(ours, c);
    const std::vector<uint8_t> judge = draw(lavapipe, c);
    ASSERT_EQ(mine.size(), judge.size());
    EXPECT_TRUE(mine == judge) << "the target or the written image differs from lavapipe's";
}

INSTANTIATE_TEST_SUITE_P(Fragment, StorageImages, ::testing::ValuesIn(kStorageCases),
                         [](const ::testing::TestParamInfo<StorageCase> &i) {
                             return std::string(i.param.name);
                         });

/* ---- Two subpasses: the second reads what the first drew. */

/* The first subpass draws the scene into a colour target (with depth, into
 * a depth target as well); the second reads them as input attachments over
 * the whole target and writes a second colour target. */
struct SubpassCase {
    const char *name;
    VkFormat depth; /* UNDEFINED: no depth input */
};
const SubpassCase kSubpassCases[] = {
    {"colour_input", VK_FORMAT_UNDEFINED},
    {"colour_and_depth_inputs", VK_FORMAT_D32_SFLOAT},
    {"colour_and_x8d24_inputs", VK_FORMAT_X8_D24_UNORM_PACK32},
    {"colour_and_d24s8_inputs", VK_FORMAT_D24_UNORM_S8_UINT},
    {"colour_and_d16_inputs", VK_FORMAT_D16_UNORM},
};

std::string subpassFragment(const SubpassCase &c) {
    std::string text = "#version 450\n"
                       "layout(input_attachment_index = 0, set = 0, binding = 0)\n"
                       "  uniform subpassInput colour;\n"
                       "layout(location = 0) out vec4 o;\n";
    if (c.depth != VK_FORMAT_UNDEFINED)
        text += "layout(input_attachment_index = 1, set = 0, binding = 1)\n"
                "  uniform subpassInput depth;\n";
    text += "void main() {\n"
            "  vec4 a = subpassLoad(colour);\n";
    text += c.depth != VK_FORMAT_UNDEFINED ? "  o = vec4(a.g, subpassLoad(depth).r, a.r, 1.0);\n"
                                           : "  o = a.bgra * 0.5 + vec4(0.25);\n";
    return text + "}\n";
}

class Subpasses : public PassJudge, public ::testing::WithParamInterface<SubpassCase> {
  protected:
    /* The second subpass's target, then the first's. */
    std::vector<uint8_t> draw(const icdtest::Gpu &g, const SubpassCase &c) {
        Made m;
        const bool depth = c.depth != VK_FORMAT_UNDEFINED;
        std::vector<Image> images = {
            image(g, &m, kColour,
                  VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT),
            image(g, &m, kColour, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)};
        std::vector<VkFormat> formats = {kColour, kColour};
        if (depth) {
            images.push_back(image(g, &m, c.depth,
                                   VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                       VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT));
            formats.push_back(c.depth);
        }
        const VkAttachmentReference first{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference second{1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference depthRef{2, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference inputs[2] = {
            {0, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
            {2, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL}};
        VkSubpassDescription sp[2]{};
        sp[0].pipelineBindPoint = sp[1].pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sp[0].colorAttachmentCount = sp[1].colorAttachmentCount = 1;
        sp[0].pColorAttachments = &first;
        sp[0].pDepthStencilAttachment = depth ? &depthRef : nullptr;
        sp[1].pColorAttachments = &second;
        sp[1].inputAttachmentCount = depth ? 2 : 1;
        sp[1].pInputAttachments = inputs;
        const VkRenderPass pass = renderPass(g, &m, formats, {sp[0], sp[1]});
        const VkFramebuffer fb = framebuffer(g, &m, pass, images);
        std::vector<VkDescriptorSetLayout> none, layouts;
        const VkPipelineLayout plain = pipelineLayout(g, &m, {}, &none);
        std::vector<std::vector<VkDescriptorSetLayoutBinding>> bindings(1);
        for (uint32_t i = 0; i < sp[1].inputAttachmentCount; ++i)
            bindings[0].push_back(
                {i, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
        const VkPipelineLayout reading = pipelineLayout(g, &m, bindings, &layouts);
        const VkPipeline scene =
            pipeline(g, &m, module(g, &m, kSceneVertex, "vert"),
                     module(g, &m, kSceneFragment, "frag"), plain, pass, 0, 1, depth);
        const VkPipeline read =
            pipeline(g, &m, module(g, &m, kFullVertex, "vert"),
                     module(g, &m, subpassFragment(c), "frag"), reading, pass, 1, 1, false);
        const std::vector<VkDescriptorSet> s = sets(g, &m, layouts);
        writeImage(g, s[0], 0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, images[0].view,
                   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        if (depth)
            writeImage(g, s[0], 1, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, images[2].view,
                       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
        VkCommandBuffer cb = beginOne(g);
        begin(cb, pass, fb, images);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, scene);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdNextSubpass>("vkCmdNextSubpass")(cb, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, read);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_GRAPHICS, reading, 0, 1, s.data(), 0, nullptr);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out = readBack(g, &m, images[1]);
        const std::vector<uint8_t> drawn = readBack(g, &m, images[0]);
        out.insert(out.end(), drawn.begin(), drawn.end());
        finish(g, &m);
        return out;
    }
};

TEST_P(Subpasses, InputAttachmentsAgreeWithLavapipe) {
    /* The chips without float depth offer no D32_SFLOAT depth attachment
     * (their pixel engine tests packed 24-bit depth). */
    const VkFormat depth = GetParam().depth;
    if (depth != VK_FORMAT_UNDEFINED) {
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            ours.pd, depth, &p);
        if ((p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) == 0)
            GTEST_SKIP() << "this chip row offers no depth attachment of this format";
    }
    const std::vector<uint8_t> mine = draw(ours, GetParam());
    const std::vector<uint8_t> judge = draw(lavapipe, GetParam());
    ASSERT_EQ(mine.size(), judge.size());
    const size_t half = mine.size() / 2;
    EXPECT_TRUE(std::equal(mine.begin() + half, mine.end(), judge.begin() + half))
        << "the first subpass's target differs from lavapipe's";
    size_t differ = 0, first = 0;
    for (size_t k = 0; k < half; ++k)
        if (mine[k] != judge[k] && differ++ == 0)
            first = k;
    EXPECT_EQ(differ, 0u) << "the second subpass's target differs from lavapipe's; first at byte "
                          << first << ": " << int(mine[first]) << " for " << int(judge[first]);
}

INSTANTIATE_TEST_SUITE_P(Pass, Subpasses, ::testing::ValuesIn(kSubpassCases),
                         [](const ::testing::TestParamInfo<SubpassCase> &i) {
                             return std::string(i.param.name);
                         });

/* ---- Multiview: one draw renders each view of the mask into its layer. */

/* The view masks of a render pass over a target of three layers. Masks of
 * three views or without view 0 are not judged: lavapipe's vertex and
 * fragment stages disagree on the view index of a layer there. */
struct MultiviewCase {
    const char *name;
    uint32_t mask;
    bool dynamic; /* dynamic rendering instead of a render pass */
};
const MultiviewCase kMultiviewCases[] = {{"views_0_and_2", 0x5, false},
                                         {"views_0_and_1", 0x3, false},
                                         {"dynamic_rendering_views_0_and_2", 0x5, true}};
constexpr uint32_t kLayers = 3;

/* The scene moved and tinted by the view. */
const char *kViewVertex =
    "#version 450\n"
    "#extension GL_EXT_multiview : require\n"
    "layout(location = 0) out vec4 v;\n"
    "const vec2 p[3] = vec2[](vec2(-0.8, -0.9), vec2(0.9, -0.6),\n"
    "                         vec2(-0.2, 0.85));\n"
    "void main() {\n"
    "  float view = float(gl_ViewIndex);\n"
    "  gl_Position = vec4(p[gl_VertexIndex] + vec2(0.2 * view, 0.0), 0.5, 1.0);\n"
    "  v = vec4(gl_VertexIndex == 0, gl_VertexIndex == 1, view / 2.0, 1.0);\n"
    "}\n";
const char *kViewFragment = "#version 450\n"
                            "#extension GL_EXT_multiview : require\n"
                            "layout(location = 0) in vec4 v;\n"
                            "layout(location = 0) out vec4 o;\n"
                            "void main() { o = v * (gl_ViewIndex == 2 ? 0.5 : 1.0); }\n";

class Multiview : public PassJudge, public ::testing::WithParamInterface<MultiviewCase> {
  protected:
    Multiview() { apiVersion = VK_API_VERSION_1_3; }

    /* The layers of the image from one layout to another. */
    void transition(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                    VkAccessFlags before, VkAccessFlags after, VkPipelineStageFlags src,
                    VkPipelineStageFlags dst) {
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcAccessMask = before;
        b.dstAccessMask = after;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, kLayers};
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, src, dst, 0, 0, nullptr, 0,
                                                             nullptr, 1, &b);
    }

    /* The draw through vkCmdBeginRendering with the case's view mask. */
    std::vector<uint8_t> drawDynamic(const icdtest::Gpu &g, const MultiviewCase &c) {
        Made m;
        const Image target = image(g, &m, kColour, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, kLayers);
        std::vector<VkDescriptorSetLayout> none;
        const VkPipelineLayout layout = pipelineLayout(g, &m, {}, &none);
        VkPipelineRenderingCreateInfo ri{};
        ri.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        ri.viewMask = c.mask;
        ri.colorAttachmentCount = 1;
        ri.pColorAttachmentFormats = &kColour;
        const VkPipeline p = pipeline(g, &m, module(g, &m, kViewVertex, "vert"),
                                      module(g, &m, kViewFragment, "frag"), layout, VK_NULL_HANDLE,
                                      0, 1, false, &ri);
        VkCommandBuffer cb = beginOne(g);
        transition(cb, target.image, VK_IMAGE_LAYOUT_UNDEFINED,
                   VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
        VkRenderingAttachmentInfo colour{};
        colour.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        colour.imageView = target.view;
        colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        colour.clearValue.color = {{0.2f, 0.4f, 0.6f, 1.0f}};
        VkRenderingInfo info{};
        info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
        info.renderArea = kAll;
        info.layerCount = 1;
        info.viewMask = c.mask;
        info.colorAttachmentCount = 1;
        info.pColorAttachments = &colour;
        fn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &info);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
        transition(cb, target.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                   VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                   VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                   VK_PIPELINE_STAGE_TRANSFER_BIT);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out = readBack(g, &m, target);
        finish(g, &m);
        return out;
    }

    /* Every layer of the target after the draw. */
    std::vector<uint8_t> draw(const icdtest::Gpu &g, const MultiviewCase &c) {
        if (c.dynamic)
            return drawDynamic(g, c);
        Made m;
        const Image target = image(g, &m, kColour, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, kLayers);
        VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sp.colorAttachmentCount = 1;
        sp.pColorAttachments = &ref;
        const VkRenderPass pass = renderPass(g, &m, {kColour}, {sp}, {c.mask});
        const VkFramebuffer fb = framebuffer(g, &m, pass, {target});
        std::vector<VkDescriptorSetLayout> none;
        const VkPipelineLayout layout = pipelineLayout(g, &m, {}, &none);
        const VkPipeline p =
            pipeline(g, &m, module(g, &m, kViewVertex, "vert"),
                     module(g, &m, kViewFragment, "frag"), layout, pass, 0, 1, false);
        VkCommandBuffer cb = beginOne(g);
        begin(cb, pass, fb, {target});
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out = readBack(g, &m, target);
        finish(g, &m);
        return out;
    }
};

/* Multiview is a feature of every Vulkan 1.1 device: where this driver
 * offers it, each view's layer must be lavapipe's. */
TEST_P(Multiview, EachViewsLayerAgreesWithLavapipe) {
    VkPhysicalDeviceMultiviewFeatures offered{};
    offered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES;
    VkPhysicalDeviceFeatures2 f{};
    f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    f.pNext = &offered;
    fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &f);
    if (offered.multiview == VK_FALSE)
        GTEST_SKIP() << "this chip row offers no multiview";
    VkPhysicalDeviceVulkan13Features dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    dynamic.dynamicRendering = VK_TRUE;
    VkPhysicalDeviceVulkan11Features wanted{};
    wanted.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    wanted.multiview = VK_TRUE;
    wanted.pNext = GetParam().dynamic ? &dynamic : nullptr;
    ASSERT_NO_FATAL_FAILURE(reopen(&wanted));
    const std::vector<uint8_t> mine = draw(ours, GetParam());
    const std::vector<uint8_t> judge = draw(lavapipe, GetParam());
    ASSERT_EQ(mine.size(), judge.size());
    const size_t layer = mine.size() / kLayers;
    /* Layers outside the mask are neither cleared nor drawn. */
    for (uint32_t l = 0; l < kLayers; ++l) {
        if ((GetParam().mask >> l & 1u) == 0)
            continue;
        EXPECT_TRUE(std::equal(mine.begin() + l * layer, mine.begin() + (l + 1) * layer,
                               judge.begin() + l * layer))
            << "layer " << l << " differs from lavapipe's";
    }
}

INSTANTIATE_TEST_SUITE_P(Views, Multiview, ::testing::ValuesIn(kMultiviewCases),
                         [](const ::testing::TestParamInfo<MultiviewCase> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
