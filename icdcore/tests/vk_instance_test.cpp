// Instances: layer and extension checks, classification, GPU discovery,
// switches, multi-GPU mode, enumerations and teardown.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "icd_test_util.h"
#include "vk_object.h"
#include "vk_physical_device_queries.h"
#include "tsc_privdata.h"

namespace {

using icdtest::CountingAllocator;

// Fixture for the instance tests. Several of them write environment variables and then create an
// instance to see which settings it picked up, so a value left over from one test would change the
// mode or flags another test expects.
class Instance : public icdtest::StandInTest {
  protected:
    // The environment belongs to the process and outlives a single test. The multi-GPU test, for
    // example, ends with TLM_MGPU_AFFINITY still set to "1:9". The variables are removed before
    // the base set-up runs, so no later step can see an old value.
    void SetUp() override {
        for (const char *v : {"TLM_ENABLE_DUAL16", "TLM_USE_CONSTREG_FOR_UBO", "TLM_MGPU_AFFINITY",
                              "TLM_VK_USE_MULTI_DEVICE"})
            unsetenv(v);
        StandInTest::SetUp();
    }
};

// The name is a std::string rather than a literal pointer so that the length limits can be tested
// with generated strings of 1024 and 1025 characters.
struct LayerCase {
    std::string name;
    bool valid;
};

// Checks the name rules directly, without the fixture, because no instance is involved. The
// accepted byte lengths run from 2 to 1024, and the multi-byte cases show that the sequence
// lengths matter as well as the byte count.
TEST(LayerNames, ValidityRules) {
    // Two literals are split in the middle because a hex escape takes in as many hex digits as
    // follow it: "\xFFab" would be read as one oversized escape instead of the byte FF followed by
    // the letters a and b.
    const LayerCase cases[] = {
        {"VK_LAYER_KHRONOS_validation", true},
        {"ab", true},
        {"X", false}, // one character
        {"", false},
        {std::string(1024, 'a'), true},
        {std::string(1025, 'a'), false},
        {"layer(1)", false}, // ends with ')'
        {"ab\xFE", false},
        {"\xFF"
         "ab",
         false},
        {"a\x80", false},        // continuation byte without lead
        {"a\xC3", false},        // two-byte sequence cut off
        {"\xC3\xA9", true},      // one two-byte character
        {"a\xE2\x82\xAC", true}, // 'a' then a three-byte character
        {"\xE2\x82\xAC", false}, // three-byte only
        {"\xE2\x82\xAC"
         "a",
         false},                      // single byte only at the end
        {"a\xE2\x82", false},         // three-byte sequence cut off
        {"a\xF0\x9F\x98\x80", false}, // four-byte sequences are not accepted
    };
    for (const LayerCase &c : cases)
        EXPECT_EQ(__vki_IsValidLayerName(c.name.c_str()), c.valid ? 1 : 0) << c.name;
}

TEST_F(Instance, BadLayerOrExtensionFailsBeforeAnyAllocation) {
    CountingAllocator alloc;
    const char *badLayer[] = {"VK_LAYER_ok", "X"};
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    // The first name is well formed and the second is one character long, so the check has to go
    // past the first entry to find the bad one.
    ci.enabledLayerCount = 2;
    ci.ppEnabledLayerNames = badLayer;
    VkInstance inst = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreateInstance(&ci, &alloc.callbacks, &inst), VK_ERROR_LAYER_NOT_PRESENT);
    // A well-formed layer name passes here although layer enumeration reports none. The next error
    // can therefore come only from the extension list.
    const char *goodLayer[] = {"VK_LAYER_ok"};
    ci.enabledLayerCount = 1;
    ci.ppEnabledLayerNames = goodLayer;
    const char *ext[] = {"VK_KHR_xcb_surface"};
    ci.enabledExtensionCount = 1;
    ci.ppEnabledExtensionNames = ext;
    EXPECT_EQ(__vk_CreateInstance(&ci, &alloc.callbacks, &inst), VK_ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_EQ(alloc.calls, 0);
    EXPECT_EQ(kal_gpu_testctl_request_count(), 0u);
    // A list of four known extensions is accepted. The earlier layer name is still in the create
    // info, so both lists pass together.
    const char *known[] = {"VK_KHR_get_physical_device_properties2", "VK_EXT_debug_report",
                           "VK_KHR_surface", "VK_KHR_display"};
    ci.enabledExtensionCount = 4;
    ci.ppEnabledExtensionNames = known;
    ASSERT_EQ(__vk_CreateInstance(&ci, &alloc.callbacks, &inst), VK_SUCCESS);
    __vk_DestroyInstance(inst, &alloc.callbacks);
    EXPECT_EQ(alloc.live, 0);
}

// The strings given to one creation and the ids expected from them. A null engine name means the
// application left that field empty, and the id is then 0.
struct IdCase {
    const char *app, *engine, *process;
    uint32_t appId, engineId, processId;
};

// Matching is by substring: "My PhotonRacer HD" gives 117 although the pattern is surrounded by
// other text. Application and engine names share patterns, since "Quillmark" gives 134 in either
// field.
TEST_F(Instance, ApplicationEngineAndProcessIds) {
    const IdCase cases[] = {
        {"ScenicBench", nullptr, "other", 50, 0, 0},
        {"My PhotonRacer HD", "DeltaEngine 4", "vk-conformance-run", 117, 135, 136},
        {"RetroPlay", "Quillmark", "launcher3", 87, 134, 120},
        {"Quillmark", nullptr, "x", 134, 0, 0},
        {"ScenicBench PhotonRacer", nullptr, "x", 50, 0, 0}, // first pattern in order wins
        {"scenicbench", nullptr, "x", 0, 0, 0},              // case matters
        {"", "", "", 0, 0, 0},
    };
    for (const IdCase &c : cases) {
        // The process name must be set before creation, because that is when the three ids are
        // worked out and stored in the instance.
        kal_gpu_testctl_set_process_name(c.process);
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = c.app;
        app.pEngineName = c.engine;
        app.apiVersion = VK_API_VERSION_1_3;
        app.applicationVersion = 7;
        app.engineVersion = 9;
        VkInstance i = createInstance(&app);
        ASSERT_NE(i, VK_NULL_HANDLE);
        EXPECT_EQ(object(i)->applicationId, c.appId) << c.app;
        EXPECT_EQ(object(i)->engineId, c.engineId) << c.app;
        EXPECT_EQ(object(i)->processId, c.processId) << c.app;
        EXPECT_STREQ(object(i)->applicationName, c.app);
        EXPECT_EQ(object(i)->apiVersion, VK_API_VERSION_1_3);
        EXPECT_EQ(object(i)->applicationVersion, 7u);
        EXPECT_EQ(object(i)->engineVersion, 9u);
        __vk_DestroyInstance(i, nullptr);
    }
}

// The process name is one that gives id 120 in the previous test. Here the id stays 0 and the
// service is called zero times, so the lookup is skipped altogether, not merely ignored.
TEST_F(Instance, WithoutApplicationInfoNoIdAndNoProcessName) {
    kal_gpu_testctl_set_process_name("launcher3");
    VkInstance i = createInstance(nullptr);
    EXPECT_EQ(object(i)->applicationId, 0u);
    EXPECT_EQ(object(i)->engineId, 0u);
    EXPECT_EQ(object(i)->processId, 0u);
    EXPECT_EQ(kal_gpu_testctl_service_calls(KAL_GPU_SVC_PROCESS_NAME), 0u);
    __vk_DestroyInstance(i, nullptr);
}

// Of 400 characters, 255 remain. Building a std::string from the field stops at the first zero
// byte, so the comparison also proves that the shortened name is still terminated.
TEST_F(Instance, LongNamesAreCutToTheField) {
    const std::string longName(400, 'n');
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = longName.c_str();
    app.pEngineName = longName.c_str();
    VkInstance i = createInstance(&app);
    EXPECT_EQ(std::string(object(i)->applicationName), std::string(255, 'n'));
    EXPECT_EQ(std::string(object(i)->engineName), std::string(255, 'n'));
    __vk_DestroyInstance(i, nullptr);
}

struct SwitchCase {
    const char *value;
    uint32_t flag;
};

// The whole value has to be "1". The value "11" begins with the right character and still gives 0,
// so a prefix test or a numeric non-zero test would fail here.
TEST_F(Instance, SwitchesNeedExactlyOne) {
    const SwitchCase cases[] = {{"1", 1}, {"11", 0}, {"true", 0}, {"0", 0}, {"", 0}, {nullptr, 0}};
    for (const SwitchCase &c : cases) {
        if (c.value) {
            setenv("TLM_ENABLE_DUAL16", c.value, 1);
            setenv("TLM_USE_CONSTREG_FOR_UBO", c.value, 1);
        } else {
            unsetenv("TLM_ENABLE_DUAL16");
            unsetenv("TLM_USE_CONSTREG_FOR_UBO");
        }
        VkInstance i = createInstance();
        EXPECT_EQ(object(i)->dual16, c.flag) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(object(i)->useConstRegForUbo, c.flag);
        __vk_DestroyInstance(i, nullptr);
    }
}

// The expected mode and core follow from the GPU count and the two variables. A null string means
// the variable is unset, which is a different case from being set to "0".
struct MgpuCase {
    uint32_t gpus;
    const char *affinity, *multiDevice;
    uint32_t mode, core;
    bool warning;
};

// The expected modes are 3 for one GPU, 1 for several without a setting, 2 for an affinity
// starting with "1:", and 4 for multi-device. With "1:1" and "1" together, affinity wins with mode
// 2 and core 1, plus a warning. With "0" and "1" there is no conflict, so the mode is 4 and
// nothing is printed.
TEST_F(Instance, MultiGpuMode) {
    const MgpuCase cases[] = {
        {1, nullptr, nullptr, 3, 0, false},
        {1, "1:1", "1", 3, 0, false}, // one GPU: both ignored
        {2, nullptr, nullptr, 1, 0, false},
        {2, "1:1", nullptr, 2, 1, false},
        {2, "1:1", "1", 2, 1, true},
        {2, nullptr, "1", 4, 0, false},
        {2, "0", "1", 4, 0, false},
        {2, "0", nullptr, 1, 0, false},
        {2, "2:1", nullptr, 1, 0, false}, // neither "1:" nor "0": unchanged
        {2, nullptr, "0", 1, 0, false},
        {3, "1:9", nullptr, 2, 0, false}, // core beyond the GPUs: core 0
    };
    for (const MgpuCase &c : cases) {
        // The count has to be in place before creation, since the instance discovers its GPUs
        // there and chooses the mode from their number.
        kal_gpu_testctl_set_gpu_count(c.gpus);
        if (c.affinity)
            setenv("TLM_MGPU_AFFINITY", c.affinity, 1);
        else
            unsetenv("TLM_MGPU_AFFINITY");
        if (c.multiDevice)
            setenv("TLM_VK_USE_MULTI_DEVICE", c.multiDevice, 1);
        else
            unsetenv("TLM_VK_USE_MULTI_DEVICE");
        // Drops the output of earlier cases, so the lines counted below come from this creation
        // alone.
        kal_testctl_clear_printed();
        VkInstance i = createInstance();
        SCOPED_TRACE(testing::Message() << c.gpus << " " << (c.affinity ? c.affinity : "-") << " "
                                        << (c.multiDevice ? c.multiDevice : "-"));
        EXPECT_EQ(object(i)->gpuCount, c.gpus);
        EXPECT_EQ(object(i)->multiGpuMode, c.mode);
        EXPECT_EQ(object(i)->affinityCore, c.core);
        const auto lines = printed();
        if (c.warning) {
            // This is an ASSERT because the next line reads lines[0], which must not happen on an
            // empty list.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "TLM Warning: cannot set TLM_VK_USE_MULTI_DEVICE and "
                                "TLM_MGPU_AFFINITY concurrently!");
        } else {
            EXPECT_TRUE(lines.empty());
        }
        __vk_DestroyInstance(i, nullptr);
    }
}

