// Draws and dispatches of this driver judged by lavapipe through one loader,
// on what the plain draw judge leaves out: descriptor sets other than 0 (and
// pipeline layouts with unused sets between), two-subpass render passes whose
// second subpass reads the first's output as input attachments, storage
// images read and written by fragment programs, and multiview render passes.
// Each case runs the same SPIR-V on both devices; the bytes must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../glsl_spirv.h"
#include "loader_judge_fixture.h"

namespace {

// Side in texels of the targets, and a number the programs and cases rely on: setsCompute works in
// groups of 32, targetsFragment divides gl_FragCoord.x by 32, storageFragment reads one of
// kSourceSize texels per 4 fragments (32 / 4 = 8), and the depth clear between draws covers a
// rectangle 32 wide. Changing it means changing those as well.
constexpr uint32_t kSize = 32;
// Serves as render area, as the extent given to the pipelines and as the starting rectangle of the
// clears between draws, so a whole-target clear covers exactly what the pass covers.
const VkRect2D kAll{{0, 0}, {kSize, kSize}};
// Four bytes a texel, which the size arithmetic of the tests counts on. storageFragment also
// compares a case's format with it to choose between drawing the texel read and drawing a
// constant.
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
// Passes the interpolated input straight through, so what reaches the target is the rasteriser's
// interpolation and the conversion to 8 bits, with no arithmetic of its own.
const char *kSceneFragment = "#version 450\n"
                             "layout(location = 0) in vec4 v;\n"
                             "layout(location = 0) out vec4 o;\n"
                             "void main() { o = v; }\n";

/* Where a case's programs find a uniform buffer (read) and a storage
 * buffer (read by draws, written by dispatches): sets and bindings, and how many sets the pipeline
 * layout has (sets without either get an empty layout). */
struct SetsCase {
    // Becomes part of the gtest name, so it may hold letters, digits and underscores only and must
    // differ from the other cases of its table.
    const char *name;
    // Both set numbers must be below setCount, because setsOf() and bindSets() index vectors of
    // that length without a check. If the two buffers ever share a set, their bindings must
    // differ. In the second case, sets 0 and 3 of 4 are used, so sets 1 and 2 exist only as empty
    // layouts.
    uint32_t uniformSet, uniformBinding, storageSet, storageBinding, setCount;
};
// The last case gives both buffers binding 0 in different sets: a driver that looked up a
// descriptor by binding alone would mix them up there. The first case swaps the order, with the
// uniform buffer in the higher set.
const SetsCase kSetsCases[] = {
    {"uniform_in_set_1", 1, 0, 0, 0, 2},
    {"storage_in_set_3_after_empty_sets", 0, 2, 3, 1, 4},
    {"same_binding_in_sets_2_and_1", 2, 0, 1, 0, 3},
};
// Two vec4 of 16 bytes each, the whole of the block U in both programs. It must equal the size of
// kUniform, since buffer() copies this many bytes from it.
constexpr uint32_t kUniformBytes = 32;
// The first four floats are u.a and the last four u.b. Each vec4 starts on a 16-byte boundary, so
// the plain float array already has the layout the block expects and needs no padding.
const float kUniform[8] = {0.5f, 0.25f, 1.0f, 1.0f, 0.125f, 0.75f, 0.375f, 0.0f};
// One 32-bit word per compute invocation: 32 * 32 = 1024. dispatch() divides it by the local size
// of 32 to get the number of groups, so it has to stay a multiple of 32.
constexpr uint32_t kStorageWords = kSize * kSize;
/* Four colours a fragment program reads from its storage buffer. */
const float kStorageColours[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1};

// Builds a program whose every output mixes both buffers, so a wrong descriptor for either one
// shows in the target. At pixel (16, 1) the factor is 16 / 64 = 0.25 and the colour is c[1],
// green: a * 0.25 + b * 0.5 + c[1] * 0.25 = (0.1875, 0.6875, 0.4375, 0.5).
std::string setsFragment(const SetsCase &c) {
    char text[1024];
    // The text is a format string, which is why the program's own remainder operator is written as
    // a doubled percent sign. The four numbers must follow in the order of the placeholders:
    // uniform set and binding, then storage set and binding.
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
    // The buffer on the stack is copied into the returned string here. snprintf cuts off what does
    // not fit, so the array has to grow along with the program text.
    return text;
}
// Each invocation writes the word of its own index, so no two write the same place and the order
// of the groups cannot matter. For i = 40 the factor is 8 / 32 = 0.25, the packed vector is a *
// 0.25 + b = (0.25, 0.8125, 0.625, 0.25), and 40 is added to the packed word. Without that
// addition the words would repeat every 32 invocations.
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

// Shared steps of the cases below. A case creates its objects through these helpers, which note
// each one in a Made, records and submits one command buffer, copies results out with readBack(),
// and calls finish() last. The device is passed to every call, so the same code runs once for this
// driver and once for lavapipe, and no object crosses from one to the other.
class PassJudge : public icdtest::LoaderJudge {
  protected:
    // Set in the constructor because gtest constructs the fixture before it calls SetUp(), so the
    // flag is in place for whatever the base does there.
    PassJudge() { validate = true; }

    // A plain bundle of handles that can be copied freely: copying neither duplicates nor releases
    // anything. The copy kept in Made is the one finish() destroys.
    struct Image {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        // Tells begin() which kind of clear value to give and readBack() which aspect to copy and
        // how large a texel is, so it must be the format the image was created with.
        VkFormat format = VK_FORMAT_UNDEFINED;
        // How many layers readBack() copies. Lowering it in a copy of the struct restricts the
        // copy to the first layers without touching the image, as TileStatusTargets does.
        uint32_t layers = 1;
    };
    using Buffer = HostBuffer;
    /* Everything a case made on one device, destroyed by finish(). */
    struct Made {
        // Each entry stands for three handles, the view, the image and its memory, which are
        // released in that order.
        std::vector<Image> images;
        std::vector<Buffer> buffers;
        std::vector<VkShaderModule> modules;
        std::vector<VkDescriptorSetLayout> setLayouts;
        std::vector<VkPipelineLayout> layouts;
        std::vector<VkPipeline> pipelines;
        std::vector<VkRenderPass> passes;
        std::vector<VkFramebuffer> framebuffers;
        // Descriptor sets are not listed anywhere: destroying a pool frees the sets allocated from
        // it.
        std::vector<VkDescriptorPool> pools;
        std::vector<VkSampler> samplers;
    };

    // Knows just the depth formats the cases use. Anything else counts as colour, so a new depth
    // format has to be added here first; otherwise aspectOf() would pick the colour aspect and
    // begin() would fill in a colour clear value.
    static bool isDepth(VkFormat f) {
        return f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_D32_SFLOAT ||
               f == VK_FORMAT_X8_D24_UNORM_PACK32 || f == VK_FORMAT_D24_UNORM_S8_UINT;
    }
    // Size of a texel in a buffer copy, not in the image: the depth aspect of the 24-bit formats
    // is copied as 4 bytes, that of D16 as 2. The 128-bit storage formats do not fit here, so
    // their cases carry texelBytes and do their own copy.
    static uint32_t bytesOf(VkFormat f) { return f == VK_FORMAT_D16_UNORM ? 2u : 4u; }
    // Names depth alone even for D24_UNORM_S8_UINT. A buffer copy takes a single aspect, and a
    // view read through a descriptor may not name depth and stencil together, so both uses of this
    // function need exactly one bit.
    static VkImageAspectFlags aspectOf(VkFormat f) {
        return isDepth(f) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    }

    // Creates the image, its memory and one view over all its layers. With layers = 3 the view is
    // a 2D array of layers 0 to 2, the form a multiview attachment needs; with one layer it is a
    // plain 2D view.
    Image image(const icdtest::Gpu &g, Made *m, VkFormat format, VkImageUsageFlags usage,
                uint32_t layers = 1, uint32_t size = kSize,
                VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        Image out;
        out.format = format;
        out.layers = layers;
        // Transfer source and destination are added for every image: results are read with a copy
        // out, and the storage images also get their first contents by a copy or clear. Callers
        // name only the use special to their case.
        VkImageCreateInfo ci = drawkit::imageInfo2D(format, size, size,
                                                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                        VK_IMAGE_USAGE_TRANSFER_DST_BIT | usage);
        ci.arrayLayers = layers;
        ci.samples = samples;
        out.image = boundImage(g, ci, &out.memory);
        // EXPECT rather than ASSERT, here and in the other helpers: ASSERT returns without a
        // value, which a function with a result cannot do. A failure therefore marks the test and
        // goes on with a null handle.
        EXPECT_EQ(
            drawkit::createView(kit(g), out.image,
                                layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D,
                                format, {aspectOf(format), 0, 1, 0, layers}, &out.view),
            VK_SUCCESS);
        // Noted by value only once the view exists, since finish() needs all three handles. Later
        // changes to the caller's copy do not reach this entry.
        m->images.push_back(out);
        return out;
    }

