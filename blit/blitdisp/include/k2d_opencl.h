/* OpenCL conversion path of the display-unit back end: decoder-tiled NV12
 * (8- and 10-bit tiles) to linear NV12, and YUYV to NV12 or NV21. */
#ifndef K2D_OPENCL_H
#define K2D_OPENCL_H

#include "k2d.h"

#ifdef __cplusplus
extern "C" {
#endif

/* OpenCL C source of the four conversion kernels. */
extern const char g_tile2linear_kernel[];

/* Creates the record (platform, GPU device, context, queue, program and
 * kernels); 0 with *out set, or -1 with everything released. */
int k2d_init_opencl(void **out);
/* Enqueues one conversion and flushes; does not wait. 0 or -1. */
int k2d_opencl_conversion(void *record, k2d_surfaceEx *src, k2d_surfaceEx *dst);
int k2d_sync_opencl(void *record);
int k2d_close_opencl(void *record);

#ifdef __cplusplus
}
#endif

#endif
