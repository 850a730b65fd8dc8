/* Name lookups of the loader interface: vkGetInstanceProcAddr,
 * vkGetDeviceProcAddr, vk_icdGetInstanceProcAddr and the interface version
 * negotiation. Every pointer handed out is read from the current dispatch
 * table at the moment of the lookup, so callers receive the entries of the
 * layer that is in force. */
#include <algorithm>
#include <cstring>

#include "vk_device.h"
#include "vk_dispatch.h"
#include "vk_physical_device_queries.h"
#include "vk_handle.h"

namespace {

/* Most commands one extension adds under a suffixed name. */
constexpr size_t kMaxRuleCommands = 12;

// Commands a rule does not fill are null, and readers skip them. An extension may have more than
// one rule, as VK_KHR_synchronization2 does, so a search must not stop at the first rule with a
// matching name. A rule with more than kMaxRuleCommands names does not compile.
struct ExtensionRule {
    const char *extension;
    const char *commands[kMaxRuleCommands];
};

/* Promoted-extension names and the core names that replace them. */
const char *const kAliases[] = {
    "vkBindBufferMemory2KHR",
    "vkBindImageMemory2KHR",
    "vkCreateDescriptorUpdateTemplateKHR",
    "vkGetBufferMemoryRequirements2KHR",
    "vkTrimCommandPoolKHR",
    "vkCmdSetDeviceMaskKHR",
    "vkCmdDispatchBaseKHR",
    "vkDestroyDescriptorUpdateTemplateKHR",
    "vkUpdateDescriptorSetWithTemplateKHR",
    "vkGetImageMemoryRequirements2KHR",
    "vkGetDeviceGroupPeerMemoryFeaturesKHR",
    "vkCreateSamplerYcbcrConversionKHR",
    "vkDestroySamplerYcbcrConversionKHR",
    "vkGetDescriptorSetLayoutSupportKHR",
    "vkGetImageSparseMemoryRequirements2KHR",
    "vkCmdDrawIndirectCountKHR",
    "vkCmdDrawIndexedIndirectCountKHR",
    "vkCreateRenderPass2KHR",
    "vkCmdBeginRenderPass2KHR",
    "vkCmdNextSubpass2KHR",
    "vkCmdEndRenderPass2KHR",
    "vkResetQueryPoolEXT",
    "vkGetSemaphoreCounterValueKHR",
    "vkWaitSemaphoresKHR",
    "vkSignalSemaphoreKHR",
    "vkCmdBlitImage2KHR",
    "vkCmdCopyBuffer2KHR",
    "vkCmdCopyBufferToImage2KHR",
    "vkCmdCopyImageToBuffer2KHR",
    "vkCmdResolveImage2KHR",
    "vkCmdSetDepthBiasEnableEXT",
    "vkCmdSetPrimitiveRestartEnableEXT",
    "vkCmdSetRasterizerDiscardEnableEXT",
    "vkCmdPipelineBarrier2KHR",
    "vkCmdBindVertexBuffers2EXT",
    "vkCmdCopyImage2KHR",
    "vkCmdResetEvent2KHR",
    "vkCmdSetCullModeEXT",
    "vkCmdSetDepthBoundsTestEnableEXT",
    "vkCmdSetDepthCompareOpEXT",
    "vkCmdSetDepthTestEnableEXT",
    "vkCmdSetDepthWriteEnableEXT",
    "vkCmdSetEvent2KHR",
    "vkCmdSetFrontFaceEXT",
    "vkCmdSetPrimitiveTopologyEXT",
    "vkCmdSetScissorWithCountEXT",
    "vkCmdSetStencilOpEXT",
    "vkCmdSetStencilTestEnableEXT",
    "vkCmdSetViewportWithCountEXT",
    "vkCmdWaitEvents2KHR",
    "vkCreatePrivateDataSlotEXT",
    "vkDestroyPrivateDataSlotEXT",
    "vkGetPrivateDataEXT",
    "vkSetPrivateDataEXT",
    "vkGetPhysicalDeviceToolPropertiesEXT",
    "vkQueueSubmit2KHR",
    "vkGetDeviceBufferMemoryRequirementsKHR",
    "vkGetDeviceImageMemoryRequirementsKHR",
    "vkEnumeratePhysicalDeviceGroupsKHR",
    /* Promoted names of the same kind that an application enabling the
     * extension asks for. */
    "vkCmdBeginRenderingKHR",
    "vkCmdEndRenderingKHR",
    "vkCmdWriteTimestamp2KHR",
    "vkGetDeviceImageSparseMemoryRequirementsKHR",
};
/* Instance-level KHR names that vkGetInstanceProcAddr with an instance replaces by their core
 * names. */
const char *const kInstanceAliases[] = {
    "vkGetPhysicalDeviceExternalBufferPropertiesKHR",
    "vkGetPhysicalDeviceExternalFencePropertiesKHR",
    "vkGetPhysicalDeviceExternalSemaphorePropertiesKHR",
    "vkGetPhysicalDeviceFeatures2KHR",
    "vkGetPhysicalDeviceProperties2KHR",
    "vkGetPhysicalDeviceFormatProperties2KHR",
    "vkGetPhysicalDeviceImageFormatProperties2KHR",
    "vkGetPhysicalDeviceQueueFamilyProperties2KHR",
    "vkGetPhysicalDeviceMemoryProperties2KHR",
    "vkGetPhysicalDeviceSparseImageFormatProperties2KHR",
};
/* Names, without "vk", that vk_icdGetInstanceProcAddr answers. */
const char *const kLoaderInstanceNames[] = {
    "CreateInstance",
    "DestroyInstance",
    "EnumeratePhysicalDevices",
    "GetPhysicalDeviceFeatures",
    "GetPhysicalDeviceFormatProperties",
    "GetPhysicalDeviceImageFormatProperties",
    "GetPhysicalDeviceProperties",
    "GetPhysicalDeviceQueueFamilyProperties",
    "GetPhysicalDeviceMemoryProperties",
    "GetInstanceProcAddr",
    "GetDeviceProcAddr",
    "GetDeviceGroupSurfacePresentModesKHR",
    "GetPhysicalDevicePresentRectanglesKHR",
    "CreateDevice",
    "EnumerateInstanceExtensionProperties",
    "EnumerateDeviceExtensionProperties",
    "EnumerateInstanceLayerProperties",
    "EnumerateDeviceLayerProperties",
    "EnumeratePhysicalDeviceGroups",
    "GetPhysicalDeviceFeatures2",
    "GetPhysicalDeviceProperties2",
    "GetPhysicalDeviceFormatProperties2",
    "GetPhysicalDeviceImageFormatProperties2",
    "GetPhysicalDeviceQueueFamilyProperties2",
    "GetPhysicalDeviceMemoryProperties2",
    "GetPhysicalDeviceSparseImageFormatProperties",
    "GetPhysicalDeviceSparseImageFormatProperties2",
    "GetPhysicalDeviceExternalBufferProperties",
    "GetPhysicalDeviceExternalFenceProperties",
    "GetPhysicalDeviceExternalSemaphoreProperties",
    "DestroySurfaceKHR",
    "GetPhysicalDeviceSurfaceSupportKHR",
    "GetPhysicalDeviceSurfaceCapabilitiesKHR",
    "GetPhysicalDeviceSurfaceFormatsKHR",
    "GetPhysicalDeviceSurfacePresentModesKHR",
    "GetPhysicalDeviceDisplayPropertiesKHR",
    "GetPhysicalDeviceDisplayPlanePropertiesKHR",
    "GetDisplayPlaneSupportedDisplaysKHR",
    "GetDisplayModePropertiesKHR",
    "CreateDisplayModeKHR",
    "GetDisplayPlaneCapabilitiesKHR",
    "CreateDisplayPlaneSurfaceKHR",
    "CreateSwapchainKHR",
    "GetPhysicalDeviceFeatures2KHR",
    "GetPhysicalDeviceProperties2KHR",
    "GetPhysicalDeviceFormatProperties2KHR",
    "GetPhysicalDeviceImageFormatProperties2KHR",
    "GetPhysicalDeviceQueueFamilyProperties2KHR",
    "GetPhysicalDeviceMemoryProperties2KHR",
    "GetPhysicalDeviceSparseImageFormatProperties2KHR",
    "TrimCommandPoolKHR",
    "CreateDebugReportCallbackEXT",
    "DestroyDebugReportCallbackEXT",
    "DebugReportMessageEXT",
    "_icdGetInstanceProcAddr",
    "_icdNegotiateLoaderICDInterfaceVersion",
    "CreateAndroidSurfaceKHR",
    /* The loader asks for the tool query of VK_EXT_tooling_info under both
     * names and logs an error for a driver that advertises the extension
     * without handing it out. */
    "GetPhysicalDeviceToolProperties",
    "GetPhysicalDeviceToolPropertiesEXT",
    /* The other commands of the advertised instance extensions under their
     * extension names: a loader whose application enabled the extension
     * asks for these, and without them emulates the call (device groups
     * then come back without their sType). */
    "EnumeratePhysicalDeviceGroupsKHR",
    "GetPhysicalDeviceExternalBufferPropertiesKHR",
    "GetPhysicalDeviceExternalFencePropertiesKHR",
    "GetPhysicalDeviceExternalSemaphorePropertiesKHR",
};
/* Instance-level names vkGetDeviceProcAddr refuses. */
const char *const kDeviceRefusals[] = {
    "vkDestroyInstance",
    "vkEnumeratePhysicalDevices",
    "vkEnumeratePhysicalDeviceGroups",
    "vkEnumeratePhysicalDeviceGroupsKHR",
    "vkGetPhysicalDeviceFeatures",
    "vkGetPhysicalDeviceFormatProperties",
    "vkGetPhysicalDeviceImageFormatProperties",
    "vkGetPhysicalDeviceProperties",
    "vkGetPhysicalDeviceQueueFamilyProperties",
    "vkGetPhysicalDeviceMemoryProperties",
    "vkCreateDevice",
    "vkEnumerateDeviceExtensionProperties",
    "vkEnumerateDeviceLayerProperties",
    "vkGetPhysicalDeviceSparseImageFormatProperties",
    "vkGetPhysicalDeviceFeatures2",
    "vkGetPhysicalDeviceProperties2",
    "vkGetPhysicalDeviceFormatProperties2",
    "vkGetPhysicalDeviceImageFormatProperties2",
    "vkGetPhysicalDeviceQueueFamilyProperties2",
    "vkGetPhysicalDeviceMemoryProperties2",
    "vkGetPhysicalDeviceSparseImageFormatProperties2",
    "vkGetPhysicalDeviceExternalBufferProperties",
    "vkGetPhysicalDeviceExternalFenceProperties",
    "vkGetPhysicalDeviceExternalSemaphoreProperties",
    "vkDestroySurfaceKHR",
    "vkGetPhysicalDeviceSurfaceSupportKHR",
    "vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
    "vkGetPhysicalDeviceSurfaceFormatsKHR",
    "vkGetPhysicalDeviceSurfacePresentModesKHR",
    "vkGetPhysicalDeviceDisplayPropertiesKHR",
    "vkGetPhysicalDeviceDisplayPlanePropertiesKHR",
    "vkGetDisplayPlaneSupportedDisplaysKHR",
    "vkGetDisplayModePropertiesKHR",
    "vkCreateDisplayModeKHR",
    "vkGetDisplayPlaneCapabilitiesKHR",
    "vkCreateDisplayPlaneSurfaceKHR",
    "vkCreateDebugReportCallbackEXT",
    "vkDestroyDebugReportCallbackEXT",
    "vkDebugReportMessageEXT",
    "vkCreateWin32SurfaceKHR",
    "vkGetPhysicalDeviceWin32PresentationSupportKHR",
    "vkCreateWaylandSurfaceKHR",
    "vkGetPhysicalDeviceWaylandPresentationSupportKHR",
    "vkCreateXcbSurfaceKHR",
    "vkGetPhysicalDeviceXcbPresentationSupportKHR",
    "vkCreateXlibSurfaceKHR",
    "vkGetPhysicalDeviceXlibPresentationSupportKHR",
};
/* Extension-suffixed names vkGetDeviceProcAddr refuses while their extension is not enabled. */
const ExtensionRule kExtensionRules[] = {
    {"VK_KHR_maintenance1", {"vkTrimCommandPoolKHR"}},
    {"VK_KHR_get_memory_requirements2",
     {"vkGetImageSparseMemoryRequirements2KHR", "vkGetBufferMemoryRequirements2KHR",
      "vkGetImageMemoryRequirements2KHR"}},
    {"VK_KHR_bind_memory2", {"vkBindBufferMemory2KHR", "vkBindImageMemory2KHR"}},
    {"VK_KHR_descriptor_update_template",
     {"vkCreateDescriptorUpdateTemplateKHR", "vkDestroyDescriptorUpdateTemplateKHR",
      "vkUpdateDescriptorSetWithTemplateKHR"}},
    {"VK_KHR_device_group",
     {"vkGetDeviceGroupPeerMemoryFeaturesKHR", "vkCmdSetDeviceMaskKHR", "vkCmdDispatchBaseKHR"}},
    {"VK_KHR_maintenance3", {"vkGetDescriptorSetLayoutSupportKHR"}},
    {"VK_EXT_tooling_info",
     {"vkGetPhysicalDeviceToolProperties", "vkGetPhysicalDeviceToolPropertiesEXT"}},
    {"VK_KHR_external_memory_fd", {"vkGetMemoryFdKHR", "vkGetMemoryFdPropertiesKHR"}},
    {"VK_KHR_external_semaphore_fd", {"vkImportSemaphoreFdKHR", "vkGetSemaphoreFdKHR"}},
    {"VK_KHR_create_renderpass2",
     {"vkCreateRenderPass2KHR", "vkCmdBeginRenderPass2KHR", "vkCmdNextSubpass2KHR",
      "vkCmdEndRenderPass2KHR"}},
    {"VK_KHR_external_fence_fd", {"vkImportFenceFdKHR", "vkGetFenceFdKHR"}},
    {"VK_KHR_sampler_ycbcr_conversion",
     {"vkCreateSamplerYcbcrConversionKHR", "vkDestroySamplerYcbcrConversionKHR"}},
    {"VK_EXT_image_drm_format_modifier", {"vkGetImageDrmFormatModifierPropertiesEXT"}},
    {"VK_ANDROID_external_memory_android_hardware_buffer",
     {"vkGetAndroidHardwareBufferPropertiesANDROID", "vkGetMemoryAndroidHardwareBufferANDROID"}},
    {"VK_KHR_draw_indirect_count",
     {"vkCmdDrawIndirectCountKHR", "vkCmdDrawIndexedIndirectCountKHR"}},
    {"VK_KHR_timeline_semaphore",
     {"vkGetSemaphoreCounterValueKHR", "vkWaitSemaphoresKHR", "vkSignalSemaphoreKHR"}},
    {"VK_EXT_host_query_reset", {"vkResetQueryPoolEXT"}},
    {"VK_EXT_extended_dynamic_state",
     {"vkCmdSetCullModeEXT", "vkCmdSetFrontFaceEXT", "vkCmdSetPrimitiveTopologyEXT",
      "vkCmdSetViewportWithCountEXT", "vkCmdSetScissorWithCountEXT", "vkCmdBindVertexBuffers2EXT",
      "vkCmdSetDepthTestEnableEXT", "vkCmdSetDepthWriteEnableEXT", "vkCmdSetDepthCompareOpEXT",
      "vkCmdSetDepthBoundsTestEnableEXT", "vkCmdSetStencilTestEnableEXT", "vkCmdSetStencilOpEXT"}},
    {"VK_EXT_private_data",
     {"vkCreatePrivateDataSlotEXT", "vkDestroyPrivateDataSlotEXT", "vkSetPrivateDataEXT",
      "vkGetPrivateDataEXT"}},
    {"VK_KHR_synchronization2",
     {"vkCmdSetEvent2KHR", "vkCmdResetEvent2KHR", "vkCmdWaitEvents2KHR", "vkCmdPipelineBarrier2KHR",
      "vkQueueSubmit2KHR"}},
    {"VK_KHR_copy_commands2",
     {"vkCmdCopyBuffer2KHR", "vkCmdCopyImage2KHR", "vkCmdCopyBufferToImage2KHR",
      "vkCmdCopyImageToBuffer2KHR", "vkCmdBlitImage2KHR", "vkCmdResolveImage2KHR"}},
    {"VK_KHR_maintenance4",
     {"vkGetDeviceBufferMemoryRequirementsKHR", "vkGetDeviceImageMemoryRequirementsKHR"}},
    {"VK_EXT_extended_dynamic_state2",
     {"vkCmdSetPatchControlPointsEXT", "vkCmdSetRasterizerDiscardEnableEXT",
      "vkCmdSetDepthBiasEnableEXT", "vkCmdSetLogicOpEXT", "vkCmdSetPrimitiveRestartEnableEXT"}},
    {"VK_KHR_dynamic_rendering", {"vkCmdBeginRenderingKHR", "vkCmdEndRenderingKHR"}},
    {"VK_KHR_synchronization2", {"vkCmdWriteTimestamp2KHR"}},
    {"VK_KHR_maintenance4", {"vkGetDeviceImageSparseMemoryRequirementsKHR"}},
    {"VK_ANDROID_native_buffer",
     {"vkGetSwapchainGrallocUsageANDROID", "vkGetSwapchainGrallocUsage2ANDROID",
      "vkAcquireImageANDROID", "vkQueueSignalReleaseImageANDROID"}},
};

/* vk_icdGetInstanceProcAddr also answers vkEnumerateInstanceVersion: the
 * loader asks the driver for it and, without it, treats the driver as a
 * Vulkan 1.0 one and gives applications a 1.0 instance. */
const char *const kLoaderExtraNames[] = {"EnumerateInstanceVersion"};

// Compares whole names, case included, one after the other, so the lists need no order. The array
// is taken by reference to let the compiler supply its length; a plain pointer would not match the
// parameter.
template <size_t N> bool listed(const char *name, const char *const (&list)[N]) {
    for (const char *entry : list)
        if (std::strcmp(name, entry) == 0)
            return true;
    return false;
}

/* A name the lookups consider at all: "vk" followed by at least one character. */
bool wellFormed(const char *name) {
    // The tests stop at the first failure, so a null pointer is not read and a short string is not
    // read past its terminator. Callers rely on this when they skip the prefix with name + 2.
    return name != nullptr && name[0] == 'v' && name[1] == 'k' && name[2] != '\0';
}

/* The core name of an alias: the name without its final suffix. Returns
 * false when the name is no alias. */
template <size_t N>
bool coreNameOf(const char *name, const char *const (&aliases)[N], char *out, size_t size) {
    // The list decides what counts as an alias, not the suffix. A name such as
    // vkCreateSwapchainKHR also ends in capitals but has no core form in the tables, so it must be
    // left whole.
    if (!listed(name, aliases))
        return false;
    // Cuts capitals from the end until another character appears. vkCmdCopyBuffer2KHR has 19
    // characters; the loop drops R, H and K, stops at the digit 2 and leaves the 16 characters of
    // vkCmdCopyBuffer2. A core name that itself ended in a capital would be cut too short, so such
    // a name does not fit these tables.
    size_t len = std::strlen(name);
    /* Suffixes are upper-case vendor tags (KHR, EXT). */
    while (len > 0 && name[len - 1] >= 'A' && name[len - 1] <= 'Z')
        --len;
    // One byte is kept for the terminator: with a 128-byte buffer the longest core name is 127
    // characters. A longer one is reported as no alias, and callers then go on with the name they
    // were given.
    if (len >= size)
        return false;
    std::memcpy(out, name, len);
    out[len] = '\0';
    return true;
}

/* Longest command name the alias tables hold, with room to spare. */
constexpr size_t kNameBytes = 128;

} // namespace

