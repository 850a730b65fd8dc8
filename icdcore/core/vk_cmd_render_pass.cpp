/* Render passes and dynamic rendering: the render-pass context the chip
 * layer draws under, the load-operation clears and vkCmdClearAttachments,
 * the resolves at subpass and rendering end and the barriers around them.
 * Clears, copies and barriers
 * go through the chip table; the first failure ends the command and stays
 * in the command buffer. */
#include <algorithm>
#include <cstring>

#include "vk_cmd_execute.h"
#include "vk_cmd_internal.h"
#include "vk_cmd_transfer.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_host_alloc.h"
#include "vk_image.h"
#include "vk_render_pass.h"
#include "vk_view.h"

namespace {

// The scope passed for both host allocations made here, the begin record of a render pass and the
// copy of a rendering info. Both are read by commands recorded after the one that made them.
constexpr VkSystemAllocationScope kObjectScope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;

/* What a begin leaves in its render pass for the commands that follow:
 * the views of an imageless framebuffer and the device-group values of the
 * last begin that chained them. One allocation with room for a view per
 * attachment, owned by the render pass. */
struct BeginRecord {
    // Number of leading entries in views that hold handles. attachmentView refuses an index at or
    // past it, so it has to be written together with the array.
    uint32_t viewCount;
    // Tells whether areas belongs to the latest begin. Every begin clears it and only a
    // device-group info with at least one area sets it again, so areaCount and areas may hold old
    // values while it is 0.
    uint32_t areasGiven;
    uint32_t areaCount;
    // Indexed by GPU number, not by position among the selected GPUs: with mask 4 the area used is
    // areas[2].
    VkRect2D areas[__VK_MAX_DEVICE_CORES];
    VkImageView views[1]; /* attachmentCount entries */
};

__vkCommandBuffer *cmd(VkCommandBuffer commandBuffer) {
    return __vk_FromHandle<__vkCommandBuffer>(commandBuffer);
}

// NULL until a begin of this pass has chained imageless views or device-group values, so users
// test the result before reading it.
BeginRecord *beginRecord(__vkRenderPass *pass) {
    return static_cast<BeginRecord *>(pass->recordOwned);
}

BeginRecord *ensureBeginRecord(__vkDevice *dev, __vkRenderPass *pass) {
    if (pass->recordOwned == nullptr) {
        // The struct already holds one view, so views - 1 more are added: three attachments need
        // the struct plus two handles. The minimum of 1 keeps the subtraction from wrapping for a
        // pass without attachments.
        const uint64_t views = std::max(pass->attachmentCount, 1u);
        pass->recordOwned =
            __vki_HostAlloc(&dev->allocator, 1,
                            sizeof(BeginRecord) + sizeof(VkImageView) * (views - 1), kObjectScope);
    }
    // Still NULL when the allocation failed; enterPass turns that into a failed begin. Once made,
    // the record is used again by later begins of the same pass.
    return beginRecord(pass);
}

/* One memory barrier through the chip's barrier slot. */
VkResult memoryBarrier(__vkCommandBuffer *cb, VkPipelineStageFlags srcStage,
                       VkPipelineStageFlags dstStage, VkAccessFlags srcAccess,
                       VkAccessFlags dstAccess, VkDependencyFlags flags = 0) {
    // One global barrier without buffer or image barriers. It is a local whose address goes to the
    // slot, so it is valid only during the call.
    VkMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    return __vki_CmdChip(cb, __vki_CmdChipTable(cb)->pipelineBarrier, srcStage, dstStage, flags, 1u,
                         static_cast<const VkMemoryBarrier *>(&b), 0u,
                         static_cast<const VkBufferMemoryBarrier *>(nullptr), 0u,
                         static_cast<const VkImageMemoryBarrier *>(nullptr));
}

/* The barriers this file records (stage masks, then access masks). */
VkResult barrierAfterClears(__vkCommandBuffer *cb) {
    // Closes a run of clears. loadOpClear, renderingLoadOps and vkCmdClearAttachments record it
    // after their last clear and leave it out when a clear failed.
    return memoryBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
}
VkResult barrierBeforeColorResolve(__vkCommandBuffer *cb) {
    // Recorded ahead of each colour copy in resolveSubpass, inside perDevice, so it repeats for
    // each GPU that has an area of its own.
    return memoryBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
}
VkResult barrierBeforeDepthResolve(__vkCommandBuffer *cb) {
    return memoryBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                         VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
}
VkResult barrierAfterSubpassResolve(__vkCommandBuffer *cb) {
    // Follows each resolve of a subpass, so that the transfer writes of the next resolve or copy
    // come after the writes of this one.
    return memoryBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                         VK_ACCESS_TRANSFER_WRITE_BIT);
}
VkResult barrierBeforeRenderingResolve(__vkCommandBuffer *cb) {
    // The source access covers colour and depth-stencil writes together because
    // __vki_CmdResolveAttachments serves both kinds of attachment and does not tell them apart
    // here.
    return memoryBarrier(
        cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
        VK_ACCESS_TRANSFER_READ_BIT);
}
VkResult barrierAfterRenderingResolve(__vkCommandBuffer *cb) {
    // The destination is every command, with host, transfer and shader reads: the resolved image
    // may be read by whatever is recorded after the rendering.
    return memoryBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                         VK_ACCESS_HOST_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                             VK_ACCESS_SHADER_READ_BIT);
}

/* A dependency from outside into the first subpass waits for colour
 * output: it also covers transfers and the accesses around them. */
template <typename Stage, typename Access> void widenExternal(Stage *srcStage, Access *srcAccess) {
    // Masks without the bottom-of-pipe bit pass through unchanged. The bits are added to those
    // present, so nothing the application asked for is lost. The two template types let one body
    // serve the 32-bit masks of a subpass dependency and the 64-bit masks of VkMemoryBarrier2.
    if ((*srcStage & VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT) != 0) {
        *srcStage |= VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        *srcAccess |= VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    }
}

__vkImageView *viewOf(VkImageView handle) {
    return __vk_FromHandle<__vkImageView>(handle);
}

__vkImage *imageOf(const __vkImageView *view) {
    return __vk_FromHandle<__vkImage>(view->createInfo.image);
}

/* The view of attachment i: the framebuffer's, or for an imageless
 * framebuffer the one given at begin. */
