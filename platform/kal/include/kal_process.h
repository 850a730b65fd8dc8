/* libKAL: the calling process's id, the abstraction library's OS object,
 * and the registration of the GLSL compile callback with the GPU stack.
 * kal_process_testctl.h scripts and inspects them. */
#ifndef KAL_PROCESS_H
#define KAL_PROCESS_H

#include <stdint.h>

#include "kal_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Id of the calling process (changes in a forked child). */
uint32_t qxoOS_GetCurrentProcessID(void);

/* Constructs an OS object of the abstraction library. The caller may keep
 * it for the life of the process; nothing has to destroy it. */
qxeSTATUS qxoOS_Construct(void *context, qxoOS *os);
/* Destroys an OS object made by qxoOS_Construct (NULL is ignored). */
qxeSTATUS qxoOS_Destroy(qxoOS os);

/* Registers the GLSL compile callback that the GPU stack's other drivers
 * call to compile shader source: (shader kind, source size in bytes, source,
 * in/out shader object, out log). The previous callback is replaced; the
 * result tells nothing the caller needs. */
typedef qxeSTATUS (*qxGLSL_COMPILER)(uint32_t kind, uint32_t size, const char *source,
                                     void **shader, char **log);
qxeSTATUS qxSetGLSLCompiler(qxGLSL_COMPILER compiler);

#ifdef __cplusplus
}
#endif

#endif
