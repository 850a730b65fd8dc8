// The simulated GPU behind libKAL's device control, driven the way the
// kernel driver is: request blocks in, replies out, at fixed byte offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "kal_cmdstream.h"
#include "kal_gpu.h"
#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "kal_testctl.h"
#include "qx_chip_feature.h"
#include "vocabulary_loads.h"

namespace {

using icdtest::loadOne;
using icdtest::loadRun;

/* Chip select of the cores in mask, and its second word. */
constexpr uint32_t selectCores(uint32_t mask) {
    return HW_CMD_CHIP_SELECT_HEADER | (mask << HW_CMD_CHIP_SELECT_CORE_MASK__SHIFT);
}
/* A non-indexed triangle-list draw of one instance (then count, first, 0). */
constexpr uint32_t kDrawOne = HW_CMD_DRAW_HEADER |
                              HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST << HW_CMD_DRAW_PRIMITIVE__SHIFT |
                              1u << HW_CMD_DRAW_INSTANCES_LOW__SHIFT;
/* A fence wait of the front end: until the u64 is non-zero, or with
 * compare until it reaches the wait value registers. */
constexpr uint32_t waitFence(uint32_t compare) {
    return HW_CMD_WAIT_FENCE_HEADER | compare << HW_CMD_WAIT_FENCE_COMPARE__SHIFT |
           HW_CMD_WAIT_FENCE_UNIT_FRONT_END << HW_CMD_WAIT_FENCE_UNIT__SHIFT;
}

struct Block {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0);
    Block(uint32_t command, uint32_t hw = qxHARDWARE_3D, uint32_t core = 0) {
        put(0, command);
        put(4, hw);
        put(12, core);
        put(24, 1);
    }
    void put(size_t o, uint32_t v) { std::memcpy(&bytes[o], &v, 4); }
    void put64(size_t o, uint64_t v) { std::memcpy(&bytes[o], &v, 8); }
    uint32_t get(size_t o) const {
        uint32_t v;
        std::memcpy(&v, &bytes[o], 4);
        return v;
    }
    uint64_t get64(size_t o) const {
        uint64_t v;
        std::memcpy(&v, &bytes[o], 8);
        return v;
    }
    // Transport status; the request's own status is get(16).
    int32_t send(uint32_t in, uint32_t out) {
        return qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, bytes.data(), in, bytes.data(), out);
    }
};

// Video memory allocated and locked the way the driver does, released at
// the end of the scope: its handle, host address and 32-bit GPU address.
struct LockedNode {
    uint32_t handle = 0;
    uint64_t cpuAddress = 0;
    uint32_t gpu = 0;
    explicit LockedNode(uint64_t bytes) {
        Block a(qxHAL_ALLOCATE_VIDMEM);
        a.put64(40, bytes);
        EXPECT_EQ(a.send(80, 80), 0);
        handle = a.get(76);
        Block l(qxHAL_LOCK_VIDMEM);
        l.put(40, handle);
        EXPECT_EQ(l.send(88, 88), 0);
        gpu = static_cast<uint32_t>(l.get64(48));
        cpuAddress = l.get64(56);
    }
    ~LockedNode() {
        Block r(qxHAL_RELEASE_VIDMEM);
        r.put(40, handle);
        r.send(44, 40);
    }
    uint8_t *bytes() const { return reinterpret_cast<uint8_t *>(cpuAddress); }
    uint32_t *words() const { return reinterpret_cast<uint32_t *>(cpuAddress); }
};

class SimulatedGpu : public ::testing::Test {
  protected:
    void SetUp() override {
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        /* The streams here are hand-written words whose draws name no
         * program the shader core runs. */
        kal_shader_core_testctl_set_draws_executed(0);
    }
};

TEST_F(SimulatedGpu, IdentityComesFromTheChosenRow) {
    struct Case {
        int row3d, row2d;
    } cases[] = {{13, 1}, {7, 0}, {25, -1}};
    for (const Case &c : cases) {
        ASSERT_EQ(kal_gpu_testctl_set_chip_rows(c.row3d, c.row2d), 0);
        kal_gpu_testctl_set_chip_flags(0x2);
        kal_gpu_testctl_set_group_count(3);
        const qxsCHIP_FEATURE_RECORD &r = qxChipFeatureTable()[c.row3d];
        Block b(qxHAL_QUERY_CHIP_IDENTITY);
        ASSERT_EQ(b.send(40, 192), 0);
        EXPECT_EQ(static_cast<int32_t>(b.get(16)), 0);
        EXPECT_EQ(b.get(40), r.chipModel);
        EXPECT_EQ(b.get(44), r.chipRevision);
        EXPECT_EQ(b.get(120), r.productId);
        EXPECT_EQ(b.get(124), 0x2u);
        EXPECT_EQ(b.get(128), r.ecoId);
        EXPECT_EQ(b.get(132), r.customerId);
        EXPECT_EQ(b.get(136), 3u);
        Block b2(qxHAL_QUERY_CHIP_IDENTITY, qxHARDWARE_2D);
        ASSERT_EQ(b2.send(40, 192), 0);
        if (c.row2d < 0) {
            EXPECT_LT(static_cast<int32_t>(b2.get(16)), 0) << "no 2D core";
        } else {
            EXPECT_EQ(b2.get(40), qxChipFeatureTable()[c.row2d].chipModel);
        }
    }
    EXPECT_EQ(kal_gpu_testctl_set_chip_rows(27, 1), -1);
    EXPECT_EQ(kal_gpu_testctl_set_chip_rows(-1, 1), -1);
}

TEST_F(SimulatedGpu, GpuListAndCoreRecords) {
    kal_gpu_testctl_set_gpu_count(3);
    Block list(qxHAL_GET_GPU_LIST);
    ASSERT_EQ(list.send(40, 380), 0);
    ASSERT_EQ(list.get(40), 4u); // three 3D cores and the 2D core
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list.get(44 + 4 * i), 1u);
        EXPECT_EQ(list.get(128 + 4 * i), i);
    }
    EXPECT_EQ(list.get(44 + 12), 3u);
    Block rec(qxHAL_QUERY_CORE_RECORDS);
    ASSERT_EQ(rec.send(40, 368), 0);
    EXPECT_EQ(rec.get(44), 3u);
    EXPECT_EQ(rec.get(48 + 40 * 2), 2u);
    EXPECT_EQ(rec.get(48 + 40 * 2 + 4), QX_CHIP_MODEL_M1);
    // A core beyond the GPU count is refused in the reply.
    Block bad(qxHAL_QUERY_CHIP_IDENTITY, qxHARDWARE_3D, 3);
    ASSERT_EQ(bad.send(40, 192), 0);
    EXPECT_LT(static_cast<int32_t>(bad.get(16)), 0);
}

TEST_F(SimulatedGpu, ReplyStopsAtTheOutputSize) {
    Block b(qxHAL_QUERY_CHIP_IDENTITY);
    std::memset(&b.bytes[44], 0xAB, 200);
    ASSERT_EQ(b.send(40, 44), 0);
    EXPECT_EQ(b.get(40), QX_CHIP_MODEL_M1);
    EXPECT_EQ(b.get(44), 0xABABABABu) << "bytes past the output size stay untouched";
}

TEST_F(SimulatedGpu, BadTransportArgumentsAreRefused) {
    Block b(qxHAL_QUERY_CHIP_IDENTITY);
    EXPECT_LT(qxoOS_DeviceControl(nullptr, 1234, b.bytes.data(), 40, b.bytes.data(), 192), 0);
    EXPECT_LT(qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, b.bytes.data(), 39, b.bytes.data(), 192),
              0);
    EXPECT_LT(qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, b.bytes.data(), 40, b.bytes.data(), 8),
              0);
    EXPECT_LT(qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, nullptr, 40, b.bytes.data(), 192), 0);
    EXPECT_LT(
        qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, b.bytes.data(), 40, b.bytes.data(), 1u << 20),
        0);
    Block unknown(999);
    ASSERT_EQ(unknown.send(40, 40), 0);
    EXPECT_EQ(static_cast<int32_t>(unknown.get(16)), qxSTATUS_NOT_SUPPORTED);
}

