// Polar split warp map: unwraps a circular fisheye image into a panorama or
// into up to four panels, each an angular sector over a band of radii.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DewarpMap.h"
#include "map_word.h"

using geomcorr::MapWriter;
using geomcorr::truncToInt;

namespace {

// Angles in radians.
constexpr double kDeg15 = 0.2617993877991494;
constexpr double kDeg60 = 1.0471975511965976;
constexpr double kDeg90 = 1.5707963267948966;
constexpr double kDeg105 = 1.8325957145940461;
constexpr double kDeg180 = 3.141592653589793;
constexpr double kDeg195 = 3.4033920413889422;
constexpr double kDeg285 = 4.974188368183839;
constexpr double kDeg360 = 6.283185307179586;

constexpr int kAllPanels = 0x20;

// Radius of each of the h rows of a band with inner fraction f:
//   t(y) = f R + (h - 1 - y) (1 - f) R / h
// so the first row samples just inside R and the last one f R.
void fillRadii(float *table, int h, double f, double R) {
    for (int y = 0; y < h; y++)
        table[y] = static_cast<float>(f * R + (h - 1 - y) * (1 - f) * R / h);
}

// A run of grid points along one axis: grid indexes first .. first + count - 1,
// the i-th of them at pixel pos0 + i * step, the last one at lastPos.
struct Run {
    int first;
    int count;
    int pos0;
    int step;
    int lastPos;
    int pos(int i) const { return i == count - 1 ? lastPos : pos0 + i * step; }
};

int runLength(int size, int step) {
    return size / step + (size % step == 0 ? 1 : 2);
}

// Columns (or rows) 0..k, ending at P - 1.
Run leftRun(int k, int P, int step) {
    return Run{0, k + 1, 0, step, P - 1};
}
// Columns (or rows) k + 1 .. k + n from P to size - 1.
Run rightRun(int k, int P, int size, int step) {
    return Run{k + 1, runLength(size - P, step), P, step, size - 1};
}
Run fullRun(int size, int step) {
    return Run{0, runLength(size, step), 0, step, size - 1};
}

struct Panel {
    int bit; // 0 for the panorama, which is always written
    Run cols;
    Run rows;
    const float *radii; // indexed by the row's position within its band
    int bandRows;       // entries of `radii`
    int colOrigin;
    int colWidth;
    double alpha;
    double beta;
};

// X = t cos(theta) + cx, Y = t sin(theta) + cy with
// theta = beta / width * (x - origin) + alpha per column and t per row.
void writePanel(const Panel &p, const MapWriter &out, double scale, float cx, float cy) {
    for (int j = 0; j < p.cols.count; j++) {
        const int x = p.cols.pos(j);
        const double theta = (p.beta / p.colWidth) * (x - p.colOrigin) + p.alpha;
        const double s = std::sin(theta), c = std::cos(theta);
        for (int i = 0; i < p.rows.count; i++) {
            // A split close to the bottom edge can leave a band shorter than
            // its grid run; such rows repeat the band's nearest radius.
            int y = p.rows.pos(i);
            y = y < 0 ? 0 : (y >= p.bandRows ? p.bandRows - 1 : y);
            const double t = p.bandRows > 0 ? p.radii[y] : 0.0;
            const double X = t * c + cx, Y = t * s + cy;
            out.put(static_cast<size_t>(p.cols.first + j), static_cast<size_t>(p.rows.first + i),
                    truncToInt(X * scale), truncToInt(Y * scale));
        }
    }
}

} // namespace

