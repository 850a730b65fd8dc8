// Device-wide memories made at device creation on the chips that need
// them: the attribute global memory (four regions of 32 KiB per GPU core
// from a 4 KiB-aligned base inside one allocation) and the two descriptor
// address tables; all freed with the device.
#include <gtest/gtest.h>

#include "kal_gpu.h"
#include "kal_gpu_testctl.h"
#include "varno5_chip.h"
#include "vk_physical_device.h"
#include "vk_device_fixture.h"

namespace {

struct AttributeCase {
    int row;
    uint32_t gpus;
    bool expected;
};

class AttributeMemoryTest : public icdtest::DeviceTest,
                            public ::testing::WithParamInterface<AttributeCase> {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        ASSERT_EQ(kal_gpu_testctl_set_chip_rows(GetParam().row, 1), 0);
        kal_gpu_testctl_set_gpu_count(GetParam().gpus);
        instance = createInstance();
        uint32_t n = 1;
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instance, &n, &physical), VK_SUCCESS);
        ASSERT_EQ(createDevice(&device), VK_SUCCESS);
    }
};

TEST_P(AttributeMemoryTest, RegionsLieInsideOneAlignedAllocation) {
    const AttributeCase c = GetParam();
    const __vkDevice *d = dev();
    if (!c.expected) {
        EXPECT_EQ(d->attributeMemory, VK_NULL_HANDLE);
        EXPECT_EQ(d->attributeRegions[0], 0u);
        return;
    }
    ASSERT_NE(d->attributeMemory, VK_NULL_HANDLE);
    const __vkDeviceMemory *mem = __vk_FromHandle<const __vkDeviceMemory>(d->attributeMemory);
    const uint32_t cores = d->chipModule->coreCount > 1 ? d->chipModule->coreCount : 1;
    EXPECT_EQ(cores, c.gpus);
    const uint32_t region = cores * 32u * 1024u;
    EXPECT_EQ(mem->requestedSize, 4ull * region + 4096u);
    EXPECT_EQ(d->attributeRegions[0] % 4096u, 0u);
    EXPECT_GE(d->attributeRegions[0], mem->gpuAddress);
    EXPECT_LT(d->attributeRegions[0] - mem->gpuAddress, 4096u);
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_EQ(d->attributeRegions[i], d->attributeRegions[0] + i * region) << i;
    // The last region ends inside the allocation, and the GPU can reach it.
    EXPECT_LE(uint64_t(d->attributeRegions[3]) + region,
              uint64_t(mem->gpuAddress) + 4ull * region + 4096u);
    EXPECT_NE(kal_gpu_testctl_gpu_to_cpu(d->attributeRegions[3] + region - 4u), nullptr);
    // TearDown: destroying the device frees it (no live video-memory node).
}

INSTANTIATE_TEST_SUITE_P(Rows, AttributeMemoryTest,
                         ::testing::Values(AttributeCase{17, 1, true}, AttributeCase{17, 2, true},
                                           AttributeCase{13, 1, false}),
                         [](const ::testing::TestParamInfo<AttributeCase> &i) {
                             return "Row" + std::to_string(i.param.row) + "Gpus" +
                                    std::to_string(i.param.gpus);
                         });

struct TableCase {
    int row;
    bool expected; /* false: the row's copy with the Ext layout bit cleared */
};

class DescTableMemoryTest : public icdtest::DeviceTest,
                            public ::testing::WithParamInterface<TableCase> {
  protected:
    qxsCHIP_FEATURE_RECORD row{};
    void SetUp() override {
        StandInTest::SetUp();
        ASSERT_EQ(kal_gpu_testctl_set_chip_rows(GetParam().row, 1), 0);
        instance = createInstance();
        uint32_t n = 1;
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instance, &n, &physical), VK_SUCCESS);
        auto *pd = __vk_FromHandle<__vkPhysicalDevice>(physical);
        row = *pd->row3d;
        const unsigned bit = QX_CHIP_BIT_W(13, 2);
        if (!GetParam().expected)
            row.flags[bit / 32] &= ~(1u << (bit % 32));
        ASSERT_EQ(qxChipFlag(&row, bit) != 0, GetParam().expected);
        pd->row3d = &row;
        ASSERT_EQ(createDevice(&device), VK_SUCCESS);
    }
};