// Binary search, which needs __vkExtensionEntryTable sorted by name in strcmp order. An entry out
// of place could make itself or its neighbours impossible to find.
const __vkExtensionEntries *__vki_FindExtensionEntries(const char *extension) {
    if (extension == nullptr)
        return nullptr;
    const __vkExtensionEntries *first = __vkExtensionEntryTable;
    const __vkExtensionEntries *last = first + __vkExtensionEntryCount;
    const __vkExtensionEntries *hit =
        std::lower_bound(first, last, extension, [](const __vkExtensionEntries &e, const char *n) {
            return std::strcmp(e.name, n) < 0;
        });
    // The search yields the first entry that is not less than the name. That can be the end of the
    // table, which must not be read, or the next larger name, so equality is checked as well.
    return hit != last && std::strcmp(hit->name, extension) == 0 ? hit : nullptr;
}

// A null or unknown name gives 0, the same answer as an extension with commands still to be built.
int __vki_ExtensionEntriesBuilt(const char *extension) {
    const __vkExtensionEntries *e = __vki_FindExtensionEntries(extension);
    return e != nullptr && e->entriesBuilt != 0;
}

// Turns a name into a slot number in three steps: check its form, replace a promoted name by its
// core name, then search the slot names. It does not look at whether the slot has a function;
// __vki_HandOutSlot decides that.
int __vki_ApiProcSlot(const char *pName) {
    if (!wellFormed(pName))
        return -1;
    // The buffer lives as long as the function because name may point into it during the search
    // below.
    char core[kNameBytes];
    const char *name = coreNameOf(pName, kAliases, core, sizeof core) ? core : pName;
    // This name is reported as unknown before the search, so it gets -1 whether or not the slot
    // names hold it.
    if (std::strcmp(name, "vkCreateSharedSwapchainsKHR") == 0)
        return -1;
    // The position in __vkProcNames is the slot number, so the names must stay in slot order. They
    // are stored without the prefix, hence name + 2: vkCmdCopyBuffer2KHR has become
    // vkCmdCopyBuffer2 by now and is compared as CmdCopyBuffer2.
    for (uint32_t k = 0; k < __VK_PROC_NAME_COUNT; ++k)
        if (std::strcmp(name + 2, __vkProcNames[k]) == 0)
            return static_cast<int>(k);
    return -1;
}

