// The process-wide model context: creation and destruction, the feature
// block derived from the chip row, manual features and the generation's
// function table.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "apm_internal.h"
#include "gpu_hw.h"

// Builds the single context that pContext publishes and keeps its feature block, bandwidth caps
// and function table in step. Creation settles the burst defaults, copies the init block, fills
// the features from the chip row, derives the caps from features and limits, and then picks the
// table by generation; each stage reads what the earlier ones wrote. Setting manual features
// overlays the block and repeats the last two stages. The model handle belongs to the caller,
// whereas the context owns its init copy, function table, manual features and manual tile values.
TLM_EXPORT _apm_context *pContext = nullptr;

namespace {

// Chip row byte offsets of the capability words read here.
enum RowOffset : unsigned int {
    kRowChipVersion = 4,
    kRowTotalNNCores = 56,
    kRowCacheControllers = 108,
    kRowCacheBanks = 120,
    kRowAddressBits = 132,
    kRowLanesPerConv = 208,
    kRowNNCores = 212,
    kRowAccumDepth = 244,
    kRowKipSramSize = 260,
    kRowTPCores = 300,
    kRowTPLiteCores = 316,
    kRowXbarSegments = 320,
    kRowFp16XydpX = 324,
    kRowFp16XydpY = 328,
    kRowFp16Zdp = 332,
    kRowStreamCores = 340,
    kRowMaxOutstanding = 344,
    kRowPhysKipWidth = 348,
    kRowEquivKipWidth = 352,
    kRowAxiBusWidth = 372,
    kRowDdrBurst = 400,
    kRowMinAxiBurst = 404,
    kRowInLinesPerCycle = 460,
    kRowInterconnect = 464,
    kRowCoefDecode = 472,
};

// Flag bits: clear means the hardware lacks the fix, so the bug field is 1.
unsigned int bugFlag(const void *row, unsigned int feature) {
    // apmRowFlag returns 0 for a null row or an out-of-range feature, so in both cases the bug
    // counts as present.
    return apmRowFlag(row, feature) ? 0u : 1u;
}

_apm_hwbug_features g_zeroFeatures;

} // namespace

// Hands out one shared static block, cleared on each call. A pointer kept from an earlier call
// sees its contents wiped by the next one.
_apm_hwbug_features *apmZeroedFeatures(void) {
    memset(&g_zeroFeatures, 0, sizeof(g_zeroFeatures));
    return &g_zeroFeatures;
}

// Works like apmZeroedFeatures: one static block, cleared again on each call, which the caller
// must not free.
_apm_init_param *apmZeroedInit(void) {
    static _apm_init_param zero;
    memset(&zero, 0, sizeof(zero));
    return &zero;
}

unsigned int apmIsV9(unsigned int chipID, unsigned int chipVersion, unsigned int kipVersion,
                     int withChipIdFallback) {
    // The chip ID decides only when the fallback is on and the version is zero. ID 0x9000 with
    // version 0 then counts as ninth generation, but the same ID with version 0x8200 does not.
    if (kipVersion == 9 || chipVersion >= 0x9000)
        return 1;
    return (withChipIdFallback && chipVersion == 0 && chipID >= 0x9000) ? 1 : 0;
}

