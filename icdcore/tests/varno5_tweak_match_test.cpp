// Match hooks of the driver's rows, called on pipelines built to fit one
// case and on the same pipelines changed in one fact; modules are opcode
// streams padded to the case's byte sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varno5_tweak.h"
#include "varno5_tweak_match.h"
#include "varno5_tweak_objects.h"
#include "varno5_tweak_words.h"
#include "vk_descriptor.h"
#include "vk_device_fixture.h"
#include "vk_pipeline.h"
#include "vk_shader_module.h"

namespace {

using icdtest::opcodeStream;
using icdtest::OpCount;

using Match = uint32_t (*)(__vkDevice *, __vkPipeline *, const void *);

// The tests fill the fixture's Vulkan structures, call a driver match hook on them directly and
// compare its 0 or 1 with an expected value. SetUp links the create info to the viewport,
// multisample, raster and stage members once, so a test changes one member and calls run again.
// The device's chip row is swapped for a writable copy meanwhile, because one hook depends on the
// chip. Most hooks give an answer that depends on the current inputs alone, but the multiview row
// latches a view mask, so the order of calls matters in its test.
const std::vector<OpCount> kCubeFragment = {{27, 1}, {59, 3},  {61, 2}, {62, 1},
                                            {87, 1}, {129, 1}, {133, 1}};
// The chip test lowers entry [0], the count of opcode 61, by index, so the order of the entries
// matters.
const std::vector<OpCount> kTimeline = {{61, 14}, {62, 7}, {128, 3}, {246, 3}, {98, 1}};
// Entry [2] is the count of opcode 128, which the graphics test lowers from 9000 to 8999 by index.
const std::vector<OpCount> kLotsIds = {{43, 19}, {246, 1}, {128, 9000}};

class TweakMatch : public icdtest::DeviceTest {
  protected:
    // Holds each module made by shader(), so that a test never destroys one itself.
    std::vector<VkShaderModule> modules;
    VkViewport viewport{0, 0, 64, 64, 0, 1};
    VkPipelineViewportStateCreateInfo viewportState{};
    VkPipelineMultisampleStateCreateInfo multisample{};
    VkPipelineRasterizationStateCreateInfo raster{};
    // Room for four stages, which is the longest list setStages may be given.
    VkPipelineShaderStageCreateInfo stages[4]{};
    VkGraphicsPipelineCreateInfo g{};
    __vkPipeline pipe{};
    // The device points at this copy during a test, so a chip change does not touch the row the
    // device came with.
    qxsCHIP_FEATURE_RECORD chipRow{};
    // The device's own row: the source for resetting chipRow and the pointer TearDown puts back.
    const qxsCHIP_FEATURE_RECORD *savedRow = nullptr;

