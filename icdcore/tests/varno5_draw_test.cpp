// Draw emission: the words of pipeline switches, scissors, draw commands
// and rendering modes against values worked out from their encodings; and
// recorded draws submitted to the stand-in GPU, read back from its front
// end (the draw it started and the registers in force at that moment).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "gpu_hw.h"
#include "hw_expect.h"
#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "varno5_chip.h"
#include "varno5_cmdbuf.h"
#include "varno5_draw.h"
#include "varno5_device_area.h"
#include "varno5_dynamic.h"
#include "varno5_pipeline.h"
#include "varno5_test_words.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_instance.h"
#include "vk_memory.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vocabulary_loads.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace varno5_draw_test {

namespace {

/* Registers of the test pipelines' own words, outside the hardware
 * vocabulary on purpose (OwnRegistersAreOutsideTheVocabulary keeps them
 * so): two baked loads, and the registers a pipeline names for the base
 * vertex and the view index. */
constexpr uint32_t kOwnRegA = 0x0800, kOwnRegB = 0x0801;
// DrawWordsFollowTheKindThePipelineAndTheRowOfEachDraw also uses kViewIndexReg as the base-vertex
// register of its second pipeline. That works because the fixture leaves viewIndexReg at 0 in that
// case, so nothing else loads the register there.
constexpr uint32_t kBaseVertexReg = 0x0810, kViewIndexReg = 0x0812;

using namespace icdtest;
using Words = std::vector<uint32_t>;

// A null result from hw_reg_find means the vocabulary has no such register.
// DrawsLoadOnlyRegistersTheVocabularyNames depends on this: it expects 0x0800, 0x0801 and 0x0810
// to be reported as unnamed, so a vocabulary that gained one of these numbers would break that
// list. This case then points at the cause.
TEST(DrawWords, OwnRegistersAreOutsideTheVocabulary) {
    for (const uint32_t r : {kOwnRegA, kOwnRegB, kBaseVertexReg, kViewIndexReg})
        EXPECT_EQ(hw_reg_find(r), nullptr) << hwRegName(r);
}

/* Cache-flush values and semaphore tokens of the pipeline switch. */
constexpr uint32_t kFlushDepth = HW_FE_CACHE_FLUSH_DEPTH__MASK;
// Colour and depth are separate bits of one value, so a switch that needs both flushes makes one
// load with the two masks ORed. ValidationBlocksComeInOrder looks for that combined load by its
// number, 3.
constexpr uint32_t kFlushColor = HW_FE_CACHE_FLUSH_COLOR__MASK;
// Semaphore and stall carry the same token, so the stall waits on the semaphore just loaded. With
// every change bit set the switch is expected to emit this pair and not kRaster, so where
// placement changed the pair takes the place of the raster form.
const Words kPair = hwCat(
    {hwLoad(HW_FE_SEMAPHORE,
            hwToken(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE, HW_FE_SEMAPHORE_SOURCE_FRONT_END)),
     hwStall(hwToken(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE, HW_FE_SEMAPHORE_SOURCE_FRONT_END))});
// The raster form loads one token into both semaphore registers and has no stall command, unlike
// kPair. The cases below expect it for a changed depth output, for a changed depth function with
// early depth on, and for a multisample change by itself.
const Words kRaster = hwCat(
    {hwLoad(HW_FE_SEMAPHORE,
            hwToken(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE, HW_FE_SEMAPHORE_SOURCE_FRONT_END_ALT)),
     hwLoad(HW_FE_SEMAPHORE_ALT,
            hwToken(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE, HW_FE_SEMAPHORE_SOURCE_FRONT_END_ALT))});
// A load is two words, a header and the value. The size of 8 checked in
// WideTileBitsStayInThePipelineAndRepeatHarmlessly counts on it, and so does taking the last two
// words as the control load.
Words flush(uint32_t value) {
    return hwLoad(HW_FE_CACHE_FLUSH, value);
}
/* The masked configuration load that writes only the multisample layout. */
Words msaaLayoutLoad(uint32_t layout) {
    // All bits outside the layout field and its keep bit are 1, so the keep bits of the other
    // fields stay set and those fields hold their values. The layout's own keep bit is 0, which
    // lets the new layout through.
    return hwLoad(HW_PE_MASKED_CONFIG, ~(HW_PE_MASKED_CONFIG_MSAA_LAYOUT_KEEP__MASK |
                                         HW_PE_MASKED_CONFIG_MSAA_LAYOUT__MASK) |
                                           hw_pe_masked_config_msaa_layout(layout));
}

// Runs an emitter twice: first with a null buffer, where it just counts, then into a vector of
// exactly that many words. The emitter has to give the same count both times, or the second run
// would write past the vector. Whatever it changes through its other arguments happens twice as
// well, so such changes must be repeatable.
template <typename Emit> Words words(Emit f) {
    varno5_words count{nullptr, 0};
    f(&count);
    Words out(count.n);
    varno5_words w{out.data(), 0};
    f(&w);
    EXPECT_EQ(w.n, count.n);
    // Decodes with no output arrays, just for the status: the words must form whole, well-formed
    // commands, whatever values the calling case compares them with afterwards. An emitter that
    // writes nothing passes with a size of 0.
    EXPECT_EQ(
        kal_cmdstream_decode(out.data(), out.size(), nullptr, 0, nullptr, 0, nullptr, nullptr),
        KAL_CMDSTREAM_OK);
    return out;
}

// ---- Pipeline switch ----

TEST(PipelineSwitch, WordsFollowTheChangeBits) {
    /* The pipeline's own bits of the render-target control word. */
    const uint32_t control = 0x10;
    struct Case {
        const char *name;
        // Bits as numbered in ChangeBitsNameEachDifference: 0x1 multisample mode, 0x2 mixed
        // target, 0x4 stencil mode, 0x8 depth output, 0x10 early depth, 0x20 depth function, 0x40
        // destination read, 0x80 placement. The first graphics bind of a recording sets all of
        // them, 0xFFFFFFFF.
        uint32_t dirty;
        bool wideTileFeature; // WIDE_TILES
        uint32_t msaaMode;
        // State of the newly bound pipeline, not a change bit. It decides whether a changed depth
        // function (0x20) costs anything: with 0 no words are expected, with 1 a depth flush and
        // the raster semaphores.
        uint32_t earlyDepth;
        Words expected;
    } cases[] = {
        {"nothing", 0, false, 0, 0, {}},
        {"stencil mode alone", 0x4, false, 0, 0, flush(kFlushDepth)},
        {"destination read alone", 0x40, false, 0, 0, flush(kFlushColor)},
        {"mixed target", 0x2, false, 0, 0, flush(kFlushColor | kFlushDepth)},
        {"depth output: depth flush and raster stall", 0x8, false, 0, 0,
         hwCat({flush(kFlushDepth), kRaster})},
        {"depth function without early depth: nothing", 0x20, false, 0, 0, {}},
        {"depth function with early depth", 0x20, false, 0, 1,
         hwCat({flush(kFlushDepth), kRaster})},
        {"placement alone", 0x80, false, 0, 0, kPair},
        {"first bind, pattern register", 0xFFFFFFFF, false, 0, 0,
         hwCat({flush(kFlushColor | kFlushDepth), kPair,
                msaaLayoutLoad(HW_PE_MASKED_CONFIG_MSAA_LAYOUT_NARROW)})},
        {"first bind, wide tiles, pattern register", 0xFFFFFFFF, false, 2, 0,
         hwCat({flush(kFlushColor | kFlushDepth), kPair,
                msaaLayoutLoad(HW_PE_MASKED_CONFIG_MSAA_LAYOUT_WIDE)})},
        {"first bind, wide tiles, control word", 0xFFFFFFFF, true, 2, 0,
         hwCat(
             {flush(kFlushColor | kFlushDepth), kPair,
              hwLoad(HW_PE_RT_CONTROL,
                     hw_pe_rt_control_msaa_layout(HW_PE_RT_CONTROL_MSAA_LAYOUT_WIDE) | control)})},
        {"multisample alone, control word", 0x1, true, 0, 0,
         hwCat({flush(kFlushColor | kFlushDepth), kRaster, hwLoad(HW_PE_RT_CONTROL, control)})},
    };
    for (const Case &k : cases) {
        // A fresh chip for each case, so that WIDE_TILES set for one case does not carry over into
        // the next.
        Chip chip;
        if (k.wideTileFeature)
            chip.set(HW_FEATURE_WIDE_TILES);
        // Built anew each time because the switch may write the layout bits back into
        // renderTargetControl. A shared pipeline would bring the wide bits of one case into the
        // next one's control word.
        varno5_pipelineDraw p{};
        p.msaaMode = k.msaaMode;
        p.state.earlyDepth = k.earlyDepth;
        // These bits must come through unchanged in the control load: the wide case expects them
        // ORed with the layout, and the narrow case expects 0x10 alone.
        p.state.renderTargetControl = control;
        const Words got =
            words([&](varno5_words *w) { varno5_emitPipelineSwitch(&chip.row, k.dirty, &p, w); });
        EXPECT_TRUE(hwSameWords(got, k.expected)) << k.name;
    }
}

// On a chip with WIDE_TILES the switch ORs the layout into the pipeline's own control word and
// leaves it there. Since words() runs the emitter twice, the two rounds make four passes over the
// same pipeline, and each has to give the same word. Adding the bits instead of ORing them would
// drift.
TEST(PipelineSwitch, WideTileBitsStayInThePipelineAndRepeatHarmlessly) {
    Chip chip;
    chip.set(HW_FEATURE_WIDE_TILES);
    varno5_pipelineDraw p{};
    p.msaaMode = VARNO5_MSAA_WIDE_TILES;
    const uint32_t control = 0x10;
    p.state.renderTargetControl = control;
    const uint32_t wide = hw_pe_rt_control_msaa_layout(HW_PE_RT_CONTROL_MSAA_LAYOUT_WIDE) | control;
    for (int i = 0; i < 2; ++i) {
        const Words got =
            words([&](varno5_words *w) { varno5_emitPipelineSwitch(&chip.row, 0x1, &p, w); });
        // 8 words: 2 for the colour and depth flush, 4 for the two raster semaphore loads and 2
        // for the control load, which comes last.
        ASSERT_EQ(got.size(), 8u);
        EXPECT_TRUE(hwSameWords(Words(got.end() - 2, got.end()), hwLoad(HW_PE_RT_CONTROL, wide)));
    }
    // The pipeline itself now holds the wide bits beside the original 0x10, so the stored state
    // has been changed and not just the emitted word.
    EXPECT_EQ(hwDescribe(HW_PE_RT_CONTROL, p.state.renderTargetControl),
              hwDescribe(HW_PE_RT_CONTROL, wide));
}

// Each case changes one field of a copy of base and expects exactly one bit. The old bounds [0]
// and [3] are 100 and the new [1] and [2] are 0, so neither range overlaps at first; raising one
// of the new bounds to 100 makes them meet, and equality already counts as an overlap.
TEST(PipelineSwitch, ChangeBitsNameEachDifference) {
    varno5_pipelineDraw base{};
    base.programBounds[0] = 100; // old program above the new one in both ranges
    base.programBounds[3] = 100;
    struct Case {
        const char *name;
        void (*change)(varno5_pipelineDraw *);
        uint32_t bits;
    } cases[] = {
        {"same", [](varno5_pipelineDraw *) {}, 0},
        {"msaa", [](varno5_pipelineDraw *p) { p->msaaMode = 2; }, 0x1},
        {"mixed", [](varno5_pipelineDraw *p) { p->mixedTarget = 1; }, 0x2},
        {"stencil", [](varno5_pipelineDraw *p) { p->state.stencilMode = 3; }, 0x4},
        {"depth out", [](varno5_pipelineDraw *p) { p->state.depthOutput = 1; }, 0x8},
        {"early", [](varno5_pipelineDraw *p) { p->state.earlyDepth = 1; }, 0x10},
        {"func", [](varno5_pipelineDraw *p) { p->state.depthFunction = 5; }, 0x20},
        {"dest read", [](varno5_pipelineDraw *p) { p->destRead = 1; }, 0x40},
        {"overlapping first range", [](varno5_pipelineDraw *p) { p->programBounds[1] = 100; },
         0x80},
        {"overlapping second range", [](varno5_pipelineDraw *p) { p->programBounds[2] = 100; },
         0x80},
    };
    for (const Case &k : cases) {
        // Starts from base again, so differences do not pile up from case to case and each
        // expected value can be a single bit.
        varno5_pipelineDraw next = base;
        k.change(&next);
        EXPECT_EQ(varno5_pipelineChangeBits(&base, &next), k.bits) << k.name;
    }
    // With all bounds 0 the old and new limits are equal, 0 against 0, which counts as
    // overlapping. Cases that want a repeated bind to report no change therefore have to set
    // programBounds[0] and [3] above 0 first.
    varno5_pipelineDraw packed{};
    EXPECT_EQ(varno5_pipelineChangeBits(&packed, &packed), 0x80u)
        << "programs with no room between them are placed again even when equal";
}

// ---- Scissor ----

TEST(Scissor, WordsClampToAreaAndViewport) {
    // The scissor is cut to the area and the viewport. A negative viewport height is turned round:
    // y 80 with height -60 covers 20 to 80. An empty result is not written as zeros but as left,
    // top and right of 1, so both ways of becoming empty, zero extent and lying outside the
    // viewport, give the same six words.
    struct Case {
        const char *name;
        VkRect2D area;
        VkRect2D scissor;
        VkViewport viewport;
        // Order is left, top, right, bottom, clip right, clip bottom, as in regs below. Edges are
        // 16.16 fixed point: offset 10 and extent 100 give left 0xA0000 and right 110 << 16 =
        // 0x6E0000. Bottom adds 0x1111, clip right adds 0xFFFF and clip bottom adds 0xFFFFF,
        // giving 0x7DFFFF. At an edge of 8192 right and bottom take special values just under
        // 0x20000000, while the two clip words follow the usual rule.
        uint32_t values[6];
    } cases[] = {
        {"inside 1920x1080",
         {{0, 0}, {1920, 1080}},
         {{10, 10}, {100, 100}},
         {0, 0, 1920, 1080, 0, 1},
         {0xA0000, 0xA0000, 0x6E0000, 0x6E1111, 0x6EFFFF, 0x7DFFFF}},
        {"right edge at 8192",
         {{0, 0}, {8192, 8192}},
         {{0, 0}, {8192, 8192}},
         {0, 0, 8192, 8192, 0, 1},
         {0, 0, 0x1FFFFEE7, 0x1FFFFEEF, 0x2000FFFF, 0x200FFFFF}},
        {"negative viewport height flips",
         {{0, 0}, {100, 100}},
         {{0, 0}, {100, 100}},
         {0, 80, 50, -60, 0, 1},
         {0, 20 << 16, 50 << 16, (80 << 16) + 0x1111, (50 << 16) | 0xFFFF, (80 << 16) + 0xFFFFF}},
        {"negative scissor offset clamps to 0",
         {{0, 0}, {64, 64}},
         {{-5, -5}, {20, 30}},
         {0, 0, 64, 64, 0, 1},
         {0, 0, 15 << 16, (25 << 16) + 0x1111, (15 << 16) | 0xFFFF, (25 << 16) + 0xFFFFF}},
        {"empty",
         {{0, 0}, {64, 64}},
         {{0, 0}, {0, 0}},
         {0, 0, 64, 64, 0, 1},
         {0x10000, 0x10000, 0x10000, 0x11111, 0x1FFFF, 0x10FFFF}},
        {"outside the viewport",
         {{0, 0}, {64, 64}},
         {{40, 0}, {10, 10}},
         {0, 0, 32, 64, 0, 1},
         {0x10000, 0x10000, 0x10000, 0x11111, 0x1FFFF, 0x10FFFF}},
    };
    const uint32_t regs[6] = {HW_PA_SCISSOR_LEFT,   HW_PA_SCISSOR_TOP, HW_PA_SCISSOR_RIGHT,
                              HW_PA_SCISSOR_BOTTOM, HW_PA_CLIP_RIGHT,  HW_PA_CLIP_BOTTOM};
    for (const Case &k : cases) {
        const Words got = words([&](varno5_words *w) {
            varno5_emitScissor(&k.area, k.area.extent.width, k.area.extent.height, &k.scissor,
                               &k.viewport, w);
        });
        Words expected;
        // Every register gets a load command of its own in fixed-point form, so the six values
        // make the twelve words that a deferred scissor reserves.
        for (uint32_t i = 0; i < 6; ++i)
            expected = hwCat({expected, hwLoadFixed(regs[i], {k.values[i]})});
        EXPECT_TRUE(hwSameWords(got, expected)) << k.name;
    }
}

// ---- Draw command and rendering mode ----

/* The first word of a draw command. */
uint32_t drawHeader(uint32_t indexed, uint32_t primitive, uint32_t instancesLow) {
    // Takes the low 16 bits of the instance count; the caller puts the rest into the second word
    // itself.
    return HW_CMD_DRAW_HEADER | hw_cmd_draw_indexed(indexed) | hw_cmd_draw_primitive(primitive) |
           hw_cmd_draw_instances_low(instancesLow);
}

// A draw command is four words: the header, the vertex count with the high part of the instance
// count above it, the first vertex, and a 0. The line strip case fills the count field completely
// with HW_DRAW_COUNT_MASK, to show that it does not spill into the instance bits.
TEST(DrawWords, CountsAndInstancesSplitAcrossTheFirstTwoWords) {
    struct Case {
        // The topology is the Vulkan value. varno5_primitiveCode turns it into the hardware code
        // before the command is emitted, so each case checks the translation as well.
        uint32_t indexed, topology, instances, count, first;
        Words expected;
    } cases[] = {
        {0,
         VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
         1,
         3,
         0,
         {drawHeader(0, HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST, 1), 3, 0, 0}},
        // Instance count bits 15..0 in the first word, 23..16 in the second.
        {0,
         VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
         0x123456,
         3,
         0,
         {drawHeader(0, HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST, 0x3456),
          0x12u << HW_DRAW_INSTANCES_HIGH_SHIFT | 3u, 0, 0}},
        {1,
         VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
         2,
         HW_DRAW_COUNT_MASK,
         7,
         {drawHeader(1, HW_CMD_DRAW_PRIMITIVE_LINE_STRIP, 2), HW_DRAW_COUNT_MASK, 7, 0}},
        {0,
         VK_PRIMITIVE_TOPOLOGY_PATCH_LIST,
         1,
         4,
         1,
         {drawHeader(0, HW_CMD_DRAW_PRIMITIVE_PATCH_LIST, 1), 4, 1, 0}},
    };
    for (const Case &k : cases) {
        const Words got = words([&](varno5_words *w) {
            varno5_emitDrawCommand(w, k.indexed, varno5_primitiveCode(k.topology), k.instances,
                                   k.count, k.first);
        });
        EXPECT_TRUE(hwSameWords(got, k.expected));
    }
    EXPECT_EQ(varno5_primitiveCode(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY),
              HW_CMD_DRAW_PRIMITIVE_TRIANGLE_STRIP_ADJACENCY);
    // 11 is one past VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, which is 10 and the last core topology. A
    // value outside the table gives code 0.
    EXPECT_EQ(varno5_primitiveCode(11), 0u);
}

// Without CORE_ROUTING the word names four-core routing whatever the core count, and the cores
// field holds the count less one: 1 core gives 0, 2 cores give 1. With the feature the routing
// follows the count, and the cores field is 3 for one to four cores and 7 for eight.
TEST(RenderingMode, WordByCoreCountAndFeature) {
    struct Case {
        bool feature; // CORE_ROUTING
        uint32_t mode, cores;
        // The word is compared field by field through hwDescribe, so a mismatch prints names
        // instead of a bare number.
        uint32_t routing, coresField, modeField; /* the expected word's fields */
        uint32_t extended;
    } cases[] = {
        {false, 6, 1, HW_FE_RENDERING_MODE_ROUTING_FOUR_CORES, 0, HW_FE_RENDERING_MODE_MODE_MODE6,
         0},
        {false, 4, 2, HW_FE_RENDERING_MODE_ROUTING_FOUR_CORES, 1, HW_FE_RENDERING_MODE_MODE_MODE4,
         0},
        {true, 6, 4, HW_FE_RENDERING_MODE_ROUTING_FOUR_CORES, 3, HW_FE_RENDERING_MODE_MODE_MODE6,
         0},
        {true, 0, 8, HW_FE_RENDERING_MODE_ROUTING_EIGHT_CORES, 7, 0, 1},
        {true, 6, 2, HW_FE_RENDERING_MODE_ROUTING_TWO_CORES, 3, HW_FE_RENDERING_MODE_MODE_MODE6, 0},
        {true, 4, 1, HW_FE_RENDERING_MODE_ROUTING_ONE_CORE, 3, HW_FE_RENDERING_MODE_MODE_MODE4, 0},
        {true, 6, 3, HW_FE_RENDERING_MODE_ROUTING_THREE_CORES, 3, HW_FE_RENDERING_MODE_MODE_MODE6,
         0},
    };
    for (const Case &k : cases) {
        Chip chip;
        if (k.feature)
            chip.set(HW_FEATURE_CORE_ROUTING);
        // Starts at 7, a value that no case expects, so a call that does not write the output
        // fails the check below. Just the eight-core case expects 1.
        uint32_t extended = 7;
        const uint32_t word = hw_fe_rendering_mode_routing(k.routing) |
                              hw_fe_rendering_mode_cores(k.coresField) |
                              hw_fe_rendering_mode_mode(k.modeField);
        EXPECT_EQ(hwDescribe(HW_FE_RENDERING_MODE,
                             varno5_renderingModeWord(&chip.row, k.mode, k.cores, &extended)),
                  hwDescribe(HW_FE_RENDERING_MODE, word))
            << k.cores << " cores";
        EXPECT_EQ(extended, k.extended);
    }
}

// ---- Recorded draws on the stand-in GPU ----

class DrawOnGpu : public DeviceTest {
  protected:
    // Read once, in SetUp. A derived fixture that wants the draws chosen at device creation has to
    // clear it before calling this SetUp, as DirectDrawChip does.
    bool pinOrdinaryDraws = true;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    // Filled in by hand in SetUp and not created through the API, so a case can change any field
    // directly. No destroy call is made for it; it lives and goes with the fixture.
    __vkPipeline pipeline{};
    // Has to be declared before chipPart: members are initialised in declaration order, and
    // chipPart binds to the object this pointer owns.
    std::unique_ptr<varno5_pipeline> chipPipeline{new varno5_pipeline{}};
    varno5_pipelineDraw &chipPart = chipPipeline->draw;
    __vkFramebuffer framebuffer{};
    __vkRenderPass renderPass{};
    // Two loads of two words each. SetUp hands the vector's data pointer to the pipeline, so the
    // vector must not be resized afterwards or stateWords would point at freed memory.
    Words baked{hwCat({hwLoad(kOwnRegA, 0x1234), hwLoad(kOwnRegB, 0x5678)})};

