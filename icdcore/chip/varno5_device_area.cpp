/* Scissor words per GPU core of a device group: each core's render area
 * narrows the scissor, and only that core executes its words. */
#include "varno5_device_area.h"

#include <algorithm>
#include <cstdint>

#include "varno5_cmd.h"
#include "varno5_cmdbuf.h"
#include "varno5_dynamic.h"
#include "vk_command_buffer.h"
#include "vk_image.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vk_view.h"

namespace {

/* One-register state load of a fixed-point value. */
constexpr uint32_t kFixedLoad = HW_CMD_LOAD_STATE_HEADER | 1u << HW_CMD_LOAD_STATE_COUNT__SHIFT |
                                HW_CMD_LOAD_STATE_FIXED_POINT__MASK;

// Limits v to 0..hi. The 64-bit argument lets callers pass a signed offset plus an unsigned extent
// without wrapping: -5 gives 0, and 90 with hi 64 gives 64.
int64_t clampTo(int64_t v, int64_t hi) {
    return std::min(std::max<int64_t>(v, 0), hi);
}

// Drops the fraction, so 10.9 gives 10. Negative values and NaN fail the comparison and give 0,
// which keeps them away from the cast.
uint32_t toUnsigned(float v) {
    return v > 0.0f ? static_cast<uint32_t>(v) : 0u;
}

// Whole pixels, with right and bottom exclusive: the box is empty when left >= right or top >=
// bottom.
struct Box {
    uint32_t left, top, right, bottom;
};

// Intersects in place without repairing the order of the edges: 0..10 narrowed by 20..30 leaves
// left 20 and right 10, so the caller must test for empty.
void narrow(Box *b, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    b->left = std::max(b->left, x0);
    b->top = std::max(b->top, y0);
    b->right = std::min(b->right, x1);
    b->bottom = std::min(b->bottom, y1);
}

// Emits six header and value pairs, 12 words for one box. The mask code of
// varno5_emitDeviceRenderAreas counts on exactly six loads per device, so a load added here must
// change its stride too.
void emitBox(const Box &b, bool empty, varno5_words *w) {
    const uint32_t right = b.right * VARNO5_FIXED_ONE;
    const uint32_t bottom = b.bottom * VARNO5_FIXED_ONE;
    const uint32_t rightFix =
        !empty && b.right == HW_GUARD_BAND_EDGE ? VARNO5_SCISSOR_RIGHT_PULL : 0u;
    varno5_put(w, kFixedLoad | HW_PA_SCISSOR_LEFT);
    varno5_put(w, b.left * VARNO5_FIXED_ONE);
    varno5_put(w, kFixedLoad | HW_PA_SCISSOR_TOP);
    varno5_put(w, b.top * VARNO5_FIXED_ONE);
    varno5_put(w, kFixedLoad | HW_PA_SCISSOR_RIGHT);
    varno5_put(w, right - rightFix);
    varno5_put(w, kFixedLoad | HW_PA_SCISSOR_BOTTOM);
    // The bottom edge is either pulled in at the guard band or pushed out elsewhere, while the
    // right edge is left alone away from the band. The clip words below start from the unadjusted
    // edges.
    varno5_put(w, !empty && b.bottom == HW_GUARD_BAND_EDGE ? bottom - VARNO5_SCISSOR_BOTTOM_PULL
                                                           : bottom + VARNO5_SCISSOR_BOTTOM_PUSH);
    varno5_put(w, kFixedLoad | HW_PA_CLIP_RIGHT);
    varno5_put(w, right | VARNO5_CLIP_RIGHT_FRACTION);
    varno5_put(w, kFixedLoad | HW_PA_CLIP_BOTTOM);
    varno5_put(w, bottom + VARNO5_CLIP_BOTTOM_ADJUST);
}

} // namespace

