/* Test control of the hardware-buffer stand-in: live buffers, reference
 * counts, failure injection and hand-made buffers around a native handle. */
#ifndef TLM_HARDWAREBUFFER_TESTCTL_H
#define TLM_HARDWAREBUFFER_TESTCTL_H

#include <android/hardware_buffer.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Buffers alive in this process (allocated or wrapped, not yet released). */
int tlm_ahb_live_buffers(void);
/* Reference count of a live buffer. */
int tlm_ahb_ref_count(const AHardwareBuffer *buffer);
/* The `nth` next AHardwareBuffer_allocate (1 = the next one) fails with
 * `err` (< 0); 0 clears it. */
void tlm_ahb_fail_allocate_nth(int nth, int err);
/* A buffer with one reference around a handle the caller keeps owning (for
 * handles of other allocators, other processes or broken ones); the last
 * release frees only the wrapper. NULL on allocation failure. */
AHardwareBuffer *tlm_ahb_wrap_handle(const native_handle_t *handle,
                                     const AHardwareBuffer_Desc *desc);
/* The allocator module the buffers come from (a gralloc_module_t), opened
 * on first use; NULL when it cannot be loaded. Tests lock buffers through
 * it. */
const void *tlm_ahb_gralloc_module(void);

#ifdef __cplusplus
}
#endif

#endif
