// Ninth-generation rule table.
#include "v9/apm_v9.h"

// The ideal image cache size of this generation is the older rule.
const _apm_model_funcs apmV9Funcs = {
    NNCycleCountCore_V9,
    NNTransposeCycleCount_V9,
    ImageIdealCacheByteSize,
    apmv9::_calcImageInterleaveMode_V9,
    apmv9::_calcKernelCachePercentage_V9,
};

// Forwards to the namespaced rule under a global name. The arguments must keep the exact order of
// _calcNumOfKernel_V9: p17 to p21 are signed and the others unsigned, but integers convert
// silently, so the compiler would accept two swapped arguments and the kernel count would change
// unnoticed.
unsigned int apmNumOfKernelV9(unsigned int p1, unsigned int p2, unsigned int p3, unsigned int p4,
                              unsigned int p5, unsigned int p6, unsigned int p7, unsigned int p8,
                              unsigned int p9, unsigned int p10, unsigned int p11, unsigned int p12,
                              unsigned int p13, unsigned int p14, unsigned int p15,
                              unsigned int p16, int p17, int p18, int p19, int p20, int p21,
                              unsigned int p22, unsigned int p23) {
    return apmv9::_calcNumOfKernel_V9(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14,
                                      p15, p16, p17, p18, p19, p20, p21, p22, p23);
}
