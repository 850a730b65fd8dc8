// Hardware-limit rules and helpers of the ninth-generation model.
#ifndef ARCH_LIMITS_V9_H
#define ARCH_LIMITS_V9_H

#include "arch_perf_internal.h"

// A cost as rounded totals: cycles and read + write bandwidth.
struct _archModelCost_u64 {
    uint64_t cycles, bandwidth;
};

// Pooling shape allowed for an output tile width T of an input inX wide.
bool isValidOutTileXY(uint32_t xydpOff, uint32_t size, uint32_t stride, uint32_t T, uint32_t inX);
// Collapses [*min, *max] to the single value v clamped into it.
void setManual(int64_t *min, int64_t *max, int64_t v);
// 1 when a T x H tile breaks the pooling-enhancement rule.
uint32_t archMaxPoolingEnhancementLimit(uint32_t T, uint32_t H, uint32_t stride, uint32_t size);
// Input height usable for tiles: inY, or with its pads when pooling needs.
uint32_t archnneGetValidInYSize(uint32_t enabled, uint32_t inY, uint32_t minH,
                                const _arch_perf_s *perf);
// Rotator output width in elements, 0 for an unsupported configuration.
uint32_t GetRotatorOutWidth(uint32_t sixteenBit, uint32_t segments, uint32_t lines,
                            uint32_t maxTile);
// 1 when the pre-processing rotator cannot take a T x H tile of W elements.
uint32_t archnnePreProcessRotatorWidthLimit(uint32_t T, uint32_t H, uint32_t sx, uint32_t bits,
                                            uint32_t segments, uint32_t lines, uint32_t lanes,
                                            uint32_t kx, uint32_t ky, uint32_t W);
// 1 when a strided tile of C input columns exceeds the rotator width W.
uint32_t RotatorOutWidthLimit(uint32_t kx, uint32_t T, uint32_t H, uint32_t C, uint32_t sx,
                              uint32_t W);
// 1 when a tensor-add merge output is too small for the accumulation path.
uint32_t archnneNNConvAddOverflowCheck2398Limit(uint32_t fixed, uint32_t op, uint32_t bits,
                                                uint32_t x, uint32_t y, uint32_t z, uint32_t limit,
                                                uint32_t unit);
// Multiply-accumulate count of the record's latest calculation (0 for NULL).
double archGetMac(const _arch_perf_s *perf);
// The tuning tie-break: true when cur (tile T x H, K kernels per core) has
// a better shape than the chosen tiles and costs at most slightly more, for
// the listed customers.
bool best_tune(const _archModelCost_u64 &best, const _archModelCost_u64 &cur,
               const _arch_perf_s *perf, uint32_t T, uint32_t H, uint32_t K, uint32_t cores,
               uint32_t customerID);

#endif
