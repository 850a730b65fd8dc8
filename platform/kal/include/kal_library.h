/* libKAL: loading shared libraries by name and resolving their symbols, and
 * the calling thread's id. Calls take a NULL OS object. Every call is logged
 * (kal_library_testctl.h reads the log). */
#ifndef KAL_LIBRARY_H
#define KAL_LIBRARY_H

#include "kal_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the shared library `name` (searched like dlopen searches a bare
 * name); *handle is NULL and a negative status is returned when it cannot
 * be loaded. */
qxeSTATUS qxoOS_LoadLibrary(qxoOS os, const char *name, void **handle);
/* Unloads a library of qxoOS_LoadLibrary. */
qxeSTATUS qxoOS_FreeLibrary(qxoOS os, void *handle);
/* Resolves `symbol` in a loaded library; *function is NULL and a negative
 * status is returned when the library lacks it. */
qxeSTATUS qxoOS_GetProcAddress(qxoOS os, void *handle, const char *symbol, void **function);

/* Id of the calling thread, as an opaque handle-sized value. */
void *qxoOS_GetCurrentThreadID(void);

#ifdef __cplusplus
}
#endif

#endif