__vkImageView *attachmentView(__vkRenderPass *pass, const __vkFramebuffer *fb, uint32_t i) {
    // The framebuffer is tested before the pass is read, so a NULL framebuffer is answered without
    // touching pass. With a framebuffer, pass must not be NULL. Attachment numbers that mark an
    // unused slot should be filtered out by the caller where it matters.
    if (fb == nullptr || i >= pass->attachmentCount)
        return nullptr;
    // A framebuffer with an array of its own is never looked up in the begin record, even when a
    // begin chained views.
    if (fb->attachments != nullptr)
        return i < fb->attachmentCount ? viewOf(fb->attachments[i]) : nullptr;
    // The views are those of the latest begin that chained them, which is why enterPass has to
    // store them before any clear or resolve asks for a view.
    const BeginRecord *rec = beginRecord(pass);
    return rec != nullptr && i < rec->viewCount ? viewOf(rec->views[i]) : nullptr;
}

/* Layers of a view, VK_REMAINING_ARRAY_LAYERS resolved. */
uint32_t viewLayers(const __vkImageView *view) {
    // Callers can use the result as a plain loop bound. A view from layer 2 to the end of a
    // 6-layer image has 4 layers.
    const VkImageSubresourceRange &r = view->createInfo.subresourceRange;
    if (r.layerCount != VK_REMAINING_ARRAY_LAYERS)
        return r.layerCount;
    const uint32_t layers = imageOf(view)->createInfo.arrayLayers;
    // A base layer at or past the end gives 0 instead of a wrapped, huge count.
    return r.baseArrayLayer < layers ? layers - r.baseArrayLayer : 0;
}

/* While a mutable-format image is cleared through a view of another
 * format, the image takes the view's format; restored on every path. */
class FormatSwitch {
  public:
    FormatSwitch(__vkImage *image, const __vkImageView *view) : image_(image) {
        // Three cases leave the image alone: it is not mutable, the formats already agree, or the
        // view carries no format info to put in place. switched_ then stays false and the
        // destructor does nothing.
        if ((image->createInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) == 0 ||
            image->createInfo.format == view->createInfo.format ||
            view->storageFormatInfo == nullptr)
            return;
        // Format and format info are saved and replaced as a pair, so the chip's clear does not
        // see the format of one with the description of the other.
        savedFormat_ = image->createInfo.format;
        savedInfo_ = image->formatInfo;
        image->createInfo.format = view->createInfo.format;
        image->formatInfo = *view->storageFormatInfo;
        switched_ = true;
    }
    ~FormatSwitch() {
        // Restores only what the constructor replaced; without the test an unswitched image would
        // be given VK_FORMAT_UNDEFINED.
        if (switched_) {
            image_->createInfo.format = savedFormat_;
            image_->formatInfo = savedInfo_;
        }
    }
    // A copy would restore the image a second time, possibly while the first object still needs
    // the view's format in place.
    FormatSwitch(const FormatSwitch &) = delete;
    FormatSwitch &operator=(const FormatSwitch &) = delete;

  private:
    __vkImage *image_;
    VkFormat savedFormat_ = VK_FORMAT_UNDEFINED;
    __vkFormatInfo savedInfo_{};
    bool switched_ = false;
};

VkResult clearLayer(__vkCommandBuffer *cb, __vkImage *image, uint32_t aspect, uint32_t mip,
                    uint32_t layer, const VkClearValue &value, const VkRect2D &rect) {
    // One mip level and one array layer per call, so callers loop over layers themselves. The
    // range is a local and its address is valid only while the slot runs.
    const __vkClearRange range = {aspect, mip, layer};
    return __vki_CmdChip(cb, __vki_CmdChipTable(cb)->clearImage, image, &range, &value, &rect);
}

/* Runs work once per GPU of the render pass's device mask with that GPU's
 * render area when the begin gave areas, else once with area. The device
 * mask of the command buffer is restored afterwards. */
template <typename Work>
VkResult perDevice(__vkCommandBuffer *cb, __vkRenderPass *pass, const VkRect2D &area, Work work) {
    // Without areas from the begin, work runs once under the command buffer's current mask, and
    // the pass's device mask is not looked at.
    const BeginRecord *rec = beginRecord(pass);
    if (rec == nullptr || rec->areasGiven == 0)
        return work(area);
    const uint32_t saved = cb->deviceMask;
    VkResult r = VK_SUCCESS;
    // With pass mask 5 and three areas, work runs for GPU 0 under mask 1 and for GPU 2 under mask
    // 4; GPU 1 is skipped. The first failure ends the loop, and a mask that selects none of the
    // areas gives VK_SUCCESS without any work.
    for (uint32_t gpu = 0; gpu < rec->areaCount && r == VK_SUCCESS; ++gpu) {
        if ((pass->deviceMask & (1u << gpu)) == 0)
            continue;
        cb->deviceMask = 1u << gpu;
        r = work(rec->areas[gpu]);
    }
    // Reached after a failure too, since the loop ends through its condition. Commands recorded
    // later must not stay limited to one GPU.
    cb->deviceMask = saved;
    return r;
}

bool contains(const uint32_t *list, uint32_t count, uint32_t value) {
    // An empty list gives false, which covers subpasses without colour or input attachments.
    return std::find(list, list + count, value) != list + count;
}

