// Per-operation performance of both model generations (before the ninth,
// and the ninth with its differences as branches on Prep::v9): the
// preparation of an operation, the shader, tensor, NN-transpose and NN
// paths, the tile and kernel search with its selection rule, the
// software-tiling re-cost and the cache-mode choice.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "arch_graph_internal.h"
#include "arch_limits_v9.h"

namespace {

constexpr uint32_t kFailure = 0xFFFFFFFFu;
constexpr uint32_t kTpSlots = ARCH_TILE_KPC_SLOTS;
// Tile heights and reshaped row counts the engine can address.
constexpr uint32_t kMaxTileY = 127;
constexpr uint32_t kMaxReshapeRows = 8192;
// DDR slices of 1x1 consumers start on 256-byte lines.
constexpr uint32_t kDdrSliceAlign = 256;

uint32_t bitsOfCode(uint32_t code) {
    switch (code) {
    case 6:
    case 9:
    case 10:
        return 32;
    case 4:
    case 5:
    case 15:
    case 0x81A:
        return 16;
    case 2:
    case 3:
        return 8;
    default:
        archPRINT(1, "Unknown type: 0x%x!\n", code);
        return 8;
    }
}

uint32_t ceilDivF(float a, float b) {
    return uint32_t(ceilf(a / b));
}

// The first TLM_VX_TILE_KPC slot naming the operation aId, or null.
const uint64_t *specificTileSlot(const _arch_drv_option *o, uint32_t aId) {
    for (uint32_t i = 0; i < kTpSlots; ++i)
        if ((o->tileKpcSlots[i] >> 24) == aId)
            return &o->tileKpcSlots[i];
    return nullptr;
}
} // namespace

bool archHasSpecificTile(const _arch_drv_option *o, uint32_t aId) {
    return specificTileSlot(o, aId) != nullptr;
}

namespace {
// Whether the tile search's read-update limit holds for sources src and
// src2: not with the fix, nor before the ninth generation while an input is
// in KIP-SRAM.
bool readUpdateLimitOn(const _archNN_DATABASE_FEATURE *f, bool v9, uint32_t src, uint32_t src2) {
    return (v9 || (src != ARCH_BUF_KIP_SRAM && src2 != ARCH_BUF_KIP_SRAM)) && !f->rdUpdate2358Fix;
}
} // namespace

bool archSearchReadsImageCacheMode(_arch_nn_config *c, _arch_drv_option *o,
                                   _archNN_DATABASE_FEATURE *f, const _arch_perf_s *perf) {
    // Only the read-update limit of the tile search reads the mode. With
    // software tiling the record's labels are the search's sources; without
    // it no source is in KIP-SRAM.
    const bool swt = archIsFeatureAvailable(c, o, f, 25);
    // The generation is chosen by the first costing, as here.
    if (!g_archContext.versionFuncs)
        archCommonInitVersion(&g_archContext);
    const bool v9 = !(g_archContext.versionFuncs &&
                      g_archContext.versionFuncs->perfFunc == archCalculateArchPerf_V7_8);
    return readUpdateLimitOn(f, v9, swt ? perf->srcBuf : uint32_t(ARCH_BUF_DDR),
                             swt ? perf->src2Buf : uint32_t(ARCH_BUF_DDR));
}

int archGetSpecificTileAndKPC(const _arch_drv_option *o, const _arch_perf_s *perf, uint32_t *tileX,
                              uint32_t *tileY, uint32_t *kpc) {
    if (const uint64_t *slot = specificTileSlot(o, perf->a_id)) {
        const uint64_t v = *slot;
        *tileX = uint32_t(v & 0xFF);
        *tileY = uint32_t((v >> 8) & 0xFF);
        *kpc = uint32_t((v >> 16) & 0xFF);
    }
    return 0;
}

namespace {

// Bytes of the tile rows the limit below compares the space with, and
// whether the head row alone breaks it.
uint64_t rdUpdate2358Need(uint32_t z, uint32_t bits, uint32_t T, uint32_t H, uint32_t channels,
                          uint32_t unit, bool *headTooLong) {
    const uint64_t ch = std::max(channels, 1u);
    const uint64_t h = uint64_t(bits / 8) * T * H;
    const uint64_t X = h * ((z + ch - 1) / ch);
    const uint64_t u = unit ? unit : 1;
    const uint64_t head = (X % u) ? X : u;
    *headTooLong = head > uint64_t(std::min(H, 4u)) * T;
    return ch * ((X + u - 1) / u * u);
}

} // namespace

uint32_t archnneNN1St2ndRaiseKipSramRdUpdate2358Limit(uint32_t fixed, uint32_t z,
                                                      uint32_t cacheMode, uint32_t bits, uint32_t T,
                                                      uint32_t H, uint32_t channels, uint32_t space,
                                                      uint32_t unit) {
    if (fixed || cacheMode == 0 || space == 0)
        return 0;
    bool headTooLong;
    const uint64_t need = rdUpdate2358Need(z, bits, T, H, channels, unit, &headTooLong);
    if (headTooLong)
        return 1;
    return uint64_t(space) < need ? 1 : 0;
}

namespace {

// The cache-space bound of the costing in progress: the space from which
// every cost-model call and space test the costing made would have come out
// the same for any larger positive space.
thread_local double t_spaceBound = 0.0;

void raiseSpaceBound(double bound) {
    t_spaceBound = std::max(t_spaceBound, bound);
}

// Raises the bound by that of the cost-model call just made.
void raiseByModelCall() {
    raiseSpaceBound(APMCacheSpaceBound());
}

} // namespace

void _archTP_CheckZ(uint32_t op, _arch_perf_s *perf, _am_perf_param *block) {
    auto ceilDiv = [](uint32_t a, uint32_t b) { return b ? (a + b - 1) / b : 0; };
    if (op == 54 && perf->altParam0 == perf->altParam3) {
        perf->altParam0 *= ceilDiv(perf->altParam1, perf->altInImageX) *
                           ceilDiv(perf->altParam2, perf->altInImageY);
        block->KernelZ = perf->altParam0;
    } else if (op == 53 && perf->altParam0 == perf->altParam3) {
        perf->altParam0 *= ceilDiv(perf->altInImageY, perf->altParam2) *
                           ceilDiv(perf->altInImageX, perf->altParam1);
        perf->altParam3 = perf->altParam0;
        block->KernelZ = block->KernelsPerCore = perf->altParam0;
    } else if (op == 3 &&
               block->KernelZ != perf->altInImageX * perf->altInImageY * perf->altParam0) {
        archPRINT(1,
                  "SWArch[Warning]: Please check parameter: input x * y * z(%d * %d * %d) != "
                  "kernelZSize(%d)\n",
                  perf->altInImageX, perf->altInImageY, perf->altParam0, block->KernelZ);
    }
}

uint32_t archGrowSliceToMultiple(uint32_t slice, uint32_t stride, uint32_t unit) {
    if (unit == 0)
        return slice;
    // slice + k * stride mod unit repeats within unit steps: when no k below
    // unit reaches a multiple, none does, and the slice stays as it is.
    uint64_t s = slice;
    for (uint32_t k = 0; k < unit; ++k, s += stride) {
        if (s % unit == 0)
            return s <= 0xFFFFFFFFu ? uint32_t(s) : slice;
        if (stride == 0)
            break;
    }
    return slice;
}

void archCopyBandwidth(_arch_perf_s *perf, const _apm_out_bandwidth *bw, bool tensor) {
    perf->kernelDdrReadBW = bw->kernelDdrReadBytes;
    perf->inImageDdrReadBW = bw->inImageDdrReadBytes;
    perf->readBW = bw->ddrReadBytes;
    perf->writeBW = bw->ddrWriteBytes;
    if (tensor) {
        perf->axiReadBW = bw->axiSramReadBytes;
        perf->axiWriteBW = bw->axiSramWriteBytes;
    } else {
        perf->axiReadBW = bw->axiReadBytes;
        perf->axiWriteBW = bw->axiWriteBytes;
        perf->bwFlag = bw->bwFlag;
    }
}

void callAPMSHCycleCountBandWidth(_arch_perf_s *perf, void *apmModel, _apm_out_bandwidth *bw,
                                  _apm_out_result *result) {
    memset(bw, 0, sizeof(*bw));
    memset(result, 0, sizeof(*result));
    _am_perf_param block;
    memset(&block, 0, sizeof(block));
    block.shareCountA = perf->dimOfSplitX;
    block.shareCountB = perf->dimOfSplitZ;
    block.plannerWords43[1] = 0xFFFFFFFFu;
    _inInfo in;
    memset(&in, 0, sizeof(in));
    in.x = perf->inImageX;
    in.y = perf->inImageY;
    in.z = perf->inImageZ;
    in.location = perf->srcBuf;
    in.bitsPerElement = perf->inputDataSize;
    _outInfo out;
    memset(&out, 0, sizeof(out));
    out.x = perf->outImageX;
    out.y = perf->outImageY;
    out.z = perf->outImageZ;
    out.location = perf->dstBuf;
    out.bitsPerElement = perf->outputDataSize;
    perf->cycleCount = APMCalcSHCycleCountBandWidth(static_cast<_apm_model *>(apmModel), &block,
                                                    &in, &out, bw, result);
    archCopyBandwidth(perf, bw, false);
    perf->result = *result;
}

// The NN transpose on chips before the ninth generation: the cost model's
// transpose entry with the operation's input and output tensors. (The
// version row names no other function; calling the dispatcher again would
// never end.)
double archTransposeV78(void *perfIn, void *apmModel, _apm_out_bandwidth *bw,
                        _apm_out_result *result) {
    _arch_perf_s *perf = static_cast<_arch_perf_s *>(perfIn);
    memset(bw, 0, sizeof(*bw));
    memset(result, 0, sizeof(*result));
    _am_perf_param block;
    memset(&block, 0, sizeof(block));
    block.nnTranspose = 1;
    block.transposeChannels[0] = perf->trspILChl_in;
    block.transposeChannels[1] = perf->trspILChl_out;
    block.shareCountA = std::max(perf->dimOfSplitX, 1u);
    block.shareCountB = std::max(perf->dimOfSplitZ, 1u);
    block.inputDataSize = perf->inputDataSize;
    block.kernelDataSize = perf->kernelDataSize;
    block.outputDataSize = perf->outputDataSize;
    block.srcForm = perf->srcBuf;
    block.dstForm = perf->dstBuf;
    _inInfo in;
    memset(&in, 0, sizeof(in));
    in.x = perf->inImageX;
    in.y = perf->inImageY;
    in.z = perf->inImageZ ? perf->inImageZ : perf->kernelZ;
    in.location = perf->srcBuf;
    in.bitsPerElement = perf->inputDataSize;
    _outInfo out;
    memset(&out, 0, sizeof(out));
    out.x = perf->pooledOutX ? perf->pooledOutX : perf->inImageX;
    out.y = perf->pooledOutY ? perf->pooledOutY : perf->inImageY;
    out.z = perf->subOutImageZ;
    out.location = perf->dstBuf;
    out.bitsPerElement = perf->outputDataSize;
    const double cycles = APMNNTransposeCycleCountBandWidth(static_cast<_apm_model *>(apmModel),
                                                            &block, &in, &out, bw, result);
    perf->cycleCount = cycles;
    archCopyBandwidth(perf, bw, false);
    perf->result = *result;
    perf->bottleneck = perf->recostBottleneck = result->bottleneck;
    return cycles;
}

