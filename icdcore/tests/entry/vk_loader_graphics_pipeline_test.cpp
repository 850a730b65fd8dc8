// Graphics pipelines through the real Vulkan loader, from GLSL compiled by
// glslangValidator (and checked by spirv-val): creation succeeds with the
// validation layer silent, the back end sees the stages and link entries the
// pipeline needs, a second creation through the same cache compiles
// nothing, and the chip part keeps the words and records it was built with.
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loader_validation_fixture.h"
#include "../glsl_spirv.h"
#include "tsc_pipeline_testctl.h"
#include "varno5_pipeline.h"
#include "vk_pipeline.h"

namespace {

// The two inputs match the two attributes declared in Info, and gl_Position is the only builtin
// the source uses; the chip-part test counts on both (two inputs, one builtin).
const char *kVertex = "#version 450\n"
                      "layout(location = 0) in vec4 pos;\n"
                      "layout(location = 1) in vec2 uv;\n"
                      "layout(location = 0) out vec2 vuv;\n"
                      "void main() { gl_Position = pos; vuv = uv; }\n";
// Constant id 0 defaults to 1.0 here, but Info supplies 0.5 for it, so a test can change the
// fragment stage's cache key without new GLSL.
const char *kFragment = "#version 450\n"
                        "layout(constant_id = 0) const float k = 1.0;\n"
                        "layout(location = 0) in vec2 vuv;\n"
                        "layout(location = 0) out vec4 color;\n"
                        "void main() { color = vec4(vuv, k, 1.0); }\n";

using icdtest::glslToSpirv;

/* The objects one graphics pipeline needs, made through the loader. */
class GraphicsPipelineBase : public loadertest::ValidatedDevice {
  protected:
    // Kept after the modules are made, because the cache-data test hashes the same words again to
    // rebuild the keys.
    std::vector<uint32_t> vsWords, fsWords;
    // Every handle starts null so that TearDown can run after a SetUp that stopped half way:
    // Vulkan ignores a null handle in its destroy calls.
    VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipelineCache cache = VK_NULL_HANDLE;
    VkFormat colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
    // A member rather than a local, since deviceFeatures() hands out its address and the structure
    // must outlive that call.
    VkPhysicalDeviceVulkan13Features features13{};

    // The hook is const yet fills the member in before returning it, hence the const_cast; the
    // fixture object itself is not const, so the write is well defined. Vulkan allows the
    // fail-on-compile-required flag, which the tests set, only when pipelineCreationCacheControl
    // is enabled.
    const void *deviceFeatures() const override {
        auto *f = const_cast<VkPhysicalDeviceVulkan13Features *>(&features13);
        f->sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        f->pipelineCreationCacheControl = VK_TRUE;
        return f;
    }

    // Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function;
    // a failure is recorded and the caller carries on.
    VkShaderModule module(const std::vector<uint32_t> &words) {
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

    void SetUp() override {
        loadertest::ValidatedDevice::SetUp();
        ASSERT_NE(device, VK_NULL_HANDLE);
        // The tests compare absolute call counts, such as 2 compiles after the first creation, so
        // the counters must start from zero before any pipeline exists.
        tsc_pipe_testctl_reset();
        vsWords = glslToSpirv(kVertex, "vert");
        fsWords = glslToSpirv(kFragment, "frag");
        ASSERT_FALSE(vsWords.empty());
        ASSERT_FALSE(fsWords.empty());
        vs = module(vsWords);
        fs = module(fsWords);
        VkAttachmentDescription att{};
        att.format = colorFormat;
        att.samples = VK_SAMPLE_COUNT_1_BIT;
        att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // initialLayout stays zero, which is UNDEFINED; that is allowed because the load operation
        // clears the old contents anyway.
        att.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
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
        ASSERT_EQ(
            dev<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rci, nullptr, &renderPass),
            VK_SUCCESS);
        // No descriptor sets and no push constants: the key rebuilt in the cache-data test has no
        // bindings or ranges to append, and the chip-part test expects noPatching.
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        ASSERT_EQ(dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr,
                                                                            &layout),
                  VK_SUCCESS);
        // No initial data, so the first creation in each test has to compile both stages.
        VkPipelineCacheCreateInfo cci{};
        cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
        ASSERT_EQ(
            dev<PFN_vkCreatePipelineCache>("vkCreatePipelineCache")(device, &cci, nullptr, &cache),
            VK_SUCCESS);
    }

