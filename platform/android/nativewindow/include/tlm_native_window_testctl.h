/* Test control of the native window stand-in: windows with chosen
 * properties, the consumer side of their buffer queue, scripted failures,
 * and a log of every call the producer made. */
#ifndef TLM_NATIVE_WINDOW_TESTCTL_H
#define TLM_NATIVE_WINDOW_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#include "tlm_native_window.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tlm_window_config {
    int width, height;
    int format;             /* HAL format of the buffers until the producer sets one */
    uint64_t consumerUsage; /* answered to NATIVE_WINDOW_CONSUMER_USAGE_BITS */
    int concreteType;       /* NATIVE_WINDOW_SURFACE or NATIVE_WINDOW_FRAMEBUFFER */
    int minUndequeued;
    int noCancel;  /* 1: cancelBuffer is NULL */
    int blocking;  /* 1: dequeue waits for a free buffer instead of answering -38 */
    int failQuery; /* a query item that answers -EINVAL, 0 for none */
} tlm_window_config;

/* A new window holding one reference for the caller, or NULL. Buffers come
 * from the allocator module "gralloc_tlm" at the window's size, format and
 * usage (producer usage | consumer usage). */
ANativeWindow *tlm_window_create(const tlm_window_config *config);
/* New buffer size; buffers of the old size are reallocated at their next
 * dequeue. */
void tlm_window_resize(ANativeWindow *window, int width, int height);
/* The next count dequeues answer answers[i] when it is negative (0: as
 * usual). */
void tlm_window_script_dequeue(ANativeWindow *window, const int *answers, size_t count);
/* The fence the next dequeue of any buffer hands out (owned by the window
 * until then; -1 clears). */
void tlm_window_set_release_fence(ANativeWindow *window, int fenceFd);

/* Consumer: the oldest queued buffer and its fence (the caller owns the
 * fence), or NULL when none is queued. */
ANativeWindowBuffer *tlm_window_consumer_acquire(ANativeWindow *window, int *fenceFd);
/* Consumer: gives an acquired buffer back to the free list. 0 or -EINVAL. */
int tlm_window_consumer_release(ANativeWindow *window, ANativeWindowBuffer *buffer);

/* References of the window and of one buffer; buffers alive in the process. */
int tlm_window_refs(const ANativeWindow *window);
int tlm_window_buffer_refs(const ANativeWindowBuffer *buffer);
int tlm_window_live_buffers(void);
int tlm_window_live_windows(void);
/* Settings the producer made. */
int tlm_window_buffer_count(const ANativeWindow *window);
int tlm_window_swap_interval(const ANativeWindow *window);
uint64_t tlm_window_producer_usage(const ANativeWindow *window);
int tlm_window_buffers_format(const ANativeWindow *window);
int tlm_window_connected_api(const ANativeWindow *window);
/* Buffers the producer holds (dequeued, not yet queued or cancelled). */
int tlm_window_dequeued(const ANativeWindow *window);

/* One logged call: op is "dequeue", "queue", "cancel", "query", "perform"
 * or "interval"; arg the query item, perform operation or interval; value
 * the perform argument or the query answer; fence the fence passed or
 * handed out; result the call's answer. */
typedef struct tlm_window_call {
    const char *op;
    int arg;
    int64_t value;
    int fence;
    const ANativeWindowBuffer *buffer;
    int result;
} tlm_window_call;
size_t tlm_window_call_count(const ANativeWindow *window);
int tlm_window_call_get(const ANativeWindow *window, size_t i, tlm_window_call *out);

#ifdef __cplusplus
}
#endif

#endif
