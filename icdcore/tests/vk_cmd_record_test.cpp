// Command recording: what the vkCmd* commands store in the recorded state
// and which chip-table calls they make, read from a call log of stand-in
// chip slots; and that a recording whose chip work could not be done is
// reported by vkEndCommandBuffer, never passed off as complete.
#include "gpu_hw.h"
#include "hw_expect.h"
#include "kal_gpu_testctl.h"
#include "kal_os.h"
#include "vk_chip_call_log.h"

namespace {

using namespace icdtest;

// ---- Dynamic state ----

// Each setter stores its values and sets exactly its own dirty bit.
TEST_F(Record, DynamicSettersStoreTheirValueAndMarkTheirBit) {
    // Every component differs, so a swapped field or slot shows. Written from viewport 3 on, vp[0]
    // lands in slot 3 (height 4) and vp[1] in slot 4 (x 5).
    const VkViewport vp[2] = {{1, 2, 3, 4, 0, 1}, {5, 6, 7, 8, 0, 1}};
    const VkRect2D sc[1] = {{{9, 10}, {11, 12}}};
    const float blend[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    // A reference to the live state rather than a copy: the stored checks below run after each
    // setter and must see what it wrote.
    const __vkDynamicState &d = c()->dynamic;
    // One row for each setter: set runs the command, bit is the entire dirty word expected
    // afterwards, and stored reads the value back. The lambdas capture by reference, so they are
    // valid only inside this test.
    struct Case {
        const char *name;
        std::function<void()> set;
        uint32_t bit;
        std::function<bool()> stored;
    } cases[] = {
        {"viewport", [&] { __vk_CmdSetViewport(cb, 3, 2, vp); }, __VK_DYNAMIC_VIEWPORT,
         [&] { return d.viewports[4].x == 5 && d.viewports[3].height == 4; }},
        {"scissor", [&] { __vk_CmdSetScissor(cb, 15, 1, sc); }, __VK_DYNAMIC_SCISSOR,
         [&] { return d.scissors[15].extent.height == 12; }},
        {"line width", [&] { __vk_CmdSetLineWidth(cb, 2.5f); }, __VK_DYNAMIC_LINE_WIDTH,
         [&] { return d.lineWidth == 2.5f; }},
        {"depth bias", [&] { __vk_CmdSetDepthBias(cb, 1, 2, 3); }, __VK_DYNAMIC_DEPTH_BIAS,
         [&] {
             // vkCmdSetDepthBias takes constant factor, clamp and slope factor in that order. The
             // values 1, 2, 3 are distinct so that an exchange of clamp and slope cannot pass.
             return d.depthBiasConstantFactor == 1 && d.depthBiasClamp == 2 &&
                    d.depthBiasSlopeFactor == 3;
         }},
        {"blend", [&] { __vk_CmdSetBlendConstants(cb, blend); }, __VK_DYNAMIC_BLEND_CONSTANTS,
         [&] { return d.blendConstants[3] == 0.4f; }},
        {"depth bounds", [&] { __vk_CmdSetDepthBounds(cb, 0.25f, 0.75f); },
         __VK_DYNAMIC_DEPTH_BOUNDS,
         [&] { return d.minDepthBounds == 0.25f && d.maxDepthBounds == 0.75f; }},
        {"cull", [&] { __vk_CmdSetCullMode(cb, VK_CULL_MODE_BACK_BIT); }, __VK_DYNAMIC_CULL_MODE,
         [&] { return d.cullMode == VK_CULL_MODE_BACK_BIT; }},
        {"front", [&] { __vk_CmdSetFrontFace(cb, VK_FRONT_FACE_CLOCKWISE); },
         __VK_DYNAMIC_FRONT_FACE, [&] { return d.frontFace == VK_FRONT_FACE_CLOCKWISE; }},
        {"topology", [&] { __vk_CmdSetPrimitiveTopology(cb, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP); },
         __VK_DYNAMIC_PRIMITIVE_TOPOLOGY,
         [&] { return d.primitiveTopology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP; }},
        {"viewport count", [&] { __vk_CmdSetViewportWithCount(cb, 2, vp); },
         __VK_DYNAMIC_VIEWPORT_WITH_COUNT, [&] { return d.viewports[1].y == 6; }},
        {"scissor count", [&] { __vk_CmdSetScissorWithCount(cb, 1, sc); },
         __VK_DYNAMIC_SCISSOR_WITH_COUNT, [&] { return d.scissors[0].offset.x == 9; }},
        {"depth test", [&] { __vk_CmdSetDepthTestEnable(cb, VK_TRUE); },
         __VK_DYNAMIC_DEPTH_TEST_ENABLE, [&] { return d.depthTestEnable == 1; }},
        {"depth write", [&] { __vk_CmdSetDepthWriteEnable(cb, VK_TRUE); },
         __VK_DYNAMIC_DEPTH_WRITE_ENABLE, [&] { return d.depthWriteEnable == 1; }},
        {"compare", [&] { __vk_CmdSetDepthCompareOp(cb, VK_COMPARE_OP_GREATER); },
         __VK_DYNAMIC_DEPTH_COMPARE_OP, [&] { return d.depthCompareOp == VK_COMPARE_OP_GREATER; }},
        {"bounds test", [&] { __vk_CmdSetDepthBoundsTestEnable(cb, VK_TRUE); },
         __VK_DYNAMIC_DEPTH_BOUNDS_TEST_ENABLE, [&] { return d.depthBoundsTestEnable == 1; }},
        {"stencil test", [&] { __vk_CmdSetStencilTestEnable(cb, VK_TRUE); },
         __VK_DYNAMIC_STENCIL_TEST_ENABLE, [&] { return d.stencilTestEnable == 1; }},
        {"discard", [&] { __vk_CmdSetRasterizerDiscardEnable(cb, VK_TRUE); },
         __VK_DYNAMIC_RASTERIZER_DISCARD_ENABLE, [&] { return d.rasterizerDiscardEnable == 1; }},
        {"bias enable", [&] { __vk_CmdSetDepthBiasEnable(cb, VK_TRUE); },
         __VK_DYNAMIC_DEPTH_BIAS_ENABLE, [&] { return d.depthBiasEnable == 1; }},
        {"restart", [&] { __vk_CmdSetPrimitiveRestartEnable(cb, VK_TRUE); },
         __VK_DYNAMIC_PRIMITIVE_RESTART_ENABLE, [&] { return d.primitiveRestartEnable == 1; }},
    };
    // The cases share one command buffer and only the dirty word is cleared between them, so
    // stored values pile up. The with-count cases therefore check slots 0 and 1, which the earlier
    // cases, writing viewports 3 and 4 and scissor 15, left alone.
    for (const Case &k : cases) {
        c()->dynamic.dirty = 0;
        k.set();
        // Compares the whole word rather than testing one bit, so a setter that also marks a
        // neighbour's bit fails here.
        EXPECT_EQ(d.dirty, k.bit) << k.name;
        EXPECT_TRUE(k.stored()) << k.name;
    }
    // No case clears the log, so this covers all the setters above: they only change the recorded
    // state and leave the chip table uncalled.
    EXPECT_TRUE(gCalls.empty()) << "dynamic state writes nothing at once";
}

// Per-face values sit in pairs, index 0 for front and 1 for back. Each setter writes only the
// faces in its mask but marks one dirty bit shared by both.
TEST_F(Record, StencilSettersFollowTheFaceMask) {
    const __vkDynamicState &d = c()->dynamic;
    __vk_CmdSetStencilCompareMask(cb, VK_STENCIL_FACE_BACK_BIT, 0x0F);
    __vk_CmdSetStencilWriteMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0xAA);
    __vk_CmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_BIT, 7);
    // The mask named only the back face, so the front entry keeps the zero that the recording
    // started with. The same holds for the back reference in the last value check.
    EXPECT_EQ(d.stencilCompareMask[0], 0u);
    EXPECT_EQ(d.stencilCompareMask[1], 0x0Fu);
    EXPECT_EQ(d.stencilWriteMask[0], 0xAAu);
    EXPECT_EQ(d.stencilWriteMask[1], 0xAAu);
    EXPECT_EQ(d.stencilReference[0], 7u);
    EXPECT_EQ(d.stencilReference[1], 0u);
    // The three setters ran without clearing the word in between, so their bits add up.
    EXPECT_EQ(d.dirty, __VK_DYNAMIC_STENCIL_COMPARE_MASK | __VK_DYNAMIC_STENCIL_WRITE_MASK |
                           __VK_DYNAMIC_STENCIL_REFERENCE);
    // Face mask 0: the stencil operations change nothing and mark nothing,
    // the compare mask still marks its bit.
    c()->dynamic.dirty = 0;
    // VK_COMPARE_OP_ALWAYS is not 0, so the zero read back below shows that the front entry was
    // not written.
    __vk_CmdSetStencilOp(cb, 0, VK_STENCIL_OP_ZERO, VK_STENCIL_OP_ZERO, VK_STENCIL_OP_ZERO,
                         VK_COMPARE_OP_ALWAYS);
    EXPECT_EQ(d.dirty, 0u);
    EXPECT_EQ(d.stencilOps[0].compareOp, 0u);
    // 0xFF differs from the 0x0F stored for the back face, so a write that ignored the empty face
    // mask would show in the check below.
    __vk_CmdSetStencilCompareMask(cb, 0, 0xFF);
    EXPECT_EQ(d.dirty, __VK_DYNAMIC_STENCIL_COMPARE_MASK);
    EXPECT_EQ(d.stencilCompareMask[1], 0x0Fu);
    // Vulkan passes fail, pass, depth-fail and compare in this order. Three different operations
    // are used so that mixing up pass and depth-fail is caught.
    __vk_CmdSetStencilOp(cb, VK_STENCIL_FACE_BACK_BIT, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_INVERT,
                         VK_STENCIL_OP_INCREMENT_AND_WRAP, VK_COMPARE_OP_LESS);
    // The compare mask bit is still set from the call with face mask 0; the word was not cleared
    // since, so the new bit is added to it.
    EXPECT_EQ(d.dirty, __VK_DYNAMIC_STENCIL_COMPARE_MASK | __VK_DYNAMIC_STENCIL_OP);
    EXPECT_EQ(d.stencilOps[1].failOp, uint32_t(VK_STENCIL_OP_REPLACE));
    EXPECT_EQ(d.stencilOps[1].passOp, uint32_t(VK_STENCIL_OP_INVERT));
    EXPECT_EQ(d.stencilOps[1].depthFailOp, uint32_t(VK_STENCIL_OP_INCREMENT_AND_WRAP));
    EXPECT_EQ(d.stencilOps[1].compareOp, uint32_t(VK_COMPARE_OP_LESS));
    // Only the back face was named, so the front operations still hold their initial zero.
    EXPECT_EQ(d.stencilOps[0].failOp, 0u);
}

