/* Binder threads of a process (stand-in of the binder NDK). */
#ifndef TLM_ANDROID_BINDER_PROCESS_H
#define TLM_ANDROID_BINDER_PROCESS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the number of threads that serve each connection at most (1 or more). */
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
/* Starts serving published services (idempotent). */
void ABinderProcess_startThreadPool(void);
/* Serves until the process ends. */
void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}
#endif

#endif
