// Native fences of the libKAL stand-in: descriptors that poll readable once
// their signal is set (by the host or by a signal event), and stay so; the
// wait on them, and the delay under the virtual clock.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kal_blit.h"
#include "kal_gpu.h"
#include "kal_gpu_testctl.h"

namespace {

/* Whether fd polls readable now, judged by the kernel's poll. */
bool readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

struct NativeFence : ::testing::Test {
    void SetUp() override {
        kal_gpu_testctl_reset();
        ASSERT_EQ(qxoOS_CreateSignal(nullptr, 1, &signal), qxSTATUS_OK);
    }
    void TearDown() override {
        if (signal != nullptr)
            qxoOS_DestroySignal(nullptr, signal);
        if (fd >= 0)
            close(fd);
    }
    qxSIGNAL signal = nullptr;
    int32_t fd = -1;
};

TEST_F(NativeFence, BecomesReadableWhenTheSignalIsSetAndStaysSoAfterAReset) {
    ASSERT_EQ(qxoOS_CreateNativeFence(nullptr, signal, &fd), qxSTATUS_OK);
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(qxoOS_WaitNativeFence(nullptr, fd, 0), qxSTATUS_TIMEOUT);
    ASSERT_EQ(qxoOS_Signal(nullptr, signal, 1), qxSTATUS_OK);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(qxoOS_WaitNativeFence(nullptr, fd, 0), qxSTATUS_OK);
    /* Like a sync file: once signalled, always signalled; waiting does not
     * consume it. */
    ASSERT_EQ(qxoOS_Signal(nullptr, signal, 0), qxSTATUS_OK);
    EXPECT_EQ(qxoOS_WaitNativeFence(nullptr, fd, 0), qxSTATUS_OK);
    EXPECT_TRUE(readable(fd));
}

TEST_F(NativeFence, MadeOnASetSignalIsReadableAtOnce) {
    ASSERT_EQ(qxoOS_Signal(nullptr, signal, 1), qxSTATUS_OK);
    ASSERT_EQ(qxoOS_CreateNativeFence(nullptr, signal, &fd), qxSTATUS_OK);
    EXPECT_TRUE(readable(fd));
}

TEST_F(NativeFence, EachFenceFiresOnceForTheNextSet) {
    /* A fence made after a set-reset cycle waits for the next set. */
    int32_t first = -1;
    ASSERT_EQ(qxoOS_CreateNativeFence(nullptr, signal, &first), qxSTATUS_OK);
    ASSERT_EQ(qxoOS_Signal(nullptr, signal, 1), qxSTATUS_OK);
    ASSERT_EQ(qxoOS_Signal(nullptr, signal, 0), qxSTATUS_OK);
    ASSERT_EQ(qxoOS_CreateNativeFence(nullptr, signal, &fd), qxSTATUS_OK);
    EXPECT_TRUE(readable(first));
    EXPECT_FALSE(readable(fd));
    ASSERT_EQ(qxoOS_Signal(nullptr, signal, 1), qxSTATUS_OK);
    EXPECT_TRUE(readable(fd));
    close(first);
}

TEST_F(NativeFence, OfADestroyedSignalNeverFires) {
    ASSERT_EQ(qxoOS_CreateNativeFence(nullptr, signal, &fd), qxSTATUS_OK);
    ASSERT_EQ(qxoOS_DestroySignal(nullptr, signal), qxSTATUS_OK);
    signal = nullptr;
    EXPECT_EQ(qxoOS_WaitNativeFence(nullptr, fd, 1), qxSTATUS_TIMEOUT);
}

TEST_F(NativeFence, WaitRefusesDescriptorsThatAreNotOpen) {
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    close(pipes[0]);
    close(pipes[1]);
    for (int32_t bad : {-1, pipes[0]})
        EXPECT_EQ(qxoOS_WaitNativeFence(nullptr, bad, 0), qxSTATUS_INVALID_ARGUMENT) << bad;
}

TEST_F(NativeFence, WaitFailureIsScripted) {
    ASSERT_EQ(qxoOS_CreateNativeFence(nullptr, signal, &fd), qxSTATUS_OK);
    kal_gpu_testctl_fail_service(KAL_GPU_SVC_WAIT_NATIVE_FENCE, 1, qxSTATUS_OUT_OF_MEMORY, 0);
    EXPECT_EQ(qxoOS_WaitNativeFence(nullptr, fd, 0), qxSTATUS_OUT_OF_MEMORY);
    EXPECT_EQ(qxoOS_WaitNativeFence(nullptr, fd, 0), qxSTATUS_TIMEOUT);
}

TEST_F(NativeFence, AnUnlimitedWaitReturnsWhenAnotherThreadSetsTheSignal) {
    ASSERT_EQ(qxoOS_CreateNativeFence(nullptr, signal, &fd), qxSTATUS_OK);
    std::atomic<int> result{1};
    std::thread waiter([&] { result = qxoOS_WaitNativeFence(nullptr, fd, qxINFINITE); });
    ASSERT_EQ(qxoOS_Signal(nullptr, signal, 1), qxSTATUS_OK);
    waiter.join();
    EXPECT_EQ(result.load(), qxSTATUS_OK);
}

TEST(KalDelay, AdvancesTheVirtualClockByItsMilliseconds) {
    kal_gpu_testctl_reset();
    kal_gpu_testctl_set_virtual_clock(1, 500);
    ASSERT_EQ(qxoOS_Delay(nullptr, 30), qxSTATUS_OK);
    EXPECT_EQ(kal_gpu_testctl_virtual_micros(), 500u + 30000u);
    kal_gpu_testctl_set_virtual_clock(0, 0);
}

} // namespace