int CreateUpdateWarpPolarMap(uint32_t *map, int gridCols, int gridRows, int bits, int shift,
                             int /*srcW*/, int /*srcH*/, int W, int H, float cx, float cy, double R,
                             int s0, int s1, int s2, int stepX, int stepY, int panels) {
    // The undivided grid must fit the buffer; a split adds a column or row,
    // checked once the layout is known. The circle must be finite with a
    // positive radius (NaN would write INT_MIN words).
    if (!map || !geomcorr::gridFits(gridCols, gridRows, W, H, stepX, stepY))
        return -1;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(R) || !(R > 0))
        return -1;
    float *table = static_cast<float *>(std::calloc(2 * static_cast<size_t>(H), sizeof(float)));
    if (!table)
        return -1;

    const int hx = stepX / 2, hy = stepY / 2;
    const bool rowIn = hy < s0 && s0 < H;
    const bool col1In = hx < s1 && s1 < W;
    const bool col2In = hx < s2 && s2 < W;

    // Grid indexes of the splits, (s + step / 2) / step, taken in 64 bits.
    auto index = [](int s, int step) {
        return static_cast<int>((static_cast<int64_t>(s) + step / 2) / step);
    };
    const int kr = rowIn ? index(s0, stepY) : 0;
    const int T = kr * stepY, B = H - T;
    const int k1 = col1In ? index(s1, stepX) : 0, P1 = k1 * stepX;
    const int k2 = col2In ? index(s2, stepX) : 0, P2 = k2 * stepX;

    const float *top = table, *bottom = table + H;
    const Run topRows{0, kr + 1, 0, stepY, T - 1};
    const Run bottomRows{kr + 1, runLength(B > 0 ? B : 1, stepY), 0, stepY, B - 1};
    const Run allRows = fullRun(H, stepY);
    const Run allCols = fullRun(W, stepX);

    Panel list[4];
    int count = 0;
    auto add = [&](int bit, Run cols, Run rows, const float *radii, int origin, int width,
                   double alpha, double beta) {
        const int band = radii == bottom ? B : (rows.first == 0 && rowIn ? T : H);
        list[count++] =
            Panel{bit, cols, rows, radii, std::min(band, H), origin, width, alpha, beta};
    };

    if (rowIn && (col1In || col2In)) {
        // Views over two bands: inner fraction 0.3.
        fillRadii(table, T, 0.3, R);
        fillRadii(table + H, B, 0.3, R);
        if (col1In && col2In) {
            add(0x01, leftRun(k1, P1, stepX), topRows, top, 0, P1, kDeg195, kDeg60);
            add(0x04, leftRun(k2, P2, stepX), bottomRows, bottom, 0, P2, kDeg105, kDeg60);
            add(0x02, rightRun(k1, P1, W, stepX), topRows, top, P1, W - P1, kDeg285, kDeg60);
            add(0x08, rightRun(k2, P2, W, stepX), bottomRows, bottom, P2, W - P2, kDeg15, kDeg60);
        } else if (col1In) {
            add(0x01, leftRun(k1, P1, stepX), topRows, top, 0, P1, kDeg195, kDeg60);
            add(0x02, rightRun(k1, P1, W, stepX), topRows, top, P1, W - P1, kDeg285, kDeg60);
            add(0x04, allCols, bottomRows, bottom, 0, W, 0.0, kDeg180);
        } else {
            add(0x01, allCols, topRows, top, 0, W, kDeg195, kDeg180);
            add(0x02, leftRun(k2, P2, stepX), bottomRows, bottom, 0, P2, kDeg105, kDeg60);
            add(0x04, rightRun(k2, P2, W, stepX), bottomRows, bottom, P2, W - P2, kDeg15, kDeg60);
        }
    } else if (rowIn) {
        fillRadii(table, T, 0.2, R);
        fillRadii(table + H, B, 0.2, R);
        add(0x01, allCols, topRows, top, 0, W, kDeg180, kDeg180);
        add(0x02, allCols, bottomRows, bottom, 0, W, 0.0, kDeg180);
    } else if (col1In && col2In && s1 == s2) {
        fillRadii(table, H, 0.2, R);
        add(0x01, leftRun(k1, P1, stepX), allRows, top, 0, P1, -kDeg90, kDeg60);
        add(0x02, rightRun(k1, P1, W, stepX), allRows, top, P1, W - P1, kDeg90, kDeg60);
    } else {
        fillRadii(table, H, 0.1, R);
        add(0, allCols, allRows, top, 0, W, 0.0, kDeg360);
    }

    // Every panel's last grid column and row lie inside the buffer, or
    // nothing is written.
    for (int i = 0; i < count; i++) {
        const Panel &p = list[i];
        if (static_cast<int64_t>(p.cols.first) + p.cols.count > gridCols ||
            static_cast<int64_t>(p.rows.first) + p.rows.count > gridRows) {
            std::free(table);
            return -1;
        }
    }
    const MapWriter out(map, gridCols, gridRows, bits);
    const double scale = std::ldexp(1.0, shift);
    for (int i = 0; i < count; i++) {
        const Panel &p = list[i];
        if (p.bit == 0 || (panels & p.bit) || (panels & kAllPanels))
            writePanel(p, out, scale, cx, cy);
    }
    std::free(table);
    return 0;
}
