// Layer records and operation records: allocation, the driver-mode filler,
// producer and consumer links, sibling flags, the fusion pass and its
// inverse, the whole-graph entry and the per-operation results.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "arch_graph_internal.h"

namespace {

// Turns the caller's layer records into operation records, links them into a graph, and moves the
// predicted costs back out. archPredictPerfAnalysing runs the chain: a filler chosen by fillMode,
// then archPredictPerf, then archFillPerfResult. The fillers set producer positions;
// archUpdateUpDownLayerInfo and rebuildConsumers derive consumer lists from them. optimizeGraph
// packs fused records towards the front and notes the moves in two maps, and
// optimizeGraph_recoverPosition uses one of them to spread the records out again. Link lists hold
// at most ARCH_MAX_LINKS entries, and a position of -1 means no record.
uint32_t clampLinks(uint32_t n) {
    return std::min<uint32_t>(n, ARCH_MAX_LINKS);
}

// OpenVX type code of an element of `bits` bits.
uint32_t typeCode(uint32_t bits, uint32_t isFloat, bool wide32) {
    // The codes are 3 for VX_TYPE_UINT8, 4 for VX_TYPE_INT16, 15 for VX_TYPE_FLOAT16, 6 for
    // VX_TYPE_INT32 and 10 for VX_TYPE_FLOAT32. An 8-bit element gets 3 whatever isFloat says, and
    // a width outside 8, 16 and 32 gives 0.
    switch (bits) {
    case 8:
        return 3;
    case 16:
        return isFloat == 1 ? 15 : 4;
    case 32:
        return wide32 ? (isFloat == 1 ? 10 : 6) : 0;
    default:
        return 0;
    }
}

uint32_t coresFor(const _arch_nn_config *c, uint32_t type) {
    if (type == 4)
        return c->NumNNCoresInt16;
    if (type == 15)
        return c->NumNNCoresFloat16;
    return c->NumNNCores;
}

// Rounds the pooled size up after taking off flag, which the fillers set for pooling of size 3.
// For size 113 and stride 2 the result is 57 without the flag and 56 with it. A stride of 0 gives
// 0 instead of a division by zero.
uint32_t pooledSize(uint32_t size, uint32_t flag, uint32_t stride) {
    if (stride == 0)
        return 0;
    return uint32_t(ceil((double(size) - double(flag)) / double(stride)));
}

} // namespace

// Type 1 is the first name, so the index is type - 1: type 3 gives "TensorScale", while 0 and 50
// give "Unknown". The strings are static; records store the pointer and must not free it.
const char *archGetLayerName(uint32_t type) {
    static const char *const kNames[] = {"ConvolutionReluPoolingLayer",
                                         "ConvolutionReluPoolingLayer2",
                                         "TensorScale",
                                         "ConvolutionReluLayer",
                                         "SoftmaxLayer",
                                         "SoftMax2",
                                         "PoolingLayer",
                                         "PoolingLayer2",
                                         "DepthwiseConvolutionLayer",
                                         "ConvolutionLayer",
                                         "FullyConnectedLayer",
                                         "FullyConnectedReluLayer",
                                         "ActivationLayer",
                                         "LeakyReluLayer",
                                         "PReluLayer",
                                         "RpnLayer",
                                         "ROIPoolLayer",
                                         "ROIPoolReluLayer",
                                         "ConcatLayer",
                                         "ReorgLayer",
                                         "ReorgLayer2",
                                         "DeConvolutionLayer",
                                         "NormalizationLayer",
                                         "L2NormalizeLayer",
                                         "BatchNormalizationLayer",
                                         "TensorAdd",
                                         "TensorSub",
                                         "TensorMul",
                                         "TensorDiv",
                                         "TensorTranspose",
                                         "TensorReduceSum",
                                         "TensorPadOperation",
                                         "TensorPadOperation2",
                                         "TensorCopy",
                                         "TensorReverse",
                                         "TensorMean",
                                         "TensorSqueeze",
                                         "TensorStrideSlice",
                                         "TensorRounding",
                                         "HashLUT",
                                         "LSHProjection",
                                         "Reshape",
                                         "LUT2",
                                         "NormalizationLayer2",
                                         "AdapterLayer",
                                         "YUV2RGBScale",
                                         "_LSTM_LAYER",
                                         "ConvolutionReluPoolingAddLayer2",
                                         "ConvolutionReluPoolingMultiplyLayer2"};
    // Guards the bound in the next line: a name added or removed without changing 49 stops the
    // build. The order is not checked, and a name inserted in the middle shifts the types after
    // it.
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == 49, "49 layer types");
    return (type >= 1 && type <= 49) ? kNames[type - 1] : "Unknown";
}

// Allocates count zeroed operation records behind a pointer array. The fillers rely on the zeros,
// since they do not write the link counts of records whose target they skip. Release with
// deInitArchOpInfo and the same count.
extern "C" TLM_EXPORT void **initArchOpInfo(uint32_t count) {
    void **array = static_cast<void **>(calloc(count ? count : 1, sizeof(void *)));
    bool ok = array != nullptr;
    for (uint32_t i = 0; ok && i < count; ++i) {
        array[i] = calloc(1, sizeof(_archModelOpInfo));
        ok = array[i] != nullptr;
    }
    if (!ok) {
        deInitArchOpInfo(array, count);
        archPRINT(1, "ERROR: initArchOpInfo() return out-of-memory\n");
        return nullptr;
    }
    return array;
}

extern "C" TLM_EXPORT void deInitArchOpInfo(void **array, uint32_t count) {
    if (!array)
        return;
    for (uint32_t i = 0; i < count; ++i)
        free(array[i]);
    free(array);
}

// Allocates a position map for optimizeGraph. Entries start at -1, which means that the old record
// has no new position; optimizeGraph writes only the entries it maps, so a map used a second time
// would need resetting.
extern "C" TLM_EXPORT int32_t *initOptimizeGraphInfo(uint32_t count) {
    int32_t *array = static_cast<int32_t *>(malloc(sizeof(int32_t) * (count ? count : 1)));
    if (!array) {
        archPRINT(1, "ERROR: initArchOpInfo() return out-of-memory\n");
        return nullptr;
    }
    std::fill(array, array + count, -1);
    g_archContext.fillMode = 3;
    return array;
}

