// Dewarp demonstration: acts as the host camera service on the fake dewarp
// sub-device. Opens the block, installs a lens-correction map, runs the
// frame and interrupt loops on two threads, dewarps one grid-pattern frame
// and prints the register block, the map and the frame before and after,
// plus the difference to OpenCV's full-resolution remap of the same camera.
#include <semaphore.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "BufferManager.h"
#include "DewarpDriver.h"
#include "IMemoryAllocator.h"

namespace {

// Walks one 320x240 frame through the driver, with main as both producer and consumer. The
// parameters and the map go in first, then one output and one input buffer are queued, and only
// then do the two loop threads start. Main polls the done queue, stops and joins the threads, and
// reads the result back from device memory. The exit code tells whether the frame-done callback
// ran; the difference to OpenCV is only printed.
constexpr int kW = 320, kH = 240;

// Samples every 5th column and 12th row, giving 64 x 20 characters; the pattern's dark 20 prints
// as '#' and its light 230 as '.'.
void printAscii(const char *title, const cv::Mat &img) {
    std::printf("%s\n", title);
    for (int y = 0; y < kH; y += 12) {
        std::putchar(' ');
        for (int x = 0; x < kW; x += 5)
            std::putchar(img.at<uint8_t>(y, x) < 128 ? '#' : '.');
        std::putchar('\n');
    }
}

} // namespace

int main() {
    DewarpDriver drv;
    sem_init(&drv.frameDone, 0, 0);
    // Read by main only after both loop threads are joined.
    bool frameDone = false;
    drv.onFrameDone = [&](uint64_t in, uint64_t out, int path) {
        std::printf("frame done: input 0x%llx -> output 0x%llx on path %d\n",
                    static_cast<unsigned long long>(in), static_cast<unsigned long long>(out),
                    path);
        frameDone = true;
    };
    if (drv.open(0) != 0) {
        std::printf("no dewarp block found\n");
        return 1;
    }
    dewarp_capability caps;
    drv.queryCaps(&caps);
    std::printf("opened \"%s\" model %s\n", caps.name, caps.model);

    // Zeroed output sizes make the driver derive them from the input and the scale; 4096 is 1.0,
    // so the output is 320x240 too.
    dewarp_parameters p{};
    p.in_width = kW;
    p.in_height = kH;
    p.scale = 4096;
    p.in_format = p.out_format = 3; // YUV400
    p.dewarp_type = 1;              // lens model
    p.zoom = 1.0f;
    drv.setParams(&p);
    // With map_words left at 0 the map is computed from K and D instead of copied from user_map.
    dewarp_distortion_map m{};
    const double K[9] = {260, 0, 159.5, 0, 260, 119.5, 0, 0, 1};
    const double D[8] = {-0.35, 0.12, 0, 0, 0, 0, 0, 0};
    std::memcpy(m.camera_matrix, K, sizeof(K));
    std::memcpy(m.dist_coeffs, D, sizeof(D));
    drv.setDistortionMap(&m);
    drv.start();
    const dwe_hw_info &h = drv.hwInfo;
    std::printf(
        "register block: in %ux%u stride %u, out %ux%u stride %u, grid %ux%u, scale word %u\n",
        h.in_width, h.in_height, h.in_stride, h.out_width, h.out_height, h.out_stride, h.map_width,
        h.map_height, h.scale_factor);
    const uint32_t *grid = drv.cpuGrid[0];
    std::printf("map corners (12.4 fixed point source positions):\n");
    // Words run row by row: a 21 x 16 grid would give indices 0, 20, 315 and 335.
    const uint32_t corners[4] = {0, h.map_width - 1, (h.map_height - 1) * h.map_width,
                                 h.map_height * h.map_width - 1};
    // Word 0x00280018 prints as (1.50, 2.50). The halves are read as unsigned, so 0xffff shows as
    // 4095.94, not as -1/16.
    for (uint32_t c : corners)
        std::printf("  grid %3u,%3u -> (%7.2f, %7.2f)\n", c % h.map_width, c / h.map_width,
                    (grid[c] & 0xffff) / 16.0, (grid[c] >> 16) / 16.0);

    // A grid pattern frame in device memory.
    IMemoryAllocator *mem = IMemoryAllocator::inst();
    const uint64_t in = mem->alloc(kW * kH), out = mem->alloc(kW * kH);
    cv::Mat src(kH, kW, CV_8U);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            src.at<uint8_t>(y, x) = (x % 40 < 6 || y % 40 < 6) ? 20 : 230;
    std::memcpy(mem->map(in, kW * kH), src.data, kW * kH);
    BufferManager::inst()->push(&drv, 1, 0, out);
    BufferManager::inst()->push(&drv, 0, 0, in);

    // Must be set before the threads start, since both loops return once it is not 1.
    drv.running.store(1);
    std::thread frames([&] { drv.processRequest(); });
    std::thread irq([&] { drv.mainStream(); });
    const auto t0 = std::chrono::steady_clock::now();
    // A failed frame never reaches done queue 2, so the three-second limit is what ends the wait
    // then.
    while (!BufferManager::inst()->query(&drv, 2, 0) &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    drv.running.store(0);
    frames.join();
    irq.join();
    drv.stop();

    cv::Mat dst(kH, kW, CV_8U);
    std::memcpy(dst.data, mem->map(out, kW * kH), kW * kH);
    printAscii("input frame:", src);
    printAscii("dewarped frame (lens map on the block):", dst);

    cv::Mat mx, my, ref;
    // K also serves as the new camera, matching the zoom of 1.0 given to the driver.
    cv::initUndistortRectifyMap(cv::Mat(3, 3, CV_64F, const_cast<double *>(K)),
                                cv::Mat(1, 8, CV_64F, const_cast<double *>(D)), cv::Mat(),
                                cv::Mat(3, 3, CV_64F, const_cast<double *>(K)), cv::Size(kW, kH),
                                CV_32FC1, mx, my);
    cv::remap(src, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat diff;
    cv::absdiff(dst, ref, diff);
    std::printf("against OpenCV's per-pixel remap: mean difference %.2f grey levels (16-pixel "
                "grid, 1/16 px words)\n",
                cv::mean(diff)[0]);

    drv.close(0);
    sem_destroy(&drv.frameDone);
    return frameDone ? 0 : 1;
}
