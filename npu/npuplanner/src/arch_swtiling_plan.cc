// The software-tiling pass: segments, block costing in two buffer schemes,
// the block plan by dynamic programming and its adoption.
#include <math.h>

#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "arch_swtiling.h"

namespace {

// Operations of one chunk of the pass.
constexpr uint32_t kChunkOps = 100;

// Plan values of one operation inside a block plan.
struct PlanOp {
    uint32_t subX, subY, subZ, imageX, cacheSpace, trspIn, trspOut;
    uint8_t mark, pad[3];
    double cycles, bandwidth;
    bool operator==(const PlanOp &o) const { return memcmp(this, &o, sizeof(*this)) == 0; }
};
static_assert(sizeof(PlanOp) == 48, "plan values have no padding");
struct PlanOpHash {
    size_t operator()(const PlanOp &v) const {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&v);
        for (size_t i = 0; i < sizeof(v) / 8; ++i) {
            uint64_t w;
            memcpy(&w, bytes + i * 8, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        }
        return size_t(h ^ (h >> 29));
    }
};

// Best plan found so far for one block [i, j]: its cost (-1 while not
// costed), its kind (1 AB, 0 SWT, -1 combined or single), and its plan
// values: those the block's own costing left (from `own` in the planner's
// pool, the first operation marked as a block start), or, once a division
// at `split` beats them, the plans of [i, split - 1] and [split, j].
struct PlanBlock {
    double cycles = -1.0, bandwidth = -1.0;
    int32_t kind = 0;
    uint32_t split = 0; // 0: the block's own values
    size_t own = SIZE_MAX;
};

// The cycles and bandwidth of a planned block.
struct PlanCost {
    double cycles, bandwidth;
};

bool isTpFc(const _archModelOpInfo *r) {
    return r->target == ARCH_TARGET_TP && r->op == kOpFullyConnected;
}

int32_t firstConsumer(const _archModelOpInfo *r) {
    return r->downPosCount ? r->downPositionsCopy[0] : -1;
}

uint32_t ceilDivF(uint32_t a, uint32_t b) {
    return b ? uint32_t(ceilf(float(a) / float(b))) : 0;
}

// The plan values of every costed block of a segment, each distinct value
// stored once (an operation's values repeat from block to block) and found
// as the value its operation had in the block before or through an
// open-addressing index; the storage is kept from segment to segment of a
// pass.
class PlanValues {
  public:
    // Room for `count` values of a new segment of `ops` operations; the
    // last segment's are gone.
    void start(size_t count, size_t ops) {
        pool_.clear();
        distinct_.clear();
        pool_.reserve(count);
        distinct_.reserve(count);
        std::fill(slots_.begin(), slots_.end(), 0u);
        latest_.assign(ops, kNone);
    }
    size_t size() const { return pool_.size(); }
    const PlanOp &operator[](size_t k) const { return distinct_[pool_[k]]; }
    // Appends v, the values of the operation at position op of the segment.
    void push_back(const PlanOp &v, size_t op) {
        uint32_t &latest = latest_[op];
        if (latest == kNone || !(distinct_[latest] == v))
            latest = find(v);
        pool_.push_back(latest);
    }

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    // The index of v in distinct_, added when new.
    uint32_t find(const PlanOp &v) {
        if (2 * (distinct_.size() + 1) > slots_.size())
            grow();
        const size_t mask = slots_.size() - 1;
        size_t at = PlanOpHash()(v) & mask;
        for (; slots_[at]; at = (at + 1) & mask) {
            if (distinct_[slots_[at] - 1] == v)
                return slots_[at] - 1;
        }
        distinct_.push_back(v);
        slots_[at] = uint32_t(distinct_.size());
        return slots_[at] - 1;
    }
    void grow() {
        const size_t n = std::max<size_t>(2 * slots_.size(), 1024);
        slots_.assign(n, 0u);
        for (size_t k = 0; k < distinct_.size(); ++k) {
            size_t at = PlanOpHash()(distinct_[k]) & (n - 1);
            while (slots_[at])
                at = (at + 1) & (n - 1);
            slots_[at] = uint32_t(k + 1);
        }
    }

