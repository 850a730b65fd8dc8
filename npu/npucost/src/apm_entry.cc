// Exported cost entries: copy the caller's parameters into a working
// context, apply the defaults and dispatch to the generation's rules.
#include <string.h>

#include <algorithm>
#include <cmath>

#include "apm_internal.h"

const _apm_model_funcs apmPreV9Funcs = {
    NNCycleCountCore,         NNTransposeCycleCount,      ImageIdealCacheByteSize,
    _calcImageInterleaveMode, _calcKernelCachePercentage,
};

namespace {

bool usable(const _apm_model *model) {
    return pContext && pContext->funcs && model && model->chipRecord;
}

// A share of a whole: finite and within [0, 1] (NaN fails both tests).
bool isShare(double v) {
    return v >= 0.0 && v <= 1.0;
}
// A byte ratio or byte count: finite and not negative.
bool isAmount(double v) {
    return v >= 0.0 && std::isfinite(v);
}

// The caller's pooling fields of the working copy.
void initPoolingFields(_amp_context_internal *work, const _am_perf_param *param) {
    work->poolingStride = param->_poolingInfo.poolingStride;
    work->poolingSize = param->_poolingInfo.poolingSize;
    work->packedPads = param->_poolingInfo.packedPads;
}

// The working copy without its block: the caller's pooling fields and zeroed
// tile fields.
void initWorkFields(_amp_context_internal *work, const _am_perf_param *param) {
    initPoolingFields(work, param);
    work->overlap = 0;
    work->tilesX = 0;
    work->tilesY = 0;
    work->reserved[0] = work->reserved[1] = 0;
    work->tileRatioX = 0.0f;
    work->tileRatioY = 0.0f;
    work->costLimit = HUGE_VAL;
}

// The working copy: the caller's block and the fields above (every field is
// written, so the block is copied only once).
void initWork(_amp_context_internal *work, const _am_perf_param *param) {
    work->p = *param;
    initWorkFields(work, param);
}
static_assert(sizeof(_amp_context_internal) == sizeof(_am_perf_param) + 8 * sizeof(unsigned int) +
                                                   2 * sizeof(float) + sizeof(double),
              "initWork writes every field of the working copy");

// Defaults every calculation applies to its working copy (when it has its
// block) and to the model. Inline: the convolution entry applies them in
// every cost call, mostly to the model alone.
__attribute__((always_inline)) inline void sanityCheck(_amp_context_internal *work,
                                                       bool withBlock) {
    if (withBlock && work->p.transposeChannels[0] == 0)
        work->p.transposeChannels[0] = 1;
    if (withBlock && work->p.transposeChannels[1] == 0)
        work->p.transposeChannels[1] = 1;
    _apm_init_param *init = apmInitMutable();
    if (init->kipDDRBurstSize == 0) {
        init->kipDDRBurstSize = 64;
        init->kipDDRWriteBurstSize = 64;
    }
}

// The checks of a block's ratios, which the convolution entry makes once
// for the tiles of one block.
inline const char *ratiosOutOfRange(const _am_perf_param *p) {
    if (!isShare(p->coefNonZeroRatio))
        return "coefNonZeroRatio out of range";
    if (!isAmount(p->coefCompression))
        return "coefCompression out of range";
    if (!isAmount(p->imageCompression))
        return "imageCompression out of range";
    if (!isShare(p->imageNonZeroRatio))
        return "imageNonZeroRatio out of range";
    return nullptr;
}

// The convolution entry's own checks: the tile and the caller's cache
// inputs of result (which may be NULL). Always inline: the entry checks
// every cost call's tile.
__attribute__((always_inline)) inline const char *tileOutOfRange(const _am_perf_param *p,
                                                                 const _apm_out_result *result) {
    if (p->OutImageTileXSize == 0)
        return "OutImageTileXSize out of range";
    if (p->OutImageTileYSize == 0)
        return "OutImageTileYSize out of range";
    if (result && !isShare(result->callerRatio))
        return "cache ratio out of range";
    if (result && !isAmount(result->callerLimit))
        return "cache limit out of range";
    return nullptr;
}
} // namespace

const char *apmParamOutOfRange(const _am_perf_param *p, int conv, const _apm_out_result *result) {
    if (const char *bad = ratiosOutOfRange(p))
        return bad;
    return conv ? tileOutOfRange(p, result) : nullptr;
}

