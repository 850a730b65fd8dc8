// Android windows: surfaces over the native-window stand-in (a queue of
// real allocator buffers), swapchains bound to the window's buffers, the
// native fences of presents and of the Android loader entries, and the
// bounded waits of acquire. Buffer contents are judged through the
// allocator's own lock; references and dequeue/queue pairs through the
// window's log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <android/hardware_buffer.h>
#include <cutils/properties.h>
#include <drm_talmora.h>
#include <drm_talmora_testctl.h>
#include <hardware/gralloc.h>
#include <tlm_hardwarebuffer_testctl.h>
#include <tlm_log_testctl.h>
#include <tlm_native_window_testctl.h>
#include <tlm_property_testctl.h>
#include <tlm_sync_testctl.h>

#include "gpu_hw.h"
#include "gralloc_talmora_handle.h"
#include "kal_blit.h"
#include "kal_gpu.h"
#include "kal_gpu_testctl.h"
#include "varno5_blt.h"
#include "vk_chip_table.h"
#include "vk_device_fixture.h"
#include "vk_android_memory.h"
#include "vk_android_native_buffer.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_surf_node.h"
#include "vk_swapchain.h"
#include "vk_tile_status.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace vk_android_window_test {

namespace {

constexpr int kW = 64, kH = 48;

// Fields not set here stay zero, which includes failQuery, so the window answers its queries.
// Tests that need another size or a failing query change the returned copy before passing it to
// window().
tlm_window_config windowConfig(uint64_t consumerUsage = 0, int minUndequeued = 2,
                               int type = NATIVE_WINDOW_SURFACE) {
    tlm_window_config c{};
    c.width = kW;
    c.height = kH;
    c.format = 1; // RGBA_8888
    c.consumerUsage = consumerUsage;
    c.concreteType = type;
    c.minUndequeued = minUndequeued;
    return c;
}

// Identity of an open descriptor (0 when closed): a closed number may be
// reused by the next open.
ino_t inodeOf(int fd) {
    // Callers take the inode before handing a descriptor to the driver and afterwards expect a
    // different result. A closed number gives 0, and a number reused for another file gives that
    // file's inode.
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

bool fenceReady(int fd) {
    // The zero timeout turns the wait into a poll, so an unfired fence returns false at once. An
    // error from the wait also reads as "not ready".
    return qxoOS_WaitNativeFence(nullptr, fd, 0) == qxSTATUS_OK;
}

// Fixture for the window tests. It gives each test its own allocator node file and a writable chip
// row, and its helpers wrap the driver's entry points with default arguments. TearDown then checks
// that the test returned its window buffers and dropped its surfaces.
class AndroidWindow : public icdtest::DeviceTest {
  protected:
    std::string node_;
    // Copy of the device's 3D feature row, which dev()->row3d points to during a test. Tests patch
    // feature bits here by byte offset without touching the shared row. It is a fixture member, so
    // it outlives the device that the base TearDown destroys.
    qxsCHIP_FEATURE_RECORD row_{};
    // Windows made by window(). The test holds one reference to each, and TearDown drops it.
    std::vector<ANativeWindow *> windows_;

    // The resets come first so that properties, logs and buffer-object state from an earlier test
    // can't leak in. The node property is set before the base SetUp, so it is in place by the time
    // the device is created.
    void SetUp() override {
        tlm_property_reset();
        tlm_log_reset();
        tlm_drm_reset();
        char tmpl[] = "/tmp/icd-window-node-XXXXXX";
        // mkstemp replaces the X characters in tmpl with a unique name and creates the file. Only
        // the path is needed, so the descriptor is closed at once. The file stays until TearDown
        // unlinks it.
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        node_ = tmpl;
        ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", node_.c_str()));
        DeviceTest::SetUp();
        // Elapsed time in these tests is read from this virtual clock, so a bound on a
        // three-second timeout can be checked against exact microseconds instead of real time.
        kal_gpu_testctl_set_virtual_clock(1, 0);
        // The copy needs a live device to copy from, so this follows the base SetUp. Direct
        // binding is then switched off as a known starting point, and tests that need it call
        // setDirect(true) before they create a surface or swapchain.
        row_ = *dev()->row3d;
        dev()->row3d = &row_;
        setDirect(false);
    }
    void TearDown() override {
        // A surface holds its own reference to the window, so a test that forgets to destroy one
        // shows up here as a count above 1. The live-object checks come after this loop because
        // decRef drops the last reference.
        for (ANativeWindow *w : windows_) {
            EXPECT_EQ(tlm_window_refs(w), 1) << "only the test's reference is left";
            EXPECT_EQ(tlm_window_dequeued(w), 0) << "every dequeued buffer went back";
            w->decRef(w);
        }
        EXPECT_EQ(tlm_window_live_windows(), 0);
        EXPECT_EQ(tlm_window_live_buffers(), 0);
        DeviceTest::TearDown();
        unlink(node_.c_str());
    }

    // Bit 35 of the 64-bit chip word at byte 516: direct binding.
    void setDirect(bool on) {
        // Byte 516 is not a multiple of 8, so the word is copied out and back with memcpy instead
        // of being accessed through a 64-bit pointer. The read-modify-write keeps the other bits,
        // among them bit 51, which GrallocUsageFollowsTheChip sets in the same word. On a
        // little-endian machine bit 35 is bit 3 of byte 520.
        uint64_t word = 0;
        auto *bytes = reinterpret_cast<uint8_t *>(&row_);
        std::memcpy(&word, bytes + 516, 8);
        word = on ? word | (1ull << 35) : word & ~(1ull << 35);
        std::memcpy(bytes + 516, &word, 8);
    }

    // The window is recorded for TearDown, so callers must not drop this reference themselves.
    ANativeWindow *window(const tlm_window_config &c) {
        ANativeWindow *w = tlm_window_create(&c);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        return w;
    }
    // Returns the raw result so that the failure cases can check it. Tests that expect success go
    // through surface().
    VkResult createSurface(ANativeWindow *w, VkSurfaceKHR *out) {
        VkAndroidSurfaceCreateInfoKHR ci{};
        ci.sType = VK_STRUCTURE_TYPE_ANDROID_SURFACE_CREATE_INFO_KHR;
        ci.window = reinterpret_cast<struct ANativeWindow *>(w);
        return __vk_CreateAndroidSurfaceKHR(instance, &ci, nullptr, out);
    }
    VkSurfaceKHR surface(ANativeWindow *w) {
        VkSurfaceKHR s = VK_NULL_HANDLE;
        EXPECT_EQ(createSurface(w, &s), VK_SUCCESS);
        return s;
    }
    // The defaults fit what the surface reports: usage 0x10 | 0x2 = 0x12 lies within the supported
    // 0x17, and pre-multiplied alpha is the one composite mode offered. Fields left at zero mean
    // exclusive sharing, no clipping and no old swapchain.
    static VkSwapchainCreateInfoKHR
    swapchainInfo(VkSurfaceKHR s, uint32_t count, VkExtent2D extent = {kW, kH},
                  VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                            VK_IMAGE_USAGE_TRANSFER_DST_BIT) {
        VkSwapchainCreateInfoKHR ci{};
        ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        ci.surface = s;
        ci.minImageCount = count;
        ci.imageFormat = VK_FORMAT_R8G8B8A8_UNORM;
        ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        ci.imageExtent = extent;
        ci.imageArrayLayers = 1;
        ci.imageUsage = usage;
        ci.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        ci.compositeAlpha = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
        ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
        return ci;
    }
    // Passing an existing swapchain as old retires it, which
    // RetiredSwapchainKeepsItsAcquiredRecord relies on. The extent and usage are the
    // swapchainInfo() defaults, so tests that need others fill the structure and call the driver
    // directly.
    VkResult createSwapchain(VkSurfaceKHR s, uint32_t count, VkSwapchainKHR *out,
                             VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR,
                             VkSwapchainKHR old = VK_NULL_HANDLE) {
        VkSwapchainCreateInfoKHR ci = swapchainInfo(s, count);
        ci.presentMode = mode;
        ci.oldSwapchain = old;
        return __vk_CreateSwapchainKHR(device, &ci, nullptr, out);
    }
    // A 2D colour-attachment image of the window's size, without memory.
    // An RGBA buffer of the window's size that the GPU renders to and samples.
    static AHardwareBuffer *windowSizedBuffer() {
        AHardwareBuffer_Desc d{};
        d.width = kW;
        d.height = kH;
        d.layers = 1;
        d.format = 1;
        // 0x300 combines the NDK's GPU sampled-image bit 0x100 with its colour-output bit 0x200.
        // The surface tests expect the same value as a window's producer usage.
        d.usage = 0x300;
        AHardwareBuffer *b = nullptr;
        // The caller owns the returned reference and gives it up with AHardwareBuffer_release.
        EXPECT_EQ(0, AHardwareBuffer_allocate(&d, &b));
        return b;
    }
    // The image comes back unbound so that the caller can attach an allocator buffer to it through
    // __BindAndroidNativeBufferMemory.
    VkImage colourImage() {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = VK_FORMAT_R8G8B8A8_UNORM;
        ci.extent = {uint32_t(kW), uint32_t(kH), 1};
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        VkImage image = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &image), VK_SUCCESS);
        return image;
    }
    VkSwapchainKHR swapchain(VkSurfaceKHR s, uint32_t count,
                             VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR,
                             VkSwapchainKHR old = VK_NULL_HANDLE) {
        VkSwapchainKHR sc = VK_NULL_HANDLE;
        EXPECT_EQ(createSwapchain(s, count, &sc, mode, old), VK_SUCCESS);
        return sc;
    }
    // With a null array the call writes just the number of images into n, and callers size their
    // vectors from it.
    uint32_t imageCount(VkSwapchainKHR sc) {
        uint32_t n = 0;
        EXPECT_EQ(__vk_GetSwapchainImagesKHR(device, sc, &n, nullptr), VK_SUCCESS);
        return n;
    }
    // Asks the driver anew on each call, which lets ResizeMakesTheSwapchainOutOfDate see the new
    // extent after the window changes.
    VkSurfaceCapabilitiesKHR caps(VkSurfaceKHR s) {
        VkSurfaceCapabilitiesKHR c{};
        EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceCapabilitiesKHR(physical, s, &c), VK_SUCCESS);
        return c;
    }
    // The zero flags create the fence unsignalled, so a VK_SUCCESS status later on can come only
    // from the operation under test.
    VkFence fence() {
        VkFenceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence f = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateFence(device, &ci, nullptr, &f), VK_SUCCESS);
        return f;
    }
    // Presents one image of one swapchain without wait semaphores. The addresses taken are those
    // of the by-value parameters, which stay valid until the call returns. The result for the
    // swapchain goes to each, apart from the overall return value.
    VkResult present(VkSwapchainKHR sc, uint32_t index, VkResult *each) {
        VkPresentInfoKHR pi{};
        pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        pi.swapchainCount = 1;
        pi.pSwapchains = &sc;
        pi.pImageIndices = &index;
        pi.pResults = each;
        return __vk_QueuePresentKHR(queue(), &pi);
    }
    // Per buffer: dequeues minus queues and cancels, from the window's log.
    static std::map<const ANativeWindowBuffer *, int> outstanding(const ANativeWindow *w) {
        std::map<const ANativeWindowBuffer *, int> held;
        for (size_t i = 0; i < tlm_window_call_count(w); ++i) {
            tlm_window_call c{};
            tlm_window_call_get(w, i, &c);
            // Failed calls moved no buffer, and calls without a buffer, such as settings, have
            // nothing to balance.
            if (c.result != 0 || c.buffer == nullptr)
                continue;
            const std::string op = c.op;
            if (op == "dequeue")
                ++held[c.buffer];
            else if (op == "queue" || op == "cancel")
                --held[c.buffer];
            EXPECT_GE(held[c.buffer], 0) << "a buffer went back twice";
            EXPECT_LE(held[c.buffer], 1) << "a buffer was dequeued twice";
        }
        return held;
    }
};

