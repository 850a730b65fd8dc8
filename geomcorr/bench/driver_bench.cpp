// Frames per second and driver CPU per frame of DewarpDriver on the fake
// dewarp sub-device (linked in, so the product's open/ioctl/close reach it):
// the host's two loops on their own threads, batches of 16x16 (or larger)
// frames through the host's queues, an identity map. CPU per frame is the
// thread CPU time of each loop divided by the frames; the frame loop's share
// includes the fake block's own work on the frame inside enableBus.
#include <benchmark/benchmark.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "BufferManager.h"
#include "DewarpDriver.h"
#include "IMemoryAllocator.h"
#include "camerahost_testctl.h"
#include "v4l2fake_testctl.h"

namespace {

constexpr int kBatch = 256; // frames queued per iteration

double threadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_driver_frames(benchmark::State &state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    v4l2fake_reset();
    camerahost_reset();
    v4l2fake_add_node(0, "tlm_dewarp730", 0);
    DewarpDriver drv;
    sem_init(&drv.frameDone, 0, 0);
    std::atomic<int> done{0};
    drv.onFrameDone = [&](uint64_t, uint64_t, int) {
        done.fetch_add(1, std::memory_order_release);
    };
    dewarp_parameters p{};
    p.in_width = p.in_height = size;
    p.scale = 4096;
    p.in_format = p.out_format = 3;
    p.dewarp_type = 1;
    p.bypass = true;
    dewarp_distortion_map m{};
    if (drv.open(0) != 0 || !drv.setParams(&p) || !drv.setDistortionMap(&m) || !drv.start()) {
        state.SkipWithError("driver set-up failed");
        return;
    }
    IMemoryAllocator *mem = IMemoryAllocator::inst();
    std::vector<uint64_t> in(kBatch), out(kBatch);
    for (int i = 0; i < kBatch; i++) {
        in[i] = mem->alloc(size * size);
        out[i] = mem->alloc(size * size);
    }
    double frameCpu = 0, irqCpu = 0;
    drv.running.store(1);
    std::thread frameLoop([&] {
        const double t0 = threadCpuSeconds();
        drv.processRequest();
        frameCpu = threadCpuSeconds() - t0;
    });
    std::thread irqLoop([&] {
        const double t0 = threadCpuSeconds();
        drv.mainStream();
        irqCpu = threadCpuSeconds() - t0;
    });
    BufferManager *bm = BufferManager::inst();
    int target = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            bm->push(&drv, 1, 0, out[i]);
            bm->push(&drv, 0, 0, in[i]);
        }
        target += kBatch;
        while (done.load(std::memory_order_acquire) < target)
            std::this_thread::yield();
        while (bm->pop(&drv, 2, 0) != 0) {
        }
    }
    drv.running.store(0);
    frameLoop.join();
    irqLoop.join();
    drv.stop();
    drv.close(0);
    sem_destroy(&drv.frameDone);
    const double frames = static_cast<double>(target);
    state.SetItemsProcessed(static_cast<int64_t>(target));
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["frame_loop_cpu_us"] = frames > 0 ? frameCpu / frames * 1e6 : 0;
    state.counters["irq_loop_cpu_us"] = frames > 0 ? irqCpu / frames * 1e6 : 0;
    state.counters["faults"] = v4l2fake_faults();
}

} // namespace

BENCHMARK(BM_driver_frames)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
