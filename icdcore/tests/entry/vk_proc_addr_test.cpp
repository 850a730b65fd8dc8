// Name lookups and loader negotiation, checked against the slot list and the
// rules of each lookup. Every case runs in a process of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kal_gpu_testctl.h"
#include "kal_testctl.h"
#include "vk_device.h"
#include "vk_dispatch.h"

namespace {

// Treats the current table as a flat array of pointers, so slot k is simply the k-th pointer in
// the struct. This holds only while each member is one pointer wide, with nothing between them.
// The table is read at the time of the call, so the answer follows any change of the current
// table. There is no range check: a caller must rule out a slot of -1 first.
void *slotEntry(int k) {
    return reinterpret_cast<void *const *>(&__vkCurrentDispatchTable)[k];
}
// What a lookup that resolves to slot k hands out: the slot's entry when the
// driver has its function, NULL for a command that is not built.
void *handedOut(int k) {
    // The built flag is asked before the table, so the expected value for a command that is not
    // built is NULL whatever its slot holds.
    return __vkSlotBuilt[k] ? slotEntry(k) : nullptr;
}
// Turns a function pointer into a plain pointer so that it can be compared with the table entries,
// which slotEntry reads as void pointers.
void *asVoid(PFN_vkVoidFunction f) {
    return reinterpret_cast<void *>(f);
}

class ProcAddr : public ::testing::Test {
  protected:
    // The resets run first so that the set-up starts from the controls' initial state, and print
    // capture is on before the set-up can print. The set-up itself is an assertion because a fatal
    // failure here makes gtest skip the case, which would otherwise compare against a table nobody
    // chose.
    void SetUp() override {
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        kal_testctl_capture_print(1);
        ASSERT_EQ(__vk_InitializeGlobals(), VK_SUCCESS);
    }
};

struct LookupCase {
    const char *name;
    int slot; // -1: NULL expected
};

// __vk_GetApiProcAddr: core names, aliases, and names that find nothing.
TEST_F(ProcAddr, ApiLookupTable) {
    const LookupCase cases[] = {
        {"vkCreateInstance", 0},
        {"vkCmdDraw", 106},
        {"vkCmdSetDepthBiasEnableEXT", 190}, // alias: core slot, not 217
        {"vkCmdSetRasterizerDiscardEnableEXT", 199},
        {"vkCmdSetPrimitiveRestartEnableEXT", 197},
        {"vkCmdSetPatchControlPointsEXT", 215},
        {"vkCmdSetLogicOpEXT", 218},
        {"vkTrimCommandPoolKHR", 154},
        {"vkEnumeratePhysicalDeviceGroupsKHR", 143},
        {"vkGetPhysicalDeviceToolPropertiesEXT", 211},
        {"vkQueueSubmit2KHR", 213},
        {"vkCmdBeginRenderingKHR", 178},
        {"vkCmdEndRenderingKHR", 185},
        {"vkCmdWriteTimestamp2KHR", 205},
        {"vkGetDeviceImageSparseMemoryRequirementsKHR", 210},
        {"vkGetPhysicalDeviceFeatures2", 147},
        {"vkGetPhysicalDeviceFeatures2KHR", -1}, // not an alias of this lookup
        {"vkCreateSharedSwapchainsKHR", -1},     // has slot 241, never handed out
        {"vk_icdGetInstanceProcAddr", -1},
        {"vk_icdNegotiateLoaderICDInterfaceVersion", -1},
        {"vk", -1},
        {"", -1},
        {"CreateInstance", -1},
        {"vkcreateinstance", -1},
        {"vkCreateInstanceX", -1},
    };
    // Slot number and pointer are checked separately, because the pointer alone cannot tell one
    // unbuilt slot from another: both give NULL. For "vkCmdSetDepthBiasEnableEXT" the slot must be
    // 190, and the pointer must be entry 190 if that slot is built and NULL if not.
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(__vki_ApiProcSlot(c.name), c.slot);
        void *got = asVoid(__vk_GetApiProcAddr(c.name));
        if (c.slot < 0)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_EQ(got, handedOut(c.slot));
    }
    // A null name must be answered with NULL instead of being read as a string.
    EXPECT_EQ(__vk_GetApiProcAddr(nullptr), nullptr);
}