// The image-count range a window gets from its consumer and type.
TEST_F(AndroidWindow, SurfaceRangeFollowsTheConsumer) {
    // In the two rows with a maximum of 16, the minimum is the undequeued count plus 2: 2 gives 4
    // and 1 gives 3. The other three rows are pinned to exactly 3 images, whether the undequeued
    // count is 1 or 2.
    const struct {
        uint64_t consumer;
        int type, undequeued;
        uint32_t min, max;
    } cases[] = {
        {0x1000, NATIVE_WINDOW_SURFACE, 2, 3, 3}, // overlay consumer
        {0x2000, NATIVE_WINDOW_SURFACE, 1, 3, 3}, // display consumer
        {0, NATIVE_WINDOW_SURFACE, 2, 4, 16},     // ordinary consumer
        {0x800, NATIVE_WINDOW_SURFACE, 1, 3, 16}, // composer
        {0, NATIVE_WINDOW_FRAMEBUFFER, 2, 3, 3},  // framebuffer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.consumer);
        ANativeWindow *w = window(windowConfig(c.consumer, c.undequeued, c.type));
        VkSurfaceKHR s = surface(w);
        ASSERT_NE(s, VK_NULL_HANDLE);
        const VkSurfaceCapabilitiesKHR k = caps(s);
        EXPECT_EQ(k.minImageCount, c.min);
        EXPECT_EQ(k.maxImageCount, c.max);
        EXPECT_EQ(k.currentExtent.width, uint32_t(kW));
        EXPECT_EQ(k.currentExtent.height, uint32_t(kH));
        EXPECT_EQ(k.maxImageExtent.width, uint32_t(kW));
        // 0x17 is transfer source 0x1, transfer destination 0x2, sampled 0x4 and colour attachment
        // 0x10. Storage, 0x8, is not offered.
        EXPECT_EQ(k.supportedUsageFlags, 0x17u);
        EXPECT_EQ(k.supportedCompositeAlpha, uint32_t(VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR));
        // Creating the surface already configures the window: buffer count, connected API and
        // producer usage are set before any swapchain exists.
        EXPECT_EQ(tlm_window_buffer_count(w), int(c.min));
        EXPECT_EQ(tlm_window_connected_api(w), NATIVE_WINDOW_API_EGL);
        EXPECT_EQ(tlm_window_producer_usage(w), 0x300u);
        // One reference is the test's and the other belongs to the surface.
        EXPECT_EQ(tlm_window_refs(w), 2);
        EXPECT_EQ(tlm_window_dequeued(w), 0) << "the probe buffer went back";
        // A framebuffer window has no cancelBuffer entry, so the probe buffer can't be cancelled
        // there. The zero count above shows that it was still handed back.
        EXPECT_EQ(w->cancelBuffer == nullptr, c.type == NATIVE_WINDOW_FRAMEBUFFER);
        __vk_DestroySurfaceKHR(instance, s, nullptr);
        // Destroying the surface undoes the setup, leaving no buffers and no connected API, so
        // another producer could connect.
        EXPECT_EQ(tlm_window_buffer_count(w), 0);
        EXPECT_EQ(tlm_window_connected_api(w), 0);
        for (const auto &b : outstanding(w))
            EXPECT_EQ(b.second, 0);
    }
}

