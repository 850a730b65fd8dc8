// Graph prediction against the recording fake: the weighted comparison,
// split choices that follow scripted costs, the caller's configuration
// left as it was, the manual tiling file written and read back.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "arch_graph_internal.h"
#include "npucost_fake.h"

namespace {

TEST(WeightedComparison, CyclesWeighTwentyTimesTheBandwidth) {
    struct Case {
        double c1, b1, c0, b0;
        bool better;
    };
    const Case cases[] = {
        {99, 110, 100, 100, true},   // 1 % cycles saved beats 10 % more bandwidth
        {101, 90, 100, 100, false},  // 1 % more cycles outweighs 10 % bandwidth saved
        {100, 90, 100, 100, true},   // bandwidth alone
        {100, 100, 100, 100, false}, // a tie keeps the current plan
        {0, 0, 0, 0, false},
        {1 - 1e-10, 5, 1, 5, false}, // noise below 1e-8 rounds to no difference
        {1 - 1e-6, 5, 1, 5, true},
        {2147483647.0, 0, 5000, 100, false}, // a failed costing loses
    };
    for (const Case &k : cases)
        EXPECT_EQ(archCostIsBetter(k.c1, k.b1, k.c0, k.b0), k.better)
            << k.c1 << " " << k.b1 << " " << k.c0 << " " << k.b0;
    EXPECT_TRUE(archCostU64IsBetterOrSame(100, 100, 100, 100));
    EXPECT_TRUE(archCostU64IsBetterOrSame(99, 110, 100, 100));
    EXPECT_FALSE(archCostU64IsBetterOrSame(101, 90, 100, 100));
}

// A chain of three 3x3 convolutions of 16 x 16 x 16, 8-bit data.
// Software tiling switched on: phase 1 capable and allowed, the phase-1
// option, AXI-SRAM present.
void EnableSoftwareTiling(_archNN_DATABASE_FEATURE &f, _arch_drv_option &o, _arch_nn_config &c) {
    f.swTilingPhase1Capable = f.swTilingAllowed = 1;
    o.swTilingPhase1 = 1;
    c.AXISRAMSize = 1u << 20;
}

class Predict : public ::testing::Test {
  protected:
    void SetUp() override {
        npucost_fake::reset();
        memset(&c, 0, sizeof(c));
        memset(&o, 0, sizeof(o));
        memset(&f, 0, sizeof(f));
        memset(&chip, 0, sizeof(chip));
        chip.chipModel = 0x8800;
        c.NumNNCores = 4;
        c.LanesPerConv = 64;
        c.MaxTileSize = 64;
        c.AccumBufferDepth = 64;
        c.InBuffDepth = 64;
        c.KIPSRAMSize = 65536;
        c.numOfNN = 1;
        c.multiKIPnum = 1;
        g_archContext.fillMode = 0;
        // Whatever an earlier test of this process left is released first.
        free(g_archContext.versionFuncs);
        g_archContext.versionFuncs = nullptr;
    }
    void TearDown() override {
        free(g_archContext.versionFuncs);
        g_archContext.versionFuncs = nullptr;
        if (ops)
            deInitArchOpInfo(reinterpret_cast<void **>(ops), n);
    }
    // The planner's view of the chain, on one core.
    _archModelInfo chainInfo() {
        _archModelInfo info{};
        info.ops = ops;
        info.count = n;
        info.cores = 1;
        info.dbFeature = &f;
        return info;
    }
    // Inside one memo of the tiling pass, costs operation 0 with `cost`
    // given `first`, then `second` (each from the record as it is now), or,
    // `again`, given `first` twice and then `second`, each on the record the
    // costing before left (the operation's latest costing repeated). The
    // last costing must give the cycles and record of costing it afresh;
    // returns whether it was served without the cost model, and its record.
    template <typename Cost, typename Arg>
    std::pair<bool, _arch_perf_s> costTwice(const Cost &cost, Arg first, Arg second,
                                            const std::string &what, bool again = false) {
        const ArchOpCostMemoScope memo;
        const _arch_perf_s fresh = ops[0]->perf;
        cost(first);
        if (again)
            cost(first);
        else
            ops[0]->perf = fresh;
        return costChecked([&] { return cost(second); }, what);
    }
    // Costs operation 0 once more with `cost`, which must give the cycles
    // and record of costing the record it found afresh (the memo off);
    // returns whether it was served without the cost model, and its record.
    template <typename Cost>
    std::pair<bool, _arch_perf_s> costChecked(const Cost &cost, const std::string &what) {
        const _arch_perf_s left = ops[0]->perf;
        const size_t before = npucost_fake::callsOf("APMCalcNNCycleCountBandWidth").size();
        const double got = cost();
        const _arch_perf_s remembered = ops[0]->perf;
        const bool served = npucost_fake::callsOf("APMCalcNNCycleCountBandWidth").size() == before;
        ops[0]->perf = left;
        archOpCostMemoEnable(false);
        EXPECT_EQ(cost(), got) << what;
        archOpCostMemoEnable(true);
        EXPECT_EQ(memcmp(&ops[0]->perf, &remembered, sizeof(remembered)), 0) << what;
        return {served, remembered};
    }
    // A fresh chain of two operations, software tiling on.
    void freshTiledPair() {
        SetUp();
        makeChain(2);
        EnableSoftwareTiling(f, o, c);
    }
    // A fresh tiled pair whose scripted cost follows the kernel cache share
    // the record holds (kernel cache bytes in KIP-SRAM).
    void freshKernelCachePair() {
        freshTiledPair();
        c.kernelPartialCacheInKipSram = 1;
        npucost_fake::script().nnCost = [](const _am_perf_param &, _apm_out_bandwidth *bw,
                                           _apm_out_result *r) {
            bw->ddrReadBytes = 100.0;
            return 1000.0 + 500.0 * r->callerRatio;
        };
    }
    // Costs operation 0 of info as one 14 x 14 x 16 sub-tile from DDR.
    double costFromDdr(_archModelInfo *info) {
        return _calc_cost(&c, &o, info, 0, 14, 14, 16, ARCH_BUF_DDR, ARCH_BUF_DDR, 2, 0, 30000, 1,
                          1);
    }
    void makeChain(uint32_t count) {
        n = count;
        ops = reinterpret_cast<_archModelOpInfo **>(initArchOpInfo(n));
        for (uint32_t i = 0; i < n; ++i) {
            _archModelOpInfo *r = ops[i];
            r->abs_op_id = i;
            r->layer_id = i;
            r->op = 1;
            r->target = ARCH_TARGET_NN;
            r->inX = r->inY = 16;
            r->inZ = 16;
            r->engInX = r->engInY = 14;
            r->outX = r->outY = 14;
            r->subImageX = r->subImageY = 14;
            r->pooledOutX = r->pooledOutY = 14;
            r->kernelX = r->kernelY = 3;
            r->kernelZ = 16;
            r->outZ = r->fillOutZ = 16;
            r->strideX = r->strideY = 1;
            r->poolingSize = r->poolingStride = 1;
            r->inBits = r->outBits = r->kernelBits = 8;
            r->inType = r->outType = r->kernelType = 3;
            r->coreCount = 4;
            r->nnFill = 1;
            r->upPosCount = r->upOpCount = r->upLayerCount = i ? 1 : 0;
            r->upPositions[0] = r->upPositionsCopy[0] = i ? int32_t(i - 1) : -1;
            r->upLayerIds[0] = i ? int32_t(i - 1) : 0;
            r->downPosCount = i + 1 < n ? 1 : 0;
            r->downPositionsCopy[0] = i + 1 < n ? int32_t(i + 1) : -1;
            r->perf.coefNonZeroRatio = r->perf.coefCompression = 1.0;
            r->perf.imageCompression = r->perf.imageNonZeroRatio = 1.0;
        }
    }
    int predict() { return archPredictPerf(nullptr, ops, n, &c, &o, &f, &chip); }
    _arch_nn_config c;
    _arch_drv_option o;
    _archNN_DATABASE_FEATURE f;
    _archHAL_CHIPIDENTITY chip;
    _archModelOpInfo **ops = nullptr;
    uint32_t n = 0;
};

TEST_F(Predict, ChainIsCostedAndTheCallersSramKept) {
    makeChain(3);
    for (int round = 0; round < 3; ++round) {
        npucost_fake::reset();
        ASSERT_EQ(predict(), 0);
        EXPECT_EQ(c.KIPSRAMSize, 65536u);
    }
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(ops[i]->perf.cycleCount, 1000.0) << i;
        EXPECT_EQ(ops[i]->perf.a_id, i + 1);
        EXPECT_EQ(ops[i]->perf.calculated, 1u);
    }
    // Working size 65536 - (4 * 1024 + 8192), less 2048 for the cache.
    const auto nn = npucost_fake::callsOf("APMCalcNNCycleCountBandWidth");
    ASSERT_FALSE(nn.empty());
    EXPECT_EQ(nn.back().param.cacheSpaceParam, 65536u - 12288u - 2048u);
    const std::string log = npucost_fake::printed();
    EXPECT_NE(log.find("3 nodes\n3000 NN clock cycles\n300 NN read band width\n"),
              std::string::npos)
        << log;
}

