/* The render-target-0 control word (destination reads, supertiling) staged
 * when a pipeline is bound without render targets to program. */
#include "gpu_hw.h"
#include "varno5_dest_read.h"

#include <algorithm>

#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_cmdbuf.h"
#include "varno5_secondary.h"
#include "varno5_state.h"
#include "varno5_view.h"
#include "vk_cmd_execute.h"
#include "vk_command_buffer.h"
#include "vk_format.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_tile_status.h"
#include "vk_view.h"

namespace {

// Both values are compared with the whole tiling mode, not tested as bits: 0x44 contains 4, so a
// mask test would mix the two up.
constexpr uint32_t kSupertiled = 4u;
constexpr uint32_t kWideSupertiled = 0x44u;

} // namespace

VkResult varno5_setRtDestReadInfo(__vkCommandBuffer *cb) {
    const varno5_pipelineDraw *pd = varno5_pipelineDrawOf(cb->graphicsPipeline);
    // Points into the draw record, so once ps passes the null test below, pd is known to be
    // non-null for the destRead test in the lambda.
    const varno5_pipelineState *ps = pd != nullptr ? &pd->state : nullptr;
    /* A pipeline without a linked program writes no colour output. */
    if (ps == nullptr || ps->current == nullptr)
        return VK_SUCCESS;
    __vkRenderingTarget target;
    __vki_RenderingTargetOf(cb, &target);
    if (target.known == 0) {
        /* A secondary that does not know its attachments: the executing
         * primary completes the word. */
        if (cb->level == VK_COMMAND_BUFFER_LEVEL_SECONDARY)
            return varno5_deferDestReadInfo(cb, cb->graphicsPipeline);
        return VK_SUCCESS;
    }
    // The smallest of the three bounds keeps k valid in both target.colors and ps->colorTargets: 4
    // attachments with a 2-target pipeline give 2 slots.
    const uint32_t slots =
        std::min({target.colorCount, ps->colorTargetCount, VARNO5_MAX_COLOR_TARGETS});
    const bool wideTiles = varno5_feature(cb->device->row3d, HW_FEATURE_WIDE_TILES) != 0;
    return varno5_stage(cb, [&](varno5_words *w) {
        /* Tiling and mode carry across the attachments. */
        uint32_t t = 0, f = 0;
        for (uint32_t k = 0; k < slots; ++k) {
            const __vkImageView *view = target.colors[k];
            if (view == nullptr)
                continue;
            const __vkImage *image = __vk_FromHandle<__vkImage>(view->createInfo.image);
            // The first attachment with a nonzero tiling mode sets t for those after it; a later
            // image's own mode is not looked at.
            if (t == 0)
                t = image->tilingMode;
            const auto *chip = static_cast<const varno5_imageView *>(view->chipPart);
            if (chip != nullptr && chip->blockTexelView != 0 &&
                image->formatInfo.words[__VK_FI_COMPRESSED] != 0)
                t = 1;
            // f stays 0 without the wide-tile feature. Neither branch resets it, so after t = 4
            // has given f = 1, a later block-texel view that forces t to 1 leaves f at 1.
            if (wideTiles && t == kSupertiled)
                f = 1;
            else if (wideTiles && t == kWideSupertiled)
                f = 2;
            // Unlike t and f, this is worked out afresh for each attachment, from the pipeline's
            // destination reads or from compressed tile status.
            const bool keep = pd->destRead != 0 ||
                              (image->tileStatus != nullptr && image->tileStatus->compressed);
            const varno5_colorTarget &ct = ps->colorTargets[k];
            const uint32_t locations = std::min(ct.locationCount, VARNO5_MAX_TARGET_LOCATIONS);
            for (uint32_t l = 0; l < locations; ++l)
                if (varno5_convertLocationToRenderIndex(ps->current->outputLocations,
                                                        ct.locations[l]) == 0)
                    varno5_load(w, HW_PE_COLOR_CONFIG, varno5_destReadValue(t, f, keep ? 1u : 0u));
        }
    });
}
