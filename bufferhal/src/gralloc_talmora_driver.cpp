/* The allocator driver: render-node connection, registration, locks,
 * YCbCr plane descriptions, perform and transport-size queries. */
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <cutils/properties.h>

#include "gralloc_talmora_priv.h"
#include "gralloc_trace.h"
#include "tlm_export.h"

/* Render nodes tried when no device is configured: renderD128..143. */
#define RENDER_NODE_FIRST 128u
#define RENDER_NODE_LAST 143u

// Returns 0 with the descriptor and device in the out parameters, or a negative errno with both
// left untouched. Failures are logged through GT_OK, so they show up only when tracing is on:
// gralloc_talmora_create probes several nodes, and one that does not open is an ordinary outcome
// there.
static int open_drm(const char *path, int *out_fd, struct drm_talmora **out_dev) {
    GT_SCOPE(s);
    GT_ENTER(s, "try open %s", path);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved before the trace call, which could overwrite it. The value is kept
        // negative as the return code and turned positive again for strerror.
        int err = -errno;
        GT_OK(s, "failed to open file: err=%d(%s)", err, strerror(-err));
        return err;
    }
    struct drm_talmora *dev = nullptr;
    int err = drm_talmora_create(fd, &dev);
    if (err != 0) {
        // No caller learns of this descriptor on failure, so it has to be closed here or each
        // rejected node would leak one.
        close(fd);
        GT_OK(s, "failed to create drm on fd=%d: err=%d(%s)", fd, err, strerror(-err));
        return err;
    }
    *out_fd = fd;
    *out_dev = dev;
    GT_OK(s, "ok: out fd=%d drm=%p", fd, static_cast<void *>(dev));
    return 0;
}

// On return *out_drv is either a complete driver or NULL, provided out_drv itself is not NULL. The
// caller owns the driver and releases it with gralloc_talmora_destroy.
TLM_EXPORT int gralloc_talmora_create(const struct hw_module_t *module,
                                      gralloc_talmora_t **out_drv) {
    GT_SCOPE(s);
    GT_ENTER(s, "module=%p", static_cast<const void *>(module));
    if (out_drv == nullptr) {
        GT_FAIL(s, "err=%d(%s)", -EINVAL, strerror(EINVAL));
        return -EINVAL;
    }
    *out_drv = nullptr;
    auto *drv = static_cast<gralloc_talmora_t *>(calloc(1, sizeof(gralloc_talmora_t)));
    if (drv == nullptr) {
        GT_FAIL(s, "out of memory");
        return -ENOMEM;
    }

    char path[PROPERTY_VALUE_MAX];
    int fd = -1;
    struct drm_talmora *dev = nullptr;
    int err = -ENOENT;
    // A configured path is tried alone: if it fails to open, creation fails and the render nodes
    // are not scanned.
    property_get("vendor.gralloc.drm.device", path, "");
    if (path[0] != '\0') {
        err = open_drm(path, &fd, &dev);
    } else {
        // Both ends are included, so up to 16 nodes are tried and the first one that
        // drm_talmora_create accepts wins. If none does, err holds the result for the last node,
        // renderD143, and that is what the caller gets.
        for (unsigned n = RENDER_NODE_FIRST; n <= RENDER_NODE_LAST; n++) {
            char node[64];
            snprintf(node, sizeof(node), "/dev/dri/renderD%u", n);
            err = open_drm(node, &fd, &dev);
            if (err == 0)
                break;
        }
    }

    char soc[PROPERTY_VALUE_MAX];
    property_get("ro.boot.soc_type", soc, "");
    // This flag belongs to the process, not to the driver, and is set before the open result is
    // checked, so it stays set even when creation fails below.
    if (strcmp(soc, "kora6t") == 0)
        __atomic_store_n(&gralloc_talmora_soc_kora6t, 1, __ATOMIC_RELAXED);

    if (err != 0) {
        GT_ERROR(s, "failed to create talmora drm");
        free(drv);
        GT_FAIL(s, "err=%d(%s)", err, strerror(-err));
        return err;
    }
    drv->module = module;
    drv->fd = fd;
    drv->device = dev;
    // calloc left this at 0, while an allocation starts from a single layer.
    // gralloc_talmora_set_layerCount accepts only values above 1.
    drv->layer_count = 1;
    pthread_mutex_init(&drv->mutex, nullptr);
    *out_drv = drv;
    GT_OK(s, "ok: fd=%d drm=%p drv=%p", fd, static_cast<void *>(dev), static_cast<void *>(drv));
    return 0;
}

