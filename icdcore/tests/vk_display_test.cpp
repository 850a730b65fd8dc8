// Displays, planes and modes on fake framebuffer devices, display-plane
// surfaces, framebuffer swapchains (creation, acquire, present by copy and
// pan) and the dispatch of presentation, called through the core.
#include <sys/mman.h>

#include <fstream>
#include <string>
#include <vector>

#include "fbfake_testctl.h"
#include "icd_test_util.h"
#include "vk_buffer.h"
#include "vk_cmd_transfer.h"
#include "vk_chip_table.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_swapchain.h"

namespace {

using icdtest::CountingAllocator;

constexpr uint32_t kWidth = 320, kHeight = 240;
constexpr const char *kFb0 = "/dev/fb0";

using Location = __vkTransferLocation;

// One recorded copy. Width and height come from the source, row length and image height from the
// destination. standInCopy fills the struct by position, so the field order must match its list.
struct CopyCall {
    uint32_t srcKind, dstKind, width, height, rowLength, imageHeight;
    uint32_t copyMode, filter, flag, resolveMode;
};
// Shared by all tests in the process, so SetUp of the Fb fixture empties it.
std::vector<CopyCall> gCopies;

// Stand-in for the chip's copy: copies the image's memory, taken as rows of
// width 32-bit pixels, into the buffer's rows of rowLength pixels.
VkResult standInCopy(__vkCommandBuffer *, const Location *src, const Location *dst,
                     uint32_t copyMode, uint32_t filter, uint32_t flag, uint32_t resolveMode) {
    // The arguments are recorded before the pixels are moved, so tests can check the request apart
    // from its effect.
    gCopies.push_back({src->kind, dst->kind, src->width, src->height, dst->rowLength,
                       dst->imageHeight, copyMode, filter, flag, resolveMode});
    const __vkImage *image = src->image;
    const __vkBuffer *buffer = dst->buffer;
    // The image is read from the very start of its memory, while the buffer adds its memoryOffset,
    // which is what separates one framebuffer slot from another.
    const auto *from = static_cast<const uint32_t *>(image->memory->cpuPointer);
    auto *to = reinterpret_cast<uint32_t *>(
        static_cast<unsigned char *>(buffer->memory->cpuPointer) + buffer->memoryOffset);
    // Rows are copied one at a time because the strides are separate: with width 320 and rowLength
    // 400, row 1 would go from pixel 320 to pixel 400.
    for (uint32_t y = 0; y < src->height; ++y)
        std::memcpy(to + size_t(y) * dst->rowLength, from + size_t(y) * src->width, src->width * 4);
    return VK_SUCCESS;
}

// Casts to the slot's own type, so it takes a function as well as the untyped pointer saved by
// SetUp.
template <typename Slot, typename Fn> void setSlot(Slot &slot, Fn fn) {
    slot = reinterpret_cast<Slot>(fn);
}
// A separate overload is needed for clearing a slot, because reinterpret_cast cannot turn nullptr
// into a pointer type.
template <typename Slot> void setSlot(Slot &slot, std::nullptr_t) {
    slot = Slot{};
}

// Pixel (x, y) of frame f: a gradient the test can compute again.
uint32_t gradient(uint32_t f, uint32_t x, uint32_t y) {
    // The frame number sits in bits 16 to 23 in steps of 40, x in bits 8 to 15 and y in bits 0 to
    // 7. Frame 5 at (3, 2) gives 5 x 40 = 200 = 0xC8, so 0xFFC80302. Columns repeat after 256, and
    // the 240 lines fit without repeating.
    return 0xFF000000u | (f * 40u) << 16 | (x & 0xFFu) << 8 | (y & 0xFFu);
}

// Lines of this process's memory map that belong to fake framebuffer memory.
int fbfakeMappings() {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    // The comparison yields 0 or 1, so n grows by one for each matching line.
    for (std::string line; std::getline(maps, line);)
        n += line.find("memfd:fbfake") != std::string::npos;
    return n;
}

// The virtual height is the room for all buffers together: 2 * kHeight lines hold two screens of
// 240 lines.
fb_var_screeninfo screen(uint32_t virtualLines, fbfake_layout layout) {
    fb_var_screeninfo v{};
    v.xres = v.xres_virtual = kWidth;
    v.yres = kHeight;
    v.yres_virtual = virtualLines;
    fbfake_apply_layout(&v, layout);
    return v;
}

// The base of the framebuffer tests. A test adds its nodes, calls start and works through the
// helpers; TearDown then destroys what the members still hold and checks that memory, open files
// and mappings are back where they began.
class Fb : public icdtest::StandInTest {
  protected:
    // The first serves the instance and its surfaces, the second the device, so a leak shows on
    // which level it happened.
    CountingAllocator ialloc, alloc;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    // Nodes added by the test and still mapped by the fake; TearDown compares it with the
    // process's memory map.
    int nodes = 0;
    const void *savedCopy = nullptr;
    VkSurfaceKHR chainSurface = VK_NULL_HANDLE; // of chain; both freed by TearDown
    VkSwapchainKHR chain = VK_NULL_HANDLE;

    void SetUp() override {
        StandInTest::SetUp();
        fbfake_testctl_reset();
        gCopies.clear();
        // Saved before a test can replace it; the chip table is global and outlives the test.
        savedCopy = reinterpret_cast<const void *>(__vkChipTable.copyImage);
    }
    void TearDown() override {
        // Goes from the dependent objects to their owners: swapchain, surface, device, instance.
        // The null checks are there because many tests make only some of these or free their own.
        if (chain != VK_NULL_HANDLE)
            __vk_DestroySwapchainKHR(device, chain, nullptr);
        if (chainSurface != VK_NULL_HANDLE)
            __vk_DestroySurfaceKHR(instance, chainSurface, &ialloc.callbacks);
        if (device != VK_NULL_HANDLE)
            __vk_DestroyDevice(device, nullptr);
        if (instance != VK_NULL_HANDLE)
            __vk_DestroyInstance(instance, &ialloc.callbacks);
        setSlot(__vkChipTable.copyImage, savedCopy);
        // Read only after the instance is gone, because some objects, such as created display
        // modes, are freed with it.
        EXPECT_EQ(ialloc.live, 0);
        EXPECT_EQ(alloc.live, 0);
        EXPECT_EQ(fbfake_testctl_open_count(), 0);
        // Only the fake's own mapping of each node is left.
        EXPECT_EQ(fbfakeMappings(), nodes);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
    }