    void TearDown() override {
        // SetUp may have ended before there was a device, and then there is nothing to destroy.
        // Pipelines are not handled here: each test destroys its own.
        if (device != VK_NULL_HANDLE) {
            dev<PFN_vkDestroyPipelineCache>("vkDestroyPipelineCache")(device, cache, nullptr);
            dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
            dev<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, renderPass, nullptr);
            dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, vs, nullptr);
            dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, fs, nullptr);
        }
        loadertest::ValidatedDevice::TearDown();
        // Checked last, after the cache, the modules and the base fixture are torn down, so a
        // shader still counted here was released by none of them.
        EXPECT_EQ(tsc_pipe_testctl_live_shaders(), 0);
    }

    /* A create info whose parts live in the fixture. */
    struct Info {
        VkPipelineShaderStageCreateInfo stages[2]{};
        VkSpecializationMapEntry entry{0, 0, 4};
        // Differs from the shader's default of 1.0. A test may change it after fill(), since spec
        // points at this member and the next creation reads the new value.
        float k = 0.5f;
        // Points at members of the same object. A copied Info would still point into the source
        // object, so make one in place and pass it by reference.
        VkSpecializationInfo spec{1, &entry, 4, &k};
        // The stride of 24 bytes is a vec4 position (16) followed by a vec2 (8), which is why the
        // second attribute starts at offset 16.
        VkVertexInputBindingDescription binding{0, 24, VK_VERTEX_INPUT_RATE_VERTEX};
        VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                           {1, 0, VK_FORMAT_R32G32_SFLOAT, 16}};
        VkPipelineVertexInputStateCreateInfo vertex{};
        VkPipelineInputAssemblyStateCreateInfo assembly{};
        VkViewport viewport{0, 0, 64, 32, 0, 1};
        VkRect2D scissor{{0, 0}, {64, 32}};
        VkPipelineViewportStateCreateInfo viewportState{};
        VkPipelineRasterizationStateCreateInfo raster{};
        VkPipelineMultisampleStateCreateInfo multisample{};
        VkPipelineColorBlendAttachmentState blendAttachment{};
        VkPipelineColorBlendStateCreateInfo blend{};
        // The driver writes the feedback here through the pNext chain, even though create() takes
        // the Info as const; the tests read it after the call.
        VkPipelineCreationFeedback pipelineFeedback{};
        VkPipelineCreationFeedback stageFeedback[2]{};
        VkPipelineCreationFeedbackCreateInfo feedback{};
        VkGraphicsPipelineCreateInfo ci{};
    };

    // Copies the fixture's current handles and links the structures by address, so it must run
    // after SetUp and on the Info that will be used.
    void fill(Info &g) {
        for (uint32_t i = 0; i < 2; ++i) {
            g.stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            g.stages[i].pName = "main";
        }
        g.stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        g.stages[0].module = vs;
        g.stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        g.stages[1].module = fs;
        // Only the fragment stage is specialised. Changing k therefore changes one key, and the
        // vertex stage still hits the cache.
        g.stages[1].pSpecializationInfo = &g.spec;
        g.vertex.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        g.vertex.vertexBindingDescriptionCount = 1;
        g.vertex.pVertexBindingDescriptions = &g.binding;
        g.vertex.vertexAttributeDescriptionCount = 2;
        g.vertex.pVertexAttributeDescriptions = g.attributes;
        g.assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        g.assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        g.viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        g.viewportState.viewportCount = 1;
        g.viewportState.pViewports = &g.viewport;
        g.viewportState.scissorCount = 1;
        g.viewportState.pScissors = &g.scissor;
        g.raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        // Must be set explicitly: zero means counter-clockwise, while the chip-part test expects
        // no library links for clockwise triangles.
        g.raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
        // Any width other than 1.0 would need the wideLines feature.
        g.raster.lineWidth = 1.0f;
        g.multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        g.multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        // Enables all four channels. A zeroed mask would write no colour, against the
        // noColorWrites value of 0 expected later.
        g.blendAttachment.colorWriteMask = 0xF;
        g.blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        g.blend.attachmentCount = 1;
        g.blend.pAttachments = &g.blendAttachment;
        g.feedback.sType = VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO;
        g.feedback.pPipelineCreationFeedback = &g.pipelineFeedback;
        // Vulkan wants this to be zero or equal to stageCount, so it changes together with the
        // number of stages.
        g.feedback.pipelineStageCreationFeedbackCount = 2;
        g.feedback.pPipelineStageCreationFeedbacks = g.stageFeedback;
        g.ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        g.ci.pNext = &g.feedback;
        g.ci.stageCount = 2;
        g.ci.pStages = g.stages;
        g.ci.pVertexInputState = &g.vertex;
        g.ci.pInputAssemblyState = &g.assembly;
        g.ci.pViewportState = &g.viewportState;
        g.ci.pRasterizationState = &g.raster;
        g.ci.pMultisampleState = &g.multisample;
        // Depth-stencil state may stay null because the subpass has no such attachment, and null
        // dynamic state leaves viewport, topology and front face static.
        g.ci.pColorBlendState = &g.blend;
        g.ci.layout = layout;
        g.ci.renderPass = renderPass;
    }

    // Goes through the cache member, so a test redirects creation to another cache by swapping
    // that member. The result is returned unchecked because one test expects
    // VK_PIPELINE_COMPILE_REQUIRED.
    VkResult create(const Info &g, VkPipeline *p) {
        return dev<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, cache, 1,
                                                                               &g.ci, nullptr, p);
    }
    void destroy(VkPipeline p) {
        dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
    }
};

