/* libnpuplanner: the driver's layer records, the planner's operation
 * records and the per-operation result records.
 *
 * The driver fills one _archModelGraphInfo per layer operation (through
 * archPredictPerfFillLayer) and reads one _archPerfResult per operation
 * (through archGetPerfResult). _archModelOpInfo is the planner's own record;
 * callers that drive the fillers and the fusion pass themselves allocate it
 * with initArchOpInfo. Link counts above ARCH_MAX_LINKS are cut to it. */
#ifndef ARCH_GRAPH_H
#define ARCH_GRAPH_H

#include <stddef.h>
#include <stdint.h>

#include "arch_perf.h"
#include "arch_sw_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Producer and consumer links per operation. */
#define ARCH_MAX_LINKS 400

/* The driver's input record (16296 bytes). */
typedef struct _archModelGraphInfo {
    uint32_t reserved0;
    uint32_t layerId;
    uint32_t layerType; /* 1 to 49 */
    uint32_t absOpId;   /* position in the graph */
    uint32_t operationId;
    uint32_t op;
    uint32_t target;
    /* Says how many entries of the two arrays below are in use. The arrays have a fixed size, so
       the fields after them stay at the same offset whatever the count is. */
    uint32_t upLayerCount;
    uint32_t upLayerIds[ARCH_MAX_LINKS];
    uint32_t upLayerTypes[ARCH_MAX_LINKS];
    uint32_t upOpCount;
    uint32_t upOpIds[ARCH_MAX_LINKS];
    uint32_t upOperators[ARCH_MAX_LINKS];
    /* Has no counterpart on the consumer side of this record. It moves downLayerCount to 6436 +
       1600 = 8036, so it has to keep its space even in the modes that do not use it. */
    uint32_t upPositions[ARCH_MAX_LINKS]; /* V1.5 mode only */
    uint32_t downLayerCount;
    uint32_t downLayerIds[ARCH_MAX_LINKS];
    uint32_t downLayerTypes[ARCH_MAX_LINKS];
    uint32_t downOpCount;
    uint32_t downOpIds[ARCH_MAX_LINKS];
    uint32_t downOperators[ARCH_MAX_LINKS];
    /* The number in the name is the byte offset. The gap is as large as one link array, 400 words,
       and ends at 14444 + 1600 = 16044, where inX starts. */
    uint8_t reserved14444[1600];
    uint32_t inX, inY, inZ;
    uint32_t outX, outY, outZ; /* NN in driver mode: the engine's input X, Y */
    uint8_t reserved16068[12];
    uint32_t nnOutX, nnOutY, nnOutZ;
    uint32_t kernelX, kernelY, kernelZ;
    uint32_t poolingSize, poolingStride;
    uint32_t deconvStride; /* Excel mode */
    uint32_t inBits, outBits, kernelBits;
    uint32_t inFloat, outFloat; /* 1: floating point */
    uint32_t strideX, strideY;
    uint32_t excelWord16144;
    int32_t xOffset, yOffset;
    uint32_t kernelBufHint;
    /* Starts at 16160, a multiple of 8, so no hidden padding comes before the doubles. A single
       word added or removed above would break that alignment and shift the rest of the record. */
    double coefNonZeroRatio, coefCompression, imageCompression, imageNonZeroRatio;
    uint32_t excelWords[6];
    uint32_t reserved16216;
    /* Ends the record exactly: 16220 + 19 * 4 = 16296, again a multiple of 8, so there is no tail
       padding. */
    uint32_t manualTiling[19];
} _archModelGraphInfo;

