/* Instances: creation with layer and extension checks, application
 * classification, GPU discovery through the kernel driver, environment
 * switches and multi-GPU mode; destruction and the instance enumerations. */
#include <algorithm>
#include <array>
#include <cstring>

#include "gpu_hw.h"
#include "vk_dispatch.h"
#include "vk_instance.h"
#include "vk_object.h"
#include "vk_physical_device_queries.h"
#include "vk_handle.h"

// Creates and destroys Vulkan instances and keeps the live ones in a process-wide list. Creation
// vets layers and extensions, fills a zeroed record with the application's identity, the kernel
// driver's GPUs and the environment switches, and links it last, so a failure after the allocation
// has one block to free. Destruction unlinks first and finalises and frees only what it found in
// the list. Both take the set-up lock before the global mutex, because that mutex is itself
// created and deleted under the set-up lock.
__vkInstance *__vkInstanceList = nullptr;
qxMUTEX __vkGlobalMutex = nullptr;

namespace {

// A failed status becomes null here, since a null return is how a Vulkan allocation callback
// signals failure.
void *allocSystemMemory(void *, size_t size, size_t, VkSystemAllocationScope) {
    void *p = nullptr;
    return qxFAILED(qxoOS_Allocate(nullptr, size, &p)) ? nullptr : p;
}

void freeSystemMemory(void *, void *p) {
    qxoOS_Free(nullptr, p);
}

/* Maximum layer-name length in bytes. */
constexpr size_t kMaxLayerName = 1024;

// The number is the extension's spec version. A row alone does not offer the extension:
// advertisedExtensions drops rows whose entries are not built, and __vki_InstanceExtensionState
// tells such rows from unlisted names.
const VkExtensionProperties kInstanceExtensions[] = {
    {"VK_EXT_debug_report", 10},
    {"VK_KHR_device_group_creation", 1},
    {"VK_KHR_external_memory_capabilities", 1},
    {"VK_KHR_external_semaphore_capabilities", 1},
    {"VK_KHR_external_fence_capabilities", 1},
    {"VK_KHR_get_physical_device_properties2", 2},
    {"VK_KHR_display", 23},
    {"VK_KHR_surface", 25},
    {"VK_KHR_android_surface", 6},
};
constexpr uint32_t kInstanceExtensionCount =
    sizeof(kInstanceExtensions) / sizeof(kInstanceExtensions[0]);

/* The extensions of the table that are advertised and accepted: those whose
 * commands all have their entries in the driver, in table order. */
uint32_t advertisedExtensions(VkExtensionProperties (&out)[kInstanceExtensionCount]) {
    uint32_t n = 0;
    // At most one output per table row, so n cannot pass the size of out.
    for (const VkExtensionProperties &e : kInstanceExtensions)
        if (__vki_ExtensionEntriesBuilt(e.extensionName))
            out[n++] = e;
    return n;
}

// Pairs a pattern with the id that classify returns for it. No row may use id 0, which means "no
// match".
struct NamePattern {
    const char *pattern;
    uint32_t id;
};

/* Applications with special handling, first hit wins. */
constexpr auto kAppScenicBench = __vk_StoredPattern("ScenicBench");
constexpr auto kAppPhotonRacer = __vk_StoredPattern("PhotonRacer");
constexpr auto kAppFlightLab = __vk_StoredPattern("FlightLab");
constexpr auto kAppTerrainView = __vk_StoredPattern("TerrainView");
constexpr auto kAppCubeParade = __vk_StoredPattern("CubeParade");
constexpr auto kAppShadowArena = __vk_StoredPattern("ShadowArena");
constexpr auto kAppQuillmark = __vk_StoredPattern("Quillmark");
constexpr auto kAppMapCanvas = __vk_StoredPattern("MapCanvas");
constexpr auto kAppRetroPlay = __vk_StoredPattern("RetroPlay");
const NamePattern kApplicationPatterns[] = {
    {kAppScenicBench.text, 50},  {kAppPhotonRacer.text, 117}, {kAppFlightLab.text, 125},
    {kAppTerrainView.text, 126}, {kAppCubeParade.text, 127},  {kAppShadowArena.text, 128},
    {kAppQuillmark.text, 134},   {kAppMapCanvas.text, 129},   {kAppRetroPlay.text, 87},
};
constexpr auto kEngineDelta = __vk_StoredPattern("DeltaEngine");
// Quillmark has id 134 here as well as in the application table, so the same id can show up in
// engineId, applicationId or both.
const NamePattern kEnginePatterns[] = {
    {kEngineDelta.text, 135},
    {kAppQuillmark.text, 134},
};
constexpr auto kProcessConformance = __vk_StoredPattern("vk-conformance");
constexpr auto kProcessLauncher = __vk_StoredPattern("launcher3");
const NamePattern kProcessPatterns[] = {
    {kProcessConformance.text, 136},
    {kProcessLauncher.text, 120},
};

// Tries the patterns in table order and returns the id of the first one that
// __vk_utils_reverseMatch accepts, so where two patterns could match the same name, row order
// decides. The result is 0 when none does.
template <size_t N> uint32_t classify(const char *name, const NamePattern (&patterns)[N]) {
    for (const NamePattern &p : patterns)
        if (__vk_utils_reverseMatch(name, p.pattern))
            return p.id;
    return 0;
}

/* Sends a request built directly (not through __vk_DeviceControl): to the
 * 3D cores, with the fixed flag. */
template <typename Request>
VkResult instanceRequest(Request *req, uint32_t inSize, uint32_t outSize) {
    req->hardware_type = qxHARDWARE_3D;
    req->fixed = 1;
    const qxeSTATUS s = qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, req, inSize, req, outSize);
    // A failing call is mapped from its own status. The status that the driver wrote into the
    // record counts only when the call itself returned qxSTATUS_OK.
    return __vki_MapStatus(s != qxSTATUS_OK ? s : static_cast<int32_t>(req->status));
}

