// Pre-ninth-generation byte counts: kernel and image reads, output writes,
// the per-burst split and the four-region split of a component.
#include <math.h>

#include <algorithm>

#include "apm_internal.h"

void apmRegionCheckFailed(void) {
    archPRINT(3, "ByRegion check error!\n");
}

void SplitIntoFourRegions_Read(_apm_bw_cycle_cost *r, unsigned int tileX, unsigned int tileY,
                               unsigned int kpc, unsigned int outX, unsigned int outY,
                               unsigned int kernels, unsigned int cores) {
    apmSplitRegions(r, apmRegionShares(tileX, tileY, kpc, outX, outY, kernels, cores));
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

// Burst class of a transfer size: 64, 128 or 256 bytes.
unsigned int apmBurstClass(uint32_t bytes) {
    if (bytes >= 256)
        return 2;
    if (bytes >= 128)
        return 1;
    return 0;
}
