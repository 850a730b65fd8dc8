/* The simulated GPU's front end: parses every committed command stream by
 * the rules of kal_cmdstream.h and counts the streams that break them. It
 * keeps no register state yet; it is where the front end's execution grows. */
#include <atomic>
#include <cstring>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"

namespace {

std::atomic<size_t> g_undecodable{0};
std::atomic<size_t> g_droppedWrites{0};
std::atomic<size_t> g_hungWaits{0};

/* Latched registers of the two memory-write paths: the address and the
 * high half that a load of the low half completes. */
struct MemoryWrite {
    uint32_t address = 0;
    uint32_t high = 0;
};

void writeU64(void *at, uint64_t value) {
    /* Host threads poll these words atomically (semaphore counters, slots). */
    if ((reinterpret_cast<uintptr_t>(at) & 7u) == 0)
        __atomic_store_n(static_cast<uint64_t *>(at), value, __ATOMIC_RELEASE);
    else
        std::memcpy(at, &value, 8);
}

/* Words of a command by opcode, 0 for an opcode outside the table (state
 * loads are sized from their count field). */
uint32_t fixedWords(uint32_t opcode) {
    switch (opcode) {
    case KAL_CMD_STALL:
    case KAL_CMD_CHIP_SELECT:
    case KAL_CMD_WAIT_FENCE:
    case KAL_CMD_DRAW_INDIRECT:
    case KAL_CMD_DISPATCH_INDIRECT:
    case KAL_CMD_POST_DRAW:
        return 2;
    case KAL_CMD_DRAW:
        return 4;
    case KAL_CMD_DRAW_INSTANCED:
        return 6;
    default:
        return 0;
    }
}

/* Words the format fixes to zero: the last word of draws, the second word
 * of chip selects and post-draw commands, the bits of a fence wait's first
 * word outside its compare bit and unit. */
bool reservedWordsClear(const uint32_t *w, uint32_t opcode) {
    switch (opcode) {
    case KAL_CMD_WAIT_FENCE:
        return (w[0] & 0x07FFFFFFu & ~(KAL_CMD_WAIT_COMPARE | 0xFFFFu)) == 0;
    case KAL_CMD_CHIP_SELECT:
    case KAL_CMD_POST_DRAW:
        return w[1] == 0;
    case KAL_CMD_DRAW:
        return w[3] == 0;
    case KAL_CMD_DRAW_INSTANCED:
        return w[5] == 0;
    default:
        return true;
    }
}

kal_cmdstream_error fail(kal_cmdstream_error e, size_t word, size_t *errorWord) {
    if (errorWord != nullptr)
        *errorWord = word;
    return e;
}

} // namespace

uint32_t kal_cmdstream_load_words(uint32_t count) {
    return 1u + count + ((count & 1u) == 0 ? 1u : 0u);
}

kal_cmdstream_error kal_cmdstream_decode(const uint32_t *words, size_t wordCount,
                                         const uint8_t *mask, size_t maskCount, kal_cmd *out,
                                         size_t capacity, size_t *decoded, size_t *errorWord) {
    size_t found = 0;
    if (decoded != nullptr)
        *decoded = 0;
    if ((wordCount & 1u) != 0)
        return fail(KAL_CMDSTREAM_ODD_LENGTH, wordCount, errorWord);
    if (mask != nullptr && maskCount != wordCount / 2)
        return fail(KAL_CMDSTREAM_MASK_LENGTH, 0, errorWord);
    size_t pos = 0;
    while (pos < wordCount) {
        const uint32_t first = words[pos];
        const uint32_t opcode = first >> 27;
        kal_cmd cmd{};
        cmd.opcode = opcode;
        cmd.offset = static_cast<uint32_t>(pos);
        if (opcode == KAL_CMD_LOAD_STATE) {
            cmd.reg = first & 0xFFFFu;
            cmd.count = (first >> 16) & 0x3FFu;
            cmd.fixedPoint = (first & KAL_CMD_LOAD_FIXED_POINT) != 0 ? 1u : 0u;
            if (cmd.count == 0)
                return fail(KAL_CMDSTREAM_BAD_COUNT, pos, errorWord);
            cmd.wordCount = kal_cmdstream_load_words(cmd.count);
        } else {
            cmd.wordCount = fixedWords(opcode);
            if (cmd.wordCount == 0)
                return fail(KAL_CMDSTREAM_BAD_OPCODE, pos, errorWord);
        }
        /* Checked as a difference so that no sum can wrap. */
        if (cmd.wordCount > wordCount - pos)
            return fail(KAL_CMDSTREAM_TRUNCATED, pos, errorWord);
        if (opcode == KAL_CMD_LOAD_STATE && (cmd.count & 1u) == 0 &&
            words[pos + cmd.count + 1] != KAL_CMD_FILLER)
            return fail(KAL_CMDSTREAM_BAD_FILLER, pos + cmd.count + 1, errorWord);
        if (!reservedWordsClear(words + pos, opcode))
            return fail(KAL_CMDSTREAM_BAD_RESERVED, pos, errorWord);
        cmd.arg = cmd.wordCount > 1 ? words[pos + 1] : 0;
        if (out != nullptr) {
            if (found >= capacity)
                return fail(KAL_CMDSTREAM_OUT_OF_ROOM, pos, errorWord);
            out[found] = cmd;
        }
        ++found;
        if (decoded != nullptr)
            *decoded = found;
        pos += cmd.wordCount;
    }
    return KAL_CMDSTREAM_OK;
}