double apmRefuse(_apm_out_bandwidth *bw, const char *call, const char *reason) {
    archPRINT(3, "%s refused: %s\n", call, reason);
    if (bw)
        bw->totalCycles = APM_COST_REFUSED;
    return APM_COST_REFUSED;
}

void apmResetResultDetail(_apm_out_result *result) {
    const double carry = result->callerCarry, limit = result->callerLimit,
                 ratio = result->callerRatio;
    memset(result->tileCases, 0, sizeof(_apm_out_result) - offsetof(_apm_out_result, tileCases));
    result->callerCarry = carry;
    result->callerLimit = limit;
    result->callerRatio = ratio;
}

void apmBlockFiguresOf(_apm_block_figures *f, const _am_perf_param &P,
                       const _apm_block_inputs &in) {
    f->kz = (P.KernelZ == 1 && P.OutImageZ != 1 && P.expandKernelZ) ? P.OutImageZ : P.KernelZ;
    f->outBitsUnset = P.outputDataSize == 0;
    f->outBits = f->outBitsUnset ? P.inputDataSize : P.outputDataSize;
    unsigned int commandBytes = 4300;
    if (P.headerWord == 0)
        commandBytes -= 4108;
    if (P.tensorAddMerge == 0)
        commandBytes -= 64;
    if (in.addressBits40 && (P.addressFlags & 1u))
        commandBytes += 64;
    f->commandBytes = commandBytes;

    // Strides and slices in elements; the broadcast rules let an unset stride
    // or slice follow the other side of an element-wise operation.
    const unsigned int outPlane = P.OutImageX * P.OutImageY;
    const unsigned int inPlane = P.InImageX * P.InImageY;
    if (in.broadcastSupport) {
        const unsigned int outStrideDefault = P.outImageStride ? P.outImageStride : P.OutImageX;
        f->inStride =
            P.inImageStride ? P.inImageStride : (P.auxSizeY == 1 ? outStrideDefault : P.InImageX);
        f->outStride =
            P.outImageStride ? P.outImageStride : (P.OutImageY == 1 ? f->inStride : P.OutImageX);
        const unsigned int outSliceDefault = P.outImageSlice ? P.outImageSlice : outPlane;
        f->inSlice = P.inImageSlice ? P.inImageSlice : (P.KernelZ == 1 ? outSliceDefault : inPlane);
        f->outSlice =
            P.outImageSlice ? P.outImageSlice : (P.OutImageZ == 1 ? f->inSlice : outPlane);
    } else {
        f->inStride = P.inImageStride ? P.inImageStride : P.InImageX;
        f->inSlice = P.inImageSlice ? P.inImageSlice : inPlane;
        f->outStride = P.outImageStride ? P.outImageStride : P.OutImageX;
        f->outSlice = P.outImageSlice ? P.outImageSlice : outPlane;
    }

    // The convolution core's figures of the block.
    const unsigned int cores = in.nnCoreCount ? in.nnCoreCount : 1;
    f->cores = cores;
    f->coresEff = P.mergedDepthwise ? (cores > 1 ? cores - 1 : 1) : cores;
    f->kernelsPerCoreShare = unsigned(apmCeilQuot(P.OutImageZ, f->coresEff));
    f->rowPitch = apmSatBytes(f->inStride, P.inputDataSize);
    f->planePitch = apmSatBytes(f->inSlice, P.inputDataSize);
    f->shares = double(P.shareCountA ? P.shareCountA : 1) * (P.shareCountB ? P.shareCountB : 1);
    f->outElemBytes = std::max(f->outBits / 8.0, 0.5);
    f->exactOut = double(P.OutImageX) * P.OutImageY * P.OutImageZ * f->outElemBytes;
    f->kernelUnits = P.fullyConnected ? 0.0
                                      : apmKernelUnits(P, P.KernelX, P.KernelY, f->kz,
                                                       apmKernelShare(P, P.OutImageZ));
}