// Accepts NULL and then only traces. No other thread may still be using the driver, because its
// mutex and memory go away here.
TLM_EXPORT void gralloc_talmora_destroy(gralloc_talmora_t *drv) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p", static_cast<void *>(drv));
    if (drv != nullptr) {
        // The device was created on drv->fd, so it is closed before the descriptor underneath it.
        drm_talmora_close(drv->device);
        if (drv->fd >= 0)
            close(drv->fd);
        pthread_mutex_destroy(&drv->mutex);
        free(drv);
    }
    GT_OK(s, "ok");
}

// The count is stored in the driver, not in the buffer: the handle is only traced and is not
// checked. A count of 1 or less is refused and leaves the stored value as it was.
TLM_EXPORT int gralloc_talmora_set_layerCount(gralloc_talmora_t *drv, int layer_count,
                                              buffer_handle_t handle) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p layer_count=%d handle=%p", static_cast<void *>(drv), layer_count,
             static_cast<const void *>(handle));
    if (drv == nullptr || layer_count <= 1) {
        GT_FAIL(s, "invalid layerCount");
        return -EINVAL;
    }
    __atomic_store_n(&drv->layer_count, layer_count, __ATOMIC_RELAXED);
    GT_OK(s, "ok");
    return 0;
}

/* Registrations of this process are serialised: two threads registering
 * one handle copy at once must not both import it. */
static pthread_mutex_t g_register_lock = PTHREAD_MUTEX_INITIALIZER;