    // A null bytes pointer leaves the memory as hostBuffer() made it, for buffers that the device
    // fills. Otherwise bytes must hold at least size bytes. The caller may read out.bytes after
    // the device is done, but only until finish(), which frees the memory.
    Buffer buffer(const icdtest::Gpu &g, Made *m, VkDeviceSize size, VkBufferUsageFlags usage,
                  const void *bytes) {
        Buffer out = hostBuffer(g, size, 0, 0xA5, usage);
        if (out.bytes != nullptr && bytes != nullptr)
            std::memcpy(out.bytes, bytes, size);
        m->buffers.push_back(out);
        return out;
    }

    // Hides the base's function of the same name and adds the bookkeeping. The module stays alive
    // until finish(), so one module can serve several pipelines, as the vertex program does in
    // TileStatusTargets.
    VkShaderModule module(const icdtest::Gpu &g, Made *m, const std::string &source,
                          const char *stage) {
        const VkShaderModule out = LoaderJudge::module(g, source, stage);
        m->modules.push_back(out);
        return out;
    }

    /* One set layout per entry (its bindings; empty: an unused set), and a
     * pipeline layout of them all. */
    VkPipelineLayout pipelineLayout(const icdtest::Gpu &g, Made *m,
                                    const std::vector<std::vector<VkDescriptorSetLayoutBinding>> &s,
                                    std::vector<VkDescriptorSetLayout> *setLayouts) {
        // The position in s is the set number, so an empty entry cannot simply be left out: it
        // still gets a layout with zero bindings, which keeps the later sets at their numbers.
        // With no entries at all, the result is a pipeline layout without sets.
        for (const auto &bindings : s) {
            VkDescriptorSetLayoutCreateInfo ci{};
            ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            ci.bindingCount = static_cast<uint32_t>(bindings.size());
            ci.pBindings = bindings.data();
            VkDescriptorSetLayout l = VK_NULL_HANDLE;
            EXPECT_EQ(fn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                          g.device, &ci, nullptr, &l),
                      VK_SUCCESS);
            // The caller's vector gets the layouts in set order for sets() to allocate from, while
            // m keeps them for destruction. The caller has to pass the vector in empty, because
            // all it holds afterwards goes into the pipeline layout.
            setLayouts->push_back(l);
            m->setLayouts.push_back(l);
        }
        const VkPipelineLayout out = LoaderJudge::pipelineLayout(g, *setLayouts);
        m->layouts.push_back(out);
        return out;
    }

    /* A set of each layout from one pool large enough for every case. */
    std::vector<VkDescriptorSet> sets(const icdtest::Gpu &g, Made *m,
                                      const std::vector<VkDescriptorSetLayout> &layouts) {
        // Counted per descriptor, not per binding, so the array of two storage images takes two.
        // The largest demands in the cases are 4 sets and 3 storage images, well inside the 8 of
        // each; a larger case would have to raise these numbers and maxSets. Every call creates a
        // pool of its own.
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
        // out[i] belongs to layouts[i] and so to set number i. Callers index the result by set
        // number, and can bind it as one run from set 0.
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
    // Takes effect at once on the host, not in the command buffer. A set must be written before it
    // is bound, because changing it after that would invalidate the command buffer that holds the
    // binding.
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
    // The sampler stays null because storage images and input attachments are read without one.
    // The layout must be the one the image is in when the program reaches it. element picks a slot
    // of an array binding: the second source image goes to element 1 of binding 0.
    void writeImage(const icdtest::Gpu &g, VkDescriptorSet set, uint32_t binding,
                    VkDescriptorType type, VkImageView view, VkImageLayout layout,
                    uint32_t element = 0) {
        const VkDescriptorImageInfo info{VK_NULL_HANDLE, view, layout};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.dstArrayElement = element;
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
                            const std::vector<uint32_t> &views = {}, bool selfDependent = false) {
        // An attachment's index is its format's position in the list, and the references in the
        // subpasses, the images given to framebuffer() and the clear values in begin() all follow
        // that order.
        std::vector<VkAttachmentDescription> atts;
        for (VkFormat f : formats) {
            VkAttachmentDescription a = drawkit::clearedAttachment(f);
            // Matters for D24_UNORM_S8_UINT, where begin() supplies stencil 0; formats without
            // stencil ignore both operations.
            a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
            atts.push_back(a);
        }
        std::vector<VkSubpassDependency> deps;
        // Starts at 1, so a pass of one subpass gets no entry and a pass of two gets 0 to 1. It
        // makes the colour and late depth writes of one subpass visible to the fragment programs
        // of the next. By region is enough, since an input attachment is read only at the
        // fragment's own pixel.
        for (uint32_t s = 1; s < subpasses.size(); ++s)
            deps.push_back({s - 1, s,
                            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                            VK_ACCESS_INPUT_ATTACHMENT_READ_BIT, VK_DEPENDENCY_BY_REGION_BIT});
        /* selfDependent: each subpass may hold a barrier from its colour
         * writes to its input-attachment reads. */
        for (uint32_t s = 0; selfDependent && s < subpasses.size(); ++s)
            deps.push_back({s, s, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                            VK_ACCESS_INPUT_ATTACHMENT_READ_BIT, VK_DEPENDENCY_BY_REGION_BIT});
        // Filled in whether used or not, but chained in only when views has entries, so that
        // ordinary passes carry no multiview structure.
        VkRenderPassMultiviewCreateInfo mv{};
        mv.sType = VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO;
        // There must be one mask for each subpass, so views has to be as long as subpasses. A
        // single mask of 0x5 renders views 0 and 2.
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
    // The images must come in the order of the pass's attachments, and each must cover at least
    // kSize by kSize texels.
    VkFramebuffer framebuffer(const icdtest::Gpu &g, Made *m, VkRenderPass pass,
                              const std::vector<Image> &images) {
        std::vector<VkImageView> views;
        for (const Image &i : images)
            views.push_back(i.view);
        const VkFramebuffer out = LoaderJudge::framebuffer(g, pass, views, kSize, kSize);
        m->framebuffers.push_back(out);
        return out;
    }

    /* A pipeline of the two programs for a subpass: colour targets
     * (written whole, no blending), a depth test that writes when depth is
     * set, viewport and scissor over the target. */
    VkPipeline pipeline(const icdtest::Gpu &g, Made *m, VkShaderModule vs, VkShaderModule fs,
                        VkPipelineLayout layout, VkRenderPass pass, uint32_t subpass,
                        uint32_t colours, bool depth, const void *next = nullptr,
                        VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        drawkit::GraphicsPipelineState s;
        s.vertex = vs;
        s.fragment = fs;
        s.fixedExtent = kAll.extent;
        s.multisample.rasterizationSamples = samples;
        // Depth state is given even to pipelines without depth, with test and write switched off,
        // so that one path serves subpasses with and without a depth attachment.
        s.hasDepthStencil = true;
        s.depthStencil.depthTestEnable = s.depthStencil.depthWriteEnable =
            depth ? VK_TRUE : VK_FALSE;
        s.depthStencil.depthCompareOp = VK_COMPARE_OP_LESS;
        // One blend entry per colour target. The count must equal the number of colour attachments
        // of the subpass, or of the formats in next for dynamic rendering.
        s.blends.assign(colours, drawkit::writeWhole());
        s.layout = layout;
        s.pass = pass;
        s.subpass = subpass;
        // Extends the create info: Multiview hands in its rendering info this way, together with a
        // null pass, as a pipeline for dynamic rendering has no pass to take its formats from.
        s.next = next;
        const VkPipeline out = graphicsPipeline(g, s);
        m->pipelines.push_back(out);
        return out;
    }

    void begin(VkCommandBuffer cb, VkRenderPass pass, VkFramebuffer fb,
               const std::vector<Image> &images) {
        // One value per attachment, by attachment index. Depth starts at 1.0, the farthest value,
        // so the LESS test lets the first triangle through. The colour falls exactly on 8-bit
        // steps: 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153, which leaves the two devices
        // nothing to round differently.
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
        // The whole target, so that the clear on load leaves no texel with undefined contents that
        // would make the comparison depend on chance.
        bi.renderArea = kAll;
        bi.clearValueCount = static_cast<uint32_t>(clears.size());
        bi.pClearValues = clears.data();
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    }

    /* Every layer of the image (in TRANSFER_SRC_OPTIMAL), read back. */
    std::vector<uint8_t> readBack(const icdtest::Gpu &g, Made *m, const Image &i) {
        // The braces widen the product to 64 bits before it is multiplied. One RGBA8 layer is 32 *
        // 32 * 4 = 4096 bytes, a D16 layer 2048, and three RGBA8 layers 12288.
        const VkDeviceSize bytes = VkDeviceSize{kSize} * kSize * bytesOf(i.format) * i.layers;
        Buffer b = buffer(g, m, bytes, 0, nullptr);
        // Uses a command buffer of its own, so callers must have submitted their drawing and
        // waited for it first. The staging buffer is noted in m, hence finish() may come only
        // after the last readBack().
        VkCommandBuffer cb = beginOne(g);
        // Row length and image height stay zero, which means tightly packed: layer l begins at l
        // times the size of one layer, and the tests slice the result on that assumption.
        VkBufferImageCopy region{};
        region.imageSubresource = {aspectOf(i.format), 0, 0, i.layers};
        region.imageExtent = {kSize, kSize, 1};
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
            cb, i.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b.buffer, 1, &region);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        // The base's name is written out because the static bytesOf() of this class, which takes a
        // format, hides it. The result is a copy that outlives the buffer.
        return LoaderJudge::bytesOf(b, bytes);
    }

    // The device must be done with all of these objects before this runs; every caller has waited
    // for its submissions by then. Users go before what they use: framebuffers before the views
    // they hold, images before their memory. At the end m is emptied, so a second call would find
    // nothing to destroy.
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
        // Freeing the memory also ends its host mapping, so pointers taken from a buffer's bytes
        // are dead after this. Callers copy results into vectors beforehand.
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
        // Starts with setCount empty sets and fills in two bindings. For the second case this
        // gives {uniform at 2}, {}, {}, {storage at 1}, and pipelineLayout() turns the two empty
        // ones into empty layouts.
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
        // Allocates and writes the sets first and binds them last, as a bound set may not be
        // changed any more. All of them are bound in one call from set 0, so in the case with four
        // sets the buffers land at 0 and 3 with the empty sets between.
        const std::vector<VkDescriptorSet> s = sets(g, m, layouts);
        writeBuffer(g, s[c.uniformSet], c.uniformBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                    uniform);
        writeBuffer(g, s[c.storageSet], c.storageBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                    storage);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, point, layout, 0, static_cast<uint32_t>(s.size()), s.data(), 0, nullptr);
    }

    // Reads what the physical device offers, which is not what the open device has enabled; a test
    // that needs a feature checks it here and then reopens with it.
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
        // Owns all objects of this one run. The pass has a single colour target and no depth, so
        // the only inputs to the picture are the two buffers.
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
        // Fills layouts as a side effect; bindSets() needs exactly these to allocate matching
        // sets.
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
        // Three vertices make a triangle that reaches past the target on two sides and so covers
        // every pixel. No clear colour remains, and each compared texel is a result of the
        // program.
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
        const VkPipeline p = computePipeline(g, module(g, &m, setsCompute(c), "comp"), layout);
        // computePipeline() comes from the base and takes no Made, so the pipeline has to be noted
        // by hand; otherwise finish() would leave it behind.
        m.pipelines.push_back(p);
        const Buffer uniform =
            buffer(g, &m, kUniformBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, kUniform);
        // Needs no starting contents, since the dispatch writes each of the 1024 words.
        const Buffer storage =
            buffer(g, &m, kStorageWords * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, nullptr);
        VkCommandBuffer cb = beginOne(g);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
        bindSets(g, &m, cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, layouts, c, uniform.buffer,
                 storage.buffer);
        // 1024 / 32 = 32 groups of 32 invocations, so the invocation index runs from 0 to 1023 and
        // matches the length of the storage buffer.
        fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kStorageWords / 32, 1, 1);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        // The result is read directly through the host mapping, without a copy on the device, and
        // has to be saved before finish() frees that memory.
        std::vector<uint8_t> out(storage.bytes, storage.bytes + kStorageWords * 4);
        finish(g, &m);
        return out;
    }
};

