// Planner configuration: options from the environment and the three
// configuration records derived from the chip feature row.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "arch_internal.h"
#include "gpu_hw.h"
#include "qx_chip_feature.h"

namespace {

// The 32-bit word at byte offset of the row (little-endian, the chip row
// layout), and a feature bit the hardware vocabulary names.
uint32_t rowU32(const qxsCHIP_FEATURE_RECORD *row, unsigned int off) {
    return qxChipU32(row, off);
}
uint32_t rowFlag(const qxsCHIP_FEATURE_RECORD *row, enum hw_feature feature) {
    return qxChipFlag(row, feature) != 0 ? 1u : 0u;
}

// An environment integer; -1 when unset.
int envInt(const char *name) {
    // An unset variable and one set to -1 look the same to callers. Text that is not a number
    // comes back as 0 from atoi, so it counts as set.
    const char *v = getenv(name);
    return v ? atoi(v) : -1;
}
// Float twin of envInt: -1.0f stands for unset, and text that does not parse gives 0.
float envFloat(const char *name) {
    const char *v = getenv(name);
    return v ? float(atof(v)) : -1.0f;
}
// Options whose default is 0 take max(value, 0).
uint32_t atLeastZero(const char *name) {
    // Unset (-1) and negative values both end as 0, so the conversion to unsigned never sees a
    // negative number.
    return uint32_t(std::max(envInt(name), 0));
}
// Options whose default is 1 take the value when it is 0 or more.
uint32_t orOne(const char *name) {
    const int v = envInt(name);
    return v >= 0 ? uint32_t(v) : 1u;
}
// Unset and negative values collapse to 0.0f. For the bandwidth options, the code that builds the
// configuration reads 0 as "use the built-in default", so a limit of zero cannot be requested
// through the environment.
float floatOption(const char *name) {
    const float v = envFloat(name);
    return v >= 0.0f ? v : 0.0f;
}
// Here 0 is a real setting (a size of zero), so unset needs its own marker instead of 0. Negative
// values also count as unset.
uint32_t sizeOverride(const char *name) {
    const int v = envInt(name);
    return v >= 0 ? uint32_t(v) : ARCH_SIZE_UNSET;
}

// Longest item text of TLM_VX_TILE_KPC that is parsed; a longer item is
// cut to it (its digits beyond do not count).
constexpr size_t kTileKpcItemMax = 31;

} // namespace

