/* Buffer handles, size rules and buffer-object records of the allocator. */
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unistd.h>
#include <unordered_set>

#include <cutils/native_handle.h>

#include "gralloc_talmora_priv.h"
#include "gralloc_trace.h"
#include "tlm_export.h"

uint8_t gralloc_talmora_soc_kora6t = 0;

/* ---- process id ---- */

static pid_t g_pid;
static pthread_once_t g_pid_once = PTHREAD_ONCE_INIT;

static void pid_after_fork(void) {
    /* The child is a new process: records of the parent named in handles
     * must not be taken for its own. */
    __atomic_store_n(&g_pid, getpid(), __ATOMIC_RELAXED);
}

static void pid_init(void) {
    __atomic_store_n(&g_pid, getpid(), __ATOMIC_RELAXED);
    pthread_atfork(nullptr, nullptr, pid_after_fork);
}

pid_t gralloc_talmora_pid(void) {
    pthread_once(&g_pid_once, pid_init);
    return __atomic_load_n(&g_pid, __ATOMIC_RELAXED);
}

/* ---- live records ---- */

namespace {

/* Addresses of the records this process created and has not freed: a
 * record pointer read from a handle is followed only when it is here. A
 * hash set keeps the check constant-time however many buffers are live;
 * checks share the lock, adding and removing take it alone. */
struct live_records {
    std::shared_mutex lock;
    std::unordered_set<uintptr_t> set;
};

/* Never destroyed: a buffer call made while the process exits must still
 * find the set. */
live_records &live() {
    static live_records *const records = new live_records;
    return *records;
}

/* false when the set cannot grow (out of memory). */
bool live_add(const gralloc_talmora_bo_t *bo) {
    live_records &l = live();
    std::unique_lock<std::shared_mutex> guard(l.lock);
    try {
        l.set.insert(reinterpret_cast<uintptr_t>(bo));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void live_remove(const gralloc_talmora_bo_t *bo) {
    live_records &l = live();
    std::unique_lock<std::shared_mutex> guard(l.lock);
    l.set.erase(reinterpret_cast<uintptr_t>(bo));
}

bool live_contains(uint64_t addr) {
    live_records &l = live();
    std::shared_lock<std::shared_mutex> guard(l.lock);
    return l.set.count(static_cast<uintptr_t>(addr)) != 0;
}

} // namespace

int gralloc_talmora_live_records(void) {
    live_records &l = live();
    std::shared_lock<std::shared_mutex> guard(l.lock);
    return static_cast<int>(l.set.size());
}

/* ---- handle checks ---- */

gralloc_talmora_handle_t *gralloc_talmora_handle_check(buffer_handle_t handle, const char *caller,
                                                       int line) {
    GT_SCOPE(s);
    s.fn = caller;
    if (handle == nullptr) {
        gt_error(&s, line, "%s(%d): invalid handle: version=%d, numInts=%d, numFds=%d, magic=%x",
                 "gralloc_talmora_bo_from_handle", line, 0, 0, 0, 0);
        return nullptr;
    }
    const gralloc_talmora_handle_t *gh = reinterpret_cast<const gralloc_talmora_handle_t *>(handle);
    /* The fd and int counts are checked before the magic is read: a shorter
     * native handle from another allocator has no magic to read. */
    int counts_ok = handle->numFds == GRALLOC_TALMORA_HANDLE_NUM_FDS &&
                    handle->numInts == GRALLOC_TALMORA_HANDLE_NUM_INTS;
    if (handle->version != GRALLOC_TALMORA_HANDLE_VERSION || !counts_ok ||
        gh->magic != GRALLOC_TALMORA_HANDLE_MAGIC) {
        gt_error(&s, line, "%s(%d): invalid handle: version=%d, numInts=%d, numFds=%d, magic=%x",
                 "gralloc_talmora_bo_from_handle", line, handle->version, handle->numInts,
                 handle->numFds, counts_ok ? gh->magic : 0);
        return nullptr;
    }
    return const_cast<gralloc_talmora_handle_t *>(gh);
}

gralloc_talmora_bo_t *gralloc_talmora_record(const gralloc_talmora_handle_t *gh) {
    if (gh == nullptr)
        return nullptr;
    /* Threads of this process may register the same handle at once: the
     * pid/record pair is read and written atomically. */
    const uint64_t addr = __atomic_load_n(&gh->bo, __ATOMIC_ACQUIRE);
    const int32_t pid = __atomic_load_n(&gh->pid, __ATOMIC_ACQUIRE);
    if (addr == 0 || pid != gralloc_talmora_pid() || !live_contains(addr))
        return nullptr;
    gralloc_talmora_bo_t *bo =
        reinterpret_cast<gralloc_talmora_bo_t *>(static_cast<uintptr_t>(addr));
    return bo->magic == GRALLOC_TALMORA_BO_MAGIC ? bo : nullptr;
}

gralloc_talmora_bo_t *gralloc_talmora_handle_record(gralloc_talmora_t *drv, gt_scope *s,
                                                    buffer_handle_t handle, int line,
                                                    gralloc_talmora_handle_t **out_gh) {
    gralloc_talmora_handle_t *gh = gralloc_talmora_handle_check(handle, s->fn, line);
    if (gh == nullptr || drv == nullptr) {
        gt_fail(s, line, "invalid handle");
        return nullptr;
    }
    gralloc_talmora_bo_t *bo = gralloc_talmora_record(gh);
    if (bo == nullptr) {
        gt_fail(s, line, "invalid bo=%p",
                reinterpret_cast<void *>(
                    static_cast<uintptr_t>(__atomic_load_n(&gh->bo, __ATOMIC_RELAXED))));
        return nullptr;
    }
    *out_gh = gh;
    return bo;
}

/* ---- size rules ---- */

#define FMT_Y8 0x20203859
#define FMT_Y16 0x20363159
#define FMT_YV12 0x32315659

typedef struct format_bpp {
    int format;
    uint32_t bpp;
} format_bpp;

static const format_bpp k_format_bpp[] = {
    {1, 4},        /* RGBA 8888 */
    {2, 4},        /* RGBX 8888 */
    {5, 4},        /* BGRA 8888 */
    {43, 4},       /* RGBA 1010102 */
    {3, 4},        /* RGB 888, stored in 4 bytes */
    {22, 8},       /* RGBA FP16 */
    {4, 2},        /* RGB 565 */
    {20, 2},       /* YCbCr 422 interleaved */
    {32, 2},       /* RAW16 */
    {39, 2},       /* YCbCr 422 888 */
    {258, 2},      /* vendor 0x102 */
    {FMT_Y16, 2},  /* Y16 */
    {16, 1},       /* YCbCr 422 SP */
    {17, 1},       /* YCrCb 420 SP */
    {33, 1},       /* BLOB */
    {35, 1},       /* YCbCr 420 888 */
    {56, 1},       /* R 8 */
    {257, 1},      /* vendor 0x101 */
    {259, 1},      /* vendor 0x103 */
    {FMT_Y8, 1},   /* Y8 */
    {FMT_YV12, 1}, /* YV12 */
};

static uint32_t format_bpp_of(int format) {
    for (size_t i = 0; i < sizeof(k_format_bpp) / sizeof(k_format_bpp[0]); i++) {
        if (k_format_bpp[i].format == format)
            return k_format_bpp[i].bpp;
    }
    return 0;
}

static uint64_t align_up(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

TLM_EXPORT int gralloc_talmora_validate_buffer_size(native_handle_t *handle, uint32_t *size,
                                                    int *tiling, int *tile_status,
                                                    uint32_t *row_bytes) {
    GT_SCOPE(s);
    gralloc_talmora_handle_t *gh = gralloc_talmora_handle_check(handle, __func__, __LINE__);
    if (gh == nullptr)
        return -EINVAL;
    const uint64_t usage = gh->usage;
    const int format = gh->format;
    if (gh->width < 0 || gh->height < 0) {
        GT_ERROR(s, "invalid size w=%d h=%d", gh->width, gh->height);
        return -EINVAL;
    }
    const uint64_t w = static_cast<uint64_t>(gh->width);
    const uint64_t h = static_cast<uint64_t>(gh->height);

    uint64_t align_w, align_h;
    int tile_mode, ts;
    if (usage & GRALLOC_TALMORA_USAGE_TILED) {
        tile_mode = 4;
        align_w = align_h = 64;
        ts = (usage & GRALLOC_TALMORA_USAGE_TILE_STATUS) != 0;
    } else {
        tile_mode = 1;
        ts = 0;
        if ((usage & GRALLOC_USAGE_HW_FB) && (w % 16) != 0)
            align_w = align_h = 1;
        else {
            align_w = 16;
            align_h = 4;
        }
    }

    const uint32_t bpp = format_bpp_of(format);
    if (bpp == 0) {
        GT_ERROR(s, "unknown format=%x", format);
        return -1;
    }
    if (format == 3)
        GT_INFO(s, "Be careful!!! format=%x bpp=%d", format, bpp);

    /* Computed in 64 bits: row and height are checked against 32 bits
     * before they are multiplied, so no product overflows; the size itself
     * must fit the 32-bit size that callers and the size check carry. */
    const uint64_t row = align_up(w, align_w) * bpp;
    const uint64_t ah = align_up(h, align_h);
    if (row > UINT32_MAX || ah > UINT32_MAX) {
        GT_ERROR(s, "size too large: w=%d h=%d format=%x", gh->width, gh->height, format);
        return -EINVAL;
    }
    const uint64_t base = row * ah;
    uint64_t bytes;
    switch (format) {
    case 16:
        bytes = base * 2 + 64;
        break;
    case 17:
    case 35:
    case 259:
        bytes = base + base / 2 + 64;
        break;
    case 257:
    case FMT_YV12:
        /* luma rows plus two chroma planes of half width, 16-byte aligned */
        bytes = (row + ((row / 2 + 15) & ~UINT64_C(15))) * ah + 64;
        break;
    default:
        bytes = gralloc_talmora_soc_kora6t ? base : base + 64;
        break;
    }
    if (bytes > UINT32_MAX) {
        GT_ERROR(s, "size too large: w=%d h=%d format=%x", gh->width, gh->height, format);
        return -EINVAL;
    }

    gh->stride = static_cast<int32_t>(row / bpp);
    if (size != nullptr)
        *size = static_cast<uint32_t>(bytes);
    if (tiling != nullptr)
        *tiling = tile_mode;
    if (tile_status != nullptr)
        *tile_status = ts;
    if (row_bytes != nullptr)
        *row_bytes = static_cast<uint32_t>(row);
    return 0;
}

/* ---- records ---- */

uint64_t gralloc_talmora_bo_size(gralloc_talmora_bo_t *bo) {
    uint64_t v = 0;
    if (bo == nullptr || drm_talmora_bo_query(bo->bo, DRM_TALMORA_QUERY_SIZE, &v) != 0)
        return 0;
    return v;
}

/* A new buffer object exported as the handle's fd, with its tiling record
 * set. Caller holds the driver mutex. */
static int create_dbo(gralloc_talmora_t *drv, gt_scope &s, gralloc_talmora_handle_t *gh,
                      uint32_t flags, uint64_t total, int tiling, int ts,
                      struct drm_talmora_bo **out) {
    struct drm_talmora_bo *dbo = nullptr;
    int err = ts ? drm_talmora_bo_create_with_ts(drv->device, flags, total, &dbo)
                 : drm_talmora_bo_create(drv->device, flags, total, &dbo);
    if (err != 0) {
        GT_ERROR(s, "failed to create bo: err=%d(%s)", err, strerror(-err));
        return err;
    }
    int fd = -1;
    err = drm_talmora_bo_export_to_fd(dbo, &fd);
    if (err != 0) {
        GT_ERROR(s, "failed to export prime fd: err=%d(%s)", err, strerror(-err));
        drm_talmora_bo_destroy(dbo);
        return err;
    }
    gh->fd = fd;
    struct drm_talmora_bo_tiling t;
    memset(&t, 0, sizeof(t));
    t.tiling_mode = static_cast<uint32_t>(tiling);
    t.ts_mode = ts ? 1u : 0u;
    (void)drm_talmora_bo_set_tiling(dbo, &t);
    *out = dbo;
    return 0;
}

/* This process's buffer object on the handle's fd, which must hold every
 * byte the handle describes. Caller holds the driver mutex. */
static int import_dbo(gralloc_talmora_t *drv, gt_scope &s, const gralloc_talmora_handle_t *gh,
                      uint64_t total, struct drm_talmora_bo **out) {
    struct drm_talmora_bo *dbo = nullptr;
    int err = drm_talmora_bo_import_from_fd(drv->device, gh->fd, &dbo);
    if (err != 0) {
        GT_ERROR(s, "failed to wrap bo: fd=%d err=%d(%s)", gh->fd, err, strerror(-err));
        return err;
    }
    /* The fd came with a handle from another process: a smaller object
     * would make locks hand out addresses past its end. */
    uint64_t have = 0;
    if (drm_talmora_bo_query(dbo, DRM_TALMORA_QUERY_SIZE, &have) != 0 || have < total) {
        GT_ERROR(s, "bo too small: fd=%d size=%llu need=%llu", gh->fd,
                 static_cast<unsigned long long>(have), static_cast<unsigned long long>(total));
        drm_talmora_bo_destroy(dbo);
        return -EINVAL;
    }
    *out = dbo;
    return 0;
}

gralloc_talmora_bo_t *gralloc_talmora_alloc_bo(gralloc_talmora_t *drv,
                                               gralloc_talmora_handle_t *gh) {
    GT_SCOPE(s);
    uint32_t size = 0;
    int tiling = 1, ts = 0;
    int err = gralloc_talmora_validate_buffer_size(reinterpret_cast<native_handle_t *>(gh), &size,
                                                   &tiling, &ts, nullptr);
    /* The layer count applies to this allocation only, also when it fails. */
    int layers = __atomic_exchange_n(&drv->layer_count, 1, __ATOMIC_RELAXED);
    if (err != 0) {
        GT_ERROR(s, "err=%d", err);
        return nullptr;
    }
    if (layers < 1)
        layers = 1;
    const uint64_t total = static_cast<uint64_t>(size) * static_cast<uint64_t>(layers);
    if (total > UINT32_MAX) {
        GT_ERROR(s, "size too large: size=%u layers=%d", size, layers);
        return nullptr;
    }

    const uint64_t usage = gh->usage;
    const uint32_t flags = static_cast<uint32_t>((usage >> 12) & 5) |
                           ((usage & GRALLOC_USAGE_HW_COMPOSER) ? 8u : ((usage & 0x33) ? 2u : 0u));

    auto *bo = static_cast<gralloc_talmora_bo_t *>(calloc(1, sizeof(gralloc_talmora_bo_t)));
    if (bo == nullptr) {
        GT_ERROR(s, "out of memory");
        return nullptr;
    }

    GT_INFO(
        s,
        "pid=%d usage=0x%lx size=%u(0x%x) w=%d h=%d format=%x stride=%d tiling=0x%x flags=%x fd=%d",
        static_cast<int>(gralloc_talmora_pid()), static_cast<unsigned long>(usage),
        static_cast<unsigned>(total), static_cast<unsigned>(total), gh->width, gh->height,
        gh->format, gh->stride, static_cast<unsigned>(tiling), flags, gh->fd);

    const bool create = gh->fd < 0;
    {
        gralloc_mutex_guard guard(&drv->mutex);
        err = create ? create_dbo(drv, s, gh, flags, total, tiling, ts, &bo->bo)
                     : import_dbo(drv, s, gh, total, &bo->bo);
        if (err == 0)
            bo->gem_handle = drm_talmora_bo_get_handle(bo->bo);
    }
    if (err == 0) {
        bo->refcount = 1;
        gh->size = total;
        bo->magic = GRALLOC_TALMORA_BO_MAGIC;
        if (!live_add(bo)) {
            GT_ERROR(s, "out of memory");
            drm_talmora_bo_destroy(bo->bo);
            if (create) {
                close(gh->fd);
                gh->fd = -1;
            }
            err = -ENOMEM;
        }
    }
    if (err != 0) {
        free(bo);
        GT_ERROR(s, "no bo");
        return nullptr;
    }
    return bo;
}

/* Destroys the buffer object and frees the record. Caller holds the mutex. */
static void free_bo(gralloc_talmora_bo_t *bo) {
    live_remove(bo);
    drm_talmora_bo_destroy(bo->bo);
    bo->magic = 0;
    bo->bo = nullptr;
    free(bo);
}

void gralloc_talmora_decref_bo(gralloc_talmora_t *drv, gralloc_talmora_bo_t *bo,
                               gralloc_talmora_handle_t *gh) {
    GT_SCOPE(s);
    gralloc_mutex_guard guard(&drv->mutex);
    int was = bo->refcount--;
    GT_INFO(s, "bo=%p refcount=%d", static_cast<void *>(bo), bo->refcount);
    if (was == 1) {
        if (gh != nullptr &&
            __atomic_load_n(&gh->bo, __ATOMIC_ACQUIRE) == reinterpret_cast<uintptr_t>(bo)) {
            /* The record is gone: the handle must not lead to it again. */
            __atomic_store_n(&gh->bo, 0, __ATOMIC_RELEASE);
            __atomic_store_n(&gh->base_addr, 0, __ATOMIC_RELEASE);
        }
        free_bo(bo);
    }
}

int gralloc_talmora_baseaddr_quirk(gralloc_talmora_t *drv, gralloc_talmora_bo_t *bo,
                                   gralloc_talmora_handle_t *gh) {
    (void)drv;
    if ((gh->usage & GRALLOC_TALMORA_USAGE_CPU_MASK) == 0)
        return 0;
    if (bo->cpu_addr == 0) {
        void *addr = nullptr;
        int err = drm_talmora_bo_mmap(bo->bo, &addr);
        if (err != 0 || addr == nullptr)
            return err != 0 ? err : -ENOMEM;
        bo->cpu_addr = reinterpret_cast<uintptr_t>(addr);
    }
    __atomic_store_n(&gh->base_addr, bo->cpu_addr, __ATOMIC_RELEASE);
    return 0;
}

gralloc_talmora_handle_t *gralloc_talmora_new_handle(int32_t width, int32_t height, int32_t format,
                                                     uint64_t usage) {
    native_handle_t *nh =
        native_handle_create(GRALLOC_TALMORA_HANDLE_NUM_FDS, GRALLOC_TALMORA_HANDLE_NUM_INTS);
    if (nh == nullptr)
        return nullptr;
    auto *gh = reinterpret_cast<gralloc_talmora_handle_t *>(nh);
    memset(&gh->fd, 0, sizeof(*gh) - offsetof(gralloc_talmora_handle_t, fd));
    gh->fd = -1;
    gh->magic = GRALLOC_TALMORA_HANDLE_MAGIC;
    gh->width = width;
    gh->height = height;
    gh->format = format;
    gh->usage = usage;
    return gh;
}

/* ---- allocation and release ---- */

TLM_EXPORT int gralloc_talmora_alloc(gralloc_talmora_t *drv, int width, int height, int format,
                                     uint64_t usage, buffer_handle_t *handle, int *stride) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p w=%d h=%d format=%x usage=0x%llx", static_cast<void *>(drv), width, height,
             format, static_cast<unsigned long long>(usage));
    if (drv == nullptr || handle == nullptr) {
        GT_FAIL(s, "invalid argument");
        return -EINVAL;
    }
    gralloc_talmora_handle_t *gh = gralloc_talmora_new_handle(width, height, format, usage);
    if (gh == nullptr) {
        *handle = nullptr;
        GT_FAIL(s, "out of memory");
        return -ENOMEM;
    }
    native_handle_t *nh = reinterpret_cast<native_handle_t *>(gh);

    gralloc_talmora_bo_t *bo = gralloc_talmora_alloc_bo(drv, gh);
    if (bo == nullptr) {
        gh->magic = 0;
        native_handle_delete(nh);
        *handle = nullptr;
        GT_FAIL(s, "failed to allocate bo");
        return -ENOMEM;
    }
    gh->bo = reinterpret_cast<uintptr_t>(bo);
    gh->pid = gralloc_talmora_pid();

    int err;
    {
        gralloc_mutex_guard guard(&drv->mutex);
        err = gralloc_talmora_baseaddr_quirk(drv, bo, gh);
    }
    if (err != 0) {
        /* A buffer whose CPU mapping failed cannot be handed out for CPU use. */
        gralloc_talmora_decref_bo(drv, bo, gh);
        if (gh->fd >= 0)
            close(gh->fd);
        gh->magic = 0;
        native_handle_delete(nh);
        *handle = nullptr;
        GT_FAIL(s, "failed to mmap: err=%d(%s)", err, strerror(-err));
        return -ENOMEM;
    }
    *handle = nh;
    if (stride != nullptr)
        *stride = gh->stride;
    GT_OK(s, "ok: handle=%p bo=%p stride=%d size=%llu", static_cast<void *>(nh),
          static_cast<void *>(bo), gh->stride, static_cast<unsigned long long>(gh->size));
    return 0;
}

TLM_EXPORT int gralloc_talmora_free(gralloc_talmora_t *drv, buffer_handle_t handle) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p handle=%p", static_cast<void *>(drv), static_cast<const void *>(handle));
    /* Only the allocating process's record may be dropped: in any other
     * process the pointer in the handle means nothing. */
    gralloc_talmora_handle_t *gh = nullptr;
    gralloc_talmora_bo_t *bo = gralloc_talmora_handle_record(drv, &s, handle, __LINE__, &gh);
    if (bo == nullptr)
        return -EINVAL;
    gralloc_talmora_decref_bo(drv, bo, gh);
    if (gh->fd >= 0)
        close(gh->fd);
    gh->magic = 0;
    native_handle_delete(reinterpret_cast<native_handle_t *>(gh));
    GT_OK(s, "ok");
    return 0;
}
