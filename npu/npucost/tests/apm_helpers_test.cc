// Hand-computed tables for the cost model's arithmetic helpers, burst
// counting rules, interleave mode, flag bits, region split and pickers.
#include <math.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "apm_test_util.h"

namespace {

TEST(Arithmetic, GcdLcmTable) {
    struct Case {
        uint32_t a, b, gcd, lcm;
    };
    const Case cases[] = {
        {12, 18, 6, 36}, {0, 5, 5, 0}, {5, 0, 5, 0}, {0, 0, 0, 0}, {17, 5, 1, 85}, {64, 64, 64, 64},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(gcd(c.a, c.b), c.gcd) << c.a << "," << c.b;
        EXPECT_EQ(lcm(c.a, c.b), c.lcm) << c.a << "," << c.b;
    }
    const uint32_t v[] = {12, 18, 30};
    EXPECT_EQ(gcd_multi(v, 3), 6u);
    EXPECT_EQ(gcd_multi(v, 1), 12u);
    EXPECT_EQ(gcd_multi(v, 0), 0u);
}

TEST(Arithmetic, ImageBufferBubble) {
    struct Case {
        uint32_t a, b, c;
        double expect;
    };
    const Case cases[] = {
        {3, 3, 3, 0.0},        // 9 is a multiple of 3
        {2, 2, 3, 1.0 / 6.0},  // (1 - 4/12) / 4
        {5, 1, 3, 2.0 / 15.0}, // (1 - 5/15) / 5
        {1, 1, 3, 0.0},        // one pixel: no bubble
        {3, 1, 1, 0.0},        // one pixel per step: no bubble
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(img_buff_bubble_count(c.a, c.b, 99, c.c), c.expect) << c.a << "x" << c.b;
}

TEST(Bursts, UnalignedBW2Table) {
    EXPECT_DOUBLE_EQ(UnalignedBW2(0, 64, 64, 16, 64), 0.0);
    // g = 4, a' = 25, d' = 4, e' = 16, C = 12: (12/16 + 6 + 1) * 4 * 4.
    EXPECT_DOUBLE_EQ(UnalignedBW2(100, 64, 64, 16, 64), 124.0);
    EXPECT_DOUBLE_EQ(UnalignedBW2(64, 64, 64, 64, 64), 64.0);
}

TEST(Bursts, UnalignedNMBCTable) {
    struct Case {
        uint32_t len, a, b, burst, slack;
        double expect;
    };
    const Case cases[] = {
        {64, 64, 64, 64, 0, 1.0},        // aligned rows touch one burst
        {100, 128, 128, 64, 0, 1.0},     // periodic starts: positions 0 and 16, w = 9
        {10, 64, 64, 64, 0, 0.0},        // shorter than a burst
        {100, 100, 100, 64, 0, 0.625},   // g = 4, v = 16, L = 25, B = 1: 10/16
        {100, 100, 100, 64, 63, 1.5625}, // w = 15, B = 2: 9/16 + 1
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(UnalignedNMBC(c.len, c.a, c.b, c.burst, c.slack), c.expect)
            << c.len << " " << c.a << " " << c.b << " " << c.burst << " " << c.slack;
}

TEST(Bursts, UnalignedNMBCExtendedBranches) {
    // a >= m - o: the whole block at once.
    EXPECT_DOUBLE_EQ(UnalgiendNMBC_Extended(80, 64, 0, 1, 1, 0, 0, 1, 50, 100), 0.625);
    // a < l - o: (1.375 + 0.125 * 1) * g(2) * h(1).
    EXPECT_DOUBLE_EQ(UnalgiendNMBC_Extended(10, 16, 0, 100, 1, 130, 2, 1, 50, 100), 3.0);
    // l - o <= a < l: (0 + 0.625 * 1) * h(2).
    EXPECT_DOUBLE_EQ(UnalgiendNMBC_Extended(30, 64, 0, 1, 2, 0, 3, 2, 50, 100), 1.25);
    // a >= l: (0 + 4.5 * 1) * 1.
    EXPECT_DOUBLE_EQ(UnalgiendNMBC_Extended(60, 16, 20, 1, 1, 0, 1, 1, 50, 100), 4.5);
}

TEST(Bursts, CrossbarCycles) {
    struct Case {
        uint32_t a, b, c, d;
        double expect;
    };
    const Case cases[] = {
        {4, 4, 16, 1, 4.0}, // p = 16, e = 1, m = 4
        {8, 4, 16, 1, 4.0}, // e = 2, m = 2
        {6, 4, 16, 1, 6.0}, // e = 1.5, m = 3, extra 1/3, q = 2
        {5, 3, 16, 2, 2.0}, // e < 1: only the partial term, q = 2
        {0, 4, 16, 1, 0.0}, // empty tile
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(NNGetXbar2DCycleCount(c.a, c.b, c.c, c.d), c.expect)
            << c.a << "x" << c.b << " " << c.c << " " << c.d;
}

// The thread keeps the crossbar figures of its latest width: a call with
// another width, lane count or segment count, or back to an earlier one,
// must get its own figures.
TEST(Bursts, CrossbarFiguresOfTheLatestWidthServeOnlyThatWidth) {
    struct Case {
        uint32_t a, c, d;
    };
    const Case sequence[] = {
        {6, 16, 1}, {6, 16, 1}, {6, 16, 2}, {6, 8, 2},  {5, 8, 2}, {0, 8, 2},
        {0, 0, 0},  {6, 16, 1}, {4, 16, 1}, {6, 16, 1}, {6, 0, 1}, {6, 16, 1},
    };
    _apm_thread_state *thread = apmThreadState();
    for (const Case &c : sequence) {
        const _apm_xbar_rows *x = apmXbarRowsFor(thread, c.a, c.c, c.d);
        for (uint32_t b : {1u, 3u, 4u, 9u})
            EXPECT_EQ(apmXbarRowsCycles(x, b), NNGetXbar2DCycleCount(c.a, b, c.c, c.d))
                << c.a << "x" << b << " " << c.c << " " << c.d;
    }
}

TEST(Bursts, WriteCountsNeverBelowPayloadAndAlignedIsExact) {
    // 4 planes of 8 rows of 32 two-byte elements, 128-byte pitch: aligned rows.
    EXPECT_DOUBLE_EQ(WriteBandWidth_3DTile(4, 8, 2, 128, 32, 0, 0, 1024, 64), 4 * 8 * 64.0);
    // The same rows starting 8 bytes into a burst touch two bursts each.
    EXPECT_DOUBLE_EQ(WriteBandWidth_3DTile(4, 8, 2, 128, 32, 8, 0, 1024, 64), 4 * 8 * 128.0);
    // Rows 72 bytes apart start at 0, 8, ..., 56 modulo 64: a 32-byte row
    // crosses a burst boundary when it starts after byte 32 (starts 40, 48, 56).
    EXPECT_DOUBLE_EQ(WriteBandWidth_3DTile(1, 8, 1, 72, 32, 0, 0, 0, 64), (8 + 3) * 64.0);
    // Rows padded to a 48-byte granule.
    EXPECT_DOUBLE_EQ(WriteBandWidth_3DTile(1, 1, 1, 0, 40, 0, 48, 0, 16), 48.0);
    // A 20 x 3 image of 2 planes cut into 8-wide tiles, 1 byte per element,
    // 32-byte pitch, 16-byte bursts: columns at 0, 8, 16 each touch bursts.
    const double image = WriteBandWidth_3DImage(20, 3, 8, 3, 2, 1, 32, 96, 16, 8, 16, 0);
    // Columns 0-7 and 8-15 sit in burst 0; 16-19 in burst 1: one burst each.
    EXPECT_DOUBLE_EQ(image, 3 * 2 * 3 * 16.0);
    EXPECT_GE(image, 20.0 * 3 * 2);
}

// The counted writes against a walk over every row of every plane and
// every tile column.
TEST(Bursts, WriteCountsMatchAWalkOverEveryRow) {
    std::mt19937 rng(3);
    auto u = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    auto touched = [](uint64_t at, uint64_t len, uint32_t burst) {
        return len ? (at % burst + len + burst - 1) / burst : 0;
    };
    // Many rows of few planes, then many planes of few rows.
    struct Shape {
        uint32_t planes, rows;
    };
    for (const Shape shape : {Shape{5, 40}, Shape{40, 5}})
        for (int i = 0; i < 400; ++i) {
            const uint32_t burst = 16u << u(0, 4);
            const uint32_t planes = u(1, shape.planes), rows = u(1, shape.rows), elem = u(1, 4),
                           cols = u(1, 100);
            const uint32_t pitch = u(0, 3000), planePitch = u(0, 50000), start = u(0, 300);
            uint64_t walk = 0;
            for (uint32_t p = 0; p < planes; ++p)
                for (uint32_t r = 0; r < rows; ++r)
                    walk += touched(start + uint64_t(p) * planePitch + uint64_t(r) * pitch,
                                    uint64_t(cols) * elem, burst);
            EXPECT_DOUBLE_EQ(
                WriteBandWidth_3DTile(planes, rows, elem, pitch, cols, start, 0, planePitch, burst),
                double(walk) * burst)
                << i;
            const uint32_t width = u(1, 300), tile = u(1, 64);
            uint64_t image = 0;
            for (uint32_t p = 0; p < planes; ++p)
                for (uint32_t r = 0; r < rows; ++r)
                    for (uint32_t x = 0; x < width; x += tile)
                        image += touched(uint64_t(p) * planePitch + uint64_t(r) * pitch +
                                             uint64_t(x) * elem,
                                         uint64_t(std::min(tile, width - x)) * elem, burst);
            EXPECT_DOUBLE_EQ(WriteBandWidth_3DImage(width, rows, tile, 1, planes, elem, pitch,
                                                    planePitch, burst, 8, 16, 0),
                             double(image) * burst)
                << i;
        }
}

// The tile search counts the input window of one operation at every tile
// height in a row, and the plane offsets of one count (and the row starts
// of one row pitch) serve the next: calls that differ in the plane or row
// count, either pitch or the burst each get their own, whether the planes
// are listed with the rows or either is counted densely.
TEST(Bursts, WindowReadsInARowEachGetTheirOwnPlanes) {
    struct Window {
        uint32_t planes, rows, pitch, planePitch, start, rowBytes, burst;
    };
    const Window windows[] = {
        {40, 2, 3, 1, 0, 5, 64},  // planes counted densely
        {40, 3, 3, 1, 0, 5, 64},  // another height: the same planes
        {40, 3, 3, 3, 0, 5, 64},  // another plane pitch
        {39, 3, 3, 3, 0, 5, 64},  // another plane count
        {39, 3, 3, 3, 0, 5, 32},  // another burst
        {3, 2, 3, 1, 60, 5, 64},  // planes listed with the rows
        {3, 2, 3, 20, 60, 5, 64}, // another plane pitch
        {4, 2, 3, 20, 60, 5, 64}, // another plane count
        {4, 2, 3, 20, 60, 5, 16}, // another burst
        {2, 40, 1, 30, 0, 5, 64}, // rows counted densely
        {2, 40, 1, 31, 0, 5, 64}, // another plane pitch
        {2, 40, 3, 31, 0, 5, 64}, // another row pitch
        {2, 41, 3, 31, 0, 5, 64}, // another row count
        {2, 41, 3, 31, 0, 5, 32}, // another burst
    };
    for (const Window &w : windows) {
        uint64_t bursts = 0;
        for (uint32_t p = 0; p < w.planes; ++p)
            for (uint32_t r = 0; r < w.rows; ++r) {
                const uint64_t at = w.start + uint64_t(p) * w.planePitch + uint64_t(r) * w.pitch;
                bursts += (at % w.burst + w.rowBytes + w.burst - 1) / w.burst;
            }
        EXPECT_DOUBLE_EQ(Tile3DImageSingleReadBW(w.planes, w.rows, w.rowBytes, w.pitch,
                                                 w.planePitch, w.start, w.burst),
                         double(bursts) * w.burst)
            << w.planes << " planes " << w.planePitch << " apart, " << w.rows << " rows, burst "
            << w.burst;
    }
}

// The tile search counts one window at every tile height in turn, and the
// thread keeps the bursts of its latest window's rows over one period of
// row starts, summed as far as a call needed them: any row count (below, at
// or beyond a period, after an image write that counted other planes) reads
// them, and a call that differs in any other argument, or goes back to an
// earlier window, gets its own. Both bases change result with every
// argument, with the planes walked at each row start and counted densely.
TEST(Bursts, TileCountsOfTheLatestWindowServeOnlyThatWindow) {
    struct Window {
        uint32_t planes, rows, elem, pitch, cols, start, granule, planePitch, burst;
    };
    auto walk = [](const Window &w) {
        const uint64_t bytes = uint64_t(w.cols) * w.elem;
        const uint64_t len =
            w.granule > 1 ? (bytes + w.granule - 1) / w.granule * w.granule : bytes;
        const uint32_t burst = std::min(w.burst, 256u);
        uint64_t bursts = 0;
        for (uint32_t p = 0; p < w.planes; ++p)
            for (uint32_t r = 0; r < w.rows; ++r) {
                const uint64_t at = w.start + uint64_t(p) * w.planePitch + uint64_t(r) * w.pitch;
                bursts += (at % burst + len + burst - 1) / burst;
            }
        return double(bursts) * burst;
    };
    struct Change {
        uint32_t Window::*field;
        uint32_t value;
    };
    const Change changes[] = {
        {&Window::planes, 4},       {&Window::elem, 3},   {&Window::pitch, 5},
        {&Window::cols, 23},        {&Window::start, 16}, {&Window::granule, 16},
        {&Window::planePitch, 202}, {&Window::burst, 32},
    };
    // Rows 9 bytes apart repeat every 64 rows in 64-byte bursts.
    const Window bases[] = {
        {3, 5, 2, 9, 20, 12, 0, 192, 64}, // planes at one offset, walked at each row start
        {40, 5, 2, 9, 20, 12, 0, 1, 64},  // many planes, counted densely
    };
    for (const Window &base : bases) {
        std::vector<Window> calls;
        for (uint32_t rows : {1u, 17u, 9u, 8u, 40u, 64u, 65u, 130u}) {
            Window w = base;
            w.rows = rows;
            calls.push_back(w);
        }
        for (const Change &change : changes) {
            Window w = base;
            w.*change.field = change.value;
            ASSERT_NE(walk(w), walk(base)) << calls.size();
            calls.push_back(base);
            calls.push_back(w);
            calls.push_back(base);
        }
        Window wide = base;
        wide.burst = 512; // counted as 256-byte bursts
        calls.push_back(wide);
        for (size_t i = 0; i < calls.size(); ++i) {
            const Window &w = calls[i];
            if (i == 1) {
                // 5 planes 100 bytes apart of 2 rows 30 bytes apart: each
                // 8-byte row sits in one burst.
                EXPECT_DOUBLE_EQ(WriteBandWidth_3DImage(8, 2, 8, 1, 5, 1, 30, 100, 64, 8, 64, 0),
                                 10 * 64.0);
            }
            EXPECT_DOUBLE_EQ(WriteBandWidth_3DTile(w.planes, w.rows, w.elem, w.pitch, w.cols,
                                                   w.start, w.granule, w.planePitch, w.burst),
                             walk(w))
                << "base " << base.planes << " planes, call " << i;
        }
    }
}

// The tile search asks for the image write of one tile width at every tile
// height in a row (the height does not change it); calls that differ in any
// other argument each get their own count.
TEST(Bursts, ImageWritesInARowEachGetTheirOwnCount) {
    struct Write {
        uint32_t width, rows, tile, tileRows, planes, elem, pitch, planePitch, burst;
    };
    auto walk = [](const Write &w) {
        uint64_t bursts = 0;
        for (uint32_t p = 0; p < w.planes; ++p)
            for (uint32_t r = 0; r < w.rows; ++r)
                for (uint32_t x = 0; x < w.width; x += w.tile) {
                    const uint64_t at =
                        uint64_t(p) * w.planePitch + uint64_t(r) * w.pitch + uint64_t(x) * w.elem;
                    const uint64_t len = uint64_t(std::min(w.tile, w.width - x)) * w.elem;
                    bursts += (at % w.burst + len + w.burst - 1) / w.burst;
                }
        return double(bursts) * w.burst;
    };
    const Write base{100, 7, 16, 4, 3, 2, 520, 8200, 64};
    std::vector<Write> writes = {base};
    uint32_t Write::*const fields[] = {&Write::width,    &Write::rows,       &Write::tile,
                                       &Write::tileRows, &Write::planes,     &Write::elem,
                                       &Write::pitch,    &Write::planePitch, &Write::burst};
    for (uint32_t Write::*field : fields)
        for (uint32_t step : {1u, 2u}) {
            Write w = base;
            w.*field = field == &Write::burst ? w.*field << step : w.*field + step;
            writes.push_back(w);
            writes.push_back(base);
        }
    for (size_t i = 0; i < writes.size(); ++i) {
        const Write &w = writes[i];
        EXPECT_DOUBLE_EQ(WriteBandWidth_3DImage(w.width, w.rows, w.tile, w.tileRows, w.planes,
                                                w.elem, w.pitch, w.planePitch, w.burst, 8, 16, 0),
                         walk(w))
            << i;
    }
}

TEST(Interleave, ModeTable) {
    struct Case {
        unsigned a, b, c, full, d, expect;
    };
    const Case cases[] = {
        // The rule's text: (b + 8) >> 3 = 5 < e = 6 caps the mode at 4.
        {4, 32, 3, 0, 1, 4},  {4, 32, 3, 0, 0, 4},  {20, 32, 3, 0, 0, 1}, // (b + 8) >> 1 < e
        {12, 32, 3, 0, 0, 2}, {4, 64, 3, 0, 1, 8},  {4, 64, 3, 1, 1, 4},  {4, 32, 3, 1, 1, 2},
        {12, 32, 3, 1, 0, 1}, {10, 64, 3, 1, 0, 2}, {20, 64, 1, 1, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_calcImageInterleaveMode(c.a, c.b, c.c, c.full, c.d), c.expect)
            << c.a << " " << c.b << " " << c.c << " " << c.full << " " << c.d;
}

// The even spread of kernels over core passes, in integers where that is
// exact, against the formula in doubles: whole and fractional counts, counts
// of 2^32 and more, and products beyond 2^53, where it keeps the doubles.
TEST(Interleave, EvenKernelsMatchTheFormulaInDoubles) {
    auto reference = [](unsigned c, unsigned e, double v) {
        const double A = c;
        return apmSatU32(ceil(A / (e * ceil(A / (e * v)))));
    };
    const unsigned counts[] = {0,   1,    2,    3,     7,           63,          64,         65,
                               127, 1000, 4095, 65537, 2147483647u, 2147483648u, 4294967295u};
    const double perCore[] = {
        -3.0, 0.0,   0.5, 1.0,          2.0,          3.0,  7.0,
        63.0, 127.0, 1e6, 4294967295.0, 4294967296.0, 1e12, 9007199254740993.0};
    for (unsigned c : counts)
        for (unsigned e : counts)
            for (double v : perCore)
                EXPECT_EQ(apmEvenKernels(c, e, v), reference(c, e, v)) << c << " " << e << " " << v;
    std::mt19937 rng(17);
    for (int i = 0; i < 200000; ++i) {
        const unsigned c = rng() >> (rng() % 32), e = rng() >> (rng() % 32);
        const double v = double(rng() >> (rng() % 32));
        ASSERT_EQ(apmEvenKernels(c, e, v), reference(c, e, v)) << c << " " << e << " " << v;
    }
}

TEST(Interface, FlagBits) {
    EXPECT_EQ(archGetFlagBits(0x80000000u, 63), 1u);
    EXPECT_EQ(archGetFlagBits(0x80000000u, 31), 1u);
    EXPECT_EQ(archGetFlagBits(1u, 32), 1u);
    EXPECT_EQ(archGetFlagBits(2u, 0), 0u);
    EXPECT_EQ(archSetFlagBits(0u, 33, 1), 2u);
    EXPECT_EQ(archSetFlagBits(0xFFu, 3, 0), 0xF7u);
    EXPECT_EQ(archSetFlagBits(0u, 31, 7), 0x80000000u);
}

TEST(Interface, InterleavedModeTable) {
    struct Case {
        unsigned e, a, b, op, c, d, expect;
    };
    const Case cases[] = {
        {0, 5, 5, 5, 5, 5, 1}, {1, 1, 1, 1, 7, 7, 0}, {1, 1, 1, 2, 0, 0, 1}, {1, 2, 1, 1, 0, 0, 0},
        {1, 2, 1, 2, 2, 0, 0}, {1, 2, 1, 2, 2, 1, 1}, {1, 3, 3, 3, 0, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isInterleavedMode(c.e, c.a, c.b, c.op, c.c, c.d), c.expect)
            << c.e << " " << c.a << " " << c.b << " " << c.op << " " << c.c << " " << c.d;
}

_apm_bw_cycle_cost Region(double total, double firstTile, double firstGroup) {
    return _apm_bw_cycle_cost{total, firstTile, 0, firstGroup, 0, 0, 0, 0};
}

TEST(Regions, SplitTable) {
    // 4 x 4 tiles of a 16 x 16 output: tile share 1/16.
    struct Case {
        _apm_bw_cycle_cost in;
        unsigned kernels; // 2 per core on 2 cores
        double c0, c1, c2, c3;
    };
    const Case cases[] = {
        {Region(100, 0, 0), 8, 3.125, 3.125, 46.875, 46.875},
        {Region(100, 0, 0), 4, 6.25, 0.0, 93.75, 0.0}, // k = 1: one group
        {Region(100, 0, 40), 8, 2.5, 3.75, 37.5, 56.25},
        {Region(100, 10, 0), 8, 5.0, 5.0, 45.0, 45.0},
    };
    for (const Case &c : cases) {
        _apm_bw_cycle_cost r = c.in;
        SplitIntoFourRegions_Read(&r, 4, 4, 2, 16, 16, c.kernels, 2);
        EXPECT_DOUBLE_EQ(r.firstTileFirstGroup, c.c0);
        EXPECT_DOUBLE_EQ(r.tile0RestGroup, c.c1);
        EXPECT_DOUBLE_EQ(r.restTileGroup0, c.c2);
        EXPECT_DOUBLE_EQ(r.restTileRestGroup, c.c3);
        EXPECT_DOUBLE_EQ(r.firstTileFirstGroup + r.tile0RestGroup + r.restTileGroup0 +
                             r.restTileRestGroup,
                         r.total);
    }
}

TEST(Regions, NegativeCaseReportsAndKeepsValues) {
    _apm_bw_cycle_cost r = Region(100, 0, 200);
    ::testing::internal::CaptureStderr();
    SplitIntoFourRegions_Read(&r, 4, 4, 2, 16, 16, 8, 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ByRegion check error!\n");
    EXPECT_DOUBLE_EQ(r.tile0RestGroup, 6.25 - 12.5);
}

// Two records holding a total alone split side by side as each on its
// own, to the bit, with a report for each failed one in turn: totals of
// every sign (NaN among them) and shares whose first tile is larger than the
// operation.
TEST(Regions, TotalsSplitInPairsAsEachAlone) {
    struct Case {
        double a, b;
        _apm_region_shares shares;
    };
    const Case cases[] = {
        {100.0, 3.0, {0.0625, 0.5}}, {1e300, 7.0, {0.3, 0.7}},  {-50.0, 80.0, {0.25, 0.5}},
        {80.0, -50.0, {0.25, 0.5}},  {100.0, 60.0, {2.0, 0.5}}, {-1.0, -2.0, {0.5, 0.5}},
        {NAN, 1.0, {0.5, 0.5}},      {0.0, -0.0, {1.0, 1.0}},   {3.0, 1e-3, {1.5, 0.75}},
        {1e17, 1e16, {0.1, 0.3}},
    };
    for (const Case &c : cases) {
        _apm_bw_cycle_cost a = Region(c.a, 0, 0), b = Region(c.b, 0, 0);
        _apm_bw_cycle_cost alone[2] = {a, b};
        ::testing::internal::CaptureStderr();
        apmSplitRegions(&alone[0], c.shares);
        const std::string first = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        apmSplitRegions(&alone[1], c.shares);
        const std::string reports = first + ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        apmSplitTotals(&a, &b, c.shares);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), reports) << c.a << " " << c.b;
        EXPECT_EQ(memcmp(&a, &alone[0], sizeof(a)), 0) << c.a << " " << c.b;
        EXPECT_EQ(memcmp(&b, &alone[1], sizeof(b)), 0) << c.a << " " << c.b;
    }
}

_cycleCount Record() {
    _cycleCount r;
    memset(&r, 0, sizeof(r));
    return r;
}

TEST(Pickers, TilePickerTiesAndNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int slotA;
        double a;
        int slotB;
        double b;
        unsigned index;
        double maximum;
    };
    const Case cases[] = {
        {CC_COMPUTE, 10, CC_DDR_RD, 10, 0, 10}, // tie: compute stays
        {CC_DDR_RD, 10, CC_DDR_WR, 10, 8, 10},  // tie: the earlier one
        {CC_DDR_RD, 7, CC_DQ_ARB, 9, 8, 9},     // DQ arbitration raises only the maximum
        {CC_DDR_RD, 7, CC_WRITE_OUT, 9, 8, 9},  // so does the write-out
        {CC_COMPUTE, 5, CC_DDR_RD, nan, 0, 5},  // NaN never wins
        {CC_KIP_TOTAL, 3, CC_IMG_REQ_PUSH, 4, 31, 4}, {CC_XBAR, 6, CC_STREAM, 6, 3, 6},
    };
    for (const Case &c : cases) {
        _cycleCount r = Record();
        r.cc[c.slotA] = c.a;
        r.cc[c.slotB] = c.b;
        Cycles_Bottleneck(&r);
        EXPECT_EQ(r.index, c.index) << c.slotA << " " << c.slotB;
        EXPECT_EQ(r.cc[CC_MAXIMUM], c.maximum) << c.slotA << " " << c.slotB;
    }
}

// Records as the convolution core leaves them (its unfilled slots zero):
// the shortened picker agrees with the full one on index, name and maximum,
// including negative compute figures, NaN, signed zeros and ties.
// The integer forms of the quotients and byte counts the convolution core
// takes in doubles, at the edges of exactness and saturation.
TEST(Arithmetic, IntegerQuotientsMatchTheFormulasInDoubles) {
    const uint32_t ns[] = {0, 1, 2, 7, 64, 65535, 2147483647u, 2147483648u, 4294967295u};
    const uint64_t ks[] = {1,
                           2,
                           3,
                           7,
                           4294967295u,
                           4294967296u,
                           (uint64_t(1) << 53) - 1,
                           uint64_t(1) << 53,
                           (uint64_t(1) << 53) + 1,
                           uint64_t(4294967295u) * 4294967295u};
    for (uint32_t n : ns)
        for (uint64_t k : ks)
            EXPECT_EQ(double(apmCeilQuot(n, k)), ceil(double(n) / double(k))) << n << " " << k;
    const uint32_t bits[] = {0, 1, 4, 8, 12, 16, 32, 64, 1u << 29, 4294967288u};
    for (uint32_t n : ns)
        for (uint32_t b : bits)
            EXPECT_EQ(apmSatBytes(n, b), apmSatU32(ceil(n * (b / 8.0)))) << n << " " << b;
}

TEST(Pickers, ConvolutionPickerMatchesTheFullOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int zero[] = {CC_COEF_DECODE,      CC_WRITE_OUT, CC_DQ_ARB,
                        CC_CACHE_CONTROLLER, CC_RD_ARB,    CC_BURST_COLLECTOR,
                        CC_IMG_REQ_PUSH,     CC_NN_SWITCH, CC_STREAM};
    const double values[] = {-3.0, -0.0, 0.0, 1.0, 2.0, 2.0, 5.0, nan};
    std::mt19937 rng(11);
    for (int i = 0; i < 4000; ++i) {
        // Mostly negative or NaN figures, so that zero slots can raise the
        // maximum, and a few drawn from all values.
        _cycleCount full = Record();
        for (int s = 0; s < CC_MAXIMUM; ++s)
            full.cc[s] = rng() % 2 ? -3.0 : nan;
        for (unsigned k = rng() % 4; k > 0; --k)
            full.cc[rng() % CC_MAXIMUM] = values[rng() % (sizeof(values) / sizeof(values[0]))];
        // Every other record: figures that are not negative, many of them
        // tied, as the core makes them.
        if (i % 2) {
            const double plain[] = {-0.0, 0.0, 1.0, 2.0, 2.0, 5.0, 5.0, nan};
            for (int s = 0; s < CC_MAXIMUM; ++s)
                full.cc[s] = plain[rng() % (sizeof(plain) / sizeof(plain[0]))];
        }
        for (int s : zero)
            full.cc[s] = 0.0;
        _cycleCount conv = full;
        Cycles_Bottleneck(&full);
        apmConvBottleneck(&conv);
        ASSERT_EQ(conv.index, full.index) << i;
        ASSERT_EQ(memcmp(conv.name, full.name, APM_NAME_LEN), 0) << i;
        ASSERT_EQ(memcmp(&conv.cc[CC_MAXIMUM], &full.cc[CC_MAXIMUM], sizeof(double)), 0) << i;
    }
}

// The core raises each record's maximum as it fills the slots, in its own
// order, and hands it to the pickers: they must name the record as the full
// pickers do (the final picker, which the core gives only a compute figure
// that is not below zero, or NaN, with such figures), also where a negative
// compute figure leaves the zero slots to raise the maximum.
TEST(Pickers, PickersGivenTheRaisedMaximumMatchTheFullOnes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<int> filled = {CC_DDR_RD,       CC_DDR_WR,
                               CC_DDR_TOTAL,    CC_AXISRAM_RD,
                               CC_AXISRAM_WR,   CC_AXISRAM_TOTAL,
                               CC_AXIBUS_RD,    CC_AXIBUS_WR,
                               CC_AXIBUS_TOTAL, CC_KIP_RD,
                               CC_KIP_WR,       CC_KIP_TOTAL,
                               CC_INTERNAL_WR,  CC_INTERNAL_KERNEL_RD,
                               CC_KERNEL_RD,    CC_IMAGE_RD,
                               CC_LP_RD,        CC_LP_WR,
                               CC_XBAR,         CC_INTERCONNECT};
    const double plain[] = {-0.0, 0.0, 1.0, 2.0, 2.0, 5.0, 5.0, nan};
    const double negative[] = {-3.0, -1e-12, -0.0, 0.0, -3.0, 2.0, nan};
    const double computes[] = {-0.0, 0.0, 2.0, 5.0, nan, -1e-12, -3.0};
    std::mt19937 rng(23);
    for (int i = 0; i < 4000; ++i) {
        _cycleCount rec = Record();
        rec.cc[CC_COMPUTE] = computes[rng() % (sizeof(computes) / sizeof(computes[0]))];
        rec.cc[CC_REG_TILE_XBAR] = plain[rng() % (sizeof(plain) / sizeof(plain[0]))];
        rec.cc[CC_BOTTOM_TILE_XBAR] = plain[rng() % (sizeof(plain) / sizeof(plain[0]))];
        // Below a negative compute figure, mostly figures not above zero.
        const bool below = rec.cc[CC_COMPUTE] < 0.0 && rng() % 4;
        for (int s : filled)
            rec.cc[s] = below       ? negative[rng() % (sizeof(negative) / sizeof(negative[0]))]
                        : rng() % 3 ? 0.0
                                    : plain[rng() % (sizeof(plain) / sizeof(plain[0]))];
        std::shuffle(filled.begin(), filled.end(), rng);
        double maximum = rec.cc[CC_COMPUTE];
        for (int s : filled)
            maximum = rec.cc[s] > maximum ? rec.cc[s] : maximum;

        _cycleCount full = rec, at = rec;
        Cycles_Bottleneck(&full);
        apmConvBottleneckAt(&at, maximum);
        ASSERT_EQ(at.index, full.index) << i;
        ASSERT_EQ(memcmp(at.name, full.name, APM_NAME_LEN), 0) << i;
        ASSERT_EQ(memcmp(&at.cc[CC_MAXIMUM], &full.cc[CC_MAXIMUM], sizeof(double)), 0) << i;

        if (rec.cc[CC_COMPUTE] < 0.0)
            continue;
        _cycleCount whole = rec, wholeAt = rec;
        whole.index = wholeAt.index = 7;
        calcBottleNeckNNCycleCount(&whole);
        apmConvFinalIndexAt(&wholeAt, maximum);
        ASSERT_EQ(wholeAt.index, whole.index) << i;
    }
}

TEST(Pickers, CreateStoresInArgumentOrder) {
    _cycleCount r = Record();
    Cycles_Create(&r, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                  23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    EXPECT_EQ(r.cc[CC_KIP_TOTAL], 29);
    EXPECT_EQ(r.cc[CC_IMG_REQ_PUSH], 32);
    EXPECT_EQ(r.cc[CC_XBAR], 26);
    EXPECT_EQ(r.cc[CC_LP_WR], 21);
    // Image request push (32) is the largest; DQ arbitration (23) and
    // write-out (22) were below it.
    EXPECT_EQ(r.index, 31u);
    EXPECT_EQ(r.cc[CC_MAXIMUM], 32);
    EXPECT_STREQ(r.name, "ImgReqPush");
}

TEST(Pickers, FinalPickerOrderTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int slotA;
        double a;
        int slotB;
        double b;
        unsigned index;
    };
    const Case cases[] = {
        {CC_COMPUTE, 5, CC_COEF_DECODE, 5, 0},
        {CC_KIP_TOTAL, 5, CC_AXIBUS_RD, 5, 19}, // KIP-SRAM total comes before the AXI bus
        {CC_LP_RD, 9, CC_DDR_RD, 3, 27},
        {CC_LP_WR, 9, CC_DDR_RD, 3, 28},
        {CC_DQ_ARB, 9, CC_DDR_RD, 3, 2},
        {CC_BURST_COLLECTOR, 4, CC_KERNEL_RD, 4, 20},
    };
    for (const Case &c : cases) {
        _cycleCount r = Record();
        r.cc[c.slotA] = c.a;
        r.cc[c.slotB] = c.b;
        r.cc[CC_MAXIMUM] = -1;
        EXPECT_EQ(calcBottleNeckNNCycleCount(&r), std::max(c.a, c.b));
        EXPECT_EQ(r.index, c.index);
        EXPECT_EQ(r.cc[CC_MAXIMUM], -1) << "the final picker leaves the maximum alone";
    }
    _cycleCount r = Record();
    r.cc[CC_COMPUTE] = nan;
    r.cc[CC_DDR_RD] = 3;
    r.index = 99;
    calcBottleNeckNNCycleCount(&r);
    EXPECT_EQ(r.index, 99u) << "no component equals a NaN largest value";
}

TEST(Pickers, TPPickerOrderTable) {
    struct Case {
        int slotA;
        double a;
        int slotB;
        double b;
        unsigned index;
    };
    const Case cases[] = {
        {CC_CACHE_BANK_RD, 9, CC_COMPUTE, 1, 21}, {CC_DDR_WR, 4, CC_CACHE_CONTROLLER, 4, 9},
        {CC_LP_WR, 4, CC_LP_RD, 4, 17},           {CC_AXISRAM_TOTAL, 4, CC_DDR_RD, 4, 7},
        {CC_COMPUTE, 2, CC_DQ_ARB, 9, 0}, // not a TP component
    };
    for (const Case &c : cases) {
        _cycleCount r = Record();
        r.cc[c.slotA] = c.a;
        r.cc[c.slotB] = c.b;
        calcBottleNeckTPCycleCount(&r);
        EXPECT_EQ(r.index, c.index);
    }
    _cycleCount r = Record();
    r.cc[CC_CACHE_BANK_RD] = 9;
    EXPECT_EQ(calcBottleNeckTPCycleCount(&r), 9);
    EXPECT_EQ(r.cc[CC_MAXIMUM], 9);
}

TEST(Pickers, MultiCoreBandwidthScalesTheFirstEightFigures) {
    _apm_out_bandwidth bw;
    memset(&bw, 0, sizeof(bw));
    double *d = &bw.kernelDdrReadBytes;
    for (int i = 0; i < 10; ++i)
        d[i] = i + 1;
    bw.totalCycles = 5;
    getMPBandWidthInfo(&bw, 3);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d[i], 3.0 * (i + 1));
    EXPECT_EQ(bw.kipSramReadBytes, 9);
    EXPECT_EQ(bw.totalCycles, 5);
}

TEST(Transpose, SmallRules) {
    _inInfo in{0, 3, 1, 1, 0, 4, 0, 0};
    EXPECT_EQ(apmTensorBytes(&in), 1); // 12 bits rounded toward zero
    in = _inInfo{0, 4, 4, 1, 2, 8, 0, 0};
    EXPECT_EQ(ComputeCycleCountTrsp(&in), 1u);
    EXPECT_EQ(KIPSRAMWRBandWidthTrsp(100, &in), 0u);
    in.location = 0;
    EXPECT_EQ(KIPSRAMWRBandWidthTrsp(100, &in), 100u);
    EXPECT_EQ(ReadCycleCountTrsp(65), 2);
    EXPECT_EQ(ReadCycleCountTrsp(64), 1);
    EXPECT_DOUBLE_EQ(ComputeCycleCountTranspose(8, 8, 4, 8), 16.0);
    in = _inInfo{0, 65536, 65536, 2, 0, 8, 0, 0};
    EXPECT_EQ(apmTensorBytes(&in), INT32_MAX) << "an oversized tensor does not wrap negative";
}

} // namespace
