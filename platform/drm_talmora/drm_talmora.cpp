/* libdrm_talmora stand-in on memfd: see drm_talmora.h. */
#include "drm_talmora.h"
#include "drm_talmora_testctl.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Each buffer object is a memfd holding the page-rounded buffer bytes followed by one metadata
// page, so sharing the descriptor shares both. Creation sizes a new file, import checks an
// existing one with read_meta, and both then go through wrap_bo, which builds the process-local
// object around a descriptor it owns. The metadata page is common to all processes holding the
// object, while the handle, CPU mapping and mutex belong to one process-local object. Global
// counters and planned failures sit beside this: count_call consults them in the operations that
// can be made to fail, and the tlm_drm_ functions set and read them.
#define TLM_EXPORT __attribute__((visibility("default")))

/* Metadata page stored after the (page-rounded) buffer bytes of each file. */
constexpr uint32_t META_MAGIC = 0x424D4C54u; /* "TLMB" */
// Also the rounding unit of page_round, whose mask only works while this is a power of two. The
// metadata page is mapped at a multiple of it, as mmap needs a page-aligned offset.
constexpr uint32_t META_BYTES = 4096u;
/* Largest object the stand-in creates: far above any graphics buffer, and
 * small enough that size + metadata never overflows. */
constexpr uint64_t MAX_BO_BYTES = UINT64_C(1) << 40;

// File layout seen by every process that imports the object, so it must fit in META_BYTES and keep
// the same field order for all of them. Fields that create_bo does not write start as zero,
// because ftruncate extends a file with zero bytes.
struct bo_meta {
    uint32_t magic;
    uint32_t with_ts;
    uint64_t size;
    struct drm_talmora_bo_tiling tiling;
    uint64_t timestamp;
    uint64_t pool;
    // 0 means no stored node, which makes drm_talmora_bo_ref_node turn to the GPU library if it is
    // loaded.
    uint32_t node;
    uint32_t ts_node;
};

struct drm_talmora {
    // Borrowed from the caller: drm_talmora_close frees the device but leaves this descriptor
    // open.
    int fd;
    // Starts at 1, so that 0 stays free as the handle reported for a null object.
    uint32_t next_handle; /* next GEM handle; atomic */
};

struct drm_talmora_bo {
    struct drm_talmora *dev;
    // Owned by this object and closed in drm_talmora_bo_destroy; for an import it is a duplicate
    // of the caller's descriptor.
    int memfd;
    uint32_t handle;
    // The size as requested, not rounded; the offset of the metadata page is page_round of it.
    uint64_t size;
    struct bo_meta *meta; /* shared mapping of the metadata page */
    void *addr;           /* CPU mapping, nullptr until mapped */
    pthread_mutex_t lock; /* guards addr */
};

// Guards the failure tables and the g_last_ records; the counters are atomics and are also changed
// without it.
static pthread_mutex_t g_ctl_lock = PTHREAD_MUTEX_INITIALIZER;
static std::atomic<int> g_calls[TLM_DRM_OP_COUNT];
static int g_fail_at[TLM_DRM_OP_COUNT]; /* call number that fails, 0 none */
static int g_fail_err[TLM_DRM_OP_COUNT];
static std::atomic<int> g_live_devices;
static std::atomic<int> g_live_bos;
// Counts successful mappings of buffer bytes; the metadata mapping made in wrap_bo is not
// included.
static std::atomic<int> g_mmaps;
static std::atomic<int> g_timestamps;
static uint32_t g_last_flags;
static uint64_t g_last_size;
static int g_last_with_ts;
static int g_last_device_fd = -1;

/* Counts a call of `op`; returns the injected error for it, or 0. */
static int count_call(enum tlm_drm_op op) {
    // fetch_add returns the old count, so n is the 1-based number of this call: after 4 calls, n
    // is 5 and matches a g_fail_at of 5.
    int n = g_calls[op].fetch_add(1) + 1;
    int err = 0;
    pthread_mutex_lock(&g_ctl_lock);
    if (g_fail_at[op] != 0 && g_fail_at[op] == n) {
        err = g_fail_err[op];
        // A planned failure fires once; clearing the entry lets a retry succeed.
        g_fail_at[op] = 0;
    }
    pthread_mutex_unlock(&g_ctl_lock);
    return err;
}

static uint64_t page_round(uint64_t v) {
    // For 10000: 10000 + 4095 = 14095, and clearing the low 12 bits gives 12288. An exact multiple
    // such as 4096 stays as it is.
    return (v + META_BYTES - 1) & ~static_cast<uint64_t>(META_BYTES - 1);
}

