/* Test control of kal_process.h: scripted failures of OS-object
 * construction, the live OS objects, and the registered compile callback.
 * Tests only; the product never includes this. */
#ifndef KAL_PROCESS_TESTCTL_H
#define KAL_PROCESS_TESTCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets the failure script, the construction and registration counts and
 * the registered callback. Live OS objects are kept (they are real memory). */
void kal_process_testctl_reset(void);
/* The nth qxoOS_Construct from now on (1 = the next) fails with status;
 * with persistent non-zero every call from the nth on fails. */
void kal_process_testctl_fail_construct(uint64_t nth, int32_t status, int persistent);
uint64_t kal_process_testctl_construct_calls(void);
int64_t kal_process_testctl_live_os_objects(void);
/* The callback last given to qxSetGLSLCompiler (NULL: none since reset) and
 * the number of registrations since reset. */
void *kal_process_testctl_glsl_compiler(void);
uint64_t kal_process_testctl_glsl_registrations(void);

#ifdef __cplusplus
}
#endif

#endif
