// A thread's convolution cost calls that differ only in their tile reuse
// the figures of their block: a call after a change of any other block
// field, of the features, of the model or after another thread's calls
// must answer exactly as a thread that never costed anything before.
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apm_test_util.h"
#include "gpu_hw.h"
#include "qx_chip_feature.h"

namespace {

// Everything a convolution cost call answers, and the model's copy of the
// block it keeps.
struct Outcome {
    double total;
    double spaceBound;
    _apm_out_bandwidth bw;
    _apm_out_result res;
    _am_perf_param block;      // the caller's block after the call
    _am_perf_param remembered; // *pContext->curPerfParam after the call
};

// A convolution entry: the full one, or the lean one (which leaves the
// result as it was and answers the bound through its last argument).
typedef double (*ConvEntry)(_apm_model *, _am_perf_param *, _apm_out_bandwidth *,
                            _apm_out_result *);
double LeanEntry(_apm_model *model, _am_perf_param *p, _apm_out_bandwidth *bw,
                 _apm_out_result *res) {
    double bound = -1.0;
    const double total = APMCalcNNCycleCountWithinLean(model, p, bw, res, HUGE_VAL, &bound);
    EXPECT_EQ(bound, APMCacheSpaceBound());
    return total;
}
const struct {
    const char *name;
    ConvEntry cost;
} kEntries[] = {{"full entry", APMCalcNNCycleCountBandWidth}, {"lean entry", LeanEntry}};

void CostInto(Outcome *o, _apm_model *model, const _am_perf_param &block,
              ConvEntry cost = APMCalcNNCycleCountBandWidth) {
    memset(o, 0, sizeof(*o));
    o->block = block;
    o->total = cost(model, &o->block, &o->bw, &o->res);
    o->spaceBound = APMCacheSpaceBound();
    o->remembered = *pContext->curPerfParam;
}

// The same call made by a new thread, which has kept nothing yet.
void FreshCostInto(Outcome *o, _apm_model *model, const _am_perf_param &block,
                   ConvEntry cost = APMCalcNNCycleCountBandWidth) {
    std::thread t([&] { CostInto(o, model, block, cost); });
    t.join();
}

void ExpectSame(const Outcome &got, const Outcome &fresh) {
    EXPECT_EQ(got.total, fresh.total);
    EXPECT_EQ(got.spaceBound, fresh.spaceBound);
    EXPECT_EQ(memcmp(&got.bw, &fresh.bw, sizeof(got.bw)), 0) << "bandwidth record";
    EXPECT_EQ(memcmp(&got.res, &fresh.res, sizeof(got.res)), 0) << "result record";
    EXPECT_EQ(memcmp(&got.block, &fresh.block, sizeof(got.block)), 0) << "caller's block";
    EXPECT_EQ(memcmp(&got.remembered, &fresh.remembered, sizeof(got.remembered)), 0)
        << "kept block";
    EXPECT_EQ(memcmp(&got.remembered, &got.block, sizeof(got.block)), 0)
        << "kept block is the caller's";
}

// The convolution of the shared fixture with the fields the figures read
// set so that each change below moves them: 40-bit addresses asked for,
// the broadcast marker, an output stride that the input follows under
// broadcast rules, unset slices, and a pooling window that a larger one
// overlaps.
_am_perf_param Block() {
    _am_perf_param p = Conv3x3Block();
    p.addressFlags = 1;
    p.auxSizeY = 1;
    p.outImageStride = 37;
    p.outputDataSize = 16;
    p.OutImageZ = 30;
    p._poolingInfo.poolingStride = 1;
    p._poolingInfo.poolingSize = 1;
    return p;
}

// A tile other than the block's.
void OtherTile(_am_perf_param &p) {
    p.OutImageTileXSize = 8;
    p.OutImageTileYSize = 4;
    p.KernelsPerCore = 2;
    p.interleaveMode = 2;
}

// The generations whose cores read the call record the entry keeps: the
// pre-ninth-generation core takes the input stride and slice from the
// block figures, the ninth-generation core from the record, as it takes
// the output bits the pre-ninth-generation core reads only for tiled
// writes. The ninth generation's chip is one without broadcast support,
// which the change below turns on.
const struct {
    const char *name;
    void (*edit)(TestRow &row, _apm_init_param &init);
} kGenerations[] = {
    {"pre-ninth generation", [](TestRow &, _apm_init_param &) {}},
    {"ninth generation",
     [](TestRow &row, _apm_init_param &init) {
         row.set(0, 0x9000); // chip id
         row.set(4, 0x9100); // chip version
         init.chipID = 0x9000;
         init.chipVersion = 0x9100;
     }},
};

class BlockReuseTest : public ModelTest {
  public:
    // A model in place of the current one, its chip row or creation block
    // edited.
    void Remake(const std::function<void(TestRow &row, _apm_init_param &init)> &edit) {
        DestroyAPModel(model);
        edit(row, init);
        Create();
    }

