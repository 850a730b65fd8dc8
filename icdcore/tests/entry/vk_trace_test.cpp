// The trace layer's prints as libKAL's capture keeps them (one entry per
// print: the call line, then the result line), checked against the formats
// written out here by hand; result names; the SPIR-V dump against od.
// Every case runs in a process of its own, set up with TLM_TRACE=1.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "exported_objects.h"
#include "kal_gpu_testctl.h"
#include "kal_library.h"
#include "kal_testctl.h"
#include "vk_trace.h"

namespace {

// The attribute makes the compiler check each expected line's arguments against its format. It
// sits on a separate declaration because GCC does not accept an attribute after the parameter list
// of a function definition.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    // Cuts the text at 511 characters without reporting it, so an expected line longer than that
    // needs a bigger buffer. Callers may pass a bare nullptr for %p, since it travels through the
    // variadic arguments as a null void pointer.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Copies the captured prints, oldest first. Each entry is read twice: once with no buffer to learn
// its length, then into a string one byte longer, which leaves room for the terminator that the
// resize drops again. The copies stay as they are when later calls print more or the capture is
// cleared.
std::vector<std::string> prints() {
    std::vector<std::string> out;
    for (size_t i = 0; i < kal_testctl_printed_count(); ++i) {
        const int64_t n = kal_testctl_printed_line(i, nullptr, 0);
        std::string s(static_cast<size_t>(n) + 1, '\0');
        kal_testctl_printed_line(i, &s[0], s.size());
        s.resize(static_cast<size_t>(n));
        out.push_back(s);
    }
    return out;
}

// The id comes back as a pointer because the trace lines show it with %p.
// ThreadIdIsTheCallingThreads ties it to the kernel's number, so the expected lines do not rest on
// this call alone.
const void *tid() {
    return qxoOS_GetCurrentThreadID();
}

// Turns a handle or a plain typed pointer into the void pointer that %p expects.
template <typename T> const void *h(T handle) {
    return reinterpret_cast<const void *>(handle);
}

// The instance and device every case starts from, and the objects a case
// makes on them: each is destroyed at tear-down, newest first, before the
// device. A case makes its objects before the prints it checks are cleared.
struct Objects {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    // Filled in order of creation and run backwards by TearDown. The closures made by the methods
    // below hold this object's address, so an Objects must not be copied or moved once something
    // has been queued.
    std::vector<std::function<void()>> destroy;

    VkBuffer buffer(VkBufferUsageFlags usage) {
        VkBufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        ci.size = 256;
        ci.usage = usage;
        VkBuffer b = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateBuffer(device, &ci, nullptr, &b), VK_SUCCESS);
        // Queued even when the creation failed: the handle is then still VK_NULL_HANDLE, which
        // Vulkan's destroy calls ignore. The closure copies the handle but reads the device
        // through this object when it runs.
        destroy.push_back([this, b] { vkDestroyBuffer(device, b, nullptr); });
        return b;
    }
    /* Memory of the first type with all the given properties. */
    VkDeviceMemory memory(VkDeviceSize size, VkMemoryPropertyFlags properties) {
        VkPhysicalDeviceMemoryProperties mp{};
        vkGetPhysicalDeviceMemoryProperties(physicalDevice, &mp);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = size;
        // UINT32_MAX means "none found yet" and also keeps the loop going, so the first match
        // wins. With type flags 1, 6 and 14 and HOST_VISIBLE (2) wanted, 1 & 2 is 0 and 6 & 2 is
        // 2, so index 1 is taken and 14 is not looked at.
        ai.memoryTypeIndex = UINT32_MAX;
        for (uint32_t i = 0; i < mp.memoryTypeCount && ai.memoryTypeIndex == UINT32_MAX; ++i)
            if ((mp.memoryTypes[i].propertyFlags & properties) == properties)
                ai.memoryTypeIndex = i;
        EXPECT_NE(ai.memoryTypeIndex, UINT32_MAX);
        VkDeviceMemory m = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateMemory(device, &ai, nullptr, &m), VK_SUCCESS);
        destroy.push_back([this, m] { vkFreeMemory(device, m, nullptr); });
        return m;
    }
    VkFence fence(VkFenceCreateFlags flags) {
        VkFenceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        ci.flags = flags;
        VkFence f = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateFence(device, &ci, nullptr, &f), VK_SUCCESS);
        destroy.push_back([this, f] { vkDestroyFence(device, f, nullptr); });
        return f;
    }
    /* A primary command buffer of a pool of its own, begun when asked. */
    VkCommandBuffer commandBuffer(bool begin = false) {
        VkCommandPool pool = VK_NULL_HANDLE;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        EXPECT_EQ(exported::createCommandBuffer(device, begin, &pool, &cb), VK_SUCCESS);
        // Only the pool is queued, because destroying it frees the command buffer allocated from
        // it. The test is on the handle and not on the result, so a pool handed back by a call
        // that then failed is destroyed too.
        if (pool != VK_NULL_HANDLE)
            destroy.push_back([this, pool] { vkDestroyCommandPool(device, pool, nullptr); });
        return cb;
    }
    /* A command buffer in the recording state. */
    VkCommandBuffer recording() { return commandBuffer(true); }
};

