/* Descriptor address tables: the exact words that write pending entries
 * into the device tables and reload them, worked out here from the
 * register protocol; bounds, allocation failures and entries another
 * command buffer owns. */
#include <vector>

#include "gpu_hw.h"
#include "hw_stream.h"
#include "varno5_chip.h"
#include "varno5_descriptor.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_memory.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace varno5_desc_table_test {

namespace {

// Header of a load-state command that carries one value. Or-ing a register into it gives the
// complete command word, so each expected register write is two words: header, then value.
constexpr uint32_t kLoad = HW_CMD_LOAD_STATE_HEADER | 1u << HW_CMD_LOAD_STATE_COUNT__SHIFT;
/* The GPU addresses the tests give the two descriptor address tables. */
constexpr uint32_t kTextureTable = 0x10000u, kSamplerTable = 0x20000u;
/* The token of a front-end-to-BLT-engine semaphore and its stall. */
constexpr uint32_t kBltToken = HW_FE_SEMAPHORE_TARGET_BLT_ENGINE << HW_FE_SEMAPHORE_TARGET__SHIFT |
                               HW_FE_SEMAPHORE_SOURCE_FRONT_END << HW_FE_SEMAPHORE_SOURCE__SHIFT;

// Fixture that lets the tests predict every emitted word: it fixes the two table addresses, works
// on its own copy of the feature record and turns multi-core off. Command buffers and memories
// made through its helpers are released in TearDown.
class DescTableTest : public icdtest::DeviceTest {
  protected:
    VkCommandPool pool = VK_NULL_HANDLE;
    std::vector<VkDeviceMemory> memories;
    qxsCHIP_FEATURE_RECORD row{};

    void SetUp() override {
        DeviceTest::SetUp();
        // Copy first, then redirect the device to the copy; feature changes made by a test then
        // stay inside this fixture.
        row = *dev()->row3d;
        dev()->row3d = &row;
        // Without this, core selection words could appear in the stream; PairsSpreadOverCores
        // turns the feature back on.
        icdtest::hwSetFeature(&row, HW_FEATURE_BLT_MULTI_CORE, false);
        dev()->textureDescTableGpu = kTextureTable;
        dev()->samplerDescTableGpu = kSamplerTable;
        VkCommandPoolCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        ASSERT_EQ(__vk_CreateCommandPool(device, &ci, nullptr, &pool), VK_SUCCESS);
    }
    void TearDown() override {
        // Destroying the pool also frees the command buffers allocated from it, which is why no
        // test frees them. Pool and memories must go before the base class tears down the device.
        __vk_DestroyCommandPool(device, pool, nullptr);
        for (VkDeviceMemory m : memories)
            __vk_FreeMemory(device, m, nullptr);
        DeviceTest::TearDown();
    }
    __vkDevice *dev() { return __vk_FromHandle<__vkDevice>(device); }
    __vkCommandBuffer *commandBuffer() {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
        return __vk_FromHandle<__vkCommandBuffer>(cb);
    }
    VkDeviceMemory memory() {
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = 256;
        VkDeviceMemory m = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_AllocateMemory(device, &ai, nullptr, &m), VK_SUCCESS);
        memories.push_back(m);
        return m;
    }
    // A table entry is one 32-bit word, so only the low half of the address is compared.
    static uint32_t gpu(VkDeviceMemory m) {
        return static_cast<uint32_t>(__vk_FromHandle<__vkDeviceMemory>(m)->gpuAddress);
    }
    // Returns just the words the driver wrote: the distance the cursor moved sets the length. A
    // word skipped on the way would show up as 0xDEADBEEF. Programming also consumes the pending
    // entries, so a second call on the same command buffer gives an empty result.
    static std::vector<uint32_t> program(__vkCommandBuffer *cb, bool sampler = false) {
        std::vector<uint32_t> words(4096, 0xDEADBEEFu);
        uint32_t *cursor = words.data();
        if (sampler)
            varno5_helper_programSamplerDescAddrTable(cb, &cursor);
        else
            varno5_helper_programTextureDescAddrTable(cb, &cursor);
        words.resize(static_cast<size_t>(cursor - words.data()));
        return words;
    }
};

void load(std::vector<uint32_t> &w, uint32_t reg, uint32_t value) {
    w.push_back(kLoad | reg);
    w.push_back(value);
}
// Eight words that close a batch of table writes: lock, semaphore and stall with the same token,
// unlock. They come once per batch, before any reload, so that the front end waits for the BLT
// engine's writes.
void flushWords(std::vector<uint32_t> &w) {
    load(w, HW_BLT_LOCK, 1);
    w.insert(w.end(), {kLoad | HW_FE_SEMAPHORE, kBltToken, HW_CMD_STALL_HEADER, kBltToken});
    load(w, HW_BLT_LOCK, 0);
}
// Four words for one run of entries. Both passes are issued for a run before the next run starts.
void reload(std::vector<uint32_t> &w, uint32_t first, uint32_t length) {
    for (uint32_t pass : {HW_SH_DESC_FLUSH_PASS_FIRST, HW_SH_DESC_FLUSH_PASS_SECOND})
        load(w, HW_SH_DESC_FLUSH,
             hw_sh_desc_flush_entry(first) | hw_sh_desc_flush_count(length) |
                 hw_sh_desc_flush_pass(pass));
}