// The row must not be null, since the word reads do not test it. Fields that are not assigned here
// keep their earlier value; Internal_Kernel_Read_BYTE_PER_CYCLE, for one, is set later by
// APMDeriveHWFeatures.
void apmFillFeatures(_apm_hwbug_features *hw, const void *row, const _apm_init_param *init) {
    const unsigned int version = apmRowU32(row, kRowChipVersion);
    const unsigned int lanes = apmRowU32(row, kRowLanesPerConv);
    // A row with no lane count is taken as 64 lanes, which keeps later figures away from a zero
    // lane count.
    hw->lanes_per_conv = lanes ? lanes : 64;
    hw->nnCoreCount = apmRowU32(row, kRowNNCores);
    hw->TPEngine_CoreCount = apmRowU32(row, kRowTPCores);
    hw->TPLite_CoreCount = apmRowU32(row, kRowTPLiteCores);
    hw->kipSramSize = apmRowU32(row, kRowKipSramSize);
    hw->USC_CACHE_CONTROLLERS = apmRowU32(row, kRowCacheControllers);
    hw->USC_NUM_OF_BANKS = apmRowU32(row, kRowCacheBanks);
    hw->small_batch_enable = apmRowFlag(row, HW_FEATURE_NPU_SMALL_BATCH);
    hw->tp_small_batch_enable = apmRowFlag(row, HW_FEATURE_NPU_TP_SMALL_BATCH);
    hw->IMG_POP_PIPELINE_PAUSE_BUG2029 = bugFlag(row, HW_FEATURE_NPU_IMAGE_POP_PAUSE_FIX);
    hw->PER_3DTILE_BUBBLE_BUG1912 = bugFlag(row, HW_FEATURE_NPU_3D_TILE_BUBBLE_FIX);
    hw->CACHELINE_MODE_PERF_BUG1914 = bugFlag(row, HW_FEATURE_NPU_CACHE_LINE_MODE);
    hw->ASYNC_COPY_PERF_BUG1928 = bugFlag(row, HW_FEATURE_NPU_ASYNC_COPY_FIX);
    hw->IMAGE_PARTIAL_CACHE = apmRowFlag(row, HW_FEATURE_NPU_IMAGE_PARTIAL_CACHE);
    hw->slow_nn_req_arbitration_BUG1966 = bugFlag(row, HW_FEATURE_NPU_SLOW_NN_ARBITRATION_FIX);
    hw->FULLCACHE_KERNELHEAD_BUG1968 = bugFlag(row, HW_FEATURE_NPU_KERNEL_HEADER_CACHE_FIX);
    hw->LOW_EFFICIENCY_JD_WR_IMGBUF_BUG1992 = bugFlag(row, HW_FEATURE_NPU_IMAGE_BUFFER_WRITE_FIX);
    hw->COEF_ZERO_POINT_AREA_OPTIMIZATION = 0;
    hw->IMAGE_NOT_PACKED_IN_SRAM_BUG1980 = bugFlag(row, HW_FEATURE_NPU_IMAGE_PACKED_IN_SRAM);
    hw->INTERNAL_KERNEL_READ_BOTTLENECK_BUG1998 = bugFlag(row, HW_FEATURE_NPU_KERNEL_READ_BW_FIX);
    hw->KIPSRAM_COEF_RW_LOW_EFFICIENCY_BUG2118 = bugFlag(row, HW_FEATURE_NPU_KIPSRAM_COEF_RW_FIX);
    // A zero ddrReadCap leaves both image and kernel rates at zero. APMDeriveHWFeatures takes that
    // zero as "not given" and puts the derived read cap in its place.
    hw->kernelReadBWInBytePerCycle = 2.0 * double(init->ddrReadCap);
    hw->inImageReadBWInBytePerCycle = 2.0 * double(init->ddrReadCap);
    hw->kipDDRBurstSize = init->kipDDRBurstSize;
    // A write burst of zero means that writes use the read burst size.
    hw->kipDDRWriteBurstSize =
        init->kipDDRWriteBurstSize ? init->kipDDRWriteBurstSize : init->kipDDRBurstSize;
    hw->PREFETCH_NN_COMMAND_KERNEL_HEADER = apmRowFlag(row, HW_FEATURE_NPU_SMALL_BATCH_PHASE1);
    hw->NO_NARROW_POST_PROCESS_PIPE = 1;
    hw->disableDRArbBottleNeck = 0;
    hw->PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007 =
        bugFlag(row, HW_FEATURE_NPU_PARTIAL_CACHE_INTERLEAVE_FIX);
    hw->Full_KERNEL_CACHE_INTERLEAVE_BUG_2033 =
        bugFlag(row, HW_FEATURE_NPU_FULL_CACHE_INTERLEAVE_FIX);
    hw->Accumulation_Read_Out_Bubbles_BUG_2044 = bugFlag(row, HW_FEATURE_NPU_ACCUM_READ_OUT_FIX);
    hw->NEIGHBOR_IMG_TRAN_NOT_EFFICIENT_BUG2045 = bugFlag(row, HW_FEATURE_NPU_NEIGHBOUR_IMAGE_FIX);
    hw->TP_KIPSRAM_OT1_BUG2050 = bugFlag(row, HW_FEATURE_NPU_TP_KIPSRAM_OT1_FIX);
    hw->Burst_Collect_Dummy_Data_Waste_Cycles_BUG_2111 =
        bugFlag(row, HW_FEATURE_NPU_BURST_COLLECTOR_FIX);
    hw->CORE_IMG_TRANSFER_NOT_EFFICIENT_BETWEEN_PARTITION_BUG_2139 =
        bugFlag(row, HW_FEATURE_NPU_PARTITION_TRANSFER_FIX);
    hw->NN_LARGE_BURST_SIZE = apmRowU32(row, kRowDdrBurst) > 64 ? 1 : 0;
    hw->Bug_2035 = 0;
    hw->BURST_COLLECTOR_CONSUME_VSBANK_DW_PER_CYCLE_BUG_2141 =
        bugFlag(row, HW_FEATURE_NPU_BURST_COLLECTOR_BANK_FIX);
    hw->TP_INDIV_READ_CUT_SHORT_BUG_2151 = bugFlag(row, HW_FEATURE_NPU_TP_INDIVIDUAL_READ_FIX);
    hw->STORE_DATE_IN_KIP_SRAM_KERNEL_PARTIAL_CACHING =
        apmRowFlag(row, HW_FEATURE_NPU_KERNEL_PARTIAL_CACHE_KIPSRAM);
    hw->IMGRD_ROW_NUMBER_FIX = 0;
    hw->unprinted1 = 1;
    hw->equivalent_kipsram_width_inbyte = apmRowU32(row, kRowEquivKipWidth);
    hw->NN_Switch_Bus_Width = 0;
    hw->coef_decode_perf = apmRowU32(row, kRowCoefDecode);
    hw->Non_Pooling_Pack_1x1 = apmRowFlag(row, HW_FEATURE_NPU_PACKED_1X1);
    hw->MxN_interleave_pooling = apmRowFlag(row, HW_FEATURE_NPU_MAX_POOLING_ENHANCEMENT);
    hw->KIPSRAM_ASYNC_FIFO = 0;
    hw->nn_conv_stride = 1;
    hw->transposePhase2 = 0;
    hw->LUT_ACT_LANES =
        apmRowFlag(row, HW_FEATURE_NPU_ACTIVATION_LUT) ? apmRowU32(row, kRowStreamCores) : 0;
    hw->singlePortKipSram = apmRowFlag(row, HW_FEATURE_NPU_SINGLE_PORT_KIPSRAM);
    hw->maxOTNumber = apmRowU32(row, kRowMaxOutstanding);
    // The system's own limit on outstanding transfers wins when given; otherwise the chip's
    // maximum serves for both.
    hw->socOTNumber =
        init->MAX_SOC_OUT_STANDING_NUMBER ? init->MAX_SOC_OUT_STANDING_NUMBER : hw->maxOTNumber;
    hw->tileAccessCapability = apmRowFlag(row, HW_FEATURE_NPU_TILE_ACCESS);
    hw->fastDP3PreProcess = apmRowFlag(row, HW_FEATURE_NPU_FAST_DP3_PREPROCESS);
    hw->KIPSRAM_CLK_DOMAIN_RATIO = 0.5;
    hw->PHYSICAL_KIP_SRAM_WIDTH_IN_BYTE = apmRowU32(row, kRowPhysKipWidth);
    hw->XBAR_Segment_Per_Cycle = apmRowU32(row, kRowXbarSegments);
    // The floor of 16 bytes also covers a row whose width is zero, as the width is a divisor in
    // APMDeriveHWFeatures.
    hw->axiBusWidth = std::max(16u, apmRowU32(row, kRowAxiBusWidth));
    hw->maxReturnedBufferSize = 0;
    hw->nn_singleport_accumbuffer = apmRowFlag(row, HW_FEATURE_NPU_SINGLE_PORT_ACCUM_BUFFER);
    hw->nnfp16_xydp_x = apmRowU32(row, kRowFp16XydpX);
    hw->nnfp16_xydp_y = apmRowU32(row, kRowFp16XydpY);
    hw->nnfp16_zdp = apmRowU32(row, kRowFp16Zdp);
    hw->nn_zdp3 = apmRowFlag(row, HW_FEATURE_NPU_ZDP3);
    hw->nn_zdp6 = apmRowFlag(row, HW_FEATURE_NPU_ZDP6);
    hw->nn_zdp3_no_compress_bug = bugFlag(row, HW_FEATURE_NPU_ZDP3_NO_COMPRESS_FIX);
    hw->nn_conv1x1_perf_bug = bugFlag(row, HW_FEATURE_NPU_CONV1X1_FULL_PERF);
    hw->nn_zxdp3_kernel_read_conflict_bug = bugFlag(row, HW_FEATURE_NPU_ZXDP3_KERNEL_READ_FIX);
    hw->zrl_8bit = apmRowFlag(row, HW_FEATURE_NPU_ZRL_8BIT);
    hw->zrl_7bit = apmRowFlag(row, HW_FEATURE_NPU_ZRL_7BIT);
    hw->nnaccumbufferdepth = apmRowU32(row, kRowAccumDepth);
    hw->nn_convout_fifo_depth_bug = bugFlag(row, HW_FEATURE_NPU_CONV_OUT_FIFO_FIX);
    hw->tp_reorder_bug = bugFlag(row, HW_FEATURE_NPU_TP_REORDER_FIX);
    hw->in_lines_per_cycle = apmRowU32(row, kRowInLinesPerCycle);
    // The row word serves twice: as a yes/no field and as the divisor of the total core count.
    // With 8 cores and a value of 2, numOfNN is 4; a value of zero gives numOfNN 1 and avoids the
    // division.
    const unsigned int interconnect = apmRowU32(row, kRowInterconnect);
    hw->inter_connect = interconnect ? 1 : 0;
    hw->enable_v9_split = 0;
    hw->winograd2D = 0;
    hw->numOfKIP = 1;
    hw->numOfNN = interconnect ? apmRowU32(row, kRowTotalNNCores) / interconnect : 1;
    hw->zellArch = 0;
    hw->kip_version = 0;
    // Chips that report fewer than 32 address bits, or none, are treated as having 32.
    hw->kip_virtual_address_bits = std::max(32u, apmRowU32(row, kRowAddressBits));
    hw->stream_processer = apmRowFlag(row, HW_FEATURE_NPU_STREAM_PROCESSOR);
    hw->sp_exec_core_count = apmRowU32(row, kRowStreamCores);
    // Either the row's flag or a version of at least 0x9100 turns this on, so a newer chip with a
    // clear flag still gets 1.
    hw->FASTXDP3_ONLY_IN_DEPTHWISE_FIX = apmRowFlag(row, HW_FEATURE_NPU_FAST_XDP3_DEPTHWISE_FIX)
                                             ? 1u
                                             : (version >= 0x9100 ? 1u : 0u);
    hw->conv_core_bypass = apmRowFlag(row, HW_FEATURE_NPU_CONV_CORE_BYPASS);
    hw->kip_4bit_nn_phase1 = apmRowFlag(row, HW_FEATURE_NPU_NN_4BIT_PHASE1);
    const unsigned int minAxi = apmRowU32(row, kRowMinAxiBurst);
    // The smaller minimum burst matters only when it is non-zero and strictly below the DDR burst:
    // 64 against 256 enables it, 256 against 256 does not.
    hw->min_axi_burst_size_enable = (minAxi != 0 && minAxi < apmRowU32(row, kRowDdrBurst)) ? 1 : 0;
    hw->min_axi_burst_size = minAxi;
    hw->min_axi_burst_size_copy = minAxi;
    hw->unprinted2[0] = 0;
    hw->unprinted2[1] = 0;
    hw->multi_axi_id = apmRowFlag(row, HW_FEATURE_NPU_MULTI_AXI_ID);
    hw->fastxdp3_nn_command = apmRowFlag(row, HW_FEATURE_NPU_FAST_XDP3_NN_COMMAND);
    hw->IMG_REQ_ONLY_4_ROW_BUG2377 = version < 0x9111 ? 1 : 0;
    hw->unprinted3 = apmRowFlag(row, HW_FEATURE_NPU_DECONV);
    hw->unprinted4[0] = 1;
    hw->unprinted4[1] = 0;
    hw->broadcastSupport = version >= 0x9200 ? 1 : 0;
    hw->unprinted5 = version >= 0x9200 ? 1 : 0;
}