    // A accepted mask of 0 adds no layout beyond the node's own. The mask has one bit per layout,
    // as in 1u << FBFAKE_RGB565.
    void addNode(const char *path, uint32_t virtualLines, fbfake_layout layout,
                 uint32_t accepted = 0, uint32_t maxVirtual = 0, unsigned long smemStart = 0) {
        fbfake_node n{};
        n.path = path;
        n.var = screen(virtualLines, layout);
        std::strcpy(n.id, "tlmfb");
        n.smem_start = smemStart;
        n.max_yres_virtual = maxVirtual;
        n.accepted_layouts = accepted;
        ASSERT_EQ(fbfake_testctl_add_node(&n), 0);
        // Reached only when the node was added, since a failed ASSERT leaves the helper early.
        ++nodes;
    }
    // Tests that replace a chip slot must do so before this call, because the device copies the
    // table when it is created. Display, plane and surface queries need only the physical device,
    // so those tests pass false.
    void start(bool withDevice = true) {
        instance = createInstance(nullptr, &ialloc.callbacks);
        uint32_t n = 1;
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instance, &n, &physical), VK_SUCCESS);
        if (!withDevice)
            return;
        static const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        ASSERT_EQ(__vk_CreateDevice(physical, &ci, &alloc.callbacks, &device), VK_SUCCESS);
    }
    VkQueue queue() const {
        VkQueue q = VK_NULL_HANDLE;
        __vk_GetDeviceQueue(device, 0, 0, &q);
        return q;
    }
    // The usual two calls, first for the count and then for the data. With no display both must
    // still succeed and the list comes back empty.
    std::vector<VkDisplayPropertiesKHR> displays() {
        uint32_t n = 0;
        EXPECT_EQ(__vk_GetPhysicalDeviceDisplayPropertiesKHR(physical, &n, nullptr), VK_SUCCESS);
        std::vector<VkDisplayPropertiesKHR> out(n);
        EXPECT_EQ(__vk_GetPhysicalDeviceDisplayPropertiesKHR(physical, &n, out.data()), VK_SUCCESS);
        return out;
    }
    // Asks with room for one mode and expects VK_SUCCESS, so it also checks that the display has
    // no second mode: that would give VK_INCOMPLETE.
    VkDisplayModePropertiesKHR firstMode(VkDisplayKHR display) {
        uint32_t n = 1;
        VkDisplayModePropertiesKHR m{};
        EXPECT_EQ(__vk_GetDisplayModePropertiesKHR(physical, display, &n, &m), VK_SUCCESS);
        return m;
    }
    // Expects exactly one display and uses its first mode. The plane index is passed on as it is,
    // so tests can make a surface for a plane that does not exist. The caller must free the
    // surface with ialloc's callbacks, unless it is stored in chainSurface.
    VkSurfaceKHR surface(uint32_t planeIndex = 0, VkExtent2D extent = {kWidth, kHeight}) {
        std::vector<VkDisplayPropertiesKHR> d = displays();
        EXPECT_EQ(d.size(), 1u);
        if (d.empty())
            return VK_NULL_HANDLE;
        VkDisplaySurfaceCreateInfoKHR ci{};
        ci.sType = VK_STRUCTURE_TYPE_DISPLAY_SURFACE_CREATE_INFO_KHR;
        ci.displayMode = firstMode(d[0].display).displayMode;
        ci.planeIndex = planeIndex;
        ci.transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        ci.alphaMode = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
        ci.imageExtent = extent;
        VkSurfaceKHR s = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateDisplayPlaneSurfaceKHR(instance, &ci, &ialloc.callbacks, &s),
                  VK_SUCCESS);
        return s;
    }
    // A request that fits a BGRA screen of the test's size; tests change single fields, such as
    // the extent or oldSwapchain, before using it.
    VkSwapchainCreateInfoKHR swapchainInfo(VkSurfaceKHR s, uint32_t images,
                                           VkFormat format = VK_FORMAT_B8G8R8A8_UNORM) {
        VkSwapchainCreateInfoKHR ci{};
        ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        ci.surface = s;
        ci.minImageCount = images;
        ci.imageFormat = format;
        ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        ci.imageExtent = {kWidth, kHeight};
        ci.imageArrayLayers = 1;
        ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        ci.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
        return ci;
    }
    // fb0 with two screens of BGRA, a two-image swapchain of the given
    // extent in chain, and one image acquired; its index is returned.
    uint32_t acquiredImage(VkExtent2D extent = {kWidth, kHeight}) {
        addNode(kFb0, 2 * kHeight, FBFAKE_BGRA8888);
        start();
        chainSurface = surface();
        VkSwapchainCreateInfoKHR ci = swapchainInfo(chainSurface, 2);
        ci.imageExtent = extent;
        EXPECT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &chain), VK_SUCCESS);
        // 99 is no valid index here, so a call that succeeds without writing the index is noticed.
        uint32_t index = 99;
        EXPECT_EQ(
            __vk_AcquireNextImageKHR(device, chain, 0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index),
            VK_SUCCESS);
        return index;
    }
    std::vector<VkImage> images(VkSwapchainKHR sc) {
        uint32_t n = 0;
        EXPECT_EQ(__vk_GetSwapchainImagesKHR(device, sc, &n, nullptr), VK_SUCCESS);
        std::vector<VkImage> out(n);
        EXPECT_EQ(__vk_GetSwapchainImagesKHR(device, sc, &n, out.data()), VK_SUCCESS);
        return out;
    }
    VkResult present(VkSwapchainKHR sc, uint32_t index, VkSemaphore wait = VK_NULL_HANDLE) {
        VkPresentInfoKHR pi{};
        pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        // With no semaphore the count is 0, so the pointer to the null handle is not used.
        pi.waitSemaphoreCount = wait != VK_NULL_HANDLE ? 1 : 0;
        pi.pWaitSemaphores = &wait;
        pi.swapchainCount = 1;
        pi.pSwapchains = &sc;
        pi.pImageIndices = &index;
        VkResult single = VK_RESULT_MAX_ENUM;
        pi.pResults = &single;
        const VkResult all = __vk_QueuePresentKHR(queue(), &pi);
        // The call's result folds the swapchains' results and may carry a different error code, so
        // only success is compared. The swapchain's own result is returned, since it names the
        // real cause.
        EXPECT_EQ(all == VK_SUCCESS, single == VK_SUCCESS);
        return single;
    }
    static std::vector<VkFormat> formatsOf(VkPhysicalDevice pd, VkSurfaceKHR s) {
        uint32_t n = 0;
        EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceFormatsKHR(pd, s, &n, nullptr), VK_SUCCESS);
        std::vector<VkSurfaceFormatKHR> f(n);
        EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceFormatsKHR(pd, s, &n, f.data()), VK_SUCCESS);
        std::vector<VkFormat> out;
        for (const VkSurfaceFormatKHR &e : f) {
            EXPECT_EQ(e.colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
            out.push_back(e.format);
        }
        return out;
    }
};