// Fills the options that come from the environment alone, without looking at the chip row. It does
// not assign enableXYDP9, enableSplitZ, enableSplitZV9, optionFlags or tileKpcSlots; those keep
// what the record already held until later code reads or sets them.
void initOptionFromEnv(_arch_drv_option *o) {
    o->cnnPerf = 0;
    o->cnnPerf = std::max(envInt("CNN_PERF"), 0);
    o->enableNNXYDP6 = orOne("TLM_VX_ENABLE_NN_XYDP6");
    o->swTilingPhase1 = orOne("TLM_VX_ENABLE_SWTILING_PHASE1");
    o->swTilingPhase2 = orOne("TLM_VX_ENABLE_SWTILING_PHASE2");
    o->swTilingPhase3 = orOne("TLM_VX_ENABLE_SWTILING_PHASE3");
    o->nnDepthwiseSupport = orOne("TLM_VX_ENABLE_NN_DEPTHWISE_SUPPORT");
    // The float options stay 0 when unset. The defaults are put in later, when the configuration
    // record is filled, so this record still shows whether the user asked for something.
    o->ddrLatency = floatOption("TLM_VX_DDR_LATENCY");
    o->ddrReadBwLimit = floatOption("NN_EXT_DDR_READ_BW_LIMIT");
    o->ddrWriteBwLimit = floatOption("NN_EXT_DDR_WRITE_BW_LIMIT");
    o->ddrTotalBwLimit = floatOption("NN_EXT_DDR_TOTAL_BW_LIMIT");
    o->axiSramReadBwLimit = floatOption("NN_EXT_AXI_SRAM_READ_BW_LIMIT");
    o->axiSramWriteBwLimit = floatOption("NN_EXT_AXI_SRAM_WRITE_BW_LIMIT");
    o->axiSramTotalBwLimit = floatOption("NN_EXT_AXI_SRAM_TOTAL_BW_LIMIT");
    // Unlike the options around them, these two carry ARCH_SIZE_UNSET when unset, and must be
    // compared with it before use.
    o->kipSramSizeOverride = sizeOverride("NN_EXT_KIP_SRAM_SIZE");
    o->axiSramSizeOverride = sizeOverride("NN_EXT_AXI_SRAM_SIZE");
    o->showPerf = atLeastZero("NN_EXT_SHOW_PERF");
    o->collectPerfType = atLeastZero("TLM_VX_COLLECT_PERF_TYPE");
    o->freqInMhz = atLeastZero("TLM_VX_FREQ_IN_MHZ");
    o->axiClockFreqInMhz = atLeastZero("TLM_VX_AXI_CLOCK_FREQ_IN_MHZ");
    o->maxSocOtNumber = atLeastZero("TLM_VX_MAX_SOC_OT_NUMBER");
    o->enableHuffman = orOne("TLM_VX_ENABLE_HUFFMAN");
    o->enableTpHuffman = orOne("TLM_VX_ENABLE_TP_HUFFMAN");
    o->kipKdc400 = orOne("TLM_VX_KIP_KDC400");
    o->spareZero = 0;
    o->setCoreCount = atLeastZero("TLM_VX_SET_CORE_COUNT");
    o->specificDdrLimitByBurst = atLeastZero("TLM_VX_ENABLE_SPECIFIC_DDR_LIMIT_BYBURST");
    // burstBw and burstNames are matched by index: entry i of one belongs to entry i of the other.
    // Both run 64B, 128B, 256B for read, then mask write, then non-mask write. A change to one
    // list needs the same change in the other and in the loop count.
    float *burstBw[] = {
        &o->ddrReadBw64B,         &o->ddrReadBw128B,         &o->ddrReadBw256B,
        &o->ddrMaskWriteBw64B,    &o->ddrMaskWriteBw128B,    &o->ddrMaskWriteBw256B,
        &o->ddrNonMaskWriteBw64B, &o->ddrNonMaskWriteBw128B, &o->ddrNonMaskWriteBw256B};
    const char *burstNames[] = {
        "TLM_VX_DDR_READ_BW64B_BURST",          "TLM_VX_DDR_READ_BW128B_BURST",
        "TLM_VX_DDR_READ_BW256B_BURST",         "TLM_VX_DDR_MASKWRITE_BW64B_BURST",
        "TLM_VX_DDR_MASKWRITE_BW128B_BURST",    "TLM_VX_DDR_MASKWRITE_BW256B_BURST",
        "TLM_VX_DDR_NON_MASKWRITE_BW64B_BURST", "TLM_VX_DDR_NON_MASKWRITE_BW128B_BURST",
        "TLM_VX_DDR_NON_MASKWRITE_BW256B_BURST"};
    for (int i = 0; i < 9; ++i)
        *burstBw[i] = floatOption(burstNames[i]);
    o->enableSplitX = atLeastZero("TLM_VX_ENABLE_SPLITX");
    o->enableMixedSplitXZ = atLeastZero("TLM_VX_ENABLE_MIXED_SPLITXZ");
    o->splitXOverlapInAxiSram = atLeastZero("TLM_VX_STORE_SPLITX_OVERLAP_IN_AXISRAM");
    (void)envInt("TLM_VX_STORE_SPLITX_OVERLAP_IN_KIPSRAM"); // read, value ignored
    o->splitXOverlapInKipSram = 0;
    o->splitXOnly = atLeastZero("TLM_VX_SPLITX_ONLY");
    o->verifySpeedOptMode = atLeastZero("TLM_VX_VERIFYSPEED_OPT_MODE");
    o->manualStride = atLeastZero("TLM_VX_MANUAL_STRIDE");
    o->showPerf = atLeastZero("NN_EXT_SHOW_PERF");
    // Only 0 and 1 reach the global debug level. Unset (-1) or a value such as 2 leaves the
    // current level as it is.
    const int level = envInt("TLM_CARCH_SET_DEBUG_LEVEL");
    if (level == 0 || level == 1)
        g_archDebugLevel = uint32_t(level);
    // An unset or empty path is skipped. A file that cannot be opened is ignored, and a missing
    // one is created by the "w" mode.
    const char *log = getenv("CARCH_PRINT_PATH");
    if (log && *log) {
        if (FILE *f = fopen(log, "w"))
            fclose(f); // empties the cost model's log
    }
}

