/* Test control of the libdrm_talmora stand-in: failure injection, live
 * object counts and what the last calls were given. */
#ifndef DRM_TALMORA_TESTCTL_H
#define DRM_TALMORA_TESTCTL_H

#include <stdint.h>

#include "drm_talmora.h"

#ifdef __cplusplus
extern "C" {
#endif

enum tlm_drm_op {
    TLM_DRM_OP_CREATE = 0, /* drm_talmora_create */
    TLM_DRM_OP_BO_CREATE,  /* drm_talmora_bo_create and _with_ts */
    TLM_DRM_OP_IMPORT,     /* drm_talmora_bo_import_from_fd */
    TLM_DRM_OP_EXPORT,     /* drm_talmora_bo_export_to_fd */
    TLM_DRM_OP_MMAP,       /* drm_talmora_bo_mmap (only calls that map) */
    TLM_DRM_OP_COUNT
};

/* Clears failure injection, counters and the last-call record. */
void tlm_drm_reset(void);
/* The `nth` next call (1 = the next one) of `op` fails with `err` (< 0). */
void tlm_drm_fail_nth(enum tlm_drm_op op, int nth, int err);
/* Calls of `op` so far (successful or not). */
int tlm_drm_call_count(enum tlm_drm_op op);

int tlm_drm_live_devices(void);
int tlm_drm_live_bos(void);
/* Real mmap calls made (a cached mapping does not count). */
int tlm_drm_mmap_count(void);
/* Calls of drm_talmora_bo_inc_timestamp. */
int tlm_drm_timestamp_count(void);

/* The last object creation: flags, size, and 1 when it had tile status. */
void tlm_drm_last_create(uint32_t *flags, uint64_t *size, int *with_ts);
/* The render-node fd of the last device created. */
int tlm_drm_last_device_fd(void);

/* Sets the pool and node handles that query/ref_node report for the object
 * (stored with the object, so importers see them too). */
int tlm_drm_set_node(struct drm_talmora_bo *bo, uint64_t pool, uint32_t node, uint32_t ts_node);

/* Byte size of the object behind an exported fd (the memory file also
 * carries the metadata page): 0, -EBADF or -EINVAL for a file that is not
 * an object. The simulated GPU looks it up at run time to wrap exactly the
 * object's bytes. */
int tlm_drm_payload_size(int fd, uint64_t *size);

#ifdef __cplusplus
}
#endif

#endif
