// The index-end alignment flag of indexed draws: on the chips whose index
// fetch reads a whole 64-byte line, an indexed draw of three or more
// instances rounds the index buffer's end up to the line; other chips and
// fewer instances keep the exact end. Each case runs in its own process
// (the chip row comes from the environment).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kal_cmdstream.h"
#include "varno5_chip.h"
#include "varno5_dynamic.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_memory.h"
#include "vk_pipeline.h"
#include "vocabulary_loads.h"

namespace {

class IndexEndAlign : public icdtest::DeviceTest {
  protected:
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    __vkPipeline pipeline{}; /* only what index programming reads */

    /* A device on chip row `row`, its address-limit words in force. */
    void open(int row) {
        setenv("KAL_GPU_CHIP_ROW", std::to_string(row).c_str(), 1);
        reinterpret_cast<uint8_t *>(&qxChipFeatureTable()[row])[0x21F] |= 1u;
        icdtest::DeviceTest::SetUp();
        dev()->addressLimit = 1;
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pci, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
        ASSERT_EQ(__vki_CreateBoundBuffer(device, 100, 4096, &buffer, &memory), VK_SUCCESS);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(cb, &bi), VK_SUCCESS);
    }
    void SetUp() override {}
    void TearDown() override {
        __vk_DestroyCommandPool(device, pool, nullptr);
        __vk_DestroyBuffer(device, buffer, nullptr);
        __vk_FreeMemory(device, memory, nullptr);
        icdtest::DeviceTest::TearDown();
    }
    __vkCommandBuffer *c() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    uint32_t base() const { return __vk_FromHandle<__vkDeviceMemory>(memory)->gpuAddress; }

    /* The index-end register an indexed draw of `instances` programs
     * after a fresh bind; 0 when none is staged. */
    uint32_t endAfterDraw(uint32_t instances) {
        __vk_CmdBindIndexBuffer(cb, buffer, 0, VK_INDEX_TYPE_UINT16);
        c()->graphicsPipeline = &pipeline;
        c()->stagedCount = 0;
        varno5_noteIndexedDraw(c(), 0, instances);
        EXPECT_EQ(varno5_setIndexBuffer(c()), VK_SUCCESS);
        uint32_t end = 0;
        for (uint32_t i = 0; i + 1 < c()->stagedCount; i += 2)
            if (c()->staged[i] == icdtest::loadOne(HW_VS_INDEX_END))
                end = c()->staged[i + 1];
        c()->stagedCount = 0;
        c()->graphicsPipeline = nullptr;
        return end;
    }
};

struct Case {
    const char *name;
    int row;
    bool aligningChip;
};

const Case kCases[] = {
    {"row 7 (0x7000 0x6009)", 7, true},
    {"row 10 (0x7200 0x6402)", 10, true},
    {"row 12 (M1 R4)", 12, false},
};

class IndexEndAlignCases : public IndexEndAlign, public testing::WithParamInterface<Case> {};

TEST_P(IndexEndAlignCases, ThreeInstancesRoundTheEndUpOnTheAligningChips) {
    const Case &k = GetParam();
    open(k.row);
    ASSERT_EQ(varno5_indexEndAlignChip(dev()->row3d), k.aligningChip ? 1 : 0);
    const uint32_t exact = base() + 100 - 1;
    const uint32_t aligned = ((base() + 100 + 62) & ~63u) - 1;
    EXPECT_EQ(endAfterDraw(1), exact);
    EXPECT_EQ(endAfterDraw(2), exact);
    EXPECT_EQ(endAfterDraw(3), k.aligningChip ? aligned : exact);
    EXPECT_EQ(endAfterDraw(1), exact) << "a new bind forgets the flag";
}

INSTANTIATE_TEST_SUITE_P(Chips, IndexEndAlignCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) {
                             return "row" + std::to_string(i.param.row);
                         });

} // namespace