// queryGpus copies the reply's records into the instance as raw bytes, so record size and array
// capacity must agree on both sides at compile time.
static_assert(__VK_CORE_RECORD_BYTES == HW_REC_CORE_RECORD_SIZE, "a core record");
static_assert(sizeof(hw_req_core_records{}.records) ==
                  __VK_MAX_CORE_RECORDS * __VK_CORE_RECORD_BYTES,
              "the reply holds as many core records as the instance keeps");

// Fills the GPU ids, then the core records, with two requests. It appends from the current
// gpuCount, so inst must arrive zeroed. On failure inst may be partly filled, and the caller
// discards it.
VkResult queryGpus(__vkInstance *inst) {
    hw_req_gpu_list list{};
    list.command = HW_REQ_GPU_LIST_CODE;
    VkResult r = instanceRequest(&list, HW_REQ_GPU_LIST_IN_SIZE, HW_REQ_GPU_LIST_OUT_SIZE);
    if (r != VK_SUCCESS)
        return r;
    /* Entries the reply can describe: the type array ends where the ids
     * start. */
    const uint32_t entries = std::min<uint32_t>(list.entries, HW_REQ_GPU_LIST_TYPES_COUNT);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t type = list.types[i];
        if (type != HW_REQ_GPU_LIST_TYPE_GPU && type != HW_REQ_GPU_LIST_TYPE_GPU_ALT)
            continue;
        // Other types use no slot and GPUs beyond the fourth are dropped, so gpuIds has no gaps:
        // types GPU, other, GPU put ids[0] and ids[2] into slots 0 and 1.
        if (inst->gpuCount < __VK_MAX_GPUS)
            inst->gpuIds[inst->gpuCount++] = list.ids[i];
    }

    hw_req_core_records cores{};
    cores.command = HW_REQ_CORE_RECORDS_CODE;
    cores.core = 0;
    r = instanceRequest(&cores, HW_REQ_CORE_RECORDS_IN_SIZE, HW_REQ_CORE_RECORDS_OUT_SIZE);
    if (r != VK_SUCCESS)
        return r;
    // The reply's count is capped before it sizes the copy: a count of 12 copies 8 records, 320
    // bytes.
    const uint32_t records = std::min<uint32_t>(cores.count, __VK_MAX_CORE_RECORDS);
    inst->coreRecordCount = records;
    std::memcpy(inst->coreRecords, cores.records, records * __VK_CORE_RECORD_BYTES);
    return VK_SUCCESS;
}

