/* Render targets at draw time: the staged words of the current subpass's
 * attachments, worked out here from the register protocol (addresses from
 * the image's own level records), over the cases that matter: one tiled
 * target, a two-part format, multiview, the depth target, the deferral of
 * a secondary and the mark that makes sampling flush again. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gpu_hw.h"
#include "kal_cmdstream.h"
#include "varno5_blt_fixture.h"
#include "varno5_chip.h"
#include "varno5_desc_bind.h"
#include "varno5_pipeline.h"
#include "varno5_view.h"
#include "varno5_cmdbuf.h"
#include "varno5_render_target.h"
#include "varno5_secondary.h"
#include "vk_cmd_execute.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "varno5_state.h"
#include "vk_view.h"
#include "vocabulary_loads.h"

namespace {

using Words = std::vector<uint32_t>;
/* State-load headers of one and of two registers. */
constexpr uint32_t kLoad = HW_CMD_LOAD_STATE_HEADER | 1u << HW_CMD_LOAD_STATE_COUNT__SHIFT;
constexpr uint32_t kLoad2 = HW_CMD_LOAD_STATE_HEADER | 2u << HW_CMD_LOAD_STATE_COUNT__SHIFT;

/* The closing masked configuration load: the render targets' layout. */
uint32_t layoutLoad(uint32_t layout) {
    return varno5_maskedWord(HW_PE_MASKED_CONFIG_LAYOUT_KEEP__MASK,
                             HW_PE_MASKED_CONFIG_LAYOUT__MASK, hw_pe_masked_config_layout(layout));
}

void setChipBit(qxsCHIP_FEATURE_RECORD *row, unsigned byte, unsigned bit, bool on) {
    const unsigned index = QX_CHIP_BIT_B(byte, bit);
    uint32_t &w = row->flags[index / 32];
    w = on ? (w | (1u << (index % 32))) : (w & ~(1u << (index % 32)));
}

/* A subpass of hand-made pass records whose attachments are real views. */
class RenderTargetTest : public icdtest::BltRecording {
  protected:
    qxsCHIP_FEATURE_RECORD row{};
    __vkRenderPass pass{};
    __vkSubpass subpass{};
    __vkFramebuffer framebuffer{};
    __vkMultiview multiview{};
    __vkMultiviewSubpass views{};
    std::vector<VkImageView> attachmentViews;
    std::vector<VkImageView> owned;
    __vkPipeline *bound = nullptr; /* the graphics pipeline stage() binds */

    void SetUp() override {
        BltRecording::SetUp();
        row = *dev()->row3d;
        dev()->row3d = &row;
        for (uint32_t k = 0; k < __VK_MAX_SUBPASS_COLOR_ATTACHMENTS; ++k)
            subpass.colorAttachments[k] = __VK_ATTACHMENT_NONE;
        subpass.depthStencilAttachment = __VK_ATTACHMENT_NONE;
        pass.subpassCount = 1;
        pass.subpasses = &subpass;
        framebuffer.width = framebuffer.height = 32;
        framebuffer.layers = 1;
    }
    void TearDown() override {
        for (VkImageView v : owned)
            __vk_DestroyImageView(device, v, nullptr);
        BltRecording::TearDown();
    }
    __vkCommandBuffer *cmd() { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    VkImageView viewOf(const Img &img, VkFormat format, uint32_t layers = 1,
                       VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
        VkImageViewCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        ci.image = img.handle;
        ci.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        ci.format = format;
        ci.subresourceRange = {aspect, 0, 1, 0, layers};
        VkImageView v = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImageView(device, &ci, nullptr, &v), VK_SUCCESS);
        owned.push_back(v);
        return v;
    }
    /* Colour slot k (and the depth attachment) of the subpass. */
    void attach(uint32_t slot, VkImageView v) {
        subpass.colorAttachments[slot] = static_cast<uint32_t>(attachmentViews.size());
        subpass.colorCount = std::max(subpass.colorCount, slot + 1);
        attachmentViews.push_back(v);
    }
    void attachDepth(VkImageView v) {
        subpass.depthStencilAttachment = static_cast<uint32_t>(attachmentViews.size());
        attachmentViews.push_back(v);
    }
    /* Begins, enters the pass and stages the render targets: the words. */
    Words stage() {
        pass.attachmentCount = static_cast<uint32_t>(attachmentViews.size());
        framebuffer.attachmentCount = pass.attachmentCount;
        framebuffer.attachments = attachmentViews.data();
        framebuffer.renderPass = &pass;
        begin();
        __vkCommandBuffer *c = cmd();
        c->pass.renderPass = &pass;
        c->pass.subpass = &subpass;
        c->pass.framebuffer = &framebuffer;
        c->pass.subpassIndex = 0;
        c->graphicsPipeline = bound;
        const uint32_t before = c->stagedCount;
        EXPECT_EQ(varno5_setRenderTargets(c), VK_SUCCESS);
        c->graphicsPipeline = nullptr;
        Words w(c->staged + before, c->staged + c->stagedCount);
        EXPECT_EQ(
            kal_cmdstream_decode(w.data(), w.size(), nullptr, 0, nullptr, 0, nullptr, nullptr),
            KAL_CMDSTREAM_OK);
        c->stagedCount = before;
        c->pass = __vkRenderPassContext{};
        return w;
    }
    static uint32_t base(const Img &i) {
        return static_cast<uint32_t>(i.image->memory->gpuAddress + i.image->bindOffset);
    }
    /* The value of the last single load of reg in w (~0: none). */
    static uint32_t loaded(const Words &w, uint32_t reg) {
        uint32_t v = ~0u;
        for (size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i] == (kLoad | reg))
                v = w[i + 1];
        return v;
    }
};

