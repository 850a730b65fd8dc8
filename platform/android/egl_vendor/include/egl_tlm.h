/* The GPU driver's private EGL extensions that the composer looks up with
 * eglGetProcAddress. */
#ifndef EGL_TLM_H
#define EGL_TLM_H

#include <cutils/native_handle.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Byte offset, in a render buffer, of the native handle of the buffer to
 * draw into. */
#define EGL_TLM_RENDER_BUFFER_HANDLE_OFFSET 96

/* The render buffer to compose the framebuffer target `target` into: its
 * handle (at byte 96) is the framebuffer's next buffer. NULL when there is
 * no framebuffer. The buffer belongs to the driver. */
typedef void *(*PFNEGLGETRENDERBUFFERTLMPROC)(buffer_handle_t target);
/* Posts a render buffer to the display; 1 (EGL_TRUE) or 0. */
typedef int (*PFNEGLPOSTBUFFERTLMPROC)(void *renderBuffer);

#ifdef __cplusplus
}
#endif

#endif