// Reads a list of items of the form [id:XxYxK] and packs each into one 64-bit slot, returning the
// number of slots filled. Null text, or text without '[', returns 0. Slots past the returned count
// are not cleared and keep their old contents.
unsigned int archParseTileKpc(const char *text, _arch_drv_option *o) {
    unsigned int n = 0;
    const char *p = text ? strchr(text, '[') : nullptr;
    // The slot count bounds the loop, so items beyond ARCH_TILE_KPC_SLOTS are dropped without a
    // message.
    while (p && n < ARCH_TILE_KPC_SLOTS) {
        // An item without a closing bracket ends the parse; the slots filled before it stay valid
        // and are counted.
        const char *end = strchr(p + 1, ']');
        if (!end)
            break;
        char item[kTileKpcItemMax + 1];
        // The cut leaves room for the terminator: at most 31 characters go into the 32-byte
        // buffer, and sscanf needs the '\0' because the copied range has none.
        const size_t len = std::min<size_t>(size_t(end - (p + 1)), kTileKpcItemMax);
        memcpy(item, p + 1, len);
        item[len] = '\0';
        // The zeros matter because sscanf stops at the first mismatch and leaves the remaining
        // variables alone. "7:16x8" gives k = 0, and an empty item "[]" still takes up a slot,
        // with the value 0.
        long long id = 0;
        int x = 0, y = 0, k = 0;
        sscanf(item, "%lld:%dx%dx%d", &id, &x, &y, &k);
        // Layout from the low end: x in bits 0-7, y in 8-15, k in 16-23, id from bit 24 up.
        // "[5:8x4x2]" becomes 0x05020408. Each dimension keeps only its low 8 bits, so 300 is
        // stored as 44; the masks keep a large or negative value from spilling into its
        // neighbours. Only the low 40 bits of the id survive the shift.
        o->tileKpcSlots[n++] = uint64_t(id) << 24 | uint64_t(k & 0xFF) << 16 |
                               uint64_t(y & 0xFF) << 8 | uint64_t(x & 0xFF);
        // The search resumes after the closing bracket, so separators or other text between items
        // are ignored.
        p = strchr(end + 1, '[');
    }
    return n;
}

// Second pass over the environment, for settings that must win over values derived from the chip
// row. It has to run after the split switches are chosen, or they would overwrite the user's
// choice.
void resetOptionFromEnv(_arch_drv_option *o) {
    // Unset or negative leaves the switch as it stands; 0 is a real request to turn it off.
    const int splitZ = envInt("TLM_VX_ENABLE_SPLIT_Z");
    if (splitZ >= 0)
        o->enableSplitZ = uint32_t(splitZ);
    const int splitZV9 = envInt("TLM_VX_ENABLE_SPLIT_Z_V9");
    if (splitZV9 >= 0)
        o->enableSplitZV9 = uint32_t(splitZV9);
    const uint64_t macu = envInt("TLM_ARCH_ENABLE_MACU") >= 0 ? 1u : 0u;
    const uint64_t largeBurst = envInt("TLM_ARCH_ENABLE_LARGE_BURST_BW") >= 0 ? 1u : 0u;
    // Bits 0 and 4 are cleared before being set again, so a bit left from an earlier call does not
    // linger. The other bits of optionFlags are preserved.
    o->optionFlags = (o->optionFlags & ~uint64_t(0x11)) | macu | largeBurst << 4;
    if (const char *list = getenv("TLM_VX_TILE_KPC"))
        archParseTileKpc(list, o);
}

