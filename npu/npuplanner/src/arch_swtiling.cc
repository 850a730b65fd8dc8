// Software tiling helpers: output buffer sizes, kernel sizes, the AB buffer
// figures, the SWT strip height and the segment cuts of a chunk.
#include "arch_swtiling.h"

#include <math.h>

#include <algorithm>

namespace {

// Has no input tile in firstInputTile, and as a successor it makes outputBufferOf count the depth
// z it is handed instead of a kernel depth.
bool isTpNotFc(const _archModelOpInfo *r) {
    return r->target == ARCH_TARGET_TP && r->op != kOpFullyConnected;
}

// On either end of a link this breaks the chain in archSwtSegmentCuts.
bool isTpFc(const _archModelOpInfo *r) {
    return r->target == ARCH_TARGET_TP && r->op == kOpFullyConnected;
}

// The multi-core cut rule tests both ends of a link with this. outX must be at least 2 so that
// there are two columns to divide.
bool splitXCapable(const _archModelOpInfo *r) {
    return (r->target == ARCH_TARGET_NN || r->target == ARCH_TARGET_TP) &&
           r->op != kOpFullyConnected && r->op != kOpTensorTrans && r->outX >= 2;
}

// Kernel depth does not enter the kernel size of this code: _kernel_size_in_pixel counts kernelX *
// kernelY * outZ.
constexpr uint32_t kOpDepthWiseConv = 72;
// Sized as two kernel sets, kernelX * kernelY * outZ and kernelZ * outZ, each rounded up on its
// own.
constexpr uint32_t kOpKernelPair = 87;
// Strips narrower than this many elements per row are not preferred.
constexpr uint32_t kStripRowElements = 192;

// First-operation input tile of a strip of s0 rows, in elements.
uint32_t firstInputTile(const _archModelOpInfo *r, uint32_t s0, uint32_t maxTile, bool transpose,
                        uint32_t ic) {
    if (isTpNotFc(r))
        return 0;
    const uint32_t s = r->poolingStride;
    // The tile exceeds the strip by the kernel size less one in both directions, because the
    // kernel reaches past the edge. With stride 2, 8 strip rows and kernelY 3 it has 8 * 2 + 3 - 1
    // = 18 rows. maxTile caps the width before the kernel is added.
    const float cols = float(r->kernelX + std::min(s * r->subImageX, maxTile) - 1);
    const float rows = float(s0 * s + r->kernelY - 1);
    if (transpose) {
        // Depth is counted in whole groups of ic channels, so a kernelZ of 20 with ic 16 costs 2
        // groups. An ic of 0 gives a tile of 0 instead of a division by zero.
        const float groups = ic ? ceilf(float(r->kernelZ) / float(ic)) : 0.0f;
        return uint32_t(ceilf(groups * rows * cols) * 2.0f * float(ic) * 16.0f);
    }
    return uint32_t(float(r->kernelZ) * cols * rows);
}

// Output buffer of i:
//   transposing NN operation: X(i) * Y(i) * outZ(i)
//   next TP (not FC):         rows(n) * X(i) * wf(i) * Z(i)
//   next kernel not 1x1:      rows(n) * X(i) * wf(i) * kz(n)
//   otherwise:                X(i) * rf(i) * Y(i) * wf(i) * outZ(i)
// with x, y, z the figures of r and nextY that of its successor n, each
// given (not the record's) when `given`; n is null when r transposes.
uint64_t outputBufferOf(const _archModelOpInfo *r, const _archModelOpInfo *n, uint64_t x,
                        uint64_t y, uint64_t z, uint64_t nextY, bool given) {
    if (!n)
        return x * y * r->outZ;
    const uint64_t f = r->rowsFactor;
    const uint64_t a = y * f;
    const uint64_t b = uint64_t(n->poolingStride) * f * nextY;
    // Extra rows the successor's kernel needs beyond the strip. It is signed because a pool3Flag
    // and kernelY of 0 give -1.
    const int64_t k = int64_t(n->pool3Flag) - 1 + int64_t(n->kernelY);
    const uint64_t own = uint64_t(r->pooledOutY) * f;
    const uint64_t ownGiven = given ? a : own;
    uint64_t rows = own;
    // A strip saves memory only while it and the kernel overlap stay within the full height;
    // otherwise all own rows are buffered. With factor 1, y and nextY 8, successor stride 1,
    // pool3Flag 0 and kernelY 3, k is 2: an own height of 64 gives 10 rows, but one of 9 stays 9
    // since 2 + 8 exceeds it.
    if (k + int64_t(std::max(a, b)) <= int64_t(own))
        rows = uint64_t(k + int64_t(b <= ownGiven ? a : b));
    if (isTpNotFc(n))
        return rows * x * r->widthFactor * z;
    // A 1x1 successor reads no neighbouring rows, so it falls through to the last formula, which
    // has no overlap.
    if (!(n->kernelX == 1 && n->kernelY == 1))
        return rows * x * r->widthFactor * n->kernelZ;
    return x * f * y * r->widthFactor * r->outZ;
}

// PX = ceil((v - pool3Flag) / poolingStride) of a sub-image size v.
uint32_t pooledSize(const _archModelOpInfo *r, uint32_t v) {
    // A stride of 0 counts as 1, which keeps the division defined.
    const float s = float(std::max(r->poolingStride, 1u));
    // A partial step counts as a whole one: v 112 with pool3Flag 1 and stride 2 gives ceil(55.5) =
    // 56, the same as v 113.
    return uint32_t(ceilf(float(int64_t(v) - r->pool3Flag) / s));
}

} // namespace