// NN_EXT_SHOW_PERF: one report per operation from the plain costing and one
// from the final costing; the configuration block heads the first only.
TEST_F(Predict, ShowPerfReportsEveryCosting) {
    makeChain(3);
    o.showPerf = 1;
    ASSERT_EQ(predict(), 0);
    const std::string log = npucost_fake::printed();
    auto count = [&](const std::string &needle) {
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("**********Show Perf********\n"), 6u);
    EXPECT_EQ(count("**********Show Perf End********\n"), 6u);
    EXPECT_LE(count("\nArchModelVersion: "), 1u); // once per process and profile type
    EXPECT_EQ(count("operation_target:VXNNE_OPERATION_TARGET_NN\n"), 6u);
    EXPECT_NE(log.find("abs_op_id:2\nuid:0\na_id:3\n"), std::string::npos);
}

TEST_F(Predict, TwoCoresSplitAsTheCostsSay) {
    struct Case {
        double cyclesX2, cyclesZ2;
        uint32_t splitX, splitZ;
    };
    // Candidates: x = 1 (z = 2) and x = 2 (z = 1).
    for (const Case &k : {Case{500, 900, 2, 1}, Case{900, 500, 1, 2}}) {
        SetUp();
        makeChain(2);
        c.numOfNN = 2;
        o.enableSplitZV9 = 1;
        npucost_fake::script().nnCost = [k](const _am_perf_param &b, _apm_out_bandwidth *,
                                            _apm_out_result *) {
            if (b.shareCountA == 2)
                return k.cyclesX2;
            if (b.shareCountB == 2)
                return k.cyclesZ2;
            return 5000.0;
        };
        ASSERT_EQ(predict(), 0);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(ops[i]->perf.dimOfSplitX, k.splitX) << i;
            EXPECT_EQ(ops[i]->perf.dimOfSplitZ, k.splitZ) << i;
        }
        TearDown();
        ops = nullptr;
    }
}

