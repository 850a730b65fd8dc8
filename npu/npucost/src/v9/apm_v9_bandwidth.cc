// Ninth-generation byte counts: kernel and image reads, output writes, the
// crossbar and the image request pushes of one convolution.
//
// Model choices (within the rules):
// - A read or write row of b bytes whose start moves in steps of s bytes
//   touches, on average over the starts, the bursts of avgBurstsPerRow; the
//   starts are taken as evenly spread over the burst (they repeat with the
//   period burst / gcd(s, burst)).
// - Tile3DImageSingleReadBW reads the tile's input window plane by plane,
//   rows one input stride apart, planes one input slice apart, starting at
//   the parameter block's input offset, and returns bytes (the element size
//   is applied inside, so the bursts are aligned on bytes).
// - The 1x1 reshape reads the output's rows as one row in tiles of at most
//   64 elements.
#include <math.h>

#include <algorithm>

#include "apm_v9.h"

namespace apmv9 {

namespace {
double dceil(double a, double b) {
    return b != 0.0 ? ceil(a / b) : 0.0;
}
} // namespace

double NNGetXbar2DCycleCount(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (a == 0 || c == 0 || d == 0)
        return 0.0;
    const uint64_t n = uint64_t(a) * b;
    const double hi = ceil(double(n) / c), lo = floor(double(n) / c);
    const uint32_t g = gcd(c, a);
    const uint32_t c1 = c / g, a1 = a / g;
    const uint32_t k = (c + a - 1) / a; // ceil(c / a)
    double frac = std::max((double(c1 % a1) - 1.0) / double(a1), 0.0);
    if (k % d != 0)
        frac = 0.0;
    const double t = ceil(double(k) / d);
    const double u = ceil(ceil(double(n % c) / a) / d);
    return ceil((frac + t) * lo) + (hi - lo) * u;
}

double ImageReadReqPush_Tile3D(int A, int B, int C, uint32_t D, uint32_t E, uint32_t F, uint32_t G,
                               uint32_t H, uint32_t I, double J, uint32_t K, uint32_t L,
                               uint32_t M) {
    const uint32_t X = M == 2 ? D : E;
    double R = 4.0;
    if (!apmHw()->IMG_REQ_ONLY_4_ROW_BUG2377 && X)
        R = std::min(dceil(I, X), 4.0);
    const double q = A == 0 ? 8.0 : R;
    double p;
    const double n = double(F) * E;
    if (B != 0 && C == 0 && !(A == 0 && F == 1)) {
        p = dceil(std::min<double>(H, n), q * E) * dceil(n, H);
    } else if (B == 0 || C == 0 || (A == 0 && F == 1)) {
        p = dceil(std::min<double>(I, n), q * E) * dceil(n, I);
    } else {
        const double rows = X ? std::min<double>(G, dceil(I, X)) : 0.0;
        p = rows > 0.0 ? ceil(F / rows) : 0.0;
    }
    return J * K * p * L;
}

// With L = qB + t and the starts r_j = a + j g (j < B / g, a = start mod g):
// ceil((r + L) / B) = q + [r + t > 0] + [r + t > B], so the average is q
// plus the shares of starts past those two thresholds; no walk is needed.
double avgBurstsPerRow(double rowBytes, uint32_t step, uint32_t start, uint32_t burst) {
    if (!(rowBytes > 0.0))
        return 0.0;
    if (burst == 0)
        return 1.0;
    const uint64_t B = burst;
    const uint64_t L = rowBytes >= 1.8e19 ? UINT64_MAX : uint64_t(ceil(rowBytes));
    const uint64_t q = L / B, t = L % B;
    const uint64_t g = gcd(step % burst, burst); // the burst when the step is aligned
    const uint64_t n = B / g;
    const uint64_t a = start % g;
    // Starts with r + t > 0: all, except r = 0 when t = 0.
    const double aboveZero = (t == 0 && a == 0) ? double(n - 1) : double(n);
    // Starts with r > B - t: r_j = a + j g > B - t.
    double aboveBurst = 0.0;
    if (t > 0) {
        const uint64_t limit = B - t; // r must exceed this
        const uint64_t firstJ = a > limit ? 0 : (limit - a) / g + 1;
        aboveBurst = firstJ < n ? double(n - firstJ) : 0.0;
    }
    return double(q) + (aboveZero + aboveBurst) / double(n);
}

double _calcPartialAlignedBW(const _amp_context_internal *work, uint32_t width, uint32_t unit,
                             uint32_t step, uint32_t span, uint32_t count) {
    if (unit == 0)
        return 0.0;
    const int64_t a = width, b = unit, c = step, d = span;
    // The walk ends step + span - width - 1 bytes in, which for windows of
    // width bytes is the last start that still lies in the span; below one
    // byte there is a single access.
    const int64_t limit = c + d - a - 1;
    const int64_t e = limit >= 1 ? limit : c;
    const bool byThrees = work && work->p.transposeChannels[0] == 1;
    double bursts = 0.0;
    uint64_t accesses = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int64_t start = int64_t(uint64_t(unit) * i / count);
        int64_t remaining = d;
        for (int64_t covered = 0; covered < e || (c == 0 && covered == 0); covered += c) {
            const int64_t end = start % b + std::min(a, remaining);
            if (byThrees)
                bursts += end <= b ? 1.0 : (end <= 2 * b ? 2.0 : 3.0);
            else
                bursts += end > 0 ? double((end + b - 1) / b) : 0.0;
            ++accesses;
            start += c;
            remaining -= c;
            if (c == 0)
                break;
        }
    }
    return bursts / double(accesses) * b;
}

