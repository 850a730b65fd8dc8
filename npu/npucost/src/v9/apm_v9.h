// Ninth-generation cost model: internal interface shared by its sources and
// white-box tests. Functions that share a name with the older model live in
// namespace apmv9, so the two generations never clash.
#ifndef APM_V9_H
#define APM_V9_H

#include "apm_internal.h"

namespace apmv9 {

// ---- tiling and cache rules ----
unsigned int _calcImageInterleaveMode_V9(unsigned int a, unsigned int b, unsigned int c,
                                         unsigned int flag, unsigned int d);
double _calcKernelCachePercentage_V9(const _am_perf_param *param, unsigned int kx, unsigned int ky,
                                     unsigned int kz, unsigned int kernels, unsigned int cores,
                                     unsigned int cacheBytes, double *cached, double *size);
double ComputeKernelNonIdealCache(const _am_perf_param *param, unsigned int kx, unsigned int ky,
                                  unsigned int kz, unsigned int kernels, unsigned int cores,
                                  double compression);
unsigned int _calcNumOfKernel_V9(unsigned int p1, unsigned int p2, unsigned int p3, unsigned int p4,
                                 unsigned int p5, unsigned int p6, unsigned int p7, unsigned int p8,
                                 unsigned int p9, unsigned int p10, unsigned int p11,
                                 unsigned int p12, unsigned int p13, unsigned int p14,
                                 unsigned int p15, unsigned int p16, int p17, int p18, int p19,
                                 int p20, int p21, unsigned int p22, unsigned int p23);

// ---- bandwidth ----
double NNGetXbar2DCycleCount(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
double ImageReadReqPush_Tile3D(int A, int B, int C, uint32_t D, uint32_t E, uint32_t F, uint32_t G,
                               uint32_t H, uint32_t I, double J, uint32_t K, uint32_t L,
                               uint32_t M);
// Average bursts of `burst` bytes touched by a row of rowBytes bytes whose
// start moves in steps of `step` bytes from `start` (all starts equally
// often).
double avgBurstsPerRow(double rowBytes, uint32_t step, uint32_t start, uint32_t burst);
// Bytes read for the input window of one tile: planes of
// min(tile + kernel - 1, input) rows and columns, burst-granular.
double Tile3DImageSingleReadBW(const _amp_context_internal *work, uint32_t tw, uint32_t th,
                               uint32_t kx, uint32_t ky, uint32_t depth, uint32_t inX, uint32_t inY,
                               uint32_t stride, double compression, uint32_t burst, uint32_t bits,
                               uint32_t slice);
// Average bytes per access, in whole bursts of `unit` bytes, of windows of
// `width` bytes that step by `step` bytes through a span of `span` bytes,
// averaged over `count` starting phases spread evenly over the burst. The
// walk covers step + span - width - 1 bytes (one step when that is below
// 1). With the first interleave-channel word at 1 an access costs 1, 2 or 3
// bursts (ends within one, two or more bursts). A count of 0 has no access
// and gives NaN; a step of 0 makes one access per phase.
double _calcPartialAlignedBW(const _amp_context_internal *work, uint32_t width, uint32_t unit,
                             uint32_t step, uint32_t span, uint32_t count);
// Average bytes per access, in whole bursts of `unit` bytes, of reading
// `planes` planes of `rows` rows: each row is walked through `length` bytes
// in accesses of `width` bytes that step by `step`; the burst phase starts
// at the input offset word (a signed byte offset: a padded read starts
// before the tensor), moves by the step within a row, is set from the
// running row-pitch sum after each row and from the plane pitch after each
// plane. An access whose end lies before the burst counts no burst. No
// access (no row or no plane) gives NaN; a step of 0 makes one access per
// row; a unit of 0 gives 0.
double _calc3DInBandwidth(const _amp_context_internal *work, uint32_t width, uint32_t rows,
                          uint32_t step, uint32_t length, uint32_t rowPitch, uint32_t planePitch,
                          uint32_t unit, uint32_t planes);
double KernelReadBandWidth(const _amp_context_internal *work, uint32_t kx, uint32_t ky, uint32_t kz,
                           uint32_t kernels, uint32_t mode, uint32_t cores, uint32_t bits,
                           double cacheBytes, uint32_t unit, double *firstTile,
                           _arch_model_cache_type *cache);

// Geometry the image read needs (the operation's tile, kernel, output and
// input sizes).
struct ImageGeometry {
    uint32_t tX, tY, kpc, kx, ky, kz, oX, oY, D, inX, inY, cores, inBits;
    uint32_t inStride, inSlice, unit;
};
double ImageReadBandWidth(const _amp_context_internal *work, const ImageGeometry &g, uint32_t mode,
                          double cacheBytes, double *firstBytes, _arch_model_cache_type *cache);

// Row geometry of a burst split: rows of rowBytes bytes, rowPitch bytes
// apart.
struct BurstRows {
    uint32_t rowBytes, rowPitch;
};
// Splits the 64-byte and 128-byte burst counts of one read (count64 and
// count128 bursts of the same bytes) into 64-, 128- and 256-byte bursts.
// A span is one row, or in the single-row mode three rows (two when either
// XY dot-product size of the parameter block is set) read as one run.
// Spans below 128 bytes use 128-byte bursts where a span sits in one
// 128-byte block and 64-byte bursts elsewhere; longer spans are read in
// full 256-byte bursts (up to 63 bytes before a span fetched with it), their partial
// head and tail bursts (at most one each) in 64-byte bursts and the rest of
// the body in 128-byte bursts, a single left-over 64-byte burst staying one.
// The bytes of the three outputs add up to those of count64; every output
// is rounded up to whole bursts.
void SeparateBurstcountBySize(const _amp_context_internal *work, const double *count64,
                              const double *count128, const BurstRows &rows, double *out64,
                              double *out128, double *out256, int singleRow);
// Image bytes of one operation by burst size: rows 64, 128 and 256 bytes;
// columns the whole operation, the first tile, the first group and the
// other groups. `interleave` is the image interleave count (rows read side
// by side).
void ImageReadBandWidth_By_BurstSize(const _amp_context_internal *work, const ImageGeometry &g,
                                     uint32_t mode, double cacheBytes, uint32_t interleave,
                                     _arch_model_bw_byburst_type *byBurst);
// Output write geometry.
struct WriteGeometry {
    uint32_t tX, tY, oX, oY, D, bits, stride, slice, location;
};
double WriteBandWidth(_amp_context_internal *work, const WriteGeometry &g, double compression,
                      uint32_t burst);

// ---- region records ----
// Value of region i (0..3) of a record.
double region(const _apm_bw_cycle_cost &r, int i);
// The write split: nothing in region 0, the drained last tile kept apart.
void SplitIntoFourRegions_Write(_apm_bw_cycle_cost *r, double lastShare, double rx, double ry,
                                double lastZShare, double lastXYShare);

// ---- the operation ----
// Every quantity of one convolution that the components share.
struct Op {
    _amp_context_internal *work;
    const _am_perf_param *P;
    const _apm_hwbug_features *hw;
    const _apm_model *model;
    const _apm_init_param *init;
    const void *row;
    uint32_t tX, tY, kpc, oX, oY, D, kx, ky, kz, inX, inY, sx, sy;
    uint32_t poolStride, poolSize, cores, inBits, kBits, outBits, cacheSpace;
    uint32_t xydpX, xydpY, z, fixedBytes, searchPass, src, dst, cacheForm, interleave, L;
    uint32_t outstanding, inF16, outF16, smallBatch, inStride, inSlice, outStride, outSlice;
    uint32_t tpSerialized;
    double l1, l2, busLatency;
    // Derived.
    double n; // pieces sharing the memory paths
    uint32_t tilesX, tilesY;
    double rx, ry, zs; // tile fractions and the first group's kernel share
    uint32_t tw, th, rr, fullRows;
    uint32_t G0, G; // kernel groups (all cores; working cores)
    uint32_t lastX, lastY, lastZ;
    uint32_t L2;    // lanes, halved for 16-bit data
    double W, Wk;   // KIP-SRAM widths
    uint32_t B;     // KIP-SRAM bytes per cycle
    double r, busy; // kernel non-zero ratio, busy fraction of a Z pass
    uint32_t zrlBits, Fo;
    bool fast3, packed, dataType16;
    int kernelSrc; // 0 DDR, 1 AXI-SRAM, 2 KIP-SRAM
};

// Fills the derived fields of op (preparation and the non-zero ratio).
void prepare(Op *op);
// Components with a fully specified rule, each as a region record.
double computeCycles(const Op &op);
_apm_bw_cycle_cost dqArbitration(const Op &op);
_apm_bw_cycle_cost coefDecode(const Op &op);
_apm_bw_cycle_cost interconnect(const Op &op);
double streamProcessorCycles(const Op &op);
// Regions of an event count by the tile and group shares.
_apm_bw_cycle_cost shareRegions(const Op &op, double value);

double calcBottleNeckNNCycleCount(_cycleCount *rec);

} // namespace apmv9

// Slot functions of the ninth-generation table.
apm_nn_core_sig NNCycleCountCore_V9;
double NNTransposeCycleCount_V9(_amp_context_internal *work, const _inInfo *in, const _outInfo *out,
                                _apm_out_bandwidth *bandwidth, _apm_out_result *result);
// Transpose crossbar cycles of one transpose (step 4 of the rule).
double apmV9TransposeCycles(const _inInfo *in, const _outInfo *out);

#endif
