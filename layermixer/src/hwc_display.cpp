/* Display records: the primary display on the allocator's framebuffer
 * device, the external framebuffer display, virtual displays, and the
 * end-of-frame fence handling. */
#include <EGL/egl.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include <android/sync.h>
#include <hardware/gralloc.h>

#include "hwc_context.h"
#include "hwc_log.h"

// Builds the display records when the composer starts, tears them down again, and finishes each
// frame's fences. Start-up resolves two EGL entry points, then fills the context's slots: the
// primary display must succeed, while a missing external display only leaves its slot as it was.
// Vsync starts last because it works on the finished primary record, and teardown stops it first
// for the same reason. Each record owns its framebuffer device or descriptor, its area pool and
// its buffer ring until hwcFinishDisplays releases them.
hwcGetRenderBufferFn hwcEglGetRenderBuffer = nullptr;
hwcPostBufferFn hwcEglPostBuffer = nullptr;

namespace {

constexpr const char *kExternalPath = "/dev/graphics/fb2";
constexpr float kDefaultRefresh = 60.0f;
/* Density assumed for a display that reports no physical size. */
constexpr double kDefaultDpi = 160.0;
/* Largest screen side accepted from the kernel: keeps every derived value
 * (pixels, dots per inch times 1000) inside int32. */
constexpr uint32_t kMaxScreenSide = 16384;

// Returns a zeroed record, so the framebuffer, vsync and ring pointers start null, or null when
// allocation fails. The name is kept by pointer and must outlive the record; the callers pass
// constants.
hwcDisplay *allocateDisplay(int32_t index, const char *name) {
    void *memory = nullptr;
    if (qxoOS_Allocate(nullptr, sizeof(hwcDisplay), &memory) < 0 || memory == nullptr)
        return nullptr;
    std::memset(memory, 0, sizeof(hwcDisplay));
    hwcDisplay *d = static_cast<hwcDisplay *>(memory);
    d->index = index;
    d->name = name;
    // Zero is a valid descriptor and teardown closes anything from 0 up, so the cleared value
    // cannot mean "none".
    d->fd = -1;
    d->connected = 1;
    d->active = 1;
    return d;
}

void logDisplay(const char *title, const hwcDisplay *d) {
    HWC_LOGI("%s\nxres         = %d px\nyres         = %d px\nxdpi         = %.1f dpi\nydpi      "
             "   = %.1f dpi\nrefresh rate = %.1f Hz\n",
             title, d->width, d->height, d->xdpi / 1000.0, d->ydpi / 1000.0, d->refresh);
}

// Slot 0 is written only once the record is complete, so a failure leaves it untouched.
int initPrimary(hwcContext *ctx) {
    const hw_module_t *module = nullptr;
    if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module) != 0 || module == nullptr ||
        module->methods == nullptr || module->methods->open == nullptr)
        return -EINVAL;
    hw_device_t *device = nullptr;
    if (module->methods->open(module, GRALLOC_HARDWARE_FB0, &device) != 0 || device == nullptr)
        return -EINVAL;
    framebuffer_device_t *fb = reinterpret_cast<framebuffer_device_t *>(device);
    hwcDisplay *d = allocateDisplay(0, "dpy0");
    if (d == nullptr) {
        // No record owns the device yet, so it has to be closed here.
        device->close(device);
        return -EINVAL;
    }
    d->framebuffer = fb;
    d->width = static_cast<int32_t>(fb->width);
    d->height = static_cast<int32_t>(fb->height);
    d->format = fb->format;
    // The test below is written as a negated "greater than" so that NaN and negative rates also
    // take the default.
    d->refresh = fb->fps;
    /* A refresh rate of 0 (or none) would make the period unbounded. */
    if (!(d->refresh > 0.0f)) {
        HWC_LOGW("invalid refresh rate, assuming 60 Hz");
        d->refresh = kDefaultRefresh;
    }
    d->xdpi = fb->xdpi * 1000.0f;
    d->ydpi = fb->ydpi * 1000.0f;
    ctx->displays[0] = d;
    logDisplay("Default primary display", d);
    return 0;
}

