// A client of the real Vulkan loader on a fake framebuffer (/dev/fb0,
// 320x240 BGRA with alpha, virtual height three screens): the instance and
// device extension lists, display, plane and mode queries, a display-plane
// surface made by the loader, its capabilities and formats, a swapchain of
// three images, acquire and presentation; then nothing of the framebuffer
// stays open or mapped and no video memory stays allocated.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "fbfake_testctl.h"
#include "kal_gpu_testctl.h"
#include "kal_testctl.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace vk_loader_display_test {

namespace {

// Both tests share one fixture, which resolves Vulkan commands through the loader's
// vkGetInstanceProcAddr and holds the handles that TearDown releases. A test calls createInstance,
// createSurface, createDevice and createSwapchain in that order, since each needs a handle the
// earlier ones stored. Validation messages gather in a global list beside the fixture, and
// whatever is still there at TearDown fails the test. These constants tie the fake framebuffer to
// the swapchain: three images of 240 rows fill a virtual height of 720, so image i starts at row i
// * 240.
constexpr uint32_t kWidth = 320, kHeight = 240, kImages = 3;
constexpr const char *kFb0 = "/dev/fb0";

// Filled by collect while Vulkan calls run, emptied in SetUp and read by the tests and TearDown. A
// test that provokes a message on purpose must clear it again.
std::vector<std::string> g_messages;

// Messenger callback; createInstance hands it to the instance, so it has to match the Vulkan
// callback signature and calling convention.
VKAPI_ATTR VkBool32 VKAPI_CALL collect(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                       VkDebugUtilsMessageTypeFlagsEXT type,
                                       const VkDebugUtilsMessengerCallbackDataEXT *data, void *) {
    // Keeps errors of any type and validation messages of any severity. A general warning, for
    // example one from the loader about its setup, is dropped and can't fail a test.
    if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ||
        (type & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) != 0)
        g_messages.emplace_back(data->pMessage != nullptr ? data->pMessage : "");
    // VK_FALSE lets the Vulkan call that raised the message go on; VK_TRUE would ask the layer to
    // abort it.
    return VK_FALSE;
}

// Counts this process's mappings of the fake framebuffer's memory: each line of /proc/self/maps
// describes one mapping, and the fake's memfd shows by name in it.
int fbfakeMappings() {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);)
        n += line.find("memfd:fbfake") != std::string::npos;
    return n;
}

// Builds one pixel as 0xAARRGGBB, which lies in little-endian memory as B, G, R, A, the order of
// VK_FORMAT_B8G8R8A8_UNORM. Red tells the frame, green the column and blue the row: gradient(1,
// 300, 10) is 0xFF282C0A, as 300 & 0xFF is 44 (0x2C). Red stays within its byte up to f = 6 (240);
// the tests use 0 to 5. Green repeats after 256 columns.
uint32_t gradient(uint32_t f, uint32_t x, uint32_t y) {
    return 0xFF000000u | (f * 40u) << 16 | (x & 0xFFu) << 8 | (y & 0xFFu);
}

// The first entry with the name decides, and its revision must match exactly: a newer one gives
// false, just as a missing extension does.
bool hasExtension(const std::vector<VkExtensionProperties> &list, const char *name,
                  uint32_t version) {
    for (const VkExtensionProperties &e : list)
        if (std::strcmp(e.extensionName, name) == 0)
            return e.specVersion == version;
    return false;
}

// The loader, an instance (with the validation layer and a messenger when
// asked), the framebuffer's display-plane surface and a device with
// VK_KHR_swapchain.
class LoaderDisplay : public ::testing::Test {
  protected:
    void *loader = nullptr;
    // The only symbol taken from the library itself; the other commands are looked up through it.
    // It takes a null instance for the global commands, those that exist before any instance.
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    // Stays null for an instance made without validation, and TearDown then skips it.
    VkDebugUtilsMessengerEXT watcher = VK_NULL_HANDLE;
    // Belongs to the instance, so it is never destroyed on its own.
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;