double _calc3DInBandwidth(const _amp_context_internal *work, uint32_t width, uint32_t rows,
                          uint32_t step, uint32_t length, uint32_t rowPitch, uint32_t planePitch,
                          uint32_t unit, uint32_t planes) {
    if (unit == 0)
        return 0.0;
    const int64_t f = unit;
    // The phase within a burst; C remainders keep a negative offset
    // negative, so a read that starts before the tensor ends earlier.
    const int64_t offset = int64_t(int32_t(work ? work->p.inputOffset : 0u)) % f;
    int64_t h = offset;
    uint64_t rowSum = 0;
    double bursts = 0.0;
    uint64_t accesses = 0;
    for (uint32_t p = 0; p < planes; ++p) {
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint64_t pos = 0; pos < length; pos += step) {
                const int64_t end = h + int64_t(std::min<uint64_t>(width, length - pos));
                bursts += end > 0 ? double((end + f - 1) / f) : 0.0;
                ++accesses;
                h = (h + int64_t(step)) % f;
                if (step == 0)
                    break;
            }
            rowSum += rowPitch;
            h = offset + int64_t(rowSum % uint64_t(f));
        }
        h = offset + int64_t(planePitch) % f;
    }
    return bursts / double(accesses) * double(f);
}

double Tile3DImageSingleReadBW(const _amp_context_internal *work, uint32_t tw, uint32_t th,
                               uint32_t kx, uint32_t ky, uint32_t depth, uint32_t inX, uint32_t inY,
                               uint32_t stride, double compression, uint32_t burst, uint32_t bits,
                               uint32_t slice) {
    const double e = bits / 8.0;
    const uint64_t w = std::min<uint64_t>(uint64_t(tw) + (kx ? kx - 1 : 0), inX ? inX : tw);
    const uint64_t h = std::min<uint64_t>(uint64_t(th) + (ky ? ky - 1 : 0), inY ? inY : th);
    const double rowBytes = ceil(double(w) * e * compression);
    if (rowBytes <= 0.0 || h == 0 || depth == 0)
        return 0.0;
    const uint32_t b = burst ? burst : 64;
    const uint32_t rowPitch = apmSatU32(double(stride) * e);
    const uint32_t planePitch = apmSatU32(double(slice) * e);
    const uint32_t step = gcd(rowPitch % b, planePitch % b);
    const uint32_t start = work ? work->p.inputOffset % b : 0;
    return double(depth) * double(h) * avgBurstsPerRow(rowBytes, step, start, b) * b;
}

