// A device made through the real loader for the validation layer's tests:
// with VALID_JUDGE_KHRONOS the Khronos validation layer is enabled and a
// messenger records its errors (our layer off), otherwise the process runs
// with TLM_TRACE=3 and our layer is current. The device's host memory goes
// through a counting allocator.
#ifndef LOADER_VALID_FIXTURE_H
#define LOADER_VALID_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace validloader {

#ifdef VALID_JUDGE_KHRONOS
// Sets up one device per test and lets the same test body be judged in two ways, chosen when the
// program is compiled. SetUp() checks the environment, loads the loader, and makes the instance,
// the optional messenger, the device and its queue in that order; TearDown() undoes this in
// reverse. A test makes a call through the helpers and hands its result to judgeMisuse() or
// judgeValid(). In the Khronos build these look at g_errors, which onMessage() fills during the
// call; in the other build they compare the result itself. Both clear the list, so each judgement
// covers only the calls since the previous one.
constexpr bool kKhronos = true;
#else
constexpr bool kKhronos = false;
#endif

/* Host allocations through the callbacks, by block; outstanding() is what
 * was allocated and not freed. */
class CountingAllocator {
  public:
    // The returned structure carries a pointer to this object, so the allocator must stay at its
    // address and outlive whatever was created with the callbacks.
    VkAllocationCallbacks callbacks() {
        VkAllocationCallbacks cb{};
        cb.pUserData = this;
        cb.pfnAllocation = [](void *self, size_t size, size_t alignment,
                              VkSystemAllocationScope) -> void * {
            return static_cast<CountingAllocator *>(self)->allocate(size, alignment);
        };
        cb.pfnReallocation = [](void *self, void *old, size_t size, size_t alignment,
                                VkSystemAllocationScope) -> void * {
            auto *a = static_cast<CountingAllocator *>(self);
            // Reallocation is done as allocate, copy, release, because the C library has no
            // aligned realloc. Size 0 allocates nothing and only frees the old block. If the new
            // allocation fails, the old block stays valid and counted, as Vulkan requires.
            void *p = size != 0 ? a->allocate(size, alignment) : nullptr;
            // Copies the smaller of the two sizes: growing 16 bytes to 64 copies 16, and shrinking
            // 64 to 16 also copies 16. Using the new size alone would read past the end of a block
            // that grows.
            if (old != nullptr && p != nullptr)
                std::memcpy(p, old, std::min(size, a->sizeOf(old)));
            if (old != nullptr && (p != nullptr || size == 0))
                a->release(old);
            return p;
        };
        cb.pfnFree = [](void *self, void *p) {
            static_cast<CountingAllocator *>(self)->release(p);
        };
        return cb;
    }
    // Counts blocks, not bytes.
    size_t outstanding() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.size();
    }

  private:
    void *allocate(size_t size, size_t alignment) {
        // Alignments below the pointer size are raised to it, and the size is then rounded up to a
        // multiple of the alignment, as aligned_alloc traditionally demands. For size 20 and
        // alignment 16 this gives (20 + 15) / 16 * 16 = 32 bytes.
        const size_t a = alignment < sizeof(void *) ? sizeof(void *) : alignment;
        void *p = std::aligned_alloc(a, (size + a - 1) / a * a);
        if (p != nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Keeps the size that was asked for, not the rounded one, since a later reallocation
            // copies by it.
            blocks_[p] = size;
        }
        return p;
    }
    size_t sizeOf(void *p) {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_[p];
    }
    void release(void *p) {
        if (p == nullptr)
            return;
        {
            // The entry goes before the memory is freed. The other way round, another thread could
            // be given the same address and enter it in between, and this erase would then remove
            // the new block's entry.
            std::lock_guard<std::mutex> lock(mutex_);
            blocks_.erase(p);
        }
        std::free(p);
    }
    // Guards blocks_, since the callbacks can be called from whichever threads call into the
    // device. It is not recursive, so the reallocation callback itself holds no lock while it
    // calls the helpers that do.
    std::mutex mutex_;
    std::map<void *, size_t> blocks_;
};

// The message names of the errors seen since the last judgement or SetUp(). It is global because
// onMessage() is a free function that is given no user data, so all fixtures in the process share
// it.
inline std::vector<std::string> g_errors;

