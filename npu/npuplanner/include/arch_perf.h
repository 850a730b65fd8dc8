/* libnpuplanner: the per-operation performance record.
 *
 * One accelerator operation's description (inputs, filled by the graph code
 * or by the driver) and its predicted results (outputs, written by
 * archCalculateArchPerf). All words are 32-bit unless typed otherwise;
 * reserved areas are kept zero and never read. Sizes are elements unless a
 * field says bytes; cycles and byte counts are doubles. */
#ifndef ARCH_PERF_H
#define ARCH_PERF_H

#include <stddef.h>
#include <stdint.h>

#include "apm_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operation targets. */
enum {
    ARCH_TARGET_SH = 1,
    ARCH_TARGET_NN = 2,
    ARCH_TARGET_TP = 3,
    ARCH_TARGET_SW = 4,
    ARCH_TARGET_SC = 5,
    ARCH_TARGET_NBG = 6
};

/* Buffer locations of srcBuf, src2Buf, dstBuf and kernelBuf. */
enum { ARCH_BUF_DDR = 0, ARCH_BUF_AXI_SRAM = 1, ARCH_BUF_KIP_SRAM = 2 };

/* Cache modes. */
enum { ARCH_CACHE_NONE = 0, ARCH_CACHE_PARTIAL = 1, ARCH_CACHE_FULL = 2, ARCH_CACHE_STREAM = 3 };

