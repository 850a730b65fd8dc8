/* Native window stand-in: a window the application draws into through a
 * queue of graphics buffers. The producer (the GPU driver) dequeues a free
 * buffer with a release fence, draws, and queues it back with an acquire
 * fence, or cancels it; the consumer (a test, through the test control)
 * takes queued buffers and releases them.
 *
 * Calls return 0 or a negative errno. */
#ifndef TLM_NATIVE_WINDOW_H
#define TLM_NATIVE_WINDOW_H

#include <stdint.h>

#include <cutils/native_handle.h>

#ifdef __cplusplus
extern "C" {
#endif

/* query() items. */
#define NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS 3
#define NATIVE_WINDOW_CONCRETE_TYPE 5
#define NATIVE_WINDOW_CONSUMER_USAGE_BITS 10

/* perform() operations. */
#define NATIVE_WINDOW_SET_BUFFER_COUNT 4   /* (int count) */
#define NATIVE_WINDOW_SET_BUFFERS_FORMAT 9 /* (int halFormat), 0: the default */
#define NATIVE_WINDOW_API_CONNECT 13       /* (int api) */
#define NATIVE_WINDOW_API_DISCONNECT 14    /* (int api) */
#define NATIVE_WINDOW_SET_USAGE64 30       /* (uint64_t usage) */

/* Producer APIs. */
#define NATIVE_WINDOW_API_EGL 1

/* Concrete types. */
#define NATIVE_WINDOW_FRAMEBUFFER 0
#define NATIVE_WINDOW_SURFACE 1

/* One graphics buffer of a window; stride is in pixels. */
typedef struct ANativeWindowBuffer {
    int width;
    int height;
    int stride;
    int format;
    uint64_t usage;
    buffer_handle_t handle;
    void (*incRef)(struct ANativeWindowBuffer *buffer);
    void (*decRef)(struct ANativeWindowBuffer *buffer);
} ANativeWindowBuffer;

typedef struct ANativeWindow {
    void (*incRef)(struct ANativeWindow *window);
    void (*decRef)(struct ANativeWindow *window);
    int (*setSwapInterval)(struct ANativeWindow *window, int interval);
    /* A free buffer and the fence to wait for before writing it (-1: none;
     * the caller owns and closes it). -EAGAIN (-11) or -ENOSYS (-38) when
     * no buffer is free (unless the window blocks). */
    int (*dequeueBuffer)(struct ANativeWindow *window, ANativeWindowBuffer **buffer, int *fenceFd);
    /* Hands a dequeued buffer to the consumer with the fence that signals
     * when its content is complete (-1: complete now); the window owns the
     * fence from then on, also on failure. */
    int (*queueBuffer)(struct ANativeWindow *window, ANativeWindowBuffer *buffer, int fenceFd);
    /* Gives a dequeued buffer back unused; may be NULL. */
    int (*cancelBuffer)(struct ANativeWindow *window, ANativeWindowBuffer *buffer, int fenceFd);
    int (*query)(const struct ANativeWindow *window, int what, int *value);
    int (*perform)(struct ANativeWindow *window, int operation, ...);
} ANativeWindow;

#ifdef __cplusplus
}
#endif

#endif