TLM_EXPORT int drm_talmora_create(int fd, struct drm_talmora **out_dev) {
    struct stat st;
    if (out_dev == nullptr)
        return -EINVAL;
    *out_dev = nullptr;
    // Counted before the descriptor is checked, so a call with a bad fd still counts and an
    // injected error wins over -EBADF.
    int err = count_call(TLM_DRM_OP_CREATE);
    if (err != 0)
        return err;
    // fstat serves only to prove that the descriptor is open; its result is not looked at, so any
    // kind of file will do.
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
    // calloc leaves addr null, which drm_talmora_bo_mmap takes to mean that the buffer is not
    // mapped yet.
    auto *bo = static_cast<struct drm_talmora_bo *>(calloc(1, sizeof(struct drm_talmora_bo)));
    if (bo == nullptr) {
        // The descriptor belongs to this function from entry, so each failure path closes it and
        // callers must not close it again.
        close(memfd);
        return -ENOMEM;
    }
    void *meta = mmap(nullptr, META_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, memfd,
                      static_cast<off_t>(page_round(size)));
    if (meta == MAP_FAILED) {
        // errno is saved first because close and free may change it.
        int err = -errno;
        close(memfd);
        free(bo);
        return err;
    }
    bo->dev = dev;
    bo->memfd = memfd;
    bo->size = size;
    bo->meta = static_cast<struct bo_meta *>(meta);
    // Relaxed order is enough, since only the uniqueness of the number matters and no other data
    // is published through it.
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
    // The call is counted and its arguments recorded before any of them is checked, so tests can
    // see what a failed creation was given.
    int err = count_call(TLM_DRM_OP_BO_CREATE);
    pthread_mutex_lock(&g_ctl_lock);
    g_last_flags = flags;
    g_last_size = size;
    g_last_with_ts = with_ts;
    pthread_mutex_unlock(&g_ctl_lock);
    if (err != 0)
        return err;
    // Size 0 is refused here, and read_meta likewise rejects a stored size of 0.
    if (dev == nullptr || size == 0 || size > MAX_BO_BYTES)
        return -EINVAL;
    int memfd = memfd_create("drm_talmora_bo", MFD_CLOEXEC);
    if (memfd < 0)
        return -errno;
    // For 10000 bytes the file becomes 12288 + 4096 = 16384 bytes long.
    if (ftruncate(memfd, static_cast<off_t>(page_round(size) + META_BYTES)) != 0) {
        err = -errno;
        close(memfd);
        return err;
    }
    struct drm_talmora_bo *bo;
    // No cleanup is needed on failure, as wrap_bo has already closed the memfd.
    err = wrap_bo(dev, memfd, size, &bo);
    if (err != 0)
        return err;
    // These fields are filled before the object is handed out, so an export made from it already
    // passes the checks in read_meta.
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

/* Reads the metadata page of an exported object: 0, -EBADF for a bad fd,
 * -EINVAL for a file that is not an object of this library. */
static int read_meta(int fd, struct bo_meta *meta) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -EBADF;
    /* An exported object is a page-rounded buffer followed by one metadata
     * page; anything else is not ours. */
    if (st.st_size < static_cast<off_t>(2 * META_BYTES) || (st.st_size % META_BYTES) != 0)
        return -EINVAL;
    // pread leaves the file offset alone, which matters because duplicated descriptors share it.
    if (pread(fd, meta, sizeof(*meta), st.st_size - META_BYTES) !=
        static_cast<ssize_t>(sizeof(*meta)))
        return -EINVAL;
    // The stored size must account for the exact file length: 10000 fits only a 16384-byte file.
    // The upper bound is tested before the addition, so a huge stored size cannot wrap round to a
    // match.
    if (meta->magic != META_MAGIC || meta->size == 0 || meta->size > MAX_BO_BYTES ||
        page_round(meta->size) + META_BYTES != static_cast<uint64_t>(st.st_size))
        return -EINVAL;
    return 0;
}

