/* Internal interface of libnpucost, shared by its sources and white-box
 * tests. Not installed; every name here has hidden visibility. */
#ifndef APM_INTERNAL_H
#define APM_INTERNAL_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "apm_model.h"
#include "tlm_export.h"

/* Working copy of one calculation's parameters with the derived tile fields. */
typedef struct _amp_context_internal {
    _am_perf_param p;
    unsigned int poolingStride;
    unsigned int poolingSize;
    unsigned int packedPads;
    unsigned int overlap;
    unsigned int tilesX;
    unsigned int tilesY;
    unsigned int reserved[2];
    float tileRatioX; /* tileX / outX */
    float tileRatioY; /* tileY / outY */
    /* The caller needs the cycles only while they stay at or below this
     * (HUGE_VAL: always); see APMCalcNNCycleCountBandWidthWithin. */
    double costLimit;
} _amp_context_internal;

/* Four-region record of one component (bytes or cycles). */
typedef struct _apm_bw_cycle_cost {
    double total;
    double firstTile;
    double firstTileFirstGroup;
    double firstGroup;
    double tile0RestGroup;    /* first tile of the other groups */
    double restTileGroup0;    /* other tiles of the first group */
    double restTileRestGroup; /* other tiles of the other groups */
    double lastTileLastGroup; /* write split only: the drained last tile */
} _apm_bw_cycle_cost;

/* Every value of a region record times f, and the sum of two records. */
static inline _apm_bw_cycle_cost apmRegionScaled(const _apm_bw_cycle_cost &r, double f) {
    return {r.total * f,
            r.firstTile * f,
            r.firstTileFirstGroup * f,
            r.firstGroup * f,
            r.tile0RestGroup * f,
            r.restTileGroup0 * f,
            r.restTileRestGroup * f,
            r.lastTileLastGroup * f};
}
static inline _apm_bw_cycle_cost apmRegionSum(const _apm_bw_cycle_cost &a,
                                              const _apm_bw_cycle_cost &b) {
    return {a.total + b.total,
            a.firstTile + b.firstTile,
            a.firstTileFirstGroup + b.firstTileFirstGroup,
            a.firstGroup + b.firstGroup,
            a.tile0RestGroup + b.tile0RestGroup,
            a.restTileGroup0 + b.restTileGroup0,
            a.restTileRestGroup + b.restTileRestGroup,
            a.lastTileLastGroup + b.lastTileLastGroup};
}

/* Cache outcome of a read rule. */
typedef struct _arch_model_cache_type {
    double cachedBytes;
    double fullSize;
    double cachedShare;
} _arch_model_cache_type;

/* Per-burst image read: rows 64, 128, 256 bytes; columns whole operation,
 * first tile, first group, other groups. */
typedef struct _arch_model_bw_byburst_type {
    double bytes[3][4];
} _arch_model_bw_byburst_type;

/* Output of ReadBandWidth: total and the three starting shares. */
typedef struct _Outputs {
    double total;
    double firstTile;
    double firstTileFirstGroup;
    double firstGroup;
} _Outputs;

/* What a thread keeps between cost calls (apm_math.cc): the cache-space
 * bound of its latest convolution cost call and the memos of the burst
 * counting rules. A thread-local access from a shared library is a call, so
 * a cost call reaches its state once and hands the pointer down. */
typedef struct _apm_thread_state _apm_thread_state;
/* Largest burst the counting rules walk; bursts above it are counted as it. */
enum { APM_MAX_BURST_BYTES = 256 };

// The feature fields that the compute rule's block figures read
// (apm_compute_rule.h), whole words side by side: two sets compare as two
// 16-byte pieces.
struct _apm_compute_features {
    uint32_t zdp3, zdp6, zdp3NoCompressBug; // nn_zdp3, nn_zdp6, nn_zdp3_no_compress_bug
    uint32_t zrl8, zrl7;                    // zrl_8bit, zrl_7bit: the zero-run bits
    uint32_t lanes;                         // lanes_per_conv
    uint32_t nonPoolingPack1x1, mxnInterleavePooling;
};
static_assert(sizeof(_apm_compute_features) == 32, "two 16-byte pieces");

// The compute rule's figures of a block that no tile changes: the non-zero
// ratio with its zero-run floor, and the Z dot-product form's figures.
struct _apm_compute_block {
    double w;        // non-zero ratio, at least the zero-run floor
    double zrlFloor; // one coefficient in 2^zrlBits - 1
    double lanes;    // lanes per pixel group, at least 1
    double stride;   // pooling stride, at least 1
    double lanesStride;
    double share;        // share of coefficient groups computed
    double groups;       // kernel groups per kernel (per pixel when depth-wise)
    double bubbleFactor; // 1 + the image-buffer bubble
    bool packed;         // rows packed: cycles follow the rows of a tile
};

// The block figures of a thread's latest convolution cost call and the
// features they were worked out with. The entry forgets them
// (apmForgetComputeBlock) whenever it works out the figures of another
// block, so that a call compares the features alone: the tile search costs
// one block at many tiles.
struct _apm_compute_memo {
    bool held;
    _apm_compute_features features;
    _apm_compute_block block;
};

/* The memos of a thread's state that the convolution core asks in every
 * cost call, at the head of the state, so that a call a memo answers is
 * answered inline (see apm_math.cc). */
typedef struct _apm_thread_memos {
    /* The bursts of the thread's latest window of planes of rows, summed
     * row by row over one period of row starts (rows a period apart start
     * at the same offset and touch as many bursts): the tile search counts
     * one window at every tile height in turn, and the count of any number
     * of rows follows from these sums. The rows are summed as far as the
     * calls have needed them, a few ahead. */
    struct WindowRows {
        bool held;
        uint32_t args[8]; /* every argument but the row count */
        uint32_t period;  /* of the row starts */
        uint32_t summed;  /* rows in sum */
        uint32_t burst, step, t;
        uint32_t next; /* start of the next row to sum, modulo the burst */
        uint64_t q, planes, planePitch;
        uint64_t sum[APM_MAX_BURST_BYTES + 1]; /* sum[i]: rows 0 to i - 1, every plane */
    } window;
    /* The arguments and count of the thread's latest image write: the tile
     * search costs the tile heights of one width one after another, and they
     * all write the same bytes. */
    struct ImageWrite {
        uint32_t args[11];
        double bytes;
        bool held;
    } lastImageWrite;
    /* The compute rule's figures of the thread's latest block. */
    _apm_compute_memo compute;
} _apm_thread_memos;
/* The memos of a thread's state, which begins with them. */
inline _apm_thread_memos *apmThreadMemos(_apm_thread_state *thread) {
    return reinterpret_cast<_apm_thread_memos *>(thread);
}
_apm_thread_state *apmThreadState(void);
void apmSetCacheSpaceBound(_apm_thread_state *thread, double bound);
double apmCacheSpaceBoundOf(const _apm_thread_state *thread);
/* The compute rule's figures that the thread keeps of its latest block. */
inline _apm_compute_memo *apmComputeMemoOf(_apm_thread_state *thread) {
    return &apmThreadMemos(thread)->compute;
}
/* Forgets them: the entry calls it whenever it works out the figures of
 * another block. */