PFN_vkVoidFunction __vki_HandOutSlot(int slot) {
    /* A command whose function the driver does not have yet is not handed
     * out: a caller sees it missing instead of an entry that only fails. */
    if (slot < 0 || !__vkSlotBuilt[slot])
        return nullptr;
    return __vk_CurrentSlot(static_cast<uint32_t>(slot));
}

namespace {

/* Commands handed out without a slot of their own. */
struct DirectCommand {
    // The full name with its prefix, unlike the slot names, because directCommand compares it with
    // the caller's string as it is.
    const char *name;
    PFN_vkVoidFunction function;
};
// These commands are matched before any slot search. They pass by __vkSlotBuilt and the current
// table, so a function listed here has to reach the table by itself if the layer in force is to
// see the call.
const DirectCommand kDirectCommands[] = {
    {"vkGetSwapchainGrallocUsage2ANDROID",
     reinterpret_cast<PFN_vkVoidFunction>(__vk_GetSwapchainGrallocUsage2ANDROID)},
};

// The lookups call this before they have checked the name's form, so it has to accept null itself.
PFN_vkVoidFunction directCommand(const char *pName) {
    if (pName == nullptr)
        return nullptr;
    for (const DirectCommand &d : kDirectCommands)
        if (std::strcmp(pName, d.name) == 0)
            return d.function;
    return nullptr;
}

/* A suffixed name vkGetDeviceProcAddr refuses: its extension is not enabled
 * on the device. */
bool refusedWithoutExtension(const __vkDevice *dev, const char *pName) {
    // Walks the driver's device extensions and skips the enabled ones, so what remains are those
    // whose commands must be refused. A rule for an extension that __vkDeviceExtensions does not
    // list never refuses anything.
    for (uint32_t i = 0; i < __VK_DEVICE_EXTENSION_COUNT; ++i) {
        // The index i is shared: enabledExtensions[i] is the state of __vkDeviceExtensions[i], and
        // both must keep the same order. With a null device nothing counts as enabled, so the
        // commands of every listed extension are refused.
        if (dev != nullptr && dev->enabledExtensions[i].enabled)
            continue;
        const char *extension = __vkDeviceExtensions[i].extensionName;
        // The loop goes on after a matching rule because the command may be in a later rule of the
        // same extension: vkCmdWriteTimestamp2KHR is in the second one for
        // VK_KHR_synchronization2.
        for (const ExtensionRule &rule : kExtensionRules) {
            if (std::strcmp(rule.extension, extension) != 0)
                continue;
            // Unused places in the array are null and must be skipped before strcmp.
            for (const char *command : rule.commands)
                if (command != nullptr && std::strcmp(command, pName) == 0)
                    return true;
        }
    }
    return false;
}

} // namespace

