/* Deferred state of secondary command buffers, completed for the primary
 * that executes them. */
#include "gpu_hw.h"
#include "varno5_secondary.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_cmdbuf.h"
#include "varno5_dynamic.h"
#include "varno5_state.h"
#include "varno5_view.h"
#include "vk_command_buffer.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_view.h"

static_assert(offsetof(varno5_scissorPatch, words) == 0 &&
                  offsetof(varno5_destReadPatch, words) == 0,
              "placeholder records start with their words, where the core finds them");
static_assert(VARNO5_SCISSOR_WORDS == __VK_PATCH_SCISSOR_WORDS, "one scissor placeholder size");
static_assert(offsetof(varno5_renderTargetPatch, at) == 0,
              "inserting records start with their position");

namespace {

const __vkImage *imageOf(const __vkImageView *view) {
    return __vk_FromHandle<__vkImage>(view->createInfo.image);
}

/* Width and height of the view's image at the view's base mip level. */
void levelExtent(const __vkImageView *view, uint32_t *w, uint32_t *h) {
    // Each mip level halves the size, down to at least 1: an image of 100 by 40 at level 3 gives
    // 12 by 5.
    const __vkImage *image = imageOf(view);
    const uint32_t mip = view->createInfo.subresourceRange.baseMipLevel;
    *w = std::max(image->createInfo.extent.width >> mip, 1u);
    *h = std::max(image->createInfo.extent.height >> mip, 1u);
}

/* The attachment that limits the scissor: the first colour attachment when
 * there are colour attachments, else depth, else stencil; NULL for none. */
const __vkImageView *referenceView(const __vkRenderingTarget *t) {
    // The result can be NULL even with colour attachments, when the first one is unset; depth is
    // not consulted then.
    if (t->colorCount != 0)
        return t->colors[0];
    return t->depth != nullptr ? t->depth : t->stencil;
}

} // namespace

// Builds the colour-config word from three fields. The read field is inverted: a nonzero destRead
// clears the no-read bit. Tiling 4, mode 1 and destRead 0 set the super-tiled bit, a wide-tile
// value of 1 and the no-read bit.
uint32_t varno5_destReadValue(uint32_t tiling, uint32_t mode, uint32_t destRead) {
    constexpr uint32_t kSuperTiledCode = 4;
    return varno5_maskedWord(
        HW_PE_COLOR_CONFIG_SUPER_TILED_KEEP__MASK | HW_PE_COLOR_CONFIG_NO_DST_READ_KEEP__MASK |
            HW_PE_COLOR_CONFIG_WIDE_TILE_KEEP__MASK,
        HW_PE_COLOR_CONFIG_SUPER_TILED__MASK | HW_PE_COLOR_CONFIG_NO_DST_READ__MASK |
            HW_PE_COLOR_CONFIG_WIDE_TILE__MASK,
        hw_pe_color_config_super_tiled(tiling == kSuperTiledCode ? 1u : 0u) |
            hw_pe_color_config_no_dst_read(destRead != 0 ? 0u : 1u) |
            hw_pe_color_config_wide_tile(mode));
}

void varno5_patchScissor(__vkCommandBuffer *, const __vkRenderingTarget *target, const void *record,
                         uint32_t *words) {
    const auto *patch = static_cast<const varno5_scissorPatch *>(record);
    // An unknown target gives an empty area. The limit starts as the area's own size and is
    // replaced by the attachment's level size when there is an attachment.
    const VkRect2D area = target->known != 0 ? target->area : VkRect2D{};
    uint32_t aw = area.extent.width, ah = area.extent.height;
    if (const __vkImageView *ref = referenceView(target))
        levelExtent(ref, &aw, &ah);
    varno5_words w{words, 0};
    varno5_emitScissor(&area, aw, ah, &patch->scissor, &patch->viewport, &w);
}