double KernelReadBandWidth(const _amp_context_internal *work, uint32_t kx, uint32_t ky, uint32_t kz,
                           uint32_t kernels, uint32_t mode, uint32_t cores, uint32_t bits,
                           double cacheBytes, uint32_t unitBytes, double *firstTile,
                           _arch_model_cache_type *cache) {
    const _apm_hwbug_features *hw = apmHw();
    const _am_perf_param &p = work->p;
    auto report = [&](double first, double all, _arch_model_cache_type c) {
        if (firstTile)
            *firstTile = first;
        if (cache)
            *cache = c;
        return all;
    };
    if (p.expandKernelZ)
        return report(0.0, 0.0, {0.0, 0.0, 0.0});
    const double share = p.shareCountA ? p.shareCountA : 1;
    const double bytesPer = bits >> 3;
    if (p.fullyConnected) {
        const double unit = unitBytes ? unitBytes : 64;
        const double k = ceil(kernels / share);
        const double bytes =
            ceil(p.imageNonZeroRatio * p.coefCompression * kz * k * bytesPer / unit) * unit;
        return report(bytes, bytes, {0.0, bytes, 0.0});
    }
    const double unit =
        (mode == 0 && !hw->NN_LARGE_BURST_SIZE) || unitBytes == 0 ? 64.0 : unitBytes;
    const double k = ceil(kernels / share);
    const double g = p.coefCompression;
    double K;
    if (p.depthwiseKernel)
        K = g * kx * ky * k;
    else if (p.mergedDepthwise || p.mergedDepthwiseReverse)
        K = double(kx) * ky * kz + g * kz * k;
    else
        K = g * kx * ky * kz * k;
    const double N = ComputeKernelNonIdealCache(&p, kx, ky, kz, apmSatU32(k), cores, g);
    const double head = hw->FULLCACHE_KERNELHEAD_BUG1968 ? unit : 0.0;
    double E = K, cacheEff = cacheBytes;
    if (hw->PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007) {
        E = (K > cacheBytes || hw->Full_KERNEL_CACHE_INTERLEAVE_BUG_2033 == 1) ? N : K;
        if (K > cacheBytes && N > 0.0)
            cacheEff = cacheBytes * K / N;
    }
    const double cached = std::min(E, cacheBytes);
    const double first = ceil((K * bytesPer + head) / unit) * unit;
    const double t = double(work->tilesX) * work->tilesY;
    const double reread = t > 0.0 ? K * t - std::min(K, cacheEff) * (t - 1.0) : K;
    const double all = ceil((head + reread) * bytesPer / unit) * unit;
    return report(first, all, {cached, E, E > 0.0 ? cached / E : 0.0});
}