TEST_F(Predict, RefusesWhatItCannotPredict) {
    makeChain(101);
    EXPECT_EQ(predict(), -1);
    EXPECT_TRUE(npucost_fake::callsOf("APMCalcNNCycleCountBandWidth").empty());
    TearDown();
    makeChain(2);
    EXPECT_EQ(archPredictPerf(nullptr, ops, n, nullptr, nullptr, nullptr, nullptr), -1)
        << "no configuration";
}

// The re-cost of the chosen tiles (search word 0) answers 300 cycles and
// 40 + 20 bytes; the search answers 1000 cycles and 100 + 100 bytes.
double ScriptedTile(const _am_perf_param &b, _apm_out_bandwidth *bw, _apm_out_result *) {
    const bool recost = b.searchPass == 0;
    bw->ddrReadBytes = recost ? 40.0 : 100.0;
    bw->ddrWriteBytes = recost ? 20.0 : 100.0;
    return recost ? 300.0 : 1000.0;
}

// One operation costed in sub-tiles: the first as costed, every further
// one as the re-cost of one tile, or (nothing re-costed) as the first.
TEST_F(Predict, SubTilesAddTheirReCost) {
    struct Case {
        uint32_t x, y, nnFill;
        double cycles, read, write;
    };
    const Case cases[] = {
        {14, 14, 1, 1000, 100, 100},                           // one tile
        {7, 14, 1, 1000 + 300, 100 + 40, 100 + 20},            // 2 x 1 tiles
        {5, 7, 1, 1000 + 5 * 300, 100 + 5 * 40, 100 + 5 * 20}, // 3 x 2 tiles
        {7, 14, 0, 2 * 1000, 2 * 100, 2 * 100},                // no re-cost: each tile as the first
    };
    for (const Case &k : cases) {
        SetUp();
        makeChain(2);
        EnableSoftwareTiling(f, o, c);
        npucost_fake::script().nnCost = ScriptedTile;
        ops[0]->nnFill = k.nnFill;
        _archModelInfo info = chainInfo();
        const double cycles = _calc_cost(&c, &o, &info, 0, k.x, k.y, 16, 2, 2, 2, 0, 30000, 1, 1);
        EXPECT_EQ(cycles, k.cycles) << k.x << "x" << k.y;
        EXPECT_EQ(ops[0]->perf.cycleCount, k.cycles);
        EXPECT_EQ(ops[0]->perf.readBW, k.read) << k.x << "x" << k.y;
        EXPECT_EQ(ops[0]->perf.writeBW, k.write) << k.x << "x" << k.y;
        if (k.x == 14 && k.y == 14) {
            // An empty sub-tile is refused by the costing: a failed cost.
            EXPECT_EQ(_calc_cost(&c, &o, &info, 0, 0, 14, 16, 2, 2, 2, 0, 30000, 1, 1),
                      kArchCostFailed);
            EXPECT_EQ(ops[0]->perf.cycleCount, 0.0);
        }
        TearDown();
        ops = nullptr;
    }
}