    std::vector<uint32_t> pool_;   // index in distinct_ of each value
    std::vector<PlanOp> distinct_; // every distinct value
    std::vector<uint32_t> slots_;  // 1 + an index in distinct_, or 0 when free
    std::vector<uint32_t> latest_; // by operation: the index of its latest value, or kNone
};

// The planning state of the segments of one pass, one segment at a time;
// its arrays are kept from segment to segment.
class SegmentPlanner {
  public:
    SegmentPlanner(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o)
        : info_(info), c_(c), o_(o), bx_(info->count), by_(info->count), bz_(info->count),
          bcache_(info->count), btin_(info->count), btout_(info->count), sx_(info->count),
          sy_(info->count), sz_(info->count), sbuf_(info->count), strial_(info->count),
          abNeeds_(info->count), kernelsBefore_(info->count + 1), tpBefore_(info->count + 1),
          repeats_(info->count, RepeatedCall{}) {}

    // Plans segment [s, e] next.
    void start(uint32_t s, uint32_t e) {
        s_ = s;
        e_ = e;
        len_ = e - s + 1;
        table_.assign(size_t(len_) * len_, PlanBlock{});
        // Every block of the segment: len (len + 1) (len + 2) / 6 values.
        values_.start(size_t(len_) * (len_ + 1) * (len_ + 2) / 6, len_);
        // An operation's kernel size and target stay as they are while the
        // segment is planned (the costings write only performance
        // figures), so the sums over a block come from running sums.
        const uint32_t fix = info_->dbFeature->FULL_CACHE_INTERVAL_FIX;
        const bool tpCircular = info_->dbFeature->tpCircularBufferCapable && o_->swTilingPhase2;
        // The fields an AB buffer figure reads besides the sub-images stay
        // as they are too (the blocks write only the sub-image and output
        // widths and the records).
        std::fill(abNeeds_.begin() + s, abNeeds_.begin() + e + 1, ArchAbNeed{});
        abFirst_ = UINT32_MAX;
        // A block's operations keep their depths; only its ends transpose
        // (set by the block, reset after it).
        for (uint32_t q = s; q <= e; ++q) {
            sz_[q] = info_->ops[q]->outZ;
            btin_[q] = btout_[q] = 1;
        }
        kernelsBefore_[s] = tpBefore_[s] = 0;
        for (uint32_t q = s; q <= e; ++q) {
            const _archModelOpInfo *r = info_->ops[q];
            // Modulo 2^32, as the sum over a block is.
            kernelsBefore_[q + 1] = kernelsBefore_[q] + _kernel_size_in_pixel(r, fix);
            tpBefore_[q + 1] = tpBefore_[q] + (r->target == ARCH_TARGET_TP && !tpCircular);
        }
    }

    // Only blocks of operations the NN, TP or shader engines run are
    // costed; an operation of another target ends the blocks before it.
    // Blocks are costed by end, the last end first, and for each end from
    // the first operation on. The order and the set of costings are part
    // of the result: a costing reads record state that earlier costings of
    // the pass leave, so costing the blocks shortest first, or stopping a
    // block's costing once it cannot beat its best division, can change
    // plans.
    // - The flush-and-wait flag, set on an operation that starts a block
    //   tried software-tiled or that stands alone, and never cleared. When
    //   both schemes are open a block is tried software-tiled only after its
    //   AB costing fails, which the costing of any of its operations may
    //   decide.
    // - Whether the operation's previous costing cached its image, where
    //   the tile search limits reads and updates of a source in KIP-SRAM,
    //   and the kernel cache bytes it left, with a partial kernel cache in
    //   KIP-SRAM and no cache bytes given.
    // - In the alternative record layout, the kernel Z of a depthwise
    //   operation and the Z parameters two TP operators scale on each
    //   costing.
    // Every write the blocks make to a record besides the costings' is
    // noted (setRecordWord).
    void costBlocks() {
        const ArchRecordWritesNoted noted;
        // The numbers of the answers are read inside their scope only.
        for (uint32_t q = s_; q <= e_; ++q)
            repeats_[q].answer = 0;
        uint32_t hosted = s_;
        while (hosted <= e_) {
            const uint32_t t = info_->ops[hosted]->target;
            if (t != ARCH_TARGET_SH && t != ARCH_TARGET_NN && t != ARCH_TARGET_TP)
                break;
            ++hosted;
        }
        for (uint32_t e = e_ + 1; e-- > s_;) {
            if (e >= hosted)
                continue;
            for (uint32_t i = s_; i <= e; ++i)
                costBlock(i, e);
        }
    }

