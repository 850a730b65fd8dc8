// A driver harness: the planner called as the NPU driver calls it, in its
// order, on both initialisation roads, with the real cost model.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "arch_network_fixture.h"

namespace {

// A 3x3 convolution of a 16 x 16 x 8 input into 14 x 14 x 16, 8-bit data.
_arch_perf_s SmallConvolution() {
    _arch_perf_s p;
    memset(&p, 0, sizeof(p));
    p.kernelX = p.kernelY = 3;
    p.kernelZ = 8;
    p.origInImageX = p.origInImageY = 16;
    p.origInImageZ = p.inImageZ = 8;
    p.inImageX = p.inImageY = 14;
    p.subOutImageX = p.subOutImageY = 14;
    p.subOutImageZ = p.outImageZ = 16;
    p.convOutX = p.convOutY = p.outImageX = p.outImageY = 14;
    p.pooledOutX = p.pooledOutY = 14;
    p.strideX = p.strideY = 1;
    p.inputDataSize = p.kernelDataSize = p.outputDataSize = 8;
    p.inputFormat = p.outputFormat = p.kernelFormat = 3;
    p.poolingSize = p.poolingStride = 1;
    p.kernelSize = 3 * 3 * 8 * 16;
    p.coefNonZeroRatio = p.coefCompression = p.imageCompression = p.imageNonZeroRatio = 1.0;
    p.nextKernelY = 1;
    p.a_id = 1;
    return p;
}

_apm_init_param DriverInit(uint32_t chip, uint32_t version, uint32_t product) {
    return ModelInit(chip, version, product);
}

TEST(Driver, DriverRoadSelectsTheVersionAndReleasesItsBlocks) {
    struct Chip {
        uint32_t id, version, product;
        const char *message;
        bool v9;
    };
    const Chip chips[] = {
        {0x8800, 0x8100, 0x03088000, "Arch Mode(SWCOMMON INTERFACE) VERSION: 0\n", false},
        {0x9000, 0x9100, 0x03090000, "Arch Mode(SWCOMMON INTERFACE) VERSION: 1\n", true},
        {0x9400, 0x0000, 0x03094000, "Arch Mode(SWCOMMON INTERFACE) VERSION: 1\n", true},
    };
    setenv("TLM_CARCH_SET_DEBUG_LEVEL", "1", 1);
    for (const Chip &c : chips) {
        _apm_init_param in = DriverInit(c.id, c.version, c.product);
        _apm_model *model = CreateAPModel(&in);
        ASSERT_NE(model->chipRecord, nullptr);
        const _archHAL_CHIPIDENTITY id{c.id, c.version, c.product, 0, 0, {0, 0, 0}};
        ::testing::internal::CaptureStdout();
        _archSwLibContext *ctx = archSwLibInitFromDriver(&id, model);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->apmModel, model);
        EXPECT_EQ(ctx->chipIdentity->chipModel, c.id);
        EXPECT_EQ(ctx->versionFuncs->version, 0u);
        EXPECT_GT(ctx->nnConfig->KIP_CORE_COUNT, 0u);

        // Optional adjustments.
        updateAxiSram(4096);
        EXPECT_EQ(ctx->nnConfig->AXISRAMSize, 4096u);
        ctx->nnConfig->NumNNCores = 4;
        ctx->nnConfig->NumNNCoresInt16 = 1;
        ctx->nnConfig->NumNNCoresFloat16 = 0;
        updateCustomizedCArchConfigs(8192, 2);
        EXPECT_EQ(ctx->nnConfig->AXISRAMSize, 8192u);
        EXPECT_EQ(ctx->nnConfig->NumNNCores, 2u);
        EXPECT_EQ(ctx->nnConfig->NumNNCoresInt16, 2u);
        EXPECT_EQ(ctx->nnConfig->NumNNCoresFloat16, 0u);

        // One small convolution through the dispatcher, priced by the
        // generation's per-operation model with the real cost model.
        _arch_perf_s perf = SmallConvolution();
        ::testing::internal::CaptureStderr();
        const uint32_t rc = archCalculateArchPerf(model, ctx->nnConfig, ctx->drvOption,
                                                  ctx->dbFeature, &perf, ARCH_TARGET_NN, 1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, 0u) << err;
        EXPECT_GT(perf.cycleCount, 0.0) << c.id;
        EXPECT_LT(perf.cycleCount, 1e12) << c.id;
        EXPECT_LT(perf.bottleneck, uint32_t(APM_CYCLE_SLOTS));
        EXPECT_GT(perf.outImageTileXSize, 0u) << c.id;
        EXPECT_GT(perf.kernelsPerCore, 0u) << c.id;
        EXPECT_GT(perf.readBW, 0.0) << c.id;
        EXPECT_EQ(perf.calculated, 1u);
        EXPECT_EQ(perf.dimOfSplitZ, c.v9 ? 1u : 0u); // raised to 1 by the ninth generation

        void **layers = initArchGraphInfo(3);
        ASSERT_NE(layers, nullptr);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(static_cast<unsigned char *>(layers[i])[ARCH_GRAPH_INFO_BYTES - 1], 0);
        deInitArchGraphInfo(layers, 3);

        EXPECT_EQ(archSwLibDeInitFromDriver(ctx), 0);
        EXPECT_EQ(ctx->nnConfig, nullptr);
        EXPECT_EQ(ctx->versionFuncs, nullptr);
        DestroyAPModel(model); // the driver owns its cost model
    }
}

