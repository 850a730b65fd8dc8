/* The simulated GPU's front end: parses every committed command stream by
 * the rules of kal_cmdstream.h and counts the streams that break them; runs
 * the memory writes of valid streams, keeps a register file per GPU core
 * and logs the work it starts with the registers at that moment. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kal_lasting.h"
#include "kal_cmdstream.h"
#include "kal_shader_core.h"
#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"

namespace {

std::atomic<size_t> g_undecodable{0};
std::atomic<size_t> g_droppedWrites{0};
/* State loads outside the hardware vocabulary: a register it does not name,
 * or a value that does not fit the register's fields. */
std::atomic<size_t> g_unnamedLoads{0};
std::atomic<uint32_t> g_firstUnnamed{0};
/* The distinct registers of those loads, sorted, at most
 * kUnnamedRegistersKept of them. */
constexpr size_t kUnnamedRegistersKept = 64;
std::mutex g_unnamedLock;
kal::Lasting<std::vector<uint32_t>> g_unnamedRegistersStore; /* kal_lasting.h */
std::vector<uint32_t> &g_unnamedRegisters = *g_unnamedRegistersStore;

void keepUnnamed(uint32_t reg) {
    std::lock_guard<std::mutex> g(g_unnamedLock);
    const auto at = std::lower_bound(g_unnamedRegisters.begin(), g_unnamedRegisters.end(), reg);
    if ((at == g_unnamedRegisters.end() || *at != reg) &&
        g_unnamedRegisters.size() < kUnnamedRegistersKept)
        g_unnamedRegisters.insert(at, reg);
}
std::atomic<size_t> g_hungWaits{0};

/* GPU cores a register file is kept for (the stand-in's limit). */
constexpr uint32_t kCores = 8;
constexpr uint32_t kRegBltStart = HW_BLT_COMMAND;

/* Register addresses are 16 bits. */
constexpr uint32_t kRegisters = HW_CMD_LOAD_STATE_ADDRESS__MASK + 1u;

struct LoggedWork {
    kal_gpu_work info;
    std::vector<std::pair<uint32_t, uint32_t>> regs; /* in first-write order */
};

/* One core's registers: values by address, and the addresses loaded since
 * the last reset in the order of their first load. */
struct RegisterFile {
    std::vector<uint32_t> value = std::vector<uint32_t>(kRegisters, 0);
    std::vector<uint8_t> loaded = std::vector<uint8_t>(kRegisters, 0);
    std::vector<uint32_t> order;
    /* The masked configuration registers as their loads left them. */
    uint32_t colorConfig = 0;
    uint32_t maskedConfig = 0;
    uint32_t cull = 0;
    void set(uint32_t reg, uint32_t v) {
        if (loaded[reg] == 0) {
            loaded[reg] = 1;
            order.push_back(reg);
        }
        value[reg] = v;
        if (reg == HW_PE_COLOR_CONFIG)
            colorConfig = kal_gpu::maskedMerge(reg, colorConfig, v);
        if (reg == HW_PE_MASKED_CONFIG)
            maskedConfig = kal_gpu::maskedMerge(reg, maskedConfig, v);
        if (reg == HW_PA_CULL)
            cull = kal_gpu::maskedMerge(reg, cull, v);
    }
    void clear() {
        for (uint32_t r : order)
            loaded[r] = 0;
        order.clear();
    }
    /* Forgets count registers from first (a launch consumed them). */
    void forget(uint32_t first, uint32_t count) {
        for (uint32_t r = first; r < first + count && r < kRegisters; ++r)
            loaded[r] = 0;
        order.erase(std::remove_if(order.begin(), order.end(),
                                   [&](uint32_t r) { return r >= first && r < first + count; }),
                    order.end());
    }
};

/* Register files, the work log and the stream counter. */
struct FrontEnd {
    std::mutex mutex;
    RegisterFile regs[kCores];
    std::deque<LoggedWork> work;
    uint32_t streams = 0;
};

/* Freed when the library goes, not by an exit handler of its own: work may
 * still be submitted from an exit handler of the application
 * (kal_lasting.h). */
FrontEnd &frontEnd() {
    static kal::Lasting<FrontEnd> fe;
    return *fe;
}

uint32_t lowestCore(uint32_t select) {
    for (uint32_t c = 0; c < kCores; ++c)
        if ((select >> c & 1u) != 0)
            return c;
    return 0;
}

/* Logs work of a stream started on the lowest selected core (caller holds
 * the mutex). */
