// The convolution model's totals, checked by invariants: tile cases that
// add up to the whole operation, tile maxima that bound their components,
// the total as tile cases plus overheads, monotone growth with the work,
// and a seeded random sweep of parameter blocks and chip rows.
#include <math.h>

#include <random>

#include "apm_test_util.h"

namespace {

// Invariants every finite convolution result keeps.
void CheckInvariants(const Costed &r, const char *what) {
    SCOPED_TRACE(what);
    const _apm_out_result &s = r.res;
    EXPECT_EQ(r.total, r.bw.totalCycles);
    EXPECT_EQ(r.total, s.overallCC);
    const double cases[4] = {s.cyclesTile0Vzgroup0, s.cyclesTile0RestVzgroup0,
                             s.cyclesRestTileVzgroup0, s.cyclesRestTileRestVzgroup0};
    const unsigned int idx[4] = {s.BottleneckTile0Vzgroup0, s.BottleneckTile0RestVzgroup0,
                                 s.BottleneckRestTileVzgroup0, s.BottleneckRestTileRestVzgroup0};
    double caseSum = 0;
    for (int i = 0; i < 4; ++i) {
        const _cycleCount &t = s.tileCases[i];
        EXPECT_EQ(cases[i], t.cc[CC_MAXIMUM]);
        EXPECT_EQ(idx[i], t.index);
        for (int slot : {CC_COMPUTE, CC_DDR_RD, CC_DDR_WR, CC_DDR_TOTAL, CC_AXISRAM_RD,
                         CC_AXIBUS_TOTAL, CC_KIP_RD, CC_KIP_TOTAL, CC_KERNEL_RD, CC_IMAGE_RD,
                         CC_XBAR, CC_LP_RD, CC_LP_WR, CC_INTERNAL_WR})
            EXPECT_LE(t.cc[slot], cases[i] * (1 + 1e-12) + 1e-9) << "slot " << slot;
        caseSum += cases[i];
    }
    EXPECT_NEAR(r.total, caseSum + s.overHeadsCC + 640.0, 1e-6 * r.total);
    // Each component's tile cases add up to the whole operation's component.
    struct Pair {
        int slot;
        double whole;
    };
    for (const Pair &p :
         {Pair{CC_COMPUTE, s.computeCC}, Pair{CC_DDR_RD, s.ddrRdCC}, Pair{CC_DDR_WR, s.ddrWrCC},
          Pair{CC_KIP_RD, s.kipSramRdCC}, Pair{CC_KERNEL_RD, s.kernelDdrRdCC},
          Pair{CC_IMAGE_RD, s.inImageDdrRdCC}, Pair{CC_XBAR, s.xBarCC}}) {
        double sum = 0;
        for (int i = 0; i < 4; ++i)
            sum += s.tileCases[i].cc[p.slot];
        EXPECT_NEAR(sum, p.whole, 1e-9 * std::max(1.0, p.whole)) << "slot " << p.slot;
    }
    EXPECT_GE(r.bw.ddrReadBytes, r.bw.kernelDdrReadBytes + r.bw.inImageDdrReadBytes - 1e-6);
}

class ConvTest : public ModelTest {
  protected:
    void SetUp() override { Create(); }
};

TEST_F(ConvTest, BaseCaseKeepsItsInvariants) {
    const Costed r = Cost(model, Conv3x3Block());
    EXPECT_GT(r.total, 640.0);
    EXPECT_GT(r.res.computeCC, 0.0);
    EXPECT_GT(r.bw.ddrReadBytes, 512.0 + 4108.0 + 128.0 - 4300.0);
    EXPECT_GE(r.bw.ddrWriteBytes, 32.0 * 32 * 32);
    CheckInvariants(r, "base");
}

TEST_F(ConvTest, TotalsGrowWithTheWork) {
    struct Knob {
        const char *name;
        unsigned int _am_perf_param::*field;
        unsigned v[4];
    };
    const Knob knobs[] = {
        {"kernels", &_am_perf_param::OutImageZ, {8, 16, 32, 64}},
        {"kernel depth", &_am_perf_param::KernelZ, {4, 8, 16, 64}},
        {"output width", &_am_perf_param::OutImageX, {16, 32, 64, 128}},
        {"output height", &_am_perf_param::OutImageY, {8, 16, 32, 64}},
    };
    for (const Knob &k : knobs) {
        double lastTotal = 0, lastRead = 0, lastWrite = 0;
        for (unsigned v : k.v) {
            _am_perf_param p = Conv3x3Block();
            p.*k.field = v;
            p.InImageX = p.OutImageX + 2;
            p.InImageY = p.OutImageY + 2;
            const Costed r = Cost(model, p);
            CheckInvariants(r, k.name);
            EXPECT_GE(r.total, lastTotal) << k.name << " " << v;
            EXPECT_GE(r.bw.ddrReadBytes, lastRead) << k.name << " " << v;
            EXPECT_GE(r.bw.ddrWriteBytes, lastWrite) << k.name << " " << v;
            lastTotal = r.total;
            lastRead = r.bw.ddrReadBytes;
            lastWrite = r.bw.ddrWriteBytes;
        }
    }
}

TEST_F(ConvTest, SourcesDecideWhichPathsCarryTheBytes) {
    _am_perf_param p = Conv3x3Block();
    p.srcForm = 2;   // image already in KIP-SRAM
    p.dstForm = 1;   // output to AXI-SRAM
    p.cacheForm = 3; // kernels from AXI-SRAM
    const Costed r = Cost(model, p);
    CheckInvariants(r, "on-chip");
    EXPECT_EQ(r.bw.inImageDdrReadBytes, 0.0);
    EXPECT_EQ(r.bw.kernelDdrReadBytes, 0.0);
    EXPECT_EQ(r.bw.ddrReadBytes, 4300.0 - 64 + 512); // only the command
    EXPECT_EQ(r.bw.ddrWriteBytes, 0.0);
    EXPECT_EQ(r.bw.axiWriteBytes, 32.0 * 32 * 32);
    EXPECT_GT(r.bw.axiReadBytes, 0.0);
    EXPECT_EQ(r.res.ddrWrCC, 0.0);
}

TEST_F(ConvTest, OutputSliceIsWrittenBackAndCallerInputsSurvive) {
    _am_perf_param p = Conv3x3Block();
    _apm_out_bandwidth bw{};
    _apm_out_result res;
    memset(&res, 0, sizeof(res));
    res.callerCarry = 7.5;
    res.tileCases[2].cc[5] = 99; // stale detail is cleared
    APMCalcNNCycleCountBandWidth(model, &p, &bw, &res);
    EXPECT_EQ(p.outImageSlice, 32u * 32u);
    EXPECT_EQ(res.callerCarry, 7.5);
    EXPECT_NE(res.tileCases[2].cc[5], 99);
    EXPECT_EQ(pContext->curPerfParam->outImageSlice, 32u * 32u);
}

TEST_F(ModelTest, BroadcastLetsAnUnsetSliceFollowTheOtherSide) {
    row.set(4, 0x9200); // broadcast support
    Create();
    ASSERT_EQ(pContext->hwFeatures.broadcastSupport, 1u);
    struct Case {
        unsigned inSlice, outZ, kernelZ, expect;
    };
    const Case cases[] = {
        {777, 1, 16, 777},      // one output plane: the output slice follows the input
        {777, 32, 16, 32 * 32}, // several planes: the output's own plane size
        {0, 1, 1, 32 * 32},     // both unset: the input follows the output default
    };
    for (const Case &c : cases) {
        _am_perf_param p = Conv3x3Block();
        p.inImageSlice = c.inSlice;
        p.OutImageZ = c.outZ;
        p.KernelZ = c.kernelZ;
        _apm_out_bandwidth bw{};
        _apm_out_result res{};
        APMCalcNNCycleCountBandWidth(model, &p, &bw, &res);
        EXPECT_EQ(p.outImageSlice, c.expect) << c.inSlice << " " << c.outZ;
    }
}

TEST_F(ConvTest, WithoutBroadcastSlicesKeepTheirDefaults) {
    _am_perf_param p = Conv3x3Block();
    p.inImageSlice = 777;
    p.OutImageZ = 1;
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    APMCalcNNCycleCountBandWidth(model, &p, &bw, &res);
    EXPECT_EQ(p.outImageSlice, 32u * 32u);
}

TEST_F(ConvTest, UnsetOutputSizeWarnsOncePerCall) {
    _am_perf_param p = Conv3x3Block();
    p.outputDataSize = 0;
    ::testing::internal::CaptureStdout();
    const Costed r = Cost(model, p);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "warning: outputDataSize not set, set as input_data_size as defalut!\n");
    const Costed ref = Cost(model, Conv3x3Block());
    EXPECT_EQ(r.total, ref.total) << "the input size stands in for the output size";
}