TEST_F(SimulatedGpu, VideoMemoryHasAlignedThirtyTwoBitAddresses) {
    uint32_t handles[3];
    uint64_t gpus[3];
    for (int i = 0; i < 3; ++i) {
        Block a(qxHAL_ALLOCATE_VIDMEM);
        a.put64(40, 1000 + i);
        a.put(48, 4096);
        a.put(60, 1);
        ASSERT_EQ(a.send(80, 80), 0);
        ASSERT_EQ(static_cast<int32_t>(a.get(16)), 0);
        EXPECT_EQ(a.get64(40), 4096u) << "granted size rounds up to the alignment";
        handles[i] = a.get(76);
        Block l(qxHAL_LOCK_VIDMEM);
        l.put(40, handles[i]);
        ASSERT_EQ(l.send(88, 88), 0);
        gpus[i] = l.get64(48);
        EXPECT_EQ(gpus[i] % 4096, 0u);
        EXPECT_LE(gpus[i] + 4096, 0x100000000ull);
        auto *cpu = reinterpret_cast<uint8_t *>(l.get64(56));
        ASSERT_NE(cpu, nullptr);
        cpu[10] = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(kal_gpu_testctl_gpu_to_cpu(static_cast<uint32_t>(gpus[i]) + 10), cpu + 10);
    }
    EXPECT_NE(gpus[0], gpus[1]);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 3);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_bytes(), 3 * 4096);
    for (uint32_t h : handles) {
        Block r(qxHAL_RELEASE_VIDMEM);
        r.put(40, h);
        ASSERT_EQ(r.send(44, 40), 0);
        EXPECT_EQ(static_cast<int32_t>(r.get(16)), 0);
    }
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
    EXPECT_EQ(kal_gpu_testctl_gpu_to_cpu(static_cast<uint32_t>(gpus[0])), nullptr);
    Block again(qxHAL_RELEASE_VIDMEM);
    again.put(40, handles[0]);
    ASSERT_EQ(again.send(44, 40), 0);
    EXPECT_EQ(static_cast<int32_t>(again.get(16)), qxSTATUS_INVALID_OBJECT) << "double release";
}

TEST_F(SimulatedGpu, VideoMemoryRunsOut) {
    Block a(qxHAL_ALLOCATE_VIDMEM);
    a.put64(40, 1ull << 40);
    ASSERT_EQ(a.send(80, 80), 0);
    EXPECT_EQ(static_cast<int32_t>(a.get(16)), qxSTATUS_OUT_OF_MEMORY);
    Block z(qxHAL_ALLOCATE_VIDMEM);
    ASSERT_EQ(z.send(80, 80), 0);
    EXPECT_EQ(static_cast<int32_t>(z.get(16)), qxSTATUS_INVALID_ARGUMENT) << "zero bytes";
    Block odd(qxHAL_ALLOCATE_VIDMEM);
    odd.put64(40, 64);
    odd.put(48, 96);
    ASSERT_EQ(odd.send(80, 80), 0);
    EXPECT_EQ(static_cast<int32_t>(odd.get(16)), qxSTATUS_INVALID_ARGUMENT)
        << "alignment not a power of two";
}

TEST_F(SimulatedGpu, CommitRecordsTheCommandWords) {
    const LockedNode node(256);
    uint32_t *words = node.words();
    words[4] = loadOne(HW_FE_PIPE_SELECT);
    words[5] = 0;
    Block c(qxHAL_COMMIT);
    c.put(20, 1); // engine
    c.put64(40 + 56, node.cpuAddress);
    c.put(40 + 64, 16); // start
    c.put(40 + 68, 8);  // bytes
    c.put(184, 0x1);
    ASSERT_EQ(c.send(192, 192), 0);
    ASSERT_EQ(static_cast<int32_t>(c.get(16)), 0);
    // Commit values grow over the process's life (a reset keeps them, as
    // fences waiting on them would otherwise go back): each commit takes
    // the next one.
    const uint64_t first = c.get64(176);
    EXPECT_GE(first, 1u);
    ASSERT_EQ(kal_gpu_testctl_commit_count(), 1u);
    kal_gpu_commit info{};
    ASSERT_EQ(kal_gpu_testctl_commit(0, &info), 0);
    EXPECT_EQ(info.engineCode, 1u);
    EXPECT_EQ(info.coreMask, 1u);
    EXPECT_EQ(info.recordCount, 1u);
    uint32_t got[2] = {0, 0};
    ASSERT_EQ(kal_gpu_testctl_commit_words(0, 0, got, 2), 2);
    EXPECT_EQ(got[0], loadOne(HW_FE_PIPE_SELECT));
    // Words outside every video-memory node are refused, not read.
    Block bad(qxHAL_COMMIT);
    uint32_t host[4] = {1, 2, 3, 4};
    bad.put64(40 + 56, reinterpret_cast<uint64_t>(host));
    bad.put(40 + 68, 16);
    ASSERT_EQ(bad.send(192, 192), 0);
    EXPECT_EQ(static_cast<int32_t>(bad.get(16)), qxSTATUS_INVALID_ARGUMENT);
    EXPECT_EQ(kal_gpu_testctl_commit_count(), 1u);
    // The refused commit took no value.
    ASSERT_EQ(c.send(192, 192), 0);
    ASSERT_EQ(static_cast<int32_t>(c.get(16)), 0);
    EXPECT_EQ(c.get64(176), first + 1);
    EXPECT_EQ(kal_gpu_testctl_commit_count(), 2u);
}

// The front end keeps a register file per core (chip selects route the
// loads) and logs the work it starts with its core's registers; streams
// that break the rules start nothing and are counted.
TEST_F(SimulatedGpu, FrontEndLogsWorkWithTheRegistersOfItsCore) {
    const LockedNode node(4096);
    uint32_t *words = node.words();
    auto commit = [&](const std::vector<uint32_t> &stream) {
        std::memcpy(words, stream.data(), 4 * stream.size());
        Block c(qxHAL_COMMIT);
        c.put(20, 1);
        c.put64(40 + 56, node.cpuAddress);
        c.put(40 + 68, static_cast<uint32_t>(4 * stream.size()));
        c.put(184, 0x3);
        ASSERT_EQ(c.send(192, 192), 0);
        ASSERT_EQ(static_cast<int32_t>(c.get(16)), 0);
    };
    // Two registers the simulator only stores, and an instance count of
    // more bits than the first word of a draw carries.
    constexpr uint32_t kRegOnCore1 = HW_SH_GROUP_BASE_X, kRegOnAll = HW_SH_GROUP_BASE_Y;
    constexpr uint32_t kInstances = 0x123456;
    // A first word of opcode 0, which names no command.
    constexpr uint32_t kNoCommand = 0;
    kal_gpu_testctl_set_gpu_count(2);
    commit({
        selectCores(2), 0,                                     // core 1 only
        loadOne(kRegOnCore1), 5, selectCores(HW_ALL_CORES), 0, // every core
        loadOne(kRegOnAll), 7, selectCores(1), 0,              // core 0 only
        // draw with first instance: kInstances instances of 3
        HW_CMD_DRAW_INSTANCED_HEADER |
            hw_cmd_draw_instanced_primitive(HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST) |
            hw_cmd_draw_instanced_instances_low(kInstances),
        (kInstances >> HW_DRAW_INSTANCES_LOW_BITS) << HW_DRAW_INSTANCES_HIGH_SHIFT | 3, 2,
        9,    // first vertex 2, first instance 9
        4, 0, // first index 4
        HW_CMD_POST_DRAW_FIRST_WORD, 0, loadOne(HW_BLT_COMMAND), HW_BLT_COMMAND_CLEAR, // BLT start
    });
    ASSERT_EQ(kal_gpu_testctl_work_count(), 2u);
    kal_gpu_work w{};
    ASSERT_EQ(kal_gpu_testctl_work(0, &w), 0);
    EXPECT_EQ(w.kind, 21u);
    EXPECT_EQ(w.core, 0u);
    EXPECT_EQ(w.stream, 0u);
    EXPECT_EQ(w.primitive, HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST);
    EXPECT_EQ(w.instanceCount, kInstances);
    EXPECT_EQ(w.count, 3u);
    EXPECT_EQ(w.first, 2u);
    EXPECT_EQ(w.firstInstance, 9u);
    EXPECT_EQ(w.firstIndex, 4u);
    uint32_t v = 0;
    EXPECT_EQ(kal_gpu_testctl_work_register(0, kRegOnAll, &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(kal_gpu_testctl_work_register(0, kRegOnCore1, &v), -1) << "loaded on core 1 only";
    ASSERT_EQ(kal_gpu_testctl_work(1, &w), 0);
    EXPECT_EQ(w.kind, KAL_GPU_WORK_BLT_START);
    EXPECT_EQ(kal_gpu_testctl_work(2, &w), -1);

    // Each stream starts with every core selected; a draw on core 1 sees
    // what was loaded there in the earlier stream.
    commit({selectCores(2), 0, kDrawOne, 3, 0, 0});
    ASSERT_EQ(kal_gpu_testctl_work_count(), 3u);
    ASSERT_EQ(kal_gpu_testctl_work(2, &w), 0);
    EXPECT_EQ(w.core, 1u);
    EXPECT_EQ(w.stream, 1u);
    EXPECT_EQ(kal_gpu_testctl_work_register(2, kRegOnCore1, &v), 0);
    EXPECT_EQ(v, 5u);

    struct Broken {
        const char *name;
        std::vector<uint32_t> stream;
    } broken[] = {
        {"unknown opcode", {kDrawOne, 3, 0, 0, kNoCommand, 0}},
        {"missing filler", {kDrawOne, 3, 0, 0, loadRun(kRegOnCore1, 2), 1, 2, 0}},
        {"load past the record", {kDrawOne, 3, 0, 0, loadRun(kRegOnCore1, 5), 1}},
        {"draw's last word not zero", {kDrawOne, 3, 0, 1}},
    };
    size_t bad = kal_gpu_testctl_undecodable_commits();
    for (const Broken &b : broken) {
        commit(b.stream);
        EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), ++bad) << b.name;
        EXPECT_EQ(kal_gpu_testctl_work_count(), 3u) << b.name << ": nothing started";
    }
    kal_gpu_testctl_reset();
    EXPECT_EQ(kal_gpu_testctl_work_count(), 0u);
}

