/* What the single-blit and multi-source parts of 2D composition share:
 * target set-up, blend state, the single blit, dim folding and the
 * owners of an area. */
#ifndef HWC_COMPOSE_H
#define HWC_COMPOSE_H

#include "hwc_context.h"
#include "hwc_log.h"

/* Debug logs of composition (dumpCompose bit 2). */
#define HWC_COMPOSE_LOG(ctx, ...)                                                                  \
    do {                                                                                           \
        if ((ctx)->dumpCompose & HWC_DUMP_COMPOSE)                                                 \
            HWC_LOGD(__VA_ARGS__);                                                                 \
    } while (0)

/* Logs "Failed in <step>: status=<status>" and hands the status on. */
int hwcFailed(const char *step, int status);

#define HWC_TRY(step, call)                                                                        \
    do {                                                                                           \
        const int status_ = (call);                                                                \
        if (status_ < 0)                                                                           \
            return hwcFailed(step, status_);                                                       \
    } while (0)

/* The display's current buffer as the engine's target, not re-based. */
int hwcSetTarget(hwcContext *ctx, hwcDisplay *d);
/* Blending of layer state S (off when opaque) with its colour multiply for
 * dim (255: none) and the global colours. */
int hwcSetBlendState(hwcContext *ctx, const hwcLayerState &S, bool opaque, uint32_t dim);
/* _Blit: draws layer j into rect; area may be null. */
int hwcBlit(hwcContext *ctx, hwcDisplay *d, const hwcArea *area, int j, uint32_t dim,
            const qxsRECT &rect);
/* The source rectangle of a copy of layer state S into rect: S's source
 * rectangle moved by rect's offsets inside S's display rectangle, from the
 * opposite side along a mirrored axis. */
qxsRECT hwcCopySource(const hwcLayerState &S, const qxsRECT &rect);
/* Layer-wise drawing of layer j over its visible rectangles. */
int hwcDrawLayer(hwcContext *ctx, hwcDisplay *d, int j);
/* The fold of the dim layers in (j, end) that own area. */
uint32_t hwcDimFold(const hwcDisplay *d, const hwcArea *area, int j, int end);
/* The nearest owner of area below j, or -1. */
int hwcOwnerBelow(const hwcArea *area, int j);
bool hwcIsHole(const hwcDisplay *d, int j);
/* Layer states in use: layerCount, at most HWC_MAX_LAYERS. */
int32_t hwcLayersOf(const hwcDisplay *d);

/* Plane addresses of layer state S re-based to origin (x0, y0) of its
 * surface (by format and tiling; halves truncate toward zero). */
void hwcRebasedPlanes(const hwcLayerState &S, int32_t x0, int32_t y0, uint32_t out[3]);

/* Multi-source composition (hwc_multisource.cpp): the layers [s, k) of
 * area drawn with as few multi-source blits as the engine allows. */
int hwcComposeAreaMultiSource(hwcContext *ctx, hwcDisplay *d, const hwcArea *area, int s, int k);

#endif