// Sizes up to 2048 are kept whole, so the result drops at the threshold: 2048 gives 2048 while
// 2049 gives 1.
uint32_t archSwtUsableKip(const _arch_nn_config *c) {
    return c->KIPSRAMSize > 2048 ? c->KIPSRAMSize - 2048 : c->KIPSRAMSize;
}

// Adds the buffers up because in the SWT scheme they are all held at once, unlike the neighbouring
// pairs of archComputeAbBuffer. The range excludes end, yet ops[end] and, when ys is given,
// ys[end] are still read as the successor of the last operation, unless that one transposes.
uint32_t archOutputBufferNeeded(_archModelOpInfo **ops, uint32_t first, uint32_t end,
                                const uint32_t *xs, const uint32_t *ys, const uint32_t *zs) {
    uint64_t sum = 0;
    for (uint32_t i = first; i < end; ++i) {
        const _archModelOpInfo *r = ops[i];
        const uint64_t x = xs ? xs[i] : r->pooledOutX;
        const uint64_t y = ys ? ys[i] : r->pooledOutY;
        const uint64_t z = zs ? zs[i] : r->fillOutZ;
        // A transposing operation reads no successor.
        const _archModelOpInfo *n = isNNTranspose(r->target, r->op) ? nullptr : ops[i + 1];
        const uint64_t nextY = !n ? 0 : ys ? ys[i + 1] : n->pooledOutY;
        sum += outputBufferOf(r, n, x, y, z, nextY, ys != nullptr);
    }
    // Saturates instead of wrapping, so that an oversized block cannot look small enough to fit.
    return uint32_t(std::min<uint64_t>(sum, UINT32_MAX));
}

// With r the coefficient compression ratio:
//   f = ((1 - min(r, 1)) * 0.2) / 0.98 + 1.05,  G(v) = ceil(f * (r * v)).
uint32_t _kernel_size_in_pixel(const _archModelOpInfo *op, uint32_t fix) {
    // The margin f grows as the ratio falls. For 1000 elements, r = 1 gives f = 1.05 and 1050
    // elements; r = 0.5 gives f of about 1.152 and ceil(576.02) = 577. Ratios above 1 keep f at
    // 1.05.
    const double r = op->perf.coefCompression;
    const double f = ((1.0 - std::min(r, 1.0)) * double(0.2f)) / double(0.98f) + double(1.05f);
    auto G = [&](double v) { return ceil(f * (r * v)); };
    const float K = float(op->coreCount);
    // Shares outputs or kernels among the cores, rounding up. The callers multiply by K again, so
    // 10 outputs on 4 cores count as 3 * 4 = 12. With fix set the exact count is used instead.
    auto cdiv = [&](uint32_t a) { return K != 0.0f ? ceilf(float(a) / K) : 0.0f; };
    const double k = double(op->kernelX) * double(op->kernelY);
    const double kz = op->kernelZ, Z = op->outZ;
    const float kf = float(op->kernelX * op->kernelY);
    double size;
    if (op->op == kOpDepthWiseConv)
        size = fix ? G(k * Z) : G(double(cdiv(op->outZ) * kf * K));
    else if (isNNTranspose(op->target, op->op))
        size = 0;
    else if (op->op == kOpKernelPair)
        size = fix ? G(k * Z) + G(kz * Z)
                   : G(double(cdiv(op->outZ) * kf * K)) +
                         G(double(cdiv(op->outZ) * float(op->kernelZ) * K));
    else if (op->op == kOpDepthWiseMerge)
        size = fix ? G(k * kz) + G(Z * kz)
                   : G(double(cdiv(op->kernelZ) * kf * K)) +
                         G(double(cdiv(op->outZ) * float(op->kernelZ) * K));
    else if (isTpNotFc(op))
        size = 0;
    else
        size = fix ? G(k * kz * Z) : G(double(cdiv(op->outZ) * kf * float(op->kernelZ) * K));
    // Clamped before the conversion, since a double outside the range of uint32_t has no defined
    // result there.
    return size >= 4294967295.0 ? UINT32_MAX : uint32_t(size);
}

