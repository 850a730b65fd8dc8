/* Test control of the mapper stand-ins: the SoC's stable mapper library
 * ("mapper.kora.so") and the HIDL mapper 4.0 service. Both answer the
 * dataspace of any buffer from a scripted encoded blob. */
#ifndef TLM_MAPPER_TESTCTL_H
#define TLM_MAPPER_TESTCTL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- stable mapper (in mapper.kora.so) ---- */
/* Error AIMapper_loadIMapper returns (0: success, the default). */
void tlm_kora_mapper_set_load_error(int32_t err);
/* The blob of every getStandardMetadata(17) call: the encoding of `ds`. */
void tlm_kora_mapper_set_dataspace(int32_t ds);
/* The blob given as raw bytes (at most 4096). */
void tlm_kora_mapper_set_blob(const void *bytes, size_t len);
/* Result of the call number `nth` (1-based) instead of the blob size
 * (negative: an error; positive: a size to claim); 0 clears. */
void tlm_kora_mapper_set_result(int nth, int32_t result);
/* Calls of getStandardMetadata since the last reset, and the buffer size
 * of the last call. */
int tlm_kora_mapper_calls(void);
size_t tlm_kora_mapper_last_size(void);
void tlm_kora_mapper_reset(void);

/* ---- HIDL mapper 4.0 service ---- */
/* Whether IMapper::getService("default") finds the service (default 1). */
void tlm_hidl_mapper_set_available(int available);
/* Error the get call reports (0: none). */
void tlm_hidl_mapper_set_error(int32_t err);
void tlm_hidl_mapper_set_dataspace(int32_t ds);
void tlm_hidl_mapper_set_blob(const void *bytes, size_t len);
int tlm_hidl_mapper_get_service_calls(void);

#ifdef __cplusplus
}
#endif

#endif
