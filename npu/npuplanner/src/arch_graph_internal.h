// Internal interface of the graph records: links, sibling flags, results.
#ifndef ARCH_GRAPH_INTERNAL_H
#define ARCH_GRAPH_INTERNAL_H

#include "arch_graph.h"
#include "arch_perf_internal.h"

#include <algorithm>
#include <vector>

// Excel-mode filler (fill mode 1); 0, or -1 for a null argument.
int archFillOpInfoFromExcel(_archModelOpInfo **ops, _archModelGraphInfo **graphs,
                            const _arch_nn_config *nnConfig, uint32_t count);
// V1.5 filler (fill mode 2): producers from the record's position array.
int archFillOpInfoV1_5(_archModelOpInfo **ops, _archModelGraphInfo **graphs,
                       const _arch_nn_config *nnConfig, uint32_t count);
// Name of layer type 1 to 49, "Unknown" for any other value.
const char *archGetLayerName(uint32_t type);
// Producer entries refreshed from the producers, and every operation
// appended to its producers' consumer lists (at most ARCH_MAX_LINKS).
void archUpdateUpDownLayerInfo(_archModelOpInfo **ops, uint32_t count);
// All-siblings and single-1x1 flags of operation i.
void updateSingleAllSilbling1X1(_archModelOpInfo **ops, uint32_t i, uint32_t count);
// Interleave channels of the input of operation index read from producer
// upstream (-1: the operation's own output depth).
uint32_t archGetInputTransposeInterleaveCH(_archModelOpInfo **ops, uint32_t index,
                                           int32_t upstream);
// Result records of the context from the operation records; 0 or -1.
int archFillPerfResult(_archSwLibContext *ctx, _archModelOpInfo **ops);

// Graph-level working record of one prediction.
// Tiling entry of one operation: the number of its block counted from the
// last block (blocks merged into a group share the group's number), the
// on-chip bytes its block or group holds for intermediate tensors, the
// output size of the operation before it in its block (0 for a block's
// first) and its own output size.
struct ArchTilingEntry {
    uint32_t group, bufferNeed, previousOutput, output;
};

// Operations a sibling group can name as inputs and as members.
constexpr uint32_t kArchGroupSlots = 400;
// A sibling group: the producers its blocks read and the first operations
// of its blocks.
struct ArchGroupRecord {
    int32_t inputs[kArchGroupSlots];
    int32_t members[kArchGroupSlots];
    uint32_t inputCount, memberCount;
    bool overflow; // more inputs or members than the slots: never merged
};

struct _archModelInfo {
    _archHAL_CHIPIDENTITY chip;
    _archModelOpInfo **ops;
    uint32_t count;
    uint32_t cores; // numOfNN x multiKIPnum
    void *apmModel;
    _archNN_DATABASE_FEATURE *dbFeature;
    std::vector<uint32_t> subX, subY, subZ;
    std::vector<uint8_t> segmentStart; // count + 1 entries
    std::vector<uint32_t> cacheSpace, trspIn, trspOut, flushWait;
    std::vector<ArchTilingEntry> tiling; // count entries
    std::vector<ArchGroupRecord> groups; // the sibling groups found
};

// Scales the result copy of perf from one tile to 1 + n tiles: every
// component's cycles but the interconnect's, the transpose's and the
// unnamed slots (the AXI bus total and the three reserved ones) by 1 + n,
// and the whole operation's DDR burst bytes by n times those of a tile.
void archSWDetailProcess(_arch_perf_s *perf, double n);

// Failed costing: loses every comparison.
constexpr double kArchCostFailed = 2147483647.0;
// Operations one prediction handles.
constexpr uint32_t kArchMaxPredictOps = 100;

// Differences within (-1, 1) are rounded to multiples of 1e-8 so that
// floating noise does not decide a comparison.
inline double archCostSnap(double d) {
    if (d != 0.0 && d > -1.0 && d < 1.0)
        return round(d * 1e8) / 1e8;
    return d;
}
// True when the candidate (c1, b1) is better than the current plan (c0, b0)
// by the weighted comparison (cycles count twenty times the bandwidth).
// Inline: the block plan asks it for every division of every block.
inline bool archCostIsBetter(double c1, double b1, double c0, double b0) {
    const double dc = archCostSnap(c1 - c0), db = archCostSnap(b1 - b0);
    const double mc = std::max(c1, c0), mb = std::max(b1, b0);
    const double s = (mc != 0.0 ? 20.0 * dc / mc : 0.0) + (mb != 0.0 ? db / mb : 0.0);
    return s < 0.0;
}
// The variant on rounded integer totals: better or the same.
bool archCostU64IsBetterOrSame(uint64_t c1, uint64_t b1, uint64_t c0, uint64_t b0);
// Costs operation index for an x * y * z sub-tile with the given labels and
// values; the cycles, or kArchCostFailed. `answered`, when given, receives
// archLatestAnswer(index) as the call leaves it where that is not 0, with
// the place that holds it while it lasts (it reads 0 once it ends, until
// the memo's scope ends; read only inside the scope of noted writes the
// call was made in), and is left as it is otherwise.
struct ArchAnswer {
    uint64_t number;
    const uint64_t *at;
};
double _calc_cost(_arch_nn_config *c, _arch_drv_option *o, _archModelInfo *info, uint32_t index,
                  uint32_t x, uint32_t y, uint32_t z, uint8_t srcBuf, uint8_t src2Buf,
                  uint8_t dstBuf, uint8_t kernelBuf, uint32_t cacheSpace, uint32_t trspIn,
                  uint32_t trspOut, ArchAnswer *answered = nullptr);
