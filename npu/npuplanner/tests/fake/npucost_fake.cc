// Recording fake of libnpucost (see npucost_fake.h).
#include "npucost_fake.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace npucost_fake {
namespace {

// Stands in for the cost library behind its C entry points: an entry typically logs a Call, then
// answers from the test's Script or a fixed default. Log, script, last creation block and printed
// text share one State object, which the npucost_fake accessors expose and reset() returns to its
// starting values. The cost entries copy the caller's parameters into the log before they go
// through cost(), which runs the scripted function or takes the default cycles. Nothing is locked,
// so calls must come from one thread at a time.
struct State {
    Script script;
    std::vector<Call> calls;
    _apm_init_param init;
    std::string printed;
};

// Built on first use, so an entry called during another file's static initialisation still finds
// it ready.
State &state() {
    static State s;
    return s;
}

// The library's plain structs are zeroed because Call gives them no initial value. The returned
// reference points into the log's vector and holds only until the next call is recorded or the log
// is cleared.
Call &record(const char *entry) {
    Call c;
    memset(&c.param, 0, sizeof(c.param));
    memset(&c.in, 0, sizeof(c.in));
    memset(&c.out, 0, sizeof(c.out));
    c.entry = entry;
    state().calls.push_back(c);
    return state().calls.back();
}

// Without a scripted function, a shader call yields 300 cycles, 100 bytes each way and totalCycles
// 300. With one, the byte counts are whatever that function wrote.
double cost(const CostFn &fn, double fallback, const _am_perf_param &p, _apm_out_bandwidth *bw,
            _apm_out_result *r) {
    const double cycles = fn ? fn(p, bw, r) : fallback;
    if (!fn && bw) {
        bw->ddrReadBytes = 100.0;
        bw->ddrWriteBytes = 100.0;
    }
    // Set after the scripted function has run, so a totalCycles it wrote is replaced and the block
    // agrees with the returned cycles.
    if (bw)
        bw->totalCycles = cycles;
    return cycles;
}

// The convolution entries clear the result's detail area themselves, the
// caller's three inputs kept.
void resetDetail(_apm_out_result *r) {
    // Saved before the clear, which runs from tileCases to the end of the struct; members ahead of
    // tileCases are not touched.
    const double carry = r->callerCarry, limit = r->callerLimit, ratio = r->callerRatio;
    memset(r->tileCases, 0, sizeof(*r) - offsetof(_apm_out_result, tileCases));
    r->callerCarry = carry;
    r->callerLimit = limit;
    r->callerRatio = ratio;
}

} // namespace

// Assigning a fresh Script drops the test's functions and brings back defaults such as 16 kernels.
// The object stays in place, so a reference from script() remains valid.
void reset() {
    state().script = Script();
    state().calls.clear();
    state().printed.clear();
    memset(&state().init, 0, sizeof(state().init));
}
void clearCalls() {
    state().calls.clear();
}
Script &script() {
    return state().script;
}
const std::vector<Call> &calls() {
    return state().calls;
}
// Returns copies, which outlive clearCalls(). Limited and lean NN calls are found under
// APMCalcNNCycleCountBandWidth, told apart by their limit and lean fields.
std::vector<Call> callsOf(const std::string &entry) {
    std::vector<Call> out;
    for (const Call &c : state().calls)
        if (c.entry == entry)
            out.push_back(c);
    return out;
}
const _apm_init_param &lastInit() {
    return state().init;
}
const std::string &printed() {
    return state().printed;
}

} // namespace npucost_fake

using namespace npucost_fake;

