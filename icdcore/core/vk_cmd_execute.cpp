/* vkCmdExecuteCommands: the words of each secondary are copied into the
 * primary where it executes them, and the copy is completed for the
 * primary's render pass or rendering (deferred clears, scissors,
 * destination-read words, render targets). The inheritance of a secondary's
 * begin info is kept here as well. */
#include "vk_cmd_execute.h"

#include <algorithm>
#include <cstring>

#include "vk_chip_table.h"
#include "vk_cmd_internal.h"
#include "vk_command_buffer.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_host_alloc.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vk_view.h"

namespace {

constexpr VkSystemAllocationScope kCommandScope = VK_SYSTEM_ALLOCATION_SCOPE_COMMAND;
/* The 24 bits of the dynamic-state dirty mask (__VK_DYNAMIC_*). */
constexpr uint32_t kAllDynamicState = 0xFFFFFFu;

__vkCommandBuffer *cmd(VkCommandBuffer handle) {
    return __vk_FromHandle<__vkCommandBuffer>(handle);
}

const __vkImageView *viewOf(VkImageView handle) {
    return __vk_FromHandle<__vkImageView>(handle);
}

/* Placeholder words of an overwriting kind; 0 for an inserting one. */
uint32_t placeholderWords(uint32_t kind) {
    switch (kind) {
    case __VK_PATCH_SCISSOR:
        return __VK_PATCH_SCISSOR_WORDS;
    case __VK_PATCH_DEST_READ:
        return __VK_PATCH_DEST_READ_WORDS;
    default:
        return 0;
    }
}

bool inserting(uint32_t kind) {
    return kind == __VK_PATCH_CLEAR || kind == __VK_PATCH_RENDER_TARGET;
}

/* Copies the fix-up records of src whose every location lies in its words
 * [first, first + count), which went to dst, into the primary's block
 * that holds dst, with the locations moved along. */
void carryFixups(const __vkStateBuffer *src, uint32_t first, uint32_t count, __vkStateBuffer *into,
                 uint32_t *dst) {
    /* Compared as addresses: a location may lie in another block. */
    const uintptr_t lo = reinterpret_cast<uintptr_t>(src->words + first);
    const uintptr_t hi = lo + 4u * uintptr_t{count};
    auto inside = [&](const uint32_t *p) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return p == nullptr || (a >= lo && a < hi);
    };
    auto moved = [&](uint32_t *p) {
        return p == nullptr ? nullptr : dst + (reinterpret_cast<uintptr_t>(p) - lo) / 4;
    };
    for (uint32_t i = 0; i < src->fixupCount && into->fixupCount < __VK_STATE_FIXUPS; ++i) {
        const __vkClearValueFixup &f = src->fixups[i];
        if (!inside(f.location[0]) || !inside(f.location[1]) || !inside(f.mode3Location[0]) ||
            !inside(f.mode3Location[1]))
            continue;
        __vkClearValueFixup &g = into->fixups[into->fixupCount++];
        g = f;
        for (int k = 0; k < 2; ++k) {
            g.location[k] = moved(f.location[k]);
            g.mode3Location[k] = moved(f.mode3Location[k]);
        }
    }
}

/* Carries the refresh records of the secondary whose words lie in src's
 * words [first, first + count), which went to dst: the primary rewrites
 * the copied words at its own submissions, so a secondary's constant
 * copies hold the memory's content at the primary's submission. */
VkResult carryRefresh(__vkCommandBuffer *primary, const __vkCommandBuffer *secondary,
                      const __vkStateBuffer *src, uint32_t first, uint32_t count, uint32_t *dst) {
    const uintptr_t lo = reinterpret_cast<uintptr_t>(src->words + first);
    const uintptr_t hi = lo + 4u * uintptr_t{count};
    for (uint32_t i = 0; i < secondary->submitRefreshCount; ++i) {
        const __vkSubmitRefresh &f = secondary->submitRefresh[i];
        const uintptr_t a = reinterpret_cast<uintptr_t>(f.location);
        if (a < lo || a >= hi || f.bytes > hi - a)
            continue;
        const VkResult r =
            __vki_AddSubmitRefresh(primary, dst + (a - lo) / 4, f.memory, f.offset, f.bytes);
        if (r != VK_SUCCESS)
            return r;
    }
    return VK_SUCCESS;
}