/* Refresh rate of a framebuffer mode: 1e12 / (htotal * vtotal * pixclock),
 * pixclock in ps. The product is formed in 128 bits so that hostile values
 * cannot wrap; 0 when the product or the quotient is 0. */
uint64_t refreshOf(const fb_var_screeninfo &v) {
    // Widening the first operand makes the whole sum 128-bit. Each total stays below 2^34, so the
    // product with the 32-bit pixclock stays below 2^100.
    const unsigned __int128 htotal =
        static_cast<unsigned __int128>(v.xres) + v.hsync_len + v.left_margin + v.right_margin;
    const unsigned __int128 vtotal =
        static_cast<unsigned __int128>(v.yres) + v.vsync_len + v.upper_margin + v.lower_margin;
    const unsigned __int128 product = htotal * vtotal * v.pixclock;
    if (product == 0)
        return 0;
    // The fraction is dropped: totals of 2200 by 1125 at 6734 ps give 60, but at 6735 ps they give
    // 59.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(1000000000000ull) / product);
}

void initExternal(hwcContext *ctx) {
    const int fd = open(kExternalPath, O_RDWR);
    if (fd < 0) {
        HWC_LOGE("open %s failed", kExternalPath);
        return;
    }
    fb_var_screeninfo v;
    std::memset(&v, 0, sizeof v);
    if (ioctl(fd, FBIOGET_VSCREENINFO, &v) != 0) {
        HWC_LOGE("FBIOGET_VSCREENINFO ioctl failed: %s", std::strerror(errno));
        close(fd);
        return;
    }
    // With the side capped at 16384 and a size of at least 1 mm, the scaled density peaks at
    // 416,153,600, which fits int32.
    if (v.xres == 0 || v.yres == 0 || v.xres > kMaxScreenSide || v.yres > kMaxScreenSide) {
        HWC_LOGE("%s: invalid screen size %ux%u", kExternalPath, v.xres, v.yres);
        close(fd);
        return;
    }
    float refresh = static_cast<float>(refreshOf(v));
    if (refresh == 0.0f) {
        HWC_LOGW("invalid refresh rate, assuming 60 Hz");
        refresh = kDefaultRefresh;
    }
    int64_t widthMm, heightMm;
    // Read as signed, a size with the top bit set counts as unreported, just like 0. If either
    // side is unreported, both are estimated.
    if (static_cast<int32_t>(v.width) >= 1 && static_cast<int32_t>(v.height) > 0) {
        widthMm = v.width;
        heightMm = v.height;
    } else {
        // Rounds to the nearest millimetre: 1920 pixels give 304.8, stored as 305, so the density
        // comes out near 159.9 rather than exactly 160. Three pixels or fewer round to 0.
        widthMm = static_cast<int64_t>(v.xres * 25.4 / kDefaultDpi + 0.5);
        heightMm = static_cast<int64_t>(v.yres * 25.4 / kDefaultDpi + 0.5);
    }
    hwcDisplay *d = allocateDisplay(1, kExternalPath);
    if (d == nullptr) {
        close(fd);
        return;
    }
    // The record now owns the descriptor, which stays open until hwcFinishDisplays.
    d->fd = fd;
    d->width = static_cast<int32_t>(v.xres);
    d->height = static_cast<int32_t>(v.yres);
    d->refresh = refresh;
    /* A size that is still 0 mm (a zero-sized mode) gives no density. */
    d->xdpi = widthMm > 0 ? static_cast<float>(v.xres * 25.4 * 1000.0 / widthMm) : 0.0f;
    d->ydpi = heightMm > 0 ? static_cast<float>(v.yres * 25.4 * 1000.0 / heightMm) : 0.0f;
    ctx->displays[1] = d;
    logDisplay("External display", d);
}

// Width, height and density stay 0 here. A failed allocation returns null, which the callers
// store, so users of the slot must check it.
hwcDisplay *createVirtual(size_t index) {
    hwcDisplay *d = allocateDisplay(static_cast<int32_t>(index), "virtual display");
    if (d == nullptr)
        return nullptr;
    d->refresh = kDefaultRefresh;
    HWC_LOGI("Virtual display @%d initialized.\n", static_cast<int>(index));
    return d;
}

} // namespace

