// Pre-ninth-generation byte counts: kernel and image reads, output writes,
// the per-burst split and the four-region split of a component.
#include <math.h>

#include <algorithm>

#include "apm_internal.h"

_apm_region_shares apmRegionShares(unsigned int tileX, unsigned int tileY, unsigned int kpc,
                                   unsigned int outX, unsigned int outY, unsigned int kernels,
                                   unsigned int cores) {
    const float rx = outX ? float(tileX) / float(outX) : 0.0f;
    const float ry = outY ? float(tileY) / float(outY) : 0.0f;
    _apm_region_shares s;
    s.group = kernels ? std::min(double(kpc) * cores / double(kernels), 1.0) : 1.0;
    s.tile = double(rx) * double(ry);
    return s;
}

void apmRegionCheckFailed(void) {
    archPRINT(3, "ByRegion check error!\n");
}

void SplitIntoFourRegions_Read(_apm_bw_cycle_cost *r, unsigned int tileX, unsigned int tileY,
                               unsigned int kpc, unsigned int outX, unsigned int outY,
                               unsigned int kernels, unsigned int cores) {
    apmSplitRegions(r, apmRegionShares(tileX, tileY, kpc, outX, outY, kernels, cores));
}

namespace {

// Kernels each sharing piece reads.
double kernelShare(const _am_perf_param &p, unsigned int kernels) {
    return double(apmCeilQuot(kernels, p.shareCountA ? p.shareCountA : 1));
}

// Kernel bytes (before the bit width) of m kernels, compression applied.
double kernelUnits(const _am_perf_param &p, unsigned int kx, unsigned int ky, unsigned int kz,
                   double m) {
    const double c = p.coefCompression;
    if (p.depthwiseKernel)
        return c * (double(kx) * ky * m);
    if (p.mergedDepthwise)
        return c * (double(kx) * ky * kz + c * kz * m);
    return c * (double(kx) * ky * kz * m);
}

} // namespace

void apmKernelReadPrepare(_apm_kernel_read *k, const _am_perf_param *block, unsigned int tilesX,
                          unsigned int tilesY, unsigned int tileX, unsigned int tileY,
                          unsigned int kx, unsigned int ky, unsigned int kz, unsigned int outX,
                          unsigned int outY, unsigned int kernels, unsigned int mode,
                          unsigned int cores, unsigned int inBits, unsigned int kipRate) {
    const _apm_hwbug_features *hw = apmHw();
    const _am_perf_param &p = *block;
    const double c = p.coefCompression;
    const double m = kernelShare(p, kernels);
    k->block = block;
    k->kx = kx;
    k->ky = ky;
    k->kz = kz;
    k->kernels = kernels;
    k->cores = cores;
    k->inBits = inBits;
    k->nonIdeal = -1.0;
    k->tileCoversOutput = tileX >= outX && tileY >= outY;
    k->rate = (mode || hw->NN_LARGE_BURST_SIZE) && kipRate ? double(kipRate) : 64.0;
    k->kr = kipRate ? double(kipRate) : 64.0;
    k->fullyConnected = p.fullyConnected != 0;
    if (k->fullyConnected) {
        k->units = 0.0;
        k->first =
            ceil(p.imageNonZeroRatio * c * double(kx) * ky * kz * m * inBits / 8.0 / k->kr) * k->kr;
        return;
    }
    k->units = kernelUnits(p, kx, ky, kz, m);
    k->header = hw->FULLCACHE_KERNELHEAD_BUG1968 ? k->kr : 0.0;
    k->tiles = double(tilesX) * tilesY;
    k->first = ceil((k->units * inBits / 8.0 + k->header) / k->rate) * k->kr;
}

namespace {
// The non-ideal kernel cache size of a prepared read, computed once.
double nonIdealOf(_apm_kernel_read *k) {
    if (k->nonIdeal < 0.0)
        k->nonIdeal =
            ComputeKernelNonIdealCache(k->block, k->kx, k->ky, k->kz, k->kernels, k->cores);
    return k->nonIdeal;
}
} // namespace

