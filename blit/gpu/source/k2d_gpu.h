// The GPU back end's k2d context, shared by the common calls, the blit
// paths and the buffer calls.
#ifndef K2D_GPU_H
#define K2D_GPU_H

#include <stdint.h>

#include <android/log.h>

#include "k2d.h"
#include "kal_2d.h"
#include "kal_hal.h"
#include "kal_os.h"

// The GPU back end logs with no tag.
#define K2D_ERR(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

// KAL features the back end asks about.
constexpr uint32_t kFeatureFilterMirror = 115;    // filter blits mirror by themselves
constexpr uint32_t kFeatureSuperTileState = 121;  // 2D state 2 and source tile status
constexpr uint32_t kFeatureYuvColorMode = 147;    // the 2D YUV colour mode exists
constexpr uint32_t kFeaturePackedYuvFilter = 170; // YUYV/UYVY targets need the filter

// KAL hardware type of a separate 2D core.
constexpr uint32_t kHardwareSeparated2D = 3;

// Lifecycle: k2d_open allocates (create/destroy), k2d_close frees.
struct k2dGpuContext {
    int separated; // the GPU has a separate 2D core (type 3)
    qxoOS os;
    qxoHAL hal;
    qxo2D engine;
    int blend;
    int global_alpha;
    int dither;
    int blend_dim;
    int blur;
    int yuv_mode;          // K2D_YUV_BT_601 or K2D_YUV_BT_709
    int hardware_type;     // current k2d hardware type, always K2D_HARDWARE_2D
    uint32_t base_address; // subtracted from physical addresses for the engine
    int filter_mirror;     // KAL feature 115
    int clipping;
    int clip_left, clip_top, clip_right, clip_bottom;
    int commit_pending;
};

// How one k2d format goes to libKAL: its code, bits per pixel of plane 0,
// planes, and whether it has alpha.
struct KalFormat {
    uint32_t code;
    uint32_t bpp;
    int planes;
    bool alpha;
};

// The RGB formats (0..9, 12..15) of clears, blits and multi-source blits.
bool k2dRgbFormat(uint32_t f, KalFormat *out);

// The KAL hardware type saved by k2dEnter2D; switched only with a separated
// 2D core.
struct k2dSavedType {
    bool saved;
    uint32_t type;
};

// With a separated 2D core, saves the current KAL type and switches to 3.
qxeSTATUS k2dEnter2D(const k2dGpuContext *c, k2dSavedType *saved);
// Restores what k2dEnter2D saved (nothing when nothing was saved).
void k2dLeave2D(const k2dGpuContext *c, const k2dSavedType &saved);

// An engine address: the physical address minus the base address; false
// (and a message for fn) for one below the base or beyond 32 bits after it.
bool k2dEngineAddress(const k2dGpuContext *c, uint64_t physical, uint32_t *out, const char *fn);

// The single and multi-source blits of k2d_blitEx and k2d_multi_blit.
int k2d_blit_2d(k2dGpuContext *c, const k2d_surfaceEx *src, const k2d_surfaceEx *dst);
int k2d_multi_blit_2d(k2dGpuContext *c, k2d_surfaceEx **list, int count);

#endif
