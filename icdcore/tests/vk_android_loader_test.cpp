// The shipped driver reached as Android's loader reaches it: dlopen and
// vk_icdGetInstanceProcAddr, an instance with the Android surface
// extension, a surface over a native window, a swapchain, and acquire and
// present through the names the driver hands out; and the loader's own
// swapchain, made of images over window buffers (VK_ANDROID_native_buffer).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Has to stand before the include of vulkan.h, which declares the Android surface types and entry
// points only when this is defined.
#define VK_USE_PLATFORM_ANDROID_KHR 1
#include <android/sync.h>
#include <cutils/properties.h>
#include <hardware/gralloc.h>
#include <tlm_hardwarebuffer_testctl.h>
#include <tlm_native_window_testctl.h>
#include <tlm_property_testctl.h>
#include <vulkan/vulkan.h>

namespace {

// Opens the driver anew for each test and takes just one symbol from it by name; the tests get
// every other driver entry point through gipa or through the vkGetDeviceProcAddr that it returns.
class AndroidLoader : public ::testing::Test {
  protected:
    // Stays null when SetUp stops before dlopen succeeds. GoogleTest runs TearDown even after a
    // fatal failure in SetUp, hence the null check there.
    void *lib = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    // Path of the temporary file made in SetUp, kept so that TearDown can remove it.
    std::string node;

