// A fixture that opens this driver and lavapipe, the judge, side by side
// through one Vulkan loader: one device, queue and command pool on each.
#ifndef LOADER_JUDGE_FIXTURE_H
#define LOADER_JUDGE_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_lavapipe_alloc.h"

namespace icdtest {

struct Gpu {
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
};

class LoaderJudge : public ::testing::Test {
  protected:
    void *library = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    Gpu ours, lavapipe;
    /* Set by a judge's constructor: the instance runs under the Khronos
     * validation layer, and every warning or error it reports fails the
     * case. */
    bool validate = false;
    /* Set by a judge's constructor: the Vulkan version the instance asks
     * for, and the features chained to both devices' create info. */
    uint32_t apiVersion = VK_API_VERSION_1_1;
    const void *deviceFeatures = nullptr;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    /* Blocks of our lavapipe object callbacks held before the case. */
    size_t blocksAtSetUp = 0;
    std::vector<std::string> complaints;
    /* Set by a case that loses our device on purpose: the work it
     * submitted never completes, so the validation layer's reports of
     * objects destroyed while that work is pending are expected. */
    bool deviceLost = false;
    static bool workLeftPending(const std::string &c) {
        return c.find("currently in use by a command buffer") != std::string::npos ||
               c.find("which is in use") != std::string::npos;
    }

    static VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT,
                                                    const VkDebugUtilsMessengerCallbackDataEXT *d,
                                                    void *user) {
        if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
            static_cast<std::vector<std::string> *>(user)->push_back(d->pMessage);
        return VK_FALSE;
    }

    /* A command of the instance, called as the Vulkan function it is. A
     * call on lavapipe's device that gives no allocation callbacks is given
     * ours (kal_lavapipe_alloc.h) instead, so the objects a case creates on
     * lavapipe are allocated from a frame of ours and one never destroyed is
     * reported by the leak checker, not hidden among lavapipe's own blocks.
     * The device itself and its command pools keep lavapipe's allocator, as
     * in the simulated GPU's shader core; this driver's calls are passed on
     * as they are. */
    template <typename F> struct Command;
    template <typename R, typename... A> struct Command<R(VKAPI_PTR *)(A...)> {
        R(VKAPI_PTR *call)(A...) = nullptr;
        VkDevice lavapipe = VK_NULL_HANDLE;
        bool objects = false;

        R operator()(A... a) const {
            const bool ours = objects && onLavapipe(a...);
            return call(allocator(a, ours)...);
        }

      private:
        template <typename T, typename... Rest> bool onLavapipe(T first, Rest...) const {
            if constexpr (std::is_same<T, VkDevice>::value)
                return first != VK_NULL_HANDLE && first == lavapipe;
            else
                return false;
        }
        bool onLavapipe() const { return false; }
        template <typename T> static T allocator(T a, bool) { return a; }
        static const VkAllocationCallbacks *allocator(const VkAllocationCallbacks *a, bool ours) {
            return a == nullptr && ours ? kalLavapipeObjectAllocator() : a;
        }
    };

    template <typename F> Command<F> fn(const char *name) {
        Command<F> c;
        c.call = reinterpret_cast<F>(gipa(instance, name));
        c.lavapipe = lavapipe.device;
        c.objects = std::strcmp(name, "vkDestroyDevice") != 0 &&
                    std::strcmp(name, "vkCreateCommandPool") != 0 &&
                    std::strcmp(name, "vkDestroyCommandPool") != 0;
        return c;
    }

