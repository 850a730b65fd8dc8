// The compute (MAC array) rule of a pre-ninth-generation convolution. Always
// inline: the convolution core applies it in every cost call, with more
// arguments than registers carry.
#ifndef APM_COMPUTE_RULE_H
#define APM_COMPUTE_RULE_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "apm_internal.h"

constexpr uint64_t apmExactDoubles = uint64_t(1) << 53;

// ceil(n / k) of a whole n and a whole k >= 1 taken as doubles: in integers
// while both are exact doubles (below 2^53), where the rounded quotient never
// crosses an integer (see apmCeilQuot); in doubles otherwise.
inline double apmCeilWholeQuot(uint64_t n, double k) {
    if (n < apmExactDoubles && k >= 1.0 && k < double(apmExactDoubles)) {
        // Signed conversions: both fit, and they are single instructions.
        const int64_t d = int64_t(k);
        return double((int64_t(n) + d - 1) / d);
    }
    return ceil(double(n) / k);
}

inline void apmComputeFeaturesOf(_apm_compute_features *f, const _apm_hwbug_features *hw) {
    f->zdp3 = hw->nn_zdp3;
    f->zdp6 = hw->nn_zdp6;
    f->zdp3NoCompressBug = hw->nn_zdp3_no_compress_bug;
    f->zrl8 = hw->zrl_8bit;
    f->zrl7 = hw->zrl_7bit;
    f->lanes = hw->lanes_per_conv;
    f->nonPoolingPack1x1 = hw->Non_Pooling_Pack_1x1;
    f->mxnInterleavePooling = hw->MxN_interleave_pooling;
}

inline bool apmSameComputeFeatures(const _apm_compute_features &a, const _apm_compute_features &b) {
    typedef long long Bytes16 __attribute__((vector_size(16)));
    const char *x = reinterpret_cast<const char *>(&a), *y = reinterpret_cast<const char *>(&b);
    Bytes16 a0, a1, b0, b1;
    memcpy(&a0, x, sizeof(a0));
    memcpy(&a1, x + sizeof(a0), sizeof(a1));
    memcpy(&b0, y, sizeof(b0));
    memcpy(&b1, y + sizeof(b0), sizeof(b1));
    const Bytes16 differ = (a0 ^ b0) | (a1 ^ b1);
    return (differ[0] | differ[1]) == 0;
}

// The zero-run bits of the features.
inline unsigned int apmZeroRunBits(const _apm_compute_features &f) {
    return f.zrl8 ? 8 : (f.zrl7 ? 7 : 5);
}

// Everything the block figures read: fields of the block and the features.
struct _apm_compute_key {
    double coefNonZeroRatio;
    uint32_t kx, ky, kz, zdp, inBits, poolingStride;
    uint32_t vectorPrune; // v7Input16AndVectorPrune[1]
    uint32_t depthwiseKernel, mergedDepthwise;
    _apm_compute_features features;
};

inline void apmComputeKeyOf(_apm_compute_key *key, const _am_perf_param &p,
                            const _apm_compute_features &features, unsigned int kx, unsigned int ky,
                            unsigned int kz, unsigned int zdp, unsigned int inBits,
                            unsigned int poolingStride) {
    key->coefNonZeroRatio = p.coefNonZeroRatio;
    key->kx = kx;
    key->ky = ky;
    key->kz = kz;
    key->zdp = zdp;
    key->inBits = inBits;
    key->poolingStride = poolingStride;
    key->vectorPrune = p.v7Input16AndVectorPrune[1];
    key->depthwiseKernel = p.depthwiseKernel;
    key->mergedDepthwise = p.mergedDepthwise;
    key->features = features;
}

