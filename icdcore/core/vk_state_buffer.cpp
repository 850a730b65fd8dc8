/* State buffers and the reserve/commit protocol of command words. */
#include "vk_state_buffer.h"

#include <cstring>

#include "gpu_hw.h"

#include "vk_chip_table.h"
#include "vk_command_buffer.h"

// Records command words into a chain of blocks owned by a command buffer. A writer acquires n
// words, fills them and releases what it used; one reservation is open at a time, and it lies
// within a single block. When the current block lacks room, recording moves to the next one,
// reusing a chained block before allocating. The register loads and staged words below reach this
// pair through the device's table, not by direct call. Patch nodes and execute records are
// separate lists, freed by their own functions.
const __vkCmdBufferOps __vkDefaultCmdBufferOps = {
    __vk_CmdAquireBuffer,
    __vk_CmdReleaseBuffer,
};

void *__vki_PoolAlloc(__vkCommandPool *pool, size_t bytes) {
    const VkAllocationCallbacks &a = pool->allocator;
    return a.pfnAllocation(a.pUserData, bytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
}

void __vki_PoolFree(__vkCommandPool *pool, void *p) {
    if (p != nullptr)
        pool->allocator.pfnFree(pool->allocator.pUserData, p);
}

namespace {

/* Gives a block its word buffer (and mask buffer in a multi-GPU pool) and
 * clears it; false when either cannot be allocated (nothing kept). */
bool giveBuffers(__vkCommandPool *pool, __vkStateBuffer *sb) {
    uint32_t *words = static_cast<uint32_t *>(__vki_PoolAlloc(pool, pool->wordBufferSize));
    if (words == nullptr)
        return false;
    uint8_t *mask = nullptr;
    if (pool->multiGpu != 0) {
        mask = static_cast<uint8_t *>(__vki_PoolAlloc(pool, pool->maskBufferSize));
        if (mask == nullptr) {
            __vki_PoolFree(pool, words);
            return false;
        }
        ++pool->maskBufferCount;
        sb->maskCapacity = pool->maskBufferSize;
    }
    // Counted only once both allocations have succeeded, so the failure path above has no count to
    // undo.
    ++pool->wordBufferCount;
    sb->words = words;
    sb->mask = mask;
    // A non-zero capacity is what marks a block as having buffers; the other functions test it
    // before using the words.
    sb->capacity = pool->wordBufferSize;
    sb->used = 0;
    sb->maskUsed = 0;
    sb->fixupCount = 0;
    return true;
}

/* Moves the command buffer to the block after the current one: the chained
 * one when there is one, else a new one (pipe copied) with its buffers.
 * NULL when a new block cannot be made. */
__vkStateBuffer *moveOn(__vkCommandBuffer *cb) {
    __vkStateBuffer *cur = cb->currentStateBuffer;
    __vkStateBuffer *next = cur->next;
    if (next == nullptr) {
        next = __vki_NewStateBuffer(cb->commandPool);
        if (next == nullptr)
            return nullptr;
        if (!giveBuffers(cb->commandPool, next)) {
            __vki_FreeStateBuffer(cb->commandPool, next);
            return nullptr;
        }
        next->pipe = cur->pipe;
        // Linked only after its buffers exist, so a failure leaves the chain and the current block
        // as they were.
        cur->next = next;
    } else if (next->capacity == 0 && !giveBuffers(cb->commandPool, next)) {
        return nullptr;
    }
    cb->currentStateBuffer = next;
    ++cb->chainedCount;
    return next;
}

} // namespace

__vkStateBuffer *__vki_NewStateBuffer(__vkCommandPool *pool) {
    __vkStateBuffer *sb =
        static_cast<__vkStateBuffer *>(__vki_PoolAlloc(pool, sizeof(__vkStateBuffer)));
    if (sb == nullptr)
        return nullptr;
    std::memset(static_cast<void *>(sb), 0, sizeof *sb);
    // With the pipe unknown, the first reservation in the block writes a pipe select ahead of the
    // caller's words.
    sb->pipe = __VK_PIPE_UNKNOWN;
    return sb;
}

// Empties a block for reuse but keeps its buffers, capacity and link, so recording again into the
// same chain needs no allocation.
void __vki_ClearStateBuffer(__vkStateBuffer *sb) {
    sb->used = 0;
    sb->pipe = __VK_PIPE_UNKNOWN;
    sb->executeRecordCount = 0;
    sb->maskUsed = 0;
    sb->fixupCount = 0;
}

// Does not follow or repair the chain: the caller reads the next link beforehand and unlinks the
// block itself. The pool's counts drop only for buffers the block really had.
void __vki_FreeStateBuffer(__vkCommandPool *pool, __vkStateBuffer *sb) {
    if (sb == nullptr)
        return;
    if (sb->words != nullptr) {
        __vki_PoolFree(pool, sb->words);
        --pool->wordBufferCount;
    }
    if (sb->mask != nullptr) {
        __vki_PoolFree(pool, sb->mask);
        --pool->maskBufferCount;
    }
    __vki_PoolFree(pool, sb);
}

// Rewinds recording to the first block, which keeps its buffers in both modes. A non-zero release
// frees the blocks after it; zero clears them in place for moveOn to find again. An open
// reservation is dropped.
void __vki_ResetStateBuffers(__vkCommandBuffer *cb, int release) {
    __vkStateBuffer *first = cb->firstStateBuffer;
    if (first != nullptr) {
        __vki_ClearStateBuffer(first);
        __vkStateBuffer *sb = first->next;
        if (release != 0) {
            first->next = nullptr;
            while (sb != nullptr) {
                __vkStateBuffer *next = sb->next;
                __vki_FreeStateBuffer(cb->commandPool, sb);
                sb = next;
            }
        } else {
            for (; sb != nullptr; sb = sb->next)
                __vki_ClearStateBuffer(sb);
        }
    }
    cb->currentStateBuffer = first;
    cb->chainedCount = 0;
    cb->reservedWords = 0;
}

namespace {

/* __vk_CmdAquireBuffer past its common case: a block to give buffers to or
 * move on from, or a pipe select to write first. Kept out of line so that
 * the common case saves no registers. */
[[gnu::noinline]] void acquireElsewhere(__vkCommandBuffer *cb, __vkStateBuffer *sb, uint32_t n,
                                        uint32_t **words, uint8_t **mask) {
    /* A pipe select is due when the block does not leave the 3D pipe
     * selected; decided once, on the block current at the start. */
    const bool pending = sb->pipe != __VK_PIPE_3D;
    const uint32_t selectBytes = pending ? 8u : 0u;
    /* One reservation never spans blocks: refuse what no block can hold
     * rather than write past a word buffer. */
    if (static_cast<uint64_t>(n) * 4 + selectBytes > cb->commandPool->wordBufferSize)
        return;
    if (sb->capacity == 0 && !giveBuffers(cb->commandPool, sb))
        return;
    // The subtraction can wrap when fewer than 8 bytes are left and a select is due, so the test
    // below checks used plus select first. With capacity 4096 and used 4092, free wraps to a huge
    // value, but 4100 > 4096 still moves on.
    const uint32_t free = sb->used >= sb->capacity ? 0u : sb->capacity - sb->used - selectBytes;
    if (sb->used + selectBytes > sb->capacity || free < n * 4) {
        sb = moveOn(cb);
        if (sb == nullptr)
            return;
    }
    if (pending) {
        sb->words[sb->used / 4] = __VK_PIPE_SELECT_3D;
        sb->words[sb->used / 4 + 1] = 0;
        // The select is committed at once and is not part of the reservation, so it stays even if
        // the caller then releases 0 words. Its two words take one mask byte.
        sb->used += 8;
        if (sb->mask != nullptr)
            sb->mask[sb->maskUsed++] = static_cast<uint8_t>(cb->deviceMask);
        sb->pipe = __VK_PIPE_3D;
    }
    *words = sb->words + sb->used / 4;
    if (mask != nullptr)
        *mask = sb->mask != nullptr ? sb->mask + sb->maskUsed : nullptr;
    cb->reservedWords = n;
}

} // namespace

// Reserves n words without committing them. A null *words is the only sign of refusal: n is 0, a
// reservation is still open, there is no block, n exceeds a word buffer or memory ran out.
void __vk_CmdAquireBuffer(__vkCommandBuffer *cb, uint32_t n, uint32_t **words, uint8_t **mask) {
    *words = nullptr;
    if (mask != nullptr)
        *mask = nullptr;
    __vkStateBuffer *sb = cb->currentStateBuffer;
    if (n == 0 || cb->reservedWords != 0 || sb == nullptr)
        return;
    /* The common case: the 3D pipe selected and room in the current block. */
    if (sb->pipe != __VK_PIPE_3D || sb->used > sb->capacity ||
        uint64_t{n} * 4 > sb->capacity - sb->used ||
        uint64_t{n} * 4 > cb->commandPool->wordBufferSize) {
        acquireElsewhere(cb, sb, n, words, mask);
        return;
    }
    *words = sb->words + sb->used / 4;
    if (mask != nullptr && sb->mask != nullptr)
        *mask = sb->mask + sb->maskUsed;
    cb->reservedWords = n;
}

// Commits the first n reserved words and closes the reservation; the rest are given up, and 0
// cancels it all. It needs a current block, and that block must still be the one acquire chose. A
// mask byte covers two words, so n should be even to keep the two in step.
void __vk_CmdReleaseBuffer(__vkCommandBuffer *cb, uint32_t n) {
    __vkStateBuffer *sb = cb->currentStateBuffer;
    /* Never commit more than was reserved. */
    if (n > cb->reservedWords)
        n = cb->reservedWords;
    sb->used += 4 * n;
    if (sb->mask != nullptr)
        sb->maskUsed += n / 2;
    cb->reservedWords = 0;
}

VkResult __vk_CmdAquireBufferAndLoadHWStates(__vkCommandBuffer *cb, uint32_t address, uint32_t flag,
                                             uint32_t count, const uint32_t *values) {
    const __vkCmdBufferOps *ops = cb->device->cmdBufferOps;
    // Rounds header plus values up to an even word count: 3 values take 4 words, while 4 values
    // take 6, the last being filler.
    const uint32_t n = (count & ~1u) + 2;
    uint32_t *w = nullptr;
    uint8_t *m = nullptr;
    ops->acquire(cb, n, &w, &m);
    if (w == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    w[0] = HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_fixed_point(flag) |
           hw_cmd_load_state_count(count) | hw_cmd_load_state_address(address);
    std::memcpy(w + 1, values, 4u * count);
    if ((count & 1u) == 0)
        w[count + 1] = __VK_STATE_FILLER;
    if (m != nullptr)
        std::memset(m, static_cast<int>(cb->deviceMask & 0xFFu), n / 2);
    ops->release(cb, n);
    return VK_SUCCESS;
}

// Gives the caller a whole block: the current one if it has no buffers yet, else the next.
__vkStateBuffer *__vk_AppendNewStateBuffer(__vkCommandBuffer *cb) {
    __vkStateBuffer *sb = cb->currentStateBuffer;
    if (sb == nullptr)
        return nullptr;
    if (sb->capacity != 0) {
        sb = moveOn(cb);
        if (sb == nullptr)
            return nullptr;
    } else if (!giveBuffers(cb->commandPool, sb)) {
        return nullptr;
    }
    // Marks the block full, so the next acquire finds no room and moves on instead of writing over
    // the caller's contents.
    sb->used += sb->capacity;
    sb->maskUsed += sb->maskCapacity;
    cb->reservedWords = 0;
    return sb;
}

// Appends at the tail, so nodes keep the order they were added. On success the command buffer owns
// data and later frees it with the device's allocator, so it must come from there; on -1 it stays
// with the caller.
int32_t __vk_AddPatchNodeToCommandBuffer(__vkCommandBuffer *cb, uint32_t kind, void *data) {
    const VkAllocationCallbacks &a = cb->device->allocator;
    __vkPatchNode *node = static_cast<__vkPatchNode *>(
        a.pfnAllocation(a.pUserData, sizeof(__vkPatchNode), 8, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
    if (node == nullptr)
        return -1;
    node->next = nullptr;
    node->data = data;
    node->kind = kind;
    if (cb->patchTail != nullptr)
        cb->patchTail->next = node;
    else
        cb->patchHead = node;
    cb->patchTail = node;
    return 0;
}

void __vki_FreePatchNodes(__vkCommandBuffer *cb) {
    const VkAllocationCallbacks &a = cb->device->allocator;
    for (__vkPatchNode *node = cb->patchHead; node != nullptr;) {
        __vkPatchNode *next = node->next;
        if (node->data != nullptr)
            a.pfnFree(a.pUserData, node->data);
        a.pfnFree(a.pUserData, node);
        node = next;
    }
    cb->patchHead = cb->patchTail = nullptr;
}

void __vki_FreeExecuteRecords(__vkCommandBuffer *cb) {
    for (__vkExecuteRecord *r = cb->executeHead; r != nullptr;) {
        __vkExecuteRecord *next = r->next;
        __vki_PoolFree(cb->commandPool, r);
        r = next;
    }
    cb->executeHead = cb->executeTail = nullptr;
}

// Makes sure the current block can take count more fixups, moving to another block if its table is
// too full. Call it before acquiring: moving with a reservation open would make release commit to
// the wrong block. It does not itself claim the entries.
VkResult __vki_RoomForFixups(__vkCommandBuffer *cb, uint32_t count) {
    __vkStateBuffer *sb = cb->currentStateBuffer;
    if (count == 0)
        return VK_SUCCESS;
    if (sb == nullptr || count > __VK_STATE_FIXUPS)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    /* A block without buffers yet has an empty table. */
    if (sb->capacity == 0 || count <= __VK_STATE_FIXUPS - sb->fixupCount)
        return VK_SUCCESS;
    return moveOn(cb) != nullptr ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Copies all staged words out in one reservation, so they are never split between blocks. On
// failure stagedCount is unchanged and the words stay staged.
VkResult __vki_CommitStagedWords(__vkCommandBuffer *cb) {
    const uint32_t n = cb->stagedCount;
    if (n == 0)
        return VK_SUCCESS;
    const __vkCmdBufferOps *ops = cb->device->cmdBufferOps;
    uint32_t *w = nullptr;
    uint8_t *m = nullptr;
    ops->acquire(cb, n, &w, &m);
    if (w == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::memcpy(w, cb->staged, 4u * n);
    if (m != nullptr && cb->stagedMask != nullptr)
        std::memcpy(m, cb->stagedMask, n / 2);
    ops->release(cb, n);
    cb->stagedCount = 0;
    return VK_SUCCESS;
}

VkResult __vki_FlushCache(__vkDevice *device, __vkCommandBuffer *cb, uint32_t mask) {
    uint32_t count = 0;
    /* Count first: the staging array must hold the words. */
    VkResult r = device->chipTable->flushCache(device, nullptr, &count, mask);
    if (r != VK_SUCCESS)
        return r;
    if (count > cb->stagedCapacity - cb->stagedCount)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Flush words go behind those already staged, and the commit below sends both in that order.
    uint32_t *cursor = cb->staged + cb->stagedCount;
    r = device->chipTable->flushCache(device, &cursor, &count, mask);
    if (r != VK_SUCCESS)
        return r;
    // Mask bytes start at half the word position: with 6 words staged and 4 added, bytes 3 and 4
    // are set.
    if (cb->stagedMask != nullptr)
        std::memset(cb->stagedMask + cb->stagedCount / 2, static_cast<int>(cb->deviceMask & 0xFFu),
                    count / 2);
    cb->stagedCount += count;
    return __vki_CommitStagedWords(cb);
}