/* The load-operation clears of attachment i at the begin of a pass. */
VkResult loadOpClear(__vkCommandBuffer *cb, __vkRenderPass *pass, const __vkFramebuffer *fb,
                     uint32_t i, const VkClearValue &value, const VkRect2D &renderArea) {
    const __vkAttachment &att = pass->attachments[i];
    __vkImageView *view = attachmentView(pass, fb, i);
    // An attachment without a view is not an error: there is nothing to clear, and the begin goes
    // on with the next one.
    if (view == nullptr)
        return VK_SUCCESS;
    __vkImage *image = imageOf(view);
    const VkImageSubresourceRange &sub = view->createInfo.subresourceRange;
    // Stencil has a load operation of its own, so it is taken out of the view's aspects first. For
    // a depth-stencil view (aspects 6) this gives 2 when only depth is cleared, 4 when only
    // stencil is, and 6 for both; a colour view keeps its colour aspect.
    uint32_t aspect = sub.aspectMask & ~uint32_t(VK_IMAGE_ASPECT_STENCIL_BIT);
    if (att.stencilClearOnLoad != 0)
        aspect = att.clearOnLoad != 0 ? 6u : 4u;
    // Lives until the function returns, so every clear recorded by the lambda below sees the
    // view's format.
    const FormatSwitch formatSwitch(image, view);
    const __vkMultiview *mv = pass->multiview;
    // With device areas the whole set of layers is cleared once per GPU, each time limited to that
    // GPU's area.
    VkResult r = perDevice(cb, pass, renderArea, [&](const VkRect2D &area) -> VkResult {
        if (mv != nullptr && mv->enabled != 0) {
            /* Each view a subpass renders into this attachment is a layer:
             * first the subpasses that write it (colour, resolve or
             * depth-stencil), then those that read it. */
            for (int pass2 = 0; pass2 < 2; ++pass2)
                for (uint32_t s = 0; s < pass->subpassCount; ++s) {
                    const __vkSubpass &sp = pass->subpasses[s];
                    const bool uses = pass2 == 0
                                          ? (contains(sp.colorAttachments, sp.colorCount, i) ||
                                             contains(sp.resolveAttachments, sp.colorCount, i) ||
                                             sp.depthStencilAttachment == i)
                                          : contains(sp.inputAttachments, sp.inputCount, i);
                    if (!uses)
                        continue;
                    const __vkMultiviewSubpass &views = mv->subpasses[s];
                    for (uint32_t v = 0; v < views.viewCount; ++v) {
                        const VkResult e = clearLayer(cb, image, aspect, sub.baseMipLevel,
                                                      views.views[v], value, area);
                        if (e != VK_SUCCESS)
                            return e;
                    }
                }
            return VK_SUCCESS;
        }
        // Without multiview the framebuffer's layer count decides, counted from the view's first
        // layer: a view that starts at layer 4 with a 2-layer framebuffer clears image layers 4
        // and 5.
        for (uint32_t l = 0; l < fb->layers; ++l) {
            const VkResult e = clearLayer(cb, image, aspect, sub.baseMipLevel,
                                          sub.baseArrayLayer + l, value, area);
            if (e != VK_SUCCESS)
                return e;
        }
        return VK_SUCCESS;
    });
    // Recorded once for the attachment, after perDevice has put the device mask back, so it
    // applies to all GPUs of the command buffer and not just to the last one cleared.
    if (r == VK_SUCCESS)
        r = barrierAfterClears(cb);
    return r;
}

/* Begin steps 1 and 2: the chained begin infos and the context. */
bool enterPass(__vkCommandBuffer *cb, const VkRenderPassBeginInfo *info,
               VkSubpassContents contents) {
    // Everything that can fail happens before the context is written. When this returns false,
    // cb->pass still describes what it did before the begin.
    __vkRenderPass *pass = __vk_FromHandle<__vkRenderPass>(info->renderPass);
    __vkFramebuffer *fb = __vk_FromHandle<__vkFramebuffer>(info->framebuffer);
    /* Areas of an earlier begin of this pass do not apply to this one. */
    if (BeginRecord *old = beginRecord(pass))
        old->areasGiven = 0;
    // The chain may hold either info, both or neither, in any order. Both share one record, so
    // whichever comes first allocates it.
    for (const VkBaseInStructure *s = static_cast<const VkBaseInStructure *>(info->pNext);
         s != nullptr; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO) {
            const auto *a = reinterpret_cast<const VkRenderPassAttachmentBeginInfo *>(s);
            BeginRecord *rec = ensureBeginRecord(cb->device, pass);
            if (rec == nullptr)
                return false;
            // The record has room for attachmentCount views, so the count is cut to that before
            // the copy. With fewer views given, the missing attachments have no view.
            rec->viewCount = std::min(a->attachmentCount, pass->attachmentCount);
            std::memcpy(rec->views, a->pAttachments, sizeof(VkImageView) * rec->viewCount);
        } else if (s->sType == VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO) {
            const auto *g = reinterpret_cast<const VkDeviceGroupRenderPassBeginInfo *>(s);
            BeginRecord *rec = ensureBeginRecord(cb->device, pass);
            if (rec == nullptr)
                return false;
            // Read by perDevice only when areas were given as well.
            pass->deviceMask = g->deviceMask;
            // Cut to the size of the areas array. A count of 0 leaves areasGiven at 0, and the
            // clears and resolves then run once with the common area.
            rec->areaCount = std::min(g->deviceRenderAreaCount, uint32_t(__VK_MAX_DEVICE_CORES));
            rec->areasGiven = rec->areaCount != 0 ? 1 : 0;
            std::memcpy(rec->areas, g->pDeviceRenderAreas, sizeof(VkRect2D) * rec->areaCount);
        }
    }
    __vkRenderPassContext &ctx = cb->pass;
    // From here on clearOnLoad, resolveSubpass and vkCmdClearAttachments find the pass through the
    // context, so it must be filled in before the load clears.
    ctx.renderPass = pass;
    ctx.subpassContents = static_cast<uint32_t>(contents);
    ctx.renderTargetDirty = 1;
    // NULL for a pass without subpasses, which resolveSubpass accepts as nothing to resolve.
    ctx.subpass = pass->subpassCount > 0 ? &pass->subpasses[0] : nullptr;
    ctx.framebuffer = fb;
    ctx.subpassIndex = 0;
    // Marks the context as a render pass, so that vkCmdClearAttachments does not take a rendering
    // for the current target.
    ctx.dynamicRendering = 0;
    pass->lastFramebuffer = fb;
    return true;
}

/* Begin step 4 and 5: the load-operation clears, the device mask restored. */
void clearOnLoad(__vkCommandBuffer *cb, const VkRenderPassBeginInfo *info, uint32_t savedMask) {
    __vkRenderPass *pass = cb->pass.renderPass;
    // Clear values are indexed by attachment number, not by the order of cleared attachments: if
    // only attachment 2 is cleared, its value is pClearValues[2]. Attachments past the given
    // values are not cleared.
    const uint32_t count = std::min(info->clearValueCount, pass->attachmentCount);
    for (uint32_t i = 0; i < count; ++i) {
        const __vkAttachment &att = pass->attachments[i];
        if (att.used == 0 || (att.clearOnLoad == 0 && att.stencilClearOnLoad == 0))
            continue;
        // Leaves the loop instead of the function, so the state and the device mask below are set
        // after a failure as well. The error itself is already in the command buffer.
        if (loadOpClear(cb, pass, cb->pass.framebuffer, i, info->pClearValues[i],
                        info->renderArea) != VK_SUCCESS)
            break;
    }
    cb->state = __VK_CB_RECORDING;
    cb->deviceMask = savedMask;
}

