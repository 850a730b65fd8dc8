/* hwcComposeK2D and _Blit: clears, area-wise, small-layer and layer-wise
 * drawing of a display's layers on the 2D engine. */
#include <algorithm>
#include <cstring>

#include "hwc_context.h"
#include "hwc_log.h"
#include "kal_2d_values.h"

namespace {

/* Rectangles of one wormhole clear call. */
constexpr int kClearBatch = 16;

#define HWC_COMPOSE_LOG(ctx, ...)                                                                  \
    do {                                                                                           \
        if ((ctx)->dumpCompose & HWC_DUMP_COMPOSE)                                                 \
            HWC_LOGD(__VA_ARGS__);                                                                 \
    } while (0)

/* Logs a failed step and hands its status on. */
int failed(const char *step, int status) {
    HWC_LOGE("Failed in %s: status=%d", step, status);
    return status;
}

#define HWC_TRY(step, call)                                                                        \
    do {                                                                                           \
        const int status_ = (call);                                                                \
        if (status_ < 0)                                                                           \
            return failed(step, status_);                                                          \
    } while (0)

int setTarget(hwcContext *ctx, hwcDisplay *d) {
    const uint32_t address = static_cast<uint32_t>(d->current->physical);
    const uint32_t stride = static_cast<uint32_t>(d->targetStride);
    int status = qxo2D_SetGenericTarget(ctx->engine, &address, 1, &stride, 1, d->targetTiling,
                                        d->targetFormat, 0, static_cast<uint32_t>(d->targetWidth),
                                        static_cast<uint32_t>(d->targetHeight));
    if (status >= 0)
        status =
            qxo2D_SetTargetTileStatus(ctx->engine, d->current->tileStatusConfig, d->targetFormat, 0,
                                      static_cast<uint32_t>(d->current->tileStatusAddress));
    return status;
}

/* Blending off, no multiplies, the target set: the state of clears. */
int clearState(hwcContext *ctx, hwcDisplay *d) {
    int status = qxo2D_DisableAlphaBlend(ctx->engine);
    if (status >= 0)
        status = qxo2D_SetPixelMultiplyModeAdvanced(ctx->engine, 0, 0, 0, 0);
    if (status >= 0)
        status = setTarget(ctx, d);
    return status;
}

bool isHole(const hwcDisplay *d, int j) {
    return d->layers[j].klass == HWC_CLASS_HOLE;
}

int32_t layersOf(const hwcDisplay *d) {
    return d->layerCount < HWC_MAX_LAYERS ? d->layerCount : HWC_MAX_LAYERS;
}

/* The nearest owner of area below j, or -1. */
int ownerBelow(const hwcArea *area, int j) {
    for (int k = j - 1; k >= 0; --k)
        if (area->owners & (1u << k))
            return k;
    return -1;
}

/* Step 4 of _Blit: the filter blit of layer j into rect. */
int filterBlit(hwcContext *ctx, hwcDisplay *d, int j, uint32_t dim, const qxsRECT &rect) {
    const hwcLayerState &S = d->layers[j];
    const int32_t W = S.surfaceWidth, H = S.surfaceHeight;
    const int32_t Wt = d->targetWidth, Ht = d->targetHeight;
    const qxsRECT &s = S.sourceRect, &dr = S.displayRect;
    qxsRECT src = s, dst = dr, clip = rect;
    uint32_t targetRotation = 0;
    uint8_t kx = S.kernelX, ky = S.kernelY;
    int32_t mh = S.mirrorH, mv = S.mirrorV;
    switch (S.rotation) {
    case 1:
        src = {W - s.bottom, s.left, W - s.top, s.right};
        dst = {Ht - dr.bottom, dr.left, Ht - dr.top, dr.right};
        clip = {Ht - rect.bottom, rect.left, Ht - rect.top, rect.right};
        targetRotation = 3;
        std::swap(kx, ky);
        std::swap(mh, mv);
        break;
    case 2:
        src = {W - s.right, H - s.bottom, W - s.left, H - s.top};
        dst = {Wt - dr.right, Ht - dr.bottom, Wt - dr.left, Ht - dr.top};
        clip = {Wt - rect.right, Ht - rect.bottom, Wt - rect.left, Ht - rect.top};
        targetRotation = 2;
        break;
    case 3:
        src = {s.top, H - s.right, s.bottom, H - s.left};
        dst = {dr.top, Wt - dr.right, dr.bottom, Wt - dr.left};
        clip = {rect.top, Wt - rect.right, rect.bottom, Wt - rect.left};
        targetRotation = 1;
        std::swap(kx, ky);
        std::swap(mh, mv);
        break;
    default:
        break;
    }
    uint32_t sourceRotation = 0;
    if (!ctx->filterMirror) {
        if (mh && mv) {
            sourceRotation = 2;
            src = {W - src.right, H - src.bottom, W - src.left, H - src.top};
        } else if (mh) {
            sourceRotation = 4;
            src = {W - src.right, src.top, W - src.left, src.bottom};
        } else if (mv) {
            sourceRotation = 5;
            src = {src.left, H - src.bottom, src.right, H - src.top};
        }
        mh = mv = 0;
    }
    HWC_COMPOSE_LOG(ctx,
                    "  FILTER: layer[%d] addr=0x%llx dim=%d,rot=%d,mirror=%d,%d,kernel=%d,%d: "
                    "[%d,%d,%d,%d] => [%d,%d,%d,%d] clip[%d,%d,%d,%d]",
                    j, static_cast<unsigned long long>(S.addresses[0]), dim, S.rotation, mh, mv, kx,
                    ky, src.left, src.top, src.right, src.bottom, dst.left, dst.top, dst.right,
                    dst.bottom, clip.left, clip.top, clip.right, clip.bottom);
    const qxsRECT relative = {clip.left - dst.left, clip.top - dst.top, clip.right - dst.left,
                              clip.bottom - dst.top};
    uint32_t srcAddresses[3], srcStrides[3];
    for (int p = 0; p < 3; ++p) {
        srcAddresses[p] = static_cast<uint32_t>(S.addresses[p]);
        srcStrides[p] = S.strides[p];
    }
    const uint32_t dstAddress = static_cast<uint32_t>(d->current->physical);
    const uint32_t dstStride = static_cast<uint32_t>(d->targetStride);
    HWC_TRY("_Blit", qxo2D_SetBitBlitMirror(ctx->engine, mh, mv));
    HWC_TRY("_Blit", qxo2D_SetKernelSize(ctx->engine, kx, ky));
    HWC_TRY("_Blit", qxo2D_SetFilterType(ctx->engine, 0));
    HWC_TRY("_Blit", qxo2D_FilterBlitEx2(ctx->engine, srcAddresses, S.addressCount, srcStrides,
                                         S.strideCount, S.tiling, S.format, sourceRotation,
                                         static_cast<uint32_t>(W), static_cast<uint32_t>(H), &src,
                                         &dstAddress, 1, &dstStride, 1, d->targetTiling,
                                         d->targetFormat, targetRotation, static_cast<uint32_t>(Wt),
                                         static_cast<uint32_t>(Ht), &dst, &relative));
    return 0;
}

/* One snapped edge pair of a stretch blit along one axis. */
void snap(int32_t rl, int32_t rr, int32_t dl, int32_t dr, int32_t sl, int32_t sr, int32_t dstep,
          int32_t sstep, int32_t *srcL, int32_t *srcR, int32_t *dstL, int32_t *dstR) {
    if (rl == dl || dstep <= 0) {
        *srcL = sl;
        *dstL = dl;
    } else {
        const int32_t n = (rl - dl) / dstep;
        *srcL = sl + sstep * n;
        *dstL = dl + dstep * n;
    }
    if (rr == dr || dstep <= 0) {
        *srcR = sr;
        *dstR = dr;
    } else {
        const int32_t n = (rr - dl + dstep - 1) / dstep;
        *srcR = sl + sstep * n;
        *dstR = dl + dstep * n;
    }
}

/* _Blit: draws layer j into rect (area may be null). */
int blit(hwcContext *ctx, hwcDisplay *d, const hwcArea *area, int j, uint32_t dim,
         const qxsRECT &rect) {
    const hwcLayerState &S = d->layers[j];
    qxo2D e = ctx->engine;
    HWC_TRY("_Blit", qxo2D_SetCurrentSourceIndex(e, 0));
    bool opaque = S.opaque != 0;
    if (area != nullptr) {
        const int below = ownerBelow(area, j);
        if (below >= 0 && isHole(d, below))
            opaque = true;
    }
    if (opaque)
        HWC_TRY("_Blit", qxo2D_DisableAlphaBlend(e));
    else
        HWC_TRY("_Blit",
                qxo2D_EnableAlphaBlendAdvanced(e, S.blendModes[0], S.blendModes[1], S.blendModes[2],
                                               S.blendModes[3], S.blendModes[4], S.blendModes[5]));
    const uint32_t ga = S.globalAlpha;
    if (dim < 255) {
        const uint32_t m = (ga * dim) >> 8;
        HWC_TRY("_Blit", qxo2D_SetPixelMultiplyModeAdvanced(e, S.blendModes[6], S.blendModes[7], 2,
                                                            S.blendModes[9]));
        HWC_TRY("_Blit", qxo2D_SetSourceGlobalColorAdvanced(e, ga << 24 | m << 16 | m << 8 | m));
    } else {
        HWC_TRY("_Blit", qxo2D_SetPixelMultiplyModeAdvanced(e, S.blendModes[6], S.blendModes[7],
                                                            S.blendModes[8], S.blendModes[9]));
        HWC_TRY("_Blit", qxo2D_SetSourceGlobalColorAdvanced(e, ga << 24 | ga << 16 | ga << 8 | ga));
    }
    HWC_TRY("_Blit", qxo2D_SetTargetGlobalColorAdvanced(e, 0xFFFFFFFFu));
    HWC_TRY("_Blit", setTarget(ctx, d));

    if (S.surface == nullptr) {
        if (S.opaque) {
            HWC_COMPOSE_LOG(ctx, "  CLEAR: layer[%d]: color32=0x%08x => [%d,%d,%d,%d]", j, S.colour,
                            rect.left, rect.top, rect.right, rect.bottom);
            HWC_TRY("_Blit", qxo2D_Clear(e, 1, &rect, S.colour, 0xCC, 0xCC, d->targetFormat));
        } else {
            HWC_TRY("_Blit", qxo2D_LoadSolidBrush(e, 0, 1, S.colour, ~0ull));
            HWC_COMPOSE_LOG(ctx, "  BLIT: layer[%d]: color32=0x%08x => [%d,%d,%d,%d]", j, S.colour,
                            rect.left, rect.top, rect.right, rect.bottom);
            HWC_TRY("_Blit", qxo2D_Blit(e, 1, nullptr, &rect, qx2D_ROP_BRUSH, qx2D_ROP_BRUSH,
                                        d->targetFormat));
        }
        return 0;
    }
    if (S.filter)
        return filterBlit(ctx, d, j, dim, rect);

    HWC_TRY("_Blit", qxoSURF_Set2DSource(S.surface, S.rotation));
    HWC_TRY("_Blit", qxo2D_SetBitBlitMirror(e, S.mirrorH, S.mirrorV));
    const qxsRECT &dr = S.displayRect, &sr = S.sourceRect;
    if (!S.stretch) {
        qxsRECT src;
        if (S.mirrorH) {
            src.left = sr.left + (dr.right - rect.right);
            src.right = sr.right - (rect.left - dr.left);
        } else {
            src.left = sr.left + (rect.left - dr.left);
            src.right = sr.right + (rect.right - dr.right);
        }
        if (S.mirrorV) {
            src.top = sr.top + (dr.bottom - rect.bottom);
            src.bottom = sr.bottom - (rect.top - dr.top);
        } else {
            src.top = sr.top + (rect.top - dr.top);
            src.bottom = sr.bottom + (rect.bottom - dr.bottom);
        }
        HWC_COMPOSE_LOG(ctx,
                        "  BLIT: layer[%d] addr=0x%llx dim=%d,rot=%d,mirror=%d,%d: [%d,%d,%d,%d] "
                        "=> [%d,%d,%d,%d]",
                        j, static_cast<unsigned long long>(S.addresses[0]), dim, S.rotation,
                        S.mirrorH, S.mirrorV, src.left, src.top, src.right, src.bottom, rect.left,
                        rect.top, rect.right, rect.bottom);
        HWC_TRY("_Blit",
                qxo2D_Blit(e, 1, &src, &rect, qx2D_ROP_COPY, qx2D_ROP_COPY, d->targetFormat));
        return 0;
    }
    qxsRECT src, dst;
    snap(rect.left, rect.right, dr.left, dr.right, sr.left, sr.right, S.displayStepX, S.sourceStepX,
         &src.left, &src.right, &dst.left, &dst.right);
    snap(rect.top, rect.bottom, dr.top, dr.bottom, sr.top, sr.bottom, S.displayStepY, S.sourceStepY,
         &src.top, &src.bottom, &dst.top, &dst.bottom);
    HWC_TRY("_Blit", qxo2D_SetSource(e, &src));
    HWC_TRY("_Blit", qxo2D_SetStretchFactors(e, S.stretchFactorX, S.stretchFactorY));
    HWC_TRY("_Blit", qxo2D_SetClipping(e, &rect));
    HWC_COMPOSE_LOG(ctx,
                    "  STRETCH: layer[%d] addr=0x%llx dim=%d,rot=%d,mirror=%d,%d: [%d,%d,%d,%d] "
                    "=> [%d,%d,%d,%d] clip[%d,%d,%d,%d]",
                    j, static_cast<unsigned long long>(S.addresses[0]), dim, S.rotation, S.mirrorH,
                    S.mirrorV, src.left, src.top, src.right, src.bottom, dst.left, dst.top,
                    dst.right, dst.bottom, rect.left, rect.top, rect.right, rect.bottom);
    HWC_TRY("_Blit", qxo2D_StretchBlit(e, 1, &dst, qx2D_ROP_COPY, qx2D_ROP_COPY, d->targetFormat));
    HWC_TRY("_Blit", qxo2D_SetClipping(e, &d->targetRect));
    return 0;
}

/* The dim value of layer j in area: the fold of the dim layers above it. */
uint32_t dimFold(const hwcDisplay *d, const hwcArea *area, int j) {
    uint32_t f = 255;
    for (int k = j + 1; k < layersOf(d); ++k) {
        if (d->layers[k].klass != HWC_CLASS_DIM || !(area->owners & (1u << k)))
            continue;
        const uint32_t a = d->layers[k].colour >> 24;
        if (a > 0)
            f = (255 - a) * f / 255 + (a > 128 ? 2 : 1);
    }
    return f;
}

/* Layer-wise drawing of layer j over its visible rectangles. */
int drawLayer(hwcContext *ctx, hwcDisplay *d, int j, bool *committed) {
    if (isHole(d, j))
        return 0;
    const hwcLayerState &S = d->layers[j];
    for (uint32_t v = 0; S.visibleRects != nullptr && v < S.visibleCount; ++v) {
        const hwc_rect_t &vr = S.visibleRects[v];
        const qxsRECT r = {std::max({vr.left, 0, S.displayRect.left}),
                           std::max({vr.top, 0, S.displayRect.top}),
                           std::min({vr.right, d->targetWidth, S.displayRect.right}),
                           std::min({vr.bottom, d->targetHeight, S.displayRect.bottom})};
        if (r.left >= r.right || r.top >= r.bottom)
            continue;
        const int status = blit(ctx, d, nullptr, j, 255, r);
        if (status < 0)
            return status;
    }
    if (!*committed) {
        qxoHAL_Commit(ctx->hal, 0);
        *committed = true;
    }
    return 0;
}

int clearWormholes(hwcContext *ctx, hwcDisplay *d) {
    const int32_t layers = layersOf(d);
    const uint32_t all = layers >= 32 ? 0xFFFFFFFFu : (1u << layers) - 1;
    qxsRECT batch[kClearBatch];
    int n = 0;
    const auto flush = [&]() -> int {
        if (n == 0)
            return 0;
        HWC_COMPOSE_LOG(ctx, "  WORMHOLE:");
        for (int i = 0; i < n; ++i)
            HWC_COMPOSE_LOG(ctx, "    [%d,%d,%d,%d]", batch[i].left, batch[i].top, batch[i].right,
                            batch[i].bottom);
        const int status = qxo2D_Clear(ctx->engine, static_cast<uint32_t>(n), batch, 0, 0xCC, 0xCC,
                                       d->targetFormat);
        n = 0;
        return status;
    };
    for (const hwcArea *a = d->areas.list; a != nullptr; a = a->next) {
        const uint32_t owners = a->owners & all;
        const bool clear = owners == 0 || !d->layers[__builtin_ctz(owners)].opaque;
        if (!clear)
            continue;
        batch[n++] = a->rect;
        if (n == kClearBatch) {
            const int status = flush();
            if (status < 0)
                return status;
        }
    }
    return flush();
}

} // namespace

