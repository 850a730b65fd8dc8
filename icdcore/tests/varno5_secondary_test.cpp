// Deferred state of secondary command buffers: the scissor and destination-
// read words written for an executing primary's target, against values
// worked out by hand from their encodings; and secondaries executed by
// primaries on the stand-in GPU: words spanning several state buffers,
// secondaries left untouched by their executions, reset, the inherited
// dynamic-rendering record, and allocation failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "gpu_hw.h"
#include "hw_expect.h"
#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "varno5_chip.h"
#include "varno5_cmdbuf.h"
#include "varno5_dynamic.h"
#include "varno5_pipeline.h"
#include "varno5_dest_read.h"
#include "varno5_secondary.h"
#include "varno5_view.h"
#include "vk_alloc_failure.h"
#include "vk_cmd_execute.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_format.h"
#include "vk_image.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vk_tile_status.h"
#include "vk_view.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace varno5_secondary_test {

namespace {

/* Registers of the test pipeline's own baked words and view index, and the
 * first of the registers the raw loads of these cases fill, all outside the
 * hardware vocabulary on purpose (TestRegistersAreOutsideTheVocabulary). */
constexpr uint32_t kOwnRegA = 0x0800, kOwnRegB = 0x0801, kViewIndexReg = 0x0820;
constexpr uint32_t kRawReg = 0x1000;

/* A load of render target 0's configuration that sets the super-tiled
 * layout, whether the destination is read and the wide-tile mode, and keeps
 * every other field (their keep bits and the unnamed bits all set). */
uint32_t colorConfigLoad(uint32_t superTiled, uint32_t destRead, uint32_t wideTile) {
    const uint32_t keep = HW_PE_COLOR_CONFIG_SUPER_TILED_KEEP__MASK |
                          HW_PE_COLOR_CONFIG_NO_DST_READ_KEEP__MASK |
                          HW_PE_COLOR_CONFIG_WIDE_TILE_KEEP__MASK;
    const uint32_t fields = HW_PE_COLOR_CONFIG_SUPER_TILED__MASK |
                            HW_PE_COLOR_CONFIG_NO_DST_READ__MASK |
                            HW_PE_COLOR_CONFIG_WIDE_TILE__MASK;
    return ~(keep | fields) | hw_pe_color_config_super_tiled(superTiled) |
           hw_pe_color_config_no_dst_read(destRead != 0 ? 0u : 1u) |
           hw_pe_color_config_wide_tile(wideTile);
}

using namespace icdtest;
using Words = std::vector<uint32_t>;

TEST(SecondaryWords, TestRegistersAreOutsideTheVocabulary) {
    for (const uint32_t r : {kOwnRegA, kOwnRegB, kViewIndexReg})
        EXPECT_EQ(hw_reg_find(r), nullptr) << hwRegName(r);
    for (uint32_t r = kRawReg; r < kRawReg + HW_LOAD_COUNT_MAX; ++r)
        ASSERT_EQ(hw_reg_find(r), nullptr) << hwRegName(r);
}

// An image and a view of it with only the fields the patches read.
struct FakeAttachment {
    std::unique_ptr<__vkImage> image{new __vkImage{}};
    std::unique_ptr<__vkImageView> view{new __vkImageView{}};
    varno5_imageView chip{};
    FakeAttachment(uint32_t w, uint32_t h, uint32_t mip, uint32_t tiling, bool blockTexel = false) {
        image->header.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_IMAGE;
        image->createInfo.extent = {w, h, 1};
        image->tilingMode = tiling;
        view->header.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_IMAGE_VIEW;
        view->createInfo.image = reinterpret_cast<VkImage>(image.get());
        view->createInfo.subresourceRange.baseMipLevel = mip;
        chip.blockTexelView = blockTexel ? 1 : 0;
        view->chipPart = &chip;
    }
};

__vkRenderingTarget target(VkRect2D area, std::vector<const FakeAttachment *> colors,
                           const FakeAttachment *depth = nullptr) {
    __vkRenderingTarget t{};
    t.known = 1;
    t.area = area;
    t.colorCount = static_cast<uint32_t>(colors.size());
    for (size_t i = 0; i < colors.size(); ++i)
        t.colors[i] = colors[i] != nullptr ? colors[i]->view.get() : nullptr;
    t.depth = t.stencil = depth != nullptr ? depth->view.get() : nullptr;
    return t;
}

// The six scissor values of an edge set (no edge at 8192).
Words scissorWords(uint32_t l, uint32_t t, uint32_t r, uint32_t b) {
    const uint32_t v[6] = {
        l << 16, t << 16, r << 16, (b << 16) + 0x1111, (r << 16) | 0xFFFF, (b << 16) + 0xFFFFF};
    const uint32_t regs[6] = {HW_PA_SCISSOR_LEFT,   HW_PA_SCISSOR_TOP, HW_PA_SCISSOR_RIGHT,
                              HW_PA_SCISSOR_BOTTOM, HW_PA_CLIP_RIGHT,  HW_PA_CLIP_BOTTOM};
    Words w;
    for (int i = 0; i < 6; ++i)
        w = hwCat({w, hwLoadFixed(regs[i], {v[i]})});
    return w;
}

class Secondary : public DeviceTest {
  protected:
    VkCommandPool pool = VK_NULL_HANDLE;
    __vkPipeline pipeline{};
    std::unique_ptr<varno5_pipeline> chipPipeline{new varno5_pipeline{}};
    varno5_pipelineDraw &chipPart = chipPipeline->draw;
    varno5_programStates program{};
    Words baked{hwCat({hwLoad(kOwnRegA, 0x1234), hwLoad(kOwnRegB, 0x5678)})};
    // A render pass without attachments, begun with the framebuffer.
    __vkRenderPass renderPass{};
    __vkSubpass subpass{};
    __vkFramebuffer framebuffer{};

