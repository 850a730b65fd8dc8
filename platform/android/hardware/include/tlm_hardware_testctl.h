/* Test control of the HAL module loader stand-in. */
#ifndef TLM_HARDWARE_TESTCTL_H
#define TLM_HARDWARE_TESTCTL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Directory searched by hw_get_module (NULL: the environment variable
 * TLM_HAL_DIR, else the folder the stand-in library itself lives in). */
void tlm_hw_set_module_dir(const char *dir);

#ifdef __cplusplus
}
#endif

#endif