// Turns limits, burst sizes and outstanding counts into the model's caps. It only reads the limits
// and the latency, so it can run again after manual features change without compounding an earlier
// result. A null row or model leaves everything as it was.
void APMDeriveHWFeatures(_apm_hwbug_features *hw, _apm_model *model, const void *row) {
    if (!row || !model)
        return;
    // A zero here would make minOT zero and, with any positive latency, drive the rates below to
    // zero.
    if (hw->socOTNumber == 0)
        hw->socOTNumber = hw->maxOTNumber;
    const float minOT = float(std::min(hw->socOTNumber, hw->maxOTNumber));
    const float maxOT = float(hw->maxOTNumber);
    const float cores = float(hw->numOfKIP * hw->numOfNN);
    const unsigned int W = hw->axiBusWidth ? hw->axiBusWidth : 16;
    const float Wf = float(W);
    const float L = model->busLatency;
    // Bursts count as 64 bytes unless the large burst flag is set. Only then do the configured
    // sizes apply, each capped at 256.
    unsigned int b0 = 64, b1 = 64;
    if (hw->NN_LARGE_BURST_SIZE) {
        b0 = std::min(hw->kipDDRBurstSize, 256u);
        b1 = std::min(hw->kipDDRWriteBurstSize, 256u);
    }
    const unsigned int D = apmRowU32(row, kRowDdrBurst);

    // Outstanding transfers: c bursts in flight cover c / L of the bus per
    // cycle; with no latency the bus is never starved.
    auto outstandingRate = [&](unsigned int burst) -> float {
        // burst / W is an integer division giving whole bus beats per burst. With burst and D 64,
        // W 16, both outstanding counts 32 and latency 256, c is 4 * 32 = 128, the factor is 0.5
        // and one core gets 8 bytes per cycle.
        float c = std::min(float(burst / W) * minOT, float(D / W) * maxOT);
        float factor = (L > 0.0f) ? std::min(c / L, 1.0f) : 1.0f;
        return factor * Wf * cores;
    };
    const float R0 = outstandingRate(b0);
    model->ddrReadCap = std::min(model->DDRReadBandWidthLimit, R0);
    model->ddrWriteCap = std::min(model->DDRWriteBandWidthLimit, R0);
    // The combined cap allows twice the single-direction rate, one share for reads and one for
    // writes, but stays within the configured total limit.
    model->ddrTotalCap = std::min(model->DDRTotalBandWidthLimit, 2.0f * R0);

    // Latency rule: the bytes in flight per latency period bound the rate.
    const float A = cores * minOT * float(b0) / Wf;
    // A is the number of bus beats in flight over all cores. With one core, 32 transfers of 64
    // bytes and W 16, A is 128; at latency 256 the rate T is 128 * 16 / 256 = 8 bytes per cycle.
    // At latency 100 the beats cover the wait and the plain limits stand. Unlike the caps above,
    // the total is held to T, not to twice the rate.
    if (L > 0.0f && A < L) {
        const float T = A * Wf / L;
        model->ddrReadLatCap = std::min(model->DDRReadBandWidthLimit, T);
        model->ddrWriteLatCap = std::min(model->DDRWriteBandWidthLimit, T);
        model->ddrTotalLatCap = std::min(model->DDRTotalBandWidthLimit, T);
    } else {
        model->ddrReadLatCap = model->DDRReadBandWidthLimit;
        model->ddrWriteLatCap = model->DDRWriteBandWidthLimit;
        model->ddrTotalLatCap = model->DDRTotalBandWidthLimit;
    }

    // Both AXI-SRAM directions use the rate of the write burst size b1, whereas the DDR caps use
    // b0.
    const float R1 = outstandingRate(b1);
    model->axiSramReadCap = std::min(model->AXISRAMReadBandWidthLimit, R1);
    model->axiSramWriteCap = std::min(model->AXISRAMWriteBandWidthLimit, R1);
    model->axiSramTotalCap = std::min(model->AXISRAMTotalBandWidthLimit, 2.0f * R1);

    // Only zero is replaced, so a rate supplied by the init block or by manual features survives.
    if (hw->inImageReadBWInBytePerCycle == 0.0)
        hw->inImageReadBWInBytePerCycle = model->ddrReadCap;
    if (hw->kernelReadBWInBytePerCycle == 0.0)
        hw->kernelReadBWInBytePerCycle = model->ddrReadCap;
    hw->LUT_ACT_LANES =
        apmRowFlag(row, HW_FEATURE_NPU_ACTIVATION_LUT) ? apmRowU32(row, kRowStreamCores) : 0;
    // With the bottleneck present the internal read is fixed at 16 bytes per cycle. Otherwise it
    // follows the equivalent SRAM width, doubled for a single-port SRAM: a width of 64 gives 128.
    if (hw->INTERNAL_KERNEL_READ_BOTTLENECK_BUG1998)
        hw->Internal_Kernel_Read_BYTE_PER_CYCLE = 16.0;
    else
        hw->Internal_Kernel_Read_BYTE_PER_CYCLE =
            double(hw->equivalent_kipsram_width_inbyte) * (hw->singlePortKipSram ? 2.0 : 1.0);
}

