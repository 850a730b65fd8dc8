// A known network end to end: a MobileNet-like stack of 30 convolutions
// handed over as driver layer records, predicted with the real cost model
// on a chip before the ninth generation, on one and on two KIP cores.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "arch_network_fixture.h"
#include "arch_sw_tiling.h"

namespace {

constexpr uint32_t kLayers = 30;

struct Chip {
    uint32_t model, revision, product;
};
const Chip kSeventh{0x8800, 0x8100, 0x03088000};
const Chip kNinth{0x9000, 0x9100, 0x03090000};

// Total predicted cycles of the network on `cores` KIP cores of `chip`,
// planned with software tiling when `tiling` is set.
uint64_t PredictNetwork(const Chip &chip, uint32_t cores, bool tiling = false) {
    _apm_init_param in = ModelInit(chip.model, chip.revision, chip.product);
    _apm_model *model = CreateAPModel(&in);
    const _archHAL_CHIPIDENTITY id{chip.model, chip.revision, chip.product, 0, 0, {0, 0, 0}};
    _archSwLibContext *ctx = archSwLibInitFromDriver(&id, model);
    EXPECT_NE(ctx, nullptr);
    if (!ctx)
        return 0;
    ctx->nnConfig->numOfNN = cores;
    ctx->nnConfig->multiKIPnum = 1;
    // Each operation takes the better of a split along X and along Z.
    ctx->drvOption->enableSplitZ = 0;
    ctx->drvOption->enableSplitZV9 = 1;
    ctx->drvOption->swTilingPhase1 = 0;
    if (tiling) {
        EnableSoftwareTiling(ctx);
        EXPECT_EQ(archIsFeatureAvailable(ctx->nnConfig, ctx->drvOption, ctx->dbFeature, 25), 1u);
    }
    ctx->layerRecords = initArchGraphInfo(kLayers);
    ctx->layerCount = kLayers;
    ctx->perfResults = static_cast<void **>(calloc(kLayers, sizeof(void *)));
    for (uint32_t k = 0; k < kLayers; ++k) {
        ctx->perfResults[k] = calloc(1, sizeof(_archPerfResult));
        const _archModelGraphInfo g = MobileNetLayer(k, kLayers);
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
    for (const Chip &chip : {kSeventh, kNinth}) {
        const uint64_t one = PredictNetwork(chip, 1);
        const uint64_t two = PredictNetwork(chip, 2);
        const std::string tag = std::to_string(chip.model);
        RecordProperty("cycles_one_core_" + tag, std::to_string(one));
        RecordProperty("cycles_two_cores_" + tag, std::to_string(two));
        EXPECT_GT(one, 0u) << std::hex << chip.model;
        EXPECT_LT(two, one) << std::hex << chip.model;
    }
}

TEST(Network, SoftwareTiledStackGetsFasterOnTwoCores) {
    for (const Chip &chip : {kSeventh, kNinth}) {
        const uint64_t plain = PredictNetwork(chip, 1);
        const uint64_t one = PredictNetwork(chip, 1, true);
        const uint64_t two = PredictNetwork(chip, 2, true);
        const std::string tag = std::to_string(chip.model);
        RecordProperty("tiled_cycles_one_core_" + tag, std::to_string(one));
        RecordProperty("tiled_cycles_two_cores_" + tag, std::to_string(two));
        EXPECT_GT(one, 0u) << std::hex << chip.model;
        EXPECT_LT(two, one) << std::hex << chip.model;
        // The tiling plan keeps data on chip between operations: never
        // slower than every operation on its own through DDR.
        EXPECT_LE(one, plain) << std::hex << chip.model;
    }
}

} // namespace
