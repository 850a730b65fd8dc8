// Composer demonstration host: loads the composer module as the composer
// service does, shows its displays, takes 100 ms of vsync, composes one frame
// of three layers (an opaque gradient, a translucent premultiplied square with
// plane alpha, a dim band) on the simulated GPU's 2D engine and writes the
// posted framebuffer as a PPM image (first argument, default composed.ppm).
#include <EGL/egl.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <hardware/gralloc.h>
#include <hardware/hwcomposer.h>

#include "kal_gralloc.h"
#include "kal_surf.h"
#include "kal_testctl.h"

namespace {

// Atomic because the composer's vsync thread increments it through onVsync while main reads it.
std::atomic<int> g_vsyncs{0};

void onVsync(const hwc_procs_t *, int, int64_t) {
    ++g_vsyncs;
}
void onInvalidate(const hwc_procs_t *) {}
void onHotplug(const hwc_procs_t *, int, int) {}

// Returns the buffer's CPU address and stores its row length in stride. Callers use that length as
// bytes: pixel (x, y) starts at y * stride + 4 * x.
unsigned char *pixelsOf(buffer_handle_t b, int32_t *stride) {
    qxoSURF s =
        reinterpret_cast<qxoSURF>(reinterpret_cast<const kal_gralloc_handle_t *>(b)->surface);
    void *memory[3] = {};
    qxoSURF_Lock(s, nullptr, memory);
    qxoSURF_Unlock(s, memory[0]);
    qxoSURF_GetAlignedSize(s, nullptr, nullptr, stride);
    return static_cast<unsigned char *>(memory[0]);
}

/* Fills an RGBA buffer with premultiplied colours from f(x, y). */
template <typename F> void paint(buffer_handle_t b, int w, int h, F f) {
    int32_t stride = 0;
    unsigned char *m = pixelsOf(b, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = f(x, y); /* 0xAARRGGBB */
            unsigned char *p = m + y * stride + 4 * x;
            // Stores the bytes in memory order R, G, B, A: 0x80402010 becomes 40 20 10 80 in hex.
            p[0] = (c >> 16) & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = c & 0xFF, p[3] = c >> 24;
        }
}

// Describes an unblended, fully opaque layer that shows the whole w by h buffer in frame; callers
// override the fields that differ. A fence of -1 means there is nothing to wait for, and 0 would
// be a real descriptor.
hwc_layer_1_t layer(buffer_handle_t b, int w, int h, hwc_rect_t frame) {
    hwc_layer_1_t l{};
    l.handle = b;
    l.blending = HWC_BLENDING_NONE;
    l.sourceCropf = {0, 0, static_cast<float>(w), static_cast<float>(h)};
    l.displayFrame = frame;
    l.acquireFenceFd = -1;
    l.releaseFenceFd = -1;
    l.planeAlpha = 255;
    return l;
}

} // namespace

