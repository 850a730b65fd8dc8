// Model context: features from the chip row, the rate derivation, creation
// defaults, manual features and the lifecycle.
#include <stdlib.h>

#include "apm_test_util.h"

namespace {

// The caps are worked out during creation, so each test edits init and row first and calls
// Create() afterwards. Limits of 100 and 200 lie well above the bus width, so the bus and not the
// limit must decide the plain caps.
TEST_F(ModelTest, DerivedRatesWithoutBusLatencyAreTheBusWidth) {
    init.DDRReadBandWidthLimit = 100.0f;
    init.DDRTotalBandWidthLimit = 200.0f;
    Create();
    // W = 16 bytes, one core, no latency: min(limit, W) and min(limit, 2W).
    EXPECT_FLOAT_EQ(model->ddrReadCap, 16.0f);
    EXPECT_FLOAT_EQ(model->ddrWriteCap, 16.0f);
    EXPECT_FLOAT_EQ(model->ddrTotalCap, 32.0f);
    // The latency caps are not clamped to the bus width. Without a bus latency they stay at the
    // configured limits, 100 and 200.
    EXPECT_FLOAT_EQ(model->ddrReadLatCap, 100.0f);
    EXPECT_FLOAT_EQ(model->ddrTotalLatCap, 200.0f);
    EXPECT_FLOAT_EQ(model->axiSramReadCap, 16.0f);
    EXPECT_FLOAT_EQ(model->axiSramTotalCap, 32.0f);
    // Seeds of 0 give the derived read cap.
    EXPECT_DOUBLE_EQ(pContext->hwFeatures.kernelReadBWInBytePerCycle, 16.0);
    EXPECT_DOUBLE_EQ(pContext->hwFeatures.inImageReadBWInBytePerCycle, 16.0);
}

TEST_F(ModelTest, DerivedRatesWithBusLatency) {
    init.busLatency = 64.0f;
    init.MAX_SOC_OUT_STANDING_NUMBER = 2;
    // A nonzero seed takes the place of the derived read cap, so the kernel read rate below is 10
    // and not the 2 found for ddrReadCap.
    init.ddrReadCap = 5.0f;
    Create();
    // c = min(64/16 * 2, 64/16 * 16) = 8; R = 8/64 * 16 = 2.
    EXPECT_FLOAT_EQ(model->ddrReadCap, 2.0f);
    EXPECT_FLOAT_EQ(model->ddrWriteCap, 2.0f);
    // The total is twice the one-way rate, 2 * 2 = 4.
    EXPECT_FLOAT_EQ(model->ddrTotalCap, 4.0f);
    // A = 1 * 2 * 64 / 16 = 8 < 64: T = 8 * 16 / 64 = 2.
    EXPECT_FLOAT_EQ(model->ddrReadLatCap, 2.0f);
    // The latency bound T applies to the total as it stands and is not doubled, unlike
    // ddrTotalCap.
    EXPECT_FLOAT_EQ(model->ddrTotalLatCap, 2.0f);
    EXPECT_FLOAT_EQ(model->axiSramTotalCap, 4.0f);
    EXPECT_DOUBLE_EQ(pContext->hwFeatures.kernelReadBWInBytePerCycle, 10.0);
    EXPECT_EQ(pContext->hwFeatures.socOTNumber, 2u);
}

TEST_F(ModelTest, LargeBurstsUseTheConfiguredBurst) {
    row.set(400, 256); // DDR burst above 64: large bursts
    row.set(56, 8);    // eight NN cores in two interconnect groups
    row.set(464, 2);
    init.kipDDRBurstSize = 512; // limited to 256
    init.busLatency = 256.0f;
    // The limit is far above the derived 64, so it cannot clamp ddrReadCap, and it can be
    // recognised again in ddrReadLatCap.
    init.DDRReadBandWidthLimit = 1000.0f;
    Create();
    const _apm_hwbug_features &hw = pContext->hwFeatures;
    EXPECT_EQ(hw.NN_LARGE_BURST_SIZE, 1u);
    // Eight cores in two groups leave 8 / 2 = 4, the core count that the rates below are
    // multiplied by.
    EXPECT_EQ(hw.numOfNN, 4u);
    EXPECT_EQ(hw.inter_connect, 1u);
    // Read burst min(512, 256): c = min(256/16 * 16, 256/16 * 16) = 256,
    // R = min(256/256, 1) * 16 * 4 cores = 64.
    EXPECT_FLOAT_EQ(model->ddrReadCap, 64.0f);
    EXPECT_FLOAT_EQ(model->ddrWriteCap, 16.0f);
    // With a read burst of 256 and a write burst of 64 the two directions differ. The total is
    // twice the write cap, 2 * 16 = 32, and so lies below the read cap of 64.
    EXPECT_FLOAT_EQ(model->ddrTotalCap, 32.0f);
    // A = 4 * 16 * 256 / 16 = 1024 is not below the latency: the limits hold.
    EXPECT_FLOAT_EQ(model->ddrReadLatCap, 1000.0f);
    // Write burst 64: c = 64/16 * 16 = 64, R = 64/256 * 16 * 4 = 16.
    EXPECT_FLOAT_EQ(model->axiSramReadCap, 16.0f);
    EXPECT_FLOAT_EQ(model->axiSramTotalCap, 32.0f);
}

// Each table entry ties one row bit to one feature field. The loop builds a model with the bit
// clear and another with it set, so a wrong offset, bit number or polarity shows up in at least
// one of the two passes.
TEST_F(ModelTest, FeatureBitsFollowTheRow) {
    struct Bit {
        // Bits are counted on from byte off and may run past a 32-bit word: offset 572 with bit 54
        // is byte 572 + 6 = 578, bit 6.
        unsigned int off, bit;
        // A pointer to member lets one loop read a different field for each entry.
        unsigned int _apm_hwbug_features::*field;
        bool fix; // a fix bit: the field is 1 when the bit is clear
    };
    // FASTXDP3_ONLY_IN_DEPTHWISE_FIX is listed as a plain bit despite its name. A chip version of
    // at least 0x9100 also sets that field, so its entry holds only while the default row's
    // version is lower.
    const Bit bits[] = {
        {572, 50, &_apm_hwbug_features::small_batch_enable, false},
        {604, 62, &_apm_hwbug_features::tp_small_batch_enable, false},
        {596, 0, &_apm_hwbug_features::IMG_POP_PIPELINE_PAUSE_BUG2029, true},
        {588, 31, &_apm_hwbug_features::PER_3DTILE_BUBBLE_BUG1912, true},
        {612, 3, &_apm_hwbug_features::IMAGE_PARTIAL_CACHE, false},
        {588, 46, &_apm_hwbug_features::FULLCACHE_KERNELHEAD_BUG1968, true},
        {588, 61, &_apm_hwbug_features::PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007, true},
        {596, 1, &_apm_hwbug_features::Full_KERNEL_CACHE_INTERLEAVE_BUG_2033, true},
        {572, 62, &_apm_hwbug_features::STORE_DATE_IN_KIP_SRAM_KERNEL_PARTIAL_CACHING, false},
        {580, 1, &_apm_hwbug_features::Non_Pooling_Pack_1x1, false},
        {572, 55, &_apm_hwbug_features::MxN_interleave_pooling, false},
        {572, 27, &_apm_hwbug_features::singlePortKipSram, false},
        {564, 58, &_apm_hwbug_features::nn_zdp3, false},
        {564, 59, &_apm_hwbug_features::nn_zdp6, false},
        {588, 37, &_apm_hwbug_features::nn_zdp3_no_compress_bug, true},
        {604, 63, &_apm_hwbug_features::zrl_8bit, false},
        {604, 60, &_apm_hwbug_features::zrl_7bit, false},
        {588, 34, &_apm_hwbug_features::tp_reorder_bug, true},
        {580, 34, &_apm_hwbug_features::stream_processer, false},
        {580, 36, &_apm_hwbug_features::conv_core_bypass, false},
        {596, 44, &_apm_hwbug_features::FASTXDP3_ONLY_IN_DEPTHWISE_FIX, false},
        {572, 20, &_apm_hwbug_features::PREFETCH_NN_COMMAND_KERNEL_HEADER, false},
        {588, 32, &_apm_hwbug_features::CACHELINE_MODE_PERF_BUG1914, true},
        {588, 38, &_apm_hwbug_features::ASYNC_COPY_PERF_BUG1928, true},
        {588, 44, &_apm_hwbug_features::slow_nn_req_arbitration_BUG1966, true},
        {588, 56, &_apm_hwbug_features::LOW_EFFICIENCY_JD_WR_IMGBUF_BUG1992, true},
        {588, 53, &_apm_hwbug_features::IMAGE_NOT_PACKED_IN_SRAM_BUG1980, true},
        {588, 57, &_apm_hwbug_features::INTERNAL_KERNEL_READ_BOTTLENECK_BUG1998, true},
        {596, 17, &_apm_hwbug_features::KIPSRAM_COEF_RW_LOW_EFFICIENCY_BUG2118, true},
        {596, 3, &_apm_hwbug_features::Accumulation_Read_Out_Bubbles_BUG_2044, true},
        {596, 4, &_apm_hwbug_features::NEIGHBOR_IMG_TRAN_NOT_EFFICIENT_BUG2045, true},
        {596, 6, &_apm_hwbug_features::TP_KIPSRAM_OT1_BUG2050, true},
        {596, 14, &_apm_hwbug_features::Burst_Collect_Dummy_Data_Waste_Cycles_BUG_2111, true},
        {596, 20, &_apm_hwbug_features::CORE_IMG_TRANSFER_NOT_EFFICIENT_BETWEEN_PARTITION_BUG_2139,
         true},
        {596, 26, &_apm_hwbug_features::BURST_COLLECTOR_CONSUME_VSBANK_DW_PER_CYCLE_BUG_2141, true},
        {596, 24, &_apm_hwbug_features::TP_INDIV_READ_CUT_SHORT_BUG_2151, true},
        {572, 51, &_apm_hwbug_features::tileAccessCapability, false},
        {572, 52, &_apm_hwbug_features::fastDP3PreProcess, false},
        {564, 21, &_apm_hwbug_features::nn_singleport_accumbuffer, false},
        {588, 33, &_apm_hwbug_features::nn_conv1x1_perf_bug, true},
        {588, 36, &_apm_hwbug_features::nn_zxdp3_kernel_read_conflict_bug, true},
        {588, 35, &_apm_hwbug_features::nn_convout_fifo_depth_bug, true},
        {580, 19, &_apm_hwbug_features::kip_4bit_nn_phase1, false},
        {580, 15, &_apm_hwbug_features::multi_axi_id, false},
        {580, 23, &_apm_hwbug_features::fastxdp3_nn_command, false},
        {580, 25, &_apm_hwbug_features::unprinted3, false},
    };
    for (const Bit &b : bits) {
        for (bool on : {false, true}) {
            // A fresh row for each pass keeps bits set for earlier entries from reaching this one.
            TestRow r;
            // The bit is written in the clear pass too, so the row's default content does not
            // decide the result.
            r.bit(b.off, b.bit, on);
            _apm_init_param in = DefaultInit();
            _apm_model *m = apmCreateWithRow(&in, r.bytes);
            // For a fix entry such as offset 596 bit 0, a clear bit gives 1 and a set bit gives 0.
            // Plain entries follow the bit.
            const unsigned int expect = b.fix ? !on : on;
            // The features are read through the global context, which is gone once the model is
            // destroyed, so this check has to come before DestroyAPModel().
            EXPECT_EQ(pContext->hwFeatures.*b.field, expect)
                << "word " << b.off << " bit " << b.bit;
            DestroyAPModel(m);
        }
    }
}

// Several row words hold values that creation must replace or raise, and the version word switches
// features by threshold.
TEST_F(ModelTest, FeatureWordsAndThresholds) {
    row.set(208, 0);  // lanes 0 reads as 64
    row.set(372, 8);  // AXI bus below 16 reads as 16
    row.set(132, 0);  // address bits at least 32
    row.set(404, 32); // minimum AXI burst below the DDR burst
    row.set(340, 12); // activation LUT lanes, only with byte 578 bit 6
    row.bit(572, 54);
    row.set(4, 0x9111);
    Create();
    const _apm_hwbug_features &hw = pContext->hwFeatures;
    EXPECT_EQ(hw.lanes_per_conv, 64u);
    EXPECT_EQ(hw.axiBusWidth, 16u);
    EXPECT_EQ(hw.kip_virtual_address_bits, 32u);
    EXPECT_EQ(hw.min_axi_burst_size_enable, 1u);
    EXPECT_EQ(hw.LUT_ACT_LANES, 12u);
    EXPECT_EQ(hw.IMG_REQ_ONLY_4_ROW_BUG2377, 0u);     // version 0x9111
    EXPECT_EQ(hw.FASTXDP3_ONLY_IN_DEPTHWISE_FIX, 1u); // version at least 0x9100
    // Version 0x9111 is still too low for this feature, while a row with version 0x9200 has it.
    EXPECT_EQ(hw.broadcastSupport, 0u);
    EXPECT_EQ(hw.KIPSRAM_CLK_DOMAIN_RATIO, 0.5);
    // Defaults written back: the minimum AXI burst comes from the row.
    EXPECT_EQ(init.minAxiBurstSize, 32u);
    EXPECT_EQ(init.minAxiBurstSizeCopy, 32u);
    EXPECT_EQ(pContext->initParam->minAxiBurstSize, 32u);
}

// A zero burst size is handled in two stages. Creation replaces it when a fallback is given.
// Otherwise the zero stays in the model until the first convolution cost call.
TEST_F(ModelTest, BurstFallbackAndZeroBurst) {
    init.kipDDRBurstSize = 0;
    init.kipDDRWriteBurstSize = 0;
    init.burstSizeFallback = 128;
    Create();
    EXPECT_EQ(init.kipDDRBurstSize, 128u);
    EXPECT_EQ(init.kipDDRWriteBurstSize, 128u);
    EXPECT_EQ(model->kipDDRBurstSize, 128u);
    // The first model is released before the pointer is reused, because creating another one does
    // not free it.
    DestroyAPModel(model);

    init = DefaultInit();
    init.kipDDRBurstSize = 0;
    init.kipDDRWriteBurstSize = 0;
    model = apmCreateWithRow(&init, row.bytes);
    // Without a fallback, creation leaves the zero as it is, so code that runs before the first
    // cost call must cope with a burst size of 0.
    EXPECT_EQ(model->kipDDRBurstSize, 0u);
    // The first convolution call sets the model's burst sizes to 64.
    _am_perf_param p;
    memset(&p, 0, sizeof(p));
    // The tile sizes must not be zero, since a convolution call refuses such a block.
    p.OutImageTileXSize = p.OutImageTileYSize = 4;
    p.KernelsPerCore = 1;
    p.OutImageX = p.OutImageY = p.InImageX = p.InImageY = 4;
    p.KernelX = p.KernelY = p.KernelZ = p.OutImageZ = 1;
    p.inputDataSize = p.kernelDataSize = p.outputDataSize = 8;
    // Nonzero ratios for coefficients and image may be at most 1.0, or the call is refused.
    p.coefNonZeroRatio = p.coefCompression = p.imageNonZeroRatio = 1.0;
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    APMCalcNNCycleCountBandWidth(model, &p, &bw, &res);
    EXPECT_EQ(pContext->initParam->kipDDRBurstSize, 64u);
    EXPECT_EQ(pContext->initParam->kipDDRWriteBurstSize, 64u);
}

// The cases show the order of the tests. A nonzero version decides over the chip id (0x8800 with
// 0x9000 is v9), the id counts only when the version is 0 (0x9400), and a kip value of 9 gives v9
// even with version 0x8100.
TEST_F(ModelTest, GenerationChoice) {
    struct Case {
        uint32_t id, version, kip;
        bool v9;
    };
    const Case cases[] = {
        {0x8800, 0x8100, 0, false}, {0x8800, 0x9000, 0, true}, {0x9400, 0, 0, true},
        {0x8800, 0, 0, false},      {0x8800, 0x8100, 9, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(apmIsV9(c.id, c.version, c.kip, 1) != 0, c.v9)
            << std::hex << c.id << " " << c.version;
    }
    // The tiling entries do not use the chip-id fallback.
    EXPECT_EQ(apmIsV9(0x9400, 0, 0, 0), 0u);
    Create();
    // Comparing one function pointer is enough to tell which generation's table the context uses.
    EXPECT_EQ(pContext->funcs->nnCycleCountCore, apmPreV9Funcs.nnCycleCountCore);
}

TEST(Lifecycle, UnknownChipLeavesAnUnusableHandle) {
    _apm_init_param in = DefaultInit();
    in.chipID = 0xDEAD;
    ::testing::internal::CaptureStderr();
    // Creation does not return null for an unknown chip. Callers get a handle whose chipRecord is
    // null, and that is the sign that it cannot be used.
    _apm_model *m = CreateAPModel(&in);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error, not found chip def: ChipID:0xdead, ChipVersion:0x8100, ProductID:0x0, "
              "EcoID:0x0,                CustomerID:0x0!\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->chipRecord, nullptr);
    _am_perf_param p;
    // Every byte is 0xFF, which makes the doubles NaN. The messages expected below name the model,
    // so the model is checked before the contents of the block.
    memset(&p, 0xFF, sizeof(p));
    _apm_out_bandwidth bw{};
    _apm_out_result res{};
    _inInfo t{0, 4, 4, 4, 0, 8, 0, 0};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(APMCalcNNCycleCountBandWidth(m, &p, &bw, &res), APM_COST_REFUSED);
    // The refusal status is also stored in the bandwidth record, for callers that read only that.
    EXPECT_EQ(bw.totalCycles, APM_COST_REFUSED);
    EXPECT_EQ(APMCalcTPCycleCountCore(m, &p, &bw, &res), APM_COST_REFUSED);
    EXPECT_EQ(APMNNTransposeCycleCountBandWidth(m, &p, &t, &t, &bw, &res), APM_COST_REFUSED);
    EXPECT_EQ(APMCalcSHCycleCountBandWidth(m, &p, &t, &t, &bw, &res), APM_COST_REFUSED);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "APMCalcNNCycleCountBandWidth refused: no usable model\n"
              "APMCalcTPCycleCountCore refused: no usable model\n"
              "APMNNTransposeCycleCountBandWidth refused: no usable model\n"
              "APMCalcSHCycleCountBandWidth refused: no usable model\n");
    // Starting from 1 shows that the call really writes 0 to its outputs and does not just leave
    // them alone.
    double o1 = 1, o2 = 1;
    EXPECT_EQ(APMCalcKernelCachePercentage(3, 3, 3, 3, 3, 3, &o1, &o2), 0.0);
    EXPECT_EQ(o1, 0.0);
    const _apm_hwbug_features f = APMGetBugFeatures();
    EXPECT_EQ(f.nnCoreCount, 0u);
    // These two calls have no result to check here; they only have to return without a fault on
    // the unusable model.
    APMSetManualFeatures(&f);
    PickHWModelingFunc();
    // An unusable handle still has to be destroyed, which also clears the global context.
    DestroyAPModel(m);
    EXPECT_EQ(pContext, nullptr);
}

TEST(Lifecycle, DestroyWithoutContextAndSecondCreate) {
    DestroyAPModel(nullptr);
    EXPECT_EQ(pContext, nullptr);
    TestRow row;
    _apm_init_param a = DefaultInit(), b = DefaultInit();
    _apm_model *m1 = apmCreateWithRow(&a, row.bytes);
    // The second creation moves the global context to m2. m1 stays allocated but can no longer be
    // reached through pContext.
    _apm_model *m2 = apmCreateWithRow(&b, row.bytes);
    EXPECT_EQ(pContext->model, m2);
    DestroyAPModel(m2);
    EXPECT_EQ(pContext, nullptr);
    free(m1); // the first handle stays with its caller
}

TEST_F(ModelTest, ManualFeaturesKeepTheModelsOwnFields) {
    Create();
    // This copy is the reference for the fields that the manual block must not change.
    _apm_hwbug_features before = APMGetBugFeatures();
    _apm_hwbug_features block = before;
    block.nnCoreCount = 7;     // copied
    block.kipSramSize = 12345; // kept
    block.LUT_ACT_LANES = 99;  // kept
    block.equivalent_kipsram_width_inbyte = 32;
    block.singlePortKipSram = 1;
    block.kipDDRBurstSize = 128;
    block.kipDDRWriteBurstSize = 0;           // follows the read burst
    block.FASTXDP3_ONLY_IN_DEPTHWISE_FIX = 1; // cleared
    block.conv_core_bypass = 5;               // kept (from conv_core_bypass on)
    block.broadcastSupport = 1;               // kept
    block.INTERNAL_KERNEL_READ_BOTTLENECK_BUG1998 = 0;
    APMSetManualFeatures(&block);
    const _apm_hwbug_features &hw = pContext->hwFeatures;
    EXPECT_EQ(pContext->manualFeaturesSet, 1u);
    ASSERT_NE(pContext->manualFeatures, nullptr);
    // The stored copy keeps the block as it was passed in, including values such as kipSramSize
    // that are not applied to the active features.
    EXPECT_EQ(pContext->manualFeatures->kipSramSize, 12345u);
    EXPECT_EQ(hw.nnCoreCount, 7u);
    EXPECT_EQ(hw.kipSramSize, before.kipSramSize);
    EXPECT_EQ(hw.LUT_ACT_LANES, before.LUT_ACT_LANES);
    EXPECT_EQ(hw.kipDDRWriteBurstSize, 128u);
    // This width is worked out again from the block's equivalent width: 32 << 2 = 128.
    EXPECT_EQ(hw.PHYSICAL_KIP_SRAM_WIDTH_IN_BYTE, 32u << 2);
    EXPECT_EQ(hw.FASTXDP3_ONLY_IN_DEPTHWISE_FIX, 0u);
    EXPECT_EQ(hw.conv_core_bypass, before.conv_core_bypass);
    EXPECT_EQ(hw.broadcastSupport, before.broadcastSupport);
    // The derivation ran again: the internal kernel read follows the block.
    EXPECT_DOUBLE_EQ(hw.Internal_Kernel_Read_BYTE_PER_CYCLE, 64.0);
    // A second call replaces the stored copy without leaking it.
    APMSetManualFeatures(&block);
    // Choosing the functions again after manual features must stay with the same generation's
    // table.
    PickHWModelingFunc();
    EXPECT_EQ(pContext->funcs->imageInterleaveMode, apmPreV9Funcs.imageInterleaveMode);
}

TEST_F(ModelTest, UpdateManualParams) {
    Create();
    unsigned int a = 1, b = 2, c = 3, d = 4, e = 5;
    UpdateManualParams(&a, &b, &c, &d, &e);
    // Each value has its own decimal digit, 1 + 20 + 300 + 4000 + 50000 = 54321, so one comparison
    // shows that without manual tile parameters all five are left alone.
    EXPECT_EQ(a + b * 10 + c * 100 + d * 1000 + e * 10000, 54321u);
    pContext->manualTileParams = static_cast<unsigned int *>(malloc(5 * sizeof(unsigned int)));
    for (unsigned int i = 0; i < 5; ++i)
        pContext->manualTileParams[i] = 10 + i;
    UpdateManualParams(&a, &b, &c, &d, &e);
    // The array order is not the argument order. Elements 0, 1 and 2 go to c, a and b, while 3 and
    // 4 go to d and e.
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 12u);
    EXPECT_EQ(c, 10u);
    EXPECT_EQ(d, 13u);
    EXPECT_EQ(e, 14u);
    // The parameters serve for one call only. The pointer is null afterwards, so they must be set
    // again for another override.
    EXPECT_EQ(pContext->manualTileParams, nullptr);
}

