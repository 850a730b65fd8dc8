// Pre-ninth-generation tiling and cache rules: image interleave mode,
// kernels per core, kernel cache sizes and the ideal image cache size.
#include <math.h>

#include <algorithm>

#include "apm_internal.h"
#include "gpu_hw.h"

// a: input tile width, b: buffer width, c: kernel width, d: wide-mode flag.
// All quotients are integer shifts.
unsigned int _calcImageInterleaveMode(unsigned int a, unsigned int b, unsigned int c,
                                      unsigned int full, unsigned int d) {
    const unsigned int e = a + c - 1;
    if (full) {
        if (!(((b + 8) >> 2) >= e))
            return 1;
        unsigned int m;
        if ((b >> 2) < a)
            m = 1;
        else if (d && (b >> 3) >= a)
            m = 4;
        else
            m = 2;
        const unsigned int cap = (d == 0 || ((b + 8) >> 3) < e) ? 2 : 4;
        return std::min(m, cap);
    }
    if (((b + 8) >> 1) < e)
        return 1;
    unsigned int m;
    if ((b >> 1) < a)
        m = 1;
    else if ((b >> 2) < a)
        m = 2;
    else if (d && (b >> 3) >= a)
        m = 8;
    else
        m = 4;
    unsigned int cap;
    if (((b + 8) >> 2) < e)
        cap = 2;
    else if (d == 0 || ((b + 8) >> 3) < e)
        cap = 4;
    else
        cap = 8;
    return m >= cap ? cap : m;
}

namespace {
unsigned int udiv(unsigned int a, unsigned int b) {
    return b ? a / b : 0;
}
double fceil(double a, double b) {
    return b != 0.0 ? ceil(a / b) : 0.0;
}
constexpr uint64_t kExactDoubles = uint64_t(1) << 53;
} // namespace

// ceil(c / (e * ceil(c / (e * v)))) in doubles: the kernels c spread evenly
// over the passes that e cores of at most v kernels each need. Worked out in
// integers when v is a whole count and every product is an exact double.
unsigned int apmEvenKernels(unsigned int c, unsigned int e, double v) {
    // Below 2^32 a positive v is whole when its truncation gives it back.
    if (c != 0 && e != 0 && v > 0.0 && v < 4294967296.0 && double(uint32_t(v)) == v) {
        const uint64_t perPass = uint64_t(e) * uint64_t(v);
        if (perPass < kExactDoubles) {
            const uint64_t spread = uint64_t(e) * apmCeilQuot(c, perPass);
            if (spread < kExactDoubles)
                return unsigned(apmCeilQuot(c, spread));
        }
    }
    const double A = c;
    return apmSatU32(ceil(A / (e * ceil(A / (e * v)))));
}

// Kernels per core. Arguments by role: a, b tile X and Y; c output depth;
// d accumulation depth; e cores; f interleave; g Z dot-product width; h, i
// kernel X and Y; j XY dot-product X; k Z dot-product mode; l data bits;
// m lanes; n, o, p pooling size, stride and packed pads; q depthwise;
// r merged depthwise; s kernels-per-core fix; t, u input-format flags.
// Quotients inside ceil are real; other quotients of sizes are integer.
// Inlined into both of its entries below, so that the exported one hands its
// arguments on to no further call.
namespace {
__attribute__((always_inline)) inline unsigned int
numOfKernel(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e,
            unsigned int f, unsigned int g, unsigned int h, unsigned int i, unsigned int j,
            unsigned int k, unsigned int l, unsigned int m, unsigned int n, unsigned int o,
            unsigned int p, int q, int r, int s, int t, int u) {
    (void)n;
    (void)p;
    (void)t;
    // ceil(c / e), exact in integers.
    const double perCore = e ? double(apmCeilQuot(c, e)) : 0.0;
    double F = std::min(perCore, double(udiv(d * f, b)));
    if (F >= 128.0)
        F = 127.0;

    const void *row = apmChipRow();
    if (q && row &&
        (apmRowFlag(row, HW_FEATURE_NPU_DEPTHWISE_SINGLE_A) ||
         apmRowFlag(row, HW_FEATURE_NPU_DEPTHWISE_SINGLE_B)))
        return 1;

    const bool is1x1 = (h == 1 && i == 1);
    const bool is1x1Multi = is1x1 && g != 1;
    const double G = udiv(d, 3);
    double H;
    if (k) {
        if (is1x1) {
            H = double(udiv(d, f ? unsigned(apmCeilQuot(b, f)) : 0u));
        } else {
            const unsigned int lanes = (l == 16) ? (m >> 1) : m;
            const double inner = fceil(double(b) / (o ? o : 1) * a, lanes);
            H = double(udiv(d, apmSatU32(inner * o)));
        }
    } else {
        if (!(row && apmRowFlag(row, HW_FEATURE_NPU_KERNELS_PER_CORE_RULE)))
            F = std::min(F, double(udiv(8191, h * i)));
        H = (is1x1Multi && F >= G) ? G : F;
    }
    double share = perCore;
    if (r)
        share = (e > 1) ? double(apmCeilQuot(c, e - 1)) : 0.0;
    const double J = std::min(std::min(H, share), 127.0);

    double v;
    if (s) {
        v = s;
    } else {
        const double candidate = (is1x1Multi && j && G < J) ? G : J;
        v = candidate;
        if (k) {
            // In Z dot-product mode at most two thirds of the accumulation
            // bytes.
            const double wInt = floor(double(d) * (u ? 1.0 : double(l / 8)) * 6.0 / 9.0);
            if (!(candidate < wInt))
                v = wInt;
        }
    }
    if (v == 0.0 || e == 0)
        return 0;
    return apmEvenKernels(c, e, v);
}
} // namespace