// Overwrites the table the context already owns and allocates nothing. It reads kip_version from
// hwFeatures, so those must be filled in first.
extern "C" TLM_EXPORT void initAPMFuncs(_apm_context *context) {
    if (!context || !context->funcs)
        return;
    unsigned int chipID = 0, chipVersion = 0;
    // Without a chip record both IDs stay zero, and kip_version alone decides: 9 selects the
    // ninth-generation table, any other value the earlier one.
    if (context->model && context->model->chipRecord) {
        chipID = apmRowU32(context->model->chipRecord, 0);
        chipVersion = apmRowU32(context->model->chipRecord, kRowChipVersion);
    }
    *context->funcs = apmIsV9(chipID, chipVersion, context->hwFeatures.kip_version, 1)
                          ? apmV9Funcs
                          : apmPreV9Funcs;
}

namespace {
// Releases the blocks a context owns and the context itself.
void releaseContext(_apm_context *c) {
    if (!c)
        return;
    // The model is left out on purpose, because its handle belongs to the caller. Blocks that were
    // never set are null, which free accepts.
    free(c->manualFeatures);
    free(c->initParam);
    free(c->funcs);
    free(c->manualTileParams);
    free(c);
}

void copyInitToModel(_apm_model *m, const _apm_init_param *in) {
    m->reserved0 = in->reserved0;
    // The nine limits through ddrTotalLatCap, the per-burst figures and the
    // AXI-SRAM seeds are one contiguous run of floats in both records.
    memcpy(&m->DDRReadBandWidthLimit, &in->DDRReadBandWidthLimit,
           offsetof(_apm_init_param, burstSizeFallback) -
               offsetof(_apm_init_param, DDRReadBandWidthLimit));
    m->reserved1 = in->reserved1;
    // A count of zero is stored as one.
    m->keptCount = in->keptCount ? in->keptCount : 1;
    m->kipDDRBurstSize = in->kipDDRBurstSize;
    m->reserved2 = in->reserved2;
}
// This compares the lengths of the two runs, not the order of their fields. Swapping two floats in
// one record would still compile and would cross their values.
static_assert(offsetof(_apm_init_param, burstSizeFallback) -
                      offsetof(_apm_init_param, DDRReadBandWidthLimit) ==
                  offsetof(_apm_model, reserved1) - offsetof(_apm_model, DDRReadBandWidthLimit),
              "init and model float runs must match");
} // namespace