// ---------------------------------------------------------------- planes

struct PlaneCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *label;
    fbfake_layout layout;
    uint32_t accepted; // further layouts the device takes
    // Both are counted in screens: the test multiplies them by kHeight for the virtual height at
    // the start and the largest one the device takes.
    uint32_t virtualBuffers, maxBuffers;
    std::vector<VkFormat> formats;
    uint32_t maxImages;
};

// The 44, 4 and 37 in the labels are VkFormat values. Layouts with and without alpha share a
// format, so the mask 0x1F, five layouts, yields only three formats, and their order is part of
// what is checked.
const PlaneCase kPlaneCases[] = {
    {"AlphaBgraOffersOnly44", FBFAKE_BGRA8888, 0, 1, 1, {VK_FORMAT_B8G8R8A8_UNORM}, 1},
    {"Rgb565OffersOnly4", FBFAKE_RGB565, 0, 1, 1, {VK_FORMAT_R5G6B5_UNORM_PACK16}, 1},
    {"RgbaWithAndWithoutAlphaIsOne37",
     FBFAKE_RGBA8888,
     1u << FBFAKE_RGBX8888,
     1,
     1,
     {VK_FORMAT_R8G8B8A8_UNORM},
     1},
    {"EveryLayoutInTableOrder",
     FBFAKE_BGRX8888,
     0x1F,
     1,
     1,
     {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R5G6B5_UNORM_PACK16},
     1},
    {"ThreeVisibleHeightsGiveThreeImages", FBFAKE_BGRA8888, 0, 3, 3, {VK_FORMAT_B8G8R8A8_UNORM}, 3},
    {"RoomForMoreThanEightStopsAtEight", FBFAKE_BGRA8888, 0, 1, 9, {VK_FORMAT_B8G8R8A8_UNORM}, 8},
};

class PlaneTable : public Fb, public ::testing::WithParamInterface<PlaneCase> {};

