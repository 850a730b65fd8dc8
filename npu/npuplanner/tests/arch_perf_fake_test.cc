// The per-operation model against the recording fake of the cost model:
// the creation block, the search's candidate order and parameter blocks,
// the selection rule, the paths by target and the faults kept out.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "arch_perf_internal.h"
#include "arch_swtiling.h"
#include "npucost_fake.h"

namespace {

using npucost_fake::callsOf;

const char kNN[] = "APMCalcNNCycleCountBandWidth";

// A small chip before the ninth generation and a 3x3 convolution on an
// 8 x 4 input whose search has 24 candidates (worked out in SearchOrder).
class PerfFake : public ::testing::Test {
  protected:
    void SetUp() override {
        npucost_fake::reset();
        memset(&c, 0, sizeof(c));
        memset(&o, 0, sizeof(o));
        memset(&f, 0, sizeof(f));
        memset(&p, 0, sizeof(p));
        c.NumNNCores = c.NumNNCoresInt16 = c.NumNNCoresFloat16 = 4;
        c.LanesPerConv = 64;
        c.MaxTileSize = 64;
        c.AccumBufferDepth = 64;
        c.InBuffDepth = 64;
        c.KIPSRAMSize = 65536;
        c.L2CacheWidth = 32;
        p.kernelX = p.kernelY = 3;
        p.kernelZ = 8;
        p.inImageX = 8;
        p.inImageY = 4;
        p.origInImageX = 10;
        p.subOutImageX = 8;
        p.subOutImageY = 4;
        p.subOutImageZ = 16;
        p.convOutX = 6;
        p.convOutY = 2;
        p.pooledOutX = 6;
        p.pooledOutY = 2;
        p.inputDataSize = p.kernelDataSize = p.outputDataSize = 8;
        p.inputFormat = p.outputFormat = 3;
        p.poolingSize = p.poolingStride = 1;
        p.coefNonZeroRatio = 0.5;
        p.a_id = 3;
    }
    uint32_t run(uint32_t target, uint32_t op) {
        return archCalculateArchPerf(model, &c, &o, &f, &p, target, op);
    }
    void enableSwTiling() {
        f.swTilingPhase1Capable = f.swTilingAllowed = 1;
        o.swTilingPhase1 = 1;
        c.AXISRAMSize = 4096;
    }
    _apm_model *model = nullptr;
    _arch_nn_config c;
    _arch_drv_option o;
    _archNN_DATABASE_FEATURE f;
    _arch_perf_s p;
};

// The NN cost calls of the search's candidates: before the ninth
// generation a search costs its candidates lean and the one it takes again
// in full once it ends; that last call is left out.
std::vector<npucost_fake::Call> candidateCalls() {
    std::vector<npucost_fake::Call> calls = callsOf(kNN);
    const bool anyLean =
        std::any_of(calls.begin(), calls.end(), [](const npucost_fake::Call &c) { return c.lean; });
    if (anyLean && !calls.back().lean)
        calls.pop_back();
    return calls;
}

std::pair<uint32_t, uint32_t> tileOf(const npucost_fake::Call &call) {
    return {call.param.OutImageTileXSize, call.param.OutImageTileYSize};
}

std::vector<std::pair<uint32_t, uint32_t>> candidateTiles() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const npucost_fake::Call &call : candidateCalls())
        out.push_back(tileOf(call));
    return out;
}

// Widths 1 to 8 (input 8, limits 64 and 72 - 3 + 1), heights 1 to 4; a
// tile that reaches the input's end with its kernel (T >= 6 and H >= 2)
// is kept only as the whole input (8 x 4).
TEST_F(PerfFake, SearchVisitsWidthsThenHeightsInOrder) {
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (uint32_t T = 1; T <= 8; ++T)
        for (uint32_t H = 1; H <= 4; ++H)
            if (!(T >= 6 && H >= 2) || (T == 8 && H == 4))
                expected.emplace_back(T, H);
    EXPECT_EQ(candidateTiles(), expected);
    // Every candidate costed lean, the one taken (the last of the ties)
    // again in full after them.
    const auto calls = callsOf(kNN);
    ASSERT_EQ(calls.size(), expected.size() + 1);
    for (size_t k = 0; k + 1 < calls.size(); ++k)
        EXPECT_TRUE(calls[k].lean) << k;
    EXPECT_FALSE(calls.back().lean);
    EXPECT_EQ(tileOf(calls.back()), expected.back());
    EXPECT_EQ(p.op, 1u);
    EXPECT_EQ(p.target, 2u);
    EXPECT_EQ(p.calculated, 1u);
    EXPECT_EQ(p.kernelsPerCore, 16u);
    EXPECT_EQ(p.resultCores, 4u);
}