namespace {

// What the preparation steps derive for one calculation.
struct Prep {
    bool v9; // ninth generation: the differences of its model
    bool depthwise, mergedDw, v7Input16, oneD;
    // Ninth-generation flags.
    bool splitKernel, bypass, fastXdp3, fourBit, stride2, deconv, wide;
    double coefRatio;
    uint32_t aluCode;
    uint32_t flush, wait;
    uint32_t ovX, ovY, ovK; // tile override (all 0: none)
    uint32_t kx, ky, kz, inX, inY;
    int32_t xo, yo, xe, ye;
    uint32_t inBits, kBits, outBits;
    uint32_t overlap, cores, interleave0, pads;
    uint32_t inLimit, outLimit, inBufDepth, depth, lanes, halving;
    uint32_t brick, src, src2, dst, kbuf, cacheSpace;
};

// Preparation steps 1 to 17. Returns false (after its message) when an NN
// operation has no core for its input format.
bool prepare(Prep *p, _archSwLibContext *ctx, _arch_perf_s *perf, uint32_t target, uint32_t op,
             bool *calculated, bool v9) {
    _arch_nn_config *c = ctx->nnConfig;
    _arch_drv_option *o = ctx->drvOption;
    _archNN_DATABASE_FEATURE *f = ctx->dbFeature;
    *p = Prep();
    p->v9 = v9;
    if (c->DEPTH_WISE_SUPPORT)
        p->depthwise = op == 58 || op == 72 || op == 89 || (perf->perfFlags & 8u);
    p->mergedDw = op == 86 && f->DEPTH_WISE_MERGE_SUPPORT;
    p->coefRatio = perf->coefNonZeroRatio;
    if (v9) {
        if (perf->dimOfSplitZ == 0)
            perf->dimOfSplitZ = 1;
        p->splitKernel = !f->dwKernelSplitFix && p->depthwise && (perf->perfFlags & 2u);
        p->bypass = f->convCoreBypassCapable && perf->convCoreByPass;
        if (!f->fastXdp3Capable ||
            (!perf->calculated && perf->tileMode != 5 && !(perf->perfFlags & 4u)))
            p->fastXdp3 = true;
        else
            p->fastXdp3 = perf->fastXDP3 != 0;
        p->fourBit = f->nn4BitCapable && perf->outputDataSize == 4;
        if (f->denseCoefModel)
            p->coefRatio = 1.0;
        p->stride2 = f->nnStride2Capable && perf->strideX == 2 && perf->strideY == 2;
        p->deconv = perf->deconvStride ? true : (op == 32 && f->deconvSupport);
        p->wide = f->wideDataSupport && ((perf->inputFormat == 4 && f->wideDataInt16) ||
                                         (perf->inputFormat == 15 && f->wideDataFloat16));
        p->aluCode = 0xFFFFFFFFu;
        if (target == ARCH_TARGET_NN && f->streamProcessorCapable) {
            if (perf->nnAluFunc >= 6 && perf->nnAluFunc <= 8)
                p->aluCode = perf->nnAluFunc;
            else if (op == 85)
                p->aluCode = 4;
            else if (op == 100 || op == 101)
                p->aluCode = op;
        }
    }

    const uint32_t size = perf->poolingSize;
    perf->poolingSize = std::max(size, 1u);
    perf->poolingStride = size == 0 ? 1 : std::max(perf->poolingStride, 1u);

    p->flush = perf->flushWait == 1;
    p->wait = perf->flushWait == 1 || perf->flushWait == 2;

    *calculated = perf->calculated != 0;
    if (*calculated)
        return true;

    archGetSpecificTileAndKPC(o, perf, &p->ovX, &p->ovY, &p->ovK);

    uint32_t *kzField;
    if (perf->recordMode == 1) {
        p->kx = perf->altKernelX;
        p->ky = perf->altKernelY;
        kzField = &perf->altKernelZ;
        p->inX = perf->altInImageX;
        p->inY = perf->altInImageY;
        p->xo = perf->altXOffset;
        p->yo = perf->altYOffset;
        p->xe = perf->altXOffsetEnd;
        p->ye = perf->altYOffsetEnd;
    } else {
        p->kx = perf->kernelX;
        p->ky = perf->kernelY;
        kzField = &perf->kernelZ;
        p->inX = perf->inImageX;
        p->inY = perf->inImageY;
        p->xo = perf->xOffset;
        p->yo = perf->yOffset;
        p->xe = perf->xOffsetEnd;
        p->ye = perf->yOffsetEnd;
    }
    if (p->depthwise && *kzField == 1 && perf->subOutImageZ != 1)
        *kzField = perf->subOutImageZ;
    p->kz = *kzField;

    if (perf->recordMode == 1) {
        p->inBits = bitsOfCode(perf->inputFormatCode);
        p->kBits = op == 3 ? bitsOfCode(perf->kernelFormatCode) : 0;
        p->outBits = bitsOfCode(perf->outputFormatCode);
    } else {
        p->inBits = perf->inputDataSize;
        p->kBits = perf->kernelDataSize;
        p->outBits = perf->outputDataSize;
    }

    p->overlap = f->nnMaxPoolingEnhancement ? perf->poolingSize - perf->poolingStride : 0;

    uint32_t cores = perf->inputFormat == 4    ? c->NumNNCoresInt16
                     : perf->inputFormat == 15 ? c->NumNNCoresFloat16
                                               : c->NumNNCores;
    if (cores && (op == 87 || (op == 86 && f->DEPTH_WISE_MERGE_SUPPORT)))
        --cores;
    if (p->bypass)
        cores = c->NumNNCores;
    if (target == ARCH_TARGET_NN && cores == 0 && !isNNTranspose(target, op)) {
        archPRINT(3, "ERROR: not support input data format: %d\n", perf->inputFormat);
        return false;
    }
    p->cores = cores;
    perf->numUsedNNCores = cores;
    perf->convOutFifoDepth =
        c->convOutFifoScaled
            ? uint32_t(ceilf(float(cores) * float(c->AccumBufferDepth) * 56.0f / 64.0f))
            : c->AccumBufferDepth;
    archNoteWrites(perf, kArchWroteFifoDepth);

    p->pads = (perf->padLeft & 0xF) | (perf->padRight & 0xF) << 8 | (perf->padTop & 0xF) << 16 |
              (perf->padBottom & 0xF) << 24;
    p->interleave0 = isInterleavedMode(c->packed_non_pooling_1x1conv, p->kx, p->ky,
                                       perf->poolingSize, perf->poolingStride, p->pads);

    const bool oneByOne = p->kx == 1 && p->ky == 1;
    p->oneD = c->conv1DSupport && p->kx >= 2 && p->ky == 1;
    if (p->oneD || p->bypass) {
        p->inLimit = p->inBits == 8 ? 640 : 320;
        p->outLimit = c->MaxTileSize - p->overlap;
    } else if (!oneByOne) {
        p->inLimit = v9 ? c->MaxTileSize + 8 : std::min(c->MaxTileSize + 8, 128u);
        p->outLimit = c->MaxTileSize - p->overlap;
    } else {
        p->inLimit = c->LanesPerConv + 8;
        p->outLimit = c->LanesPerConv;
    }

    if (c->XYDPY >= 3 && p->inBits == 8 && p->kx != 1 && p->ky != 1)
        p->inBufDepth = c->InBuffDepth / 2;
    else if (c->ZDP > 5 && oneByOne)
        p->inBufDepth = 32;
    else
        p->inBufDepth = c->InBuffDepth;

    p->depth = f->accumDepthBy16 ? c->AccumBufferDepth / 16 : c->AccumBufferDepth;
    const bool floatCase = perf->inputFormat == 15 && c->XYDPX == 0;
    p->lanes = c->LanesPerConv;
    if (floatCase) {
        p->depth /= 2;
        p->lanes = c->LanesPerConv / 2;
    } else if ((p->inBits == 16 || (v9 && p->inBits == 8 && p->kBits == 16)) && p->interleave0) {
        p->depth /= 2;
        p->lanes = c->LanesPerConv / 2;
    }

    p->v7Input16 = c->KIP7Version && p->inBits == 16;
    p->halving = (p->v7Input16 || floatCase) ? 1 : 0;
    p->outLimit >>= p->halving;
    if (f->fastXdp3TileLimit && p->kx % 3 == 0 &&
        (!v9 || (p->kx * p->ky > 6 && p->inBits == 8 && perf->strideX == 1 && perf->strideY == 1)))
        p->outLimit = std::min(p->outLimit, c->MaxTileSize);

    p->brick = (op == 1 || op == 72) ? archIsFeatureAvailable(c, o, f, 16) : 0;
    c->BrickMode = p->brick;

    if (archIsFeatureAvailable(c, o, f, 25)) {
        p->src = perf->srcBuf;
        p->src2 = perf->src2Buf;
        p->dst = perf->dstBuf;
        p->kbuf = perf->kernelBuf;
    } else if (v9) {
        // Location 5 (no buffer) is kept; every other location becomes DDR.
        auto keep5 = [](uint8_t v) { return v == 5 ? 5u : 0u; };
        p->src = keep5(perf->srcBuf);
        p->src2 = keep5(perf->src2Buf);
        p->dst = keep5(perf->dstBuf);
        p->kbuf = keep5(perf->kernelBuf);
    }
    p->cacheSpace = perf->cacheSpace == -1
                        ? (c->KIPSRAMSize > 2048 ? c->KIPSRAMSize - 2048 : c->KIPSRAMSize)
                        : uint32_t(perf->cacheSpace);
    return true;
}

// Strides and slices of one NN calculation, NN path steps 1 to 5.
struct Strides {
    uint32_t inSIX, inSIY, inStride, inSlice, outStride, outSlice;
};

void computeStrides(Strides *s, const Prep &p, _archSwLibContext *ctx, _arch_perf_s *perf) {
    _arch_nn_config *c = ctx->nnConfig;
    _archNN_DATABASE_FEATURE *f = ctx->dbFeature;
    int64_t needX = int64_t(p.xo) + p.xe + perf->convOutX + perf->kernelX - 1;
    if (needX == 0)
        needX = -int64_t(p.xo);
    int64_t needY = int64_t(p.yo) + p.ye + perf->convOutY + perf->kernelY - 1;
    if (needY == 0)
        needY = -int64_t(p.yo);
    const uint32_t nx = uint32_t(std::max<int64_t>(needX, 0));
    const uint32_t ny = uint32_t(std::max<int64_t>(needY, 0));
    s->inSIX = std::max(std::min<uint32_t>(nx, perf->kernelX + perf->inImageX - 1), 1u);
    s->inSIY = std::max(std::min<uint32_t>(ny, perf->kernelY + perf->inImageY - 1), 1u);
    s->inSlice = nx * ny;
    s->inStride = std::max(nx, perf->minInImageStride);
    const uint32_t inBytes = std::max(p.inBits / 8, 1u), outBytes = std::max(p.outBits / 8, 1u);
    if (p.v9)
        s->inSlice = std::max(s->inSlice, uint32_t(float(perf->givenInSlice) / float(inBytes)));

    if (p.src != ARCH_BUF_DDR) {
        if (p.src == ARCH_BUF_KIP_SRAM && perf->inKipAlign == 1)
            perf->sliceAlignUnit = 2 * c->L2CacheWidth;
        s->inSlice = s->inSIX * s->inSIY;
        const uint32_t stride = (p.v9 && perf->givenInStride) ? perf->givenInStride : s->inSIX;
        s->inStride = std::max(stride, perf->minInImageStride);
    } else if (f->DDR_ALIGN == 1 && (perf->inDdrAlignCheck == 0 || perf->allSibling1x1 == 1) &&
               perf->kernelX == 1 && perf->kernelY == 1 && perf->alignLast == 1) {
        s->inSlice = archGrowSliceToMultiple(s->inSlice, s->inStride, kDdrSliceAlign);
    }

    if (archIsFeatureAvailable(c, ctx->drvOption, f, 25) && perf->givenOutStride) {
        s->outStride = p.v9 ? perf->givenOutStride / outBytes : perf->givenOutStride;
        s->outSlice = p.v9 ? perf->givenOutSlice / outBytes : perf->givenOutSlice;
    } else if (p.dst != ARCH_BUF_DDR) {
        const float ps = float(perf->poolingStride);
        s->outStride = ceilDivF(float(perf->inImageX) - float(perf->pool3Flag), ps);
        const uint32_t rows = ceilDivF(float(perf->inImageY) - float(perf->pool3Flag), ps);
        s->outSlice = (perf->nextKernelY + rows - 1) * s->outStride;
        if (p.dst == ARCH_BUF_KIP_SRAM && perf->outKipAlign == 1) {
            const uint32_t unit = 2 * c->L2CacheWidth;
            perf->sliceAlignUnit = unit;
            if (unit && c->sliceAlignRoundUp)
                s->outSlice = (s->outSlice + unit - 1) / unit * unit;
            else if (c->sliceAlignByRows)
                s->outSlice = archGrowSliceToMultiple(s->outSlice, s->outStride, unit);
        }
    } else {
        s->outStride = perf->pooledOutX;
        s->outSlice = perf->pooledOutX * perf->pooledOutY;
        if (f->DDR_ALIGN == 1 && perf->outDdrAlignCheck && perf->alignLast == 1 &&
            perf->downAllSibling1x1 == 1)
            s->outSlice = archGrowSliceToMultiple(s->outSlice, s->outStride, kDdrSliceAlign);
    }

    // 1x1 reshape: the plane of P elements re-read as M columns by P / M rows.
    if (c->reshape1x1 && p.kx == 1 && p.ky == 1 && p.kz % 2 == 0 && p.xo == 0 && p.yo == 0 &&
        perf->poolingStride == 1) {
        const uint32_t P = s->inSIX * s->inSIY;
        uint32_t M = 0;
        if (P % 64 == 0)
            M = P / 64 <= kMaxReshapeRows ? 64 : 0;
        else if (P <= 64)
            M = P;
        else if (P % 16 == 0)
            M = P / 16 <= kMaxReshapeRows ? 16 : 0;
        else {
            for (uint32_t m = 63; m >= 9 && M == 0; --m)
                if (P % m == 0)
                    M = P / m <= kMaxReshapeRows ? m : 0;
            if (M == 0)
                M = P;
        }
        if (M == P) {
            s->inSIX = P;
            s->inSIY = 1;
            s->inSlice = P;
            s->outSlice = P;
        } else if (M) {
            s->inSIX = M;
            s->inSIY = P / M;
            s->inStride = M;
            s->outStride = M;
        }
    }

    if (f->profileOverrideEnable == 1 || (p.v9 && ctx->drvOption->manualStride == 1)) {
        if (perf->profileInStride)
            s->inStride = perf->profileInStride;
        if (perf->profileInSlice)
            s->inSlice = perf->profileInSlice;
        if (perf->profileOutStride)
            s->outStride = perf->profileOutStride;
        if (perf->profileOutSlice)
            s->outSlice = perf->profileOutSlice;
    }
}

// The ninth generation's differences in the convolution block.
void applyV9Block(_am_perf_param *b, const Prep &p, _archSwLibContext *ctx, _arch_perf_s *perf,
                  uint32_t op) {
    const _archNN_DATABASE_FEATURE *f = ctx->dbFeature;
    b->depthwiseKernel |= p.bypass ? 1u : 0u;
    b->tensorAddMerge = (op == 78 || op == 89) ? 1 : (perf->nnAluFunc == 1);
    b->headerWord = (op == 79 || op == 85) ? p.wide : 0;
    memset(b->plannerWords43, 0, sizeof(b->plannerWords43));
    b->plannerWords43[1] = p.aluCode;
    if (f->streamProcessorCapable) {
        b->plannerWords43[2] = perf->spProgInitNumOfInstr;
        b->plannerWords43[3] = perf->spProgCompleteNumOfInstr;
        b->plannerWords43[4] = perf->spProgLoopNumOfInstr;
        b->plannerWords43[5] = perf->spNumberOfFlushCycle;
        b->plannerWords43[6] = perf->spPostRedistributeCycleCount;
        b->plannerWords43[7] = perf->spExtraWordB;
        b->plannerWords43[8] = std::max(perf->spExtraWordA, 1u);
        memcpy(&b->plannerWords43[9], &perf->spOutputCollapseX, 4);
    }
    b->expandKernelZ = p.bypass;
    b->plannerWords46[0] = p.fastXdp3;
    b->reserved66[2] = p.deconv;
    b->reserved66[3] = perf->nextKernelX;
    b->reserved66[4] = perf->nextPool3Flag;
    b->reserved66[5] = perf->splitXOverlapIn;
    b->reserved66[6] = perf->splitXOverlapOut;
}

// The candidate's own fields of a convolution parameter block.
void setBlockTile(_am_perf_param *b, uint32_t T, uint32_t H, uint32_t kpc, uint32_t interleave) {
    b->OutImageTileXSize = T;
    b->OutImageTileYSize = H;
    b->KernelsPerCore = kpc;
    b->interleaveMode = interleave;
}

// Before the ninth generation an operation costed with a convolution block
// gets its split count of 0 written back as 1 (the block holds at least 1
// either way).
void writeBackSplitX(_arch_perf_s *perf, const Prep &p) {
    if (perf->dimOfSplitX == 0 && !p.v9)
        perf->dimOfSplitX = 1;
}

// The convolution parameter block of one candidate.
void fillConvBlock(_am_perf_param *b, const Prep &p, _archSwLibContext *ctx, _arch_perf_s *perf,
                   uint32_t op, uint32_t T, uint32_t H, uint32_t kpc, uint32_t interleave,
                   const Strides &s, uint32_t searchWord) {
    _arch_nn_config *c = ctx->nnConfig;
    memset(b, 0, sizeof(*b));
    b->coefNonZeroRatio = p.coefRatio;
    b->coefCompression = perf->coefCompression;
    b->imageCompression = perf->imageCompression;
    b->imageNonZeroRatio = perf->imageNonZeroRatio;
    setBlockTile(b, T, H, kpc, interleave);
    b->OutImageX = p.inX;
    b->OutImageY = p.inY;
    b->InImageX = s.inSIX;
    b->InImageY = s.inSIY;
    b->KernelX = p.kx;
    b->KernelY = p.ky;
    b->KernelZ = p.kz;
    b->OutImageZ = perf->subOutImageZ;
    b->_poolingInfo.poolingStride = perf->poolingStride;
    b->_poolingInfo.poolingSize = perf->poolingSize;
    b->_poolingInfo.packedPads = p.pads;
    b->brickMode = p.brick;
    b->depthwiseKernel = (p.depthwise || op == 89) ? 1 : 0;
    b->mergedDepthwise = p.mergedDw;
    b->mergedDepthwiseReverse = op == 87;
    b->srcForm = p.src;
    b->src2Form = p.src2;
    b->dstForm = p.dst;
    b->inImageStride = s.inStride;
    b->outImageStride = s.outStride;
    b->cacheForm = p.kbuf;
    b->inputFloat16 = perf->inputFormat == 15;
    b->outputFloat16 = perf->outputFormat == 15;
    b->transposeChannels[0] = perf->trspILChl_in;
    b->transposeChannels[1] = perf->trspILChl_out;
    b->tensorAddMerge = op == 78 || op == 89;
    b->nnTranspose = isNNTranspose(ARCH_TARGET_NN, op);
    b->headerWord = op == 79;
    b->imageReadRepeat = op == 82;
    b->reserved37[0] = op == 81;
    b->inputOffset = uint32_t(p.xo);
    b->stridex = perf->strideX;
    b->stridey = perf->strideY;
    b->poolStride2Compute =
        perf->strideX == 2 && perf->strideY == 2 && ctx->dbFeature->nnStride2Capable;
    b->plannerWords43[0] = op == 88;
    b->plannerWords43[2] = perf->spProgInitNumOfInstr;
    b->plannerWords43[3] = perf->spProgCompleteNumOfInstr;
    b->plannerWords43[4] = perf->spProgLoopNumOfInstr;
    b->plannerWords43[5] = perf->spNumberOfFlushCycle;
    b->plannerWords43[6] = perf->spPostRedistributeCycleCount;
    b->addressFlags = perf->perfFlags & 1u;
    b->plannerWords46[1] = ctx->drvOption->verifySpeedOptMode;
    b->inputDataSize = p.inBits;
    b->kernelDataSize = p.kBits;
    b->outputDataSize = p.outBits;
    b->xydp[0] = c->XYDPX;
    b->xydp[1] = c->XYDPY;
    b->v7Input16AndVectorPrune[0] = p.v7Input16;
    b->v7Input16AndVectorPrune[1] = c->VectorPrune;
    b->inImageSlice = s.inSlice;
    b->outImageSlice = s.outSlice;
    b->tpSerialized = p.wait;
    b->searchPass = searchWord;
    b->cacheSpaceParam = p.cacheSpace;
    b->tpOperation = op;
    b->origInXOutZ[0] = perf->origConvInX ? perf->origConvInX : p.inX;
    b->origInXOutZ[1] = perf->origOutImageZ ? perf->origOutImageZ : perf->subOutImageZ;
    b->shareCountA = std::max(perf->dimOfSplitX, 1u);
    b->shareCountB = std::max(perf->dimOfSplitZ, 1u);
    b->upstreamShare[0] = perf->upSplitX;
    b->upstreamShare[1] = perf->upSplitZ;
    b->fullyConnected = op == 83;
    b->reserved66[2] = perf->deconvStride;
    if (p.v9)
        applyV9Block(b, p, ctx, perf, op);
}

// Kernel-cache inputs of the result record, set before each convolution call.
void presetKernelCache(_apm_out_result *r, const _arch_nn_config *c, const _arch_perf_s *perf) {
    r->callerCarry = double(perf->kernelCacheRatioInput);
    if (c->kernelPartialCacheInKipSram) {
        const double bytes =
            perf->kernelCacheBytes > 0 ? double(perf->kernelCacheBytes) : perf->kernelCacheOut1;
        r->callerLimit = bytes;
        r->callerRatio = std::min(std::max(bytes / (perf->kernelSize + 1e-8), 0.0), 1.0);
    }
}

// Stores a taken candidate (search step 7).
void takeCandidate(_arch_perf_s *perf, const Prep &p, uint32_t T, uint32_t H, uint32_t kpc,
                   uint32_t interleave, const Strides &s, double cycles,
                   const _apm_out_bandwidth &bw, const _apm_out_result &r) {
    archNoteWrites(perf, kArchWroteSearch);
    archCopyBandwidth(perf, &bw, false);
    perf->outImageTileXSize = T;
    perf->outImageTileYSize = H;
    perf->resultCores = p.cores;
    perf->kernelsPerCore = kpc;
    perf->resultInterleaveMode = perf->interleaveMode = interleave;
    perf->cycleCount = cycles;
    perf->inSIXRefined = s.inSIX;
    perf->inSIYRefined = s.inSIY;
    perf->inImageStride = s.inStride;
    perf->inImageSlice = s.inSlice;
    perf->outImageStride = s.outStride;
    perf->outImageSlice = s.outSlice;
    perf->result = r;
    perf->bottleneck = r.bottleneck;
}

// Costs of the tile search remembered for the rest of one prediction:
// networks repeat layer shapes, a split is costed again when it is chosen,
// and software tiling costs one operation with many cache spaces, so
// identical blocks recur. The cost model is a pure function of the model,
// the block and the result's caller inputs (the rest of the result and the
// bandwidth record start zeroed), which form the key less the block's cache
// space: a call made with the same space, or (while operation costings are
// remembered, see archOpCostMemoActive) with a positive space at or above
// that call's space bound (APMCacheSpaceBound) when the new one is too,
// gives the same figures. Only the cycles, the bandwidth record and the
// bound are kept; a candidate that is taken is costed again for its full
// result. A call costed up to a limit may have stopped with a lower bound
// of its cycles above the limit; that bound is kept as such and answers
// only calls whose limit is below it.
constexpr uint32_t kCostMemoFree = UINT32_MAX;
struct CostMemoKey {
    const void *model;
    _am_perf_param block; // zeroed before it is filled, padding included; space 0
    double caller[3];
    bool operator==(const CostMemoKey &o) const { return memcmp(this, &o, sizeof(*this)) == 0; }
};
static_assert(sizeof(CostMemoKey) == sizeof(void *) + sizeof(_am_perf_param) + 3 * sizeof(double),
              "the key has no padding");
struct CostMemoEntry {
    CostMemoKey key;
    uint64_t hash;
    uint32_t space;
    uint32_t next; // the entry of the same key made before, or kCostMemoFree
    double bound, cycles;
    _apm_out_bandwidth bw;
    bool floor; // cycles is only a lower bound (a call with a limit below it)
};
uint64_t costMemoHash(const CostMemoKey &key) {
    static_assert(sizeof(CostMemoKey) % 8 == 0, "whole words");
    ArchWordHash h;
    h.mix(reinterpret_cast<const unsigned char *>(&key), 0, sizeof(CostMemoKey));
    return h.value();
}
// Calls of one prediction (about 0.7 KiB each); the memo starts again when
// full. The entries are kept in one array, those of one key chained newest
// first, and the chains found through an open-addressing index of twice as
// many slots, so a full memo is emptied without giving its memory back
// until the prediction ends. A graph of new shapes fills the memo with
// calls that never come back, every entry a first touch of its memory (a
// page fault per 4 KiB in a fresh process); 5.4 MiB still hold the repeats
// of the graphs measured (branches on 224-element planes need the most).
constexpr size_t kCostMemoMaxEntries = 8192;
constexpr size_t kCostMemoSlots = 2 * kCostMemoMaxEntries;
struct CostMemo {
    unsigned depth = 0;
    std::vector<CostMemoEntry> entries;
    std::vector<uint32_t> slots; // newest entry of a key, or kCostMemoFree

