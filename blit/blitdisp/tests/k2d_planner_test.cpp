// The planner's passes run by the driver stand-in, against OpenCV, and its
// decisions read from the submission log.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <thread>

#include "k2d_test_util.h"

namespace {

// Smooth content, so that bilinear results compare closely at any scale.
cv::Mat smoothImage(int w, int h, uint64_t seed) {
    cv::Mat small(h / 8 + 2, w / 8 + 2, CV_8UC4), big;
    cv::RNG rng(seed);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::resize(small, big, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    return big;
}

k2d_surface whole(uint32_t format, const Surf &s) {
    return surface(format, s.buf.pa(), s.mat.cols, s.mat.rows, 0, 0, s.mat.cols, s.mat.rows);
}

struct Diff {
    double mean, max;
};

Diff compare(const cv::Mat &a, const cv::Mat &b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    return {cv::mean(d.reshape(1))[0], cv::norm(d, cv::NORM_INF)};
}

struct ScaleCase {
    const char *name;
    int sw, sh, dw, dh;
    uint32_t srcRot, dstRot;
    int cvRot; // -1: none
};

// Scaling alone, and rotation with scaling both through one pass (small
// sources) and through the two-pass rotate-and-resize split (sources of 128
// and more), upscaling and downscaling.
const ScaleCase kScale[] = {
    {"up 2x", 40, 30, 80, 60, 0, 0, -1},
    {"half", 80, 60, 40, 30, 0, 0, -1},
    {"third", 96, 63, 32, 21, 0, 0, -1},
    {"non-integer", 100, 50, 73, 37, 0, 0, -1},
    {"90 small scaled", 40, 30, 45, 60, 0, K2D_ROTATION_90, cv::ROTATE_90_CLOCKWISE},
    {"270 split up", 128, 128, 200, 180, 0, K2D_ROTATION_270, cv::ROTATE_90_COUNTERCLOCKWISE},
    {"90 split down", 160, 140, 100, 120, K2D_ROTATION_90, 0, cv::ROTATE_90_COUNTERCLOCKWISE},
};

class K2dPlanner : public K2d {};

TEST_F(K2dPlanner, ScalingAndRotationAgainstResize) {
    for (const ScaleCase &c : kScale) {
        SCOPED_TRACE(c.name);
        Surf src(c.sw, c.sh, CV_8UC4), dst(c.dw, c.dh, CV_8UC4);
        smoothImage(c.sw, c.sh, 9).copyTo(src.mat);
        k2d_surface s = whole(K2D_RGBA8888, src), d = whole(K2D_RGBA8888, dst);
        s.rotation = c.srcRot;
        d.rotation = c.dstRot;
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        ASSERT_EQ(k2d_finish(h), 0);
        cv::Mat turned = src.mat, want;
        if (c.cvRot >= 0)
            cv::rotate(src.mat, turned, c.cvRot);
        cv::resize(turned, want, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_LINEAR);
        Diff d1 = compare(dst.mat, want);
        EXPECT_LE(d1.mean, 1.0);
        // Bilinear with centred samples, as OpenCV: differences are rounding
        // of OpenCV's fixed-point weights.
        EXPECT_LE(d1.max, 3.0);
    }
}

enum class Dst { NV12, NV21, I420, YV12 };

// Planar destinations: every 2x2 block of the source is one colour, so any
// chroma subsampling gives the same chroma and OpenCV judges all planes.
TEST_F(K2dPlanner, PlanarDestinationsAgainstCvtColor) {
    ASSERT_EQ(k2d_enable(h, K2D_YUV_BT_601), 0);
    const int w = 48, hh = 32;
    cv::Mat blocks(hh / 2, w / 2, CV_8UC4), rgba;
    cv::RNG(4).fill(blocks, cv::RNG::UNIFORM, 0, 256);
    cv::resize(blocks, rgba, cv::Size(w, hh), 0, 0, cv::INTER_NEAREST);
    struct {
        const char *name;
        uint32_t format;
        int cvCode;
        bool threePlanes;
    } cases[] = {
        {"I420", K2D_I420, cv::COLOR_RGBA2YUV_I420, true},
        {"YV12", K2D_YV12, cv::COLOR_RGBA2YUV_YV12, true},
        {"NV12", K2D_NV12, -1, false},
        {"NV21", K2D_NV21, -1, false},
    };
    cv::Mat i420;
    cv::cvtColor(rgba, i420, cv::COLOR_RGBA2YUV_I420);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Surf src(w, hh, CV_8UC4);
        rgba.copyTo(src.mat);
        PhysBuf out(static_cast<size_t>(w) * hh * 3 / 2);
        memset(out.ptr, 0xEE, out.size);
        k2d_surface s = whole(K2D_RGBA8888, src);
        k2d_surface d = surface(c.format, out.pa(), w, hh, 0, 0, w, hh);
        d.planes[1] = out.pa() + static_cast<uint64_t>(w) * hh;
        d.planes[2] = c.threePlanes ? d.planes[1] + static_cast<uint64_t>(w / 2) * (hh / 2) : 0;
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        cv::Mat got(hh * 3 / 2, w, CV_8UC1, out.ptr), want;
        if (c.cvCode >= 0) {
            cv::cvtColor(rgba, want, c.cvCode);
        } else {
            // Interleave I420's U and V planes.
            want = i420.clone();
            cv::Mat u(hh / 2 * w / 2, 1, CV_8UC1, i420.data + w * hh);
            cv::Mat v(hh / 2 * w / 2, 1, CV_8UC1, i420.data + w * hh + w * hh / 4);
            cv::Mat uv(hh / 2 * w / 2, 2, CV_8UC1, want.data + w * hh);
            bool nv21 = c.format == K2D_NV21;
            (nv21 ? v : u).copyTo(uv.col(0));
            (nv21 ? u : v).copyTo(uv.col(1));
        }
        EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 2.0);
    }
}