TEST_F(PerfFake, CandidateParameterBlockRows) {
    p.strideX = p.strideY = 2;
    f.nnStride2Capable = 1;
    p.trspILChl_in = 5;
    p.spProgLoopNumOfInstr = 9;
    p.perfFlags = 1;
    p.deconvStride = 2;
    o.verifySpeedOptMode = 4;
    c.XYDPX = 3;
    c.XYDPY = 2;
    c.VectorPrune = 1;
    ASSERT_EQ(run(ARCH_TARGET_NN, 82), 0u);
    const _am_perf_param b = callsOf(kNN).at(0).param;
    EXPECT_EQ(b.coefNonZeroRatio, 0.5);
    EXPECT_EQ(b.OutImageTileXSize, 1u);
    EXPECT_EQ(b.KernelsPerCore, 16u);
    EXPECT_EQ(b.OutImageX, 8u);
    EXPECT_EQ(b.OutImageY, 4u);
    // needX = 6 + 3 - 1 = 8, at most 3 + 8 - 1; needY = 2 + 3 - 1 = 4.
    EXPECT_EQ(b.InImageX, 8u);
    EXPECT_EQ(b.InImageY, 4u);
    EXPECT_EQ(b.inImageStride, 8u);
    EXPECT_EQ(b.inImageSlice, 32u);
    // Output in DDR: pooled 6 x 2.
    EXPECT_EQ(b.outImageStride, 6u);
    EXPECT_EQ(b.outImageSlice, 12u);
    EXPECT_EQ(b.KernelZ, 8u);
    EXPECT_EQ(b.OutImageZ, 16u);
    EXPECT_EQ(b.imageReadRepeat, 1u);
    EXPECT_EQ(b.transposeChannels[0], 5u);
    EXPECT_EQ(b.poolStride2Compute, 1u);
    EXPECT_EQ(b.plannerWords43[4], 9u);
    EXPECT_EQ(b.addressFlags, 1u);
    EXPECT_EQ(b.plannerWords46[1], 4u);
    EXPECT_EQ(b.xydp[0], 3u);
    EXPECT_EQ(b.xydp[1], 2u);
    EXPECT_EQ(b.v7Input16AndVectorPrune[1], 1u);
    EXPECT_EQ(b.searchPass, 1u);
    EXPECT_EQ(b.cacheSpaceParam, 0u);
    EXPECT_EQ(b.tpOperation, 82u);
    EXPECT_EQ(b.origInXOutZ[0], 8u);
    EXPECT_EQ(b.origInXOutZ[1], 16u);
    EXPECT_EQ(b.shareCountA, 1u);
    EXPECT_EQ(b.shareCountB, 1u);
    EXPECT_EQ(p.dimOfSplitX, 1u); // 0 written back as 1
    EXPECT_EQ(b.reserved66[2], 2u);
    // Without the software-tiling feature every buffer is DDR.
    EXPECT_EQ(b.srcForm + b.dstForm + b.cacheForm, 0u);
}

// Cycles weigh twenty times the bytes; a tie replaces the chosen tile.
TEST_F(PerfFake, SelectionScoreAndTies) {
    struct Cost {
        double cycles, bytes;
    };
    std::map<std::pair<uint32_t, uint32_t>, Cost> costs = {
        {{1, 1}, {100, 1000}}, // first: taken
        {{1, 2}, {104, 500}},  // 20 * 4/104 - 0.5 > 0: kept out
        {{1, 3}, {102, 100}},  // 20 * 2/102 - 0.9 <= 0: taken
        {{2, 1}, {102, 100}},  // tie: taken
    };
    npucost_fake::script().nnCost = [&](const _am_perf_param &b, _apm_out_bandwidth *bw,
                                        _apm_out_result *) {
        auto it = costs.find({b.OutImageTileXSize, b.OutImageTileYSize});
        const Cost cost = it == costs.end() ? Cost{1e6, 1e6} : it->second;
        bw->ddrReadBytes = cost.bytes;
        return cost.cycles;
    };
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(p.outImageTileXSize, 2u);
    EXPECT_EQ(p.outImageTileYSize, 1u);
    EXPECT_EQ(p.cycleCount, 102.0);
    EXPECT_EQ(p.readBW, 100.0);
    // Each candidate after the first is costed only up to 20/19 of the best
    // so far (and a cycle): above that the rule never takes it. The best is
    // 100 cycles up to the third candidate, (1, 3), and 102 after it.
    const auto calls = candidateCalls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0].limit, HUGE_VAL);
    for (size_t k = 1; k < calls.size(); ++k)
        EXPECT_DOUBLE_EQ(calls[k].limit, (k > 2 ? 102.0 : 100.0) * 20.0 / 19.0 + 1.0) << k;
    // The taken candidate is costed in full after the search.
    EXPECT_EQ(tileOf(callsOf(kNN).back()), std::make_pair(2u, 1u));
    EXPECT_EQ(callsOf(kNN).size(), calls.size() + 1);
}

// A candidate the cost model refuses writes no bytes to its bandwidth
// record, and the search reads it as costing no cycles and no bytes, never
// the bytes of the candidate costed before it: taken after (1, 1), it is
// the best until a candidate with no bytes ties it, so (1, 3), as fast and
// with 500 bytes, is kept out.
TEST_F(PerfFake, RefusedCandidateCountsNoBytes) {
    npucost_fake::script().nnCost = [](const _am_perf_param &b, _apm_out_bandwidth *bw,
                                       _apm_out_result *) {
        const std::pair<uint32_t, uint32_t> tile{b.OutImageTileXSize, b.OutImageTileYSize};
        if (tile == std::make_pair(1u, 2u))
            return APM_COST_REFUSED;
        bw->ddrReadBytes = tile == std::make_pair(1u, 1u) ? 1000.0 : 500.0;
        return tile == std::make_pair(1u, 1u) ? 100.0 : tile == std::make_pair(1u, 3u) ? 0.2 : 1e6;
    };
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(p.outImageTileXSize, 1u);
    EXPECT_EQ(p.outImageTileYSize, 2u);
}

