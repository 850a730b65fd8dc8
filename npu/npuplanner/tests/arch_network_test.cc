// A known network end to end: a MobileNet-like stack of 30 convolutions
// handed over as driver layer records, predicted with the real cost model
// on a chip before the ninth generation, on one and on two KIP cores.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "arch_graph_internal.h"

namespace {

constexpr uint32_t kLayers = 30;

// Layer k: 3x3 ("same" padding) and 1x1 convolutions in turn; planes of
// 32, 16 and 8 for ten layers each; 16, 32 and 64 channels.
_archModelGraphInfo MobileNetLayer(uint32_t k) {
    _archModelGraphInfo g;
    memset(&g, 0, sizeof(g));
    const uint32_t size = 32 >> (k / 10);
    const uint32_t channels = 16u << (k / 10);
    const uint32_t inChannels = k % 10 == 0 && k ? channels / 2 : channels;
    const uint32_t kernel = k % 2 ? 1 : 3;
    g.layerId = k;
    g.layerType = 10;
    g.absOpId = k;
    g.op = 1;
    g.target = ARCH_TARGET_NN;
    g.kernelX = g.kernelY = kernel;
    g.kernelZ = inChannels;
    g.inX = g.inY = size;
    g.inZ = inChannels;
    g.outX = g.outY = size; // the engine's input (output before pooling)
    g.nnOutX = g.nnOutY = size;
    g.nnOutZ = channels;
    g.poolingSize = g.poolingStride = 1;
    g.strideX = g.strideY = 1;
    g.xOffset = g.yOffset = kernel == 3 ? -1 : 0;
    g.inBits = g.outBits = g.kernelBits = 8;
    g.coefNonZeroRatio = g.coefCompression = 1.0;
    g.imageCompression = g.imageNonZeroRatio = 1.0;
    if (k) {
        g.upOpCount = g.upLayerCount = 1;
        g.upLayerIds[0] = k - 1;
    }
    if (k + 1 < kLayers) {
        g.downOpCount = g.downLayerCount = 1;
        g.downLayerIds[0] = k + 1;
    }
    return g;
}

// Total predicted cycles of the network on `cores` KIP cores.
uint64_t PredictNetwork(uint32_t cores) {
    _apm_init_param in;
    memset(&in, 0, sizeof(in));
    in.chipID = 0x8800;
    in.chipVersion = 0x8100;
    in.productID = 0x03088000;
    in.DDRReadBandWidthLimit = in.DDRWriteBandWidthLimit = 16.0f;
    in.DDRTotalBandWidthLimit = 32.0f;
    in.AXISRAMReadBandWidthLimit = in.AXISRAMWriteBandWidthLimit = 16.0f;
    in.AXISRAMTotalBandWidthLimit = 32.0f;
    in.AXIBusReadBandWidthLimit = in.AXIBusWriteBandWidthLimit = 16.0f;
    in.AXIBusTotalBandWidthLimit = 32.0f;
    in.kipDDRBurstSize = in.kipDDRWriteBurstSize = 64;
    _apm_model *model = CreateAPModel(&in);
    const _archHAL_CHIPIDENTITY id{0x8800, 0x8100, 0x03088000, 0, 0, {0, 0, 0}};
    _archSwLibContext *ctx = archSwLibInitFromDriver(&id, model);
    EXPECT_NE(ctx, nullptr);
    if (!ctx)
        return 0;
    ctx->nnConfig->numOfNN = cores;
    ctx->nnConfig->multiKIPnum = 1;
    // Each operation takes the better of a split along X and along Z.
    ctx->drvOption->enableSplitZ = 0;
    ctx->drvOption->enableSplitZV9 = 1;
    ctx->layerRecords = initArchGraphInfo(kLayers);
    ctx->layerCount = kLayers;
    ctx->perfResults = static_cast<void **>(calloc(kLayers, sizeof(void *)));
    for (uint32_t k = 0; k < kLayers; ++k) {
        ctx->perfResults[k] = calloc(1, sizeof(_archPerfResult));
        const _archModelGraphInfo g = MobileNetLayer(k);
        EXPECT_EQ(archPredictPerfFillLayer(ctx, &g, k), 0);
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(archPredictPerfAnalysing(ctx), 0);
    ::testing::internal::GetCapturedStdout();
    uint64_t total = 0;
    for (uint32_t k = 0; k < kLayers; ++k) {
        _archPerfResult out;
        EXPECT_EQ(archGetPerfResult(ctx, k, &out), 0);
        EXPECT_GT(out.cycleCount, 0u) << k;
        EXPECT_LT(out.cycleCount, 100000000u) << k;
        EXPECT_LT(out.bottleneck, uint32_t(APM_CYCLE_SLOTS)) << k;
        total += out.cycleCount;
    }
    archSwLibDeInit(ctx);
    return total;
}

TEST(Network, MobileNetLikeStackGetsFasterOnTwoCores) {
    const uint64_t one = PredictNetwork(1);
    const uint64_t two = PredictNetwork(2);
    RecordProperty("cycles_one_core", std::to_string(one));
    RecordProperty("cycles_two_cores", std::to_string(two));
    EXPECT_GT(one, 0u);
    EXPECT_LT(two, one);
}

} // namespace