// Queries one surface on a framebuffer built from the table row, then reads the screen settings
// back. With maxBuffers 9 the device takes 9 x 240 = 2160 lines, yet 8 images are expected.
TEST_P(PlaneTable, FormatsAndImageCounts) {
    const PlaneCase &c = GetParam();
    addNode(kFb0, kHeight * c.virtualBuffers, c.layout, c.accepted, kHeight * c.maxBuffers);
    start(false);
    /* A surface smaller than the display: its own extent is the current
     * one, the image extents stay open. */
    VkSurfaceKHR s = surface(0, {kWidth / 2, kHeight / 3});
    EXPECT_EQ(formatsOf(physical, s), c.formats);
    VkSurfaceCapabilitiesKHR caps{};
    ASSERT_EQ(__vk_GetPhysicalDeviceSurfaceCapabilitiesKHR(physical, s, &caps), VK_SUCCESS);
    EXPECT_EQ(caps.minImageCount, 1u);
    EXPECT_EQ(caps.maxImageCount, c.maxImages);
    EXPECT_EQ(caps.currentExtent.width, kWidth / 2);
    EXPECT_EQ(caps.currentExtent.height, kHeight / 3);
    EXPECT_EQ(caps.minImageExtent.width, 1u);
    EXPECT_EQ(caps.maxImageExtent.width, 0xFFFFFFFFu);
    EXPECT_EQ(caps.maxImageArrayLayers, 1u);
    // 0x17 = 0x10 + 0x4 + 0x2 + 0x1: colour attachment, sampled, transfer destination and transfer
    // source.
    EXPECT_EQ(caps.supportedUsageFlags, 0x17u);
    EXPECT_EQ(caps.supportedCompositeAlpha, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
    // Probing changed nothing on the device.
    fb_var_screeninfo now{};
    ASSERT_EQ(fbfake_testctl_var(kFb0, &now), 0);
    EXPECT_EQ(now.yres_virtual, kHeight * c.virtualBuffers);
    EXPECT_EQ(fbfake_testctl_switch_count(kFb0), 0);
    __vk_DestroySurfaceKHR(instance, s, &ialloc.callbacks);
}

INSTANTIATE_TEST_SUITE_P(Fb, PlaneTable, ::testing::ValuesIn(kPlaneCases),
                         [](const ::testing::TestParamInfo<PlaneCase> &i) {
                             return std::string(i.param.label);
                         });

TEST_F(Fb, DisplayPropertiesModeAndPlane) {
    fbfake_node n{};
    // Uses the other device path, so the test also shows that a framebuffer under /dev/graphics is
    // found.
    n.path = "/dev/graphics/fb0";
    n.var = screen(kHeight, FBFAKE_BGRA8888);
    // 10^15 / ((20 + 20 + 320) x (10 + 10 + 240) x 40000 ps) = 267094 mHz.
    n.var.pixclock = 40000;
    n.var.left_margin = n.var.right_margin = 20;
    n.var.upper_margin = n.var.lower_margin = 10;
    n.var.height = 90;
    // Fills the whole id field, so the name has to be limited by the field's size and given its
    // own terminator; reading on to a zero byte would run into the next field.
    std::memcpy(n.id, "sixteen-bytes-id", 16); // no terminating zero
    ASSERT_EQ(fbfake_testctl_add_node(&n), 0);
    ++nodes;
    start(false);
    std::vector<VkDisplayPropertiesKHR> d = displays();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_STREQ(d[0].displayName, "sixteen-bytes-id");
    // Width from 160 dpi: 320 x 25.4 / 160 + 0.5 = 51.3; height as given.
    EXPECT_EQ(d[0].physicalDimensions.width, 51u);
    EXPECT_EQ(d[0].physicalDimensions.height, 90u);
    EXPECT_EQ(d[0].physicalResolution.width, kWidth);
    EXPECT_EQ(d[0].physicalResolution.height, kHeight);
    EXPECT_EQ(d[0].supportedTransforms, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
    const VkDisplayModePropertiesKHR m = firstMode(d[0].display);
    // The refresh rate is in millihertz, with the fraction cut off.
    EXPECT_EQ(m.parameters.refreshRate, 267094u);
    EXPECT_EQ(m.parameters.visibleRegion.width, kWidth);

    VkDisplayPlanePropertiesKHR plane{};
    uint32_t count = 4;
    ASSERT_EQ(__vk_GetPhysicalDeviceDisplayPlanePropertiesKHR(physical, &count, &plane),
              VK_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(plane.currentDisplay, d[0].display);
    EXPECT_EQ(plane.currentStackIndex, 0u);
    VkDisplayKHR supported[2] = {};
    count = 2;
    ASSERT_EQ(__vk_GetDisplayPlaneSupportedDisplaysKHR(physical, 0, &count, supported), VK_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(supported[0], d[0].display);
    // A plane index beyond the list has no displays; nothing is read.
    count = 2;
    EXPECT_EQ(__vk_GetDisplayPlaneSupportedDisplaysKHR(physical, 7, &count, supported), VK_SUCCESS);
    EXPECT_EQ(count, 0u);

    VkDisplayPlaneCapabilitiesKHR caps{};
    ASSERT_EQ(__vk_GetDisplayPlaneCapabilitiesKHR(physical, m.displayMode, 0, &caps), VK_SUCCESS);
    EXPECT_EQ(caps.supportedAlpha, VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR);
    // The plane neither crops nor scales: the largest target and the smallest source are both the
    // full screen.
    EXPECT_EQ(caps.maxDstExtent.height, kHeight);
    EXPECT_EQ(caps.minSrcExtent.width, kWidth);
}

// Room for 0 entries with a non-null array is not a count query. There is one display, so the
// answer must be VK_INCOMPLETE with nothing written, for displays and planes alike.
TEST_F(Fb, RoomForNoneIsIncomplete) {
    addNode(kFb0, kHeight, FBFAKE_BGRA8888);
    start(false);
    uint32_t n = 0;
    VkDisplayPropertiesKHR p{};
    EXPECT_EQ(__vk_GetPhysicalDeviceDisplayPropertiesKHR(physical, &n, &p), VK_INCOMPLETE);
    EXPECT_EQ(n, 0u);
    VkDisplayPlanePropertiesKHR pp{};
    EXPECT_EQ(__vk_GetPhysicalDeviceDisplayPlanePropertiesKHR(physical, &n, &pp), VK_INCOMPLETE);
    EXPECT_EQ(n, 0u);
}

// Each step changes the node after the instance exists and asks again, so a list cached at the
// first query would fail the test.
TEST_F(Fb, WithoutFramebufferEnumerationRunsAgain) {
    start(false);
    EXPECT_TRUE(displays().empty());
    // Starts at 5 so that the 0 checked below must have been written by the call.
    uint32_t n = 5;
    VkDisplayPlanePropertiesKHR pp{};
    EXPECT_EQ(__vk_GetPhysicalDeviceDisplayPlanePropertiesKHR(physical, &n, &pp), VK_SUCCESS);
    EXPECT_EQ(n, 0u);
    // A layout outside the table leaves the framebuffer out too.
    fbfake_node odd{};
    odd.path = kFb0;
    odd.var = screen(kHeight, FBFAKE_BGRA8888);
    odd.var.bits_per_pixel = 24;
    // Added directly, so nodes is not raised. The later adds use the same path, and only the last
    // one, made through addNode, is counted for the mapping check in TearDown.
    ASSERT_EQ(fbfake_testctl_add_node(&odd), 0);
    EXPECT_TRUE(displays().empty());
    // A framebuffer that is turned down must be closed again.
    EXPECT_EQ(fbfake_testctl_open_count(), 0);
    // A visible height of 0 gives no buffer height: left out, no division.
    odd.var = screen(kHeight, FBFAKE_BGRA8888);
    odd.var.yres = 0;
    ASSERT_EQ(fbfake_testctl_add_node(&odd), 0);
    EXPECT_TRUE(displays().empty());
    EXPECT_EQ(fbfake_testctl_open_count(), 0);
    addNode(kFb0, kHeight, FBFAKE_BGRA8888);
    EXPECT_EQ(displays().size(), 1u);
}

TEST_F(Fb, DisplayModeCreation) {
    addNode(kFb0, kHeight, FBFAKE_BGRA8888);
    start(false);
    const VkDisplayKHR display = displays()[0].display;
    const VkDisplayModePropertiesKHR current = firstMode(display);
    VkDisplayModeCreateInfoKHR ci{};
    ci.sType = VK_STRUCTURE_TYPE_DISPLAY_MODE_CREATE_INFO_KHR;
    ci.parameters = current.parameters;
    // A refresh rate other than the display's own is refused; the same parameters unchanged are
    // accepted below.
    ci.parameters.refreshRate = 50000;
    VkDisplayModeKHR mode = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreateDisplayModeKHR(physical, display, &ci, nullptr, &mode),
              VK_ERROR_INITIALIZATION_FAILED);
    ci.parameters = current.parameters;
    // Repeating the same request has to work, and each result must be a handle other than the
    // built-in mode's.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(__vk_CreateDisplayModeKHR(physical, display, &ci, nullptr, &mode), VK_SUCCESS);
        EXPECT_NE(mode, current.displayMode);
    }
    // The new mode serves plane queries; the display's list stays as it was.
    VkDisplayPlaneCapabilitiesKHR caps{};
    EXPECT_EQ(__vk_GetDisplayPlaneCapabilitiesKHR(physical, mode, 0, &caps), VK_SUCCESS);
    uint32_t n = 0;
    EXPECT_EQ(__vk_GetDisplayModePropertiesKHR(physical, display, &n, nullptr), VK_SUCCESS);
    EXPECT_EQ(n, 1u);
    // The modes are freed with the instance (TearDown checks the allocator).
}

TEST_F(Fb, SurfaceSupportRectanglesAndGroups) {
    addNode(kFb0, kHeight, FBFAKE_BGRA8888);
    start();
    VkSurfaceKHR s = surface();
    VkBool32 supported = VK_FALSE;
    EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceSupportKHR(physical, 0, s, &supported), VK_SUCCESS);
    EXPECT_EQ(supported, VK_TRUE);
    // Preset to the opposite of the expected answer, so the check proves that the call wrote it.
    // Family 1 gives false, not an error.
    supported = VK_TRUE;
    EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceSupportKHR(physical, 1, s, &supported), VK_SUCCESS);
    EXPECT_EQ(supported, VK_FALSE);
    VkPresentModeKHR modes[2] = {};
    uint32_t n = 2;
    EXPECT_EQ(__vk_GetPhysicalDeviceSurfacePresentModesKHR(physical, s, &n, modes), VK_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(modes[0], VK_PRESENT_MODE_FIFO_KHR);
    // Preset to 9, so the 0 expected below cannot be a leftover.
    n = 9;
    EXPECT_EQ(__vk_GetPhysicalDevicePresentRectanglesKHR(physical, s, &n, nullptr), VK_SUCCESS);
    EXPECT_EQ(n, 0u);
    VkDeviceGroupPresentModeFlagsKHR groupModes = 0;
    EXPECT_EQ(__vk_GetDeviceGroupSurfacePresentModesKHR(device, s, &groupModes), VK_SUCCESS);
    EXPECT_EQ(groupModes, VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR);
    VkDeviceGroupPresentCapabilitiesKHR caps{};
    // Fills the masks with a pattern first; without it the zeros checked below could come from the
    // initialiser.
    std::memset(caps.presentMask, 0xAB, sizeof caps.presentMask);
    EXPECT_EQ(__vk_GetDeviceGroupPresentCapabilitiesKHR(device, &caps), VK_SUCCESS);
    for (uint32_t mask : caps.presentMask)
        EXPECT_EQ(mask, 0u);
    EXPECT_EQ(caps.modes, VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_BIT_KHR);
    __vk_DestroySurfaceKHR(instance, s, &ialloc.callbacks);
    // Destroying a null surface must do nothing.
    __vk_DestroySurfaceKHR(instance, VK_NULL_HANDLE, &ialloc.callbacks);
}

TEST_F(Fb, SurfaceOutsideTheDeviceReadsNothing) {
    addNode(kFb0, kHeight, FBFAKE_BGRA8888);
    start();
    // Creating a surface for plane 5 succeeds although there is one plane; the index is only
    // judged when the surface is used, and then as a lost surface.
    VkSurfaceKHR beyond = surface(5);
    VkSurfaceCapabilitiesKHR caps{};
    EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceCapabilitiesKHR(physical, beyond, &caps),
              VK_ERROR_SURFACE_LOST_KHR);
    uint32_t n = 0;
    EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceFormatsKHR(physical, beyond, &n, nullptr),
              VK_ERROR_SURFACE_LOST_KHR);
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    VkSwapchainCreateInfoKHR ci = swapchainInfo(beyond, 1);
    EXPECT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &sc), VK_ERROR_SURFACE_LOST_KHR);
    // A failed creation leaves the handle null.
    EXPECT_EQ(sc, VK_NULL_HANDLE);
    // A mode the device never made.
    VkIcdSurfaceDisplay forged{};
    forged.base.platform = VK_ICD_WSI_PLATFORM_DISPLAY;
    // The handle points at the forged struct itself, which is no mode. The driver has to compare
    // it with the modes it knows instead of reading through it.
    forged.displayMode = reinterpret_cast<VkDisplayModeKHR>(&forged);
    EXPECT_EQ(__vk_GetPhysicalDeviceSurfaceCapabilitiesKHR(
                  physical, reinterpret_cast<VkSurfaceKHR>(&forged), &caps),
              VK_ERROR_INCOMPATIBLE_DISPLAY_KHR);
    __vk_DestroySurfaceKHR(instance, beyond, &ialloc.callbacks);
}

