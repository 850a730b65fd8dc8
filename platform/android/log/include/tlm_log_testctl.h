/* Test control of the log stand-in: read back what the code under test
 * logged. Entries are kept in order, per process, until tlm_log_reset(). */
#ifndef TLM_LOG_TESTCTL_H
#define TLM_LOG_TESTCTL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets every captured entry; pointers handed out earlier become invalid. */
void tlm_log_reset(void);
/* Number of entries captured since the last reset. */
size_t tlm_log_count(void);
/* Entry i: 0 on success, -1 when i is out of range. Any output pointer may
 * be NULL. The strings stay valid until the next reset. */
int tlm_log_get(size_t i, int *prio, const char **tag, const char **msg);
/* Index of the first entry whose message contains substring, or -1. */
int tlm_log_find(const char *substring);

#ifdef __cplusplus
}
#endif

#endif