// Every candidate's cost call gets the caller's kernel-cache inputs in its
// result, whichever of the search's records it is costed into: here every
// candidate is cheaper than the one before, so each is taken and the next
// one costed into the other record.
TEST_F(PerfFake, EveryCandidateGetsTheCallerInputs) {
    c.kernelPartialCacheInKipSram = 1;
    p.kernelCacheRatioInput = 3;
    p.kernelCacheBytes = 100;
    p.kernelSize = 400;
    struct Inputs {
        double carry, limit, ratio;
    };
    std::vector<Inputs> seen;
    npucost_fake::script().nnCost = [&seen](const _am_perf_param &, _apm_out_bandwidth *,
                                            _apm_out_result *r) {
        seen.push_back({r->callerCarry, r->callerLimit, r->callerRatio});
        return 1000.0 - double(seen.size());
    };
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    // The candidates and the full costing of the one taken, the last.
    ASSERT_EQ(seen.size(), candidateTiles().size() + 1);
    ASSERT_GE(seen.size(), 3u);
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].carry, 3.0) << k;
        EXPECT_EQ(seen[k].limit, 100.0) << k;
        EXPECT_EQ(seen[k].ratio, 100.0 / (400 + 1e-8)) << k;
    }
    EXPECT_EQ(p.cycleCount, 1000.0 - double(candidateTiles().size()));
}

// The cache-space bound after a search is the largest of the bound before
// it and those of all its cost calls (and read-update limits, here at most
// 256), wherever the largest call falls.
TEST_F(PerfFake, SearchRaisesTheSpaceBoundByEveryCall) {
    npucost_fake::script().nnCost = [](const _am_perf_param &b, _apm_out_bandwidth *,
                                       _apm_out_result *) {
        const bool middle = b.OutImageTileXSize == 3 && b.OutImageTileYSize == 2;
        npucost_fake::script().spaceBound = middle ? 777.0 : 1.0;
        return 1000.0;
    };
    archSpaceBoundReset();
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(archSpaceBound(), 777.0);

    // A larger bound from before the search stays.
    SetUp();
    npucost_fake::script().spaceBound = 5.0;
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(archSpaceBound(), 777.0);
    SetUp();
    npucost_fake::script().spaceBound = 1e6;
    archSpaceBoundReset();
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(archSpaceBound(), 1e6);
}

TEST_F(PerfFake, TileOverrideKeepsOnlyItsCandidate) {
    o.tileKpcSlots[1] = uint64_t(3) << 24 | 16u << 16 | 4u << 8 | 8u;
    npucost_fake::script().nnCost = [](const _am_perf_param &b, _apm_out_bandwidth *,
                                       _apm_out_result *) {
        return b.OutImageTileXSize == 8 ? 5000.0 : 10.0;
    };
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(candidateTiles(), (std::vector<std::pair<uint32_t, uint32_t>>{{8, 4}}));
    EXPECT_EQ(p.outImageTileXSize, 8u);
    EXPECT_EQ(p.outImageTileYSize, 4u);
    EXPECT_EQ(p.cycleCount, 5000.0);

    EXPECT_EQ(p.dimOfSplitX, 1u); // 0 written back as 1

    // An override nobody matches takes nothing: the tile outputs stay 0,
    // and so does the split count no block was costed with.
    SetUp();
    o.tileKpcSlots[0] = uint64_t(3) << 24 | 16u << 16 | 4u << 8 | 0u;
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    EXPECT_TRUE(callsOf(kNN).empty());
    EXPECT_EQ(p.outImageTileXSize, 0u);
    EXPECT_EQ(p.kernelsPerCore, 0u);
    EXPECT_EQ(p.dimOfSplitX, 0u);
}

// Rules on the input tile that keep out every tile from some height up, or
// every tile up to some height, of a width: each kept-out tile is the one
// the rule removes from its width while the heights around it stay.
TEST_F(PerfFake, TileRulesByHeightKeepOutTheirTiles) {
    using Tile = std::pair<uint32_t, uint32_t>;
    struct Case {
        const char *name;
        std::function<void(_arch_nn_config &, _arch_perf_s &)> setUp;
        std::vector<Tile> costed, keptOut;
    };
    // A 1x1 kernel on a 64 x 64 input: widths 1 to 64, heights 1 to 64.
    auto oneByOne64 = [](_arch_perf_s &q) {
        q.kernelX = q.kernelY = 1;
        q.inImageX = q.inImageY = q.convOutX = q.convOutY = 64;
        q.subOutImageX = q.subOutImageY = q.origInImageX = 64;
    };
    const Case cases[] = {
        // 3x3 input tiles of (T + 2) x (H + 2) above 4 x (4 + 8) = 48
        // entries: the whole input (8 x 4, its tile 10 x 6) too.
        {"image buffer",
         [](_arch_nn_config &cfg, _arch_perf_s &) { cfg.InBuffDepth = cfg.LanesPerConv = 4; },
         {{8, 1}, {6, 1}, {5, 4}},
         {{8, 4}}},
        // 1x1 input tiles of 1,024 entries or more.
        {"1x1 tile",
         [&](_arch_nn_config &cfg, _arch_perf_s &q) {
             oneByOne64(q);
             cfg.limit1x1InTile = 1;
         },
         {{64, 15}, {32, 31}, {16, 63}},
         {{64, 16}, {32, 32}, {16, 64}}},
        // More than 1,024 tiles (64 x 21 at 1 x 3, 32 x 64 at 2 x 1), but
        // for the last width or height.
        {"tile count",
         [&](_arch_nn_config &cfg, _arch_perf_s &q) {
             oneByOne64(q);
             cfg.limitTileCount = 1;
         },
         {{1, 4}, {1, 64}, {2, 2}, {4, 1}},
         {{1, 1}, {1, 3}, {2, 1}}},
        // On a 64 x 2,048 input every height of width 1 gives too many
        // tiles (64 x 33 at 1 x 63) but the last.
        {"tile count, tall input",
         [&](_arch_nn_config &cfg, _arch_perf_s &q) {
             oneByOne64(q);
             q.inImageY = q.convOutY = q.subOutImageY = 2048;
             cfg.limitTileCount = 1;
         },
         {{1, 64}},
         {{1, 1}, {1, 63}}},
    };
    // Each with the read-update limit asked per height before the rules
    // and with it fixed (the search then asks no rule before them).
    for (const bool limitFixed : {false, true}) {
        for (const Case &k : cases) {
            SetUp();
            f.rdUpdate2358Fix = limitFixed;
            k.setUp(c, p);
            ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u) << k.name;
            const std::vector<Tile> tiles = candidateTiles();
            for (const Tile &t : k.costed)
                EXPECT_NE(std::find(tiles.begin(), tiles.end(), t), tiles.end())
                    << k.name << (limitFixed ? ", limit fixed: " : ": ") << t.first << " x "
                    << t.second << " not costed";
            for (const Tile &t : k.keptOut)
                EXPECT_EQ(std::find(tiles.begin(), tiles.end(), t), tiles.end())
                    << k.name << (limitFixed ? ", limit fixed: " : ": ") << t.first << " x "
                    << t.second << " costed";
        }
    }
}

