/* libdrm_talmora stand-in on memfd: see drm_talmora.h. */
#include "drm_talmora.h"
#include "drm_talmora_testctl.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define TLM_EXPORT __attribute__((visibility("default")))

/* Metadata page stored after the (page-rounded) buffer bytes of each file. */
constexpr uint32_t META_MAGIC = 0x424D4C54u; /* "TLMB" */
constexpr uint32_t META_BYTES = 4096u;
/* Largest object the stand-in creates: far above any graphics buffer, and
 * small enough that size + metadata never overflows. */
constexpr uint64_t MAX_BO_BYTES = UINT64_C(1) << 40;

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
    int fd;
    uint32_t next_handle; /* next GEM handle; atomic */
};

struct drm_talmora_bo {
    struct drm_talmora *dev;
    int memfd;
    uint32_t handle;
    uint64_t size;
    struct bo_meta *meta; /* shared mapping of the metadata page */
    void *addr;           /* CPU mapping, nullptr until mapped */
    pthread_mutex_t lock; /* guards addr */
};

static pthread_mutex_t g_ctl_lock = PTHREAD_MUTEX_INITIALIZER;
static std::atomic<int> g_calls[TLM_DRM_OP_COUNT];
static int g_fail_at[TLM_DRM_OP_COUNT]; /* call number that fails, 0 none */
static int g_fail_err[TLM_DRM_OP_COUNT];
static std::atomic<int> g_live_devices;
static std::atomic<int> g_live_bos;
static std::atomic<int> g_mmaps;
static std::atomic<int> g_timestamps;
static uint32_t g_last_flags;
static uint64_t g_last_size;
static int g_last_with_ts;
static int g_last_device_fd = -1;

/* Counts a call of `op`; returns the injected error for it, or 0. */
static int count_call(enum tlm_drm_op op) {
    int n = g_calls[op].fetch_add(1) + 1;
    int err = 0;
    pthread_mutex_lock(&g_ctl_lock);
    if (g_fail_at[op] != 0 && g_fail_at[op] == n) {
        err = g_fail_err[op];
        g_fail_at[op] = 0;
    }
    pthread_mutex_unlock(&g_ctl_lock);
    return err;
}

static uint64_t page_round(uint64_t v) {
    return (v + META_BYTES - 1) & ~static_cast<uint64_t>(META_BYTES - 1);
}

TLM_EXPORT int drm_talmora_create(int fd, struct drm_talmora **out_dev) {
    struct stat st;
    if (out_dev == nullptr)
        return -EINVAL;
    *out_dev = nullptr;
    int err = count_call(TLM_DRM_OP_CREATE);
    if (err != 0)
        return err;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -EBADF;
    auto *dev = static_cast<struct drm_talmora *>(calloc(1, sizeof(struct drm_talmora)));
    if (dev == nullptr)
        return -ENOMEM;
    dev->fd = fd;
    dev->next_handle = 1;
    g_live_devices.fetch_add(1);
    pthread_mutex_lock(&g_ctl_lock);
    g_last_device_fd = fd;
    pthread_mutex_unlock(&g_ctl_lock);
    *out_dev = dev;
    return 0;
}

TLM_EXPORT void drm_talmora_close(struct drm_talmora *dev) {
    if (dev == nullptr)
        return;
    g_live_devices.fetch_sub(1);
    free(dev);
}

/* Builds the process-local object around `memfd` (taken over). */
static int wrap_bo(struct drm_talmora *dev, int memfd, uint64_t size,
                   struct drm_talmora_bo **out_bo) {
    auto *bo = static_cast<struct drm_talmora_bo *>(calloc(1, sizeof(struct drm_talmora_bo)));
    if (bo == nullptr) {
        close(memfd);
        return -ENOMEM;
    }
    void *meta = mmap(nullptr, META_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, memfd,
                      static_cast<off_t>(page_round(size)));
    if (meta == MAP_FAILED) {
        int err = -errno;
        close(memfd);
        free(bo);
        return err;
    }
    bo->dev = dev;
    bo->memfd = memfd;
    bo->size = size;
    bo->meta = static_cast<struct bo_meta *>(meta);
    bo->handle = __atomic_fetch_add(&dev->next_handle, 1, __ATOMIC_RELAXED);
    pthread_mutex_init(&bo->lock, nullptr);
    g_live_bos.fetch_add(1);
    *out_bo = bo;
    return 0;
}

