/* Software vsync: the timestamp grid, lateness, missed deadlines, enable
 * and disable, the wait for the framework's callbacks and closing. */
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "hwc_fixture.h"
#include "kal_gralloc_testctl.h"
#include "tlm_log_testctl.h"

namespace hwc_test {
namespace {

using namespace std::chrono_literals;
using composer_host::monotonicNs;
using composer_host::VsyncEvent;

constexpr int64_t kPeriod = 16666666; /* 60 Hz, 1e9 / 60 truncated */
/* Median lateness allowed from the grid point to the callback: less than
 * one period, so an event is delivered before the next grid point and is
 * never a stale one. The vsync thread sleeps to absolute times, so only
 * scheduling delay adds to it; a quarter period was exceeded on a machine
 * running eight parallel builds. */
constexpr int64_t kLatenessTolerance = kPeriod - 1;

class VsyncTest : public ComposerTest {
  protected:
    void SetUp() override {
        ComposerTest::SetUp();
        openComposer();
    }
    int enable(int on) { return host.device()->eventControl(host.device(), 0, 0, on); }
};

/* The composer's timed waits come here (--wrap=pthread_cond_timedwait).
 * While a case asks for fast waits, a wait returns ETIMEDOUT at once, as if
 * its deadline had passed, and is counted with how far ahead the deadline
 * lay; otherwise it waits for real. */
std::atomic<bool> g_fastWaitsOn{false};
std::atomic<int> g_fastWaits{0}, g_waitsNearTenMs{0}, g_waitsBeyondTenMs{0};

} // namespace
} // namespace hwc_test

extern "C" int __real_pthread_cond_timedwait(pthread_cond_t *, pthread_mutex_t *,
                                             const struct timespec *);

extern "C" int __wrap_pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                                             const struct timespec *deadline) {
    using namespace hwc_test;
    if (!g_fastWaitsOn.load())
        return __real_pthread_cond_timedwait(cond, mutex, deadline);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ahead = (static_cast<int64_t>(deadline->tv_sec) - now.tv_sec) * 1000000000 +
                          (deadline->tv_nsec - now.tv_nsec);
    /* The deadline was taken just before the call: 10 ms ahead, less the
     * time in between (more on a busy machine, now and then). */
    if (ahead > 10000000)
        ++g_waitsBeyondTenMs;
    else if (ahead >= 9000000)
        ++g_waitsNearTenMs;
    ++g_fastWaits;
    return ETIMEDOUT;
}

namespace hwc_test {
namespace {

class FastWaitVsyncTest : public VsyncTest {
  protected:
    void SetUp() override {
        g_fastWaits = 0;
        g_waitsNearTenMs = 0;
        g_waitsBeyondTenMs = 0;
        g_fastWaitsOn = true;
        VsyncTest::SetUp();
    }
    void TearDown() override {
        VsyncTest::TearDown();
        g_fastWaitsOn = false;
    }
};

TEST_F(VsyncTest, TimestampsFollowThePeriodGrid) {
    host.registerProcs();
    ASSERT_EQ(enable(1), 0);
    ASSERT_GE(host.waitForVsyncs(30, 5s), 30u);
    ASSERT_EQ(enable(0), 0);
    const std::vector<VsyncEvent> e = host.vsyncs();
    std::vector<int64_t> lateness;
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].display, 0);
        EXPECT_EQ(e[i].timestamp % kPeriod, 0) << i;
        EXPECT_LE(e[i].timestamp, e[i].arrival) << i;
        lateness.push_back(e[i].arrival - e[i].timestamp);
        if (i > 0) {
            const int64_t step = e[i].timestamp - e[i - 1].timestamp;
            EXPECT_GE(step, kPeriod) << i;
            EXPECT_EQ(step % kPeriod, 0) << i;
        }
    }
    std::nth_element(lateness.begin(), lateness.begin() + lateness.size() / 2, lateness.end());
    EXPECT_LE(lateness[lateness.size() / 2], kLatenessTolerance);
}