    void SetUp() override {
        icdtest::DeviceTest::SetUp();
        savedRow = dev()->row3d;
        chipRow = *savedRow;
        dev()->row3d = &chipRow;
        viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        viewportState.viewportCount = 1;
        viewportState.pViewports = &viewport;
        multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        g.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        g.pStages = stages;
        g.pViewportState = &viewportState;
        g.pMultisampleState = &multisample;
        g.pRasterizationState = &raster;
        pipe.kind = __VK_PIPELINE_KIND_GRAPHICS;
        pipe.device = dev();
        pipe.renderPass = reinterpret_cast<VkRenderPass>(uintptr_t{0});
    }
    void TearDown() override {
        // The row must go back first, or the device would be left pointing into this fixture; the
        // modules go before the base class is torn down because destroying them needs the device.
        dev()->row3d = savedRow;
        for (VkShaderModule m : modules)
            __vk_DestroyShaderModule(device, m, nullptr);
        icdtest::DeviceTest::TearDown();
    }
    // Makes a module of exactly the given byte size, as the hooks compare sizes. A size that is no
    // multiple of four, or too small for the counts, fails the check inside.
    VkShaderModule shader(const std::vector<OpCount> &ops, size_t bytes) {
        const std::vector<uint32_t> w = opcodeStream(ops, bytes);
        EXPECT_EQ(w.size() * 4, bytes) << "the stream must fit the size";
        modules.push_back(icdtest::tweakShaderModule(device, w));
        return modules.back();
    }
    // Overwrites the first entries of stages and sets stageCount to the list's length. Going from
    // three stages to two leaves the old third entry in the array, but outside the count.
    void setStages(std::vector<std::pair<VkShaderStageFlagBits, VkShaderModule>> list) {
        g.stageCount = static_cast<uint32_t>(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            stages[i].stage = list[i].first;
            stages[i].module = list[i].second;
            stages[i].pName = "main";
        }
    }
    // Passes the graphics create info as the hook's untyped third argument; compute hooks need
    // another structure and are called directly.
    uint32_t run(Match m) { return m(dev(), &pipe, &g); }
    // Changes only the copied row and does not undo it, so a loop over chips has to copy savedRow
    // back before each case.
    void useTweakChip(bool revisionToo) {
        chipRow.chipModel = VARNO5_TWEAK_CHIP_MODEL;
        chipRow.chipRevision = revisionToo ? VARNO5_TWEAK_CHIP_REVISION : 0x1234u;
    }
};

// Row 0: the viewport is truncated before it is compared; other stage
// counts skip the fragment histogram; with two stages it decides.
TEST_F(TweakMatch, CubeRowTruncatesTheViewportAndNeedsItsFragmentShape) {
    // One opcode 62 is not the cube shape, so a 1 from the three-stage pipelines shows that the
    // fragment module's counts were not asked for.
    const VkShaderModule any = shader({{62, 1}}, 64);
    setStages({{VK_SHADER_STAGE_VERTEX_BIT, any},
               {VK_SHADER_STAGE_GEOMETRY_BIT, any},
               {VK_SHADER_STAGE_FRAGMENT_BIT, any}});
    // Truncation drops the fraction: 39.9 by 26.99 becomes 39 by 26 and fits, and an x of 0.9
    // becomes 0. A width of 38.99 becomes 38 and an x of -1 stays -1, so both fail.
    struct Case {
        float x, width, height;
        uint32_t expected;
    } cases[] = {
        {0.0f, 39.0f, 26.0f, 1}, {0.0f, 39.9f, 26.99f, 1}, {0.9f, 39.5f, 26.0f, 1},
        {0.0f, 40.0f, 26.0f, 0}, {0.0f, 38.99f, 26.0f, 0}, {-1.0f, 39.0f, 26.0f, 0},
    };
    for (const Case &c : cases) {
        viewport = {c.x, 0.0f, c.width, c.height, 0.0f, 1.0f};
        EXPECT_EQ(run(cube_useLOD_match), c.expected) << c.x << " " << c.width << " " << c.height;
    }
    // Puts back a viewport that fits, so that the cull mode alone can cause the 0.
    viewport = {0, 0, 39, 26, 0, 1};
    raster.cullMode = VK_CULL_MODE_BACK_BIT;
    EXPECT_EQ(run(cube_useLOD_match), 0u);
    // Without this reset the two-stage pipelines below would fail on the cull mode before their
    // modules could decide.
    raster.cullMode = 0;

    const VkShaderModule cube = shader(kCubeFragment, 400);
    std::vector<OpCount> oneMore = kCubeFragment;
    // A second entry for opcode 129 brings its total to two, while the padding keeps the module at
    // 400 bytes, so only the count differs from the cube shape.
    oneMore.push_back({129, 1});
    const VkShaderModule notCube = shader(oneMore, 400);
    setStages({{VK_SHADER_STAGE_VERTEX_BIT, any}, {VK_SHADER_STAGE_FRAGMENT_BIT, cube}});
    EXPECT_EQ(run(cube_useLOD_match), 1u);
    // The fragment stage now comes first and must be found by its stage flag, not by its position.
    setStages({{VK_SHADER_STAGE_FRAGMENT_BIT, cube}, {VK_SHADER_STAGE_VERTEX_BIT, any}});
    EXPECT_EQ(run(cube_useLOD_match), 1u);
    setStages({{VK_SHADER_STAGE_VERTEX_BIT, any}, {VK_SHADER_STAGE_FRAGMENT_BIT, notCube}});
    EXPECT_EQ(run(cube_useLOD_match), 0u);
    pipe.kind = __VK_PIPELINE_KIND_COMPUTE;
    EXPECT_EQ(run(cube_useLOD_match), 0u);
}

// Rows 2, 13 and 14 share the 396-byte vertex stage and the two viewports;
// the second stage's size (and row 2's shape) tells them apart.
TEST_F(TweakMatch, SmallVertexRowsByViewportSamplesAndSizes) {
    const VkShaderModule vs = shader({{62, 1}}, 396);
    const VkShaderModule fs12 = shader({{62, 1}}, 1520);
    const VkShaderModule fs13 = shader({{62, 1}}, 1832);
    struct Case {
        const char *name;
        VkShaderModule fragment;
        VkViewport viewport;
        // When false, pViewportState is null. These rows still match then, whereas row 23 refuses
        // a pipeline without a viewport state.
        bool viewportGiven;
        VkSampleCountFlagBits samples;
        uint32_t discarded;
        // The columns are named by row number, which is one above the number in the hook's name:
        // row13 is checked with deqp_vk_msaa_128bpp_12_match and row14 with
        // deqp_vk_msaa_128bpp_13_match.
        uint32_t row13, row14;
    } cases[] = {
        {"1520, 64x64", fs12, {0, 0, 64, 64, 0, 1}, true, VK_SAMPLE_COUNT_1_BIT, 0, 1, 0},
        {"1832, 79x31", fs13, {0, 0, 79, 31, 0, 1}, true, VK_SAMPLE_COUNT_1_BIT, 0, 0, 1},
        {"no viewport state", fs12, {}, false, VK_SAMPLE_COUNT_1_BIT, 0, 1, 0},
        {"viewport off by one", fs12, {0, 0, 64, 63, 0, 1}, true, VK_SAMPLE_COUNT_1_BIT, 0, 0, 0},
        {"viewport moved", fs13, {1, 0, 79, 31, 0, 1}, true, VK_SAMPLE_COUNT_1_BIT, 0, 0, 0},
        {"four samples", fs12, {0, 0, 64, 64, 0, 1}, true, VK_SAMPLE_COUNT_4_BIT, 0, 0, 0},
        {"discarded: viewport and samples not looked at",
         fs13,
         {0, 0, 1, 1, 0, 1},
         true,
         VK_SAMPLE_COUNT_4_BIT,
         1,
         0,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setStages({{VK_SHADER_STAGE_VERTEX_BIT, vs}, {VK_SHADER_STAGE_FRAGMENT_BIT, c.fragment}});
        // viewportState points at this member, so assigning to it is enough to change what the
        // hook sees.
        viewport = c.viewport;
        g.pViewportState = c.viewportGiven ? &viewportState : nullptr;
        multisample.rasterizationSamples = c.samples;
        // With 1 here the last case matches row 14 in spite of a 1 by 1 viewport and four samples;
        // only the module sizes are left to decide.
        pipe.nothingDrawn = c.discarded;
        EXPECT_EQ(run(deqp_vk_msaa_128bpp_12_match), c.row13);
        EXPECT_EQ(run(deqp_vk_msaa_128bpp_13_match), c.row14);
        EXPECT_EQ(run(deqp_vk_msaa_128bpp_01_match), 0u); // not its shape
    }
}

// Row 23 needs the tweak chip (model and revision), the given viewport and
// the non-vertex module's size and shape.
TEST_F(TweakMatch, ChipRowNeedsModelAndRevision) {
    const VkShaderModule vs = shader({{62, 1}}, 396);
    const VkShaderModule fs = shader(kTimeline, 1440);
    std::vector<OpCount> oneLess = kTimeline;
    // Thirteen of opcode 61 instead of fourteen, padded to the same 1440 bytes, so the count is
    // the only difference.
    oneLess[0].count -= 1;
    const VkShaderModule fsLess = shader(oneLess, 1440);
    // The opposite change: the counts fit and the size is one word too long.
    const VkShaderModule fsBig = shader(kTimeline, 1444);
    viewport = {0, 0, 16, 16, 0, 1};
    setStages({{VK_SHADER_STAGE_VERTEX_BIT, vs}, {VK_SHADER_STAGE_FRAGMENT_BIT, fs}});
    struct Case {
        const char *name;
        int chip; // 0 other, 1 model only, 2 model and revision
        VkShaderModule fragment;
        bool viewportGiven;
        uint32_t expected;
    } cases[] = {
        {"fits", 2, fs, true, 1},
        {"model only", 1, fs, true, 0},
        {"other chip", 0, fs, true, 0},
        {"one load less", 2, fsLess, true, 0},
        {"four bytes more", 2, fsBig, true, 0},
        {"no viewport", 2, fs, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left the tweak model or revision in the copy, so each case
        // starts from the device's own values.
        chipRow = *savedRow;
        if (c.chip != 0)
            useTweakChip(c.chip == 2);
        // One above the tweak model is certain to differ from it, even if the device's own row
        // already has that model.
        if (c.chip == 0)
            chipRow.chipModel = VARNO5_TWEAK_CHIP_MODEL + 1;
        setStages({{VK_SHADER_STAGE_VERTEX_BIT, vs}, {VK_SHADER_STAGE_FRAGMENT_BIT, c.fragment}});
        g.pViewportState = c.viewportGiven ? &viewportState : nullptr;
        EXPECT_EQ(run(deqp_vk_timeline_semaphore_timeout_match), c.expected);
    }
    // The stage order does not matter: the non-vertex module is tested.
    useTweakChip(true);
    g.pViewportState = &viewportState;
    setStages({{VK_SHADER_STAGE_FRAGMENT_BIT, fs}, {VK_SHADER_STAGE_VERTEX_BIT, vs}});
    EXPECT_EQ(run(deqp_vk_timeline_semaphore_timeout_match), 1u);
}

// Row 16: a vertex module of the case's size decides alone, even when the
// fragment module would pass.
TEST_F(TweakMatch, GraphicsLotsIdsVertexSizeDecidesAlone) {
    // Both modules have the same counts; the size alone says which stage's case they are, 202232
    // bytes for the fragment stage and 202396 for the vertex stage.
    const VkShaderModule fragmentCase = shader(kLotsIds, 202232);
    const VkShaderModule vertexCase = shader(kLotsIds, 202396);
    std::vector<OpCount> fewer = kLotsIds;
    // One below the accepted 9000. The size stays at 202396, so the hook still takes the module
    // for the vertex case and then refuses it on its counts.
    fewer[2].count = 8999;
    const VkShaderModule vertexFewer = shader(fewer, 202396);
    // At 400 bytes it has neither case's size, so as a vertex module it leaves the decision to the
    // fragment module.
    const VkShaderModule smallVertex = shader({{62, 1}}, 400);
    viewport = {0, 0, 256, 256, 0, 1};
    struct Case {
        const char *name;
        VkShaderModule vertex, fragment;
        uint32_t expected;
    } cases[] = {
        {"vertex case", vertexCase, smallVertex, 1},
        {"fragment case", smallVertex, fragmentCase, 1},
        {"vertex of the size fails; fragment not asked", vertexFewer, fragmentCase, 0},
        {"neither", smallVertex, smallVertex, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setStages(
            {{VK_SHADER_STAGE_VERTEX_BIT, c.vertex}, {VK_SHADER_STAGE_FRAGMENT_BIT, c.fragment}});
        EXPECT_EQ(run(deqp_vk_graphics_lotsIds_match), c.expected);
    }
}

// Row 7 with dynamic rendering: the first view mask that reaches the view
// test is latched; a first mask of 2 keeps the row from ever matching.
TEST_F(TweakMatch, MultiviewLatchKeepsTheFirstMask) {
    // The latch lives outside any pipeline, so the test has to find it unset; with another value
    // the checks below would prove nothing and the test stops.
    ASSERT_EQ(varno5_tweak_latchedViewMask(7), 0u);
    const VkShaderModule vs = shader({{62, 1}}, 616);
    const VkShaderModule fs = shader({{62, 1}}, 312);
    setStages({{VK_SHADER_STAGE_VERTEX_BIT, vs}, {VK_SHADER_STAGE_FRAGMENT_BIT, fs}});
    viewport = {0, 0, 128, 128, 0, 1};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    const VkFormat format = VK_FORMAT_R32G32B32A32_SFLOAT;
    VkPipelineRenderingCreateInfo rendering{};
    rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &format;
    // The hook reads the attachment formats and the view mask through this pointer, so later
    // changes to the local structure reach it without another assignment.
    pipe.rendering = &rendering;
    pipe.renderPass = VK_NULL_HANDLE;
    // Samples wrong: the latch is not reached.
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // A mask of 4 differs from the 2 used next, so a latch taken too early would be seen.
    rendering.viewMask = 4;
    EXPECT_EQ(run(deqp_vk_msaa_128bpp_06_match), 0u);
    EXPECT_EQ(varno5_tweak_latchedViewMask(7), 0u);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    rendering.viewMask = 2;
    EXPECT_EQ(run(deqp_vk_msaa_128bpp_06_match), 0u);
    EXPECT_EQ(varno5_tweak_latchedViewMask(7), 2u);
    // Includes 2, the latched mask itself: even a pipeline that agrees with the latch is refused.
    for (uint32_t mask : {1u, 2u, 4u, 8u}) {
        rendering.viewMask = mask;
        EXPECT_EQ(run(deqp_vk_msaa_128bpp_06_match), 0u) << mask;
    }
    EXPECT_EQ(varno5_tweak_latchedViewMask(7), 2u);
    // Row 6 (no latch) takes the same pipeline with all four views.
    viewport = {0, 0, 16, 16, 0, 1};
    rendering.viewMask = 0xF;
    EXPECT_EQ(run(deqp_vk_msaa_128bpp_05_match), 1u);
    // One attachment more is the only change from the pipeline that has just matched.
    rendering.colorAttachmentCount = 2;
    EXPECT_EQ(run(deqp_vk_msaa_128bpp_05_match), 0u);
    // The argument is a row number; calls to rows 6 and 7 must leave the latch of row 9 alone.
    EXPECT_EQ(varno5_tweak_latchedViewMask(9), 0u);
}

// Row 15: a compute pipeline with one set of three storage buffers.
TEST_F(TweakMatch, ComputeLotsIdsNeedsItsSetLayout) {
    // One module serves all cases, so only the set layout can change the answer.
    const VkShaderModule cs = shader(kLotsIds, 202260);
    struct Case {
        const char *name;
        std::vector<VkDescriptorType> types;
        uint32_t expected;
    } cases[] = {
        {"three storage buffers",
         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
          VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
         1},
        {"a uniform buffer last",
         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
          VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
         0},
        {"two bindings", {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VkDescriptorSetLayout set = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        icdtest::tweakComputeLayout(device, c.types, &set, &layout);
        const VkComputePipelineCreateInfo cci = icdtest::tweakComputeInfo(cs, layout);
        __vkPipeline compute{};
        compute.kind = __VK_PIPELINE_KIND_COMPUTE;
        EXPECT_EQ(deqp_vk_compute_lotsIds_match(dev(), &compute, &cci), c.expected);
        // The same untyped pointer now leads to a compute create info, so the graphics hook has to
        // refuse by the pipeline's kind before it reads the structure as its own.
        EXPECT_EQ(deqp_vk_graphics_lotsIds_match(dev(), &compute, &cci), 0u);
        if (c.expected) {
            EXPECT_EQ(deqp_vk_compute_lotsIds_tweak(dev(), &compute, &cci, nullptr), VK_SUCCESS);
            // The tweak writes to the shader module, not to the pipeline. The expected value has
            // bits 32 to 51 set and the lower word zero.
            EXPECT_EQ(__vk_FromHandle<__vkShaderModule>(cs)->linkFlags, 0x000FFFFF00000000ull);
        }
        // Destroyed in the reverse of the order they were made in, the pipeline layout before the
        // set layout it was built from.
        __vk_DestroyPipelineLayout(device, layout, nullptr);
        __vk_DestroyDescriptorSetLayout(device, set, nullptr);
    }
}

} // namespace
