/* hwc_set: per-display acquire fences and the end of the frame.
 *
 * Composition on the 2D engine is not built into this module yet: a display
 * that prepare marked for 2D composition fails the set with -1 (after its
 * fences are consumed), and the framework composes it on its next frame. */
#include <unistd.h>

#include <android/sync.h>

#include "hwc_context.h"
#include "hwc_log.h"

namespace {

/* Waits for a fence the composer has taken over, closes it and marks it
 * consumed. */
void consumeFence(int *fd) {
    if (*fd == -1)
        return;
    sync_wait(*fd, -1);
    close(*fd);
    *fd = -1;
}

} // namespace

int hwc_set(hwc_composer_device_1_t *dev, size_t numDisplays, hwc_display_contents_1_t **displays) {
    if (dev == nullptr) {
        HWC_INVALID_DEVICE();
        return -1;
    }
    hwcContext *ctx = hwcContextOf(dev);
    if (displays == nullptr)
        return 0;
    const size_t count = numDisplays < ctx->displayCount ? numDisplays : ctx->displayCount;
    int result = 0;
    for (size_t i = 0; i < count; ++i) {
        hwcDisplay *d = ctx->displays[i];
        hwc_display_contents_1_t *contents = displays[i];
        if (d == nullptr || !d->connected || !d->active || contents == nullptr ||
            contents->numHwLayers == 0)
            continue;
        const int32_t layers = d->layerCount < HWC_MAX_LAYERS ? d->layerCount : HWC_MAX_LAYERS;
        for (int32_t j = 0; j < layers && static_cast<size_t>(j) < contents->numHwLayers; ++j)
            if (d->layers[j].klass != HWC_CLASS_GLES)
                consumeFence(&contents->hwLayers[j].acquireFenceFd);
        if (i >= ctx->firstVirtualDisplay && contents->outbuf != nullptr)
            consumeFence(&contents->outbufAcquireFenceFd);
        if (!d->has2D) {
            d->ringInitialised = 0;
            continue;
        }
        HWC_LOGE("%s(%d): 2D composition is not available", __func__, __LINE__);
        result = -1;
    }
    for (size_t i = 0; i < count; ++i)
        hwcDisplayFrame(ctx, ctx->displays[i], displays[i]);
    return result;
}
