/* Stand-in of the platform's KAL allocator: buffers in the simulated GPU's
 * video memory, each a kal_gralloc_handle_t with a KAL surface, and a
 * framebuffer device of two such buffers. The HAL module record that hosts
 * find lives in kal_gralloc_module.cpp. */
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "kal_gralloc.h"
#include "kal_gralloc_testctl.h"
#include "kal_surf.h"

// Funnels buffer creation and destruction through allocate() and release(), which keep a
// process-wide set of live handles, so a handle is checked by membership rather than by reading
// its memory. moduleOpen() chooses between the framebuffer device and the plain allocator device
// by name, and perform() reaches whichever framebuffer device is registered in the shared State.
// The test control functions change or read that same State. Its mutex is not recursive, so a
// function that takes the lock must be called with the lock released.
#define KAL_GRALLOC_EXPORT __attribute__((visibility("default")))

namespace {

constexpr int kFramebufferCount = 2;
constexpr int kMaxDimension = 16384;

// Values that the next framebuffer open copies. A device that is already open keeps what it was
// opened with.
struct Settings {
    int width = 1280, height = 720, format = HAL_PIXEL_FORMAT_RGBA_8888;
    float fps = 60.0f, xdpi = 160.0f, ydpi = 160.0f;
    // One-shot open failures: a nonzero status is returned by the next open of that device and
    // cleared at the same time; 0 means none.
    int failFb = 0, failGpu = 0;
};

struct FbDevice {
    // Must stay the first member: fbPost() and fbClose() cast the device pointer they get straight
    // back to FbDevice.
    framebuffer_device_t dev;
    buffer_handle_t buffers[kFramebufferCount];
    // Index into buffers. calloc starts it at 0, so before the first post the next buffer is
    // buffers[1].
    int front; /* buffer on screen */
};

// Shared by all devices and the test control; lock guards every other member.
struct State {
    std::mutex lock;
    Settings settings;
    // Handles that allocate() finished and release() has not yet taken. Membership is what makes a
    // handle valid here.
    std::set<const kal_gralloc_handle_t *> live;
    // Handles in post order, kept as plain values: an entry holds no buffer alive and may outlive
    // the one it names.
    std::vector<buffer_handle_t> posts;
    // The open framebuffer device, or null. Not owned here: fbClose() frees it.
    FbDevice *fb = nullptr;
};

State &state() {
    static State *s = new State(); /* never destroyed: exit-time callers */
    return *s;
}

/* KAL surface format of a HAL pixel format; 0 when the allocator has none. */
uint32_t kalFormatOf(int halFormat) {
    switch (halFormat) {
    case HAL_PIXEL_FORMAT_RGBA_8888:
        return qxSURF_A8B8G8R8;
    case HAL_PIXEL_FORMAT_RGBX_8888:
        return qxSURF_X8B8G8R8;
    case HAL_PIXEL_FORMAT_BGRA_8888:
        return qxSURF_A8R8G8B8;
    case HAL_PIXEL_FORMAT_RGB_565:
        return qxSURF_R5G6B5;
    case HAL_PIXEL_FORMAT_YV12:
        return qxSURF_YV12;
    case HAL_PIXEL_FORMAT_YCRCB_420_SP:
        return qxSURF_NV21;
    default:
        return 0;
    }
}

// Compares the pointer only and never dereferences it, so null or a stale handle simply yields
// false.
bool isLive(const kal_gralloc_handle_t *h) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.live.count(h) != 0;
}

