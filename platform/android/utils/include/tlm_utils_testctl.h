/* Test control of the libutils stand-in. */
#ifndef TLM_UTILS_TESTCTL_H
#define TLM_UTILS_TESTCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* systemTime calls since the last reset, per clock 0 to 4. */
uint64_t tlm_utils_system_time_calls(int clock);
void tlm_utils_reset(void);

#ifdef __cplusplus
}
#endif

#endif