/* One tiled colour target at render index 0, single-word addresses on this
 * row: control, address, stride, format mask, then the closing mask. */
TEST_F(RenderTargetTest, OneTiledTargetWordsInOrder) {
    setChipBit(&row, 0x20C, 4, false);
    setChipBit(&row, 0x229, 2, false);
    setChipBit(&row, 0x219, 7, false);
    dev()->addressLimit = 0;
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, VK_IMAGE_TILING_OPTIMAL,
                    VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    const uint32_t t =
        img.image->tilingMode == __VK_TILING_TILED_64 && img.image->tilingSubMode != 0
            ? 0x44u
            : img.image->tilingMode;
    ASSERT_NE(t, static_cast<uint32_t>(__VK_TILING_LINEAR));
    attach(0, viewOf(img, VK_FORMAT_R8G8B8A8_UNORM));
    const uint32_t single = qxChipU32(&row, 0x68);
    const Words w = stage();
    const uint32_t a = base(img) + static_cast<uint32_t>(img.image->levels[0].levelOffset);
    // No tile status compression, no destination read, no wide tiles: the
    // load sets the layout, the destination-read and the wide-tile fields.
    const uint32_t m0 = varno5_maskedWord(
        HW_PE_COLOR_CONFIG_SUPER_TILED_KEEP__MASK | HW_PE_COLOR_CONFIG_NO_DST_READ_KEEP__MASK |
            HW_PE_COLOR_CONFIG_WIDE_TILE_KEEP__MASK,
        HW_PE_COLOR_CONFIG_SUPER_TILED__MASK | HW_PE_COLOR_CONFIG_NO_DST_READ__MASK |
            HW_PE_COLOR_CONFIG_WIDE_TILE__MASK,
        hw_pe_color_config_super_tiled(t == 4 ? 1u : 0u) | hw_pe_color_config_no_dst_read(1));
    // Blue first (the view's format is not mutable), then the tiled layout.
    const uint32_t order = varno5_maskedWord(
        HW_PE_MASKED_CONFIG_BLUE_FIRST_KEEP__MASK | HW_PE_MASKED_CONFIG_OWN_ORDER_KEEP__MASK |
            HW_PE_MASKED_CONFIG_FORMAT_EXTRA_KEEP__MASK,
        HW_PE_MASKED_CONFIG_BLUE_FIRST__MASK | HW_PE_MASKED_CONFIG_OWN_ORDER__MASK |
            HW_PE_MASKED_CONFIG_FORMAT_EXTRA__MASK,
        hw_pe_masked_config_blue_first(1));
    Words expected = {kLoad | HW_PE_COLOR_CONFIG, m0};
    if (single == 1)
        expected.insert(expected.end(), {kLoad | HW_PE_COLOR_ADDRESS, a});
    else
        expected.insert(expected.end(), {kLoad2 | HW_PE_COLOR_ADDRESS, a, a, HW_FILLER});
    expected.insert(expected.end(),
                    {kLoad | HW_PE_COLOR_STRIDE,
                     static_cast<uint32_t>(img.image->levels[0].rowPitch),
                     kLoad | HW_PE_MASKED_CONFIG, order, kLoad | HW_PE_MASKED_CONFIG,
                     layoutLoad(HW_PE_MASKED_CONFIG_LAYOUT_TILED)});
    // The attachment's tile-status words come first (their own tests check
    // them): they point the unit at the same surface.
    const auto at = std::find(w.begin(), w.end(), kLoad | HW_PE_COLOR_CONFIG);
    ASSERT_NE(at, w.end());
    EXPECT_EQ(Words(at, w.end()), expected);
    EXPECT_EQ(loaded(Words(w.begin(), at), HW_RS_TS_SURFACE), a);
}

/* A format stored in two parts programs two render indices whose
 * addresses lie one part apart. */
TEST_F(RenderTargetTest, TwoPartTargetsOnePartApart) {
    // 128-bit formats are stored as two 64-bit halves.
    const VkFormat format = VK_FORMAT_R32G32B32A32_SFLOAT;
    Img img = image(format, 16, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT, 1,
                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    ASSERT_EQ(img.image->formatInfo.words[__VK_FI_PARTS], 2u);
    attach(0, viewOf(img, format));
    const Words w = stage();
    const uint32_t a0 = base(img) + static_cast<uint32_t>(img.image->levels[0].levelOffset);
    // Render index 0 through HW_PE_COLOR_ADDRESS, index 1 through HW_PE_TARGET_ADDRESS + 8.
    uint32_t first = ~0u, second = ~0u;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i] == (kLoad | HW_PE_COLOR_ADDRESS) || w[i] == (kLoad2 | HW_PE_COLOR_ADDRESS))
            first = w[i + 1];
        if (w[i] == (kLoad | (HW_PE_TARGET_ADDRESS + 8)) ||
            w[i] == (kLoad2 | (HW_PE_TARGET_ADDRESS + 8)))
            second = w[i + 1];
    }
    EXPECT_EQ(first, a0);
    EXPECT_EQ(second, a0 + static_cast<uint32_t>(img.image->levels[0].layerSize));
    EXPECT_NE(loaded(w, HW_PE_TARGET_CONFIG + 1), ~0u) << "the second index's configuration";
}