// Applies no rule about instance or device; the callers filter names before they come here. A null
// or malformed name passes through both steps and ends as NULL, since the slot search answers -1
// for it.
PFN_vkVoidFunction __vk_GetApiProcAddr(const char *pName) {
    const PFN_vkVoidFunction direct = directCommand(pName);
    return direct != nullptr ? direct : __vki_HandOutSlot(__vki_ApiProcSlot(pName));
}

// The handle is compared with null and not read any further. It decides between the few commands
// that exist before an instance and the full lookup.
PFN_vkVoidFunction __vk_GetInstanceProcAddr(VkInstance instance, const char *pName) {
    if (pName == nullptr)
        return nullptr;
    if (instance == VK_NULL_HANDLE) {
        // Vulkan lets an application ask for these before it has an instance. Any other name gets
        // NULL here, even if the driver has the command.
        if (std::strcmp(pName, "vkCreateInstance") == 0 ||
            std::strcmp(pName, "vkEnumerateInstanceExtensionProperties") == 0 ||
            std::strcmp(pName, "vkEnumerateInstanceLayerProperties") == 0 ||
            std::strcmp(pName, "vkEnumerateInstanceVersion") == 0)
            return __vk_GetApiProcAddr(pName);
        return nullptr;
    }
    char core[kNameBytes];
    // Instance-level names are replaced here and the rest of the promoted names later in
    // __vki_ApiProcSlot. vkGetPhysicalDeviceFeatures2KHR becomes vkGetPhysicalDeviceFeatures2,
    // which the second step leaves alone because it is no alias there. The buffer must stay in
    // scope until the lookup returns.
    return __vk_GetApiProcAddr(coreNameOf(pName, kInstanceAliases, core, sizeof core) ? core
                                                                                      : pName);
}

