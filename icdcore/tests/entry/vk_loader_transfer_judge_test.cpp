// Judge of the buffer transfers: one program of fills, copies and updates
// runs through the Vulkan loader on this driver and on lavapipe, and every
// byte of the memory they write (and of the memory around it) must agree.
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

constexpr VkDeviceSize kSlot = 16384; /* bytes of memory per buffer */
constexpr uint32_t kSlots = 8;

class TransferJudge : public icdtest::LoaderJudge {
  protected:
    struct Program {
        std::vector<VkBuffer> buffers;
        std::vector<VkDeviceMemory> memories;
        uint8_t *dstBytes = nullptr; /* the destination memory, mapped */
        uint8_t *mapped = nullptr;   /* the last memory made, mapped */
    };

    VkDeviceMemory memory(const Gpu &g, Program &p, VkDeviceSize size, uint8_t fill) {
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = size;
        ai.memoryTypeIndex = coherentType(g, ~0u);
        VkDeviceMemory m = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &ai, nullptr, &m),
                  VK_SUCCESS);
        p.memories.push_back(m);
        void *at = nullptr;
        EXPECT_EQ(fn<PFN_vkMapMemory>("vkMapMemory")(g.device, m, 0, VK_WHOLE_SIZE, 0, &at),
                  VK_SUCCESS);
        p.mapped = static_cast<uint8_t *>(at);
        if (at != nullptr)
            for (VkDeviceSize k = 0; k < size; ++k)
                static_cast<uint8_t *>(at)[k] = fill != 0 ? fill : static_cast<uint8_t>(k * 7 + 3);
        return m;
    }

    VkBuffer buffer(const Gpu &g, Program &p, VkDeviceMemory m, VkDeviceSize at,
                    VkDeviceSize size) {
        VkBufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        ci.size = size;
        ci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        VkBuffer b = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateBuffer>("vkCreateBuffer")(g.device, &ci, nullptr, &b), VK_SUCCESS);
        p.buffers.push_back(b);
        EXPECT_EQ(fn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(g.device, b, m, at), VK_SUCCESS);
        return b;
    }

    /* Runs the program on g and returns the destination memory's bytes. */
    std::vector<uint8_t> run(const Gpu &g) {
        Program p;
        VkDeviceMemory dst = memory(g, p, kSlot * kSlots, 0xEE);
        p.dstBytes = p.mapped;
        VkDeviceMemory src = memory(g, p, kSlot, 0);
        VkBuffer from = buffer(g, p, src, 0, kSlot);
        std::vector<VkBuffer> to;
        for (uint32_t i = 0; i < kSlots - 1; ++i)
            to.push_back(buffer(g, p, dst, i * kSlot, i == 4 ? kSlot - 14 : kSlot));
        VkCommandBuffer cb = beginOne(g);
        const auto fill = fn<PFN_vkCmdFillBuffer>("vkCmdFillBuffer");
        /* Whole rows, a row and a word, rows and a partial row, and
         * VK_WHOLE_SIZE of a buffer whose size is not a multiple of 4,
         * with the next slot as its neighbour in the same memory. */
        const VkDeviceSize sizes[] = {4, 4096, 4100, 10000, VK_WHOLE_SIZE};
        for (uint32_t i = 0; i < 5; ++i)
            fill(cb, to[i], 12, sizes[i], 0xA1B2C3D4u + i);
        const VkBufferCopy regions[] = {{5, 17, 3001}, {4000, 5000, 1}, {8, 9000, 7000}};
        fn<PFN_vkCmdCopyBuffer>("vkCmdCopyBuffer")(cb, from, to[5], 3, regions);
        uint8_t data[100];
        for (uint32_t k = 0; k < 100; ++k)
            data[k] = static_cast<uint8_t>(251 - 3 * k);
        fn<PFN_vkCmdUpdateBuffer>("vkCmdUpdateBuffer")(cb, to[6], 12, sizeof data, data);
        /* The data is taken when the command is recorded. */
        std::memset(data, 0, sizeof data);
        std::vector<uint8_t> out;
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS);
        if (ended == VK_SUCCESS) {
            submitAndWait(g, cb);
            if (p.dstBytes != nullptr)
                out.assign(p.dstBytes, p.dstBytes + kSlot * kSlots);
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        for (VkBuffer b : p.buffers)
            fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(g.device, b, nullptr);
        for (VkDeviceMemory m : p.memories)
            fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, m, nullptr);
        return out;
    }
};

TEST_F(TransferJudge, FillsCopiesAndUpdatesMatchLavapipe) {
    const std::vector<uint8_t> a = run(ours);
    const std::vector<uint8_t> b = run(lavapipe);
    ASSERT_EQ(a.size(), kSlot * kSlots);
    ASSERT_EQ(b.size(), a.size());
    /* The judge itself wrote every target: a program that did nothing
     * cannot pass. */
    ASSERT_NE(b, std::vector<uint8_t>(b.size(), 0xEE));
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
        size_t wrong = 0, first = 0;
        for (size_t k = slot * kSlot; k < (slot + 1) * kSlot; ++k)
            if (a[k] != b[k] && wrong++ == 0)
                first = k;
        EXPECT_EQ(wrong, 0u) << "slot " << slot << ", first at byte " << first;
    }
}

} // namespace