// Ranges past the 16 viewports or 32 vertex bindings are refused rather
// than written past the tables.
TEST_F(Record, RangesBeyondTheTablesAreIgnored) {
    // Starting at 15, two viewports would need slots 15 and 16, one more than the table has. The
    // whole call is refused: not even slot 15, which would fit, is marked.
    const VkViewport vp[2] = {};
    __vk_CmdSetViewport(cb, 15, 2, vp);
    // The null pointer makes the order matter: the count of 17 has to be refused before an element
    // is read.
    __vk_CmdSetScissorWithCount(cb, 17, nullptr);
    EXPECT_EQ(c()->dynamic.dirty, 0u);
    const VkBuffer b[2] = {};
    const VkDeviceSize o[2] = {};
    // Bindings 31 and 32 are asked for, and 31 is the last one. As with viewports, the range is
    // dropped whole instead of being cut to the part that fits.
    __vk_CmdBindVertexBuffers(cb, 31, 2, b, o);
    EXPECT_EQ(c()->vertexBindings.dirty, 0u);
}

TEST_F(Record, VertexAndIndexBindings) {
    const VkBuffer b[2] = {buffer(256), buffer(256)};
    const VkDeviceSize offsets[2] = {16, 32};
    const VkDeviceSize sizes[2] = {100, 200};
    const VkDeviceSize strides[2] = {12, 24};
    // Element i of each array goes to binding 4 + i, so b[1], offset 32, size 200 and stride 24
    // end up at index 5.
    __vk_CmdBindVertexBuffers2(cb, 4, 2, b, offsets, sizes, strides);
    __vkVertexBindings &v = c()->vertexBindings;
    EXPECT_EQ(v.firstBinding, 4u);
    EXPECT_EQ(v.bindingCount, 2u);
    // The vertex dirty word holds one bit for each binding: 0x30 is bits 4 and 5.
    EXPECT_EQ(v.dirty, 0x30u);
    EXPECT_EQ(v.buffers[5], __vk_FromHandle<__vkBuffer>(b[1]));
    EXPECT_EQ(v.offsets[5], 32u);
    EXPECT_EQ(v.sizes[4], 100u);
    EXPECT_EQ(v.strides[5], 24u);
    // Without sizes or strides the stored ones stay; the programmed flag is
    // cleared by every bind.
    v.programmed = 1;
    const VkDeviceSize other[1] = {48};
    // Rebinds binding 5 alone with null size and stride arrays. The offset changes from 32 to 48,
    // while size 200 and stride 24 remain from the bind above.
    __vk_CmdBindVertexBuffers2(cb, 5, 1, &b[0], other, nullptr, nullptr);
    EXPECT_EQ(v.programmed, 0u);
    EXPECT_EQ(v.offsets[5], 48u);
    EXPECT_EQ(v.sizes[5], 200u);
    EXPECT_EQ(v.strides[5], 24u);
    // The first binding and the count describe the latest bind only; they do not grow into the
    // union of the ranges bound so far.
    EXPECT_EQ(v.firstBinding, 5u);
    EXPECT_EQ(v.bindingCount, 1u);

    __vkIndexBinding &ib = c()->indexBinding;
    // Set to a non-zero value first, since otherwise the zero checked below could simply be the
    // initial state and would not show that the bind clears both fields.
    ib.aux0 = ib.aux1 = 9;
    __vk_CmdBindIndexBuffer(cb, b[1], 64, VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(ib.buffer, __vk_FromHandle<__vkBuffer>(b[1]));
    EXPECT_EQ(ib.offset, 64u);
    EXPECT_EQ(ib.indexType, uint32_t(VK_INDEX_TYPE_UINT16));
    // Unlike the vertex side, where dirty is a mask over bindings, there is one index buffer and
    // its dirty field becomes plain 1.
    EXPECT_EQ(ib.dirty, 1u);
    EXPECT_EQ(ib.aux0 + ib.aux1, 0u);
    // Binding buffers is pure state recording; no chip slot has been called by any of the binds
    // above.
    EXPECT_TRUE(gCalls.empty());
}

// ---- Pipelines, draws, dispatches ----

TEST_F(Record, BindingAPipelineHandsThePreviousOneToTheChip) {
    // No pipeline object exists at these addresses, so the bind path may carry the pointers along
    // and compare them but must not read through them.
    const VkPipeline p1 = reinterpret_cast<VkPipeline>(uintptr_t(0x1000));
    const VkPipeline p2 = reinterpret_cast<VkPipeline>(uintptr_t(0x2000));
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p1);
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p2);
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p2);
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, p1);
    ASSERT_EQ(gCalls.size(), 4u);
    // Each call logs the previous pipeline and then the new one. The compute bind logs 0 as
    // previous although p1 was bound just before, because graphics and compute keep separate
    // bindings; the third call sees p1 on the graphics point.
    EXPECT_EQ(gCalls[0].args, u({0, 0x1000}));
    EXPECT_EQ(gCalls[1].args, u({0, 0x2000}));
    EXPECT_EQ(gCalls[2].args, u({0x1000, 0x2000}));
    EXPECT_EQ(gCalls[3].args, u({0, 0x1000})) << "an unknown bind point has no previous";
    // One bit each for graphics and compute. The ray tracing bind reached the chip but marked
    // nothing here and did not replace either stored pipeline.
    EXPECT_EQ(c()->bindDirty, 0x3u);
    EXPECT_EQ(uintptr_t(c()->graphicsPipeline), 0x2000u);
    // A reset drops the bound pipelines but keeps the dynamic state.
    __vk_CmdSetLineWidth(cb, 3.0f);
    // The line width was set just before, so its survival below comes from the reset leaving
    // dynamic state alone, not from a later setter.
    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    EXPECT_EQ(c()->graphicsPipeline, nullptr);
    EXPECT_EQ(c()->computePipeline, nullptr);
    EXPECT_EQ(c()->dynamic.lineWidth, 3.0f);
}

