// Software tiling after the block plan: buffer labels and flush codes,
// slice alignment, AXI-SRAM residency, per-operation flush codes and the
// plan log.
#include <algorithm>
#include <vector>

#include "arch_swtiling.h"

namespace {

// Gives the label for data kept on chip between the operations of a block: 1 is AXI-SRAM and 2 is
// KIP-SRAM, while 0 in the same fields means DDR.
uint8_t onChipLabel(const _arch_nn_config *c) {
    return c->AXI_SRAM_ONLY_SW_TILING ? 1 : 2;
}

bool hasNoConsumer(const _archModelOpInfo *r) {
    return r->downPosCount == 0;
}

// A segment value other than 1 or 0, such as the -1 of an operation standing alone, prints as DDR.
const char *kindName(int32_t segment) {
    return segment == 1 ? "AB" : (segment == 0 ? "SWT" : "DDR");
}

} // namespace

// Labels every tensor on chip first, then moves the block edges marked in flags back to DDR. It
// must run before archSwtSliceAlign and archSwtAxiResidency, which read these labels.
void labelBuffer(const _arch_nn_config *c, _archModelInfo *info, const uint8_t *flags,
                 uint32_t *flushCodes) {
    _archModelOpInfo **ops = info->ops;
    const uint8_t L = onChipLabel(c);
    for (uint32_t i = 0; i < info->count; ++i) {
        ops[i]->perf.srcBuf = ops[i]->perf.dstBuf = L;
        ops[i]->perf.kernelBuf = 0;
    }
    uint32_t k = 0; // SWT operations seen in the current segment
    for (uint32_t i = 0; i < info->count; ++i) {
        _archModelOpInfo *r = ops[i];
        _arch_perf_s *p = &r->perf;
        uint32_t code = 0;
        if (flags[i]) {
            p->srcBuf = 0;
            // Both ends of a link must agree, so the producers of a block start also write to DDR.
            // Positions outside the list are skipped.
            for (uint32_t u = 0; u < archSwtLinks(r->upPosCount); ++u) {
                const int32_t pos = r->upPositionsCopy[u];
                if (pos >= 0 && uint32_t(pos) < info->count)
                    ops[pos]->perf.dstBuf = 0;
            }
            k = 0;
        }
        if (hasNoConsumer(r)) {
            p->dstBuf = 0;
        } else {
            for (uint32_t d = 0; d < archSwtLinks(r->downPosCount); ++d) {
                const int32_t pos = r->downPositionsCopy[d];
                if (pos >= 0 && uint32_t(pos) < info->count && flags[pos])
                    code = 1;
            }
        }
        // In an SWT block the place in the block can override the code found above. With two
        // operations and no consumer after them, the first gets 2, then the second changes its
        // producer's code to 1 and takes 0. A third or later operation that writes to DDR gets 2.
        if (r->segment == 0) {
            if (k == 0) {
                code = 2;
            } else if (k == 1 && p->dstBuf == 0) {
                const int32_t up = r->upPosCount ? r->upPositionsCopy[0] : -1;
                if (up >= 0 && uint32_t(up) < info->count)
                    flushCodes[up] = 1;
                code = 0;
            } else if (k >= 2 && p->dstBuf == 0) {
                code = 2;
            }
            ++k;
            p->kernelBuf = 2;
        }
        flushCodes[i] = code;
    }
}

void archSwtSliceAlign(const _arch_nn_config *c, _archModelInfo *info) {
    for (uint32_t i = 0; i < info->count; ++i) {
        _archModelOpInfo *r = info->ops[i];
        _arch_perf_s *p = &r->perf;
        // Input width read for one tile, capped by what the sub-image needs. With a 1x1 kernel,
        // convOutX 64, xOffset 0 and subX 32 this is min(64, 32) = 32.
        const uint32_t ax = std::min(r->kernelX - 1 + p->convOutX + 2 * uint32_t(p->xOffset),
                                     info->subX[i] + r->kernelX - 1);
        const uint32_t ay = std::min(r->kernelY - 1 + p->convOutY + 2 * uint32_t(p->yOffset),
                                     info->subY[i] + r->kernelY - 1);
        // Label 2 limits this to sources in KIP-SRAM, so nothing changes when labelBuffer used
        // label 1. The 64-bit product keeps a large tile area from wrapping.
        if (p->srcBuf == 2 && (r->upPosCount == 0 || p->allSibling1x1 == 1) && r->kernelX == 1 &&
            r->kernelY == 1 && p->inKipAlign == 0 && uint64_t(ax) * ay > p->sliceAlignUnit)
            p->sliceAlignUnit = 2 * c->L2CacheWidth;
    }
}