/* The planner's record of one operation. */
typedef struct _archModelOpInfo {
    uint32_t leadWord; /* never written by the fillers */
    uint32_t abs_op_id, uid, layer_id;
    /* A pointer, so the size of this record depends on the platform. The layout checks at the end
       of the header cover the two driver records and not this one. */
    const char *layer_name;
    uint32_t operation_id;
    uint32_t upLayerCount, upOpCount;
    /* The twelve link arrays of this record take 12 * 1600 = 19200 bytes, so 100 operations need
       about 1.9 MB for links alone. Allocate these records on the heap rather than the stack. */
    int32_t upOpIds[ARCH_MAX_LINKS];
    uint32_t upOperators[ARCH_MAX_LINKS];
    int32_t upLayerIds[ARCH_MAX_LINKS];
    /* Signed because -1 marks a link without a producer; test for it before using an entry as an
       index. The driver's record holds the same field unsigned. */
    int32_t upPositions[ARCH_MAX_LINKS]; /* producer index, -1 none */
    uint32_t upLayerTypes[ARCH_MAX_LINKS];
    uint32_t downLayerCount, downOpCount;
    int32_t downOpIds[ARCH_MAX_LINKS];
    uint32_t downOperators[ARCH_MAX_LINKS];
    int32_t downLayerIds[ARCH_MAX_LINKS];
    int32_t downPositions[ARCH_MAX_LINKS];
    uint32_t downLayerTypes[ARCH_MAX_LINKS];
    uint32_t op, target;
    uint32_t inX, inY, inZ;
    uint32_t engInX, engInY, outX, outY;
    uint32_t savedEngInX, savedOutX;
    uint32_t strideX, strideY;
    uint32_t kernelX, kernelY, kernelZ;
    uint32_t rowsFactor, widthFactor;
    uint32_t outZ, savedOutZ, fillOutZ;
    uint32_t poolingSize, poolingStride, deconvStride;
    int32_t padX, padY, pad2[2];
    uint32_t inBits, outBits, kernelBits;
    uint8_t nnFill;
    uint8_t reserved0[3];
    uint32_t inType, outType, kernelType; /* OpenVX type codes */
    uint32_t coreCount;
    /* Embedded by value, 4640 bytes, so copying an operation record also copies its cost inputs
       and results, including the calculated flag that stops a second calculation. */
    _arch_perf_s perf;
    uint32_t subImageX, subImageY, pooledOutX, pooledOutY, pool3Flag, kernelBufHint;
    /* The three labels and the reserved byte fill one word, which keeps kernelPixels aligned
       without hidden padding. */
    uint8_t srcLabel, dstLabel, kernelLabel; /* ARCH_BUF_* */
    uint8_t reserved1;
    uint32_t kernelPixels, outBufBefore, tilingValue;
    int32_t segment;
    uint32_t upPosCount, downPosCount;
    int32_t upPositionsCopy[ARCH_MAX_LINKS];
    int32_t downPositionsCopy[ARCH_MAX_LINKS];
} _archModelOpInfo;

/* One operation's result (704 bytes). */
typedef struct _archPerfResult {
    uint32_t convOutX, tileY, tileZ;
    uint32_t outImageTileXSize, outImageTileYSize, kernelsPerCore;
    /* An integer here, while the performance record keeps cycles and byte counts as doubles, so
       fractions are lost on the way to the driver. Six words come before it, which puts it at
       offset 24. */
    uint64_t cycleCount;
    uint64_t readBW, writeBW, axiReadBW, axiWriteBW, kernelDdrReadBW, inImageDdrReadBW;
    uint32_t cacheSpace, flushWait, trspILChl_in, trspILChl_out;
    uint32_t pool3Flag, poolingStride[2];
    uint32_t outBufBefore;
    uint32_t reservedCacheB, imageIdealCacheSizeInPixel, archModelKernelSize;
    /* Whole words here, but single bytes in the performance record, so these locations have to be
       converted one by one and cannot be copied as a block. */
    uint32_t srcBuf, dstBuf, kernelBuf;
    uint32_t bottleneck, recostBottleneck;
    double kernelCachePercentage, kernelCacheCached, kernelCacheOut2;
    uint64_t zero[3];
    double afterOverall;
    uint32_t leadWord;
    /* Takes the four bytes that would otherwise be padding before the doubles at 208; reserved524
       does the same before burstBytes at 528. */
    uint32_t reserved204;
    double components[37];
    uint32_t bottlenecks[5];
    uint32_t reserved524;
    double burstBytes[9];
    double burstTotals[9];
    double lpReadCC, lpWriteCC;
    uint32_t afterResult[2];
    /* Brings the size to 704. The fields before it end at 696, already a multiple of 8, so the
       language would add no tail padding and the record would be 8 bytes short. */
    uint8_t reserved696[8];
} _archPerfResult;

/* The returned pointer array carries no length, so keep count and hand the same value to
   deInitArchOpInfo. */
void **initArchOpInfo(uint32_t count);
void deInitArchOpInfo(void **array, uint32_t count);
int32_t *initOptimizeGraphInfo(uint32_t count);
void deInitOptimizeGraphInfo(int32_t *array);
int archFillOpInfo(_archModelOpInfo **ops, _archModelGraphInfo **graphs,
                   const _arch_nn_config *nnConfig, uint32_t count);
/* The record is an untyped pointer to an _archModelGraphInfo, so the compiler cannot catch a wrong
   type. The benchmark sets layerRecords, layerCount and perfResults in the context before it fills
   indices 0 to layers - 1. */
