// Performance reports: the name tables, the component breakdown of a
// costed record and the NN command dump.
#include "arch_report.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include "arch_limits_v9.h"

namespace {

// Pairs an operator code with the text printed for it. A pair is needed because the codes have
// gaps, so they can't index an array directly.
struct OperatorName {
    uint32_t code;
    const char *name;
};

// Searched by code, so row order has no effect on the result. A code without a row, such as 8,
// prints the fallback text instead, and a new operator needs only a new row here.
const OperatorName kOperatorNames[] = {
    {1, "VXNNE_OPERATOR_CONVOLUTION"},
    {2, "VXNNE_OPERATOR_RESHUFFLE"},
    {3, "VXNNE_OPERATOR_FULLYCONNECTED"},
    {4, "VXNNE_OPERATOR_ACTIVATION"},
    {5, "VXNNE_OPERATOR_POOLING"},
    {6, "VXNNE_OPERATOR_RESIZE"},
    {7, "VXNNE_OPERATOR_TENSOR_ADD"},
    {11, "VXNNE_OPERATOR_TENSOR_TRANS"},
    {12, "VXNNE_OPERATOR_SOFTMAX"},
    {13, "VXNNE_OPERATOR_NORMALIZATION"},
    {14, "VXNNE_OPERATOR_BATCHNORM"},
    {15, "VXNNE_OPERATOR_INPUT2WEIGHT"},
    {22, "VXNNE_OPERATOR_RPN"},
    {23, "VXNNE_OPERATOR_ROIPOOL"},
    {25, "VXNNE_OPERATOR_CONCAT2"},
    {26, "VXNNE_OPERATOR_CONCAT_INDEFINITE"},
    {32, "VXNNE_OPERATOR_DECONVOLUTION"},
    {46, "VXNNE_OPERATOR_TENSOR_RESHAPE"},
    {53, "VXNNE_OPERATOR_DILATION_RESHUFFLE"},
    {54, "VXNNE_OPERATOR_DILATION_UPSAMPLE"},
    {55, "VXNNE_OPERATOR_DILATION_UPSAMPLE2"},
    {72, "VXNNE_OPERATOR_DEPTH_WISE_CONV"},
    {78, "VXNNE_OPERATOR_TENSOR_ADD_MERGE"},
    {82, "VXNNE_OPERATOR_FIRST_PIXEL_POOLING"},
    {85, "VXNNE_OPERATOR_TENSOR_MUL_MERGE"},
    {86, "VXNNE_OPERATOR_DEPTH_WISE_MERGE_CONV"},
    {87, "VXNNE_OPERATOR_DEPTH_WISE_MERGE_REVERSE_CONV"},
    {89, "VXNNE_OPERATOR_DW_TENSOR_ADD_MERGE"},
    {102, "VXNNE_OPERATOR_GEMM_GEMV"},
};

// Position carries the meaning: entry i is the name of target i + 1, so SH is 1, NN is 2 and NBG
// is 6. Reordering or inserting in the middle renames the targets after that point.
const char *const kTargetNames[] = {
    "VXNNE_OPERATION_TARGET_SH", "VXNNE_OPERATION_TARGET_NN", "VXNNE_OPERATION_TARGET_TP",
    "VXNNE_OPERATION_TARGET_SW", "VXNNE_OPERATION_TARGET_SC", "VXNNE_OPERATION_TARGET_NBG",
};

// Indexed directly by the mode value, starting at 0, unlike the target names, which start at 1.
const char *const kCacheModeNames[] = {
    "VXNNE_SRAM_CACHE_MODE_NONE",
    "VXNNE_SRAM_CACHE_MODE_PARTIAL_CACHE",
    "VXNNE_SRAM_CACHE_MODE_FULL_CACHE",
    "VXNNE_SRAM_CACHE_MODE_STREAM_CACHE",
};

// Number of NN command dumps printed so far.
uint32_t g_nnCommandCounter = 0;
// Size of one command in 32-bit words. At eight words per printed row, each command takes four
// rows of the dump.
constexpr uint32_t kNNCommandWords = 32;

} // namespace

// Linear search over the table. The result is always a string literal, so callers can pass it
// straight to a %s format and must not free it.
const char *archnneGetOperatorTypeName(uint32_t op) {
    for (const OperatorName &n : kOperatorNames)
        if (n.code == op)
            return n.name;
    // The spelling is part of the printed output; a tool that matches report text would notice a
    // change.
    return "unkown operation type";
}

// Targets count from 1, so the index is target - 1: target 2 reads entry 1, the NN name. The lower
// bound test matters because 0 - 1 would wrap to a huge unsigned index; 0 and values above 6 get
// the fallback text.
const char *archTargetName(uint32_t target) {
    return target >= 1 && target <= std::size(kTargetNames) ? kTargetNames[target - 1]
                                                            : "unkown operation target";
}

// Mode 0 is valid here, so only the upper bound is tested. Modes 0 to 3 have names and 4 or more
// gives the fallback text.
const char *archCacheModeName(uint32_t mode) {
    return mode < std::size(kCacheModeNames) ? kCacheModeNames[mode] : "unkown cache mode";
}

// Has no "unknown" answer: 0, 1 and 2 have their own names and every other value reads SP_REGS.
// The shader part of the report wraps this function because it wants KIP_SRAM for those higher
// values.
const char *archBufferName(uint32_t location) {
    switch (location) {
    case 0:
        return "DDR";
    case 1:
        return "AXI_SRAM";
    case 2:
        return "KIP_SRAM";
    default:
        return "SP_REGS";
    }
}

// Hands the index on unchanged, so the names are kept in one place, behind APMBottleneckName, and
// a new bottleneck value needs no edit here.
const char *archBottleneckName(uint32_t index) {
    return APMBottleneckName(index);
}

