// Ninth-generation convolution core: the memory components of one
// operation by the placement of its image, kernels and output, the
// internal-write family, and the assembly of the regions, the bottleneck
// and the overheads. Model choices are listed in apm_v9_conv.cc.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "apm_v9.h"

using namespace apmv9;

namespace {

// Estimates the cycles and memory traffic of one operation on the ninth-generation core. The entry
// function copies the call and parameter block into an Op, lets prepare derive the rest, then
// turns kernel, image and output bytes into cycles at the rate of the memory they pass through.
// Compute, internal writes, crossbar and the other event counts join them in an array of records
// that hold a total and four tile and group regions. The slowest candidate of each region is
// taken, the four maxima are added, and start-up and drain overheads go on top.
constexpr uint32_t kNoProgram = 0xFFFFFFFFu;

double dceil(double a, double b) {
    return b != 0.0 ? ceil(a / b) : 0.0;
}

// Cycles of a byte record at rate bytes per cycle; no bytes, no cycles.
_apm_bw_cycle_cost atRate(const _apm_bw_cycle_cost &bytes, double rate) {
    // Leaving early matters when rate is zero: 1 / rate would be infinite, and zero bytes times
    // infinity is NaN, which would spread through the region sums.
    if (bytes.total == 0.0)
        return _apm_bw_cycle_cost{};
    return apmRegionScaled(bytes, 1.0 / rate);
}

// Builds a read record from a total and its first-tile part. The part is clamped to the range 0 to
// total before the split, so one tile cannot claim more than the whole operation reads.
_apm_bw_cycle_cost readSplit(const Op &op, double total, double firstTile) {
    _apm_bw_cycle_cost r{};
    r.total = total;
    r.firstTile = firstTile > 0.0 ? std::min(firstTile, total) : 0.0;
    SplitIntoFourRegions_Read(&r, op.tX, op.tY, op.kpc, op.oX, op.oY, op.D, op.cores);
    return r;
}

// Splits writes by what the last tile and last group hold as well as by the tile fractions. With
// 70 kernels in groups of 32 the last group has 6, so lastZ is 6 / 70. The overhead step later
// reads lastTileLastGroup from records built here.
_apm_bw_cycle_cost writeSplit(const Op &op, double total) {
    _apm_bw_cycle_cost r{};
    r.total = total;
    const double lastZ = op.D ? double(op.lastZ) / op.D : 0.0;
    const double lastX = op.oX ? double(op.lastX) / op.oX : 0.0;
    const double lastY = op.oY ? double(op.lastY) / op.oY : 0.0;
    SplitIntoFourRegions_Write(&r, lastZ * lastX * lastY, op.rx, op.ry, lastZ, lastX * lastY);
    return r;
}

// Start-up cycles of a source, used for image and kernel alike: 0 is DDR, 1 is AXI-SRAM with its
// latency capped at 20, and other values cost a flat 20. With l2 = 35, source 1 gives 20 + 81 =
// 101.
double sourceLatency(const Op &op, int source) {
    switch (source) {
    case 0:
        return op.l1 + 81.0;
    case 1:
        return std::min(op.l2, 20.0) + 81.0;
    default:
        return 20.0;
    }
}

// Maps a burst size to an index into the 64, 128 and 256-byte classes; sizes below 128 share class
// 0.
int burstClass(double bytes) {
    return bytes >= 256.0 ? 2 : (bytes >= 128.0 ? 1 : 0);
}

// Links a component slot to the bottleneck number reported for it. Slots may share a number: the
// AXI-SRAM read, write and total slots report 7.
struct RegionEntry {
    int slot;
    unsigned int index;
};

// Region component table, in order: earlier entries win ties. The slow
// components (indices 29 and 30) are reported but never picked.
const RegionEntry kV9RegionTable[] = {
    {CC_COMPUTE, 0},
    {CC_DDR_RD, 8},
    {CC_DDR_WR, 9},
    {CC_DDR_TOTAL, 10},
    {CC_AXISRAM_RD, 7},
    {CC_AXISRAM_WR, 7},
    {CC_AXISRAM_TOTAL, 7},
    {CC_AXIBUS_RD, 6},
    {CC_AXIBUS_WR, 6},
    {CC_AXIBUS_TOTAL, 6},
    {CC_KIP_RD, 4},
    {CC_KIP_WR, 5},
    {CC_KIP_TOTAL, 19},
    {CC_INTERCONNECT, 22},
    {CC_LP_RD, 18},
    {CC_LP_WR, 17},
    {CC_SLOW_INTERNAL_WR, 29},
    {CC_SLOW_COMPUTE, 30},
    {CC_INTERNAL_WR, 11},
    {CC_BURST_COLLECTOR, 20},
    {CC_INTERNAL_KERNEL_RD, 14},
    {CC_KERNEL_RD, 12},
    {CC_IMAGE_RD, 13},
    {CC_NN_SWITCH, 23},
    {CC_COEF_DECODE, 1},
    {CC_DQ_ARB, 2},
    {CC_XBAR, 3},
    {CC_STREAM, 24},
    {CC_IMG_REQ_PUSH, 31},
};

// Kernel and image bytes of one read case, with the first-tile parts.
struct Reads {
    double kernel = 0.0, kernelFirst = 0.0, image = 0.0, imageFirst = 0.0;
};

} // namespace

namespace apmv9 {

// The input window bytes of one tile that the image cache would hold.
double idealImageBytes(const Op &op) {
    // The window grows by the kernel overlap but not past the input, and its area is rounded up to
    // 16 elements. A 60 x 5 tile under a 3 x 3 kernel needs 62 x 7 = 434, rounded to 448; at 32
    // channels of 8 bits that is 14336 bytes.
    const double w = std::min<double>(op.tX + op.kx - 1.0, op.inX);
    const double h = std::min<double>(op.tY + op.ky - 1.0, op.inY);
    return ceil(w * h / 16.0) * 16.0 * op.kz * op.inBits / 8.0;
}

} // namespace apmv9

