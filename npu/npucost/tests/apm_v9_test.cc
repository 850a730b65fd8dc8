// Ninth-generation cost model: the tiling and cache rules and the small
// bandwidth rules by hand-computed tables, the fully specified components
// by hand, the convolution totals by their invariants, and physical sense
// as properties over random parameter blocks.
#include <math.h>

#include <random>

#include "apm_test_util.h"
#include "apm_v9.h"

namespace {

// A ninth-generation row: version 0x9200 (fast three-wide fix, image
// request rows not limited), four NN cores, coefficient decode 2, KIP-SRAM
// 64 bytes equivalent and 128 physical, three input lines per cycle.
class V9 : public ModelTest {
  protected:
    void SetUp() override {
        row.set(0, 0x9000);
        row.set(4, 0x9200);
        row.set(348, 128);
        row.set(460, 3);
        row.set(472, 2);
        row.set(340, 4);
        row.bit(596, 0); // image pop pipeline pause fixed
        init.chipID = 0x9000;
        init.chipVersion = 0x9200;
    }
};

// The shared 3x3 block with compression 0.5, 64 KiB of cache space and no
// stream-processor program.
_am_perf_param Conv3x3() {
    _am_perf_param p = Conv3x3Block();
    p.coefCompression = 0.5;
    p.cacheSpaceParam = 65536;
    p.plannerWords43[2] = 0xFFFFFFFFu;
    return p;
}

// The operation as the convolution entry hands it to the core.
struct OpFixture {
    _amp_context_internal work{};
    apmv9::Op op{};
    OpFixture(const _am_perf_param &p, const _apm_model *model) {
        work.p = p;
        work.poolingStride = p._poolingInfo.poolingStride;
        work.poolingSize = p._poolingInfo.poolingSize;
        const _apm_hwbug_features *hw = apmHw();
        op.work = &work;
        op.P = &work.p;
        op.hw = hw;
        op.model = model;
        op.init = apmInit();
        op.row = apmChipRow();
        op.tX = p.OutImageTileXSize;
        op.tY = p.OutImageTileYSize;
        op.kpc = p.KernelsPerCore;
        op.oX = p.OutImageX;
        op.oY = p.OutImageY;
        op.D = p.OutImageZ;
        op.kx = p.KernelX;
        op.ky = p.KernelY;
        op.kz = p.KernelZ;
        op.inX = p.InImageX;
        op.inY = p.InImageY;
        op.sx = op.sy = 1;
        op.poolStride = p._poolingInfo.poolingStride;
        op.poolSize = p._poolingInfo.poolingSize;
        op.cores = hw->nnCoreCount;
        op.inBits = p.inputDataSize;
        op.kBits = p.kernelDataSize;
        op.outBits = p.outputDataSize;
        op.cacheSpace = p.cacheSpaceParam;
        op.xydpX = p.xydp[0];
        op.xydpY = p.xydp[1];
        op.z = hw->nn_zdp3 ? 3 : 1;
        op.src = p.srcForm;
        op.dst = p.dstForm;
        op.cacheForm = p.cacheForm;
        op.interleave = p.interleaveMode;
        op.L = hw->lanes_per_conv;
        op.inStride = p.InImageX;
        op.inSlice = p.InImageX * p.InImageY;
        op.outStride = p.OutImageX;
        op.outSlice = p.OutImageX * p.OutImageY;
        apmv9::prepare(&op);
    }
};

double Region(const _apm_bw_cycle_cost &r, int i) {
    return apmv9::region(r, i);
}

// Every ninth-generation flag bit the cost model reads is set in one
// ninth-generation row of the chip table and clear in another.
TEST(V9ChipTable, EveryNinthGenerationBitIsSetInOneRowAndClearInAnother) {
    struct Key {
        unsigned id, version, product;
    };
    const Key rows[] = {{0x9000, 0x9000, 0x03090000},
                        {0x9000, 0x9100, 0x03090000},
                        {0x9000, 0x9111, 0x03090000},
                        {0x9000, 0x9200, 0x03090000},
                        {0x9400, 0x0000, 0x03094000}};
    struct Bit {
        unsigned offset, bit;
    };
    const Bit bits[] = {
        {564, 49}, {564, 50}, {564, 58}, {564, 59}, {572, 20}, {572, 27}, {572, 50}, {572, 51},
        {572, 52}, {572, 55}, {580, 1},  {580, 15}, {580, 19}, {580, 23}, {580, 34}, {580, 36},
        {588, 31}, {588, 33}, {588, 35}, {588, 36}, {588, 37}, {588, 44}, {588, 46}, {588, 53},
        {588, 57}, {588, 61}, {596, 0},  {596, 1},  {596, 3},  {596, 14}, {596, 17}, {596, 20},
        {596, 26}, {596, 44}, {604, 60}, {604, 63}, {612, 3},
    };
    for (const Bit &b : bits) {
        int set = 0, clear = 0;
        for (const Key &k : rows) {
            const void *row = apmFindChipRecord(k.id, k.version, k.product, 0, 0);
            ASSERT_NE(row, nullptr) << std::hex << k.version;
            (apmRowBit64(row, b.offset, b.bit) ? set : clear)++;
        }
        EXPECT_GT(set, 0) << "word " << b.offset << " bit " << b.bit;
        EXPECT_GT(clear, 0) << "word " << b.offset << " bit " << b.bit;
    }
}

// ---- rules ----

TEST_F(V9, InterleaveModeFollowsItsRule) {
    struct Case {
        unsigned a, b, c, flag, d, version, mode;
    };
    // M(a, b), and at or below 0x9110 the smaller of M(a, b) and
    // M(a + c - 1, b + 8). The rule gives 1 for (100, 128, 9, 0, 0): 100 is
    // above 128 >> 1.
    const Case cases[] = {
        {100, 128, 9, 0, 0, 0x9200, 1}, {100, 128, 9, 0, 0, 0x9100, 1},
        {30, 128, 3, 0, 0, 0x9200, 4},  {30, 128, 3, 0, 0, 0x9100, 4},
        {10, 128, 3, 0, 1, 0x9200, 8},  {10, 128, 3, 0, 1, 0x9100, 8},
        {16, 128, 3, 0, 1, 0x9200, 8},  {16, 128, 3, 0, 1, 0x9100, 4},
        {50, 128, 3, 0, 1, 0x9200, 2},  {40, 128, 3, 1, 0, 0x9200, 1},
        {20, 128, 3, 1, 1, 0x9200, 2},  {16, 128, 3, 1, 1, 0x9200, 4},
        {16, 128, 3, 1, 1, 0x9100, 2},
    };
    for (const Case &c : cases) {
        row.set(4, c.version);
        DestroyAPModel(model);
        Create();
        EXPECT_EQ(APMCalcImageInterleaveMode(c.a, c.b, c.c, c.flag, c.d), c.mode)
            << c.a << " " << c.b << " " << c.c << " " << c.flag << " " << c.d << " v" << std::hex
            << c.version;
    }
}

TEST_F(V9, FastXdp3Condition) {
    Create();
    ASSERT_EQ(APMGetBugFeatures().FASTXDP3_ONLY_IN_DEPTHWISE_FIX, 1u);
    struct Case {
        unsigned enable, kx, ky, bits, depthwise, disable;
        bool fast;
    };
    const Case cases[] = {
        {1, 3, 3, 8, 0, 0, true},   // 9 elements with the fix
        {1, 3, 2, 8, 0, 0, false},  // 6 elements
        {1, 3, 2, 8, 1, 0, true},   // depth-wise
        {0, 3, 3, 8, 1, 0, false},  // not enabled
        {1, 4, 4, 8, 1, 0, false},  // width not a multiple of 3
        {1, 6, 1, 8, 1, 0, true},   //
        {1, 3, 3, 16, 1, 0, false}, // 16-bit data
        {1, 3, 3, 8, 1, 1, false},  // disabled
    };
    for (const Case &c : cases)
        EXPECT_EQ(archPerfFastXDP3(c.enable, c.kx, c.ky, c.bits, c.depthwise, c.disable), c.fast)
            << c.kx << "x" << c.ky;
    for (unsigned kx = 1; kx < 40; ++kx) {
        if (kx % 3) {
            EXPECT_FALSE(archPerfFastXDP3(1, kx, 3, 8, 1, 0)) << kx;
        }
    }
    row.set(4, 0x9000); // before the fix, only depth-wise qualifies
    DestroyAPModel(model);
    Create();
    EXPECT_FALSE(archPerfFastXDP3(1, 3, 3, 8, 0, 0));
    EXPECT_TRUE(archPerfFastXDP3(1, 3, 3, 8, 1, 0));
}

TEST(V9Rules, OneByOneConditions) {
    struct Case {
        unsigned kx, ky, poolSize, s2, outX, tileX, expand, addMerge, op;
        bool reshape, conv1x1;
    };
    const Case cases[] = {
        {1, 1, 1, 0, 32, 32, 0, 0, 1, true, true},   // whole-row 1x1 convolution
        {1, 1, 1, 0, 32, 16, 0, 0, 32, false, true}, // tile narrower; deconvolution
        {1, 1, 2, 0, 32, 32, 0, 0, 1, false, true},  // pooled
        {1, 1, 1, 1, 32, 32, 0, 0, 1, false, true},  // stride-2 compute
        {1, 1, 1, 0, 32, 32, 1, 0, 1, true, false},  // kernel depth expanded
        {1, 1, 1, 0, 32, 32, 0, 1, 7, true, true},   // tensor-add merge
        {1, 1, 1, 0, 32, 32, 0, 0, 7, true, false},  // other operator
        {3, 1, 1, 0, 32, 32, 0, 0, 1, false, false}, // not 1x1
    };
    for (const Case &c : cases) {
        _amp_context_internal w{};
        w.p.KernelX = c.kx;
        w.p.KernelY = c.ky;
        w.poolingSize = c.poolSize;
        w.p.poolStride2Compute = c.s2;
        w.p.OutImageX = c.outX;
        w.p.expandKernelZ = c.expand;
        w.p.tensorAddMerge = c.addMerge;
        w.p.tpOperation = c.op;
        EXPECT_EQ(conv1x1_HW_reshape_is_applied(&w, c.tileX), c.reshape);
        EXPECT_EQ(is_conv1x1(&w), c.conv1x1);
    }
    EXPECT_FALSE(is_conv1x1(nullptr));
}

// K = 3 x 3 x 16 x 32 x 0.5 = 2304 bytes; the non-ideal size packs 8
// kernels per core in rows of 128 bytes: ceil(576 / 128) x 128 x 4 = 2560,
// times 1.05 + 0.5 x 0.2 / 0.98.
TEST_F(V9, KernelCachePercentageTable) {
    const double N = 2560.0 * (1.05 + 0.5 * 0.19999999999999996 / 0.98);
    struct Case {
        bool partialFixed, fullFixed;
        unsigned cache;
        double share;
    };
    const Case cases[] = {
        {true, false, 1024, 1024.0 / 2304.0}, // no interleave bug: the ideal size
        {true, false, 4096, 1.0},
        {false, false, 1024, 1024.0 / N}, // both bugs: the non-ideal size
        {false, false, 4096, 1.0},
        {false, true, 4096, 1.0},        // fits: the ideal size
        {false, true, 1024, 1024.0 / N}, // does not fit: the non-ideal size
        {false, true, 0, 0.0},
    };
    for (const Case &c : cases) {
        row.bit(588, 61, c.partialFixed);
        row.bit(596, 1, c.fullFixed);
        DestroyAPModel(model);
        Create();
        _am_perf_param p = Conv3x3();
        _apm_out_bandwidth bw{};
        _apm_out_result res{};
        APMCalcNNCycleCountBandWidth(model, &p, &bw, &res);
        double cached = -1, size = -1;
        const double share = APMCalcKernelCachePercentage(3, 3, 16, 32, 4, c.cache, &cached, &size);
        EXPECT_NEAR(share, c.share, 1e-12) << c.cache;
        EXPECT_EQ(size, 2304.0);
        EXPECT_LE(share, 1.0);
    }
    // A fully compressed kernel (compression 1): 9 x 16 x 8 = 1152 bytes a
    // core, 9 rows of 128, times 4 cores and 1.05.
    const _am_perf_param p = Conv3x3();
    EXPECT_NEAR(apmv9::ComputeKernelNonIdealCache(&p, 3, 3, 16, 32, 4, 1.0), 4608.0 * 1.05, 1e-9);
}

TEST_F(V9, NumOfKernelTable) {
    Create();
    struct Case {
        const char *what;
        unsigned p[16];
        int q[5];
        unsigned p22, p23, expect;
    };
    // p1..p16: tile X, Y, depth, accumulation, cores, interleave, Z width,
    // kernel X, Y, per-type cores, Z mode, bits, lanes, pool size, stride,
    // pads; q: depthwise, merged, fix, unused, fp16 input.
    const Case cases[] = {
        {"3x3 Z mode: eight per core",
         {16, 8, 64, 64, 4, 1, 3, 3, 3, 0, 1, 8, 64, 1, 1, 0},
         {0, 0, 0, 0, 0},
         1,
         0,
         8},
        {"1x1 without Z mode",
         {16, 8, 64, 64, 4, 1, 3, 1, 1, 0, 0, 8, 64, 1, 1, 0},
         {0, 0, 0, 0, 0},
         1,
         0,
         16},
        {"no kernels",
         {16, 8, 0, 64, 4, 1, 3, 3, 3, 0, 1, 8, 64, 1, 1, 0},
         {0, 0, 0, 0, 0},
         1,
         0,
         0},
        {"large depth: 127 cap, spread over groups",
         {1, 1, 1000, 4096, 4, 1, 3, 3, 3, 0, 0, 8, 64, 1, 1, 0},
         {0, 0, 0, 0, 0},
         1,
         0,
         125},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(APMCalcNumOfKernel(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7],
                                     c.p[8], c.p[9], c.p[10], c.p[11], c.p[12], c.p[13], c.p[14],
                                     c.p[15], c.q[0], c.q[1], c.q[2], c.q[3], c.q[4], c.p22, c.p23),
                  c.expect)
            << c.what;
    }
    // Shortcut flag: ceil(depth / cores); depth-wise single-kernel flag: 1.
    row.bit(580, 36);
    row.bit(564, 49);
    DestroyAPModel(model);
    Create();
    EXPECT_EQ(
        APMCalcNumOfKernel(16, 8, 64, 64, 4, 1, 3, 3, 3, 0, 1, 8, 64, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1),
        16u);
    EXPECT_EQ(
        APMCalcNumOfKernel(16, 8, 64, 64, 4, 1, 3, 3, 3, 0, 1, 8, 64, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0),
        1u);
    // Without the shortcut (a bypassed core), the count never exceeds 127.
    row.bit(580, 36, false);
    DestroyAPModel(model);
    Create();
    std::mt19937 rng(9);
    for (int i = 0; i < 2000; ++i) {
        auto u = [&](unsigned hi) { return std::uniform_int_distribution<unsigned>(0, hi)(rng); };
        const unsigned k = APMCalcNumOfKernel(
            u(300), u(300), u(5000), u(8192), u(16), u(8), u(6), u(7), u(7), u(2), u(1), u(32),
            u(256), u(3), u(3), u(1), int(u(1)), int(u(1)), int(u(1)), 0, int(u(1)), u(3), u(3));
        EXPECT_LE(k, 127u);
    }
}