// Checks both directions of discovery: what the instance keeps from the replies, and what it sent
// to get them. The request for command 0 comes first and the one for 0x20 second.
TEST_F(Instance, GpuListAndCoreRecordsAreCopied) {
    kal_gpu_testctl_set_gpu_count(2);
    VkInstance i = createInstance();
    EXPECT_EQ(object(i)->gpuCount, 2u); // the 2D core is not a GPU
    EXPECT_EQ(object(i)->gpuIds[1], 1u);
    EXPECT_EQ(object(i)->coreRecordCount, 2u);
    uint32_t model;
    // The model is copied out with memcpy, so the record needs no particular type or alignment.
    std::memcpy(&model, object(i)->coreRecords[1] + 4, 4);
    EXPECT_EQ(model, QX_CHIP_MODEL_M1);
    // The two requests, with the sizes and fields the kernel expects.
    kal_gpu_request r0{}, r1{};
    ASSERT_EQ(kal_gpu_testctl_request(0, &r0), 0);
    ASSERT_EQ(kal_gpu_testctl_request(1, &r1), 0);
    EXPECT_EQ(r0.command, 0u);
    EXPECT_EQ(r0.hardwareType, 2u);
    EXPECT_EQ(r0.inSize, 40u);
    EXPECT_EQ(r0.outSize, 380u);
    EXPECT_EQ(r1.command, 0x20u);
    EXPECT_EQ(r1.outSize, 368u);
    uint8_t in[40];
    kal_gpu_testctl_request_bytes(1, in, sizeof in);
    EXPECT_EQ(in[24], 1) << "fixed flag";
    __vk_DestroyInstance(i, nullptr);
}