// Rotated YUV sources go through an RGBA copy first.
TEST_F(K2dPlanner, RotatedYuvSources) {
    ASSERT_EQ(k2d_enable(h, K2D_YUV_BT_601), 0);
    const int w = 32, hh = 24;
    cv::Mat yuv(hh * 3 / 2, w, CV_8UC1);
    cv::RNG(2).fill(yuv, cv::RNG::UNIFORM, 16, 236);
    PhysBuf mem(yuv.total());
    memcpy(mem.ptr, yuv.data, mem.size);
    cv::Mat rgba, want;
    cv::cvtColor(yuv, rgba, cv::COLOR_YUV2RGBA_NV12);
    const cv::Rect r(4, 2, 20, 14);
    cv::rotate(rgba(r), want, cv::ROTATE_90_CLOCKWISE);
    k2d_surface s = surface(K2D_NV12, mem.pa(), w, hh, r.x, r.y, r.x + r.width, r.y + r.height);
    s.planes[1] = mem.pa() + static_cast<uint64_t>(w) * hh;
    Surf dst(want.cols, want.rows, CV_8UC4);
    k2d_surface d = whole(K2D_RGBA8888, dst);
    d.rotation = K2D_ROTATION_90;
    ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
    EXPECT_LE(cv::norm(dst.mat, want, cv::NORM_INF), 2.0);
    ASSERT_EQ(k2d_finish(h), 0);
}

struct ClipCase {
    const char *name;
    uint32_t dstRot;
    cv::Rect clip;
};