// Work of zero size is dropped before the chip: a draw with no instances, or a dispatch with a
// zero in some group count. In the dispatch with a base, the zero is the second of the last three
// arguments, the counts.
TEST_F(Record, DrawAndDispatchGuards) {
    __vk_CmdDraw(cb, 3, 0, 0, 0);
    __vk_CmdDrawIndexed(cb, 3, 0, 0, 0, 0);
    __vk_CmdDispatch(cb, 0, 8, 8);
    __vk_CmdDispatchBase(cb, 1, 1, 1, 4, 0, 1);
    EXPECT_TRUE(gCalls.empty());
    // A vertex count of 0 is not part of the guard: with one instance the draw still reaches the
    // chip with all four arguments.
    __vk_CmdDraw(cb, 0, 1, 5, 6);
    __vk_CmdDrawIndexed(cb, 6, 2, 1, -3, 4);
    __vk_CmdDispatch(cb, 2, 3, 4);
    __vk_CmdDispatchBase(cb, 1, 2, 3, 4, 5, 6);
    // Both dispatch forms share slot 19. The plain one is passed on as a dispatch with base 0, 0,
    // 0, as its logged arguments show.
    ASSERT_EQ(slots(), (std::vector<int>{11, 12, 19, 19}));
    EXPECT_EQ(gCalls[0].args, u({0, 1, 5, 6}));
    // The vertex offset is signed and is logged widened to 64 bits, so -3 has to be sign-extended
    // before it is compared.
    EXPECT_EQ(gCalls[1].args, u({6, 2, 1, uint64_t(int64_t(-3)), 4}));
    EXPECT_EQ(gCalls[2].args, u({0, 0, 0, 2, 3, 4}));
    EXPECT_EQ(gCalls[3].args, u({1, 2, 3, 4, 5, 6}));
    // Dropping empty work is not a failure: the four skipped commands at the top leave the
    // recording's result untouched.
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

TEST_F(Record, EventsPassTheirSetFlag) {
    const VkEvent e = reinterpret_cast<VkEvent>(uintptr_t(0x40));
    __vk_CmdSetEvent(cb, e, VK_PIPELINE_STAGE_TRANSFER_BIT);
    __vk_CmdResetEvent(cb, e, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    ASSERT_EQ(gCalls.size(), 2u);
    // The second logged argument is the flag that tells the two commands apart: 1 sets the event
    // and 0 resets it. The stage mask comes first.
    EXPECT_EQ(gCalls[0].args, u({VK_PIPELINE_STAGE_TRANSFER_BIT, 1}));
    EXPECT_EQ(gCalls[1].args, u({VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0}));
}

// Commands that hand their arguments to one chip slot unchanged: each
// reaches its own slot with the arguments that tell it apart.
TEST_F(Record, PassThroughCommandsReachTheirSlots) {
    // One buffer, one event and one set of barriers serve all the rows. The event handle is only
    // an address, so the rows using it must not need an event object behind it.
    const VkBuffer b = buffer(256);
    const VkEvent e = reinterpret_cast<VkEvent>(uintptr_t(0x70));
    // The update row expects offset 12, size 8 and then 0xCAFEF00D, the first word of this data,
    // which shows that the source pointer reached the slot and not just the range.
    const uint32_t words[2] = {0xCAFEF00D, 1};
    VkMemoryBarrier2 mb{};
    mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
    VkDependencyInfo dep{};
    dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &mb;
    VkMemoryBarrier m{};
    m.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    // The log keeps object addresses while the commands take handles, so both are converted once
    // here for comparison.
    const void *bo = __vk_FromHandle<__vkBuffer>(b);
    const void *eo = __vki_HandleAddress(e);
    // The args column lists what the log keeps for that slot, which can be less than the command
    // takes: the indirect count row passes offsets 8 and 4, maximum 9 and stride 16 but expects
    // {8, 4, 9}. object is null where the log holds no object for the call.
    struct Case {
        const char *name;
        std::function<void()> call;
        int slot;
        std::vector<uint64_t> args;
        const void *object;
    } cases[] = {
        {"update", [&] { __vk_CmdUpdateBuffer(cb, b, 12, 8, words); }, 9, {12, 8, 0xCAFEF00D}, bo},
        {"draw indirect", [&] { __vk_CmdDrawIndirect(cb, b, 16, 3, 20); }, 15, {16, 3, 20}, bo},
        {"indexed indirect",
         [&] { __vk_CmdDrawIndexedIndirect(cb, b, 32, 2, 24); },
         16,
         {32, 2, 24},
         bo},
        {"indirect count",
         [&] { __vk_CmdDrawIndirectCount(cb, b, 8, b, 4, 9, 16); },
         17,
         {8, 4, 9},
         bo},
        {"indexed indirect count",
         [&] { __vk_CmdDrawIndexedIndirectCount(cb, b, 40, b, 44, 5, 20); },
         18,
         {40, 44, 5},
         bo},
        {"dispatch indirect", [&] { __vk_CmdDispatchIndirect(cb, b, 48); }, 20, {48, 0, 0}, bo},
        {"barrier",
         [&] {
             // The dependency flags are the third stage-level argument here but come last in the
             // logged list, after the numbers of memory, buffer and image barriers (1, 0, 0).
             __vk_CmdPipelineBarrier(cb, 0x800, 0x1, VK_DEPENDENCY_BY_REGION_BIT, 1, &m, 0, nullptr,
                                     0, nullptr);
         },
         33,
         {0x800, 0x1, 1, 0, 0, VK_DEPENDENCY_BY_REGION_BIT},
         nullptr},
        {"barrier 2",
         [&] { __vk_CmdPipelineBarrier2(cb, &dep); },
         34,
         {VK_STRUCTURE_TYPE_DEPENDENCY_INFO, 1, 0},
         nullptr},
        {"set event 2",
         [&] { __vk_CmdSetEvent2(cb, e, &dep); },
         36,
         {0, uint64_t(uintptr_t(eo)), 1},
         nullptr},
        {"reset event 2",
         [&] { __vk_CmdResetEvent2(cb, e, VK_PIPELINE_STAGE_2_COPY_BIT); },
         37,
         {0, uint64_t(uintptr_t(eo)), VK_PIPELINE_STAGE_2_COPY_BIT},
         nullptr},
        {"wait events",
         [&] { __vk_CmdWaitEvents(cb, 1, &e, 0x1, 0x2, 1, &m, 0, nullptr, 0, nullptr); },
         38,
         {1, 0x1, 0x2, 1, 0, 0},
         eo},
        {"wait events 2", [&] { __vk_CmdWaitEvents2(cb, 1, &e, &dep); }, 39, {0, 1, 1}, nullptr},
    };
    // The log is emptied before each row, so exactly one call has to appear. The slot check is an
    // ASSERT because the lines after it index gCalls[0].
    for (const Case &k : cases) {
        gCalls.clear();
        k.call();
        ASSERT_EQ(slots(), std::vector<int>{k.slot}) << k.name;
        EXPECT_EQ(gCalls[0].args, k.args) << k.name;
        EXPECT_EQ(gCalls[0].object, k.object) << k.name;
    }
    // Checked after all rows, so that a command which reached its slot but still marked the
    // recording as failed is noticed.
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// The second forms of the transfer commands walk their regions like the
// first forms.
TEST_F(Record, SecondFormsMatchTheFirst) {
    const VkImage a = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {16, 16, 1}, 1, 2));
    const VkImage b = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {16, 16, 1}, 1, 2));
    const VkBuffer buf = buffer(8192);
    // Runs one command on an empty log and flattens each chip call into a row of plain numbers, so
    // two forms can be compared with ==. The columns are slot, source and destination layer, both
    // offsets, summed layer sizes, first argument or 0, source x, destination y, mip level and
    // aspect mask.
    auto record = [&](const std::function<void()> &f) {
        gCalls.clear();
        f();
        std::vector<std::vector<uint64_t>> out;
        for (const Call &k : gCalls)
            out.push_back({uint64_t(k.slot), k.src.arrayLayer, k.dst.arrayLayer, k.src.offset,
                           k.dst.offset, k.src.layerSize + k.dst.layerSize,
                           k.args.empty() ? 0 : k.args[0], uint64_t(k.src.x), uint64_t(k.dst.y),
                           uint64_t(k.range.mipLevel), k.range.aspectMask});
        return out;
    };
    // Two layers in the region, so one region makes two chip calls and the layer walk is part of
    // each comparison.
    const VkImageSubresourceLayers layers = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2};
    // Non-zero offsets on both sides: the rows carry source x 1 and destination y 4, so a
    // conversion that loses or swaps the offsets changes them.
    VkImageCopy c1{layers, {1, 2, 0}, layers, {3, 4, 0}, {8, 8, 1}};
    VkImageCopy2 c2{
        VK_STRUCTURE_TYPE_IMAGE_COPY_2, nullptr, layers, {1, 2, 0}, layers, {3, 4, 0}, {8, 8, 1}};
    VkCopyImageInfo2 ci2{VK_STRUCTURE_TYPE_COPY_IMAGE_INFO_2,
                         nullptr,
                         a,
                         VK_IMAGE_LAYOUT_GENERAL,
                         b,
                         VK_IMAGE_LAYOUT_GENERAL,
                         1,
                         &c2};
    // The first form's rows are kept as the reference. Their number is checked separately each
    // time, because two forms that both record nothing would also compare equal.
    const auto copy1 = record([&] {
        __vk_CmdCopyImage(cb, a, VK_IMAGE_LAYOUT_GENERAL, b, VK_IMAGE_LAYOUT_GENERAL, 1, &c1);
    });
    EXPECT_EQ(copy1.size(), 2u);
    EXPECT_EQ(copy1, record([&] { __vk_CmdCopyImage2(cb, &ci2); }));

    // Both images have one sample. That is enough here, since only the equality of the two
    // recorded walks is tested, not the resolve itself.
    VkImageResolve r1{layers, {0, 0, 0}, layers, {0, 0, 0}, {8, 8, 1}};
    VkImageResolve2 r2{VK_STRUCTURE_TYPE_IMAGE_RESOLVE_2,
                       nullptr,
                       layers,
                       {0, 0, 0},
                       layers,
                       {0, 0, 0},
                       {8, 8, 1}};
    VkResolveImageInfo2 ri2{VK_STRUCTURE_TYPE_RESOLVE_IMAGE_INFO_2,
                            nullptr,
                            a,
                            VK_IMAGE_LAYOUT_GENERAL,
                            b,
                            VK_IMAGE_LAYOUT_GENERAL,
                            1,
                            &r2};
    const auto resolve1 = record([&] {
        __vk_CmdResolveImage(cb, a, VK_IMAGE_LAYOUT_GENERAL, b, VK_IMAGE_LAYOUT_GENERAL, 1, &r1);
    });
    EXPECT_EQ(resolve1.size(), 2u);
    EXPECT_EQ(resolve1, record([&] { __vk_CmdResolveImage2(cb, &ri2); }));

    // The destination runs from x 16 back to 0, which makes this a mirrored blit, so the
    // comparison runs with a region whose corners are not in ascending order.
    VkImageBlit b1{layers, {{0, 0, 0}, {16, 16, 1}}, layers, {{16, 0, 0}, {0, 16, 1}}};
    VkImageBlit2 b2{VK_STRUCTURE_TYPE_IMAGE_BLIT_2, nullptr, layers,
                    {{0, 0, 0}, {16, 16, 1}},       layers,  {{16, 0, 0}, {0, 16, 1}}};
    VkBlitImageInfo2 bi2{VK_STRUCTURE_TYPE_BLIT_IMAGE_INFO_2,
                         nullptr,
                         a,
                         VK_IMAGE_LAYOUT_GENERAL,
                         b,
                         VK_IMAGE_LAYOUT_GENERAL,
                         1,
                         &b2,
                         VK_FILTER_LINEAR};
    const auto blit1 = record([&] {
        __vk_CmdBlitImage(cb, a, VK_IMAGE_LAYOUT_GENERAL, b, VK_IMAGE_LAYOUT_GENERAL, 1, &b1,
                          VK_FILTER_LINEAR);
    });
    EXPECT_EQ(blit1.size(), 2u);
    EXPECT_EQ(blit1, record([&] { __vk_CmdBlitImage2(cb, &bi2); }));

    // One region description serves both directions: it is used for the buffer-to-image pair here
    // and again for the image-to-buffer pair below.
    VkBufferImageCopy p1{64, 0, 0, layers, {2, 2, 0}, {8, 8, 1}};
    VkBufferImageCopy2 p2{
        VK_STRUCTURE_TYPE_BUFFER_IMAGE_COPY_2, nullptr, 64, 0, 0, layers, {2, 2, 0}, {8, 8, 1}};
    VkCopyBufferToImageInfo2 bti{VK_STRUCTURE_TYPE_COPY_BUFFER_TO_IMAGE_INFO_2,
                                 nullptr,
                                 buf,
                                 b,
                                 VK_IMAGE_LAYOUT_GENERAL,
                                 1,
                                 &p2};
    const auto toImage1 =
        record([&] { __vk_CmdCopyBufferToImage(cb, buf, b, VK_IMAGE_LAYOUT_GENERAL, 1, &p1); });
    EXPECT_EQ(toImage1.size(), 2u);
    EXPECT_EQ(toImage1, record([&] { __vk_CmdCopyBufferToImage2(cb, &bti); }));
    VkCopyImageToBufferInfo2 itb{VK_STRUCTURE_TYPE_COPY_IMAGE_TO_BUFFER_INFO_2,
                                 nullptr,
                                 a,
                                 VK_IMAGE_LAYOUT_GENERAL,
                                 buf,
                                 1,
                                 &p2};
    const auto toBuffer1 =
        record([&] { __vk_CmdCopyImageToBuffer(cb, a, VK_IMAGE_LAYOUT_GENERAL, buf, 1, &p1); });
    EXPECT_EQ(toBuffer1.size(), 2u);
    EXPECT_EQ(toBuffer1, record([&] { __vk_CmdCopyImageToBuffer2(cb, &itb); }));

    // Buffer copies in more regions than one conversion batch.
    std::vector<VkBufferCopy> many1;
    // Region i copies 4 bytes from i * 4 to i * 8, so every row has its own offsets and a region
    // lost, repeated or reordered at a batch boundary shows. The last one, i = 69, ends at byte
    // 556, well inside the buffer.
    std::vector<VkBufferCopy2> many2;
    for (uint32_t i = 0; i < 70; ++i) {
        many1.push_back({i * 4, i * 8, 4});
        many2.push_back({VK_STRUCTURE_TYPE_BUFFER_COPY_2, nullptr, i * 4, i * 8, 4});
    }
    // Source and destination are the same buffer, which is fine for comparing recordings as
    // nothing is executed here.
    VkCopyBufferInfo2 cbi{
        VK_STRUCTURE_TYPE_COPY_BUFFER_INFO_2, nullptr, buf, buf, 70, many2.data()};
    const auto buffers1 = record([&] { __vk_CmdCopyBuffer(cb, buf, buf, 70, many1.data()); });
    EXPECT_EQ(buffers1.size(), 70u);
    EXPECT_EQ(buffers1, record([&] { __vk_CmdCopyBuffer2(cb, &cbi); }));

    const VkClearDepthStencilValue ds = {1.0f, 0};
    // Only the depth aspect of a format that also has stencil is asked for, over two layers, so
    // two calls are expected and neither may name the stencil aspect.
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 2};
    const VkImage depth = image(imageInfo(VK_FORMAT_D24_UNORM_S8_UINT, {16, 16, 1}, 1, 2));
    const auto cleared = record([&] {
        __vk_CmdClearDepthStencilImage(cb, depth, VK_IMAGE_LAYOUT_GENERAL, &ds, 1, &range);
    });
    ASSERT_EQ(cleared.size(), 2u);
    // Column 10 is the last one that the record lambda writes, the aspect mask. Changing the
    // columns there means changing this index.
    EXPECT_EQ(cleared[1][10], uint64_t(VK_IMAGE_ASPECT_DEPTH_BIT));
}