extern "C" TLM_EXPORT _apm_model *CreateAPModel(_apm_init_param *init) {
    if (!init)
        return nullptr;
    const void *row = apmFindChipRecord(init->chipID, init->chipVersion, init->productID,
                                        init->ecoID, init->customerID);
    // A failed lookup is logged but does not stop creation. The model then has a null chipRecord,
    // zeroed features and no derived caps, and gets the pre-ninth-generation table.
    if (!row) {
        archPRINT(3,
                  "Error, not found chip def: ChipID:0x%x, ChipVersion:0x%x, ProductID:0x%x, "
                  "EcoID:0x%x,                CustomerID:0x%x!\n",
                  init->chipID, init->chipVersion, init->productID, init->ecoID, init->customerID);
    }
    return apmCreateWithRow(init, row);
}

// Creates the model for a row already found; the row may be null and is kept by pointer, so it
// must outlive the model. The caller's init block is also updated with the defaults chosen here.
_apm_model *apmCreateWithRow(_apm_init_param *init, const void *row) {
    if (!init)
        return nullptr;
    _apm_model *model = static_cast<_apm_model *>(calloc(1, sizeof(_apm_model)));
    _apm_init_param *copy = static_cast<_apm_init_param *>(calloc(1, sizeof(_apm_init_param)));
    _apm_context *ctx = static_cast<_apm_context *>(calloc(1, sizeof(_apm_context)));
    _apm_model_funcs *funcs = static_cast<_apm_model_funcs *>(calloc(1, sizeof(_apm_model_funcs)));
    // All four blocks are obtained before any shared state changes, so a failed allocation leaves
    // the previous context in force.
    if (!model || !copy || !ctx || !funcs) {
        free(model);
        free(copy);
        free(ctx);
        free(funcs);
        return nullptr;
    }

    model->chipRecord = row;

    // The fallback applies only when no read burst is given, and it then replaces the write burst
    // too, even a non-zero one.
    if (init->kipDDRBurstSize == 0 && init->burstSizeFallback != 0) {
        init->kipDDRBurstSize = init->burstSizeFallback;
        init->kipDDRWriteBurstSize = init->burstSizeFallback;
    }
    if (init->minAxiBurstSize == 0 && row) {
        init->minAxiBurstSize = apmRowU32(row, kRowMinAxiBurst);
        init->minAxiBurstSizeCopy = init->minAxiBurstSize;
    }
    // Both copies are taken after the defaults above are settled; copied earlier, the model and
    // the context would miss the burst sizes filled in there.
    copyInitToModel(model, init);
    memcpy(copy, init, sizeof(*copy));

    // A context created earlier is replaced and its blocks released; its
    // handle stays with the caller, who releases it with DestroyAPModel.
    if (pContext)
        releaseContext(pContext);
    ctx->model = model;
    ctx->initParam = copy;
    ctx->funcs = funcs;
    pContext = ctx;

    // Without a row the feature block keeps the zeros from calloc. With one, filling must come
    // first, since the derivation divides by the bus width and uses the core and transfer counts.
    if (row) {
        apmFillFeatures(&ctx->hwFeatures, row, copy);
        APMDeriveHWFeatures(&ctx->hwFeatures, model, row);
    }
    initAPMFuncs(ctx);
    return model;
}