namespace {
// What a thread keeps of its latest convolution cost call whose block
// passed the block checks: the block as the caller gave it (the output
// slice before the entry fills it in; the tile fields as they were when
// the figures were worked out), the feature fields its figures read, and
// the figures. A call whose block differs from it in the tile fields
// alone, with the same feature fields, takes the figures as they are.
struct BlockRun {
    bool held;
    // The model's copy of the latest block was written in full from this
    // block by this thread (apmRememberParamBy).
    bool remembered;
    _apm_block_inputs inputs;
    alignas(32) _am_perf_param block;
    _apm_block_figures figures;
    // The core's call record: its fields of the figures and the thread are
    // written with the figures, the rest at each call.
    _apm_nn_call call;
    // The working copy of a pre-ninth-generation core, which reads only its
    // pooling fields (written with the figures, from the block) and its
    // cost limit, and works the tile fields out itself.
    _amp_context_internal poolingWork;
};
thread_local BlockRun t_blockRun;

// The thread's record, its address worked out once: the compiler would
// otherwise work it out anew (a call) after each call the entry makes.
inline BlockRun &threadBlockRun() {
    BlockRun *run = &t_blockRun;
    asm("" : "+r"(run));
    return *run;
}

// The calling thread's state: the one its record's call holds once the
// thread has costed a block, which saves the call that reaches it.
inline _apm_thread_state *callingThread(const BlockRun &run) {
    return run.call.thread ? run.call.thread : apmThreadState();
}

// Whether a block holds the bytes of the kept one (32-byte aligned) but for
// the tile fields (apmCopyTileFields), which a tile search changes at every
// call: 32 bytes at a time, unrolled, the pieces that hold a tile field
// masked. In the widest registers the function it is inlined into has.
typedef long long apmBytes32 __attribute__((vector_size(32)));
constexpr size_t kBlockPieces = sizeof(_am_perf_param) / sizeof(apmBytes32);
static_assert(sizeof(_am_perf_param) % sizeof(apmBytes32) == 0, "whole 32-byte pieces");
// The byte offsets of the tile fields, each a 32-bit half of a 64-bit word.
constexpr size_t kTileFields[] = {
    offsetof(_am_perf_param, OutImageTileXSize), offsetof(_am_perf_param, OutImageTileYSize),
    offsetof(_am_perf_param, KernelsPerCore), offsetof(_am_perf_param, interleaveMode)};
static_assert(offsetof(_am_perf_param, OutImageTileXSize) % 4 == 0 &&
                  offsetof(_am_perf_param, OutImageTileYSize) % 4 == 0 &&
                  offsetof(_am_perf_param, KernelsPerCore) % 4 == 0 &&
                  offsetof(_am_perf_param, interleaveMode) % 4 == 0,
              "tile fields are aligned halves of 64-bit words");
// The bits of each 64-bit word of the block that are not tile fields, and
// whether each piece holds a tile field; worked out at compile time.
struct UntiledMasks {
    long long word[kBlockPieces * 4];
    bool tiled[kBlockPieces];
};
constexpr UntiledMasks untiledMasks() {
    UntiledMasks m{};
    for (size_t w = 0; w < kBlockPieces * 4; ++w) {
        unsigned long long bits = ~0ull;
        for (size_t o : kTileFields)
            if (o / 8 == w)
                bits &= ~(0xFFFFFFFFull << (8 * (o % 8)));
        m.word[w] = (long long)bits;
        if (bits != ~0ull)
            m.tiled[w / 4] = true;
    }
    return m;
}
constexpr UntiledMasks kUntiled = untiledMasks();
static_assert(kUntiled.tiled[offsetof(_am_perf_param, OutImageTileXSize) / 32] &&
                  kUntiled.tiled[offsetof(_am_perf_param, interleaveMode) / 32],
              "the pieces of the tile fields are masked");
// The bits in which the two blocks differ outside the tile fields, folded
// into one piece.
__attribute__((always_inline)) inline void
differingBits(const _am_perf_param &kept, const _am_perf_param &block, apmBytes32 *folded) {
    const apmBytes32 *a = reinterpret_cast<const apmBytes32 *>(&kept);
    const char *b = reinterpret_cast<const char *>(&block);
    apmBytes32 differ{};
#pragma GCC unroll 16
    for (size_t i = 0; i < kBlockPieces; ++i) {
        apmBytes32 y;
        memcpy(&y, b + i * sizeof(y), sizeof(y));
        const apmBytes32 d = a[i] ^ y;
        if (kUntiled.tiled[i]) {
            const apmBytes32 untiled = {kUntiled.word[4 * i], kUntiled.word[4 * i + 1],
                                        kUntiled.word[4 * i + 2], kUntiled.word[4 * i + 3]};
            differ |= d & untiled;
        } else {
            differ |= d;
        }
    }
    *folded = differ;
}

// The lean core; Wide, the one in 32-byte registers.
template <bool Wide>
__attribute__((always_inline)) inline double leanCore(const _apm_nn_call *call) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if constexpr (Wide)
        return NNCycleCountCoreLeanWide(call);
#endif
    return NNCycleCountCoreLean(call);
}

