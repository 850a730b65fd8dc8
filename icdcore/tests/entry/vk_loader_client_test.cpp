// A client of the real Vulkan loader: the loader loads this build's driver
// through its manifest (VK_DRIVER_FILES), and the client creates an
// instance, enumerates and queries the physical device with pNext chains
// (the loader adds structures of its own), destroys the instance, and
// checks that nothing the driver made is left alive.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu.h"
#include "kal_gpu_testctl.h"
#include "kal_request_cores.h"
#include "loader_device_group.h"
#include "kal_testctl.h"

namespace {

// Callbacks handed to Vulkan that allocate from the C heap and keep a count of blocks not yet
// freed. A test passes the same object to the create and the destroy call, then expects live to be
// back at 0.
struct CountingAllocator {
    // Blocks handed out and not yet freed. A new block adds one, a free of a non-null block takes
    // one away, and a reallocation that moves a block leaves the count as it was.
    int64_t live = 0;
    VkAllocationCallbacks callbacks{};
    CountingAllocator() {
        // The lambdas capture nothing, so that they convert to plain function pointers, and they
        // reach the counter through this pointer. The object must therefore stay at one address
        // while Vulkan may still call it: a copy would go on counting into the original.
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void *user, size_t size, size_t align,
                                     VkSystemAllocationScope) -> void * {
            // Alignments below 16 are raised to 16 and the size is rounded up to a multiple of 16.
            // A request of 20 bytes with alignment 8 becomes 32 bytes with alignment 16.
            void *p = std::aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~size_t(15));
            // A failed allocation returns null to the caller and is not counted, since no free
            // will follow for it.
            if (p != nullptr)
                ++static_cast<CountingAllocator *>(user)->live;
            return p;
        };
        callbacks.pfnReallocation = [](void *user, void *old, size_t size, size_t align,
                                       VkSystemAllocationScope) -> void * {
            auto *self = static_cast<CountingAllocator *>(user);
            // A size of zero means free in the Vulkan allocation rules. With a null old pointer as
            // well there is nothing to free, so the count must not move.
            if (size == 0) {
                if (old != nullptr)
                    --self->live;
                std::free(old);
                return nullptr;
            }
            void *p = std::aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~size_t(15));
            // On failure the old block stays valid and counted, and it still belongs to the
            // caller.
            if (p == nullptr)
                return nullptr;
            if (old != nullptr) {
                std::memcpy(p, old,
                            size); // the loader only grows blocks it made with this size or less
                std::free(old);
            } else {
                // With no old block this is a plain allocation, so it counts as a new one. In the
                // other branch one block replaces another and the count stays.
                ++self->live;
            }
            return p;
        };
        callbacks.pfnFree = [](void *user, void *p) {
            // Vulkan may pass null to the free callback. Counting it would push live below the
            // real number and could hide a leak of one block.
            if (p == nullptr)
                return;
            --static_cast<CountingAllocator *>(user)->live;
            std::free(p);
        };
    }
};

// Opens the loader afresh for each test and holds its single entry point, gipa. Every other
// command is fetched by name through get, so the tests link to no Vulkan function directly.
class LoaderClient : public ::testing::Test {
  protected:
    void *loader = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;