extern "C" TLM_EXPORT void deInitOptimizeGraphInfo(int32_t *array) {
    free(array);
}

// Driver-mode filler. Every input record k fills operation record k (SH, SW
// and other targets only get their identity and geometry words), so record
// positions and the producer positions found in the mapping table agree.
extern "C" TLM_EXPORT int archFillOpInfo(_archModelOpInfo **ops, _archModelGraphInfo **graphs,
                                         const _arch_nn_config *c, uint32_t count) {
    if (!ops || !graphs || !c)
        return -1;
    struct Key {
        uint32_t operationId, layerId;
    };
    std::vector<Key> map;
    // resize may throw; the exception is turned into -1 here so that it does not reach a C caller.
    try {
        map.resize(count);
    } catch (...) {
        archPRINT(1, "allocate mapping table failed.\n");
        return -1;
    }
    for (uint32_t k = 0; k < count; ++k)
        map[k] = {graphs[k]->operationId, graphs[k]->layerId};
    // Returns the first position below limit with both ids, or -1. Producers are searched with
    // limit j, so only records before the current one count; consumers are searched with count,
    // since they may stand anywhere.
    auto find = [&](uint32_t opId, uint32_t layerId, uint32_t limit) -> int32_t {
        for (uint32_t m = 0; m < limit; ++m)
            if (map[m].operationId == opId && map[m].layerId == layerId)
                return int32_t(m);
        return -1;
    };
    if (count)
        ops[0]->perf.allSibling1x1 = 0;
    const bool wide32 = true;
    for (uint32_t j = 0; j < count; ++j) {
        const _archModelGraphInfo *g = graphs[j];
        _archModelOpInfo *r = ops[j];
        r->segment = -1;
        r->abs_op_id = g->absOpId;
        r->layer_id = g->layerId;
        r->layer_name = archGetLayerName(g->layerType);
        r->operation_id = g->operationId;
        r->op = g->op;
        r->target = g->target;
        r->kernelX = g->kernelX;
        r->kernelY = g->kernelY;
        r->kernelZ = g->kernelZ;
        r->poolingSize = g->poolingSize;
        r->poolingStride = g->poolingStride;
        r->inBits = g->inBits;
        r->outBits = g->outBits;
        r->kernelBits = g->kernelBits;
        r->inType = typeCode(g->inBits, g->inFloat, wide32);
        r->outType = typeCode(g->outBits, g->outFloat, wide32);
        r->kernelType = typeCode(g->kernelBits, g->inFloat, wide32);
        r->inX = g->inX;
        r->inY = g->inY;
        r->inZ = g->inZ;
        r->srcLabel = ARCH_BUF_AXI_SRAM;
        r->dstLabel = ARCH_BUF_AXI_SRAM;
        r->kernelLabel = ARCH_BUF_KIP_SRAM;
        r->strideX = g->strideX;
        r->strideY = g->strideY;
        // In this branch the engine works on the input image as given. Pooling on TP measures the
        // pooled size from the input, other operations measure it from the output.
        if (g->target == ARCH_TARGET_TP || g->op == kOpFullyConnected) {
            r->engInX = g->inX;
            r->engInY = g->inY;
            r->outX = g->outX;
            r->outY = g->outY;
            r->outZ = g->outZ;
            r->nnFill = 0;
            const bool pooling = g->target == ARCH_TARGET_TP && g->op == kOpPooling;
            r->subImageX = pooling ? g->inX : g->outX;
            r->subImageY = pooling ? g->inY : g->outY;
        } else if (g->target == ARCH_TARGET_NN) {
            // On NN the engine size and the image to be pooled come from outX and outY, while the
            // record's own output comes from the nnOut fields. With outX 112, pooling size 3 and
            // stride 2, pooledOutX becomes ceil(111 / 2) = 56.
            r->engInX = g->outX;
            r->engInY = g->outY;
            r->outX = g->nnOutX;
            r->outY = g->nnOutY;
            r->outZ = g->nnOutZ;
            r->subImageX = r->engInX;
            r->subImageY = r->engInY;
            r->nnFill = 1;
        } else {
            // Records for other targets stop here with their link counts still zero, though other
            // records can still point at their positions.
            continue;
        }
        r->padX = -g->xOffset;
        r->padY = -g->yOffset;
        r->fillOutZ = r->outZ;
        r->rowsFactor = r->widthFactor = 1;
        r->pool3Flag = g->poolingSize == 3;
        r->pooledOutX = pooledSize(r->subImageX, r->pool3Flag, g->poolingStride);
        r->pooledOutY = pooledSize(r->subImageY, r->pool3Flag, g->poolingStride);
        r->coreCount = coresFor(c, r->inType);
        r->upLayerCount = clampLinks(g->upLayerCount);
        r->upOpCount = clampLinks(g->upOpCount);
        r->downLayerCount = clampLinks(g->downLayerCount);
        r->downOpCount = clampLinks(g->downOpCount);
        r->upPosCount = r->upOpCount;
        r->downPosCount = r->downOpCount;

        for (uint32_t u = 0; u < r->upOpCount; ++u) {
            r->upOpIds[u] = int32_t(g->upOpIds[u]);
            r->upOperators[u] = g->upOperators[u];
            r->upLayerIds[u] = int32_t(g->upLayerIds[u]);
            r->upLayerTypes[u] = g->upLayerTypes[u];
            r->upPositions[u] = r->upPositionsCopy[u] = find(g->upOpIds[u], g->upLayerIds[u], j);
        }
        // With no producer the count is 0, but entry 0 is set to -1 all the same, because a zeroed
        // entry would read as position 0.
        if (r->upOpCount == 0)
            r->upPositions[0] = r->upPositionsCopy[0] = -1;

        // appended packs the consumers that were found to the front of downPositionsCopy. Three
        // consumers of which the first is found at 5, the second not at all and the third at 7
        // leave 5, 7, -1 in the copy and downPosCount at 2. The count does not drop below 1 this
        // way.
        uint32_t appended = 0;
        for (uint32_t d = 0; d < r->downOpCount; ++d) {
            r->downOpIds[d] = int32_t(g->downOpIds[d]);
            r->downOperators[d] = g->downOperators[d];
            r->downLayerIds[d] = int32_t(g->downLayerIds[d]);
            r->downLayerTypes[d] = g->downLayerTypes[d];
            const int32_t pos = find(g->downOpIds[d], g->downLayerIds[d], count);
            r->downPositions[d] = pos;
            if (pos >= 0)
                r->downPositionsCopy[appended++] = pos;
            else if (r->downPosCount > 1)
                --r->downPosCount;
        }
        if (r->downOpCount == 0) {
            r->downPositions[0] = r->downPositionsCopy[0] = -1;
        } else if (appended < r->downOpCount) {
            r->downPositions[appended] = r->downPositionsCopy[appended] = -1;
        }

        r->perf.coefNonZeroRatio = g->coefNonZeroRatio;
        r->perf.coefCompression = g->coefCompression;
        r->perf.imageCompression = g->imageCompression;
        r->perf.imageNonZeroRatio = g->imageNonZeroRatio;
        r->kernelBufHint = g->kernelBufHint;
        if (g->target == ARCH_TARGET_NN && !(g->kernelX == 1 && g->kernelY == 1))
            r->perf.allSibling1x1 = 0;
    }
    return 0;
}