TEST_F(VsyncTest, MissedDeadlinesSkipWholePeriods) {
    host.registerProcs();
    host.delayVsync(2, 60ms); /* the framework holds the third event 60 ms */
    ASSERT_EQ(enable(1), 0);
    ASSERT_GE(host.waitForVsyncs(6, 5s), 6u);
    ASSERT_EQ(enable(0), 0);
    const std::vector<VsyncEvent> e = host.vsyncs();
    for (size_t i = 1; i < e.size(); ++i)
        EXPECT_EQ((e[i].timestamp - e[i - 1].timestamp) % kPeriod, 0) << i;
    /* After the held event the next deadline lies past its return: at
     * least 60 ms = 3.6 periods later, on the grid. */
    EXPECT_GE(e[3].timestamp - e[2].timestamp, 4 * kPeriod);
    EXPECT_GE(e[3].timestamp, e[2].arrival + 60 * 1000000LL - kPeriod);
}

TEST_F(VsyncTest, NoneWhileDisabledAndNextGridPointOnReenable) {
    host.registerProcs();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(host.vsyncs().size(), 0u); /* not enabled yet */
    ASSERT_EQ(enable(1), 0);
    ASSERT_GE(host.waitForVsyncs(3, 5s), 3u);
    ASSERT_EQ(enable(0), 0);
    host.clearVsyncs();
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(host.vsyncs().size(), 0u);

    const int64_t enabledAt = monotonicNs();
    ASSERT_EQ(enable(1), 0);
    EXPECT_EQ(enable(1), 0); /* no change, no wake-up */
    ASSERT_GE(host.waitForVsyncs(1, 5s), 1u);
    const VsyncEvent first = host.vsyncs()[0];
    EXPECT_EQ(first.timestamp % kPeriod, 0);
    EXPECT_GT(first.timestamp, enabledAt);
    /* The first grid point after the thread woke; it wakes within the
     * lateness tolerance of the enable. */
    EXPECT_LE(first.timestamp, enabledAt + kPeriod + kLatenessTolerance);
}

/* procs are written by one thread and read by the vsync thread while it
 * polls for them (TSan checks the publication). */
TEST_F(VsyncTest, ProcsRegisteredWhileTheThreadPolls) {
    std::this_thread::sleep_for(35ms);
    ASSERT_EQ(enable(1), 0);
    host.registerProcs();
    EXPECT_GE(host.waitForVsyncs(2, 5s), 2u);
}

/* Closing while the thread still waits for the callbacks returns at once
 * instead of after the thread's 10-second wait. */
TEST_F(VsyncTest, ClosePromptWithoutProcs) {
    std::this_thread::sleep_for(30ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(host.close(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(kal_gralloc_testctl_live_buffers(), 0);
}

TEST_F(VsyncTest, CloseWhileEnabledEndsTheThread) {
    host.registerProcs();
    ASSERT_EQ(enable(1), 0);
    ASSERT_GE(host.waitForVsyncs(2, 5s), 2u);
    ASSERT_EQ(host.close(), 0);
    const size_t count = host.vsyncs().size();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(host.vsyncs().size(), count);
}

/* Without callbacks for 10 s the thread ends; later callbacks get no
 * events. The thread's timed waits are answered at once here (the program
 * is linked with the waits wrapped, see below), so the case does not sleep
 * the ten seconds: it checks instead that the thread waited 1000 times, each
 * time until 10 ms after it began, before it gave up. */
TEST_F(FastWaitVsyncTest, ThreadEndsWhenProcsNeverCome) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (tlm_log_find("vsync thread exit: callback procs not registered.") < 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_GE(tlm_log_find("vsync thread exit: callback procs not registered."), 0);
    EXPECT_EQ(g_fastWaits.load(), 1000);
    EXPECT_EQ(g_waitsBeyondTenMs.load(), 0) << "waits of more than 10 ms";
    EXPECT_GE(g_waitsNearTenMs.load(), 900) << "waits of 9-10 ms";
    host.registerProcs();
    ASSERT_EQ(enable(1), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.vsyncs().size(), 0u);
}

} // namespace
} // namespace hwc_test