// ---------------------------------------------------------------- swapchains

TEST_F(Fb, TwoImagesSetTwiceTheVisibleHeight) {
    // Starts with three screens, so the expected 2 x 240 = 480 lines show that creation sets the
    // height to fit the image count, here by lowering it.
    addNode(kFb0, 3 * kHeight, FBFAKE_BGRA8888);
    start();
    VkSurfaceKHR s = surface();
    VkSwapchainCreateInfoKHR ci = swapchainInfo(s, 2);
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &sc), VK_SUCCESS);
    fb_var_screeninfo now{};
    ASSERT_EQ(fbfake_testctl_var(kFb0, &now), 0);
    EXPECT_EQ(now.yres_virtual, 2 * kHeight);
    EXPECT_EQ(images(sc).size(), 2u);
    VkImage one = VK_NULL_HANDLE;
    // Room for one of two images: one handle is written and the result is VK_INCOMPLETE.
    uint32_t n = 1;
    EXPECT_EQ(__vk_GetSwapchainImagesKHR(device, sc, &n, &one), VK_INCOMPLETE);
    EXPECT_EQ(n, 1u);
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySwapchainKHR(device, VK_NULL_HANDLE, nullptr);
    __vk_DestroySurfaceKHR(instance, s, &ialloc.callbacks);
}

TEST_F(Fb, RefusedSwitchRestoresTheScreen) {
    addNode(kFb0, 2 * kHeight, FBFAKE_BGRA8888);
    start();
    fb_var_screeninfo before{};
    ASSERT_EQ(fbfake_testctl_var(kFb0, &before), 0);
    VkSurfaceKHR s = surface();
    // Taken after the device and surface exist, so comparing with it shows whether a failed
    // creation gave back all it had allocated.
    const int64_t live = alloc.live;
    // The node accepts no layout but its own BGRA, so the switch to RGBA is refused by the device.
    VkSwapchainCreateInfoKHR ci = swapchainInfo(s, 2, VK_FORMAT_R8G8B8A8_UNORM);
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &sc), VK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(sc, VK_NULL_HANDLE);
    EXPECT_EQ(alloc.live, live);
    fb_var_screeninfo after{};
    ASSERT_EQ(fbfake_testctl_var(kFb0, &after), 0);
    // The whole struct is compared, so a restore that missed a single field would fail.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    // More images than the device's memory holds: out of date.
    ci = swapchainInfo(s, 3);
    EXPECT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &sc), VK_ERROR_OUT_OF_DATE_KHR);
    ASSERT_EQ(fbfake_testctl_var(kFb0, &after), 0);
    EXPECT_EQ(after.yres_virtual, 2 * kHeight);
    EXPECT_EQ(alloc.live, live);
    __vk_DestroySurfaceKHR(instance, s, &ialloc.callbacks);
}

