/* Pipeline binds, the pipeline switch, the staging array writers and the
 * mapped buffers a command buffer owns. */
#include "varno5_cmdbuf.h"

#include <algorithm>
#include <cstring>

#include <sched.h>

#include "gpu_hw.h"
#include "varno5_chip.h"
#include "varno5_desc_bind.h"
#include "varno5_pipeline.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_memory.h"
#include "vk_pipeline.h"
#include "vk_state_buffer.h"
#include "vk_utils.h"

namespace {
/* Render-target control of the wide-tile layout of four samples a pixel. */
constexpr uint32_t kWideTileBits = HW_PE_RT_CONTROL_MSAA_LAYOUT_WIDE
                                   << HW_PE_RT_CONTROL_MSAA_LAYOUT__SHIFT;
/* Token of the second pair form that stalls the rasteriser. */
constexpr uint32_t kTokenRasterStall = 0x705u;

} // namespace

// Gives the draw data that binds and switches work from, copied out of the pipeline on first use.
// ready goes from 0 (empty) to 1 (being filled) to VARNO5_DRAW_READY; the acquire loads pair with
// the release store, so a thread that sees READY also sees the copied fields. Returns nullptr for
// a null pipeline or one without a chip part.
varno5_pipelineDraw *varno5_pipelineDrawOf(const __vkPipeline *pipeline) {
    if (pipeline == nullptr || pipeline->chipPipeline == nullptr)
        return nullptr;
    varno5_pipeline *pl = pipeline->chipPipeline;
    varno5_pipelineDraw *d = &pl->draw;
    if (__atomic_load_n(&d->ready, __ATOMIC_ACQUIRE) == VARNO5_DRAW_READY)
        return d;
    /* Command buffers recorded on several threads may meet the pipeline
     * first at once: one fills, the others wait for it. */
    uint32_t expected = 0;
    // The exchange from 0 to 1 lets a single thread into the fill. That thread must reach the
    // store of READY on every path, since the others loop until they see it; an early return in
    // between would hang them.
    if (__atomic_compare_exchange_n(&d->ready, &expected, 1u, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        d->state = pl->state;
        d->msaaMode = pl->multisampleMode;
        d->mixedTarget = pl->mixedTarget;
        d->destRead = pl->destRead;
        d->stateWords = pl->stateWords;
        d->stateWordCount = pl->stateWordCount;
        d->perInstanceMask = pl->vertexInput.instanceBindingMask;
        for (uint32_t i = 0; i < VARNO5_VERTEX_BINDINGS && i < VARNO5_MAX_VERTEX_BINDINGS; ++i)
            d->strides[i] = pl->vertexInput.instanceStrides[i];
        __atomic_store_n(&d->ready, VARNO5_DRAW_READY, __ATOMIC_RELEASE);
    } else {
        while (__atomic_load_n(&d->ready, __ATOMIC_ACQUIRE) != VARNO5_DRAW_READY)
            sched_yield();
    }
    return d;
}

// Sets a bit per kind of difference for varno5_emitPipelineSwitch to act on. a is the pipeline
// being left and b the one being bound; their order matters for the placement test alone, as the
// other tests are plain inequalities.
uint32_t varno5_pipelineChangeBits(const varno5_pipelineDraw *a, const varno5_pipelineDraw *b) {
    uint32_t d = 0;
    if (a->msaaMode != b->msaaMode)
        d |= VARNO5_SWITCH_MSAA;
    if (a->mixedTarget != b->mixedTarget)
        d |= VARNO5_SWITCH_MIXED_TARGET;
    if (a->state.stencilMode != b->state.stencilMode)
        d |= VARNO5_SWITCH_STENCIL_MODE;
    if (a->state.depthOutput != b->state.depthOutput)
        d |= VARNO5_SWITCH_DEPTH_OUTPUT;
    if (a->state.earlyDepth != b->state.earlyDepth)
        d |= VARNO5_SWITCH_EARLY_DEPTH;
    if (a->state.depthFunction != b->state.depthFunction)
        d |= VARNO5_SWITCH_DEPTH_FUNC;
    if (a->destRead != b->destRead)
        d |= VARNO5_SWITCH_DEST_READ;
    /* The new program can be loaded beside the old one only when the old
     * one lies entirely above it in both shader-memory ranges. */
    const bool apart =
        a->programBounds[0] > b->programBounds[1] && a->programBounds[3] > b->programBounds[2];
    // The comparisons are strict, so equal bounds count as an overlap, and one failing range is
    // enough to set the bit.
    if (!apart)
        d |= VARNO5_SWITCH_PLACEMENT;
    return d;
}

// Decides which caches to flush and whether the rasteriser must stall, then writes the flush, one
// semaphore pair and, for a sample-layout change, the render-target setting, in that order. p is
// the pipeline being switched to.
void varno5_emitPipelineSwitch(const qxsCHIP_FEATURE_RECORD *row, uint32_t d,
                               varno5_pipelineDraw *p, varno5_words *w) {
    uint32_t depthFlush = 0, colorFlush = 0, rasterStall = 0;
    // The depth test below comes down to this: the depth output changed, or the depth order
    // changed and the new pipeline has early depth on. A change of depth function alone with
    // earlyDepth 0 therefore flushes nothing.
    const bool depthOrder = (d & (VARNO5_SWITCH_EARLY_DEPTH | VARNO5_SWITCH_DEPTH_FUNC)) != 0;
    const bool depthOutput = (d & VARNO5_SWITCH_DEPTH_OUTPUT) != 0;
    if ((d & VARNO5_SWITCH_MSAA) != 0) {
        depthFlush = colorFlush = 1;
    } else if ((depthOrder && (p->state.earlyDepth != 0 || depthOutput)) ||
               (!depthOrder && depthOutput)) {
        depthFlush = rasterStall = 1;
    } else {
        depthFlush = (d & VARNO5_SWITCH_STENCIL_MODE) != 0 ? 1u : 0u;
    }
    if ((d & VARNO5_SWITCH_MIXED_TARGET) != 0)
        depthFlush = 1;
    if ((d & (VARNO5_SWITCH_MIXED_TARGET | VARNO5_SWITCH_DEST_READ)) != 0)
        colorFlush = 1;
    if (depthFlush == 0 && colorFlush == 0 && rasterStall == 0 &&
        (d & (VARNO5_SWITCH_PLACEMENT | VARNO5_SWITCH_MSAA)) == 0)
        return;
    if (depthFlush != 0 || colorFlush != 0)
        varno5_load(w, HW_FE_CACHE_FLUSH, colorFlush << 1 | depthFlush);
    // One pair is enough. When the new program may overlap the old one in shader memory, the wait
    // is for the pixel engine, so that earlier draws are done with the old code before it is
    // overwritten; this pair takes the place of the rasteriser stall.
    if ((d & VARNO5_SWITCH_PLACEMENT) != 0)
        varno5_semaStall(w, VARNO5_TOKEN_FE_PE);
    else if ((d & VARNO5_SWITCH_MSAA) != 0 || rasterStall != 0)
        varno5_semaStallAlt(w, kTokenRasterStall);
    if ((d & VARNO5_SWITCH_MSAA) == 0)
        return;
    const bool wide = p->msaaMode == VARNO5_MSAA_WIDE_TILES;
    // Chips with the wide-tile feature take the full control word, so the layout bits are merged
    // into the pipeline's draw copy and remain there for later loads. On other chips just the
    // layout field of a masked register changes; narrow must be written out there, or a previous
    // wide setting would stay.
    if (varno5_feature(row, HW_FEATURE_WIDE_TILES) != 0) {
        /* Other recording threads may read the word: the OR is atomic and
         * repeating it changes nothing. */
        uint32_t value =
            wide ? __atomic_or_fetch(&p->state.renderTargetControl, kWideTileBits, __ATOMIC_RELAXED)
                 : __atomic_load_n(&p->state.renderTargetControl, __ATOMIC_RELAXED);
        varno5_load(w, HW_PE_RT_CONTROL, value);
    } else {
        varno5_load(
            w, HW_PE_MASKED_CONFIG,
            varno5_maskedWord(
                HW_PE_MASKED_CONFIG_MSAA_LAYOUT_KEEP__MASK, HW_PE_MASKED_CONFIG_MSAA_LAYOUT__MASK,
                hw_pe_masked_config_msaa_layout(wide ? HW_PE_MASKED_CONFIG_MSAA_LAYOUT_WIDE
                                                     : HW_PE_MASKED_CONFIG_MSAA_LAYOUT_NARROW)));
    }
}

// Records what a bind changes and writes no words; varno5_gfxpipeline_switch emits them later. The
// kind is read from the old pipeline if there is one, otherwise from the new.
VkResult varno5_bindPipeline(__vkCommandBuffer *cb, __vkPipeline *oldPipeline,
                             __vkPipeline *newPipeline) {
    const __vkPipeline *any = oldPipeline != nullptr ? oldPipeline : newPipeline;
    if (any == nullptr || any->kind != __VK_PIPELINE_KIND_GRAPHICS || cb->chip == nullptr)
        return VK_SUCCESS;
    const varno5_pipelineDraw *a = varno5_pipelineDrawOf(oldPipeline);
    const varno5_pipelineDraw *b = varno5_pipelineDrawOf(newPipeline);
    // Bits pile up over binds with no switch between them: going from A to B to C keeps the
    // differences of both steps, since the hardware still has A's state. Without draw data on both
    // sides there is nothing to compare, so everything counts as changed.
    if (a != nullptr && b != nullptr)
        cb->chip->pipelineDirty |= varno5_pipelineChangeBits(a, b);
    else
        cb->chip->pipelineDirty = VARNO5_SWITCH_ALL;
    return VK_SUCCESS;
}

VkResult varno5_gfxpipeline_switch(__vkCommandBuffer *cb) {
    varno5_pipelineDraw *p = varno5_pipelineDrawOf(cb->graphicsPipeline);
    const uint32_t d = cb->chip->pipelineDirty;
    if (p == nullptr)
        return VK_SUCCESS;
    const qxsCHIP_FEATURE_RECORD *row = cb->device->row3d;
    const VkResult r =
        varno5_stage(cb, [&](varno5_words *w) { varno5_emitPipelineSwitch(row, d, p, w); });
    // The bits are cleared only once the words are staged; after a failure they remain, and the
    // next call tries the same switch again.
    if (r == VK_SUCCESS)
        cb->chip->pipelineDirty = 0;
    return r;
}

// Gives the number of words that can still be staged. The comparison before the subtraction keeps
// it from wrapping: a count at or above the capacity gives 0.
uint32_t varno5_stageRoom(const __vkCommandBuffer *cb) {
    uint32_t capacity = cb->stagedCapacity;
    /* The mask array holds one byte per two words. */
    if (cb->stagedMask != nullptr && capacity > 2u * __VK_STAGED_MASK_BYTES)
        capacity = 2u * __VK_STAGED_MASK_BYTES;
    return cb->stagedCount < capacity ? capacity - cb->stagedCount : 0u;
}

// Hands out a writer straight into the staging array, without a room check. Its words do not count
// as staged until varno5_stageCommit adds them, so a second cursor taken before that writes over
// the first.
varno5_words varno5_stageCursor(__vkCommandBuffer *cb) {
    return varno5_words{cb->staged + cb->stagedCount, 0};
}

// Takes in n words already written at the cursor and stamps them with the device mask now in
// force. With 10 words staged, n = 4 sets mask bytes 5 and 6. Both counts must be even, or the
// halving would leave a word without its mask. The stamp is placed by the old count, so it comes
// before the count moves.
void varno5_stageCommit(__vkCommandBuffer *cb, uint32_t n) {
    if (cb->stagedMask != nullptr)
        std::memset(cb->stagedMask + cb->stagedCount / 2, static_cast<int>(cb->deviceMask & 0xFFu),
                    n / 2);
    cb->stagedCount += n;
}

VkResult varno5_stageWords(__vkCommandBuffer *cb, const uint32_t *words, uint32_t count) {
    if (count > varno5_stageRoom(cb))
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    if (count != 0)
        std::memcpy(cb->staged + cb->stagedCount, words, 4u * count);
    varno5_stageCommit(cb, count);
    return VK_SUCCESS;
}

VkResult varno5_commitStaged(__vkCommandBuffer *cb) {
    return varno5_commitStagedAt(cb, nullptr);
}

VkResult varno5_queueClearValueRecords(__vkCommandBuffer *cb, const __vkClearValueFixup *records,
                                       uint32_t count) {
    // Taking the smaller value keeps the subtraction from wrapping. The records go in together or
    // not at all.
    if (count > __VK_STAGED_FIXUPS - std::min<uint32_t>(cb->stagedFixupCount, __VK_STAGED_FIXUPS))
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    for (uint32_t i = 0; i < count; ++i)
        cb->stagedFixups[cb->stagedFixupCount++] = records[i];
    return VK_SUCCESS;
}

// Hands the queued clear-value records to the state buffer. Their pointers aim into the staging
// array and are rebased to the same offset from wordCursor: a pointer to staged word 7 becomes
// wordCursor + 7. This needs stagedCount and the staged words still in place, so commitWith calls
// it before its reset. The queue is emptied even when there is no state buffer.
void varno5_attach_clearValueInfo2Cmd(__vkCommandBuffer *cb, uint32_t *wordCursor) {
    const uint32_t n = cb->stagedCount;
    __vkStateBuffer *sb = cb->currentStateBuffer;
    const uint32_t count = std::min<uint32_t>(cb->stagedFixupCount, __VK_STAGED_FIXUPS);
    cb->stagedFixupCount = 0;
    if (sb == nullptr || wordCursor == nullptr)
        return;
    auto moved = [&](uint32_t *p, uint32_t reg, uint32_t **out) {
        if (p == nullptr) {
            *out = nullptr;
            return true;
        }
        // p must lie past the first staged word, because p[-1] is read, and that word must be the
        // load header of the expected register. A record whose slot holds something else is
        // rejected.
        if (p <= cb->staged || p >= cb->staged + n ||
            p[-1] != (HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1) |
                      hw_cmd_load_state_address(reg)))
            return false;
        *out = wordCursor + (p - cb->staged);
        return true;
    };
    // f is a copy, so a record that fails partway is dropped whole and no half-moved pointers
    // reach the state buffer.
    for (uint32_t i = 0; i < count && sb->fixupCount < __VK_STATE_FIXUPS; ++i) {
        __vkClearValueFixup f = cb->stagedFixups[i];
        bool ok = true;
        for (int k = 0; k < 2; ++k) {
            ok = ok && moved(f.location[k], f.reg[k], &f.location[k]);
            ok = ok && moved(f.mode3Location[k], f.mode3Reg[k], &f.mode3Location[k]);
        }
        if (ok)
            sb->fixups[sb->fixupCount++] = f;
    }
}