// Every slot but the loader's two and slot 241 is found under its own name.
TEST_F(ProcAddr, EverySlotNameResolvesToItsSlot) {
    // The names in the list carry no "vk", so the prefix is put in front before asking: entry 0,
    // "CreateInstance", is looked up as "vkCreateInstance" and has to give 0 again.
    for (int k = 0; k < __VK_PROC_NAME_COUNT; ++k) {
        const std::string name = std::string("vk") + __vkDispatchNames[k];
        SCOPED_TRACE(name);
        const int slot = __vki_ApiProcSlot(name.c_str());
        if (k == __VK_SLOT_CreateSharedSwapchainsKHR) {
            EXPECT_EQ(slot, -1);
        } else if (k == __VK_SLOT_CmdSetRasterizerDiscardEnableEXT ||
                   k == __VK_SLOT_CmdSetDepthBiasEnableEXT ||
                   k == __VK_SLOT_CmdSetPrimitiveRestartEnableEXT) {
            EXPECT_GE(slot, 0); // resolved to the core slot instead
            // A result equal to k would mean that the alias had been lost and the extension's own
            // slot was used. For the depth bias name, k is 217 and the lookup gives 190.
            EXPECT_NE(slot, k);
        } else {
            EXPECT_EQ(slot, k);
        }
        // The expected pointer is built from the slot just returned, so this line checks that the
        // two lookups agree, while the branches above check the slot itself. The test for a
        // negative slot has to come first, as handedOut would otherwise index both arrays with -1.
        EXPECT_EQ(asVoid(__vk_GetApiProcAddr(name.c_str())), slot < 0 ? nullptr : handedOut(slot));
    }
}