/* The tables get real GPU memory of 640 and 80 entries, distinct and
 * reachable; the begin words of a command buffer then carry non-zero
 * addresses. Chips without the layout keep none. */
TEST_P(DescTableMemoryTest, TablesAreAllocatedWhereTheLayoutNeedsThem) {
    const __vkDevice *d = dev();
    if (!GetParam().expected) {
        EXPECT_EQ(d->textureDescTableMemory, VK_NULL_HANDLE);
        EXPECT_EQ(d->samplerDescTableMemory, VK_NULL_HANDLE);
        EXPECT_EQ(d->textureDescTableGpu, 0u);
        EXPECT_EQ(d->samplerDescTableGpu, 0u);
        return;
    }
    ASSERT_NE(d->textureDescTableMemory, VK_NULL_HANDLE);
    ASSERT_NE(d->samplerDescTableMemory, VK_NULL_HANDLE);
    const auto *tex = __vk_FromHandle<const __vkDeviceMemory>(d->textureDescTableMemory);
    const auto *smp = __vk_FromHandle<const __vkDeviceMemory>(d->samplerDescTableMemory);
    EXPECT_EQ(tex->requestedSize, 2560u);
    EXPECT_EQ(smp->requestedSize, 320u);
    EXPECT_EQ(d->textureDescTableGpu, tex->gpuAddress);
    EXPECT_EQ(d->samplerDescTableGpu, smp->gpuAddress);
    EXPECT_NE(d->textureDescTableGpu, 0u);
    EXPECT_NE(d->samplerDescTableGpu, 0u);
    EXPECT_NE(kal_gpu_testctl_gpu_to_cpu(d->textureDescTableGpu + 2556u), nullptr);
    EXPECT_NE(kal_gpu_testctl_gpu_to_cpu(d->samplerDescTableGpu + 316u), nullptr);
    // The two tables do not overlap.
    EXPECT_TRUE(d->samplerDescTableGpu >= d->textureDescTableGpu + 2560u ||
                d->textureDescTableGpu >= d->samplerDescTableGpu + 320u);
}

INSTANTIATE_TEST_SUITE_P(Rows, DescTableMemoryTest,
                         ::testing::Values(TableCase{13, true}, TableCase{17, true},
                                           TableCase{13, false}),
                         [](const ::testing::TestParamInfo<TableCase> &i) {
                             return "Row" + std::to_string(i.param.row) +
                                    (i.param.expected ? "Ext" : "NoExt");
                         });

/* A failing allocation of either table fails device creation with the
 * memory error and leaves no memory behind (TearDown counts the nodes). */
class DescTableFailureTest : public icdtest::DeviceTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        ASSERT_EQ(kal_gpu_testctl_set_chip_rows(13, 1), 0);
        instance = createInstance();
        uint32_t n = 1;
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instance, &n, &physical), VK_SUCCESS);
    }
};

TEST_F(DescTableFailureTest, EitherTableFailingFailsTheDeviceCleanly) {
    // Count the memory allocations of a successful creation, then fail the
    // last two in turn (the two tables are the last memories made).
    const size_t before = kal_gpu_testctl_count_command(qxHAL_ALLOCATE_VIDMEM);
    ASSERT_EQ(createDevice(&device), VK_SUCCESS);
    const uint64_t allocs = kal_gpu_testctl_count_command(qxHAL_ALLOCATE_VIDMEM) - before;
    __vk_DestroyDevice(device, nullptr);
    device = VK_NULL_HANDLE;
    ASSERT_GE(allocs, 2u);
    for (uint64_t back : {0u, 1u}) {
        SCOPED_TRACE(back);
        kal_gpu_testctl_fail_request(qxHAL_ALLOCATE_VIDMEM, allocs - back, -4, 0, 0);
        EXPECT_NE(createDevice(&device), VK_SUCCESS);
        EXPECT_EQ(device, VK_NULL_HANDLE);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
        kal_gpu_testctl_fail_request(qxHAL_ALLOCATE_VIDMEM, 0, 0, 0, 0);
    }
}

} // namespace
