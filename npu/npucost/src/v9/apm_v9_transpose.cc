// Ninth-generation NN transpose: one read of the input tensor, one write of
// the output tensor, the channel-interleaving crossbar, and the bottleneck
// of the resulting components.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "apm_v9.h"

namespace {

// One row of the crossbar table: the input is read in blocks of readBlock bytes and written in
// blocks of writeBlock bytes, and factor x readBlock is the byte count that apmV9TransposeCycles
// spreads over the lanes for each pair of blocks.
struct Interleave {
    double factor;
    uint32_t readBlock, writeBlock;
};

// Channel interleave by input element group size g.
Interleave interleaveOf(uint32_t g) {
    switch (g) {
    case 0:
    case 1:
        return {16.0, 16, 16};
    case 2:
        return {16.0, 32, 32};
    case 3:
        return {16.0, 24, 48};
    case 4:
        return {16.0, 32, 64};
    case 5:
        return {8.0, 40, 40};
    case 6:
        return {8.0, 48, 48};
    case 7:
        return {4.0, 56, 28};
    case 8:
        return {4.0, 64, 32};
    default:
        // Blocks hold whole groups from here on, so the group size cancels out of the block count:
        // g = 12 with 10 elements a row gives ceil(120 / 48) = 3, the same as ceil(10 / 4).
        if (g <= 16)
            return {4.0, 4 * g, 4 * g};
        if (g <= 32)
            return {2.0, 2 * g, 2 * g};
        return {1.0, g, g};
    }
}

enum Location : unsigned int { kDdr = 0, kAxiSram = 1, kKipSram = 2 };

} // namespace

// cycles = output depth x ceil(g x in width / Br) x ceil(g x out width / Bw)
// x ceil(F x Br / lanes); a crossbar without lanes moves one byte a cycle.
double apmV9TransposeCycles(const _inInfo *in, const _outInfo *out) {
    const _apm_hwbug_features *hw = apmHw();
    const uint32_t g = in->elementWordSize;
    const Interleave il = interleaveOf(g);
    // The cast to double comes first, so the product cannot wrap at 32 bits and the division keeps
    // the fraction that ceil rounds up.
    const double a = ceil(double(g) * in->x / il.readBlock);
    const double b = ceil(double(g) * out->x / il.writeBlock);
    double lanes;
    if (g >= 32) {
        lanes = hw->PHYSICAL_KIP_SRAM_WIDTH_IN_BYTE >> 2;
    } else {
        const double perSegment = g == 1 ? std::min(hw->in_lines_per_cycle, 2u) : g;
        // Below 32-byte groups the crossbar never gets more than 16 lanes, however many segments
        // it moves per cycle.
        lanes = std::min(perSegment * hw->XBAR_Segment_Per_Cycle, 16.0);
    }
    // Keeps the divisor below at one or more when the chip row leaves the crossbar fields at zero.
    lanes = std::max(lanes, 1.0);
    // With g = 1 and a single lane this is 16 x 16 / 1 = 256 cycles; a tensor 8 wide and 4 deep
    // needs one block each way, so it costs 4 x 1 x 1 x 256 = 1024.
    const double c = ceil(il.factor * il.readBlock / lanes);
    return double(out->z) * a * b * c;
}

