// Fences: signalled creation, reset, status, and waits measured on the
// stand-in's virtual clock (timed waits advance it instead of sleeping);
// sync-file descriptors exported and imported, judged by the kernel's poll.
#include <dirent.h>
#include <unistd.h>

#include "kal_2d_testctl.h"
#include "kal_blit.h"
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
    /* A fence whose payload can be exported as a sync file. */
    VkFence exportable() {
        VkExportFenceCreateInfo ex{};
        ex.sType = VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO;
        ex.handleTypes = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
        VkFenceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        ci.pNext = &ex;
        VkFence f = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateFence(device, &ci, nullptr, &f), VK_SUCCESS);
        return f;
    }
    VkResult exportFd(VkFence f, int *fd) {
        VkFenceGetFdInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_FENCE_GET_FD_INFO_KHR;
        info.fence = f;
        info.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
        return __vk_GetFenceFdKHR(device, &info, fd);
    }
    VkResult importFd(VkFence f, int fd) {
        VkImportFenceFdInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_IMPORT_FENCE_FD_INFO_KHR;
        info.fence = f;
        info.flags = VK_FENCE_IMPORT_TEMPORARY_BIT;
        info.handleType = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
        info.fd = fd;
        return __vk_ImportFenceFdKHR(device, &info);
    }
    /* Signals a fence the way the GPU does: a submit of nothing with it. */
    void submitWith(VkFence f) { ASSERT_EQ(__vk_QueueSubmit(queue(), 0, nullptr, f), VK_SUCCESS); }
    static bool readable(int fd) { return icdtest::pollsReadable(fd); }
    static int openDescriptors() {
        int n = 0;
        DIR *d = opendir("/proc/self/fd");
        while (d != nullptr && readdir(d) != nullptr)
            ++n;
        if (d != nullptr)
            closedir(d);
        return n;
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

TEST_F(FenceTest, ExportedSyncFileFiresWithTheSubmitAndEachResetArmsANewOne) {
    const int before = openDescriptors();
    VkFence plain = make(true), f = exportable();
    int fd = -1;
    EXPECT_EQ(exportFd(plain, &fd), VK_INCOMPLETE) << "no descriptor to export";
    EXPECT_EQ(fd, -1);
    int first = -1, second = -1;
    ASSERT_EQ(exportFd(f, &first), VK_SUCCESS);
    EXPECT_FALSE(readable(first));
    submitWith(f);
    EXPECT_TRUE(readable(first));
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_SUCCESS);
    ASSERT_EQ(__vk_ResetFences(device, 1, &f), VK_SUCCESS);
    /* After the reset an export reports the next signal, not the last. */
    ASSERT_EQ(exportFd(f, &second), VK_SUCCESS);
    EXPECT_FALSE(readable(second));
    EXPECT_TRUE(readable(first));
    submitWith(f);
    EXPECT_TRUE(readable(second));
    close(first);
    close(second);
    __vk_DestroyFence(device, f, nullptr);
    __vk_DestroyFence(device, plain, nullptr);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FenceTest, ImportedSyncFileIsTemporaryAndAPendingOneIsWaitedFor) {
    const int before = openDescriptors();
    VkFence source = exportable(), f = make(false);
    /* -1 is a payload signalled already; a reset returns the fence's own. */
    ASSERT_EQ(importFd(f, -1), VK_SUCCESS);
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_SUCCESS);
    ASSERT_EQ(__vk_ResetFences(device, 1, &f), VK_SUCCESS);
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_NOT_READY);
    /* A pending sync file: the fence follows it once it fires. */
    int fd = -1;
    ASSERT_EQ(exportFd(source, &fd), VK_SUCCESS);
    ASSERT_EQ(importFd(f, fd), VK_SUCCESS);
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_NOT_READY);
    kal_gpu_testctl_set_virtual_clock(1, 0);
    EXPECT_EQ(__vk_WaitForFences(device, 1, &f, VK_TRUE, 2000000), VK_TIMEOUT);
    kal_gpu_testctl_set_virtual_clock(0, 0);
    submitWith(source);
    EXPECT_EQ(__vk_WaitForFences(device, 1, &f, VK_TRUE, 1000000000), VK_SUCCESS);
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_SUCCESS);
    /* A second import before a reset replaces the first; the reset still
     * finds the fence's own signal, unsignalled. */
    ASSERT_EQ(importFd(f, -1), VK_SUCCESS);
    ASSERT_EQ(__vk_ResetFences(device, 1, &f), VK_SUCCESS);
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_NOT_READY);
    __vk_DestroyFence(device, source, nullptr);
    __vk_DestroyFence(device, f, nullptr);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FenceTest, ImportThatCannotMakeItsFenceKeepsTheOwnSignal) {
    VkFence f = make(true);
    kal_2d_testctl_fail_call("qxoOS_CreateNativeFence", 1, qxSTATUS_OUT_OF_MEMORY, 0);
    EXPECT_EQ(importFd(f, -1), VK_INCOMPLETE);
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_SUCCESS) << "still its own, signalled";
    ASSERT_EQ(__vk_ResetFences(device, 1, &f), VK_SUCCESS);
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_NOT_READY);
    __vk_DestroyFence(device, f, nullptr);
}

TEST_F(FenceTest, SparseEntriesReportNothingAndBindNothing) {
    uint32_t count = 7;
    __vk_GetImageSparseMemoryRequirements(device, VK_NULL_HANDLE, &count, nullptr);
    EXPECT_EQ(count, 0u);
    const size_t commits = kal_gpu_testctl_commit_count();
    const size_t requests = kal_gpu_testctl_request_count();
    EXPECT_EQ(__vk_QueueBindSparse(queue(), 0, nullptr, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_commit_count(), commits);
    EXPECT_EQ(kal_gpu_testctl_request_count(), requests) << "nothing recorded or sent";
}

} // namespace