// Within a prediction the search keeps the kernel counts of each set of
// the rule's other arguments by tile; every candidate must still get the
// count the rule gives its own arguments: after a change of the output
// depth (another set), of the interleave (another row of one set), after
// more sets than are kept (a table taken over), and in a later prediction
// (another model may answer).
TEST_F(PerfFake, KernelCountsKeptWithinAPredictionFollowTheirArguments) {
    const _arch_perf_s fresh = p;
    unsigned int salt = 0;
    auto rule = [&salt](unsigned int T, unsigned int H, unsigned int depth,
                        unsigned int interleave) {
        return (T * 7 + H * 3 + depth + interleave * 5 + salt) % 13 + 1;
    };
    npucost_fake::script().kernelsOf = [&rule](const std::vector<unsigned int> &a) {
        return rule(a[0], a[1], a[2], a[5]);
    };
    // One search of an output depth; returns how often the rule was asked.
    auto search = [&](uint32_t depth, unsigned int interleave) {
        npucost_fake::clearCalls();
        npucost_fake::script().interleave = interleave;
        p = fresh;
        p.subOutImageZ = depth;
        EXPECT_EQ(run(ARCH_TARGET_NN, 1), 0u);
        const auto costed = callsOf(kNN);
        EXPECT_FALSE(costed.empty());
        for (const npucost_fake::Call &call : costed) {
            const _am_perf_param &b = call.param;
            EXPECT_EQ(b.KernelsPerCore,
                      rule(b.OutImageTileXSize, b.OutImageTileYSize, depth, interleave))
                << "depth " << depth << ", interleave " << interleave << ", tile "
                << b.OutImageTileXSize << " x " << b.OutImageTileYSize;
        }
        return callsOf("APMCalcNumOfKernel").size();
    };
    {
        const ArchCostMemoScope prediction;
        EXPECT_GT(search(16, 1), 0u);
        EXPECT_EQ(search(16, 1), 0u) << "the counts of a set seen before are kept";
        EXPECT_GT(search(24, 1), 0u);
        EXPECT_GT(search(16, 2), 0u);
        for (uint32_t depth = 30; depth < 50; ++depth)
            search(depth, 1);
        EXPECT_GT(search(16, 1), 0u) << "the set's table was taken over";
    }
    salt = 4;
    EXPECT_GT(search(16, 1), 0u) << "outside a prediction the rule answers";
    const ArchCostMemoScope later;
    EXPECT_GT(search(16, 1), 0u);
}

TEST_F(PerfFake, PreparationNormalisesAndStopsEarly) {
    p.poolingSize = 0;
    p.poolingStride = 5;
    p.calculated = 1;
    p.cycleCount = 42.0;
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(p.poolingSize, 1u);
    EXPECT_EQ(p.poolingStride, 1u);
    EXPECT_EQ(p.cycleCount, 42.0);
    EXPECT_EQ(p.op, 1u);
    EXPECT_EQ(p.target, 2u);
    EXPECT_TRUE(callsOf(kNN).empty());

    // No core for the input format: refused, nothing stored.
    SetUp();
    c.NumNNCores = 0;
    EXPECT_EQ(run(ARCH_TARGET_NN, 1), 0xFFFFFFFFu);
    EXPECT_EQ(npucost_fake::printed(), "ERROR: not support input data format: 3\n");
    EXPECT_EQ(p.target, 0u);
    EXPECT_TRUE(callsOf(kNN).empty());

    // An empty width range: marked calculated, refused.
    SetUp();
    p.inImageX = 0;
    EXPECT_EQ(run(ARCH_TARGET_NN, 1), 0xFFFFFFFFu);
    EXPECT_EQ(npucost_fake::printed(), "WARNING: maxOutTileXSize < minOutTileXSize\n");
    EXPECT_EQ(p.calculated, 1u);
    EXPECT_EQ(p.target, 2u);
}

TEST_F(PerfFake, DepthWiseKernelDepthAndTypeCodes) {
    c.DEPTH_WISE_SUPPORT = 1;
    p.kernelZ = 1;
    ASSERT_EQ(run(ARCH_TARGET_NN, 72), 0u);
    EXPECT_EQ(p.kernelZ, 16u);
    EXPECT_EQ(callsOf(kNN).at(0).param.depthwiseKernel, 1u);

    SetUp();
    p.recordMode = 1;
    p.altKernelX = p.altKernelY = 3;
    p.altKernelZ = 8;
    p.altInImageX = 8;
    p.altInImageY = 4;
    p.inputFormatCode = 15;
    p.outputFormatCode = 0x99;
    p.kernelFormatCode = 6;
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(npucost_fake::printed(), "Unknown type: 0x99!\n");
    const _am_perf_param b = callsOf(kNN).at(0).param;
    EXPECT_EQ(b.inputDataSize, 16u);
    EXPECT_EQ(b.outputDataSize, 8u);
    EXPECT_EQ(b.kernelDataSize, 0u); // only FULLYCONNECTED reads the kernel code
}

