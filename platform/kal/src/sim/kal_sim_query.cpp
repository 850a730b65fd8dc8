/* The simulated GPU's occlusion counter: each unit counts the draws since
 * its query began and the samples that passed in them, as the draw executor
 * hands them in. The end of the query writes the unit's count into the
 * first partial of its block; a query over a draw the executor did not run
 * has no count to write and is a device fault. A unit for which a test
 * scripted per-draw counts writes one partial per core instead: the draws
 * times the count set for that core. */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"

namespace {

constexpr uint32_t kUnits = 8;
constexpr uint32_t kCoresPerUnit = 8;

struct Occlusion {
    std::mutex mutex;
    uint32_t cores[kUnits] = {};
    uint32_t perDraw[kUnits][kCoresPerUnit] = {};
    uint32_t draws[kUnits] = {};
    /* Draws whose samples the executor handed in, and their sum. */
    uint32_t executed[kUnits] = {};
    uint64_t samples[kUnits] = {};
};

uint32_t lowestUnit(uint32_t select) {
    for (uint32_t u = 0; u < kUnits; ++u)
        if ((select >> u & 1u) != 0)
            return u;
    return kUnits;
}

Occlusion &occlusion() {
    static Occlusion o;
    return o;
}

} // namespace

extern "C" void kal_gpu_testctl_set_occlusion_samples(uint32_t unit, uint32_t cores,
                                                      const uint32_t *perDraw) {
    if (unit >= kUnits || (cores != 0 && perDraw == nullptr))
        return;
    Occlusion &o = occlusion();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.cores[unit] = std::min(cores, kCoresPerUnit);
    std::memset(o.perDraw[unit], 0, sizeof o.perDraw[unit]);
    for (uint32_t k = 0; k < o.cores[unit]; ++k)
        o.perDraw[unit][k] = perDraw[k];
}

namespace kal_gpu {

void occlusionBegin(uint32_t unit) {
    Occlusion &o = occlusion();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (unit < kUnits) {
        o.draws[unit] = 0;
        o.executed[unit] = 0;
        o.samples[unit] = 0;
    }
}

void occlusionSamples(uint32_t select, uint64_t samples) {
    Occlusion &o = occlusion();
    std::lock_guard<std::mutex> lock(o.mutex);
    const uint32_t first = lowestUnit(select);
    if (first < kUnits)
        o.samples[first] += samples;
    for (uint32_t u = 0; u < kUnits; ++u)
        if ((select >> u & 1u) != 0)
            ++o.executed[u];
}

} // namespace kal_gpu

extern "C" uint64_t kal_gpu_testctl_occlusion_samples_passed(uint32_t unit) {
    Occlusion &o = occlusion();
    std::lock_guard<std::mutex> lock(o.mutex);
    return unit < kUnits ? o.samples[unit] : 0u;
}

namespace kal_gpu {

void occlusionDraw(uint32_t select) {
    Occlusion &o = occlusion();
    std::lock_guard<std::mutex> lock(o.mutex);
    for (uint32_t u = 0; u < kUnits; ++u)
        if ((select >> u & 1u) != 0)
            ++o.draws[u];
}

OcclusionEnd occlusionEnd(uint32_t select, const uint32_t *address, const uint8_t *loaded,
                          GpuToCpu toCpu, void *context) {
    Occlusion &o = occlusion();
    std::lock_guard<std::mutex> lock(o.mutex);
    OcclusionEnd end;
    /* Nothing is written when any unit of the query lacks its count. */
    for (uint32_t u = 0; u < kUnits; ++u)
        if ((select >> u & 1u) != 0 && loaded[u] != 0 && o.cores[u] == 0 &&
            o.executed[u] < o.draws[u])
            end.unexecutedDraws += o.draws[u] - o.executed[u];
    if (end.unexecutedDraws != 0)
        return end;
    for (uint32_t u = 0; u < kUnits; ++u) {
        if ((select >> u & 1u) == 0 || loaded[u] == 0)
            continue;
        /* Units that share one address are the cores of one GPU: the
         * lowest of them writes. */
        bool shared = false;
        for (uint32_t v = 0; v < u; ++v)
            shared =
                shared || ((select >> v & 1u) != 0 && loaded[v] != 0 && address[v] == address[u]);
        if (shared)
            continue;
        /* Executed draws: the sum in the first partial, saturated at the
         * partial's 32 bits; scripted ones: one partial per core. */
        const uint32_t partials = o.cores[u] != 0 ? o.cores[u] : 1u;
        for (uint32_t k = 0; k < partials; ++k) {
            const uint64_t at = uint64_t{address[u]} + 4u * k;
            void *p = at <= 0xFFFFFFFCull ? toCpu(context, static_cast<uint32_t>(at)) : nullptr;
            if (p == nullptr) {
                ++end.dropped;
                continue;
            }
            const uint32_t count =
                o.cores[u] != 0
                    ? o.perDraw[u][k] * o.draws[u]
                    : static_cast<uint32_t>(std::min<uint64_t>(o.samples[u], UINT32_MAX));
            std::memcpy(p, &count, 4);
        }
    }
    return end;
}

void occlusionReset() {
    Occlusion &o = occlusion();
    std::lock_guard<std::mutex> lock(o.mutex);
    std::memset(o.cores, 0, sizeof o.cores);
    std::memset(o.perDraw, 0, sizeof o.perDraw);
    std::memset(o.draws, 0, sizeof o.draws);
    std::memset(o.executed, 0, sizeof o.executed);
    std::memset(o.samples, 0, sizeof o.samples);
}

} // namespace kal_gpu