/* Appends words [first, first + count) of block src (read from words,
 * which is src's word buffer or a completed copy of it) to the primary in
 * one reservation, with their mask bytes. The words are whole commands of
 * one block, so they fit in one block of the primary, and a submission,
 * which may commit each block on its own, never cuts a command. */
VkResult appendWords(__vkCommandBuffer *primary, const __vkCommandBuffer *secondary,
                     const __vkStateBuffer *src, const uint32_t *words, uint32_t first,
                     uint32_t count) {
    if (count == 0)
        return VK_SUCCESS;
    const __vkCmdBufferOps *ops = primary->device->cmdBufferOps;
    uint32_t *w = nullptr;
    uint8_t *m = nullptr;
    /* A block as full as the secondary's leaves no room for the pipe
     * select in front of it: select the pipe with a no-op first. */
    if (primary->currentStateBuffer->pipe != __VK_PIPE_3D &&
        uint64_t{count} * 4 + 8 > primary->commandPool->wordBufferSize) {
        ops->acquire(primary, 2, &w, &m);
        if (w == nullptr)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        w[0] = __VK_NOP_WORD;
        w[1] = 0;
        if (m != nullptr)
            m[0] = static_cast<uint8_t>(primary->deviceMask & 0xFFu);
        ops->release(primary, 2);
    }
    ops->acquire(primary, count, &w, &m);
    if (w == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memcpy(w, words + first, 4u * count);
    if (m != nullptr) {
        if (src->mask != nullptr)
            std::memcpy(m, src->mask + first / 2, count / 2);
        else
            std::memset(m, static_cast<int>(primary->deviceMask & 0xFFu), count / 2);
    }
    carryFixups(src, first, count, primary->currentStateBuffer, w);
    const VkResult r = carryRefresh(primary, secondary, src, first, count, w);
    ops->release(primary, count);
    return r;
}

/* Records a deferred clear into the primary, which is inside the pass. */
void runClear(__vkCommandBuffer *primary, const __vkDeferredClear *c) {
    __vk_CmdClearAttachments(__vk_ToHandle(primary), c->attachmentCount, c->attachments,
                             c->rectCount, c->rects);
}

VkResult runInsert(__vkCommandBuffer *primary, const __vkRenderingTarget &target,
                   const __vkPatchNode *node) {
    if (node->kind == __VK_PATCH_CLEAR) {
        runClear(primary, static_cast<const __vkDeferredClear *>(node->data));
        return VK_SUCCESS;
    }
    const VkResult r = primary->device->chipTable->patchRenderTarget(primary, &target, node->data);
    if (r != VK_SUCCESS)
        __vki_CmdRecordError(primary, r);
    return VK_SUCCESS;
}

/* Copies one block of the secondary into the primary, completing the
 * placeholders that lie in it and running the insertions that point into
 * it, in the order the secondary recorded them. */
VkResult copyBlock(__vkCommandBuffer *primary, const __vkCommandBuffer *secondary,
                   const __vkStateBuffer *sb, const __vkRenderingTarget &target) {
    const uint32_t used = sb->used / 4;
    const uint32_t *words = sb->words;
    uint32_t *scratch = nullptr;
    for (const __vkPatchNode *n = secondary->patchHead; n != nullptr; n = n->next) {
        const uint32_t size = placeholderWords(n->kind);
        if (size == 0 || n->data == nullptr || words == nullptr)
            continue;
        /* Compared as addresses: the placeholder may lie in another block. */
        const uintptr_t at = reinterpret_cast<uintptr_t>(*static_cast<uint32_t *const *>(n->data));
        const uintptr_t lo = reinterpret_cast<uintptr_t>(words);
        if (at < lo || (at - lo) % 4 != 0 || (at - lo) / 4 >= used || size > used - (at - lo) / 4)
            continue;
        const uint32_t offset = static_cast<uint32_t>((at - lo) / 4);
        if (scratch == nullptr) {
            scratch = static_cast<uint32_t *>(__vki_PoolAlloc(primary->commandPool, sb->used));
            if (scratch == nullptr)
                return VK_ERROR_OUT_OF_HOST_MEMORY;
            std::memcpy(scratch, words, sb->used);
        }
        uint32_t *copy = scratch + offset;
        const __vkChipFuncTable *chip = primary->device->chipTable;
        __vkCommandBuffer *sec = const_cast<__vkCommandBuffer *>(secondary);
        if (n->kind == __VK_PATCH_SCISSOR)
            chip->patchScissor(sec, &target, n->data, copy);
        else
            chip->patchDestReadInfo(sec, &target, n->data, copy);
    }
    const uint32_t *from = scratch != nullptr ? scratch : words;
    VkResult r = VK_SUCCESS;
    uint32_t pos = 0;
    for (const __vkPatchNode *n = secondary->patchHead; n != nullptr && r == VK_SUCCESS;
         n = n->next) {
        if (!inserting(n->kind) || n->data == nullptr)
            continue;
        const __vkPatchPosition &p = *static_cast<const __vkPatchPosition *>(n->data);
        if (p.block != sb)
            continue;
        const uint32_t to = std::max(pos, std::min(p.offset / 4, used));
        if (to > pos)
            r = appendWords(primary, secondary, sb, from, pos, to - pos);
        pos = to;
        if (r == VK_SUCCESS)
            r = runInsert(primary, target, n);
    }
    if (r == VK_SUCCESS && used > pos)
        r = appendWords(primary, secondary, sb, from, pos, used - pos);
    __vki_PoolFree(primary->commandPool, scratch);
    return r;
}

/* The secondaries' words changed the GPU state behind the primary's back:
 * whatever the primary binds or sets next is programmed again at its next
 * draw or dispatch, even when it equals what the primary had before. */
void forgetState(__vkCommandBuffer *primary) {
    primary->bindDirty |= __VK_BIND_DIRTY_GRAPHICS | __VK_BIND_DIRTY_COMPUTE;
    primary->dynamic.dirty = kAllDynamicState;
    primary->indexBinding.dirty = 1;
    primary->vertexBindings.dirty = ~0u;
    for (__vkDescriptorState &d : primary->descriptors)
        for (uint32_t i = 0; i < __VK_MAX_BOUND_SETS; ++i)
            if (d.sets[i] != nullptr)
                d.boundMask |= 1u << i;
    primary->pushConstantDirty = ~0u;
    primary->lastWork = __VK_LAST_WORK_NONE;
    primary->pass.renderTargetDirty = 1;
    primary->device->chipTable->forgetGpuState(primary);
}

} // namespace

