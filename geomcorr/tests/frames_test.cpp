// Frames end to end: the host's two loops, the fake block applying the map,
// and OpenCV's remap as the reference for the output.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "DewarpMap.h"
#include "dewarp_fixture.h"

using namespace dewarp_test;

namespace {

using FrameTest = DriverFixture;

// A smooth textured grey image: gradients of at most ~15 levels per pixel,
// so sub-pixel quantisation differences stay well below one grey level.
cv::Mat testImage(int W, int H) {
    cv::Mat img(H, W, CV_8U);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            img.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(
                128 + 90 * std::sin(x / 7.0) * std::cos(y / 9.0) + 0.3 * (x - y));
    return img;
}

void fill(DeviceBuffer &b, const cv::Mat &img, uint32_t stride) {
    for (int y = 0; y < img.rows; y++)
        std::memcpy(b.cpu + static_cast<size_t>(y) * stride, img.ptr(y),
                    static_cast<size_t>(img.cols));
}

cv::Mat read(const DeviceBuffer &b, int W, int H, uint32_t stride) {
    cv::Mat img(H, W, CV_8U);
    for (int y = 0; y < H; y++)
        std::memcpy(img.ptr(y), b.cpu + static_cast<size_t>(y) * stride, static_cast<size_t>(W));
    return img;
}

TEST_F(FrameTest, IdentityMapReturnsTheInputFrame) {
    const int W = 64, H = 48;
    ASSERT_NO_FATAL_FAILURE(startIdentity(W, H));
    const cv::Mat img = testImage(W, H);
    DeviceBuffer in(W * H), out(W * H);
    fill(in, img, W);
    queueFrame(0, in, out);
    startLoops();
    ASSERT_TRUE(waitFor([&] { return doneCount() == 1; }));
    stopLoops();
    EXPECT_EQ(v4l2fake_faults(), 0);
    EXPECT_EQ(cv::norm(read(out, W, H, W), img, cv::NORM_INF), 0.0);
    EXPECT_EQ(BufferManager::inst()->pop(drv.get(), 2, 0), out.addr);
    EXPECT_EQ(done[0].in, in.addr);
    EXPECT_EQ(done[0].out, out.addr);
    EXPECT_EQ(done[0].path, 0);
}

// The lens map installed by the driver, applied by the block, against
// OpenCV's remap with the same map (the LUT's grid interpolated to every
// pixel as the block does: bilinearly between the 16-pixel grid points).
TEST_F(FrameTest, LensMapMatchesOpenCVRemap) {
    const int W = 160, H = 112;
    ASSERT_EQ(drv->open(0), 0);
    dewarp_parameters p = lensParams(W, H);
    p.zoom = 1.1f;
    ASSERT_TRUE(drv->setParams(&p));
    dewarp_distortion_map m{};
    const double K[9] = {140, 0, 79.5, 0, 138, 55.5, 0, 0, 1};
    const double D[8] = {-0.28, 0.06, 0.002, -0.001, 0, 0, 0, 0};
    std::copy(K, K + 9, m.camera_matrix);
    std::copy(D, D + 8, m.dist_coeffs);
    ASSERT_TRUE(drv->setDistortionMap(&m));
    ASSERT_TRUE(drv->start());

    const cv::Mat img = testImage(W, H);
    DeviceBuffer in(W * H), out(W * H);
    fill(in, img, W);
    queueFrame(0, in, out);
    startLoops();
    ASSERT_TRUE(waitFor([&] { return doneCount() == 1; }));
    stopLoops();
    ASSERT_EQ(v4l2fake_faults(), 0);
    ASSERT_EQ(v4l2fake_frames(), 1);

    const uint32_t gw = drv->hwInfo.map_width;
    const auto *lut = static_cast<const uint32_t *>(
        camerahost_device_ptr(drv->activeLut[0], gw * drv->hwInfo.map_height * 4));
    ASSERT_NE(lut, nullptr);
    // The LUT holds the library's lens map.
    std::vector<uint32_t> want(gw * drv->hwInfo.map_height);
    CreateUpdateDewarpMap(want.data(), static_cast<int>(gw),
                          static_cast<int>(drv->hwInfo.map_height), 16, 4, m.camera_matrix,
                          m.dist_coeffs, W, H, 1.1f, 16, 16);
    ASSERT_EQ(std::vector<uint32_t>(lut, lut + want.size()), want);

    cv::Mat mx(H, W, CV_32F), my(H, W, CV_32F);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int c = x / 16, r = y / 16;
            const float tx = (x % 16) / 16.0f, ty = (y % 16) / 16.0f;
            auto X = [&](int cc, int rr) { return (lut[rr * gw + cc] & 0xffff) / 16.0f; };
            auto Y = [&](int cc, int rr) { return (lut[rr * gw + cc] >> 16) / 16.0f; };
            mx.at<float>(y, x) = (1 - ty) * ((1 - tx) * X(c, r) + tx * X(c + 1, r)) +
                                 ty * ((1 - tx) * X(c, r + 1) + tx * X(c + 1, r + 1));
            my.at<float>(y, x) = (1 - ty) * ((1 - tx) * Y(c, r) + tx * Y(c + 1, r)) +
                                 ty * ((1 - tx) * Y(c, r + 1) + tx * Y(c + 1, r + 1));
        }
    cv::Mat ref;
    cv::remap(img, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    const cv::Mat got = read(out, W, H, W);
    EXPECT_LE(cv::norm(got, ref, cv::NORM_INF), 1.0);
    // And the frame really was warped.
    EXPECT_GT(cv::norm(got, img, cv::NORM_INF), 20.0);
}

// Per frame the frame loop sends: destination, map LUT of the frame's path,
// source (starting the read), clear interrupt, enable bus; the interrupt
// loop then reads the status and disables bus and interrupt.
TEST_F(FrameTest, RequestOrderPerFrame) {
    const int W = 32, H = 32;
    ASSERT_NO_FATAL_FAILURE(startIdentity(W, H));
    DeviceBuffer in0(W * H), in1(W * H), out0(W * H), out1(W * H);
    const size_t base = v4l2fake_request_count();
    queueFrame(1, in1, out1);
    startLoops();
    ASSERT_TRUE(waitFor([&] { return doneCount() == 1; }));
    queueFrame(0, in0, out0);
    ASSERT_TRUE(waitFor([&] { return doneCount() == 2; }));
    stopLoops();

    const auto all = requests();
    std::vector<v4l2fake_request> frame;
    for (size_t i = base; i < all.size(); i++)
        if (all[i].cmd != kReqReadIrq && all[i].cmd != kReqDisableBus &&
            all[i].cmd != kReqDisableIrq)
            frame.push_back(all[i]);
    const unsigned long order[5] = {kReqDstAddr, kReqMapLut, kReqDmaRead, kReqClearIrq,
                                    kReqEnableBus};
    ASSERT_EQ(frame.size(), 10u);
    struct Want {
        uint64_t out, lut, in;
    };
    const Want wants[2] = {{out1.addr, drv->activeLut[1], in1.addr},
                           {out0.addr, drv->activeLut[0], in0.addr}};
    EXPECT_EQ(drv->activeLut[1], drv->lutBufA[1]);
    EXPECT_NE(drv->activeLut[1], drv->activeLut[0]);
    for (int f = 0; f < 2; f++) {
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(frame[f * 5 + k].cmd, order[k]) << f << "," << k;
        EXPECT_EQ(argU64(frame[f * 5 + 0]), wants[f].out);
        EXPECT_EQ(argU32(frame[f * 5 + 1], 0), 0u); // always map index 0
        EXPECT_EQ(argU64(frame[f * 5 + 1], 8), wants[f].lut);
        EXPECT_EQ(argU64(frame[f * 5 + 2]), wants[f].in);
    }
    // After each enable: status read, then bus and interrupt disabled.
    for (size_t i = base; i < all.size(); i++) {
        if (all[i].cmd != kReqEnableBus)
            continue;
        size_t j = i + 1;
        while (j < all.size() && all[j].cmd != kReqDisableBus)
            j++;
        ASSERT_LT(j + 1, all.size());
        EXPECT_EQ(all[j - 1].cmd, kReqReadIrq);
        EXPECT_EQ(all[j + 1].cmd, kReqDisableIrq);
    }
    EXPECT_EQ(drv->frameCount, 2u);
    EXPECT_EQ(BufferManager::inst()->pop(drv.get(), 2, 1), out1.addr);
    EXPECT_EQ(BufferManager::inst()->pop(drv.get(), 2, 0), out0.addr);
    // The interrupt loop leaves running at 0 and the block quiet.
    EXPECT_EQ(drv->running.load(), 0);
    EXPECT_EQ(requests().back().cmd, kReqDisableIrq);
}

TEST_F(FrameTest, PathZeroIsServedFirst) {
    ASSERT_NO_FATAL_FAILURE(startIdentity(32, 32));
    DeviceBuffer a(1024), b(1024), c(1024), oa(1024), ob(1024), oc(1024);
    queueFrame(1, b, ob);
    queueFrame(1, c, oc);
    queueFrame(0, a, oa);
    startLoops();
    ASSERT_TRUE(waitFor([&] { return doneCount() == 3; }));
    stopLoops();
    EXPECT_EQ(done[0].path, 0);
    EXPECT_EQ(done[0].in, a.addr);
    EXPECT_EQ(done[1].path, 1);
    EXPECT_EQ(done[1].in, b.addr);
    EXPECT_EQ(done[2].in, c.addr);
}

// A frame that never completes is tried twice (each time out logged), then
// both its buffers go back to their queues unwritten, the stream stops and
// the next host call reports it once.
TEST_F(FrameTest, FrameThatNeverCompletesStopsTheStream) {
    ASSERT_NO_FATAL_FAILURE(startIdentity(32, 32));
    v4l2fake_set_completion(V4L2FAKE_COMPLETE_NEVER);
    DeviceBuffer in(1024), out(1024);
    queueFrame(0, in, out);
    const auto t0 = std::chrono::steady_clock::now();
    startLoops();
    ASSERT_TRUE(waitFor([&] { return drv->running.load() == 0; }, 5000));
    const auto waited = std::chrono::steady_clock::now() - t0;
    stopLoops();
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    int timeouts = 0;
    for (size_t i = 0; i < tlm_log_count(); i++) {
        const char *msg;
        tlm_log_get(i, nullptr, nullptr, &msg);
        timeouts += std::strstr(msg, "wait dewarp framedone timeout!") != nullptr;
    }
    EXPECT_EQ(timeouts, 2);
    EXPECT_EQ(doneCount(), 0u);
    EXPECT_EQ(camerahost_queue_depth(drv.get(), 2, 0), 0u);
    EXPECT_EQ(BufferManager::inst()->pop(drv.get(), 1, 0), out.addr);
    EXPECT_EQ(BufferManager::inst()->pop(drv.get(), 0, 0), in.addr);
    EXPECT_FALSE(drv->stop());
    EXPECT_GE(tlm_log_find("[DewarpDriver] stop: the stream stopped on a device error"), 0);
    EXPECT_TRUE(drv->stop()); // reported once
}

// Frame done is matched to the frame in flight: a spurious one before any
// frame and a repeated one after a frame are ignored, so the next frame
// still waits for its own interrupt.
TEST_F(FrameTest, RepeatedAndSpuriousFrameDoneAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(startIdentity(32, 32));
    v4l2fake_set_completion(V4L2FAKE_COMPLETE_NEVER);
    const size_t base = v4l2fake_request_count();
    drv->irqEvent(1); // nothing in flight: no request, nothing completes
    EXPECT_EQ(v4l2fake_request_count(), base);

    DeviceBuffer in1(1024), out1(1024), in2(1024), out2(1024);
    std::memset(in1.cpu, 0x11, 1024);
    std::memset(in2.cpu, 0x22, 1024);
    queueFrame(0, in1, out1);
    startLoops();
    ASSERT_TRUE(waitFor([&] { return v4l2fake_frames() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(doneCount(), 0u); // still waiting for its interrupt
    v4l2fake_raise_irq();
    ASSERT_TRUE(waitFor([&] { return doneCount() == 1; }));
    // The repeated interrupt, through both interrupt paths.
    drv->irqEvent(1);
    v4l2fake_raise_irq();
    queueFrame(0, in2, out2);
    ASSERT_TRUE(waitFor([&] { return v4l2fake_frames() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(doneCount(), 1u);
    drv->irqEvent(1); // frame 2's own interrupt, from the host's path
    ASSERT_TRUE(waitFor([&] { return doneCount() == 2; }));
    stopLoops();
    EXPECT_EQ(done[1].in, in2.addr);
    EXPECT_EQ(done[1].out, out2.addr);
    EXPECT_EQ(out1.cpu[0], 0x11);
    EXPECT_EQ(out2.cpu[1023], 0x22);
    EXPECT_EQ(tlm_log_find("timeout"), -1);
}

} // namespace
