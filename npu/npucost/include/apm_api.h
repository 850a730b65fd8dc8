/* libnpucost exported functions. Included by apm_model.h. */
#ifndef APM_API_H
#define APM_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide context; NULL when no model exists. */
extern _apm_context *pContext;
/* Log file path (CARCH_PRINT_PATH at load time), or NULL for the console. */
extern char *g_Print2FileName;

/* Creates the process-wide model for the chip that init names and returns
 * its handle (caller-owned, freed by DestroyAPModel). init receives the
 * defaults the model applies. An unknown chip gives a handle whose
 * chipRecord is NULL. */
_apm_model *CreateAPModel(_apm_init_param *init);
/* Releases the current context and the handle; safe without a context. */
void DestroyAPModel(_apm_model *model);
/* Replaces the live features by a copy of block (with the fields the model
 * keeps for itself unchanged) and re-derives the rates. */
int APMSetManualFeatures(const _apm_hwbug_features *block);
/* A copy of the live feature block (all zero without a usable model). */
_apm_hwbug_features APMGetBugFeatures(void);
/* Reselects the model generation of the current context. */
void PickHWModelingFunc(void);
/* Fills the generation function table of context. */
void initAPMFuncs(_apm_context *context);
/* Hands out the manual tile values, when present, and releases them. */
void UpdateManualParams(unsigned int *a, unsigned int *b, unsigned int *c, unsigned int *d,
                        unsigned int *e);

/* Cost entries: the result is the operation's total cycles, also stored in
 * bandwidth->totalCycles, or APM_COST_REFUSED. The caller zeroes bandwidth
 * and result first; for the convolution entries the head of the result
 * (before tileCases) is enough, as they write its whole detail area
 * themselves (zeros where they have no figure, the caller inputs kept), but
 * not when they refuse or stop above a limit. Ratios (coefNonZeroRatio,
 * imageNonZeroRatio) must lie in [0, 1], compressions be finite and not
 * negative; the convolution entry also needs a non-zero output tile and,
 * when given, a caller cache ratio in [0, 1] and a cache limit that is
 * finite and not negative. */
double APMCalcNNCycleCountBandWidth(_apm_model *model, _am_perf_param *param,
                                    _apm_out_bandwidth *bandwidth, _apm_out_result *result);
/* APMCalcNNCycleCountBandWidth for a caller that needs the cycles only while
 * they stay at or below limit (a search that would not take a dearer
 * candidate). Once the cycles are sure to pass limit, the call may stop and
 * return a lower bound of them above limit (also in bandwidth->totalCycles);
 * the records then hold partial figures. A result at or below limit is the
 * full one. A pre-ninth-generation convolution may stop after its compute
 * or after its DDR figures; the other generations never stop. */
double APMCalcNNCycleCountBandWidthWithin(_apm_model *model, _am_perf_param *param,
                                          _apm_out_bandwidth *bandwidth, _apm_out_result *result,
                                          double limit);
/* The cache space (cacheSpaceParam) from which the latest
 * APMCalcNNCycleCountBandWidth call of this thread (or ...Within call) gives
 * one answer: made again with any space at or above it (and the same limit),
 * the call gives the same cycles, bandwidth and result (or stops alike, with
 * the same lower bound). The call's own answer is that one only when its
 * space is at or above the bound: below it the kernel and image keep less of
 * the cache, so a larger space may cost less, and a stop there may not hold
 * for a space above the bound. HUGE_VAL when the generation's rules do not
 * tell (or the call was refused). */
double APMCacheSpaceBound(void);
/* APMCalcNNCycleCountBandWidthWithin for a caller that reads only the
 * cycles, the bandwidth record and the cache-space bound (a search that
 * costs the candidate it takes again in full): the same cycles (the same
 * lower bound after a stop), bandwidth record and bound, the bound also
 * returned in *spaceBound when spaceBound is not NULL. The result is read
 * for its caller inputs (callerCarry, callerLimit, callerRatio): a
 * pre-ninth-generation convolution leaves the whole result as it was; under
 * the other generations' rules it is written as by the full entry. Refuses
 * what the full entry refuses. */