    // The order matters: the properties are reset, the device path is set, and only then is the
    // library opened, so the path is in place before any driver code runs.
    void SetUp() override {
        tlm_property_reset();
        // mkstemp replaces the X characters in place, so this must be a writable array, and the
        // final name is known only after the call. The descriptor is closed at once because only
        // the path is passed on.
        char tmpl[] = "/tmp/icd-android-loader-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        node = tmpl;
        ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", node.c_str()));
        // RTLD_NOW makes an unresolved symbol fail here, where dlerror can report it, instead of
        // at some later call. RTLD_LOCAL keeps the driver's symbols from resolving references of
        // libraries loaded afterwards.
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
    // Pass a null instance for the global commands, such as vkCreateInstance. A missing name is
    // recorded as a failure and null is returned, since a fatal assertion cannot be used in a
    // function that returns a value.
    template <typename Fn> Fn get(VkInstance instance, const char *name) {
        auto fn = reinterpret_cast<Fn>(gipa(instance, name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
    // A device with one queue and one device extension, or null.
    VkDevice createDevice(VkInstance instance, VkPhysicalDevice pd, const char *extension) {
        const float priority = 1.0f;
        // The family index stays 0 from the zero initialisation, which is the family that the
        // native-buffer test later asks its queue from.
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo dci{};
        dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &q;
        dci.enabledExtensionCount = 1;
        // The address of the parameter serves as a name array of one element. It is valid until
        // this function returns, which is long enough for the create call.
        dci.ppEnabledExtensionNames = &extension;
        // Stays null if creation fails, and the callers assert on that before they use the device.
        VkDevice device = VK_NULL_HANDLE;
        EXPECT_EQ(get<PFN_vkCreateDevice>(instance, "vkCreateDevice")(pd, &dci, nullptr, &device),
                  VK_SUCCESS);
        return device;
    }
};

// Teardown is checked in stages against the window's own counters: no buffer dequeued after the
// swapchain is gone, no connection and a single reference after the surface is gone, and no live
// buffer after the last reference is dropped.
TEST_F(AndroidLoader, SurfaceSwapchainAcquireAndPresent) {
    auto enumerateExtensions = get<PFN_vkEnumerateInstanceExtensionProperties>(
        nullptr, "vkEnumerateInstanceExtensionProperties");
    ASSERT_NE(enumerateExtensions, nullptr);
    uint32_t n = 0;
    // The first call, with a null array, only fills in the count; the second fills the array sized
    // from it.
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
    // With room for one device the call may return VK_INCOMPLETE, which is positive. Error codes
    // are negative, so comparing with VK_SUCCESS lets both good answers pass.
    ASSERT_GE(enumerate(instance, &count, &pd), VK_SUCCESS);

    tlm_window_config cfg{};
    cfg.width = 96;
    cfg.height = 40;
    cfg.format = 1;
    cfg.concreteType = NATIVE_WINDOW_SURFACE;
    // The consumer keeps one buffer back. The acquire loop below depends on it: of 4 images, 4 - 1
    // = 3 can be held at once.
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

    VkDevice device = createDevice(instance, pd, "VK_KHR_swapchain");
    ASSERT_NE(device, VK_NULL_HANDLE);
    auto gdpa = get<PFN_vkGetDeviceProcAddr>(instance, "vkGetDeviceProcAddr");
    // Not enabled on this device: refused.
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
    // This is the surface's reported minimum. The driver adds one for MAILBOX, so the swapchain is
    // expected to have 3 + 1 = 4 images.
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
    // Interval 0 goes with MAILBOX: queued frames replace one another and are not paced by the
    // display refresh.
    EXPECT_EQ(tlm_window_swap_interval(window), 0);
    // Three buffers may be dequeued at once (four, one kept by the
    // consumer); the fourth acquire with timeout 0 answers at once.
    uint32_t index = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(acquire(device, swapchain, UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE, &index),
                  VK_SUCCESS)
            << i;
    // A zero timeout must give VK_NOT_READY; VK_TIMEOUT belongs to a nonzero timeout that runs
    // out. This test never presents, so no buffer comes back and an unlimited wait here would have
    // nothing to end it.
    EXPECT_EQ(acquire(device, swapchain, 0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index), VK_NOT_READY);
    // Three images are still acquired at this point, so destruction itself has to return their
    // buffers to the window.
    destroySwapchain(device, swapchain, nullptr);
    EXPECT_EQ(tlm_window_dequeued(window), 0) << "destroy gave the held buffers back";
    auto destroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(gdpa(device, "vkDestroyDevice"));
    ASSERT_NE(destroyDevice, nullptr);
    destroyDevice(device, nullptr);
    // Vulkan wants the surface destroyed after its swapchain and before its instance. The one
    // reference left afterwards is the test's own, from tlm_window_create.
    get<PFN_vkDestroySurfaceKHR>(instance, "vkDestroySurfaceKHR")(instance, surface, nullptr);
    EXPECT_EQ(tlm_window_refs(window), 1);
    EXPECT_EQ(tlm_window_connected_api(window), 0);
    // Drops the last reference. A buffer still alive after this would mean that something kept a
    // reference to it.
    window->decRef(window);
    EXPECT_EQ(tlm_window_live_buffers(), 0);
    get<PFN_vkDestroyInstance>(instance, "vkDestroyInstance")(instance, nullptr);
}

// The native-buffer entries as Android's loader calls them: the gralloc
// usage for the window, one image per window buffer with the buffer chained
// to its create info, then six frames of dequeue -> vkAcquireImageANDROID
// with the dequeue fence -> a solid clear that waits on the acquire
// semaphore -> vkQueueSignalReleaseImageANDROID waiting on the clear's
// semaphore -> queue with the release fence. The consumer waits on the
// fence and reads the buffer through the allocator's lock: every pixel of a
// window whose sides are multiples of 64 is the frame's colour, whatever
// the tiled layout. On a chip row without direct binding (13) and one with
// it (17).
typedef VkResult(VKAPI_PTR *PFN_GrallocUsage)(VkDevice, VkFormat, VkImageUsageFlags, int *);
// The int is a native fence descriptor that passes to the driver with the call, so the test does
// not close it afterwards.
typedef VkResult(VKAPI_PTR *PFN_AcquireImage)(VkDevice, VkImage, int, VkSemaphore, VkFence);
// The int pointer receives a new fence descriptor, which the test then passes on to queueBuffer.
typedef VkResult(VKAPI_PTR *PFN_SignalRelease)(VkQueue, uint32_t, const VkSemaphore *, VkImage,
                                               int *);

// The registry's VkNativeBufferANDROID (kept out of the standard headers).
struct NativeBuffer {
    // The order and types of the fields are a binary contract: the driver finds this struct
    // through pNext by its sType and reads it with its own declaration, so a moved or resized
    // field would be misread.
    VkStructureType sType;
    const void *pNext;
    const void *handle;
    int stride;
    int format;
    int usage;
    // The test fills in just the 32-bit usage; this field and the next stay 0.
    uint64_t consumer;
    uint64_t producer;
};
// Follows the numbering scheme for extension enums: 1000000000 + (extension number - 1) * 1000 +
// offset. For extension 11 and offset 0 that is 1000010000.
constexpr VkStructureType kNativeBufferType = static_cast<VkStructureType>(1000010000);

class AndroidNativeBuffer : public AndroidLoader,
                            public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        // Set before the base SetUp opens the library, so the row is already in the environment
        // when driver code first runs. The last argument lets the second parameter replace the
        // value left by the first.
        setenv("KAL_GPU_CHIP_ROW", GetParam(), 1);
        AndroidLoader::SetUp();
    }
};

// One thread plays loader, application and consumer in turn. Each frame is drawn, read back and
// released before the next begins, which is why one command buffer and one pair of semaphores are
// enough for six frames.
TEST_P(AndroidNativeBuffer, LoaderSwapchainFramesReachTheConsumer) {
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(get<PFN_vkCreateInstance>(nullptr, "vkCreateInstance")(&ici, nullptr, &instance),
              VK_SUCCESS);
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    uint32_t count = 1;
    ASSERT_GE(get<PFN_vkEnumeratePhysicalDevices>(instance, "vkEnumeratePhysicalDevices")(
                  instance, &count, &pd),
              VK_SUCCESS);
    auto enumerate = get<PFN_vkEnumerateDeviceExtensionProperties>(
        instance, "vkEnumerateDeviceExtensionProperties");
    uint32_t n = 0;
    ASSERT_EQ(enumerate(pd, nullptr, &n, nullptr), VK_SUCCESS);
    std::vector<VkExtensionProperties> props(n);
    ASSERT_EQ(enumerate(pd, nullptr, &n, props.data()), VK_SUCCESS);
    bool advertised = false;
    for (const auto &p : props)
        advertised |= std::strcmp(p.extensionName, "VK_ANDROID_native_buffer") == 0;
    ASSERT_TRUE(advertised);

    VkDevice device = createDevice(instance, pd, "VK_ANDROID_native_buffer");
    ASSERT_NE(device, VK_NULL_HANDLE);
    auto gdpa = get<PFN_vkGetDeviceProcAddr>(instance, "vkGetDeviceProcAddr");
    // Records a failure and returns null for a missing name, so that one run reports every missing
    // entry point. The HasFailure check after the lookups stops the test before a null pointer is
    // called.
    auto fn = [&](const char *name) {
        PFN_vkVoidFunction f = gdpa(device, name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    };
    auto grallocUsage = reinterpret_cast<PFN_GrallocUsage>(fn("vkGetSwapchainGrallocUsageANDROID"));
    auto acquireImage = reinterpret_cast<PFN_AcquireImage>(fn("vkAcquireImageANDROID"));
    auto signalRelease =
        reinterpret_cast<PFN_SignalRelease>(fn("vkQueueSignalReleaseImageANDROID"));
    auto createImage = reinterpret_cast<PFN_vkCreateImage>(fn("vkCreateImage"));
    auto destroyImage = reinterpret_cast<PFN_vkDestroyImage>(fn("vkDestroyImage"));
    auto getQueue = reinterpret_cast<PFN_vkGetDeviceQueue>(fn("vkGetDeviceQueue"));
    auto createPool = reinterpret_cast<PFN_vkCreateCommandPool>(fn("vkCreateCommandPool"));
    auto destroyPool = reinterpret_cast<PFN_vkDestroyCommandPool>(fn("vkDestroyCommandPool"));
    auto allocateCb =
        reinterpret_cast<PFN_vkAllocateCommandBuffers>(fn("vkAllocateCommandBuffers"));
    auto beginCb = reinterpret_cast<PFN_vkBeginCommandBuffer>(fn("vkBeginCommandBuffer"));
    auto endCb = reinterpret_cast<PFN_vkEndCommandBuffer>(fn("vkEndCommandBuffer"));
    auto clear = reinterpret_cast<PFN_vkCmdClearColorImage>(fn("vkCmdClearColorImage"));
    auto submit = reinterpret_cast<PFN_vkQueueSubmit>(fn("vkQueueSubmit"));
    auto createSemaphore = reinterpret_cast<PFN_vkCreateSemaphore>(fn("vkCreateSemaphore"));
    auto destroySemaphore = reinterpret_cast<PFN_vkDestroySemaphore>(fn("vkDestroySemaphore"));
    auto waitIdle = reinterpret_cast<PFN_vkDeviceWaitIdle>(fn("vkDeviceWaitIdle"));
    auto destroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(fn("vkDestroyDevice"));
    ASSERT_FALSE(::testing::Test::HasFailure());

    // The same flags go into the gralloc query and into each image's create info, so the window
    // buffers are allocated for the usage that the images declare.
    const VkImageUsageFlags usage =
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    int gralloc = 0;
    ASSERT_EQ(grallocUsage(device, VK_FORMAT_R8G8B8A8_UNORM, usage, &gralloc), VK_SUCCESS);
    // Tiled, render, texture; neither row's 2D core reads the tile status.
    EXPECT_EQ(uint32_t(gralloc), 0x10000300u);

    tlm_window_config cfg{};
    cfg.width = 64;
    cfg.height = 128;
    cfg.format = 1;
    cfg.concreteType = NATIVE_WINDOW_SURFACE;
    cfg.minUndequeued = 0; // the loader dequeues every buffer once to make the images
    ANativeWindow *window = tlm_window_create(&cfg);
    ASSERT_NE(window, nullptr);
    // Connection, usage and buffer count are all set before the first dequeue, because the window
    // allocates its buffers according to these settings.
    ASSERT_EQ(window->perform(window, NATIVE_WINDOW_API_CONNECT, NATIVE_WINDOW_API_EGL), 0);
    // perform is variadic, so the argument must have exactly the 64-bit type that the operation
    // reads. Going through uint32_t keeps a set top bit of the int from being sign-extended into
    // the upper half.
    ASSERT_EQ(window->perform(window, NATIVE_WINDOW_SET_USAGE64, uint64_t(uint32_t(gralloc))), 0);
    constexpr int kBuffers = 3;
    ASSERT_EQ(window->perform(window, NATIVE_WINDOW_SET_BUFFER_COUNT, kBuffers), 0);

    // The loader's swapchain: one image over each window buffer.
    ANativeWindowBuffer *buffers[kBuffers] = {};
    VkImage images[kBuffers] = {};
    // All buffers stay dequeued until the loop ends, so three dequeues yield three different
    // buffers. Cancelling each one right away could hand out the same buffer again and leave two
    // images over it.
    for (int i = 0; i < kBuffers; ++i) {
        int fence = -1;
        ASSERT_EQ(window->dequeueBuffer(window, &buffers[i], &fence), 0);
        // The descriptor belongs to whoever dequeued the buffer. Nothing is drawn in this loop, so
        // it is closed without a wait; -1 means there was no fence.
        if (fence >= 0)
            close(fence);
        NativeBuffer nb{};
        nb.sType = kNativeBufferType;
        nb.handle = buffers[i]->handle;
        // Counted in pixels, not bytes, like the stride that the readback below multiplies by the
        // height.
        nb.stride = buffers[i]->stride;
        nb.format = 1;
        nb.usage = gralloc;
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.pNext = &nb;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = VK_FORMAT_R8G8B8A8_UNORM;
        ci.extent = {64, 128, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = usage;
        ASSERT_EQ(createImage(device, &ci, nullptr, &images[i]), VK_SUCCESS);
    }
    // Makes the buffers available for the frame loop. The fence is -1 because nothing was drawn
    // that the window would have to wait for.
    for (ANativeWindowBuffer *b : buffers)
        ASSERT_EQ(window->cancelBuffer(window, b, -1), 0);

    VkQueue queue = VK_NULL_HANDLE;
    getQueue(device, 0, 0, &queue);
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Each frame begins the same command buffer again, which resets it implicitly. That is allowed
    // only for a pool created with this flag.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(createPool(device, &pci, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo cai{};
    cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cai.commandPool = pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_EQ(allocateCb(device, &cai, &cb), VK_SUCCESS);
    VkSemaphoreCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    // Each semaphore is signalled once and waited on once per frame: the acquire call signals
    // acquired and the submit waits on it, then the submit signals rendered and the release call
    // waits on it. Both are therefore unsignalled again when the next frame starts.
    VkSemaphore acquired = VK_NULL_HANDLE, rendered = VK_NULL_HANDLE;
    ASSERT_EQ(createSemaphore(device, &sci, nullptr, &acquired), VK_SUCCESS);
    ASSERT_EQ(createSemaphore(device, &sci, nullptr, &rendered), VK_SUCCESS);
    const auto *module = static_cast<const gralloc_module_t *>(tlm_ahb_gralloc_module());
    ASSERT_NE(module, nullptr);

    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        // The colour changes with the frame, from (20, 220, 90, 255) in frame 0 to (25, 205, 90,
        // 255) in frame 5, so a reused buffer that still holds an earlier frame cannot pass.
        const uint8_t c[4] = {uint8_t(20 + frame), uint8_t(220 - 3 * frame), 90, 255};
        ANativeWindowBuffer *b = nullptr;
        int fence = -1;
        ASSERT_EQ(window->dequeueBuffer(window, &b, &fence), 0);
        int index = -1;
        // The window chooses which buffer it hands out, so the matching image is found by
        // comparing pointers. An unknown buffer leaves -1, and the assertion stops before that is
        // used as an index.
        for (int i = 0; i < kBuffers; ++i)
            if (buffers[i] == b)
                index = i;
        ASSERT_GE(index, 0) << "a buffer of the swapchain";
        // Hands the dequeue fence to the driver, which ties the semaphore to it: the clear cannot
        // start before the buffer's previous user is done.
        ASSERT_EQ(acquireImage(device, images[index], fence, acquired, VK_NULL_HANDLE), VK_SUCCESS);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(beginCb(cb, &begin), VK_SUCCESS);
        VkClearColorValue colour{};
        // An 8-bit UNORM channel is stored as the value times 255, rounded, so dividing by 255
        // brings back the exact byte, for example 20 / 255 to 20. The bytewise comparison below
        // relies on this.
        for (int k = 0; k < 4; ++k)
            colour.float32[k] = c[k] / 255.0f;
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        clear(cb, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
        ASSERT_EQ(endCb(cb), VK_SUCCESS);
        // The clear is a transfer operation, so this is the stage that has to wait for the acquire
        // semaphore.
        const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = &acquired;
        si.pWaitDstStageMask = &stage;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        si.signalSemaphoreCount = 1;
        si.pSignalSemaphores = &rendered;
        ASSERT_EQ(submit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        // Starts at -2 to tell an output that was never written from -1, which means no fence.
        // Both fail the check below, and the reported value shows which one it was.
        int release = -2;
        ASSERT_EQ(signalRelease(queue, 1, &rendered, images[index], &release), VK_SUCCESS);
        ASSERT_GE(release, 0);
        // The release fence goes to the window together with the buffer, so the test must not
        // close it.
        ASSERT_EQ(window->queueBuffer(window, b, release), 0);

        int ready = -1;
        ANativeWindowBuffer *shown = tlm_window_consumer_acquire(window, &ready);
        ASSERT_EQ(shown, b);
        ASSERT_GE(ready, 0);
        // Has to come before the lock, or the pixels could be read while the clear is still
        // running. sync_wait returns 0 once the fence has signalled and fails after 1000 ms.
        EXPECT_EQ(sync_wait(ready, 1000), 0);
        close(ready);
        void *p = nullptr;
        ASSERT_EQ(0, module->lock(module, shown->handle, 0x3, 0, 0, 64, 128, &p));
        size_t same = 0;
        // Uses the stride, not the width, so any padding at the end of a row must hold the colour
        // too. A stride of 64 gives 64 * 128 = 8192 pixels.
        const size_t pixels = size_t(shown->stride) * 128;
        // Counting the matches gives one failure with a number that shows how much of the buffer
        // is wrong, instead of a failure for each pixel.
        for (size_t i = 0; i < pixels; ++i)
            same += std::memcmp(static_cast<uint8_t *>(p) + i * 4, c, 4) == 0;
        EXPECT_EQ(same, pixels);
        EXPECT_EQ(0, module->unlock(module, shown->handle));
        // Returns the buffer to the window for later frames. If the consumer kept them, the three
        // buffers would be used up after three of the six frames.
        ASSERT_EQ(tlm_window_consumer_release(window, shown), 0);
        // Waits and their order went through the semaphores; wait for the
        // command buffer before it is recorded again.
        ASSERT_EQ(waitIdle(device), VK_SUCCESS);
    }
    EXPECT_EQ(tlm_window_dequeued(window), 0) << "every dequeued buffer was queued or cancelled";
    // The last frame ended with a wait for the device, so none of these objects is still in use.
    // Destroying the pool also frees the command buffer.
    for (VkImage image : images)
        destroyImage(device, image, nullptr);
    destroySemaphore(device, acquired, nullptr);
    destroySemaphore(device, rendered, nullptr);
    destroyPool(device, pool, nullptr);
    destroyDevice(device, nullptr);
    get<PFN_vkDestroyInstance>(instance, "vkDestroyInstance")(instance, nullptr);
    // The test made this connection itself in the loader's role, so it also has to end it; no
    // surface exists here that would do so.
    ASSERT_EQ(window->perform(window, NATIVE_WINDOW_API_DISCONNECT, NATIVE_WINDOW_API_EGL), 0);
    EXPECT_EQ(tlm_window_refs(window), 1);
    window->decRef(window);
    EXPECT_EQ(tlm_window_live_buffers(), 0);
    // The allocator keeps its own count, so this also notices a buffer that stays allocated after
    // the window has let go of its own.
    EXPECT_EQ(tlm_ahb_live_buffers(), 0);
}

// The rows are strings because GetParam goes to setenv unchanged. The whole test runs once for
// each.
INSTANTIATE_TEST_SUITE_P(ChipRows, AndroidNativeBuffer, ::testing::Values("13", "17"));

} // namespace