// A clipped blit writes exactly the clip rectangle's part of the unclipped
// result (no scaling, so the cut is exact) and nothing outside it.
TEST_F(K2dPlanner, ClippingTable) {
    const ClipCase cases[] = {
        {"inside", 0, cv::Rect(10, 6, 20, 12)},
        {"left edge", 0, cv::Rect(0, 0, 13, 40)},
        {"rotated 90", K2D_ROTATION_90, cv::Rect(8, 10, 15, 9)},
        {"rotated 180", K2D_ROTATION_180, cv::Rect(3, 3, 30, 5)},
        {"rotated 270", K2D_ROTATION_270, cv::Rect(0, 12, 40, 20)},
    };
    for (const ClipCase &c : cases) {
        SCOPED_TRACE(c.name);
        bool t = c.dstRot == K2D_ROTATION_90 || c.dstRot == K2D_ROTATION_270;
        Surf src(40, 32, CV_8UC4), full(48, 48, CV_8UC4), clipped(48, 48, CV_8UC4);
        smoothImage(40, 32, 5).copyTo(src.mat);
        full.mat.setTo(cv::Scalar::all(0));
        clipped.mat.setTo(cv::Scalar::all(0));
        k2d_surface s = surface(K2D_RGBA8888, src.buf.pa(), 40, 32, 0, 0, 40, 32);
        k2d_surface d =
            surface(K2D_RGBA8888, full.buf.pa(), 48, 48, 0, 0, t ? 32 : 40, t ? 40 : 32);
        d.rotation = c.dstRot;
        ASSERT_EQ(k2d_blit(h, &s, &d), 0);
        d.planes[0] = clipped.buf.pa();
        ASSERT_EQ(k2d_set_clipping(h, c.clip.x, c.clip.y, c.clip.x + c.clip.width,
                                   c.clip.y + c.clip.height),
                  0);
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        cv::Mat want = cv::Mat::zeros(48, 48, CV_8UC4);
        cv::Rect used = c.clip & cv::Rect(0, 0, t ? 32 : 40, t ? 40 : 32);
        full.mat(used).copyTo(want(used));
        EXPECT_EQ(cv::norm(clipped.mat, want, cv::NORM_INF), 0.0);
        // The clipping applies to one blit only.
        d.planes[0] = full.buf.pa();
        size_t before = dpufake_blit_count();
        ASSERT_EQ(k2d_blit(h, &s, &d), 0);
        dpufake_blit b;
        dpufake_blit_get(before, &b);
        EXPECT_EQ(b.job[8] | (b.job[9] << 8), t ? 16 : 32); // all rows, or the first strip's
    }
}

class K2dPlannerTwoUnits : public K2d {
    int units() const override { return 2; }
};

// The split over two units gives the same pixels as one unit.
TEST_F(K2dPlannerTwoUnits, TwoUnitsEqualOne) {
    struct {
        uint32_t dstRot;
        int sw, sh;
        size_t passes;
    } cases[] = {{0, 64, 64, 2},
                 {0, 63, 64, 1},
                 {K2D_ROTATION_180, 100, 70, 2},
                 {K2D_FLIP_H, 80, 66, 2},
                 {K2D_ROTATION_90, 64, 64, 2 * 4},
                 {K2D_ROTATION_270, 64, 65, 2 * 5}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dstRot << " " << c.sw);
        bool t = c.dstRot == K2D_ROTATION_90 || c.dstRot == K2D_ROTATION_270;
        Surf src(c.sw, c.sh, CV_8UC4), dst(c.sw + c.sh, c.sw + c.sh, CV_8UC4);
        smoothImage(c.sw, c.sh, 6).copyTo(src.mat);
        dst.mat.setTo(cv::Scalar::all(0));
        k2d_surface s = whole(K2D_RGBA8888, src);
        k2d_surface d = surface(K2D_RGBA8888, dst.buf.pa(), c.sw + c.sh, c.sw + c.sh, 1, 2,
                                1 + (t ? c.sh : c.sw), 2 + (t ? c.sw : c.sh));
        d.rotation = c.dstRot;
        size_t before = dpufake_blit_count();
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        EXPECT_EQ(dpufake_blit_count() - before, c.passes);
        dpufake_blit last;
        dpufake_blit_get(dpufake_blit_count() - 1, &last);
        EXPECT_EQ(last.unit, c.passes > 1 ? 1u : 0u);
        cv::Mat want = cv::Mat::zeros(dst.mat.size(), CV_8UC4), turned;
        if (c.dstRot == 0)
            turned = src.mat;
        else if (c.dstRot == K2D_FLIP_H)
            cv::flip(src.mat, turned, 1);
        else
            cv::rotate(src.mat, turned,
                       c.dstRot == K2D_ROTATION_90    ? cv::ROTATE_90_CLOCKWISE
                       : c.dstRot == K2D_ROTATION_180 ? cv::ROTATE_180
                                                      : cv::ROTATE_90_COUNTERCLOCKWISE);
        turned.copyTo(want(cv::Rect(1, 2, turned.cols, turned.rows)));
        EXPECT_EQ(cv::norm(dst.mat, want, cv::NORM_INF), 0.0);
    }
}