// Returns the number of devices emitted. When masks is given it must hold 6 bytes for each of
// them, at most 48.
uint32_t varno5_emitDeviceRenderAreas(const VkRect2D *scissor, const VkViewport *viewport,
                                      uint32_t aw, uint32_t ah, const VkRect2D *areas,
                                      uint32_t areaCount, uint32_t deviceMask, uint8_t *masks,
                                      varno5_words *w) {
    // Offset plus extent is summed in 64 bits before clamping: offset -10 with width 100 and aw 64
    // gives left 0 and right 64.
    Box base{
        static_cast<uint32_t>(clampTo(scissor->offset.x, aw)),
        static_cast<uint32_t>(clampTo(scissor->offset.y, ah)),
        static_cast<uint32_t>(clampTo(int64_t{scissor->offset.x} + scissor->extent.width, aw)),
        static_cast<uint32_t>(clampTo(int64_t{scissor->offset.y} + scissor->extent.height, ah))};
    float vy0 = viewport->y, vy1 = viewport->y + viewport->height;
    // A negative height puts y at the lower edge: y 100 with height -100 gives 100 and 0, swapped
    // here so that narrow gets top 0 and bottom 100.
    if (!(viewport->height > 0.0f))
        std::swap(vy0, vy1);
    narrow(&base, toUnsigned(viewport->x), toUnsigned(vy0),
           toUnsigned(viewport->x + viewport->width), toUnsigned(vy1));
    uint32_t devices = 0;
    // Bit i of the mask goes with areas[i], so skipped devices still use up an index. The limit of
    // 8 matches the 8-bit device masks.
    for (uint32_t i = 0; i < areaCount && i < 8; ++i) {
        if ((deviceMask >> i & 1u) == 0)
            continue;
        Box b = base;
        const VkRect2D &a = areas[i];
        narrow(&b, toUnsigned(static_cast<float>(a.offset.x)),
               toUnsigned(static_cast<float>(a.offset.y)),
               static_cast<uint32_t>(std::max<int64_t>(int64_t{a.offset.x} + a.extent.width, 0)),
               static_cast<uint32_t>(std::max<int64_t>(int64_t{a.offset.y} + a.extent.height, 0)));
        const bool empty = b.left >= b.right || b.top >= b.bottom;
        // An empty area still emits its six loads, with a zero-size box at 1,1 in place of crossed
        // edges, so each selected device gets scissor words of its own.
        if (empty)
            b = Box{1, 1, 1, 1};
        emitBox(b, empty, w);
        // One byte per load, packed by emitted device rather than by i: deviceMask 5 fills bytes
        // 0-5 with 1 and bytes 6-11 with 4.
        if (masks != nullptr)
            std::fill(masks + devices * 6, masks + devices * 6 + 6, static_cast<uint8_t>(1u << i));
        ++devices;
    }
    return devices;
}

VkResult varno5_setDeviceRenderArea(__vkCommandBuffer *cb, const VkRect2D *scissor,
                                    const VkViewport *viewport, uint32_t aw, uint32_t ah,
                                    const VkRect2D *areas, uint32_t areaCount,
                                    uint32_t deviceMask) {
    uint8_t masks[8 * 6];
    // Taken before staging, so that the words added by this call can be told from those already
    // staged.
    const uint32_t first = cb->stagedCount;
    const VkResult r = varno5_stage(cb, [&](varno5_words *w) {
        varno5_emitDeviceRenderAreas(scissor, viewport, aw, ah, areas, areaCount, deviceMask, masks,
                                     w);
    });
    if (r != VK_SUCCESS || cb->stagedMask == nullptr)
        return r;
    /* Only device i executes the words of its area. */
    const uint32_t pairs = (cb->stagedCount - first) / 2;
    // stagedMask has one byte per two-word load, hence the halving: with first at 20 and two
    // devices adding 24 words, masks 0-11 go to entries 10-21.
    for (uint32_t k = 0; k < pairs; ++k)
        cb->stagedMask[first / 2 + k] = masks[k];
    return VK_SUCCESS;
}

VkResult varno5_drawDeviceRenderArea(__vkCommandBuffer *cb) {
    const __vkRenderPassContext &pass = cb->pass;
    const __vkPipeline *p = cb->graphicsPipeline;
    const VkRect2D *areas = nullptr;
    uint32_t areaCount = 0;
    // Nothing is staged unless a render pass with a framebuffer supplies per-device areas. The
    // framebuffer test must stay ahead of the size reads below.
    if (p == nullptr || pass.dynamicRendering != 0 || pass.framebuffer == nullptr ||
        __vki_PassDeviceAreas(pass.renderPass, &areas, &areaCount) == 0)
        return VK_SUCCESS;
    /* The attachment size: the framebuffer's, narrowed by the mip level of
     * the subpass's first colour attachment (else its depth attachment). */
    uint32_t aw = pass.framebuffer->width, ah = pass.framebuffer->height;
    const __vkSubpass *sp = pass.subpass;
    uint32_t index = __VK_ATTACHMENT_NONE;
    if (sp != nullptr)
        index = sp->colorCount > 0 && sp->colorAttachments[0] != __VK_ATTACHMENT_NONE
                    ? sp->colorAttachments[0]
                    : sp->depthStencilAttachment;
    const __vkImageView *view =
        index != __VK_ATTACHMENT_NONE
            ? __vki_PassAttachmentView(pass.renderPass, pass.framebuffer, index)
            : nullptr;
    if (view != nullptr) {
        const __vkImage *image = __vk_FromHandle<__vkImage>(view->createInfo.image);
        const uint32_t level = view->createInfo.subresourceRange.baseMipLevel;
        // A shift by 32 or more is undefined for a 32-bit extent, hence the level test. A 1024x600
        // image at level 3 gives 128x75, and the floor of 1 keeps small mips from reaching 0.
        if (image != nullptr && level < 32) {
            aw = std::min(aw, std::max(image->createInfo.extent.width >> level, 1u));
            ah = std::min(ah, std::max(image->createInfo.extent.height >> level, 1u));
        }
    }
    return varno5_setDeviceRenderArea(cb, varno5_scissorRecord(cb, p), varno5_viewportRecord(cb, p),
                                      aw, ah, areas, areaCount, pass.renderPass->deviceMask);
}
