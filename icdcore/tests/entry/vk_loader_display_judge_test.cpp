// A frame on the display judged by lavapipe: this driver draws into a
// B8G8R8A8 swapchain image of a display-plane surface on a fake framebuffer
// (/dev/fb0, 320x240 BGRA with alpha, two screens) and presents it;
// lavapipe draws the same program (a fragment program, no blending) into an
// offscreen image of the same format. The frame the framebuffer shows must
// equal lavapipe's image byte for byte, and the surface's current extent is
// the one it was created with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fbfake_testctl.h"
#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

// kImages is used twice and has to agree: it sets how many screens the framebuffer's virtual
// height holds and how many images the swapchain asks for.
constexpr uint32_t kWidth = 320, kHeight = 240, kImages = 2;
constexpr const char *kFb0 = "/dev/fb0";
// Both the swapchain image and lavapipe's image use this format, and the framebuffer is laid out
// in the same byte order, so the frames can be compared without converting pixels.
constexpr VkFormat kFormat = VK_FORMAT_B8G8R8A8_UNORM;

/* Four triangles of a fan about the screen's middle over a cleared
 * screen, shaded by vertex colours and the fragment's position: red and
 * blue differ nearly everywhere. */
const char *kVertex =
    "#version 450\n"
    "layout(location = 0) out vec4 colour;\n"
    "const vec3 kColour[3] = vec3[](vec3(0.95, 0.1, 0.3), vec3(0.1, 0.8, 0.2),\n"
    "  vec3(0.2, 0.3, 0.9));\n"
    "void main() {\n"
    "  int corner = gl_VertexIndex % 3;\n"
    "  float angle = 1.7 * float(gl_VertexIndex / 3) + 0.6 * float(corner);\n"
    "  vec2 p = corner == 0 ? vec2(0.05, -0.1) : 0.9 * vec2(cos(angle), sin(angle));\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "  colour = vec4(kColour[corner], 1.0);\n"
    "}\n";
// The wave repeats every 37 pixels across and every 23 down, so a shifted or wrongly strided frame
// does not match by chance. Alpha is written as 1.0 throughout.
const char *kFragment = "#version 450\n"
                        "layout(location = 0) in vec4 colour;\n"
                        "layout(location = 0) out vec4 o;\n"
                        "void main() {\n"
                        "  vec2 wave = fract(gl_FragCoord.xy / vec2(37.0, 23.0));\n"
                        "  o = vec4(colour.r * 0.8 + wave.x * 0.2, colour.g,\n"
                        "           colour.b * 0.7 + wave.y * 0.3, 1.0);\n"
                        "}\n";

// The same recordDraw() serves the swapchain image and lavapipe's offscreen image, so the two
// frames differ only in who drew them and in the layout the image is left in.
class DisplayJudge : public icdtest::LoaderJudge {
  protected:
    DisplayJudge() {
        validate = true;
        // Set in the constructor because the instance is made later, by the base class's SetUp().
        instanceExtensions = {"VK_KHR_surface", "VK_KHR_display"};
    }
    void SetUp() override {
        // The fake keeps its nodes outside this object, so what an earlier test registered is
        // removed first.
        fbfake_testctl_reset();
        fbfake_node n{};
        n.path = kFb0;
        n.var.xres = n.var.xres_virtual = kWidth;
        n.var.yres = kHeight;
        n.var.yres_virtual = kImages * kHeight;
        fbfake_apply_layout(&n.var, FBFAKE_BGRA8888);
        std::strcpy(n.id, "tlmfb");
        ASSERT_EQ(fbfake_testctl_add_node(&n), 0);
        // The framebuffer node is in place before the base class opens the driver, so that the
        // driver can find it as a display.
        ASSERT_NO_FATAL_FAILURE(icdtest::LoaderJudge::SetUp());
        // The swapchain is a device extension, so it is asked for by opening the devices again and
        // not in the instance list.
        ASSERT_NO_FATAL_FAILURE(reopen(nullptr, {"VK_KHR_swapchain"}));
    }

