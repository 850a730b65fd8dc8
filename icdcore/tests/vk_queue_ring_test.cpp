// The queue's command-buffer ring on the stand-in GPU: node allocation with
// halving, reservations across nodes, events, commits the simulated GPU's
// front end decodes, and waits for busy nodes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "kal_cmdstream.h"
#include "vk_chip_table.h"
#include "vk_device_fixture.h"
#include "vk_command_buffer.h"
#include "vk_queue.h"
#include "vk_sync.h"

namespace {

using icdtest::DeviceTest;

// The fixture looks straight into the queue's ring, so the tests can compare its offsets, counts
// and lists with what the simulated GPU logged. A test reserves bytes with __vk_QueueGetSpace,
// writes them, and closes the reservation with __vk_QueueReleaseSpace. It then commits and reads
// the kal_gpu_testctl log of requests, commits and events.
class QueueRingTest : public DeviceTest {
  protected:
    // Converts the fixture's API handle to the driver's own queue object, whose fields the tests
    // read and in one case change.
    __vkQueue *q() const { return __vk_FromHandle<__vkQueue>(queue()); }
    /* Writes a semaphore/stall pair into the ring and releases it. */
    void writePair(uint32_t token = 0x701) {
        // The 16 bytes are four command words, and the release passes the same size, so the whole
        // reservation counts as written. A failed ASSERT here leaves only this helper; the calling
        // test carries on.
        uint32_t *w = static_cast<uint32_t *>(__vk_QueueGetSpace(q(), 16));
        ASSERT_NE(w, nullptr);
        // Two commands of two words each. Both carry the same token, so the stall waits on the
        // semaphore that the first command names.
        const uint32_t pair[4] = {0x08010E02u, token, 0x48000000u, token};
        std::memcpy(w, pair, sizeof pair);
        __vk_QueueReleaseSpace(q(), 16);
    }
    /* Sizes of the node allocations requested so far. */
    static std::vector<uint64_t> allocationSizes() {
        // Walks the whole request log, so the result also holds allocations made outside the ring
        // unless the test resets the log first.
        std::vector<uint64_t> sizes;
        for (size_t i = 0; i < kal_gpu_testctl_request_count(); ++i) {
            kal_gpu_request r{};
            kal_gpu_testctl_request(i, &r);
            if (r.command != qxHAL_ALLOCATE_VIDMEM)
                continue;
            // An allocation request is 80 bytes long with its 64-bit size at byte 40. Copying the
            // bytes out avoids reading through a misaligned pointer.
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
    // Called with a null buffer, flushCache only reports how many words its flush takes. The mask
    // ~0u asks for every cache.
    uint32_t flushWords = 0;
    ASSERT_EQ(dev()->chipTable->flushCache(dev(), nullptr, &flushWords, ~0u), VK_SUCCESS);
    EXPECT_EQ(queue->align, 8u);
    EXPECT_EQ(queue->startReserve, 32u);
    // The reserve is kept in bytes and the flush length in words, hence the factor 4.
    EXPECT_EQ(queue->flushReserve, 4 * flushWords);
    EXPECT_EQ(queue->totalReserve,
              queue->align + queue->startReserve + queue->endReserve + queue->flushReserve);
    EXPECT_EQ(queue->nodeLimit, 8u);
    EXPECT_EQ(queue->nodeSize, 0x28000u);
}

TEST_F(QueueRingTest, CommittedWordsReachTheGpuWithTheFlush) {
    writePair();
    // The commit count before the call is also the index of the commit about to be made, which is
    // how the later lookups find it.
    const size_t before = kal_gpu_testctl_commit_count();
    ASSERT_EQ(__vk_QueueCommit(q()), VK_SUCCESS);
    ASSERT_EQ(kal_gpu_testctl_commit_count(), before + 1);
    kal_gpu_commit c{};
    ASSERT_EQ(kal_gpu_testctl_commit(before, &c), 0);
    EXPECT_EQ(c.coreMask, 1u);
    EXPECT_EQ(c.multiGpu, 0u);
    // Room for 64 decoded commands. The decoder returns the real number in n and, on failure, the
    // word where it stopped in at.
    std::vector<kal_cmd> cmds(64);
    size_t n = 0, at = 0;
    ASSERT_EQ(kal_gpu_testctl_decode_commit(before, 0, cmds.data(), cmds.size(), &n, &at),
              KAL_CMDSTREAM_OK)
        << "at word " << at;
    /* Our pair, then exactly the chip's flush of every cache. */
    uint32_t flushWords = 0;
    ASSERT_EQ(dev()->chipTable->flushCache(dev(), nullptr, &flushWords, ~0u), VK_SUCCESS);
    ASSERT_GE(n, 2u);
    EXPECT_EQ(cmds[0].opcode, HW_CMD_LOAD_STATE);
    EXPECT_EQ(cmds[0].reg, HW_FE_SEMAPHORE);
    EXPECT_EQ(cmds[1].opcode, HW_CMD_STALL);
    const kal_cmd &last = cmds[n - 1];
    // The pair takes 16 / 4 = 4 words, so the last decoded command must end at word 4 +
    // flushWords. A longer or shorter tail would mean that something besides the flush was sent.
    EXPECT_EQ(last.offset + last.wordCount, 4 + flushWords);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    /* The next words follow the end reserve and a new start reserve. */
    const __vkCMDBUF *node = q()->current;
    writePair();
    // The node's start has moved past the committed part, so only the new 32-byte start reserve
    // and the 16 bytes of the second pair lie between start and writeOffset.
    EXPECT_EQ(node->writeOffset - node->start, 32u + 16u);
}

TEST_F(QueueRingTest, ANodeOfOnlyItsStartReserveSendsOnlyEvents) {
    // A reservation of zero bytes still makes a node current, which leaves it holding its start
    // reserve and no commands.
    ASSERT_NE(__vk_QueueGetSpace(q(), 0), nullptr);
    __vk_QueueReleaseSpace(q(), 0);
    const size_t commits = kal_gpu_testctl_count_command(qxHAL_COMMIT);
    const size_t eventCommits = kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT);
    // Neither words nor events are pending, so this commit must succeed without sending an event
    // commit.
    ASSERT_EQ(__vk_QueueCommit(q()), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT), eventCommits);
    // Now one event is pending while the node is still empty. The next commit has to deliver it
    // through an event commit, because there are no command words for it to travel with.
    ASSERT_EQ(__vki_QueueAppendSignal(q(), q()->idleSignal, 0), VK_SUCCESS);
    ASSERT_EQ(__vk_QueueCommit(q()), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT), eventCommits + 1);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_COMMIT), commits);
    // With a wait time of zero this only polls, so it passes only if the event commit has already
    // raised the signal.
    EXPECT_EQ(qxoOS_WaitSignal(nullptr, q()->idleSignal, 0), qxSTATUS_OK);
}