namespace {

ImageGeometry imageGeometry(const Op &op, uint32_t unit) {
    return ImageGeometry{op.tX, op.tY,  op.kpc, op.kx,    op.ky,     op.kz,       op.oX,      op.oY,
                         op.D,  op.inX, op.inY, op.cores, op.inBits, op.inStride, op.inSlice, unit};
}

// Image-first and kernel-first cache splits; the cheaper one is kept unless
// the caller fixes the kernel's share of the cache.
Reads readBoth(const Op &op, const _apm_out_result *result, uint32_t unit) {
    const double cache = op.cacheSpace;
    const ImageGeometry g = imageGeometry(op, unit);
    const bool fixed = op.hw->STORE_DATE_IN_KIP_SRAM_KERNEL_PARTIAL_CACHING &&
                       result->callerRatio > 0.0 && result->callerRatio < 1.0;
    Reads a;
    a.image = ImageReadBandWidth(op.work, g, 0, cache, &a.imageFirst, nullptr);
    const double ideal = idealImageBytes(op);
    // Image first: the image is priced with the whole cache and the kernel gets what the ideal
    // window leaves. A cache of 100000 bytes and a window of 14336 leave 85664; a window larger
    // than the cache leaves the kernel nothing.
    const double kernelCacheA =
        fixed ? cache * result->callerRatio : (ideal <= cache ? cache - ideal : 0.0);
    _arch_model_cache_type kc{};
    a.kernel = KernelReadBandWidth(op.work, op.kx, op.ky, op.kz, op.D, 0, op.cores, op.kBits,
                                   kernelCacheA, unit, &a.kernelFirst, &kc);
    if (fixed)
        return a;
    Reads b;
    _arch_model_cache_type full{};
    b.kernel = KernelReadBandWidth(op.work, op.kx, op.ky, op.kz, op.D, 0, op.cores, op.kBits, cache,
                                   unit, &b.kernelFirst, &full);
    // Kernel first: full is filled in by the kernel call above, so the image can be priced only
    // after it. The image gets the space beyond fullSize, or none when the kernel does not fit. On
    // equal byte totals the image-first result is kept.
    const double left = full.fullSize <= cache ? cache - full.fullSize : 0.0;
    b.image = ImageReadBandWidth(op.work, g, 0, left, &b.imageFirst, nullptr);
    return (b.image + b.kernel < a.image + a.kernel) ? b : a;
}

} // namespace