extern "C" TLM_EXPORT void DestroyAPModel(_apm_model *model) {
    _apm_context *c = pContext;
    // With no context there is nothing else to release, and a null handle is accepted.
    if (!c) {
        free(model);
        return;
    }
    // The handle passed in is the caller's; the context's blocks go with it.
    free(model);
    // The context still holds the pointer just freed, but releaseContext never reads it. Clearing
    // pContext afterwards makes later calls take their no-context paths.
    releaseContext(c);
    pContext = nullptr;
}

// Overlays a caller's feature block on the current one, then rederives the caps and the table. The
// caller keeps ownership of block, as its contents are copied. The result is 0 on every path,
// whether or not the block was applied.
extern "C" TLM_EXPORT int APMSetManualFeatures(const _apm_hwbug_features *block) {
    if (!pContext || !block)
        return 0;
    _apm_context *c = pContext;
    // The new copy is made before the old one is freed, so a failed allocation leaves the features
    // and the earlier manual block untouched.
    _apm_hwbug_features *keep =
        static_cast<_apm_hwbug_features *>(malloc(sizeof(_apm_hwbug_features)));
    if (!keep)
        return 0;
    memcpy(keep, block, sizeof(*keep));
    free(c->manualFeatures);
    c->manualFeatures = keep;
    c->manualFeaturesSet = 1;

    _apm_hwbug_features &hw = c->hwFeatures;
    // The whole block is replaced first and chosen fields are then put back, which needs this
    // snapshot. A field added to the structure takes the caller's value unless it is restored here
    // or lies in the tail copied below.
    const _apm_hwbug_features old = hw;
    hw = *block;
    // Fields the model keeps for itself.
    hw.kipSramSize = old.kipSramSize;
    hw.tp_small_batch_enable = old.tp_small_batch_enable;
    hw.COEF_ZERO_POINT_AREA_OPTIMIZATION = old.COEF_ZERO_POINT_AREA_OPTIMIZATION;
    // This value lasts only if the chip row or model is missing; otherwise APMDeriveHWFeatures
    // recomputes it from the new width and port settings.
    hw.Internal_Kernel_Read_BYTE_PER_CYCLE = old.Internal_Kernel_Read_BYTE_PER_CYCLE;
    hw.unprinted0[0] = old.unprinted0[0];
    hw.unprinted0[1] = old.unprinted0[1];
    hw.TP_KIPSRAM_OT1_BUG2050 = old.TP_KIPSRAM_OT1_BUG2050;
    hw.Bug_2035 = old.Bug_2035;
    hw.unprinted1 = old.unprinted1;
    hw.NN_Switch_Bus_Width = old.NN_Switch_Bus_Width;
    hw.nn_conv_stride = old.nn_conv_stride;
    hw.transposePhase2 = old.transposePhase2;
    hw.LUT_ACT_LANES = old.LUT_ACT_LANES;
    hw.KIPSRAM_CLK_DOMAIN_RATIO = old.KIPSRAM_CLK_DOMAIN_RATIO;
    hw.maxReturnedBufferSize = old.maxReturnedBufferSize;
    hw.inter_connect = old.inter_connect;
    hw.enable_v9_split = old.enable_v9_split;
    hw.winograd2D = old.winograd2D;
    hw.zellArch = old.zellArch;
    hw.kip_virtual_address_bits = old.kip_virtual_address_bits;
    hw.sp_exec_core_count = old.sp_exec_core_count;
    // Every field from conv_core_bypass to the end.
    memcpy(reinterpret_cast<char *>(&hw) + offsetof(_apm_hwbug_features, conv_core_bypass),
           reinterpret_cast<const char *>(&old) + offsetof(_apm_hwbug_features, conv_core_bypass),
           sizeof(_apm_hwbug_features) - offsetof(_apm_hwbug_features, conv_core_bypass));
    // Uses the same fallback as apmFillFeatures, repeated because the assignment above brought in
    // the caller's raw value.
    hw.kipDDRWriteBurstSize =
        block->kipDDRWriteBurstSize ? block->kipDDRWriteBurstSize : block->kipDDRBurstSize;
    // The physical width is worked out from the equivalent width, ignoring the caller's own
    // figure: 64 becomes 256 for a single-port SRAM and 128 otherwise.
    hw.PHYSICAL_KIP_SRAM_WIDTH_IN_BYTE = block->equivalent_kipsram_width_inbyte
                                         << (block->singlePortKipSram ? 2 : 1);
    hw.FASTXDP3_ONLY_IN_DEPTHWISE_FIX = 0;

    // Burst sizes, transfer counts and core counts may all have changed, so caps from the earlier
    // features no longer hold.
    APMDeriveHWFeatures(&hw, c->model, apmChipRow());
    _apm_model_funcs *funcs = static_cast<_apm_model_funcs *>(calloc(1, sizeof(_apm_model_funcs)));
    // If the allocation fails, the old table stays and is rewritten in place. If it succeeds, the
    // old one is freed, so a pointer to it must not be kept across this call.
    if (funcs) {
        free(c->funcs);
        c->funcs = funcs;
    }
    initAPMFuncs(c);
    return 0;
}