TEST_F(AndroidWindow, SurfaceQueries) {
    ANativeWindow *w = window(windowConfig());
    VkSurfaceKHR s = surface(w);
    uint32_t n = 0;
    // The null array asks for the count alone. The same n then serves as the capacity of f in the
    // second call.
    ASSERT_EQ(__vk_GetPhysicalDeviceSurfaceFormatsKHR(physical, s, &n, nullptr), VK_SUCCESS);
    ASSERT_EQ(n, 5u);
    VkSurfaceFormatKHR f[5]{};
    ASSERT_EQ(__vk_GetPhysicalDeviceSurfaceFormatsKHR(physical, s, &n, f), VK_SUCCESS);
    const VkFormat order[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM,
                              VK_FORMAT_R5G6B5_UNORM_PACK16, VK_FORMAT_B8G8R8A8_SRGB,
                              VK_FORMAT_R8G8B8A8_SRGB};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(f[i].format, order[i]);
        EXPECT_EQ(f[i].colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    }
    // A capacity of 2 for five formats fills two entries and reports VK_INCOMPLETE, with n still
    // 2.
    n = 2;
    EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceFormatsKHR(physical, s, &n, f), VK_INCOMPLETE);
    EXPECT_EQ(n, 2u);
    VkPresentModeKHR modes[3]{};
    // The opposite case: room for three modes with two available succeeds, and n drops from 3 to
    // 2.
    n = 3;
    ASSERT_EQ(__vk_GetPhysicalDeviceSurfacePresentModesKHR(physical, s, &n, modes), VK_SUCCESS);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(modes[0], VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(modes[1], VK_PRESENT_MODE_FIFO_KHR);
    VkDeviceGroupPresentModeFlagsKHR group = 0;
    EXPECT_EQ(__vk_GetDeviceGroupSurfacePresentModesKHR(device, s, &group), VK_SUCCESS);
    EXPECT_EQ(group, uint32_t(VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR));
    // The 7 is a marker value, and the test expects to find it unchanged after the call.
    uint32_t rects = 7;
    EXPECT_EQ(__vk_GetPhysicalDevicePresentRectanglesKHR(physical, s, &rects, nullptr), VK_SUCCESS);
    EXPECT_EQ(rects, 7u);
    // Each output starts as the opposite of the expected answer, so a call that wrote nothing
    // would fail the check. Queue family 0 can present, while index 9 can't.
    VkBool32 yes = VK_FALSE, no = VK_TRUE;
    EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceSupportKHR(physical, 0, s, &yes), VK_SUCCESS);
    EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceSupportKHR(physical, 9, s, &no), VK_SUCCESS);
    EXPECT_EQ(yes, VK_TRUE);
    EXPECT_EQ(no, VK_FALSE);
    __vk_DestroySurfaceKHR(instance, s, nullptr);
}

// A window that fails its queries or never frees a buffer gives no surface,
// is left disconnected and unreferenced, and the probe ends within a second.
TEST_F(AndroidWindow, ProbeFailuresAreBoundedAndNegative) {
    // The driver treats -38 from dequeue as "no buffer yet" and tries again. With 100000 entries
    // the script covers a full second as long as tries are at least 10 microseconds apart, so the
    // probe has to stop because of its own deadline.
    const std::vector<int> busy(100000, -38);
    // failQuery names the window query that fails, and 0 leaves them all working. A lasting -38
    // ends as "window in use", whereas a single -19 ends as "surface lost", as does a failed
    // query.
    const struct {
        const char *name;
        int failQuery;
        std::vector<int> script;
        VkResult expected;
        const char *log;
    } cases[] = {
        {"consumer query",
         NATIVE_WINDOW_CONSUMER_USAGE_BITS,
         {},
         VK_ERROR_SURFACE_LOST_KHR,
         "__GatherANativeWindowProperties: invalid win="},
        {"never free", 0, busy, VK_ERROR_NATIVE_WINDOW_IN_USE_KHR,
         "__GatherANativeWindowProperties: Failed to dequeue buffer"},
        {"dead window",
         0,
         {-19},
         VK_ERROR_SURFACE_LOST_KHR,
         "__GatherANativeWindowProperties: Failed to dequeue buffer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases expect the same log text. Without this reset the last one could pass on the
        // line left by the case before it.
        tlm_log_reset();
        tlm_window_config cfg = windowConfig();
        cfg.failQuery = c.failQuery;
        ANativeWindow *w = window(cfg);
        // Set before the surface is created, because the dequeue under test happens inside that
        // call.
        tlm_window_script_dequeue(w, c.script.data(), c.script.size());
        const uint64_t before = kal_gpu_testctl_virtual_micros();
        // The handle starts as a made-up non-null value, so the null check below proves that the
        // failing call wrote VK_NULL_HANDLE.
        VkSurfaceKHR s = reinterpret_cast<VkSurfaceKHR>(uintptr_t(0x1234));
        EXPECT_EQ(createSurface(w, &s), c.expected);
        EXPECT_EQ(s, VK_NULL_HANDLE);
        // One second in microseconds, plus 2000 as slack for the step that notices the deadline.
        EXPECT_LE(kal_gpu_testctl_virtual_micros() - before, 1000000u + 2000u);
        EXPECT_GE(tlm_log_find(c.log), 0);
        EXPECT_EQ(tlm_window_connected_api(w), 0);
        EXPECT_EQ(tlm_window_refs(w), 1);
    }
}

TEST_F(AndroidWindow, SwapchainImageCountAndWindowSettings) {
    // FIFO gives swap interval 1 and mailbox gives 0. Asking for 3 images yields 4, the minimum
    // that a window with this configuration reports. Direct binding adds 0x10000000 to the 0x300
    // usage that the surface set.
    const struct {
        VkPresentModeKHR mode;
        uint32_t asked, images;
        int interval;
        bool direct;
        uint64_t usage;
    } cases[] = {
        {VK_PRESENT_MODE_FIFO_KHR, 4, 4, 1, false, 0x300},
        {VK_PRESENT_MODE_MAILBOX_KHR, 3, 4, 0, false, 0x300},
        {VK_PRESENT_MODE_FIFO_KHR, 5, 5, 1, true, 0x10000300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        // Set for every case, since the feature row is shared by the whole loop and would
        // otherwise keep the previous case's setting.
        setDirect(c.direct);
        ANativeWindow *w = window(windowConfig());
        VkSurfaceKHR s = surface(w);
        VkSwapchainKHR sc = swapchain(s, c.asked, c.mode);
        ASSERT_NE(sc, VK_NULL_HANDLE);
        EXPECT_EQ(imageCount(sc), c.images);
        EXPECT_EQ(tlm_window_buffer_count(w), int(c.images));
        EXPECT_EQ(tlm_window_swap_interval(w), c.interval);
        EXPECT_EQ(tlm_window_buffers_format(w), 1);
        EXPECT_EQ(tlm_window_producer_usage(w), c.usage);
        __vk_DestroySwapchainKHR(device, sc, nullptr);
        __vk_DestroySurfaceKHR(instance, s, nullptr);
    }
}

// Acquire never outlasts its timeout and signals nothing when it fails.
TEST_F(AndroidWindow, AcquireTimeoutsAreBounded) {
    ANativeWindow *w = window(windowConfig());
    VkSurfaceKHR s = surface(w);
    VkSwapchainKHR sc = swapchain(s, 4);
    VkFence f = fence();
    const std::vector<int> busy(100000, -38);
    // Timeouts are in nanoseconds. Zero means a single try and returns VK_NOT_READY, while a
    // non-zero timeout that runs out returns VK_TIMEOUT.
    const struct {
        uint64_t timeout;
        VkResult expected;
    } cases[] = {
        {0, VK_NOT_READY},
        {1000000, VK_TIMEOUT},
        {10000000, VK_TIMEOUT},
        {3000000000ull, VK_TIMEOUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timeout);
        // Loaded again for every case, so a long wait can't use up the entries that the next case
        // needs.
        tlm_window_script_dequeue(w, busy.data(), busy.size());
        const uint64_t before = kal_gpu_testctl_virtual_micros();
        uint32_t index = 99;
        EXPECT_EQ(__vk_AcquireNextImageKHR(device, sc, c.timeout, VK_NULL_HANDLE, f, &index),
                  c.expected);
        // The marker 99 must survive, because a failed acquire may not hand out an index.
        EXPECT_EQ(index, 99u);
        // Converts nanoseconds to microseconds: 1000000 ns allows 1000 of virtual time. For
        // timeout 0 the bound is 0, so that case may not wait at all.
        EXPECT_LE(kal_gpu_testctl_virtual_micros() - before, c.timeout / 1000);
        EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_NOT_READY);
    }
    // An empty script puts normal dequeuing back, so the cases below get real buffers.
    tlm_window_script_dequeue(w, nullptr, 0);
    // A release fence that never fires: the wait ends with the timeout and
    // the buffer goes back to the window.
    const int never = tlm_sync_fence_create();
    ASSERT_GE(never, 0);
    tlm_window_set_release_fence(w, never);
    uint32_t index = 99;
    const uint64_t before = kal_gpu_testctl_virtual_micros();
    // This time the dequeue succeeds and the wait for the fence fails, so the driver holds a
    // buffer when it gives up. The 5000000 ns budget, 5000 microseconds, covers both steps.
    EXPECT_EQ(__vk_AcquireNextImageKHR(device, sc, 5000000, VK_NULL_HANDLE, f, &index), VK_TIMEOUT);
    EXPECT_LE(kal_gpu_testctl_virtual_micros() - before, 5000u);
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_NOT_READY);
    EXPECT_EQ(tlm_window_dequeued(w), 0);
    // A fired release fence is waited for and closed; then the fence signals.
    const int fired = tlm_sync_fence_create();
    ASSERT_EQ(tlm_sync_fence_signal(fired), 0);
    // Has to be read before the acquire, because the descriptor is closed inside that call.
    const ino_t firedId = inodeOf(fired);
    tlm_window_set_release_fence(w, fired);
    // The unlimited timeout can't hang here, since the release fence has already fired.
    ASSERT_EQ(__vk_AcquireNextImageKHR(device, sc, UINT64_MAX, VK_NULL_HANDLE, f, &index),
              VK_SUCCESS);
    EXPECT_NE(inodeOf(fired), firedId) << "the release fence was closed";
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_SUCCESS);
    EXPECT_LT(index, 4u);
    __vk_DestroyFence(device, f, nullptr);
    // The image acquired above was not presented. Destroying the swapchain has to return its
    // buffer, or TearDown finds one still dequeued.
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySurfaceKHR(instance, s, nullptr);
}

