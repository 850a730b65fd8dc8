/* libKAL stand-in: the HAL object, the hardware type of the calling thread,
 * the super-tile mode and commits. */
#include "kal_hal.h"

#include <atomic>
#include <new>

#include "kal_2d_internal.h"
#include "kal_2d_testctl.h"
#include "kal_calllog.h"
#include "kal_gpu.h"

// Hands out one handle that owns a lazily made 2D engine, and keeps two settings outside it: a
// hardware type per thread and a super-tile mode shared by the process. Each qxoHAL_ entry point
// first goes through kal2d::enter, and when that returns true the call ends with the status it
// filled in. Handles are registered with kal2d::track when constructed and unregistered before
// deletion, which is what validHal relies on. Commit runs the operations collected in the engine.
struct _qxoHAL {
    uint32_t magic;
    qxoOS os;
    qxo2D engine; /* owned; made on first qxoHAL_Get2DEngine */
};

namespace {

constexpr uint32_t kHalMagic = 0x4C414851; /* "QHAL" */

thread_local uint32_t t_hardwareType = qxHARDWARE_3D;
std::atomic<int32_t> g_superTileMode{0};

// The order of the tests matters: the magic is read through the pointer, so isLive has to accept
// the pointer first.
bool validHal(qxoHAL hal) {
    return hal != nullptr && kal2d::isLive(0, hal) && hal->magic == kHalMagic;
}

} // namespace

extern "C" {

qxeSTATUS qxoHAL_Construct(void *context, qxoOS os, qxoHAL *hal) {
    int32_t status;
    if (kal2d::enter("qxoHAL_Construct", &status, "%p, %p", context, static_cast<void *>(os))) {
        if (hal != nullptr)
            *hal = nullptr;
        return status;
    }
    if (hal == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    qxoHAL h = new (std::nothrow) _qxoHAL{kHalMagic, os, nullptr};
    *hal = h;
    // The null pointer has already been stored in *hal here, so a caller never sees a stale handle
    // after this failure.
    if (h == nullptr)
        return qxSTATUS_OUT_OF_MEMORY;
    kal2d::track(0, h, true);
    return qxSTATUS_OK;
}

qxeSTATUS qxoHAL_Destroy(qxoHAL hal) {
    int32_t status;
    if (kal2d::enter("qxoHAL_Destroy", &status, "%p", static_cast<void *>(hal)))
        return status;
    if (hal == nullptr)
        return qxSTATUS_OK;
    if (!validHal(hal))
        return qxSTATUS_INVALID_OBJECT;
    // The engine goes first, while the handle that owns it is still tracked and readable.
    kal2d::destroyEngine(hal->engine);
    kal2d::track(0, hal, false);
    hal->magic = 0;
    delete hal;
    return qxSTATUS_OK;
}

qxeSTATUS qxoHAL_GetHardwareType(qxoHAL hal, uint32_t *type) {
    int32_t status;
    if (kal2d::enter("qxoHAL_GetHardwareType", &status, "%p", static_cast<void *>(hal)))
        return status;
    if (type == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    *type = t_hardwareType;
    return qxSTATUS_OK;
}

// Changes the calling thread only; other threads keep their own value, which starts as
// qxHARDWARE_3D. The handle is only passed to enter, not validated.
qxeSTATUS qxoHAL_SetHardwareType(qxoHAL hal, uint32_t type) {
    int32_t status;
    if (kal2d::enter("qxoHAL_SetHardwareType", &status, "%p, %u", static_cast<void *>(hal), type))
        return status;
    if (type != qxHARDWARE_3D && type != qxHARDWARE_2D)
        return qxSTATUS_INVALID_ARGUMENT;
    t_hardwareType = type;
    return qxSTATUS_OK;
}

qxeSTATUS qxoHAL_QuerySuperTileMode(qxoHAL hal, int32_t *mode) {
    int32_t status;
    if (kal2d::enter("qxoHAL_QuerySuperTileMode", &status, "%p", static_cast<void *>(hal)))
        return status;
    if (mode == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    // The mode is reported only while the calling thread has the 3D type selected; after a switch
    // to qxHARDWARE_2D the same query is refused and *mode stays untouched.
    if (t_hardwareType != qxHARDWARE_3D)
        return qxSTATUS_INVALID_REQUEST;
    *mode = g_superTileMode.load();
    return qxSTATUS_OK;
}

qxeSTATUS qxoHAL_Get2DEngine(qxoHAL hal, qxo2D *engine) {
    int32_t status;
    if (kal2d::enter("qxoHAL_Get2DEngine", &status, "%p", static_cast<void *>(hal))) {
        if (engine != nullptr)
            *engine = nullptr;
        return status;
    }
    if (engine == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    *engine = nullptr;
    if (!validHal(hal))
        return qxSTATUS_INVALID_OBJECT;
    // A failed creation leaves the field null, so a later call tries again; after a success the
    // same engine is returned until the handle is destroyed.
    if (hal->engine == nullptr)
        hal->engine = kal2d::createEngine(hal);
    if (hal->engine == nullptr)
        return qxSTATUS_OUT_OF_MEMORY;
    *engine = hal->engine;
    return qxSTATUS_OK;
}

qxeSTATUS qxoHAL_Commit(qxoHAL hal, int32_t stall) {
    int32_t status;
    if (kal2d::enter("qxoHAL_Commit", &status, "%p, %d", static_cast<void *>(hal), stall))
        return status;
    if (!validHal(hal))
        return qxSTATUS_INVALID_OBJECT;
    /* The simulated GPU finishes the work at once, so a stall waits for
     * nothing more. */
    return hal->engine != nullptr ? kal2d::execute(hal->engine->ops) : qxSTATUS_OK;
}

void kal_2d_testctl_set_super_tile_mode(int32_t mode) {
    g_superTileMode = mode;
}

} // extern "C"