// Walks the operations in order and greedily moves DDR outputs into AXI-SRAM while they fit,
// giving space back as readers are passed.
void archSwtAxiResidency(const _arch_nn_config *c, _archModelInfo *info) {
    _archModelOpInfo **ops = info->ops;
    uint32_t freeSpace = c->AXISRAMSize;
    // Signed on purpose: a producer that was never placed starts at 0 and drops to -1, so it never
    // reaches the zero that releases space.
    std::vector<int64_t> readers(info->count, 0);
    std::vector<uint32_t> size(info->count, 0);
    for (uint32_t i = 0; i < info->count; ++i) {
        _archModelOpInfo *r = ops[i];
        _arch_perf_s *p = &r->perf;
        // Scales the per-core width back to the whole output: pooledOutX 56 split 4 ways counts as
        // 224. Unset split factors count as 1.
        const uint64_t m = std::max<uint64_t>(uint64_t(p->dimOfSplitX) * p->dimOfSplitZ, 1);
        if (p->dstBuf == 1) {
            // Already in AXI-SRAM by label; its size stays 0, so its release adds nothing to
            // freeSpace.
            readers[i] = r->downPosCount;
        } else if (p->dstBuf == 0 && r->downPosCount) {
            const uint64_t s = uint64_t(r->pooledOutX) * m * r->pooledOutY * r->outZ;
            size[i] = uint32_t(std::min<uint64_t>(s, UINT32_MAX));
            // The comparison is made on the 64-bit size, so the narrowing in the subtraction below
            // loses nothing.
            if (s <= freeSpace) {
                p->dstBuf = 1;
                readers[i] = r->downPosCount;
                for (uint32_t d = 0; d < archSwtLinks(r->downPosCount); ++d) {
                    const int32_t pos = r->downPositionsCopy[d];
                    if (pos >= 0 && uint32_t(pos) < info->count)
                        ops[pos]->perf.srcBuf = 1;
                }
                freeSpace -= uint32_t(s);
            }
        }
        // The input is released only after the output was placed, because both are live while the
        // operation runs. With 100 bytes free, an output of 60 leaves 40, so its only reader
        // cannot place 50, and the 60 return afterwards.
        const int32_t up = r->upPosCount ? r->upPositionsCopy[0] : -1;
        if (p->srcBuf == 1 && up >= 0 && uint32_t(up) < info->count) {
            if (--readers[up] == 0)
                freeSpace += size[up];
        }
    }
}

// Works on the final srcLabel and dstLabel, so these must be set before the call.
void setFlushAndWait(_archModelInfo *info, _archModelOpInfo **ops, uint32_t index,
                     const uint32_t *xs, const uint32_t *ys, const uint32_t *zs) {
    _archModelOpInfo *r = ops[index];
    if (r->srcLabel == 0) {
        uint32_t flush = hasNoConsumer(r) ? 1 : 0;
        // An operation reading DDR goes without the flush only if every consumer is a valid
        // position that keeps its own output on chip.
        for (uint32_t d = 0; d < archSwtLinks(r->downPosCount); ++d) {
            const int32_t pos = r->downPositionsCopy[d];
            if (pos < 0 || uint32_t(pos) >= info->count || ops[pos]->dstLabel == 0)
                flush = 1;
        }
        r->perf.flushWait = flush;
        return;
    }
    // This is the closing operation of an SWT block: its input is on chip and its output goes to
    // DDR.
    if (r->segment == 0 && r->dstLabel == 0) {
        r->kernelPixels = _kernel_size_in_pixel(r, info->dbFeature->FULL_CACHE_INTERVAL_FIX);
        r->outBufBefore = archOutputBufferNeeded(ops, 0, index, xs, ys, zs);
    }
    r->perf.flushWait = 0;
}

void showSWTilingInfo(uint32_t first, uint32_t last, const _arch_drv_option *o,
                      _archModelOpInfo **ops) {
    if (first > last) {
        archPRINT(1, "@@detected AB/SWT blocks:");
        archPRINT(1, "\n");
        return;
    }
    if (o->showPerf) {
        for (uint32_t i = first; i <= last; ++i) {
            const _archModelOpInfo *r = ops[i];
            const bool host = r->target == ARCH_TARGET_SH || r->target == ARCH_TARGET_SW;
            archPRINT(1, "abs_op_id[%d]: %c->%c, %s\n", r->abs_op_id,
                      !host && r->srcLabel ? 'S' : 'D', !host && r->dstLabel ? 'S' : 'D',
                      host ? "DDR" : kindName(r->segment));
        }
    }
    archPRINT(1, "@@detected AB/SWT blocks:");
    enum { kNone, kOpen, kClosed } ab = kNone;
    uint32_t abFirst = 0, abLast = 0, swtFirst = 0;
    // SWT blocks print as soon as they end, while AB blocks are held back so that neighbours
    // merge: AB blocks 3 to 5 and 6 to 9 print as one [3,9,AB].
    for (uint32_t i = first; i <= last; ++i) {
        const _archModelOpInfo *r = ops[i];
        if (r->segment == -1 || (r->srcLabel == 0 && r->dstLabel == 0))
            continue;
        if (r->srcLabel == 0) {
            if (r->segment == 1) {
                // Only the first AB block of a run sets abFirst; later ones just extend abLast.
                if (ab == kNone) {
                    ab = kOpen;
                    abFirst = r->abs_op_id;
                }
            } else {
                swtFirst = r->abs_op_id;
                // An SWT block ends the run, so the held AB range is printed first to keep the
                // output in order.
                if (ab == kClosed) {
                    archPRINT(1, "[%d,%d,%s]", abFirst, abLast, "AB");
                    ab = kNone;
                }
            }
        }
        if (r->dstLabel == 0) {
            if (r->segment == 1) {
                abLast = r->abs_op_id;
                ab = kClosed;
            } else if (r->segment == 0) {
                archPRINT(1, "[%d,%d,%s]", swtFirst, r->abs_op_id, "SWT");
            }
        }
    }
    // Prints an AB run that no SWT block followed.
    if (ab == kClosed)
        archPRINT(1, "[%d,%d,%s]", abFirst, abLast, "AB");
    archPRINT(1, "\n");
}