// The figures of a key with zrlBits zero-run bits (apmZeroRunBits of its
// fields for the features); out of line, as only a change of key needs them.
__attribute__((noinline)) inline void
apmComputeBlockOf(_apm_compute_block *b, const _apm_compute_key &key, unsigned int zrlBits) {
    const unsigned int kx = key.kx, ky = key.ky, zdp = key.zdp, inBits = key.inBits;
    const bool is1x1 = (kx == 1 && ky == 1);
    // 2^zrlBits, exact either way; the shift spares a pow call.
    const double zrlLevels = zrlBits < 64 ? double(uint64_t(1) << zrlBits) : pow(2.0, zrlBits);
    const double zrlFloor = 1.0 / (zrlLevels - 1.0);

    // Non-zero ratio: zero-run coding cannot skip more than one coefficient
    // in 2^bits - 1.
    double w = key.coefNonZeroRatio;
    if (inBits == 8 && is1x1 && zdp > 1 &&
        !((key.features.zdp3 || key.features.zdp6) && key.features.zdp3NoCompressBug == 0))
        w = 1.0;
    w = std::max(w, zrlFloor);
    b->w = w;
    b->zrlFloor = zrlFloor;

    // Z dot-product form.
    const unsigned int ps = key.poolingStride;
    b->packed = is1x1 ? (ps > 1 || (ps == 1 && key.features.nonPoolingPack1x1 == 0))
                      : (ps > 1 && key.features.mxnInterleavePooling == 1);
    double L = (inBits == 16) ? (key.features.lanes >> 1) : key.features.lanes;
    if (L <= 0)
        L = 1;
    b->lanes = L;
    b->stride = ps ? ps : 1;
    b->lanesStride = L * b->stride;
    const double z = zdp ? zdp : 1;
    b->share = key.vectorPrune ? w : 1.0 - pow(1.0 - w, z);
    const unsigned int kz = key.kz;
    if (key.depthwiseKernel) {
        b->groups = ceil(double(kx) * ky / z);
    } else {
        // ceil(K / z) of the kernel elements K, kz or kx * ky * kz in
        // doubles, whose products are exact while below 2^53.
        const uint64_t kxy = uint64_t(kx) * ky;
        if (key.mergedDepthwise)
            b->groups = apmCeilWholeQuot(kz, z);
        else if (kz == 0 || kxy < apmExactDoubles / kz)
            b->groups = apmCeilWholeQuot(kxy * kz, z);
        else
            b->groups = ceil(double(kx) * ky * kz / z);
    }
    double bubble = 0.0;
    if (!is1x1 && zdp != 1)
        bubble = img_buff_bubble_count(kx, ky, 0, zdp);
    b->bubbleFactor = 1.0 + bubble;
}

