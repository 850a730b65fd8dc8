// The queue's command-buffer ring on the stand-in GPU: node allocation with
// halving, reservations across nodes, events, commits the simulated GPU's
// front end decodes, and waits for busy nodes.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kal_cmdstream.h"
#include "vk_chip_table.h"
#include "vk_device_fixture.h"
#include "vk_queue.h"

namespace {

using icdtest::DeviceTest;

class QueueRingTest : public DeviceTest {
  protected:
    __vkQueue *q() const { return __vk_FromHandle<__vkQueue>(queue()); }
    /* Writes a semaphore/stall pair into the ring and releases it. */
    void writePair(uint32_t token = 0x701) {
        uint32_t *w = static_cast<uint32_t *>(__vk_QueueGetSpace(q(), 16));
        ASSERT_NE(w, nullptr);
        const uint32_t pair[4] = {0x08010E02u, token, 0x48000000u, token};
        std::memcpy(w, pair, sizeof pair);
        __vk_QueueReleaseSpace(q(), 16);
    }
    /* Sizes of the node allocations requested so far. */
    static std::vector<uint64_t> allocationSizes() {
        std::vector<uint64_t> sizes;
        for (size_t i = 0; i < kal_gpu_testctl_request_count(); ++i) {
            kal_gpu_request r{};
            kal_gpu_testctl_request(i, &r);
            if (r.command != qxHAL_ALLOCATE_VIDMEM)
                continue;
            uint8_t in[80] = {};
            kal_gpu_testctl_request_bytes(i, in, sizeof in);
            uint64_t size;
            std::memcpy(&size, in + 40, 8);
            sizes.push_back(size);
        }
        return sizes;
    }
};

TEST_F(QueueRingTest, QueueGeometry) {
    const __vkQueue *queue = q();
    uint32_t flushWords = 0;
    ASSERT_EQ(dev()->chipTable->flushCache(dev(), nullptr, &flushWords, ~0u), VK_SUCCESS);
    EXPECT_EQ(queue->align, 8u);
    EXPECT_EQ(queue->startReserve, 32u);
    EXPECT_EQ(queue->flushReserve, 4 * flushWords);
    EXPECT_EQ(queue->totalReserve,
              queue->align + queue->startReserve + queue->endReserve + queue->flushReserve);
    EXPECT_EQ(queue->nodeLimit, 8u);
    EXPECT_EQ(queue->nodeSize, 0x28000u);
}

TEST_F(QueueRingTest, CommittedWordsReachTheGpuWithTheFlush) {
    writePair();
    const size_t before = kal_gpu_testctl_commit_count();
    ASSERT_EQ(__vk_QueueCommit(q()), VK_SUCCESS);
    ASSERT_EQ(kal_gpu_testctl_commit_count(), before + 1);
    kal_gpu_commit c{};
    ASSERT_EQ(kal_gpu_testctl_commit(before, &c), 0);
    EXPECT_EQ(c.coreMask, 1u);
    EXPECT_EQ(c.multiGpu, 0u);
    std::vector<kal_cmd> cmds(64);
    size_t n = 0, at = 0;
    ASSERT_EQ(kal_gpu_testctl_decode_commit(before, 0, cmds.data(), cmds.size(), &n, &at),
              KAL_CMDSTREAM_OK)
        << "at word " << at;
    /* Our pair, then exactly the chip's flush of every cache. */
    uint32_t flushWords = 0;
    ASSERT_EQ(dev()->chipTable->flushCache(dev(), nullptr, &flushWords, ~0u), VK_SUCCESS);
    ASSERT_GE(n, 2u);
    EXPECT_EQ(cmds[0].opcode, KAL_CMD_LOAD_STATE);
    EXPECT_EQ(cmds[0].reg, KAL_REG_SEMAPHORE);
    EXPECT_EQ(cmds[1].opcode, KAL_CMD_STALL);
    const kal_cmd &last = cmds[n - 1];
    EXPECT_EQ(last.offset + last.wordCount, 4 + flushWords);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    /* The next words follow the end reserve and a new start reserve. */
    const __vkCMDBUF *node = q()->current;
    writePair();
    EXPECT_EQ(node->writeOffset - node->start, 32u + 16u);
}

TEST_F(QueueRingTest, ANodeOfOnlyItsStartReserveSendsOnlyEvents) {
    ASSERT_NE(__vk_QueueGetSpace(q(), 0), nullptr);
    __vk_QueueReleaseSpace(q(), 0);
    const size_t commits = kal_gpu_testctl_count_command(qxHAL_COMMIT);
    const size_t eventCommits = kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT);
    ASSERT_EQ(__vk_QueueCommit(q()), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT), eventCommits);
    ASSERT_EQ(__vki_QueueAppendSignal(q(), q()->idleSignal, 0), VK_SUCCESS);
    ASSERT_EQ(__vk_QueueCommit(q()), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT), eventCommits + 1);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_COMMIT), commits);
    EXPECT_EQ(qxoOS_WaitSignal(nullptr, q()->idleSignal, 0), qxSTATUS_OK);
}

