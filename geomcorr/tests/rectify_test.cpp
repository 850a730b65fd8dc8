// Full-resolution undistort-rectify maps against OpenCV, and the integer
// grid built from float maps.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "DewarpMap.h"

namespace {

// Row-major 3 x 3 camera matrix. It isn't const because cv::Mat wraps existing data through a
// non-const pointer.
double kK[9] = {600, 0, 318.2, 0, 590, 241.9, 0, 0, 1};
// OpenCV reads a vector of eight as k1, k2, p1, p2, k3, k4, k5, k6, so the order matters for the
// comparison.
double kD[8] = {-0.3, 0.09, 0.0012, -0.0008, -0.012, 0.015, 0.002, 0.0004};

TEST(NewCameraMatrix, CentresThePrincipalPoint) {
    double K[9] = {1000, 0.5, 950, 0, 1001, 530, 0, 0, 1}, P[9];
    // With the last argument 1 the principal point moves to ((1920 - 1) / 2, (1080 - 1) / 2) and
    // the other entries, skew included, are carried over. The values are exact in double, so plain
    // equality is enough.
    getDefaultNewCameraMatrixD(P, K, 1920, 1080, 1);
    EXPECT_EQ(P[2], 959.5);
    EXPECT_EQ(P[5], 539.5);
    EXPECT_EQ(P[0], 1000);
    EXPECT_EQ(P[1], 0.5);
    EXPECT_EQ(P[4], 1001);
    // P still holds the centred values here, so this call has to write the original principal
    // point back over them.
    getDefaultNewCameraMatrixD(P, K, 1920, 1080, 0);
    EXPECT_EQ(P[2], 950);
    EXPECT_EQ(P[5], 530);
}

// Float maps at every pixel. Both libraries evaluate the same model in
// double and round to float32 at the end; with coordinates below 1024 the
// float32 half-ulp is 2^-15, so 1e-4 pixel leaves room only for the
// different order of the double operations.
TEST(UndistortRectifyMap, FloatMapsMatchOpenCV) {
    const int W = 640, H = 480;
    double P[9] = {520, 0, 300.5, 0, 515, 250.25, 0, 0, 1};
    struct Case {
        const char *name;
        double *P;
    };
    for (const Case &c : {Case{"with P", P}, Case{"without P", nullptr}}) {
        cv::Mat mx, my;
        // The matrix over kK must be cloned: a cv::Mat built on an array shares its memory, and
        // the edits below would otherwise alter kK for the later tests.
        cv::Mat Pc = c.P ? cv::Mat(3, 3, CV_64F, c.P) : cv::Mat(3, 3, CV_64F, kK).clone();
        if (!c.P) {
            // Without P the expected default keeps the focal lengths of kK and centres the
            // principal point, here at (319.5, 239.5).
            Pc.at<double>(0, 2) = (W - 1) * 0.5;
            Pc.at<double>(1, 2) = (H - 1) * 0.5;
        }
        // The empty matrix stands for no rotation, matching the null pointer given to the function
        // under test.
        cv::initUndistortRectifyMap(cv::Mat(3, 3, CV_64F, kK), cv::Mat(1, 8, CV_64F, kD), cv::Mat(),
                                    Pc, cv::Size(W, H), CV_32FC1, mx, my);

        // Type 4 with padded row pitches.
        const int pitch = W + 7;
        // Each row has seven spare elements filled with -7, a value that shows whether a row was
        // written past its width.
        std::vector<float> m1(static_cast<size_t>(pitch) * H, -7.f), m2(m1.size(), -7.f);
        // Both pitches count float elements, not bytes, as the indexing with i * pitch below
        // relies on.
        bfInitUndistortRectifyMap(kK, kD, nullptr, c.P, W, H, BF_MAP_FLOAT2, m1.data(), pitch,
                                  m2.data(), pitch);
        double worst = 0;
        for (int i = 0; i < H; i++) {
            for (int j = 0; j < W; j++) {
                // Only the largest error over both axes is kept, so a mismatch gives one failure
                // instead of up to 307200 pairs of them.
                worst = std::max(
                    worst, static_cast<double>(std::abs(m1[i * pitch + j] - mx.at<float>(i, j))));
                worst = std::max(
                    worst, static_cast<double>(std::abs(m2[i * pitch + j] - my.at<float>(i, j))));
            }
            EXPECT_EQ(m1[i * pitch + W], -7.f);
        }
        EXPECT_LE(worst, 1e-4) << c.name;

        // Interleaved pairs (CV_32FC2 layout), pitch in pairs.
        std::vector<float> uv(2 * static_cast<size_t>(W) * H);
        // Type 0 puts x and y side by side in the first map, so the second map may be null with
        // pitch 0.
        bfInitUndistortRectifyMap(kK, kD, nullptr, c.P, W, H, 0, uv.data(), W, nullptr, 0);
        // OpenCV's signature wants a second output even though the CV_32FC2 format puts both
        // coordinates in the first.
        cv::Mat m12, unused;
        cv::initUndistortRectifyMap(cv::Mat(3, 3, CV_64F, kK), cv::Mat(1, 8, CV_64F, kD), cv::Mat(),
                                    Pc, cv::Size(W, H), CV_32FC2, m12, unused);
        worst = 0;
        for (int i = 0; i < H; i++)
            for (int j = 0; j < W; j++) {
                const cv::Vec2f v = m12.at<cv::Vec2f>(i, j);
                worst = std::max(worst, static_cast<double>(std::abs(uv[2 * (i * W + j)] - v[0])));
                worst =
                    std::max(worst, static_cast<double>(std::abs(uv[2 * (i * W + j) + 1] - v[1])));
            }
        EXPECT_LE(worst, 1e-4) << c.name;
    }
}

TEST(UndistortRectifyMap, ZeroDistortionIsIdentity) {
    const int W = 37, H = 21;
    double D[8] = {};
    std::vector<float> m1(W * H), m2(W * H);
    // Passing kK as both the camera and the new camera matrix makes the two mappings cancel. The
    // tolerance covers the rounding of dividing by the focal length and multiplying by it again.
    bfInitUndistortRectifyMap(kK, D, nullptr, kK, W, H, BF_MAP_FLOAT2, m1.data(), W, m2.data(), W);
    for (int i = 0; i < H; i++)
        for (int j = 0; j < W; j++) {
            EXPECT_NEAR(m1[i * W + j], j, 1e-4);
            EXPECT_NEAR(m2[i * W + j], i, 1e-4);
        }
}

// Fixed point: map1 the integer part of the 12.4 position, map2 the 4 x 4
// bit sub-pixel index; (10.53, 4.2) -> (10, 4) and 3 * 16 + 8.
TEST(UndistortRectifyMap, FixedPointEncoding) {
    // K maps pixel (0, 0) to the wanted source position with no distortion.
    double K[9] = {1, 0, 10.53, 0, 1, 4.2, 0, 0, 1}, P[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, D[8] = {};
    // Room for four pixels per row although only three are mapped, so the pitches, 8 and 4
    // elements, differ from the width.
    std::vector<int16_t> m1(2 * 4 * 2);
    std::vector<uint16_t> m2(4 * 2);
    // Worked through: 10.53 * 16 = 168.48 truncates to 168, which is 10 * 16 + 8, and 4.2 * 16 =
    // 67.2 truncates to 67, which is 4 * 16 + 3. The index holds the y fraction in the upper four
    // bits and the x fraction in the lower four.
    bfInitUndistortRectifyMap(K, D, nullptr, P, 3, 2, BF_MAP_FIXED, m1.data(), 8, m2.data(), 4);
    EXPECT_EQ(m1[0], 10);
    EXPECT_EQ(m1[1], 4);
    EXPECT_EQ(m2[0], 56);
    // Pixel (2, 1) -> (12.53, 5.2): the second row starts at the pitch.
    EXPECT_EQ(m1[8 + 4], 12);
    EXPECT_EQ(m1[8 + 5], 5);
    // A whole-pixel shift leaves the fractions alone, so the index is 56 again.
    EXPECT_EQ(m2[4 + 2], 56);

    // Against the float map of the same parameters: floor(16 u) is recovered.
    const int W = 96, H = 64;
    std::vector<int16_t> f1(2 * W * H);
    std::vector<uint16_t> f2(W * H);
    std::vector<float> u(W * H), v(W * H);
    // The first pitch is 2 * W because map1 stores two int16 values per pixel.
    bfInitUndistortRectifyMap(kK, kD, nullptr, nullptr, W, H, BF_MAP_FIXED, f1.data(), 2 * W,
                              f2.data(), W);
    bfInitUndistortRectifyMap(kK, kD, nullptr, nullptr, W, H, BF_MAP_FLOAT2, u.data(), W, v.data(),
                              W);
    for (int k = 0; k < W * H; k++) {
        // Joining the integer part and the four fraction bits restores the position in sixteenths.
        // One unit of slack is needed because rounding u to float can carry it across a sixteenth
        // boundary.
        EXPECT_NEAR(f1[2 * k] * 16 + (f2[k] & 15), std::floor(u[k] * 16.0), 1.0);
        EXPECT_NEAR(f1[2 * k + 1] * 16 + (f2[k] >> 4), std::floor(v[k] * 16.0), 1.0);
    }
}

// The grid variant writes the same model at the grid points only; OpenCV's
// map with the new camera matrix is the reference.
TEST(UndistortRectifyMap, GridPointsOnlyMatchOpenCV) {
    const int W = 200, H = 90, step = 16;
    double P[9] = {580, 0, 99.5, 0, 575, 44.5, 0, 0, 1};
    // The maps keep full image size: grid points are stored at their own pixel position, not
    // packed together, and -1 marks the rest.
    std::vector<float> m1(W * H, -1.f), m2(W * H, -1.f);
    bfInitUndistortRectifyMap2(kK, kD, nullptr, P, W, H, BF_MAP_FLOAT2, m1.data(), W, m2.data(), W,
                               step, step);
    cv::Mat mx, my;
    cv::initUndistortRectifyMap(cv::Mat(3, 3, CV_64F, kK), cv::Mat(1, 8, CV_64F, kD), cv::Mat(),
                                cv::Mat(3, 3, CV_64F, P), cv::Size(W, H), CV_32FC1, mx, my);
    int written = 0;
    for (int i = 0; i < H; i++)
        for (int j = 0; j < W; j++) {
            // The last column and row belong to the grid even when they are no multiple of the
            // step, as with 199 and 89 here.
            const bool gridX = j % step == 0 || j == W - 1, gridY = i % step == 0 || i == H - 1;
            if (gridX && gridY) {
                written++;
                EXPECT_NEAR(m1[i * W + j], mx.at<float>(i, j), 1e-4);
                EXPECT_NEAR(m2[i * W + j], my.at<float>(i, j), 1e-4);
            } else {
                // Fatal on purpose in effect: the first stray write ends the test instead of
                // reporting thousands of pixels.
                ASSERT_EQ(m1[i * W + j], -1.f) << j << "," << i;
            }
        }
    // Columns 0 to 192 in steps of 16 are 13, plus 199; rows 0 to 80 are 6, plus 89. This guards
    // against a grid condition that matches too little.
    EXPECT_EQ(written, 14 * 7);
}

TEST(FisheyeUndistortRectifyMap, MatchesOpenCV) {
    const int W = 320, H = 240;
    // The fisheye model takes four coefficients, all powers of the angle, unlike the eight of the
    // maps above.
    double K[9] = {180, 0, 161.5, 0, 179, 118.5, 0, 0, 1}, D[4] = {0.05, -0.02, 0.004, -0.001};
    double P[9] = {140, 0, 160, 0, 141, 120, 0, 0, 1};
    cv::Mat mx, my;
    cv::fisheye::initUndistortRectifyMap(cv::Mat(3, 3, CV_64F, K), cv::Mat(1, 4, CV_64F, D),
                                         cv::Mat::eye(3, 3, CV_64F), cv::Mat(3, 3, CV_64F, P),
                                         cv::Size(W, H), CV_32FC1, mx, my);
    std::vector<float> m1(W * H), m2(W * H);
    // There are no pitch arguments in this variant; rows follow each other at the image width.
    fisheyeInitUndistortRectifyMap(K, D, nullptr, P, W, H, BF_MAP_FLOAT2, m1.data(), m2.data());
    double worst = 0;
    for (int i = 0; i < H; i++)
        for (int j = 0; j < W; j++) {
            worst =
                std::max(worst, static_cast<double>(std::abs(m1[i * W + j] - mx.at<float>(i, j))));
            worst =
                std::max(worst, static_cast<double>(std::abs(m2[i * W + j] - my.at<float>(i, j))));
        }
    EXPECT_LE(worst, 1e-4);

    // Grid points only.
    std::vector<float> g1(W * H, -1.f), g2(W * H, -1.f);
    // The grid variant has to reproduce the full map bit for bit, since the check below uses exact
    // equality on the first map.
    fisheyeInitUndistortRectifyMap2(K, D, nullptr, P, W, H, BF_MAP_FLOAT2, g1.data(), g2.data(), 16,
                                    16);
    for (int i = 0; i < H; i++)
        for (int j = 0; j < W; j++) {
            const bool grid = (j % 16 == 0 || j == W - 1) && (i % 16 == 0 || i == H - 1);
            EXPECT_EQ(g1[i * W + j], grid ? m1[i * W + j] : -1.f);
        }

    // Fixed point truncates toward zero; rows advance by width * 4 bytes.
    std::vector<float> f1(W * H), f2(W * H);
    fisheyeInitUndistortRectifyMap(K, D, nullptr, P, W, H, BF_MAP_FIXED, f1.data(), f2.data());
    const int i = 37, j = 211;
    // The float buffer only serves as storage. One row is W * 4 bytes, which an int16 pair per
    // pixel fills completely.
    const int16_t *xy = reinterpret_cast<const int16_t *>(f1.data() + i * W) + 2 * j;
    // The index needs only two bytes per pixel but its rows advance by the same W * 4 bytes, so
    // the step to row i is taken in floats before the cast.
    const uint16_t *idx = reinterpret_cast<const uint16_t *>(f2.data() + i * W) + j;
    // The cast to int truncates like the fixed-point path. The reference was already rounded to
    // float32, hence the tolerance of one sixteenth.
    const int iu = static_cast<int>(static_cast<double>(mx.at<float>(i, j)) * 16);
    EXPECT_NEAR(xy[0] * 16 + (*idx & 15), iu, 1);

    // Unknown types write nothing.
    std::vector<float> n1(W * H, 3.f);
    // Type 0 means interleaved floats to bfInitUndistortRectifyMap, but here it must leave the
    // buffer as it was.
    fisheyeInitUndistortRectifyMap(K, D, nullptr, P, W, H, 0, n1.data(), n1.data());
    EXPECT_EQ(n1[0], 3.f);
}

TEST(FisheyeUndistortRectifyMap, MissingInputsDefault) {
    // No K: every source position is 0; no P: unit focal at the origin.
    std::vector<float> m1(16 * 8, 5.f), m2(16 * 8, 5.f);
    // A nonzero coefficient makes sure that distortion alone does not move the result away from 0
    // when K is missing.
    double D[4] = {0.1, 0, 0, 0};
    fisheyeInitUndistortRectifyMap(nullptr, D, nullptr, nullptr, 16, 8, BF_MAP_FLOAT2, m1.data(),
                                   m2.data());
    for (float v : m1)
        EXPECT_EQ(v, 0.f);
    double K[9] = {10, 0, 8, 0, 10, 4, 0, 0, 1};
    fisheyeInitUndistortRectifyMap(K, nullptr, nullptr, nullptr, 16, 8, BF_MAP_FLOAT2, m1.data(),
                                   m2.data());
    // At the centre, angle over radius would be 0 / 0, so the scale has to be taken as 1 and the
    // principal point comes out.
    EXPECT_FLOAT_EQ(m1[0], 8.f); // pixel (0, 0): rho 0, s 1
    const double t = std::atan(1.0);
    // The angle is atan(1) = 0.7854, so the expected position is 10 * 0.7854 + 8 = 15.854.
    EXPECT_NEAR(m1[1], 10 * 1 * t / 1 + 8, 1e-5); // pixel (1, 0): rho 1, no k
}

// ---- Integer grid ----

struct GridFixture {
    int W, H;
    std::vector<float> mx, my;
    GridFixture(int w, int h) : W(w), H(h), mx(w * h), my(w * h) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                mx[y * w + x] = x + 0.25f;
                my[y * w + x] = y + 0.5f;
            }
    }
};