    void SetUp() override {
        // Must come first: it creates the device whose chip table is changed below and from which
        // the pool and command buffer are made.
        DeviceTest::SetUp();
        // These cases check the ordinary draw words: slots 11 and 12 hold
        // the ordinary draws, as on a chip without INDIRECT_FIRST_INSTANCE (the
        // only thing the binding reads); the direct draws are called by
        // name. Every case runs in its own process.
        if (pinOrdinaryDraws) {
            // Overwrites the entries that device creation bound. From here on vkCmdDraw and
            // vkCmdDrawIndexed take the ordinary path, which loads the base-vertex register and
            // emits HW_CMD_DRAW.
            dev()->chipTable->draw = varno5_draw;
            dev()->chipTable->drawIndexed = varno5_drawIndexed;
        }
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pci, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
        pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
        pipeline.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // Viewport and scissor are dynamic, so a case supplies them with the vkCmdSet calls. Cases
        // that need further dynamic state add its bit to this mask before they bind the pipeline.
        pipeline.dynamicStateMask = __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_SCISSOR;
        // The pipeline borrows the words and does not own them. A copy of chipPart, as one case
        // below makes, shares the same four words.
        chipPart.stateWords = baked.data();
        chipPart.stateWordCount = static_cast<uint32_t>(baked.size());
        chipPart.baseVertexReg = kBaseVertexReg;
        chipPart.ready = VARNO5_DRAW_READY;
        pipeline.chipPipeline = chipPipeline.get();
        framebuffer.width = 1920;
        framebuffer.height = 1080;
    }
    void TearDown() override {
        // Destroying the pool frees the command buffer allocated from it, which is why cb has no
        // free call. It has to happen while the device still exists, so before the base TearDown.
        __vk_DestroyCommandPool(device, pool, nullptr);
        DeviceTest::TearDown();
    }
    __vkCommandBuffer *c() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    // The handle is simply the address of the fixture's pipeline object, so it stays valid for the
    // whole test and a change to pipeline is seen through it.
    VkPipeline handle() { return reinterpret_cast<VkPipeline>(&pipeline); }