// An event chunk in shared memory: a link word, then 56-byte records.
struct EventChunk {
    uint8_t *base = nullptr;
    EventChunk() {
        EXPECT_EQ(qxoOS_AllocateSharedMemory(nullptr, 848, reinterpret_cast<void **>(&base)), 0);
    }
    ~EventChunk() { EXPECT_EQ(qxoOS_FreeSharedMemory(nullptr, base), 0); }
    uint8_t *record(int i) { return base + 8 + 56 * i; }
    uint64_t addr(int i) { return reinterpret_cast<uint64_t>(record(i)); }
    void set(int i, uint64_t next, uint32_t type, uint64_t signal, uint32_t flag) {
        uint8_t *r = record(i);
        std::memcpy(r, &next, 8);
        std::memcpy(r + 8, &type, 4);
        std::memcpy(r + 16, &signal, 8);
        const uint64_t thread = 77;
        std::memcpy(r + 32, &thread, 8);
        std::memcpy(r + 40, &flag, 4);
    }
};

bool isSet(qxSIGNAL s) {
    return qxoOS_WaitSignal(nullptr, s, 0) == qxSTATUS_OK;
}

TEST_F(SimulatedGpu, EventsSetTheirSignalsWhenCommitted) {
    qxSIGNAL s1 = nullptr, s2 = nullptr;
    ASSERT_EQ(qxoOS_CreateSignal(nullptr, 0, &s1), 0);
    ASSERT_EQ(qxoOS_CreateSignal(nullptr, 0, &s2), 0);
    {
        EventChunk chunk;
        chunk.set(0, chunk.addr(1), 21, reinterpret_cast<uint64_t>(s1), 5);
        chunk.set(1, chunk.addr(2), 9, 0, 0); // not a signal: logged only
        chunk.set(2, 0, 21, reinterpret_cast<uint64_t>(s2), 0);
        Block e(qxHAL_EVENT_COMMIT);
        e.put64(40, chunk.addr(0));
        e.put(48, 1);
        ASSERT_EQ(e.send(56, 40), 0);
        EXPECT_EQ(static_cast<int32_t>(e.get(16)), 0);
        EXPECT_TRUE(isSet(s1));
        EXPECT_TRUE(isSet(s2));
        ASSERT_EQ(kal_gpu_testctl_event_count(), 3u);
        kal_gpu_event ev{};
        ASSERT_EQ(kal_gpu_testctl_event(0, &ev), 0);
        EXPECT_EQ(ev.command, qxHAL_EVENT_COMMIT);
        EXPECT_EQ(ev.type, 21u);
        EXPECT_EQ(ev.signal, reinterpret_cast<uint64_t>(s1));
        EXPECT_EQ(ev.threadId, 77u);
        EXPECT_EQ(ev.flag, 5u);
        EXPECT_EQ(ev.signalled, 1u);
        ASSERT_EQ(kal_gpu_testctl_event(1, &ev), 0);
        EXPECT_EQ(ev.type, 9u);
        EXPECT_EQ(ev.signalled, 0u);

        // A command commit carries its events in the first record.
        chunk.set(0, 0, 21, reinterpret_cast<uint64_t>(s1), 4);
        Block c(qxHAL_COMMIT);
        c.put64(40 + 24, chunk.addr(0));
        ASSERT_EQ(c.send(192, 192), 0);
        EXPECT_EQ(static_cast<int32_t>(c.get(16)), 0);
        EXPECT_TRUE(isSet(s1));
        ASSERT_EQ(kal_gpu_testctl_event(3, &ev), 0);
        EXPECT_EQ(ev.command, qxHAL_COMMIT);
        // An empty list is accepted and handles nothing.
        Block none(qxHAL_EVENT_COMMIT);
        ASSERT_EQ(none.send(56, 40), 0);
        EXPECT_EQ(static_cast<int32_t>(none.get(16)), 0);
        EXPECT_EQ(kal_gpu_testctl_event_count(), 4u);
    }
    qxoOS_DestroySignal(nullptr, s1);
    qxoOS_DestroySignal(nullptr, s2);
    EXPECT_EQ(kal_gpu_testctl_live_shared_memory(), 0);
}