// Runs the complete case on each device in turn; draw() leaves nothing behind, so the order of the
// two does not matter.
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
                             // gtest accepts only letters, digits and underscores in this name and
                             // requires it to be unique within the suite, which is why the tables
                             // spell their names that way.
                             return std::string(i.param.name);
                         });

/* ---- Storage images read and written by fragment programs. */

/* A fragment program that reads a storage image (8 x 8 texels, each read
 * by a 4 x 4 block of fragments) and, with store, writes another one
 * (transposed) in another set. With array, the source is an array of two
 * images of their own texels, read in a checkerboard (the second
 * transposed). The images are of the case's format: RGBA8, or one of the
 * 128-bit formats, whose texels the chip keeps in two parts (their
 * programs draw a constant colour and carry what they read into the
 * written image). */
struct StorageFormat {
    VkFormat format;
    // The prefix is put before both image2D and vec4: "i" gives iimage2D and ivec4, while an empty
    // one gives the float types.
    const char *qualifier, *prefix; /* the shader language's format and image type prefix */
    // A piece of program text that is pasted into imageStore(), so it must be an expression of the
    // type of t and may name t freely.
    const char *stored;             /* the value written, from the texel t read */
    // Used instead of bytesOf(), which knows texels of 2 and 4 bytes only, to size both the upload
    // and the copy of the written image.
    uint32_t texelBytes;
};
// Halving and adding 0.25 keeps the result between 0.25 and 0.75, so the store into 8 bits never
// clamps.
const StorageFormat kRgba8Storage{VK_FORMAT_R8G8B8A8_UNORM, "rgba8", "", "t * 0.5 + vec4(0.25)", 4};
// The added constants lie far outside 0 to 1 and differ per component, so a store that clamped
// values or swapped components would be seen.
const StorageFormat kRgba32fStorage{VK_FORMAT_R32G32B32A32_SFLOAT, "rgba32f", "",
                                    "t * 0.5 + vec4(0.25, -1.5, 3.0, 1e30)", 16};
// The texels are arbitrary bit patterns, so these sums can pass the end of the 32-bit range. The
// shader language defines that as wrapping around, which makes the result the same for both
// devices.
const StorageFormat kRgba32iStorage{VK_FORMAT_R32G32B32A32_SINT, "rgba32i", "i",
                                    "t + ivec4(3, -5, 7, 1 << 30)", 16};
// Adding 0x80000000 modulo 2 to the power 32 just flips the top bit, so the third component shows
// whether all 32 bits survive the load and the store.
const StorageFormat kRgba32uiStorage{VK_FORMAT_R32G32B32A32_UINT, "rgba32ui", "u",
                                     "t + uvec4(3u, 5u, 0x80000000u, 1u)", 16};
struct StorageCase {
    const char *name;
    bool store;
    bool array = false;
    // Points to one of the constants above and is followed without a null check. The defaults let
    // a short entry such as {"load", false} mean one RGBA8 source and no written image.
    const StorageFormat *format = &kRgba8Storage;
};
// Each case of a 128-bit format also stores. Its program draws a constant colour, so without the
// written image nothing that it read would be compared.
const StorageCase kStorageCases[] = {
    {"load", false},
    {"load_and_store", true},
    {"load_array", false, true},
    {"load_array_and_store", true, true},
    {"rgba32f_load_and_store", true, false, &kRgba32fStorage},
    {"rgba32i_load_array_and_store", true, true, &kRgba32iStorage},
    {"rgba32ui_load_and_store", true, false, &kRgba32uiStorage},
    {"rgba32ui_load_array_and_store", true, true, &kRgba32uiStorage}};
// One source texel for each block of 4 by 4 fragments: p / 4 runs from 0 to 7 over a target of 32,
// so no load falls outside the image.
constexpr uint32_t kSourceSize = 8;

