// Test control of the recording fake of libnpucost: the same fourteen
// entries the planner calls, each recorded with its arguments, with costs
// and tiling answers scripted by the test.
#ifndef NPUCOST_FAKE_H
#define NPUCOST_FAKE_H

#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include "apm_model.h"

namespace npucost_fake {

// One recorded call. `param` holds the caller's parameter block for the
// four cost entries; `args` the scalar arguments of the tiling rules.
struct Call {
    std::string entry;
    _am_perf_param param;
    _inInfo in, out;
    std::vector<unsigned int> args;
    double limit = HUGE_VAL; // of an NN cost call: the cycles the caller needs at most
    bool lean = false;       // an NN cost call for the cycles, bandwidth and bound only
};

// Cost of a convolution, tensor, shader or transpose call: returns the
// cycles and may fill bandwidth and result.
using CostFn =
    std::function<double(const _am_perf_param &, _apm_out_bandwidth *, _apm_out_result *)>;

struct Script {
    CostFn nnCost;             // default: 1000 cycles, 100 bytes read and written
    CostFn tpCost;             // default: 500 cycles
    CostFn shCost;             // default: 300 cycles
    CostFn transposeCost;      // default: 700 cycles
    unsigned int kernels = 16; // APMCalcNumOfKernel
    // APMCalcNumOfKernel by its arguments, in place of `kernels` when set.
    std::function<unsigned int(const std::vector<unsigned int> &)> kernelsOf;
    unsigned int interleave = 1;
    unsigned int interleaved = 0; // isInterleavedMode
    float idealCache = 0.0f;
    double cachePercentage = 0.0, cacheOut1 = 0.0, cacheOut2 = 0.0;
    double spaceBound = HUGE_VAL; // APMCacheSpaceBound
};

// Clears the log and restores the default script.
void reset();
// Clears the log only.
void clearCalls();
Script &script();
const std::vector<Call> &calls();
// Calls of one entry, in order.
std::vector<Call> callsOf(const std::string &entry);
// The creation block of the latest CreateAPModel call.
const _apm_init_param &lastInit();
// Everything archPRINT was given, at any level.
const std::string &printed();

} // namespace npucost_fake

#endif
