// Shader operation cost (every generation): the operation is bound by its
// transfers, the larger of the input and output transfer times plus a fixed
// start cost.
#include <algorithm>

#include "apm_internal.h"

namespace {

enum Location : unsigned int { kDdr = 0, kAxiSram = 1, kKipSram = 2 };

constexpr double kShaderStartCycles = 500.0;

// Bytes of a tensor: x * y * z * (bits / 8), in doubles so that no size
// wraps.
double shaderBytes(const _inInfo *t) {
    return double(t->x) * t->y * t->z * double(t->bitsPerElement >> 3);
}

// Bytes per cycle of one transfer at a location; output selects the DDR
// write cap.
double transferRate(unsigned int location, bool output) {
    const _apm_hwbug_features *hw = apmHw();
    const _apm_model *m = pContext->model;
    switch (location) {
    case kKipSram:
        return double(hw->equivalent_kipsram_width_inbyte) * (hw->singlePortKipSram ? 2.0 : 1.0);
    case kAxiSram:
        return m->axiSramReadCap;
    case kDdr:
        return output ? m->ddrWriteCap : m->ddrReadCap;
    default:
        return 1.0;
    }
}

// Bytes per cycle when input and output share one location.
double sharedRate(unsigned int location) {
    const _apm_hwbug_features *hw = apmHw();
    const _apm_model *m = pContext->model;
    switch (location) {
    case kKipSram:
        return 2.0 * hw->equivalent_kipsram_width_inbyte;
    case kAxiSram:
        return m->axiSramReadCap;
    case kDdr:
        return m->ddrTotalCap;
    default:
        return 1.0;
    }
}

} // namespace

double SHCycleCountCore_V9(const _amp_context_internal *, const _inInfo *in, const _outInfo *out,
                           _apm_out_bandwidth *bw) {
    const double inBytes = shaderBytes(in), outBytes = shaderBytes(out);
    const double inCycles = apmRateDiv(inBytes, transferRate(in->location, false));
    const double outCycles = apmRateDiv(outBytes, transferRate(out->location, true));
    const double both = in->location == out->location
                            ? apmRateDiv(inBytes + outBytes, sharedRate(in->location))
                            : 0.0;
    bw->ddrReadBytes = in->location == kDdr ? inBytes : 0.0;
    bw->ddrWriteBytes = out->location == kDdr ? outBytes : 0.0;
    bw->axiSramReadBytes = in->location == kAxiSram ? inBytes : 0.0;
    bw->axiSramWriteBytes = out->location == kAxiSram ? outBytes : 0.0;
    const double total = std::max({inCycles, outCycles, both}) + kShaderStartCycles;
    bw->totalCycles = total;
    return total;
}