// Decisions read from the submission log.
TEST_F(K2dPlanner, StripsOfSixteenRows) {
    Surf src(40, 200, CV_8UC4), dst(200, 40, CV_8UC4);
    smoothImage(40, 200, 1).copyTo(src.mat);
    k2d_surface s = whole(K2D_RGBA8888, src), d = whole(K2D_RGBA8888, dst);
    d.rotation = K2D_ROTATION_90;
    size_t before = dpufake_blit_count();
    ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
    EXPECT_EQ(dpufake_blit_count() - before, 13u); // 12 strips of 16 rows and one of 8
    cv::Mat want;
    cv::rotate(src.mat, want, cv::ROTATE_90_CLOCKWISE);
    EXPECT_EQ(cv::norm(dst.mat, want, cv::NORM_INF), 0.0);
}

// The chroma passes (the last two) take the halved rectangle and stride:
// 2,2 .. 6,6 gives 1,1 .. 3,3. With an odd bottom (2,2 .. 6,5) the chroma
// rectangle is the same, rounded outwards so that luma row 4's chroma is
// written too; the request is drawn into a temporary first, whose border
// row is a copy of its last row (two passes more).
TEST_F(K2dPlanner, ThreePlaneDestinationPasses) {
    const struct {
        int bottom;
        size_t passes;
    } cases[] = {{6, 3}, {5, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bottom);
        PhysBuf src(64 * 64 * 4), out(64 * 64 * 2);
        k2d_surface s = surface(K2D_RGBA8888, src.pa(), 16, 16, 0, 0, 4, c.bottom - 2);
        k2d_surface d = surface(K2D_I420, out.pa(), 16, 16, 2, 2, 6, c.bottom);
        d.planes[1] = out.pa() + 256;
        d.planes[2] = out.pa() + 320;
        size_t before = dpufake_blit_count();
        ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
        ASSERT_EQ(dpufake_blit_count() - before, c.passes);
        // Store base of the chroma passes: the rectangle 1,1 .. 3,3 at half
        // stride.
        for (size_t i = 1; i < 3; i++) {
            dpufake_blit b;
            dpufake_blit_get(before + c.passes - 3 + i, &b);
            uint32_t base = 0, frame = 0;
            for (uint32_t k = 0; k + 4 < b.count; k++)
                if (b.words[k] == 0x14000006 && b.words[k + 1] == 0x4018) {
                    base = b.words[k + 2];
                    frame = b.words[k + 4];
                }
            EXPECT_EQ(base, static_cast<uint32_t>(d.planes[i] + 8 * 1 + 1));
            EXPECT_EQ(frame & 0xFFFF, 7u); // stride 8 pixels
        }
    }
}

// A clipped blit into a planar target writes, in every plane, the part of
// the unclipped result that the clip rectangle covers: the chroma planes
// are clipped by the halved rectangle, not by the luma one.
TEST_F(K2dPlanner, ClippedPlanarTarget) {
    const int w = 16, hh = 12;
    const size_t bytes = static_cast<size_t>(w) * hh * 3 / 2;
    Surf src(w, hh, CV_8UC4);
    smoothImage(w, hh, 7).copyTo(src.mat);
    PhysBuf full(bytes), clipped(bytes);
    memset(full.ptr, 0x33, bytes);
    memset(clipped.ptr, 0x33, bytes);
    k2d_surface s = whole(K2D_RGBA8888, src);
    k2d_surface d = surface(K2D_I420, full.pa(), w, hh, 0, 0, w, hh);
    d.planes[1] = full.pa() + w * hh;
    d.planes[2] = d.planes[1] + w * hh / 4;
    ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
    ASSERT_EQ(k2d_finish(h), 0);
    d.planes[0] = clipped.pa();
    d.planes[1] = clipped.pa() + w * hh;
    d.planes[2] = d.planes[1] + w * hh / 4;
    ASSERT_EQ(k2d_set_clipping(h, 2, 4, 10, 8), 0);
    ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
    ASSERT_EQ(k2d_finish(h), 0);
    std::vector<uint8_t> want(bytes, 0x33);
    const auto *from = static_cast<const uint8_t *>(full.ptr);
    for (int y = 4; y < 8; y++)
        for (int x = 2; x < 10; x++)
            want[y * w + x] = from[y * w + x];
    for (int plane = 0; plane < 2; plane++) {
        const size_t base = w * hh + static_cast<size_t>(plane) * w * hh / 4;
        for (int y = 2; y < 4; y++)
            for (int x = 1; x < 5; x++)
                want[base + y * (w / 2) + x] = from[base + y * (w / 2) + x];
    }
    const auto *got = static_cast<const uint8_t *>(clipped.ptr);
    int wrong = 0;
    for (size_t i = 0; i < bytes; i++)
        wrong += got[i] != want[i];
    EXPECT_EQ(wrong, 0);
}