    void empty() {
        entries.clear();
        std::fill(slots.begin(), slots.end(), kCostMemoFree);
    }
    void release() {
        std::vector<CostMemoEntry>().swap(entries);
        std::vector<uint32_t>().swap(slots);
    }
    // The slot of key with hash h: the one holding its chain, else the free
    // slot where the chain would go.
    size_t slotOf(const CostMemoKey &key, uint64_t h) const {
        size_t at = h & (kCostMemoSlots - 1);
        for (;; at = (at + 1) & (kCostMemoSlots - 1)) {
            const uint32_t k = slots[at];
            if (k == kCostMemoFree || (entries[k].hash == h && entries[k].key == key))
                return at;
        }
    }
    // The entry of key that serves a call with the space and limit, or null;
    // sharing allows spaces at or above the bound, and a lower bound serves
    // a call whose limit is below it.
    const CostMemoEntry *find(const CostMemoKey &key, uint64_t h, uint32_t space, bool sharing,
                              double limit) const {
        if (slots.empty())
            return nullptr;
        for (uint32_t k = slots[slotOf(key, h)]; k != kCostMemoFree; k = entries[k].next) {
            const CostMemoEntry &e = entries[k];
            if (e.floor && !(e.cycles > limit))
                continue;
            if (space == e.space || (sharing && space > 0 && e.space > 0 &&
                                     double(space) >= e.bound && double(e.space) >= e.bound))
                return &e;
        }
        return nullptr;
    }
    void add(const CostMemoKey &key, uint64_t h, uint32_t space, double bound, double cycles,
             const _apm_out_bandwidth &bw, bool floor) {
        if (slots.empty()) {
            slots.assign(kCostMemoSlots, kCostMemoFree);
            entries.reserve(kCostMemoMaxEntries);
        }
        if (entries.size() >= kCostMemoMaxEntries)
            empty();
        const size_t at = slotOf(key, h);
        entries.push_back(CostMemoEntry{key, h, space, slots[at], bound, cycles, bw, floor});
        slots[at] = uint32_t(entries.size() - 1);
    }
};
thread_local CostMemo t_costMemo;

// Kernels per core of the tile search, remembered for the rest of one
// prediction. The kernel-count rule is a pure function of its arguments, of
// which only the tile changes within one search (and with the tile width
// the interleave and the ninth generation's flags); an operation is
// searched again and again with the same other arguments (once for every
// software-tiling block that holds it, the strip height changing only the
// range of heights), so each such argument set keeps a table of the counts
// by tile width and height, filled as they are asked for. A row of one
// width is tagged with the interleave and flags of its counts and with the
// table's generation (renewed whenever the table takes another set), and a
// row whose tags differ is emptied before use. The latest few sets are
// kept; a new set takes the table used longest ago.
constexpr uint32_t kKernelCountTiles = 128; // widths and heights below this are kept
constexpr size_t kKernelCountTables = 16;
constexpr size_t kKernelCountArgs = 23;
// A count is kept as count + 1 in a byte, 0 marking one not asked for yet;
// a larger count is asked for every time.
constexpr uint32_t kKernelCountMaxKept = 254;
struct KernelCountKey {
    const void *model;
    uint32_t overlap;                // added to the tile width and height
    uint32_t args[kKernelCountArgs]; // the rule's, tile, interleave and flags 0
    bool operator==(const KernelCountKey &o) const { return memcmp(this, &o, sizeof(*this)) == 0; }
};
static_assert(sizeof(KernelCountKey) == sizeof(void *) + sizeof(uint32_t) * (1 + kKernelCountArgs),
              "the key has no padding");
struct KernelCountRow {
    uint32_t generation; // of the table when the row was filled (0: never)
    uint32_t interleave, flags;
    uint8_t counts[kKernelCountTiles]; // by tile height
};
struct KernelCountTable {
    KernelCountKey key;
    uint32_t generation;
    uint64_t lastUse;
    std::vector<KernelCountRow> rows; // by tile width
};
struct KernelCounts {
    std::vector<KernelCountTable> tables;
    uint32_t generations = 0;
    uint64_t clock = 0;

