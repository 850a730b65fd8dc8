// Graph prediction: the weighted cost comparison, per-operation costing of
// sub-tiles, the split of operations over the KIP cores (X and Z), the
// manual tiling file, the final costing and the profiler totals.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "arch_graph_internal.h"
#include "arch_report.h"
#include "arch_swtiling.h"

namespace {

constexpr uint32_t kLeadWordRoiAsPooling = 27;
// Lines of the manual tiling file.
constexpr size_t kManualLineMax = 1024;
constexpr uint64_t kWriteManualTilingFlag = 1u << 3;

const char kManualRead[] =
    "Op[%u] subImageX:%u, subImageY:%u, subImageZ:%u, srcBuf:%u, dstBuf:%u, kernelBuf:%u, "
    "trspILChl_in:%u, trspILChl_out:%u, flushWait:%u, cacheSpace:%u\n";

uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return b ? uint32_t((uint64_t(a) + b - 1) / b) : 0;
}

uint8_t kernelLabelOf(const _archModelOpInfo *r, uint8_t fallback) {
    if (r->kernelBufHint == 1)
        return 3;
    if (r->kernelBufHint == 2)
        return 4;
    return r->kernelBufHint ? uint8_t(r->kernelBufHint) : fallback;
}

bool isNNorTP(const _archModelOpInfo *r) {
    return r->target == ARCH_TARGET_NN || r->target == ARCH_TARGET_TP;
}

bool notShaderOrSoftware(const _archModelOpInfo *r) {
    return r->target != ARCH_TARGET_SH && r->target != ARCH_TARGET_SW;
}

uint32_t kipCacheSpace(const _arch_nn_config *c) {
    return c->KIPSRAMSize > 2048 ? c->KIPSRAMSize - 2048 : c->KIPSRAMSize;
}

// The operation report, when NN_EXT_SHOW_PERF asked for it.
void reportIfAsked(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o, uint32_t i,
                   _arch_perf_s *perf) {
    if (o->showPerf)
        showArchPerformanceLib(&info->chip, c, o, info->dbFeature, info->ops, i, perf);
}

} // namespace

bool archCostU64IsBetterOrSame(uint64_t c1, uint64_t b1, uint64_t c0, uint64_t b0) {
    const float mc = float(std::max(c1, c0)), mb = float(std::max(b1, b0));
    const float dc = float(double(c1) - double(c0)), db = float(double(b1) - double(b0));
    const float s = (mc != 0.0f ? 20.0f * dc / mc : 0.0f) + (mb != 0.0f ? db / mb : 0.0f);
    return s <= 0.0f;
}

