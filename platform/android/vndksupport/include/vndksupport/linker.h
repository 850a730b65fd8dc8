/* Vendor-support loader stand-in: loads a same-process HAL library (such as
 * a mapper implementation) from the vendor HAL folder. */
#ifndef TLM_VNDKSUPPORT_LINKER_H
#define TLM_VNDKSUPPORT_LINKER_H

#ifdef __cplusplus
extern "C" {
#endif

/* dlopen of `name` (a file name) in the HAL folder with dlopen flags
 * `flag`; NULL when it cannot be loaded. */
void *android_load_sphal_library(const char *name, int flag);
/* dlclose of a library from android_load_sphal_library: 0 or -1. */
int android_unload_sphal_library(void *handle);

#ifdef __cplusplus
}
#endif

#endif