TEST_F(ConvTest, CacheSpaceNeverCostsMoreReads) {
    double last = INFINITY;
    for (unsigned space : {0u, 1024u, 8192u, 65536u, 1u << 20}) {
        _am_perf_param p = Conv3x3Block();
        p.cacheSpaceParam = space;
        const Costed r = Cost(model, p);
        CheckInvariants(r, "cache space");
        EXPECT_LE(r.bw.ddrReadBytes, last) << space;
        last = r.bw.ddrReadBytes;
    }
}

// A cache space that holds the kernel but not the kernel and the ideal
// image together goes to the kernel first when that is cheaper: with all
// kernels in one pass the image is read once either way, so the kernel is
// read once, as with a space that holds everything.
TEST_F(ConvTest, SpaceThatHoldsTheKernelReadsItOnceBesideTheImage) {
    _am_perf_param p = Conv3x3Block();
    p.KernelsPerCore = 8;                        // 32 kernels on 4 cores: one pass
    const double kernel = 0.9 * 3 * 3 * 16 * 32; // compressed 8-bit kernel bytes
    const double image = APMCalcImageIdealCacheInPixel(16, 8, 3, 3, 16, 0, 0, 0, 0, 34, 34, 8);
    ASSERT_GT(image, 0.0);
    ASSERT_LT(image, kernel); // so that each space below leaves the kernel half or more
    auto kernelBytesAt = [&](double space) {
        p.cacheSpaceParam = unsigned(space);
        return Cost(model, p).bw.kernelDdrReadBytes;
    };
    const double once = kernelBytesAt(1u << 24);
    EXPECT_LT(once, kernelBytesAt(0.0)) << "without space the kernel is read for every tile";
    for (const double share : {0.1, 0.5, 0.9}) {
        const double space = ceil(kernel + share * image);
        EXPECT_EQ(kernelBytesAt(space), once) << "space " << space;
    }
}