namespace {

// The cycle and bandwidth figures of a costing, and those of the re-cost
// of one further tile, cleared before a costing.
void clearFigures(_arch_perf_s *p) {
    p->cycleCount = p->readBW = p->writeBW = p->axiReadBW = p->axiWriteBW = 0.0;
    p->kernelDdrReadBW = p->inImageDdrReadBW = p->kipSramReadBW = p->kipSramWriteBW = 0.0;
    p->recostCycles = 0.0;
    std::fill(std::begin(p->recostBandwidth), std::end(p->recostBandwidth), 0.0);
}

// The words _calc_cost sets in an operation's record from the operation,
// its neighbours and the call before a costing, besides the cache space.
#define ARCH_FILLED_WORDS(X)                                                                       \
    X(kernelX);                                                                                    \
    X(kernelY);                                                                                    \
    X(kernelZ);                                                                                    \
    X(origInImageX);                                                                               \
    X(origInImageY);                                                                               \
    X(origInImageZ);                                                                               \
    X(inImageZ);                                                                                   \
    X(origConvInX);                                                                                \
    X(origOutImageZ);                                                                              \
    X(strideX);                                                                                    \
    X(strideY);                                                                                    \
    X(inputDataSize);                                                                              \
    X(outputDataSize);                                                                             \
    X(kernelDataSize);                                                                             \
    X(inputFormat);                                                                                \
    X(outputFormat);                                                                               \
    X(kernelFormat);                                                                               \
    X(numUsedNNCores);                                                                             \
    X(poolingSize);                                                                                \
    X(poolingStride);                                                                              \
    X(xOffset);                                                                                    \
    X(yOffset);                                                                                    \
    X(xOffsetEnd);                                                                                 \
    X(yOffsetEnd);                                                                                 \
    X(convOutX);                                                                                   \
    X(convOutY);                                                                                   \
    X(outImageX);                                                                                  \
    X(outImageY);                                                                                  \
    X(outImageZ);                                                                                  \
    X(pooledOutX);                                                                                 \
    X(pooledOutY);                                                                                 \
    X(pool3Flag);                                                                                  \
    X(reservedCacheA);                                                                             \
    X(reservedCacheB);                                                                             \
    X(nextKernelY);                                                                                \
    X(swtRecost);                                                                                  \
    X(deconvStride);                                                                               \
    X(inDdrAlignCheck);                                                                            \
    X(outDdrAlignCheck);                                                                           \
    X(trspILChl_in);                                                                               \
    X(trspILChl_out);                                                                              \
    X(inImageX);                                                                                   \
    X(subOutImageX);                                                                               \
    X(inImageY);                                                                                   \
    X(subOutImageY);                                                                               \
    X(subOutImageZ)
// What a costing's fill writes, whole and without padding, so that two
// fills compare as bytes: the words above, the consumer's sibling word
// where there is a consumer, whether the kernel size is cleared, and the
// buffer labels.
struct RecordFill {
#define ARCH_FILLED_WORD(name) decltype(_arch_perf_s::name) name
    ARCH_FILLED_WORDS(ARCH_FILLED_WORD);
#undef ARCH_FILLED_WORD
    uint32_t downAllSibling1x1;
    uint8_t setsDownSibling, clearsKernelSize;
    uint8_t srcBuf, src2Buf, dstBuf, kernelBuf, pad[14]; // whole 16-byte lanes
};
#define ARCH_FOUR_BYTES(name) static_assert(sizeof(_arch_perf_s::name) == 4, "a word")
ARCH_FILLED_WORDS(ARCH_FOUR_BYTES);
#undef ARCH_FOUR_BYTES
static_assert(sizeof(RecordFill) == offsetof(RecordFill, downAllSibling1x1) + 24 &&
                  sizeof(RecordFill) % 16 == 0,
              "the fill has no padding and compares in whole lanes");

// The kernel height of the operation after index, 1 after the last.
uint32_t kernelYAfter(const _archModelInfo *info, uint32_t index) {
    return index + 1 < info->count ? info->ops[index + 1]->kernelY : 1;
}
// The consumer of r whose sibling word r's fill copies, or null.
const _archModelOpInfo *siblingSource(const _archModelInfo *info, const _archModelOpInfo *r) {
    const int32_t down = r->downPositionsCopy[0];
    return r->downPosCount && down >= 0 && uint32_t(down) < info->count ? info->ops[down] : nullptr;
}

// The fill of operation index's record for a costing with these arguments;
// a transposing NN operation's sub-tile becomes its whole input (x, y, z).
RecordFill recordFill(const _arch_nn_config *c, const _archModelInfo *info, uint32_t index,
                      uint32_t *x, uint32_t *y, uint32_t *z, uint8_t srcBuf, uint8_t src2Buf,
                      uint8_t dstBuf, uint8_t kernelBuf, uint32_t trspIn, uint32_t trspOut) {
    const _archModelOpInfo *r = info->ops[index];
    const _arch_perf_s *p = &r->perf;
    // Every word is set below; only the sibling word, its flag and the
    // padding start as zero.
    RecordFill f;
    f.downAllSibling1x1 = 0;
    f.setsDownSibling = 0;
    memset(f.pad, 0, sizeof(f.pad));
    f.kernelX = r->kernelX;
    f.kernelY = r->kernelY;
    f.kernelZ = r->kernelZ;
    f.origInImageX = r->inX;
    f.origInImageY = r->inY;
    f.origInImageZ = r->inZ;
    f.inImageZ = r->kernelZ;
    f.origConvInX = r->savedEngInX;
    f.origOutImageZ = r->savedOutZ;
    f.strideX = std::max(r->strideX, 1u);
    f.strideY = std::max(r->strideY, 1u);
    f.inputDataSize = r->inBits;
    f.outputDataSize = r->outBits ? r->outBits : r->inBits;
    f.kernelDataSize = r->kernelBits;
    f.inputFormat = r->inType;
    f.outputFormat = r->outBits ? r->outType : r->inType;
    f.kernelFormat = r->kernelType;
    f.numUsedNNCores = (r->target == ARCH_TARGET_TP && r->op == kOpFullyConnected)
                           ? c->NumTPLiteCores + r->coreCount
                           : r->coreCount;
    if (r->strideX == 2 && r->strideY == 2) {
        f.poolingSize = f.poolingStride = 2;
    } else {
        f.poolingSize = r->poolingSize;
        f.poolingStride = r->poolingStride;
    }
    f.xOffset = -r->padX;
    f.yOffset = -r->padY;
    f.xOffsetEnd = -r->pad2[0];
    f.yOffsetEnd = -r->pad2[1];
    f.convOutX = r->engInX;
    f.convOutY = r->engInY;
    f.outImageX = r->outX;
    f.outImageY = r->outY;
    f.outImageZ = r->outZ;
    f.pooledOutX = r->pooledOutX;
    f.pooledOutY = r->pooledOutY;
    f.pool3Flag = r->pool3Flag;
    f.reservedCacheA = r->kernelPixels;
    f.reservedCacheB = r->tilingValue;
    f.nextKernelY = kernelYAfter(info, index);
    f.swtRecost = r->nnFill;
    f.deconvStride = r->deconvStride;
    f.inDdrAlignCheck = r->upPosCount;
    f.outDdrAlignCheck = r->downPosCount;
    if (const _archModelOpInfo *down = siblingSource(info, r)) {
        f.setsDownSibling = 1;
        f.downAllSibling1x1 = down->perf.allSibling1x1;
    }
    f.trspILChl_in = trspIn;
    f.trspILChl_out = trspOut;
    f.clearsKernelSize = !(r->target == ARCH_TARGET_TP && r->op != kOpFullyConnected);
    f.srcBuf = p->splitXOverlapIn == 2 ? 1 : srcBuf;
    f.src2Buf = src2Buf;
    f.dstBuf = p->splitXOverlapOut == 2 ? 1 : dstBuf;
    f.kernelBuf = kernelBuf;
    if (p->spNoOutput)
        f.dstBuf = 5;
    if (p->nnAluFunc == 6)
        f.srcBuf = f.src2Buf = 5;
    if (isNNTranspose(r->target, r->op)) {
        *x = r->inX;
        *y = r->inY;
        *z = r->outZ;
        f.convOutX = r->inX;
        f.convOutY = r->inY;
    }
    f.inImageX = f.subOutImageX = *x;
    f.inImageY = f.subOutImageY = *y;
    f.subOutImageZ = (info->cores > 1 && *z > r->outZ) ? r->outZ : *z;
    return f;
}

// Writes a fill and the space into p and clears its figures.
void applyFill(const RecordFill &f, int32_t space, _arch_perf_s *p) {
#define ARCH_FILLED_WORD(name) p->name = f.name
    ARCH_FILLED_WORDS(ARCH_FILLED_WORD);
#undef ARCH_FILLED_WORD
    if (f.setsDownSibling)
        p->downAllSibling1x1 = f.downAllSibling1x1;
    p->cacheSpace = space;
    p->calculated = 0;
    if (f.clearsKernelSize)
        p->kernelSize = 0;
    p->srcBuf = f.srcBuf;
    p->src2Buf = f.src2Buf;
    p->dstBuf = f.dstBuf;
    p->kernelBuf = f.kernelBuf;
    clearFigures(p);
}
#undef ARCH_FILLED_WORDS

// Costs one sub-tile of p: deconvolutions phase by phase, every other
// operator as it is.
bool costOneTile(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o, _arch_perf_s *p,
                 uint32_t target, uint32_t op) {
    if (op == kOpDeconvolution) {
        if (calc_decovolution_cost(info->apmModel, c, o, info->dbFeature, p, target, op) != 0)
            return false;
        p->target = target;
        p->op = op;
        return true;
    }
    return archCalculateArchPerf(info->apmModel, c, o, info->dbFeature, p, target, op) == 0;
}

// Adds the tiles after the costed one. A non-transposing NN operation adds
// the re-cost of one further tile per tile, or, when nothing was re-costed
// (no re-cost asked for, or none ran), the costed tile's own figures (each
// tile moves its own data); other
// operations scale the costed figures by the tile count and add the
// re-cost's kernel, image and KIP-SRAM figures per tile.
void addTiles(_archModelInfo *info, _arch_nn_config *c, _arch_perf_s *p, uint32_t recordOp,
              uint32_t tiles) {
    const double t = tiles, n = tiles > 0 ? tiles - 1.0 : 0.0;
    double extra[9] = {p->recostCycles,       p->recostBandwidth[0], p->recostBandwidth[1],
                       p->recostBandwidth[2], p->recostBandwidth[3], p->recostBandwidth[4],
                       p->recostBandwidth[5], p->recostBandwidth[6], p->recostBandwidth[7]};
    if (p->target == ARCH_TARGET_NN && !isNNTranspose(p->target, recordOp)) {
        if (!p->swtRecost || !(p->recostCycles > 0.0)) {
            const double own[9] = {p->cycleCount, p->kernelDdrReadBW, p->inImageDdrReadBW,
                                   p->readBW,     p->writeBW,         p->axiReadBW,
                                   p->axiWriteBW, p->kipSramReadBW,   p->kipSramWriteBW};
            std::copy(std::begin(own), std::end(own), std::begin(extra));
        }
        p->cycleCount += n * extra[0];
        p->kernelDdrReadBW += n * extra[1];
        p->inImageDdrReadBW += n * extra[2];
        p->readBW += n * extra[3];
        p->writeBW += n * extra[4];
        p->axiReadBW += n * extra[5];
        p->axiWriteBW += n * extra[6];
        p->kipSramReadBW += n * extra[7];
        p->kipSramWriteBW += n * extra[8];
        archSWDetailProcess(p, n);
        _calcArchModelCacheMode(info->apmModel, c, p, &p->imageIdealCacheSizeInPixel);
        archNoteWrites(p, kArchWroteCacheModes);
        return;
    }
    p->cycleCount *= t;
    p->readBW *= t;
    p->writeBW *= t;
    p->kernelDdrReadBW += t * extra[1];
    p->inImageDdrReadBW += t * extra[2];
    p->kipSramReadBW += t * extra[7];
    p->kipSramWriteBW += t * extra[8];
}

// Operation costs remembered while the software-tiling pass plans. The
// pass costs every operation once per block that holds it, and most of
// those costings repeat one seen before: an operation's cost depends only
// on its performance record as _calc_cost has filled it (stale outputs of
// the previous costing included), the sub-tile and labels it was given,
// the operation's target, operator and image size and the configuration's
// brick mode, which together form the key: operations of one shape share
// their costings. The operation's number in the record is read only to
// find a tile given for it in the options, so it is in the key only when
// one is. The cache space given is not in the key:
// a costing seen with the same space, or with a positive space at or above
// the costing's space bound (archSpaceBound) when the new one is too, gives
// the same record. Nor are the output fields a costing may overwrite whole
// (kOutputFields and the result copy): a costing that overwrote a group of them (a tile search
// that took a candidate, a re-cost, the cache modes) read none of that
// group first, so it serves a record whatever that group held; the groups
// it left are compared. The values of a key are its costings: the space
// and bound, the groups overwritten, the output fields before the costing
// (the result copy only where the costing left it), the record after it
// kept as the 64-byte chunks that differ from the record before (and every
// chunk of a result copy it overwrote), the brick mode it left and the
// cycles returned.
struct OutputField {
    size_t offset, size;
    uint32_t group; // kArchWrote*
};
#define ARCH_OUTPUT_FIELD(field, group)                                                            \
    OutputField {                                                                                  \
        offsetof(_arch_perf_s, field), sizeof(_arch_perf_s::field), group                          \
    }
// The record's result copy is an output of the search group too, kept apart
// (OpCostValue::resultBefore).
constexpr OutputField kOutputFields[] = {
    ARCH_OUTPUT_FIELD(outImageTileXSize, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(outImageTileYSize, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(kernelsPerCore, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(resultCores, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(resultInterleaveMode, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(interleaveMode, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(inSIXRefined, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(inSIYRefined, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(inImageStride, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(inImageSlice, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(outImageStride, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(outImageSlice, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(bottleneck, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(bwFlag, kArchWroteSearch),
    ARCH_OUTPUT_FIELD(recostBwFlag, kArchWroteRecost),
    ARCH_OUTPUT_FIELD(recostBottleneck, kArchWroteRecost),
    ARCH_OUTPUT_FIELD(kernelCacheMode, kArchWroteCacheModes),
    ARCH_OUTPUT_FIELD(kernelCachePercentage, kArchWroteCacheModes),
    ARCH_OUTPUT_FIELD(kernelCacheOut2, kArchWroteCacheModes),
    ARCH_OUTPUT_FIELD(imageIdealCacheSizeInPixel, kArchWroteCacheModes),
    ARCH_OUTPUT_FIELD(op, kArchWroteOperation),
    ARCH_OUTPUT_FIELD(target, kArchWroteOperation),
    ARCH_OUTPUT_FIELD(convOutFifoDepth, kArchWroteFifoDepth),
};
#undef ARCH_OUTPUT_FIELD
constexpr size_t outputBytes() {
    size_t n = 0;
    for (const OutputField &f : kOutputFields)
        n += f.size;
    return n;
}
constexpr size_t kOutputBytes = outputBytes();
using OutputCopy = std::array<unsigned char, kOutputBytes>;
// Where output field i starts in an OutputCopy.
constexpr size_t outputAt(size_t i) {
    size_t n = 0;
    for (size_t k = 0; k < i; ++k)
        n += kOutputFields[k].size;
    return n;
}
// Calls visit(std::integral_constant<size_t, i>) for each output field in
// order: field offsets and sizes are constants, so copies inline.
template <class F, size_t... I>
__attribute__((always_inline)) inline void eachOutputOf(F &&visit, std::index_sequence<I...>) {
    (visit(std::integral_constant<size_t, I>()), ...);
}
template <class F> __attribute__((always_inline)) inline void eachOutput(F &&visit) {
    eachOutputOf(visit, std::make_index_sequence<std::size(kOutputFields)>());
}
// The output fields of p, in kOutputFields order.
void gatherOutputs(const _arch_perf_s &p, OutputCopy *out) {
    const unsigned char *from = reinterpret_cast<const unsigned char *>(&p);
    eachOutput([&](auto i) {
        constexpr OutputField f = kOutputFields[decltype(i)::value];
        memcpy(out->data() + outputAt(decltype(i)::value), from + f.offset, f.size);
    });
}
void scatterOutputs(const OutputCopy &in, _arch_perf_s *p) {
    unsigned char *to = reinterpret_cast<unsigned char *>(p);
    eachOutput([&](auto i) {
        constexpr OutputField f = kOutputFields[decltype(i)::value];
        memcpy(to + f.offset, in.data() + outputAt(decltype(i)::value), f.size);
    });
}
// Clears the output fields of a key's record (its result copy stays zero).
void zeroKeyOutputs(_arch_perf_s *p) {
    unsigned char *to = reinterpret_cast<unsigned char *>(p);
    eachOutput([&](auto i) {
        constexpr OutputField f = kOutputFields[decltype(i)::value];
        memset(to + f.offset, 0, f.size);
    });
}
// Whether the output fields of a outside the groups `overwritten` are those
// of b.
bool sameOutputsBut(const OutputCopy &a, const OutputCopy &b, uint32_t overwritten) {
    bool same = true;
    eachOutput([&](auto i) {
        constexpr OutputField f = kOutputFields[decltype(i)::value];
        constexpr size_t at = outputAt(decltype(i)::value);
        if (same && !(f.group & overwritten))
            same = memcmp(a.data() + at, b.data() + at, f.size) == 0;
    });
    return same;
}
// Two cache-mode outputs a costing reads before it sets them: the image
// cache mode only as whether the image is cached, and only where the tile
// search reads it, the kernel cache bytes only in a partial-cache KIP-SRAM
// without given cache bytes. The key holds what is read of them.
void keyReadCacheModes(uint32_t imageCacheMode, bool imageModeRead, double kernelCacheOut1,
                       const _arch_nn_config *c, _arch_perf_s *key) {
    key->imageCacheMode = imageModeRead && imageCacheMode != ARCH_CACHE_NONE;
    key->kernelCacheOut1 =
        c->kernelPartialCacheInKipSram && key->kernelCacheBytes <= 0 ? kernelCacheOut1 : 0.0;
}
// The record's result copy is an output a costing overwrites whole, so a
// key's copy of it is zero: keys skip it when they copy, clear and compare
// a record (about half of its bytes).
constexpr size_t kResultFrom = offsetof(_arch_perf_s, result);
constexpr size_t kResultTo = offsetof(_arch_perf_s, reserved11);
static_assert(kResultTo == kResultFrom + sizeof(_arch_perf_s::result), "the result copy is whole");
struct OpCostKey {
    uint32_t target, op, x, y, z, imageX, imageY, outZ, brickMode;
    uint8_t srcBuf, src2Buf, kernelBuf, pad[1];
    _arch_perf_s perf; // result copy zero
    // Copies p into perf but for its result copy.
    void setRecord(const _arch_perf_s &p) {
        const unsigned char *from = reinterpret_cast<const unsigned char *>(&p);
        unsigned char *to = reinterpret_cast<unsigned char *>(&perf);
        memcpy(to, from, kResultFrom);
        memcpy(to + kResultTo, from + kResultTo, sizeof(_arch_perf_s) - kResultTo);
    }
};
static_assert(sizeof(OpCostKey) == 40 + sizeof(_arch_perf_s), "the key has no padding");
// The key's words before its record.
constexpr size_t kKeyInputs = offsetof(OpCostKey, perf);
constexpr size_t kChunkBytes = 64;
constexpr size_t kPerfChunks = (sizeof(_arch_perf_s) + kChunkBytes - 1) / kChunkBytes;
constexpr size_t kChunkWords = (kPerfChunks + 63) / 64; // words of chunk bits
// Whether chunk k holds bytes of the record's result copy.
constexpr bool chunkInResult(size_t k) {
    return k * kChunkBytes < kResultTo && (k + 1) * kChunkBytes > kResultFrom;
}
// Whether a costing made with space and bound gives the record of a costing
// with space s: the same space, or two positive spaces at or above the bound.
bool spaceServes(int32_t space, double bound, int32_t s) {
    return s == space || (s > 0 && space > 0 && double(s) >= bound && double(space) >= bound);
}
// The chunks holding bytes of the result copy.
constexpr size_t kResultChunksFrom = kResultFrom / kChunkBytes;
constexpr size_t kResultChunksTo = (kResultTo + kChunkBytes - 1) / kChunkBytes;
static_assert(chunkInResult(kResultChunksFrom) && chunkInResult(kResultChunksTo - 1) &&
                  !chunkInResult(kResultChunksTo) && kResultChunksTo <= kPerfChunks,
              "the result copy's chunks");
struct OpCostValue {
    int32_t space;
    double bound;
    uint32_t overwritten; // kArchWrote* groups the costing overwrote
    OutputCopy outputsBefore;
    // The result copy before the costing, kept only when the costing did not
    // overwrite it (the search group); otherwise every chunk of it is among
    // the changed ones.
    std::unique_ptr<unsigned char[]> resultBefore;
    uint32_t imageCacheModeAfter; // the read cache-mode outputs the costing left
    double kernelCacheOut1After;
    uint64_t changed[kChunkWords];    // bit k: chunk k differs
    std::vector<unsigned char> bytes; // the changed chunks in order
    uint32_t brickMode;
    double cycles;
    // Whether this costing gives the record of a costing with the space.
    bool serves(int32_t s) const { return spaceServes(space, bound, s); }
};
// The record's last chunk is shorter.
constexpr size_t kLastChunkBytes = sizeof(_arch_perf_s) - (kPerfChunks - 1) * kChunkBytes;
// Whether the n bytes at a and b differ, n a multiple of 16: sixteen bytes
// at a time in line, without a call or a loop per chunk.
using ChunkLane = uint64_t __attribute__((vector_size(16)));
ChunkLane laneAt(const unsigned char *bytes) {
    ChunkLane v;
    memcpy(&v, bytes, sizeof(v));
    return v;
}
template <size_t... I>
bool lanesDiffer(const unsigned char *a, const unsigned char *b, std::index_sequence<I...>) {
    const ChunkLane d =
        ((laneAt(a + I * sizeof(ChunkLane)) ^ laneAt(b + I * sizeof(ChunkLane))) | ...);
    return (d[0] | d[1]) != 0;
}
template <size_t n> bool bytesDiffer(const unsigned char *a, const unsigned char *b) {
    static_assert(n % 8 == 0 && n >= sizeof(ChunkLane), "whole lanes and a word");
    constexpr size_t lanes = n / sizeof(ChunkLane), at = lanes * sizeof(ChunkLane);
    if constexpr (at == n) {
        return lanesDiffer(a, b, std::make_index_sequence<lanes>());
    } else {
        uint64_t x, y;
        memcpy(&x, a + at, 8);
        memcpy(&y, b + at, 8);
        return lanesDiffer(a, b, std::make_index_sequence<lanes>()) || x != y;
    }
}
// Whether chunk k of the records at a and b differs.
bool chunkDiffers(const unsigned char *a, const unsigned char *b, size_t k) {
    const size_t at = k * kChunkBytes;
    return k + 1 < kPerfChunks ? bytesDiffer<kChunkBytes>(a + at, b + at)
                               : bytesDiffer<kLastChunkBytes>(a + at, b + at);
}
// Sets the bits of the chunks holding bytes [at, at + n) in m.
constexpr void markChunks(std::array<uint64_t, kChunkWords> &m, size_t at, size_t n) {
    for (size_t k = at / kChunkBytes; k <= (at + n - 1) / kChunkBytes; ++k)
        m[k / 64] |= uint64_t(1) << (k % 64);
}
constexpr std::array<uint64_t, kChunkWords> resultChunkBits() {
    std::array<uint64_t, kChunkWords> m{};
    markChunks(m, kResultFrom, kResultTo - kResultFrom);
    return m;
}
constexpr std::array<uint64_t, kChunkWords> kResultChunkBits = resultChunkBits();
// Sets bit k of changed where chunk k of the records differs, and for
// every chunk of the result copy when `resultWritten` (a costing that wrote
// it whole). Where `reached` is given, the records differ at most in the
// chunks set there (the only ones written since they were the same).
void markChangedChunks(const _arch_perf_s &was, const _arch_perf_s &now, bool resultWritten,
                       uint64_t (&changed)[kChunkWords], const uint64_t *reached = nullptr) {
    const unsigned char *a = reinterpret_cast<const unsigned char *>(&was);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&now);
    for (size_t w = 0; w < kChunkWords; ++w) {
        const size_t from = w * 64, to = std::min(from + 64, kPerfChunks);
        const uint64_t result = resultWritten ? kResultChunkBits[w] : 0;
        uint64_t bits = result, compared = (reached ? reached[w] : ~uint64_t(0)) & ~result;
        if (to - from < 64)
            compared &= (uint64_t(1) << (to - from)) - 1;
        for (; compared; compared &= compared - 1) {
            const size_t k = from + size_t(__builtin_ctzll(compared));
            if (chunkDiffers(a, b, k))
                bits |= uint64_t(1) << (k - from);
        }
        changed[w] = bits;
    }
}
// The chunks that answering a costing from the memo writes besides the
// costing's changed chunks: the output fields, the space, the operation's
// number and the two cache-mode outputs read. (The result copy it writes
// when the costing did not overwrite it already holds the bytes written.)
constexpr std::array<uint64_t, kChunkWords> answerWrites() {
    std::array<uint64_t, kChunkWords> m{};
    for (const OutputField &f : kOutputFields)
        markChunks(m, f.offset, f.size);
    markChunks(m, offsetof(_arch_perf_s, cacheSpace), sizeof(_arch_perf_s::cacheSpace));
    markChunks(m, offsetof(_arch_perf_s, a_id), sizeof(_arch_perf_s::a_id));
    markChunks(m, offsetof(_arch_perf_s, imageCacheMode), sizeof(_arch_perf_s::imageCacheMode));
    markChunks(m, offsetof(_arch_perf_s, kernelCacheOut1), sizeof(_arch_perf_s::kernelCacheOut1));
    return m;
}
constexpr std::array<uint64_t, kChunkWords> kAnswerWrites = answerWrites();
// The first chunk from k on whose bit in changed is `set`, or kPerfChunks.
inline size_t nextChunk(const uint64_t (&changed)[kChunkWords], size_t k, bool set) {
    while (k < kPerfChunks) {
        const uint64_t bits = (set ? changed[k / 64] : ~changed[k / 64]) >> (k % 64);
        if (bits)
            return std::min(k + size_t(__builtin_ctzll(bits)), kPerfChunks);
        k = (k / 64 + 1) * 64;
    }
    return kPerfChunks;
}
// Calls run(offset, length) for each run of consecutive chunks marked in
// changed, in record order: the result copy's chunks change together, so
// a costing's changes are a few runs, each copied at once.
template <class F> void eachChangedRun(const uint64_t (&changed)[kChunkWords], F &&run) {
    for (size_t k = 0; (k = nextChunk(changed, k, true)) < kPerfChunks;) {
        const size_t end = nextChunk(changed, k, false);
        const size_t at = k * kChunkBytes;
        run(at, std::min(end * kChunkBytes, sizeof(_arch_perf_s)) - at);
        k = end;
    }
}
// Whether the records are the same but for their cache space, and but for
// their result copy when `resultWritten` (a costing that writes it whole
// reads none of it).
bool sameButSpace(const _arch_perf_s &a, const _arch_perf_s &b, bool resultWritten) {
    constexpr size_t at = offsetof(_arch_perf_s, cacheSpace), end = at + sizeof(a.cacheSpace);
    static_assert(end <= kResultFrom, "the cache space comes before the result copy");
    const unsigned char *x = reinterpret_cast<const unsigned char *>(&a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(&b);
    if (memcmp(x, y, at) != 0)
        return false;
    if (!resultWritten)
        return memcmp(x + end, y + end, sizeof(a) - end) == 0;
    return memcmp(x + end, y + end, kResultFrom - end) == 0 &&
           memcmp(x + kResultTo, y + kResultTo, sizeof(a) - kResultTo) == 0;
}
// Copies the chunks of from marked in changed into to.
void copyChunks(const uint64_t (&changed)[kChunkWords], const _arch_perf_s *from,
                _arch_perf_s *to) {
    const unsigned char *src = reinterpret_cast<const unsigned char *>(from);
    unsigned char *dst = reinterpret_cast<unsigned char *>(to);
    eachChangedRun(changed, [&](size_t at, size_t n) { memcpy(dst + at, src + at, n); });
}
// The bytes of a record that applyFill leaves as they were, eight to a word
// (0xff for a byte left), for each of the fills that do or do not set the
// consumer's sibling word (bit 0) and clear the kernel size (bit 1): a
// record that starts with 0x00 bytes and one that starts with 0xff bytes,
// given the same fill, end with the same bytes exactly where it writes.
constexpr size_t kPerfWords = sizeof(_arch_perf_s) / 8;
static_assert(sizeof(_arch_perf_s) % 8 == 0 && kResultFrom % 8 == 0 && kResultTo % 8 == 0,
              "the record and its result copy are whole words");
using RecordWordMask = std::array<uint64_t, kPerfWords>;
const RecordWordMask &bytesFillLeaves(const RecordFill &f) {
    static const std::array<RecordWordMask, 4> masks = [] {
        std::array<RecordWordMask, 4> m{};
        std::unique_ptr<_arch_perf_s> zeros(new _arch_perf_s), ones(new _arch_perf_s);
        for (unsigned v = 0; v < m.size(); ++v) {
            RecordFill fill;
            memset(&fill, 0, sizeof(fill));
            fill.setsDownSibling = v & 1;
            fill.clearsKernelSize = (v >> 1) & 1;
            memset(static_cast<void *>(zeros.get()), 0x00, sizeof(_arch_perf_s));
            memset(static_cast<void *>(ones.get()), 0xff, sizeof(_arch_perf_s));
            applyFill(fill, 0, zeros.get());
            applyFill(fill, 0, ones.get());
            const unsigned char *a = reinterpret_cast<const unsigned char *>(zeros.get());
            const unsigned char *b = reinterpret_cast<const unsigned char *>(ones.get());
            for (size_t w = 0; w < kPerfWords; ++w) {
                uint64_t x, y;
                memcpy(&x, a + w * 8, 8);
                memcpy(&y, b + w * 8, 8);
                m[v][w] = x ^ y;
            }
        }
        return m;
    }();
    return masks[(f.setsDownSibling ? 1u : 0u) | (f.clearsKernelSize ? 2u : 0u)];
}
// Whether fill f turns the record after a costing into the record before it
// (filled by f), but for the cache space and, when `resultWritten`, the
// result copy: the records differ only in the chunks marked in changed, and
// only where f does not write may they differ there.
bool fillRestores(const _arch_perf_s &before, const _arch_perf_s &after,
                  const uint64_t (&changed)[kChunkWords], bool resultWritten, const RecordFill &f) {
    const RecordWordMask &left = bytesFillLeaves(f);
    const unsigned char *a = reinterpret_cast<const unsigned char *>(&before);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&after);
    uint64_t d = 0;
    auto compare = [&](size_t from, size_t to) {
        for (size_t w = from; w < to; ++w) {
            uint64_t x, y;
            memcpy(&x, a + w * 8, 8);
            memcpy(&y, b + w * 8, 8);
            d |= (x ^ y) & left[w];
        }
    };
    eachChangedRun(changed, [&](size_t at, size_t n) {
        const size_t from = at / 8, to = (at + n) / 8;
        if (!resultWritten) {
            compare(from, to);
            return;
        }
        compare(from, std::min(to, kResultFrom / 8));
        compare(std::max(from, kResultTo / 8), to);
    });
    return d == 0;
}
// Four independent lanes of eight bytes over the key's words that can
// differ between keys; equality still compares every byte. Left out are
// the record's reserved blocks and its result copy (kilobytes that follow
// the cycles and sizes hashed), and the runs of words zero in every key: the
// figures the fill clears and the output fields the key clears.
// The key's inputs and its record are hashed where they lie, the record in
// place of the key's copy of it.
struct OpCostHash {
    size_t operator()(const unsigned char *inputs, const _arch_perf_s &record) const {
        using P = _arch_perf_s;
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&record);
        // recostCycles .. recostBottleneck: cleared figures, then outputs.
        constexpr size_t figures = offsetof(P, recostCycles);
        constexpr size_t figuresEnd = offsetof(P, convOutX);
        static_assert(offsetof(P, recostBandwidth) == offsetof(P, recostCycles) + 8 &&
                          offsetof(P, bottleneck) == offsetof(P, recostBandwidth) + 64 &&
                          offsetof(P, recostBottleneck) == offsetof(P, bottleneck) + 4 &&
                          offsetof(P, convOutX) == offsetof(P, recostBottleneck) + 4,
                      "cleared figures and outputs in a run");
        constexpr size_t reserved = offsetof(P, reserved6);
        // The tile mode's word; its tile outputs, the cleared figures, the
        // output flag and a reserved word follow up to the MAC count, the
        // reserved block and the operation outputs after it.
        constexpr size_t tiles = offsetof(P, tileMode);
        constexpr size_t mac = offsetof(P, macCount);
        constexpr size_t profile = offsetof(P, profileKernelsPerCore);
        static_assert(offsetof(P, kernelsPerCore) == offsetof(P, tileMode) + 4 &&
                          offsetof(P, cycleCount) == offsetof(P, resultCores) + 4 &&
                          offsetof(P, bwFlag) == offsetof(P, kipSramWriteBW) + 8 &&
                          offsetof(P, macCount) == offsetof(P, bwFlag) + 8 &&
                          offsetof(P, reserved9) == offsetof(P, macCount) + 8 &&
                          offsetof(P, op) == offsetof(P, reserved9) + sizeof(P::reserved9) &&
                          offsetof(P, profileKernelsPerCore) == offsetof(P, target) + 4,
                      "the tile mode, the MAC count and what lies between them");
        constexpr size_t result = offsetof(P, result);
        constexpr size_t after = offsetof(P, reserved11);
        static_assert(sizeof(P) % 8 == 0 && figures % 8 == 0 && figuresEnd % 8 == 0 &&
                          reserved % 8 == 0 && tiles % 8 == 0 && mac % 8 == 0 && profile % 8 == 0 &&
                          result % 8 == 0 && after % 8 == 0,
                      "whole words");
        static_assert(kKeyInputs % 8 == 0, "whole words");
        ArchWordHash h;
        h.mix(inputs, 0, kKeyInputs);
        h.mix(bytes, 0, figures);
        h.mix(bytes, figuresEnd, reserved);
        h.mix(bytes, tiles, tiles + 8);
        h.mix(bytes, mac, mac + 8);
        h.mix(bytes, profile, result);
        h.mix(bytes, after, sizeof(P));
        return size_t(h.value());
    }
};
// About 7 KiB a key with its costing; the memo starts again when full.
constexpr size_t kOpCostMemoMaxEntries = 4096;
// A key as the memo keeps it: without its record's result copy, which is
// zero in every key (about half of the key's bytes, each a page touched
// for the first time in a fresh process), and the costings made under it.
constexpr size_t kKeyResultFrom = offsetof(OpCostKey, perf) + kResultFrom;
constexpr size_t kKeyResultTo = offsetof(OpCostKey, perf) + kResultTo;
constexpr size_t kKeyTail = sizeof(OpCostKey) - kKeyResultTo;
struct OpCostEntry {
    uint64_t hash;
    std::unique_ptr<unsigned char[]> key; // the bytes before and after the result copy
    std::vector<std::unique_ptr<OpCostValue>> values;
    // Whether this is the key of these inputs and record, with hash h.
    bool holds(const unsigned char *inputs, const _arch_perf_s &record, uint64_t h) const {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&record);
        return hash == h && !bytesDiffer<kKeyInputs>(key.get(), inputs) &&
               memcmp(key.get() + kKeyInputs, b, kResultFrom) == 0 &&
               memcmp(key.get() + kKeyResultFrom, b + kResultTo, kKeyTail) == 0;
    }
};
// The keys in one array, found through an open-addressing index of twice
// as many slots.
constexpr size_t kOpCostSlots = 2 * kOpCostMemoMaxEntries;
static_assert((kOpCostSlots & (kOpCostSlots - 1)) == 0, "slots are a power of two");
// What a costing's fill and key inputs are built from: the call's
// arguments as given, the configuration, graph, record and neighbour words
// read (CallWords), and two runs of the operation's own fields
// (kOpFieldRuns), which hold every field read and a few that are not. Two
// calls that agree on all of them build the same fill and key inputs, so a
// call repeating the latest costing's is answered without building either.
struct CallWords {
    uint32_t x, y, z, trspIn, trspOut, brickMode, count, cores, tpLiteCores;
    uint32_t nextKernelY, downSibling, splitXOverlapIn, splitXOverlapOut, nnAluFunc;
    uint32_t leadWord;
    int32_t downFirst;
    uint8_t srcBuf, src2Buf, dstBuf, kernelBuf, spNoOutput, pad[3];
};
static_assert(sizeof(CallWords) == 72, "the call words have no padding");
struct OpFieldRun {
    size_t from, to;
};
// The operation's fields from its operator to its core count, and from its
// sub-image to its consumer count (and the first producer, to end on a
// whole word).
constexpr OpFieldRun kOpFieldRuns[] = {
    {offsetof(_archModelOpInfo, op), offsetof(_archModelOpInfo, coreCount) + 4},
    {offsetof(_archModelOpInfo, subImageX), offsetof(_archModelOpInfo, upPositionsCopy) + 4},
};
static_assert(offsetof(_archModelOpInfo, upPositionsCopy) ==
                  offsetof(_archModelOpInfo, downPosCount) + 4,
              "the second run ends just after the consumer count");
static_assert((kOpFieldRuns[0].to - kOpFieldRuns[0].from) % 8 == 0 &&
                  (kOpFieldRuns[1].to - kOpFieldRuns[1].from) % 8 == 0,
              "the runs are whole words");
constexpr size_t kOpRun0 = kOpFieldRuns[0].to - kOpFieldRuns[0].from;
constexpr size_t kOpRun1 = kOpFieldRuns[1].to - kOpFieldRuns[1].from;
CallWords callWords(const _arch_nn_config *c, const _archModelInfo *info, uint32_t index,
                    uint32_t x, uint32_t y, uint32_t z, uint8_t srcBuf, uint8_t src2Buf,
                    uint8_t dstBuf, uint8_t kernelBuf, uint32_t trspIn, uint32_t trspOut) {
    const _archModelOpInfo *r = info->ops[index];
    const _arch_perf_s *p = &r->perf;
    CallWords w;
    w.x = x;
    w.y = y;
    w.z = z;
    w.trspIn = trspIn;
    w.trspOut = trspOut;
    w.brickMode = c->BrickMode;
    w.count = info->count;
    w.cores = info->cores;
    w.tpLiteCores = c->NumTPLiteCores;
    w.nextKernelY = kernelYAfter(info, index);
    w.downFirst = r->downPositionsCopy[0];
    const _archModelOpInfo *down = siblingSource(info, r);
    w.downSibling = down ? down->perf.allSibling1x1 : 0;
    w.splitXOverlapIn = p->splitXOverlapIn;
    w.splitXOverlapOut = p->splitXOverlapOut;
    w.nnAluFunc = p->nnAluFunc;
    w.leadWord = r->leadWord;
    w.srcBuf = srcBuf;
    w.src2Buf = src2Buf;
    w.dstBuf = dstBuf;
    w.kernelBuf = kernelBuf;
    w.spNoOutput = p->spNoOutput;
    memset(w.pad, 0, sizeof(w.pad));
    return w;
}
// The latest costing of one operation's record: the key's inputs besides
// the record, the record before it and the chunks it changed, its space and
// space bound, the brick mode it left and its cycles. A block costs each of its
// operations, and the next block costs most of them again with the same
// inputs on the record the last costing left, which gives that record
// again; such a call is answered from here without building and looking up
// its key, with another space too where the bound serves it (as the memo
// does), the space given kept. A costing that wrote the result copy whole
// (the search group) answers a record whatever its result copy holds, every
// chunk of the copy then taken from the record after it.
constexpr uint32_t kLastCostingMisses = 1;
struct LastCosting {
    const _arch_perf_s *record = nullptr; // null while no costing is held
    bool noted = false;                   // inputs hold those of the latest call
    uint32_t misses = 0; // repeated calls on another record since the inputs changed
    unsigned char inputs[kKeyInputs];
    // The record before the costing, and after it in the chunks it changed
    // (the others are before's).
    _arch_perf_s before, after;
    uint64_t changed[kChunkWords]; // bit k: chunk k of after differs from before
    bool resultWritten;            // the costing wrote the result copy whole
    int32_t space;
    double bound;
    uint32_t brickMode;
    double cycles;
    RecordFill fill;           // the fill of the call
    bool fillRestores = false; // that fill makes after the record before
    // What a call whose fill is `fill` was built from (callKept: held).
    bool callKept = false;
    CallWords call;
    unsigned char opFields0[kOpRun0], opFields1[kOpRun1];
    // Notes that `fill` is built from the call words w and r's fields now.
    void keepCall(const CallWords &w, const _archModelOpInfo *r) {
        const unsigned char *from = reinterpret_cast<const unsigned char *>(r);
        call = w;
        memcpy(opFields0, from + kOpFieldRuns[0].from, kOpRun0);
        memcpy(opFields1, from + kOpFieldRuns[1].from, kOpRun1);
        callKept = true;
    }
    // Whether a call with these arguments, on operation index of info under
    // c, builds `fill`. The words are compared where they lie, as they are
    // read (not gathered and compared as bytes, which would read back the
    // words just stored in wider loads).
    bool buildsFill(const _arch_nn_config *c, const _archModelInfo *info, uint32_t index,
                    uint32_t x, uint32_t y, uint32_t z, uint8_t srcBuf, uint8_t src2Buf,
                    uint8_t dstBuf, uint8_t kernelBuf, uint32_t trspIn, uint32_t trspOut) const {
        const _archModelOpInfo *r = info->ops[index];
        const _arch_perf_s *p = &r->perf;
        const CallWords &k = call;
        const uint32_t d =
            (k.x ^ x) | (k.y ^ y) | (k.z ^ z) | (k.trspIn ^ trspIn) | (k.trspOut ^ trspOut) |
            (k.brickMode ^ c->BrickMode) | (k.count ^ info->count) | (k.cores ^ info->cores) |
            (k.tpLiteCores ^ c->NumTPLiteCores) | (k.splitXOverlapIn ^ p->splitXOverlapIn) |
            (k.splitXOverlapOut ^ p->splitXOverlapOut) | (k.nnAluFunc ^ p->nnAluFunc) |
            (k.leadWord ^ r->leadWord) | uint32_t(k.downFirst ^ r->downPositionsCopy[0]) |
            uint32_t(k.srcBuf ^ srcBuf) | uint32_t(k.src2Buf ^ src2Buf) |
            uint32_t(k.dstBuf ^ dstBuf) | uint32_t(k.kernelBuf ^ kernelBuf) |
            uint32_t(k.spNoOutput ^ p->spNoOutput);
        const unsigned char *from = reinterpret_cast<const unsigned char *>(r);
        if (d || bytesDiffer<kOpRun0>(opFields0, from + kOpFieldRuns[0].from) ||
            bytesDiffer<kOpRun1>(opFields1, from + kOpFieldRuns[1].from))
            return false;
        // The neighbours' words, where the fields just compared say.
        const _archModelOpInfo *down = siblingSource(info, r);
        return kernelYAfter(info, index) == k.nextKernelY &&
               (down ? down->perf.allSibling1x1 : 0) == k.downSibling;
    }
    // The scope of noted writes in which the record was last left as after
    // (its space aside), or 0.
    uint64_t leftIn = 0;
    // While nonzero, a number no other state of this costing had: the record
    // is as after (its space aside) in scope leftIn, that fill makes it the
    // record before, and the call words kept are those of the call that
    // answered, so the same call with a space the bound serves is answered
    // again at the top of _calc_cost. Set by those answers and cleared with
    // leftIn, by a noted write or another call.
    uint64_t answer = 0;
};
struct OpCostMemo {
    OpCostKey key{};     // the key being looked up
    _arch_perf_s before; // the record being costed, as it was
    unsigned depth = 0;
    bool enabled = true;
    std::vector<OpCostEntry> entries;
    std::vector<uint32_t> slots; // 1 + an index in entries, or 0 when free
    size_t values = 0;
    std::vector<std::unique_ptr<LastCosting>> last; // by operation index

    // The latest costing of operation index, made on demand; null without
    // room.
    LastCosting *lastOf(uint32_t index) {
        try {
            if (last.size() <= index)
                last.resize(size_t(index) + 1);
            if (!last[index])
                last[index].reset(new LastCosting);
        } catch (...) {
            return nullptr;
        }
        return last[index].get();
    }
    // The record of operation index may have been written since its latest
    // costing left it.
    void distrust(uint32_t index) {
        if (index < last.size() && last[index]) {
            last[index]->leftIn = 0;
            last[index]->answer = 0;
        }
    }

    // The slot of the key of these inputs and record with hash h: the one
    // holding it, else the free slot where it would go.
    size_t slotOf(const unsigned char *inputs, const _arch_perf_s &record, uint64_t h) const {
        for (size_t at = h & (kOpCostSlots - 1);; at = (at + 1) & (kOpCostSlots - 1))
            if (!slots[at] || entries[slots[at] - 1].holds(inputs, record, h))
                return at;
    }
    const OpCostEntry *find(const unsigned char *inputs, const _arch_perf_s &record,
                            uint64_t h) const {
        if (slots.empty())
            return nullptr;
        const uint32_t at = slots[slotOf(inputs, record, h)];
        return at ? &entries[at - 1] : nullptr;
    }
    void add(const OpCostKey &k, uint64_t h, std::unique_ptr<OpCostValue> value) {
        if (slots.empty())
            slots.assign(kOpCostSlots, 0u);
        const size_t at = slotOf(reinterpret_cast<const unsigned char *>(&k), k.perf, h);
        if (!slots[at]) {
            OpCostEntry e{
                h,
                std::unique_ptr<unsigned char[]>(new unsigned char[kKeyResultFrom + kKeyTail]),
                {}};
            const unsigned char *b = reinterpret_cast<const unsigned char *>(&k);
            memcpy(e.key.get(), b, kKeyResultFrom);
            memcpy(e.key.get() + kKeyResultFrom, b + kKeyResultTo, kKeyTail);
            entries.push_back(std::move(e));
            slots[at] = uint32_t(entries.size());
        }
        entries[slots[at] - 1].values.push_back(std::move(value));
        ++values;
    }
    void clear() {
        entries.clear();
        std::fill(slots.begin(), slots.end(), 0u);
        values = 0;
    }
    // Forgets every costing, the latest of each operation too (a full memo
    // is cleared while a costing holds its operation's latest).
    void forget() {
        clear();
        last.clear();
    }
};
thread_local OpCostMemo t_opCostMemo;
// The record whose overwritten output groups are being noted, and those
// groups.
thread_local const _arch_perf_s *t_watched = nullptr;
thread_local uint32_t t_overwritten = 0;
// The scopes of noted record writes opened so far, the open one (0: none)
// and its depth.
thread_local uint64_t t_notedScopes = 0;
thread_local uint64_t t_notedScope = 0;
thread_local unsigned t_notedDepth = 0;
// The answer numbers given so far (LastCosting::answer).
thread_local uint64_t t_answers = 0;

// The costing of _calc_cost once its record is filled.
double costFilled(_arch_nn_config *c, _arch_drv_option *o, _archModelInfo *info, uint32_t index,
                  uint32_t x, uint32_t y, uint32_t z, uint8_t srcBuf, uint8_t src2Buf,
                  uint8_t kernelBuf, uint32_t op);

} // namespace

void archOpCostMemoBegin() {
    ++t_opCostMemo.depth;
}

void archOpCostMemoEnd() {
    if (t_opCostMemo.depth && --t_opCostMemo.depth == 0) {
        t_opCostMemo.forget();
    }
}

void archRecordWritesNotedBegin() {
    if (t_notedDepth++ == 0)
        t_notedScope = ++t_notedScopes;
}

void archRecordWritesNotedEnd() {
    if (t_notedDepth && --t_notedDepth == 0)
        t_notedScope = 0;
}

void archRecordWritten(uint32_t index) {
    t_opCostMemo.distrust(index);
}

void archWatchWrites(const _arch_perf_s *record) {
    t_watched = record;
    t_overwritten = 0;
}

void archNoteWrites(const _arch_perf_s *record, uint32_t groups) {
    if (record == t_watched)
        t_overwritten |= groups;
}

uint32_t archWatchedWrites() {
    return t_overwritten;
}

uint64_t archLatestAnswer(uint32_t index) {
    const OpCostMemo &memo = t_opCostMemo;
    if (!memo.depth || !memo.enabled || index >= memo.last.size() || !memo.last[index])
        return 0;
    const LastCosting &last = *memo.last[index];
    return last.leftIn && last.leftIn == t_notedScope ? last.answer : 0;
}

bool archOpCostMemoActive() {
    return t_opCostMemo.depth && t_opCostMemo.enabled;
}

void archOpCostMemoEnable(bool on) {
    t_opCostMemo.enabled = on;
}

double _calc_cost(_arch_nn_config *c, _arch_drv_option *o, _archModelInfo *info, uint32_t index,
                  uint32_t x, uint32_t y, uint32_t z, uint8_t srcBuf, uint8_t src2Buf,
                  uint8_t dstBuf, uint8_t kernelBuf, uint32_t cacheSpace, uint32_t trspIn,
                  uint32_t trspOut, ArchAnswer *answered) {
    _archModelOpInfo *r = info->ops[index];
    _arch_perf_s *p = &r->perf;
    const int32_t space = int32_t(cacheSpace);
    OpCostMemo &memo = t_opCostMemo;
    const bool memoOn = memo.depth && memo.enabled;
    LastCosting *last = memoOn ? memo.lastOf(index) : nullptr;
    // The sub-tile as the call gives it (the fill changes a transposing
    // operation's).
    const uint32_t callX = x, callY = y, callZ = z;
    // The record as the latest costing left it, in a scope where every other
    // write to it is noted, and a call that builds that costing's fill and
    // key inputs: the fill makes the record the one that costing started
    // from (see below).
    if (last && last->record == p && last->leftIn && last->leftIn == t_notedScope &&
        last->fillRestores && last->callKept && spaceServes(last->space, last->bound, space) &&
        last->buildsFill(c, info, index, x, y, z, srcBuf, src2Buf, dstBuf, kernelBuf, trspIn,
                         trspOut)) {
        p->cacheSpace = space;
        c->BrickMode = last->brickMode;
        if (!last->answer)
            last->answer = ++t_answers;
        if (answered)
            *answered = ArchAnswer{last->answer, &last->answer};
        return last->cycles;
    }
    const RecordFill fill =
        recordFill(c, info, index, &x, &y, &z, srcBuf, src2Buf, dstBuf, kernelBuf, trspIn, trspOut);
    const uint32_t op =
        (r->op == kOpRoiPool && r->leadWord == kLeadWordRoiAsPooling) ? kOpPooling : r->op;
    if (!memoOn) {
        memo.distrust(index);
        applyFill(fill, space, p);
        return costFilled(c, o, info, index, x, y, z, srcBuf, src2Buf, kernelBuf, op);
    }
    OpCostKey *key = &memo.key;
    memset(key->pad, 0, sizeof(key->pad));
    key->target = r->target;
    key->op = op;
    key->x = x;
    key->y = y;
    key->z = z;
    key->imageX = r->subImageX;
    key->imageY = r->subImageY;
    key->outZ = r->outZ;
    key->brickMode = c->BrickMode;
    key->srcBuf = srcBuf;
    key->src2Buf = src2Buf;
    key->kernelBuf = kernelBuf;
    // The operation's latest costing is kept only while its inputs repeat
    // and it keeps answering: a call with other inputs notes them and keeps
    // nothing, and after kLastCostingMisses repeated calls that found
    // another record none is kept until the inputs change, so calls whose
    // sub-tile, labels or record change from block to block copy no record.
    bool repeated = false;
    if (last) {
        repeated = last->noted && !bytesDiffer<kKeyInputs>(
                                      last->inputs, reinterpret_cast<const unsigned char *>(key));
        // A record left as the latest costing left it, in a scope where every
        // other write to it is noted, needs no comparison: the same fill
        // makes it the record that costing started from.
        if (repeated && last->record == p && last->leftIn && last->leftIn == t_notedScope &&
            last->fillRestores && spaceServes(last->space, last->bound, space) &&
            !bytesDiffer<sizeof(fill)>(reinterpret_cast<const unsigned char *>(&last->fill),
                                       reinterpret_cast<const unsigned char *>(&fill))) {
            p->cacheSpace = space;
            c->BrickMode = last->brickMode;
            last->keepCall(callWords(c, info, index, callX, callY, callZ, srcBuf, src2Buf, dstBuf,
                                     kernelBuf, trspIn, trspOut),
                           r);
            last->answer = ++t_answers;
            if (answered)
                *answered = ArchAnswer{last->answer, &last->answer};
            return last->cycles;
        }
        last->leftIn = 0;
        last->answer = 0;
    }
    applyFill(fill, space, p);
    if (last) {
        if (repeated && last->record == p && spaceServes(last->space, last->bound, space) &&
            sameButSpace(last->before, *p, last->resultWritten)) {
            copyChunks(last->changed, &last->after, p);
            p->cacheSpace = space;
            c->BrickMode = last->brickMode;
            last->leftIn = t_notedScope;
            return last->cycles;
        }
        if (!repeated) {
            memcpy(last->inputs, key, kKeyInputs);
            last->noted = true;
            last->misses = 0;
        } else if (last->record) {
            ++last->misses;
        }
        last->record = nullptr;
        repeated = repeated && last->misses < kLastCostingMisses;
        if (repeated)
            last->before = *p;
    }
    // Keeps a repeated costing as the operation's latest.
    // `reached`: the chunks written since the record was last->before, or
    // null for anywhere.
    auto keep = [&](double cycles, double bound, uint32_t overwritten, const uint64_t *reached) {
        if (repeated) {
            last->record = p;
            last->resultWritten = overwritten & kArchWroteSearch;
            markChangedChunks(last->before, *p, last->resultWritten, last->changed, reached);
            copyChunks(last->changed, p, &last->after);
            last->space = space;
            last->bound = bound;
            last->brickMode = c->BrickMode;
            last->cycles = cycles;
            last->fill = fill;
            // What the fill is built from is noted when a call repeats it.
            last->callKept = false;
            last->leftIn = t_notedScope;
            // Whether the fill of this costing turns the record it left into
            // the record it started from (the space and a result copy it
            // wrote whole aside).
            last->fillRestores =
                t_notedScope &&
                fillRestores(last->before, last->after, last->changed, last->resultWritten, fill);
        }
        return cycles;
    };
    // The record itself stands for the key's copy of it while the memo is
    // asked: its space, its number where no tile is given for it, its output
    // fields and the cache modes read are set as the key has them, and put
    // back unless a costing answers (which sets them all).
    const bool imageModeRead = archSearchReadsImageCacheMode(c, o, info->dbFeature, p);
    const uint32_t aId = p->a_id;
    const uint32_t imageCacheModeBefore = p->imageCacheMode;
    const double kernelCacheOut1Before = p->kernelCacheOut1;
    OutputCopy outputs;
    gatherOutputs(*p, &outputs);
    p->cacheSpace = 0;
    if (!archHasSpecificTile(o, aId))
        p->a_id = 0;
    zeroKeyOutputs(p);
    keyReadCacheModes(imageCacheModeBefore, imageModeRead, kernelCacheOut1Before, c, p);
    const unsigned char *inputs = reinterpret_cast<const unsigned char *>(key);
    const uint64_t hash = OpCostHash()(inputs, *p);
    auto putBack = [&] {
        scatterOutputs(outputs, p);
        p->cacheSpace = space;
        p->a_id = aId;
        p->imageCacheMode = imageCacheModeBefore;
        p->kernelCacheOut1 = kernelCacheOut1Before;
    };
    if (const OpCostEntry *found = memo.find(inputs, *p, hash)) {
        for (const std::unique_ptr<OpCostValue> &held : found->values) {
            const OpCostValue &v = *held;
            if (!v.serves(space) || !sameOutputsBut(outputs, v.outputsBefore, v.overwritten) ||
                (v.resultBefore &&
                 memcmp(&p->result, v.resultBefore.get(), sizeof(p->result)) != 0))
                continue;
            // The record before that costing (its result copy, where kept, is
            // the record's already), then its changes.
            scatterOutputs(v.outputsBefore, p);
            unsigned char *dst = reinterpret_cast<unsigned char *>(p);
            const unsigned char *src = v.bytes.data();
            eachChangedRun(v.changed, [&](size_t at, size_t n) {
                memcpy(dst + at, src, n);
                src += n;
            });
            // The costing leaves the space and the operation's number as
            // they were given.
            p->cacheSpace = space;
            p->a_id = aId;
            const bool modesSet = v.overwritten & kArchWroteCacheModes;
            p->imageCacheMode = modesSet ? v.imageCacheModeAfter : imageCacheModeBefore;
            p->kernelCacheOut1 = modesSet ? v.kernelCacheOut1After : kernelCacheOut1Before;
            c->BrickMode = v.brickMode;
            uint64_t reached[kChunkWords];
            for (size_t w = 0; w < kChunkWords; ++w)
                reached[w] = v.changed[w] | kAnswerWrites[w];
            return keep(v.cycles, v.bound, v.overwritten, reached);
        }
    }
    key->setRecord(*p);
    putBack();
    archSpaceBoundReset();
    memo.before = *p;
    archWatchWrites(p);
    const double cycles = costFilled(c, o, info, index, x, y, z, srcBuf, src2Buf, kernelBuf, op);
    // With its tiles given the search reads them and keeps them.
    const uint32_t overwritten = key->perf.tileMode == 5 ? 0u : archWatchedWrites();
    archWatchWrites(nullptr);
    const double bound = archSpaceBound();
    try {
        if (memo.entries.size() >= kOpCostMemoMaxEntries || memo.values >= kOpCostMemoMaxEntries)
            memo.clear();
        std::unique_ptr<OpCostValue> value(new OpCostValue);
        value->space = space;
        value->bound = bound;
        value->overwritten = overwritten;
        value->outputsBefore = outputs;
        const bool searched = overwritten & kArchWroteSearch;
        if (!searched) {
            value->resultBefore.reset(new unsigned char[sizeof(memo.before.result)]);
            memcpy(value->resultBefore.get(), &memo.before.result, sizeof(memo.before.result));
        }
        value->imageCacheModeAfter = p->imageCacheMode;
        value->kernelCacheOut1After = p->kernelCacheOut1;
        markChangedChunks(memo.before, *p, searched, value->changed);
        const unsigned char *now = reinterpret_cast<const unsigned char *>(p);
        size_t length = 0;
        eachChangedRun(value->changed, [&](size_t, size_t n) { length += n; });
        // One allocation of the changed chunks' length, copied in once each.
        value->bytes.reserve(length);
        eachChangedRun(value->changed, [&](size_t at, size_t n) {
            value->bytes.insert(value->bytes.end(), now + at, now + at + n);
        });
        value->brickMode = c->BrickMode;
        value->cycles = cycles;
        memo.add(*key, hash, std::move(value));
    } catch (...) {
        // Without room every costing runs.
    }
    return keep(cycles, bound, overwritten, nullptr);
}

namespace {

double costFilled(_arch_nn_config *c, _arch_drv_option *o, _archModelInfo *info, uint32_t index,
                  uint32_t x, uint32_t y, uint32_t z, uint8_t srcBuf, uint8_t src2Buf,
                  uint8_t kernelBuf, uint32_t op) {
    _archModelOpInfo *r = info->ops[index];
    _arch_perf_s *p = &r->perf;
    const bool swt = archIsFeatureAvailable(c, o, info->dbFeature, 25);
    if (!swt) {
        if (archCalculateArchPerf(info->apmModel, c, o, info->dbFeature, p, r->target, op) != 0)
            return kArchCostFailed;
        if (r->target == ARCH_TARGET_NN && !isNNTranspose(r->target, r->op))
            _calcArchModelCacheMode(info->apmModel, c, p, &p->imageIdealCacheSizeInPixel);
        return p->cycleCount;
    }

    // Software tiling: one sub-tile is costed and the others are added.
    // At least the costed tile (an empty sub-tile divides into none).
    uint32_t tiles =
        std::max(uint32_t(float(ceilDiv(r->subImageX, x)) * float(ceilDiv(r->subImageY, y)) *
                          float(ceilDiv(r->outZ, z))),
                 1u);
    if (!costOneTile(info, c, o, p, r->target, op))
        return kArchCostFailed;
    if (kernelBuf == 0 && srcBuf != 0 && src2Buf != 0 && c->extraRecostSwitch &&
        p->outImageTileXSize && p->outImageTileYSize && p->kernelsPerCore && c->NumNNCores &&
        uint64_t(ceilDiv(x, p->outImageTileXSize)) * ceilDiv(y, p->outImageTileYSize) >= 2) {
        // Kernels left in DDR: cutting Z into g groups may read them once
        // per group instead of once per tile.
        const uint32_t g = uint32_t(ceil(double(z) / p->kernelsPerCore / double(c->NumNNCores)));
        if (g >= 1) {
            std::unique_ptr<_arch_perf_s> whole(new _arch_perf_s(*p));
            const double c0 = p->cycleCount, b0 = p->readBW + p->writeBW;
            p->subOutImageZ = ceilDiv(z, g);
            clearFigures(p);
            const bool costed = costOneTile(info, c, o, p, r->target, op);
            if (costed && archCostIsBetter(p->cycleCount * g, (p->readBW + p->writeBW) * g, c0, b0))
                tiles *= g;
            else
                *p = *whole;
        }
    }
    addTiles(info, c, p, r->op, tiles);
    return p->cycleCount;
}

} // namespace

void calcBestSplitXandZPerLayer(uint32_t manualX, uint32_t manualZ, uint32_t cores,
                                _archModelOpInfo *r, uint32_t index, _arch_nn_config *c,
                                _arch_drv_option *o, _archModelInfo *info) {
    std::unique_ptr<_archModelOpInfo> saved(new _archModelOpInfo(*r));
    uint32_t start, end;
    if (o->splitXOnly) {
        if (manualX && manualX < cores)
            archPRINT(1,
                      "ManualSplitX is set to %d, but splitXonly is enabled. Therefore, splitX "
                      "will be set to %d",
                      manualX, cores);
        start = end = cores;
    } else {
        start = std::max(manualX, 1u);
        end = manualX ? manualX : cores;
    }
    // The divisions the layer can take. Each is costed only to compare it
    // with the others: the record is put back afterwards, so a layer with
    // one division takes it without a costing.
    struct Division {
        uint32_t x, z;
    };
    Division divisions[33];
    uint32_t count = 0;
    for (uint32_t x = start; start <= end && x <= end && count < 33; x *= 2) {
        if (!o->enableMixedSplitXZ && x != start && x != end)
            continue;
        const uint32_t z = manualZ ? manualZ : cores / x;
        const uint32_t inX = ceilDiv(saved->engInX, x);
        if (!(inX < saved->poolingStride || inX < saved->poolingSize))
            divisions[count++] = Division{x, z};
        if (x == 0)
            break;
    }
    uint32_t bestX = count ? divisions[0].x : 1, bestZ = count ? divisions[0].z : 1;
    bool have = false;
    double bestC = 0, bestB = 0;
    for (uint32_t k = 0; count > 1 && k < count; ++k) {
        const uint32_t x = divisions[k].x, z = divisions[k].z;
        *r = *saved;
        r->perf.dimOfSplitX = x;
        r->perf.dimOfSplitZ = z;
        const int32_t up = r->upPositionsCopy[0];
        if (r->upPosCount && up >= 0 && uint32_t(up) < info->count) {
            const _archModelOpInfo *prod = info->ops[up];
            r->perf.upSplitX = prod->perf.dimOfSplitX;
            r->perf.upSplitZ = prod->perf.dimOfSplitZ;
        } else {
            r->perf.upSplitX = x;
            r->perf.upSplitZ = z;
        }
        r->engInX = ceilDiv(r->engInX, x);
        r->pooledOutX = r->poolingStride ? r->engInX / r->poolingStride : 0;
        r->subImageX = ceilDiv(r->subImageX, x);
        r->outX = ceilDiv(r->outX, x);
        r->outZ = ceilDiv(r->outZ, std::max(z, 1u));
        const _archModelOpInfo *keyed = r->abs_op_id < info->count ? info->ops[r->abs_op_id] : r;
        const double cycles =
            _calc_cost(c, o, info, index, r->engInX, r->engInY, r->outZ, 2, 2, 2,
                       kernelLabelOf(keyed, keyed->kernelLabel), c->KIPSRAMSize, 1, 1);
        const double bw = r->perf.readBW + r->perf.writeBW;
        if (!have || archCostIsBetter(cycles, bw, bestC, bestB)) {
            have = true;
            bestC = cycles;
            bestB = bw;
            bestX = x;
            bestZ = z;
        }
    }
    *r = *saved;
    r->perf.dimOfSplitX = bestX;
    r->perf.dimOfSplitZ = bestZ;
}

void archMultiKIP_setDim_X_Z(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o,
                             uint32_t first, uint32_t last, uint32_t cores) {
    _archModelOpInfo **ops = info->ops;
    for (uint32_t i = first; i <= last; ++i) {
        _archModelOpInfo *r = ops[i];
        if (!notShaderOrSoftware(r))
            continue;
        if (o->enableSplitZV9 == 1 && info->chip.chipModel > 0x8fff && !o->enableSplitX &&
            !o->splitXOnly) {
            r->perf.manualSplitX = 1;
            r->perf.manualSplitZ = c->numOfNN;
        }
        r->perf.dimOfSplitX = r->perf.dimOfSplitZ = 0;
        uint32_t mx = 0, mz = 0;
        if (r->target == ARCH_TARGET_NN) {
            mx = std::min(r->perf.manualSplitX, cores);
            mz = std::min(r->perf.manualSplitZ, cores);
            r->perf.dimOfSplitX = mx;
            r->perf.dimOfSplitZ = mz;
        }
        calcBestSplitXandZPerLayer(mx, mz, cores, r, i, c, o, info);
    }
    for (uint32_t i = last + 1; i-- > first;) {
        _archModelOpInfo *r = ops[i];
        if (!notShaderOrSoftware(r))
            continue;
        const uint32_t ups = std::min<uint32_t>(r->upPosCount, ARCH_MAX_LINKS);
        uint32_t X = 1;
        auto producer = [&](uint32_t u) -> _archModelOpInfo * {
            const int32_t q = r->upPositionsCopy[u];
            return (q >= 0 && uint32_t(q) < info->count) ? ops[q] : nullptr;
        };
        if (ups >= 2) {
            for (uint32_t u = 0; u < ups; ++u)
                if (_archModelOpInfo *q = producer(u))
                    X = std::max(X, q->perf.dimOfSplitX);
            for (uint32_t u = 0; u < ups; ++u)
                if (_archModelOpInfo *q = producer(u)) {
                    q->perf.dimOfSplitX = X;
                    q->perf.dimOfSplitZ = cores / X;
                }
        } else if (ups == 1) {
            if (_archModelOpInfo *q = producer(0)) {
                X = std::max(q->perf.dimOfSplitX, 1u);
                if (o->enableMixedSplitXZ) {
                    q->perf.dimOfSplitX = X;
                    q->perf.dimOfSplitZ = cores / X;
                }
            }
        }
        const uint32_t sx = std::max(r->perf.dimOfSplitX, 1u);
        const uint32_t sz = std::max(r->perf.dimOfSplitZ, 1u);
        r->outZ = ceilDiv(r->outZ, sz);
        r->engInX = ceilDiv(r->engInX, sx);
        r->pooledOutX = r->poolingStride ? r->engInX / r->poolingStride : 0;
        r->outX = ceilDiv(r->outX, sx);
        r->subImageX = ceilDiv(r->subImageX, sx);
        _archModelOpInfo *q = ups ? producer(0) : nullptr;
        if (!q) {
            r->perf.upSplitX = r->perf.dimOfSplitX;
            r->perf.upSplitZ = r->perf.dimOfSplitZ;
        } else {
            r->perf.upSplitX = q->perf.dimOfSplitX;
            r->perf.upSplitZ = q->perf.dimOfSplitZ;
            if (q->perf.dimOfSplitX < r->perf.dimOfSplitX)
                r->pooledOutX = q->pooledOutX;
        }
    }
    if (o->enableSplitX && !o->enableMixedSplitXZ && !o->splitXOverlapInKipSram) {
        const uint32_t word = o->splitXOverlapInAxiSram ? 1 : 2;
        for (uint32_t i = last + 1; i-- > first;) {
            _archModelOpInfo *r = ops[i];
            const uint32_t downs = std::min<uint32_t>(r->downPosCount, ARCH_MAX_LINKS);
            auto each = [&](uint32_t v) {
                for (uint32_t d = 0; d < downs; ++d) {
                    const int32_t k = r->downPositionsCopy[d];
                    if (k >= 0 && uint32_t(k) < info->count)
                        ops[k]->perf.splitXOverlapIn = v;
                }
            };
            if (r->perf.dimOfSplitX >= 2) {
                r->perf.splitXOverlapOut = word;
                each(word);
            } else if (r->perf.dimOfSplitZ > 1) {
                bool anyX = false;
                for (uint32_t d = 0; d < downs; ++d) {
                    const int32_t k = r->downPositionsCopy[d];
                    if (k >= 0 && uint32_t(k) < info->count && ops[k]->perf.dimOfSplitX > 1)
                        anyX = true;
                }
                r->perf.splitXOverlapOut = anyX ? 2 : 0;
                each(anyX ? 2 : 0);
            }
            if (downs == 0)
                r->perf.splitXOverlapOut = 0;
            if (r->upPosCount == 0)
                r->perf.splitXOverlapIn = 0;
        }
    }
}

void generateOverlaps_newSplitX(_archModelOpInfo **ops, uint32_t first, uint32_t last,
                                uint32_t cores) {
    for (uint32_t i = first; i <= last; ++i) {
        ops[i]->engInX = ops[i]->savedEngInX;
        ops[i]->outX = ops[i]->savedOutX;
    }
    bool asFirst = true;
    for (uint32_t i = last + 1; i-- > first;) {
        _archModelOpInfo *r = ops[i];
        if (!isNNorTP(r) || r->op == kOpFullyConnected || r->op == kOpTensorTrans || r->outX <= 1)
            continue;
        uint32_t w = 0;
        const uint32_t downs = std::min<uint32_t>(r->downPosCount, ARCH_MAX_LINKS);
        if (asFirst || downs == 0) {
            w = ceilDiv(r->outX, cores);
        } else {
            for (uint32_t d = 0; d < downs; ++d) {
                const int32_t k = r->downPositionsCopy[d];
                if (k >= 0 && uint32_t(k) > i && uint32_t(k) <= last)
                    w = std::max(w, ops[k]->engInX);
            }
            if (w == 0)
                w = ceilDiv(r->outX, cores);
        }
        uint64_t need = w;
        if (r->poolingSize > 1)
            need = r->poolingSize + uint64_t(r->poolingStride) * (need - 1);
        if (r->op != kOpPooling) {
            uint32_t s = r->strideX;
            if (s == 0) {
                printf("warning: convolution stride is 0 and adjusted by arch model!\n");
                const int64_t span = int64_t(r->engInX) + 2 * int64_t(r->padX) - r->kernelX;
                s = r->outX ? uint32_t(std::max<int64_t>(
                                  (span + int64_t(r->outX) - 1) / int64_t(r->outX), 0))
                            : 0;
            }
            need = r->kernelX + uint64_t(s) * need - 1;
        }
        asFirst = need > r->engInX;
        r->engInX = r->subImageX = uint32_t(std::min<uint64_t>(r->engInX, need));
        r->outX = w;
    }
}

void calc_cost_for_multiOP(uint32_t first, uint32_t last, _archModelInfo *info, _arch_nn_config *c,
                           _arch_drv_option *o) {
    // Operations of one shape with the same sub-tile and labels share their
    // costing here as in the software-tiling pass.
    const ArchOpCostMemoScope memo;
    for (uint32_t i = first; i <= last; ++i) {
        _archModelOpInfo *r = info->ops[i];
        if (!notShaderOrSoftware(r)) {
            reportIfAsked(info, c, o, i, r->target == ARCH_TARGET_SW ? nullptr : &r->perf);
            continue;
        }
        if (i < info->tiling.size())
            r->tilingValue = info->tiling[i].bufferNeed;
        if (!info->dbFeature->manualTilingApplied)
            setFlushAndWait(info, info->ops, i, info->subX.data(), info->subY.data(),
                            info->subZ.data());
        _calc_cost(c, o, info, i, info->subX[i], info->subY[i], info->subZ[i], r->srcLabel,
                   r->srcLabel, r->dstLabel, kernelLabelOf(r, r->kernelLabel), info->cacheSpace[i],
                   info->trspIn[i], info->trspOut[i]);
        reportIfAsked(info, c, o, i, &r->perf);
    }
}

void calc_cost_for_multiOP_for_stride_slice_adjustment(uint32_t first, uint32_t last,
                                                       _archModelInfo *info, _arch_nn_config *c,
                                                       _arch_drv_option *o) {
    o->manualStride = 1;
    std::unique_ptr<_archModelOpInfo> copy(new (std::nothrow) _archModelOpInfo);
    if (!copy) {
        archPRINT(1, "ERROR: calc_cost_for_multiOP_for_stride_slice_adjustment allocate memory "
                     "fail!\n");
        return;
    }
    // Strides and slices grow to the next multiple of the slice alignment
    // unit (twice the L2 cache width) and 64 bytes beyond it.
    const uint64_t a = std::max<uint64_t>(2ull * c->L2CacheWidth, 1);
    auto padded = [a](uint32_t v) {
        return uint32_t(std::min<uint64_t>(a * ((v + a - 1) / a) + 64, UINT32_MAX));
    };
    for (uint32_t i = first; i <= last; ++i) {
        _archModelOpInfo *r = info->ops[i];
        const uint32_t b = r->perf.bottleneck;
        if (!notShaderOrSoftware(r) || !(b == 4 || b == 5 || b == 19))
            continue;
        *copy = *r;
        const double c0 = r->perf.cycleCount, b0 = r->perf.readBW + r->perf.writeBW;
        r->perf.profileInSlice = padded(r->perf.inImageSlice);
        r->perf.profileInStride = padded(r->perf.inImageStride);
        r->perf.profileOutSlice = padded(r->perf.outImageSlice);
        r->perf.profileOutStride = padded(r->perf.outImageStride);
        calc_cost_for_multiOP(i, i, info, c, o);
        if (!archCostIsBetter(r->perf.cycleCount, r->perf.readBW + r->perf.writeBW, c0, b0))
            *r = *copy;
    }
}

namespace {

// Cycles and read plus write bandwidth of one operation, each rounded.
struct RoundedCost {
    uint64_t cycles = 0, bandwidth = 0;
};
RoundedCost roundedCost(const _archModelOpInfo *r) {
    return {archRoundU64(r->perf.cycleCount),
            archRoundU64(r->perf.readBW) + archRoundU64(r->perf.writeBW)};
}

// Source or destination label of an operation, in both the performance
// record and the record's tail.
void setSource(_archModelOpInfo *r, uint8_t label) {
    r->perf.srcBuf = r->srcLabel = label;
}
void setDestination(_archModelOpInfo *r, uint8_t label) {
    r->perf.dstBuf = r->dstLabel = label;
}

} // namespace

void archMultiKIP_splitZ_new(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o) {
    _archModelOpInfo **ops = info->ops;
    const uint32_t n = info->count, cores = std::max(info->cores, 1u);
    const uint8_t a = c->AXISRAMSize ? 1 : 0;
    for (uint32_t S = 0; S < n;) {
        uint32_t E = S;
        while (E + 1 < n && !info->segmentStart[E + 1])
            ++E;
        if (ops[S]->kernelLabel == 2) {
            S = E + 1;
            continue;
        }
        // Each operation's cost before the split; a run is compared with
        // the same operations unsplit, so the baseline moves past every
        // run, taken or not.
        std::vector<RoundedCost> before(E - S + 1);
        for (uint32_t q = S; q <= E; ++q)
            before[q - S] = roundedCost(ops[q]);
        for (uint32_t s = S; s <= E;) {
            uint32_t e = s;
            while (e < E && ops[e + 1]->op != kOpConvolution && ops[e + 1]->op != kOpGemm)
                ++e;
            auto relabel = [&](uint8_t label) {
                if (s != S) {
                    setSource(ops[s], label);
                    for (uint32_t u = 0; u < archSwtLinks(ops[s]->upPosCount); ++u) {
                        const int32_t p = ops[s]->upPositionsCopy[u];
                        if (p >= 0 && uint32_t(p) < n)
                            setDestination(ops[p], label);
                    }
                }
                if (e != E) {
                    setDestination(ops[e], label);
                    for (uint32_t d = 0; d < archSwtLinks(ops[e]->downPosCount); ++d) {
                        const int32_t q = ops[e]->downPositionsCopy[d];
                        if (q >= 0 && uint32_t(q) < n)
                            setSource(ops[q], label);
                    }
                }
            };
            relabel(a);
            for (uint32_t q = s; q <= e; ++q) {
                _archModelOpInfo *r = ops[q];
                r->outZ = ceilDiv(r->savedOutZ, cores);
                r->subImageX = r->outX = r->savedOutX;
                r->engInX = r->savedEngInX;
                info->subX[q] = r->subImageX;
                info->subZ[q] = r->outZ;
            }
            calc_cost_for_multiOP(s, e, info, c, o);
            uint64_t newC = 0, newB = 0, oldC = 0, oldB = 0;
            for (uint32_t q = s; q <= e; ++q) {
                const RoundedCost now = roundedCost(ops[q]);
                newC += now.cycles;
                newB += now.bandwidth;
                oldC += before[q - S].cycles;
                oldB += before[q - S].bandwidth;
            }
            bool take = archCostU64IsBetterOrSame(newC, newB, oldC, oldB);
            if (take) {
                const _archModelOpInfo *l = ops[e];
                const uint64_t P = std::max(l->poolingStride, 1u);
                const uint64_t footprint =
                    (uint64_t(l->subImageY) * (l->subImageX / P)) / P * l->savedOutZ;
                take = footprint <= c->AXISRAMSize;
            }
            for (uint32_t q = s; q <= e; ++q) {
                _archModelOpInfo *r = ops[q];
                if (take) {
                    r->perf.dimOfSplitZ = cores;
                } else {
                    r->outZ = r->savedOutZ;
                    info->subZ[q] = r->savedOutZ;
                }
            }
            if (!take)
                relabel(2);
            s = e + 1;
        }
        S = E + 1;
    }
}

// The kernel cache figures of every operation but TP ones for the cache
// space it is given, less the ideal image cache when its input comes from
// DDR.
void archSwtKernelCachePass(_archModelInfo *info, _arch_nn_config *c) {
    labelBuffer(c, info, info->segmentStart.data(), info->flushWait.data());
    if (!info->apmModel)
        return;
    for (uint32_t q = 0; q < info->count; ++q) {
        _archModelOpInfo *r = info->ops[q];
        _arch_perf_s *p = &r->perf;
        if (r->target == ARCH_TARGET_TP)
            continue;
        uint32_t space = info->cacheSpace[q];
        if (p->srcBuf == 0) {
            const float ideal = APMCalcImageIdealCacheInPixel(
                p->outImageTileXSize, p->outImageTileYSize, p->kernelX, p->kernelY, p->kernelZ,
                p->convOutX, p->convOutY, uint32_t(p->xOffset), uint32_t(p->yOffset), p->inImageX,
                p->inImageX, p->inputDataSize);
            const uint32_t pixels = ideal > 0.0f && ideal < 4294967295.0f ? uint32_t(ideal) : 0;
            if (pixels < space)
                space -= pixels;
        }
        p->kernelCachePercentage = APMCalcKernelCachePercentage(
            p->kernelX, p->kernelY, p->kernelZ, p->outImageZ, p->numUsedNNCores, space,
            &p->kernelCacheOut1, &p->kernelCacheOut2);
    }
}

uint64_t getTotalPerformance(_archModelOpInfo **ops, uint32_t first, uint32_t last) {
    uint64_t cycles = 0, rd = 0, wr = 0, ard = 0, awr = 0;
    for (uint32_t i = first; i <= last; ++i) {
        const _arch_perf_s &p = ops[i]->perf;
        cycles += archRoundU64(p.cycleCount);
        rd += archRoundU64(p.readBW);
        wr += archRoundU64(p.writeBW);
        ard += archRoundU64(p.axiReadBW);
        awr += archRoundU64(p.axiWriteBW);
    }
    archPRINT(1, "\n\nProfiler Stats Info\n");
    archPRINT(1, "%d graphs\n%d nodes\n", 1, int(last - first + 1));
    archPRINT(1, "%llu NN clock cycles\n", (unsigned long long)cycles);
    archPRINT(1, "%llu NN read band width\n", (unsigned long long)rd);
    archPRINT(1, "%llu NN write band width\n", (unsigned long long)wr);
    archPRINT(1, "%llu NN AXI read band width\n", (unsigned long long)ard);
    archPRINT(1, "%llu NN AXI write band width\n\n", (unsigned long long)awr);
    return cycles;
}

void archReadManualTiling(_archModelInfo *info, const char *path) {
    FILE *file = fopen(path, "r");
    if (!file) {
        archPRINT(1, "Manual SWTiling is enabled, but CARCH_SWT_CONFIG_PATH[%s] is not exist!\n",
                  path);
        return;
    }
    char line[kManualLineMax];
    // Values persist from line to line: a line that does not parse repeats
    // the previous values for the previous index.
    unsigned v[11] = {0};
    bool any = false;
    while (fgets(line, sizeof(line), file)) {
        unsigned t[11];
        if (sscanf(line, kManualRead, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8],
                   &t[9], &t[10]) == 11) {
            memcpy(v, t, sizeof(v));
            any = true;
        } else {
            archPRINT(1, "Manual SWTiling: a line of %s not understood\n", path);
        }
        if (!any || v[0] >= info->count)
            continue;
        uint32_t *m = info->ops[v[0]]->perf.manualTiling;
        for (int k = 0; k < 10; ++k)
            m[k] = (k >= 3 && k <= 5) ? uint8_t(v[k + 1]) : v[k + 1];
        if (v[0] == 0)
            archPRINT(1, "Find manual swtiling config:%s!\n", path);
    }
    fclose(file);
    info->dbFeature->manualTilingLoaded = info->dbFeature->manualTilingApplied = 1;
}

namespace {

// Writes operation i's manual line (fill mode 1, option flag bit 3).
void writeManualLine(const char *path, uint32_t i, const uint32_t *m) {
    FILE *file = fopen(path, i == 0 ? "w" : "a");
    if (!file)
        return;
    fprintf(file,
            "Op[%d] subImageX:%d, subImageY:%d, subImageZ:%d, srcBuf:%d, dstBuf:%d, "
            "kernelBuf:%d, trspILChl_in:%d, trspILChl_out:%d, flushWait:%d, cacheSpace:%d\n",
            int(i), int(m[0]), int(m[1]), int(m[2]), int(m[3]), int(m[4]), int(m[5]), int(m[6]),
            int(m[7]), int(m[8]), int(m[9]));
    fclose(file);
}

void splitXPass(_archModelOpInfo **ops, uint32_t first, uint32_t last, uint32_t cores) {
    for (uint32_t i = first; i <= last; ++i) {
        _archModelOpInfo *r = ops[i];
        if (r->subImageX < cores)
            continue;
        r->subImageX = ceilDiv(r->subImageX, cores);
        r->outX = r->pooledOutX = r->subImageX;
        r->engInX = ceilDiv(r->engInX, cores);
        r->perf.dimOfSplitX = cores;
    }
    generateOverlaps_newSplitX(ops, first, last, cores);
}

// The analysis driver: manual file, then the plain path or the manual path.
int archPerfAnalysing(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o, uint32_t first,
                      uint32_t last) {
    _archModelOpInfo **ops = info->ops;
    _archNN_DATABASE_FEATURE *f = info->dbFeature;
    const uint32_t n = last - first + 1;
    info->segmentStart[first] = info->segmentStart[last + 1] = 1;
    const char *path = getenv("CARCH_SWT_CONFIG_PATH");
    if (g_archContext.fillMode == 3 && path && !f->manualTilingLoaded && !f->manualTilingApplied)
        archReadManualTiling(info, path);

    if (!f->manualTilingLoaded) {
        if (archIsFeatureAvailable(c, o, f, 25) && n >= 2) {
            for (uint32_t i = first; i <= last; ++i) {
                info->subX[i] = ops[i]->pooledOutX;
                info->subY[i] = ops[i]->pooledOutY;
                info->subZ[i] = ops[i]->outZ;
            }
            if (info->cores > 1 && o->enableSplitZV9)
                archMultiKIP_setDim_X_Z(info, c, o, 0, info->count - 1, info->cores);
            calc_SWTSegment(info, c, o, first, last);
            showSWTilingInfo(0, last, o, ops);
            return 0;
        }
        if (info->cores > 1) {
            // The split pass runs once for the graph (not once per costed
            // operation), so no operation is divided twice.
            if (o->enableSplitZV9)
                archMultiKIP_setDim_X_Z(info, c, o, 0, info->count - 1, info->cores);
            else if (o->enableSplitZ)
                splitXPass(ops, first, last, info->cores);
        }
        for (uint32_t i = first; i <= last; ++i) {
            _archModelOpInfo *r = ops[i];
            if (r->target == ARCH_TARGET_SW) {
                reportIfAsked(info, c, o, i, nullptr);
                continue;
            }
            r->srcLabel = r->perf.srcBuf;
            r->dstLabel = r->perf.dstBuf;
            r->kernelLabel = r->perf.kernelBuf;
            r->perf.flushWait = info->flushWait[i] = 1;
            info->subX[i] = r->subImageX;
            info->subY[i] = r->subImageY;
            info->subZ[i] = r->outZ;
            info->cacheSpace[i] = kipCacheSpace(c);
            _calc_cost(c, o, info, i, r->subImageX, r->subImageY, r->outZ, 0, 0, 0,
                       kernelLabelOf(r, r->kernelBufHint), info->cacheSpace[i], info->trspIn[i],
                       info->trspOut[i]);
            reportIfAsked(info, c, o, i, &r->perf);
        }
        return 0;
    }

    if (f->manualTilingApplied && info->cores > 1 && o->enableSplitZV9)
        archMultiKIP_setDim_X_Z(info, c, o, 0, info->count - 1, info->cores);
    for (uint32_t i = first; i <= last; ++i) {
        _archModelOpInfo *r = ops[i];
        const uint32_t *m = r->perf.manualTiling;
        if (f->manualTilingApplied) {
            if (g_archContext.fillMode == 1 && (o->optionFlags & kWriteManualTilingFlag) &&
                f->manualTilingLoaded && path)
                writeManualLine(path, i, m);
            info->cacheSpace[i] = m[9];
            info->flushWait[i] = m[8];
            info->trspIn[i] = m[6];
            info->trspOut[i] = m[7];
            info->subX[i] = ceilDiv(m[0], std::max(r->perf.dimOfSplitX, 1u));
            info->subY[i] = m[1];
            info->subZ[i] = ceilDiv(m[2], std::max(r->perf.dimOfSplitZ, 1u));
            r->srcLabel = uint8_t(m[3]);
            r->dstLabel = uint8_t(m[4]);
            r->kernelLabel = uint8_t(m[5]);
        }
    }
    for (uint32_t i = first; i <= last; ++i) {
        _archModelOpInfo *r = ops[i];
        const uint32_t *m = r->perf.manualTiling;
        r->perf.flushWait = info->flushWait[i];
        _calc_cost(c, o, info, i, info->subX[i], m[1], info->subZ[i], uint8_t(m[3]), uint8_t(m[3]),
                   uint8_t(m[4]), uint8_t(m[5]), info->cacheSpace[i], info->trspIn[i],
                   info->trspOut[i]);
        reportIfAsked(info, c, o, i, &r->perf);
    }
    return 0;
}

} // namespace

extern "C" TLM_EXPORT int archPredictPerf(void *apmModel, _archModelOpInfo **ops, uint32_t count,
                                          _arch_nn_config *nnConfig, _arch_drv_option *o,
                                          _archNN_DATABASE_FEATURE *f,
                                          _archHAL_CHIPIDENTITY *chip) {
    nnConfig = nnConfig ? nnConfig : g_archContext.nnConfig;
    o = o ? o : g_archContext.drvOption;
    f = f ? f : g_archContext.dbFeature;
    chip = chip ? chip : g_archContext.chipIdentity;
    if (!nnConfig || !o || !f || !chip) {
        archPRINT(1, "Configration is empty\n");
        return -1;
    }
    if (!ops || count == 0)
        return 0;
    if (count > kArchMaxPredictOps) {
        archPRINT(1, "archPredictPerf: %u operations, at most %u are predicted\n", count,
                  kArchMaxPredictOps);
        return -1;
    }
    archSetDebugLevel(0);
    const ArchCostMemoScope memo;
    std::unique_ptr<_archModelInfo> info;
    try {
        info.reset(new _archModelInfo());
        info->subX.assign(count, 0);
        info->subY.assign(count, 0);
        info->subZ.assign(count, 0);
        info->segmentStart.assign(count + 1, 0);
        info->cacheSpace.assign(count, 0);
        info->trspIn.assign(count, 0);
        info->trspOut.assign(count, 0);
        info->flushWait.assign(count, 0);
        info->tiling.assign(count, ArchTilingEntry{});
    } catch (...) {
        archPRINT(1, "ERROR: initArchModelInfo() return out-of-memory\n");
        return -1;
    }
    info->ops = ops;
    info->count = count;
    archPRINT(1, "Library: Arch SW Library Enter.\n");
    info->chip = *chip;
    ops[0]->perf.allSibling1x1 = 0;
    for (uint32_t i = 0; i < count; ++i)
        updateSingleAllSilbling1X1(ops, i, count);
    info->apmModel = apmModel;
    info->dbFeature = f;
    if (nnConfig->multiKIPnum == 0)
        nnConfig->multiKIPnum = 1;
    if (nnConfig->numOfNN == 0)
        nnConfig->numOfNN = 1;
    // The per-prediction KIP-SRAM reservation applies to a working copy: the
    // caller's configuration keeps its size however often it predicts.
    _arch_nn_config work = *nnConfig;
    const uint64_t held = uint64_t(work.NumNNCores) * 1024 + 8192;
    work.KIPSRAMSize = work.KIPSRAMSize > held ? uint32_t(work.KIPSRAMSize - held) : 0;
    info->cores = work.numOfNN * work.multiKIPnum;
    archPRINT(1, "Multicore Process: multiKIPnum is %d, g_multiKIPnum is %d.\n", work.multiKIPnum,
              info->cores);
    for (uint32_t i = 0; i < count; ++i) {
        _archModelOpInfo *r = ops[i];
        if (info->cores >= 1) {
            r->savedEngInX = r->engInX;
            r->savedOutX = r->outX;
            r->savedOutZ = r->outZ;
        }
        r->perf.dimOfSplitX = r->perf.dimOfSplitZ = 1;
        r->perf.upSplitX = r->perf.upSplitZ = 1;
        r->perf.inKipAlign = r->perf.outKipAlign = 0;
        r->perf.a_id = i + 1;
    }
    if (archPerfAnalysing(info.get(), &work, o, 0, count - 1) != 0)
        return -1;
    if (f->strideSliceAdjust)
        calc_cost_for_multiOP_for_stride_slice_adjustment(0, count - 1, info.get(), &work, o);
    calc_cost_for_multiOP(0, count - 1, info.get(), &work, o);
    getTotalPerformance(ops, 0, count - 1);
    return 0;
}
