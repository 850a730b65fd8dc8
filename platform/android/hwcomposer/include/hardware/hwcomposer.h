/* Android hardware composer HAL, device API 1.3: the records a composer
 * module and the composer service exchange, written from what the
 * composer uses. */
#ifndef TLM_HARDWARE_HWCOMPOSER_H
#define TLM_HARDWARE_HWCOMPOSER_H

#include <stddef.h>
#include <stdint.h>

#include <cutils/native_handle.h>
#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HWC_HARDWARE_COMPOSER "composer"
#define HWC_DEVICE_API_VERSION_1_3 0x01030001u

/* Layer flags. */
enum { HWC_SKIP_LAYER = 0x00000001 };
/* Contents flags. */
enum { HWC_GEOMETRY_CHANGED = 0x00000001 };
/* compositionType values. */
enum {
    HWC_FRAMEBUFFER = 0,
    HWC_OVERLAY = 1,
    HWC_BACKGROUND = 2,
    HWC_FRAMEBUFFER_TARGET = 3,
};
/* hints the composer may set. */
enum { HWC_HINT_TRIPLE_BUFFER = 0x00000001, HWC_HINT_CLEAR_FB = 0x00000002 };
/* blending values. */
enum {
    HWC_BLENDING_NONE = 0x0100,
    HWC_BLENDING_PREMULT = 0x0105,
    HWC_BLENDING_COVERAGE = 0x0405,
    HWC_BLENDING_DIM = 0x0805,
};
/* transform values (bit 0 flip H, bit 1 flip V, bit 2 rotate 90). */
enum {
    HWC_TRANSFORM_FLIP_H = 1,
    HWC_TRANSFORM_FLIP_V = 2,
    HWC_TRANSFORM_ROT_90 = 4,
    HWC_TRANSFORM_ROT_180 = 3,
    HWC_TRANSFORM_ROT_270 = 7,
};
/* query what values. */
enum {
    HWC_BACKGROUND_LAYER_SUPPORTED = 0,
    HWC_VSYNC_PERIOD = 1,
    HWC_DISPLAY_TYPES_SUPPORTED = 2,
};
/* Display attributes; a list of them ends with HWC_DISPLAY_NO_ATTRIBUTE. */
enum {
    HWC_DISPLAY_NO_ATTRIBUTE = 0,
    HWC_DISPLAY_VSYNC_PERIOD = 1,
    HWC_DISPLAY_WIDTH = 2,
    HWC_DISPLAY_HEIGHT = 3,
    HWC_DISPLAY_DPI_X = 4,
    HWC_DISPLAY_DPI_Y = 5,
};
/* Events of eventControl. */
enum { HWC_EVENT_VSYNC = 0 };
/* Display indexes. */
enum {
    HWC_DISPLAY_PRIMARY = 0,
    HWC_DISPLAY_EXTERNAL = 1,
    HWC_DISPLAY_VIRTUAL = 2,
    HWC_NUM_PHYSICAL_DISPLAY_TYPES = 2,
    HWC_NUM_DISPLAY_TYPES = 3,
};

typedef struct hwc_rect {
    int left, top, right, bottom;
} hwc_rect_t;

typedef struct hwc_frect {
    float left, top, right, bottom;
} hwc_frect_t;

typedef struct hwc_region {
    size_t numRects;
    const hwc_rect_t *rects;
} hwc_region_t;

typedef struct hwc_color {
    uint8_t r, g, b, a;
} hwc_color_t;

typedef struct hwc_layer_1 {
    int32_t compositionType; /* in/out: HWC_FRAMEBUFFER, HWC_OVERLAY, ... */
    uint32_t hints;          /* out: HWC_HINT_* */
    uint32_t flags;          /* in: HWC_SKIP_LAYER */
    union {
        hwc_color_t backgroundColor; /* HWC_BACKGROUND layers */
        struct {
            buffer_handle_t handle; /* the buffer; NULL for dim layers */
            uint32_t transform;     /* HWC_TRANSFORM_* */
            int32_t blending;       /* HWC_BLENDING_* */
            union {
                hwc_rect_t sourceCropi;
                hwc_frect_t sourceCropf; /* source crop in buffer pixels */
            };
            hwc_rect_t displayFrame;          /* where the crop lands on the display */
            hwc_region_t visibleRegionScreen; /* visible part, display coordinates */
            int acquireFenceFd;               /* -1: the buffer is ready */
            int releaseFenceFd;               /* out: -1 or a fence */
            uint8_t planeAlpha;               /* 0 to 255 */
            uint8_t _pad[3];
        };
    };
    int32_t reserved[5];
} hwc_layer_1_t;

typedef struct hwc_display_contents_1 {
    int retireFenceFd; /* out */
    union {
        struct {
            void *dpy;
            void *sur;
        };
        struct {
            buffer_handle_t outbuf; /* virtual displays: the output buffer */
            int outbufAcquireFenceFd;
        };
    };
    uint32_t flags; /* HWC_GEOMETRY_CHANGED */
    size_t numHwLayers;
    hwc_layer_1_t hwLayers[];
} hwc_display_contents_1_t;

/* Framework callbacks; each may be NULL. */
typedef struct hwc_procs {
    /* Asks the framework for a new frame. */
    void (*invalidate)(const struct hwc_procs *procs);
    /* A vsync event of display at timestamp (ns, monotonic clock). */
    void (*vsync)(const struct hwc_procs *procs, int disp, int64_t timestamp);
    /* A display was connected (1) or disconnected (0). */
    void (*hotplug)(const struct hwc_procs *procs, int disp, int connected);
} hwc_procs_t;

typedef struct hwc_composer_device_1 {
    struct hw_device_t common;
    /* Classifies the layers of numDisplays displays; 0 or -errno. */
    int (*prepare)(struct hwc_composer_device_1 *dev, size_t numDisplays,
                   hwc_display_contents_1_t **displays);
    /* Composes and shows the frame prepared last; 0 or -errno. */
    int (*set)(struct hwc_composer_device_1 *dev, size_t numDisplays,
               hwc_display_contents_1_t **displays);
    /* Switches an event (HWC_EVENT_VSYNC) of a display on or off. */
    int (*eventControl)(struct hwc_composer_device_1 *dev, int disp, int event, int enabled);
    /* Blanks (1) or unblanks (0) a display. */
    int (*blank)(struct hwc_composer_device_1 *dev, int disp, int blank);
    /* Answers a HWC_* query into *value. */
    int (*query)(struct hwc_composer_device_1 *dev, int what, int *value);
    /* Stores the framework callbacks (kept until close). */
    void (*registerProcs)(struct hwc_composer_device_1 *dev, hwc_procs_t const *procs);
    /* Writes a text dump of at most buff_len bytes. */
    void (*dump)(struct hwc_composer_device_1 *dev, char *buff, int buff_len);
    /* Configuration handles of a display; 0 or -errno. */
    int (*getDisplayConfigs)(struct hwc_composer_device_1 *dev, int disp, uint32_t *configs,
                             size_t *numConfigs);
    /* Values of a 0-terminated attribute list of one configuration. */
    int (*getDisplayAttributes)(struct hwc_composer_device_1 *dev, int disp, uint32_t config,
                                const uint32_t *attributes, int32_t *values);
    void *reserved_proc[4];
} hwc_composer_device_1_t;

#ifdef __cplusplus
}
#endif

#endif
