// Full-resolution undistort-rectify maps: libgeomcorr against OpenCV on the
// same camera, side by side. Arguments: the frame (0 = 1920x1080, 1 =
// 3840x2160) and the threads (1, or 0 = one per processor, both libraries'
// default), set on both sides. Pinhole maps against
// cv::initUndistortRectifyMap, fisheye maps against
// cv::fisheye::initUndistortRectifyMap; float planes (CV_32FC1) and 12.4
// fixed point (CV_16SC2 + index map). CPU time of the whole process (the
// worker threads included) beside the wall time.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "DewarpMap.h"

namespace {

struct Frame {
    int w, h;
};
constexpr Frame kFrames[] = {{1920, 1080}, {3840, 2160}};

// Pinhole camera with the rational lens model, and its new camera matrix.
// The matrices are scaled with the frame (1920x1080 below).
const double kK[9] = {1100, 0, 955.3, 0, 1090, 541.7, 0, 0, 1};
double kD[8] = {-0.28, 0.07, 0.001, -0.0005, -0.01, 0.02, 0.001, 0.0005};
const double kP[9] = {1000, 0, 959.5, 0, 995, 539.5, 0, 0, 1};
// Fisheye camera (k1..k4) and its new camera matrix.
const double kFK[9] = {640, 0, 961.2, 0, 638, 538.9, 0, 0, 1};
double kFD[4] = {0.05, -0.02, 0.004, -0.001};
const double kFP[9] = {520, 0, 959.5, 0, 518, 539.5, 0, 0, 1};

enum class Model { kPinhole, kFisheye };

struct Camera {
    double K[9], P[9];
    Camera(const double *k, const double *p, const Frame &f) {
        const double s = f.w / 1920.0;
        for (int i = 0; i < 9; i++) {
            K[i] = i < 6 ? k[i] * s : k[i];
            P[i] = i < 6 ? p[i] * s : p[i];
        }
    }
};

void geomcorrMap(benchmark::State &state, Model model, int type) {
    const Frame f = kFrames[state.range(0)];
    bfSetNumThreads(static_cast<int>(state.range(1)));
    Camera cam(model == Model::kPinhole ? kK : kFK, model == Model::kPinhole ? kP : kFP, f);
    const size_t pixels = static_cast<size_t>(f.w) * f.h;
    // Two planes of four bytes a pixel hold either map type.
    std::vector<float> m1(pixels), m2(pixels);
    const int pitch1 = type == BF_MAP_FIXED ? 2 * f.w : f.w;
    for (auto _ : state) {
        if (model == Model::kPinhole)
            bfInitUndistortRectifyMap(cam.K, kD, nullptr, cam.P, f.w, f.h, type, m1.data(), pitch1,
                                      m2.data(), f.w);
        else
            fisheyeInitUndistortRectifyMap(cam.K, kFD, nullptr, cam.P, f.w, f.h, type, m1.data(),
                                           m2.data());
        benchmark::DoNotOptimize(m1.data());
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = bfGetNumThreads();
    bfSetNumThreads(0);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pixels));
}

void opencvMap(benchmark::State &state, Model model, int type) {
    const Frame f = kFrames[state.range(0)];
    const int saved = cv::getNumThreads();
    cv::setNumThreads(state.range(1) == 0 ? -1 : static_cast<int>(state.range(1)));
    Camera cam(model == Model::kPinhole ? kK : kFK, model == Model::kPinhole ? kP : kFP, f);
    cv::Mat K(3, 3, CV_64F, cam.K), P(3, 3, CV_64F, cam.P), m1, m2;
    for (auto _ : state) {
        if (model == Model::kPinhole)
            cv::initUndistortRectifyMap(K, cv::Mat(1, 8, CV_64F, kD), cv::Mat(), P,
                                        cv::Size(f.w, f.h), type, m1, m2);
        else
            cv::fisheye::initUndistortRectifyMap(K, cv::Mat(1, 4, CV_64F, kFD),
                                                 cv::Mat::eye(3, 3, CV_64F), P, cv::Size(f.w, f.h),
                                                 type, m1, m2);
        benchmark::DoNotOptimize(m1.data);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = cv::getNumThreads();
    cv::setNumThreads(saved);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.w) * f.h);
}

void BM_geomcorr_float(benchmark::State &state) {
    geomcorrMap(state, Model::kPinhole, BF_MAP_FLOAT2);
}
void BM_opencv_float(benchmark::State &state) {
    opencvMap(state, Model::kPinhole, CV_32FC1);
}
void BM_geomcorr_fixed(benchmark::State &state) {
    geomcorrMap(state, Model::kPinhole, BF_MAP_FIXED);
}
void BM_opencv_fixed(benchmark::State &state) {
    opencvMap(state, Model::kPinhole, CV_16SC2);
}
void BM_geomcorr_fisheye_float(benchmark::State &state) {
    geomcorrMap(state, Model::kFisheye, BF_MAP_FLOAT2);
}
void BM_opencv_fisheye_float(benchmark::State &state) {
    opencvMap(state, Model::kFisheye, CV_32FC1);
}
void BM_geomcorr_fisheye_fixed(benchmark::State &state) {
    geomcorrMap(state, Model::kFisheye, BF_MAP_FIXED);
}
void BM_opencv_fisheye_fixed(benchmark::State &state) {
    opencvMap(state, Model::kFisheye, CV_16SC2);
}

// Each library's run beside the other's for the same frame and threads.
void Args(benchmark::internal::Benchmark *b) {
    b->ArgNames({"frame", "threads"})
        ->ArgsProduct({{0, 1}, {1, 0}})
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
}

} // namespace

BENCHMARK(BM_geomcorr_float)->Apply(Args);
BENCHMARK(BM_opencv_float)->Apply(Args);
BENCHMARK(BM_geomcorr_fixed)->Apply(Args);
BENCHMARK(BM_opencv_fixed)->Apply(Args);
BENCHMARK(BM_geomcorr_fisheye_float)->Apply(Args);
BENCHMARK(BM_opencv_fisheye_float)->Apply(Args);
BENCHMARK(BM_geomcorr_fisheye_fixed)->Apply(Args);
BENCHMARK(BM_opencv_fisheye_fixed)->Apply(Args);
BENCHMARK_MAIN();