// Turns both tensors into byte counts per memory path, divides each count by the rate of its path,
// and returns the bottleneck of those cycles and the crossbar's. Both output records are cleared
// first, so nothing the caller stored in them survives.
double NNTransposeCycleCount_V9(_amp_context_internal *work, const _inInfo *in, const _outInfo *out,
                                _apm_out_bandwidth *bw, _apm_out_result *result) {
    memset(bw, 0, sizeof(*bw));
    memset(result, 0, sizeof(*result));
    // A transpose runs alone: nothing shares its memory paths.
    work->p.shareCountA = work->p.shareCountB = 1;
    const _apm_hwbug_features *hw = apmHw();
    const _apm_init_param *init = apmInit();
    const _apm_model *model = pContext->model;
    const uint32_t ddrBurst = init->kipDDRBurstSize ? init->kipDDRBurstSize : 64;
    const uint32_t inGroup = std::max(in->elementWordSize, 1u);
    const uint32_t outGroup = std::max(out->elementWordSize, 1u);

    // Traffic.
    const uint32_t inBurst =
        in->location == kAxiSram && init->minAxiBurstSize ? init->minAxiBurstSize : ddrBurst;
    const uint32_t inRow = inGroup * in->x;
    // The read is priced for one plane and multiplied by the depth. An unset stride or slice means
    // densely packed data: 8 one-byte elements by 8 rows give a stride of 8 and a slice of 64.
    const double R = double(in->z) *
                     apmv9::Tile3DImageSingleReadBW(work, inRow, in->y, 1, 1, 1, inRow, in->y,
                                                    in->stride ? in->stride : inRow, 1.0, inBurst,
                                                    8, in->slice ? in->slice : inRow * in->y);
    const uint32_t outRow = outGroup * out->x;
    const apmv9::WriteGeometry geometry{outRow, out->y,      outRow,     out->y,       out->z,
                                        8,      out->stride, out->slice, out->location};
    // Not multiplied by the depth as the read is, because the geometry already carries out->z.
    const double Wb = apmv9::WriteBandWidth(work, geometry, 1.0, 0);
    const double transpose = apmV9TransposeCycles(in, out);

    double ddrRead = 0.0, imageRead = 0.0, busRead = 0.0, sramRead = 0.0, kipRead = 0.0;
    switch (in->location) {
    case kDdr:
        ddrRead = busRead = imageRead = R;
        break;
    case kAxiSram:
        sramRead = busRead = R;
        break;
    case kKipSram:
        kipRead = R;
        break;
    // An unknown location adds no tensor traffic, so only the fixed bytes added below remain on
    // the read side.
    default:
        break;
    }
    // Added whatever the input location, so even a transpose within KIP-SRAM shows some bus and
    // DDR reading.
    busRead += 128.0;
    ddrRead += 256.0;
    if (init->SPECIFIED_DDR_BW_LIMIT_BY_BURST)
        result->burstBytes[APM_BURST_READ_128][0] += 128.0;
    double ddrWrite = 0.0, busWrite = 0.0, sramWrite = 0.0, kipWrite = 0.0;
    switch (out->location) {
    case kDdr:
        ddrWrite = busWrite = Wb;
        break;
    case kAxiSram:
        sramWrite = busWrite = Wb;
        break;
    case kKipSram:
        kipWrite = Wb;
        break;
    default:
        break;
    }

    // Components.
    const _am_perf_param &p = work->p;
    // Both share counts were set to 1 above, so n is 1 here and the capacities are undivided.
    const double n = double(std::max(p.shareCountA, 1u)) * std::max(p.shareCountB, 1u);
    // A single-ported KIP-SRAM gives a lone read or write twice the width, while the combined rate
    // is twice the width either way: at 64 bytes, 128 alone and 128 together, against 64 and 128
    // when it is not single-ported.
    const double W =
        double(hw->equivalent_kipsram_width_inbyte) * (hw->singlePortKipSram ? 2.0 : 1.0);
    // Zeroed so that components not filled in below start at no cycles.
    _cycleCount rec{};
    double *c = rec.cc;
    c[CC_DDR_RD] = apmRateDiv(ddrRead, model->ddrReadCap / n);
    c[CC_DDR_WR] = apmRateDiv(ddrWrite, model->ddrWriteCap / n);
    c[CC_DDR_TOTAL] = apmRateDiv(ddrRead + ddrWrite, model->ddrTotalCap / n);
    c[CC_AXISRAM_RD] = apmRateDiv(sramRead, model->axiSramReadCap / n);
    c[CC_AXISRAM_WR] = apmRateDiv(sramWrite, model->axiSramReadCap / n);
    c[CC_AXISRAM_TOTAL] = apmRateDiv(sramRead + sramWrite, model->axiSramReadCap / n);
    c[CC_AXIBUS_RD] = apmRateDiv(busRead, model->AXIBusReadBandWidthLimit);
    c[CC_AXIBUS_WR] = apmRateDiv(busWrite, model->AXIBusWriteBandWidthLimit);
    c[CC_AXIBUS_TOTAL] = apmRateDiv(busRead + busWrite, model->AXIBusTotalBandWidthLimit);
    c[CC_KIP_RD] = apmRateDiv(kipRead, W);
    c[CC_KIP_WR] = apmRateDiv(kipWrite, W);
    c[CC_KIP_TOTAL] = apmRateDiv(kipRead + kipWrite, 2.0 * hw->equivalent_kipsram_width_inbyte);
    c[CC_IMAGE_RD] = apmRateDiv(imageRead, hw->inImageReadBWInBytePerCycle);
    c[CC_TRANSPOSE] = transpose;
    const double m = apmv9::calcBottleNeckNNCycleCount(&rec);

    bw->inImageDdrReadBytes = imageRead;
    bw->ddrReadBytes = ddrRead;
    bw->ddrWriteBytes = ddrWrite;
    // Only AXI-SRAM traffic is recorded here; the DDR share of busRead and its fixed 128 bytes
    // count towards the bus cycles alone.
    bw->axiReadBytes = bw->axiSramReadBytes = sramRead;
    bw->axiWriteBytes = bw->axiSramWriteBytes = sramWrite;
    bw->kipSramReadBytes = kipRead;
    bw->kipSramWriteBytes = kipWrite;
    getMPBandWidthInfo(bw, apmSatInt(n));

    apmMapCycles(result, &rec);
    result->reserved1 = c[CC_NN_SWITCH];
    result->streamProcessorCC = c[CC_STREAM];
    // Stored after apmMapCycles so that these direct assignments have the last word on their
    // fields.
    result->TransposeCC = transpose;
    result->overallCC = m;
    return m;
}