    void SetUp() override {
        DeviceTest::SetUp();
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pci, nullptr, &pool), VK_SUCCESS);
        pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
        pipeline.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        pipeline.dynamicStateMask = __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_SCISSOR;
        chipPart.stateWords = baked.data();
        chipPart.stateWordCount = static_cast<uint32_t>(baked.size());
        chipPart.ready = VARNO5_DRAW_READY;
        for (int32_t &o : program.outputLocations)
            o = -1;
        chipPart.state.current = &program;
        pipeline.chipPipeline = chipPipeline.get();
        subpass.depthStencilAttachment = __VK_ATTACHMENT_NONE;
        framebuffer.width = 1920;
        framebuffer.height = 1080;
    }
    void TearDown() override {
        __vk_DestroyCommandPool(device, pool, nullptr);
        DeviceTest::TearDown();
    }
    static __vkCommandBuffer *obj(VkCommandBuffer cb) {
        return __vk_FromHandle<__vkCommandBuffer>(cb);
    }
    VkPipeline handle() { return reinterpret_cast<VkPipeline>(&pipeline); }

    VkCommandBuffer allocate(VkCommandBufferLevel level) {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.level = level;
        ai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
        return cb;
    }
    // A secondary that knows no render pass (the chip defers what needs one).
    VkResult beginSecondary(VkCommandBuffer cb, const void *inheritanceNext = nullptr,
                            VkCommandBufferUsageFlags flags = 0) {
        VkCommandBufferInheritanceInfo inh{};
        inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
        inh.pNext = inheritanceNext;
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.flags = flags;
        bi.pInheritanceInfo = &inh;
        return __vk_BeginCommandBuffer(cb, &bi);
    }
    void drawWithScissor(VkCommandBuffer cb, const VkRect2D &sc, uint32_t first) {
        const VkViewport vp{0, 0, 4096, 4096, 0, 1};
        __vk_CmdSetViewport(cb, 0, 1, &vp);
        __vk_CmdSetScissor(cb, 0, 1, &sc);
        __vk_CmdDraw(cb, 3, 1, first, 0);
    }
    // A primary begun and inside the render pass of framebuffer w x h.
    VkCommandBuffer primaryInPass(uint32_t w, uint32_t h) {
        VkCommandBuffer cb = allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        EXPECT_EQ(__vk_BeginCommandBuffer(cb, &bi), VK_SUCCESS);
        framebuffer.width = w;
        framebuffer.height = h;
        __vkRenderPassContext &ctx = obj(cb)->pass;
        ctx.renderPass = &renderPass;
        ctx.subpass = &subpass;
        ctx.framebuffer = &framebuffer;
        return cb;
    }
    static void leavePass(VkCommandBuffer cb) {
        __vkRenderPassContext &ctx = obj(cb)->pass;
        ctx.renderPass = nullptr;
        ctx.subpass = nullptr;
        ctx.framebuffer = nullptr;
    }
    VkResult submitAndWait(VkCommandBuffer cb) {
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        VkResult r = __vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE);
        return r != VK_SUCCESS ? r : __vk_QueueWaitIdle(queue());
    }
    // Executes s in a new primary inside a w x h pass, submits it with the
    // front end's log emptied first, and waits.
    void executeAndRun(VkCommandBuffer s, uint32_t w, uint32_t h) {
        VkCommandBuffer p = primaryInPass(w, h);
        __vk_CmdExecuteCommands(p, 1, &s);
        leavePass(p);
        ASSERT_EQ(__vk_EndCommandBuffer(p), VK_SUCCESS);
        kal_gpu_testctl_reset();
        ASSERT_EQ(submitAndWait(p), VK_SUCCESS);
        EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    }
    // The front end's log entries of draws.
    static std::vector<size_t> drawEntries() {
        std::vector<size_t> out;
        for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            EXPECT_EQ(kal_gpu_testctl_work(i, &w), 0);
            if (w.kind == HW_CMD_DRAW || w.kind == HW_CMD_DRAW_INSTANCED)
                out.push_back(i);
        }
        return out;
    }
    // First vertex and scissor right edge of every draw the front end ran.
    static std::vector<std::pair<uint32_t, uint32_t>> drawn() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (size_t i : drawEntries()) {
            kal_gpu_work w{};
            kal_gpu_testctl_work(i, &w);
            uint32_t right = 0;
            EXPECT_EQ(kal_gpu_testctl_work_register(i, HW_PA_SCISSOR_RIGHT, &right), 0);
            out.emplace_back(w.first, right >> 16);
        }
        return out;
    }
};

// ---- The scissor words of a target ----