TEST_F(AndroidWindow, ResizeMakesTheSwapchainOutOfDate) {
    ANativeWindow *w = window(windowConfig());
    VkSurfaceKHR s = surface(w);
    VkSwapchainKHR sc = swapchain(s, 4);
    // The swapchain keeps its 64x48 extent while the window becomes 128x32. The mismatch surfaces
    // at the next acquire, which must also return whatever buffer it took.
    tlm_window_resize(w, 128, 32);
    uint32_t index = 0;
    EXPECT_EQ(
        __vk_AcquireNextImageKHR(device, sc, UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE, &index),
        VK_ERROR_OUT_OF_DATE_KHR);
    EXPECT_EQ(tlm_window_dequeued(w), 0);
    // The surface reports the window's new size, which is what an application needs to build the
    // replacement swapchain.
    const VkSurfaceCapabilitiesKHR k = caps(s);
    EXPECT_EQ(k.currentExtent.width, 128u);
    EXPECT_EQ(k.currentExtent.height, 32u);
    for (const auto &b : outstanding(w))
        EXPECT_EQ(b.second, 0);
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySurfaceKHR(instance, s, nullptr);
}

// A retired swapchain keeps the record the application holds and answers
// acquires with OUT_OF_DATE; destroying it gives that buffer back.
TEST_F(AndroidWindow, RetiredSwapchainKeepsItsAcquiredRecord) {
    setDirect(true);
    ANativeWindow *w = window(windowConfig());
    VkSurfaceKHR s = surface(w);
    VkSwapchainKHR old = swapchain(s, 4);
    uint32_t index = 0;
    // Leaves one image in the application's hands. The retired swapchain must keep this one
    // through the replacement below.
    ASSERT_EQ(
        __vk_AcquireNextImageKHR(device, old, UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE, &index),
        VK_SUCCESS);
    // Passing old retires it while its image is still acquired. The handle stays valid and must
    // still be destroyed separately.
    VkSwapchainKHR sc = swapchain(s, 4, VK_PRESENT_MODE_FIFO_KHR, old);
    EXPECT_EQ(imageCount(old), 4u);
    std::vector<VkImage> images(4);
    uint32_t n = 4;
    ASSERT_EQ(__vk_GetSwapchainImagesKHR(device, old, &n, images.data()), VK_SUCCESS);
    // The array keeps its four slots, but the images that were not acquired read back as null. If
    // index is 0, only images[0] is non-null.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(images[i] != VK_NULL_HANDLE, i == index) << i;
    uint32_t again = 0;
    // With timeout 0 a live swapchain without a free buffer would answer VK_NOT_READY, so this
    // result shows that retirement is checked first.
    EXPECT_EQ(__vk_AcquireNextImageKHR(device, old, 0, VK_NULL_HANDLE, VK_NULL_HANDLE, &again),
              VK_ERROR_OUT_OF_DATE_KHR);
    EXPECT_EQ(tlm_window_dequeued(w), 1);
    // Destroyed while the new swapchain is alive, which shows that the buffer still out belonged
    // to the old one.
    __vk_DestroySwapchainKHR(device, old, nullptr);
    EXPECT_EQ(tlm_window_dequeued(w), 0);
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySurfaceKHR(instance, s, nullptr);
}