// Runs with g_register_lock held. A handle that already names this process gains one reference on
// its record; a handle from elsewhere has its fd imported into a new record, which is then written
// into the handle. If the CPU mapping fails, the reference is dropped and an imported handle gets
// its former fields back.
static int register_locked(gralloc_talmora_t *drv, gt_scope &s, gralloc_talmora_handle_t *gh) {
    gralloc_talmora_bo_t *bo;
    int imported = 0;
    // These copies let a failed import hand the handle back as it arrived, so that a later attempt
    // again sees a foreign handle with its original stride and size.
    const int32_t old_stride = gh->stride;
    const uint64_t old_size = gh->size;
    const int32_t old_pid = __atomic_load_n(&gh->pid, __ATOMIC_ACQUIRE);
    const uint64_t old_bo = __atomic_load_n(&gh->bo, __ATOMIC_ACQUIRE);
    const uint64_t old_base = __atomic_load_n(&gh->base_addr, __ATOMIC_ACQUIRE);
    // The record pointer in a handle means something only in the process that wrote it, so the pid
    // decides whether it may be looked up at all.
    if (old_pid == gralloc_talmora_pid()) {
        bo = gralloc_talmora_record(gh);
        if (bo == nullptr) {
            GT_FAIL(s, "invalid handle");
            return -EINVAL;
        }
        gralloc_mutex_guard guard(&drv->mutex);
        // The count is shared with other threads, so it changes under the driver mutex. An
        // imported record skips this step because it starts with a count of 1.
        bo->refcount++;
        GT_INFO(s, "bo=%p refcount=%d", static_cast<void *>(bo), bo->refcount);
    } else {
        /* A handle from another process must bring its buffer's fd: with -1
         * the import would create a new, empty buffer and hand its fd to a
         * caller who believes it holds the sender's pixels. */
        if (gh->fd < 0) {
            GT_ERROR(s, "no buffer fd in a handle of pid %d: fd=%d", old_pid, gh->fd);
            GT_FAIL(s, "failed to register bo");
            return -EINVAL;
        }
        bo = gralloc_talmora_alloc_bo(drv, gh);
        if (bo == nullptr) {
            gh->stride = old_stride;
            gh->size = old_size;
            GT_FAIL(s, "failed to register bo");
            return -EINVAL;
        }
        imported = 1;
    }
    // The record pointer is published before the pid. A thread that reads the pid with acquire
    // order and finds this process then also sees the new pointer; in the opposite order it could
    // pair our pid with the sender's pointer.
    __atomic_store_n(&gh->bo, reinterpret_cast<uintptr_t>(bo), __ATOMIC_RELEASE);
    __atomic_store_n(&gh->pid, gralloc_talmora_pid(), __ATOMIC_RELEASE);

    int err;
    {
        // gralloc_talmora_baseaddr_quirk requires the driver mutex. The inner block releases it
        // again before the undo path below drops the reference.
        gralloc_mutex_guard guard(&drv->mutex);
        err = gralloc_talmora_baseaddr_quirk(drv, bo, gh);
    }
    if (err != 0) {
        /* A registration that cannot map a CPU buffer is undone. */
        gralloc_talmora_decref_bo(drv, bo, nullptr);
        // The pid goes back first, the reverse of publishing, so the handle stops naming this
        // process before its pointer changes. A handle that was already registered here kept its
        // pid and record, so it needs no restoring.
        if (imported) {
            __atomic_store_n(&gh->pid, old_pid, __ATOMIC_RELEASE);
            __atomic_store_n(&gh->bo, old_bo, __ATOMIC_RELEASE);
            __atomic_store_n(&gh->base_addr, old_base, __ATOMIC_RELEASE);
            gh->stride = old_stride;
            gh->size = old_size;
        }
        GT_FAIL(s, "failed to mmap: err=%d(%s)", err, strerror(-err));
        return -EINVAL;
    }
    GT_OK(s, "ok: bo=%p", static_cast<void *>(bo));
    return 0;
}

// Each successful call adds one reference that a matching gralloc_talmora_unregister_buffer has to
// drop.
TLM_EXPORT int gralloc_talmora_register_buffer(gralloc_talmora_t *drv, buffer_handle_t handle) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p handle=%p", static_cast<void *>(drv), static_cast<const void *>(handle));
    gralloc_talmora_handle_t *gh = gralloc_talmora_handle_check(handle, __func__, __LINE__);
    if (gh == nullptr || drv == nullptr) {
        GT_FAIL(s, "invalid handle");
        return -EINVAL;
    }
    // Held across the whole import, so a second thread with the same handle waits, then finds our
    // pid and only raises the count. The driver mutex is taken inside this lock; taking them in
    // the opposite order elsewhere could deadlock.
    gralloc_mutex_guard guard(&g_register_lock);
    return register_locked(drv, s, gh);
}

TLM_EXPORT int gralloc_talmora_unregister_buffer(gralloc_talmora_t *drv, buffer_handle_t handle) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p handle=%p", static_cast<void *>(drv), static_cast<const void *>(handle));
    gralloc_talmora_handle_t *gh = nullptr;
    // A failed lookup has already written the failure exit line through the scope, so the early
    // return below adds none.
    gralloc_talmora_bo_t *bo = gralloc_talmora_handle_record(drv, &s, handle, __LINE__, &gh);
    if (bo == nullptr)
        return -EINVAL;
    // Passing the handle lets the last reference clear its record pointer, so the handle does not
    // keep naming a freed record.
    gralloc_talmora_decref_bo(drv, bo, gh);
    GT_OK(s, "ok");
    return 0;
}

