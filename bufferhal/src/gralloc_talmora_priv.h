/* Internals of the allocator driver shared by its sources. */
#ifndef GRALLOC_TALMORA_PRIV_H
#define GRALLOC_TALMORA_PRIV_H

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include <drm_talmora.h>

#include "gralloc_talmora.h"
#include "gralloc_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

struct gralloc_talmora {
    const struct hw_module_t *module; /* HAL module that owns the driver */
    int fd;                           /* opened DRM render node */
    int layer_count;                  /* layers of the next allocation; atomic */
    pthread_mutex_t mutex;            /* reference/lock counts, mappings, bo creation */
    struct drm_talmora *device;       /* libdrm_talmora device on fd */
};

/* Set by driver creation when "ro.boot.soc_type" is "kora6t": the size
 * rules then drop the 64-byte tail of non-YUV formats. Never cleared. */
extern uint8_t gralloc_talmora_soc_kora6t;

/* This process's id, cached; refreshed in a forked child. */
pid_t gralloc_talmora_pid(void);

/* A new handle of this allocator: zero after the native handle header, fd
 * -1, the magic and the given fields set; NULL when out of memory. */
gralloc_talmora_handle_t *gralloc_talmora_new_handle(int32_t width, int32_t height, int32_t format,
                                                     uint64_t usage);

/* The handle as this allocator's layout, or NULL when `handle` is NULL,
 * has the wrong version, fd/int counts or magic (logged with the caller). */
gralloc_talmora_handle_t *gralloc_talmora_handle_check(buffer_handle_t handle, const char *caller,
                                                       int line);
/* The live record named by a checked handle, or NULL: the pointer is only
 * followed when the handle names this process and the record is one that
 * this process created and has not yet freed. */
gralloc_talmora_bo_t *gralloc_talmora_record(const gralloc_talmora_handle_t *gh);

/* The live record of this process that `handle` names, with the checked
 * handle in *out_gh; NULL, after the failure exit line of the caller's
 * scope `s` ("invalid handle" for a bad handle or a NULL driver, "invalid
 * bo=%p" for no live record), when there is none. */
gralloc_talmora_bo_t *gralloc_talmora_handle_record(gralloc_talmora_t *drv, gt_scope *s,
                                                    buffer_handle_t handle, int line,
                                                    gralloc_talmora_handle_t **out_gh);

/* New record with reference count 1 for the handle: creates and exports a
 * buffer object when the handle's fd is below 0, else imports the fd. */
gralloc_talmora_bo_t *gralloc_talmora_alloc_bo(gralloc_talmora_t *drv,
                                               gralloc_talmora_handle_t *gh);
/* Drops one reference; at zero destroys the buffer object, frees the record
 * and clears the record pointer of `gh` when it names the record. */
void gralloc_talmora_decref_bo(gralloc_talmora_t *drv, gralloc_talmora_bo_t *bo,
                               gralloc_talmora_handle_t *gh);
/* Maps the record when the handle's usage has CPU bits and stores the
 * address in the handle. Caller holds the driver mutex. 0 or the mapping
 * error. */
int gralloc_talmora_baseaddr_quirk(gralloc_talmora_t *drv, gralloc_talmora_bo_t *bo,
                                   gralloc_talmora_handle_t *gh);
/* Byte size of the record's buffer object in this process. */
uint64_t gralloc_talmora_bo_size(gralloc_talmora_bo_t *bo);

/* Live records of this process (for tests and leak checks). */
int gralloc_talmora_live_records(void);

#ifdef __cplusplus
}

/* Holds a pthread mutex for one scope, so every return path releases it. */
class gralloc_mutex_guard {
  public:
    explicit gralloc_mutex_guard(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~gralloc_mutex_guard() { pthread_mutex_unlock(m_); }
    gralloc_mutex_guard(const gralloc_mutex_guard &) = delete;
    gralloc_mutex_guard &operator=(const gralloc_mutex_guard &) = delete;

  private:
    pthread_mutex_t *m_;
};
#endif

#endif