namespace {
// The Excel-mode filler and its V1.5 variant (v15): records numbered by
// position, producers given by position, geometry from the output sizes.
int fillByPosition(_archModelOpInfo **ops, _archModelGraphInfo **graphs, const _arch_nn_config *c,
                   uint32_t count, bool v15) {
    if (!ops || !graphs || !c)
        return -1;
    for (uint32_t k = 0; k < count; ++k) {
        _archModelGraphInfo *g = graphs[k];
        _archModelOpInfo *r = ops[k];
        r->segment = -1;
        r->abs_op_id = g->absOpId;
        r->layer_id = g->layerId;
        r->layer_name = archGetLayerName(g->layerType);
        // Numbers the operations inside a run of records with one layer id: layer ids 4, 4, 5 give
        // 0, 1, 0. V1.5 records all get 0.
        r->operation_id =
            (!v15 && k && ops[k - 1]->layer_id == r->layer_id) ? ops[k - 1]->operation_id + 1 : 0;
        r->op = g->op;
        r->target = g->target;
        r->kernelX = g->kernelX;
        r->kernelY = g->kernelY;
        r->kernelZ = g->kernelZ;
        r->poolingSize = g->poolingSize;
        r->poolingStride = g->poolingStride;
        r->deconvStride = g->deconvStride;
        r->inBits = g->inBits;
        // V1.5 records leave the output size and type to the input's.
        r->outBits = v15 ? 0 : g->outBits;
        r->kernelBits = g->kernelBits;
        r->inType = typeCode(g->inBits, g->inFloat, true);
        r->outType = v15 ? 0 : typeCode(g->outBits, g->outFloat, true);
        r->kernelType = typeCode(g->kernelBits, g->inFloat, true);
        r->strideX = g->strideX;
        r->strideY = g->strideY;
        r->srcLabel = r->dstLabel = r->kernelLabel = ARCH_BUF_DDR;
        // The manual block: tile and kernel overrides, the ten tiling
        // values, the stride and slice overrides and the manual splits.
        static_assert(offsetof(_arch_perf_s, manualSplitZ) -
                              offsetof(_arch_perf_s, profileKernelsPerCore) ==
                          18 * sizeof(uint32_t),
                      "19-word manual block");
        // One copy fills 19 consecutive words, from profileKernelsPerCore to manualSplitZ, so
        // manualTiling must list its words in the order of those fields. The assertion above
        // catches a change of their span, not of their order.
        memcpy(&r->perf.profileKernelsPerCore, g->manualTiling, sizeof(g->manualTiling));
        if (g->target == ARCH_TARGET_NN) {
            if (v15 || !isNNTranspose(g->target, g->op)) {
                // Works back from output to input size: an output of 112 with kernel 3 and offset
                // -1 gives 112 + 3 - 2 - 1 = 112. The sum is signed and 64 bits wide so that a
                // negative offset does not wrap before the final conversion.
                r->inX = uint32_t(int64_t(g->outX) + g->kernelX + 2 * int64_t(g->xOffset) - 1);
                r->inY = uint32_t(int64_t(g->outY) + g->kernelY + 2 * int64_t(g->yOffset) - 1);
                r->inZ = g->kernelZ;
            } else {
                r->inX = g->outY;
                r->inY = g->outX;
                r->inZ = g->outZ;
            }
            r->engInX = r->subImageX = g->outX;
            r->engInY = r->subImageY = g->outY;
            r->outZ = g->outZ;
            r->nnFill = 1;
            // The Excel road also sets the flag for a horizontal stride of 2, whatever the pooling
            // size is; V1.5 looks only at the pooling size.
            r->pool3Flag = g->poolingSize == 3 ? 1 : (!v15 && g->strideX == 2);
            r->pooledOutX = pooledSize(r->subImageX, r->pool3Flag, g->poolingStride);
            r->pooledOutY = pooledSize(r->subImageY, r->pool3Flag, g->poolingStride);
            r->outX = v15 ? r->engInX : r->pooledOutX;
            r->outY = v15 ? r->engInY : r->pooledOutY;
        } else if (g->target == ARCH_TARGET_TP || g->op == kOpFullyConnected) {
            r->inX = r->engInX = r->outX = g->outX;
            r->inY = r->engInY = r->outY = g->outY;
            r->inZ = g->outZ != g->kernelZ ? g->outZ : g->kernelZ;
            r->outZ = g->outZ;
            const bool pooling = g->target == ARCH_TARGET_TP && g->op == kOpPooling;
            r->subImageX = pooling ? r->inX : r->outX;
            r->subImageY = pooling ? r->inY : r->outY;
            r->pool3Flag = g->poolingSize == 3;
            r->pooledOutX = pooledSize(r->subImageX, r->pool3Flag, g->poolingStride);
            r->pooledOutY = pooledSize(r->subImageY, r->pool3Flag, g->poolingStride);
        } else {
            continue;
        }
        r->padX = -g->xOffset;
        r->padY = -g->yOffset;
        r->fillOutZ = r->outZ;
        r->rowsFactor = r->widthFactor = 1;
        r->coreCount = coresFor(c, r->inType);
        if (v15 && r->inType != 4 && r->inType != 15)
            r->coreCount = c->NumNNCoresInt8;
        if (v15) {
            // Array positions of the producers. The copy is filled too: the
            // link builder reads it, and without it no consumer is linked.
            const uint32_t ups = clampLinks(g->upLayerCount);
            r->upLayerCount = r->upOpCount = r->upPosCount = ups;
            for (uint32_t u = 0; u < ups; ++u) {
                const uint32_t pos = g->upPositions[u];
                r->upPositions[u] = r->upPositionsCopy[u] = pos < count ? int32_t(pos) : -1;
            }
            if (ups == 0)
                r->upPositions[0] = r->upPositionsCopy[0] = -1;
        } else if (g->upLayerCount && g->upLayerIds[0] == 0) {
            // Layer ids count from 1 on this road, so 0 in the first entry marks a record without
            // producers. This writes to the caller's graph record, not to a copy.
            g->upLayerCount = 0;
            g->upLayerIds[0] = 0xFFFFFFFFu;
        }
        const uint32_t ups = v15 ? 0 : clampLinks(g->upLayerCount);
        if (!v15)
            r->upLayerCount = r->upOpCount = r->upPosCount = ups;
        // An id n stands for position n - 1. The copy keeps the given order and upPositions gets
        // the reverse: ids 3, 5, 8 give 2, 4, 7 in the copy and 7, 4, 2 in upPositions.
        for (uint32_t u = 0; u < ups; ++u) {
            const int32_t pos = int32_t(g->upLayerIds[u]) - 1;
            const bool inside = pos >= 0 && uint32_t(pos) < count;
            r->upPositionsCopy[u] = inside ? pos : -1;
            r->upPositions[ups - 1 - u] = inside ? pos : -1;
        }
        if (!v15 && ups == 0)
            r->upPositions[0] = r->upPositionsCopy[0] = -1;
        r->perf.coefNonZeroRatio = g->coefNonZeroRatio;
        r->perf.coefCompression = g->coefCompression;
        r->perf.imageCompression = g->imageCompression;
        r->perf.imageNonZeroRatio = g->imageNonZeroRatio;
        r->kernelBufHint = g->kernelBufHint;
        r->perf.dimOfSplitX = r->perf.dimOfSplitZ = 1;
    }
    // Linking can reach any record, so it waits until the loop above has filled them all; the
    // sibling flags then compare the upLayerIds that linking fills in.
    archUpdateUpDownLayerInfo(ops, count);
    if (count)
        ops[0]->perf.allSibling1x1 = 0;
    for (uint32_t k = 0; k < count; ++k)
        updateSingleAllSilbling1X1(ops, k, count);
    // This is a separate pass because a consumer may stand later in the list, and its
    // allSibling1x1 has to be final before it is read.
    for (uint32_t k = 0; k < count; ++k) {
        _archModelOpInfo *r = ops[k];
        // The kernel height of the next record is the default, 1 for the last record. On the Excel
        // road a record with consumers gets the maxima over them instead: consumers of 1x1 and 3x5
        // give nextKernelX 3 and nextKernelY 5.
        r->perf.nextKernelY = k + 1 < count ? ops[k + 1]->kernelY : 1;
        const uint32_t downs = clampLinks(r->downPosCount);
        const int32_t first = downs ? r->downPositionsCopy[0] : -1;
        if (first >= 0 && uint32_t(first) < count)
            r->perf.downAllSibling1x1 = ops[first]->perf.allSibling1x1;
        // Maxima over this operation's consumers only (not carried over
        // from the operations before it).
        uint32_t maxX = 1, maxY = 1, maxPool3 = 0;
        for (uint32_t d = 0; d < downs; ++d) {
            const int32_t q = r->downPositionsCopy[d];
            if (q < 0 || uint32_t(q) >= count)
                continue;
            maxX = std::max(maxX, ops[q]->kernelX);
            maxY = std::max(maxY, ops[q]->kernelY);
            maxPool3 = std::max(maxPool3, ops[q]->pool3Flag);
        }
        if (downs && !v15) {
            r->perf.nextKernelX = maxX;
            r->perf.nextKernelY = maxY;
            r->perf.nextPool3Flag = maxPool3;
        }
    }
    return 0;
}

} // namespace

