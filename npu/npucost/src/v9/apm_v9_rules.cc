// Ninth-generation tiling and cache rules: image interleave mode, kernel
// cache share and size, kernels per core, and the fast three-wide and 1x1
// conditions.
#include <math.h>

#include <algorithm>

#include "apm_v9.h"
#include "gpu_hw.h"

namespace {

unsigned int udiv(unsigned int a, unsigned int b) {
    return b ? a / b : 0;
}
unsigned int uceil(unsigned int a, unsigned int b) {
    return b ? unsigned((uint64_t(a) + b - 1) / b) : 0;
}

// Mode rule M(a, b) of the interleave mode.
unsigned int interleaveRule(unsigned int a, unsigned int b, unsigned int flag, unsigned int d) {
    if (flag) {
        if (a > (b >> 2))
            return 1;
        return (d != 0 && a <= (b >> 3)) ? 4 : 2;
    }
    if (a > (b >> 1))
        return 1;
    if (a > (b >> 2))
        return 2;
    return (d != 0 && a <= (b >> 3)) ? 8 : 4;
}

unsigned int chipVersion() {
    const void *row = apmChipRow();
    return row ? apmRowU32(row, 4) : 0;
}

} // namespace

extern "C" TLM_EXPORT bool archPerfFastXDP3(unsigned int enable, unsigned int kernelX,
                                            unsigned int kernelY, unsigned int dataBits,
                                            unsigned int depthwise, unsigned int disable) {
    if (!enable || kernelX % 3 != 0 || dataBits != 8 || disable)
        return false;
    return depthwise || (apmHw()->FASTXDP3_ONLY_IN_DEPTHWISE_FIX && kernelX * kernelY >= 7);
}

extern "C" TLM_EXPORT bool conv1x1_HW_reshape_is_applied(const _amp_context_internal *ctx,
                                                         unsigned int tileX) {
    if (!ctx)
        return false;
    const _am_perf_param &p = ctx->p;
    return p.KernelX == 1 && p.KernelY == 1 && ctx->poolingSize <= 1 && p.poolStride2Compute == 0 &&
           p.OutImageX == tileX;
}

extern "C" TLM_EXPORT bool is_conv1x1(const _amp_context_internal *ctx) {
    if (!ctx)
        return false;
    const _am_perf_param &p = ctx->p;
    return p.KernelX == 1 && p.KernelY == 1 && p.expandKernelZ == 0 &&
           (p.tensorAddMerge || p.tpOperation == 1 || p.tpOperation == 32);
}