    // The table of key, taken over from the set used longest ago when key
    // has none.
    KernelCountTable *tableOf(const KernelCountKey &key) {
        ++clock;
        KernelCountTable *oldest = nullptr;
        for (KernelCountTable &t : tables) {
            if (t.key == key) {
                t.lastUse = clock;
                return &t;
            }
            if (!oldest || t.lastUse < oldest->lastUse)
                oldest = &t;
        }
        if (tables.size() < kKernelCountTables) {
            tables.reserve(kKernelCountTables);
            tables.emplace_back();
            oldest = &tables.back();
            oldest->rows.resize(kKernelCountTiles);
        }
        oldest->key = key;
        oldest->generation = ++generations;
        oldest->lastUse = clock;
        return oldest;
    }
    void release() { std::vector<KernelCountTable>().swap(tables); }
};
thread_local KernelCounts t_kernelCounts;

// The kernel counts of one tile search: from the prediction's table of its
// argument set when a prediction is running, else from the rule.
class SearchKernelCounts {
  public:
    // args: the rule's arguments, the tile (0, 1), interleave (5) and flags
    // (22) left 0; they are set for each count.
    SearchKernelCounts(const void *model, uint32_t overlap,
                       const uint32_t (&args)[kKernelCountArgs]) {
        key_.model = model;
        key_.overlap = overlap;
        memcpy(key_.args, args, sizeof(key_.args));
        kept_ = t_costMemo.depth != 0;
    }
    // The tile width of the counts asked for next, with its interleave and
    // flags.
    void width(uint32_t T, uint32_t interleave, uint32_t flags) {
        T_ = T;
        interleave_ = interleave;
        flags_ = flags;
        row_ = nullptr;
    }
    // Kernels per core of a tile of that width and height H (the rule gets
    // both plus the overlap): a count kept in the width's row is read in
    // line, the rest asked out of line.
    __attribute__((always_inline)) uint32_t count(uint32_t H) {
        if (row_ && H < kKernelCountTiles) {
            if (const uint8_t kept = row_->counts[H])
                return kept - 1u;
        }
        return countNew(H);
    }

  private:
    __attribute__((noinline)) uint32_t countNew(uint32_t H) {
        if (!row_) {
            if (!kept_ || T_ >= kKernelCountTiles)
                return rule(H);
            if (!table_)
                table_ = t_kernelCounts.tableOf(key_);
            row_ = &table_->rows[T_];
            if (row_->generation != table_->generation || row_->interleave != interleave_ ||
                row_->flags != flags_) {
                row_->generation = table_->generation;
                row_->interleave = interleave_;
                row_->flags = flags_;
                memset(row_->counts, 0, sizeof(row_->counts));
            }
        }
        if (H >= kKernelCountTiles)
            return rule(H);
        uint8_t &kept = row_->counts[H];
        if (kept)
            return kept - 1u;
        const uint32_t k = rule(H);
        if (k <= kKernelCountMaxKept)
            kept = uint8_t(k + 1);
        return k;
    }
    uint32_t rule(uint32_t H) const {
        const uint32_t *a = key_.args;
        return APMCalcNumOfKernel(T_ + key_.overlap, H + key_.overlap, a[2], a[3], a[4],
                                  interleave_, a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13],
                                  a[14], a[15], int(a[16]), int(a[17]), int(a[18]), int(a[19]),
                                  int(a[20]), a[21], flags_);
    }
    KernelCountKey key_;
    bool kept_;                         // a prediction is running
    KernelCountTable *table_ = nullptr; // taken at the first count kept
    KernelCountRow *row_ = nullptr;     // the row of width T_ once looked up
    uint32_t T_ = 0, interleave_ = 0, flags_ = 0;
};

// Zeroes the head of a result record (before the tile cases) in place: a
// fixed run of words the compiler stores itself, which costs less than
// calling memset once for every candidate of a search.
inline void clearResultHead(_apm_out_result *r) {
    constexpr size_t kWords = offsetof(_apm_out_result, tileCases) / sizeof(uint64_t);
    static_assert(kWords * sizeof(uint64_t) == offsetof(_apm_out_result, tileCases),
                  "the head is whole words");
    unsigned char *at = reinterpret_cast<unsigned char *>(r);
    const uint64_t zero = 0;
#pragma GCC unroll 64
    for (size_t i = 0; i < kWords; ++i)
        memcpy(at + i * sizeof(uint64_t), &zero, sizeof(zero));
}

// The cost model's answer to one search block, its cache-space bound in
// *bound.
inline double searchCostByModel(void *model, _am_perf_param *block, _apm_out_bandwidth *bw,
                                _apm_out_result *r, double limit, double *bound) {
    // The cost model resets the detail area (from the tile cases on, the
    // caller's inputs kept) of every block it costs, so only the head is
    // cleared here; a refused block gets its detail cleared afterwards, and
    // above the limit the detail is left as it was (nothing reads it).
    clearResultHead(r);
    _apm_model *m = static_cast<_apm_model *>(model);
    const double cycles = limit < HUGE_VAL
                              ? APMCalcNNCycleCountBandWidthWithin(m, block, bw, r, limit)
                              : APMCalcNNCycleCountBandWidth(m, block, bw, r);
    if (cycles == APM_COST_REFUSED)
        archZeroResultKeepCaller(r);
    *bound = APMCacheSpaceBound();
    return cycles;
}

