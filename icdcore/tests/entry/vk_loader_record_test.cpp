// Command recording through the real Vulkan loader: the recording entries
// are handed out, state-only recordings end successfully, and a recording
// whose chip work this driver cannot yet do is reported by
// vkEndCommandBuffer instead of passing for a complete one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "kal_testctl.h"

namespace {

// Opens the Vulkan loader at run time and drives it through function pointers alone, so every call
// takes the path an application's call would take. SetUp builds a chain in which each link needs
// the one before: loader, instance, physical device, device, command pool. The helpers get and dev
// look entries up by name for the instance and the device, and begun hands out a command buffer
// already in the recording state. The test then records into such buffers and judges the driver by
// what vkEndCommandBuffer returns; nothing is submitted to a queue.
class LoaderRecord : public ::testing::Test {
  protected:
    void *loader = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    // Null until the device exists, so dev may be called only after vkCreateDevice has succeeded,
    // while get needs gipa alone.
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;

    void SetUp() override {
        // The resets come first, so that they cannot wipe out state which the driver sets up once
        // the loader brings it in.
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(loader, nullptr) << dlerror();
        gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
        ASSERT_NE(gipa, nullptr);
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
        VkInstanceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ci.pApplicationInfo = &app;
        // vkCreateInstance is a global command and is looked up with a null instance; get serves
        // for the later lookups, once instance is set.
        auto createInstance =
            reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
        ASSERT_EQ(createInstance(&ci, nullptr, &instance), VK_SUCCESS);
        // The count of 1 caps the enumeration at the first device. The result is not checked, as
        // more devices would give VK_INCOMPLETE; a handle that is still null means none was found.
        uint32_t n = 1;
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pd);
        ASSERT_NE(pd, VK_NULL_HANDLE);
        float priority = 1.0f;
        // queueFamilyIndex stays 0 here and in the pool's create info below; the two must name the
        // same family.
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo dci{};
        dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &q;
        ASSERT_EQ(get<PFN_vkCreateDevice>("vkCreateDevice")(pd, &dci, nullptr, &device),
                  VK_SUCCESS);
        gdpa = get<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // vkResetCommandBuffer on a single buffer is allowed only for pools created with this
        // flag, and the test ends with such a reset.
        pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        ASSERT_EQ(dev<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pci, nullptr, &pool),
                  VK_SUCCESS);
    }
    void TearDown() override {
        // Runs even when an ASSERT cut SetUp short, hence the null checks. Children go before
        // their parents: pool, device, instance.
        if (pool != VK_NULL_HANDLE)
            dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
        if (device != VK_NULL_HANDLE)
            get<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
        if (instance != VK_NULL_HANDLE)
            get<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
        // Counted only after the device and instance are gone, when no video memory may remain
        // held.
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
        if (loader != nullptr)
            dlclose(loader);
    }
    // The check is an EXPECT because ASSERT can be used only in functions that return void.
    template <typename F> F get(const char *name) {
        F f = reinterpret_cast<F>(gipa(instance, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    template <typename F> F dev(const char *name) {
        F f = reinterpret_cast<F>(gdpa(device, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // The buffers are not freed one by one; destroying the pool in TearDown frees them.
    VkCommandBuffer begun() {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ai, &cb),
                  VK_SUCCESS);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        EXPECT_EQ(dev<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
        return cb;
    }
};

TEST_F(LoaderRecord, StateRecordingsEndAndUndoneWorkIsReported) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    auto end = dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer");
    // Dynamic state and bindings only: nothing the chip must do yet.
    VkCommandBuffer cb = begun();
    const VkViewport vp = {0, 0, 64, 64, 0, 1};
    const VkRect2D sc = {{0, 0}, {64, 64}};
    dev<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &vp);
    dev<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &sc);
    dev<PFN_vkCmdSetLineWidth>("vkCmdSetLineWidth")(cb, 1.0f);
    dev<PFN_vkCmdSetStencilOp>("vkCmdSetStencilOp")(cb, VK_STENCIL_FACE_FRONT_AND_BACK,
                                                    VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP,
                                                    VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS);
    // Draws and dispatches of nothing record nothing.
    dev<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 0, 0, 0);
    // 0 x 8 x 8 makes zero workgroups, just as the draw above has 3 vertices but 0 instances.
    dev<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 0, 8, 8);
    EXPECT_EQ(end(cb), VK_SUCCESS);
    // A draw the chip layer cannot emit yet: the recording fails at its end.
    VkCommandBuffer drawn = begun();
    // Differs from the accepted draw above only in its instance count, 1 instead of 0.
    dev<PFN_vkCmdDraw>("vkCmdDraw")(drawn, 3, 1, 0, 0);
    // vkCmdDraw returns nothing, so the end of the recording is the first call that can report the
    // error.
    EXPECT_EQ(end(drawn), VK_ERROR_UNKNOWN);
    // A reset recording starts clean again.
    ASSERT_EQ(dev<PFN_vkResetCommandBuffer>("vkResetCommandBuffer")(drawn, 0), VK_SUCCESS);
    // Begun by hand, since begun would allocate a fresh buffer and prove nothing about the one
    // that failed.
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(dev<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(drawn, &bi), VK_SUCCESS);
    EXPECT_EQ(end(drawn), VK_SUCCESS);
}

} // namespace