void __vki_RenderingTargetOf(const __vkCommandBuffer *primary, __vkRenderingTarget *out) {
    std::memset(static_cast<void *>(out), 0, sizeof *out);
    const __vkRenderPassContext &ctx = primary->pass;
    if (ctx.dynamicRendering != 0 && ctx.rendering != nullptr) {
        const VkRenderingInfo &ri = *ctx.rendering;
        out->known = 1;
        out->area = ri.renderArea;
        out->colorCount = std::min(ri.colorAttachmentCount, __VK_TARGET_MAX_COLORS);
        for (uint32_t i = 0; i < out->colorCount; ++i)
            out->colors[i] = viewOf(ri.pColorAttachments[i].imageView);
        if (ri.pDepthAttachment != nullptr)
            out->depth = viewOf(ri.pDepthAttachment->imageView);
        if (ri.pStencilAttachment != nullptr)
            out->stencil = viewOf(ri.pStencilAttachment->imageView);
        return;
    }
    if (ctx.renderPass == nullptr || ctx.framebuffer == nullptr || ctx.subpass == nullptr)
        return;
    const __vkSubpass &sp = *ctx.subpass;
    out->known = 1;
    out->area.extent = {ctx.framebuffer->width, ctx.framebuffer->height};
    out->colorCount = std::min(sp.colorCount, __VK_TARGET_MAX_COLORS);
    for (uint32_t k = 0; k < out->colorCount; ++k)
        if (sp.colorAttachments[k] != __VK_ATTACHMENT_NONE)
            out->colors[k] = __vki_RenderPassAttachmentView(ctx.renderPass, ctx.framebuffer,
                                                            sp.colorAttachments[k]);
    if (sp.depthStencilAttachment != __VK_ATTACHMENT_NONE)
        out->depth = out->stencil = __vki_RenderPassAttachmentView(ctx.renderPass, ctx.framebuffer,
                                                                   sp.depthStencilAttachment);
}