extern "C" {

// The creation block is copied, so the caller may change or drop it afterwards; a null one is
// logged but leaves lastInit() as it was. The model is zeroed memory that DestroyAPModel() frees.
_apm_model *CreateAPModel(_apm_init_param *init) {
    record("CreateAPModel");
    if (init)
        state().init = *init;
    return static_cast<_apm_model *>(calloc(1, sizeof(_apm_model)));
}

void DestroyAPModel(_apm_model *model) {
    record("DestroyAPModel");
    free(model);
}

int APMSetManualFeatures(const _apm_hwbug_features *) {
    record("APMSetManualFeatures");
    return 0;
}

// param and result must not be null, while bw may be. The detail area is cleared before cost(), so
// what the scripted function writes there reaches the caller.
double APMCalcNNCycleCountBandWidth(_apm_model *, _am_perf_param *param, _apm_out_bandwidth *bw,
                                    _apm_out_result *result) {
    Call &c = record("APMCalcNNCycleCountBandWidth");
    c.param = *param;
    resetDetail(result);
    return cost(state().script.nnCost, 1000.0, *param, bw, result);
}

// An NN cost call with its limit noted; never stops early, so every result
// is the full one.
double APMCalcNNCycleCountBandWidthWithin(_apm_model *, _am_perf_param *param,
                                          _apm_out_bandwidth *bw, _apm_out_result *result,
                                          double limit) {
    // Logged under the plain entry's name, so a test counts NN calls the same way whichever
    // variant the planner picks.
    Call &c = record("APMCalcNNCycleCountBandWidth");
    c.param = *param;
    c.limit = limit;
    resetDetail(result);
    return cost(state().script.nnCost, 1000.0, *param, bw, result);
}

// The lean call as the limited one (noted as an NN cost call, lean), on a
// copy of the result (the caller's is left as it was), with the scripted
// cache-space bound as the cost leaves it.
double APMCalcNNCycleCountWithinLean(_apm_model *, _am_perf_param *param, _apm_out_bandwidth *bw,
                                     _apm_out_result *result, double limit, double *spaceBound) {
    Call &c = record("APMCalcNNCycleCountBandWidth");
    c.param = *param;
    c.limit = limit;
    c.lean = true;
    _apm_out_result copy = *result;
    resetDetail(&copy);
    const double cycles = cost(state().script.nnCost, 1000.0, *param, bw, &copy);
    // Read after cost(), so an nnCost that changes script().spaceBound decides the bound of this
    // very call.
    if (spaceBound)
        *spaceBound = state().script.spaceBound;
    return cycles;
}

// Unlike the convolution entries, this one passes the result on uncleared, so old detail stays
// unless tpCost overwrites it.
double APMCalcTPCycleCountCore(_apm_model *, _am_perf_param *param, _apm_out_bandwidth *bw,
                               _apm_out_result *result) {
    Call &c = record("APMCalcTPCycleCountCore");
    c.param = *param;
    return cost(state().script.tpCost, 500.0, *param, bw, result);
}

// in and out are copied into the log without a check and must not be null.
double APMCalcSHCycleCountBandWidth(_apm_model *, _am_perf_param *param, const _inInfo *in,
                                    const _outInfo *out, _apm_out_bandwidth *bw,
                                    _apm_out_result *result) {
    Call &c = record("APMCalcSHCycleCountBandWidth");
    c.param = *param;
    c.in = *in;
    c.out = *out;
    return cost(state().script.shCost, 300.0, *param, bw, result);
}

double APMNNTransposeCycleCountBandWidth(_apm_model *, _am_perf_param *param, const _inInfo *in,
                                         const _outInfo *out, _apm_out_bandwidth *bw,
                                         _apm_out_result *result) {
    Call &c = record("APMNNTransposeCycleCountBandWidth");
    c.param = *param;
    c.in = *in;
    c.out = *out;
    return cost(state().script.transposeCost, 700.0, *param, bw, result);
}

unsigned int APMCalcImageInterleaveMode(unsigned int a, unsigned int b, unsigned int c,
                                        unsigned int d, unsigned int e) {
    record("APMCalcImageInterleaveMode").args = {a, b, c, d, e};
    return state().script.interleave;
}

unsigned int APMCalcNumOfKernel(unsigned int p1, unsigned int p2, unsigned int p3, unsigned int p4,
                                unsigned int p5, unsigned int p6, unsigned int p7, unsigned int p8,
                                unsigned int p9, unsigned int p10, unsigned int p11,
                                unsigned int p12, unsigned int p13, unsigned int p14,
                                unsigned int p15, unsigned int p16, int p17, int p18, int p19,
                                int p20, int p21, unsigned int p22, unsigned int p23) {
    Call &c = record("APMCalcNumOfKernel");
    // Argument pN lands at index N-1. The signed p17 to p21 are stored as unsigned, so a p17 of -1
    // is logged as 4294967295 at index 16.
    c.args = {p1,
              p2,
              p3,
              p4,
              p5,
              p6,
              p7,
              p8,
              p9,
              p10,
              p11,
              p12,
              p13,
              p14,
              p15,
              p16,
              unsigned(p17),
              unsigned(p18),
              unsigned(p19),
              unsigned(p20),
              unsigned(p21),
              p22,
              p23};
    const Script &s = state().script;
    // kernelsOf reads the arguments straight from the log entry, so it must not record further
    // calls or clear the log while using them.
    return s.kernelsOf ? s.kernelsOf(c.args) : s.kernels;
}

// Both outputs are written on every call and must not be null.
double APMCalcKernelCachePercentage(unsigned int kx, unsigned int ky, unsigned int kz,
                                    unsigned int kernels, unsigned int cores,
                                    unsigned int cacheBytes, double *out1, double *out2) {
    record("APMCalcKernelCachePercentage").args = {kx, ky, kz, kernels, cores, cacheBytes};
    *out1 = state().script.cacheOut1;
    *out2 = state().script.cacheOut2;
    return state().script.cachePercentage;
}

// As scripted (not a call the tests follow).
double APMCacheSpaceBound(void) {
    return state().script.spaceBound;
}

float APMCalcImageIdealCacheInPixel(unsigned int tileX, unsigned int tileY, unsigned int kx,
                                    unsigned int ky, unsigned int depth, unsigned int extraX,
                                    unsigned int extraY, unsigned int padX, unsigned int padY,
                                    unsigned int limitX, unsigned int limitY, unsigned int bits) {
    record("APMCalcImageIdealCacheInPixel").args = {tileX,  tileY, kx,   ky,     depth,  extraX,
                                                    extraY, padX,  padY, limitX, limitY, bits};
    return state().script.idealCache;
}

unsigned int isInterleavedMode(unsigned int enable, unsigned int sizeA, unsigned int sizeB,
                               unsigned int opCode, unsigned int c, unsigned int d) {
    record("isInterleavedMode").args = {enable, sizeA, sizeB, opCode, c, d};
    return state().script.interleaved;
}

// Computed, not scripted: word 10 gives 1 for n = 3 and 0 for n = 2. n must be below 32, the width
// of the word.
unsigned int archGetFlagBits(unsigned int word, unsigned int n) {
    record("archGetFlagBits").args = {word, n};
    return (word >> n) & 1u;
}

// Text is kept at every level, cut to 1,023 characters per call; the level only decides the return
// value, -1 for level 0.
int archPRINT(unsigned int level, const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    state().printed += text;
    return level ? 0 : -1;
}

} // extern "C"