int archFillOpInfoFromExcel(_archModelOpInfo **ops, _archModelGraphInfo **graphs,
                            const _arch_nn_config *c, uint32_t count) {
    return fillByPosition(ops, graphs, c, count, false);
}

int archFillOpInfoV1_5(_archModelOpInfo **ops, _archModelGraphInfo **graphs,
                       const _arch_nn_config *c, uint32_t count) {
    return fillByPosition(ops, graphs, c, count, true);
}

// Fills in the ids and operators of each record's producers from upPositionsCopy, and appends the
// record to the consumer lists of those producers. Consumers are added behind downPosCount, which
// is not reset here, so a second run on the same records would list them twice.
void archUpdateUpDownLayerInfo(_archModelOpInfo **ops, uint32_t count) {
    for (uint32_t p = 0; p < count; ++p) {
        _archModelOpInfo *r = ops[p];
        if (r->upPosCount == 0) {
            r->upOpIds[0] = 0;
            r->upOperators[0] = 0;
            r->upLayerIds[0] = 0;
            r->upLayerTypes[0] = 0;
            r->upPositions[0] = r->upPositionsCopy[0] = -1;
            continue;
        }
        const uint32_t n = clampLinks(r->upPosCount);
        for (uint32_t u = 0; u < n; ++u) {
            const int32_t q = r->upPositionsCopy[u];
            if (q < 0 || uint32_t(q) >= count)
                continue;
            r->upOpIds[u] = int32_t(ops[q]->operation_id);
            r->upOperators[u] = ops[q]->op;
            r->upLayerIds[u] = int32_t(ops[q]->layer_id);
            r->upLayerTypes[u] = 0;
        }
        for (uint32_t u = 0; u < n; ++u) {
            const int32_t q = r->upPositionsCopy[u];
            if (q < 0 || uint32_t(q) >= count)
                continue;
            _archModelOpInfo *prod = ops[q];
            const uint32_t at = prod->downPosCount;
            // A producer whose list is full does not list this consumer, though this record keeps
            // its link to the producer.
            if (at >= ARCH_MAX_LINKS)
                continue;
            prod->downOpIds[at] = int32_t(r->operation_id);
            prod->downOperators[at] = r->op;
            prod->downLayerIds[at] = int32_t(r->layer_id);
            prod->downLayerTypes[at] = 0;
            // The consumer is stored by abs_op_id, not by p. fillByPosition then uses the value as
            // an index into ops, so the caller's absOpId has to equal the record's position.
            prod->downPositions[at] = prod->downPositionsCopy[at] = int32_t(r->abs_op_id);
            prod->downPosCount = at + 1;
            prod->downOpCount = prod->downLayerCount = at + 1;
        }
    }
}