// ---- Failures reach vkEndCommandBuffer ----

// A chip slot without an operation records nothing, and the recording is
// reported failed; a reset starts clean.
TEST_F(Record, WorkTheChipCannotDoFailsTheRecording) {
    // Taking the entry out of the table makes the indirect draw find no operation to call, while
    // the other slots keep working.
    dev()->chipTable->drawIndirect = nullptr;
    const VkBuffer b = buffer(64);
    __vk_CmdDrawIndirect(cb, b, 0, 1, 16);
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    EXPECT_EQ(slots(), std::vector<int>{11}) << "later commands still record";
    // The failed command itself returns void, so the error is held in the command buffer until
    // vkEndCommandBuffer hands it out.
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_ERROR_UNKNOWN);
    // The indirect draw slot is still empty at this point, but the second recording does not use
    // it, so success shows that the reset or begin removed the stored error.
    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    ASSERT_EQ(begin(), VK_SUCCESS);
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

TEST_F(Record, TheFirstChipFailureIsKept) {
    // gFailAt is the index of the chip call that is to fail and gFailWith the result it gives, so
    // the very first call, the draw, runs out of memory.
    gFailAt = 0;
    gFailWith = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    __vk_CmdDraw(cb, 3, 1, 0, 0);
    // An empty slot on its own would give VK_ERROR_UNKNOWN, as in the test before. That second and
    // different error must not replace the one already stored.
    dev()->chipTable->dispatch = nullptr;
    __vk_CmdDispatch(cb, 1, 1, 1);
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_ERROR_OUT_OF_DEVICE_MEMORY);
}

// ---- Transfers ----

TEST_F(Record, BufferCopiesStopAtTheFirstFailingRegion) {
    const VkBuffer a = buffer(1024), b = buffer(1024);
    // With a region count of 0 the null array is not read and nothing is recorded.
    __vk_CmdCopyBuffer(cb, a, b, 0, nullptr);
    EXPECT_TRUE(gCalls.empty());
    const VkBufferCopy regions[3] = {{0, 8, 16}, {32, 64, 8}, {100, 200, 4}};
    // The second chip call fails. It is still logged, which is why two calls are expected: region
    // 0 succeeded, region 1 was tried and region 2 never started.
    gFailAt = 1;
    __vk_CmdCopyBuffer(cb, a, b, 3, regions);
    ASSERT_EQ(slots(), (std::vector<int>{8, 8}));
    EXPECT_EQ(gCalls[0].src.offset, 0u);
    EXPECT_EQ(gCalls[0].dst.offset, 8u);
    EXPECT_EQ(gCalls[0].args, u({16}));
    EXPECT_EQ(gCalls[1].src.offset, 32u);
    EXPECT_EQ(gCalls[0].src.buffer, __vk_FromHandle<__vkBuffer>(a));
    EXPECT_EQ(gCalls[0].dst.kind, __VK_TRANSFER_BUFFER);
    // The chip's own result comes back unchanged from vkEndCommandBuffer, not a general error.
    EXPECT_EQ(__vk_EndCommandBuffer(cb), gFailWith);
}

// VK_WHOLE_SIZE fills up to the end in whole words, not 2^64 bytes.
TEST_F(Record, FillingTheWholeSizeStopsAtTheBufferEnd) {
    // From offset 8 there are 1030 - 8 = 1022 bytes left, and rounding down to a multiple of 4
    // gives 1020. The second fill has an explicit size and passes through as 12.
    const VkBuffer b = buffer(1030);
    __vk_CmdFillBuffer(cb, b, 8, VK_WHOLE_SIZE, 0xDEADBEEF);
    __vk_CmdFillBuffer(cb, b, 4, 12, 7);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].args, u({8, 1020, 0xDEADBEEF}));
    EXPECT_EQ(gCalls[1].args, u({4, 12, 7}));
}