TEST_F(Secondary, ScissorPatchClampsToTheTargetAndItsReferenceAttachment) {
    const FakeAttachment big(4096, 4096, 0, 2), small(64, 32, 0, 2), mip1(128, 64, 1, 2);
    const VkViewport full{0, 0, 1920, 1080, 0, 1};
    const VkViewport huge{0, 0, 4096, 4096, 0, 1};
    struct Case {
        const char *name;
        __vkRenderingTarget target;
        VkRect2D scissor;
        VkViewport viewport;
        Words expected;
    } const cases[] = {
        // The value worked out for this scissor in a 1920x1080 pass.
        {"area alone",
         target({{0, 0}, {1920, 1080}}, {}),
         {{10, 10}, {100, 100}},
         full,
         hwCat({hwLoadFixed(HW_PA_SCISSOR_LEFT, {0xA0000}),
                hwLoadFixed(HW_PA_SCISSOR_TOP, {0xA0000}),
                hwLoadFixed(HW_PA_SCISSOR_RIGHT, {0x6E0000}),
                hwLoadFixed(HW_PA_SCISSOR_BOTTOM, {0x6E1111}),
                hwLoadFixed(HW_PA_CLIP_RIGHT, {0x6EFFFF}),
                hwLoadFixed(HW_PA_CLIP_BOTTOM, {0x7DFFFF})})},
        {"larger colour attachment",
         target({{0, 0}, {1920, 1080}}, {&big}),
         {{10, 10}, {100, 100}},
         full,
         scissorWords(10, 10, 110, 110)},
        {"smaller colour attachment limits",
         target({{0, 0}, {1920, 1080}}, {&small}),
         {{10, 10}, {100, 100}},
         full,
         scissorWords(10, 10, 64, 32)},
        {"base mip level 1 of 128x64",
         target({{0, 0}, {1920, 1080}}, {&mip1}),
         {{10, 10}, {100, 100}},
         full,
         scissorWords(10, 10, 64, 32)},
        {"depth attachment without colour",
         target({{0, 0}, {1920, 1080}}, {}, &small),
         {{0, 0}, {1000, 1000}},
         huge,
         scissorWords(0, 0, 64, 32)},
        {"area with an offset",
         target({{16, 8}, {100, 50}}, {}),
         {{0, 0}, {1000, 1000}},
         huge,
         scissorWords(0, 0, 116, 58)},
        {"scissor outside the area",
         target({{0, 0}, {64, 32}}, {}),
         {{100, 100}, {10, 10}},
         huge,
         scissorWords(1, 1, 1, 1)},
        {"no pass in the primary",
         __vkRenderingTarget{},
         {{0, 0}, {10, 10}},
         huge,
         scissorWords(1, 1, 1, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        varno5_scissorPatch record{};
        record.scissor = c.scissor;
        record.viewport = c.viewport;
        Words out(VARNO5_SCISSOR_WORDS + 1, 0xCAFEF00Du);
        record.words = out.data();
        varno5_patchScissor(nullptr, &c.target, &record, out.data());
        EXPECT_TRUE(
            hwSameWords(Words(out.begin(), out.begin() + VARNO5_SCISSOR_WORDS), c.expected));
        EXPECT_EQ(out.back(), 0xCAFEF00Du) << "written past the placeholder";
    }
}

// ---- The destination-read words of a target ----

TEST_F(Secondary, DestReadPatchWritesOnePairInItsPlaceholder) {
    const bool wide = varno5_feature(dev()->row3d, HW_FEATURE_WIDE_TILES) != 0;
    const FakeAttachment super(64, 64, 0, 4), tiled(64, 64, 0, 2), blockTexel(64, 64, 0, 4, true);
    // Output slots: slot 0 holds location 2 (render index 0), slot 3
    // location 0 (render index 1).
    program.outputLocations[0] = 2;
    program.outputLocations[3] = 0;
    auto targets = [&](std::vector<std::vector<uint32_t>> locations) {
        chipPart.state.colorTargetCount = static_cast<uint32_t>(locations.size());
        for (size_t k = 0; k < locations.size(); ++k) {
            chipPart.state.colorTargets[k].format = VK_FORMAT_R8G8B8A8_UNORM;
            chipPart.state.colorTargets[k].locationCount =
                static_cast<uint32_t>(locations[k].size());
            for (size_t l = 0; l < locations[k].size(); ++l)
                chipPart.state.colorTargets[k].locations[l] = locations[k][l];
        }
    };
    const Words nop = {HW_CMD_NOP_HEADER, 0};
    // The load sets the wide-tile mode (1 for tiling 4 on chips with the
    // wide-tile feature, else 0), the destination read and the super-tiled
    // layout (tiling 4), and keeps every other field.
    struct Case {
        const char *name;
        std::vector<std::vector<uint32_t>> locations;
        std::vector<const FakeAttachment *> colors;
        uint32_t destRead;
        Words expected;
    } const cases[] = {
        {"supertiled, render index 0",
         {{2}},
         {&super},
         0,
         hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(1, 0, wide ? 1u : 0u))},
        {"tiled", {{2}}, {&tiled}, 0, hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(0, 0, 0))},
        {"destination reads",
         {{2}},
         {&super},
         1,
         hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(1, 1, wide ? 1u : 0u))},
        {"block-texel view counts as tiling 1",
         {{2}},
         {&blockTexel},
         0,
         hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(0, 0, 0))},
        {"render index 1 only", {{0}}, {&super}, 0, nop},
        {"unknown location", {{7}}, {&super}, 0, nop},
        {"no attachment view", {{2}}, {nullptr}, 0, nop},
        // Both attachments write render index 0: the hardware keeps the
        // last load, and the placeholder holds only one pair.
        {"two writers of render index 0",
         {{2}, {0, 2}},
         {&super, &tiled},
         0,
         hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(0, 0, 0))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        targets(c.locations);
        chipPart.destRead = c.destRead;
        const __vkRenderingTarget t = target({{0, 0}, {64, 64}}, c.colors);
        Words out(__VK_PATCH_DEST_READ_WORDS + 2, 0xCAFEF00Du);
        varno5_destReadPatch record{out.data(), &pipeline};
        VkCommandBuffer cb = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
        varno5_patchDestReadInfo(obj(cb), &t, &record, out.data());
        EXPECT_TRUE(
            hwSameWords(Words(out.begin(), out.begin() + __VK_PATCH_DEST_READ_WORDS), c.expected));
        EXPECT_EQ(out[2], 0xCAFEF00Du) << "written past the placeholder";
        EXPECT_EQ(out[3], 0xCAFEF00Du);
    }
    // A pipeline without a chip part writes the no-op.
    Words out(2, 0);
    varno5_destReadPatch none{out.data(), nullptr};
    const __vkRenderingTarget t = target({{0, 0}, {64, 64}}, {&super});
    varno5_patchDestReadInfo(obj(allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY)), &t, &none,
                             out.data());
    EXPECT_EQ(out, nop);
}