// archSearchCost through the memo, kept apart so that a call without it
// does not set up the key; the cache-space bound in *bound.
__attribute__((noinline)) double searchCostRemembered(CostMemo &memo, void *model,
                                                      _am_perf_param *block, _apm_out_bandwidth *bw,
                                                      _apm_out_result *r, bool *full, double limit,
                                                      double *bound) {
    const uint32_t space = block->cacheSpaceParam;
    CostMemoKey key;
    key.model = model;
    memcpy(&key.block, block, sizeof(*block));
    key.block.cacheSpaceParam = 0;
    key.caller[0] = r->callerCarry;
    key.caller[1] = r->callerLimit;
    key.caller[2] = r->callerRatio;
    const uint64_t h = costMemoHash(key);
    if (const CostMemoEntry *e = memo.find(key, h, space, archOpCostMemoActive(), limit)) {
        *bw = e->bw;
        *full = false;
        *bound = e->bound;
        return e->cycles;
    }
    const double cycles = searchCostByModel(model, block, bw, r, limit, bound);
    *full = true;
    try {
        // Above the limit the cycles may be a lower bound only.
        memo.add(key, h, space, *bound, cycles, *bw, cycles > limit);
    } catch (...) {
        // Without room the search costs every block itself.
    }
    return cycles;
}

// archSearchCost, inlined into the tile search: without the memo a
// candidate's cost is the cost model's call and what surrounds it. The
// cache-space bound in *bound, for the caller to raise. The bandwidth record
// is cleared here. A lean caller (one that costs the candidate it takes
// again in full) gets, without the memo, the cost model's cycles, bandwidth
// and bound alone, the result left as the model leaves it, and the cost
// reported as not full; it reads only the DDR figures of such a bandwidth
// record, so only they are cleared (a call that refuses or has no model
// leaves them unwritten).
__attribute__((always_inline)) inline double searchCost(void *model, _am_perf_param *block,
                                                        _apm_out_bandwidth *bw, _apm_out_result *r,
                                                        bool *full, bool remember, double limit,
                                                        double *bound, bool lean = false) {
    if (remember) {
        CostMemo &memo = t_costMemo;
        if (memo.depth) {
            memset(bw, 0, sizeof(*bw));
            return searchCostRemembered(memo, model, block, bw, r, full, limit, bound);
        }
    }
    if (lean) {
        *full = false;
        bw->ddrReadBytes = bw->ddrWriteBytes = 0.0;
        return APMCalcNNCycleCountWithinLean(static_cast<_apm_model *>(model), block, bw, r, limit,
                                             bound);
    }
    memset(bw, 0, sizeof(*bw));
    const double cycles = searchCostByModel(model, block, bw, r, limit, bound);
    *full = true;
    return cycles;
}

// The cache-space bound as a search raises it, held in a local and stored
// when the search ends (nothing reads it in between).
class SearchSpaceBound {
  public:
    SearchSpaceBound() : bound_(t_spaceBound) {}
    ~SearchSpaceBound() { t_spaceBound = bound_; }
    SearchSpaceBound(const SearchSpaceBound &) = delete;
    SearchSpaceBound &operator=(const SearchSpaceBound &) = delete;
    void raise(double bound) { bound_ = std::max(bound_, bound); }
    // By the cost-model call just made.
    void raiseByModelCall() { raise(APMCacheSpaceBound()); }

  private:
    double bound_;
};

// The candidate taken last, stored once the search ends (before the ninth
// generation the search reads nothing a taken candidate writes). Its result
// is one of the search's two records, the other taking the candidates
// costed after it. A candidate taken from the memo or costed lean has only
// the caller inputs of its result set and is costed for its full result
// then, with the search's block given the tile fields and output slice
// below.
struct HeldTake {
    bool held;
    bool costed; // the result and bandwidth are the cost model's full answer
    _apm_out_result *result;
    _apm_out_bandwidth bw;
    uint32_t T, H, kpc, interleave;
    unsigned int outImageSlice;
    double cycles;
};

