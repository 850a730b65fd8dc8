/* libdrm_talmora stand-in on memfd: see drm_talmora.h. */
#define _GNU_SOURCE
#include "drm_talmora.h"
#include "drm_talmora_testctl.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Backs buffer objects with memfds, so that a buffer can pass between devices and processes as a
   file descriptor while its tiling, timestamp and node data travel with it. Creation and import
   both end in one helper that maps the metadata page and builds a process-local object; export
   hands out a duplicate descriptor of the same memfd. CPU access is mapped on first request and
   kept until the object is destroyed. Failures come back as negative errno values. Process-wide
   counters, recorded arguments and one-shot injected errors let tests observe and steer these
   calls. */
#define TLM_EXPORT __attribute__((visibility("default")))

/* Metadata page stored after the (page-rounded) buffer bytes of each file. */
#define META_MAGIC 0x424D4C54u /* "TLMB" */
/* Must stay a power of two, because page_round masks with it, and a multiple of the system page
   size, because the metadata page is mapped at an offset rounded to it. */
#define META_BYTES 4096u
/* Largest object the stand-in creates: far above any graphics buffer, and
 * small enough that size + metadata never overflows. */
#define MAX_BO_BYTES (UINT64_C(1) << 40)

/* This layout is read straight from the file on import, so exporter and importer must agree on it.
   A new memfd reads as zeros, so the timestamp, pool, nodes and tiling start at 0 without being
   written. */
struct bo_meta {
    uint32_t magic;
    uint32_t with_ts;
    uint64_t size;
    struct drm_talmora_bo_tiling tiling;
    uint64_t timestamp;
    uint64_t pool;
    uint32_t node;
    uint32_t ts_node;
};

struct drm_talmora {
    /* Borrowed from the caller: closing the device does not close it. */
    int fd;
    atomic_uint next_handle;
};

struct drm_talmora_bo {
    struct drm_talmora *dev;
    int memfd;
    /* Numbered per device, so two imports of one buffer on the same device get different handles. */
    uint32_t handle;
    uint64_t size;
    struct bo_meta *meta; /* shared mapping of the metadata page */
    void *addr;           /* CPU mapping, NULL until mapped */
    pthread_mutex_t lock; /* guards addr */
};

static pthread_mutex_t g_ctl_lock = PTHREAD_MUTEX_INITIALIZER;
static atomic_int g_calls[TLM_DRM_OP_COUNT];
/* Holds an absolute call count to compare with g_calls, not a number of calls remaining. */
static int g_fail_at[TLM_DRM_OP_COUNT]; /* call number that fails, 0 none */
static int g_fail_err[TLM_DRM_OP_COUNT];
static atomic_int g_live_devices;
static atomic_int g_live_bos;
/* Counts successful CPU mappings since the last reset; destroying an object does not lower it. */
static atomic_int g_mmaps;
static atomic_int g_timestamps;
static uint32_t g_last_flags;
static uint64_t g_last_size;
static int g_last_with_ts;
static int g_last_device_fd = -1;

/* Counts a call of `op`; returns the injected error for it, or 0. */
static int count_call(enum tlm_drm_op op) {
    /* The increment returns the old count, so adding 1 gives this call its own number, starting at
       1, even when threads race. */
    int n = atomic_fetch_add(&g_calls[op], 1) + 1;
    int err = 0;
    pthread_mutex_lock(&g_ctl_lock);
    if (g_fail_at[op] != 0 && g_fail_at[op] == n) {
        err = g_fail_err[op];
        /* Disarms the failure once it has fired, so a retry of the same operation goes through. */
        g_fail_at[op] = 0;
    }
    pthread_mutex_unlock(&g_ctl_lock);
    return err;
}

/* Rounds up to a multiple of META_BYTES: 1 gives 4096, 4096 stays 4096 and 4097 gives 8192.
   Callers bound the size by MAX_BO_BYTES first, so the addition cannot wrap. */
static uint64_t page_round(uint64_t v) {
    return (v + META_BYTES - 1) & ~(uint64_t)(META_BYTES - 1);
}

TLM_EXPORT int drm_talmora_create(int fd, struct drm_talmora **out_dev) {
    struct stat st;
    if (out_dev == NULL)
        return -EINVAL;
    *out_dev = NULL;
    /* Counted before the descriptor is checked, so calls with a bad fd also show up in the call
       count. */
    int err = count_call(TLM_DRM_OP_CREATE);
    if (err != 0)
        return err;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -EBADF;
    struct drm_talmora *dev = calloc(1, sizeof(*dev));
    if (dev == NULL)
        return -ENOMEM;
    dev->fd = fd;
    /* Starts at 1 because drm_talmora_bo_get_handle returns 0 for a null object. */
    atomic_init(&dev->next_handle, 1);
    atomic_fetch_add(&g_live_devices, 1);
    pthread_mutex_lock(&g_ctl_lock);
    g_last_device_fd = fd;
    pthread_mutex_unlock(&g_ctl_lock);
    *out_dev = dev;
    return 0;
}

