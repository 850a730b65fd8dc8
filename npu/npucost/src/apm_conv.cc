// Pre-ninth-generation convolution core: compute cycles, the bytes of every
// memory path, their split over the four tile cases, the bottleneck of each
// case and the fixed overheads.
//
// Model choices (within the rules the core follows):
// - Every byte source (kernel, image, command, output) is split into the
//   four tile cases on its own; a cycle component is the sum of the bytes of
//   the sources that use its path divided by the path's rate, so each tile
//   case of a component is that case's bytes over the same rate.
// - Kernels come from DDR for cache form 0 (and forms 1, 2 during a tile
//   search), from AXI-SRAM for form 3 (and form 1 outside a search), and
//   otherwise are already in KIP-SRAM.
// - Rates of shared paths are divided by the number of pieces sharing them
//   (shareCountA x shareCountB, at least 1).
// - bwFlag is 1 when the operation is bound by memory: the sum of the tile
//   cases exceeds the compute cycles.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "apm_compute_rule.h"
#include "apm_internal.h"
#include "gpu_hw.h"

namespace {

// Two values side by side. Every operation on a pair works on each lane on
// its own, as the same IEEE operation on one value (no contraction or
// reassociation), so a lane holds bit for bit what one record alone gives.
typedef double apmPair __attribute__((vector_size(16)));

// The fields of a region record taken two at a time: the whole operation
// with tile case 0, cases 1 and 2, then case 3 with a lane whose value is
// dropped.
constexpr double _apm_bw_cycle_cost::*kPairFields[3][2] = {
    {&_apm_bw_cycle_cost::total, &_apm_bw_cycle_cost::firstTileFirstGroup},
    {&_apm_bw_cycle_cost::tile0RestGroup, &_apm_bw_cycle_cost::restTileGroup0},
    {&_apm_bw_cycle_cost::restTileRestGroup, &_apm_bw_cycle_cost::lastTileLastGroup},
};

// The tile cases alone two at a time, as a lean count, which keeps no
// whole-operation record but its kernel and DDR read figures, takes them.
constexpr double _apm_bw_cycle_cost::*kCasePairFields[2][2] = {
    {&_apm_bw_cycle_cost::firstTileFirstGroup, &_apm_bw_cycle_cost::tile0RestGroup},
    {&_apm_bw_cycle_cost::restTileGroup0, &_apm_bw_cycle_cost::restTileRestGroup},
};

// Pair P of a region record: of kPairFields, or of kCasePairFields for the
// tile cases alone.
template <int P, bool CasesAlone = false> apmPair apmPairOf(const _apm_bw_cycle_cost &r) {
    constexpr auto &fields = CasesAlone ? kCasePairFields[P] : kPairFields[P];
    return apmPair{r.*fields[0], r.*fields[1]};
}

// apmRateDiv of each lane: the quotient, or 0 where the bytes are 0.
apmPair apmPairRateDiv(apmPair bytes, double rate) {
    const apmPair q = bytes / rate;
    return bytes == 0.0 ? apmPair{} : q;
}

static_assert(APM_TILE0_VZGROUP0 == 0 && APM_TILE0_RESTVZGROUP0 == 1 &&
                  APM_RESTTILE_VZGROUP0 == 2 && APM_RESTTILE_RESTVZGROUP0 == 3,
              "tile case order");

// Clears the bytes of a cycle record after its index (the record's
// alignment padding), which no field write reaches.
void apmClearRecordTail(_cycleCount *rec) {
    constexpr size_t kEnd = offsetof(_cycleCount, index) + sizeof(rec->index);
    static_assert(sizeof(_cycleCount) - kEnd == 4, "one padding word after the index");
    memset(reinterpret_cast<char *>(rec) + kEnd, 0, sizeof(_cycleCount) - kEnd);
}

// The pooling overlap, tile counts and tile ratios of a tile; beside the
// core, which works them out in every cost call (inline in both of its
// forms), and answers the tile counts. The core reads the working copy's
// tile fields only for the first tile's burst counters, which a lean count
// does not keep, so a lean count leaves them as they are.
template <bool Lean>
__attribute__((always_inline)) inline _apm_compute_tiles
calcNNPoolingInfo(_amp_context_internal *work, unsigned int tileX, unsigned int tileY,
                  unsigned int outX, unsigned int outY) {
    unsigned int overlap = 0;
    const void *row = apmChipRow();
    const unsigned int s = work->poolingStride, z = work->poolingSize;
    if (z != 1 && row && apmRowFlag(row, HW_FEATURE_NPU_MAX_POOLING_ENHANCEMENT)) {
        if ((s == 1 && z == 2) || (s == 2 && z == 3))
            overlap = 1;
        else if (s == 1 && z == 3)
            overlap = 2;
    }
    const _apm_compute_tiles t{
        tileX > overlap ? (outX + (tileX - overlap) - 1) / (tileX - overlap) : 0,
        tileY > overlap ? (outY + (tileY - overlap) - 1) / (tileY - overlap) : 0, s};
    if constexpr (!Lean) {
        work->overlap = overlap;
        work->tilesX = t.tilesX;
        work->tilesY = t.tilesY;
        work->tileRatioX = outX ? float(tileX) / float(outX) : 0.0f;
        work->tileRatioY = outY ? float(tileY) / float(outY) : 0.0f;
    }
    return t;
}

// The convolution core. Lean, it answers the total, the bandwidth record
// and the cache-space bound only: the result is read for its caller inputs
// and not written.
template <bool Lean>
__attribute__((always_inline)) inline double convCore(const _apm_nn_call *call) {
    _amp_context_internal *work = call->work;
    const _am_perf_param &P = *call->block;
    const _apm_hwbug_features *hw = apmHw();
    const unsigned int tileX = P.OutImageTileXSize, tileY = P.OutImageTileYSize;
    const unsigned int kpc = P.KernelsPerCore;
    const unsigned int outX = P.OutImageX, outY = P.OutImageY, kernelCount = P.OutImageZ;
    const unsigned int kx = P.KernelX, ky = P.KernelY, kz = call->kz;
    const unsigned int inX = P.InImageX, inY = P.InImageY;
    const unsigned int inBits = P.inputDataSize, kernelBits = P.kernelDataSize;
    const unsigned int outBits = call->outBits;
    const unsigned int cacheSpace = P.cacheSpaceParam;
    const unsigned int xydpX = P.xydp[0], xydpY = P.xydp[1];
    const unsigned int zdp = hw->nn_zdp3 ? 3u : 1u;
    const unsigned int commandBytes = call->commandBytes;
    const unsigned int searchPass = P.searchPass, srcForm = P.srcForm, dstForm = P.dstForm;
    const unsigned int cacheForm = P.cacheForm;
    const unsigned int interleave = std::max(1u, P.interleaveMode);
    const unsigned int lanes = hw->lanes_per_conv;
    const float *latencies = call->latencies;
    const unsigned int inF16 = P.inputFloat16;
    const unsigned int smallBatch = hw->small_batch_enable;
    const unsigned int outStride = call->outStride, outSlice = call->outSlice;
    const unsigned int tpSerialized = P.tpSerialized;
    _apm_out_bandwidth *bandwidth = call->bandwidth;
    _apm_out_result *result = call->result;
    const _apm_model *model = pContext ? pContext->model : nullptr;
    const _apm_init_param *init = apmInit();
    if (!model) {
        if constexpr (!Lean)
            apmResetResultDetail(result);
        return 0.0;
    }

    // 1. Fixed figures.
    const double ddrReadLatency = latencies ? latencies[0] : 0.0;
    const double ddrWriteLatency = latencies ? latencies[1] : 0.0;
    const _apm_block_figures &fig = *call->figures;
    const unsigned int cores = fig.cores;

    // 3. Tiles.
    const _apm_compute_tiles computeTiles = calcNNPoolingInfo<Lean>(work, tileX, tileY, outX, outY);
    const unsigned int tilesX = computeTiles.tilesX, tilesY = computeTiles.tilesY;
    const double tiles = double(tilesX) * tilesY;
    const unsigned int kpcEff = kpc ? kpc : 1;
    const unsigned int coresEff = fig.coresEff;

    // 4. Compute: each core computes its own share of the kernels, so the
    // compute rule gets the kernel count per core, ceil(kernels / cores)
    // (one core less with merged depth-wise work, which reserves one).
    const unsigned int kernelsPerCoreShare = fig.kernelsPerCoreShare;
    // The rule's figures of the block: the thread's, unless the entry has
    // costed another block since or the features they read differ.
    _apm_compute_memo *memo = apmComputeMemoOf(call->thread);
    _apm_compute_features features;
    apmComputeFeaturesOf(&features, hw);
    if (!memo->held || !apmSameComputeFeatures(memo->features, features)) {
        _apm_compute_key key;
        apmComputeKeyOf(&key, P, features, kx, ky, kz, zdp, inBits, computeTiles.poolingStride);
        apmComputeBlockOf(&memo->block, key, apmZeroRunBits(features));
        memo->features = features;
        memo->held = true;
    }
    const double compute = apmComputeCyclesOf(memo->block, P, computeTiles, tileX, tileY, kpcEff,
                                              kx, ky, kz, outY, kernelsPerCoreShare, xydpX, xydpY,
                                              zdp, kernelBits, interleave, inF16, nullptr);

    // A caller with a cost limit (APMCalcNNCycleCountBandWidthWithin) is
    // answered as soon as the total is sure to pass it. Every tile case
    // takes at least its share of each component its picker compares, so
    // the cases sum to at least any one component of the whole operation;
    // the overheads are not negative while the latencies are not, and 640
    // cycles are always added. The margin covers the rounding of the split.
    const double costLimit = work->costLimit;
    const bool mayStop = costLimit < HUGE_VAL && ddrReadLatency >= 0.0 && ddrWriteLatency >= 0.0;
    auto floorAbove = [&](double component) {
        const double floor = component * (1.0 - 1e-9) + 640.0;
        return mayStop && floor > costLimit ? floor : 0.0;
    };
    if (const double floor = floorAbove(compute)) {
        // Decided without the cache space.
        apmSetCacheSpaceBound(call->thread, 0.0);
        return floor;
    }

    // 1. Fixed figures that the compute figure does not need.
    const double kipWidth = std::max(1.0, double(hw->equivalent_kipsram_width_inbyte) *
                                              (hw->singlePortKipSram ? 2 : 1));
    const double ratio = hw->KIPSRAM_CLK_DOMAIN_RATIO > 0.0 ? hw->KIPSRAM_CLK_DOMAIN_RATIO : 0.5;
    const unsigned int kipRate = apmSatU32(double(hw->equivalent_kipsram_width_inbyte) / ratio *
                                           (hw->singlePortKipSram ? 2.0 : 1.0));
    const unsigned int burst = init->kipDDRBurstSize ? init->kipDDRBurstSize : hw->kipDDRBurstSize;
    const unsigned int burstR = burst ? burst : 64;
    const unsigned int burstW = hw->kipDDRWriteBurstSize ? hw->kipDDRWriteBurstSize : burstR;
    const double n = fig.shares;
    const double passes = double(apmCeilQuot(kernelCount, uint64_t(kpcEff) * coresEff));

    const double limit = result->callerLimit, fixedRatio = result->callerRatio;

    // 5. Kernel bytes. The cache space goes to the kernel first when the
    // caller fixes a share or a limit; otherwise the cheaper order is taken.
    const double space = cacheSpace;
    const unsigned int inTileX = std::min(tileX + kx - 1, inX ? inX : tileX + kx - 1);
    const unsigned int inTileY = std::min(tileY + ky - 1, inY ? inY : tileY + ky - 1);

    // Image bytes of one pass over all tiles, and of the whole operation.
    const uint32_t rowBytes = apmSatBytes(inTileX, inBits);
    const uint32_t rowPitch = fig.rowPitch;
    const uint32_t planePitch = fig.planePitch;
    const double tileImage =
        srcForm == 0 ? apmTile3DImageReadBytes(call->thread, kz, inTileY, rowBytes, rowPitch,
                                               planePitch, P.inputOffset, burstR)
                     : double(rowBytes) * inTileY * kz;
    const double imagePass = tileImage * tiles;

    // Command and output bytes, which no cache space changes.
    const double cmd = double(commandBytes) + 512.0;
    const double outElemBytes = fig.outElemBytes;
    const double exactOut = fig.exactOut;
    double outBytes = exactOut;
    if (dstForm == 0) {
        const uint32_t eb = apmSatU32(std::max(1.0, outElemBytes));
        outBytes = apmWriteBytes3DImage(call->thread, outX, outY, tileX ? tileX : outX, tileY,
                                        kernelCount, eb, outStride * eb, outSlice * eb, burstW,
                                        outBits, burstW, hw->tileAccessCapability);
        if (outBytes < exactOut)
            outBytes = exactOut;
    }

    // The DDR figures below without the kernel bytes and with one image
    // pass only (a kept image saves the later passes, never the first) are
    // a lower bound of them that needs neither the kernel read nor the
    // cache space; a call sure to pass its limit from these alone stops
    // before the kernel and image cache rules are worked out.
    const double ddrRdRate = model->ddrReadCap / n, ddrWrRate = model->ddrWriteCap / n,
                 ddrTotRate = model->ddrTotalCap / n;
    auto ddrFigure = [&](double readBytes, double writeBytes) {
        double ddr = 0.0;
        if (ddrRdRate > 0.0)
            ddr = std::max(ddr, readBytes / ddrRdRate);
        if (ddrWrRate > 0.0)
            ddr = std::max(ddr, writeBytes / ddrWrRate);
        if (ddrTotRate > 0.0)
            ddr = std::max(ddr, (readBytes + writeBytes) / ddrTotRate);
        return ddr;
    };
    if (mayStop) {
        double imageLeast = 0.0;
        if (srcForm == 0) {
            imageLeast = P.imageReadRepeat ? imagePass * 4 : imagePass;
            if (P.shareCountB)
                imageLeast /= P.shareCountB;
        }
        if (const double floor =
                floorAbove(ddrFigure(cmd + imageLeast, dstForm == 0 ? outBytes : 0.0))) {
            apmSetCacheSpaceBound(call->thread, 0.0);
            return floor;
        }
    }

    const float idealImage =
        apmImageIdealBytes(tileX, tileY, kx, ky, kz, 0, 0, 0, 0, inX, inY, inBits);
    _arch_model_cache_type kcache{};
    _apm_kernel_read kread;
    apmKernelReadPrepareUnits(&kread, &P, tilesX, tilesY, tileX, tileY, kx, ky, kz, outX, outY,
                              kernelCount, 0, cores, kernelBits ? kernelBits : inBits, kipRate,
                              fig.kernelUnits);
    auto kernelRead = [&](double kernelLimit, double *first) __attribute__((always_inline)) {
        return apmKernelReadAt(&kread, kernelLimit, first, &kcache);
    };

    auto imageRead = [&](double imageLimit) {
        double total = imagePass;
        if (passes > 1) {
            double kept = 0.0;
            if (idealImage > 0.0f && double(idealImage) <= imageLimit)
                kept = 1.0;
            else if (hw->IMAGE_PARTIAL_CACHE && idealImage > 0.0f)
                kept = std::min(imageLimit / double(idealImage), 1.0);
            total += imagePass * (passes - 1) * (1.0 - kept);
        }
        if (P.imageReadRepeat)
            total *= 4;
        if (P.shareCountB)
            total /= P.shareCountB;
        return total;
    };

    // The space reaches the figures only through the kernel and image
    // limits below, each of which stops mattering once it covers the
    // kernel (apmKernelReadSpaceBound) or the ideal image: from limit plus the
    // image, or the image plus the kernel, no figure changes. A space
    // shared by a fixed ratio has no such bound. The margin covers rounding.
    const double imageNeed = std::max(double(idealImage), 0.0);
    double spaceBound = HUGE_VAL, kernelBound = HUGE_VAL;
    if (limit > 0.0) {
        spaceBound = limit + imageNeed;
    } else if (!(hw->STORE_DATE_IN_KIP_SRAM_KERNEL_PARTIAL_CACHING && fixedRatio > 0.0 &&
                 fixedRatio < 1.0)) {
        kernelBound = apmKernelReadSpaceBound(&kread);
        spaceBound = imageNeed + kernelBound;
    }
    apmSetCacheSpaceBound(call->thread, spaceBound * (1.0 + 1e-9) + 1.0);

    double kernelFirst = 0.0, kernelAll, imageAll;
    if (limit > 0.0 || (hw->STORE_DATE_IN_KIP_SRAM_KERNEL_PARTIAL_CACHING && fixedRatio > 0.0 &&
                        fixedRatio < 1.0)) {
        const double kernelSpace = limit > 0.0 ? std::min(limit, space) : space * fixedRatio;
        kernelAll = kernelRead(kernelSpace, &kernelFirst);
        imageAll = imageRead(std::max(space - kernelSpace, 0.0));
    } else {
        double kf1 = 0.0, kf2 = 0.0;
        const double img1 = imageRead(space);
        const double kernelSpace = std::max(space - std::min<double>(idealImage, space), 0.0);
        const double k1 = kernelRead(kernelSpace, &kf1);
        // From its bound on the read does not change with the limit: the
        // whole space gives the same figures and cache record.
        double k2 = k1;
        kf2 = kf1;
        if (!(kernelSpace >= kernelBound))
            k2 = kernelRead(space, &kf2);
        const double img2 = imageRead(std::max(space - std::min(kcache.fullSize, space), 0.0));
        if (img1 + k1 <= img2 + k2) {
            kernelAll = k1;
            kernelFirst = kf1;
            imageAll = img1;
        } else {
            kernelAll = k2;
            kernelFirst = kf2;
            imageAll = img2;
        }
    }
    if (hw->KIPSRAM_COEF_RW_LOW_EFFICIENCY_BUG2118 && kipRate > 64) {
        const double f = double(kipRate / 64); // floor(kipRate / 64.0), exact
        kernelAll *= f;
        kernelFirst *= f;
    }

    // Sources of the kernel, the image and the output.
    int kernelSrc; // 0 DDR, 1 AXI-SRAM, 2 KIP-SRAM
    if (cacheForm == 0 || (searchPass && (cacheForm == 1 || cacheForm == 2)))
        kernelSrc = 0;
    else if (cacheForm == 3 || (!searchPass && cacheForm == 1))
        kernelSrc = 1;
    else
        kernelSrc = 2;

    // The DDR components against the limit (a path without bandwidth is
    // left to the full count), from the totals that the regions below add
    // up to, before the regions are split.
    if (mayStop) {
        const double ddrRdTotal =
            (cmd + (kernelSrc == 0 ? kernelAll : 0.0)) + (srcForm == 0 ? imageAll : 0.0);
        const double ddrWrTotal = dstForm == 0 ? outBytes : 0.0;
        // The cache-space bound of these figures is already set.
        if (const double floor = floorAbove(ddrFigure(ddrRdTotal, ddrWrTotal)))
            return floor;
    }

    // 6-9. Byte regions.
    const _apm_region_shares shares =
        apmRegionShares(tileX, tileY, kpcEff, outX, outY, kernelCount, cores);
    _apm_bw_cycle_cost Rk{kernelAll, kernelFirst, 0, 0, 0, 0, 0, 0};
    apmSplitRegions(&Rk, shares);
    _apm_bw_cycle_cost Ri{imageAll, 0, 0, std::min(imagePass, imageAll), 0, 0, 0, 0};
    apmSplitRegions(&Ri, shares);
    _apm_bw_cycle_cost Rc{cmd, 0, 0, 0, 0, 0, 0, 0};
    _apm_bw_cycle_cost Ro{outBytes, 0, 0, 0, 0, 0, 0, 0};
    apmSplitTotals(&Rc, &Ro, shares);
    // Split with the crossbar's below (nothing between reports a check).
    _apm_bw_cycle_cost Rcomp{compute, 0, 0, 0, 0, 0, 0, 0};

    const _apm_bw_cycle_cost zero{};
    const _apm_bw_cycle_cost ddrRd =
        apmRegionSum(apmRegionSum(Rc, kernelSrc == 0 ? Rk : zero), srcForm == 0 ? Ri : zero);
    const _apm_bw_cycle_cost axiRd =
        apmRegionSum(kernelSrc == 1 ? Rk : zero, srcForm == 1 ? Ri : zero);
    const _apm_bw_cycle_cost ddrWr = dstForm == 0 ? Ro : zero;
    const _apm_bw_cycle_cost axiWr = dstForm == 1 ? Ro : zero;
    const _apm_bw_cycle_cost kipWr = dstForm == 2 ? Ro : zero;

    // 2. Detail area (untouched so far, and left so by a call stopped above
    // its limit): the caller's three inputs survive the reset. The burst
    // counters start at zero here; the tile-case records are written whole
    // below (every slot, name, index and tail), so they need no clearing.
    // A lean count keeps only the counters' whole-operation column, in a
    // local.
    typedef std::conditional_t<Lean, double[1], double[8]> BurstRow;
    BurstRow leanBursts[Lean ? APM_BURST_COUNTERS : 1] = {};
    BurstRow *bursts;
    if constexpr (Lean) {
        bursts = leanBursts;
    } else {
        memset(result->burstBytes, 0, sizeof(result->burstBytes));
        bursts = result->burstBytes;
    }

    // KIP-SRAM reads: every kernel and image byte passes through it; the
    // image-buffer bubble costs extra when the XY dot product is absent.
    const double bubble = (xydpX == 0 && xydpY == 0) ? img_buff_bubble_count(kx, ky, 0, zdp) : 0.0;
    const _apm_bw_cycle_cost kipRd = apmRegionSum(apmRegionScaled(Rk, 1.0 / kipWidth),
                                                  apmRegionScaled(Ri, (1.0 + bubble) / kipWidth));

    // Per-burst DDR byte counters (whole operation in column 0).
    const bool byBurst = init->SPECIFIED_DDR_BW_LIMIT_BY_BURST != 0;
    if (byBurst) {
        if (commandBytes <= 256) {
            const uint32_t chunks = (commandBytes + 63) / 64;
            unsigned int k = 0;
            while ((1u << k) < chunks)
                ++k; // k = ceil(log2(chunks))
            const uint32_t size = 64u << k;
            // A 256-byte command burst is counted with the 128-byte bursts.
            const unsigned int slot = k == 0 ? APM_BURST_READ_64 : APM_BURST_READ_128;
            bursts[slot][0] += double(size) * ((commandBytes + size - 1) / size);
        }
        if (kernelSrc == 0)
            bursts[hw->NN_LARGE_BURST_SIZE ? APM_BURST_READ_256 : APM_BURST_READ_64][0] +=
                kernelAll;
        if (srcForm == 0)
            bursts[APM_BURST_READ_64 + apmBurstClass(std::min(rowBytes, burstR))][0] += imageAll;
        if (dstForm == 0) {
            const unsigned int cls = apmBurstClass(burstW);
            const double nonMasked = floor(exactOut / burstW) * burstW;
            bursts[APM_BURST_NONMASK_WRITE_64 + cls][0] += nonMasked;
            bursts[APM_BURST_MASK_WRITE_64][0] += outBytes - nonMasked;
        }
    }
    // Without counting by burst every counter is zero, so the burst-limited
    // read and write figures are zero (or NaN for a NaN sustained figure), as
    // is their share in each tile case: neither can raise a lean count's
    // maximum above zero, so a lean count leaves them out.
    const bool lpCounted = !Lean || byBurst;
    double lpRead = 0.0, lpWrite = 0.0;
    if (lpCounted) {
        lpRead =
            (bursts[APM_BURST_READ_64][0] / apmOrSixteen(init->DDR_READ_SUSTAINED_BW_64B_BURST) +
             bursts[APM_BURST_READ_128][0] / apmOrSixteen(init->DDR_READ_SUSTAINED_BW_128B_BURST) +
             bursts[APM_BURST_READ_256][0] / apmOrSixteen(init->DDR_READ_SUSTAINED_BW_256B_BURST)) *
            n;
        const float *maskFig = &init->DDR_WRITE_SUSTAINED_BW_64B_MASK_BURST;
        const float *nonMaskFig = &init->DDR_WRITE_SUSTAINED_BW_64B_NONMASK_BURST;
        for (int k = 0; k < 3; ++k)
            lpWrite += bursts[APM_BURST_MASK_WRITE_64 + k][0] / apmOrSixteen(maskFig[k]) +
                       bursts[APM_BURST_NONMASK_WRITE_64 + k][0] / apmOrSixteen(nonMaskFig[k]);
        lpWrite *= n;
    }
    // The first tile's share (column 1); without counting by burst every
    // counter stays zero, and so does its share (the tile ratios are finite).
    if constexpr (!Lean) {
        if (byBurst) {
            for (int k = 0; k < APM_BURST_COUNTERS; ++k)
                bursts[k][1] = bursts[k][0] * work->tileRatioX * work->tileRatioY;
        }
    }
    const double lpTotal = ddrRd.total + ddrWr.total;

    // 10. Crossbar: input rows of a regular and of the bottom tile.
    const unsigned int xbarLanes = std::max(1u, (inBits == 16) ? lanes >> 1 : lanes);
    const unsigned int segments =
        (hw->in_lines_per_cycle && hw->XBAR_Segment_Per_Cycle) ? hw->XBAR_Segment_Per_Cycle : 3;
    const unsigned int lastRows = tileY ? outY % tileY : 0;
    const _apm_xbar_rows *const xbarRows =
        apmXbarRowsFor(call->thread, inTileX, xbarLanes, segments);
    const double regXbar = apmXbarRowsCycles(xbarRows, inTileY);
    const double bottomXbar =
        lastRows ? apmXbarRowsCycles(xbarRows, std::min(lastRows + ky - 1, inTileY)) : regXbar;
    const double fullRows = tilesY ? double(tilesY) - (lastRows ? 1 : 0) : 0.0;
    const double xbarTotal =
        (regXbar * fullRows + (lastRows ? bottomXbar : 0.0)) * tilesX * double(kz) * passes;
    _apm_bw_cycle_cost Rx{xbarTotal, 0, 0, 0, 0, 0, 0, 0};
    apmSplitTotals(&Rcomp, &Rx, shares);

    // Rates in bytes per cycle.
    const double axiRdRate = model->axiSramReadCap / n, axiWrRate = model->axiSramWriteCap / n,
                 axiTotRate = model->axiSramTotalCap / n;
    const double busRd = model->AXIBusReadBandWidthLimit, busWr = model->AXIBusWriteBandWidthLimit,
                 busTot = model->AXIBusTotalBandWidthLimit;
    const double internalWrRate = model->InternalWriteBWLimit;

    // Per-path rates of the kernel and image reads; a path the operation
    // does not use, or without a rate, takes no cycles.
    const double internalKernelRate = hw->Internal_Kernel_Read_BYTE_PER_CYCLE;
    const double kernelRate = kernelSrc == 0 ? hw->kernelReadBWInBytePerCycle : 0.0;
    const double imageRate = srcForm == 0 ? hw->inImageReadBWInBytePerCycle : 0.0;
    const bool interconnectOn = hw->inter_connect != 0;

    // 11. One cycle record per tile case (0..3) and one for the whole
    // operation, every slot written: the slots the core never fills are
    // zero (see apmConvBottleneck). Each tile case is named by the tile
    // picker; the whole operation's index starts at zero for the final
    // picker, which leaves it so when nothing matches (its name is not read).
    // The records are worked out two at a time (see kPairFields), each in
    // its own lane with the operations one record alone would take.
    _cycleCount whole;
    whole.index = 0;
    whole.cc[CC_MAXIMUM] = 0.0;
    // The records of pair P (a std::integral_constant) go to a and b (the
    // last pair's second lane to none); a lean count answers the pair's
    // maxima only, of the tile cases alone (kCasePairFields). Inlined at
    // each of its uses, where the pair's fields lie at fixed offsets.
    // WithAxi (a std::bool_constant) says whether any byte may go through
    // the AXI-SRAM: a lean count without leaves the AXI-SRAM figures, which
    // are zero, out.
    const auto records = [&](auto pair, auto withAxi, _cycleCount *a, _cycleCount *b)
        __attribute__((always_inline)) {
        constexpr int P = decltype(pair)::value;
        constexpr bool WithAxi = decltype(withAxi)::value;
        static_assert(Lean || WithAxi, "a full count names its zero candidates");
        const auto lanes = [](const _apm_bw_cycle_cost &r) { return apmPairOf<P, Lean>(r); };
        const apmPair none{};
        const apmPair dr = lanes(ddrRd), dw = lanes(ddrWr);
        const apmPair ar = lanes(axiRd), aw = lanes(axiWr);
        const apmPair kr = lanes(kipRd), kw = lanes(kipWr) / kipWidth;
        const apmPair kb = lanes(Rk), ib = lanes(Ri), ob = lanes(Ro);
        const apmPair compute = lanes(Rcomp);
        // The running maximum of the tile picker over the slots it compares.
        apmPair maximum = compute;
        // A lean count keeps no record (the whole operation's figures that
        // the overheads read are worked out after the pairs).
        const auto put = [&](int slot, apmPair v) {
            if constexpr (Lean)
                return;
            a->cc[slot] = v[0];
            if constexpr (P < 2)
                b->cc[slot] = v[1];
        };
        const auto candidate = [&](int slot, apmPair v) {
            put(slot, v);
            maximum = v > maximum ? v : maximum;
        };
        // A lean count takes bytes over the rate as they are: where the
        // bytes are zero that gives +0, -0 or (without a rate) NaN instead of
        // the +0 of apmPairRateDiv, none of which raises its maximum above
        // zero. Its whole-operation DDR read figure, which the overheads
        // read, always has bytes: the command's.
        const auto perRate = [](apmPair bytes, double rate) {
            if constexpr (Lean)
                return bytes / rate;
            else
                return apmPairRateDiv(bytes, rate);
        };
        put(CC_COMPUTE, compute);
        candidate(CC_DDR_RD, perRate(dr, ddrRdRate));
        candidate(CC_DDR_WR, perRate(dw, ddrWrRate));
        candidate(CC_DDR_TOTAL, perRate(dr + dw, ddrTotRate));
        if constexpr (WithAxi) {
            candidate(CC_AXISRAM_RD, perRate(ar, axiRdRate));
            candidate(CC_AXISRAM_WR, perRate(aw, axiWrRate));
            candidate(CC_AXISRAM_TOTAL, perRate(ar + aw, axiTotRate));
            candidate(CC_AXIBUS_RD, perRate(dr + ar, busRd));
            candidate(CC_AXIBUS_WR, perRate(dw + aw, busWr));
            candidate(CC_AXIBUS_TOTAL, perRate(dr + ar + dw + aw, busTot));
        } else {
            // The AXI-SRAM bytes, +0, would add nothing but the sign of a zero.
            candidate(CC_AXIBUS_RD, perRate(dr, busRd));
            candidate(CC_AXIBUS_WR, perRate(dw, busWr));
            candidate(CC_AXIBUS_TOTAL, perRate(dr + dw, busTot));
        }
        candidate(CC_KIP_RD, kr);
        // A lean count raises the maximum by the figures of paths that may
        // carry nothing after both pairs (below).
        if constexpr (Lean) {
            candidate(CC_XBAR, lanes(Rx));
            return maximum;
        }
        candidate(CC_KIP_WR, kw);
        candidate(CC_INTERNAL_WR, internalWrRate > 0.0 ? ob / internalWrRate : none);
        candidate(CC_INTERNAL_KERNEL_RD, internalKernelRate > 0.0 ? kb / internalKernelRate : none);
        candidate(CC_KERNEL_RD, kernelRate > 0.0 ? kb / kernelRate : none);
        candidate(CC_IMAGE_RD, imageRate > 0.0 ? ib / imageRate : none);
        const apmPair share = lpTotal > 0.0 ? (dr + dw) / lpTotal : none;
        candidate(CC_LP_RD, lpRead * share);
        candidate(CC_LP_WR, lpWrite * share);
        put(CC_REG_TILE_XBAR, apmPair{regXbar, regXbar});
        put(CC_BOTTOM_TILE_XBAR, apmPair{bottomXbar, bottomXbar});
        candidate(CC_XBAR, lanes(Rx));
        candidate(CC_KIP_TOTAL, kr + kw);
        candidate(CC_INTERCONNECT, interconnectOn ? (ib + ob) / 192.0 : none);
        // Slots the core never fills stay zero (see apmConvBottleneck).
        put(CC_IMG_REQ_PUSH, none);
        put(CC_SLOW_INTERNAL_WR, none);
        put(CC_SLOW_COMPUTE, none);
        put(CC_BURST_COLLECTOR, none);
        put(CC_NN_SWITCH, none);
        put(CC_COEF_DECODE, none);
        put(CC_WRITE_OUT, none);
        put(CC_DQ_ARB, none);
        put(CC_RESERVED31, none);
        put(CC_CACHE_CONTROLLER, none);
        put(CC_CACHE_BANK_RD, none);
        put(CC_RD_ARB, none);
        put(CC_STREAM, none);
        put(CC_TRANSPOSE, none);
        put(CC_OVERHEADS, none);
        // Each tile case named by its picker.
        const auto pick = [&](_cycleCount *rec, int lane) {
            apmClearRecordTail(rec);
            apmConvBottleneckAt(rec, maximum[lane]);
        };
        if constexpr (P > 0)
            pick(a, 0);
        if constexpr (P < 2)
            pick(b, 1);
        return maximum;
    };
    _cycleCount *const cases = result->tileCases;
    double caseSum = 0.0;
    if constexpr (Lean) {
        const bool withAxi = kernelSrc == 1 || srcForm == 1 || dstForm == 1;
        apmPair m01, m23; // tile cases 0 and 1, 2 and 3 (kCasePairFields)
        if (withAxi) {
            m01 = records(std::integral_constant<int, 0>(), std::true_type(), nullptr, nullptr);
            m23 = records(std::integral_constant<int, 1>(), std::true_type(), nullptr, nullptr);
        } else {
            m01 = records(std::integral_constant<int, 0>(), std::false_type(), nullptr, nullptr);
            m23 = records(std::integral_constant<int, 1>(), std::false_type(), nullptr, nullptr);
        }
        // The whole operation's DDR read figure, which the overheads read.
        whole.cc[CC_DDR_RD] = ddrRd.total / ddrRdRate;
        // The figures of the paths that may carry nothing, each path tested
        // once for the two pairs (one that carries nothing takes no cycles,
        // which never raise a maximum above zero); the whole operation's
        // kernel read figures are those the overheads read.
        const auto of = [](const _apm_bw_cycle_cost &r, auto pair) {
            return apmPairOf<decltype(pair)::value, true>(r);
        };
        const auto raise = [&](auto figure) __attribute__((always_inline)) {
            const auto one = [&](apmPair & maximum, auto pair) __attribute__((always_inline)) {
                const apmPair v = figure(pair);
                maximum = v > maximum ? v : maximum;
            };
            one(m01, std::integral_constant<int, 0>());
            one(m23, std::integral_constant<int, 1>());
        };
        // Only an output to KIP-SRAM writes it; without, the KIP-SRAM total
        // is the read figure, which has raised the maximum already.
        if (dstForm == 2) {
            raise([&](auto p) { return of(kipWr, p) / kipWidth; });
            raise([&](auto p) { return of(kipRd, p) + of(kipWr, p) / kipWidth; });
        }
        if (internalWrRate > 0.0)
            raise([&](auto p) { return of(Ro, p) / internalWrRate; });
        whole.cc[CC_INTERNAL_KERNEL_RD] = 0.0;
        if (internalKernelRate > 0.0) {
            raise([&](auto p) { return of(Rk, p) / internalKernelRate; });
            whole.cc[CC_INTERNAL_KERNEL_RD] = Rk.total / internalKernelRate;
        }
        whole.cc[CC_KERNEL_RD] = 0.0;
        if (kernelRate > 0.0) {
            raise([&](auto p) { return of(Rk, p) / kernelRate; });
            whole.cc[CC_KERNEL_RD] = Rk.total / kernelRate;
        }
        if (imageRate > 0.0)
            raise([&](auto p) { return of(Ri, p) / imageRate; });
        if (lpCounted) {
            const auto share = [&](auto p) {
                return lpTotal > 0.0 ? (of(ddrRd, p) + of(ddrWr, p)) / lpTotal : apmPair{};
            };
            raise([&](auto p) { return lpRead * share(p); });
            raise([&](auto p) { return lpWrite * share(p); });
        }
        if (interconnectOn)
            raise([&](auto p) { return (of(Ri, p) + of(Ro, p)) / 192.0; });
        // Each tile case's maximum as its picker would give it: the raised
        // one, or, for a compute figure below zero that nothing raised above
        // zero, the value of the first zero candidate (see
        // apmConvBottleneckAt), +0 or -0, which the case sum (from +0) adds
        // as it adds +0.
        const auto picked = [&](apmPair maximum, auto p) {
            return of(Rcomp, p) < 0.0 && !(maximum > 0.0) ? apmPair{} : maximum;
        };
        m01 = picked(m01, std::integral_constant<int, 0>());
        m23 = picked(m23, std::integral_constant<int, 1>());
        caseSum += m01[0];
        caseSum += m01[1];
        caseSum += m23[0];
        caseSum += m23[1];
    } else {
        const apmPair wholeMaximum = records(std::integral_constant<int, 0>(), std::true_type(),
                                             &whole, &cases[APM_TILE0_VZGROUP0]);
        records(std::integral_constant<int, 1>(), std::true_type(), &cases[APM_TILE0_RESTVZGROUP0],
                &cases[APM_RESTTILE_VZGROUP0]);
        records(std::integral_constant<int, 2>(), std::true_type(),
                &cases[APM_RESTTILE_RESTVZGROUP0], nullptr);

        result->BottleneckTile0Vzgroup0 = cases[APM_TILE0_VZGROUP0].index;
        result->BottleneckTile0RestVzgroup0 = cases[APM_TILE0_RESTVZGROUP0].index;
        result->BottleneckRestTileVzgroup0 = cases[APM_RESTTILE_VZGROUP0].index;
        result->BottleneckRestTileRestVzgroup0 = cases[APM_RESTTILE_RESTVZGROUP0].index;
        result->cyclesTile0Vzgroup0 = cases[APM_TILE0_VZGROUP0].cc[CC_MAXIMUM];
        result->cyclesTile0RestVzgroup0 = cases[APM_TILE0_RESTVZGROUP0].cc[CC_MAXIMUM];
        result->cyclesRestTileVzgroup0 = cases[APM_RESTTILE_VZGROUP0].cc[CC_MAXIMUM];
        result->cyclesRestTileRestVzgroup0 = cases[APM_RESTTILE_RESTVZGROUP0].cc[CC_MAXIMUM];
        for (int i = 0; i < 4; ++i)
            caseSum += cases[i].cc[CC_MAXIMUM];
        // Only the final picker names the whole operation: its index is all of
        // the record's pick that is read, and with a NaN compute figure, which
        // matches nothing, it stays 0 (COMPUTE) as the tile picker leaves it.
        if (whole.cc[CC_COMPUTE] < 0.0)
            calcBottleNeckNNCycleCount(&whole);
        else
            apmConvFinalIndexAt(&whole, wholeMaximum[0]);
    }

    // 12. Overheads.
    const bool anyXydp = xydpX || xydpY;
    double overhead = 0.0;
    if (!(smallBatch && tpSerialized == 0)) {
        if (anyXydp) {
            const double tileRow =
                std::min(double(tilesY) * passes * tileX, double(tilesX) * passes * tileY);
            overhead = tileRow + ddrReadLatency + 1788.0 + 3.0 * cores;
        } else {
            const double R = ddrReadLatency + 81.0;
            const double lastPassKernels =
                kernelCount - std::max(0.0, passes - 1) * double(kpcEff) * coresEff;
            const double perKernel =
                kernelCount ? kernelAll / (kernelCount * std::max(tiles, 1.0)) : 0.0;
            const double kernelLoad =
                std::max({whole.cc[CC_KERNEL_RD] / std::max(tiles * passes, 1.0),
                          whole.cc[CC_INTERNAL_KERNEL_RD] / std::max(tiles * passes, 1.0),
                          whole.cc[CC_DDR_RD] / std::max(tiles * passes, 1.0),
                          perKernel * lastPassKernels / kipWidth});
            double start;
            if (srcForm == 0)
                start = R;
            else if (srcForm == 1)
                start = std::min(20.0, ddrWriteLatency) + 81.0;
            else
                start = 20.0;
            const double pipeline =
                std::max(start + ((kx == 1 && ky == 1) ? 26.0 : 41.0), start + 20.0);
            double write;
            if (dstForm == 0)
                write = 57.0 + ddrReadLatency;
            else if (dstForm == 1)
                write = 57.0 + std::min(20.0, ddrWriteLatency);
            else
                write = 45.0;
            overhead = kernelLoad + (hw->disableDRArbBottleNeck ? 0.0 : 2.0 * R) + pipeline + write;
        }
    }
    double perTile = (xydpX && xydpY) ? ceil(double(tileY) / (interleave ? interleave : 1)) : 0.0;
    if (hw->PER_3DTILE_BUBBLE_BUG1912 && passes > 1)
        perTile += ddrReadLatency + 150.0 + passes * (cores - 1) * kpcEff;
    // 13. Total.
    const double total = caseSum + overhead + perTile * tiles + 640.0;
    if constexpr (!Lean) {
        whole.cc[CC_OVERHEADS] = overhead + perTile * tiles;
        apmMapCycles(result, &whole);
        result->overallCC = total;
    }

    // 14. Bandwidth record (whole operation, all sharing pieces).
    bandwidth->kernelDdrReadBytes = kernelSrc == 0 ? kernelAll : 0.0;
    bandwidth->inImageDdrReadBytes = srcForm == 0 ? imageAll : 0.0;
    bandwidth->ddrReadBytes = ddrRd.total;
    bandwidth->ddrWriteBytes = ddrWr.total;
    bandwidth->axiReadBytes = axiRd.total;
    bandwidth->axiWriteBytes = axiWr.total;
    bandwidth->bwFlag = caseSum > compute ? 1u : 0u;
    getMPBandWidthInfo(bandwidth, apmSatInt(n));
    return total;
}
} // namespace

double NNCycleCountCore(const _apm_nn_call *call) {
    return convCore<false>(call);
}

double NNCycleCountCoreLean(const _apm_nn_call *call) {
    return convCore<true>(call);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// AVX2 brings no fused multiply-add (a separate extension), so no product
// and sum are contracted into one rounding.
__attribute__((target("avx2"))) double NNCycleCountCoreLeanWide(const _apm_nn_call *call) {
    return convCore<true>(call);
}
#endif