    // d outer, i inner: every block is finished before a longer one uses it.
    // A block's divisions read its row (the left parts, [i, m - 1]) from
    // the table and its column (the right parts, [m, j]) from a copy of
    // the finished blocks' costs by end, so both are read in order.
    void plan() {
        const uint32_t n = len_;
        // Whether a block may start at each operation (not at a TP fully
        // connected one), looked up once per division.
        std::vector<uint8_t> &starts = starts_;
        starts.assign(n, 0);
        for (uint32_t m = s_; m <= e_; ++m)
            starts[m - s_] = !isTpFc(info_->ops[m]);
        byEnd_.resize(size_t(n) * n);
        for (uint32_t d = 0; d < n; ++d) {
            for (uint32_t i = 0; i + d < n; ++i) {
                const uint32_t j = i + d;
                const PlanBlock *row = &table_[size_t(i) * n];
                PlanCost *column = &byEnd_[size_t(j) * n];
                PlanBlock &b = table_[size_t(i) * n + j];
                double bc = b.cycles, bb = b.bandwidth;
                uint32_t split = 0;
                // A block never costed has no divisions either.
                const uint32_t last = bc == -1.0 ? i : j;
                for (uint32_t m = i + 1; m <= last; ++m) {
                    if (!starts[m])
                        continue;
                    const double lc = row[m - 1].cycles;
                    if (lc == kArchCostFailed)
                        break;
                    const PlanCost &r = column[m];
                    double cc = kArchCostFailed, cb = kArchCostFailed;
                    if (!(r.cycles == kArchCostFailed || lc < 0 || r.cycles < 0)) {
                        cc = lc + r.cycles;
                        cb = row[m - 1].bandwidth + r.bandwidth;
                    }
                    // No worse in both figures is never better (the weighted
                    // difference is then not negative).
                    if (cc >= bc && cb >= bb && bc >= 0 && bb >= 0)
                        continue;
                    if (!archCostIsBetter(cc, cb, bc, bb))
                        continue;
                    split = m;
                    bc = cc;
                    bb = cb;
                }
                if (split) {
                    b.kind = -1;
                    b.split = split + s_;
                    b.cycles = bc;
                    b.bandwidth = bb;
                }
                column[i] = PlanCost{b.cycles, b.bandwidth};
            }
        }
    }

    void adopt() {
        _archModelOpInfo **ops = info_->ops;
        const PlanBlock &p = at(s_, e_);
        std::vector<PlanOp> planned;
        planned.reserve(len_);
        valuesOf(s_, e_, &planned);
        // A segment without a feasible plan keeps the values the driver
        // loaded; every operation stands alone.
        if (p.cycles < 0 || p.cycles == kArchCostFailed) {
            for (uint32_t q = s_; q <= e_; ++q) {
                ops[q]->segment = -1;
                info_->segmentStart[q] = 1;
            }
            return;
        }
        for (uint32_t q = s_; q <= e_; ++q) {
            const PlanOp &v = planned[q - s_];
            _archModelOpInfo *r = ops[q];
            info_->subX[q] = v.subX;
            info_->subY[q] = v.subY;
            info_->subZ[q] = v.subZ;
            info_->cacheSpace[q] = v.cacheSpace;
            info_->trspIn[q] = v.trspIn;
            info_->trspOut[q] = v.trspOut;
            r->subImageX = r->engInX = v.imageX;
            r->perf.cycleCount = v.cycles;
            r->perf.writeBW = v.bandwidth;
            r->perf.readBW = 0;
        }
        for (uint32_t q = s_ + 1; q <= e_; ++q)
            if (planned[q - s_].mark && p.kind != 1)
                info_->segmentStart[q] = 1;
        uint32_t a = s_;
        for (uint32_t q = s_; q <= e_; ++q) {
            if (q != e_ && !info_->segmentStart[q + 1])
                continue;
            const int32_t kind = q > a ? at(a, q).kind : -1;
            for (uint32_t k = a; k <= q; ++k)
                ops[k]->segment = kind;
            a = q + 1;
        }
    }