/* Lock body shared with the YCbCr lock; `s` is the caller's scope. */
static int lock_bo(gralloc_talmora_t *drv, gt_scope &s, gralloc_talmora_handle_t *gh,
                   gralloc_talmora_bo_t *bo, uint64_t usage, void **vaddr) {
    const uint64_t alloc_usage = gh->usage;
    // Bits beyond the allocation usage are refused unless the buffer was allocated for texture or
    // framebuffer use. For example, locking with 0x200 a buffer allocated with 0x33 leaves 0x200
    // over and fails, while 0x3 leaves nothing and passes.
    if ((usage & ~alloc_usage) != 0 &&
        (alloc_usage & (GRALLOC_USAGE_HW_TEXTURE | GRALLOC_USAGE_HW_FB)) == 0) {
        GT_FAIL(s, "invalid bo usage=0x%llx/0x%llx", static_cast<unsigned long long>(alloc_usage),
                static_cast<unsigned long long>(usage));
        return -EINVAL;
    }
    void *addr = nullptr;
    gralloc_mutex_guard guard(&drv->mutex);
    /* The locked-for usage is read and written under the mutex: concurrent
     * locks of one buffer must not lose each other's bits. */
    const uint64_t new_usage = bo->locked_usage | usage;
    // The test uses the combined usage, so a GPU lock taken while a CPU lock is outstanding also
    // receives the address.
    if (new_usage & GRALLOC_TALMORA_USAGE_CPU_MASK) {
        // The mapping is made by the first lock that needs it and kept in the record. Unlocking
        // does not remove it, so later locks reuse the address.
        if (bo->cpu_addr == 0) {
            GT_INFO(s, "do mmap");
            void *p = nullptr;
            int err = drm_talmora_bo_mmap(bo->bo, &p);
            if (err != 0 || p == nullptr) {
                // A mapping call that reports success but yields no address is turned into
                // -ENOMEM, so the failure cannot be returned as 0.
                err = err != 0 ? err : -ENOMEM;
                GT_FAIL(s, "failed to mmap: err=%d(%s)", err, strerror(-err));
                return err;
            }
            bo->cpu_addr = reinterpret_cast<uintptr_t>(p);
        }
        addr = reinterpret_cast<void *>(static_cast<uintptr_t>(bo->cpu_addr));
        (void)gralloc_talmora_baseaddr_quirk(drv, bo, gh); /* mapped above: cannot fail */
    }
    // Count and usage change only once the mapping has succeeded, so a failed lock leaves nothing
    // to unlock.
    bo->lock_count++;
    bo->locked_usage = new_usage;
    if (vaddr != nullptr)
        *vaddr = addr;
    return 0;
}

// The rectangle is only traced: the address returned is the start of the whole buffer, and it is
// NULL when no CPU usage is in force. *vaddr is written on success only, and each success needs
// one gralloc_talmora_unlock.
TLM_EXPORT int gralloc_talmora_lock(gralloc_talmora_t *drv, buffer_handle_t handle, uint64_t usage,
                                    int l, int t, int w, int h, void **vaddr) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p handle=%p usage=0x%llx rect=[%d,%d,%d,%d]", static_cast<void *>(drv),
             static_cast<const void *>(handle), static_cast<unsigned long long>(usage), l, t, w, h);
    gralloc_talmora_handle_t *gh = gralloc_talmora_handle_check(handle, __func__, __LINE__);
    gralloc_talmora_bo_t *bo = gralloc_talmora_record(gh);
    if (bo == nullptr || drv == nullptr) {
        GT_FAIL(s, "invalid bo");
        return -EINVAL;
    }
    void *addr = nullptr;
    int err = lock_bo(drv, s, gh, bo, usage, &addr);
    if (err != 0)
        return err;
    if (vaddr != nullptr)
        *vaddr = addr;
    GT_OK(s, "ok: out vaddr=%p", addr);
    return 0;
}

// Each unlock of a locked buffer advances the buffer object's timestamp, but the usage bits are
// cleared only by the last one. With one CPU and one GPU lock held, releasing the CPU lock keeps
// its bits until the GPU lock is released too. At a count of 0 nothing changes, so the count
// cannot go negative.
static void unlock_bo(gralloc_talmora_t *drv, gt_scope &s, gralloc_talmora_bo_t *bo) {
    gralloc_mutex_guard guard(&drv->mutex);
    if (bo->lock_count > 0) {
        drm_talmora_bo_inc_timestamp(bo->bo, nullptr);
        if (--bo->lock_count == 0)
            bo->locked_usage = 0;
    } else {
        GT_INFO(s, "still locked, skip");
    }
}