// The tile and kernel search (NN path step 7). Returns false when the
// tile-width range is empty.
bool searchTiles(const Prep &p, _archSwLibContext *ctx, _arch_perf_s *perf, uint32_t op,
                 const Strides &s) {
    _arch_nn_config *c = ctx->nnConfig;
    _archNN_DATABASE_FEATURE *f = ctx->dbFeature;
    const uint32_t ov = p.overlap;
    const int64_t inLim = int64_t(p.inLimit >> p.halving) - p.kx + 1;
    const bool enh = f->nnMaxPoolingEnhancement != 0;
    const uint32_t widthX =
        (p.v9 && enh && perf->poolingSize >= 2) ? p.inX + perf->padLeft + perf->padRight : p.inX;
    int64_t maxX = std::min<int64_t>({int64_t(widthX), int64_t(p.outLimit), inLim});
    const int64_t base = 1 + (f->tileMinFix == 0 ? 1 : 0);
    int64_t minX = std::max<int64_t>(perf->poolingSize, base - p.kx - p.xo);
    int64_t minY = std::max<int64_t>(perf->poolingSize, base - p.ky - p.yo);
    minX = std::max<int64_t>(minX, 0);
    minY = std::max<int64_t>(minY, 0);
    if (enh) {
        minX -= ov;
        minY -= ov;
        if (p.interleave0)
            maxX = std::min<int64_t>(maxX, int64_t(p.lanes) - ov);
        if (perf->poolingSize >= 2) {
            minX = std::max<int64_t>(minX, ov + 1);
            minY = std::max<int64_t>(minY, ov + 1);
        }
    }
    if (maxX < minX) {
        archPRINT(1, "WARNING: maxOutTileXSize < minOutTileXSize\n");
        perf->calculated = 1;
        perf->kernelsPerCore = perf->outImageTileXSize = perf->outImageTileYSize = 0;
        perf->op = op;
        perf->target = ARCH_TARGET_NN;
        archNoteWrites(perf, kArchWroteOperation);
        return false;
    }
    const bool profile = f->profileOverrideEnable == 1;
    if (profile && perf->profileTileX)
        setManual(&minX, &maxX, perf->profileTileX);

    bool override = p.ovX || p.ovY || p.ovK;
    // The ninth generation drops an override its ranges cannot hold.
    if (p.v9 && override && (int64_t(p.ovX) < minX || int64_t(p.ovX) > maxX))
        override = false;
    bool fast = p.fastXdp3;
    const uint32_t rotatorW = p.v9 ? GetRotatorOutWidth(c->inTileArea640, f->xbarSegmentPerCycle,
                                                        f->IN_LINES_PER_CYCLE, c->MaxTileSize)
                                   : 0;
    bool haveChosen = false;
    _archModelCost_u64 best{0, 0};
    HeldTake held;
    held.held = false;
    // The record the next candidate is costed into, and the other one.
    _apm_out_result records[2];
    _apm_out_result *costing = &records[0], *spare = &records[1];
    // A search none of whose first candidates was remembered costs the rest
    // without the memo: its blocks are new (another sub-tile or operation),
    // and looking them up and keeping them would cost half as much as
    // costing them. A search that repeats one remembered is found from its
    // first candidate on.
    constexpr uint32_t kMemoTrial = 2;
    uint32_t looked = 0, found = 0;
    const uint32_t bytesIn = p.inBits / 8;
    const bool wide = p.inBits == 16 || p.inBits == 32;
    const uint32_t sx = std::max(perf->strideX, 1u), sy = std::max(perf->strideY, 1u);
    const uint32_t kernelArgs[kKernelCountArgs] = {
        0,
        0,
        perf->subOutImageZ,
        p.depth,
        p.cores,
        0,
        c->ZDP,
        p.kx,
        p.ky,
        c->XYDPX,
        c->XYDPX == 0,
        p.inBits,
        c->LanesPerConv,
        perf->poolingSize,
        perf->poolingStride,
        p.pads,
        p.depthwise,
        p.mergedDw,
        c->KERNEL_PER_CORE_LESS_THAN_THIRD_COEF_BUFF_DEPTH_FIX != 0,
        perf->inputFormat == 3,
        perf->inputFormat == 15,
        perf->strideX,
        0};
    SearchKernelCounts kernelCounts(ctx->apmModel, ov, kernelArgs);
    // Conditions and inputs that stay the same for every candidate.
    const bool limit2358 = readUpdateLimitOn(f, p.v9, p.src, p.src2);
    const bool pooled = perf->poolingSize * perf->poolingStride >= 2;
    const bool limit1x1 = c->limit1x1InTile != 0, limitTiles = c->limitTileCount != 0;
    const bool kernelsTo63 = !c->COEF_DELTA_CORD_OVER_FLOW_ZRL_8BIT_FIX &&
                             ((p.kx == 1 && p.ky == 2) || (p.kx == 2 && p.ky == 2) ||
                              (p.kx == 1 && p.ky == 3) || (p.kx == 1 && p.ky == 4));
    const bool oneByOne = p.kx == 1 && p.ky == 1;
    const bool recordOneByOne = perf->kernelX == 1 && perf->kernelY == 1;
    const bool areaExempt = oneByOne && !(p.v9 && p.bypass);
    const bool limitOp78 = op == 78 && !f->rdUpdate2358Fix && perf->cacheSpace > 0;
    const bool wholeReach = f->DR_JD_Diff_For_Cacheline_Mode_Fix != 0;
    const uint32_t profileKpc = profile ? perf->profileKernelsPerCore : 0;
    const bool splitLimit = p.v9 && p.splitKernel;
    // The ninth generation's rules, the read-update limits and the 1-D
    // rules, asked per candidate.
    const bool special = p.v9 || limitOp78 || limit2358 || p.oneD;
    // The cost model keeps a result's caller inputs (so does the search's
    // clearing of a refused candidate's result): both records get them once.
    for (_apm_out_result &r : records) {
        r.callerCarry = r.callerLimit = r.callerRatio = 0.0;
        presetKernelCache(&r, c, perf);
    }
    // Whether the next candidate is looked up in the memo (and kept there).
    bool remember = t_costMemo.depth != 0;
    // Before the ninth generation a candidate is taken only when it costs
    // at most 20/19 of the best so far (the bandwidth term cannot make up
    // more), so its cost is needed only up to there; the cycle is for
    // rounding. Set anew whenever a candidate is taken.
    double limit = HUGE_VAL;
    SearchSpaceBound spaceBound;
    // Only the tile, its kernels and interleave differ from one candidate's
    // block to the next, and the cost model writes only the output slice
    // when it is unset; so the one block is reused, those fields set anew
    // for every candidate.
    _am_perf_param searchBlock;
    fillConvBlock(&searchBlock, p, ctx, perf, op, 0, 0, 0, 0, s, 1);
    const uint32_t searchSlice = searchBlock.outImageSlice;
    // The candidate's bandwidth record, cleared by each cost call.
    _apm_out_bandwidth cbw{};
    for (int64_t Tl = std::max<int64_t>(minX, 1); Tl <= maxX; ++Tl) {
        const uint32_t T = uint32_t(Tl);
        if (!isValidOutTileXY(c->XYDPX == 0, perf->poolingSize, perf->poolingStride, T, p.inX))
            continue;
        if (p.v9 && p.fourBit && T < p.inX && ((enh ? T / perf->poolingStride : T) % 2))
            continue;
        const uint32_t interleave =
            APMCalcImageInterleaveMode(T + ov, c->LanesPerConv, p.kx, p.v7Input16, 0);
        uint32_t capacity, rows;
        if (!p.interleave0) {
            capacity = 64;
            rows = p.depth * c->LanesPerConv / T;
        } else {
            capacity = interleave * p.inBufDepth;
            const uint32_t lanes = std::max(p.v9 ? c->LanesPerConv : p.lanes, 1u);
            rows = p.depth * interleave / ((T + lanes - 1) / lanes);
        }
        if (capacity < p.ky)
            break;
        const uint32_t yBound = archnneGetValidInYSize(enh, p.inY, uint32_t(minY), perf);
        int64_t maxY = std::min<int64_t>(
            {int64_t(capacity) - p.ky + 1, int64_t(rows), int64_t(yBound), int64_t(kMaxTileY)});
        int64_t loY = minY;
        if (maxY < loY) {
            archPRINT(2, "WARNING: minOutTileYSize should be not more then tmpMaxOutTileYSize\n");
            continue;
        }
        if (profile && perf->profileTileY)
            setManual(&loY, &maxY, perf->profileTileY);
        if (!f->tileEdgeCheckOff) {
            const uint32_t rem = perf->subOutImageX % T ? perf->subOutImageX % T : T;
            if (int64_t(perf->subOutImageX) + perf->xOffset - rem >= int64_t(perf->origInImageX))
                continue;
        }
        if (p.v9 && override && (int64_t(p.ovY) < loY || int64_t(p.ovY) > maxY))
            override = false;
        if (p.v9 && fast && !p.depthwise) {
            const uint32_t w = T + ov;
            fast = w == 16 || w == 32 || w == 64;
        }
        kernelCounts.width(T, interleave, p.v9 ? ((fast ? 2u : 0u) | (p.bypass ? 1u : 0u)) : 0u);
        // The block's tile width and interleave hold for every height.
        searchBlock.OutImageTileXSize = T;
        searchBlock.interleaveMode = interleave;
        // The rules on a candidate's kernel count, asked only when one holds.
        const bool kernelRules = kernelsTo63 || splitLimit || override;
        const uint64_t tilesAcross = p.inX / T;
        // The input tile's width, and its width in bytes, hold for every
        // height; so does a tile too wide for the image buffer.
        const uint32_t C =
            p.v9 ? uint32_t(std::max<int64_t>(int64_t(ov) + p.kx - sx + int64_t(T / sx) * sx, 1))
                 : uint32_t(std::max<int64_t>(int64_t(T) + p.kx - 1 + ov, 1));
        const uint32_t Cw = (p.v9 ? p.inBits > 8 : wide) ? 2 * C : C;
        if (p.v9 ? (!p.oneD && c->MaxTileSize > 254 && Cw > 255)
                 : (Cw > 128 && c->MaxTileSize >= 128 && !p.oneD))
            continue;
        const bool widthReaches = int64_t(T) + p.kx - 1 >= int64_t(p.inX) - p.xo;
        // The input tile's rows for a tile height: never fewer for a taller
        // tile.
        auto rowsOf = [&](uint32_t H) {
            return p.v9 ? uint32_t(
                              std::max<int64_t>(int64_t(ov) + p.ky - sy + int64_t(H / sy) * sy, 1))
                        : uint32_t(std::max<int64_t>(int64_t(H) + p.ky - 1 + ov, 1));
        };
        // Rules that keep out every tile from some height up (an input tile
        // too large for its buffer, a tile reaching the input's end, the
        // ninth generation's 1x1 row limit): a rule that passes the tallest
        // height of the width passes all of them, and is not asked per
        // height then.
        auto inTileTooLarge = [&](uint32_t R) {
            if (limit1x1 && oneByOne && uint64_t(R) * Cw >= 1024)
                return true;
            if (c->inTileArea640 == 1) {
                uint64_t area = uint64_t(R) * (C + (p.kx % 2 == 0 ? 1 : 0));
                if (wide)
                    area *= 2;
                return area > 640 && !areaExempt;
            }
            return !oneByOne &&
                   uint64_t(R) * C > uint64_t(c->InBuffDepth) * (c->LanesPerConv + 8) * interleave;
        };
        // Too many tiles (tilesAcross * (inY / H) above 1,024, that is
        // inY / H above q = 1,024 / tilesAcross) for the heights up to
        // inY / (q + 1): the heights below countFrom but the range's last.
        uint32_t countFrom = 0;
        if (limitTiles && T != maxX && tilesAcross)
            countFrom = uint32_t(p.inY / (1024 / tilesAcross + 1) + 1);
        auto rowLimitRejects = [&](uint32_t H) {
            return p.v9 && !f->kipSram1x1RowFix && oneByOne &&
                   std::abs(int64_t(p.yo)) + int64_t(p.inY) <= int64_t(H) &&
                   std::abs(int64_t(p.yo)) < 4 && p.src == ARCH_BUF_KIP_SRAM &&
                   (p.interleave0 || C == c->LanesPerConv);
        };
        // Reaching the input's end by the kernel: never undone by a taller
        // tile. A reaching tile is kept only as the whole input (or with
        // bricks); with the whole-input rule only the whole input reaches.
        auto reaches = [&](uint32_t H) {
            return wholeReach ? T == p.inX && H == p.inY
                              : widthReaches && int64_t(H) + p.ky - 1 >= int64_t(p.inY) - p.yo;
        };
        const int64_t firstH = std::max<int64_t>(loY, 1);
        bool askSize = inTileTooLarge(rowsOf(uint32_t(maxY)));
        const bool askCount = firstH < countFrom;
        const bool askRows = rowLimitRejects(uint32_t(maxY));
        const bool askReach = !p.brick && !wholeReach && reaches(uint32_t(maxY));
        // An input tile too large for its buffer keeps out every height
        // from the first it holds for on. Where none of the rules asked
        // before it runs (they raise the space bound, a kept-out height
        // too), the heights end below that one, found by halving the range,
        // instead of asking the rule for each.
        int64_t lastH = maxY;
        if (askSize && !special) {
            int64_t lo = firstH, hi = maxY; // hi is too large
            while (lo < hi) {
                const int64_t mid = lo + (hi - lo) / 2;
                if (inTileTooLarge(rowsOf(uint32_t(mid))))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            lastH = lo - 1;
            askSize = false;
        }
        // Too many tiles keeps out the heights below countFrom but the
        // range's last: there the heights start at countFrom, or at the last
        // when none before it is left.
        int64_t fromH = firstH;
        if (askCount && !special)
            fromH = std::max(firstH, int64_t(countFrom) <= lastH ? int64_t(countFrom)
                                     : lastH == maxY             ? maxY
                                                                 : lastH + 1);
        const bool askAny = askSize || (askCount && special) || askRows || askReach;
        // One height of the width: the rules on the candidate, its cost
        // and whether it is taken. Plain, the width asks none of the rules
        // before the kernel count, nor those on it, and costs its candidates
        // lean without the memo: the common case runs without asking them.
        auto costHeight = [&](uint32_t H, auto plainCase) {
            constexpr bool plain = decltype(plainCase)::value;
            if constexpr (!plain) {
                if (special) {
                    if (p.v9) {
                        if (f->conv1x1Stride2Support && recordOneByOne && perf->strideX == 2 &&
                            ((perf->poolingStride == 1 && perf->poolingSize == 1 && T % 2 &&
                              H % 2) ||
                             (perf->poolingStride == 2 && f->conv1x1Stride2Pool2Support &&
                              perf->poolingSize == 2 && T % 4 && H % 4)))
                            return;
                    }
                    if (limitOp78) {
                        const uint64_t need = uint64_t(bytesIn) * rowsOf(H) * C * p.kz;
                        spaceBound.raise(double(need));
                        if (need > uint64_t(perf->cacheSpace))
                            return;
                    }
                    if (limit2358) {
                        bool headTooLong;
                        spaceBound.raise(
                            double(rdUpdate2358Need(p.kz, p.inBits, T, H, perf->trspILChl_in,
                                                    c->physicalKipSramWidthInByte, &headTooLong)));
                    }
                    if (limit2358 &&
                        (archnneNN1St2ndRaiseKipSramRdUpdate2358Limit(
                             0, p.kz, perf->imageCacheMode, p.inBits, T, H, perf->trspILChl_in,
                             uint32_t(std::max(perf->cacheSpace, 0)),
                             c->physicalKipSramWidthInByte) ||
                         archnneNN1St2ndRaiseKipSramRdUpdate2358Limit(
                             0, perf->subOutImageZ, perf->outImageCacheMode, p.inBits, T, H,
                             perf->trspILChl_in, uint32_t(std::max(perf->cacheSpace2, 0)),
                             c->physicalKipSramWidthInByte)))
                        return;
                    if (p.oneD && Cw > 640)
                        return;
                    if (p.v9 && p.oneD && !f->conv1DWidthFix &&
                        Cw > (2048 - c->physicalKipSramWidthInByte) / 4) {
                        if (Tl == std::max<int64_t>(minX, 1))
                            archPRINT(1, "Error: Conv1D kernelXSize must < %d\n",
                                      int((2048 - c->physicalKipSramWidthInByte) / 4 /
                                          (p.inBits > 8 ? 2 : 1)));
                        return;
                    }
                    if (p.v9 && (((p.kx == 1 && p.ky > 1) || p.oneD) &&
                                 archnnePreProcessRotatorWidthLimit(
                                     T, H, sx, p.inBits, f->xbarSegmentPerCycle,
                                     f->IN_LINES_PER_CYCLE, c->LanesPerConv, p.kx, p.ky, rotatorW)))
                        return;
                    if (p.v9 && perf->strideX == 2 && p.kx > 1 && p.ky > 1 &&
                        RotatorOutWidthLimit(p.kx, T, H, C, 2, rotatorW))
                        return;
                }
                if (askAny) {
                    if (askSize && inTileTooLarge(rowsOf(H)))
                        return;
                    if (H < countFrom && int64_t(H) != maxY)
                        return;
                    if (askRows && rowLimitRejects(H))
                        return;
                    if (askReach && reaches(H) && !(T == p.inX && H == p.inY))
                        return;
                }
                if (pooled) {
                    if (!enh) {
                        if (perf->poolingSize == 2 && H % 2)
                            return;
                        if (perf->poolingSize == 3 && (H % 2 == 0 || H < 3))
                            return;
                    } else if (archMaxPoolingEnhancementLimit(T, H, perf->poolingStride,
                                                              perf->poolingSize)) {
                        return;
                    }
                }
            }
            uint32_t kpc = plain || !profileKpc ? kernelCounts.count(H) : profileKpc;
            if (!plain && kernelRules) {
                if (kernelsTo63)
                    kpc = std::min(kpc, 63u);
                if (kpc == 0)
                    return;
                if (splitLimit && uint64_t(kpc) * p.cores >= perf->subOutImageZ)
                    return;
                if (override) {
                    const bool match = T == p.ovX && H == p.ovY && (p.v9 || kpc == p.ovK);
                    if (!match)
                        return;
                }
            } else if (kpc == 0) {
                return;
            }

            _am_perf_param &block = searchBlock;
            block.OutImageTileYSize = H;
            block.KernelsPerCore = kpc;
            block.outImageSlice = searchSlice;
            if (!plain && p.v9)
                block.plannerWords46[0] = fast;
            _apm_out_result &cr = *costing;
            bool full = false;
            double bound;
            const double cycles = searchCost(ctx->apmModel, &block, &cbw, &cr, &full,
                                             !plain && remember, limit, &bound, plain || !p.v9);
            spaceBound.raise(bound);
            if (!plain && remember) {
                ++looked;
                found += full ? 0 : 1;
                remember = found > 0 || looked < kMemoTrial;
            }
            if (cycles > limit)
                return;
            const _archModelCost_u64 cur{archRoundU64(cycles), archRoundU64(cbw.ddrReadBytes) +
                                                                   archRoundU64(cbw.ddrWriteBytes)};
            bool take = !haveChosen || (!plain && override);
            if (!take && !plain && p.v9) {
                const uint32_t customer =
                    g_archContext.chipIdentity ? g_archContext.chipIdentity->customerID : 0;
                take = archCostU64IsBetterOrSame(cur.cycles, cur.bandwidth, best.cycles,
                                                 best.bandwidth) ||
                       best_tune(best, cur, perf, T, H, kpc, p.cores, customer);
            } else if (!take) {
                // The score's sign is plain when both figures move alike:
                // neither larger, it is at most 0; more cycles and no fewer
                // bytes, above 0 (the cycle term is at least 20 / 2^64).
                const double cc = double(cur.cycles), bc = double(best.cycles);
                const double cb = double(cur.bandwidth), bb = double(best.bandwidth);
                if (cc <= bc && cb <= bb) {
                    take = true;
                } else if (cc > bc && cb >= bb) {
                    take = false;
                } else {
                    const double mc = double(std::max(cur.cycles, best.cycles));
                    const double mb = double(std::max(cur.bandwidth, best.bandwidth));
                    const double score =
                        (mc > 0 ? 20.0 * (cc - bc) / mc : 0.0) + (mb > 0 ? (cb - bb) / mb : 0.0);
                    take = score <= 0.0;
                }
            }
            if (take) {
                haveChosen = true;
                best = cur;
                limit = plain || (!override && !p.v9) ? double(best.cycles) * 20.0 / 19.0 + 1.0
                                                      : HUGE_VAL;
                if (plain || !p.v9) {
                    held = HeldTake{
                        true, full, &cr, cbw, T, H, kpc, interleave, block.outImageSlice, cycles};
                    std::swap(costing, spare);
                    return;
                }
                if (!full) {
                    archZeroResultKeepCaller(&cr);
                    APMCalcNNCycleCountBandWidth(static_cast<_apm_model *>(ctx->apmModel), &block,
                                                 &cbw, &cr);
                    spaceBound.raiseByModelCall();
                }
                takeCandidate(perf, p, T, H, kpc, interleave, s, cycles, cbw, cr);
                perf->kipSramReadBW = cbw.kipSramReadBytes;
                perf->kipSramWriteBW = cbw.kipSramWriteBytes;
            }
        };
        const bool plainWidth =
            !p.v9 && !special && !askAny && !pooled && !kernelRules && !profileKpc;
        // Once the memo is no longer tried (it never is again in the
        // search), a plain width's remaining heights run without the rules.
        int64_t Hl = fromH;
        for (; Hl <= lastH && (remember || !plainWidth); ++Hl)
            costHeight(uint32_t(Hl), std::false_type{});
        for (; Hl <= lastH; ++Hl)
            costHeight(uint32_t(Hl), std::true_type{});
    }
    // The first candidate costed is always taken.
    if (haveChosen)
        writeBackSplitX(perf, p);
    if (held.held) {
        if (!held.costed) {
            memset(&held.bw, 0, sizeof(held.bw));
            archZeroResultKeepCaller(held.result);
            setBlockTile(&searchBlock, held.T, held.H, held.kpc, held.interleave);
            searchBlock.outImageSlice = held.outImageSlice;
            APMCalcNNCycleCountBandWidth(static_cast<_apm_model *>(ctx->apmModel), &searchBlock,
                                         &held.bw, held.result);
            spaceBound.raiseByModelCall();
        }
        takeCandidate(perf, p, held.T, held.H, held.kpc, held.interleave, s, held.cycles, held.bw,
                      *held.result);
    }
    return true;
}

// The software-tiling re-cost of the chosen tiles with the on-chip buffers.
// The new per-tile detail has no place in the record: `result` keeps the
// search's detail, and nothing is written beyond `result`.
void recost(const Prep &p, _archSwLibContext *ctx, _arch_perf_s *perf, uint32_t op) {
    _arch_nn_config *c = ctx->nnConfig;
    const uint32_t interleave = APMCalcImageInterleaveMode(perf->outImageTileXSize + p.overlap,
                                                           c->LanesPerConv, p.kx, p.v7Input16, 0);
    Strides s{perf->inSIXRefined, perf->inSIYRefined,   perf->inImageStride,
              perf->inImageSlice, perf->outImageStride, perf->outImageSlice};
    _am_perf_param block;
    writeBackSplitX(perf, p);
    fillConvBlock(&block, p, ctx, perf, op, perf->outImageTileXSize, perf->outImageTileYSize,
                  perf->kernelsPerCore, interleave, s, 0);
    // Only the result's head is read back, and the cost model needs only
    // the head cleared and the caller inputs set.
    _apm_out_bandwidth bw;
    _apm_out_result r;
    memset(&bw, 0, sizeof(bw));
    clearResultHead(&r);
    r.callerCarry = r.callerLimit = r.callerRatio = 0.0;
    presetKernelCache(&r, c, perf);
    perf->recostCycles =
        APMCalcNNCycleCountBandWidth(static_cast<_apm_model *>(ctx->apmModel), &block, &bw, &r);
    raiseByModelCall();
    perf->recostBwFlag = bw.bwFlag;
    const double eight[8] = {bw.kernelDdrReadBytes, bw.inImageDdrReadBytes, bw.ddrReadBytes,
                             bw.ddrWriteBytes,      bw.axiReadBytes,        bw.axiWriteBytes,
                             bw.kipSramReadBytes,   bw.kipSramWriteBytes};
    memcpy(perf->recostBandwidth, eight, (p.v9 ? 8 : 6) * sizeof(double));
    if (p.v9)
        perf->macCount = archGetMac(perf);
    perf->inSIXRefined = block.InImageX;
    perf->inSIYRefined = block.InImageY;
    perf->inImageStride = block.inImageStride;
    perf->inImageSlice = block.inImageSlice;
    perf->outImageStride = block.outImageStride;
    perf->outImageSlice = block.outImageSlice;
    perf->interleaveMode = interleave;
    memcpy(&perf->result, &r, offsetof(_apm_out_result, tileCases));
    perf->recostBottleneck = r.bottleneck;
    archNoteWrites(perf, kArchWroteRecost);
}

void tensorPath(const Prep &p, _archSwLibContext *ctx, _arch_perf_s *perf, uint32_t op) {
    // The tensor engine's rules give no cache-space bound.
    raiseSpaceBound(HUGE_VAL);
    _am_perf_param b;
    _apm_out_bandwidth bw;
    _apm_out_result r;
    memset(&b, 0, sizeof(b));
    memset(&bw, 0, sizeof(bw));
    memset(&r, 0, sizeof(r));
    perf->kernelsPerCore = perf->outImageTileXSize = perf->outImageTileYSize = 0;
    b.tpSerialized = p.flush;
    if (perf->recordMode == 0)
        b.v7Input16AndVectorPrune[1] = ctx->nnConfig->VectorPrune;
    b.inputDataSize = p.inBits;
    b.kernelDataSize = p.kBits;
    b.outputDataSize = p.outBits;
    b.tpOperation = op;
    b._poolingInfo.poolingStride = perf->poolingStride;
    b._poolingInfo.poolingSize = perf->poolingSize;
    b._poolingInfo.packedPads = p.pads;
    b.KernelZ = p.kz;
    if (perf->recordMode == 1) {
        b.OutImageTileXSize = perf->altParam1;
        b.OutImageTileYSize = perf->altParam2;
        b.KernelsPerCore = perf->altParam3;
        b.tpSingleInput = 1;
        _archTP_CheckZ(op, perf, &b);
        b.auxSizeX = perf->altInImageX;
        b.auxSizeY = perf->altInImageY;
    } else {
        b.OutImageTileXSize = perf->subOutImageX ? perf->subOutImageX : p.inX;
        b.OutImageTileYSize = perf->subOutImageY ? perf->subOutImageY : p.inY;
        b.KernelsPerCore = perf->subOutImageZ;
        b.tpSingleInput = 0;
        if (op == 2 || op == 5) {
            b.auxSizeX = perf->altInImageX;
            b.auxSizeY = perf->altInImageY;
            b.KernelZ = perf->altParam0;
            b.OutImageZ = p.kz;
            if (op == 5) {
                b.InImageX = perf->altParam1;
                b.InImageY = perf->altParam2;
            }
        }
    }
    b.coefNonZeroRatio = p.coefRatio;
    b.coefCompression = perf->coefCompression;
    b.imageCompression = perf->imageCompression;
    b.imageNonZeroRatio = perf->imageNonZeroRatio;
    b.shareCountA = std::max(perf->dimOfSplitX, 1u);
    b.shareCountB = std::max(perf->dimOfSplitZ, 1u);
    b.plannerWords43[2] = perf->spProgInitNumOfInstr;
    b.plannerWords43[3] = perf->spProgCompleteNumOfInstr;
    b.plannerWords43[4] = perf->spProgLoopNumOfInstr;
    b.plannerWords43[5] = perf->spNumberOfFlushCycle;
    b.plannerWords43[6] = perf->spPostRedistributeCycleCount;
    b.srcForm = p.src;
    b.src2Form = p.src2;
    b.dstForm = p.dst;
    b.cacheForm = p.kbuf;
    b.cacheSpaceParam = p.cacheSpace;
    b.reserved66[0] = perf->commandCount;
    b.reserved66[2] = p.v9 ? uint32_t(p.deconv) : perf->deconvStride;
    if (p.v9) {
        b.plannerWords43[7] = perf->spExtraWordB;
        b.plannerWords43[8] = std::max(perf->spExtraWordA, 1u);
        memcpy(&b.plannerWords43[9], &perf->spOutputCollapseX, 4);
    }
    _am_perf_param copy = b;
    perf->cycleCount =
        APMCalcTPCycleCountCore(static_cast<_apm_model *>(ctx->apmModel), &copy, &bw, &r);
    archCopyBandwidth(perf, &bw, true);
    perf->result = r;
    perf->bottleneck = perf->recostBottleneck = r.bottleneck;
}

// NN path: strides, then the stored tiles or the search. Returns false when
// the search has no tile width (the record is already finished then).
bool nnPath(const Prep &p, _archSwLibContext *ctx, _arch_perf_s *perf, uint32_t op) {
    Strides s;
    computeStrides(&s, p, ctx, perf);
    if (perf->tileMode == 5) {
        _apm_out_bandwidth bw;
        _apm_out_result r;
        memset(&bw, 0, sizeof(bw));
        memset(&r, 0, sizeof(r));
        _am_perf_param block;
        writeBackSplitX(perf, p);
        fillConvBlock(&block, p, ctx, perf, op, perf->outImageTileXSize, perf->outImageTileYSize,
                      perf->kernelsPerCore, perf->resultInterleaveMode, s, perf->givenRecostFlag);
        if (p.v9) {
            block.reserved60[0] = (ctx->drvOption->optionFlags >> 4) & 1u;
            if (perf->nnAluFunc == 3)
                block.headerWord = 1;
        }
        presetKernelCache(&r, ctx->nnConfig, perf);
        const double cycles =
            APMCalcNNCycleCountBandWidth(static_cast<_apm_model *>(ctx->apmModel), &block, &bw, &r);
        raiseByModelCall();
        takeCandidate(perf, p, perf->outImageTileXSize, perf->outImageTileYSize,
                      perf->kernelsPerCore, perf->resultInterleaveMode, s, cycles, bw, r);
        if (p.v9) {
            perf->kipSramReadBW = bw.kipSramReadBytes;
            perf->kipSramWriteBW = bw.kipSramWriteBytes;
            perf->macCount = archGetMac(perf);
        }
        return true;
    }
    return searchTiles(p, ctx, perf, op, s);
}

} // namespace