/* Entries 0, 1 and 5: pairs 0/1 and 4/5, runs (0, 2) and (5, 1); entry 4
 * keeps the address another command buffer gave it. */
TEST_F(DescTableTest, PendingEntriesGiveExactWords) {
    __vkCommandBuffer *other = commandBuffer();
    __vkCommandBuffer *cb = commandBuffer();
    const VkDeviceMemory m0 = memory(), m1 = memory(), m5 = memory(), m4 = memory();
    // This update alone must make m4 visible to cb, since the other command buffer is not
    // programmed until the end of the test.
    ASSERT_EQ(varno5_helper_updateTextureDescAddrTempTable(other, &m4, 4), VK_SUCCESS);
    ASSERT_EQ(varno5_helper_updateTextureDescAddrTempTable(cb, &m0, 0), VK_SUCCESS);
    ASSERT_EQ(varno5_helper_updateTextureDescAddrTempTable(cb, &m1, 1), VK_SUCCESS);
    ASSERT_EQ(varno5_helper_updateTextureDescAddrTempTable(cb, &m5, 5), VK_SUCCESS);
    EXPECT_EQ(cb->chip->texDescDirty, 1u);

    std::vector<uint32_t> expected;
    load(expected, HW_BLT_MEM_ADDRESS, kTextureTable);
    // Writes cover an aligned pair of entries: the odd entry goes in the high word, the even one
    // in the low word, and high is loaded before low.
    load(expected, HW_BLT_MEM_HIGH, gpu(m1));
    load(expected, HW_BLT_MEM_LOW, gpu(m0));
    // The address counts bytes at four per entry, so pair 4/5 starts at 4 * 4 = 16.
    load(expected, HW_BLT_MEM_ADDRESS, kTextureTable + 16);
    load(expected, HW_BLT_MEM_HIGH, gpu(m5));
    load(expected, HW_BLT_MEM_LOW, gpu(m4)); /* not this command buffer's entry */
    flushWords(expected);
    reload(expected, 0, 2);
    // Entry 4 was rewritten with its pair but is not pending here, so the run starts at 5.
    reload(expected, 5, 1);
    EXPECT_EQ(icdtest::hwDescribeWords(program(cb)), icdtest::hwDescribeWords(expected));
    EXPECT_EQ(cb->chip->texDescDirty, 0u);
    EXPECT_TRUE(program(cb).empty()) << "nothing pending after programming";

    /* The other command buffer's own entry 4 is written from its table. */
    std::vector<uint32_t> other4;
    load(other4, HW_BLT_MEM_ADDRESS, kTextureTable + 16);
    // The high word still holds m5 from cb, so writing the whole pair does not wipe the
    // neighbour's address.
    load(other4, HW_BLT_MEM_HIGH, gpu(m5));
    load(other4, HW_BLT_MEM_LOW, gpu(m4));
    flushWords(other4);
    reload(other4, 4, 1);
    EXPECT_EQ(icdtest::hwDescribeWords(program(other)), icdtest::hwDescribeWords(other4));
}

/* Runs stop at the end of a mask word; the sampler table has its own base
 * and the same protocol. */
TEST_F(DescTableTest, RunsStopAtWordEnds) {
    __vkCommandBuffer *cb = commandBuffer();
    const VkDeviceMemory a = memory(), b = memory(), c = memory();
    // Entries 30 and 31 are the last bits of the first 32-bit mask word and 32 is the first bit of
    // the next. Three consecutive entries therefore give runs (30, 2) and (32, 1), not (30, 3).
    ASSERT_EQ(varno5_helper_updateSamplerDescAddrTempTable(cb, &a, 30), VK_SUCCESS);
    ASSERT_EQ(varno5_helper_updateSamplerDescAddrTempTable(cb, &b, 31), VK_SUCCESS);
    ASSERT_EQ(varno5_helper_updateSamplerDescAddrTempTable(cb, &c, 32), VK_SUCCESS);
    std::vector<uint32_t> expected;
    load(expected, HW_BLT_MEM_ADDRESS, kSamplerTable + 4 * 30);
    load(expected, HW_BLT_MEM_HIGH, gpu(b));
    load(expected, HW_BLT_MEM_LOW, gpu(a));
    load(expected, HW_BLT_MEM_ADDRESS, kSamplerTable + 4 * 32);
    // Entry 33 was never given an address, so its half of the pair is written as zero.
    load(expected, HW_BLT_MEM_HIGH, 0);
    load(expected, HW_BLT_MEM_LOW, gpu(c));
    flushWords(expected);
    reload(expected, 30, 2);
    reload(expected, 32, 1);
    EXPECT_EQ(icdtest::hwDescribeWords(program(cb, true)), icdtest::hwDescribeWords(expected));
}