void logWork(FrontEnd &fe, kal_gpu_work info, uint32_t select, uint32_t stream) {
    info.core = lowestCore(select);
    info.stream = stream;
    const RegisterFile &file = fe.regs[info.core];
    std::vector<std::pair<uint32_t, uint32_t>> regs;
    if (fe.work.size() >= KAL_GPU_TESTCTL_LOG_LIMIT) {
        regs = std::move(fe.work.front().regs); /* reuse the oldest entry's storage */
        fe.work.pop_front();
    }
    regs.resize(file.order.size());
    for (size_t i = 0; i < file.order.size(); ++i)
        regs[i] = {file.order[i], file.value[file.order[i]]};
    fe.work.push_back(LoggedWork{info, std::move(regs)});
}

/* Copies words u32 values of an indirect record at a GPU address; false
 * when no live node holds all of it. */
bool readRecord(kal_gpu::GpuToCpu toCpu, void *context, uint32_t address, uint32_t words,
                uint32_t *out) {
    const uint64_t last = uint64_t{address} + uint64_t{words} * 4u - 1u;
    if (last > 0xFFFFFFFFull)
        return false;
    const void *first = toCpu(context, address);
    const void *end = toCpu(context, static_cast<uint32_t>(last));
    /* Nodes are contiguous host memory: both ends in the same node. */
    if (first == nullptr || end == nullptr ||
        static_cast<const uint8_t *>(end) - static_cast<const uint8_t *>(first) !=
            static_cast<ptrdiff_t>(words * 4u - 1u))
        return false;
    std::memcpy(out, first, words * 4u);
    return true;
}

/* Fills an indirect work entry from its record in memory. */
void readIndirect(kal_gpu_work *k, kal_gpu::GpuToCpu toCpu, void *context) {
    uint32_t r[5] = {};
    if (k->kind == HW_CMD_DISPATCH_INDIRECT) {
        if (!readRecord(toCpu, context, k->address, 3, r))
            return;
        k->groups[0] = r[0];
        k->groups[1] = r[1];
        k->groups[2] = r[2];
    } else if (k->indexed != 0) {
        if (!readRecord(toCpu, context, k->address, 5, r))
            return;
        k->count = r[0];
        k->instanceCount = r[1];
        k->firstIndex = r[2];
        k->first = r[3];
        k->firstInstance = r[4];
    } else {
        if (!readRecord(toCpu, context, k->address, 4, r))
            return;
        k->count = r[0];
        k->instanceCount = r[1];
        k->first = r[2];
        k->firstInstance = r[3];
    }
    k->recordRead = 1;
}

/* The work a non-load command starts, decoded by the kal_cmdstream.h
 * table; false for commands that start none. */