TEST_F(ConvTest, BurstCountersFeedTheCombinedBurstComponents) {
    DestroyAPModel(model);
    init = DefaultInit();
    init.SPECIFIED_DDR_BW_LIMIT_BY_BURST = 1;
    init.DDR_READ_SUSTAINED_BW_64B_BURST = 4.0f;
    model = apmCreateWithRow(&init, row.bytes);
    _am_perf_param p = Conv3x3Block();
    p.headerWord = 0; // 4300 - 4108 - 0 = 192 command bytes: 256-byte burst
    p.tensorAddMerge = 1;
    const Costed r = Cost(model, p);
    CheckInvariants(r, "per burst");
    // The 256-byte command burst is counted with the 128-byte bursts.
    EXPECT_GE(r.res.burstBytes[APM_BURST_READ_128][0], 256.0);
    EXPECT_GT(r.res.lpReadCC, 0.0);
    EXPECT_GT(r.res.lpWriteCC, 0.0);
}

TEST_F(ConvTest, SharedPathsScaleTheBytesOfAllPieces) {
    _am_perf_param p = Conv3x3Block();
    const Costed one = Cost(model, p);
    p.shareCountA = 2;
    p.shareCountB = 2;
    const Costed four = Cost(model, p);
    CheckInvariants(four, "shared");
    EXPECT_EQ(four.bw.ddrWriteBytes, 4 * one.bw.ddrWriteBytes);
    EXPECT_GE(four.res.ddrWrCC, one.res.ddrWrCC);
}

// The lean entry answers like the full one when the bottleneck of the tile
// cases is a path that only some chips, init blocks or operations use:
// burst-limited DDR reads and writes, AXI-SRAM reads and writes, paths
// without bandwidth beside them, kernel reads, KIP-SRAM writes and the
// interconnect.
TEST_F(ConvTest, LeanAnswerEqualsTheFullOneOnEachBindingPath) {
    struct Case {
        const char *what;
        void (*editInit)(_apm_init_param &);
        void (*editRow)(TestRow &);
        void (*editBlock)(_am_perf_param &);
        unsigned int bottleneck; // of the first tile case of the full answer
    };
    const Case cases[] = {
        {"burst-limited DDR read",
         [](_apm_init_param &in) {
             in.SPECIFIED_DDR_BW_LIMIT_BY_BURST = 1;
             in.DDR_READ_SUSTAINED_BW_64B_BURST = 0.01f;
             in.DDR_READ_SUSTAINED_BW_128B_BURST = 0.01f;
             in.DDR_READ_SUSTAINED_BW_256B_BURST = 0.01f;
         },
         [](TestRow &) {}, [](_am_perf_param &) {}, 18},
        {"burst-limited DDR write",
         [](_apm_init_param &in) {
             in.SPECIFIED_DDR_BW_LIMIT_BY_BURST = 1;
             in.DDR_WRITE_SUSTAINED_BW_64B_MASK_BURST = 0.01f;
             in.DDR_WRITE_SUSTAINED_BW_64B_NONMASK_BURST = 0.01f;
         },
         [](TestRow &) {}, [](_am_perf_param &) {}, 17},
        {"AXI-SRAM kernel read", [](_apm_init_param &in) { in.AXISRAMReadBandWidthLimit = 0.01f; },
         [](TestRow &) {}, [](_am_perf_param &p) { p.cacheForm = 3; }, 7},
        {"AXI-SRAM image read", [](_apm_init_param &in) { in.AXISRAMReadBandWidthLimit = 0.01f; },
         [](TestRow &) {}, [](_am_perf_param &p) { p.srcForm = 1; }, 7},
        {"AXI-SRAM write", [](_apm_init_param &in) { in.AXISRAMWriteBandWidthLimit = 0.01f; },
         [](TestRow &) {}, [](_am_perf_param &p) { p.dstForm = 1; }, 7},
        {"DDR read beside an AXI-SRAM without bandwidth",
         [](_apm_init_param &in) {
             in.DDRReadBandWidthLimit = 0.01f;
             in.AXISRAMReadBandWidthLimit = 0.0f;
             in.AXISRAMWriteBandWidthLimit = 0.0f;
             in.AXISRAMTotalBandWidthLimit = 0.0f;
         },
         [](TestRow &) {}, [](_am_perf_param &) {}, 8},
        {"kernel read, which the overheads read too",
         [](_apm_init_param &in) { in.ddrReadCap = 0.01f; }, [](TestRow &) {},
         [](_am_perf_param &p) { p.srcForm = 2; }, 12},
        {"KIP-SRAM read and write", [](_apm_init_param &) {},
         [](TestRow &row) { row.set(352, 1); }, // equivalent KIP-SRAM width
         [](_am_perf_param &p) { p.dstForm = 2; }, 19},
        {"interconnect without an internal write limit",
         [](_apm_init_param &in) { in.InternalWriteBWLimit = 0.0f; },
         [](TestRow &row) {
             row.set(464, 1);   // interconnect
             row.set(352, 256); // equivalent KIP-SRAM width
         },
         [](_am_perf_param &p) {
             p.srcForm = p.dstForm = p.cacheForm = 2;
             p.KernelX = p.KernelY = p.KernelZ = 1;
             p.OutImageZ = 1024;
             p.OutImageTileXSize = p.OutImageTileYSize = 32;
             p.KernelsPerCore = 256;
             p.outputDataSize = 16;
         },
         22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DestroyAPModel(model);
        init = DefaultInit();
        c.editInit(init);
        row = TestRow();
        c.editRow(row);
        model = apmCreateWithRow(&init, row.bytes);
        ASSERT_NE(model, nullptr);
        _am_perf_param p = Conv3x3Block();
        c.editBlock(p);
        const Costed full = Cost(model, p);
        EXPECT_EQ(full.res.BottleneckTile0Vzgroup0, c.bottleneck);
        Costed lean;
        double bound = -1.0;
        lean.total =
            APMCalcNNCycleCountWithinLean(model, &p, &lean.bw, &lean.res, HUGE_VAL, &bound);
        EXPECT_EQ(memcmp(&lean.total, &full.total, sizeof(double)), 0)
            << lean.total << " " << full.total;
        EXPECT_EQ(memcmp(&lean.bw, &full.bw, sizeof(lean.bw)), 0);
    }
}

// Seeded draws of the sweeps.
struct Draw {
    std::mt19937 rng;
    explicit Draw(unsigned seed) : rng(seed) {}
    unsigned pick(std::initializer_list<unsigned> v) {
        return *(v.begin() + std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng));
    }
    unsigned small(unsigned lo, unsigned hi) {
        return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
    }
    double ratio() { return std::uniform_real_distribution<double>(0.0, 1.2)(rng); }
    unsigned char byte() { return (unsigned char)rng(); }
};