/* Render indices above 0: the configuration word carries the blending of
 * its attachment in bit 29, and the format code of the raw-integer
 * pixel-engine descriptor where the program converts that attachment's
 * output; attachments the program does not convert keep their view's.
 * A pipeline with linear output closes with its own format mask. */
TEST_F(RenderTargetTest, HigherIndicesCarryBlendingAndConvertedFormats) {
    const VkFormat format = VK_FORMAT_R16G16B16A16_SFLOAT;
    Img img0 = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL,
                     VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    Img img1 = image(format, 16, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT, 1,
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    attach(0, viewOf(img0, VK_FORMAT_R8G8B8A8_UNORM));
    const VkImageView v1 = viewOf(img1, format);
    attach(1, v1);
    const auto *rec =
        static_cast<const varno5_imageView *>(__vk_FromHandle<__vkImageView>(v1)->chipPart);
    HwPEDesc raw{};
    ASSERT_EQ(varno5_helper_convertHwPEDesc(dev(), format, 1, &raw), VK_SUCCESS);
    ASSERT_NE(raw.format, rec->pe.format) << "the raw-integer form differs";
    std::unique_ptr<varno5_pipeline> chip(new varno5_pipeline{});
    VkPipelineColorBlendAttachmentState blends[2]{};
    __vkPipeline pipeline{};
    pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
    pipeline.chipPipeline = chip.get();
    pipeline.blendAttachments = blends;
    pipeline.blendAttachmentCount = 2;
    bound = &pipeline;
    struct Case {
        VkBool32 blend;
        uint32_t converted; /* the pipeline's converted-attachments mask */
    };
    for (const Case &k : {Case{VK_FALSE, 0}, Case{VK_TRUE, 0}, Case{VK_TRUE, 2}, Case{0, 1}}) {
        SCOPED_TRACE(k.blend * 10 + k.converted);
        blends[1].blendEnable = k.blend;
        chip->convertedAttachments = k.converted;
        chip->linearOutput = k.converted & 1u;
        const Words w = stage();
        EXPECT_EQ(loaded(w, HW_PE_MASKED_CONFIG),
                  layoutLoad(chip->linearOutput != 0 ? HW_PE_MASKED_CONFIG_LAYOUT_LINEAR_OUTPUT
                                                     : HW_PE_MASKED_CONFIG_LAYOUT_TILED))
            << "the closing mask of tiled targets";
        const uint32_t word = loaded(w, HW_PE_TARGET_CONFIG + 1);
        ASSERT_NE(word, ~0u);
        EXPECT_EQ(hw_pe_target_config_blend_get(word), k.blend);
        const uint32_t want = (k.converted & 2u) != 0 ? raw.format : rec->pe.format;
        EXPECT_EQ(hw_pe_target_config_format_get(word),
                  want & (HW_PE_TARGET_CONFIG_FORMAT__MASK >> HW_PE_TARGET_CONFIG_FORMAT__SHIFT));
    }
    bound = nullptr;
}

/* Multiview: view 1 binds the attachment at layer base + 1. */
TEST_F(RenderTargetTest, MultiviewViewOneIsTheNextLayer) {
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL,
                    VK_SAMPLE_COUNT_1_BIT, 2, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    attach(0, viewOf(img, VK_FORMAT_R8G8B8A8_UNORM, 2));
    views.views[0] = 0;
    views.views[1] = 1;
    views.viewCount = 2;
    views.nonEmpty = 1;
    multiview.enabled = 1;
    multiview.subpasses = &views;
    pass.multiview = &multiview;
    const uint32_t a = base(img) + static_cast<uint32_t>(img.image->levels[0].levelOffset);
    for (uint32_t v : {0u, 1u}) {
        SCOPED_TRACE(v);
        views.zero = v;
        const Words w = stage();
        uint32_t got = ~0u;
        for (size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i] == (kLoad | HW_PE_COLOR_ADDRESS) || w[i] == (kLoad2 | HW_PE_COLOR_ADDRESS))
                got = w[i + 1];
        EXPECT_EQ(got, a + v * static_cast<uint32_t>(img.image->levels[0].sliceSize));
    }
}

/* The depth target: its address, stride and the pipeline's depth words. */
TEST_F(RenderTargetTest, DepthTarget) {
    Img img = image(VK_FORMAT_D16_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT, 1,
                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    attachDepth(viewOf(img, VK_FORMAT_D16_UNORM, 1, VK_IMAGE_ASPECT_DEPTH_BIT));
    const Words w = stage();
    const uint32_t a = base(img) + static_cast<uint32_t>(img.image->levels[0].levelOffset);
    EXPECT_EQ(w[0], kLoad | HW_FE_CACHE_FLUSH) << "depth attachments flush first";
    EXPECT_EQ(w[1], 1u);
    uint32_t got = ~0u;
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == (kLoad | HW_PE_DEPTH_ADDRESS) || w[i] == (kLoad2 | HW_PE_DEPTH_ADDRESS))
            got = w[i + 1];
    EXPECT_EQ(got, a);
    EXPECT_EQ(loaded(w, HW_PE_DEPTH_STRIDE), static_cast<uint32_t>(img.image->levels[0].rowPitch));
}