TLM_EXPORT int drm_talmora_bo_import_from_fd(struct drm_talmora *dev, int fd,
                                             struct drm_talmora_bo **out_bo) {
    struct bo_meta meta;
    if (out_bo == nullptr)
        return -EINVAL;
    *out_bo = nullptr;
    int err = count_call(TLM_DRM_OP_IMPORT);
    if (err != 0)
        return err;
    if (dev == nullptr)
        return -EINVAL;
    err = read_meta(fd, &meta);
    if (err != 0)
        return err;
    // The object gets its own descriptor, so the caller may close fd straight after the import.
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return -errno;
    // wrap_bo takes over the duplicate even when it fails, and reuses the size that read_meta has
    // checked.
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
    // The duplicate names the same memory file, so it stays usable after this object is destroyed.
    int fd = fcntl(bo->memfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    *out_fd = fd;
    return 0;
}

TLM_EXPORT void drm_talmora_bo_destroy(struct drm_talmora_bo *bo) {
    if (bo == nullptr)
        return;
    // addr is set only once the buffer has been mapped, and the length must be the one given to
    // mmap.
    if (bo->addr != nullptr)
        munmap(bo->addr, bo->size);
    munmap(bo->meta, META_BYTES);
    // This drops only this object's hold on the file; its pages live on while another descriptor
    // or mapping refers to them.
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
    // The lock is held across both the check and the mmap call, so two threads mapping the same
    // object at once end up with one shared address.
    pthread_mutex_lock(&bo->lock);
    if (bo->addr == nullptr) {
        // Counted only when a mapping is really attempted: a call answered from addr neither
        // counts nor uses up a planned failure.
        err = count_call(TLM_DRM_OP_MMAP);
        if (err == 0) {
            void *p = mmap(nullptr, bo->size, PROT_READ | PROT_WRITE, MAP_SHARED, bo->memfd, 0);
            // On failure addr stays null, so the caller receives a null address and the next call
            // tries again.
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
    // Keeps threads using this object from seeing a half-copied tiling record.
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
    // Counts calls over all objects in this process, unlike the stored timestamp, which belongs to
    // one object and is shared by its importers.
    g_timestamps.fetch_add(1);
    /* The metadata page is shared by every importer: advance it atomically. */
    uint64_t v = __atomic_add_fetch(&bo->meta->timestamp, 1, __ATOMIC_SEQ_CST);
    if (out != nullptr)
        *out = v;
    return 0;
}

/* Node sharing with the GPU: when the GPU abstraction library (libKAL) is
 * loaded in the process, a buffer object's node is a GPU node over the same
 * memory-file pages, made by the GPU driver's wrap request (command 7 with
 * the file-descriptor flag). The library is found at run time so that
 * processes without a GPU (the allocator's tests) need none. */
typedef int32_t (*device_control_fn)(void *os, uint32_t code, void *in, uint32_t in_size, void *out,
                                     uint32_t out_size);
/* The pool the GPU reports for wrapped descriptors. */
constexpr uint64_t KAL_POOL_WRAPPED_FD = 7;
/* Driver request code, wrap command and its descriptor flag, request size. */
constexpr uint32_t KAL_IOCTL_DRIVER = 30000u;
constexpr uint32_t KAL_WRAP_COMMAND = 7u;
constexpr uint32_t KAL_WRAP_FD = 0x1000u;
constexpr uint32_t KAL_WRAP_BYTES = 96u;

static device_control_fn gpu_device_control(void) {
    // Returns null when no loaded library has the symbol. It is looked up on each use, so a
    // library loaded later is picked up.
    return reinterpret_cast<device_control_fn>(dlsym(RTLD_DEFAULT, "qxoOS_DeviceControl"));
}

/* A new GPU node over the object's bytes; the caller owns the node and
 * releases it with the GPU's release request. */
static int wrap_in_gpu(struct drm_talmora_bo *bo, uint32_t *node) {
    // One zeroed block carries both request and reply: the inputs go in at bytes 0, 4, 24, 40 and
    // 44, and the status and node come back at bytes 16 and 84.
    uint8_t block[KAL_WRAP_BYTES] = {};
    const uint32_t command = KAL_WRAP_COMMAND, hw3d = 2, fixed = 1, flags = KAL_WRAP_FD;
    const int32_t fd = bo->memfd;
    std::memcpy(block, &command, 4);
    std::memcpy(block + 4, &hw3d, 4);
    std::memcpy(block + 24, &fixed, 4);
    std::memcpy(block + 40, &flags, 4);
    std::memcpy(block + 44, &fd, 4);
    // The looked-up pointer is called without a check, so callers must first see that
    // gpu_device_control() is not null.
    const int32_t st =
        gpu_device_control()(nullptr, KAL_IOCTL_DRIVER, block, sizeof block, block, sizeof block);
    int32_t status;
    std::memcpy(&status, block + 16, 4);
    std::memcpy(node, block + 84, 4);
    // The call result, the status inside the block and a zero node each mean failure, and all are
    // reported as -ENOMEM.
    if (st < 0 || status < 0 || *node == 0)
        return -ENOMEM;
    return 0;
}

TLM_EXPORT int drm_talmora_bo_query(struct drm_talmora_bo *bo, int query, uint64_t *value) {
    if (bo == nullptr || value == nullptr)
        return -EINVAL;
    switch (query) {
    case DRM_TALMORA_QUERY_POOL:
        *value = __atomic_load_n(&bo->meta->pool, __ATOMIC_SEQ_CST);
        // A pool stored in the metadata wins; the fallback applies only when it is 0 and the GPU
        // library is present.
        if (*value == 0 && gpu_device_control() != nullptr)
            *value = KAL_POOL_WRAPPED_FD;
        return 0;
    case DRM_TALMORA_QUERY_SIZE:
        *value = bo->size;
        return 0;
    default:
        // An unknown query leaves *value untouched.
        return -EINVAL;
    }
}

TLM_EXPORT int drm_talmora_bo_ref_node(struct drm_talmora_bo *bo, uint32_t *node,
                                       uint32_t *ts_node) {
    if (bo == nullptr)
        return -EINVAL;
    uint32_t n = __atomic_load_n(&bo->meta->node, __ATOMIC_SEQ_CST);
    // A stored node is returned as it is and no GPU node is made, so only the path through
    // wrap_in_gpu gives the caller something to release.
    if (n == 0 && gpu_device_control() != nullptr) {
        int err = wrap_in_gpu(bo, &n);
        if (err != 0)
            return err;
    }
    if (node != nullptr)
        *node = n;
    // Comes only from the metadata, so it is 0 unless tlm_drm_set_node has stored one, even when
    // the buffer node was just made by the GPU.
    if (ts_node != nullptr)
        *ts_node = __atomic_load_n(&bo->meta->ts_node, __ATOMIC_SEQ_CST);
    return 0;
}

/* ---- test control ---- */

TLM_EXPORT int tlm_drm_payload_size(int fd, uint64_t *size) {
    struct bo_meta meta;
    if (size == nullptr)
        return -EINVAL;
    // Gives the size from the metadata rather than the file length: 10000, not 16384. On failure
    // *size is left alone.
    int err = read_meta(fd, &meta);
    if (err == 0)
        *size = meta.size;
    return err;
}

TLM_EXPORT void tlm_drm_reset(void) {
    pthread_mutex_lock(&g_ctl_lock);
    for (int i = 0; i < TLM_DRM_OP_COUNT; i++) {
        g_calls[i].store(0);
        g_fail_at[i] = 0;
        g_fail_err[i] = 0;
    }
    // The live device and object counts are not cleared, since existing objects will still
    // subtract from them when destroyed.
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
    // Turns a relative number into the absolute one that count_call compares: after 3 calls, nth 2
    // gives 5. A later plan for the same operation replaces this one.
    g_fail_at[op] = g_calls[op].load() + nth;
    // A value that is not negative becomes -EIO, because count_call uses 0 to say that no failure
    // was planned.
    g_fail_err[op] = err < 0 ? err : -EIO;
    pthread_mutex_unlock(&g_ctl_lock);
}

TLM_EXPORT int tlm_drm_call_count(enum tlm_drm_op op) {
    // Keeps an out-of-range value from indexing past g_calls.
    if (static_cast<int>(op) < 0 || op >= TLM_DRM_OP_COUNT)
        return 0;
    return g_calls[op].load();
}

TLM_EXPORT int tlm_drm_live_devices(void) {
    return g_live_devices.load();
}
TLM_EXPORT int tlm_drm_live_bos(void) {
    // wrap_bo adds to this only after its last failure point, so failed creations and imports
    // leave no trace in it.
    return g_live_bos.load();
}
TLM_EXPORT int tlm_drm_mmap_count(void) {
    return g_mmaps.load();
}
TLM_EXPORT int tlm_drm_timestamp_count(void) {
    return g_timestamps.load();
}

TLM_EXPORT void tlm_drm_last_create(uint32_t *flags, uint64_t *size, int *with_ts) {
    // create_bo writes the three values under one hold of this lock, so the copies taken here
    // belong to the same creation.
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
    // Goes into the shared metadata page, so importers see it too. Storing 0 for pool or node
    // brings back the GPU fallback for it.
    __atomic_store_n(&bo->meta->pool, pool, __ATOMIC_SEQ_CST);
    __atomic_store_n(&bo->meta->node, node, __ATOMIC_SEQ_CST);
    __atomic_store_n(&bo->meta->ts_node, ts_node, __ATOMIC_SEQ_CST);
    return 0;
}
