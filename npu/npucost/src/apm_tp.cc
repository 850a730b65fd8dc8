// Tensor-processor (TP) cost: traffic by input and output location, the
// compute of the TP cores and the TP bottleneck.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "apm_internal.h"
#include "gpu_hw.h"

// Estimates the cycles of one tensor-processor operation and fills the caller's bandwidth and
// result records. Sizes and data widths give byte counts, the input and output locations assign
// those bytes to DDR, AXI-SRAM or KIP-SRAM, and each resource gets its own cycle count. The
// bottleneck step reduces these counts to one figure, to which fixed costs are added. Bursts must
// be tallied before the cycle step, which reads them back from the result record. Unusable
// arguments leave early through the refusal helper.
extern "C" TLM_EXPORT double APMCalcTPCycleCountCore(_apm_model *model, _am_perf_param *param,
                                                     _apm_out_bandwidth *bw,
                                                     _apm_out_result *result) {
    static const char kCall[] = "APMCalcTPCycleCountCore";
    if (!pContext || !model || !model->chipRecord)
        return apmRefuse(bw, kCall, "no usable model");
    if (!param || !bw || !result)
        return apmRefuse(bw, kCall, "missing record");
    if (const char *bad = apmParamOutOfRange(param, 0, nullptr))
        return apmRefuse(bw, kCall, bad);
    // Runs after the checks, so a refused record is not passed on, and before the private copy, so
    // it receives the caller's own values.
    apmRememberParam(param);
    const _apm_hwbug_features *hw = apmHw();
    const _apm_init_param *init = apmInit();
    const void *row = model->chipRecord;

    // 1. Private copy; command size by addressing mode.
    _am_perf_param q = *param;
    const unsigned int op = q.tpOperation;
    // A share count of zero acts as one, which keeps n at least 1 as a divisor. Counts of 2 and 0
    // give n = 2, halving the DDR and SRAM rates below.
    const double n =
        double(q.shareCountA ? q.shareCountA : 1) * (q.shareCountB ? q.shareCountB : 1);
    const double cores = double(hw->TPEngine_CoreCount) + (op == 3 ? hw->TPLite_CoreCount : 0);
    // Only bit 0 survives, and only with 40-bit addresses: flags of 3 become 1 and select 704
    // command bytes, while other address widths clear the flags and select 640.
    q.addressFlags = (hw->kip_virtual_address_bits == 40) ? (q.addressFlags & 1u) : 0u;
    double cmdBytes = q.addressFlags ? 704.0 : 640.0;

    // 2. 32-bit data on a chip without FP32 support.
    if ((q.inputDataSize == 32 || q.kernelDataSize == 32 || q.outputDataSize == 32) &&
        !apmRowFlag(row, HW_FEATURE_NPU_FP32))
        archPRINT(2, "CArch warning: data_size is 32 bits, should support FP32!\n");

    // 3. Rates.
    double kipRate = hw->equivalent_kipsram_width_inbyte;
    if (hw->TP_KIPSRAM_OT1_BUG2050)
        kipRate /= hw->KIPSRAM_ASYNC_FIFO ? 13.0 : 7.0;
    const double outstanding =
        init->MAX_SOC_OUT_STANDING_NUMBER ? init->MAX_SOC_OUT_STANDING_NUMBER : hw->maxOTNumber;

    // 4. Byte counts.
    const double X = q.OutImageTileXSize, Y = q.OutImageTileYSize, Z = q.KernelsPerCore;
    double inBytes, outElems;
    if (q.tpSingleInput == 1) {
        inBytes = q.inputDataSize / 8.0 * q.KernelZ * q.auxSizeX * q.auxSizeY;
        outElems = X * Y * Z;
    } else {
        inBytes = (q.tpSingleInput ? double(q.KernelZ) : Z) * q.inputDataSize / 8.0 * X * Y;
        const double ps = q._poolingInfo.poolingStride;
        // Pooling shrinks both directions, so a stride of 2 leaves a quarter of the elements. A
        // zero stride yields no output instead of a division by zero.
        outElems = ps ? X * Y * Z / (ps * ps) : 0.0;
    }
    double kernelRead = 0.0;
    if (op == 3) {
        if (q.tpSingleInput == 1)
            kernelRead =
                q.coefCompression * Z * q.KernelZ * q.imageNonZeroRatio * q.kernelDataSize / 8.0;
        else
            kernelRead = q.coefCompression * X * Y * Z * q.KernelZ * q.imageNonZeroRatio *
                         (q.tpSingleInput ? q.kernelDataSize : q.inputDataSize) / 8.0;
        // Kernel bytes travel with the commands, and cmdBytes is used only when the input is in
        // DDR. For other inputs they appear in kernelDdrReadBytes but add no read cycles.
        cmdBytes += kernelRead;
    }
    double outBytes = outElems * (q.tpSingleInput ? q.outputDataSize : q.inputDataSize) / 8.0;
    if (op == 12) {
        inBytes *= 3;
        outBytes *= 3;
    }

    // 5. Reads by input location.
    double ddrRd = 0, sramRd = 0, kipRd = 0, ddrWr = 0, sramWr = 0, kipWr = 0;
    double sramRdRate = model->axiSramReadCap / n;
    switch (q.srcForm) {
    case 0: {
        // Rounding to 64-byte bursts happens on the traffic of all n sharers together, then is
        // divided back. With n = 2, 640 command bytes and 100 input bytes, 1480 bytes become 24
        // bursts, or 768 bytes per sharer.
        const double bursts = ceil((cmdBytes + inBytes) * n / 64.0);
        ddrRd = bursts * 64.0 / n;
        // This adds to the caller's record, so bytes already there also count in the burst-limited
        // cycles of step 7.
        result->burstBytes[APM_BURST_READ_64][0] += bursts * 64.0 * n;
        break;
    }
    case 1:
        sramRd = inBytes;
        // Few outstanding requests on a slow bus cap the read rate. With 32 outstanding and a
        // latency of 256, 128 is below 256 and the cap is 128 * 16 / 256 = 8 bytes per cycle.
        if (op == 3 && q.cacheForm == 0 && 4.0 * outstanding < model->busLatency)
            sramRdRate = std::min(sramRdRate, 4.0 * outstanding * 16.0 / model->busLatency);
        break;
    case 2:
        kipRd = inBytes;
        break;
    default:
        break;
    }
    // 6. Writes by output location.
    switch (q.dstForm) {
    case 0:
        ddrWr = ceil(outBytes / 64.0) * 64.0;
        result->burstBytes[APM_BURST_MASK_WRITE_64][0] += ceil(outBytes / 64.0) * 64.0 * n;
        break;
    case 1:
        sramWr = outBytes;
        break;
    case 2:
        kipWr = outBytes;
        break;
    default:
        break;
    }

    // 7. Cycles.
    _cycleCount rec;
    // Several entries below are filled only under a condition, and zeroing first makes the skipped
    // ones count as no cycles.
    memset(&rec, 0, sizeof(rec));
    double *c = rec.cc;
    double work = X * Y * Z;
    if (op == 5 && q.tpSingleInput == 1)
        work = double(q.auxSizeX) * q.auxSizeY * Z;
    c[CC_COMPUTE] = apmRateDiv(work, cores);
    // Scales compute by kernel depth and by the non-zero shares: 250 cycles with depth 8 and both
    // ratios 0.5 become 500.
    if (op == 3)
        c[CC_COMPUTE] *= q.KernelZ * q.coefNonZeroRatio * q.imageNonZeroRatio;
    if (op == 4 || op == 13)
        c[CC_COMPUTE] += 512.0;
    c[CC_DDR_RD] = apmRateDiv(ddrRd, model->ddrReadLatCap / n);
    c[CC_DDR_WR] = apmRateDiv(ddrWr, model->ddrWriteLatCap / n);
    c[CC_DDR_TOTAL] = apmRateDiv(ddrRd + ddrWr, model->ddrTotalLatCap / n);
    c[CC_AXISRAM_RD] = apmRateDiv(sramRd, sramRdRate);
    c[CC_AXISRAM_WR] = apmRateDiv(sramWr, model->axiSramReadCap / n);
    c[CC_AXISRAM_TOTAL] = apmRateDiv(sramRd + sramWr, model->axiSramReadCap / n);
    c[CC_AXIBUS_RD] = apmRateDiv(ddrRd + sramRd, model->AXIBusReadBandWidthLimit);
    c[CC_AXIBUS_WR] = apmRateDiv(ddrWr + sramWr, model->AXIBusWriteBandWidthLimit);
    c[CC_AXIBUS_TOTAL] =
        apmRateDiv(ddrRd + sramRd + ddrWr + sramWr, model->AXIBusTotalBandWidthLimit);
    c[CC_KIP_RD] = apmRateDiv(kipRd, kipRate);
    c[CC_KIP_WR] = apmRateDiv(kipWr, std::min<double>(hw->equivalent_kipsram_width_inbyte, 16.0));
    // The reorder cost applies when the flag is 0, not when it is set. It cuts the output rate
    // from 4 bytes to 1 per controller and cycle, and adds 256 cycles after the bottleneck.
    const bool reorder = (op == 23 || op == 11) && hw->tp_reorder_bug == 0;
    const double usc = hw->USC_CACHE_CONTROLLERS;
    if (usc != 0.0 && !apmRowFlag(row, HW_FEATURE_NPU_TP_CACHE_CONTROLLER_FREE))
        c[CC_CACHE_CONTROLLER] = inBytes / (4.0 * usc) + outBytes / (reorder ? usc : 4.0 * usc);
    if ((op == 46 || op == 2) && hw->TP_INDIV_READ_CUT_SHORT_BUG_2151 && hw->USC_NUM_OF_BANKS)
        c[CC_CACHE_BANK_RD] =
            inBytes / (hw->USC_NUM_OF_BANKS * 4.36) + outBytes / (16.0 * hw->USC_NUM_OF_BANKS);
    if (init->SPECIFIED_DDR_BW_LIMIT_BY_BURST) {
        c[CC_LP_RD] = result->burstBytes[APM_BURST_READ_64][0] /
                      apmOrSixteen(init->DDR_READ_SUSTAINED_BW_64B_BURST);
        c[CC_LP_WR] = result->burstBytes[APM_BURST_MASK_WRITE_64][0] /
                          apmOrSixteen(init->DDR_WRITE_SUSTAINED_BW_64B_MASK_BURST) +
                      result->burstBytes[APM_BURST_NONMASK_WRITE_64][0] /
                          apmOrSixteen(init->DDR_WRITE_SUSTAINED_BW_64B_NONMASK_BURST);
    }

    // 8. Bottleneck and fixed costs.
    double total = calcBottleNeckTPCycleCount(&rec);
    if (reorder)
        total += 256.0;
    if (q.tpSerialized || hw->tp_small_batch_enable == 0) {
        total += model->ddrReadLatency + 1000.0;
        if (rec.index != 0)
            total += 1407.0;
    }

    // 9. Outputs.
    bw->kernelDdrReadBytes = kernelRead;
    // Holds the plain input bytes, whereas ddrReadBytes also includes commands and burst rounding.
    bw->inImageDdrReadBytes = q.srcForm == 0 ? inBytes : 0.0;
    bw->ddrReadBytes = ddrRd;
    bw->ddrWriteBytes = ddrWr;
    bw->axiReadBytes = ddrRd + sramRd;
    bw->axiWriteBytes = ddrWr + sramWr;
    bw->axiSramReadBytes = sramRd;
    bw->axiSramWriteBytes = sramWr;
    getMPBandWidthInfo(bw, apmSatInt(n));
    bw->totalCycles = total;
    apmMapCycles(result, &rec);
    result->overallCC = total;
    // Clears the per-tile split, so values from an earlier use of the record do not remain beside
    // the new total.
    result->cyclesTile0Vzgroup0 = result->cyclesTile0RestVzgroup0 = 0.0;
    result->cyclesRestTileVzgroup0 = result->cyclesRestTileRestVzgroup0 = 0.0;
    return total;
}
