// The library's own cost per blit on the driver stand-in with execution off
// (planning, programs, command words, the request), beside OpenCV doing the
// same pixel work on the CPU; and YUYV to NV12 on pocl beside OpenCV's
// YUYV to BGR.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "cutils/properties.h"
#include "dpufake_testctl.h"
#include "k2d.h"

namespace {

struct Phys {
    explicit Phys(size_t n) : p(static_cast<uint8_t *>(dpufake_alloc(n))) {}
    ~Phys() { dpufake_free(p); }
    uint64_t pa() const { return reinterpret_cast<uintptr_t>(p); }
    uint8_t *p;
};

k2d_surface surf(uint32_t f, uint64_t pa, int w, int h) {
    k2d_surface s;
    memset(&s, 0, sizeof(s));
    s.format = f;
    s.planes[0] = pa;
    s.width = s.stride = s.right = w;
    s.height = s.bottom = h;
    return s;
}

// One context with OpenCL off and execution off.
void *openUnit() {
    property_set("vendor.2d.ocl.enable", "0");
    dpufake_reset();
    dpufake_set_execute(0);
    void *h = nullptr;
    if (k2d_open(&h) != 0)
        abort();
    return h;
}

void BM_Lib_Nv12ToRgba1080p(benchmark::State &st) {
    void *h = openUnit();
    Phys src(1920 * 1080 * 3 / 2), dst(1920 * 1080 * 4);
    k2d_surface s = surf(K2D_NV12, src.pa(), 1920, 1080),
                d = surf(K2D_RGBA8888, dst.pa(), 1920, 1080);
    s.planes[1] = src.pa() + 1920 * 1080;
    for (auto _ : st) {
        k2d_blit(h, &s, &d);
        k2d_finish(h);
    }
    k2d_close(h);
}

void BM_OpenCV_Nv12ToRgba1080p(benchmark::State &st) {
    cv::Mat yuv(1080 * 3 / 2, 1920, CV_8UC1, cv::Scalar(90)), rgba;
    for (auto _ : st)
        cv::cvtColor(yuv, rgba, cv::COLOR_YUV2RGBA_NV12);
}

void BM_Lib_Resize1080pTo720p(benchmark::State &st) {
    void *h = openUnit();
    Phys src(1920 * 1080 * 4), dst(1280 * 720 * 4);
    k2d_surface s = surf(K2D_RGBA8888, src.pa(), 1920, 1080),
                d = surf(K2D_RGBA8888, dst.pa(), 1280, 720);
    for (auto _ : st) {
        k2d_blit(h, &s, &d);
        k2d_finish(h);
    }
    k2d_close(h);
}

void BM_OpenCV_Resize1080pTo720p(benchmark::State &st) {
    cv::Mat src(1080, 1920, CV_8UC4, cv::Scalar::all(90)), dst;
    for (auto _ : st)
        cv::resize(src, dst, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
}

void BM_Lib_Rotate90_1080p(benchmark::State &st) {
    void *h = openUnit();
    Phys src(1920 * 1080 * 4), dst(1920 * 1080 * 4);
    k2d_surface s = surf(K2D_RGBA8888, src.pa(), 1920, 1080),
                d = surf(K2D_RGBA8888, dst.pa(), 1080, 1920);
    d.rotation = K2D_ROTATION_90;
    for (auto _ : st) {
        k2d_blit(h, &s, &d);
        k2d_finish(h);
    }
    k2d_close(h);
}

void BM_OpenCV_Rotate90_1080p(benchmark::State &st) {
    cv::Mat src(1080, 1920, CV_8UC4, cv::Scalar::all(90)), dst;
    for (auto _ : st)
        cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
}

// Pixels converted by the kernels on pocl, waited for each time.
void BM_Pocl_YuyvToNv12_1080p(benchmark::State &st) {
    property_set("vendor.2d.ocl.enable", "1");
    dpufake_reset();
    void *h = nullptr;
    if (k2d_open(&h) != 0) {
        st.SkipWithError("k2d_open failed");
        return;
    }
    Phys src(1920 * 1080 * 2), dst(1920 * 1080 * 3 / 2);
    memset(src.p, 90, 1920 * 1080 * 2);
    k2d_surface s = surf(K2D_YUYV, src.pa(), 1920, 1080), d = surf(K2D_NV12, dst.pa(), 1920, 1080);
    d.planes[1] = dst.pa() + 1920 * 1080;
    // pocl compiles work-group functions at the first enqueues of each
    // shape: conversions before timing until one is quick.
    for (int i = 0; i < 200; i++) {
        auto t0 = std::chrono::steady_clock::now();
        k2d_blit(h, &s, &d);
        k2d_finish(h);
        if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(10))
            break;
    }
    for (auto _ : st) {
        if (k2d_blit(h, &s, &d) != 0) {
            st.SkipWithError("conversion failed");
            break;
        }
        k2d_finish(h);
    }
    k2d_close(h);
}

void BM_OpenCV_YuyvToBgr_1080p(benchmark::State &st) {
    cv::Mat yuyv(1080, 1920, CV_8UC2, cv::Scalar::all(90)), bgr;
    for (auto _ : st)
        cv::cvtColor(yuyv, bgr, cv::COLOR_YUV2BGR_YUY2);
}

BENCHMARK(BM_Lib_Nv12ToRgba1080p);
BENCHMARK(BM_OpenCV_Nv12ToRgba1080p);
BENCHMARK(BM_Lib_Resize1080pTo720p);
BENCHMARK(BM_OpenCV_Resize1080pTo720p);
BENCHMARK(BM_Lib_Rotate90_1080p);
BENCHMARK(BM_OpenCV_Rotate90_1080p);
// Wall time: the kernels run on pocl's threads.
BENCHMARK(BM_Pocl_YuyvToNv12_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV_YuyvToBgr_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
