// The software-tiling pass on hand-built chains with scripted costs: block
// kinds, the plan optimum, segment cuts and the labels that follow.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "arch_swtiling.h"
#include "npucost_fake.h"

namespace {

// A chain of 3x3 convolutions of 14 x 14 x 16 on a one-core chip, costed
// through the recording fake.
class SwtPlan : public ::testing::Test {
  protected:
    void SetUp() override {
        npucost_fake::reset();
        memset(&c, 0, sizeof(c));
        memset(&o, 0, sizeof(o));
        memset(&f, 0, sizeof(f));
        c.NumNNCores = 4;
        c.LanesPerConv = 64;
        c.MaxTileSize = 64;
        c.AccumBufferDepth = 64;
        c.InBuffDepth = 64;
        c.KIPSRAMSize = 65536;
        c.numOfNN = c.multiKIPnum = 1;
        o.swTilingPhase1 = 2; // AB blocks only
        // Software tiling on, so the costings see the buffer labels.
        f.swTilingPhase1Capable = f.swTilingPhase3Capable = f.swTilingAllowed = 1;
        g_archContext.fillMode = 0;
        // Whatever an earlier test of this process left is released first.
        free(g_archContext.versionFuncs);
        g_archContext.versionFuncs = nullptr;
    }
    void TearDown() override {
        free(g_archContext.versionFuncs);
        g_archContext.versionFuncs = nullptr;
    }
    void makeChain(uint32_t n) {
        recs.assign(n, _archModelOpInfo{});
        ptrs.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            _archModelOpInfo *r = ptrs[i] = &recs[i];
            memset(r, 0, sizeof(*r));
            r->abs_op_id = i;
            r->op = 1;
            r->target = ARCH_TARGET_NN;
            r->inX = r->inY = r->inZ = 16;
            r->engInX = r->engInY = r->savedEngInX = 14;
            r->outX = r->outY = r->savedOutX = 14;
            r->subImageX = r->subImageY = r->pooledOutX = r->pooledOutY = 14;
            r->kernelX = r->kernelY = 3;
            r->kernelZ = 16;
            r->outZ = r->fillOutZ = r->savedOutZ = 16;
            r->strideX = r->strideY = 1;
            r->poolingSize = r->poolingStride = 1;
            r->rowsFactor = r->widthFactor = 1;
            r->inBits = r->outBits = r->kernelBits = 8;
            r->inType = r->outType = r->kernelType = 3;
            r->coreCount = 4;
            r->segment = -1;
            r->upPosCount = i ? 1 : 0;
            r->upPositions[0] = r->upPositionsCopy[0] = i ? int32_t(i - 1) : -1;
            r->downPosCount = i + 1 < n ? 1 : 0;
            r->downPositionsCopy[0] = i + 1 < n ? int32_t(i + 1) : -1;
            r->perf.coefNonZeroRatio = r->perf.coefCompression = 1.0;
            r->perf.imageCompression = r->perf.imageNonZeroRatio = 1.0;
            r->perf.dimOfSplitX = r->perf.dimOfSplitZ = 1;
            r->perf.a_id = i + 1;
        }
        info.reset(new _archModelInfo());
        info->ops = ptrs.data();
        info->count = n;
        info->cores = 1;
        info->dbFeature = &f;
        info->subX.assign(n, 14);
        info->subY.assign(n, 14);
        info->subZ.assign(n, 16);
        info->segmentStart.assign(n + 1, 0);
        info->cacheSpace.assign(n, 0);
        info->trspIn.assign(n, 0);
        info->trspOut.assign(n, 0);
        info->flushWait.assign(n, 0);
        info->segmentStart[0] = info->segmentStart[n] = 1;
    }
    // Cycles from the labels an operation is costed with.
    void script(std::function<double(const _am_perf_param &)> fn) {
        npucost_fake::script().nnCost = [fn](const _am_perf_param &b, _apm_out_bandwidth *,
                                             _apm_out_result *) { return fn(b); };
    }
    void run() { calc_SWTSegment(info.get(), &c, &o, 0, info->count - 1); }
    std::vector<int32_t> words() const {
        std::vector<int32_t> w;
        for (const _archModelOpInfo *r : ptrs)
            w.push_back(r->segment);
        return w;
    }

