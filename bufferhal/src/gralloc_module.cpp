/* The HAL module shell: the exported module record HMI, its buffer methods,
 * module open and the alloc device. Every method re-reads the trace switch,
 * traces, forwards to the driver and logs failures. */
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <cutils/native_handle.h>

#include "gralloc_module.h"
#include "gralloc_talmora_priv.h"
#include "gralloc_trace.h"
#include "tlm_export.h"

// The callers' pointers are const, but lock, drv and open_devices change, so the const is cast
// away. The cast relies on layout: base is the first field of gralloc_tlm_module_t and common the
// first of gralloc_module_t, so a pointer to any of the three is the same address. NULL stays NULL
// and is not checked here.
static gralloc_tlm_module_t *module_of(const void *module) {
    return const_cast<gralloc_tlm_module_t *>(static_cast<const gralloc_tlm_module_t *>(module));
}

/* The module's driver, created on first use: buffer methods may be called
 * by a process that never opens an alloc device (a buffer mapper). */
static int module_driver(gralloc_tlm_module_t *m, gralloc_talmora_t **out) {
    int err = 0;
    // Held over both the test and the creation, so two threads making their first call together
    // cannot create two drivers. It is released on return, before the caller uses the driver. The
    // module must not be NULL, since its lock is taken without a check.
    gralloc_mutex_guard guard(&m->lock);
    if (m->drv == nullptr)
        err = gralloc_talmora_create(&m->base.common, &m->drv);
    *out = m->drv;
    return err;
}

/* The result of `call` on the module's driver, or the error of making it. */
template <typename Call> static int on_driver(const gralloc_module_t *module, Call &&call) {
    gralloc_talmora_t *drv = nullptr;
    int err = module_driver(module_of(module), &drv);
    return err != 0 ? err : call(drv);
}

// Takes the caller's line, so the trace points at the method that finished and not at this helper.
// It hands err back unchanged, which lets a method trace and return in one statement.
static int finish(gt_scope *s, int line, int err) {
    if (err != 0)
        gt_fail(s, line, "err=%d", err);
    else
        gt_ok(s, line, "ok");
    return err;
}

int gralloc_register_buffer(const gralloc_module_t *module, buffer_handle_t handle) {
    // Comes before the enter trace, so a changed switch applies to this call from its first line.
    // The driver functions called below rely on it: gralloc_talmora_alloc and
    // gralloc_talmora_free, for example, do not refresh the switch themselves.
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "module=%p handle=%p", static_cast<const void *>(module),
             static_cast<const void *>(handle));
    int err = on_driver(module, [&](gralloc_talmora_t *drv) {
        return gralloc_talmora_register_buffer(drv, handle);
    });
    return finish(&s, __LINE__, err);
}

int gralloc_unregister_buffer(const gralloc_module_t *module, buffer_handle_t handle) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "module=%p handle=%p", static_cast<const void *>(module),
             static_cast<const void *>(handle));
    int err = on_driver(module, [&](gralloc_talmora_t *drv) {
        return gralloc_talmora_unregister_buffer(drv, handle);
    });
    return finish(&s, __LINE__, err);
}

int gralloc_lock(const gralloc_module_t *module, buffer_handle_t handle, int usage, int l, int t,
                 int w, int h, void **vaddr) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "module=%p handle=%p", static_cast<const void *>(module),
             static_cast<const void *>(handle));
    int err = on_driver(module, [&](gralloc_talmora_t *drv) {
        // The widening keeps the sign: a usage with bit 31 set, such as 0x80000000, reaches the
        // driver as 0xFFFFFFFF80000000. Allocation and size validation widen in the same way, so
        // one int value gives the same 64-bit usage in all of them.
        return gralloc_talmora_lock(drv, handle, static_cast<uint64_t>(static_cast<int64_t>(usage)),
                                    l, t, w, h, vaddr);
    });
    if (err != 0)
        return finish(&s, __LINE__, err);
    // The address is read only after the driver reported success; on failure the method has
    // already returned without looking at *vaddr.
    GT_OK(s, "ok: out vaddr=%p", vaddr != nullptr ? *vaddr : nullptr);
    return 0;
}

int gralloc_unlock(const gralloc_module_t *module, buffer_handle_t handle) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "module=%p handle=%p", static_cast<const void *>(module),
             static_cast<const void *>(handle));
    int err = on_driver(
        module, [&](gralloc_talmora_t *drv) { return gralloc_talmora_unlock(drv, handle); });
    return finish(&s, __LINE__, err);
}