    void SetUp() override {
        // The test controls are reset before the loader is opened, so that the driver starts from
        // them and not from what an earlier test set.
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        kal_testctl_capture_print(1);
        // RTLD_LOCAL keeps the loader's symbols out of the global scope. They are reached through
        // dlsym and vkGetInstanceProcAddr only.
        loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(loader, nullptr) << dlerror();
        gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
        ASSERT_NE(gipa, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp has failed, so the loader may never have
        // been opened.
        if (loader != nullptr)
            dlclose(loader);
    }

    // Looks up a command and casts it to the given function type. Without an instance the loader
    // answers only for global commands such as vkCreateInstance. A missing name records a failure
    // but is still returned as null, because a fatal assertion cannot be used in a function that
    // returns a value.
    template <typename F> F get(VkInstance instance, const char *name) {
        F f = reinterpret_cast<F>(gipa(instance, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    /* The instance's one physical-device group. */
    VkPhysicalDeviceGroupProperties onlyGroup(VkInstance instance) {
        auto groups =
            get<PFN_vkEnumeratePhysicalDeviceGroups>(instance, "vkEnumeratePhysicalDeviceGroups");
        VkPhysicalDeviceGroupProperties group{};
        group.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GROUP_PROPERTIES;
        uint32_t count = 0;
        EXPECT_EQ(groups(instance, &count, nullptr), VK_SUCCESS);
        EXPECT_EQ(count, 1u);
        // The count is an input on the second call: it gives the room in the array. It is set to 1
        // again to match the single structure, whatever the first call reported. With more groups
        // than that the call would return VK_INCOMPLETE and fail the check.
        count = 1;
        EXPECT_EQ(groups(instance, &count, &group), VK_SUCCESS);
        return group;
    }
};

TEST_F(LoaderClient, InstanceAndPhysicalDeviceQueriesLeaveNothingAlive) {
    CountingAllocator allocator;
    auto enumerateVersion =
        get<PFN_vkEnumerateInstanceVersion>(VK_NULL_HANDLE, "vkEnumerateInstanceVersion");
    uint32_t version = 0;
    ASSERT_EQ(enumerateVersion(&version), VK_SUCCESS);
    EXPECT_GE(version, VK_MAKE_API_VERSION(0, 1, 3, 0));

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "loader client";
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    auto createInstance = get<PFN_vkCreateInstance>(VK_NULL_HANDLE, "vkCreateInstance");
    VkInstance instance = VK_NULL_HANDLE;
    // The instance is created with the counting callbacks, so the zero check at the end covers the
    // blocks that are taken through them for the instance.
    ASSERT_EQ(createInstance(&ci, &allocator.callbacks, &instance), VK_SUCCESS);

    auto enumerate = get<PFN_vkEnumeratePhysicalDevices>(instance, "vkEnumeratePhysicalDevices");
    uint32_t count = 0;
    ASSERT_EQ(enumerate(instance, &count, nullptr), VK_SUCCESS);
    ASSERT_EQ(count, 1u);
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    // The count is still 1 from the query above, which is exactly the room that pd offers.
    ASSERT_EQ(enumerate(instance, &count, &pd), VK_SUCCESS);

    // Properties with a chain that also holds a structure the driver does not know.
    VkPhysicalDeviceDriverProperties driver{};
    driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    VkPhysicalDevicePCIBusInfoPropertiesEXT unknown{};
    unknown.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT;
    unknown.pciBus = 0x5A5A;
    // The chain runs props, v13, v12, unknown, driver. The driver properties sit behind the
    // structure that is not known, so they are filled only if the walk steps over it and goes on
    // to the end.
    unknown.pNext = &driver;
    VkPhysicalDeviceVulkan12Properties v12{};
    v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
    v12.pNext = &unknown;
    VkPhysicalDeviceVulkan13Properties v13{};
    v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES;
    v13.pNext = &v12;
    VkPhysicalDeviceProperties2 props{};
    props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    props.pNext = &v13;
    get<PFN_vkGetPhysicalDeviceProperties2>(instance, "vkGetPhysicalDeviceProperties2")(pd, &props);
    EXPECT_EQ(props.properties.apiVersion, VK_MAKE_API_VERSION(0, 1, 3, 0));
    // The 11 characters compared include the space after the first word, so a longer word with the
    // same beginning does not pass.
    EXPECT_EQ(std::strncmp(props.properties.deviceName, "Brightfold ", 11), 0);
    EXPECT_EQ(unknown.pciBus, 0x5A5Au) << "unknown structures are skipped";
    EXPECT_EQ(unknown.pNext, &driver) << "chains stay intact";
    EXPECT_EQ(v12.pNext, &unknown);
    // The same name is asked for through two structures and must agree. The check after this one
    // is needed because two untouched structures would also agree, both holding empty names.
    EXPECT_STREQ(v12.driverName, driver.driverName);
    EXPECT_NE(driver.driverName[0], '\0');
    EXPECT_EQ(v12.framebufferIntegerColorSampleCounts, VK_SAMPLE_COUNT_1_BIT);
    // The total must be exactly sixteen blocks: a block limit of 256 bytes would call for a total
    // of 4096.
    EXPECT_EQ(v13.maxInlineUniformTotalSize, 16 * v13.maxInlineUniformBlockSize);

    VkPhysicalDeviceVulkan11Features f11{};
    f11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &f11;
    get<PFN_vkGetPhysicalDeviceFeatures2>(instance, "vkGetPhysicalDeviceFeatures2")(pd, &features);
    VkPhysicalDeviceFeatures plain{};
    get<PFN_vkGetPhysicalDeviceFeatures>(instance, "vkGetPhysicalDeviceFeatures")(pd, &plain);
    // A byte comparison is valid here because VkPhysicalDeviceFeatures holds nothing but VkBool32
    // members and so has no padding.
    EXPECT_EQ(std::memcmp(&plain, &features.features, sizeof plain), 0);
    EXPECT_EQ(f11.pNext, nullptr);

    uint32_t families = 0;
    auto qf = get<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        instance, "vkGetPhysicalDeviceQueueFamilyProperties");
    // With a null array the call only writes the number of families. That number then serves as
    // the room for the second call, which is why it must be 1 before a single structure is passed.
    qf(pd, &families, nullptr);
    ASSERT_EQ(families, 1u);
    VkQueueFamilyProperties family{};
    qf(pd, &families, &family);
    EXPECT_EQ(family.queueFlags,
              VkQueueFlags(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT));

    VkPhysicalDeviceMemoryProperties2 memory{};
    memory.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    get<PFN_vkGetPhysicalDeviceMemoryProperties2>(instance, "vkGetPhysicalDeviceMemoryProperties2")(
        pd, &memory);
    EXPECT_GE(memory.memoryProperties.memoryTypeCount, 1u);

    VkFormatProperties3 fp3{};
    fp3.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3;
    VkFormatProperties2 fp{};
    fp.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2;
    fp.pNext = &fp3;
    get<PFN_vkGetPhysicalDeviceFormatProperties2>(instance, "vkGetPhysicalDeviceFormatProperties2")(
        pd, VK_FORMAT_R8G8B8A8_UNORM, &fp);
    EXPECT_NE(fp.formatProperties.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT,
              0u);
    // The 64-bit flags repeat the old 32-bit ones in their low half, so the high half is masked
    // off before comparing. Reading storage images without a format is bit 31 of the new flags and
    // has no counterpart in the old set, so it is removed as well.
    EXPECT_EQ(fp3.optimalTilingFeatures & 0xFFFFFFFFu &
                  ~uint64_t(VK_FORMAT_FEATURE_2_STORAGE_READ_WITHOUT_FORMAT_BIT),
              fp.formatProperties.optimalTilingFeatures);

    VkPhysicalDeviceImageFormatInfo2 info{};
    info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.type = VK_IMAGE_TYPE_2D;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    VkImageFormatProperties2 ifp{};
    ifp.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
    auto imageFormat = get<PFN_vkGetPhysicalDeviceImageFormatProperties2>(
        instance, "vkGetPhysicalDeviceImageFormatProperties2");
    EXPECT_EQ(imageFormat(pd, &info, &ifp), VK_SUCCESS);
    EXPECT_GE(ifp.imageFormatProperties.maxExtent.width, 2048u);
    // Only the format changes between the two queries, so the refusal can come from nothing else.
    // The next test asks for BC compression as a device feature and expects a refusal there too.
    info.format = VK_FORMAT_BC1_RGB_UNORM_BLOCK;
    EXPECT_EQ(imageFormat(pd, &info, &ifp), VK_ERROR_FORMAT_NOT_SUPPORTED);

    auto deviceExtensions = get<PFN_vkEnumerateDeviceExtensionProperties>(
        instance, "vkEnumerateDeviceExtensionProperties");
    uint32_t extensionCount = 0;
    ASSERT_EQ(deviceExtensions(pd, nullptr, &extensionCount, nullptr), VK_SUCCESS);
    std::vector<VkExtensionProperties> extensions(extensionCount);
    ASSERT_EQ(deviceExtensions(pd, nullptr, &extensionCount, extensions.data()), VK_SUCCESS);
    bool multiview = false, memoryReport = false;
    for (const VkExtensionProperties &e : extensions) {
        // The flags gather over the whole list, so the order in which extensions are listed does
        // not matter.
        multiview |= std::strcmp(e.extensionName, "VK_KHR_multiview") == 0;
        memoryReport |= std::strcmp(e.extensionName, "VK_EXT_device_memory_report") == 0;
    }
    EXPECT_TRUE(multiview);
    EXPECT_TRUE(memoryReport) << "the device calls the report callback";

    const VkPhysicalDeviceGroupProperties group = onlyGroup(instance);
    EXPECT_EQ(group.physicalDeviceCount, 1u);
    EXPECT_EQ(group.physicalDevices[0], pd);

    // Destroyed with the callbacks it was created with, as Vulkan requires. The counters are read
    // only after this call, because the instance may hold blocks and mutexes until then.
    get<PFN_vkDestroyInstance>(instance, "vkDestroyInstance")(instance, &allocator.callbacks);
    EXPECT_EQ(allocator.live, 0) << "every block of the instance is freed";
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), 0)
        << "global and physical-device mutexes are deleted";
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
}

// A device is created only when it works: the queue it was created with is
// there, the commands the driver has are handed out and the others are NULL
// (never an entry that only fails); a request the driver cannot satisfy fails
// before anything is made.
TEST_F(LoaderClient, DeviceIsCreatedOnlyWithItsQueues) {
    CountingAllocator allocator;
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    VkInstance instance = VK_NULL_HANDLE;
    // The instance is made without callbacks, so the counting allocator sees device blocks only.
    // That lets the test expect live to be 0 while the instance still exists.
    ASSERT_EQ(
        get<PFN_vkCreateInstance>(VK_NULL_HANDLE, "vkCreateInstance")(&ci, nullptr, &instance),
        VK_SUCCESS);
    // Skips the count query and offers room for one device straight away. A second device would
    // show up as VK_INCOMPLETE and fail the assertion.
    uint32_t count = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    ASSERT_EQ(get<PFN_vkEnumeratePhysicalDevices>(instance, "vkEnumeratePhysicalDevices")(
                  instance, &count, &pd),
              VK_SUCCESS);
    auto createDevice = get<PFN_vkCreateDevice>(instance, "vkCreateDevice");
    auto destroyDevice = get<PFN_vkDestroyDevice>(instance, "vkDestroyDevice");
    auto gdpa = get<PFN_vkGetDeviceProcAddr>(instance, "vkGetDeviceProcAddr");

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &queue;

    // Contexts alive with the instance but no device. The checks below compare with this number
    // rather than with zero, since the instance may hold contexts of its own.
    const int64_t before = kal_gpu_testctl_live_contexts();
    struct BadCase {
        const char *what;
        uint32_t family, queues;
        const char *extension;
        VkResult result;
    } bad[] = {
        {"unknown family", 1, 1, nullptr, VK_ERROR_INITIALIZATION_FAILED},
        {"more queues than the family has", 0, 2, nullptr, VK_ERROR_INITIALIZATION_FAILED},
        {"extension not advertised", 0, 1, "VK_EXT_mesh_shader", VK_ERROR_EXTENSION_NOT_PRESENT},
    };
    for (const BadCase &c : bad) {
        // Each case changes a copy, so the valid request in queue and dci stays untouched for the
        // device that is created at the end.
        VkDeviceQueueCreateInfo q = queue;
        q.queueFamilyIndex = c.family;
        q.queueCount = c.queues;
        VkDeviceCreateInfo d = dci;
        d.pQueueCreateInfos = &q;
        d.enabledExtensionCount = c.extension != nullptr ? 1 : 0;
        // For the cases without an extension this points at a null string, which does no harm
        // because the count beside it is 0.
        d.ppEnabledExtensionNames = &c.extension;
        VkDevice device = reinterpret_cast<VkDevice>(uintptr_t(0x5A));
        EXPECT_EQ(createDevice(pd, &d, &allocator.callbacks, &device), c.result) << c.what;
        // A refused request must give back everything it took, both host blocks and kernel
        // contexts.
        EXPECT_EQ(allocator.live, 0) << c.what;
        EXPECT_EQ(kal_gpu_testctl_live_contexts(), before) << c.what;
    }
    // Features the physical device reports VK_FALSE for, asked for directly
    // or in a feature structure of the chain.
    VkPhysicalDeviceFeatures bc{};
    bc.textureCompressionBC = VK_TRUE;
    VkPhysicalDeviceVulkan12Features minmax{};
    minmax.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    minmax.samplerFilterMinmax = VK_TRUE;
    VkPhysicalDeviceVulkan11Features multiview{};
    multiview.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    multiview.multiview = VK_TRUE; // reported: no reason to fail
    // The first round asks through pEnabledFeatures. The second asks through the chain, with the
    // supported multiview structure first and the unsupported request behind it, so a check that
    // stops after the first structure would let it pass.
    for (int k = 0; k < 2; ++k) {
        VkDeviceCreateInfo d = dci;
        if (k == 0) {
            d.pEnabledFeatures = &bc;
        } else {
            d.pNext = &multiview;
            multiview.pNext = &minmax;
        }
        VkDevice device = VK_NULL_HANDLE;
        EXPECT_EQ(createDevice(pd, &d, &allocator.callbacks, &device), VK_ERROR_FEATURE_NOT_PRESENT)
            << k;
        EXPECT_EQ(allocator.live, 0);
    }

    VkDevice device = VK_NULL_HANDLE;
    // Takes the unsupported structure off the chain again. Left in place, it would make this
    // creation fail like the round before.
    multiview.pNext = nullptr;
    dci.pNext = &multiview;
    ASSERT_EQ(createDevice(pd, &dci, &allocator.callbacks, &device), VK_SUCCESS);
    auto getQueue = reinterpret_cast<PFN_vkGetDeviceQueue>(gdpa(device, "vkGetDeviceQueue"));
    ASSERT_NE(getQueue, nullptr);
    VkQueue q = VK_NULL_HANDLE;
    getQueue(device, 0, 0, &q);
    EXPECT_NE(q, VK_NULL_HANDLE);
    // Starts from a value that is not null, so the check shows that the call wrote null itself and
    // did not just leave the variable alone.
    VkQueue none = reinterpret_cast<VkQueue>(uintptr_t(0x5A));
    getQueue(device, 0, 1, &none);
    EXPECT_EQ(none, VK_NULL_HANDLE) << "a queue the device was not created with";
    // The device was made with no extension enabled, so these names can be handed out only as core
    // commands.
    for (const char *core : {"vkGetImageSparseMemoryRequirements2", "vkCreatePrivateDataSlot",
                             "vkSetPrivateData", "vkGetPrivateData", "vkDestroyPrivateDataSlot"})
        EXPECT_NE(gdpa(device, core), nullptr) << core;
    destroyDevice(device, &allocator.callbacks);
    EXPECT_EQ(allocator.live, 0);
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), before);
    get<PFN_vkDestroyInstance>(instance, "vkDestroyInstance")(instance, nullptr);
}

