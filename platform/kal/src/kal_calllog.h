/* The call log and name-keyed failure scripts of the HAL, 2D engine and
 * surface calls (kal_2d_testctl.h). */
#ifndef KAL_CALLLOG_H
#define KAL_CALLLOG_H

#include <stdint.h>

namespace kal2d {

/* Counts and logs one call of `function` with its formatted arguments.
 * Returns true, with the scripted status in *status, when the call is to
 * fail; the logged line then ends with " = status". */
bool enter(const char *function, int32_t *status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Object bookkeeping for the live counters (kind 0 HAL, 1 engine, 2 surface). */
void track(int kind, const void *object, bool alive);
bool isLive(int kind, const void *object);

} // namespace kal2d

#endif