/* A barrier from a subpass dependency (masks as recorded). */
VkResult dependencyBarrier(__vkCommandBuffer *cb, const __vkSubpassDependency &d,
                           bool widen = false) {
    // Local copies, so widening never changes the dependency stored in the pass. Only the two
    // begin commands ask for it; vkCmdNextSubpass records the masks as they are.
    uint32_t srcStage = d.srcStageMask;
    uint32_t srcAccess = d.srcAccessMask;
    if (widen)
        widenExternal(&srcStage, &srcAccess);
    return memoryBarrier(cb, srcStage, d.dstStageMask, srcAccess, d.dstAccessMask,
                         d.dependencyFlags);
}

/* The resolves at the end of a subpass. */
void resolveSubpass(__vkCommandBuffer *cb, const __vkSubpass *sp) {
    __vkRenderPass *pass = cb->pass.renderPass;
    const __vkFramebuffer *fb = cb->pass.framebuffer;
    // Also covers ending a pass that was never entered, when the context holds no pass or
    // framebuffer.
    if (sp == nullptr || pass == nullptr || fb == nullptr)
        return;
    // Used for a begin without device areas; otherwise perDevice hands each GPU's own area to the
    // work instead.
    const VkRect2D whole = {{0, 0}, {fb->width, fb->height}};
    for (uint32_t k = 0; k < sp->colorCount && k < __VK_MAX_SUBPASS_COLOR_ATTACHMENTS; ++k) {
        // resolveAttachments runs parallel to colorAttachments: entry k is the destination for
        // colour attachment k, and an unused entry means that colour is not resolved.
        if (sp->resolveAttachments[k] == __VK_ATTACHMENT_NONE)
            continue;
        __vkImageView *src = attachmentView(pass, fb, sp->colorAttachments[k]);
        __vkImageView *dst = attachmentView(pass, fb, sp->resolveAttachments[k]);
        if (src == nullptr || dst == nullptr)
            continue;
        // Each GPU gets the full sequence of barrier, copy and barrier under its own mask.
        const VkResult r = perDevice(cb, pass, whole, [&](const VkRect2D &area) -> VkResult {
            const VkImageSubresourceRange &s = src->createInfo.subresourceRange;
            const VkImageSubresourceRange &d = dst->createInfo.subresourceRange;
            VkImageCopy region{};
            // Source and destination may start at different mip levels and layers, but both take
            // fb->layers layers, and the area has the same offset on both sides.
            region.srcSubresource = {s.aspectMask, s.baseMipLevel, s.baseArrayLayer, fb->layers};
            region.dstSubresource = {d.aspectMask, d.baseMipLevel, d.baseArrayLayer, fb->layers};
            region.srcOffset = region.dstOffset = {area.offset.x, area.offset.y, 0};
            region.extent = {area.extent.width, area.extent.height, 1};
            VkResult e = barrierBeforeColorResolve(cb);
            if (e != VK_SUCCESS)
                return e;
            __vk_CmdCopyImage(__vk_ToHandle(cb), src->createInfo.image, VK_IMAGE_LAYOUT_UNDEFINED,
                              dst->createInfo.image, VK_IMAGE_LAYOUT_UNDEFINED, 1, &region);
            // The copy command returns nothing, so its outcome is read from the recorded result.
            // Because that keeps the first error, one left by an earlier command also ends the
            // resolves here.
            if (cb->recordedResult < 0)
                return static_cast<VkResult>(cb->recordedResult);
            return barrierAfterSubpassResolve(cb);
        });
        // A failed colour resolve also skips the remaining colours and the depth-stencil resolve.
        if (r != VK_SUCCESS)
            return;
    }
    if (sp->depthStencilAttachment == __VK_ATTACHMENT_NONE ||
        sp->depthStencilResolveAttachment == __VK_ATTACHMENT_NONE)
        return;
    __vkImageView *src = attachmentView(pass, fb, sp->depthStencilAttachment);
    __vkImageView *dst = attachmentView(pass, fb, sp->depthStencilResolveAttachment);
    if (src == nullptr || dst == nullptr)
        return;
    /* The aspects resolved are those whose mode is not NONE, of the views'
     * aspects (an attachment reference's aspect mask is for input
     * attachments only and may be 0). Without independent resolve the two
     * modes are equal where both are given: one copy takes both. */
    const uint32_t viewAspects =
        src->createInfo.subresourceRange.aspectMask & dst->createInfo.subresourceRange.aspectMask;
    // With depth and stencil in both views (6), a depth mode and no stencil mode, this gives 6 & 2
    // = 2 and stencil is left as it was. An aspect that only one of the two views has is dropped.
    const uint32_t aspects =
        viewAspects &
        ((sp->depthResolveMode != VK_RESOLVE_MODE_NONE ? uint32_t(VK_IMAGE_ASPECT_DEPTH_BIT) : 0u) |
         (sp->stencilResolveMode != VK_RESOLVE_MODE_NONE ? uint32_t(VK_IMAGE_ASPECT_STENCIL_BIT)
                                                         : 0u));
    if (aspects == 0)
        return;
    // The slot takes a single mode. Depth's mode is used whenever depth takes part; stencil's
    // counts only when stencil is resolved alone.
    const uint32_t mode =
        (aspects & VK_IMAGE_ASPECT_DEPTH_BIT) != 0 ? sp->depthResolveMode : sp->stencilResolveMode;
    // The result is not needed: a failing slot has already put its error in the command buffer,
    // and this is the last step of the resolve.
    perDevice(cb, pass, whole, [&](const VkRect2D &area) -> VkResult {
        __vkImage *srcImage = imageOf(src);
        __vkTransferLocation s{};
        s.kind = __VK_TRANSFER_IMAGE;
        s.image = srcImage;
        s.aspectMask = aspects;
        s.mipLevel = src->createInfo.subresourceRange.baseMipLevel;
        s.arrayLayer = src->createInfo.subresourceRange.baseArrayLayer;
        s.x = area.offset.x;
        s.y = area.offset.y;
        s.width = srcImage->createInfo.extent.width;
        s.height = srcImage->createInfo.extent.height;
        s.depth = 1;
        // Starts as a copy of the source so that kind, position and size agree; image, mip level
        // and layer are then replaced by the destination's.
        __vkTransferLocation d = s;
        d.image = imageOf(dst);
        d.aspectMask = aspects;
        d.mipLevel = dst->createInfo.subresourceRange.baseMipLevel;
        d.arrayLayer = dst->createInfo.subresourceRange.baseArrayLayer;
        VkResult e = barrierBeforeDepthResolve(cb);
        // One copy per layer of the source view, with both layer numbers moving together. A
        // failure of the barrier above keeps the loop from starting, and a failed copy ends it.
        for (uint32_t l = 0; l < viewLayers(src) && e == VK_SUCCESS; ++l) {
            e = __vki_CmdChip(cb, __vki_CmdChipTable(cb)->copyImage, &s, &d, 0u, VK_FILTER_NEAREST,
                              1u, mode);
            ++s.arrayLayer;
            ++d.arrayLayer;
        }
        // The closing barrier is recorded only after all layers were copied.
        return e == VK_SUCCESS ? barrierAfterSubpassResolve(cb) : e;
    });
}

} // namespace

