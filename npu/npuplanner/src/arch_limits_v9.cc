// Hardware-limit rules and helpers of the ninth-generation per-operation
// model: pooling shapes, range collapse, rotator widths, the tensor-add
// accumulation check, the multiply-accumulate count and the tuning
// tie-break. All pure functions of their arguments (the tie-break also reads
// the process-wide chip identity).
#include <math.h>

#include <algorithm>
#include <iterator>

#include "arch_limits_v9.h"

namespace {

// Rotator output widths in elements: [16-bit slice][segments 2, 4, 8][lines
// 1-2, 3-4].
const uint32_t kRotatorWidth[2][3][2] = {
    {{0, 0}, {256, 328}, {344, 368}},
    {{112, 144}, {144, 176}, {176, 192}},
};

// Customers whose tile choice prefers the better shape at nearly equal cost.
const uint32_t kTuneCustomers[2] = {0x20, 0x21};

// Gives 1 for 0 and 1. The bound in the loop stops p at 0x80000000, because one more shift would
// make it 0 and the loop would never end.
uint32_t powerOfTwoAtLeast(uint32_t v) {
    uint32_t p = 1;
    while (p < v && p < 0x80000000u)
        p <<= 1;
    return p;
}

} // namespace

bool isValidOutTileXY(uint32_t xydpOff, uint32_t size, uint32_t stride, uint32_t T, uint32_t inX) {
    if (size == 1 && stride == 1)
        return true;
    // Testing the stride first keeps a stride of 0 away from the modulo.
    if (size == 1)
        return stride >= 2 && T % stride == 0;
    if (size == 3 && stride == 1)
        return T >= 3;
    // Unless xydpOff is set, the tile has to span the whole input width.
    if (size == 3 && stride == 2)
        return xydpOff || T == inX;
    if (size == 2 && stride == 1)
        return T >= 2;
    if (size == 2 && stride == 2)
        return T % 2 == 0 && T >= 2;
    // Sizes 4 and 8 pass with any stride and width; pairs not handled above, such as size 3 with
    // stride 3, are refused.
    return size == 4 || size == 8;
}

// Expects *min <= *max. With [4, 20], v = 30 gives [20, 20] and v = 2 gives [4, 4].
void setManual(int64_t *min, int64_t *max, int64_t v) {
    if (v < *min)
        *max = *min;
    else if (v > *max)
        *min = *max;
    else
        *min = *max = v;
}

uint32_t archMaxPoolingEnhancementLimit(uint32_t T, uint32_t H, uint32_t stride, uint32_t size) {
    return (stride == 2 && ((size == 3 && H < 2) || T % 2 || H % 2)) ? 1 : 0;
}

uint32_t archnneGetValidInYSize(uint32_t enabled, uint32_t inY, uint32_t minH,
                                const _arch_perf_s *perf) {
    if (!enabled || inY >= minH)
        return inY;
    // Signed 64-bit, since the pooling size can exceed the padded height.
    const int64_t pads = int64_t(perf->padTop) + perf->padBottom;
    const int64_t stride = std::max(perf->poolingStride, 1u);
    // Example: inY 2, one pad row on each side, size 3 and stride 1 give (2 + 2 - 3) / 1 + 1 = 2
    // rows. If subOutImageY is 2 and minH is above 2, the result is 4.
    if ((pads + inY - int64_t(perf->poolingSize)) / stride + 1 == int64_t(perf->subOutImageY))
        return uint32_t(inY + pads);
    return inY;
}

uint32_t GetRotatorOutWidth(uint32_t sixteenBit, uint32_t segments, uint32_t lines,
                            uint32_t maxTile) {
    const uint32_t slice = sixteenBit == 1 ? 16 : 8;
    // Segments round up to 2, 4 or 8, so 3 uses the row of 4 and anything above 8 the row of 8.
    const uint32_t seg = std::min(std::max(powerOfTwoAtLeast(segments), 2u), 8u);
    const uint32_t line = std::min(powerOfTwoAtLeast((lines + 1) / 2), 2u);
    uint32_t entry = kRotatorWidth[slice == 16][seg == 2 ? 0 : seg == 4 ? 1 : 2][line - 1];
    // Compares the raw arguments, not the rounded ones: 3 segments share the table row of 4 but
    // keep its 176.
    if (maxTile == 255 && sixteenBit == 1 && segments == 4 && lines == 3)
        entry = 192;
    // Only the 8-bit slice with at most 2 segments has zero entries.
    if (entry == 0) {
        archPRINT(1,
                  "rotator output width parameters exception: byte_bit_slice_type:%d, "
                  "max_segment_per_cycle:%d, inline_per_cycle:%d\n",
                  slice, segments, lines);
        return 0;
    }
    return sixteenBit == 1 ? 2 * entry : entry;
}