inline void apmForgetComputeBlock(_apm_thread_state *thread) {
    apmComputeMemoOf(thread)->held = false;
}

/* The fields of the feature block that the block figures below read. */
typedef struct _apm_block_inputs {
    unsigned int broadcastSupport;
    unsigned int addressBits40; /* 1: 40-bit virtual addresses */
    unsigned int nnCoreCount;
} _apm_block_inputs;

/* What a convolution cost call works out from its block and the inputs
 * above alone, the same for every tile of an operation: the tile search
 * costs one block at many tiles, so a thread keeps these for the block of
 * its latest call (apmBlockFiguresOf). */
typedef struct _apm_block_figures {
    unsigned int kz;           /* kernel depth (the output depth when a 1-deep kernel expands) */
    unsigned int outBits;      /* output element bits (the input's when unset) */
    bool outBitsUnset;         /* the block leaves outputDataSize unset */
    unsigned int commandBytes; /* command bytes of the operation */
    unsigned int inStride, inSlice, outStride, outSlice; /* in elements */
    unsigned int cores;                                  /* NN cores, at least 1 */
    unsigned int coresEff; /* cores computing kernels (one less with merged depth-wise) */
    unsigned int kernelsPerCoreShare; /* ceil(kernels / coresEff) */
    uint32_t rowPitch, planePitch;    /* input row and plane pitch in bytes */
    double shares;                    /* pieces sharing the memory paths */
    double outElemBytes;              /* output bytes per element, at least 0.5 */
    double exactOut;                  /* output bytes without write rounding */
    double kernelUnits;               /* kernel bytes before the bit width (apmKernelUnits) */
} _apm_block_figures;
void apmBlockFiguresOf(_apm_block_figures *f, const _am_perf_param &p, const _apm_block_inputs &in);

/* One convolution cost call as the entry hands it to a generation's core:
 * the working copy, whose block holds the operation, and the figures the
 * entry works out from the block, the chip and the model. */
typedef struct _apm_nn_call {
    _amp_context_internal *work;
    /* The operation: the working copy's block, or for a pre-ninth-generation
     * core (which reads no field the copy changes) the caller's, with the
     * copy's block left unwritten. */
    const _am_perf_param *block;
    unsigned int kz;           /* kernel depth (the output depth when a 1-deep kernel expands) */
    unsigned int outBits;      /* output element bits (the input's when unset) */
    unsigned int commandBytes; /* command bytes of the operation */
    unsigned int outstanding;  /* outstanding requests of the bus */
    unsigned int inStride, inSlice, outStride, outSlice; /* in elements */
    float latencies[2];                                  /* DDR read and write latency */
    float busLatency;
    _apm_out_bandwidth *bandwidth;
    _apm_out_result *result;
    _apm_thread_state *thread;         /* the calling thread's state (apmThreadState) */
    const _apm_block_figures *figures; /* of the block */
} _apm_nn_call;
typedef double apm_nn_core_sig(const _apm_nn_call *call);
typedef apm_nn_core_sig *apm_nn_core_fn;
typedef double (*apm_transpose_fn)(_amp_context_internal *work, const _inInfo *in,
                                   const _outInfo *out, _apm_out_bandwidth *bandwidth,
                                   _apm_out_result *result);
typedef float (*apm_ideal_cache_fn)(unsigned int, unsigned int, unsigned int, unsigned int,
                                    unsigned int, unsigned int, unsigned int, unsigned int,
                                    unsigned int, unsigned int, unsigned int, unsigned int);
typedef unsigned int (*apm_interleave_fn)(unsigned int a, unsigned int b, unsigned int c,
                                          unsigned int full, unsigned int d);
typedef double (*apm_kernel_cache_fn)(const _am_perf_param *param, unsigned int a, unsigned int b,
                                      unsigned int c, unsigned int d, unsigned int e,
                                      unsigned int f, double *out1, double *out2);

/* One model generation: its five rules. */
typedef struct _apm_model_funcs {
    apm_nn_core_fn nnCycleCountCore;        /* must fill bandwidth and result */
    apm_transpose_fn nnTransposeCycleCount; /* zeroes and fills bandwidth and result */
    apm_ideal_cache_fn imageIdealCacheByteSize;
    apm_interleave_fn imageInterleaveMode;
    apm_kernel_cache_fn kernelCachePercentage;
} _apm_model_funcs;

extern const _apm_model_funcs apmPreV9Funcs;
extern const _apm_model_funcs apmV9Funcs;

/* Cycle record slots (see _cycleCount). */
enum {
    CC_COMPUTE = 0,
    CC_DDR_RD,
    CC_DDR_WR,
    CC_DDR_TOTAL,
    CC_AXISRAM_RD,
    CC_AXISRAM_WR,
    CC_AXISRAM_TOTAL,
    CC_AXIBUS_RD,
    CC_AXIBUS_WR,
    CC_AXIBUS_TOTAL,
    CC_KIP_RD,
    CC_KIP_WR,
    CC_KIP_TOTAL,
    CC_INTERCONNECT,
    CC_LP_RD,
    CC_LP_WR,
    CC_IMG_REQ_PUSH,
    CC_SLOW_INTERNAL_WR,
    CC_SLOW_COMPUTE,
    CC_INTERNAL_WR,
    CC_BURST_COLLECTOR,
    CC_INTERNAL_KERNEL_RD,
    CC_KERNEL_RD,
    CC_IMAGE_RD,
    CC_NN_SWITCH,
    CC_COEF_DECODE,
    CC_WRITE_OUT,
    CC_DQ_ARB,
    CC_REG_TILE_XBAR,
    CC_BOTTOM_TILE_XBAR,
    CC_XBAR,
    CC_RESERVED31,
    CC_CACHE_CONTROLLER,
    CC_CACHE_BANK_RD,
    CC_RD_ARB,
    CC_STREAM,
    CC_TRANSPOSE,
    CC_OVERHEADS,
    CC_MAXIMUM
};