    /* Records the program's draw into the view (kWidth x kHeight, cleared
     * first) on g; the pass leaves the image in the final layout. The
     * objects made are kept in *m, for release after the submission. */
    struct Made {
        // Vertex shader first, fragment shader second: recordDraw() picks them by index.
        std::vector<VkShaderModule> modules;
        VkRenderPass pass = VK_NULL_HANDLE;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
    };
    // Expects a command buffer that is already recording, and leaves it recording after the render
    // pass. The caller can therefore add a copy before it ends the buffer. The recorded commands
    // refer to the objects in *m, so they must outlive the execution.
    void recordDraw(const icdtest::Gpu &g, VkCommandBuffer cb, VkImageView view,
                    VkImageLayout finalLayout, Made *m) {
        m->modules = {module(g, kVertex, "vert"), module(g, kFragment, "frag")};
        VkAttachmentDescription target = drawkit::clearedAttachment(kFormat);
        // The render pass itself makes the transition: to the transfer layout for the offscreen
        // image, which is copied next, or to the present layout for the swapchain image. No
        // separate barrier for the layout is recorded.
        target.finalLayout = finalLayout;
        m->pass = renderPass(g, {target}, 1, false, false);
        m->framebuffer = framebuffer(g, m->pass, {view}, kWidth, kHeight);
        m->layout = pipelineLayout(g);
        drawkit::GraphicsPipelineState s;
        s.vertex = m->modules[0];
        s.fragment = m->modules[1];
        s.layout = m->layout;
        s.pass = m->pass;
        // One entry for the single colour attachment. The mask 0xF lets all four channels through,
        // alpha included, which the byte comparison also covers.
        s.blends.resize(1);
        s.blends[0].colorWriteMask = 0xF;
        m->pipeline = graphicsPipeline(g, s);
        beginClearedPass(cb, m->pass, m->framebuffer, kWidth, kHeight, m->pipeline);
        // Twelve vertices make four triangles. The shader takes vertex 7 as corner 7 % 3 = 1 of
        // triangle 7 / 3 = 2, at the angle 1.7 * 2 + 0.6 = 4.0.
        fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 12, 1, 0, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
    }
    // Only for use once the queue has finished with the commands. The using declaration below
    // keeps the base class's overloads visible beside this one; lavapipeFrame() needs them to
    // release its readback buffer.
    void release(const icdtest::Gpu &g, const Made &m) {
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(g.device, m.pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(g.device, m.layout, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(g.device, m.framebuffer, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g.device, m.pass, nullptr);
        for (VkShaderModule s : m.modules)
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, s, nullptr);
    }
    using icdtest::LoaderJudge::release;

    /* Lavapipe's image of the program, offscreen. */
    std::vector<uint8_t> lavapipeFrame() {
        const icdtest::Gpu &g = lavapipe;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        const VkImage image =
            transferImage(g, kFormat, kWidth, kHeight, VK_IMAGE_TILING_OPTIMAL, &memory, 0,
                          VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        const VkImageView view = view2D(g, image, kFormat, VK_IMAGE_ASPECT_COLOR_BIT);
        HostBuffer readback = hostBuffer(g, VkDeviceSize{kWidth} * kHeight * 4, 0, 0xCD);
        VkCommandBuffer cb = beginOne(g);
        Made m;
        // The transfer source layout is what lets the copy on the next line read the image.
        recordDraw(g, cb, view, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, &m);
        copyToBuffer(cb, image, kWidth, kHeight, readback.buffer);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        // Read after the wait, when the copy has been done, and before the readback buffer is
        // released. The frame takes 320 * 240 * 4 = 307200 bytes.
        std::vector<uint8_t> out = bytesOf(readback, size_t{kWidth} * kHeight * 4);
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        release(g, m);
        release(g, readback);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(g.device, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, memory, nullptr);
        return out;
    }

    /* Our display-plane surface of the framebuffer's display, created with
     * the extent. */
    VkSurfaceKHR displaySurface(VkExtent2D extent) {
        auto displays = fn<PFN_vkGetPhysicalDeviceDisplayPropertiesKHR>(
            "vkGetPhysicalDeviceDisplayPropertiesKHR");
        // The count is the capacity going in and the number written coming out. A second display
        // would make the call return VK_INCOMPLETE, so the two checks together ask for exactly
        // one.
        uint32_t n = 1;
        VkDisplayPropertiesKHR display{};
        EXPECT_EQ(displays(ours.pd, &n, &display), VK_SUCCESS);
        EXPECT_EQ(n, 1u) << "the fake framebuffer is a display";
        VkDisplayModePropertiesKHR mode{};
        // Set again because the query above wrote to it. As before, a display with more than one
        // mode would fail the check for VK_SUCCESS.
        n = 1;
        EXPECT_EQ(fn<PFN_vkGetDisplayModePropertiesKHR>("vkGetDisplayModePropertiesKHR")(
                      ours.pd, display.display, &n, &mode),
                  VK_SUCCESS);
        // The plane index and the stack index stay 0 from the initialiser, so the surface lies on
        // the first plane.
        VkDisplaySurfaceCreateInfoKHR ci{};
        ci.sType = VK_STRUCTURE_TYPE_DISPLAY_SURFACE_CREATE_INFO_KHR;
        ci.displayMode = mode.displayMode;
        ci.transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        ci.alphaMode = VK_DISPLAY_PLANE_ALPHA_OPAQUE_BIT_KHR;
        ci.globalAlpha = 1.0f;
        ci.imageExtent = extent;
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        // On failure the handle returned is null, so callers test it before using it. The surface
        // belongs to the caller, who destroys it.
        EXPECT_EQ(fn<PFN_vkCreateDisplayPlaneSurfaceKHR>("vkCreateDisplayPlaneSurfaceKHR")(
                      instance, &ci, nullptr, &surface),
                  VK_SUCCESS);
        return surface;
    }
};

TEST_F(DisplayJudge, SurfaceReportsTheExtentItWasCreatedWith) {
    /* Sizes other than the display's too: the surface's own extent is the
     * current one. */
    for (const VkExtent2D extent : {VkExtent2D{kWidth, kHeight}, VkExtent2D{200, 100}}) {
        const VkSurfaceKHR surface = displaySurface(extent);
        ASSERT_NE(surface, VK_NULL_HANDLE);
        VkSurfaceCapabilitiesKHR caps{};
        EXPECT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
                      "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(ours.pd, surface, &caps),
                  VK_SUCCESS);
        // The second size, 200 x 100, is the telling one: a driver that reported the display's 320
        // x 240 would pass with the first size and fail here.
        EXPECT_EQ(caps.currentExtent.width, extent.width);
        EXPECT_EQ(caps.currentExtent.height, extent.height);
        fn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surface, nullptr);
    }
}