// A model on a chip row with random feature words.
_apm_model *RandomModel(Draw &d, TestRow *row) {
    for (unsigned off = 508; off < 616; ++off)
        row->bytes[off] = d.byte();
    row->set(212, d.small(0, 16));
    row->set(208, d.pick({0, 32, 64}));
    row->set(244, d.pick({0, 32, 64, 256}));
    row->set(352, d.pick({0, 16, 64}));
    row->set(372, d.pick({0, 16, 32}));
    row->set(400, d.pick({0, 64, 128, 256, 1024}));
    row->set(344, d.small(0, 32));
    row->set(464, d.small(0, 3));
    row->set(56, d.small(0, 16));
    row->set(300, d.small(0, 4));
    row->set(108, d.small(0, 4));
    row->set(120, d.small(0, 8));
    row->set(472, d.small(0, 4));
    row->set(324, d.small(0, 3));
    row->set(328, d.small(0, 3));
    row->set(332, d.small(0, 3));
    row->set(4, d.pick({0x8000, 0x8100, 0x9200}));
    _apm_init_param in = DefaultInit();
    in.busLatency = float(d.small(0, 500));
    in.kipDDRBurstSize = d.pick({0, 64, 128, 256, 0xFFFFFFFFu});
    in.kipDDRWriteBurstSize = d.pick({0, 64, 256});
    in.SPECIFIED_DDR_BW_LIMIT_BY_BURST = d.small(0, 1);
    in.MAX_SOC_OUT_STANDING_NUMBER = d.small(0, 64);
    return apmCreateWithRow(&in, row->bytes);
}

// A random convolution block.
_am_perf_param RandomBlock(Draw &d) {
    _am_perf_param p;
    memset(&p, 0, sizeof(p));
    p.coefNonZeroRatio = d.ratio();
    p.coefCompression = d.ratio();
    p.imageCompression = d.ratio();
    p.imageNonZeroRatio = d.ratio();
    p.OutImageX = d.pick({0, 1, 7, 32, 224, 4000});
    p.OutImageY = d.pick({0, 1, 5, 32, 224});
    p.OutImageTileXSize = d.pick({0, 1, 3, 16, 64, 100000});
    p.OutImageTileYSize = d.pick({0, 1, 4, 8, 100000});
    p.KernelsPerCore = d.pick({0, 1, 4, 127, 1000});
    p.OutImageZ = d.pick({0, 1, 3, 64, 1024});
    p.KernelX = d.pick({0, 1, 2, 3, 7});
    p.KernelY = d.pick({0, 1, 2, 3, 7});
    p.KernelZ = d.pick({0, 1, 3, 64, 4096});
    p.InImageX = p.OutImageX + d.small(0, 6);
    p.InImageY = p.OutImageY + d.small(0, 6);
    p._poolingInfo.poolingStride = d.small(0, 3);
    p._poolingInfo.poolingSize = d.small(0, 3);
    p.depthwiseKernel = d.small(0, 1);
    p.mergedDepthwise = d.small(0, 1) && !p.depthwiseKernel;
    p.srcForm = d.small(0, 3);
    p.dstForm = d.small(0, 3);
    p.cacheForm = d.small(0, 4);
    p.searchPass = d.small(0, 1);
    p.inImageStride = d.pick({0, 7, 100, 0xFFFFFFFFu});
    p.outImageStride = d.pick({0, 33, 0xFFFFFFFFu});
    p.inImageSlice = d.pick({0, 1000});
    p.outImageSlice = d.pick({0, 1000});
    p.inputFloat16 = d.small(0, 1);
    p.transposeChannels[0] = d.small(0, 3);
    p.tensorAddMerge = d.small(0, 1);
    p.headerWord = d.small(0, 1);
    p.imageReadRepeat = d.small(0, 1);
    p.inputOffset = d.small(0, 300);
    p.stridex = d.small(0, 3);
    p.stridey = d.small(0, 3);
    p.poolStride2Compute = d.small(0, 1);
    p.addressFlags = d.small(0, 1);
    p.expandKernelZ = d.small(0, 1);
    p.inputDataSize = d.pick({0, 4, 8, 16, 32});
    p.kernelDataSize = d.pick({0, 4, 8, 16});
    p.outputDataSize = d.pick({0, 8, 16});
    p.xydp[0] = d.small(0, 3);
    p.xydp[1] = d.small(0, 3);
    p.interleaveMode = d.pick({0, 1, 2, 4, 8});
    p.v7Input16AndVectorPrune[0] = d.small(0, 1);
    p.v7Input16AndVectorPrune[1] = d.small(0, 1);
    p.tpSerialized = d.small(0, 1);
    p.cacheSpaceParam = d.pick({0, 4096, 1u << 20});
    p.tpOperation = d.pick({0, 2, 3, 4, 5, 11, 12, 13, 23, 46});
    p.tpSingleInput = d.small(0, 2);
    p.auxSizeX = d.small(0, 64);
    p.auxSizeY = d.small(0, 64);
    p.shareCountA = d.pick({0, 1, 2, 0xFFFFFFFFu});
    p.shareCountB = d.pick({0, 1, 3});
    p.fullyConnected = d.small(0, 1);
    return p;
}

