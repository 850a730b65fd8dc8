/* Pipeline barriers and events: flag derivation, their words, and the
 * recording entries of chip slots 33 to 39. */
#include "varno5_barrier.h"

#include <cstring>

#include "gpu_hw.h"
#include "varno5_blt.h"
#include "vk_chip_table.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_format.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_state_buffer.h"
#include "vk_sync.h"

namespace {

/* Shader, fragment-test, attachment-output, compute, transfer, all-graphics
 * and all-commands stages: the ones after which caches may hold writes.
 * Early fragment tests write depth as late tests do, so they count. */
constexpr uint32_t kWritingStages =
    VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT |
    VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT |
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
    VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT |
    VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
/* The same plus the synchronization-2 copy, resolve, blit and clear stages. */
constexpr uint64_t kWritingStages2 = uint64_t{kWritingStages} | VK_PIPELINE_STAGE_2_COPY_BIT |
                                     VK_PIPELINE_STAGE_2_RESOLVE_BIT |
                                     VK_PIPELINE_STAGE_2_BLIT_BIT | VK_PIPELINE_STAGE_2_CLEAR_BIT;
/* Reads of the fetch and shader stages: indirect records, indices, vertex
 * attributes, uniforms and other shader reads. */
constexpr uint32_t kFetchReads = VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_INDEX_READ_BIT |
                                 VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT |
                                 VK_ACCESS_SHADER_READ_BIT;
/* Every access through the attachments. */
constexpr uint32_t kAttachmentAccess =
    VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
// An attachment written as colour or depth and then read as an input attachment goes through
// another cache, so this bit adds an input flush on top of the flush of the written cache.
constexpr uint32_t kInputAttachmentRead = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
// Tested apart from colour writes, because a depth write selects the depth flush and has its own
// rules for stalling.
constexpr uint32_t kDepthWrite = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
/* Stages after which an event waits for the pixel side: transfer, bottom
 * of pipe, all graphics. */
constexpr uint32_t kPixelSideStages = VK_PIPELINE_STAGE_TRANSFER_BIT |
                                      VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT |
                                      VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
/* Cache-flush values: the shader caches that hold texture reads, and the
 * texture cache that input attachments are read through. */
constexpr uint32_t kTextureFlush = HW_FE_CACHE_FLUSH_SHADER_L1__MASK |
                                   HW_FE_CACHE_FLUSH_SHADER_L1_ALT__MASK |
                                   HW_FE_CACHE_FLUSH_SHADER__MASK;
// Loaded by a write of its own after the combined flush value, never ORed into it.
constexpr uint32_t kInputFlush = HW_FE_CACHE_FLUSH_TEXTURE__MASK;
// The command sits from bit 27 up and the waiting unit in the low bits. The word after it must be
// the event's slot address, so each wait takes two words.
constexpr uint32_t kWaitWord = (HW_CMD_WAIT_FENCE << 27) | HW_CMD_WAIT_FENCE_UNIT_FRONT_END;
/* Largest block of barrier words (16 KB). */
constexpr uint32_t kMaxBlockWords = 4096u;

// Turns the table's answer for this chip row into a bool, so that callers can negate and combine
// features.
bool feature(const varno5_cmdEnv *env, enum hw_feature f) {
    return varno5_feature(env->row, f) != 0;
}

// Flags are joined with & and | as numbers, so each must be exactly 0 or 1. Without this, a set
// textureFlush (1) ANDed with a raw VK_ACCESS_SHADER_READ_BIT (0x20) would give 0 and lose the
// stall.
uint32_t nz(uint32_t v) {
    return v != 0 ? 1u : 0u;
}

/* A semaphore/stall pair from the front end to the pixel engine; on a chip
 * with the BLT engine, the pair to the BLT engine inside its enable window.
 * alt selects the second pair form (raster stall). */
void pixelPair(const varno5_cmdEnv *env, varno5_words *w, uint32_t plain, uint32_t blt, bool alt) {
    // Without the BLT engine the pair stands alone, and neither the lock window nor the blt token
    // is used.
    if (!feature(env, HW_FEATURE_BLT_ENGINE)) {
        alt ? varno5_semaStallAlt(w, plain) : varno5_semaStall(w, plain);
        return;
    }
    // The window opened here must be closed by the load of 0 below. Keep every path between the
    // two free of early returns.
    varno5_load(w, HW_BLT_LOCK, 1);
    // The core mask is loaded inside the window and ahead of the pair; only the low eight bits of
    // the device's core mask are passed on.
    if (feature(env, HW_FEATURE_BLT_MULTI_CORE))
        varno5_load(w, HW_BLT_CORE_MASK, env->coreMask & 0xFFu);
    alt ? varno5_semaStallAlt(w, blt) : varno5_semaStall(w, blt);
    varno5_load(w, HW_BLT_LOCK, 0);
}

/* Writes the words f produces as one reservation of cb, mask bytes set to
 * the command buffer's device mask. Nothing is reserved for no words. */
template <typename F> VkResult commitBlock(__vkCommandBuffer *cb, F f) {
    // The first pass has no buffer and only counts; the second writes. f must therefore produce
    // the same number of words both times and have no side effects, since it runs twice.
    varno5_words count{nullptr, 0};
    f(&count);
    if (count.n == 0)
        return VK_SUCCESS;
    // The limit protects the fixed array below and is checked before anything is acquired, so a
    // refused block leaves the command buffer untouched. Event waits take two words each: 2048
    // events fit exactly, 2049 need 4098 words and fail.
    if (count.n > kMaxBlockWords)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // These 16 KB live on the stack. The words are built here first, so the reservation is held
    // only for the copy.
    uint32_t local[kMaxBlockWords];
    varno5_words out{local, 0};
    f(&out);
    uint32_t *words = nullptr;
    uint8_t *mask = nullptr;
    const __vkCmdBufferOps *ops = cb->device->cmdBufferOps;
    ops->acquire(cb, out.n, &words, &mask);
    // A failed reservation is reported through the null pointer. It returns before release, which
    // is called only for words that were acquired.
    if (words == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memcpy(words, local, 4u * out.n);
    // One mask byte covers two words, so 6 words set 3 bytes. Blocks must therefore have an even
    // number of words, or the last one would get no mask byte.
    if (mask != nullptr)
        std::memset(mask, static_cast<int>(cb->deviceMask & 0xFFu), out.n / 2);
    // The count released is the count acquired, with all words and mask bytes already in place.
    ops->release(cb, out.n);
    return VK_SUCCESS;
}

/* The masks of one call, ORed, and the images whose barriers need a copy
 * into their shadow image. */
struct Combined {
    // S and D collect source and destination stages, A and B source and destination accesses. The
    // stages are 64 bits wide for the synchronization-2 calls; the older barrier call takes its
    // stages as arguments and leaves these two at 0.
    uint64_t S = 0, D = 0;
    uint32_t A = 0, B = 0;
    uint32_t shadowCopy = 0;
    // Tests B as gathered so far, so the caller must OR in the barrier's own access masks before
    // calling this. With no destination access yet there is no reader to serve, and no copy is
    // requested.
    void image(VkImage handle) {
        const __vkImage *img = __vk_FromHandle<const __vkImage>(handle);
        if (img != nullptr && img->shadowImage != nullptr && B != 0)
            shadowCopy = 1;
    }
};

/* Copies the barrier's base level and layer of image into the same level
 * and layer of its shadow image, through chip slot 6. Both sides are private
 * copies of the image records that view the blocks as texels of their size,
 * so the engine moves the blocks unchanged and the records the application
 * holds stay as they are. */
VkResult copyToShadow(__vkCommandBuffer *cb, VkImage handle, const VkImageSubresourceRange &range) {
    // Callers pass every image of the call, so an image without a shadow, a null handle or a level
    // past the last one counts as nothing to do, not as an error.
    const __vkImage *img = __vk_FromHandle<const __vkImage>(handle);
    if (img == nullptr || img->shadowImage == nullptr ||
        range.baseMipLevel >= img->createInfo.mipLevels)
        return VK_SUCCESS;
    // The view format only has to match the block size: 128-bit blocks move as four 32-bit
    // channels, all others as four 16-bit channels, which is 64 bits.
    const VkFormat view = img->formatInfo.words[__VK_FI_BITS] == 128 ? VK_FORMAT_R32G32B32A32_SFLOAT
                                                                     : VK_FORMAT_R16G16B16A16_UINT;
    // Both copies and the two locations are locals, so copyImage gets pointers that end with this
    // call.
    __vkImage source = *img;
    __vkImage shadow = *img->shadowImage;
    source.createInfo.format = view;
    shadow.createInfo.format = view;
    const __vkImageLevel &lv = img->levels[range.baseMipLevel];
    __vkTransferLocation s{};
    s.kind = __VK_TRANSFER_IMAGE;
    s.image = &source;
    s.aspectMask = range.aspectMask;
    s.mipLevel = range.baseMipLevel;
    s.arrayLayer = range.baseArrayLayer;
    s.width = lv.width;
    s.height = lv.height;
    // Only a 3D image has depth slices to move; for the others layersOrDepth counts layers, and
    // just the barrier's base layer is copied.
    s.depth = img->createInfo.imageType == VK_IMAGE_TYPE_3D ? lv.layersOrDepth : 1u;
    // The destination starts as the same region, so only the image differs and level, layer and
    // extent cannot drift apart.
    __vkTransferLocation d = s;
    d.image = &shadow;
    return cb->device->chipTable->copyImage(cb, &s, &d, 1u, VK_FILTER_NEAREST, 0u, 0u);
}

/* Flags, words and shadow copies of a call whose masks are combined. */
template <typename Copies>
VkResult applyBarrier(__vkCommandBuffer *cb, const varno5_barrierFlags &flags, uint32_t shadowCopy,
                      Copies copies) {
    varno5_cmdEnv env;
    varno5_cmdEnvOf(cb->device, &env);
    // The barrier's flushes and stall come ahead of the shadow copies, so that the copies read
    // what earlier work wrote. Without a shadow copy the call ends here.
    VkResult r = commitBlock(cb, [&](varno5_words *w) { varno5_emitBarrier(&env, &flags, w); });
    if (r != VK_SUCCESS || shadowCopy == 0)
        return r;
    r = copies();
    if (r != VK_SUCCESS)
        return r;
    // The copies are themselves writes, so a second flush and sync must follow before later
    // commands read the shadow images. It is skipped when a copy failed.
    return commitBlock(cb,
                       [&](varno5_words *w) { varno5_emitShadowTail(&env, flags.plainSync, w); });
}

uint32_t slotAddress(const __vkCommandBuffer *cb, VkEvent event) {
    // The event is read without a null check, so callers must reject null handles first, as
    // writeEvent and waitWords do.
    const __vkEvent *e = __vk_FromHandle<const __vkEvent>(event);
    return __vki_HwFenceAddress(cb->device, e->hwFenceIndex);
}

/* Setting or resetting an event: the cross-core barrier first in the
 * combined multi-GPU mode (through the staging array), then the write. */
VkResult writeEvent(__vkCommandBuffer *cb, VkEvent event, VkPipelineStageFlags2 stageMask,
                    uint32_t value) {
    if (event == VK_NULL_HANDLE)
        return VK_ERROR_UNKNOWN;
    varno5_cmdEnv env;
    varno5_cmdEnvOf(cb->device, &env);
    if (env.combined != 0) {
        // The words are counted before any is staged, so a staging array without enough room fails
        // the call with its contents and count unchanged.
        varno5_words count{nullptr, 0};
        varno5_chipSelect(&count, HW_ALL_CORES);
        varno5_emitMultiGpuSync(&env, &count);
        if (count.n > cb->stagedCapacity - cb->stagedCount)
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        // The new words go behind those already staged. The mask offset is half the word offset,
        // one byte for two words, so stagedCount has to be even here.
        varno5_words w{cb->staged + cb->stagedCount, 0};
        varno5_chipSelect(&w, HW_ALL_CORES);
        varno5_emitMultiGpuSync(&env, &w);
        if (cb->stagedMask != nullptr)
            std::memset(cb->stagedMask + cb->stagedCount / 2,
                        static_cast<int>(cb->deviceMask & 0xFFu), w.n / 2);
        cb->stagedCount += w.n;
        const VkResult r = __vki_CommitStagedWords(cb);
        // The count is cleared whether or not the commit succeeded, so words of a failed commit
        // are not sent again by the next user of the array.
        cb->stagedCount = 0;
        if (r != VK_SUCCESS)
            return r;
    }
    // Recorded after the cross-core sync has been committed, so that the cores are in step before
    // the slot changes.
    const uint32_t address = slotAddress(cb, event);
    return commitBlock(
        cb, [&](varno5_words *w) { varno5_emitEventWrite(&env, stageMask, address, value, w); });
}

/* The masks of one synchronization-2 barrier added to c. */
template <typename Barrier2> void add2(Combined *c, const Barrier2 &m) {
    // Works for the memory, buffer and image barrier structures alike, as their four mask members
    // share the same names. Bits are only ever added, so the order of barriers does not change the
    // final masks.
    c->S |= m.srcStageMask;
    c->D |= m.dstStageMask;
    c->A |= static_cast<uint32_t>(m.srcAccessMask);
    c->B |= static_cast<uint32_t>(m.dstAccessMask);
}

/* The ORed masks of one dependency info. */
Combined combine2(const VkDependencyInfo *info) {
    // Starts from empty masks, so an info without barriers yields zeros, from which no flush or
    // stall is derived.
    Combined c;
    for (uint32_t i = 0; i < info->memoryBarrierCount; ++i)
        add2(&c, info->pMemoryBarriers[i]);
    for (uint32_t i = 0; i < info->bufferMemoryBarrierCount; ++i)
        add2(&c, info->pBufferMemoryBarriers[i]);
    for (uint32_t i = 0; i < info->imageMemoryBarrierCount; ++i) {
        add2(&c, info->pImageMemoryBarriers[i]);
        // Follows add2 because image() looks at the destination accesses gathered up to this
        // barrier.
        c.image(info->pImageMemoryBarriers[i].image);
    }
    return c;
}

} // namespace

// Derives the flags from one set of ORed masks. Example: a colour write at the attachment-output
// stage followed by a shader read sets colorFlush, peFlush and stall and leaves textureFlush 0; in
// the combined multi-GPU mode it also clears plainSync. A write with no later access in B can
// still flush, but mostly does not stall.
void varno5_barrierFlagsOf(const varno5_cmdEnv *env, uint32_t S, uint32_t D, uint32_t A, uint32_t B,
                           varno5_barrierFlags *out) {
    varno5_barrierFlags f{};
    f.plainSync = 1;
    // A source made only of stages outside this set, such as top of pipe or host, skips the whole
    // block; host writes are handled further down.
    if ((S & kWritingStages) != 0) {
        f.textureFlush = nz(A & (VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT));
        // The stall needs both a write that dirtied the shader caches and a later transfer, fetch
        // or shader read. Later cases only add to it, so the order of the blocks matters: this
        // line assigns, the rest OR or set 1.
        f.stall = f.textureFlush & nz(B & (VK_ACCESS_TRANSFER_READ_BIT | kFetchReads));
        // A generic memory write does not say which cache is dirty, so the reads in B choose the
        // flushes. The stall is set whatever B holds.
        if ((A & VK_ACCESS_MEMORY_WRITE_BIT) != 0) {
            f.depthFlush =
                nz(B & (VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_HOST_READ_BIT |
                        VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                        VK_ACCESS_INPUT_ATTACHMENT_READ_BIT));
            f.colorFlush =
                nz(B & (VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_HOST_READ_BIT |
                        VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                        VK_ACCESS_INPUT_ATTACHMENT_READ_BIT));
            f.textureFlush |= nz(B & (VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_HOST_READ_BIT |
                                      VK_ACCESS_SHADER_READ_BIT));
            f.stall = 1;
        }
        // The colour and pixel-engine flushes do not depend on B: the written data leaves the
        // cache even if no reader is named. Only the stall looks at the reads that follow.
        if ((A & (VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT)) != 0) {
            f.stall |= nz(B & (VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_READ_BIT));
            f.colorFlush = 1;
            f.peFlush = 1;
            if ((B & kInputAttachmentRead) != 0)
                f.inputFlush = f.textureFlush = f.stall = 1;
        }
        // A depth write flushes depth and the pixel engine regardless of B. An input-attachment
        // read adds the input and texture flushes and the stall, because that read takes the
        // texture path.
        if ((A & kDepthWrite) != 0) {
            f.depthFlush = 1;
            f.peFlush = 1;
            if ((B & kInputAttachmentRead) != 0)
                f.inputFlush = f.textureFlush = f.stall = 1;
        }
        // In the combined mode, work that hands data between shader reads and colour writes, or
        // from one colour write to the next, needs the sync across all cores. Clearing plainSync
        // makes varno5_emitBarrier send that sync in place of the semaphore pair.
        if (env->combined != 0 &&
            (((A & VK_ACCESS_SHADER_READ_BIT) != 0 &&
              (B & VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT) != 0) ||
             ((A & VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT) != 0 &&
              (B & (VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT)) != 0)))
            f.plainSync = 0;
    }
    // The CPU made these writes, so there is no GPU work to wait for: only read caches are flushed
    // and no stall is set here. A uniform read needs just the texture flush.
    if ((S & VK_PIPELINE_STAGE_HOST_BIT) != 0 && (A & VK_ACCESS_HOST_WRITE_BIT) != 0) {
        f.inputFlush |= nz(B & (VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_READ_BIT));
        f.textureFlush |= nz(B & (VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_READ_BIT |
                                  VK_ACCESS_UNIFORM_READ_BIT));
    }
    // The only use of D. Transfer work on both sides stalls and flushes even when the access masks
    // are empty.
    if ((S & D & VK_PIPELINE_STAGE_TRANSFER_BIT) != 0)
        f.stall = f.textureFlush = 1;
    // A transfer write followed only by a colour attachment write ends with stall 0 and
    // rasterStall 1, so the second pair form is sent. If a shader read is in B as well, stall is
    // also 1 and takes precedence when the words are written.
    if ((S & VK_PIPELINE_STAGE_TRANSFER_BIT) != 0 && (A & VK_ACCESS_TRANSFER_WRITE_BIT) != 0) {
        f.stall |= nz(B & (VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                           VK_ACCESS_TRANSFER_READ_BIT | kFetchReads));
        f.rasterStall = nz(B & kAttachmentAccess);
    }
    *out = f;
}

// The synchronization-2 rules differ from the older ones: a generic memory write flushes colour
// and texture whatever B holds, and it stalls only if a matching read follows. As in the older
// form, D matters only for transfer work on both sides.
void varno5_barrierFlags2Of(const varno5_cmdEnv *env, uint64_t S, uint64_t D, uint32_t A,
                            uint32_t B, varno5_barrierFlags *out) {
    varno5_barrierFlags f{};
    f.plainSync = 1;
    if ((S & kWritingStages2) != 0) {
        f.textureFlush = nz(A & (VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                                 VK_ACCESS_SHADER_WRITE_BIT));
        f.colorFlush = nz(A & (VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                               VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT));
        // Each term pairs a dirty cache with the reads that could see stale data from it. Both
        // factors are 0 or 1, so the bitwise operators act as logical ones.
        f.stall =
            (f.textureFlush &
             nz(B & (VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT | kFetchReads))) |
            (f.colorFlush & nz(B & (VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT)));
        // Depth write to input-attachment read, with no other bits: no stall is set above, so
        // rasterStall becomes 1 along with the depth, pixel-engine, input and texture flushes. If
        // a stall is already due, it covers the wait and the raster form is left out.
        if ((A & kDepthWrite) != 0) {
            f.depthFlush = 1;
            f.peFlush = 1;
            if ((B & kInputAttachmentRead) != 0) {
                f.inputFlush = 1;
                f.textureFlush = 1;
                f.rasterStall = f.stall != 0 ? 0u : 1u;
            }
        } else {
            // Without a depth write the pixel engine is flushed exactly when the colour cache is.
            f.peFlush = f.colorFlush;
        }
        if (env->combined != 0 &&
            (((A & (VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT)) != 0 &&
              (B & VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT) != 0) ||
             ((A & VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT) != 0 &&
              (B & (VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT |
                    VK_ACCESS_UNIFORM_READ_BIT)) != 0)))
            f.plainSync = 0;
    }
    // Host writes only make read caches stale, so nothing here stalls by itself. The flags are
    // ORed in to keep what the GPU stages of the same call asked for.
    if ((S & VK_PIPELINE_STAGE_2_HOST_BIT) != 0 && (A & VK_ACCESS_HOST_WRITE_BIT) != 0) {
        f.inputFlush |= nz(B & (VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                                VK_ACCESS_SHADER_READ_BIT));
        f.textureFlush |= nz(B & (VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                                  VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT));
    }
    if ((S & D & VK_PIPELINE_STAGE_2_TRANSFER_BIT) != 0)
        f.stall = f.textureFlush = 1;
    // Here rasterStall is ORed, since the depth case above may already have set it.
    if ((S & VK_PIPELINE_STAGE_2_TRANSFER_BIT) != 0 &&
        (A & (VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT)) != 0) {
        f.stall |= nz(B & (VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT |
                           VK_ACCESS_HOST_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                           VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT | kFetchReads));
        f.rasterStall |=
            nz(B & (VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT | kAttachmentAccess));
    }
    *out = f;
}

// Writes flushes first and the sync last, so that the wait also covers the flushes. With all flush
// and stall flags 0 and plainSync 1 it writes no words, and commitBlock then reserves nothing.
void varno5_emitBarrier(const varno5_cmdEnv *env, const varno5_barrierFlags *flags,
                        varno5_words *w) {
    // A local copy, because an input flush can raise the stall on some chips while the flags stay
    // constant. commitBlock runs this function twice, and both passes must see the same flags.
    uint32_t stall = flags->stall;
    uint32_t F = hw_fe_cache_flush_depth(flags->depthFlush) |
                 hw_fe_cache_flush_color(flags->colorFlush) |
                 (flags->textureFlush != 0 ? kTextureFlush : 0u);
    if (flags->inputFlush != 0) {
        // Chips without the multi-core BLT feature flush the pixel engine along with the caches.
        // Chips without HW_FEATURE_VARNO5 also need the full stall, which then replaces a raster
        // stall asked for by the flags.
        if (!feature(env, HW_FEATURE_BLT_MULTI_CORE))
            F |= hw_fe_cache_flush_pixel_engine(1);
        if (!feature(env, HW_FEATURE_VARNO5))
            stall = 1;
    }
    if (F != 0)
        varno5_load(w, HW_FE_CACHE_FLUSH, F);
    if (flags->inputFlush != 0)
        varno5_load(w, HW_FE_CACHE_FLUSH, kInputFlush);
    if (flags->peFlush != 0) {
        // The BLT flush is used only when the chip has the engine and that engine can flush; it
        // needs the lock window around it. All other chips use the RS flush.
        if (feature(env, HW_FEATURE_BLT_NO_FLUSH) || !feature(env, HW_FEATURE_BLT_ENGINE)) {
            varno5_load(w, HW_RS_FLUSH, 1);
        } else {
            varno5_load(w, HW_BLT_LOCK, 1);
            varno5_load(w, HW_BLT_FLUSH, 1);
            varno5_load(w, HW_BLT_LOCK, 0);
        }
    }
    // The cross-core sync stands in for either pair, so stall and rasterStall are not looked at on
    // this path.
    if (flags->plainSync == 0) {
        varno5_emitMultiGpuSync(env, w);
        return;
    }
    // At most one pair is written. The full stall wins over the raster stall when both flags are
    // set.
    if (stall != 0)
        pixelPair(env, w, VARNO5_TOKEN_FE_PE, VARNO5_TOKEN_MGPU_FE_BLT, false);
    else if (flags->rasterStall != 0)
        pixelPair(env, w, VARNO5_TOKEN_ALT_FE_PE, VARNO5_TOKEN_ALT_FE_BLT, true);
}

// Runs after the shadow copies and drops texture data cached before them. It then syncs in the
// same way the barrier did: the pair for plainSync, the cross-core sync otherwise.
void varno5_emitShadowTail(const varno5_cmdEnv *env, uint32_t plainSync, varno5_words *w) {
    varno5_load(w, HW_FE_CACHE_FLUSH, kTextureFlush);
    if (plainSync != 0)
        pixelPair(env, w, VARNO5_TOKEN_FE_PE, VARNO5_TOKEN_MGPU_FE_BLT, false);
    else
        varno5_emitMultiGpuSync(env, w);
}

void varno5_emitEventWrite(const varno5_cmdEnv *env, VkPipelineStageFlags2 stageMask,
                           uint32_t address, uint32_t value, varno5_words *w) {
    // The wait precedes the write, so the slot does not change before the pixel side has caught
    // up. Stages outside this set, or a mask of 0, write at once. The BLT token here is not the
    // one barriers use.
    if ((stageMask & kPixelSideStages) != 0)
        pixelPair(env, w, VARNO5_TOKEN_FE_PE, VARNO5_TOKEN_FE_BLT, false);
    // The state is 0 or 1, so it fits the low half and the high half is always 0.
    varno5_load(w, HW_FE_MEM_WRITE_ADDRESS, address);
    varno5_load(w, HW_FE_MEM_WRITE_HIGH, 0);
    varno5_load(w, HW_FE_MEM_WRITE_LOW, value);
}

VkResult varno5_pipelineBarrier(__vkCommandBuffer *cb, VkPipelineStageFlags srcStageMask,
                                VkPipelineStageFlags dstStageMask, VkDependencyFlags,
                                uint32_t memoryBarrierCount, const VkMemoryBarrier *memoryBarriers,
                                uint32_t bufferBarrierCount,
                                const VkBufferMemoryBarrier *bufferBarriers,
                                uint32_t imageBarrierCount,
                                const VkImageMemoryBarrier *imageBarriers) {
    // The stage masks apply to the whole call, so only accesses are gathered. ORing can pair one
    // barrier's write with another's read: a colour write in the first and a shader read in the
    // second are treated as one dependency, which may sync more than each would alone.
    Combined c;
    for (uint32_t i = 0; i < memoryBarrierCount; ++i) {
        c.A |= memoryBarriers[i].srcAccessMask;
        c.B |= memoryBarriers[i].dstAccessMask;
    }
    for (uint32_t i = 0; i < bufferBarrierCount; ++i) {
        c.A |= bufferBarriers[i].srcAccessMask;
        c.B |= bufferBarriers[i].dstAccessMask;
    }
    for (uint32_t i = 0; i < imageBarrierCount; ++i) {
        c.A |= imageBarriers[i].srcAccessMask;
        c.B |= imageBarriers[i].dstAccessMask;
        c.image(imageBarriers[i].image);
    }
    varno5_cmdEnv env;
    varno5_cmdEnvOf(cb->device, &env);
    varno5_barrierFlags flags;
    varno5_barrierFlagsOf(&env, srcStageMask, dstStageMask, c.A, c.B, &flags);
    // The callback runs before applyBarrier returns, so capturing the arguments by reference is
    // sound. One shadow image in the call sends every image barrier through copyToShadow, which
    // skips those without a shadow.
    return applyBarrier(cb, flags, c.shadowCopy, [&]() {
        for (uint32_t i = 0; i < imageBarrierCount; ++i) {
            const VkResult r =
                copyToShadow(cb, imageBarriers[i].image, imageBarriers[i].subresourceRange);
            if (r != VK_SUCCESS)
                return r;
        }
        return VK_SUCCESS;
    });
}

VkResult varno5_pipelineBarrier2(__vkCommandBuffer *cb, const VkDependencyInfo *info) {
    // No dependency means no words. varno5_setEvent2 relies on this, as it passes its info on
    // unchecked.
    if (info == nullptr)
        return VK_SUCCESS;
    const Combined c = combine2(info);
    varno5_cmdEnv env;
    varno5_cmdEnvOf(cb->device, &env);
    varno5_barrierFlags flags;
    varno5_barrierFlags2Of(&env, c.S, c.D, c.A, c.B, &flags);
    // The stage masks come from the barriers themselves here; apart from that, the copies and the
    // closing flush follow the same path as in the older call.
    return applyBarrier(cb, flags, c.shadowCopy, [&]() {
        for (uint32_t i = 0; i < info->imageMemoryBarrierCount; ++i) {
            const VkImageMemoryBarrier2 &m = info->pImageMemoryBarriers[i];
            const VkResult r = copyToShadow(cb, m.image, m.subresourceRange);
            if (r != VK_SUCCESS)
                return r;
        }
        return VK_SUCCESS;
    });
}

VkResult varno5_setEvent(__vkCommandBuffer *cb, VkEvent event, VkPipelineStageFlags stageMask,
                         uint32_t set) {
    // Any nonzero set is stored as exactly 1, and 0 resets the event, so one entry serves both
    // operations.
    return writeEvent(cb, event, stageMask, set != 0 ? 1u : 0u);
}

VkResult varno5_setEvent2(__vkCommandBuffer *cb, VkEvent event, const VkDependencyInfo *info) {
    /* The dependency's barrier follows the write; no pixel-side wait. */
    const VkResult r = writeEvent(cb, event, 0, 1u);
    if (r != VK_SUCCESS)
        return r;
    // Reached only if the event was written. A null info leaves just the write.
    return varno5_pipelineBarrier2(cb, info);
}

VkResult varno5_resetEvent2(__vkCommandBuffer *cb, VkEvent event, VkPipelineStageFlags2 stageMask) {
    // The stage mask decides whether the reset waits for the pixel side first, so an earlier
    // reader of the event is not cut short by the write of 0.
    return writeEvent(cb, event, stageMask, 0u);
}

namespace {

/* The GPU waits at each event's slot until it is set. */
VkResult waitWords(__vkCommandBuffer *cb, uint32_t eventCount, const VkEvent *events) {
    // All handles are checked before any word is recorded, so one null event in the list leaves no
    // partial waits behind. It also lets slotAddress read each event without a check.
    for (uint32_t i = 0; i < eventCount; ++i)
        if (events[i] == VK_NULL_HANDLE)
            return VK_ERROR_UNKNOWN;
    return commitBlock(cb, [&](varno5_words *w) {
        for (uint32_t i = 0; i < eventCount; ++i) {
            varno5_put(w, kWaitWord);
            // The counting pass has no buffer and puts a 0 in place of the address, which keeps
            // both passes at two words an event. An empty list records nothing.
            varno5_put(w, w->p != nullptr ? slotAddress(cb, events[i]) : 0u);
        }
    });
}

} // namespace

VkResult varno5_waitEvents(__vkCommandBuffer *cb, uint32_t eventCount, const VkEvent *events,
                           VkPipelineStageFlags srcStageMask, VkPipelineStageFlags dstStageMask,
                           uint32_t memoryBarrierCount, const VkMemoryBarrier *memoryBarriers,
                           uint32_t bufferBarrierCount, const VkBufferMemoryBarrier *bufferBarriers,
                           uint32_t imageBarrierCount, const VkImageMemoryBarrier *imageBarriers) {
    // All waits are recorded before the barrier, so its flushes take effect only once every event
    // is set. If the waits fail, no barrier is recorded.
    const VkResult r = waitWords(cb, eventCount, events);
    if (r != VK_SUCCESS)
        return r;
    return varno5_pipelineBarrier(cb, srcStageMask, dstStageMask, 0, memoryBarrierCount,
                                  memoryBarriers, bufferBarrierCount, bufferBarriers,
                                  imageBarrierCount, imageBarriers);
}

VkResult varno5_waitEvents2(__vkCommandBuffer *cb, uint32_t eventCount, const VkEvent *events,
                            const VkDependencyInfo *infos) {
    VkResult r = waitWords(cb, eventCount, events);
    // The GPU first waits for all events, then the barriers follow in array order, one info for
    // each event. The loop stops at the first failure and returns it; barriers recorded before it
    // stay in the command buffer.
    for (uint32_t i = 0; i < eventCount && r == VK_SUCCESS; ++i)
        r = varno5_pipelineBarrier2(cb, &infos[i]);
    return r;
}