TEST_F(DisplayJudge, PresentedFrameEqualsLavapipesImage) {
    const std::vector<uint8_t> expected = lavapipeFrame();
    ASSERT_EQ(expected.size(), size_t{kWidth} * kHeight * 4);

    const VkDevice dev = ours.device;
    const VkSurfaceKHR surface = displaySurface({kWidth, kHeight});
    ASSERT_NE(surface, VK_NULL_HANDLE);
    VkSurfaceCapabilitiesKHR caps{};
    ASSERT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
                  "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(ours.pd, surface, &caps),
              VK_SUCCESS);
    // Asked for queue family 0. Vulkan wants this support confirmed for a surface before a
    // swapchain is made on it.
    VkBool32 supported = VK_FALSE;
    ASSERT_EQ(fn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
                  ours.pd, 0, surface, &supported),
              VK_SUCCESS);
    ASSERT_TRUE(supported);
    /* The client's road: the swapchain takes the surface's current extent. */
    VkSwapchainCreateInfoKHR sci{};
    sci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    sci.surface = surface;
    // At least two images are guaranteed by this, and the query below has room for just two. A
    // swapchain with more would return VK_INCOMPLETE there and end the test.
    sci.minImageCount = kImages;
    sci.imageFormat = kFormat;
    sci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    sci.imageExtent = caps.currentExtent;
    sci.imageArrayLayers = 1;
    sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    sci.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    sci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    sci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkSwapchainKHR sc = VK_NULL_HANDLE;
    ASSERT_EQ(fn<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(dev, &sci, nullptr, &sc),
              VK_SUCCESS);
    uint32_t n = kImages;
    std::vector<VkImage> images(n);
    ASSERT_EQ(
        fn<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR")(dev, sc, &n, images.data()),
        VK_SUCCESS);
    VkSemaphoreCreateInfo semi{};
    semi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore acquired = VK_NULL_HANDLE;
    ASSERT_EQ(fn<PFN_vkCreateSemaphore>("vkCreateSemaphore")(dev, &semi, nullptr, &acquired),
              VK_SUCCESS);
    // Starts out of range, so an acquire that reports success without writing an index is caught
    // by the check below.
    uint32_t index = kImages;
    ASSERT_EQ(fn<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR")(dev, sc, UINT64_MAX, acquired,
                                                                     VK_NULL_HANDLE, &index),
              VK_SUCCESS);
    ASSERT_LT(index, n);
    const VkImageView view = view2D(ours, images[index], kFormat, VK_IMAGE_ASPECT_COLOR_BIT);
    VkCommandBuffer cb = beginOne(ours);
    Made m;
    recordDraw(ours, cb, view, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, &m);
    ASSERT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
    // The image may still be in use when acquire returns, so drawing waits for the semaphore at
    // the stage that writes colour. Earlier stages may run before it is signalled.
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &acquired;
    si.pWaitDstStageMask = &waitStage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    // The counter runs on across draws, so only its change over this submission counts. A refused
    // draw would otherwise be seen merely as a frame with wrong pixels.
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    ASSERT_EQ(fn<PFN_vkQueueSubmit>("vkQueueSubmit")(ours.queue, 1, &si, VK_NULL_HANDLE),
              VK_SUCCESS);
    // Rendering is complete after this, which is why the present below names no semaphore to wait
    // for.
    ASSERT_EQ(fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(ours.queue), VK_SUCCESS);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.swapchainCount = 1;
    pi.pSwapchains = &sc;
    pi.pImageIndices = &index;
    ASSERT_EQ(fn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR")(ours.queue, &pi), VK_SUCCESS);

    /* The frame the display shows: the first pan, at the image's slot. */
    const long frameBytes = long{kWidth} * kHeight * 4;
    // Room for one screen only: the pan's copy is expected to be the visible 307200 bytes and not
    // the whole virtual height.
    std::vector<uint8_t> shown(static_cast<size_t>(frameBytes));
    uint32_t y = 0, activate = 0;
    ASSERT_EQ(fbfake_testctl_pan(kFb0, 0, &y, &activate, shown.data(), frameBytes), frameBytes);
    EXPECT_EQ(y, index * kHeight);
    // first starts at the size of the frame, which no pixel's offset can equal, to mean that no
    // difference has been found yet.
    size_t differ = 0, first = shown.size(), redBlue = 0;
    for (size_t i = 0; i < shown.size(); i += 4)
        if (std::memcmp(&shown[i], &expected[i], 4) != 0) {
            ++differ;
            if (first == shown.size())
                first = i;
            // Counts the pixels that would match if bytes 0 and 2 were exchanged, such as 10 20 30
            // 255 against 30 20 10 255. It only helps the failure message to tell a wrong channel
            // order from other errors and does not affect the result.
            redBlue += shown[i] == expected[i + 2] && shown[i + 2] == expected[i] &&
                       shown[i + 1] == expected[i + 1] && shown[i + 3] == expected[i + 3];
        }
    // Dividing by 4 turns the byte offset into a pixel number, counted row by row: byte 1284 is
    // pixel 321, the second pixel of the second row.
    EXPECT_EQ(differ, size_t{0}) << "first at pixel " << first / 4 << "; " << redBlue
                                 << " of the differing pixels have red and blue exchanged";

    fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(dev, ours.pool, 1, &cb);
    release(ours, m);
    // Children go before their parents: the view before the swapchain that owns its image, and the
    // swapchain before its surface. The swapchain's images are not destroyed one by one, since
    // they go with it.
    fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, view, nullptr);
    fn<PFN_vkDestroySemaphore>("vkDestroySemaphore")(dev, acquired, nullptr);
    fn<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR")(dev, sc, nullptr);
    fn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surface, nullptr);
}

} // namespace
