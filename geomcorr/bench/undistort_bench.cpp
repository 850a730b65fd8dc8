// 1920x1080 undistort-rectify map: libgeomcorr against OpenCV's
// initUndistortRectifyMap on the same camera (float planes, CV_32FC1).
// OpenCV runs both with its default thread pool and with one thread, since
// the library itself is single-threaded.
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

void BM_geomcorr_float(benchmark::State &state) {
    std::vector<float> m1(static_cast<size_t>(kW) * kH), m2(m1.size());
    for (auto _ : state) {
        bfInitUndistortRectifyMap(kK, kD, nullptr, kP, kW, kH, BF_MAP_FLOAT2, m1.data(), kW,
                                  m2.data(), kW);
        benchmark::DoNotOptimize(m1.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_geomcorr_fixed(benchmark::State &state) {
    std::vector<int16_t> m1(2 * static_cast<size_t>(kW) * kH);
    std::vector<uint16_t> m2(static_cast<size_t>(kW) * kH);
    for (auto _ : state) {
        bfInitUndistortRectifyMap(kK, kD, nullptr, kP, kW, kH, BF_MAP_FIXED, m1.data(), 2 * kW,
                                  m2.data(), kW);
        benchmark::DoNotOptimize(m1.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void opencvMap(benchmark::State &state, int threads, int type) {
    const int saved = cv::getNumThreads();
    cv::setNumThreads(threads);
    cv::Mat K(3, 3, CV_64F, kK), D(1, 8, CV_64F, kD), P(3, 3, CV_64F, kP), m1, m2;
    for (auto _ : state) {
        cv::initUndistortRectifyMap(K, D, cv::Mat(), P, cv::Size(kW, kH), type, m1, m2);
        benchmark::DoNotOptimize(m1.data);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(saved);
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_opencv_float_1thread(benchmark::State &state) {
    opencvMap(state, 1, CV_32FC1);
}
void BM_opencv_float_default(benchmark::State &state) {
    opencvMap(state, -1, CV_32FC1);
}
void BM_opencv_fixed_1thread(benchmark::State &state) {
    opencvMap(state, 1, CV_16SC2);
}

} // namespace

BENCHMARK(BM_geomcorr_float)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_opencv_float_1thread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_opencv_float_default)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_geomcorr_fixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_opencv_fixed_1thread)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
