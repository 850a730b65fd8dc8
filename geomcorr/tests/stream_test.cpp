// The driver as a camera host runs it: both loops on host threads, frames
// through the host's queues, the fake block failing scripted requests,
// close while the loops run, and maps replaced while frames are processed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "dewarp_fixture.h"

using namespace dewarp_test;

namespace {

constexpr int kW = 32, kH = 32, kBytes = kW * kH;
constexpr unsigned char kUnwritten = 0xee; // output content before the block writes

// One queued frame: its input holds a pattern of its own, its output the
// unwritten marker.
struct Frame {
    std::unique_ptr<DeviceBuffer> in, out;
    int path;
    unsigned char seed;
};

class StreamTest : public DriverFixture {
  protected:
    void configure() { ASSERT_NO_FATAL_FAILURE(startIdentity(kW, kH)); }

    void queue(int count, int path) {
        for (int k = 0; k < count; k++) {
            Frame f{std::make_unique<DeviceBuffer>(kBytes), std::make_unique<DeviceBuffer>(kBytes),
                    path, static_cast<unsigned char>(1 + frames.size() * 13)};
            for (int i = 0; i < kBytes; i++)
                f.in->cpu[i] = static_cast<unsigned char>(f.seed + i % 7);
            std::memset(f.out->cpu, kUnwritten, kBytes);
            queueFrame(path, *f.in, *f.out);
            frames.push_back(std::move(f));
        }
    }

    static std::vector<uint64_t> drain(void *owner, int queue, int index) {
        std::vector<uint64_t> v;
        while (uint64_t a = BufferManager::inst()->pop(owner, queue, index))
            v.push_back(a);
        return v;
    }

    // Every queued buffer is back exactly once: a delivered frame's output in
    // the done queue of its path with its own input's content and its input
    // in the callback; an undelivered frame's output in the free queue
    // (unwritten or with its own content) and its input in its input queue.
    // Returns the number of delivered frames.
    size_t accountForEveryBuffer(const char *what) {
        std::map<uint64_t, int> seen;
        const auto doneOut0 = drain(drv.get(), 2, 0), doneOut1 = drain(drv.get(), 2, 1);
        const auto freeOut = drain(drv.get(), 1, 0);
        const auto in0 = drain(drv.get(), 0, 0), in1 = drain(drv.get(), 0, 1);
        for (const auto *v : {&doneOut0, &doneOut1, &freeOut, &in0, &in1})
            for (uint64_t a : *v)
                seen[a]++;
        std::lock_guard<std::mutex> g(doneLock);
        for (const Done &d : done)
            seen[d.in]++;
        size_t delivered = 0;
        for (const Frame &f : frames) {
            EXPECT_EQ(seen[f.in->addr], 1) << what << " input of frame " << int(f.seed);
            EXPECT_EQ(seen[f.out->addr], 1) << what << " output of frame " << int(f.seed);
            const auto &doneOut = f.path == 0 ? doneOut0 : doneOut1;
            const bool isDone =
                std::find(doneOut.begin(), doneOut.end(), f.out->addr) != doneOut.end();
            const bool same = std::memcmp(f.out->cpu, f.in->cpu, kBytes) == 0;
            if (isDone) {
                delivered++;
                EXPECT_TRUE(same) << what << " frame " << int(f.seed) << " content";
                const auto d = std::find_if(done.begin(), done.end(),
                                            [&](const Done &x) { return x.out == f.out->addr; });
                EXPECT_NE(d, done.end()) << what;
                if (d != done.end()) {
                    EXPECT_EQ(d->in, f.in->addr) << what;
                    EXPECT_EQ(d->path, f.path) << what;
                }
            } else {
                bool unwritten = true;
                for (int i = 0; i < kBytes; i++)
                    unwritten = unwritten && f.out->cpu[i] == kUnwritten;
                EXPECT_TRUE(unwritten || same) << what << " frame " << int(f.seed);
            }
        }
        // Nothing else came back (no null or foreign buffer).
        EXPECT_EQ(seen.size(), 2 * frames.size()) << what;
        return delivered;
    }

