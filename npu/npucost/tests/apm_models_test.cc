// Hand-computed figures of the rules that read the live features: tiling
// and cache rules, compute cycles, the TP model and the NN transpose.
#include <math.h>
#include <stdlib.h>

#include "apm_test_util.h"

namespace {

_am_perf_param Param() {
    _am_perf_param p;
    memset(&p, 0, sizeof(p));
    p.coefNonZeroRatio = 1.0;
    p.coefCompression = 1.0;
    p.imageNonZeroRatio = 1.0;
    p.shareCountA = p.shareCountB = 1;
    return p;
}

_amp_context_internal Work(const _am_perf_param &p, unsigned tilesX, unsigned tilesY) {
    _amp_context_internal w;
    memset(&w, 0, sizeof(w));
    w.p = p;
    w.poolingStride = 1;
    w.poolingSize = 1;
    w.tilesX = tilesX;
    w.tilesY = tilesY;
    return w;
}

TEST_F(ModelTest, NumOfKernelTable) {
    Create();
    struct Case {
        unsigned a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p;
        int q, r, s, t, u;
        unsigned expect;
    };
    const Case cases[] = {
        // Z-dot-product mode, 3x3: H = 64 / (ceil(8 * 16 / 64) * 1) = 32, J = 16.
        {16, 8, 64, 64, 4, 1, 1, 3, 3, 0, 1, 8, 64, 1, 1, 0, 0, 0, 0, 0, 0, 16},
        // 1x1 with ZDP 3: F = min(16, 64 * 1 / 8) = 8 < G = 21, J = 8.
        {16, 8, 64, 64, 4, 1, 3, 1, 1, 0, 0, 8, 64, 1, 1, 0, 0, 0, 0, 0, 0, 8},
        // The kernels-per-core fix value is used as it is: ceil(64 / (4 * 4)).
        {16, 8, 64, 64, 4, 1, 1, 3, 3, 0, 1, 8, 64, 1, 1, 0, 0, 0, 5, 0, 0, 4},
        // Never more than 127.
        {1, 1, 10000, 10000, 1, 1, 1, 3, 3, 0, 0, 8, 64, 1, 1, 0, 0, 0, 0, 0, 0, 127},
        // No cores: nothing to spread.
        {16, 8, 64, 64, 0, 1, 1, 3, 3, 0, 1, 8, 64, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        // Depthwise on a row without the single-kernel flags is not forced to 1.
        {16, 8, 64, 64, 4, 1, 1, 3, 3, 0, 0, 8, 64, 1, 1, 0, 1, 0, 0, 0, 0, 8},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_calcNumOfKernel(c.a, c.b, c.c, c.d, c.e, c.f, c.g, c.h, c.i, c.j, c.k, c.l, c.m,
                                   c.n, c.o, c.p, c.q, c.r, c.s, c.t, c.u),
                  c.expect)
            << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(APMCalcNumOfKernel(c.a, c.b, c.c, c.d, c.e, c.f, c.g, c.h, c.i, c.j, c.k, c.l,
                                     c.m, c.n, c.o, c.p, c.q, c.r, c.s, c.t, c.u, 1, 0),
                  c.expect);
    }
}

TEST_F(ModelTest, NumOfKernelDepthwiseSingleKernel) {
    row.bit(564, 50);
    Create();
    EXPECT_EQ(_calcNumOfKernel(16, 8, 64, 64, 4, 1, 1, 3, 3, 0, 0, 8, 64, 1, 1, 0, 1, 0, 0, 0, 0),
              1u);
}

TEST_F(ModelTest, KernelNonIdealCacheTable) {
    Create(); // equivalent width 64: rows of 128 bytes
    _am_perf_param p = Param();
    EXPECT_DOUBLE_EQ(ComputeKernelNonIdealCache(&p, 3, 3, 16, 8, 4), 1536 * 1.05);
    p.coefCompression = 0.5;
    EXPECT_DOUBLE_EQ(ComputeKernelNonIdealCache(&p, 3, 3, 16, 8, 4),
                     1024 * (0.5 * 0.19999999999999996 / 0.98 + 1.05));
    p.coefCompression = 2.0; // fully compressed kernels keep the 1.05 factor
    // ceil(576 / 128) = 5 rows of 128 bytes per core.
    EXPECT_DOUBLE_EQ(ComputeKernelNonIdealCache(&p, 3, 3, 16, 8, 4), 2560 * 1.05);
    p.coefCompression = 1.0;
    p.depthwiseKernel = 1;
    EXPECT_DOUBLE_EQ(ComputeKernelNonIdealCache(&p, 3, 3, 16, 8, 4), 512 * 1.05);
    p.depthwiseKernel = 0;
    p.mergedDepthwise = 1;
    EXPECT_DOUBLE_EQ(ComputeKernelNonIdealCache(&p, 3, 3, 16, 8, 4), 640 * 1.05);
}

TEST_F(ModelTest, KernelCachePercentageTable) {
    Create(); // partial and full kernel-cache interleave bugs both present
    _am_perf_param p = Param();
    double out1 = 0, out2 = 0;
    // ideal 1152 > 1000: divisor is the non-ideal 1612.8.
    EXPECT_DOUBLE_EQ(_calcKernelCachePercentage(&p, 3, 3, 16, 8, 4, 1000, &out1, &out2),
                     1152.0 * 1000 / 1612.8 / 1152.0);
    EXPECT_DOUBLE_EQ(out1, 1152.0 * 1000 / 1612.8);
    EXPECT_DOUBLE_EQ(out2, 1152.0);
    // The full-cache bug keeps the non-ideal divisor even when the kernel fits.
    EXPECT_DOUBLE_EQ(_calcKernelCachePercentage(&p, 3, 3, 16, 8, 4, 2000, &out1, &out2), 1.0);
    EXPECT_DOUBLE_EQ(out1, 1152.0 * 2000 / 1612.8);
    pContext->hwFeatures.Full_KERNEL_CACHE_INTERLEAVE_BUG_2033 = 0;
    EXPECT_DOUBLE_EQ(_calcKernelCachePercentage(&p, 3, 3, 16, 8, 4, 2000, &out1, &out2), 1.0);
    EXPECT_DOUBLE_EQ(out1, 2000.0);
    pContext->hwFeatures.PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007 = 0;
    EXPECT_DOUBLE_EQ(_calcKernelCachePercentage(&p, 3, 3, 16, 8, 4, 1000, &out1, &out2),
                     1000.0 / 1152.0);
    // An empty kernel is fully cached.
    EXPECT_DOUBLE_EQ(_calcKernelCachePercentage(&p, 0, 3, 16, 8, 4, 1000, &out1, &out2), 1.0);
}

TEST_F(ModelTest, KernelCachePercentageReadsTheModelsOwnCopy) {
    Create();
    _am_perf_param *p = static_cast<_am_perf_param *>(malloc(sizeof(_am_perf_param)));
    *p = Param();
    p->OutImageTileXSize = p->OutImageTileYSize = 4;
    p->KernelsPerCore = 1;
    p->OutImageX = p->OutImageY = p->InImageX = p->InImageY = 4;
    p->KernelX = p->KernelY = p->KernelZ = p->OutImageZ = 1;
    p->inputDataSize = p->kernelDataSize = p->outputDataSize = 8;
    p->depthwiseKernel = 1;
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    APMCalcNNCycleCountBandWidth(model, p, &bw, &res);
    free(p); // the caller's block is gone
    double out1 = 0, out2 = 0;
    // Depthwise (from the copy): ideal = 3 * 3 * 8 = 72 <= 1000, but the full
    // cache bug keeps the non-ideal 512 * 1.05 divisor.
    EXPECT_DOUBLE_EQ(APMCalcKernelCachePercentage(3, 3, 16, 8, 4, 1000, &out1, &out2), 1.0);
    EXPECT_DOUBLE_EQ(out2, 72.0);
}

TEST_F(ModelTest, KernelReadTable) {
    Create(); // partial and full cache interleave bugs, kernel-header bug
    _am_perf_param p = Param();
    _amp_context_internal w = Work(p, 2, 2);
    _arch_model_cache_type cache{};
    double first = 0;
    // u = 9 * 16 * 8 = 1152 fits 2000, but the full-cache bug takes the
    // non-ideal 1612.8; the kernel is read once: ceil((1152 + 64) / 64) * 64.
    EXPECT_DOUBLE_EQ(
        KernelReadBandWidth(&w, 8, 8, 3, 3, 16, 16, 16, 8, 0, 4, 8, 64, 2000, &first, &cache),
        1216.0);
    EXPECT_DOUBLE_EQ(first, 1216.0);
    EXPECT_DOUBLE_EQ(cache.cachedBytes, 1612.8);
    EXPECT_DOUBLE_EQ(cache.cachedShare, 1.0);
    // 500 bytes of cache scale to 500 * 1152 / 1612.8 kept across 4 tiles.
    const double kept = 500.0 * 1152 / 1612.8;
    EXPECT_DOUBLE_EQ(
        KernelReadBandWidth(&w, 8, 8, 3, 3, 16, 16, 16, 8, 0, 4, 8, 64, 500, &first, &cache),
        ceil((4 * 1152 - kept * 3 + 64) / 64) * 64);
    EXPECT_DOUBLE_EQ(cache.cachedBytes, kept);
    // Without the bugs: the ideal size is cached, no header.
    pContext->hwFeatures.PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007 = 0;
    pContext->hwFeatures.FULLCACHE_KERNELHEAD_BUG1968 = 0;
    EXPECT_DOUBLE_EQ(
        KernelReadBandWidth(&w, 8, 8, 3, 3, 16, 16, 16, 8, 0, 4, 8, 64, 500, &first, &cache),
        49 * 64.0);
    EXPECT_DOUBLE_EQ(first, 1152.0);
    EXPECT_DOUBLE_EQ(cache.cachedBytes, 500.0);
    // A tile over the whole output caches nothing across tiles.
    KernelReadBandWidth(&w, 16, 16, 3, 3, 16, 16, 16, 8, 0, 4, 8, 64, 500, &first, &cache);
    EXPECT_DOUBLE_EQ(cache.cachedBytes, 0.0);
    EXPECT_DOUBLE_EQ(cache.cachedShare, 0.0);
    // Depthwise: 3 * 3 * 8 bytes.
    w.p.depthwiseKernel = 1;
    KernelReadBandWidth(&w, 8, 8, 3, 3, 16, 16, 16, 8, 0, 4, 8, 64, 500, &first, &cache);
    EXPECT_DOUBLE_EQ(first, 128.0); // ceil(72 / 64) * 64
    // Fully connected: ceil(0.5 * 144 * 8 * 8 / 8 / 64) * 64.
    w.p.depthwiseKernel = 0;
    w.p.fullyConnected = 1;
    w.p.imageNonZeroRatio = 0.5;
    EXPECT_DOUBLE_EQ(
        KernelReadBandWidth(&w, 8, 8, 3, 3, 16, 16, 16, 8, 0, 4, 8, 64, 500, &first, &cache),
        576.0);
}

// One prepared read evaluated at limits in a row (as the convolution core
// evaluates it at two) gives at each limit what a read prepared for it
// alone gives, with or without the interleave bugs: limits that leave the
// same bytes cached, others, and back.
TEST_F(ModelTest, KernelReadAtLimitsInARowMatchesAFreshRead) {
    Create();
    const _am_perf_param p = Param();
    for (const unsigned int bugs : {1u, 0u}) {
        pContext->hwFeatures.PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007 = bugs;
        pContext->hwFeatures.FULLCACHE_KERNELHEAD_BUG1968 = bugs;
        _apm_kernel_read kept;
        apmKernelReadPrepare(&kept, &p, 2, 2, 8, 8, 3, 3, 16, 16, 16, 8, 0, 4, 8, 64);
        std::set<double> seen;
        for (const double limit : {2000.0, 5000.0, 500.0, 500.0, 0.0, 1152.0, 2000.0, 700.0}) {
            _apm_kernel_read fresh;
            apmKernelReadPrepare(&fresh, &p, 2, 2, 8, 8, 3, 3, 16, 16, 16, 8, 0, 4, 8, 64);
            double keptFirst = -1.0, freshFirst = -2.0;
            _arch_model_cache_type keptCache{}, freshCache{};
            const double got = apmKernelReadAt(&kept, limit, &keptFirst, &keptCache);
            EXPECT_EQ(got, apmKernelReadAt(&fresh, limit, &freshFirst, &freshCache))
                << "bugs " << bugs << " limit " << limit;
            EXPECT_EQ(keptFirst, freshFirst);
            EXPECT_EQ(memcmp(&keptCache, &freshCache, sizeof(keptCache)), 0);
            seen.insert(got);
        }
        EXPECT_GE(seen.size(), 3u) << "the limits move the bytes";
    }
}

TEST_F(ModelTest, IdealImageCacheTable) {
    Create(); // the image-not-packed bug is present: 16-pixel packing
    EXPECT_FLOAT_EQ(ImageIdealCacheByteSize(16, 8, 3, 3, 3, 0, 0, 1, 1, 100, 100, 8), 64.0f);
    EXPECT_FLOAT_EQ(ImageIdealCacheByteSize(16, 8, 3, 3, 3, 20, 10, 0, 0, 100, 100, 16), 1152.0f);
    EXPECT_FLOAT_EQ(APMCalcImageIdealCacheInPixel(16, 8, 3, 3, 3, 20, 10, 0, 0, 100, 100, 16),
                    1152.0f);
    pContext->hwFeatures.IMAGE_NOT_PACKED_IN_SRAM_BUG1980 = 0;
    // H = min(4, 102), T = min(4, 102): 16 pixels of depth 3.
    EXPECT_FLOAT_EQ(ImageIdealCacheByteSize(16, 8, 3, 3, 3, 0, 0, 1, 1, 100, 100, 8), 48.0f);
    // 18 x 10 pixels of depth 3 at 16 bits.
    EXPECT_FLOAT_EQ(ImageIdealCacheByteSize(16, 8, 3, 3, 3, 20, 10, 0, 0, 100, 100, 16), 1080.0f);
    // The input limits bound the window: 2 + 2 columns, 2 + 1 rows.
    EXPECT_FLOAT_EQ(ImageIdealCacheByteSize(16, 8, 3, 3, 1, 20, 10, 0, 0, 2, 1, 8), 12.0f);
}

TEST_F(ModelTest, ComputeCyclesZdpForm) {
    Create();
    _am_perf_param p = Param();
    _amp_context_internal w = Work(p, 1, 1);
    double nz = 0;
    // Packed 1x1 (non-pooling pack flag clear), R = 1/3 + 2: (7/3 * 8) * 16 * 8 / 2.
    EXPECT_DOUBLE_EQ(
        ComputeCycleCount(&w, 8, 8, 2, 1, 1, 16, 0, 8, 8, 0, 0, 1, 8, 8, 1, 64, 5, 0, 0, &nz),
        7.0 / 3.0 * 8 * 16 * 8 / 2);
    EXPECT_DOUBLE_EQ(nz, 1.0);
    // 16-bit kernels double it.
    EXPECT_DOUBLE_EQ(
        ComputeCycleCount(&w, 8, 8, 2, 1, 1, 16, 0, 8, 8, 0, 0, 1, 8, 16, 1, 64, 5, 0, 0, &nz),
        2 * 7.0 / 3.0 * 8 * 16 * 8 / 2);
    // 3x3 unpacked: S = R * ceil(64 / 64), C = 1 * (S) * 144 * 8, result / 2.
    EXPECT_DOUBLE_EQ(
        ComputeCycleCount(&w, 8, 8, 2, 3, 3, 16, 0, 8, 8, 0, 0, 1, 8, 8, 1, 64, 5, 0, 0, &nz),
        7.0 / 3.0 * 144 * 8 / 2);
}

TEST_F(ModelTest, ComputeCyclesNonZeroFloor) {
    Create();
    _am_perf_param p = Param();
    p.coefNonZeroRatio = 0.0; // an all-zero kernel
    _amp_context_internal w = Work(p, 1, 1);
    struct Case {
        unsigned zrl;
        double floor;
    };
    for (const Case &c : {Case{5, 1.0 / 31}, Case{7, 1.0 / 127}, Case{8, 1.0 / 255}}) {
        double nz = 0;
        ComputeCycleCount(&w, 8, 8, 2, 3, 3, 16, 0, 8, 8, 0, 0, 1, 8, 8, 1, 64, c.zrl, 0, 0, &nz);
        EXPECT_DOUBLE_EQ(nz, c.floor);
    }
}

TEST_F(ModelTest, ComputeCyclesZdp3NoCompressBug) {
    row.bit(564, 58); // nn_zdp3
    Create();
    _am_perf_param p = Param();
    p.coefNonZeroRatio = 0.3;
    _amp_context_internal w = Work(p, 1, 1);
    double nz = 0;
    ComputeCycleCount(&w, 8, 8, 2, 1, 1, 16, 0, 8, 8, 0, 0, 3, 8, 8, 1, 64, 5, 0, 0, &nz);
    EXPECT_DOUBLE_EQ(nz, 1.0) << "the bug costs every coefficient";
    pContext->hwFeatures.nn_zdp3_no_compress_bug = 0;
    ComputeCycleCount(&w, 8, 8, 2, 1, 1, 16, 0, 8, 8, 0, 0, 3, 8, 8, 1, 64, 5, 0, 0, &nz);
    EXPECT_DOUBLE_EQ(nz, 0.3);
    // 16-bit input is not subject to the rule.
    pContext->hwFeatures.nn_zdp3_no_compress_bug = 1;
    ComputeCycleCount(&w, 8, 8, 2, 1, 1, 16, 0, 8, 8, 0, 0, 3, 16, 8, 1, 64, 5, 0, 0, &nz);
    EXPECT_DOUBLE_EQ(nz, 0.3);
}

TEST_F(ModelTest, ComputeCyclesXydpForm) {
    Create();
    _am_perf_param p = Param();
    _amp_context_internal w = Work(p, 1, 1);
    double nz = 0;
    // 3x3 kernel on XYDP 3x3, ZDP 1, tile 8x8, interleave 1, 2 kernels per core,
    // 8 kernels, depth 4. a_X = a_Y = 1, U = 9, Z = 1 (w = 1) and with the
    // accumulation buffer Z = 1 + 1 * 0^0 = 2; v = 3, e = 6; a = 1, n = 1;
    // full row: 3 * 8 > 6 -> 3 * 8 * 1 * 2 = 48; C = 48 * 8 * 2 * 4;
    // result = C / 2 (no 1x1 rules; kernel above 2x2).
    EXPECT_DOUBLE_EQ(
        ComputeCycleCount(&w, 8, 8, 2, 3, 3, 4, 0, 8, 8, 3, 3, 1, 8, 8, 1, 64, 5, 0, 0, &nz),
        48.0 * 8 * 2 * 4 / 2);
}

TEST_F(ModelTest, FullyConnectedCompute) {
    Create();
    _am_perf_param p = Param();
    p.fullyConnected = 1;
    p.coefNonZeroRatio = 0.5;
    p.imageNonZeroRatio = 0.5;
    _amp_context_internal w = Work(p, 1, 1);
    // F = 0.5 * ceil(0.5 * 100) * 10 = 250; decode rate min(1, 1) = 1.
    EXPECT_DOUBLE_EQ(computCycleCount_NNFC(&w, 100, 10), 0.5 * 250 + 0.5 * 250);
    pContext->hwFeatures.coef_decode_perf = 4;
    pContext->hwFeatures.nn_zdp3 = 1;
    EXPECT_DOUBLE_EQ(computCycleCount_NNFC(&w, 100, 10), 0.5 * 250 + 0.5 * 250 / 3);
}

_am_perf_param TPParam() {
    _am_perf_param p = Param();
    p.OutImageTileXSize = 8;
    p.OutImageTileYSize = 4;
    p.KernelsPerCore = 16;
    p.inputDataSize = p.kernelDataSize = p.outputDataSize = 8;
    p._poolingInfo.poolingStride = 1;
    p.cacheForm = 1;
    return p;
}

TEST_F(ModelTest, TPGenericOperation) {
    Create();
    _am_perf_param p = TPParam();
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    // 512 input and output bytes, 640 command bytes: 18 read bursts, 8 write
    // bursts; compute 512 / 2 cores = 256 is the bottleneck; + 200 + 1000
    // because the chip lacks TP small batches.
    EXPECT_DOUBLE_EQ(APMCalcTPCycleCountCore(model, &p, &bw, &res), 1456.0);
    EXPECT_DOUBLE_EQ(bw.totalCycles, 1456.0);
    EXPECT_DOUBLE_EQ(bw.ddrReadBytes, 1152.0);
    EXPECT_DOUBLE_EQ(bw.ddrWriteBytes, 512.0);
    EXPECT_DOUBLE_EQ(bw.axiReadBytes, 1152.0);
    EXPECT_DOUBLE_EQ(bw.inImageDdrReadBytes, 512.0);
    EXPECT_DOUBLE_EQ(res.computeCC, 256.0);
    EXPECT_DOUBLE_EQ(res.ddrRdCC, 72.0);
    EXPECT_DOUBLE_EQ(res.ddrWrCC, 32.0);
    EXPECT_DOUBLE_EQ(res.axiBusTotalCC, 26.0);
    EXPECT_EQ(res.bottleneck, 0u);
    EXPECT_DOUBLE_EQ(res.overallCC, 1456.0);
    EXPECT_DOUBLE_EQ(res.burstBytes[APM_BURST_READ_64][0], 1152.0);
    EXPECT_DOUBLE_EQ(res.burstBytes[APM_BURST_MASK_WRITE_64][0], 512.0);
}

TEST_F(ModelTest, TPReorderAndCacheController) {
    Create();
    pContext->hwFeatures.tp_reorder_bug = 0;
    pContext->hwFeatures.USC_CACHE_CONTROLLERS = 2;
    _am_perf_param p = TPParam();
    p.tpOperation = 23;
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    // Cache controller 512 / 8 + 512 / 2 = 320 beats compute 256: + 256 for
    // the reorder, + 1200 serial start, + 1407 for a non-compute bottleneck.
    EXPECT_DOUBLE_EQ(APMCalcTPCycleCountCore(model, &p, &bw, &res), 320 + 256 + 1200 + 1407);
    EXPECT_EQ(res.bottleneck, 16u);
    // With TP small batches and no serialisation only the reorder remains.
    pContext->hwFeatures.tp_small_batch_enable = 1;
    memset(&res, 0, sizeof(res));
    EXPECT_DOUBLE_EQ(APMCalcTPCycleCountCore(model, &p, &bw, &res), 320 + 256);
}

TEST_F(ModelTest, TPSourcesAndSharing) {
    Create();
    _am_perf_param p = TPParam();
    p.srcForm = 2; // KIP-SRAM
    p.dstForm = 1; // AXI-SRAM
    p.shareCountA = 2;
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    APMCalcTPCycleCountCore(model, &p, &bw, &res);
    EXPECT_DOUBLE_EQ(bw.ddrReadBytes, 0.0);
    EXPECT_DOUBLE_EQ(bw.axiSramWriteBytes, 512.0 * 2);
    EXPECT_DOUBLE_EQ(bw.axiWriteBytes, 512.0 * 2);
    // KIP-SRAM read at 64 / 7 bytes per cycle (outstanding-one bug).
    EXPECT_DOUBLE_EQ(res.kipSramRdCC, 512.0 / (64.0 / 7.0));
    // AXI-SRAM write at the read cap shared by two pieces.
    EXPECT_DOUBLE_EQ(res.axiSramWrCC, 512.0 / (16.0 / 2));
}

TEST_F(ModelTest, TPWarnsAbout32BitDataWithoutFP32) {
    Create();
    _am_perf_param p = TPParam();
    p.inputDataSize = 32;
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    ::testing::internal::CaptureStdout();
    APMCalcTPCycleCountCore(model, &p, &bw, &res);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "CArch warning: data_size is 32 bits, should support FP32!\n");
}

