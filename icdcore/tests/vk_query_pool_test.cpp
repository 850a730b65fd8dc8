// Query pools: result-memory sizes, one event per query, host resets, and
// vkGetQueryPoolResults in every layout its flags select, with values the
// test writes where the GPU would (timestamps: u64 at 8 x query).
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "vk_buffer.h"
#include "vk_device_fixture.h"
#include "vk_query_pool.h"
#include "vk_sync.h"

namespace {

class QueryPoolTest : public icdtest::DeviceTest {
  protected:
    // The handle starts out null, so a creation that fails without writing it returns null to the
    // test.
    VkQueryPool make(uint32_t count, VkQueryType type = VK_QUERY_TYPE_TIMESTAMP,
                     VkResult expected = VK_SUCCESS) {
        VkQueryPoolCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        ci.queryType = type;
        ci.queryCount = count;
        VkQueryPool pool = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateQueryPool(device, &ci, nullptr, &pool), expected);
        return pool;
    }
    // Gives direct access to the record behind the handle, so that tests can reach its events and
    // memory. The pointer is good only until the pool is destroyed.
    static __vkQueryPool *of(VkQueryPool pool) { return __vk_FromHandle<__vkQueryPool>(pool); }
    /* Writes a query's value where the GPU would, and makes it available. */
    void complete(VkQueryPool pool, uint32_t q, uint64_t value) {
        const auto *mem = __vk_FromHandle<__vkDeviceMemory>(of(pool)->resultMemory);
        std::memcpy(static_cast<uint8_t *>(mem->cpuPointer) + 8 * q, &value, 8);
        // The event is set after the value is in memory. In the other order a thread polling the
        // event could see the query as available and still read the old value.
        ASSERT_EQ(__vk_SetEvent(device, of(pool)->records[q].event), VK_SUCCESS);
    }
};

TEST_F(QueryPoolTest, ResultMemoryIsRoundedToPagesAndEachQueryHasAnEvent) {
    // The sizes fit 64 bytes per query rounded up to 4096: 64 queries fill one page exactly, 65
    // need 4160 bytes and so two pages, and 200 need 12800 bytes and so four. Timestamps use only
    // 8 bytes per query of that.
    const struct {
        uint32_t count;
        VkDeviceSize bytes;
    } cases[] = {{1, 4096}, {64, 4096}, {65, 8192}, {200, 16384}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        // Each query's event takes one slot of the device, so the counter rises by the query count
        // on creation and has to fall back to this value on destruction.
        const uint32_t slotsBefore = dev()->hwFenceCount;
        VkQueryPool pool = make(c.count);
        __vkQueryPool *p = of(pool);
        ASSERT_NE(p, nullptr);
        const auto *mem = __vk_FromHandle<__vkDeviceMemory>(p->resultMemory);
        EXPECT_EQ(mem->allocatedSize, c.bytes);
        EXPECT_EQ(__vk_FromHandle<__vkBuffer>(p->resultBuffer)->createInfo.size, c.bytes);
        EXPECT_EQ(__vk_FromHandle<__vkBuffer>(p->resultBuffer)->memory, mem);
        const auto *bytes = static_cast<const uint8_t *>(mem->cpuPointer);
        // Result memory has to start out zeroed over its whole rounded size, not just over the
        // part the queries use.
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.bytes), std::vector<uint8_t>(c.bytes, 0));
        EXPECT_EQ(dev()->hwFenceCount, slotsBefore + c.count);
        for (uint32_t q = 0; q < c.count; ++q) {
            EXPECT_EQ(p->records[q].index, q);
            EXPECT_EQ(p->records[q].pool, p);
            EXPECT_EQ(p->records[q].queryType, uint32_t(VK_QUERY_TYPE_TIMESTAMP));
            EXPECT_EQ(__vk_GetEventStatus(device, p->records[q].event), VK_EVENT_RESET);
        }
        __vk_DestroyQueryPool(device, pool, nullptr);
        EXPECT_EQ(dev()->hwFenceCount, slotsBefore);
    }
    // Destroying a null handle is valid in Vulkan and has to do nothing.
    __vk_DestroyQueryPool(device, VK_NULL_HANDLE, nullptr);
}