  private:
    PlanBlock &at(uint32_t i, uint32_t j) { return table_[size_t(i - s_) * len_ + (j - s_)]; }

    // Sets a word of operation q's record, noting the write when it
    // changes the word.
    void setRecordWord(uint32_t q, uint32_t _arch_perf_s::*word, uint32_t value) {
        uint32_t &w = info_->ops[q]->perf.*word;
        if (w == value)
            return;
        w = value;
        archRecordWritten(q);
    }

    // Appends the plan values of block [i, j] to out.
    void valuesOf(uint32_t i, uint32_t j, std::vector<PlanOp> *out) {
        const PlanBlock &b = at(i, j);
        if (b.split) {
            valuesOf(i, b.split - 1, out);
            valuesOf(b.split, j, out);
            return;
        }
        const size_t first = out->size();
        if (b.own == SIZE_MAX)
            out->resize(first + (j - i + 1), PlanOp{});
        else
            for (size_t k = b.own; k < b.own + (j - i + 1); ++k)
                out->push_back(values_[k]);
        (*out)[first].mark = 1;
    }

    void costBlock(uint32_t i, uint32_t e);
    // Whether each block divides its operations' widths over the cores.
    bool splitsX() const { return info_->cores >= 2 && !o_->enableSplitZ && !o_->enableSplitZV9; }
    // The AB figures of block [i, e] into the scratch arrays.
    void abFigures(uint32_t i, uint32_t e, uint32_t sram, bool noStore);
    bool evaluate(uint32_t i, uint32_t e, bool swt, const std::vector<uint32_t> &outX,
                  const std::vector<uint32_t> &outY, const std::vector<uint32_t> &zs,
                  const std::vector<uint32_t> &buffer, std::vector<uint32_t> &trial,
                  uint32_t kernelSum, double *cycles, double *bandwidth);

    // The latest costing evaluate made of an operation, answered in the
    // state numbered `answer` (archLatestAnswer, read where the call said
    // it is held): its arguments, the brick mode before and after it, the
    // operation's widths and its cycles. While that state lasts, a call with
    // the same arguments and brick mode on the same widths gives the same
    // answer and leaves the record's space and the brick mode, so evaluate
    // makes them without the call. The call
    // compares more: the rest of the words it reads stay as they are while a
    // segment is planned. Of the operation's own fields, the blocks write
    // only the widths compared here (splitting them over the cores and
    // restoring them); its kernel, depths, sub-image height, targets and
    // links, those of the next operation and its consumer's sibling word
    // (written only when the graph is loaded) stay, and of the
    // configuration and graph the costings write only the brick mode. The
    // record's words are the state's own: any write to them ends it.
    struct RepeatedCall {
        // The arguments, the brick mode before and the widths (compared in
        // evaluate, those that differ most often first).
        struct Call {
            uint32_t x, y, z, space, trspIn, trspOut, brickBefore;
            uint32_t imageX, engInX, outX, pooledOutX;
            uint8_t src, dst, kernel;
        } call;
        uint64_t answer;
        const uint64_t *answerAt; // where the number is held while it lasts
        uint32_t brickAfter;
        double cycles;
    };