TLM_EXPORT void drm_talmora_close(struct drm_talmora *dev) {
    if (dev == NULL)
        return;
    atomic_fetch_sub(&g_live_devices, 1);
    free(dev);
}

/* Builds the process-local object around `memfd` (taken over). */
static int wrap_bo(struct drm_talmora *dev, int memfd, uint64_t size,
                   struct drm_talmora_bo **out_bo) {
    struct drm_talmora_bo *bo = calloc(1, sizeof(*bo));
    if (bo == NULL) {
        close(memfd);
        return -ENOMEM;
    }
    /* The metadata begins right after the rounded buffer: a size of 5000 puts it at offset 8192.
       MAP_SHARED makes changes to it visible to other importers of the same file. */
    void *meta =
        mmap(NULL, META_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, (off_t)page_round(size));
    if (meta == MAP_FAILED) {
        /* Saved before close and free, which may change errno. */
        int err = -errno;
        close(memfd);
        free(bo);
        return err;
    }
    bo->dev = dev;
    bo->memfd = memfd;
    bo->size = size;
    bo->meta = meta;
    bo->handle = atomic_fetch_add(&dev->next_handle, 1);
    pthread_mutex_init(&bo->lock, NULL);
    atomic_fetch_add(&g_live_bos, 1);
    *out_bo = bo;
    return 0;
}

static int create_bo(struct drm_talmora *dev, uint32_t flags, uint64_t size, int with_ts,
                     struct drm_talmora_bo **out_bo) {
    if (out_bo == NULL)
        return -EINVAL;
    *out_bo = NULL;
    int err = count_call(TLM_DRM_OP_BO_CREATE);
    /* The arguments are recorded before any error return below, so tests can inspect a request
       that was rejected or made to fail. */
    pthread_mutex_lock(&g_ctl_lock);
    g_last_flags = flags;
    g_last_size = size;
    g_last_with_ts = with_ts;
    pthread_mutex_unlock(&g_ctl_lock);
    if (err != 0)
        return err;
    if (dev == NULL || size == 0 || size > MAX_BO_BYTES)
        return -EINVAL;
    int memfd = memfd_create("drm_talmora_bo", MFD_CLOEXEC);
    if (memfd < 0)
        return -errno;
    /* For a size of 5000 the file is 8192 + 4096 = 12288 bytes long, the same total that import
       checks for. */
    if (ftruncate(memfd, (off_t)(page_round(size) + META_BYTES)) != 0) {
        err = -errno;
        close(memfd);
        return err;
    }
    struct drm_talmora_bo *bo;
    /* From here wrap_bo owns memfd and closes it on failure, so closing it here as well would be a
       double close. */
    err = wrap_bo(dev, memfd, size, &bo);
    if (err != 0)
        return err;
    /* Import accepts the file only once both the magic and the size are in place. */
    bo->meta->magic = META_MAGIC;
    bo->meta->size = size;
    bo->meta->with_ts = (uint32_t)with_ts;
    *out_bo = bo;
    return 0;
}

TLM_EXPORT int drm_talmora_bo_create(struct drm_talmora *dev, uint32_t flags, uint64_t size,
                                     struct drm_talmora_bo **out_bo) {
    return create_bo(dev, flags, size, 0, out_bo);
}

TLM_EXPORT int drm_talmora_bo_create_with_ts(struct drm_talmora *dev, uint32_t flags, uint64_t size,
                                             struct drm_talmora_bo **out_bo) {
    return create_bo(dev, flags, size, 1, out_bo);
}

TLM_EXPORT int drm_talmora_bo_import_from_fd(struct drm_talmora *dev, int fd,
                                             struct drm_talmora_bo **out_bo) {
    struct stat st;
    struct bo_meta meta;
    if (out_bo == NULL)
        return -EINVAL;
    *out_bo = NULL;
    int err = count_call(TLM_DRM_OP_IMPORT);
    if (err != 0)
        return err;
    if (dev == NULL)
        return -EINVAL;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -EBADF;
    /* An exported object is a page-rounded buffer followed by one metadata
     * page; anything else is not ours. */
    if (st.st_size < (off_t)(2 * META_BYTES) || (st.st_size % META_BYTES) != 0)
        return -EINVAL;
    /* The last page is read into a local copy and checked before anything is mapped. */
    if (pread(fd, &meta, sizeof(meta), st.st_size - META_BYTES) != (ssize_t)sizeof(meta))
        return -EINVAL;
    /* Checking the size limit first keeps page_round from overflowing. The exact total then proves
       that the metadata page lies where wrap_bo will map it: a recorded size of 5000 needs a file
       of 12288 bytes. */
    if (meta.magic != META_MAGIC || meta.size == 0 || meta.size > MAX_BO_BYTES ||
        page_round(meta.size) + META_BYTES != (uint64_t)st.st_size)
        return -EINVAL;
    /* The object gets its own duplicate, so the caller keeps ownership of fd and may close it
       afterwards. */
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return -errno;
    return wrap_bo(dev, own, meta.size, out_bo);
}

