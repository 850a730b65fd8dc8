// Hostile inputs of the map functions: grids larger than the caller's
// buffer, sizes at the int limits, and camera data no model can use. Each is
// refused with the function's error (or, for functions without a result,
// writes nothing); run under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "DewarpMap.h"

namespace {

constexpr uint32_t kSentinel = 0xdeadbeefu;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool untouched(const std::vector<uint32_t> &v) {
    for (uint32_t w : v)
        if (w != kSentinel)
            return false;
    return true;
}

double K0[9] = {200, 0, 40, 0, 190, 30, 0, 0, 1};
double D0[8] = {-0.1, 0.01, 0.001, 0.001, 0, 0, 0, 0};
double H0[9] = {1.01, 0.02, 3, -0.01, 0.99, 2, 1e-5, 2e-5, 1};

// Every map function on an 80 x 64 image with 16-pixel steps needs a grid of
// 6 x 5 points. Given a buffer one column or one row short, each refuses and
// leaves the buffer alone (the vector is exactly the size the caller gave).
TEST(HostileMaps, GridLargerThanTheBufferIsRefused) {
    struct Dims {
        int cols, rows;
    };
    for (const Dims d : {Dims{5, 5}, Dims{6, 4}, Dims{0, 5}, Dims{6, -1}}) {
        SCOPED_TRACE(testing::Message() << d.cols << "x" << d.rows);
        std::vector<uint32_t> buf(
            static_cast<size_t>(std::max(d.cols, 0)) * static_cast<size_t>(std::max(d.rows, 0)) + 1,
            kSentinel);
        EXPECT_EQ(
            CreateUpdateDewarpMap(buf.data(), d.cols, d.rows, 16, 4, K0, D0, 80, 64, 1, 16, 16),
            -1);
        EXPECT_EQ(CreateUpdateFisheyeDewarpMap(buf.data(), d.cols, d.rows, 16, 4, K0, D0, 80, 64, 1,
                                               16, 16),
                  -1);
        EXPECT_EQ(CreateUpdatePerspectiveMap(buf.data(), d.cols, d.rows, 16, 4, H0, 80, 64, 16, 16,
                                             1, 1, 0, 0),
                  1);
        CreateUpdateFisheyeExpandMap(buf.data(), d.cols, d.rows, 16, 4, 80, 64, 80, 64, 40, 32, 32,
                                     16, 16);
        CreateUpdateWarpPolarMap(buf.data(), d.cols, d.rows, 16, 4, 80, 64, 80, 64, 40, 32, 32,
                                 1000, 1000, 1000, 16, 16, 0x20);
        EXPECT_TRUE(untouched(buf));
    }
    // The exact size is accepted.
    std::vector<uint32_t> buf(30, kSentinel);
    EXPECT_EQ(CreateUpdateDewarpMap(buf.data(), 6, 5, 16, 4, K0, D0, 80, 64, 1, 16, 16), 0);
    EXPECT_NE(buf[29], kSentinel);
}

// A polar layout with splits repeats a grid column and a grid row: it needs
// one of each more than the undivided grid, and is refused without them.
TEST(HostileMaps, PolarSplitsNeedTheirExtraColumnAndRow) {
    const int W = 160, H = 96; // undivided grid 11 x 7
    std::vector<uint32_t> small(11 * 7, kSentinel);
    CreateUpdateWarpPolarMap(small.data(), 11, 7, 16, 4, W, H, W, H, 80, 48, 48, 40, 60, 90, 16, 16,
                             0x20);
    EXPECT_TRUE(untouched(small));
    std::vector<uint32_t> room(12 * 8, kSentinel);
    CreateUpdateWarpPolarMap(room.data(), 12, 8, 16, 4, W, H, W, H, 80, 48, 48, 40, 60, 90, 16, 16,
                             0x20);
    EXPECT_NE(room[12 * 8 - 1], kSentinel); // the last point of the four views
}

// Sizes at the int limits: the grid counts are taken without overflow and
// the grids refused as too large for the buffer (or for CreateGridMapInt's
// limit); nothing is read from the maps.
TEST(HostileMaps, ExtremeSizesAreRefusedWithoutOverflow) {
    std::vector<uint32_t> buf(64, kSentinel);
    EXPECT_EQ(CreateUpdateDewarpMap(buf.data(), 8, 8, 16, 4, K0, D0, INT_MAX, 16, 1, 1, 16), -1);
    EXPECT_EQ(CreateUpdateDewarpMap(buf.data(), INT_MAX, 8, 16, 4, K0, D0, INT_MAX, 16, 1, 1, 16),
              -1);
    EXPECT_EQ(
        CreateUpdatePerspectiveMap(buf.data(), 8, 8, 16, 4, H0, 16, INT_MAX, 16, 1, 1, 1, 0, 0), 1);
    CreateUpdateWarpPolarMap(buf.data(), 8, INT_MAX, 16, 4, 0, 0, 16, INT_MAX, 8, 8, 8, INT_MAX,
                             INT_MAX, INT_MAX, 16, 1, 0x20);
    EXPECT_TRUE(untouched(buf));

    std::vector<float> mx(64 * 64, 1.0f), my(64 * 64, 1.0f);
    struct Case {
        int W, H, sx, sy, split, row, top, bottom;
    };
    const Case refused[] = {
        {INT_MAX, INT_MAX, 1, 1, 0, 0, 0, 0}, {INT_MAX, 2, 1, 1, 0, 0, 0, 0},
        {64, 64, 16, 16, 1, INT_MAX, 16, 16}, {64, 64, 16, 16, 1, 16, INT_MAX, 16},
        {64, 64, 16, 16, 1, 16, 16, INT_MIN},
    };
    for (const Case &c : refused) {
        tag_grid_map_struct g{};
        g.cols = 5;
        EXPECT_EQ(CreateGridMapInt(mx.data(), my.data(), &g, c.W, c.H, c.sx, c.sy, 4, c.split,
                                   c.row, c.top, c.bottom, 64, 64),
                  -1)
            << c.W << " " << c.row << " " << c.top << " " << c.bottom;
        EXPECT_EQ(g.cols, 5);
        EXPECT_EQ(g.data, nullptr);
    }
    // Extreme clamp limits on a valid grid: values clamp to [0, srcW - 1]
    // computed in 64 bits.
    tag_grid_map_struct g{};
    ASSERT_EQ(CreateGridMapInt(mx.data(), my.data(), &g, 64, 64, 16, 16, 4, 1, 16, 16, 16, INT_MIN,
                               INT_MAX),
              0);
    // x: raised to 0, then lowered to -2^31 - 1; times 16 it leaves the int
    // range, which the word conversion turns into INT32_MIN (no overflow).
    EXPECT_EQ(g.data[0], INT32_MIN);
    EXPECT_EQ(g.data[g.buf_cols * g.buf_rows], 16); // y: 1.0 in 12.4
    ReleaseGridMap(&g);
}

// Camera data no model can use is an error, not a map of NaN or infinity:
// a zero focal length, NaN or infinite matrix entries or coefficients, a
// singular or NaN homography. The map is left as it was.
TEST(HostileMaps, UnusableCameraDataIsAnError) {
    struct Case {
        const char *name;
        int K, D, H; // index to spoil (-1: none)
        double value;
    };
    const Case cases[] = {
        {"fx = 0", 0, -1, -1, 0.0},
        {"fy = 0", 4, -1, -1, 0.0},
        {"fx NaN", 0, -1, -1, kNaN},
        {"cx infinite", 2, -1, -1, kInf},
        {"k1 NaN", -1, 0, -1, kNaN},
        {"p2 infinite", -1, 3, -1, kInf},
        {"k6 NaN", -1, 7, -1, kNaN},
        {"homography NaN", -1, -1, 4, kNaN},
        {"homography infinite", -1, -1, 8, kInf},
    };
    for (const Case &c : cases) {
        double K[9], D[8], Hm[9];
        std::copy(K0, K0 + 9, K);
        std::copy(D0, D0 + 8, D);
        std::copy(H0, H0 + 9, Hm);
        if (c.K >= 0)
            K[c.K] = c.value;
        if (c.D >= 0)
            D[c.D] = c.value;
        if (c.H >= 0)
            Hm[c.H] = c.value;
        std::vector<uint32_t> buf(30, kSentinel);
        if (c.H < 0) {
            EXPECT_EQ(CreateUpdateDewarpMap(buf.data(), 6, 5, 16, 4, K, D, 80, 64, 1, 16, 16), -1)
                << c.name;
            // The fisheye model reads k1..k4 only.
            if (c.D < 4) {
                EXPECT_EQ(
                    CreateUpdateFisheyeDewarpMap(buf.data(), 6, 5, 16, 4, K, D, 80, 64, 1, 16, 16),
                    -1)
                    << c.name;
            }
        } else {
            EXPECT_EQ(
                CreateUpdatePerspectiveMap(buf.data(), 6, 5, 16, 4, Hm, 80, 64, 16, 16, 1, 1, 0, 0),
                1)
                << c.name;
        }
        EXPECT_TRUE(untouched(buf)) << c.name;
    }
    // A singular homography (rank 2) has no inverse.
    double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
    std::vector<uint32_t> buf(30, kSentinel);
    EXPECT_EQ(
        CreateUpdatePerspectiveMap(buf.data(), 6, 5, 16, 4, singular, 80, 64, 16, 16, 1, 1, 0, 0),
        1);
    EXPECT_TRUE(untouched(buf));
}

// The full-size map functions return nothing: given NaN or infinite camera
// data, or a zero new focal length to divide by, they write nothing.
TEST(HostileMaps, FullSizeMapsWriteNothingForUnusableCameraData) {
    const int W = 40, H = 24;
    struct Case {
        const char *name;
        int K, D, P;
        double value;
    };
    const Case cases[] = {
        {"NaN k1", -1, 0, -1, kNaN},       {"infinite cx", 2, -1, -1, kInf},
        {"new fx = 0", -1, -1, 0, 0.0},    {"new fy NaN", -1, -1, 4, kNaN},
        {"infinite p1", -1, 2, -1, -kInf},
    };
    for (const Case &c : cases) {
        double K[9], D[8], P[9];
        std::copy(K0, K0 + 9, K);
        std::copy(D0, D0 + 8, D);
        std::copy(K0, K0 + 9, P);
        (c.K >= 0 ? K[c.K] : c.D >= 0 ? D[c.D] : P[c.P]) = c.value;
        std::vector<float> m1(2 * W * H, -7.0f), m2(W * H, -7.0f);
        auto unchanged = [&] {
            for (float f : m1)
                if (f != -7.0f)
                    return false;
            for (float f : m2)
                if (f != -7.0f)
                    return false;
            return true;
        };
        bfInitUndistortRectifyMap(K, D, nullptr, P, W, H, BF_MAP_FLOAT2, m1.data(), W, m2.data(),
                                  W);
        EXPECT_TRUE(unchanged()) << c.name;
        bfInitUndistortRectifyMap2(K, D, nullptr, P, W, H, BF_MAP_FLOAT2, m1.data(), W, m2.data(),
                                   W, 16, 16);
        EXPECT_TRUE(unchanged()) << c.name;
        fisheyeInitUndistortRectifyMap(K, D, nullptr, P, W, H, BF_MAP_FLOAT2, m1.data(), m2.data());
        EXPECT_TRUE(unchanged()) << c.name << " fisheye";
        fisheyeInitUndistortRectifyMap2(K, D, nullptr, P, W, H, BF_MAP_FLOAT2, m1.data(), m2.data(),
                                        16, 16);
        EXPECT_TRUE(unchanged()) << c.name << " fisheye grid";
    }
}

} // namespace