    _archModelInfo *info_;
    _arch_nn_config *c_;
    _arch_drv_option *o_;
    uint32_t s_ = 0, e_ = 0, len_ = 0;
    std::vector<PlanBlock> table_;
    // The own values of every costed block.
    PlanValues values_;
    std::vector<uint32_t> bx_, by_, bz_, bcache_, btin_, btout_;
    std::vector<uint32_t> sx_, sy_, sz_, sbuf_, strial_;
    // The AB buffer figures of the segment's operations.
    std::vector<ArchAbNeed> abNeeds_;
    // The block whose AB figures the scratch arrays hold (abFirst_ is
    // UINT32_MAX when none or when a sub-image may have moved since).
    uint32_t abFirst_ = UINT32_MAX, abEnd_ = 0;
    // Over the operations of the segment before position q: the kernel
    // sizes and the count of TP operations without a circular buffer.
    std::vector<uint32_t> kernelsBefore_, tpBefore_;
    std::vector<uint8_t> starts_; // plan(): whether a block may start at each position
    // plan(): the costs of the finished blocks by end, then start.
    std::vector<PlanCost> byEnd_;
    // By operation: its latest costing in evaluate.
    std::vector<RepeatedCall> repeats_;
};

bool SegmentPlanner::evaluate(uint32_t i, uint32_t e, bool swt, const std::vector<uint32_t> &outX,
                              const std::vector<uint32_t> &outY, const std::vector<uint32_t> &zs,
                              const std::vector<uint32_t> &buffer, std::vector<uint32_t> &trial,
                              uint32_t kernelSum, double *cycles, double *bandwidth) {
    _archModelOpInfo **ops = info_->ops;
    const uint32_t kip = archSwtUsableKip(c_);
    const bool axiOnly = c_->AXI_SRAM_ONLY_SW_TILING != 0;
    const uint8_t L = axiOnly ? 1 : 2;
    // The cache space of a costing: the usable KIP-SRAM, less the block's
    // kernels when software-tiled, less the operation's buffers unless
    // they are in AXI-SRAM (modulo 2^32).
    const uint32_t room = swt ? kip - kernelSum : kip;
    double cc = 0, cb = 0;
    uint8_t src = 0; // the first operation reads DDR, the others on chip
    for (uint32_t q = i; q <= e; ++q) {
        _archModelOpInfo *r = ops[q];
        if (outX[q] == 0 || outY[q] == 0)
            return false;
        trial[q] = axiOnly ? room : room - buffer[q];
        const uint8_t kernel = swt && r->kernelBufHint == 0 ? 2 : archSwtHintLabel(r);
        if (swt && q == i)
            setRecordWord(q, &_arch_perf_s::flushWait, 1);
        const uint8_t dst = q == e ? 0 : L;
        RepeatedCall &k = repeats_[q];
        // The call's words with the brick mode `brick`; zs holds the
        // operations' depths (the strip scheme keeps them).
        auto callWith = [&](uint32_t brick) {
            return RepeatedCall::Call{outX[q],       outY[q], zs[q],        trial[q],  btin_[q],
                                      btout_[q],     brick,   r->subImageX, r->engInX, r->outX,
                                      r->pooledOutX, src,     dst,          kernel};
        };
        double got;
        const RepeatedCall::Call &w = k.call;
        if (k.answer && w.space == trial[q] && w.y == outY[q] && w.x == outX[q] && w.src == src &&
            w.dst == dst && w.kernel == kernel && w.z == zs[q] && w.trspIn == btin_[q] &&
            w.trspOut == btout_[q] && w.brickBefore == c_->BrickMode && w.imageX == r->subImageX &&
            w.engInX == r->engInX && w.outX == r->outX && w.pooledOutX == r->pooledOutX &&
            *k.answerAt == k.answer) {
            // What the call would leave: its answer, the record's space as
            // given, the brick mode as that answer left it.
            r->perf.cacheSpace = trial[q];
            c_->BrickMode = k.brickAfter;
            got = k.cycles;
        } else {
            const uint32_t brick = c_->BrickMode;
            ArchAnswer answered{0, nullptr};
            got = _calc_cost(c_, o_, info_, q, outX[q], outY[q], zs[q], src, src, dst, kernel,
                             trial[q], btin_[q], btout_[q], &answered);
            k.answer = answered.number;
            k.answerAt = answered.at;
            // Only a call that left a number is kept (the costings write
            // none of the words read here besides the brick mode).
            if (k.answer) {
                k.call = callWith(brick);
                k.brickAfter = c_->BrickMode;
                k.cycles = got;
            }
        }
        if (got == kArchCostFailed)
            return false;
        cc += got;
        cb += r->perf.readBW + r->perf.writeBW;
        src = L;
    }
    *cycles = cc;
    *bandwidth = cb;
    return true;
}

void SegmentPlanner::costBlock(uint32_t i, uint32_t e) {
    _archModelOpInfo **ops = info_->ops;
    const uint32_t cores = info_->cores;
    const uint32_t kip = archSwtUsableKip(c_);
    const bool transpose = info_->dbFeature->NN_Transpose == 1;
    // Scratch arrays of the block, indexed by operation position and kept
    // by the planner. Each entry a costing reads is written before: the
    // sizes and buffers by the first scheme tried (any later one writes
    // them again or reads them as they are), the depths by the segment's
    // start, the cache spaces by the costings themselves.
    std::vector<uint32_t> &outX = sx_, &outY = sy_, &zs = sz_, &buffer = sbuf_, &trial = strial_;

    if (splitsX()) {
        for (uint32_t q = i; q <= e; ++q) {
            _archModelOpInfo *r = ops[q];
            if (r->subImageX < cores)
                continue;
            r->subImageX = r->outX = r->pooledOutX = ceilDivF(r->subImageX, cores);
            r->engInX = ceilDivF(r->engInX, cores);
            setRecordWord(q, &_arch_perf_s::dimOfSplitX, cores);
        }
        generateOverlaps_newSplitX(ops, i, e, cores);
    }

    PlanBlock &b = at(i, e);
    double bestC = kArchCostFailed, bestB = kArchCostFailed;
    int32_t kind = -1;
    if (i == e) {
        _archModelOpInfo *r = ops[i];
        bx_[i] = r->subImageX;
        by_[i] = r->subImageY;
        bz_[i] = r->outZ;
        bcache_[i] = kip;
        btin_[i] = btout_[i] = 1;
        if (transpose && r->target != ARCH_TARGET_TP &&
            !(r->kernelZ == 2 * r->outZ && r->kernelZ < 9)) {
            btin_[i] = archGetInputTransposeInterleaveCH(ops, 0, int32_t(i));
            btout_[i] = archGetInputTransposeInterleaveCH(ops, i, firstConsumer(r));
        }
        setRecordWord(i, &_arch_perf_s::flushWait, 1);
        bestC = _calc_cost(c_, o_, info_, i, bx_[i], by_[i], bz_[i], 0, 0, 0, archSwtHintLabel(r),
                           bcache_[i], btin_[i], btout_[i]);
        bestB = r->perf.readBW + r->perf.writeBW;
    } else {
        const bool tpLimited = tpBefore_[e + 1] != tpBefore_[i];
        const uint32_t kernelSum = kernelsBefore_[e + 1] - kernelsBefore_[i];
        if (transpose) {
            btin_[i] = archGetInputTransposeInterleaveCH(ops, 0, int32_t(i));
            btout_[e] = archGetInputTransposeInterleaveCH(ops, e, firstConsumer(ops[e]));
        }
        uint32_t from = 0, to = 8;
        if (o_->swTilingPhase1 == 1) {
            to = 1;
        } else if (o_->swTilingPhase1 == 2) {
            to = 0;
        } else if (o_->swTilingPhase1 == 3) {
            from = to = 1;
        }
        const bool axiOnly = c_->AXI_SRAM_ONLY_SW_TILING != 0;
        const bool swtPossible = kernelSum < kip && !tpLimited;
        for (uint32_t m = from; m <= to; ++m) {
            bool ran = false;
            if (m == 0) {
                abFigures(i, e, axiOnly ? c_->AXISRAMSize : kip, axiOnly);
                ran = true;
            } else if (m == 1 && swtPossible) {
                abFirst_ = UINT32_MAX; // the strip figures take the scratch arrays
                archComputeSubimageYSize(info_, i, e, kip - kernelSum,
                                         axiOnly ? c_->AXISRAMSize : 0, outX.data(), outY.data(),
                                         zs.data(), buffer.data(), axiOnly, c_->MaxTileSize);
                ran = true;
            } else if (m >= 3 && swtPossible) {
                ran = true;
            }
            double cc = 0, cb = 0;
            if (ran && evaluate(i, e, m != 0, outX, outY, zs, buffer, trial, kernelSum, &cc, &cb) &&
                archCostIsBetter(cc, cb, bestC, bestB)) {
                // The AB figures give each operation its own sub-image and
                // depth, which the costings leave as they are.
                for (auto [from, to] : {std::pair(&outX, &bx_), std::pair(&outY, &by_),
                                        std::pair(&zs, &bz_), std::pair(&trial, &bcache_)})
                    std::copy(from->begin() + i, from->begin() + e + 1, to->begin() + i);
                bestC = cc;
                bestB = cb;
                kind = m == 0 ? 1 : 0;
            }
            if (m <= 1 && bestC < kArchCostFailed)
                break;
        }
    }

    b.cycles = bestC;
    b.bandwidth = bestB;
    b.kind = kind;
    b.split = 0;
    b.own = values_.size();
    for (uint32_t q = i; q <= e; ++q) {
        _archModelOpInfo *r = ops[q];
        PlanOp v{};
        v.subX = bx_[q];
        v.subY = by_[q];
        v.subZ = bz_[q];
        v.imageX = r->subImageX;
        v.cacheSpace = bcache_[q];
        v.trspIn = btin_[q];
        v.trspOut = btout_[q];
        v.cycles = r->perf.cycleCount;
        v.bandwidth = r->perf.readBW + r->perf.writeBW;
        v.mark = info_->segmentStart[q];
        values_.push_back(v, q - s_);
        if (r->subImageX != r->savedEngInX)
            abFirst_ = UINT32_MAX; // the AB figures read the width
        r->subImageX = r->engInX = r->savedEngInX;
    }
    btin_[i] = btout_[i] = btout_[e] = 1;
}

void SegmentPlanner::abFigures(uint32_t i, uint32_t e, uint32_t sram, bool noStore) {
    std::vector<uint32_t> &outX = sx_, &outY = sy_, &buffer = sbuf_;
    if (abFirst_ < i && abEnd_ == e) {
        // Block [abFirst_, e] left its figures in the scratch arrays and
        // nothing has moved a sub-image since: [i, e] differs only in its
        // first operation's buffer, its output alone, and fits as the
        // longer block did.
        if (!noStore)
            buffer[i] = uint32_t(abNeeds_[i].need);
        return;
    }
    abFirst_ = UINT32_MAX;
    if (archComputeAbBuffer(info_, i, e, sram, outX.data(), outY.data(), buffer.data(), noStore,
                            o_->extraSplitSwitch, &abNeeds_) < 0 ||
        splitsX())
        return;
    // Unless each block splits its widths over the cores, the records keep
    // their sub-images from block to block (the restore after each block is
    // noted): the blocks [i + 1, e], [i + 2, e], ... that follow take these
    // figures.
    abFirst_ = i;
    abEnd_ = e;
}

} // namespace