    // A failed ASSERT in a helper returns from the helper alone. Callers that must not go on after
    // a failure wrap the call in ASSERT_NO_FATAL_FAILURE, as beginWithViewport does.
    void begin() {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(cb, &bi), VK_SUCCESS);
    }
    // Begins the recording with the pipeline bound and a viewport and
    // scissor of width x height.
    void beginWithViewport(uint32_t width, uint32_t height) {
        ASSERT_NO_FATAL_FAILURE(begin());
        __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
        const VkViewport vp{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
        const VkRect2D sc{{0, 0}, {width, height}};
        __vk_CmdSetViewport(cb, 0, 1, &vp);
        __vk_CmdSetScissor(cb, 0, 1, &sc);
    }
    // A copy of the device's chip row for a case to turn features of; the
    // device draws with it between use() and useOwn(), and with its own
    // row again once the copy goes.
    struct RowCopy {
        __vkDevice *d;
        // The record the device had when the copy was made. It is kept to be put back and to be
        // read by cases that need the device's real features, and is not written through.
        const qxsCHIP_FEATURE_RECORD *own;
        qxsCHIP_FEATURE_RECORD row;
        explicit RowCopy(__vkDevice *dev) : d(dev), own(dev->row3d) {
            std::memcpy(&row, own, sizeof row);
        }
        // use() stores the address of this object's own row in the device. A copied RowCopy would
        // have a row of its own while the device still pointed into the first, and both
        // destructors would reset the pointer.
        RowCopy(const RowCopy &) = delete;
        RowCopy &operator=(const RowCopy &) = delete;
        // The copy is a local of the test body, so this runs before TearDown. The device thus does
        // not keep a pointer to a row that has gone out of scope while it is being destroyed.
        ~RowCopy() { useOwn(); }
        void use() { d->row3d = &row; }
        // The cast fits the device's non-const pointer type; changes belong in row, not in the
        // record behind own.
        void useOwn() { d->row3d = const_cast<qxsCHIP_FEATURE_RECORD *>(own); }
    };
    // Draws see a render pass of the framebuffer's size (only the fields
    // draw validation reads), taken away again before the recording ends.
    void enterPass() {
        // Sets just the pointers and records no begin command, so the stream holds draw words
        // without those of a pass. The pass has no attachments of its own here; the framebuffer is
        // 1920 x 1080 as set in SetUp.
        c()->pass.renderPass = &renderPass;
        c()->pass.framebuffer = &framebuffer;
    }
    void leavePass() {
        c()->pass.renderPass = nullptr;
        c()->pass.framebuffer = nullptr;
    }
    // An index buffer of size bytes at the start of 4 KiB of memory.
    void indexBuffer(VkDeviceSize size, VkBuffer *buffer, VkDeviceMemory *memory) {
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = size;
        bci.usage = VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
        ASSERT_EQ(__vk_CreateBuffer(device, &bci, nullptr, buffer), VK_SUCCESS);
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        // Fixed at 4096 bytes whatever the buffer size. The largest request in these cases is 4 +
        // 660 * 4 = 2644 bytes, so a larger one needs this raised first. The caller destroys the
        // buffer and frees the memory.
        mai.allocationSize = 4096;
        ASSERT_EQ(__vk_AllocateMemory(device, &mai, nullptr, memory), VK_SUCCESS);
        ASSERT_EQ(__vk_BindBufferMemory(device, *buffer, *memory, 0), VK_SUCCESS);
    }
    VkResult submitAndWait() {
        VkFenceCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fence = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateFence(device, &fci, nullptr, &fence), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        VkResult r = __vk_QueueSubmit(queue(), 1, &si, fence);
        if (r == VK_SUCCESS)
            r = __vk_WaitForFences(device, 1, &fence, VK_TRUE, 5000000000ull);
        __vk_DestroyFence(device, fence, nullptr);
        return r;
    }
    // The render pass's only subpass renders the views of subpass under
    // multiview; the pipeline has a view-index register.
    void useMultiview(__vkMultiviewSubpass *subpass, __vkMultiview *multiview) {
        *multiview = __vkMultiview{};
        multiview->enabled = 1;
        multiview->subpasses = subpass;
        renderPass.multiview = multiview;
        renderPass.subpassCount = 1;
        // Without this register number the pipeline would have nowhere to receive the view's
        // index, and the per-view checks could not read it back.
        chipPart.viewIndexReg = kViewIndexReg;
    }
    // The commands of the last commit, decoded.
    static std::vector<kal_cmd> lastCommit() {
        // Room for 4096 commands. The decoder reports how many it wrote in n and the vector is cut
        // to that, so callers can use size() as the end of the stream. A stream that does not
        // decode to the end fails here.
        std::vector<kal_cmd> cmds(4096);
        size_t n = 0;
        EXPECT_GE(kal_gpu_testctl_commit_count(), 1u);
        EXPECT_EQ(kal_gpu_testctl_decode_commit(kal_gpu_testctl_commit_count() - 1, 0, cmds.data(),
                                                cmds.size(), &n, nullptr),
                  KAL_CMDSTREAM_OK);
        cmds.resize(n);
        return cmds;
    }
    // The indices of the works that are draws, in order.
    static std::vector<size_t> drawWorks() {
        // Returns positions in the whole work log, which are what reg() needs. Ordinary and direct
        // draws both count; indirect draws do not and have indirectDraws().
        std::vector<size_t> out;
        for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            EXPECT_EQ(kal_gpu_testctl_work(i, &w), 0);
            if (w.kind == HW_CMD_DRAW || w.kind == HW_CMD_DRAW_INSTANCED)
                out.push_back(i);
        }
        return out;
    }
    // The same draws as drawWorks(), in the same order, but as records. Ordinary and direct draws
    // are mixed, so a case that cares about the kind compares this with directDraws() or looks at
    // kind.
    static std::vector<kal_gpu_work> draws() {
        std::vector<kal_gpu_work> out;
        for (const size_t i : drawWorks()) {
            out.emplace_back();
            EXPECT_EQ(kal_gpu_testctl_work(i, &out.back()), 0);
        }
        return out;
    }
    // Reads a register as it stood when the given work started, not its final value. The read
    // fails for a register that was not loaded by then; the marker value is returned in that case,
    // so the caller's comparison fails visibly too.
    static uint32_t reg(size_t work, uint32_t r) {
        uint32_t v = 0xBAD0BAD0u;
        EXPECT_EQ(kal_gpu_testctl_work_register(work, r, &v), 0) << std::hex << r;
        return v;
    }
    // Turns the n-th ordinary draw, counted from 0, into its position in the work log. Direct
    // draws are skipped, so after those use drawWorks() or search by kind. If there is no such
    // draw it records a failure and returns 0.
    static size_t drawIndex(size_t n) {
        size_t seen = 0;
        for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            kal_gpu_testctl_work(i, &w);
            // The kind is tested first, so seen goes up for ordinary draws alone, and the
            // comparison uses the value before the increment: n = 0 finds the first one.
            if (w.kind == HW_CMD_DRAW && seen++ == n)
                return i;
        }
        ADD_FAILURE() << "no draw " << n;
        return 0;
    }
};

// The first graphics bind has no earlier pipeline to compare with and sets all change bits. Later
// binds add the differences, and binding a compute pipeline leaves the bits alone, since the
// graphics state has not changed.
TEST_F(DrawOnGpu, BindsSetChangeBitsComputeBindsDoNot) {
    begin();
    EXPECT_EQ(c()->chip->pipelineDirty, 0u);
    __vkPipeline compute{};
    compute.kind = __VK_PIPELINE_KIND_COMPUTE;
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                         reinterpret_cast<VkPipeline>(&compute));
    EXPECT_EQ(c()->chip->pipelineDirty, 0u);
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    EXPECT_EQ(c()->chip->pipelineDirty, 0xFFFFFFFFu);
    // Clears the bits by hand, as a draw would, so that the next bind shows only what it adds.
    c()->chip->pipelineDirty = 0;
    // Needed for the repeated bind to report 0: with all bounds 0 the pipeline would count as
    // overlapping itself and the placement bit 0x80 would be set.
    chipPart.programBounds[0] = chipPart.programBounds[3] = 10;
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    EXPECT_EQ(c()->chip->pipelineDirty, 0u) << "the same pipeline again";
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// Follows two draws from the API call to the front end. The first has to carry the whole state,
// being the first after a bind; the second changes just its numbers, and its base vertex shows
// that those are updated for each draw.
TEST_F(DrawOnGpu, DrawReachesTheFrontEndWithItsState) {
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    const VkViewport vp{0, 0, 1920, 1080, 0, 1};
    const VkRect2D sc{{10, 10}, {100, 100}};
    __vk_CmdSetViewport(cb, 0, 1, &vp);
    __vk_CmdSetScissor(cb, 0, 1, &sc);
    enterPass();
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    // The draw gathers its words in the staging array and has moved them into the command buffer
    // by the time it returns. A count left over would put its words in front of the next command.
    EXPECT_EQ(c()->stagedCount, 0u);
    EXPECT_EQ(c()->lastWork, 0u);
    // The draw has used up the change bits. If they stayed set, the next draw would emit the
    // pipeline switch with its flushes again.
    EXPECT_EQ(c()->chip->pipelineDirty, 0u);
    EXPECT_EQ(c()->bindDirty & __VK_BIND_DIRTY_GRAPHICS, 0u);
    __vk_CmdDraw(cb, 6, 2, 5, 0);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);

    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    const std::vector<kal_gpu_work> d = draws();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].primitive, HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST);
    EXPECT_EQ(d[0].count, 3u);
    EXPECT_EQ(d[0].instanceCount, 1u);
    EXPECT_EQ(d[0].first, 0u);
    EXPECT_EQ(d[0].indexed, 0u);
    EXPECT_EQ(d[1].count, 6u);
    EXPECT_EQ(d[1].instanceCount, 2u);
    EXPECT_EQ(d[1].first, 5u);
    const size_t first = drawIndex(0);
    EXPECT_EQ(reg(first, kOwnRegA), 0x1234u) << "the pipeline's words came before the draw";
    EXPECT_EQ(reg(first, kOwnRegB), 0x5678u);
    EXPECT_EQ(reg(first, kBaseVertexReg), 0u) << "base vertex";
    // An ordinary draw passes its first vertex twice: in the command, checked as d[1].first, and
    // in the register the pipeline names for it. Reading 5 here and 0 at the first draw shows the
    // register is loaded afresh for the second.
    EXPECT_EQ(reg(drawIndex(1), kBaseVertexReg), 5u);
    // The scissor starts at 10, so left is 10 << 16 = 0xA0000; it ends at 10 + 100 = 110, so right
    // is 0x6E0000. The framebuffer and viewport are larger and do not cut it.
    EXPECT_EQ(reg(first, HW_PA_SCISSOR_LEFT), 0xA0000u);
    EXPECT_EQ(reg(first, HW_PA_SCISSOR_RIGHT), 0x6E0000u);
    EXPECT_EQ(reg(first, HW_PA_SCISSOR_BOTTOM), 0x6E1111u);
    EXPECT_EQ(reg(first, HW_PA_CLIP_BOTTOM), 0x7DFFFFu);
    // The register still holds the switch's value when the draw starts, so no other cache-flush
    // load came between the two.
    EXPECT_EQ(hwDescribe(HW_FE_CACHE_FLUSH, reg(first, HW_FE_CACHE_FLUSH)),
              hwDescribe(HW_FE_CACHE_FLUSH, kFlushColor | kFlushDepth))
        << "the first bind's switch flushed both";
}

// An ordinary indexed draw puts the first index into the buffer address and the vertex offset into
// the command and the base-vertex register. So a draw with a new first index needs the address
// loaded again, even though the application has not bound another buffer.
TEST_F(DrawOnGpu, IndexedDrawProgramsTheIndexBuffer) {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(indexBuffer(256, &buffer, &memory));
    const uint32_t base = __vk_FromHandle<__vkDeviceMemory>(memory)->gpuAddress;

    pipeline.dynamicStateMask |= __VK_DYNAMIC_PRIMITIVE_RESTART_ENABLE;
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    __vk_CmdSetPrimitiveRestartEnable(cb, VK_TRUE);
    __vk_CmdBindIndexBuffer(cb, buffer, 16, VK_INDEX_TYPE_UINT32);
    enterPass();
    // Six indices from first index 3, with vertex offset 2. The bound offset is 16 bytes, so the
    // address is base + 16 + 3 * 4 = base + 28, and the command carries 2 as its first vertex.
    __vk_CmdDrawIndexed(cb, 6, 1, 3, 2, 0);
    // A negative vertex offset is refused and leaves nothing staged behind.
    __vk_CmdDrawIndexed(cb, 6, 1, 3, -1, 0);
    EXPECT_EQ(c()->stagedCount, 0u);
    EXPECT_EQ(c()->recordedResult, VK_ERROR_FEATURE_NOT_PRESENT);
    // The recorded error sticks and would make vkEndCommandBuffer fail. Clearing it lets the case
    // go on and show that the refused draw left nothing behind that disturbs the next one.
    c()->recordedResult = VK_SUCCESS;
    __vk_CmdDrawIndexed(cb, 3, 1, 0, 0, 0);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);

    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    const std::vector<kal_gpu_work> d = draws();
    // Three draws were called, but the refused one must not reach the front end.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].indexed, 1u);
    EXPECT_EQ(d[0].count, 6u);
    EXPECT_EQ(d[0].first, 2u);
    EXPECT_EQ(reg(drawIndex(0), HW_VS_INDEX_ADDRESS), base + 16 + 3 * 4);
    EXPECT_EQ(reg(drawIndex(0), HW_VS_INDEX_CONTROL), 0x102u);
    // For 32-bit indices Vulkan fixes the restart index as 0xFFFFFFFF; the register has to hold it
    // because restart was switched on dynamically above.
    EXPECT_EQ(reg(drawIndex(0), HW_VS_INDEX_RESTART), 0xFFFFFFFFu);
    EXPECT_EQ(reg(drawIndex(1), HW_VS_INDEX_ADDRESS), base + 16)
        << "a new first index re-emits the address";
    EXPECT_EQ(reg(drawIndex(1), kBaseVertexReg), 0u);

    __vk_DestroyBuffer(device, buffer, nullptr);
    __vk_FreeMemory(device, memory, nullptr);
}