// Costs one operation and returns its total cycles, with the details stored in the caller's result
// and bandwidth records. Reads and writes are sized first because the KIP-SRAM, bus and
// internal-write costs reuse their bytes; the overheads come last because they need the last-tile
// shares of those records.
double NNCycleCountCore_V9(const _apm_nn_call *call) {
    _amp_context_internal *work = call->work;
    const _am_perf_param &block = work->p;
    const _apm_hwbug_features *features = apmHw();
    _apm_out_bandwidth *bandwidth = call->bandwidth;
    _apm_out_result *result = call->result;
    Op op{};
    op.work = work;
    op.P = &work->p;
    op.hw = features;
    op.model = pContext ? pContext->model : nullptr;
    op.init = apmInit();
    op.row = apmChipRow();
    // Without a model or chip row there are no rates to divide by, so the call is refused before
    // the result details are reset.
    if (!op.model || !op.row)
        return apmRefuse(bandwidth, "NNCycleCountCore_V9", "no usable model");
    op.tX = block.OutImageTileXSize;
    op.tY = block.OutImageTileYSize;
    op.kpc = block.KernelsPerCore;
    op.oX = block.OutImageX;
    op.oY = block.OutImageY;
    op.D = block.OutImageZ;
    op.kx = block.KernelX;
    op.ky = block.KernelY;
    op.kz = call->kz;
    op.inX = block.InImageX;
    op.inY = block.InImageY;
    op.sx = std::max(block.stridex, 1u);
    op.sy = std::max(block.stridey, 1u);
    op.poolStride = block._poolingInfo.poolingStride;
    op.poolSize = block._poolingInfo.poolingSize;
    op.cores = features->nnCoreCount;
    op.inBits = block.inputDataSize;
    op.kBits = block.kernelDataSize;
    op.outBits = call->outBits;
    op.cacheSpace = block.cacheSpaceParam;
    op.xydpX = block.xydp[0];
    op.xydpY = block.xydp[1];
    op.z = features->nn_zdp3 ? 3u : 1u;
    op.fixedBytes = call->commandBytes;
    op.searchPass = block.searchPass;
    op.src = block.srcForm;
    op.dst = block.dstForm;
    op.cacheForm = block.cacheForm;
    op.interleave = std::max(1u, block.interleaveMode);
    op.L = features->lanes_per_conv;
    op.outstanding = call->outstanding;
    op.l1 = call->latencies[0];
    op.l2 = call->latencies[1];
    op.busLatency = call->busLatency;
    op.inF16 = block.inputFloat16;
    op.outF16 = block.outputFloat16;
    op.smallBatch = features->small_batch_enable;
    op.inStride = call->inStride;
    op.inSlice = call->inSlice;
    op.outStride = call->outStride;
    op.outSlice = call->outSlice;
    op.tpSerialized = block.tpSerialized;

    // Detail area: the caller's three inputs survive the reset.
    apmResetResultDetail(result);

    // Must follow the field copies and precede the cost steps: it fills n, W, rx, ry, zs,
    // kernelSrc and the tile counts, raises zero cores to 1 and widens 4-bit image data to 8. Code
    // below should therefore read such values from op and not from block.
    prepare(&op);
    const _apm_hwbug_features *hw = op.hw;
    const _apm_model *model = op.model;
    const _apm_init_param *init = op.init;
    const _am_perf_param &P = *op.P;
    const bool is1x1 = op.kx == 1 && op.ky == 1;
    const uint32_t unit = init->kipDDRBurstSize ? init->kipDDRBurstSize : 64;
    const double n = op.n;

    // KIP-SRAM read: every kernel and image byte passes through it.
    _arch_model_cache_type none{};
    double Kf = 0.0, If = 0.0;
    double Kkip = KernelReadBandWidth(work, op.kx, op.ky, op.kz, op.D, 2, op.cores, op.kBits, 0.0,
                                      unit, &Kf, &none);
    const double Ikip = ImageReadBandWidth(work, imageGeometry(op, unit), 0, 0.0, &If, nullptr);
    // Kernel reads are charged B / 64 times on such chips: with B = 128 both the total and the
    // first-tile bytes double, which keeps them in proportion.
    if (hw->KIPSRAM_COEF_RW_LOW_EFFICIENCY_BUG2118 && op.B > 64) {
        Kkip *= op.B >> 6;
        Kf *= op.B >> 6;
    }
    const uint32_t kArea = op.kx * op.ky;
    // Idle share when the kernel area does not fill whole groups of z. For a 2 x 2 kernel and z =
    // 3 the lcm is 12, giving (1 - 4 / 12) / 4 = 1 / 6; a 3 x 3 kernel gives 0. The last test
    // keeps an area of 0 from becoming a divisor.
    const double bubble =
        (kArea != 1 && op.z != 1 && kArea) ? (1.0 - double(kArea) / lcm(kArea, op.z)) / kArea : 0.0;
    _apm_bw_cycle_cost kipRdBytes{};
    kipRdBytes.total = Kkip + Ikip;
    {
        const double r0 = Kf * op.zs + If * op.rx * op.ry;
        // Pv is the first tile's bytes and Qv the first group's, and r0 is counted in both. Adding
        // r0 back once after subtracting Pv and Qv makes the four regions sum to Kkip + Ikip.
        const double Pv = Ikip * op.rx * op.ry + Kf, Qv = Kkip * op.zs + If;
        kipRdBytes.firstTileFirstGroup = r0;
        kipRdBytes.tile0RestGroup = Pv - r0;
        kipRdBytes.restTileGroup0 = Qv - r0;
        kipRdBytes.restTileRestGroup = Kkip + Ikip + r0 - Pv - Qv;
        kipRdBytes.firstTile = Pv;
        kipRdBytes.firstGroup = Qv;
    }
    _apm_bw_cycle_cost kipRd = atRate(kipRdBytes, op.W);
    kipRd.total += Ikip / op.W * bubble;

    // Reads by source.
    Reads ddr, axi;
    const ImageGeometry g = imageGeometry(op, unit);
    // Source 0 fills ddr, source 1 fills axi, and source 2 is read from neither. When image and
    // kernel share a memory, readBoth weighs the two cache splits; otherwise the cache is handed
    // out in a fixed order. With src and kernelSrc both 2, no branch fills anything.
    if (op.src == 0 && op.kernelSrc == 0) {
        ddr = readBoth(op, result, unit);
    } else if (op.src == 0) {
        ddr.image = ImageReadBandWidth(work, g, 0, op.cacheSpace, &ddr.imageFirst, nullptr);
        if (op.kernelSrc == 1) {
            const double left = std::max(0.0, op.cacheSpace - idealImageBytes(op));
            axi.kernel = KernelReadBandWidth(work, op.kx, op.ky, op.kz, op.D, 0, op.cores, op.kBits,
                                             left, unit, &axi.kernelFirst, nullptr);
        }
    } else if (op.src == 1 && op.kernelSrc == 1) {
        axi = readBoth(op, result, unit);
    } else if (op.src == 2 && op.kernelSrc == 1) {
        axi.kernel = KernelReadBandWidth(work, op.kx, op.ky, op.kz, op.D, 0, op.cores, op.kBits,
                                         op.cacheSpace, unit, &axi.kernelFirst, nullptr);
    } else if (op.kernelSrc == 2 && op.src == 1) {
        axi.image = ImageReadBandWidth(work, g, 0, op.cacheSpace, &axi.imageFirst, nullptr);
    } else if (op.kernelSrc == 0) {
        ddr.kernel = KernelReadBandWidth(work, op.kx, op.ky, op.kz, op.D, 0, op.cores, op.kBits,
                                         op.cacheSpace, unit, &ddr.kernelFirst, nullptr);
        if (op.src == 1) {
            const double K = ComputeKernelNonIdealCache(op.P, op.kx, op.ky, op.kz, op.D, op.cores,
                                                        P.coefCompression);
            // The kernel claims the cache first here and the image gets the remainder. The claim
            // is the non-ideal size capped at the cache, but with the 2007 flag set and the 2033
            // flag not 1, a compressed kernel that fits claims just its ideal size.
            double taken = std::min<double>(K, op.cacheSpace);
            const double ideal = P.coefCompression * op.kx * op.ky * op.kz * op.D;
            if (hw->PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007 &&
                hw->Full_KERNEL_CACHE_INTERLEAVE_BUG_2033 != 1 && ideal <= op.cacheSpace)
                taken = ideal;
            axi.image = ImageReadBandWidth(work, g, 0, std::max(0.0, op.cacheSpace - taken),
                                           &axi.imageFirst, nullptr);
        }
    }
    // The second tensor of an element-wise add, unless it sits in KIP-SRAM.
    const uint32_t s = std::max(op.poolStride, 1u);
    // One tile's read is multiplied by the tile count and shareCountB, then added to the image
    // bytes of the memory holding the second tensor.
    if (P.tensorAddMerge && P.src2Form != 2) {
        const double second =
            Tile3DImageSingleReadBW(work, (op.tw + s - 1) / s, (op.th + s - 1) / s, 1, 1, op.D,
                                    (op.oX + s - 1) / s, op.oY, op.outStride, 1.0, unit, op.inBits,
                                    op.outSlice) *
            op.tilesX * op.tilesY * std::max(P.shareCountB, 1u);
        if (P.src2Form == 1)
            axi.image += second;
        else if (P.src2Form == 0)
            ddr.image += second;
    }
    // Assigns rather than adds, so later additions to ddr.image have to stay below this block. One
    // tile read is multiplied by the windows needed to cover the image: for width 100, tiles of 40
    // and kx = 3, (100 + 2 * 2) / 42 rounds up to 3 in X, while the Y factor stays fractional.
    if (P.plannerWords43[0] && op.src == 0) {
        ddr.image = Tile3DImageSingleReadBW(work, op.tX, op.tY, 1, 1, op.kz, op.oX, op.oY,
                                            op.inStride, 1.0, unit, op.inBits, op.inSlice) *
                    dceil(op.oX + (op.tilesX - 1.0) * (op.kx - 1.0),
                          std::min<double>(op.tX + op.kx - 1.0, op.oX)) *
                    (op.oY + (op.tilesY - 1.0) * (op.ky - 1.0)) /
                    std::max(1.0, std::min<double>(op.tY + op.ky - 1.0, op.oY)) *
                    std::max(P.shareCountB, 1u);
        ddr.imageFirst = std::min(ddr.imageFirst, ddr.image);
    }
    // Subimage read overlaps in X.
    double overlapIn = 0.0, overlapOut = 0.0;
    if (P.reserved66[5] == 1 || P.reserved66[6] == 1) {
        const double ss = double(s) * s;
        const double rowsOfTiles = op.tY ? double(op.oY / op.tY) : 0.0;
        if (P.reserved66[5] == 1) {
            // Overlap columns on one side: half of kx - 1, plus one for pooling size 3. With kx =
            // 5, no pooling and tY = 10 that is 2 columns and 20 elements, rounded up to 32; the
            // factor 2.0 below covers both sides.
            const double k = double((op.kx ? op.kx - 1 : 0) >> 1) + (op.poolSize == 3 ? 1 : 0);
            const double v = rowsOfTiles * ceil(op.tY * k * 0.0625) * 16.0 * op.kz;
            overlapIn = 2.0 * v / ss * (op.inBits >> 3);
        }
        if (P.reserved66[6] == 1) {
            const double m = P.reserved66[4] + ((P.reserved66[3] ? P.reserved66[3] - 1 : 0) >> 1);
            const double nk = op.G0 ? double(op.D / op.G0) : 0.0;
            const double v = rowsOfTiles * ceil(op.tY * m * nk * 0.0625) * 16.0 * op.G0;
            overlapOut = 2.0 * v / ss * (op.outBits >> 3);
        }
        if (op.src == 1)
            overlapIn = 0.0;
        if (op.dst == 1)
            overlapOut = 0.0;
    }
    if (op.src == 0)
        ddr.image += overlapIn;
    else
        axi.image += overlapIn;

    // DDR reads: kernel, image and the fixed command bytes per share.
    const double F = op.fixedBytes + (op.src == 2 ? 896.0 : 0.0);
    // Integer division drops the fraction: 1000 bytes over 3 shares count as 333. prepare keeps n
    // at 1 or more, so it can divide.
    const double Fper = double(uint64_t(F) / uint64_t(n));
    const double Rd = model->ddrReadCap / n;
    const _apm_bw_cycle_cost kernelDdrBytes = readSplit(op, ddr.kernel, ddr.kernelFirst);
    const _apm_bw_cycle_cost imageDdrBytes = readSplit(op, ddr.image, ddr.imageFirst);
    const _apm_bw_cycle_cost kernelRd =
        atRate(kernelDdrBytes, std::min(Rd, hw->kernelReadBWInBytePerCycle));
    const _apm_bw_cycle_cost imageRd =
        atRate(imageDdrBytes, std::min(Rd, hw->inImageReadBWInBytePerCycle));
    _apm_bw_cycle_cost ddrRd = apmRegionSum(kernelRd, imageRd);
    const double fixedCycles = apmRateDiv(Fper, model->ddrReadCap);
    // The command bytes are charged once, to the first tile's first group and to the sums that
    // contain it; the other three regions stay as they were.
    ddrRd.total += fixedCycles;
    ddrRd.firstTile += fixedCycles;
    ddrRd.firstTileFirstGroup += fixedCycles;
    ddrRd.firstGroup += fixedCycles;
    _apm_bw_cycle_cost ddrRdBytes = apmRegionSum(kernelDdrBytes, imageDdrBytes);
    ddrRdBytes.total += Fper;
    ddrRdBytes.firstTileFirstGroup += Fper;

    // Output writes by destination.
    const WriteGeometry out{op.tX,      op.tY,        op.oX,       op.oY, op.D,
                            op.outBits, op.outStride, op.outSlice, op.dst};
    double outBytes;
    if (op.dst == 0) {
        // DDR output is sized after striding: tile sides round up, so a tile 33 wide at sx = 2
        // writes 17 columns, while image sides round down with a floor of 1.
        const WriteGeometry strided{(op.tw + op.sx - 1) / op.sx,
                                    (op.th + op.sy - 1) / op.sy,
                                    std::max(op.oX / op.sx, 1u),
                                    std::max(op.oY / op.sy, 1u),
                                    op.D,
                                    op.outBits,
                                    op.outStride,
                                    op.outSlice,
                                    0};
        outBytes = WriteBandWidth(work, strided, 1.0, 0);
    } else {
        outBytes = WriteBandWidth(work, out, 1.0, 0);
    }
    outBytes += overlapOut;
    const _apm_bw_cycle_cost outW = writeSplit(op, outBytes);
    const _apm_bw_cycle_cost zero{};
    const _apm_bw_cycle_cost ddrWrBytes = op.dst == 0 ? outW : zero;
    const _apm_bw_cycle_cost axiWrBytes = op.dst == 1 ? outW : zero;
    const _apm_bw_cycle_cost ddrWr = atRate(ddrWrBytes, model->ddrWriteCap / n);

    // AXI-SRAM and AXI bus.
    double Ra = model->axiSramReadCap / n;
    // Few outstanding requests against a long bus latency cap the read rate: 32 requests at a
    // latency of 200, above the threshold of 128, allow at most 64 * 32 / 200 = 10.24 bytes per
    // cycle. Writes and the combined total use RaW, which has no such cap.
    if ((op.src == 1 || op.kernelSrc == 1) && op.busLatency > 4.0 * op.outstanding)
        Ra = std::min(Ra, 64.0 * op.outstanding / op.busLatency);
    const _apm_bw_cycle_cost axiRdBytes = apmRegionSum(readSplit(op, axi.kernel, axi.kernelFirst),
                                                       readSplit(op, axi.image, axi.imageFirst));
    const double RaW = model->axiSramReadCap / n;
    const _apm_bw_cycle_cost axiRd = atRate(axiRdBytes, Ra);
    const _apm_bw_cycle_cost axiWr = atRate(axiWrBytes, RaW);
    const _apm_bw_cycle_cost axiTot = atRate(apmRegionSum(axiRdBytes, axiWrBytes), RaW);
    const _apm_bw_cycle_cost busRdBytes = apmRegionSum(ddrRdBytes, axiRdBytes);
    const _apm_bw_cycle_cost busRd = atRate(busRdBytes, model->AXIBusReadBandWidthLimit);
    const _apm_bw_cycle_cost busWr = atRate(outW, model->AXIBusWriteBandWidthLimit);
    const _apm_bw_cycle_cost busTot =
        atRate(apmRegionSum(busRdBytes, outW), model->AXIBusTotalBandWidthLimit);

    // KIP-SRAM writes and the read-plus-write total.
    double kipWrTotal = (ddrRdBytes.total + F +
                         ((hw->KIPSRAM_COEF_RW_LOW_EFFICIENCY_BUG2118 && op.B > 64)
                              ? double((op.B >> 6) - 1) * ddr.kernel
                              : 0.0)) /
                        n;
    if (op.dst == 2)
        kipWrTotal += WriteBandWidth(work, out, 1.0, 0);
    if (P.transposeChannels[1] >= 2)
        kipWrTotal += outBytes;
    const _apm_bw_cycle_cost kipWrBytes = writeSplit(op, kipWrTotal);
    const _apm_bw_cycle_cost kipWr = atRate(kipWrBytes, op.W);
    // Wk leaves out the factor 2 that W has on single-port chips. For a width of 64, a single-port
    // chip gets 128 for reads, writes or both together; other chips get 64 in each direction and
    // 128 combined.
    const _apm_bw_cycle_cost kipTot = atRate(apmRegionSum(kipRdBytes, kipWrBytes), 2.0 * op.Wk);

    // Per-burst DDR accounting.
    _apm_bw_cycle_cost lpRd{}, lpWr{};
    if (init->SPECIFIED_DDR_BW_LIMIT_BY_BURST) {
        _apm_bw_cycle_cost rdClass[3] = {}, wrMask[3] = {}, wrFull[3] = {};
        rdClass[2] = kernelDdrBytes;
        if (ddr.image > 0.0) {
            // The image's DDR bytes in the burst sizes of its rows.
            _arch_model_bw_byburst_type byBurst{};
            ImageReadBandWidth_By_BurstSize(work, g, 0, op.cacheSpace, op.interleave, &byBurst);
            const double sum = byBurst.bytes[0][0] + byBurst.bytes[1][0] + byBurst.bytes[2][0];
            for (int c = 0; c < 3; ++c) {
                // The burst read supplies proportions alone; the bytes stay those of
                // imageDdrBytes. If it reports no bytes, the whole image goes to the 64-byte
                // class.
                const double share = sum > 0.0 ? byBurst.bytes[c][0] / sum : (c == 0 ? 1.0 : 0.0);
                rdClass[c] = apmRegionSum(rdClass[c], apmRegionScaled(imageDdrBytes, share));
            }
        }
        if (n <= F && Fper <= 256.0 && Fper > 0.0) {
            // Picks the smallest of 64, 128 and 256 that holds the command bytes: 100 bytes are
            // charged as 128 in class 1.
            uint32_t k = 0;
            while ((64.0 * (1u << k)) < Fper && k < 2)
                ++k;
            const double size = 64.0 * (1u << k);
            _apm_bw_cycle_cost fixedRd{};
            fixedRd.total = fixedRd.firstTile = fixedRd.firstTileFirstGroup = fixedRd.firstGroup =
                size * ceil(Fper / size);
            const int cls = k == 2 ? 1 : int(k);
            rdClass[cls] = apmRegionSum(rdClass[cls], fixedRd);
        }
        const float readRate[3] = {init->DDR_READ_SUSTAINED_BW_64B_BURST,
                                   init->DDR_READ_SUSTAINED_BW_128B_BURST,
                                   init->DDR_READ_SUSTAINED_BW_256B_BURST};
        for (int c = 0; c < 3; ++c) {
            lpRd = apmRegionSum(lpRd, atRate(rdClass[c], apmOrSixteen(readRate[c])));
            result->burstBytes[APM_BURST_READ_64 + c][0] = rdClass[c].total * n;
        }
        if (op.dst == 0 && outBytes > 0.0) {
            uint32_t wb = unit;
            const int cls = burstClass(wb);
            // A row of 100 bytes with 64-byte bursts holds one whole burst, so 64 percent of the
            // output is priced at the unmasked rate and 36 percent as masked writes.
            const double rowSeg = double(op.tX) * op.outBits / 8.0;
            const double whole = floor(rowSeg / wb) * wb;
            const double fullShare = rowSeg > 0.0 ? whole / rowSeg : 0.0;
            wrFull[cls] = apmRegionScaled(ddrWrBytes, fullShare);
            wrMask[0] = apmRegionScaled(ddrWrBytes, 1.0 - fullShare);
            // Both pointers are indexed up to 2, so the rates for the larger bursts have to follow
            // the 64-byte field directly in _apm_init_param.
            const float *mask = &init->DDR_WRITE_SUSTAINED_BW_64B_MASK_BURST;
            const float *nonMask = &init->DDR_WRITE_SUSTAINED_BW_64B_NONMASK_BURST;
            for (int c = 0; c < 3; ++c) {
                lpWr = apmRegionSum(lpWr, atRate(wrMask[c], apmOrSixteen(mask[c])));
                lpWr = apmRegionSum(lpWr, atRate(wrFull[c], apmOrSixteen(nonMask[c])));
                result->burstBytes[APM_BURST_MASK_WRITE_64 + c][0] = wrMask[c].total * n;
                result->burstBytes[APM_BURST_NONMASK_WRITE_64 + c][0] = wrFull[c].total * n;
            }
        }
        ddrRd = lpRd;
    }

    // Compute and the internal-write family.
    const double C0 = computeCycles(op);
    const bool spOp = hw->stream_processer && P.plannerWords43[2] != kNoProgram;
    double R = model->InternalWriteBWLimit;
    const double kVolume = (P.depthwiseKernel ? 1.0 : double(op.kz)) * op.kx * op.ky;
    // This halving and the next one stack. A 3 x 3 kernel with 64 channels has a volume of 576,
    // above 512, so R may be halved here and again for a stream-processor operation, down to a
    // quarter.
    if (((op.inBits == 16 && !op.inF16) || kVolume > 512.0) && !hw->NO_NARROW_POST_PROCESS_PIPE)
        R /= 2.0;
    if (spOp || (!hw->stream_processer && P.tensorAddMerge && op.inBits == 8 &&
                 apmRowU32(op.row, 4) < 0x9200))
        R /= 2.0;
    // Cost factor of the operand widths: 8 x 8 bits give 1, 16 x 8 give 2 and 16 x 16 give 4. Rn,
    // further limited to a third of the lanes, prices the slow write.
    const double sBits = std::max(1u, (op.inBits * op.kBits) >> 6);
    double Riw = R / sBits, Rn = std::min(R, op.L2 / 3.0) / sBits;
    if (P.headerWord && (hw->LUT_ACT_LANES >> 1)) {
        Riw = std::min(Riw, double(hw->LUT_ACT_LANES >> 1));
        Rn = std::min(Rn, double(hw->LUT_ACT_LANES >> 1));
    }
    double pixels, rows;
    // A 1x1 kernel packs interleave rows side by side and rounds per packed row. With tw = 20, th
    // = 6 and interleave 4, N at rate 16 is ceil(80 / 16) * 2 = 10 cycles per tile; other kernels
    // round once over the whole tile.
    if (is1x1 && !P.expandKernelZ) {
        pixels = double(op.interleave) * op.tw;
        rows = ceil(double(op.th) / op.interleave);
    } else {
        const double px = P.stridex == 2 ? op.poolStride : 1,
                     py = P.stridey == 2 ? op.poolStride : 1;
        pixels = ceil(op.tw / px) * ceil(op.th / py);
        rows = 1.0;
    }
    const double tiles = double(op.tilesX) * op.tilesY;
    auto N = [&](double rate) { return dceil(pixels, rate) * rows * tiles; };
    const double slowWrite = N(Rn) * op.D;
    double C, internalWrite;
    double compute = C0;
    if (P.mergedDepthwise) {
        C = C0 + dceil(op.D, op.cores > 1 ? op.cores - 1 : 1) * N(op.L2);
        internalWrite = N(Riw) * (double(op.kz) + op.D);
        compute = C;
    } else {
        C = C0 + dceil(op.D, op.cores) * N(op.L2);
        // If compute with its read-out lasts at least as long as the slow write, the slow write is
        // charged and compute keeps C0. Otherwise the write runs at the full rate and compute
        // takes on the read-out cycles in C.
        if (op.xydpX == 0 && op.xydpY == 0 && C >= slowWrite) {
            internalWrite = slowWrite;
        } else {
            internalWrite = N(Riw) * op.D;
            compute = C;
        }
    }
    // 2 kernel groups, 4 cores and 6 tiles add 2 * 3 * 5 * 6 = 180 cycles; a single core adds
    // none.
    if (hw->Accumulation_Read_Out_Bubbles_BUG_2044)
        internalWrite += double(op.G0) * (op.cores - 1.0) * 5.0 * tiles;
    if (hw->Burst_Collect_Dummy_Data_Waste_Cycles_BUG_2111)
        internalWrite = std::max(internalWrite, (kipWrTotal + outBytes) / op.W * (op.B >> 4));
    const _apm_bw_cycle_cost internalWr = writeSplit(op, internalWrite);

    // Burst collector.
    _apm_bw_cycle_cost burstCollector{};
    if (hw->BURST_COLLECTOR_CONSUME_VSBANK_DW_PER_CYCLE_BUG_2141) {
        // Bytes collected per cycle, at most 16 elements' worth, so a row of 20 8-bit elements
        // takes 2 cycles at best. The factor outBits * outBits / 64 below is 1 for 8 bits and 4
        // for 16.
        const double m = ceil(op.outBits / 8.0 * std::min(floor(Riw), 16.0));
        const double perTile = op.th * dceil(op.tw * op.outBits / 8.0, m);
        burstCollector =
            writeSplit(op, perTile * tiles * op.D * op.outBits * op.outBits * 0.015625);
    }

    // Internal kernel read.
    _apm_bw_cycle_cost internalKernel{};
    if (!P.expandKernelZ) {
        // The largest of the three kernel streams sets the cost. Its first-tile part has to move
        // with it, since the regions are built from both figures.
        double K = Kkip, KfMax = Kf;
        if (ddr.kernel > K) {
            K = ddr.kernel;
            KfMax = ddr.kernelFirst;
        }
        if (axi.kernel > K) {
            K = axi.kernel;
            KfMax = axi.kernelFirst;
        }
        const double rate = hw->Internal_Kernel_Read_BYTE_PER_CYCLE;
        const double k = apmRateDiv(K, rate), kf = apmRateDiv(KfMax, rate);
        internalKernel.total = k;
        internalKernel.firstTile = kf;
        internalKernel.firstGroup = k * op.zs;
        internalKernel.firstTileFirstGroup = kf * op.zs;
        internalKernel.tile0RestGroup = kf - kf * op.zs;
        internalKernel.restTileGroup0 = k * op.zs - kf * op.zs;
        internalKernel.restTileRestGroup = k - kf - k * op.zs + kf * op.zs;
    }

    // Crossbar.
    double regXbar = 0.0, bottomXbar = 0.0, xbarTotal = 0.0;
    if (!P.expandKernelZ && op.xydpX == 0) {
        const uint32_t width = std::min(op.tw + op.kx - 1, std::max(op.inX, 1u));
        const uint32_t seg = hw->XBAR_Segment_Per_Cycle ? hw->XBAR_Segment_Per_Cycle : 1;
        regXbar = apmv9::NNGetXbar2DCycleCount(width, op.th, op.L2, seg);
        // A shorter bottom row of tiles is costed at its own height; without a remainder fullRows
        // already covers it.
        bottomXbar = op.rr ? apmv9::NNGetXbar2DCycleCount(width, op.rr, op.L2, seg) : 0.0;
        const double p = hw->in_lines_per_cycle ? hw->in_lines_per_cycle : 3.0;
        double passes;
        if (is1x1 && !P.mergedDepthwise) {
            passes = ceil(double(op.kx) * op.ky * op.kz / p) * op.G;
        } else if (P.mergedDepthwise) {
            const double f = op.kx % 3 == 0 ? 3.0 : 1.0;
            passes = ceil(double(op.kx) * op.ky / (f * p)) * op.kz *
                     dceil(op.D, (op.cores > 1 ? op.cores - 1.0 : 1.0) * op.kpc);
        } else {
            passes = std::max(ceil(double(op.kx) * op.ky * op.kz / p), double(op.th)) * op.G;
        }
        if (hw->CORE_IMG_TRANSFER_NOT_EFFICIENT_BETWEEN_PARTITION_BUG_2139) {
            // Rounds the passes up to whole steps: with z = 3 and p = 3 the step is 3, so 10
            // passes become 12.
            const double step = ceil(3.0 * op.z / p);
            passes = ceil(passes / step) * step;
        }
        regXbar *= passes;
        bottomXbar *= passes;
        xbarTotal = (regXbar * op.fullRows + bottomXbar) * op.tilesX;
    }

    // Image request push and stream processor.
    double pushes = 0.0;
    if (!P.depthwiseKernel) {
        const uint32_t width = op.tw + op.kx - 1;
        const uint32_t span = std::max(op.inStride, 1u);
        const double full = ImageReadReqPush_Tile3D(
            int(op.xydpX), 1, 0, width, width, op.th + op.ky - 1, 4, span, span, 1.0, op.kz, 1, 0);
        const double last =
            op.rr ? ImageReadReqPush_Tile3D(int(op.xydpX), 1, 0, width, width, op.rr + op.ky - 1, 4,
                                            span, span, 1.0, op.kz, 1, 0)
                  : 0.0;
        pushes =
            2.0 * (full * std::max(op.tilesY - 1.0, 1.0) + last) * op.tilesX * (op.inBits >> 3);
    }
    // Split as a write and not by shareRegions, because the overhead step reads this record's
    // lastTileLastGroup.
    const _apm_bw_cycle_cost stream = writeSplit(op, streamProcessorCycles(op));

    // Every component as a region record, by slot.
    _apm_bw_cycle_cost comp[APM_CYCLE_SLOTS] = {};
    // Slots not set below, such as CC_NN_SWITCH and CC_TRANSPOSE, keep the zero of the array's
    // initialiser and so cannot be picked as a bottleneck.
    comp[CC_COMPUTE] = shareRegions(op, compute);
    comp[CC_DDR_RD] = ddrRd;
    comp[CC_DDR_WR] = ddrWr;
    comp[CC_AXISRAM_RD] = axiRd;
    comp[CC_AXISRAM_WR] = axiWr;
    comp[CC_AXISRAM_TOTAL] = axiTot;
    comp[CC_AXIBUS_RD] = busRd;
    comp[CC_AXIBUS_WR] = busWr;
    comp[CC_AXIBUS_TOTAL] = busTot;
    comp[CC_KIP_RD] = kipRd;
    comp[CC_KIP_WR] = kipWr;
    comp[CC_KIP_TOTAL] = kipTot;
    comp[CC_INTERCONNECT] = interconnect(op);
    comp[CC_LP_RD] = lpRd;
    comp[CC_LP_WR] = lpWr;
    comp[CC_IMG_REQ_PUSH] = shareRegions(op, pushes);
    comp[CC_SLOW_INTERNAL_WR].total = slowWrite;
    comp[CC_SLOW_COMPUTE].total = C;
    comp[CC_INTERNAL_WR] = internalWr;
    comp[CC_BURST_COLLECTOR] = burstCollector;
    comp[CC_INTERNAL_KERNEL_RD] = internalKernel;
    comp[CC_KERNEL_RD] = kernelRd;
    comp[CC_IMAGE_RD] = imageRd;
    comp[CC_COEF_DECODE] = coefDecode(op);
    comp[CC_DQ_ARB] = dqArbitration(op);
    comp[CC_XBAR] = shareRegions(op, xbarTotal);
    comp[CC_STREAM] = stream;

    // Region records, maxima and indices.
    unsigned int *const caseIndex[4] = {
        &result->BottleneckTile0Vzgroup0, &result->BottleneckTile0RestVzgroup0,
        &result->BottleneckRestTileVzgroup0, &result->BottleneckRestTileRestVzgroup0};
    // Both pointer arrays follow the region numbering of shareRegions, and one loop index selects
    // the record, the index and the cycles, so they have to be reordered together.
    double *const caseCycles[4] = {&result->cyclesTile0Vzgroup0, &result->cyclesTile0RestVzgroup0,
                                   &result->cyclesRestTileVzgroup0,
                                   &result->cyclesRestTileRestVzgroup0};
    double pipeline = 0.0;
    for (int i = 0; i < 4; ++i) {
        _cycleCount &rec = result->tileCases[i];
        double maximum = 0.0;
        unsigned int index = 0;
        for (const auto &e : kV9RegionTable) {
            const double v = region(comp[e.slot], i);
            rec.cc[e.slot] = v;
            if (e.index == 29 || e.index == 30)
                continue;
            if (v > maximum) {
                maximum = v;
                index = e.index;
            }
        }
        rec.cc[CC_MAXIMUM] = maximum;
        rec.index = index;
        *caseIndex[i] = index;
        *caseCycles[i] = maximum;
        // The sum of maxima can exceed the largest single total. If one component needs 10 and 30
        // cycles in two regions and another 20 and 15, the result is 20 + 30 = 50, above their
        // totals of 40 and 35.
        pipeline += maximum;
    }

    // Whole-operation record.
    _cycleCount whole{};
    for (int slot = 0; slot < APM_CYCLE_SLOTS; ++slot)
        whole.cc[slot] = comp[slot].total;
    whole.cc[CC_REG_TILE_XBAR] = regXbar;
    whole.cc[CC_BOTTOM_TILE_XBAR] = bottomXbar;
    // Called for the index and name it writes into whole; its return value is dropped, and
    // CC_MAXIMUM is stored further down.
    apmv9::calcBottleNeckNNCycleCount(&whole);
    // An exact comparison: a region where another component outlasts compute raises pipeline and
    // clears the flag.
    bandwidth->bwFlag = pipeline == compute ? 1u : 0u;

    // Overheads.
    const uint32_t L2 = op.L2;
    double overhead = 0.0;
    // Small-batch chips skip this drain and start-up cost unless tpSerialized is set; the stall
    // term further down still applies.
    if (!(op.smallBatch && op.tpSerialized == 0)) {
        double area = double(op.lastX) * op.lastY;
        // Counts whole lane groups: with interleave 4, lastX 20 and L2 64 a row takes ceil(80 /
        // 64) * floor(64 / 4) = 32 elements in place of 20.
        if (is1x1 && !P.expandKernelZ)
            area = ceil(double(op.interleave) * op.lastX / L2) * floor(double(L2) / op.interleave) *
                   op.lastY;
        const double drain = dceil(area, model->InternalWriteBWLimit) * op.lastZ;
        // The last tile's write paths are treated as draining side by side, so the slowest is
        // charged and not their sum.
        double M =
            std::max({drain, internalWr.lastTileLastGroup, stream.lastTileLastGroup,
                      ddrWr.lastTileLastGroup, busWr.lastTileLastGroup, kipWr.lastTileLastGroup});
        if (!hw->PREFETCH_NN_COMMAND_KERNEL_HEADER)
            M += 2.0 * (op.l1 + 81.0);
        // The command and kernel paths overlap, so the longer one counts. With l1 = 200 and both
        // sources in DDR, a kernel other than 1x1 gives 281 + 41 = 322 here against 301 for the
        // kernel.
        const double command =
            sourceLatency(op, int(std::min(op.src, 2u))) + 24.0 + (is1x1 ? 2.0 : 17.0);
        const double kernel = sourceLatency(op, op.kernelSrc) + 20.0;
        double output;
        if (op.dst == 0)
            output = 57.0 + op.l1;
        else if (op.dst == 1)
            output = 57.0 + std::min(op.l2, 20.0);
        else
            output = 45.0;
        overhead = M + std::max(command, kernel) + output;
    }
    if (op.xydpX && op.xydpY) {
        // A is compared with Bv, a capacity derived from Fo, and just the excess stalls. With A =
        // 256, Fo = 200 and L = 64, Bv is 225 and the excess 31; at tw = 20 and interleave 1 that
        // costs 31 * 3 = 93 cycles per tile.
        const double A = std::min<double>(op.D, double(op.cores) * op.kpc) * op.th / op.interleave;
        const double Bv = (8.0 / std::max(op.L, 1u) + 1.0) * op.Fo;
        const double sv = A - Bv;
        double S = sv > 0.0 ? sv * ceil(op.tw * 0.125) * op.interleave : 0.0;
        if (!P.depthwiseKernel && op.G != 1 && hw->PER_3DTILE_BUBBLE_BUG1912)
            S += op.l1 + 150.0 + ceil(double(op.th) / op.interleave) * (op.cores - 1.0) * op.kpc;
        overhead += S * tiles;
    }
    whole.cc[CC_OVERHEADS] = overhead;
    const double total = pipeline + overhead + 100.0;
    // Has to be stored before apmMapCycles is handed the record; the flat 100 cycles in total are
    // charged to any operation.
    whole.cc[CC_MAXIMUM] = total;

    // Result and bandwidth records.
    apmMapCycles(result, &whole);
    result->reserved1 = whole.cc[CC_NN_SWITCH];
    result->streamProcessorCC = whole.cc[CC_STREAM];
    result->TransposeCC = whole.cc[CC_TRANSPOSE];
    result->overallCC = total;
    bandwidth->kernelDdrReadBytes = ddr.kernel;
    bandwidth->inImageDdrReadBytes = ddr.image;
    bandwidth->ddrReadBytes = ddrRdBytes.total;
    bandwidth->ddrWriteBytes = ddrWrBytes.total;
    bandwidth->axiReadBytes = axiRdBytes.total;
    bandwidth->axiWriteBytes = axiWrBytes.total;
    bandwidth->kipSramReadBytes = kipRdBytes.total;
    bandwidth->kipSramWriteBytes = kipWrBytes.total;
    // Comes last because it is handed the filled bandwidth record along with the share count.
    getMPBandWidthInfo(bandwidth, apmSatInt(n));
    return total;
}
