// Software tiling after the block plan: the tiling entries of every block,
// sibling groups (blocks that read the same producers) and their merge,
// which keeps a group's input tensors on chip when that pays off.
#include <math.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "arch_swtiling.h"

namespace {

// Host operations do not join a group through a shared producer.
bool isHost(const _archModelOpInfo *r) {
    return r->target == ARCH_TARGET_SH || r->target == ARCH_TARGET_SW;
}

// Pooled output X x rows factor x pooled output Y x width factor x output Z.
uint32_t outputSize(const _archModelOpInfo *r) {
    // Factors of 0 count as 1, so an unset factor does not wipe out the size. The first operand is
    // widened so that the product is formed in 64 bits.
    const uint64_t v = uint64_t(r->pooledOutX) * std::max(r->rowsFactor, 1u) * r->pooledOutY *
                       std::max(r->widthFactor, 1u) * r->outZ;
    return uint32_t(std::min<uint64_t>(v, UINT32_MAX));
}

bool contains(const int32_t *values, uint32_t count, int32_t v) {
    return std::find(values, values + count, v) != values + count;
}

// Whether operation o ends its group: no consumer, one consumer that is not
// found, or a first consumer that starts a segment.
bool endsGroup(const _archModelInfo *info, const _archModelOpInfo *o) {
    // Both passes of _merge_sub_graph use the answer to send a member's result to label 0 instead
    // of the on-chip label and to drop the flush of the inputs.
    if (o->downPosCount == 0)
        return true;
    const int32_t d = o->downPositionsCopy[0];
    if (o->downPosCount == 1 && d == -1)
        return true;
    // With several consumers just the first link decides. A d of 0 or -1 does not end the group
    // here.
    return d >= 1 && uint32_t(d) < info->count && info->segmentStart[d];
}

// Totals over a group's members and inputs, gathered once from the current plan and once from the
// trial so that archCostIsBetter can compare them.
struct Cost {
    double cycles = 0.0, bandwidth = 0.0;
    void add(const _arch_perf_s &p) {
        cycles += p.cycleCount;
        bandwidth += p.readBW + p.writeBW;
    }
};

// Rejects the -1 of an absent producer as well as positions past the end.
bool validPosition(const _archModelInfo *info, int32_t p) {
    return p >= 0 && uint32_t(p) < info->count;
}

} // namespace

