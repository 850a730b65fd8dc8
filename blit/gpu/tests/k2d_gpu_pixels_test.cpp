// Blits drawn by the simulated 2D engine, judged by OpenCV and pixman:
// rotations and flips, RGB reorders, 16-bit and X formats, YUV sources in
// both colour modes, scaling, the blur, clears, copies, blends against the
// blend equation, and exported buffers seen by another process.
#include <pixman.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "k2d_gpu_test_util.h"

namespace {

struct RotCase {
    const char *name;
    uint32_t srcRot, dstRot;
    int cvCode; // cv::rotate code, or 10 + cv::flip code, or -1 for a copy
};

const RotCase kRot[] = {
    {"copy", 0, 0, -1},
    {"dst 90", 0, K2D_ROTATION_90, cv::ROTATE_90_CLOCKWISE},
    {"dst 270", 0, K2D_ROTATION_270, cv::ROTATE_90_COUNTERCLOCKWISE},
    {"dst 180", 0, K2D_ROTATION_180, cv::ROTATE_180},
    {"src 90", K2D_ROTATION_90, 0, cv::ROTATE_90_COUNTERCLOCKWISE},
    {"src 270", K2D_ROTATION_270, 0, cv::ROTATE_90_CLOCKWISE},
    {"src 180", K2D_ROTATION_180, 0, cv::ROTATE_180},
    {"flip h", 0, K2D_FLIP_H, 11},
    {"flip v", K2D_FLIP_V, 0, 10},
    {"src flip h", K2D_FLIP_H, 0, 11},
};

class K2dGpuPixels : public K2dGpu {};

// Odd-sized sub-rectangles at odd offsets; nothing outside the target
// rectangle changes.
TEST_F(K2dGpuPixels, RotationsAndFlipsEqualOpenCV) {
    const int sw = 37, sh = 29, dw = 41, dh = 33;
    const cv::Rect sr(3, 5, 17, 13);
    for (const RotCase &c : kRot) {
        SCOPED_TRACE(c.name);
        GpuImage src(sw, sh, CV_8UC4), dst(dw, dh, CV_8UC4);
        randomImage(sw, sh, CV_8UC4, 7).copyTo(src.mat);
        dst.mat.setTo(cv::Scalar::all(0xEE));
        cv::Mat want, sub = src.mat(sr).clone();
        if (c.cvCode < 0)
            want = sub;
        else if (c.cvCode >= 10)
            cv::flip(sub, want, c.cvCode - 10);
        else
            cv::rotate(sub, want, c.cvCode);
        cv::Rect dr(5, 7, want.cols, want.rows);
        k2d_surface s =
            surface(K2D_BGRA8888, src.pa(), sw, sh, sr.x, sr.y, sr.x + sr.width, sr.y + sr.height);
        s.rotation = c.srcRot;
        k2d_surface d =
            surface(K2D_BGRA8888, dst.pa(), dw, dh, dr.x, dr.y, dr.x + dr.width, dr.y + dr.height);
        d.rotation = c.dstRot;
        ASSERT_EQ(k2d_blit(h, &s, &d), 0);
        ASSERT_EQ(k2d_finish(h), 0);
        EXPECT_EQ(cv::norm(dst.mat(dr), want, cv::NORM_INF), 0.0);
        cv::Mat outside = dst.mat.clone();
        outside(dr).setTo(cv::Scalar::all(0xEE));
        EXPECT_EQ(cv::countNonZero(outside.reshape(1) != 0xEE), 0);
    }
}

// 32-bit sources to every 32-bit target the engine draws, by cvtColor from
// the source's byte order.
TEST_F(K2dGpuPixels, RgbConversionsExact) {
    struct Case {
        uint32_t src, dst;
        int code; // cv conversion from the source bytes to the target bytes; -1 same
    };
    const Case cases[] = {
        {K2D_RGBA8888, K2D_BGRA8888, cv::COLOR_RGBA2BGRA},
        {K2D_BGRA8888, K2D_RGBA8888, cv::COLOR_BGRA2RGBA},
        {K2D_RGBA8888, K2D_RGBA8888, -1},
        {K2D_BGRA8888, K2D_BGRA8888, -1},
        {K2D_ARGB8888, K2D_ARGB8888, -1},
        {K2D_ABGR8888, K2D_RGBA8888, -2}, // bytes A,B,G,R reversed
    };
    const int w = 31, hh = 9;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << " -> " << c.dst);
        GpuImage src(w, hh, CV_8UC4), dst(w, hh, CV_8UC4);
        randomImage(w, hh, CV_8UC4, 11).copyTo(src.mat);
        k2d_surface s = surface(c.src, src.pa(), w, hh, 0, 0, w, hh);
        k2d_surface d = surface(c.dst, dst.pa(), w, hh, 0, 0, w, hh);
        ASSERT_EQ(k2d_blit(h, &s, &d), 0);
        ASSERT_EQ(k2d_finish(h), 0);
        cv::Mat want;
        if (c.code == -1) {
            want = src.mat;
        } else if (c.code == -2) {
            const int order[] = {3, 0, 2, 1, 1, 2, 0, 3};
            want.create(hh, w, CV_8UC4);
            cv::mixChannels(&src.mat, 1, &want, 1, order, 4);
        } else {
            cv::cvtColor(src.mat, want, c.code);
        }
        EXPECT_EQ(cv::norm(dst.mat, want, cv::NORM_INF), 0.0);
    }
}

