// Pre-ninth-generation NN transpose: the cycles follow the input size and
// the traffic follows where the input and the output live.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "apm_internal.h"

// X * Y * Z * bits / 8, rounded toward zero. Sizes beyond the 32-bit signed
// range are held at its maximum instead of wrapping to a negative count.
int32_t apmTensorBytes(const _inInfo *t) {
    if (!t)
        return 0;
    // The product is formed in double first, so the range test on it cannot itself overflow.
    const double v = double(t->x) * t->y * t->z * t->bitsPerElement / 8.0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    // Past the test the bit product is below 2^34, so the result fits int32_t. A size of 3 x 1 x 1
    // at 4 bits is 12 bits and gives 1 byte.
    return int32_t(int64_t(t->x) * t->y * t->z * t->bitsPerElement / 8);
}

uint32_t ReadBandWidthTrsp(const _inInfo *in) {
    return uint32_t(apmTensorBytes(in));
}
uint32_t KIPSRAMRDBandWidthTrsp(const _inInfo *in) {
    return uint32_t(apmTensorBytes(in));
}
uint32_t WriteBandWidthTrsp(const _outInfo *out) {
    return uint32_t(apmTensorBytes(out));
}
// Bytes are dropped only for an input at location 2; a null input passes them through unchanged.
uint32_t KIPSRAMWRBandWidthTrsp(uint32_t bytes, const _inInfo *in) {
    return (in && in->location == 2) ? 0u : bytes;
}
// A started 64-byte unit costs a full cycle: 65 bytes give 2, 0 bytes give 0.
int32_t ReadCycleCountTrsp(uint32_t bytes) {
    return int32_t(ceilf(float(bytes) / 64.0f));
}
uint32_t ComputeCycleCountTrsp(const _inInfo *in) {
    return uint32_t(ceilf(float(apmTensorBytes(in)) / 16.0f));
}
// Unlike ComputeCycleCountTrsp this keeps the fraction of a cycle: 10 * 1 * 1 * 8 bits are 10
// bytes, or 0.625.
double ComputeCycleCountTranspose(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return double((a * b * c * d) >> 3) / 16.0;
}

namespace {
// Bytes per path. One transfer can count in several fields, since DDR and AXI-SRAM traffic also
// crosses the bus, while KIP-SRAM traffic does not.
struct Traffic {
    double ddrRead, imageDdrRead, busRead, sramRead, kipRead;
    double ddrWrite, busWrite, sramWrite, kipWrite;
};
} // namespace