TEST_F(ModelTest, DumpPrintsEveryPrintedField) {
    Create();
    ::testing::internal::CaptureStdout();
    dump_bug_features(&pContext->hwFeatures);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // first two lines and their order.
    EXPECT_EQ(out.rfind("lanes_per_conv: 64\nnnCoreCount: 4\n", 0), 0u);
    EXPECT_NE(out.find("Internal_Kernel_Read_BYTE_PER_CYCLE: 16.0\n"), std::string::npos);
    EXPECT_NE(out.find("KIPSRAM_CLK_DOMAIN_RATIO: 0.5\n"), std::string::npos);
    EXPECT_NE(out.find("min_axi_burst_size: skipping\n"), std::string::npos);
    // This field is left out of the dump on purpose of the expected format, so its name must not
    // appear at all.
    EXPECT_EQ(out.find("broadcastSupport"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
    size_t lines = 0;
    for (char ch : out)
        lines += ch == '\n';
    // Adding or removing a printed field changes this count.
    EXPECT_EQ(lines, 94u); // 92 fields, the skipped burst line and the blank line
}

TEST(Print, LevelsAndTruncation) {
    // With no log file name set, messages go to the standard streams, which the captures below
    // rely on.
    g_Print2FileName = nullptr;
    EXPECT_EQ(archPRINT(0, "silent %d\n", 1), -1);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(archPRINT(0, "zero\n"), -1);
    EXPECT_EQ(archPRINT(1, "one %d\n", 1), 0);
    EXPECT_EQ(archPRINT(2, "two\n"), 0);
    EXPECT_EQ(archPRINT(3, "three\n"), 0);
    EXPECT_EQ(archPRINT(7, "seven\n"), 0);
    // Levels 1 and 2 go to standard output, 3 and 7 to standard error. Level 0 prints nothing and
    // returns -1.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "one 1\ntwo\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "three\nseven\n");

    const std::string longText(3000, 'x');
    ::testing::internal::CaptureStdout();
    archPRINT(1, "%s", longText.c_str());
    // A message of 3000 characters is cut to its first 2046, and the rest is lost.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(2046, 'x'));
}

TEST(Print, UnopenableLogFileDropsTheMessage) {
    char path[] = "/nonexistent-dir/npu.log";
    g_Print2FileName = path;
    ::testing::internal::CaptureStdout();
    // The return value is 0 although nothing was written, so callers cannot detect a lost message
    // from it. There is no fallback to standard output either.
    EXPECT_EQ(archPRINT(1, "lost\n"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The global points at a local array, so it must be reset before the array goes out of scope,
    // or later prints would read a dangling name.
    g_Print2FileName = nullptr;
}

} // namespace
