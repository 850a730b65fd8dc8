// Under the validation layer (TLM_TRACE=3), through the real loader: a
// swapchain on a display-plane surface of a fake framebuffer is leaked, and
// vkDestroyDevice destroys it through its own destroy routine: nothing is
// left in the device's counting allocator, no video memory node stays
// alive and the framebuffer is closed again.
#include "fbfake_testctl.h"
#include "kal_gpu_testctl.h"
#include "loader_valid_fixture.h"

namespace {

using namespace validloader;

// The test registers a fake framebuffer, walks from display to mode, plane surface and swapchain
// on it, then destroys the device while the swapchain is still alive. The surface and device
// handles are shared between the test body and TearDown, where a null handle means there is
// nothing left to destroy. Order matters at both ends: the node is added before the base set-up,
// the device goes before the surface, and the open count is read after the base tear-down.
constexpr uint32_t kWidth = 64, kHeight = 32, kImages = 2;

class ValidSwapchainSweep : public Judged {
  protected:
    // Held by the fixture so that TearDown can still destroy it when an ASSERT ends the test body
    // early.
    VkSurfaceKHR surface = VK_NULL_HANDLE;

    std::vector<const char *> instanceExtensions() const override {
        return {"VK_KHR_surface", "VK_KHR_display"};
    }
    std::vector<const char *> deviceExtensions() const override { return {"VK_KHR_swapchain"}; }

    void SetUp() override {
        fbfake_testctl_reset();
        fbfake_node n{};
        n.path = "/dev/fb0";
        n.var.xres = n.var.xres_virtual = kWidth;
        n.var.yres = kHeight;
        // One full frame per swapchain image, stacked vertically: 2 * 32 = 64 lines, of which 32
        // are visible.
        n.var.yres_virtual = kImages * kHeight;
        fbfake_apply_layout(&n.var, FBFAKE_BGRA8888);
        std::strcpy(n.id, "tlmfb");
        ASSERT_EQ(fbfake_testctl_add_node(&n), 0);
        // Comes last so that whatever the base brings up already finds the framebuffer node. A
        // failed ASSERT above returns first and leaves the base set-up undone.
        Judged::SetUp();
    }
    void TearDown() override {
        // Still set only when the test body stopped before its own vkDestroyDevice. The device
        // must go before the surface, because a swapchain has to be gone before the surface it
        // presents to.
        if (device != VK_NULL_HANDLE)
            dev<PFN_vkDestroyDevice>("vkDestroyDevice")(device, &allocator);
        device = VK_NULL_HANDLE;
        if (surface != VK_NULL_HANDLE)
            get<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surface, nullptr);
        Judged::TearDown();
        EXPECT_EQ(fbfake_testctl_open_count(), 0);
    }
};

TEST_F(ValidSwapchainSweep, LeakedSwapchainGoesWithItsDevice) {
    // On input n is the room in the array, on output the number written. With room for one,
    // VK_SUCCESS instead of VK_INCOMPLETE also shows that there is no second display.
    uint32_t n = 1;
    VkDisplayPropertiesKHR display{};
    ASSERT_EQ(get<PFN_vkGetPhysicalDeviceDisplayPropertiesKHR>(
                  "vkGetPhysicalDeviceDisplayPropertiesKHR")(physical, &n, &display),
              VK_SUCCESS);
    VkDisplayModePropertiesKHR mode{};
    n = 1;
    ASSERT_EQ(get<PFN_vkGetDisplayModePropertiesKHR>("vkGetDisplayModePropertiesKHR")(
                  physical, display.display, &n, &mode),
              VK_SUCCESS);
    VkDisplaySurfaceCreateInfoKHR sci{};
    sci.sType = VK_STRUCTURE_TYPE_DISPLAY_SURFACE_CREATE_INFO_KHR;
    sci.displayMode = mode.displayMode;
    sci.transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    sci.alphaMode = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
    sci.globalAlpha = 1.0f;
    sci.imageExtent = {kWidth, kHeight};
    ASSERT_EQ(get<PFN_vkCreateDisplayPlaneSurfaceKHR>("vkCreateDisplayPlaneSurfaceKHR")(
                  instance, &sci, nullptr, &surface),
              VK_SUCCESS);
    VkSwapchainCreateInfoKHR ci{};
    ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    ci.surface = surface;
    ci.minImageCount = kImages;
    ci.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    ci.imageExtent = {kWidth, kHeight};
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(device, &ci, nullptr, &swapchain),
        VK_SUCCESS);
    // Proves that the framebuffer really is open now, without which the zero count in TearDown
    // would show nothing.
    EXPECT_GT(fbfake_testctl_open_count(), 0);

    dev<PFN_vkDestroyDevice>("vkDestroyDevice")(device, &allocator);
    // Keeps TearDown from destroying the device a second time.
    device = VK_NULL_HANDLE;
    EXPECT_EQ(counting.outstanding(), 0u) << "host memory left behind by the sweep";
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0) << "video memory left behind by the sweep";
}

} // namespace