// A 3D source of depth 4 gives four layer steps, z .. z + 3, against four
// layers of a 2D array.
TEST_F(Record, ThreeDimensionalCopiesStepThroughSlices) {
    // The two sides count differently: a 3D image is addressed by z offset and depth with a layer
    // count of 1, the array by base layer and layer count. Both have to come out as the same
    // number of steps.
    const VkImage src = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {16, 16, 8}));
    const VkImage dst = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {16, 16, 1}, 1, 6));
    VkImageCopy r{};
    r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.srcOffset = {0, 0, 2};
    r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 4};
    r.extent = {8, 8, 4};
    __vk_CmdCopyImage(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
    ASSERT_EQ(slots(), (std::vector<int>{6, 6, 6, 6}));
    // Source slices 2, 3, 4, 5 pair with destination layers 1, 2, 3, 4. The source slice is
    // carried in the arrayLayer field, and each call covers a depth of one.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(gCalls[i].src.arrayLayer, 2 + i);
        EXPECT_EQ(gCalls[i].src.depth, 1u);
        EXPECT_EQ(gCalls[i].dst.arrayLayer, 1 + i);
        EXPECT_EQ(gCalls[i].args, u({1, 0, 1, 0})) << "copy mode 1, flag 1";
    }
}

// Images of one format copy directly; against an image stored in another
// format the copy goes through a temporary linear image with a barrier.
TEST_F(Record, CopiesThroughATemporaryImageWhereStorageDiffers) {
    // Optimal depth-stencil images are stored in an internal layout; a
    // linear transfer-only image keeps the format's own.
    VkImageCreateInfo ci = imageInfo(VK_FORMAT_D24_UNORM_S8_UINT, {16, 16, 1});
    // a and b come from the same create info and so have the same storage, while plain differs
    // from them only in tiling.
    const VkImage a = image(ci);
    const VkImage b = image(ci);
    ci.tiling = VK_IMAGE_TILING_LINEAR;
    const VkImage plain = image(ci);
    // These ASSERTs check the ground the case stands on: if the format table stored both images
    // alike, the copy below would be direct and the test would check nothing.
    ASSERT_EQ(obj(a)->formatInfo.words[__VK_FI_PARTS], 1u);
    ASSERT_NE(obj(a)->formatInfo.words[__VK_FI_STORAGE], uint32_t(VK_FORMAT_D24_UNORM_S8_UINT))
        << "the case needs a format stored as another";
    ASSERT_EQ(obj(plain)->formatInfo.words[__VK_FI_STORAGE], uint32_t(VK_FORMAT_D24_UNORM_S8_UINT));
    VkImageCopy r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
    r.extent = {4, 4, 1};
    // Equal storage on both sides, although it is not the format's own, is enough for a single
    // direct call.
    __vk_CmdCopyImage(cb, a, VK_IMAGE_LAYOUT_GENERAL, b, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
    EXPECT_EQ(slots(), std::vector<int>{6});
    gCalls.clear();
    __vk_CmdCopyImage(cb, a, VK_IMAGE_LAYOUT_GENERAL, plain, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
    // Three steps: source into the temporary, a pipeline barrier on the temporary, then the
    // temporary into the destination. Without the barrier between them the second copy could read
    // before the first has written.
    ASSERT_EQ(slots(), (std::vector<int>{6, 33, 6}));
    const __vkImage *temp = gCalls[0].dst.image;
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->createInfo.tiling, VK_IMAGE_TILING_LINEAR);
    // The temporary is sized to the copied region, 4 wide, and not to the 16-wide source image.
    EXPECT_EQ(temp->createInfo.extent.width, 4u);
    // Usage 3 is transfer source (1) plus transfer destination (2): the image is written by the
    // first copy and read by the second.
    EXPECT_EQ(temp->createInfo.usage, VkImageUsageFlags(3));
    EXPECT_NE(temp->memory, nullptr);
    EXPECT_EQ(gCalls[1].imageBarrier.image, __vk_ToHandle(const_cast<__vkImage *>(temp)));
    // In Vulkan's access bits 0x1000 is transfer write and 0x800 transfer read, so the barrier
    // makes the first copy's writes visible to the second copy's reads. The stage masks in the
    // arguments are both 0x1000, the transfer stage.
    EXPECT_EQ(gCalls[1].imageBarrier.srcAccessMask, 0x1000u);
    EXPECT_EQ(gCalls[1].imageBarrier.dstAccessMask, 0x800u);
    EXPECT_EQ(gCalls[1].args, u({0x1000, 0x1000, 0, 0, 1, 0}));
    EXPECT_EQ(gCalls[2].src.image, temp);
    EXPECT_EQ(gCalls[2].dst.image, obj(plain));
    // The temporary lives until the reset releases it.
    EXPECT_NE(c()->internalResHead, nullptr);
    // The pointer temp must not be read after this call, which is why the checks through it all
    // stand above.
    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    EXPECT_EQ(c()->internalResHead, nullptr);
}

TEST_F(Record, BlitsTakeTheComputePathOnlyWhenScaledOrMirrored) {
    const VkImage a = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {64, 64, 1}, 1, 2));
    const VkImage b = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {64, 64, 1}, 1, 2));
    VkImageBlit r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2};
    r.srcOffsets[0] = {0, 0, 0};
    r.srcOffsets[1] = {64, 64, 1};
    // The destination runs from x 64 to 0 at the same size as the source, so only the mirroring
    // forces the compute path, slot 10.
    r.dstOffsets[0] = {64, 0, 0};
    r.dstOffsets[1] = {0, 64, 1};
    __vk_CmdBlitImage(cb, a, VK_IMAGE_LAYOUT_GENERAL, b, VK_IMAGE_LAYOUT_GENERAL, 1, &r,
                      VK_FILTER_LINEAR);
    ASSERT_EQ(slots(), (std::vector<int>{10, 10}));
    EXPECT_EQ(gCalls[0].mirror.x, 1u);
    EXPECT_EQ(gCalls[0].mirror.y, 0u);
    // The reversed corners are put in order: the rectangle starts at 0 with width 64 and the
    // direction moves into the mirror flag, for x only.
    EXPECT_EQ(gCalls[0].dst.x, 0);
    EXPECT_EQ(gCalls[0].dst.width, 64u);
    EXPECT_EQ(gCalls[1].src.arrayLayer, 1u);
    gCalls.clear();
    // The same region with its corners ascending is neither scaled nor mirrored, so both layers
    // now go through the copy slot 6.
    r.dstOffsets[0] = {0, 0, 0};
    r.dstOffsets[1] = {64, 64, 1};
    __vk_CmdBlitImage(cb, a, VK_IMAGE_LAYOUT_GENERAL, b, VK_IMAGE_LAYOUT_GENERAL, 1, &r,
                      VK_FILTER_LINEAR);
    ASSERT_EQ(slots(), (std::vector<int>{6, 6}));
    EXPECT_EQ(gCalls[0].args, u({0, VK_FILTER_LINEAR, 1, 0}));
    EXPECT_EQ(gCalls[1].dst.arrayLayer, 1u);
}

// A compute blit with no kernel for its combination records nothing and
// answers VK_NOT_READY: the blit stops there and the recording ends with an
// error, never as a complete command buffer.
TEST_F(Record, ABlitNoKernelServesFailsTheRecording) {
    const VkImage a = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {64, 64, 1}, 1, 2));
    const VkImage b = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {64, 64, 1}, 1, 2));
    VkImageBlit r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2};
    // The first corners stay zero from the initialiser. 64 x 64 onto 32 x 32 is a scaled blit and
    // so has to take the compute path.
    r.srcOffsets[1] = {64, 64, 1};
    r.dstOffsets[1] = {32, 32, 1};
    // The first chip call answers VK_NOT_READY. Vulkan counts that as a status and not an error,
    // being a positive value, so a test for negative results alone would let it pass.
    gFailAt = 0;
    gFailWith = VK_NOT_READY;
    __vk_CmdBlitImage(cb, a, VK_IMAGE_LAYOUT_GENERAL, b, VK_IMAGE_LAYOUT_GENERAL, 1, &r,
                      VK_FILTER_NEAREST);
    EXPECT_EQ(slots(), std::vector<int>{10}) << "the second layer is not tried";
    // The status is turned into a real error code here, since handing VK_NOT_READY through would
    // not tell the caller that the recording is unusable.
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_ERROR_FEATURE_NOT_PRESENT);
}