// The instance is ignored, so the answer is the same with a null one. A name has to be on one of
// the two loader lists; device commands outside them get NULL even where the driver has them.
PFN_vkVoidFunction __vk_icdGetInstanceProcAddr(VkInstance, const char *pName) {
    if (!wellFormed(pName))
        return nullptr;
    // The form check above makes pName + 2 valid. The lists hold names without the prefix, which
    // is why the loader's own entries appear there with a leading underscore, as in
    // _icdGetInstanceProcAddr.
    if (!listed(pName + 2, kLoaderInstanceNames) && !listed(pName + 2, kLoaderExtraNames))
        return nullptr;
    /* The extension names of promoted physical-device commands (those of
     * VK_KHR_get_physical_device_properties2 among them) are the core
     * commands: an advertised extension's commands are all handed out. */
    char core[kNameBytes];
    // The list check used the name as asked, so an extension name needs its own entry there even
    // though it resolves to the core command. TrimCommandPoolKHR is not in kInstanceAliases and is
    // resolved one step later, through kAliases.
    return __vk_GetApiProcAddr(coreNameOf(pName, kInstanceAliases, core, sizeof core) ? core
                                                                                      : pName);
}

// Both refusals work on the name as the caller wrote it and must come before __vki_ApiProcSlot,
// which replaces a suffixed name by its core name. After that step a command of a disabled
// extension could no longer be told from the core command.
int __vki_DeviceProcSlot(VkDevice device, const char *pName) {
    if (!wellFormed(pName))
        return -1;
    // Instance-level names are refused whatever the device has enabled. Aliases need entries of
    // their own here: without vkEnumeratePhysicalDeviceGroupsKHR on the list, that name would go
    // on to resolve to the core command's slot.
    if (listed(pName, kDeviceRefusals))
        return -1;
    // The rules mostly hold suffixed names, so a disabled extension blocks the suffixed form
    // alone: vkCmdCopyBuffer2 still resolves where vkCmdCopyBuffer2KHR is refused.
    // VK_EXT_tooling_info is an exception, as its rule holds both forms.
    if (refusedWithoutExtension(__vk_FromHandle<const __vkDevice>(device), pName))
        return -1;
    return __vki_ApiProcSlot(pName);
}

