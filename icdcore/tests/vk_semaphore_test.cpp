// Semaphores and events: the hardware-fence pool, event status, timeline
// counters, and the exact wait and signal words that submission writes,
// decoded from what the stand-in GPU was committed; the stand-in's front
// end runs the signal writes, so host reads see what the GPU wrote.
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kal_blit.h"
#include "hw_stream.h"
#include "kal_cmdstream.h"
#include "vocabulary_loads.h"
#include "vk_device_fixture.h"
#include "vk_sync.h"

namespace {

using Words = std::vector<uint32_t>;
using icdtest::loadOne;

/* A semaphore token from the front end to unit, for a semaphore/stall
 * pair. */
constexpr uint32_t token(uint32_t unit) {
    // Shifts bind tighter than the OR, so this is the unit in the target field joined with the
    // front end in the source field.
    return unit << HW_FE_SEMAPHORE_TARGET__SHIFT | HW_FE_SEMAPHORE_SOURCE_FRONT_END
                                                       << HW_FE_SEMAPHORE_SOURCE__SHIFT;
}
/* The front end waits for unit. */
Words semaphoreStall(uint32_t unit) {
    // Both halves carry the same token: the load arms the semaphore and the stall then waits on
    // it. Four words, a length the offsets in SecondSubmitWithoutValuesIsBinary count on.
    return {loadOne(HW_FE_SEMAPHORE), token(unit), HW_CMD_STALL_HEADER, token(unit)};
}
/* A wait of the front end until the u64 at address is non-zero. */
Words binaryWait(uint32_t address) {
    // Two words, with the address in the second alone, so binaryWait(0)[0] serves as the header
    // for whatever slot is waited on.
    return {HW_CMD_WAIT_FENCE_HEADER | hw_cmd_wait_fence_unit(HW_CMD_WAIT_FENCE_UNIT_FRONT_END),
            address};
}
/* A wait until the u64 at address reaches high:low. */
Words timelineWait(uint32_t high, uint32_t low, uint32_t address) {
    // Six words: the 64-bit value is loaded in two halves before the wait that compares against
    // it. A wait for 0x100000003 loads high 1 and low 3. The compare bit in the header is what
    // sets this wait apart from binaryWait.
    return {loadOne(HW_FE_WAIT_HIGH),
            high,
            loadOne(HW_FE_WAIT_LOW),
            low,
            HW_CMD_WAIT_FENCE_HEADER | hw_cmd_wait_fence_compare(1) |
                hw_cmd_wait_fence_unit(HW_CMD_WAIT_FENCE_UNIT_FRONT_END),
            address};
}
/* The front end writes high:low to the u64 at address. */
Words memoryWrite(uint32_t address, uint32_t high, uint32_t low) {
    // Six words. The order of address, high and low is part of what the tests compare, since they
    // match the stream word by word.
    return {loadOne(HW_FE_MEM_WRITE_ADDRESS), address, loadOne(HW_FE_MEM_WRITE_HIGH), high,
            loadOne(HW_FE_MEM_WRITE_LOW),     low};
}
/* The BLT engine's form of memoryWrite, inside its lock. */
Words bltMemoryWrite(uint32_t address, uint32_t high, uint32_t low) {
    // Ten words: the three loads of memoryWrite, with the lock taken before them and given back
    // after.
    return {loadOne(HW_BLT_LOCK),     1,    loadOne(HW_BLT_MEM_ADDRESS), address,
            loadOne(HW_BLT_MEM_HIGH), high, loadOne(HW_BLT_MEM_LOW),     low,
            loadOne(HW_BLT_LOCK),     0};
}
// Takes the left side by value, so it can be appended to and returned without changing the
// caller's vector. A chain of + thus lists the expected words in the order the GPU reads them.
Words operator+(Words a, const Words &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SyncTest : public icdtest::DeviceTest {
  protected:
    // Without a type structure in pNext, Vulkan creates a binary semaphore. The helpers use EXPECT
    // because the ASSERT macros work only in functions that return void. The caller destroys what
    // it gets.
    VkSemaphore binary() {
        VkSemaphoreCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkSemaphore s = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateSemaphore(device, &ci, nullptr, &s), VK_SUCCESS);
        return s;
    }
    VkSemaphore timeline(uint64_t initial) {
        VkSemaphoreTypeCreateInfo type{};
        type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
        type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        // The starting value of the counter; a wait for this value or a lower one is satisfied
        // from the beginning.
        type.initialValue = initial;
        VkSemaphoreCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        ci.pNext = &type;
        VkSemaphore s = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateSemaphore(device, &ci, nullptr, &s), VK_SUCCESS);
        return s;
    }
    VkEvent event() {
        VkEventCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
        VkEvent e = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateEvent(device, &ci, nullptr, &e), VK_SUCCESS);
        return e;
    }
    VkFence fence() {
        VkFenceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence f = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateFence(device, &ci, nullptr, &f), VK_SUCCESS);
        return f;
    }
    uint64_t counter(VkSemaphore s) {
        uint64_t v = 0;
        EXPECT_EQ(__vk_GetSemaphoreCounterValue(device, s, &v), VK_SUCCESS);
        return v;
    }
    uint32_t slotAddress(VkSemaphore s) {
        const uint32_t base = __vk_FromHandle<__vkDeviceMemory>(dev()->stagingMemory)->gpuAddress;
        // Binary semaphores and events take their slots from one pool in the staging memory, 16
        // bytes apart: index 3 lies at base + 48.
        return base + 16 * __vk_FromHandle<__vkSemaphore>(s)->hwFenceIndex;
    }
    // A timeline semaphore does not use the slot pool for its counter. It has memory of its own,
    // with the 64-bit counter at the start.
    uint32_t counterAddress(VkSemaphore s) {
        return __vk_FromHandle<__vkDeviceMemory>(__vk_FromHandle<__vkSemaphore>(s)->timelineMemory)
            ->gpuAddress;
    }
    /* The driver's words of the last commit: after the start reserve, up to
     * the chip's flush words (the first cache-flush load the submit did not
     * write itself is not compared: the test gives the count it expects). */
    std::vector<uint32_t> lastCommitWords() {
        const size_t n = kal_gpu_testctl_commit_count();
        EXPECT_GT(n, 0u);
        std::vector<uint32_t> words(4096);
        // The return value is the number of words copied, and the resize cuts the buffer down to
        // it, so no zero padding is taken for commands.
        const int64_t got = kal_gpu_testctl_commit_words(n - 1, 0, words.data(), words.size());
        EXPECT_GT(got, 0);
        words.resize(static_cast<size_t>(got));
        const __vkQueue *q = __vk_FromHandle<__vkQueue>(queue());
        // startReserve is in bytes and the vector in 32-bit words, hence the division by 4. The
        // tail still holds the chip's flush words, which is why callers compare with expectPrefix
        // and not for equality.
        return std::vector<uint32_t>(words.begin() + q->startReserve / 4, words.end());
    }
    /* The header words the queue's chip writes before signals. */
    std::vector<uint32_t> header() {
        const qxsCHIP_FEATURE_RECORD *row = dev()->row3d;
        /* Colour and depth, with the pixel engine's caches unless the BLT
         * engine splits work over cores. */
        const uint32_t f =
            hw_fe_cache_flush_color(1) | hw_fe_cache_flush_depth(1) |
            hw_fe_cache_flush_pixel_engine(qxChipFlag(row, HW_FEATURE_BLT_MULTI_CORE) ? 0u : 1u);
        // Two shapes with different lengths. A chip with the BLT engine that needs the flush gets
        // 16 words: flush under the lock, cache flush, then a stall on the BLT engine under the
        // lock again. The others get 8 words and stall on the pixel engine. Tests that index past
        // the header must use header().size().
        if (qxChipFlag(row, HW_FEATURE_BLT_ENGINE) && !qxChipFlag(row, HW_FEATURE_BLT_NO_FLUSH))
            return Words{loadOne(HW_BLT_LOCK), 1, loadOne(HW_BLT_FLUSH),      1,
                         loadOne(HW_BLT_LOCK), 0, loadOne(HW_FE_CACHE_FLUSH), f,
                         loadOne(HW_BLT_LOCK), 1} +
                   semaphoreStall(HW_FE_SEMAPHORE_TARGET_BLT_ENGINE) +
                   Words{loadOne(HW_BLT_LOCK), 0};
        return Words{loadOne(HW_RS_FLUSH), 1, loadOne(HW_FE_CACHE_FLUSH), f} +
               semaphoreStall(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE);
    }
    // A binary semaphore that declares sync-file export when it is created. One made by binary()
    // has no such declaration, and exportFd on it gives VK_INCOMPLETE.
    VkSemaphore exportable() {
        VkExportSemaphoreCreateInfo ex{};
        ex.sType = VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO;
        ex.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
        VkSemaphoreCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        ci.pNext = &ex;
        VkSemaphore s = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateSemaphore(device, &ci, nullptr, &s), VK_SUCCESS);
        return s;
    }
    // Hands back the result unchecked because one test expects a refusal. On success the
    // descriptor belongs to the caller, who closes it.
    VkResult exportFd(VkSemaphore s, int *fd) {
        VkSemaphoreGetFdInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR;
        info.semaphore = s;
        info.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
        return __vk_GetSemaphoreFdKHR(device, &info, fd);
    }
    VkResult importFd(VkSemaphore s, int fd) {
        VkImportSemaphoreFdInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR;
        info.semaphore = s;
        // Sync files are imported as a temporary payload: one wait uses it up, after which the
        // semaphore falls back to its own slot. Several tests below rest on that return.
        info.flags = VK_SEMAPHORE_IMPORT_TEMPORARY_BIT;
        info.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
        info.fd = fd;
        return __vk_ImportSemaphoreFdKHR(device, &info);
    }
    // Either handle may be VK_NULL_HANDLE, which makes its count 0 so that its pointer is not
    // read. No fence is passed, so a lone binary signal may stay uncommitted until something else
    // commits the queue.
    VkResult submit(VkSemaphore waitOn, VkSemaphore signal) {
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.waitSemaphoreCount = waitOn != VK_NULL_HANDLE ? 1 : 0;
        si.pWaitSemaphores = &waitOn;
        si.signalSemaphoreCount = signal != VK_NULL_HANDLE ? 1 : 0;
        si.pSignalSemaphores = &signal;
        return __vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE);
    }
    static bool readable(int fd) { return icdtest::pollsReadable(fd); }
    /* A sync file of the stand-in on a signal of its own (set to fire it). */
    struct SourceFence {
        qxSIGNAL signal = nullptr;
        int32_t fd = -1;
        SourceFence() {
            EXPECT_EQ(qxoOS_CreateSignal(nullptr, 1, &signal), qxSTATUS_OK);
            EXPECT_EQ(qxoOS_CreateNativeFence(nullptr, signal, &fd), qxSTATUS_OK);
        }
        // Destroys the signal but leaves the descriptor alone, since a successful import hands it
        // over to the driver.
        ~SourceFence() { qxoOS_DestroySignal(nullptr, signal); }
        void fire() { EXPECT_EQ(qxoOS_Signal(nullptr, signal, 1), qxSTATUS_OK); }
    };
    static void expectPrefix(const std::vector<uint32_t> &words,
                             const std::vector<uint32_t> &expected) {
        // Returns from this helper before the range below could run past the end of a short
        // commit; the calling test goes on. The words are compared in decoded form, so that a
        // mismatch reads as commands and not bare numbers.
        ASSERT_GE(words.size(), expected.size());
        EXPECT_EQ(icdtest::hwDescribeWords(Words(words.begin(), words.begin() + expected.size())),
                  icdtest::hwDescribeWords(expected));
    }
};