// Assembles the program from the case. With a signed source array, the first declaration becomes
// "layout(set = 0, binding = 0, rgba32i) uniform readonly iimage2D srcs[2];". The sets and
// bindings written here must match those that StorageImages::draw() puts in its layout: sources at
// set 0, binding 0, the written image at set 1, binding 1.
std::string storageFragment(const StorageCase &c) {
    const StorageFormat &f = *c.format;
    // Begins with the comma and closes the parenthesis that the strings around it open, so it only
    // works after an unfinished "layout(set = .., binding = ..".
    const std::string layout = std::string(", ") + f.qualifier + ") uniform ";
    const std::string image = std::string(f.prefix) + "image2D";
    const std::string vec = std::string(f.prefix) + "vec4";
    std::string text = "#version 450\n";
    text += c.array ? "layout(set = 0, binding = 0" + layout + "readonly " + image + " srcs[2];\n"
                    : "layout(set = 0, binding = 0" + layout + "readonly " + image + " src;\n";
    text += "layout(location = 0) out vec4 o;\n";
    if (c.store)
        text += "layout(set = 1, binding = 1" + layout + "writeonly " + image + " dst;\n";
    text += "void main() {\n"
            "  ivec2 p = ivec2(gl_FragCoord.xy);\n";
    // Bit 2 of p.x ^ p.y changes every 4 pixels in either direction. Pixel (5, 6) gives 3, so bit
    // 2 is clear and it reads srcs[0] at (1, 1); pixel (4, 0) gives 4 and reads srcs[1] at (0, 1),
    // the swapped coordinate. The array is indexed by constants, so no feature for dynamic
    // indexing is needed.
    text += c.array ? "  " + vec + " t = ((p.x ^ p.y) & 4) == 0 ? imageLoad(srcs[0], p / 4)\n" +
                          "                                 : imageLoad(srcs[1], (p / 4).yx);\n"
                    : "  " + vec + " t = imageLoad(src, p / 4);\n";
    text += f.format == kColour ? "  o = t.bgra;\n" : "  o = vec4(0.25, 0.5, 0.75, 1.0);\n";
    // Fragment (3, 10) writes texel (10, 3). Each fragment has a texel to itself, so the result
    // does not depend on the order in which fragments run, and a driver that ignored the
    // coordinate's order would produce a mirrored image.
    if (c.store)
        text += std::string("  imageStore(dst, p.yx, ") + f.stored + ");\n";
    return text + "}\n";
}

/* The source texels of a format: bytes of a pattern, or for the float
 * format finite values of a pattern (NaNs would not round-trip alike). */
std::vector<uint8_t> storageTexels(const StorageFormat &f, uint32_t step, uint32_t first) {
    // 8 * 8 texels: 256 bytes for RGBA8 and 1024 for the 128-bit formats, tightly packed rows as
    // the copy to the image expects.
    std::vector<uint8_t> texels(kSourceSize * kSourceSize * f.texelBytes);
    if (f.format == VK_FORMAT_R32G32B32A32_SFLOAT) {
        for (size_t i = 0; i < texels.size() / 4; ++i) {
            // The remainder is 0 to 96, so the values run from -17 to 19 in steps of 0.375, all
            // exact in a float. With step 37 and first 11, float 0 is 11 * 0.375 - 17 = -12.875
            // and float 1 is 48 * 0.375 - 17 = 1.
            const float v = static_cast<float>((i * step + first) % 97u) * 0.375f - 17.0f;
            std::memcpy(&texels[i * 4], &v, 4);
        }
        return texels;
    }
    // Only the low byte is kept: with step 37 and first 11, byte 7 is 270, stored as 14. An odd
    // step runs through all 256 byte values before repeating, so no two bytes of an RGBA8 source
    // are equal.
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint8_t>(i * step + first);
    return texels;
}