// Builds the handle in steps and enters it in the live set last, so each failure path only has to
// undo its own steps. Once past the null check, a failure leaves *out null.
int allocate(int width, int height, int halFormat, uint32_t kalFormat, uint32_t tiling, int usage,
             buffer_handle_t *out) {
    if (out == nullptr)
        return -EINVAL;
    *out = nullptr;
    // Accepts 1 to 16384 in each dimension. A kalFormat of 0 is what kalFormatOf() gives for an
    // unmapped HAL format, so such requests from allocAlloc() end here.
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension ||
        kalFormat == 0)
        return -EINVAL;
    // Zeroed memory matters: a protected buffer skips the surface block below and keeps surface
    // and stride at 0.
    auto *h = static_cast<kal_gralloc_handle_t *>(calloc(1, sizeof(kal_gralloc_handle_t)));
    if (h == nullptr)
        return -ENOMEM;
    // The header counts tell generic native-handle code how many descriptors and ints follow.
    h->version = KAL_GRALLOC_HANDLE_VERSION;
    h->numFds = KAL_GRALLOC_HANDLE_NUM_FDS;
    h->numInts = KAL_GRALLOC_HANDLE_NUM_INTS;
    h->magic = KAL_GRALLOC_HANDLE_MAGIC;
    h->width = width;
    h->height = height;
    h->halFormat = halFormat;
    h->kalFormat = static_cast<int32_t>(kalFormat);
    h->tiling = static_cast<int32_t>(tiling);
    h->usage = usage;
    h->pid = getpid();
    h->fd = memfd_create("kal_gralloc", MFD_CLOEXEC);
    if (h->fd < 0) {
        free(h);
        return -errno;
    }
    // Only an unprotected buffer gets a surface, and its stride is derived from that surface.
    if ((usage & GRALLOC_USAGE_PROTECTED) == 0) {
        qxoSURF surface = nullptr;
        const qxeSTATUS status =
            qxoSURF_Construct(nullptr, width, height, kalFormat, tiling, &surface);
        // Negative statuses are failures. Out of memory keeps its own errno; other failures become
        // -EINVAL, after the descriptor and handle are given back.
        if (status < 0) {
            close(h->fd);
            free(h);
            return status == qxSTATUS_OUT_OF_MEMORY ? -ENOMEM : -EINVAL;
        }
        int32_t stride = 0;
        qxoSURF_GetAlignedSize(surface, nullptr, nullptr, &stride);
        uint32_t bpp = 0;
        qxoSURF_QueryFormat(kalFormat, &bpp);
        // Turns the byte stride into pixels: 5120 bytes at 32 bits per pixel is 5120 / 4 = 1280.
        // Below 8 bits per pixel, bpp / 8 would be 0, so the stride is stored undivided.
        h->stride = bpp >= 8 ? stride / static_cast<int32_t>(bpp / 8) : stride;
        h->surface = reinterpret_cast<uint64_t>(surface);
    }
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.live.insert(h);
    *out = reinterpret_cast<buffer_handle_t>(h);
    return 0;
}

// Takes the handle out of the live set first, then destroys what it owns outside the lock.
int release(buffer_handle_t buffer) {
    const auto *h = reinterpret_cast<const kal_gralloc_handle_t *>(buffer);
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Erasing is both the check and the claim: of two frees of one handle, only the first gets
        // past this, and a foreign or null handle is refused before anything is read from it.
        if (s.live.erase(h) == 0)
            return -EINVAL;
    }
    qxoSURF_Destroy(reinterpret_cast<qxoSURF>(h->surface));
    close(h->fd);
    free(const_cast<kal_gralloc_handle_t *>(h));
    return 0;
}

// Writes a field that framebuffer_device_t declares const. The devices live in calloc memory, so
// their fields can be filled in after allocation.
template <typename T> void setConst(const T &field, T value) {
    *const_cast<T *>(&field) = value;
}

// Accepts only the device's own buffers. A post moves front and records the handle; no pixels are
// copied. Any other handle returns -EINVAL and changes neither.
int fbPost(framebuffer_device_t *dev, buffer_handle_t buffer) {
    auto *fb = reinterpret_cast<FbDevice *>(dev);
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (int i = 0; i < kFramebufferCount; ++i) {
        if (fb->buffers[i] == buffer) {
            fb->front = i;
            s.posts.push_back(buffer);
            return 0;
        }
    }
    return -EINVAL;
}

// Serves both as the device's close hook and as the cleanup of a half-built device in
// openFramebuffer().
int fbClose(hw_device_t *dev) {
    auto *fb = reinterpret_cast<FbDevice *>(dev);
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // A device that failed during open was never registered, so the pointer is cleared only if
        // it is this one. The lock must be dropped before release(), which takes it again.
        if (s.fb == fb)
            s.fb = nullptr;
    }
    // Slots that were never filled are still null from calloc.
    for (buffer_handle_t b : fb->buffers)
        if (b != nullptr)
            release(b);
    free(fb);
    return 0;
}