TEST_F(QueueRingTest, TheSeventeenthEventCommits) {
    const size_t eventCommits = kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT);
    // Sixteen events may wait in the queue without any request to the kernel; the count stays at
    // 16 until one more is appended.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(__vki_QueueAppendSignal(q(), q()->idleSignal, 0), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT), eventCommits);
    EXPECT_EQ(q()->pendingCount, 16u);
    // The seventeenth append triggers a single event commit and leaves nothing pending, so the new
    // event goes out too instead of starting the next batch.
    ASSERT_EQ(__vki_QueueAppendSignal(q(), q()->idleSignal, 0), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT), eventCommits + 1);
    EXPECT_EQ(q()->pendingCount, 0u);
    /* The records went back to the free list: two chunks served 17. */
    int free = 0;
    // Counts the free records by following the list. Thirty records from two chunks fits 15 to a
    // chunk, so 17 events need a second chunk and all 30 are free again afterwards.
    for (const __vkEventRecord *e = q()->freeEvents; e != nullptr; e = e->next)
        ++free;
    EXPECT_EQ(free, 30);
}

TEST_F(QueueRingTest, NodesHalveWhileTheKernelLacksMemory) {
    // Emptying the log first means allocationSizes sees only the requests that the ring makes from
    // here on.
    kal_gpu_testctl_reset();
    // The fourth argument, 1, keeps the refusal in force for every later allocation, so the queue
    // has to run through all its sizes and give up.
    kal_gpu_testctl_fail_request(qxHAL_ALLOCATE_VIDMEM, 1, qxSTATUS_OUT_OF_MEMORY, 1, 0);
    EXPECT_EQ(__vk_QueueGetSpace(q(), 16), nullptr);
    // Each try is half the one before, from 0x28000 down to 0xA00. The next half, 0x500, is not
    // asked for, so seven refusals end the search.
    EXPECT_EQ(allocationSizes(),
              (std::vector<uint64_t>{0x28000, 0x14000, 0xA000, 0x5000, 0x2800, 0x1400, 0xA00}));
    EXPECT_EQ(q()->nodeCount, 0u);
    /* One refusal, then a half-size node is used. */
    kal_gpu_testctl_reset();
    // With 0 as the fourth argument only one request is refused, so the second try, at 0x28000 / 2
    // = 0x14000, succeeds.
    kal_gpu_testctl_fail_request(qxHAL_ALLOCATE_VIDMEM, 1, qxSTATUS_OUT_OF_MEMORY, 0, 0);
    ASSERT_NE(__vk_QueueGetSpace(q(), 16), nullptr);
    // Releasing zero bytes closes the open reservation without counting anything as written.
    __vk_QueueReleaseSpace(q(), 0);
    EXPECT_EQ(allocationSizes(), (std::vector<uint64_t>{0x28000, 0x14000}));
    EXPECT_EQ(q()->current->size, 0x14000u);
    /* Another failure is not retried smaller (the GPU holds the node, so
     * a new one is asked for). */
    kal_gpu_testctl_reset();
    kal_gpu_testctl_hold_signals(1);
    kal_gpu_testctl_fail_request(qxHAL_ALLOCATE_VIDMEM, 1, qxSTATUS_INVALID_ARGUMENT, 1, 0);
    // Pretending that the node is full forces the reservation to leave it. Since its signal is
    // held, it cannot be reused, and the queue has to allocate.
    q()->current->freeBytes = 0;
    EXPECT_EQ(__vk_QueueGetSpace(q(), 16), nullptr);
    // Only running out of memory starts the halving; an invalid-argument failure ends the attempt
    // after one request.
    EXPECT_EQ(allocationSizes().size(), 1u);
    // The hold is lifted first so that later signals pass straight through; the release then
    // delivers those already held.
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
    // Reserves all that is left but releases 12 bytes fewer. A release may be smaller than its
    // reservation, and the difference stays free.
    ASSERT_NE(__vk_QueueGetSpace(q(), rest), nullptr);
    __vk_QueueReleaseSpace(q(), rest - 12);
    EXPECT_EQ(first->writeOffset % 8, 4u);
    // Of the 12 free bytes, 4 go to padding up to the 8-byte boundary. The remaining 8 are too few
    // for 16, so a second node is taken and its reservation begins right after the 32-byte start
    // reserve.
    ASSERT_NE(__vk_QueueGetSpace(q(), 16), nullptr);
    EXPECT_NE(q()->current, first);
    EXPECT_EQ(q()->current->reservationOffset, 32u);
    __vk_QueueReleaseSpace(q(), 16);
    EXPECT_EQ(q()->current->writeOffset, 48u);
    EXPECT_EQ(q()->nodeCount, 2u);
    /* More than an empty node holds: refused with the message. */
    kal_testctl_clear_printed();
    // The request equals the full node size, but the reserves take part of every node, so even a
    // fresh one could not hold it.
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
        // Each pass opens a node with a small reservation, then reserves and releases everything
        // that is left. The node ends with no free bytes, and the next pass must move on.
        ASSERT_NE(__vk_QueueGetSpace(q(), 16), nullptr);
        __vk_QueueReleaseSpace(q(), 16);
        const uint32_t rest = q()->current->freeBytes;
        ASSERT_NE(__vk_QueueGetSpace(q(), rest), nullptr);
        __vk_QueueReleaseSpace(q(), rest);
    }
    EXPECT_EQ(q()->nodeCount, __VK_QUEUE_NODE_LIMIT);
    // The flag is atomic because both threads use it while running. The plain pointer space is
    // read only after join, which orders the two accesses.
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
    // This must stay an EXPECT: a fatal check would return while the thread is still joinable, and
    // destroying a joinable std::thread ends the process.
    EXPECT_FALSE(returned.load());
    kal_gpu_testctl_hold_signals(0);
    EXPECT_EQ(kal_gpu_testctl_release_signals(), size_t(__VK_QUEUE_NODE_LIMIT));
    user.join();
    EXPECT_TRUE(returned.load());
    EXPECT_NE(space, nullptr);
    __vk_QueueReleaseSpace(q(), 0);
    // The count is still at the limit, so the waiting thread got a node that had been freed, not a
    // ninth one.
    EXPECT_EQ(q()->nodeCount, __VK_QUEUE_NODE_LIMIT);
}