static int create_bo(struct drm_talmora *dev, uint32_t flags, uint64_t size, int with_ts,
                     struct drm_talmora_bo **out_bo) {
    if (out_bo == nullptr)
        return -EINVAL;
    *out_bo = nullptr;
    int err = count_call(TLM_DRM_OP_BO_CREATE);
    pthread_mutex_lock(&g_ctl_lock);
    g_last_flags = flags;
    g_last_size = size;
    g_last_with_ts = with_ts;
    pthread_mutex_unlock(&g_ctl_lock);
    if (err != 0)
        return err;
    if (dev == nullptr || size == 0 || size > MAX_BO_BYTES)
        return -EINVAL;
    int memfd = memfd_create("drm_talmora_bo", MFD_CLOEXEC);
    if (memfd < 0)
        return -errno;
    if (ftruncate(memfd, static_cast<off_t>(page_round(size) + META_BYTES)) != 0) {
        err = -errno;
        close(memfd);
        return err;
    }
    struct drm_talmora_bo *bo;
    err = wrap_bo(dev, memfd, size, &bo);
    if (err != 0)
        return err;
    bo->meta->magic = META_MAGIC;
    bo->meta->size = size;
    bo->meta->with_ts = static_cast<uint32_t>(with_ts);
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
    if (out_bo == nullptr)
        return -EINVAL;
    *out_bo = nullptr;
    int err = count_call(TLM_DRM_OP_IMPORT);
    if (err != 0)
        return err;
    if (dev == nullptr)
        return -EINVAL;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -EBADF;
    /* An exported object is a page-rounded buffer followed by one metadata
     * page; anything else is not ours. */
    if (st.st_size < static_cast<off_t>(2 * META_BYTES) || (st.st_size % META_BYTES) != 0)
        return -EINVAL;
    if (pread(fd, &meta, sizeof(meta), st.st_size - META_BYTES) !=
        static_cast<ssize_t>(sizeof(meta)))
        return -EINVAL;
    if (meta.magic != META_MAGIC || meta.size == 0 || meta.size > MAX_BO_BYTES ||
        page_round(meta.size) + META_BYTES != static_cast<uint64_t>(st.st_size))
        return -EINVAL;
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return -errno;
    return wrap_bo(dev, own, meta.size, out_bo);
}