// Counts in a reply must not be used as loop limits unchecked, because the instance has fixed
// room: 4 GPU ids and 8 core records. The loop below sets 84 words, from offset 44 to 376, so that
// the GPU limit is reached by real entries and not just by the claimed count.
TEST_F(Instance, HostileRepliesAreClamped) {
    // A reply claiming 1000 GPU entries, every one a GPU, and 1000 core records.
    kal_gpu_testctl_patch_reply(0, 40, 1000);
    for (uint32_t o = 44; o < 380; o += 4)
        kal_gpu_testctl_patch_reply(0, o, 1);
    kal_gpu_testctl_patch_reply(0x20, 44, 1000);
    VkInstance i = createInstance();
    ASSERT_NE(i, VK_NULL_HANDLE);
    EXPECT_EQ(object(i)->gpuCount, 4u);
    EXPECT_EQ(object(i)->coreRecordCount, 8u);
    __vk_DestroyInstance(i, nullptr);
}

struct FailureCase {
    uint32_t command;
    int32_t status;
    int inRecord;
    VkResult expected;
};

// Status -3 becomes the host-memory error for both commands, while -7 and -1 become device lost.
// Command 0x20 fails after command 0 has succeeded, so its cases also cover undoing a half-built
// instance.
TEST_F(Instance, KernelFailuresAreMappedAndFreeTheInstance) {
    const FailureCase cases[] = {
        {0, -3, 0, VK_ERROR_OUT_OF_HOST_MEMORY},
        {0, -7, 0, VK_ERROR_DEVICE_LOST},
        {0x20, -3, 1, VK_ERROR_OUT_OF_HOST_MEMORY},
        {0x20, -1, 1, VK_ERROR_DEVICE_LOST},
    };
    for (const FailureCase &c : cases) {
        CountingAllocator alloc;
        // Clears the failure set up by the previous case before the next is installed.
        kal_gpu_testctl_reset();
        kal_gpu_testctl_fail_request(c.command, 1, c.status, 0, c.inRecord);
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        VkInstance inst = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateInstance(&ci, &alloc.callbacks, &inst), c.expected);
        // A failed creation must leave no trace: the handle stays null, the block is returned
        // through the same callbacks, and the global list stays empty.
        EXPECT_EQ(inst, VK_NULL_HANDLE);
        EXPECT_EQ(alloc.live, 0);
        EXPECT_EQ(__vkInstanceList, nullptr);
    }
    CountingAllocator alloc;
    // Makes the first allocation fail, so creation ends with the host-memory error for a reason
    // that does not involve the kernel.
    alloc.failAt = 1;
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    VkInstance inst = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreateInstance(&ci, &alloc.callbacks, &inst), VK_ERROR_OUT_OF_HOST_MEMORY);
}