// Random chip rows and parameter blocks, including zero and oversized
// values: every call must return without a fault, and finite results keep
// the invariants.
TEST(ConvSweep, RandomBlocksAndRows) {
    Draw d(20261214);
    auto small = [&](unsigned lo, unsigned hi) { return d.small(lo, hi); };
    int finite = 0;
    for (int iter = 0; iter < 1000; ++iter) {
        TestRow row;
        _apm_model *m = RandomModel(d, &row);
        ASSERT_NE(m, nullptr);
        _am_perf_param p = RandomBlock(d);

        _am_perf_param keep = p;
        ::testing::internal::CaptureStdout();
        Costed r = Cost(m, p); // captures standard error itself
        ::testing::internal::CaptureStderr();
        _apm_out_bandwidth bw{};
        _apm_out_result res{};
        const double tp = APMCalcTPCycleCountCore(m, &keep, &bw, &res);
        _inInfo tin{0, p.OutImageX, p.OutImageY, p.OutImageZ, small(0, 3), p.inputDataSize, 0, 0};
        _outInfo tout{0, p.OutImageY, p.OutImageX, p.OutImageZ, small(0, 3), p.inputDataSize, 0, 0};
        const double tr = APMNNTransposeCycleCountBandWidth(m, &keep, &tin, &tout, &bw, &res);
        double o1, o2;
        APMCalcKernelCachePercentage(p.KernelX, p.KernelY, p.KernelZ, p.OutImageZ, small(0, 8),
                                     p.cacheSpaceParam, &o1, &o2);
        APMCalcNumOfKernel(p.OutImageTileXSize, p.OutImageTileYSize, p.OutImageZ, small(0, 512),
                           small(0, 8), p.interleaveMode, small(0, 3), p.KernelX, p.KernelY,
                           p.xydp[0], p.xydp[0] == 0, p.inputDataSize, small(0, 64), small(0, 3),
                           small(0, 3), 0, int(p.depthwiseKernel), int(p.mergedDepthwise),
                           int(small(0, 1)), int(small(0, 1)), int(small(0, 1)), small(0, 2), 0);
        APMCalcImageIdealCacheInPixel(p.OutImageTileXSize, p.OutImageTileYSize, p.KernelX,
                                      p.KernelY, p.KernelZ, small(0, 4), small(0, 4), small(0, 2),
                                      small(0, 2), p.InImageX, p.InImageY, p.inputDataSize);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        // Out-of-range inputs are refused with the status; everything else,
        // on every generation, is priced.
        const bool badShares = !(p.coefNonZeroRatio <= 1.0 && p.imageNonZeroRatio <= 1.0);
        const bool badTile = p.OutImageTileXSize == 0 || p.OutImageTileYSize == 0;
        EXPECT_EQ(r.total == APM_COST_REFUSED, badShares || badTile) << iter;
        EXPECT_EQ(tp == APM_COST_REFUSED, badShares) << iter;
        EXPECT_FALSE(std::isnan(tr)) << iter;
        EXPECT_GE(tr, 0.0) << iter;
        // Invariants are checked on ordinary operations: tiles within the output
        // and shares within [0, 1] (larger ones make negative tile cases, which
        // the split reports).
        const bool ordinary = p.OutImageTileXSize <= p.OutImageX &&
                              p.OutImageTileYSize <= p.OutImageY && p.coefNonZeroRatio <= 1.0 &&
                              p.imageNonZeroRatio <= 1.0 && p.coefCompression <= 1.0;
        const bool v9 = apmRowU32(row.bytes, 4) >= 0x9000;
        if (!v9 && ordinary && r.total != APM_COST_REFUSED && std::isfinite(r.total) &&
            r.total < 1e15 && std::isfinite(r.res.overHeadsCC)) {
            bool allFinite = true;
            for (int i = 0; i < 4; ++i)
                for (int s = 0; s < APM_CYCLE_SLOTS; ++s)
                    allFinite = allFinite && std::isfinite(r.res.tileCases[i].cc[s]);
            if (allFinite) {
                ++finite;
                CheckInvariants(r, "sweep");
            }
        }
        DestroyAPModel(m);
    }
    EXPECT_GT(finite, 25) << "the sweep should reach ordinary operations too";
}

