// A driver harness: the planner called as the NPU driver calls it, in its
// order, on both initialisation roads, with the real cost model.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "arch_internal.h"

namespace {

// Runs the planner's library calls against a cost model built from the small parameter block made
// here, then checks what the calls left in the context. That context is shared state: the update
// calls take no context argument, yet their effect shows in the one that init returned, so a test
// releases it before the next test starts. Ownership of the cost model differs between the two
// roads: after archSwLibDeInitFromDriver the test destroys the model it passed in, while
// archSwLibDeInit releases the model that archSwLibInit created.
_apm_init_param DriverInit(uint32_t chip, uint32_t version, uint32_t product) {
    _apm_init_param in;
    memset(&in, 0, sizeof(in));
    in.chipID = chip;
    in.chipVersion = version;
    in.productID = product;
    in.DDRReadBandWidthLimit = in.DDRWriteBandWidthLimit = 16.0f;
    in.DDRTotalBandWidthLimit = 32.0f;
    in.kipDDRBurstSize = in.kipDDRWriteBurstSize = 64;
    return in;
}

TEST(Driver, DriverRoadSelectsTheVersionAndReleasesItsBlocks) {
    struct Chip {
        uint32_t id, version, product;
        const char *message;
    };
    // The number in the message is not versionFuncs->version: the second and third chips print 1,
    // while the check below expects 0 for them as well.
    const Chip chips[] = {
        {0x8800, 0x8100, 0x03088000, "Arch Mode(SWCOMMON INTERFACE) VERSION: 0\n"},
        {0x9000, 0x9100, 0x03090000, "Arch Mode(SWCOMMON INTERFACE) VERSION: 1\n"},
        {0x9400, 0x0000, 0x03094000, "Arch Mode(SWCOMMON INTERFACE) VERSION: 1\n"},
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
        // The counts start unequal so that the update shows its rule: asked for 2 cores, it turns
        // 4 into 2 and 1 into 2, but leaves a count of 0 at 0.
        ctx->nnConfig->NumNNCores = 4;
        ctx->nnConfig->NumNNCoresInt16 = 1;
        ctx->nnConfig->NumNNCoresFloat16 = 0;
        updateCustomizedCArchConfigs(8192, 2);
        EXPECT_EQ(ctx->nnConfig->AXISRAMSize, 8192u);
        EXPECT_EQ(ctx->nnConfig->NumNNCores, 2u);
        EXPECT_EQ(ctx->nnConfig->NumNNCoresInt16, 2u);
        EXPECT_EQ(ctx->nnConfig->NumNNCoresFloat16, 0u);

        // The per-operation models are not built: an honest failure.
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(archCalculateArchPerf(model, ctx->nnConfig, ctx->drvOption, ctx->dbFeature,
                                        nullptr, 0, 1),
                  0xFFFFFFFFu);
        EXPECT_NE(::testing::internal::GetCapturedStderr(), "");

        // The last byte is the one checked in the loop, so zeroing has to reach the full
        // ARCH_GRAPH_INFO_BYTES of a record.
        void **layers = initArchGraphInfo(3);
        ASSERT_NE(layers, nullptr);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(static_cast<unsigned char *>(layers[i])[ARCH_GRAPH_INFO_BYTES - 1], 0);
        deInitArchGraphInfo(layers, 3);

        // The context itself outlives this call and can still be read; the pointers to its blocks
        // are null afterwards.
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
    // The same call took effect in the test above, so here it is the environment value, set before
    // init, that holds the size at 1000.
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

    // Copies by value, because archSwLibInit writes to the records it is given. Clearing DPAmount
    // and totalLatency means that the 3 and 37 expected later can come only from that call.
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
    // The context now holds a new model instead of driverModel, built after the adjustment: its
    // read latency is the 37 that was just written to config.
    const _apm_model *model = static_cast<const _apm_model *>(ctx->apmModel);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->chipRecord, nullptr);
    EXPECT_FLOAT_EQ(model->DDRReadBandWidthLimit, config.DDRReadBandWidthLimit);
    EXPECT_FLOAT_EQ(model->ddrReadLatency, 37.0f);
    EXPECT_EQ(model->kipDDRBurstSize, 64u);

    // Releases the model that archSwLibInit made and nulls the pointer. The block of driverModel
    // is not freed here and stays with the test.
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
    // Takes the address of the pointer so that it can null the caller's copy; a null address is
    // accepted too.
    archFreeMemory(&p);
    EXPECT_EQ(p, nullptr);
    archFreeMemory(nullptr);
}

} // namespace