// In the AB scheme an operation needs its input and output buffers together, so the peak is the
// largest sum of two neighbouring needs. Needs of 100, 60 and 80 give the sums 100, 160 and 140;
// with 200 of SRAM, 40 are left. The output of operation last is not counted, so a block of one
// operation needs nothing.
int archComputeAbBuffer(_archModelInfo *info, uint32_t first, uint32_t last, uint32_t sramSize,
                        uint32_t *outX, uint32_t *outY, uint32_t *buffer, uint32_t noStore,
                        uint32_t alignSwitch, std::vector<ArchAbNeed> *remembered) {
    (void)alignSwitch;
    _archModelOpInfo **ops = info->ops;
    ArchAbNeed *held = remembered ? remembered->data() : nullptr;
    int64_t peak = 0, prev = 0;
    // One pass: each operation's sub-image goes out as it is read (cleared
    // below when the block does not fit), and its height is the one its
    // predecessor's figure reads.
    const _archModelOpInfo *r = ops[first];
    uint32_t imageY = r->subImageY;
    for (uint32_t q = first; q < last; ++q) {
        const _archModelOpInfo *n = ops[q + 1];
        const uint32_t imageX = r->subImageX, nextImageY = n->subImageY;
        outX[q] = imageX;
        outY[q] = imageY;
        int64_t need;
        // The remaining inputs of the figure are record fields that do not change between trials,
        // so these three sizes are enough to recognise a repeat.
        if (held && held[q].set && held[q].imageX == imageX && held[q].imageY == imageY &&
            held[q].nextImageY == nextImageY) {
            need = held[q].need;
        } else {
            const _archModelOpInfo *m = isNNTranspose(r->target, r->op) ? nullptr : n;
            need = int64_t(std::min<uint64_t>(
                outputBufferOf(r, m, pooledSize(r, imageX), pooledSize(r, imageY), r->fillOutZ,
                               m ? pooledSize(m, nextImageY) : 0, true),
                UINT32_MAX));
            if (held)
                held[q] = ArchAbNeed{true, imageX, imageY, nextImageY, need};
        }
        // Both terms were capped at UINT32_MAX, so the 64-bit sum cannot overflow.
        const int64_t pair = need + prev;
        peak = std::max(peak, pair);
        if (!noStore)
            buffer[q] = uint32_t(std::min<int64_t>(pair, UINT32_MAX));
        prev = need;
        r = n;
        imageY = nextImageY;
    }
    outX[last] = r->subImageX;
    outY[last] = imageY;
    // Just the input buffer: the last operation's output leaves the block.
    if (!noStore)
        buffer[last] = uint32_t(prev);
    const int64_t left = int64_t(sramSize) - peak;
    // An exact fit returns 0, which is a success; callers must test for a negative value, not for
    // zero.
    if (left >= 0)
        return int(left);
    // This clears buffer even when noStore is set, so buffer must be a valid array in both cases.
    for (uint32_t q = first; q <= last; ++q)
        outX[q] = outY[q] = buffer[q] = 0;
    return -1;
}