TEST_F(QueueRingTest, WaitIdleCommitsAndWaits) {
    writePair();
    // Taken after writePair, so the increase by one below is the commit that the idle wait itself
    // makes for the pending words.
    const size_t commits = kal_gpu_testctl_count_command(qxHAL_COMMIT);
    ASSERT_EQ(__vk_DeviceWaitIdle(device), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_COMMIT), commits + 1);
    ASSERT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
    /* The idle waits raised their signal through events of flag 4 or 5. */
    kal_gpu_event e{};
    ASSERT_EQ(kal_gpu_testctl_event(kal_gpu_testctl_event_count() - 1, &e), 0);
    EXPECT_EQ(e.type, uint32_t(__VK_EVENT_SIGNAL));
    EXPECT_EQ(e.signalled, 1u);
    // Clearing the lowest bit maps both 4 and 5 to 4, while a flag of 6 would stay 6 and fail.
    EXPECT_EQ(e.flag & ~1u, 4u);
}

TEST_F(QueueRingTest, ASubmissionWithAFenceIsOneCommitAndOneEvent) {
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateCommandPool(device, &pci, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(__vk_BeginCommandBuffer(cb, &bi), VK_SUCCESS);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    // The recorded words are copied before the submission, for comparison with the words that the
    // GPU receives. The field used counts bytes, hence the division by 4.
    const __vkStateBuffer *sb = __vk_FromHandle<__vkCommandBuffer>(cb)->firstStateBuffer;
    const std::vector<uint32_t> recorded(sb->words, sb->words + sb->used / 4);
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateFence(device, &fci, nullptr, &fence), VK_SUCCESS);

    // The counters are read after the pool, command buffer and fence exist, so requests made while
    // creating them do not affect the differences below.
    const size_t commits = kal_gpu_testctl_commit_count();
    const size_t events = kal_gpu_testctl_event_count();
    const size_t eventCommits = kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, fence), VK_SUCCESS);
    ASSERT_EQ(kal_gpu_testctl_commit_count(), commits + 1);
    // The fence's event travels inside the commit itself, so no separate event commit may appear.
    // The event's command field confirms this.
    EXPECT_EQ(kal_gpu_testctl_count_command(qxHAL_EVENT_COMMIT), eventCommits);
    ASSERT_EQ(kal_gpu_testctl_event_count(), events + 1);
    kal_gpu_event e{};
    ASSERT_EQ(kal_gpu_testctl_event(events, &e), 0);
    EXPECT_EQ(e.command, uint32_t(qxHAL_COMMIT));
    // The kernel interface carries a signal as a 64-bit number, here the address of the fence's
    // signal object.
    EXPECT_EQ(e.signal, reinterpret_cast<uint64_t>(__vk_FromHandle<__vkFence>(fence)->signal));
    EXPECT_EQ(__vk_WaitForFences(device, 1, &fence, VK_TRUE, ~0ull), VK_SUCCESS);
    /* The recorded words, then the commit's flush, all decodable. */
    std::vector<uint32_t> words(kal_gpu_testctl_commit_words(commits, 0, nullptr, 0));
    kal_gpu_testctl_commit_words(commits, 0, words.data(), words.size());
    // The submission begins after the start reserve of 32 / 4 = 8 words, and the size check that
    // follows keeps the iterators inside the vector.
    const uint32_t s = q()->startReserve / 4;
    ASSERT_GE(words.size(), s + recorded.size());
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + s, words.begin() + s + recorded.size()),
              recorded);
    EXPECT_EQ(kal_gpu_testctl_decode_commit(commits, 0, nullptr, 0, nullptr, nullptr),
              KAL_CMDSTREAM_OK);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    // The buffer was begun without the one-time-submit flag, so it returns to the executable state
    // once its work is done.
    EXPECT_EQ(__vk_FromHandle<__vkCommandBuffer>(cb)->state, uint32_t(__VK_CB_EXECUTABLE));
    __vk_DestroyFence(device, fence, nullptr);
    __vk_DestroyCommandPool(device, pool, nullptr);
}

