/* Debug-report callback objects (VK_EXT_debug_report): kept for the
 * application, never called. */
#include <cstring>

#include "vk_dispatch_gen.h"
#include "vk_instance.h"
#include "vk_object.h"
#include "vk_handle.h"

namespace {

/* The object: its tag in a 64-bit word, then a copy of the create info. */
struct DebugReportCallback {
    uint64_t tag; /* __VK_OBJECT_TAG_BASE + __VK_OBJECT_DEBUG_REPORT_CALLBACK */
    VkDebugReportCallbackCreateInfoEXT info;
};

} // namespace

__VK_OBJECT_KIND(DebugReportCallback, VkDebugReportCallbackEXT, __VK_OBJECT_DEBUG_REPORT_CALLBACK,
                 __VK_LAYOUT_TAG_ONLY);

namespace {

// The application's callbacks win over the instance's own. Create and destroy both choose here, so
// the block goes back to the allocator it came from as long as the caller passes matching
// pAllocator values to both.
const VkAllocationCallbacks &callbacksOf(VkInstance instance,
                                         const VkAllocationCallbacks *pAllocator) {
    return pAllocator != nullptr ? *pAllocator : __vk_FromHandle<__vkInstance>(instance)->allocator;
}

} // namespace

VkResult __vk_CreateDebugReportCallbackEXT(VkInstance instance,
                                           const VkDebugReportCallbackCreateInfoEXT *pCreateInfo,
                                           const VkAllocationCallbacks *pAllocator,
                                           VkDebugReportCallbackEXT *pCallback) {
    const VkAllocationCallbacks &a = callbacksOf(instance, pAllocator);
    // The alignment of 8 suits the 64-bit tag and the pointers inside the create info.
    void *mem = a.pfnAllocation(a.pUserData, sizeof(DebugReportCallback), 8,
                                VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
    if (mem == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    DebugReportCallback *cb = static_cast<DebugReportCallback *>(mem);
    cb->tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_DEBUG_REPORT_CALLBACK;
    // A shallow copy: pNext and pUserData are kept as bare pointers, so what they point at still
    // belongs to the application.
    cb->info = *pCreateInfo;
    *pCallback = __vk_ToHandle(cb);
    return VK_SUCCESS;
}

void __vk_DestroyDebugReportCallbackEXT(VkInstance instance, VkDebugReportCallbackEXT callback,
                                        const VkAllocationCallbacks *pAllocator) {
    // A null handle returns before the callbacks are looked up, so destroying nothing is allowed.
    if (callback == VK_NULL_HANDLE)
        return;
    const VkAllocationCallbacks &a = callbacksOf(instance, pAllocator);
    a.pfnFree(a.pUserData, __vk_FromHandle<DebugReportCallback>(callback));
}

// The parameters stay unnamed because the message is dropped, whatever its flags or object type;
// no list of callbacks is walked.
void __vk_DebugReportMessageEXT(VkInstance, VkDebugReportFlagsEXT, VkDebugReportObjectTypeEXT,
                                uint64_t, size_t, int32_t, const char *, const char *) {}
