/* libKAL stand-in: the 3D engine current in the calling thread. */
#include "kal_3d.h"
#include "kal_internal.h"

namespace {

// Both getters answer from this per-thread pair, which the test control fills, so binding an
// engine on one thread leaves the others with a null engine and api 0.
struct engine_binding {
    void *engine = nullptr;
    uint32_t api = 0;
};

thread_local engine_binding t_current;

} // namespace

extern "C" {

qxeSTATUS qxo3D_Get3DEngine(void **engine) {
    if (!engine)
        return qxSTATUS_INVALID_ARGUMENT;
    *engine = nullptr;
    int32_t status;
    if (kal::should_fail(KAL_SVC_GET3DENGINE, &status))
        return status;
    *engine = t_current.engine;
    return qxSTATUS_OK;
}

qxeSTATUS qxo3D_GetAPI(void *engine, uint32_t *api) {
    if (!engine || !api)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (kal::should_fail(KAL_SVC_GETAPI, &status))
        return status;
    // Only the engine bound to the calling thread is accepted; an engine bound on another thread
    // is an invalid object here.
    if (engine != t_current.engine)
        return qxSTATUS_INVALID_OBJECT;
    *api = t_current.api;
    return qxSTATUS_OK;
}

void kal_3d_reset_thread(void) {
    t_current = engine_binding();
}

void kal_testctl_set_3d_engine(void *engine, uint32_t api) {
    t_current.engine = engine;
    // Unbinding stores api 0 as well, giving the same state as kal_3d_reset_thread.
    t_current.api = engine ? api : 0;
}

} // extern "C"