int gralloc_perform(const gralloc_module_t *module, int operation, ...) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "module=%p operation=%d", static_cast<const void *>(module), operation);
    // Does the work of on_driver by hand, because va_start may only be used in the variadic
    // function itself and not in a lambda. The driver is fetched first, so the error return leaves
    // no va_list open.
    gralloc_talmora_t *drv = nullptr;
    int err = module_driver(module_of(module), &drv);
    if (err != 0)
        return finish(&s, __LINE__, err);
    va_list args;
    va_start(args, operation);
    err = gralloc_talmora_perform(drv, operation, args);
    va_end(args);
    return finish(&s, __LINE__, err);
}

int gralloc_lock_ycbcr(const gralloc_module_t *module, buffer_handle_t handle, int usage, int l,
                       int t, int w, int h, struct android_ycbcr *ycbcr) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "usage=0x%08X rect=[%d,%d,%d,%d]", static_cast<unsigned>(usage), l, t, w, h);
    int err = on_driver(module, [&](gralloc_talmora_t *drv) {
        return gralloc_talmora_lock_ycbcr(
            drv, handle, static_cast<uint64_t>(static_cast<int64_t>(usage)), l, t, w, h, ycbcr);
    });
    return finish(&s, __LINE__, err);
}

int gralloc_get_transport_size(const gralloc_module_t *module, buffer_handle_t handle,
                               uint32_t *num_fds, uint32_t *num_ints) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "module=%p handle=%p", static_cast<const void *>(module),
             static_cast<const void *>(handle));
    int err = on_driver(module, [&](gralloc_talmora_t *drv) {
        return gralloc_talmora_get_transport_size(drv, handle, num_fds, num_ints);
    });
    return finish(&s, __LINE__, err);
}

// Answers from the size rules alone: the module is only traced and no driver is created. The
// result is 0 when the sizes match, 1 when they differ and negative on an error, so callers must
// tell 1 from a failure.
int gralloc_validate_buffer_size(const gralloc_module_t *module, buffer_handle_t handle, uint32_t w,
                                 uint32_t h, int32_t format, int usage, uint32_t stride) {
    (void)stride; /* the size rules decide the stride */
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "module=%p handle=%p", static_cast<const void *>(module),
             static_cast<const void *>(handle));
    /* The given handle's size field is read below: it must be one of ours. */
    gralloc_talmora_handle_t *given = gralloc_talmora_handle_check(handle, __func__, __LINE__);
    if (given == nullptr)
        return finish(&s, __LINE__, -EINVAL);
    // The rules run on a scratch handle because they read their input from a handle and write the
    // stride back into it; the given one must stay unchanged. A width or height above INT32_MAX
    // becomes -1, which the rules reject with -EINVAL, where a plain cast would depend on
    // wraparound.
    gralloc_talmora_handle_t *gh = gralloc_talmora_new_handle(
        w > static_cast<uint32_t>(INT32_MAX) ? -1 : static_cast<int32_t>(w),
        h > static_cast<uint32_t>(INT32_MAX) ? -1 : static_cast<int32_t>(h), format,
        static_cast<uint64_t>(static_cast<int64_t>(usage)));
    if (gh == nullptr) {
        GT_ERROR(s, "out of memory");
        return finish(&s, __LINE__, -ENOMEM);
    }
    native_handle_t *nh = reinterpret_cast<native_handle_t *>(gh);
    uint32_t size = 0;
    // For example, 100x50 in format 1 with usage 0 aligns to 112x52 at 4 bytes per pixel: 448 * 52
    // = 23296, plus 64 is 23360 bytes, or 23296 when gralloc_talmora_soc_kora6t is set.
    int err = gralloc_talmora_validate_buffer_size(nh, &size, nullptr, nullptr, nullptr);
    // The magic is cleared before the memory is released, as on the driver's own release paths.
    // native_handle_delete closes no descriptors, and none is open here: the scratch handle's fd
    // is still -1.
    gh->magic = 0;
    native_handle_delete(nh);
    if (err != 0)
        return finish(&s, __LINE__, err);
    // The cast loses nothing for a handle sized by gralloc_talmora_alloc_bo, which refuses totals
    // above UINT32_MAX.
    int differs = size != static_cast<uint32_t>(given->size);
    GT_OK(s, "ok: size=%u handle size=%u %s", size, static_cast<uint32_t>(given->size),
          differs ? "differs" : "matches");
    return differs ? 1 : 0;
}