TEST_F(SimulatedGpu, ForgedEventListsAreRefusedWhole) {
    qxSIGNAL live = nullptr, dead = nullptr;
    ASSERT_EQ(qxoOS_CreateSignal(nullptr, 0, &live), 0);
    ASSERT_EQ(qxoOS_CreateSignal(nullptr, 0, &dead), 0);
    qxoOS_DestroySignal(nullptr, dead);
    EventChunk chunk;
    uint8_t stack[56] = {};
    struct Case {
        const char *what;
        uint64_t second; // address of the record after a valid first one
        uint64_t secondSignal;
    };
    const Case cases[] = {
        {"record outside shared memory", reinterpret_cast<uint64_t>(stack), 0},
        {"record running past the block", reinterpret_cast<uint64_t>(chunk.base + 848 - 40), 0},
        {"signal that was destroyed", chunk.addr(1), reinterpret_cast<uint64_t>(dead)},
        {"forged signal handle", chunk.addr(1), 0x1234},
        {"cycle", chunk.addr(0), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        chunk.set(0, c.second, 21, reinterpret_cast<uint64_t>(live), 4);
        chunk.set(1, 0, 21, c.secondSignal, 4);
        for (uint32_t command : {qxHAL_EVENT_COMMIT, qxHAL_COMMIT}) {
            Block b(command);
            b.put64(command == qxHAL_COMMIT ? 40 + 24 : 40, chunk.addr(0));
            ASSERT_EQ(b.send(command == qxHAL_COMMIT ? 192 : 56, 40), 0);
            EXPECT_EQ(static_cast<int32_t>(b.get(16)), qxSTATUS_INVALID_ARGUMENT);
            // Nothing of the list was handled, not even the valid first record.
            EXPECT_FALSE(isSet(live));
            EXPECT_EQ(kal_gpu_testctl_event_count(), 0u);
            EXPECT_EQ(kal_gpu_testctl_commit_count(), 0u);
        }
    }
    EXPECT_EQ(qxoOS_FreeSharedMemory(nullptr, stack), qxSTATUS_INVALID_OBJECT);
    qxoOS_DestroySignal(nullptr, live);
}

// Two GPUs, one of them held: the held GPU's work waits, and a stream of
// the other GPU that waits on memory the held one writes stops at its wait
// until the held GPU is released. Without a hold, work runs at commit up to
// a wait whose word is not there yet; it stays there until the word is
// written, here by the host, and no wait is ever run past.
TEST_F(SimulatedGpu, HeldGpuKeepsItsWorkAndStopsThoseWaitingOnIt) {
    kal_gpu_testctl_set_gpu_count(2);
    const LockedNode node(4096);
    uint8_t *cpu = node.bytes();
    const uint32_t gpu = node.gpu;
    const uint32_t counter = gpu + 2048, result = gpu + 2056;
    auto *counterCpu = reinterpret_cast<uint64_t *>(cpu + 2048);
    auto *resultCpu = reinterpret_cast<uint64_t *>(cpu + 2056);
    // Streams are copied at commit, so every commit reuses the node's start.
    auto commit = [&](uint32_t coreMask, const std::vector<uint32_t> &stream) {
        std::memcpy(cpu, stream.data(), 4 * stream.size());
        Block c(qxHAL_COMMIT);
        c.put64(40 + 56, node.cpuAddress);
        c.put(40 + 68, static_cast<uint32_t>(4 * stream.size()));
        c.put(184, coreMask);
        ASSERT_EQ(c.send(192, 192), 0);
        ASSERT_EQ(static_cast<int32_t>(c.get(16)), 0);
    };
    const uint32_t never = gpu + 2064; // no stream writes it
    const std::vector<uint32_t> raise = {loadOne(HW_FE_MEM_WRITE_ADDRESS), counter,
                                         loadOne(HW_FE_MEM_WRITE_HIGH),    0,
                                         loadOne(HW_FE_MEM_WRITE_LOW),     1};
    const std::vector<uint32_t> compareWait = {
        loadOne(HW_FE_WAIT_HIGH), 0, loadOne(HW_FE_WAIT_LOW), 1, waitFence(1), counter};
    const std::vector<uint32_t> binaryWait = {waitFence(0), counter};
    const std::vector<uint32_t> noWait = {};
    const std::vector<uint32_t> compareNever = {
        loadOne(HW_FE_WAIT_HIGH), 0, loadOne(HW_FE_WAIT_LOW), 2, waitFence(1), counter};
    const std::vector<uint32_t> binaryNever = {waitFence(0), never};
    const std::vector<uint32_t> write = {loadOne(HW_FE_MEM_WRITE_ADDRESS), result,
                                         loadOne(HW_FE_MEM_WRITE_HIGH),    0,
                                         loadOne(HW_FE_MEM_WRITE_LOW),     7};
    auto *neverCpu = reinterpret_cast<uint64_t *>(cpu + 2064);
    struct Case {
        const char *name;
        bool hold;                         // GPU 1 held while both commit
        uint32_t secondMask;               // of the commit that writes the result
        const std::vector<uint32_t> *wait; // before the result's write
        bool writtenWhileHeld;
        uint64_t *hostWord; // written by the host after the release (null: none)
        uint64_t hostValue;
    } cases[] = {
        {"compare wait on the held GPU's counter", true, 1, &compareWait, false, nullptr, 0},
        {"binary wait on the held GPU's slot", true, 1, &binaryWait, false, nullptr, 0},
        {"no wait: the other GPU runs on", true, 1, &noWait, true, nullptr, 0},
        {"work of both GPUs waits for the held one", true, 3, &noWait, false, nullptr, 0},
        {"no hold: a compare wait waits for the host's value", false, 1, &compareNever, false,
         counterCpu, 2},
        {"no hold: a binary wait waits for the host's write", false, 1, &binaryNever, false,
         neverCpu, 1},
        {"held, a wait the release does not satisfy waits for the host", true, 1, &binaryNever,
         false, neverCpu, 1},
    };
    qxSIGNAL done = nullptr;
    ASSERT_EQ(qxoOS_CreateSignal(nullptr, 1, &done), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        *counterCpu = 0;
        *resultCpu = 0;
        *neverCpu = 0;
        ASSERT_EQ(qxoOS_Signal(nullptr, done, 0), 0);
        const size_t hung = kal_gpu_testctl_hung_waits();
        kal_gpu_testctl_hold_gpu(1, c.hold ? 1 : 0);
        commit(0x2, raise);
        std::vector<uint32_t> second = *c.wait;
        second.insert(second.end(), write.begin(), write.end());
        commit(c.secondMask, second);
        {
            // An event the first GPU reaches after its stream.
            EventChunk chunk;
            chunk.set(0, 0, 21, reinterpret_cast<uint64_t>(done), 4);
            Block e(qxHAL_EVENT_COMMIT);
            e.put64(40, chunk.addr(0));
            e.put(48, 1);
            ASSERT_EQ(e.send(56, 40), 0);
            ASSERT_EQ(static_cast<int32_t>(e.get(16)), 0);
        }
        EXPECT_EQ(*counterCpu, c.hold ? 0u : 1u);
        EXPECT_EQ(*resultCpu, c.writtenWhileHeld ? 7u : 0u);
        EXPECT_EQ(isSet(done), c.writtenWhileHeld);
        const size_t left = kal_gpu_testctl_hold_gpu(1, 0);
        if (c.hostWord == nullptr) {
            EXPECT_EQ(left, 0u) << "release runs all";
        } else {
            // the release does not satisfy the wait: the work stays until the
            // host writes the word, then runs (the simulator looks again at
            // waiting work every millisecond; the loop only bounds the test)
            EXPECT_GT(left, 0u);
            EXPECT_EQ(*resultCpu, 0u);
            EXPECT_FALSE(isSet(done));
            __atomic_store_n(c.hostWord, c.hostValue, __ATOMIC_RELEASE);
            for (int i = 0; i < 10000 && kal_gpu_testctl_waiting_work() != 0; ++i)
                usleep(1000);
        }
        EXPECT_EQ(*counterCpu, c.hostWord == counterCpu ? c.hostValue : 1u);
        EXPECT_EQ(*resultCpu, 7u);
        EXPECT_TRUE(isSet(done));
        EXPECT_EQ(kal_gpu_testctl_waiting_work(), 0u);
        EXPECT_EQ(kal_gpu_testctl_hung_waits(), hung) << "no wait is run past";
        EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    }
    qxoOS_DestroySignal(nullptr, done);
}

TEST_F(SimulatedGpu, ScriptedFailuresAndReplyPatches) {
    kal_gpu_testctl_fail_request(qxHAL_QUERY_CHIP_CONFIG, 2, -3, 0, 0);
    Block s1(qxHAL_QUERY_CHIP_CONFIG), s2(qxHAL_QUERY_CHIP_CONFIG), s3(qxHAL_QUERY_CHIP_CONFIG);
    EXPECT_EQ(s1.send(40, 288), 0);
    EXPECT_EQ(s2.send(40, 288), -3) << "second call fails in transport";
    EXPECT_EQ(s3.send(40, 288), 0);
    kal_gpu_testctl_fail_request(KAL_GPU_ANY_COMMAND, 1, -7, 1, 1);
    for (int i = 0; i < 2; ++i) {
        Block b(qxHAL_GET_GPU_LIST);
        ASSERT_EQ(b.send(40, 380), 0);
        EXPECT_EQ(static_cast<int32_t>(b.get(16)), -7) << "persistent failure in the record";
    }
    kal_gpu_testctl_fail_request(KAL_GPU_ANY_COMMAND, 0, 0, 0, 0);
    kal_gpu_testctl_patch_reply(qxHAL_GET_GPU_LIST, 40, 1000);
    Block p(qxHAL_GET_GPU_LIST);
    ASSERT_EQ(p.send(40, 380), 0);
    EXPECT_EQ(p.get(40), 1000u);
    // Every call is logged with its input.
    const size_t n = kal_gpu_testctl_request_count();
    ASSERT_EQ(n, 6u);
    kal_gpu_request req{};
    ASSERT_EQ(kal_gpu_testctl_request(1, &req), 0);
    EXPECT_EQ(req.command, qxHAL_QUERY_CHIP_CONFIG);
    EXPECT_EQ(req.callStatus, -3);
    EXPECT_EQ(req.outSize, 288u);
    uint8_t in[40];
    EXPECT_EQ(kal_gpu_testctl_request_bytes(0, in, sizeof in), 40);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_GET_GPU_LIST), 3u);
    EXPECT_EQ(kal_gpu_testctl_request(6, &req), -1);
}

