/* The patch library of a device, built on first use, and the reference-
 * counted holder of compiled shaders. */
#include <cstdint>

#include "kal_os.h"
#include "tsc_pipeline.h"
#include "tsc_services.h"
#include "tsc_shader.h"
#include "varno5_chip.h"
#include "vk_device.h"
#include "vk_spirv.h"

namespace {

/* Shader kind the back end gives a library of patch functions. */
constexpr uint32_t kPatchLibraryKind = 10;
/* Decode flags of the patch library: the driver's module flags with the
 * library bits (linkable module, no entry point). */
constexpr uint32_t kPatchDecodeFlags = TSC_DECODE_BASE | TSC_DECODE_PATCH_LIBRARY;

/* Decodes the built-in module and compiles it into a back-end shader. */
VkResult buildLibrary(qxSHADER **out) {
    *out = nullptr;
    qxSPV_DECODE_INFO info{};
    info.code = reinterpret_cast<uintptr_t>(varno5_patchLibraryWords);
    info.codeSize = varno5_patchLibraryWords_size;
    info.flags = kPatchDecodeFlags;
    qxSPV_MODULE *module = nullptr;
    if (qxSPV_PreDecode(&info, &module) != 0)
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    /* A library exports functions only: a module with an entry point is
     * not the patch library. */
    const bool library = module->entryPointCount == 0;
    qxSPV_PostDecode(module);
    if (!library)
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    qxSHADER *shader = nullptr;
    if (qxSHADER_Construct(kPatchLibraryKind, &shader) < 0)
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    if (qxSHADER_Load(shader, varno5_patchLibraryWords, varno5_patchLibraryWords_size) < 0) {
        qxSHADER_Destroy(shader);
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    }
    *out = shader;
    return VK_SUCCESS;
}

} // namespace

varno5_libraryShader *varno5_createLibraryShader(qxSHADER *shader) {
    void *p = nullptr;
    if (qxoOS_Allocate(nullptr, sizeof(varno5_libraryShader), &p) < 0 || p == nullptr)
        return nullptr;
    varno5_libraryShader *holder = static_cast<varno5_libraryShader *>(p);
    holder->shader = shader;
    holder->references = 0;
    int32_t old = 0;
    if (qxoOS_AtomIncrement(nullptr, &holder->references, &old) < 0) {
        qxoOS_Free(nullptr, holder);
        return nullptr;
    }
    return holder;
}

VkResult varno5_referenceLibraryShader(varno5_libraryShader *holder) {
    if (holder == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    return qxoOS_AtomIncrement(nullptr, &holder->references, nullptr) < 0
               ? VK_ERROR_INITIALIZATION_FAILED
               : VK_SUCCESS;
}

VkResult varno5_destroyLibraryShader(varno5_libraryShader *holder) {
    if (holder == nullptr)
        return VK_SUCCESS;
    int32_t old = 0;
    if (qxoOS_AtomDecrement(nullptr, &holder->references, &old) < 0)
        return VK_ERROR_INITIALIZATION_FAILED;
    /* Only the thread whose decrement took the last reference frees. */
    if (old == 1) {
        qxSHADER_Destroy(holder->shader);
        qxoOS_Free(nullptr, holder);
    }
    return VK_SUCCESS;
}

VkResult varno5_copyLibraryShader(varno5_libraryShader **out, const varno5_libraryShader *holder) {
    if (out == nullptr)
        return VK_SUCCESS;
    *out = nullptr;
    if (holder == nullptr)
        return VK_SUCCESS;
    qxSHADER *copy = nullptr;
    if (qxSHADER_Copy(holder->shader, &copy) < 0)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    *out = varno5_createLibraryShader(copy);
    if (*out == nullptr) {
        qxSHADER_Destroy(copy);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    return VK_SUCCESS;
}

VkResult varno5_initializePatchShader(__vkDevice *device) {
    varno5_chipModule *m = device->chipModule;
    if (m == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (qxoOS_AcquireMutex(nullptr, m->patchMutex, qxINFINITE) < 0)
        return VK_ERROR_INITIALIZATION_FAILED;
    VkResult result = VK_SUCCESS;
    if (m->patchLibrary == nullptr) {
        if (m->recompilationStarted == 0) {
            const int32_t st = qxInitializeRecompilation();
            if (st < 0) {
                qxoOS_ReleaseMutex(nullptr, m->patchMutex);
                return static_cast<VkResult>(st);
            }
            m->recompilationStarted = 1;
        }
        qxSHADER *shader = nullptr;
        result = buildLibrary(&shader);
        if (result == VK_SUCCESS) {
            /* Without a holder the library stays absent: the next call
             * builds it again. */
            m->patchLibrary = varno5_createLibraryShader(shader);
            if (m->patchLibrary == nullptr)
                qxSHADER_Destroy(shader);
        } else {
            qxFinalizeRecompilation();
            m->recompilationStarted = 0;
        }
    }
    qxoOS_ReleaseMutex(nullptr, m->patchMutex);
    return result;
}

void varno5_releasePatchShader(varno5_chipModule *m) {
    if (m->recompilationStarted != 0) {
        qxFinalizeRecompilation();
        m->recompilationStarted = 0;
    }
    varno5_destroyLibraryShader(m->patchLibrary);
    m->patchLibrary = nullptr;
}