double APMCalcNNCycleCountWithinLean(_apm_model *model, _am_perf_param *param,
                                     _apm_out_bandwidth *bandwidth, _apm_out_result *result,
                                     double limit, double *spaceBound);
double APMCalcTPCycleCountCore(_apm_model *model, _am_perf_param *param,
                               _apm_out_bandwidth *bandwidth, _apm_out_result *result);
/* Shader operation: the larger transfer of in and out plus a fixed cost, on
 * every generation; model and param are not read. */
double APMCalcSHCycleCountBandWidth(_apm_model *model, _am_perf_param *param, const _inInfo *in,
                                    const _outInfo *out, _apm_out_bandwidth *bandwidth,
                                    _apm_out_result *result);
double APMNNTransposeCycleCountBandWidth(_apm_model *model, _am_perf_param *param,
                                         const _inInfo *in, const _outInfo *out,
                                         _apm_out_bandwidth *bandwidth, _apm_out_result *result);

/* Tiling rules of the current model generation. */
unsigned int APMCalcImageInterleaveMode(unsigned int a, unsigned int b, unsigned int c,
                                        unsigned int d, unsigned int e);
unsigned int APMCalcNumOfKernel(unsigned int p1, unsigned int p2, unsigned int p3, unsigned int p4,
                                unsigned int p5, unsigned int p6, unsigned int p7, unsigned int p8,
                                unsigned int p9, unsigned int p10, unsigned int p11,
                                unsigned int p12, unsigned int p13, unsigned int p14,
                                unsigned int p15, unsigned int p16, int p17, int p18, int p19,
                                int p20, int p21, unsigned int p22, unsigned int p23);
/* Kernel cache share of the latest cost call's operation for kernel
 * kx*ky*kz, kernels, cores and cacheBytes of cache; out1 gets the cached
 * bytes and out2 the ideal kernel size. */
double APMCalcKernelCachePercentage(unsigned int kx, unsigned int ky, unsigned int kz,
                                    unsigned int kernels, unsigned int cores,
                                    unsigned int cacheBytes, double *out1, double *out2);
float APMCalcImageIdealCacheInPixel(unsigned int tileX, unsigned int tileY, unsigned int kx,
                                    unsigned int ky, unsigned int depth, unsigned int extraX,
                                    unsigned int extraY, unsigned int padX, unsigned int padY,
                                    unsigned int limitX, unsigned int limitY, unsigned int bits);
unsigned int isInterleavedMode(unsigned int enable, unsigned int sizeA, unsigned int sizeB,
                               unsigned int opCode, unsigned int c, unsigned int d);

/* Ninth-generation conditions: the fast three-wide dot product (enable set,
 * kernel width a multiple of 3, 8-bit data, no disable, and depth-wise or a
 * kernel of at least 7 elements on chips with the fix), the 1x1 reshape of
 * a working context, and a 1x1 convolution. */
typedef struct _amp_context_internal _amp_context_internal;
bool archPerfFastXDP3(unsigned int enable, unsigned int kernelX, unsigned int kernelY,
                      unsigned int dataBits, unsigned int depthwise, unsigned int disable);
bool conv1x1_HW_reshape_is_applied(const _amp_context_internal *ctx, unsigned int tileX);
bool is_conv1x1(const _amp_context_internal *ctx);

unsigned int archGetFlagBits(unsigned int word, unsigned int n);
unsigned int archSetFlagBits(unsigned int word, unsigned int n, unsigned int on);

/* Leveled print: 0 silent (returns -1), 1 and 2 standard output, 3 and
 * above standard error; everything to g_Print2FileName when it is set. */
int archPRINT(unsigned int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void dump_bug_features(const _apm_hwbug_features *block);

#ifdef __cplusplus
}
#endif

#endif
