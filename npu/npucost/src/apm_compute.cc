// Compute (MAC array) cycles of a pre-ninth-generation convolution.
#include <math.h>

#include <algorithm>

#include "apm_compute_rule.h"

namespace {
// Applies the shared compute rule to a context and measures how busy the MAC array is. The
// convolution and fully connected entry points hand the context's parameter block to the rule,
// while macUtility compares the MACs an operation needs with those the array offers over the given
// cycles.
constexpr unsigned int kRowMacPerCore = 144;
double divOr(double a, double b) {
    return b != 0.0 ? a / b : 0.0;
}

} // namespace

double macUtility(const _amp_context_internal *work, unsigned int, double cycles,
                  unsigned int flag) {
    const void *row = apmChipRow();
    if (!work || !row)
        return 0.0;
    const _am_perf_param &p = work->p;
    double macs = apmRowU32(row, kRowMacPerCore);
    // With flag set and both xydp sizes zero, only a quarter of the array counts as available,
    // which raises the reported utility fourfold.
    if (flag && p.xydp[0] == 0 && p.xydp[1] == 0)
        macs /= 4.0;
    double ops;
    // A merged layer sums a pointwise part, OutImageZ, and a depthwise part, KernelX * KernelY,
    // for each output position and kernel plane.
    if (p.mergedDepthwise)
        ops = double(p.OutImageX) * p.OutImageY * p.KernelZ *
              (double(p.OutImageZ) + double(p.KernelX) * p.KernelY);
    else
        ops = double(p.OutImageX) * p.OutImageY * p.OutImageZ * p.KernelX * p.KernelY *
              (p.depthwiseKernel ? 1.0 : double(p.KernelZ));
    return divOr(ops, cycles * macs);
}

// Fully connected: every kernel element is one MAC; non-zero coefficients go
// through the coefficient decoder at its rate.
double computCycleCount_NNFC(const _amp_context_internal *work, unsigned int kz,
                             unsigned int kernelCount) {
    return apmFcComputeCycles(work->p, kz, kernelCount);
}

double apmFcComputeCycles(const _am_perf_param &p, unsigned int kz, unsigned int kernelCount) {
    const _apm_hwbug_features *hw = apmHw();
    const double w0 = p.coefNonZeroRatio;
    // Example: ratio 0.5, dense image, kz 64 and 10 kernels give F = 320. At rate 2 the result is
    // 0.5 * 320 + 0.5 * 320 / 2 = 240 cycles.
    const double F = w0 * ceil(p.imageNonZeroRatio * kz) * kernelCount;
    double rate = std::min<double>(hw->coef_decode_perf, hw->nn_zdp3 ? 3.0 : 1.0);
    if (rate <= 0.0)
        rate = 1.0; // a row without a decode rate decodes one per cycle
    return (1.0 - w0) * F + w0 * F / rate;
}

double ComputeCycleCount(const _amp_context_internal *work, unsigned int tileX, unsigned int tileY,
                         unsigned int kpc, unsigned int kx, unsigned int ky, unsigned int kz,
                         unsigned int, unsigned int outY, unsigned int kernelCount,
                         unsigned int xydpX, unsigned int xydpY, unsigned int zdp,
                         unsigned int inBits, unsigned int kernelBits, unsigned int interleave,
                         unsigned int lanes, unsigned int zrlBits, unsigned int inF16, unsigned int,
                         double *nonZeroOut) {
    const _apm_compute_tiles tiles{work->tilesX, work->tilesY, work->poolingStride};
    return apmComputeCycles(work->p, tiles, tileX, tileY, kpc, kx, ky, kz, outY, kernelCount, xydpX,
                            xydpY, zdp, inBits, kernelBits, interleave, lanes, zrlBits, inF16,
                            nonZeroOut);
}