// Traffic of a transpose of `bytes` input bytes from inLoc to outLoc.
void processBWCC(const _amp_context_internal *work, uint32_t bytes, uint32_t outBytes,
                 unsigned int inLoc, unsigned int outLoc, _cycleCount *rec, _apm_out_bandwidth *bw,
                 _apm_out_result *result) {
    // Both outputs are cleared here but rec is not: without a model its cycles stay as the caller
    // left them, so the caller must zero it.
    memset(bw, 0, sizeof(*bw));
    memset(result, 0, sizeof(*result));
    const _apm_hwbug_features *hw = apmHw();
    const _apm_model *model = pContext ? pContext->model : nullptr;
    Traffic t{};
    switch (inLoc) {
    case 0:
        t.ddrRead = t.imageDdrRead = t.busRead = bytes;
        break;
    case 1:
        t.sramRead = t.busRead = bytes;
        break;
    case 2:
        t.kipRead = bytes;
        break;
    default:
        break;
    }
    // Added for every input location, and after the switch because its cases assign rather than
    // add. 1000 bytes from DDR give a ddrRead of 1128, while imageDdrRead stays at 1000.
    t.ddrRead += 128.0;
    t.busRead += 128.0;
    if (apmInit()->SPECIFIED_DDR_BW_LIMIT_BY_BURST)
        result->burstBytes[APM_BURST_READ_128][0] += 128.0;
    switch (outLoc) {
    case 0:
        t.ddrWrite = t.busWrite = outBytes;
        break;
    case 1:
        t.sramWrite = t.busWrite = outBytes;
        break;
    case 2:
        t.kipWrite = outBytes;
        break;
    default:
        break;
    }
    if (model) {
        // A share count of 0 acts as 1, which keeps n at least 1. It divides the DDR and AXI-SRAM
        // rates only; the bus and KIP-SRAM rates are not shared out.
        const double n = double(work->p.shareCountA ? work->p.shareCountA : 1) *
                         (work->p.shareCountB ? work->p.shareCountB : 1);
        // The flag doubles the rate of a single direction, while the total below uses twice the
        // width either way. With a width of 64, each direction gets 64 or 128 and the total gets
        // 128.
        const double kipW =
            double(hw->equivalent_kipsram_width_inbyte) * (hw->singlePortKipSram ? 2.0 : 1.0);
        double *c = rec->cc;
        c[CC_DDR_RD] = apmRateDiv(t.ddrRead, model->ddrReadCap / n);
        c[CC_DDR_WR] = apmRateDiv(t.ddrWrite, model->ddrWriteCap / n);
        c[CC_DDR_TOTAL] = apmRateDiv(t.ddrRead + t.ddrWrite, model->ddrTotalCap / n);
        c[CC_AXISRAM_RD] = apmRateDiv(t.sramRead, model->axiSramReadCap / n);
        c[CC_AXISRAM_WR] = apmRateDiv(t.sramWrite, model->axiSramReadCap / n);
        c[CC_AXISRAM_TOTAL] = apmRateDiv(t.sramRead + t.sramWrite, model->axiSramReadCap / n);
        c[CC_AXIBUS_RD] = apmRateDiv(t.busRead, model->AXIBusReadBandWidthLimit);
        c[CC_AXIBUS_WR] = apmRateDiv(t.busWrite, model->AXIBusWriteBandWidthLimit);
        c[CC_AXIBUS_TOTAL] = apmRateDiv(t.busRead + t.busWrite, model->AXIBusTotalBandWidthLimit);
        c[CC_KIP_RD] = apmRateDiv(t.kipRead, kipW);
        c[CC_KIP_WR] = apmRateDiv(t.kipWrite, kipW);
        c[CC_KIP_TOTAL] =
            apmRateDiv(t.kipRead + t.kipWrite, 2.0 * hw->equivalent_kipsram_width_inbyte);
        c[CC_IMAGE_RD] = apmRateDiv(t.imageDdrRead, hw->inImageReadBWInBytePerCycle);
    }
    // Byte counts are reported even without a model. KIP-SRAM bytes have no field set here and
    // show up only as cycles in rec.
    bw->ddrReadBytes = t.ddrRead;
    bw->ddrWriteBytes = t.ddrWrite;
    bw->axiReadBytes = t.busRead;
    bw->axiWriteBytes = t.busWrite;
    bw->axiSramReadBytes = t.sramRead;
    bw->axiSramWriteBytes = t.sramWrite;
    bw->inImageDdrReadBytes = t.imageDdrRead;
}

double NNTransposeCycleCount(_amp_context_internal *work, const _inInfo *in, const _outInfo *out,
                             _apm_out_bandwidth *bw, _apm_out_result *result) {
    memset(bw, 0, sizeof(*bw));
    memset(result, 0, sizeof(*result));
    const int32_t inBytes = apmTensorBytes(in);
    const int32_t outBytes = apmTensorBytes(out);
    // The returned count depends on the input size alone; locations and output size affect only
    // the traffic results.
    const double total = double(uint32_t(ceilf(float(inBytes) / 16.0f)));
    _cycleCount rec;
    memset(&rec, 0, sizeof(rec));
    // Location 3 matches no case in processBWCC, so a missing tensor adds no bytes of its own and
    // only the fixed 128 read bytes remain.
    processBWCC(work, uint32_t(inBytes), uint32_t(outBytes), in ? in->location : 3u,
                out ? out->location : 3u, &rec, bw, result);
    calcBottleNeckNNCycleCount(&rec);
    return total;
}
