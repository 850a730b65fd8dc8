// Judge of the image clears: one program clears linear images of many
// formats through the Vulkan loader on this driver and on lavapipe, maps
// them and compares the bytes of every texel. Colours avoid rounding ties
// and sRGB curve boundaries, where the two may legitimately differ.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace {

struct Gpu {
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
};

class ClearJudge : public ::testing::Test {
  protected:
    void *library = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    Gpu ours, lavapipe;

    template <typename F> F fn(const char *name) {
        return reinterpret_cast<F>(gipa(instance, name));
    }

    void SetUp() override {
        const std::string files = std::string(ICDCORE_MANIFEST) + ":" + LAVAPIPE_MANIFEST;
        setenv("VK_DRIVER_FILES", files.c_str(), 1);
        setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
        library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << "the Vulkan loader is the judge's way in";
        gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pApplicationInfo = &app;
        ASSERT_EQ(reinterpret_cast<PFN_vkCreateInstance>(gipa(nullptr, "vkCreateInstance"))(
                      &ci, nullptr, &instance),
                  VK_SUCCESS);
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
            ASSERT_NO_FATAL_FAILURE(open(g));
    }

    void TearDown() override {
        for (Gpu *g : {&ours, &lavapipe})
            if (g->device != VK_NULL_HANDLE) {
                fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(g->device, g->pool, nullptr);
                fn<PFN_vkDestroyDevice>("vkDestroyDevice")(g->device, nullptr);
            }
        if (instance != VK_NULL_HANDLE)
            fn<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
        if (library != nullptr)
            dlclose(library);
    }

    void open(Gpu *g) {
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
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

    bool supported(const Gpu &g, VkFormat format) {
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            g.pd, format, &p);
        return (p.linearTilingFeatures & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) != 0;
    }

    /* Clears a linear w x h image and returns its texel rows, tightly packed. */
    std::vector<uint8_t> clear(const Gpu &g, VkFormat format, uint32_t bpp,
                               const VkClearColorValue &color) {
        const uint32_t w = 8, h = 4;
        std::vector<uint8_t> out;
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = format;
        ci.extent = {w, h, 1};
        ci.mipLevels = ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_LINEAR;
        ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        ci.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateImage>("vkCreateImage")(g.device, &ci, nullptr, &image),
                  VK_SUCCESS);
        VkMemoryRequirements req{};
        fn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(g.device, image, &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        for (uint32_t t = 0; t < g.memory.memoryTypeCount; ++t)
            if ((req.memoryTypeBits & (1u << t)) &&
                (g.memory.memoryTypes[t].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
                ai.memoryTypeIndex = t;
                break;
            }
        VkDeviceMemory mem = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &ai, nullptr, &mem),
                  VK_SUCCESS);
        EXPECT_EQ(fn<PFN_vkBindImageMemory>("vkBindImageMemory")(g.device, image, mem, 0),
                  VK_SUCCESS);
        VkCommandBufferAllocateInfo cai{};
        cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cai.commandPool = g.pool;
        cai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(g.device, &cai, &cb),
                  VK_SUCCESS);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        fn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi);
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
        b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        /* The layout transition on the judge; this driver records no
         * barriers yet and keeps no layouts. */
        if (&g == &lavapipe)
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                nullptr, 0, nullptr, 1, &b);
        fn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, image, VK_IMAGE_LAYOUT_GENERAL,
                                                             &color, 1, &b.subresourceRange);
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS) << "format " << format;
        if (ended == VK_SUCCESS) {
            VkSubmitInfo si{};
            si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
            si.commandBufferCount = 1;
            si.pCommandBuffers = &cb;
            EXPECT_EQ(fn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, VK_NULL_HANDLE),
                      VK_SUCCESS);
            EXPECT_EQ(fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(g.queue), VK_SUCCESS);
            VkImageSubresource sub = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
            VkSubresourceLayout layout{};
            fn<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout")(g.device, image,
                                                                               &sub, &layout);
            void *p = nullptr;
            EXPECT_EQ(fn<PFN_vkMapMemory>("vkMapMemory")(g.device, mem, 0, VK_WHOLE_SIZE, 0, &p),
                      VK_SUCCESS);
            if (p != nullptr) {
                const auto *bytes = static_cast<const uint8_t *>(p) + layout.offset;
                for (uint32_t y = 0; y < h; ++y)
                    out.insert(out.end(), bytes + y * layout.rowPitch,
                               bytes + y * layout.rowPitch + w * bpp);
                fn<PFN_vkUnmapMemory>("vkUnmapMemory")(g.device, mem);
            }
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, mem, nullptr);
        return out;
    }
};

/* Half-float formats get a colour that half floats hold exactly: lavapipe
 * truncates clear colours to half floats, this driver rounds them to
 * nearest (0.6 gives 0x38CC there, 0x38CD here). */