// The compute cycles of a tile from the figures of its key (taken with the
// same fields as the arguments here).
__attribute__((always_inline)) inline double
apmComputeCyclesOf(const _apm_compute_block &b, const _am_perf_param &p,
                   const _apm_compute_tiles &tiles, unsigned int tileX, unsigned int tileY,
                   unsigned int kpc, unsigned int kx, unsigned int ky, unsigned int kz,
                   unsigned int outY, unsigned int kernelCount, unsigned int xydpX,
                   unsigned int xydpY, unsigned int zdp, unsigned int kernelBits,
                   unsigned int interleave, unsigned int inF16, double *nonZeroOut) {
    const _apm_hwbug_features *hw = apmHw();
    const bool is1x1 = (kx == 1 && ky == 1);
    const double zrlFloor = b.zrlFloor;
    const unsigned int vB = p.v7Input16AndVectorPrune[0];
    const unsigned int vA = p.v7Input16AndVectorPrune[1];

    // 1. Non-zero ratio.
    const double w = b.w;
    if (nonZeroOut)
        *nonZeroOut = w;

    // 2. Fully connected.
    if (p.fullyConnected)
        return apmFcComputeCycles(p, kz, kernelCount);

    // 3. Tile rows.
    const unsigned int g = tileY ? outY % tileY : outY;
    const double M = double(tiles.tilesY) - (g ? 1.0 : 0.0);
    // Rows of a tile and of the last tile per interleaved row, rounded up.
    const unsigned int il = interleave ? interleave : 1;
    const double cP = double(apmCeilQuot(tileY, il)), cQ = double(apmCeilQuot(g, il));
    const double TX = tiles.tilesX;
    const double k = kpc ? kpc : 1;

    if (xydpX && xydpY) {
        // 4. XY dot-product form.
        const double R = (inF16 == 1) ? hw->nnfp16_zdp : zdp;
        const bool accum = hw->nnaccumbufferdepth != 0;
        double V, U = 1, S = 1, W, aX = 1, aY = 1;
        if (is1x1) {
            V = kz;
            if (R >= 2) {
                double X;
                if (accum) {
                    S = 2;
                    V = ceil(kz / (2 * R)) * 2;
                    X = 2 * R;
                } else {
                    V = ceil(kz / R);
                    X = R;
                }
                U = ceil(X / (vA ? 2 * R : 1));
            }
            W = vA ? std::max(w, R * zrlFloor) : w;
        } else {
            const double X = (inF16 && hw->nnfp16_xydp_x) ? hw->nnfp16_xydp_x : xydpX;
            const double Y = (inF16 && hw->nnfp16_xydp_y) ? hw->nnfp16_xydp_y : xydpY;
            aX = ceil(kx / X);
            aY = ceil(ky / Y);
            S = aX * aY;
            U = vA ? 1 : X * Y;
            V = kz;
            W = w;
            if (vA)
                W = std::max(W, std::min<double>(X, kx) * std::min<double>(Y, ky) * zrlFloor);
        }
        // Zero skipping: a block is skipped only when all U coefficients are 0.
        double Z = 1.0 - pow(1.0 - W, U);
        if (accum)
            Z = Z + Z * pow(1.0 - Z, S - 1);

        double v = 2, e = 6;
        bool shortForm = false;
        if (!((kx == 1 && ky > 1) || (is1x1 && zdp == 3))) {
            v = 3;
            if ((kx == 3 && ky == 3 && xydpX == 3 && xydpY == 2) ||
                (kx == 2 && ky == 2 && xydpX == 3 && xydpY == 1))
                v = 2;
            if ((kx == 2 && xydpX == 3 && xydpY == 2) || (is1x1 && zdp == 1) || xydpX == 1) {
                v = 1;
                e = 4;
                shortForm = true;
            }
        }
        const bool b16 = vB && inF16 == 0;
        const double a = aX * (b16 ? double(ky) : aY);
        const double n = ceil(a / v);
        const double e2 = vB ? e + 2 : e;
        const bool singleRow = (zdp == 1 && xydpX == 1 && xydpY == 1);
        const bool flat = shortForm || (is1x1 && zdp == 3);
        double fullRow;
        if (singleRow && cP == 4)
            fullRow = 4 * k;
        else if (flat)
            fullRow = std::max(e2, v * cP * k);
        else
            fullRow = ((v * cP > e2) ? v * cP * n : v * cP + e2 * (n - 1)) * k;
        double lastRow = 0;
        if (g) {
            if (singleRow && cQ == 4)
                lastRow = 4 * k;
            else if (flat)
                lastRow = std::max(e2, v * cQ * k);
            else
                lastRow = (v * cQ > e2) ? v * cQ * k : e2 * k;
        }
        double C = (M * fullRow + lastRow) * kernelCount;
        if (p.depthwiseKernel)
            C *= ceil(a / v);
        else if (is1x1 && zdp == 3)
            C *= Z * ceil(a * (b16 ? double(kz) : V) / v);
        else
            C *= Z * (b16 ? double(kz) : V);
        double result = C * TX / k;
        if (is1x1 && hw->nn_conv1x1_perf_bug && R == 1)
            result *= 2;
        else if (accum && kx <= 2 && ky <= 2 && hw->nn_zxdp3_kernel_read_conflict_bug)
            result = result * 12 / 10;
        if (nonZeroOut)
            *nonZeroOut = W;
        return result;
    }

    // 5. Z dot-product form.
    const double R = hw->IMG_POP_PIPELINE_PAUSE_BUG2029 / 3.0 + kpc;
    double S, R2;
    if (b.packed) {
        S = R * cP;
        R2 = R * cQ;
    } else if (tiles.poolingStride == 2 && p.poolStride2Compute) {
        const unsigned int ps = tiles.poolingStride;
        S = R * ceil(double((tileX / ps) * (tileY / ps)) / b.lanes);
        R2 = R * ceil(double((g / ps) * (tileX / ps))) / b.lanes;
    } else {
        S = R * apmCeilWholeQuot(uint64_t(tileX) * tileY, b.lanesStride) * b.stride;
        R2 = R * apmCeilWholeQuot(uint64_t(tileX) * g, b.lanesStride) * b.stride;
    }
    double C;
    if (p.depthwiseKernel)
        C = (M * S + R2) * b.groups * kernelCount;
    else
        C = b.share * (M * S + R2) * b.groups * kernelCount;
    double result = C * TX / k * b.bubbleFactor;
    if (kernelBits == 16 && inF16 != 1)
        result *= 2;
    return result;
}

// The compute rule with the figures of its key worked out in place.
inline double apmComputeCycles(const _am_perf_param &p, const _apm_compute_tiles &tiles,
                               unsigned int tileX, unsigned int tileY, unsigned int kpc,
                               unsigned int kx, unsigned int ky, unsigned int kz, unsigned int outY,
                               unsigned int kernelCount, unsigned int xydpX, unsigned int xydpY,
                               unsigned int zdp, unsigned int inBits, unsigned int kernelBits,
                               unsigned int interleave, unsigned int lanes, unsigned int zrlBits,
                               unsigned int inF16, double *nonZeroOut) {
    _apm_compute_key key;
    _apm_compute_features features;
    apmComputeFeaturesOf(&features, apmHw());
    features.lanes = lanes;
    apmComputeKeyOf(&key, p, features, kx, ky, kz, zdp, inBits, tiles.poolingStride);
    _apm_compute_block b;
    apmComputeBlockOf(&b, key, zrlBits);
    return apmComputeCyclesOf(b, p, tiles, tileX, tileY, kpc, kx, ky, kz, outY, kernelCount, xydpX,
                              xydpY, zdp, kernelBits, interleave, inF16, nonZeroOut);
}

#endif
