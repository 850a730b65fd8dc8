// Software tiling: the block helpers (kernel sizes, AB buffers, strip
// heights, output buffer sizes) and the segment cuts of one chunk.
#ifndef ARCH_SWTILING_H
#define ARCH_SWTILING_H

#include "arch_graph_internal.h"

// Kernel buffer label from an operation's hint: 3 for hint 1, 4 for hint
// 2, else the hint itself.
inline uint8_t archSwtHintLabel(const _archModelOpInfo *r) {
    if (r->kernelBufHint == 1)
        return 3;
    if (r->kernelBufHint == 2)
        return 4;
    return uint8_t(r->kernelBufHint);
}

// Link counts as far as the records hold links.
inline uint32_t archSwtLinks(uint32_t n) {
    return n < uint32_t(ARCH_MAX_LINKS) ? n : uint32_t(ARCH_MAX_LINKS);
}

// Elements the output buffers of operations [first, end) need; xs, ys, zs
// are indexed by operation position and may be null (then the record's
// pooled output X, pooled output Y and fill-time output Z are used).
uint32_t archOutputBufferNeeded(_archModelOpInfo **ops, uint32_t first, uint32_t end,
                                const uint32_t *xs, const uint32_t *ys, const uint32_t *zs);
// On-chip size of one operation's kernels in elements; fix is the feature
// record's FULL_CACHE_INTERVAL_FIX.
uint32_t _kernel_size_in_pixel(const _archModelOpInfo *op, uint32_t fix);
// The output buffer archComputeAbBuffer worked out for an operation with its
// successor, and the sub-image width and height of both it was worked out
// for (only the successor's height is read).
struct ArchAbNeed {
    bool set;
    uint32_t imageX, imageY, nextImageY;
    int64_t need;
};
// SRAM left over by the AB scheme for block [first, last], or -1 (then
// outX, outY and buffer are 0 across the block). Arrays are indexed by
// operation position. alignSwitch is accepted but changes nothing. With
// `remembered` (indexed by operation position, entries cleared at first)
// an operation's buffer is taken from there while its sub-image and its
// successor's sub-image height are those it was worked out for: the other
// fields the figure reads must stay as they are meanwhile.
int archComputeAbBuffer(_archModelInfo *info, uint32_t first, uint32_t last, uint32_t sramSize,
                        uint32_t *outX, uint32_t *outY, uint32_t *buffer, uint32_t noStore,
                        uint32_t alignSwitch, std::vector<ArchAbNeed> *remembered = nullptr);
// Chooses the SWT strip height of block [first, last]: outY is 0 across the
// block when no strip fits. Returns 1. outX and outY hold the widths and
// strip heights being tried meanwhile, so neither may be zs.
int archComputeSubimageYSize(_archModelInfo *info, uint32_t first, uint32_t last, uint32_t kipAvail,
                             uint32_t axiAvail, uint32_t *outX, uint32_t *outY, const uint32_t *zs,
                             uint32_t *buffer, uint32_t axiOnly, uint32_t maxTile);
// Usable KIP-SRAM: the configured size less 2048 when it is above 2048.
uint32_t archSwtUsableKip(const _arch_nn_config *c);
// Sets the segment-start flags of info for the three cut rules
// (independence, multi-core, chains) inside the chunk [cs, ce].
void archSwtSegmentCuts(_archModelInfo *info, const _arch_nn_config *c, uint32_t cs, uint32_t ce);

// Source, destination and kernel labels (perf srcBuf, dstBuf, kernelBuf)
// and flush codes (one per operation, 1 flush and wait, 2 wait only) of
// every operation, from the segment-start flags and segment words.
void labelBuffer(const _arch_nn_config *c, _archModelInfo *info, const uint8_t *flags,
                 uint32_t *flushCodes);
// Raises the slice alignment unit of 1x1 operations reading a KIP-SRAM
// tensor larger than the unit.
void archSwtSliceAlign(const _arch_nn_config *c, _archModelInfo *info);
// Moves DDR outputs that have readers into free AXI-SRAM, in operation
// order; a tensor's space returns when all its first-producer readers ran.
void archSwtAxiResidency(const _arch_nn_config *c, _archModelInfo *info);
// flushWait of operation index from the record tail labels; xs, ys, zs are
// the sub-tile arrays.
void setFlushAndWait(_archModelInfo *info, _archModelOpInfo **ops, uint32_t index,
                     const uint32_t *xs, const uint32_t *ys, const uint32_t *zs);
// Prints the plan of [first, last] at level 1.
void showSWTilingInfo(uint32_t first, uint32_t last, const _arch_drv_option *o,
                      _archModelOpInfo **ops);

// Tiling entries of every block of [first, last] (from the segment-start
// flags and the sub-tile arrays) and the sibling groups: blocks that read
// a producer another block reads. Returns false when its arrays cannot be
// allocated (nothing written).
bool _create_gib(_archModelInfo *info, uint32_t first, uint32_t last);
// Keeps a sibling group's input tensors on chip when its footprint fits
// the SRAM and the trial costing is better; adopted groups share one
// group number and buffer need, lose their blocks' segment starts and
// become AB.
void _merge_sub_graph(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o);

// The software-tiling pass over operations [first, last]: segment cuts,
// block costing in the AB and SWT schemes, the cheapest division of each
// segment into blocks, its adoption into the working arrays and records,
// then buffer labels, slice alignment, AXI-SRAM residency and tail labels.
// Sibling groups are gathered and merged with the first phase's options
// (1 or 2) on one core or with the Z split of the ninth generation.
void calc_SWTSegment(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o, uint32_t first,
                     uint32_t last);

// Cost of a deconvolution as its stride x stride phases, each a convolution
// of the quotient sizes with its share of the kernel; the figures of the
// phases are added to perf. Returns the last cost call's status, 0 when
// none ran.
uint32_t calc_decovolution_cost(void *apmModel, _arch_nn_config *c, _arch_drv_option *o,
                                _archNN_DATABASE_FEATURE *f, _arch_perf_s *perf, uint32_t target,
                                uint32_t op);

#endif