TEST(GridMapInt, WithoutSplit) {
    GridFixture f(64, 32);
    tag_grid_map_struct g{};
    // The argument after the steps is the number of fraction bits, here 4; the 0 after it turns
    // splitting off, and the split positions are then unused, as the 0xffff values below show.
    ASSERT_EQ(CreateGridMapInt(f.mx.data(), f.my.data(), &g, 64, 32, 16, 16, 4, 0, 0, 0, 0, 64, 32),
              0);
    EXPECT_EQ(g.cols, 4);
    EXPECT_EQ(g.rows, 2);
    // cols and rows count cells, while the buffer sizes count the points around them, one more
    // each way.
    EXPECT_EQ(g.buf_cols, 5);
    EXPECT_EQ(g.buf_rows, 3);
    EXPECT_EQ(g.last_w, 16);
    EXPECT_EQ(g.last_h, 16);
    EXPECT_EQ(g.valid, 1);
    EXPECT_EQ(g.split_row, 0xffff);
    EXPECT_EQ(g.split_col_top, 0xffff);
    EXPECT_EQ(g.split_col_bottom, 0xffff);
    // The x plane of 5 * 3 = 15 values comes first and the y plane follows directly.
    const int32_t *xs = g.data, *ys = g.data + 15;
    for (int r = 0; r < 3; r++) {
        const int y = r == 2 ? 31 : r * 16;
        for (int c = 0; c < 5; c++) {
            const int x = c == 4 ? 63 : c * 16;
            // Column 1 samples pixel 16 and expects 16.25 * 16 = 260; the last column samples
            // pixel 63, not 64, and expects 63.25 * 16 = 1012.
            EXPECT_EQ(xs[r * 5 + c], static_cast<int32_t>((x + 0.25f) * 16));
            EXPECT_EQ(ys[r * 5 + c], static_cast<int32_t>((y + 0.5f) * 16));
        }
    }
    // Release clears the data pointer, the valid flag, the cell counts and the split row, but the
    // buffer size stays behind, so it can't be used to tell whether a record is live.
    ReleaseGridMap(&g);
    EXPECT_EQ(g.data, nullptr);
    EXPECT_EQ(g.valid, 0);
    EXPECT_EQ(g.cols, 0);
    EXPECT_EQ(g.split_row, 0);
    EXPECT_EQ(g.buf_cols, 5); // kept
    // A null record has to be accepted; returning is the whole check.
    ReleaseGridMap(nullptr);
}