struct TransposeCase {
    unsigned inLoc, outLoc;
    double ddrRead, imageRead, busRead, sramRead, ddrWrite, busWrite, sramWrite;
};

TEST_F(ModelTest, TransposeTrafficByLocation) {
    init.SPECIFIED_DDR_BW_LIMIT_BY_BURST = 1;
    Create();
    const TransposeCase cases[] = {
        {0, 0, 384, 256, 384, 0, 256, 256, 0},
        {1, 1, 128, 0, 384, 256, 0, 256, 256},
        {2, 2, 128, 0, 128, 0, 0, 0, 0}, // already in KIP-SRAM: only the command
        {7, 7, 128, 0, 128, 0, 0, 0, 0}, // unknown locations move nothing
    };
    for (const TransposeCase &c : cases) {
        _am_perf_param p = Param();
        _inInfo in{0, 8, 8, 4, c.inLoc, 8, 0, 0};
        _outInfo out{0, 8, 4, 8, c.outLoc, 8, 0, 0};
        _apm_out_bandwidth bw;
        _apm_out_result res;
        memset(&bw, 0x5A, sizeof(bw)); // the model zeroes both records itself
        memset(&res, 0x5A, sizeof(res));
        EXPECT_DOUBLE_EQ(APMNNTransposeCycleCountBandWidth(model, &p, &in, &out, &bw, &res), 16.0);
        EXPECT_DOUBLE_EQ(bw.totalCycles, 16.0);
        EXPECT_DOUBLE_EQ(bw.ddrReadBytes, c.ddrRead) << c.inLoc;
        EXPECT_DOUBLE_EQ(bw.inImageDdrReadBytes, c.imageRead) << c.inLoc;
        EXPECT_DOUBLE_EQ(bw.axiReadBytes, c.busRead) << c.inLoc;
        EXPECT_DOUBLE_EQ(bw.axiSramReadBytes, c.sramRead) << c.inLoc;
        EXPECT_DOUBLE_EQ(bw.ddrWriteBytes, c.ddrWrite) << c.outLoc;
        EXPECT_DOUBLE_EQ(bw.axiWriteBytes, c.busWrite) << c.outLoc;
        EXPECT_DOUBLE_EQ(bw.axiSramWriteBytes, c.sramWrite) << c.outLoc;
        EXPECT_DOUBLE_EQ(bw.kipSramReadBytes, 0.0);
        // The result keeps only the command's 128-byte burst.
        EXPECT_DOUBLE_EQ(res.burstBytes[APM_BURST_READ_128][0], 128.0);
        EXPECT_DOUBLE_EQ(res.overallCC, 0.0);
        EXPECT_DOUBLE_EQ(res.computeCC, 0.0);
        EXPECT_EQ(res.bottleneck, 0u);
    }
}

} // namespace