uint32_t archnnePreProcessRotatorWidthLimit(uint32_t T, uint32_t H, uint32_t sx, uint32_t bits,
                                            uint32_t segments, uint32_t lines, uint32_t lanes,
                                            uint32_t kx, uint32_t ky, uint32_t W) {
    if (sx == 0)
        return 1;
    const uint32_t s = bits != 8 ? 1 : 0;
    const uint32_t perStride = T / sx;
    // A tile narrower than the stride has perStride 0, so q stays 0 instead of dividing by zero.
    const int64_t q = perStride ? int64_t(ceilf(float(lanes) / float(perStride))) : 0;
    int64_t A, R;
    if (kx % 3 == 0 || ky == 1) {
        A = int64_t(lines + lanes - 1) << s;
        R = int64_t(sx) * q;
    } else if (kx == 1) {
        A = (int64_t(2 * T) << s) + lanes;
        R = int64_t(sx) * q + (lines != 1 ? int64_t(lines) - 1 : 0);
    } else {
        A = ((int64_t(lines) - 2 + T) << s) + lanes;
        R = int64_t(sx) * q + (lines != 1 ? int64_t(lines) - 2 : 0);
    }
    // Example with T = H = 8, sx 1, 8 bits, 4 segments, 4 lines, 64 lanes, kx 3, ky 1: q = 8, A =
    // 67, R = 8, m = min(8, 8, 4) - 1 = 3, total = 67 + 3 * 2 = 73.
    const int64_t m = std::min({int64_t(H), R, int64_t(segments) * sx}) - sx;
    int64_t total = A + ((m * (int64_t(kx) - sx)) << s);
    if (sx == 2)
        total += m / 2 * (int64_t(T) << s);
    return total > int64_t(W) ? 1 : 0;
}

uint32_t RotatorOutWidthLimit(uint32_t kx, uint32_t T, uint32_t H, uint32_t C, uint32_t sx,
                              uint32_t W) {
    if (sx == 1 || kx < 2 || kx % 3 == 0)
        return 0;
    uint32_t g;
    if (T > 65)
        g = 2;
    else
        g = T / 2 ? std::min((T / 2 + 31) / (T / 2), H / 2) : 0;
    // For T 16 and H 8, g = min(39 / 8, 4) = 4; with C 18 and sx 2 the need is 6 * 18 + 60 + 18 =
    // 186. The sum is signed because g can be 0, which makes the first term negative.
    return (int64_t(g) * sx - 2) * C + 30 * int64_t(sx) + 18 > int64_t(W) ? 1 : 0;
}

uint32_t archnneNNConvAddOverflowCheck2398Limit(uint32_t fixed, uint32_t op, uint32_t bits,
                                                uint32_t x, uint32_t y, uint32_t z, uint32_t limit,
                                                uint32_t unit) {
    if (fixed || (op != 78 && op != 89))
        return 0;
    // Widened to 64 bits before multiplying. With limit 1024 and unit 64 the threshold is (1024 +
    // 8) / 4 = 258, so a 16-bit 8 x 4 x 4 output of 256 bytes returns 1.
    return uint64_t(bits / 8) * x * y * z < (uint64_t(limit) + unit / 8) / 4 ? 1 : 0;
}

double archGetMac(const _arch_perf_s *perf) {
    if (!perf)
        return 0.0;
    double mac = double(perf->outImageX) * perf->outImageY * perf->outImageZ * perf->kernelX *
                 perf->kernelY * perf->dimOfSplitZ;
    // For a depthwise operation prepare() can set kernelZ to the output depth, which outImageZ
    // already counts.
    if (!(perf->target == ARCH_TARGET_NN && perf->op == 72))
        mac *= perf->kernelZ;
    return mac;
}

bool best_tune(const _archModelCost_u64 &best, const _archModelCost_u64 &cur,
               const _arch_perf_s *perf, uint32_t T, uint32_t H, uint32_t K, uint32_t cores,
               uint32_t customerID) {
    const uint32_t bestT = perf->outImageTileXSize, bestH = perf->outImageTileYSize,
                   bestK = perf->kernelsPerCore;
    const uint64_t X = perf->subOutImageX, Y = perf->subOutImageY, Z = perf->subOutImageZ;
    const uint64_t kc = uint64_t(K) * cores;
    bool a = false;
    bool go = Z < kc ? K >= bestK : !(kc && Z % kc == 0 && K < bestK);
    // A taller tile qualifies if it divides the output height evenly, or if the best height is 1.
    // The width is not compared here.
    if (go)
        a = (bestH == 1 || (H && Y % H == 0)) && bestH < H && bestK <= K;
    // Otherwise a wider tile qualifies if it divides the output width evenly and loses neither
    // height nor kernels.
    const bool b = !a && T && X % T == 0 && bestT < T && bestH <= H && bestK <= K;
    if (!(a || b))
        return false;
    if (std::find(std::begin(kTuneCustomers), std::end(kTuneCustomers), customerID) ==
        std::end(kTuneCustomers))
        return false;
    // searchTiles judges equal or lower cycles through archCostU64IsBetterOrSame; returning here
    // also keeps the unsigned difference below from wrapping.
    if (cur.cycles <= best.cycles)
        return false;
    const uint64_t over = cur.cycles - best.cycles;
    // Against a best of 1,000,000 cycles, 1,010,000 passes (10,000 < 10,100) and 1,011,000 fails
    // (11,000 > 10,110).
    return double(over) < 0.01 * double(cur.cycles) || over < 1024;
}