TLM_EXPORT int gralloc_talmora_unlock(gralloc_talmora_t *drv, buffer_handle_t handle) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p handle=%p", static_cast<void *>(drv), static_cast<const void *>(handle));
    gralloc_talmora_handle_t *gh = gralloc_talmora_handle_check(handle, __func__, __LINE__);
    gralloc_talmora_bo_t *bo = gralloc_talmora_record(gh);
    if (bo == nullptr || drv == nullptr) {
        GT_FAIL(s, "invalid bo");
        return -EINVAL;
    }
    unlock_bo(drv, s, bo);
    GT_OK(s, "ok");
    return 0;
}

#define FMT_YV12 0x32315659

// Everything that can be refused from the handle and its geometry is checked before lock_bo, so a
// rejected call holds no lock. On failure ycbcr is left unwritten; on success the caller owes one
// gralloc_talmora_unlock.
TLM_EXPORT int gralloc_talmora_lock_ycbcr(gralloc_talmora_t *drv, buffer_handle_t handle,
                                          uint64_t usage, int l, int t, int w, int h,
                                          struct android_ycbcr *ycbcr) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p handle=%p usage=0x%llx rect=[%d,%d,%d,%d]", static_cast<void *>(drv),
             static_cast<const void *>(handle), static_cast<unsigned long long>(usage), l, t, w, h);
    gralloc_talmora_handle_t *gh = gralloc_talmora_handle_check(handle, __func__, __LINE__);
    gralloc_talmora_bo_t *bo = gralloc_talmora_record(gh);
    if (bo == nullptr || drv == nullptr || ycbcr == nullptr) {
        GT_FAIL(s, "invalid bo");
        return -EINVAL;
    }
    const int format = gh->format;
    int interleaved;
    switch (format) {
    case 16:
    case 17:
    case 35:
    case 259:
        interleaved = 1;
        break;
    case 257:
    case FMT_YV12:
        interleaved = 0;
        break;
    default:
        GT_FAIL(s, "not supported format=%x", format);
        return -EINVAL;
    }

    /* Plane geometry: s bytes per luma row (1 byte per pixel), H luma rows
     * rounded up to 4, chroma rows of c = (s/2 + 15) & ~15 bytes for the
     * planar formats, each chroma plane C = c * H / 2 bytes. */
    const uint64_t st = gh->stride > 0 ? static_cast<uint64_t>(gh->stride) : 0;
    const uint64_t H = gh->height > 0 ? (static_cast<uint64_t>(gh->height) + 3) & ~UINT64_C(3) : 0;
    // With stride 80 and height 50, H is 52, Y is 4160, c is 48 and C is 1248. The end is then
    // 6656 for the planar formats, 6240 for interleaved ones with half the chroma rows, and 8320
    // for format 16, which has a chroma row for every luma row.
    const uint64_t Y = st * H;
    const uint64_t c = (st / 2 + 15) & ~UINT64_C(15);
    const uint64_t C = c * H / 2;
    uint64_t end;
    if (interleaved)
        end = Y + (format == 16 ? st * H : st * (H / 2));
    else
        end = Y + 2 * C;
    /* The planes must lie inside this process's buffer object: a stride or
     * height that disagrees with the allocation would point past its end. */
    const uint64_t have = gralloc_talmora_bo_size(bo);
    // A zero or negative stride arrives here as 0 and is refused explicitly, since its end of 0
    // would pass the size comparison.
    if (st == 0 || end > have) {
        GT_FAIL(s, "planes outside the buffer: end=%llu size=%llu",
                static_cast<unsigned long long>(end), static_cast<unsigned long long>(have));
        return -EINVAL;
    }

    void *addr = nullptr;
    int err = lock_bo(drv, s, gh, bo, usage, &addr);
    if (err != 0) {
        GT_ERROR(s, "err=%d(%s)", err, strerror(-err));
        return err;
    }
    /* Plane offsets from the start of the buffer, per format. */
    uint64_t cb_off, cr_off, cstride, step;
    switch (format) {
    case 16:
    case 35:
    case 259:
        // Cb and Cr alternate byte by byte in one plane, so they start one byte apart and a step
        // of 2 leads to the next sample of the same kind.
        cb_off = Y, cr_off = Y + 1, cstride = st, step = 2;
        break;
    case 17:
        cb_off = Y + 1, cr_off = Y, cstride = st, step = 2;
        break;
    case 257:
        // Cb comes first here and Cr first in the YV12 case. With stride 80 and height 50 the two
        // planes start at 4160 and 5408, and only their roles swap.
        cb_off = Y, cr_off = Y + C, cstride = c, step = 1;
        break;
    default: /* YV12 */
        cb_off = Y + C, cr_off = Y, cstride = c, step = 1;
        break;
    }
    /* A lock without CPU bits has no address: the planes are then null,
     * as the address of such a lock is, never offsets from null. */
    char *base = static_cast<char *>(addr);
    ycbcr->y = base;
    ycbcr->cb = base != nullptr ? base + cb_off : nullptr;
    ycbcr->cr = base != nullptr ? base + cr_off : nullptr;
    // The strides and step are filled in even when the plane pointers are null, so a zero return
    // alone does not mean the planes can be accessed.
    ycbcr->ystride = st;
    ycbcr->cstride = cstride;
    ycbcr->chroma_step = step;
    GT_OK(s, "ok: y=%p cb=%p cr=%p", ycbcr->y, ycbcr->cb, ycbcr->cr);
    return 0;
}