TEST_F(SimulatedGpu, ContextsAreCountedWhileAttached) {
    Block at(qxHAL_ATTACH);
    ASSERT_EQ(at.send(88, 88), 0);
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), 1);
    Block de(qxHAL_DETACH);
    de.put64(32, at.get64(32));
    de.put(40, at.get(40));
    ASSERT_EQ(de.send(48, 40), 0);
    EXPECT_EQ(static_cast<int32_t>(de.get(16)), 0);
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), 0);
}

TEST_F(SimulatedGpu, MutexesSignalsAndQueries) {
    qxMUTEX m = nullptr;
    ASSERT_EQ(qxoOS_CreateMutex(nullptr, &m), 0);
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 1);
    EXPECT_EQ(qxoOS_AcquireMutex(nullptr, m, qxINFINITE), 0);
    EXPECT_EQ(qxoOS_ReleaseMutex(nullptr, m), 0);
    EXPECT_EQ(qxoOS_DeleteMutex(nullptr, m), 0);
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 0);
    kal_gpu_testctl_fail_service(KAL_GPU_SVC_CREATE_MUTEX, 1, -3, 0);
    EXPECT_EQ(qxoOS_CreateMutex(nullptr, &m), -3);
    EXPECT_EQ(m, nullptr);

    qxSIGNAL s = nullptr;
    ASSERT_EQ(qxoOS_CreateSignal(nullptr, 0, &s), 0);
    EXPECT_EQ(qxoOS_WaitSignal(nullptr, s, 0), qxSTATUS_TIMEOUT);
    qxoOS_Signal(nullptr, s, 1);
    EXPECT_EQ(qxoOS_WaitSignal(nullptr, s, 0), 0);
    EXPECT_EQ(qxoOS_WaitSignal(nullptr, s, 0), qxSTATUS_TIMEOUT) << "automatic reset";
    qxoOS_DestroySignal(nullptr, s);
    EXPECT_EQ(kal_gpu_testctl_live_signals(), 0);

    char name[8];
    kal_gpu_testctl_set_process_name("launcher-long-name");
    ASSERT_EQ(qxoOS_QueryCurrentProcessName(name, sizeof name), 0);
    EXPECT_STREQ(name, "launche");
    kal_gpu_testctl_set_physical_memory(8ull << 30);
    uint64_t mem = 0;
    ASSERT_EQ(qxoOS_GetPhysicalSystemMemorySize(&mem), 0);
    EXPECT_EQ(mem, 8ull << 30);
}

/* Sets an environment variable for one case and puts back what was there
 * (and the simulated GPU it chose) when the case ends, however it ends:
 * the simulated GPU reads the environment at every reset, and later cases
 * of this process expect the default chip. */
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
        kal_gpu_testctl_reset();
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

TEST(SimulatedGpuEnvironment, EnvironmentChoosesTheChip) {
    const ScopedEnv row("KAL_GPU_CHIP_ROW", "7");
    const ScopedEnv row2d("KAL_GPU_2D_ROW", "none");
    const ScopedEnv count("KAL_GPU_COUNT", "2");
    kal_gpu_testctl_reset();
    Block b(qxHAL_QUERY_CHIP_IDENTITY);
    ASSERT_EQ(b.send(40, 192), 0);
    EXPECT_EQ(b.get(40), 0x7000u);
    Block b2(qxHAL_QUERY_CHIP_IDENTITY, qxHARDWARE_2D);
    ASSERT_EQ(b2.send(40, 192), 0);
    EXPECT_LT(static_cast<int32_t>(b2.get(16)), 0);
    Block list(qxHAL_GET_GPU_LIST);
    ASSERT_EQ(list.send(40, 380), 0);
    EXPECT_EQ(list.get(40), 2u);
}

} // namespace

namespace {

// Kernel lock counts follow lock (9) and unlock (10); the unlock
// completion (11) changes nothing; unknown handles are refused.
TEST_F(SimulatedGpu, VideoMemoryLockCounts) {
    Block a(qxHAL_ALLOCATE_VIDMEM);
    a.put64(40, 256);
    a.put(60, 1);
    ASSERT_EQ(a.send(80, 80), 0);
    const uint32_t handle = a.get(76);
    EXPECT_EQ(kal_gpu_testctl_vidmem_lock_count(handle), 0);
    for (int i = 0; i < 2; ++i) {
        Block l(qxHAL_LOCK_VIDMEM);
        l.put(40, handle);
        ASSERT_EQ(l.send(88, 88), 0);
    }
    EXPECT_EQ(kal_gpu_testctl_vidmem_lock_count(handle), 2);
    const uint32_t sequence[] = {qxHAL_UNLOCK_VIDMEM, qxHAL_BOTTOM_HALF_UNLOCK, qxHAL_UNLOCK_VIDMEM,
                                 qxHAL_UNLOCK_VIDMEM};
    const int64_t expected[] = {1, 1, 0, 0};
    for (size_t i = 0; i < 4; ++i) {
        Block u(sequence[i]);
        u.put64(40, handle);
        ASSERT_EQ(u.send(80, 40), 0);
        EXPECT_EQ(static_cast<int32_t>(u.get(16)), 0);
        EXPECT_EQ(kal_gpu_testctl_vidmem_lock_count(handle), expected[i]) << i;
    }
    Block unknown(qxHAL_LOCK_VIDMEM);
    unknown.put(40, handle + 100);
    ASSERT_EQ(unknown.send(88, 88), 0);
    EXPECT_EQ(static_cast<int32_t>(unknown.get(16)), qxSTATUS_INVALID_OBJECT);
    Block r(qxHAL_RELEASE_VIDMEM);
    r.put(40, handle);
    ASSERT_EQ(r.send(44, 40), 0);
    EXPECT_EQ(kal_gpu_testctl_vidmem_lock_count(handle), -1);
}

TEST_F(SimulatedGpu, PhysicalAddressMap) {
    uint64_t base = 1, gpu = 0;
    ASSERT_EQ(qxoHAL_GetBaseAddr(nullptr, &base), 0);
    EXPECT_EQ(base, 0u);
    ASSERT_EQ(qxoOS_CPUPhysicalToGPUPhysical(nullptr, 0x1234, &gpu), 0);
    EXPECT_EQ(gpu, 0x1234u);
    kal_gpu_testctl_set_physical_map(0x80000000ull, 0x1000);
    ASSERT_EQ(qxoHAL_GetBaseAddr(nullptr, &base), 0);
    EXPECT_EQ(base, 0x80000000ull);
    ASSERT_EQ(qxoOS_CPUPhysicalToGPUPhysical(nullptr, 0x1234, &gpu), 0);
    EXPECT_EQ(gpu, 0x2234u);
    EXPECT_EQ(qxoHAL_GetBaseAddr(nullptr, nullptr), qxSTATUS_INVALID_ARGUMENT);
    EXPECT_EQ(qxoOS_CPUPhysicalToGPUPhysical(nullptr, 0, nullptr), qxSTATUS_INVALID_ARGUMENT);
    kal_gpu_testctl_fail_service(KAL_GPU_SVC_BASE_ADDRESS, 1, -7, 0);
    kal_gpu_testctl_fail_service(KAL_GPU_SVC_PHYSICAL_TO_GPU, 2, -3, 0);
    EXPECT_EQ(qxoHAL_GetBaseAddr(nullptr, &base), -7);
    EXPECT_EQ(qxoOS_CPUPhysicalToGPUPhysical(nullptr, 0, &gpu), 0);
    EXPECT_EQ(qxoOS_CPUPhysicalToGPUPhysical(nullptr, 0, &gpu), -3);
    EXPECT_EQ(kal_gpu_testctl_service_calls(KAL_GPU_SVC_PHYSICAL_TO_GPU), 4u)
        << "calls since the reset";
    kal_gpu_testctl_reset();
    ASSERT_EQ(qxoHAL_GetBaseAddr(nullptr, &base), 0);
    EXPECT_EQ(base, 0u) << "reset forgets the map";
}

} // namespace