// Gives each test a traced instance and device and an empty print log, then takes everything down
// and checks for leaks. If an ASSERT in SetUp fails, the test body is skipped but TearDown still
// runs, on handles that are null from their initialisers.
class TraceLayer : public ::testing::Test {
  protected:
    Objects o;

    void SetUp() override {
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        kal_testctl_capture_print(1);
        // Set ahead of vkCreateInstance, the first Vulkan call of a test, so that the driver is
        // never entered without it.
        setenv("TLM_TRACE", "1", 1);
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ASSERT_EQ(vkCreateInstance(&ci, nullptr, &o.instance), VK_SUCCESS);
        uint32_t n = 1;
        // Room for one device only. VK_INCOMPLETE is positive, so a machine with several devices
        // passes, while the error codes are negative and fail.
        ASSERT_GE(vkEnumeratePhysicalDevices(o.instance, &n, &o.physicalDevice), 0);
        ASSERT_EQ(exported::createDevice(o.physicalDevice, &o.device), VK_SUCCESS);
        // Drops what the set-up calls printed, so a test that makes no further objects can compare
        // the whole log with its own call.
        kal_testctl_clear_printed();
    }
    void TearDown() override {
        kal_testctl_capture_print(1);
        // Newest first matters where one entry depends on an earlier one: the MapMemory case
        // queues its unmap after the free of the same memory, so the unmap runs before the free.
        for (auto d = o.destroy.rbegin(); d != o.destroy.rend(); ++d)
            (*d)();
        vkDestroyDevice(o.device, nullptr);
        vkDestroyInstance(o.instance, nullptr);
        // Checked after the device and instance are gone, so a video memory node left over by any
        // of the objects or by the driver itself fails the test that caused it.
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
    }
};

TEST_F(TraceLayer, ThreadIdIsTheCallingThreads) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tid()), static_cast<uintptr_t>(syscall(SYS_gettid)));
}

// A case makes what its call needs, clears the prints, makes the call and
// returns the prints it expects of that call alone.
struct PrintCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    // The expected lines are built after the call, since handles, output values and some results
    // are known only then. A failed EXPECT in here counts against the running test.
    std::function<std::vector<std::string>(Objects &)> run;
};

// Lets a case expect whatever result the call gave without fixing it. The names themselves are
// checked against literals in ResultNames.
std::string resultName(VkResult r) {
    return __vkiGetResultString(r);
}