// The argument list is read only for a known operation, as its types depend on the operation;
// unknown ones return -EINVAL without touching it.
TLM_EXPORT int gralloc_talmora_perform(gralloc_talmora_t *drv, int operation, va_list args) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p operation=%d", static_cast<void *>(drv), operation);
    int err;
    if (drv == nullptr) {
        err = -EINVAL;
    } else if (operation == GRALLOC_TALMORA_PERFORM_GET_DRM_FD) {
        // The caller receives the driver's own descriptor number, not a duplicate. It stays valid
        // until gralloc_talmora_destroy closes it, and a caller that closes it would cut off the
        // driver.
        int *out = va_arg(args, int *);
        if (out != nullptr) {
            *out = drv->fd;
            err = 0;
        } else {
            err = -EINVAL;
        }
    } else {
        GT_ERROR(s, "unknown operation=%d", operation);
        err = -EINVAL;
    }
    if (err != 0)
        GT_FAIL(s, "done: err=%d(%s)", err, strerror(-err));
    else
        GT_OK(s, "done: err=%d(%s)", err, strerror(-err));
    return err;
}

// Reports the counts from the handle's own header, so the buffer need not be registered in this
// process. The driver is only traced and may be NULL.
TLM_EXPORT int gralloc_talmora_get_transport_size(gralloc_talmora_t *drv, buffer_handle_t handle,
                                                  uint32_t *num_fds, uint32_t *num_ints) {
    GT_SCOPE(s);
    GT_ENTER(s, "drv=%p handle=%p", static_cast<void *>(drv), static_cast<const void *>(handle));
    gralloc_talmora_handle_t *gh = gralloc_talmora_handle_check(handle, __func__, __LINE__);
    if (gh == nullptr || num_fds == nullptr || num_ints == nullptr) {
        GT_FAIL(s, "bad handle received=%p", static_cast<const void *>(handle));
        return -EINVAL;
    }
    *num_fds = static_cast<uint32_t>(gh->numFds);
    *num_ints = static_cast<uint32_t>(gh->numInts);
    GT_OK(s, "ok: numFds=%u numInts=%u", *num_fds, *num_ints);
    return 0;
}
