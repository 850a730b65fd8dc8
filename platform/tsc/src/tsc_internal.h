/* Internal hooks shared by the libTSC stand-in's sources. */
#ifndef TSC_INTERNAL_H
#define TSC_INTERNAL_H

#include <stdint.h>

#include "tsc_pipeline.h"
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

/* The default resource layout of a link: every binding of the pipeline
 * layout that a linked stage declares gets an entry for that stage, with
 * sampler slots and constant rows handed out in set and binding order;
 * push-constant ranges land in constant registers after them. A
 * uniformBlockVec4 other than 0 places uniform buffers in constant
 * registers instead, that many rows per block; pushInMemory reads the
 * push-constant ranges from memory through an address row. */
void tsc_buildProgramResources(const tscLINK_PARAMS *params, tscPROGRAM_RESOURCES *out,
                               uint32_t uniformBlockVec4, uint32_t pushInMemory);

#endif