void __vk_CmdBeginRenderPass(VkCommandBuffer commandBuffer, const VkRenderPassBeginInfo *info,
                             VkSubpassContents contents) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    const uint32_t savedMask = cb->deviceMask;
    // Allocation is the only way this fails. No barrier or clear has been recorded by then, so
    // there is nothing to undo.
    if (!enterPass(cb, info, contents)) {
        __vki_CmdRecordError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    __vkRenderPass *pass = cb->pass.renderPass;
    // Dependencies into subpass 0 from outside are recorded ahead of the load clears, which then
    // come after the work the application wants to wait for. The remaining dependencies are left
    // to vkCmdNextSubpass.
    for (uint32_t i = 0; i < pass->dependencyCount; ++i) {
        const __vkSubpassDependency &d = pass->dependencies[i];
        if (d.srcSubpass == VK_SUBPASS_EXTERNAL && d.dstSubpass == 0 &&
            dependencyBarrier(cb, d, true) != VK_SUCCESS) {
            // Returns before the load clears; the slot's error already marks the command buffer as
            // failed.
            cb->deviceMask = savedMask;
            return;
        }
    }
    clearOnLoad(cb, info, savedMask);
}

void __vk_CmdBeginRenderPass2(VkCommandBuffer commandBuffer, const VkRenderPassBeginInfo *info,
                              const VkSubpassBeginInfo *subpassBeginInfo) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    const uint32_t savedMask = cb->deviceMask;
    if (!enterPass(cb, info, subpassBeginInfo->contents)) {
        __vki_CmdRecordError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    __vkRenderPass *pass = cb->pass.renderPass;
    for (uint32_t i = 0; i < pass->dependencyCount; ++i) {
        const __vkSubpassDependency &d = pass->dependencies[i];
        if (d.srcSubpass != VK_SUBPASS_EXTERNAL || d.dstSubpass != 0)
            continue;
        VkResult r = VK_SUCCESS;
        // barriers, where present, runs parallel to dependencies, so the same index finds the
        // chained barrier of this dependency.
        const VkMemoryBarrier2 *chained = pass->barriers != nullptr ? &pass->barriers[i] : nullptr;
        /* A dependency without a chained barrier of its own keeps its
         * subpass-dependency masks rather than a barrier of nothing. */
        if (chained != nullptr && (chained->srcStageMask | chained->dstStageMask) != 0) {
            // A copy is widened, not the barrier stored in the pass, which stays as created. The
            // copy's pNext is dropped, so nothing chained to the stored barrier reaches the slot.
            VkMemoryBarrier2 b = *chained;
            b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
            b.pNext = nullptr;
            widenExternal(&b.srcStageMask, &b.srcAccessMask);
            VkDependencyInfo dep{};
            // Only the dependency flags come from the subpass dependency; stages and accesses are
            // those of the chained barrier.
            dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
            dep.dependencyFlags = d.dependencyFlags;
            dep.memoryBarrierCount = 1;
            dep.pMemoryBarriers = &b;
            r = __vki_CmdChip(cb, __vki_CmdChipTable(cb)->pipelineBarrier2,
                              static_cast<const VkDependencyInfo *>(&dep));
        } else {
            r = dependencyBarrier(cb, d, true);
        }
        if (r != VK_SUCCESS) {
            cb->deviceMask = savedMask;
            return;
        }
    }
    clearOnLoad(cb, info, savedMask);
}

void __vk_CmdNextSubpass(VkCommandBuffer commandBuffer, VkSubpassContents contents) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vkRenderPassContext &ctx = cb->pass;
    __vkRenderPass *pass = ctx.renderPass;
    /* Past the last subpass there is nothing to move to. */
    if (pass == nullptr || ctx.subpassIndex + 1 >= pass->subpassCount)
        return;
    // Taken before the context moves on, because the resolve at the end needs the subpass being
    // left.
    const __vkSubpass *previous = ctx.subpass;
    ctx.subpassContents = static_cast<uint32_t>(contents);
    ctx.renderTargetDirty = 1;
    // The index and the subpass pointer have to change together: vkCmdClearAttachments reads the
    // attachments through the pointer and the multiview list through the index.
    ++ctx.subpassIndex;
    ctx.subpass = &pass->subpasses[ctx.subpassIndex];
    const uint32_t n = ctx.subpassIndex;
    for (uint32_t i = 0; i < pass->dependencyCount; ++i) {
        const __vkSubpassDependency &d = pass->dependencies[i];
        // On entering subpass 2, dependencies from outside, from 0 and from 1 give a barrier. One
        // from 2 to itself does not, since its place is inside the subpass and not at its start.
        if (d.dstSubpass == n && (d.srcSubpass == VK_SUBPASS_EXTERNAL || d.srcSubpass < n) &&
            dependencyBarrier(cb, d) != VK_SUCCESS)
            return;
    }
    resolveSubpass(cb, previous);
}

void __vk_CmdNextSubpass2(VkCommandBuffer commandBuffer, const VkSubpassBeginInfo *beginInfo,
                          const VkSubpassEndInfo *) {
    // Only the contents value of the begin info is used; the end info is ignored.
    __vk_CmdNextSubpass(commandBuffer, beginInfo->contents);
}