uint32_t archCalculatePerf(_archSwLibContext *ctx, _arch_perf_s *perf, uint32_t target, uint32_t op,
                           bool v9) {
    Prep p;
    bool calculated = false;
    if (!prepare(&p, ctx, perf, target, op, &calculated, v9))
        return kFailure;
    if (calculated) {
        perf->op = op;
        perf->target = target;
        archNoteWrites(perf, kArchWroteOperation);
        return 0;
    }
    _arch_nn_config *c = ctx->nnConfig;
    const bool swt = archIsFeatureAvailable(c, ctx->drvOption, ctx->dbFeature, 25);
    if (target == ARCH_TARGET_SH) {
        _apm_out_bandwidth bw;
        _apm_out_result r;
        callAPMSHCycleCountBandWidth(perf, ctx->apmModel, &bw, &r);
        if (v9) {
            perf->kipSramReadBW = bw.kipSramReadBytes;
            perf->kipSramWriteBW = bw.kipSramWriteBytes;
        }
    } else if (target == ARCH_TARGET_NN && isNNTranspose(target, op)) {
        _apm_out_bandwidth bw;
        _apm_out_result r;
        ctx->versionFuncs->transposeFunc(perf, ctx->apmModel, &bw, &r);
    } else if (target == ARCH_TARGET_NN) {
        if (!nnPath(p, ctx, perf, op))
            return kFailure;
        if (swt && perf->swtRecost)
            recost(p, ctx, perf, op);
    } else {
        tensorPath(p, ctx, perf, op);
    }

    perf->calculated = 1;
    if (p.kx == 1 && p.ky == 1 &&
        (archIsFeatureAvailable(c, ctx->drvOption, ctx->dbFeature, 20) ||
         archIsFeatureAvailable(c, ctx->drvOption, ctx->dbFeature, 21)) &&
        (perf->inputFormat == 2 || perf->inputFormat == 3) && c->XYDPX) {
        const uint32_t zdp = archIsFeatureAvailable(c, ctx->drvOption, ctx->dbFeature, 21) ? 6 : 3;
        if (perf->kernelsPerCore > c->AccumBufferDepth / zdp)
            archPRINT(3,
                      "Assert: perf->resultInfo.kernelsPerCore <= (accuBuffDepth / zdpNum) must "
                      "be true: kernelPerCore: %d, accuBuffDepth: %d, zdpNum: %d\n",
                      perf->kernelsPerCore, c->AccumBufferDepth, zdp);
    }
    perf->op = op;
    perf->target = target;
    archNoteWrites(perf, kArchWroteOperation);
    return 0;
}