// Treats memory use as a straight line in the strip height Y, fixed + perRow * Y, and solves it
// for the memory available. Y is then adjusted to deconvolution strides and to an even division of
// the last output, and finally doubled operation by operation while the exact figures still fit.
int archComputeSubimageYSize(_archModelInfo *info, uint32_t first, uint32_t last, uint32_t kipAvail,
                             uint32_t axiAvail, uint32_t *outX, uint32_t *outY, const uint32_t *zs,
                             uint32_t *buffer, uint32_t axiOnly, uint32_t maxTile) {
    _archModelOpInfo **ops = info->ops;
    const bool transpose = info->dbFeature->NN_Transpose == 1;
    const uint32_t ic = archGetInputTransposeInterleaveCH(ops, 0, int32_t(first));
    const _archModelOpInfo *f0 = ops[first];
    const _archModelOpInfo *fl = ops[last];

    // perRow += w * stride(c) * v;  fixed += w * (pool3(c) + kY(c) - 1) * v
    // with w = rf(q) * pooledOutX(q) and v the depth of q's buffer rows.
    float perRow = 0.0f, fixed = 0.0f;
    // A width w of 100, depth v of 64, consumer stride 1, pool3Flag 0 and kernelY 3 add 6400 per
    // strip row and 2 * 6400 = 12800 fixed. The loop stops before last, whose output is not
    // buffered in the block.
    for (uint32_t q = first; q < last; ++q) {
        const _archModelOpInfo *r = ops[q], *c = ops[q + 1];
        const float w = float(r->rowsFactor) * float(r->pooledOutX);
        const float v = isTpNotFc(c) ? float(zs[q]) * float(r->widthFactor)
                                     : float(r->widthFactor) * float(r->outZ);
        perRow += w * float(c->poolingStride) * v;
        fixed += w * float(c->pool3Flag + c->kernelY - 1) * v;
    }
    float avail = float(axiAvail);
    // Without AXI-SRAM the input tile shares KIP-SRAM with the buffers, so its cost joins the same
    // equation. With AXI-SRAM the tile is checked against KIP-SRAM on its own further down.
    if (!axiAvail) {
        avail = float(kipAvail);
        if (!isTpNotFc(f0)) {
            const float iw = float(f0->kernelX + std::min(f0->subImageX, maxTile) - 1);
            const float kh = float(f0->pool3Flag + f0->kernelY - 1);
            const float t = float(f0->poolingStride);
            if (transpose) {
                const float g = ceilf(float(f0->kernelZ) / 16.0f);
                fixed += g * (iw * kh * 32.0f);
                perRow += g * (t * iw) * 32.0f;
            } else {
                fixed += float(f0->kernelZ) * iw * kh;
                perRow += float(f0->kernelZ) * iw * t;
            }
        }
    }
    // A block whose rows cost nothing has no strip height to choose.
    int64_t Y = 0;
    if (perRow > 0.0f) {
        // With 100000 available, 12800 fixed and 6400 per row this is 13.6, cut to 13 rows. The
        // limits are tested first because converting an out-of-range float is undefined.
        const float y = (avail - fixed) / perRow;
        Y = y >= 2147483647.0f ? INT32_MAX : (y <= -2147483648.0f ? INT32_MIN : int64_t(y));
    }
    // Counting down with q-- > first ends correctly for an unsigned q even when first is 0.
    for (uint32_t q = last + 1; q-- > first;) {
        const _archModelOpInfo *r = ops[q];
        if (r->op != kOpDeconvolution || Y < 1)
            continue;
        const uint32_t d = r->perf.deconvStride;
        // A strip must hold whole deconvolution strides: 13 rows at stride 2 become 12, and at
        // stride 16 they become 0, which fails the block.
        Y = d ? int64_t((uint32_t(Y) / d) * d) : 0;
    }
    if (Y >= 1) {
        // Looks downwards for a height that divides the last output evenly, so that no short strip
        // remains. With a 56 x 56 output the lower bound is 192 / 56 = 3, and a Y of 13 becomes 8.
        // If no divisor lies above the bound, Y stays as it is.
        const uint32_t lb = fl->pooledOutX ? kStripRowElements / fl->pooledOutX : 0;
        for (int64_t t = Y; t > int64_t(lb); --t) {
            if (fl->pooledOutY % uint32_t(t) == 0) {
                Y = t;
                break;
            }
        }
    }
    bool fail = Y < 1;
    if (!fail && axiAvail >= 1) {
        const uint32_t s0 = uint32_t(std::min<int64_t>(Y, f0->pooledOutY));
        fail = firstInputTile(f0, s0, maxTile, transpose, ic) >= kipAvail;
    }
    uint32_t figure = 0;
    // The widths and the strip heights S the buffers are worked out for
    // are kept in outX and outY until the heights go out.
    uint32_t *R = outX, *S = outY;
    if (!fail) {
        for (uint32_t q = first; q <= last; ++q) {
            R[q] = ops[q]->subImageX;
            S[q] = uint32_t(std::min<int64_t>(Y, ops[q]->pooledOutY));
        }
        // Tries to double one strip height at a time, from first on, and stops at the first that
        // does not fit. With Y 8 and three operations, the heights go from 8, 8, 8 to 16, 8, 8; if
        // 16, 16, 8 is too much, the second is put back to 8 and the third is not tried.
        for (uint32_t q = first; q <= last; ++q) {
            S[q] = uint32_t(std::min<int64_t>(2 * Y, ops[q]->pooledOutY));
            const uint64_t need = archOutputBufferNeeded(ops, first, last, R, S, zs);
            const uint64_t T = firstInputTile(f0, S[first], maxTile, transpose, ic);
            // One shared memory must hold buffers and tile together; with AXI-SRAM each has its
            // own limit.
            const bool keep =
                axiAvail == 0 ? need + T <= kipAvail : (need <= axiAvail && T <= kipAvail);
            if (!keep) {
                S[q] = uint32_t(std::min<int64_t>(Y, ops[q]->pooledOutY));
                break;
            }
            figure = uint32_t(need);
        }
    }
    for (uint32_t q = first; q <= last; ++q) {
        const _archModelOpInfo *r = ops[q];
        outX[q] = r->subImageX;
        // The return value does not tell failure, so callers must look for a height of 0.
        if (fail) {
            outY[q] = buffer[q] = 0;
            continue;
        }
        // Turns output rows back into input rows, the reverse of pooledSize: 16 rows at stride 2
        // with pool3Flag 1 need 33. The cap at subImageY comes before the raise to the pooling
        // size and strideY, so the minimum wins if they conflict.
        const uint32_t h = std::min(r->poolingStride * S[q] + r->pool3Flag, r->subImageY);
        outY[q] = std::max({h, r->poolingSize, r->strideY});
        buffer[q] = axiOnly ? 0 : figure;
    }
    return 1;
}