// Sets two flags of record i: single1x1 for a 1x1 or depthwise-merge operation, and allSibling1x1,
// which starts at 1 and is cleared by a sibling that breaks the rule below. Siblings are the
// records that share one of its producer layers. It compares upLayerIds, so the links must be in
// place first.
void updateSingleAllSilbling1X1(_archModelOpInfo **ops, uint32_t i, uint32_t count) {
    if (i >= count)
        return;
    _archModelOpInfo *r = ops[i];
    // Dropping the lowest bit lets an even operation code and the odd one after it give the same
    // K.
    const uint32_t K = r->op & ~1u;
    const bool oneByOne = r->kernelX == 1 && r->kernelY == 1;
    r->perf.allSibling1x1 = 1;
    r->perf.single1x1 = (K == kOpDepthWiseMerge || oneByOne) ? 1 : 0;
    auto singleRule = [&]() {
        if (r->target == ARCH_TARGET_TP || r->kernelX != 1)
            r->perf.single1x1 = K == kOpDepthWiseMerge ? 1 : r->perf.single1x1;
        else
            r->perf.single1x1 = (K == kOpDepthWiseMerge || r->kernelY == 1) ? 1 : r->perf.single1x1;
    };
    const uint32_t ups = clampLinks(std::max(r->upOpCount, 1u));
    for (uint32_t u = 0; u < ups; ++u) {
        if (i == 0 && r->upOpIds[u] == -1) {
            r->perf.allSibling1x1 = 0;
            singleRule();
            continue;
        }
        // The scan includes record i itself, so a 3x3 convolution on NN with a listed producer
        // clears its own flag.
        for (uint32_t m = 0; m < count; ++m) {
            const _archModelOpInfo *s = ops[m];
            const uint32_t n = clampLinks(s->upLayerCount);
            for (uint32_t v = 0; v < n; ++v) {
                if (s->upLayerIds[v] != r->upLayerIds[u])
                    continue;
                if (s->target == ARCH_TARGET_NN) {
                    const bool sOne = s->kernelX == 1 && s->kernelY == 1;
                    // Two 1x1 convolutions on NN reading layer 4 both keep the flag; if one of
                    // them is 3x3, both lose it. For a TP record even a 1x1 convolution on NN
                    // clears it, while a fully connected sibling does not.
                    if (s->op != kOpFullyConnected && !(sOne && r->target != ARCH_TARGET_TP))
                        r->perf.allSibling1x1 = 0;
                    singleRule();
                } else if (s->op == kOpFullyConnected) {
                    singleRule();
                }
            }
        }
    }
}

// Rebuilds every record's consumer positions from the producer positions.
static void rebuildConsumers(_archModelOpInfo **ops, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        // Entries are reset to 0, which is also a valid position, so only the first downPosCount
        // entries may be read.
        memset(ops[k]->downPositionsCopy, 0, sizeof(ops[k]->downPositionsCopy));
        ops[k]->downPosCount = 0;
    }
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t n = clampLinks(ops[k]->upPosCount);
        for (uint32_t u = 0; u < n; ++u) {
            const int32_t q = ops[k]->upPositionsCopy[u];
            if (q < 0 || uint32_t(q) >= count)
                continue;
            _archModelOpInfo *prod = ops[q];
            if (prod->downPosCount >= ARCH_MAX_LINKS)
                continue;
            // Stores the array position k, where archUpdateUpDownLayerInfo stores abs_op_id: after
            // compaction the two can differ.
            prod->downPositionsCopy[prod->downPosCount++] = int32_t(k);
            prod->downOpCount = prod->downLayerCount = prod->downPosCount;
        }
    }
}