// Prints the cycle breakdown from perf->result without changing the record. The utilisation at the
// end also depends on the global g_archContext, not on arguments, so that context has to describe
// the same hardware the record was costed for. Reached both from the full report and from the
// exported archBottleneckDetail.
void printArchDetail(const _arch_perf_s *perf) {
    const _apm_out_result &r = perf->result;
    archPRINT(1, "Bottleneck : [%d]%s\n\n", r.bottleneck, archBottleneckName(r.bottleneck));
    archPRINT(1, "Arch Detail is:\n");
    // Local name and value pairs let one loop and one %f format print all the cycle figures. Row
    // order is output order, and a new figure needs just one more row. The bottleneck indices are
    // left out because they are integers and print with %u below.
    const struct {
        const char *name;
        double value;
    } components[] = {
        {"computeCC", r.computeCC},
        {"ddrRdCC", r.ddrRdCC},
        {"ddrWrCC", r.ddrWrCC},
        {"axiSramRdCC", r.axiSramRdCC},
        {"axiSramWrCC", r.axiSramWrCC},
        {"axiBusRdCC", r.axiBusRdCC},
        {"axiBusWrCC", r.axiBusWrCC},
        {"kipSramRdCC", r.kipSramRdCC},
        {"kipSramWrCC", r.kipSramWrCC},
        {"slowInternalWrCC", r.slowInternalWrCC},
        {"slowCompCC", r.slowCompCC},
        {"internalWrCC", r.internalWrCC},
        {"dWOutCC", r.dWOutCC},
        {"kernelDdrRdCC", r.kernelDdrRdCC},
        {"inImageDdrRdCC", r.inImageDdrRdCC},
        {"kernelDecodeCC", r.kernelDecodeCC},
        {"imgReqPushCC", r.imgReqPushCC},
        {"dqArbCC", r.dqArbCC},
        {"regTile2DxBarCC", r.regTile2DxBarCC},
        {"bottomTile2DXBarCC", r.bottomTile2DXBarCC},
        {"xBarCC", r.xBarCC},
        {"cacheControllerCC", r.cacheControllerCC},
        {"overHeadsCC", r.overHeadsCC},
        {"interConnectCC", r.interConnectCC},
        {"streamProcessorCC", r.streamProcessorCC},
        {"TransposeCC", r.TransposeCC},
        {"overallCC", r.overallCC},
        {"cyclesTile0Vzgroup0", r.cyclesTile0Vzgroup0},
        {"cyclesTile0RestVzgroup0", r.cyclesTile0RestVzgroup0},
        {"cyclesRestTileVzgroup0", r.cyclesRestTileVzgroup0},
        {"cyclesRestTileRestVzgroup0", r.cyclesRestTileRestVzgroup0},
    };
    for (const auto &c : components)
        archPRINT(1, "%s is %f.\n", c.name, c.value);
    archPRINT(1, "BottleneckTile0Vzgroup0 is %u\n", r.BottleneckTile0Vzgroup0);
    archPRINT(1, "BottleneckTile0RestVzgroup0 is %u\n", r.BottleneckTile0RestVzgroup0);
    archPRINT(1, "BottleneckRestTileVzgroup0 is %u\n", r.BottleneckRestTileVzgroup0);
    archPRINT(1, "BottleneckRestTileRestVzgroup0 is %u\n", r.BottleneckRestTileRestVzgroup0);
    // Only records that isNNTranspose accepts for this target and operator show a command count.
    if (isNNTranspose(perf->target, perf->op))
        archPRINT(1, "CommandCount: %u\n", perf->commandCount);
    // Either pointer may be null; the MAC line is then left out, while the breakdown above has
    // already been printed.
    const _arch_drv_option *o = g_archContext.drvOption;
    const _arch_nn_config *c = g_archContext.nnConfig;
    // Bit 0 of optionFlags switches the MAC line on, and the other bits are ignored here.
    if (o && c && (o->optionFlags & 1)) {
        // With zdp3Enabled set, each lane counts three times in the capacity. A null dbFeature is
        // treated as the feature being off, giving a factor of 1.
        const double z =
            (g_archContext.dbFeature && g_archContext.dbFeature->zdp3Enabled) ? 3.0 : 1.0;
        // Capacity is cycles times cores times lanes times numOfNN times z, the MACs possible if
        // every lane were busy in every cycle. For 1000 cycles, 8 cores, 64 lanes, numOfNN 1 and z
        // 1 this is 512000; if archGetMac returns 256000, utilisation prints as 50.00 %. With z at
        // 3 the same work prints as 16.67 %.
        const double lanes = perf->cycleCount * c->NumNNCores * c->LanesPerConv * c->numOfNN * z;
        // A record that was never costed has no utilisation.
        const double util = lanes != 0.0 ? 100.0 * archGetMac(perf) / lanes : 0.0;
        // The count shown is the record's macCount field, while the percentage is built from what
        // archGetMac returns. The cast makes the argument match %lld whatever the field's integer
        // type.
        archPRINT(1, "MAC: %lld, MACU: %.2f %%\n", (long long)perf->macCount, util);
    }
}

// Entry point with C linkage. It takes an untyped pointer, so the compiler can't check the
// argument: it has to point to an _arch_perf_s. Null is accepted and prints nothing.
extern "C" TLM_EXPORT void archBottleneckDetail(void *perf) {
    if (perf)
        printArchDetail(static_cast<const _arch_perf_s *>(perf));
}

// Dumps NN commands as hex words. Only mode 2 prints; another mode, a zero count or a null pointer
// returns before anything is printed and without using up a dump number. The caller must supply
// count * 32 readable words.
extern "C" TLM_EXPORT void archShowNNCommand(uint32_t mode, uint32_t count, const uint32_t *words) {
    if (count == 0 || mode != 2 || !words)
        return;
    archPRINT(1, "===============================\n");
    // The post-increment numbers the dumps from 0, so the first one is headed 0. The counter lives
    // for the whole process and is not reset between networks or callers.
    archPRINT(1, "****** %d NN Command [%d] ******\n", g_nnCommandCounter++, count);
    archPRINT(1, "===============================\n");
    // The product is formed in 64 bits because count * 32 can exceed 32 bits: a count of 134217728
    // would wrap to 0 and print no words. A count of 2 gives 64 words in eight rows.
    for (uint64_t w = 0; w < uint64_t(count) * kNNCommandWords; ++w) {
        archPRINT(1, "0x%08x ", words[w]);
        // Breaks the line after word 7, 15, 23 and so on. Since 32 is a multiple of 8, the last
        // row is always complete and the closing rule starts on a fresh line. Another command size
        // would have to keep this property.
        if (w % 8 == 7)
            archPRINT(1, "\n");
    }
    archPRINT(1, "===============================\n");
    archPRINT(1, "******* NN Command End *******\n");
    archPRINT(1, "===============================\n");
}