kal_cmdstream_error kal_gpu_testctl_decode_commit(size_t i, uint32_t record, kal_cmd *out,
                                                  size_t capacity, size_t *decoded,
                                                  size_t *errorWord) {
    if (decoded != nullptr)
        *decoded = 0;
    std::vector<uint32_t> words;
    if (!kal_gpu::commitStream(i, record, &words))
        return fail(KAL_CMDSTREAM_TRUNCATED, 0, errorWord);
    return kal_cmdstream_decode(words.data(), words.size(), nullptr, 0, out, capacity, decoded,
                                errorWord);
}

size_t kal_gpu_testctl_dropped_memory_writes(void) {
    return g_droppedWrites.load();
}

size_t kal_gpu_testctl_hung_waits(void) {
    return g_hungWaits.load();
}

size_t kal_gpu_testctl_undecodable_commits(void) {
    return g_undecodable.load();
}

namespace kal_gpu {

void frontEndParse(const uint32_t *words, size_t count, bool valid) {
    if (!valid || kal_cmdstream_decode(words, count, nullptr, 0, nullptr, 0, nullptr, nullptr) !=
                      KAL_CMDSTREAM_OK)
        ++g_undecodable;
}

void frontEndReset() {
    bltReset();
    g_undecodable = 0;
    g_droppedWrites = 0;
    g_hungWaits = 0;
}

void frontEndExecute(const uint32_t *words, size_t count, GpuToCpu toCpu, void *context) {
    MemoryWrite plain, blt;
    /* BLT engine registers of this stream (0x5000 + index). */
    uint32_t bltRegs[KAL_REG_BLT_LAST - KAL_REG_BLT_FIRST + 1] = {};
    size_t pos = 0;
    while (pos < count) {
        kal_cmd cmd{};
        size_t one = 0;
        /* The stream decoded already; each command is taken on its own. */
        const uint32_t opcode = words[pos] >> 27;
        const uint32_t n = opcode == KAL_CMD_LOAD_STATE
                               ? kal_cmdstream_load_words((words[pos] >> 16) & 0x3FFu)
                               : fixedWords(opcode);
        if (n == 0 || n > count - pos ||
            kal_cmdstream_decode(words + pos, n, nullptr, 0, &cmd, 1, &one, nullptr) !=
                KAL_CMDSTREAM_OK)
            return;
        if (opcode == KAL_CMD_WAIT_FENCE && (words[pos] & KAL_CMD_WAIT_COMPARE) == 0) {
            /* The stream runs in order at commit: the slot holds what the
             * host and the words before this one wrote. */
            const void *at = toCpu(context, words[pos + 1]);
            uint64_t value = 0;
            if (at != nullptr && (reinterpret_cast<uintptr_t>(at) & 7u) == 0)
                value = __atomic_load_n(static_cast<const uint64_t *>(at), __ATOMIC_ACQUIRE);
            else if (at != nullptr)
                std::memcpy(&value, at, 8);
            if (value == 0)
                ++g_hungWaits;
        }
        if (opcode == KAL_CMD_LOAD_STATE) {
            for (uint32_t i = 0; i < cmd.count; ++i) {
                const uint32_t reg = cmd.reg + i;
                const uint32_t value = words[pos + 1 + i];
                MemoryWrite *path = nullptr;
                if (reg >= KAL_REG_BLT_FIRST && reg <= KAL_REG_BLT_LAST) {
                    bltRegs[reg - KAL_REG_BLT_FIRST] = value;
                    if (reg == KAL_REG_BLT_START)
                        bltRun(bltRegs, value, toCpu, context);
                }
                if (reg == KAL_REG_MEM_WRITE_ADDRESS)
                    plain.address = value;
                else if (reg == KAL_REG_MEM_WRITE_HIGH)
                    plain.high = value;
                else if (reg == KAL_REG_BLT_MEM_ADDRESS)
                    blt.address = value;
                else if (reg == KAL_REG_BLT_MEM_HIGH)
                    blt.high = value;
                else if (reg == KAL_REG_MEM_WRITE_LOW)
                    path = &plain;
                else if (reg == KAL_REG_BLT_MEM_LOW)
                    path = &blt;
                if (path == nullptr)
                    continue;
                void *at = toCpu(context, path->address);
                if (at == nullptr)
                    ++g_droppedWrites;
                else
                    writeU64(at, (static_cast<uint64_t>(path->high) << 32) | value);
            }
        }
        pos += n;
    }
}

} // namespace kal_gpu