// Follows the memory and the other resources through a whole lifetime. Counts from the default
// allocator are compared with a starting value, so blocks that already existed do not disturb the
// result.
TEST_F(Instance, AllocationGoesThroughTheApplicationsCallbacks) {
    CountingAllocator alloc;
    const int64_t blocks = kal_testctl_live_blocks();
    VkInstance i = createInstance(nullptr, &alloc.callbacks);
    EXPECT_EQ(alloc.live, 1);
    EXPECT_EQ(alloc.scopes[0], VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks) << "nothing from the default allocator";
    // The usual two calls, first for the count and then for the handles. They bring the physical
    // devices into use, so that destruction has their mutexes and private data to release as well.
    uint32_t n = 0;
    ASSERT_EQ(__vk_EnumeratePhysicalDevices(i, &n, nullptr), VK_SUCCESS);
    VkPhysicalDevice pd[2];
    ASSERT_EQ(__vk_EnumeratePhysicalDevices(i, &n, pd), VK_SUCCESS);
    __vk_DestroyInstance(i, &alloc.callbacks);
    EXPECT_EQ(alloc.live, 0);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks);
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 0) << "global and physical-device mutexes deleted";
    EXPECT_EQ(tsc_testctl_live_private_data(), 0);
    EXPECT_EQ(__vkGlobalMutex, nullptr);
}