// Inside the tiling pass's memo, a costing of an operation serves a later
// costing of the same record with another cache space only when both spaces
// are positive and at or above the bound the cost model gave; the record
// served keeps the space it was given. So does the operation's latest
// costing, repeated on the record it left. The scripted cost follows the
// space below 20000.
TEST_F(Predict, RememberedCostingServesTheSpacesFromItsBound) {
    struct Case {
        int32_t first, second;
        double bound;
        bool served;
    };
    const Case cases[] = {
        {30000, 30000, HUGE_VAL, true}, // the same space
        {30000, 40000, 20000, true},    // both at or above the bound
        {20000, 90000, 20000, true},    {30000, 40000, HUGE_VAL, false}, // no bound
        {30000, 10000, 20000, false},                                    // below the bound
        {10000, 30000, 20000, false},   {10000, 15000, 20000, false},
        {30000, -5, 20000, false}, // not a positive space
    };
    for (const bool again : {false, true}) {
        for (const Case &k : cases) {
            SetUp();
            makeChain(2);
            EnableSoftwareTiling(f, o, c);
            npucost_fake::script().spaceBound = k.bound;
            npucost_fake::script().nnCost = [](const _am_perf_param &b, _apm_out_bandwidth *bw,
                                               _apm_out_result *) {
                bw->ddrReadBytes = 100.0;
                return b.cacheSpaceParam < 20000 ? 1500.0 + b.cacheSpaceParam / 1000 : 1000.0;
            };
            _archModelInfo info = chainInfo();
            auto cost = [&](int32_t space) {
                return _calc_cost(&c, &o, &info, 0, 14, 14, 16, 2, 2, 2, 0, uint32_t(space), 1, 1);
            };
            const std::string what = std::to_string(k.first) + " then " + std::to_string(k.second) +
                                     (again ? " repeated" : "");
            const auto second = costTwice(cost, k.first, k.second, what, again);
            EXPECT_EQ(second.first, k.served) << what;
            EXPECT_EQ(second.second.cacheSpace, k.second) << what;
            TearDown();
            ops = nullptr;
        }
    }
}

// The image cache mode reaches a costing only through the tile search's
// read-update limit, which holds while no input is in KIP-SRAM: a costing
// with a source in DDR and another mode is costed again, one with a source
// in KIP-SRAM is served whatever the mode. Either way the record is what
// costing it afresh gives.
TEST_F(Predict, RememberedCostingKeysTheImageCacheModeWhereTheSearchReadsIt) {
    struct Case {
        uint8_t src;
        uint32_t first, second;
        bool served;
    };
    const Case cases[] = {
        {ARCH_BUF_DDR, ARCH_CACHE_NONE, ARCH_CACHE_FULL, false},
        {ARCH_BUF_DDR, ARCH_CACHE_FULL, ARCH_CACHE_PARTIAL, true}, // cached either way
        {ARCH_BUF_DDR, ARCH_CACHE_FULL, ARCH_CACHE_NONE, false},
        {ARCH_BUF_KIP_SRAM, ARCH_CACHE_NONE, ARCH_CACHE_FULL, true},
        {ARCH_BUF_KIP_SRAM, ARCH_CACHE_FULL, ARCH_CACHE_NONE, true},
    };
    for (const Case &k : cases) {
        SetUp();
        makeChain(2);
        EnableSoftwareTiling(f, o, c);
        _archModelInfo info = chainInfo();
        auto cost = [&](uint32_t mode) {
            ops[0]->perf.imageCacheMode = mode;
            return _calc_cost(&c, &o, &info, 0, 14, 14, 16, k.src, k.src, 2, 0, 3000, 1, 1);
        };
        const std::string what = std::to_string(k.src) + ": " + std::to_string(k.first) + " then " +
                                 std::to_string(k.second);
        EXPECT_EQ(costTwice(cost, k.first, k.second, what).first, k.served) << what;
        TearDown();
        ops = nullptr;
    }
}

// A block costs its operations again on the records their last costing
// left; a costing repeated with the same inputs on that record is served
// without the cost model, but one whose operation has another sub-image
// (which sets the number of sub-tiles, and is not in the record) or whose
// record was changed in between (an image cache mode the search reads with
// its source in DDR) is costed again; either way the record is what costing
// it afresh gives. The result copy, which the tile search writes whole
// without reading it, may hold anything in between: the record served then
// takes the whole copy of the costing before.
TEST_F(Predict, RepeatedCostingFollowsWhatChangedSinceTheLastOne) {
    struct Case {
        const char *name;
        uint32_t subImageX, subImageY;
        bool otherCacheMode; // the record's image cache mode turned cached or not cached
        bool otherResult;    // the record's result copy overwritten
        bool served;
    };
    const Case cases[] = {
        {"nothing changed", 14, 14, false, false, true},
        {"a wider sub-image", 28, 14, false, false, false},
        {"a taller sub-image", 14, 42, false, false, false},
        {"another image cache mode", 14, 14, true, false, false},
        {"another result copy", 14, 14, false, true, true},
    };
    for (const Case &k : cases) {
        freshTiledPair();
        _archModelInfo info = chainInfo();
        auto cost = [&] { return costFromDdr(&info); };
        const ArchOpCostMemoScope memo;
        cost();
        cost();
        ops[0]->subImageX = k.subImageX;
        ops[0]->subImageY = k.subImageY;
        if (k.otherCacheMode)
            ops[0]->perf.imageCacheMode =
                ops[0]->perf.imageCacheMode == ARCH_CACHE_NONE ? ARCH_CACHE_FULL : ARCH_CACHE_NONE;
        if (k.otherResult)
            memset(&ops[0]->perf.result, 0x5a, sizeof(ops[0]->perf.result));
        EXPECT_EQ(costChecked(cost, k.name).first, k.served) << k.name;
        TearDown();
        ops = nullptr;
    }
}

