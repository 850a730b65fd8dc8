/* Test control of the KAL allocator stand-in: framebuffer settings,
 * scripted failures, buffers of any KAL format and the post record. */
#ifndef KAL_GRALLOC_TESTCTL_H
#define KAL_GRALLOC_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#include "kal_gralloc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets settings, scripts and posts (default framebuffer 1280x720,
 * HAL_PIXEL_FORMAT_RGBA_8888, 60 Hz, 160 dpi, two buffers). Live buffers
 * are kept. */
void kal_gralloc_testctl_reset(void);
/* What the next "fb0" opens report. */
void kal_gralloc_testctl_set_framebuffer(int width, int height, int halFormat, float fps,
                                         float xdpi, float ydpi);
/* The next open of device `name` ("fb0" or "gpu0") fails with status
 * (negative); 0 removes the script. */
void kal_gralloc_testctl_fail_open(const char *name, int status);

/* A buffer of any KAL format and tiling. With GRALLOC_USAGE_PROTECTED in
 * usage the buffer gets no KAL surface (the GPU cannot read it). 0 or
 * -errno. */
int kal_gralloc_testctl_alloc(int width, int height, uint32_t kalFormat, uint32_t tiling, int usage,
                              buffer_handle_t *out);
/* Frees a buffer of kal_gralloc_testctl_alloc or of the "gpu0" device. */
int kal_gralloc_testctl_free(buffer_handle_t buffer);
/* The producer changed the buffer's content: advances its change counter. */
void kal_gralloc_testctl_touch(buffer_handle_t buffer);
int64_t kal_gralloc_testctl_live_buffers(void);

/* Buffer i of the open framebuffer device (NULL when none). */
buffer_handle_t kal_gralloc_testctl_fb_buffer(int i);
/* Posts since the last reset and the buffer of post i. */
size_t kal_gralloc_testctl_post_count(void);
buffer_handle_t kal_gralloc_testctl_posted(size_t i);

#ifdef __cplusplus
}
#endif

#endif