typedef struct _arch_perf_s {
    uint32_t kernelX, kernelY, kernelZ; /* depth-wise: kernelZ 1 becomes subOutImageZ */
    uint32_t origInImageX, origInImageY, origInImageZ;
    uint32_t inImageX, inImageY, inImageZ;
    uint32_t subOutImageX, subOutImageY, subOutImageZ;
    uint32_t origConvInX; /* 0: inImageX */
    uint32_t reserved0;
    uint32_t origOutImageZ; /* 0: subOutImageZ */
    uint32_t strideX, strideY;
    uint32_t inputDataSize, kernelDataSize, outputDataSize; /* bits */
    uint32_t poolingSize, poolingStride;                    /* 1: none; normalised on entry */
    int32_t xOffset, yOffset, xOffsetEnd, yOffsetEnd;
    uint32_t padLeft, padTop, padRight, padBottom; /* 4 bits used */
    uint32_t inputFormat, outputFormat, kernelFormat;
    uint32_t numUsedNNCores, convOutFifoDepth; /* outputs */
    uint32_t kernelSize;                       /* compressed kernel bytes */
    uint32_t pooledOutX, pooledOutY, pool3Flag;
    uint32_t nextKernelY, nextKernelX, nextPool3Flag;
    uint32_t flushWait; /* 1 flush and wait, 2 wait only */
    uint32_t inSIXRefined, inSIYRefined, inImageStride, inImageSlice, outImageStride, outImageSlice,
        interleaveMode; /* outputs */
    uint32_t wordSize;
    uint32_t altKernelX, altKernelY, altKernelZ, altInImageX, altInImageY; /* recordMode 1 */
    uint32_t altParam0, altParam1, altParam2, altParam3;
    uint32_t inputFormatCode, kernelFormatCode, outputFormatCode; /* recordMode 1 */
    uint8_t reserved1[12];
    int32_t altXOffset, altYOffset, altXOffsetEnd, altYOffsetEnd;
    uint8_t srcBuf, src2Buf, dstBuf; /* ARCH_BUF_* */
    uint8_t reserved2[2];
    uint8_t kernelBuf;
    uint8_t reserved3[2];
    int32_t cacheSpace, cacheSpace2; /* bytes; -1: the KIP-SRAM size less 2048 */
    uint32_t trspILChl_in, trspILChl_out;
    uint32_t swtRecost, recostBwFlag;
    double recostCycles;
    double recostBandwidth[8];
    uint32_t bottleneck, recostBottleneck;
    uint32_t convOutX, convOutY;
    uint32_t outImageX, outImageY, outImageZ;
    uint32_t kernelCacheMode, imageCacheMode, outImageCacheMode; /* ARCH_CACHE_* */
    double kernelCachePercentage, kernelCacheOut1, kernelCacheOut2;
    uint8_t reserved4[4];
    int32_t imageIdealCacheSizeInPixel;
    uint32_t archModelKernelSize;
    uint32_t givenOutStride, givenOutSlice;  /* 0: none */
    uint32_t reservedCacheA, reservedCacheB; /* KIP-SRAM bytes held back */
    uint32_t givenRecostFlag;
    int32_t kernelCacheBytes, kernelCacheRatioInput;
    uint32_t givenInStride, givenInSlice; /* bytes; 0: none */
    uint32_t fastXDP3;
    uint8_t reserved5[4];
    uint32_t splitXOverlapIn, splitXOverlapOut;
    double coefNonZeroRatio, coefCompression, imageCompression, imageNonZeroRatio;
    uint8_t reserved6[1032];
    uint8_t tileMode; /* 5: use the stored tiles and kernels per core */
    uint8_t reserved7[3];
    uint32_t kernelsPerCore, outImageTileXSize, outImageTileYSize, resultInterleaveMode,
        resultCores;
    double cycleCount, readBW, writeBW, axiReadBW, axiWriteBW, kernelDdrReadBW, inImageDdrReadBW,
        kipSramReadBW, kipSramWriteBW;
    uint32_t bwFlag;
    uint8_t reserved8[4];
    double macCount;
    uint8_t reserved9[224];
    uint32_t op, target; /* written at the end of every calculation */
    uint32_t profileKernelsPerCore, profileTileX, profileTileY;
    uint32_t manualTiling[10];
    uint32_t profileInStride, profileInSlice, profileOutStride, profileOutSlice;
    uint32_t manualSplitX, manualSplitZ;
    uint32_t calculated; /* 1: not calculated again */
    uint8_t reserved10[4];
    uint32_t allSibling1x1, single1x1, inDdrAlignCheck, outDdrAlignCheck, downAllSibling1x1,
        sliceAlignUnit, inKipAlign, outKipAlign, alignLast;
    _apm_out_result result; /* copy of the cost model's result */
    uint8_t reserved11[8];
    uint32_t dimOfSplitX, dimOfSplitZ, upSplitX, upSplitZ;
    uint32_t minInImageStride;
    uint8_t reserved12[4];
    uint32_t nnAluFunc;
    uint32_t spProgInitNumOfInstr, spProgCompleteNumOfInstr, spProgLoopNumOfInstr,
        spNumberOfFlushCycle, spPostRedistributeCycleCount;
    uint8_t spOutputCollapseX, spOutputCollapseY, spOutputCollapseZ, spNoOutput;
    uint32_t spExtraWordA, spExtraWordB;
    uint32_t convCoreByPass;
    uint32_t commandCount;
    uint32_t deconvStride;
    uint32_t recordMode; /* 1: the alt* fields and type codes are read */
    uint32_t a_id;       /* operation index + 1 */
    uint32_t perfFlags;  /* bit 0 addressing, bit 3 HwDepthWise, bit 4 Depth2Space */
    uint8_t reserved13[4];
} _arch_perf_s;

#ifdef __cplusplus
}
static_assert(offsetof(_arch_perf_s, origConvInX) == 48, "perf record layout");
static_assert(offsetof(_arch_perf_s, recostCycles) == 312, "perf record layout");
static_assert(offsetof(_arch_perf_s, kernelCachePercentage) == 424, "perf record layout");
static_assert(offsetof(_arch_perf_s, coefNonZeroRatio) == 512, "perf record layout");
static_assert(offsetof(_arch_perf_s, tileMode) == 1576, "perf record layout");
static_assert(offsetof(_arch_perf_s, cycleCount) == 1600, "perf record layout");
static_assert(offsetof(_arch_perf_s, op) == 1912, "perf record layout");
static_assert(offsetof(_arch_perf_s, result) == 2040, "perf record layout");
static_assert(offsetof(_arch_perf_s, dimOfSplitX) == 4552, "perf record layout");
static_assert(sizeof(_arch_perf_s) == 4640, "perf record size");
#endif

#endif