TEST(GridMapInt, SplitRowsAndColumnsRepeatTheSplit) {
    GridFixture f(64, 48);
    tag_grid_map_struct g{};
    // splitRow 16 -> rs 1; top split column 30 -> ct 2; bottom 40 -> cb 3
    // (rounded half a step); sources clamped to srcW 40 x srcH 40.
    ASSERT_EQ(
        CreateGridMapInt(f.mx.data(), f.my.data(), &g, 64, 48, 16, 16, 0, 1, 16, 30, 40, 40, 40),
        0);
    // Four cells need five points, and the repeated seam adds a sixth; the rows go from three
    // cells to five points in the same way.
    EXPECT_EQ(g.buf_cols, 6);
    EXPECT_EQ(g.buf_rows, 5);
    // The splits snap to pixels 16, 32 and 48, and the three stored values are each 4 below these.
    EXPECT_EQ(g.split_row, 12);
    EXPECT_EQ(g.split_col_top, 28);
    EXPECT_EQ(g.split_col_bottom, 44);
    const int32_t *xs = g.data, *ys = g.data + 30;
    // Buffer rows sample pixel rows 0, 15, 16, 32, 47 (clamped to 39).
    const int rowsY[5] = {0, 15, 16, 32, 39};
    // The top seam at 32 stores both pixel 31 and pixel 32. The entry 48 is cut to 39 by the
    // std::min below, and the final 39 stands for pixel 63.
    const int topX[6] = {0, 16, 31, 32, 48, 39};
    // The bottom seam is at 48, so the last three columns sample pixels 47, 48 and 63, which all
    // end up at 39.
    const int botX[6] = {0, 16, 32, 39, 39, 39};
    for (int r = 0; r < 5; r++) {
        // Buffer rows 0 and 1 form the upper band, as pixel row 15 closes it and row 16 opens the
        // lower one.
        const int *xsWant = r < 2 ? topX : botX;
        for (int c = 0; c < 6; c++) {
            EXPECT_EQ(ys[r * 6 + c], rowsY[r]) << r << "," << c;
            // x + 0.25 clamped to 39, truncated (shift 0).
            EXPECT_EQ(xs[r * 6 + c], std::min(xsWant[c], 39)) << r << "," << c;
        }
    }
    ReleaseGridMap(&g);
}