TEST_F(Fb, SwitchTo565ChangesTheLayout) {
    addNode(kFb0, kHeight, FBFAKE_BGRA8888, 1u << FBFAKE_RGB565);
    start();
    VkSurfaceKHR s = surface();
    VkSwapchainCreateInfoKHR ci = swapchainInfo(s, 1, VK_FORMAT_R5G6B5_UNORM_PACK16);
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &sc), VK_SUCCESS);
    fb_var_screeninfo now{};
    ASSERT_EQ(fbfake_testctl_var(kFb0, &now), 0);
    // The 5-6-5 layout: blue 5 and green 6 bits lie below red, so red starts at bit 11, and 5 + 6
    // + 5 = 16.
    EXPECT_EQ(now.bits_per_pixel, 16u);
    EXPECT_EQ(now.red.offset, 11u);
    EXPECT_EQ(now.green.length, 6u);
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySurfaceKHR(instance, s, &ialloc.callbacks);
}

// Takes all three images without presenting one, so from then on there is nothing free to hand
// out. The last part checks that a replaced swapchain refuses while its successor starts afresh.
TEST_F(Fb, AcquireNeverHandsOutAHeldImage) {
    addNode(kFb0, 3 * kHeight, FBFAKE_BGRA8888);
    start();
    VkSurfaceKHR s = surface();
    VkSwapchainCreateInfoKHR ci = swapchainInfo(s, 3);
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &sc), VK_SUCCESS);
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateFence(device, &fci, nullptr, &fence), VK_SUCCESS);
    // The search starts after image 0, so the order is 1, 2 and then round to 0.
    const uint32_t expected[] = {1, 2, 0};
    for (uint32_t want : expected) {
        uint32_t index = 99;
        ASSERT_EQ(__vk_AcquireNextImageKHR(device, sc, UINT64_MAX, VK_NULL_HANDLE, fence, &index),
                  VK_SUCCESS);
        EXPECT_EQ(index, want);
        // The fence is already signalled when acquire returns, and must be reset before it can be
        // used again.
        EXPECT_EQ(__vk_GetFenceStatus(device, fence), VK_SUCCESS);
        ASSERT_EQ(__vk_ResetFences(device, 1, &fence), VK_SUCCESS);
    }
    uint32_t index = 99;
    // With all images held, a timeout of 0 gives VK_NOT_READY and a real one of 1000 ns gives
    // VK_TIMEOUT; neither may touch the index.
    EXPECT_EQ(__vk_AcquireNextImageKHR(device, sc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index),
              VK_NOT_READY);
    EXPECT_EQ(__vk_AcquireNextImageKHR(device, sc, 1000, VK_NULL_HANDLE, VK_NULL_HANDLE, &index),
              VK_TIMEOUT);
    EXPECT_EQ(index, 99u);
    EXPECT_EQ(__vk_GetFenceStatus(device, fence), VK_NOT_READY);
    EXPECT_EQ(
        __vk_AcquireNextImageKHR(device, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index),
        VK_ERROR_OUT_OF_HOST_MEMORY);
    // A newer swapchain retires this one.
    ci.oldSwapchain = sc;
    VkSwapchainKHR next = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &next), VK_SUCCESS);
    VkAcquireNextImageInfoKHR ai{};
    ai.sType = VK_STRUCTURE_TYPE_ACQUIRE_NEXT_IMAGE_INFO_KHR;
    ai.swapchain = sc;
    EXPECT_EQ(__vk_AcquireNextImage2KHR(device, &ai, &index), VK_ERROR_OUT_OF_DATE_KHR);
    ai.swapchain = next;
    EXPECT_EQ(__vk_AcquireNextImage2KHR(device, &ai, &index), VK_SUCCESS);
    EXPECT_EQ(index, 1u);
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySwapchainKHR(device, next, nullptr);
    __vk_DestroyFence(device, fence, nullptr);
    __vk_DestroySurfaceKHR(instance, s, &ialloc.callbacks);
}

// Without the chip's copy the framebuffer cannot be reached: presenting
// fails and shows nothing.
TEST_F(Fb, PresentWithoutTheChipCopyFails) {
    // Cleared before acquiredImage creates the device, since the device takes its copy of the
    // table at creation.
    setSlot(__vkChipTable.copyImage, nullptr);
    const uint32_t index = acquiredImage();
    EXPECT_EQ(present(chain, index), VK_ERROR_FEATURE_NOT_PRESENT);
    // An index the swapchain does not have reads no record.
    EXPECT_EQ(present(chain, 7), VK_ERROR_OUT_OF_DATE_KHR);
    EXPECT_EQ(fbfake_testctl_pan_count(kFb0), 0);
}

struct PresentCase {
    const char *label;
    // Used for both the screens of framebuffer memory and the number of swapchain images.
    uint32_t buffers;
};
class PresentTable : public Fb, public ::testing::WithParamInterface<PresentCase> {};