// A multiview subpass with views {0, 2} draws twice, with the view index
// register 0 and then 2, and a semaphore/stall pair after each draw.
TEST_F(DrawOnGpu, MultiviewDrawsOncePerView) {
    // Two views, 0 and 2. The gap matters: a register filled with a running number would read 1 at
    // the second draw, where the view's own index is 2.
    __vkMultiviewSubpass subpass{{0, 2}, 2, 1, 0};
    __vkMultiview multiview{};
    useMultiview(&subpass, &multiview);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    enterPass();
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    ASSERT_EQ(draws().size(), 2u);
    EXPECT_EQ(reg(drawIndex(0), kViewIndexReg), 0u);
    EXPECT_EQ(reg(drawIndex(1), kViewIndexReg), 2u);

    // In the stream: draw, post-draw, then the semaphore and the stall.
    const std::vector<kal_cmd> cmds = lastCommit();
    const size_t n = cmds.size();
    int drawsSeen = 0;
    for (size_t i = 0; i < n; ++i) {
        if (cmds[i].opcode != HW_CMD_DRAW)
            continue;
        ++drawsSeen;
        // j is the first command after the draw. It moves on by one if the chip's own flush stands
        // there, so the checks below hold for chips with and without that flush.
        size_t j = i + 1;
        // The chip's flush after a draw (feature BLT_ENGINE) may come first.
        if (j < n && cmds[j].opcode == HW_CMD_LOAD_STATE && cmds[j].reg == HW_FE_CACHE_FLUSH)
            ++j;
        // The three checks below read up to j + 2, so a stream that ends too soon has to stop here
        // rather than be read past its end.
        ASSERT_LT(j + 2, n);
        EXPECT_EQ(cmds[j].opcode, HW_CMD_POST_DRAW);
        EXPECT_EQ(cmds[j + 1].reg, HW_FE_SEMAPHORE);
        EXPECT_EQ(cmds[j + 1].arg, VARNO5_TOKEN_FE_PE);
        EXPECT_EQ(cmds[j + 2].opcode, HW_CMD_STALL);
    }
    // Makes sure the loop really checked something: without any draw in the stream all the checks
    // inside it would be skipped and the case would pass.
    EXPECT_EQ(drawsSeen, 2);
}

// Validation blocks come in their fixed order on the decoded stream: the
// last-work marker pair, the pipeline switch, the scissor, the line width,
// the pipeline's own words, then the draw; a second draw repeats none of
// them.
TEST_F(DrawOnGpu, ValidationBlocksComeInOrder) {
    pipeline.dynamicStateMask |= __VK_DYNAMIC_LINE_WIDTH;
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    const VkRect2D sc{{0, 0}, {64, 64}};
    __vk_CmdSetScissor(cb, 0, 1, &sc);
    __vk_CmdSetLineWidth(cb, 2.0f);
    enterPass();
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    const std::vector<kal_cmd> cmds = lastCommit();
    const size_t n = cmds.size();
    // Positions of the blocks after the begin words (which end with the
    // first HW_FE_CACHE_FLUSH := 0x10 load, or the two table loads after it).
    size_t start = 0;
    // Begin words load the same registers as the first draw, cache flush and semaphore among them.
    // Searching from 0 could find one of those and report a wrong order, so everything up to the
    // 0x10 flush is skipped.
    while (start < n && !(cmds[start].opcode == HW_CMD_LOAD_STATE &&
                          cmds[start].reg == HW_FE_CACHE_FLUSH && cmds[start].arg == 0x10))
        ++start;
    // Steps past the flush. If it was not found, start becomes n + 1, a position find cannot
    // return, so the marker check below fails instead of passing by chance.
    ++start;
    while (start < n && cmds[start].opcode == HW_CMD_LOAD_STATE &&
           (cmds[start].reg == HW_SH_SAMPLER_TABLE || cmds[start].reg == HW_SH_TEXTURE_TABLE))
        ++start;
    // Returns n when nothing matches, so an absent block sorts after every real position and
    // breaks one of the comparisons below.
    auto find = [&](size_t from, auto pred) {
        for (size_t i = from; i < n; ++i)
            if (pred(cmds[i]))
                return i;
        return n;
    };
    auto load = [](uint32_t reg, uint32_t value) {
        return [=](const kal_cmd &c) {
            return c.opcode == HW_CMD_LOAD_STATE && c.reg == reg && c.arg == value;
        };
    };
    const size_t marker = find(start, load(HW_FE_SEMAPHORE, VARNO5_TOKEN_FE_PE));
    ASSERT_EQ(marker, start) << "the marker pair opens the first draw";
    EXPECT_EQ(cmds[marker + 1].opcode, HW_CMD_STALL);
    const size_t flush = find(marker, load(HW_FE_CACHE_FLUSH, 3));
    // Matched by register alone: this case is about position, and the values are checked in the
    // scissor cases.
    const size_t scissor = find(marker, [](const kal_cmd &c) {
        return c.opcode == HW_CMD_LOAD_STATE && c.reg == HW_PA_SCISSOR_LEFT;
    });
    const size_t line = find(marker, [](const kal_cmd &c) {
        return c.opcode == HW_CMD_LOAD_STATE && c.reg == HW_PA_LINE_HALF;
    });
    const size_t own = find(marker, load(kOwnRegA, 0x1234));
    const size_t draw = find(marker, [](const kal_cmd &c) { return c.opcode == HW_CMD_DRAW; });
    // The positions must rise strictly from here to the draw, and the draw must lie below n.
    // Together this proves that each block was found, since an absent one would stand at n.
    EXPECT_LT(marker, flush);
    EXPECT_LT(flush, scissor);
    EXPECT_LT(scissor, line);
    EXPECT_LT(line, own);
    EXPECT_LT(own, draw);
    ASSERT_LT(draw, n);
    const size_t second = find(draw + 1, [](const kal_cmd &c) { return c.opcode == HW_CMD_DRAW; });
    ASSERT_LT(second, n);
    // Walks the commands strictly between the two draws. A switch, scissor, line width or baked
    // word emitted again would appear here as a load of another register and fail, which is how
    // needless repeats of unchanged state are caught.
    for (size_t i = draw + 1; i < second; ++i)
        // Only what every draw carries: its flush, the post-draw command and
        // the base-vertex register.
        EXPECT_TRUE(cmds[i].opcode == HW_CMD_POST_DRAW ||
                    (cmds[i].opcode == HW_CMD_LOAD_STATE && cmds[i].reg == HW_FE_CACHE_FLUSH &&
                     cmds[i].arg == kFlushDepth) ||
                    (cmds[i].opcode == HW_CMD_LOAD_STATE && cmds[i].reg == kBaseVertexReg))
            << "command " << i << " between two draws of the same state";
}

// A draw whose words do not fit the staging array is refused with nothing
// staged, rather than written past it.
TEST_F(DrawOnGpu, StagingOverflowIsRefused) {
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    enterPass();
    const uint32_t capacity = c()->stagedCapacity;
    // Eight words are already used up by the pipeline's four baked words and the four of the draw
    // command, before the switch and the scissor are counted. The first draw therefore cannot fit.
    c()->stagedCapacity = 8;
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    EXPECT_EQ(c()->stagedCount, 0u);
    // Puts back the true size before the recording is ended, so that the error seen below comes
    // from the refused draw and from nothing later.
    c()->stagedCapacity = capacity;
    leavePass();
    // vkCmdDraw has no return value, so the failure is kept in the recording and surfaces here.
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_ERROR_OUT_OF_HOST_MEMORY);
}

// A secondary command buffer that does not know its render pass leaves
// twelve zero words for the scissor and one patch node of type 1 that
// records where they are.
TEST_F(DrawOnGpu, SecondaryWithoutPassDefersTheScissor) {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &secondary), VK_SUCCESS);
    // Its renderPass and framebuffer stay null, and this is what leaves the secondary without a
    // known pass. The area the scissor must be cut to is then unknown while the draw is recorded.
    VkCommandBufferInheritanceInfo inherit{};
    inherit.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.pInheritanceInfo = &inherit;
    ASSERT_EQ(__vk_BeginCommandBuffer(secondary, &bi), VK_SUCCESS);
    __vk_CmdBindPipeline(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    // Four different values, so a swapped offset and extent, or x and y, would show in the checks
    // of the patch below.
    const VkRect2D sc{{1, 2}, {3, 4}};
    __vk_CmdSetScissor(secondary, 0, 1, &sc);
    __vk_CmdDraw(secondary, 3, 1, 0, 0);
    __vkCommandBuffer *s = __vk_FromHandle<__vkCommandBuffer>(secondary);
    ASSERT_NE(s->patchHead, nullptr);
    // The kind tells what data points to: for 1 it is a varno5_scissorPatch. The cast further down
    // relies on it, so this is checked first.
    EXPECT_EQ(s->patchHead->kind, 1u);
    EXPECT_EQ(s->patchHead->next, nullptr);
    const auto *patch = static_cast<const varno5_scissorPatch *>(s->patchHead->data);
    ASSERT_NE(patch->words, nullptr);
    // The words are reserved in place and zeroed, and the patch points at them. It also holds a
    // copy of the scissor set above, so what is needed to work out the final words is kept until
    // the pass is known.
    for (uint32_t i = 0; i < VARNO5_SCISSOR_WORDS; ++i)
        EXPECT_EQ(patch->words[i], 0u) << i;
    EXPECT_EQ(patch->scissor.offset.y, 2);
    EXPECT_EQ(patch->scissor.extent.width, 3u);
    EXPECT_EQ(s->stagedCount, 0u);
    // An open patch is no error: the secondary still ends successfully.
    EXPECT_EQ(__vk_EndCommandBuffer(secondary), VK_SUCCESS);
}

// A reservation that cannot be made writes nothing and the error reaches
// vkEndCommandBuffer: every allocation fails once the recording has to
// grow its state buffers.
TEST_F(DrawOnGpu, FailedReservationWritesNothingAndFailsTheRecording) {
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    enterPass();
    int draws = 0;
    // Stops at the first draw that records an error. The limit of 100000 ends the loop if the
    // buffer should not run out, and the check after it then says so.
    for (; draws < 100000 && c()->recordedResult == VK_SUCCESS; ++draws) {
        // Arms a failure for the very next allocation, again on each turn. Draws that fit into the
        // space already held make no allocation and succeed; the first that has to grow the
        // buffers meets the failure.
        alloc.failAt = alloc.calls + 1;
        __vk_CmdDraw(cb, 3, 1, static_cast<uint32_t>(draws), 0);
    }
    // Must be disarmed before the recording is ended and the fixture torn down, as these may
    // allocate too.
    alloc.failAt = 0;
    EXPECT_LT(draws, 100000) << "the state buffer never had to grow";
    // The refused draw has dropped its staged words, so none can slip into the stream with a later
    // command.
    EXPECT_EQ(c()->stagedCount, 0u);
    leavePass();
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_ERROR_OUT_OF_HOST_MEMORY);
}

// ---- Indirect draws ----

/* A host-visible buffer of 4096 bytes with words at its start, released at
 * the end of the test. */
struct HostBuffer {
    VkDevice device;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // GPU address of the first word, for comparing with the record addresses the front end
    // reports.
    uint32_t gpu = 0;
    HostBuffer(VkDevice d, const Words &words) : device(d) {
        // Buffer and memory are both 4096 bytes. The cases that expect a refusal work out their
        // offsets from this size, so it cannot be changed without them.
        EXPECT_EQ(__vki_CreateBoundBuffer(device, 4096, 4096, &buffer, &memory), VK_SUCCESS);
        const __vkBuffer *b = __vk_FromHandle<__vkBuffer>(buffer);
        // Copies whole 32-bit words, so at most 1024 fit. The longest list in these cases is 16
        // words.
        std::memcpy(b->memory->cpuPointer, words.data(), words.size() * 4);
        gpu = b->memory->gpuAddress;
    }
    // The GPU reads indirect records when it executes, not when the draw is recorded. An object of
    // this type therefore has to stay in scope until submitAndWait has returned.
    ~HostBuffer() {
        __vk_DestroyBuffer(device, buffer, nullptr);
        __vk_FreeMemory(device, memory, nullptr);
    }
};

// Lists indirect draws only. They have a work kind of their own, so draws() and drawWorks() do not
// see them.
std::vector<kal_gpu_work> indirectDraws() {
    std::vector<kal_gpu_work> out;
    for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
        kal_gpu_work w{};
        EXPECT_EQ(kal_gpu_testctl_work(i, &w), 0);
        if (w.kind == HW_CMD_DRAW_INDIRECT)
            out.push_back(w);
    }
    return out;
}

// An indirect draw is two words: a header with the primitive and the flags, and the GPU address of
// the record, here 0x1000. Counts and firsts are absent because the GPU takes them from memory.
TEST(DrawWords, IndirectCommandNamesTheRecord) {
    struct Case {
        const char *name;
        uint32_t indexed, primitive;
        // Sets a single header bit; compare the first two cases, which differ in nothing else.
        bool firstInstance;
        Words expected;
    } cases[] = {
        {"triangle list",
         0,
         HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST,
         false,
         {HW_CMD_DRAW_INDIRECT_HEADER |
              hw_cmd_draw_indirect_primitive(HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST),
          0x1000}},
        {"with first instance",
         0,
         HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST,
         true,
         {HW_CMD_DRAW_INDIRECT_HEADER | hw_cmd_draw_indirect_first_instance(1) |
              hw_cmd_draw_indirect_primitive(HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST),
          0x1000}},
        {"indexed line strip",
         1,
         HW_CMD_DRAW_PRIMITIVE_LINE_STRIP,
         false,
         {HW_CMD_DRAW_INDIRECT_HEADER | hw_cmd_draw_indirect_indexed(1) |
              hw_cmd_draw_indirect_primitive(HW_CMD_DRAW_PRIMITIVE_LINE_STRIP),
          0x1000}},
    };
    for (const Case &k : cases)
        EXPECT_TRUE(hwSameWords(words([&](varno5_words *w) {
                                    varno5_emitDrawIndirectCommand(w, k.indexed, k.primitive,
                                                                   k.firstInstance, 0x1000);
                                }),
                                k.expected))
            << k.name;
}