namespace {

// A long-running process does not grow the simulator: the request log keeps
// the newest entries up to its limit, while the per-command totals stay exact.
TEST_F(SimulatedGpu, RequestLogIsBoundedAndCountsStayExact) {
    const size_t total = 3 * KAL_GPU_TESTCTL_LOG_LIMIT + 17;
    for (size_t i = 0; i < total; ++i) {
        Block b(i % 2 == 0 ? qxHAL_QUERY_CHIP_IDENTITY : qxHAL_QUERY_CHIP_CONFIG, qxHARDWARE_3D,
                static_cast<uint32_t>(i % 4));
        ASSERT_EQ(b.send(40, 192), 0);
    }
    const size_t kept = kal_gpu_testctl_request_count();
    EXPECT_LE(kept, KAL_GPU_TESTCTL_LOG_LIMIT);
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(kept + kal_gpu_testctl_requests_dropped(), total);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_QUERY_CHIP_IDENTITY), (total + 1) / 2);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_QUERY_CHIP_CONFIG), total / 2);
    // The newest request is the last one kept.
    kal_gpu_request last{};
    ASSERT_EQ(kal_gpu_testctl_request(kept - 1, &last), 0);
    EXPECT_EQ(last.coreIndex, static_cast<uint32_t>((total - 1) % 4));
    EXPECT_EQ(last.command,
              (total - 1) % 2 == 0 ? qxHAL_QUERY_CHIP_IDENTITY : qxHAL_QUERY_CHIP_CONFIG);
    kal_gpu_testctl_reset();
    EXPECT_EQ(kal_gpu_testctl_request_count(), 0u);
    EXPECT_EQ(kal_gpu_testctl_requests_dropped(), 0u);
}

} // namespace

namespace {

// The occlusion counter: a begin (address load) zeroes the draw count of
// the selected units, each draw counts on the units selected for it, and
// the end writes perDraw x draws for each core of every selected unit whose
// address no lower selected unit shares.
TEST_F(SimulatedGpu, OcclusionEndWritesEachCoresCountWhereItsBeginPointed) {
    const LockedNode node(4096);
    uint8_t *bytes = node.bytes();
    const uint32_t gpu = node.gpu;
    uint32_t *words = node.words();
    const uint32_t results = 2048; // byte offset of the partials in the node
    auto commit = [&](const std::vector<uint32_t> &stream) {
        std::memcpy(words, stream.data(), 4 * stream.size());
        Block c(qxHAL_COMMIT);
        c.put(20, 1);
        c.put64(40 + 56, node.cpuAddress);
        c.put(40 + 68, static_cast<uint32_t>(4 * stream.size()));
        c.put(184, 0x3);
        ASSERT_EQ(c.send(192, 192), 0);
        ASSERT_EQ(static_cast<int32_t>(c.get(16)), 0);
    };
    auto partial = [&](uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, bytes + results + offset, 4);
        return v;
    };
    const uint32_t unit0[3] = {5, 7, 11}, unit1[3] = {100, 200, 300};
    kal_gpu_testctl_set_gpu_count(2);
    kal_gpu_testctl_set_occlusion_samples(0, 3, unit0);
    kal_gpu_testctl_set_occlusion_samples(1, 3, unit1);
    const uint32_t draw[] = {kDrawOne, 3, 0, 0};
    const uint32_t end[] = {icdtest::loadOne(HW_FE_OQ_END), HW_FE_OQ_END_STOP};

    struct Case {
        const char *name;
        std::vector<uint32_t> stream;
        std::vector<uint32_t> expected; // the first 8 u32 partials
        size_t dropped;
    } cases[] = {
        {"two units, own addresses, a draw before the begin not counted",
         {kDrawOne,
          3,
          0,
          0, //
          selectCores(1),
          0,
          icdtest::loadOne(HW_FE_OQ_ADDRESS),
          gpu + results, //
          selectCores(2),
          0,
          icdtest::loadOne(HW_FE_OQ_ADDRESS),
          gpu + results + 16, //
          selectCores(HW_ALL_CORES),
          0,
          draw[0],
          draw[1],
          draw[2],
          draw[3], //
          selectCores(2),
          0,
          draw[0],
          draw[1],
          draw[2],
          draw[3], //
          selectCores(HW_ALL_CORES),
          0,
          end[0],
          end[1]},
         {5, 7, 11, 0, 200, 400, 600, 0},
         0},
        {"a shared address is written by the lowest unit",
         {icdtest::loadOne(HW_FE_OQ_ADDRESS), gpu + results, draw[0], draw[1], draw[2], draw[3],
          end[0], end[1]},
         {5, 7, 11, 0, 0, 0, 0, 0},
         0},
        {"another value ends nothing",
         {icdtest::loadOne(HW_FE_OQ_ADDRESS), gpu + results, draw[0], draw[1], draw[2], draw[3],
          end[0], end[1] + 1},
         {0, 0, 0, 0, 0, 0, 0, 0},
         0},
        {"an address outside memory drops each core's write",
         {icdtest::loadOne(HW_FE_OQ_ADDRESS), 0xFFFFFFF0u, end[0], end[1]},
         {0, 0, 0, 0, 0, 0, 0, 0},
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(bytes + results, 0, 32);
        const size_t droppedBefore = kal_gpu_testctl_dropped_memory_writes();
        commit(c.stream);
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < 8; ++i)
            got.push_back(partial(4 * i));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(kal_gpu_testctl_dropped_memory_writes() - droppedBefore, c.dropped);
    }
    kal_gpu_testctl_reset();
    std::memset(bytes + results, 0, 32);
    commit({icdtest::loadOne(HW_FE_OQ_ADDRESS), gpu + results, draw[0], draw[1], draw[2], draw[3],
            end[0], end[1]});
    EXPECT_EQ(partial(0), 0u) << "reset forgets the per-draw counts";
}

/* Commits stream from the start of node on GPU 0, as the driver does;
 * the request's status (the transport's must be 0). */
int32_t commitStatus(const LockedNode &node, const std::vector<uint32_t> &stream) {
    std::memcpy(node.words(), stream.data(), 4 * stream.size());
    Block c(qxHAL_COMMIT);
    c.put(20, 1);
    c.put64(40 + 56, node.cpuAddress);
    c.put(40 + 68, static_cast<uint32_t>(4 * stream.size()));
    c.put(184, 0x1);
    EXPECT_EQ(c.send(192, 192), 0);
    return static_cast<int32_t>(c.get(16));
}

void commitFromNode(const LockedNode &node, const std::vector<uint32_t> &stream) {
    ASSERT_EQ(commitStatus(node, stream), 0);
}

/* A kernel context opened (command 15) and closed (command 16) as a
 * device does. */
struct Context {
    uint64_t kernel = 0;
    uint32_t id = 0;
    bool open = false;
    Context() {
        Block at(qxHAL_ATTACH);
        EXPECT_EQ(at.send(88, 88), 0);
        EXPECT_EQ(static_cast<int32_t>(at.get(16)), 0);
        kernel = at.get64(32);
        id = at.get(40);
        open = true;
    }
    void close() {
        if (!open)
            return;
        Block de(qxHAL_DETACH);
        de.put64(32, kernel);
        de.put(40, id);
        EXPECT_EQ(de.send(48, 40), 0);
        EXPECT_EQ(static_cast<int32_t>(de.get(16)), 0);
        open = false;
    }
    ~Context() { close(); }
};