    std::vector<Frame> frames;
};

const unsigned long kFrameRequests[] = {kReqDstAddr,   kReqMapLut,  kReqDmaRead,    kReqClearIrq,
                                        kReqEnableBus, kReqReadIrq, kReqDisableBus, kReqDisableIrq};

// A request that fails once, at any position of a stream of four frames on
// both paths: the frame is tried again and every frame is delivered once,
// with its own content, in order.
TEST_F(StreamTest, FailingOnceIsRetried) {
    for (unsigned long cmd : kFrameRequests) {
        for (int nth : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message()
                         << "request 0x" << std::hex << cmd << std::dec << " failing at " << nth);
            drv->close(0);
            camerahost_reset();
            v4l2fake_fail_request(0);
            frames.clear();
            done.clear();
            configure();
            queue(2, 0);
            queue(2, 1);
            v4l2fake_fail_nth(cmd, nth, 0);
            startLoops();
            ASSERT_TRUE(waitFor([&] { return doneCount() == 4; }));
            stopLoops();
            EXPECT_EQ(accountForEveryBuffer("once"), 4u);
            EXPECT_EQ(done[0].in, frames[0].in->addr);
            EXPECT_EQ(done[3].in, frames[3].in->addr);
            EXPECT_TRUE(drv->stop());
        }
    }
}

// A request that fails from some frame on (a device that stopped answering):
// the frames before it are delivered, the failing one comes back unwritten
// or with its own content, the rest stay queued, the stream stops without a
// frame time-out, and stop() reports the error.
TEST_F(StreamTest, PersistentFailureStopsTheStream) {
    for (unsigned long cmd : kFrameRequests) {
        for (int nth : {1, 3}) {
            SCOPED_TRACE(testing::Message()
                         << "request 0x" << std::hex << cmd << std::dec << " failing from " << nth);
            drv->close(0);
            camerahost_reset();
            v4l2fake_fail_request(0);
            tlm_log_reset();
            frames.clear();
            done.clear();
            configure();
            queue(4, 0);
            v4l2fake_fail_nth(cmd, nth, 1);
            const auto t0 = std::chrono::steady_clock::now();
            startLoops();
            ASSERT_TRUE(waitFor([&] { return drv->running.load() == 0; }));
            stopLoops();
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
            EXPECT_EQ(accountForEveryBuffer("persistent"), static_cast<size_t>(nth - 1));
            EXPECT_EQ(tlm_log_find("timeout"), -1);
            EXPECT_GE(tlm_log_find("stream stopped"), 0);
            v4l2fake_fail_request(0);
            EXPECT_FALSE(drv->stop());
            EXPECT_TRUE(drv->stop());
        }
    }
}