// Fuses neighbouring records and closes the gaps in place: i reads, j writes and never passes i.
// For convolution, tensor add, pooling with merging on, the count goes from 3 to 2, newToOld
// becomes 1, 2 and oldToNew -1, 0, 1. The maps and absIds need room for the count passed in, and
// oldToNew must hold -1 throughout on entry.
extern "C" TLM_EXPORT int optimizeGraph(_archModelOpInfo **ops, uint32_t *countInOut,
                                        int32_t *newToOld, int32_t *oldToNew, int32_t *absIds) {
    if (!ops || !countInOut || !newToOld || !oldToNew || !absIds)
        return -1;
    const uint32_t count = *countInOut;
    const _arch_drv_option *o = g_archContext.drvOption;
    const bool firstPixel = o && o->enableFirstPixelPooling;
    const bool merge = o && o->enableMergeTensorAdd;
    // Saved before any record moves, because compaction overwrites records at the front;
    // optimizeGraph_recoverPosition needs the list to put the ids back.
    for (uint32_t k = 0; k < count; ++k)
        absIds[k] = int32_t(ops[k]->abs_op_id);
    uint32_t i = 0, j = 0;
    while (i < count) {
        _archModelOpInfo *cur = ops[i];
        _archModelOpInfo *next = i + 1 < count ? ops[i + 1] : nullptr;
        _archModelOpInfo *dst = ops[j];
        // Fuses a reshuffle with the unpooled 2x2 convolution right behind it, provided the
        // reshuffle is its first producer. upPositions is compared with abs_op_id here, while
        // upPositionsCopy holds the positions used for indexing.
        if (firstPixel && next && cur->op == kOpReshuffle && next->op == kOpConvolution &&
            next->kernelX == 2 && next->kernelY == 2 && next->poolingStride == 1 &&
            next->poolingSize == 1 && next->upPosCount >= 1 &&
            next->upPositions[0] == int32_t(cur->abs_op_id)) {
            // The reshuffle disappears, so the convolution takes over its producers. This comes
            // before the copy to dst, which may be the reshuffle's own slot.
            memcpy(next->upPositionsCopy, cur->upPositionsCopy, sizeof(cur->upPositionsCopy));
            next->upPosCount = cur->upPosCount;
            if (dst != next)
                memcpy(dst, next, sizeof(*dst));
            // The two ratios go up fourfold but stop at 1.0, so 0.2 becomes 0.8 and 0.3 becomes
            // 1.0, while kernelZ is cut to a quarter, 64 to 16. The 2x2 kernel becomes 2 * 2 - 1 =
            // 3 in each direction.
            dst->perf.coefNonZeroRatio = std::min(4.0 * dst->perf.coefNonZeroRatio, 1.0);
            dst->perf.coefCompression = std::min(4.0 * dst->perf.coefCompression, 1.0);
            dst->kernelZ /= 4;
            dst->op = kOpFirstPixelPooling;
            dst->kernelX = 2 * dst->kernelX - 1;
            dst->kernelY = 2 * dst->kernelY - 1;
            // Only the convolution's old position is mapped; oldToNew[i] stays -1 for the
            // reshuffle, which marks it as absorbed.
            newToOld[j] = int32_t(i + 1);
            oldToNew[i + 1] = int32_t(j);
            i += 2;
        } else if (merge && next && (next->op == kOpTensorAdd || next->op == kOpTensorAdd9) &&
                   (cur->op == kOpConvolution || cur->op == kOpGemm) && next->upPosCount >= 1 &&
                   next->upPositions[0] == int32_t(cur->abs_op_id)) {
            const uint32_t nextOp = next->op;
            // Collects the add's other producers, to be put behind those of cur as far as
            // ARCH_MAX_LINKS allows. The link to cur is left out, since cur and the add become one
            // record.
            int32_t others[ARCH_MAX_LINKS];
            uint32_t nOthers = 0;
            for (uint32_t u = 0; u < clampLinks(next->upPosCount); ++u)
                if (next->upPositionsCopy[u] != int32_t(i))
                    others[nOthers++] = next->upPositionsCopy[u];
            if (dst != cur)
                memcpy(dst, cur, sizeof(*dst));
            uint32_t n = clampLinks(dst->upPosCount);
            for (uint32_t u = 0; u < nOthers && n < ARCH_MAX_LINKS; ++u)
                dst->upPositionsCopy[n++] = others[u];
            dst->upPosCount = n;
            dst->op = nextOp == kOpTensorAdd9 ? kOpTensorMulMerge : kOpTensorAddMerge;
            // The add's old position maps to the merged record, because later consumers read the
            // add's output and so name i + 1.
            newToOld[j] = int32_t(i + 1);
            oldToNew[i + 1] = int32_t(j);
            i += 2;
        } else {
            if (dst != cur)
                memcpy(dst, cur, sizeof(*dst));
            newToOld[j] = int32_t(i);
            oldToNew[i] = int32_t(j);
            i += 1;
        }
        const uint32_t n = clampLinks(dst->upPosCount);
        // Turns old producer positions into new ones and refreshes ids and operators from the
        // moved record. A producer that was absorbed or has not been reached yet still has -1 in
        // the map, and its link stays as it was. ops[q] can be read here because slots up to j
        // already hold compacted records.
        for (uint32_t u = 0; u < n; ++u) {
            const int32_t p = dst->upPositionsCopy[u];
            if (p < 0 || uint32_t(p) >= count || oldToNew[p] == -1)
                continue;
            const int32_t q = oldToNew[p];
            dst->upPositionsCopy[u] = q;
            const _archModelOpInfo *prod = ops[q];
            dst->upOpIds[u] = int32_t(prod->operation_id);
            dst->upLayerIds[u] = int32_t(prod->layer_id);
            dst->upOperators[u] = prod->op;
            dst->upPositions[u] = int32_t(prod->abs_op_id);
        }
        dst->upLayerCount = dst->upOpCount = dst->upPosCount;
        ++j;
    }
    *countInOut = j;
    // Consumer lists still name old positions, so they are built anew from the translated
    // producers, for the j records that remain.
    rebuildConsumers(ops, j);
    return 0;
}

// Undoes the moves of optimizeGraph, not the fusions: a merged record goes back to the position of
// its second half. Link positions inside the records keep their compacted values.
extern "C" TLM_EXPORT int optimizeGraph_recoverPosition(_archModelOpInfo **ops,
                                                        const int32_t *oldToNew, uint32_t fullCount,
                                                        uint32_t *countOut, const int32_t *absIds) {
    if (!ops || !oldToNew || !countOut || !absIds)
        return -1;
    // oldToNew[k] <= k, so copying downwards never reads a record already
    // overwritten.
    for (uint32_t k = fullCount; k-- > 0;) {
        // With oldToNew -1, 0, 1, record 1 goes to slot 2, then record 0 to slot 1, and slot 0 is
        // zeroed because its record was absorbed.
        const int32_t from = oldToNew[k];
        if (from < 0 || uint32_t(from) > k)
            memset(ops[k], 0, sizeof(*ops[k]));
        else if (uint32_t(from) != k)
            memcpy(ops[k], ops[from], sizeof(*ops[k]));
        ops[k]->abs_op_id = uint32_t(absIds[k]);
    }
    *countOut = fullCount;
    return 0;
}

// Finds the interleave width for the incoming channels: the largest divisor from 16 down to 8, or
// min(channels, 16) if there is none. 40 gives 10, 34 gives 16 and 5 gives 5. With upstream -1 the
// record's own outZ counts; other values must be valid indices into ops, and a producer marked
// single1x1 gives 9 at once.
uint32_t archGetInputTransposeInterleaveCH(_archModelOpInfo **ops, uint32_t index,
                                           int32_t upstream) {
    const _archModelOpInfo *r = ops[index];
    uint32_t channels;
    if (upstream == -1) {
        channels = r->outZ;
    } else {
        const _archModelOpInfo *prod = ops[upstream];
        if (prod->perf.single1x1)
            return 9;
        channels = prod->kernelZ;
    }
    const uint32_t top = std::min(channels, 16u);
    for (uint32_t k = top; k >= 8; --k)
        if (channels % k == 0)
            return k;
    return top;
}

