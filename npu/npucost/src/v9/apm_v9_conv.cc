// Ninth-generation convolution core: preparation, compute cycles, every
// memory and event component as a four-region record, the region maxima,
// the bottleneck and the overheads.
//
// Model choices (within the rules):
// - The fully connected compute scales with the kernels per core,
//   ceil(D / cores) / D, as the Z dot-product form does; the rule's
//   division by ceil(D / cores) x D would make an operation slower as cores
//   are added.
// - The activation-LUT cap of the internal-write rates applies only on chips
//   that have the LUT (a zero cap would stall every operation).
// - Reads and writes of the memory paths: the bytes come from the
//   bandwidth rules; the image goes through the kernel-first or image-first
//   cache split, whichever moves fewer bytes.
// - Per-burst accounting: kernel bytes go to the 256-byte class, image
//   bytes to the classes in the shares of the per-burst image read (its
//   whole-operation column), output bytes to the class of the
//   write burst with the part of a row beyond whole bursts counted as a
//   masked 64-byte write.
// - The request pushes of a tile row are counted from the input window with
//   the input stride as the request span; the crossbar passes are the kernel
//   elements in groups of the input lines per cycle (3 when unset), at least
//   one per tile row, and its regions follow the tile and group shares.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "apm_v9.h"

namespace apmv9 {

namespace {

double dceil(double a, double b) {
    return b != 0.0 ? ceil(a / b) : 0.0;
}

uint32_t uceil(uint32_t a, uint32_t b) {
    return b ? uint32_t((uint64_t(a) + b - 1) / b) : 0;
}

struct Entry {
    int slot;
    unsigned int index;
    const char *name;
};

// Whole-operation bottleneck candidates, in order: earlier entries win ties.
const Entry kFinal[] = {
    {CC_COMPUTE, 0, "COMPUTE"},
    {CC_DDR_RD, 8, "DDRRead"},
    {CC_DDR_WR, 9, "DDRWrite"},
    {CC_DDR_TOTAL, 10, "DDR"},
    {CC_AXIBUS_RD, 6, "AXI_BUS"},
    {CC_AXIBUS_WR, 6, "AXI_BUS"},
    {CC_AXIBUS_TOTAL, 6, "AXI_BUS"},
    {CC_AXISRAM_RD, 7, "AXI_SRAM"},
    {CC_AXISRAM_WR, 7, "AXI_SRAM"},
    {CC_AXISRAM_TOTAL, 7, "AXI_SRAM"},
    {CC_KIP_RD, 4, "KIP_SRAM_RD"},
    {CC_KIP_WR, 5, "KIP_SRAM_WR"},
    {CC_KIP_TOTAL, 19, "KIP_SRAM_WTT"},
    {CC_INTERCONNECT, 22, "InterConnect"},
    {CC_LP_RD, 27, "DDRR_COMBINE_BURST"},
    {CC_LP_WR, 28, "DDRW_COMBINE_BURST"},
    {CC_INTERNAL_WR, 11, "INTERNAL_WRITE"},
    {CC_BURST_COLLECTOR, 20, "BURST_COLLCECTOR"},
    {CC_INTERNAL_KERNEL_RD, 14, "INTERNAL_KERNEL_READ"},
    {CC_KERNEL_RD, 12, "KERNEL_READ"},
    {CC_IMAGE_RD, 13, "IMAGE_READ"},
    {CC_NN_SWITCH, 23, "NN_SWITCH"},
    {CC_COEF_DECODE, 1, "COEF_DECODE"},
    {CC_DQ_ARB, 2, "DQ_ARB"},
    {CC_XBAR, 3, "XBAR"},
    {CC_RD_ARB, 15, "Rd_Arb"},
    {CC_STREAM, 24, "STREAM"},
    {CC_IMG_REQ_PUSH, 31, "ImgReqPush"},
    {CC_TRANSPOSE, 32, "Transpose"},
};

} // namespace

double calcBottleNeckNNCycleCount(_cycleCount *rec) {
    double m = rec->cc[kFinal[0].slot];
    for (const Entry &e : kFinal)
        m = std::max(m, rec->cc[e.slot]);
    for (const Entry &e : kFinal) {
        if (rec->cc[e.slot] == m) {
            rec->index = e.index;
            strncpy(rec->name, e.name, APM_NAME_LEN - 1);
            rec->name[APM_NAME_LEN - 1] = '\0';
            break;
        }
    }
    return m;
}

void prepare(Op *op) {
    const _apm_hwbug_features *hw = op->hw;
    const _am_perf_param &p = *op->P;
    _amp_context_internal *work = op->work;
    op->zrlBits = hw->zrl_8bit ? 8 : (hw->zrl_7bit ? 7 : 5);
    if (op->inBits == 4)
        op->inBits = 8;
    if (op->outBits == 4)
        op->outBits = 8;
    if (op->kBits == 4 && hw->kip_4bit_nn_phase1)
        op->kBits = 8;
    op->Fo = hw->nn_convout_fifo_depth_bug
                 ? hw->nnaccumbufferdepth
                 : apmSatU32(ceil(double(op->cores) * hw->nnaccumbufferdepth * 56 * 0.015625));
    const double ratio = hw->KIPSRAM_CLK_DOMAIN_RATIO > 0.0 ? hw->KIPSRAM_CLK_DOMAIN_RATIO : 0.5;
    op->B = apmSatU32(hw->equivalent_kipsram_width_inbyte / ratio *
                      (hw->singlePortKipSram ? 2.0 : 1.0));
    op->n = double(std::max(p.shareCountA, 1u)) * std::max(p.shareCountB, 1u);
    if (op->poolStride == 0)
        op->poolStride = 1;
    if (op->poolSize == 0)
        op->poolSize = 1;
    if (op->interleave == 0)
        op->interleave = 1;
    if (op->cores == 0)
        op->cores = 1;
    if (op->kpc == 0)
        op->kpc = 1;

    // Pooling mode, tiles, kernel groups and tile fractions.
    uint32_t mode = 0;
    if (op->poolSize != 1 && hw->MxN_interleave_pooling) {
        if ((op->poolStride == 2 && op->poolSize == 3) ||
            (op->poolStride == 1 && op->poolSize == 2))
            mode = 1;
        else if (op->poolStride == 1 && op->poolSize == 3)
            mode = 2;
    }
    work->overlap = mode;
    op->tilesX = uceil(op->oX, op->tX);
    op->tilesY = uceil(op->oY, op->tY);
    work->tilesX = op->tilesX;
    work->tilesY = op->tilesY;
    op->G0 = uceil(op->D, op->kpc * op->cores);
    work->reserved[0] = op->G0;
    work->tileRatioX = op->oX ? float(op->tX) / float(op->oX) : 0.0f;
    work->tileRatioY = op->oY ? float(op->tY) / float(op->oY) : 0.0f;
    op->rx = work->tileRatioX;
    op->ry = work->tileRatioY;
    op->zs = op->D ? std::min(double(float(op->kpc) * float(op->cores) / float(op->D)), 1.0) : 1.0;

    // Pooled tile.
    auto pooled = [&](uint32_t t, uint32_t o) {
        const int64_t v = int64_t(t) + op->poolSize - op->poolStride;
        return uint32_t(std::min<int64_t>(o, std::max<int64_t>(v, 1)));
    };
    op->tw = pooled(op->tX, op->oX);
    op->th = pooled(op->tY, op->oY);
    op->rr = op->th ? op->oY % op->th : 0;
    op->fullRows = op->tilesY - (op->rr > 0 && op->tilesY > 0 ? 1 : 0);
    op->lastX = op->oX % op->tX ? op->oX % op->tX : op->tX;
    op->lastY = op->rr ? op->rr : op->th;
    const uint32_t perGroup = op->cores * op->kpc;
    op->lastZ = op->D % perGroup ? op->D % perGroup : perGroup;
    const uint32_t working = p.mergedDepthwise && op->cores > 1 ? op->cores - 1 : op->cores;
    op->G = p.depthwiseKernel ? 1 : uceil(op->D, working * op->kpc);
    op->dataType16 = op->kBits == 16 && op->outF16;
    const uint32_t dataBits = op->dataType16 ? 16 : op->inBits;
    op->L2 = std::max(1u, dataBits == 16 ? op->L >> 1 : op->L);
    op->W = std::max(1.0, double(hw->equivalent_kipsram_width_inbyte) *
                              (hw->singlePortKipSram ? 2.0 : 1.0));
    op->Wk = std::max(1.0, double(hw->equivalent_kipsram_width_inbyte));

    // Fast three-wide dot product and packed 1x1.
    const bool is1x1 = op->kx == 1 && op->ky == 1;
    op->fast3 = hw->fastDP3PreProcess &&
                archPerfFastXDP3(1, op->kx, op->ky, op->inBits, p.depthwiseKernel, 0) &&
                p.poolStride2Compute == 0 && p.plannerWords46[0] &&
                double(op->inBits >> 3) * op->tX <= 64.0;
    if (!hw->Non_Pooling_Pack_1x1)
        op->packed = true;
    else if (p.mergedDepthwise || p.mergedDepthwiseReverse)
        op->packed = op->poolSize > 1;
    else if (is1x1)
        op->packed = op->poolSize > 1;
    else
        op->packed = op->poolSize != 1 &&
                     !(op->poolSize == 2 && op->poolStride == 2 && p._poolingInfo.packedPads == 0);

    // Kernel non-zero ratio and the busy fraction of a Z pass.
    double r = p.coefNonZeroRatio;
    if (dataBits == 8 && is1x1 && op->z >= 2 &&
        !((hw->nn_zdp3 || hw->nn_zdp6) && hw->nn_zdp3_no_compress_bug == 0))
        r = 1.0;
    r = std::max(r, 1.0 / (pow(2.0, op->zrlBits) - 1.0));
    if (p.expandKernelZ)
        r = 1.0;
    op->r = r;
    op->busy = p.v7Input16AndVectorPrune[1] ? r : 1.0 - pow(1.0 - r, op->z);

    // Kernel source.
    if (op->cacheForm == 0 || (op->searchPass && (op->cacheForm == 1 || op->cacheForm == 2)))
        op->kernelSrc = 0;
    else if (op->cacheForm == 3 || (!op->searchPass && op->cacheForm == 1))
        op->kernelSrc = 1;
    else
        op->kernelSrc = 2;
}

double computeCycles(const Op &op) {
    const _am_perf_param &p = *op.P;
    const _apm_hwbug_features *hw = op.hw;
    if (p.expandKernelZ)
        return 0.0;
    const double perCore = dceil(op.D, op.cores);
    if (p.fullyConnected) {
        const double C = ceil(p.imageNonZeroRatio * op.kz);
        const double X = op.r * C * op.D;
        double m = std::min<double>(hw->coef_decode_perf, hw->nn_zdp3 ? 3.0 : 1.0);
        if (m <= 0.0)
            m = 1.0;
        return op.D ? ((1.0 - op.r) * X + op.r * X / m) * perCore / op.D : 0.0;
    }
    if (op.xydpX && op.xydpY) {
        double used = 0.0;
        return ComputeCycleCount(op.work, op.tX, op.tY, op.kpc, op.kx, op.ky, op.kz, 0, op.oY,
                                 apmSatU32(perCore), op.xydpX, op.xydpY, op.z, op.inBits, op.kBits,
                                 op.interleave, op.L, op.zrlBits, op.inF16, 0, &used);
    }
    // Z dot-product path.
    double tw = op.tw, th = op.th, rr = op.rr;
    if (p.mergedDepthwiseReverse) {
        tw += op.kx - 1.0;
        th += op.ky - 1.0;
        if (op.rr > 0)
            rr += op.ky - 1.0;
    }
    const double u = op.kpc + hw->IMG_POP_PIPELINE_PAUSE_BUG2029 / 3.0;
    const double L2 = op.L2;
    const double il = op.interleave;
    double full, last;
    if (op.fast3 || op.packed) {
        full = u * ceil(th / il);
        last = u * ceil(rr / il);
    } else if (op.poolStride == 2 && p.poolStride2Compute) {
        const double hx = double(op.tw / 2), hy = double(op.th / 2), hr = double(op.rr / 2);
        full = u * ceil(hy * hx / L2);
        last = u * ceil(hr * hx) / L2;
    } else {
        const double s = op.poolStride;
        full = u * ceil(th * tw / (s * L2)) * s;
        last = u * ceil(rr * tw / (s * L2)) * s;
    }
    const double U = op.fullRows * full + last;
    const double k = double(op.kx) * op.ky;
    const double z = op.z ? op.z : 1;
    double C;
    if (p.depthwiseKernel)
        C = U * ceil(k / z) * op.D;
    else if (p.mergedDepthwise || p.mergedDepthwiseReverse)
        C = U * ceil(op.kz / z) * op.D * op.busy;
    else
        C = U * ceil(k * op.kz / z) * op.D * op.busy;
    C = C * op.tilesX / op.kpc;
    if (op.kx % 3 == 0 && op.ky % 3 == 0 && hw->winograd2D && !p.depthwiseKernel &&
        !p.mergedDepthwise)
        C /= 2.25;
    if (op.D)
        C = C * perCore / op.D;
    if (p.mergedDepthwise)
        C = std::max(C, U * ceil(k / z) * op.kz * op.tilesX / op.kpc *
                            dceil(op.D, double(op.cores) * op.kpc));
    else if (p.mergedDepthwiseReverse)
        C = std::max(C, U * ceil(k / z) * op.kz * op.tilesX / op.kpc);
    if (k != 1.0 && op.z != 1 && op.z) {
        const uint32_t ki = op.kx * op.ky;
        const double l = double(ki) * op.z / gcd(ki, op.z);
        C += C * (1.0 - k / l) / k;
    }
    if (!op.inF16 && !op.outF16 && op.kBits == 16)
        C *= 2.0;
    return C;
}

} // namespace apmv9
