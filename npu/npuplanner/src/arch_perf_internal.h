// Internal interface of the per-operation performance functions.
#ifndef ARCH_PERF_INTERNAL_H
#define ARCH_PERF_INTERNAL_H

#include <math.h>
#include <string.h>

#include "arch_internal.h"
#include "arch_perf.h"

// Operator codes (archnne_operator_e) the planner tells apart.
enum : uint32_t {
    kOpConvolution = 1,
    kOpReshuffle = 2,
    kOpFullyConnected = 3,
    kOpPooling = 5,
    kOpTensorAdd = 7,
    kOpTensorAdd9 = 9,
    kOpTensorTrans = 11,
    kOpRoiPool = 23,
    kOpDeconvolution = 32,
    kOpTensorAddMerge = 78,
    kOpFirstPixelPooling = 82,
    kOpTensorMulMerge = 85,
    kOpDepthWiseMerge = 86,
    kOpGemm = 102,
};

// The operators an NN transpose runs, one bit each in two words (the
// question is asked for every record of every costing).
constexpr uint32_t kTransposeOps[] = {2,  6,  11, 25, 26, 27, 36, 39, 42,
                                      46, 52, 53, 54, 55, 61, 66, 80};
constexpr uint64_t transposeWord(uint32_t word) {
    uint64_t bits = 0;
    for (const uint32_t op : kTransposeOps)
        if (op / 64 == word)
            bits |= uint64_t(1) << (op % 64);
    return bits;
}
constexpr bool transposeOpsFit() {
    for (const uint32_t op : kTransposeOps)
        if (op >= 128)
            return false;
    return true;
}
static_assert(transposeOpsFit(), "the operator bits fit two words");
constexpr uint64_t kTransposeWords[2] = {transposeWord(0), transposeWord(1)};
// True for the NN-target operators that the engine runs as a transpose
// (inline: the block search asks it of every record it costs).
inline bool isNNTranspose(uint32_t target, uint32_t op) {
    return target == ARCH_TARGET_NN && op < 128 && (kTransposeWords[op / 64] >> (op % 64) & 1u);
}
// Whether a TLM_VX_TILE_KPC slot names the operation aId.
bool archHasSpecificTile(const _arch_drv_option *o, uint32_t aId);
// Whether a costing of the record can read its image cache mode.
bool archSearchReadsImageCacheMode(_arch_nn_config *c, _arch_drv_option *o,
                                   _archNN_DATABASE_FEATURE *f, const _arch_perf_s *perf);
// Tile override of the operation a_id from the option's TLM_VX_TILE_KPC
// slots; the outputs are left as they are when no slot matches.
int archGetSpecificTileAndKPC(const _arch_drv_option *o, const _arch_perf_s *perf, uint32_t *tileX,
                              uint32_t *tileY, uint32_t *kpc);
// 1 when caching z channels of T x H tiles (bits per element, channels per
// interleave group) would break the KIP-SRAM read-update limit of space
// bytes in lines of unit bytes.
uint32_t archnneNN1St2ndRaiseKipSramRdUpdate2358Limit(uint32_t fixed, uint32_t z,
                                                      uint32_t cacheMode, uint32_t bits, uint32_t T,
                                                      uint32_t H, uint32_t channels, uint32_t space,
                                                      uint32_t unit);
// Depth fix-ups of a tensor record (recordMode 1) before its cost call.
void _archTP_CheckZ(uint32_t op, _arch_perf_s *perf, _am_perf_param *block);
// The first slice + k * stride (k >= 0) that is a multiple of unit; the
// slice unchanged when no k reaches one (the search stops after unit steps).
uint32_t archGrowSliceToMultiple(uint32_t slice, uint32_t stride, uint32_t unit);
// Copies the cost model's byte counts into perf (tensor calls take the
// AXI-SRAM pair and no flag).
void archCopyBandwidth(_arch_perf_s *perf, const _apm_out_bandwidth *bw, bool tensor);

// A hash of whole eight-byte words in four independent lanes, for records
// hundreds of bytes long that differ in a few words.
struct ArchWordHash {
    uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full, c = 0x165667B19E3779F9ull,
             d = 0x27D4EB2F165667C5ull;
    // Mixes in the words of bytes [from, to), both multiples of 8.
    void mix(const unsigned char *bytes, size_t from, size_t to) {
        constexpr uint64_t kMul = 0xFF51AFD7ED558CCDull;
        size_t i = from;
        for (; i + 32 <= to; i += 32) {
            uint64_t w[4];
            memcpy(w, bytes + i, 32);
            a = (a ^ w[0]) * kMul;
            b = (b ^ w[1]) * kMul;
            c = (c ^ w[2]) * kMul;
            d = (d ^ w[3]) * kMul;
        }
        for (; i < to; i += 8) {
            uint64_t w;
            memcpy(&w, bytes + i, 8);
            a = (a ^ w) * kMul;
        }
    }
    uint64_t value() const {
        uint64_t h = a ^ (b >> 7) ^ (c << 11) ^ (d >> 23);
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 29);
    }
};