TLM_EXPORT int drm_talmora_bo_export_to_fd(struct drm_talmora_bo *bo, int *out_fd) {
    if (out_fd == nullptr)
        return -EINVAL;
    *out_fd = -1;
    int err = count_call(TLM_DRM_OP_EXPORT);
    if (err != 0)
        return err;
    if (bo == nullptr)
        return -EINVAL;
    int fd = fcntl(bo->memfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    *out_fd = fd;
    return 0;
}

TLM_EXPORT void drm_talmora_bo_destroy(struct drm_talmora_bo *bo) {
    if (bo == nullptr)
        return;
    if (bo->addr != nullptr)
        munmap(bo->addr, bo->size);
    munmap(bo->meta, META_BYTES);
    close(bo->memfd);
    pthread_mutex_destroy(&bo->lock);
    g_live_bos.fetch_sub(1);
    free(bo);
}

TLM_EXPORT uint32_t drm_talmora_bo_get_handle(const struct drm_talmora_bo *bo) {
    return bo != nullptr ? bo->handle : 0;
}

TLM_EXPORT uint64_t drm_talmora_bo_get_size(const struct drm_talmora_bo *bo) {
    return bo != nullptr ? bo->size : 0;
}

TLM_EXPORT int drm_talmora_bo_mmap(struct drm_talmora_bo *bo, void **out_addr) {
    if (bo == nullptr || out_addr == nullptr)
        return -EINVAL;
    int err = 0;
    pthread_mutex_lock(&bo->lock);
    if (bo->addr == nullptr) {
        err = count_call(TLM_DRM_OP_MMAP);
        if (err == 0) {
            void *p = mmap(nullptr, bo->size, PROT_READ | PROT_WRITE, MAP_SHARED, bo->memfd, 0);
            if (p == MAP_FAILED)
                err = -errno;
            else {
                bo->addr = p;
                g_mmaps.fetch_add(1);
            }
        }
    }
    *out_addr = bo->addr;
    pthread_mutex_unlock(&bo->lock);
    return err;
}

TLM_EXPORT int drm_talmora_bo_set_tiling(struct drm_talmora_bo *bo,
                                         const struct drm_talmora_bo_tiling *tiling) {
    if (bo == nullptr || tiling == nullptr)
        return -EINVAL;
    pthread_mutex_lock(&bo->lock);
    bo->meta->tiling = *tiling;
    pthread_mutex_unlock(&bo->lock);
    return 0;
}

TLM_EXPORT int drm_talmora_bo_get_tiling(struct drm_talmora_bo *bo,
                                         struct drm_talmora_bo_tiling *tiling) {
    if (bo == nullptr || tiling == nullptr)
        return -EINVAL;
    pthread_mutex_lock(&bo->lock);
    *tiling = bo->meta->tiling;
    pthread_mutex_unlock(&bo->lock);
    return 0;
}

TLM_EXPORT int drm_talmora_bo_inc_timestamp(struct drm_talmora_bo *bo, uint64_t *out) {
    if (bo == nullptr)
        return -EINVAL;
    g_timestamps.fetch_add(1);
    /* The metadata page is shared by every importer: advance it atomically. */
    uint64_t v = __atomic_add_fetch(&bo->meta->timestamp, 1, __ATOMIC_SEQ_CST);
    if (out != nullptr)
        *out = v;
    return 0;
}

TLM_EXPORT int drm_talmora_bo_query(struct drm_talmora_bo *bo, int query, uint64_t *value) {
    if (bo == nullptr || value == nullptr)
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

TLM_EXPORT int drm_talmora_bo_ref_node(struct drm_talmora_bo *bo, uint32_t *node,
                                       uint32_t *ts_node) {
    if (bo == nullptr)
        return -EINVAL;
    if (node != nullptr)
        *node = __atomic_load_n(&bo->meta->node, __ATOMIC_SEQ_CST);
    if (ts_node != nullptr)
        *ts_node = __atomic_load_n(&bo->meta->ts_node, __ATOMIC_SEQ_CST);
    return 0;
}

/* ---- test control ---- */

TLM_EXPORT void tlm_drm_reset(void) {
    pthread_mutex_lock(&g_ctl_lock);
    for (int i = 0; i < TLM_DRM_OP_COUNT; i++) {
        g_calls[i].store(0);
        g_fail_at[i] = 0;
        g_fail_err[i] = 0;
    }
    g_mmaps.store(0);
    g_timestamps.store(0);
    g_last_flags = 0;
    g_last_size = 0;
    g_last_with_ts = 0;
    g_last_device_fd = -1;
    pthread_mutex_unlock(&g_ctl_lock);
}

TLM_EXPORT void tlm_drm_fail_nth(enum tlm_drm_op op, int nth, int err) {
    if (static_cast<int>(op) < 0 || op >= TLM_DRM_OP_COUNT || nth < 1)
        return;
    pthread_mutex_lock(&g_ctl_lock);
    g_fail_at[op] = g_calls[op].load() + nth;
    g_fail_err[op] = err < 0 ? err : -EIO;
    pthread_mutex_unlock(&g_ctl_lock);
}

TLM_EXPORT int tlm_drm_call_count(enum tlm_drm_op op) {
    if (static_cast<int>(op) < 0 || op >= TLM_DRM_OP_COUNT)
        return 0;
    return g_calls[op].load();
}

TLM_EXPORT int tlm_drm_live_devices(void) {
    return g_live_devices.load();
}
TLM_EXPORT int tlm_drm_live_bos(void) {
    return g_live_bos.load();
}
TLM_EXPORT int tlm_drm_mmap_count(void) {
    return g_mmaps.load();
}
TLM_EXPORT int tlm_drm_timestamp_count(void) {
    return g_timestamps.load();
}

TLM_EXPORT void tlm_drm_last_create(uint32_t *flags, uint64_t *size, int *with_ts) {
    pthread_mutex_lock(&g_ctl_lock);
    if (flags != nullptr)
        *flags = g_last_flags;
    if (size != nullptr)
        *size = g_last_size;
    if (with_ts != nullptr)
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
    if (bo == nullptr)
        return -EINVAL;
    __atomic_store_n(&bo->meta->pool, pool, __ATOMIC_SEQ_CST);
    __atomic_store_n(&bo->meta->node, node, __ATOMIC_SEQ_CST);
    __atomic_store_n(&bo->meta->ts_node, ts_node, __ATOMIC_SEQ_CST);
    return 0;
}
