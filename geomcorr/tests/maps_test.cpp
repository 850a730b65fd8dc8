// Grid correction maps: geometry, word packing, and the lens and fisheye
// models against OpenCV's undistortion maps at the grid points.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "DewarpMap.h"
#include "map_word.h"

namespace {

// Buffers are filled with this value before a call, so a word that still holds it was not written.
constexpr uint32_t kSentinel = 0xdeadbeefu;

// Source position of grid point (c, r) of a two-plane map (bits 17..31).
struct PlaneMap {
    // The x plane comes first and the y plane follows, each stored row by row. In a 3 x 2 grid the
    // y word of point (2, 1) is at 6 + 3 + 2 = 11.
    std::vector<uint32_t> words;
    int cols, rows, shift;
    PlaneMap(int c, int r, int s)
        : words(2 * static_cast<size_t>(c) * r, kSentinel), cols(c), rows(r), shift(s) {}
    // The cast to a signed type brings back negative positions: at shift 8, -5.75 is stored as
    // -1472, and -1472 / 256 gives -5.75 again.
    double x(int c, int r) const {
        return static_cast<int32_t>(words[r * cols + c]) / std::ldexp(1.0, shift);
    }
    double y(int c, int r) const {
        return static_cast<int32_t>(words[static_cast<size_t>(cols) * rows + r * cols + c]) /
               std::ldexp(1.0, shift);
    }
};

// Points lie at 0, step, 2 * step and so on. A size that step divides gets one point more than it
// has cells (1920 / 16 = 120, so 121). A remainder adds another for the short last cell (1080 / 16
// = 67 remainder 8, so 69). The step must not be zero.
int gridPoints(int size, int step) {
    return size / step + (size % step ? 2 : 1);
}
// The last point is pulled back onto the last pixel: point 120 of a 1920-pixel row is at 1919, not
// 1920. This also keeps lookups in the full-size OpenCV maps inside the image.
int gridAt(int i, int n, int size, int step) {
    return i == n - 1 ? size - 1 : i * step;
}

TEST(MapWord, PacksTwelveFourFixedPoint) {
    // x goes into the low half and y into the high half: 200.5 * 16 = 3208 = 0xC88 and 20.25 * 16
    // = 324 = 0x144.
    EXPECT_EQ(geomcorr::packMapWord(static_cast<int>(200.5 * 16), static_cast<int>(20.25 * 16)),
              0x01440C88u);
    // Negative positions wrap into the 16-bit halves.
    EXPECT_EQ(geomcorr::packMapWord(-16, -1), 0xfffffff0u);
}

// The same word through an exported map: a homography whose inverse moves
// every point by (200.5, 20.25) maps grid point (0, 0) there.
TEST(MapWord, PerspectiveTranslationWord) {
    // The matrix subtracts the offsets; the map applies its inverse, which adds them.
    double Hm[9] = {1, 0, -200.5, 0, 1, -20.25, 0, 0, 1};
    std::vector<uint32_t> map(3 * 2, kSentinel);
    // A 32 x 16 image with 16-pixel steps needs 3 x 2 points, exactly the size of the buffer.
    ASSERT_EQ(CreateUpdatePerspectiveMap(map.data(), 3, 2, 16, 4, Hm, 32, 16, 16, 16, 1.0f, 1.0f,
                                         0.0f, 0.0f),
              0);
    EXPECT_EQ(map[0], 0x01440C88u);
    // Last column at x = 31, last row at y = 15.
    EXPECT_EQ(map[2], geomcorr::packMapWord((31 + 200.5) * 16, 20.25 * 16));
    EXPECT_EQ(map[3 + 2], geomcorr::packMapWord((31 + 200.5) * 16, (15 + 20.25) * 16));
}

// Grid sizes: 1920 -> 121 columns (last at 1919), 1080 -> 69 rows (last at
// 1079); nothing is written beyond them. The identity homography gives the
// grid positions themselves.
TEST(MapGrid, SizesAndLastPoints) {
    struct Case {
        int W, H, step, cols, rows;
    };
    for (const Case &c :
         {Case{1920, 1080, 16, 121, 69}, Case{100, 40, 16, 8, 4}, Case{16, 16, 16, 2, 2}}) {
        // The buffer has one column and one row more than the grid. The spare ones show writes
        // past the edge, and they make the row stride gc differ from the number of columns
        // written, so a function that packed its rows by grid width would fail.
        const int gc = c.cols + 1, gr = c.rows + 1;
        std::vector<uint32_t> map(static_cast<size_t>(gc) * gr, kSentinel);
        double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        ASSERT_EQ(CreateUpdatePerspectiveMap(map.data(), gc, gr, 16, 4, I, c.W, c.H, c.step, c.step,
                                             1, 1, 0, 0),
                  0);
        EXPECT_EQ(gridPoints(c.W, c.step), c.cols);
        EXPECT_EQ(map[c.cols - 1] & 0xffff, static_cast<uint32_t>((c.W - 1) * 16)) << c.W;
        EXPECT_EQ(map[static_cast<size_t>(c.rows - 1) * gc] >> 16,
                  static_cast<uint32_t>((c.H - 1) * 16))
            << c.H;
        // The point before the last is still on the regular step. For width 100 it is at 6 * 16 =
        // 96 and the last at 99, so the final cell is narrower than the others.
        EXPECT_EQ(map[c.cols - 2] & 0xffff, static_cast<uint32_t>((c.cols - 2) * c.step * 16));
        // The spare column must be untouched in every row, and the spare row below in every
        // column.
        for (int r = 0; r < gr; r++)
            EXPECT_EQ(map[static_cast<size_t>(r) * gc + c.cols], kSentinel);
        for (int k = 0; k < gc; k++)
            EXPECT_EQ(map[static_cast<size_t>(c.rows) * gc + k], kSentinel);
    }
}

// With 24-bit words x and y no longer fit in one 32-bit word, so they go to separate planes. With
// 32 bits the call still returns 0 but leaves the buffer alone, so a zero result alone doesn't
// prove that a map was written.
TEST(MapGrid, WideWordsUseTwoPlanesAndWideBitsWriteNothing) {
    double Hm[9] = {1, 0, 5.75, 0, 1, -3.5, 0, 0, 1}; // inverse shifts by (-5.75, 3.5)
    // Eight fraction bits hold quarters exactly (5.75 * 256 = 1472), which is why the positions
    // can be compared with EXPECT_EQ.
    PlaneMap pm(3, 2, 8);
    ASSERT_EQ(
        CreateUpdatePerspectiveMap(pm.words.data(), 3, 2, 24, 8, Hm, 32, 16, 16, 16, 1, 1, 0, 0),
        0);
    EXPECT_EQ(pm.x(0, 0), -5.75);
    EXPECT_EQ(pm.y(0, 0), 3.5);
    EXPECT_EQ(pm.x(2, 1), 31 - 5.75);
    EXPECT_EQ(pm.y(2, 1), 15 + 3.5);

    // Twelve words are enough for two planes of 3 x 2, so a write in either layout would land
    // inside the buffer and be noticed.
    std::vector<uint32_t> none(12, kSentinel);
    ASSERT_EQ(CreateUpdatePerspectiveMap(none.data(), 3, 2, 32, 4, Hm, 32, 16, 16, 16, 1, 1, 0, 0),
              0);
    for (uint32_t w : none)
        EXPECT_EQ(w, kSentinel);
}

// The image needs only 3 x 2 points and the buffer offers 4 x 4, so size can't be the cause of a
// refusal. The lens and fisheye functions report -1, the perspective function 1.
TEST(MapGrid, NullInputsAreReported) {
    std::vector<uint32_t> map(16);
    double K[9] = {500, 0, 16, 0, 500, 8, 0, 0, 1}, D[8] = {};
    EXPECT_EQ(CreateUpdateDewarpMap(map.data(), 4, 4, 16, 4, nullptr, D, 32, 16, 1, 16, 16), -1);
    EXPECT_EQ(CreateUpdateDewarpMap(map.data(), 4, 4, 16, 4, K, nullptr, 32, 16, 1, 16, 16), -1);
    EXPECT_EQ(CreateUpdateFisheyeDewarpMap(map.data(), 4, 4, 16, 4, nullptr, D, 32, 16, 1, 16, 16),
              -1);
    EXPECT_EQ(CreateUpdateFisheyeDewarpMap(map.data(), 4, 4, 16, 4, K, nullptr, 32, 16, 1, 16, 16),
              -1);
    // K is invertible and so passes as a homography; the null map is the only reason to refuse.
    EXPECT_EQ(CreateUpdatePerspectiveMap(nullptr, 4, 4, 16, 4, K, 32, 16, 16, 16, 1, 1, 0, 0), 1);
    EXPECT_EQ(
        CreateUpdatePerspectiveMap(map.data(), 4, 4, 16, 4, nullptr, 32, 16, 16, 16, 1, 1, 0, 0),
        1);
    // A zero step would divide by zero: refused.
    EXPECT_EQ(CreateUpdateDewarpMap(map.data(), 4, 4, 16, 4, K, D, 32, 16, 1, 0, 16), -1);
}

// ---- Lens and fisheye models against OpenCV ----
//
// The library's lens map at zoom z equals OpenCV's undistortion map with the
// new camera matrix [z fx, 0, cx; 0, z fy, cy] (R = I); the fisheye map
// equals cv::fisheye's with [z fx, 0, W/2; 0, z fy, H/2]. Maps are compared
// as float source positions at every grid point. Tolerance: the map word
// truncates toward zero to 2^-shift pixel, and OpenCV stores its positions as
// float32 (half an ulp is at most 2^-12 pixel below 4096), so
// |ours - opencv| <= 2^-shift + 2^-12 (+ a few 1e-9 for the double maths).

struct ModelCase {
    const char *name;
    int W, H, step;
    float zoom;
    // Row by row, so fx, cx, fy and cy are at indices 0, 2, 4 and 5.
    double K[9];
    // In OpenCV's order k1, k2, p1, p2, k3, k4, k5, k6 for the lens cases, as the array is handed
    // to OpenCV unchanged. The fisheye cases fill only the first four, and the rest become zero.
    double D[8];
};

// Between them the cases cover zoom at, above and below 1. The odd size leaves a remainder on both
// axes: 333 / 8 = 41 remainder 5 gives 43 columns, and 201 / 8 = 25 remainder 1 gives 27 rows.
const ModelCase kLensCases[] = {
    {"hd_rational",
     1920,
     1080,
     16,
     1.0f,
     {1100, 0, 955.3, 0, 1090, 541.7, 0, 0, 1},
     {-0.28, 0.07, 0.001, -0.0005, -0.01, 0.02, 0.001, 0.0005}},
    {"vga_zoomed",
     640,
     480,
     16,
     1.3f,
     {520, 0, 321, 0, 515, 238, 0, 0, 1},
     {-0.35, 0.12, -0.002, 0.001, -0.02, 0, 0, 0}},
    {"odd_size_zoom_out",
     333,
     201,
     8,
     0.8f,
     {300, 0, 170, 0, 310, 99, 0, 0, 1},
     {0.05, -0.01, 0.0, 0.0, 0.0, 0.01, 0.0, 0.0}},
};

// The last case again has remainders on both axes: 250 x 170 with 16-pixel steps gives 17 x 12
// points.
const ModelCase kFisheyeCases[] = {
    {"hd",
     1920,
     1080,
     16,
     1.0f,
     {620, 0, 962.1, 0, 618, 538.4, 0, 0, 1},
     {0.08, -0.02, 0.003, -0.0004}},
    {"vga_zoomed",
     640,
     480,
     16,
     1.5f,
     {250, 0, 318, 0, 252, 243, 0, 0, 1},
     {-0.01, 0.02, -0.005, 0.001}},
    {"odd_size", 250, 170, 16, 0.7f, {90, 0, 126, 0, 91, 84, 0, 0, 1}, {0.1, 0, 0, 0}},
};

// Compares a sparse grid with full-size maps by looking up the pixel under each grid point. Only
// the largest error over both axes is checked, so a failure prints one number for the case instead
// of one per point.
void expectGridMatches(const PlaneMap &pm, const cv::Mat &mx, const cv::Mat &my, int W, int H,
                       int step, double tol, const char *name) {
    const int C = gridPoints(W, step), R = gridPoints(H, step);
    double worst = 0;
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++) {
            const int x = gridAt(c, C, W, step), y = gridAt(r, R, H, step);
            // OpenCV's at() takes the row first, hence (y, x).
            worst = std::max(worst, std::abs(pm.x(c, r) - mx.at<float>(y, x)));
            worst = std::max(worst, std::abs(pm.y(c, r) - my.at<float>(y, x)));
        }
    EXPECT_LE(worst, tol) << name;
}