/* Saturating conversions of model figures to integers (NaN gives 0). */
static inline uint32_t apmSatU32(double v) {
    return v >= 4294967295.0 ? UINT32_MAX : (v > 0.0 ? (uint32_t)v : 0u);
}
static inline int apmSatInt(double v) {
    return v >= 2147483647.0 ? INT32_MAX : (v > 0.0 ? (int)v : 0);
}

/* ceil(double(n) / double(k)) in integers, for n below 2^32 and k from 1.
 * For k up to 2^53 (an exact double) a quotient q that is not whole lies at
 * least 1/k from every integer, while its rounding error is under q * 2^-53,
 * which is smaller as long as q * k (about n) is below 2^53; so the rounded
 * quotient never crosses an integer and its ceiling is the true one. For a
 * larger k the quotient lies in (0, 1) unless n is 0, rounded or not. */
static inline uint32_t apmCeilQuot(uint32_t n, uint64_t k) {
    return uint32_t((uint64_t(n) + k - 1) / k); /* at most n */
}

/* apmSatU32(ceil(n * (bits / 8.0))), in integers when the bits are whole
 * bytes: the product is then an integer, exact as a double below 2^53 and
 * saturated above it either way. */
static inline uint32_t apmSatBytes(uint32_t n, uint32_t bits) {
    if (bits % 8 == 0) {
        const uint64_t v = uint64_t(n) * (bits / 8);
        return v >= UINT32_MAX ? UINT32_MAX : uint32_t(v);
    }
    return apmSatU32(ceil(n * (bits / 8.0)));
}

/* Cycles of bytes at rate bytes per cycle: no bytes take no cycles even on
 * a path without bandwidth, while bytes on such a path take forever. */
static inline double apmRateDiv(double bytes, double rate) {
    return bytes == 0.0 ? 0.0 : bytes / rate;
}

/* A sustained-bandwidth figure of the init block; 0 stands for 16 bytes
 * per cycle. */
static inline double apmOrSixteen(float v) {
    return v != 0.0f ? double(v) : 16.0;
}

/* ---- chip feature row access (little-endian, fixed byte offsets) ---- */
uint32_t apmRowU32(const void *row, unsigned int offset);
/* Bit b of the 64-bit word at byte offset (the row's published layout). */
unsigned int apmRowBit64(const void *row, unsigned int offset, unsigned int bit);
/* A feature bit named in the hardware vocabulary (HW_FEATURE_NPU_* of
 * gpu_hw.h); 0 without a row. */
unsigned int apmRowFlag(const void *row, unsigned int feature);
const void *apmFindChipRecord(unsigned int chipID, unsigned int chipVersion, unsigned int productID,
                              unsigned int ecoID, unsigned int customerID);

/* ---- context (apm_context.cc) ---- */
/* A zeroed feature block and a zeroed init block, cleared again on every
 * call, for the accessors below without a context. */
_apm_hwbug_features *apmZeroedFeatures(void);
_apm_init_param *apmZeroedInit(void);
/* The context's live feature block; a zeroed block without a context so
 * that a stray call reads zeros instead of crashing. Inline: the cost rules
 * read them several times in every cost call. */
inline _apm_hwbug_features *apmHw(void) {
    return pContext ? &pContext->hwFeatures : apmZeroedFeatures();
}
inline const void *apmChipRow(void) {
    return (pContext && pContext->model) ? pContext->model->chipRecord : nullptr;
}
inline _apm_init_param *apmInitMutable(void) {
    return (pContext && pContext->initParam) ? pContext->initParam : apmZeroedInit();
}
inline const _apm_init_param *apmInit(void) {
    return apmInitMutable();
}
/* Fills the feature block from a chip row and an init block (defaults applied). */
void apmFillFeatures(_apm_hwbug_features *hw, const void *row, const _apm_init_param *init);
/* Rate derivation on hw and the handle; row gives the DDR burst size. */
void APMDeriveHWFeatures(_apm_hwbug_features *hw, _apm_model *model, const void *row);
/* CreateAPModel with the chip row already found (NULL: unknown chip). */
_apm_model *apmCreateWithRow(_apm_init_param *init, const void *row);
/* Keeps the model's own copy of the latest cost call's parameter block. */
void apmRememberParam(const _am_perf_param *param);
/* The fields a tile search sets for each candidate: the tile, its kernels
 * per core and the interleave. */
inline void apmCopyTileFields(_am_perf_param *to, const _am_perf_param *from) {
    to->OutImageTileXSize = from->OutImageTileXSize;
    to->OutImageTileYSize = from->OutImageTileYSize;
    to->KernelsPerCore = from->KernelsPerCore;
    to->interleaveMode = from->interleaveMode;
}
/* The model's copy of the latest block (pContext->curPerfParam points to
 * it) and the caller that wrote all of it last (apmRememberParamBy), or
 * NULL. */
extern _am_perf_param apmLastParam;
extern const void *apmLastParamOwner;
/* apmRememberParam for a caller identified by owner: with tileOnly, which
 * says that param differs from the block this owner had kept last only in
 * its tile fields and output slice, just those are copied as long as no
 * one else has kept a block since. Inline: every convolution cost call
 * keeps its block. */
inline void apmRememberParamBy(const _am_perf_param *param, const void *owner, bool tileOnly) {
    if (tileOnly && owner && apmLastParamOwner == owner) {
        apmCopyTileFields(&apmLastParam, param);
        apmLastParam.outImageSlice = param->outImageSlice;
    } else {
        apmLastParam = *param;
        apmLastParamOwner = owner;
    }
    if (pContext)
        pContext->curPerfParam = &apmLastParam;
}
unsigned int apmIsV9(unsigned int chipID, unsigned int chipVersion, unsigned int kipVersion,
                     int withChipIdFallback);