// Copies each operation record's costs into the result slot of the same index. ops needs
// layerCount records; a null slot is skipped and its record adds nothing to the burst totals.
int archFillPerfResult(_archSwLibContext *ctx, _archModelOpInfo **ops) {
    if (!ctx || !ops || !ctx->perfResults) {
        archPRINT(1, "Invalid parameters for function archFillPerfResult.\n");
        return -1;
    }
    // An entry is the byte offset of a double in _apm_out_result, and its place in the table is
    // its index in components. Reordering the table changes what readers of components find.
    static const size_t kComponents[37] = {
        offsetof(_apm_out_result, computeCC),
        offsetof(_apm_out_result, ddrRdCC),
        offsetof(_apm_out_result, ddrWrCC),
        offsetof(_apm_out_result, axiSramRdCC),
        offsetof(_apm_out_result, axiSramWrCC),
        offsetof(_apm_out_result, axiBusRdCC),
        offsetof(_apm_out_result, axiBusWrCC),
        offsetof(_apm_out_result, axiBusTotalCC),
        offsetof(_apm_out_result, kipSramRdCC),
        offsetof(_apm_out_result, kipSramWrCC),
        offsetof(_apm_out_result, kipSramTotalCC),
        offsetof(_apm_out_result, interConnectCC),
        offsetof(_apm_out_result, slowInternalWrCC),
        offsetof(_apm_out_result, slowCompCC),
        offsetof(_apm_out_result, internalWrCC),
        offsetof(_apm_out_result, dWOutCC),
        offsetof(_apm_out_result, kernelDdrRdCC),
        offsetof(_apm_out_result, inImageDdrRdCC),
        offsetof(_apm_out_result, reserved1),
        offsetof(_apm_out_result, kernelDecodeCC),
        offsetof(_apm_out_result, dqArbCC),
        offsetof(_apm_out_result, imgReqPushCC),
        offsetof(_apm_out_result, regTile2DxBarCC),
        offsetof(_apm_out_result, bottomTile2DXBarCC),
        offsetof(_apm_out_result, xBarCC),
        offsetof(_apm_out_result, cacheControllerCC),
        offsetof(_apm_out_result, streamProcessorCC),
        offsetof(_apm_out_result, overHeadsCC),
        offsetof(_apm_out_result, overallCC),
        offsetof(_apm_out_result, cyclesTile0Vzgroup0),
        offsetof(_apm_out_result, cyclesTile0RestVzgroup0),
        offsetof(_apm_out_result, cyclesRestTileVzgroup0),
        offsetof(_apm_out_result, cyclesRestTileRestVzgroup0),
        offsetof(_apm_out_result, reserved4) + 0 * sizeof(double),
        offsetof(_apm_out_result, reserved4) + 1 * sizeof(double),
        offsetof(_apm_out_result, reserved4) + 2 * sizeof(double),
        offsetof(_apm_out_result, reserved4) + 3 * sizeof(double),
    };
    // Running sums across layers: burstTotals of layer k covers layers 0 to k, so 100 and 50 bytes
    // give totals of 100 and 150.
    double totals[APM_BURST_COUNTERS] = {};
    for (uint32_t k = 0; k < ctx->layerCount; ++k) {
        _archPerfResult *out = static_cast<_archPerfResult *>(ctx->perfResults[k]);
        if (!out)
            continue;
        const _archModelOpInfo *r = ops[k];
        const _arch_perf_s &p = r->perf;
        memset(out, 0, sizeof(*out));
        out->convOutX = p.convOutX;
        out->tileY = p.inImageY;
        out->tileZ = p.subOutImageZ;
        out->outImageTileXSize = p.outImageTileXSize;
        out->outImageTileYSize = p.outImageTileYSize;
        out->kernelsPerCore = p.kernelsPerCore;
        out->cycleCount = archRoundU64(p.cycleCount);
        out->readBW = archRoundU64(p.readBW);
        out->writeBW = archRoundU64(p.writeBW);
        out->axiReadBW = archRoundU64(p.axiReadBW);
        out->axiWriteBW = archRoundU64(p.axiWriteBW);
        out->kernelDdrReadBW = archRoundU64(p.kernelDdrReadBW);
        out->inImageDdrReadBW = archRoundU64(p.inImageDdrReadBW);
        out->cacheSpace = uint32_t(p.cacheSpace);
        out->flushWait = p.flushWait;
        out->trspILChl_in = p.trspILChl_in;
        out->trspILChl_out = p.trspILChl_out;
        out->pool3Flag = r->pool3Flag;
        out->poolingStride[0] = out->poolingStride[1] = r->poolingStride;
        out->outBufBefore = r->outBufBefore;
        out->reservedCacheB = p.reservedCacheB;
        out->imageIdealCacheSizeInPixel = uint32_t(p.imageIdealCacheSizeInPixel);
        out->archModelKernelSize = p.archModelKernelSize;
        out->srcBuf = p.srcBuf;
        out->dstBuf = p.dstBuf;
        out->kernelBuf = p.kernelBuf;
        out->bottleneck = p.bottleneck;
        out->recostBottleneck = p.recostBottleneck;
        out->kernelCachePercentage = p.kernelCachePercentage;
        // Only a percentage of exactly 1.0 selects kernelCacheOut2; anything else takes
        // kernelCacheOut1.
        out->kernelCacheCached =
            p.kernelCachePercentage != 1.0 ? p.kernelCacheOut1 : p.kernelCacheOut2;
        out->kernelCacheOut2 = p.kernelCacheOut2;
        out->afterOverall = p.result.reserved3;
        memcpy(&out->leadWord, &p.result, sizeof(out->leadWord));
        const uint8_t *res = reinterpret_cast<const uint8_t *>(&p.result);
        for (size_t n = 0; n < 37; ++n)
            memcpy(&out->components[n], res + kComponents[n], sizeof(double));
        out->bottlenecks[0] = p.result.bottleneck;
        out->bottlenecks[1] = p.result.BottleneckTile0Vzgroup0;
        out->bottlenecks[2] = p.result.BottleneckTile0RestVzgroup0;
        out->bottlenecks[3] = p.result.BottleneckRestTileVzgroup0;
        out->bottlenecks[4] = p.result.BottleneckRestTileRestVzgroup0;
        for (int b = 0; b < APM_BURST_COUNTERS; ++b) {
            out->burstBytes[b] = p.result.burstBytes[b][0];
            totals[b] += out->burstBytes[b];
            out->burstTotals[b] = totals[b];
        }
        out->lpReadCC = p.result.lpReadCC;
        out->lpWriteCC = p.result.lpWriteCC;
        memcpy(out->afterResult, p.reserved11, sizeof(out->afterResult));
    }
    return 0;
}