TEST(LensMap, MatchesOpenCVUndistortRectifyMap) {
    for (const ModelCase &mc : kLensCases) {
        // Shift 4 is the precision of the driver's words; shift 12 narrows the tolerance from
        // about 1/16 pixel to about 1/2048 and so tests the model itself.
        for (int shift : {4, 12}) {
            const int C = gridPoints(mc.W, mc.step), R = gridPoints(mc.H, mc.step);
            PlaneMap pm(C, R, shift);
            // The cases are const, while cv::Mat takes a pointer to writable data, so the values
            // are copied first.
            double K[9], D[8];
            std::copy(std::begin(mc.K), std::end(mc.K), K);
            std::copy(std::begin(mc.D), std::end(mc.D), D);
            // A word size of 31 bits selects the two-plane layout that PlaneMap reads.
            ASSERT_EQ(CreateUpdateDewarpMap(pm.words.data(), C, R, 31, shift, K, D, mc.W, mc.H,
                                            mc.zoom, mc.step, mc.step),
                      0);
            cv::Mat Kc(3, 3, CV_64F, K), Dc(1, 8, CV_64F, D), mx, my;
            // Kc only wraps the array K, and a plain Mat copy would share it. Without clone() the
            // zoom below would also change the original camera matrix.
            cv::Mat P = Kc.clone();
            P.at<double>(0, 0) *= mc.zoom;
            P.at<double>(1, 1) *= mc.zoom;
            cv::initUndistortRectifyMap(Kc, Dc, cv::Mat(), P, cv::Size(mc.W, mc.H), CV_32FC1, mx,
                                        my);
            expectGridMatches(pm, mx, my, mc.W, mc.H, mc.step,
                              std::ldexp(1.0, -shift) + std::ldexp(1.0, -12) + 1e-9, mc.name);
        }
    }
}