// close() while both loops run, with a frame waiting for an interrupt that
// never comes: it stops and awaits the loops, the frame's buffers go back.
TEST_F(StreamTest, CloseWhileTheLoopsRun) {
    configure();
    v4l2fake_set_completion(V4L2FAKE_COMPLETE_NEVER);
    queue(2, 0);
    startLoops();
    ASSERT_TRUE(waitFor([&] { return v4l2fake_frames() == 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    drv->close(0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(drv->hw, nullptr);
    EXPECT_EQ(drv->running.load(), 0);
    stopLoops(); // both loops have returned
    EXPECT_EQ(camerahost_live_allocations(), 2u * frames.size());
    EXPECT_EQ(accountForEveryBuffer("close"), 0u);
    EXPECT_EQ(tlm_log_find("stream stopped"), -1); // a close is no device error

    // Loops of a driver that is not open return at once; the interrupt loop
    // leaves `running` at 0.
    drv->running.store(1);
    drv->processRequest();
    drv->mainStream();
    EXPECT_EQ(drv->running.load(), 0);

    // Close while frames stream freely.
    frames.clear();
    done.clear();
    v4l2fake_set_completion(V4L2FAKE_COMPLETE_AT_ONCE);
    configure();
    queue(40, 0);
    startLoops();
    ASSERT_TRUE(waitFor([&] { return doneCount() >= 3; }));
    drv->close(0);
    stopLoops();
    accountForEveryBuffer("close while streaming");
}

// The host clears `running` while a frame waits for its interrupt: the
// interrupt loop still reads it, the frame is delivered, and no error is
// reported; the second queued frame stays queued.
TEST_F(StreamTest, HostStopWithAFrameInFlightDeliversIt) {
    configure();
    v4l2fake_set_completion(V4L2FAKE_COMPLETE_NEVER);
    queue(2, 0);
    startLoops();
    ASSERT_TRUE(waitFor([&] { return v4l2fake_frames() == 1; }));
    drv->running.store(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    v4l2fake_raise_irq();
    const auto t0 = std::chrono::steady_clock::now();
    stopLoops();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(doneCount(), 1u);
    EXPECT_EQ(accountForEveryBuffer("host stop"), 1u);
    EXPECT_EQ(tlm_log_find("timeout"), -1);
    EXPECT_TRUE(drv->stop());
}

// Null buffers in the host's queues are refused: no request carries address
// 0, and the frames around them are processed normally.
TEST_F(StreamTest, NullBuffersAreRefused) {
    configure();
    BufferManager *bm = BufferManager::inst();
    bm->push(drv.get(), 1, 0, 0); // a null output first
    queue(1, 1);
    bm->push(drv.get(), 0, 0, 0); // a null input on path 0
    const size_t base = v4l2fake_request_count();
    startLoops();
    ASSERT_TRUE(waitFor([&] { return doneCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stopLoops();
    EXPECT_EQ(accountForEveryBuffer("null"), 1u);
    const auto r = requests();
    for (size_t i = base; i < r.size(); i++)
        if (r[i].cmd == kReqDstAddr || r[i].cmd == kReqDmaRead) {
            EXPECT_NE(argU64(r[i]), 0u);
        }
    EXPECT_GE(tlm_log_find("null output buffer refused"), 0);
    EXPECT_GE(tlm_log_find("null input buffer refused (path 0)"), 0);
}

// The frame loop programs map index 0 with path 1's LUT for a path-1 frame;
// a new path-0 map must still go to path 0's idle buffer.
TEST_F(StreamTest, SwapAfterAPathOneFrameWritesTheIdleBuffer) {
    configure();
    const uint64_t active0 = drv->activeLut[0];
    const std::vector<uint32_t> before(
        static_cast<const uint32_t *>(camerahost_device_ptr(active0, DewarpDriver::kLutBytes)),
        static_cast<const uint32_t *>(camerahost_device_ptr(active0, DewarpDriver::kLutBytes)) +
            DewarpDriver::kLutWords);
    queue(1, 1);
    startLoops();
    ASSERT_TRUE(waitFor([&] { return doneCount() == 1; }));
    stopLoops();
    drv->setFlip(0, true, false);
    EXPECT_NE(drv->activeLut[0], active0);
    EXPECT_TRUE(drv->activeLut[0] == drv->lutBufA[0] || drv->activeLut[0] == drv->lutBufB[0]);
    const auto *now =
        static_cast<const uint32_t *>(camerahost_device_ptr(active0, DewarpDriver::kLutBytes));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), now));
    accountForEveryBuffer("swap");
}

// Maps replaced on another thread while frames stream: every frame is made
// with one whole map, never a mix (run under ThreadSanitizer for the shared
// state).
TEST_F(StreamTest, MapUpdatesDuringFrames) {
    configure();
    // One input for every frame, so that each output is one of the two
    // reference outputs.
    DeviceBuffer in(kBytes);
    for (int i = 0; i < kBytes; i++)
        in.cpu[i] = static_cast<unsigned char>(1 + (i * 5) % 11);
    auto reference = [&](bool hflip) {
        drv->setFlip(0, hflip, false);
        DeviceBuffer out(kBytes);
        queueFrame(0, in, out);
        startLoops();
        EXPECT_TRUE(waitFor([&] { return doneCount() == 1; }));
        stopLoops();
        done.clear();
        drain(drv.get(), 2, 0);
        return std::vector<unsigned char>(out.cpu, out.cpu + kBytes);
    };
    const auto plain = reference(false), mirrored = reference(true);
    ASSERT_NE(plain, mirrored);

    constexpr int kFrames = 300;
    std::vector<std::unique_ptr<DeviceBuffer>> outs;
    for (int k = 0; k < kFrames; k++) {
        outs.push_back(std::make_unique<DeviceBuffer>(kBytes));
        queueFrame(k % 3 == 2 ? 1 : 0, in, *outs.back());
    }
    std::atomic<bool> stop{false};
    int switches = 0;
    std::thread mapper([&] {
        dewarp_distortion_map m{};
        for (bool h = false; !stop.load(); h = !h, switches++) {
            drv->setFlip(0, h, false);
            drv->setMap(m, 1);
        }
    });
    startLoops();
    EXPECT_TRUE(waitFor([&] { return doneCount() == kFrames; }, 20000));
    stop.store(true);
    mapper.join();
    stopLoops();
    EXPECT_GT(switches, 2);
    // The flips are stored for both paths, so path 1 is mirrored too.
    for (int k = 0; k < kFrames; k++) {
        const std::vector<unsigned char> got(outs[k]->cpu, outs[k]->cpu + kBytes);
        EXPECT_TRUE(got == plain || got == mirrored) << k;
    }
}

} // namespace