double ImageReadBandWidth(const _amp_context_internal *work, const ImageGeometry &g, uint32_t mode,
                          double cacheBytes, double *firstBytes, _arch_model_cache_type *cache) {
    const _apm_hwbug_features *hw = apmHw();
    const _am_perf_param &p = work->p;
    const double U = p.shareCountB;
    const double divU = U > 0.0 ? U : 1.0;
    const double inBytes = g.inBits / 8.0;
    const double unit = g.unit ? g.unit : 64;
    if (p.fullyConnected) {
        const double groups = dceil(g.D, double(g.kpc) * hw->nnCoreCount);
        const double bytes = inBytes * g.oY * g.oX * g.kz * groups / divU;
        if (firstBytes)
            *firstBytes = bytes;
        if (cache)
            *cache = {0.0, 0.0, 0.0};
        return bytes;
    }
    uint32_t tX = g.tX, tY = g.tY;
    double tilesX = work->tilesX, tilesY = work->tilesY;
    uint32_t tw = std::min(g.tX + g.kx - 1, g.inX), th = std::min(g.tY + g.ky - 1, g.inY);
    uint32_t lastW = g.tX ? g.oX % g.tX : 0;
    if (conv1x1_HW_reshape_is_applied(work, g.tX)) {
        const uint32_t n = g.oX * g.oY;
        const uint32_t w = std::max(1u, std::min(n, 64u));
        tX = tw = w;
        tY = th = 1;
        tilesX = dceil(n, w);
        tilesY = 1;
        lastW = n % w;
    }
    if (lastW == 0)
        lastW = tX;
    const uint32_t working = p.mergedDepthwise && g.cores > 1 ? g.cores - 1 : g.cores;
    const double f = p.depthwiseKernel ? 1.0 : dceil(g.D, double(working) * g.kpc);
    const double full =
        Tile3DImageSingleReadBW(work, tX, tY, g.kx, g.ky, g.kz, g.inX, g.inY, g.inStride, 1.0,
                                apmSatU32(unit), g.inBits, g.inSlice);
    const double last =
        Tile3DImageSingleReadBW(work, lastW, tY, g.kx, g.ky, g.kz, g.inX, g.inY, g.inStride, 1.0,
                                apmSatU32(unit), g.inBits, g.inSlice);
    double S = double(tw) * th * g.kz;
    if (hw->IMAGE_NOT_PACKED_IN_SRAM_BUG1980) {
        const double Wd = std::max(1.0, double(hw->equivalent_kipsram_width_inbyte) *
                                            (hw->singlePortKipSram ? 2.0 : 1.0));
        S = ceil(ceil(double(tw) * th * 0.0625) * 16.0 * g.kz / Wd) * Wd;
    }
    const double S2 = g.kz ? S * g.inBits * 0.125 * ceil(g.kz / divU) / g.kz : 0.0;
    double A = f * (tilesX - 1.0) * tilesY, B = f * tilesY;
    const double A1 = (f - 1.0) * (tilesX - 1.0) * tilesY, B1 = (f - 1.0) * tilesY;
    double c = 0.0;
    if (S2 > 0.0 && (hw->IMAGE_PARTIAL_CACHE || S2 <= cacheBytes)) {
        c = std::min(S2, cacheBytes);
        A -= A1 * c / S2;
        B -= B1 * c / S2;
    }
    if (cache) {
        *cache = {c, S2, S2 > 0.0 ? c / S2 : 0.0};
        if (double(g.kpc) * g.cores >= g.D) {
            cache->cachedBytes = 0.0;
            cache->cachedShare = 0.0;
        }
    }
    double P = (tilesX - 1.0) * tilesY * full + tilesY * last;
    if (p.depthwiseKernel && g.D)
        P *= std::min(double(g.kpc) * g.cores / g.D, 1.0);
    double total = ceil((A * full + B * last) / unit) * unit;
    double first = ceil(P / unit) * unit;
    if (p.tensorAddMerge && mode == 2 && p.src2Form == 2) {
        const double E = Tile3DImageSingleReadBW(work, tX, tY, 1, 1, 1, g.inX, g.inY, g.inStride,
                                                 1.0, apmSatU32(unit), g.inBits, g.inSlice) *
                         dceil(g.inX + (tilesX - 1.0) * (g.kx - 1.0), tw) *
                         (g.inY + (tilesY - 1.0) * (g.ky - 1.0)) / std::max(th, 1u);
        first += E * std::min(double(g.kpc) * g.cores, double(g.D)) * divU;
        total += E * g.D * divU;
    }
    if (p.imageReadRepeat) {
        total *= 4.0;
        first *= 4.0;
    }
    if (firstBytes)
        *firstBytes = std::min(total, first) / divU;
    return total / divU;
}

void SeparateBurstcountBySize(const _amp_context_internal *work, const double *count64,
                              const double *count128, const BurstRows &rows, double *out64,
                              double *out128, double *out256, int singleRow) {
    const double n64 = count64 && *count64 > 0.0 ? *count64 : 0.0;
    const double n128 = count128 && *count128 > 0.0 ? *count128 : 0.0;
    uint32_t k = 1;
    if (singleRow == 1)
        k = work && (work->p.xydp[0] || work->p.xydp[1]) ? 2 : 3;
    const uint32_t span = apmSatU32(double(rows.rowBytes) * k);
    const uint32_t pitch = singleRow == 1
                               ? apmSatU32(double(std::max(rows.rowPitch, rows.rowBytes)) * k)
                               : std::max(rows.rowPitch, rows.rowBytes);
    double c64 = 0.0, c128 = 0.0, c256 = 0.0;
    const double touched = avgBurstsPerRow(span, pitch % 64, 0, 64);
    if (n64 > 0.0 && touched > 0.0) {
        const double spans = n64 / touched;
        if (span < 128) {
            // A span inside one 128-byte block is one 128-byte burst: the
            // 128-byte read touches 1 block for it and 2 for the others.
            const double inside =
                n128 > 0.0 ? std::min(std::max(2.0 - n128 / spans, 0.0), 1.0) : 0.0;
            c128 = spans * inside;
            c64 = spans * (1.0 - inside) * touched;
        } else {
            // Full 64-byte bursts of a span, and full 256-byte bursts, for
            // which up to 63 bytes before the span may be fetched with it.
            const double full64 = UnalignedNMBC(span, pitch, pitch, 64, 0);
            const double full256 = UnalignedNMBC(span, pitch, pitch, 256, 0x3f);
            const double partial = std::min(std::max(touched - full64, 0.0), 2.0);
            c64 = spans * partial;
            c256 = spans * full256;
            // The rest of the body in 128-byte bursts; a negative rest (the
            // 256-byte bursts reach into the partial ones) is taken from
            // the 256-byte count.
            const double rest = spans * (touched - partial) * 64.0 - c256 * 256.0;
            if (rest >= 0.0) {
                c128 = rest / 128.0;
            } else {
                c256 = std::max(c256 + rest / 256.0, 0.0);
            }
        }
    }
    if (out64)
        *out64 = ceil(c64);
    if (out128)
        *out128 = ceil(c128);
    if (out256)
        *out256 = ceil(c256);
}