/* ---- input checks and refusals (apm_entry.cc) ---- */
/* Name of the first field of param outside its range, or NULL. conv adds
 * the convolution entry's own conditions (tile, caller cache inputs of
 * result, which may be NULL). */
const char *apmParamOutOfRange(const _am_perf_param *param, int conv,
                               const _apm_out_result *result);
/* Prints why a call is refused, marks bandwidth (may be NULL) and returns
 * APM_COST_REFUSED. */
double apmRefuse(_apm_out_bandwidth *bandwidth, const char *call, const char *reason);
/* Zeroes the detail area of a convolution result but the caller's three
 * inputs kept there. */
void apmResetResultDetail(_apm_out_result *result);

/* ---- small arithmetic (apm_math.cc) ---- */
uint32_t gcd(uint32_t a, uint32_t b);
uint32_t lcm(uint32_t a, uint32_t b);
uint32_t gcd_multi(const uint32_t *values, unsigned int n);
double img_buff_bubble_count(uint32_t a, uint32_t b, uint32_t ignored, uint32_t c);
double UnalignedBW2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
void collapseGapForTileAccess(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                              uint32_t *x, uint32_t *y, uint32_t *rowStart, uint32_t *span);
double WriteBandWidth_3DTile(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                             uint32_t g, uint32_t h, uint32_t l);
double WriteBandWidth_3DImage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                              uint32_t f, uint32_t g, uint32_t h, uint32_t l, uint32_t m,
                              uint32_t o, uint32_t aligned);
/* The two above with the calling thread's memos given; when the memos do
 * not answer them, the counts below work them out and keep them. */
double apmTileBytesCounted(_apm_thread_state *thread, uint32_t a, uint32_t b, uint32_t c,
                           uint32_t d, uint32_t e, uint32_t f, uint32_t g, uint32_t h, uint32_t l);
double apmImageWriteCounted(_apm_thread_state *thread, uint32_t a, uint32_t b, uint32_t c,
                            uint32_t e, uint32_t f, uint32_t g, uint32_t h, uint32_t l, uint32_t m,
                            uint32_t o, uint32_t aligned);
/* The bytes of b rows (b > 0) of the thread's window, its rows summed as
 * far as b needs: whole periods, then the first rows of one. */
__attribute__((always_inline)) inline double
apmWindowBytes(const _apm_thread_memos::WindowRows &window, uint32_t b) {
    const uint32_t period = window.period;
    if (b < period)
        return double(window.sum[b]) * window.burst;
    return double((b / period) * window.sum[period] + window.sum[b % period]) * window.burst;
}
/* Always inline, the counts out of line: the convolution core asks in
 * every cost call, and the memos mostly answer. */
__attribute__((always_inline)) inline double
apmWriteBytes3DTile(_apm_thread_state *thread, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                    uint32_t e, uint32_t f, uint32_t g, uint32_t h, uint32_t l) {
    /* The thread's window answers a call with its arguments but the row
     * count once its rows are summed as far as the call needs; a window is
     * only started with row bytes, planes and a burst, so of the empty calls
     * only the one without rows is left to tell apart. The row bytes first:
     * they are what changes between the widths of a search. */
    const _apm_thread_memos::WindowRows &window = apmThreadMemos(thread)->window;
    const uint32_t *k = window.args;
    if (window.held && k[3] == e && k[1] == c && k[0] == a && k[2] == d && k[4] == f && k[5] == g &&
        k[6] == h && k[7] == l && b != 0 && std::min(b, window.period) <= window.summed)
        return apmWindowBytes(window, b);
    return apmTileBytesCounted(thread, a, b, c, d, e, f, g, h, l);
}
__attribute__((always_inline)) inline double
apmWriteBytes3DImage(_apm_thread_state *thread, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                     uint32_t e, uint32_t f, uint32_t g, uint32_t h, uint32_t l, uint32_t m,
                     uint32_t o, uint32_t aligned) {
    (void)d;
    const _apm_thread_memos::ImageWrite &last = apmThreadMemos(thread)->lastImageWrite;
    /* The tile width first: it is what changes between the widths of a
     * search. */
    const uint32_t *k = last.args;
    if (last.held && k[2] == c && k[0] == a && k[1] == b && k[3] == e && k[4] == f && k[5] == g &&
        k[6] == h && k[7] == l && k[8] == m && k[9] == o && k[10] == aligned)
        return last.bytes;
    return apmImageWriteCounted(thread, a, b, c, e, f, g, h, l, m, o, aligned);
}
double WriteBandWidth_KIPSRAMWrite_forTransposeOut(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                                   uint32_t e, uint32_t f, uint32_t g, uint32_t h,
                                                   uint32_t l, uint32_t m);
int CheckFourRegions(const _apm_bw_cycle_cost *regions);
double UnalignedNMBC(uint32_t length, uint32_t strideA, uint32_t strideB, uint32_t burst,
                     uint32_t slack);
