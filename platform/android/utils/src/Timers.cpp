/* libutils stand-in: systemTime on the POSIX clocks. */
#include <time.h>

#include <atomic>

#include "tlm_utils_testctl.h"
#include "utils/Timers.h"

// systemTime maps a clock number to a POSIX clock and returns its time in nanoseconds, counting
// calls per clock in atomics that tests can read and reset.
#define TLM_UTILS_EXPORT __attribute__((visibility("default")))

namespace {

constexpr int kClockCount = 5;
std::atomic<uint64_t> g_calls[kClockCount];

} // namespace

extern "C" {

TLM_UTILS_EXPORT nsecs_t systemTime(int clock) {
    // Indexed by the SYSTEM_TIME_ constants, so the order must match their values 0 to 4.
    static const clockid_t kClocks[kClockCount] = {CLOCK_REALTIME, CLOCK_MONOTONIC,
                                                   CLOCK_PROCESS_CPUTIME_ID,
                                                   CLOCK_THREAD_CPUTIME_ID, CLOCK_BOOTTIME};
    // This check comes before the counter because clock also indexes g_calls.
    if (clock < 0 || clock >= kClockCount)
        return 0;
    g_calls[clock].fetch_add(1, std::memory_order_relaxed);
    struct timespec t;
    if (clock_gettime(kClocks[clock], &t) != 0)
        return 0;
    // For example, 2 s and 5 ns give 2000000005.
    return static_cast<nsecs_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

TLM_UTILS_EXPORT uint64_t tlm_utils_system_time_calls(int clock) {
    return clock >= 0 && clock < kClockCount ? g_calls[clock].load() : 0;
}

TLM_UTILS_EXPORT void tlm_utils_reset(void) {
    for (std::atomic<uint64_t> &c : g_calls)
        c = 0;
}

} // extern "C"
