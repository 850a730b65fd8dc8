// The shipped library as the planner uses it: loaded with dlopen, entries
// looked up by name, chips from the shared chip feature table.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "nm_symbols.h"

#include "apm_model.h"

namespace {

// Gives each test its own handle on the built library, opened before the body and closed after it.
// Tests resolve entries through sym, then create a model, run cost calls on it and destroy it, all
// while the handle is open: function pointers and models must not outlive TearDown.
class SharedLib : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW resolves every function reference here, so an undefined symbol fails the load
        // rather than a later call. RTLD_LOCAL keeps the library's names out of the global scope,
        // which leaves dlsym on this handle as the way in.
        lib = dlopen(NPUCOST_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
    }
    void TearDown() override {
        // A fatal failure in SetUp skips the test body but TearDown still runs, so lib can be null
        // here.
        if (lib)
            dlclose(lib);
    }
    // F must spell the entry's exact signature, because the cast cannot check it. A missing name
    // is recorded as a non-fatal failure that carries the name.
    template <typename F> F sym(const char *name) {
        void *p = dlsym(lib, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
    void *lib = nullptr;
};

// Builds a creation block for one chip key. Fields not set below stay zero, and each total limit
// is the sum of its read and write limits, for example 16 + 16 = 32 for DDR.
_apm_init_param Init(uint32_t chip, uint32_t version, uint32_t product, uint32_t customer) {
    _apm_init_param in;
    memset(&in, 0, sizeof(in));
    in.chipID = chip;
    in.chipVersion = version;
    in.productID = product;
    in.customerID = customer;
    in.DDRReadBandWidthLimit = in.DDRWriteBandWidthLimit = 16.0f;
    in.DDRTotalBandWidthLimit = 32.0f;
    in.AXISRAMReadBandWidthLimit = in.AXISRAMWriteBandWidthLimit = 32.0f;
    in.AXISRAMTotalBandWidthLimit = 64.0f;
    in.AXIBusReadBandWidthLimit = in.AXIBusWriteBandWidthLimit = 32.0f;
    in.AXIBusTotalBandWidthLimit = 64.0f;
    in.ddrReadCap = in.ddrWriteCap = 16.0f;
    in.ddrTotalCap = 32.0f;
    in.ddrReadLatency = 200.0f;
    in.busLatency = 100.0f;
    in.kipDDRBurstSize = 64;
    in.kipDDRWriteBurstSize = 64;
    return in;
}

// A 3x3 convolution of 32 x 32 x 8 into 16 kernels, tiles of 16 x 4.
_am_perf_param SmallConv() {
    _am_perf_param p;
    memset(&p, 0, sizeof(p));
    // Ratios of 1.0 mean dense, uncompressed data, which keeps the expected traffic easy to work
    // out by hand.
    p.coefNonZeroRatio = p.coefCompression = p.imageNonZeroRatio = p.imageCompression = 1.0;
    // Tiles of 16 x 4 cut the 32 x 32 output into 2 x 8 = 16 tiles, so there are further tiles
    // after the first one.
    p.OutImageTileXSize = 16;
    p.OutImageTileYSize = 4;
    p.KernelsPerCore = 2;
    p.OutImageX = p.OutImageY = 32;
    // An unpadded 3-wide kernel at stride 1 needs 32 + 3 - 1 = 34 input elements for 32 outputs.
    p.InImageX = p.InImageY = 34;
    p.KernelX = p.KernelY = 3;
    p.KernelZ = 8;
    p.OutImageZ = 16;
    p._poolingInfo.poolingStride = p._poolingInfo.poolingSize = 1;
    p.inputDataSize = p.kernelDataSize = p.outputDataSize = 8;
    p.shareCountA = p.shareCountB = 1;
    p.headerWord = 1;
    return p;
}

// The library's export map, whole: the entries the planner links
// and the rest of the interface.
const char *const kExports[] = {"APMCacheSpaceBound",
                                "APMCalcImageIdealCacheInPixel",
                                "APMCalcImageInterleaveMode",
                                "APMCalcKernelCachePercentage",
                                "APMCalcNNCycleCountBandWidth",
                                "APMCalcNNCycleCountBandWidthWithin",
                                "APMCalcNNCycleCountWithinLean",
                                "APMCalcNumOfKernel",
                                "APMCalcSHCycleCountBandWidth",
                                "APMCalcTPCycleCountCore",
                                "APMGetBugFeatures",
                                "APMNNTransposeCycleCountBandWidth",
                                "APMSetManualFeatures",
                                "CreateAPModel",
                                "DestroyAPModel",
                                "PickHWModelingFunc",
                                "UpdateManualParams",
                                "archPerfFastXDP3",
                                "archGetFlagBits",
                                "archPRINT",
                                "archSetFlagBits",
                                "dump_bug_features",
                                "conv1x1_HW_reshape_is_applied",
                                "g_Print2FileName",
                                "initAPMFuncs",
                                "isInterleavedMode",
                                "is_conv1x1",
                                "pContext"};

// nm -D lists exactly the export map: nothing missing, nothing extra.
TEST(SharedLibSymbols, DynamicSymbolTableIsTheExportMap) {
    bool ok = true;
    const std::set<std::string> listed = DynamicSymbols(NPUCOST_LIB_PATH, &ok);
    // Checked first, so that a failed listing is not reported as a difference between the two
    // sets.
    ASSERT_TRUE(ok);
    // Sets compare without regard to order, so kExports need not be sorted.
    const std::set<std::string> expected(std::begin(kExports), std::end(kExports));
    EXPECT_EQ(listed, expected);
}

TEST_F(SharedLib, ExportsTheInterfaceAndHidesTheRest) {
    // The list holds data as well as functions. For a variable such as g_Print2FileName, dlsym
    // returns the variable's address, so the check passes even while the pointer stored there is
    // null.
    for (const char *name : kExports)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // gcd is tried both plain and as _Z3gcdjj, the C++ mangled form for two unsigned arguments, so
    // it must be hidden under either linkage. dlsym on a handle also searches the library's
    // dependencies, so these names must be absent there too.
    for (const char *name :
         {"NNCycleCountCore", "findChipFeatureRecord", "gcd", "_Z3gcdjj", "qxChipFeatureRows"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
}

TEST_F(SharedLib, CostsOnEveryPreNinthGenerationNpuRow) {
    auto create = sym<_apm_model *(*)(_apm_init_param *)>("CreateAPModel");
    auto destroy = sym<void (*)(_apm_model *)>("DestroyAPModel");
    auto nn =
        sym<double (*)(_apm_model *, _am_perf_param *, _apm_out_bandwidth *, _apm_out_result *)>(
            "APMCalcNNCycleCountBandWidth");
    auto tp =
        sym<double (*)(_apm_model *, _am_perf_param *, _apm_out_bandwidth *, _apm_out_result *)>(
            "APMCalcTPCycleCountCore");
    auto trsp = sym<double (*)(_apm_model *, _am_perf_param *, const _inInfo *, const _outInfo *,
                               _apm_out_bandwidth *, _apm_out_result *)>(
        "APMNNTransposeCycleCountBandWidth");
    struct Chip {
        uint32_t id, version, product, customer;
    };
    const Chip chips[] = {
        {0x8000, 0x6200, 0x00080000, 0},    // SoC 3D core with its NN engine
        {0x8800, 0x8002, 0x03088000, 0},    // sixth generation
        {0x8800, 0x8105, 0x03088000, 0},    // second pass: revision bits 0-3 ignored
        {0x8800, 0x8300, 0x03088000, 0x50}, // exact row, large bursts
    };
    for (const Chip &c : chips) {
        _apm_init_param in = Init(c.id, c.version, c.product, c.customer);
        _apm_model *m = create(&in);
        ASSERT_NE(m, nullptr);
        // A non-null model is not enough: creation also returns one for an unknown chip, with
        // chipRecord null.
        ASSERT_NE(m->chipRecord, nullptr) << std::hex << c.id << " " << c.version;
        _am_perf_param p = SmallConv();
        _apm_out_bandwidth bw{};
        _apm_out_result res{};
        const double cycles = nn(m, &p, &bw, &res);
        EXPECT_GT(cycles, 640.0);
        // Exact equality is intended: the returned value and the recorded total must be the same
        // number, not merely close.
        EXPECT_EQ(bw.totalCycles, cycles);
        EXPECT_GT(bw.ddrReadBytes, 0.0);
        // The output has 32 x 32 x 16 = 16384 elements of 8 bits, so at least 16384 bytes must be
        // written to DDR.
        EXPECT_GE(bw.ddrWriteBytes, 32.0 * 32 * 16);
        EXPECT_LT(res.bottleneck, 33u);

        // The same block is reused for the tensor-processor call; only the operation changes,
        // since SmallConv already set a pooling stride of 1.
        p.tpOperation = 2;
        p._poolingInfo.poolingStride = 1;
        // Both records are cleared so nothing from the convolution carries over. The result record
        // can also hold caller inputs, such as callerRatio, which must be zero here.
        memset(&bw, 0, sizeof(bw));
        memset(&res, 0, sizeof(res));
        EXPECT_GT(tp(m, &p, &bw, &res), 1000.0);

        // Input 16 x 16 x 4 and output 4 x 16 x 16 hold the same 1024 elements, and the cost must
        // be exactly 64 cycles on all four chips.
        _inInfo tin{0, 16, 16, 4, 0, 8, 0, 0};
        _outInfo tout{0, 4, 16, 16, 0, 8, 0, 0};
        EXPECT_EQ(trsp(m, &p, &tin, &tout, &bw, &res), 64.0);
        destroy(m);
    }
}

// Every ninth-generation row of the chip table (by chip version, and the
// row that reports version 0) prices each operation kind with its own
// rules: positive, finite, the total over the region maxima + overheads +
// 100.
TEST_F(SharedLib, CostsOnEveryNinthGenerationRow) {
    auto create = sym<_apm_model *(*)(_apm_init_param *)>("CreateAPModel");
    auto destroy = sym<void (*)(_apm_model *)>("DestroyAPModel");
    auto nn =
        sym<double (*)(_apm_model *, _am_perf_param *, _apm_out_bandwidth *, _apm_out_result *)>(
            "APMCalcNNCycleCountBandWidth");
    auto trsp = sym<double (*)(_apm_model *, _am_perf_param *, const _inInfo *, const _outInfo *,
                               _apm_out_bandwidth *, _apm_out_result *)>(
        "APMNNTransposeCycleCountBandWidth");
    auto sh =
        sym<double (*)(_apm_model *, _am_perf_param *, const _inInfo *, const _outInfo *,
                       _apm_out_bandwidth *, _apm_out_result *)>("APMCalcSHCycleCountBandWidth");
    struct Chip {
        uint32_t id, version, product;
    };
    const Chip chips[] = {{0x9000, 0x9000, 0x03090000},
                          {0x9000, 0x9100, 0x03090000},
                          {0x9000, 0x9111, 0x03090000},
                          {0x9000, 0x9200, 0x03090000},
                          {0x9400, 0x0000, 0x03094000}};
    for (const Chip &c : chips) {
        // The trace prints the version in decimal, so 0x9111 shows as 37137 and the 0x9400 chip
        // shows as 0.
        SCOPED_TRACE(c.version);
        _apm_init_param in = Init(c.id, c.version, c.product, 0);
        _apm_model *m = create(&in);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->chipRecord, nullptr);
        _am_perf_param p = SmallConv();
        // A ratio below 1 makes the kernels sparse, and the next line grants 65536 bytes of cache
        // space, so both take part in the price.
        p.coefNonZeroRatio = 0.6;
        p.cacheSpaceParam = 1u << 16;
        // All ones selects no stream-processor program, which then adds no cycles. SmallConv
        // leaves this word at 0, which is a different value.
        p.plannerWords43[2] = 0xFFFFFFFFu;
        _apm_out_bandwidth bw{};
        _apm_out_result res{};
        const double cycles = nn(m, &p, &bw, &res);
        // The total includes a constant 100, so only a larger value shows that the regions or
        // overheads contributed. NaN fails this comparison too.
        ASSERT_GT(cycles, 100.0);
        // Needed besides the bound above, because infinity would pass it.
        EXPECT_TRUE(std::isfinite(cycles));
        // The four regions split the work into first and remaining tiles, each for the first and
        // remaining kernel groups. The comparison allows a few units in the last place, since the
        // order of additions can change the rounding.
        EXPECT_DOUBLE_EQ(cycles, res.cyclesTile0Vzgroup0 + res.cyclesTile0RestVzgroup0 +
                                     res.cyclesRestTileVzgroup0 + res.cyclesRestTileRestVzgroup0 +
                                     res.overHeadsCC + 100.0);
        EXPECT_GE(bw.ddrWriteBytes, 32.0 * 32 * 16);
        EXPECT_LT(res.bottleneck, 33u);

        // The first field is the group size. It must not be zero here, because a transpose with no
        // channels costs 0 cycles and the TransposeCC check below expects more.
        _inInfo tin{2, 16, 16, 4, 0, 8, 0, 0};
        _outInfo tout{2, 16, 16, 4, 1, 8, 0, 0};
        memset(&bw, 0, sizeof(bw));
        EXPECT_GT(trsp(m, &p, &tin, &tout, &bw, &res), 0.0);
        EXPECT_GT(res.TransposeCC, 0.0);
        memset(&bw, 0, sizeof(bw));
        EXPECT_GT(sh(m, &p, &tin, &tout, &bw, &res), 500.0);
        destroy(m);
    }
}

TEST_F(SharedLib, UnknownChipIsReportedAndHarmless) {
    auto create = sym<_apm_model *(*)(_apm_init_param *)>("CreateAPModel");
    auto destroy = sym<void (*)(_apm_model *)>("DestroyAPModel");
    auto nn =
        sym<double (*)(_apm_model *, _am_perf_param *, _apm_out_bandwidth *, _apm_out_result *)>(
            "APMCalcNNCycleCountBandWidth");
    // Revision 0x8115 differs from row 0x8100 in bits 4-15: no match.
    _apm_init_param in = Init(0x8800, 0x8115, 0x03088000, 0);
    ::testing::internal::CaptureStderr();
    _apm_model *m = create(&in);
    // Ends the first capture, which has to happen before the next one starts, as googletest allows
    // one stderr capture at a time. It redirects the file descriptor, so output from inside the
    // library is caught as well.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error, not found chip def: ChipID:0x8800, ChipVersion:0x8115"),
              std::string::npos);
    // An unknown chip still yields a model. The missing record is what marks it unusable, and the
    // caller still has to destroy it.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->chipRecord, nullptr);
    _am_perf_param p;
    memset(&p, 0, sizeof(p));
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    ::testing::internal::CaptureStderr();
    // The cost call must return the refusal value rather than price a model without a chip record.
    EXPECT_EQ(nn(m, &p, &bw, &res), APM_COST_REFUSED);
    // Compared whole, unlike the creation message, so the refusal must print this one line and
    // nothing else.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "APMCalcNNCycleCountBandWidth refused: no usable model\n");
    destroy(m);
}

} // namespace
