// The external tracer under TLM_TRACE=2, with the recording stand-in
// libVulkan_Quillmark.so: every slot bound to its own "TR_vk" function,
// calls reaching it after the core with what the caller got, in call
// order, and nothing printed. Each case runs in a process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exported_objects.h"
#include "kal_gpu_testctl.h"
#include "kal_library_testctl.h"
#include "kal_testctl.h"
#include "quillmark_testctl.h"
#include "vk_trace.h"

namespace {

// Reads each record in two calls: one with a null buffer for its length, one to copy it. The
// string is made one character longer for the terminator and then cut back, since a kept
// terminator would make it differ from the expected text.
std::vector<std::string> records() {
    std::vector<std::string> out;
    for (size_t i = 0; i < quillmark_testctl_count(); ++i) {
        std::string s(static_cast<size_t>(quillmark_testctl_record(i, nullptr, 0)) + 1, '\0');
        quillmark_testctl_record(i, &s[0], s.size());
        s.resize(s.size() - 1);
        out.push_back(s);
    }
    return out;
}

// Two lowercase digits per byte in memory order, so a uint32_t holding 1 gives "01000000" on a
// little-endian machine. b holds the two digits and their terminator.
std::string hex(const void *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(p)[i]);
        s += b;
    }
    return s;
}

// Lowercase hex with no leading zeros: address 0x1a0 gives "0x1a0", null gives "0x0". A 64-bit
// value needs at most 2 + 16 + 1 = 19 characters of b.
std::string handle(const void *h) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    return b;
}

// Builds the start that the expected records share. The thread id is that of the caller, so head
// must run on the thread that made the traced call. seq counts from 1.
std::string head(int seq, int slot, const char *name) {
    return std::to_string(seq) + " " + std::to_string(slot) + " " + name +
           " tid=" + std::to_string(static_cast<long>(syscall(SYS_gettid)));
}

class Tracer : public ::testing::Test {
  protected:
    VkInstance instance = VK_NULL_HANDLE;

    // TLM_TRACE must be set before vkCreateInstance, whose set-up binds the tracer. That call is
    // itself traced, so a test body starts with one record. If it fails, gtest skips the body but
    // still runs TearDown, and Vulkan lets vkDestroyInstance take the null handle.
    void SetUp() override {
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        kal_testctl_capture_print(1);
        setenv("TLM_TRACE", "2", 1);
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ASSERT_EQ(vkCreateInstance(&ci, nullptr, &instance), VK_SUCCESS);
    }
    void TearDown() override { vkDestroyInstance(instance, nullptr); }
};