// An occlusion query over a draw that nobody executed (no executor count,
// no scripted count) has no count: nothing is written, the stream stops at
// the end of the query (a memory write behind it does not happen), and it
// is a device fault with its reason. A query without draws writes 0.
TEST_F(SimulatedGpu, OcclusionOverAnUnexecutedDrawFaultsTheDevice) {
    const LockedNode node(4096);
    const uint32_t results = 2048, marker = 3072;
    auto read32 = [&](uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, node.bytes() + offset, 4);
        return v;
    };
    struct Case {
        const char *name;
        bool draw;
        const char *fault; /* NULL: none */
        uint32_t partial, marker;
    } cases[] = {
        {"a query without draws counts 0", false, nullptr, 0, 0x600D},
        {"a draw nobody executed faults", true,
         "occlusion query over a draw the GPU did not execute", 0xA5A5A5A5u, 0xA5A5A5A5u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kal_gpu_testctl_reset();
        std::memset(node.bytes() + results, 0xA5, 4);
        std::memset(node.bytes() + marker, 0xA5, 8);
        std::vector<uint32_t> stream = {icdtest::loadOne(HW_FE_OQ_ADDRESS), node.gpu + results};
        if (c.draw)
            stream.insert(stream.end(), {kDrawOne, 3, 0, 0});
        stream.insert(stream.end(), {icdtest::loadOne(HW_FE_OQ_END), HW_FE_OQ_END_STOP,
                                     icdtest::loadOne(HW_FE_MEM_WRITE_ADDRESS), node.gpu + marker,
                                     icdtest::loadOne(HW_FE_MEM_WRITE_HIGH), 0,
                                     icdtest::loadOne(HW_FE_MEM_WRITE_LOW), 0x600D});
        ASSERT_NO_FATAL_FAILURE(commitFromNode(node, stream));
        const char *fault = kal_gpu_testctl_device_fault();
        if (c.fault == nullptr)
            EXPECT_EQ(fault, nullptr) << fault;
        else
            EXPECT_STREQ(fault, c.fault);
        EXPECT_EQ(read32(results), c.partial);
        EXPECT_EQ(read32(marker), c.marker) << "the stream ran on past the fault";
    }
    kal_gpu_testctl_reset();
}

// A device fault lasts while any context that saw it is open (those open
// when it happened and those opened since): their commits are refused and
// waits fail. A context opened after all of them closed finds the GPU
// reset, and its work runs.
TEST_F(SimulatedGpu, FaultLastsUntilEveryContextThatSawItHasClosed) {
    const LockedNode node(4096);
    const uint32_t results = 2048, marker = 3072;
    const uint32_t draw = HW_CMD_DRAW_HEADER |
                          hw_cmd_draw_primitive(HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST) |
                          hw_cmd_draw_instances_low(1);
    /* A draw nobody executes inside an occlusion query: a fault. */
    const std::vector<uint32_t> faulting = {
        icdtest::loadOne(HW_FE_OQ_ADDRESS), node.gpu + results, draw, 3, 0, 0,
        icdtest::loadOne(HW_FE_OQ_END),     HW_FE_OQ_END_STOP};
    const std::vector<uint32_t> marks = {
        icdtest::loadOne(HW_FE_MEM_WRITE_ADDRESS), node.gpu + marker,
        icdtest::loadOne(HW_FE_MEM_WRITE_HIGH),    0,
        icdtest::loadOne(HW_FE_MEM_WRITE_LOW),     0x600D};
    auto marked = [&] {
        uint32_t v;
        std::memcpy(&v, node.bytes() + marker, 4);
        std::memset(node.bytes() + marker, 0, 4);
        return v == 0x600D;
    };
    qxSIGNAL signal = nullptr;
    ASSERT_EQ(qxoOS_CreateSignal(nullptr, 1, &signal), qxSTATUS_OK);
    ASSERT_EQ(qxoOS_Signal(nullptr, signal, 1), qxSTATUS_OK);

    Context lost;
    ASSERT_EQ(commitStatus(node, faulting), 0);
    ASSERT_NE(kal_gpu_testctl_device_fault(), nullptr);
    Context during; /* opened while the GPU is faulted: it saw the fault too */
    struct Step {
        const char *what;
        Context *close;  /* closed before the step's checks */
        bool newContext; /* a context opened (and closed) for the step */
        bool faulted;
    };
    const Step steps[] = {
        {"the faulted context's own work is refused", nullptr, false, true},
        {"a context opened meanwhile sees the fault", nullptr, true, true},
        {"the first context closed, one that saw the fault is open", &lost, false, true},
        {"a context opened while one that saw it is open", nullptr, true, true},
        {"every context closed: the reason is still readable", &during, false, true},
        {"a context opened after all closed finds the GPU reset", nullptr, true, false},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        if (st.close != nullptr)
            st.close->close();
        std::unique_ptr<Context> fresh;
        if (st.newContext)
            fresh.reset(new Context);
        const char *fault = kal_gpu_testctl_device_fault();
        if (!st.faulted) {
            EXPECT_EQ(fault, nullptr) << fault;
            EXPECT_EQ(commitStatus(node, marks), 0);
            EXPECT_TRUE(marked()) << "the reset GPU runs new work";
            EXPECT_EQ(qxoOS_WaitSignal(nullptr, signal, 0), qxSTATUS_OK);
            continue;
        }
        ASSERT_NE(fault, nullptr);
        EXPECT_STREQ(fault, "occlusion query over a draw the GPU did not execute");
        EXPECT_EQ(commitStatus(node, marks), qxSTATUS_DEVICE_FAULT);
        EXPECT_FALSE(marked()) << "a faulted GPU runs nothing";
        EXPECT_EQ(qxoOS_WaitSignal(nullptr, signal, 0), qxSTATUS_DEVICE_FAULT);
    }
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), 0);
    /* The reset does not end the fault of a later fault's contexts. */
    Context again;
    ASSERT_EQ(commitStatus(node, faulting), 0);
    EXPECT_NE(kal_gpu_testctl_device_fault(), nullptr);
    EXPECT_EQ(commitStatus(node, marks), qxSTATUS_DEVICE_FAULT);
    EXPECT_EQ(qxoOS_DestroySignal(nullptr, signal), qxSTATUS_OK);
    again.close();
    kal_gpu_testctl_reset();
}

// A load of the timestamp register writes the GPU clock at the loaded
// address when the front end reaches it: later loads write later times; an
// address outside video memory drops the write.
TEST_F(SimulatedGpu, TimestampLoadsWriteTheClockInStreamOrder) {
    const LockedNode node(4096);
    const uint32_t load = icdtest::loadOne(HW_FE_TIMESTAMP);
    std::memset(node.bytes() + 2048, 0, 24);
    const size_t dropped = kal_gpu_testctl_dropped_memory_writes();
    ASSERT_NO_FATAL_FAILURE(commitFromNode(node, {load, node.gpu + 2048, load, node.gpu + 2056,
                                                  load, 0xFFFFFFF0u, load, node.gpu + 2064}));
    uint64_t t[3];
    std::memcpy(t, node.bytes() + 2048, sizeof t);
    EXPECT_GT(t[0], 0u);
    EXPECT_GT(t[1], t[0]);
    EXPECT_GT(t[2], t[1]);
    EXPECT_EQ(kal_gpu_testctl_dropped_memory_writes() - dropped, 1u);
}

// Where the samples of a multisampled surface lie, worked by hand from the
// layouts of kal_gpu_testctl.h: sample i of pixel (x, y) is sample
// (sx x + i % sx, sy y + i / sx) of the surface of samples.
TEST(SimulatedGpuLayout, SamplesOfAPixelLieSideBySide) {
    constexpr uint64_t kNone = UINT64_MAX;
    constexpr uint32_t kTiled = 1u << 29, kSuper = 3u << 29;
    constexpr uint32_t k2x2 = KAL_GPU_MSAA_2X2 << 27, k2x1 = KAL_GPU_MSAA_2X1 << 27;
    struct Case {
        const char *what;
        uint32_t config, x, y, sample;
        uint64_t offset;
    };
    const Case cases[] = {
        {"linear 2x2: sample (7, 5)", 64 | k2x2, 3, 2, 3, 5 * 64 + 7 * 4},
        {"linear 2x1: sample (7, 2)", 64 | k2x1, 3, 2, 1, 2 * 64 + 7 * 4},
        {"tiled 2x2: sample (2, 3) of tile 0", 64 | kTiled | k2x2, 1, 1, 2, (3 * 4 + 2) * 4},
        {"tiled 2x2: sample (4, 4) opens tile (1, 1)", 64 | kTiled | k2x2, 2, 2, 0, 4 * 64 + 64},
        {"super-tiled 2x2: sample (65, 0) in super tile 1", 512 | kSuper | k2x2, 32, 0, 1,
         64 * 64 * 4 + 4},
        {"single sample", 64, 3, 2, 0, 2 * 64 + 3 * 4},
        {"single sample has no sample 1", 64, 3, 2, 1, kNone},
        {"2x2 has no sample 4", 64 | k2x2, 0, 0, 4, kNone},
        {"2x1 has no sample 2", 64 | k2x1, 0, 0, 2, kNone},
        {"mode 2 is unknown", 64 | 2u << 27, 0, 0, 0, kNone},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kal_gpu_testctl_sample_offset(c.config, 4, c.x, c.y, c.sample), c.offset)
            << c.what;
}

} // namespace

