// Composer speed at 1920x1080 with 4 layers: prepare + set with the engine
// only recording (goal: under 0.5 ms a frame); area splitting beside
// pixman_region32 building the same regions (goal: within 2x); prepare + set
// with the simulated engine drawing, beside pixman composing the frame.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <stdlib.h>

#include <vector>

#include "composer_host.h"
#include "hwc_context.h"
#include "kal_2d_testctl.h"
#include "kal_gralloc_testctl.h"
#include "kal_testctl.h"

extern "C" hw_module_t HMI;

namespace {

using composer_host::Frame;
using composer_host::layerOf;

const hwc_rect_t kFrames[4] = {
    {0, 0, 1920, 1080}, {100, 100, 1100, 700}, {800, 400, 1700, 1000}, {1500, 50, 1800, 350}};

struct Setup {
    composer_host::Host host;
    Frame frame;
    Setup() {
        setenv("__EGL_VENDOR_LIBRARY_FILENAMES", TLM_EGL_VENDOR_FILE, 0);
        kal_testctl_set_feature(14, 1);
        kal_gralloc_testctl_set_framebuffer(1920, 1080, 1, 60.0f, 160.0f, 160.0f);
        host.load(&HMI);
        host.open();
        for (int i = 0; i < 4; ++i) {
            const hwc_rect_t &f = kFrames[i];
            composer_host::Layer l = layerOf(host.buffer(f.right - f.left, f.bottom - f.top), f);
            if (i > 0)
                l.blending = HWC_BLENDING_PREMULT;
            frame.add(l);
        }
        frame.target(kal_gralloc_testctl_fb_buffer(0)).flags(HWC_GEOMETRY_CHANGED);
        frame.contents();
    }
};

void runFrames(benchmark::State &state, bool drawing) {
    Setup s;
    kal_2d_testctl_set_drawing(drawing);
    for (auto _ : state) {
        s.host.prepare({&s.frame});
        s.host.set({&s.frame});
        kal_2d_testctl_clear_log();
    }
    kal_2d_testctl_set_drawing(1);
}

void BM_PrepareSetRecording(benchmark::State &state) {
    runFrames(state, false);
}
BENCHMARK(BM_PrepareSetRecording)->Unit(benchmark::kMicrosecond);

void BM_PrepareSetDrawing(benchmark::State &state) {
    runFrames(state, true);
}
BENCHMARK(BM_PrepareSetDrawing)->Unit(benchmark::kMillisecond);

void BM_PixmanComposeFrame(benchmark::State &state) {
    std::vector<uint32_t> target(1920 * 1080);
    std::vector<std::vector<uint32_t>> layers;
    for (const hwc_rect_t &f : kFrames)
        layers.emplace_back(static_cast<size_t>(f.right - f.left) * (f.bottom - f.top),
                            0x80402010u);
    pixman_image_t *dst =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, 1920, 1080, target.data(), 1920 * 4);
    for (auto _ : state) {
        for (size_t i = 0; i < 4; ++i) {
            const hwc_rect_t &f = kFrames[i];
            const int w = f.right - f.left, h = f.bottom - f.top;
            pixman_image_t *src =
                pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, layers[i].data(), w * 4);
            pixman_image_composite32(i == 0 ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, src, nullptr, dst, 0,
                                     0, 0, 0, f.left, f.top, w, h);
            pixman_image_unref(src);
        }
        benchmark::DoNotOptimize(target.data());
    }
    pixman_image_unref(dst);
}
BENCHMARK(BM_PixmanComposeFrame)->Unit(benchmark::kMillisecond);

void BM_SplitAreas(benchmark::State &state) {
    hwcAreaPool pool{};
    for (auto _ : state) {
        hwcAreaListStart(&pool, {0, 0, 1920, 1080});
        for (int i = 0; i < 4; ++i) {
            const hwc_rect_t &f = kFrames[i];
            hwcSplitArea(&pool, pool.list, {f.left, f.top, f.right, f.bottom}, 1u << i);
        }
        benchmark::DoNotOptimize(pool.list);
    }
    hwcAreaPoolFree(&pool);
}
BENCHMARK(BM_SplitAreas);

/* The same owner-tagged regions with pixman: per layer, its region minus
 * the layers above, plus the uncovered rest. */
void BM_PixmanRegions(benchmark::State &state) {
    for (auto _ : state) {
        pixman_region32_t covered, parts[5];
        pixman_region32_init(&covered);
        for (int i = 3; i >= 0; --i) {
            const hwc_rect_t &f = kFrames[i];
            pixman_region32_init_rect(&parts[i], f.left, f.top,
                                      static_cast<unsigned>(f.right - f.left),
                                      static_cast<unsigned>(f.bottom - f.top));
            pixman_region32_subtract(&parts[i], &parts[i], &covered);
            pixman_region32_union(&covered, &covered, &parts[i]);
        }
        pixman_region32_init_rect(&parts[4], 0, 0, 1920, 1080);
        pixman_region32_subtract(&parts[4], &parts[4], &covered);
        benchmark::DoNotOptimize(&parts[4]);
        for (pixman_region32_t &r : parts)
            pixman_region32_fini(&r);
        pixman_region32_fini(&covered);
    }
}
BENCHMARK(BM_PixmanRegions);

} // namespace

BENCHMARK_MAIN();
