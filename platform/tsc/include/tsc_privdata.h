/* libTSC: the back end's per-device private data, created by a client for
 * its hardware configuration (the system context) and destroyed with it. */
#ifndef TSC_PRIVDATA_H
#define TSC_PRIVDATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the private data for the system context sysContext (the client's
 * qxHW_CAPS record) and stores it in *privateData (NULL on failure). flags is
 * reserved (0). Returns 0 or a negative status (-1 bad argument, -3 out of
 * memory). */
int32_t tscCreatePrivateData(void *sysContext, void **privateData, uint32_t flags);
/* Destroys private data made by tscCreatePrivateData for the same system
 * context; NULL is accepted. */
int32_t tscDestroyPrivateData(void *sysContext, void *privateData);

/* Test control: live private data, and a scripted failure of the nth
 * creation from now (1 = next; 0 cancels). */
int64_t tsc_testctl_live_private_data(void);
void tsc_testctl_fail_private_data(uint64_t nth, int32_t status);

#ifdef __cplusplus
}
#endif

#endif