bool workOf(const uint32_t *w, uint32_t opcode, kal_gpu_work *out) {
    kal_gpu_work k{};
    k.kind = opcode;
    switch (opcode) {
    case HW_CMD_DRAW:
    case HW_CMD_DRAW_INSTANCED:
        k.indexed = hw_cmd_draw_indexed_get(w[0]);
        k.primitive = hw_cmd_draw_primitive_get(w[0]);
        k.instanceCount = hw_cmd_draw_instances_low_get(w[0]) |
                          (w[1] >> HW_DRAW_INSTANCES_HIGH_SHIFT) << HW_DRAW_INSTANCES_LOW_BITS;
        k.count = w[1] & HW_DRAW_COUNT_MASK;
        k.first = w[2];
        if (opcode == HW_CMD_DRAW_INSTANCED) {
            k.firstInstance = w[3];
            k.firstIndex = w[4];
        }
        break;
    case HW_CMD_DRAW_INDIRECT:
        k.indexed = (w[0] >> 8) & 1u;
        k.primitive = w[0] & 0xFu;
        k.address = w[1];
        break;
    case HW_CMD_DISPATCH_INDIRECT:
        k.address = w[1];
        break;
    default:
        return false;
    }
    *out = k;
    return true;
}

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
    case HW_CMD_NOP:
    case HW_CMD_STALL:
    case HW_CMD_CHIP_SELECT:
    case HW_CMD_WAIT_FENCE:
    case HW_CMD_DRAW_INDIRECT:
    case HW_CMD_DISPATCH_INDIRECT:
    case HW_CMD_POST_DRAW:
        return 2;
    case HW_CMD_DRAW:
        return 4;
    case HW_CMD_DRAW_INSTANCED:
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
    case HW_CMD_WAIT_FENCE:
        return (w[0] & ~(HW_CMD_OPCODE__MASK | HW_CMD_WAIT_FENCE_COMPARE__MASK |
                         HW_CMD_WAIT_FENCE_UNIT__MASK)) == 0;
    case HW_CMD_NOP:
    case HW_CMD_CHIP_SELECT:
    case HW_CMD_POST_DRAW:
        return w[1] == 0;
    case HW_CMD_DRAW:
        return w[3] == 0;
    case HW_CMD_DRAW_INSTANCED:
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
        if (opcode == HW_CMD_LOAD_STATE) {
            cmd.reg = hw_cmd_load_state_address_get(first);
            cmd.count = hw_cmd_load_state_count_get(first);
            cmd.fixedPoint = (first & HW_CMD_LOAD_STATE_FIXED_POINT__MASK) != 0 ? 1u : 0u;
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
        if (opcode == HW_CMD_LOAD_STATE && (cmd.count & 1u) == 0 &&
            words[pos + cmd.count + 1] != HW_FILLER)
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

size_t kal_gpu_testctl_unnamed_loads(uint32_t *firstRegister) {
    if (firstRegister != nullptr)
        *firstRegister = g_firstUnnamed.load();
    return g_unnamedLoads.load();
}

size_t kal_gpu_testctl_unnamed_registers(uint32_t *registers, size_t capacity) {
    std::lock_guard<std::mutex> g(g_unnamedLock);
    for (size_t i = 0; registers != nullptr && i < capacity && i < g_unnamedRegisters.size(); ++i)
        registers[i] = g_unnamedRegisters[i];
    return g_unnamedRegisters.size();
}

size_t kal_gpu_testctl_hung_waits(void) {
    return g_hungWaits.load();
}

size_t kal_gpu_testctl_undecodable_commits(void) {
    return g_undecodable.load();
}

size_t kal_gpu_testctl_work_count(void) {
    FrontEnd &fe = frontEnd();
    std::lock_guard<std::mutex> lock(fe.mutex);
    return fe.work.size();
}

int kal_gpu_testctl_work(size_t i, kal_gpu_work *out) {
    FrontEnd &fe = frontEnd();
    std::lock_guard<std::mutex> lock(fe.mutex);
    if (i >= fe.work.size() || out == nullptr)
        return -1;
    *out = fe.work[i].info;
    return 0;
}

int kal_gpu_testctl_work_register(size_t i, uint32_t reg, uint32_t *value) {
    FrontEnd &fe = frontEnd();
    std::lock_guard<std::mutex> lock(fe.mutex);
    if (i >= fe.work.size() || value == nullptr)
        return -1;
    for (const auto &r : fe.work[i].regs) {
        if (r.first == reg) {
            *value = r.second;
            return 0;
        }
    }
    return -1;
}

namespace kal_gpu {

uint64_t gpuClock() {
    /* Nanoseconds of the host's monotonic clock since the first read; no
     * two reads give the same value, so work that runs later always gets
     * a later time. */
    static const auto origin = std::chrono::steady_clock::now();
    static std::atomic<uint64_t> last{0};
    const uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::steady_clock::now() - origin)
                                                   .count());
    uint64_t seen = last.load();
    uint64_t next = 0;
    do
        next = std::max(now, seen + 1);
    while (!last.compare_exchange_weak(seen, next));
    return next;
}

bool frontEndParse(const uint32_t *words, size_t count, bool valid) {
    if (!valid || kal_cmdstream_decode(words, count, nullptr, 0, nullptr, 0, nullptr, nullptr) !=
                      KAL_CMDSTREAM_OK) {
        ++g_undecodable;
        FrontEnd &fe = frontEnd();
        std::lock_guard<std::mutex> lock(fe.mutex);
        ++fe.streams; /* a stream that breaks the rules runs not at all */
        return false;
    }
    return true;
}

void frontEndReset() {
    bltReset();
    rsReset();
    occlusionReset();
    g_undecodable = 0;
    g_droppedWrites = 0;
    g_unnamedLoads = 0;
    g_firstUnnamed = 0;
    {
        std::lock_guard<std::mutex> g(g_unnamedLock);
        g_unnamedRegisters.clear();
    }
    g_hungWaits = 0;
    FrontEnd &fe = frontEnd();
    std::lock_guard<std::mutex> lock(fe.mutex);
    for (auto &r : fe.regs)
        r.clear();
    fe.work.clear();
    fe.streams = 0;
}