void __vk_CmdEndRenderPass(VkCommandBuffer commandBuffer) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // The last subpass has no vkCmdNextSubpass after it, so its resolves are recorded here. This
    // must come before the context is cleared, because the resolve reads pass and framebuffer from
    // it.
    resolveSubpass(cb, cb->pass.subpass);
    // With these three NULL, a later vkCmdClearAttachments no longer counts as inside a pass, and
    // a second end resolves nothing.
    cb->pass.renderPass = nullptr;
    cb->pass.framebuffer = nullptr;
    cb->pass.subpass = nullptr;
    cb->state = __VK_CB_RECORDING;
}

void __vk_CmdEndRenderPass2(VkCommandBuffer commandBuffer, const VkSubpassEndInfo *) {
    __vk_CmdEndRenderPass(commandBuffer);
}

__vkImageView *__vki_RenderPassAttachmentView(__vkRenderPass *pass, const __vkFramebuffer *fb,
                                              uint32_t i) {
    // Gives other sources the same lookup the clears and resolves use. Unlike
    // __vki_PassAttachmentView it does not test pass, which may be NULL only together with fb.
    return attachmentView(pass, fb, i);
}

/* ---- Dynamic rendering ---- */

void __vki_FreeRenderingRecord(__vkCommandBuffer *cb) {
    // The view list lies in the same block as the info, so one free releases both. Both pointers
    // must be reset with it, or later commands would read freed memory.
    __vki_HostFree(&cb->device->allocator, cb->pass.rendering);
    cb->pass.rendering = nullptr;
    cb->pass.renderingViews = nullptr;
    cb->pass.dynamicRendering = 0;
}

namespace {

/* Copies the rendering info into one allocation: the info, its colour
 * attachments, the depth and stencil records and the view list. */
bool copyRenderingInfo(__vkCommandBuffer *cb, const VkRenderingInfo *info) {
    const uint32_t colors = info->colorAttachmentCount;
    // Two records beyond the colours are reserved even when depth or stencil is absent, so their
    // places are fixed: with 2 colours, depth is record 2, stencil is record 3, and the view list
    // follows.
    const uint64_t bytes = sizeof(VkRenderingInfo) +
                           sizeof(VkRenderingAttachmentInfo) * (uint64_t{colors} + 2) +
                           sizeof(__vkViewList);
    auto *block =
        static_cast<uint8_t *>(__vki_HostAlloc(&cb->device->allocator, 1, bytes, kObjectScope));
    if (block == nullptr)
        return false;
    auto *copy = reinterpret_cast<VkRenderingInfo *>(block);
    auto *attachments = reinterpret_cast<VkRenderingAttachmentInfo *>(copy + 1);
    auto *views = reinterpret_cast<__vkViewList *>(attachments + colors + 2);
    *copy = *info;
    // The caller's chain need not outlive the call, so the copy does not point to it.
    copy->pNext = nullptr;
    if (colors != 0)
        std::memcpy(attachments, info->pColorAttachments,
                    sizeof(VkRenderingAttachmentInfo) * colors);
    copy->pColorAttachments = colors != 0 ? attachments : nullptr;
    // When absent, the pointer copied with the info is already NULL and stays so; when present, it
    // is moved to the block's own record.
    if (info->pDepthAttachment != nullptr) {
        attachments[colors] = *info->pDepthAttachment;
        copy->pDepthAttachment = &attachments[colors];
    }
    if (info->pStencilAttachment != nullptr) {
        attachments[colors + 1] = *info->pStencilAttachment;
        copy->pStencilAttachment = &attachments[colors + 1];
    }
    // Turns the mask into a list of view indices in rising order: viewMask 5 gives views 0 and 2
    // and a count of 2. The count is raised without being set first, so this relies on the block
    // arriving zeroed.
    for (uint32_t bit = 0; bit < __VK_MAX_VIEW_LIST; ++bit)
        if ((info->viewMask & (1u << bit)) != 0)
            views->views[views->count++] = bit;
    views->enabled = views->count != 0 ? 1 : 0;
    // The context is written only after the copy is complete, so a failed allocation leaves no
    // half-filled record behind.
    cb->pass.rendering = copy;
    cb->pass.renderingViews = views;
    return true;
}

/* Clears layers [base, base + count) of a view, or the view list's layers. */
VkResult clearRenderingLayers(__vkCommandBuffer *cb, const __vkImageView *view, uint32_t aspect,
                              const VkClearValue &value, const VkRect2D &area, uint32_t count) {
    __vkImage *image = imageOf(view);
    const VkImageSubresourceRange &sub = view->createInfo.subresourceRange;
    // Read from the context and not passed in, so copyRenderingInfo must have run before this is
    // called.
    const __vkViewList *list = cb->pass.renderingViews;
    const FormatSwitch formatSwitch(image, view);
    // With a view mask the list decides which layers are cleared, and count is ignored.
    if (list != nullptr && list->enabled != 0) {
        for (uint32_t v = 0; v < list->count; ++v) {
            const VkResult r =
                clearLayer(cb, image, aspect, sub.baseMipLevel, list->views[v], value, area);
            if (r != VK_SUCCESS)
                return r;
        }
        return VK_SUCCESS;
    }
    for (uint32_t l = 0; l < count; ++l) {
        const VkResult r =
            clearLayer(cb, image, aspect, sub.baseMipLevel, sub.baseArrayLayer + l, value, area);
        if (r != VK_SUCCESS)
            return r;
    }
    return VK_SUCCESS;
}

VkResult renderingLoadOps(__vkCommandBuffer *cb, const VkRenderingInfo *info) {
    // Remembers whether a clear was recorded, so that a rendering that only loads or discards gets
    // no barrier.
    bool cleared = false;
    for (uint32_t i = 0; i < info->colorAttachmentCount; ++i) {
        const VkRenderingAttachmentInfo &a = info->pColorAttachments[i];
        if (a.imageView == VK_NULL_HANDLE || a.loadOp != VK_ATTACHMENT_LOAD_OP_CLEAR)
            continue;
        const __vkImageView *view = viewOf(a.imageView);
        const VkResult r =
            clearRenderingLayers(cb, view, view->createInfo.subresourceRange.aspectMask,
                                 a.clearValue, info->renderArea, info->layerCount);
        if (r != VK_SUCCESS)
            return r;
        cleared = true;
    }
    const VkRenderingAttachmentInfo *depth = info->pDepthAttachment;
    const VkRenderingAttachmentInfo *stencil = info->pStencilAttachment;
    auto clears = [](const VkRenderingAttachmentInfo *a) {
        return a != nullptr && a->imageView != VK_NULL_HANDLE &&
               a->loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR;
    };
    // Depth and stencil are gathered into one aspect mask and cleared by one call, since they
    // normally share an image. If only stencil asks for a clear, the mask is 4 and depth keeps its
    // contents.
    const uint32_t aspect = (clears(depth) ? uint32_t(VK_IMAGE_ASPECT_DEPTH_BIT) : 0u) |
                            (clears(stencil) ? uint32_t(VK_IMAGE_ASPECT_STENCIL_BIT) : 0u);
    if (aspect != 0) {
        // The result is never NULL here: aspect is not 0, so at least one of the two has a view,
        // and if stencil has none it must be depth.
        const VkRenderingAttachmentInfo *owner =
            stencil != nullptr && stencil->imageView != VK_NULL_HANDLE ? stencil : depth;
        // The depth value comes from the depth record and the stencil value from the stencil
        // record. A value whose aspect is not in the mask may be filled in as well.
        VkClearValue value{};
        if (depth != nullptr)
            value.depthStencil.depth = depth->clearValue.depthStencil.depth;
        if (stencil != nullptr)
            value.depthStencil.stencil = stencil->clearValue.depthStencil.stencil;
        const VkResult r = clearRenderingLayers(cb, viewOf(owner->imageView), aspect, value,
                                                info->renderArea, info->layerCount);
        if (r != VK_SUCCESS)
            return r;
        cleared = true;
    }
    return cleared ? barrierAfterClears(cb) : VK_SUCCESS;
}

} // namespace