// The convolution entries' call of the core once the block and the tile
// passed their checks (same: the block's figures were the thread's).
// WithBlock, the core reads a working copy of the block; without, the core
// works the tile fields of the thread's copy out before it reads them, and
// takes the pooling fields that come with the figures. Wide as for
// nnCycleCount: the lean core is then the one in 32-byte registers.
template <bool Lean, bool WithBlock, bool Wide = false>
__attribute__((always_inline)) inline double
callCore(_apm_model *model, _am_perf_param *param, _apm_out_bandwidth *bw, _apm_out_result *result,
         double limit, BlockRun &run, bool same) {
    const _apm_hwbug_features *hw = apmHw();
    const _apm_init_param *init = apmInit();
    const _apm_block_figures &fig = run.figures;
    _amp_context_internal stackWork;
    _amp_context_internal &work = WithBlock ? stackWork : run.poolingWork;
    if (WithBlock)
        initWork(&work, param);
    work.costLimit = limit;
    sanityCheck(&work, WithBlock);
    if (WithBlock) {
        work.p.addressFlags = run.inputs.addressBits40 ? (param->addressFlags & 1u) : 0u;
        work.p.clearedWord59 = 0;
    }
    const unsigned int outstanding =
        init->MAX_SOC_OUT_STANDING_NUMBER ? init->MAX_SOC_OUT_STANDING_NUMBER : hw->maxOTNumber;

    if (param->outImageSlice == 0)
        param->outImageSlice = fig.outSlice;
    apmRememberParamBy(param, &run, same && run.remembered);
    run.remembered = true;

    _apm_nn_call &call = run.call;
    call.work = &work;
    call.block = WithBlock ? &work.p : param;
    call.outstanding = outstanding;
    call.latencies[0] = model->ddrReadLatency;
    call.latencies[1] = model->ddrWriteLatency;
    call.busLatency = model->busLatency;
    call.bandwidth = bw;
    call.result = result;
    double total;
    if constexpr (Lean && !WithBlock)
        total = leanCore<Wide>(&call);
    else
        total = pContext->funcs->nnCycleCountCore(&call);
    bw->totalCycles = total;
    return total;
}
template <bool Lean>
__attribute__((noinline)) double callCoreWithBlock(_apm_model *model, _am_perf_param *param,
                                                   _apm_out_bandwidth *bw, _apm_out_result *result,
                                                   double limit, BlockRun &run, bool same) {
    return callCore<Lean, true>(model, param, bw, result, limit, run, same);
}

// The convolution entries, for the calling thread's record and state; lean, the
// pre-ninth-generation core answers the total, bandwidth and cache-space
// bound only (NNCycleCountCoreLean), the other generations' in full.
// Inline in each entry: the tile search calls the lean one for every
// candidate, and a call of its own would pass arguments on the stack.
// With Wide, the function it is inlined into has 32-byte registers, and
// the compared blocks' folded difference is tested for zero in one
// instruction.
template <bool Lean, bool Wide = false>
__attribute__((always_inline)) inline double
nnCycleCount(const char *kCall, _apm_model *model, _am_perf_param *param, _apm_out_bandwidth *bw,
             _apm_out_result *result, double limit, BlockRun &run, _apm_thread_state *thread) {
    // Unknown until a generation's rules say otherwise.
    apmSetCacheSpaceBound(thread, HUGE_VAL);
    if (!usable(model))
        return apmRefuse(bw, kCall, "no usable model");
    if (!param || !bw || !result)
        return apmRefuse(bw, kCall, "missing record");
    const _apm_hwbug_features *hw = apmHw();

    // The figures of the block: the thread's, unless the block (but for its
    // tile fields) or the feature fields they read differ.
    const unsigned int broadcast = hw->broadcastSupport, cores = hw->nnCoreCount;
    const unsigned int bits40 = hw->kip_virtual_address_bits == 40;
    bool same = run.held && run.inputs.broadcastSupport == broadcast &&
                run.inputs.nnCoreCount == cores && run.inputs.addressBits40 == bits40;
    if (same) {
        apmBytes32 differ;
        differingBits(run.block, *param, &differ);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if constexpr (Wide) {
            // vptest: zero flag set when the piece is all zero.
            bool zero;
            asm("vptest %1, %1" : "=@ccz"(zero) : "x"(differ));
            same = zero;
        } else
#endif
            same = (differ[0] | differ[1] | differ[2] | differ[3]) == 0;
    }
    if (!same) {
        if (const char *bad = ratiosOutOfRange(param))
            return apmRefuse(bw, kCall, bad);
        const _apm_block_inputs inputs{broadcast, bits40, cores};
        run.held = true;
        run.remembered = false;
        run.inputs = inputs;
        run.block = *param;
        apmBlockFiguresOf(&run.figures, *param, inputs);
        apmForgetComputeBlock(thread);
        const _apm_block_figures &fig = run.figures;
        run.call.kz = fig.kz;
        run.call.outBits = fig.outBits;
        run.call.commandBytes = fig.commandBytes;
        run.call.inStride = fig.inStride;
        run.call.inSlice = fig.inSlice;
        run.call.outStride = fig.outStride;
        run.call.outSlice = fig.outSlice;
        run.call.thread = thread;
        run.call.figures = &fig;
        initPoolingFields(&run.poolingWork, param);
    }
    const _apm_block_figures &fig = run.figures;
    if (const char *bad = tileOutOfRange(param, result))
        return apmRefuse(bw, kCall, bad);
    if (fig.outBitsUnset)
        archPRINT(2, "warning: outputDataSize not set, set as input_data_size as defalut!\n");

    // A pre-ninth-generation core reads no field of the block that the
    // working copy changes, so it reads the caller's block and the copy is
    // not made; the other cores' call is out of line, so that the tile
    // search's call keeps no room for a copy.
    if (pContext->funcs->nnCycleCountCore != NNCycleCountCore)
        return callCoreWithBlock<Lean>(model, param, bw, result, limit, run, same);
    return callCore<Lean, false, Wide>(model, param, bw, result, limit, run, same);
}

