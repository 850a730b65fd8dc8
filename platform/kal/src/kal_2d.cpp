/* libKAL stand-in: the 2D engine object and its state calls. */
#include "kal_2d.h"

#include <cstdlib>
#include <new>

#include "kal_2d_internal.h"
#include "kal_2d_testctl.h"
#include "kal_calllog.h"

namespace kal2d {

qxo2D createEngine(qxoHAL hal) {
    qxo2D e = new (std::nothrow) _qxo2D{};
    if (e == nullptr)
        return nullptr;
    e->magic = kEngineMagic;
    e->hal = hal;
    track(1, e, true);
    return e;
}

void destroyEngine(qxo2D engine) {
    if (engine == nullptr)
        return;
    std::free(engine->filterBuffer);
    track(1, engine, false);
    engine->magic = 0;
    delete engine;
}

} // namespace kal2d

namespace {

bool validEngine(qxo2D engine) {
    return engine != nullptr && kal2d::isLive(1, engine) && engine->magic == kal2d::kEngineMagic;
}

} // namespace

extern "C" {

qxeSTATUS qxo2D_SetStateU32(qxo2D engine, uint32_t state, uint32_t value) {
    int32_t status;
    if (kal2d::enter("qxo2D_SetStateU32", &status, "%u, %u", state, value))
        return status;
    if (!validEngine(engine))
        return qxSTATUS_INVALID_OBJECT;
    if (state >= qx2D_STATE_COUNT)
        return qxSTATUS_INVALID_ARGUMENT;
    engine->states[state] = value;
    return qxSTATUS_OK;
}

qxeSTATUS qxo2D_FreeFilterBuffer(qxo2D engine) {
    int32_t status;
    if (kal2d::enter("qxo2D_FreeFilterBuffer", &status, "%s", ""))
        return status;
    if (!validEngine(engine))
        return qxSTATUS_INVALID_OBJECT;
    std::free(engine->filterBuffer);
    engine->filterBuffer = nullptr;
    return qxSTATUS_OK;
}

qxeSTATUS qxo2D_CalcStretchFactor(qxo2D engine, int32_t srcSize, int32_t dstSize,
                                  uint32_t *factor) {
    int32_t status;
    if (kal2d::enter("qxo2D_CalcStretchFactor", &status, "%d, %d", srcSize, dstSize))
        return status;
    if (!validEngine(engine))
        return qxSTATUS_INVALID_OBJECT;
    if (factor == nullptr || srcSize < 1 || dstSize < 1)
        return qxSTATUS_INVALID_ARGUMENT;
    const uint64_t src = static_cast<uint64_t>(srcSize);
    const uint64_t dst = static_cast<uint64_t>(dstSize);
    *factor = static_cast<uint32_t>(dst == 1 ? (src << 16) / dst : ((src - 1) << 16) / (dst - 1));
    return qxSTATUS_OK;
}

int kal_2d_testctl_engine_state(qxo2D engine, uint32_t state, uint32_t *value) {
    if (!validEngine(engine) || state >= qx2D_STATE_COUNT || value == nullptr)
        return -1;
    *value = engine->states[state];
    return 0;
}

} // extern "C"
