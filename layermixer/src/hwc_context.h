/* The composer's device context, display records, vsync record and layer
 * states.
 *
 * Lifecycle: hwc_device_open creates the context (create/destroy: the
 * context allocates itself, zero-filled through libKAL so its live counters
 * see every block) and hwc_device_close destroys it; display records are
 * created by hwcInitDisplays and hwcDetectVirtualDisplays and destroyed by
 * hwcFinishDisplays. */
#ifndef HWC_CONTEXT_H
#define HWC_CONTEXT_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include <hardware/fb.h>
#include <hardware/hwcomposer.h>

#include "hwc_area.h"
#include "kal.h"
#include "kal_2d.h"
#include "kal_gralloc_handle.h"
#include "kal_hal.h"
#include "kal_surf.h"

/* Displays the composer drives: primary, external, virtual. */
#define HWC_MAX_DISPLAYS 3
/* Layer state slots per display (the framebuffer target has none). */
#define HWC_MAX_LAYERS 32

/* Composition classes of a layer state. */
enum {
    HWC_CLASS_GLES = 0,
    HWC_CLASS_HOLE = 1,
    HWC_CLASS_2D = 100,
    HWC_CLASS_DIM = 101,
};

struct hwcContext;
struct hwcDisplay;

/* Software vsync of the primary display. `enabled` and `stop` are guarded
 * by mutex and signalled through cond (which runs on the monotonic clock). */
struct hwcVsync {
    pthread_t thread;
    hwcContext *ctx;     /* what the thread serves, fixed before it starts: */
    hwcDisplay *display; /* it never reads the context's display slots */
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int32_t enabled; /* 0: no events */
    int32_t stop;    /* 1: the thread ends at its next check */
};

/* A node of a display's ring of target buffers, keyed by GPU address. */
struct hwcDisplayBuffer {
    const native_handle_t *handle;
    uint64_t physical;
    uint64_t tileStatusAddress; /* always 0xFFFFFFFF: no tile status */
    uint32_t tileStatusConfig;  /* always 0 */
    hwcDisplayBuffer *prev, *next;
};

/* Per-layer composition state; the class is set by prepare, the rest by
 * set. */
struct hwcLayerState {
    int32_t klass; /* HWC_CLASS_* */
    qxoSURF surface;
    uint64_t addresses[3];
    uint32_t addressCount;
    uint32_t strides[3];
    uint32_t strideCount;
    uint32_t tiling;
    uint32_t format;
    uint32_t rotation;
    int32_t surfaceWidth, surfaceHeight;
    int32_t bottomUp;
    int32_t mirrorH, mirrorV;
    qxsRECT sourceRect;
    int32_t yuv;
    uint32_t bytesPerPixel;
    uint32_t xAlignMask, yAlignMask;
    qxsRECT crop;
    qxsRECT sourceRectUnclipped;
    uint32_t colour; /* ARGB8888 */
    int32_t opaque;
    uint32_t blendModes[10];
    uint32_t globalAlpha;
    qxsRECT displayRect;
    qxsRECT displayRectUnclipped;
    const hwc_rect_t *visibleRects;
    uint32_t visibleCount;
    int32_t small;
    int32_t stretch;
    float scaleX, scaleY;
    uint32_t stretchFactorX, stretchFactorY;
    int32_t sourceStepX, sourceStepY, displayStepX, displayStepY;
    int32_t filter;
    uint8_t kernelX, kernelY;
};

/* What prepare remembers of a layer to detect an unchanged frame. */
struct hwcLayerCacheEntry {
    uint32_t klass, hints, flags, transform, blending, planeAlpha;
    const native_handle_t *handle;
    uint32_t changeCounter;
};

struct hwcDisplay {
    int32_t index;
    const char *name;
    int32_t fd; /* external display's framebuffer descriptor, else -1 */
    int32_t connected;
    int32_t active; /* 1 = unblanked */
    int32_t width, height;
    int32_t format;                    /* framebuffer pixel format (primary only) */
    float refresh;                     /* Hz */
    float xdpi, ydpi;                  /* dots per inch times 1000 */
    framebuffer_device_t *framebuffer; /* primary only */
    hwcVsync *vsync;                   /* primary only */

    /* Per-frame flags of prepare. */
    int32_t hasGLES, has2D, hasDim, hasHole, holeToggle, layerCount;
    hwcLayerState layers[HWC_MAX_LAYERS];
    uint32_t cacheCount;
    hwcLayerCacheEntry cache[HWC_MAX_LAYERS];
    int32_t geometryChanged;

