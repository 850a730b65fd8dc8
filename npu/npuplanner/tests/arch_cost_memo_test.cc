// The tile search's cost memo: outside a prediction every block is costed;
// inside one a block seen before comes back with the cycles and bandwidth
// the cost model gives it, any other block (or caller input) is costed;
// the memo is forgotten when the prediction ends. Its premise, that a cost
// does not depend on the calls before it, is checked on the model itself.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "apm_test_util.h"
#include "arch_network_fixture.h"

namespace {

// The shared 3x3 convolution block with tiles tileX wide and the given
// cache space.
_am_perf_param Conv(uint32_t tileX, uint32_t space = 0) {
    _am_perf_param p = Conv3x3Block();
    p.OutImageTileXSize = tileX;
    p.cacheSpaceParam = space;
    return p;
}

struct Costed {
    double cycles = 0.0;
    _apm_out_bandwidth bw;
    _apm_out_result r;
    bool full = false;
};

// One costing of the block with tiles tileX wide, through the search's
// memo or straight through the cost model.
Costed CostOf(_apm_model *model, uint32_t tileX, double callerLimit, bool throughMemo,
              uint32_t space = 0) {
    Costed c;
    memset(&c.bw, 0, sizeof(c.bw));
    memset(&c.r, 0, sizeof(c.r));
    c.r.callerLimit = callerLimit;
    _am_perf_param block = Conv(tileX, space);
    if (throughMemo)
        c.cycles = archSearchCost(model, &block, &c.bw, &c.r, &c.full);
    else
        c.cycles = APMCalcNNCycleCountBandWidth(model, &block, &c.bw, &c.r);
    return c;
}

Costed SearchCost(_apm_model *model, uint32_t tileX, double callerLimit = 0.0) {
    return CostOf(model, tileX, callerLimit, true);
}

Costed Direct(_apm_model *model, uint32_t tileX, double callerLimit = 0.0) {
    return CostOf(model, tileX, callerLimit, false);
}

Costed SearchCostInSpace(_apm_model *model, uint32_t space) {
    return CostOf(model, 16, 0.0, true, space);
}

Costed DirectInSpace(_apm_model *model, uint32_t space) {
    return CostOf(model, 16, 0.0, false, space);
}

// Field by field: a remembered record need not keep the padding bytes.
void ExpectSameBandwidth(const _apm_out_bandwidth &a, const _apm_out_bandwidth &b) {
    const double fa[] = {a.kernelDdrReadBytes, a.inImageDdrReadBytes, a.ddrReadBytes,
                         a.ddrWriteBytes,      a.axiReadBytes,        a.axiWriteBytes,
                         a.axiSramReadBytes,   a.axiSramWriteBytes,   a.kipSramReadBytes,
                         a.kipSramWriteBytes,  a.totalCycles};
    const double fb[] = {b.kernelDdrReadBytes, b.inImageDdrReadBytes, b.ddrReadBytes,
                         b.ddrWriteBytes,      b.axiReadBytes,        b.axiWriteBytes,
                         b.axiSramReadBytes,   b.axiSramWriteBytes,   b.kipSramReadBytes,
                         b.kipSramWriteBytes,  b.totalCycles};
    for (size_t i = 0; i < sizeof(fa) / sizeof(fa[0]); ++i)
        EXPECT_EQ(fa[i], fb[i]) << "field " << i;
    EXPECT_EQ(a.bwFlag, b.bwFlag);
}

class CostMemo : public ::testing::Test {
  protected:
    void SetUp() override {
        _apm_init_param in = SeventhGenerationModelInit();
        model = CreateAPModel(&in);
        ASSERT_NE(model, nullptr);
    }
    void TearDown() override { DestroyAPModel(model); }
    _apm_model *model = nullptr;
};

TEST_F(CostMemo, ACostDoesNotDependOnTheCallsBeforeIt) {
    const Costed first = Direct(model, 16);
    Direct(model, 8);
    Direct(model, 32, 4096.0);
    const Costed again = Direct(model, 16);
    EXPECT_EQ(first.cycles, again.cycles);
    EXPECT_EQ(memcmp(&first.bw, &again.bw, sizeof(first.bw)), 0);
    EXPECT_EQ(memcmp(&first.r, &again.r, sizeof(first.r)), 0);
}

TEST_F(CostMemo, RemembersWithinOnePredictionOnly) {
    EXPECT_TRUE(SearchCost(model, 16).full);
    EXPECT_TRUE(SearchCost(model, 16).full) << "no prediction running";
    const Costed direct = Direct(model, 16);
    {
        const ArchCostMemoScope prediction;
        EXPECT_TRUE(SearchCost(model, 16).full);
        {
            const ArchCostMemoScope nested;
            const Costed hit = SearchCost(model, 16);
            EXPECT_FALSE(hit.full);
            EXPECT_EQ(hit.cycles, direct.cycles);
            ExpectSameBandwidth(hit.bw, direct.bw);
        }
        EXPECT_FALSE(SearchCost(model, 16).full) << "a nested scope keeps the memo";
        EXPECT_TRUE(SearchCost(model, 8).full) << "another tile";
        const Costed limited = SearchCost(model, 16, 4096.0);
        EXPECT_TRUE(limited.full) << "another caller input";
        EXPECT_EQ(limited.cycles, Direct(model, 16, 4096.0).cycles);
    }
    EXPECT_TRUE(SearchCost(model, 16).full) << "forgotten after the prediction";
}

// A search that needs a cost only up to a limit may get a lower bound above
// it; remembered, that bound answers later calls with a limit below it, and
// never one that needs more.
TEST_F(CostMemo, RemembersALowerBoundOnlyForLimitsBelowIt) {
    const Costed direct = Direct(model, 16);
    auto limited = [&](double limit) {
        Costed c;
        memset(&c.bw, 0, sizeof(c.bw));
        memset(&c.r, 0, sizeof(c.r));
        _am_perf_param block = Conv(16);
        c.cycles = archSearchCost(model, &block, &c.bw, &c.r, &c.full, true, limit);
        return c;
    };
    const ArchCostMemoScope prediction;
    const Costed low = limited(10.0);
    ASSERT_TRUE(low.full);
    ASSERT_GT(low.cycles, 10.0);
    ASSERT_LT(low.cycles, direct.cycles) << "the block must stop before its full cost";
    const Costed lower = limited(5.0);
    EXPECT_FALSE(lower.full) << "the bound answers a lower limit";
    EXPECT_EQ(lower.cycles, low.cycles);
    const Costed at = limited(low.cycles);
    EXPECT_TRUE(at.full) << "a limit at the bound is costed again";
    EXPECT_GT(at.cycles, low.cycles);
    for (const double limit : {direct.cycles, direct.cycles * 2.0, HUGE_VAL}) {
        const Costed c = limited(limit);
        EXPECT_EQ(c.cycles, direct.cycles) << "limit " << limit;
        ExpectSameBandwidth(c.bw, direct.bw);
    }
}

// While operation costings are remembered, a block costed with one cache
// space serves a call with another when both are at or above the call's
// space bound, and only then; otherwise (and when operation costings are
// not remembered, or every call is costed) the space is part of the key.
TEST_F(CostMemo, SharesACostBetweenCacheSpacesAboveItsBound) {
    const uint32_t low = 1024;
    DirectInSpace(model, low);
    const double bound = APMCacheSpaceBound();
    ASSERT_LT(bound, 1e9) << "the block needs a finite space bound";
    ASSERT_GT(bound, double(low) + 2) << "the block needs a bound above the small spaces";
    const uint32_t high = uint32_t(ceil(bound)) + 64, higher = high + 4096;
    const Costed direct = DirectInSpace(model, higher);
    ASSERT_NE(direct.cycles, DirectInSpace(model, low).cycles)
        << "a small space must change the cost";
    {
        const ArchCostMemoScope prediction;
        const ArchOpCostMemoScope operations;
        EXPECT_TRUE(SearchCostInSpace(model, high).full);
        const Costed shared = SearchCostInSpace(model, higher);
        EXPECT_FALSE(shared.full) << "both spaces at or above the bound";
        EXPECT_EQ(shared.cycles, direct.cycles);
        ExpectSameBandwidth(shared.bw, direct.bw);
        const Costed below = SearchCostInSpace(model, low);
        EXPECT_TRUE(below.full) << "a space below the bound";
        EXPECT_EQ(below.cycles, DirectInSpace(model, low).cycles);
        EXPECT_TRUE(SearchCostInSpace(model, low + 1).full) << "another space below the bound";
        EXPECT_FALSE(SearchCostInSpace(model, low).full) << "the same space again";
        archOpCostMemoEnable(false);
        EXPECT_TRUE(SearchCostInSpace(model, higher + 1).full) << "every call costed";
        archOpCostMemoEnable(true);
    }
    {
        const ArchCostMemoScope prediction;
        EXPECT_TRUE(SearchCostInSpace(model, high).full);
        EXPECT_TRUE(SearchCostInSpace(model, higher).full) << "no operation costing running";
        EXPECT_FALSE(SearchCostInSpace(model, high).full);
    }
}

} // namespace