TEST_F(DrawOnGpu, IndirectDrawsLetTheGpuReadEachRecord) {
    // Records 20 bytes apart: {count, instances, first, first instance}.
    const HostBuffer args(device, {3, 1, 0, 0, 0, 6, 2, 5, 0, 0, 9, 1, 4, 0, 0});
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    enterPass();
    // A draw count of 0 is valid and must emit no command. The size check below expects three
    // draws from the calls with counts 0, 1 and 2.
    __vk_CmdDrawIndirect(cb, args.buffer, 0, 0, 20);
    EXPECT_EQ(c()->stagedCount, 0u);
    __vk_CmdDrawIndirect(cb, args.buffer, 0, 1, 20);
    // Starts at byte 20 with a stride of 20, so it reads the second record at 20 and the third at
    // 40. The records themselves are 16 bytes; the fifth word of each is padding.
    __vk_CmdDrawIndirect(cb, args.buffer, 20, 2, 20);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    const std::vector<kal_gpu_work> d = indirectDraws();
    ASSERT_EQ(d.size(), 3u) << "a draw count of 0 draws nothing";
    const Words expected[3] = {{3, 1, 0}, {6, 2, 5}, {9, 1, 4}};
    for (size_t i = 0; i < 3; ++i) {
        // Shows that the numbers compared below came from the record in memory and not from the
        // command words.
        EXPECT_EQ(d[i].recordRead, 1u) << i;
        EXPECT_EQ(d[i].primitive, HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST) << i;
        EXPECT_EQ(d[i].indexed, 0u) << i;
        EXPECT_EQ((Words{d[i].count, d[i].instanceCount, d[i].first}), expected[i]) << i;
    }
    EXPECT_EQ(d[0].address, args.gpu);
    EXPECT_EQ(d[2].address, args.gpu + 40);
    // The draws must not have been turned into ordinary or direct draws by reading the records on
    // the CPU.
    EXPECT_TRUE(draws().empty()) << "no direct draw";
}

// Every register the draw paths load is one the hardware vocabulary names,
// with a value that fits its fields: direct, instanced, indexed and indirect
// draws judged by the simulated front end against the decode table. The
// registers of this fixture's own pipeline words (kOwnRegA, kOwnRegB and the base
// vertex at kBaseVertexReg) are made up by the test and must be the only ones found,
// which also shows the judge sees unnamed loads.
TEST_F(DrawOnGpu, DrawsLoadOnlyRegistersTheVocabularyNames) {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(indexBuffer(256, &buffer, &memory));
    const HostBuffer args(device, {3, 1, 0, 0, 0});
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    const VkViewport vp{0, 0, 640, 480, 0, 1};
    const VkRect2D sc{{0, 0}, {640, 480}};
    __vk_CmdSetViewport(cb, 0, 1, &vp);
    __vk_CmdSetScissor(cb, 0, 1, &sc);
    __vk_CmdBindIndexBuffer(cb, buffer, 16, VK_INDEX_TYPE_UINT16);
    enterPass();
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    // More than one instance and a first instance that is not 0, so any loads that just such draws
    // need are judged as well.
    __vk_CmdDraw(cb, 6, 4, 5, 2);
    __vk_CmdDrawIndexed(cb, 6, 1, 3, 2, 0);
    __vk_CmdDrawIndirect(cb, args.buffer, 0, 1, 20);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    // The comparison is exact, in order as well as content, so a single further unnamed register
    // fails it. kViewIndexReg is not in the list because this pipeline names no view-index
    // register.
    EXPECT_EQ(icdtest::loadsOutsideTheVocabulary(),
              (std::vector<uint32_t>{kOwnRegA, kOwnRegB, kBaseVertexReg}));
    __vk_DestroyBuffer(device, buffer, nullptr);
    __vk_FreeMemory(device, memory, nullptr);
}

// The GPU runs the maximum number of indirect draws; those at or past the
// count it finds in the count buffer are empty (no vertices, no instances).
TEST_F(DrawOnGpu, CountDrawsDrawEveryRecordUpToTheCount) {
    struct Case {
        const char *name;
        uint32_t count, maxDraws;
        // Number of draws that carry their record: the smaller of count and maxDraws. The number
        // of commands is maxDraws regardless.
        size_t drawn;
    } cases[] = {{"count below the maximum", 3, 5, 3},
                 {"maximum below the count", 4, 2, 2},
                 {"count 0", 0, 5, 0}};
    for (const Case &k : cases) {
        // Empties the log, so that indirectDraws() returns this case's work without that of the
        // case before.
        kal_gpu_testctl_reset();
        Words records;
        // Record r is {r + 1, 1, 10 * r, 0}, 16 bytes. The values tell the records apart: draw 2,
        // for example, must show count 3 and first vertex 20.
        for (uint32_t r = 0; r < 4; ++r)
            records.insert(records.end(), {r + 1, 1, 10 * r, 0});
        const HostBuffer args(device, records);
        // The count is the second word and is read at byte offset 4. The 0 in front of it would
        // turn all draws empty if the offset were ignored.
        const HostBuffer count(device, {0, k.count});
        begin();
        __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
        enterPass();
        __vk_CmdDrawIndirectCount(cb, args.buffer, 0, count.buffer, 4, k.maxDraws, 16);
        leavePass();
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS) << k.name;
        ASSERT_EQ(submitAndWait(), VK_SUCCESS) << k.name;
        const std::vector<kal_gpu_work> d = indirectDraws();
        // The number of commands is fixed while recording, when the count is not yet known, so
        // draws past the count still appear here and are told apart by their zeros.
        ASSERT_EQ(d.size(), k.maxDraws) << k.name;
        for (size_t i = 0; i < d.size(); ++i) {
            const bool drawn = i < k.drawn;
            EXPECT_EQ(d[i].count, drawn ? i + 1 : 0u) << k.name << ", draw " << i;
            EXPECT_EQ(d[i].instanceCount, drawn ? 1u : 0u) << k.name << ", draw " << i;
            if (drawn) {
                EXPECT_EQ(d[i].first, 10 * i) << k.name;
            }
        }
        // The recording refers to args and count, which are destroyed at the end of this round.
        // Resetting first drops those references and readies the command buffer for the next
        // begin.
        ASSERT_EQ(__vk_ResetCommandPool(device, pool, 0), VK_SUCCESS);
    }
}

TEST_F(DrawOnGpu, IndexedIndirectDrawsReadFiveWordRecords) {
    const HostBuffer index(device, {0, 1, 2});
    // The record starts after four words, at byte 16, and reads index count 6, instances 2, first
    // index 3, vertex offset 7 and first instance 1. The zeros in front show that the offset is
    // honoured.
    const HostBuffer args(device, {0, 0, 0, 0, 6, 2, 3, 7, 1});
    const HostBuffer count(device, {1});
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    __vk_CmdBindIndexBuffer(cb, index.buffer, 0, VK_INDEX_TYPE_UINT32);
    enterPass();
    // An ordinary indexed draw with first index 2 moves the index address by two indices. The
    // indirect draw after it must undo that, because its record has a first index of its own that
    // would otherwise be added on top.
    __vk_CmdDrawIndexed(cb, 3, 1, 2, 0, 0);
    __vk_CmdDrawIndexedIndirectCount(cb, args.buffer, 16, count.buffer, 0, 4, 20);
    EXPECT_EQ(c()->indexBinding.varno5_firstIndex, 0u) << "the indirect draw starts at 0";
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    // Four draws of the maximum; the three past the count of 1 are empty.
    const std::vector<kal_gpu_work> d = indirectDraws();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].indexed, 1u);
    // All five values differ, so two fields read in the wrong order would not pass unnoticed.
    EXPECT_EQ(
        (Words{d[0].count, d[0].instanceCount, d[0].firstIndex, d[0].first, d[0].firstInstance}),
        (Words{6, 2, 3, 7, 1}));
    for (size_t i = 1; i < d.size(); ++i)
        EXPECT_EQ((Words{d[i].count, d[i].instanceCount}), (Words{0, 0})) << "draw " << i;
}

// More records than one launch of the record-copy kernel covers: the
// second launch compares its records' own numbers with the count, so of
// 65,537 records with a count of 65,536 only the last is empty.
TEST_F(DrawOnGpu, CountDrawsPastOneLaunchKeepTheCount) {
    // One record more than the count, so exactly one draw has to come out empty. The expected
    // values put 65,534 as the last record of the first launch, which makes a launch 65,535
    // records long.
    constexpr uint32_t kRecords = 65537, kCount = 65536;
    VkBuffer records = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // 65,537 records of 16 bytes are 1,048,592 bytes, far more than a HostBuffer holds, so this
    // buffer is made and released by hand.
    ASSERT_EQ(__vki_CreateBoundBuffer(device, kRecords * 16, kRecords * 16, &records, &memory),
              VK_SUCCESS);
    auto *words = static_cast<uint32_t *>(__vk_FromHandle<__vkBuffer>(records)->memory->cpuPointer);
    for (uint32_t r = 0; r < kRecords; ++r) {
        // Each record has its own number as first vertex, which identifies it in the log even
        // though older draws have dropped out.
        const uint32_t record[4] = {1, 1, r, 0};
        std::memcpy(words + 4 * r, record, sizeof record);
    }
    const HostBuffer count(device, {kCount});
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    enterPass();
    __vk_CmdDrawIndirectCount(cb, records, 0, count.buffer, 0, kRecords, 16);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    // The log keeps the newest draws: the last two are records 65,535 and
    // 65,536, both copied by the second launch.
    const std::vector<kal_gpu_work> d = indirectDraws();
    // Three are needed because the checks below index back from the end.
    ASSERT_GE(d.size(), 3u);
    const kal_gpu_work &kept = d[d.size() - 2], &emptied = d.back();
    EXPECT_EQ((Words{kept.count, kept.instanceCount, kept.first}), (Words{1, 1, kCount - 1}));
    EXPECT_EQ((Words{emptied.count, emptied.instanceCount}), (Words{0, 0}));
    // Record 65,534, just before the launch boundary. Together with the two after it this shows
    // that no record is lost or repeated where the launches meet.
    const kal_gpu_work &firstLaunch = d[d.size() - 3];
    EXPECT_EQ((Words{firstLaunch.count, firstLaunch.first}), (Words{1, kCount - 2}));
    // Done before the buffer is destroyed, since the recording still refers to it.
    ASSERT_EQ(__vk_ResetCommandPool(device, pool, 0), VK_SUCCESS);
    __vk_DestroyBuffer(device, records, nullptr);
    __vk_FreeMemory(device, memory, nullptr);
}

// A count draw whose records or count word do not lie in their buffers,
// or whose records overlap, records nothing and fails the recording.
TEST_F(DrawOnGpu, CountDrawsOutsideTheirBuffersAreRefused) {
    const HostBuffer args(device, {3, 1, 0, 0});
    const HostBuffer count(device, {1});
    struct Case {
        const char *name;
        // All limits refer to the 4096 bytes of a HostBuffer. A record at 4084 would end at 4100;
        // the last of 300 records would end at 300 * 16 = 4800; a stride of 8 is less than the 16
        // bytes of a record; and a count word at 4094 would end at 4098.
        VkDeviceSize offset, countOffset;
        uint32_t maxDraws, stride;
    } cases[] = {{"record past the end", 4096 - 12, 0, 1, 16},
                 {"last record past the end", 0, 0, 300, 16},
                 {"records overlapping", 0, 0, 2, 8},
                 {"count word past the end", 0, 4096 - 2, 1, 16}};
    for (const Case &k : cases) {
        begin();
        __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
        enterPass();
        // Taken after the bind, so the comparison shows what the refused draw itself staged.
        const size_t before = c()->stagedCount;
        __vk_CmdDrawIndirectCount(cb, args.buffer, k.offset, count.buffer, k.countOffset,
                                  k.maxDraws, k.stride);
        EXPECT_EQ(c()->stagedCount, before) << k.name;
        leavePass();
        EXPECT_NE(__vk_EndCommandBuffer(cb), VK_SUCCESS) << k.name;
        // The recording has failed; resetting the pool lets the next case begin the same command
        // buffer with no error carried over.
        ASSERT_EQ(__vk_ResetCommandPool(device, pool, 0), VK_SUCCESS);
    }
}