namespace apmv9 {

unsigned int _calcImageInterleaveMode_V9(unsigned int a, unsigned int b, unsigned int c,
                                         unsigned int flag, unsigned int d) {
    const unsigned int mode = interleaveRule(a, b, flag, d);
    if (chipVersion() <= 0x9110)
        return std::min(mode, interleaveRule(a + c - 1, b + 8, flag, d));
    return mode;
}

double ComputeKernelNonIdealCache(const _am_perf_param *param, unsigned int kx, unsigned int ky,
                                  unsigned int kz, unsigned int kernels, unsigned int cores,
                                  double compression) {
    return apmKernelNonIdealCacheBytes(param, kx, ky, kz, kernels, cores, compression);
}

// The cache size is compared as the unsigned byte count it is (a cache of
// 2 GiB or more is not taken as negative).
double _calcKernelCachePercentage_V9(const _am_perf_param *param, unsigned int kx, unsigned int ky,
                                     unsigned int kz, unsigned int kernels, unsigned int cores,
                                     unsigned int cacheBytes, double *cached, double *size) {
    if (!param)
        return 0.0;
    const _apm_hwbug_features *hw = apmHw();
    const double g = hw->zellArch ? 1.0 : param->coefCompression;
    double K;
    if (param->depthwiseKernel)
        K = double(kx) * ky * kernels * g;
    else if (param->mergedDepthwise || param->mergedDepthwiseReverse)
        K = double(kx) * ky * kz + double(kz) * kernels * g;
    else
        K = double(kx) * ky * kz * kernels * g;
    const double N = ComputeKernelNonIdealCache(param, kx, ky, kz, kernels, cores, g);
    double Dn = K;
    if (hw->PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007) {
        if (hw->Full_KERNEL_CACHE_INTERLEAVE_BUG_2033 == 1)
            Dn = N;
        else
            Dn = K <= double(cacheBytes) ? K : N;
    }
    const double c = Dn > 0.0 ? K * cacheBytes / Dn : 0.0;
    if (cached)
        *cached = c;
    if (size)
        *size = K;
    if (!(K > 0.0))
        return 1.0; // a kernel of no bytes is wholly cached
    return std::min(c / K, 1.0);
}

// Kernels per core. Arguments by role: p1, p2 tile width and height; p3
// output depth; p4 accumulation depth; p5 cores; p6 interleave; p7 Z
// dot-product depth; p8, p9 kernel width and height; p10 per-type core
// count (a flag); p11 Z-dot-product mode; p12 data bits; p13 lanes; p14,
// p15, p16 pooling size, stride, packed pads; p17 depthwise; p18 merged
// depthwise; p19 kernels-per-core fix; p21 16-bit float input; p22 stride
// in X; p23 flag bits.
unsigned int _calcNumOfKernel_V9(unsigned int p1, unsigned int p2, unsigned int p3, unsigned int p4,
                                 unsigned int p5, unsigned int p6, unsigned int p7, unsigned int p8,
                                 unsigned int p9, unsigned int p10, unsigned int p11,
                                 unsigned int p12, unsigned int p13, unsigned int p14,
                                 unsigned int p15, unsigned int p16, int p17, int p18, int p19, int,
                                 int p21, unsigned int p22, unsigned int p23) {
    const _apm_hwbug_features *hw = apmHw();
    const void *row = apmChipRow();
    unsigned int bits = p12;
    if (bits == 4 && hw->kip_4bit_nn_phase1)
        bits = 8;
    if ((p23 & 1u) && row && apmRowFlag(row, HW_FEATURE_NPU_CONV_CORE_BYPASS))
        return uceil(p3, p5);
    const unsigned int d = (bits == 16 || bits == 32) ? (p13 >> 1) : p13;
    const unsigned int bytes = bits >> 3;
    const bool is1x1 = p8 == 1 && p9 == 1;
    bool packed = true;
    if (row && apmRowFlag(row, HW_FEATURE_NPU_PACKED_1X1)) {
        if (is1x1)
            packed = p14 > 1;
        else
            packed = !(p14 == 1 || (p14 == 2 && p15 == 2 && p16 == 0));
    }
    bool fast3 =
        hw->fastDP3PreProcess && archPerfFastXDP3(1, p8, p9, bits, p17 ? 1 : 0, 0) && p22 != 2;
    if (uint64_t(bytes) * p1 >= 65)
        fast3 = false;

    uint64_t k = std::min<uint64_t>(uceil(p3, p5), udiv(udiv(d * p4, p1), p2));
    k = std::min<uint64_t>(k, 127);
    if (p17 && row &&
        (apmRowFlag(row, HW_FEATURE_NPU_DEPTHWISE_SINGLE_A) ||
         apmRowFlag(row, HW_FEATURE_NPU_DEPTHWISE_SINGLE_B)))
        return 1;

    const unsigned int sx = p22 ? p22 : 1;
    if (!p11) {
        if (is1x1 && p7 != 1)
            k = std::min<uint64_t>(k, p4 / 3);
    } else {
        double s;
        if (packed || (fast3 && (p23 & 2u))) {
            const double rows = ceil(double(p2) / (p6 ? p6 : 1));
            const double perRow = d ? floor(double(p4) / ceil(double(p1) / d)) : 0.0;
            s = rows > 0.0 ? perRow / rows : 0.0;
        } else {
            const unsigned int q = p22 == 2 ? 1 : p15;
            const double blocks =
                (q && d) ? ceil(double(p2 / sx) / q * double(p1 / sx) / d) * q : 0.0;
            s = blocks > 0.0 ? double(p4) / blocks : 0.0;
        }
        const uint64_t area = uint64_t(p1 / sx) * p2 / sx;
        const uint64_t byArea = area ? uint64_t(d) * p4 / area : 0;
        k = std::min<uint64_t>(k, std::min<uint64_t>(byArea, apmSatU32(s)));
    }
    const unsigned int working = (p18 && p5 > 0) ? p5 - 1 : p5;
    k = std::min<uint64_t>(std::min<uint64_t>(uceil(p3, working), k), 127);
    if (p10 && is1x1)
        k = std::min<uint64_t>(k, p4 / 3);
    if (p11 && !p19)
        k = std::min<uint64_t>(k, uint64_t(p4) * (p21 ? 1 : bytes) * 6 / 9);
    if (k == 0 || p5 == 0)
        return 0;
    const unsigned int groups = uceil(p3, unsigned(k) * p5);
    return uceil(p3, p5 * groups);
}

} // namespace apmv9