// The driver's word format (16 bits, 4 fraction bits) decodes to the same
// positions within its 1/16-pixel truncation.
TEST(LensMap, SixteenBitWordsMatchOpenCV) {
    const ModelCase &mc = kLensCases[0];
    const int C = gridPoints(mc.W, mc.step), R = gridPoints(mc.H, mc.step);
    std::vector<uint32_t> map(static_cast<size_t>(C) * R);
    double K[9], D[8];
    std::copy(std::begin(mc.K), std::end(mc.K), K);
    std::copy(std::begin(mc.D), std::end(mc.D), D);
    // A zoom of 0 counts as 1, so OpenCV gets K unchanged as the new camera matrix below.
    ASSERT_EQ(CreateUpdateDewarpMap(map.data(), C, R, 16, 4, K, D, mc.W, mc.H, 0.0f, 16, 16), 0);
    cv::Mat mx, my;
    cv::initUndistortRectifyMap(cv::Mat(3, 3, CV_64F, K), cv::Mat(1, 8, CV_64F, D), cv::Mat(),
                                cv::Mat(3, 3, CV_64F, K), cv::Size(mc.W, mc.H), CV_32FC1, mx, my);
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++) {
            const int x = gridAt(c, C, mc.W, 16), y = gridAt(r, R, mc.H, 16);
            const float ux = mx.at<float>(y, x), uy = my.at<float>(y, x);
            if (ux < 0 || uy < 0)
                continue; // negative positions wrap in the 16-bit halves
            // The low half is x and the high half y, read as unsigned values. Truncation can put
            // the word up to 1/16 pixel below OpenCV's position; the extra 1e-3 covers float
            // rounding.
            EXPECT_NEAR((map[r * C + c] & 0xffff) / 16.0, ux, 1.0 / 16 + 1e-3);
            EXPECT_NEAR((map[r * C + c] >> 16) / 16.0, uy, 1.0 / 16 + 1e-3);
        }
}

