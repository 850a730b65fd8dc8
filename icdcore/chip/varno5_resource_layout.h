/* The pipeline layout in the shader back end's record forms: once for the
 * whole pipeline (kept in its chip part) and once per stage (made for a
 * decode and compile and freed after them). */
#ifndef VARNO5_RESOURCE_LAYOUT_H
#define VARNO5_RESOURCE_LAYOUT_H

#include <stdint.h>

#include "tsc_pipeline.h"

struct __vkPipeline;

#ifdef __cplusplus
extern "C" {
#endif

/* The layout record of the pipeline (its callbacks), stored in its chip
 * part, with the texel-buffer flag: 0, or -1 when an allocation fails (what
 * was made is freed, the record pointer cleared). Without a pipeline layout
 * or with the record already made: 0 and nothing done. */
int32_t varno5_helper_createTscResLayout(struct __vkPipeline *pipeline);
/* Frees the record made above; NULL is fine. */
void varno5_helper_destroyTscResLayout(struct __vkPipeline *pipeline, tscResLayout *layout);
/* The entries and ranges of the layout whose stage flags contain stage slot
 * `slot`, in set then binding order: 0 or -1 (nothing left allocated).
 * Empty lists stay NULL. */
int32_t varno5_helper_createTscShaderResLayout(struct __vkPipeline *pipeline,
                                               const tscResLayout *layout, uint32_t slot,
                                               tscSTAGE_RES_LAYOUT *out);
/* Frees the two arrays of a stage layout and zeroes it. */
void varno5_helper_freeTscShaderResLayout(struct __vkPipeline *pipeline, tscSTAGE_RES_LAYOUT *out);

#ifdef __cplusplus
}
#endif

#endif
