/* Internal hooks shared by the libTSC stand-in's sources. */
#ifndef TSC_INTERNAL_H
#define TSC_INTERNAL_H

#include <stdint.h>

#include "tsc_testctl.h"

namespace tsc {

/* Counts one call of svc; true (and the scripted status) when it is to fail. */
bool should_fail(tsc_service svc, int32_t *status);
void count_shader(int delta);
void count_debug_context(int delta);
void count_recompilation(int delta);
void reset_records();
void reset_shader_state();

} // namespace tsc

#endif
