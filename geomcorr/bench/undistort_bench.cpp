// 1920x1080 undistort-rectify maps: libgeomcorr against OpenCV's
// initUndistortRectifyMap on the same camera, float planes (CV_32FC1) and
// 12.4 fixed point (CV_16SC2 + index map), each with one thread and with one
// thread per processor (argument 0) set on both sides. Wall time.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "DewarpMap.h"

namespace {

constexpr int kW = 1920, kH = 1080;
double kK[9] = {1100, 0, 955.3, 0, 1090, 541.7, 0, 0, 1};
double kD[8] = {-0.28, 0.07, 0.001, -0.0005, -0.01, 0.02, 0.001, 0.0005};
double kP[9] = {1000, 0, 959.5, 0, 995, 539.5, 0, 0, 1};

// Argument: threads, 0 = one per processor (both libraries' default).
void geomcorrMap(benchmark::State &state, int type) {
    bfSetNumThreads(static_cast<int>(state.range(0)));
    std::vector<float> f1, f2;
    std::vector<int16_t> s1;
    std::vector<uint16_t> s2;
    void *m1, *m2;
    int pitch1 = kW;
    if (type == BF_MAP_FLOAT2) {
        f1.resize(static_cast<size_t>(kW) * kH);
        f2.resize(f1.size());
        m1 = f1.data();
        m2 = f2.data();
    } else {
        s1.resize(2 * static_cast<size_t>(kW) * kH);
        s2.resize(static_cast<size_t>(kW) * kH);
        m1 = s1.data();
        m2 = s2.data();
        pitch1 = 2 * kW;
    }
    for (auto _ : state) {
        bfInitUndistortRectifyMap(kK, kD, nullptr, kP, kW, kH, type, m1, pitch1, m2, kW);
        benchmark::DoNotOptimize(m1);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bfGetNumThreads();
    bfSetNumThreads(0);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void opencvMap(benchmark::State &state, int type) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(state.range(0) == 0 ? -1 : static_cast<int>(state.range(0)));
    cv::Mat K(3, 3, CV_64F, kK), D(1, 8, CV_64F, kD), P(3, 3, CV_64F, kP), m1, m2;
    for (auto _ : state) {
        cv::initUndistortRectifyMap(K, D, cv::Mat(), P, cv::Size(kW, kH), type, m1, m2);
        benchmark::DoNotOptimize(m1.data);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = cv::getNumThreads();
    cv::setNumThreads(saved);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_geomcorr_float(benchmark::State &state) {
    geomcorrMap(state, BF_MAP_FLOAT2);
}
void BM_opencv_float(benchmark::State &state) {
    opencvMap(state, CV_32FC1);
}
void BM_geomcorr_fixed(benchmark::State &state) {
    geomcorrMap(state, BF_MAP_FIXED);
}
void BM_opencv_fixed(benchmark::State &state) {
    opencvMap(state, CV_16SC2);
}

} // namespace

BENCHMARK(BM_geomcorr_float)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_opencv_float)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_geomcorr_fixed)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_opencv_fixed)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