// Commands without a slot are tried first but still go through the extension check, which
// __vki_DeviceProcSlot makes for the others. A null name is no direct command and gets NULL
// through slot -1.
PFN_vkVoidFunction __vk_GetDeviceProcAddr(VkDevice device, const char *pName) {
    const PFN_vkVoidFunction direct = directCommand(pName);
    if (direct != nullptr)
        return refusedWithoutExtension(__vk_FromHandle<const __vkDevice>(device), pName) ? nullptr
                                                                                         : direct;
    return __vki_HandOutSlot(__vki_DeviceProcSlot(device, pName));
}

// Settles on the one version this driver speaks: a loader that offers 5 gets 2 written back and
// success. One that offers 1 gets the error, and its value is left unchanged.
VkResult __vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t *pSupportedVersion) {
    if (pSupportedVersion == nullptr || *pSupportedVersion < __VK_LOADER_INTERFACE_VERSION)
        return VK_ERROR_INCOMPATIBLE_DRIVER;
    *pSupportedVersion = __VK_LOADER_INTERFACE_VERSION;
    return VK_SUCCESS;
}

// The null-instance rule of the forwarded lookup holds here too: without an instance just the four
// global commands are answered.
PFN_vkVoidFunction __nop_GetInstanceProcAddr(VkInstance instance, const char *pName) {
    return __vk_GetInstanceProcAddr(instance, pName);
}