// The rules set flags and clear none, so their cuts add up in any order. Flags are written up to
// position ce and ops[ce] is read, so ce must be the position of an existing operation.
void archSwtSegmentCuts(_archModelInfo *info, const _arch_nn_config *c, uint32_t cs, uint32_t ce) {
    _archModelOpInfo **ops = info->ops;
    std::vector<uint8_t> &flag = info->segmentStart;
    // Independence: nothing in [k, ce) reads an operation of [cs, k - 1].
    for (uint32_t k = cs + 1; k < ce; ++k) {
        bool reads = false;
        for (uint32_t u = k; u < ce && !reads; ++u) {
            const _archModelOpInfo *r = ops[u];
            for (uint32_t p = 0; p < std::min(r->upPosCount, uint32_t(ARCH_MAX_LINKS)); ++p) {
                const int32_t pos = r->upPositionsCopy[p];
                // Producers before cs do not count, and a link of -1 drops out here too.
                if (pos >= int32_t(cs) && pos <= int32_t(k) - 1)
                    reads = true;
            }
        }
        if (!reads)
            flag[k] = 1;
    }
    // Multi-core: a split-X run continues only through split-X consumers.
    if (info->cores >= 2) {
        for (uint32_t k = cs; k < ce; ++k) {
            const _archModelOpInfo *r = ops[k];
            // An operation without consumers passes if it can be split itself, while a consumer
            // outside the graph forces a cut.
            bool keep = splitXCapable(r);
            for (uint32_t d = 0; keep && d < std::min(r->downPosCount, uint32_t(ARCH_MAX_LINKS));
                 ++d) {
                const int32_t pos = r->downPositionsCopy[d];
                keep = pos >= 0 && uint32_t(pos) < info->count && splitXCapable(ops[pos]);
            }
            if (!keep)
                flag[k + 1] = 1;
        }
    }
    // Chains: a single-producer single-consumer link whose kernels or
    // intermediate buffer fit on chip.
    const uint32_t kip = archSwtUsableKip(c);
    const int64_t cache = c->AXI_SRAM_ONLY_SW_TILING ? int64_t(c->AXISRAMSize) : int64_t(kip);
    const uint32_t fix = info->dbFeature->FULL_CACHE_INTERVAL_FIX;
    auto kernelOf = [&](const _archModelOpInfo *r) {
        // Kernels that already carry a buffer hint take nothing from this budget.
        return r->kernelBufHint == 0 ? uint64_t(_kernel_size_in_pixel(r, fix)) : 0;
    };
    for (uint32_t k = cs; k < ce; ++k) {
        const _archModelOpInfo *r = ops[k], *n = ops[k + 1];
        // The link must be private on both sides: n reads k alone and k has at most one consumer.
        bool keep = n->upPosCount == 1 && n->upPositionsCopy[0] == int32_t(k) &&
                    r->downPosCount <= 1 && !isTpFc(r) && !isTpFc(n);
        if (keep) {
            const bool kernelsTooBig = kernelOf(r) + kernelOf(n) > kip;
            const int64_t out =
                int32_t(archOutputBufferNeeded(ops, k, k + 1, nullptr, nullptr, nullptr));
            // One of the two fitting is enough to stay joined; the cut needs kernels above the
            // usable KIP-SRAM and an output above the cache.
            keep = !(kernelsTooBig && out > cache);
        }
        if (!keep)
            flag[k + 1] = 1;
    }
}