    // Resets the fakes and the message list first, so nothing from an earlier test counts in this
    // one, then adds the framebuffer node before any Vulkan code is loaded.
    void SetUp() override {
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        fbfake_testctl_reset();
        g_messages.clear();
        fbfake_node n{};
        n.path = kFb0;
        n.var.xres = n.var.xres_virtual = kWidth;
        n.var.yres = kHeight;
        // 3 * 240 = 720 rows, room for one screen per swapchain image, so that a present can pan
        // instead of copying.
        n.var.yres_virtual = kImages * kHeight;
        fbfake_apply_layout(&n.var, FBFAKE_BGRA8888);
        // createSurface expects this id back as the display's name.
        std::strcpy(n.id, "tlmfb");
        ASSERT_EQ(fbfake_testctl_add_node(&n), 0);
        // RTLD_LOCAL keeps the loader's vk* symbols out of the global scope, so the test reaches
        // them by lookup alone.
        loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(loader, nullptr) << dlerror();
        gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
        ASSERT_NE(gipa, nullptr);
    }
    // Releases in reverse order of creation and skips null handles, so it also works after an
    // ASSERT ended a test early. Objects a test made from the device must be gone by then, as they
    // may not outlive it.
    void TearDown() override {
        if (device != VK_NULL_HANDLE)
            fn<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
        if (surface != VK_NULL_HANDLE)
            fn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surface, nullptr);
        // Goes after the device and the surface so that messages about their destruction are still
        // collected. The messenger chained into the instance's create info covers
        // vkDestroyInstance itself.
        if (watcher != VK_NULL_HANDLE)
            fn<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(
                instance, watcher, nullptr);
        if (instance != VK_NULL_HANDLE)
            fn<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
        if (loader != nullptr)
            dlclose(loader);
        // Runs after the instance is gone, so messages from the teardown calls are reported too.
        for (const std::string &m : g_messages)
            ADD_FAILURE() << m;
        // The leak checks come last: until the destroy calls and dlclose are done, open files,
        // mappings, video memory, contexts and signals may rightly be alive.
        EXPECT_EQ(fbfake_testctl_open_count(), 0);
        EXPECT_EQ(fbfakeMappings(), 1); // the fake's own
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
        EXPECT_EQ(kal_gpu_testctl_live_contexts(), 0);
        EXPECT_EQ(kal_gpu_testctl_live_signals(), 0);
    }
    // Looks a command up by name and casts it to F, which must be the PFN type of that same name,
    // as nothing checks the pair. It passes the current instance, so it serves commands needing
    // one only after createInstance. EXPECT is used because gtest's ASSERT macros need a function
    // that returns void.
    template <typename F> F fn(const char *name) {
        auto f = reinterpret_cast<F>(gipa(instance, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Device commands through the loader's own entries, which give new
    // command buffers the loader's dispatch.
    template <typename F> F dfn(const char *name) { return fn<F>(name); }

    // A pool with one primary command buffer.
    VkCommandBuffer commandBuffer(VkCommandPool *pool) {
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Beginning a command buffer that was recorded before resets it implicitly, which is
        // allowed only with this flag. The six-frame test records the same buffer anew each frame.
        pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        EXPECT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pci, nullptr, pool),
                  VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = *pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        EXPECT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ai, &cb),
                  VK_SUCCESS);
        return cb;
    }
    // Submits cb waiting on the acquire semaphore and waits for the fence.
    void submitAfterAcquire(VkCommandBuffer cb, VkSemaphore acquired, VkFence fence) {
        // The semaphore holds back the transfer stage and what follows it. The six-frame test's
        // first barrier names the same stage as its source, which places the layout change after
        // the wait.
        const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = &acquired;
        si.pWaitDstStageMask = &stage;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        ASSERT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, fence), VK_SUCCESS);
        // Once the fence signals, the command buffer has finished and the semaphore's wait is
        // done, so one of each is enough for any number of frames.
        ASSERT_EQ(
            dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, UINT64_MAX),
            VK_SUCCESS);
        // A fence must be unsignaled when it is submitted, so it is reset here for the next call.
        ASSERT_EQ(dfn<PFN_vkResetFences>("vkResetFences")(device, 1, &fence), VK_SUCCESS);
    }

    // Creates the instance and picks a physical device. With validated set, it also enables the
    // Khronos layer and the debug utils extension and installs collect.
    void createInstance(bool validated) {
        std::vector<const char *> extensions = {"VK_KHR_surface", "VK_KHR_display"};
        const char *layer = "VK_LAYER_KHRONOS_validation";
        // Used twice: chained into the instance's create info it covers vkCreateInstance and
        // vkDestroyInstance, and as a messenger object it covers the calls in between.
        VkDebugUtilsMessengerCreateInfoEXT messenger{};
        messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
        messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
        messenger.pfnUserCallback = collect;
        if (validated)
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_1;
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pNext = validated ? &messenger : nullptr;
        ci.pApplicationInfo = &app;
        // With a count of 0 the layer name pointer below is ignored, so it can be set in both
        // cases.
        ci.enabledLayerCount = validated ? 1 : 0;
        ci.ppEnabledLayerNames = &layer;
        ci.enabledExtensionCount = uint32_t(extensions.size());
        ci.ppEnabledExtensionNames = extensions.data();
        // No instance exists yet, so this global command is looked up with a null instance rather
        // than through fn.
        auto create = reinterpret_cast<PFN_vkCreateInstance>(gipa(nullptr, "vkCreateInstance"));
        ASSERT_EQ(create(&ci, nullptr, &instance), VK_SUCCESS)
            << (validated ? "the Khronos validation layer must be installed" : "");
        if (validated) {
            ASSERT_EQ(fn<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(
                          instance, &messenger, nullptr, &watcher),
                      VK_SUCCESS);
        }
        // Room for one device. If there are more, the call returns VK_INCOMPLETE, which is
        // positive and passes the check below; error codes are negative and fail it.
        uint32_t n = 1;
        ASSERT_GE(
            fn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pd),
            VK_SUCCESS);
    }

    // The display, its mode and the surface on plane 0 of that mode.
    void createSurface() {
        auto displays = fn<PFN_vkGetPhysicalDeviceDisplayPropertiesKHR>(
            "vkGetPhysicalDeviceDisplayPropertiesKHR");
        // First call for the count, second for the data. The count must be exactly 1 before the
        // second call, which writes into a single struct.
        uint32_t n = 0;
        ASSERT_EQ(displays(pd, &n, nullptr), VK_SUCCESS);
        ASSERT_EQ(n, 1u);
        VkDisplayPropertiesKHR display{};
        ASSERT_EQ(displays(pd, &n, &display), VK_SUCCESS);
        EXPECT_STREQ(display.displayName, "tlmfb");
        EXPECT_EQ(display.physicalResolution.width, kWidth);
        auto planes = fn<PFN_vkGetPhysicalDeviceDisplayPlanePropertiesKHR>(
            "vkGetPhysicalDeviceDisplayPlanePropertiesKHR");
        VkDisplayPlanePropertiesKHR plane{};
        // With room for one, VK_SUCCESS also proves there is no second plane, as that would give
        // VK_INCOMPLETE. The supported display and mode queries below rely on the same rule.
        n = 1;
        ASSERT_EQ(planes(pd, &n, &plane), VK_SUCCESS);
        EXPECT_EQ(plane.currentDisplay, display.display);
        VkDisplayKHR supported = VK_NULL_HANDLE;
        n = 1;
        ASSERT_EQ(fn<PFN_vkGetDisplayPlaneSupportedDisplaysKHR>(
                      "vkGetDisplayPlaneSupportedDisplaysKHR")(pd, 0, &n, &supported),
                  VK_SUCCESS);
        EXPECT_EQ(supported, display.display);
        VkDisplayModePropertiesKHR mode{};
        n = 1;
        ASSERT_EQ(fn<PFN_vkGetDisplayModePropertiesKHR>("vkGetDisplayModePropertiesKHR")(
                      pd, display.display, &n, &mode),
                  VK_SUCCESS);
        // Vulkan gives refresh rates in millihertz, so 60000 is 60 Hz.
        EXPECT_EQ(mode.parameters.refreshRate, 60000u);
        VkDisplayPlaneCapabilitiesKHR planeCaps{};
        ASSERT_EQ(fn<PFN_vkGetDisplayPlaneCapabilitiesKHR>("vkGetDisplayPlaneCapabilitiesKHR")(
                      pd, mode.displayMode, 0, &planeCaps),
                  VK_SUCCESS);
        EXPECT_EQ(planeCaps.supportedAlpha, VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR);
        // The plane index and stack index stay 0 from the braces, the plane whose displays and
        // capabilities were queried above.
        VkDisplaySurfaceCreateInfoKHR ci{};
        ci.sType = VK_STRUCTURE_TYPE_DISPLAY_SURFACE_CREATE_INFO_KHR;
        ci.displayMode = mode.displayMode;
        ci.transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        ci.alphaMode = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
        ci.globalAlpha = 1.0f;
        ci.imageExtent = {kWidth, kHeight};
        ASSERT_EQ(fn<PFN_vkCreateDisplayPlaneSurfaceKHR>("vkCreateDisplayPlaneSurfaceKHR")(
                      instance, &ci, nullptr, &surface),
                  VK_SUCCESS);
    }

    // Needs pd from createInstance. Creates the device with one queue and the swapchain extension,
    // without which the swapchain commands may not be used.
    void createDevice() {
        const char *extension = "VK_KHR_swapchain";
        const float priority = 1.0f;
        // The family index stays 0 from the braces, matching the family 0 fetched below and the
        // one the first test asks about surface support.
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        ci.enabledExtensionCount = 1;
        ci.ppEnabledExtensionNames = &extension;
        ASSERT_EQ(fn<PFN_vkCreateDevice>("vkCreateDevice")(pd, &ci, nullptr, &device), VK_SUCCESS);
        gdpa = fn<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
        dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
    }

    // Needs the surface and the device. On failure it records the error and returns a null handle,
    // so callers assert on the result before using it.
    VkSwapchainKHR createSwapchain() {
        VkSwapchainCreateInfoKHR ci{};
        ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        ci.surface = surface;
        // This is a lower bound, but the first test also expects it to be the surface's maximum,
        // so exactly three images come back.
        ci.minImageCount = kImages;
        ci.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
        ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        ci.imageExtent = {kWidth, kHeight};
        ci.imageArrayLayers = 1;
        // The six-frame test copies into the images, which needs the transfer destination usage.
        ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        ci.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
        VkSwapchainKHR sc = VK_NULL_HANDLE;
        EXPECT_EQ(dfn<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(device, &ci, nullptr, &sc),
                  VK_SUCCESS);
        return sc;
    }
};