// A costing answered from the memo writes back the output fields its
// costing found; where the record held other values in a group the costing
// overwrites (a stale tile size, bottleneck or cache mode), the answer
// changes them even where the costing itself left them as it found them.
// The operation's latest costing, repeated on a record that holds those
// stale values again, must give them the answer's values.
TEST_F(Predict, RepeatedAnswerRestoresTheOutputsItWrote) {
    struct Case {
        const char *name;
        void (*stale)(_arch_perf_s *);
    };
    const Case cases[] = {
        {"a tile width", [](_arch_perf_s *p) { p->outImageTileXSize += 5; }},
        {"a bottleneck", [](_arch_perf_s *p) { p->bottleneck += 3; }},
        {"a kernel cache mode", [](_arch_perf_s *p) { p->kernelCacheMode ^= 1; }},
    };
    for (const Case &k : cases) {
        freshTiledPair();
        _archModelInfo info = chainInfo();
        auto cost = [&] { return costFromDdr(&info); };
        // The outputs the costing writes are in the record before it.
        cost();
        const ArchOpCostMemoScope memo;
        cost();
        k.stale(&ops[0]->perf);
        cost();
        k.stale(&ops[0]->perf);
        costChecked(cost, k.name);
        TearDown();
        ops = nullptr;
    }
}

// The memo is asked with the record in the form of its key (no space, no
// operation number, the output fields cleared, the cache modes read as the
// key holds them); a costing it does not answer must start from the record
// as the caller left it, whatever stale values those words hold.
TEST_F(Predict, UnansweredCostingStartsFromTheRecordAsLeft) {
    struct Case {
        const char *name;
        void (*stale)(_arch_perf_s *);
    };
    const Case cases[] = {
        {"re-cost outputs",
         [](_arch_perf_s *p) {
             p->recostBwFlag = 3;
             p->recostBottleneck = 2;
         }},
        {"a FIFO depth", [](_arch_perf_s *p) { p->convOutFifoDepth = 7; }},
        {"a streamed image", [](_arch_perf_s *p) { p->imageCacheMode = ARCH_CACHE_STREAM; }},
        {"kernel cache bytes", [](_arch_perf_s *p) { p->kernelCacheOut1 = 4096.0; }},
        {"an operation number", [](_arch_perf_s *p) { p->a_id = 9; }},
    };
    for (const uint32_t target : {ARCH_TARGET_NN, ARCH_TARGET_TP})
        for (const Case &k : cases) {
            freshTiledPair();
            ops[0]->target = target;
            _archModelInfo info = chainInfo();
            k.stale(&ops[0]->perf);
            const ArchOpCostMemoScope memo;
            const std::string what = std::string(k.name) + " on target " + std::to_string(target);
            costChecked([&] { return costFromDdr(&info); }, what);
            TearDown();
            ops = nullptr;
        }
}