VkResult __vki_MarkPatchPosition(__vkCommandBuffer *cb, __vkPatchPosition *at) {
    const VkResult r = __vki_CommitStagedWords(cb);
    if (r != VK_SUCCESS)
        return r;
    at->block = cb->currentStateBuffer;
    at->offset = at->block != nullptr ? at->block->used : 0u;
    return VK_SUCCESS;
}

void __vki_DeferClearAttachments(__vkCommandBuffer *cb, uint32_t attachmentCount,
                                 const VkClearAttachment *attachments, uint32_t rectCount,
                                 const VkClearRect *rects) {
    cb->pass.renderTargetDirty = 1;
    if (attachmentCount == 0 || rectCount == 0)
        return;
    const VkAllocationCallbacks *a = &cb->device->allocator;
    const uint64_t bytes = sizeof(__vkDeferredClear) +
                           sizeof(VkClearAttachment) * uint64_t{attachmentCount} +
                           sizeof(VkClearRect) * uint64_t{rectCount};
    auto *c = static_cast<__vkDeferredClear *>(__vki_HostAlloc(a, 1, bytes, kCommandScope));
    if (c == nullptr) {
        __vki_CmdRecordError(cb, VK_ERROR_OUT_OF_HOST_MEMORY);
        return;
    }
    c->attachmentCount = attachmentCount;
    c->attachments = reinterpret_cast<VkClearAttachment *>(c + 1);
    c->rectCount = rectCount;
    c->rects = reinterpret_cast<VkClearRect *>(c->attachments + attachmentCount);
    std::memcpy(c->attachments, attachments, sizeof(VkClearAttachment) * attachmentCount);
    std::memcpy(c->rects, rects, sizeof(VkClearRect) * rectCount);
    VkResult r = __vki_MarkPatchPosition(cb, &c->at);
    if (r == VK_SUCCESS && __vk_AddPatchNodeToCommandBuffer(cb, __VK_PATCH_CLEAR, c) != 0)
        r = VK_ERROR_OUT_OF_HOST_MEMORY;
    if (r != VK_SUCCESS) {
        __vki_HostFree(a, c);
        __vki_CmdRecordError(cb, r);
    }
}

VkResult __vki_ExecuteSecondary(__vkCommandBuffer *primary, __vkCommandBuffer *secondary) {
    VkResult r = __vki_CommitStagedWords(primary);
    if (r != VK_SUCCESS)
        return r;
    __vkRenderingTarget target;
    __vki_RenderingTargetOf(primary, &target);
    const __vkStateBuffer *sb = secondary->firstStateBuffer;
    for (uint32_t i = 0; sb != nullptr && i <= secondary->chainedCount && r == VK_SUCCESS;
         ++i, sb = sb->next)
        r = copyBlock(primary, secondary, sb, target);
    if (secondary->localMemory != 0)
        primary->localMemory = 1;
    return r;
}

void __vki_FreeInheritedRendering(__vkCommandBuffer *cb) {
    __vki_HostFree(&cb->device->allocator, cb->inherited);
    cb->inherited = nullptr;
}

