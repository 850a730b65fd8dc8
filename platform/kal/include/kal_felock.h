/* libKAL: the process-wide front-end compiler lock.
 *
 * One lock for every compiler context and every thread. It is not
 * recursive: a second lock from the thread that holds it fails with
 * qxSTATUS_INVALID_REQUEST (and is recorded for tests) instead of
 * deadlocking; an unlock from a thread that does not hold it fails the same
 * way. */
#ifndef KAL_FELOCK_H
#define KAL_FELOCK_H

#include "kal_os.h"

#ifdef __cplusplus
extern "C" {
#endif

qxeSTATUS qxoOS_LockGLFECompiler(void);
qxeSTATUS qxoOS_UnLockGLFECompiler(void);

#ifdef __cplusplus
}
#endif

#endif
