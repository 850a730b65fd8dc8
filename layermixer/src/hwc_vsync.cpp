/* Software vsync of the primary display: a thread that wakes on the grid of
 * multiples of the display's period on the monotonic clock and reports each
 * grid point to the framework's vsync callback while events are enabled. */
#include <errno.h>
#include <time.h>

#include <cstring>

#include <utils/Timers.h>

#include "hwc_context.h"
#include "hwc_log.h"

namespace {

/* How long the thread waits for the framework's callbacks: 1000 checks,
 * 10 ms apart. */
constexpr int kProcsChecks = 1000;
constexpr long kProcsCheckNs = 10 * 1000 * 1000;
constexpr int64_t kNsPerSecond = 1000000000;

// Splits nanoseconds into whole seconds and the rest: 2500000000 becomes 2 s and 500000000 ns.
timespec toTimespec(int64_t ns) {
    timespec t;
    t.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    t.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return t;
}

/* Waits up to 10 s for the callbacks; a stop request ends the wait at once
 * (so that closing a device whose callbacks never came is prompt). */
const hwc_procs_t *waitForProcs(hwcContext *ctx, hwcVsync *v) {
    for (int i = 0; i < kProcsChecks; ++i) {
        pthread_mutex_lock(&v->mutex);
        if (!v->stop) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const int64_t until =
                static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec + kProcsCheckNs;
            const timespec deadline = toTimespec(until);
            // A return of 0 is a wake-up without timeout, such as events being switched on, and
            // the wait goes on to the same absolute deadline. Only the timeout, another error or a
            // stop ends a check, so signals do not use up the checks early.
            while (!v->stop && pthread_cond_timedwait(&v->cond, &v->mutex, &deadline) == 0) {
            }
        }
        const bool stop = v->stop != 0;
        pthread_mutex_unlock(&v->mutex);
        if (stop)
            return nullptr;
        // The acquire load makes sure the callback table is read only after its pointer, since
        // another thread registers it.
        const hwc_procs_t *procs = ctx->procs.load(std::memory_order_acquire);
        if (procs != nullptr)
            return procs;
    }
    HWC_LOGI("vsync thread exit: callback procs not registered.");
    return nullptr;
}

// Thread body: waits for the callbacks, then repeats wait until enabled, find the next grid point,
// sleep, report. The period is read once, so a later change does not reach a running thread.
void *vsyncThread(void *arg) {
    hwcVsync *v = static_cast<hwcVsync *>(arg);
    hwcContext *ctx = v->ctx;
    hwcDisplay *display = v->display;
    const hwc_procs_t *procs = waitForProcs(ctx, v);
    if (procs == nullptr)
        return nullptr;
    const int64_t period = hwcDisplayPeriod(display);
    int64_t next = 0;
    for (;;) {
        pthread_mutex_lock(&v->mutex);
        // A stop is only noticed once enabled is set, which is why hwcFinishVsync sets both.
        while (!v->enabled)
            pthread_cond_wait(&v->cond, &v->mutex);
        const bool stop = v->stop != 0;
        pthread_mutex_unlock(&v->mutex);
        if (stop)
            break;

        const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC);
        // Moves to the next multiple of the period if the planned point has passed. With a period
        // of 16, next = 0 and now = 50, the result is 50 + 16 - 2 = 64. Coming late at 100 with 80
        // planned gives 112, so missed points are dropped and not reported in a burst.
        if (now > next)
            next = now + period - ((now - next) % period);
        const int64_t deadline = next;
        next += period;

        const timespec at = toTimespec(deadline);
        int err;
        do {
            // The deadline is absolute, so sleeping again after a signal does not lengthen the
            // wait.
            err = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        } while (err == EINTR);
        if (err != 0)
            continue;
        /* Events switched off (or a stop) during the sleep: none for this
         * deadline. */
        pthread_mutex_lock(&v->mutex);
        const bool deliver = v->enabled && !v->stop;
        pthread_mutex_unlock(&v->mutex);
        // The callback runs without the mutex, so it may itself call hwcVsyncControl without
        // blocking on it. It gets the grid point as its timestamp, not the later time of waking.
        if (deliver && procs->vsync != nullptr)
            procs->vsync(procs, HWC_DISPLAY_PRIMARY, deadline);
    }
    return nullptr;
}

} // namespace

// Starts the vsync thread of display 0; other displays are refused. Each failure returns -EINVAL
// and leaves display->vsync without a half-built object.
int hwcInitVsync(hwcContext *ctx, hwcDisplay *display) {
    if (display == nullptr || display->index != 0)
        return -EINVAL;
    void *memory = nullptr;
    if (qxoOS_Allocate(nullptr, sizeof(hwcVsync), &memory) < 0 || memory == nullptr)
        return -EINVAL;
    // Zeroed memory means enabled and stop are both 0, so the thread starts without reporting
    // events.
    std::memset(memory, 0, sizeof(hwcVsync));
    hwcVsync *v = static_cast<hwcVsync *>(memory);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The deadlines in waitForProcs are taken from the monotonic clock, so the condition has to
    // measure on the same one.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_mutex_init(&v->mutex, nullptr);
    pthread_cond_init(&v->cond, &attr);
    pthread_condattr_destroy(&attr);
    v->ctx = ctx;
    v->display = display;
    display->vsync = v;
    if (pthread_create(&v->thread, nullptr, vsyncThread, v) != 0) {
        HWC_LOGE("%s: Create vsync thread failed", "hwcInitVsync");
        display->vsync = nullptr;
        pthread_cond_destroy(&v->cond);
        pthread_mutex_destroy(&v->mutex);
        qxoOS_Free(nullptr, v);
        return -EINVAL;
    }
    return 0;
}

// Ends the thread and frees its state. It must not be called from the vsync callback, because it
// joins the thread that runs it. A second call finds no state and does nothing.
void hwcFinishVsync(hwcContext *, hwcDisplay *display) {
    hwcVsync *v = display != nullptr ? display->vsync : nullptr;
    if (v == nullptr)
        return;
    pthread_mutex_lock(&v->mutex);
    v->stop = 1;
    // Releases a thread that is waiting for events to be enabled; without it the join below would
    // never return. A thread asleep until a grid point ends after waking there.
    v->enabled = 1;
    pthread_cond_broadcast(&v->cond);
    pthread_mutex_unlock(&v->mutex);
    pthread_join(v->thread, nullptr);
    display->vsync = nullptr;
    pthread_cond_destroy(&v->cond);
    pthread_mutex_destroy(&v->mutex);
    qxoOS_Free(nullptr, v);
}

int hwcVsyncControl(hwcContext *, hwcDisplay *display, int enable) {
    hwcVsync *v = display != nullptr ? display->vsync : nullptr;
    if (v == nullptr)
        return -EINVAL;
    // Reduced to 0 or 1, so that two different nonzero values do not count as a change.
    const int32_t on = enable != 0;
    pthread_mutex_lock(&v->mutex);
    if (v->enabled != on) {
        v->enabled = on;
        pthread_cond_broadcast(&v->cond);
    }
    pthread_mutex_unlock(&v->mutex);
    return 0;
}
