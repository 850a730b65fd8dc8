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

#include "../glsl_spirv.h"
#include "loader_child.h"
#include "kal_lavapipe_alloc.h"
#include "vk_draw_kit.h"

namespace icdtest {

/* The judges' reproducible random data: a linear congruential sequence,
 * each value the state's upper 24 bits. */
struct Lcg {
    uint32_t x;
    uint32_t next() {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    }
    /* count values, each cut to a byte. */
    std::vector<uint8_t> bytes(size_t count) {
        std::vector<uint8_t> out(count);
        for (uint8_t &b : out)
            b = static_cast<uint8_t>(next());
        return out;
    }
};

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
    /* Set by a judge's constructor: the application name the instance
     * gives (an application the driver treats specially). */
    const char *applicationName = nullptr;
    const void *deviceFeatures = nullptr;
    /* Set by a judge's constructor: further instance extensions (the
     * window-system ones of a display judge). */
    std::vector<const char *> instanceExtensions;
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
        app.pApplicationName = applicationName;
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pApplicationInfo = &app;
        const char *layers[] = {"VK_LAYER_KHRONOS_validation"};
        std::vector<const char *> extensions = instanceExtensions;
        if (validate)
            extensions.push_back("VK_EXT_debug_utils");
        ci.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
        ci.ppEnabledExtensionNames = extensions.data();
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
        drawkit::findDriverPair(gipa, instance, &ours.pd, &lavapipe.pd);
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
        ASSERT_EQ(drawkit::openDevice(gipa, instance, g->pd, features,
                                      static_cast<uint32_t>(extensions.size()), extensions.data(),
                                      &g->device, &g->queue, &g->pool),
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

    /* Byte-for-byte equality of what this driver and the judge wrote, with
     * the number of bytes that differ and the first of them. */
    static void expectSameBytes(const std::vector<uint8_t> &ours_,
                                const std::vector<uint8_t> &judge) {
        ASSERT_EQ(judge.size(), ours_.size());
        size_t wrong = 0, first = 0;
        for (size_t k = 0; k < ours_.size(); ++k)
            if (ours_[k] != judge[k] && wrong++ == 0)
                first = k;
        EXPECT_EQ(wrong, 0u) << "first at byte " << first << " of " << ours_.size();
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
        const VkResult made = drawkit::createBoundBuffer(
            kit(g), g.memory, size,
            usage | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
            kHostCoherent, nullptr, &out.buffer, &out.memory);
        EXPECT_EQ(made, VK_SUCCESS);
        void *at = nullptr;
        if (made == VK_SUCCESS) {
            EXPECT_EQ(
                fn<PFN_vkMapMemory>("vkMapMemory")(g.device, out.memory, 0, VK_WHOLE_SIZE, 0, &at),
                VK_SUCCESS);
        }
        out.bytes = static_cast<uint8_t *>(at);
        uint32_t x = seed;
        for (VkDeviceSize k = 0; k < size && out.bytes != nullptr; ++k) {
            x = x * 1103515245u + 12345u;
            out.bytes[k] = seed != 0 ? static_cast<uint8_t>(x >> 16) : fill;
        }
        return out;
    }
    /* Ends cb, runs it on g's queue and frees it: the first size bytes of
     * out afterwards (none when the recording failed). vkEndCommandBuffer
     * is expected to return ended (a recording the driver refuses). */
    std::vector<uint8_t> endAndRead(const Gpu &g, VkCommandBuffer cb, const HostBuffer &out,
                                    VkDeviceSize size, VkResult expected = VK_SUCCESS) {
        std::vector<uint8_t> bytes;
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, expected);
        if (ended == VK_SUCCESS) {
            submitAndWait(g, cb);
            if (out.bytes != nullptr)
                bytes.assign(out.bytes, out.bytes + size);
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        return bytes;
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
        VkImageCreateInfo ci = drawkit::imageInfo2D(
            format, w, h,
            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | moreUsage, samples);
        ci.tiling = tiling;
        /* Multisampled images are attachments as well. */
        if (samples != VK_SAMPLE_COUNT_1_BIT)
            ci.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        ci.flags = flags;
        /* Linear images keep what the host writes before their first use. */
        ci.initialLayout = tiling == VK_IMAGE_TILING_LINEAR ? VK_IMAGE_LAYOUT_PREINITIALIZED
                                                            : VK_IMAGE_LAYOUT_UNDEFINED;
        return boundImage(g, ci, memory);
    }

    /* The image of g the create info describes, bound to host-coherent
     * memory of its own (*memory). */
    VkImage boundImage(const Gpu &g, const VkImageCreateInfo &ci, VkDeviceMemory *memory) {
        VkImage im = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateImage>("vkCreateImage")(g.device, &ci, nullptr, &im), VK_SUCCESS);
        if (im == VK_NULL_HANDLE)
            return im;
        VkMemoryRequirements req{};
        fn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(g.device, im, &req);
        EXPECT_EQ(drawkit::bindImageMemory(kit(g), im, coherentType(g, req.memoryTypeBits), memory),
                  VK_SUCCESS);
        return im;
    }