    /* Target description (set). */
    qxsRECT targetRect;
    int32_t targetWidth, targetHeight;
    int32_t targetStride; /* bytes */
    uint32_t targetTiling;
    uint32_t targetFormat; /* 0: no target known yet */
    uint32_t targetBytesPerPixel;
    uint32_t targetAlignMask;
    int32_t ringInitialised;
    hwcAreaPool areas;
    hwcDisplayBuffer *ringHead;
    hwcDisplayBuffer *current;
};

struct hwcContext {
    hwc_composer_device_1_t device; /* first: the device pointer is the context */
    /* The framework callbacks: written by registerProcs, read by the vsync
     * thread, so published atomically. */
    std::atomic<const hwc_procs_t *> procs;
    int32_t stretchFilter;
    int32_t separated2D, yuvSeparateStride, multiSourceBlit, multiSourceEx, scaling, sourceMirror,
        maxSourceCount, byteAlignment, sourceRotation, linearAnyOrigin, sourceOffsets,
        maxYuvSources, yuvFilterBlit, tiledInput, compression, filterMirror;
    size_t firstVirtualDisplay;
    size_t displayCount;
    hwcDisplay *displays[HWC_MAX_DISPLAYS];
    int32_t dumpCompose, dumpBitmap;
    qxoOS os;
    qxoHAL hal;
    qxo2D engine;
};

/* dumpCompose bits. */
#define HWC_DUMP_LAYERS 0x2
#define HWC_DUMP_COMPOSE 0x4
#define HWC_DUMP_FPS 0x8

static_assert(offsetof(hwcContext, device) == 0, "the device record starts the context");

/* The context of a device pointer (NULL stays NULL). */
static inline hwcContext *hwcContextOf(hwc_composer_device_1_t *dev) {
    return reinterpret_cast<hwcContext *>(dev);
}

/* The EGL extension functions looked up at display initialisation. */
typedef void *(*hwcGetRenderBufferFn)(buffer_handle_t target);
typedef int (*hwcPostBufferFn)(void *renderBuffer);
extern hwcGetRenderBufferFn hwcEglGetRenderBuffer;
extern hwcPostBufferFn hwcEglPostBuffer;

/* Displays (hwc_display.cpp). */
int hwcInitDisplays(hwcContext *ctx);
void hwcFinishDisplays(hwcContext *ctx);
int hwcDetectVirtualDisplays(hwcContext *ctx, size_t n);
int hwcDisplayFrame(hwcContext *ctx, hwcDisplay *display, hwc_display_contents_1_t *contents);
int hwcFinishCursor(hwcContext *ctx, hwcDisplay *display);
/* The display's period in ns: 1e9 / refresh, truncated. */
int64_t hwcDisplayPeriod(const hwcDisplay *display);

/* Vsync (hwc_vsync.cpp). */
int hwcInitVsync(hwcContext *ctx, hwcDisplay *display);
void hwcFinishVsync(hwcContext *ctx, hwcDisplay *display);
int hwcVsyncControl(hwcContext *ctx, hwcDisplay *display, int enable);

/* Buffer handles (hwc_prepare.cpp): the handle as a KAL allocator handle
 * when it is one (version, fd and int counts and magic all match), else
 * NULL. */
const kal_gralloc_handle_t *hwcKalHandle(buffer_handle_t handle);

/* Composition (hwc_compose.cpp): 0 or the failing libKAL status. */
int hwcComposeK2D(hwcContext *ctx, hwcDisplay *display);
/* Frees every node of the display's ring. */
void hwcFreeRing(hwcDisplay *display);

/* Debug dumps (hwc_dump.cpp); failures are logged and change nothing
 * else. The layer table of a display (dumpCompose bit 1). */
void hwcDumpLayer(hwcContext *ctx, hwc_display_contents_1_t *contents, hwcDisplay *display);
/* One log line per area: rectangle, owner mask and owners. */
void hwcDumpArea(hwcContext *ctx, const hwcArea *list);
/* The frame's surfaces as files under /data/dump (dumpBitmap). */
void hwcDumpBitmap(hwcContext *ctx, hwc_display_contents_1_t *contents, hwcDisplay *display);
/* One surface to one file named from prefix (at most 31 characters), the
 * handle and the sizes: raw YUV or a BMP. */
void hwcWriteSurface(const char *prefix, buffer_handle_t handle, qxoSURF surface);

/* Methods (one source each). */
int hwc_prepare(hwc_composer_device_1_t *dev, size_t numDisplays,
                hwc_display_contents_1_t **displays);
int hwc_set(hwc_composer_device_1_t *dev, size_t numDisplays, hwc_display_contents_1_t **displays);

#endif