class StorageImages : public PassJudge, public ::testing::WithParamInterface<StorageCase> {
  protected:
    /* A storage image of the size in GENERAL layout, its texels from the
     * bytes (none: cleared to a colour). */
    Image storageImage(const icdtest::Gpu &g, Made *m, VkCommandBuffer cb, VkFormat format,
                       uint32_t size, const std::vector<uint8_t> &texels) {
        // Only records work into cb; nothing has reached the image until the caller submits. It
        // must be called before the render pass begins, as copies and image clears are not allowed
        // inside one.
        const Image out = image(g, m, format, VK_IMAGE_USAGE_STORAGE_BIT, 1, size);
        // The old contents are not wanted, so the image comes from UNDEFINED with nothing to wait
        // for. It then stays in GENERAL for the upload, for the program's access and for the copy
        // out.
        const VkImageMemoryBarrier b = drawkit::layoutBarrier(
            out.image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                                             nullptr, 0, nullptr, 1, &b);
        // Gives the written image known contents on both devices before the draw, so a texel the
        // draw failed to write does not hold whatever the memory had.
        if (texels.empty()) {
            const VkClearColorValue grey{{0.5f, 0.5f, 0.5f, 0.5f}};
            fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(
                cb, out.image, VK_IMAGE_LAYOUT_GENERAL, &grey, 1, &b.subresourceRange);
        } else {
            // The local is a bundle of handles; the buffer itself lives in m until finish(). That
            // is needed because the copy from it runs only when the caller submits cb.
            const Buffer from = buffer(g, m, texels.size(), 0, texels.data());
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {size, size, 1};
            fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
                cb, from.buffer, out.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
        }
        // Makes the copy or clear finished and visible before a fragment program loads from or
        // stores to the image. It covers all memory, so one barrier serves whichever of the two
        // was recorded.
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
        // The second set exists only when the case stores, to match the program text, which
        // declares set 1 under the same condition.
        std::vector<std::vector<VkDescriptorSetLayoutBinding>> bindings(c.store ? 2 : 1);
        // Becomes the descriptor count of binding 0, so an array of sources is one binding with
        // two elements rather than two bindings.
        const uint32_t sources = c.array ? 2u : 1u;
        bindings[0].push_back(
            {0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, sources, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
        if (c.store)
            bindings[1].push_back(
                {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
        std::vector<VkDescriptorSetLayout> layouts;
        const VkPipelineLayout layout = pipelineLayout(g, &m, bindings, &layouts);
        const VkPipeline p =
            pipeline(g, &m, module(g, &m, kFullVertex, "vert"),
                     module(g, &m, storageFragment(c), "frag"), layout, pass, 0, 1, false);
        const VkFormat format = c.format->format;
        const uint32_t texel = c.format->texelBytes;
        // Opened before the images are made, because storageImage() records their uploads into it
        // ahead of the render pass.
        VkCommandBuffer cb = beginOne(g);
        const Image src =
            storageImage(g, &m, cb, format, kSourceSize, storageTexels(*c.format, 37u, 11u));
        /* The second source: other texels. */
        const Image second = c.array ? storageImage(g, &m, cb, format, kSourceSize,
                                                    storageTexels(*c.format, 101u, 59u))
                                     : Image{};
        // As large as the target, not the source: each fragment stores one texel. Without store it
        // stays a struct of null handles that nothing below touches.
        const Image dst = c.store ? storageImage(g, &m, cb, format, kSize, {}) : Image{};
        const std::vector<VkDescriptorSet> s = sets(g, &m, layouts);
        writeImage(g, s[0], 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, src.view, VK_IMAGE_LAYOUT_GENERAL);
        if (c.array)
            writeImage(g, s[0], 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, second.view,
                       VK_IMAGE_LAYOUT_GENERAL, 1);
        if (c.store)
            writeImage(g, s[1], 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, dst.view,
                       VK_IMAGE_LAYOUT_GENERAL);
        // Comes after the uploads and the descriptor writes. The draw below is the only work
        // inside the pass.
        begin(cb, pass, fb, {target});
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, static_cast<uint32_t>(s.size()),
            s.data(), 0, nullptr);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        // Makes the fragment program's stores visible to the copy below. The render pass
        // synchronises its attachments, and the written image is not one of them.
        VkMemoryBarrier mb{};
        mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        mb.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            cb, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0,
            nullptr, 0, nullptr);
        // Takes the written image out directly, since readBack() expects another layout and at
        // most 4 bytes a texel. For the 128-bit formats this is 32 * 32 * 16 = 16384 bytes. It is
        // created in the load cases too, but neither filled nor read there.
        const Buffer written = buffer(g, &m, kSize * kSize * texel, 0, nullptr);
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
        // Appended behind the 4096 bytes of the target, so one comparison covers both. finish()
        // must wait until this copy is made.
        if (c.store)
            out.insert(out.end(), written.bytes, written.bytes + kSize * kSize * texel);
        finish(g, &m);
        return out;
    }
};

TEST_P(StorageImages, AgreeWithLavapipe) {
    const StorageCase &c = GetParam();
    // A feature can be used only if it was enabled when the device was created, so storing cases
    // ask for it and reopen before they make any object. The load cases run on the devices as
    // first opened. Only this driver decides on skipping.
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
    // Depth both chooses the attachment format and, by being UNDEFINED, removes the depth
    // attachment, its input binding and its line in the program together.
    VkFormat depth; /* UNDEFINED: no depth input */
};
const SubpassCase kSubpassCases[] = {
    {"colour_input", VK_FORMAT_UNDEFINED},
    {"colour_and_depth_inputs", VK_FORMAT_D32_SFLOAT},
    {"colour_and_x8d24_inputs", VK_FORMAT_X8_D24_UNORM_PACK32},
    {"colour_and_d24s8_inputs", VK_FORMAT_D24_UNORM_S8_UINT},
    {"colour_and_d16_inputs", VK_FORMAT_D16_UNORM},
};

// The depth read goes into the green channel, so it is compared as 8 bits. Outside the triangle
// the first target holds the clear colour and depth 1.0, which gives (0.4, 1.0, 0.2, 1.0), or
// bytes 102, 255, 51, 255. The input attachment index counts within the subpass's list of inputs,
// not among the attachments of the pass.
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
        // The order fixes the attachment numbers used below: 0 is drawn first and then read, 1 is
        // written by the second subpass, 2 is depth if there is any. Those that are read back in
        // the pass need the input attachment usage as well.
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
        // Entry 0 serves input_attachment_index 0 and entry 1 index 1, which is attachment 2 of
        // the pass. The layouts differ from those of the first subpass; the pass itself makes the
        // change at the subpass boundary, so no barrier is recorded.
        const VkAttachmentReference inputs[2] = {
            {0, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
            {2, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL}};
        // The descriptions are copied into the call to renderPass(), but the references they point
        // to are not, so those locals have to live until the pass is created.
        VkSubpassDescription sp[2]{};
        sp[0].pipelineBindPoint = sp[1].pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sp[0].colorAttachmentCount = sp[1].colorAttachmentCount = 1;
        sp[0].pColorAttachments = &first;
        sp[0].pDepthStencilAttachment = depth ? &depthRef : nullptr;
        sp[1].pColorAttachments = &second;
        // Cuts the inputs array to its first entry when there is no depth. The loop that builds
        // the set layout uses the same count, which keeps bindings and inputs in step.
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
        // Belongs to subpass 0 and is the only one of the two that tests and writes depth. The
        // reading pipeline is made for subpass 1, where depth is an input and not an attachment to
        // test against.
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
        // Ends the first subpass and makes its results readable through the dependency from 0 to
        // 1. A pipeline fits only the subpass it was created for, so the reading one is bound
        // after this.
        fn<PFN_vkCmdNextSubpass>("vkCmdNextSubpass")(cb, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, read);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_GRAPHICS, reading, 0, 1, s.data(), 0, nullptr);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        // The second target goes first and the first target behind it, 4096 bytes each; the test
        // splits the result in the middle and depends on that order.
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
    // The second half is the input of the second subpass. It is checked first, so a failure there
    // tells that the drawing and not the reading went wrong.
    const size_t half = mine.size() / 2;
    EXPECT_TRUE(std::equal(mine.begin() + half, mine.end(), judge.begin() + half))
        << "the first subpass's target differs from lavapipe's";
    // The count goes up only at a differing byte, and the first of these also stores its position.
    // If nothing differs, first stays 0, a valid index for the message.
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

/* ---- One subpass that reads its own colour target after a barrier. */

/* The subpass depends on itself: the scene is drawn into the target, then
 * rounds times a pipeline barrier makes the target's writes visible to
 * input-attachment reads and a full-target draw reads the target as an
 * input attachment and writes the result over it (each fragment reads its
 * own pixel before writing it). A second round must read what the first
 * wrote, not a copy taken at the first barrier. */
struct SelfReadCase {
    const char *name;
    // How often the barrier and the reading draw are repeated after the scene; with 0 the target
    // would hold just the scene.
    uint32_t rounds;
};
const SelfReadCase kSelfReadCases[] = {
    {"read_then_overwrite_once", 1},
    {"read_then_overwrite_twice", 2},
};

// Swaps red and blue and adds different amounts, so each round changes the picture again. The
// clear colour (0.2, 0.4, 0.6, 1) becomes about (0.55, 0.325, 0.1625, 0.75) after one round and
// (0.331, 0.288, 0.338, 0.625) after two. Results stay at or below 0.75, so nothing clamps and
// hides a difference.
const char *kSelfReadFragment = "#version 450\n"
                                "layout(input_attachment_index = 0, set = 0, binding = 0)\n"
                                "  uniform subpassInput colour;\n"
                                "layout(location = 0) out vec4 o;\n"
                                "void main() {\n"
                                "  vec4 a = subpassLoad(colour);\n"
                                "  o = a.bgra * 0.5 + vec4(0.25, 0.125, 0.0625, 0.25);\n"
                                "}\n";

class SelfDependency : public PassJudge, public ::testing::WithParamInterface<SelfReadCase> {
  protected:
    // The same image is colour target and input attachment of one subpass. The scene goes in
    // first, then the reading draws, and what the last of them left is returned.
    std::vector<uint8_t> draw(const icdtest::Gpu &g, const SelfReadCase &c) {
        Made m;
        const std::vector<Image> images = {
            image(g, &m, kColour,
                  VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT)};
        // One reference serves as colour and as input attachment, so it needs a layout that
        // permits both at once, which GENERAL does. The descriptor below names the same layout.
        const VkAttachmentReference target{0, VK_IMAGE_LAYOUT_GENERAL};
        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sp.colorAttachmentCount = 1;
        sp.pColorAttachments = &target;
        sp.inputAttachmentCount = 1;
        sp.pInputAttachments = &target;
        // The last argument adds the dependency of subpass 0 on itself. Without it, no pipeline
        // barrier may be recorded inside the pass.
        const VkRenderPass pass = renderPass(g, &m, {kColour}, {sp}, {}, true);
        const VkFramebuffer fb = framebuffer(g, &m, pass, images);
        std::vector<VkDescriptorSetLayout> none, layouts;
        const VkPipelineLayout plain = pipelineLayout(g, &m, {}, &none);
        const std::vector<std::vector<VkDescriptorSetLayoutBinding>> bindings = {
            {{0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}}};
        const VkPipelineLayout reading = pipelineLayout(g, &m, bindings, &layouts);
        const VkPipeline scene =
            pipeline(g, &m, module(g, &m, kSceneVertex, "vert"),
                     module(g, &m, kSceneFragment, "frag"), plain, pass, 0, 1, false);
        const VkPipeline read =
            pipeline(g, &m, module(g, &m, kFullVertex, "vert"),
                     module(g, &m, kSelfReadFragment, "frag"), reading, pass, 0, 1, false);
        const std::vector<VkDescriptorSet> s = sets(g, &m, layouts);
        writeImage(g, s[0], 0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, images[0].view,
                   VK_IMAGE_LAYOUT_GENERAL);
        VkCommandBuffer cb = beginOne(g);
        begin(cb, pass, fb, images);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, scene);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, read);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_GRAPHICS, reading, 0, 1, s.data(), 0, nullptr);
        // The barrier comes before each draw, the first included, because the scene's writes have
        // to be visible as well. Its stages, accesses and region flag repeat those of the
        // self-dependency in renderPass(), and may not go beyond them. Pipeline and set stay bound
        // across the rounds.
        for (uint32_t r = 0; r < c.rounds; ++r) {
            VkMemoryBarrier written{};
            written.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            written.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            written.dstAccessMask = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_DEPENDENCY_BY_REGION_BIT, 1, &written, 0,
                nullptr, 0, nullptr);
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        }
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out = readBack(g, &m, images[0]);
        finish(g, &m);
        return out;
    }
};

TEST_P(SelfDependency, ReadsAfterTheBarrierAgreeWithLavapipe) {
    const std::vector<uint8_t> mine = draw(ours, GetParam());
    const std::vector<uint8_t> judge = draw(lavapipe, GetParam());
    ASSERT_EQ(mine.size(), judge.size());
    // Finds the first differing byte as well as the count. Dividing its position by 4 gives the
    // texel, and the remainder gives the channel.
    size_t differ = 0, first = 0;
    for (size_t k = 0; k < mine.size(); ++k)
        if (mine[k] != judge[k] && differ++ == 0)
            first = k;
    EXPECT_EQ(differ, 0u) << "the target differs from lavapipe's; first at byte " << first << ": "
                          << int(mine[first]) << " for " << int(judge[first]);
}