    _arch_nn_config c;
    _arch_drv_option o;
    _archNN_DATABASE_FEATURE f;
    std::vector<_archModelOpInfo> recs;
    std::vector<_archModelOpInfo *> ptrs;
    std::unique_ptr<_archModelInfo> info;
};

// DDR traffic costs 500 cycles per side: one AB block over the chain
// (1500 + 1000 + 1500) beats three single blocks (3 x 2000).
TEST_F(SwtPlan, OnChipIntermediatesMakeOneAbBlock) {
    makeChain(3);
    script([](const _am_perf_param &b) {
        return 1000.0 + (b.srcForm == 0 ? 500 : 0) + (b.dstForm == 0 ? 500 : 0);
    });
    run();
    EXPECT_EQ(words(), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(info->segmentStart, (std::vector<uint8_t>{1, 0, 0, 1}));
    EXPECT_EQ(ptrs[0]->perf.srcBuf, 0);
    EXPECT_EQ(ptrs[0]->perf.dstBuf, 2);
    EXPECT_EQ(ptrs[1]->perf.srcBuf, 2);
    EXPECT_EQ(ptrs[2]->perf.dstBuf, 0);
    EXPECT_EQ(ptrs[1]->srcLabel, 2); // copied into the record's tail
    // AB keeps the whole image; the cache space is what the two live
    // buffers (14 rows x 14 x 16 each) leave of the usable KIP-SRAM.
    EXPECT_EQ(info->subY, (std::vector<uint32_t>{14, 14, 14}));
    EXPECT_EQ(info->cacheSpace[1], 63488u - 2u * 3136u);
    EXPECT_EQ(ptrs[0]->perf.cycleCount, 1500.0);
    EXPECT_EQ(ptrs[1]->perf.cycleCount, 1000.0);
}

// On-chip reads cost 2000 extra: every operation stays a block of its own.
TEST_F(SwtPlan, ExpensiveOnChipReadsKeepSingleBlocks) {
    makeChain(3);
    script([](const _am_perf_param &b) { return b.srcForm == 2 ? 3000.0 : 1000.0; });
    run();
    EXPECT_EQ(words(), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(info->segmentStart, (std::vector<uint8_t>{1, 1, 1, 1}));
    for (const _archModelOpInfo *r : ptrs) {
        EXPECT_EQ(r->perf.srcBuf, 0);
        EXPECT_EQ(r->perf.dstBuf, 0);
    }
}

// Reads on chip are cheap only for operation 2: the plan is [0] alone,
// then the AB block [1, 2].
TEST_F(SwtPlan, TheOptimumDivisionIsFound) {
    makeChain(3);
    script([](const _am_perf_param &b) {
        if (b.srcForm == 2)
            return b.OutImageZ == 17 ? 1000.0 : 5000.0;
        return 1000.0 + (b.dstForm == 0 ? 500 : 0);
    });
    ptrs[2]->outZ = 17; // marks operation 2 in the cost calls
    run();
    EXPECT_EQ(words(), (std::vector<int32_t>{-1, 1, 1}));
    EXPECT_EQ(info->segmentStart, (std::vector<uint8_t>{1, 1, 0, 1}));
}

// Two operations, each costed with the cycles and DDR bytes of its labels:
// as one AB block or each alone (reading and writing DDR). The plan weighs
// cycles twenty times the bytes, relative to the larger of the two: a
// division slower or faster in one figure and the other way in the other
// wins or loses by the weighted sum, and one as fast with fewer bytes
// wins.
TEST_F(SwtPlan, TheWeightedCostChoosesTheDivision) {
    struct Case {
        double aloneCycles, aloneBytes; // the AB block's costings: 1000 and 1000
        std::vector<int32_t> words;
    };
    const Case cases[] = {
        {1000, 500, {-1, -1}}, // as fast, fewer bytes
        {1010, 500, {-1, -1}}, // 1% slower, half the bytes
        {1000, 1000, {1, 1}},  // the same: the block stays
        {990, 1300, {1, 1}},   // 1% faster, 30% more bytes
        {900, 1100, {-1, -1}}, // 10% faster, 10% more bytes
        {1100, 900, {1, 1}},   // 10% slower, 10% fewer bytes
    };
    for (const Case &k : cases) {
        makeChain(2);
        npucost_fake::script().nnCost = [k](const _am_perf_param &b, _apm_out_bandwidth *bw,
                                            _apm_out_result *) {
            const bool alone = b.srcForm == 0 && b.dstForm == 0;
            bw->ddrReadBytes = alone ? k.aloneBytes : 1000.0;
            return alone ? k.aloneCycles : 1000.0;
        };
        run();
        EXPECT_EQ(words(), k.words) << k.aloneCycles << " cycles, " << k.aloneBytes << " bytes";
    }
}

// Operation 0 fails to cost unless it writes DDR, so it always stands alone;
// DDR costs 500 cycles per side of the others. The plan is [0] alone and
// [1, 2] as one block wherever that block can be formed.
double FirstAlone(const _am_perf_param &b) {
    if (b.OutImageZ == 15 && b.dstForm != 0)
        return kArchCostFailed;
    return 1000.0 + (b.srcForm == 0 ? 500 : 0) + (b.dstForm == 0 ? 500 : 0);
}

// The blocks ending at one operation are costed first operation rising,
// and each may take the AB figures of the one before. Whatever changes the
// figures in between makes the next block work its own out: block [1, 2]
// is costed as whole images of the widths the records hold once [0, 2] has
// been costed, its first operation given the KIP-SRAM its own 3136-element
// output leaves.
TEST_F(SwtPlan, EachBlockSeesTheAbFiguresOfItsOwnRecords) {
    struct Case {
        const char *name;
        uint32_t kip;    // usable KIP-SRAM
        uint32_t phase;  // the schemes tried
        uint32_t imageX; // the operations' widths before their first block
    };
    const Case cases[] = {
        // [0, 2] fits and its figures serve [1, 2].
        {"nothing changes", 63488, 2, 14},
        // [0, 2]'s restore widens its operations from 7 to 14.
        {"the widths move", 63488, 2, 7},
        // [0, 2] does not fit (two 3136-element buffers): no figures.
        {"the first block does not fit", 5000, 2, 14},
        // AB over [0, 2] fits but fails to cost; the strip scheme then
        // writes its own figures.
        {"the strip scheme takes the arrays", 8000, 1, 14},
    };
    for (const Case &k : cases) {
        makeChain(3);
        c.KIPSRAMSize = 2048 + k.kip;
        o.swTilingPhase1 = k.phase;
        ptrs[0]->outZ = 15; // marks operation 0 in the cost calls
        for (_archModelOpInfo *r : ptrs)
            r->subImageX = k.imageX;
        // Two cores splitting along Z: the blocks keep their widths and no
        // sibling merge follows the plan.
        info->cores = 2;
        o.enableSplitZ = 1;
        script(FirstAlone);
        npucost_fake::clearCalls();
        run();
        EXPECT_EQ(words(), (std::vector<int32_t>{-1, 1, 1})) << k.name;
        // Operation 1 reads DDR and writes on chip only as the first of
        // block [1, 2].
        uint32_t seen = 0;
        for (const npucost_fake::Call &call :
             npucost_fake::callsOf("APMCalcNNCycleCountBandWidth")) {
            const _am_perf_param &b = call.param;
            if (b.OutImageZ != 16 || b.srcForm != 0 || b.dstForm == 0)
                continue;
            ++seen;
            EXPECT_EQ(b.OutImageX, 14u) << k.name;
            EXPECT_EQ(b.OutImageY, 14u) << k.name;
            EXPECT_EQ(b.cacheSpaceParam, k.kip - 3136) << k.name;
        }
        EXPECT_NE(seen, 0u) << k.name;
    }
}

// The blocks cost an operation again and again, most calls repeating its
// latest one on the record it left; the plan, the records and the brick
// mode are those of costing every call (the memo off). The scripted cost
// follows the sub-tile, the widths the blocks give when they split them
// over the cores, the cache space, the labels, the brick mode the call
// finds and the kernel cache share the previous costing left; operation 1
// is a pooling one, which costs with bricks off.
TEST_F(SwtPlan, RepeatedCostingsInBlocksGiveThePlansOfCostingEveryCall) {
    struct Case {
        const char *name;
        uint32_t cores;
        uint32_t splitZ;
        uint32_t phase;
        uint32_t kip; // usable KIP-SRAM
    };
    const Case cases[] = {
        {"AB on one core", 1, 0, 2, 63488},
        {"both schemes on one core", 1, 0, 0, 9000},
        {"widths split over two cores", 2, 0, 0, 9000},
        {"depths split over two cores", 2, 1, 0, 9000},
        {"strips only", 1, 0, 3, 20000},
    };
    struct Outcome {
        std::vector<int32_t> words;
        std::vector<uint8_t> starts;
        std::vector<_archModelOpInfo> records;
        uint32_t brickMode;
    };
    for (const Case &k : cases) {
        auto plan = [&](bool memo) {
            SetUp();
            makeChain(5);
            ptrs[1]->op = kOpPooling;
            ptrs[3]->outZ = 24;
            c.KIPSRAMSize = 2048 + k.kip;
            c.kernelPartialCacheInKipSram = 1;
            o.brickModeEnable = 1;
            o.swTilingPhase1 = k.phase;
            info->cores = k.cores;
            o.enableSplitZ = k.splitZ;
            npucost_fake::script().nnCost = [](const _am_perf_param &b, _apm_out_bandwidth *bw,
                                               _apm_out_result *r) {
                bw->ddrReadBytes = 100.0 * (b.srcForm == 0) + 3.0 * b.InImageX + b.OutImageY;
                return 1000.0 + 7.0 * b.InImageX + 3.0 * b.OutImageX + 5.0 * b.OutImageY +
                       (b.cacheSpaceParam % 97) + 11.0 * b.srcForm + 13.0 * b.dstForm +
                       17.0 * b.brickMode + 500.0 * r->callerRatio;
            };
            archOpCostMemoEnable(memo);
            run();
            archOpCostMemoEnable(true);
            return Outcome{words(), info->segmentStart, recs, c.BrickMode};
        };
        const Outcome every = plan(false);
        const Outcome repeated = plan(true);
        EXPECT_EQ(repeated.words, every.words) << k.name;
        EXPECT_EQ(repeated.starts, every.starts) << k.name;
        EXPECT_EQ(repeated.brickMode, every.brickMode) << k.name;
        for (size_t q = 0; q < every.records.size(); ++q) {
            EXPECT_EQ(repeated.records[q].perf.cycleCount, every.records[q].perf.cycleCount)
                << k.name << " operation " << q;
            EXPECT_EQ(memcmp(&repeated.records[q], &every.records[q], sizeof(every.records[q])), 0)
                << k.name << " operation " << q;
        }
    }
}

// A fully connected TP operation never continues a chain.
TEST_F(SwtPlan, TpFullyConnectedCutsTheSegment) {
    makeChain(3);
    ptrs[1]->target = ARCH_TARGET_TP;
    ptrs[1]->op = 3;
    script([](const _am_perf_param &b) {
        return 1000.0 + (b.srcForm == 0 ? 500 : 0) + (b.dstForm == 0 ? 500 : 0);
    });
    run();
    // The sibling merge after the plan keeps each producer's output on
    // chip for its consumer (the scripted costs reward it): every
    // operation ends up in one AB run.
    EXPECT_EQ(words(), (std::vector<int32_t>{1, 1, 1}));
    // Without the merge (two cores and no ninth-generation Z split) the
    // cuts around the TP operation stand.
    makeChain(3);
    ptrs[1]->target = ARCH_TARGET_TP;
    ptrs[1]->op = 3;
    info->cores = 2;
    run();
    EXPECT_EQ(info->segmentStart[1], 1);
    EXPECT_EQ(info->segmentStart[2], 1);
    EXPECT_EQ(words(), (std::vector<int32_t>{-1, -1, -1}));
}

// Buffers that do not fit the KIP-SRAM make AB infeasible.
TEST_F(SwtPlan, AbBuffersBeyondTheSramAreInfeasible) {
    makeChain(2);
    c.KIPSRAMSize = 2048 + 3135; // one 3136-element buffer does not fit
    script([](const _am_perf_param &b) {
        return 1000.0 + (b.srcForm == 0 ? 500 : 0) + (b.dstForm == 0 ? 500 : 0);
    });
    run();
    EXPECT_EQ(words(), (std::vector<int32_t>{-1, -1}));
    c.KIPSRAMSize = 2048 + 3136;
    makeChain(2);
    run();
    EXPECT_EQ(words(), (std::vector<int32_t>{1, 1}));
}

// Without a costable target (a software operation) no block is planned:
// the operations keep their loaded values and stand alone.
TEST_F(SwtPlan, OtherTargetsAreNeverBlocked) {
    makeChain(3);
    ptrs[1]->target = ARCH_TARGET_SW;
    script([](const _am_perf_param &) { return 1000.0; });
    run();
    EXPECT_EQ(words(), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(info->subX[1], 14u);
    // Nor is it costed alone, which would mark it to flush and wait.
    EXPECT_EQ(ptrs[1]->perf.flushWait, 0u);
}

// DDR traffic costs 500 cycles per side of an operation, shared among its
// strips of a 14-row image: a block over the whole chain is the cheapest
// plan wherever it can be tiled, at any strip height.
double DdrSides(const _am_perf_param &b) {
    const double strips = b.OutImageY ? ceil(14.0 / b.OutImageY) : 1.0;
    return (1000.0 + (b.srcForm == 0 ? 500 : 0) + (b.dstForm == 0 ? 500 : 0)) / strips;
}

// Whether the plan cuts the chain somewhere inside.
bool HasInnerCut(const _archModelInfo &info) {
    for (uint32_t q = 1; q < info.count; ++q)
        if (info.segmentStart[q])
            return true;
    return false;
}

// SWT blocks only. Each kernel is 2420 elements (ceil(1.05 * 4 * 9 * 16 *
// 4)), the heavy one at twice the compression ratio 4839. A strip over n
// operations needs 928 elements a row and 1856 fixed for four operations,
// 704 and 1408 for three. With 12463 usable elements the four operations'
// kernels (12099) leave no room for a strip, while any three do: the
// whole chain is never one block, wherever the heavy kernel is.
TEST_F(SwtPlan, TheKernelsOfEveryOperationOfABlockTakeItsSpace) {
    for (uint32_t heavy : {0u, 1u, 3u}) {
        makeChain(4);
        o.swTilingPhase1 = 3;
        c.KIPSRAMSize = 2048 + 12463;
        ptrs[heavy]->perf.coefCompression = 2.0;
        script(DdrSides);
        run();
        EXPECT_TRUE(HasInnerCut(*info)) << heavy;
        const std::vector<int32_t> w = words();
        EXPECT_GE(std::count(w.begin(), w.end(), 0), 2) << heavy;
        // With room for the strip the chain is one SWT block.
        makeChain(4);
        c.KIPSRAMSize = 2048 + 12099 + 2784;
        ptrs[heavy]->perf.coefCompression = 2.0;
        run();
        EXPECT_FALSE(HasInnerCut(*info)) << heavy;
        EXPECT_EQ(words(), (std::vector<int32_t>{0, 0, 0, 0})) << heavy;
    }
}

// A TP operation without a circular buffer is never inside an SWT block,
// wherever it stands: with SWT blocks only it is planned alone and the
// other operations still share a block.
TEST_F(SwtPlan, TpOperationsStandOutsideSwtBlocks) {
    struct Case {
        uint32_t tp;
        std::vector<int32_t> words;
    };
    const Case cases[] = {
        {0, {-1, 0, 0, 0}},
        {1, {-1, -1, 0, 0}},
        {3, {0, 0, 0, -1}},
    };
    for (const Case &k : cases) {
        makeChain(4);
        o.swTilingPhase1 = 3;
        ptrs[k.tp]->target = ARCH_TARGET_TP;
        script(DdrSides);
        run();
        EXPECT_EQ(words(), k.words) << k.tp;
        EXPECT_EQ(info->segmentStart[k.tp], 1) << k.tp;
        EXPECT_EQ(info->segmentStart[k.tp + 1], 1) << k.tp;
    }
}

// Operation 0 feeds operations 1 .. n - 1, which have no consumers.
void FanOut(std::vector<_archModelOpInfo *> &ptrs) {
    const uint32_t n = uint32_t(ptrs.size());
    ptrs[0]->downPosCount = n - 1;
    for (uint32_t i = 1; i < n; ++i) {
        if (i - 1 < ARCH_MAX_LINKS)
            ptrs[0]->downPositionsCopy[i - 1] = int32_t(i);
        ptrs[i]->upPositions[0] = ptrs[i]->upPositionsCopy[0] = 0;
        ptrs[i]->downPosCount = 0;
        ptrs[i]->downPositionsCopy[0] = -1;
    }
}

// Two blocks reading one producer form a group with that producer as its
// input; on-chip traffic being cheaper, the group is adopted: the blocks
// lose their segment starts, all three operations become AB and share one
// group number and buffer need.
TEST_F(SwtPlan, SiblingsOfOneProducerAreMerged) {
    makeChain(3);
    FanOut(ptrs);
    script([](const _am_perf_param &b) {
        return 1000.0 + (b.srcForm == 0 ? 500 : 0) + (b.dstForm == 0 ? 500 : 0);
    });
    run();
    ASSERT_EQ(info->groups.size(), 1u);
    const ArchGroupRecord &g = info->groups[0];
    ASSERT_EQ(g.inputCount, 1u);
    EXPECT_EQ(g.inputs[0], 0);
    ASSERT_EQ(g.memberCount, 2u);
    EXPECT_EQ(g.members[0], 2);
    EXPECT_EQ(g.members[1], 1);
    EXPECT_EQ(info->segmentStart[1], 0);
    EXPECT_EQ(info->segmentStart[2], 0);
    EXPECT_EQ(words(), (std::vector<int32_t>{1, 1, 1}));
    // The producer's 14 x 14 x 16 output is what the group holds.
    for (uint32_t q = 0; q < 3; ++q) {
        EXPECT_EQ(info->tiling[q].group, info->tiling[0].group) << q;
        EXPECT_EQ(info->tiling[q].bufferNeed, 14u * 14 * 16) << q;
    }
    // The producer reads DDR and writes on chip; the siblings read it there
    // and write DDR.
    EXPECT_EQ(ptrs[0]->srcLabel, 0u);
    EXPECT_EQ(ptrs[0]->dstLabel, 2u);
    EXPECT_EQ(ptrs[1]->srcLabel, 2u);
    EXPECT_EQ(ptrs[2]->dstLabel, 0u);
}

// When DDR costs nothing extra the merge does not pay: nothing changes.
TEST_F(SwtPlan, SiblingsStayApartWhenMergingDoesNotPay) {
    makeChain(3);
    FanOut(ptrs);
    script([](const _am_perf_param &) { return 1000.0; });
    run();
    ASSERT_EQ(info->groups.size(), 1u);
    EXPECT_EQ(info->segmentStart[1], 1);
    EXPECT_EQ(info->segmentStart[2], 1);
    EXPECT_EQ(words(), (std::vector<int32_t>{-1, -1, -1}));
}

// A producer with more readers than a group can name: the group is kept
// at its slots, marked, and never merged.
TEST_F(SwtPlan, FanOutBeyondTheGroupSlotsIsNeverMerged) {
    makeChain(kArchGroupSlots + 2);
    FanOut(ptrs);
    script([](const _am_perf_param &b) {
        return 1000.0 + (b.srcForm == 0 ? 500 : 0) + (b.dstForm == 0 ? 500 : 0);
    });
    run();
    ASSERT_EQ(info->groups.size(), 1u);
    EXPECT_TRUE(info->groups[0].overflow);
    EXPECT_EQ(info->groups[0].memberCount, kArchGroupSlots);
    for (uint32_t q = 1; q < info->count; ++q)
        ASSERT_EQ(info->segmentStart[q], 1) << q;
}

// With the extra re-cost switch the kernel cache figures are taken for
// each operation's cache space, less the ideal image cache of an input read
// from DDR.
TEST_F(SwtPlan, KernelCachePassUsesTheCacheSpace) {
    makeChain(2);
    c.extraRecostSwitch = 1;
    int model = 0;
    info->apmModel = &model;
    script([](const _am_perf_param &) { return 1000.0; });
    npucost_fake::script().idealCache = 1000.0f;
    npucost_fake::script().cachePercentage = 0.25;
    npucost_fake::script().cacheOut1 = 7.0;
    run();
    // The pass's calls are the last two (the costings ask too).
    const auto all = npucost_fake::callsOf("APMCalcKernelCachePercentage");
    ASSERT_GE(all.size(), 2u);
    const std::vector<npucost_fake::Call> calls(all.end() - 2, all.end());
    for (uint32_t q = 0; q < 2; ++q) {
        const uint32_t space = info->cacheSpace[q];
        const bool fromDdr = ptrs[q]->perf.srcBuf == 0;
        EXPECT_EQ(calls[q].args[5], fromDdr && space > 1000 ? space - 1000 : space) << q;
        EXPECT_EQ(ptrs[q]->perf.kernelCachePercentage, 0.25);
        EXPECT_EQ(ptrs[q]->perf.kernelCacheOut1, 7.0);
    }
}

} // namespace
