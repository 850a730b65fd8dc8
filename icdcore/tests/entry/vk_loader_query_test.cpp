// Occlusion queries end to end through the real loader, under the Khronos
// validation layer: draws of a glslangValidator-built pipeline counted by
// an occlusion query on G GPUs of K cores each; vkGetQueryPoolResults
// reports the sum of the partial counts the simulated GPU wrote, with and
// without availability, and vkCmdCopyQueryPoolResults writes the same in
// 32 and 64 bits, with and without availability (one partial in 32 bits by
// a buffer copy, sums and 64-bit results by the query-result kernel on the
// simulated shader core), on chip rows of both descriptor layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "loader_triangle_pipeline.h"
#include "loader_validation_fixture.h"
#include "loader_commands.h"

namespace {

struct GpusAndCores {
    uint32_t gpus, cores;
    int row; /* chip row; 0: 13, or the multi-core row for several cores */
};

/* Row of the chip table with several GPU cores per GPU. */
constexpr int kMultiCoreRow = 17;
/* Row whose texture units take the classic descriptor layout and which has
 * no BLT engine. */
constexpr int kClassicRow = 7;
constexpr uint32_t kDraws = 3;
constexpr uint32_t kQueries = 3;
constexpr uint32_t kQuery = 1;
constexpr VkDeviceSize kCopyBytes = 64;

/* The copies of the query's result: where, stride and flags. */
struct Copy {
    VkDeviceSize offset, stride;
    VkQueryResultFlags flags;
};
constexpr Copy kCopies[] = {
    {0, 4, VK_QUERY_RESULT_WAIT_BIT},
    {16, 8, VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT},
    {24, 8, VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_64_BIT},
    {32, 16,
     VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT},
};

class LoaderQuery : public loadertest::ValidatedDevice,
                    public ::testing::WithParamInterface<GpusAndCores> {
  protected:
    uint64_t perDraw = 0; /* what one draw adds over every GPU and core */

    void configure() override {
        const GpusAndCores p = GetParam();
        const int row = p.row != 0 ? p.row : p.cores > 1 ? kMultiCoreRow : 13;
        ASSERT_EQ(kal_gpu_testctl_set_chip_rows(row, 1), 0);
        kal_gpu_testctl_set_gpu_count(p.gpus);
        kal_gpu_testctl_set_group_count(p.cores);
        kal_gpu_testctl_set_config_u32(72, 0xFF);
        for (uint32_t g = 0; g < p.gpus; ++g) {
            uint32_t samples[8];
            for (uint32_t k = 0; k < p.cores; ++k) {
                samples[k] = 500u * (g + 1) + 11u * (k + 1);
                perDraw += samples[k];
            }
            kal_gpu_testctl_set_occlusion_samples(g, p.cores, samples);
        }
    }
};

TEST_P(LoaderQuery, ResultsAreTheSumTheGpuWrote) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    /* The shader core's launches are counted for the process. */
    const size_t launchesBefore = kal_shader_core_testctl_launches();
    loadertest::TrianglePipeline triangle;
    ASSERT_NO_FATAL_FAILURE(triangle.make(gdpa, device));

    VkQueryPoolCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    qci.queryType = VK_QUERY_TYPE_OCCLUSION;
    qci.queryCount = kQueries;
    VkQueryPool queries = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qci, nullptr, &queries),
              VK_SUCCESS);

    // The copy's destination: host-visible memory of the first type that is.
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = kCopyBytes;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer dst = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &dst), VK_SUCCESS);
    VkMemoryRequirements req{};
    dev<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, dst, &req);
    uint32_t n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pd);
    VkPhysicalDeviceMemoryProperties mp{};
    get<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pd, &mp);
    uint32_t type = 0;
    while (type < mp.memoryTypeCount &&
           ((req.memoryTypeBits >> type & 1u) == 0 ||
            (mp.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0))
        ++type;
    ASSERT_LT(type, mp.memoryTypeCount);
    VkMemoryAllocateInfo mai{};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    VkDeviceMemory dstMemory = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mai, nullptr, &dstMemory),
              VK_SUCCESS);
    ASSERT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, dst, dstMemory, 0),
              VK_SUCCESS);
    void *mapped = nullptr;
    ASSERT_EQ(dev<PFN_vkMapMemory>("vkMapMemory")(device, dstMemory, 0, VK_WHOLE_SIZE, 0, &mapped),
              VK_SUCCESS);
    std::memset(mapped, 0xA5, kCopyBytes);

    VkCommandPool cmdPool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_NO_FATAL_FAILURE(loadertest::beginPrimary(gdpa, device, &cmdPool, &cb));
    dev<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, queries, 0, kQueries);
    triangle.beginPass(cb);
    dev<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, queries, kQuery, 0);
    for (uint32_t i = 0; i < kDraws; ++i)
        dev<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
    dev<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, queries, kQuery);
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
    for (const Copy &c : kCopies)
        dev<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(
            cb, queries, kQuery, 1, dst, c.offset, c.stride, c.flags);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
    VkQueue queue = VK_NULL_HANDLE;
    dev<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    ASSERT_EQ(dev<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    ASSERT_EQ(dev<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    EXPECT_EQ(kal_gpu_testctl_dropped_memory_writes(), 0u);

    const uint64_t expected = kDraws * perDraw;
    auto results = dev<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults");
    uint64_t withAvailability[2] = {~0ull, ~0ull};
    EXPECT_EQ(results(device, queries, kQuery, 1, sizeof withAvailability, withAvailability, 16,
                      VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_SUCCESS);
    EXPECT_EQ(withAvailability[0], expected);
    EXPECT_EQ(withAvailability[1], 1u);
    uint32_t plain = 0;
    EXPECT_EQ(results(device, queries, kQuery, 1, 4, &plain, 4, VK_QUERY_RESULT_WAIT_BIT),
              VK_SUCCESS);
    EXPECT_EQ(plain, expected);
    // Query 0 was reset and not used since.
    uint32_t unused[2] = {7, 7};
    EXPECT_EQ(results(device, queries, 0, 1, 8, unused, 8, VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
              VK_NOT_READY);
    EXPECT_EQ(unused[1], 0u);
    // Every copy holds what the host reads; the bytes between them stay.
    const uint64_t host = withAvailability[0];
    const auto lo = static_cast<uint32_t>(host), hi = static_cast<uint32_t>(host >> 32);
    const uint32_t k = 0xA5A5A5A5u;
    const std::vector<uint32_t> want = {lo, k, k, k, lo, 1, lo, hi, lo, hi, 1, 0, k, k, k, k};
    const auto *out = static_cast<const uint32_t *>(mapped);
    EXPECT_EQ(std::vector<uint32_t>(out, out + kCopyBytes / 4), want);
    EXPECT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
    // The kernel wrote the 64-bit copies, and the 32-bit ones of several
    // partials; with two GPUs each copy runs on the one GPU its chip select
    // chose, not once per GPU's copy of the stream.
    // On the classic row, which has no BLT engine, the reset's fill and the
    // buffer copy run as kernels too.
    const GpusAndCores p = GetParam();
    const size_t kernelCopies = p.gpus * p.cores == 1 ? 2u : 4u;
    if (p.row != kClassicRow)
        EXPECT_EQ(kal_shader_core_testctl_launches() - launchesBefore, kernelCopies);
    else
        EXPECT_GT(kal_shader_core_testctl_launches() - launchesBefore, kernelCopies);

    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmdPool, nullptr);
    dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, dstMemory);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, dst, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, dstMemory, nullptr);
    dev<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, queries, nullptr);
}

INSTANTIATE_TEST_SUITE_P(GpusByCores, LoaderQuery,
                         ::testing::Values(GpusAndCores{1, 1, 0}, GpusAndCores{1, 3, 0},
                                           GpusAndCores{2, 3, 0}, GpusAndCores{2, 8, 0},
                                           GpusAndCores{1, 1, kClassicRow},
                                           GpusAndCores{2, 1, kClassicRow}),
                         [](const ::testing::TestParamInfo<GpusAndCores> &i) {
                             return std::to_string(i.param.gpus) + "x" +
                                    std::to_string(i.param.cores) +
                                    (i.param.row != 0 ? "Row" + std::to_string(i.param.row) : "");
                         });

} // namespace