TEST_F(QueueRingTest, TheSeventeenthEventCommits) {
    const size_t eventCommits = kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(__vki_QueueAppendSignal(q(), q()->idleSignal, 0), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT), eventCommits);
    EXPECT_EQ(q()->pendingCount, 16u);
    ASSERT_EQ(__vki_QueueAppendSignal(q(), q()->idleSignal, 0), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT), eventCommits + 1);
    EXPECT_EQ(q()->pendingCount, 0u);
    /* The records went back to the free list: two chunks served 17. */
    int free = 0;
    for (const __vkEventRecord *e = q()->freeEvents; e != nullptr; e = e->next)
        ++free;
    EXPECT_EQ(free, 30);
}

TEST_F(QueueRingTest, NodesHalveWhileTheKernelLacksMemory) {
    kal_gpu_testctl_reset();
    kal_gpu_testctl_fail_request(qxHAL_ALLOCATE_VIDMEM, 1, qxSTATUS_OUT_OF_MEMORY, 1, 0);
    EXPECT_EQ(__vk_QueueGetSpace(q(), 16), nullptr);
    EXPECT_EQ(allocationSizes(),
              (std::vector<uint64_t>{0x28000, 0x14000, 0xA000, 0x5000, 0x2800, 0x1400, 0xA00}));
    EXPECT_EQ(q()->nodeCount, 0u);
    /* One refusal, then a half-size node is used. */
    kal_gpu_testctl_reset();
    kal_gpu_testctl_fail_request(qxHAL_ALLOCATE_VIDMEM, 1, qxSTATUS_OUT_OF_MEMORY, 0, 0);
    ASSERT_NE(__vk_QueueGetSpace(q(), 16), nullptr);
    __vk_QueueReleaseSpace(q(), 0);
    EXPECT_EQ(allocationSizes(), (std::vector<uint64_t>{0x28000, 0x14000}));
    EXPECT_EQ(q()->current->size, 0x14000u);
    /* Another failure is not retried smaller (the GPU holds the node, so
     * a new one is asked for). */
    kal_gpu_testctl_reset();
    kal_gpu_testctl_hold_signals(1);
    kal_gpu_testctl_fail_request(qxHAL_ALLOCATE_VIDMEM, 1, qxSTATUS_INVALID_ARGUMENT, 1, 0);
    q()->current->freeBytes = 0;
    EXPECT_EQ(__vk_QueueGetSpace(q(), 16), nullptr);
    EXPECT_EQ(allocationSizes().size(), 1u);
    kal_gpu_testctl_hold_signals(0);
    kal_gpu_testctl_release_signals();
}

