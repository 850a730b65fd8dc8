/* Descriptor address tables: per-command-buffer temp tables of the
 * entries it changes, and the words that write them into the device's GPU
 * tables and make the texture unit reload them. */
#include <cstring>

#include "gpu_hw.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_descriptor.h"
#include "vk_command_buffer.h"
#include "vk_handle.h"
#include "vk_memory.h"

namespace {
constexpr uint32_t kToken = VARNO5_TOKEN_FE_BLT;
// Two encodings of the pass field of one register. The reload loop sends each run of entries
// twice, first pass before second, with only this field differing.
constexpr uint32_t kReloadFirst = HW_SH_DESC_FLUSH_PASS_FIRST << HW_SH_DESC_FLUSH_PASS__SHIFT;
constexpr uint32_t kReloadSecond = HW_SH_DESC_FLUSH_PASS_SECOND << HW_SH_DESC_FLUSH_PASS__SHIFT;

/* One of the two tables of a command buffer. */
struct Table {
    // Points at the command buffer's own pointer slot, as mask does, so update can store a new
    // allocation there and freeBoth can null it. A Table itself is a throwaway view built for each
    // call.
    uint32_t **entries;
    uint32_t **mask;
    uint32_t *dirty;
    uint32_t entryCount; /* entries of the temp table */
    uint32_t usable;     /* indices accepted */
    // Covers only the usable indices, so it may be fewer words than the mask allocation, which is
    // sized from entryCount. No bit past it gets set, because update refuses such an index.
    uint32_t maskWords;
    uint32_t *mirror; /* the chip module's, or NULL */
    uint32_t gpuBase; /* the device table */
};

// Reads cb->chip without a check; the public functions below test it first.
Table textureTable(__vkCommandBuffer *cb) {
    varno5_commandBuffer *c = cb->chip;
    varno5_chipModule *m = cb->device->chipModule;
    return Table{&c->texDescTable,
                 &c->texDescMask,
                 &c->texDescDirty,
                 VARNO5_TEX_DESC_ENTRIES,
                 VARNO5_TEX_DESC_ENTRIES,
                 VARNO5_TEX_DESC_ENTRIES / 32u,
                 m != nullptr ? m->texDescMirror : nullptr,
                 cb->device->textureDescTableGpu};
}

// Unlike the texture table, the accepted index range has its own limit, separate from the
// allocated size.
Table samplerTable(__vkCommandBuffer *cb) {
    varno5_commandBuffer *c = cb->chip;
    varno5_chipModule *m = cb->device->chipModule;
    return Table{&c->samplerDescTable,
                 &c->samplerDescMask,
                 &c->samplerDescDirty,
                 VARNO5_SAMPLER_DESC_ENTRIES,
                 VARNO5_SAMPLER_DESC_USABLE,
                 VARNO5_SAMPLER_DESC_USABLE / 32u,
                 m != nullptr ? m->samplerDescMirror : nullptr,
                 cb->device->samplerDescTableGpu};
}

// Also cleans up after an allocation where just one of the two blocks succeeded. Nulling the slots
// makes a second call harmless and lets the next update allocate again.
void freeBoth(const VkAllocationCallbacks &a, const Table &t) {
    if (*t.entries != nullptr)
        a.pfnFree(a.pUserData, *t.entries);
    if (*t.mask != nullptr)
        a.pfnFree(a.pUserData, *t.mask);
    *t.entries = nullptr;
    *t.mask = nullptr;
    *t.dirty = 0;
}

// Records one address on the CPU side only; the GPU table changes when the words staged by program
// run. Setting the same index again before that simply replaces the address.
VkResult update(__vkCommandBuffer *cb, const Table &t, const VkDeviceMemory *memory,
                uint32_t index) {
    if (index >= t.usable || memory == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(*memory);
    if (mem == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    const VkAllocationCallbacks &a = cb->commandPool->allocator;
    // Allocated on first use, so a command buffer that changes no entry pays nothing. The blocks
    // then stay until varno5_releaseDescAddrTempTables.
    if (*t.entries == nullptr || *t.mask == nullptr) {
        const size_t tableBytes = t.entryCount * 4u;
        // One bit per entry: 64 entries take 8 bytes, which is two mask words.
        const size_t maskBytes = t.entryCount / 8u;
        *t.entries = static_cast<uint32_t *>(
            a.pfnAllocation(a.pUserData, tableBytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
        *t.mask = static_cast<uint32_t *>(
            a.pfnAllocation(a.pUserData, maskBytes, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
        if (*t.entries == nullptr || *t.mask == nullptr) {
            freeBoth(a, t);
            // -1 is VK_ERROR_OUT_OF_HOST_MEMORY.
            return static_cast<VkResult>(-1);
        }
        std::memset(*t.entries, 0, tableBytes);
        std::memset(*t.mask, 0, maskBytes);
    }
    // Table entries are 32 bits wide, so only the low half of the GPU address is kept.
    const uint32_t address = static_cast<uint32_t>(mem->gpuAddress);
    (*t.entries)[index] = address;
    (*t.mask)[index / 32u] |= 1u << (index % 32u);
    *t.dirty = 1;
    // The mirror belongs to the device and is shared by its command buffers, which may be recorded
    // on different threads. The relaxed atomic keeps each entry whole but orders nothing else.
    if (t.mirror != nullptr)
        __atomic_store_n(&t.mirror[index], address, __ATOMIC_RELAXED);
    return VK_SUCCESS;
}

bool pending(const uint32_t *mask, uint32_t e) {
    return (mask[e / 32u] >> (e % 32u)) & 1u;
}

/* The value a 64-bit write gives entry e: this command buffer's when
 * pending, else the last address any command buffer gave it. */
uint32_t valueOf(const Table &t, uint32_t e) {
    if (pending(*t.mask, e))
        return (*t.entries)[e];
    return t.mirror != nullptr ? __atomic_load_n(&t.mirror[e], __ATOMIC_RELAXED) : 0u;
}

// Writes its words at *cursor and moves the cursor past them, so the caller must provide the room.
// With nothing pending the cursor stays where it is.
void program(__vkCommandBuffer *cb, const Table &t, uint32_t **cursor) {
    if (cursor == nullptr || *cursor == nullptr || *t.mask == nullptr || *t.entries == nullptr)
        return;
    uint32_t any = 0;
    for (uint32_t w = 0; w < t.maskWords; ++w)
        any |= (*t.mask)[w];
    if (any == 0) {
        *t.dirty = 0;
        return;
    }
    __vkDevice *dev = cb->device;
    const varno5_chipModule *m = dev->chipModule;
    // Without a chip module there is no core mask to spread over, so the core selection is left
    // out.
    const bool multi = varno5_feature(dev->row3d, HW_FEATURE_BLT_MULTI_CORE) != 0 && m != nullptr;
    const uint32_t coreMask = m != nullptr ? m->coreMask : 0u;
    varno5_words words{*cursor, 0};
    varno5_words *v = &words;

    /* Entry pairs, spread over the cores in round robin. */
    uint32_t toUse = 0, used = 0;
    for (uint32_t w = 0; w < t.maskWords; ++w) {
        uint32_t bits = (*t.mask)[w];
        while (bits != 0) {
            const uint32_t b = static_cast<uint32_t>(__builtin_ctz(bits));
            // Writes are 64 bits wide, so the index is rounded down to even. With w = 1 and b = 5,
            // entry 37 gives pair 36, and bits 4 and 5 are both cleared so the pair is written
            // once. An even start keeps both bits in the same mask word.
            const uint32_t pair = (w * 32u + b) & ~1u;
            bits &= ~(3u << (pair % 32u));
            if (multi) {
                // Refills once every core has had a turn: with mask 0b101 the pairs go to cores 0,
                // 2, 0, 2 and so on.
                if (toUse == 0)
                    toUse = coreMask;
                if (toUse != 0) {
                    const uint32_t core = static_cast<uint32_t>(__builtin_ctz(toUse));
                    toUse &= ~(1u << core);
                    used |= 1u << core;
                    varno5_load(v, HW_BLT_CORE_MASK, (1u << core) & 0xFFu);
                }
            }
            varno5_load(v, HW_BLT_MEM_ADDRESS, t.gpuBase + 4u * pair);
            // The odd entry is the high half. If only one of the two is pending, valueOf supplies
            // the other's current address so that the wide write does not destroy it.
            varno5_load(v, HW_BLT_MEM_HIGH, valueOf(t, pair + 1u));
            varno5_load(v, HW_BLT_MEM_LOW, valueOf(t, pair));
        }
    }
    // The loop leaves just the last core selected; this selects all cores that were given a pair
    // before the lock and stall that follow.
    if (multi && used != 0)
        varno5_load(v, HW_BLT_CORE_MASK, used & 0xFFu);
    varno5_load(v, HW_BLT_LOCK, 1);
    varno5_semaStall(v, kToken);
    varno5_load(v, HW_BLT_LOCK, 0);

    /* Reload commands, one pair per run of pending entries in a word. */
    for (uint32_t w = 0; w < t.maskWords; ++w) {
        // The mask is read a second time here, which is why the write loop works on a copy and the
        // words are cleared only at the end of this loop.
        uint32_t bits = (*t.mask)[w];
        while (bits != 0) {
            const uint32_t start = static_cast<uint32_t>(__builtin_ctz(bits));
            uint32_t length = 0;
            // Runs stop at the word boundary: entries 30 to 33 become a run of 2 from 30 and
            // another of 2 from 32.
            while (start + length < 32u && ((bits >> (start + length)) & 1u))
                ++length;
            const uint32_t first = w * 32u + start;
            const uint32_t value = hw_sh_desc_flush_entry(first) | hw_sh_desc_flush_count(length);
            varno5_load(v, HW_SH_DESC_FLUSH, value | kReloadFirst);
            varno5_load(v, HW_SH_DESC_FLUSH, value | kReloadSecond);
            // A run reaching bit 31 ends the word. The separate case also avoids shifting by 32
            // when all bits are set, which C++ leaves undefined. Otherwise start 4 and length 3
            // clear 0x70.
            bits = length + start >= 32u ? 0u : bits & ~(((1u << length) - 1u) << start);
        }
        (*t.mask)[w] = 0;
    }
    *t.dirty = 0;
    *cursor += words.n;
}

} // namespace

VkResult varno5_helper_updateTextureDescAddrTempTable(__vkCommandBuffer *cb,
                                                      const VkDeviceMemory *descriptorMemory,
                                                      uint32_t index) {
    if (cb == nullptr || cb->chip == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    return update(cb, textureTable(cb), descriptorMemory, index);
}

VkResult varno5_helper_updateSamplerDescAddrTempTable(__vkCommandBuffer *cb,
                                                      const VkDeviceMemory *descriptorMemory,
                                                      uint32_t index) {
    if (cb == nullptr || cb->chip == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    return update(cb, samplerTable(cb), descriptorMemory, index);
}

void varno5_helper_programTextureDescAddrTable(__vkCommandBuffer *cb, uint32_t **cursor) {
    if (cb != nullptr && cb->chip != nullptr)
        program(cb, textureTable(cb), cursor);
}

void varno5_helper_programSamplerDescAddrTable(__vkCommandBuffer *cb, uint32_t **cursor) {
    if (cb != nullptr && cb->chip != nullptr)
        program(cb, samplerTable(cb), cursor);
}

// Drops entries still pending, so program must run first if they are to reach the GPU table. The
// blocks go back to the command pool's allocator, the one update took them from.
void varno5_releaseDescAddrTempTables(__vkCommandBuffer *cb) {
    if (cb == nullptr || cb->chip == nullptr)
        return;
    const VkAllocationCallbacks &a = cb->commandPool->allocator;
    freeBoth(a, textureTable(cb));
    freeBoth(a, samplerTable(cb));
}