// One draw of the limit sweeps: a model on a random chip row (released with
// the draw), a random block, and the caller's kernel cache limit and share.
struct LimitDraw {
    TestRow row;
    _apm_model *model;
    _am_perf_param block;
    double callerLimit;
    double share;
    explicit LimitDraw(Draw &d)
        : model(RandomModel(d, &row)), block(RandomBlock(d)),
          callerLimit(d.pick({0, 0, 512, 100000})), share(d.pick({0, 0, 1, 2}) / 2.0) {}
    ~LimitDraw() { DestroyAPModel(model); }
    LimitDraw(const LimitDraw &) = delete;
    LimitDraw &operator=(const LimitDraw &) = delete;
};

// The cache-space bound of a convolution cost call: costed again with any
// space from the bound up, the same block gives the same total, bandwidth
// and result, to the byte; refused calls and the ninth generation give no
// bound. Random rows (feature words included) and blocks, with caller
// kernel limits and shares.
TEST(ConvSweep, SpaceFromTheBoundUpChangesNothing) {
    Draw d(20261216);
    int bounded = 0;
    for (int iter = 0; iter < 600; ++iter) {
        const LimitDraw draw(d);
        ASSERT_NE(draw.model, nullptr);
        _apm_model *m = draw.model;
        const _am_perf_param &p = draw.block;
        const double limit = draw.callerLimit, share = draw.share;
        auto costAt = [&](uint32_t space, double *bound) {
            _am_perf_param q = p;
            q.cacheSpaceParam = space;
            ::testing::internal::CaptureStdout();
            const Costed r = Cost(m, q, share, limit);
            ::testing::internal::GetCapturedStdout();
            *bound = APMCacheSpaceBound();
            return r;
        };
        double bound;
        const Costed first = costAt(0, &bound);
        const bool v9 = apmRowU32(draw.row.bytes, 4) >= 0x9000;
        if (first.total == APM_COST_REFUSED || v9) {
            EXPECT_EQ(bound, HUGE_VAL) << iter;
        } else if (bound < 4e9) {
            ++bounded;
            const uint32_t from = uint32_t(ceil(bound));
            const Costed a = costAt(from, &bound);
            for (uint32_t space : {from + 1, from * 3 + 777, 0xFFFFFFFFu}) {
                double again;
                const Costed b = costAt(space, &again);
                EXPECT_EQ(again, bound) << iter;
                if (std::isnan(a.total)) {
                    EXPECT_TRUE(std::isnan(b.total)) << iter;
                    continue;
                }
                EXPECT_EQ(a.total, b.total) << iter << " space " << space;
                EXPECT_EQ(memcmp(&a.bw, &b.bw, sizeof(a.bw)), 0) << iter << " space " << space;
                EXPECT_EQ(memcmp(&a.res, &b.res, sizeof(a.res)), 0) << iter << " space " << space;
            }
        }
    }
    EXPECT_GT(bounded, 100) << "most pre-ninth-generation calls have a bound";
}

// The convolution entries write the whole detail area of a result they
// answer in full, whatever it held (the caller clears only the head): a
// call on a detail area full of stale bytes gives the same result, to the
// byte, as on a zeroed one. Random rows and blocks, limits around the total.
TEST(ConvSweep, FullAnswerWritesTheWholeDetailArea) {
    Draw d(20261218);
    int full = 0;
    for (int iter = 0; iter < 1000; ++iter) {
        const LimitDraw draw(d);
        ASSERT_NE(draw.model, nullptr);
        _apm_model *m = draw.model;
        const _am_perf_param &p = draw.block;
        const double callerLimit = draw.callerLimit, share = draw.share;
        const double limit = d.pick({0, 1}) ? HUGE_VAL : double(d.small(0, 1u << 22));
        auto costOn = [&](unsigned char stale) {
            _am_perf_param q = p;
            Costed r;
            memset(&r.res, stale, sizeof(r.res));
            memset(&r.res, 0, offsetof(_apm_out_result, tileCases));
            r.res.callerCarry = 0.0;
            r.res.callerRatio = share;
            r.res.callerLimit = callerLimit;
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            r.total = APMCalcNNCycleCountBandWidthWithin(m, &q, &r.bw, &r.res, limit);
            ::testing::internal::GetCapturedStderr();
            ::testing::internal::GetCapturedStdout();
            return r;
        };
        const Costed clean = costOn(0x00);
        const Costed stale = costOn(0xA5);
        EXPECT_EQ(memcmp(&clean.bw, &stale.bw, sizeof(clean.bw)), 0) << iter;
        if (clean.total == APM_COST_REFUSED || clean.total > limit)
            continue;
        ++full;
        EXPECT_EQ(memcmp(&clean.res, &stale.res, sizeof(clean.res)), 0) << iter;
    }
    EXPECT_GT(full, 200) << "most calls are answered in full";
}