// Six frames of acquire, drawing (the test writes each image), present:
// every pan shows the frame the test computes, at y = index x height.
TEST_P(PresentTable, FramesReachTheFramebuffer) {
    const uint32_t buffers = GetParam().buffers;
    addNode(kFb0, buffers * kHeight, FBFAKE_BGRA8888);
    // Devices copy the chip table when they are created.
    setSlot(__vkChipTable.copyImage, standInCopy);
    start();
    VkSurfaceKHR s = surface();
    VkSwapchainCreateInfoKHR ci = swapchainInfo(s, buffers);
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &sc), VK_SUCCESS);
    const std::vector<VkImage> imgs = images(sc);
    ASSERT_EQ(imgs.size(), buffers);
    VkSemaphoreCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore acquired = VK_NULL_HANDLE;
    // One semaphore serves all frames: acquire signals it and present waits on it, which leaves it
    // unsignalled for the next acquire.
    ASSERT_EQ(__vk_CreateSemaphore(device, &sci, nullptr, &acquired), VK_SUCCESS);
    std::vector<uint32_t> indices;
    for (uint32_t f = 0; f < 6; ++f) {
        uint32_t index = 99;
        ASSERT_EQ(
            __vk_AcquireNextImageKHR(device, sc, UINT64_MAX, acquired, VK_NULL_HANDLE, &index),
            VK_SUCCESS);
        indices.push_back(index);
        // Writes straight into the image's memory with rows of kWidth pixels, the same packing
        // that standInCopy reads.
        auto *px =
            static_cast<uint32_t *>(__vk_FromHandle<__vkImage>(imgs[index])->memory->cpuPointer);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                px[y * kWidth + x] = gradient(f, x, y);
        ASSERT_EQ(present(sc, index, acquired), VK_SUCCESS);
    }
    // With three buffers the indices run 1, 2, 0, 1, 2, 0; with one buffer each is 0.
    for (uint32_t f = 0; f < 6; ++f)
        EXPECT_EQ(indices[f], (f + 1) % buffers) << f;
    ASSERT_EQ(gCopies.size(), 6u);
    for (const CopyCall &c : gCopies) {
        // Kind 1 is the image on the source side and kind 0 the framebuffer slot as a buffer on
        // the destination side.
        EXPECT_EQ(c.srcKind, 1u);
        EXPECT_EQ(c.dstKind, 0u);
        EXPECT_EQ(c.width, kWidth);
        EXPECT_EQ(c.height, kHeight);
        EXPECT_EQ(c.rowLength, kWidth);
        EXPECT_EQ(c.imageHeight, kHeight);
        EXPECT_EQ(c.copyMode + c.filter + c.resolveMode, 0u);
        EXPECT_EQ(c.flag, 1u);
    }
    std::vector<uint32_t> want(size_t(kWidth) * kHeight), got(want.size());
    if (buffers == 1) {
        // One buffer: copied, never panned.
        EXPECT_EQ(fbfake_testctl_pan_count(kFb0), 0);
        // With a single buffer each frame overwrites the last, so only frame 5 can be checked.
        size_t length = 0;
        const auto *mem = static_cast<const uint32_t *>(fbfake_testctl_memory(kFb0, &length));
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                ASSERT_EQ(mem[y * kWidth + x], gradient(5, x, y)) << x << "," << y;
    } else {
        ASSERT_EQ(fbfake_testctl_pan_count(kFb0), 6);
        for (uint32_t f = 0; f < 6; ++f) {
            uint32_t y = 0, activate = 0;
            // Compares the pixels recorded with pan f. Slot 1 holds frame 0 and later frame 3, so
            // pan 0 can match only if its pixels were kept at the time of the pan.
            ASSERT_EQ(fbfake_testctl_pan(kFb0, int(f), &y, &activate, got.data(), got.size() * 4),
                      long(got.size() * 4));
            EXPECT_EQ(y, indices[f] * kHeight);
            EXPECT_EQ(activate, uint32_t(FB_ACTIVATE_VBL));
            for (uint32_t yy = 0; yy < kHeight; ++yy)
                for (uint32_t x = 0; x < kWidth; ++x)
                    want[yy * kWidth + x] = gradient(f, x, yy);
            EXPECT_TRUE(want == got) << "frame " << f;
        }
    }
    __vk_DestroySemaphore(device, acquired, nullptr);
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySurfaceKHR(instance, s, &ialloc.callbacks);
}

INSTANTIATE_TEST_SUITE_P(Fb, PresentTable,
                         ::testing::Values(PresentCase{"OneBuffer", 1},
                                           PresentCase{"ThreeBuffers", 3}),
                         [](const ::testing::TestParamInfo<PresentCase> &i) {
                             return std::string(i.param.label);
                         });

// Images larger than the screen: the copy stops at the slot's lines.
TEST_F(Fb, CopyNeverLeavesTheSlot) {
    setSlot(__vkChipTable.copyImage, standInCopy);
    // A 400 x 300 image on a 320 x 240 screen: the recorded copy must be cut to 320 x 240, or it
    // would run past the lines of its slot into the next one.
    const uint32_t index = acquiredImage({kWidth + 80, kHeight + 60});
    EXPECT_EQ(present(chain, index), VK_SUCCESS);
    ASSERT_EQ(gCopies.size(), 1u);
    EXPECT_EQ(gCopies[0].width, kWidth);
    EXPECT_EQ(gCopies[0].height, kHeight);
}

// By the time of the pan the pixels are already copied, so a pan that fails must not fail the
// present. The failure has to show in the printed lines, and the pan is not counted.
TEST_F(Fb, FailedPanIsPrintedAndIgnored) {
    setSlot(__vkChipTable.copyImage, standInCopy);
    const uint32_t index = acquiredImage();
    fbfake_testctl_fail_pan(1);
    EXPECT_EQ(present(chain, index), VK_SUCCESS);
    EXPECT_EQ(fbfake_testctl_pan_count(kFb0), 0);
    bool found = false;
    for (const std::string &line : printed())
        found = found || line.find("__PostFbdevDisplayPlaneImage(") == 0;
    EXPECT_TRUE(found);
}

// The physical addresses handed to the kernel with each framebuffer slot.
std::vector<uint64_t> wrappedPhysical(size_t from) {
    std::vector<uint64_t> out;
    // Starts at from, so requests made before the swapchain, such as those of device creation,
    // stay out.
    for (size_t i = from; i < kal_gpu_testctl_request_count(); ++i) {
        kal_gpu_request r{};
        unsigned char bytes[96] = {};
        // The address is read as 8 bytes at offset 64, so a request must have at least 64 + 8 = 72
        // recorded bytes.
        if (kal_gpu_testctl_request(i, &r) != 0 || r.command != 7 ||
            kal_gpu_testctl_request_bytes(i, bytes, sizeof bytes) < 72)
            continue;
        uint64_t physical = 0;
        // Copied bytewise because the byte array need not be aligned for a 64-bit read.
        std::memcpy(&physical, bytes + 64, 8);
        out.push_back(physical);
    }
    return out;
}

struct StartCase {
    const char *label;
    unsigned long start;
    // One expected address per swapchain image, in slot order.
    std::vector<uint64_t> physical;
};
class StartTable : public Fb, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTable, SlotAddresses) {
    const StartCase &c = GetParam();
    addNode(kFb0, 3 * kHeight, FBFAKE_BGRA8888, 0, 0, c.start);
    start();
    VkSurfaceKHR s = surface();
    VkSwapchainCreateInfoKHR ci = swapchainInfo(s, 3);
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    // Taken right before the creation, so the list holds only this swapchain's slots.
    const size_t from = kal_gpu_testctl_request_count();
    ASSERT_EQ(__vk_CreateSwapchainKHR(device, &ci, nullptr, &sc), VK_SUCCESS);
    // A dropped request could hide an address, so the comparison below counts only if none was
    // lost.
    EXPECT_EQ(kal_gpu_testctl_requests_dropped(), 0u);
    EXPECT_EQ(wrappedPhysical(from), c.physical);
    __vk_DestroySwapchainKHR(device, sc, nullptr);
    __vk_DestroySurfaceKHR(instance, s, &ialloc.callbacks);
}