/* The depth word names the bound target's own layout: super-tiled for an
 * image of optimal tiling (whichever super-tiled layout it has), tiled
 * otherwise; the pipeline's unbound mark is cleared. One pipeline meets
 * the targets in turn, so a layout seen before must not stick. */
TEST_F(RenderTargetTest, DepthWordNamesTheTargetsLayout) {
    std::unique_ptr<varno5_pipeline> chip(new varno5_pipeline{});
    chip->state.depthWord = HW_PE_DEPTH_CONFIG_UNNAMED_BITS | hw_pe_depth_config_target_unbound(1) |
                            hw_pe_depth_config_super_tiled(1) | hw_pe_depth_config_write(1) |
                            hw_pe_depth_config_format(HW_PE_DEPTH_CONFIG_FORMAT_D16);
    __vkPipeline pipeline{};
    pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
    pipeline.chipPipeline = chip.get();
    bound = &pipeline;
    struct Case {
        VkImageTiling tiling;
        uint32_t superTiled;
    };
    const Case cases[] = {
        {VK_IMAGE_TILING_OPTIMAL, 1}, {VK_IMAGE_TILING_LINEAR, 0}, {VK_IMAGE_TILING_OPTIMAL, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.tiling == VK_IMAGE_TILING_LINEAR ? "linear" : "optimal");
        Img img = image(VK_FORMAT_D16_UNORM, 16, 16, k.tiling, VK_SAMPLE_COUNT_1_BIT, 1,
                        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
        if (k.tiling == VK_IMAGE_TILING_OPTIMAL) {
            ASSERT_EQ(img.image->tilingMode, __VK_TILING_TILED_64) << "a super-tiled image";
        }
        subpass.depthStencilAttachment = __VK_ATTACHMENT_NONE;
        attachmentViews.clear();
        attachDepth(viewOf(img, VK_FORMAT_D16_UNORM, 1, VK_IMAGE_ASPECT_DEPTH_BIT));
        const uint32_t word = loaded(stage(), HW_PE_DEPTH_CONFIG);
        ASSERT_NE(word, ~0u);
        EXPECT_EQ(hw_pe_depth_config_super_tiled_get(word), k.superTiled);
        EXPECT_EQ(hw_pe_depth_config_target_unbound_get(word), 0u);
        EXPECT_EQ(hw_pe_depth_config_format_get(word), HW_PE_DEPTH_CONFIG_FORMAT_D16);
    }
    bound = nullptr;
}

/* Rendering into an image this command buffer sampled marks it, so that
 * the next sampling flushes; an image sampled by another command buffer
 * is not marked. */
TEST_F(RenderTargetTest, RenderingAfterSamplingMarksTheImage) {
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL,
                    VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    attach(0, viewOf(img, VK_FORMAT_R8G8B8A8_UNORM));
    const uint64_t other = 0x1234567890ull;
    img.image->chipBlock[2] = static_cast<uint32_t>(other);
    img.image->chipBlock[3] = static_cast<uint32_t>(other >> 32);
    stage();
    EXPECT_EQ(img.image->chipBlock[0] & VARNO5_IMAGE_RENDERED_AFTER_SAMPLED, 0u);
    const uint64_t self = reinterpret_cast<uintptr_t>(cmd());
    img.image->chipBlock[2] = static_cast<uint32_t>(self);
    img.image->chipBlock[3] = static_cast<uint32_t>(self >> 32);
    stage();
    EXPECT_NE(img.image->chipBlock[0] & VARNO5_IMAGE_RENDERED_AFTER_SAMPLED, 0u);
}

/* The input attachments the draw reads reach render-target tile status:
 * on a chip that cannot read compressed surfaces, a compressed target the
 * draw reads (noted, or more read than the list holds) is written
 * uncompressed, one it does not read stays compressed; each setup empties
 * the list. */
TEST_F(RenderTargetTest, TargetsTheDrawReadsAreWrittenUncompressed) {
    setChipBit(&row, 0x22B, 6, false);
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, VK_IMAGE_TILING_OPTIMAL,
                    VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    ASSERT_NE(img.image->tileStatus, nullptr);
    img.image->tileStatus->compressed = 1;
    img.image->tileStatus->compressionFormat = 3;
    attach(0, viewOf(img, VK_FORMAT_R8G8B8A8_UNORM));
    const uint32_t a = base(img) + static_cast<uint32_t>(img.image->levels[0].levelOffset);
    struct Case {
        const char *what;
        std::vector<uint32_t> read;
        bool compressed;
    } const cases[] = {
        {"nothing read", {}, true},
        {"another image read", {a + 0x100000}, true},
        {"the target read", {a + 0x100000, a}, false},
        {"seven others read", {1, 2, 3, 4, 5, 6, 7}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        varno5_sampledAddresses &list = cmd()->chip->sampled;
        for (uint32_t r : c.read)
            varno5_noteSampledAddress(&list, r);
        const Words w = stage();
        const uint32_t control = loaded(w, HW_RS_SRC_TS_ENABLE);
        ASSERT_NE(control, ~0u);
        EXPECT_EQ((control >> 7) & 1u, c.compressed ? 1u : 0u);
        EXPECT_EQ(loaded(w, HW_RS_TS_TILES) != ~0u, !c.compressed)
            << "tile count of uncompressed targets";
        EXPECT_EQ(list.address[0], 0u) << "the setup empties the list";
        EXPECT_EQ(list.overflow, 0u);
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    }
}

/* A secondary that does not know its render pass defers the binding: the
 * staged words go to the state buffer and a patch node of kind 2 records
 * the position after them with the view and pipeline; a primary that does
 * not know it stages nothing. */
TEST_F(RenderTargetTest, SecondaryWithoutPassDefers) {
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &secondary), VK_SUCCESS);
    VkCommandBufferInheritanceInfo inh{};
    inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.pInheritanceInfo = &inh;
    ASSERT_EQ(__vk_BeginCommandBuffer(secondary, &bi), VK_SUCCESS);
    __vkCommandBuffer *s = __vk_FromHandle<__vkCommandBuffer>(secondary);
    ASSERT_EQ(s->patchHead, nullptr);
    ASSERT_EQ(varno5_stageWords(s, std::vector<uint32_t>{0x08010E03u, 0x10u}.data(), 2),
              VK_SUCCESS);
    ASSERT_EQ(varno5_setRenderTargets(s), VK_SUCCESS);
    ASSERT_NE(s->patchHead, nullptr);
    EXPECT_EQ(s->patchHead->kind, static_cast<uint32_t>(__VK_PATCH_RENDER_TARGET));
    const auto *rec = static_cast<const varno5_renderTargetPatch *>(s->patchHead->data);
    EXPECT_EQ(rec->currentView, 0u);
    EXPECT_EQ(rec->at.block, s->currentStateBuffer);
    EXPECT_EQ(rec->at.offset, s->currentStateBuffer->used) << "after the staged words";
    EXPECT_EQ(s->stagedCount, 0u) << "the staged words went to the state buffer";
    __vk_FreeCommandBuffers(device, pool, 1, &secondary);

    begin();
    const uint32_t staged = cmd()->stagedCount;
    EXPECT_EQ(varno5_setRenderTargets(cmd()), VK_SUCCESS);
    EXPECT_EQ(cmd()->stagedCount, staged);
    EXPECT_EQ(cmd()->patchHead, nullptr);
}