TLM_EXPORT int drm_talmora_bo_export_to_fd(struct drm_talmora_bo *bo, int *out_fd) {
    if (out_fd == NULL)
        return -EINVAL;
    *out_fd = -1;
    int err = count_call(TLM_DRM_OP_EXPORT);
    if (err != 0)
        return err;
    if (bo == NULL)
        return -EINVAL;
    /* The caller owns the duplicate. It keeps the memory alive even after this object is
       destroyed. */
    int fd = fcntl(bo->memfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    *out_fd = fd;
    return 0;
}

/* Also removes the CPU mapping, so pointers obtained from drm_talmora_bo_mmap become invalid. The
   memory itself lasts while another descriptor or mapping refers to it. */
TLM_EXPORT void drm_talmora_bo_destroy(struct drm_talmora_bo *bo) {
    if (bo == NULL)
        return;
    if (bo->addr != NULL)
        munmap(bo->addr, bo->size);
    munmap(bo->meta, META_BYTES);
    close(bo->memfd);
    pthread_mutex_destroy(&bo->lock);
    atomic_fetch_sub(&g_live_bos, 1);
    free(bo);
}

TLM_EXPORT uint32_t drm_talmora_bo_get_handle(const struct drm_talmora_bo *bo) {
    return bo != NULL ? bo->handle : 0;
}

TLM_EXPORT uint64_t drm_talmora_bo_get_size(const struct drm_talmora_bo *bo) {
    return bo != NULL ? bo->size : 0;
}

TLM_EXPORT int drm_talmora_bo_mmap(struct drm_talmora_bo *bo, void **out_addr) {
    if (bo == NULL || out_addr == NULL)
        return -EINVAL;
    int err = 0;
    pthread_mutex_lock(&bo->lock);
    /* Only calls that find no mapping are counted and can be made to fail; later ones return the
       stored address. After a failure addr stays NULL, so the caller receives NULL with the error
       and the next call tries again. */
    if (bo->addr == NULL) {
        err = count_call(TLM_DRM_OP_MMAP);
        if (err == 0) {
            void *p = mmap(NULL, bo->size, PROT_READ | PROT_WRITE, MAP_SHARED, bo->memfd, 0);
            if (p == MAP_FAILED)
                err = -errno;
            else {
                bo->addr = p;
                atomic_fetch_add(&g_mmaps, 1);
            }
        }
    }
    *out_addr = bo->addr;
    pthread_mutex_unlock(&bo->lock);
    return err;
}

TLM_EXPORT int drm_talmora_bo_set_tiling(struct drm_talmora_bo *bo,
                                         const struct drm_talmora_bo_tiling *tiling) {
    if (bo == NULL || tiling == NULL)
        return -EINVAL;
    pthread_mutex_lock(&bo->lock);
    /* Stored in the shared page rather than in the object, so importers of the buffer read the
       same tiling. */
    bo->meta->tiling = *tiling;
    pthread_mutex_unlock(&bo->lock);
    return 0;
}

TLM_EXPORT int drm_talmora_bo_get_tiling(struct drm_talmora_bo *bo,
                                         struct drm_talmora_bo_tiling *tiling) {
    if (bo == NULL || tiling == NULL)
        return -EINVAL;
    pthread_mutex_lock(&bo->lock);
    *tiling = bo->meta->tiling;
    pthread_mutex_unlock(&bo->lock);
    return 0;
}

TLM_EXPORT int drm_talmora_bo_inc_timestamp(struct drm_talmora_bo *bo, uint64_t *out) {
    if (bo == NULL)
        return -EINVAL;
    /* Counts calls in this process only, whereas the timestamp itself lives in the shared page and
       also advances through other importers. */
    atomic_fetch_add(&g_timestamps, 1);
    /* The metadata page is shared by every importer: advance it atomically. */
    uint64_t v = __atomic_add_fetch(&bo->meta->timestamp, 1, __ATOMIC_SEQ_CST);
    if (out != NULL)
        *out = v;
    return 0;
}

TLM_EXPORT int drm_talmora_bo_query(struct drm_talmora_bo *bo, int query, uint64_t *value) {
    if (bo == NULL || value == NULL)
        return -EINVAL;
    switch (query) {
    case DRM_TALMORA_QUERY_POOL:
        *value = __atomic_load_n(&bo->meta->pool, __ATOMIC_SEQ_CST);
        return 0;
    case DRM_TALMORA_QUERY_SIZE:
        *value = bo->size;
        return 0;
    default:
        return -EINVAL;
    }
}

/* Reports the numbers stored by tlm_drm_set_node, or 0 if none were set. Either output may be
   NULL, and no reference count is changed. */
TLM_EXPORT int drm_talmora_bo_ref_node(struct drm_talmora_bo *bo, uint32_t *node,
                                       uint32_t *ts_node) {
    if (bo == NULL)
        return -EINVAL;
    if (node != NULL)
        *node = __atomic_load_n(&bo->meta->node, __ATOMIC_SEQ_CST);
    if (ts_node != NULL)
        *ts_node = __atomic_load_n(&bo->meta->ts_node, __ATOMIC_SEQ_CST);
    return 0;
}

/* ---- test control ---- */

TLM_EXPORT void tlm_drm_reset(void) {
    pthread_mutex_lock(&g_ctl_lock);
    for (int i = 0; i < TLM_DRM_OP_COUNT; i++) {
        atomic_store(&g_calls[i], 0);
        g_fail_at[i] = 0;
        g_fail_err[i] = 0;
    }
    /* The live device and object counts are left alone, since they track objects that still exist
       and would go negative when those are destroyed. */
    atomic_store(&g_mmaps, 0);
    atomic_store(&g_timestamps, 0);
    g_last_flags = 0;
    g_last_size = 0;
    g_last_with_ts = 0;
    g_last_device_fd = -1;
    pthread_mutex_unlock(&g_ctl_lock);
}

TLM_EXPORT void tlm_drm_fail_nth(enum tlm_drm_op op, int nth, int err) {
    if ((int)op < 0 || op >= TLM_DRM_OP_COUNT || nth < 1)
        return;
    pthread_mutex_lock(&g_ctl_lock);
    /* Counts from now: with 3 calls already made, nth = 2 arms call number 5. Arming the same
       operation again replaces the earlier request. */
    g_fail_at[op] = atomic_load(&g_calls[op]) + nth;
    /* Callers of the library expect negative errno values, so zero or a positive err becomes -EIO. */
    g_fail_err[op] = err < 0 ? err : -EIO;
    pthread_mutex_unlock(&g_ctl_lock);
}

TLM_EXPORT int tlm_drm_call_count(enum tlm_drm_op op) {
    if ((int)op < 0 || op >= TLM_DRM_OP_COUNT)
        return 0;
    return atomic_load(&g_calls[op]);
}

TLM_EXPORT int tlm_drm_live_devices(void) {
    return atomic_load(&g_live_devices);
}
TLM_EXPORT int tlm_drm_live_bos(void) {
    return atomic_load(&g_live_bos);
}
TLM_EXPORT int tlm_drm_mmap_count(void) {
    return atomic_load(&g_mmaps);
}
TLM_EXPORT int tlm_drm_timestamp_count(void) {
    return atomic_load(&g_timestamps);
}

TLM_EXPORT void tlm_drm_last_create(uint32_t *flags, uint64_t *size, int *with_ts) {
    pthread_mutex_lock(&g_ctl_lock);
    if (flags != NULL)
        *flags = g_last_flags;
    if (size != NULL)
        *size = g_last_size;
    if (with_ts != NULL)
        *with_ts = g_last_with_ts;
    pthread_mutex_unlock(&g_ctl_lock);
}

TLM_EXPORT int tlm_drm_last_device_fd(void) {
    pthread_mutex_lock(&g_ctl_lock);
    int fd = g_last_device_fd;
    pthread_mutex_unlock(&g_ctl_lock);
    return fd;
}

TLM_EXPORT int tlm_drm_set_node(struct drm_talmora_bo *bo, uint64_t pool, uint32_t node,
                                uint32_t ts_node) {
    if (bo == NULL)
        return -EINVAL;
    /* Written to the shared page, so the values are also seen through other imports of this
       buffer. */
    __atomic_store_n(&bo->meta->pool, pool, __ATOMIC_SEQ_CST);
    __atomic_store_n(&bo->meta->node, node, __ATOMIC_SEQ_CST);
    __atomic_store_n(&bo->meta->ts_node, ts_node, __ATOMIC_SEQ_CST);
    return 0;
}