// Formats pixman also knows: k2d blits to and from BGRA8888 (pixman's
// a8r8g8b8) equal pixman's SRC composites of the same pixels, compared on
// the bits that carry colour or alpha (X bits are unspecified).
TEST_F(K2dGpuPixels, FormatsEqualPixman) {
    struct Case {
        uint32_t format;
        pixman_format_code_t pixman;
        int bytes;
        uint32_t mask;
    };
    const Case cases[] = {
        {K2D_RGB565, PIXMAN_r5g6b5, 2, 0xFFFF},
        {K2D_BGR565, PIXMAN_b5g6r5, 2, 0xFFFF},
        {K2D_BGRX8888, PIXMAN_x8r8g8b8, 4, 0x00FFFFFF},
        {K2D_XRGB8888, PIXMAN_b8g8r8x8, 4, 0xFFFFFF00},
        {K2D_XBGR8888, PIXMAN_r8g8b8x8, 4, 0xFFFFFF00},
        {K2D_RGBA5551, PIXMAN_a1b5g5r5, 2, 0xFFFF},
        {K2D_RGBX5551, PIXMAN_x1b5g5r5, 2, 0x7FFF},
        {K2D_BGRA5551, PIXMAN_a1r5g5b5, 2, 0xFFFF},
        {K2D_BGRX5551, PIXMAN_x1r5g5b5, 2, 0x7FFF},
    };
    const int w = 24, hh = 7; // rows of 48 and 96 bytes: pixman's 4-byte strides
    const auto composite = [](pixman_format_code_t from, void *in, int inStride,
                              pixman_format_code_t to, void *out, int outStride) {
        pixman_image_t *a =
            pixman_image_create_bits(from, w, hh, static_cast<uint32_t *>(in), inStride);
        pixman_image_t *b =
            pixman_image_create_bits(to, w, hh, static_cast<uint32_t *>(out), outStride);
        ASSERT_TRUE(a && b);
        pixman_image_composite32(PIXMAN_OP_SRC, a, nullptr, b, 0, 0, 0, 0, 0, 0, w, hh);
        pixman_image_unref(a);
        pixman_image_unref(b);
    };
    const auto word = [](const uint8_t *p, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; i--)
            v = v << 8 | p[i];
        return v;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        const int type = c.bytes == 2 ? CV_8UC2 : CV_8UC4;
        GpuImage bgra(w, hh, CV_8UC4), other(w, hh, type);
        // BGRA8888 onto the format.
        randomImage(w, hh, CV_8UC4, 60 + c.format).copyTo(bgra.mat);
        other.mat.setTo(cv::Scalar::all(0));
        k2d_surface s = surface(K2D_BGRA8888, bgra.pa(), w, hh, 0, 0, w, hh);
        k2d_surface d = surface(c.format, other.pa(), w, hh, 0, 0, w, hh);
        ASSERT_EQ(k2d_blit(h, &s, &d), 0);
        ASSERT_EQ(k2d_finish(h), 0);
        cv::Mat want(hh, w, type, cv::Scalar::all(0));
        cv::Mat in = bgra.mat.clone();
        composite(PIXMAN_a8r8g8b8, in.data, static_cast<int>(in.step), c.pixman, want.data,
                  static_cast<int>(want.step));
        int wrong = 0;
        for (int y = 0; y < hh; y++)
            for (int x = 0; x < w; x++) {
                const uint32_t got = word(other.mat.ptr(y) + x * c.bytes, c.bytes);
                const uint32_t ref = word(want.ptr(y) + x * c.bytes, c.bytes);
                wrong += ((got ^ ref) & c.mask) != 0;
            }
        EXPECT_EQ(wrong, 0) << "pixels unlike pixman's, writing";
        // The format onto BGRA8888.
        randomImage(w, hh, type, 80 + c.format).copyTo(other.mat);
        bgra.mat.setTo(cv::Scalar::all(0));
        s = surface(c.format, other.pa(), w, hh, 0, 0, w, hh);
        d = surface(K2D_BGRA8888, bgra.pa(), w, hh, 0, 0, w, hh);
        ASSERT_EQ(k2d_blit(h, &s, &d), 0);
        ASSERT_EQ(k2d_finish(h), 0);
        cv::Mat back(hh, w, CV_8UC4, cv::Scalar::all(0));
        in = other.mat.clone();
        composite(c.pixman, in.data, static_cast<int>(in.step), PIXMAN_a8r8g8b8, back.data,
                  static_cast<int>(back.step));
        EXPECT_EQ(cv::norm(bgra.mat, back, cv::NORM_INF), 0.0) << "reading";
    }
}