/* A secondary that inherits the render pass but not its framebuffer knows
 * the subpass's attachment indices and none of their views: it defers the
 * binding too (binding there left the draw without any target). */
TEST_F(RenderTargetTest, SecondaryWithoutFramebufferDefers) {
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL);
    attach(0, viewOf(img, VK_FORMAT_R8G8B8A8_UNORM));
    pass.attachmentCount = static_cast<uint32_t>(attachmentViews.size());
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &secondary), VK_SUCCESS);
    VkCommandBufferInheritanceInfo inh{};
    inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.pInheritanceInfo = &inh;
    ASSERT_EQ(__vk_BeginCommandBuffer(secondary, &bi), VK_SUCCESS);
    __vkCommandBuffer *s = __vk_FromHandle<__vkCommandBuffer>(secondary);
    s->pass.renderPass = &pass;
    s->pass.subpass = &subpass;
    s->pass.framebuffer = nullptr;
    ASSERT_EQ(varno5_setRenderTargets(s), VK_SUCCESS);
    ASSERT_NE(s->patchHead, nullptr);
    EXPECT_EQ(s->patchHead->kind, static_cast<uint32_t>(__VK_PATCH_RENDER_TARGET));
    EXPECT_EQ(s->stagedCount, 0u) << "no binding of its own";
    __vk_FreeCommandBuffers(device, pool, 1, &secondary);
}

/* The primary that executes a deferring secondary writes the binding for
 * its own target at the record's view: the colour target's address at
 * the layer of that view reaches the primary's words. */
TEST_F(RenderTargetTest, PrimaryWritesADeferredBinding) {
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL,
                    VK_SAMPLE_COUNT_1_BIT, 2, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    VkImageView v = viewOf(img, VK_FORMAT_R8G8B8A8_UNORM, 2);
    begin();
    __vkRenderingTarget target{};
    target.known = 1;
    target.colorCount = 1;
    target.colors[0] = __vk_FromHandle<__vkImageView>(v);
    varno5_renderTargetPatch rec{};
    rec.currentView = 1;
    rec.multiview = 1;
    const uint32_t before = cmd()->currentStateBuffer->used;
    ASSERT_EQ(varno5_patchRenderTarget(cmd(), &target, &rec), VK_SUCCESS);
    const __vkStateBuffer *sb = cmd()->currentStateBuffer;
    ASSERT_GT(sb->used, before);
    const Words w(sb->words + before / 4, sb->words + sb->used / 4);
    const uint32_t a = base(img) + static_cast<uint32_t>(img.image->levels[0].levelOffset +
                                                         img.image->levels[0].sliceSize);
    uint32_t got = ~0u;
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == (kLoad | HW_PE_COLOR_ADDRESS) || w[i] == (kLoad2 | HW_PE_COLOR_ADDRESS))
            got = w[i + 1];
    EXPECT_EQ(got, a) << "view 1: one layer on";
    EXPECT_EQ(cmd()->stagedCount, 0u);
    // A primary outside any pass writes nothing.
    target.known = 0;
    const uint32_t after = cmd()->currentStateBuffer->used;
    ASSERT_EQ(varno5_patchRenderTarget(cmd(), &target, &rec), VK_SUCCESS);
    EXPECT_EQ(cmd()->currentStateBuffer->used, after);
}