TEST_F(SyncTest, HardwareFencePoolRunsOutAndWrapsToAFreedSlot) {
    std::vector<uint32_t> taken;
    uint32_t index = 0;
    // The device took none itself.
    EXPECT_EQ(dev()->hwFenceCount, 0u);
    for (uint32_t i = 0; i < __VK_HW_FENCE_COUNT; ++i) {
        ASSERT_EQ(__vk_AllocateHwFence(dev(), &index), VK_SUCCESS) << i;
        // A fresh pool hands out its slots in rising order, which fills it completely before the
        // failure checked next.
        ASSERT_EQ(index, i);
    }
    EXPECT_EQ(__vk_AllocateHwFence(dev(), &index), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(static_cast<int32_t>(VK_ERROR_OUT_OF_DEVICE_MEMORY), -2);
    __vk_FreeHwFence(dev(), 100);
    // The freed slot is made dirty with 77, so the later read of 0 proves that allocation cleared
    // it. The read starts from v = 1 for the same reason: an untouched v would fail.
    ASSERT_EQ(__vki_WriteHwFence(dev(), 100, 77), VK_SUCCESS);
    ASSERT_EQ(__vk_AllocateHwFence(dev(), &index), VK_SUCCESS);
    EXPECT_EQ(index, 100u) << "found by wrapping from the cursor";
    uint64_t v = 1;
    ASSERT_EQ(__vki_ReadHwFence(dev(), 100, &v), VK_SUCCESS);
    EXPECT_EQ(v, 0u) << "a slot handed out starts reset";
    // Slot 100 was freed and taken again, so at this point the whole pool is in use and one free
    // for each index brings the count to 0.
    for (uint32_t i = 0; i < __VK_HW_FENCE_COUNT; ++i)
        __vk_FreeHwFence(dev(), i);
    EXPECT_EQ(dev()->hwFenceCount, 0u);
}

TEST_F(SyncTest, EventStatusFollowsSetResetAndTheGpuSlot) {
    VkEvent e = event();
    EXPECT_EQ(__vk_GetEventStatus(device, e), VK_EVENT_RESET);
    ASSERT_EQ(__vk_SetEvent(device, e), VK_SUCCESS);
    EXPECT_EQ(__vk_GetEventStatus(device, e), VK_EVENT_SET);
    const uint32_t address = __vk_FromHandle<__vkDeviceMemory>(dev()->stagingMemory)->gpuAddress +
                             16 * __vk_FromHandle<__vkEvent>(e)->hwFenceIndex;
    // The host's view of the slot the GPU addresses. The pointer is kept so that the test can
    // later change the slot without going through the driver.
    auto *slot = static_cast<uint64_t *>(kal_gpu_testctl_gpu_to_cpu(address));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, 1u) << "the host writes the slot the GPU reads";
    ASSERT_EQ(__vk_ResetEvent(device, e), VK_SUCCESS);
    EXPECT_EQ(__vk_GetEventStatus(device, e), VK_EVENT_RESET);
    *slot = 5; // as a GPU write would
    // The status counts a non-zero slot as set, not just the 1 that the host writes: 5 reads as
    // VK_EVENT_SET too.
    EXPECT_EQ(__vk_GetEventStatus(device, e), VK_EVENT_SET);
    // The one event holds one slot. Destroying it gives the slot back, and destroying a null
    // handle leaves the count alone.
    EXPECT_EQ(dev()->hwFenceCount, 1u);
    __vk_DestroyEvent(device, e, nullptr);
    __vk_DestroyEvent(device, VK_NULL_HANDLE, nullptr);
    EXPECT_EQ(dev()->hwFenceCount, 0u);
}