// The configuration block prints this one string twice, as ArchModelVersion and as
// SWTilingVersion, so changing it changes both lines.
const char kArchReportVersion[] = "TLM NPU planner 1.0";

namespace {

// Profile type of the last configuration block, 0xFF before the first.
uint8_t g_lastProfileType = 0xFF;

// Rounds to the nearest whole number by adding 0.5 and truncating: 12.4 gives 12 and 12.5 gives
// 13. This works for non-negative values that fit 64 bits; the conversion is undefined outside the
// integer's range.
unsigned long long roundedBW(double v) {
    return (unsigned long long)(v + 0.5);
}

// Returns the raw bit pattern of a double, not its numeric value, so 1.0 gives
// 4607182418800017408. memcpy is the well-defined way to do this; reading through a cast pointer
// would break the aliasing rules.
unsigned long long bits(double v) {
    unsigned long long u;
    memcpy(&u, &v, sizeof(u));
    return u;
}

// Prints the hardware and option block that heads a report. All four pointers are dereferenced
// without a test and must be valid. Formats and arguments are matched purely by position, so a new
// label and its argument must be added at the same place in both lists.
void printConfiguration(const _archHAL_CHIPIDENTITY *chip, const _arch_nn_config *c,
                        const _arch_drv_option *o, const _archNN_DATABASE_FEATURE *f) {
    // Drops const only to pass the configuration to archIsFeatureAvailable; nothing in this
    // function writes through the pointer.
    _arch_nn_config *cm = const_cast<_arch_nn_config *>(c);
    // Turns a feature query into 1 or 0 for %d. The ids are tied to labels by their place in the
    // argument lists: 20 is ZDP3Enable, 21 ZDP6Enable, 25 SWTilingPhase1, 26
    // TPCircularBufferSupport, 27 SWTilingPhase3, and 31 and 32 the two compression enhancements.
    auto feature = [&](uint32_t id) { return archIsFeatureAvailable(cm, o, f, id) ? 1 : 0; };
    // Not every line shows a plain field. KIPSRAMSize is printed with 1024 per NN core plus 8192
    // added, so a field of 262144 with 8 cores prints 278528. TPWithFCLayer is a fixed 1, and
    // NNFCNonPruneAccel and SWConv1x1To1x2 are a fixed 0, whatever the configuration holds.
    // ProfileMode is 1 only for collectPerfType 1.
    archPRINT(
        1,
        "\nArchModelVersion: %s\nSWTilingVersion: %s\nProfileMode: %d\nchipModel: 0x%x\n"
        "chipRevision: 0x%x\nproductID: 0x%x\ncustomerID: 0x%x\necoID: 0x%x\nNumNNCores:%d\n"
        "NumNNCoresInt8: %d\nNumNNCoresInt16: %d\nNumNNCoresFloat16: %d\nNumTPCores: %d\n"
        "NumTPLiteCores: %d\nMadPerCore: %d\nKIP7Version: %d\nInBuffDepth: %d\n"
        "AccumBufferDepth: %d\nDPAmount: %d\nXYDPX: %d\nXYDPY: %d\nZDP: %d\nZDP3Enable: %d\n"
        "ZDP6Enable: %d\nAXISRAMSize: %d\nKIPSRAMSize: %d\nL2CacheWidth: %d\nUSCCacheSize: %d\n"
        "BrickMode: %d\nSWTiling: %d\nSmallBatchEnable: %d\nSWTilingPhase1: %d\n"
        "TPWithFCLayer: %d\nTPCircularBufferSupport: %d\nKERNEL_HEADER_NOT_CACHED_FIX: %d\n"
        "NNFCNonPruneAccel: %d\nConv1x1HalfPerformance: %d\nDDRLatency: %d\n"
        "CacheLineModeDisabled: %d\nPER_3D_TILE_BUBBLE_FIX: %d\nSWConv1x1To1x2: %d\n"
        "TP_LOCALIZATION_REORDER_DISABLED_Fix: %d\nUSCCacheControllers: %d\n"
        "AsyncCopyPerfFix: %d\nZDP3NoCompressFix: %d\nZXDP3KernelReadConflictFix: %d\n"
        "xyOffsetLimitationFix: %d\n",
        kArchReportVersion, kArchReportVersion, o->collectPerfType == 1 ? 1 : 0, chip->chipModel,
        chip->chipRevision, chip->productID, chip->customerID, chip->ecoID, c->NumNNCores,
        c->NumNNCoresInt8, c->NumNNCoresInt16, c->NumNNCoresFloat16, c->NumTPCores,
        c->NumTPLiteCores, c->MadPerCore, c->KIP7Version, c->InBuffDepth, c->AccumBufferDepth,
        c->DPAmount, c->XYDPX, c->XYDPY, c->ZDP, feature(20), feature(21), c->AXISRAMSize,
        c->KIPSRAMSize + 1024 * c->NumNNCores + 8192, c->L2CacheWidth, c->USCCacheSize,
        c->BrickMode, c->SWTiling, c->SmallBatchEnable, feature(25), 1, feature(26),
        c->KERNEL_HEADER_NOT_CACHED_FIX, 0, c->Conv1x1HalfPerformance, int(c->DDRLatency),
        c->CacheLineModeDisabled, c->PER_3D_TILE_BUBBLE_FIX, 0,
        c->TP_LOCALIZATION_REORDER_DISABLED_Fix, c->USCCacheControllers, c->AsyncCopyPerfFix,
        c->ZDP3NoCompressFix, c->ZXDP3KernelReadConflictFix, c->xyOffsetLimitationFix);
    // The explicit double conversions make the bandwidth arguments fit %.2f whatever arithmetic
    // type the fields have; a variadic call would not convert an integer for them.
    archPRINT(1,
              "CoefDecodePerf: %d\nVectorPrune: %d\nEnableCacheDataFromSRAM: %d\n"
              "IMAGE_PARTIAL_CACHE_FIX: %d\nDDRReadBandWidthLimit: %.2f\n"
              "DDRWriteBandWidthLimit: %.2f\nDDRTotalBandWidthLimit: %.2f\n"
              "AXISRAMReadBandWidthLimit: %.2f\nAXISRAMWriteBandWidthLimit: %.2f\n"
              "AXISRAMTotalBandWidthLimit: %.2f\nAXIBusReadBandWidthLimit: %.2f\n"
              "AXIBusWriteBandWidthLimit: %.2f\nAXIBusTotalBandWidthLimit: %.2f\n\n",
              c->CoefDecodePerf, c->VectorPrune, c->EnableCacheDataFromSRAM,
              c->IMAGE_PARTIAL_CACHE_FIX, double(c->DDRReadBandWidthLimit),
              double(c->DDRWriteBandWidthLimit), double(c->DDRTotalBandWidthLimit),
              double(c->AXISRAMReadBandWidthLimit), double(c->AXISRAMWriteBandWidthLimit),
              double(c->AXISRAMTotalBandWidthLimit), double(c->AXIBusReadBandWidthLimit),
              double(c->AXIBusWriteBandWidthLimit), double(c->AXIBusTotalBandWidthLimit));
    // One option feeds two lines: swTilingPhase1 of 1 sets both HANDLE_ABBUFFER and
    // HANDLE_SUBIMAGE, 2 sets only the first, 3 only the second, and other values neither.
    // HANDLE_BRANCH is forced to 1 when collectPerfType is 1 and otherwise shows the option as
    // given.
    archPRINT(1, "HANDLE_ABBUFFER: %d\nHANDLE_SUBIMAGE: %d\nHANDLE_BRANCH: %d\n\n",
              (o->swTilingPhase1 == 1 || o->swTilingPhase1 == 2) ? 1 : 0,
              (o->swTilingPhase1 == 1 || o->swTilingPhase1 == 3) ? 1 : 0,
              o->collectPerfType == 1 ? 1 : o->handleBranch);
    // InternalWriteBWLimit passes through float before it is widened again, so the printed figure
    // has at most single precision.
    archPRINT(1,
              "FreqInMHZ: %u\nAxiClockFreqInMHZ: %u\nOutstandingTransfer: %d\n"
              "InternalWriteBWLimit: %.2f\n\n",
              c->FreqInMHZ, c->AxiClockFreqInMHZ, c->OutstandingTransfer,
              double(float(c->InternalWriteBWLimit)));
    archPRINT(1,
              "LanesPerConv: %u\nMaxTileSize: %u\nAxiSramSlowedDownByAddr: %d\n"
              "SLOW_NN_REQ_ARBITRATION_FIX: %d\n\n",
              c->LanesPerConv, c->MaxTileSize, c->AxiSramSlowedDownByAddr,
              c->SLOW_NN_REQ_ARBITRATION_FIX);
    archPRINT(1, "FLOAT_XYDP_X: %u\nFLOAT_XYDP_Y: %u\nFLOAT_ZDP: %d\n", c->FLOAT_XYDP_X,
              c->FLOAT_XYDP_Y, c->FLOAT_ZDP);
    archPRINT(1,
              "SINGLE_PORT_ACC_BUFFER: %d\nMAX_ZRL_BIT_WIDTH: %d\n"
              "MAX_SOC_OUT_STANDING_NUMBER: %d\n\n",
              c->SINGLE_PORT_ACC_BUFFER, c->MAX_ZRL_BIT_WIDTH, c->MAX_SOC_OUT_STANDING_NUMBER);
    archPRINT(1, "SWTilingPhase3: %d\nAXI_SRAM_ONLY_SW_TILING: %d\n", feature(27),
              c->AXI_SRAM_ONLY_SW_TILING);
    archPRINT(1, "KIP_CORE_COUNT: %d\n", c->KIP_CORE_COUNT);
    // From here the flags come from two records, some from the NN configuration c and some from
    // the feature database f, at times within one call. Check which record holds a flag before
    // moving or adding a line.
    archPRINT(1, "DEPTH_WISE_SUPPORT: %d\nDEPTH_WISE_MERGE_SUPPORT: %d\nNN_WRITE_WITHOUT_USC: %d\n",
              c->DEPTH_WISE_SUPPORT, f->DEPTH_WISE_MERGE_SUPPORT, c->NN_WRITE_WITHOUT_USC);
    archPRINT(1, "DDR_ALIGN: %d\nIN_LINES_PER_CYCLE: %d\n", f->DDR_ALIGN, f->IN_LINES_PER_CYCLE);
    archPRINT(1, "NN_SLOW_OUTPUT: %d\nNO_NARROW_POST_PROCESS_PIPE: %d\nNN_SMALLBATCH_PHASE1: %d\n",
              f->NN_SLOW_OUTPUT, f->NO_NARROW_POST_PROCESS_PIPE, f->NN_SMALLBATCH_PHASE1);
    // Shows L2CacheWidth a second time under another label, so this line always agrees with the
    // L2CacheWidth line in the first block.
    archPRINT(1, "EQUIVALENT_KIP_SRAM_WIDTH_IN_BYTE: %d\n", c->L2CacheWidth);
    archPRINT(1, "IMAGE_NOT_PACKED_IN_SRAM: %d\n", c->IMAGE_NOT_PACKED_IN_SRAM);
    archPRINT(1, "NN_COEF_COMPRESSION_ENHANCEMENT: %d\nTP_COMPRESSION_ENHANCEMENT: %d\n",
              feature(31), feature(32));
    archPRINT(1, "COEF_DELTA_CORD_OVER_FLOW_ZRL_8BIT_FIX: %d\n",
              c->COEF_DELTA_CORD_OVER_FLOW_ZRL_8BIT_FIX);
    archPRINT(1, "NumShaderCores: %d\n", c->NumShaderCores);
    archPRINT(1, "KERNEL_PER_CORE_LESS_THAN_THIRD_COEF_BUFF_DEPTH_FIX: %d\n",
              c->KERNEL_PER_CORE_LESS_THAN_THIRD_COEF_BUFF_DEPTH_FIX);
    archPRINT(1, "LOW_EFFICIENCY_OF_ID_WRITE_IMGBUF_FIX: %d\n",
              c->LOW_EFFICIENCY_OF_ID_WRITE_IMGBUF_FIX);
    archPRINT(1, "NN_KERNEL_SIZE_WASTE_IN_PARTIAL_MODE_FIX: %d\n",
              f->NN_KERNEL_SIZE_WASTE_IN_PARTIAL_MODE_FIX);
    archPRINT(1, "KERNEL_KIP_SRAM_READ_BW_LIMITATION_FIX: %d\n",
              f->KERNEL_KIP_SRAM_READ_BW_LIMITATION_FIX);
    archPRINT(1, "IMG_POP_PIPELINE_PAUSE_FIX: %d\n", f->IMG_POP_PIPELINE_PAUSE_FIX);
    archPRINT(1, "FULL_CACHE_INTERVAL_FIX: %d\n", f->FULL_CACHE_INTERVAL_FIX);
    archPRINT(1, "NN_Transpose: %d\nSPECIFIED_DDR_BW_LIMIT_BY_BURST: %d\n", f->NN_Transpose,
              f->SPECIFIED_DDR_BW_LIMIT_BY_BURST);
    archPRINT(1, "DR_JD_Diff_For_Cacheline_Mode_Fix: %d\n", f->DR_JD_Diff_For_Cacheline_Mode_Fix);
    archPRINT(1, "TP_ACCESS_KIPSRAM_OT_IS_ONE_FIX: %d\n", f->TP_ACCESS_KIPSRAM_OT_IS_ONE_FIX);
    archPRINT(1, "SINGLE_PORT_KIPSRAM: %d\nTILE_ACCESS_CAPBILITY: %d\nFAST_DP3PREPROCESS: %d\n",
              c->SINGLE_PORT_KIPSRAM, c->TILE_ACCESS_CAPBILITY, c->FAST_DP3PREPROCESS);
    // Sustained bandwidths follow in three groups, reads, masked writes and unmasked writes, each
    // for bursts of 64, 128 and 256 bytes.
    archPRINT(1,
              "DDR_READ_SUSTAINED_BW_64B_BURST: %f\nDDR_READ_SUSTAINED_BW_128B_BURST: %f\n"
              "DDR_READ_SUSTAINED_BW_256B_BURST: %f\n",
              double(f->DDR_READ_SUSTAINED_BW_64B_BURST),
              double(f->DDR_READ_SUSTAINED_BW_128B_BURST),
              double(f->DDR_READ_SUSTAINED_BW_256B_BURST));
    archPRINT(1,
              "DDR_WRITE_SUSTAINED_BW_64B_MASK_BURST: %f\nDDR_WRITE_SUSTAINED_BW_128B_MASK_BURST: "
              "%f\nDDR_WRITE_SUSTAINED_BW_256B_MASK_BURST: %f\n",
              double(f->DDR_WRITE_SUSTAINED_BW_64B_MASK_BURST),
              double(f->DDR_WRITE_SUSTAINED_BW_128B_MASK_BURST),
              double(f->DDR_WRITE_SUSTAINED_BW_256B_MASK_BURST));
    archPRINT(1,
              "DDR_WRITE_SUSTAINED_BW_64B_NONMASK_BURST: %f\n"
              "DDR_WRITE_SUSTAINED_BW_128B_NONMASK_BURST: %f\n"
              "DDR_WRITE_SUSTAINED_BW_256B_NONMASK_BURST: %f\n",
              double(f->DDR_WRITE_SUSTAINED_BW_64B_NONMASK_BURST),
              double(f->DDR_WRITE_SUSTAINED_BW_128B_NONMASK_BURST),
              double(f->DDR_WRITE_SUSTAINED_BW_256B_NONMASK_BURST));
    archPRINT(1,
              "KIPSRAM_ASYNC_FIFO: %d\nreadReturnArbiterBubbleFix: %d\n"
              "nerghborImageDataTransferNotEfficientFix: %d\ntpKipSramOt1Fix: %d\n",
              f->KIPSRAM_ASYNC_FIFO, f->readReturnArbiterBubbleFix,
              f->nerghborImageDataTransferNotEfficientFix, f->tpKipSramOt1Fix);
    archPRINT(1, "NN_DDR_BURST_SIZE: %d\nNN_LARGE_BURST_SIZE: %d\nTP_COMP_2PIXEL_PER_CYCLE: %d\n",
              f->NN_DDR_BURST_SIZE, f->NN_LARGE_BURST_SIZE, f->TP_COMP_2PIXEL_PER_CYCLE);
    archPRINT(1, "nnMaxPoolingEnhancement: %d\n", f->nnMaxPoolingEnhancement);
    archPRINT(1, "packed_non_pooling_1x1conv: %d\n", c->packed_non_pooling_1x1conv);
    archPRINT(1, "\n");
}

// Prints the figures of one costed operation. The record is not const because the kernel size
// estimate is stored back into it. showArchPerformanceLib fills in missing output sizes before
// calling this, and the sizes are printed here as they stand, so that order must be kept.
void printOperationFigures(const _arch_drv_option *o, _arch_perf_s *p) {
    const uint32_t op = p->op, target = p->target;
    const bool nn = target == ARCH_TARGET_NN;
    if (nn)
        archPRINT(1, "NumUsedNNCores: %d\nConvOutFIFODepth: %d\n\n", p->numUsedNNCores,
                  p->convOutFifoDepth);
    // The same fields get different labels in the three layouts. Here convOutX is the output
    // before pooling and outImageX the final one; in the other two branches convOutX is printed as
    // the original input size. An NN transpose is kept out of this layout even though its target
    // is NN.
    if ((op == kOpTensorAdd || nn) && !isNNTranspose(target, op)) {
        archPRINT(1,
                  "OrigInImageX: %d\nOrigInImageY: %d\nOrigInImageZ: %d\nOutImageX: %d (sub: %d)\n"
                  "OutImageY: %d (sub: %d)\nOutImageZ: %d (sub: %d)\nFinalOutImageX: %d\n"
                  "FinalOutImageY: %d\nFinalOutImageZ: %d\n",
                  p->origInImageX, p->origInImageY, p->origInImageZ, p->convOutX, p->inImageX,
                  p->convOutY, p->inImageY, p->outImageZ, p->subOutImageZ, p->outImageX,
                  p->outImageY, p->outImageZ);
    } else if (op == kOpPooling) {
        // For pooling, convOutX and convOutY are the input of the pooling step, with inImageX and
        // inImageY as the tile's share of it, so the input lines carry the sub sizes here.
        archPRINT(1,
                  "OrigInImageX: %d (sub: %d)\nOrigInImageY: %d (sub: %d)\nOrigInImageZ: %d (sub: "
                  "%d)\nOutImageX: %d\nOutImageY: %d\nOutImageZ: %d\n",
                  p->convOutX, p->inImageX, p->convOutY, p->inImageY, p->origInImageZ,
                  p->subOutImageZ, p->outImageX, p->outImageY, p->outImageZ);
    } else {
        // A word size of 0 leaves out the line rather than printing a zero.
        if (p->wordSize)
            archPRINT(1, "WordSize: %d\n", p->wordSize);
        archPRINT(1,
                  "OrigInImageX: %d\nOrigInImageY: %d\nOrigInImageZ: %d\nOutImageX: %d (sub: %d)\n"
                  "OutImageY: %d (sub: %d)\nOutImageZ: %d (sub: %d)\n",
                  p->convOutX, p->convOutY, p->origInImageZ, p->outImageX, p->subOutImageX,
                  p->outImageY, p->subOutImageY, p->outImageZ, p->subOutImageZ);
    }
    archPRINT(1,
              "inSIXRefined: %d\ninSIYRefined: %d\ninImageSlice: %d\ninImageStride: %d\n"
              "outImageSlice: %d\noutImageStride: %d\ninterleavemode: %d\n",
              p->inSIXRefined, p->inSIYRefined, p->inImageSlice, p->inImageStride, p->outImageSlice,
              p->outImageStride, p->interleaveMode);
    archPRINT(1,
              "KernelX: %d\nKernelY: %d\nKernelZ: %d\nPoolingSize: %d\nPoolingStride: %d\n"
              "inputDataSize: %d\nkernelDataSize: %d\noutputDataSize: %d\nFP16: %d\n"
              "stridex: %d\nstridey: %d\n",
              p->kernelX, p->kernelY, p->kernelZ, p->poolingSize, p->poolingStride,
              p->inputDataSize, p->kernelDataSize, p->outputDataSize, p->inputFormat == 15 ? 1 : 0,
              p->strideX, p->strideY);
    // K = kx * ky (* kz unless depth-wise) * ceil(subZ / cores) * cores;
    // size = ((1 - min(c, 1)) * 0.2 / 0.98 + 1.05) * c * K.
    uint32_t estimate = 0;
    const double cr = p->coefCompression;
    // The estimate stays 0 for TP work other than fully connected, and for a compression ratio of
    // exactly 0. The line is still printed in those cases, showing 0.
    if ((op == kOpFullyConnected || target != ARCH_TARGET_TP) && cr != 0.0) {
        // Capping the ratio at 1 keeps the correction term from going negative. At 1 or above the
        // factor is simply 1.05, and the size still grows with the uncapped ratio.
        const double m = std::min(cr, 1.0);
        const float cores = float(p->numUsedNNCores);
        // Kernels are counted in full rounds over the cores: 20 kernels on 8 cores make 3 rounds,
        // charged as 24. With no cores recorded, groups is 0 and the estimate becomes 0 instead of
        // dividing by zero.
        const float groups = cores != 0.0f ? ceilf(float(p->subOutImageZ) / cores) : 0.0f;
        float k = float(p->kernelX) * float(p->kernelY);
        // Operator 72, the depth-wise convolution in the name table, has kernels that cover a
        // single channel, so kernelZ must not multiply its size.
        if (op != 72)
            k *= float(p->kernelZ);
        k = k * groups * cores;
        // For a 3 x 3 x 16 kernel, 20 output channels, 8 cores and a ratio of 0.5, k is 144 * 3 *
        // 8 = 3456. The factor is 0.5 * 0.2 / 0.98 + 1.05, about 1.152, and 1.152 * 0.5 * 3456
        // gives about 1990.7, stored as 1990.
        const double v = ((1.0 - m) * 0.19999999999999996 / 0.98 + 1.05) * cr * double(k);
        // Saturates first, because converting a double beyond the uint32_t range is undefined.
        // Values in range are truncated, not rounded.
        estimate = v >= 4294967295.0 ? UINT32_MAX : uint32_t(v);
    }
    // Writes to the caller's record, so the estimate remains available after the report. It is
    // stored on every path, including as 0.
    p->archModelKernelSize = estimate;
    archPRINT(1, "archModel_kernelSize: %u\nkernelSize: %u\n", estimate, p->kernelSize);
    archPRINT(1, "SrcBuf: %s\nDstBuf: %s\nKernelBuf: %s\n", archBufferName(p->srcBuf),
              archBufferName(p->dstBuf), archBufferName(p->kernelBuf));
    if (op == kOpTensorAddMerge && nn)
        archPRINT(1, "Src2Buf: %s\n", archBufferName(p->src2Buf));
    archPRINT(1, "CacheSpace: %d\n", p->cacheSpace);
    archPRINT(1, "FlushWait: %d\n", p->flushWait);
    archPRINT(1, "NN_Transpose_Channel_In: %d\nNN_Transpose_Channel_out: %d\n", p->trspILChl_in,
              p->trspILChl_out);
    if (o->collectPerfType == 1)
        archPRINT(1, "imageIdealCacheSizeInPixel: %d\n", p->imageIdealCacheSizeInPixel);
    archPRINT(1, "KernelCacheMode=%s\nImageCacheMode=%s\n", archCacheModeName(p->kernelCacheMode),
              archCacheModeName(p->imageCacheMode));
    archPRINT(1, "xOffset: %d, yOffset: %d\n", p->xOffset, p->yOffset);
    // HwDepthWise is bit 3 of perfFlags and Depth2Space is bit 4, so a value of 0x18 prints 1 for
    // both.
    archPRINT(1, "FastXDP3: %d\nHwDepthWise: %d\nDepth2Space: %d\nDeconvStride: %d\n\n",
              p->fastXDP3, (p->perfFlags >> 3) & 1, (p->perfFlags >> 4) & 1, p->deconvStride);
    archPRINT(1, "dimOfSplitX: %d, dimOfSplitZ: %d\n", p->dimOfSplitX, p->dimOfSplitZ);
    archPRINT(1, "ConvCoreByPass: %d\n", p->convCoreByPass);
    archPRINT(1, "nnAluFunc: %d\n", p->nnAluFunc);
    if (op == kOpFullyConnected || op == kOpTensorAdd || nn) {
        archPRINT(1,
                  "coefNonZeroRatio: %.15f\ncoefCompression: %.15f\nimageCompression: %.15f\n"
                  "imageNonZeroRatio: %.15f\n\n",
                  p->coefNonZeroRatio, p->coefCompression, p->imageCompression,
                  p->imageNonZeroRatio);
        // Repeats the four ratios as raw bit patterns. Fifteen decimals can't always reproduce a
        // double, while these integers let a run be compared or replayed with exactly the same
        // values.
        archPRINT(1,
                  "coefNonZeroRatio__llu: %llu\ncoefCompression_llu: %llu\n"
                  "imageCompression_llu: %llu\nimageNonZeroRatio_llu: %llu\n\n",
                  bits(p->coefNonZeroRatio), bits(p->coefCompression), bits(p->imageCompression),
                  bits(p->imageNonZeroRatio));
        if (nn || op == kOpTensorAdd)
            archPRINT(1, "OutImageTileXSize: %d\nOutImageTileYSize: %d\nKernelsPerCore: %d\n\n",
                      p->outImageTileXSize, p->outImageTileYSize, p->kernelsPerCore);
    } else {
        // Stands in for the blank line that ends the ratio block, so the spacing is the same for
        // operators without ratios.
        archPRINT(1, "\n");
    }
    // The sp figures are shown only for operator codes 100 and 101.
    if (op == 100 || op == 101)
        archPRINT(1,
                  "\nspProgInitNumOfInstr: %d\nspProgLoopNumOfInstr: %d\n"
                  "spProgCompleteNumOfInstr: %d\nspNumberOfFlushCycle: %d\n"
                  "spPostRedistributeCycleCount: %d\nspOutputCollapseX: %d\n"
                  "spOutputCollapseY: %d\nspOutputCollapseZ: %d\nspNoOutput: %d\n\n",
                  p->spProgInitNumOfInstr, p->spProgLoopNumOfInstr, p->spProgCompleteNumOfInstr,
                  p->spNumberOfFlushCycle, p->spPostRedistributeCycleCount, p->spOutputCollapseX,
                  p->spOutputCollapseY, p->spOutputCollapseZ, p->spNoOutput);
    archPRINT(1, "kernelDDRReadBW: %llu\nInImageDDrReadBW: %llu\n", roundedBW(p->kernelDdrReadBW),
              roundedBW(p->inImageDdrReadBW));
    archPRINT(1, "AXIReadBW: %llu\nAXIWriteBW: %llu\n", roundedBW(p->axiReadBW),
              roundedBW(p->axiWriteBW));
    archPRINT(1, "KIPSRAMReadBW: %llu\nKIPSRAMWriteBW: %llu\n", roundedBW(p->kipSramReadBW),
              roundedBW(p->kipSramWriteBW));
    // Burst counts appear only when the bandwidth limit by burst is switched on in the driver
    // options.
    if (o->specificDdrLimitByBurst) {
        const auto &b = p->result.burstBytes;
        // Turns bytes into whole bursts, dropping the remainder: 1000 bytes in bursts of 64 is
        // 15.625 and prints 15. Masked and unmasked write bytes are added before the division, so
        // 100 plus 100 bytes count as 3 bursts, not 1 plus 1.
        auto count = [](double bytes, double size) { return (unsigned long long)(bytes / size); };
        archPRINT(1,
                  "\nReadBW_64B: %llu\nReadBW_128B: %llu\nReadBW_256B: %llu\n\n"
                  "WriteBW_64B: %llu\nWriteBW_128B: %llu\nWriteBW_256B: %llu\n\n",
                  count(b[APM_BURST_READ_64][0], 64), count(b[APM_BURST_READ_128][0], 128),
                  count(b[APM_BURST_READ_256][0], 256),
                  count(b[APM_BURST_MASK_WRITE_64][0] + b[APM_BURST_NONMASK_WRITE_64][0], 64),
                  count(b[APM_BURST_MASK_WRITE_128][0] + b[APM_BURST_NONMASK_WRITE_128][0], 128),
                  count(b[APM_BURST_MASK_WRITE_256][0] + b[APM_BURST_NONMASK_WRITE_256][0], 256));
    }
    archPRINT(1, "ReadBW: %llu\nWriteBW: %llu\nCycleCount: %llu\n\n", roundedBW(p->readBW),
              roundedBW(p->writeBW), roundedBW(p->cycleCount));
    if (nn) {
        // Bytes expected for reading the input image once: ratio times bytes per element times the
        // image volume. A 224 x 224 x 3 image of 8-bit data at ratio 0.5 gives 75264. The read
        // figure tested against it depends on the source buffer, AXI for 1 and DDR for 0; other
        // locations are not compared.
        const double b = p->imageCompression * (double(p->inputDataSize) / 8.0) *
                         double(p->origInImageX) * double(p->origInImageY) *
                         double(p->origInImageZ);
        if (p->srcBuf == 1 && p->axiReadBW < b)
            archPRINT(1, "WARNING: InImage AXI_SRAM bandwidth must larger than original Size!\n");
        if (p->srcBuf == 0 && p->inImageDdrReadBW < b)
            archPRINT(1, "WARNING: InImage bandwidth must larger than original Size!\n");
        // Like the two bandwidth checks, this only prints a message; the record and the rest of
        // the report are unaffected.
        if (p->coefNonZeroRatio == 0.0 && p->convCoreByPass == 0)
            archPRINT(1, "WARNING: coefNonZeroRatio should not be zero when conv bypass disabled, "
                         "please check driver or interface!\n");
    }
    archPRINT(1, "Bottleneck:%d\n\n", p->result.bottleneck);
    printArchDetail(p);
}

} // namespace