// A convolution cost call with a cost limit either gives the full answer,
// records included to the byte, or stops with a lower bound of the full
// total above the limit; the answer depends on the cache space only below
// the call's space bound. Random rows and blocks, limits around the total.
TEST(ConvSweep, CostLimitStopsOnlyAboveItWithALowerBound) {
    Draw d(20261217);
    int stoppedEarly = 0, stoppedWithoutSpace = 0, stoppedFromBound = 0;
    for (int iter = 0; iter < 2000; ++iter) {
        const LimitDraw draw(d);
        ASSERT_NE(draw.model, nullptr);
        _apm_model *m = draw.model;
        const _am_perf_param &p = draw.block;
        const double callerLimit = draw.callerLimit, share = draw.share;
        auto within = [&](uint32_t space, double limit, double *bound) {
            _am_perf_param q = p;
            q.cacheSpaceParam = space;
            Costed r;
            r.res.callerRatio = share;
            r.res.callerLimit = callerLimit;
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            r.total = limit == HUGE_VAL
                          ? APMCalcNNCycleCountBandWidth(m, &q, &r.bw, &r.res)
                          : APMCalcNNCycleCountBandWidthWithin(m, &q, &r.bw, &r.res, limit);
            ::testing::internal::GetCapturedStderr();
            ::testing::internal::GetCapturedStdout();
            *bound = APMCacheSpaceBound();
            return r;
        };
        double bound;
        const Costed full = within(p.cacheSpaceParam, HUGE_VAL, &bound);
        if (full.total == APM_COST_REFUSED || !std::isfinite(full.total))
            continue;
        for (const double limit :
             {0.0, full.total * 0.3, full.total * 0.5, full.total * 0.7, full.total * 0.8,
              full.total * 0.9, full.total * 0.95, full.total * 0.99, full.total - 1.0, full.total,
              full.total + 1.0, full.total * 2.0}) {
            const Costed w = within(p.cacheSpaceParam, limit, &bound);
            if (!(w.total > limit)) {
                EXPECT_EQ(w.total, full.total) << iter << " limit " << limit;
                EXPECT_EQ(memcmp(&w.bw, &full.bw, sizeof(w.bw)), 0) << iter << " limit " << limit;
                EXPECT_EQ(memcmp(&w.res, &full.res, sizeof(w.res)), 0)
                    << iter << " limit " << limit;
                continue;
            }
            EXPECT_GT(full.total, limit) << iter;
            EXPECT_LE(w.total, full.total) << iter << " limit " << limit;
            if (w.total == full.total)
                continue;
            ++stoppedEarly;
            stoppedWithoutSpace += bound == 0.0 ? 1 : 0;
            // Every space from the bound up gives the same figures, so
            // costed there with the limit they all stop alike, with the same
            // lower bound, or all give the same full answer; a call whose own
            // space is among them is one of them. A stop at a space below the
            // bound tells nothing about the spaces above it: more space keeps
            // more of the kernel and image, and the DDR figures may fall below
            // the limit there (the planner's memo serves such a stop only to
            // its own space).
            if (bound < 4e9) {
                const uint32_t from = std::max(uint32_t(ceil(bound)), 1u);
                double again;
                const Costed a = within(from, limit, &again);
                EXPECT_EQ(again, bound) << iter << " limit " << limit;
                if (double(p.cacheSpaceParam) >= bound) {
                    EXPECT_EQ(a.total, w.total) << iter << " limit " << limit;
                    EXPECT_EQ(memcmp(&a.bw, &w.bw, sizeof(a.bw)), 0) << iter << " limit " << limit;
                }
                stoppedFromBound += bound > 0.0 && a.total > limit ? 1 : 0;
                for (uint32_t space : {from * 3 + 777, 0xFFFFFFFFu}) {
                    const Costed b = within(space, limit, &again);
                    EXPECT_EQ(b.total, a.total) << iter << " limit " << limit << " space " << space;
                    EXPECT_EQ(memcmp(&b.bw, &a.bw, sizeof(a.bw)), 0)
                        << iter << " limit " << limit << " space " << space;
                    EXPECT_EQ(again, bound) << iter << " limit " << limit << " space " << space;
                }
            }
        }
    }
    // Both kinds of stop are reached: before the cache space counts (after
    // the compute or the kernel-free DDR figures) and after the DDR figures.
    EXPECT_GT(stoppedWithoutSpace, 20);
    EXPECT_GT(stoppedEarly - stoppedWithoutSpace, 20);
    EXPECT_GT(stoppedFromBound, 20) << "calls above the limit at a positive space bound";
}

