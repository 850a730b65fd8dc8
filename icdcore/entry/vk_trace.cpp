/* The trace layer's services: result names, the SPIR-V dump and the binding
 * of the external tracer. The entries themselves are generated
 * (vk_trace_gen.cpp). */
#include "vk_trace.h"

#include <cstring>

#include "kal_library.h"

namespace {

/* Bytes of one dump line and the buffer they are formatted into ("%02X "
 * per byte: 25 bytes fill 75 characters). */
constexpr uint32_t kDumpLineChars = 75;
// Room for the 75 characters of a full line plus the terminating NUL written at line[75].
constexpr size_t kDumpBuffer = 80;
/* The buffer a tracer symbol name is built in. */
constexpr size_t kSymbolBuffer = 80;

struct ResultName {
    VkResult value;
    const char *name;
};

// Searched from top to bottom by __vkiGetResultString; a value without a row here gets the
// unknown-result string.
const ResultName kResultNames[] = {
    {VK_SUCCESS, "VK_SUCCESS"},
    {VK_NOT_READY, "VK_NOT_READY"},
    {VK_TIMEOUT, "VK_TIMEOUT"},
    {VK_EVENT_SET, "VK_EVENT_SET"},
    {VK_EVENT_RESET, "VK_EVENT_RESET"},
    {VK_INCOMPLETE, "VK_INCOMPLETE"},
    {VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY"},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
    {VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED"},
    {VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST"},
    {VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED"},
    {VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT"},
    {VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT"},
    {VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT"},
    {VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER"},
    {VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS"},
    {VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
    {VK_ERROR_FRAGMENTED_POOL, "VK_ERROR_FRAGMENTED_POOL"},
    {VK_ERROR_SURFACE_LOST_KHR, "VK_ERROR_SURFACE_LOST_KHR"},
    {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR"},
    {VK_SUBOPTIMAL_KHR, "VK_SUBOPTIMAL_KHR"},
    {VK_ERROR_OUT_OF_DATE_KHR, "VK_ERROR_OUT_OF_DATE_KHR"},
    {VK_ERROR_INCOMPATIBLE_DISPLAY_KHR, "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR"},
    {VK_ERROR_VALIDATION_FAILED_EXT, "VK_ERROR_VALIDATION_FAILED_EXT"},
    {VK_ERROR_INVALID_SHADER_NV, "VK_ERROR_INVALID_SHADER_NV"},
};

// Stores a table of NULL slots, so nothing stays bound from an earlier load once a new one fails.
void clearTracerTable() {
    const __vkDispatchTable none = {};
    __vki_StoreDispatchTable(&__vkTracerDispatchTable, &none);
}

} // namespace

const char *__vkiGetResultString(VkResult result) {
    for (const ResultName &r : kResultNames) {
        if (r.value == result)
            return r.name;
    }
    return "__VK_ERROR_UNKNOWN_RESULT";
}

void __vkLogShaderStrings(size_t codeSize, const uint32_t *pCode) {
    // A relaxed load is enough: the flag only switches printing on or off, and no other data is
    // read on the strength of it.
    if (__atomic_load_n(&__vkLogCalls, __ATOMIC_RELAXED) == 0)
        return;
    qxoOS_Print("#### SPIRV Size: %u ####\n", static_cast<unsigned>(codeSize));
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(pCode);
    // With a NULL pCode the size line still shows codeSize, but the loop below runs zero times.
    const size_t count = bytes != nullptr ? codeSize : 0;
    char line[kDumpBuffer];
    uint32_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        qxoOS_PrintStrSafe(line, sizeof line, &offset, "%02X ", static_cast<unsigned>(bytes[i]));
        // Three characters a byte: 30 bytes print one line at i = 24, when offset reaches 75, and
        // a second at i = 29, when the last byte flushes the remaining 15 characters.
        if (offset >= kDumpLineChars || i + 1 == count) {
            line[offset] = '\0';
            qxoOS_Print("%s\n", line);
            offset = 0;
        }
    }
    qxoOS_Print("####\n");
}

int __vkInitTracerDispatchTable(void) {
    void *library = nullptr;
    if (qxFAILED(qxoOS_LoadLibrary(nullptr, __VK_TRACER_LIBRARY, &library)) || library == nullptr) {
        qxoOS_Print("Failed to open " __VK_TRACER_LIBRARY "!\n");
        clearTracerTable();
        return 0;
    }
    /* Resolved into a local table first: the shared one goes from all NULL
     * to all bound in one pass, never half bound. */
    __vkDispatchTable bound = {};
    // The table is filled as a plain array of function pointers, so its members must stand in the
    // same order as __vkDispatchNames.
    unsigned char *slots = reinterpret_cast<unsigned char *>(&bound);
    for (uint32_t k = 0; k < __VK_DISPATCH_SLOT_COUNT; ++k) {
        char symbol[kSymbolBuffer] = "";
        // Both appends need the empty string symbol starts with; a slot named "CreateBuffer" would
        // look up "TR_vkCreateBuffer".
        qxoOS_StrCatSafe(symbol, sizeof symbol, __VK_TRACER_PREFIX);
        qxoOS_StrCatSafe(symbol, sizeof symbol, __vkDispatchNames[k]);
        void *function = nullptr;
        // One unresolved name gives up the whole binding, including the slots already found.
        if (qxFAILED(qxoOS_GetProcAddress(nullptr, library, symbol, &function)) ||
            function == nullptr) {
            qxoOS_Print("Failed to initialize __vkTracerDispatchTable: vk%s!\n",
                        __vkDispatchNames[k]);
            // Cleared before the library is freed, so the shared table keeps no pointer into code
            // that may be unmapped.
            clearTracerTable();
            qxoOS_FreeLibrary(nullptr, library);
            return 0;
        }
        // Copying the bytes avoids a cast from an object pointer to a function pointer. With
        // 8-byte pointers slot 3 lands at byte 24.
        std::memcpy(slots + k * sizeof function, &function, sizeof function);
    }
    // The library handle is dropped here without being freed, because the bound pointers lead into
    // that library.
    __vki_StoreDispatchTable(&__vkTracerDispatchTable, &bound);
    return 1;
}