TEST_F(QueryPoolTest, FailedCreationLeavesNothing) {
    /* Fail each allocation of the creation in turn until one succeeds. */
    for (int64_t nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        // Taken anew in each round, so that a leak is reported for the allocation whose failure
        // caused it.
        const int64_t live = alloc.live;
        const uint32_t slots = dev()->hwFenceCount;
        const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
        // The call counter restarts so that nth counts from the first allocation of this creation,
        // not from those of earlier rounds.
        alloc.calls = 0;
        alloc.failAt = nth;
        VkQueryPoolCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        ci.queryType = VK_QUERY_TYPE_OCCLUSION;
        ci.queryCount = 3;
        VkQueryPool pool = VK_NULL_HANDLE;
        const VkResult r = __vk_CreateQueryPool(device, &ci, nullptr, &pool);
        // Switched off before anything else runs, so that the injected failure hits the creation
        // alone.
        alloc.failAt = 0;
        if (r == VK_SUCCESS) {
            // Success in round nth means that the creation makes fewer than nth allocations, so
            // nth above 3 shows that at least three of them were failed in turn.
            EXPECT_GT(nth, 3) << "the object, records and events all allocate";
            __vk_DestroyQueryPool(device, pool, nullptr);
            break;
        }
        EXPECT_EQ(pool, VK_NULL_HANDLE);
        EXPECT_EQ(alloc.live, live);
        EXPECT_EQ(dev()->hwFenceCount, slots);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes);
        // Keeps the loop finite if creation should never succeed.
        ASSERT_LT(nth, 100);
    }
}

TEST_F(QueryPoolTest, ResultsInEveryLayout) {
    // Needs more than 32 bits: its low word is 0x23456789 and its high word 1, so 64-bit results
    // show both words, low one first, and 32-bit results have to clamp to 0xFFFFFFFF.
    constexpr uint64_t kBig = 0x123456789ull;
    constexpr uint32_t kUntouched = 0xA5A5A5A5u;
    // With a stride of 16, a 64-bit query fills four words: value low, value high, availability
    // low, availability high. When the stride has no room for the availability it is left out, so
    // that it cannot land on the next query's value. The call returns VK_NOT_READY in each case
    // because query 0 is unavailable, even where its words are written.
    const struct {
        const char *name;
        VkQueryResultFlags flags;
        VkDeviceSize stride;
        VkResult result;
        /* The u32 words written for queries 0 (unavailable, holding 77:
         * read as it stands when availability is asked for) and 1 (value
         * kBig, available), stride apart; kUntouched where nothing is. */
        std::vector<uint32_t> words;
    } cases[] = {
        {"32-bit, nothing for the unavailable one; the value clamps",
         0,
         8,
         VK_NOT_READY,
         {kUntouched, kUntouched, 0xFFFFFFFFu, kUntouched}},
        {"64-bit",
         VK_QUERY_RESULT_64_BIT,
         8,
         VK_NOT_READY,
         {kUntouched, kUntouched, 0x23456789u, 0x1u}},
        {"64-bit with availability",
         VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT,
         16,
         VK_NOT_READY,
         {77, 0, 0, 0, 0x23456789u, 0x1u, 1, 0}},
        {"64-bit with availability, stride 8: no room for it",
         VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT,
         8,
         VK_NOT_READY,
         {77, 0, 0x23456789u, 0x1u}},
        {"32-bit with availability at byte 4",
         VK_QUERY_RESULT_WITH_AVAILABILITY_BIT,
         8,
         VK_NOT_READY,
         {77, 0, 0xFFFFFFFFu, 1}},
        {"32-bit with availability, stride 4: no room for it",
         VK_QUERY_RESULT_WITH_AVAILABILITY_BIT,
         4,
         VK_NOT_READY,
         {77, 0xFFFFFFFFu}},
        {"partial with availability: 0 for the unavailable one",
         VK_QUERY_RESULT_PARTIAL_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT |
             VK_QUERY_RESULT_64_BIT,
         16,
         VK_NOT_READY,
         {0, 0, 0, 0, 0x23456789u, 0x1u, 1, 0}},
    };
    VkQueryPool pool = make(2);
    /* The unavailable query holds a value too: only availability decides. */
    complete(pool, 0, 77);
    ASSERT_EQ(__vk_ResetEvent(device, of(pool)->records[0].event), VK_SUCCESS);
    complete(pool, 1, kBig);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is exactly as long as the expected words, 32 bytes for two 64-bit queries at
        // stride 16, and prefilled so that words the call skips can be told from zeros it writes.
        std::vector<uint32_t> out(c.words.size(), kUntouched);
        EXPECT_EQ(__vk_GetQueryPoolResults(device, pool, 0, 2, out.size() * 4, out.data(), c.stride,
                                           c.flags),
                  c.result);
        EXPECT_EQ(out, c.words);
    }
    /* Only the available one: VK_SUCCESS. */
    uint64_t value = 0;
    // The range starts at query 1, yet its result goes to the start of the buffer: the stride
    // counts from the first query asked for, not from query 0.
    EXPECT_EQ(__vk_GetQueryPoolResults(device, pool, 1, 1, 8, &value, 8, VK_QUERY_RESULT_64_BIT),
              VK_SUCCESS);
    EXPECT_EQ(value, kBig);
    /* A host reset makes every query of the range unavailable again; the
     * results stay in memory. */
    __vk_ResetQueryPool(device, pool, 0, 2);
    // Without the availability flag unavailable queries write nothing, so the fives have to
    // survive although 77 and kBig are still in the result memory.
    uint64_t both[2] = {5, 5};
    EXPECT_EQ(__vk_GetQueryPoolResults(device, pool, 0, 2, 16, both, 8, VK_QUERY_RESULT_64_BIT),
              VK_NOT_READY);
    EXPECT_EQ(both[0], 5u);
    EXPECT_EQ(both[1], 5u);
    __vk_DestroyQueryPool(device, pool, nullptr);
}