int openFramebuffer(const hw_module_t *module, hw_device_t **device) {
    Settings set;
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Works from a copy, so size, format and rates all come from one moment even if the
        // settings change during the open.
        set = s.settings;
        // The scripted failure is checked before the busy test, so it is used up even while
        // another framebuffer device is open.
        if (set.failFb != 0) {
            s.settings.failFb = 0;
            return set.failFb;
        }
        if (s.fb != nullptr)
            return -EBUSY; /* one framebuffer device at a time */
    }
    auto *fb = static_cast<FbDevice *>(calloc(1, sizeof(FbDevice)));
    if (fb == nullptr)
        return -ENOMEM;
    fb->dev.common.tag = HARDWARE_DEVICE_TAG;
    fb->dev.common.module = const_cast<hw_module_t *>(module);
    fb->dev.common.close = fbClose;
    fb->dev.post = fbPost;
    const uint32_t kal = kalFormatOf(set.format);
    for (int i = 0; i < kFramebufferCount; ++i) {
        // A HAL format without a KAL counterpart still opens, on an A8B8G8R8 surface, while the
        // handle and device go on reporting the configured HAL format.
        const int err = allocate(
            set.width, set.height, set.format, kal != 0 ? kal : qxSURF_A8B8G8R8, qxTILING_LINEAR,
            GRALLOC_USAGE_HW_FB | GRALLOC_USAGE_HW_RENDER | GRALLOC_USAGE_HW_2D, &fb->buffers[i]);
        if (err != 0) {
            fbClose(&fb->dev.common);
            return err;
        }
    }
    const auto *first = reinterpret_cast<const kal_gralloc_handle_t *>(fb->buffers[0]);
    setConst(fb->dev.width, static_cast<uint32_t>(set.width));
    setConst(fb->dev.height, static_cast<uint32_t>(set.height));
    // Taken from the allocated buffer, in pixels, because alignment can make it larger than the
    // width.
    setConst(fb->dev.stride, first->stride);
    setConst(fb->dev.format, set.format);
    setConst(fb->dev.xdpi, set.xdpi);
    setConst(fb->dev.ydpi, set.ydpi);
    setConst(fb->dev.fps, set.fps);
    // Both limits are 1 and calloc leaves the swap interval hook null, so the interval is fixed.
    setConst(fb->dev.minSwapInterval, 1);
    setConst(fb->dev.maxSwapInterval, 1);
    setConst(fb->dev.numFramebuffers, kFramebufferCount);
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Registered only when complete, so perform() and the test control never see a device with
        // missing buffers.
        s.fb = fb;
    }
    *device = &fb->dev.common;
    return 0;
}

int allocAlloc(alloc_device_t *, int w, int h, int format, int usage, buffer_handle_t *handle,
               int *stride) {
    const int err = allocate(w, h, format, kalFormatOf(format), qxTILING_LINEAR, usage, handle);
    // A successful allocate() implies handle was not null, so it can be read here. The stride is
    // in pixels, and 0 for a protected buffer.
    if (err == 0 && stride != nullptr)
        *stride = reinterpret_cast<const kal_gralloc_handle_t *>(*handle)->stride;
    return err;
}

int allocFree(alloc_device_t *, buffer_handle_t handle) {
    return release(handle);
}

// Frees the device record only. Buffers allocated through it stay live until they are freed one by
// one.
int allocClose(hw_device_t *dev) {
    free(dev);
    return 0;
}

int openAllocator(const hw_module_t *module, hw_device_t **device) {
    {
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.settings.failGpu != 0) {
            const int err = s.settings.failGpu;
            s.settings.failGpu = 0;
            return err;
        }
    }
    auto *dev = static_cast<alloc_device_t *>(calloc(1, sizeof(alloc_device_t)));
    if (dev == nullptr)
        return -ENOMEM;
    dev->common.tag = HARDWARE_DEVICE_TAG;
    dev->common.module = const_cast<hw_module_t *>(module);
    dev->common.close = allocClose;
    dev->alloc = allocAlloc;
    dev->free = allocFree;
    *device = &dev->common;
    return 0;
}

// Clears *device before choosing, so a failed open leaves it null.
int moduleOpen(const hw_module_t *module, const char *name, hw_device_t **device) {
    if (name == nullptr || device == nullptr)
        return -EINVAL;
    *device = nullptr;
    if (std::strcmp(name, GRALLOC_HARDWARE_FB0) == 0)
        return openFramebuffer(module, device);
    if (std::strcmp(name, GRALLOC_HARDWARE_GPU0) == 0)
        return openAllocator(module, device);
    return -EINVAL;
}