    /* g's device for the draw objects made alike with the cube: its objects are
     * made with the allocation callbacks fn gives g's calls. */
    drawkit::Device kit(const Gpu &g) const {
        drawkit::Device d;
        d.gipa = gipa;
        d.instance = instance;
        d.device = g.device;
        d.allocator = g.device != VK_NULL_HANDLE && g.device == lavapipe.device
                          ? kalLavapipeObjectAllocator()
                          : nullptr;
        return d;
    }

    /* A shader module of g from the SPIR-V words. */
    VkShaderModule module(const Gpu &g, const std::vector<uint32_t> &code) {
        VkShaderModule m = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createShaderModule(kit(g), code.data(), code.size() * 4, &m),
                  VK_SUCCESS);
        return m;
    }
    /* A shader module of g from the GLSL source of the stage
     * (glslangValidator's stage name). */
    VkShaderModule module(const Gpu &g, const std::string &source, const char *stage) {
        const std::vector<uint32_t> code = glslToSpirv(source.c_str(), stage);
        EXPECT_FALSE(code.empty()) << "glslangValidator is needed";
        return module(g, code);
    }

    /* A 2D view of g of the aspects of the image's first level and layer. */
    VkImageView view2D(const Gpu &g, VkImage image, VkFormat format, VkImageAspectFlags aspects) {
        VkImageView v = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createView2D(kit(g), image, format, aspects, &v), VK_SUCCESS);
        return v;
    }

    /* A graphics pipeline of g of the state. */
    VkPipeline graphicsPipeline(const Gpu &g, const drawkit::GraphicsPipelineState &s) {
        VkPipeline p = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createGraphicsPipeline(kit(g), s, &p), VK_SUCCESS);
        return p;
    }

    /* A render pass of g of one graphics subpass over the attachments:
     * colourCount colour targets, as many resolve targets when resolves is
     * set, then a depth/stencil target when depth is set. */
    VkRenderPass renderPass(const Gpu &g, const std::vector<VkAttachmentDescription> &attachments,
                            uint32_t colourCount, bool resolves, bool depth) {
        VkRenderPass p = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createRenderPass(kit(g), static_cast<uint32_t>(attachments.size()),
                                            attachments.data(), colourCount, resolves, depth, &p),
                  VK_SUCCESS);
        return p;
    }

    /* A set of g of the bindings, its layout (*layout) and a pool of its
     * own (*pool). */
    VkDescriptorSet descriptorSet(const Gpu &g,
                                  const std::vector<VkDescriptorSetLayoutBinding> &bindings,
                                  VkDescriptorSetLayout *layout, VkDescriptorPool *pool) {
        VkDescriptorSet set = VK_NULL_HANDLE;
        *layout = VK_NULL_HANDLE;
        *pool = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createDescriptorSet(kit(g), static_cast<uint32_t>(bindings.size()),
                                               bindings.data(), layout, pool, &set),
                  VK_SUCCESS);
        return set;
    }

    /* A compute pipeline of g of the module, specialised as given. */
    VkPipeline computePipeline(const Gpu &g, VkShaderModule m, VkPipelineLayout layout,
                               const VkSpecializationInfo *spec = nullptr) {
        VkPipeline p = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createComputePipeline(kit(g), m, layout, &p, spec), VK_SUCCESS);
        return p;
    }

    /* A framebuffer of g of the pass over the views, w x h, one layer. */
    VkFramebuffer framebuffer(const Gpu &g, VkRenderPass pass,
                              const std::vector<VkImageView> &views, uint32_t w, uint32_t h) {
        VkFramebuffer f = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createFramebuffer(kit(g), pass, static_cast<uint32_t>(views.size()),
                                             views.data(), w, h, &f),
                  VK_SUCCESS);
        return f;
    }

    /* A pipeline layout of g of the set layouts and push constant ranges. */
    VkPipelineLayout pipelineLayout(const Gpu &g,
                                    const std::vector<VkDescriptorSetLayout> &setLayouts = {},
                                    const std::vector<VkPushConstantRange> &ranges = {}) {
        VkPipelineLayout l = VK_NULL_HANDLE;
        EXPECT_EQ(drawkit::createPipelineLayout(
                      kit(g), static_cast<uint32_t>(setLayouts.size()), setLayouts.data(),
                      static_cast<uint32_t>(ranges.size()), ranges.data(), &l),
                  VK_SUCCESS);
        return l;
    }

    /* Begins the pass over the framebuffer's w x h area with its one
     * colour target cleared to (0.2, 0.4, 0.6, 1), binds the graphics
     * pipeline and sets the viewport and scissor to the whole area. */
    void beginClearedPass(VkCommandBuffer cb, VkRenderPass pass, VkFramebuffer fb, uint32_t w,
                          uint32_t h, VkPipeline pipeline) {
        VkClearValue clear{};
        clear.color = {{0.2f, 0.4f, 0.6f, 1.0f}};
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = fb;
        rbi.renderArea = {{0, 0}, {w, h}};
        rbi.clearValueCount = 1;
        rbi.pClearValues = &clear;
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        const VkViewport viewport{0, 0, float(w), float(h), 0, 1};
        const VkRect2D scissor{{0, 0}, {w, h}};
        fn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &viewport);
        fn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &scissor);
    }

    /* A program of one set that reads what a case judges and writes it to
     * a storage buffer: a compute program run as one workgroup, or a
     * fragment program over a w x h target without attachments (a triangle
     * over all of it, one invocation a pixel centre). */
    struct ReadingProgram {
        bool fragment = false;
        uint32_t w = 0, h = 0;
        VkShaderModule module = VK_NULL_HANDLE, vertex = VK_NULL_HANDLE;
        VkRenderPass pass = VK_NULL_HANDLE;
        VkFramebuffer target = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
    };
    ReadingProgram readingProgram(const Gpu &g, const std::string &source, bool fragment,
                                  VkPipelineLayout layout, uint32_t w, uint32_t h) {
        return readingProgram(g, glslToSpirv(source.c_str(), fragment ? "frag" : "comp"), fragment,
                              layout, w, h);
    }
    /* The same of the compiled (and perhaps edited) SPIR-V words. */
    ReadingProgram readingProgram(const Gpu &g, const std::vector<uint32_t> &code, bool fragment,
                                  VkPipelineLayout layout, uint32_t w, uint32_t h) {
        static const char *kWholeTarget =
            "#version 450\n"
            "void main() {\n"
            "  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);\n"
            "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
            "}\n";
        ReadingProgram r;
        r.fragment = fragment;
        r.w = w;
        r.h = h;
        EXPECT_FALSE(code.empty()) << "glslangValidator is needed";
        r.module = module(g, code);
        if (!fragment) {
            r.pipeline = computePipeline(g, r.module, layout);
            return r;
        }
        r.vertex = module(g, kWholeTarget, "vert");
        r.pass = renderPass(g, {}, 0, false, false);
        r.target = framebuffer(g, r.pass, {}, w, h);
        drawkit::GraphicsPipelineState ps;
        ps.vertex = r.vertex;
        ps.fragment = r.module;
        ps.layout = layout;
        ps.pass = r.pass;
        ps.fixedExtent = {w, h};
        r.pipeline = graphicsPipeline(g, ps);
        return r;
    }
    /* Records the program's run with the set bound (nothing without a
     * pipeline). */
    void recordReading(VkCommandBuffer cb, const ReadingProgram &r, VkPipelineLayout layout,
                       VkDescriptorSet set) {
        if (r.pipeline == VK_NULL_HANDLE)
            return;
        const VkPipelineBindPoint point =
            r.fragment ? VK_PIPELINE_BIND_POINT_GRAPHICS : VK_PIPELINE_BIND_POINT_COMPUTE;
        if (r.fragment) {
            VkRenderPassBeginInfo rb{};
            rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            rb.renderPass = r.pass;
            rb.framebuffer = r.target;
            rb.renderArea.extent = {r.w, r.h};
            fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rb,
                                                                 VK_SUBPASS_CONTENTS_INLINE);
        }
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, point, r.pipeline);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, point, layout, 0, 1, &set, 0,
                                                                   nullptr);
        if (r.fragment) {
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
            fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        } else {
            fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
        }
    }
    void release(const Gpu &g, ReadingProgram &r) {
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(g.device, r.pipeline, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, r.module, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, r.vertex, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(g.device, r.target, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g.device, r.pass, nullptr);
        r = ReadingProgram{};
    }

    /* Records the image barrier between all commands before and after. */
    void barrierAll(VkCommandBuffer cb, const VkImageMemoryBarrier &b) {
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                                             VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                                                             0, nullptr, 0, nullptr, 1, &b);
    }

    /* A host buffer of g of the usage holding the bytes. */
    HostBuffer filledBuffer(const Gpu &g, const void *bytes, size_t size,
                            VkBufferUsageFlags usage) {
        HostBuffer b = hostBuffer(g, size, 0, 0, usage);
        if (b.bytes != nullptr)
            std::memcpy(b.bytes, bytes, size);
        return b;
    }

    /* The first size bytes of a host buffer (none when it was not mapped). */
    static std::vector<uint8_t> bytesOf(const HostBuffer &b, size_t size) {
        return b.bytes != nullptr ? std::vector<uint8_t>(b.bytes, b.bytes + size)
                                  : std::vector<uint8_t>();
    }

    /* Records the copy of the colour texels of level 0, layer 0 of the
     * image (in TRANSFER_SRC_OPTIMAL) into the buffer, packed. */
    void copyToBuffer(VkCommandBuffer cb, VkImage image, uint32_t w, uint32_t h, VkBuffer buffer) {
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {w, h, 1};
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
            cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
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

    static constexpr VkMemoryPropertyFlags kHostCoherent =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

    /* A host-coherent memory type of g among the bits (0 when none is). */
    static uint32_t coherentType(const Gpu &g, uint32_t bits) {
        const uint32_t t = drawkit::memoryTypeOf(g.memory, bits, kHostCoherent);
        return t != drawkit::kNoMemoryType ? t : 0;
    }
};

