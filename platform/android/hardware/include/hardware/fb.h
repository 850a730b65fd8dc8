/* Android framebuffer device of a gralloc module ("fb0"): the display's
 * size, format, density and refresh rate, and the post of a buffer. */
#ifndef TLM_HARDWARE_FB_H
#define TLM_HARDWARE_FB_H

#include <stdint.h>

#include <cutils/native_handle.h>
#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct framebuffer_device_t {
    struct hw_device_t common;
    const uint32_t flags;
    const uint32_t width;  /* pixels */
    const uint32_t height; /* pixels */
    const int stride;      /* pixels */
    const int format;      /* HAL pixel format */
    const float xdpi;      /* dots per inch */
    const float ydpi;
    const float fps; /* refresh rate in Hz */
    const int minSwapInterval;
    const int maxSwapInterval;
    const int numFramebuffers;
    int reserved[7];
    int (*setSwapInterval)(struct framebuffer_device_t *window, int interval);
    int (*setUpdateRect)(struct framebuffer_device_t *window, int left, int top, int width,
                         int height);
    /* Shows buffer (one of the framebuffer's) on the display; 0 or -errno. */
    int (*post)(struct framebuffer_device_t *dev, buffer_handle_t buffer);
    int (*compositionComplete)(struct framebuffer_device_t *dev);
    void (*dump)(struct framebuffer_device_t *dev, char *buff, int buff_len);
    int (*enableScreen)(struct framebuffer_device_t *dev, int enable);
    void *reserved_proc[6];
} framebuffer_device_t;

#ifdef __cplusplus
}
#endif

#endif