TEST(LensMap, NonPositiveOrNanZoomCountsAsOne) {
    const ModelCase &mc = kLensCases[1];
    const int C = gridPoints(mc.W, 16), R = gridPoints(mc.H, 16);
    double K[9], D[8];
    std::copy(std::begin(mc.K), std::end(mc.K), K);
    std::copy(std::begin(mc.D), std::end(mc.D), D);
    std::vector<uint32_t> ref(static_cast<size_t>(C) * R), got(ref.size());
    CreateUpdateDewarpMap(ref.data(), C, R, 16, 4, K, D, mc.W, mc.H, 1.0f, 16, 16);
    // The three values are zero, negative and not a number. Each must give the same words as the
    // map built with zoom 1.
    for (float z : {0.0f, -2.0f, std::nanf("")}) {
        CreateUpdateDewarpMap(got.data(), C, R, 16, 4, K, D, mc.W, mc.H, z, 16, 16);
        EXPECT_EQ(got, ref) << z;
    }
}

TEST(FisheyeMap, MatchesOpenCVFisheyeUndistortRectifyMap) {
    for (const ModelCase &mc : kFisheyeCases) {
        const int shift = 12;
        const int C = gridPoints(mc.W, mc.step), R = gridPoints(mc.H, mc.step);
        PlaneMap pm(C, R, shift);
        // D has eight zeroed elements of which four are filled; OpenCV's fisheye model takes
        // exactly four, so Dc wraps only those.
        double K[9], D[8] = {};
        std::copy(std::begin(mc.K), std::end(mc.K), K);
        std::copy(mc.D, mc.D + 4, D);
        ASSERT_EQ(CreateUpdateFisheyeDewarpMap(pm.words.data(), C, R, 31, shift, K, D, mc.W, mc.H,
                                               mc.zoom, mc.step, mc.step),
                  0);
        cv::Mat Kc(3, 3, CV_64F, K), Dc(1, 4, CV_64F, D), mx, my;
        // The new principal point is the image centre, not the one in K: for the first case (960,
        // 540) instead of (962.1, 538.4). This differs from the lens map, which keeps cx and cy.
        cv::Mat P = (cv::Mat_<double>(3, 3) << mc.zoom * K[0], 0, mc.W / 2.0, 0, mc.zoom * K[4],
                     mc.H / 2.0, 0, 0, 1);
        cv::fisheye::initUndistortRectifyMap(Kc, Dc, cv::Mat::eye(3, 3, CV_64F), P,
                                             cv::Size(mc.W, mc.H), CV_32FC1, mx, my);
        expectGridMatches(pm, mx, my, mc.W, mc.H, mc.step,
                          std::ldexp(1.0, -shift) + std::ldexp(1.0, -12) + 1e-9, mc.name);
    }
}