uint32_t __vki_CmdResolveAttachments(__vkCommandBuffer *cb, const __vkImageView *srcView,
                                     const __vkImageView *dstView, VkOffset2D offset,
                                     VkExtent2D extent, uint32_t layerCount,
                                     VkResolveModeFlagBits resolveMode) {
    // One barrier covers all layers, so it stands ahead of the loop. Errors are returned as the
    // VkResult's bits in an unsigned value; callers compare with 0 for success.
    VkResult r = barrierBeforeRenderingResolve(cb);
    if (r != VK_SUCCESS)
        return static_cast<uint32_t>(r);
    // Builds the location of either side. Offset and extent are shared, while image, aspects, mip
    // level and first layer come from the view itself.
    auto side = [&](const __vkImageView *view) {
        __vkTransferLocation loc{};
        loc.kind = __VK_TRANSFER_IMAGE;
        loc.image = imageOf(view);
        loc.aspectMask = view->createInfo.subresourceRange.aspectMask;
        loc.mipLevel = view->createInfo.subresourceRange.baseMipLevel;
        loc.arrayLayer = view->createInfo.subresourceRange.baseArrayLayer;
        loc.x = offset.x;
        loc.y = offset.y;
        loc.width = extent.width;
        loc.height = extent.height;
        loc.depth = 1;
        return loc;
    };
    __vkTransferLocation s = side(srcView);
    __vkTransferLocation d = side(dstView);
    // layerCount 2 on views starting at layers 0 and 3 copies 0 to 3 and then 1 to 4. A failure
    // returns at once, without the closing barrier.
    for (uint32_t l = 0; l < layerCount; ++l) {
        r = __vki_CmdChip(cb, __vki_CmdChipTable(cb)->copyImage,
                          static_cast<const __vkTransferLocation *>(&s),
                          static_cast<const __vkTransferLocation *>(&d), 0u, VK_FILTER_NEAREST, 1u,
                          static_cast<uint32_t>(resolveMode));
        if (r != VK_SUCCESS)
            return static_cast<uint32_t>(r);
        ++s.arrayLayer;
        ++d.arrayLayer;
    }
    return static_cast<uint32_t>(barrierAfterRenderingResolve(cb));
}

void __vk_CmdBeginRendering(VkCommandBuffer commandBuffer, const VkRenderingInfo *info) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    // Drops a record left by an earlier rendering that was not ended, which would otherwise be
    // lost when the new one is stored.
    __vki_FreeRenderingRecord(cb);
    if (!copyRenderingInfo(cb, info)) {
        __vki_CmdRecordError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    cb->pass.renderTargetDirty = 1;
    cb->pass.dynamicRendering = 1;
    // A resumed rendering continues one that was suspended, so its load operations must not run
    // again and wipe what was drawn. The clears read the copy, not the caller's info. If one fails
    // the record is freed, and the matching vkCmdEndRendering then finds nothing to do.
    if ((info->flags & VK_RENDERING_RESUMING_BIT) == 0 &&
        renderingLoadOps(cb, cb->pass.rendering) != VK_SUCCESS)
        __vki_FreeRenderingRecord(cb);
}

void __vk_CmdEndRendering(VkCommandBuffer commandBuffer) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    const VkRenderingInfo *info = cb->pass.rendering;
    // No record means the begin failed or never happened.
    if (info == nullptr)
        return;
    // A suspended rendering is continued by a later one, so its resolves wait for the end that
    // does not suspend.
    if ((info->flags & VK_RENDERING_SUSPENDING_BIT) == 0) {
        // Gives true both for a finished resolve and for an attachment that has nothing to
        // resolve, so that only a real failure stops the attachments after it.
        auto resolve = [&](const VkRenderingAttachmentInfo &a) {
            if (a.imageView == VK_NULL_HANDLE || a.resolveImageView == VK_NULL_HANDLE)
                return true;
            return __vki_CmdResolveAttachments(cb, viewOf(a.imageView), viewOf(a.resolveImageView),
                                               info->renderArea.offset, info->renderArea.extent,
                                               info->layerCount, a.resolveMode) == 0;
        };
        bool ok = true;
        for (uint32_t i = 0; i < info->colorAttachmentCount && ok; ++i)
            ok = resolve(info->pColorAttachments[i]);
        const VkRenderingAttachmentInfo *ds =
            info->pDepthAttachment != nullptr ? info->pDepthAttachment : info->pStencilAttachment;
        if (ok && ds != nullptr)
            resolve(*ds);
    }
    // Must come last: info and the attachment records it points to lie in the block freed here.
    __vki_FreeRenderingRecord(cb);
}

/* ---- vkCmdClearAttachments ---- */