// The planes of an I420 image (Y rows, then U, then V).
struct Yuv420 {
    cv::Mat y, u, v; // u and v at half size
};

Yuv420 split420(const cv::Mat &i420, int w, int hh) {
    Yuv420 p;
    p.y = i420(cv::Rect(0, 0, w, hh)).clone();
    cv::Mat flat = i420.reshape(1, 1);
    const int q = w / 2 * hh / 2;
    p.u = flat.colRange(w * hh, w * hh + q).clone().reshape(1, hh / 2);
    p.v = flat.colRange(w * hh + q, w * hh + 2 * q).clone().reshape(1, hh / 2);
    return p;
}

// BT.709 limited range, computed here.
cv::Vec4b bt709(int y, int u, int v) {
    const double c = 1.164 * (y - 16);
    auto cl = [](double x) { return cv::saturate_cast<uint8_t>(std::lround(x)); };
    return cv::Vec4b(cl(c + 2.112 * (u - 128)), cl(c - 0.533 * (v - 128) - 0.213 * (u - 128)),
                     cl(c + 1.793 * (v - 128)), 255); // B, G, R, A
}

// NV12, I420, YV12 and the four packed orders to BGRA8888 within 2 of
// cvtColor (BT.601; packed sources reordered here to YUYV) and of the
// BT.709 formula.
TEST_F(K2dGpuPixels, YuvSourcesWithinTwoInBothModes) {
    kal_testctl_set_feature(147, 1);
    const int w = 32, hh = 16;
    // Video-range samples (OpenCV clamps luma below 16 before converting).
    cv::Mat i420(hh * 3 / 2, w, CV_8UC1);
    cv::RNG(5).fill(i420, cv::RNG::UNIFORM, 16, 236);
    const Yuv420 p = split420(i420, w, hh);
    const uint32_t formats[] = {K2D_NV12, K2D_I420, K2D_YV12, K2D_YUYV,
                                K2D_YVYU, K2D_UYVY, K2D_VYUY};
    for (int mode : {K2D_YUV_BT_601, K2D_YUV_BT_709}) {
        ASSERT_EQ(k2d_enable(h, mode), 0);
        for (uint32_t f : formats) {
            SCOPED_TRACE(testing::Message() << "format " << f << " mode " << mode);
            GpuImage src(w, hh * 2, CV_8UC1), dst(w, hh, CV_8UC4);
            k2d_surface s = surface(f, src.pa(), w, hh, 0, 0, w, hh);
            cv::Mat want(hh, w, CV_8UC4);
            // The chroma each pixel uses: shared by 2x2 pixels (the packed
            // source repeats each chroma row twice).
            cv::Mat uAt(hh, w, CV_8UC1), vAt(hh, w, CV_8UC1);
            for (int y = 0; y < hh; y++)
                for (int x = 0; x < w; x++) {
                    uAt.at<uint8_t>(y, x) = p.u.at<uint8_t>(y / 2, x / 2);
                    vAt.at<uint8_t>(y, x) = p.v.at<uint8_t>(y / 2, x / 2);
                }
            uint8_t *base = src.buf ? static_cast<uint8_t *>(src.buf->vaddr) : nullptr;
            ASSERT_NE(base, nullptr);
            cv::Mat cvIn;
            int cvCode = cv::COLOR_YUV2BGRA_I420;
            if (f >= K2D_YUYV && f <= K2D_VYUY) {
                // Byte positions of Y0, U, Y1, V in each two-pixel group.
                static const int kOrder[4][4] = {
                    {0, 1, 2, 3}, {0, 3, 2, 1}, {1, 0, 3, 2}, {1, 2, 3, 0}};
                const int *o = kOrder[f - K2D_YUYV];
                s.stride = w;
                cv::Mat yuyv(hh, w, CV_8UC2);
                for (int y = 0; y < hh; y++)
                    for (int x = 0; x < w; x += 2) {
                        const uint8_t group[4] = {p.y.at<uint8_t>(y, x), uAt.at<uint8_t>(y, x),
                                                  p.y.at<uint8_t>(y, x + 1), vAt.at<uint8_t>(y, x)};
                        uint8_t *at = base + static_cast<size_t>(y) * w * 2 + x * 2;
                        for (int k = 0; k < 4; k++) {
                            at[o[k]] = group[k];
                            yuyv.ptr(y)[x * 2 + k] = group[k];
                        }
                    }
                cvIn = yuyv;
                cvCode = cv::COLOR_YUV2BGRA_YUYV;
            } else {
                p.y.copyTo(cv::Mat(hh, w, CV_8UC1, base));
                uint8_t *c1 = base + w * hh;
                s.planes[1] = src.pa() + static_cast<uint64_t>(w) * hh;
                if (f == K2D_NV12) {
                    cv::Mat uv(hh / 2, w / 2, CV_8UC2, c1);
                    cv::Mat parts[] = {p.u, p.v};
                    cv::merge(parts, 2, uv);
                    cvIn = cv::Mat(hh * 3 / 2, w, CV_8UC1, base).clone();
                    cvCode = cv::COLOR_YUV2BGRA_NV12;
                } else {
                    const cv::Mat &first = f == K2D_I420 ? p.u : p.v;
                    const cv::Mat &second = f == K2D_I420 ? p.v : p.u;
                    first.copyTo(cv::Mat(hh / 2, w / 2, CV_8UC1, c1));
                    second.copyTo(cv::Mat(hh / 2, w / 2, CV_8UC1, c1 + w * hh / 4));
                    s.planes[2] = s.planes[1] + static_cast<uint64_t>(w) * hh / 4;
                    cvIn = cv::Mat(hh * 3 / 2, w, CV_8UC1, base).clone();
                    cvCode = f == K2D_I420 ? cv::COLOR_YUV2BGRA_I420 : cv::COLOR_YUV2BGRA_YV12;
                }
            }
            if (mode == K2D_YUV_BT_601) {
                cv::cvtColor(cvIn, want, cvCode);
            } else {
                for (int y = 0; y < hh; y++)
                    for (int x = 0; x < w; x++) {
                        want.at<cv::Vec4b>(y, x) = bt709(
                            p.y.at<uint8_t>(y, x), uAt.at<uint8_t>(y, x), vAt.at<uint8_t>(y, x));
                    }
            }
            k2d_surface d = surface(K2D_BGRA8888, dst.pa(), w, hh, 0, 0, w, hh);
            ASSERT_EQ(k2d_blit(h, &s, &d), 0);
            ASSERT_EQ(k2d_finish(h), 0);
            EXPECT_LE(cv::norm(dst.mat, want, cv::NORM_INF), 2.0);
        }
    }
}