// Six frames on a direct-binding chip: the window's buffer is the image's
// memory, so what the test writes there is what the consumer reads; each
// queued fence fires only when the GPU reaches its signal event.
TEST_F(AndroidWindow, PresentLoopHandsTheImageItselfToTheConsumer) {
    setDirect(true);
    ANativeWindow *w = window(windowConfig());
    VkSurfaceKHR s = surface(w);
    VkSwapchainKHR sc = swapchain(s, 4);
    const auto *module = static_cast<const gralloc_module_t *>(tlm_ahb_gralloc_module());
    ASSERT_NE(module, nullptr);
    std::vector<VkImage> images(imageCount(sc));
    uint32_t n = uint32_t(images.size());
    ASSERT_EQ(__vk_GetSwapchainImagesKHR(device, sc, &n, images.data()), VK_SUCCESS);
    // GPU signal events are held back from here on, so a fence can be seen unfired before it is
    // released. Without the hold, the not-ready check would depend on timing.
    kal_gpu_testctl_hold_signals(1);
    // Six frames on four images mean that at least one image is used again, so the loop also
    // covers buffers that come back from the consumer.
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        uint32_t index = 0;
        ASSERT_EQ(__vk_AcquireNextImageKHR(device, sc, UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE,
                                           &index),
                  VK_SUCCESS);
        // With direct binding the image's memory is the window buffer acquired for it, so mapping
        // it gives the bytes the consumer will later lock.
        const __vkImage *image = __vk_FromHandle<__vkImage>(images[index]);
        ASSERT_NE(image->memory, nullptr);
        void *p = nullptr;
        ASSERT_EQ(__vk_MapMemory(device, __vk_ToHandle(image->memory), 0, VK_WHOLE_SIZE, 0, &p),
                  VK_SUCCESS);
        const size_t bytes = size_t(kW) * kH * 4;
        // The frame number shifts every byte by the same amount. Contents left from another frame
        // differ by 1 to 5 at each position, so stale data would match nowhere.
        for (size_t i = 0; i < bytes; ++i)
            static_cast<uint8_t *>(p)[i] = uint8_t(i * 7 + frame);
        __vk_UnmapMemory(device, __vk_ToHandle(image->memory));
        VkResult each = VK_ERROR_UNKNOWN;
        ASSERT_EQ(present(sc, index, &each), VK_SUCCESS);
        EXPECT_EQ(each, VK_SUCCESS);
        int fd = -1;
        // Takes the queued buffer as the consumer would, together with its fence. The test owns
        // that descriptor and closes it below.
        ANativeWindowBuffer *b = tlm_window_consumer_acquire(w, &fd);
        ASSERT_NE(b, nullptr);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(fenceReady(fd)) << "the GPU has not reached the signal event";
        EXPECT_GE(kal_gpu_testctl_release_signals(), 1u);
        EXPECT_TRUE(fenceReady(fd));
        close(fd);
        void *q = nullptr;
        // 0x3 is gralloc's "software reads often" usage. Writing and reading use the same byte
        // offsets in the same memory, so the comparison doesn't depend on the image's layout.
        ASSERT_EQ(0, module->lock(module, b->handle, 0x3, 0, 0, kW, kH, &q));
        // Adding up the matches, rather than asserting on each byte, gives one failure that shows
        // how much of the buffer was right.
        size_t same = 0;
        for (size_t i = 0; i < bytes; ++i)
            same += static_cast<uint8_t *>(q)[i] == uint8_t(i * 7 + frame);
        EXPECT_EQ(same, bytes);
        EXPECT_EQ(0, module->unlock(module, b->handle));
        EXPECT_EQ(tlm_window_buffer_refs(b), 1) << "the driver dropped its reference";
        // Returns the buffer to the window so that later frames can dequeue it. Four buffers would
        // not last six frames otherwise.
        ASSERT_EQ(tlm_window_consumer_release(w, b), 0);
    }
    // Signals run freely again before the swapchain and the device are taken down.
    kal_gpu_testctl_hold_signals(0);
    for (const auto &b : outstanding(w))
        EXPECT_EQ(b.second, 0);
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySurfaceKHR(instance, s, nullptr);
}

// Six frames without direct binding: the test's gradient goes into the
// image through a buffer copy, every present copies the image into the
// window buffer at the buffer's stride, and the consumer reads the
// gradient back through the allocator's lock.
TEST_F(AndroidWindow, PresentLoopCopiesIntoTheWindowBuffer) {
    constexpr int kWide = 40; // not a multiple of the stride alignment
    tlm_window_config cfg = windowConfig();
    cfg.width = kWide;
    ANativeWindow *w = window(cfg);
    VkSurfaceKHR s = surface(w);
    // Transfer destination lets the test fill the image from a buffer, and transfer source lets
    // the present copy out of it. Direct binding is off from SetUp, so the image and the window
    // buffer are separate memory.
    const VkSwapchainCreateInfoKHR ci =
        swapchainInfo(s, 4, {uint32_t(kWide), uint32_t(kH)},
                      VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &sc), VK_SUCCESS);
    std::vector<VkImage> images(imageCount(sc));
    uint32_t n = uint32_t(images.size());
    ASSERT_EQ(__vk_GetSwapchainImagesKHR(device, sc, &n, images.data()), VK_SUCCESS);
    const auto *module = static_cast<const gralloc_module_t *>(tlm_ahb_gralloc_module());
    ASSERT_NE(module, nullptr);

    // The gradient's source buffer and the command buffer that copies it.
    const size_t bytes = size_t(kWide) * kH * 4;
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = bytes;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer src = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateBuffer(device, &bci, nullptr, &src), VK_SUCCESS);
    // The allocation uses the reported size, which may be larger than the 7680 bytes asked for.
    // The memory type index stays 0, and the mapping in the loop relies on that type being
    // host-visible.
    VkMemoryRequirements req{};
    __vk_GetBufferMemoryRequirements(device, src, &req);
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = req.size;
    VkDeviceMemory srcMem = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateMemory(device, &mai, nullptr, &srcMem), VK_SUCCESS);
    ASSERT_EQ(__vk_BindBufferMemory(device, src, srcMem, 0), VK_SUCCESS);
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    // The driver's own helper supplies the pool and a command buffer from it, which is recorded
    // again in each frame. Destroying the pool at the end frees the command buffer too.
    ASSERT_EQ(__vki_CreateSwapchainCommandBuffer(device, &pool, &cb), VK_SUCCESS);

    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        // The value wraps at 256. The frame term moves it by 31 per frame, so contents from
        // another frame are off by 31 to 155 at every byte and can't pass as current.
        auto texel = [frame](size_t i) { return uint8_t(i * 13 + frame * 31); };
        void *p = nullptr;
        // The source buffer and the command buffer are reused in each frame. That works because
        // the previous frame ended by waiting for its present fence, after which the GPU no longer
        // reads either of them.
        ASSERT_EQ(__vk_MapMemory(device, srcMem, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        for (size_t i = 0; i < bytes; ++i)
            static_cast<uint8_t *>(p)[i] = texel(i);
        __vk_UnmapMemory(device, srcMem);
        uint32_t index = 0;
        ASSERT_EQ(__vk_AcquireNextImageKHR(device, sc, UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE,
                                           &index),
                  VK_SUCCESS);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(cb, &begin), VK_SUCCESS);
        // The zero row length and image height mean that the source rows are tightly packed, 40
        // texels each, matching how the gradient is written.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {uint32_t(kWide), uint32_t(kH), 1};
        __vk_CmdCopyBufferToImage(cb, src, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                                  &region);
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cb;
        // No fence is needed for this submission. The present that follows goes to the same queue,
        // and the test waits for the present's fence before it reads anything.
        ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        VkResult each = VK_ERROR_UNKNOWN;
        ASSERT_EQ(present(sc, index, &each), VK_SUCCESS);
        EXPECT_EQ(each, VK_SUCCESS);
        int fd = -1;
        ANativeWindowBuffer *b = tlm_window_consumer_acquire(w, &fd);
        ASSERT_NE(b, nullptr);
        ASSERT_GE(fd, 0);
        // The copy into the window buffer runs on the GPU, so the consumer must wait for this
        // fence before it locks the buffer.
        EXPECT_EQ(qxoOS_WaitNativeFence(nullptr, fd, 1000), qxSTATUS_OK);
        close(fd);
        // The stride counts pixels. If it equalled the width, a copy that ignored it would still
        // pass.
        ASSERT_GT(b->stride, kWide) << "the case needs rows padded past the width";
        void *q = nullptr;
        ASSERT_EQ(0, module->lock(module, b->handle, 0x3, 0, 0, kWide, kH, &q));
        size_t same = 0;
        // The two sides step through rows differently: the window buffer by its stride, the
        // gradient by 40 pixels. With a stride of 64, row 1 would start at byte 256 in the buffer
        // but at byte 160 in the gradient. Padding is not compared.
        for (size_t y = 0; y < size_t(kH); ++y)
            for (size_t x = 0; x < size_t(kWide) * 4; ++x)
                same += static_cast<uint8_t *>(q)[y * size_t(b->stride) * 4 + x] ==
                        texel(y * size_t(kWide) * 4 + x);
        EXPECT_EQ(same, bytes);
        EXPECT_EQ(0, module->unlock(module, b->handle));
        ASSERT_EQ(tlm_window_consumer_release(w, b), 0);
    }
    for (const auto &b : outstanding(w))
        EXPECT_EQ(b.second, 0);
    __vk_DestroyCommandPool(device, pool, nullptr);
    __vk_DestroyBuffer(device, src, nullptr);
    __vk_FreeMemory(device, srcMem, nullptr);
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySurfaceKHR(instance, s, nullptr);
}

