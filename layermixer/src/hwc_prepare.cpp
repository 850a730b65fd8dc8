/* hwc_prepare: layer classification, GLES fallback, the hole toggle and the
 * unchanged-frame cache. */
#include <cstring>

#include "hwc_context.h"
#include "hwc_log.h"

namespace {

/* Surface of a valid handle, or NULL. */
qxoSURF surfaceOf(const kal_gralloc_handle_t *h) {
    return h != nullptr ? reinterpret_cast<qxoSURF>(h->surface) : nullptr;
}

/* True when a target or output buffer can be composed into: a valid handle
 * with a surface whose tiling is linear, or tiled when the engine reads
 * tiled input. */
bool composableTarget(const hwcContext *ctx, buffer_handle_t handle) {
    // A null or foreign handle becomes null in hwcKalHandle and stays null through surfaceOf, so
    // the one test on surface covers both.
    qxoSURF surface = surfaceOf(hwcKalHandle(handle));
    uint32_t tiling = 0;
    if (surface == nullptr || qxoSURF_GetTiling(surface, &tiling) < 0)
        return false;
    // Tiling is compared as a whole value, so a super-tiled or split-buffer target is refused even
    // when the engine reads tiled input.
    return tiling == qxTILING_LINEAR || (ctx->tiledInput && tiling == qxTILING_TILED);
}

// Returns the layer's class and sets the matching has* flag on d. Flags are only ever set here, so
// the caller must clear them before the first layer. The tests run in order and the first match
// wins: a skipped layer goes to GLES even if it is also a dim layer.
int32_t classify(hwcContext *ctx, hwcDisplay *d, const hwc_layer_1_t &layer) {
    if (layer.flags & HWC_SKIP_LAYER) {
        d->hasGLES = 1;
        return HWC_CLASS_GLES;
    }
    // Only the low 16 bits of blending select the mode. This test must precede the handle test, or
    // a dim layer without a buffer would force GLES.
    if ((layer.blending & 0xFFFF) == HWC_BLENDING_DIM) {
        d->hasDim = 1;
        return HWC_CLASS_DIM;
    }
    if (layer.handle == nullptr) {
        d->hasGLES = 1;
        return HWC_CLASS_GLES;
    }
    const kal_gralloc_handle_t *h = hwcKalHandle(layer.handle);
    if (h == nullptr) {
        HWC_LOGE("invalid gralloc handle (at %p)", static_cast<const void *>(layer.handle));
        d->hasGLES = 1;
        return HWC_CLASS_GLES;
    }
    qxoSURF surface = surfaceOf(h);
    // A valid handle without a surface is a hole, which does not force the display to GLES as an
    // invalid handle does.
    if (surface == nullptr) {
        d->hasHole = 1;
        return HWC_CLASS_HOLE;
    }
    const hwc_frect_t &c = layer.sourceCropf;
    /* Written so that NaN edges fail too. */
    if (!(c.left >= 0.0f) || !(c.top >= 0.0f) || !(c.right <= static_cast<float>(h->width)) ||
        !(c.top < c.bottom) || !(c.left < c.right) ||
        !(c.bottom <= static_cast<float>(h->height))) {
        d->hasGLES = 1;
        return HWC_CLASS_GLES;
    }
    // Without separate strides for the planes, the aligned stride must be a multiple of 32: 736
    // passes (23 * 32), while 720 leaves 16 and sends the layer to GLES.
    if (!ctx->yuvSeparateStride && (h->kalFormat == qxSURF_YV12 || h->kalFormat == qxSURF_I420)) {
        int32_t stride = 0;
        if (qxoSURF_GetAlignedSize(surface, nullptr, nullptr, &stride) < 0 || stride % 32 != 0) {
            d->hasGLES = 1;
            return HWC_CLASS_GLES;
        }
    }
    if (!ctx->tiledInput) {
        uint32_t tiling = 0;
        if (qxoSURF_GetTiling(surface, &tiling) < 0 || tiling != qxTILING_LINEAR) {
            d->hasGLES = 1;
            return HWC_CLASS_GLES;
        }
    }
    d->has2D = 1;
    return HWC_CLASS_2D;
}

// Needs cacheCount equal to layerCount, and layerCount within the cache; the caller tests both
// first, so no unfilled entry is read.
bool sameAsCache(const hwcDisplay *d, const hwc_display_contents_1_t *contents) {
    for (int32_t j = 0; j < d->layerCount; ++j) {
        const hwc_layer_1_t &l = contents->hwLayers[j];
        const hwcLayerCacheEntry &e = d->cache[j];
        const uint32_t klass = static_cast<uint32_t>(d->layers[j].klass);
        if (e.klass != klass || e.hints != l.hints || e.flags != l.flags ||
            e.transform != l.transform || e.blending != static_cast<uint32_t>(l.blending) ||
            e.planeAlpha != l.planeAlpha)
            return false;
        // The same handle can carry new content, so the change counter must match too. Handles of
        // dim layers and holes are not compared.
        if (klass == HWC_CLASS_2D) {
            const kal_gralloc_handle_t *h = hwcKalHandle(l.handle);
            if (e.handle != l.handle || h == nullptr ||
                e.changeCounter != static_cast<uint32_t>(h->changeCounter))
                return false;
        }
    }
    return true;
}

void fillCache(hwcDisplay *d, const hwc_display_contents_1_t *contents) {
    d->cacheCount = static_cast<uint32_t>(d->layerCount);
    for (int32_t j = 0; j < d->layerCount; ++j) {
        const hwc_layer_1_t &l = contents->hwLayers[j];
        hwcLayerCacheEntry &e = d->cache[j];
        e.klass = static_cast<uint32_t>(d->layers[j].klass);
        e.hints = l.hints;
        e.flags = l.flags;
        e.transform = l.transform;
        e.blending = static_cast<uint32_t>(l.blending);
        e.planeAlpha = l.planeAlpha;
        if (e.klass == HWC_CLASS_2D) {
            e.handle = l.handle;
            // No null test is needed: classify gives HWC_CLASS_2D only after hwcKalHandle accepted
            // this same handle.
            e.changeCounter = static_cast<uint32_t>(hwcKalHandle(l.handle)->changeCounter);
        }
    }
}

void prepareDisplay(hwcContext *ctx, hwcDisplay *d, size_t index,
                    hwc_display_contents_1_t *contents) {
    // The last entry is the framebuffer target, so a list of one holds no layers to classify.
    if (contents->numHwLayers <= 1) {
        d->layerCount = 0;
        d->hasGLES = 0;
        d->has2D = 1;
        d->hasDim = 0;
        d->hasHole = 0;
        return;
    }
    d->hasGLES = d->has2D = d->hasDim = d->hasHole = 0;
    const size_t layerCount = contents->numHwLayers - 1;
    // The count is capped one above the limit, so an overlong list still shows as too long in the
    // cache test below, while only the first HWC_MAX_LAYERS entries are classified.
    d->layerCount =
        layerCount > HWC_MAX_LAYERS + 1 ? HWC_MAX_LAYERS + 1 : static_cast<int32_t>(layerCount);
    const int32_t classified = d->layerCount < HWC_MAX_LAYERS ? d->layerCount : HWC_MAX_LAYERS;
    for (int32_t j = 0; j < classified; ++j)
        d->layers[j].klass = classify(ctx, d, contents->hwLayers[j]);

    const hwc_layer_1_t &target = contents->hwLayers[layerCount];
    // The choice is made for the whole display: a single GLES layer, or a target that cannot be
    // composed into, moves every 2D and dim layer to GLES.
    bool fallback = layerCount > HWC_MAX_LAYERS || d->hasGLES || target.handle == nullptr ||
                    !composableTarget(ctx, target.handle);
    if (!fallback && index >= ctx->firstVirtualDisplay)
        fallback = contents->outbuf == nullptr || !composableTarget(ctx, contents->outbuf);

    if (fallback) {
        d->hasGLES = 1;
        d->has2D = 0;
        d->hasDim = 0;
        // Holes keep their class and ask GLES to clear the framebuffer beneath them.
        for (int32_t j = 0; j < classified; ++j) {
            if (d->layers[j].klass == HWC_CLASS_HOLE)
                contents->hwLayers[j].hints |= HWC_HINT_CLEAR_FB;
            else
                d->layers[j].klass = HWC_CLASS_GLES;
        }
    } else if (d->hasDim) {
        d->has2D = 1;
        d->holeToggle = 0;
    } else if (d->has2D) {
        d->holeToggle = 0;
    } else if (d->holeToggle) {
        d->holeToggle = 0; /* only holes: every other frame is composed */
    } else {
        // From 0, hole-only frames give has2D 1, 0, 1, and so on; a frame with 2D or dim layers
        // resets the toggle. The cache test below can still clear has2D.
        d->holeToggle = 1;
        d->has2D = 1;
    }

    d->geometryChanged = (contents->flags & HWC_GEOMETRY_CHANGED) != 0 ||
                         static_cast<uint32_t>(d->layerCount) != d->cacheCount;
    /* The cache holds 32 entries: a longer list is never compared with it
     * (such a frame falls back to GLES anyway). */
    if (d->has2D && d->layerCount <= HWC_MAX_LAYERS) {
        // An unchanged frame clears only has2D. The layer classes stay, so the layers are still
        // reported as overlays below and GLES does not draw them.
        if (!d->geometryChanged && sameAsCache(d, contents))
            d->has2D = 0;
        else
            fillCache(d, contents);
    }

    // Runs over the uncapped count, so layers past the limit, which have no class for this frame,
    // are marked for GLES. The target entry is left alone.
    for (size_t j = 0; j < layerCount; ++j) {
        const bool overlay = j < HWC_MAX_LAYERS && static_cast<int32_t>(j) < d->layerCount &&
                             d->layers[j].klass != HWC_CLASS_GLES;
        contents->hwLayers[j].compositionType = overlay ? HWC_OVERLAY : HWC_FRAMEBUFFER;
    }
}

} // namespace

