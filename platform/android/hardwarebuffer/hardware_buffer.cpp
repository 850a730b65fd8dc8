/* Hardware-buffer stand-in over the allocator HAL module "gralloc_tlm":
 * AHardwareBuffer_allocate opens the module's alloc device once per process
 * and allocates through it; the last release frees through it. */
#include <android/hardware_buffer.h>
#include <errno.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>
#include <tlm_hardwarebuffer_testctl.h>

#include <atomic>
#include <mutex>
#include <new>

#include "tlm_export.h"

// Keeps reference-counted buffers on top of a gralloc alloc device. Allocation checks the
// description, opens the shared device if needed and stores the resulting handle with a count of
// one; the release that takes the count to zero gives an owned handle back to that device. Wrapped
// handles share the same counting and live total but never reach the device. One mutex covers
// device opening, alloc, free and failure injection, while the counts are atomic and need no lock.
struct AHardwareBuffer {
    std::atomic<int> refs;
    AHardwareBuffer_Desc desc;
    buffer_handle_t handle;
    bool owned; /* allocated through the alloc device (freed through it) */
};

namespace {

/* Module id of the allocator the buffers come from. */
constexpr const char *kModuleId = "gralloc_tlm";

// Guards the module and device pointers and the two injection fields, and also serialises calls
// into the device's alloc and free.
std::mutex g_lock;
const gralloc_module_t *g_module = nullptr;
alloc_device_t *g_device = nullptr;
std::atomic<int> g_live{0};
int g_failNth = 0;
int g_failErr = 0;

/* Opens the module and its alloc device on first use; caller holds g_lock. */
int openDeviceLocked() {
    if (g_device != nullptr)
        return 0;
    const hw_module_t *m = nullptr;
    int err = hw_get_module(kModuleId, &m);
    if (err != 0)
        return err < 0 ? err : -ENODEV;
    hw_device_t *dev = nullptr;
    err = m->methods->open(m, GRALLOC_HARDWARE_GPU0, &dev);
    if (err != 0)
        return err < 0 ? err : -ENODEV;
    // Both casts rely on `common` being the first member of the gralloc records. The globals are
    // set only after both steps succeed, so a failed open is tried again by the next caller.
    g_module = reinterpret_cast<const gralloc_module_t *>(m);
    g_device = reinterpret_cast<alloc_device_t *>(dev);
    return 0;
}

} // namespace

extern "C" {

TLM_EXPORT int AHardwareBuffer_allocate(const AHardwareBuffer_Desc *desc,
                                        AHardwareBuffer **outBuffer) {
    if (outBuffer == nullptr)
        return -EINVAL;
    *outBuffer = nullptr;
    /* One layer only: the alloc device has no layer count of its own. */
    if (desc == nullptr || desc->width == 0 || desc->height == 0 || desc->layers != 1 ||
        desc->width > INT32_MAX || desc->height > INT32_MAX || desc->format > INT32_MAX ||
        (desc->usage >> 32) != 0)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(g_lock);
    // Counts down only for calls that passed the checks above. With nth 2 the first call lowers it
    // to 1 and proceeds, the second reaches 0 and returns g_failErr, and later calls run normally.
    if (g_failNth > 0 && --g_failNth == 0)
        return g_failErr;
    int err = openDeviceLocked();
    if (err != 0)
        return err;
    auto *b = new (std::nothrow) AHardwareBuffer();
    if (b == nullptr)
        return -ENOMEM;
    int stride = 0;
    buffer_handle_t handle = nullptr;
    err = g_device->alloc(g_device, static_cast<int>(desc->width), static_cast<int>(desc->height),
                          static_cast<int>(desc->format), static_cast<int>(desc->usage), &handle,
                          &stride);
    if (err != 0) {
        delete b;
        // A positive error from the module becomes -ENOMEM, so callers see only 0 or a negative
        // value.
        return err < 0 ? err : -ENOMEM;
    }
    b->refs.store(1);
    b->desc = *desc;
    b->desc.stride = static_cast<uint32_t>(stride);
    b->desc.rfu0 = 0;
    b->desc.rfu1 = 0;
    b->handle = handle;
    b->owned = true;
    g_live.fetch_add(1);
    *outBuffer = b;
    return 0;
}

TLM_EXPORT void AHardwareBuffer_acquire(AHardwareBuffer *buffer) {
    if (buffer != nullptr)
        buffer->refs.fetch_add(1);
}

TLM_EXPORT void AHardwareBuffer_release(AHardwareBuffer *buffer) {
    // fetch_sub returns the count before the subtraction, so 1 marks the last reference, and just
    // one of several racing threads can see it.
    if (buffer == nullptr || buffer->refs.fetch_sub(1) != 1)
        return;
    if (buffer->owned) {
        std::lock_guard<std::mutex> guard(g_lock);
        // g_device is set here, because owned is true only for buffers that came from it and the
        // pointer is never cleared.
        g_device->free(g_device, buffer->handle);
    }
    g_live.fetch_sub(1);
    delete buffer;
}

TLM_EXPORT void AHardwareBuffer_describe(const AHardwareBuffer *buffer,
                                         AHardwareBuffer_Desc *outDesc) {
    if (buffer != nullptr && outDesc != nullptr)
        *outDesc = buffer->desc;
}

TLM_EXPORT const native_handle_t *AHardwareBuffer_getNativeHandle(const AHardwareBuffer *buffer) {
    return buffer != nullptr ? buffer->handle : nullptr;
}

TLM_EXPORT int tlm_ahb_live_buffers(void) {
    return g_live.load();
}

TLM_EXPORT int tlm_ahb_ref_count(const AHardwareBuffer *buffer) {
    return buffer != nullptr ? buffer->refs.load() : 0;
}

TLM_EXPORT void tlm_ahb_fail_allocate_nth(int nth, int err) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_failNth = nth;
    g_failErr = err;
}

TLM_EXPORT AHardwareBuffer *tlm_ahb_wrap_handle(const native_handle_t *handle,
                                                const AHardwareBuffer_Desc *desc) {
    // The parentheses zero the whole record, so a null desc leaves an all-zero description.
    auto *b = new (std::nothrow) AHardwareBuffer();
    if (b == nullptr)
        return nullptr;
    b->refs.store(1);
    if (desc != nullptr)
        b->desc = *desc;
    b->handle = handle;
    b->owned = false;
    g_live.fetch_add(1);
    return b;
}

TLM_EXPORT const void *tlm_ahb_gralloc_module(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    return openDeviceLocked() == 0 ? g_module : nullptr;
}

} // extern "C"