INSTANTIATE_TEST_SUITE_P(Pass, SelfDependency, ::testing::ValuesIn(kSelfReadCases),
                         [](const ::testing::TestParamInfo<SelfReadCase> &i) {
                             return std::string(i.param.name);
                         });

/* ---- Fast-cleared targets whose tile status the resolve engine also
 * uses: several colour targets (some bound with two layers, which are
 * resolved in place before they are bound), and clears and resolves
 * between draws of one render pass. The resolve engine's tile-status fill,
 * copy and clear share render target 0's and depth's tile-status registers:
 * work of the engine between draws that left them pointing elsewhere would
 * draw the targets as if their fast-cleared tiles held plain samples. */

/* What runs between the pass's two draws. */
enum class Between {
    // The two draws follow each other directly, so these cases judge the binding of the targets
    // alone.
    Nothing,
    ClearWhole,     /* vkCmdClearAttachments over the whole target */
    ClearAligned,   /* over a rectangle the resolve engine clears */
    ClearUnaligned, /* over a rectangle it cannot (a compute clear) */
    ClearDepth,     /* the depth attachment, over part of it */
    NextSubpass,    /* the first subpass's multisampled target resolved */
    /* Both draws and an aligned clear between them in a secondary command
     * buffer that knows the pass but not the framebuffer (its targets and
     * clear are completed by the primary that executes it). */
    ClearInSecondary,
    DrawsInSecondary, /* the same without the clear */
};

struct TargetsCase {
    const char *name;
    // From 1 to 3, since targetsFragment() has three output expressions; the case with two
    // subpasses needs at least 2, as the second subpass gets all colour targets but the first.
    uint32_t colours;
    // Bit i stands for target i: 0x2 is the second target, 0x5 the first and the third.
    uint32_t layered; /* mask of the colour targets bound with two layers */
    bool depth;
    Between between;
    // Counts within the subpass's colour attachments. It has no effect where depth is cleared or
    // where nothing is.
    uint32_t clearTarget; /* the colour target the clear names */
};
const TargetsCase kTargetsCases[] = {
    {"three_targets_second_layered", 3, 0x2, false, Between::Nothing, 0},
    {"three_targets_first_and_third_layered", 3, 0x5, false, Between::Nothing, 0},
    {"two_targets_and_depth_second_layered", 2, 0x2, true, Between::Nothing, 0},
    {"clear_whole_second_target_between_draws", 3, 0, false, Between::ClearWhole, 1},
    {"clear_whole_first_target_between_draws", 2, 0, true, Between::ClearWhole, 0},
    {"clear_aligned_rectangle_of_first_target", 3, 0, false, Between::ClearAligned, 0},
    {"clear_aligned_rectangle_of_second_target", 3, 0x4, false, Between::ClearAligned, 1},
    {"clear_unaligned_rectangle_of_first_target", 2, 0, true, Between::ClearUnaligned, 0},
    {"clear_part_of_depth_between_draws", 2, 0, true, Between::ClearDepth, 0},
    {"resolve_at_subpass_end_then_draw", 2, 0, true, Between::NextSubpass, 0},
    {"clear_in_secondary_between_draws", 3, 0x2, true, Between::ClearInSecondary, 0},
    {"draws_in_secondary_with_depth", 2, 0, true, Between::DrawsInSecondary, 0},
    {"draws_in_secondary", 2, 0x2, false, Between::DrawsInSecondary, 0},
    {"clear_in_secondary_without_depth", 3, 0x2, false, Between::ClearInSecondary, 1},
};

/* Two triangles (vertices 0-2 and 3-5) of three colours and depths. */
const char *kTwoTrianglesVertex =
    "#version 450\n"
    "layout(location = 0) out vec4 v;\n"
    "const vec2 p[6] = vec2[](vec2(-0.8, -0.9), vec2(0.9, -0.6), vec2(-0.2, 0.85),\n"
    "                         vec2(0.7, 0.9), vec2(-0.9, 0.1), vec2(0.3, -0.95));\n"
    "const vec4 c[3] = vec4[](vec4(1, 0, 0, 0.75), vec4(0, 1, 0, 0.5),\n"
    "                         vec4(0, 0, 1, 0.25));\n"
    "void main() {\n"
    "  vec4 k = c[gl_VertexIndex % 3];\n"
    "  gl_Position = vec4(p[gl_VertexIndex], gl_VertexIndex < 3 ? k.a : 1.0 - k.a, 1.0);\n"
    "  v = k;\n"
    "}\n";

/* One output per colour target, each a different function of the input. */
std::string targetsFragment(uint32_t colours) {
    // The output number is the index of the colour attachment in the subpass. colours must not
    // exceed the three entries of values. Because the outputs differ, two targets exchanged by the
    // driver cannot pass as equal; the third also varies with x, so pixel 8 gets 8.5 / 32 in
    // green.
    std::string text = "#version 450\n"
                       "layout(location = 0) in vec4 v;\n";
    for (uint32_t i = 0; i < colours; ++i)
        text +=
            "layout(location = " + std::to_string(i) + ") out vec4 o" + std::to_string(i) + ";\n";
    text += "void main() {\n";
    const char *values[] = {"v", "vec4(v.g, v.b, v.r, 0.625)",
                            "vec4(v.b * 0.5, gl_FragCoord.x / 32.0, v.r, 1.0)"};
    for (uint32_t i = 0; i < colours; ++i)
        text += "  o" + std::to_string(i) + " = " + values[i] + ";\n";
    return text + "}\n";
}

class TileStatusTargets : public PassJudge, public ::testing::WithParamInterface<TargetsCase> {
  protected:
    // Two bytes a texel, which the test's table of sizes repeats as a plain 2.
    static constexpr VkFormat kDepth = VK_FORMAT_D16_UNORM;

    static VkClearValue colourClear(uint32_t i) {
        /* No component halfway between two 8-bit values (lavapipe and
         * this driver round such clear values differently). */
        const VkClearColorValue values[] = {{{0.2f, 0.4f, 0.6f, 1.0f}},
                                            {{0.875f, 0.125f, 0.375f, 0.625f}},
                                            {{0.0f, 0.75f, 0.25f, 1.0f}},
                                            {{0.6f, 0.625f, 0.125f, 0.0f}}};
        VkClearValue v{};
        // Targets use entries 0 to 2 for the clear on load, and the clear between draws uses entry
        // 3, so a clear that was dropped cannot look like the one before it.
        v.color = values[i % 4];
        return v;
    }