// Reads one argument, whose type depends on the operation; the caller starts and ends ap. Unknown
// operations return -EINVAL.
int perform(int operation, va_list ap) {
    int err = -EINVAL;
    if (operation == KAL_GRALLOC_PERFORM_FB_NEXT_BUFFER) {
        buffer_handle_t *out = va_arg(ap, buffer_handle_t *);
        State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // With two buffers, the next one is the other: front 0 gives (0 + 1) % 2 = 1, front 1
        // gives 0. A null out keeps -EINVAL.
        if (s.fb == nullptr) {
            err = -ENODEV;
        } else if (out != nullptr) {
            *out = s.fb->buffers[(s.fb->front + 1) % kFramebufferCount];
            err = 0;
        }
    } else if (operation == KAL_GRALLOC_PERFORM_FB_POST) {
        buffer_handle_t buffer = va_arg(ap, buffer_handle_t);
        FbDevice *fb;
        {
            // The inner scope ends the lock before fbPost(), which locks again and would otherwise
            // deadlock.
            State &s = state();
            std::lock_guard<std::mutex> guard(s.lock);
            fb = s.fb;
        }
        err = fb == nullptr ? -ENODEV : fbPost(&fb->dev, buffer);
    }
    return err;
}

} // namespace

extern "C" {

KAL_GRALLOC_EXPORT int kal_gralloc_open(const hw_module_t *module, const char *name,
                                        hw_device_t **device) {
    return moduleOpen(module, name, device);
}

KAL_GRALLOC_EXPORT int kal_gralloc_perform(int operation, va_list ap) {
    return perform(operation, ap);
}

// Only tests membership; no reference is counted, so registering does not delay a later free.
KAL_GRALLOC_EXPORT int kal_gralloc_register(buffer_handle_t handle) {
    return isLive(reinterpret_cast<const kal_gralloc_handle_t *>(handle)) ? 0 : -EINVAL;
}

KAL_GRALLOC_EXPORT void kal_gralloc_testctl_reset(void) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A fresh Settings also drops pending open failures. An open framebuffer device stays
    // registered.
    s.settings = Settings{};
    s.posts.clear();
}

KAL_GRALLOC_EXPORT void kal_gralloc_testctl_set_framebuffer(int width, int height, int halFormat,
                                                            float fps, float xdpi, float ydpi) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.settings.width = width;
    s.settings.height = height;
    s.settings.format = halFormat;
    s.settings.fps = fps;
    s.settings.xdpi = xdpi;
    s.settings.ydpi = ydpi;
}

// A null or unknown name is ignored without an error.
KAL_GRALLOC_EXPORT void kal_gralloc_testctl_fail_open(const char *name, int status) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (name != nullptr && std::strcmp(name, GRALLOC_HARDWARE_FB0) == 0)
        s.settings.failFb = status;
    else if (name != nullptr && std::strcmp(name, GRALLOC_HARDWARE_GPU0) == 0)
        s.settings.failGpu = status;
}

KAL_GRALLOC_EXPORT int kal_gralloc_testctl_alloc(int width, int height, uint32_t kalFormat,
                                                 uint32_t tiling, int usage, buffer_handle_t *out) {
    // No HAL format is given here, so the handle records 0, and kalFormat bypasses the
    // kalFormatOf() mapping.
    return allocate(width, height, 0, kalFormat, tiling, usage, out);
}

KAL_GRALLOC_EXPORT int kal_gralloc_testctl_free(buffer_handle_t buffer) {
    return release(buffer);
}

KAL_GRALLOC_EXPORT void kal_gralloc_testctl_touch(buffer_handle_t buffer) {
    auto *h =
        const_cast<kal_gralloc_handle_t *>(reinterpret_cast<const kal_gralloc_handle_t *>(buffer));
    if (isLive(h))
        ++h->changeCounter;
}

KAL_GRALLOC_EXPORT int64_t kal_gralloc_testctl_live_buffers(void) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int64_t>(s.live.size());
}

KAL_GRALLOC_EXPORT buffer_handle_t kal_gralloc_testctl_fb_buffer(int i) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.fb == nullptr || i < 0 || i >= kFramebufferCount)
        return nullptr;
    return s.fb->buffers[i];
}

KAL_GRALLOC_EXPORT size_t kal_gralloc_testctl_post_count(void) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.posts.size();
}

KAL_GRALLOC_EXPORT buffer_handle_t kal_gralloc_testctl_posted(size_t i) {
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return i < s.posts.size() ? s.posts[i] : nullptr;
}

} // extern "C"