// The lean entry gives the cycles (or the same lower bound after a stop),
// the bandwidth record and the cache-space bound of the full entry, to the
// bit, and writes the block back alike; a pre-ninth-generation convolution
// leaves the result as it was (stale bytes around the caller inputs).
// Random rows and blocks (refused ones, tile cases with compute figures
// below zero, each source, destination and kernel cache form), tiles and
// limits around the total.
TEST(ConvSweep, LeanAnswerEqualsTheFullOne) {
    Draw d(20261219);
    int untouched = 0, stopped = 0, refused = 0, zeroNamed = 0;
    for (int iter = 0; iter < 600; ++iter) {
        const LimitDraw draw(d);
        ASSERT_NE(draw.model, nullptr);
        _apm_model *m = draw.model;
        const bool preV9 = pContext->funcs->nnCycleCountCore == NNCycleCountCore;
        const unsigned tiles[][2] = {{draw.block.OutImageTileXSize, draw.block.OutImageTileYSize},
                                     {1, 1},
                                     {d.pick({3, 16, 64}), d.pick({2, 4, 8})}};
        for (const auto &tile : tiles) {
            _am_perf_param p = draw.block;
            p.OutImageTileXSize = tile[0];
            p.OutImageTileYSize = tile[1];
            auto withCaller = [&](unsigned char stale) {
                Costed r;
                memset(&r.res, stale, sizeof(r.res));
                r.res.callerCarry = 0.0;
                r.res.callerRatio = draw.share;
                r.res.callerLimit = draw.callerLimit;
                return r;
            };
            Costed full = withCaller(0);
            _am_perf_param fullBlock = p;
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            full.total = APMCalcNNCycleCountBandWidth(m, &fullBlock, &full.bw, &full.res);
            const double fullBound = APMCacheSpaceBound();
            ::testing::internal::GetCapturedStderr();
            ::testing::internal::GetCapturedStdout();
            refused += full.total == APM_COST_REFUSED ? 1 : 0;
            for (int i = 0; i < 4; ++i)
                zeroNamed += preV9 && full.res.tileCases[i].cc[CC_COMPUTE] < 0.0 &&
                                     !(full.res.tileCases[i].cc[CC_MAXIMUM] > 0.0)
                                 ? 1
                                 : 0;
            for (const double limit : {HUGE_VAL, full.total * 0.5, full.total * 0.99, full.total,
                                       double(d.small(0, 1u << 22))}) {
                Costed with = withCaller(0);
                _am_perf_param withBlock = p;
                ::testing::internal::CaptureStdout();
                ::testing::internal::CaptureStderr();
                with.total =
                    APMCalcNNCycleCountBandWidthWithin(m, &withBlock, &with.bw, &with.res, limit);
                const double withBound = APMCacheSpaceBound();
                Costed lean = withCaller(0xA5);
                const _apm_out_result before = lean.res;
                _am_perf_param leanBlock = p;
                double leanBound = -1.0;
                lean.total = APMCalcNNCycleCountWithinLean(m, &leanBlock, &lean.bw, &lean.res,
                                                           limit, &leanBound);
                // The lean entry as it answers without AVX2 (on a processor
                // with it, the entry above took the core compiled for it).
                Costed narrow = withCaller(0xA5);
                _am_perf_param narrowBlock = p;
                double narrowBound = -1.0;
                narrow.total = apmLeanCountNarrow(m, &narrowBlock, &narrow.bw, &narrow.res, limit,
                                                  &narrowBound);
                ::testing::internal::GetCapturedStderr();
                ::testing::internal::GetCapturedStdout();
                const std::string at = std::to_string(iter) + " tile " + std::to_string(tile[0]) +
                                       "x" + std::to_string(tile[1]) + " limit " +
                                       std::to_string(limit);
                EXPECT_EQ(memcmp(&lean.total, &with.total, sizeof(double)), 0) << at;
                EXPECT_EQ(memcmp(&lean.bw, &with.bw, sizeof(lean.bw)), 0) << at;
                EXPECT_EQ(memcmp(&leanBound, &withBound, sizeof(double)), 0) << at;
                EXPECT_EQ(APMCacheSpaceBound(), leanBound) << at;
                EXPECT_EQ(memcmp(&leanBlock, &withBlock, sizeof(leanBlock)), 0) << at;
                EXPECT_EQ(memcmp(&narrow.total, &with.total, sizeof(double)), 0) << at;
                EXPECT_EQ(memcmp(&narrow.bw, &with.bw, sizeof(narrow.bw)), 0) << at;
                EXPECT_EQ(memcmp(&narrowBound, &withBound, sizeof(double)), 0) << at;
                EXPECT_EQ(memcmp(&narrowBlock, &withBlock, sizeof(narrowBlock)), 0) << at;
                const bool stop = with.total > limit && with.total != APM_COST_REFUSED;
                stopped += stop ? 1 : 0;
                if (!preV9)
                    continue;
                ++untouched;
                EXPECT_EQ(memcmp(&lean.res, &before, sizeof(before)), 0) << at;
                EXPECT_EQ(memcmp(&narrow.res, &before, sizeof(before)), 0) << at;
            }
            if (full.total != APM_COST_REFUSED && fullBound < HUGE_VAL) {
                // A call without a place for the bound leaves it with the thread.
                Costed lean = withCaller(0x5A);
                _am_perf_param leanBlock = p;
                ::testing::internal::CaptureStdout();
                ::testing::internal::CaptureStderr();
                lean.total =
                    APMCalcNNCycleCountWithinLean(m, &leanBlock, &lean.bw, &lean.res, NAN, nullptr);
                ::testing::internal::GetCapturedStderr();
                ::testing::internal::GetCapturedStdout();
                EXPECT_EQ(memcmp(&lean.total, &full.total, sizeof(double)), 0) << iter;
                EXPECT_EQ(memcmp(&lean.bw, &full.bw, sizeof(lean.bw)), 0) << iter;
                EXPECT_EQ(APMCacheSpaceBound(), fullBound) << iter;
            }
        }
    }
    EXPECT_GT(untouched, 1000) << "most calls are answered lean";
    EXPECT_GT(stopped, 200) << "calls stopped by their limit";
    EXPECT_GT(refused, 50) << "refused blocks";
    EXPECT_GT(zeroNamed, 20) << "tile cases named from a zero slot (compute below zero)";
}
} // namespace
