// Ninth-generation limit rules and helpers as pure-function tables with
// hand-worked values.
#include <string.h>

#include <gtest/gtest.h>

#include "arch_graph_internal.h"
#include "arch_limits_v9.h"
#include "npucost_fake.h"

namespace {

// Each case is v and the range left after pinning 4..16 to it: 20 is clamped to 16..16, 2 is
// raised to 4..4, and 9 gives 9..9.
TEST(LimitsV9, RangeCollapse) {
    struct Case {
        int64_t v, lo, hi;
    };
    for (const Case &c : {Case{20, 16, 16}, Case{2, 4, 4}, Case{9, 9, 9}, Case{4, 4, 4}}) {
        // The range must start afresh for each case because setManual narrows it through the
        // pointers; left at 16..16 by the first case, it could not yield the 4..4 of the second.
        int64_t lo = 4, hi = 16;
        setManual(&lo, &hi, c.v);
        EXPECT_EQ(lo, c.lo) << c.v;
        EXPECT_EQ(hi, c.hi) << c.v;
    }
}

TEST(LimitsV9, PoolingShapes) {
    struct Case {
        uint32_t off, size, stride, T, inX;
        bool valid;
    };
    // Neighbouring rows mostly change one argument to pin one edge. The first two differ only in
    // off, and the third is valid with T equal to inX at 16. The fourth shows that reaching inX is
    // not enough by itself: 7 of 7 with a size of 5 is refused.
    const Case cases[] = {
        {0, 3, 2, 14, 16, false}, {1, 3, 2, 14, 16, true}, {0, 3, 2, 16, 16, true},
        {0, 5, 1, 7, 7, false},   {0, 1, 1, 7, 9, true},   {0, 1, 2, 3, 9, false},
        {0, 1, 2, 4, 9, true},    {0, 2, 2, 2, 9, true},   {0, 2, 2, 3, 9, false},
        {0, 2, 1, 1, 9, false},   {0, 3, 1, 2, 9, false},  {0, 4, 3, 5, 9, true},
        {0, 8, 1, 1, 9, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isValidOutTileXY(c.off, c.size, c.stride, c.T, c.inX), c.valid)
            << c.off << " " << c.size << " " << c.stride << " " << c.T << " " << c.inX;
}

TEST(LimitsV9, RotatorWidths) {
    struct Case {
        uint32_t sixteen, segments, lines, maxTile, width;
    };
    // The first two rows differ only in maxTile, so 255 against 128 alone decides between 384 and
    // 352.
    const Case cases[] = {
        {1, 4, 3, 255, 384}, // the 192 exception, doubled
        {1, 4, 3, 128, 352}, {0, 4, 1, 128, 256}, {0, 8, 4, 128, 368},
        {1, 2, 1, 128, 224}, {0, 3, 1, 128, 256}, // 3 segments count as 4
        {0, 4, 2, 128, 256},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetRotatorOutWidth(c.sixteen, c.segments, c.lines, c.maxTile), c.width)
            << c.sixteen << " " << c.segments << " " << c.lines;
    // Clears the recorded text, since the check on printed() below compares the whole of it.
    npucost_fake::reset();
    // Two segments with one line have a width for 16-bit data (224 above) but none for 8-bit,
    // which returns 0 and prints the message.
    EXPECT_EQ(GetRotatorOutWidth(0, 2, 1, 128), 0u);
    EXPECT_EQ(npucost_fake::printed(),
              "rotator output width parameters exception: byte_bit_slice_type:8, "
              "max_segment_per_cycle:2, inline_per_cycle:1\n");
}

TEST(LimitsV9, PreProcessRotator) {
    struct Case {
        uint32_t T, H, sx, bits, segments, lines, lanes, kx, ky, W, limited;
    };
    // Each shape appears twice, with W at the needed width and one below it, so equality must pass
    // and one less must be limited.
    const Case cases[] = {
        // kx 3: A = 2 + 64 - 1 = 65, R = 4, m = 3, total 65 + 3 * 2 = 71.
        {16, 4, 1, 8, 4, 2, 64, 3, 3, 71, 0},
        {16, 4, 1, 8, 4, 2, 64, 3, 3, 70, 1},
        // kx 1, 16-bit: A = (32 << 1) + 64 = 128.
        {16, 4, 1, 16, 4, 2, 64, 1, 3, 128, 0},
        {16, 4, 1, 16, 4, 2, 64, 1, 3, 127, 1},
        // kx 2, stride 2: A = 15 + 64 = 79, R = 16, m = 6, + 3 * 16 = 127.
        {16, 8, 2, 8, 4, 1, 64, 2, 2, 127, 0},
        {16, 8, 2, 8, 4, 1, 64, 2, 2, 126, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(archnnePreProcessRotatorWidthLimit(c.T, c.H, c.sx, c.bits, c.segments, c.lines,
                                                     c.lanes, c.kx, c.ky, c.W),
                  c.limited)
            << c.T << " " << c.kx << " " << c.W;
}

TEST(LimitsV9, StridedRotatorAndPooling) {
    // g = min((5 + 31) / 5, 8 / 2) = 4: (4 * 2 - 2) * 12 + 60 + 18 = 150.
    EXPECT_EQ(RotatorOutWidthLimit(2, 10, 8, 12, 2, 150), 0u);
    EXPECT_EQ(RotatorOutWidthLimit(2, 10, 8, 12, 2, 149), 1u);
    // T above 65: g = 2, 2 * 12 + 78 = 102.
    EXPECT_EQ(RotatorOutWidthLimit(2, 70, 8, 12, 2, 101), 1u);
    // A width of 0 would fall short of the 150 computed above, so a result of 0 shows that the
    // rule does not apply when the first argument is 3. The next check does the same for a fifth
    // argument of 1.
    EXPECT_EQ(RotatorOutWidthLimit(3, 10, 8, 12, 2, 0), 0u);
    EXPECT_EQ(RotatorOutWidthLimit(2, 10, 8, 12, 1, 0), 0u);
    // T / 2 of 0: g 0, (0 - 2) * 12 + 78 = 54.
    EXPECT_EQ(RotatorOutWidthLimit(2, 1, 8, 12, 2, 53), 1u);
    EXPECT_EQ(RotatorOutWidthLimit(2, 1, 8, 12, 2, 54), 0u);

    EXPECT_EQ(archMaxPoolingEnhancementLimit(4, 4, 2, 2), 0u);
    EXPECT_EQ(archMaxPoolingEnhancementLimit(3, 4, 2, 2), 1u);
    EXPECT_EQ(archMaxPoolingEnhancementLimit(4, 1, 2, 3), 1u);
    EXPECT_EQ(archMaxPoolingEnhancementLimit(3, 3, 1, 3), 0u);

    _arch_perf_s p;
    memset(&p, 0, sizeof(p));
    p.padTop = p.padBottom = 1;
    p.poolingSize = 3;
    p.poolingStride = 1;
    p.subOutImageY = 5;
    // The 5 rows computed match subOutImageY, so the count is raised from 5 to 7.
    EXPECT_EQ(archnneGetValidInYSize(1, 5, 7, &p), 7u); // (2 + 5 - 3) / 1 + 1 = 5
    EXPECT_EQ(archnneGetValidInYSize(0, 5, 7, &p), 5u);
    // For 8 rows the same formula gives 8, not the 5 of subOutImageY, and the count is not cut to
    // 7.
    EXPECT_EQ(archnneGetValidInYSize(1, 8, 7, &p), 8u);
    // The 5 rows computed no longer match the 4 wanted, so the count stays 5.
    p.subOutImageY = 4;
    EXPECT_EQ(archnneGetValidInYSize(1, 5, 7, &p), 5u);
}

TEST(LimitsV9, AccumulationCheckAndMacs) {
    // 8 bytes against (64 + 8) / 4 = 18.
    EXPECT_EQ(archnneNNConvAddOverflowCheck2398Limit(0, 78, 8, 2, 2, 2, 64, 64), 1u);
    // Here 4 * 4 * 4 = 64 bytes exceed the 18, so nothing is limited.
    EXPECT_EQ(archnneNNConvAddOverflowCheck2398Limit(0, 89, 8, 4, 4, 4, 64, 64), 0u);
    EXPECT_EQ(archnneNNConvAddOverflowCheck2398Limit(1, 78, 8, 2, 2, 2, 64, 64), 0u);
    EXPECT_EQ(archnneNNConvAddOverflowCheck2398Limit(0, 1, 8, 2, 2, 2, 64, 64), 0u);

    _arch_perf_s p;
    memset(&p, 0, sizeof(p));
    p.outImageX = 2;
    p.outImageY = 3;
    p.outImageZ = 4;
    p.kernelX = p.kernelY = 3;
    // An odd depth that would show up at once if it leaked into the depth-wise product of 2 * 3 *
    // 4 * 3 * 3 = 216.
    p.kernelZ = 99;
    p.dimOfSplitZ = 1;
    p.target = ARCH_TARGET_NN;
    p.op = 72;
    EXPECT_EQ(archGetMac(&p), 216.0); // depth-wise: no kernel Z
    p.op = 1;
    EXPECT_EQ(archGetMac(&p), 216.0 * 99);
    p.dimOfSplitZ = 2;
    EXPECT_EQ(archGetMac(&p), 216.0 * 99 * 2);
    EXPECT_EQ(archGetMac(nullptr), 0.0);
}

TEST(LimitsV9, TuningTieBreak) {
    _arch_perf_s p;
    memset(&p, 0, sizeof(p));
    // The tile and kernel count held in p are the current best, 8 x 2 with 16 kernels; the
    // candidate's own come as arguments.
    p.outImageTileXSize = 8;
    p.outImageTileYSize = 2;
    p.kernelsPerCore = 16;
    p.subOutImageX = 32;
    p.subOutImageY = 8;
    p.subOutImageZ = 64;
    const _archModelCost_u64 best{1000, 100};
    // Taller tile (shape A), 5 cycles dearer: within 1024 cycles.
    EXPECT_TRUE(best_tune(best, {1005, 100}, &p, 8, 4, 16, 2, 0x20));
    EXPECT_FALSE(best_tune(best, {1005, 100}, &p, 8, 4, 16, 2, 0x99)); // other customer
    EXPECT_FALSE(best_tune(best, {3000, 100}, &p, 8, 4, 16, 2, 0x21)); // 2000 dearer
    // Wider tile dividing X (shape B).
    EXPECT_TRUE(best_tune(best, {1500, 100}, &p, 16, 2, 16, 2, 0x21));
    // Neither shape: narrower and fewer kernels.
    EXPECT_FALSE(best_tune(best, {1001, 100}, &p, 4, 2, 8, 2, 0x20));
    // Five cycles fewer of 100, weighted by 20, give -1, while 50 more bytes of 150 add only 0.33,
    // so the candidate wins despite its extra traffic.
    EXPECT_TRUE(archCostU64IsBetterOrSame(95, 150, 100, 100)); // -1 + 0.33 < 0
}

} // namespace