TEST_F(K2dPlanner, GlobalAlphaOf255SwitchesGlobalAlphaOff) {
    Surf src(8, 8, CV_8UC4), dst(8, 8, CV_8UC4);
    k2d_surface s = whole(K2D_RGBA8888, src), d = whole(K2D_RGBA8888, dst);
    s.global_alpha = 255;
    s.blend_func = K2D_ONE;
    d.blend_func = K2D_ONE_MINUS_SRC_ALPHA;
    k2d_enable(h, K2D_BLEND);
    k2d_enable(h, K2D_GLOBAL_ALPHA);
    ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
    int v = 1;
    k2d_query_cap(h, K2D_GLOBAL_ALPHA, &v);
    EXPECT_EQ(v, 0);
}

// Source-over blending with the OpenGL factors, against the formula.
TEST_F(K2dPlanner, BlendSourceOver) {
    Surf src(16, 8, CV_8UC4), dst(16, 8, CV_8UC4);
    cv::RNG(8).fill(src.mat, cv::RNG::UNIFORM, 0, 256);
    cv::RNG(9).fill(dst.mat, cv::RNG::UNIFORM, 0, 256);
    cv::Mat before = dst.mat.clone();
    k2d_surface s = whole(K2D_RGBA8888, src), d = whole(K2D_RGBA8888, dst);
    s.blend_func = K2D_SRC_ALPHA;
    d.blend_func = K2D_ONE_MINUS_SRC_ALPHA;
    k2d_enable(h, K2D_BLEND);
    ASSERT_EQ(k2d_blit(h, &s, &d), 0) << dpufake_last_error();
    cv::Mat sf, df, a, want;
    src.mat.convertTo(sf, CV_32FC4, 1 / 255.0);
    before.convertTo(df, CV_32FC4, 1 / 255.0);
    std::vector<cv::Mat> ch;
    cv::split(sf, ch);
    cv::Mat a4;
    cv::merge(std::vector<cv::Mat>{ch[3], ch[3], ch[3], ch[3]}, a4);
    cv::Mat out = sf.mul(a4) + df.mul(cv::Scalar::all(1) - a4);
    out.convertTo(want, CV_8UC4, 255.0);
    // Alpha blends with the same factors; colour and alpha within rounding.
    EXPECT_LE(cv::norm(dst.mat, want, cv::NORM_INF), 1.0);
}

TEST_F(K2dPlanner, TwoBlitBlendsTwoSources) {
    Surf a(8, 4, CV_8UC4), b(8, 4, CV_8UC4), out(8, 4, CV_8UC4);
    a.mat.setTo(cv::Scalar(200, 100, 50, 255));
    b.mat.setTo(cv::Scalar(10, 20, 30, 255));
    k2d_surface sa = whole(K2D_RGBA8888, a), sb = whole(K2D_RGB565, b),
                so = whole(K2D_RGBA8888, out);
    sb.stride = sb.width = 8; // taken as 32-bit data whatever the format
    sa.blend_func = K2D_ONE;
    sb.blend_func = K2D_ONE;
    k2d_enable(h, K2D_BLEND);
    tlm_log_reset();
    ASSERT_EQ(k2d_two_blit(h, &sa, &sb, &so), 0) << dpufake_last_error();
    EXPECT_TRUE(
        logged("srcColorBF = 0x1, secSrcColorBF = 0x1, srcAlphaBF = 0x1, secSrcAlphaBF = 0x1\n"));
    cv::Mat sum(out.mat.size(), CV_8UC4, cv::Scalar(210, 120, 80, 255));
    EXPECT_EQ(cv::norm(out.mat, sum, cv::NORM_INF), 0.0);
    // The second source does not linger into the next blit's read-back.
    k2d_disable(h, K2D_BLEND);
    ASSERT_EQ(k2d_blit(h, &sa, &so), 0);
    EXPECT_EQ(cv::norm(out.mat, a.mat, cv::NORM_INF), 0.0);
    EXPECT_EQ(k2d_two_blit(h, &sa, nullptr, &so), -1);
}