// The result is a view of the caller's handle, not a copy, and is valid only as long as that
// handle.
const kal_gralloc_handle_t *hwcKalHandle(buffer_handle_t handle) {
    if (handle == nullptr)
        return nullptr;
    /* The header first: only a handle with 1 fd and 50 ints is long enough
     * to read the magic and the fields after it. */
    if (handle->version != KAL_GRALLOC_HANDLE_VERSION ||
        handle->numFds != KAL_GRALLOC_HANDLE_NUM_FDS ||
        handle->numInts != KAL_GRALLOC_HANDLE_NUM_INTS)
        return nullptr;
    const kal_gralloc_handle_t *h = reinterpret_cast<const kal_gralloc_handle_t *>(handle);
    return h->magic == KAL_GRALLOC_HANDLE_MAGIC ? h : nullptr;
}

int hwc_prepare(hwc_composer_device_1_t *dev, size_t numDisplays,
                hwc_display_contents_1_t **displays) {
    if (dev == nullptr) {
        HWC_INVALID_DEVICE();
        return -1;
    }
    hwcContext *ctx = hwcContextOf(dev);
    if (numDisplays > ctx->displayCount)
        hwcDetectVirtualDisplays(ctx, numDisplays);
    if (numDisplays == 0 || displays == nullptr)
        return 0;
    // Taken after the detection above, which may have changed displayCount.
    const size_t count = numDisplays < ctx->displayCount ? numDisplays : ctx->displayCount;
    for (size_t i = 0; i < count; ++i) {
        hwcDisplay *d = ctx->displays[i];
        // A display without contents is skipped and keeps its state from the previous call.
        if (d != nullptr && displays[i] != nullptr)
            prepareDisplay(ctx, d, i, displays[i]);
    }
    return 0;
}