void frontEndFreeLog() {
    FrontEnd &fe = frontEnd();
    std::lock_guard<std::mutex> lock(fe.mutex);
    std::deque<LoggedWork>().swap(fe.work);
}

void frontEndLogFootprint(size_t *blocks, size_t *bytes) {
    FrontEnd &fe = frontEnd();
    std::lock_guard<std::mutex> lock(fe.mutex);
    size_t heap = fe.work.size() * sizeof(LoggedWork);
    for (const LoggedWork &w : fe.work)
        heap += w.regs.capacity() * sizeof(w.regs[0]);
    *blocks = fe.work.size();
    *bytes = heap;
}

/* A stream on its way through the front end: its words, the cores it
 * runs on, where it stands and what it latched so far. */
struct StreamRun {
    std::vector<uint32_t> words;
    uint32_t cores = 0;  /* the commit's cores among those present */
    uint32_t own = 0;    /* the cores whose copy of the stream this is */
    uint32_t select = 0; /* the last chip select among cores */
    uint32_t stream = 0; /* committed stream number */
    size_t pos = 0;      /* next word to run */
    MemoryWrite plain, blt;
    /* BLT engine registers of this stream (HW_BLT_SRC_ADDRESS + index), per GPU; made
     * at the stream's first BLT load. */
    std::unique_ptr<BltRegisters[]> bltRegs;
};

std::shared_ptr<StreamRun> frontEndBegin(const uint32_t *words, size_t count, uint32_t coreMask,
                                         uint32_t gpuMask, uint32_t streamCores) {
    auto run = std::make_shared<StreamRun>();
    run->words.assign(words, words + count);
    gpuMask &= (1u << kCores) - 1u;
    if (gpuMask == 0)
        gpuMask = 1;
    /* The cores the commit runs on among those present (none given: all
     * present); chip selects choose among them. */
    run->cores = (coreMask & gpuMask) != 0 ? coreMask & gpuMask : gpuMask;
    run->select = run->cores;
    run->own = (streamCores & run->cores) != 0 ? streamCores & run->cores : run->cores;
    FrontEnd &fe = frontEnd();
    std::lock_guard<std::mutex> lock(fe.mutex);
    run->stream = fe.streams++;
    return run;
}

uint32_t frontEndCores(const StreamRun &run) {
    return run.cores;
}

size_t frontEndPosition(const StreamRun &run) {
    return run.pos;
}

/* Whether the fence wait at w lets the stream on: a binary wait once the
 * u64 at its address is not 0, a compare wait once it reaches the value of
 * the wait registers of the selected core. */
bool waitSatisfied(const FrontEnd &fe, const uint32_t *w, uint32_t select, GpuToCpu toCpu,
                   void *context, uint64_t *seen) {
    const void *at = toCpu(context, w[1]);
    uint64_t value = 0;
    if (at != nullptr && (reinterpret_cast<uintptr_t>(at) & 7u) == 0)
        value = __atomic_load_n(static_cast<const uint64_t *>(at), __ATOMIC_ACQUIRE);
    else if (at != nullptr)
        std::memcpy(&value, at, 8);
    *seen = value;
    if ((w[0] & HW_CMD_WAIT_FENCE_COMPARE__MASK) == 0)
        return value != 0;
    const RegisterFile &file = fe.regs[lowestCore(select)];
    const uint64_t wanted =
        static_cast<uint64_t>(file.value[HW_FE_WAIT_HIGH]) << 32 | file.value[HW_FE_WAIT_LOW];
    return value >= wanted;
}

