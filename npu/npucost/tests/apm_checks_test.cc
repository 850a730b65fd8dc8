// Input checks of the cost entries, the refusal of rules that are not
// available, the per-core kernel share of the compute cycles and the shader
// cost table.
#include <math.h>

#include <limits>
#include <string>

#include "apm_test_util.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The shared 3x3 block with 64 KiB of cache space.
_am_perf_param Conv3x3() {
    _am_perf_param p = Conv3x3Block();
    p.cacheSpaceParam = 65536;
    return p;
}

using Checks = ModelTest;

// One field out of its range at a time: the call is refused with the status
// and names the field; the boundary values are priced.
TEST_F(Checks, OutOfRangeParametersAreRefusedOneAtATime) {
    Create();
    struct Case {
        const char *what;
        void (*bend)(_am_perf_param &);
        double callerRatio, callerLimit;
        const char *field; // nullptr: priced
    };
    const Case cases[] = {
        {"NaN coefficient ratio", [](_am_perf_param &p) { p.coefNonZeroRatio = kNaN; }, 0, 0,
         "coefNonZeroRatio"},
        {"negative coefficient ratio", [](_am_perf_param &p) { p.coefNonZeroRatio = -0.1; }, 0, 0,
         "coefNonZeroRatio"},
        {"coefficient ratio above 1", [](_am_perf_param &p) { p.coefNonZeroRatio = 1.5; }, 0, 0,
         "coefNonZeroRatio"},
        {"NaN image ratio", [](_am_perf_param &p) { p.imageNonZeroRatio = kNaN; }, 0, 0,
         "imageNonZeroRatio"},
        {"negative image ratio", [](_am_perf_param &p) { p.imageNonZeroRatio = -1.0; }, 0, 0,
         "imageNonZeroRatio"},
        {"negative kernel compression", [](_am_perf_param &p) { p.coefCompression = -0.5; }, 0, 0,
         "coefCompression"},
        {"infinite kernel compression", [](_am_perf_param &p) { p.coefCompression = kInf; }, 0, 0,
         "coefCompression"},
        {"NaN kernel compression", [](_am_perf_param &p) { p.coefCompression = kNaN; }, 0, 0,
         "coefCompression"},
        {"negative image compression", [](_am_perf_param &p) { p.imageCompression = -2.0; }, 0, 0,
         "imageCompression"},
        {"zero tile width", [](_am_perf_param &p) { p.OutImageTileXSize = 0; }, 0, 0,
         "OutImageTileXSize"},
        {"zero tile height", [](_am_perf_param &p) { p.OutImageTileYSize = 0; }, 0, 0,
         "OutImageTileYSize"},
        {"caller cache ratio above 1", [](_am_perf_param &) {}, 1.5, 0, "cache ratio"},
        {"NaN caller cache ratio", [](_am_perf_param &) {}, kNaN, 0, "cache ratio"},
        {"negative caller cache limit", [](_am_perf_param &) {}, 0, -1.0, "cache limit"},
        {"all-zero kernel", [](_am_perf_param &p) { p.coefNonZeroRatio = 0.0; }, 0, 0, nullptr},
        {"dense kernel and image",
         [](_am_perf_param &p) { p.coefNonZeroRatio = p.imageNonZeroRatio = 1.0; }, 0, 0, nullptr},
        {"expanding compression", [](_am_perf_param &p) { p.coefCompression = 2.0; }, 0, 0,
         nullptr},
        {"zero compression", [](_am_perf_param &p) { p.coefCompression = 0.0; }, 0, 0, nullptr},
        {"caller ratio 1", [](_am_perf_param &) {}, 1.0, 4096.0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        _am_perf_param p = Conv3x3();
        c.bend(p);
        const Costed r = Cost(model, p, c.callerRatio, c.callerLimit);
        if (c.field) {
            EXPECT_EQ(r.total, APM_COST_REFUSED);
            EXPECT_EQ(r.bw.totalCycles, APM_COST_REFUSED);
            EXPECT_EQ(r.bw.ddrReadBytes, 0.0);
            EXPECT_EQ(r.res.overallCC, 0.0);
            EXPECT_EQ(r.err, std::string("APMCalcNNCycleCountBandWidth refused: ") + c.field +
                                 " out of range\n");
        } else {
            EXPECT_GT(r.total, 0.0);
            EXPECT_TRUE(std::isfinite(r.total));
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(Checks, TensorProcessorEntryChecksItsShares) {
    Create();
    for (double bad : {kNaN, -0.25, 1.25}) {
        _am_perf_param p = Conv3x3();
        p.tpOperation = 3;
        p.imageNonZeroRatio = bad;
        _apm_out_bandwidth bw{};
        _apm_out_result res{};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(APMCalcTPCycleCountCore(model, &p, &bw, &res), APM_COST_REFUSED);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "APMCalcTPCycleCountCore refused: imageNonZeroRatio out of range\n");
        EXPECT_EQ(bw.totalCycles, APM_COST_REFUSED);
    }
}

// Each core computes its own kernels: the compute cycles follow the kernel
// count per core, ceil(OutImageZ / cores), from 1 to 16 cores, on the Z
// dot-product, XY dot-product and fully connected forms.
TEST_F(Checks, ComputeCyclesFallAsCoresAreAdded) {
    for (const ComputeForm &f : kComputeForms) {
        SCOPED_TRACE(f.what);
        double previous = 0.0, single = 0.0;
        for (unsigned int cores : {1u, 2u, 4u, 8u, 16u}) {
            row.set(212, cores);
            row.set(56, cores);
            DestroyAPModel(model);
            Create();
            _am_perf_param p = Conv3x3();
            f.bend(p);
            const Costed r = Cost(model, p);
            ASSERT_GT(r.res.computeCC, 0.0) << cores;
            if (cores == 1) {
                single = r.res.computeCC;
            } else {
                EXPECT_LT(r.res.computeCC, previous) << cores;
                // Every form is proportional to the kernels per core.
                const double share = ceil(32.0 / cores) / 32.0;
                EXPECT_NEAR(r.res.computeCC, single * share, 1e-9 * single) << cores;
            }
            previous = r.res.computeCC;
        }
    }
}

TEST_F(Checks, MergedDepthwiseSharesTheKernelsOverTheOtherCores) {
    row.set(212, 5);
    Create();
    _am_perf_param p = Conv3x3();
    p.mergedDepthwise = 1;
    const double fiveCores = Cost(model, p).res.computeCC;
    row.set(212, 9);
    DestroyAPModel(model);
    Create();
    const double nineCores = Cost(model, p).res.computeCC;
    // 32 kernels over 4 and over 8 working cores: 8 and 4 each.
    EXPECT_NEAR(nineCores, fiveCores / 2.0, 1e-9 * fiveCores);
}

// Ninth-generation chips are priced with their own rules: the total is
// the region maxima plus overheads plus 100 (not the older model's + 640),
// and the generation-independent tensor-processor and shader costs price.
TEST_F(Checks, NinthGenerationChipsArePricedWithTheirOwnRules) {
    row.set(4, 0x9100);
    Create();
    const Costed nn = Cost(model, Conv3x3());
    ASSERT_GT(nn.total, 0.0);
    EXPECT_EQ(nn.err, "");
    const _apm_out_result &s = nn.res;
    EXPECT_DOUBLE_EQ(nn.total, s.cyclesTile0Vzgroup0 + s.cyclesTile0RestVzgroup0 +
                                   s.cyclesRestTileVzgroup0 + s.cyclesRestTileRestVzgroup0 +
                                   s.overHeadsCC + 100.0);

    _am_perf_param p = Conv3x3();
    _inInfo in{1, 8, 8, 4, 0, 8, 0, 0};
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    EXPECT_GT(APMNNTransposeCycleCountBandWidth(model, &p, &in, &in, &bw, &res), 0.0);
    // 4 planes, one block each way; the row has no input lines per cycle, so
    // the crossbar moves one lane: ceil(16 x 16 / 1) passes.
    EXPECT_EQ(res.TransposeCC, 4.0 * 256);
    double o1 = 0.0, o2 = 0.0;
    EXPECT_GT(APMCalcKernelCachePercentage(3, 3, 16, 32, 4, 4096, &o1, &o2), 0.0);
    EXPECT_EQ(o2, 3.0 * 3 * 16 * 32 * 0.9);
    // Version 0x9100: min(M(4, 32) = 8, M(6, 40) = 4).
    EXPECT_EQ(APMCalcImageInterleaveMode(4, 32, 3, 0, 1), 4u);
    EXPECT_GT(
        APMCalcNumOfKernel(16, 8, 32, 64, 4, 1, 3, 3, 3, 0, 1, 8, 64, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0),
        0u);

    memset(&bw, 0, sizeof(bw));
    p.tpOperation = 2;
    EXPECT_GT(APMCalcTPCycleCountCore(model, &p, &bw, &res), 0.0);
    memset(&bw, 0, sizeof(bw));
    EXPECT_EQ(APMCalcSHCycleCountBandWidth(model, &p, &in, &in, &bw, &res), 516.0);
}

// Shader cost: max(in / in rate, out / out rate, shared) + 500, with the
// derived rates of the fixture (DDR 16 read, 16 write, 32 total; AXI-SRAM
// 16; KIP-SRAM 64, not single-ported).
TEST_F(Checks, ShaderCostTable) {
    Create();
    ASSERT_FLOAT_EQ(model->ddrReadCap, 16.0f);
    ASSERT_FLOAT_EQ(model->ddrTotalCap, 32.0f);
    ASSERT_FLOAT_EQ(model->axiSramReadCap, 16.0f);
    struct Case {
        _inInfo in, out;
        double total, ddrRead, ddrWrite, sramRead, sramWrite;
    };
    const Case cases[] = {
        // Empty tensors cost the start alone.
        {{0, 0, 0, 0, 0, 8, 0, 0}, {0, 0, 0, 0, 0, 8, 0, 0}, 500.0, 0, 0, 0, 0},
        // DDR to DDR: 256 / 16 = 16 beats 128 / 16 = 8 and 384 / 32 = 12.
        {{0, 8, 8, 4, 0, 8, 0, 0}, {0, 8, 8, 2, 0, 8, 0, 0}, 516.0, 256, 128, 0, 0},
        // KIP-SRAM both ways: 2048 / 64 = 32, 1024 / 64 = 16, 3072 / 128 = 24.
        {{0, 64, 8, 2, 2, 16, 0, 0}, {0, 64, 8, 1, 2, 16, 0, 0}, 532.0, 0, 0, 0, 0},
        // AXI-SRAM to DDR: 1024 / 16 = 64 and 512 / 16 = 32, nothing shared.
        {{0, 32, 32, 1, 1, 8, 0, 0}, {0, 32, 16, 1, 0, 8, 0, 0}, 564.0, 0, 512, 1024, 0},
        // Unknown location: one byte per cycle, shared when both are there.
        {{0, 10, 10, 1, 7, 8, 0, 0}, {0, 5, 10, 1, 7, 8, 0, 0}, 650.0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        _apm_out_bandwidth bw{};
        _apm_out_result res{};
        EXPECT_EQ(APMCalcSHCycleCountBandWidth(model, nullptr, &c.in, &c.out, &bw, &res), c.total);
        EXPECT_EQ(bw.totalCycles, c.total);
        EXPECT_EQ(bw.ddrReadBytes, c.ddrRead);
        EXPECT_EQ(bw.ddrWriteBytes, c.ddrWrite);
        EXPECT_EQ(bw.axiSramReadBytes, c.sramRead);
        EXPECT_EQ(bw.axiSramWriteBytes, c.sramWrite);
    }
}

} // namespace