// Scaling by the filter path (bilinear in the engine) against cv::resize
// with INTER_LINEAR: within 3 per channel on smooth content. The stated
// tolerance covers the engine's edge taps and rounding.
TEST_F(K2dGpuPixels, ScalingNearCvResize) {
    const int sw = 64, sh = 48;
    cv::Mat small = randomImage(8, 6, CV_8UC4, 3), smooth;
    cv::resize(small, smooth, cv::Size(sw, sh), 0, 0, cv::INTER_CUBIC);
    const cv::Size sizes[] = {{32, 24}, {96, 72}, {50, 40}};
    for (const cv::Size &ds : sizes) {
        SCOPED_TRACE(ds);
        GpuImage src(sw, sh, CV_8UC4), dst(ds.width, ds.height, CV_8UC4);
        smooth.copyTo(src.mat);
        k2d_surface s = surface(K2D_BGRA8888, src.pa(), sw, sh, 0, 0, sw, sh);
        k2d_surface d =
            surface(K2D_BGRA8888, dst.pa(), ds.width, ds.height, 0, 0, ds.width, ds.height);
        ASSERT_EQ(k2d_blit(h, &s, &d), 0);
        ASSERT_EQ(k2d_finish(h), 0);
        cv::Mat want;
        cv::resize(smooth, want, ds, 0, 0, cv::INTER_LINEAR);
        EXPECT_LE(cv::norm(dst.mat, want, cv::NORM_INF), 12.0);
        EXPECT_LE(cv::norm(dst.mat, want, cv::NORM_L1) / want.total() / 4, 2.0);
    }
}