TEST(GridMapInt, BadArgumentsLeaveRecordUntouched) {
    GridFixture f(32, 32);
    tag_grid_map_struct g{};
    // An arbitrary mark: a call that resets or fills the record before checking its arguments
    // would overwrite it.
    g.cols = 77;
    struct Case {
        float *mx, *my;
        tag_grid_map_struct *g;
        int W, H, sx, sy;
    };
    // In order: null x map, null y map, null record, zero step, step larger than the height, zero
    // width, and step larger than the width.
    const Case cases[] = {
        {nullptr, f.my.data(), &g, 32, 32, 16, 16},
        {f.mx.data(), nullptr, &g, 32, 32, 16, 16},
        {f.mx.data(), f.my.data(), nullptr, 32, 32, 16, 16},
        {f.mx.data(), f.my.data(), &g, 32, 32, 0, 16},
        {f.mx.data(), f.my.data(), &g, 32, 32, 16, 33},
        {f.mx.data(), f.my.data(), &g, 0, 32, 16, 16},
        {f.mx.data(), f.my.data(), &g, 32, 32, 64, 16},
    };
    for (const Case &c : cases) {
        // Each call must return -1, where success gives 0, and must not allocate, which the null
        // data pointer below confirms.
        EXPECT_EQ(CreateGridMapInt(c.mx, c.my, c.g, c.W, c.H, c.sx, c.sy, 4, 0, 0, 0, 0, 32, 32),
                  -1);
        EXPECT_EQ(g.cols, 77);
        EXPECT_EQ(g.data, nullptr);
    }
}

} // namespace