int main(int argc, char **argv) {
    const char *out = argc > 1 ? argv[1] : "composed.ppm";
    kal_testctl_set_feature(14, 1); /* the stand-in GPU's 2D core has PE 2.0 */

    const hw_module_t *module = nullptr;
    if (hw_get_module("hwcomposer_tlm", &module) != 0) {
        std::fprintf(stderr, "composer module not found\n");
        return 1;
    }
    hw_device_t *device = nullptr;
    if (module->methods->open(module, HWC_HARDWARE_COMPOSER, &device) != 0) {
        std::fprintf(stderr, "composer did not open\n");
        return 1;
    }
    auto *dev = reinterpret_cast<hwc_composer_device_1_t *>(device);
    // HWC_DISPLAY_NO_ATTRIBUTE ends the list, so values needs one slot for each of the four
    // attributes before it, in the same order.
    const uint32_t attributes[] = {HWC_DISPLAY_WIDTH, HWC_DISPLAY_HEIGHT, HWC_DISPLAY_VSYNC_PERIOD,
                                   HWC_DISPLAY_DPI_X, HWC_DISPLAY_NO_ATTRIBUTE};
    int32_t values[4] = {};
    dev->getDisplayAttributes(dev, 0, 0, attributes, values);
    int types = 0;
    dev->query(dev, HWC_DISPLAY_TYPES_SUPPORTED, &types);
    std::printf("primary display: %dx%d, vsync period %d ns, %.1f dpi; display types: %d\n",
                values[0], values[1], values[2], values[3] / 1000.0, types);

    // Static, so the table outlives the registration: the composer calls through this pointer from
    // its own thread.
    static hwc_procs_t procs = {onInvalidate, onVsync, onHotplug};
    dev->registerProcs(dev, &procs);
    // At 60 Hz a period is about 16.7 ms, so the 100 ms sleep should see around six events.
    dev->eventControl(dev, 0, HWC_EVENT_VSYNC, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dev->eventControl(dev, 0, HWC_EVENT_VSYNC, 0);
    std::printf("vsync events in 100 ms: %d\n", g_vsyncs.load());

    const hw_module_t *gralloc = nullptr;
    hw_device_t *allocDevice = nullptr;
    if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &gralloc) != 0 ||
        gralloc->methods->open(gralloc, GRALLOC_HARDWARE_GPU0, &allocDevice) != 0)
        return 1;
    auto *alloc = reinterpret_cast<alloc_device_t *>(allocDevice);
    const int W = values[0], H = values[1];
    buffer_handle_t background, square;
    int stride = 0;
    // paint takes its row length in bytes from pixelsOf, not from the pixel stride that alloc
    // reports here.
    alloc->alloc(alloc, W, H, HAL_PIXEL_FORMAT_RGBA_8888, GRALLOC_USAGE_HW_COMPOSER, &background,
                 &stride);
    alloc->alloc(alloc, 256, 256, HAL_PIXEL_FORMAT_RGBA_8888, GRALLOC_USAGE_HW_COMPOSER, &square,
                 &stride);
    // Opaque background: red grows to the right, green grows downwards, blue stays at 0x60. With W
    // = 1920 the last column gets 255 * 1919 / 1920 = 254.
    paint(background, W, H, [&](int x, int y) {
        return 0xFF000000u | static_cast<uint32_t>(255 * x / W) << 16 |
               static_cast<uint32_t>(255 * y / H) << 8 | 0x60u;
    });
    paint(square, 256, 256, [](int x, int y) {
        // Alpha runs from 0 at the top left to 255 at the bottom right. At (100, 60) it is 80,
        // giving red 80 and green 40; no channel exceeds alpha, as premultiplied blending
        // requires.
        const uint32_t a = static_cast<uint32_t>((x + y) / 2);
        return a << 24 | a << 16 | (a / 2) << 8; /* premultiplied orange */
    });

    const size_t n = 4;
    // The layer array follows the header in the same block, so the size covers both. The vector
    // zero-fills it, which leaves the fields not set below at zero or null.
    std::vector<unsigned char> memory(sizeof(hwc_display_contents_1_t) + n * sizeof(hwc_layer_1_t));
    auto *contents = reinterpret_cast<hwc_display_contents_1_t *>(memory.data());
    contents->retireFenceFd = -1;
    contents->flags = HWC_GEOMETRY_CHANGED;
    contents->numHwLayers = n;
    contents->hwLayers[0] = layer(background, W, H, {0, 0, W, H});
    contents->hwLayers[1] = layer(square, 256, 256, {W / 4, H / 4, W / 4 + 256, H / 4 + 256});
    contents->hwLayers[1].blending = HWC_BLENDING_PREMULT;
    contents->hwLayers[1].planeAlpha = 200;
    hwc_layer_1_t dim{};
    dim.blending = HWC_BLENDING_DIM;
    dim.planeAlpha = 96;
    dim.displayFrame = {0, H * 2 / 3, W, H};
    dim.acquireFenceFd = dim.releaseFenceFd = -1;
    contents->hwLayers[2] = dim;
    buffer_handle_t fbNext = nullptr;
    const auto *g = reinterpret_cast<const gralloc_module_t *>(gralloc);
    // Asked for before set, while the buffer to be posted is still the next one; the handle is
    // kept for reading the result back.
    g->perform(g, KAL_GRALLOC_PERFORM_FB_NEXT_BUFFER, &fbNext);
    contents->hwLayers[3] = layer(fbNext, W, H, {0, 0, W, H});
    contents->hwLayers[3].compositionType = HWC_FRAMEBUFFER_TARGET;
    // Each region is one rectangle that points at the layer's own displayFrame inside memory. This
    // has to follow the layer assignments, which would overwrite it, and memory must not be
    // resized afterwards.
    for (size_t i = 0; i < n; ++i)
        contents->hwLayers[i].visibleRegionScreen = {1, &contents->hwLayers[i].displayFrame};

    hwc_display_contents_1_t *list[1] = {contents};
    // prepare chooses each layer's composition type and writes it into the list; set then composes
    // and posts that same list.
    dev->prepare(dev, 1, list);
    std::printf("prepare: layer types %d %d %d (1 = composed by the 2D engine)\n",
                contents->hwLayers[0].compositionType, contents->hwLayers[1].compositionType,
                contents->hwLayers[2].compositionType);
    // A failure here does not stop the image from being written, but it makes the exit status 1.
    const int result = dev->set(dev, 1, list);
    std::printf("set: %d\n", result);

    /* The posted buffer is the framebuffer's buffer that was next. */
    int32_t rowBytes = 0;
    const unsigned char *pixels = pixelsOf(fbNext, &rowBytes);
    FILE *f = std::fopen(out, "wb");
    if (f == nullptr)
        return 1;
    // Binary PPM holds three bytes per pixel without padding, so the loop writes R, G and B, skips
    // alpha and steps rows by rowBytes, which may exceed 4 * W.
    std::fprintf(f, "P6\n%d %d\n255\n", W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            std::fwrite(pixels + y * rowBytes + 4 * x, 1, 3, f);
    std::fclose(f);
    std::printf("posted frame written to %s\n", out);

    // Buffers go back before their allocator closes. fbNext is not freed, since it belongs to the
    // framebuffer and did not come from alloc.
    alloc->free(alloc, background);
    alloc->free(alloc, square);
    allocDevice->close(allocDevice);
    device->close(device);
    return result == 0 ? 0 : 1;
}