TEST_F(QueueRingTest, AReservationThatDoesNotFitMovesToTheNextNode) {
    /* The GPU keeps the first node busy, so the ring grows. */
    kal_gpu_testctl_hold_signals(1);
    writePair();
    __vkCMDBUF *first = q()->current;
    /* Leave 12 bytes of free space after an end that needs 4 bytes of
     * padding: 16 bytes more do not fit. */
    const uint32_t rest = first->freeBytes;
    ASSERT_NE(__vk_QueueGetSpace(q(), rest), nullptr);
    __vk_QueueReleaseSpace(q(), rest - 12);
    EXPECT_EQ(first->writeOffset % 8, 4u);
    ASSERT_NE(__vk_QueueGetSpace(q(), 16), nullptr);
    EXPECT_NE(q()->current, first);
    EXPECT_EQ(q()->current->reservationOffset, 32u);
    __vk_QueueReleaseSpace(q(), 16);
    EXPECT_EQ(q()->current->writeOffset, 48u);
    EXPECT_EQ(q()->nodeCount, 2u);
    /* More than an empty node holds: refused with the message. */
    kal_testctl_clear_printed();
    EXPECT_EQ(__vk_QueueGetSpace(q(), 0x28000), nullptr);
    EXPECT_EQ(printed(),
              (std::vector<std::string>{"require space is too big to fit in one new CMDBUF"}));
    kal_gpu_testctl_hold_signals(0);
    kal_gpu_testctl_release_signals();
}

/* Fills every node up to the limit while the GPU holds its signal events;
 * the next reservation must wait until another thread lets the GPU reach
 * them. */
TEST_F(QueueRingTest, AtTheRingLimitAReservationWaitsForTheGpu) {
    kal_gpu_testctl_hold_signals(1);
    for (uint32_t i = 0; i < __VK_QUEUE_NODE_LIMIT; ++i) {
        ASSERT_NE(__vk_QueueGetSpace(q(), 16), nullptr);
        __vk_QueueReleaseSpace(q(), 16);
        const uint32_t rest = q()->current->freeBytes;
        ASSERT_NE(__vk_QueueGetSpace(q(), rest), nullptr);
        __vk_QueueReleaseSpace(q(), rest);
    }
    EXPECT_EQ(q()->nodeCount, __VK_QUEUE_NODE_LIMIT);
    std::atomic<bool> returned{false};
    void *space = nullptr;
    std::thread user([&] {
        space = __vk_QueueGetSpace(q(), 16);
        returned = true;
    });
    /* The GPU reaches the events only after the user has had ample time
     * to return without waiting. */
    for (int i = 0; i < 50 && kal_gpu_testctl_held_signals() < __VK_QUEUE_NODE_LIMIT; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    kal_gpu_testctl_hold_signals(0);
    EXPECT_EQ(kal_gpu_testctl_release_signals(), size_t(__VK_QUEUE_NODE_LIMIT));
    user.join();
    EXPECT_TRUE(returned.load());
    EXPECT_NE(space, nullptr);
    __vk_QueueReleaseSpace(q(), 0);
    EXPECT_EQ(q()->nodeCount, __VK_QUEUE_NODE_LIMIT);
}

TEST_F(QueueRingTest, WaitIdleCommitsAndWaits) {
    writePair();
    const size_t commits = kal_gpu_testctl_count_command(qxHAL_COMMIT);
    ASSERT_EQ(__vk_DeviceWaitIdle(device), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_COMMIT), commits + 1);
    ASSERT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
    /* The idle waits raised their signal through events of flag 4 or 5. */
    kal_gpu_event e{};
    ASSERT_EQ(kal_gpu_testctl_event(kal_gpu_testctl_event_count() - 1, &e), 0);
    EXPECT_EQ(e.type, uint32_t(__VK_EVENT_SIGNAL));
    EXPECT_EQ(e.signalled, 1u);
    EXPECT_EQ(e.flag & ~1u, 4u);
}

} // namespace