TEST_F(SyncTest, TimelineCounterOnlyGoesUp) {
    VkSemaphore s = timeline(5);
    EXPECT_EQ(counter(s), 5u);
    VkSemaphoreSignalInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
    si.semaphore = s;
    // Below the current 5. The call still reports success and the counter stays at 5, so a late
    // lower signal cannot move it back; the 9 that follows does raise it.
    si.value = 3;
    ASSERT_EQ(__vk_SignalSemaphore(device, &si), VK_SUCCESS);
    EXPECT_EQ(counter(s), 5u) << "a lower value changes nothing";
    si.value = 9;
    ASSERT_EQ(__vk_SignalSemaphore(device, &si), VK_SUCCESS);
    EXPECT_EQ(counter(s), 9u);
    VkSemaphore zero = timeline(0);
    EXPECT_EQ(counter(zero), 0u);
    __vk_DestroySemaphore(device, s, nullptr);
    __vk_DestroySemaphore(device, zero, nullptr);
    __vk_DestroySemaphore(device, VK_NULL_HANDLE, nullptr);
}

TEST_F(SyncTest, WaitSemaphoresAllAnyAndTimeout) {
    const VkSemaphore s[2] = {timeline(4), timeline(1)};
    // The counters stand at 4 and 1, and a value is reached when the counter is equal or greater.
    // {4, 2} times out when both are needed, because 1 is below 2, yet passes with the any flag
    // because 4 reaches 4. {5, 2} fails even then, as neither counter gets there.
    const struct {
        uint64_t values[2];
        VkSemaphoreWaitFlags flags;
        VkResult expected;
    } cases[] = {
        {{4, 1}, 0, VK_SUCCESS},
        {{3, 0}, 0, VK_SUCCESS},
        {{4, 2}, 0, VK_TIMEOUT},
        {{4, 2}, VK_SEMAPHORE_WAIT_ANY_BIT, VK_SUCCESS},
        {{5, 2}, VK_SEMAPHORE_WAIT_ANY_BIT, VK_TIMEOUT},
    };
    for (const auto &c : cases) {
        VkSemaphoreWaitInfo wi{};
        wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
        wi.flags = c.flags;
        wi.semaphoreCount = 2;
        wi.pSemaphores = s;
        wi.pValues = c.values;
        // A timeout of 0 makes this a poll, so the cases that expect VK_TIMEOUT return at once.
        EXPECT_EQ(__vk_WaitSemaphores(device, &wi, 0), c.expected)
            << c.values[0] << "," << c.values[1] << " flags " << c.flags;
    }
    for (VkSemaphore x : s)
        __vk_DestroySemaphore(device, x, nullptr);
}