// Accepts exactly "1"; values such as "10" or "true" read as off. v starts as null, so a lookup
// that sets nothing is off too.
bool envIsOne(const char *name) {
    char *v = nullptr;
    qxoOS_GetEnv(nullptr, name, &v);
    return v != nullptr && v[0] == '1' && v[1] == '\0';
}

// Reads gpuCount, so it has to run after queryGpus. With one GPU or none the mode is single and
// the environment is not consulted. Otherwise combined is the default, which the affinity variable
// and then the multi-device variable may replace.
void chooseMultiGpuMode(__vkInstance *inst) {
    inst->affinityCore = 0;
    if (inst->gpuCount <= 1) {
        inst->multiGpuMode = __VK_MGPU_SINGLE;
        return;
    }
    inst->multiGpuMode = __VK_MGPU_COMBINED;
    char *affinity = nullptr;
    qxoOS_GetEnv(nullptr, "TLM_MGPU_AFFINITY", &affinity);
    if (affinity != nullptr) {
        // Expects "1:" and one digit; what follows the digit is ignored. With two GPUs, "1:1"
        // selects core 1, while "1:3" falls back to core 0 but still leaves the mode at affinity.
        if (affinity[0] == '1' && affinity[1] == ':') {
            inst->multiGpuMode = __VK_MGPU_AFFINITY;
            /* A core outside the instance's GPUs, or no digit at all, keeps core 0. */
            const int core = affinity[2] - '0';
            inst->affinityCore = (core >= 0 && static_cast<uint32_t>(core) < inst->gpuCount)
                                     ? static_cast<uint32_t>(core)
                                     : 0;
        } else if (affinity[0] == '0') {
            inst->multiGpuMode = __VK_MGPU_COMBINED;
        }
    }
    char *multi = nullptr;
    qxoOS_GetEnv(nullptr, "TLM_VK_USE_MULTI_DEVICE", &multi);
    // Unlike envIsOne, this looks at the first character only. When affinity was already chosen it
    // wins, and the request for multi-device mode just prints the warning.
    if (multi != nullptr && multi[0] == '1') {
        if (inst->multiGpuMode == __VK_MGPU_AFFINITY)
            qxoOS_Print("TLM Warning: cannot set TLM_VK_USE_MULTI_DEVICE and TLM_MGPU_AFFINITY "
                        "concurrently!");
        else
            inst->multiGpuMode = __VK_MGPU_MULTI_DEVICE;
    }
}

} // namespace

// Used when the application passes no callbacks. The reallocation and internal-notification
// members are null, so code that works with an instance's allocator cannot count on them.
const VkAllocationCallbacks __vkDefaultAllocator = {
    nullptr, allocSystemMemory, nullptr, freeSystemMemory, nullptr, nullptr,
};

// Checks only the form of the name: 1 to 1024 bytes, no closing parenthesis at the end, and
// well-formed one-, two- or three-byte UTF-8 sequences. It must also hold a one-byte character
// before the last byte or a two-byte character. The result is 1 when acceptable, and name must not
// be null because strlen reads it.
int __vki_IsValidLayerName(const char *name) {
    const size_t len = std::strlen(name);
    if (len == 0 || len > kMaxLayerName)
        return 0;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(name);
    if (s[len - 1] == ')')
        return 0;
    bool singleBeforeLast = false, twoByte = false;
    for (size_t i = 0; i < len;) {
        const unsigned char c = s[i];
        if (c == 0xFE || c == 0xFF)
            return 0;
        if (c < 0x80) {
            // A one-byte character in the last position does not count: "ab" passes through its
            // 'a', while "a" alone is refused because 0 < 0 fails.
            if (i < len - 1)
                singleBeforeLast = true;
            i += 1;
        } else if ((c & 0xE0) == 0xC0) {
            // The length test comes first, so a sequence cut off by the end of the name is refused
            // before its missing bytes are looked at.
            if (i + 1 >= len || (s[i + 1] & 0xC0) != 0x80)
                return 0;
            twoByte = true;
            i += 2;
        } else if ((c & 0xF0) == 0xE0) {
            if (i + 2 >= len || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80)
                return 0;
            i += 3;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xBF) and by lead bytes from 0xF0 on,
            // so characters that need four bytes are refused.
            return 0;
        }
    }
    return singleBeforeLast || twoByte;
}

