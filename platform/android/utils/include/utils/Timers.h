/* Android system clocks. */
#ifndef TLM_UTILS_TIMERS_H
#define TLM_UTILS_TIMERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t nsecs_t; /* nanoseconds */

enum {
    SYSTEM_TIME_REALTIME = 0,
    SYSTEM_TIME_MONOTONIC = 1,
    SYSTEM_TIME_PROCESS = 2,
    SYSTEM_TIME_THREAD = 3,
    SYSTEM_TIME_BOOTTIME = 4,
};

/* Current time of clock in ns (0 for an unknown clock). */
nsecs_t systemTime(int clock);

#ifdef __cplusplus
}
#endif

#endif