// The same limits as for count draws, without a count buffer: the range is judged from offset,
// draw count and stride while recording, before the GPU could read past the end.
TEST_F(DrawOnGpu, IndirectDrawsOutsideTheirBuffersAreRefused) {
    const HostBuffer args(device, {3, 1, 0, 0});
    struct Case {
        const char *name;
        VkDeviceSize offset;
        uint32_t drawCount, stride;
    } cases[] = {{"record past the end", 4096 - 12, 1, 16},
                 {"last record past the end", 0, 300, 16},
                 {"records overlapping", 0, 2, 8}};
    for (const Case &k : cases) {
        begin();
        __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
        enterPass();
        __vk_CmdDrawIndirect(cb, args.buffer, k.offset, k.drawCount, k.stride);
        EXPECT_EQ(c()->stagedCount, 0u) << k.name;
        leavePass();
        EXPECT_NE(__vk_EndCommandBuffer(cb), VK_SUCCESS) << k.name;
        ASSERT_EQ(__vk_ResetCommandPool(device, pool, 0), VK_SUCCESS);
    }
}

} // namespace

namespace {

// ---- Direct draws (first instance and first index in the command) ----

/* The first word of a draw command with first instance. */
uint32_t directHeader(uint32_t indexed, uint32_t primitive, uint32_t instancesLow) {
    // Its fields are arranged like those of drawHeader, but the command is another one with its
    // own field helpers, so the two must not be mixed.
    return HW_CMD_DRAW_INSTANCED_HEADER | hw_cmd_draw_instanced_indexed(indexed) |
           hw_cmd_draw_instanced_primitive(primitive) |
           hw_cmd_draw_instanced_instances_low(instancesLow);
}

// The direct command is six words: header, count with the high part of the instance count, first
// vertex or vertex offset, first instance, first index, and a 0. Carrying the firsts here spares
// the base-vertex register load and the change of index address that ordinary draws need.
TEST(DrawWords, DirectCommandCarriesFirstInstanceAndFirstIndex) {
    struct Case {
        const char *name;
        // For indexed draws first is the vertex offset as a 32-bit pattern, so 0xFFFFFFFF stands
        // for -1. firstIndex counts for indexed draws alone; the last case passes 9 to a plain
        // draw and expects 0 in its place.
        uint32_t indexed, topology, instances, count, first, firstInstance, firstIndex;
        Words expected;
    } cases[] = {
        {"triangle list",
         0,
         VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
         1,
         3,
         0,
         0,
         0,
         {directHeader(0, HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST, 1), 3, 0, 0, 0, 0}},
        {"first instance",
         0,
         VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
         2,
         6,
         5,
         7,
         0,
         {directHeader(0, HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST, 2), 6, 5, 7, 0, 0}},
        {"instance count across both words",
         0,
         VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
         0x123456,
         0x1FFFFFF,
         0,
         0,
         0,
         // The count keeps its low 24 bits.
         {directHeader(0, HW_CMD_DRAW_PRIMITIVE_POINT_LIST, 0x3456),
          0x12u << HW_DRAW_INSTANCES_HIGH_SHIFT | (0x1FFFFFFu & HW_DRAW_COUNT_MASK), 0, 0, 0, 0}},
        {"indexed: vertex offset and first index",
         1,
         VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
         1,
         12,
         0xFFFFFFFF,
         3,
         9,
         {directHeader(1, HW_CMD_DRAW_PRIMITIVE_LINE_STRIP, 1), 12, 0xFFFFFFFF, 3, 9, 0}},
        {"non-indexed ignores a first index",
         0,
         VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
         1,
         4,
         0,
         0,
         9,
         {directHeader(0, HW_CMD_DRAW_PRIMITIVE_TRIANGLE_STRIP, 1), 4, 0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        const Words got = words([&](varno5_words *w) {
            varno5_emitDrawDirectCommand(w, k.indexed, varno5_primitiveCode(k.topology),
                                         k.instances, k.count, k.first, k.firstInstance,
                                         k.firstIndex);
        });
        EXPECT_TRUE(hwSameWords(got, k.expected)) << k.name;
    }
}

// Direct draws only, which draws() returns mixed with the ordinary ones.
std::vector<kal_gpu_work> directDraws() {
    std::vector<kal_gpu_work> out;
    for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
        kal_gpu_work w{};
        EXPECT_EQ(kal_gpu_testctl_work(i, &w), 0);
        if (w.kind == HW_CMD_DRAW_INSTANCED)
            out.push_back(w);
    }
    return out;
}

TEST_F(DrawOnGpu, DirectDrawsReachTheFrontEndWithTheirFirsts) {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(indexBuffer(256, &buffer, &memory));
    const uint32_t base = __vk_FromHandle<__vkDeviceMemory>(memory)->gpuAddress;

    // The pipeline names a view-index register although the pass has no multiview. The draw then
    // still has to load it, with 0, as checked at the end.
    chipPart.viewIndexReg = kViewIndexReg;
    ASSERT_NO_FATAL_FAILURE(beginWithViewport(1920, 1080));
    __vk_CmdBindIndexBuffer(cb, buffer, 16, VK_INDEX_TYPE_UINT32);
    enterPass();
    // Counts of 0 stage and emit nothing.
    EXPECT_EQ(varno5_drawDirect(c(), 0, 1, 0, 0), VK_SUCCESS);
    EXPECT_EQ(varno5_drawIndexedDirect(c(), 0, 1, 0, 0, 0), VK_SUCCESS);
    EXPECT_EQ(c()->stagedCount, 0u);
    // Arguments are count 3, instances 2, first vertex 4 and first instance 5, all different so
    // that each can be recognised in the work record.
    EXPECT_EQ(varno5_drawDirect(c(), 3, 2, 4, 5), VK_SUCCESS);
    EXPECT_EQ(c()->stagedCount, 0u);
    // Count 6, one instance, first index 3, vertex offset -2 and first instance 7. The negative
    // offset is accepted here, whereas the ordinary indexed draw refuses it.
    EXPECT_EQ(varno5_drawIndexedDirect(c(), 6, 1, 3, -2, 7), VK_SUCCESS);
    EXPECT_EQ(c()->stagedCount, 0u);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);

    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    // draws() counts both kinds. Its size equals that of directDraws() below, so no ordinary draw
    // was emitted and the two calls with a count of 0 left nothing.
    EXPECT_EQ(draws().size(), 2u);
    const std::vector<kal_gpu_work> d = directDraws();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].indexed, 0u);
    EXPECT_EQ(d[0].primitive, HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST);
    EXPECT_EQ(d[0].count, 3u);
    EXPECT_EQ(d[0].instanceCount, 2u);
    EXPECT_EQ(d[0].first, 4u);
    EXPECT_EQ(d[0].firstInstance, 5u);
    EXPECT_EQ(d[1].indexed, 1u);
    EXPECT_EQ(d[1].count, 6u);
    // -2 as a 32-bit two's complement number is 0xFFFFFFFE.
    EXPECT_EQ(d[1].first, 0xFFFFFFFEu) << "a negative vertex offset goes into the command";
    EXPECT_EQ(d[1].firstInstance, 7u);
    EXPECT_EQ(d[1].firstIndex, 3u);
    // drawIndex() counts ordinary draws alone, so the position of the second direct draw is looked
    // up here by its kind.
    size_t second = 0, seen = 0;
    for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
        kal_gpu_work w{};
        kal_gpu_testctl_work(i, &w);
        if (w.kind == HW_CMD_DRAW_INSTANCED && seen++ == 1)
            second = i;
    }
    EXPECT_EQ(reg(second, HW_VS_INDEX_ADDRESS), base + 16)
        << "the first index is in the command, not in the address";
    EXPECT_EQ(reg(second, kViewIndexReg), 0u) << "view index";
    uint32_t unused = 0;
    // Reading a register that was not loaded returns an error. Success would mean that the direct
    // draw still takes the base-vertex path of the ordinary draws.
    EXPECT_NE(kal_gpu_testctl_work_register(second, kBaseVertexReg, &unused), 0)
        << "no base-vertex register load";

    __vk_DestroyBuffer(device, buffer, nullptr);
    __vk_FreeMemory(device, memory, nullptr);
}

// After a direct draw the chips with feature TS_ALWAYS flush the colour cache
// for multisampled pipelines only; the pipeline's multisample mode is the
// device's layout on chips with feature WIDE_TILES even for one sample, so it
// does not decide.
TEST_F(DrawOnGpu, DirectDrawsFlushAfterMultisampledPipelinesOnly) {
    RowCopy row(dev());
    ASSERT_TRUE(hwSetFeature(&row.row, HW_FEATURE_TS_ALWAYS, true));
    // Stays in force for both recordings and their submission; the destructor puts the device's
    // row back when the test body ends.
    row.use();
    // The same non-zero mode in both rounds. Just pipeline.multisampled differs between them, so
    // the flush count can depend on nothing else.
    chipPart.msaaMode = 1;
    for (const uint32_t multisampled : {0u, 1u}) {
        SCOPED_TRACE(multisampled);
        pipeline.multisampled = multisampled;
        /* Begins again: the recording starts over. */
        ASSERT_NO_FATAL_FAILURE(beginWithViewport(64, 64));
        enterPass();
        ASSERT_EQ(varno5_drawDirect(c(), 3, 1, 0, 0), VK_SUCCESS);
        leavePass();
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
        ASSERT_EQ(submitAndWait(), VK_SUCCESS);
        /* The loads between the draw command and the end of the stream. */
        const size_t last = kal_gpu_testctl_commit_count() - 1;
        // Room for 65,536 words. The raw words are needed besides the decoded commands because the
        // value is read at its place in the stream.
        std::vector<uint32_t> words(1u << 16);
        const int64_t n = kal_gpu_testctl_commit_words(last, 0, words.data(), words.size());
        ASSERT_GT(n, 0);
        const std::vector<kal_cmd> cmds = lastCommit();
        // Loads ahead of the draw belong to the begin words and the pipeline switch and may flush
        // colour too, so collecting starts only once the draw command has been passed.
        bool drawn = false;
        std::vector<uint32_t> flushes;
        for (const kal_cmd &k : cmds) {
            if (k.opcode == HW_CMD_DRAW_INSTANCED)
                drawn = true;
            else if (drawn && k.opcode == HW_CMD_LOAD_STATE && k.reg == HW_FE_CACHE_FLUSH &&
                     k.offset + 1 < static_cast<uint64_t>(n))
                flushes.push_back(words[k.offset + 1]);
        }
        ASSERT_TRUE(drawn);
        // Counts flushes of colour alone. A load with another value after the draw, for example
        // one with further bits, is not counted, and the multisampled round must have exactly one.
        EXPECT_EQ(std::count(flushes.begin(), flushes.end(), kFlushColor),
                  multisampled != 0 ? 1 : 0);
    }
}

// A recording keeps the words of its last kind of draw and patches them
// with each draw's numbers: a draw of another kind, after another pipeline
// is bound or with another chip row gets its own words, not the last ones.
TEST_F(DrawOnGpu, DrawWordsFollowTheKindThePipelineAndTheRowOfEachDraw) {
    /* A second pipeline whose base vertex goes to another register. */
    __vkPipeline other = pipeline;
    std::unique_ptr<varno5_pipeline> otherChip{new varno5_pipeline{}};
    // Copies everything, including the pointer to the baked words, so the two pipelines differ in
    // nothing but the base-vertex register set next.
    otherChip->draw = chipPart;
    otherChip->draw.baseVertexReg = kViewIndexReg;
    other.chipPipeline = otherChip.get();
    /* The device's row with the flush-after-draw feature turned over. */
    RowCopy row(dev());
    // Taken from the device's own row, so the case works for chips with and without the feature:
    // the copy has whichever setting the device does not.
    const bool ownFlush = varno5_feature(row.own, HW_FEATURE_NO_FLUSH_AFTER_DRAW) != 0;
    ASSERT_TRUE(hwSetFeature(&row.row, HW_FEATURE_NO_FLUSH_AFTER_DRAW, !ownFlush));

    ASSERT_NO_FATAL_FAILURE(beginWithViewport(64, 64));
    enterPass();
    // Five draws, each made to go wrong if the kept words were reused: ordinary, direct, ordinary
    // again, one after another pipeline, one after another row. Counts and firsts run from 3 to 12
    // without repeats, except for the direct draw's instances, so a stale number shows which draw
    // it came from.
    ASSERT_EQ(varno5_draw(c(), 3, 1, 4, 0), VK_SUCCESS);
    ASSERT_EQ(varno5_drawDirect(c(), 5, 2, 6, 1), VK_SUCCESS);
    ASSERT_EQ(varno5_draw(c(), 7, 1, 8, 0), VK_SUCCESS);
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, reinterpret_cast<VkPipeline>(&other));
    ASSERT_EQ(varno5_draw(c(), 9, 1, 10, 0), VK_SUCCESS);
    row.use();
    ASSERT_EQ(varno5_draw(c(), 11, 1, 12, 0), VK_SUCCESS);
    // Back to the device's row before the recording is ended, so that the end words and the
    // submission do not depend on the copy.
    row.useOwn();
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);

    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    /* The base-vertex register each draw's words load and its value then:
     * a direct draw loads none, the last value stays. */
    struct Expected {
        // baseVertexReg is the register to read and baseVertex the value it must hold at that
        // draw. After the switch to the other pipeline it is kViewIndexReg, loaded with 10 and
        // then 12.
        uint32_t kind, count, first, baseVertexReg, baseVertex;
    } const expected[] = {
        {HW_CMD_DRAW, 3, 4, kBaseVertexReg, 4},   {HW_CMD_DRAW_INSTANCED, 5, 6, kBaseVertexReg, 4},
        {HW_CMD_DRAW, 7, 8, kBaseVertexReg, 8},   {HW_CMD_DRAW, 9, 10, kViewIndexReg, 10},
        {HW_CMD_DRAW, 11, 12, kViewIndexReg, 12},
    };
    const std::vector<size_t> at = drawWorks();
    ASSERT_EQ(at.size(), std::size(expected));
    for (size_t i = 0; i < at.size(); ++i) {
        SCOPED_TRACE(i);
        kal_gpu_work w{};
        ASSERT_EQ(kal_gpu_testctl_work(at[i], &w), 0);
        EXPECT_EQ(w.kind, expected[i].kind);
        EXPECT_EQ(w.primitive, HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST);
        EXPECT_EQ(w.count, expected[i].count);
        EXPECT_EQ(w.first, expected[i].first);
        EXPECT_EQ(reg(at[i], expected[i].baseVertexReg), expected[i].baseVertex) << "base vertex";
    }
    /* The flush-after-draw loads: one before each draw on a row with the
     * feature. */
    const std::vector<kal_cmd> cmds = lastCommit();
    const auto loads = std::count_if(cmds.begin(), cmds.end(), [](const kal_cmd &k) {
        return k.opcode == HW_CMD_LOAD_STATE && k.reg == HW_FE_FLUSH_AFTER_DRAW;
    });
    // Four draws use the device's row and the fifth uses the copy with the feature turned over. If
    // the device has the feature, the first four each bring a load and the fifth none; if not, the
    // fifth alone does.
    EXPECT_EQ(loads, (ownFlush ? 4 : 0) + (ownFlush ? 0 : 1));
}

} // namespace

