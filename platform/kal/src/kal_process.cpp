/* Process id, OS objects and the GLSL compile callback registration. */
#include <unistd.h>

#include <atomic>
#include <new>

#include "kal_process.h"
#include "kal_process_testctl.h"

// Hands out heap-allocated OS handles, stores the registered compiler callback and reports the
// process id. Construct numbers its calls and compares each number with a failure point armed
// through the testctl functions, which also read and reset the shared atomic counters. Construct
// and Destroy raise and lower the live count, so a balanced caller brings it back to where it
// started.
struct qxoOS_OBJECT {
    void *context;
};

namespace {

std::atomic<uint64_t> g_constructCalls{0};
std::atomic<uint64_t> g_failAt{0};
std::atomic<int> g_failPersistent{0};
std::atomic<int32_t> g_failStatus{0};
std::atomic<int64_t> g_liveObjects{0};
std::atomic<void *> g_compiler{nullptr};
std::atomic<uint64_t> g_registrations{0};

} // namespace

extern "C" {

uint32_t qxoOS_GetCurrentProcessID(void) {
    return static_cast<uint32_t>(getpid());
}

qxeSTATUS qxoOS_Construct(void *context, qxoOS *os) {
    if (os == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    *os = nullptr;
    const uint64_t call = ++g_constructCalls;
    const uint64_t at = g_failAt.load();
    if (at != 0 && (call == at || (g_failPersistent.load() && call > at)))
        return g_failStatus.load();
    qxoOS_OBJECT *o = new (std::nothrow) qxoOS_OBJECT{context};
    if (o == nullptr)
        return qxSTATUS_OUT_OF_MEMORY;
    ++g_liveObjects;
    *os = o;
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_Destroy(qxoOS os) {
    if (os == nullptr)
        return qxSTATUS_OK;
    delete os;
    --g_liveObjects;
    return qxSTATUS_OK;
}

qxeSTATUS qxSetGLSLCompiler(qxGLSL_COMPILER compiler) {
    g_compiler = reinterpret_cast<void *>(compiler);
    ++g_registrations;
    return qxSTATUS_OK;
}

// The live count is left alone because handles made earlier may still be destroyed afterwards.
void kal_process_testctl_reset(void) {
    g_constructCalls = 0;
    g_failAt = 0;
    g_failPersistent = 0;
    g_compiler = nullptr;
    g_registrations = 0;
}

void kal_process_testctl_fail_construct(uint64_t nth, int32_t status, int persistent) {
    g_failStatus = status;
    g_failPersistent = persistent;
    // Counts from the calls already made: after 5 calls, nth 1 arms call 6. It is stored last, so
    // a construct that sees the new number also sees its status.
    g_failAt = g_constructCalls.load() + nth;
}

uint64_t kal_process_testctl_construct_calls(void) {
    return g_constructCalls.load();
}
int64_t kal_process_testctl_live_os_objects(void) {
    return g_liveObjects.load();
}
void *kal_process_testctl_glsl_compiler(void) {
    return g_compiler.load();
}
uint64_t kal_process_testctl_glsl_registrations(void) {
    return g_registrations.load();
}

} // extern "C"