TEST_F(SyncTest, BinaryWaitAndSignalWordsAndTheGpuWrite) {
    VkSemaphore waitOn = binary(), signal = binary();
    VkFence f = fence();
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &waitOn;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &signal;
    const size_t before = kal_gpu_testctl_commit_count();
    ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, f), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_commit_count(), before + 1) << "one commit, by the fence";
    // The order matters as much as the words: wait first, then the header that flushes and stalls,
    // then the write of 1 to the signal's slot. A signal ahead of the flush could be seen before
    // the work's results.
    const Words expected =
        binaryWait(slotAddress(waitOn)) + header() + memoryWrite(slotAddress(signal), 0, 1);
    expectPrefix(lastCommitWords(), expected);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    EXPECT_EQ(kal_gpu_testctl_dropped_memory_writes(), 0u);
    /* Nothing has written the word waited on: the work is held there. */
    EXPECT_EQ(__vk_WaitForFences(device, 1, &f, VK_TRUE, 0), VK_TIMEOUT);
    uint64_t v = 0;
    ASSERT_EQ(__vki_ReadHwFence(dev(), __vk_FromHandle<__vkSemaphore>(signal)->hwFenceIndex, &v),
              VK_SUCCESS);
    EXPECT_EQ(v, 0u) << "the signal was written before the wait was satisfied";
    /* The word written (as another queue's signal would write it) lets it on. */
    ASSERT_EQ(__vki_WriteHwFence(dev(), __vk_FromHandle<__vkSemaphore>(waitOn)->hwFenceIndex, 1),
              VK_SUCCESS);
    // The fence is waited for before the slot is read, because a fired fence means that the batch,
    // its signal included, has finished.
    EXPECT_EQ(__vk_WaitForFences(device, 1, &f, VK_TRUE, UINT64_MAX), VK_SUCCESS);
    ASSERT_EQ(__vki_ReadHwFence(dev(), __vk_FromHandle<__vkSemaphore>(signal)->hwFenceIndex, &v),
              VK_SUCCESS);
    EXPECT_EQ(v, 1u) << "the GPU wrote the signal";
    __vk_DestroyFence(device, f, nullptr);
    __vk_DestroySemaphore(device, waitOn, nullptr);
    __vk_DestroySemaphore(device, signal, nullptr);
}