    // On a model of the chip that edit makes of the default one, a block
    // made by start from Block() is costed through cost at another tile and
    // at its own, then at its own again after change: each call at its own
    // tile must answer as a fresh thread does, and the change must move the
    // answer, so that stale figures would show.
    template <typename Start, typename Change>
    void ExpectFreshAfterChange(const std::function<void(TestRow &, _apm_init_param &)> &edit,
                                ConvEntry cost, Start start, Change change) {
        Remake([&](TestRow &row, _apm_init_param &init) {
            row = TestRow();
            init = DefaultInit();
            edit(row, init);
        });
        _am_perf_param p = Block();
        start(p);
        Outcome first, again, fresh;
        // The same block at another tile first, then the tile itself, the
        // second call taking the figures the first one kept.
        _am_perf_param other = p;
        OtherTile(other);
        CostInto(&first, model, other, cost);
        CostInto(&first, model, p, cost);
        FreshCostInto(&fresh, model, p, cost);
        ExpectSame(first, fresh);

        CostInto(&first, model, p, cost);
        change(p);
        CostInto(&again, model, p, cost);
        FreshCostInto(&fresh, model, p, cost);
        EXPECT_TRUE(first.total != fresh.total || first.spaceBound != fresh.spaceBound ||
                    memcmp(&first.res, &fresh.res, sizeof(first.res)) != 0 ||
                    memcmp(&first.remembered, &fresh.remembered, sizeof(first.remembered)) != 0)
            << "the change moves nothing";
        ExpectSame(again, fresh);
    }