extern "C" TLM_EXPORT _apm_hwbug_features APMGetBugFeatures(void) {
    _apm_hwbug_features out;
    // With no context the caller gets an all-zero block; otherwise it gets a copy, and changing
    // that does not affect the model.
    memset(&out, 0, sizeof(out));
    if (pContext)
        out = pContext->hwFeatures;
    return out;
}

extern "C" TLM_EXPORT void PickHWModelingFunc(void) {
    if (!pContext)
        return;
    // The replacement is allocated before the old table is freed, so the context is never left
    // without one when memory runs out.
    _apm_model_funcs *funcs = static_cast<_apm_model_funcs *>(calloc(1, sizeof(_apm_model_funcs)));
    if (!funcs)
        return;
    free(pContext->funcs);
    pContext->funcs = funcs;
    initAPMFuncs(pContext);
}

// Hands the stored tile values over once. The first call fills the arguments and drops the block;
// later calls leave the arguments alone until new values are stored.
extern "C" TLM_EXPORT void UpdateManualParams(unsigned int *a, unsigned int *b, unsigned int *c,
                                              unsigned int *d, unsigned int *e) {
    if (!pContext || !pContext->manualTileParams)
        return;
    const unsigned int *t = pContext->manualTileParams;
    // The stored order differs from the argument order: values 10, 20, 30, 40, 50 arrive as a =
    // 20, b = 30, c = 10, d = 40 and e = 50.
    if (a)
        *a = t[1];
    if (b)
        *b = t[2];
    if (c)
        *c = t[0];
    if (d)
        *d = t[3];
    if (e)
        *e = t[4];
    free(pContext->manualTileParams);
    // Clearing the pointer marks the values as consumed and keeps releaseContext from freeing the
    // block a second time.
    pContext->manualTileParams = nullptr;
}

// Private copy of the latest cost call's parameter block, so that the kernel
// cache rule never reads a caller block that has gone away.
_am_perf_param apmLastParam;
const void *apmLastParamOwner;

// Keeps the model's own copy of the latest parameter block.
void apmRememberParam(const _am_perf_param *param) {
    apmRememberParamBy(param, nullptr, false);
}