/* With the validation layer: it reports nothing about the calls. */
using GraphicsPipelineValidated = GraphicsPipelineBase;

TEST_F(GraphicsPipelineValidated, CreatesAndHitsTheCacheTheSecondTime) {
    Info g;
    fill(g);
    VkPipeline first = VK_NULL_HANDLE, second = VK_NULL_HANDLE;
    ASSERT_EQ(create(g, &first), VK_SUCCESS);
    EXPECT_NE(first, VK_NULL_HANDLE);
    // One decode and one compile for each of the two stages, and one link for the pipeline.
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_DECODE), 2u);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 2u);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), 1u);
    // Compared for equality, so a cache-hit bit on a freshly compiled stage fails the test.
    for (const VkPipelineCreationFeedback &f : g.stageFeedback)
        EXPECT_EQ(f.flags, VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT);

    // Every stage from the cache: nothing is decoded or compiled, the
    // feedback says so and the compile-required flag passes.
    g.ci.flags = VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
    ASSERT_EQ(create(g, &second), VK_SUCCESS);
    EXPECT_NE(second, VK_NULL_HANDLE);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_DECODE), 2u);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 2u);
    // The link count still rises from 1 to 2: a hit spares decoding and compiling, but each
    // pipeline is linked anew.
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), 2u);
    for (const VkPipelineCreationFeedback &f : g.stageFeedback)
        EXPECT_EQ(f.flags, VK_PIPELINE_CREATION_FEEDBACK_VALID_BIT |
                               VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT);
    // Tests just the one bit, so other flags may be set as well.
    EXPECT_TRUE(g.pipelineFeedback.flags &
                VK_PIPELINE_CREATION_FEEDBACK_APPLICATION_PIPELINE_CACHE_HIT_BIT);

    // Other specialisation data is another key: that stage compiles again
    // and, asked not to compile, the creation reports it.
    g.k = 0.25f;
    // No second fill() is needed, as the create info reaches k by pointer, and the
    // compile-required flag is still set from the previous creation.
    VkPipeline third = VK_NULL_HANDLE;
    EXPECT_EQ(create(g, &third), VK_PIPELINE_COMPILE_REQUIRED);
    EXPECT_EQ(third, VK_NULL_HANDLE);
    // The count goes from 2 to 3 and not to 4, since the vertex key did not change.
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 3u);
    destroy(first);
    destroy(second);
}