namespace {

// ---- Patch-list index split ----

// Every chunk is non-empty, they cover the indices in order, and no patch's
// last index lies at a 64-byte boundary past the chunk's start in the copy.
void expectSoundChunks(const std::vector<varno5_splitChunk> &chunks, uint32_t count, uint32_t s,
                       uint32_t controlPoints, const char *name) {
    // Bytes of one patch, s being the size of an index. Offsets and lengths are all in bytes and
    // kept in 64 bits, so large counts cannot wrap.
    const uint64_t patch = uint64_t{controlPoints} * s;
    uint64_t next = 0;
    for (const varno5_splitChunk &c : chunks) {
        EXPECT_GT(c.length, 0u) << name;
        // Each chunk has to start where the last one ended, which rules out gaps, overlaps and a
        // changed order at once.
        EXPECT_EQ(c.offset, next) << name;
        next += c.length;
        // Starts at the last index of the patch in which the chunk begins and goes on patch by
        // patch. For 3 points of 2 bytes a patch is 6 bytes and its last index lies at 4, then 10,
        // 16 and so on up to 64.
        for (uint64_t end = c.offset / patch * patch + patch - s; end < c.offset + c.length;
             end += patch) {
            if (end < c.offset)
                continue;
            // Position in the copy, measured from a 64-byte boundary: the chunk's data begins pad
            // bytes after one. With 33 points of 4 bytes the first patch's last index is 128 bytes
            // in, on a boundary; a pad of 4 moves it to 132.
            const uint64_t at = c.pad + (end - c.offset);
            EXPECT_FALSE(at >= 64 && at % 64 == 0) << name << ": patch ending at " << end;
        }
    }
    // The running total must reach the whole draw, so that no indices are dropped at the end.
    EXPECT_EQ(next, uint64_t{count} * s) << name;
}

TEST(PatchSplit, ChunksNeverEndAPatchOnABoundaryAndNeverAreEmpty) {
    struct Case {
        const char *name;
        uint32_t count, size, controlPoints;
        // Offset, length and pad in bytes. With 33 points of 4 bytes a patch is 132 bytes, and
        // from a pad of 4 the m-th patch has its last index at 132 * m. That first meets a
        // multiple of 64 at m = 16, so 15 patches, 1980 bytes, fit into one chunk and the other
        // 660 bytes go into the next.
        std::vector<varno5_splitChunk> expected;
    } cases[] = {
        {"3 points, 16-bit: a patch ends at 64",
         100,
         2,
         3,
         {{0, 60, 0}, {60, 60, 0}, {120, 60, 0}, {180, 20, 0}}},
        {"whole draw inside 64 bytes", 30, 2, 3, {{0, 60, 0}}},
        {"1 point: every index ends a patch",
         100,
         2,
         1,
         {{0, 64, 0}, {64, 64, 0}, {128, 64, 0}, {192, 8, 0}}},
        // The first patch's last index is 128 bytes in: a chunk starting
        // on a boundary would be empty, so it starts one index past one.
        {"33 points, 32-bit", 660, 4, 33, {{0, 1980, 4}, {1980, 660, 4}}},
        {"33 points, 32-bit, one patch", 33, 4, 33, {{0, 132, 4}}},
        {"33 points, 32-bit, partial patch only", 20, 4, 33, {{0, 80, 0}}},
    };
    for (const Case &k : cases) {
        const std::vector<varno5_splitChunk> got =
            varno5_splitChunks(k.count, k.size, k.controlPoints);
        ASSERT_EQ(got.size(), k.expected.size()) << k.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].offset, k.expected[i].offset) << k.name << " chunk " << i;
            EXPECT_EQ(got[i].length, k.expected[i].length) << k.name << " chunk " << i;
            EXPECT_EQ(got[i].pad, k.expected[i].pad) << k.name << " chunk " << i;
        }
        expectSoundChunks(got, k.count, k.size, k.controlPoints, k.name);
    }
    // Runs the general rules over 1 to 40 control points with both index sizes, 1000 indices each,
    // to reach combinations that the table does not spell out.
    for (uint32_t cp = 1; cp <= 40; ++cp)
        for (uint32_t s : {2u, 4u})
            expectSoundChunks(varno5_splitChunks(1000, s, cp), 1000, s, cp, "sweep");
}

// Traced for two cases: 3 points of 2 bytes from an aligned address have a patch's last index at
// byte 64, so a split is needed, but 30 such indices end at byte 60, ahead of the first boundary,
// and need none. With 32 points of 4 bytes the last index lies at 124, 252 and so on, which is no
// multiple of 64.
TEST(PatchSplit, NeededOnlyWhenAPatchEndsOnABoundary) {
    struct Case {
        const char *name;
        uint64_t address;
        uint32_t count, size, controlPoints;
        bool expected;
    } cases[] = {
        {"33 points, 32-bit, unaligned", 0x1004, 660, 4, 33, true},
        {"aligned, even control points", 0x1000, 660, 4, 32, false},
        {"last index 64 bytes in", 0x1004, 660, 4, 17, false},
        {"aligned, odd control points", 0x1000, 100, 2, 3, true},
        {"aligned, odd, ends before the first boundary", 0x1000, 30, 2, 3, false},
        {"no control points", 0x1004, 660, 4, 0, false},
    };
    for (const Case &k : cases)
        EXPECT_EQ(varno5_splitNeeded(k.address, k.count, k.size, k.controlPoints), k.expected)
            << k.name;
}

// Goes from the split through to the copies the GPU drew from. Each split draw gives two chunks,
// 495 and 165 indices, as worked out for 33 points of 4 bytes in the table above.
TEST_F(DrawOnGpu, PatchListSplitDrawsEachChunkFromItsOwnCopy) {
    constexpr uint32_t kCount = 660, kOffset = 4;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // The buffer ends exactly with the last of the 660 indices, so the later call with kCount + 1
    // reaches 4 bytes past it and must be refused.
    ASSERT_NO_FATAL_FAILURE(indexBuffer(kOffset + kCount * 4, &buffer, &memory));
    __vkDeviceMemory *m = __vk_FromHandle<__vkDeviceMemory>(memory);
    ASSERT_NE(m->cpuPointer, nullptr);
    std::vector<uint32_t> indices(kCount);
    // Index i holds 1000 + i, so every word in a copy tells which source index it came from.
    for (uint32_t i = 0; i < kCount; ++i)
        indices[i] = 1000 + i;
    std::memcpy(static_cast<uint8_t *>(m->cpuPointer) + kOffset, indices.data(), kCount * 4);

    pipeline.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
    pipeline.patchControlPoints = 33;
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    __vk_CmdBindIndexBuffer(cb, buffer, kOffset, VK_INDEX_TYPE_UINT32);
    enterPass();
    ASSERT_EQ(varno5_splitDrawIndexedPatchList(c(), kCount, 1, 0, 0), VK_SUCCESS);
    EXPECT_EQ(c()->stagedCount, 0u);
    // The same draw again. It must get copies of its own: the GPU runs both after recording has
    // finished, so reusing the memory could change indices the first draw has yet to read.
    ASSERT_EQ(varno5_splitDrawIndexedPatchList(c(), kCount, 1, 0, 0), VK_SUCCESS);
    // The application's index buffer comes back for the next plain draw.
    ASSERT_EQ(varno5_drawIndexed(c(), 3, 1, 0, 0, 0), VK_SUCCESS);
    // Indices outside the buffer are refused, nothing staged.
    EXPECT_NE(varno5_splitDrawIndexedPatchList(c(), kCount + 1, 1, 0, 0), VK_SUCCESS);
    EXPECT_EQ(c()->stagedCount, 0u);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);

    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    const std::vector<kal_gpu_work> d = draws();
    // Two chunks for each of the two split draws and one plain draw; the refused call adds none.
    ASSERT_EQ(d.size(), 5u);
    const uint32_t counts[5] = {495, 165, 495, 165, 3};
    std::vector<uint32_t> addresses;
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(d[i].indexed, 1u) << i;
        EXPECT_EQ(d[i].primitive, HW_CMD_DRAW_PRIMITIVE_PATCH_LIST) << i;
        EXPECT_EQ(d[i].count, counts[i]) << i;
        addresses.push_back(reg(drawIndex(i), HW_VS_INDEX_ADDRESS));
    }
    // Source index at which each chunk starts: 1980 bytes are 495 indices.
    const uint32_t first[4] = {0, 495, 0, 495};
    for (size_t i = 0; i < 4; ++i) {
        const uint32_t a = addresses[i];
        EXPECT_EQ(a % 64, 4u) << "chunk " << i << " starts one index past a boundary";
        const auto *copy = static_cast<const uint32_t *>(kal_gpu_testctl_gpu_to_cpu(a));
        ASSERT_NE(copy, nullptr) << i;
        for (uint32_t k = 0; k < counts[i]; ++k)
            ASSERT_EQ(copy[k], indices[first[i] + k]) << "chunk " << i << " index " << k;
        // The first patch's last index is 32 indices, 128 bytes, into the chunk, and each further
        // patch adds 33 * 4 = 132 bytes.
        for (uint32_t end = a + 128; end < a + counts[i] * 4; end += 132)
            EXPECT_NE(end % 64, 0u) << "chunk " << i << ": a patch ends on a boundary";
    }
    const bool apart = addresses[2] >= addresses[1] + 165 * 4 || addresses[0] >= addresses[3] + 4;
    EXPECT_TRUE(apart) << "the second split draw has memory of its own";
    // The split draws had pointed the index address at their copies. The plain draw must load the
    // application's address again, since no new bind tells it to.
    EXPECT_EQ(addresses[4], m->gpuAddress + kOffset);

    __vk_DestroyBuffer(device, buffer, nullptr);
    __vk_FreeMemory(device, memory, nullptr);
}

} // namespace

