/* Exported C interface of the buffer allocator driver.
 *
 * One driver (gralloc_talmora_t) per module instance owns the DRM
 * render-node connection. Every function takes the driver first and returns
 * 0 or a negative errno (-12 out of memory, -22 invalid argument), except
 * the size rules, which return -1 for an unknown format.
 *
 * Lifecycle: create/destroy (the driver allocates itself). Handles are
 * created by gralloc_talmora_alloc and deleted by gralloc_talmora_free. */
#ifndef GRALLOC_TALMORA_H
#define GRALLOC_TALMORA_H

#include <stdarg.h>
#include <stdint.h>

#include <cutils/native_handle.h>
#include <hardware/gralloc.h>

#include "gralloc_talmora_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gralloc_talmora gralloc_talmora_t;

/* Perform operation: writes the driver's render-node fd to an int*. */
#define GRALLOC_TALMORA_PERFORM_GET_DRM_FD ((int)0x80000002u)

/* Usage bits with a meaning to the size rules and buffer-object creation. */
#define GRALLOC_TALMORA_USAGE_CPU_MASK 0xFFull
#define GRALLOC_TALMORA_USAGE_TILED 0x10000000ull
#define GRALLOC_TALMORA_USAGE_TILE_STATUS 0x20000000ull

/* Opens the render node (property "vendor.gralloc.drm.device", else the
 * first of /dev/dri/renderD128..143 that works). 0, -12, or the error of the
 * last node tried. */
int gralloc_talmora_create(const struct hw_module_t *module, gralloc_talmora_t **out_drv);
/* Closes the device and the node; NULL is accepted. */
void gralloc_talmora_destroy(gralloc_talmora_t *drv);

/* Size rules: reads width, height, format and usage of `handle`, writes its
 * stride (pixels) and each non-NULL output: byte size, tiling mode (1 linear,
 * 4 tiled), tile-status flag, row pitch in bytes. 0, -1 for an unknown
 * format, -22 for a bad handle or a size that does not fit in 32 bits. */
int gralloc_talmora_validate_buffer_size(native_handle_t *handle, uint32_t *size, int *tiling,
                                         int *tile_status, uint32_t *row_bytes);

/* New buffer: 0 with *handle and *stride (pixels), or -12. */
int gralloc_talmora_alloc(gralloc_talmora_t *drv, int width, int height, int format, uint64_t usage,
                          buffer_handle_t *handle, int *stride);
/* Frees a buffer made by gralloc_talmora_alloc in this process: 0 or -22. */
int gralloc_talmora_free(gralloc_talmora_t *drv, buffer_handle_t handle);
/* Layer count (>= 2) of the next allocation of the process: 0 or -22. */
int gralloc_talmora_set_layerCount(gralloc_talmora_t *drv, int layer_count, buffer_handle_t handle);

int gralloc_talmora_register_buffer(gralloc_talmora_t *drv, buffer_handle_t handle);
int gralloc_talmora_unregister_buffer(gralloc_talmora_t *drv, buffer_handle_t handle);
/* Locks for `usage`: *vaddr is the start of the buffer, or NULL when no
 * outstanding lock has CPU bits. 0, -22, or the mapping error. */
int gralloc_talmora_lock(gralloc_talmora_t *drv, buffer_handle_t handle, uint64_t usage, int l,
                         int t, int w, int h, void **vaddr);
int gralloc_talmora_unlock(gralloc_talmora_t *drv, buffer_handle_t handle);
int gralloc_talmora_lock_ycbcr(gralloc_talmora_t *drv, buffer_handle_t handle, uint64_t usage,
                               int l, int t, int w, int h, struct android_ycbcr *ycbcr);
int gralloc_talmora_perform(gralloc_talmora_t *drv, int operation, va_list args);
int gralloc_talmora_get_transport_size(gralloc_talmora_t *drv, buffer_handle_t handle,
                                       uint32_t *num_fds, uint32_t *num_ints);

/* Dataspace of a buffer read through the graphics mapper. */
void gralloc_get_buffer_dataspace(buffer_handle_t handle, int32_t *standard, int32_t *range);
int get_dataspace(buffer_handle_t handle, int32_t *dataspace);

/* Trace switch (property "vendor.gralloc.trace") and per-thread depth. */
extern int __gralloc_traceEnabled;
extern __thread int __gralloc_traceDepth;

#ifdef __cplusplus
}
#endif

#endif
