/* Per-process set-up of the driver: the global mutex, the OS object, the
 * check that the kernel GPU driver answers, the choice of the current
 * dispatch table from TLM_TRACE, and the registration of the GLSL compile
 * callback. Also the return to the no-instance table with the last
 * instance. */
#include <cstring>
#include <mutex>

#include "kal_gpu.h"
#include "kal_process.h"
#include "qx_glsl_entry.h"
#include "vk_dispatch.h"
#include "vk_trace.h"

uint64_t __vkProcessId = 0;
qxoOS __vkOsObject = nullptr;
uint32_t __vkLogCalls = 0;
uint32_t __vkUseTracer = 0;
uint32_t __vkUseValidation = 0;

namespace {

/* Request of the driver check: the header only (40 bytes), 56 bytes of reply. */
constexpr uint32_t kDriverCheckIn = 40;
constexpr uint32_t kDriverCheckOut = 56;

void useTable(const __vkDispatchTable &table) {
    __vki_StoreDispatchTable(&__vkCurrentDispatchTable, &table);
}

void useTraceTable() {
    useTable(__vkTraceDispatchTable);
}

/* The trace table with the external tracer bound again; a failed binding
 * leaves the trace table current without a tracer. */
void useTracer() {
    useTraceTable();
    __vkInitTracerDispatchTable();
}

/* Undoes a set-up that failed: the mutex, and the OS object when this
 * set-up made it. */
void failSetUp(bool madeOsObject) {
    if (__vkGlobalMutex != nullptr)
        qxoOS_DeleteMutex(nullptr, __vkGlobalMutex);
    __vkGlobalMutex = nullptr;
    if (madeOsObject && __vkOsObject != nullptr) {
        qxoOS_Destroy(__vkOsObject);
        __vkOsObject = nullptr;
    }
}

} // namespace

std::mutex &__vki_SetUpLock(void) {
    /* Constant-initialised and trivially destroyed: usable from the first
     * call of the process to its last, library load and unload included. */
    static std::mutex lock;
    return lock;
}

VkResult __vk_InitializeGlobals(void) {
    std::lock_guard<std::mutex> guard(__vki_SetUpLock());
    return __vki_InitializeGlobalsLocked();
}

VkResult __vki_InitializeGlobalsLocked(void) {
    const uint64_t pid = qxoOS_GetCurrentProcessID();
    if (pid != __vkProcessId) {
        /* First call of this process (or of a forked child): the inherited
         * handles belong to the parent and are forgotten, not released. */
        __vkProcessId = pid;
        __vkGlobalMutex = nullptr;
        __vkOsObject = nullptr;
    } else if (__vkGlobalMutex != nullptr) {
        return VK_SUCCESS;
    }

    if (qxFAILED(qxoOS_CreateMutex(nullptr, &__vkGlobalMutex))) {
        __vkGlobalMutex = nullptr;
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    /* The OS object lives as long as the process: a set-up after the last
     * instance went keeps the one it has instead of making another. */
    const bool madeOsObject = __vkOsObject == nullptr;
    if (madeOsObject && qxFAILED(qxoOS_Construct(nullptr, &__vkOsObject))) {
        __vkOsObject = nullptr;
        failSetUp(false);
        return VK_ERROR_INITIALIZATION_FAILED;
    }

    uint8_t block[kDriverCheckOut] = {0};
    const uint32_t command = qxHAL_QUERY_DRIVER;
    std::memcpy(block, &command, sizeof command);
    const VkResult check = __vk_DeviceControl(block, 0, kDriverCheckIn, kDriverCheckOut);
    if (check != VK_SUCCESS) {
        failSetUp(madeOsObject);
        return check;
    }

    char *mode = nullptr;
    if (qxFAILED(qxoOS_GetEnv(nullptr, "TLM_TRACE", &mode)))
        mode = nullptr;
    bool chosen = false;
    if (mode != nullptr) {
        if (qxoOS_StrCmp(mode, "0") == 0) {
            __vkLogCalls = __vkUseTracer = __vkUseValidation = 0;
            useTable(__vkCoreDispatchTable);
            chosen = true;
        } else if (qxoOS_StrCmp(mode, "1") == 0) {
            __vkLogCalls = 1;
        } else if (qxoOS_StrCmp(mode, "2") == 0) {
            __vkUseTracer = 1;
            useTracer();
            chosen = true;
        } else if (qxoOS_StrCmp(mode, "2P") == 0 || qxoOS_StrCmp(mode, "2p") == 0) {
            __vkUseTracer = 1;
            __vkLogCalls = 1;
            useTracer();
            chosen = true;
        } else if (qxoOS_StrCmp(mode, "3") == 0) {
            __vkUseValidation = 1;
        } else {
            qxoOS_Print(__VK_UNSUPPORTED_TRACE_MESSAGE);
        }
    }
    if (!chosen) {
        if (__vkUseTracer)
            useTracer();
        else if (__vkLogCalls)
            useTraceTable();
        else if (__vkUseValidation)
            useTable(__vkValidDispatchTable);
        else
            useTable(__vkCoreDispatchTable);
    }

    qxSetGLSLCompiler(reinterpret_cast<qxGLSL_COMPILER>(&qxCompileShader));
    return VK_SUCCESS;
}

namespace {

/* Releases what the set-up keeps for the process when the driver is
 * unloaded (the loader unloads it after its last instance): the OS object
 * and, when the application left an instance alive, the global mutex; and
 * withdraws the compile callback, which points into a library that goes
 * with the driver. In a forked child that never set up, the inherited
 * handles are the parent's and are left alone. */
__attribute__((destructor)) void releaseProcessGlobals() {
    std::lock_guard<std::mutex> guard(__vki_SetUpLock());
    if (__vkProcessId != qxoOS_GetCurrentProcessID())
        return;
    if (__vkOsObject != nullptr) {
        qxoOS_Destroy(__vkOsObject);
        __vkOsObject = nullptr;
        qxSetGLSLCompiler(nullptr);
    }
    if (__vkGlobalMutex != nullptr && __vkInstanceList == nullptr) {
        qxoOS_DeleteMutex(nullptr, __vkGlobalMutex);
        __vkGlobalMutex = nullptr;
    }
}

} // namespace

void __vki_ResetDispatchToNoInstance(void) {
    useTable(__vkNopDispatchTable);
}
