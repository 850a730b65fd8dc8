// The library's own cost per blit on the simulated GPU with the engine only
// recording (checks, format and path choice, the libKAL calls, the commit),
// beside OpenCV doing the same pixel work on the CPU, for the display-unit
// benchmark's conversions.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>

#include "k2d.h"
#include "kal_2d_testctl.h"

namespace {

k2d_surface surf(uint32_t f, uint64_t pa, int w, int h) {
    k2d_surface s;
    memset(&s, 0, sizeof(s));
    s.format = f;
    s.planes[0] = pa;
    s.width = s.stride = s.right = w;
    s.height = s.bottom = h;
    return s;
}

// A context whose engine records and forgets (nothing is drawn), and the
// two buffers of one conversion.
struct Bench {
    Bench(size_t srcBytes, size_t dstBytes) {
        kal_2d_testctl_set_drawing(0);
        if (k2d_open(&h) != 0)
            abort();
        src = k2d_alloc(static_cast<int>(srcBytes), 0);
        dst = k2d_alloc(static_cast<int>(dstBytes), 0);
        if (!src || !dst)
            abort();
    }
    ~Bench() {
        k2d_free(src);
        k2d_free(dst);
        k2d_close(h);
    }
    void run(benchmark::State &st, k2d_surface s, k2d_surface d) {
        for (auto _ : st) {
            k2d_blit(h, &s, &d);
            k2d_finish(h);
            // The call log is test control, not library cost.
            st.PauseTiming();
            kal_2d_testctl_clear_log();
            st.ResumeTiming();
        }
    }
    void *h = nullptr;
    k2d_buf *src = nullptr, *dst = nullptr;
};

void BM_Lib_Nv12ToRgba1080p(benchmark::State &st) {
    Bench b(1920 * 1080 * 3 / 2, 1920 * 1080 * 4);
    k2d_surface s = surf(K2D_NV12, b.src->paddr, 1920, 1080),
                d = surf(K2D_RGBA8888, b.dst->paddr, 1920, 1080);
    s.planes[1] = b.src->paddr + 1920 * 1080;
    b.run(st, s, d);
}

void BM_OpenCV_Nv12ToRgba1080p(benchmark::State &st) {
    cv::Mat yuv(1080 * 3 / 2, 1920, CV_8UC1, cv::Scalar(90)), rgba;
    for (auto _ : st)
        cv::cvtColor(yuv, rgba, cv::COLOR_YUV2RGBA_NV12);
}

void BM_Lib_Resize1080pTo720p(benchmark::State &st) {
    Bench b(1920 * 1080 * 4, 1280 * 720 * 4);
    b.run(st, surf(K2D_RGBA8888, b.src->paddr, 1920, 1080),
          surf(K2D_RGBA8888, b.dst->paddr, 1280, 720));
}

void BM_OpenCV_Resize1080pTo720p(benchmark::State &st) {
    cv::Mat src(1080, 1920, CV_8UC4, cv::Scalar::all(90)), dst;
    for (auto _ : st)
        cv::resize(src, dst, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
}

void BM_Lib_Rotate90_1080p(benchmark::State &st) {
    Bench b(1920 * 1080 * 4, 1920 * 1080 * 4);
    k2d_surface d = surf(K2D_RGBA8888, b.dst->paddr, 1080, 1920);
    d.rotation = K2D_ROTATION_90;
    b.run(st, surf(K2D_RGBA8888, b.src->paddr, 1920, 1080), d);
}

void BM_OpenCV_Rotate90_1080p(benchmark::State &st) {
    cv::Mat src(1080, 1920, CV_8UC4, cv::Scalar::all(90)), dst;
    for (auto _ : st)
        cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
}

} // namespace

BENCHMARK(BM_Lib_Nv12ToRgba1080p);
BENCHMARK(BM_OpenCV_Nv12ToRgba1080p);
BENCHMARK(BM_Lib_Resize1080pTo720p);
BENCHMARK(BM_OpenCV_Resize1080pTo720p);
BENCHMARK(BM_Lib_Rotate90_1080p);
BENCHMARK(BM_OpenCV_Rotate90_1080p);
BENCHMARK_MAIN();