// Fills the option, configuration and feature records of ctx for one chip. Returns 0 on success
// and -1 when the identity is null or has no row; both failures return before anything in ctx is
// written. The records ctx points to must already exist, since only apmModel is checked for null.
// The order is fixed: environment options, values from the row, values derived from both, then the
// final overrides.
int initConfigFromDataBase(const _archHAL_CHIPIDENTITY *id, _archSwLibContext *ctx) {
    if (!id) {
        archPRINT(1, "Chip Identity empty.\n");
        return -1;
    }
    const qxsCHIP_FEATURE_RECORD *row = findChipFeatureRecord(
        id->chipModel, id->chipRevision, id->productID, id->ecoID, id->customerID);
    if (!row) {
        archPRINT(1,
                  "Query featureDB for ChipID 0x%x, ChipVersion 0x%x, ProductId 0x%x, CustomerID "
                  "0x%x failed.\n",
                  id->chipModel, id->chipRevision, id->productID, id->customerID);
        return -1;
    }
    _arch_drv_option *o = ctx->drvOption;
    _arch_nn_config *c = ctx->nnConfig;
    _archNN_DATABASE_FEATURE *f = ctx->dbFeature;
    // Must come before the configuration is filled, because many fields below choose between an
    // option and a row value.
    initOptionFromEnv(o);
    *ctx->chipIdentity = *id;
    o->spareFloat = 0.0f;

    c->configValid = 1;
    c->KIP_CORE_COUNT = rowU32(row, 56);
    c->MadPerCore = rowU32(row, 208);
    c->InBuffDepth = rowU32(row, 240);
    c->AccumBufferDepth = rowU32(row, 244);
    c->spare7 = rowU32(row, 308);
    c->NumTPCores = rowU32(row, 300);
    c->spare9[0] = rowU32(row, 252);
    c->spare9[1] = rowU32(row, 256);
    c->KIP7Version = rowFlag(row, HW_FEATURE_NPU_KIP7);
    c->spare13 = rowU32(row, 312);
    c->NumTPLiteCores = rowU32(row, 316);
    c->FLOAT_XYDP_X = rowU32(row, 324);
    c->FLOAT_XYDP_Y = rowU32(row, 328);
    c->FLOAT_ZDP = rowU32(row, 332);
    // The wider capability wins when a row has both flags; with neither, the width is 5.
    c->MAX_ZRL_BIT_WIDTH =
        rowFlag(row, HW_FEATURE_NPU_ZRL_8BIT) ? 8 : (rowFlag(row, HW_FEATURE_NPU_ZRL_7BIT) ? 7 : 5);
    c->USCCacheControllers = rowU32(row, 108);
    c->uscNumOfBanks = rowU32(row, 120);
    c->InternalWriteBWLimit = rowU32(row, 336);
    c->OutstandingTransfer = rowU32(row, 344);
    c->L2CacheWidth = rowU32(row, 352);
    c->NumShaderCores = rowU32(row, 44);
    // A zero word means the row gives no grouping, and then all cores form one group. With 8
    // cores, a word of 4 gives multiKIPnum 4 and numOfNN 2, while a word of 0 gives 8 and 1.
    const uint32_t interconnect = rowU32(row, 464);
    c->multiKIPnum = interconnect ? interconnect : c->KIP_CORE_COUNT;
    // multiKIPnum is 0 only when both the word and the core count are 0; the test avoids dividing
    // by it. The division drops any remainder.
    c->numOfNN = c->multiKIPnum ? c->KIP_CORE_COUNT / c->multiKIPnum : 0;
    c->inTileArea640 = rowFlag(row, HW_FEATURE_NPU_IN_TILE_AREA_640);
    c->physicalKipSramWidthInByte = rowU32(row, 348);
    // The fallback of 16 also keeps the divisor non-zero where the beats per burst are computed
    // further down.
    c->axiBusWidth = rowU32(row, 372) ? rowU32(row, 372) : 16;
    c->NumNNCores = rowU32(row, 212);
    c->NumNNCoresInt8 = rowU32(row, 220);
    c->NumNNCoresInt16 = rowU32(row, 224);
    c->NumNNCoresFloat16 = rowU32(row, 232);
    c->numNNCoresAux = rowU32(row, 236);
    // An override of 0 is honoured and replaces the row's size; only ARCH_SIZE_UNSET falls back to
    // the row.
    c->KIPSRAMSize =
        o->kipSramSizeOverride != ARCH_SIZE_UNSET ? o->kipSramSizeOverride : rowU32(row, 260);
    c->AXISRAMSize =
        o->axiSramSizeOverride != ARCH_SIZE_UNSET ? o->axiSramSizeOverride : rowU32(row, 304);
    auto limit = [](float option, float fallback) { return option > 0.0f ? option : fallback; };
    c->DDRReadBandWidthLimit = limit(o->ddrReadBwLimit, 3.8f);
    c->DDRWriteBandWidthLimit = limit(o->ddrWriteBwLimit, 3.8f);
    c->DDRTotalBandWidthLimit = limit(o->ddrTotalBwLimit, 3.8f);
    c->AXISRAMReadBandWidthLimit = limit(o->axiSramReadBwLimit, 16.0f);
    c->AXISRAMWriteBandWidthLimit = limit(o->axiSramWriteBwLimit, 16.0f);
    c->AXISRAMTotalBandWidthLimit = limit(o->axiSramTotalBwLimit, 16.0f);
    c->AXIBusReadBandWidthLimit = float(rowU32(row, 372));
    c->AXIBusWriteBandWidthLimit = float(rowU32(row, 372));
    c->AXIBusTotalBandWidthLimit = c->AXIBusReadBandWidthLimit + c->AXIBusWriteBandWidthLimit;
    c->SWTiling = 0;
    // Needs phase 1 in both the chip and the options. A chip with AXI SRAM then gets 1; one
    // without it gets 1 only if it has phase 3. The test reads the row's own size, so a size
    // override does not affect this field.
    if (rowFlag(row, HW_FEATURE_NPU_SW_TILING_PHASE1) && o->swTilingPhase1)
        c->SWTiling = rowU32(row, 304) ? 1 : rowFlag(row, HW_FEATURE_NPU_SW_TILING_PHASE3);
    c->DDRLatency = std::max(o->ddrLatency, 0.0f);
    // The options use 0 for "not given", which becomes 1000 here. For the AXI clock this also
    // prevents a division by zero in the latency formula.
    c->FreqInMHZ = o->freqInMhz ? o->freqInMhz : 1000;
    c->AxiClockFreqInMHZ = o->axiClockFreqInMhz ? o->axiClockFreqInMhz : 1000;
    c->MAX_SOC_OUT_STANDING_NUMBER = o->maxSocOtNumber ? o->maxSocOtNumber : c->OutstandingTransfer;
    c->NN_WRITE_WITHOUT_USC = 0;
    // Full depthwise support gives 1, and so does either of the two single variants. The bitwise
    // OR stays within 0 and 1 because rowFlag returns nothing else.
    c->DEPTH_WISE_SUPPORT = rowFlag(row, HW_FEATURE_NPU_DEPTHWISE)
                                ? 1
                                : (rowFlag(row, HW_FEATURE_NPU_DEPTHWISE_SINGLE_A) |
                                   rowFlag(row, HW_FEATURE_NPU_DEPTHWISE_SINGLE_B));
    c->VectorPrune = 1;
    c->ddrBurstSize = rowU32(row, 400);
    c->USCCacheSize = 8;
    c->spare56[0] = c->spare56[1] = 128;
    // Raised to at least 1, so a row with 0 here never yields a zero rate.
    c->CoefDecodePerf = std::max(rowU32(row, 472), 1u);
    c->EnableCacheDataFromSRAM = 1;
    c->IMAGE_PARTIAL_CACHE_FIX = rowFlag(row, HW_FEATURE_NPU_IMAGE_PARTIAL_CACHE);
    c->LanesPerConv = 64;
    c->MaxTileSize = rowU32(row, 452) > 64 ? rowU32(row, 452) : 64;
    c->KERNEL_HEADER_NOT_CACHED_FIX = rowFlag(row, HW_FEATURE_NPU_KERNEL_HEADER_CACHE_FIX);
    // Several fields here name a restriction while the row flag names the capability, hence the
    // negation: a row without the flag gets the restriction.
    c->Conv1x1HalfPerformance = !rowFlag(row, HW_FEATURE_NPU_CONV1X1_FULL_PERF);
    c->PER_3D_TILE_BUBBLE_FIX = rowFlag(row, HW_FEATURE_NPU_3D_TILE_BUBBLE_FIX);
    c->CacheLineModeDisabled = !rowFlag(row, HW_FEATURE_NPU_CACHE_LINE_MODE);
    c->TP_LOCALIZATION_REORDER_DISABLED_Fix = rowFlag(row, HW_FEATURE_NPU_TP_REORDER_FIX);
    // The fix flag counts only on chips with ZDP3 or ZDP6; on others the field is 0 even if the
    // row sets it.
    c->ZDP3NoCompressFix = (rowFlag(row, HW_FEATURE_NPU_ZDP3) || rowFlag(row, HW_FEATURE_NPU_ZDP6))
                               ? rowFlag(row, HW_FEATURE_NPU_ZDP3_NO_COMPRESS_FIX)
                               : 0;
    c->AsyncCopyPerfFix = rowFlag(row, HW_FEATURE_NPU_ASYNC_COPY_FIX);
    c->spare70 = 1;
    c->ZXDP3KernelReadConflictFix = rowFlag(row, HW_FEATURE_NPU_ZXDP3_KERNEL_READ_FIX);
    c->AxiSramSlowedDownByAddr = 1;
    c->SLOW_NN_REQ_ARBITRATION_FIX = rowFlag(row, HW_FEATURE_NPU_SLOW_NN_ARBITRATION_FIX);
    c->SINGLE_PORT_ACC_BUFFER = rowFlag(row, HW_FEATURE_NPU_SINGLE_PORT_ACCUM_BUFFER);
    c->convOutFifoScaled = rowFlag(row, HW_FEATURE_NPU_CONV_OUT_FIFO_FIX);
    c->SmallBatchEnable = rowFlag(row, HW_FEATURE_NPU_SMALL_BATCH_PHASE1);
    // Set when phase 1 is usable but phase 3 is not, either because the chip lacks it or because
    // the option turns it off. It also needs a non-zero AXI SRAM size, override included, or the
    // phase 3 flag. So a chip with both phases and TLM_VX_ENABLE_SWTILING_PHASE3=0 gets 1 even
    // when the size is 0.
    c->AXI_SRAM_ONLY_SW_TILING =
        (rowFlag(row, HW_FEATURE_NPU_SW_TILING_PHASE1) && o->swTilingPhase1 &&
         !(rowFlag(row, HW_FEATURE_NPU_SW_TILING_PHASE3) && o->swTilingPhase3) &&
         (c->AXISRAMSize != 0 || rowFlag(row, HW_FEATURE_NPU_SW_TILING_PHASE3)))
            ? 1
            : 0;
    c->IMAGE_NOT_PACKED_IN_SRAM = !rowFlag(row, HW_FEATURE_NPU_IMAGE_PACKED_IN_SRAM);
    c->COEF_DELTA_CORD_OVER_FLOW_ZRL_8BIT_FIX =
        rowFlag(row, HW_FEATURE_NPU_COEF_DELTA_OVERFLOW_FIX);
    c->xyOffsetLimitationFix = rowFlag(row, HW_FEATURE_NPU_XY_OFFSET_FIX);
    c->KERNEL_PER_CORE_LESS_THAN_THIRD_COEF_BUFF_DEPTH_FIX =
        rowFlag(row, HW_FEATURE_NPU_KERNELS_PER_CORE_FIX);
    c->LOW_EFFICIENCY_OF_ID_WRITE_IMGBUF_FIX = rowFlag(row, HW_FEATURE_NPU_IMAGE_BUFFER_WRITE_FIX);
    c->sliceAlignByRows = 0;
    c->sliceAlignRoundUp = 0;
    c->spare88 = !rowFlag(row, HW_FEATURE_NPU_SPARE_596_15);
    c->SINGLE_PORT_KIPSRAM = rowFlag(row, HW_FEATURE_NPU_SINGLE_PORT_KIPSRAM);
    c->TILE_ACCESS_CAPBILITY = rowFlag(row, HW_FEATURE_NPU_TILE_ACCESS);
    c->FAST_DP3PREPROCESS = rowFlag(row, HW_FEATURE_NPU_FAST_DP3_PREPROCESS);
    c->spare92[0] = rowFlag(row, HW_FEATURE_NPU_SPARE_572_47);
    c->spare92[1] = rowFlag(row, HW_FEATURE_NPU_NN_STRIDE2);
    c->conv1DSupport = rowFlag(row, HW_FEATURE_NPU_CONV1D);
    c->limitTileCount = !rowFlag(row, HW_FEATURE_NPU_TILE_COUNT_UNLIMITED);
    c->limit1x1InTile = !rowFlag(row, HW_FEATURE_NPU_1X1_IN_TILE_UNLIMITED);
    c->packed_non_pooling_1x1conv = rowFlag(row, HW_FEATURE_NPU_PACKED_1X1);
    c->kernelPartialCacheInKipSram = rowFlag(row, HW_FEATURE_NPU_KERNEL_PARTIAL_CACHE_KIPSRAM);
    // The order sets the priority, since a row can carry several of these flags. A larger shape
    // whose option is 0 falls through to the next one: a chip with XYDP6 and KIP7 but
    // enableNNXYDP6 off gets 3x1. DPAmount equals XYDPX times XYDPY except in this first case,
    // where both are 0, so it cannot be recomputed from them.
    if (rowFlag(row, HW_FEATURE_NPU_DP_SHAPE_3X0X0)) {
        c->DPAmount = 3, c->XYDPX = 0, c->XYDPY = 0;
    } else if (rowFlag(row, HW_FEATURE_NPU_XYDP9) && o->enableXYDP9) {
        c->DPAmount = 9, c->XYDPX = 3, c->XYDPY = 3;
    } else if (rowFlag(row, HW_FEATURE_NPU_XYDP6) && o->enableNNXYDP6) {
        c->DPAmount = 6, c->XYDPX = 3, c->XYDPY = 2;
    } else if (rowFlag(row, HW_FEATURE_NPU_KIP7)) {
        c->DPAmount = 3, c->XYDPX = 3, c->XYDPY = 1;
    } else {
        c->DPAmount = 1, c->XYDPX = 1, c->XYDPY = 1;
    }
    // ZDP3 takes precedence when both flags are set.
    c->ZDP = rowFlag(row, HW_FEATURE_NPU_ZDP3) ? 3 : (rowFlag(row, HW_FEATURE_NPU_ZDP6) ? 6 : 1);

    // Split switches, then the core count the caller asks for.
    if (c->numOfNN >= 2) {
        // Two or more cores per group select the V9 split in place of the plain one. These are
        // defaults only, as the environment can still replace both at the end.
        o->enableSplitZV9 = interconnect ? 1 : 0;
        if (interconnect)
            o->enableSplitZ = 0;
    } else {
        // enableSplitZ is deliberately not written on this path and keeps the value it came in
        // with.
        o->enableSplitZV9 = 0;
    }
    // The request can lower the count but not raise it: asking for 16 on a chip with 8 leaves 8.
    // It comes after numOfNN and the split switches are settled, so they still reflect the whole
    // chip.
    if (o->setCoreCount)
        c->multiKIPnum = std::min(c->multiKIPnum, o->setCoreCount);

    // Latencies and the effective DDR limits of the outstanding transfers.
    c->internalLatency = float(double(c->FreqInMHZ) * 17.0 / c->AxiClockFreqInMHZ + 20.0);
    // Adding 0.5 before the cut to an integer rounds to the nearest whole number: a DDR latency of
    // 0 and an internal latency of 37 give 37.
    c->totalLatency = float(uint32_t(c->DDRLatency + c->internalLatency + 0.5f));
    const _apm_model *model = static_cast<const _apm_model *>(ctx->apmModel);
    // The burst is limited by the model's size, or by 64 when ctx has no model.
    const uint32_t burst = std::min(c->ddrBurstSize, model ? model->kipDDRBurstSize : 64u);
    const uint32_t beats = burst / c->axiBusWidth;
    // Beats that can be in flight at once. If they do not cover the latency, the bus idles while
    // waiting and the limits shrink in proportion. With 2 transfers, a 64-byte burst and a 16-byte
    // bus, cap is 2 * 4 = 8; against a latency of 37 it becomes 8 * 16 / 37, about 3.46, which is
    // below the default 3.8 and so becomes the effective limit.
    float cap = float(c->OutstandingTransfer * beats);
    if (cap < c->totalLatency) {
        // The divisor is positive here, because cap is at least 0 and less than totalLatency.
        cap = cap * c->axiBusWidth / c->totalLatency;
        c->ddrReadLimitEff = std::min(c->DDRReadBandWidthLimit, cap);
        c->ddrWriteLimitEff = std::min(c->DDRWriteBandWidthLimit, cap);
    } else {
        c->ddrReadLimitEff = c->DDRReadBandWidthLimit;
        c->ddrWriteLimitEff = c->DDRWriteBandWidthLimit;
    }
    o->handleBranch = rowFlag(row, HW_FEATURE_NPU_BRANCH_HANDLING);
    // Keeps the low 20 bits on KIP7 chips and the low 14 on others.
    o->sizeMask = rowFlag(row, HW_FEATURE_NPU_KIP7) ? 0xFFFFF : 0x3FFF;
    o->noNNTransposeFlag = !rowFlag(row, HW_FEATURE_NPU_NN_TRANSPOSE);

    // Feature database.
    f->swTilingPhase1Capable = rowFlag(row, HW_FEATURE_NPU_SW_TILING_PHASE1);
    f->tpCircularBufferCapable = rowFlag(row, HW_FEATURE_NPU_TP_CIRCULAR_BUFFER);
    f->swTilingPhase3Capable = rowFlag(row, HW_FEATURE_NPU_SW_TILING_PHASE3);
    f->zdp3Capable = rowFlag(row, HW_FEATURE_NPU_ZDP3);
    f->zdp6Capable = rowFlag(row, HW_FEATURE_NPU_ZDP6);
    f->xydp9Capable = rowFlag(row, HW_FEATURE_NPU_XYDP9);
    f->nnCoefCompressionCapable = rowFlag(row, HW_FEATURE_NPU_NN_COEF_COMPRESSION);
    f->tpCompressionCapable = rowFlag(row, HW_FEATURE_NPU_TP_COMPRESSION);
    f->kdc400Capable = rowFlag(row, HW_FEATURE_NPU_KDC400);
    f->nnStride2Capable = rowFlag(row, HW_FEATURE_NPU_NN_STRIDE2);
    f->swTilingAllowed = 1;
    f->zdp3Enabled = rowFlag(row, HW_FEATURE_NPU_ZDP3);
    f->zdp6Enabled = rowFlag(row, HW_FEATURE_NPU_ZDP6);
    f->DEPTH_WISE_MERGE_SUPPORT = rowFlag(row, HW_FEATURE_NPU_DEPTHWISE_MERGE);
    f->NN_SLOW_OUTPUT = rowFlag(row, HW_FEATURE_NPU_NN_SLOW_OUTPUT);
    f->NO_NARROW_POST_PROCESS_PIPE = rowFlag(row, HW_FEATURE_NPU_NO_NARROW_POST_PROCESS_PIPE);
    f->NN_SMALLBATCH_PHASE1 = rowFlag(row, HW_FEATURE_NPU_SMALL_BATCH_PHASE1);
    f->fastXdp3TileLimit = rowFlag(row, HW_FEATURE_NPU_FAST_DP3_PREPROCESS);
    f->NN_KERNEL_SIZE_WASTE_IN_PARTIAL_MODE_FIX =
        rowFlag(row, HW_FEATURE_NPU_PARTIAL_CACHE_INTERLEAVE_FIX);
    f->KERNEL_KIP_SRAM_READ_BW_LIMITATION_FIX = rowFlag(row, HW_FEATURE_NPU_KERNEL_READ_BW_FIX);
    f->IMG_POP_PIPELINE_PAUSE_FIX = rowFlag(row, HW_FEATURE_NPU_IMAGE_POP_PAUSE_FIX);
    f->FULL_CACHE_INTERVAL_FIX = rowFlag(row, HW_FEATURE_NPU_FULL_CACHE_INTERLEAVE_FIX);
    f->DR_JD_Diff_For_Cacheline_Mode_Fix = rowFlag(row, HW_FEATURE_NPU_CACHE_LINE_MODE_DIFF_FIX);
    f->readReturnArbiterBubbleFix = 0;
    f->nerghborImageDataTransferNotEfficientFix = rowFlag(row, HW_FEATURE_NPU_NEIGHBOUR_IMAGE_FIX);
    f->tpKipSramOt1Fix = rowFlag(row, HW_FEATURE_NPU_TP_KIPSRAM_OT1_FIX);
    f->spare27[0] = rowFlag(row, HW_FEATURE_NPU_SPARE_596_2);
    f->spare27[1] = rowFlag(row, HW_FEATURE_NPU_BURST_COLLECTOR_FIX);
    f->TP_ACCESS_KIPSRAM_OT_IS_ONE_FIX = rowFlag(row, HW_FEATURE_NPU_TP_KIPSRAM_OT1_FIX);
    f->tileEdgeCheckOff = rowFlag(row, HW_FEATURE_NPU_TILE_EDGE_CHECK_OFF);
    f->tileMinFix = rowFlag(row, HW_FEATURE_NPU_TILE_MIN_FIX);
    f->dwKernelSplitFix = rowFlag(row, HW_FEATURE_NPU_DW_KERNEL_SPLIT_FIX);
    f->conv1DWidthFix = rowFlag(row, HW_FEATURE_NPU_CONV1D_WIDTH_FIX);
    f->kipSram1x1RowFix = rowFlag(row, HW_FEATURE_NPU_KIPSRAM_1X1_ROW_FIX);
    f->DDR_ALIGN = 0;
    // A zero word in the row means not specified, and 3 is used.
    f->IN_LINES_PER_CYCLE = rowU32(row, 460) ? rowU32(row, 460) : 3;
    f->NN_Transpose = rowFlag(row, HW_FEATURE_NPU_NN_TRANSPOSE);
    f->nnMaxPoolingEnhancement = rowFlag(row, HW_FEATURE_NPU_MAX_POOLING_ENHANCEMENT);
    f->SPECIFIED_DDR_BW_LIMIT_BY_BURST = o->specificDdrLimitByBurst;
    // Same order as the option list: read, mask write, non-mask write, each for 64B, 128B and
    // 256B.
    const float burstDefaults[9] = {2.0f, 14.2f, 14.7f, 0.32f, 1.8f, 3.04f, 1.28f, 7.2f, 12.16f};
    // Both records are walked as nine consecutive floats starting at their first burst field. The
    // fields must therefore stay adjacent and in this same order in both structures; inserting or
    // moving one would pair values with the wrong burst.
    const float *burstOptions = &o->ddrReadBw64B;
    float *burstFeatures = &f->DDR_READ_SUSTAINED_BW_64B_BURST;
    for (int i = 0; i < 9; ++i)
        burstFeatures[i] = burstOptions[i] > 0.0f ? burstOptions[i] : burstDefaults[i];
    f->KIPSRAM_ASYNC_FIFO = 0;
    // This is the row's burst size as it stands, not the value capped by the model that the DDR
    // limits above use.
    f->NN_DDR_BURST_SIZE = rowU32(row, 400);
    f->NN_LARGE_BURST_SIZE = rowU32(row, 400) > 64 ? 1 : 0;
    f->TP_COMP_2PIXEL_PER_CYCLE = 0;
    f->spare53 = 0;
    f->manualTilingApplied = 0;
    f->manualTilingLoaded = 0;
    f->xbarSegmentPerCycle = rowU32(row, 320);
    f->spare59 = 1;
    // Wide data depends on the activation table: without that flag all three fields are 0,
    // whatever the row says about int16 and float16.
    const bool lut = rowFlag(row, HW_FEATURE_NPU_ACTIVATION_LUT);
    f->wideDataSupport = lut ? 32 : 0;
    f->wideDataInt16 = lut ? rowFlag(row, HW_FEATURE_NPU_WIDE_DATA_INT16) : 0;
    f->wideDataFloat16 = lut ? rowFlag(row, HW_FEATURE_NPU_WIDE_DATA_FLOAT16) : 0;
    f->convCoreBypassCapable = rowFlag(row, HW_FEATURE_NPU_CONV_CORE_BYPASS);
    f->nn4BitCapable = rowFlag(row, HW_FEATURE_NPU_NN_4BIT_PHASE1);
    f->fastXdp3Capable = rowFlag(row, HW_FEATURE_NPU_FAST_XDP3_NN_COMMAND);
    f->multiAxiId = rowFlag(row, HW_FEATURE_NPU_MULTI_AXI_ID);
    f->streamProcessorCapable = rowFlag(row, HW_FEATURE_NPU_STREAM_PROCESSOR);
    f->denseCoefModel = rowFlag(row, HW_FEATURE_NPU_DENSE_COEF);
    f->strideSliceAdjust = 0;
    f->deconvSupport = rowFlag(row, HW_FEATURE_NPU_DECONV);
    f->rdUpdate2358Fix = rowFlag(row, HW_FEATURE_NPU_RD_UPDATE_FIX);
    f->convAdd2398Fix = rowFlag(row, HW_FEATURE_NPU_CONV_ADD_FIX);
    f->conv1x1Stride2Support = rowFlag(row, HW_FEATURE_NPU_CONV1X1_STRIDE2);
    f->conv1x1Stride2Pool2Support = rowFlag(row, HW_FEATURE_NPU_CONV1X1_STRIDE2_POOL2);

    // Last on purpose: the split switches set above are only defaults, and this call lets the
    // environment replace them.
    resetOptionFromEnv(o);
    return 0;
}
