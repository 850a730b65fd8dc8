/* Test control of the sync stand-in: fences to hand to the code under test
 * and the record of its waits. */
#ifndef TLM_SYNC_TESTCTL_H
#define TLM_SYNC_TESTCTL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new unsignalled fence descriptor (the code under test closes it), or -1. */
int tlm_sync_fence_create(void);
/* Signals the fence behind fd (any duplicate of it); 0 or -1. */
int tlm_sync_fence_signal(int fd);
/* Signals fd after delay_ms from a thread of its own (the fence must stay
 * open until then: the thread holds a duplicate). 0 or -1. */
int tlm_sync_fence_signal_later(int fd, int delay_ms);

/* Waits since the last reset, in order: the fd and timeout passed, and the
 * result. */
typedef struct tlm_sync_wait_record {
    int fd;
    int timeout;
    int result;
} tlm_sync_wait_record;
void tlm_sync_reset(void);
size_t tlm_sync_wait_count(void);
int tlm_sync_wait_get(size_t i, tlm_sync_wait_record *out);

#ifdef __cplusplus
}
#endif

#endif