// Record index of one of the context's per-operation arrays, or NULL (with
// a message naming the caller) when the index is at or past the count.
static void *recordAt(const _archSwLibContext *ctx, void **array, uint32_t index,
                      const char *caller) {
    // The tests run left to right: the array must exist and the index must be in range before the
    // slot is read. An empty slot fails with the same message.
    if (!array || index >= ctx->layerCount || !array[index]) {
        archPRINT(1, "%s: index %u outside the %u records\n", caller, index, ctx->layerCount);
        return nullptr;
    }
    return array[index];
}

// Copies one layer record into a slot. The caller's record must be ARCH_GRAPH_INFO_BYTES long, and
// the slot must be allocated already, with the size initArchGraphInfo gives its records.
extern "C" TLM_EXPORT int archPredictPerfFillLayer(_archSwLibContext *ctx, const void *record,
                                                   uint32_t index) {
    if (!ctx || !record) {
        archPRINT(1, "Invalid Handle for Arch Sw Lib.\n");
        return -1;
    }
    void *slot = recordAt(ctx, ctx->layerRecords, index, "archPredictPerfFillLayer");
    if (!slot)
        return -1;
    memcpy(slot, record, ARCH_GRAPH_INFO_BYTES);
    return 0;
}

// Copies a whole _archPerfResult, so out must have room for it. archPredictPerfAnalysing fills the
// slot and has to run first.
extern "C" TLM_EXPORT int archGetPerfResult(_archSwLibContext *ctx, uint32_t index, void *out) {
    if (!ctx || !out) {
        archPRINT(1, "Invalid Handle for Arch Sw Lib.\n");
        return -1;
    }
    const void *slot = recordAt(ctx, ctx->perfResults, index, "archGetPerfResult");
    if (!slot)
        return -1;
    memcpy(out, slot, sizeof(_archPerfResult));
    return 0;
}

extern "C" TLM_EXPORT int archPredictPerfAnalysing(_archSwLibContext *ctx) {
    if (!ctx) {
        archPRINT(1, "Invalid Handle for Arch Sw Lib.\n");
        return -1;
    }
    const uint32_t count = ctx->layerCount;
    _archModelOpInfo **ops = reinterpret_cast<_archModelOpInfo **>(initArchOpInfo(count));
    if (!ops) {
        archPRINT(3, "Init Arch op Info failed.\n");
        return 0;
    }
    int rc = 0;
    // Mode 0 links by operation and layer ids, 1 by layer ids counted from 1, 2 by array
    // positions. Any other mode, such as the 3 set by initOptimizeGraphInfo, fills nothing and
    // leaves rc at 0, so the prediction then runs on zeroed records.
    if (ctx->fillMode == 0) {
        rc = archFillOpInfo(ops, reinterpret_cast<_archModelGraphInfo **>(ctx->layerRecords),
                            ctx->nnConfig, count);
    } else if (ctx->fillMode == 1) {
        rc = archFillOpInfoFromExcel(
            ops, reinterpret_cast<_archModelGraphInfo **>(ctx->layerRecords), ctx->nnConfig, count);
    } else if (ctx->fillMode == 2) {
        rc = archFillOpInfoV1_5(ops, reinterpret_cast<_archModelGraphInfo **>(ctx->layerRecords),
                                ctx->nnConfig, count);
    }
    // Each stage runs only if the one before returned 0, and the first nonzero code is returned;
    // the operation records are freed either way.
    if (rc == 0)
        rc = archPredictPerf(ctx->apmModel, ops, count, ctx->nnConfig, ctx->drvOption,
                             ctx->dbFeature, ctx->chipIdentity);
    if (rc == 0)
        rc = archFillPerfResult(ctx, ops);
    deInitArchOpInfo(reinterpret_cast<void **>(ops), count);
    return rc;
}

// Adds n further repeats to the cost details: the listed cycle counts are multiplied by 1 + n, so
// 100 with n of 3 becomes 400, and n of 0 changes nothing.
void archSWDetailProcess(_arch_perf_s *perf, double n) {
    _apm_out_result &r = perf->result;
    // A field missing from this list, such as axiBusTotalCC or interConnectCC, keeps its value.
    double *const scaled[] = {
        &r.computeCC,      &r.ddrRdCC,           &r.ddrWrCC,           &r.axiSramRdCC,
        &r.axiSramWrCC,    &r.axiBusRdCC,        &r.axiBusWrCC,        &r.kipSramRdCC,
        &r.kipSramWrCC,    &r.kipSramTotalCC,    &r.slowInternalWrCC,  &r.slowCompCC,
        &r.internalWrCC,   &r.dWOutCC,           &r.kernelDdrRdCC,     &r.inImageDdrRdCC,
        &r.kernelDecodeCC, &r.dqArbCC,           &r.regTile2DxBarCC,   &r.bottomTile2DXBarCC,
        &r.xBarCC,         &r.cacheControllerCC, &r.streamProcessorCC, &r.imgReqPushCC,
        &r.overHeadsCC,    &r.overallCC,
    };
    for (double *v : scaled)
        *v *= 1.0 + n;
    // Bytes are not scaled by 1 + n: column 0 grows by n times column 1, so 100 and 80 with n of 3
    // give 340.
    for (int k = 0; k < APM_BURST_COUNTERS; ++k)
        r.burstBytes[k][0] += n * r.burstBytes[k][1];
}