// The call line carries no closing newline; the result line brings it. Result lines start with "
// ==> ", except those of vkBeginCommandBuffer and vkEndCommandBuffer, which start with " --> ".
// Some commands have no result line, and then the call line is the only print expected.
const PrintCase kPrintCases[] = {
    {"CreateBufferShowsTheHandle",
     [](Objects &o) {
         VkBufferCreateInfo ci{};
         ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
         ci.size = 64;
         ci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
         // A made-up handle that the call has to overwrite. It shows that the value in the result
         // line was read after the creation and is not what the caller passed in.
         const VkBuffer before = reinterpret_cast<VkBuffer>(uintptr_t(0x5A5A));
         VkBuffer b = before;
         const VkResult r = vkCreateBuffer(o.device, &ci, nullptr, &b);
         EXPECT_EQ(r, VK_SUCCESS);
         EXPECT_NE(b, before);
         EXPECT_NE(b, VK_NULL_HANDLE);
         if (r == VK_SUCCESS)
             o.destroy.push_back([&o, b] { vkDestroyBuffer(o.device, b, nullptr); });
         return std::vector<std::string>{
             fmt("(tid=%p): vkCreateBuffer(%p, %p, %p)", tid(), h(o.device), h(&ci), nullptr),
             fmt(" ==> %s (buffer=%p)\n", resultName(r).c_str(), h(b))};
     }},
    {"CmdDrawHasNoResultLine",
     [](Objects &o) {
         const VkCommandBuffer cb = o.recording();
         kal_testctl_clear_printed();
         // The last argument is above the signed 32-bit maximum: printed with a signed conversion,
         // 4000000000 would come out as -294967296.
         vkCmdDraw(cb, 3, 1, 0, 4000000000u);
         // The next print is the next call's: the draw's outcome reaches the
         // application at the end of the recording.
         const VkResult r = vkEndCommandBuffer(cb);
         return std::vector<std::string>{
             fmt("(tid=%p): vkCmdDraw(%p, 3, 1, 0, 4000000000)", tid(), h(cb)),
             fmt("(tid=%p): vkEndCommandBuffer(%p)", tid(), h(cb)),
             fmt(" --> %s\n", resultName(r).c_str())};
     }},
    /* The size is the widest value; the offset is of the same type and
       printed by the same conversion. */
    {"MapMemory",
     [](Objects &o) {
         const VkDeviceMemory m = o.memory(4096, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
         kal_testctl_clear_printed();
         void *data = reinterpret_cast<void *>(uintptr_t(0x77));
         const VkResult r = vkMapMemory(o.device, m, 64, VK_WHOLE_SIZE, 0, &data);
         EXPECT_EQ(r, VK_SUCCESS);
         EXPECT_NE(data, reinterpret_cast<void *>(uintptr_t(0x77)));
         EXPECT_NE(data, nullptr);
         if (r == VK_SUCCESS)
             o.destroy.push_back([&o, m] { vkUnmapMemory(o.device, m); });
         // The call line shows the address of the caller's variable, the result line the mapped
         // address that the call stored in it. VK_WHOLE_SIZE has all 64 bits set, hence
         // 18446744073709551615.
         return std::vector<std::string>{
             fmt("(tid=%p): vkMapMemory(%p, %p, 64, 18446744073709551615, 0, %p)", tid(),
                 h(o.device), h(m), h(&data)),
             fmt(" ==> %s (memAddr=%p)\n", resultName(r).c_str(), data)};
     }},
    {"CmdDrawIndexedSignedOffset",
     [](Objects &o) {
         const VkCommandBuffer cb = o.recording();
         kal_testctl_clear_printed();
         // The five numbers differ, so swapped arguments would show. The vertex offset is the
         // signed one: as unsigned, -3 would print as 4294967293.
         vkCmdDrawIndexed(cb, 6, 2, 1, -3, 9);
         return std::vector<std::string>{
             fmt("(tid=%p): vkCmdDrawIndexed(%p, 6, 2, 1, -3, 9)", tid(), h(cb))};
     }},
    {"BlendConstantsAsFourFloats",
     [](Objects &o) {
         const VkCommandBuffer cb = o.recording();
         kal_testctl_clear_printed();
         // The array is printed by value, not by address. These four fractions are exact in
         // binary, so six decimals show them without rounding.
         const float c[4] = {0.25f, 0.5f, -0.75f, 1.0f};
         vkCmdSetBlendConstants(cb, c);
         return std::vector<std::string>{
             fmt("(tid=%p): vkCmdSetBlendConstants(%p, 0.250000 0.500000 -0.750000 1.000000)",
                 tid(), h(cb))};
     }},
    {"DebugReportMessageSplitsItsLine",
     [](Objects &o) {
         // The object number needs more than 32 bits: 0x123456789A is 78187493530, and a 32-bit
         // conversion would lose the leading 0x12. The warning flag prints as 2, the buffer type
         // as 9 and the message code keeps its sign. The line break is inside a single print, so
         // one string is expected.
         vkDebugReportMessageEXT(o.instance, VK_DEBUG_REPORT_WARNING_BIT_EXT,
                                 VK_DEBUG_REPORT_OBJECT_TYPE_BUFFER_EXT, 0x123456789Aull, 7, -2,
                                 "Lay", "Msg");
         return std::vector<std::string>{
             fmt("(tid=%p): vkDebugReportMessageEXT(%p, 2, 9, 78187493530, 7, -2,\nLay, Msg)",
                 tid(), h(o.instance))};
     }},
    {"GetInstanceProcAddrShowsTheTraceEntry",
     [](Objects &o) {
         // The pointer handed out must be the trace table's entry, or calls the application makes
         // through it would go unlogged.
         const PFN_vkVoidFunction f = vkGetInstanceProcAddr(o.instance, "vkCreateDevice");
         EXPECT_EQ(f, reinterpret_cast<PFN_vkVoidFunction>(__vkTraceDispatchTable.CreateDevice));
         return std::vector<std::string>{
             fmt("(tid=%p): vkGetInstanceProcAddr(%p, vkCreateDevice)", tid(), h(o.instance)),
             fmt(" ==> %p\n", reinterpret_cast<const void *>(f))};
     }},
    {"NullLayerNameAndCount",
     [](Objects &) {
         // Starts at 0 so that the count in the result line can only come from the call. The null
         // layer name is expected as the text "(null)", while the null array goes through %p like
         // other pointers.
         uint32_t count = 0;
         EXPECT_EQ(vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr), VK_SUCCESS);
         EXPECT_GT(count, 0u);
         return std::vector<std::string>{
             fmt("(tid=%p): vkEnumerateInstanceExtensionProperties((null), %p, %p)", tid(),
                 h(&count), nullptr),
             fmt(" ==> VK_SUCCESS (count=%u)\n", count)};
     }},
    {"IncompleteReachesTheCaller",
     [](Objects &o) {
         // Room for a single entry forces VK_INCOMPLETE, which needs a device with at least two
         // extensions. The trace has to pass that code on unchanged and print the count of entries
         // written.
         VkExtensionProperties one[1];
         uint32_t count = 1;
         EXPECT_EQ(vkEnumerateDeviceExtensionProperties(o.physicalDevice, nullptr, &count, one),
                   VK_INCOMPLETE);
         EXPECT_EQ(count, 1u);
         return std::vector<std::string>{
             fmt("(tid=%p): vkEnumerateDeviceExtensionProperties(%p, (null), %p, %p)", tid(),
                 h(o.physicalDevice), h(&count), h(one)),
             " ==> VK_INCOMPLETE (count=1)\n"};
     }},
    /* A null swapchain: the core answers it without reading anything. */
    {"SwapchainImageCountWidened",
     [](Objects &o) {
         uint32_t count = 3;
         const VkSwapchainKHR sc = VK_NULL_HANDLE;
         // The result is not asserted, only that the trace agrees with it. The count is a 32-bit
         // variable whose printed form is 64 bits wide, and it is read after the call, so whatever
         // the core left there is expected.
         const VkResult r = vkGetSwapchainImagesKHR(o.device, sc, &count, nullptr);
         return std::vector<std::string>{fmt("(tid=%p): vkGetSwapchainImagesKHR(%p, %p, %p, %p)",
                                             tid(), h(o.device), h(sc), h(&count), nullptr),
                                         fmt(" ==> %s (swapchainImageCount=%llu)\n",
                                             resultName(r).c_str(),
                                             static_cast<unsigned long long>(count))};
     }},
    {"Negotiation",
     [](Objects &) {
         // Offers 5 and expects 2 in the result line, so the version shown is the one settled on
         // and not the one asked for.
         uint32_t v = 5;
         EXPECT_EQ(__vkCurrentDispatchTable.icdNegotiateLoaderICDInterfaceVersion(&v), VK_SUCCESS);
         return std::vector<std::string>{
             fmt("(tid=%p): vk_icdNegotiateLoaderICDInterfaceVersion(%p)", tid(), h(&v)),
             " ==> VK_SUCCESS (version=2)\n"};
     }},
    {"NullOutputShowsZero",
     [](Objects &) {
         // With no variable to read after the call, the result line must fall back to 0 instead of
         // following the null pointer.
         EXPECT_EQ(__vkCurrentDispatchTable.icdNegotiateLoaderICDInterfaceVersion(nullptr),
                   VK_ERROR_INCOMPATIBLE_DRIVER);
         return std::vector<std::string>{
             fmt("(tid=%p): vk_icdNegotiateLoaderICDInterfaceVersion(%p)", tid(), nullptr),
             " ==> VK_ERROR_INCOMPATIBLE_DRIVER (version=0)\n"};
     }},
    {"GetDeviceQueueShowsNoQueue",
     [](Objects &o) {
         // The command takes four arguments but the call line shows three, leaving out the output
         // pointer. It returns nothing, so there is no result line either.
         VkQueue q = VK_NULL_HANDLE;
         vkGetDeviceQueue(o.device, 0, 0, &q);
         EXPECT_NE(q, VK_NULL_HANDLE);
         return std::vector<std::string>{
             fmt("(tid=%p): vkGetDeviceQueue(%p, 0, 0)", tid(), h(o.device))};
     }},
    {"ToolCountPrintedNotItsPointer",
     [](Objects &o) {
         // The 4 must be printed before the core runs, as the core may replace the count. This
         // command returns a result, yet no result line is expected for it.
         uint32_t count = 4;
         const VkResult r = __vkCurrentDispatchTable.GetPhysicalDeviceToolProperties(
             o.physicalDevice, &count, nullptr);
         EXPECT_EQ(r, VK_SUCCESS);
         return std::vector<std::string>{
             fmt("(tid=%p): vkGetPhysicalDeviceToolProperties(%p, 4, %p)", tid(),
                 h(o.physicalDevice), nullptr)};
     }},
    {"WaitForFencesWaitAllSigned",
     [](Objects &o) {
         // Created signalled so that the wait returns at once; with the longest possible timeout,
         // an unsignalled fence would hang the test.
         const VkFence f = o.fence(VK_FENCE_CREATE_SIGNALED_BIT);
         kal_testctl_clear_printed();
         const VkResult r = vkWaitForFences(o.device, 1, &f, VK_TRUE, UINT64_MAX);
         EXPECT_EQ(r, VK_SUCCESS);
         return std::vector<std::string>{
             fmt("(tid=%p): vkWaitForFences(%p, 1, %p, 1, 18446744073709551615)", tid(),
                 h(o.device), h(&f)),
             fmt(" ==> %s\n", resultName(r).c_str())};
     }},
    {"CullModeWidened",
     [](Objects &o) {
         const VkCommandBuffer cb = o.recording();
         kal_testctl_clear_printed();
         // Front (1) and back (2) together make the 3 in the expected line.
         __vkCurrentDispatchTable.CmdSetCullMode(cb, VK_CULL_MODE_FRONT_AND_BACK);
         return std::vector<std::string>{fmt("(tid=%p): vkCmdSetCullMode(%p, 3)", tid(), h(cb))};
     }},
    {"BeginCommandBufferArrow",
     [](Objects &o) {
         const VkCommandBuffer cb = o.commandBuffer();
         kal_testctl_clear_printed();
         VkCommandBufferBeginInfo bi{};
         bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
         const VkResult r = vkBeginCommandBuffer(cb, &bi);
         EXPECT_EQ(r, VK_SUCCESS);
         return std::vector<std::string>{
             fmt("(tid=%p): vkBeginCommandBuffer(%p, %p)", tid(), h(cb), h(&bi)),
             fmt(" --> %s\n", resultName(r).c_str())};
     }},
    {"BindVertexBuffers2FollowsTheFrame",
     [](Objects &o) {
         const VkCommandBuffer cb = o.recording();
         const VkBuffer b = o.buffer(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
         kal_testctl_clear_printed();
         const VkDeviceSize off = 16;
         // The buffer and offset arrays are shown by address, not by content, and the absent sizes
         // and strides as null pointers.
         __vkCurrentDispatchTable.CmdBindVertexBuffers2(cb, 2, 1, &b, &off, nullptr, nullptr);
         return std::vector<std::string>{
             fmt("(tid=%p): vkCmdBindVertexBuffers2(%p, 2, 1, %p, %p, %p, %p)", tid(), h(cb), h(&b),
                 h(&off), nullptr, nullptr)};
     }},
};

class TracePrint : public TraceLayer, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(TracePrint, CallAndResultAreSeparatePrints) {
    // The case has to run before the log is read. Whole lists are compared, so a surplus, missing
    // or reordered print fails as well as a wrong one.
    const std::vector<std::string> expected = GetParam().run(o);
    EXPECT_EQ(prints(), expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, TracePrint, ::testing::ValuesIn(kPrintCases),
                         [](const ::testing::TestParamInfo<PrintCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(TraceLayer, LoggingOffPrintsNothing) {
    // Only the flag changes after the set-up; the call below still goes through the current
    // dispatch table and must still succeed. Nothing sets the flag back, which is harmless only
    // because each case has its own process.
    __vkLogCalls = 0;
    uint32_t v = 2;
    EXPECT_EQ(__vkCurrentDispatchTable.icdNegotiateLoaderICDInterfaceVersion(&v), VK_SUCCESS);
    EXPECT_EQ(v, 2u);
    __vkLogShaderStrings(4, &v);
    EXPECT_TRUE(prints().empty());
}

// Unbuilt commands stay unbuilt under the trace table: the lookups still
// hand out NULL for them, while built ones come back as trace entries.
TEST_F(TraceLayer, LookupsHandOutTraceEntriesOnlyForBuiltSlots) {
    for (int k = 0; k < __VK_PROC_NAME_COUNT; ++k) {
        const std::string name = std::string("vk") + __vkDispatchNames[k];
        const int slot = __vki_ApiProcSlot(name.c_str());
        // Skips a name that the lookup resolves to some other slot or to none, so that the checks
        // below compare entry k with its own name.
        if (slot != k)
            continue;
        const PFN_vkVoidFunction f = __vk_GetApiProcAddr(name.c_str());
        SCOPED_TRACE(name);
        // The trace table is read as a plain array of pointers indexed by slot. This holds only
        // while the table consists of nothing but function pointers in slot order; another kind of
        // member would shift the entries after it.
        if (__vkSlotBuilt[k] == 0)
            EXPECT_EQ(f, nullptr);
        else
            EXPECT_EQ(reinterpret_cast<const void *>(f),
                      reinterpret_cast<const void *const *>(&__vkTraceDispatchTable)[k]);
    }
}

TEST(ResultNames, KnownAndUnknown) {
    // Besides the known codes, the list probes the values just past them: 6 after 5 and -13 after
    // -12. Sign matters too, as 1000001003 is a status while -1000001004 is an error.
    const struct {
        int32_t value;
        const char *name;
    } cases[] = {{0, "VK_SUCCESS"},
                 {1, "VK_NOT_READY"},
                 {2, "VK_TIMEOUT"},
                 {3, "VK_EVENT_SET"},
                 {4, "VK_EVENT_RESET"},
                 {5, "VK_INCOMPLETE"},
                 {-1, "VK_ERROR_OUT_OF_HOST_MEMORY"},
                 {-2, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
                 {-3, "VK_ERROR_INITIALIZATION_FAILED"},
                 {-4, "VK_ERROR_DEVICE_LOST"},
                 {-5, "VK_ERROR_MEMORY_MAP_FAILED"},
                 {-6, "VK_ERROR_LAYER_NOT_PRESENT"},
                 {-7, "VK_ERROR_EXTENSION_NOT_PRESENT"},
                 {-8, "VK_ERROR_FEATURE_NOT_PRESENT"},
                 {-9, "VK_ERROR_INCOMPATIBLE_DRIVER"},
                 {-10, "VK_ERROR_TOO_MANY_OBJECTS"},
                 {-11, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
                 {-12, "VK_ERROR_FRAGMENTED_POOL"},
                 {-1000000000, "VK_ERROR_SURFACE_LOST_KHR"},
                 {-1000000001, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR"},
                 {1000001003, "VK_SUBOPTIMAL_KHR"},
                 {-1000001004, "VK_ERROR_OUT_OF_DATE_KHR"},
                 {-1000003001, "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR"},
                 {-1000011001, "VK_ERROR_VALIDATION_FAILED_EXT"},
                 {-1000012000, "VK_ERROR_INVALID_SHADER_NV"},
                 {-13, "__VK_ERROR_UNKNOWN_RESULT"},         // VK_ERROR_UNKNOWN
                 {-1000069000, "__VK_ERROR_UNKNOWN_RESULT"}, // VK_ERROR_OUT_OF_POOL_MEMORY
                 {-1000012001, "__VK_ERROR_UNKNOWN_RESULT"}, // a private code's neighbour
                 {6, "__VK_ERROR_UNKNOWN_RESULT"}};
    for (const auto &c : cases)
        EXPECT_STREQ(__vkiGetResultString(static_cast<VkResult>(c.value)), c.name) << c.value;
}

// The dump, line by line, against od's 25-byte lines of the same bytes
// (upper-cased, each byte "XX "), between the two frame lines.
std::vector<std::string> odReference(const std::vector<unsigned char> &bytes) {
    // The process id keeps tests running in parallel from writing to each other's file.
    const std::string path =
        ::testing::TempDir() + "trace_dump" + std::to_string(getpid()) + ".bin";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before od opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::vector<std::string> lines;
    // -An leaves out the offsets, -v keeps repeated lines from being folded into "*", -tx1 prints
    // single bytes in hex and -w25 puts 25 on a line. If od cannot be started the list stays empty
    // and the comparison fails.
    FILE *p = popen(("od -An -v -tx1 -w25 " + path).c_str(), "r");
    char buf[256];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
        std::string line;
        for (const char *s = buf; *s != '\0' && *s != '\n'; ++s) {
            if (*s == ' ')
                continue;
            line += static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
            // Two digits are followed by one space, so a length of 2, 5, 8 and so on marks a
            // finished byte. From " a1 c6" the line grows to "A1", "A1 ", "A1 C", "A1 C6", "A1 C6
            // ". The trailing space stays, as the dump has one too.
            if (line.size() % 3 == 2)
                line += ' ';
        }
        lines.push_back(line + "\n");
    }
    if (p != nullptr)
        pclose(p);
    std::remove(path.c_str());
    return lines;
}

// Compiles a small compute shader with glslangValidator, which must be on the PATH, and returns
// the module's bytes. If the compiler fails, the expectation here reports it and the caller's size
// check ends the test.
std::vector<unsigned char> glslangModule() {
    const std::string dir = ::testing::TempDir() + "trace" + std::to_string(getpid()) + "_";
    std::ofstream(dir + "trace.comp") << "#version 450\nlayout(local_size_x = 8) in;\n"
                                         "layout(binding = 0) buffer B { uint v[]; };\n"
                                         "void main() { v[gl_GlobalInvocationID.x] *= 3u; }\n";
    const std::string cmd =
        "glslangValidator -V -o " + dir + "trace.spv " + dir + "trace.comp > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir + "trace.spv", std::ios::binary);
    // Stream buffer iterators take the bytes raw; formatted reading would skip those that look
    // like white space.
    std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
    std::remove((dir + "trace.spv").c_str());
    std::remove((dir + "trace.comp").c_str());
    return bytes;
}

// The parameter is the number of bytes to dump, or a negative value for a compiled module.
class ShaderDump : public TraceLayer, public ::testing::WithParamInterface<int> {};

TEST_P(ShaderDump, MatchesOd) {
    std::vector<unsigned char> bytes;
    if (GetParam() < 0) {
        bytes = glslangModule();
        ASSERT_GT(bytes.size(), 100u);
    } else {
        // Gives A1, C6, EB, 10 and so on, modulo 256. No value repeats within 50 bytes, so a lost
        // or swapped byte shows, and the first is above 7F, which would reveal sign extension in
        // the hex output.
        for (int i = 0; i < GetParam(); ++i)
            bytes.push_back(static_cast<unsigned char>(i * 37 + 0xA1));
    }
    // Rounds up to whole words and adds a spare: 25 bytes give 7 + 1 words, 0 bytes give 1. The
    // spare keeps the pointer valid for size 0, so that case differs from the null one below.
    std::vector<uint32_t> words((bytes.size() + 3) / 4 + 1);
    if (!bytes.empty())
        std::memcpy(words.data(), bytes.data(), bytes.size());
    __vkLogShaderStrings(bytes.size(), words.data());
    std::vector<std::string> expected{
        fmt("#### SPIRV Size: %u ####\n", static_cast<unsigned>(bytes.size()))};
    if (!bytes.empty()) {
        const std::vector<std::string> od = odReference(bytes);
        expected.insert(expected.end(), od.begin(), od.end());
    }
    expected.push_back("####\n");
    EXPECT_EQ(prints(), expected);
    if (GetParam() < 0) {
        // Twelve characters are four bytes of the first dumped line. This pins the byte order
        // without relying on od.
        EXPECT_EQ(prints()[1].substr(0, 12), "03 02 23 07 ")
            << "the magic number, lowest byte first";
    }
}

// 1 is a part line, 25 exactly one full line, 26 a full line and one byte over, and 50 two full
// lines with no empty third. 0 leaves just the frame lines.
INSTANTIATE_TEST_SUITE_P(Sizes, ShaderDump, ::testing::Values(0, 1, 25, 26, 50, -1),
                         [](const ::testing::TestParamInfo<int> &i) {
                             // A test name cannot contain a minus sign, so the negative parameter
                             // gets a word instead.
                             return i.param < 0 ? std::string("glslang")
                                                : "b" + std::to_string(i.param);
                         });

TEST_F(TraceLayer, NullCodeDumpsNoBytes) {
    // The header still gives the size it was told, 12, although there are no bytes to follow it.
    __vkLogShaderStrings(12, nullptr);
    EXPECT_EQ(prints(), (std::vector<std::string>{"#### SPIRV Size: 12 ####\n", "####\n"}));
}

TEST_F(TraceLayer, CreateShaderModuleDumpsBetweenCallAndResult) {
    // Two words make 8 bytes and therefore a single dump line. Each word comes out lowest byte
    // first, so 0x00010300 reads 00 03 01 00.
    const uint32_t code[2] = {0x07230203u, 0x00010300u};
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = sizeof code;
    ci.pCode = code;
    VkShaderModule m = VK_NULL_HANDLE;
    const VkResult r = vkCreateShaderModule(o.device, &ci, nullptr, &m);
    const std::vector<std::string> p = prints();
    // Call, header, one line of bytes, footer, result. Stops here on another count, since the
    // lines below index all five.
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0], fmt("(tid=%p): vkCreateShaderModule(%p, %p, %p)", tid(), h(o.device), h(&ci),
                        nullptr));
    EXPECT_EQ(p[1], "#### SPIRV Size: 8 ####\n");
    EXPECT_EQ(p[2], "03 02 23 07 00 03 01 00 \n");
    EXPECT_EQ(p[3], "####\n");
    EXPECT_EQ(p[4], fmt(" ==> %s (shaderModule=%p)\n", resultName(r).c_str(), h(m)));
    // Creation may succeed or fail; the result line above is built from whichever happened. The
    // module is destroyed here, before TearDown destroys the device, and its own prints are not in
    // the copy taken earlier.
    if (r == VK_SUCCESS)
        vkDestroyShaderModule(o.device, m, nullptr);
}

} // namespace
