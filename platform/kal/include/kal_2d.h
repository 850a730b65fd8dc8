/* libKAL: the 2D engine object, its state and its drawing calls.
 *
 * Drawing calls record an operation with a copy of the engine's state;
 * qxoHAL_Commit executes the recorded operations, in order, into the video
 * memory behind the GPU addresses (src/sim/kal_sim_2d.cpp). What each value
 * means is listed in kal_2d_values.h.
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

/* A rectangle in pixels; right and bottom are exclusive. */
typedef struct _qxsRECT {
    int32_t left, top, right, bottom;
} qxsRECT;

/* Drawing is limited to rect (and always to the target). */
qxeSTATUS qxo2D_SetClipping(qxo2D engine, const qxsRECT *rect);
qxeSTATUS qxo2D_DisableAlphaBlend(qxo2D engine);
/* Blending with the modes of kal_2d_values.h: source and destination alpha
 * modes, source and destination global alpha modes, source and destination
 * factor modes. */
qxeSTATUS qxo2D_EnableAlphaBlendAdvanced(qxo2D engine, uint32_t srcAlphaMode, uint32_t dstAlphaMode,
                                         uint32_t srcGlobalAlphaMode, uint32_t dstGlobalAlphaMode,
                                         uint32_t srcFactorMode, uint32_t dstFactorMode);
/* Pixel multiplies before blending: source by its alpha, destination by its
 * alpha, source by the global colour (mode), destination divided by its
 * alpha after blending. */
qxeSTATUS qxo2D_SetPixelMultiplyModeAdvanced(qxo2D engine, uint32_t srcPremultiplySrcAlpha,
                                             uint32_t dstPremultiplyDstAlpha,
                                             uint32_t srcPremultiplyGlobalMode,
                                             uint32_t dstDemultiplyDstAlpha);
/* ARGB8888 global colours of source and destination. */
qxeSTATUS qxo2D_SetSourceGlobalColorAdvanced(qxo2D engine, uint32_t color);
qxeSTATUS qxo2D_SetTargetGlobalColorAdvanced(qxo2D engine, uint32_t color);
/* The target: plane GPU addresses and strides (bytes), tiling, KAL format,
 * rotation, size in pixels. */
qxeSTATUS qxo2D_SetGenericTarget(qxo2D engine, const uint32_t *addresses, uint32_t addressCount,
                                 const uint32_t *strides, uint32_t strideCount, uint32_t tiling,
                                 uint32_t format, uint32_t rotation, uint32_t width,
                                 uint32_t height);
/* Tile status of the target (configuration 0: none). */
qxeSTATUS qxo2D_SetTargetTileStatus(qxo2D engine, uint32_t config, uint32_t format,
                                    uint32_t clearValue, uint32_t address);
/* Fills rects of the target with an ARGB8888 colour (raster operations
 * 0xCC; no blending). */
qxeSTATUS qxo2D_Clear(qxo2D engine, uint32_t rectCount, const qxsRECT *rects, uint32_t color,
                      uint8_t fgRop, uint8_t bgRop, uint32_t dstFormat);
/* The brush of raster operation 0xF0: a solid ARGB8888 colour. */
qxeSTATUS qxo2D_LoadSolidBrush(qxo2D engine, uint32_t format, uint32_t colorConvert, uint32_t color,
                               uint64_t mask);
/* Bit blits: 0xCC copies the source rectangle (the state's source
 * rectangle when srcRects is NULL, moved with each destination rectangle),
 * 0xF0 fills with the brush; both blend with the state. */
qxeSTATUS qxo2D_Blit(qxo2D engine, uint32_t rectCount, const qxsRECT *srcRects,
                     const qxsRECT *dstRects, uint8_t fgRop, uint8_t bgRop, uint32_t dstFormat);
qxeSTATUS qxo2D_SetCurrentSourceIndex(qxo2D engine, uint32_t index);
qxeSTATUS qxo2D_SetBitBlitMirror(qxo2D engine, int32_t horizontal, int32_t vertical);
qxeSTATUS qxo2D_SetSource(qxo2D engine, const qxsRECT *rect);
/* 16.16 factors of qxo2D_CalcStretchFactor per axis. */
qxeSTATUS qxo2D_SetStretchFactors(qxo2D engine, uint32_t horizontal, uint32_t vertical);
/* Stretches the source rectangle onto each destination rectangle (nearest
 * sample by the stretch factors). */
qxeSTATUS qxo2D_StretchBlit(qxo2D engine, uint32_t rectCount, const qxsRECT *dstRects,
                            uint8_t fgRop, uint8_t bgRop, uint32_t dstFormat);
qxeSTATUS qxo2D_SetKernelSize(qxo2D engine, uint8_t horizontal, uint8_t vertical);
qxeSTATUS qxo2D_SetFilterType(qxo2D engine, uint32_t type);
/* Filter blit from a source described in full onto a target described in
 * full; dstSubRect is relative to dstRect's top-left corner. */
qxeSTATUS qxo2D_FilterBlitEx2(qxo2D engine, const uint32_t *srcAddresses, uint32_t srcAddressCount,
                              const uint32_t *srcStrides, uint32_t srcStrideCount,
                              uint32_t srcTiling, uint32_t srcFormat, uint32_t srcRotation,
                              uint32_t srcWidth, uint32_t srcHeight, const qxsRECT *srcRect,
                              const uint32_t *dstAddresses, uint32_t dstAddressCount,
                              const uint32_t *dstStrides, uint32_t dstStrideCount,
                              uint32_t dstTiling, uint32_t dstFormat, uint32_t dstRotation,
                              uint32_t dstWidth, uint32_t dstHeight, const qxsRECT *dstRect,
                              const qxsRECT *dstSubRect);

#ifdef __cplusplus
}
#endif

#endif
