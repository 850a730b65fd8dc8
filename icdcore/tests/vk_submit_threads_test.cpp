// Two threads, each with its own device and queue, record, submit with a
// fence and wait many times at once: every commit decodes and every fence
// signals (run under TSan in the sanitizer build).
#include <thread>
#include <vector>

#include "kal_cmdstream.h"
#include "vk_device_fixture.h"

namespace {

// Runs the same submit loop on the fixture's device and on a second one, then checks both results
// and a commit counter that covers both devices. Each loop creates its own pool, command buffer
// and fence and writes its own result slot, so the threads share nothing made in this test. The
// results are read only after both joins.
class SubmitThreads : public icdtest::DeviceTest {};

// Runs as a thread body, where a return value would be discarded, so the outcome goes out through
// `result`.
void submitLoop(VkDevice device, int rounds, VkResult *result) {
    *result = VK_SUCCESS;
    VkQueue queue = VK_NULL_HANDLE;
    __vk_GetDeviceQueue(device, 0, 0, &queue);
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // From the second round on, vkBeginCommandBuffer implicitly resets a buffer that was already
    // recorded, which needs this flag.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandBufferCount = 1;
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    // `r` keeps the first failure: each later step runs only while it is still VK_SUCCESS, so the
    // loop is skipped when setup fails.
    VkResult r = __vk_CreateCommandPool(device, &pci, nullptr, &pool);
    ai.commandPool = pool;
    if (r == VK_SUCCESS)
        r = __vk_AllocateCommandBuffers(device, &ai, &cb);
    if (r == VK_SUCCESS)
        r = __vk_CreateFence(device, &fci, nullptr, &fence);
    // The order matters: a fence must be unsignaled when submitted, so it is reset after the wait
    // and before the next round.
    for (int i = 0; i < rounds && r == VK_SUCCESS; ++i) {
        r = __vk_BeginCommandBuffer(cb, &bi);
        if (r == VK_SUCCESS)
            r = __vk_EndCommandBuffer(cb);
        if (r == VK_SUCCESS)
            r = __vk_QueueSubmit(queue, 1, &si, fence);
        if (r == VK_SUCCESS)
            r = __vk_WaitForFences(device, 1, &fence, VK_TRUE, ~0ull);
        if (r == VK_SUCCESS)
            r = __vk_ResetFences(device, 1, &fence);
    }
    // Reached after a failure too; null handles are valid here, and destroying the pool frees its
    // command buffer.
    __vk_DestroyFence(device, fence, nullptr);
    __vk_DestroyCommandPool(device, pool, nullptr);
    *result = r;
}

TEST_F(SubmitThreads, TwoDevicesSubmitAtOnce) {
    icdtest::CountingAllocator secondAlloc;
    VkDevice second = VK_NULL_HANDLE;
    ASSERT_EQ(createDevice(&second, &secondAlloc), VK_SUCCESS);
    constexpr int kRounds = 200;
    // The baseline is taken after both devices exist, so the difference covers only the loops: 2 *
    // 200 = 400 commits.
    const size_t before = kal_gpu_testctl_commit_count();
    VkResult results[2] = {VK_ERROR_UNKNOWN, VK_ERROR_UNKNOWN};
    std::thread a(submitLoop, device, kRounds, &results[0]);
    std::thread b(submitLoop, second, kRounds, &results[1]);
    a.join();
    b.join();
    EXPECT_EQ(results[0], VK_SUCCESS);
    EXPECT_EQ(results[1], VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_commit_count() - before, size_t(2 * kRounds));
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    // The device must go before its allocator is checked for live allocations and leaves scope.
    __vk_DestroyDevice(second, nullptr);
    EXPECT_EQ(secondAlloc.live, 0);
}

} // namespace