double apmKernelReadSpaceBound(_apm_kernel_read *k) {
    if (k->fullyConnected)
        return 0.0;
    // Below the units the kernel is cached in part; with the interleave
    // fault the cached size may be the non-ideal one, which the limit is
    // compared with.
    if (apmHw()->PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007)
        return std::max(k->units, nonIdealOf(k));
    return k->units;
}

double apmKernelReadAt(_apm_kernel_read *k, double x, double *firstTileOut,
                       _arch_model_cache_type *cache) {
    const _apm_hwbug_features *hw = apmHw();
    if (k->fullyConnected) {
        const double bytes = k->first;
        if (firstTileOut)
            *firstTileOut = bytes;
        if (cache)
            *cache = _arch_model_cache_type{0.0, bytes, 0.0};
        return bytes;
    }
    const double u = k->units;
    double cached = u;
    if (hw->PARTIAL_KERNEL_CACHE_INTERLEAVE_BUG_2007) {
        if (!(u <= x && hw->Full_KERNEL_CACHE_INTERLEAVE_BUG_2033 != 1)) {
            cached = nonIdealOf(k);
            if (x < u && cached > 0.0)
                x = x * u / cached;
        }
    }
    if (cache) {
        cache->cachedBytes = std::min(cached, x);
        cache->fullSize = cached;
        cache->cachedShare = cached > 0.0 ? cache->cachedBytes / cached : 0.0;
        if (k->tileCoversOutput) {
            cache->cachedBytes = 0.0;
            cache->cachedShare = 0.0;
        }
    }
    const double T = k->tiles;
    const double reread = T > 0 ? u * T - std::min(u, x) * (T - 1) : u;
    const double all = ceil((reread * k->inBits / 8.0 + k->header) / k->rate) * k->kr;
    if (firstTileOut)
        *firstTileOut = k->first;
    return all;
}

double KernelReadBandWidth(const _amp_context_internal *work, unsigned int tileX,
                           unsigned int tileY, unsigned int kx, unsigned int ky, unsigned int kz,
                           unsigned int outX, unsigned int outY, unsigned int kernels,
                           unsigned int mode, unsigned int cores, unsigned int inBits,
                           unsigned int kipRate, double x, double *firstTileOut,
                           _arch_model_cache_type *cache) {
    _apm_kernel_read k;
    apmKernelReadPrepare(&k, &work->p, work->tilesX, work->tilesY, tileX, tileY, kx, ky, kz, outX,
                         outY, kernels, mode, cores, inBits, kipRate);
    return apmKernelReadAt(&k, x, firstTileOut, cache);
}

// Bytes moved reading one 3-D input window: planes of rows of rowBytes,
// rows rowPitch bytes apart and planes planePitch apart, in bursts.
double Tile3DImageSingleReadBW(uint32_t planes, uint32_t rows, uint32_t rowBytes, uint32_t rowPitch,
                               uint32_t planePitch, uint32_t startOffset, uint32_t burst) {
    return apmTile3DImageReadBytes(apmThreadState(), planes, rows, rowBytes, rowPitch, planePitch,
                                   startOffset, burst);
}

double apmTile3DImageReadBytes(_apm_thread_state *thread, uint32_t planes, uint32_t rows,
                               uint32_t rowBytes, uint32_t rowPitch, uint32_t planePitch,
                               uint32_t startOffset, uint32_t burst) {
    return apmWriteBytes3DTile(thread, planes, rows, 1, rowPitch, rowBytes,
                               burst ? startOffset % burst : 0, 0, planePitch, burst);
}

// Burst class of a transfer size: 64, 128 or 256 bytes.
unsigned int apmBurstClass(uint32_t bytes) {
    if (bytes >= 256)
        return 2;
    if (bytes >= 128)
        return 1;
    return 0;
}