// The lean entry for the calling thread; Wide as for nnCycleCount.
template <bool Wide>
__attribute__((always_inline)) inline double
leanCount(_apm_model *model, _am_perf_param *param, _apm_out_bandwidth *bw, _apm_out_result *result,
          double limit, double *spaceBound) {
    // The bound is read off the thread's state the call was given.
    BlockRun &run = threadBlockRun();
    _apm_thread_state *const thread = callingThread(run);
    const double total =
        nnCycleCount<true, Wide>("APMCalcNNCycleCountWithinLean", model, param, bw, result,
                                 std::isnan(limit) ? HUGE_VAL : limit, run, thread);
    if (spaceBound)
        *spaceBound = apmCacheSpaceBoundOf(thread);
    return total;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The lean entry in the processor's 32-byte registers where it has them,
// chosen at each call rather than by an indirect function, whose resolver
// would run before a sanitizer's runtime is ready. Its block comparison
// then takes half the instructions.
__attribute__((target("avx2"), noinline)) double
leanCountWide(_apm_model *model, _am_perf_param *param, _apm_out_bandwidth *bw,
              _apm_out_result *result, double limit, double *spaceBound) {
    return leanCount<true>(model, param, bw, result, limit, spaceBound);
}
#endif
} // namespace

// The lean entry without 32-byte registers, which the lean entry calls on a
// processor without them.
__attribute__((noinline)) double apmLeanCountNarrow(_apm_model *model, _am_perf_param *param,
                                                    _apm_out_bandwidth *bw, _apm_out_result *result,
                                                    double limit, double *spaceBound) {
    return leanCount<false>(model, param, bw, result, limit, spaceBound);
}

extern "C" TLM_EXPORT double APMCalcNNCycleCountBandWidth(_apm_model *model, _am_perf_param *param,
                                                          _apm_out_bandwidth *bw,
                                                          _apm_out_result *result) {
    BlockRun &run = threadBlockRun();
    return nnCycleCount<false>("APMCalcNNCycleCountBandWidth", model, param, bw, result, HUGE_VAL,
                               run, callingThread(run));
}

extern "C" TLM_EXPORT double
APMCalcNNCycleCountBandWidthWithin(_apm_model *model, _am_perf_param *param, _apm_out_bandwidth *bw,
                                   _apm_out_result *result, double limit) {
    // A NaN limit limits nothing.
    BlockRun &run = threadBlockRun();
    return nnCycleCount<false>("APMCalcNNCycleCountBandWidthWithin", model, param, bw, result,
                               std::isnan(limit) ? HUGE_VAL : limit, run, callingThread(run));
}