// Bytes in one screen: 320 x 4 x 240 = 307200 = 0x4B000. From 0x40000000 the slots therefore start
// at 0x40000000, 0x4004B000 and 0x40096000. A start of 0 or 0xFFFFFFFF counts as unknown, and then
// each slot gets all ones with no offset added.
constexpr uint64_t kSlot = uint64_t(kWidth) * 4 * kHeight;
INSTANTIATE_TEST_SUITE_P(
    Fb, StartTable,
    ::testing::Values(StartCase{"Known",
                                0x40000000ul,
                                {0x40000000u, 0x40000000u + kSlot, 0x40000000u + 2 * kSlot}},
                      StartCase{"Zero", 0, {~0ull, ~0ull, ~0ull}},
                      StartCase{"AllOnes", 0xFFFFFFFFul, {~0ull, ~0ull, ~0ull}}),
    [](const ::testing::TestParamInfo<StartCase> &i) { return std::string(i.param.label); });

// ---------------------------------------------------------------- dispatch

struct ScriptedSwapchain {
    // Must stay the first member: the handle is the struct's address, the core uses it as a
    // __vkSwapchain, and scriptedPresent casts it back.
    __vkSwapchain base;
    VkResult result;
    int presented;
};

// Takes the place of a real present: it counts the call and returns the scripted result, without
// touching the queue or the image index.
VkResult scriptedPresent(VkQueue, const void *, __vkSwapchain *s, uint32_t) {
    auto *sc = reinterpret_cast<ScriptedSwapchain *>(s);
    ++sc->presented;
    return sc->result;
}

struct AggregateCase {
    const char *label;
    std::vector<VkResult> results;
    VkResult call;
};

class Aggregate : public icdtest::StandInTest,
                  public ::testing::WithParamInterface<AggregateCase> {};

// Drives the core's present call with swapchains made by hand, so the null queue is only handed
// through to scriptedPresent. It checks that a failure does not stop the later swapchains and how
// the results are folded into one.
TEST_P(Aggregate, EverySwapchainIsPresented) {
    const AggregateCase &c = GetParam();
    // Sized once and not resized afterwards, because the handles point into the vector.
    std::vector<ScriptedSwapchain> chains(c.results.size());
    std::vector<VkSwapchainKHR> handles;
    std::vector<uint32_t> indices(c.results.size(), 0);
    for (size_t i = 0; i < chains.size(); ++i) {
        chains[i].base.ops.queuePresentSingle = scriptedPresent;
        chains[i].result = c.results[i];
        handles.push_back(reinterpret_cast<VkSwapchainKHR>(&chains[i]));
    }
    // Filled with a value no case uses, so a result that was not written is noticed.
    std::vector<VkResult> results(c.results.size(), VK_RESULT_MAX_ENUM);
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.swapchainCount = uint32_t(handles.size());
    pi.pSwapchains = handles.data();
    pi.pImageIndices = indices.data();
    pi.pResults = results.data();
    EXPECT_EQ(__vk_QueuePresentKHR(VK_NULL_HANDLE, &pi), c.call);
    EXPECT_EQ(results, c.results);
    // Checked before the second call below, which presents each swapchain once more.
    for (const ScriptedSwapchain &s : chains)
        EXPECT_EQ(s.presented, 1);
    // pResults is optional; the overall result must be the same without it.
    pi.pResults = nullptr;
    EXPECT_EQ(__vk_QueuePresentKHR(VK_NULL_HANDLE, &pi), c.call);
}

// A single error makes the call return VK_ERROR_SURFACE_LOST_KHR, whatever the error and its
// position. VK_SUBOPTIMAL_KHR is no failure and gives VK_SUCCESS, as does an empty list.
INSTANTIATE_TEST_SUITE_P(
    Present, Aggregate,
    ::testing::Values(AggregateCase{"OutOfDateThenSuccess",
                                    {VK_ERROR_OUT_OF_DATE_KHR, VK_SUCCESS},
                                    VK_ERROR_SURFACE_LOST_KHR},
                      AggregateCase{
                          "AllSuboptimal", {VK_SUBOPTIMAL_KHR, VK_SUBOPTIMAL_KHR}, VK_SUCCESS},
                      AggregateCase{"FailureInTheMiddle",
                                    {VK_SUCCESS, VK_ERROR_DEVICE_LOST, VK_SUCCESS},
                                    VK_ERROR_SURFACE_LOST_KHR},
                      AggregateCase{"None", {}, VK_SUCCESS}),
    [](const ::testing::TestParamInfo<AggregateCase> &i) { return std::string(i.param.label); });

// The first swapchain can be made and the second cannot, since plane 3 does not exist. The call
// must then undo the first, leave both handles null and give back its memory.
TEST_F(Fb, SharedSwapchainsUnwindOnFailure) {
    addNode(kFb0, 2 * kHeight, FBFAKE_BGRA8888);
    start();
    VkSurfaceKHR s = surface(), beyond = surface(3);
    VkSwapchainCreateInfoKHR ci[2] = {swapchainInfo(s, 2), swapchainInfo(beyond, 2)};
    VkSwapchainKHR out[2] = {};
    const int64_t live = alloc.live;
    EXPECT_EQ(__vk_CreateSharedSwapchainsKHR(device, 2, ci, nullptr, out),
              VK_ERROR_SURFACE_LOST_KHR);
    EXPECT_EQ(out[0], VK_NULL_HANDLE);
    EXPECT_EQ(out[1], VK_NULL_HANDLE);
    EXPECT_EQ(alloc.live, live);
    // The same first request now succeeds alone, which shows that the unwinding left the
    // framebuffer usable.
    ASSERT_EQ(__vk_CreateSharedSwapchainsKHR(device, 1, ci, nullptr, out), VK_SUCCESS);
    EXPECT_NE(out[0], VK_NULL_HANDLE);
    EXPECT_EQ(images(out[0]).size(), 2u);
    __vk_DestroySwapchainKHR(device, out[0], nullptr);
    __vk_DestroySurfaceKHR(instance, s, &ialloc.callbacks);
    __vk_DestroySurfaceKHR(instance, beyond, &ialloc.callbacks);
}

} // namespace
