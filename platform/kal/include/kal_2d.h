/* libKAL: the 2D engine object and its state.
 *
 * The engine keeps a table of 32-bit states set by qxo2D_SetStateU32 and a
 * filter buffer made by filter blits. State numbers the composer sets:
 *   1  qx2D_STATE_SPECIAL_FILTER_MIRROR_MODE  1: mirror filter taps at edges
 *   2  qx2D_STATE_SUPER_TILE_VERSION          super-tile mode + 1
 *   5  qx2D_STATE_XRGB_ENABLE                 1: X channel of XRGB read as alpha 255
 *   8  qx2D_STATE_ENABLE_ALPHA_BLEND_FIX      1: blend with the fixed formula
 * Every call is logged and can be scripted to fail (kal_2d_testctl.h). */
#ifndef KAL_2D_H
#define KAL_2D_H

#include <stdint.h>

#include "kal_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define qx2D_STATE_COUNT 64u

/* Sets engine state `state` (below qx2D_STATE_COUNT) to value. */
qxeSTATUS qxo2D_SetStateU32(qxo2D engine, uint32_t state, uint32_t value);
/* Frees the engine's filter buffer (none: nothing to do). */
qxeSTATUS qxo2D_FreeFilterBuffer(qxo2D engine);
/* Stretch factor of a stretch blit from srcSize to dstSize pixels along one
 * axis, 16.16 fixed point: ((srcSize - 1) << 16) / (dstSize - 1), or
 * (srcSize << 16) / dstSize when dstSize is 1. Sizes below 1 are
 * qxSTATUS_INVALID_ARGUMENT. */
qxeSTATUS qxo2D_CalcStretchFactor(qxo2D engine, int32_t srcSize, int32_t dstSize, uint32_t *factor);

#ifdef __cplusplus
}
#endif

#endif