// Slices of a scaled 3D blit: destination slice j samples the source slice
// under its centre; worked by hand for 8 source slices onto 4 (floor(2 (j +
// 0.5)): 1, 3, 5, 7, as NEAREST picks the texel at a coordinate; shrinking
// does not move it one slice down, which lavapipe's blits of the loader
// judge showed wrong) and for a z mirror of 4 onto 4 (trunc(4 - (j + 0.5)):
// 3, 2, 1, 0).
TEST_F(Record, ThreeDimensionalBlitSlices) {
    const VkImage a = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {16, 16, 8}));
    const VkImage b = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {16, 16, 4}));
    VkImageBlit r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Width and height are the same on both sides, so z is the only scaled axis and the slice
    // numbers below depend on nothing else.
    r.srcOffsets[1] = {16, 16, 8};
    r.dstOffsets[1] = {16, 16, 4};
    __vk_CmdBlitImage(cb, a, VK_IMAGE_LAYOUT_GENERAL, b, VK_IMAGE_LAYOUT_GENERAL, 1, &r,
                      VK_FILTER_NEAREST);
    std::vector<uint32_t> src, dst;
    // The destination goes through its slices in ascending order and the source slice is worked
    // out for each, giving one chip call per destination slice.
    for (const Call &k : gCalls) {
        src.push_back(k.src.slice);
        dst.push_back(k.dst.slice);
    }
    EXPECT_EQ(src, (std::vector<uint32_t>{1, 3, 5, 7}));
    EXPECT_EQ(dst, (std::vector<uint32_t>{0, 1, 2, 3}));
    gCalls.clear();
    // Source z now runs from 4 down to 0 against the unchanged destination 0 to 4: no scaling in
    // z, only mirroring.
    r.srcOffsets[0] = {0, 0, 4};
    r.srcOffsets[1] = {16, 16, 0};
    __vk_CmdBlitImage(cb, a, VK_IMAGE_LAYOUT_GENERAL, b, VK_IMAGE_LAYOUT_GENERAL, 1, &r,
                      VK_FILTER_NEAREST);
    src.clear();
    for (const Call &k : gCalls) {
        src.push_back(k.src.slice);
        // The z flag is set on each slice's call, in addition to the source order already being
        // reversed.
        EXPECT_EQ(k.mirror.z, 1u);
    }
    EXPECT_EQ(src, (std::vector<uint32_t>{3, 2, 1, 0}));
}

// Layer sizes of buffer-side locations: a BC1 16 x 16 region is 4 x 4
// blocks of 8 bytes = 128; an explicit row length of 20 texels rounds up to
// 5 blocks.
TEST_F(Record, BufferToImageLayerSizes) {
    // The stand-in chip has no BC formats: the image record is made here
    // with the BC1 format record.
    __vkImage bcImage{};
    bcImage.createInfo = imageInfo(VK_FORMAT_BC1_RGB_UNORM_BLOCK, {32, 32, 1}, 1, 3);
    bcImage.formatInfo = __vkCoreFormatInfo[VK_FORMAT_BC1_RGB_UNORM_BLOCK];
    // The expected sizes below rest on these two values: blocks 4 texels wide and 64 bits, that is
    // 8 bytes, each.
    ASSERT_EQ(bcImage.formatInfo.words[__VK_FI_BLOCK_WIDTH], 4u);
    ASSERT_EQ(bcImage.formatInfo.words[__VK_FI_BITS], 64u);
    __vkImage *bc = &bcImage;
    __vkBuffer *b = __vk_FromHandle<__vkBuffer>(buffer(4096));
    VkBufferImageCopy r{};
    r.bufferOffset = 64;
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 3};
    r.imageExtent = {16, 16, 1};
    // The helper takes objects instead of handles, which suits an image record made by hand, and
    // returns its result directly instead of leaving it for vkEndCommandBuffer.
    ASSERT_EQ(__vk_CmdCopyBufferToImage_helper(c(), b, bc, 1, &r), VK_SUCCESS);
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0].src.layerSize, 128u);
    EXPECT_EQ(gCalls[0].src.offset, 64u);
    // Each layer starts one layer size after the one before: 64, then 64 + 128 = 192.
    EXPECT_EQ(gCalls[1].src.offset, 192u);
    EXPECT_EQ(gCalls[2].dst.arrayLayer, 2u);
    EXPECT_EQ(gCalls[0].args, u({0, 0, 1, 0}));
    gCalls.clear();
    // The region stays 16 texels wide, so only the row length can explain the larger size: 20 / 4
    // = 5 blocks of 8 bytes over 16 / 4 = 4 block rows is 160 bytes instead of 128.
    r.bufferRowLength = 20;
    r.bufferImageHeight = 16;
    r.imageSubresource.layerCount = 1;
    ASSERT_EQ(__vk_CmdCopyBufferToImage_helper(c(), b, bc, 1, &r), VK_SUCCESS);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].src.layerSize, 5u * 8u * 4u);
    // The row length is handed on in texels as the caller gave it; only the layer size is worked
    // out in blocks.
    EXPECT_EQ(gCalls[0].src.rowLength, 20u);
}

TEST_F(Record, ImageToBufferWalksLayersIntoTheBuffer) {
    const VkImage img = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {8, 8, 1}, 1, 2));
    const VkBuffer b = buffer(4096);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2};
    // The region covers half the height of the 8 x 8 image, and row length and image height are
    // left 0, meaning tightly packed. The second layer therefore starts after 8 x 4 texels of 4
    // bytes, at 128, and not after a full image layer.
    r.imageExtent = {8, 4, 1};
    __vk_CmdCopyImageToBuffer(cb, img, VK_IMAGE_LAYOUT_GENERAL, b, 1, &r);
    ASSERT_EQ(slots(), (std::vector<int>{6, 6}));
    EXPECT_EQ(gCalls[1].src.arrayLayer, 1u);
    EXPECT_EQ(gCalls[1].dst.offset, 8u * 4u * 4u);
    EXPECT_EQ(gCalls[1].dst.kind, __VK_TRANSFER_BUFFER);
}

TEST_F(Record, ClearsWalkLevelsAndLayers) {
    // Five levels and six layers: the first range, open towards the last level, becomes levels 2
    // to 4 of layer 0, and the second, open towards the last layer, becomes layers 3 to 5 of level
    // 0.
    const VkImage img = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {64, 32, 1}, 5, 6));
    const VkClearColorValue color{};
    const VkImageSubresourceRange ranges[2] = {
        {VK_IMAGE_ASPECT_COLOR_BIT, 2, VK_REMAINING_MIP_LEVELS, 0, 1},
        {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 3, VK_REMAINING_ARRAY_LAYERS},
    };
    __vk_CmdClearColorImage(cb, img, VK_IMAGE_LAYOUT_GENERAL, &color, 2, ranges);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const Call &k : gCalls)
        got.emplace_back(k.range.mipLevel, k.range.arrayLayer);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{2, 0}, {3, 0}, {4, 0},
                                                             {0, 3}, {0, 4}, {0, 5}};
    EXPECT_EQ(got, want);
    // The rectangle is that of the level being cleared: 64 x 32 halved twice is 16 x 8 at level 2.
    // Call 3 is the first of the second range and is back at level 0 with the full width.
    EXPECT_EQ(gCalls[0].rect.extent.width, 16u);
    EXPECT_EQ(gCalls[0].rect.extent.height, 8u);
    EXPECT_EQ(gCalls[3].rect.extent.width, 64u);
    // A range starting past the last level clears nothing.
    gCalls.clear();
    // The image has levels 0 to 4. Clipping a start of 7 with the unsigned subtraction 5 - 7 would
    // wrap to a huge count, so the start has to be compared first.
    const VkImageSubresourceRange outside = {VK_IMAGE_ASPECT_COLOR_BIT, 7, 1, 0, 1};
    __vk_CmdClearColorImage(cb, img, VK_IMAGE_LAYOUT_GENERAL, &color, 1, &outside);
    EXPECT_TRUE(gCalls.empty());
}

// A 3D image clears the depth slices of each level.
TEST_F(Record, ClearsOfVolumesCoverTheSlicesOfTheLevel) {
    // Depth halves with the level like width and height: level 0 has 4 slices and level 1 has 2.
    // The range names a single layer, and the slice number is what the log shows as arrayLayer.
    const VkImage img = image(imageInfo(VK_FORMAT_R8G8B8A8_UINT, {8, 8, 4}, 2));
    const VkClearColorValue color{};
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 2, 0, 1};
    __vk_CmdClearColorImage(cb, img, VK_IMAGE_LAYOUT_GENERAL, &color, 1, &range);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const Call &k : gCalls)
        got.emplace_back(k.range.mipLevel, k.range.arrayLayer);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{0, 0}, {0, 1}, {0, 2},
                                                             {0, 3}, {1, 0}, {1, 1}};
    EXPECT_EQ(got, want);
}