TEST_F(AndroidWindow, AndroidLoaderEntriesUseNativeFences) {
    // Acquire: the fence is waited for and closed, then the fence signals.
    VkFence f = fence();
    const int in = tlm_sync_fence_create();
    ASSERT_EQ(tlm_sync_fence_signal(in), 0);
    const ino_t inId = inodeOf(in);
    // The image and the semaphore are null, so the call has just the native fence to wait for and
    // f to signal.
    EXPECT_EQ(__vk_AcquireImageANDROID(device, VK_NULL_HANDLE, in, VK_NULL_HANDLE, f), VK_SUCCESS);
    EXPECT_NE(inodeOf(in), inId) << "the fence was closed";
    EXPECT_EQ(__vk_GetFenceStatus(device, f), VK_SUCCESS);
    __vk_DestroyFence(device, f, nullptr);

    // Release: a fence that fires when the GPU reaches the signal event.
    kal_gpu_testctl_hold_signals(1);
    // -2 is neither a valid descriptor nor the -1 that means "no fence", so a call that left the
    // output alone would be noticed.
    int out = -2;
    ASSERT_EQ(__vk_QueueSignalReleaseImageANDROID(queue(), 0, nullptr, VK_NULL_HANDLE, &out),
              VK_SUCCESS);
    ASSERT_GE(out, 0);
    EXPECT_FALSE(fenceReady(out));
    EXPECT_GE(kal_gpu_testctl_release_signals(), 1u);
    EXPECT_TRUE(fenceReady(out));
    close(out);
    kal_gpu_testctl_hold_signals(0);

    // No signal to be had: -1, after the queue went idle.
    kal_gpu_testctl_fail_service(KAL_GPU_SVC_CREATE_SIGNAL, 1, -1, 0);
    out = -2;
    EXPECT_EQ(__vk_QueueSignalReleaseImageANDROID(queue(), 0, nullptr, VK_NULL_HANDLE, &out),
              VK_SUCCESS);
    EXPECT_EQ(out, -1);
}

TEST_F(AndroidWindow, GrallocUsageFollowsTheChip) {
    // The device points at this local row during the loop, so the saved pointer must go back
    // before the function returns. The loop checks with EXPECT only, so a failing case still
    // reaches the restore at the end.
    qxsCHIP_FEATURE_RECORD row2{};
    const qxsCHIP_FEATURE_RECORD *saved2d = dev()->row2d;
    const uint32_t savedTs = dev()->tileStatus, savedCts = dev()->compressedTileStatus;
    const uint32_t savedModel = row_.chipModel, savedRevision = row_.chipRevision;
    // Gives the 3D chip a fixed identity, since the pairing case depends on which 3D and 2D chips
    // appear together.
    row_.chipModel = QX_CHIP_MODEL_M1;
    row_.chipRevision = QX_CHIP_REV_R1;
    // 0x10000300 is the base result and 0x20000000 the bit under test. The bit appears when four
    // things hold: a colour or depth-stencil usage, direct binding, tile status, and a level of at
    // least 3 after any 2D cap. In "2D row caps at 1", level 4 is cut to 1, so the bit stays off.
    const struct {
        const char *name;
        bool direct, tileStatus, compressed, bit51, byte508, soc;
        int twoD; // -1 no 2D row; else its E level
        VkImageUsageFlags usage;
        uint32_t expected;
    } cases[] = {
        {"sampled only", true, true, true, true, true, false, -1, VK_IMAGE_USAGE_SAMPLED_BIT,
         0x10000300},
        {"no direct binding", false, true, true, true, true, false, -1,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x10000300},
        {"no tile status", true, false, false, true, true, false, -1,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x10000300},
        {"level 2", true, true, false, false, false, false, -1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         0x10000300},
        {"level 3", true, true, false, true, false, false, -1,
         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0x30000300},
        {"level 4", true, true, false, true, true, false, -1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         0x30000300},
        {"compressed only", true, false, true, true, true, false, -1,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x10000300},
        {"2D row caps at 1", true, true, false, true, true, false, 1,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x10000300},
        {"2D row allows 3", true, true, false, true, true, false, 3,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x30000300},
        // 5: a 2D row that would allow 3, but it is M2 R5 beside a 3D M1 R1.
        {"SoC pairing caps at 2", true, true, false, true, true, false, 5,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x10000300},
        {"SoC at level 3", true, true, false, false, false, true, -1,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0x30000300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setDirect(c.direct);
        auto *bytes = reinterpret_cast<uint8_t *>(&row_);
        uint64_t word = 0;
        // setDirect has just written the same word, so it is read back here and only bit 51
        // changes.
        std::memcpy(&word, bytes + 516, 8);
        word = c.bit51 ? word | (1ull << 51) : word & ~(1ull << 51);
        std::memcpy(bytes + 516, &word, 8);
        bytes[508] = c.byte508 ? uint8_t(bytes[508] | 0x20) : uint8_t(bytes[508] & ~0x20);
        dev()->tileStatus = c.tileStatus;
        dev()->compressedTileStatus = c.compressed;
        // Cleared for each case, so that bits or a chip identity set for one 2D row don't carry
        // over to the next.
        std::memset(&row2, 0, sizeof row2);
        auto *b2 = reinterpret_cast<uint8_t *>(&row2);
        if (c.twoD >= 0) {
            // Every 2D row in the table gets this bit. Rows 3 and 5 add one in byte 554, row 1
            // adds one in byte 522, and row 5 differs from row 3 only in its chip identity, which
            // is what isolates the pairing cap.
            b2[509] = 0x2;
            if (c.twoD == 3 || c.twoD == 5)
                b2[554] = 0x10;
            if (c.twoD == 5) {
                row2.chipModel = QX_CHIP_MODEL_M2;
                row2.chipRevision = QX_CHIP_REV_R5;
            }
            if (c.twoD == 1)
                b2[522] = 0x2;
        }
        // Without a 2D row there is nothing to cap the 3D chip's level.
        dev()->row2d = c.twoD >= 0 ? &row2 : nullptr;
        // The environment belongs to the whole process, so the variable is removed for the other
        // cases and once more after the loop.
        if (c.soc)
            setenv("ro.boot.soc_type", "kora8m", 1);
        else
            unsetenv("ro.boot.soc_type");
        int usage = 0;
        EXPECT_EQ(
            __vk_GetSwapchainGrallocUsageANDROID(device, VK_FORMAT_R8G8B8A8_UNORM, c.usage, &usage),
            VK_SUCCESS);
        EXPECT_EQ(uint32_t(usage), c.expected);
    }
    dev()->row2d = saved2d;
    dev()->tileStatus = savedTs;
    dev()->compressedTileStatus = savedCts;
    row_.chipModel = savedModel;
    row_.chipRevision = savedRevision;
    unsetenv("ro.boot.soc_type");
}

} // namespace