void ImageReadBandWidth_By_BurstSize(const _amp_context_internal *work, const ImageGeometry &g,
                                     uint32_t mode, double cacheBytes, uint32_t interleave,
                                     _arch_model_bw_byburst_type *byBurst) {
    if (!byBurst)
        return;
    *byBurst = _arch_model_bw_byburst_type{};
    ImageGeometry g64 = g, g128 = g;
    g64.unit = 64;
    g128.unit = 128;
    double first64 = 0.0, first128 = 0.0;
    const double all64 = ImageReadBandWidth(work, g64, mode, cacheBytes, &first64, nullptr);
    const double all128 = ImageReadBandWidth(work, g128, mode, cacheBytes, &first128, nullptr);
    const double n64 = all64 * 0.015625, n128 = all128 * 0.0078125;
    const double f64 = first64 * 0.015625, f128 = first128 * 0.0078125;
    const double zs = g.D ? std::min(double(g.kpc) * g.cores / g.D, 1.0) : 1.0;
    // The input row a tile reads, interleaved rows side by side, and the
    // gap to the next one; small rows of 1x1 kernels are fetched several
    // at a time, which closes the gap by those rows.
    const uint64_t tw = std::min<uint64_t>(uint64_t(g.tX) + (g.kx ? g.kx - 1 : 0), g.inX);
    const uint64_t th = std::min<uint64_t>(uint64_t(g.tY) + (g.ky ? g.ky - 1 : 0), g.inY);
    const double e = g.inBits / 8.0;
    const uint32_t rowBytes =
        apmSatU32(ceil(double(std::max<uint64_t>(tw * std::max(interleave, 1u), 1)) * e));
    const uint32_t strideBytes = apmSatU32(double(g.inStride ? g.inStride : g.inX) * e);
    uint64_t gap = strideBytes > rowBytes ? strideBytes - rowBytes : 0;
    if (g.kx == 1 && g.ky == 1) {
        const uint64_t more = std::min<uint64_t>(rowBytes <= 16 ? 4 : (rowBytes <= 32 ? 2 : 1), th);
        gap = gap > more * rowBytes ? gap - more * rowBytes : 0;
    }
    const BurstRows r{rowBytes, apmSatU32(double(rowBytes) + double(gap))};
    const int single = gap == 0 ? 1 : 0;
    double whole[3] = {}, first[3] = {};
    SeparateBurstcountBySize(work, &n64, &n128, r, &whole[0], &whole[1], &whole[2], single);
    SeparateBurstcountBySize(work, &f64, &f128, r, &first[0], &first[1], &first[2], single);
    static const double kBurstBytes[3] = {64.0, 128.0, 256.0};
    for (int c = 0; c < 3; ++c) {
        byBurst->bytes[c][0] = whole[c] * kBurstBytes[c];
        byBurst->bytes[c][1] = std::min(first[c], whole[c]) * kBurstBytes[c];
        byBurst->bytes[c][2] = whole[c] * zs * kBurstBytes[c];
        byBurst->bytes[c][3] = byBurst->bytes[c][0] - byBurst->bytes[c][2];
    }
}