void __vk_CmdClearAttachments(VkCommandBuffer commandBuffer, uint32_t attachmentCount,
                              const VkClearAttachment *attachments, uint32_t rectCount,
                              const VkClearRect *rects) {
    __vkCommandBuffer *cb = cmd(commandBuffer);
    __vkRenderPassContext &ctx = cb->pass;
    // All three are needed to find a view: the subpass gives the attachment number, and pass and
    // framebuffer turn it into a view. A context with a pass but no framebuffer therefore counts
    // as outside.
    const bool inPass =
        ctx.renderPass != nullptr && ctx.framebuffer != nullptr && ctx.subpass != nullptr;
    const bool inRendering = ctx.dynamicRendering != 0 && ctx.rendering != nullptr;
    if (!inPass && !inRendering) {
        /* A secondary recorded for a pass begun elsewhere clears when a
         * primary executes it; a primary outside any pass has nothing to
         * clear. */
        if (cb->level == VK_COMMAND_BUFFER_LEVEL_SECONDARY)
            __vki_DeferClearAttachments(cb, attachmentCount, attachments, rectCount, rects);
        else
            __vki_CmdRecordError(cb, VK_ERROR_UNKNOWN);
        return;
    }
    ctx.renderTargetDirty = 1;
    bool cleared = false;
    for (uint32_t a = 0; a < attachmentCount; ++a) {
        const VkClearAttachment &att = attachments[a];
        const __vkImageView *view = nullptr;
        const bool color = (att.aspectMask & VK_IMAGE_ASPECT_COLOR_BIT) != 0;
        if (inPass) {
            const __vkSubpass &sp = *ctx.subpass;
            // Stays unused when the clear names a colour slot the subpass does not have; the
            // attachment is then passed over without an error.
            uint32_t index = __VK_ATTACHMENT_NONE;
            if (!color)
                index = sp.depthStencilAttachment;
            else if (att.colorAttachment < sp.colorCount)
                index = sp.colorAttachments[att.colorAttachment];
            if (index != __VK_ATTACHMENT_NONE)
                view = attachmentView(ctx.renderPass, ctx.framebuffer, index);
        } else {
            const VkRenderingInfo &ri = *ctx.rendering;
            const VkRenderingAttachmentInfo *ra = nullptr;
            if (color)
                ra = att.colorAttachment < ri.colorAttachmentCount
                         ? &ri.pColorAttachments[att.colorAttachment]
                         : nullptr;
            else
                ra = ri.pDepthAttachment != nullptr ? ri.pDepthAttachment : ri.pStencilAttachment;
            if (ra != nullptr && ra->imageView != VK_NULL_HANDLE)
                view = viewOf(ra->imageView);
        }
        // An unused slot or a null view is skipped, and the other attachments in the list are
        // still cleared.
        if (view == nullptr)
            continue;
        __vkImage *image = imageOf(view);
        const VkImageSubresourceRange &sub = view->createInfo.subresourceRange;
        VkClearValue value = att.clearValue;
        /* The view list of the current subpass, or of the rendering. */
        const uint32_t *list = nullptr;
        uint32_t listCount = 0;
        // list stays NULL without multiview, and that alone selects between clearing the
        // rectangle's own layers and clearing views.
        if (inPass && ctx.renderPass->multiview != nullptr &&
            ctx.renderPass->multiview->enabled != 0) {
            const __vkMultiviewSubpass &mv = ctx.renderPass->multiview->subpasses[ctx.subpassIndex];
            list = mv.views;
            listCount = mv.viewCount;
        } else if (!inPass && ctx.renderingViews != nullptr && ctx.renderingViews->enabled != 0) {
            list = ctx.renderingViews->views;
            listCount = ctx.renderingViews->count;
        }
        for (uint32_t r = 0; r < rectCount; ++r) {
            const VkClearRect &rect = rects[r];
            if (rect.rect.extent.width == 0 || rect.rect.extent.height == 0)
                continue;
            // A rectangle's layers count from the view's first layer: baseArrayLayer 1 in a view
            // that starts at layer 4 means image layer 5.
            const uint32_t first = rect.baseArrayLayer + sub.baseArrayLayer;
            VkResult e = VK_SUCCESS;
            if (list == nullptr) {
                for (uint32_t l = 0; l < rect.layerCount && e == VK_SUCCESS; ++l)
                    e = clearLayer(cb, image, att.aspectMask, sub.baseMipLevel, first + l, value,
                                   rect.rect);
            } else if (inPass) {
                // In a multiview subpass each of its views is cleared, and the rectangle's own
                // layer range is not used.
                for (uint32_t v = 0; v < listCount && e == VK_SUCCESS; ++v)
                    e = clearLayer(cb, image, att.aspectMask, sub.baseMipLevel, list[v], value,
                                   rect.rect);
            } else {
                for (uint32_t v = first; v < listCount && e == VK_SUCCESS; ++v)
                    e = clearLayer(cb, image, att.aspectMask, sub.baseMipLevel, list[v], value,
                                   rect.rect);
            }
            // The error is already in the command buffer, so the remaining rectangles, the
            // remaining attachments and the barrier are left out.
            if (e != VK_SUCCESS)
                return;
            cleared = true;
        }
    }
    // One barrier for all attachments and rectangles together. When every rectangle was empty or
    // no view was found, nothing was recorded and none is needed.
    if (cleared)
        barrierAfterClears(cb);
}

__vkImageView *__vki_PassAttachmentView(__vkRenderPass *pass, const __vkFramebuffer *framebuffer,
                                        uint32_t attachment) {
    // Accepts a NULL pass, so callers need not know whether a render pass is active.
    return pass != nullptr ? attachmentView(pass, framebuffer, attachment) : nullptr;
}

uint32_t __vki_PassDeviceAreas(const __vkRenderPass *pass, const VkRect2D **areas,
                               uint32_t *count) {
    const BeginRecord *rec =
        pass != nullptr ? static_cast<const BeginRecord *>(pass->recordOwned) : nullptr;
    // Areas left over from an earlier begin are not handed out, because each begin clears
    // areasGiven. Both outputs are set on this path too, so a caller may loop over count without
    // testing the return value.
    if (rec == nullptr || rec->areasGiven == 0) {
        *areas = nullptr;
        *count = 0;
        return 0;
    }
    *areas = rec->areas;
    *count = rec->areaCount;
    // The pointer leads into the pass's own record, so the areas are those of the latest begin and
    // are overwritten by the next one that chains device areas.
    return 1;
}