// ---- Fisheye expand, perspective, identity, helpers ----

TEST(FisheyeExpandMap, StretchesEachChordAcrossTheWidth) {
    const int W = 64, H = 48, C = gridPoints(W, 16), R = gridPoints(H, 16);
    const float cx = 32, cy = 24;
    const double r = 20;
    std::vector<uint32_t> map(static_cast<size_t>(C) * R, kSentinel);
    CreateUpdateFisheyeExpandMap(map.data(), C, R, 16, 4, 64, 48, W, H, cx, cy, r, 16, 16);
    for (int rr = 0; rr < R; rr++) {
        const int y = gridAt(rr, R, H, 16);
        const double d = y - cy;
        for (int c = 0; c < C; c++) {
            const int x = gridAt(c, C, W, 16);
            // Rows outside the circle sample x = 0.
            const double X =
                r * r >= d * d ? std::sqrt(r * r - d * d) * (x * 2 * r / W - r) / r + cx : 0.0;
            // The position is narrowed to float before it is scaled and truncated, so that the
            // expected word follows the same rounding: 22.83 * 16 = 365.36 gives 365.
            EXPECT_EQ(map[rr * C + c] & 0xffff,
                      static_cast<uint32_t>(static_cast<int>(static_cast<float>(X) * 16)))
                << x << "," << y;
            // Only x is stretched; y is the output row itself, also for rows outside the circle.
            EXPECT_EQ(map[rr * C + c] >> 16, static_cast<uint32_t>(y * 16));
        }
    }
}

