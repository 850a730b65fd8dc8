// A logical device on the stand-in GPU, made through __vk_CreateDevice with
// one queue and a counting allocator, for the tests of device-level objects.
#ifndef VK_DEVICE_FIXTURE_H
#define VK_DEVICE_FIXTURE_H

#include "icd_test_util.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"

namespace icdtest {

/* A command pool of family 0 on d and one primary command buffer of it,
 * begun; the first failure. */
inline VkResult beginNewCommandBuffer(VkDevice d, VkCommandPool *pool, VkCommandBuffer *cb) {
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    VkResult r = __vk_CreateCommandPool(d, &pci, nullptr, pool);
    if (r != VK_SUCCESS)
        return r;
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = *pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    r = __vk_AllocateCommandBuffers(d, &ai, cb);
    if (r != VK_SUCCESS)
        return r;
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    return __vk_BeginCommandBuffer(*cb, &bi);
}

class DeviceTest : public StandInTest {
  protected:
    CountingAllocator alloc;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;

    void SetUp() override {
        StandInTest::SetUp();
        configure();
        instance = createInstance(appInfo());
        uint32_t n = 1;
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instance, &n, &physical), VK_SUCCESS);
        ASSERT_EQ(createDevice(&device), VK_SUCCESS);
    }
    void TearDown() override {
        __vk_DestroyDevice(device, nullptr);
        __vk_DestroyInstance(instance, nullptr);
        EXPECT_EQ(alloc.live, 0);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
        EXPECT_EQ(kal_gpu_testctl_live_contexts(), 0);
        EXPECT_EQ(kal_gpu_testctl_live_signals(), 0);
        EXPECT_EQ(kal_gpu_testctl_live_shared_memory(), 0);
    }
    /* Stand-in settings that physical-device set-up reads (the chip row,
     * GPU count), made before the instance exists; none by default. */
    virtual void configure() {}
    /* Application info of the instance; none by default. */
    virtual const VkApplicationInfo *appInfo() { return nullptr; }

    /* A device with the fixture's allocator, or with another one (a device
     * used on another thread needs its own: the counter is not atomic),
     * with next as the create info's chain. */
    VkResult createDevice(VkDevice *out, CountingAllocator *with = nullptr,
                          const void *next = nullptr) {
        static const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.pNext = next;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        return __vk_CreateDevice(physical, &ci, &(with != nullptr ? with : &alloc)->callbacks, out);
    }
    __vkDevice *dev() const { return __vk_FromHandle<__vkDevice>(device); }
    VkQueue queue() const {
        VkQueue q = VK_NULL_HANDLE;
        __vk_GetDeviceQueue(device, 0, 0, &q);
        return q;
    }
};

} // namespace icdtest

#endif
