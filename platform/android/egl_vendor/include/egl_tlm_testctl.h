/* Test control of the EGL vendor stand-in. The environment variable
 * TLM_EGL_HIDE (a comma-separated list of names) hides functions from
 * eglGetProcAddress for programs that cannot call this header. */
#ifndef EGL_TLM_TESTCTL_H
#define EGL_TLM_TESTCTL_H

#include <stddef.h>

#include <cutils/native_handle.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets hidden names and the record of calls. */
void tlm_egl_testctl_reset(void);
/* Hides name ("eglGetRenderBufferTLM" or "eglPostBufferTLM") from lookups
 * made from now on. */
void tlm_egl_testctl_hide(const char *name);
/* Calls of eglGetRenderBufferTLM since the reset. */
size_t tlm_egl_testctl_render_buffer_calls(void);
/* Posts since the reset; the handle (byte 96) of the render buffer of post i. */
size_t tlm_egl_testctl_post_count(void);
buffer_handle_t tlm_egl_testctl_posted(size_t i);

#ifdef __cplusplus
}
#endif

#endif
