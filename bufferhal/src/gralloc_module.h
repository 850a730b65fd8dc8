/* The HAL module record of the allocator and its methods. */
#ifndef GRALLOC_MODULE_H
#define GRALLOC_MODULE_H

#include <pthread.h>

#include <hardware/gralloc.h>

#include "gralloc_talmora.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GRALLOC_TLM_MODULE_ID "gralloc_tlm"

/* The gralloc module record followed by the module's private fields. */
typedef struct gralloc_tlm_module {
    /* Must stay the first field: module_of turns a pointer to it, or to its common header, into a
       pointer to the whole struct by address alone. */
    gralloc_module_t base;
    pthread_mutex_t lock;   /* guards drv and open_devices */
    gralloc_talmora_t *drv; /* NULL until first open("gpu0") or buffer method */
    /* Buffer methods do not count here, so drv can be set while this is 0. When a close brings it
       to 0, the driver is destroyed. */
    int open_devices;       /* alloc devices open on drv */
} gralloc_tlm_module_t;

extern gralloc_tlm_module_t HMI;

int gralloc_register_buffer(const gralloc_module_t *module, buffer_handle_t handle);
int gralloc_unregister_buffer(const gralloc_module_t *module, buffer_handle_t handle);
int gralloc_lock(const gralloc_module_t *module, buffer_handle_t handle, int usage, int l, int t,
                 int w, int h, void **vaddr);
int gralloc_unlock(const gralloc_module_t *module, buffer_handle_t handle);
/* The arguments after operation are passed to the driver as a va_list, so their number and types
   must be what that operation reads. */
int gralloc_perform(const gralloc_module_t *module, int operation, ...);
int gralloc_lock_ycbcr(const gralloc_module_t *module, buffer_handle_t handle, int usage, int l,
                       int t, int w, int h, struct android_ycbcr *ycbcr);
int gralloc_get_transport_size(const gralloc_module_t *module, buffer_handle_t handle,
                               uint32_t *num_fds, uint32_t *num_ints);
int gralloc_validate_buffer_size(const gralloc_module_t *module, buffer_handle_t handle, uint32_t w,
                                 uint32_t h, int32_t format, int usage, uint32_t stride);
/* A device obtained here is released through its close method, which frees it. */
int gralloc_open(const struct hw_module_t *module, const char *name, struct hw_device_t **device);
int gralloc_close_gpu0(struct hw_device_t *device);
/* Needs a device from gralloc_open; without a driver behind it the result is -EINVAL. */
int gralloc_alloc(alloc_device_t *dev, int w, int h, int format, int usage, buffer_handle_t *handle,
                  int *stride);
int gralloc_free(alloc_device_t *dev, buffer_handle_t handle);
int gralloc_set_layerCount(alloc_device_t *dev, int count, buffer_handle_t handle);

#ifdef __cplusplus
}
#endif

#endif