// Walks the whole query path once, then takes an image with an empty submission and breaks one
// rule on purpose to prove that validation is reporting.
TEST_F(LoaderDisplay, QueriesSurfaceAndSwapchainRunCleanUnderValidation) {
    auto instanceExtensions = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
        gipa(nullptr, "vkEnumerateInstanceExtensionProperties"));
    uint32_t n = 0;
    ASSERT_EQ(instanceExtensions(nullptr, &n, nullptr), VK_SUCCESS);
    std::vector<VkExtensionProperties> list(n);
    ASSERT_EQ(instanceExtensions(nullptr, &n, list.data()), VK_SUCCESS);
    // The revisions are compared exactly, so a loader or driver that reports another one fails
    // here.
    EXPECT_TRUE(hasExtension(list, "VK_KHR_surface", 25));
    EXPECT_TRUE(hasExtension(list, "VK_KHR_display", 23));

    createInstance(true);
    auto deviceExtensions =
        fn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
    ASSERT_EQ(deviceExtensions(pd, nullptr, &n, nullptr), VK_SUCCESS);
    list.resize(n);
    ASSERT_EQ(deviceExtensions(pd, nullptr, &n, list.data()), VK_SUCCESS);
    // Guards the back() calls below, which are undefined on an empty vector. They expect the
    // swapchain extension to be the last in the list.
    ASSERT_FALSE(list.empty());
    EXPECT_STREQ(list.back().extensionName, "VK_KHR_swapchain");
    EXPECT_EQ(list.back().specVersion, 70u);

    createSurface();
    VkBool32 supported = VK_FALSE;
    ASSERT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
                  pd, 0, surface, &supported),
              VK_SUCCESS);
    EXPECT_EQ(supported, VK_TRUE);
    VkSurfaceCapabilitiesKHR caps{};
    ASSERT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
                  "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(pd, surface, &caps),
              VK_SUCCESS);
    EXPECT_EQ(caps.minImageCount, 1u);
    EXPECT_EQ(caps.maxImageCount, kImages);
    auto formats =
        fn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR");
    ASSERT_EQ(formats(pd, surface, &n, nullptr), VK_SUCCESS);
    ASSERT_EQ(n, 1u);
    VkSurfaceFormatKHR format{};
    ASSERT_EQ(formats(pd, surface, &n, &format), VK_SUCCESS);
    EXPECT_EQ(format.format, VK_FORMAT_B8G8R8A8_UNORM);
    auto modes = fn<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
        "vkGetPhysicalDeviceSurfacePresentModesKHR");
    // A value no driver returns, so a mode left unwritten can't pass for FIFO. Room for one again
    // makes VK_SUCCESS mean that FIFO is the only mode.
    VkPresentModeKHR mode = VK_PRESENT_MODE_MAX_ENUM_KHR;
    n = 1;
    ASSERT_EQ(modes(pd, surface, &n, &mode), VK_SUCCESS);
    EXPECT_EQ(mode, VK_PRESENT_MODE_FIFO_KHR);

    createDevice();
    VkSwapchainKHR sc = createSwapchain();
    ASSERT_NE(sc, VK_NULL_HANDLE);
    auto getImages = dfn<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR");
    ASSERT_EQ(getImages(device, sc, &n, nullptr), VK_SUCCESS);
    EXPECT_EQ(n, kImages);
    std::vector<VkImage> images(n);
    ASSERT_EQ(getImages(device, sc, &n, images.data()), VK_SUCCESS);

    // The first acquire hands out image 1; a submission waits for it.
    VkSemaphoreCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore acquired = VK_NULL_HANDLE;
    ASSERT_EQ(dfn<PFN_vkCreateSemaphore>("vkCreateSemaphore")(device, &sci, nullptr, &acquired),
              VK_SUCCESS);
    // Outside the valid range 0 to 2, so an index that was never written shows up.
    uint32_t index = 99;
    ASSERT_EQ(dfn<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR")(
                  device, sc, UINT64_MAX, acquired, VK_NULL_HANDLE, &index),
              VK_SUCCESS);
    EXPECT_EQ(index, 1u);
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = commandBuffer(&pool);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // Nothing is recorded between begin and end: the submission exists to consume the acquire
    // semaphore, which must have no wait pending when it is destroyed.
    ASSERT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
    ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(device, &fci, nullptr, &fence), VK_SUCCESS);
    submitAfterAcquire(cb, acquired, fence);
    // The judge is awake: an acquire with neither semaphore nor fence is
    // reported, once.
    ASSERT_TRUE(g_messages.empty()) << g_messages.front();
    // A timeout of 0 keeps the call from blocking. Its result is ignored, since the message it
    // causes is what counts.
    dfn<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR")(device, sc, 0, VK_NULL_HANDLE,
                                                            VK_NULL_HANDLE, &index);
    // Exactly one, so an unrelated message raised by the same call would fail the test as well.
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_NE(g_messages[0].find("VUID-vkAcquireNextImageKHR-semaphore-01780"), std::string::npos)
        << g_messages[0];
    // TearDown would otherwise turn the expected message into a failure. Messages from the destroy
    // calls below are still collected.
    g_messages.clear();
    dfn<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
    dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
    dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device, acquired, nullptr);
    dfn<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR")(device, sc, nullptr);
    // Read after the swapchain is gone: the virtual height must still be 3 * 240 = 720 rows.
    fb_var_screeninfo now{};
    ASSERT_EQ(fbfake_testctl_var(kFb0, &now), 0);
    EXPECT_EQ(now.yres_virtual, kImages * kHeight);
}