inline VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT *data,
                                                void *) {
    // The severity bits grow with seriousness, so the comparison lets through errors and drops
    // warnings and below. A message without a name is still stored, as an empty string, because
    // judgeMisuse() only asks whether the list is empty.
    if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
        g_errors.emplace_back(data->pMessageIdName != nullptr ? data->pMessageIdName : "");
    // VK_FALSE lets the call that triggered the message go on; VK_TRUE would ask the layer to
    // abort it.
    return VK_FALSE;
}

class Judged : public ::testing::Test {
  protected:
    void *loader = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    CountingAllocator counting;
    // Filled from counting in SetUp() and kept as a member because the device must be destroyed
    // with callbacks compatible with those it was created with.
    VkAllocationCallbacks allocator{};

    /* Extensions a test's instance and device enable. */
    virtual std::vector<const char *> instanceExtensions() const { return {}; }
    virtual std::vector<const char *> deviceExtensions() const { return {}; }

    void SetUp() override {
        g_errors.clear();
        const char *trace = std::getenv("TLM_TRACE");
        // The environment must match the way the program was built: the Khronos build needs
        // TLM_TRACE unset, even an empty value fails, and the other build needs exactly "3". A
        // mismatch stops the set-up before anything is loaded.
        if (kKhronos) {
            ASSERT_EQ(trace, nullptr) << "the Khronos run has our layer off";
        } else {
            ASSERT_TRUE(trace != nullptr && std::string(trace) == "3")
                << "our layer must be current";
        }
        loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(loader, nullptr) << dlerror();
        gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
        ASSERT_NE(gipa, nullptr);
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
        const char *layer = "VK_LAYER_KHRONOS_validation";
        std::vector<const char *> extensions = instanceExtensions();
        // The messenger's commands come from this extension, so it is added to whatever the test
        // asked for.
        if (kKhronos)
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        VkDebugUtilsMessengerCreateInfoEXT mci{};
        mci.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
        mci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        mci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        mci.pfnUserCallback = onMessage;
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pApplicationInfo = &app;
        ci.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
        ci.ppEnabledExtensionNames = extensions.data();
        if (kKhronos) {
            // Chaining the messenger's create info here covers vkCreateInstance and
            // vkDestroyInstance, which the messenger made below cannot see because it exists only
            // between them.
            ci.pNext = &mci;
            ci.enabledLayerCount = 1;
            ci.ppEnabledLayerNames = &layer;
        }
        auto createInstance =
            reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
        ASSERT_EQ(createInstance(&ci, nullptr, &instance), VK_SUCCESS)
            << "the Khronos validation layer must be installed for the judged run";
        if (kKhronos) {
            ASSERT_EQ(get<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(
                          instance, &mci, nullptr, &messenger),
                      VK_SUCCESS);
        }
        // Asks for one device and takes the first one listed. With more than one present the call
        // returns VK_INCOMPLETE, which is not a failure, so the handle is checked and not the
        // result.
        uint32_t n = 1;
        get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &physical);
        ASSERT_NE(physical, VK_NULL_HANDLE);
        float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkPhysicalDeviceVulkan12Features f12{};
        f12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        // Enabled for every test built on this fixture, so buffers may be given device address
        // usage without further set-up.
        f12.bufferDeviceAddress = VK_TRUE;
        VkDeviceCreateInfo dci{};
        dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        dci.pNext = &f12;
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &q;
        const std::vector<const char *> enabled = deviceExtensions();
        dci.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
        dci.ppEnabledExtensionNames = enabled.data();
        // Has to be filled before the creation. The device's host blocks then show up in
        // counting.outstanding().
        allocator = counting.callbacks();
        ASSERT_EQ(get<PFN_vkCreateDevice>("vkCreateDevice")(physical, &dci, &allocator, &device),
                  VK_SUCCESS);
        // Every use of dev() depends on this pointer, so it is fetched as soon as the device
        // exists and before the queue is asked for.
        gdpa = get<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
        dev<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
        ASSERT_NE(queue, VK_NULL_HANDLE);
    }

    void TearDown() override {
        // Each handle is tested because a failed assertion in SetUp() still leads here with only
        // some of them made. Children go before parents, and the loader is closed last since all
        // the command pointers lead into it.
        if (device != VK_NULL_HANDLE)
            dev<PFN_vkDestroyDevice>("vkDestroyDevice")(device, &allocator);
        if (messenger != VK_NULL_HANDLE)
            get<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(
                instance, messenger, nullptr);
        if (instance != VK_NULL_HANDLE)
            get<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
        if (loader != nullptr)
            dlclose(loader);
    }

    // For commands of the instance, and for those that are looked up before gdpa is set; it needs
    // a live instance. A missing command is recorded as a failure and comes back as null.
    template <typename F> F get(const char *name) {
        F f = reinterpret_cast<F>(gipa(instance, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    template <typename F> F dev(const char *name) {
        F f = reinterpret_cast<F>(gdpa(device, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    // The caller owns the memory and must free it before tear-down. On failure the test is marked
    // as failed and a null handle is returned.
    VkDeviceMemory allocate(VkDeviceSize size, uint32_t type = 0) {
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = size;
        ai.memoryTypeIndex = type;
        VkDeviceMemory m = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &ai, nullptr, &m),
                  VK_SUCCESS);
        return m;
    }
    /* Memory of a host-visible type. */
    uint32_t hostVisibleType() {
        VkPhysicalDeviceMemoryProperties mp{};
        get<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(
            physical, &mp);
        for (uint32_t i = 0; i < mp.memoryTypeCount; ++i) {
            // The first match wins, so the lowest index is returned; other properties such as
            // coherence are not looked at.
            if (mp.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
                return i;
        }
        ADD_FAILURE() << "no host-visible memory type";
        return 0;
    }
    // A caller that passes result takes over the check, which lets a test provoke a refused
    // creation without failing at once. Without it, anything but VK_SUCCESS fails the test. The
    // buffer has no memory bound to it.
    VkBuffer buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkResult *result = nullptr) {
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = size;
        bci.usage = usage;
        VkBuffer b = VK_NULL_HANDLE;
        const VkResult r = dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &b);
        if (result != nullptr)
            *result = r;
        else
            EXPECT_EQ(r, VK_SUCCESS);
        return b;
    }
    /* A layout of one storage buffer, and a pool of count such sets. */
    VkDescriptorSetLayout storageSetLayout() {
        // The zeroed structure leaves this at binding number 0, visible to compute shaders only.
        VkDescriptorSetLayoutBinding binding{};
        binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        binding.descriptorCount = 1;
        binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        VkDescriptorSetLayoutCreateInfo lci{};
        lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        lci.bindingCount = 1;
        lci.pBindings = &binding;
        VkDescriptorSetLayout layout = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                      device, &lci, nullptr, &layout),
                  VK_SUCCESS);
        return layout;
    }
    VkDescriptorPool storageSetPool(uint32_t count, VkDescriptorPoolCreateFlags flags) {
        // The count serves both as the number of descriptors and as the number of sets, which
        // matches storageSetLayout() with one descriptor in each set. A count of 3 gives 3 sets of
        // 1 buffer.
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, count};
        VkDescriptorPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pci.flags = flags;
        pci.maxSets = count;
        pci.poolSizeCount = 1;
        pci.pPoolSizes = &size;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        EXPECT_EQ(
            dev<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pci, nullptr, &pool),
            VK_SUCCESS);
        return pool;
    }
    VkDeviceSize bufferAlignment(VkBuffer b) {
        VkMemoryRequirements req{};
        dev<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, b, &req);
        return req.alignment;
    }

    /* A misuse: Khronos reports it; our layer gives a refusal (a negative
     * code) or drops the command. A valid call: Khronos stays silent and our
     * layer hands on the core's result. */
    void judgeMisuse(int64_t ours, int64_t refused) {
        // In the Khronos build only the list matters and both arguments are ignored. In the other
        // build the refusal must match exactly, not merely be negative.
        if (kKhronos) {
            EXPECT_FALSE(g_errors.empty()) << "Khronos validation saw no error";
        } else {
            EXPECT_EQ(ours, refused);
        }
        g_errors.clear();
    }
    void judgeValid(int64_t ours, int64_t expected) {
        if (kKhronos) {
            // Each recorded error becomes a failure of its own, so the output names them all.
            for (const std::string &e : g_errors)
                ADD_FAILURE() << "Khronos validation reports " << e;
        } else {
            EXPECT_EQ(ours, expected);
        }
        // Cleared so that an error already reported here is not taken for the next misuse's.
        g_errors.clear();
    }
};

} // namespace validloader

#endif