// With null callbacks the instance takes exactly one block from the default allocator and gives it
// back on destruction.
TEST_F(Instance, DefaultAllocatorUsesTheAbstractionLibrary) {
    const int64_t blocks = kal_testctl_live_blocks();
    VkInstance i = createInstance();
    EXPECT_EQ(kal_testctl_live_blocks(), blocks + 1);
    __vk_DestroyInstance(i, nullptr);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks);
}

// New instances go to the head of the list, so b points to a. Destroying a removes the tail and
// must leave both the head and the global mutex in place for b.
TEST_F(Instance, ListAndGlobalMutexLiveUntilTheLastInstance) {
    VkInstance a = createInstance();
    VkInstance b = createInstance();
    EXPECT_EQ(__vkInstanceList, object(b));
    EXPECT_EQ(object(b)->next, object(a));
    __vk_DestroyInstance(a, nullptr);
    EXPECT_EQ(__vkInstanceList, object(b));
    EXPECT_NE(__vkGlobalMutex, nullptr);
    // An instance that is not in the list is left alone.
    __vkInstance stranger{};
    // The tag is made valid so that a tag check alone would accept this object. It has to be
    // refused because it is not in the list; it lives on the stack, so freeing it would be an
    // error.
    stranger.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_INSTANCE;
    __vk_DestroyInstance(reinterpret_cast<VkInstance>(&stranger), nullptr);
    EXPECT_EQ(__vkInstanceList, object(b));
    __vk_DestroyInstance(b, nullptr);
    EXPECT_EQ(__vkInstanceList, nullptr);
    EXPECT_EQ(__vkGlobalMutex, nullptr);
    VkInstance c = createInstance(); // globals come back
    EXPECT_NE(__vkGlobalMutex, nullptr);
    __vk_DestroyInstance(c, nullptr);
}

TEST_F(Instance, Enumerations) {
    // Starts at 99 so that the zero below must have been written by the call.
    uint32_t n = 99;
    EXPECT_EQ(__vk_EnumerateInstanceLayerProperties(&n, nullptr), VK_SUCCESS);
    EXPECT_EQ(n, 0u);
    // The seven of the table and VK_KHR_surface after them.
    EXPECT_EQ(__vk_EnumerateInstanceExtensionProperties(nullptr, &n, nullptr), VK_SUCCESS);
    // Nine in total: indices 0 to 6, then VK_KHR_surface at 7 and VK_KHR_android_surface at 8, as
    // the checks below confirm.
    EXPECT_EQ(n, 9u);
    VkExtensionProperties props[10] = {};
    // Room for three of nine: the call fills three, leaves the count at 3 and reports
    // VK_INCOMPLETE. The array starts zeroed, so an empty name at index 3 shows that nothing was
    // written past the given capacity.
    n = 3;
    EXPECT_EQ(__vk_EnumerateInstanceExtensionProperties("ignored", &n, props), VK_INCOMPLETE);
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(props[2].extensionName, "VK_KHR_external_memory_capabilities");
    EXPECT_EQ(props[3].extensionName[0], '\0');
    // With more room than needed, the count is lowered from 10 to 9 and the last entry stays
    // untouched.
    n = 10;
    EXPECT_EQ(__vk_EnumerateInstanceExtensionProperties(nullptr, &n, props), VK_SUCCESS);
    EXPECT_EQ(n, 9u);
    EXPECT_STREQ(props[0].extensionName, "VK_EXT_debug_report");
    EXPECT_EQ(props[0].specVersion, 10u);
    EXPECT_STREQ(props[5].extensionName, "VK_KHR_get_physical_device_properties2");
    EXPECT_EQ(props[5].specVersion, 2u);
    EXPECT_STREQ(props[6].extensionName, "VK_KHR_display");
    EXPECT_EQ(props[6].specVersion, 23u);
    EXPECT_STREQ(props[7].extensionName, "VK_KHR_surface");
    EXPECT_EQ(props[7].specVersion, 25u);
    EXPECT_STREQ(props[8].extensionName, "VK_KHR_android_surface");
    EXPECT_EQ(props[8].specVersion, 6u);
    EXPECT_EQ(props[9].extensionName[0], '\0');
    // A listed extension gives 1 and an unknown one gives -1, the same name that makes instance
    // creation fail above.
    EXPECT_EQ(__vki_InstanceExtensionState("VK_KHR_display"), 1);
    EXPECT_EQ(__vki_InstanceExtensionState("VK_EXT_debug_report"), 1);
    EXPECT_EQ(__vki_InstanceExtensionState("VK_KHR_xcb_surface"), -1);
    uint32_t v = 0;
    EXPECT_EQ(__vk_EnumerateInstanceVersion(&v), VK_SUCCESS);
    // This is version 1.3.0 in Vulkan's packing: 1 shifted left by 22 is 0x400000, and 3 shifted
    // left by 12 is 0x3000.
    EXPECT_EQ(v, 0x00403000u);
}