// The deferral leaves a no-op placeholder after the staged words and one
// node; a primary's copy gets the pair, the secondary keeps its no-op.
TEST_F(Secondary, DestReadDeferralIsCompletedInThePrimarysCopyOnly) {
    program.outputLocations[0] = 0;
    chipPart.state.colorTargetCount = 1;
    chipPart.state.colorTargets[0].locationCount = 1;
    chipPart.state.colorTargets[0].locations[0] = 0;
    VkCommandBuffer s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(beginSecondary(s), VK_SUCCESS);
    ASSERT_EQ(varno5_stageWords(obj(s), baked.data(), 4), VK_SUCCESS);
    ASSERT_EQ(varno5_deferDestReadInfo(obj(s), &pipeline), VK_SUCCESS);
    EXPECT_EQ(obj(s)->stagedCount, 0u);
    ASSERT_NE(obj(s)->patchHead, nullptr);
    EXPECT_EQ(obj(s)->patchHead->kind, __VK_PATCH_DEST_READ);
    const auto *rec = static_cast<const varno5_destReadPatch *>(obj(s)->patchHead->data);
    EXPECT_TRUE(
        hwSameWords(Words(rec->words - 4, rec->words + 2), hwCat({baked, {HW_CMD_NOP_HEADER, 0}})));
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);

    // Render into a supertiled image through a primary in dynamic rendering.
    const FakeAttachment super(64, 64, 0, 4);
    VkCommandBuffer p = allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(__vk_BeginCommandBuffer(p, &bi), VK_SUCCESS);
    VkRenderingAttachmentInfo color{};
    color.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    color.imageView = reinterpret_cast<VkImageView>(super.view.get());
    color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    VkRenderingInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    ri.renderArea = {{0, 0}, {64, 64}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &color;
    __vk_CmdBeginRendering(p, &ri);
    const uint32_t before = obj(p)->currentStateBuffer->used / 4;
    __vk_CmdExecuteCommands(p, 1, &s);
    const uint32_t *w = obj(p)->currentStateBuffer->words;
    const uint32_t after = obj(p)->currentStateBuffer->used / 4;
    ASSERT_GE(after - before, 6u);
    const bool wide = varno5_feature(dev()->row3d, HW_FEATURE_WIDE_TILES) != 0;
    EXPECT_TRUE(hwSameWords(
        Words(w + after - 6, w + after),
        hwCat({baked, hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(1, 0, wide ? 1u : 0u))})));
    EXPECT_EQ(Words(rec->words, rec->words + 2), (Words{HW_CMD_NOP_HEADER, 0}))
        << "the secondary's own words stay as recorded";
    __vk_CmdEndRendering(p);
    EXPECT_EQ(__vk_EndCommandBuffer(p), VK_SUCCESS);
}

// ---- Execution on the stand-in GPU ----