bool frontEndRun(StreamRun &run, GpuToCpu toCpu, void *context, bool stopAtWaits) {
    const uint32_t *words = run.words.data();
    const size_t count = run.words.size();
    const uint32_t cores = run.cores;
    const uint32_t own = run.own;
    uint32_t &select = run.select;
    size_t &pos = run.pos;
    MemoryWrite &plain = run.plain;
    MemoryWrite &blt = run.blt;
    std::unique_ptr<BltRegisters[]> &bltRegs = run.bltRegs;
    FrontEnd &fe = frontEnd();
    std::lock_guard<std::mutex> lock(fe.mutex);
    while (pos < count) {
        /* The whole stream decoded already (frontEndParse). */
        const uint32_t opcode = words[pos] >> 27;
        const uint32_t loadCount = (words[pos] >> 16) & 0x3FFu;
        const uint32_t n =
            opcode == HW_CMD_LOAD_STATE ? kal_cmdstream_load_words(loadCount) : fixedWords(opcode);
        if (n == 0 || n > count - pos) {
            pos = count;
            return true;
        }
        if (opcode == HW_CMD_WAIT_FENCE) {
            /* The memory holds what the host, the words before this one and
             * the work of other GPUs that ran already wrote. */
            uint64_t value = 0;
            const bool satisfied = waitSatisfied(fe, words + pos, select, toCpu, context, &value);
            if (!satisfied && stopAtWaits)
                return false; /* stays at the wait */
            if ((words[pos] & HW_CMD_WAIT_FENCE_COMPARE__MASK) == 0 && value == 0)
                ++g_hungWaits;
        }
        kal_gpu_work work{};
        if (opcode == HW_CMD_CHIP_SELECT) {
            select = words[pos] & cores;
        } else if (workOf(words + pos, opcode, &work)) {
            if (opcode == HW_CMD_DRAW_INDIRECT || opcode == HW_CMD_DISPATCH_INDIRECT)
                readIndirect(&work, toCpu, context);
            logWork(fe, work, select, run.stream);
            if (opcode != HW_CMD_DISPATCH_INDIRECT) {
                /* A draw runs on the GPUs the chip select chose: in the
                 * stream copy of a GPU among them, once. */
                if ((select & own) != 0) {
                    const RegisterFile &file = fe.regs[lowestCore(select & own)];
                    uint64_t samples = 0;
                    if (drawExecute(work, file.value.data(), file.loaded.data(), file.colorConfig,
                                    file.maskedConfig, file.cull, toCpu, context, &samples))
                        occlusionSamples(select, samples);
                }
                occlusionDraw(select);
            }
            /* An indirect dispatch launches over the record's groups (none
             * for a count of 0); a record outside memory is a fault. */
            if (opcode == HW_CMD_DISPATCH_INDIRECT && (select & own) != 0) {
                const RegisterFile &file = fe.regs[lowestCore(select & own)];
                if (work.recordRead == 0) {
                    deviceFault("indirect dispatch record at " + std::to_string(work.address) +
                                " lies outside GPU memory");
                } else if (work.groups[0] != 0 && work.groups[1] != 0 && work.groups[2] != 0) {
                    std::vector<uint32_t> value(file.value.begin(), file.value.end());
                    std::vector<uint8_t> loaded(file.loaded.begin(), file.loaded.end());
                    for (uint32_t k = 0; k < 3; ++k) {
                        value[HW_SH_GROUPS + k] = work.groups[k] - 1u;
                        loaded[HW_SH_GROUPS + k] = 1;
                    }
                    shaderLaunch(value.data(), loaded.data(), toCpu, context);
                    for (uint32_t c = 0; c < kCores; ++c)
                        if ((select >> c & 1u) != 0)
                            fe.regs[c].forget(HW_SH_IMAGE, HW_SH_CONSTANTS +
                                                               HW_SH_CONSTANTS__COUNT -
                                                               HW_SH_IMAGE);
                }
            }
        }
        if (opcode == HW_CMD_LOAD_STATE) {
            for (uint32_t i = 0; i < loadCount; ++i) {
                const uint32_t reg =
                    (hw_cmd_load_state_address_get(words[pos]) + i) & (kRegisters - 1);
                const uint32_t value = words[pos + 1 + i];
                const hw_reg_desc *named = hw_reg_find(reg);
                if (named == nullptr ||
                    !hw_value_fits(named->fields, named->fieldCount, value, nullptr)) {
                    if (g_unnamedLoads++ == 0)
                        g_firstUnnamed = reg;
                    keepUnnamed(reg);
                }
                for (uint32_t c = 0; c < kCores; ++c)
                    if ((select >> c & 1u) != 0)
                        fe.regs[c].set(reg, value);
                /* A launch runs on the GPUs the chip select chose: in the
                 * stream copy of a GPU among them, once. */
                if (reg == HW_SH_LAUNCH && value == HW_SH_LAUNCH_GO && (select & own) != 0) {
                    const RegisterFile &file = fe.regs[lowestCore(select & own)];
                    shaderLaunch(file.value.data(), file.loaded.data(), toCpu, context);
                    /* The launch consumed its resource descriptors: the next
                     * one binds only what its own words load. */
                    for (uint32_t c = 0; c < kCores; ++c)
                        if ((select >> c & 1u) != 0) {
                            fe.regs[c].forget(HW_SH_IMAGE, HW_SH_CONSTANTS +
                                                               HW_SH_CONSTANTS__COUNT -
                                                               HW_SH_IMAGE);
                            /* So do the texture units' descriptor addresses
                             * (both banks). */
                            fe.regs[c].forget(HW_SH_TX_ADDRESS, HW_SH_TX1_EXTRA +
                                                                    HW_SH_TX1_EXTRA__COUNT -
                                                                    HW_SH_TX_ADDRESS);
                        }
                }
                const bool rsKickNow = reg == HW_RS_KICK && value == HW_RS_KICK_GO;
                if (rsKickNow || reg == HW_RS_TS_FILL_SIZE) {
                    const RegisterFile &file = fe.regs[lowestCore(select)];
                    if (rsKickNow)
                        rsKick(file.value.data(), file.loaded.data(), toCpu, context);
                    else
                        rsTileStatusFill(file.value.data(), file.loaded.data(), toCpu, context);
                    /* End registers bound one operation: the next one is
                     * bounded only by what its own words load. */
                    for (uint32_t c = 0; c < kCores; ++c)
                        if ((select >> c & 1u) != 0) {
                            fe.regs[c].forget(HW_RS_SRC_END, 1);
                            fe.regs[c].forget(HW_RS_DST_END, 1);
                        }
                }
                if (reg == kRegBltStart && value >= 1 && value <= 4) {
                    kal_gpu_work start{};
                    start.kind = KAL_GPU_WORK_BLT_START;
                    start.count = value; /* the operation: clear, copy, linear copy, fill */
                    logWork(fe, start, select, run.stream);
                }
                if (reg == HW_SH_LAUNCH && value == KAL_GPU_DISPATCH_KICKOFF) {
                    kal_gpu_work dispatch{};
                    dispatch.kind = KAL_GPU_WORK_DISPATCH;
                    const RegisterFile &file = fe.regs[lowestCore(select)];
                    for (uint32_t k = 0; k < 3; ++k)
                        dispatch.groups[k] = file.value[HW_SH_GROUPS + k] + 1u;
                    logWork(fe, dispatch, select, run.stream);
                }
                if (reg == HW_FE_OQ_ADDRESS)
                    for (uint32_t c = 0; c < kCores; ++c)
                        if ((select >> c & 1u) != 0)
                            occlusionBegin(c);
                if (reg == HW_FE_OQ_END && value == HW_FE_OQ_END_STOP) {
                    uint32_t address[kCores];
                    uint8_t loaded[kCores];
                    for (uint32_t c = 0; c < kCores; ++c) {
                        address[c] = fe.regs[c].value[HW_FE_OQ_ADDRESS];
                        loaded[c] = fe.regs[c].loaded[HW_FE_OQ_ADDRESS];
                    }
                    const OcclusionEnd end = occlusionEnd(select, address, loaded, toCpu, context);
                    g_droppedWrites += end.dropped;
                    if (end.unexecutedDraws != 0) {
                        /* No count to report: the stream stops here, so
                         * nothing after it (the query's availability
                         * included) is written. */
                        deviceFault("occlusion query over a draw the GPU did not execute");
                        pos = count;
                        return true;
                    }
                }
                /* A timestamp is the clock when the front end reaches the
                 * load, written once by the stream copy of a selected GPU. */
                if (reg == HW_FE_TIMESTAMP && (select & own) != 0) {
                    void *at = toCpu(context, value);
                    if (at == nullptr)
                        ++g_droppedWrites;
                    else
                        writeU64(at, gpuClock());
                }
                MemoryWrite *path = nullptr;
                if (reg >= HW_BLT__FIRST && reg <= HW_BLT__LAST && !bltRegs)
                    bltRegs.reset(new BltRegisters[kCores]);
                if (reg >= HW_BLT__FIRST && reg <= HW_BLT__LAST)
                    for (uint32_t g = 0; g < kCores; ++g)
                        if ((select >> g & 1u) != 0)
                            bltRegs[g].write(reg, value, toCpu, context);
                if (reg == HW_FE_MEM_WRITE_ADDRESS)
                    plain.address = value;
                else if (reg == HW_FE_MEM_WRITE_HIGH)
                    plain.high = value;
                else if (reg == HW_BLT_MEM_ADDRESS)
                    blt.address = value;
                else if (reg == HW_BLT_MEM_HIGH)
                    blt.high = value;
                else if (reg == HW_FE_MEM_WRITE_LOW)
                    path = &plain;
                else if (reg == HW_BLT_MEM_LOW)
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
    return true;
}

} // namespace kal_gpu