// Builds the display objects by hand and attaches them to a physical device, then expects
// destroying the instance to release the whole tree.
TEST_F(Instance, DestroyReleasesDisplaysModesAndPlanes) {
    CountingAllocator alloc;
    VkInstance i = createInstance(nullptr, &alloc.callbacks);
    uint32_t n = 1;
    VkPhysicalDevice handle = VK_NULL_HANDLE;
    // There is room for one handle, so the call may return VK_INCOMPLETE if more devices exist.
    // That code is positive, whereas Vulkan errors are negative, so the comparison accepts both
    // good outcomes.
    ASSERT_GE(__vk_EnumeratePhysicalDevices(i, &n, &handle), VK_SUCCESS);
    __vkPhysicalDevice *pd = reinterpret_cast<__vkPhysicalDevice *>(handle);
    // The blocks must come from the instance's own allocator, because destruction gives them back
    // through it. The reference points into the instance and must not be used after that.
    const VkAllocationCallbacks &a = object(i)->allocator;
    // Blocks are zeroed, so the counts start at 0 and unused pointers are null before anything is
    // attached.
    auto make = [&](size_t size) {
        void *p = a.pfnAllocation(a.pUserData, size, 8, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
        std::memset(p, 0, size);
        return p;
    };
    // One display with two modes and one plane that keeps a device open and
    // memory mapped, as display enumeration leaves them.
    auto *display = static_cast<__vkDisplay *>(make(sizeof(__vkDisplay)));
    for (int m = 0; m < 2; ++m) {
        auto *mode = static_cast<__vkDisplayMode *>(make(sizeof(__vkDisplayMode)));
        mode->display = display;
        // The count serves as the next free index and is raised in the same step, so entries stay
        // packed from 0.
        display->modes[display->modeCount++] = mode;
    }
    auto *plane = static_cast<__vkDisplayPlane *>(make(sizeof(__vkDisplayPlane)));
    // A real descriptor is needed, because the test later asks the system whether it has been
    // closed.
    plane->fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(plane->fd, 0);
    // Kept in a local variable because the plane's memory is gone by the time the descriptor is
    // checked.
    const int fd = plane->fd;
    plane->mappingLength = 8192;
    plane->mapping = mmap(nullptr, plane->mappingLength, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(plane->mapping, MAP_FAILED);
    // The plane is entered both here and in the physical device's list below. It is still one
    // block, so teardown must free it once although two paths lead to it.
    display->planes[display->planeCount++] = plane;
    pd->displays[pd->displayCount++] = display;
    pd->planes[pd->planeCount++] = plane;
    // The instance, one display, two modes and one plane make five blocks.
    EXPECT_EQ(alloc.live, 5);

    __vk_DestroyInstance(i, &alloc.callbacks);
    EXPECT_EQ(alloc.live, 0);
    // F_GETFD returns -1 for a descriptor that is no longer open. Nothing in this test opens
    // another file after the destruction, which could have reused the number.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the plane's device is closed";
}

} // namespace