// Inside the block search every write to a record besides the costings'
// is noted, and a costing repeated there on the record its operation's
// latest costing left is served after comparing only what the call writes
// into the record, or only what that is built from. A noted write in
// between, another value the call writes (from the operation, its
// consumer, the next one or the call's arguments), another brick mode, a
// costing with the memo off, a write outside the scope, a latest costing
// of another sub-tile, or a latest costing that changed what it read (the
// kernel cache bytes, which the scripted cost follows) has it costed again;
// either way the last costing gives the cycles and record of costing it
// afresh.
TEST_F(Predict, NotedWritesKeepRepeatedCostingsExact) {
    enum Change {
        kNothing,
        kNotedCacheBytes, // the kernel cache bytes the costing reads, the write noted
        kPadding,         // the operation's left padding
        kNextKernel,      // the next operation's kernel height
        kMemoOff,         // a costing of another sub-tile with the memo off
        kOutsideScope,    // the kernel cache bytes written between two scopes
        kBrickMode,       // the configuration's brick mode, which the call does not write
        kPooledWidth,     // the operation's pooled output width
        kConsumerSibling, // the consumer's record's sibling flag
        kTransposeOut,    // the call's output interleave argument
        kOtherCosting,    // the call once more, then another sub-tile's costing repeated
    };
    struct Case {
        const char *name;
        Change beforeSecond, beforeThird;
        int served;      // the third costing served without the cost model; -1: either
        int servedAgain; // the same, the second costing repeated before the change
    };
    const Case cases[] = {
        {"nothing changed", kNothing, kNothing, 1, 1},
        {"a noted write", kNothing, kNotedCacheBytes, 0, 0},
        {"the operation's padding", kNothing, kPadding, 0, 0},
        {"the next operation's kernel", kNothing, kNextKernel, 0, 0},
        {"a costing with the memo off", kNothing, kMemoOff, -1, -1},
        {"a write outside the scope", kNothing, kOutsideScope, 0, 0},
        {"another brick mode", kNothing, kBrickMode, 0, 0},
        {"the operation's pooled width", kNothing, kPooledWidth, 0, 0},
        {"the consumer's sibling flag", kNothing, kConsumerSibling, 0, 0},
        {"another output interleave", kNothing, kTransposeOut, 0, 0},
        {"a latest costing of another sub-tile", kNothing, kOtherCosting, -1, -1},
        {"a costing that changed what it read", kNotedCacheBytes, kNothing, 0, -1},
    };
    // Each case as it stands, then with the second costing repeated once
    // more before the change: a call answered by the latest costing notes
    // what its fill is built from, and the next call compares only that.
    for (size_t run = 0; run < 2 * std::size(cases); ++run) {
        const Case &k = cases[run % std::size(cases)];
        const bool again = run >= std::size(cases);
        const std::string what = std::string(k.name) + (again ? ", repeated" : "");
        freshKernelCachePair();
        _archModelInfo info = chainInfo();
        uint32_t trspOut = 1;
        auto costOf = [&](uint32_t x) {
            return _calc_cost(&c, &o, &info, 0, x, 14, 16, ARCH_BUF_DDR, ARCH_BUF_DDR, 2, 0, 30000,
                              1, trspOut);
        };
        auto cost = [&] { return costOf(14); };
        const ArchOpCostMemoScope memo;
        std::unique_ptr<ArchRecordWritesNoted> noted(new ArchRecordWritesNoted);
        auto change = [&](Change what) {
            switch (what) {
            case kNothing:
                break;
            case kNotedCacheBytes:
                ops[0]->perf.kernelCacheOut1 = 4096.0;
                archRecordWritten(0);
                break;
            case kPadding:
                ops[0]->padX = 1;
                break;
            case kNextKernel:
                ops[1]->kernelY = 5;
                break;
            case kMemoOff:
                archOpCostMemoEnable(false);
                costOf(7);
                archOpCostMemoEnable(true);
                break;
            case kOutsideScope:
                noted.reset();
                ops[0]->perf.kernelCacheOut1 = 4096.0;
                noted.reset(new ArchRecordWritesNoted);
                break;
            case kBrickMode:
                c.BrickMode = c.BrickMode ? 0 : 1;
                break;
            case kPooledWidth:
                ops[0]->pooledOutX = 7;
                break;
            case kConsumerSibling:
                ops[1]->perf.allSibling1x1 = 1;
                break;
            case kTransposeOut:
                trspOut = 2;
                break;
            case kOtherCosting:
                cost();
                costOf(7);
                costOf(7);
                break;
            }
        };
        cost();
        change(k.beforeSecond);
        cost();
        if (again)
            cost();
        change(k.beforeThird);
        const bool served = costChecked(cost, what).first;
        const int expected = again ? k.servedAgain : k.served;
        EXPECT_TRUE(expected < 0 || served == (expected == 1)) << what;
        noted.reset();
        TearDown();
        ops = nullptr;
    }
}