enum Kind { kFloat, kHalf, kUint, kSint };

TEST_F(ClearJudge, LinearClearsMatchLavapipe) {
    struct Case {
        VkFormat format;
        uint32_t bpp;
        Kind kind;
    } const cases[] = {
        {VK_FORMAT_R5G6B5_UNORM_PACK16, 2, kFloat},
        {VK_FORMAT_A1R5G5B5_UNORM_PACK16, 2, kFloat},
        {VK_FORMAT_R8_UNORM, 1, kFloat},
        {VK_FORMAT_R8_SNORM, 1, kFloat},
        {VK_FORMAT_R8_UINT, 1, kUint},
        {VK_FORMAT_R8_SINT, 1, kSint},
        {VK_FORMAT_R8G8_UNORM, 2, kFloat},
        {VK_FORMAT_R8G8_SNORM, 2, kFloat},
        {VK_FORMAT_R8G8_UINT, 2, kUint},
        {VK_FORMAT_R8G8_SINT, 2, kSint},
        {VK_FORMAT_R8G8B8A8_UNORM, 4, kFloat},
        {VK_FORMAT_R8G8B8A8_SNORM, 4, kFloat},
        {VK_FORMAT_R8G8B8A8_UINT, 4, kUint},
        {VK_FORMAT_R8G8B8A8_SINT, 4, kSint},
        {VK_FORMAT_R8G8B8A8_SRGB, 4, kFloat},
        {VK_FORMAT_B8G8R8A8_UNORM, 4, kFloat},
        {VK_FORMAT_B8G8R8A8_SRGB, 4, kFloat},
        {VK_FORMAT_A8B8G8R8_UNORM_PACK32, 4, kFloat},
        {VK_FORMAT_A8B8G8R8_SRGB_PACK32, 4, kFloat},
        {VK_FORMAT_A2R10G10B10_UNORM_PACK32, 4, kFloat},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, kFloat},
        {VK_FORMAT_A2B10G10R10_UINT_PACK32, 4, kUint},
        {VK_FORMAT_R16_UNORM, 2, kFloat},
        {VK_FORMAT_R16_UINT, 2, kUint},
        {VK_FORMAT_R16_SINT, 2, kSint},
        {VK_FORMAT_R16_SFLOAT, 2, kHalf},
        {VK_FORMAT_R16G16_UNORM, 4, kFloat},
        {VK_FORMAT_R16G16_SNORM, 4, kFloat},
        {VK_FORMAT_R16G16_UINT, 4, kUint},
        {VK_FORMAT_R16G16_SINT, 4, kSint},
        {VK_FORMAT_R16G16_SFLOAT, 4, kHalf},
        {VK_FORMAT_R16G16B16A16_UNORM, 8, kFloat},
        {VK_FORMAT_R16G16B16A16_UINT, 8, kUint},
        {VK_FORMAT_R16G16B16A16_SINT, 8, kSint},
        {VK_FORMAT_R16G16B16A16_SFLOAT, 8, kHalf},
        {VK_FORMAT_R32_UINT, 4, kUint},
        {VK_FORMAT_R32_SINT, 4, kSint},
        {VK_FORMAT_R32_SFLOAT, 4, kFloat},
        {VK_FORMAT_R32G32_UINT, 8, kUint},
        {VK_FORMAT_R32G32_SFLOAT, 8, kFloat},
    };
    VkClearColorValue f{}, hf{}, u{}, s{};
    const float fv[4] = {0.25f, 0.6f, 0.85f, 1.0f};
    const float hv[4] = {0.25f, 0.625f, -0.875f, 1.0f};
    const uint32_t uv[4] = {3, 100, 200, 2};
    const int32_t sv[4] = {-3, 100, -100, 1};
    for (int i = 0; i < 4; ++i) {
        f.float32[i] = fv[i];
        hf.float32[i] = hv[i];
        u.uint32[i] = uv[i];
        s.int32[i] = sv[i];
    }
    size_t judged = 0;
    for (const Case &c : cases) {
        if (!supported(ours, c.format) || !supported(lavapipe, c.format))
            continue;
        const VkClearColorValue &color =
            c.kind == kFloat ? f : (c.kind == kHalf ? hf : (c.kind == kUint ? u : s));
        const std::vector<uint8_t> a = clear(ours, c.format, c.bpp, color);
        const std::vector<uint8_t> b = clear(lavapipe, c.format, c.bpp, color);
        ASSERT_EQ(a.size(), size_t(8 * 4 * c.bpp)) << "format " << c.format;
        EXPECT_EQ(a, b) << "format " << c.format;
        ++judged;
    }
    EXPECT_GE(judged, 30u) << "formats both drivers clear in linear images";
}

} // namespace