// Must run before _merge_sub_graph, which reads the entries and groups built here. It walks the
// segment starts backwards to form blocks, then collects blocks that share a producer. The
// sub-tile arrays must already hold the adopted sizes.
bool _create_gib(_archModelInfo *info, uint32_t first, uint32_t last) {
    _archModelOpInfo **ops = info->ops;
    const uint32_t n = info->count;
    if (last >= n || first > last)
        return false;
    std::vector<uint32_t> pooledX, pooledY;
    std::vector<uint8_t> grouped;
    try {
        pooledX.assign(n, 0);
        pooledY.assign(n, 0);
        grouped.assign(n, 0);
        // The array grows but does not shrink, as it is indexed by operation position.
        if (info->tiling.size() < n)
            info->tiling.resize(n, ArchTilingEntry{});
        info->groups.clear();
    } catch (...) {
        archPRINT(1, "ERROR: _create_gib(1) return out-of-memory\n");
        return false;
    }
    for (uint32_t q = first; q <= last; ++q) {
        const _archModelOpInfo *r = ops[q];
        const float stride = float(std::max(r->poolingStride, 1u));
        // archOutputBufferNeeded expects sizes after pooling, while subX and subY are sizes before
        // it: a subY of 33 with pool3Flag 1 and stride 2 gives 16 rows.
        pooledX[q] = uint32_t(ceilf(float(int64_t(info->subX[q]) - r->pool3Flag) / stride));
        pooledY[q] = uint32_t(ceilf(float(int64_t(info->subY[q]) - r->pool3Flag) / stride));
    }
    // The backward walk closes a block at a start flag, so without this one the operations from
    // first on would get no entry.
    if (ops[first]->target == ARCH_TARGET_NN || ops[first]->target == ARCH_TARGET_TP)
        info->segmentStart[first] = 1;

    // Blocks, from the last towards the first.
    const uint32_t *zs = info->subZ.data();
    // Blocks are numbered from the back. With starts at 0 and 3 and last 5, operations 3 to 5 get
    // number 0 and operations 0 to 2 get number 1.
    uint32_t blocks = 0, end = last;
    for (uint32_t k = last + 1; k-- > first;) {
        if (!info->segmentStart[k])
            continue;
        uint32_t need = 0;
        if (k < end) {
            // A single operation with segment 0 makes the whole block SWT. For buffers of 100, 60
            // and 80 an AB block needs its largest neighbouring pair, 160, and an SWT block the
            // sum, 240. A block of one operation needs 0.
            bool ab = true;
            for (uint32_t q = k; q < end && ab; ++q)
                ab = ops[q]->segment != 0;
            if (ab) {
                uint32_t before = 0;
                for (uint32_t q = k; q < end; ++q) {
                    const uint32_t own =
                        archOutputBufferNeeded(ops, q, q + 1, pooledX.data(), pooledY.data(), zs);
                    need = std::max(
                        need, uint32_t(std::min<uint64_t>(uint64_t(own) + before, UINT32_MAX)));
                    before = own;
                }
            } else {
                need = archOutputBufferNeeded(ops, k, end, pooledX.data(), pooledY.data(), zs);
            }
        }
        // The first operation of a block has no previous output, because its input does not come
        // from inside the block.
        for (uint32_t q = k; q <= end; ++q)
            info->tiling[q] = ArchTilingEntry{blocks, need, q == k ? 0 : outputSize(ops[q - 1]),
                                              outputSize(ops[q])};
        ++blocks;
        // Stops before k - 1 would wrap around.
        if (k == 0)
            break;
        end = k - 1;
    }

    // Sibling groups.
    try {
        // One block has no siblings. The input of -1 makes _merge_sub_graph pass over this record.
        if (blocks == 1) {
            ArchGroupRecord g{};
            g.inputCount = ops[first]->upPosCount;
            g.inputs[0] = -1;
            g.members[0] = -1;
            g.memberCount = ops[first]->downPosCount;
            info->groups.push_back(g);
            return true;
        }
        // Seeds are taken from the back, and first itself is not one, though the scan below may
        // still add it as a member.
        for (uint32_t k = last; k > first; --k) {
            const _archModelOpInfo *seed = ops[k];
            if (!info->segmentStart[k] || grouped[k])
                continue;
            bool outside = false;
            for (uint32_t u = 0; u < archSwtLinks(seed->upPosCount); ++u) {
                const int32_t p = seed->upPositionsCopy[u];
                // A producer before first rules the seed out, as it lies outside the planned
                // range. A link of -1 passes here, but the merge later drops a group that lists
                // one.
                outside = outside || (p != -1 && (p < 0 || uint32_t(p) < first));
            }
            if (outside)
                continue;
            std::unique_ptr<ArchGroupRecord> g(new ArchGroupRecord());
            g->inputCount = archSwtLinks(seed->upPosCount);
            std::copy(seed->upPositionsCopy, seed->upPositionsCopy + g->inputCount, g->inputs);
            g->memberCount = 1;
            g->members[0] = int32_t(k);
            // The input list grows as members join, so membership can spread. If the seed reads 4,
            // operation 9 reads 4 and 6, and operation 8 reads 6, then 9 joins first and brings in
            // 6, which lets 8 join as well.
            for (uint32_t q = k; q-- > 0;) {
                const _archModelOpInfo *r = ops[q];
                if (!info->segmentStart[q] || isHost(r) || g->inputCount == 0)
                    continue;
                bool shares = false;
                for (uint32_t u = 0; u < archSwtLinks(r->upPosCount) && !shares; ++u) {
                    const int32_t p = r->upPositionsCopy[u];
                    shares = p >= 0 && contains(g->inputs, g->inputCount, p);
                }
                if (!shares)
                    continue;
                for (uint32_t u = 0; u < archSwtLinks(r->upPosCount); ++u) {
                    const int32_t p = r->upPositionsCopy[u];
                    if (p < 0 || contains(g->inputs, g->inputCount, p))
                        continue;
                    // A full list loses entries, so the group is marked and the merge skips it
                    // instead of working on half of it.
                    if (g->inputCount == kArchGroupSlots) {
                        g->overflow = true;
                        continue;
                    }
                    g->inputs[g->inputCount++] = p;
                }
                if (!contains(g->members, g->memberCount, int32_t(q))) {
                    if (g->memberCount == kArchGroupSlots)
                        g->overflow = true;
                    else
                        g->members[g->memberCount++] = int32_t(q);
                }
                // Keeps q from seeding a group of its own; it does not keep it from joining
                // another one.
                grouped[q] = 1;
            }
            info->groups.push_back(*g);
        }
    } catch (...) {
        archPRINT(1, "ERROR: _create_gib(2) return out-of-memory\n");
        // Partly built groups must not reach the merge.
        info->groups.clear();
        return false;
    }
    return true;
}