int hwcComposeK2D(hwcContext *ctx, hwcDisplay *d) {
    HWC_TRY("hwcComposeK2D", qxo2D_SetClipping(ctx->engine, &d->targetRect));
    HWC_COMPOSE_LOG(ctx, "COMPOSE of dpy=%d: target=0x%llx tsConfig=%d", d->index,
                    static_cast<unsigned long long>(d->current->physical),
                    d->current->tileStatusConfig);
    const int32_t layers = layersOf(d);
    if (d->layerCount == 0) {
        int status = clearState(ctx, d);
        if (status >= 0)
            status = qxo2D_Clear(ctx->engine, 1, &d->targetRect, 0, 0xCC, 0xCC, d->targetFormat);
        if (status < 0)
            failed("_ClearFullScreen", status);
        return 0;
    }
    int status = clearState(ctx, d);
    if (status >= 0)
        status = clearWormholes(ctx, d);
    if (status < 0) {
        failed("_ClearWormHole", status);
        return failed("hwcComposeK2D", status);
    }

    if (ctx->multiSourceBlit) {
        /* Group composition draws several layers of an area in one
         * multi-source blit, which this composer does not have yet. */
        return failed("hwcComposeK2D", qxSTATUS_NOT_SUPPORTED);
    }
    bool plainSources = true;
    for (int32_t j = 0; j < layers; ++j) {
        const hwcLayerState &S = d->layers[j];
        if (S.klass == HWC_CLASS_2D && S.surface != nullptr && (S.yuv || S.stretch))
            plainSources = false;
    }
    bool committed = false;
    if (d->hasHole || (d->hasDim && plainSources)) {
        for (const hwcArea *a = d->areas.list; a != nullptr; a = a->next) {
            uint32_t drawable = a->owners;
            for (int32_t j = 0; j < layers; ++j)
                if (isHole(d, j))
                    drawable &= ~(1u << j);
            if (drawable == 0)
                continue;
            for (int32_t j = 0; j < layers && (a->owners >> j) != 0; ++j) {
                if (!(a->owners & (1u << j)) || isHole(d, j))
                    continue;
                if (d->layers[j].klass == HWC_CLASS_DIM && ownerBelow(a, j) >= 0)
                    continue;
                const int s = blit(ctx, d, a, j, dimFold(d, a, j), a->rect);
                if (s < 0)
                    return failed("hwcComposeK2D", s);
            }
            if (!committed) {
                qxoHAL_Commit(ctx->hal, 0);
                committed = true;
            }
        }
        int lowest = layers;
        for (int32_t j = layers - 1; j >= 0 && d->layers[j].small; --j)
            lowest = j;
        for (int32_t j = lowest; j < layers; ++j) {
            const int s = drawLayer(ctx, d, j, &committed);
            if (s < 0)
                return failed("hwcComposeK2D", s);
        }
        return 0;
    }
    for (int32_t j = 0; j < layers; ++j) {
        const int s = drawLayer(ctx, d, j, &committed);
        if (s < 0)
            return failed("hwcComposeK2D", s);
    }
    return 0;
}
