/* Test control of the libKAL stand-in's library loading: the log of every
 * load, symbol look-up and unload, and the libraries still loaded. Tests
 * only; the product never includes this. */
#ifndef KAL_LIBRARY_TESTCTL_H
#define KAL_LIBRARY_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Log lines, one per call, in call order:
 *   "load <name> ok" / "load <name> failed"
 *   "symbol <name> ok" / "symbol <name> failed"
 *   "free ok" / "free failed" */
size_t kal_library_testctl_log_count(void);
/* Copies line i into buf (truncated to size); its full length, or -1. */
int64_t kal_library_testctl_log_line(size_t i, char *buf, size_t size);
/* Forgets the log (the live count stays). */
void kal_library_testctl_clear_log(void);
/* Libraries loaded through qxoOS_LoadLibrary and not yet freed. */
int64_t kal_library_testctl_live(void);

#ifdef __cplusplus
}
#endif

#endif