namespace {

// Releasing an image bound to a window buffer that came with its tile
// status tells the buffer object how the GPU left it: the tiling record
// and a new timestamp. (The buffer always has a pool here: with the GPU
// library loaded a buffer without one reads as the wrapped-fd pool.)
TEST_F(AndroidWindow, ReleaseWritesTheTilingRecordOfImportedBuffers) {
    {
        // The chip word that lets an image take a buffer object's tile status.
        auto *bytes = reinterpret_cast<uint8_t *>(&row_);
        bytes[535] |= 0x80;
        AHardwareBuffer *b = windowSizedBuffer();
        ASSERT_NE(b, nullptr);
        const native_handle_t *h = AHardwareBuffer_getNativeHandle(b);
        // The allocator's handle extends the plain native handle and carries a pointer to its own
        // buffer record as a number. That record leads to the DRM buffer object whose tiling state
        // is checked below.
        const auto *gh = reinterpret_cast<const gralloc_talmora_handle_t *>(h);
        drm_talmora_bo *bo = reinterpret_cast<const gralloc_talmora_bo_t *>(gh->bo)->bo;
        __vkSurfNode tsNode{};
        ASSERT_EQ(__vki_CreateSurfNode(dev(), &tsNode, 4096, 256, 0), VK_SUCCESS);
        // The tile-status node must be attached before the image is bound, because the binding
        // takes the tile status over from the buffer object. The non-null bufferObject below
        // confirms that it did.
        ASSERT_EQ(tlm_drm_set_node(bo, 7, 0, tsNode.handle), 0);
        VkImage image = colourImage();
        ASSERT_NE(image, VK_NULL_HANDLE);
        __vkImage *img = reinterpret_cast<__vkImage *>(image);
        ASSERT_EQ(__BindAndroidNativeBufferMemory(dev(), h, 0x300, nullptr, img), VK_SUCCESS);
        ASSERT_NE(img->tileStatus, nullptr);
        ASSERT_NE(img->tileStatus->bufferObject, nullptr);
        // The GPU cleared the image meanwhile: a new fast-clear value.
        img->tileStatus->entries[0].fastClearValue[0] = 0x11223344u;
        img->tileStatus->entries[0].fastClearValue[1] = 0x55667788u;
        // Overwrites the record with values that the checks below don't accept, so correct ones
        // can come only from the release.
        drm_talmora_bo_tiling junk{};
        junk.tiling_mode = 9;
        junk.ts_mode = 9;
        junk.compression = 9;
        ASSERT_EQ(0, drm_talmora_bo_set_tiling(bo, &junk));
        const int stamps = tlm_drm_timestamp_count();
        int out = -2;
        ASSERT_EQ(__vk_QueueSignalReleaseImageANDROID(queue(), 0, nullptr, image, &out),
                  VK_SUCCESS);
        ASSERT_GE(out, 0);
        // The fence is closed without a wait. The record therefore has to be complete when the
        // call returns, not when the GPU catches up.
        close(out);
        drm_talmora_bo_tiling got{};
        ASSERT_EQ(0, drm_talmora_bo_get_tiling(bo, &got));
        // Tiling modes 1, 2 and 4 are passed on unchanged and any other becomes 0. Compression
        // options work the same way with 1 and 2, while the tile-status mode is 3 for compressed
        // and 2 for uncompressed.
        EXPECT_EQ(got.tiling_mode,
                  img->tilingMode == 1 || img->tilingMode == 2 || img->tilingMode == 4
                      ? img->tilingMode
                      : 0u);
        EXPECT_EQ(got.ts_mode, img->tileStatus->compressed ? 3u : 2u);
        EXPECT_EQ(got.compression, img->compressionOption == 1 || img->compressionOption == 2
                                       ? img->compressionOption
                                       : 0u);
        // The second clear word forms the upper half: 0x55667788 followed by 0x11223344.
        EXPECT_EQ(got.clear_value, 0x5566778811223344ull);
        // The release must add exactly one timestamp, since that is how other users of the buffer
        // learn that its state changed.
        EXPECT_EQ(tlm_drm_timestamp_count(), stamps + 1);
        // The image refers to both the node and the buffer, so it is destroyed before either of
        // them.
        __vk_DestroyImage(device, image, nullptr);
        (void)__vki_DestroySurfNode(dev(), &tsNode);
        AHardwareBuffer_release(b);
    }
}

} // namespace

