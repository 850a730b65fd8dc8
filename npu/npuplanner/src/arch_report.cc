// Performance reports: the name tables, the component breakdown of a
// costed record and the NN command dump.
#include "arch_report.h"

#include <iterator>

#include "arch_limits_v9.h"

namespace {

struct OperatorName {
    uint32_t code;
    const char *name;
};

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

const char *const kTargetNames[] = {
    "VXNNE_OPERATION_TARGET_SH", "VXNNE_OPERATION_TARGET_NN", "VXNNE_OPERATION_TARGET_TP",
    "VXNNE_OPERATION_TARGET_SW", "VXNNE_OPERATION_TARGET_SC", "VXNNE_OPERATION_TARGET_NBG",
};

const char *const kCacheModeNames[] = {
    "VXNNE_SRAM_CACHE_MODE_NONE",
    "VXNNE_SRAM_CACHE_MODE_PARTIAL_CACHE",
    "VXNNE_SRAM_CACHE_MODE_FULL_CACHE",
    "VXNNE_SRAM_CACHE_MODE_STREAM_CACHE",
};

// The cost model's bottleneck index space.
const char *const kBottleneckNames[] = {
    "COMPUTE",
    "COEF_DECODE",
    "DQ_ARB",
    "XBAR",
    "KIP_SRAM_RD",
    "KIP_SRAM_WR",
    "AXI_BUS",
    "AXI_SRAM",
    "DDRRead",
    "DDRWrite",
    "DDR",
    "INTERNAL_WRITE",
    "KERNEL_READ",
    "IMAGE_READ",
    "INTERNAL_KERNEL_READ",
    "Rd_Arb",
    "USC_CONTROLLER",
    "LP_WRITE",
    "LP_READ",
    "KIP_SRAM_TT",
    "BURST_COLLECTOR",
    "USC_BANK_READ",
    "INTER_CONNECT",
    "NN_SWITCH",
    "STREAM",
    "CONV_INTERFACE",
    "AXI_TOTAL",
    "DDRR_COMBINE_BURST",
    "DDRW_COMBINE_BURST",
    "SLOW_INTERNAL_WRITE",
    "SLOW_COMPUTE",
    "IMG_REQ_PUSH",
    "Transpose",
};

// Number of NN command dumps printed so far.
uint32_t g_nnCommandCounter = 0;
constexpr uint32_t kNNCommandWords = 32;

} // namespace

const char *archnneGetOperatorTypeName(uint32_t op) {
    for (const OperatorName &n : kOperatorNames)
        if (n.code == op)
            return n.name;
    return "unkown operation type";
}

const char *archTargetName(uint32_t target) {
    return target >= 1 && target <= std::size(kTargetNames) ? kTargetNames[target - 1]
                                                            : "unkown operation target";
}

const char *archCacheModeName(uint32_t mode) {
    return mode < std::size(kCacheModeNames) ? kCacheModeNames[mode] : "unkown cache mode";
}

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

const char *archBottleneckName(uint32_t index) {
    return index < std::size(kBottleneckNames) ? kBottleneckNames[index] : "?";
}

void printArchDetail(const _arch_perf_s *perf) {
    const _apm_out_result &r = perf->result;
    archPRINT(1, "Bottleneck : [%d]%s\n\n", r.bottleneck, archBottleneckName(r.bottleneck));
    archPRINT(1, "Arch Detail is:\n");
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
    if (isNNTranspose(perf->target, perf->op))
        archPRINT(1, "CommandCount: %u\n", perf->commandCount);
    const _arch_drv_option *o = g_archContext.drvOption;
    const _arch_nn_config *c = g_archContext.nnConfig;
    if (o && c && (o->optionFlags & 1)) {
        const double z =
            (g_archContext.dbFeature && g_archContext.dbFeature->zdp3Enabled) ? 3.0 : 1.0;
        const double lanes = perf->cycleCount * c->NumNNCores * c->LanesPerConv * c->numOfNN * z;
        // A record that was never costed has no utilisation.
        const double util = lanes != 0.0 ? 100.0 * archGetMac(perf) / lanes : 0.0;
        archPRINT(1, "MAC: %lld, MACU: %.2f %%\n", (long long)perf->macCount, util);
    }
}

extern "C" TLM_EXPORT void archBottleneckDetail(void *perf) {
    if (perf)
        printArchDetail(static_cast<const _arch_perf_s *>(perf));
}

extern "C" TLM_EXPORT void archShowNNCommand(uint32_t mode, uint32_t count, const uint32_t *words) {
    if (count == 0 || mode != 2 || !words)
        return;
    archPRINT(1, "===============================\n");
    archPRINT(1, "****** %d NN Command [%d] ******\n", g_nnCommandCounter++, count);
    archPRINT(1, "===============================\n");
    for (uint64_t w = 0; w < uint64_t(count) * kNNCommandWords; ++w) {
        archPRINT(1, "0x%08x ", words[w]);
        if (w % 8 == 7)
            archPRINT(1, "\n");
    }
    archPRINT(1, "===============================\n");
    archPRINT(1, "******* NN Command End *******\n");
    archPRINT(1, "===============================\n");
}