double WriteBandWidth(_amp_context_internal *work, const WriteGeometry &g, double compression,
                      uint32_t burst) {
    const _apm_hwbug_features *hw = apmHw();
    const _apm_init_param *init = apmInit();
    _am_perf_param &p = work->p;
    const bool given = burst != 0;
    if (!given) {
        if (g.location == 1) {
            burst = init->kipDDRWriteBurstSize ? init->kipDDRWriteBurstSize : 64;
        } else if (g.location == 0) {
            burst = hw->NN_LARGE_BURST_SIZE && init->kipDDRBurstSize ? init->kipDDRBurstSize : 64;
            if (hw->min_axi_burst_size_enable && init->minAxiBurstSize &&
                init->minAxiBurstSize < burst)
                burst = init->minAxiBurstSize;
        } else {
            burst = hw->PHYSICAL_KIP_SRAM_WIDTH_IN_BYTE ? hw->PHYSICAL_KIP_SRAM_WIDTH_IN_BYTE : 64;
        }
    }
    if (!p.nnTranspose && !hw->min_axi_burst_size_enable) {
        const void *row = apmChipRow();
        const uint32_t busWidth = row ? apmRowU32(row, 372) : 16;
        uint32_t w =
            apmSatU32(pContext && pContext->model ? pContext->model->InternalWriteBWLimit : 0.0)
            << (g.bits == 32 ? 2 : 1);
        w = std::max(w, busWidth);
        if (w && burst == 2 * w) {
            p.reserved60[0] = 0;
            burst = w;
        } else if (burst < w) {
            burst = w;
        }
    }
    const double e = g.bits / 8.0;
    if (p.fullyConnected) {
        double bytes = e * g.D;
        if (!given && burst && init->kipDDRBurstSize)
            bytes *= double(init->kipDDRBurstSize) / burst;
        return bytes * compression;
    }
    uint32_t tX = g.tX, oX = g.oX, D = g.D;
    const uint32_t il = p.transposeChannels[1];
    if (il > 1 && g.location <= 1) {
        tX *= il;
        oX *= il;
        D = (D + il - 1) / il;
    }
    if (tX == 0 || oX == 0)
        return 0.0;
    const uint32_t b = std::max(burst, 1u);
    const uint32_t rowPitch = apmSatU32(double(g.stride ? g.stride : oX) * e);
    const uint32_t planePitch = apmSatU32(double(g.slice ? g.slice : oX * g.oY) * e);
    const uint32_t fullCols = oX / tX, lastCol = oX % tX;
    // Bytes of one row segment of `cols` elements, walked in bursts: with
    // the segment-burst mode, the burst shrinks to the power of two above
    // the segment (64 bytes at least).
    auto segmentBytes = [&](uint32_t cols, uint32_t colStart) {
        const double seg = ceil(cols * e * compression);
        uint32_t sb = b;
        if (p.reserved60[0] && b > 64) {
            uint64_t pow2 = 64; // at most 33 doublings reach any 32-bit burst
            while (pow2 < seg && pow2 < b)
                pow2 <<= 1;
            sb = uint32_t(std::min<uint64_t>(pow2, b));
        }
        const uint32_t step = gcd(gcd(rowPitch % sb, planePitch % sb), colStart % sb);
        return avgBurstsPerRow(seg, step, 0, sb) * sb;
    };
    const double perRowSet = fullCols * segmentBytes(tX, apmSatU32(tX * e)) +
                             (lastCol ? segmentBytes(lastCol, apmSatU32(tX * e)) : 0.0);
    return perRowSet * double(g.oY) * D;
}

double region(const _apm_bw_cycle_cost &r, int i) {
    switch (i) {
    case 0:
        return r.firstTileFirstGroup;
    case 1:
        return r.tile0RestGroup;
    case 2:
        return r.restTileGroup0;
    default:
        return r.restTileRestGroup;
    }
}

void SplitIntoFourRegions_Write(_apm_bw_cycle_cost *r, double lastShare, double rx, double ry,
                                double lastZShare, double lastXYShare) {
    const double T = r->total;
    const double a = lastShare * T;
    const double b = (1.0 - lastZShare) * T * rx * ry;
    const double c = (1.0 - lastXYShare) * lastZShare * T;
    r->firstTileFirstGroup = 0.0;
    r->tile0RestGroup = b;
    r->restTileGroup0 = c;
    r->restTileRestGroup = T - a - b - c;
    r->lastTileLastGroup = a;
    if (b < -0.1 || c < -0.1 || r->restTileRestGroup < -0.1)
        archPRINT(3, "assert in SplitIntoFourRegions_Write!\n");
}

} // namespace apmv9