int archPredictPerfFillLayer(_archSwLibContext *ctx, const void *record, uint32_t index);
/* out is untyped too and must have room for a whole _archPerfResult, 704 bytes. */
int archGetPerfResult(_archSwLibContext *ctx, uint32_t index, void *out);
/* Returns 0 on success. It can be called again on the same filled context; the benchmark does so
   1,000 times without refilling the layers. */
int archPredictPerfAnalysing(_archSwLibContext *ctx);
/* Predicts the graph ops[0..count): splits over the cores, costs every
 * operation into its performance record. Null configuration pointers are
 * taken from the process-wide context. 0, or -1 when the graph cannot be
 * predicted (more than 100 operations, no configuration or no memory).
 * The caller's configuration keeps its KIP-SRAM size. */
int archPredictPerf(void *apmModel, _archModelOpInfo **ops, uint32_t count,
                    _arch_nn_config *nnConfig, _arch_drv_option *drvOption,
                    _archNN_DATABASE_FEATURE *dbFeature, _archHAL_CHIPIDENTITY *chipIdentity);
/* The count is passed by pointer and may be changed by the pass, so save the original value first:
   the recovery call below asks for it as fullCount. */
int optimizeGraph(_archModelOpInfo **ops, uint32_t *countInOut, int32_t *newToOld,
                  int32_t *oldToNew, int32_t *absIds);
/* Reads oldToNew and absIds as constant inputs, so both arrays from optimizeGraph must be kept
   until this call. */
int optimizeGraph_recoverPosition(_archModelOpInfo **ops, const int32_t *oldToNew,
                                  uint32_t fullCount, uint32_t *countOut, const int32_t *absIds);

#ifdef __cplusplus
}
/* These checks sit inside the C++ branch, so a C build does not run them. The same 16296 is also
   written in ARCH_GRAPH_INFO_BYTES; change both together. */
static_assert(sizeof(_archModelGraphInfo) == 16296, "layer record size");
static_assert(offsetof(_archModelGraphInfo, upLayerIds) == 32, "layer record layout");
/* Follows from 400 links of 4 bytes: 32 + 1600 = 1632. Changing ARCH_MAX_LINKS therefore fails
   this check and breaks the driver's layout. */
static_assert(offsetof(_archModelGraphInfo, upLayerTypes) == 1632, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, upOpCount) == 3232, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, upOperators) == 4836, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, upPositions) == 6436, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, downLayerCount) == 8036, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, downOpCount) == 11240, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, downOperators) == 12844, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, inX) == 16044, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, outX) == 16056, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, nnOutX) == 16080, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, kernelX) == 16092, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, poolingSize) == 16104, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, deconvStride) == 16112, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, inBits) == 16116, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, inFloat) == 16128, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, strideX) == 16136, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, excelWord16144) == 16144, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, xOffset) == 16148, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, kernelBufHint) == 16156, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, coefNonZeroRatio) == 16160, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, imageNonZeroRatio) == 16184, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, excelWords) == 16192, "layer record layout");
static_assert(offsetof(_archModelGraphInfo, manualTiling) == 16220, "layer record layout");
static_assert(sizeof(_archPerfResult) == 704, "result record size");
static_assert(offsetof(_archPerfResult, cycleCount) == 24, "result record layout");
static_assert(offsetof(_archPerfResult, cacheSpace) == 80, "result record layout");
static_assert(offsetof(_archPerfResult, pool3Flag) == 96, "result record layout");
static_assert(offsetof(_archPerfResult, outBufBefore) == 108, "result record layout");
static_assert(offsetof(_archPerfResult, srcBuf) == 124, "result record layout");
static_assert(offsetof(_archPerfResult, bottleneck) == 136, "result record layout");
static_assert(offsetof(_archPerfResult, kernelCachePercentage) == 144, "result record layout");
static_assert(offsetof(_archPerfResult, zero) == 168, "result record layout");
static_assert(offsetof(_archPerfResult, afterOverall) == 192, "result record layout");
static_assert(offsetof(_archPerfResult, leadWord) == 200, "result record layout");
/* 37 doubles from here end at 208 + 296 = 504, where bottlenecks starts, so the number of
   components cannot change without moving the rest of the record. */
static_assert(offsetof(_archPerfResult, components) == 208, "result record layout");
static_assert(offsetof(_archPerfResult, bottlenecks) == 504, "result record layout");
static_assert(offsetof(_archPerfResult, burstBytes) == 528, "result record layout");
static_assert(offsetof(_archPerfResult, burstTotals) == 600, "result record layout");
static_assert(offsetof(_archPerfResult, lpReadCC) == 672, "result record layout");
static_assert(offsetof(_archPerfResult, afterResult) == 688, "result record layout");
#endif

#endif