// A secondary of many deferred-scissor draws fills several state buffers;
// executed in two passes of different sizes (one primary block boundary
// falls inside the copies), every draw reaches the front end, in order,
// with its pass's scissor; the secondary's placeholders stay zero and its
// nodes stay until it is reset.
TEST_F(Secondary, ManyBlocksExecutedInTwoPassesOfDifferentSizes) {
    VkCommandBuffer s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(beginSecondary(s), VK_SUCCESS);
    __vk_CmdBindPipeline(s, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    // The front end logs up to 4096 draws: both executions fit.
    const uint32_t kDraws = 1800;
    for (uint32_t i = 0; i < kDraws; ++i)
        drawWithScissor(s, {{0, 0}, {3000, 3000}}, i);
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
    ASSERT_GE(obj(s)->chainedCount, 1u) << "the secondary spans several state buffers";
    // One scissor node per draw; the first draw after the bind also leaves
    // the destination-read word to the primary, after its scissor.
    uint32_t nodes = 0;
    for (const __vkPatchNode *n = obj(s)->patchHead; n != nullptr; n = n->next, ++nodes)
        EXPECT_EQ(n->kind, nodes == 1 ? __VK_PATCH_DEST_READ : __VK_PATCH_SCISSOR) << nodes;
    EXPECT_EQ(nodes, kDraws + 1);

    VkCommandBuffer p = primaryInPass(64, 32);
    __vk_CmdExecuteCommands(p, 1, &s);
    framebuffer.width = 1920;
    framebuffer.height = 1080;
    // A second framebuffer object for the second pass.
    __vkFramebuffer second{};
    second.width = 200;
    second.height = 100;
    obj(p)->pass.framebuffer = &second;
    __vk_CmdExecuteCommands(p, 1, &s);
    leavePass(p);
    ASSERT_EQ(__vk_EndCommandBuffer(p), VK_SUCCESS);
    ASSERT_GE(obj(p)->chainedCount, 2u);
    kal_gpu_testctl_reset();
    ASSERT_EQ(submitAndWait(p), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    const auto d = drawn();
    ASSERT_EQ(d.size(), 2u * kDraws);
    for (uint32_t i = 0; i < 2 * kDraws; ++i) {
        ASSERT_EQ(d[i].first, i % kDraws) << i;
        ASSERT_EQ(d[i].second, i < kDraws ? 64u : 200u) << i;
    }
    const auto *rec = static_cast<const varno5_scissorPatch *>(obj(s)->patchTail->data);
    EXPECT_EQ(Words(rec->words, rec->words + VARNO5_SCISSOR_WORDS), Words(VARNO5_SCISSOR_WORDS, 0));

    // Reset: the nodes go with the words they pointed into.
    ASSERT_EQ(beginSecondary(s), VK_SUCCESS);
    EXPECT_EQ(obj(s)->patchHead, nullptr);
    EXPECT_EQ(obj(s)->state, uint32_t(__VK_CB_RECORDING));
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
}

// A secondary block filled to its last word, executed first thing in a
// primary whose block still needs its pipe select: the words go whole into
// a block of their own and decode, and the loads are in force at the draw.
TEST_F(Secondary, FullBlockIntoAFreshPrimary) {
    VkCommandBuffer s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(beginSecondary(s), VK_SUCCESS);
    // Loads of 1023 registers (1024 words each), then one whose words
    // (count + 1 for an odd count) take the rest of the block.
    std::vector<uint32_t> values(1023);
    for (uint32_t i = 0;; ++i) {
        for (uint32_t v = 0; v < values.size(); ++v)
            values[v] = i << 16 | v;
        const __vkStateBuffer *sb = obj(s)->currentStateBuffer;
        const uint32_t left = (sb->capacity - sb->used) / 4;
        const bool last = sb->capacity != 0 && left <= 1024;
        ASSERT_EQ(__vk_CmdAquireBufferAndLoadHWStates(obj(s), kRawReg, 0, last ? left - 1 : 1023,
                                                      values.data()),
                  VK_SUCCESS);
        if (last)
            break;
    }
    ASSERT_EQ(obj(s)->currentStateBuffer->used, obj(s)->currentStateBuffer->capacity);
    __vk_CmdBindPipeline(s, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    drawWithScissor(s, {{0, 0}, {10, 10}}, 4);
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
    ASSERT_EQ(obj(s)->chainedCount, 1u);
    VkCommandBuffer p = primaryInPass(64, 32);
    // The primary's block leaves the pipe unknown (as a block does before
    // its first words on chips whose begin writes none).
    obj(p)->currentStateBuffer->pipe = __VK_PIPE_UNKNOWN;
    __vk_CmdExecuteCommands(p, 1, &s);
    leavePass(p);
    ASSERT_EQ(__vk_EndCommandBuffer(p), VK_SUCCESS);
    kal_gpu_testctl_reset();
    ASSERT_EQ(submitAndWait(p), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    const auto d = drawn();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], std::make_pair(4u, 10u));
    const size_t draw = drawEntries().at(0);
    // The last load's registers, and one only the loads before it wrote.
    const __vkStateBuffer *first = obj(s)->firstStateBuffer;
    const uint32_t *w = first->words + first->used / 4;
    uint32_t lastHeader = 0;
    for (const uint32_t *at = first->words + 2; at < w;
         at += (hw_cmd_load_state_count_get(*at) & ~1u) + 2)
        lastHeader = *at;
    const uint32_t lastCount = hw_cmd_load_state_count_get(lastHeader);
    const uint32_t lastValue = w[-1 - ((lastCount & 1) == 0 ? 1 : 0)];
    uint32_t v = 0;
    ASSERT_EQ(kal_gpu_testctl_work_register(draw, kRawReg + lastCount - 1, &v), 0);
    EXPECT_EQ(v, lastValue);
    ASSERT_EQ(kal_gpu_testctl_work_register(draw, kRawReg + 1022, &v), 0);
    EXPECT_EQ(v & 0xFFFFu, 1022u);
    EXPECT_EQ(v >> 16, (lastValue >> 16) - 1);
}

// A deferred clear inserts the primary's clear where the secondary recorded
// it: the words recorded before it and after it keep their order around
// the clear's words.
TEST_F(Secondary, DeferredClearRunsAtItsPlaceInThePrimary) {
    VkCommandBuffer s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(beginSecondary(s), VK_SUCCESS);
    __vk_CmdBindPipeline(s, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    drawWithScissor(s, {{0, 0}, {10, 10}}, 1);
    const VkClearAttachment att = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
    const VkClearRect rect = {{{0, 0}, {8, 8}}, 0, 1};
    __vk_CmdClearAttachments(s, 1, &att, 1, &rect);
    const __vkPatchNode *node = obj(s)->patchTail;
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->kind, __VK_PATCH_CLEAR);
    const auto *clear = static_cast<const __vkDeferredClear *>(node->data);
    EXPECT_EQ(clear->at.block, obj(s)->currentStateBuffer);
    EXPECT_EQ(clear->at.offset, obj(s)->currentStateBuffer->used);
    EXPECT_EQ(clear->rects[0].rect.extent.width, 8u);
    drawWithScissor(s, {{0, 0}, {20, 20}}, 2);
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
    // A primary in a pass without attachments: the clear finds no view and
    // writes nothing, so the words are exactly the secondary's completed.
    ASSERT_NO_FATAL_FAILURE(executeAndRun(s, 64, 32));
    const auto d = drawn();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], std::make_pair(1u, 10u));
    EXPECT_EQ(d[1], std::make_pair(2u, 20u));
}