/* A secondary that reads input attachments before it knows its targets
 * hands the surfaces it read to the primary with the deferred binding: the
 * primary's target among them is written uncompressed whatever the
 * primary itself read, and the secondary's list is emptied at the
 * deferral as a binding would. */
TEST_F(RenderTargetTest, DeferredBindingKeepsTheSecondarysInputAttachmentReads) {
    setChipBit(&row, 0x22B, 6, false);
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 32, 32, VK_IMAGE_TILING_OPTIMAL,
                    VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    ASSERT_NE(img.image->tileStatus, nullptr);
    img.image->tileStatus->compressed = 1;
    img.image->tileStatus->compressionFormat = 3;
    VkImageView v = viewOf(img, VK_FORMAT_R8G8B8A8_UNORM);
    const uint32_t a = base(img) + static_cast<uint32_t>(img.image->levels[0].levelOffset);
    struct Case {
        const char *what;
        std::vector<uint32_t> secondaryRead, primaryRead;
        bool compressed;
    } const cases[] = {
        {"nothing read", {}, {}, true},
        {"the secondary read the target", {a + 0x100000, a}, {}, false},
        {"the secondary read another surface", {a + 0x100000}, {}, true},
        {"only the primary's own earlier draw read it", {}, {a}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
        ai.commandBufferCount = 1;
        VkCommandBuffer secondary = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &secondary), VK_SUCCESS);
        VkCommandBufferInheritanceInfo inh{};
        inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.pInheritanceInfo = &inh;
        ASSERT_EQ(__vk_BeginCommandBuffer(secondary, &bi), VK_SUCCESS);
        __vkCommandBuffer *s = __vk_FromHandle<__vkCommandBuffer>(secondary);
        for (uint32_t r : c.secondaryRead)
            varno5_noteSampledAddress(&s->chip->sampled, r);
        ASSERT_EQ(varno5_setRenderTargets(s), VK_SUCCESS);
        ASSERT_NE(s->patchHead, nullptr);
        EXPECT_EQ(s->chip->sampled.address[0], 0u) << "the deferral takes the list";

        begin();
        for (uint32_t r : c.primaryRead)
            varno5_noteSampledAddress(&cmd()->chip->sampled, r);
        __vkRenderingTarget target{};
        target.known = 1;
        target.colorCount = 1;
        target.colors[0] = __vk_FromHandle<__vkImageView>(v);
        const uint32_t before = cmd()->currentStateBuffer->used;
        ASSERT_EQ(varno5_patchRenderTarget(cmd(), &target, s->patchHead->data), VK_SUCCESS);
        const __vkStateBuffer *sb = cmd()->currentStateBuffer;
        const Words w(sb->words + before / 4, sb->words + sb->used / 4);
        const uint32_t control = loaded(w, HW_RS_SRC_TS_ENABLE);
        ASSERT_NE(control, ~0u);
        EXPECT_EQ((control >> 7) & 1u, c.compressed ? 1u : 0u);
        EXPECT_EQ(loaded(w, HW_RS_TS_TILES) != ~0u, !c.compressed)
            << "tile count of uncompressed targets";
        __vk_FreeCommandBuffers(device, pool, 1, &secondary);
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    }
}

/* Whether an image a draw reads is one of the attachments: a secondary
 * that does not know the attachment views (no render pass, or a render pass
 * without its framebuffer) cannot tell, and says so rather than "not an
 * attachment", so that the read is flushed as for a target. */
TEST_F(RenderTargetTest, AttachmentRoleIsUnknownWhereASecondaryCannotTell) {
    Img color = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL,
                      VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    Img depth = image(VK_FORMAT_D16_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT,
                      1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    Img other = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL,
                      VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    attach(0, viewOf(color, VK_FORMAT_R8G8B8A8_UNORM));
    attachDepth(viewOf(depth, VK_FORMAT_D16_UNORM, 1, VK_IMAGE_ASPECT_DEPTH_BIT));
    pass.attachmentCount = static_cast<uint32_t>(attachmentViews.size());
    framebuffer.attachmentCount = pass.attachmentCount;
    framebuffer.attachments = attachmentViews.data();
    framebuffer.renderPass = &pass;
    enum Knows { kNothing, kPassOnly, kPassAndFramebuffer };
    const uint32_t unknown = VARNO5_ATTACHMENT_ROLE_UNKNOWN;
    struct Case {
        const char *what;
        bool secondary;
        Knows knows;
        const Img *image;
        uint32_t role;
    } const cases[] = {
        {"primary outside a pass", false, kNothing, &color, 0},
        {"primary: colour attachment", false, kPassAndFramebuffer, &color, 1},
        {"primary: depth attachment", false, kPassAndFramebuffer, &depth, 2},
        {"secondary without a pass", true, kNothing, &color, unknown},
        {"secondary without a pass, another image", true, kNothing, &other, unknown},
        {"secondary with the pass only", true, kPassOnly, &color, unknown},
        {"secondary with the framebuffer: colour", true, kPassAndFramebuffer, &color, 1},
        {"secondary with the framebuffer: another image", true, kPassAndFramebuffer, &other, 0},
    };
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &secondary), VK_SUCCESS);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        __vkCommandBuffer *x = c.secondary ? __vk_FromHandle<__vkCommandBuffer>(secondary) : cmd();
        x->pass = __vkRenderPassContext{};
        if (c.knows != kNothing) {
            x->pass.renderPass = &pass;
            x->pass.subpass = &subpass;
            x->pass.framebuffer = c.knows == kPassAndFramebuffer ? &framebuffer : nullptr;
        }
        EXPECT_EQ(varno5_attachmentRole(x, c.image->image), c.role);
        x->pass = __vkRenderPassContext{};
    }
    __vk_FreeCommandBuffers(device, pool, 1, &secondary);
}