unsigned int _calcNumOfKernel(unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                              unsigned int e, unsigned int f, unsigned int g, unsigned int h,
                              unsigned int i, unsigned int j, unsigned int k, unsigned int l,
                              unsigned int m, unsigned int n, unsigned int o, unsigned int p, int q,
                              int r, int s, int t, int u) {
    return numOfKernel(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u);
}

// The exported entry: the ninth generation's rule on its chips, this one on
// the others.
extern "C" TLM_EXPORT unsigned int
APMCalcNumOfKernel(unsigned int p1, unsigned int p2, unsigned int p3, unsigned int p4,
                   unsigned int p5, unsigned int p6, unsigned int p7, unsigned int p8,
                   unsigned int p9, unsigned int p10, unsigned int p11, unsigned int p12,
                   unsigned int p13, unsigned int p14, unsigned int p15, unsigned int p16, int p17,
                   int p18, int p19, int p20, int p21, unsigned int p22, unsigned int p23) {
    const void *row = apmChipRow();
    const unsigned int version = row ? apmRowU32(row, 4) : 0;
    if (apmIsV9(0, version, apmHw()->kip_version, 0))
        return apmNumOfKernelV9(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15,
                                p16, p17, p18, p19, p20, p21, p22, p23);
    return numOfKernel(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16, p17,
                       p18, p19, p20, p21);
}

// Bytes a kernel of kx x ky x kz, `kernels` kernels over `cores` cores takes
// in KIP-SRAM when each core's share is packed in rows of twice the
// equivalent width, with kernel compression g; the factor adds the padding
// of compressed streams (1.05 for an uncompressed kernel).
double apmKernelNonIdealCacheBytes(const _am_perf_param *param, unsigned int kx, unsigned int ky,
                                   unsigned int kz, unsigned int kernels, unsigned int cores,
                                   double g) {
    if (!param || cores == 0)
        return 0.0;
    const _apm_hwbug_features *hw = apmHw();
    const double W = std::max(2.0 * hw->equivalent_kipsram_width_inbyte, 1.0);
    const double m = ceil(double(kernels) / cores);
    double size;
    if (param->depthwiseKernel) {
        size = ceil(ceil(g * kx * ky * m) / W) * W * cores;
    } else if (param->mergedDepthwise) {
        const double others = cores > 1 ? cores - 1 : 1;
        size = ceil(ceil(double(kx) * ky * kz) / W) * W +
               ceil(ceil(g * kz * ceil(double(kernels) / others)) / W) * W * others;
    } else {
        size = ceil(ceil(g * kx * ky * kz * m) / W) * W * cores;
    }
    return size * ((1.0 - std::min(g, 1.0)) * 0.19999999999999996 / 0.98 + 1.05);
}

double ComputeKernelNonIdealCache(const _am_perf_param *param, unsigned int a, unsigned int b,
                                  unsigned int c, unsigned int d, unsigned int e) {
    return param ? apmKernelNonIdealCacheBytes(param, a, b, c, d, e, param->coefCompression) : 0.0;
}

// Share of the kernel that stays cached in f bytes; out1 the cached bytes,
// out2 the ideal kernel size. A kernel of no bytes counts as fully cached.
double _calcKernelCachePercentage(const _am_perf_param *param, unsigned int a, unsigned int b,
                                  unsigned int c, unsigned int d, unsigned int e, unsigned int f,
                                  double *out1, double *out2) {
    if (!param)
        return 0.0;
    const _apm_hwbug_features *hw = apmHw();
    const double x = param->coefCompression;
    double ideal;
    if (param->depthwiseKernel)
        ideal = x * a * b * d;
    else if (param->mergedDepthwise)
        ideal = double(a) * b * c + double(c) * d * x;
    else
        ideal = double(a) * b * c * d * x;
    const double nonIdeal = ComputeKernelNonIdealCache(param, a, b, c, d, e);
    double divisor = ideal;
    if (hw->PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007) {
        divisor = (ideal <= double(f) && hw->Full_KERNEL_CACHE_INTERLEAVE_BUG_2033 != 1) ? ideal
                                                                                         : nonIdeal;
    }
    const double cached = divisor > 0.0 ? ideal * f / divisor : 0.0;
    if (out1)
        *out1 = cached;
    if (out2)
        *out2 = ideal;
    if (!(ideal > 0.0))
        return 1.0;
    return std::min(cached / ideal, 1.0);
}

float ImageIdealCacheByteSize(unsigned int a, unsigned int b, unsigned int c, unsigned int d,
                              unsigned int e, unsigned int f, unsigned int g, unsigned int h,
                              unsigned int l, unsigned int m, unsigned int o, unsigned int r) {
    return apmImageIdealBytes(a, b, c, d, e, f, g, h, l, m, o, r);
}
