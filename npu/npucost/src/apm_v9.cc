// Ninth-generation rule table. The convolution core, the transpose and the
// kernel-cache rule of this generation are not available yet: their slots
// refuse the call instead of pricing it with the older rules.
#include "apm_internal.h"

namespace {

constexpr char kNotAvailable[] = "ninth-generation rule not available";

double refuseNNCore(_amp_context_internal *, unsigned int, unsigned int, unsigned int, unsigned int,
                    unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                    unsigned int, unsigned int, unsigned int, unsigned int, _apm_pooling_info,
                    double, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                    unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                    unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                    unsigned int, unsigned int, unsigned int, const float *, float, unsigned int,
                    unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                    unsigned int, unsigned int, unsigned int, _apm_out_bandwidth *bandwidth,
                    _apm_out_result *) {
    return apmRefuse(bandwidth, "NNCycleCountCore_V9", kNotAvailable);
}

double refuseTranspose(_amp_context_internal *, const _inInfo *, const _outInfo *,
                       _apm_out_bandwidth *bandwidth, _apm_out_result *) {
    return apmRefuse(bandwidth, "NNTransposeCycleCount_V9", kNotAvailable);
}

unsigned int refuseInterleave(unsigned int, unsigned int, unsigned int, unsigned int,
                              unsigned int) {
    apmRefuse(nullptr, "_calcImageInterleaveMode_V9", kNotAvailable);
    return 0;
}

double refuseKernelCache(const _am_perf_param *, unsigned int, unsigned int, unsigned int,
                         unsigned int, unsigned int, unsigned int, double *out1, double *out2) {
    if (out1)
        *out1 = 0.0;
    if (out2)
        *out2 = 0.0;
    return apmRefuse(nullptr, "_calcKernelCachePercentage_V9", kNotAvailable);
}

} // namespace

// The ideal image cache size of this generation is the older rule.
const _apm_model_funcs apmV9Funcs = {
    refuseNNCore, refuseTranspose, ImageIdealCacheByteSize, refuseInterleave, refuseKernelCache,
};

unsigned int apmNumOfKernelV9(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                              unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                              unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                              unsigned int, int, int, int, int, int, unsigned int, unsigned int) {
    apmRefuse(nullptr, "_calcNumOfKernel_V9", kNotAvailable);
    return 0;
}
