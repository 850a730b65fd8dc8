/* Test control of the vendor-support loader stand-in. */
#ifndef TLM_VNDKSUPPORT_TESTCTL_H
#define TLM_VNDKSUPPORT_TESTCTL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Folder searched by android_load_sphal_library (NULL: the environment
 * variable TLM_SPHAL_DIR, else the folder of this library). */
void tlm_vndksupport_set_dir(const char *dir);
/* Calls of android_load_sphal_library so far. */
int tlm_vndksupport_load_count(void);

#ifdef __cplusplus
}
#endif

#endif