// Inside a scope _calc_cost remembers the records its costings left and
// gives them back for a costing whose record, sub-tile, labels and image
// size match one seen before in the scope; the memo is forgotten when the
// outermost scope ends. archOpCostMemoEnable(false) costs every call (the
// plans must not change).
void archOpCostMemoBegin();
void archOpCostMemoEnd();
// Groups of a performance record's output fields that one step of a
// calculation overwrites whole: the taken tile search candidate's tiles,
// strides, bandwidth and result; the re-cost's bottleneck and flag; the
// cache modes of an NN operation; the operator and target a finished
// calculation records; the accumulation FIFO depth.
enum : uint32_t {
    kArchWroteSearch = 1u,
    kArchWroteRecost = 2u,
    kArchWroteCacheModes = 4u,
    kArchWroteOperation = 8u, // the operator and target
    kArchWroteFifoDepth = 16u,
};
// While record is watched (archWatchWrites; null stops watching), the steps
// note the groups they overwrite in it (archNoteWrites), gathered by
// archWatchedWrites.
void archWatchWrites(const _arch_perf_s *record);
void archNoteWrites(const _arch_perf_s *record, uint32_t groups);
uint32_t archWatchedWrites();
void archOpCostMemoEnable(bool on);
bool archOpCostMemoActive();
struct ArchOpCostMemoScope {
    ArchOpCostMemoScope() { archOpCostMemoBegin(); }
    ~ArchOpCostMemoScope() { archOpCostMemoEnd(); }
    ArchOpCostMemoScope(const ArchOpCostMemoScope &) = delete;
    ArchOpCostMemoScope &operator=(const ArchOpCostMemoScope &) = delete;
};
// Inside a scope of noted record writes, every write to an operation's
// performance record other than _calc_cost's is reported with
// archRecordWritten (the operation's index): a costing repeated on the
// record the operation's latest costing left is then known to find it so
// without comparing it. Writes made outside the scope are never trusted.
void archRecordWritesNotedBegin();
void archRecordWritesNotedEnd();
void archRecordWritten(uint32_t index);
// Inside such a scope, with the memo on: a number standing for the state in
// which operation index's latest costing answered, while _calc_cost, called
// again with that costing's arguments on the same operation, graph and
// configuration words, gives the same answer and leaves only the cache space
// and the brick mode (as that costing left them) in the record and
// configuration; 0 when none. Each such state has its own number; a call on
// the operation that state does not answer, or a noted write to its record,
// ends it.
uint64_t archLatestAnswer(uint32_t index);
struct ArchRecordWritesNoted {
    ArchRecordWritesNoted() { archRecordWritesNotedBegin(); }
    ~ArchRecordWritesNoted() { archRecordWritesNotedEnd(); }
    ArchRecordWritesNoted(const ArchRecordWritesNoted &) = delete;
    ArchRecordWritesNoted &operator=(const ArchRecordWritesNoted &) = delete;
};
void calcBestSplitXandZPerLayer(uint32_t manualX, uint32_t manualZ, uint32_t cores,
                                _archModelOpInfo *op, uint32_t index, _arch_nn_config *c,
                                _arch_drv_option *o, _archModelInfo *info);
void archMultiKIP_setDim_X_Z(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o,
                             uint32_t first, uint32_t last, uint32_t cores);
void generateOverlaps_newSplitX(_archModelOpInfo **ops, uint32_t first, uint32_t last,
                                uint32_t cores);
void calc_cost_for_multiOP(uint32_t first, uint32_t last, _archModelInfo *info, _arch_nn_config *c,
                           _arch_drv_option *o);
// Re-costs every operation whose bottleneck is the KIP-SRAM read, write or
// transpose with its strides and slices aligned up (manual stride on);
// keeps the new cost only when it is better.
void calc_cost_for_multiOP_for_stride_slice_adjustment(uint32_t first, uint32_t last,
                                                       _archModelInfo *info, _arch_nn_config *c,
                                                       _arch_drv_option *o);
// Z split inside the tiling segments: each run up to the next convolution
// or GEMM is split along Z over the cores when that is better or the same
// and its output fits the AXI-SRAM.
void archMultiKIP_splitZ_new(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o);
// Labels again, then the kernel cache figures of every operation for its
// cache space.
void archSwtKernelCachePass(_archModelInfo *info, _arch_nn_config *c);
// Rounded sums of cycles and bandwidths over [first, last], printed at
// level 1; the cycle total is returned.
uint64_t getTotalPerformance(_archModelOpInfo **ops, uint32_t first, uint32_t last);
// Reads (fill mode 3) or writes (fill mode 1, option flag bit 3) the manual
// tiling file named by CARCH_SWT_CONFIG_PATH.
void archReadManualTiling(_archModelInfo *info, const char *path);

#endif