// Prints the report for ops[index] and returns 0 on every path. The operation header always
// appears; what follows depends on the target and on whether perf is given. SW work stops after
// the header, SH work gets a short block, and the rest gets the full figures. perf may be null,
// but o and ops[index] are dereferenced without a test, and perf can be modified.
int showArchPerformanceLib(const _archHAL_CHIPIDENTITY *chip, const _arch_nn_config *c,
                           const _arch_drv_option *o, const _archNN_DATABASE_FEATURE *f,
                           _archModelOpInfo **ops, uint32_t index, _arch_perf_s *perf) {
    // Only the low byte is kept, so option values that differ above it count as the same profile.
    const uint8_t profile = uint8_t(o->collectPerfType & 0xFF);
    // The configuration block is long, so it is printed only when the profile type differs from
    // the last one printed. Switching between two profiles prints it at each switch, while a run
    // of calls with one profile prints it once.
    if (profile != g_lastProfileType) {
        printConfiguration(chip, c, o, f);
        g_lastProfileType = profile;
    }
    archPRINT(1, "\n");
    archPRINT(1, "===========================\n");
    archPRINT(1, "**********Show Perf********\n");
    archPRINT(1, "===========================\n");
    const _archModelOpInfo *r = ops[index];
    // A missing layer name prints as empty text, since passing null to %s is undefined.
    archPRINT(1,
              "layer_id:%d layer_name:%s\noperation_id:%d operation_name:%s "
              "operation_target:%s\n",
              r->layer_id, r->layer_name ? r->layer_name : "", r->operation_id,
              archnneGetOperatorTypeName(r->op), archTargetName(r->target));
    archPRINT(1, "abs_op_id:%d\nuid:%d\na_id:%d\n", r->abs_op_id, r->uid, r->perf.a_id);
    archPRINT(1, "upstream_layer_num:%d upstream_opertaion_num:%d\n", r->upLayerCount,
              r->upOpCount);
    // The line above shows the full link count, but the list stops at ARCH_MAX_LINKS entries, so
    // the count can be larger than the number of rows that follow.
    for (uint32_t i = 0; i < std::min(r->upOpCount, uint32_t(ARCH_MAX_LINKS)); ++i)
        archPRINT(1,
                  "%d) upstream_operation_id:%d uptream_operation_name:%s (upstream_layer_id:%d "
                  "upstream_layer_name:%s)\n",
                  i, r->upOpIds[i], archnneGetOperatorTypeName(r->upOperators[i]), r->upLayerIds[i],
                  archGetLayerName(r->upLayerTypes[i]));
    archPRINT(1, "downstream_layer_num:%d downstream_opertaion_num:%d\n", r->downLayerCount,
              r->downOpCount);
    // Same capped listing as for the upstream links, read from the separate down arrays.
    for (uint32_t i = 0; i < std::min(r->downOpCount, uint32_t(ARCH_MAX_LINKS)); ++i)
        archPRINT(1,
                  "%d) downstream_operation_id:%d downstream_operation_name:%s "
                  "(downstream_layer_id:%d downstream_layer_name:%s)\n",
                  i, r->downOpIds[i], archnneGetOperatorTypeName(r->downOperators[i]),
                  r->downLayerIds[i], archGetLayerName(r->downLayerTypes[i]));
    // SW operations end here even if a record was passed, and SH operations end here without one.
    // Both leave before the closing banner, so a reader of the output can't rely on finding "Show
    // Perf End" after each header.
    if (r->target == ARCH_TARGET_SW || (r->target == ARCH_TARGET_SH && !perf))
        return 0;
    // Shader records use inImageX, inImageY and inImageZ as the input size and get none of the
    // size repairs done below for other targets, so the record is left unchanged.
    if (r->target == ARCH_TARGET_SH) {
        archPRINT(1,
                  "OrigInImageX: %d\nOrigInImageY: %d\nOrigInImageZ: %d\nOutImageX: %d\n"
                  "OutImageY: %d\nOutImageZ: %d\n",
                  perf->inImageX, perf->inImageY, perf->inImageZ, perf->outImageX, perf->outImageY,
                  perf->outImageZ);
        // The shader report names every on-chip location above AXI-SRAM KIP_SRAM.
        auto shName = [](uint32_t v) { return v > 1 ? "KIP_SRAM" : archBufferName(v); };
        archPRINT(1, "SrcBuf: %s\nDstBuf: %s\nKernelBuf: %s\n", shName(perf->srcBuf),
                  shName(perf->dstBuf), shName(perf->kernelBuf));
        archPRINT(1, "inputDataSize:%d\noutputDataSize: %d\n", perf->inputDataSize,
                  perf->outputDataSize);
        // Converts by truncation, unlike the full report, which rounds: 99.9 would print as 99
        // here and as 100 through roundedBW.
        archPRINT(1, "ReadBW: %llu\nWriteBW: %llu\nCycleCount: %llu\n\n",
                  (unsigned long long)perf->readBW, (unsigned long long)perf->writeBW,
                  (unsigned long long)perf->cycleCount);
        return 0;
    }
    if (perf) {
        // A zero on any one axis marks the final output size as not filled in. All three are then
        // recomputed together, replacing even those that were set.
        if (!perf->outImageX || !perf->outImageY || !perf->outImageZ) {
            // A pooling size of 0 or 1 means no pooling, so the convolution output is already the
            // final output.
            if (perf->poolingSize < 2) {
                perf->outImageX = perf->convOutX;
                perf->outImageY = perf->convOutY;
            } else {
                // A stride of 0 would divide by zero; it counts as 1.
                const uint32_t st = std::max(perf->poolingStride, 1u);
                // Integer form of ceil((in - pool) / stride) + 1, so a partly covered window at
                // the edge still yields an output. An input of 8 with pooling 3 and stride 2 gives
                // (8 + 2 - 3 - 1) / 2 + 1 = 4. The arithmetic is unsigned and expects in + stride
                // to be at least pool + 1.
                perf->outImageX = (perf->convOutX + st - perf->poolingSize - 1) / st + 1;
                perf->outImageY = (perf->convOutY + st - perf->poolingSize - 1) / st + 1;
            }
            // Pooling works within a channel, so the depth is taken over from subOutImageZ without
            // a pooling formula.
            perf->outImageZ = perf->subOutImageZ;
        }
        // The tile's output size is repaired in the same way: if either axis is 0, both are taken
        // from the pooled size.
        if (!perf->subOutImageX || !perf->subOutImageY) {
            perf->subOutImageX = perf->pooledOutX;
            perf->subOutImageY = perf->pooledOutY;
        }
        // Has to come after both repairs, because the figures print outImage and subOutImage sizes
        // directly. A null record skips this part, and the closing banner still follows.
        printOperationFigures(o, perf);
    }
    archPRINT(1, "===============================\n");
    archPRINT(1, "**********Show Perf End********\n");
    archPRINT(1, "===============================\n");
    return 0;
}