void varno5_patchDestReadInfo(__vkCommandBuffer *secondary, const __vkRenderingTarget *target,
                              const void *record, uint32_t *words) {
    const auto *patch = static_cast<const varno5_destReadPatch *>(record);
    const varno5_pipelineDraw *pd = varno5_pipelineDrawOf(patch->pipeline);
    bool found = false;
    uint32_t value = 0;
    const varno5_pipelineState *ps = pd != nullptr ? &pd->state : nullptr;
    // Without a current pipeline state there are no slots to visit, and the placeholder is
    // completed as a no-op.
    const uint32_t slots =
        ps != nullptr && ps->current != nullptr
            ? std::min({target->colorCount, ps->colorTargetCount, VARNO5_MAX_COLOR_TARGETS})
            : 0u;
    const bool wideTiles = varno5_feature(secondary->device->row3d, HW_FEATURE_WIDE_TILES) != 0;
    for (uint32_t k = 0; k < slots; ++k) {
        const __vkImageView *view = target->colors[k];
        if (view == nullptr)
            continue;
        const __vkImage *image = imageOf(view);
        const auto *chip = static_cast<const varno5_imageView *>(view->chipPart);
        // A view that reinterprets compressed blocks as texels counts as tiling 1, whatever the
        // image's own tiling is.
        const uint32_t t = chip != nullptr && chip->blockTexelView != 0 ? 1u : image->tilingMode;
        // With the wide-tile feature, tiling 4 gives mode 1 and 0x44 gives mode 2; other tilings
        // give 0.
        const uint32_t m = !wideTiles ? 0u : t == 4 ? 1u : t == 0x44 ? 2u : 0u;
        // Destination reads stay enabled when the pipeline needs them or the image has tile
        // status.
        const uint32_t keep = pd->destRead != 0 || image->tileStatus != nullptr ? 1u : 0u;
        const varno5_colorTarget &ct = ps->colorTargets[k];
        const uint32_t locations = std::min(ct.locationCount, VARNO5_MAX_TARGET_LOCATIONS);
        // Only a location that maps to render index 0 counts, because the single register written
        // here belongs to that target.
        for (uint32_t l = 0; l < locations; ++l)
            if (varno5_convertLocationToRenderIndex(ps->current->outputLocations,
                                                    ct.locations[l]) == 0) {
                /* Every write loads the same register: the last one is
                 * the value the hardware keeps, and the placeholder holds
                 * one word pair. */
                value = varno5_destReadValue(t, m, keep);
                found = true;
            }
    }
    varno5_words w{words, 0};
    if (found) {
        varno5_load(&w, HW_PE_COLOR_CONFIG, value);
    } else {
        // Two words are written in this case as well, so the placeholder's size is filled either
        // way.
        varno5_put(&w, VARNO5_NOP_WORD);
        varno5_put(&w, 0);
    }
}

// Marks the pipeline state as wholly dirty and clears the tile-status words remembered for
// textures and render targets, so that later draws do not skip a register on the strength of a
// stale value. Does nothing without chip state.
void varno5_forgetGpuState(__vkCommandBuffer *cb) {
    varno5_commandBuffer *c = cb->chip;
    if (c == nullptr)
        return;
    c->pipelineDirty = VARNO5_SWITCH_ALL;
    varno5_forgetTextureTileStatus(c);
    c->rtTileStatusControl = 0;
    std::memset(c->rtTileStatus, 0, sizeof c->rtTileStatus);
}

VkResult varno5_deferPlaceholder(__vkCommandBuffer *cb, uint32_t kind, const uint32_t *placeholder,
                                 uint32_t count, void *record) {
    VkResult r = varno5_stageWords(cb, placeholder, count);
    if (r != VK_SUCCESS)
        return r;
    // The placeholder is the tail of the staged words: with 10 words staged before it and 2 of its
    // own, it starts at 10. The offset is taken before the commit, which then supplies the base
    // address.
    const uint32_t at = cb->stagedCount - count;
    uint32_t *words = nullptr;
    r = varno5_commitStagedAt(cb, &words);
    if (r != VK_SUCCESS)
        return r;
    *static_cast<uint32_t **>(record) = words + at;
    // On success the command buffer holds the record; on any failure it still belongs to the
    // caller, who frees it.
    return __vk_AddPatchNodeToCommandBuffer(cb, kind, record) == 0 ? VK_SUCCESS
                                                                   : VK_ERROR_OUT_OF_HOST_MEMORY;
}

VkResult varno5_deferDestReadInfo(__vkCommandBuffer *cb, __vkPipeline *pipeline) {
    const VkAllocationCallbacks &a = cb->device->allocator;
    auto *patch = static_cast<varno5_destReadPatch *>(a.pfnAllocation(
        a.pUserData, sizeof(varno5_destReadPatch), 8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
    if (patch == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // The words pointer is filled in by varno5_deferPlaceholder, once the placeholder has its
    // final address.
    patch->pipeline = pipeline;
    /* The placeholder decodes as a no-op until a primary's copy of it is
     * completed. */
    const uint32_t placeholder[__VK_PATCH_DEST_READ_WORDS] = {VARNO5_NOP_WORD, 0};
    const VkResult r = varno5_deferPlaceholder(cb, __VK_PATCH_DEST_READ, placeholder,
                                               __VK_PATCH_DEST_READ_WORDS, patch);
    // No patch node refers to the record after a failure. A placeholder that was already committed
    // stays in the stream as a harmless no-op.
    if (r != VK_SUCCESS)
        a.pfnFree(a.pUserData, patch);
    return r;
}