TEST(Driver, AxiSramOverrideIsKept) {
    setenv("NN_EXT_AXI_SRAM_SIZE", "1000", 1);
    _apm_init_param in = DriverInit(0x8800, 0x8100, 0x03088000);
    _apm_model *model = CreateAPModel(&in);
    const _archHAL_CHIPIDENTITY id{0x8800, 0x8100, 0x03088000, 0, 0, {0, 0, 0}};
    _archSwLibContext *ctx = archSwLibInitFromDriver(&id, model);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->nnConfig->AXISRAMSize, 1000u);
    updateAxiSram(4096);
    EXPECT_EQ(ctx->nnConfig->AXISRAMSize, 1000u);
    archSwLibDeInitFromDriver(ctx);
    DestroyAPModel(model);
}

// The caller-context road on the process-wide context: the caller's records
// are adjusted, a cost model is created from them and released by DeInit.
TEST(Driver, CallerRoadCreatesAndReleasesTheCostModel) {
    _apm_init_param in = DriverInit(0x8800, 0x8100, 0x03088000);
    _apm_model *driverModel = CreateAPModel(&in);
    const _archHAL_CHIPIDENTITY id{0x8800, 0x8100, 0x03088000, 0, 0, {0, 0, 0}};
    _archSwLibContext *ctx = archSwLibInitFromDriver(&id, driverModel);
    ASSERT_NE(ctx, nullptr);

    _arch_nn_config config = *ctx->nnConfig;
    _arch_drv_option option = *ctx->drvOption;
    _archHAL_CHIPIDENTITY identity = *ctx->chipIdentity;
    _archNN_DATABASE_FEATURE feature = *ctx->dbFeature;
    config.DPAmount = 0;
    config.totalLatency = 0.0f;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(archSwLibInit(ctx, &config, &option, &identity, &feature, 2, 0), ctx);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Arch Model Sw Lib Init done.\n");
    EXPECT_EQ(config.DPAmount, 3u);
    EXPECT_EQ(config.totalLatency, 37.0f);
    EXPECT_EQ(option.collectPerfType, 1u);
    EXPECT_EQ(option.kipSramSizeOverride, config.KIPSRAMSize);
    EXPECT_EQ(feature.NN_SLOW_OUTPUT, 1u);
    EXPECT_EQ(ctx->drvOption->libInitDone, 1u);
    EXPECT_EQ(ctx->fillMode, 2u);
    const _apm_model *model = static_cast<const _apm_model *>(ctx->apmModel);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->chipRecord, nullptr);
    EXPECT_FLOAT_EQ(model->DDRReadBandWidthLimit, config.DDRReadBandWidthLimit);
    EXPECT_FLOAT_EQ(model->ddrReadLatency, 37.0f);
    EXPECT_EQ(model->kipDDRBurstSize, 64u);

    EXPECT_EQ(archSwLibDeInit(ctx), 0);
    EXPECT_EQ(ctx->apmModel, nullptr);
    free(driverModel); // its context went with the planner's model
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(archSwLibDeInit(nullptr), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Invalid Handle for Arch Sw Lib.\n");
}