// The number of the state in which operation 0's latest costing answered
// (archLatestAnswer) lasts while that state answers the same call again as
// it did: through that call repeated, with another space the bound serves
// too, and through costings of another operation. A noted write (the call
// then costed again on the record it left too), a costing of another
// sub-tile or with another fill, one with the memo off or a new scope of
// noted writes ends it, and a later state gets a number of its own. Where the number
// lasts, the call is served without the cost model and gives the cycles
// and record of costing it afresh.
TEST_F(Predict, LatestAnswerLastsWhileItsCallIsAnsweredAgain) {
    enum Change {
        kNothing,
        kSameCall,      // the call once more
        kOtherSpace,    // the call with another cache space
        kOtherOp,       // a costing of operation 1
        kNotedWrite,    // the kernel cache bytes the costing reads, the write noted
        kWriteAndCall,  // that write, then the call costed again on the record it left
        kOtherSubTile,  // a costing of another sub-tile
        kOtherFill,     // the call with another output interleave (the same key, another fill)
        kBackAgain,     // another sub-tile's costing, then the call costed again after it
        kOtherAnswered, // another sub-tile's costing repeated until it answers
        kMemoOff,       // a costing with the memo off
        kNewScope,      // the scope of noted writes closed and opened again
    };
    struct Case {
        const char *name;
        Change change;
        bool lasts;
    };
    const Case cases[] = {
        {"nothing", kNothing, true},
        {"the same call", kSameCall, true},
        {"another space", kOtherSpace, true},
        {"another operation's costing", kOtherOp, true},
        {"a noted write", kNotedWrite, false},
        {"a noted write and the call", kWriteAndCall, false},
        {"another sub-tile", kOtherSubTile, false},
        {"another output interleave", kOtherFill, false},
        {"the call costed again after another", kBackAgain, false},
        {"another sub-tile answered", kOtherAnswered, false},
        {"a costing with the memo off", kMemoOff, false},
        {"a new scope", kNewScope, false},
    };
    for (const Case &k : cases) {
        freshKernelCachePair();
        // Any space from 1000 on costs as any other.
        npucost_fake::script().spaceBound = 1000.0;
        _archModelInfo info = chainInfo();
        // Each call also gives the number as it leaves it, and where it is
        // held (operation 0's latest kept in `held`).
        ArchAnswer held{0, nullptr};
        auto costOf = [&](uint32_t index, uint32_t x, uint32_t space, uint32_t trspOut = 1) {
            ArchAnswer answered{0, nullptr};
            const double got = _calc_cost(&c, &o, &info, index, x, 14, 16, ARCH_BUF_DDR,
                                          ARCH_BUF_DDR, 2, 0, space, 1, trspOut, &answered);
            EXPECT_EQ(answered.number, archLatestAnswer(index)) << k.name;
            if (answered.number && index == 0)
                held = answered;
            return got;
        };
        auto cost = [&] { return costOf(0, 14, 30000); };
        const ArchOpCostMemoScope memo;
        std::unique_ptr<ArchRecordWritesNoted> noted(new ArchRecordWritesNoted);
        EXPECT_EQ(archLatestAnswer(0), 0u) << k.name;
        // The first call notes its inputs, the second keeps its costing,
        // the third is answered by it.
        cost();
        cost();
        cost();
        const uint64_t answer = archLatestAnswer(0);
        EXPECT_NE(answer, 0u) << k.name;
        EXPECT_EQ(held.number, answer) << k.name;
        const uint64_t *at = held.at;
        switch (k.change) {
        case kNothing:
            break;
        case kSameCall:
            cost();
            break;
        case kOtherSpace:
            costOf(0, 14, 30001);
            break;
        case kOtherOp:
            costOf(1, 14, 30000);
            costOf(1, 14, 30000);
            break;
        case kNotedWrite:
            ops[0]->perf.kernelCacheOut1 = 4096.0;
            archRecordWritten(0);
            break;
        case kWriteAndCall:
            ops[0]->perf.kernelCacheOut1 = 4096.0;
            archRecordWritten(0);
            cost();
            break;
        case kOtherSubTile:
            costOf(0, 7, 30000);
            break;
        case kOtherFill:
            costOf(0, 14, 30000, 2);
            break;
        case kBackAgain:
            costOf(0, 7, 30000);
            cost();
            cost();
            break;
        case kOtherAnswered:
            costOf(0, 7, 30000);
            costOf(0, 7, 30000);
            costOf(0, 7, 30000);
            EXPECT_NE(archLatestAnswer(0), 0u) << k.name;
            break;
        case kMemoOff:
            archOpCostMemoEnable(false);
            costOf(0, 7, 30000);
            archOpCostMemoEnable(true);
            break;
        case kNewScope:
            noted.reset();
            noted.reset(new ArchRecordWritesNoted);
            break;
        }
        EXPECT_EQ(archLatestAnswer(0) == answer, k.lasts) << k.name;
        // The place is read inside the scope of the call only.
        if (k.change != kNewScope) {
            EXPECT_EQ(*at == answer, k.lasts) << k.name;
        }
        if (k.lasts) {
            EXPECT_TRUE(costChecked(cost, k.name).first) << k.name;
        }
        noted.reset();
        EXPECT_EQ(archLatestAnswer(0), 0u) << k.name;
        TearDown();
        ops = nullptr;
    }
}

// A chain predicted with software tiling gets a plan: every operation is
// costed, the chain's ends are in DDR and the totals are printed.
TEST_F(Predict, SoftwareTilingPlansAChain) {
    makeChain(3);
    EnableSoftwareTiling(f, o, c);
    ASSERT_EQ(predict(), 0);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_GT(ops[i]->perf.cycleCount, 0.0) << i;
    EXPECT_EQ(ops[0]->srcLabel, 0u);
    EXPECT_EQ(ops[n - 1]->dstLabel, 0u);
    EXPECT_NE(npucost_fake::printed().find("Profiler Stats Info"), std::string::npos);
}

// Operations whose bottleneck is the KIP-SRAM read are costed again with
// strides and slices aligned up to twice the L2 width plus 64; the aligned
// values stay only when they cost less.
TEST_F(Predict, StrideSliceAdjustmentKeepsOnlyABetterCost) {
    struct Case {
        double alignedCycles;
        uint32_t keptStride;
        double cycles;
    };
    // Input stride 14 -> 64 x ceil(14 / 64) + 64 = 128.
    for (const Case &k : {Case{800, 128, 800}, Case{1200, 0, 1000}}) {
        SetUp();
        makeChain(1);
        f.profileOverrideEnable = 1; // the costing applies the manual strides
        c.L2CacheWidth = 32;
        f.strideSliceAdjust = 1;
        npucost_fake::script().nnCost = [k](const _am_perf_param &b, _apm_out_bandwidth *,
                                            _apm_out_result *r) {
            r->bottleneck = 4;
            return b.inImageStride == 128 ? k.alignedCycles : 1000.0;
        };
        ASSERT_EQ(predict(), 0);
        EXPECT_EQ(o.manualStride, 1u);
        EXPECT_EQ(ops[0]->perf.profileInStride, k.keptStride) << k.alignedCycles;
        EXPECT_EQ(ops[0]->perf.cycleCount, k.cycles) << k.alignedCycles;
        TearDown();
        ops = nullptr;
    }
}