TEST(FisheyeExpandMap, BadSizesWriteNothing) {
    std::vector<uint32_t> map(64, kSentinel);
    // Each pair is used in two calls: its first value is the width of the first size argument and
    // then of the second, while its second value is the height of the second in both. Zero,
    // negative and 8192 must all be refused.
    for (auto sz : {std::make_pair(0, 16), std::make_pair(8192, 16), std::make_pair(16, -1)}) {
        CreateUpdateFisheyeExpandMap(map.data(), 4, 4, 16, 4, sz.first, 16, 32, sz.second, 8, 8, 8,
                                     16, 16);
        CreateUpdateFisheyeExpandMap(map.data(), 4, 4, 16, 4, 16, 16, sz.first, sz.second, 8, 8, 8,
                                     16, 16);
    }
    CreateUpdateFisheyeExpandMap(nullptr, 4, 4, 16, 4, 16, 16, 16, 16, 8, 8, 8, 16, 16);
    for (uint32_t w : map)
        EXPECT_EQ(w, kSentinel);
}

// Perspective map against OpenCV's perspectiveTransform with the inverse
// homography, including the scale and offset of the output grid.
TEST(PerspectiveMap, MatchesOpenCVPerspectiveTransform) {
    // The small entries in the bottom row make the divisor vary from point to point, so the
    // perspective division is tested as well as the linear part.
    double Hm[9] = {1.05, 0.02, -12.0, -0.01, 0.98, 7.5, 1.2e-5, -2.5e-5, 1.0};
    const int W = 640, H = 480, shift = 12;
    const float sx = 1.25f, sy = 0.8f, ox = 3.5f, oy = -2.25f;
    const int C = gridPoints(W, 16), R = gridPoints(H, 16);
    PlaneMap pm(C, R, shift);
    ASSERT_EQ(CreateUpdatePerspectiveMap(pm.words.data(), C, R, 31, shift, Hm, W, H, 16, 16, sx, sy,
                                         ox, oy),
              0);
    // Each output point is scaled and shifted before the homography is applied: x = 16 becomes 16
    // * 1.25 + 3.5 = 23.5. fmaf rounds once where a separate product and sum would round twice,
    // and that difference could exceed the tolerance below.
    std::vector<cv::Point2d> pts, out;
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++)
            pts.emplace_back(std::fmaf(gridAt(c, C, W, 16), sx, ox),
                             std::fmaf(gridAt(r, R, H, 16), sy, oy));
    // perspectiveTransform applies the matrix it is given, so the inverse is passed to get source
    // positions.
    cv::perspectiveTransform(pts, out, cv::Mat(3, 3, CV_64F, Hm).inv());
    for (int r = 0; r < R; r++)
        for (int c = 0; c < C; c++) {
            // The reference is in double here, so the tolerance has no 2^-12 part for float
            // storage as in the lens tests.
            EXPECT_NEAR(pm.x(c, r), out[r * C + c].x, std::ldexp(1.0, -shift) + 1e-9);
            EXPECT_NEAR(pm.y(c, r), out[r * C + c].y, std::ldexp(1.0, -shift) + 1e-9);
        }
}