TEST_F(ProcAddr, InstanceLookupWithAndWithoutInstance) {
    // No instance lives at this address. The cases below work only as long as the lookup tells a
    // null handle from a non-null one without reading through it.
    const VkInstance fake = reinterpret_cast<VkInstance>(uintptr_t(0x1000));
    EXPECT_EQ(asVoid(__vk_GetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance")), slotEntry(0));
    EXPECT_EQ(asVoid(__vk_GetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion")),
              slotEntry(137));
    // With a null instance the two names above resolve, but this one and vkCreateDevice are
    // refused.
    EXPECT_EQ(__vk_GetInstanceProcAddr(VK_NULL_HANDLE, "vkGetInstanceProcAddr"), nullptr);
    EXPECT_EQ(__vk_GetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateDevice"), nullptr);
    // The instance lookup knows this name and leads it to slot 147, the slot of
    // vkGetPhysicalDeviceFeatures2, whereas __vk_GetApiProcAddr finds nothing for it in
    // ApiLookupTable.
    EXPECT_EQ(asVoid(__vk_GetInstanceProcAddr(fake, "vkGetPhysicalDeviceFeatures2KHR")),
              slotEntry(147));
    EXPECT_EQ(
        asVoid(__vk_GetInstanceProcAddr(fake, "vkGetPhysicalDeviceExternalFencePropertiesKHR")),
        slotEntry(162));
    EXPECT_EQ(asVoid(__vk_GetInstanceProcAddr(fake, "vkGetDeviceQueue")), slotEntry(17))
        << "device names resolve too";
    EXPECT_EQ(asVoid(__vk_GetInstanceProcAddr(fake, "vkCreatePrivateDataSlot")),
              slotEntry(__VK_SLOT_CreatePrivateDataSlot))
        << "core 1.3";
    EXPECT_EQ(__vk_GetInstanceProcAddr(fake, nullptr), nullptr);
}

TEST_F(ProcAddr, LoaderInstanceLookup) {
    // This lookup accepts a different set of names from __vk_GetApiProcAddr. "vkCmdDraw" gives
    // NULL here but slot 106 there, and "vkGetPhysicalDeviceFeatures2KHR" gives slot 147 here but
    // nothing there. A change to one lookup must therefore not be copied blindly to the other.
    const LookupCase cases[] = {
        {"vkCreateInstance", 0},
        {"vkEnumeratePhysicalDevices", 2},
        {"vkGetPhysicalDeviceFeatures2", 147},
        {"vkTrimCommandPoolKHR", 154},
        {"vkCreateAndroidSurfaceKHR", 252},
        // The loader asks for the tool query under both names.
        {"vkGetPhysicalDeviceToolProperties", 211},
        {"vkGetPhysicalDeviceToolPropertiesEXT", 211},
        // Answered so that the loader gives applications the 1.3 instance.
        {"vkEnumerateInstanceVersion", 137},
        // Commands of advertised instance extensions, under their extension names.
        {"vkGetPhysicalDeviceFeatures2KHR", 147},
        {"vkGetPhysicalDeviceSparseImageFormatProperties2KHR", 153},
        {"vkEnumeratePhysicalDeviceGroupsKHR", 143},
        {"vkGetPhysicalDeviceExternalSemaphorePropertiesKHR", 163},
        {"vk_icdGetInstanceProcAddr", -1},
        {"vkCmdDraw", -1},
        {"vkCreateSharedSwapchainsKHR", -1},
        {"vk", -1},
        {"xkCreateInstance", -1},
    };
    // Each name is asked with a null instance, and instance commands such as
    // vkEnumeratePhysicalDevices still resolve. __vk_GetInstanceProcAddr is stricter: with a null
    // instance it refuses vkCreateDevice.
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.name);
        void *got = asVoid(__vk_icdGetInstanceProcAddr(VK_NULL_HANDLE, c.name));
        if (c.slot < 0)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_EQ(got, handedOut(c.slot));
    }
    EXPECT_EQ(__vk_icdGetInstanceProcAddr(VK_NULL_HANDLE, nullptr), nullptr);
}

TEST_F(ProcAddr, Negotiation) {
    // The version is passed in and out through one variable. An offer below 2 fails and stays as
    // it was, so 1 is still 1 afterwards. An offer of 2 or more succeeds and comes back as 2, so 5
    // and 7 are both lowered.
    const struct {
        uint32_t offered;
        VkResult result;
        uint32_t after;
    } cases[] = {{0, VK_ERROR_INCOMPATIBLE_DRIVER, 0},
                 {1, VK_ERROR_INCOMPATIBLE_DRIVER, 1},
                 {2, VK_SUCCESS, 2},
                 {5, VK_SUCCESS, 2},
                 {7, VK_SUCCESS, 2}};
    for (const auto &c : cases) {
        // The call may overwrite the number, so it gets a copy and the offered value stays
        // available for the failure messages.
        uint32_t v = c.offered;
        EXPECT_EQ(__vk_icdNegotiateLoaderICDInterfaceVersion(&v), c.result) << c.offered;
        EXPECT_EQ(v, c.after) << c.offered;
    }
    EXPECT_EQ(__vk_icdNegotiateLoaderICDInterfaceVersion(nullptr), VK_ERROR_INCOMPATIBLE_DRIVER);
}

// A device record with the given extensions enabled.
struct FakeDevice {
    // Value-initialised, so each extension flag starts at 0 and only the constructor's matches
    // turn one on.
    __vkDevice device{};
    explicit FakeDevice(std::vector<const char *> enabled) {
        // No creation call fills this record, so the tag that marks it as a device object is
        // written by hand.
        device.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_DEVICE;
        // The position of a name in __vkDeviceExtensions is also its index in enabledExtensions,
        // so both arrays must keep the same order. A name that is not in the list sets no flag and
        // raises no error; the device then behaves as if the extension had not been asked for.
        for (uint32_t i = 0; i < __VK_DEVICE_EXTENSION_COUNT; ++i)
            for (const char *e : enabled)
                if (std::strcmp(e, __vkDeviceExtensions[i].extensionName) == 0)
                    device.enabledExtensions[i].enabled = 1;
    }
    // The handle is the address of the member, so it is valid only while this FakeDevice lives,
    // and a copy of the object has a different handle.
    VkDevice handle() { return reinterpret_cast<VkDevice>(&device); }
};

TEST_F(ProcAddr, DeviceLookupRefusesInstanceNames) {
    // An empty list leaves all extension flags at 0, so a refusal below cannot depend on an
    // extension that happens to be enabled.
    FakeDevice dev({});
    for (const char *name :
         {"vkCreateDevice", "vkDestroySurfaceKHR", "vkDestroyInstance",
          "vkEnumeratePhysicalDeviceGroupsKHR", "vkCreateXlibSurfaceKHR", "vk", ""})
        EXPECT_EQ(__vk_GetDeviceProcAddr(dev.handle(), name), nullptr) << name;
    // Not every instance-level name is refused: vkCreateInstance is answered from slot 0, while
    // vkDestroyInstance in the list above gives NULL.
    EXPECT_EQ(asVoid(__vk_GetDeviceProcAddr(dev.handle(), "vkCreateInstance")), slotEntry(0));
    EXPECT_EQ(__vk_GetDeviceProcAddr(dev.handle(), nullptr), nullptr);
}

struct ExtensionCase {
    const char *extension;
    const char *command;
};

// Each suffixed command is refused on a device without its extension and
// handed out (the entry the alias lookup finds) on a device with it.
TEST_F(ProcAddr, DeviceLookupFollowsEnabledExtensions) {
    // A missing suffix does not exempt a command from the rule:
    // "vkGetPhysicalDeviceToolProperties" is listed beside its EXT name and must also be refused
    // without VK_EXT_tooling_info.
    const ExtensionCase cases[] = {
        {"VK_KHR_maintenance1", "vkTrimCommandPoolKHR"},
        {"VK_KHR_get_memory_requirements2", "vkGetImageMemoryRequirements2KHR"},
        {"VK_KHR_bind_memory2", "vkBindBufferMemory2KHR"},
        {"VK_KHR_descriptor_update_template", "vkUpdateDescriptorSetWithTemplateKHR"},
        {"VK_KHR_device_group", "vkCmdDispatchBaseKHR"},
        {"VK_KHR_maintenance3", "vkGetDescriptorSetLayoutSupportKHR"},
        {"VK_EXT_tooling_info", "vkGetPhysicalDeviceToolProperties"},
        {"VK_EXT_tooling_info", "vkGetPhysicalDeviceToolPropertiesEXT"},
        {"VK_KHR_external_memory_fd", "vkGetMemoryFdKHR"},
        {"VK_KHR_external_semaphore_fd", "vkImportSemaphoreFdKHR"},
        {"VK_KHR_create_renderpass2", "vkCmdEndRenderPass2KHR"},
        {"VK_KHR_external_fence_fd", "vkGetFenceFdKHR"},
        {"VK_KHR_sampler_ycbcr_conversion", "vkCreateSamplerYcbcrConversionKHR"},
        {"VK_EXT_image_drm_format_modifier", "vkGetImageDrmFormatModifierPropertiesEXT"},
        {"VK_ANDROID_external_memory_android_hardware_buffer",
         "vkGetMemoryAndroidHardwareBufferANDROID"},
        {"VK_KHR_draw_indirect_count", "vkCmdDrawIndexedIndirectCountKHR"},
        {"VK_KHR_timeline_semaphore", "vkSignalSemaphoreKHR"},
        {"VK_EXT_host_query_reset", "vkResetQueryPoolEXT"},
        {"VK_EXT_extended_dynamic_state", "vkCmdSetCullModeEXT"},
        {"VK_EXT_extended_dynamic_state", "vkCmdSetStencilOpEXT"},
        {"VK_EXT_private_data", "vkGetPrivateDataEXT"},
        {"VK_KHR_synchronization2", "vkQueueSubmit2KHR"},
        {"VK_KHR_copy_commands2", "vkCmdResolveImage2KHR"},
        {"VK_KHR_maintenance4", "vkGetDeviceImageMemoryRequirementsKHR"},
        {"VK_EXT_extended_dynamic_state2", "vkCmdSetLogicOpEXT"},
        {"VK_EXT_extended_dynamic_state2", "vkCmdSetDepthBiasEnableEXT"},
        {"VK_KHR_dynamic_rendering", "vkCmdBeginRenderingKHR"},
        {"VK_KHR_dynamic_rendering", "vkCmdEndRenderingKHR"},
        {"VK_KHR_synchronization2", "vkCmdWriteTimestamp2KHR"},
        {"VK_KHR_maintenance4", "vkGetDeviceImageSparseMemoryRequirementsKHR"},
        {"VK_ANDROID_native_buffer", "vkGetSwapchainGrallocUsageANDROID"},
        {"VK_ANDROID_native_buffer", "vkAcquireImageANDROID"},
        {"VK_ANDROID_native_buffer", "vkQueueSignalReleaseImageANDROID"},
    };
    FakeDevice without({});
    for (const ExtensionCase &c : cases) {
        SCOPED_TRACE(c.command);
        // A new device with just this one extension is made for each row, so a command cannot pass
        // because an extension from another row is still enabled.
        FakeDevice with({c.extension});
        const int slot = __vki_ApiProcSlot(c.command);
        // Fatal on purpose, since handedOut(slot) below would index the arrays with -1. As a
        // worked row, "vkCmdSetCullModeEXT" has slot 189; the device lookup must give 189 with
        // VK_EXT_extended_dynamic_state and -1 without it.
        ASSERT_GE(slot, 0) << "every such name has a slot";
        EXPECT_EQ(__vki_DeviceProcSlot(with.handle(), c.command), slot);
        EXPECT_EQ(asVoid(__vk_GetDeviceProcAddr(with.handle(), c.command)), handedOut(slot));
        EXPECT_EQ(__vki_DeviceProcSlot(without.handle(), c.command), -1);
        EXPECT_EQ(__vk_GetDeviceProcAddr(without.handle(), c.command), nullptr);
    }
    // The second gralloc-usage query has no slot of its own; it follows its
    // extension the same way.
    FakeDevice native({"VK_ANDROID_native_buffer"});
    EXPECT_EQ(__vki_ApiProcSlot("vkGetSwapchainGrallocUsage2ANDROID"), -1);
    // With no slot to go through, the expected value is the function's own address and not an
    // entry of the current table.
    EXPECT_EQ(asVoid(__vk_GetDeviceProcAddr(native.handle(), "vkGetSwapchainGrallocUsage2ANDROID")),
              reinterpret_cast<void *>(__vk_GetSwapchainGrallocUsage2ANDROID));
    EXPECT_EQ(__vk_GetDeviceProcAddr(without.handle(), "vkGetSwapchainGrallocUsage2ANDROID"),
              nullptr);
    // Core names of promoted commands are never refused.
    EXPECT_EQ(__vki_DeviceProcSlot(without.handle(), "vkCmdSetCullMode"), 189);
    // The core name reaches slot 213 without any extension. The table above lists
    // vkQueueSubmit2KHR, which has the same slot but needs VK_KHR_synchronization2.
    EXPECT_EQ(__vki_DeviceProcSlot(without.handle(), "vkQueueSubmit2"), 213);
    FakeDevice eds({"VK_EXT_extended_dynamic_state"});
    // Once the extension is enabled, the suffixed and the core name meet in the same slot, 189.
    EXPECT_EQ(__vki_DeviceProcSlot(eds.handle(), "vkCmdSetCullModeEXT"), 189);
}

TEST_F(ProcAddr, LookupsHandOutTheCurrentTable) {
    // The table is a plain struct, so a copy is enough to put it back at the end. The checks in
    // between are non-fatal, so the restoring line is reached even if one of them fails.
    __vkDispatchTable saved = __vkCurrentDispatchTable;
    __vkCurrentDispatchTable = __vkValidDispatchTable;
    EXPECT_EQ(asVoid(__vk_GetApiProcAddr("vkGetDeviceQueue")),
              reinterpret_cast<void *>(__vkValidDispatchTable.GetDeviceQueue));
    // Shows that the two tables really differ in this slot. If they held the same function, the
    // check above would pass even with a lookup that ignored the switch.
    EXPECT_NE(asVoid(__vk_GetApiProcAddr("vkGetDeviceQueue")),
              reinterpret_cast<void *>(__vkCoreDispatchTable.GetDeviceQueue));
    EXPECT_EQ(asVoid(__vk_GetApiProcAddr("vkCreatePrivateDataSlot")),
              reinterpret_cast<void *>(__vkValidDispatchTable.CreatePrivateDataSlot));
    __vkCurrentDispatchTable = saved;
}

} // namespace