// Six frames of acquire, drawing and present under the validation layer.
// Drawing is a copy of a gradient the test wrote into a buffer, between
// barriers that take the image from UNDEFINED (first use) or PRESENT_SRC to
// TRANSFER_DST and back to PRESENT_SRC. The loop must run clean and every
// pan must show the frame's gradient.
TEST_F(LoaderDisplay, SixFramesOfPresentation) {
    createInstance(true);
    createSurface();
    createDevice();
    VkSwapchainKHR sc = createSwapchain();
    ASSERT_NE(sc, VK_NULL_HANDLE);
    uint32_t n = kImages;
    std::vector<VkImage> images(n);
    ASSERT_EQ(
        dfn<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR")(device, sc, &n, images.data()),
        VK_SUCCESS);
    auto copy = dfn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage");
    auto barrier = dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");

    // The gradient buffer (host-visible, coherent memory) for the drawing.
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    // 320 * 240 * 4 = 307200 bytes, computed in 64 bits; also the size expected of each logged
    // picture.
    const VkDeviceSize frameBytes = VkDeviceSize(kWidth) * kHeight * 4;
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = frameBytes;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    ASSERT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &staging),
              VK_SUCCESS);
    VkPhysicalDeviceMemoryProperties mp{};
    fn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pd, &mp);
    VkMemoryRequirements req{};
    dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, staging, &req);
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = req.size;
    // One past the last type stands for "none found"; the ASSERT after the loop catches it before
    // the allocation.
    mai.memoryTypeIndex = mp.memoryTypeCount;
    const VkMemoryPropertyFlags hostFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Takes the first type that the buffer allows (bit t of memoryTypeBits) and that has both host
    // flags. With memoryTypeBits 0b110, type 0 is skipped whatever its flags are.
    for (uint32_t t = 0; t < mp.memoryTypeCount; ++t)
        if ((req.memoryTypeBits & (1u << t)) &&
            (mp.memoryTypes[t].propertyFlags & hostFlags) == hostFlags) {
            mai.memoryTypeIndex = t;
            break;
        }
    ASSERT_LT(mai.memoryTypeIndex, mp.memoryTypeCount);
    ASSERT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mai, nullptr, &stagingMemory),
              VK_SUCCESS);
    ASSERT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, staging, stagingMemory, 0),
              VK_SUCCESS);
    void *p = nullptr;
    // Stays mapped for all six frames. The memory is coherent, so the writes need no explicit
    // flush before a submission.
    ASSERT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, stagingMemory, 0, VK_WHOLE_SIZE, 0, &p),
              VK_SUCCESS);
    auto *stagingPixels = static_cast<uint32_t *>(p);

    VkSemaphoreCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore acquired = VK_NULL_HANDLE;
    ASSERT_EQ(dfn<PFN_vkCreateSemaphore>("vkCreateSemaphore")(device, &sci, nullptr, &acquired),
              VK_SUCCESS);
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = commandBuffer(&pool);
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(device, &fci, nullptr, &fence), VK_SUCCESS);
    auto acquire = dfn<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR");
    auto present = dfn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR");

    std::vector<uint32_t> indices;
    // Tells for each image whether it has been through a frame, which decides the old layout of
    // its next barrier.
    std::vector<bool> used(kImages, false);
    for (uint32_t f = 0; f < 6; ++f) {
        uint32_t index = 99;
        // Reusing the one semaphore is valid because the previous frame's submission waited on it
        // and was itself waited for.
        ASSERT_EQ(acquire(device, sc, UINT64_MAX, acquired, VK_NULL_HANDLE, &index), VK_SUCCESS);
        // Checked before the index is used on images and used.
        ASSERT_LT(index, kImages);
        indices.push_back(index);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
        // Overwriting the buffer is allowed here because the previous copy from it ended before
        // submitAfterAcquire returned.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                stagingPixels[y * kWidth + x] = gradient(f, x, y);
        // To the copy: after the acquire semaphore's wait (transfer stage).
        VkImageMemoryBarrier toCopy{};
        toCopy.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        toCopy.srcAccessMask = 0;
        toCopy.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // UNDEFINED lets the old contents be dropped, which is fine as the copy covers the whole
        // image. Frames 0 to 2 meet images 1, 2 and 0 for the first time; frames 3 to 5 find them
        // in PRESENT_SRC. A wrong old layout would be a validation error.
        toCopy.oldLayout =
            used[index] ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_UNDEFINED;
        toCopy.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        toCopy.srcQueueFamilyIndex = toCopy.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        toCopy.image = images[index];
        toCopy.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                0, nullptr, 1, &toCopy);
        used[index] = true;
        // Row length and image height stay 0, which means tightly packed: a row is 320 pixels,
        // just as the fill loop indexes the buffer.
        VkBufferImageCopy region{};
        region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        region.imageSubresource.layerCount = 1;
        region.imageExtent = {kWidth, kHeight, 1};
        copy(cb, staging, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        // To the presentation engine.
        VkImageMemoryBarrier toPresent = toCopy;
        toPresent.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // Presentation makes the image's contents visible to itself, so no destination access is
        // named.
        toPresent.dstAccessMask = 0;
        toPresent.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        toPresent.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0,
                nullptr, 0, nullptr, 1, &toPresent);
        ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAfterAcquire(cb, acquired, fence);
        VkResult single = VK_RESULT_MAX_ENUM;
        // No wait semaphore is given: the fence wait in submitAfterAcquire has already ensured
        // that the drawing is finished.
        VkPresentInfoKHR pi{};
        pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        pi.swapchainCount = 1;
        pi.pSwapchains = &sc;
        pi.pImageIndices = &index;
        pi.pResults = &single;
        EXPECT_EQ(present(queue, &pi), VK_SUCCESS);
        EXPECT_EQ(single, VK_SUCCESS);
        // Checking within the loop ties a message to its frame. The front() call is evaluated only
        // when the check fails, so never on an empty list.
        ASSERT_TRUE(g_messages.empty()) << "frame " << f << ": " << g_messages.front();
    }
    // Images go round starting from 1: the expected order is 1, 2, 0, 1, 2, 0.
    for (uint32_t f = 0; f < 6; ++f)
        EXPECT_EQ(indices[f], (f + 1) % kImages) << f;
    char fault[128] = "";
    kal_gpu_testctl_blt_last_fault(fault, sizeof fault);
    EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u) << fault;
    // One pan per present and none from setup, so pan number f below belongs to frame f.
    ASSERT_EQ(fbfake_testctl_pan_count(kFb0), 6);
    std::vector<uint32_t> got(size_t(kWidth) * kHeight), want(got.size());
    for (uint32_t f = 0; f < 6; ++f) {
        uint32_t y = 0, activate = 0;
        ASSERT_EQ(fbfake_testctl_pan(kFb0, int(f), &y, &activate, got.data(), frameBytes),
                  long(frameBytes));
        // The pan must show the screen of the acquired image: index 2 starts at row 480.
        EXPECT_EQ(y, indices[f] * kHeight);
        for (uint32_t yy = 0; yy < kHeight; ++yy)
            for (uint32_t x = 0; x < kWidth; ++x)
                want[yy * kWidth + x] = gradient(f, x, yy);
        // Compares all 76800 pixels, so a picture from another frame, a shifted row or swapped
        // channels would fail.
        EXPECT_TRUE(got == want) << "frame " << f;
    }
    // These all belong to the device, so they go before TearDown destroys it. The buffer goes
    // before the memory bound to it.
    dfn<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
    dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
    dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device, acquired, nullptr);
    dfn<PFN_vkUnmapMemory>("vkUnmapMemory")(device, stagingMemory);
    dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, staging, nullptr);
    dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, stagingMemory, nullptr);
    dfn<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR")(device, sc, nullptr);
}

} // namespace

} // namespace vk_loader_display_test
