/* Test control of the HAL object, the 2D engine and the surfaces of
 * kal_hal.h, kal_2d.h and kal_surf.h: the call log, scripted failures by
 * function name, the super-tile mode, engine states and live objects.
 * Tests only; the product never includes this. */
#ifndef KAL_2D_TESTCTL_H
#define KAL_2D_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#include "kal_2d.h"
#include "kal_surf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets the log and every script, and sets the super-tile mode back to
 * 0. Live objects are kept (they are real memory). */
void kal_2d_testctl_reset(void);

/* The call log: one line per call, "name(arguments)", with " = status"
 * appended when the call failed. At most 1,000,000 lines are kept; later
 * ones are only counted. */
size_t kal_2d_testctl_log_count(void);
/* Copies line i into buf (truncated to size); its length, or -1. */
int64_t kal_2d_testctl_log_line(size_t i, char *buf, size_t size);
/* Every line, each ended by a line feed; free() the result. */
char *kal_2d_testctl_log_text(void);
void kal_2d_testctl_clear_log(void);

/* The nth call of `function` (e.g. "qxoHAL_Get2DEngine") from now on
 * (1 = the next) fails with status; persistent non-zero fails every call
 * from the nth on; nth 0 removes the script. */
void kal_2d_testctl_fail_call(const char *function, uint64_t nth, int32_t status, int persistent);
/* Calls of `function` since the last reset. */
uint64_t kal_2d_testctl_calls(const char *function);

/* The 3D core's super-tile mode that qxoHAL_QuerySuperTileMode reports. */
void kal_2d_testctl_set_super_tile_mode(int32_t mode);
/* Engine state value; 0 with *value set, -1 for a bad engine or state. */
int kal_2d_testctl_engine_state(qxo2D engine, uint32_t state, uint32_t *value);

/* With drawing off, commits forget the recorded operations without
 * executing them (the engine only records; for benchmarks). On by default. */
void kal_2d_testctl_set_drawing(int on);

int64_t kal_2d_testctl_live_hals(void);
int64_t kal_2d_testctl_live_engines(void);
int64_t kal_2d_testctl_live_surfaces(void);
/* Lock depth of a surface (locks minus unlocks), -1 when not live. */
int64_t kal_2d_testctl_surface_locks(qxoSURF surface);

#ifdef __cplusplus
}
#endif

#endif