extern "C" TLM_EXPORT double APMCalcNNCycleCountWithinLean(_apm_model *model, _am_perf_param *param,
                                                           _apm_out_bandwidth *bw,
                                                           _apm_out_result *result, double limit,
                                                           double *spaceBound) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (__builtin_cpu_supports("avx2"))
        return leanCountWide(model, param, bw, result, limit, spaceBound);
#endif
    return apmLeanCountNarrow(model, param, bw, result, limit, spaceBound);
}

extern "C" TLM_EXPORT double
APMNNTransposeCycleCountBandWidth(_apm_model *model, _am_perf_param *param, const _inInfo *in,
                                  const _outInfo *out, _apm_out_bandwidth *bw,
                                  _apm_out_result *result) {
    static const char kCall[] = "APMNNTransposeCycleCountBandWidth";
    if (!usable(model))
        return apmRefuse(bw, kCall, "no usable model");
    if (!param || !in || !out || !bw || !result)
        return apmRefuse(bw, kCall, "missing record");
    apmRememberParam(param);
    _amp_context_internal work;
    initWork(&work, param);
    work.tilesX = 1;
    work.tilesY = 1;
    const double total = pContext->funcs->nnTransposeCycleCount(&work, in, out, bw, result);
    bw->totalCycles = total;
    return total;
}

extern "C" TLM_EXPORT double APMCalcSHCycleCountBandWidth(_apm_model *, _am_perf_param *,
                                                          const _inInfo *in, const _outInfo *out,
                                                          _apm_out_bandwidth *bw,
                                                          _apm_out_result *) {
    static const char kCall[] = "APMCalcSHCycleCountBandWidth";
    if (!pContext || !pContext->model || !pContext->model->chipRecord)
        return apmRefuse(bw, kCall, "no usable model");
    if (!in || !out || !bw)
        return apmRefuse(bw, kCall, "missing record");
    return SHCycleCountCore_V9(nullptr, in, out, bw);
}

extern "C" TLM_EXPORT unsigned int APMCalcImageInterleaveMode(unsigned int a, unsigned int b,
                                                              unsigned int c, unsigned int d,
                                                              unsigned int e) {
    const void *row = apmChipRow();
    const unsigned int version = row ? apmRowU32(row, 4) : 0;
    if (apmIsV9(0, version, apmHw()->kip_version, 0))
        return apmV9Funcs.imageInterleaveMode(a, b, c, d, e);
    return _calcImageInterleaveMode(a, b, c, d, e);
}

extern "C" TLM_EXPORT double APMCalcKernelCachePercentage(unsigned int kx, unsigned int ky,
                                                          unsigned int kz, unsigned int kernels,
                                                          unsigned int cores,
                                                          unsigned int cacheBytes, double *out1,
                                                          double *out2) {
    if (!pContext || !pContext->funcs || !pContext->curPerfParam) {
        if (out1)
            *out1 = 0.0;
        if (out2)
            *out2 = 0.0;
        return 0.0;
    }
    const _am_perf_param copy = *pContext->curPerfParam;
    return pContext->funcs->kernelCachePercentage(&copy, kx, ky, kz, kernels, cores, cacheBytes,
                                                  out1, out2);
}

extern "C" TLM_EXPORT float APMCalcImageIdealCacheInPixel(unsigned int tileX, unsigned int tileY,
                                                          unsigned int kx, unsigned int ky,
                                                          unsigned int depth, unsigned int extraX,
                                                          unsigned int extraY, unsigned int padX,
                                                          unsigned int padY, unsigned int limitX,
                                                          unsigned int limitY, unsigned int bits) {
    apm_ideal_cache_fn fn =
        (pContext && pContext->funcs && pContext->funcs->imageIdealCacheByteSize)
            ? pContext->funcs->imageIdealCacheByteSize
            : ImageIdealCacheByteSize;
    return fn(tileX, tileY, kx, ky, depth, extraX, extraY, padX, padY, limitX, limitY, bits);
}

extern "C" TLM_EXPORT unsigned int isInterleavedMode(unsigned int enable, unsigned int sizeA,
                                                     unsigned int sizeB, unsigned int opCode,
                                                     unsigned int c, unsigned int d) {
    if (enable == 0)
        return 1;
    if (sizeA == 1 && sizeB == 1)
        return opCode > 1 ? 1 : 0;
    if (opCode == 1)
        return 0;
    return (opCode == 2 && c == 2 && d == 0) ? 0 : 1;
}