TEST_F(GraphicsPipelineValidated, CacheDataRoundTripsCompiledStages) {
    Info g;
    fill(g);
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(create(g, &p), VK_SUCCESS);
    // Destroyed before the cache is read, so the blob has to come from what the cache itself
    // holds.
    destroy(p);
    size_t size = 0;
    auto getData = dev<PFN_vkGetPipelineCacheData>("vkGetPipelineCacheData");
    // The usual two-call pattern: a null buffer asks for the size, then the second call fills the
    // buffer and updates size to the bytes written.
    ASSERT_EQ(getData(device, cache, &size, nullptr), VK_SUCCESS);
    std::vector<uint8_t> blob(size);
    ASSERT_EQ(getData(device, cache, &size, blob.data()), VK_SUCCESS);
    // A 96-byte header plus two 40-byte entry headers make 176 bytes; anything beyond that is
    // payload.
    ASSERT_GT(size, 96u + 2 * 40u);

    // The entries' keys are the MD5 (as OpenSSL computes it) of stage bit,
    // words, name, spec data and (fragment) the multisampled flag, followed
    // by the other compile inputs: decode flags (as the back end received
    // them), patch control points, subpass, extra decode word, option and
    // optimisation words, the stage's bindings and ranges (none here) and,
    // for the fragment stage, the render-target info (one attachment of
    // code 0 and kind 0; one subpass without input attachments).
    auto md5 = [](const std::vector<uint8_t> &bytes) {
        std::vector<uint8_t> d(16);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        MD5(bytes.data(), bytes.size(), d.data());
#pragma GCC diagnostic pop
        return d;
    };
    // Rebuilds a key independently of the driver. The order and width of every append matter,
    // since one byte moved gives another digest. After the name, the vertex key takes 32 bytes and
    // the fragment key 72: 4 of spec data, 4 of flag, 16 of words, 16 of options, 8 of attachment
    // and 24 of inputs.
    auto keyOf = [&](uint32_t bit, const std::vector<uint32_t> &w, const void *spec,
                     size_t specSize, bool fragment) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &bit, 4);
        const auto *c = reinterpret_cast<const uint8_t *>(w.data());
        b.insert(b.end(), c, c + w.size() * 4);
        // The name goes in without a terminating zero.
        b.insert(b.end(), {'m', 'a', 'i', 'n'});
        const auto *s = static_cast<const uint8_t *>(spec);
        // For the vertex stage the pointer is null and the size 0, an empty range that appends
        // nothing.
        b.insert(b.end(), s, s + specSize);
        if (fragment)
            b.insert(b.end(), 4, 0);
        tscDECODE_PARAMS dp{};
        // Reads the flags back from the test control instead of repeating a constant, so keyOf
        // works only after a pipeline has been created.
        EXPECT_EQ(tsc_pipe_testctl_decode(fragment ? 1 : 0, &dp, nullptr, nullptr, nullptr), 0);
        auto put = [&b](const void *v, size_t n) {
            const auto *c8 = static_cast<const uint8_t *>(v);
            b.insert(b.end(), c8, c8 + n);
        };
        const uint32_t words[4] = {dp.flags, 0, 0, 0};
        put(words, sizeof words);
        const uint64_t options[2] = {0x20020000082ull, 0xFFFFFull};
        put(options, sizeof options);
        if (fragment) {
            const uint32_t attachment[2] = {0, 0};
            put(attachment, sizeof attachment);
            const uint32_t inputs[6] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
            put(inputs, sizeof inputs);
        }
        return md5(b);
    };
    std::vector<std::vector<uint8_t>> keys;
    // Walks the entries by their own sizes: the payload length is at offset 20 and the 16-byte key
    // at 24 to 39. With a payload of 100 bytes the first entry ends at 96 + 140 = 236. The loop
    // stops when less than an entry header is left.
    for (size_t at = 96; at + 40 <= size;) {
        uint32_t payload;
        // Copied rather than read through a cast, because a payload of odd length would leave the
        // next entry unaligned.
        std::memcpy(&payload, blob.data() + at + 20, 4);
        keys.emplace_back(blob.begin() + static_cast<long>(at) + 24,
                          blob.begin() + static_cast<long>(at) + 40);
        at += 40 + payload;
    }
    ASSERT_EQ(keys.size(), 2u);
    const auto vkey = keyOf(VK_SHADER_STAGE_VERTEX_BIT, vsWords, nullptr, 0, false);
    // k must still hold the 0.5 the pipeline was created with, as its four bytes are part of the
    // key.
    const auto fkey = keyOf(VK_SHADER_STAGE_FRAGMENT_BIT, fsWords, &g.k, 4, true);
    // The order of entries in the blob is not part of what is tested, so both are accepted.
    EXPECT_TRUE((keys[0] == vkey && keys[1] == fkey) || (keys[0] == fkey && keys[1] == vkey));

    // A new cache from that blob serves both stages without compiling.
    VkPipelineCacheCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    cci.initialDataSize = size;
    cci.pInitialData = blob.data();
    VkPipelineCache loaded = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreatePipelineCache>("vkCreatePipelineCache")(device, &cci, nullptr, &loaded),
        VK_SUCCESS);
    // create() reads the member, so the loaded cache takes its place while the original waits in
    // the local.
    std::swap(loaded, cache);
    const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
    // With this flag a stage missing from the loaded cache would make the creation fail, so
    // success already shows two hits; the unchanged compile count confirms it.
    g.ci.flags = VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
    ASSERT_EQ(create(g, &p), VK_SUCCESS);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), compiles);
    destroy(p);
    // Swapped back so that the loaded cache is destroyed here and TearDown destroys the original,
    // each exactly once.
    std::swap(loaded, cache);
    dev<PFN_vkDestroyPipelineCache>("vkDestroyPipelineCache")(device, loaded, nullptr);
}