namespace {

// An image over a window buffer (the native buffer chained to its create
// info, as Android's loader makes swapchain images) with a tile status of
// its own: the release fills the tiles that hold the fast-clear value, so
// once the release fence fires the buffer read through the allocator's lock
// holds the clear colour on every pixel, whatever its bytes held before.
TEST_F(AndroidWindow, ReleaseFillsTheTilesOfImagesWithTheirOwnTileStatus) {
    const uint32_t savedTs = dev()->tileStatus;
    // Has to be on before the image is created, since that is when the image gets its own tile
    // status.
    dev()->tileStatus = 1;
    const auto *module = static_cast<const gralloc_module_t *>(tlm_ahb_gralloc_module());
    ASSERT_NE(module, nullptr);
    AHardwareBuffer *b = windowSizedBuffer();
    ASSERT_NE(b, nullptr);
    AHardwareBuffer_Desc d{};
    AHardwareBuffer_describe(b, &d);
    const native_handle_t *h = AHardwareBuffer_getNativeHandle(b);
    // Counts whole rows including any padding, so the release has to fill the buffer out to its
    // stride and not just to the visible width.
    const size_t pixels = size_t(d.stride) * kH;
    // Locks the buffer afresh for each count and returns how many pixels equal the colour. A
    // failed lock leaves p null and gives 0.
    auto countColour = [&](const uint8_t(&c)[4]) {
        void *p = nullptr;
        EXPECT_EQ(0, module->lock(module, h, 0x3, 0, 0, kW, kH, &p));
        size_t same = 0;
        for (size_t i = 0; p != nullptr && i < pixels; ++i)
            same += std::memcmp(static_cast<uint8_t *>(p) + i * 4, c, 4) == 0;
        EXPECT_EQ(0, module->unlock(module, h));
        return same;
    };
    auto zero = [&] {
        void *p = nullptr;
        ASSERT_EQ(0, module->lock(module, h, 0x3, 0, 0, kW, kH, &p));
        std::memset(p, 0, pixels * 4);
        ASSERT_EQ(0, module->unlock(module, h));
    };
    // No component is zero, so a zeroed pixel can't be taken for the clear colour.
    const uint8_t c[4] = {12, 200, 77, 255};
    // Chained through pNext below, this makes image creation bind the buffer itself, so no
    // separate memory binding follows.
    __vkNativeBufferANDROID nb{};
    nb.sType = __VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID;
    nb.handle = h;
    nb.stride = int(d.stride);
    nb.format = 1;
    nb.usage = 0x300;
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.pNext = &nb;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    ci.extent = {uint32_t(kW), uint32_t(kH), 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VkImage image = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateImage(device, &ci, nullptr, &image), VK_SUCCESS);
    __vkImage *img = reinterpret_cast<__vkImage *>(image);
    ASSERT_NE(img->memory, nullptr) << "created bound to the buffer";
    ASSERT_NE(img->tileStatus, nullptr);
    EXPECT_EQ(img->tileStatus->bufferObject, nullptr) << "a tile status of its own";
    EXPECT_NE(img->internalCommandBuffer, VK_NULL_HANDLE);

    // A fast clear as the GPU leaves it: every tile marked "fast-clear
    // value" with the colour in the entry, the bytes behind them stale.
    __vkTileStatusEntry &entry = img->tileStatus->entries[0];
    ASSERT_NE(entry.cpuPointer, nullptr);
    std::memset(entry.cpuPointer, 0x11, entry.size);
    // Both clear words hold the same RGBA bytes in memory order. On a little-endian machine 12,
    // 200, 77, 255 read as 0xFF4DC80C.
    std::memcpy(&entry.fastClearValue[0], c, 4);
    std::memcpy(&entry.fastClearValue[1], c, 4);
    zero();
    // Confirms that the colour is absent beforehand, so the full count after the release can come
    // only from the fill.
    ASSERT_EQ(countColour(c), 0u);

    // The image also holds an exported tile-status descriptor: the release
    // hands it the state through kernel request HW_REQ_TILE_STATUS_STATE.
    img->fd = 9;
    // Requests logged before this point belong to setup, so the search below starts here.
    const size_t before = kal_gpu_testctl_request_count();
    int out = -2;
    ASSERT_EQ(__vk_QueueSignalReleaseImageANDROID(queue(), 0, nullptr, image, &out), VK_SUCCESS);
    ASSERT_GE(out, 0);
    // The fill runs on the GPU, and the pixels may be read only after this fence.
    EXPECT_EQ(qxoOS_WaitNativeFence(nullptr, out, 1000), qxSTATUS_OK);
    close(out);
    EXPECT_EQ(countColour(c), pixels);
    std::vector<hw_req_tile_status_state> sent;
    // The release can send other requests as well. A match needs both the exact input size and the
    // command code, because the code field means nothing in a request of another shape.
    for (size_t k = before; k < kal_gpu_testctl_request_count(); ++k) {
        hw_req_tile_status_state in{};
        if (kal_gpu_testctl_request_bytes(k, &in, sizeof in) ==
                int64_t{HW_REQ_TILE_STATUS_STATE_IN_SIZE} &&
            in.command == HW_REQ_TILE_STATUS_STATE_CODE)
            sent.push_back(in);
    }
    // Exactly one, so neither a missing nor a repeated hand-over passes.
    ASSERT_EQ(sent.size(), 1u);
    const hw_req_tile_status_state &got = sent[0];
    EXPECT_EQ(got.node_handle, entry.node.handle);
    EXPECT_EQ(got.fd, 9u);
    EXPECT_EQ(got.enabled, 1u);
    EXPECT_EQ(got.fast_clear_value[0], entry.fastClearValue[0]);
    EXPECT_EQ(got.fast_clear_value[1], entry.fastClearValue[1]);
    EXPECT_EQ(got.compressed, img->tileStatus->compressed);
    EXPECT_EQ(got.compression_format,
              __vki_MapCompressionFormat(img->tileStatus->compressionFormat));
    img->fd = -1;
    __vk_DestroyImage(device, image, nullptr);
    AHardwareBuffer_release(b);
    // The image held its own reference to the buffer. The count reaches zero only if its
    // destruction dropped that one and the release above dropped the test's.
    EXPECT_EQ(tlm_ahb_live_buffers(), 0);
    dev()->tileStatus = savedTs;
}

} // namespace

namespace {

// Direct binding, a solid clear: whatever the tiled layout, every pixel of
// a window whose sides are multiples of 64 holds the clear colour.
TEST_F(AndroidWindow, DirectBindingClearReachesEveryPixel) {
    setDirect(true);
    tlm_window_config cfg = windowConfig();
    // Set explicitly because the default height of 48 is not a multiple of 64.
    cfg.width = 64;
    cfg.height = 64;
    ANativeWindow *w = window(cfg);
    VkSurfaceKHR s = surface(w);
    const VkSwapchainCreateInfoKHR ci =
        swapchainInfo(s, 4, {64, 64}, VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &sc), VK_SUCCESS);
    std::vector<VkImage> images(imageCount(sc));
    uint32_t n = uint32_t(images.size());
    ASSERT_EQ(__vk_GetSwapchainImagesKHR(device, sc, &n, images.data()), VK_SUCCESS);
    const auto *module = static_cast<const gralloc_module_t *>(tlm_ahb_gralloc_module());
    ASSERT_NE(module, nullptr);
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_EQ(__vki_CreateSwapchainCommandBuffer(device, &pool, &cb), VK_SUCCESS);
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        // The colour changes with the frame, from 10, 200 in frame 0 to 15, 195 in frame 5, so
        // pixels left from an earlier frame don't match.
        const uint8_t c[4] = {uint8_t(10 + frame), uint8_t(200 - frame), 77, 255};
        uint32_t index = 0;
        ASSERT_EQ(__vk_AcquireNextImageKHR(device, sc, UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE,
                                           &index),
                  VK_SUCCESS);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(cb, &begin), VK_SUCCESS);
        // Dividing by 255 gives the float that an 8-bit normalised format rounds back to the same
        // byte, so the comparison can be exact.
        VkClearColorValue colour{};
        for (int k = 0; k < 4; ++k)
            colour.float32[k] = c[k] / 255.0f;
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        __vk_CmdClearColorImage(cb, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                                &range);
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cb;
        ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
        VkResult each = VK_ERROR_UNKNOWN;
        ASSERT_EQ(present(sc, index, &each), VK_SUCCESS);
        int fd = -1;
        ANativeWindowBuffer *b = tlm_window_consumer_acquire(w, &fd);
        ASSERT_NE(b, nullptr);
        ASSERT_GE(fd, 0);
        // The clear and the present are GPU work, so the buffer is locked only after the fence has
        // fired.
        EXPECT_EQ(qxoOS_WaitNativeFence(nullptr, fd, 1000), qxSTATUS_OK);
        close(fd);
        void *q = nullptr;
        ASSERT_EQ(0, module->lock(module, b->handle, 0x3, 0, 0, 64, 64, &q));
        size_t same = 0;
        // Walks the buffer linearly without undoing any tiling, which works because all pixels
        // should be equal. The count runs to the stride, so padding columns, if there are any,
        // must hold the colour too.
        for (size_t i = 0; i < size_t(b->stride) * 64; ++i)
            same += std::memcmp(static_cast<uint8_t *>(q) + i * 4, c, 4) == 0;
        EXPECT_EQ(same, size_t(b->stride) * 64);
        EXPECT_EQ(0, module->unlock(module, b->handle));
        ASSERT_EQ(tlm_window_consumer_release(w, b), 0);
    }
    __vk_DestroyCommandPool(device, pool, nullptr);
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySurfaceKHR(instance, s, nullptr);
}

} // namespace

} // namespace vk_android_window_test