/* Multi-core chips spread the pairs over the enabled cores in turn and
 * then select the cores used. */
TEST_F(DescTableTest, PairsSpreadOverCores) {
    icdtest::hwSetFeature(&row, HW_FEATURE_BLT_MULTI_CORE, true);
    ASSERT_NE(dev()->chipModule, nullptr);
    // Core 1 is left out, so the rotation has to skip a gap in the mask.
    dev()->chipModule->coreMask = 1u << 0 | 1u << 2;
    __vkCommandBuffer *cb = commandBuffer();
    const VkDeviceMemory m = memory();
    // Even entries only, so each one needs a pair of its own: three pairs over two cores make the
    // rotation wrap.
    for (uint32_t e : {0u, 2u, 4u})
        ASSERT_EQ(varno5_helper_updateTextureDescAddrTempTable(cb, &m, e), VK_SUCCESS);
    std::vector<uint32_t> expected;
    // These are mask values, not core numbers: core 0, core 2, then core 0 again.
    const uint32_t cores[3] = {1, 4, 1};
    for (uint32_t i = 0; i < 3; ++i) {
        load(expected, HW_BLT_CORE_MASK, cores[i]);
        load(expected, HW_BLT_MEM_ADDRESS, kTextureTable + 8 * i);
        load(expected, HW_BLT_MEM_HIGH, 0);
        load(expected, HW_BLT_MEM_LOW, gpu(m));
    }
    load(expected, HW_BLT_CORE_MASK, 1u << 0 | 1u << 2);
    flushWords(expected);
    // Entries 1 and 3 are not pending, which splits the reload into three runs of one.
    for (uint32_t e : {0u, 2u, 4u})
        reload(expected, e, 1);
    EXPECT_EQ(icdtest::hwDescribeWords(program(cb)), icdtest::hwDescribeWords(expected));
}

/* Indices outside the tables are refused and nothing is recorded. */
TEST_F(DescTableTest, IndicesAreBounded) {
    __vkCommandBuffer *cb = commandBuffer();
    const VkDeviceMemory m = memory();
    EXPECT_NE(varno5_helper_updateTextureDescAddrTempTable(cb, &m, 640), VK_SUCCESS);
    EXPECT_NE(varno5_helper_updateSamplerDescAddrTempTable(cb, &m, 64), VK_SUCCESS);
    // The largest index would slip past a bounds check that adds to it and wraps to zero.
    EXPECT_NE(varno5_helper_updateSamplerDescAddrTempTable(cb, &m, 0xFFFFFFFFu), VK_SUCCESS);
    EXPECT_EQ(cb->chip->texDescDirty, 0u);
    EXPECT_EQ(cb->chip->samplerDescDirty, 0u);
    // Must run before the accepted updates below, which leave entries pending.
    EXPECT_TRUE(program(cb).empty());
    EXPECT_TRUE(program(cb, true).empty());
    // 639 and 63 are the last valid indices, one below the refused 640 and 64.
    EXPECT_EQ(varno5_helper_updateTextureDescAddrTempTable(cb, &m, 639), VK_SUCCESS);
    EXPECT_EQ(varno5_helper_updateSamplerDescAddrTempTable(cb, &m, 63), VK_SUCCESS);
}

/* Either allocation failing keeps neither the table nor its mask. */
TEST_F(DescTableTest, AllocationFailureKeepsNothing) {
    __vkCommandBuffer *cb = commandBuffer();
    const VkDeviceMemory m = memory();
    // The first round fails the first allocation. The second lets that one succeed and fails the
    // next, so the block already obtained has to be given back.
    for (int64_t failAt : {1, 2}) {
        const int64_t live = alloc.live;
        alloc.calls = 0;
        alloc.failAt = failAt;
        // -1 is VK_ERROR_OUT_OF_HOST_MEMORY.
        EXPECT_EQ(varno5_helper_updateTextureDescAddrTempTable(cb, &m, 3),
                  static_cast<VkResult>(-1));
        alloc.failAt = 0;
        EXPECT_EQ(cb->chip->texDescTable, nullptr);
        EXPECT_EQ(cb->chip->texDescMask, nullptr);
        EXPECT_EQ(cb->chip->texDescDirty, 0u);
        EXPECT_EQ(alloc.live, live);
    }
    // The same command buffer must still accept the entry once allocation works again.
    EXPECT_EQ(varno5_helper_updateTextureDescAddrTempTable(cb, &m, 3), VK_SUCCESS);
}

} // namespace

} // namespace varno5_desc_table_test
