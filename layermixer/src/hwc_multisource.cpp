/* Multi-source composition: the owner layers of an area gathered bottom to
 * top into as few multi-source blits as the engine takes, with per-source
 * rectangles (_MultiSourceBlit2) or one rectangle for all sources over a
 * re-based target and re-based sources (_MultiSourceBlit). */
#include <cstring>
#include <utility>

#include "hwc_compose.h"
#include "kal_2d_values.h"

namespace {

constexpr uint32_t kTileStatusNone = 0xFFFFFFFFu;
/* Sources of one multi-source blit at most (the engine's register sets). */
constexpr int kMaxEntries = 8;

/* One margin of the eigen rectangle: unset, or a value standing for every
 * position congruent to it modulo mask + 1. */
struct Margin {
    bool set;
    int32_t value;
    uint32_t mask;
};

/* How far the re-based target and sources reach beyond the area on each
 * side, so that every plane address lands on its alignment. */
struct Eigen {
    Margin left, top, right, bottom;
};

struct Entry {
    int layer;
    uint32_t dim;
};

/* The gathered entries of one area. */
struct Collection {
    Entry entries[kMaxEntries];
    int count;
    uint32_t yuvSources;
    Eigen eigen;
};

int32_t orZero(const Margin &m) {
    return m.set && m.value >= 0 ? m.value : 0;
}

/* Offsets of layer state S's unclipped frame from area rectangle r, taken
 * from the mirrored side where S is mirrored. */
struct Offsets {
    int32_t l, t, r, b;
};

Offsets offsetsOf(const hwcLayerState &S, const qxsRECT &r) {
    const qxsRECT &F = S.displayRectUnclipped;
    Offsets o = {F.left - r.left, F.top - r.top, F.right - r.right, F.bottom - r.bottom};
    if (S.mirrorH) {
        o.l = r.right - F.right;
        o.r = r.left - F.left;
    }
    if (S.mirrorV) {
        o.t = r.bottom - F.bottom;
        o.b = r.top - F.top;
    }
    return o;
}

/* The re-based source's origin in S's surface for margins mL, mT, mR, mB. */
void sourceOrigin(const hwcLayerState &S, const Offsets &o, int32_t mL, int32_t mT, int32_t mR,
                  int32_t mB, int32_t *x0, int32_t *y0) {
    const qxsRECT &C = S.crop;
    switch (S.rotation) {
    case 1:
        *x0 = C.left + o.b - mB, *y0 = C.top - mL - o.l;
        return;
    case 2:
        *x0 = C.left + o.r - mR, *y0 = C.top + o.b - mB;
        return;
    case 3:
        *x0 = C.left - mT - o.t, *y0 = C.top + o.r - mR;
        return;
    default:
        *x0 = C.left - mL - o.l, *y0 = C.top - mT - o.t;
        return;
    }
}

/* A proposal (v, m) meets margin M; false on a mismatch. */
bool meet(Margin *M, int32_t v, uint32_t m) {
    if (!M->set) {
        *M = {true, v, m};
        return true;
    }
    const uint32_t V = static_cast<uint32_t>(M->value), u = static_cast<uint32_t>(v);
    if (M->mask == m)
        return M->value == v;
    if (M->mask > m)
        return (V & m) == u;
    if ((u & M->mask) != V)
        return false;
    *M = {true, v, m};
    return true;
}

bool odd(int32_t v) {
    return (v & 1) != 0;
}

/* How the target of a re-based blit led by layer state lead is flipped:
 * without source mirrors a mirrored first source is realised by a target
 * mirrored the same way (codes 5 and 4). */
struct Flip {
    bool h, v;
};

Flip flipOf(const hwcContext *ctx, const hwcLayerState &lead) {
    Flip f = {false, false};
    if (!ctx->sourceMirror && lead.surface != nullptr) {
        f.v = lead.mirrorV != 0;
        f.h = !f.v && lead.mirrorH != 0;
    }
    return f;
}

/* The margins as the sources see them: a flipped target starts its blit
 * rectangle at the opposite margin (the blit rectangle of code 5 starts at
 * (mL, mB), of code 4 at (mR, mT)), so the sources' origins and
 * alignments belong to the opposite margin too. The exchange is its own
 * inverse. */
void sourceView(Eigen *e, Flip f) {
    if (f.v)
        std::swap(e->top, e->bottom);
    if (f.h)
        std::swap(e->left, e->right);
}

/* Whether layer state S can share one rectangle with what eigen holds for
 * area rectangle r in a blit led by lead; on success eigen takes S's
 * margins. */
bool marginsFit(const hwcContext *ctx, const hwcLayerState &lead, const hwcLayerState &S,
                const qxsRECT &r, Eigen *eigen) {
    const Offsets o = offsetsOf(S, r);
    const Flip flip = flipOf(ctx, lead);
    Eigen e = *eigen;
    sourceView(&e, flip);
    if (ctx->byteAlignment && !S.yuv && S.tiling == qxTILING_LINEAR) {
        if (ctx->linearAnyOrigin)
            return true;
        int32_t x0, y0;
        sourceOrigin(S, o, orZero(e.left), orZero(e.top), orZero(e.right), orZero(e.bottom), &x0,
                     &y0);
        if ((x0 < 0 && odd(x0)) || (y0 < 0 && odd(y0)))
            return false;
    }
    const qxsRECT &C = S.crop;
    const uint32_t mx = S.xAlignMask, my = S.yAlignMask;
    const auto bits = [](int32_t v, uint32_t m) {
        return static_cast<int32_t>(static_cast<uint32_t>(v) & m);
    };
    bool ok;
    switch (S.rotation) {
    case 1:
        ok =
            meet(&e.left, bits(C.top - o.l, my), my) && meet(&e.bottom, bits(C.left + o.b, mx), mx);
        break;
    case 2:
        ok = meet(&e.right, bits(C.left + o.r, mx), mx) &&
             meet(&e.bottom, bits(C.top + o.b, my), my);
        break;
    case 3:
        ok = meet(&e.top, bits(C.left - o.t, mx), mx) && meet(&e.right, bits(C.top + o.r, my), my);
        break;
    default:
        ok = meet(&e.left, bits(C.left - o.l, mx), mx) && meet(&e.top, bits(C.top - o.t, my), my);
        break;
    }
    if (ok) {
        sourceView(&e, flip);
        *eigen = e;
    }
    return ok;
}

/* _IsForceOpaque: a translucent layer whose nearest owner below in area is
 * a hole is drawn without blending. */
bool isForceOpaque(const hwcDisplay *d, const hwcArea *area, int layer) {
    if (area == nullptr || d->layers[layer].opaque)
        return false;
    const int below = hwcOwnerBelow(area, layer);
    return below >= 0 && hwcIsHole(d, below);
}

uint32_t maskOf(int count) {
    return (1u << count) - 1;
}

/* The placeholder source of a brush fill: the ring's previous display
 * buffer, never read, as format 701 with its tile status. */
int setDummySource(hwcContext *ctx, hwcDisplay *d, uint32_t width, uint32_t height) {
    const hwcDisplayBuffer *previous = d->current->prev;
    const uint32_t address = static_cast<uint32_t>(previous->physical);
    const uint32_t stride = static_cast<uint32_t>(d->targetStride);
    int status = qxo2D_SetGenericSource(ctx->engine, &address, 1, &stride, 1, d->targetTiling,
                                        qxSURF_DUMMY_SOURCE, 0, width, height);
    if (status >= 0)
        status =
            qxo2D_SetSourceTileStatus(ctx->engine, previous->tileStatusConfig, qxSURF_DUMMY_SOURCE,
                                      0, static_cast<uint32_t>(previous->tileStatusAddress));
    return status;
}

/* _MultiSourceBlit2: every source with its own rectangles. */
int multiSourceBlit2(hwcContext *ctx, hwcDisplay *d, const hwcArea *area, const Entry *entries,
                     int count, const qxsRECT &r) {
    static const char kStep[] = "_MultiSourceBlit2";
    qxo2D e = ctx->engine;
    HWC_TRY(kStep, hwcSetTarget(ctx, d));
    HWC_COMPOSE_LOG(ctx, "  MULTI-SOURCE: ClipRect[%d,%d,%d,%d]", r.left, r.top, r.right, r.bottom);
    uint32_t pending = 0;
    for (int i = 0; i < count; ++i) {
        const hwcLayerState &S = d->layers[entries[i].layer];
        const uint32_t dim = entries[i].dim;
        HWC_TRY(kStep, qxo2D_SetCurrentSourceIndex(e, static_cast<uint32_t>(i)));
        if (S.surface == nullptr) {
            HWC_TRY(kStep, setDummySource(ctx, d, static_cast<uint32_t>(S.surfaceWidth),
                                          static_cast<uint32_t>(S.surfaceHeight)));
            HWC_TRY(kStep, qxo2D_SetSource(e, &r));
            HWC_TRY(kStep, qxo2D_SetTargetRect(e, &r));
            HWC_TRY(kStep, qxo2D_SetClipping(e, &r));
            HWC_TRY(kStep, qxo2D_LoadSolidBrush(e, 0, 1, S.colour, ~0ull));
            HWC_TRY(kStep, qxo2D_SetROP(e, qx2D_ROP_BRUSH, qx2D_ROP_COPY));
            pending |= 1u << i;
            HWC_COMPOSE_LOG(ctx, "   layer[%d]: color32=0x%08x", entries[i].layer, S.colour);
        } else {
            const unsigned long long address = S.addresses[0];
            if (!ctx->scaling) {
                const qxsRECT src = hwcCopySource(S, r);
                HWC_TRY(kStep, qxo2D_SetSource(e, &src));
                HWC_COMPOSE_LOG(ctx,
                                "   layer[%d]: rect[%d,%d,%d,%d] dim=%d,rot=%d,mirror=%d,%d: "
                                "addr=0x%llx",
                                entries[i].layer, src.left, src.top, src.right, src.bottom, dim,
                                S.rotation, S.mirrorH, S.mirrorV, address);
            } else {
                HWC_TRY(kStep, qxo2D_SetSource(e, &S.sourceRect));
                HWC_TRY(kStep, qxo2D_SetTargetRect(e, &S.displayRect));
                HWC_TRY(kStep, qxo2D_SetClipping(e, &r));
                HWC_COMPOSE_LOG(ctx,
                                "   layer[%d]: [%d,%d,%d,%d]->[%d,%d,%d,%d] dim=%d,rot=%d,"
                                "mirror=%d,%d: addr=0x%llx",
                                entries[i].layer, S.sourceRect.left, S.sourceRect.top,
                                S.sourceRect.right, S.sourceRect.bottom, S.displayRect.left,
                                S.displayRect.top, S.displayRect.right, S.displayRect.bottom, dim,
                                S.rotation, S.mirrorH, S.mirrorV, address);
            }
            HWC_TRY(kStep, qxo2D_SetBitBlitMirror(e, S.mirrorH, S.mirrorV));
            HWC_TRY(kStep, qxoSURF_Set2DSource(S.surface, S.rotation));
            HWC_TRY(kStep, qxo2D_SetROP(e, qx2D_ROP_COPY, qx2D_ROP_COPY));
            for (int p = 0; p < i; ++p) {
                if (!(pending & (1u << p)))
                    continue;
                HWC_TRY(kStep, qxo2D_SetCurrentSourceIndex(e, static_cast<uint32_t>(p)));
                HWC_TRY(kStep, qxoSURF_Set2DSource(S.surface, S.rotation));
                HWC_TRY(kStep, qxo2D_SetCurrentSourceIndex(e, static_cast<uint32_t>(i)));
            }
            pending = 0;
        }
        const bool opaque = S.opaque || (i == 0 && isForceOpaque(d, area, entries[i].layer));
        HWC_TRY(kStep, hwcSetBlendState(ctx, S, opaque, dim));
    }
    if (!ctx->scaling) {
        HWC_TRY(kStep, qxo2D_SetClipping(e, &r));
        HWC_TRY(kStep, qxo2D_MultiSourceBlit(e, maskOf(count), &r, 1));
    } else {
        HWC_TRY(kStep, qxo2D_MultiSourceBlit(e, maskOf(count), nullptr, 0));
    }
    HWC_TRY(kStep, qxo2D_SetClipping(e, &d->targetRect));
    return 0;
}

/* _MultiSourceBlit: one rectangle for all sources; the target and every
 * source are re-based so that it addresses area rectangle r in each. */
int multiSourceBlit(hwcContext *ctx, hwcDisplay *d, const hwcArea *area, const Entry *entries,
                    int count, const Eigen &eigen, const qxsRECT &r) {
    static const char kStep[] = "_MultiSourceBlit";
    qxo2D e = ctx->engine;
    const int32_t mL = orZero(eigen.left), mT = orZero(eigen.top), mR = orZero(eigen.right),
                  mB = orZero(eigen.bottom);
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    const hwcLayerState &first = d->layers[entries[0].layer];
    const bool surface = first.surface != nullptr;
    qxsRECT blit = {mL, mT, mL + w, mT + h};
    uint32_t code = 0;
    const Flip flip = flipOf(ctx, first);
    if (flip.v) {
        blit = {mL, mB, mL + w, mB + h}, code = 5;
    } else if (flip.h) {
        blit = {mR, mT, mR + w, mT + h}, code = 4;
    } else if (!ctx->sourceRotation && surface && first.rotation == 1) {
        blit = {mB, mL, mB + h, mL + w}, code = 3;
    } else if (!ctx->sourceRotation && surface && first.rotation == 3) {
        blit = {mT, mR, mT + h, mR + w}, code = 1;
    } else if (!ctx->sourceRotation && surface && first.rotation == 2) {
        blit = {mR, mB, mR + w, mB + h}, code = 2;
    }
    const uint64_t base = d->current->physical;
    const uint64_t rebased =
        base + static_cast<uint64_t>(static_cast<int64_t>(d->targetStride) * (r.top - mT) +
                                     static_cast<int64_t>(d->targetBytesPerPixel) * (r.left - mL));
    const uint32_t targetAddress = static_cast<uint32_t>(rebased);
    const uint32_t stride = static_cast<uint32_t>(d->targetStride);
    const uint32_t width = static_cast<uint32_t>(w + mL + mR);
    const uint32_t height = static_cast<uint32_t>(h + mT + mB);
    HWC_TRY(kStep, qxo2D_SetBitBlitMirror(e, 0, 0));
    HWC_TRY(kStep, qxo2D_SetGenericTarget(e, &targetAddress, 1, &stride, 1, d->targetTiling,
                                          d->targetFormat, code, width, height));
    HWC_TRY(kStep, qxo2D_SetTargetTileStatus(e, d->current->tileStatusConfig, d->targetFormat, 0,
                                             static_cast<uint32_t>(d->current->tileStatusAddress)));
    HWC_COMPOSE_LOG(ctx, "  MULTI-SOURCE: eigenRect[%d,%d,%d,%d] blitRect[%d,%d,%d,%d]", mL, mT, mR,
                    mB, blit.left, blit.top, blit.right, blit.bottom);
    HWC_COMPOSE_LOG(ctx, "   ClipRect[%d,%d,%d,%d] rot=%d,dx=%d,dy=%d: target=0x%llx->0x%llx",
                    r.left, r.top, r.right, r.bottom, code, r.left - mL, r.top - mT,
                    static_cast<unsigned long long>(base),
                    static_cast<unsigned long long>(rebased));

    uint32_t pending = 0;
    for (int i = 0; i < count; ++i) {
        const hwcLayerState &S = d->layers[entries[i].layer];
        const uint32_t dim = entries[i].dim;
        HWC_TRY(kStep, qxo2D_SetCurrentSourceIndex(e, static_cast<uint32_t>(i)));
        if (S.surface == nullptr) {
            HWC_TRY(kStep, setDummySource(ctx, d, width, height));
            HWC_TRY(kStep, qxo2D_SetSource(e, &blit));
            HWC_TRY(kStep, qxo2D_LoadSolidBrush(e, 0, 1, S.colour, ~0ull));
            HWC_TRY(kStep, qxo2D_SetROP(e, qx2D_ROP_BRUSH, qx2D_ROP_COPY));
            HWC_COMPOSE_LOG(ctx, "   layer[%d]: color32=0x%08x", entries[i].layer, S.colour);
            pending |= 1u << i;
        } else {
            const Offsets o = offsetsOf(S, r);
            int32_t x0, y0;
            sourceOrigin(S, o, code == 4 ? mR : mL, code == 5 ? mB : mT, code == 4 ? mL : mR,
                         code == 5 ? mT : mB, &x0, &y0);
            uint32_t planes[3];
            hwcRebasedPlanes(S, x0, y0, planes);
            const uint32_t rotation = code == 0 || code == 4 || code == 5 ? S.rotation : 0;
            const bool quarter = S.rotation == 1 || S.rotation == 3;
            HWC_COMPOSE_LOG(ctx,
                            "   layer[%d]: dim=%d,rot=%d,mirror=%d,%d dx=%d,dy=%d: "
                            "addr=0x%llx->0x%llx",
                            entries[i].layer, dim, S.rotation, S.mirrorH, S.mirrorV, x0, y0,
                            static_cast<unsigned long long>(S.addresses[0]),
                            static_cast<unsigned long long>(planes[0]));
            /* The mirrors are S's, in the display's frame; a target turned
             * a quarter (codes 1 and 3) reads the source across, so they
             * trade axes, as for filter blits. */
            const bool across = code == 1 || code == 3;
            if (ctx->sourceMirror)
                HWC_TRY(kStep, qxo2D_SetBitBlitMirror(e, across ? S.mirrorV : S.mirrorH,
                                                      across ? S.mirrorH : S.mirrorV));
            const auto source = [&]() -> int {
                int st = qxo2D_SetGenericSource(e, planes, S.addressCount, S.strides, S.strideCount,
                                                S.tiling, S.format, rotation,
                                                quarter ? height : width, quarter ? width : height);
                if (st >= 0)
                    st = qxo2D_SetSourceTileStatus(e, 0, 0, 0, kTileStatusNone);
                return st;
            };
            HWC_TRY(kStep, source());
            HWC_TRY(kStep, qxo2D_SetSource(e, &blit));
            HWC_TRY(kStep, qxo2D_SetROP(e, qx2D_ROP_COPY, qx2D_ROP_COPY));
            for (int p = 0; p < i; ++p) {
                if (!(pending & (1u << p)))
                    continue;
                HWC_TRY(kStep, qxo2D_SetCurrentSourceIndex(e, static_cast<uint32_t>(p)));
                HWC_TRY(kStep, source());
                HWC_TRY(kStep, qxo2D_SetCurrentSourceIndex(e, static_cast<uint32_t>(i)));
            }
            pending = 0;
        }
        const bool opaque = S.opaque || (i == 0 && isForceOpaque(d, area, entries[i].layer));
        HWC_TRY(kStep, hwcSetBlendState(ctx, S, opaque, dim));
    }
    HWC_TRY(kStep, qxo2D_SetClipping(e, &blit));
    HWC_TRY(kStep, qxo2D_MultiSourceBlit(e, maskOf(count), &blit, 1));
    HWC_TRY(kStep, qxo2D_SetClipping(e, &d->targetRect));
    return 0;
}

/* Draws what c holds and empties it; the left margin stays. */
int flush(hwcContext *ctx, hwcDisplay *d, const hwcArea *area, Collection *c) {
    int status = 0;
    if (c->count == 1)
        status = hwcBlit(ctx, d, area, c->entries[0].layer, c->entries[0].dim, area->rect);
    else if (c->count >= 2 && ctx->sourceOffsets)
        status = multiSourceBlit2(ctx, d, area, c->entries, c->count, area->rect);
    else if (c->count >= 2)
        status = multiSourceBlit(ctx, d, area, c->entries, c->count, c->eigen, area->rect);
    c->count = 0;
    c->yuvSources = 0;
    c->eigen.top.set = c->eigen.right.set = c->eigen.bottom.set = false;
    return status;
}

} // namespace