TEST_F(SyncTest, TimelineWordsAndTheGpuWrittenCounter) {
    VkSemaphore a = timeline(2), b = timeline(0);
    // Both values need more than 32 bits, and their halves differ: 1 and 3 to wait for, 2 and 7 to
    // signal. A dropped or swapped half would therefore show in the words and in the counter.
    const uint64_t waitValue = 0x100000003ull, signalValue = 0x200000007ull;
    VkTimelineSemaphoreSubmitInfo tv{};
    tv.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
    tv.waitSemaphoreValueCount = 1;
    tv.pWaitSemaphoreValues = &waitValue;
    tv.signalSemaphoreValueCount = 1;
    tv.pSignalSemaphoreValues = &signalValue;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.pNext = &tv;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &a;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &b;
    const size_t before = kal_gpu_testctl_commit_count();
    ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_commit_count(), before + 1) << "timeline values commit the queue";
    Words expected = timelineWait(1, 3, counterAddress(a)) + header();
    const qxsCHIP_FEATURE_RECORD *row = dev()->row3d;
    // The chip decides how the counter is written. With push-constant writes the front end does
    // it, after an extra locked stall of 8 words if there is a BLT engine; without them the BLT
    // engine writes it under its own lock.
    if (qxChipFlag(row, HW_FEATURE_PUSH_CONSTANT_WRITE)) {
        if (qxChipFlag(row, HW_FEATURE_BLT_ENGINE))
            expected = expected + Words{loadOne(HW_BLT_LOCK), 1} +
                       semaphoreStall(HW_FE_SEMAPHORE_TARGET_BLT_ENGINE) +
                       Words{loadOne(HW_BLT_LOCK), 0};
        expected = expected + memoryWrite(counterAddress(b), 2, 7);
    } else {
        expected = expected + bltMemoryWrite(counterAddress(b), 2, 7);
    }
    const std::vector<uint32_t> words = lastCommitWords();
    expectPrefix(words, expected);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    EXPECT_EQ(kal_gpu_testctl_dropped_memory_writes(), 0u);
    /* a holds 2, below the value waited for: the work is held there. */
    EXPECT_EQ(counter(b), 0u) << "the counter was written before the wait was satisfied";
    VkSemaphoreSignalInfo ssi{};
    ssi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
    ssi.semaphore = a;
    ssi.value = waitValue;
    // Raises a from 2 to exactly the value waited for, which lets the held work go on. The wait on
    // b that follows blocks until the GPU has written its counter, so the read after it does not
    // race.
    ASSERT_EQ(__vk_SignalSemaphore(device, &ssi), VK_SUCCESS);
    VkSemaphoreWaitInfo wi{};
    wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
    wi.semaphoreCount = 1;
    wi.pSemaphores = &b;
    wi.pValues = &signalValue;
    EXPECT_EQ(__vk_WaitSemaphores(device, &wi, ~0ull), VK_SUCCESS);
    EXPECT_EQ(counter(b), signalValue) << "the GPU wrote the counter";

    // The same value again writes no signal words (only the wait).
    ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    const std::vector<uint32_t> again = lastCommitWords();
    expectPrefix(again, timelineWait(1, 3, counterAddress(a)));
    // Index 6 is the first word after the six-word timeline wait, where the first submit had the
    // start of its header.
    EXPECT_NE(again[6], expected[6]) << "no header follows the wait";
    __vk_DestroySemaphore(device, a, nullptr);
    __vk_DestroySemaphore(device, b, nullptr);
}

TEST_F(SyncTest, SecondSubmitWithoutValuesIsBinary) {
    VkSemaphore t = timeline(0), s = binary();
    const uint64_t value = 4;
    VkTimelineSemaphoreSubmitInfo tv{};
    tv.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
    tv.signalSemaphoreValueCount = 1;
    tv.pSignalSemaphoreValues = &value;
    VkSubmitInfo si[2] = {};
    si[0].sType = si[1].sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    // Only the first submission carries values. The second has no pNext, and its wait must not
    // pick up the timeline reading from the one before.
    si[0].pNext = &tv;
    si[0].signalSemaphoreCount = 1;
    si[0].pSignalSemaphores = &t;
    si[1].waitSemaphoreCount = 1;
    si[1].pWaitSemaphores = &s;
    const size_t before = kal_gpu_testctl_commit_count();
    ASSERT_EQ(__vk_QueueSubmit(queue(), 2, si, VK_NULL_HANDLE), VK_SUCCESS);
    ASSERT_EQ(kal_gpu_testctl_commit_count(), before + 1);
    const std::vector<uint32_t> words = lastCommitWords();
    // Length of the first submission's words, which the second one's wait follows directly. The 14
    // is an 8-word locked stall plus the 6-word memory write, the lone 6 is that write alone, and
    // 10 is the BLT form. With a 16-word header and the 14, the wait is at words 30 and 31.
    const size_t signalWords =
        header().size() + (qxChipFlag(dev()->row3d, HW_FEATURE_PUSH_CONSTANT_WRITE)
                               ? (qxChipFlag(dev()->row3d, HW_FEATURE_BLT_ENGINE) ? 14 : 6)
                               : 10);
    ASSERT_GT(words.size(), signalWords + 2);
    EXPECT_EQ(words[signalWords], binaryWait(0)[0]) << "the second submission's wait is binary";
    EXPECT_EQ(words[signalWords + 1], slotAddress(s));
    // The counter is already 4 because its write comes ahead of the held wait in the same commit.
    EXPECT_EQ(counter(t), 4u);
    /* The binary wait holds the work until its slot is written. */
    ASSERT_EQ(__vki_WriteHwFence(dev(), __vk_FromHandle<__vkSemaphore>(s)->hwFenceIndex, 1),
              VK_SUCCESS);
    EXPECT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
    __vk_DestroySemaphore(device, t, nullptr);
    __vk_DestroySemaphore(device, s, nullptr);
}