TEST_F(PerfFake, Reshape1x1ReadsWiderRows) {
    struct Case {
        uint32_t x, y, columns, rows;
    };
    // 7 x 11: 11 is the largest divisor of 77 between 9 and 63; 67 is
    // prime and read as one row.
    const Case cases[] = {{40, 32, 64, 20}, {7, 11, 11, 7}, {67, 1, 67, 1},
                          {20, 20, 16, 25}, {9, 13, 39, 3}, {8, 4, 32, 1}};
    for (const Case &k : cases) {
        SetUp();
        c.reshape1x1 = 1;
        p.kernelX = p.kernelY = 1;
        p.inImageX = p.convOutX = p.origInImageX = k.x;
        p.inImageY = p.convOutY = k.y;
        p.subOutImageX = 1;
        ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
        ASSERT_FALSE(callsOf(kNN).empty()) << k.x << "x" << k.y;
        const _am_perf_param b = callsOf(kNN).at(0).param;
        EXPECT_EQ(b.InImageX, k.columns) << k.x << "x" << k.y;
        EXPECT_EQ(b.InImageY, k.rows) << k.x << "x" << k.y;
    }
}

// The re-cost replaces the result's summary, keeps the search's detail and
// writes nothing past `result`.
TEST_F(PerfFake, RecostKeepsDetailAndTheFieldsAfterResult) {
    enableSwTiling();
    p.swtRecost = 1;
    p.upSplitX = 7;
    p.minInImageStride = 0;
    p.nnAluFunc = 0x5A5A5A5A;
    memset(p.reserved11, 0xA5, sizeof(p.reserved11));
    npucost_fake::script().nnCost = [](const _am_perf_param &b, _apm_out_bandwidth *bw,
                                       _apm_out_result *r) {
        const bool search = b.searchPass == 1;
        r->computeCC = search ? 1.0 : 2.0;
        r->bottleneck = search ? 1 : 5;
        r->tileCases[0].cc[0] = search ? 11.0 : 22.0;
        r->burstBytes[APM_BURST_COUNTERS - 1][7] = search ? 11.0 : 22.0;
        bw->ddrReadBytes = search ? 10.0 : 20.0;
        return search ? 100.0 : 50.0;
    };
    ASSERT_EQ(run(ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(callsOf(kNN).back().param.searchPass, 0u);
    EXPECT_EQ(p.recostCycles, 50.0);
    EXPECT_EQ(p.recostBandwidth[2], 20.0);
    EXPECT_EQ(p.cycleCount, 100.0);
    EXPECT_EQ(p.result.computeCC, 2.0);
    EXPECT_EQ(p.result.tileCases[0].cc[0], 11.0);
    EXPECT_EQ(p.result.burstBytes[APM_BURST_COUNTERS - 1][7], 11.0);
    EXPECT_EQ(p.recostBottleneck, 5u);
    EXPECT_EQ(p.bottleneck, 1u);
    for (uint8_t byte : p.reserved11)
        EXPECT_EQ(byte, 0xA5);
    EXPECT_EQ(p.upSplitX, 7u);
    EXPECT_EQ(p.nnAluFunc, 0x5A5A5A5Au);
}

// The NN transpose ends in the cost model's transpose entry, once.
TEST_F(PerfFake, TransposeIsCostedOnce) {
    p.inImageZ = 8;
    ASSERT_EQ(run(ARCH_TARGET_NN, 2), 0u);
    ASSERT_EQ(callsOf("APMNNTransposeCycleCountBandWidth").size(), 1u);
    EXPECT_TRUE(callsOf(kNN).empty());
    EXPECT_EQ(p.cycleCount, 700.0);
    const npucost_fake::Call call = callsOf("APMNNTransposeCycleCountBandWidth").at(0);
    EXPECT_EQ(call.in.x, 8u);
    EXPECT_EQ(call.in.z, 8u);
    EXPECT_EQ(call.out.z, 16u);
    EXPECT_EQ(p.target, 2u);
}

TEST_F(PerfFake, ShaderAndTensorBlocks) {
    p.dimOfSplitX = 0;
    p.dimOfSplitZ = 3;
    p.outImageX = 5;
    ASSERT_EQ(run(ARCH_TARGET_SH, 40), 0u);
    const npucost_fake::Call sh = callsOf("APMCalcSHCycleCountBandWidth").at(0);
    EXPECT_EQ(sh.param.shareCountA, 0u); // unclamped
    EXPECT_EQ(sh.param.shareCountB, 3u);
    EXPECT_EQ(sh.param.plannerWords43[1], 0xFFFFFFFFu);
    EXPECT_EQ(sh.in.x, 8u);
    EXPECT_EQ(sh.out.x, 5u);
    EXPECT_EQ(p.cycleCount, 300.0);

    SetUp();
    p.flushWait = 1;
    p.altInImageX = 11;
    p.altParam0 = 13;
    p.altParam1 = 14;
    p.altParam2 = 15;
    npucost_fake::script().tpCost = [](const _am_perf_param &, _apm_out_bandwidth *bw,
                                       _apm_out_result *r) {
        bw->axiSramReadBytes = 7.0;
        bw->axiReadBytes = 99.0;
        bw->bwFlag = 3;
        r->bottleneck = 4;
        return 500.0;
    };
    ASSERT_EQ(run(ARCH_TARGET_TP, 5), 0u);
    const _am_perf_param tp = callsOf("APMCalcTPCycleCountCore").at(0).param;
    EXPECT_EQ(tp.tpSerialized, 1u);
    EXPECT_EQ(tp.OutImageTileXSize, 8u);
    EXPECT_EQ(tp.KernelsPerCore, 16u);
    EXPECT_EQ(tp.auxSizeX, 11u);
    EXPECT_EQ(tp.KernelZ, 13u);
    EXPECT_EQ(tp.OutImageZ, 8u);
    EXPECT_EQ(tp.InImageX, 14u);
    EXPECT_EQ(tp.InImageY, 15u);
    EXPECT_EQ(tp.tpOperation, 5u);
    EXPECT_EQ(p.axiReadBW, 7.0);
    EXPECT_EQ(p.bwFlag, 0u);
    EXPECT_EQ(p.bottleneck, 4u);
    EXPECT_EQ(p.recostBottleneck, 4u);
    EXPECT_EQ(p.kernelsPerCore, 0u);
}

// The ninth generation's differences on the same operation.
TEST_F(PerfFake, NinthGenerationBlockAndOverrides) {
    f.streamProcessorCapable = 1;
    p.deconvStride = 2;
    p.nextKernelX = 5;
    p.splitXOverlapOut = 2;
    p.spExtraWordA = 0;
    p.srcBuf = 5;
    p.dstBuf = 2;
    // An override outside the width range is dropped: the search is free.
    o.tileKpcSlots[0] = uint64_t(3) << 24 | 16u << 16 | 4u << 8 | 200u;
    ASSERT_EQ(archCalculateArchPerf_V9(model, &c, &o, &f, &p, ARCH_TARGET_NN, 85), 0u);
    EXPECT_EQ(callsOf(kNN).size(), 24u);
    // Its take rule weighs more than cycles: every candidate is costed whole.
    for (const npucost_fake::Call &call : callsOf(kNN))
        EXPECT_EQ(call.limit, HUGE_VAL);
    EXPECT_EQ(p.dimOfSplitZ, 1u);
    const _am_perf_param b = callsOf(kNN).at(0).param;
    EXPECT_EQ(b.plannerWords43[1], 4u); // ALU code of TENSOR_MUL_MERGE
    EXPECT_EQ(b.plannerWords43[8], 1u); // spExtraWordA, at least 1
    EXPECT_EQ(b.reserved66[2], 1u);     // deconvolution flag
    EXPECT_EQ(b.reserved66[3], 5u);
    EXPECT_EQ(b.reserved66[6], 2u);
    EXPECT_EQ(b.srcForm, 5u); // no buffer stays, on-chip labels become DDR
    EXPECT_EQ(b.dstForm, 0u);
    EXPECT_EQ(b.plannerWords46[0], 0u); // T + 0 of 1 is no fast-XDP3 width

    // Without the stream processor no ALU code is passed.
    SetUp();
    p.nnAluFunc = 7;
    ASSERT_EQ(archCalculateArchPerf_V9(model, &c, &o, &f, &p, ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(callsOf(kNN).at(0).param.plannerWords43[1], 0xFFFFFFFFu);
    SetUp();
    f.streamProcessorCapable = 1;
    p.nnAluFunc = 7;
    ASSERT_EQ(archCalculateArchPerf_V9(model, &c, &o, &f, &p, ARCH_TARGET_NN, 1), 0u);
    EXPECT_EQ(callsOf(kNN).at(0).param.plannerWords43[1], 7u);
}

TEST_F(PerfFake, NinthGenerationTransposeTensors) {
    p.wordSize = 2;
    p.inImageZ = 8;
    p.convOutX = 10;
    p.convOutY = 3;
    p.givenOutStride = 40;
    ASSERT_EQ(archCalculateArchPerf_V9(model, &c, &o, &f, &p, ARCH_TARGET_NN, 2), 0u);
    const auto calls = callsOf("APMNNTransposeCycleCountBandWidth");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].in.stride, 20u); // word size x convOutX
    EXPECT_EQ(calls[0].in.slice, 60u);  // stride x convOutY
    EXPECT_EQ(calls[0].out.stride, 40u);
    EXPECT_EQ(calls[0].out.slice, 160u); // stride x subOutImageY
    EXPECT_EQ(calls[0].param.plannerWords43[1], 0xFFFFFFFFu);
    EXPECT_EQ(p.cycleCount, 700.0);
}

TEST(PerfHelpers, SliceGrowthStops) {
    struct Case {
        uint32_t slice, stride, unit, expected;
    };
    const Case cases[] = {
        {100, 12, 256, 256}, // 100 + 13 * 12
        {512, 7, 256, 512},  // already a multiple
        {1, 2, 256, 1},      // odd slice, even stride: never
        {5, 0, 256, 5},      // zero stride
        {3, 5, 0, 3},        // no unit
        {0xFFFFFF00u, 0x80u, 256, 0xFFFFFF00u},
    };
    for (const Case &k : cases)
        EXPECT_EQ(archGrowSliceToMultiple(k.slice, k.stride, k.unit), k.expected)
            << k.slice << " " << k.stride << " " << k.unit;
}

TEST(PerfHelpers, RoundingSaturates) {
    const std::pair<double, uint64_t> cases[] = {
        {-1.0, 0},
        {0.0, 0},
        {0.49, 0},
        {0.5, 1},
        {99.5, 100},
        {1e30, UINT64_MAX},
        {HUGE_VAL, UINT64_MAX},
        {NAN, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(archRoundU64(c.first), c.second) << c.first;
}

TEST(PerfHelpers, NNTransposeOperators) {
    const uint32_t transposing[] = {2,  6,  11, 25, 26, 27, 36, 39, 42,
                                    46, 52, 53, 54, 55, 61, 66, 80};
    for (uint32_t op = 0; op < 300; ++op) {
        const bool listed =
            std::find(std::begin(transposing), std::end(transposing), op) != std::end(transposing);
        EXPECT_EQ(isNNTranspose(ARCH_TARGET_NN, op), listed) << op;
        for (uint32_t target : {1u, 3u, 4u, 5u, 6u})
            EXPECT_FALSE(isNNTranspose(target, op));
    }
    EXPECT_FALSE(isNNTranspose(ARCH_TARGET_NN, 0xFFFFFFFFu));
}

TEST(PerfHelpers, ReadUpdateLimit) {
    // h = 1 * 4 * 2 = 8 bytes, X = 8 * ceil(20 / 8) = 24; 24 is not a
    // multiple of 16 and exceeds min(2, 4) * 4 = 8.
    EXPECT_EQ(archnneNN1St2ndRaiseKipSramRdUpdate2358Limit(0, 20, 1, 8, 4, 2, 8, 4096, 16), 1u);
    // X = 16: the unit (16) against 4 * 8 = 32 passes; space 8 * 16 needed.
    EXPECT_EQ(archnneNN1St2ndRaiseKipSramRdUpdate2358Limit(0, 8, 1, 8, 8, 2, 8, 128, 16), 0u);
    EXPECT_EQ(archnneNN1St2ndRaiseKipSramRdUpdate2358Limit(0, 8, 1, 8, 8, 2, 8, 127, 16), 1u);
    EXPECT_EQ(archnneNN1St2ndRaiseKipSramRdUpdate2358Limit(1, 20, 1, 8, 4, 2, 8, 4096, 16), 0u);
    EXPECT_EQ(archnneNN1St2ndRaiseKipSramRdUpdate2358Limit(0, 20, 0, 8, 4, 2, 8, 4096, 16), 0u);
    EXPECT_EQ(archnneNN1St2ndRaiseKipSramRdUpdate2358Limit(0, 20, 1, 8, 4, 2, 8, 0, 16), 0u);
}

TEST_F(PerfFake, CacheModeChoice) {
    struct Case {
        uint8_t src, dst, kbuf;
        uint32_t axiOnly;
        float ideal;
        double pct;
        uint32_t imageMode, kernelMode, cacheBytes;
    };
    // avail = 65536 - 2048 = 63488; reservedCacheA 1000, reservedCacheB 2000.
    const Case cases[] = {
        {0, 0, 0, 0, 1000, 1.0, ARCH_CACHE_FULL, ARCH_CACHE_FULL, 62488},
        {0, 0, 0, 0, 70000, 0.5, ARCH_CACHE_NONE, ARCH_CACHE_PARTIAL, 63488},
        {0, 1, 2, 0, 1000, 1.0, ARCH_CACHE_FULL, ARCH_CACHE_STREAM, 0},
        {1, 0, 2, 0, 1000, 1.0, ARCH_CACHE_NONE, ARCH_CACHE_STREAM, 0},
        {0, 1, 0, 0, 1000, 0.0, ARCH_CACHE_FULL, ARCH_CACHE_NONE, 60488},
        {1, 0, 0, 0, 1000, 0.0, ARCH_CACHE_NONE, ARCH_CACHE_NONE, 61488},
        {1, 0, 0, 1, 1000, 0.25, ARCH_CACHE_FULL, ARCH_CACHE_PARTIAL, 62488},
    };
    for (const Case &k : cases) {
        SetUp();
        p.target = ARCH_TARGET_NN;
        p.srcBuf = k.src;
        p.dstBuf = k.dst;
        p.kernelBuf = k.kbuf;
        p.reservedCacheA = 1000;
        p.reservedCacheB = 2000;
        c.AXI_SRAM_ONLY_SW_TILING = k.axiOnly;
        npucost_fake::script().idealCache = k.ideal;
        npucost_fake::script().cachePercentage = k.pct;
        int32_t ideal = -1;
        _calcArchModelCacheMode(&c, &c, &p, &ideal);
        EXPECT_EQ(ideal, int32_t(k.ideal));
        EXPECT_EQ(p.imageCacheMode, k.imageMode) << int(k.src) << int(k.dst) << int(k.kbuf);
        EXPECT_EQ(p.kernelCacheMode, k.kernelMode) << int(k.src) << int(k.dst) << int(k.kbuf);
        const auto pctCalls = callsOf("APMCalcKernelCachePercentage");
        if (k.kernelMode == ARCH_CACHE_STREAM)
            EXPECT_TRUE(pctCalls.empty());
        else
            EXPECT_EQ(pctCalls.at(0).args.at(5), k.cacheBytes);
    }
}

} // namespace

namespace {

// The caller road hands the cost model a 56-word creation block built from
// the caller's records; DeInit destroys the model.
TEST(CreationBlock, CallerRoadBuildsTheCreationBlock) {
    npucost_fake::reset();
    _archSwLibContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    _arch_nn_config c;
    _arch_drv_option o;
    _archHAL_CHIPIDENTITY id{0x8800, 0x8100, 0x03088000, 7, 5, {0, 0, 0}};
    _archNN_DATABASE_FEATURE f;
    memset(&c, 0, sizeof(c));
    memset(&o, 0, sizeof(o));
    memset(&f, 0, sizeof(f));
    // The context's own blocks, released by DeInit.
    ctx.nnConfig = static_cast<_arch_nn_config *>(archAllocateAndZeroMemory(sizeof(c)));
    ctx.drvOption = static_cast<_arch_drv_option *>(archAllocateAndZeroMemory(sizeof(o)));
    ctx.chipIdentity = static_cast<_archHAL_CHIPIDENTITY *>(archAllocateAndZeroMemory(sizeof(id)));
    ctx.dbFeature = static_cast<_archNN_DATABASE_FEATURE *>(archAllocateAndZeroMemory(sizeof(f)));
    c.DDRReadBandWidthLimit = 12.0f;
    c.DDRWriteBandWidthLimit = 10.0f;
    c.DDRTotalBandWidthLimit = 20.0f;
    c.AXIBusTotalBandWidthLimit = 3.0f;
    c.InternalWriteBWLimit = 16;
    c.DDRLatency = 100.0f;
    c.FreqInMHZ = 800;
    c.AxiClockFreqInMHZ = 400;
    c.MAX_SOC_OUT_STANDING_NUMBER = 32;
    f.DDR_WRITE_SUSTAINED_BW_256B_NONMASK_BURST = 6.5f;
    f.multiAxiId = 2;
    ASSERT_EQ(archSwLibInit(&ctx, &c, &o, &id, &f, 0, 0), &ctx);
    ASSERT_EQ(npucost_fake::callsOf("CreateAPModel").size(), 1u);
    const _apm_init_param &b = npucost_fake::lastInit();
    static_assert(sizeof(b) == 56 * 4, "56 words");
    EXPECT_EQ(b.chipID, 0x8800u);
    EXPECT_EQ(b.chipVersion, 0x8100u);
    EXPECT_EQ(b.productID, 0x03088000u);
    EXPECT_EQ(b.ecoID, 5u);
    EXPECT_EQ(b.customerID, 7u);
    EXPECT_EQ(b.DDRReadBandWidthLimit, 12.0f);
    EXPECT_EQ(b.AXIBusTotalBandWidthLimit, 3.0f);
    EXPECT_EQ(b.InternalWriteBWLimit, 16.0f);
    // 100 + 800 * 17 / 400 + 20 = 154 cycles.
    EXPECT_EQ(b.ddrReadLatency, 154.0f);
    EXPECT_EQ(b.ddrWriteLatency, 154.0f);
    EXPECT_EQ(b.ddrReadCap, 12.0f);
    EXPECT_EQ(b.ddrWriteLatCap, 10.0f);
    EXPECT_EQ(b.ddrTotalCap, 20.0f);
    EXPECT_EQ(b.DDR_WRITE_SUSTAINED_BW_256B_NONMASK_BURST, 6.5f);
    EXPECT_EQ(b.MAX_SOC_OUT_STANDING_NUMBER, 32u);
    EXPECT_EQ(b.keptCount, 2u);
    EXPECT_EQ(b.kipDDRBurstSize, 64u);
    EXPECT_EQ(b.kipDDRWriteBurstSize, 64u);
    EXPECT_EQ(b.busLatency, 0.0f);
    EXPECT_EQ(archSwLibDeInit(&ctx), 0);
    EXPECT_EQ(npucost_fake::callsOf("DestroyAPModel").size(), 1u);
}

} // namespace

namespace {

// Kernel shapes of the distinct NN cost calls, in order of the phases.
std::vector<std::pair<uint32_t, uint32_t>> phaseKernels() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const npucost_fake::Call &call : callsOf(kNN)) {
        const std::pair<uint32_t, uint32_t> k(call.param.KernelX, call.param.KernelY);
        if (out.empty() || out.back() != k)
            out.push_back(k);
    }
    return out;
}

// Stride 2 and a 3x3 kernel: four phases of 2x2, 2x1, 1x2 and 1x1 taps;
// one-wide shapes are widened to three.
TEST_F(PerfFake, DeconvolutionCostsItsPhases) {
    struct Case {
        uint32_t trspIn;
        std::vector<std::pair<uint32_t, uint32_t>> kernels;
    };
    const Case cases[] = {
        {0, {{2, 2}, {3, 1}, {1, 3}, {3, 1}}},
        {9, {{2, 2}, {3, 1}, {1, 3}, {1, 1}}},
    };
    for (const Case &k : cases) {
        SetUp();
        p.deconvStride = 2;
        p.trspILChl_in = k.trspIn;
        ASSERT_EQ(calc_decovolution_cost(model, &c, &o, &f, &p, ARCH_TARGET_NN, 1), 0u);
        EXPECT_EQ(phaseKernels(), k.kernels) << "trspILChl_in " << k.trspIn;
        EXPECT_EQ(p.cycleCount, 4000.0); // four phases of 1000 cycles
        const std::string log = npucost_fake::printed();
        EXPECT_EQ(log.rfind("loop\nkx=3, ky=3, ddrWrite=", 0), 0u) << log;
        size_t lines = 0;
        for (size_t at = log.find("kx=3, ky=3, "); at != std::string::npos;
             at = log.find("kx=3, ky=3, ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 4u);
        EXPECT_NE(log.find("total ddrWrite: "), std::string::npos);
    }
}

// Stride 0: one phase whose sizes are all 0; the cost call refuses it and
// its failure is what the caller gets.
TEST_F(PerfFake, DeconvolutionStrideZeroIsOneRefusedPhase) {
    p.deconvStride = 0;
    EXPECT_NE(calc_decovolution_cost(model, &c, &o, &f, &p, ARCH_TARGET_NN, 1), 0u);
    const std::string log = npucost_fake::printed();
    EXPECT_EQ(log.find("kx="), log.rfind("kx=")) << log;
    EXPECT_NE(log.find("kx="), std::string::npos);
    EXPECT_EQ(p.cycleCount, 0.0);
}

} // namespace
