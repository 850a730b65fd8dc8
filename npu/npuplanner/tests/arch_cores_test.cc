// Figures of the planner that look odd to a new user and follow from the
// model's formulas; each test states the formula that produces them, so a
// change of the model that alters them is seen.
#include <math.h>
#include <string.h>

#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "arch_network_fixture.h"

namespace {

struct Chip {
    uint32_t model, revision, product;
};
const Chip kSeventh{0x8800, 0x8100, 0x03088000};
const Chip kNinth{0x9000, 0x9100, 0x03090000};

// A 14 x 14 x kz -> z 1x1 convolution, 8-bit, of width x (of 14).
_arch_perf_s Conv1x1(uint32_t kz = 32, uint32_t z = 64, uint32_t x = 14) {
    _arch_perf_s p;
    memset(&p, 0, sizeof(p));
    p.kernelX = p.kernelY = 1;
    p.kernelZ = p.origInImageZ = p.inImageZ = kz;
    p.origInImageX = p.origInImageY = 14;
    p.origConvInX = 14;
    p.inImageX = p.subOutImageX = p.convOutX = p.outImageX = p.pooledOutX = x;
    p.inImageY = p.subOutImageY = p.convOutY = p.outImageY = p.pooledOutY = 14;
    p.subOutImageZ = p.outImageZ = z;
    p.strideX = p.strideY = 1;
    p.inputDataSize = p.kernelDataSize = p.outputDataSize = 8;
    p.inputFormat = p.outputFormat = p.kernelFormat = 3;
    p.poolingSize = p.poolingStride = 1;
    p.coefNonZeroRatio = p.coefCompression = p.imageCompression = p.imageNonZeroRatio = 1.0;
    p.nextKernelY = 1;
    p.a_id = 1;
    return p;
}

// A driver context on a cost model of the chip (the model made with the
// given DDR limit, bytes per cycle).
// The planner's context is one per process (archSwLibInitFromDriver always
// returns the same one): a test holds one Planner at a time.
struct Planner {
    _apm_model *model = nullptr;
    _archSwLibContext *ctx = nullptr;
    explicit Planner(const Chip &chip, float ddrLimit = 16.0f) {
        _apm_init_param in = ModelInit(chip.model, chip.revision, chip.product);
        in.DDRReadBandWidthLimit = in.DDRWriteBandWidthLimit = ddrLimit;
        in.DDRTotalBandWidthLimit = 2 * ddrLimit;
        model = CreateAPModel(&in);
        const _archHAL_CHIPIDENTITY id{chip.model, chip.revision, chip.product, 0, 0, {0, 0, 0}};
        ctx = archSwLibInitFromDriver(&id, model);
    }
    ~Planner() {
        archSwLibDeInitFromDriver(ctx);
        DestroyAPModel(model);
    }
    _arch_perf_s Cost(_arch_perf_s p) {
        EXPECT_EQ(archCalculateArchPerf(model, ctx->nnConfig, ctx->drvOption, ctx->dbFeature, &p,
                                        ARCH_TARGET_NN, 1),
                  0u);
        return p;
    }
    _arch_perf_s CostOnCores(uint32_t cores) {
        ctx->nnConfig->NumNNCores = ctx->nnConfig->NumNNCoresInt8 = cores;
        return Cost(Conv1x1());
    }
};

// Seventh generation: the convolution model divides the work among the NN
// cores of the chip record (its working copy's nnCores = hw.nnCoreCount,
// row word 212); no word of the parameter block carries the planner's
// NumNNCores. That count reaches the model only as the cores argument of
// APMCalcNumOfKernel, whose kernels per core is bound here by the
// accumulation buffer, so the cycles cannot follow NumNNCores while the
// used-core count does.
TEST(CoreCount, SeventhGenerationCyclesFollowTheChipRecordNotNumNNCores) {
    Planner pl(kSeventh);
    const _arch_perf_s one = pl.CostOnCores(1);
    ASSERT_GT(one.cycleCount, 0.0);
    for (uint32_t n = 1; n <= 8; ++n) {
        const _arch_perf_s p = pl.CostOnCores(n);
        EXPECT_EQ(p.numUsedNNCores, n);
        EXPECT_EQ(p.kernelsPerCore, one.kernelsPerCore) << n;
        EXPECT_EQ(p.cycleCount, one.cycleCount) << n << " cores";
    }
}

// Ninth generation: kernels per core come from APMCalcNumOfKernel with the
// planner's NumNNCores, while the model prices the tile on the chip
// record's cores (kernel groups ceil(Z / (kernels per core x nnCoreCount))).
// A core count that does not divide the 64 output channels (3, 5, 6, 7)
// gives kernels per core the chip's cores do not share evenly and a smaller
// tile, and so more cycles. The cycles are a function of the chosen tile
// and kernels per core alone, and the chip's own core count is never
// beaten.
TEST(CoreCount, NinthGenerationCyclesFollowTheKernelsPerCoreOfNumNNCores) {
    Planner pl(kNinth);
    const uint32_t own = pl.ctx->nnConfig->NumNNCores;
    ASSERT_GT(own, 1u);
    const double best = pl.CostOnCores(own).cycleCount;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, double> byPlan;
    for (uint32_t n = 1; n <= 8; ++n) {
        const _arch_perf_s p = pl.CostOnCores(n);
        EXPECT_EQ(p.numUsedNNCores, n);
        EXPECT_GE(p.cycleCount, best) << n << " cores";
        const auto key =
            std::make_tuple(p.kernelsPerCore, p.outImageTileXSize, p.outImageTileYSize);
        const auto seen = byPlan.emplace(key, p.cycleCount);
        EXPECT_EQ(seen.first->second, p.cycleCount) << n << " cores, same tile and kernels";
        if (64 % n == 0 && n <= own) {
            EXPECT_EQ(p.cycleCount, best) << n << " cores divide the channels";
        }
    }
    // Three cores: 22 kernels per core (ceil(64 / 3)) cost more than 16.
    EXPECT_GT(pl.CostOnCores(3).cycleCount, best);
}

// Splitting an operation over n cores gives each core 1/n of the DDR
// bandwidth (every DDR cap is divided by shareCountA x shareCountB =
// dimOfSplitX x dimOfSplitZ), while a split along X leaves each core the
// whole kernel to read. A kernel-bound 1x1 convolution (512 -> 512 on
// 14 x 14) is therefore slower on each of two cores than unsplit; the split
// search offers only candidates that use every core (x z = cores), so more
// cores can make such operations slower.
TEST(CoreCount, SplitAlongXSharesTheDdrBandwidthAndKeepsTheKernel) {
    Planner pl(kSeventh);
    const _arch_perf_s whole = pl.Cost(Conv1x1(512, 512, 14));
    _arch_perf_s half = Conv1x1(512, 512, 7);
    half.dimOfSplitX = 2;
    half = pl.Cost(half);
    EXPECT_GE(half.kernelDdrReadBW, whole.kernelDdrReadBW);
    EXPECT_GT(half.cycleCount, whole.cycleCount);
}

// MadPerCore is the chip record's lanes-per-convolution word (byte 208),
// which the ninth-generation rows leave 0: the cost model reads 0 there as
// 64 lanes, and the planner's own LanesPerConv is 64 for every chip.
TEST(CoreCount, NinthGenerationMadPerCoreIsTheChipRecordsZero) {
    {
        Planner pl(kNinth);
        EXPECT_EQ(pl.ctx->nnConfig->MadPerCore, 0u);
        EXPECT_EQ(pl.ctx->nnConfig->LanesPerConv, 64u);
    }
    Planner seventh(kSeventh);
    EXPECT_GT(seventh.ctx->nnConfig->MadPerCore, 0u);
}

// A DDR bandwidth limit of 0 bytes per cycle: the model's DDR caps are
// min(limit, R0) = 0 and the DDR cycles bytes / cap, which is infinite; the
// cost model has no error code, so the cycles it returns are infinite and
// every finite plan beats them. (The planner's own configuration replaces a
// limit of 0 by its default before it creates a model.)
TEST(CoreCount, ZeroDdrLimitGivesInfiniteCycles) {
    {
        Planner zero(kSeventh, 0.0f);
        const _arch_perf_s p = zero.Cost(Conv1x1());
        EXPECT_TRUE(isinf(p.cycleCount)) << p.cycleCount;
    }
    Planner normal(kSeventh);
    EXPECT_TRUE(isfinite(normal.Cost(Conv1x1()).cycleCount));
}

} // namespace