/* Without a layer: the handle is the driver's pipeline, whose chip part the
 * test reads. */
class GraphicsPipelineDirect : public GraphicsPipelineBase {
  protected:
    bool validated() const override { return false; }
    // The cast holds only without the layer, which may hand out wrapped handles in place of the
    // driver's pointers.
    static const varno5_pipeline *chip(VkPipeline p) {
        return reinterpret_cast<const __vkPipeline *>(p)->chipPipeline;
    }
};

TEST_F(GraphicsPipelineDirect, ChipPartHoldsStagesProgramAndVertexWords) {
    Info g;
    fill(g);
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(create(g, &p), VK_SUCCESS);
    const varno5_pipeline *vp = chip(p);
    ASSERT_NE(vp, nullptr);
    // The slots follow the bit positions of the Vulkan stage flags: vertex is 1 << 0 and fragment
    // 1 << 4. Slot 1 belongs to a stage this pipeline lacks, so it stays null.
    EXPECT_NE(vp->compiledStages[0], nullptr);
    EXPECT_NE(vp->compiledStages[4], nullptr);
    EXPECT_EQ(vp->compiledStages[1], nullptr);
    EXPECT_NE(vp->decodedStages[0], nullptr);
    ASSERT_NE(vp->masterProgram, nullptr);
    // With no variants in play, the program in use is the master itself.
    EXPECT_EQ(vp->currentProgram, vp->masterProgram);
    // A layout without descriptors, static topology and front face: no key.
    EXPECT_EQ(vp->noPatching, 1u);
    EXPECT_EQ(vp->variantTable, nullptr);
    // Clockwise triangles into R8G8B8A8: nothing to link from the library.
    EXPECT_EQ(vp->libraryLinkCount, 0u);
    EXPECT_EQ(vp->convertedAttachments, 0u);
    EXPECT_EQ(vp->colorOutputPresent, 1u);
    EXPECT_EQ(vp->noColorWrites, 0u);
    // The decoder saw the fragment output at location 0 and the vertex
    // inputs at 0 and 1.
    EXPECT_EQ(vp->compiledStages[4]->shader->outputCount, 1u);
    EXPECT_EQ(vp->compiledStages[0]->shader->inputCount, 2u);
    EXPECT_EQ(vp->compiledStages[0]->shader->builtinCount, 1u);
    // Vertex-input words were pre-baked.
    EXPECT_GT(vp->stateWordCount, 0u);
    // The exact count is left open; it only has to be above zero and within VARNO5_STATE_WORDS.
    EXPECT_LE(vp->stateWordCount, VARNO5_STATE_WORDS);
    destroy(p);
}

} // namespace