// Takes each group in turn: adds up its present cost, works out what keeping the inputs' results
// on chip would occupy, costs that plan on the real records, and adopts it if it is better. Later
// groups see the records, buffer needs and cache space that earlier adoptions left behind.
void _merge_sub_graph(_archModelInfo *info, _arch_nn_config *c, _arch_drv_option *o) {
    _archModelOpInfo **ops = info->ops;
    // Label of the on-chip memory that will hold the shared tensors, in the numbering of
    // archBufferName: 1 is AXI_SRAM, 2 is KIP_SRAM.
    const uint8_t L = c->AXI_SRAM_ONLY_SW_TILING ? 1 : 2;
    const uint32_t kip = archSwtUsableKip(c);
    std::vector<uint32_t> cache;
    std::unique_ptr<_arch_perf_s> saved;
    try {
        cache.assign(info->count, 0);
        saved.reset(new _arch_perf_s);
    } catch (...) {
        archPRINT(1, "ERROR: _merge_sub_graph(1) return out-of-memory\n");
        return;
    }
    for (const ArchGroupRecord &g : info->groups) {
        // Starts again from the adopted cache sizes, so that a rejected trial leaves no trace.
        cache = info->cacheSpace;
        if (g.inputCount == 0 || g.overflow || g.memberCount == 0)
            continue;
        const uint32_t inputs = std::min(g.inputCount, kArchGroupSlots);
        const uint32_t members = std::min(g.memberCount, kArchGroupSlots);
        // Must precede the cost sums, which index ops with these positions.
        bool usable = true;
        for (uint32_t i = 0; i < inputs; ++i)
            usable = usable && validPosition(info, g.inputs[i]);
        for (uint32_t m = 0; m < members; ++m)
            usable = usable && validPosition(info, g.members[m]);
        if (!usable)
            continue;
        Cost old;
        // Segment 0 marks SWT strips; a group with such an operation is left alone.
        bool swt = false;
        for (uint32_t m = 0; m < members; ++m) {
            old.add(ops[g.members[m]]->perf);
            swt = swt || ops[g.members[m]]->segment == 0;
        }
        for (uint32_t i = 0; i < inputs; ++i) {
            old.add(ops[g.inputs[i]]->perf);
            swt = swt || ops[g.inputs[i]]->segment == 0;
        }
        if (swt)
            continue;

        // Footprint: the inputs' outputs stay on chip while the members run.
        std::vector<int32_t> order(g.inputs, g.inputs + inputs);
        // Inputs with the largest need go first, while few results have piled up. Say A needs 100
        // with output 10 and previous output 90, and B needs 40 with output 30 and previous output
        // 5. A before B peaks at 100, but B before A would reach 90 + 40 = 130.
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
            return info->tiling[a].bufferNeed > info->tiling[b].bufferNeed;
        });
        uint64_t acc = 0, total = 0;
        for (const int32_t p : order) {
            const ArchTilingEntry &t = info->tiling[p];
            acc += t.output;
            total = std::max({total, uint64_t(t.bufferNeed), t.previousOutput + acc});
        }
        // By now acc holds the results of all inputs, and a member's own output comes on top.
        // Members with segment -1 add none.
        for (uint32_t m = 0; m < members; ++m) {
            const int32_t q = g.members[m];
            const ArchTilingEntry &t = info->tiling[q];
            if (ops[q]->segment != -1)
                total = std::max({total, uint64_t(t.bufferNeed), t.output + acc});
            else
                total = std::max(total, acc);
        }
        // In KIP-SRAM the tensors and the kernel cache compete: 1000 usable and a footprint of 110
        // leave 890. With AXI-SRAM tiling the tensors lie elsewhere and the cache keeps all usable
        // KIP-SRAM. A footprint equal to the limit is refused.
        uint32_t newCache;
        if (!c->AXI_SRAM_ONLY_SW_TILING) {
            if (total >= kip)
                continue;
            newCache = uint32_t(kip - total);
        } else {
            if (total >= c->AXISRAMSize)
                continue;
            newCache = kip;
        }

        // Trial costing; every record is restored after its costing.
        Cost trial;
        // Members are costed first because they settle this value: one that ends its group clears
        // it, and the inputs are then costed with the result.
        uint32_t flush = 1;
        for (uint32_t m = 0; m < members; ++m) {
            const int32_t q = g.members[m];
            _archModelOpInfo *r = ops[q];
            uint8_t dst = L;
            if (endsGroup(info, r)) {
                dst = 0;
                flush = 0;
            }
            *saved = r->perf;
            // Set before the call, on the record that _calc_cost works on, and undone with the
            // rest of perf afterwards.
            r->perf.flushWait = 0;
            cache[q] = newCache;
            _calc_cost(c, o, info, uint32_t(q), info->subX[q], info->subY[q], info->subZ[q], L, L,
                       dst, archSwtHintLabel(r), newCache, info->trspIn[q], info->trspOut[q]);
            trial.add(r->perf);
            r->perf = *saved;
        }
        for (uint32_t i = 0; i < inputs; ++i) {
            const int32_t p = g.inputs[i];
            _archModelOpInfo *r = ops[p];
            // An input that starts a segment reads from label 0; otherwise its own source is on
            // chip too.
            const uint8_t src = info->segmentStart[p] ? 0 : L;
            *saved = r->perf;
            r->perf.flushWait = flush;
            cache[p] = newCache;
            _calc_cost(c, o, info, uint32_t(p), info->subX[p], info->subY[p], info->subZ[p], src,
                       src, L, archSwtHintLabel(r), newCache, info->trspIn[p], info->trspOut[p]);
            trial.add(r->perf);
            r->perf = *saved;
        }
        if (!archCostIsBetter(trial.cycles, trial.bandwidth, old.cycles, old.bandwidth))
            continue;

        // Adoption.
        info->cacheSpace = cache;
        // Read once before any renumbering, so that all joined blocks end up under the first
        // input's number.
        const uint32_t g0 = info->tiling[g.inputs[0]].group;
        const uint32_t need = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
        // The number is taken by value, because the loop overwrites the entries it may have come
        // from. Passing g0 itself is useful: its blocks then get the new buffer need.
        auto regroup = [&](uint32_t from) {
            for (ArchTilingEntry &t : info->tiling) {
                if (t.group == from) {
                    t.group = g0;
                    t.bufferNeed = need;
                }
            }
        };
        flush = 1;
        for (uint32_t m = 0; m < members; ++m) {
            const int32_t q = g.members[m];
            _archModelOpInfo *r = ops[q];
            // Asked again instead of reusing the trial's answer, since clearing the start flags of
            // earlier members can change it.
            const bool ends = endsGroup(info, r);
            if (ends)
                flush = 0;
            regroup(info->tiling[q].group);
            r->srcLabel = L;
            r->dstLabel = ends ? 0 : L;
            r->kernelLabel = archSwtHintLabel(r);
            r->perf.flushWait = 0;
            // Set together with trspOut of the inputs below, so that both ends of the kept tensors
            // agree.
            info->trspIn[q] = 1;
            _calc_cost(c, o, info, uint32_t(q), info->subX[q], info->subY[q], info->subZ[q], L, L,
                       r->dstLabel, r->kernelLabel, info->cacheSpace[q], 1, info->trspOut[q]);
            // Cleared after endsGroup has been asked for this member. The inputs loop below reads
            // these flags, so an input that is also a member gets the on-chip source label.
            info->segmentStart[q] = 0;
            r->segment = 1;
        }
        for (uint32_t i = 0; i < inputs; ++i) {
            const int32_t p = g.inputs[i];
            _archModelOpInfo *r = ops[p];
            regroup(info->tiling[p].group);
            r->srcLabel = info->segmentStart[p] ? 0 : L;
            r->dstLabel = L;
            r->kernelLabel = archSwtHintLabel(r);
            // Uses the flush value settled by the members, so this loop has to follow theirs.
            r->perf.flushWait = flush;
            info->trspOut[p] = 1;
            _calc_cost(c, o, info, uint32_t(p), info->subX[p], info->subY[p], info->subZ[p],
                       r->srcLabel, r->srcLabel, L, r->kernelLabel, info->cacheSpace[p],
                       info->trspIn[p], 1);
            r->segment = 1;
        }
    }
}
