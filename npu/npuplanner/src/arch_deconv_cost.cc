// Deconvolution costed phase by phase under software tiling.
#include <algorithm>
#include <memory>

#include "arch_swtiling.h"

// Costs a deconvolution as a set of ordinary convolutions, stride times stride of them, and adds
// their cycles and bandwidths to perf. Each phase works on a copy of perf with its own kernel and
// with image sizes divided by the stride, and is costed through archCalculateArchPerf. The results
// are added to what perf already holds.
uint32_t calc_decovolution_cost(void *apmModel, _arch_nn_config *c, _arch_drv_option *o,
                                _archNN_DATABASE_FEATURE *f, _arch_perf_s *perf, uint32_t target,
                                uint32_t op) {
    const uint32_t s = perf->deconvStride;
    // Every quotient by a stride of 0 is 0: one phase with a 1x1 kernel.
    auto div = [s](uint32_t v) { return s ? v / s : 0u; };
    const uint32_t inX = div(perf->inImageX), inY = div(perf->inImageY);
    const uint32_t outX = div(perf->subOutImageX), outY = div(perf->subOutImageY);
    const uint32_t convX = div(perf->origConvInX);
    archPRINT(1, "loop\n");
    std::unique_ptr<_arch_perf_s> copy(new _arch_perf_s);
    uint32_t status = 0;
    const uint32_t phases = std::max(s, 1u);
    for (uint32_t a = 0; a < phases; ++a) {
        for (uint32_t b = 0; b < phases; ++b) {
            // Kernel taps of phase (a, b): kernel / s, plus one for the
            // first kernel % s phases.
            uint32_t kx = div(perf->kernelX) + (a < perf->kernelX - div(perf->kernelX) * s ? 1 : 0);
            uint32_t ky = div(perf->kernelY) + (b < perf->kernelY - div(perf->kernelY) * s ? 1 : 0);
            // A kernel smaller than the stride leaves phases without taps: 3 taps over stride 4
            // give 1, 1, 1, 0. Kernel 5 over stride 2 gives 3 and 2.
            if (kx == 0 || ky == 0)
                continue;
            // Widens small kernels: 1x2 becomes 1x3 and 2x1 becomes 3x1, while 1x1 becomes 3x1
            // unless trspILChl_in is 1 or 9.
            if (kx == 1 && ky == 2) {
                ky = 3;
            } else if (kx == 2 && ky == 1) {
                kx = 3;
            } else if (kx == 1 && ky == 1 && perf->trspILChl_in != 1 && perf->trspILChl_in != 9) {
                kx = 3;
            }
            *copy = *perf;
            // perf itself keeps the full kernel, since the following phases are derived from it.
            copy->kernelX = kx;
            copy->kernelY = ky;
            copy->subOutImageX = outX;
            copy->subOutImageY = outY;
            copy->convOutX = copy->origInImageX = copy->inImageX = inX;
            copy->convOutY = copy->origInImageY = copy->inImageY = inY;
            copy->origConvInX = convX;
            status = archCalculateArchPerf(apmModel, c, o, f, copy.get(), target, op);
            archPRINT(1, "kx=%d, ky=%d, ddrWrite=%f\n", perf->kernelX, perf->kernelY,
                      copy->writeBW);
            perf->cycleCount += copy->cycleCount;
            perf->readBW += copy->readBW;
            perf->writeBW += copy->writeBW;
            perf->axiReadBW += copy->axiReadBW;
            perf->axiWriteBW += copy->axiWriteBW;
            perf->kernelDdrReadBW += copy->kernelDdrReadBW;
            perf->inImageDdrReadBW += copy->inImageDdrReadBW;
        }
    }
    archPRINT(1, "total ddrWrite: %f\n", perf->writeBW);
    return status;
}