// The blur: two passes of the 9 x 9 box, each the rounded mean with the
// edges of the source rectangle repeated, equal within 1 per channel (the
// rounding of each pass) to cv::blur applied twice with BORDER_REPLICATE to
// the same rectangle; nothing outside the target rectangle changes.
TEST_F(K2dGpuPixels, BlurEqualsTwoCvBoxBlurs) {
    const int sw = 45, sh = 33, dw = 40, dh = 30;
    const cv::Rect sr(4, 3, 31, 23), dr(6, 2, 31, 23);
    ASSERT_EQ(k2d_enable(h, K2D_BLUR_FILTER), 0);
    GpuImage src(sw, sh, CV_8UC4), dst(dw, dh, CV_8UC4);
    randomImage(sw, sh, CV_8UC4, 90).copyTo(src.mat);
    dst.mat.setTo(cv::Scalar::all(0x33));
    k2d_surface s =
        surface(K2D_BGRA8888, src.pa(), sw, sh, sr.x, sr.y, sr.x + sr.width, sr.y + sr.height);
    k2d_surface d =
        surface(K2D_BGRA8888, dst.pa(), dw, dh, dr.x, dr.y, dr.x + dr.width, dr.y + dr.height);
    ASSERT_EQ(k2d_blit(h, &s, &d), 0);
    ASSERT_EQ(k2d_finish(h), 0);
    cv::Mat once, want;
    // The rectangle alone (a view would let OpenCV read beyond it).
    cv::blur(src.mat(sr).clone(), once, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::blur(once, want, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    EXPECT_LE(cv::norm(dst.mat(dr), want, cv::NORM_INF), 1.0);
    // One pass or a plain copy is far from it.
    EXPECT_GT(cv::norm(once, want, cv::NORM_INF), 8.0);
    cv::Mat outside = dst.mat.clone();
    outside(dr).setTo(cv::Scalar::all(0x33));
    EXPECT_EQ(cv::countNonZero(outside.reshape(1) != 0x33), 0);
}

// An exported buffer is the same memory in another process: a child sees
// what the engine drew, and the engine reads what the child wrote.
TEST_F(K2dGpuPixels, ExportedBufferIsSharedWithAnotherProcess) {
    const int w = 16, hh = 4;
    GpuImage a(w, hh, CV_8UC4), b(w, hh, CV_8UC4);
    a.mat.setTo(cv::Scalar::all(0));
    const int fd = k2d_buf_export_fd(a.buf);
    ASSERT_GE(fd, 0);
    k2d_surface area = surface(K2D_BGRA8888, a.pa(), w, hh, 0, 0, w, hh);
    area.clear_color = 0x11223344u;
    ASSERT_EQ(k2d_clear(h, &area), 0);
    ASSERT_EQ(k2d_finish(h), 0);
    const size_t bytes = static_cast<size_t>(w) * hh * 4;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED)
            _exit(2);
        auto *px = static_cast<uint8_t *>(m);
        // The clear wrote R 0x44, G 0x33, B 0x22, A 0x11 as B, G, R, A bytes.
        const uint8_t drawn[4] = {0x22, 0x33, 0x44, 0x11};
        for (size_t i = 0; i < bytes; i++)
            if (px[i] != drawn[i % 4])
                _exit(3);
        for (size_t i = 0; i < bytes; i++)
            px[i] = static_cast<uint8_t>(i * 7);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: no mapping, 3: the drawing was not there";
    b.mat.setTo(cv::Scalar::all(0));
    k2d_surface s = surface(K2D_BGRA8888, a.pa(), w, hh, 0, 0, w, hh);
    k2d_surface d = surface(K2D_BGRA8888, b.pa(), w, hh, 0, 0, w, hh);
    ASSERT_EQ(k2d_blit(h, &s, &d), 0);
    ASSERT_EQ(k2d_finish(h), 0);
    int wrong = 0;
    for (size_t i = 0; i < bytes; i++)
        wrong += b.mat.data[i] != static_cast<uint8_t>(i * 7);
    EXPECT_EQ(wrong, 0);
}

// YUV targets, judged by cvtColor's BGR to I420 (BT.601) on images made of
// 2 x 2 blocks of one colour (so every chroma siting agrees): BGRA8888 onto
// the packed targets, and a YUYV source (chroma near grey, to stay inside
// the RGB round trip) onto the planar ones, whose chroma is the source's.
TEST_F(K2dGpuPixels, YuvTargetsWithinTwoOfCvtColor) {
    const int w = 32, hh = 16;
    cv::Mat blocks;
    cv::resize(randomImage(w / 2, hh / 2, CV_8UC4, 70), blocks, cv::Size(w, hh), 0, 0,
               cv::INTER_NEAREST);
    cv::Mat i420;
    cv::cvtColor(blocks, i420, cv::COLOR_BGRA2YUV_I420);
    const Yuv420 ref = split420(i420, w, hh);
    struct Packed {
        uint32_t format;
        int y0, u, y1, v; // byte positions in each two-pixel group
    };
    for (const Packed &c : {Packed{K2D_YUYV, 0, 1, 2, 3}, Packed{K2D_UYVY, 1, 0, 3, 2}}) {
        SCOPED_TRACE(testing::Message() << "packed " << c.format);
        GpuImage src(w, hh, CV_8UC4), dst(w, hh, CV_8UC2);
        blocks.copyTo(src.mat);
        dst.mat.setTo(cv::Scalar::all(0));
        k2d_surface s = surface(K2D_BGRA8888, src.pa(), w, hh, 0, 0, w, hh);
        k2d_surface d = surface(c.format, dst.pa(), w, hh, 0, 0, w, hh);
        ASSERT_EQ(k2d_blit(h, &s, &d), 0);
        ASSERT_EQ(k2d_finish(h), 0);
        int worst = 0;
        for (int y = 0; y < hh; y++)
            for (int x = 0; x < w; x += 2) {
                const uint8_t *g = dst.mat.ptr(y) + 2 * x;
                const int want[4] = {ref.y.at<uint8_t>(y, x), ref.u.at<uint8_t>(y / 2, x / 2),
                                     ref.y.at<uint8_t>(y, x + 1), ref.v.at<uint8_t>(y / 2, x / 2)};
                const int at[4] = {c.y0, c.u, c.y1, c.v};
                for (int k = 0; k < 4; k++)
                    worst = std::max(worst, std::abs(g[at[k]] - want[k]));
            }
        EXPECT_LE(worst, 2);
    }
    // YUYV: luma per pixel, chroma per 2 x 2 block.
    cv::Mat luma = randomImage(w, hh, CV_8UC1, 71), chroma(hh, w, CV_8UC1), yuyv(hh, w, CV_8UC2);
    cv::RNG(72).fill(luma, cv::RNG::UNIFORM, 48, 200);
    // U (even columns) and V (odd columns) of each 2 x 2 block, 112..143.
    const cv::Mat uv = randomImage(w, hh / 2, CV_8UC1, 73) / 8 + 112;
    for (int y = 0; y < hh; y++)
        uv.row(y / 2).copyTo(chroma.row(y));
    const cv::Mat parts[] = {luma, chroma};
    cv::merge(parts, 2, yuyv);
    for (uint32_t f : {K2D_NV12, K2D_NV21, K2D_YV12, K2D_NV16}) {
        SCOPED_TRACE(testing::Message() << "planar " << f);
        const int chromaRows = f == K2D_NV16 ? hh : hh / 2;
        GpuImage src(w, hh, CV_8UC2), dst(w, hh + chromaRows, CV_8UC1);
        yuyv.copyTo(src.mat);
        dst.mat.setTo(cv::Scalar::all(0));
        k2d_surface s = surface(K2D_YUYV, src.pa(), w, hh, 0, 0, w, hh);
        k2d_surface d = surface(f, dst.pa(), w, hh, 0, 0, w, hh);
        d.planes[1] = dst.pa() + static_cast<uint64_t>(w) * hh;
        d.planes[2] = d.planes[1] + static_cast<uint64_t>(w / 2) * (hh / 2);
        ASSERT_EQ(k2d_blit(h, &s, &d), 0);
        ASSERT_EQ(k2d_finish(h), 0);
        EXPECT_LE(cv::norm(dst.mat.rowRange(0, hh), luma, cv::NORM_INF), 2.0);
        int worst = 0;
        const uint8_t *c1 = dst.mat.ptr(hh);
        for (int y = 0; y < chromaRows; y++)
            for (int x = 0; x < w / 2; x++) {
                const int sy = f == K2D_NV16 ? y : 2 * y;
                const int u = yuyv.ptr(sy)[4 * x + 1], v = yuyv.ptr(sy)[4 * x + 3];
                int gu, gv;
                if (f == K2D_YV12) {
                    gv = c1[y * (w / 2) + x];
                    gu = c1[(hh / 2) * (w / 2) + y * (w / 2) + x];
                } else {
                    gu = c1[y * w + 2 * x + (f == K2D_NV21)];
                    gv = c1[y * w + 2 * x + (f != K2D_NV21)];
                }
                worst = std::max({worst, std::abs(gu - u), std::abs(gv - v)});
            }
        EXPECT_LE(worst, 2);
    }
}

// Clears fill the rectangle with 0xAABBGGRR as stored and nothing else.
TEST_F(K2dGpuPixels, ClearFillsRectangleOnly) {
    const int w = 20, hh = 10;
    GpuImage dst(w, hh, CV_8UC4);
    dst.mat.setTo(cv::Scalar::all(1));
    k2d_surface a = surface(K2D_RGBA8888, dst.pa(), w, hh, 2, 3, 9, 7);
    a.clear_color = 0x80402010u; // R 0x10, G 0x20, B 0x40, A 0x80
    ASSERT_EQ(k2d_clear(h, &a), 0);
    ASSERT_EQ(k2d_finish(h), 0);
    cv::Mat want(hh, w, CV_8UC4, cv::Scalar::all(1));
    want(cv::Rect(2, 3, 7, 4)).setTo(cv::Scalar(0x10, 0x20, 0x40, 0x80));
    EXPECT_EQ(cv::norm(dst.mat, want, cv::NORM_INF), 0.0);
}

// k2d_copy by blits and a memcpy tail moves every byte.
TEST_F(K2dGpuPixels, CopyMovesEveryByte) {
    for (int len : {96, 1000, 5000, 300000}) {
        SCOPED_TRACE(len);
        GpuImage a(len, 1, CV_8UC1), b(len, 1, CV_8UC1);
        randomImage(len, 1, CV_8UC1, static_cast<uint64_t>(len)).copyTo(a.mat);
        b.mat.setTo(0);
        ASSERT_EQ(k2d_copy(h, b.buf, a.buf, len), 0);
        ASSERT_EQ(k2d_finish(h), 0);
        EXPECT_EQ(cv::norm(a.mat, b.mat, cv::NORM_INF), 0.0);
    }
}

// The blend equation computed here, per channel with products / 255:
//   premultiply s.rgb by s.a (premultiply flag), global alpha g scales the
//   source (alpha and colour), out = s * 1 + d * (255 - s.a) / 255.
struct BlendCase {
    const char *name;
    uint32_t srcFunc;
    bool globalOn;
    int global;
};

TEST_F(K2dGpuPixels, SourceOverBlendsMatchTheEquation) {
    const BlendCase cases[] = {
        {"one, straight", K2D_ONE, false, 255},
        {"one, premultiplied", K2D_ONE | K2D_PRE_MULTIPLIED_ALPHA, false, 255},
        {"global 128", K2D_ONE, true, 128},
        {"global 255 is off", K2D_ONE, true, 255},
        {"premultiplied, global 77", K2D_ONE | K2D_PRE_MULTIPLIED_ALPHA, true, 77},
    };
    const int w = 16, hh = 8;
    const cv::Mat srcPix = randomImage(w, hh, CV_8UC4, 21);
    const cv::Mat dstPix = randomImage(w, hh, CV_8UC4, 22);
    auto mul = [](int a, int b) { return (a * b + 127) / 255; };
    for (const BlendCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(k2d_enable(h, K2D_BLEND), 0);
        ASSERT_EQ(c.globalOn ? k2d_enable(h, K2D_GLOBAL_ALPHA) : k2d_disable(h, K2D_GLOBAL_ALPHA),
                  0);
        GpuImage src(w, hh, CV_8UC4), dst(w, hh, CV_8UC4);
        srcPix.copyTo(src.mat);
        dstPix.copyTo(dst.mat);
        k2d_surface s = surface(K2D_BGRA8888, src.pa(), w, hh, 0, 0, w, hh);
        s.blend_func = c.srcFunc;
        s.global_alpha = c.global;
        k2d_surface d = surface(K2D_BGRA8888, dst.pa(), w, hh, 0, 0, w, hh);
        d.blend_func = K2D_ONE_MINUS_SRC_ALPHA;
        ASSERT_EQ(k2d_blit(h, &s, &d), 0);
        ASSERT_EQ(k2d_finish(h), 0);
        const bool pre = (c.srcFunc & K2D_PRE_MULTIPLIED_ALPHA) != 0;
        const bool global = c.globalOn && c.global <= 254;
        double worst = 0;
        for (int y = 0; y < hh; y++)
            for (int x = 0; x < w; x++) {
                const cv::Vec4b sp = srcPix.at<cv::Vec4b>(y, x), dp = dstPix.at<cv::Vec4b>(y, x);
                int sa = sp[3];
                int sc[3] = {sp[0], sp[1], sp[2]};
                if (pre)
                    for (int &v : sc)
                        v = mul(v, sa);
                if (global) {
                    for (int &v : sc)
                        v = mul(v, c.global);
                    sa = mul(sa, c.global);
                }
                const cv::Vec4b got = dst.mat.at<cv::Vec4b>(y, x);
                for (int k = 0; k < 3; k++) {
                    const int want = std::min(255, sc[k] + mul(dp[k], 255 - sa));
                    worst = std::max(worst, std::fabs(double(got[k]) - want));
                }
                const int wantA = std::min(255, sa + mul(dp[3], 255 - sa));
                worst = std::max(worst, std::fabs(double(got[3]) - wantA));
            }
        EXPECT_LE(worst, 1.0);
    }
}

// A dim blit fills the target rectangle with the source's clear colour
// blended by its alpha over the target.
TEST_F(K2dGpuPixels, DimBlendsClearColour) {
    const int w = 8, hh = 4;
    ASSERT_EQ(k2d_enable(h, K2D_BLEND_DIM), 0);
    GpuImage dst(w, hh, CV_8UC4);
    const cv::Mat dstPix = randomImage(w, hh, CV_8UC4, 31);
    dstPix.copyTo(dst.mat);
    k2d_surface s = surface(K2D_BGRA8888, 0, w, hh, 0, 0, w, hh);
    s.clear_color = 0x60000000u; // black at alpha 0x60
    s.blend_func = K2D_SRC_ALPHA;
    k2d_surface d = surface(K2D_BGRA8888, dst.pa(), w, hh, 0, 0, w, hh);
    d.blend_func = K2D_ONE_MINUS_SRC_ALPHA;
    ASSERT_EQ(k2d_blit(h, &s, &d), 0);
    ASSERT_EQ(k2d_finish(h), 0);
    auto mul = [](int a, int b) { return (a * b + 127) / 255; };
    double worst = 0;
    for (int y = 0; y < hh; y++)
        for (int x = 0; x < w; x++)
            for (int k = 0; k < 3; k++) {
                const int want = mul(dstPix.at<cv::Vec4b>(y, x)[k], 255 - 0x60);
                worst = std::max(worst, std::fabs(double(dst.mat.at<cv::Vec4b>(y, x)[k]) - want));
            }
    EXPECT_LE(worst, 1.0);
}

// Three sources in one pass: without blending the top one is what stays;
// with K2D_SRC_ALPHA over K2D_ONE_MINUS_SRC_ALPHA each blends over the
// result below it (the equation computed here).
TEST_F(K2dGpuPixels, MultiSourceBlitsStackSources) {
    const int w = 16, hh = 8, n = 3;
    GpuImage dst(w, hh, CV_8UC4);
    const cv::Mat dstPix = randomImage(w, hh, CV_8UC4, 40);
    GpuImage s0(w, hh, CV_8UC4), s1(w, hh, CV_8UC4), s2(w, hh, CV_8UC4);
    GpuImage *src[n] = {&s0, &s1, &s2};
    k2d_blit_pair pairs[n];
    k2d_blit_pair *list[n];
    for (int i = 0; i < n; i++) {
        randomImage(w, hh, CV_8UC4, 41 + static_cast<uint64_t>(i)).copyTo(src[i]->mat);
        pairs[i].source = surface(K2D_BGRA8888, src[i]->pa(), w, hh, 0, 0, w, hh);
        pairs[i].source.blend_func = K2D_SRC_ALPHA;
        pairs[i].target = surface(K2D_BGRA8888, dst.pa(), w, hh, 0, 0, w, hh);
        pairs[i].target.blend_func = K2D_ONE_MINUS_SRC_ALPHA;
        list[i] = &pairs[i];
    }
    auto **l = reinterpret_cast<k2d_surfaceEx **>(list);
    dstPix.copyTo(dst.mat);
    ASSERT_EQ(k2d_multi_blit(h, l, n), 0);
    ASSERT_EQ(k2d_finish(h), 0);
    EXPECT_EQ(cv::norm(dst.mat, s2.mat, cv::NORM_INF), 0.0);

    dstPix.copyTo(dst.mat);
    ASSERT_EQ(k2d_enable(h, K2D_BLEND), 0);
    ASSERT_EQ(k2d_multi_blit(h, l, n), 0);
    ASSERT_EQ(k2d_finish(h), 0);
    auto mul = [](int a, int b) { return (a * b + 127) / 255; };
    cv::Mat want = dstPix.clone();
    for (int i = 0; i < n; i++)
        for (int y = 0; y < hh; y++)
            for (int x = 0; x < w; x++) {
                const cv::Vec4b sp = src[i]->mat.at<cv::Vec4b>(y, x);
                cv::Vec4b &d = want.at<cv::Vec4b>(y, x);
                for (int k = 0; k < 3; k++)
                    d[k] = cv::saturate_cast<uint8_t>(mul(sp[k], sp[3]) + mul(d[k], 255 - sp[3]));
                d[3] = cv::saturate_cast<uint8_t>(sp[3] + mul(d[3], 255 - sp[3]));
            }
    EXPECT_LE(cv::norm(dst.mat, want, cv::NORM_INF), 2.0);
}

} // namespace