// value + 0.5 truncated, as the planner rounds cycles and bytes; negative
// and NaN values give 0, values beyond the range (infinite costs) the
// largest count.
inline uint64_t archRoundU64(double v) {
    if (!(v > 0.0))
        return 0;
    if (v + 0.5 >= 18446744073709551615.0)
        return UINT64_MAX;
    return uint64_t(v + 0.5);
}

// Shader cost of perf; bw and result are the caller's scratch records.
void callAPMSHCycleCountBandWidth(_arch_perf_s *perf, void *apmModel, _apm_out_bandwidth *bw,
                                  _apm_out_result *result);
// NN-transpose cost of perf on chips before the ninth generation.
double archTransposeV78(void *perf, void *apmModel, _apm_out_bandwidth *bw,
                        _apm_out_result *result);
// One operation with the blocks of ctx (apmModel, nnConfig, drvOption,
// dbFeature, versionFuncs), by the ninth generation's rules when v9 is set.
// Returns 0 or all ones.
uint32_t archCalculatePerf(_archSwLibContext *ctx, _arch_perf_s *perf, uint32_t target, uint32_t op,
                           bool v9);
uint32_t archCalculateArchPerf_V9(void *apmModel, _arch_nn_config *nnConfig,
                                  _arch_drv_option *drvOption, _archNN_DATABASE_FEATURE *dbFeature,
                                  void *perf, uint32_t target, uint32_t op);
// NN-transpose cost of perf on the ninth generation.
double callAPMNNTransposeCycleCountBandWidth_V9(void *perf, void *apmModel, _apm_out_bandwidth *bw,
                                                _apm_out_result *result);
uint32_t archCalculateArchPerf_V7_8(void *apmModel, _arch_nn_config *nnConfig,
                                    _arch_drv_option *drvOption,
                                    _archNN_DATABASE_FEATURE *dbFeature, void *perf,
                                    uint32_t target, uint32_t op);
// The cache-space bound of one operation's costing: reset before it, read
// after it. The costing made with a positive space at or above the bound
// gives the same record for any other such space (the cost-model calls and
// the tile search's space tests it made all stop depending on the space
// there); HUGE_VAL when a step cannot tell.
void archSpaceBoundReset();
double archSpaceBound();
// The tile search remembers its costs between these two calls (one
// prediction; calls nest); outside them every block is costed.
void archCostMemoBegin();
void archCostMemoEnd();
// Scope of one prediction's cost memo.
struct ArchCostMemoScope {
    ArchCostMemoScope() { archCostMemoBegin(); }
    ~ArchCostMemoScope() { archCostMemoEnd(); }
    ArchCostMemoScope(const ArchCostMemoScope &) = delete;
    ArchCostMemoScope &operator=(const ArchCostMemoScope &) = delete;
};
// Zeroes a result record but for its three caller inputs.
void archZeroResultKeepCaller(_apm_out_result *r);
// The tile search's cost of block (bw cleared here; of r only the three caller
// inputs are read): from the memo when a prediction is running and the
// same block was costed before with the same cache space, or, while
// operation costings are remembered, with one where both spaces are at or
// above that call's space bound (*full false: bw is filled, r is not), else
// from the cost model (*full true: r is zeroed but for the caller inputs
// and filled). Without `remember` the memo is neither read nor kept. A
// search that needs the cycles only up to `limit` may get, from the cost
// model, a lower bound of them above it (partial records; r's detail area
// may keep what it held), which the memo keeps as a bound that answers only
// lower limits.
double archSearchCost(void *model, _am_perf_param *block, _apm_out_bandwidth *bw,
                      _apm_out_result *r, bool *full, bool remember = true,
                      double limit = HUGE_VAL);
// Kernel and image cache modes of an NN operation with known tiles;
// idealOut (may be NULL) receives the ideal image cache size in pixels.
void _calcArchModelCacheMode(void *apmModel, _arch_nn_config *nnConfig, _arch_perf_s *perf,
                             int32_t *idealOut);

#endif