/* ---- alloc device ---- */

static gralloc_tlm_module_t *device_module(const alloc_device_t *dev) {
    return dev != nullptr ? module_of(dev->common.module) : nullptr;
}

// Unlike module_driver, this never creates a driver. gralloc_open_gpu0 makes one before it hands
// out a device, so a missing driver means there is no open device behind the call, and the answer
// is -EINVAL.
static int device_driver(const alloc_device_t *dev, gralloc_talmora_t **out) {
    gralloc_tlm_module_t *m = device_module(dev);
    if (m == nullptr)
        return -EINVAL;
    gralloc_mutex_guard guard(&m->lock);
    *out = m->drv;
    return *out != nullptr ? 0 : -EINVAL;
}

/* The result of `call` on the driver of the device's module, or -22 when
 * the device has none. */
template <typename Call> static int on_device(const alloc_device_t *dev, Call &&call) {
    gralloc_talmora_t *drv = nullptr;
    int err = device_driver(dev, &drv);
    return err != 0 ? err : call(drv);
}

// The stride returned is in pixels, not bytes: a width of 100 in format 1 gives 112 for a linear
// buffer and 128 for a tiled one, whose width is aligned to 64.
int gralloc_alloc(alloc_device_t *dev, int w, int h, int format, int usage, buffer_handle_t *handle,
                  int *stride) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "dev=%p w=%d h=%d format=%d usage=0x%x", static_cast<void *>(dev), w, h, format,
             static_cast<unsigned>(usage));
    int err = on_device(dev, [&](gralloc_talmora_t *drv) {
        return gralloc_talmora_alloc(
            drv, w, h, format, static_cast<uint64_t>(static_cast<int64_t>(usage)), handle, stride);
    });
    if (err != 0)
        return finish(&s, __LINE__, err);
    // *handle can be read without a check, because the driver refuses a NULL handle pointer with
    // -EINVAL and that path has returned above.
    GT_OK(s, "ok: out handle=%p stride=%d", (const void *)*handle, stride != nullptr ? *stride : 0);
    return 0;
}

// On success the driver has closed the handle's fd and freed the handle itself, so the caller must
// not use it again. A handle whose record this process does not own gives -EINVAL and is left as
// it was.
int gralloc_free(alloc_device_t *dev, buffer_handle_t handle) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "dev=%p handle=%p", static_cast<void *>(dev), static_cast<const void *>(handle));
    int err =
        on_device(dev, [&](gralloc_talmora_t *drv) { return gralloc_talmora_free(drv, handle); });
    return finish(&s, __LINE__, err);
}

// The driver's layer count serves one allocation: gralloc_talmora_alloc_bo takes it and puts back
// 1, even if that allocation fails. With a count of 3, a layer size of 23360 bytes becomes 70080.
int gralloc_set_layerCount(alloc_device_t *dev, int count, buffer_handle_t handle) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "dev=%p layer_count=%d handle=%p", static_cast<void *>(dev), count,
             static_cast<const void *>(handle));
    int err = on_device(dev, [&](gralloc_talmora_t *drv) {
        return gralloc_talmora_set_layerCount(drv, count, handle);
    });
    if (err != 0) {
        // The failure shows only in the trace; the caller gets 0 in both cases.
        GT_FAIL(s, "set layerCount fail, err=%d", err);
        return 0;
    }
    GT_OK(s, "ok");
    return 0;
}

int gralloc_close_gpu0(struct hw_device_t *device) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "dev=%p", static_cast<void *>(device));
    gralloc_tlm_module_t *m = device != nullptr ? module_of(device->module) : nullptr;
    if (m == nullptr)
        return finish(&s, __LINE__, -EINVAL);
    {
        gralloc_mutex_guard guard(&m->lock);
        /* The driver is shared by every open alloc device: it goes with the
         * last one, so closing one device leaves the others working. */
        if (m->open_devices > 0)
            m->open_devices--;
        // Clearing drv along with the destroy lets a later open or buffer method create a fresh
        // driver instead of using the old pointer.
        if (m->open_devices == 0 && m->drv != nullptr) {
            gralloc_talmora_destroy(m->drv);
            m->drv = nullptr;
        }
    }
    // common is the first member of alloc_device_t, so this is the address that calloc returned in
    // gralloc_open_gpu0.
    free(device);
    return finish(&s, __LINE__, 0);
}