// Writes *instance only on success. The name checks come before the allocation, so refusing a
// layer or an extension has nothing to undo.
VkResult __vk_CreateInstance(const VkInstanceCreateInfo *createInfo,
                             const VkAllocationCallbacks *allocator, VkInstance *instance) {
    for (uint32_t i = 0; i < createInfo->enabledLayerCount; ++i) {
        const char *name = createInfo->ppEnabledLayerNames[i];
        if (name == nullptr || !__vki_IsValidLayerName(name))
            return VK_ERROR_LAYER_NOT_PRESENT;
    }
    VkExtensionProperties offered[kInstanceExtensionCount];
    // Compares against the filtered list rather than the table, so creation accepts exactly what
    // the enumeration reports.
    const uint32_t offeredCount = advertisedExtensions(offered);
    for (uint32_t i = 0; i < createInfo->enabledExtensionCount; ++i) {
        const char *name = createInfo->ppEnabledExtensionNames[i];
        bool known = false;
        for (uint32_t k = 0; k < offeredCount; ++k)
            if (name != nullptr && qxoOS_StrCmp(name, offered[k].extensionName) == 0)
                known = true;
        if (!known)
            return VK_ERROR_EXTENSION_NOT_PRESENT;
    }

    const VkAllocationCallbacks &a = allocator != nullptr ? *allocator : __vkDefaultAllocator;
    void *mem =
        a.pfnAllocation(a.pUserData, sizeof(__vkInstance), 8, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
    if (mem == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Later steps rely on the zeroes: queryGpus appends from gpuCount, and the names, versions and
    // ids keep 0 when the application gives none.
    std::memset(mem, 0, sizeof(__vkInstance));
    __vkInstance *inst = static_cast<__vkInstance *>(mem);
    // The Vulkan loader expects this value at the start of a dispatchable object and puts its own
    // dispatch pointer there, so loaderMagic must stay the first member.
    inst->loaderMagic = __VK_LOADER_MAGIC;
    inst->tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_INSTANCE;
    // Copied by value, because a may refer to the caller's structure, which need not outlive this
    // call.
    inst->allocator = a;
    inst->applicationId = inst->processId = inst->engineId = 0;

    if (const VkApplicationInfo *app = createInfo->pApplicationInfo) {
        inst->apiVersion = app->apiVersion;
        inst->applicationVersion = app->applicationVersion;
        inst->engineVersion = app->engineVersion;
        if (app->pApplicationName != nullptr) {
            qxoOS_StrCopySafe(inst->applicationName, __VK_NAME_BYTES, app->pApplicationName);
            // Matches the stored copy, which is limited to __VK_NAME_BYTES, whereas the engine
            // name below is matched on the caller's full string.
            inst->applicationId = classify(inst->applicationName, kApplicationPatterns);
        }
        if (app->pEngineName != nullptr) {
            inst->engineId = classify(app->pEngineName, kEnginePatterns);
            qxoOS_StrCopySafe(inst->engineName, __VK_NAME_BYTES, app->pEngineName);
        }
        // The process name is looked up only when application info was passed; without that info
        // all three ids stay 0.
        char process[__VK_NAME_BYTES] = {0};
        if (qxSUCCEEDED(qxoOS_QueryCurrentProcessName(process, sizeof process)))
            inst->processId = classify(process, kProcessPatterns);
    }

    const VkResult r = queryGpus(inst);
    if (r != VK_SUCCESS) {
        a.pfnFree(a.pUserData, inst);
        return r;
    }

    inst->useConstRegForUbo = envIsOne("TLM_USE_CONSTREG_FOR_UBO") ? 1 : 0;
    inst->dual16 = envIsOne("TLM_ENABLE_DUAL16") ? 1 : 0;
    chooseMultiGpuMode(inst);

    {
        // The global mutex may not exist yet, so the set-up must run before it is acquired.
        // Holding the set-up lock until the instance is linked keeps a concurrent destruction of
        // the last instance from deleting the mutex in between.
        std::lock_guard<std::mutex> guard(__vki_SetUpLock());
        if (__vki_InitializeGlobalsLocked() != VK_SUCCESS) {
            a.pfnFree(a.pUserData, inst);
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        qxoOS_AcquireMutex(nullptr, __vkGlobalMutex, qxINFINITE);
        inst->next = __vkInstanceList;
        __vkInstanceList = inst;
        qxoOS_ReleaseMutex(nullptr, __vkGlobalMutex);
    }
    *instance = __vk_ToHandle(inst);
    return VK_SUCCESS;
}

// The list search decides whether anything is released: an instance that is not linked is neither
// finalised nor freed.
void __vk_DestroyInstance(VkInstance instance, const VkAllocationCallbacks *allocator) {
    __vkInstance *inst = __vk_FromHandle<__vkInstance>(instance);
    if (inst == nullptr)
        return;
    std::lock_guard<std::mutex> guard(__vki_SetUpLock());
    // The mutex is deleted together with the last instance, so null means that the list is empty.
    if (__vkGlobalMutex == nullptr)
        return;

    qxoOS_AcquireMutex(nullptr, __vkGlobalMutex, qxINFINITE);
    bool listed = false;
    for (__vkInstance **link = &__vkInstanceList; *link != nullptr; link = &(*link)->next) {
        if (*link == inst) {
            *link = inst->next;
            listed = true;
            break;
        }
    }
    qxoOS_ReleaseMutex(nullptr, __vkGlobalMutex);

    if (listed) {
        // Visits every slot of the array, whatever physicalDeviceCount says. This runs without the
        // global mutex but still under the set-up lock.
        for (__vkPhysicalDevice &pd : inst->physicalDevices)
            __vki_FinalizePhysicalDevice(&pd);
        // a may refer to the allocator stored inside inst, so it must not be used once pfnFree has
        // returned.
        const VkAllocationCallbacks &a = allocator != nullptr ? *allocator : inst->allocator;
        a.pfnFree(a.pUserData, inst);
    }

    qxoOS_AcquireMutex(nullptr, __vkGlobalMutex, qxINFINITE);
    // The last instance is gone, so the dispatch table goes back while the mutex is still held.
    // The mutex is released before its deletion, and the null makes the next set-up create a new
    // one.
    if (__vkInstanceList == nullptr) {
        __vki_ResetDispatchToNoInstance();
        qxoOS_ReleaseMutex(nullptr, __vkGlobalMutex);
        qxoOS_DeleteMutex(nullptr, __vkGlobalMutex);
        __vkGlobalMutex = nullptr;
    } else {
        qxoOS_ReleaseMutex(nullptr, __vkGlobalMutex);
    }
}

// Returns 1 for an extension that is listed and offered, 0 for one that is listed but whose
// entries are not built, and -1 for a name outside the table or null.
int __vki_InstanceExtensionState(const char *name) {
    for (const VkExtensionProperties &e : kInstanceExtensions)
        if (name != nullptr && std::strcmp(name, e.extensionName) == 0)
            return __vki_ExtensionEntriesBuilt(name) ? 1 : 0;
    return -1;
}

VkResult __vk_EnumerateInstanceLayerProperties(uint32_t *count, VkLayerProperties *) {
    *count = 0;
    return VK_SUCCESS;
}

VkResult __vk_EnumerateInstanceExtensionProperties(const char *, uint32_t *count,
                                                   VkExtensionProperties *properties) {
    VkExtensionProperties offered[kInstanceExtensionCount];
    const uint32_t total = advertisedExtensions(offered);
    if (properties == nullptr) {
        *count = total;
        return VK_SUCCESS;
    }
    // Follows Vulkan's two-call pattern: with 7 extensions offered and room for 4, it copies 4,
    // sets *count to 4 and returns VK_INCOMPLETE.
    const uint32_t n = *count < total ? *count : total;
    std::memcpy(properties, offered, n * sizeof(VkExtensionProperties));
    *count = n;
    return n < total ? VK_INCOMPLETE : VK_SUCCESS;
}

// The constant 0x00403000 is 1 << 22 | 3 << 12, which is Vulkan 1.3 with patch 0.
VkResult __vk_EnumerateInstanceVersion(uint32_t *apiVersion) {
    *apiVersion = __VK_API_VERSION;
    return VK_SUCCESS;
}
