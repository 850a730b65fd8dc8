// Fences: signalled creation, reset, status, and waits measured on the
// stand-in's virtual clock (timed waits advance it instead of sleeping).
#include "vk_device_fixture.h"
#include "vk_sync.h"

namespace {

class FenceTest : public icdtest::DeviceTest {
  protected:
    VkFence make(bool signalled) {
        VkFenceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        ci.flags = signalled ? VK_FENCE_CREATE_SIGNALED_BIT : 0;
        VkFence f = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateFence(device, &ci, nullptr, &f), VK_SUCCESS);
        return f;
    }
};

TEST_F(FenceTest, StatusFollowsSignalAndReset) {
    VkFence on = make(true), off = make(false);
    EXPECT_EQ(__vk_GetFenceStatus(device, on), VK_SUCCESS);
    EXPECT_EQ(__vk_GetFenceStatus(device, on), VK_SUCCESS) << "polling does not consume it";
    EXPECT_EQ(__vk_GetFenceStatus(device, off), VK_NOT_READY);
    ASSERT_EQ(__vk_ResetFences(device, 1, &on), VK_SUCCESS);
    EXPECT_EQ(__vk_GetFenceStatus(device, on), VK_NOT_READY);
    __vk_DestroyFence(device, on, nullptr);
    __vk_DestroyFence(device, off, nullptr);
    __vk_DestroyFence(device, VK_NULL_HANDLE, nullptr);
}

TEST_F(FenceTest, WaitsOnTheVirtualClock) {
    const VkFence fences[2] = {make(true), make(false)};
    kal_gpu_testctl_set_virtual_clock(1, 1000000);
    const struct {
        const char *name;
        uint32_t count;
        VkBool32 all;
        uint64_t timeoutNanos;
        VkResult result;
        uint64_t waitedMicros;
    } cases[] = {
        {"no fences", 0, VK_TRUE, 5000000, VK_SUCCESS, 0},
        {"any: the first is signalled", 2, VK_FALSE, 5000000, VK_SUCCESS, 0},
        {"all, no timeout", 2, VK_TRUE, 0, VK_TIMEOUT, 0},
        /* Slices of max(1, 5 / 2) = 2 ms until more than 5 ms have passed. */
        {"all, 5 ms", 2, VK_TRUE, 5000000, VK_TIMEOUT, 6000},
        /* A timeout below 1 ms per fence still waits 1 ms slices. */
        {"all, 1.5 ms", 2, VK_TRUE, 1500000, VK_TIMEOUT, 2000},
        {"one signalled, all", 1, VK_TRUE, 5000000, VK_SUCCESS, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = kal_gpu_testctl_virtual_micros();
        EXPECT_EQ(__vk_WaitForFences(device, c.count, fences, c.all, c.timeoutNanos), c.result);
        EXPECT_EQ(kal_gpu_testctl_virtual_micros() - before, c.waitedMicros);
    }
    /* Wait-any on the unsignalled fence alone: 3 ms slices until more than
     * 3 ms have passed, two of them. */
    const uint64_t before = kal_gpu_testctl_virtual_micros();
    EXPECT_EQ(__vk_WaitForFences(device, 1, &fences[1], VK_FALSE, 3000000), VK_TIMEOUT);
    EXPECT_EQ(kal_gpu_testctl_virtual_micros() - before, 6000u);
    kal_gpu_testctl_set_virtual_clock(0, 0);
    for (VkFence f : fences)
        __vk_DestroyFence(device, f, nullptr);
}

} // namespace
