// A device with one resettable command buffer, memory that stays mapped,
// and the objects a test makes on it, released at the end; for the tests
// of transfers on the simulated BLT engine.
#ifndef VARNO5_BLT_FIXTURE_H
#define VARNO5_BLT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_image.h"
#include "vk_memory.h"

namespace icdtest {

class BltRecording : public DeviceTest {
  protected:
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    std::vector<VkBuffer> buffers;
    std::vector<VkDeviceMemory> memories;

    void SetUp() override {
        DeviceTest::SetUp();
        VkCommandPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pi, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
    }
    void TearDown() override {
        __vk_FreeCommandBuffers(device, pool, 1, &cb);
        __vk_DestroyCommandPool(device, pool, nullptr);
        for (VkImage i : images)
            __vk_DestroyImage(device, i, nullptr);
        for (VkBuffer b : buffers)
            __vk_DestroyBuffer(device, b, nullptr);
        for (VkDeviceMemory m : memories) {
            __vk_UnmapMemory(device, m);
            __vk_FreeMemory(device, m, nullptr);
        }
        DeviceTest::TearDown();
    }

    /* Host-visible memory of size bytes, mapped, filled with fill. */
    unsigned char *memory(VkDeviceSize size, VkDeviceMemory *out, uint8_t fill) {
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = size;
        ai.memoryTypeIndex = 0;
        EXPECT_EQ(__vk_AllocateMemory(device, &ai, nullptr, out), VK_SUCCESS);
        memories.push_back(*out);
        void *p = nullptr;
        EXPECT_EQ(__vk_MapMemory(device, *out, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
        std::memset(p, fill, size);
        return static_cast<unsigned char *>(p);
    }

    void begin() {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(cb, &bi), VK_SUCCESS);
    }
    /* Ends, submits and waits; the engine has run when it returns. */
    void submit() {
        ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        ASSERT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
    }
};

} // namespace icdtest

#endif
