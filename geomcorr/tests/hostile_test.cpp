// Hostile inputs of the map functions: grids larger than the caller's
// buffer, sizes at the int limits, and camera data no model can use. Each is
// refused with the function's error (or, for functions without a result,
// writes nothing); run under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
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

// Every map function against every kind of invalid camera data it reads:
// NaN, plus and minus infinity, and focal lengths or radii that are not
// positive. Each call returns the function's error code and leaves the
// caller's map (or grid record) exactly as it was; the unspoiled data is
// accepted by every function, so the refusals come from the spoiled value.
TEST(HostileMaps, EveryMapRefusesInvalidCameraData) {
    enum Field { kK, kD, kP, kHm, kCircle, kRadius, kView, kMaps };
    struct Inputs {
        double K[9], D[8], P[9], Hm[9];
        float cx = 40, cy = 32;
        double r = 30;
        float view[4] = {1, 1, 0, 0}; // perspective scaleX, scaleY, offX, offY
        std::vector<float> mx, my;
        Inputs() : mx(80 * 64, 5.5f), my(80 * 64, 6.25f) {
            std::copy(K0, K0 + 9, K);
            std::copy(D0, D0 + 8, D);
            std::copy(K0, K0 + 9, P);
            std::copy(H0, H0 + 9, Hm);
        }
    };
    struct Spoil {
        const char *name;
        Field field;
        int index;
        double value;
    };
    const double kNegInf = -kInf;
    const Spoil spoils[] = {
        {"fx NaN", kK, 0, kNaN},
        {"fx +inf", kK, 0, kInf},
        {"fx -inf", kK, 0, kNegInf},
        {"fx negative", kK, 0, -200},
        {"fx zero", kK, 0, 0},
        {"fy negative", kK, 4, -190},
        {"fy zero", kK, 4, 0},
        {"cx NaN", kK, 2, kNaN},
        {"cy -inf", kK, 5, kNegInf},
        {"k1 NaN", kD, 0, kNaN},
        {"k2 +inf", kD, 1, kInf},
        {"p2 -inf", kD, 3, kNegInf},
        {"new fx negative", kP, 0, -200},
        {"new fy zero", kP, 4, 0},
        {"new cx NaN", kP, 2, kNaN},
        {"new cy +inf", kP, 5, kInf},
        {"homography NaN", kHm, 0, kNaN},
        {"homography +inf", kHm, 4, kInf},
        {"homography -inf", kHm, 8, kNegInf},
        {"centre x NaN", kCircle, 0, kNaN},
        {"centre y +inf", kCircle, 1, kInf},
        {"centre x -inf", kCircle, 0, kNegInf},
        {"radius NaN", kRadius, 0, kNaN},
        {"radius +inf", kRadius, 0, kInf},
        {"radius -inf", kRadius, 0, kNegInf},
        {"radius zero", kRadius, 0, 0},
        {"radius negative", kRadius, 0, -30},
        {"scale NaN", kView, 0, kNaN},
        {"offset +inf", kView, 3, kInf},
        {"map x NaN", kMaps, 0, kNaN},
        {"map y -inf", kMaps, 1, kNegInf},
        {"map x +inf at the last sample", kMaps, 2, kInf},
    };
    auto apply = [](Inputs &in, const Spoil &s) {
        switch (s.field) {
        case kK:
            in.K[s.index] = s.value;
            break;
        case kD:
            in.D[s.index] = s.value;
            break;
        case kP:
            in.P[s.index] = s.value;
            break;
        case kHm:
            in.Hm[s.index] = s.value;
            break;
        case kCircle:
            (s.index ? in.cy : in.cx) = static_cast<float>(s.value);
            break;
        case kRadius:
            in.r = s.value;
            break;
        case kView:
            in.view[s.index] = static_cast<float>(s.value);
            break;
        case kMaps:
            if (s.index == 2)
                in.mx.back() = static_cast<float>(s.value);
            else
                (s.index ? in.my : in.mx)[0] = static_cast<float>(s.value);
            break;
        }
    };

    // Each function with the fields it reads, its error code and a call on
    // an 80 x 64 image; the call reports whether its output stayed as given.
    struct Output {
        std::vector<uint32_t> grid = std::vector<uint32_t>(30, kSentinel);
        std::vector<float> m1 = std::vector<float>(2 * 80 * 64, -7.0f);
        std::vector<float> m2 = std::vector<float>(80 * 64, -7.0f);
        tag_grid_map_struct record{};
        bool untouched() const {
            for (float f : m1)
                if (f != -7.0f)
                    return false;
            for (float f : m2)
                if (f != -7.0f)
                    return false;
            return ::untouched(grid) && record.cols == 0 && record.valid == 0 && !record.data;
        }
    };
    struct MapFunction {
        const char *name;
        std::vector<Field> reads;
        int error;
        int (*call)(Inputs &, Output &);
    };
    const MapFunction functions[] = {
        {"CreateUpdateDewarpMap",
         {kK, kD},
         -1,
         [](Inputs &in, Output &o) {
             return CreateUpdateDewarpMap(o.grid.data(), 6, 5, 16, 4, in.K, in.D, 80, 64, 1, 16,
                                          16);
         }},
        {"CreateUpdateFisheyeDewarpMap",
         {kK, kD},
         -1,
         [](Inputs &in, Output &o) {
             return CreateUpdateFisheyeDewarpMap(o.grid.data(), 6, 5, 16, 4, in.K, in.D, 80, 64, 1,
                                                 16, 16);
         }},
        {"CreateUpdateFisheyeExpandMap",
         {kCircle, kRadius},
         -1,
         [](Inputs &in, Output &o) {
             return CreateUpdateFisheyeExpandMap(o.grid.data(), 6, 5, 16, 4, 80, 64, 80, 64, in.cx,
                                                 in.cy, in.r, 16, 16);
         }},
        {"CreateUpdateWarpPolarMap",
         {kCircle, kRadius},
         -1,
         [](Inputs &in, Output &o) {
             return CreateUpdateWarpPolarMap(o.grid.data(), 6, 5, 16, 4, 80, 64, 80, 64, in.cx,
                                             in.cy, in.r, 1000, 1000, 1000, 16, 16, 0x20);
         }},
        {"CreateUpdatePerspectiveMap",
         {kHm, kView},
         1,
         [](Inputs &in, Output &o) {
             return CreateUpdatePerspectiveMap(o.grid.data(), 6, 5, 16, 4, in.Hm, 80, 64, 16, 16,
                                               in.view[0], in.view[1], in.view[2], in.view[3]);
         }},
        {"bfInitUndistortRectifyMap",
         {kK, kD, kP},
         -1,
         [](Inputs &in, Output &o) {
             return bfInitUndistortRectifyMap(in.K, in.D, nullptr, in.P, 80, 64, BF_MAP_FLOAT2,
                                              o.m1.data(), 80, o.m2.data(), 80);
         }},
        {"bfInitUndistortRectifyMap2",
         {kK, kD, kP},
         -1,
         [](Inputs &in, Output &o) {
             return bfInitUndistortRectifyMap2(in.K, in.D, nullptr, in.P, 80, 64, BF_MAP_FLOAT2,
                                               o.m1.data(), 80, o.m2.data(), 80, 16, 16);
         }},
        {"fisheyeInitUndistortRectifyMap",
         {kK, kD, kP},
         -1,
         [](Inputs &in, Output &o) {
             return fisheyeInitUndistortRectifyMap(in.K, in.D, nullptr, in.P, 80, 64, BF_MAP_FLOAT2,
                                                   o.m1.data(), o.m2.data());
         }},
        {"fisheyeInitUndistortRectifyMap2",
         {kK, kD, kP},
         -1,
         [](Inputs &in, Output &o) {
             return fisheyeInitUndistortRectifyMap2(in.K, in.D, nullptr, in.P, 80, 64, BF_MAP_FIXED,
                                                    o.m1.data(), o.m2.data(), 16, 16);
         }},
        {"CreateGridMapInt",
         {kMaps},
         -1,
         [](Inputs &in, Output &o) {
             return CreateGridMapInt(in.mx.data(), in.my.data(), &o.record, 80, 64, 16, 16, 4, 0, 0,
                                     0, 0, 80, 64);
         }},
    };

    for (const MapFunction &f : functions) {
        {
            Inputs in;
            Output o;
            EXPECT_EQ(f.call(in, o), 0) << f.name << " with valid data";
            EXPECT_FALSE(o.untouched()) << f.name << " with valid data";
            ReleaseGridMap(&o.record);
        }
        for (const Spoil &s : spoils) {
            if (std::find(f.reads.begin(), f.reads.end(), s.field) == f.reads.end())
                continue;
            Inputs in;
            apply(in, s);
            Output o;
            EXPECT_EQ(f.call(in, o), f.error) << f.name << ": " << s.name;
            EXPECT_TRUE(o.untouched()) << f.name << ": " << s.name;
        }
    }
}

// A grid record that was built stays as it was when a later build from NaN
// maps is refused.
TEST(HostileMaps, RefusedGridKeepsTheRecordItHad) {
    std::vector<float> mx(64 * 32, 3.0f), my(64 * 32, 2.0f);
    tag_grid_map_struct g{};
    ASSERT_EQ(CreateGridMapInt(mx.data(), my.data(), &g, 64, 32, 16, 16, 4, 0, 0, 0, 0, 64, 32), 0);
    const tag_grid_map_struct before = g;
    const int32_t first = g.data[0];
    mx[32 * 64 - 1] = std::numeric_limits<float>::quiet_NaN(); // the last sample, x = 63, y = 31
    EXPECT_EQ(CreateGridMapInt(mx.data(), my.data(), &g, 64, 32, 16, 16, 4, 1, 16, 16, 16, 64, 32),
              -1);
    EXPECT_EQ(memcmp(&g, &before, sizeof(g)), 0);
    EXPECT_EQ(g.data[0], first);
    ReleaseGridMap(&g);
}

} // namespace