void _calcArchModelCacheMode(void *apmModel, _arch_nn_config *c, _arch_perf_s *perf,
                             int32_t *idealOut) {
    if (perf->target != ARCH_TARGET_NN)
        return;
    const int64_t avail = c->KIPSRAMSize > 2048 ? c->KIPSRAMSize - 2048 : c->KIPSRAMSize;
    int64_t ideal = 0;
    if (apmModel)
        ideal = int64_t(APMCalcImageIdealCacheInPixel(
            perf->outImageTileXSize, perf->outImageTileYSize, perf->kernelX, perf->kernelY,
            perf->kernelZ, perf->convOutX, perf->convOutY, uint32_t(perf->xOffset),
            uint32_t(perf->yOffset), perf->inImageX, perf->inImageX, perf->inputDataSize));
    if (idealOut)
        *idealOut = int32_t(ideal);
    const bool srcOn = perf->srcBuf != ARCH_BUF_DDR, dstOn = perf->dstBuf != ARCH_BUF_DDR;
    const bool kOn = perf->kernelBuf != ARCH_BUF_DDR;
    const bool axiOnly = c->AXI_SRAM_ONLY_SW_TILING != 0;
    uint32_t imageMode = ARCH_CACHE_NONE;
    int64_t s = avail;
    bool streamKernel = false;
    if ((!srcOn && !dstOn) || (!kOn && axiOnly)) {
        imageMode = ideal <= avail ? ARCH_CACHE_FULL : ARCH_CACHE_NONE;
        s = ideal <= avail ? avail - ideal : avail;
    } else if (kOn) {
        const int64_t held = axiOnly ? perf->reservedCacheA : perf->reservedCacheB;
        imageMode = ideal <= avail - held ? ARCH_CACHE_FULL : ARCH_CACHE_NONE;
        if (!axiOnly && srcOn)
            imageMode = ARCH_CACHE_NONE;
        streamKernel = true;
    } else {
        s = avail - perf->reservedCacheB;
        if (!srcOn && s - ideal >= 0) {
            imageMode = ARCH_CACHE_FULL;
            s -= ideal;
        } else {
            imageMode = ARCH_CACHE_NONE;
        }
    }
    uint32_t kernelMode = kOn ? ARCH_CACHE_STREAM : ARCH_CACHE_NONE;
    double pct = 0, out1 = 0, out2 = 0;
    if (apmModel && !streamKernel) {
        pct = APMCalcKernelCachePercentage(perf->kernelX, perf->kernelY, perf->kernelZ,
                                           perf->outImageZ, perf->numUsedNNCores,
                                           uint32_t(std::max<int64_t>(s, 0)), &out1, &out2);
        if (pct == 1.0)
            kernelMode = ARCH_CACHE_FULL;
        else if (pct > 0)
            kernelMode = ARCH_CACHE_PARTIAL;
    }
    perf->kernelCacheMode = kernelMode;
    perf->imageCacheMode = imageMode;
    perf->kernelCachePercentage = pct;
    perf->kernelCacheOut1 = out1;
    perf->kernelCacheOut2 = out2;
}

namespace {
// One calculation on the caller's records, with the version functions the
// generation's transpose path dispatches through.
uint32_t calculateWithRecords(void *apmModel, _arch_nn_config *nnConfig,
                              _arch_drv_option *drvOption, _archNN_DATABASE_FEATURE *dbFeature,
                              void *perf, uint32_t target, uint32_t op,
                              _archVersionFuncs *versionFuncs, bool v9) {
    if (!nnConfig || !drvOption || !dbFeature || !perf) {
        archPRINT(1, "Invalid Handle for Arch Sw Lib.\n");
        return kFailure;
    }
    _archSwLibContext local;
    memset(&local, 0, sizeof(local));
    local.apmModel = apmModel;
    local.nnConfig = nnConfig;
    local.drvOption = drvOption;
    local.dbFeature = dbFeature;
    local.versionFuncs = versionFuncs;
    return archCalculatePerf(&local, static_cast<_arch_perf_s *>(perf), target, op, v9);
}
} // namespace

uint32_t archCalculateArchPerf_V7_8(void *apmModel, _arch_nn_config *nnConfig,
                                    _arch_drv_option *drvOption,
                                    _archNN_DATABASE_FEATURE *dbFeature, void *perf,
                                    uint32_t target, uint32_t op) {
    _archVersionFuncs v78 = {archCalculateArchPerf_V7_8, archTransposeV78, 0};
    return calculateWithRecords(apmModel, nnConfig, drvOption, dbFeature, perf, target, op,
                                g_archContext.versionFuncs ? g_archContext.versionFuncs : &v78,
                                false);
}

uint32_t archCalculateArchPerf_V9(void *apmModel, _arch_nn_config *nnConfig,
                                  _arch_drv_option *drvOption, _archNN_DATABASE_FEATURE *dbFeature,
                                  void *perf, uint32_t target, uint32_t op) {
    _archVersionFuncs v9 = {archCalculateArchPerf_V9, callAPMNNTransposeCycleCountBandWidth_V9, 0};
    return calculateWithRecords(apmModel, nnConfig, drvOption, dbFeature, perf, target, op, &v9,
                                true);
}

namespace {
// A ninth-generation transpose tensor: the given stride and slice (bytes),
// else word size x row width (rowX, or x when 0) and stride x rows (rowY,
// or y when 0).
_inInfo transposeTensor(uint32_t wordSize, uint32_t x, uint32_t y, uint32_t z, uint32_t location,
                        uint32_t bits, uint32_t givenStride, uint32_t givenSlice, uint32_t rowX,
                        uint32_t rowY) {
    _inInfo t;
    t.elementWordSize = wordSize;
    t.x = x;
    t.y = y;
    t.z = z;
    t.location = location;
    t.bitsPerElement = bits;
    t.stride = givenStride ? givenStride : wordSize * (rowX ? rowX : x);
    t.slice = givenSlice ? givenSlice : t.stride * (rowY ? rowY : y);
    return t;
}
} // namespace

double callAPMNNTransposeCycleCountBandWidth_V9(void *perfIn, void *apmModel,
                                                _apm_out_bandwidth *bw, _apm_out_result *result) {
    _arch_perf_s *perf = static_cast<_arch_perf_s *>(perfIn);
    memset(bw, 0, sizeof(*bw));
    memset(result, 0, sizeof(*result));
    _am_perf_param block;
    memset(&block, 0, sizeof(block));
    block.shareCountA = std::max(perf->dimOfSplitX, 1u);
    block.shareCountB = std::max(perf->dimOfSplitZ, 1u);
    block.plannerWords43[1] = 0xFFFFFFFFu;
    block.nnTranspose = 1;
    block.inImageStride = perf->givenInStride;
    const _arch_drv_option *o = g_archContext.drvOption;
    block.reserved60[0] = (o && ((o->optionFlags >> 4) & 1u) && perf->tileMode == 5) ? 1 : 0;
    const _inInfo in =
        transposeTensor(perf->wordSize, perf->inImageX, perf->inImageY, perf->inImageZ,
                        perf->srcBuf, perf->inputDataSize, perf->givenInStride, perf->givenInSlice,
                        perf->convOutX, perf->convOutY);
    const _outInfo out =
        transposeTensor(perf->wordSize, perf->subOutImageX, perf->subOutImageY, perf->subOutImageZ,
                        perf->dstBuf, perf->outputDataSize, perf->givenOutStride,
                        perf->givenOutSlice, perf->outImageX, perf->outImageY);
    perf->cycleCount = APMNNTransposeCycleCountBandWidth(static_cast<_apm_model *>(apmModel),
                                                         &block, &in, &out, bw, result);
    archCopyBandwidth(perf, bw, false);
    perf->result = *result;
    return perf->cycleCount;
}

void archZeroResultKeepCaller(_apm_out_result *r) {
    const double carry = r->callerCarry, limit = r->callerLimit, ratio = r->callerRatio;
    memset(r, 0, sizeof(*r));
    r->callerCarry = carry;
    r->callerLimit = limit;
    r->callerRatio = ratio;
}

void archSpaceBoundReset() {
    t_spaceBound = 0.0;
}

double archSpaceBound() {
    return t_spaceBound;
}

void archCostMemoBegin() {
    ++t_costMemo.depth;
}

void archCostMemoEnd() {
    if (t_costMemo.depth && --t_costMemo.depth == 0) {
        t_costMemo.release();
        t_kernelCounts.release();
    }
}

double archSearchCost(void *model, _am_perf_param *block, _apm_out_bandwidth *bw,
                      _apm_out_result *r, bool *full, bool remember, double limit) {
    double bound;
    const double cycles = searchCost(model, block, bw, r, full, remember, limit, &bound);
    raiseSpaceBound(bound);
    return cycles;
}