// Resolves of 128-bit images: without a bound graphics pipeline the
// resolve goes through the copy slot.
TEST_F(Record, ResolvesOfWideFormatsWithoutAPipelineCopy) {
    const VkImage ms =
        image(imageInfo(VK_FORMAT_R32G32B32A32_UINT, {16, 16, 1}, 1, 1, VK_SAMPLE_COUNT_4_BIT));
    const VkImage one = image(imageInfo(VK_FORMAT_R32G32B32A32_UINT, {16, 16, 1}));
    // Makes sure that the format really is 128 bits wide, which is the condition this path is
    // chosen by together with the sample counts.
    ASSERT_EQ(obj(ms)->formatInfo.words[__VK_FI_BITS], 128u);
    VkImageResolve r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.extent = {16, 16, 1};
    __vk_CmdResolveImage(cb, ms, VK_IMAGE_LAYOUT_GENERAL, one, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
    ASSERT_EQ(slots(), std::vector<int>{6});
    EXPECT_EQ(gCalls[0].args, u({1, 0, 1, 0})) << "copy mode 1: wide and sample counts differ";
}

// The image fill writes the resolve target only with what the chip's rule
// put into the staging buffer: when no rule claims it, the staging buffer
// holds nothing and must not reach the image.
TEST_F(Record, ImageFillNeverCopiesAnUnwrittenStagingBuffer) {
    const VkImage target = image(imageInfo(VK_FORMAT_R32G32B32A32_UINT, {8, 8, 1}));
    // Only the pointer being non-null matters here. No pipeline lies at this address, so it must
    // not be read through and is set back to null at the end.
    c()->graphicsPipeline = reinterpret_cast<__vkPipeline *>(uintptr_t(0x1000));
    // gTweakAnswer is what chip slot 45 returns. With 0 the fill stops after asking, reports 0 and
    // leaves the image alone; with 1 a copy through slot 6 follows.
    gTweakAnswer = 0;
    EXPECT_EQ(__vkDoImageFill(c(), obj(target)), 0u);
    EXPECT_EQ(slots(), std::vector<int>{45});
    gCalls.clear();
    gTweakAnswer = 1;
    EXPECT_EQ(__vkDoImageFill(c(), obj(target)), 1u);
    ASSERT_EQ(slots(), (std::vector<int>{45, 6}));
    // Slot 45 gets the address of the staging buffer as its first argument, which lets the test
    // prove that the copy reads from that same buffer.
    const __vkBuffer *staging = reinterpret_cast<const __vkBuffer *>(gCalls[0].args[0]);
    // One 128-bit texel takes 16 bytes, so an 8 x 8 image needs 1024 bytes.
    EXPECT_EQ(staging->createInfo.size, 8u * 8u * 16u);
    EXPECT_EQ(gCalls[1].src.buffer, staging);
    EXPECT_EQ(gCalls[1].src.rowLength, 8u);
    EXPECT_EQ(gCalls[1].dst.image, obj(target));
    c()->graphicsPipeline = nullptr;
    EXPECT_EQ(__vkDoImageFill(c(), obj(target)), 0u) << "no pipeline, no fill";
}

// ---- Descriptor sets ----

/* Pipeline layouts and sets made by hand: set layouts of one uniform
 * buffer binding each (the stage flags tell layouts apart), sets of a
 * layout with a number of dynamic buffers. */
struct Layouts {
    // These vectors own everything that the handles point into, so a Layouts object has to outlive
    // each command that uses its layouts or sets.
    std::vector<std::vector<__vkDescriptorSetLayoutBinding>> bindings;
    std::vector<std::vector<__vkPipelineLayoutSet>> sets;
    std::vector<__vkPipelineLayout> layouts;
    std::vector<__vkDescriptorSetLayout> setLayouts;
    std::vector<__vkDescriptorSet> setObjects;
    std::vector<__vkDescriptorSetSlot> slots;

    Layouts() {
        // Handles and layout pointers are addresses of vector elements. The reserved room keeps
        // them in place: a ninth layout or set would make a vector move its elements and leave the
        // earlier handles dangling.
        layouts.reserve(8);
        sets.reserve(8);
        bindings.reserve(32);
        setLayouts.reserve(8);
        setObjects.reserve(8);
        slots.reserve(8);
    }
    /* A layout whose set s has stage flags stages[s]. */
    VkPipelineLayout layout(std::vector<uint32_t> stages) {
        // The per-layout vector may still move while sets are added, so its data pointer is taken
        // only after the loop.
        sets.emplace_back();
        for (uint32_t st : stages) {
            // Each set gets a binding array of its own, even where the stage flags match. Two
            // equal set layouts thus have different addresses, and the compatibility test can only
            // succeed by comparing contents.
            bindings.push_back({__vkDescriptorSetLayoutBinding{}});
            bindings.back()[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            bindings.back()[0].descriptorCount = 1;
            bindings.back()[0].stageFlags = st;
            __vkPipelineLayoutSet ls{};
            ls.layout.bindingCount = 1;
            ls.layout.bindings = bindings.back().data();
            ls.layout.descriptorCount = 1;
            sets.back().push_back(ls);
        }
        __vkPipelineLayout pl{};
        // The record is filled in by hand and not by a create call, so the object tag for a
        // pipeline layout has to be written here as well.
        pl.header.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_PIPELINE_LAYOUT;
        pl.setLayoutCount = static_cast<uint32_t>(stages.size());
        pl.sets = sets.back().data();
        layouts.push_back(pl);
        return __vki_AddressHandle<VkPipelineLayout>(&layouts.back());
    }
    // Makes a set whose layout says only how many dynamic buffers it has, the number of dynamic
    // offsets that binding it takes from the caller's array.
    VkDescriptorSet set(uint32_t dynamicBuffers) {
        __vkDescriptorSetLayout l{};
        l.dynamicBufferCount = dynamicBuffers;
        setLayouts.push_back(l);
        __vkDescriptorSet d{};
        d.layout = &setLayouts.back();
        setObjects.push_back(d);
        // The handle leads to a slot that points to the set, not to the set itself. Comparisons
        // with stored pointers therefore go through obj().
        slots.push_back({&setObjects.back(), 1});
        return __vki_AddressHandle<VkDescriptorSet>(&slots.back());
    }
    __vkDescriptorSet *obj(VkDescriptorSet s) { return __vk_DescriptorSetFromHandle(s); }
};

TEST_F(Record, BindingDescriptorSetsStoresSetsAndDynamicOffsets) {
    Layouts h;
    const VkPipelineLayout pl = h.layout({1, 1, 1});
    // The sets take 2, 0, 1 and 1 dynamic offsets, four in all, matching the array below when
    // every set is bound.
    const VkDescriptorSet s[4] = {h.set(2), h.set(0), h.set(1), h.set(1)};
    const uint32_t offsets[4] = {16, 32, 48, 64};
    // A set count of 0 binds nothing, although sets and offsets are given: no chip call and no
    // mask bit.
    __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pl, 0, 0, s, 4, offsets);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(c()->descriptors[1].boundMask, 0u);
    // Set 3 lies beyond the layout's three sets: skipped, no mask bit, its
    // offset not consumed.
    __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pl, 0, 4, s, 4, offsets);
    const __vkDescriptorState &ds = c()->descriptors[1];
    EXPECT_EQ(ds.boundMask, 0x7u);
    EXPECT_EQ(ds.sets[0], h.obj(s[0]));
    EXPECT_EQ(ds.sets[3], nullptr);
    // Offsets are handed out in set order: set 0 takes 16 and 32, set 1 none, set 2 takes 48. The
    // 64 meant for set 3 stays unused.
    EXPECT_EQ(ds.dynamicOffsets[0][0], 16u);
    EXPECT_EQ(ds.dynamicOffsets[0][1], 32u);
    EXPECT_EQ(ds.dynamicOffsets[2][0], 48u);
    EXPECT_EQ(ds.layouts[2], __vk_FromHandle<__vkPipelineLayout>(pl));
    EXPECT_EQ(c()->descriptors[0].boundMask, 0u) << "the graphics point is untouched";
    // One call of slot 30 for each set actually stored, three in all, then a single call of slot
    // 32 for the whole bind. That last call carries the caller's count of 4, not the three that
    // were stored.
    ASSERT_EQ(slots(), (std::vector<int>{30, 30, 30, 32}));
    EXPECT_EQ(gCalls[1].object, h.obj(s[1]));
    EXPECT_EQ(gCalls[3].args, u({VK_PIPELINE_BIND_POINT_COMPUTE, 0, 4}));
    // A caller giving fewer offsets than the sets need: what is missing is
    // not read from beyond its array.
    gCalls.clear();
    const uint32_t one[1] = {80};
    // Set 0 needs two offsets but gets one: the first becomes 80 and the second keeps the 32 of
    // the earlier bind.
    __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pl, 0, 1, s, 1, one);
    EXPECT_EQ(ds.dynamicOffsets[0][0], 80u);
    EXPECT_EQ(ds.dynamicOffsets[0][1], 32u);
}

// Sets left from before the last draw are dropped when the new layout is
// not compatible with the one they were bound with; sets bound since the
// last draw never are.
TEST_F(Record, IncompatibleLayoutsInvalidateOlderSets) {
    Layouts h;
    // Four layouts of four sets: the other three differ from a in the stage flags of exactly one
    // set, number 0, 1 or 3.
    const VkPipelineLayout a = h.layout({1, 1, 1, 1});
    const VkPipelineLayout lowDiffers = h.layout({2, 1, 1, 1});
    const VkPipelineLayout secondDiffers = h.layout({1, 2, 1, 1});
    const VkPipelineLayout lastDiffers = h.layout({1, 1, 1, 2});
    const VkDescriptorSet s[4] = {h.set(0), h.set(0), h.set(0), h.set(0)};
    __vkDescriptorState &ds = c()->descriptors[0];
    // Puts each case into the same starting state: all four sets bound under layout a and the mask
    // emptied as if a draw had used them. Sets that an earlier case dropped are stored again here.
    auto bindAll = [&] {
        __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, a, 0, 4, s, 0, nullptr);
        ds.boundMask = 0; // what the chip layer does at a draw
    };
    // kept[i] tells whether set i is still stored after the bind. Binding set 1 under lowDiffers
    // keeps only set 1: set 0's layout differs, and sets 2 and 3 sit above an incompatible one.
    // Under lastDiffers, binding set 2 keeps even set 3, because a difference above the bound
    // range does not count.
    struct Case {
        const char *name;
        VkPipelineLayout layout;
        uint32_t first, count;
        bool afterDraw;
        std::vector<bool> kept;
    } cases[] = {
        {"set 1 under a layout incompatible for set 0",
         lowDiffers,
         1,
         1,
         true,
         {false, true, false, false}},
        {"set 1 under a layout compatible for set 0 only",
         secondDiffers,
         1,
         1,
         true,
         {true, true, false, false}},
        {"sets 0-1 under a layout differing in set layout 1",
         secondDiffers,
         0,
         2,
         true,
         {true, true, false, false}},
        {"set 0 under a layout incompatible for set 0",
         lowDiffers,
         0,
         1,
         true,
         {true, false, false, false}},
        {"set 2 under a layout differing in set layout 3",
         lastDiffers,
         2,
         1,
         true,
         {true, true, true, true}},
        {"sets 0-1 under the same layout", a, 0, 2, true, {true, true, true, true}},
        {"set 1 before any draw", lowDiffers, 1, 1, false, {true, true, true, true}},
    };
    for (const Case &k : cases) {
        bindAll();
        // Marks all four sets as bound since the last draw. The layout is as incompatible as in
        // the first case, so the mask alone protects them.
        if (!k.afterDraw)
            ds.boundMask = 0xF;
        // Passing s + k.first keeps set i in position i in every case, so a stored pointer that
        // changes to null can only mean a dropped set.
        __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, k.layout, k.first, k.count,
                                   s + k.first, 0, nullptr);
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(ds.sets[i] != nullptr, bool(k.kept[i])) << k.name << ", set " << i;
    }
}

