/* Render-target binding at draw time. */
#include "gpu_hw.h"
#include "varno5_render_target.h"

#include <algorithm>
#include <cstring>

#include "kal_os.h"
#include "varno5_blit_kernel.h"
#include "varno5_blt.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_cmdbuf.h"
#include "varno5_desc_bind.h"
#include "varno5_pipeline.h"
#include "varno5_rt_tile_status.h"
#include "varno5_secondary.h"
#include "varno5_state.h"
#include "varno5_view.h"
#include "vk_cmd_execute.h"
#include "vk_cmd_state.h"
#include "vk_command_buffer.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vk_state_buffer.h"
#include "vk_tile_status.h"
#include "vk_view.h"

namespace {
constexpr uint32_t kFiller = HW_FILLER;
/* Tiling codes: linear, tiled, super-tiled and its second variant. */
constexpr uint32_t kLinear = 1, kSuperTiled = 4, kSuperTiled2 = 0x44;
/* The chip row's u32 at byte 0x68: 1 when address registers take one
 * word, else two (the same address twice). */
constexpr size_t kSingleAddressByte = 0x68;
/* Chip words of an image (see varno5_desc_bind.h). */
constexpr uint32_t kImageFlagsWord = 0;
constexpr uint32_t kImageSamplerWord = 2;

/* The masked configuration load of render target 0's component order: 8-bit
 * components in their own order (a mutable-format RGBA8 image, or
 * A2R10G10B10), else blue first; the extra format bit cleared. */
uint32_t componentOrderWord(bool ownOrder) {
    return varno5_maskedWord(
        HW_PE_MASKED_CONFIG_BLUE_FIRST_KEEP__MASK | HW_PE_MASKED_CONFIG_OWN_ORDER_KEEP__MASK |
            HW_PE_MASKED_CONFIG_FORMAT_EXTRA_KEEP__MASK,
        HW_PE_MASKED_CONFIG_BLUE_FIRST__MASK | HW_PE_MASKED_CONFIG_OWN_ORDER__MASK |
            HW_PE_MASKED_CONFIG_FORMAT_EXTRA__MASK,
        hw_pe_masked_config_blue_first(ownOrder ? 0u : 1u) |
            hw_pe_masked_config_own_order(ownOrder ? 1u : 0u));
}

/* One attachment to bind. */
struct Target {
    __vkImageView *view;
    uint32_t slot; /* colour slot */
};

__vkImage *imageOf(const __vkImageView *v) {
    return v != nullptr ? __vk_FromHandle<__vkImage>(v->createInfo.image) : nullptr;
}

/* The current view and whether multiview is on (draw emission replays a
 * draw once per view and sets the current one). */
void viewState(const __vkCommandBuffer *cb, uint32_t *view, uint32_t *enabled) {
    *view = 0;
    *enabled = 0;
    const __vkRenderPassContext &pass = cb->pass;
    if (pass.dynamicRendering != 0) {
        const __vkViewList *v = pass.renderingViews;
        if (v != nullptr && v->enabled != 0) {
            *enabled = 1;
            *view = v->zero;
        }
        return;
    }
    const __vkRenderPass *rp = pass.renderPass;
    if (rp != nullptr && rp->multiview != nullptr && rp->multiview->enabled != 0 &&
        pass.subpassIndex < rp->subpassCount) {
        *enabled = 1;
        *view = rp->multiview->subpasses[pass.subpassIndex].zero;
    }
}

/* The attachments of the current subpass or rendering; false when the
 * command buffer does not know them (a secondary without inheritance). */
bool attachments(__vkCommandBuffer *cb, Target colors[VARNO5_MAX_COLOR_TARGETS],
                 uint32_t *colorCount, __vkImageView **depth) {
    *colorCount = 0;
    *depth = nullptr;
    const __vkRenderPassContext &pass = cb->pass;
    if (pass.dynamicRendering != 0 && pass.rendering != nullptr) {
        const VkRenderingInfo *ri = pass.rendering;
        const uint32_t n = std::min<uint32_t>(ri->colorAttachmentCount, VARNO5_MAX_COLOR_TARGETS);
        for (uint32_t k = 0; k < n && ri->pColorAttachments != nullptr; ++k) {
            __vkImageView *v = __vk_FromHandle<__vkImageView>(ri->pColorAttachments[k].imageView);
            if (v != nullptr)
                colors[(*colorCount)++] = Target{v, k};
        }
        const VkRenderingAttachmentInfo *d =
            ri->pDepthAttachment != nullptr && ri->pDepthAttachment->imageView != VK_NULL_HANDLE
                ? ri->pDepthAttachment
                : ri->pStencilAttachment;
        if (d != nullptr)
            *depth = __vk_FromHandle<__vkImageView>(d->imageView);
        return true;
    }
    /* A secondary that inherits the render pass without its framebuffer
     * knows the subpass but not the views: the primary binds them. */
    if (pass.renderPass == nullptr || pass.subpass == nullptr || pass.framebuffer == nullptr)
        return false;
    const __vkSubpass *sp = pass.subpass;
    const uint32_t n = std::min<uint32_t>(sp->colorCount, VARNO5_MAX_COLOR_TARGETS);
    for (uint32_t k = 0; k < n; ++k) {
        if (sp->colorAttachments[k] == __VK_ATTACHMENT_NONE)
            continue;
        __vkImageView *v =
            __vki_PassAttachmentView(pass.renderPass, pass.framebuffer, sp->colorAttachments[k]);
        if (v != nullptr)
            colors[(*colorCount)++] = Target{v, k};
    }
    if (sp->depthStencilAttachment != __VK_ATTACHMENT_NONE)
        *depth =
            __vki_PassAttachmentView(pass.renderPass, pass.framebuffer, sp->depthStencilAttachment);
    return true;
}

/* Rendering into an image this command buffer sampled: the next sampling
 * flushes the texture caches first. */
void markRenderedAfterSampled(const __vkCommandBuffer *cb, __vkImage *img) {
    const uint64_t self = reinterpret_cast<uintptr_t>(cb);
    const uint32_t lo = __atomic_load_n(&img->chipBlock[kImageSamplerWord], __ATOMIC_RELAXED);
    const uint32_t hi = __atomic_load_n(&img->chipBlock[kImageSamplerWord + 1], __ATOMIC_RELAXED);
    if (lo == static_cast<uint32_t>(self) && hi == static_cast<uint32_t>(self >> 32))
        __atomic_fetch_or(&img->chipBlock[kImageFlagsWord], VARNO5_IMAGE_RENDERED_AFTER_SAMPLED,
                          __ATOMIC_ACQ_REL);
}

uint32_t tilingOf(const __vkImage *img, const __vkImageView *view) {
    const auto *rec = static_cast<const varno5_imageView *>(view->chipPart);
    if (rec != nullptr && rec->blockTexelView != 0 && img->shadowImage != nullptr)
        return kLinear;
    if (img->tilingMode == __VK_TILING_TILED_64 && img->tilingSubMode != 0)
        return kSuperTiled2;
    return img->tilingMode;
}

varno5_attachmentRange rangeOf(const __vkImageView *view, uint32_t multiview, uint32_t current) {
    const VkImageSubresourceRange &r = view->createInfo.subresourceRange;
    varno5_attachmentRange out{r.aspectMask, r.baseMipLevel, r.levelCount, r.baseArrayLayer,
                               r.layerCount};
    if (multiview != 0) {
        out.baseArrayLayer = current;
        out.layerCount = 1;
    }
    return out;
}

uint32_t viewLayerCount(const __vkImage *img, const __vkImageView *view) {
    const VkImageSubresourceRange &r = view->createInfo.subresourceRange;
    if (r.layerCount != VK_REMAINING_ARRAY_LAYERS)
        return r.layerCount;
    /* A 2D-array view of a 3D image: its layers are the slices of the
     * level. */
    const uint32_t total =
        img->createInfo.imageType == VK_IMAGE_TYPE_3D
            ? std::max<uint32_t>(1u, img->createInfo.extent.depth >> r.baseMipLevel)
            : img->createInfo.arrayLayers;
    return total > r.baseArrayLayer ? total - r.baseArrayLayer : 0u;
}

/* The layers a draw may address in an attachment of the view: every layer
 * of the view, or the current view's alone with multiview. */
uint32_t drawnLayerCount(const __vkImage *img, const __vkImageView *view, uint32_t multiview) {
    const uint32_t layers = viewLayerCount(img, view);
    return multiview != 0 ? std::min(layers, 1u) : layers;
}

/* An address register: one word, or the address twice in a 2-register
 * load, as the chip row says. */
void addressLoad(varno5_words *w, const qxsCHIP_FEATURE_RECORD *row, uint32_t reg,
                 uint32_t address) {
    if (qxChipU32(row, kSingleAddressByte) == 1) {
        varno5_load(w, reg, address);
        return;
    }
    varno5_put(w, HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(2) | reg);
    varno5_put(w, address);
    varno5_put(w, address);
    varno5_put(w, kFiller);
}

bool redFirst(uint32_t format) {
    return format == VK_FORMAT_R8G8B8A8_UNORM || format == VK_FORMAT_R8G8B8A8_SRGB ||
           format == VK_FORMAT_A8B8G8R8_UNORM_PACK32 || format == VK_FORMAT_A8B8G8R8_SRGB_PACK32;
}

/* Whether a target of the view format keeps its 8-bit components in their
 * own (red first) order: a mutable-format red-first image, or one whose
 * format record keeps it red first (A8B8G8R8 on chips without the RGBA8
 * code, where R8G8B8A8 is kept blue first). */
bool keepsOwnOrder(const __vkImage *img, uint32_t format) {
    if (!redFirst(format))
        return false;
    const uint32_t resident = img->formatInfo.words[__VK_FI_STORAGE];
    const bool packed =
        format == VK_FORMAT_A8B8G8R8_UNORM_PACK32 || format == VK_FORMAT_A8B8G8R8_SRGB_PACK32;
    return varno5_mayKeepOwnOrder(img) != 0 || (packed && redFirst(resident));
}

/* Whether the view's render-target code keeps its components in the
 * order the masked configuration word gives (four 8-bit components, and
 * the 10-bit ones). */
bool orderedTarget(const varno5_imageView *rec) {
    return rec != nullptr && (rec->pe.format == HW_PE_COLOR_CONFIG_FORMAT_ORDERED_8888 ||
                              rec->pe.format == HW_PE_COLOR_CONFIG_FORMAT_A2B10G10R10);
}

/* What a target asks of the pixel engine's one component-order word:
 * nothing, its own order (red-first 8-bit components, or blue in the low
 * bits of the 10-bit code), blue first (8-bit components), or not its own
 * order (red in the low bits of the 10-bit code, which blue first gives
 * too). */
enum class OrderNeed { None, Own, BlueFirst, NotOwn };

OrderNeed orderNeedOf(uint32_t code, const __vkImage *img, uint32_t format) {
    if (code == HW_PE_COLOR_CONFIG_FORMAT_ORDERED_8888)
        return keepsOwnOrder(img, format) ? OrderNeed::Own : OrderNeed::BlueFirst;
    if (code == HW_PE_COLOR_CONFIG_FORMAT_A2B10G10R10)
        return format == VK_FORMAT_A2R10G10B10_UNORM_PACK32 ? OrderNeed::Own : OrderNeed::NotOwn;
    return OrderNeed::None;
}

/* Joins a target's need into the draw's; false when no one word serves
 * both. */
bool joinOrderNeed(OrderNeed *all, OrderNeed need) {
    if (need == OrderNeed::None || *all == need)
        return true;
    if (*all == OrderNeed::None) {
        *all = need;
        return true;
    }
    if (*all == OrderNeed::Own || need == OrderNeed::Own)
        return false;
    *all = OrderNeed::BlueFirst; /* blue first and not the own order */
    return true;
}

bool srgbResident(uint32_t f) {
    return f == VK_FORMAT_R8G8B8A8_SRGB || f == VK_FORMAT_B8G8R8A8_SRGB ||
           f == VK_FORMAT_A8B8G8R8_SRGB_PACK32;
}

/* The render index of part j of colour slot k: through the program's
 * output slots when the pipeline knows them, else after the parts of the
 * bound slots before it (order: their count). */
int32_t renderIndexOf(const varno5_pipelineDraw *pd, uint32_t slot, uint32_t order, uint32_t j) {
    if (pd != nullptr && pd->state.current != nullptr && slot < pd->state.colorTargetCount) {
        const varno5_colorTarget &t = pd->state.colorTargets[slot];
        if (j >= t.locationCount)
            return -1;
        return varno5_convertLocationToRenderIndex(pd->state.current->outputLocations,
                                                   t.locations[j]);
    }
    return static_cast<int32_t>(order + j);
}

/* The binding is written by the primary that executes this secondary:
 * the staged words go to the state buffer, and a kind-2 node records the
 * position after them with the view and pipeline. */
VkResult deferToPrimary(__vkCommandBuffer *cb, uint32_t view, uint32_t multiview) {
    const VkAllocationCallbacks &a = cb->device->allocator;
    auto *rec = static_cast<varno5_renderTargetPatch *>(a.pfnAllocation(
        a.pUserData, sizeof(varno5_renderTargetPatch), 8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
    if (rec == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    VkResult r = varno5_commitStaged(cb);
    if (r == VK_SUCCESS) {
        __vkStateBuffer *sb = cb->currentStateBuffer;
        *rec = varno5_renderTargetPatch{__vkPatchPosition{sb, sb->used}, view, cb->graphicsPipeline,
                                        multiview, cb->chip->sampled};
        if (__vk_AddPatchNodeToCommandBuffer(cb, __VK_PATCH_RENDER_TARGET, rec) != 0)
            r = VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    if (r != VK_SUCCESS) {
        a.pfnFree(a.pUserData, rec);
        return r;
    }
    /* The input attachments read go with the record to the primary. */
    cb->chip->sampled = varno5_sampledAddresses{};
    if (view == 0) {
        cb->chip->rtTileStatusControl = 0;
        std::memset(cb->chip->rtTileStatus, 0, sizeof cb->chip->rtTileStatus);
    }
    return VK_SUCCESS;
}

} // namespace

namespace {

/* Blending of colour attachment k in the pipeline's blend state. */
uint32_t blendEnableOf(const __vkPipeline *p, uint32_t k) {
    return p != nullptr && p->blendAttachments != nullptr && k < p->blendAttachmentCount &&
                   p->blendAttachments[k].blendEnable != VK_FALSE
               ? 1u
               : 0u;
}

/* The format code of the pixel-engine descriptor of colour slot k at a
 * render index above 0: the view's, or, when the program converts that
 * attachment's output, the raw-integer form of the resident format (the
 * view's own descriptor is left as it is; it is the same for every
 * draw). */
uint32_t peFormatOf(__vkDevice *dev, const varno5_pipeline *chip, uint32_t k, uint32_t resident,
                    const varno5_imageView *rec) {
    const uint32_t own = rec != nullptr ? rec->pe.format : 0u;
    if (chip == nullptr || k >= 32 || (chip->convertedAttachments >> k & 1u) == 0)
        return own;
    HwPEDesc converted{};
    return varno5_helper_convertHwPEDesc(dev, resident, 1, &converted) == VK_SUCCESS
               ? converted.format
               : own;
}

/* Stages the words binding colors and depth for the view being drawn,
 * with p the bound graphics pipeline (NULL: none); read lists the surfaces
 * the draw reads as input attachments (emptied here: they were this
 * setup's draw's). */
VkResult bindTargets(__vkCommandBuffer *cb, const __vkPipeline *p, const Target *colors,
                     uint32_t colorCount, __vkImageView *depth, uint32_t view, uint32_t multiview,
                     varno5_sampledAddresses *read) {
    varno5_pipelineDraw *pd = varno5_pipelineDrawOf(p);
    const varno5_pipeline *chip = p != nullptr ? p->chipPipeline : nullptr;
    __vkDevice *dev = cb->device;
    const qxsCHIP_FEATURE_RECORD *row = dev->row3d;
    if (view == 0) {
        cb->chip->rtTileStatusControl = 0;
        std::memset(cb->chip->rtTileStatus, 0, sizeof cb->chip->rtTileStatus);
    }
    const bool layerSizes = varno5_feature(row, HW_FEATURE_LAYERED_TARGETS) != 0;
    const bool ends =
        dev->addressLimit != 0 && varno5_feature(row, HW_FEATURE_ADDRESS_LIMIT_ENDS) != 0;
    const uint32_t m219 = varno5_feature(row, HW_FEATURE_WIDE_TILES) != 0 ? 1u : 0u;
    const bool destRead = pd != nullptr && pd->destRead != 0;

    /* The words, counted then written (varno5_stage); the marks and the
     * pipeline's depth words change once, outside. */
    __vkImage *depthImage = imageOf(depth);
    uint32_t depthWord = 0, earlyWord = 0;
    if (depth != nullptr && depthImage != nullptr && depthImage->memory != nullptr) {
        markRenderedAfterSampled(cb, depthImage);
        const uint32_t t = tilingOf(depthImage, depth);
        /* The depth target is bound; a linear one is neither tested early
         * nor written. */
        uint32_t narrow = ~HW_PE_DEPTH_CONFIG_TARGET_UNBOUND__MASK;
        if (t == kLinear)
            narrow &= ~(HW_PE_DEPTH_CONFIG_EARLY__MASK | HW_PE_DEPTH_CONFIG_UNIT_OFF__MASK |
                        HW_PE_DEPTH_CONFIG_WRITE__MASK);
        if (pd != nullptr) {
            /* The layout bit is this target's own: set for both
             * super-tiled layouts (the depth word has no wide-tile field
             * that would tell the second one apart), clear for tiled and
             * linear images. It stays out of the pipeline's shared word,
             * which only ever narrows, so that a pipeline that once drew
             * into a tiled target still names a later super-tiled one. */
            const uint32_t superTiled = t == kSuperTiled || t == kSuperTiled2 ? 1u : 0u;
            depthWord = __atomic_and_fetch(&pd->state.depthWord, narrow, __ATOMIC_ACQ_REL);
            depthWord = (depthWord & ~HW_PE_DEPTH_CONFIG_SUPER_TILED__MASK) |
                        hw_pe_depth_config_super_tiled(superTiled);
            earlyWord = t == kLinear
                            ? __atomic_or_fetch(&pd->state.earlyDepthWord,
                                                HW_PA_EARLY_DEPTH_NO_DEPTH__MASK, __ATOMIC_ACQ_REL)
                            : __atomic_load_n(&pd->state.earlyDepthWord, __ATOMIC_ACQUIRE);
        }
    }
    for (uint32_t i = 0; i < colorCount; ++i) {
        __vkImage *img = imageOf(colors[i].view);
        if (img != nullptr)
            markRenderedAfterSampled(cb, img);
    }

    /* The pixel engine keeps one component order for every target: a
     * draw whose targets need two is refused, never drawn with one of
     * them in the other's order. */
    OrderNeed order = OrderNeed::None;
    for (uint32_t i = 0, firstIndex = 0; i < colorCount; ++i) {
        const __vkImage *img = imageOf(colors[i].view);
        const uint32_t slotIndex = firstIndex;
        firstIndex +=
            img != nullptr ? std::max<uint32_t>(1u, img->formatInfo.words[__VK_FI_PARTS]) : 1u;
        const auto *rec = static_cast<const varno5_imageView *>(colors[i].view->chipPart);
        const int32_t r = renderIndexOf(pd, colors[i].slot, slotIndex, 0);
        if (img == nullptr || img->memory == nullptr || rec == nullptr || r < 0 ||
            (r > 0 && chip != nullptr && colors[i].slot < 32 &&
             (chip->convertedAttachments >> colors[i].slot & 1u) != 0))
            continue;
        const OrderNeed need = orderNeedOf(
            rec->pe.format, img, static_cast<uint32_t>(colors[i].view->createInfo.format));
        if (!joinOrderNeed(&order, need)) {
            qxoOS_Print("VK: the draw is refused: its colour targets need different component "
                        "orders (target %u is in format %u), and the pixel engine keeps one",
                        colors[i].slot, static_cast<uint32_t>(colors[i].view->createInfo.format));
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
    }

    /* Attachments whose tile status cannot be used while bound are
     * resolved first (their own words, committed before these). */
    varno5_pipeline *chipPipeline =
        cb->graphicsPipeline != nullptr ? cb->graphicsPipeline->chipPipeline : nullptr;
    for (uint32_t i = 0; i <= colorCount; ++i) {
        const __vkImageView *v = i < colorCount ? colors[i].view : depth;
        __vkImage *img = v != nullptr ? imageOf(v) : nullptr;
        const varno5_attachmentRange range =
            img != nullptr ? rangeOf(v, multiview, view) : varno5_attachmentRange{};
        if (varno5_rtTileStatusNeedsResolve(img, &range, chipPipeline) == 0)
            continue;
        const VkImageSubresourceRange sub = {range.aspectMask, range.baseMipLevel, range.levelCount,
                                             range.baseArrayLayer, range.layerCount};
        const VkResult r = varno5_decompressTileStatus(cb, img, &sub);
        if (r != VK_SUCCESS)
            return r;
    }
    varno5_rtTileStatusState tsBefore{};
    tsBefore.control = cb->chip->rtTileStatusControl;
    std::memcpy(tsBefore.targets, cb->chip->rtTileStatus, sizeof tsBefore.targets);
    varno5_rtTileStatusState tsState = tsBefore;

    auto emit = [&](varno5_words *w) {
        uint32_t lastTiling = 0;
        uint32_t maxLayer = 0;
        tsState = tsBefore;
        if (depthImage != nullptr &&
            (depthImage->createInfo.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0)
            varno5_load(w, HW_FE_CACHE_FLUSH, 1);
        /* Without the program's output slots, a slot's first part follows
         * every part of the slots before it. */
        uint32_t firstIndex = 0;
        for (uint32_t i = 0; i < colorCount; ++i) {
            const __vkImageView *v = colors[i].view;
            const __vkImage *img = imageOf(v);
            const uint32_t slotIndex = firstIndex;
            firstIndex +=
                img != nullptr ? std::max<uint32_t>(1u, img->formatInfo.words[__VK_FI_PARTS]) : 1u;
            if (img == nullptr || img->memory == nullptr || img->levels == nullptr)
                continue;
            const varno5_attachmentRange range = rangeOf(v, multiview, view);
            if (range.baseMipLevel >= img->createInfo.mipLevels)
                continue;
            const __vkImageLevel &lv = img->levels[range.baseMipLevel];
            const uint32_t t = tilingOf(img, v);
            lastTiling = t;
            const uint32_t m = m219 != 0 ? (t == kSuperTiled    ? 1u
                                            : t == kSuperTiled2 ? 2u
                                                                : 0u)
                                         : 0u;
            const uint32_t parts = std::max<uint32_t>(1u, img->formatInfo.words[__VK_FI_PARTS]);
            const uint32_t layers = drawnLayerCount(img, v, multiview);
            const uint32_t layerSize = layers != 0 ? static_cast<uint32_t>(lv.sliceSize) : 0u;
            const uint32_t layer = multiview != 0
                                       ? v->createInfo.subresourceRange.baseArrayLayer + view
                                       : range.baseArrayLayer;
            const uint32_t format = static_cast<uint32_t>(v->createInfo.format);
            const auto *rec = static_cast<const varno5_imageView *>(v->chipPart);
            for (uint32_t j = 0; j < parts; ++j) {
                const int32_t r = renderIndexOf(pd, colors[i].slot, slotIndex, j);
                if (r < 0)
                    continue;
                varno5_emitRtTileStatus(dev, w, &tsState, img, &range, static_cast<uint32_t>(r),
                                        chipPipeline, read);
                const uint32_t a =
                    static_cast<uint32_t>(img->memory->gpuAddress + img->bindOffset +
                                          lv.levelOffset + j * lv.layerSize + lv.sliceSize * layer);
                const uint32_t end = layerSizes && layers > 1
                                         ? static_cast<uint32_t>(img->memory->gpuAddress +
                                                                 img->memory->allocatedSize - 1u)
                                         : a + static_cast<uint32_t>(lv.sliceSize) - 1u;
                if (r == 0) {
                    const bool compressed =
                        img->tileStatus != nullptr && img->tileStatus->compressed != 0;
                    varno5_load(w, HW_PE_COLOR_CONFIG,
                                varno5_destReadValue(t, m, destRead || compressed ? 1u : 0u));
                    addressLoad(w, row, HW_PE_COLOR_ADDRESS, a);
                    varno5_load(w, HW_PE_COLOR_STRIDE, static_cast<uint32_t>(lv.rowPitch));
                    if (layerSizes) {
                        varno5_load(w, HW_PE_COLOR_LAYER_SIZE, layerSize);
                        maxLayer = std::max(maxLayer, layers != 0 ? layers - 1u : 0u);
                    }
                    /* The component order of four 8-bit components: on
                     * chips with the RGBA8 code too, where only the
                     * blue-first formats take the ordered code, so that
                     * the order is never the one an earlier target left. */
                    if (varno5_feature(row, HW_FEATURE_TARGET_FORMAT_2B) == 0 || orderedTarget(rec))
                        varno5_load(w, HW_PE_MASKED_CONFIG,
                                    componentOrderWord(keepsOwnOrder(img, format)));
                    if (format == VK_FORMAT_A2R10G10B10_UNORM_PACK32)
                        varno5_load(w, HW_PE_MASKED_CONFIG, componentOrderWord(true));
                    if (ends)
                        varno5_load(w, HW_PE_COLOR_END, end);
                    continue;
                }
                const uint32_t ri = static_cast<uint32_t>(r);
                addressLoad(w, row, HW_PE_TARGET_ADDRESS + 8u * ri, a);
                const uint32_t resident = img->formatInfo.words[__VK_FI_STORAGE] != 0
                                              ? img->formatInfo.words[__VK_FI_STORAGE]
                                              : format;
                const uint32_t peWord = peFormatOf(dev, chip, colors[i].slot, resident, rec);
                varno5_load(w, HW_PE_TARGET_CONFIG + ri,
                            hw_pe_target_config_srgb(srgbResident(resident) ? 1u : 0u) |
                                hw_pe_target_config_wide_tile(m) |
                                hw_pe_target_config_format(peWord) |
                                hw_pe_target_config_stride(static_cast<uint32_t>(lv.rowPitch)) |
                                hw_pe_target_config_super_tiled(t == kSuperTiled ? 1u : 0u) |
                                hw_pe_target_config_blend(blendEnableOf(p, colors[i].slot)));
                if (layerSizes) {
                    varno5_load(w, HW_PE_COLOR_LAYER_SIZE + ri, layerSize);
                    maxLayer = std::max(maxLayer, layers != 0 ? layers - 1u : 0u);
                }
                if (ends)
                    varno5_load(w, HW_PE_COLOR_END + ri, end);
            }
        }
        /* Render target 0 loaded its own order; beside further targets the
         * order is the one every target needs. */
        if (colorCount > 1 && order != OrderNeed::None)
            varno5_load(w, HW_PE_MASKED_CONFIG, componentOrderWord(order == OrderNeed::Own));
        if (depth != nullptr && depthImage != nullptr && depthImage->memory != nullptr &&
            depthImage->levels != nullptr) {
            const varno5_attachmentRange range = rangeOf(depth, multiview, view);
            if (range.baseMipLevel < depthImage->createInfo.mipLevels) {
                const __vkImageLevel &lv = depthImage->levels[range.baseMipLevel];
                const uint32_t layers = drawnLayerCount(depthImage, depth, multiview);
                const uint32_t layer =
                    multiview != 0 ? depth->createInfo.subresourceRange.baseArrayLayer + view
                                   : range.baseArrayLayer;
                const uint32_t ad =
                    static_cast<uint32_t>(depthImage->memory->gpuAddress + depthImage->bindOffset +
                                          lv.levelOffset + lv.sliceSize * layer);
                lastTiling = tilingOf(depthImage, depth);
                varno5_emitRtTileStatus(dev, w, &tsState, depthImage, &range, 0, chipPipeline,
                                        read);
                addressLoad(w, row, HW_PE_DEPTH_ADDRESS, ad);
                varno5_load(w, HW_PE_DEPTH_STRIDE, static_cast<uint32_t>(lv.rowPitch));
                varno5_load(w, HW_PE_DEPTH_CONFIG, depthWord);
                varno5_load(w, HW_PA_EARLY_DEPTH, earlyWord);
                if (layerSizes) {
                    varno5_load(w, HW_PE_DEPTH_LAYER_SIZE,
                                layers != 0 ? static_cast<uint32_t>(lv.sliceSize) : 0u);
                    maxLayer = std::max(maxLayer, layers != 0 ? layers - 1u : 0u);
                }
                if (ends)
                    varno5_load(w, HW_PE_DEPTH_END,
                                layerSizes && layers > 1
                                    ? static_cast<uint32_t>(depthImage->memory->gpuAddress +
                                                            depthImage->memory->allocatedSize - 1u)
                                    : ad + static_cast<uint32_t>(lv.sliceSize) - 1u);
            }
        }
        if (layerSizes)
            varno5_load(w, HW_SH_MAX_LAYER, maxLayer);
        const uint32_t layout = lastTiling == kLinear ? HW_PE_MASKED_CONFIG_LAYOUT_LINEAR
                                : chip != nullptr && chip->linearOutput != 0u
                                    ? HW_PE_MASKED_CONFIG_LAYOUT_LINEAR_OUTPUT
                                    : HW_PE_MASKED_CONFIG_LAYOUT_TILED;
        varno5_load(w, HW_PE_MASKED_CONFIG,
                    varno5_maskedWord(HW_PE_MASKED_CONFIG_LAYOUT_KEEP__MASK,
                                      HW_PE_MASKED_CONFIG_LAYOUT__MASK,
                                      hw_pe_masked_config_layout(layout)));
    };
    const VkResult r = varno5_stage(cb, emit);
    if (r != VK_SUCCESS)
        return r;
    cb->chip->rtTileStatusControl = tsState.control;
    std::memcpy(cb->chip->rtTileStatus, tsState.targets, sizeof tsState.targets);
    /* The input attachments read were those of this setup's draw. */
    *read = varno5_sampledAddresses{};
    return varno5_queueClearValueRecords(cb, tsState.records, tsState.recordCount);
}

} // namespace

VkResult varno5_setRenderTargets(__vkCommandBuffer *cb) {
    uint32_t view = 0, multiview = 0;
    viewState(cb, &view, &multiview);
    Target colors[VARNO5_MAX_COLOR_TARGETS];
    uint32_t colorCount = 0;
    __vkImageView *depth = nullptr;
    if (!attachments(cb, colors, &colorCount, &depth))
        return cb->level == VK_COMMAND_BUFFER_LEVEL_SECONDARY ? deferToPrimary(cb, view, multiview)
                                                              : VK_SUCCESS;
    return bindTargets(cb, cb->graphicsPipeline, colors, colorCount, depth, view, multiview,
                       &cb->chip->sampled);
}

VkResult varno5_patchRenderTarget(__vkCommandBuffer *primary, const __vkRenderingTarget *target,
                                  const void *record) {
    const auto *rec = static_cast<const varno5_renderTargetPatch *>(record);
    if (target == nullptr || rec == nullptr || target->known == 0)
        return VK_SUCCESS;
    Target colors[VARNO5_MAX_COLOR_TARGETS];
    uint32_t colorCount = 0;
    const uint32_t n = std::min<uint32_t>(target->colorCount, VARNO5_MAX_COLOR_TARGETS);
    for (uint32_t k = 0; k < n; ++k)
        if (target->colors[k] != nullptr)
            colors[colorCount++] = Target{const_cast<__vkImageView *>(target->colors[k]), k};
    auto *depth =
        const_cast<__vkImageView *>(target->depth != nullptr ? target->depth : target->stencil);
    /* The surfaces the secondary's draw reads as input attachments, noted
     * when it bound them before its targets were known. */
    varno5_sampledAddresses read = rec->read;
    const VkResult r = bindTargets(primary, rec->pipeline, colors, colorCount, depth,
                                   rec->currentView, rec->multiview, &read);
    if (r != VK_SUCCESS) {
        primary->stagedCount = 0;
        return r;
    }
    return varno5_commitStaged(primary);
}

int varno5_multiviewEnabled(const __vkCommandBuffer *cb, uint32_t *view) {
    uint32_t enabled = 0;
    viewState(cb, view, &enabled);
    return enabled != 0;
}

uint32_t varno5_currentView(const __vkCommandBuffer *cb) {
    uint32_t view = 0, enabled = 0;
    viewState(cb, &view, &enabled);
    return view;
}

uint32_t varno5_attachmentRole(__vkCommandBuffer *cb, const __vkImage *image) {
    Target colors[VARNO5_MAX_COLOR_TARGETS];
    uint32_t colorCount = 0;
    __vkImageView *depth = nullptr;
    if (image == nullptr)
        return 0;
    const bool secondary = cb->level == VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    if (!attachments(cb, colors, &colorCount, &depth))
        return secondary ? VARNO5_ATTACHMENT_ROLE_UNKNOWN : 0u;
    /* A secondary given its render pass without the framebuffer knows
     * which attachments the subpass uses, not their views. */
    if (secondary && cb->pass.dynamicRendering == 0 && cb->pass.framebuffer == nullptr)
        return VARNO5_ATTACHMENT_ROLE_UNKNOWN;
    for (uint32_t i = 0; i < colorCount; ++i)
        if (imageOf(colors[i].view) == image)
            return 1;
    return imageOf(depth) == image ? 2u : 0u;
}

__vkImageView *varno5_depthAttachmentView(__vkCommandBuffer *cb) {
    Target colors[VARNO5_MAX_COLOR_TARGETS];
    uint32_t colorCount = 0;
    __vkImageView *depth = nullptr;
    return attachments(cb, colors, &colorCount, &depth) ? depth : nullptr;
}

VkResult varno5_setDepthBias(__vkCommandBuffer *cb) {
    const __vkPipeline *p = cb->graphicsPipeline;
    __vkImageView *depth = p != nullptr ? varno5_depthAttachmentView(cb) : nullptr;
    if (depth == nullptr)
        return VK_SUCCESS;
    const uint32_t resident = varno5_residentFormat(cb->device, depth->createInfo.format);
    if (resident == 0)
        return VK_SUCCESS;
    const uint32_t enable = (p->dynamicStateMask & __VK_DYNAMIC_DEPTH_BIAS_ENABLE) != 0
                                ? cb->dynamic.depthBiasEnable
                                : p->depthBiasEnable;
    const float factors[3] = {cb->dynamic.depthBiasConstantFactor, cb->dynamic.depthBiasClamp,
                              cb->dynamic.depthBiasSlopeFactor};
    return varno5_stage(cb, [&](varno5_words *w) {
        varno5_helper_set_depthBias(resident, w, enable != 0 ? 1u : 0u, factors);
    });
}