void hwcRebasedPlanes(const hwcLayerState &S, int32_t x0, int32_t y0, uint32_t out[3]) {
    const int64_t a0 = static_cast<int64_t>(S.addresses[0]);
    const int64_t a1 = static_cast<int64_t>(S.addresses[1]);
    const int64_t a2 = static_cast<int64_t>(S.addresses[2]);
    const int64_t s0 = S.strides[0], s1 = S.strides[1], s2 = S.strides[2];
    const int64_t bpp = S.bytesPerPixel, x = x0, y = y0;
    int64_t p[3] = {a0, a1, a2};
    switch (S.format) {
    case qxSURF_YUY2:
    case qxSURF_UYVY:
        p[0] = a0 + s0 * y + 2 * x;
        break;
    case qxSURF_NV12:
    case qxSURF_NV21:
        p[0] = a0 + s0 * y + x;
        p[1] = a1 + (s1 * y) / 2 + x;
        break;
    case qxSURF_NV16:
    case qxSURF_NV61:
        p[0] = a0 + s0 * y + x;
        p[1] = a1 + s1 * y + x;
        break;
    case qxSURF_YV12:
    case qxSURF_I420:
        p[0] = a0 + s0 * y + x;
        p[1] = a1 + (s1 * y) / 2 + x / 2;
        p[2] = a2 + (s2 * y) / 2 + x / 2;
        break;
    default:
        switch (S.tiling) {
        case qxTILING_TILED:
            p[0] = a0 + s0 * y + bpp * 4 * x;
            break;
        case qxTILING_SUPER_TILED:
            p[0] = a0 + s0 * y + bpp * 64 * x;
            break;
        case qxTILING_TILED | qxTILING_SPLIT_BUFFER:
            p[0] = a0 + (s0 * y) / 2 + bpp * 4 * x;
            p[1] = a1 + (s1 * y) / 2 + bpp * 4 * x;
            break;
        case qxTILING_SUPER_TILED | qxTILING_SPLIT_BUFFER:
            p[0] = a0 + (s0 * y) / 2 + bpp * 64 * x;
            p[1] = a1 + (s1 * y) / 2 + bpp * 64 * x;
            break;
        default:
            p[0] = a0 + s0 * y + bpp * x;
            break;
        }
        break;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint32_t>(p[i]);
}

/* Failures are logged where they happen (with the failing function's
 * name); the collection only hands them on. */
#define PASS_FAILURE(call)                                                                         \
    do {                                                                                           \
        const int status_ = (call);                                                                \
        if (status_ < 0)                                                                           \
            return status_;                                                                        \
    } while (0)

int hwcComposeAreaMultiSource(hwcContext *ctx, hwcDisplay *d, const hwcArea *area, int s, int k) {
    const qxsRECT &r = area->rect;
    uint32_t drawable = 0;
    for (int j = s; j < k; ++j)
        if ((area->owners & (1u << j)) && !hwcIsHole(d, j))
            drawable |= 1u << j;
    if (drawable == 0)
        return 0;
    /* An engine with per-source offsets alone reports no source count: it
     * still holds no more than its register sets. */
    const int limit = ctx->maxSourceCount >= 2 && ctx->maxSourceCount <= kMaxEntries
                          ? ctx->maxSourceCount
                          : kMaxEntries;
    Collection c;
    std::memset(&c, 0, sizeof c);
    const uint32_t tmask = d->targetAlignMask;
    c.eigen.left = {true, static_cast<int32_t>(static_cast<uint32_t>(r.left) & tmask), tmask};
    for (int i = s; i < k && (area->owners >> i) != 0; ++i) {
        if (!(area->owners & (1u << i)) || hwcIsHole(d, i))
            continue;
        const hwcLayerState &S = d->layers[i];
        if (S.klass == HWC_CLASS_DIM) {
            /* Folded into the layers below it, or drawn alone. */
            if (c.count > 0 || (drawable & ((1u << i) - 1)) != 0)
                continue;
            PASS_FAILURE(hwcBlit(ctx, d, nullptr, i, 255, r));
            continue;
        }
        const uint32_t dim = hwcDimFold(d, area, i, k);
        /* Without source mirrors only the vertical mirror of a re-based
         * first source is realised (by flipping the target): a layer
         * mirrored both ways is drawn alone. */
        const bool bothMirrors = !ctx->sourceOffsets && !ctx->sourceMirror &&
                                 S.surface != nullptr && S.mirrorH && S.mirrorV;
        for (;;) {
            const bool yuvRoom = !S.yuv || c.yuvSources < static_cast<uint32_t>(ctx->maxYuvSources);
            const bool fits =
                yuvRoom && !bothMirrors &&
                (ctx->sourceOffsets ||
                 marginsFit(ctx, c.count > 0 ? d->layers[c.entries[0].layer] : S, S, r, &c.eigen));
            if (fits) {
                c.entries[c.count++] = {i, dim};
                if (S.yuv)
                    ++c.yuvSources;
                if (c.count >= 2 && c.count >= limit)
                    PASS_FAILURE(flush(ctx, d, area, &c));
                break;
            }
            if (c.count > 0) {
                PASS_FAILURE(flush(ctx, d, area, &c));
                continue;
            }
            PASS_FAILURE(hwcBlit(ctx, d, area, i, dim, r));
            break;
        }
    }
    PASS_FAILURE(flush(ctx, d, area, &c));
    return 1;
}