VkResult __vki_InheritRendering(__vkCommandBuffer *cb, const VkCommandBufferBeginInfo *info) {
    __vki_FreeInheritedRendering(cb);
    __vkRenderPassContext &ctx = cb->pass;
    ctx.renderPass = nullptr;
    ctx.framebuffer = nullptr;
    ctx.subpass = nullptr;
    ctx.subpassIndex = 0;
    const VkCommandBufferInheritanceInfo *inh = info->pInheritanceInfo;
    if (inh == nullptr || (info->flags & VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT) == 0)
        return VK_SUCCESS;
    ctx.subpassContents = 0;
    ctx.renderTargetDirty = 1;
    __vkRenderPass *pass = __vk_FromHandle<__vkRenderPass>(inh->renderPass);
    /* A framebuffer the application did not name is the executing
     * primary's: what depends on it is completed at execution. */
    ctx.framebuffer = __vk_FromHandle<__vkFramebuffer>(inh->framebuffer);
    ctx.renderPass = pass;
    if (pass != nullptr) {
        ctx.subpassIndex = inh->subpass;
        ctx.subpass = inh->subpass < pass->subpassCount ? &pass->subpasses[inh->subpass] : nullptr;
        return VK_SUCCESS;
    }
    const VkCommandBufferInheritanceRenderingInfo *ri = nullptr;
    for (const VkBaseInStructure *s = static_cast<const VkBaseInStructure *>(inh->pNext);
         s != nullptr; s = s->pNext)
        if (s->sType == VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO)
            ri = reinterpret_cast<const VkCommandBufferInheritanceRenderingInfo *>(s);
    if (ri == nullptr)
        return VK_SUCCESS;
    const uint32_t colors = ri->colorAttachmentCount;
    const uint64_t bytes =
        sizeof(__vkInheritedRendering) + sizeof(VkFormat) * (colors != 0 ? colors - 1u : 0u);
    auto *rec = static_cast<__vkInheritedRendering *>(
        __vki_HostAlloc(&cb->device->allocator, 1, bytes, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (rec == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    rec->info = *ri;
    rec->info.pNext = nullptr;
    if (colors != 0 && ri->pColorAttachmentFormats != nullptr)
        std::memcpy(rec->colorFormats, ri->pColorAttachmentFormats, sizeof(VkFormat) * colors);
    rec->info.pColorAttachmentFormats = colors != 0 ? rec->colorFormats : nullptr;
    for (uint32_t bit = 0; bit < __VK_MAX_VIEW_LIST; ++bit)
        if ((ri->viewMask & (1u << bit)) != 0)
            rec->views.views[rec->views.count++] = bit;
    rec->views.enabled = rec->views.count != 0 ? 1u : 0u;
    cb->inherited = rec;
    return VK_SUCCESS;
}

void __vk_CmdExecuteCommands(VkCommandBuffer commandBuffer, uint32_t count,
                             const VkCommandBuffer *secondaries) {
    __vkCommandBuffer *primary = cmd(commandBuffer);
    uint32_t mode[2] = {primary->multiGpuRendering[0], primary->multiGpuRendering[1]};
    auto stop = [&](VkResult r) {
        primary->multiGpuRendering[0] = mode[0];
        primary->multiGpuRendering[1] = mode[1];
        __vki_CmdRecordError(primary, r);
        forgetState(primary);
    };
    for (uint32_t i = 0; i < count; ++i) {
        __vkCommandBuffer *secondary = cmd(secondaries[i]);
        if (secondary == nullptr || secondary->level != VK_COMMAND_BUFFER_LEVEL_SECONDARY) {
            stop(VK_ERROR_UNKNOWN);
            return;
        }
        mode[0] = secondary->multiGpuRendering[0];
        mode[1] = secondary->multiGpuRendering[1];
        primary->makesQueriesAvailable |= secondary->makesQueriesAvailable;
        auto *rec = static_cast<__vkExecuteRecord *>(
            __vki_PoolAlloc(primary->commandPool, sizeof(__vkExecuteRecord)));
        if (rec == nullptr) {
            stop(VK_ERROR_OUT_OF_HOST_MEMORY);
            return;
        }
        const __vkStateBuffer *sb = primary->currentStateBuffer;
        rec->primary = primary;
        rec->secondary = secondary;
        rec->usedBytes = sb->used;
        rec->pipe = sb->pipe;
        rec->next = nullptr;
        if (primary->executeTail != nullptr)
            primary->executeTail->next = rec;
        else
            primary->executeHead = rec;
        primary->executeTail = rec;
        const VkResult r = __vki_ExecuteSecondary(primary, secondary);
        if (r != VK_SUCCESS) {
            stop(r);
            return;
        }
        /* Primaries recorded on several threads may execute one
         * simultaneous-use secondary at once: these are its only writes. */
        __atomic_store_n(&secondary->state, uint32_t{__VK_CB_PENDING}, __ATOMIC_RELAXED);
        __atomic_store_n(&secondary->executingPrimary, primary, __ATOMIC_RELAXED);
    }
    primary->multiGpuRendering[0] = mode[0];
    primary->multiGpuRendering[1] = mode[1];
    if (count != 0)
        forgetState(primary);
}