/* Depth bias: the slope and the constant in depth units of the attachment's
 * format (D16: 2c / 65535), enable from the command buffer when dynamic,
 * else from the pipeline; nothing without a depth attachment. */
TEST_F(RenderTargetTest, DepthBiasOfTheAttachmentFormat) {
    __vkPipeline pipeline{};
    pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    struct Case {
        bool dynamicEnable, cbEnable, pipelineEnable;
        bool expectOn;
    } cases[] = {{true, true, false, true},
                 {true, false, true, false},
                 {false, false, true, true},
                 {false, true, false, false}};
    Img img = image(VK_FORMAT_D16_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT, 1,
                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    attachDepth(viewOf(img, VK_FORMAT_D16_UNORM, 1, VK_IMAGE_ASPECT_DEPTH_BIT));
    pass.attachmentCount = static_cast<uint32_t>(attachmentViews.size());
    framebuffer.attachmentCount = pass.attachmentCount;
    framebuffer.attachments = attachmentViews.data();
    begin();
    __vkCommandBuffer *c = cmd();
    for (const Case &k : cases) {
        pipeline.dynamicStateMask =
            __VK_DYNAMIC_DEPTH_BIAS | (k.dynamicEnable ? __VK_DYNAMIC_DEPTH_BIAS_ENABLE : 0u);
        pipeline.depthBiasEnable = k.pipelineEnable;
        c->graphicsPipeline = &pipeline;
        c->dynamic.depthBiasEnable = k.cbEnable;
        c->dynamic.depthBiasConstantFactor = 2.0f;
        c->dynamic.depthBiasSlopeFactor = 1.5f;
        c->pass.renderPass = &pass;
        c->pass.subpass = &subpass;
        c->pass.framebuffer = &framebuffer;
        const uint32_t before = c->stagedCount;
        ASSERT_EQ(varno5_setDepthBias(c), VK_SUCCESS);
        const Words w(c->staged + before, c->staged + c->stagedCount);
        c->stagedCount = before;
        const Words expected = {kLoad | HW_PA_DEPTH_SLOPE, k.expectOn ? bits(1.5f) : 0u,
                                kLoad | HW_PA_DEPTH_BIAS,
                                k.expectOn ? bits(2.0f * 2.0f / 65535.0f) : 0u};
        EXPECT_EQ(w, expected) << k.dynamicEnable << k.cbEnable << k.pipelineEnable;
    }
    subpass.depthStencilAttachment = __VK_ATTACHMENT_NONE;
    const uint32_t before = c->stagedCount;
    ASSERT_EQ(varno5_setDepthBias(c), VK_SUCCESS);
    EXPECT_EQ(c->stagedCount, before) << "no depth attachment: no words";
    c->graphicsPipeline = nullptr;
    c->pass = __vkRenderPassContext{};
}

/* The depth attachment read as a texture: the unit of the program's
 * depth-texture resource gets the view's descriptor with the depth aspect
 * (stencil selection off for this programming, the view unchanged), after
 * a cache flush when the pipeline was just bound; an S8_UINT attachment
 * or a program without the resource stages nothing. */
TEST_F(RenderTargetTest, DepthTextureUnit) {
    setChipBit(&row, 0x230, 2, false);
    std::unique_ptr<tscLINKED_PROGRAM> linked{new tscLINKED_PROGRAM{}};
    varno5_tscprogram_instance program{};
    program.pep.entries = linked.get();
    std::unique_ptr<varno5_pipeline> chip{new varno5_pipeline{}};
    chip->currentProgram = &program;
    chip->draw.ready = VARNO5_DRAW_READY;
    __vkPipeline pipeline{};
    pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
    pipeline.chipPipeline = chip.get();
    tscPROGRAM_RESOURCES &res = linked->resourceLayout;
    res.samplerBase[4] = 16;
    res.constantBase[4] = 0x38000;

    Img img = image(VK_FORMAT_D16_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT, 1,
                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    VkImageView depthView = viewOf(img, VK_FORMAT_D16_UNORM, 1, VK_IMAGE_ASPECT_DEPTH_BIT);
    attachDepth(depthView);
    pass.attachmentCount = static_cast<uint32_t>(attachmentViews.size());
    framebuffer.attachmentCount = pass.attachmentCount;
    framebuffer.attachments = attachmentViews.data();
    auto *rec =
        static_cast<varno5_imageView *>(__vk_FromHandle<__vkImageView>(depthView)->chipPart);
    ASSERT_NE(rec->tx[0].memory, VK_NULL_HANDLE);
    rec->tx[0].stencilView = 1;
    begin();
    __vkCommandBuffer *c = cmd();
    c->graphicsPipeline = &pipeline;
    c->pass.renderPass = &pass;
    c->pass.subpass = &subpass;
    c->pass.framebuffer = &framebuffer;
    auto stageDepth = [&](uint32_t changed) {
        const uint32_t before = c->stagedCount;
        EXPECT_EQ(varno5_setDepthTexture(c, changed), VK_SUCCESS);
        const Words w(c->staged + before, c->staged + c->stagedCount);
        c->stagedCount = before;
        return w;
    };
    EXPECT_TRUE(stageDepth(1).empty()) << "no depth-texture resource";

    tscRESOURCE_ENTRY &e = res.entries[res.entryCount++];
    e.kind = TSC_RES_DEPTH_TEXTURE;
    e.stageMask = 1u << 4;
    for (uint32_t k = 0; k < TSC_STAGE_SLOTS; ++k)
        e.samplerSlot[k] = e.pairedSlot[k] = TSC_RES_NO_SLOT;
    e.samplerSlot[4] = 3;
    e.derived[4][0] = tscUNIFORM_RECORD{1, 2, 0};
    const uint32_t unit = 16 + 3;
    const uint32_t address = __vk_FromHandle<__vkDeviceMemory>(rec->tx[0].memory)->gpuAddress;
    for (uint32_t changed : {1u, 0u}) {
        SCOPED_TRACE(changed);
        const Words w = stageDepth(changed);
        EXPECT_EQ(loaded(w, HW_SH_TX1_ADDRESS + unit), address);
        EXPECT_EQ(loaded(w, HW_SH_TX1_CONTROL + unit) & (1u << 16), 0u)
            << "the depth aspect is sampled";
        EXPECT_EQ(loaded(w, HW_FE_CACHE_FLUSH) != ~0u, changed == 1)
            << "the flush after a bind only";
        // Derived size record at the fragment constants: width and height.
        bool size = false;
        for (size_t i = 0; i + 2 < w.size(); ++i)
            size |= w[i] == icdtest::loadRun(0x38000 / 4 + 2 * 4, 4) && w[i + 1] == 16 &&
                    w[i + 2] == 16;
        EXPECT_TRUE(size);
    }
    EXPECT_EQ(rec->tx[0].stencilView, 1u) << "the view itself is unchanged";

    Img stencil = image(VK_FORMAT_S8_UINT, 16, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT,
                        1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    attachmentViews[subpass.depthStencilAttachment] =
        viewOf(stencil, VK_FORMAT_S8_UINT, 1, VK_IMAGE_ASPECT_STENCIL_BIT);
    EXPECT_TRUE(stageDepth(1).empty()) << "S8_UINT is not read as depth";
    c->graphicsPipeline = nullptr;
    c->pass = __vkRenderPassContext{};
}

/* The component order of four 8-bit components reaches the pixel engine
 * for every target whose code takes it from the masked configuration
 * word: blue first for B8G8R8A8 on chips with the RGBA8 code too (left
 * out, the order was whatever an earlier target had set, and a drawn
 * B8G8R8A8 target read back red and blue exchanged), red first for
 * A8B8G8R8, which every row keeps red first. */
TEST_F(RenderTargetTest, EightBitComponentOrderIsAlwaysLoaded) {
    enum class Order { None, BlueFirst, Own };
    const struct {
        VkFormat format;
        bool rgba8Code;
        Order order;
    } kCases[] = {
        {VK_FORMAT_B8G8R8A8_UNORM, true, Order::BlueFirst},
        {VK_FORMAT_B8G8R8A8_SRGB, true, Order::BlueFirst},
        {VK_FORMAT_B8G8R8A8_UNORM, false, Order::BlueFirst},
        {VK_FORMAT_R8G8B8A8_UNORM, false, Order::BlueFirst},
        {VK_FORMAT_R8G8B8A8_UNORM, true, Order::None},
        {VK_FORMAT_A8B8G8R8_UNORM_PACK32, false, Order::Own},
        {VK_FORMAT_A8B8G8R8_SRGB_PACK32, false, Order::Own},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.format) + (c.rgba8Code ? " with" : " without") +
                     " the RGBA8 code");
        setChipBit(&row, 0x229, 2, c.rgba8Code);
        attachmentViews.clear();
        Img img = image(c.format, 32, 32, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT, 1,
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        attach(0, viewOf(img, c.format));
        const Words w = stage();
        std::vector<uint32_t> orders;
        for (size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i] == (kLoad | HW_PE_MASKED_CONFIG) &&
                (w[i + 1] & HW_PE_MASKED_CONFIG_BLUE_FIRST_KEEP__MASK) == 0)
                orders.push_back(w[i + 1]);
        if (c.order == Order::None) {
            EXPECT_TRUE(orders.empty());
            continue;
        }
        ASSERT_EQ(orders.size(), 1u);
        const bool own = c.order == Order::Own;
        EXPECT_EQ(hw_pe_masked_config_blue_first_get(orders[0]), own ? 0u : 1u);
        EXPECT_EQ(hw_pe_masked_config_own_order_get(orders[0]), own ? 1u : 0u);
    }
}

} // namespace
