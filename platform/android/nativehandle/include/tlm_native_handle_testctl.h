/* Test control of the native handle stand-in. */
#ifndef TLM_NATIVE_HANDLE_TESTCTL_H
#define TLM_NATIVE_HANDLE_TESTCTL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Handles created and not yet deleted in this process. */
int tlm_native_handle_live(void);
/* The `nth` next native_handle_create (1 = the next) returns NULL; 0 clears. */
void tlm_native_handle_fail_nth_create(int nth);

#ifdef __cplusplus
}
#endif

#endif
