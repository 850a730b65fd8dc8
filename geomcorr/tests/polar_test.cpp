// Polar split warp map: each grid point lies on its row's circle at its
// column's angle, panel by panel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DewarpMap.h"

namespace {

// Words the warp call leaves alone keep this pattern. Read as a signed position with 12 fraction
// bits it is about -136485, far outside the small positive coordinates these tests expect, so it
// can't be mistaken for a real result.
constexpr uint32_t kSentinel = 0xdeadbeefu;
constexpr double kPi = 3.141592653589793;
// Grid::x and Grid::y divide by 4096, which is 2^12, so this value and that divisor must change
// together.
constexpr int kShift = 12;

double deg(double d) {
    return d * kPi / 180;
}

// Radius of row y of a band of h rows with inner fraction f.
float bandRadius(int h, double f, double R, int y) {
    // The last row, y = h - 1, lands exactly on the inner radius f * R, while row 0 stops one row
    // step short of R. With h = 48, f = 0.3 and R = 45 the rows run from 13.5 + 47 * 31.5 / 48 =
    // 44.34 down to 13.5.
    return static_cast<float>(f * R + (h - 1 - y) * (1 - f) * R / h);
}

struct Grid {
    int cols, rows;
    std::vector<uint32_t> w;
    // One buffer holds two planes of c * r words, first the x positions and then the y positions,
    // and both start out as the sentinel.
    Grid(int c, int r) : cols(c), rows(r), w(2 * static_cast<size_t>(c) * r, kSentinel) {}
    // Looks at the x plane only, so it says nothing about the y word of the same point.
    bool written(int c, int r) const { return w[r * cols + c] != kSentinel; }
    double x(int c, int r) const { return static_cast<int32_t>(w[r * cols + c]) / 4096.0; }
    double y(int c, int r) const {
        return static_cast<int32_t>(w[static_cast<size_t>(cols) * rows + r * cols + c]) / 4096.0;
    }
};

// The tests fill this by position in braces, so reordering the fields would silently change what
// they expect.
struct PanelWant {
    // A panel right of a column split starts one grid column after the left panel's last one.
    // Splitting at pixel 64 gives columns 0 to 4 for pixels 0 to 63 and column 5 for pixel 64.
    int firstCol;
    std::vector<int> xs; // pixel x of each grid column of the panel
    int firstRow;
    std::vector<int> ys; // band row of each grid row of the panel
    // Divisor of the radius step: 48 when the output is cut into two bands, 96 when one band fills
    // it.
    int bandRows;
    double f;
    // The angle is alpha at pixel column origin and would reach alpha + beta at origin + width,
    // one pixel past the panel's last column.
    int origin, width;
    double alpha, beta;
};

void expectPanel(const Grid &g, const PanelWant &p, double R, double cx, double cy,
                 const char *what) {
    for (size_t j = 0; j < p.xs.size(); j++) {
        // For the upper left panel, 60 degrees over 64 pixels from 195, pixel 63 gives 60 / 64 *
        // 63 + 195 = 254.06 degrees.
        const double theta = p.beta / p.width * (p.xs[j] - p.origin) + p.alpha;
        for (size_t i = 0; i < p.ys.size(); i++) {
            const int c = p.firstCol + static_cast<int>(j), r = p.firstRow + static_cast<int>(i);
            // A fatal assertion leaves only this helper, so an unwritten point ends the current
            // panel and is not decoded as a position, while the caller goes on to its next panel.
            ASSERT_TRUE(g.written(c, r)) << what << " " << c << "," << r;
            const double t = bandRadius(p.bandRows, p.f, R, p.ys[i]);
            // One step of the stored fraction is 1/4096, about 2.4e-4 pixel, so the 1e-3
            // tolerances below allow for a lost step on both axes.
            const double dx = g.x(c, r) - cx, dy = g.y(c, r) - cy;
            // On its circle ...
            EXPECT_NEAR(std::hypot(dx, dy), t, 1e-3) << what << " " << c << "," << r;
            // ... at its angle (compared through the unit vector).
            EXPECT_NEAR(dx, t * std::cos(theta), 1e-3) << what << " " << c << "," << r;
            EXPECT_NEAR(dy, t * std::sin(theta), 1e-3) << what << " " << c << "," << r;
        }
    }
}

// The final entry is replaced by last because the grid ends on the panel's last pixel, not one
// step beyond it: (0, 16, 4, 47) gives 0, 16, 32, 47.
std::vector<int> positions(int from, int step, int count, int last) {
    std::vector<int> v;
    for (int i = 0; i < count; i++)
        v.push_back(i == count - 1 ? last : from + i * step);
    return v;
}

// The driver's call for a 1920 x 1080 input with no splits: a 3392 x 544
// panorama around (960, 540) with radius 540.
TEST(PolarMap, DriverPanorama) {
    const int W = 3392, H = 544;
    // One point per 16-pixel step plus the closing edge: 213 columns by 35 rows.
    Grid g(W / 16 + 1, H / 16 + 1);
    // The three splits, 2000, 5000 and 5000, lie beyond the 3392 x 544 output, so a single
    // undivided panel is expected.
    CreateUpdateWarpPolarMap(g.w.data(), g.cols, g.rows, 31, kShift, 1920, 1080, W, H, 960.f, 540.f,
                             540.0, 2000, 5000, 5000, 16, 16, 0x20);
    PanelWant p{0,   positions(0, 16, g.cols, W - 1),
                0,   positions(0, 16, g.rows, H - 1),
                H,   0.1,
                0,   W,
                0.0, 2 * kPi};
    expectPanel(g, p, 540, 960, 540, "panorama");
    // Row 0 samples 0.1 R + 543 * 0.9 R / 544, the last row 0.1 R = 54;
    // column 0 has theta 0.
    EXPECT_NEAR(g.x(0, 0) - 960, 0.1 * 540 + 543 * 0.9 * 540 / 544, 1e-3);
    EXPECT_NEAR(g.y(0, 0), 540, 1e-3);
    EXPECT_NEAR(g.x(0, g.rows - 1) - 960, 54, 1e-3);
}

// Small output (128 x 96, steps 16) with a row split at 40 and column splits
// at 60 (upper) and 90 (lower): T = 48, P1 = 64, P2 = 96.
struct LayoutCase {
    const char *name;
    // Row split, then the column split of the upper band and that of the lower band, in output
    // pixels.
    int s0, s1, s2;
    // In the cases below 0x20 goes with all panels being written, 0x01 with the upper left alone
    // and 0x06 with the two lower ones. The undivided panorama is expected even with 0x00.
    int panels;
    std::vector<PanelWant> want;
    std::vector<std::pair<int, int>> untouched; // grid points that must stay as they were
};

TEST(PolarMap, LayoutsPanelsAndAngles) {
    const int W = 128, H = 96;
    const double R = 45, cx = 64, cy = 48;
    // Rows count from the start of their own band, so both bands share one list; the lower band
    // begins at grid row 4.
    const auto top = positions(0, 16, 4, 47), bottom = positions(0, 16, 4, 47),
               all = positions(0, 16, 7, 95);
    const auto full = positions(0, 16, 9, 127);
    const auto left64 = positions(0, 16, 5, 63), right64 = positions(64, 16, 5, 127);
    const auto left96 = positions(0, 16, 7, 95), right96 = positions(96, 16, 3, 127);
    // Image rows grow downward, so 195 to 255 degrees points to the upper left of the source, 285
    // to 345 to the upper right, 105 to 165 to the lower left and 15 to 75 to the lower right. The
    // expected inner fraction also follows the layout: 0.1 for the panorama, 0.2 for two bands or
    // two views, 0.3 for three or four views.
    const LayoutCase cases[] = {
        {"four views",
         40,
         60,
         90,
         0x20,
         {{0, left64, 0, top, 48, 0.3, 0, 64, deg(195), deg(60)},
          {0, left96, 4, bottom, 48, 0.3, 0, 96, deg(105), deg(60)},
          {5, right64, 0, top, 48, 0.3, 64, 64, deg(285), deg(60)},
          {7, right96, 4, bottom, 48, 0.3, 96, 32, deg(15), deg(60)}},
         {}},
        {"four views, upper-left only",
         40,
         60,
         90,
         0x01,
         {{0, left64, 0, top, 48, 0.3, 0, 64, deg(195), deg(60)}},
         {{5, 0}, {0, 4}, {9, 7}}},
        {"three views, upper split",
         40,
         60,
         500,
         0x20,
         {{0, left64, 0, top, 48, 0.3, 0, 64, deg(195), deg(60)},
          {5, right64, 0, top, 48, 0.3, 64, 64, deg(285), deg(60)},
          {0, full, 4, bottom, 48, 0.3, 0, 128, 0.0, kPi}},
         {}},
        {"three views, lower split",
         40,
         128,
         90,
         0x06,
         {{0, left96, 4, bottom, 48, 0.3, 0, 96, deg(105), deg(60)},
          {7, right96, 4, bottom, 48, 0.3, 96, 32, deg(15), deg(60)}},
         {{0, 0}, {8, 3}}},
        {"two bands",
         40,
         0,
         8,
         0x20,
         {{0, full, 0, top, 48, 0.2, 0, 128, kPi, kPi},
          {0, full, 4, bottom, 48, 0.2, 0, 128, 0.0, kPi}},
         {}},
        {"two views",
         96,
         60,
         60,
         0x20,
         {{0, left64, 0, all, 96, 0.2, 0, 64, -kPi / 2, deg(60)},
          {5, right64, 0, all, 96, 0.2, 64, 64, kPi / 2, deg(60)}},
         {}},
        // s0 = H and s1 = W are out of range; s0 <= hy too.
        {"panorama, splits at the edges",
         8,
         128,
         128,
         0x00,
         {{0, full, 0, all, 96, 0.1, 0, 128, 0.0, 2 * kPi}},
         {}},
    };
    for (const LayoutCase &lc : cases) {
        // A split repeats the seam, so 128 x 96 with both splits needs 9 + 1 columns and 7 + 1
        // rows. A new grid per case keeps the sentinel checks independent of earlier cases.
        Grid g(10, 8);
        CreateUpdateWarpPolarMap(g.w.data(), g.cols, g.rows, 31, kShift, 999, 999, W, H,
                                 static_cast<float>(cx), static_cast<float>(cy), R, lc.s0, lc.s1,
                                 lc.s2, 16, 16, lc.panels);
        for (const PanelWant &p : lc.want)
            expectPanel(g, p, R, cx, cy, lc.name);
        for (auto pt : lc.untouched)
            EXPECT_FALSE(g.written(pt.first, pt.second))
                << lc.name << " " << pt.first << "," << pt.second;
    }
}

TEST(PolarMap, SourceSizeHasNoEffectAndNullIsIgnored) {
    Grid a(10, 8), b(10, 8);
    CreateUpdateWarpPolarMap(a.w.data(), 10, 8, 16, 4, 1, 1, 128, 96, 64.f, 48.f, 45.0, 40, 60, 90,
                             16, 16, 0x20);
    CreateUpdateWarpPolarMap(b.w.data(), 10, 8, 16, 4, 4000, 3000, 128, 96, 64.f, 48.f, 45.0, 40,
                             60, 90, 16, 16, 0x20);
    // Compares the whole buffers, so a source size leaking into any word of either plane would
    // show.
    EXPECT_EQ(a.w, b.w);
    // Nothing can be asserted here; the call passes by returning without a crash.
    CreateUpdateWarpPolarMap(nullptr, 10, 8, 16, 4, 1, 1, 128, 96, 64.f, 48.f, 45.0, 40, 60, 90, 16,
                             16, 0x20);
    Grid c(10, 8);
    // With an output width of 0 the first grid point must stay unwritten.
    CreateUpdateWarpPolarMap(c.w.data(), 10, 8, 16, 4, 1, 1, 0, 96, 64.f, 48.f, 45.0, 40, 60, 90,
                             16, 16, 0x20);
    EXPECT_FALSE(c.written(0, 0));
}

} // namespace