  protected:
    void SetUp() override { Create(); }
};

// Each change comes between two calls of one tile, through either entry on
// either generation's chip; the second call must give what a fresh thread
// gives, which differs from the first call's answer (so stale figures, a
// stale field of the kept call record or a stale copy of the block would
// show).
TEST_F(BlockReuseTest, ChangeBetweenTwoCallsOfOneTileGivesFreshFigures) {
    struct Change {
        const char *what;
        void (*apply)(BlockReuseTest &t, _am_perf_param &p);
    };
    static const Change kChanges[] = {
        {"kernel depth", [](BlockReuseTest &, _am_perf_param &p) { p.KernelZ = 24; }},
        {"expanded kernel depth",
         [](BlockReuseTest &, _am_perf_param &p) {
             p.KernelZ = 1;
             p.expandKernelZ = 1;
         }},
        {"kernels", [](BlockReuseTest &, _am_perf_param &p) { p.OutImageZ = 64; }},
        {"unset output size", [](BlockReuseTest &, _am_perf_param &p) { p.outputDataSize = 0; }},
        {"input size", [](BlockReuseTest &, _am_perf_param &p) { p.inputDataSize = 16; }},
        {"command header", [](BlockReuseTest &, _am_perf_param &p) { p.headerWord = 0; }},
        {"merged tensor add", [](BlockReuseTest &, _am_perf_param &p) { p.tensorAddMerge = 1; }},
        {"input stride", [](BlockReuseTest &, _am_perf_param &p) { p.inImageStride = 37; }},
        {"input slice", [](BlockReuseTest &, _am_perf_param &p) { p.inImageSlice = 100000; }},
        {"output stride", [](BlockReuseTest &, _am_perf_param &p) { p.outImageStride = 2000; }},
        // Rows at whole bursts, so that where the planes start within a burst
        // shows: the input's rows, then its planes 32 bytes into a burst; the
        // 16-bit output's planes 24 bytes into one.
        {"input stride of whole bursts",
         [](BlockReuseTest &, _am_perf_param &p) { p.inImageStride = 64; }},
        {"input slice, rows of whole bursts",
         [](BlockReuseTest &, _am_perf_param &p) {
             p.inImageStride = 64;
             p.inImageSlice = 2208;
         }},
        {"output slice, rows of whole bursts",
         [](BlockReuseTest &, _am_perf_param &p) {
             p.outImageStride = 32;
             p.outImageSlice = 1100;
         }},
        {"sharing pieces", [](BlockReuseTest &, _am_perf_param &p) { p.shareCountA = 2; }},
        {"coefficient compression",
         [](BlockReuseTest &, _am_perf_param &p) { p.coefCompression = 0.5; }},
        {"merged depth-wise", [](BlockReuseTest &, _am_perf_param &p) { p.mergedDepthwise = 1; }},
        {"last word", [](BlockReuseTest &, _am_perf_param &p) { p.fullyConnected = 1; }},
        {"pooling window",
         [](BlockReuseTest &, _am_perf_param &p) { p._poolingInfo.poolingSize = 3; }},
        // Fields that share a 64-bit word with a tile field.
        {"word after the kernels per core",
         [](BlockReuseTest &, _am_perf_param &p) { p.auxSizeX = 5; }},
        {"word after the interleave mode",
         [](BlockReuseTest &, _am_perf_param &p) { p.v7Input16AndVectorPrune[0] = 1; }},
        {"broadcast feature",
         [](BlockReuseTest &, _am_perf_param &) { pContext->hwFeatures.broadcastSupport = 1; }},
        {"40-bit address feature",
         [](BlockReuseTest &, _am_perf_param &) {
             pContext->hwFeatures.kip_virtual_address_bits = 40;
         }},
        {"NN core feature",
         [](BlockReuseTest &, _am_perf_param &) { pContext->hwFeatures.nnCoreCount = 3; }},
        {"model on another chip row",
         [](BlockReuseTest &t, _am_perf_param &) {
             t.Remake([](TestRow &row, _apm_init_param &) {
                 row.set(212, 2);  // NN cores
                 row.set(352, 32); // equivalent KIP-SRAM width
             });
         }},
        {"model with other rates",
         [](BlockReuseTest &t, _am_perf_param &) {
             t.Remake([](TestRow &, _apm_init_param &init) {
                 init.ddrReadCap = 3.0f;
                 init.ddrReadLatency = 500.0f;
             });
         }},
    };
    for (const auto &generation : kGenerations) {
        for (const auto &entry : kEntries) {
            for (const Change &c : kChanges) {
                SCOPED_TRACE(std::string(generation.name) + ", " + entry.name + ": " + c.what);
                ExpectFreshAfterChange(
                    [&](TestRow &row, _apm_init_param &init) {
                        // Overlapping pooling windows shrink the tiles.
                        row.bit(QX_CHIP_FLAG_BYTE_OFFSET, HW_FEATURE_NPU_MAX_POOLING_ENHANCEMENT);
                        generation.edit(row, init);
                    },
                    entry.cost, [](_am_perf_param &) {},
                    [&](_am_perf_param &p) { c.apply(*this, p); });
            }
        }
    }
}

// Another thread's calls between two calls of one block leave the first
// thread's answer and the model's copy of its block as fresh ones.
TEST_F(BlockReuseTest, AnotherThreadBetweenTwoCallsOfOneBlock) {
    const _am_perf_param mine = Block();
    _am_perf_param theirs = Block();
    theirs.KernelZ = 8;
    theirs.inImageStride = 50;
    OtherTile(theirs);
    _am_perf_param mineAtTheirTile = mine;
    OtherTile(mineAtTheirTile);

    Outcome got, theirsGot, fresh;
    CostInto(&got, model, mine);
    std::thread t([&] { CostInto(&theirsGot, model, theirs); });
    t.join();
    CostInto(&got, model, mineAtTheirTile);
    FreshCostInto(&fresh, model, mineAtTheirTile);
    ExpectSame(got, fresh);
    // The other thread's call with the first thread's figures would differ.
    FreshCostInto(&fresh, model, theirs);
    ExpectSame(theirsGot, fresh);
}

// A call refused for its tile keeps nothing of its block in the model: the
// next call of that block, at a tile, keeps all of it.
TEST_F(BlockReuseTest, RefusedTileBetweenTwoBlocks) {
    _am_perf_param next = Block();
    next.KernelZ = 8;
    _am_perf_param refused = next;
    refused.OutImageTileXSize = 0;

    Outcome got, fresh;
    CostInto(&got, model, Block());
    CostInto(&got, model, refused);
    EXPECT_EQ(got.total, APM_COST_REFUSED);
    CostInto(&got, model, next);
    FreshCostInto(&fresh, model, next);
    ExpectSame(got, fresh);
}

// The compute rule's figures that a thread keeps apart from the tile: each
// field they read changes between two calls of one tile (after a call at
// another tile), from a block and features where the change moves them, and
// the second call must give what a fresh thread gives. On the default
// (pre-ninth-generation) chip through the full entry, whose result record
// shows the compute cycles; the lean entry shares its core and its
// forgetting of the figures.
TEST_F(BlockReuseTest, ComputeFiguresFollowEachFieldTheyRead) {
    typedef void (*Edit)(_am_perf_param & p, _apm_hwbug_features & hw);
    struct Change {
        const char *what;
        Edit before; // the block and features the change starts from
        Edit change;
    };
    const Edit asIs = [](_am_perf_param &, _apm_hwbug_features &) {};
    const Edit oneByOne = [](_am_perf_param &p, _apm_hwbug_features &hw) {
        p.KernelX = p.KernelY = 1;
        p.InImageX = p.InImageY = 32;
        hw.nn_zdp3 = 1;
    };
    const Edit pooled = [](_am_perf_param &p, _apm_hwbug_features &) {
        p._poolingInfo.poolingStride = p._poolingInfo.poolingSize = 2;
    };
    const Change kChanges[] = {
        {"non-zero ratio", asIs,
         [](_am_perf_param &p, _apm_hwbug_features &) { p.coefNonZeroRatio = 0.5; }},
        {"kernel width", asIs, [](_am_perf_param &p, _apm_hwbug_features &) { p.KernelX = 5; }},
        {"kernel height", asIs, [](_am_perf_param &p, _apm_hwbug_features &) { p.KernelY = 1; }},
        {"kernel depth", asIs, [](_am_perf_param &p, _apm_hwbug_features &) { p.KernelZ = 24; }},
        {"input size", asIs,
         [](_am_perf_param &p, _apm_hwbug_features &) { p.inputDataSize = 16; }},
        {"depth-wise", asIs,
         [](_am_perf_param &p, _apm_hwbug_features &) { p.depthwiseKernel = 1; }},
        {"merged depth-wise", asIs,
         [](_am_perf_param &p, _apm_hwbug_features &) { p.mergedDepthwise = 1; }},
        {"pooling stride", asIs,
         [](_am_perf_param &p, _apm_hwbug_features &) { p._poolingInfo.poolingStride = 3; }},
        {"stride-2 pooled compute", pooled,
         [](_am_perf_param &p, _apm_hwbug_features &) { p.poolStride2Compute = 1; }},
        {"vector pruning", [](_am_perf_param &, _apm_hwbug_features &hw) { hw.nn_zdp3 = 1; },
         [](_am_perf_param &p, _apm_hwbug_features &) { p.v7Input16AndVectorPrune[1] = 1; }},
        {"3-deep dot product feature", asIs,
         [](_am_perf_param &, _apm_hwbug_features &hw) { hw.nn_zdp3 = 1; }},
        {"3-deep compression bug feature", oneByOne,
         [](_am_perf_param &, _apm_hwbug_features &hw) { hw.nn_zdp3_no_compress_bug = 0; }},
        {"8-bit zero runs feature",
         [](_am_perf_param &p, _apm_hwbug_features &) { p.coefNonZeroRatio = 0.0; },
         [](_am_perf_param &, _apm_hwbug_features &hw) { hw.zrl_8bit = 1; }},
        {"7-bit zero runs feature",
         [](_am_perf_param &p, _apm_hwbug_features &) { p.coefNonZeroRatio = 0.0; },
         [](_am_perf_param &, _apm_hwbug_features &hw) { hw.zrl_7bit = 1; }},
        {"lanes feature", asIs,
         [](_am_perf_param &, _apm_hwbug_features &hw) { hw.lanes_per_conv = 16; }},
        {"pipeline pause feature", asIs,
         [](_am_perf_param &, _apm_hwbug_features &hw) { hw.IMG_POP_PIPELINE_PAUSE_BUG2029 = 0; }},
        {"1x1 packing feature", oneByOne,
         [](_am_perf_param &, _apm_hwbug_features &hw) { hw.Non_Pooling_Pack_1x1 = 1; }},
        {"pooled MxN interleave feature", pooled,
         [](_am_perf_param &, _apm_hwbug_features &hw) { hw.MxN_interleave_pooling = 1; }},
    };
    for (const Change &c : kChanges) {
        SCOPED_TRACE(c.what);
        ExpectFreshAfterChange([](TestRow &, _apm_init_param &) {}, APMCalcNNCycleCountBandWidth,
                               [&](_am_perf_param &p) { c.before(p, pContext->hwFeatures); },
                               [&](_am_perf_param &p) { c.change(p, pContext->hwFeatures); });
    }
}

} // namespace

