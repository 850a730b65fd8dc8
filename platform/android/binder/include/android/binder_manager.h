/* Service manager (stand-in of the binder NDK): services are Unix-domain
 * sockets in the folder named by the environment variable
 * BINDER_SERVICE_DIR, one per service name. */
#ifndef TLM_ANDROID_BINDER_MANAGER_H
#define TLM_ANDROID_BINDER_MANAGER_H

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Publishes a local binder under name; its transactions are served by this
 * process's binder threads from then on. */
binder_status_t AServiceManager_addService(AIBinder *binder, const char *instance);
/* A new strong reference to the named service, or null when none answers. */
AIBinder *AServiceManager_checkService(const char *instance);
AIBinder *AServiceManager_getService(const char *instance);

#ifdef __cplusplus
}
#endif

#endif