TEST_F(K2dPlanner, FailedSubmissionsAndBadRotationsFail) {
    Surf src(8, 8, CV_8UC4), dst(8, 8, CV_8UC4);
    k2d_surface s = whole(K2D_RGBA8888, src), d = whole(K2D_RGBA8888, dst);
    dpufake_fail_blit(1);
    EXPECT_EQ(k2d_blit(h, &s, &d), -1);
    // A rotation above 5 is refused rather than done as none.
    size_t before = dpufake_blit_count();
    s.rotation = 9;
    EXPECT_EQ(k2d_blit(h, &s, &d), -1);
    EXPECT_TRUE(logged("k2d_blitEx_internal: Invalid rotation src 9 dst 0 !\n"));
    s.rotation = 0;
    d.rotation = 6;
    EXPECT_EQ(k2d_blit(h, &s, &d), -1);
    EXPECT_EQ(dpufake_blit_count(), before);
}

// Rotate-and-resize through a temporary: the first pass's intermediate
// stays this context's until its second pass has read it. Another context
// running the same request between the two passes (from the driver's hook,
// deterministically) must get a buffer of its own.
struct Interleave {
    void *other;
    k2d_surface s, d;
    bool done;
};

void interleaveHook(void *user, size_t request) {
    Interleave *in = static_cast<Interleave *>(user);
    if (request != 1 || in->done)
        return; // request 0 is the first pass; 1 starts the second
    in->done = true;
    k2d_blit(in->other, &in->s, &in->d);
    k2d_finish(in->other);
}

TEST(K2dPlannerInterleave, IntermediateIsNotHandedToAnotherContext) {
    dpufake_reset();
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(k2d_open(&a), 0);
    ASSERT_EQ(k2d_open(&b), 0);
    Surf srcA(128, 128, CV_8UC4), srcB(128, 128, CV_8UC4);
    Surf dstA(100, 90, CV_8UC4), dstB(100, 90, CV_8UC4);
    smoothImage(128, 128, 1).copyTo(srcA.mat);
    srcB.mat.setTo(cv::Scalar::all(0));
    Interleave in{b, whole(K2D_RGBA8888, srcB), whole(K2D_RGBA8888, dstB), false};
    in.d.rotation = K2D_ROTATION_90;
    dpufake_set_blit_hook(interleaveHook, &in);
    k2d_surface s = whole(K2D_RGBA8888, srcA), d = whole(K2D_RGBA8888, dstA);
    d.rotation = K2D_ROTATION_90;
    ASSERT_EQ(k2d_blit(a, &s, &d), 0) << dpufake_last_error();
    dpufake_set_blit_hook(nullptr, nullptr);
    ASSERT_TRUE(in.done);
    cv::Mat turned, want;
    cv::rotate(srcA.mat, turned, cv::ROTATE_90_CLOCKWISE);
    cv::resize(turned, want, cv::Size(100, 90), 0, 0, cv::INTER_LINEAR);
    EXPECT_LE(compare(dstA.mat, want).max, 3.0);
    k2d_finish(a);
    k2d_close(a);
    k2d_close(b);
}

// Two threads rotating and resizing at once, each checked against OpenCV.
TEST(K2dPlannerThreads, RotateAndResizeInParallel) {
    dpufake_reset();
    auto work = [](uint64_t seed, int *failures) {
        void *hh = nullptr;
        if (k2d_open(&hh) != 0) {
            (*failures)++;
            return;
        }
        Surf src(128, 128, CV_8UC4), dst(100, 90, CV_8UC4);
        smoothImage(128, 128, seed).copyTo(src.mat);
        cv::Mat turned, want;
        cv::rotate(src.mat, turned, cv::ROTATE_90_CLOCKWISE);
        cv::resize(turned, want, cv::Size(100, 90), 0, 0, cv::INTER_LINEAR);
        for (int i = 0; i < 6; i++) {
            k2d_surface s = whole(K2D_RGBA8888, src), d = whole(K2D_RGBA8888, dst);
            d.rotation = K2D_ROTATION_90;
            if (k2d_blit(hh, &s, &d) != 0 || compare(dst.mat, want).max > 3.0)
                (*failures)++;
            k2d_finish(hh);
        }
        k2d_close(hh);
    };
    int f1 = 0, f2 = 0;
    std::thread t1(work, 1, &f1), t2(work, 2, &f2);
    t1.join();
    t2.join();
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, 0);
}

} // namespace