namespace {
// The thread keeps its latest packing of an input window into SRAM rows:
// calls in a row that differ in the window's pixels, its depth, the row
// width of the SRAM (its width or single port), the element bits or the
// packing feature, and calls back to an earlier window, each give what a
// thread that kept nothing gives.
TEST_F(BlockReuseTest, PackedWindowsInARowGiveFreshBytes) {
    struct Window {
        unsigned int tileX, tileY, kx, ky, depth, bits;
        unsigned int sramWidth, singlePort, packed;
    };
    auto bytes = [this](const Window &w) {
        pContext->hwFeatures.IMAGE_NOT_PACKED_IN_SRAM_BUG1980 = w.packed;
        pContext->hwFeatures.equivalent_kipsram_width_inbyte = w.sramWidth;
        pContext->hwFeatures.singlePortKipSram = w.singlePort;
        return ImageIdealCacheByteSize(w.tileX, w.tileY, w.kx, w.ky, w.depth, 0, 0, 0, 0, 100, 100,
                                       w.bits);
    };
    auto fresh = [&](const Window &w) {
        float got = 0.0f;
        std::thread t([&] { got = bytes(w); });
        t.join();
        return got;
    };
    const Window base{16, 8, 5, 4, 3, 8, 64, 0, 1};
    const Window changes[] = {
        {16, 8, 7, 4, 3, 8, 64, 0, 1},  // kernel: more pixels
        {16, 8, 5, 4, 9, 8, 64, 0, 1},  // depth
        {16, 8, 5, 4, 3, 8, 24, 0, 1},  // SRAM width
        {16, 8, 5, 4, 3, 8, 64, 1, 1},  // single port: twice the width
        {16, 8, 5, 4, 3, 16, 64, 0, 1}, // element bits
        {16, 8, 5, 4, 3, 8, 64, 0, 0},  // no packing
    };
    std::vector<Window> calls = {base, base};
    for (const Window &w : changes) {
        ASSERT_NE(fresh(w), fresh(base));
        calls.push_back(w);
        calls.push_back(base);
    }
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(bytes(calls[i]), fresh(calls[i])) << "call " << i;
}
} // namespace