/* A judge under the validation layer on Vulkan 1.3 whose fragment programs
 * write what they read to storage buffers (ReadingProgram). */
class StoringJudge : public LoaderJudge {
  protected:
    VkPhysicalDeviceFeatures2 features{};

    StoringJudge() {
        validate = true;
        apiVersion = VK_API_VERSION_1_3;
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.features.fragmentStoresAndAtomics = VK_TRUE;
        deviceFeatures = &features;
    }
};

/* A judge whose cases each run in a child process of their own, opened
 * there (loader_child.h): a case that crashes or hangs the process fails,
 * and the test program goes on. */
class BoundedJudge : public LoaderJudge {
  protected:
    void SetUp() override {}
    void TearDown() override {}

    /* Opens both devices in a child, runs body and closes them; the case
     * fails when the child fails, ends by a signal or runs past seconds. */
    template <typename Body> void bounded(unsigned seconds, Body body) {
        const ChildEnding e = runBounded(seconds, [&] {
            LoaderJudge::SetUp();
            if (!HasFatalFailure())
                body();
            LoaderJudge::TearDown();
            return HasFailure() ? 1 : 0;
        });
        EXPECT_TRUE(e.succeeded()) << "the case ended by " << e.describe();
    }
};

} // namespace icdtest

#endif