TEST(BypassMap, IdentityWithClampedRowsAndSaturatedColumns) {
    // 260 columns take x past 4096, and 69 rows take y past the limit of 1080, so both upper
    // bounds are reached.
    const int cols = 260, rows = 69;
    std::vector<uint32_t> map(static_cast<size_t>(cols) * rows, kSentinel);
    createBypassMap(map.data(), cols, rows, 0, 1080);
    EXPECT_EQ(map[0], 0u);
    EXPECT_EQ(map[1], 16u * 16);
    EXPECT_EQ(map[cols], (16u * 16) << 16);
    EXPECT_EQ(map[static_cast<size_t>(67) * cols] >> 16, 1072u * 16);
    EXPECT_EQ(map[static_cast<size_t>(68) * cols] >> 16, 1080u * 16); // 1088 clamped to maxY
    // x = 4080 gives 65280, which still fits in 16 bits. The next column would give 4096 * 16 =
    // 65536, one too many, and is held at 0xffff instead of wrapping to 0.
    EXPECT_EQ(map[255] & 0xffff, 4080u * 16);
    EXPECT_EQ(map[256] & 0xffff, 0xffffu); // x = 4096
    // Rows at 4096 or more saturate too.
    std::vector<uint32_t> tall(2 * 300, kSentinel);
    // The limit of 5000 is above 4096, so row 256 reaches the saturation and not the clamp.
    createBypassMap(tall.data(), 2, 300, 0, 5000);
    EXPECT_EQ(tall[2 * 256] >> 16, 0xffffu);
    EXPECT_EQ(tall[2 * 255] >> 16, 4080u * 16);
    // No rows: nothing written.
    std::vector<uint32_t> none(4, kSentinel);
    createBypassMap(none.data(), 4, 0, 0, 100);
    EXPECT_EQ(none[0], kSentinel);
}

TEST(PerspectiveFront, IdentityAndShiftedHomographies) {
    double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double scale = 0;
    // Starting from -1 shows that the zero offsets are really written.
    int ox = -1, oy = -1;
    EXPECT_EQ(computePerspectiveFront(I, 1920, 1080, &scale, &ox, &oy), 0);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oy, 0);
    // The corners lie on the last pixels, so the extents are 1919 and 1079. The smaller ratio
    // wins, here 1079 / 1080.
    EXPECT_DOUBLE_EQ(scale, std::min(1919.0 / 1920, 1079.0 / 1080));

    // A shift by (100, 50) and a half-size zoom: offsets follow the corners.
    double S[9] = {0.5, 0, 100, 0, 0.5, 50, 0, 0, 1};
    EXPECT_EQ(computePerspectiveFront(S, 800, 600, &scale, &ox, &oy), 0);
    EXPECT_EQ(ox, 100);
    EXPECT_EQ(oy, 50);
    // The far corner is truncated to an integer before the offset is taken off: 100 + 0.5 * 799 =
    // 499.5 becomes 499, so x gives 399 / 800 = 0.49875. y gives 299 / 600 = 0.4983, which is the
    // smaller and becomes the scale.
    EXPECT_DOUBLE_EQ(scale, std::min((static_cast<int>(100 + 0.5 * 799) - 100) / 800.0,
                                     (static_cast<int>(50 + 0.5 * 599) - 50) / 600.0));

    // A mirror gives non-positive extents: scale falls back to 1.
    double M[9] = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(computePerspectiveFront(M, 100, 100, &scale, &ox, &oy), 0);
    EXPECT_EQ(scale, 1.0);
}

TEST(ClipSize, ClampsLowThenHigh) {
    struct Case {
        float v, lo, hi, want;
    };
    // The last case has its limits the wrong way round and fixes the order of the steps: 3 is
    // raised to 8, then lowered to 4. The opposite order would end at 8.
    for (const Case &c :
         {Case{5, 0, 10, 5}, Case{-1, 0, 10, 0}, Case{11, 0, 10, 10}, Case{3, 8, 4, 4}}) {
        float v = c.v;
        EXPECT_EQ(clipSizef(&v, c.lo, c.hi), 0);
        EXPECT_EQ(v, c.want);
    }
    // A null pointer is accepted and still returns 0, so the result doesn't tell whether a value
    // was clipped.
    EXPECT_EQ(clipSizef(nullptr, 0, 1), 0);
}

} // namespace