void calc_SWTSegment(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o, uint32_t first,
                     uint32_t last) {
    _archModelOpInfo **ops = info->ops;
    uint32_t firstEngine = 0;
    for (uint32_t q = first; q <= last; ++q) {
        if (ops[q]->target == ARCH_TARGET_NN || ops[q]->target == ARCH_TARGET_TP) {
            info->segmentStart[q] = 1;
            firstEngine = q;
            break;
        }
    }
    if (last <= first)
        return;
    // Blocks share their operations: each costing of an operation with the
    // sub-tile, labels and record of an earlier one is taken from the memo.
    const ArchOpCostMemoScope memo;
    SegmentPlanner planner(info, c, o);
    for (uint32_t cs = first; cs <= last; cs += kChunkOps) {
        const uint32_t ce = std::min(cs + kChunkOps - 1, last);
        if (ce + 1 <= last)
            info->segmentStart[ce + 1] = 1;
        archSwtSegmentCuts(info, c, cs, ce);
        for (uint32_t s = cs; s <= ce;) {
            uint32_t e = s;
            while (e < ce && !info->segmentStart[e + 1])
                ++e;
            planner.start(s, e);
            planner.costBlocks();
            planner.plan();
            planner.adopt();
            s = e + 1;
        }
    }
    if ((o->swTilingPhase1 == 1 || o->swTilingPhase1 == 2) &&
        (info->cores < 2 || o->enableSplitZV9) && _create_gib(info, first, last))
        _merge_sub_graph(info, c, o);
    labelBuffer(c, info, info->segmentStart.data(), info->flushWait.data());
    archSwtSliceAlign(c, info);
    archSwtAxiResidency(c, info);
    for (uint32_t q = firstEngine; q <= last; ++q) {
        _archModelOpInfo *r = ops[q];
        r->srcLabel = r->perf.srcBuf;
        r->dstLabel = r->perf.dstBuf;
        r->kernelLabel = r->perf.kernelBuf;
    }
    if (info->cores > 1 && o->enableSplitZ && !o->enableSplitZV9)
        archMultiKIP_splitZ_new(info, c, o);
    if (c->extraRecostSwitch)
        archSwtKernelCachePass(info, c);
}