TEST(Memory, HelpersZeroAndClear) {
    void *p = nullptr;
    ASSERT_EQ(archAllocateMemory(64, &p), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(p)[63], 0);
    archFreeMemory(&p);
    EXPECT_EQ(p, nullptr);
    archFreeMemory(nullptr);
}

} // namespace

namespace {

// The driver's graph road on a chip before the ninth generation: records
// allocated, filled by index (an index past the count refused), analysed
// with the real cost model and read back per operation.
TEST(Driver, GraphRoadPredictsTwoConvolutions) {
    _apm_init_param in = DriverInit(0x8800, 0x8100, 0x03088000);
    _apm_model *model = CreateAPModel(&in);
    const _archHAL_CHIPIDENTITY id{0x8800, 0x8100, 0x03088000, 0, 0, {0, 0, 0}};
    _archSwLibContext *ctx = archSwLibInitFromDriver(&id, model);
    ASSERT_NE(ctx, nullptr);
    const uint32_t n = 2;
    ctx->layerRecords = initArchGraphInfo(n);
    ctx->layerCount = n;
    ctx->perfResults = static_cast<void **>(calloc(n, sizeof(void *)));
    for (uint32_t k = 0; k < n; ++k)
        ctx->perfResults[k] = calloc(1, sizeof(_archPerfResult));
    const uint32_t kiprSram = ctx->nnConfig->KIPSRAMSize;
    for (uint32_t k = 0; k < n; ++k) {
        _archModelGraphInfo layer;
        memset(&layer, 0, sizeof(layer));
        layer.layerId = k;
        layer.layerType = 10;
        layer.absOpId = k;
        layer.target = ARCH_TARGET_NN;
        layer.op = 1;
        layer.kernelX = layer.kernelY = 3;
        layer.kernelZ = 16;
        layer.inX = layer.inY = 16;
        layer.inZ = 16;
        layer.outX = layer.outY = 14; // engine input
        layer.nnOutX = layer.nnOutY = 14;
        layer.nnOutZ = 16;
        layer.poolingSize = layer.poolingStride = 1;
        layer.strideX = layer.strideY = 1;
        layer.inBits = layer.outBits = layer.kernelBits = 8;
        layer.coefNonZeroRatio = layer.coefCompression = 1.0;
        layer.imageCompression = layer.imageNonZeroRatio = 1.0;
        if (k) {
            layer.upOpCount = layer.upLayerCount = 1;
            layer.upLayerIds[0] = k - 1;
        }
        if (k + 1 < n) {
            layer.downOpCount = layer.downLayerCount = 1;
            layer.downLayerIds[0] = k + 1;
        }
        EXPECT_EQ(archPredictPerfFillLayer(ctx, &layer, k), 0);
        if (k == 0) {
            EXPECT_EQ(archPredictPerfFillLayer(ctx, &layer, n), -1);
        }
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(archPredictPerfAnalysing(ctx), 0);
    ::testing::internal::GetCapturedStdout();
    for (uint32_t k = 0; k < n; ++k) {
        _archPerfResult out;
        ASSERT_EQ(archGetPerfResult(ctx, k, &out), 0);
        EXPECT_GT(out.cycleCount, 0u) << k;
        EXPECT_LT(out.cycleCount, 1000000000000u) << k;
        EXPECT_GT(out.readBW, 0u) << k;
        EXPECT_LT(out.bottleneck, uint32_t(APM_CYCLE_SLOTS)) << k;
        EXPECT_GT(out.outImageTileXSize, 0u) << k;
        EXPECT_EQ(out.tileZ, 16u) << k;
    }
    _archPerfResult out;
    EXPECT_EQ(archGetPerfResult(ctx, n, &out), -1);
    // Predicting again leaves the configuration's KIP-SRAM size alone.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(archPredictPerfAnalysing(ctx), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->nnConfig->KIPSRAMSize, kiprSram);
    EXPECT_EQ(archSwLibDeInit(ctx), 0); // releases the records and the model
}

} // namespace