/* The ring's requests over a node's life carry their fields at the byte
 * offsets the kernel reads: allocation, lock, a commit, an event commit,
 * then unlock, bottom-half unlock and release when the device goes. */
TEST_F(QueueRingTest, RingRequestsCarryTheirFieldsWhereTheKernelReadsThem) {
    writePair();
    ASSERT_EQ(__vk_QueueCommit(q()), VK_SUCCESS);
    // Flag 5 together with the idle signal is what the search at the end uses to recognise this
    // event.
    ASSERT_EQ(__vki_QueueAppendSignal(q(), q()->idleSignal, 5), VK_SUCCESS);
    ASSERT_EQ(__vk_QueueCommit(q()), VK_SUCCESS) << "events alone";
    // These values are saved now because the queue and its node no longer exist after the device
    // is destroyed. The destruction is needed to get the unlock and release requests into the log.
    const uint64_t kernelContext = dev()->kernelContext;
    const uint64_t nodeCpu = q()->current->cpuAddress;
    const uint64_t nodeGpu = q()->current->gpuAddress;
    const uint32_t nodeHandle = q()->current->handle;
    const uint64_t signal = reinterpret_cast<uint64_t>(q()->idleSignal);
    __vk_DestroyDevice(device, nullptr);
    device = VK_NULL_HANDLE;

    // One expected value, its byte offset from the start of the request, and its width of 4 or 8
    // bytes.
    struct Field {
        uint32_t offset, width;
        uint64_t value;
    };
    /* key: the field that tells this request from others of its command
     * (the device's other memory has other sizes and handles). */
    struct Case {
        uint32_t command, inSize;
        Field key;
        std::vector<Field> fields;
    };
    // The allocation is found by its size, the other node requests by the node's handle. Commit
    // offsets written as 40 + n count from byte 40 of the request, so the commit's key is at byte
    // 80.
    const Case cases[] = {
        {qxHAL_ALLOCATE_VIDMEM,
         80,
         {40, 8, 0x28000},
         {{32, 8, kernelContext}, {48, 4, 8}, {52, 4, 16}, {60, 4, 1}}},
        {qxHAL_LOCK_VIDMEM,
         88,
         {40, 4, nodeHandle},
         {{32, 8, kernelContext}, {44, 4, 0}, {80, 4, 3}}},
        {qxHAL_COMMIT,
         192,
         {40 + 40, 4, nodeHandle},
         {{20, 4, 0},
          {32, 8, kernelContext},
          {40 + 0, 4, 0},
          {40 + 48, 8, nodeGpu},
          {40 + 56, 8, nodeCpu},
          {40 + 72, 4, 32},
          {40 + 112, 8, 0},
          {168, 4, 0},
          {184, 4, 1}}},
        {qxHAL_EVENT_COMMIT, 56, {48, 4, 1}, {{20, 4, 0}, {32, 8, kernelContext}}},
        {qxHAL_UNLOCK_VIDMEM,
         80,
         {40, 4, nodeHandle},
         {{32, 8, kernelContext}, {48, 4, 16}, {68, 4, 12}}},
        {qxHAL_BOTTOM_HALF_UNLOCK, 48, {40, 4, nodeHandle}, {{32, 8, kernelContext}, {44, 4, 16}}},
        {qxHAL_RELEASE_VIDMEM, 44, {40, 4, nodeHandle}, {{32, 8, kernelContext}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        uint8_t in[192] = {};
        bool found = false;
        for (size_t i = 0; i < kal_gpu_testctl_request_count() && !found; ++i) {
            kal_gpu_request r{};
            ASSERT_EQ(kal_gpu_testctl_request(i, &r), 0);
            if (r.command != c.command)
                continue;
            // Clears what an earlier request left behind, so a field is not compared with stale
            // bytes.
            std::memset(in, 0, sizeof in);
            ASSERT_EQ(kal_gpu_testctl_request_bytes(i, in, sizeof in), int64_t{c.inSize});
            // Starting from zero lets a 4-byte field be compared as a 64-bit value: on a
            // little-endian machine the copy fills the low half and the high half stays zero.
            uint64_t v = 0;
            std::memcpy(&v, in + c.key.offset, c.key.width);
            found = v == c.key.value;
        }
        ASSERT_TRUE(found);
        for (const Field &f : c.fields) {
            uint64_t v = 0;
            std::memcpy(&v, in + f.offset, f.width);
            EXPECT_EQ(v, f.value) << "byte " << f.offset;
        }
    }
    // A zero handle would make the keys above match requests whose handle field is merely empty.
    EXPECT_NE(nodeHandle, 0u);
    /* The signal event the event commit carried, as the kernel read it. */
    bool seen = false;
    // Other events are in the log too, so the search matches command, signal and flag together
    // before it checks the type.
    for (size_t i = 0; i < kal_gpu_testctl_event_count(); ++i) {
        kal_gpu_event e{};
        ASSERT_EQ(kal_gpu_testctl_event(i, &e), 0);
        if (e.command == qxHAL_EVENT_COMMIT && e.signal == signal && e.flag == 5u) {
            EXPECT_EQ(e.type, 21u);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
}

} // namespace