    /* The pass: colour targets 0..n-1 (the first a 4-sample target
     * resolved into target n when the case resolves at the first subpass's
     * end), then depth; all cleared on load. */
    VkRenderPass targetsPass(const icdtest::Gpu &g, Made *m, const TargetsCase &c) {
        // Builds the pass here instead of calling renderPass(), which has no way to give one
        // attachment several samples or to name a resolve target. The attachment order of colours,
        // resolve target, depth must be the order in which draw() collects images and clear
        // values.
        const bool resolve = c.between == Between::NextSubpass;
        std::vector<VkAttachmentDescription> atts;
        auto add = [&](VkFormat f, VkSampleCountFlagBits samples, VkImageLayout layout) {
            VkAttachmentDescription a{};
            a.format = f;
            a.samples = samples;
            a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
            a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
            a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            a.finalLayout = layout;
            atts.push_back(a);
        };
        for (uint32_t i = 0; i < c.colours; ++i)
            add(kColour, resolve && i == 0 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT,
                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        // The resolve overwrites the whole target, so loading or clearing it first would be
        // wasted. It takes index c.colours, right behind the colour targets.
        if (resolve) {
            add(kColour, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            atts.back().loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        }
        // Taken before depth is added, so it is the index depth is about to get: 2 with two
        // colours, or 3 when a resolve target lies between. Without depth no subpass refers to it.
        const uint32_t depthIndex = static_cast<uint32_t>(atts.size());
        if (c.depth)
            add(kDepth, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        // Completely filled before any pointer into it is taken; a later push_back could move the
        // elements and leave the subpasses pointing at freed memory.
        std::vector<VkAttachmentReference> refs;
        for (uint32_t i = 0; i < c.colours; ++i)
            refs.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        const VkAttachmentReference resolveRef{c.colours, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference depthRef{depthIndex,
                                             VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        std::vector<VkSubpassDescription> sp(resolve ? 2 : 1);
        for (VkSubpassDescription &s : sp)
            s.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        std::vector<VkAttachmentReference> unused(
            c.colours - 1, {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED});
        if (resolve) {
            /* First subpass: the multisampled target alone; second: the
             * others and depth. */
            sp[0].colorAttachmentCount = 1;
            // Depth is left out of this subpass: it has one sample and this target four, and the
            // attachments of a subpass must agree in their sample count.
            sp[0].pColorAttachments = &refs[0];
            sp[0].pResolveAttachments = &resolveRef;
            sp[1].colorAttachmentCount = c.colours - 1;
            sp[1].pColorAttachments = refs.data() + 1;
            sp[1].pDepthStencilAttachment = c.depth ? &depthRef : nullptr;
        } else {
            sp[0].colorAttachmentCount = c.colours;
            sp[0].pColorAttachments = refs.data();
            sp[0].pDepthStencilAttachment = c.depth ? &depthRef : nullptr;
        }
        const VkSubpassDependency dep{0,
                                      1,
                                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                      VK_DEPENDENCY_BY_REGION_BIT};
        VkRenderPassCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        ci.attachmentCount = static_cast<uint32_t>(atts.size());
        ci.pAttachments = atts.data();
        ci.subpassCount = static_cast<uint32_t>(sp.size());
        ci.pSubpasses = sp.data();
        // The dependency names subpass 1, which exists only when the case resolves; otherwise the
        // count of 0 makes the pointer below irrelevant.
        ci.dependencyCount = resolve ? 1u : 0u;
        ci.pDependencies = &dep;
        VkRenderPass out = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(g.device, &ci, nullptr, &out),
                  VK_SUCCESS);
        m->passes.push_back(out);
        return out;
    }

    /* Layer 0 of every target (the resolve target in place of the
     * multisampled one), then depth, read back. */
    std::vector<uint8_t> draw(const icdtest::Gpu &g, const TargetsCase &c) {
        Made m;
        const bool resolve = c.between == Between::NextSubpass;
        std::vector<Image> images;
        // The shift picks the target's bit: with 0x5, targets 0 and 2 get two layers and target 1
        // gets one. Only the first target of the resolving case has four samples, in agreement
        // with targetsPass().
        for (uint32_t i = 0; i < c.colours; ++i)
            images.push_back(
                image(g, &m, kColour, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                      (c.layered >> i & 1u) != 0 ? 2u : 1u, kSize,
                      resolve && i == 0 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT));
        if (resolve)
            images.push_back(image(g, &m, kColour, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
        if (c.depth)
            images.push_back(image(g, &m, kDepth, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
        const VkRenderPass pass = targetsPass(g, &m, c);
        const VkFramebuffer fb = framebuffer(g, &m, pass, images);
        std::vector<VkDescriptorSetLayout> none;
        const VkPipelineLayout layout = pipelineLayout(g, &m, {}, &none);
        const VkShaderModule vs = module(g, &m, kTwoTrianglesVertex, "vert");
        // Holds one pipeline, or one per subpass when the case resolves. The first draw takes
        // pipelines[0] and the second pipelines.back(), which are the same pipeline when there is
        // just one.
        std::vector<VkPipeline> pipelines;
        if (resolve) {
            // The sample count must match the 4-sample target of subpass 0, and its program has a
            // single output because that subpass has a single colour target.
            pipelines.push_back(pipeline(g, &m, vs, module(g, &m, targetsFragment(1), "frag"),
                                         layout, pass, 0, 1, false, nullptr,
                                         VK_SAMPLE_COUNT_4_BIT));
            pipelines.push_back(pipeline(g, &m, vs,
                                         module(g, &m, targetsFragment(c.colours - 1), "frag"),
                                         layout, pass, 1, c.colours - 1, c.depth));
        } else {
            pipelines.push_back(pipeline(g, &m, vs,
                                         module(g, &m, targetsFragment(c.colours), "frag"), layout,
                                         pass, 0, c.colours, c.depth));
        }
        std::vector<VkClearValue> clears;
        // The resolve target is not cleared on load, but it still gets an entry, because values
        // are matched by attachment index: without it the depth value would fall one place too
        // early.
        for (uint32_t i = 0; i < c.colours + (resolve ? 1u : 0u); ++i)
            clears.push_back(colourClear(i));
        if (c.depth) {
            VkClearValue d{};
            // Both triangles have depths from 0.25 to 0.75, so they pass against this value, and
            // only where they overlap does the test decide between them.
            d.depthStencil = {0.8f, 0};
            clears.push_back(d);
        }
        VkCommandBuffer cb = beginOne(g);
        VkRenderPassBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        bi.renderPass = pass;
        bi.framebuffer = fb;
        bi.renderArea = kAll;
        bi.clearValueCount = static_cast<uint32_t>(clears.size());
        bi.pClearValues = clears.data();
        const bool secondary =
            c.between == Between::ClearInSecondary || c.between == Between::DrawsInSecondary;
        // With the secondary setting the primary may only execute other command buffers inside the
        // subpass, so all draws and clears must then go to rec.
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(
            cb, &bi,
            secondary ? VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS : VK_SUBPASS_CONTENTS_INLINE);
        // Everything between the start and end of the pass is recorded through this name: the
        // primary itself, or the secondary allocated below.
        VkCommandBuffer rec = cb;
        if (secondary) {
            VkCommandBufferAllocateInfo ai{};
            ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
            ai.commandPool = g.pool;
            ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
            ai.commandBufferCount = 1;
            EXPECT_EQ(
                fn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(g.device, &ai, &rec),
                VK_SUCCESS);
            // The framebuffer is left null, which is allowed and means that it is not known while
            // recording. The subpass stays 0, as the secondary cases have a single subpass.
            VkCommandBufferInheritanceInfo inh{};
            inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
            inh.renderPass = pass;
            VkCommandBufferBeginInfo sbi{};
            sbi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
            // States that the buffer runs entirely inside a render pass. It is required for a
            // secondary that draws without beginning a pass of its own.
            sbi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
            sbi.pInheritanceInfo = &inh;
            EXPECT_EQ(fn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(rec, &sbi), VK_SUCCESS);
        }
        // first is added to the vertex index, so 0 draws vertices 0 to 2 and 3 draws vertices 3 to
        // 5. Binding again before the second draw is needed when the subpass has changed.
        auto bindAndDraw = [&](VkPipeline p, uint32_t first) {
            fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(rec, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
            fn<PFN_vkCmdDraw>("vkCmdDraw")(rec, 3, 1, first, 0);
        };
        bindAndDraw(pipelines[0], 0);
        VkClearAttachment clear{};
        clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        clear.colorAttachment = c.clearTarget;
        clear.clearValue = colourClear(3);
        // The whole target and layer 0 only; the whole-target case leaves it as it is, the others
        // narrow the rectangle.
        VkClearRect rect{kAll, 0, 1};
        switch (c.between) {
        case Between::Nothing:
            break;
        case Between::ClearWhole:
            break;
        case Between::ClearAligned:
        case Between::ClearInSecondary:
            // Covers texels 8 to 23 in both directions, with all edges on multiples of 8.
            rect.rect = {{8, 8}, {16, 16}};
            break;
        case Between::ClearUnaligned:
            // Covers x from 3 to 9 and y from 5 to 13, with edges inside the blocks that an
            // aligned clear would work on.
            rect.rect = {{3, 5}, {7, 9}};
            break;
        case Between::ClearDepth:
            clear.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
            // The depth value lies in the same union as the colour set above and replaces part of
            // it. In the lower half, rows 16 to 31, the second triangle then shows only where it
            // is nearer than about 0.3.
            clear.clearValue.depthStencil = {0.3f, 0};
            rect.rect = {{0, 16}, {32, 16}};
            break;
        case Between::NextSubpass:
            // Leaving subpass 0 triggers the resolve of the 4-sample target. It goes into cb,
            // which is also rec here, as this case uses no secondary.
            fn<PFN_vkCmdNextSubpass>("vkCmdNextSubpass")(cb, VK_SUBPASS_CONTENTS_INLINE);
            break;
        case Between::DrawsInSecondary:
            break;
        }
        if (c.between != Between::Nothing && c.between != Between::NextSubpass &&
            c.between != Between::DrawsInSecondary)
            fn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(rec, 1, &clear, 1, &rect);
        bindAndDraw(pipelines.back(), 3);
        if (secondary) {
            EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(rec), VK_SUCCESS);
            // The secondary must be ended before it can be executed. It is not noted in m, for it
            // belongs to g.pool.
            fn<PFN_vkCmdExecuteCommands>("vkCmdExecuteCommands")(cb, 1, &rec);
        }
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out;
        // Skips the 4-sample image, because a multisampled image cannot be copied to a buffer. The
        // bytes follow the order of images, so when resolving they are target 1, the resolve
        // target, then depth.
        for (size_t i = resolve ? 1 : 0; i < images.size(); ++i) {
            // A changed copy of the struct makes readBack() take layer 0 alone; the second layer
            // of a layered target is not compared.
            Image first = images[i];
            first.layers = 1;
            const std::vector<uint8_t> bytes = readBack(g, &m, first);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        finish(g, &m);
        return out;
    }
};

TEST_P(TileStatusTargets, AgreeWithLavapipe) {
    const TargetsCase &c = GetParam();
    VkPhysicalDeviceProperties props{};
    fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(ours.pd, &props);
    // Asks this driver only, so a chip with fewer targets skips the case before anything is
    // created.
    if (props.limits.maxColorAttachments < c.colours)
        GTEST_SKIP() << "this chip row offers " << props.limits.maxColorAttachments
                     << " colour targets";
    if (c.between == Between::NextSubpass &&
        (props.limits.framebufferColorSampleCounts & VK_SAMPLE_COUNT_4_BIT) == 0)
        GTEST_SKIP() << "this chip row offers no 4-sample colour target";
    const std::vector<uint8_t> mine = draw(ours, c);
    const std::vector<uint8_t> judge = draw(lavapipe, c);
    ASSERT_EQ(mine.size(), judge.size());
    /* The colour targets (4 bytes a texel; the resolve target in the
     * multisampled one's place), then depth (2 bytes). */
    std::vector<size_t> sizes(c.colours, size_t{kSize} * kSize * 4);
    // Depth comes last, as in draw(). With two colour targets and depth the parts are 4096, 4096
    // and 2048 bytes, 10240 together.
    if (c.depth)
        sizes.push_back(size_t{kSize} * kSize * 2);
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Guards the iterators below: if draw() returned fewer bytes than the table expects, the
        // test stops here instead of stepping past the end.
        ASSERT_LE(at + sizes[i], mine.size());
        const auto end = mine.begin() + static_cast<std::ptrdiff_t>(at + sizes[i]);
        // Stops at the first differing pair, or at end when the part agrees. In that case the
        // iterators may not be read, so the message tests for end first. The target number in the
        // message counts parts of the result, so in the resolving case 0 stands for target 1 and 1
        // for the resolve target.
        const auto first = std::mismatch(mine.begin() + static_cast<std::ptrdiff_t>(at), end,
                                         judge.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_TRUE(first.first == end)
            << (c.depth && i + 1 == sizes.size() ? std::string("depth")
                                                 : "colour target " + std::to_string(i))
            << " differs from lavapipe's, first at byte "
            << (first.first - mine.begin()) - static_cast<std::ptrdiff_t>(at) << ": "
            << (first.first != end ? int{*first.first} : -1) << " for "
            << (first.first != end ? int{*first.second} : -1);
        at += sizes[i];
    }
    // Shows that the parts account for every byte, so extra output cannot go uncompared.
    EXPECT_EQ(at, mine.size());
}

INSTANTIATE_TEST_SUITE_P(Pass, TileStatusTargets, ::testing::ValuesIn(kTargetsCases),
                         [](const ::testing::TestParamInfo<TargetsCase> &i) {
                             return std::string(i.param.name);
                         });

/* ---- Multiview: one draw renders each view of the mask into its layer. */

/* The view masks of a render pass over a target of three layers. Masks of
 * three views or without view 0 are not judged: lavapipe's vertex and
 * fragment stages disagree on the view index of a layer there. */
struct MultiviewCase {
    const char *name;
    // Bit v renders view v into layer v, so the highest bit must be below kLayers. 0x5 leaves a
    // gap at layer 1, which tells a driver that counts views from one that uses their numbers.
    uint32_t mask;
    bool dynamic; /* dynamic rendering instead of a render pass */
};
const MultiviewCase kMultiviewCases[] = {{"views_0_and_2", 0x5, false},
                                         {"views_0_and_1", 0x3, false},
                                         {"dynamic_rendering_views_0_and_2", 0x5, true}};
// One more than the highest view in the masks, which is 2. With 0x3 the last layer goes unused.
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
// The vertex program moves and tints by the view and this one halves view 2, so the view index is
// judged in both stages. At vertex 0 of view 2 the input (1, 0, 1, 1) leaves as (0.5, 0, 0.5,
// 0.5).
const char *kViewFragment = "#version 450\n"
                            "#extension GL_EXT_multiview : require\n"
                            "layout(location = 0) in vec4 v;\n"
                            "layout(location = 0) out vec4 o;\n"
                            "void main() { o = v * (gl_ViewIndex == 2 ? 0.5 : 1.0); }\n";

class Multiview : public PassJudge, public ::testing::WithParamInterface<MultiviewCase> {
  protected:
    // Version 1.3 makes dynamic rendering part of the core, so vkCmdBeginRendering and its
    // structures need no extension. It is set in the constructor, ahead of SetUp().
    Multiview() { apiVersion = VK_API_VERSION_1_3; }

    /* The layers of the image from one layout to another. */
    void transition(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                    VkAccessFlags before, VkAccessFlags after, VkPipelineStageFlags src,
                    VkPipelineStageFlags dst) {
        // Covers all layers, the unrendered ones included, so that the copy of the whole image
        // later finds each layer in the same layout. Only the dynamic path needs this, as there is
        // no render pass to change layouts.
        const VkImageMemoryBarrier b = drawkit::layoutBarrier(
            image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, kLayers}, from, to, before, after);
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, src, dst, 0, 0, nullptr, 0,
                                                             nullptr, 1, &b);
    }

    /* The draw through vkCmdBeginRendering with the case's view mask. */
    std::vector<uint8_t> drawDynamic(const icdtest::Gpu &g, const MultiviewCase &c) {
        Made m;
        const Image target = image(g, &m, kColour, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, kLayers);
        std::vector<VkDescriptorSetLayout> none;
        const VkPipelineLayout layout = pipelineLayout(g, &m, {}, &none);
        // Stands in for the render pass when the pipeline is created. Its view mask and colour
        // format must equal those given to vkCmdBeginRendering below.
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
        // Ignored while the view mask is not zero; the mask alone decides which layers are
        // rendered.
        info.layerCount = 1;
        info.viewMask = c.mask;
        info.colorAttachmentCount = 1;
        info.pColorAttachments = &colour;
        fn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &info);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
        fn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
        // Does what the final layout of a render pass would do: waits for the colour writes and
        // leaves the image as readBack() requires it.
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
        // A list with one mask, for the one subpass. The framebuffer's view holds three layers,
        // and the mask selects among them.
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
    // Queried before reopening, through the chain of VkPhysicalDeviceFeatures2, since the plain
    // feature structure has no member for multiview.
    VkPhysicalDeviceMultiviewFeatures offered{};
    offered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES;
    VkPhysicalDeviceFeatures2 f{};
    f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    f.pNext = &offered;
    fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &f);
    if (offered.multiview == VK_FALSE)
        GTEST_SKIP() << "this chip row offers no multiview";
    // Chained in only for the dynamic case, so the render pass cases do not ask for a feature they
    // do not use.
    VkPhysicalDeviceVulkan13Features dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    dynamic.dynamicRendering = VK_TRUE;
    VkPhysicalDeviceVulkan11Features wanted{};
    wanted.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    wanted.multiview = VK_TRUE;
    wanted.pNext = GetParam().dynamic ? &dynamic : nullptr;
    // Both features have to be enabled at device creation, so the devices are reopened before the
    // first draw. If that fails, the test ends here.
    ASSERT_NO_FATAL_FAILURE(reopen(&wanted));
    const std::vector<uint8_t> mine = draw(ours, GetParam());
    const std::vector<uint8_t> judge = draw(lavapipe, GetParam());
    ASSERT_EQ(mine.size(), judge.size());
    // 12288 / 3 = 4096 bytes; readBack() packs the layers one after another, so layer l starts at
    // l times this.
    const size_t layer = mine.size() / kLayers;
    /* Layers outside the mask are neither cleared nor drawn. */
    for (uint32_t l = 0; l < kLayers; ++l) {
        // With mask 0x5, layers 0 and 2 are compared and layer 1 is passed over, because its
        // contents are undefined and may differ between two correct devices.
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