// On two cores without the ninth generation's Z split, a tiling segment is
// split along Z when that costs less: every operation gets the cores as
// its Z split and half the output channels.
TEST_F(Predict, SegmentsSplitAlongZWhenItPays) {
    makeChain(2);
    EnableSoftwareTiling(f, o, c);
    c.numOfNN = 2;
    o.enableSplitZ = 1;
    npucost_fake::script().nnCost = [](const _am_perf_param &b, _apm_out_bandwidth *,
                                       _apm_out_result *) { return 100.0 * b.OutImageZ; };
    ASSERT_EQ(predict(), 0);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(ops[i]->perf.dimOfSplitZ, 2u) << i;
        EXPECT_EQ(ops[i]->perf.subOutImageZ, 8u) << i;
        EXPECT_EQ(ops[i]->perf.cycleCount, 800.0) << i;
    }
}

std::string tempPath(const char *name) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name + std::to_string(getpid());
}

TEST_F(Predict, ManualTilingFileRoundTrip) {
    const std::string path = tempPath("npu_manual_tiling_");
    setenv("CARCH_SWT_CONFIG_PATH", path.c_str(), 1);
    makeChain(2);
    const uint32_t first[10] = {7, 6, 16, 1, 2, 0, 8, 8, 2, 30000};
    const uint32_t second[10] = {14, 3, 8, 2, 0, 0, 4, 16, 1, 1000};
    memcpy(ops[0]->perf.manualTiling, first, sizeof(first));
    memcpy(ops[1]->perf.manualTiling, second, sizeof(second));
    g_archContext.fillMode = 1;
    o.optionFlags = 1u << 3;
    f.manualTilingLoaded = f.manualTilingApplied = 1;
    ASSERT_EQ(predict(), 0);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "Op[0] subImageX:7, subImageY:6, subImageZ:16, srcBuf:1, dstBuf:2, kernelBuf:0, "
              "trspILChl_in:8, trspILChl_out:8, flushWait:2, cacheSpace:30000\n"
              "Op[1] subImageX:14, subImageY:3, subImageZ:8, srcBuf:2, dstBuf:0, kernelBuf:0, "
              "trspILChl_in:4, trspILChl_out:16, flushWait:1, cacheSpace:1000\n");
    EXPECT_EQ(ops[0]->perf.subOutImageX, 7u);
    EXPECT_EQ(ops[0]->perf.flushWait, 2u);
    EXPECT_EQ(ops[0]->perf.dstBuf, 2u);

    // Read back in the manual mode into fresh records.
    TearDown();
    makeChain(2);
    g_archContext.fillMode = 3;
    o.optionFlags = 0;
    f.manualTilingLoaded = f.manualTilingApplied = 0;
    ASSERT_EQ(predict(), 0);
    EXPECT_EQ(0, memcmp(ops[0]->perf.manualTiling, first, sizeof(first)));
    EXPECT_EQ(0, memcmp(ops[1]->perf.manualTiling, second, sizeof(second)));
    EXPECT_EQ(f.manualTilingLoaded, 1u);
    EXPECT_NE(npucost_fake::printed().find("Find manual swtiling config:" + path + "!\n"),
              std::string::npos);
    EXPECT_EQ(ops[1]->perf.subOutImageZ, 8u);
    unlink(path.c_str());
}

TEST_F(Predict, MalformedTilingFilesAreSkippedLineByLine) {
    const std::string path = tempPath("npu_bad_tiling_");
    setenv("CARCH_SWT_CONFIG_PATH", path.c_str(), 1);
    const std::string good =
        "Op[0] subImageX:5, subImageY:4, subImageZ:3, srcBuf:1, dstBuf:1, kernelBuf:2, "
        "trspILChl_in:1, trspILChl_out:1, flushWait:1, cacheSpace:64\n";
    const std::string cases[] = {
        "",                 // empty file
        good.substr(0, 40), // truncated
        "Op[4000000000] subImageX:1, subImageY:1, subImageZ:1, srcBuf:0, dstBuf:0, "
        "kernelBuf:0, trspILChl_in:0, trspILChl_out:0, flushWait:0, cacheSpace:0\n", // index
        "Op[1] width:9, height:9\n",                                                 // unknown keys
        std::string(5000, 'x') + "\n", // a line past 1023 bytes
        good + "garbage\n",            // garbage repeats line 0
    };
    for (const std::string &text : cases) {
        {
            std::ofstream out(path);
            out << text;
        }
        TearDown();
        makeChain(2);
        g_archContext.fillMode = 3;
        f.manualTilingLoaded = f.manualTilingApplied = 0;
        npucost_fake::reset();
        EXPECT_EQ(predict(), 0);
        const bool hasGood = text.compare(0, good.size(), good) == 0;
        EXPECT_EQ(ops[0]->perf.manualTiling[0], hasGood ? 5u : 0u) << text.substr(0, 60);
        EXPECT_EQ(ops[1]->perf.manualTiling[0], 0u) << text.substr(0, 60);
    }
    unlink(path.c_str());
    // A missing file is logged and the prediction goes on.
    TearDown();
    makeChain(1);
    g_archContext.fillMode = 3;
    f.manualTilingLoaded = f.manualTilingApplied = 0;
    npucost_fake::reset();
    EXPECT_EQ(predict(), 0);
    EXPECT_NE(npucost_fake::printed().find("is not exist!"), std::string::npos);
}

} // namespace
