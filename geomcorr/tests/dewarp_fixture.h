// Shared set-up of the driver and device tests: a fake dewarp sub-device
// (preloaded interposer), the camera host stand-in and the captured log.
#pragma once

#include <gtest/gtest.h>
#include <semaphore.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BufferManager.h"
#include "DewarpDriver.h"
#include "IMemoryAllocator.h"
#include "camerahost_testctl.h"
#include "tlm_log_testctl.h"
#include "v4l2fake_testctl.h"

namespace dewarp_test {

constexpr const char *kDriverName = "tlm_dewarp730";

// Private request numbers, as the kernel driver defines them.
enum : unsigned long {
    kReqReset = 0x100,
    kReqSetParams = 0x101,
    kReqEnableBus = 0x102,
    kReqDisableBus = 0x103,
    kReqDisableIrq = 0x104,
    kReqClearIrq = 0x105,
    kReqReadIrq = 0x106,
    kReqStart = 0x107,
    kReqStop = 0x108,
    kReqDmaRead = 0x109,
    kReqDstAddr = 0x10a,
    kReqMapLut = 0x10b,
    kReqLutStatus = 0x10c,
};

// The count is taken once, so requests sent by running loops during the copy are left out of this
// snapshot.
inline std::vector<v4l2fake_request> requests() {
    std::vector<v4l2fake_request> v(v4l2fake_request_count());
    for (size_t i = 0; i < v.size(); i++)
        v4l2fake_get_request(i, &v[i]);
    return v;
}

// Copied with memcpy because the argument is raw bytes and the offset need not be aligned for a
// 64-bit read.
inline uint64_t argU64(const v4l2fake_request &r, size_t off = 0) {
    uint64_t v;
    std::memcpy(&v, r.arg + off, 8);
    return v;
}

inline uint32_t argU32(const v4l2fake_request &r, size_t off = 0) {
    uint32_t v;
    std::memcpy(&v, r.arg + off, 4);
    return v;
}

// Waits up to `ms` for a condition.
template <typename Pred> bool waitFor(Pred pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last check after the deadline: a condition that came true during the final sleep still
    // counts, and ms = 0 tests it exactly once.
    return pred();
}

// A device-memory buffer of the host, mapped for the test.
struct DeviceBuffer {
    uint64_t addr = 0;
    uint32_t size = 0;
    unsigned char *cpu = nullptr;
    explicit DeviceBuffer(uint32_t bytes) : size(bytes) {
        addr = IMemoryAllocator::inst()->alloc(bytes);
        cpu = static_cast<unsigned char *>(camerahost_device_ptr(addr, bytes));
    }
};

// Gives each test a new driver over reset fakes. Finished frames arrive through onFrameDone in
// `done`, which doneLock guards because the loops run on their own threads.
class DriverFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The environment outlives a test in the same process, and one driver test sets this
        // variable.
        unsetenv("ISP_LOG_LEVEL");
        v4l2fake_reset();
        camerahost_reset();
        tlm_log_reset();
        // A second node with another name, so that open() has to choose by name and not take the
        // first one.
        v4l2fake_add_node(2, "other_subdev", 0);
        v4l2fake_add_node(5, kDriverName, 0);
        drv = std::make_unique<DewarpDriver>();
        sem_init(&drv->frameDone, 0, 0);
        drv->onFrameDone = [this](uint64_t in, uint64_t out, int path) {
            std::lock_guard<std::mutex> g(doneLock);
            done.push_back({in, out, path});
        };
    }

    void TearDown() override {
        // The loops use the driver and may post its semaphore, so they are joined before close()
        // and sem_destroy().
        stopLoops();
        drv->close(0);
        sem_destroy(&drv->frameDone);
    }

    // A scale of 4096 means 1:1 (2048 halves the output). Fields not set here stay zero, and a
    // zero out_width makes setParams derive the output size.
    static dewarp_parameters lensParams(uint32_t W, uint32_t H) {
        dewarp_parameters p{};
        p.in_width = W;
        p.in_height = H;
        p.scale = 4096;
        p.in_format = 3; // YUV400
        p.out_format = 3;
        p.dewarp_type = 1;
        p.zoom = 1.0f;
        return p;
    }

    // Opens the driver with the identity map on both paths and starts the
    // block.
    void startIdentity(uint32_t W, uint32_t H) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(drv->open(0), 0);
        dewarp_parameters p = lensParams(W, H);
        p.bypass = true;
        ASSERT_TRUE(drv->setParams(&p));
        dewarp_distortion_map m{};
        // This fills path 0; path 1 gets its own map from the setMap call below.
        ASSERT_TRUE(drv->setDistortionMap(&m));
        drv->setMap(m, 1);
        ASSERT_TRUE(drv->start());
    }

    void startLoops() {
        // Set before the threads start, so that neither loop can begin with the flag still 0.
        drv->running.store(1);
        frameThread = std::thread([this] { drv->processRequest(); });
        irqThread = std::thread([this] { drv->mainStream(); });
    }

    void stopLoops() {
        // Makes a second call harmless: TearDown calls this even when the test has already stopped
        // the loops or never started them.
        if (!frameThread.joinable())
            return;
        drv->running.store(0);
        frameThread.join();
        irqThread.join();
    }

    void queueFrame(int path, const DeviceBuffer &in, const DeviceBuffer &out) {
        // The output goes in first, so a running loop that sees the input already has a buffer to
        // write to.
        BufferManager::inst()->push(drv.get(), 1, 0, out.addr);
        BufferManager::inst()->push(drv.get(), 0, path, in.addr);
    }

    size_t doneCount() {
        std::lock_guard<std::mutex> g(doneLock);
        return done.size();
    }

    struct Done {
        uint64_t in, out;
        int path;
    };
    std::unique_ptr<DewarpDriver> drv;
    std::thread frameThread, irqThread;
    std::mutex doneLock;
    std::vector<Done> done;
};

} // namespace dewarp_test
