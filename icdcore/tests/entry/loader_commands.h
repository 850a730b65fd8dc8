// A command pool with one primary command buffer, begun: the recording the
// loader tests start with, made through the device's own entry points.
#ifndef LOADER_COMMANDS_H
#define LOADER_COMMANDS_H

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

namespace loadertest {

// Looks up the device's entry points through gdpa, then makes the pool, allocates from it and
// begins, in that order because each later call takes a handle from the one before. A failed
// ASSERT returns from this void function without stopping the caller, so a test must check
// HasFatalFailure before it uses *cb. The caller destroys *pool, which also frees the command
// buffer.
inline void beginPrimary(PFN_vkGetDeviceProcAddr gdpa, VkDevice device, VkCommandPool *pool,
                         VkCommandBuffer *cb) {
    auto createPool =
        reinterpret_cast<PFN_vkCreateCommandPool>(gdpa(device, "vkCreateCommandPool"));
    auto allocate =
        reinterpret_cast<PFN_vkAllocateCommandBuffers>(gdpa(device, "vkAllocateCommandBuffers"));
    auto begin = reinterpret_cast<PFN_vkBeginCommandBuffer>(gdpa(device, "vkBeginCommandBuffer"));
    ASSERT_NE(createPool, nullptr);
    ASSERT_NE(allocate, nullptr);
    ASSERT_NE(begin, nullptr);
    // queueFamilyIndex stays 0, so the device must have been created with a queue of family 0.
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    ASSERT_EQ(createPool(device, &pci, nullptr, pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = *pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    ASSERT_EQ(allocate(device, &ai, cb), VK_SUCCESS);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(begin(*cb, &bi), VK_SUCCESS);
}

} // namespace loadertest

#endif