TEST_F(Record, BindingASetTheChipCannotPrepareFailsTheRecording) {
    // With this table entry empty the bind has nothing to prepare the set with. The command
    // returns void, so the error can surface only at the end of the recording.
    dev()->chipTable->updateDescriptorSet = nullptr;
    Layouts h;
    const VkPipelineLayout pl = h.layout({1});
    const VkDescriptorSet s = h.set(0);
    __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pl, 0, 1, &s, 0, nullptr);
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_ERROR_UNKNOWN);
}

// ---- Queries ----

class Query : public Record {
  protected:
    VkQueryPool pool = VK_NULL_HANDLE;
    // The pool is destroyed through the device, so this has to come before the base class takes
    // its own fixture down.
    void TearDown() override {
        __vk_DestroyQueryPool(device, pool, nullptr);
        Record::TearDown();
    }
    // Creates the test's pool, stores its handle in the member for the teardown and returns the
    // object behind it. One call per test: a second would overwrite the handle, and the first pool
    // would not be destroyed.
    __vkQueryPool *make(uint32_t count) {
        VkQueryPoolCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        ci.queryType = VK_QUERY_TYPE_TIMESTAMP;
        ci.queryCount = count;
        EXPECT_EQ(__vk_CreateQueryPool(device, &ci, nullptr, &pool), VK_SUCCESS);
        return __vk_FromHandle<__vkQueryPool>(pool);
    }
};

TEST_F(Query, BeginStoresTheFlagsAndEndNeedsAnActiveBegin) {
    __vkQueryPool *p = make(4);
    // The flags land in the query's own record. The chip slot called here does not mark the query
    // active, so the end that follows is dropped.
    __vk_CmdBeginQuery(cb, pool, 2, VK_QUERY_CONTROL_PRECISE_BIT);
    EXPECT_EQ(p->records[2].controlFlags, uint32_t(VK_QUERY_CONTROL_PRECISE_BIT));
    __vk_CmdEndQuery(cb, pool, 2);
    ASSERT_EQ(gCalls.size(), 1u) << "the begin did not reach the chip: no end";
    EXPECT_EQ(gCalls[0].args, u({2, 1}));
    // Does by hand what a begin on the chip would do. Now the end is recorded; the second logged
    // argument is 1 for a begin and 0 for an end.
    p->records[2].active = 1;
    __vk_CmdEndQuery(cb, pool, 2);
    // The pool has queries 0 to 3, so 4 is the first index outside it and 9 lies well beyond.
    __vk_CmdBeginQuery(cb, pool, 4, 0);
    __vk_CmdEndQuery(cb, pool, 9);
    ASSERT_EQ(gCalls.size(), 2u) << "queries outside the pool record nothing";
    EXPECT_EQ(gCalls[1].args, u({2, 0}));
}

TEST_F(Query, ResetsClearEventsThenResultSlots) {
    __vkQueryPool *p = make(8);
    // A range running past the pool is cut at its end.
    __vk_CmdResetQueryPool(cb, pool, 5, 10);
    ASSERT_EQ(slots(), (std::vector<int>{35, 35, 35, 7}));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(gCalls[i].args, u({VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0}));
        EXPECT_EQ(gCalls[i].object, __vki_HandleAddress(p->records[5 + i].event));
    }
    EXPECT_EQ(gCalls[3].object, __vk_FromHandle<__vkBuffer>(p->resultBuffer));
    // Result slots are 8 bytes each: the fill starts at 5 * 8 = 40, covers 3 * 8 = 24 bytes and
    // writes 0.
    EXPECT_EQ(gCalls[3].args, u({40, 24, 0}));
    EXPECT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// A timestamp is left for the GPU to write when it reaches it: recording
// writes no value, only the load of the slot's GPU address into the front
// end's timestamp register, then sets the query's event.
TEST_F(Query, TimestampsAreWrittenByTheGpuAndSetTheEvent) {
    __vkQueryPool *p = make(4);
    const __vkBuffer *results = __vk_FromHandle<__vkBuffer>(p->resultBuffer);
    // Results of query n lie at base + n * 8. The address is the memory's GPU address plus the
    // buffer's offset in it, cut to the 32 bits that one command word holds.
    const uint32_t base =
        static_cast<uint32_t>(results->memory->gpuAddress + results->memoryOffset);
    __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(cb);
    // used counts bytes, so dividing by 4 gives the index of the next free word. Everything
    // recorded before this point is left out of the comparison.
    const uint32_t at = c->currentStateBuffer->used / 4;
    __vk_CmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, pool, 3);
    __vk_CmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_COPY_BIT, pool, 1);
    // Read again after recording. The word range from at to used makes sense only while both
    // timestamps went into the state buffer that was current before them.
    const __vkStateBuffer *sb = c->currentStateBuffer;
    const std::vector<uint32_t> loads(sb->words + at, sb->words + sb->used / 4);
    // Exactly two register loads are expected, in recording order: query 3 at base + 24, then
    // query 1 at base + 8.
    EXPECT_TRUE(icdtest::hwSameWords(
        loads, icdtest::hwCat({icdtest::hwLoad(HW_FE_TIMESTAMP, base + 3 * 8),
                               icdtest::hwLoad(HW_FE_TIMESTAMP, base + 1 * 8)})));
    void *mapped = nullptr;
    // Maps the result memory to show that the CPU side has not filled in a time: both slots still
    // read 0 after recording.
    ASSERT_EQ(__vk_MapMemory(device, p->resultMemory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    EXPECT_EQ(static_cast<uint64_t *>(mapped)[3], 0u) << "recording wrote a time";
    EXPECT_EQ(static_cast<uint64_t *>(mapped)[1], 0u) << "recording wrote a time";
    __vk_UnmapMemory(device, p->resultMemory);
    ASSERT_EQ(slots(), (std::vector<int>{35, 35}));
    EXPECT_EQ(gCalls[0].args, u({VK_PIPELINE_STAGE_TRANSFER_BIT, 1}));
    EXPECT_EQ(gCalls[0].object, __vki_HandleAddress(p->records[3].event));
    EXPECT_EQ(gCalls[1].args, u({VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 1}))
        << "a stage of the second set waits for all commands";
}

TEST_F(Query, CopiesWaitForEachQueryWhenAsked) {
    __vkQueryPool *p = make(4);
    const VkBuffer dst = buffer(256);
    __vk_CmdCopyQueryPoolResults(cb, pool, 1, 2, dst, 16, 8, VK_QUERY_RESULT_64_BIT);
    // One copy call for each query, and no event wait because the wait flag was not given.
    ASSERT_EQ(slots(), (std::vector<int>{48, 48}));
    /* Each query at its own place: the second stride bytes after the first. */
    EXPECT_EQ(gCalls[0].args, u({1, 16, 8, VK_QUERY_RESULT_64_BIT}));
    EXPECT_EQ(gCalls[1].args, u({2, 24, 8, VK_QUERY_RESULT_64_BIT}));
    gCalls.clear();
    // Queries 2 to 6 are asked for but the pool ends at 3, so two are copied. With the wait flag
    // each copy is preceded by a wait, slot 38, on that query's own event; copying first could
    // read a result not yet written.
    __vk_CmdCopyQueryPoolResults(cb, pool, 2, 5, dst, 0, 8, VK_QUERY_RESULT_WAIT_BIT);
    ASSERT_EQ(slots(), (std::vector<int>{38, 48, 38, 48}));
    EXPECT_EQ(gCalls[0].args, u({1, 0x1, 0x2000, 0, 0, 0}));
    // Call 2 is the second wait and must name the event of query 3, not repeat that of query 2.
    EXPECT_EQ(gCalls[2].object, __vki_HandleAddress(p->records[3].event));
}

} // namespace