TEST_F(QueryPoolTest, WaitPollsUntilTheResultIsAvailable) {
    VkQueryPool pool = make(1);
    std::atomic<bool> completed{false};
    std::thread gpu([&] {
        // The delay gives the main thread time to enter the wait while the query is still
        // unavailable.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        complete(pool, 0, 1234);
        completed = true;
    });
    uint64_t out[2] = {};
    EXPECT_EQ(__vk_GetQueryPoolResults(device, pool, 0, 1, 16, out, 16,
                                       VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_64_BIT |
                                           VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_SUCCESS);
    EXPECT_TRUE(completed.load());
    // The thread uses the pool, so it has to finish before the pool is destroyed.
    gpu.join();
    EXPECT_EQ(out[0], 1234u);
    EXPECT_EQ(out[1], 1u);
    __vk_DestroyQueryPool(device, pool, nullptr);
}

TEST_F(QueryPoolTest, WaitOnAQueryTheDeviceWillNeverEndFailsTheCall) {
    /* A faulted device never makes the query available: the wait must end
     * with the fault instead of polling for ever. A signal for the probe
     * that cannot be made fails the call as well. */
    const struct {
        const char *name;
        kal_gpu_service service;
        int32_t status;
        VkResult result;
    } cases[] = {
        {"device faulted", KAL_GPU_SVC_WAIT_SIGNAL, qxSTATUS_DEVICE_FAULT, VK_ERROR_DEVICE_LOST},
        {"probe signal not made", KAL_GPU_SVC_CREATE_SIGNAL, qxSTATUS_OUT_OF_MEMORY,
         VK_ERROR_OUT_OF_HOST_MEMORY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VkQueryPool pool = make(1);
        // Armed before the waiter starts, so that its first use of the service can already meet
        // the failure. Nothing completes the query, which leaves the failure as the only way out
        // of the wait.
        kal_gpu_testctl_fail_service(c.service, 1, c.status, 1);
        uint64_t out[2] = {7, 7};
        std::atomic<bool> done{false};
        VkResult r = VK_SUCCESS;
        std::thread waiter([&] {
            // r is a plain variable written by this thread; the main thread may read it only after
            // the join.
            r = __vk_GetQueryPoolResults(device, pool, 0, 1, 16, out, 16,
                                         VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_64_BIT |
                                             VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
            done = true;
        });
        // Gives the wait up to 200 x 10 ms, about two seconds, to end; a hang then shows up as a
        // failed check and does not block the test run.
        for (int i = 0; i < 200 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Read before the query is completed by hand, so that a wait ended by that rescue does not
        // count as ended by the fault.
        const bool endedByItself = done.load();
        // The service works again before the rescue below, so that a wait still polling can go on
        // to see the event.
        kal_gpu_testctl_fail_service(c.service, 0, 0, 0);
        if (!endedByItself)
            complete(pool, 0, 1); /* lets a wait that ignores the fault end */
        waiter.join();
        EXPECT_TRUE(endedByItself) << "the wait went on after the fault";
        EXPECT_EQ(r, c.result);
        // A failed wait has to leave the caller's buffer as it was, value and availability alike.
        EXPECT_EQ(out[0], 7u);
        EXPECT_EQ(out[1], 7u);
        __vk_DestroyQueryPool(device, pool, nullptr);
    }
}

TEST_F(QueryPoolTest, ResultTheChipCannotReadFailsTheCall) {
    /* Nothing writes pipeline-statistics results: an available one fails
     * honestly, an unavailable one is only not ready. */
    VkQueryPool pool = make(2, VK_QUERY_TYPE_PIPELINE_STATISTICS);
    uint32_t out[2] = {9, 9};
    EXPECT_EQ(__vk_GetQueryPoolResults(device, pool, 0, 2, 8, out, 4, 0), VK_NOT_READY);
    EXPECT_EQ(out[0], 9u);
    // Sets only the event and writes no value: availability alone makes the call try to read the
    // result.
    ASSERT_EQ(__vk_SetEvent(device, of(pool)->records[1].event), VK_SUCCESS);
    // Query 0 is still unavailable here, so the error of query 1 has to win over the VK_NOT_READY
    // that query 0 would give.
    EXPECT_EQ(__vk_GetQueryPoolResults(device, pool, 0, 2, 8, out, 4, 0),
              VK_ERROR_FEATURE_NOT_PRESENT);
    __vk_DestroyQueryPool(device, pool, nullptr);
}

} // namespace
