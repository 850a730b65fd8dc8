/* libTSC: back-end set-up services: recompilation support, debug
 * information, the temporary directory. */
#ifndef TSC_SERVICES_H
#define TSC_SERVICES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t qxInitializeRecompilation(void);
int32_t qxFinalizeRecompilation(void);

/* Creates a debug-information context; returns non-zero on failure (and
 * *ctx may then hold a partial context to pass to tscDIDestroyContext). */
int32_t tscDIConstructContext(void *os, void *reserved, void **ctx);
/* Destroys a context; NULL is accepted. */
int32_t tscDIDestroyContext(void *ctx);

/* Copies the back end's temporary directory (with a trailing '/') into
 * buffer, which holds at least 256 bytes. */
int32_t tscGetTemporaryDir(char *buffer);

#ifdef __cplusplus
}
#endif

#endif