// A batch with timeline values may hold binary semaphores too: their
// values mean nothing (the arrays may even be missing when no semaphore is
// a timeline one), and they get their binary wait and signal.
TEST_F(SyncTest, BinarySemaphoresOfABatchWithTimelineValues) {
    struct Case {
        const char *name;
        bool timelines;             // a timeline semaphore waited on and one signalled
        uint64_t binarySignalValue; // what the array holds for the binary signal
    } cases[] = {
        {"binary value 0", true, 0},
        {"binary value above its last", true, 77},
        {"binary semaphores alone, no value arrays", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VkSemaphore waitOn = binary(), signal = binary(), a = timeline(3), b = timeline(0);
        // Signals the binary wait from the host beforehand, and a starts at the value it is waited
        // for. Nothing holds the batch, so the results can be read straight after the submit.
        ASSERT_EQ(__vk_SetSemaphore(device, waitOn, VK_TRUE), VK_SUCCESS);
        const VkSemaphore waits[2] = {waitOn, a}, signals[2] = {signal, b};
        // The entries at index 0 belong to the binary semaphores and must have no effect: 99 is
        // not waited for, and the signal's slot ends at 1 whether its entry is 0 or 77.
        const uint64_t waitValues[2] = {99, 3}, signalValues[2] = {c.binarySignalValue, 5};
        VkTimelineSemaphoreSubmitInfo tv{};
        tv.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
        // When skipped, the structure is still chained, with zero counts and null arrays, so the
        // driver must not index the arrays for a binary semaphore.
        if (c.timelines) {
            tv.waitSemaphoreValueCount = 2;
            tv.pWaitSemaphoreValues = waitValues;
            tv.signalSemaphoreValueCount = 2;
            tv.pSignalSemaphoreValues = signalValues;
        }
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.pNext = &tv;
        // A count of 1 takes just the first entry of each array, the binary semaphore, and leaves
        // a and b out of the batch.
        si.waitSemaphoreCount = c.timelines ? 2 : 1;
        si.pWaitSemaphores = waits;
        si.signalSemaphoreCount = c.timelines ? 2 : 1;
        si.pSignalSemaphores = signals;
        const size_t hung = kal_gpu_testctl_hung_waits();
        ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        Words expected = binaryWait(slotAddress(waitOn));
        if (c.timelines)
            expected = expected + timelineWait(0, 3, counterAddress(a));
        // The waits stand in batch order, and one header serves the signals. The timeline signal
        // of b is not in the compared prefix; its counter is checked below instead.
        expected = expected + header() + memoryWrite(slotAddress(signal), 0, 1);
        expectPrefix(lastCommitWords(), expected);
        uint64_t v = 0;
        ASSERT_EQ(
            __vki_ReadHwFence(dev(), __vk_FromHandle<__vkSemaphore>(signal)->hwFenceIndex, &v),
            VK_SUCCESS);
        EXPECT_EQ(v, 1u) << "the GPU wrote the binary signal";
        EXPECT_EQ(counter(b), c.timelines ? 5u : 0u);
        EXPECT_EQ(kal_gpu_testctl_hung_waits(), hung);
        EXPECT_EQ(kal_gpu_testctl_dropped_memory_writes(), 0u);
        EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
        for (VkSemaphore sem : {waitOn, signal, a, b})
            __vk_DestroySemaphore(device, sem, nullptr);
    }
}

TEST_F(SyncTest, Submit2TakesEachSemaphoreByItsType) {
    VkSemaphore t = timeline(0), s = binary();
    VkSemaphoreSubmitInfo waits[2] = {};
    waits[0].sType = waits[1].sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO;
    waits[0].semaphore = s;
    waits[0].value = 99; // ignored for a binary semaphore
    waits[1].semaphore = t;
    waits[1].value = 6;
    VkSemaphoreSubmitInfo signal{};
    signal.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO;
    // The batch waits for 6 on the same semaphore that it then raises to 8, so the counter goes 0,
    // then 6 from the host, then 8 from the GPU.
    signal.semaphore = t;
    signal.value = 8;
    VkSubmitInfo2 si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO_2;
    si.waitSemaphoreInfoCount = 2;
    si.pWaitSemaphoreInfos = waits;
    si.signalSemaphoreInfoCount = 1;
    si.pSignalSemaphoreInfos = &signal;
    const size_t before = kal_gpu_testctl_commit_count();
    ASSERT_EQ(__vk_QueueSubmit2(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    ASSERT_EQ(kal_gpu_testctl_commit_count(), before + 1) << "a timeline operation commits";
    expectPrefix(lastCommitWords(),
                 binaryWait(slotAddress(s)) + timelineWait(0, 6, counterAddress(t)));
    /* Held at both waits until the binary slot and the value are written. */
    EXPECT_EQ(counter(t), 0u);
    ASSERT_EQ(__vki_WriteHwFence(dev(), __vk_FromHandle<__vkSemaphore>(s)->hwFenceIndex, 1),
              VK_SUCCESS);
    VkSemaphoreSignalInfo six{};
    six.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
    six.semaphore = t;
    six.value = 6;
    ASSERT_EQ(__vk_SignalSemaphore(device, &six), VK_SUCCESS);
    // Returns once the held batch has run, so the counter read next is final.
    EXPECT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
    EXPECT_EQ(counter(t), 8u);
    __vk_DestroySemaphore(device, t, nullptr);
    __vk_DestroySemaphore(device, s, nullptr);
}

TEST_F(SyncTest, BinarySignalWithoutFenceWaitsForTheNextCommit) {
    VkSemaphore s = binary();
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &s;
    const size_t before = kal_gpu_testctl_commit_count();
    ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    // With neither a fence nor a timeline value, the signal words are only recorded. The slot
    // therefore still reads 0, until vkQueueWaitIdle commits them.
    EXPECT_EQ(kal_gpu_testctl_commit_count(), before);
    uint64_t v = 7;
    const uint32_t index = __vk_FromHandle<__vkSemaphore>(s)->hwFenceIndex;
    ASSERT_EQ(__vki_ReadHwFence(dev(), index, &v), VK_SUCCESS);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_commit_count(), before + 1);
    ASSERT_EQ(__vki_ReadHwFence(dev(), index, &v), VK_SUCCESS);
    EXPECT_EQ(v, 1u);
    __vk_DestroySemaphore(device, s, nullptr);
}

TEST_F(SyncTest, ExportedSyncFileFiresWithTheSignalWordsAndEachExportArmsANewOne) {
    VkSemaphore plain = binary(), s = exportable();
    int fd = -1;
    // The refused export must also leave the caller's descriptor as it was, here at -1.
    EXPECT_EQ(exportFd(plain, &fd), VK_INCOMPLETE);
    EXPECT_EQ(fd, -1);
    int first = -1, second = -1, third = -1;
    // Exporting before there is a signal gives a descriptor that waits for the next one, so it is
    // not readable yet.
    ASSERT_EQ(exportFd(s, &first), VK_SUCCESS);
    EXPECT_FALSE(readable(first));
    /* The signal's event is committed with the words before it: when the
     * descriptor fires the GPU has written the slot. */
    ASSERT_EQ(submit(VK_NULL_HANDLE, s), VK_SUCCESS);
    EXPECT_TRUE(readable(first));
    uint64_t v = 0;
    ASSERT_EQ(__vki_ReadHwFence(dev(), __vk_FromHandle<__vkSemaphore>(s)->hwFenceIndex, &v),
              VK_SUCCESS);
    EXPECT_EQ(v, 1u);
    /* The first export unsignalled the semaphore, so the one after the
     * submit copies that submit's signal; and it unsignals it again. */
    ASSERT_EQ(exportFd(s, &second), VK_SUCCESS);
    EXPECT_TRUE(readable(second));
    // The second export has just unsignalled the semaphore, so this one is armed for a new signal
    // and fires with the submit that follows.
    ASSERT_EQ(exportFd(s, &third), VK_SUCCESS);
    EXPECT_FALSE(readable(third));
    ASSERT_EQ(submit(VK_NULL_HANDLE, s), VK_SUCCESS);
    EXPECT_TRUE(readable(third));
    /* Destroyed, the semaphore's fd signal lives on until the device goes
     * (the fixture's teardown finds no signal left). */
    const int64_t signals = kal_gpu_testctl_live_signals();
    __vk_DestroySemaphore(device, s, nullptr);
    EXPECT_EQ(kal_gpu_testctl_live_signals(), signals);
    for (int f : {first, second, third})
        close(f);
    __vk_DestroySemaphore(device, plain, nullptr);
}

TEST_F(SyncTest, ExportedSyncFileFiresWhenTheGpuReachesTheSignal) {
    VkSemaphore s = exportable();
    int fd = -1;
    ASSERT_EQ(exportFd(s, &fd), VK_SUCCESS);
    kal_gpu_testctl_hold_signals(1);
    ASSERT_EQ(submit(VK_NULL_HANDLE, s), VK_SUCCESS);
    EXPECT_FALSE(readable(fd)) << "committed, not reached";
    EXPECT_GE(kal_gpu_testctl_release_signals(), 1u);
    EXPECT_TRUE(readable(fd));
    // Ends the holding, so that signals are delivered as usual for the rest of the test and its
    // teardown.
    kal_gpu_testctl_hold_signals(0);
    close(fd);
    __vk_DestroySemaphore(device, s, nullptr);
}

TEST_F(SyncTest, ExportingSemaphoreReturnsToItsOwnFencesAfterAnImportIsUsedUp) {
    VkSemaphore s = exportable();
    {
        // The inner scope destroys the source's signal before the export, so what follows must
        // come from the semaphore's own fences. The source is fired before the import, so the host
        // wait in submit has nothing to wait for.
        SourceFence source;
        source.fire();
        ASSERT_EQ(importFd(s, source.fd), VK_SUCCESS);
        ASSERT_EQ(submit(s, VK_NULL_HANDLE), VK_SUCCESS);
    }
    int fd = -1;
    ASSERT_EQ(exportFd(s, &fd), VK_SUCCESS);
    EXPECT_FALSE(readable(fd)) << "not the used-up import";
    ASSERT_EQ(submit(VK_NULL_HANDLE, s), VK_SUCCESS);
    EXPECT_TRUE(readable(fd));
    close(fd);
    __vk_DestroySemaphore(device, s, nullptr);
}

TEST_F(SyncTest, ImportedSyncFileIsWaitedForOnTheHostOnceThenTheGpuWaits) {
    VkSemaphore w = binary(), signal = binary();
    const uint32_t slot = slotAddress(w);
    const struct {
        const char *name;
        // Vulkan takes descriptor -1 as a sync file that has already signalled, so both cases must
        // behave alike.
        bool fired; /* the imported descriptor is signalled; else -1 is imported */
    } cases[] = {{"a signalled sync file", true}, {"descriptor -1", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SourceFence source;
        if (c.fired)
            source.fire();
        ASSERT_EQ(importFd(w, c.fired ? source.fd : -1), VK_SUCCESS);
        ASSERT_EQ(submit(w, signal), VK_SUCCESS);
        // The submit has no fence, so the idle wait is what commits its words and makes them
        // available to lastCommitWords.
        ASSERT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
        /* No GPU wait: the words start with the signal's header. */
        expectPrefix(lastCommitWords(), header());
        /* The payload was used up: the next wait is the GPU's. */
        ASSERT_EQ(submit(w, VK_NULL_HANDLE), VK_SUCCESS);
        /* That wait holds the work until the slot is written. */
        ASSERT_EQ(__vki_WriteHwFence(dev(), __vk_FromHandle<__vkSemaphore>(w)->hwFenceIndex, 1),
                  VK_SUCCESS);
        ASSERT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
        // The same semaphore now gives a GPU wait on its own slot, which shows that the import
        // lasted for one wait.
        expectPrefix(lastCommitWords(), binaryWait(slot));
    }
    __vk_DestroySemaphore(device, w, nullptr);
    __vk_DestroySemaphore(device, signal, nullptr);
}

TEST_F(SyncTest, SubmitWaitsForAPendingImportedSyncFile) {
    VkSemaphore w = binary();
    SourceFence source;
    ASSERT_EQ(importFd(w, source.fd), VK_SUCCESS);
    // Starts at 1, which is not VK_SUCCESS (0), so a submit that stored no result would be
    // noticed.
    std::atomic<int> result{1};
    // The submit blocks on the host until the source fires, so it needs a thread of its own. The
    // order of the two threads is not fixed: the fence may fire before or during the wait, and the
    // submit must succeed either way.
    std::thread submitter([&] { result = submit(w, VK_NULL_HANDLE); });
    source.fire();
    submitter.join();
    EXPECT_EQ(result.load(), VK_SUCCESS);
    /* A wait that fails on the host fails the submit. */
    SourceFence other;
    ASSERT_EQ(importFd(w, other.fd), VK_SUCCESS);
    // The second source is not fired; the injected failure ends the wait instead. The submit
    // reports it as a lost device, although the service itself fails with out of memory.
    kal_gpu_testctl_fail_service(KAL_GPU_SVC_WAIT_NATIVE_FENCE, 1, qxSTATUS_OUT_OF_MEMORY, 0);
    EXPECT_EQ(submit(w, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
    __vk_DestroySemaphore(device, w, nullptr);
}

// Events of one device set and reset on several threads, and a host
// timeline signal while another thread waits: no shared mapping state.
TEST_F(SyncTest, ThreadsTouchSlotsAndCountersOfOneDevice) {
    constexpr int kThreads = 4, kRounds = 500;
    std::vector<VkEvent> events;
    for (int i = 0; i < kThreads; ++i)
        events.push_back(event());
    VkSemaphore t = timeline(0);
    std::vector<std::thread> threads;
    // One entry for each event thread and a last one for the waiter. Every thread writes its own
    // entry, so no lock is needed, and the main thread reads them after the joins.
    std::vector<int> bad(kThreads + 1, 0);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                // Each thread has an event of its own, so the status it reads must be the one it
                // just wrote. A wrong answer would mean that threads disturb each other through
                // the device they share.
                bad[i] += __vk_SetEvent(device, events[i]) != VK_SUCCESS;
                bad[i] += __vk_GetEventStatus(device, events[i]) != VK_EVENT_SET;
                bad[i] += __vk_ResetEvent(device, events[i]) != VK_SUCCESS;
                bad[i] += __vk_GetEventStatus(device, events[i]) != VK_EVENT_RESET;
            }
        });
    const uint64_t target = kRounds;
    // Waits for 500 while the main thread raises the counter one step at a time, so the waiter can
    // meet many values below its target and must sleep through them.
    threads.emplace_back([&] {
        VkSemaphoreWaitInfo wi{};
        wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
        wi.semaphoreCount = 1;
        wi.pSemaphores = &t;
        wi.pValues = &target;
        bad[kThreads] += __vk_WaitSemaphores(device, &wi, ~0ull) != VK_SUCCESS;
    });
    // Rises strictly from 1 to 500, as timeline signals must, and its last step is the one that
    // frees the waiter.
    for (uint64_t v = 1; v <= target; ++v) {
        VkSemaphoreSignalInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
        si.semaphore = t;
        si.value = v;
        ASSERT_EQ(__vk_SignalSemaphore(device, &si), VK_SUCCESS);
    }
    for (auto &th : threads)
        th.join();
    for (int i = 0; i <= kThreads; ++i)
        EXPECT_EQ(bad[i], 0) << i;
    for (VkEvent e : events)
        __vk_DestroyEvent(device, e, nullptr);
    __vk_DestroySemaphore(device, t, nullptr);
}

} // namespace