    void SetUp() override {
        blocksAtSetUp = kalLavapipeObjectBlocks();
        const std::string files = std::string(ICDCORE_MANIFEST) + ":" + LAVAPIPE_MANIFEST;
        setenv("VK_DRIVER_FILES", files.c_str(), 1);
        setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
        library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << "the Vulkan loader is the judge's way in";
        gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = apiVersion;
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pApplicationInfo = &app;
        const char *layers[] = {"VK_LAYER_KHRONOS_validation"};
        const char *extensions[] = {"VK_EXT_debug_utils"};
        VkDebugUtilsMessengerCreateInfoEXT mci{};
        mci.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
        mci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                              VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        mci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        mci.pfnUserCallback = onMessage;
        mci.pUserData = &complaints;
        if (validate) {
            ci.pNext = &mci;
            ci.enabledLayerCount = 1;
            ci.ppEnabledLayerNames = layers;
            ci.enabledExtensionCount = 1;
            ci.ppEnabledExtensionNames = extensions;
        }
        ASSERT_EQ(reinterpret_cast<PFN_vkCreateInstance>(gipa(nullptr, "vkCreateInstance"))(
                      &ci, nullptr, &instance),
                  VK_SUCCESS)
            << (validate ? "the Khronos validation layer must be installed" : "");
        /* After a draw, lavapipe keeps two blocks of its own referenced from
         * its own data only; the loader unloads lavapipe with the instance,
         * and the leak checker would then report them as leaks of an unknown
         * module (scripts/lavapipe-leak-repro.sh shows it). Kept loaded, they
         * stay reachable, and the leaks reported are the process's own. */
        ASSERT_NE(dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE), nullptr)
            << "lavapipe (libvulkan_lvp.so) is not loaded";
        if (validate) {
            ASSERT_EQ(fn<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(
                          instance, &mci, nullptr, &messenger),
                      VK_SUCCESS);
        }
        uint32_t n = 0;
        fn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, nullptr);
        std::vector<VkPhysicalDevice> pds(n);
        fn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, pds.data());
        for (VkPhysicalDevice p : pds) {
            VkPhysicalDeviceProperties props{};
            fn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(p, &props);
            (std::strstr(props.deviceName, "llvmpipe") != nullptr ? lavapipe : ours).pd = p;
        }
        ASSERT_NE(ours.pd, VK_NULL_HANDLE) << "this driver through the loader";
        ASSERT_NE(lavapipe.pd, VK_NULL_HANDLE) << "lavapipe, the judge, is missing";
        for (Gpu *g : {&ours, &lavapipe})
            ASSERT_NO_FATAL_FAILURE(open(g, deviceFeatures));
    }

    void TearDown() override {
        /* Every lavapipe object the case created with our callbacks is
         * destroyed by now: a block still held is an object left alive. */
        EXPECT_EQ(kalLavapipeObjectBlocks(), blocksAtSetUp)
            << "lavapipe objects the case created were never destroyed";
        for (Gpu *g : {&ours, &lavapipe})
            if (g->device != VK_NULL_HANDLE) {
                fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(g->device, g->pool, nullptr);
                fn<PFN_vkDestroyDevice>("vkDestroyDevice")(g->device, nullptr);
            }
        if (messenger != VK_NULL_HANDLE)
            fn<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(
                instance, messenger, nullptr);
        if (instance != VK_NULL_HANDLE)
            fn<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
        for (const std::string &c : complaints)
            if (!(deviceLost && workLeftPending(c)))
                ADD_FAILURE() << "validation: " << c;
        if (library != nullptr)
            dlclose(library);
    }

    /* g's device, queue and pool, with the features chained to the device
     * create info and the extensions enabled. */
    /* Both devices made again, with the features (a structure chain) and
     * extensions a case needs. */
    void reopen(const void *features, const std::vector<const char *> &extensions = {}) {
        for (Gpu *g : {&ours, &lavapipe}) {
            fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(g->device, g->pool, nullptr);
            fn<PFN_vkDestroyDevice>("vkDestroyDevice")(g->device, nullptr);
            g->device = VK_NULL_HANDLE;
            ASSERT_NO_FATAL_FAILURE(open(g, features, extensions));
        }
    }
    void open(Gpu *g, const void *features = nullptr,
              const std::vector<const char *> &extensions = {}) {
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.pNext = features;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        ci.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
        ci.ppEnabledExtensionNames = extensions.data();
        ASSERT_EQ(fn<PFN_vkCreateDevice>("vkCreateDevice")(g->pd, &ci, nullptr, &g->device),
                  VK_SUCCESS);
        fn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(g->device, 0, 0, &g->queue);
        VkCommandPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        ASSERT_EQ(
            fn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(g->device, &pi, nullptr, &g->pool),
            VK_SUCCESS);
        fn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(
            g->pd, &g->memory);
    }

    /* A new command buffer of g's pool, begun. */
    VkCommandBuffer beginOne(const Gpu &g) {
        VkCommandBufferAllocateInfo cai{};
        cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cai.commandPool = g.pool;
        cai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(g.device, &cai, &cb),
                  VK_SUCCESS);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        EXPECT_EQ(fn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
        return cb;
    }

    /* Submits the ended command buffer to g's queue and waits for it. */
    /* Submits cb and waits for the queue. A case whose work the device
     * cannot run expects VK_ERROR_DEVICE_LOST: from the submit or, when the
     * submit was taken, from the wait. */
    void submitAndWait(const Gpu &g, VkCommandBuffer cb, VkResult expected = VK_SUCCESS) {
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        const VkResult submitted =
            fn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, VK_NULL_HANDLE);
        if (expected != VK_SUCCESS && submitted == expected)
            return;
        EXPECT_EQ(submitted, VK_SUCCESS);
        EXPECT_EQ(fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(g.queue), expected);
    }

    /* A transfer buffer of g (with the further usage) with memory of its
     * own, mapped, its bytes random from seed (seed 0: all fill). */
    struct HostBuffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        uint8_t *bytes = nullptr;
    };
    HostBuffer hostBuffer(const Gpu &g, VkDeviceSize size, uint32_t seed, uint8_t fill = 0,
                          VkBufferUsageFlags usage = 0) {
        HostBuffer out;
        VkBufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        ci.size = size;
        ci.usage = usage | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        EXPECT_EQ(fn<PFN_vkCreateBuffer>("vkCreateBuffer")(g.device, &ci, nullptr, &out.buffer),
                  VK_SUCCESS);
        VkMemoryRequirements req{};
        fn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(g.device, out.buffer,
                                                                               &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = coherentType(g, req.memoryTypeBits);
        EXPECT_EQ(fn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &ai, nullptr, &out.memory),
                  VK_SUCCESS);
        EXPECT_EQ(
            fn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(g.device, out.buffer, out.memory, 0),
            VK_SUCCESS);
        void *at = nullptr;
        EXPECT_EQ(
            fn<PFN_vkMapMemory>("vkMapMemory")(g.device, out.memory, 0, VK_WHOLE_SIZE, 0, &at),
            VK_SUCCESS);
        out.bytes = static_cast<uint8_t *>(at);
        uint32_t x = seed;
        for (VkDeviceSize k = 0; k < size && out.bytes != nullptr; ++k) {
            x = x * 1103515245u + 12345u;
            out.bytes[k] = seed != 0 ? static_cast<uint8_t>(x >> 16) : fill;
        }
        return out;
    }
    void release(const Gpu &g, HostBuffer &b) {
        fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(g.device, b.buffer, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, b.memory, nullptr);
        b = HostBuffer{};
    }

    /* A 2D transfer image of g with one level and layer, the creation flags,
     * sample count and further usage given, bound to host-coherent memory
     * of its own (*memory). */
    VkImage transferImage(const Gpu &g, VkFormat format, uint32_t w, uint32_t h,
                          VkImageTiling tiling, VkDeviceMemory *memory,
                          VkImageCreateFlags flags = 0,
                          VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT,
                          VkImageUsageFlags moreUsage = 0) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = format;
        ci.extent = {w, h, 1};
        ci.mipLevels = ci.arrayLayers = 1;
        ci.samples = samples;
        ci.tiling = tiling;
        ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | moreUsage;
        /* Multisampled images are attachments as well. */
        if (samples != VK_SAMPLE_COUNT_1_BIT)
            ci.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        ci.flags = flags;
        /* Linear images keep what the host writes before their first use. */
        ci.initialLayout = tiling == VK_IMAGE_TILING_LINEAR ? VK_IMAGE_LAYOUT_PREINITIALIZED
                                                            : VK_IMAGE_LAYOUT_UNDEFINED;
        VkImage im = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateImage>("vkCreateImage")(g.device, &ci, nullptr, &im), VK_SUCCESS);
        VkMemoryRequirements req{};
        fn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(g.device, im, &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = coherentType(g, req.memoryTypeBits);
        *memory = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &ai, nullptr, memory),
                  VK_SUCCESS);
        EXPECT_EQ(fn<PFN_vkBindImageMemory>("vkBindImageMemory")(g.device, im, *memory, 0),
                  VK_SUCCESS);
        return im;
    }

    /* A barrier from transfer writes to transfer reads and writes. */
    void transferBarrier(VkCommandBuffer cb) {
        VkMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                                                             &b, 0, nullptr, 0, nullptr);
    }

    /* A blit region between the colour aspects of layer 0 of level 0. */
    static VkImageBlit blitRegion(VkOffset3D s0, VkOffset3D s1, VkOffset3D d0, VkOffset3D d1) {
        VkImageBlit r{};
        r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.srcOffsets[0] = s0;
        r.srcOffsets[1] = s1;
        r.dstOffsets[0] = d0;
        r.dstOffsets[1] = d1;
        return r;
    }

    /* A host-coherent memory type of g among the bits. */
    static uint32_t coherentType(const Gpu &g, uint32_t bits) {
        const VkMemoryPropertyFlags want =
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        for (uint32_t t = 0; t < g.memory.memoryTypeCount; ++t)
            if ((bits & (1u << t)) && (g.memory.memoryTypes[t].propertyFlags & want) == want)
                return t;
        return 0;
    }
};

} // namespace icdtest

#endif