namespace {

/* The staged words and then count words more (words) moved into the state
 * buffer in one reservation; *first receives where the first word went
 * (NULL when nothing was written). */
[[gnu::always_inline]] inline VkResult commitWith(__vkCommandBuffer *cb, const uint32_t *words,
                                                  uint32_t count, uint32_t **first) {
    const uint32_t n = cb->stagedCount;
    *first = nullptr;
    if (n + count == 0)
        return VK_SUCCESS;
    const __vkCmdBufferOps *ops = cb->device->cmdBufferOps;
    uint32_t *w = nullptr;
    uint8_t *mb = nullptr;
    /* The staged clear-value records go into the block of the words. */
    if (__vki_RoomForFixups(cb, std::min<uint32_t>(cb->stagedFixupCount, __VK_STAGED_FIXUPS)) ==
        VK_SUCCESS)
        ops->acquire(cb, n + count, &w, &mb);
    // Covers both a refusal of record room and a failed acquire, as w stays NULL in either case.
    // The staged words and records are thrown away, so the caller cannot commit them again after
    // the error.
    if (w == nullptr) {
        cb->stagedCount = 0;
        (void)varno5_resolveConstantCopies(cb, nullptr);
        cb->stagedFixupCount = 0;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    if (n != 0)
        std::memcpy(w, cb->staged, 4u * n);
    if (count != 0)
        std::memcpy(w + n, words, 4u * count);
    // Staged words keep the masks they were stamped with, which may differ from the one now in
    // force; the extra words take the current mask.
    if (mb != nullptr) {
        const int deviceMask = static_cast<int>(cb->deviceMask & 0xFFu);
        if (cb->stagedMask != nullptr)
            std::memcpy(mb, cb->stagedMask, n / 2);
        else
            std::memset(mb, deviceMask, n / 2);
        std::memset(mb + n / 2, deviceMask, count / 2);
    }
    *first = w;
    if (cb->stagedFixupCount != 0)
        varno5_attach_clearValueInfo2Cmd(cb, w);
    cb->stagedCount = 0;
    ops->release(cb, n + count);
    /* Uniform blocks copied among the words are refreshed at submission. */
    if (cb->chip != nullptr && cb->chip->constantCopyCount == 0)
        return VK_SUCCESS;
    return varno5_resolveConstantCopies(cb, w);
}

} // namespace

VkResult varno5_commitStagedAt(__vkCommandBuffer *cb, uint32_t **at) {
    uint32_t *first = nullptr;
    const VkResult r = commitWith(cb, nullptr, 0, &first);
    if (at != nullptr)
        *at = first;
    return r;
}

VkResult varno5_commitStagedWith(__vkCommandBuffer *cb, const uint32_t *words, uint32_t count,
                                 uint32_t **wordsAt) {
    // Read before the commit, which sets stagedCount to 0. With 6 words staged, the caller's own
    // words start at first + 6.
    const uint32_t n = cb->stagedCount;
    uint32_t *first = nullptr;
    const VkResult r = commitWith(cb, words, count, &first);
    *wordsAt = first != nullptr ? first + n : nullptr;
    return r;
}

// Either the whole chain of node, buffer and mapped memory succeeds, or what was made so far is
// undone. out is required and memoryOut optional; both are written on success alone.
VkResult varno5_ownedMappedBuffer(__vkCommandBuffer *cb, VkDeviceSize bufferBytes,
                                  VkDeviceSize memoryBytes, __vkBuffer **out,
                                  VkDeviceMemory *memoryOut) {
    __vkDevice *dev = cb->device;
    const VkDevice device = __vk_ToHandle(dev);
    auto *node = static_cast<__vkInternalResNode *>(
        dev->allocator.pfnAllocation(dev->allocator.pUserData, sizeof(__vkInternalResNode), 8,
                                     VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (node == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult r = __vki_CreateBoundBuffer(device, bufferBytes, memoryBytes, &buffer, &memory);
    // The result is tested first, so the memory handle is looked into only after a successful
    // creation. Memory without a CPU address counts as a failure too and is reported as
    // VK_ERROR_MEMORY_MAP_FAILED.
    if (r != VK_SUCCESS || __vk_FromHandle<__vkDeviceMemory>(memory)->cpuPointer == nullptr) {
        if (memory != VK_NULL_HANDLE)
            __vk_FreeMemory(device, memory, nullptr);
        __vk_DestroyBuffer(device, buffer, nullptr);
        dev->allocator.pfnFree(dev->allocator.pUserData, node);
        return r != VK_SUCCESS ? r : VK_ERROR_MEMORY_MAP_FAILED;
    }
    node->kind = __VK_INTERNAL_RES_BUFFER;
    node->object = __vk_FromHandle<__vkBuffer>(buffer);
    // From here the command buffer's resource list holds the buffer, and the caller must not
    // destroy it.
    __vk_utils_insertInternalResNode(dev, cb, node);
    *out = __vk_FromHandle<__vkBuffer>(buffer);
    if (memoryOut != nullptr)
        *memoryOut = memory;
    return VK_SUCCESS;
}