/* A resolve-engine copy of window w x h samples from src to dst (linear,
 * pitch bytes a row) in format code, with config bits extra and mode,
 * committed through the words at byte `at` of the node. */
void resolveEngineCopy(const LockedNode &node, uint32_t code, uint32_t extra, uint32_t mode,
                       uint32_t src, uint32_t dst, uint32_t srcPitch, uint32_t dstPitch, uint32_t w,
                       uint32_t h, uint32_t at) {
    std::vector<uint32_t> stream;
    auto load = [&](uint32_t reg, uint32_t v) {
        stream.push_back(icdtest::loadOne(reg));
        stream.push_back(v);
    };
    load(HW_RS_CONFIG, hw_rs_config_src_format(code) | hw_rs_config_dst_format(code) | extra);
    load(HW_RS_SRC_STRIDE, hw_rs_src_stride_pitch(srcPitch));
    load(HW_RS_DST_STRIDE, hw_rs_dst_stride_pitch(dstPitch));
    load(HW_RS_CLEAR_CONTROL, 0);
    load(HW_RS_SRC_ADDRESS, node.gpu + src);
    load(HW_RS_DST_ADDRESS, node.gpu + dst);
    load(HW_RS_WINDOW, hw_rs_window_width(w) | hw_rs_window_height(h));
    load(HW_RS_ORIGIN, 0);
    load(HW_RS_MODE, mode);
    load(HW_RS_KICK, HW_RS_KICK_GO);
    std::memcpy(node.bytes() + at, stream.data(), 4 * stream.size());
    Block commit(qxHAL_COMMIT);
    commit.put(20, 1);
    commit.put64(40 + 56, node.cpuAddress + at);
    commit.put(40 + 68, static_cast<uint32_t>(4 * stream.size()));
    commit.put(184, 0x3);
    ASSERT_EQ(commit.send(192, 192), 0);
    ASSERT_EQ(static_cast<int32_t>(commit.get(16)), 0);
}

/* The resolve engine copies each format code at its own pixel size: a
 * window of four pixels moves exactly four pixels' bytes and no more. */
TEST_F(SimulatedGpu, ResolveEngineCopiesEachFormatCodeAtItsPixelSize) {
    const LockedNode node(4096);
    uint8_t *bytes = node.bytes();
    const uint32_t src = 1024, dst = 2048, pitch = 64, pixels = 4;
    const struct {
        const char *name;
        uint32_t code, bytes;
    } cases[] = {
        {"X4R4G4B4", HW_RS_CONFIG_SRC_FORMAT_X4R4G4B4, 2},
        {"A1R5G5B5", HW_RS_CONFIG_SRC_FORMAT_A1R5G5B5, 2},
        {"R5G6B5", HW_RS_CONFIG_SRC_FORMAT_R5G6B5, 2},
        {"X8R8G8B8", HW_RS_CONFIG_SRC_FORMAT_X8R8G8B8, 4},
        {"A8R8G8B8", HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8, 4},
        {"A2R10G10B10", HW_RS_CONFIG_SRC_FORMAT_A2R10G10B10, 4},
        {"BYTE", HW_RS_CONFIG_SRC_FORMAT_BYTE, 1},
        {"QWORD", HW_RS_CONFIG_SRC_FORMAT_QWORD, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(bytes, 0, 4096);
        for (uint32_t i = 0; i < pitch; ++i)
            bytes[src + i] = static_cast<uint8_t>(i + 1);
        resolveEngineCopy(node, c.code, 0, HW_RS_MODE_CONVERT, src, dst, pitch, pitch, pixels, 1,
                          3072);
        EXPECT_EQ(kal_gpu_testctl_rs_faults(), 0u);
        const uint32_t copied = pixels * c.bytes;
        EXPECT_EQ(std::memcmp(bytes + dst, bytes + src, copied), 0);
        EXPECT_EQ(bytes[dst + copied], 0) << "bytes beyond the window";
    }
}

/* A downsampling copy of the resolve engine (2 x 2 samples a pixel)
 * gives each normalised component the mean of its four samples, in the
 * 8-bit codes and in the packed ones alike; an integer copy keeps sample
 * 0. */
TEST_F(SimulatedGpu, ResolveEngineAveragesTheComponentsOfEveryNormalisedCode) {
    const LockedNode node(8192);
    uint8_t *bytes = node.bytes();
    const struct {
        const char *name;
        uint32_t code, bytes;
        uint32_t widths[4]; /* component widths from bit 0 up */
    } cases[] = {
        {"A8R8G8B8", HW_RS_CONFIG_SRC_FORMAT_A8R8G8B8, 4, {8, 8, 8, 8}},
        {"X4R4G4B4", HW_RS_CONFIG_SRC_FORMAT_X4R4G4B4, 2, {4, 4, 4, 4}},
        {"A1R5G5B5", HW_RS_CONFIG_SRC_FORMAT_A1R5G5B5, 2, {5, 5, 5, 1}},
        {"R5G6B5", HW_RS_CONFIG_SRC_FORMAT_R5G6B5, 2, {5, 6, 5, 0}},
        {"A2R10G10B10", HW_RS_CONFIG_SRC_FORMAT_A2R10G10B10, 4, {10, 10, 10, 2}},
    };
    /* Component c of sample s of pixel x: k + add[s], k a multiple of 4,
     * so that the mean k + 2 is exact (narrow components: k in every
     * sample). */
    const uint32_t add[4] = {0, 1, 2, 5};
    auto base = [](uint32_t width, uint32_t x, uint32_t c) {
        const uint32_t top = (1u << width) - 1u;
        return width < 3 ? (x + c) % (top + 1) : 4 * ((3 * x + 5 * c + 1) % ((top - 5) / 4));
    };
    const uint32_t pixels = 16, src = 1024, dst = 4096, pitch = 2 * pixels * 4;
    for (const auto &c : cases)
        for (uint32_t mode : {HW_RS_MODE_CONVERT, HW_RS_MODE_INTEGER}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", mode " << mode);
            std::memset(bytes, 0, 8192);
            for (uint32_t x = 0; x < pixels; ++x)
                for (uint32_t s = 0; s < 4; ++s) {
                    uint32_t v = 0, shift = 0;
                    for (uint32_t k = 0; k < 4 && c.widths[k] != 0; shift += c.widths[k++])
                        v |= (base(c.widths[k], x, k) + (c.widths[k] < 3 ? 0 : add[s])) << shift;
                    uint8_t *p = bytes + src + (s / 2) * pitch + (2 * x + s % 2) * c.bytes;
                    for (uint32_t b = 0; b < c.bytes; ++b)
                        p[b] = static_cast<uint8_t>(v >> (8 * b));
                }
            resolveEngineCopy(node, c.code, hw_rs_config_downsample(3), mode, src, dst, pitch,
                              pitch, 2 * pixels, 2, 6144);
            EXPECT_EQ(kal_gpu_testctl_rs_faults(), 0u);
            size_t wrong = 0;
            for (uint32_t x = 0; x < pixels; ++x) {
                uint32_t v = 0, shift = 0;
                for (uint32_t b = 0; b < c.bytes; ++b)
                    v |= static_cast<uint32_t>(bytes[dst + x * c.bytes + b]) << (8 * b);
                for (uint32_t k = 0; k < 4 && c.widths[k] != 0; shift += c.widths[k++]) {
                    const uint32_t want = base(c.widths[k], x, k) +
                                          (mode == HW_RS_MODE_INTEGER || c.widths[k] < 3 ? 0 : 2);
                    wrong += ((v >> shift) & ((1u << c.widths[k]) - 1u)) != want;
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
}
