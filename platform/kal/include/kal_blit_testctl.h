/* Test control of kal_blit.h: the scheduled event records and the engine
 * settings of the blit back end. Tests only. */
#ifndef KAL_BLIT_TESTCTL_H
#define KAL_BLIT_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#include "kal_2d.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event records scheduled since the last clear (at most 4096 kept). */
size_t kal_blit_testctl_event_count(void);
/* Copies record i (qxEVENT_RECORD_BYTES) into out; 0, or -1. */
int kal_blit_testctl_event(size_t i, void *out);
void kal_blit_testctl_clear_events(void);
/* Native fences made and not yet fired. */
int64_t kal_blit_testctl_pending_fences(void);
/* Dither and YUV colour mode of an engine; 0 or -1. */
int kal_blit_testctl_engine(qxo2D engine, int32_t *dither, uint32_t *yuvMode);

#ifdef __cplusplus
}
#endif

#endif