// With one physical device per GPU (TLM_VK_USE_MULTI_DEVICE=1 on a chip of
// two GPUs) an application sees one group of two physical devices, makes one
// device of both, and that device drives both GPUs: a kernel context on
// each, and its queue's idle wait reaches each GPU, in device-index order.
TEST_F(LoaderClient, DeviceOfAGroupDrivesEachGpu) {
    // Both settings are made before vkCreateInstance, so that they are in place when the driver
    // first looks at its GPUs. The loader loads the driver into this process, so it sees this
    // environment.
    setenv("TLM_VK_USE_MULTI_DEVICE", "1", 1);
    kal_gpu_testctl_set_gpu_count(2);
    CountingAllocator allocator;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(
        get<PFN_vkCreateInstance>(VK_NULL_HANDLE, "vkCreateInstance")(&ci, nullptr, &instance),
        VK_SUCCESS);
    uint32_t count = 0;
    auto enumerate = get<PFN_vkEnumeratePhysicalDevices>(instance, "vkEnumeratePhysicalDevices");
    ASSERT_EQ(enumerate(instance, &count, nullptr), VK_SUCCESS);
    ASSERT_EQ(count, 2u);
    VkPhysicalDeviceGroupProperties group = onlyGroup(instance);
    ASSERT_EQ(group.physicalDeviceCount, 2u);

    // The baselines for contexts and for logged requests are taken after the instance exists, so
    // that what is found beyond them belongs to the device.
    const int64_t contexts = kal_gpu_testctl_live_contexts();
    const size_t first = kal_gpu_testctl_request_count();
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(loadertest::createGroupDevice(get<PFN_vkCreateDevice>(instance, "vkCreateDevice"),
                                            group, &allocator.callbacks, &device),
              VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), contexts + 2);
    // The vectors must be equal in length and order: one attach for GPU 0 and then one for GPU 1.
    // Both {1, 0} and {0, 0, 1} would fail.
    EXPECT_EQ(icdtest::requestCores(qxHAL_ATTACH, first), (std::vector<uint32_t>{0, 1}));

    auto gdpa = get<PFN_vkGetDeviceProcAddr>(instance, "vkGetDeviceProcAddr");
    auto getQueue = reinterpret_cast<PFN_vkGetDeviceQueue>(gdpa(device, "vkGetDeviceQueue"));
    auto getQueue2 = reinterpret_cast<PFN_vkGetDeviceQueue2>(gdpa(device, "vkGetDeviceQueue2"));
    auto waitIdle = reinterpret_cast<PFN_vkQueueWaitIdle>(gdpa(device, "vkQueueWaitIdle"));
    auto deviceIdle = reinterpret_cast<PFN_vkDeviceWaitIdle>(gdpa(device, "vkDeviceWaitIdle"));
    ASSERT_TRUE(getQueue != nullptr && getQueue2 != nullptr && waitIdle != nullptr &&
                deviceIdle != nullptr);
    VkQueue q = VK_NULL_HANDLE, q2 = VK_NULL_HANDLE;
    getQueue(device, 0, 0, &q);
    VkDeviceQueueInfo2 info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2;
    // Family, index and flags are all zero in info, so this names the same queue as the call above
    // and must return the same handle.
    getQueue2(device, &info, &q2);
    ASSERT_NE(q, VK_NULL_HANDLE);
    EXPECT_EQ(q2, q);

    size_t before = kal_gpu_testctl_request_count();
    ASSERT_EQ(waitIdle(q), VK_SUCCESS);
    EXPECT_EQ(icdtest::requestCores(qxHAL_EVENT_COMMIT, before), (std::vector<uint32_t>{0, 1}));
    // The start is taken anew for the device wait. With the earlier value the commits of the queue
    // wait would be counted again, giving {0, 1, 0, 1}.
    before = kal_gpu_testctl_request_count();
    ASSERT_EQ(deviceIdle(device), VK_SUCCESS);
    EXPECT_EQ(icdtest::requestCores(qxHAL_EVENT_COMMIT, before), (std::vector<uint32_t>{0, 1}));

    get<PFN_vkDestroyDevice>(instance, "vkDestroyDevice")(device, &allocator.callbacks);
    EXPECT_EQ(allocator.live, 0);
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), contexts);
    get<PFN_vkDestroyInstance>(instance, "vkDestroyInstance")(instance, nullptr);
    // Here the count is compared with zero and not with the baseline, because the instance and
    // whatever contexts it held are gone.
    EXPECT_EQ(kal_gpu_testctl_live_contexts(), 0);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
    EXPECT_EQ(kal_gpu_testctl_live_signals(), 0);
    // The environment belongs to the whole process, so the setting is taken back for the tests
    // that run after this one.
    unsetenv("TLM_VK_USE_MULTI_DEVICE");
}

} // namespace