TEST_F(Tracer, EverySlotIsBoundToItsOwnFunctionAndNothingIsPrinted) {
    // RTLD_NOLOAD gives a handle only for a library already in the process, so a null here would
    // mean SetUp did not load it. The handle counts as one more reference, which dlclose gives
    // back.
    void *lib = dlopen("libVulkan_Quillmark.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    // Reads the table as a plain array of pointers, which needs slot k to be its k-th member and
    // __vkDispatchNames[k] to name it.
    const void *const *slots = reinterpret_cast<const void *const *>(&__vkTracerDispatchTable);
    for (int k = 0; k < __VK_DISPATCH_SLOT_COUNT; ++k) {
        const std::string symbol = std::string("TR_vk") + __vkDispatchNames[k];
        EXPECT_EQ(slots[k], dlsym(lib, symbol.c_str())) << symbol;
        // Checked apart, because an empty slot and a failed dlsym would compare equal.
        EXPECT_NE(slots[k], nullptr) << symbol;
    }
    dlclose(lib);
    EXPECT_EQ(kal_testctl_printed_count(), 0u);
    char line[128];
    ASSERT_GE(kal_library_testctl_log_line(0, line, sizeof line), 0);
    EXPECT_STREQ(line, "load libVulkan_Quillmark.so ok");
    EXPECT_EQ(kal_library_testctl_log_count(), 1u + __VK_DISPATCH_SLOT_COUNT);
}

TEST_F(Tracer, CallsReachTheirSlotAfterTheCoreInCallOrder) {
    uint32_t count = 0;
    ASSERT_EQ(vkEnumeratePhysicalDevices(instance, &count, nullptr), VK_SUCCESS);
    ASSERT_GE(count, 1u);
    std::vector<VkPhysicalDevice> devices(count);
    ASSERT_EQ(vkEnumeratePhysicalDevices(instance, &count, devices.data()), VK_SUCCESS);
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(devices[0], &props);
    // The bytes are formatted after the calls returned, so a match shows that the tracer saw what
    // the core had written. Both enumeration records use the final count, which fits as long as
    // the second call leaves the count the first one returned.
    std::vector<std::string> expected{
        head(1, __VK_SLOT_CreateInstance, "CreateInstance") +
            " pInstance=" + hex(&instance, sizeof instance),
        head(2, __VK_SLOT_EnumeratePhysicalDevices, "EnumeratePhysicalDevices") +
            " instance=" + handle(instance) + " pPhysicalDeviceCount=" + hex(&count, sizeof count) +
            " pPhysicalDevices=null",
        head(3, __VK_SLOT_EnumeratePhysicalDevices, "EnumeratePhysicalDevices") +
            " instance=" + handle(instance) + " pPhysicalDeviceCount=" + hex(&count, sizeof count) +
            " pPhysicalDevices=" + hex(devices.data(), count * sizeof(VkPhysicalDevice)),
        head(4, __VK_SLOT_GetPhysicalDeviceProperties, "GetPhysicalDeviceProperties") +
            " physicalDevice=" + handle(devices[0]) + " pProperties=" + hex(&props, sizeof props),
    };
    EXPECT_EQ(records(), expected);

    // Recording commands and a device query on real objects: a device with
    // buffer device addresses, a command buffer being recorded, a buffer.
    VkPhysicalDeviceBufferDeviceAddressFeatures bda{};
    bda.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES;
    bda.bufferDeviceAddress = VK_TRUE;
    VkDevice dev = VK_NULL_HANDLE;
    ASSERT_EQ(exported::createDevice(devices[0], &dev, &bda), VK_SUCCESS);
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    ASSERT_EQ(exported::createCommandBuffer(dev, true, &pool, &cmd), VK_SUCCESS);
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 256;
    bci.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(dev, &bci, nullptr, &buffer), VK_SUCCESS);

    // The creation calls above may leave records too; the comparison starts behind them, so their
    // number does not matter.
    const size_t before = quillmark_testctl_count();
    const std::string c = " commandBuffer=" + handle(cmd);
    const VkDeviceSize offset = 16;
    VkBufferDeviceAddressInfo address{};
    address.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    address.buffer = buffer;
    const struct {
        int slot;
        std::function<void()> call;
        std::string record;
    } calls[] = {
        {__VK_SLOT_CmdSetLineWidth, [&] { vkCmdSetLineWidth(cmd, 2.5f); }, c + " lineWidth=2.5"},
        {__VK_SLOT_CmdDrawIndexed, [&] { vkCmdDrawIndexed(cmd, 6, 1, 2, -4, 0); },
         c + " indexCount=6 instanceCount=1 firstIndex=2 vertexOffset=-4 firstInstance=0"},
        {__VK_SLOT_CmdBindVertexBuffers2,
         [&] {
             // The expected record names just the two integers: the buffer and offset arrays do
             // not appear in it.
             __vkCurrentDispatchTable.CmdBindVertexBuffers2(cmd, 3, 1, &buffer, &offset, nullptr,
                                                            nullptr);
         },
         c + " firstBinding=3 bindingCount=1"},
        {__VK_SLOT_GetBufferOpaqueCaptureAddress,
         [&] { __vkCurrentDispatchTable.GetBufferOpaqueCaptureAddress(dev, &address); },
         " device=" + handle(dev)},
    };
    std::vector<std::string> later;
    for (const auto &s : calls) {
        s.call();
        // later.size() is read before the push, so with 9 records before, the calls get numbers
        // 10, 11, 12 and 13.
        later.push_back(
            head(static_cast<int>(before + later.size()) + 1, s.slot, __vkDispatchNames[s.slot]) +
            s.record);
    }
    const std::vector<std::string> all = records();
    ASSERT_GE(all.size(), before);
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        later);
    EXPECT_EQ(kal_testctl_printed_count(), 0u);
    vkDestroyBuffer(dev, buffer, nullptr);
    vkDestroyCommandPool(dev, pool, nullptr);
    vkDestroyDevice(dev, nullptr);
}

// With "2P" the same calls are logged as well: both layers see each call.
TEST_F(Tracer, TwoPLogsAndTraces) {
    // Set directly and after SetUp, so creating the instance is not logged and the two printed
    // lines belong to the one call below. The tracer did see the creation, which is record 1.
    __vkLogCalls = 1;
    uint32_t version = 0;
    ASSERT_EQ(vkEnumerateInstanceVersion(&version), VK_SUCCESS);
    EXPECT_EQ(kal_testctl_printed_count(), 2u);
    const std::vector<std::string> r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], head(2, __VK_SLOT_EnumerateInstanceVersion, "EnumerateInstanceVersion") +
                        " pApiVersion=" + hex(&version, sizeof version));
}

} // namespace
