// Ninth-generation rule table. Until the ninth-generation rules are built,
// this generation is costed with the pre-ninth-generation rules.
#include "apm_internal.h"

const _apm_model_funcs apmV9Funcs = {
    NNCycleCountCore,         NNTransposeCycleCount,      ImageIdealCacheByteSize,
    _calcImageInterleaveMode, _calcKernelCachePercentage,
};

unsigned int apmNumOfKernelV9(unsigned int p1, unsigned int p2, unsigned int p3, unsigned int p4,
                              unsigned int p5, unsigned int p6, unsigned int p7, unsigned int p8,
                              unsigned int p9, unsigned int p10, unsigned int p11, unsigned int p12,
                              unsigned int p13, unsigned int p14, unsigned int p15,
                              unsigned int p16, int p17, int p18, int p19, int p20, int p21,
                              unsigned int, unsigned int) {
    return _calcNumOfKernel(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16,
                            p17, p18, p19, p20, p21);
}
