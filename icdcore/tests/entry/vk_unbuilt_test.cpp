// The honest-entry table: every dispatch slot whose function the driver does
// not have yet is called through the core table. Its result must be a
// failure the Vulkan registry lists for its command (VK_ERROR_UNKNOWN where
// the registry lists none), never success; it must clear exactly its outputs
// (no handle, no count, fd -1); and no lookup may hand it out.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "kal_gpu_testctl.h"
#include "kal_testctl.h"
#include "registry_scan.h"
#include "vk_device.h"
#include "vk_dispatch.h"
#include "vk_unbuilt_calls.h"

namespace {

// Result names of the Vulkan headers, for reading the registry's lists.
const std::map<std::string, int32_t> kResults = {
    {"VK_ERROR_OUT_OF_HOST_MEMORY", VK_ERROR_OUT_OF_HOST_MEMORY},
    {"VK_ERROR_OUT_OF_DEVICE_MEMORY", VK_ERROR_OUT_OF_DEVICE_MEMORY},
    {"VK_ERROR_INITIALIZATION_FAILED", VK_ERROR_INITIALIZATION_FAILED},
    {"VK_ERROR_DEVICE_LOST", VK_ERROR_DEVICE_LOST},
    {"VK_ERROR_MEMORY_MAP_FAILED", VK_ERROR_MEMORY_MAP_FAILED},
    {"VK_ERROR_LAYER_NOT_PRESENT", VK_ERROR_LAYER_NOT_PRESENT},
    {"VK_ERROR_EXTENSION_NOT_PRESENT", VK_ERROR_EXTENSION_NOT_PRESENT},
    {"VK_ERROR_FEATURE_NOT_PRESENT", VK_ERROR_FEATURE_NOT_PRESENT},
    {"VK_ERROR_INCOMPATIBLE_DRIVER", VK_ERROR_INCOMPATIBLE_DRIVER},
    {"VK_ERROR_TOO_MANY_OBJECTS", VK_ERROR_TOO_MANY_OBJECTS},
    {"VK_ERROR_FORMAT_NOT_SUPPORTED", VK_ERROR_FORMAT_NOT_SUPPORTED},
    {"VK_ERROR_FRAGMENTED_POOL", VK_ERROR_FRAGMENTED_POOL},
    {"VK_ERROR_UNKNOWN", VK_ERROR_UNKNOWN},
    {"VK_ERROR_OUT_OF_POOL_MEMORY", VK_ERROR_OUT_OF_POOL_MEMORY},
    {"VK_ERROR_INVALID_EXTERNAL_HANDLE", VK_ERROR_INVALID_EXTERNAL_HANDLE},
    {"VK_ERROR_FRAGMENTATION", VK_ERROR_FRAGMENTATION},
    {"VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS", VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS},
    {"VK_ERROR_SURFACE_LOST_KHR", VK_ERROR_SURFACE_LOST_KHR},
    {"VK_ERROR_NATIVE_WINDOW_IN_USE_KHR", VK_ERROR_NATIVE_WINDOW_IN_USE_KHR},
    {"VK_ERROR_OUT_OF_DATE_KHR", VK_ERROR_OUT_OF_DATE_KHR},
    {"VK_ERROR_INCOMPATIBLE_DISPLAY_KHR", VK_ERROR_INCOMPATIBLE_DISPLAY_KHR},
    {"VK_ERROR_INVALID_SHADER_NV", VK_ERROR_INVALID_SHADER_NV},
    {"VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT",
     VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT},
    {"VK_ERROR_NOT_PERMITTED_KHR", VK_ERROR_NOT_PERMITTED_KHR},
    {"VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT", VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT},
    {"VK_ERROR_COMPRESSION_EXHAUSTED_EXT", VK_ERROR_COMPRESSION_EXHAUSTED_EXT},
};

// The registry's error codes per command name (commands only, not aliases).
std::map<std::string, std::set<int32_t>> registryErrorCodes() {
    // A text search, not an XML parse: for each opening command tag it takes the name from the
    // proto element and the codes from the tag's own errorcodes attribute.
    const std::string xml = registryscan::readFile(ICDCORE_VK_XML);
    std::map<std::string, std::set<int32_t>> out;
    for (const registryscan::Tag &tag : registryscan::startTags(xml, "command")) {
        // A self-closing tag has no closing tag of its own, so the search for one would run on to
        // the end of a later command.
        if (tag.text.find("/>") != std::string::npos)
            continue; // an alias
        const size_t close = xml.find("</command>", tag.end);
        const std::string proto = registryscan::innerText(xml, tag.end, close, "proto");
        const size_t name = proto.find("<name>");
        if (name == std::string::npos)
            continue;
        // 6 is the length of the opening name tag. If that tag is at 22 and the closing one at 41,
        // the name starts at 28 and has 41 - 22 - 6 = 13 characters, as vkCreateFence does.
        // Indexing adds the command even when it lists no codes, so an empty set differs from a
        // missing command.
        std::set<int32_t> &set = out[proto.substr(name + 6, proto.find("</name>") - name - 6)];
        // A code missing from kResults is dropped without a message. An entry that returns such a
        // code then fails the test until the name is added to the table.
        std::stringstream list(registryscan::attribute(tag.text, "errorcodes"));
        std::string code;
        while (std::getline(list, code, ','))
            if (kResults.count(code) != 0)
                set.insert(kResults.at(code));
    }
    return out;
}

class Unbuilt : public ::testing::Test {
  protected:
    void SetUp() override {
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        kal_testctl_capture_print(1);
    }
};

TEST_F(Unbuilt, EveryEntryFailsWithALegalResultAndClearsItsOutputs) {
    const auto legal = registryErrorCodes();
    // An unread or misread registry would give few commands; stopping here keeps that apart from a
    // wrong entry.
    ASSERT_GT(legal.size(), 100u) << "the registry was read";
    const std::vector<__vktUnbuiltCall> calls = __vkt_CallUnbuiltEntries();
    size_t unbuilt = 0;
    // Counted from __vkSlotBuilt, so a generated call list that no longer fits the table is caught
    // before its records are judged.
    for (int k = 0; k < __VK_DISPATCH_SLOT_COUNT; ++k)
        unbuilt += __vkSlotBuilt[k] ? 0 : 1;
    ASSERT_EQ(calls.size(), unbuilt) << "one call per slot that is not built";
    for (const __vktUnbuiltCall &c : calls) {
        SCOPED_TRACE(c.slot);
        EXPECT_TRUE(c.outputsCleared) << "outputs it must clear";
        EXPECT_TRUE(c.restUntouched) << "inputs and enumerated arrays stay as given";
        // A void command has no result to judge; its outputs were checked above.
        if (!c.returnsResult)
            continue;
        // legal.at throws for an unknown name, so the lookup is checked first.
        ASSERT_EQ(legal.count(c.command), 1u) << c.command;
        const std::set<int32_t> &codes = legal.at(c.command);
        EXPECT_LT(c.result, 0) << "a failure, never success";
        if (codes.empty())
            EXPECT_EQ(c.result, VK_ERROR_UNKNOWN);
        else
            EXPECT_EQ(codes.count(c.result), 1u) << "result " << c.result;
    }
}

TEST_F(Unbuilt, NoLookupHandsOutAnEntryThatIsNotBuilt) {
    ASSERT_EQ(__vk_InitializeGlobals(), VK_SUCCESS);
    // No object is set up at 0x1000: the handle is merely non-null, and the test relies on the
    // lookups not reading through it.
    const VkInstance instance = reinterpret_cast<VkInstance>(uintptr_t(0x1000));
    __vkDevice device{};
    // A zeroed record with its tag set serves as the device. Every extension is enabled, so a null
    // from the device lookup cannot be put down to a disabled one.
    device.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_DEVICE;
    for (uint32_t i = 0; i < __VK_DEVICE_EXTENSION_COUNT; ++i)
        device.enabledExtensions[i].enabled = 1;
    const VkDevice handle = reinterpret_cast<VkDevice>(&device);
    size_t built = 0;
    for (int k = 0; k < __VK_PROC_NAME_COUNT; ++k) {
        const std::string name = std::string("vk") + __vkDispatchNames[k];
        SCOPED_TRACE(name);
        const bool handedOut = __vk_GetInstanceProcAddr(instance, name.c_str()) != nullptr;
        const int slot = __vki_ApiProcSlot(name.c_str());
        // Holds both ways: a built slot must be found and anything else must not. A name without a
        // slot gives a negative index, so slot >= 0 is tested before __vkSlotBuilt is read.
        EXPECT_EQ(handedOut, slot >= 0 && __vkSlotBuilt[slot] != 0);
        if (slot >= 0 && !__vkSlotBuilt[slot]) {
            EXPECT_EQ(__vk_GetDeviceProcAddr(handle, name.c_str()), nullptr);
            EXPECT_EQ(__vk_icdGetInstanceProcAddr(instance, name.c_str()), nullptr);
        }
        built += handedOut ? 1 : 0;
    }
    // The loop would also pass if no slot were built and nothing were found.
    EXPECT_GT(built, 30u) << "the built instance and physical-device commands are found";
}

} // namespace
