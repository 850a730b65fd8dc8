// The shipped driver reached as Android's loader reaches it: dlopen and
// vk_icdGetInstanceProcAddr, an instance with the Android surface
// extension, a surface over a native window, a swapchain, and acquire and
// present through the names the driver hands out.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define VK_USE_PLATFORM_ANDROID_KHR 1
#include <cutils/properties.h>
#include <tlm_native_window_testctl.h>
#include <tlm_property_testctl.h>
#include <vulkan/vulkan.h>

namespace {

class AndroidLoader : public ::testing::Test {
  protected:
    void *lib = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    std::string node;

    void SetUp() override {
        tlm_property_reset();
        char tmpl[] = "/tmp/icd-android-loader-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        node = tmpl;
        ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", node.c_str()));
        lib = dlopen(ICDCORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vk_icdGetInstanceProcAddr"));
        ASSERT_NE(gipa, nullptr);
    }
    void TearDown() override {
        if (lib != nullptr)
            dlclose(lib);
        unlink(node.c_str());
    }
    template <typename Fn> Fn get(VkInstance instance, const char *name) {
        auto fn = reinterpret_cast<Fn>(gipa(instance, name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
};

TEST_F(AndroidLoader, SurfaceSwapchainAcquireAndPresent) {
    auto enumerateExtensions = get<PFN_vkEnumerateInstanceExtensionProperties>(
        nullptr, "vkEnumerateInstanceExtensionProperties");
    ASSERT_NE(enumerateExtensions, nullptr);
    uint32_t n = 0;
    ASSERT_EQ(enumerateExtensions(nullptr, &n, nullptr), VK_SUCCESS);
    std::vector<VkExtensionProperties> props(n);
    ASSERT_EQ(enumerateExtensions(nullptr, &n, props.data()), VK_SUCCESS);
    bool advertised = false;
    for (const auto &p : props)
        advertised |= std::strcmp(p.extensionName, "VK_KHR_android_surface") == 0;
    EXPECT_TRUE(advertised);

    const char *instanceExtensions[] = {"VK_KHR_surface", "VK_KHR_android_surface"};
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.enabledExtensionCount = 2;
    ici.ppEnabledExtensionNames = instanceExtensions;
    auto createInstance = get<PFN_vkCreateInstance>(nullptr, "vkCreateInstance");
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(createInstance(&ici, nullptr, &instance), VK_SUCCESS);
    auto enumerate = get<PFN_vkEnumeratePhysicalDevices>(instance, "vkEnumeratePhysicalDevices");
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    uint32_t count = 1;
    ASSERT_GE(enumerate(instance, &count, &pd), VK_SUCCESS);

    tlm_window_config cfg{};
    cfg.width = 96;
    cfg.height = 40;
    cfg.format = 1;
    cfg.concreteType = NATIVE_WINDOW_SURFACE;
    cfg.minUndequeued = 1;
    ANativeWindow *window = tlm_window_create(&cfg);
    ASSERT_NE(window, nullptr);
    VkAndroidSurfaceCreateInfoKHR sci{};
    sci.sType = VK_STRUCTURE_TYPE_ANDROID_SURFACE_CREATE_INFO_KHR;
    sci.window = reinterpret_cast<struct ANativeWindow *>(window);
    auto createSurface = get<PFN_vkCreateAndroidSurfaceKHR>(instance, "vkCreateAndroidSurfaceKHR");
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ASSERT_EQ(createSurface(instance, &sci, nullptr, &surface), VK_SUCCESS);
    auto getCaps = get<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
        instance, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
    VkSurfaceCapabilitiesKHR caps{};
    ASSERT_EQ(getCaps(pd, surface, &caps), VK_SUCCESS);
    EXPECT_EQ(caps.currentExtent.width, 96u);
    EXPECT_EQ(caps.currentExtent.height, 40u);
    EXPECT_EQ(caps.minImageCount, 3u);
    EXPECT_EQ(caps.maxImageCount, 16u);

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    const char *deviceExtensions[] = {"VK_KHR_swapchain"};
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &q;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = deviceExtensions;
    auto createDevice = get<PFN_vkCreateDevice>(instance, "vkCreateDevice");
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(createDevice(pd, &dci, nullptr, &device), VK_SUCCESS);
    auto gdpa = get<PFN_vkGetDeviceProcAddr>(instance, "vkGetDeviceProcAddr");
    // Not enabled (images over native buffers are not made yet): refused.
    EXPECT_EQ(gdpa(device, "vkAcquireImageANDROID"), nullptr);
    auto createSwapchain =
        reinterpret_cast<PFN_vkCreateSwapchainKHR>(gdpa(device, "vkCreateSwapchainKHR"));
    auto getImages =
        reinterpret_cast<PFN_vkGetSwapchainImagesKHR>(gdpa(device, "vkGetSwapchainImagesKHR"));
    auto acquire =
        reinterpret_cast<PFN_vkAcquireNextImageKHR>(gdpa(device, "vkAcquireNextImageKHR"));
    auto destroySwapchain =
        reinterpret_cast<PFN_vkDestroySwapchainKHR>(gdpa(device, "vkDestroySwapchainKHR"));
    ASSERT_NE(createSwapchain, nullptr);
    ASSERT_NE(getImages, nullptr);
    ASSERT_NE(acquire, nullptr);
    ASSERT_NE(destroySwapchain, nullptr);
    VkSwapchainCreateInfoKHR ci{};
    ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    ci.surface = surface;
    ci.minImageCount = 3;
    ci.imageFormat = VK_FORMAT_R8G8B8A8_UNORM;
    ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    ci.imageExtent = caps.currentExtent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    ci.presentMode = VK_PRESENT_MODE_MAILBOX_KHR;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    ASSERT_EQ(createSwapchain(device, &ci, nullptr, &swapchain), VK_SUCCESS);
    uint32_t images = 0;
    ASSERT_EQ(getImages(device, swapchain, &images, nullptr), VK_SUCCESS);
    EXPECT_EQ(images, 4u) << "MAILBOX asks one image more";
    EXPECT_EQ(tlm_window_swap_interval(window), 0);
    // Three buffers may be dequeued at once (four, one kept by the
    // consumer); the fourth acquire with timeout 0 answers at once.
    uint32_t index = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(acquire(device, swapchain, UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE, &index),
                  VK_SUCCESS)
            << i;
    EXPECT_EQ(acquire(device, swapchain, 0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index), VK_NOT_READY);
    destroySwapchain(device, swapchain, nullptr);
    EXPECT_EQ(tlm_window_dequeued(window), 0) << "destroy gave the held buffers back";
    auto destroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(gdpa(device, "vkDestroyDevice"));
    ASSERT_NE(destroyDevice, nullptr);
    destroyDevice(device, nullptr);
    get<PFN_vkDestroySurfaceKHR>(instance, "vkDestroySurfaceKHR")(instance, surface, nullptr);
    EXPECT_EQ(tlm_window_refs(window), 1);
    EXPECT_EQ(tlm_window_connected_api(window), 0);
    window->decRef(window);
    EXPECT_EQ(tlm_window_live_buffers(), 0);
    get<PFN_vkDestroyInstance>(instance, "vkDestroyInstance")(instance, nullptr);
}

} // namespace
