// Judge of the buffer transfers: programs of fills, copies and updates run
// through the Vulkan loader on this driver and on lavapipe, and every byte
// of the memory they write (and of the memory around it) must agree. Built
// once for a chip row with the BLT engine and once for a row without it,
// whose transfers run through the compute kernels.
#include <algorithm>

#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

/* One program: each fill and the update has a buffer of its own, the
 * copies share one; buffers are slotBytes apart in one memory, and the
 * buffer named by shortBuffer ends 14 bytes before its slot does. */
struct Plan {
    VkDeviceSize slotBytes;
    std::vector<VkDeviceSize> fills; /* at offset 12 */
    std::vector<VkBufferCopy> copies;
    uint32_t updateBytes; /* at offset 12 */
    uint32_t shortBuffer;
};

/* Whole rows, a row and a word, rows and a partial row, and VK_WHOLE_SIZE
 * of a buffer whose size is not a multiple of 4, with the next slot as its
 * neighbour in the same memory. */
const Plan kRows = {16384,
                    {4, 4096, 4100, 10000, VK_WHOLE_SIZE},
                    {{5, 17, 3001}, {4000, 5000, 1}, {8, 9000, 7000}},
                    100,
                    4};
/* Where the compute path cuts a fill (32768 bytes a row) and a copy (8192
 * bytes a row): one word, one whole row, a row and a word; one copy row,
 * a row and a byte, several rows and a rest at odd offsets; an update that
 * needs two rectangles. */
const Plan kSplits = {81920,
                      {4, 32768, 32772, 65536 + 40, VK_WHOLE_SIZE},
                      {{0, 3, 8192}, {8200, 8195, 8193}, {16401, 16423, 3 * 8192 + 77}},
                      8196,
                      4};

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
    std::vector<uint8_t> run(const Gpu &g, const Plan &plan) {
        Program p;
        const VkDeviceSize slot = plan.slotBytes;
        const uint32_t slots = static_cast<uint32_t>(plan.fills.size()) + 3;
        VkDeviceMemory dst = memory(g, p, slot * slots, 0xEE);
        p.dstBytes = p.mapped;
        VkDeviceMemory src = memory(g, p, slot, 0);
        VkBuffer from = buffer(g, p, src, 0, slot);
        std::vector<VkBuffer> to;
        for (uint32_t i = 0; i < slots - 1; ++i)
            to.push_back(buffer(g, p, dst, i * slot, i == plan.shortBuffer ? slot - 14 : slot));
        VkCommandBuffer cb = beginOne(g);
        const auto fill = fn<PFN_vkCmdFillBuffer>("vkCmdFillBuffer");
        const uint32_t fills = static_cast<uint32_t>(plan.fills.size());
        for (uint32_t i = 0; i < fills; ++i)
            fill(cb, to[i], 12, plan.fills[i], 0xA1B2C3D4u + i);
        fn<PFN_vkCmdCopyBuffer>("vkCmdCopyBuffer")(
            cb, from, to[fills], static_cast<uint32_t>(plan.copies.size()), plan.copies.data());
        std::vector<uint8_t> data(plan.updateBytes);
        for (uint32_t k = 0; k < plan.updateBytes; ++k)
            data[k] = static_cast<uint8_t>(251 - 3 * k);
        fn<PFN_vkCmdUpdateBuffer>("vkCmdUpdateBuffer")(cb, to[fills + 1], 12, data.size(),
                                                       data.data());
        /* The data is taken when the command is recorded. */
        std::fill(data.begin(), data.end(), 0);
        std::vector<uint8_t> out;
        const VkResult ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        EXPECT_EQ(ended, VK_SUCCESS);
        if (ended == VK_SUCCESS) {
            submitAndWait(g, cb);
            if (p.dstBytes != nullptr)
                out.assign(p.dstBytes, p.dstBytes + slot * slots);
        }
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(g.device, g.pool, 1, &cb);
        for (VkBuffer b : p.buffers)
            fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(g.device, b, nullptr);
        for (VkDeviceMemory m : p.memories)
            fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, m, nullptr);
        return out;
    }

    void judge(const Plan &plan) {
        const std::vector<uint8_t> a = run(ours, plan);
        const std::vector<uint8_t> b = run(lavapipe, plan);
        const size_t slots = plan.fills.size() + 3;
        ASSERT_EQ(a.size(), plan.slotBytes * slots);
        ASSERT_EQ(b.size(), a.size());
        /* The judge itself wrote every target: a program that did nothing
         * cannot pass. */
        ASSERT_NE(b, std::vector<uint8_t>(b.size(), 0xEE));
        for (size_t slot = 0; slot < slots; ++slot) {
            size_t wrong = 0, first = 0;
            for (size_t k = slot * plan.slotBytes; k < (slot + 1) * plan.slotBytes; ++k)
                if (a[k] != b[k] && wrong++ == 0)
                    first = k;
            EXPECT_EQ(wrong, 0u) << "slot " << slot << ", first at byte " << first;
        }
    }
};

TEST_F(TransferJudge, FillsCopiesAndUpdatesMatchLavapipe) {
    judge(kRows);
}

TEST_F(TransferJudge, SplitsOfFillsCopiesAndUpdatesMatchLavapipe) {
    judge(kSplits);
}

} // namespace