TEST(V9Bandwidth, CrossbarAndRequestPushTables) {
    struct Case {
        uint32_t a, b, c, d;
        double cycles;
    };
    const Case cases[] = {
        {16, 4, 64, 3, 2.0}, // ceil(64 / 16) = 4 is not a multiple of 3: no fraction
        {4, 4, 16, 1, 4.0},  // one pass of 4
        {3, 4, 8, 1, 6.0},   // fraction 1/3 on one full pass, 2 for the rest
        {3, 4, 8, 2, 3.0},   // 3 mod 2: the fraction is dropped
        {0, 4, 8, 2, 0.0},   // empty tile
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(apmv9::NNGetXbar2DCycleCount(c.a, c.b, c.c, c.d), c.cycles)
            << c.a << "," << c.b << "," << c.c << "," << c.d;
}

// The closed form of the average bursts a row touches against a walk over
// every start.
TEST(V9Bandwidth, AverageBurstsPerRowMatchesAWalk) {
    std::mt19937 rng(64);
    for (int i = 0; i < 3000; ++i) {
        const uint32_t burst = 1u << std::uniform_int_distribution<int>(0, 9)(rng);
        const uint32_t step = std::uniform_int_distribution<uint32_t>(0, 1000)(rng);
        const uint32_t start = std::uniform_int_distribution<uint32_t>(0, 1000)(rng);
        const uint32_t len = std::uniform_int_distribution<uint32_t>(1, 2000)(rng);
        const uint32_t g = gcd(step % burst, burst);
        double sum = 0.0;
        for (uint32_t j = 0; j < burst / g; ++j)
            sum += ceil(double((start + uint64_t(j) * g) % burst + len) / burst);
        EXPECT_NEAR(apmv9::avgBurstsPerRow(len, step, start, burst), sum / (burst / g), 1e-12)
            << len << " " << step << " " << start << " " << burst;
    }
    EXPECT_EQ(apmv9::avgBurstsPerRow(0.0, 3, 0, 64), 0.0);
    EXPECT_EQ(apmv9::avgBurstsPerRow(64.0, 64, 0, 64), 1.0);
    EXPECT_NEAR(apmv9::avgBurstsPerRow(100.0, 7, 0, 0xFFFFFFFFu), 1.0, 1e-7); // no walk
}

// Windows walked through a span from phases spread over the burst, by
// hand: (width, unit, step, span, count) and the average bytes per access.
TEST(V9Bandwidth, PartialAlignedAccessTable) {
    struct Case {
        const char *id;
        uint32_t width, unit, step, span, count, firstWord;
        double bytes;
    };
    const Case cases[] = {
        // limit 127: one access, 100 bytes from 0 touch 2 bursts.
        {"one access", 100, 64, 128, 100, 1, 0, 128.0},
        // limit 8 + 53 - 60 - 1 = 0: one step is walked, not none; phases 0
        // and 32 end at 53 (1 burst) and 85 (2 bursts).
        {"limit zero walks a step", 60, 64, 8, 53, 2, 0, 96.0},
        // limit 47: accesses at 0, 16, 32 per phase; phase 0 ends at 32,
        // 48, 64 (1, 1, 1), phase 32 at 64, 80, 32 (1, 2, 1): 7 / 6 bursts.
        {"walk over two phases", 32, 64, 16, 64, 2, 0, 7.0 / 6.0 * 64.0},
        // 200 bytes end past two bursts: 3 by the 1-2-3 rule, 4 otherwise.
        {"1-2-3 rule", 200, 64, 256, 200, 1, 1, 192.0},
        {"ceil without it", 200, 64, 256, 200, 1, 0, 256.0},
        // The second window starts past the span (200 - 50 bytes left is
        // negative): its end before the burst counts no burst.
        {"window past the span", 10, 64, 200, 50, 1, 0, 32.0},
        // A zero step makes one access per phase instead of an endless walk.
        {"zero step", 10, 64, 0, 20, 1, 0, 64.0},
        {"no burst", 10, 0, 4, 20, 1, 0, 0.0},
    };
    for (const Case &c : cases) {
        _amp_context_internal work{};
        work.p.transposeChannels[0] = c.firstWord;
        EXPECT_DOUBLE_EQ(
            apmv9::_calcPartialAlignedBW(&work, c.width, c.unit, c.step, c.span, c.count), c.bytes)
            << c.id;
    }
    _amp_context_internal work{};
    EXPECT_TRUE(std::isnan(apmv9::_calcPartialAlignedBW(&work, 10, 64, 4, 20, 0)))
        << "a count of 0 has no access";
}

// Plane and row walks of the 3-D input read, by hand: (offset, width, rows,
// step, length, row pitch, plane pitch, unit, planes).
TEST(V9Bandwidth, ThreeDimensionalInputTable) {
    struct Case {
        const char *id;
        int32_t offset;
        uint32_t width, rows, step, length, rowPitch, planePitch, unit, planes;
        double bytes;
    };
    const Case cases[] = {
        // Row 0 ends at 16, 32 (1, 1); row 1 starts at 40: ends 56, 72
        // (1, 2): 5 bursts over 4 accesses.
        {"rows", 0, 16, 2, 16, 32, 40, 0, 64, 1, 80.0},
        // Plane 0 starts at 0 (1 burst), plane 1 at 96 mod 64 = 32 (2).
        {"planes", 0, 64, 1, 64, 64, 64, 96, 64, 2, 96.0},
        // From -8: ends -4 and 0 count no burst, the last ends at 4: 1 / 3.
        {"negative end", -8, 4, 1, 4, 12, 0, 0, 64, 1, 64.0 / 3.0},
        // From -8 with wider accesses: ends 8, 16, 16: one burst each.
        {"negative start", -8, 16, 1, 8, 24, 0, 0, 64, 1, 64.0},
        // A zero step makes one access per row.
        {"zero step", 0, 100, 2, 0, 100, 64, 0, 64, 1, 128.0},
        {"no burst", 0, 16, 2, 16, 32, 40, 0, 0, 1, 0.0},
    };
    for (const Case &c : cases) {
        _amp_context_internal work{};
        work.p.inputOffset = uint32_t(c.offset);
        EXPECT_DOUBLE_EQ(apmv9::_calc3DInBandwidth(&work, c.width, c.rows, c.step, c.length,
                                                   c.rowPitch, c.planePitch, c.unit, c.planes),
                         c.bytes)
            << c.id;
    }
    _amp_context_internal work{};
    EXPECT_TRUE(std::isnan(apmv9::_calc3DInBandwidth(&work, 16, 0, 16, 32, 40, 0, 64, 1)));
    EXPECT_TRUE(std::isnan(apmv9::_calc3DInBandwidth(&work, 16, 2, 16, 32, 40, 0, 64, 0)));
}

// One access per row over a whole period of row starts averages what the
// closed form of the tile read counts per row.
TEST(V9Bandwidth, ThreeDimensionalWalkAgreesWithTheRowAverage) {
    std::mt19937 rng(9);
    _amp_context_internal work{};
    for (int i = 0; i < 500; ++i) {
        const uint32_t unit = 16u << std::uniform_int_distribution<int>(0, 4)(rng);
        const uint32_t width = std::uniform_int_distribution<uint32_t>(1, 700)(rng);
        const uint32_t pitch = std::uniform_int_distribution<uint32_t>(0, 2000)(rng);
        const uint32_t rows = unit / gcd(pitch % unit, unit);
        const double walk =
            apmv9::_calc3DInBandwidth(&work, width, rows, width, width, pitch, 0, unit, 1);
        EXPECT_NEAR(walk, apmv9::avgBurstsPerRow(width, pitch, 0, unit) * unit, 1e-9)
            << width << " " << pitch << " " << unit;
    }
}

// Burst counts split by size, by hand (see each case).
TEST(V9Bandwidth, BurstSplitTable) {
    struct Case {
        const char *id;
        uint32_t rowBytes, rowPitch, xydp;
        int single;
        double n64, n128;
        double out[3];
    };
    const Case cases[] = {
        // 100-byte rows on 128-byte starts: 2 bursts of 64 each, 10 rows;
        // the 128-byte read touches one block per row: all in one burst.
        {"short rows in one block", 100, 128, 0, 0, 20.0, 10.0, {0.0, 10.0, 0.0}},
        // 100-byte rows back to back: 2.5 bursts of 64 per row (starts in
        // steps of 4 mod 64), 10 rows; 1.5 blocks of 128 per row: half the
        // rows in one 128-byte burst, the rest 12.5 -> 13 bursts of 64.
        {"short rows across blocks", 100, 100, 0, 0, 25.0, 15.0, {13.0, 5.0, 0.0}},
        // Aligned 512-byte rows: two full 256-byte bursts each.
        {"aligned long rows", 512, 512, 0, 0, 80.0, 40.0, {0.0, 0.0, 20.0}},
        // 320-byte rows: starts 0, 64, 128, 192 mod 256 hold 1, 0, 0, 1
        // full 256-byte bursts (0.5 a row); the other 192 bytes a row
        // average 1.5 bursts of 128.
        {"aligned 320-byte rows", 320, 320, 0, 0, 50.0, 30.0, {0.0, 15.0, 5.0}},
        // Three 96-byte rows a span: 288 bytes on starts 0 and 32 touch 5
        // bursts of 64 with 4 full (one partial: 12 spans, 12 bursts);
        // 0.375 full 256-byte bursts a span (4.5 -> 5); 1920 bytes left.
        {"three rows a span", 96, 96, 0, 1, 60.0, 30.0, {12.0, 15.0, 5.0}},
        // Two rows a span with an XY dot-product size: 192 bytes on 64-byte
        // starts hold no full 256-byte burst, all in 128-byte bursts.
        {"two rows a span", 96, 96, 1, 1, 60.0, 30.0, {0.0, 30.0, 0.0}},
        {"nothing read", 512, 512, 0, 0, 0.0, 0.0, {0.0, 0.0, 0.0}},
    };
    for (const Case &c : cases) {
        _amp_context_internal work{};
        work.p.xydp[0] = c.xydp;
        double out[3] = {-1.0, -1.0, -1.0};
        apmv9::SeparateBurstcountBySize(&work, &c.n64, &c.n128, {c.rowBytes, c.rowPitch}, &out[0],
                                        &out[1], &out[2], c.single);
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(out[k], c.out[k]) << c.id << " class " << k;
    }
}

// The per-burst image read keeps the bytes of the 64-byte read (within the
// rounding of each class up to whole bursts) and its columns their shares.
TEST_F(V9, ImageReadByBurstSize) {
    Create();
    _amp_context_internal work{};
    work.p = Conv3x3();
    work.p.InImageX = 258; // 256-byte rows of 8-bit data after a 3-wide kernel
    work.p.OutImageX = 256;
    work.p.OutImageTileXSize = 254;
    work.tilesX = 2;
    work.tilesY = 4;
    const apmv9::ImageGeometry g{254, 8, 4, 3, 3, 16, 256, 32, 32, 258, 34, 4, 8, 258, 258 * 34, 0};
    _arch_model_bw_byburst_type b{};
    apmv9::ImageReadBandWidth_By_BurstSize(&work, g, 0, 0.0, 1, &b);
    apmv9::ImageGeometry g64 = g;
    g64.unit = 64;
    const double all64 = apmv9::ImageReadBandWidth(&work, g64, 0, 0.0, nullptr, nullptr);
    const double sum = b.bytes[0][0] + b.bytes[1][0] + b.bytes[2][0];
    EXPECT_GE(sum, all64);
    EXPECT_LE(sum, all64 + 64.0 + 128.0 + 256.0);
    EXPECT_GT(b.bytes[2][0], 0.0) << "256-byte rows are read in 256-byte bursts";
    for (int c = 0; c < 3; ++c) {
        EXPECT_LE(b.bytes[c][1], b.bytes[c][0]);
        // 4 kernels a core on 4 cores cover half the 32 kernels.
        EXPECT_DOUBLE_EQ(b.bytes[c][2], b.bytes[c][0] * 0.5);
        EXPECT_DOUBLE_EQ(b.bytes[c][3], b.bytes[c][0] - b.bytes[c][2]);
    }
}

TEST_F(V9, ImageRequestPushes) {
    Create();
    // X = 8, rows per request min(ceil(64 / 8), 4) = 4; 40 elements:
    // ceil(40 / 32) x ceil(40 / 64) = 2 pushes, times 16 planes.
    EXPECT_DOUBLE_EQ(apmv9::ImageReadReqPush_Tile3D(1, 1, 0, 8, 8, 5, 4, 64, 64, 1.0, 16, 1, 0),
                     32.0);
    // A = 0: eight rows per request; B = 0 uses I: ceil(40 / 64) x 1.
    EXPECT_DOUBLE_EQ(apmv9::ImageReadReqPush_Tile3D(0, 0, 0, 8, 8, 5, 4, 64, 64, 1.0, 16, 1, 0),
                     16.0);
    // Neither: ceil(F / min(G, ceil(I / X))) = ceil(5 / 4).
    EXPECT_DOUBLE_EQ(apmv9::ImageReadReqPush_Tile3D(1, 1, 1, 8, 8, 5, 4, 64, 64, 1.0, 16, 1, 0),
                     32.0);
}

// Transpose cycles over group sizes 0 to 40: finite, not negative, and the
// hand-worked sizes of the interleave table.
TEST_F(V9, TransposeCyclesOverGroupSizes) {
    Create();
    for (uint32_t g = 0; g <= 40; ++g) {
        _inInfo in{g, 4, 4, 2, 0, 8, 0, 0};
        _outInfo out{g, 4, 4, 2, 0, 8, 0, 0};
        const double c = apmV9TransposeCycles(&in, &out);
        EXPECT_TRUE(std::isfinite(c)) << g;
        EXPECT_GE(c, 0.0) << g;
    }
    struct Case {
        uint32_t g, x;
        double cycles;
    };
    const Case cases[] = {
        {0, 4, 0.0},   // no channels
        {1, 4, 128.0}, // lanes min(3, 2) x 2 = 4: ceil(16 x 16 / 4) = 64, twice
        {4, 8, 128.0}, // lanes 8: ceil(16 x 32 / 8) = 64, twice
        {32, 4, 32.0}, // F 2, blocks 64, lanes 128 >> 2: 2 x 2 x 2 x 4
        {33, 4, 64.0}, // F 1, blocks 33: 2 x 4 x 4 x ceil(33 / 32)
    };
    for (const Case &c : cases) {
        _inInfo in{c.g, c.x, 4, 2, 0, 8, 0, 0};
        _outInfo out{c.g, c.x, 4, 2, 0, 8, 0, 0};
        EXPECT_DOUBLE_EQ(apmV9TransposeCycles(&in, &out), c.cycles) << c.g;
    }
}

TEST_F(V9, TransposeTrafficAndBottleneck) {
    Create();
    _am_perf_param p = Conv3x3();
    _inInfo in{1, 64, 16, 4, 0, 8, 0, 0};
    _outInfo out{1, 16, 64, 4, 2, 8, 0, 0};
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    const double total = APMNNTransposeCycleCountBandWidth(model, &p, &in, &out, &bw, &res);
    // 4 planes of 16 aligned rows of 64 bytes, plus 256 bytes of command.
    EXPECT_EQ(bw.ddrReadBytes, 4096.0 + 256.0);
    EXPECT_EQ(bw.inImageDdrReadBytes, 4096.0);
    EXPECT_GT(bw.kipSramWriteBytes, 0.0);
    EXPECT_EQ(bw.ddrWriteBytes, 0.0);
    EXPECT_EQ(total, res.overallCC);
    EXPECT_EQ(total, bw.totalCycles);
    // The DDR read (4352 / 16 = 272 cycles) is the largest component.
    EXPECT_DOUBLE_EQ(res.ddrRdCC, 272.0);
    EXPECT_GE(total, res.TransposeCC);
    if (total == res.ddrRdCC) {
        EXPECT_EQ(res.bottleneck, 8u);
    }
}

// ---- fully specified components ----

TEST_F(V9, ComputeOnTheZDotProductPath) {
    row.bit(580, 1); // packing only when pooled
    Create();
    struct Case {
        const char *what;
        void (*bend)(_am_perf_param &);
        bool packed;
        double compute;
    };
    // 2 x 4 tiles of 16 x 8, 32 kernels of 3x3x16 in groups of 4 x 4 cores,
    // ratio 0.8. Unpacked: u = 4, a tile row of 16 x 8 over 64 lanes costs
    // 4 x 2, U = 4 rows x 8 = 32; C = 32 x 144 x 32 x 0.8 x 2 / 4 x 8 / 32.
    const Case cases[] = {
        {"3x3", [](_am_perf_param &) {}, false, 14745.6},
        {"3x3 pooled 2x2 without pads (not packed)",
         [](_am_perf_param &p) { p._poolingInfo.poolingSize = p._poolingInfo.poolingStride = 2; },
         false, 32.0 * 144 * 32 * 0.8 * 2 / 4 * 8 / 32},
        {"3x3 pooled 2x2 with pads (packed)",
         [](_am_perf_param &p) {
             p._poolingInfo.poolingSize = p._poolingInfo.poolingStride = 2;
             p._poolingInfo.packedPads = 1;
         },
         true, 0.0},
        {"depth-wise", [](_am_perf_param &p) { p.depthwiseKernel = 1; }, false,
         32.0 * 9 * 32 * 2 / 4 * 8 / 32},
        {"expanded kernel depth", [](_am_perf_param &p) { p.expandKernelZ = 1; }, false, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _am_perf_param p = Conv3x3();
        c.bend(p);
        OpFixture f(p, model);
        EXPECT_EQ(f.op.packed, c.packed);
        if (!c.packed) {
            EXPECT_NEAR(apmv9::computeCycles(f.op), c.compute, 1e-9 * (1 + c.compute));
        }
    }
    // Packed: u x ceil(th / interleave) per tile row. Pooling 2/2 keeps the
    // tile (16 + 2 - 2): U = 4 x 32, C = 128 x 144 x 32 x 0.8 x 2 / 4 x 8 / 32.
    _am_perf_param p = Conv3x3();
    p._poolingInfo.poolingSize = p._poolingInfo.poolingStride = 2;
    p._poolingInfo.packedPads = 1;
    OpFixture f(p, model);
    EXPECT_NEAR(apmv9::computeCycles(f.op), 58982.4, 1e-6);
}

TEST_F(V9, EventComponentsByHand) {
    row.set(464, 2);  // interconnect
    row.bit(580, 34); // stream processor
    Create();
    _am_perf_param p = Conv3x3();
    OpFixture f(p, model);
    ASSERT_EQ(f.op.tilesX, 2u);
    ASSERT_EQ(f.op.tilesY, 4u);
    ASSERT_DOUBLE_EQ(f.op.zs, 0.5);
    ASSERT_EQ(f.op.G, 2u);

    // Data-queue arbitration: G x kz x tiles x 8 (slow arbitration).
    const _apm_bw_cycle_cost dq = apmv9::dqArbitration(f.op);
    EXPECT_DOUBLE_EQ(dq.total, 2.0 * 16 * 2 * 4 * 8);
    EXPECT_DOUBLE_EQ(Region(dq, 0), 2048.0 * 0.5 * 0.25 * 0.5);
    EXPECT_DOUBLE_EQ(Region(dq, 1), 256.0 - 128.0);
    EXPECT_DOUBLE_EQ(Region(dq, 2), 1024.0 - 128.0);
    EXPECT_DOUBLE_EQ(Region(dq, 3), 2048.0 - 128.0 - 128.0 - 896.0);
    _am_perf_param kip = p;
    kip.srcForm = 2;
    EXPECT_EQ(apmv9::dqArbitration(OpFixture(kip, model).op).total, 0.0);

    // Coefficient decode: r x kx x ky x kz x D x tiles / (rate x cores).
    EXPECT_NEAR(apmv9::coefDecode(f.op).total, 0.8 * 9 * 16 * 32 * 8 / (2.0 * 4), 1e-9);
    _am_perf_param dw = p;
    dw.depthwiseKernel = 1;
    EXPECT_NEAR(apmv9::coefDecode(OpFixture(dw, model).op).total, 0.8 * 9 * 32 * 8 / 8.0, 1e-9);
    _am_perf_param bypass = p;
    bypass.expandKernelZ = 1;
    EXPECT_EQ(apmv9::coefDecode(OpFixture(bypass, model).op).total, 0.0);

    // Interconnect: 1 x ceil(128 / 64) x 8 tiles x 16 x 64 x 2 groups bytes
    // at 1/192 cycle per byte (single precision); none for depth-wise.
    EXPECT_DOUBLE_EQ(apmv9::interconnect(f.op).total, 32768.0 * double(1.0f / 192.0f));
    EXPECT_EQ(apmv9::interconnect(OpFixture(dw, model).op).total, 0.0);

    // Stream processor: ceil(16 x 8 / 4) x 32 x 8 tiles x loops + counts + 3.
    struct Sp {
        uint32_t id, words[5], collapsed, divisor;
        double cycles;
    };
    const Sp programs[] = {
        {0xFFFFFFFFu, {0, 0, 0, 0, 0}, 0, 0, 0.0},
        {1, {0, 0, 0, 0, 0}, 0, 0, 32.0 * 32 * 8 * 2 + 6 + 3},
        {14, {0, 0, 0, 0, 0}, 0, 0, 32.0 * 32 * 8 * 1 + 13 + 3},
        {1, {0, 0, 0, 0, 0}, 1, 0, 4.0 * 8 * 32 * 8 * 2 + 6 + 3},
        {5, {5, 1, 3, 2, 4}, 0, 2, 32.0 * 32 * 8 * 1 + 5 + 1 + 2 + 4 + 3},
        {7, {0, 0, 0, 0, 0}, 0, 0, 3.0},
    };
    for (const Sp &s : programs) {
        _am_perf_param q = p;
        q.plannerWords43[2] = s.id;
        for (int i = 0; i < 5; ++i)
            q.plannerWords43[3 + i] = s.words[i];
        q.plannerWords43[8] = s.collapsed;
        q.plannerWords43[9] = s.divisor;
        EXPECT_DOUBLE_EQ(apmv9::streamProcessorCycles(OpFixture(q, model).op), s.cycles) << s.id;
    }
}

// ---- the convolution's totals ----

void CheckInvariants(const Costed &r, const char *what) {
    SCOPED_TRACE(what);
    const _apm_out_result &s = r.res;
    ASSERT_NE(r.total, APM_COST_REFUSED);
    EXPECT_EQ(r.total, r.bw.totalCycles);
    EXPECT_EQ(r.total, s.overallCC);
    const double cases[4] = {s.cyclesTile0Vzgroup0, s.cyclesTile0RestVzgroup0,
                             s.cyclesRestTileVzgroup0, s.cyclesRestTileRestVzgroup0};
    const unsigned idx[4] = {s.BottleneckTile0Vzgroup0, s.BottleneckTile0RestVzgroup0,
                             s.BottleneckRestTileVzgroup0, s.BottleneckRestTileRestVzgroup0};
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        const _cycleCount &t = s.tileCases[i];
        EXPECT_EQ(t.cc[CC_MAXIMUM], cases[i]);
        EXPECT_EQ(t.index, idx[i]);
        for (int slot : {CC_COMPUTE, CC_DDR_RD, CC_DDR_WR, CC_AXISRAM_RD, CC_AXIBUS_TOTAL,
                         CC_KIP_RD, CC_KIP_WR, CC_KIP_TOTAL, CC_INTERNAL_WR, CC_KERNEL_RD,
                         CC_IMAGE_RD, CC_XBAR, CC_DQ_ARB, CC_COEF_DECODE, CC_STREAM})
            EXPECT_LE(t.cc[slot], cases[i]) << "slot " << slot << " region " << i;
        sum += cases[i];
    }
    // Write components never load the first tile of the first group.
    for (int slot : {CC_DDR_WR, CC_AXISRAM_WR, CC_AXIBUS_WR, CC_KIP_WR, CC_INTERNAL_WR, CC_STREAM,
                     CC_BURST_COLLECTOR, CC_LP_WR})
        EXPECT_EQ(s.tileCases[0].cc[slot], 0.0) << "slot " << slot;
    EXPECT_DOUBLE_EQ(r.total, sum + s.overHeadsCC + 100.0);
    EXPECT_EQ(r.bw.bwFlag, sum == s.computeCC ? 1u : 0u);
    EXPECT_GE(s.overHeadsCC, 0.0);
}

TEST_F(V9, ConvolutionTotalsKeepTheirInvariants) {
    row.set(464, 2);
    Create();
    struct Case {
        const char *what;
        void (*bend)(_am_perf_param &);
    };
    const Case cases[] = {
        {"3x3 from DDR", [](_am_perf_param &) {}},
        {"1x1", [](_am_perf_param &p) { p.KernelX = p.KernelY = 1; }},
        {"XY dot product", [](_am_perf_param &p) { p.xydp[0] = p.xydp[1] = 3; }},
        {"AXI-SRAM image and kernels", [](_am_perf_param &p) { p.srcForm = p.cacheForm = 1; }},
        {"KIP-SRAM image, output to KIP", [](_am_perf_param &p) { p.srcForm = p.dstForm = 2; }},
        {"depth-wise", [](_am_perf_param &p) { p.depthwiseKernel = 1; }},
        {"merged depth-wise", [](_am_perf_param &p) { p.mergedDepthwise = 1; }},
        {"fully connected", [](_am_perf_param &p) { p.fullyConnected = 1; }},
        {"stream-processor program", [](_am_perf_param &p) { p.plannerWords43[2] = 3; }},
        {"small batch", [](_am_perf_param &p) { p.tpSerialized = 0; }},
    };
    for (const Case &c : cases) {
        _am_perf_param p = Conv3x3();
        c.bend(p);
        const Costed r = Cost(model, p);
        CheckInvariants(r, c.what);
        EXPECT_GT(r.total, 100.0) << c.what;
    }
}

TEST_F(V9, SmallBatchDropsTheStartAndDrain) {
    row.bit(572, 50); // small batch enable
    Create();
    const Costed r = Cost(model, Conv3x3());
    CheckInvariants(r, "small batch");
    EXPECT_EQ(r.res.overHeadsCC, 0.0); // no XY dot product either
    _am_perf_param serial = Conv3x3();
    serial.tpSerialized = 1;
    EXPECT_GT(Cost(model, serial).res.overHeadsCC, 0.0);
}

TEST(V9Bottleneck, TiesGoToTheEarlierEntry) {
    struct Case {
        int a, b;
        unsigned index;
    };
    const Case cases[] = {
        {CC_COMPUTE, CC_DDR_RD, 0},          {CC_AXIBUS_RD, CC_AXISRAM_RD, 6},
        {CC_DDR_WR, CC_KIP_RD, 9},           {CC_LP_RD, CC_INTERNAL_WR, 27},
        {CC_IMG_REQ_PUSH, CC_TRANSPOSE, 31},
    };
    for (const Case &c : cases) {
        _cycleCount rec{};
        rec.cc[c.a] = rec.cc[c.b] = 7.0;
        EXPECT_EQ(apmv9::calcBottleNeckNNCycleCount(&rec), 7.0);
        EXPECT_EQ(rec.index, c.index);
    }
    _cycleCount rec{};
    rec.index = 99;
    rec.cc[CC_COMPUTE] = NAN;
    apmv9::calcBottleNeckNNCycleCount(&rec);
    EXPECT_EQ(rec.index, 99u); // a NaN largest value matches nothing
    rec.cc[CC_COMPUTE] = 0.0;
    rec.cc[CC_SLOW_COMPUTE] = 50.0; // never a bottleneck
    rec.cc[CC_COEF_DECODE] = 3.0;
    EXPECT_EQ(apmv9::calcBottleNeckNNCycleCount(&rec), 3.0);
    EXPECT_EQ(rec.index, 1u);
}

// ---- physical sense ----

TEST_F(V9, ComputeFallsAsCoresAreAdded) {
    for (const ComputeForm &f : kComputeForms) {
        double previous = 0.0;
        for (unsigned cores : {1u, 2u, 4u, 8u, 16u}) {
            row.set(212, cores);
            DestroyAPModel(model);
            Create();
            _am_perf_param p = Conv3x3();
            f.bend(p);
            const double compute = Cost(model, p).res.computeCC;
            ASSERT_GT(compute, 0.0) << f.what << " " << cores;
            if (cores > 1) {
                EXPECT_LT(compute, previous) << f.what << " " << cores;
            }
            previous = compute;
        }
    }
}

// Random parameter blocks on random ninth-generation rows: no NaN, nothing
// negative, the same inputs give the same outputs, the invariants hold; one
// core, zero strides and zero interleave included.
TEST(V9Sweep, RandomBlocksKeepPhysicalSense) {
    std::mt19937 rng(51);
    auto pick = [&](std::initializer_list<unsigned> v) {
        return *(v.begin() + std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng));
    };
    auto small = [&](unsigned lo, unsigned hi) {
        return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
    };
    auto share = [&]() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); };
    int priced = 0;
    for (int iter = 0; iter < 400; ++iter) {
        TestRow row;
        for (unsigned off = 508; off < 616; ++off)
            row.bytes[off] = (unsigned char)rng();
        row.set(0, 0x9000);
        row.set(4, pick({0x9000, 0x9100, 0x9111, 0x9200}));
        row.set(212, pick({1, 2, 4, 8}));
        row.set(56, 8);
        row.set(208, pick({0, 32, 64}));
        row.set(244, pick({32, 64, 256}));
        row.set(352, pick({16, 64}));
        row.set(348, pick({0, 64, 128}));
        row.set(372, pick({16, 32}));
        row.set(400, pick({64, 256}));
        row.set(344, small(1, 32));
        row.set(464, small(0, 2));
        row.set(472, small(1, 4));
        row.set(340, small(0, 4));
        row.set(320, small(0, 4));
        row.set(460, small(0, 4));
        _apm_init_param in = DefaultInit();
        in.chipID = 0x9000;
        in.busLatency = float(small(0, 500));
        in.SPECIFIED_DDR_BW_LIMIT_BY_BURST = small(0, 1);
        in.kipDDRBurstSize = pick({64, 256});
        _apm_model *m = apmCreateWithRow(&in, row.bytes);
        ASSERT_NE(m, nullptr);

        _am_perf_param p = Conv3x3();
        p.coefNonZeroRatio = share();
        p.imageNonZeroRatio = share();
        p.coefCompression = share() * 1.5;
        p.OutImageX = pick({1, 7, 32, 224});
        p.OutImageY = pick({1, 5, 32, 224});
        p.OutImageTileXSize = std::min(p.OutImageX, pick({1, 3, 16, 64}));
        p.OutImageTileYSize = std::min(p.OutImageY, pick({1, 4, 8}));
        p.KernelsPerCore = pick({1, 4, 16});
        p.OutImageZ = pick({1, 3, 64, 256});
        p.KernelX = pick({1, 2, 3, 7});
        p.KernelY = pick({1, 2, 3, 7});
        p.KernelZ = pick({1, 3, 64, 512});
        p.InImageX = p.OutImageX + p.KernelX - 1;
        p.InImageY = p.OutImageY + p.KernelY - 1;
        p._poolingInfo.poolingStride = small(0, 2);
        p._poolingInfo.poolingSize = small(0, 3);
        p.depthwiseKernel = small(0, 1);
        p.mergedDepthwise = small(0, 1) && !p.depthwiseKernel;
        p.srcForm = small(0, 2);
        p.dstForm = small(0, 2);
        p.cacheForm = small(0, 3);
        p.searchPass = small(0, 1);
        p.inputFloat16 = small(0, 1);
        p.stridex = small(0, 2);
        p.stridey = small(0, 2);
        p.interleaveMode = pick({0, 1, 2, 4});
        p.inputDataSize = pick({8, 16});
        p.kernelDataSize = pick({8, 16});
        p.outputDataSize = pick({8, 16});
        p.xydp[0] = p.xydp[1] = pick({0, 3});
        p.tensorAddMerge = small(0, 1);
        p.src2Form = small(0, 2);
        p.fullyConnected = small(0, 4) == 0;
        p.shareCountA = pick({1, 2});
        p.shareCountB = pick({1, 3});
        p.plannerWords43[2] = pick({0xFFFFFFFFu, 1, 14});
        p.tpSerialized = small(0, 1);
        p.cacheSpaceParam = pick({0, 4096, 1u << 20});

        const Costed a = Cost(m, p);
        const Costed b = Cost(m, p);
        EXPECT_EQ(a.err, b.err) << iter;
        EXPECT_EQ(memcmp(&a.bw, &b.bw, sizeof(a.bw)), 0) << iter;
        EXPECT_EQ(memcmp(&a.res, &b.res, sizeof(a.res)), 0) << iter;
        ASSERT_FALSE(std::isnan(a.total)) << iter;
        EXPECT_GT(a.total, 0.0) << iter;
        const double *bytes = &a.bw.kernelDdrReadBytes;
        for (int i = 0; i < 10; ++i)
            EXPECT_GE(bytes[i], 0.0) << iter << " byte field " << i;
        for (int i = 0; i < 4; ++i)
            for (int s = 0; s < APM_CYCLE_SLOTS; ++s) {
                const double v = a.res.tileCases[i].cc[s];
                EXPECT_FALSE(std::isnan(v)) << iter << " slot " << s;
                EXPECT_GE(v, -1e-6 * (1.0 + a.total)) << iter << " slot " << s << " region " << i;
            }
        if (std::isfinite(a.total)) {
            ++priced;
            CheckInvariants(a, "sweep");
        }
        DestroyAPModel(m);
    }
    EXPECT_GT(priced, 300);
}

} // namespace
