// The display-unit back end's k2d context, shared by the common calls and
// the blit planner.
#ifndef K2D_DPU_H
#define K2D_DPU_H

#include <stdint.h>

#include "dpu_lib.h"
#include "k2d.h"

#define K2D_TAG "dpuk2d"
#define K2D_ERR(...) __android_log_print(ANDROID_LOG_ERROR, K2D_TAG, __VA_ARGS__)

constexpr int kK2dTempSlots = 6;

struct k2dTempSlot {
    k2d_surfaceEx surface;
    k2d_buf *buffer; // pool buffer behind the surface
};

// Lifecycle: k2d_open allocates (create/destroy), k2d_close frees.
struct k2dContext {
    dpuCtx *dpu;
    int stretch_active; // of the pass being built
    int blend;
    int global_alpha;
    int blend_dim;
    int clipping;
    int yuv_mode; // K2D_YUV_BT_601, K2D_YUV_BT_709 or K2D_YUV_DPU_DEFAULT
    int clip_left, clip_top, clip_right, clip_bottom;
    k2dTempSlot slots[kK2dTempSlots];
    int slots_used;
    int units; // 1 or 2
    int dpu_pending;
    void *ocl; // OpenCL record, null when the path is off or failed to set up
    int ocl_pending;
    k2d_warp_coordinates *warp;
    int warping;
};

// Surface rectangle test of both back ends, logging for `checkSurfaceRect`.
bool k2dCheckSurfaceRect(const k2d_surface *s);
// The same, then "Invalid surface !" for the planner.
bool k2dCheckSurface(const k2d_surface *s);
// Unit code of a format with the refusal message; 44 when refused.
uint32_t k2dUnitCode(uint32_t format);
// Plane addresses below 4 GiB (the unit takes 32 bits); logs for fn.
bool k2dAddressesFit(const k2d_surface *s, const char *fn);
bool k2dIsYuv(uint32_t format);

// The planner of k2d_blit / k2d_blitEx on copies of the caller's surfaces.
int k2d_blitEx_internal(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst);
// A whole request of k2d_blit or k2d_blitEx: three-plane 4:2:0 surfaces
// whose chroma pitch the unit cannot program go through chroma copies at an
// even pitch, the rest straight to k2d_blitEx_internal.
int k2d_blitEx_request(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst);
// One unit pass on `unit`.
int k2d_blitEx_dispatch(k2dContext *c, k2d_surfaceEx *src, k2d_surfaceEx *dst, int unit);

#endif
