// The attribute global memory of chips that need it: four regions of
// 32 KiB per GPU core from a 4 KiB-aligned base inside one allocation,
// freed with the device.
#include <gtest/gtest.h>

#include "kal_gpu_testctl.h"
#include "varno5_chip.h"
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

} // namespace