// The inherited dynamic-rendering record: its own copy of the formats, the
// view list from the view mask, replaced by the next begin, freed by reset;
// without the continue flag none is kept.
TEST_F(Secondary, InheritedRenderingRecord) {
    VkFormat formats[3] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED,
                           VK_FORMAT_R16G16B16A16_SFLOAT};
    VkCommandBufferInheritanceRenderingInfo inh{};
    inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO;
    inh.viewMask = 0x25;
    inh.colorAttachmentCount = 3;
    inh.pColorAttachmentFormats = formats;
    inh.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
    inh.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkCommandBuffer s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(beginSecondary(s, &inh, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT),
              VK_SUCCESS);
    const __vkInheritedRendering *rec = obj(s)->inherited;
    ASSERT_NE(rec, nullptr);
    formats[0] = VK_FORMAT_R8_UNORM;
    ASSERT_NE(rec->info.pColorAttachmentFormats, formats);
    EXPECT_EQ(rec->info.pColorAttachmentFormats[0], VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(rec->info.pColorAttachmentFormats[2], VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(rec->info.depthAttachmentFormat, VK_FORMAT_D32_SFLOAT);
    EXPECT_EQ(rec->info.pNext, nullptr);
    EXPECT_EQ(rec->views.count, 3u);
    EXPECT_EQ(rec->views.enabled, 1u);
    EXPECT_EQ(Words(rec->views.views, rec->views.views + 3), (Words{0, 2, 5}));
    EXPECT_EQ(obj(s)->pass.renderPass, nullptr);
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
    const int64_t live = alloc.live;
    // Without the continue flag nothing is inherited; the earlier record
    // is freed.
    ASSERT_EQ(beginSecondary(s, &inh, 0), VK_SUCCESS);
    EXPECT_EQ(obj(s)->inherited, nullptr);
    EXPECT_EQ(alloc.live, live - 1);
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
    // Every allocation failure of begin is reported and leaves nothing.
    expectCleanAllocationFailures(
        alloc, 8,
        [&] { return beginSecondary(s, &inh, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT); },
        [&](bool) { __vk_ResetCommandBuffer(s, 0); });
}

// The colour-value fix-ups of the secondary's words move with the copy:
// the primary's block holds them, pointing at the copied words; one whose
// words lie outside the copied block stays behind.
TEST_F(Secondary, FixupsFollowTheCopiedWords) {
    VkCommandBuffer s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(beginSecondary(s), VK_SUCCESS);
    const uint32_t values[3] = {0x11111111, 0x22222222, 0x33333333};
    ASSERT_EQ(__vk_CmdAquireBufferAndLoadHWStates(obj(s), kRawReg, 0, 3, values), VK_SUCCESS);
    __vkStateBuffer *sb = obj(s)->currentStateBuffer;
    uint32_t *loaded = sb->words + sb->used / 4 - 3;
    ASSERT_EQ(loaded[0], values[0]);
    uint32_t elsewhere[2] = {};
    sb->fixups[0] = __vkClearValueFixup{};
    sb->fixups[0].location[0] = loaded;
    sb->fixups[0].location[1] = loaded + 2;
    sb->fixups[0].key = 0xABC;
    sb->fixups[1] = __vkClearValueFixup{};
    sb->fixups[1].location[0] = elsewhere;
    sb->fixups[1].key = 0xDEF;
    sb->fixupCount = 2;
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
    VkCommandBuffer p = primaryInPass(64, 32);
    const uint32_t before = obj(p)->currentStateBuffer->fixupCount;
    __vk_CmdExecuteCommands(p, 1, &s);
    const __vkStateBuffer *pb = obj(p)->currentStateBuffer;
    ASSERT_EQ(pb->fixupCount, before + 1);
    const __vkClearValueFixup &f = pb->fixups[before];
    EXPECT_EQ(f.key, 0xABCu);
    ASSERT_GE(f.location[0], pb->words);
    ASSERT_LT(f.location[1], pb->words + pb->used / 4);
    EXPECT_EQ(*f.location[0], values[0]);
    EXPECT_EQ(*f.location[1], values[2]);
    EXPECT_EQ(f.mode3Location[0], nullptr);
    leavePass(p);
    EXPECT_EQ(__vk_EndCommandBuffer(p), VK_SUCCESS);
}

// On two GPUs driven together every word pair carries a GPU-mask byte: the
// copied words keep the masks the secondary recorded them with.
class SecondaryTwoGpus : public Secondary {
  protected:
    void SetUp() override {
        setenv("KAL_GPU_COUNT", "2", 1);
        Secondary::SetUp();
    }
    /* One GPU again for later cases of this process. */
    void TearDown() override {
        Secondary::TearDown();
        unsetenv("KAL_GPU_COUNT");
    }
};

TEST_F(SecondaryTwoGpus, CopiedWordsKeepTheirGpuMasks) {
    VkCommandBuffer s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(beginSecondary(s), VK_SUCCESS);
    ASSERT_NE(obj(s)->currentStateBuffer->mask, nullptr) << "a pool of a multi-GPU device";
    const uint32_t value = 0x5EC0;
    __vk_CmdSetDeviceMask(s, 0x2);
    ASSERT_EQ(__vk_CmdAquireBufferAndLoadHWStates(obj(s), kRawReg, 0, 1, &value), VK_SUCCESS);
    __vk_CmdSetDeviceMask(s, 0x1);
    ASSERT_EQ(__vk_CmdAquireBufferAndLoadHWStates(obj(s), kRawReg + 1, 0, 1, &value), VK_SUCCESS);
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
    VkCommandBuffer p = primaryInPass(64, 32);
    ASSERT_EQ(obj(p)->deviceMask, 0x3u);
    __vk_CmdExecuteCommands(p, 1, &s);
    const __vkStateBuffer *pb = obj(p)->currentStateBuffer;
    ASSERT_EQ(pb->maskUsed, pb->used / 8);
    const uint32_t *end = pb->words + pb->used / 4;
    EXPECT_TRUE(hwSameWords(Words(end - 4, end),
                            hwCat({hwLoad(kRawReg, value), hwLoad(kRawReg + 1, value)})));
    EXPECT_EQ(pb->mask[pb->maskUsed - 2], 0x2u);
    EXPECT_EQ(pb->mask[pb->maskUsed - 1], 0x1u);
    leavePass(p);
    EXPECT_EQ(__vk_EndCommandBuffer(p), VK_SUCCESS);
}

// A secondary inheriting a multiview rendering draws once per inherited
// view; executed, both draws reach the front end with their view index.
TEST_F(Secondary, InheritedViewsDrawOncePerView) {
    chipPart.viewIndexReg = kViewIndexReg;
    VkCommandBufferInheritanceRenderingInfo inh{};
    inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO;
    inh.viewMask = 0x12;
    inh.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkCommandBuffer s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(beginSecondary(s, &inh, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT),
              VK_SUCCESS);
    __vk_CmdBindPipeline(s, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    drawWithScissor(s, {{0, 0}, {10, 10}}, 3);
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(executeAndRun(s, 64, 32));
    std::vector<uint32_t> views;
    for (size_t i : drawEntries()) {
        uint32_t v = 0xBAD;
        EXPECT_EQ(kal_gpu_testctl_work_register(i, kViewIndexReg, &v), 0);
        views.push_back(v);
    }
    EXPECT_EQ(views, (std::vector<uint32_t>{1, 4}));
}

// Execution that cannot allocate (its record, or the room for the copied
// words) leaves the primary's recording failed, never a silent loss; every
// failure point is tried.
TEST_F(Secondary, ExecutionAllocationFailuresFailThePrimary) {
    VkCommandBuffer s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(beginSecondary(s), VK_SUCCESS);
    __vk_CmdBindPipeline(s, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    for (uint32_t i = 0; i < 2500; ++i)
        drawWithScissor(s, {{0, 0}, {10, 10}}, i);
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
    VkCommandBuffer p = primaryInPass(64, 32);
    expectCleanAllocationFailures(
        alloc, 16,
        [&] {
            __vk_CmdExecuteCommands(p, 1, &s);
            return __vk_EndCommandBuffer(p);
        },
        [&](bool) {
            __vk_ResetCommandBuffer(p, VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT);
            VkCommandBufferBeginInfo bi{};
            bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
            EXPECT_EQ(__vk_BeginCommandBuffer(p, &bi), VK_SUCCESS);
        });
    leavePass(p);
}

// In a primary that knows its attachments the word is staged directly: one
// load per output location of render index 0; the tiling is that of the
// first attachment with one (1 for a block-texel view of a compressed
// image), and only a compressed tile status keeps bit 16 clear.
TEST_F(Secondary, DestReadWordStagedForEachRenderIndexZeroLocation) {
    const bool wide = varno5_feature(dev()->row3d, HW_FEATURE_WIDE_TILES) != 0;
    FakeAttachment super(64, 64, 0, 4), tiled(64, 64, 0, 2), blockTexel(64, 64, 0, 4, true),
        linear(64, 64, 0, 0), compressedTs(64, 64, 0, 4), plainTs(64, 64, 0, 4);
    blockTexel.image->formatInfo.words[__VK_FI_COMPRESSED] = 1;
    __vkTileStatus compressed{}, plain{};
    compressed.compressed = 1;
    compressedTs.image->tileStatus = &compressed;
    plainTs.image->tileStatus = &plain;
    program.outputLocations[0] = 2;
    program.outputLocations[3] = 0;
    const uint32_t superValue = colorConfigLoad(1, 0, wide ? 1u : 0u);
    struct Case {
        const char *name;
        std::vector<std::vector<uint32_t>> locations;
        std::vector<const FakeAttachment *> colors;
        uint32_t destRead;
        Words expected;
    } const cases[] = {
        {"supertiled, render index 0", {{2}}, {&super}, 0, hwLoad(HW_PE_COLOR_CONFIG, superValue)},
        {"tiled", {{2}}, {&tiled}, 0, hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(0, 0, 0))},
        {"destination reads",
         {{2}},
         {&super},
         1,
         hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(1, 1, wide ? 1u : 0u))},
        {"compressed tile status",
         {{2}},
         {&compressedTs},
         0,
         hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(1, 1, wide ? 1u : 0u))},
        {"tile status without compression",
         {{2}},
         {&plainTs},
         0,
         hwLoad(HW_PE_COLOR_CONFIG, superValue)},
        {"block-texel view of a compressed image",
         {{2}},
         {&blockTexel},
         0,
         hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(0, 0, 0))},
        {"render index 1 only", {{0}}, {&super}, 0, {}},
        // The first attachment with a tiling decides it for the later ones.
        {"tiling kept from the first attachment",
         {{0}, {2}},
         {&tiled, &super},
         0,
         hwLoad(HW_PE_COLOR_CONFIG, colorConfigLoad(0, 0, 0))},
        {"linear first: the next one's tiling",
         {{0}, {2}},
         {&linear, &super},
         0,
         hwLoad(HW_PE_COLOR_CONFIG, superValue)},
        {"two writers",
         {{2}, {0, 2}},
         {&super, &tiled},
         0,
         hwCat({hwLoad(HW_PE_COLOR_CONFIG, superValue), hwLoad(HW_PE_COLOR_CONFIG, superValue)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        chipPart.state.colorTargetCount = static_cast<uint32_t>(c.locations.size());
        std::vector<VkRenderingAttachmentInfo> colors(c.colors.size());
        for (size_t k = 0; k < c.locations.size(); ++k) {
            chipPart.state.colorTargets[k].locationCount =
                static_cast<uint32_t>(c.locations[k].size());
            for (size_t l = 0; l < c.locations[k].size(); ++l)
                chipPart.state.colorTargets[k].locations[l] = c.locations[k][l];
            colors[k].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
            colors[k].imageView = reinterpret_cast<VkImageView>(c.colors[k]->view.get());
            colors[k].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        }
        chipPart.destRead = c.destRead;
        VkCommandBuffer p = allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(p, &bi), VK_SUCCESS);
        VkRenderingInfo ri{};
        ri.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
        ri.renderArea = {{0, 0}, {64, 64}};
        ri.layerCount = 1;
        ri.colorAttachmentCount = static_cast<uint32_t>(colors.size());
        ri.pColorAttachments = colors.data();
        __vk_CmdBeginRendering(p, &ri);
        __vk_CmdBindPipeline(p, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
        const uint32_t before = obj(p)->stagedCount;
        ASSERT_EQ(varno5_setRtDestReadInfo(obj(p)), VK_SUCCESS);
        EXPECT_TRUE(hwSameWords(
            Words(obj(p)->staged + before, obj(p)->staged + obj(p)->stagedCount), c.expected));
        obj(p)->stagedCount = 0;
        __vk_CmdEndRendering(p);
        EXPECT_EQ(__vk_EndCommandBuffer(p), VK_SUCCESS);
    }
    // A secondary without its attachments leaves the word to the primary.
    VkCommandBuffer s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
    ASSERT_EQ(beginSecondary(s), VK_SUCCESS);
    __vk_CmdBindPipeline(s, VK_PIPELINE_BIND_POINT_GRAPHICS, handle());
    ASSERT_EQ(varno5_setRtDestReadInfo(obj(s)), VK_SUCCESS);
    ASSERT_NE(obj(s)->patchHead, nullptr);
    EXPECT_EQ(obj(s)->patchHead->kind, __VK_PATCH_DEST_READ);
    EXPECT_EQ(obj(s)->stagedCount, 0u);
    ASSERT_EQ(__vk_EndCommandBuffer(s), VK_SUCCESS);
}

} // namespace

} // namespace varno5_secondary_test