namespace {

// ---- Device-group render areas ----

Words areaWords(uint32_t l, uint32_t t, uint32_t r, uint32_t b) {
    // Works out the two clip words from right and bottom: the low half is dropped, then 0xFFFF or
    // 0xFFFFF is added. For bottom 0x6E1111 this gives 0x6E0000 + 0xFFFFF = 0x7DFFFF. It does not
    // hold at an edge of 8192, where right and bottom are special values, so that case writes its
    // words out.
    return hwCat({hwLoadFixed(HW_PA_SCISSOR_LEFT, {l}), hwLoadFixed(HW_PA_SCISSOR_TOP, {t}),
                  hwLoadFixed(HW_PA_SCISSOR_RIGHT, {r}), hwLoadFixed(HW_PA_SCISSOR_BOTTOM, {b}),
                  hwLoadFixed(HW_PA_CLIP_RIGHT, {(r & 0xFFFF0000u) | 0xFFFFu}),
                  hwLoadFixed(HW_PA_CLIP_BOTTOM, {(b & 0xFFFF0000u) + 0xFFFFFu})});
}

// Each device selected by the mask gets six scissor loads of its own, cut to the attachment, the
// viewport and that device's area. In the last case the scissor from -5 to 3995 becomes 0 to 1920,
// and device 1's area then moves its left edge to 960.
TEST(DeviceRenderArea, EachDeviceNarrowsTheScissorByItsArea) {
    const Words empty = areaWords(0x10000, 0x10000, 0x10000, 0x11111);
    struct Case {
        const char *name;
        VkRect2D scissor;
        VkViewport viewport;
        uint32_t aw, ah;
        std::vector<VkRect2D> areas;
        // Bit i selects areas[i]. With 0x2 the first area is skipped, although it is in the list,
        // and words for one device are emitted.
        uint32_t deviceMask;
        Words expected;
        // One byte for each emitted load, holding the bit of the device it is meant for, so six
        // equal bytes for each selected device.
        std::vector<uint8_t> masks;
    } cases[] = {
        {"areas off the scissor: both empty",
         {{0, 0}, {1920, 1080}},
         {0, 0, 1920, 1080, 0, 1},
         1920,
         1080,
         {{{2000, 0}, {100, 100}}, {{0, 2000}, {50, 50}}},
         0x3,
         {},
         {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}},
        {"one device, scissor inside its area",
         {{10, 10}, {100, 100}},
         {0, 0, 1920, 1080, 0, 1},
         1920,
         1080,
         {{{0, 0}, {960, 1080}}},
         0x1,
         areaWords(0xA0000, 0xA0000, 0x6E0000, 0x6E1111),
         {1, 1, 1, 1, 1, 1}},
        {"area edge at 0x2000",
         {{0, 0}, {8192, 8192}},
         {0, 0, 8192, 8192, 0, 1},
         8192,
         8192,
         {{{0, 0}, {8192, 8192}}},
         0x1,
         hwCat({hwLoadFixed(HW_PA_SCISSOR_LEFT, {0}), hwLoadFixed(HW_PA_SCISSOR_TOP, {0}),
                hwLoadFixed(HW_PA_SCISSOR_RIGHT, {0x1FFFFEE7}),
                hwLoadFixed(HW_PA_SCISSOR_BOTTOM, {0x1FFFFEEF}),
                hwLoadFixed(HW_PA_CLIP_RIGHT, {0x2000FFFF}),
                hwLoadFixed(HW_PA_CLIP_BOTTOM, {0x200FFFFF})}),
         {1, 1, 1, 1, 1, 1}},
        {"flipped viewport, device 1 only, scissor clamped to the attachment",
         {{-5, 0}, {4000, 4000}},
         {0, 1080, 1920, -1080, 0, 1},
         1920,
         1080,
         {{{0, 0}, {10, 10}}, {{960, 0}, {960, 1080}}},
         0x2,
         areaWords(960u << 16, 0, 1920u << 16, (1080u << 16) + 0x1111),
         {2, 2, 2, 2, 2, 2}},
    };
    // Both devices come out empty, so the expected stream is the empty scissor twice, once for
    // each device.
    cases[0].expected = empty;
    cases[0].expected.insert(cases[0].expected.end(), empty.begin(), empty.end());
    for (const Case &k : cases) {
        // Room for eight devices of six loads. The filler 0xEE is no mask that a case expects, so
        // an entry left unwritten fails the comparison.
        std::vector<uint8_t> masks(48, 0xEE);
        uint32_t devices = 0;
        const Words got = words([&](varno5_words *w) {
            // The return value is the number of devices written. words() runs this lambda twice,
            // so masks is filled on the counting pass too and must come out the same again.
            devices = varno5_emitDeviceRenderAreas(
                &k.scissor, &k.viewport, k.aw, k.ah, k.areas.data(),
                static_cast<uint32_t>(k.areas.size()), k.deviceMask, masks.data(), w);
        });
        EXPECT_TRUE(hwSameWords(got, k.expected)) << k.name;
        EXPECT_EQ(devices * 6, k.masks.size()) << k.name;
        EXPECT_EQ(std::vector<uint8_t>(masks.begin(), masks.begin() + k.masks.size()), k.masks)
            << k.name;
    }
}

} // namespace

namespace {

// The split runs only for the detected application, from the first index,
// on chips without the fix; every other indexed draw is drawn as it is.
TEST_F(DrawOnGpu, PatchListSplitOnlyForTheApplicationThatNeedsIt) {
    // Read from the device's own row, so the expectations suit a chip with the fix as well as one
    // without.
    const bool fixed = varno5_feature(dev()->row3d, HW_FEATURE_SPLIT_DRAWS_OFF) != 0;
    struct Case {
        const char *name;
        // 50 is the application number for which the split is expected. The other two cases each
        // change one condition and expect the draw to go through whole.
        uint32_t application, firstIndex;
        bool split;
    } const cases[] = {
        {"detected application", 50, 0, !fixed},
        {"other application", 0, 0, false},
        {"first index not 0", 50, 3, false},
    };
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(indexBuffer(4 + 660 * 4, &buffer, &memory));
    pipeline.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
    pipeline.patchControlPoints = 33;
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    __vk_CmdBindIndexBuffer(cb, buffer, 4, VK_INDEX_TYPE_UINT32);
    enterPass();
    for (const Case &k : cases) {
        // Set anew before each call, so the choice must be made when the draw is recorded and not
        // once when the device is created.
        dev()->physicalDevice->instance->applicationId = k.application;
        ASSERT_EQ(varno5_splitDrawIndexed(c(), 600, 1, k.firstIndex, 0, 0), VK_SUCCESS) << k.name;
    }
    dev()->physicalDevice->instance->applicationId = 0;
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    std::vector<uint32_t> expected;
    for (const Case &k : cases) {
        if (k.split) {
            // 600 indices are 2400 bytes. The first chunk takes 15 patches of 33, which is 495
            // indices, and the other 105 form the second.
            expected.push_back(495);
            expected.push_back(105);
        } else {
            expected.push_back(600);
        }
    }
    std::vector<uint32_t> counts;
    for (const kal_gpu_work &w : draws())
        counts.push_back(w.count);
    EXPECT_EQ(counts, expected);
    __vk_DestroyBuffer(device, buffer, nullptr);
    __vk_FreeMemory(device, memory, nullptr);
}

// Under multiview a direct draw runs once per view with that view's index
// and, unlike the ordinary draws, without the semaphore/stall pair.
TEST_F(DrawOnGpu, DirectDrawsRunOncePerView) {
    // Views 1 and 3, neither equal to its place in the list, so a register filled with the loop
    // position instead of the view's index would show.
    __vkMultiviewSubpass subpass{{1, 3}, 2, 1, 0};
    __vkMultiview multiview{};
    useMultiview(&subpass, &multiview);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    enterPass();
    EXPECT_EQ(varno5_drawDirect(c(), 3, 1, 2, 4), VK_SUCCESS);
    EXPECT_EQ(c()->stagedCount, 0u);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    const std::vector<kal_gpu_work> d = directDraws();
    ASSERT_EQ(d.size(), 2u);
    uint32_t views[2] = {};
    size_t seen = 0;
    // Stops after two views, the size of the array, so the loop cannot write past it whatever the
    // log holds.
    for (size_t i = 0; i < kal_gpu_testctl_work_count() && seen < 2; ++i) {
        kal_gpu_work w{};
        kal_gpu_testctl_work(i, &w);
        if (w.kind == HW_CMD_DRAW_INSTANCED)
            views[seen++] = reg(i, kViewIndexReg);
    }
    EXPECT_EQ(views[0], 1u);
    EXPECT_EQ(views[1], 3u);
    for (const kal_gpu_work &w : d) {
        EXPECT_EQ(w.count, 3u);
        EXPECT_EQ(w.first, 2u);
        EXPECT_EQ(w.firstInstance, 4u);
    }
    const std::vector<kal_cmd> cmds = lastCommit();
    const size_t n = cmds.size();
    // Between the two draws (the second view's) no semaphore/stall pair.
    std::vector<size_t> at;
    for (size_t i = 0; i < n; ++i)
        if (cmds[i].opcode == HW_CMD_DRAW_INSTANCED)
            at.push_back(i);
    ASSERT_EQ(at.size(), 2u);
    // Only the stretch between the two draws is searched, as begin words, the first draw's marker
    // pair and the end of the recording may hold stalls of their own.
    for (size_t i = at[0]; i < at[1]; ++i)
        EXPECT_NE(cmds[i].opcode, HW_CMD_STALL) << "no semaphore/stall pair after a direct draw";
    // One command lies between the draw and its post-draw command on this chip, so the index is 2
    // and not 1.
    EXPECT_EQ(cmds[at[0] + 2].opcode, HW_CMD_POST_DRAW);
}

// A render pass begun with per-device render areas narrows the scissor of
// its draws to each device's area; the same pass begun again without them
// draws with the plain scissor.
TEST_F(DrawOnGpu, DeviceRenderAreasNarrowTheScissorOfDraws) {
    // Uses a real render pass and framebuffer rather than enterPass(), because the device areas
    // arrive through vkCmdBeginRenderPass. The subpass has no attachments.
    VkSubpassDescription sd{};
    sd.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.subpassCount = 1;
    rci.pSubpasses = &sd;
    VkRenderPass rp = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateRenderPass(device, &rci, nullptr, &rp), VK_SUCCESS);
    VkFramebufferCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fci.renderPass = rp;
    fci.width = 256;
    fci.height = 128;
    fci.layers = 1;
    VkFramebuffer fb = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateFramebuffer(device, &fci, nullptr, &fb), VK_SUCCESS);

    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    const VkViewport vp{0, 0, 256, 128, 0, 1};
    const VkRect2D sc{{0, 0}, {256, 128}};
    __vk_CmdSetViewport(cb, 0, 1, &vp);
    __vk_CmdSetScissor(cb, 0, 1, &sc);
    // From 16, 8 with size 64 x 32, so it ends at 80 and 40. These edges replace the scissor's 0,
    // 0, 256 and 128 in the first draw.
    const VkRect2D area = {{16, 8}, {64, 32}};
    VkDeviceGroupRenderPassBeginInfo group{};
    group.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO;
    // Selects device 0 alone, matching the single area given.
    group.deviceMask = 1;
    group.deviceRenderAreaCount = 1;
    group.pDeviceRenderAreas = &area;
    VkRenderPassBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    bi.pNext = &group;
    bi.renderPass = rp;
    bi.framebuffer = fb;
    bi.renderArea = sc;
    __vk_CmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    __vk_CmdEndRenderPass(cb);
    // The second begin carries no areas. It has to drop those of the first and make the scissor be
    // emitted again, although the application has set neither viewport nor scissor in between.
    bi.pNext = nullptr;
    __vk_CmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    __vk_CmdEndRenderPass(cb);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);

    std::vector<size_t> at;
    for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
        kal_gpu_work w{};
        kal_gpu_testctl_work(i, &w);
        if (w.kind == HW_CMD_DRAW || w.kind == HW_CMD_DRAW_INSTANCED)
            at.push_back(i);
    }
    ASSERT_EQ(at.size(), 2u);
    // Expected value of each register at the first and second draw. For the bottom edge these are
    // (40 << 16) + 0x1111 with the area and (128 << 16) + 0x1111 without.
    const struct {
        uint32_t reg, withArea, without;
    } rows[] = {
        {HW_PA_SCISSOR_LEFT, 16u << 16, 0},
        {HW_PA_SCISSOR_TOP, 8u << 16, 0},
        {HW_PA_SCISSOR_RIGHT, 80u << 16, 256u << 16},
        {HW_PA_SCISSOR_BOTTOM, (40u << 16) + 0x1111u, (128u << 16) + 0x1111u},
        {HW_PA_CLIP_RIGHT, 80u << 16 | 0xFFFFu, 256u << 16 | 0xFFFFu},
        {HW_PA_CLIP_BOTTOM, (40u << 16) + 0xFFFFFu, (128u << 16) + 0xFFFFFu},
    };
    for (const auto &k : rows) {
        EXPECT_EQ(reg(at[0], k.reg), k.withArea) << std::hex << k.reg;
        EXPECT_EQ(reg(at[1], k.reg), k.without) << std::hex << k.reg;
    }
    __vk_DestroyFramebuffer(device, fb, nullptr);
    __vk_DestroyRenderPass(device, rp, nullptr);
}

} // namespace

namespace {

// On the stand-in chip (feature INDIRECT_FIRST_INSTANCE) device creation binds the direct
// draws to slots 11 and 12: vkCmdDraw and vkCmdDrawIndexed reach the front
// end as direct draws carrying their firsts.
class DirectDrawChip : public DrawOnGpu {
  protected:
    void SetUp() override {
        // Has to be cleared before the base SetUp runs, since that is where it is read and the
        // chip table would be overwritten.
        pinOrdinaryDraws = false;
        DrawOnGpu::SetUp();
    }
};

// The feature is checked first, because the binding depends on it: on a chip row without it the
// two slots would rightly hold the ordinary draws and the rest of the case would mean nothing.
TEST_F(DirectDrawChip, CmdDrawsGoThroughTheDirectDraws) {
    ASSERT_NE(qxChipFlag(c()->device->row3d, HW_FEATURE_INDIRECT_FIRST_INSTANCE), 0);
    EXPECT_EQ(c()->device->chipTable->draw, &varno5_drawDirect);
    EXPECT_EQ(c()->device->chipTable->drawIndexed, &varno5_drawIndexedDirect);
    ASSERT_NO_FATAL_FAILURE(beginWithViewport(1920, 1080));
    enterPass();
    // First vertex 7 and first instance 1 must both turn up in the one direct draw below, which
    // shows that the API call passes its arguments on in the right order.
    __vk_CmdDraw(cb, 3, 2, 7, 1);
    leavePass();
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    const std::vector<kal_gpu_work> d = directDraws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].count, 3u);
    EXPECT_EQ(d[0].instanceCount, 2u);
    EXPECT_EQ(d[0].first, 7u);
    EXPECT_EQ(d[0].firstInstance, 1u);
}

} // namespace

} // namespace varno5_draw_test