double UnalgiendNMBC_Extended(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                              uint32_t f, uint32_t g, uint32_t h, uint32_t l, uint32_t m);
double NNGetXbar2DCycleCount(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
/* NNGetXbar2DCycleCount in two steps: the figures of a tile width a, c
 * lanes and d segments per cycle, then the cycles of b rows of that width,
 * for callers that cost several heights of one width. */
typedef struct _apm_xbar_rows {
    uint32_t a, c, d;
    bool valid;    /* a, c and d all non-zero; otherwise no cycles */
    uint64_t ad;   /* a * d: ceil(ceil(n / a) / d) is ceil(n / ad) */
    double perRow; /* segments of a row of lanes plus the unaligned share */
} _apm_xbar_rows;
void apmXbarRowsPrepare(_apm_xbar_rows *x, uint32_t a, uint32_t c, uint32_t d);
/* The prepared figures of a, c and d, kept by the thread for its latest
 * ones: the tile search costs the tile heights of one width one after
 * another. Valid until the thread's next call. */
const _apm_xbar_rows *apmXbarRowsFor(_apm_thread_state *thread, uint32_t a, uint32_t c, uint32_t d);
/* Always inline: the convolution core asks for a regular and a bottom
 * tile in every cost call that comes this far. */
__attribute__((always_inline)) inline double apmXbarRowsCycles(const _apm_xbar_rows *x,
                                                               uint32_t b) {
    if (!x->valid)
        return 0.0;
    const uint32_t p = x->a * b;
    /* floor of p / c, and the segments of the last row (none without a
     * rest), in integers: ceil(ceil(rest / a) / d) in one quotient. */
    const uint32_t whole = p / x->c, rest = p % x->c;
    const double q = double(apmCeilQuot(rest, x->ad));
    /* perRow is below c + 2 and whole at most 2^32 / c, so the product
     * stays below 2^34 and its whole part converts exactly: its ceiling
     * without the general rounding sequence. */
    const double rows = x->perRow * double(whole);
    const double below = double(int64_t(rows));
    return (below < rows ? below + 1.0 : below) + q;
}

/* ---- tiling rules (apm_tiling.cc) ---- */
unsigned int _calcImageInterleaveMode(unsigned int a, unsigned int b, unsigned int c,
                                      unsigned int full, unsigned int d);
unsigned int _calcNumOfKernel(unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                              unsigned int e, unsigned int f, unsigned int g, unsigned int h,
                              unsigned int i, unsigned int j, unsigned int k, unsigned int l,
                              unsigned int m, unsigned int n, unsigned int o, unsigned int p, int q,
                              int r, int s, int t, int u);
/* ceil(c / (e * ceil(c / (e * v)))) of _calcNumOfKernel, as computed in
 * doubles: c kernels spread evenly over the passes of e cores of at most v
 * kernels each. */
unsigned int apmEvenKernels(unsigned int c, unsigned int e, double v);
double ComputeKernelNonIdealCache(const _am_perf_param *param, unsigned int a, unsigned int b,
                                  unsigned int c, unsigned int d, unsigned int e);
/* The non-ideal kernel cache size of both generations with the kernel
 * compression g given explicitly. */
double apmKernelNonIdealCacheBytes(const _am_perf_param *param, unsigned int kx, unsigned int ky,
                                   unsigned int kz, unsigned int kernels, unsigned int cores,
                                   double g);
double _calcKernelCachePercentage(const _am_perf_param *param, unsigned int a, unsigned int b,
                                  unsigned int c, unsigned int d, unsigned int e, unsigned int f,
                                  double *out1, double *out2);
// The calling thread's latest packing of a window into SRAM rows (see
// apmImageIdealBytes): its pixels, depth and row width in bytes (the two
// floats by their bits) and the packed pixels. The tile search costs one
// operation at many tiles, and the window the convolution core asks for
// does not change with the tile.
typedef struct _apm_packed_window {
    uint32_t pixelBits, depth, widthBits;
    bool held;
    float packed;
} _apm_packed_window;
inline thread_local _apm_packed_window apmPackedWindow = {0, 0, 0, false, 0.0f};
inline uint32_t apmFloatBits(float v) {
    uint32_t bits;
    memcpy(&bits, &v, sizeof(bits));
    return bits;
}

// Bytes of the input window of an a x b output tile for a c x d kernel of
// depth e; f, g extra input in X and Y, h, l pads, m, o input limits, r bits.
// Always inline: the convolution core works it out in every cost call.
__attribute__((always_inline)) inline float
apmImageIdealBytes(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e,
                   unsigned int f, unsigned int g, unsigned int h, unsigned int l, unsigned int m,
                   unsigned int o, unsigned int r) {
    const int64_t H = std::min<int64_t>(int64_t(c) - 1 + f + 2 * int64_t(h), int64_t(c) - 1 + m);
    int64_t T = int64_t(d) - 1 + g + 2 * int64_t(l);
    if (T == 0)
        T = -int64_t(l);
    T = std::min<int64_t>(T, int64_t(d) - 1 + o);
    float pixels = float(std::min<int64_t>(int64_t(c) - 1 + a, H)) *
                   float(std::min<int64_t>(int64_t(d) - 1 + b, T));
    const _apm_hwbug_features *hw = apmHw();
    if (hw->IMAGE_NOT_PACKED_IN_SRAM_BUG1980) {
        float Wp =
            float(hw->equivalent_kipsram_width_inbyte) * (hw->singlePortKipSram ? 2.0f : 1.0f);
        if (Wp <= 0.0f)
            Wp = 1.0f;
        _apm_packed_window &kept = apmPackedWindow;
        const uint32_t pixelBits = apmFloatBits(pixels), widthBits = apmFloatBits(Wp);
        if (kept.held && kept.pixelBits == pixelBits && kept.depth == e &&
            kept.widthBits == widthBits) {
            pixels = kept.packed;
        } else {
            pixels = ceilf(ceilf(pixels / 16.0f) * 16.0f * float(e) / Wp) * Wp;
            kept = _apm_packed_window{pixelBits, e, widthBits, true, pixels};
        }
    } else {
        pixels = pixels * float(e);
    }
    return pixels * float(r) / 8.0f;
}
float ImageIdealCacheByteSize(unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                              unsigned int e, unsigned int f, unsigned int g, unsigned int h,
                              unsigned int l, unsigned int m, unsigned int o, unsigned int r);

/* ---- compute cycles (apm_compute.cc) ---- */
double macUtility(const _amp_context_internal *work, unsigned int ignored, double cycles,
                  unsigned int flag);
double ComputeCycleCount(const _amp_context_internal *work, unsigned int tileX, unsigned int tileY,
                         unsigned int kpc, unsigned int kx, unsigned int ky, unsigned int kz,
                         unsigned int ignored0, unsigned int outY, unsigned int kernelCount,
                         unsigned int xydpX, unsigned int xydpY, unsigned int zdp,
                         unsigned int inBits, unsigned int kernelBits, unsigned int interleave,
                         unsigned int lanes, unsigned int zrlBits, unsigned int inF16,
                         unsigned int ignored1, double *nonZeroOut);
double computCycleCount_NNFC(const _amp_context_internal *work, unsigned int kz,
                             unsigned int kernelCount);
/* The tile counts and pooling stride the compute rule reads from a working
 * copy; with a block in place of the copy's the two forms above give the
 * same figures without one. */
typedef struct _apm_compute_tiles {
    unsigned int tilesX;
    unsigned int tilesY;
    unsigned int poolingStride;
} _apm_compute_tiles;
double apmFcComputeCycles(const _am_perf_param &p, unsigned int kz, unsigned int kernelCount);

/* ---- bandwidth (apm_bandwidth.cc) ---- */
/* Shares of one operation that its first tile (tile) and its first group of
 * kernels (group) take, from which a component is split into tile cases. */
typedef struct _apm_region_shares {
    double tile;
    double group;
} _apm_region_shares;
// Inline: the convolution core works them out in every full cost call.
inline _apm_region_shares apmRegionShares(unsigned int tileX, unsigned int tileY, unsigned int kpc,
                                          unsigned int outX, unsigned int outY,
                                          unsigned int kernels, unsigned int cores) {
    const float rx = outX ? float(tileX) / float(outX) : 0.0f;
    const float ry = outY ? float(tileY) / float(outY) : 0.0f;
    _apm_region_shares s;
    s.group = kernels ? std::min(double(kpc) * cores / double(kernels), 1.0) : 1.0;
    s.tile = double(rx) * double(ry);
    return s;
}
/* Reports a region split with a negative tile case. */
void apmRegionCheckFailed(void);
/* Fills the tile cases of r from the shares (see SplitIntoFourRegions_Read);
 * inline, so that a caller's known zero fields fold away. */
inline void apmSplitRegions(_apm_bw_cycle_cost *r, const _apm_region_shares &s) {
    const double k = s.group;
    const double rxy = s.tile;
    if (r->firstTile == 0.0 && r->firstTileFirstGroup == 0.0 && r->firstGroup == 0.0) {
        r->firstTile = r->total * rxy;
        r->firstTileFirstGroup = r->firstTile * k;
        r->firstGroup = r->total * k;
    } else if (r->firstTile == 0.0 && r->firstTileFirstGroup == 0.0) {
        r->firstTile = r->total * rxy;
        r->firstTileFirstGroup = r->firstGroup * rxy;
    } else if (r->firstTileFirstGroup == 0.0 && r->firstGroup == 0.0) {
        r->firstTileFirstGroup = r->firstTile * k;
        r->firstGroup = r->total * k;
    }
    const double both = r->firstTileFirstGroup;
#if defined(__SSE2__)
    // The cases two at a time, each lane the same operation as alone, and
    // compared two at a time (the same comparison: false for a NaN).
    const __m128d rest = _mm_sub_pd(_mm_set_pd(r->firstGroup, r->firstTile), _mm_set1_pd(both));
    r->tile0RestGroup = _mm_cvtsd_f64(rest);
    r->restTileGroup0 = _mm_cvtsd_f64(_mm_unpackhi_pd(rest, rest));
    r->restTileRestGroup = both + (r->total - r->firstTile - r->firstGroup);
    const __m128d floor = _mm_set1_pd(-0.1);
    const __m128d below = _mm_or_pd(_mm_cmplt_pd(rest, floor),
                                    _mm_cmplt_pd(_mm_set_pd(r->restTileRestGroup, both), floor));
    if (_mm_movemask_pd(below) != 0)
        apmRegionCheckFailed();
#else
    r->tile0RestGroup = r->firstTile - both;
    r->restTileGroup0 = r->firstGroup - both;
    r->restTileRestGroup = both + (r->total - r->firstTile - r->firstGroup);
    if (r->firstTileFirstGroup < -0.1 || r->tile0RestGroup < -0.1 || r->restTileGroup0 < -0.1 ||
        r->restTileRestGroup < -0.1)
        apmRegionCheckFailed();
#endif
}
/* apmSplitRegions of two records that hold a total alone, a and b, each in
 * its own lane of a pair with the operations of one record; a failed check
 * is reported as two splits in turn report it, a's first. */
__attribute__((always_inline)) inline void
apmSplitTotals(_apm_bw_cycle_cost *a, _apm_bw_cycle_cost *b, const _apm_region_shares &s) {
    typedef double apmPair __attribute__((vector_size(16)));
    const apmPair total{a->total, b->total};
    const apmPair firstTile = total * s.tile;
    const apmPair both = firstTile * s.group;
    const apmPair firstGroup = total * s.group;
    const apmPair tile0RestGroup = firstTile - both;
    const apmPair restTileGroup0 = firstGroup - both;
    const apmPair restTileRestGroup = both + (total - firstTile - firstGroup);
    _apm_bw_cycle_cost *const r[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        r[i]->firstTile = firstTile[i];
        r[i]->firstTileFirstGroup = both[i];
        r[i]->firstGroup = firstGroup[i];
        r[i]->tile0RestGroup = tile0RestGroup[i];
        r[i]->restTileGroup0 = restTileGroup0[i];
        r[i]->restTileRestGroup = restTileRestGroup[i];
    }
    const auto failed = (both < -0.1) | (tile0RestGroup < -0.1) | (restTileGroup0 < -0.1) |
                        (restTileRestGroup < -0.1);
    if (failed[0] | failed[1]) {
        if (failed[0])
            apmRegionCheckFailed();
        if (failed[1])
            apmRegionCheckFailed();
    }
}

void SplitIntoFourRegions_Read(_apm_bw_cycle_cost *regions, unsigned int tileX, unsigned int tileY,
                               unsigned int kpc, unsigned int outX, unsigned int outY,
                               unsigned int kernels, unsigned int cores);
// A kernel read with the figures that do not depend on the cache limit
// worked out once: KernelReadBandWidth is apmKernelReadAt of a prepared read.
typedef struct _apm_kernel_read {
    const _apm_hwbug_features *hw; // the features the read was prepared with
    const _am_perf_param *block;
    unsigned int kx, ky, kz, kernels, cores, inBits;
    bool fullyConnected;
    bool tileCoversOutput;
    double units;    // kernel bytes before the bit width
    double nonIdeal; // non-ideal cache size; negative until needed
    double header, rate, kr, tiles;
    double first; // bytes of the first tile (fully connected: every figure)
    // The bytes of the latest evaluation and its cached kernel bytes (their
    // bits): a core evaluates one read at two limits that often leave the
    // same bytes cached.
    bool allHeld;
    uint64_t allCachedBits;
    double all;
} _apm_kernel_read;
// Kernels each sharing piece reads.
inline double apmKernelShare(const _am_perf_param &p, unsigned int kernels) {
    return double(apmCeilQuot(kernels, p.shareCountA ? p.shareCountA : 1));
}

// Kernel bytes (before the bit width) of m kernels, compression applied.
inline double apmKernelUnits(const _am_perf_param &p, unsigned int kx, unsigned int ky,
                             unsigned int kz, double m) {
    const double c = p.coefCompression;
    if (p.depthwiseKernel)
        return c * (double(kx) * ky * m);
    if (p.mergedDepthwise)
        return c * (double(kx) * ky * kz + c * kz * m);
    return c * (double(kx) * ky * kz * m);
}

// The read's figures are always inline: the convolution core prepares one
// read and evaluates it at a limit or two in every cost call. units is
// apmKernelUnits of the block's kernel share (unread for a fully connected
// block), which the core keeps with its block.
__attribute__((always_inline)) inline void apmKernelReadPrepareUnits(
    _apm_kernel_read *k, const _am_perf_param *block, unsigned int tilesX, unsigned int tilesY,
    unsigned int tileX, unsigned int tileY, unsigned int kx, unsigned int ky, unsigned int kz,
    unsigned int outX, unsigned int outY, unsigned int kernels, unsigned int mode,
    unsigned int cores, unsigned int inBits, unsigned int kipRate, double units) {
    const _apm_hwbug_features *hw = apmHw();
    const _am_perf_param &p = *block;
    k->hw = hw;
    k->block = block;
    k->kx = kx;
    k->ky = ky;
    k->kz = kz;
    k->kernels = kernels;
    k->cores = cores;
    k->inBits = inBits;
    k->nonIdeal = -1.0;
    k->allHeld = false;
    k->allCachedBits = 0;
    k->all = 0.0;
    k->tileCoversOutput = tileX >= outX && tileY >= outY;
    k->rate = (mode || hw->NN_LARGE_BURST_SIZE) && kipRate ? double(kipRate) : 64.0;
    k->kr = kipRate ? double(kipRate) : 64.0;
    k->fullyConnected = p.fullyConnected != 0;
    if (k->fullyConnected) {
        const double c = p.coefCompression;
        const double m = apmKernelShare(p, kernels);
        k->units = 0.0;
        k->header = 0.0; // unread, as the tiles
        k->tiles = 0.0;
        k->first =
            ceil(p.imageNonZeroRatio * c * double(kx) * ky * kz * m * inBits / 8.0 / k->kr) * k->kr;
        return;
    }
    k->units = units;
    k->header = hw->FULLCACHE_KERNELHEAD_BUG1968 ? k->kr : 0.0;
    k->tiles = double(tilesX) * tilesY;
    k->first = ceil((k->units * inBits / 8.0 + k->header) / k->rate) * k->kr;
}
__attribute__((always_inline)) inline void
apmKernelReadPrepare(_apm_kernel_read *k, const _am_perf_param *block, unsigned int tilesX,
                     unsigned int tilesY, unsigned int tileX, unsigned int tileY, unsigned int kx,
                     unsigned int ky, unsigned int kz, unsigned int outX, unsigned int outY,
                     unsigned int kernels, unsigned int mode, unsigned int cores,
                     unsigned int inBits, unsigned int kipRate) {
    const double units = block->fullyConnected
                             ? 0.0
                             : apmKernelUnits(*block, kx, ky, kz, apmKernelShare(*block, kernels));
    apmKernelReadPrepareUnits(k, block, tilesX, tilesY, tileX, tileY, kx, ky, kz, outX, outY,
                              kernels, mode, cores, inBits, kipRate, units);
}

// The non-ideal kernel cache size of a prepared read, computed once.
inline double apmKernelReadNonIdeal(_apm_kernel_read *k) {
    if (k->nonIdeal < 0.0)
        k->nonIdeal =
            ComputeKernelNonIdealCache(k->block, k->kx, k->ky, k->kz, k->kernels, k->cores);
    return k->nonIdeal;
}

__attribute__((always_inline)) inline double apmKernelReadAt(_apm_kernel_read *k, double x,
                                                             double *firstTileOut,
                                                             _arch_model_cache_type *cache) {
    const _apm_hwbug_features *hw = k->hw;
    if (k->fullyConnected) {
        const double bytes = k->first;
        if (firstTileOut)
            *firstTileOut = bytes;
        if (cache)
            *cache = _arch_model_cache_type{0.0, bytes, 0.0};
        return bytes;
    }
    const double u = k->units;
    double cached = u;
    if (hw->PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007) {
        if (!(u <= x && hw->Full_KERNEL_CACHE_INTERLEAVE_BUG_2033 != 1)) {
            cached = apmKernelReadNonIdeal(k);
            if (x < u && cached > 0.0)
                x = x * u / cached;
        }
    }
    if (cache) {
        cache->cachedBytes = std::min(cached, x);
        cache->fullSize = cached;
        cache->cachedShare = cached > 0.0 ? cache->cachedBytes / cached : 0.0;
        if (k->tileCoversOutput) {
            cache->cachedBytes = 0.0;
            cache->cachedShare = 0.0;
        }
    }
    const double T = k->tiles;
    const double cachedBytes = std::min(u, x);
    uint64_t cachedBits;
    memcpy(&cachedBits, &cachedBytes, sizeof(cachedBits));
    if (!k->allHeld || k->allCachedBits != cachedBits) {
        const double reread = T > 0 ? u * T - cachedBytes * (T - 1) : u;
        k->all = ceil((reread * k->inBits / 8.0 + k->header) / k->rate) * k->kr;
        k->allCachedBits = cachedBits;
        k->allHeld = true;
    }
    if (firstTileOut)
        *firstTileOut = k->first;
    return k->all;
}
// The kernel limit from which a prepared read's figures (its result,
// first-tile bytes and cache record) stay the same for a larger limit.
// Inline: the convolution core asks in every cost call that comes this far.
inline double apmKernelReadSpaceBound(_apm_kernel_read *k) {
    if (k->fullyConnected)
        return 0.0;
    // Below the units the kernel is cached in part; with the interleave
    // fault the cached size may be the non-ideal one, which the limit is
    // compared with.
    if (k->hw->PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007)
        return std::max(k->units, apmKernelReadNonIdeal(k));
    return k->units;
}
double KernelReadBandWidth(const _amp_context_internal *work, unsigned int tileX,
                           unsigned int tileY, unsigned int kx, unsigned int ky, unsigned int kz,
                           unsigned int outX, unsigned int outY, unsigned int kernels,
                           unsigned int mode, unsigned int cores, unsigned int inBits,
                           unsigned int kipRate, double bwLimit, double *firstTileOut,
                           _arch_model_cache_type *cache);

/* ---- cycle records and pickers (apm_cycles.cc) ---- */
extern const char *const apmCostNames[30];
void Cycles_Create(_cycleCount *rec, double compute, double ddrRd, double ddrWr, double ddrTotal,
                   double axiSramRd, double axiSramWr, double axiSramTotal, double axiBusRd,
                   double axiBusWr, double axiBusTotal, double kipRd, double kipWr,
                   double slowInternalWr, double slowCompute, double internalWr,
                   double internalKernelRd, double kernelRd, double imageRd, double coefDecode,
                   double lpRd, double lpWr, double writeOut, double dqArb, double regTileXbar,
                   double bottomTileXbar, double xbar, double cacheController, double rdArb,
                   double kipTotal, double burstCollector, double interconnect, double imgReqPush);
void Cycles_Bottleneck(_cycleCount *rec);
/* Cycles_Bottleneck of a record whose coefficient-decode, write-out,
 * DQ-arbitration, cache-controller, read-arbitration, burst-collector,
 * image-request, NN-switch and stream slots are zero, as the convolution
 * core leaves them; the same outcome for fewer comparisons. */
void apmConvBottleneck(_cycleCount *rec);
/* apmConvBottleneck of such a record given the running maximum of its
 * picker: the compute figure raised by each larger one of the candidates
 * the core fills (a NaN raises nothing). The same outcome, with the maximum
 * worked out by the caller in any order. */
void apmConvBottleneckAt(_cycleCount *rec, double maximum);
/* calcBottleNeckNNCycleCount of the core's whole-operation record, whose
 * compute figure is not below zero (or is NaN), given its running maximum as
 * for apmConvBottleneckAt (the final picker compares the same filled slots):
 * the same index; the name, which is not read of that record, is left. */
void apmConvFinalIndexAt(_cycleCount *rec, double maximum);
double calcBottleNeckNNCycleCount(_cycleCount *rec);
double calcBottleNeckTPCycleCount(_cycleCount *rec);
void getMPBandWidthInfo(_apm_out_bandwidth *bandwidth, int n);
/* Copies a cycle record into the result in the common mapping. */
void apmMapCycles(_apm_out_result *result, const _cycleCount *rec);
void outputCycleInfo(_apm_out_result *result, const _cycleCount *rec,
                     const _apm_bw_cycle_cost *regions);

/* ---- models ---- */
/* The pre-ninth-generation convolution core. */
apm_nn_core_sig NNCycleCountCore;
/* NNCycleCountCore answering the total, the bandwidth record and the
 * cache-space bound only, with the same figures: the result is read for its
 * caller inputs and not written. */
double NNCycleCountCoreLean(const _apm_nn_call *call);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
/* NNCycleCountCoreLean for processors with 32-byte registers (AVX2), which
 * the lean entry calls on them: the same operations in the same order,
 * encoded in three-operand form, with the ceilings in one rounding
 * instruction each. */
double NNCycleCountCoreLeanWide(const _apm_nn_call *call);
#endif
/* APMCalcNNCycleCountWithinLean as it answers on a processor without AVX2,
 * through NNCycleCountCoreLean. */
double apmLeanCountNarrow(_apm_model *model, _am_perf_param *param, _apm_out_bandwidth *bw,
                          _apm_out_result *result, double limit, double *spaceBound);
double SHCycleCountCore_V9(const _amp_context_internal *work, const _inInfo *in,
                           const _outInfo *out, _apm_out_bandwidth *bandwidth);
double NNTransposeCycleCount(_amp_context_internal *work, const _inInfo *in, const _outInfo *out,
                             _apm_out_bandwidth *bandwidth, _apm_out_result *result);
int32_t apmTensorBytes(const _inInfo *t);
uint32_t ReadBandWidthTrsp(const _inInfo *in);
uint32_t KIPSRAMRDBandWidthTrsp(const _inInfo *in);
uint32_t WriteBandWidthTrsp(const _outInfo *out);
uint32_t KIPSRAMWRBandWidthTrsp(uint32_t bytes, const _inInfo *in);
int32_t ReadCycleCountTrsp(uint32_t bytes);
uint32_t ComputeCycleCountTrsp(const _inInfo *in);
double ComputeCycleCountTranspose(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

double Tile3DImageSingleReadBW(uint32_t planes, uint32_t rows, uint32_t rowBytes, uint32_t rowPitch,
                               uint32_t planePitch, uint32_t startOffset, uint32_t burst);
/* Tile3DImageSingleReadBW with the calling thread's memos given; inline,
 * as the window read it is. */
__attribute__((always_inline)) inline double
apmTile3DImageReadBytes(_apm_thread_state *thread, uint32_t planes, uint32_t rows,
                        uint32_t rowBytes, uint32_t rowPitch, uint32_t planePitch,
                        uint32_t startOffset, uint32_t burst) {
    return apmWriteBytes3DTile(thread, planes, rows, 1, rowPitch, rowBytes,
                               burst ? startOffset % burst : 0, 0, planePitch, burst);
}
unsigned int apmBurstClass(uint32_t bytes);
void processBWCC(const _amp_context_internal *work, uint32_t bytes, uint32_t outBytes,
                 unsigned int inLoc, unsigned int outLoc, _cycleCount *rec, _apm_out_bandwidth *bw,
                 _apm_out_result *result);
unsigned int apmNumOfKernelV9(unsigned int p1, unsigned int p2, unsigned int p3, unsigned int p4,
                              unsigned int p5, unsigned int p6, unsigned int p7, unsigned int p8,
                              unsigned int p9, unsigned int p10, unsigned int p11, unsigned int p12,
                              unsigned int p13, unsigned int p14, unsigned int p15,
                              unsigned int p16, int p17, int p18, int p19, int p20, int p21,
                              unsigned int p22, unsigned int p23);
#endif