static int gralloc_open_gpu0(gralloc_tlm_module_t *m, struct hw_device_t **device) {
    GT_SCOPE(s);
    GT_ENTER(s, "module=%p", static_cast<void *>(m));
    // Held to the end, so a close on another thread cannot destroy the driver between the check
    // and the count going up. module_driver cannot be called from here: it takes this same
    // non-recursive mutex and would deadlock.
    gralloc_mutex_guard guard(&m->lock);
    if (m->drv == nullptr) {
        int err = gralloc_talmora_create(&m->base.common, &m->drv);
        if (err != 0) {
            GT_FAIL(s, "err=%d", err);
            return err;
        }
    }
    auto *dev = static_cast<alloc_device_t *>(calloc(1, sizeof(alloc_device_t)));
    if (dev == nullptr) {
        // Devices that are already open still use the driver, so it is dropped only when there are
        // none.
        if (m->open_devices == 0) {
            gralloc_talmora_destroy(m->drv);
            m->drv = nullptr;
        }
        GT_FAIL(s, "out of memory");
        return -ENOMEM;
    }
    dev->common.tag = HARDWARE_DEVICE_TAG;
    dev->common.version = 0;
    dev->common.module = &m->base.common;
    dev->common.close = gralloc_close_gpu0;
    dev->alloc = gralloc_alloc;
    dev->free = gralloc_free;
    dev->dump = nullptr;
    // The slot is an untyped pointer: a caller must cast it back to exactly the signature of
    // gralloc_set_layerCount before calling it.
    dev->reserved_proc[0] = reinterpret_cast<void *>(gralloc_set_layerCount);
    // Counted only once nothing can fail any more, so each successful open is matched by one
    // close.
    m->open_devices++;
    *device = &dev->common;
    GT_OK(s, "ok: dev=%p", static_cast<void *>(dev));
    return 0;
}

int gralloc_open(const struct hw_module_t *module, const char *name, struct hw_device_t **device) {
    gt_refresh();
    GT_SCOPE(s);
    GT_ENTER(s, "module=%p name=%s", static_cast<const void *>(module),
             name != nullptr ? name : "(null)");
    // Checked after the enter trace, which is why that trace has its own text for a NULL name;
    // strcmp below needs a real string.
    if (module == nullptr || name == nullptr || device == nullptr)
        return finish(&s, __LINE__, -EINVAL);
    if (strcmp(name, GRALLOC_HARDWARE_GPU0) == 0)
        return finish(&s, __LINE__, gralloc_open_gpu0(module_of(module), device));
    if (strcmp(name, GRALLOC_HARDWARE_FB0) == 0) {
        GT_FAIL(s, "fb device not supported");
        return -EINVAL;
    }
    return finish(&s, __LINE__, -EINVAL);
}

static struct hw_module_methods_t g_methods = {
    .open = gralloc_open,
};

// The Android HAL loader finds the record by the symbol name HMI, so the name and the export must
// stay. The mutex is initialised statically, so the first call can come from any thread with no
// setup. The async entries are NULL, which leaves callers the synchronous lock and unlock.
TLM_EXPORT gralloc_tlm_module_t HMI = {
    .base =
        {
            .common =
                {
                    .tag = HARDWARE_MODULE_TAG,
                    .module_api_version = 1,
                    .hal_api_version = 0,
                    .id = GRALLOC_TLM_MODULE_ID,
                    .name = "Talmora DRM Memory Allocator",
                    .author = "TLM graphics team",
                    .methods = &g_methods,
                    .dso = nullptr,
                    .reserved = {0},
                },
            .registerBuffer = gralloc_register_buffer,
            .unregisterBuffer = gralloc_unregister_buffer,
            .lock = gralloc_lock,
            .unlock = gralloc_unlock,
            .perform = gralloc_perform,
            .lock_ycbcr = gralloc_lock_ycbcr,
            .lockAsync = nullptr,
            .unlockAsync = nullptr,
            .lockAsync_ycbcr = nullptr,
            .getTransportSize = gralloc_get_transport_size,
            .validateBufferSize = gralloc_validate_buffer_size,
            .reserved_proc = {nullptr},
        },
    .lock = PTHREAD_MUTEX_INITIALIZER,
    .drv = nullptr,
    .open_devices = 0,
};