// The refresh rate must not be 0, which is why each record gets a default. 60 Hz gives 16,666,666
// ns.
int64_t hwcDisplayPeriod(const hwcDisplay *display) {
    return static_cast<int64_t>(1e9 / static_cast<double>(display->refresh));
}

int hwcInitDisplays(hwcContext *ctx) {
    // Both lookups come before any allocation, so a failure here leaves nothing to release.
    hwcEglGetRenderBuffer =
        reinterpret_cast<hwcGetRenderBufferFn>(eglGetProcAddress("eglGetRenderBufferTLM"));
    if (hwcEglGetRenderBuffer == nullptr) {
        HWC_LOGE("eglGetRenderBufferTLM not found!");
        return -EINVAL;
    }
    hwcEglPostBuffer = reinterpret_cast<hwcPostBufferFn>(eglGetProcAddress("eglPostBufferTLM"));
    if (hwcEglPostBuffer == nullptr) {
        HWC_LOGE("eglPostBufferTLM=%p!", reinterpret_cast<void *>(hwcEglPostBuffer));
        return -EINVAL;
    }
    ctx->firstVirtualDisplay = 2;
    ctx->displayCount = HWC_MAX_DISPLAYS;
    if (initPrimary(ctx) != 0)
        return -EINVAL;
    initExternal(ctx);
    for (size_t i = ctx->firstVirtualDisplay; i < ctx->displayCount; ++i)
        ctx->displays[i] = createVirtual(i);
    hwcInitVsync(ctx, ctx->displays[0]);
    return 0;
}

void hwcFinishDisplays(hwcContext *ctx) {
    // The vsync thread holds a pointer to this record, so it must end before the record is freed.
    if (ctx->displays[0] != nullptr)
        hwcFinishVsync(ctx, ctx->displays[0]);
    for (size_t i = 0; i < ctx->displayCount && i < HWC_MAX_DISPLAYS; ++i) {
        hwcDisplay *d = ctx->displays[i];
        if (d == nullptr)
            continue;
        if (d->framebuffer != nullptr)
            d->framebuffer->common.close(&d->framebuffer->common);
        if (d->fd >= 0)
            close(d->fd);
        hwcFinishCursor(ctx, d);
        hwcFinishCursor(ctx, d);
        hwcAreaPoolFree(&d->areas);
        hwcFreeRing(d);
        qxoOS_Free(nullptr, d);
        // Clearing the slot lets a repeated call skip it instead of freeing the record twice.
        ctx->displays[i] = nullptr;
    }
}

int hwcDetectVirtualDisplays(hwcContext *ctx, size_t n) {
    /* The display table holds three records; more displays are not driven. */
    if (n > HWC_MAX_DISPLAYS)
        n = HWC_MAX_DISPLAYS;
    // Returns -EINVAL when there is no slot to add: with three displays present, a request for
    // five is cut to three and ends here.
    if (n <= ctx->displayCount)
        return -EINVAL;
    for (size_t i = ctx->displayCount; i < n; ++i)
        ctx->displays[i] = createVirtual(i);
    ctx->displayCount = n;
    return 0;
}

int hwcFinishCursor(hwcContext *, hwcDisplay *) {
    return 0;
}

int hwcDisplayFrame(hwcContext *ctx, hwcDisplay *display, hwc_display_contents_1_t *contents) {
    /* Contents without layers have no framebuffer target to finish. */
    if (display == nullptr || contents == nullptr || contents->numHwLayers == 0)
        return 0;
    // The framebuffer target is the last layer in the list, by the hardware composer convention.
    hwc_layer_1_t &target = contents->hwLayers[contents->numHwLayers - 1];
    if (target.acquireFenceFd > 0) {
        // Waits without a time limit for rendering into the target to finish. The descriptor is
        // then closed and set to -1 so that it is not closed again.
        sync_wait(target.acquireFenceFd, -1);
        close(target.acquireFenceFd);
        target.acquireFenceFd = -1;
    }
    hwcFinishCursor(ctx, display);
    hwcFinishCursor(ctx, display);
    // -1 means no fence, so the caller has nothing to wait for. Release fences of the other layers
    // are left alone.
    contents->retireFenceFd = -1;
    target.releaseFenceFd = -1;
    return 0;
}
