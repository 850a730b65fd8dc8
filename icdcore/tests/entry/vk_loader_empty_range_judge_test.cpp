// Dispatches whose storage-buffer binding 0 holds an empty range, on this
// driver (the chip row KAL_GPU_CHIP_ROW names) and on lavapipe, the judge,
// through one loader. The Vulkan specification asks a written buffer
// descriptor for an offset below the buffer's size and a range above 0
// (VUID-VkDescriptorBufferInfo-offset-00340, -range-00341), and asks only
// the descriptors a pipeline statically uses to be valid at a dispatch; an
// inference library binds an empty tensor as a range of 0 bytes (or the
// whole size from the buffer's end) at a binding its program reads only
// under a flag it leaves off. lavapipe runs such dispatches; so must the
// simulated GPU, with the same bytes: a binding of no bytes reads as
// nothing and is written back as nothing. The cases break those rules on
// purpose, so the validation layer is not loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "loader_judge_fixture.h"

namespace {

/* Binding 0 is read only when the push constant is not 0; the dispatches
 * give 0. */
const char *const kFlagged = R"(#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Bias { float bias[]; };
layout(set = 0, binding = 1) buffer X { float x[]; };
layout(set = 0, binding = 2) buffer Y { float y[]; };
layout(push_constant) uniform P { uint useBias; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    float v = x[i] * 0.625 - 0.25;
    if (useBias != 0u)
        v += bias[i];
    y[i] = v;
}
)";
constexpr uint32_t kValues = 128;
constexpr VkDeviceSize kBiasBytes = 256;

struct Case {
    const char *name;
    const char *source;
    VkDeviceSize offset, range; /* binding 0's descriptor */
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

const Case kCases[] = {
    {"zero_range_at_start", kFlagged, 0, 0},
    {"zero_range_inside", kFlagged, 64, 0},
    {"whole_size_at_the_end", kFlagged, kBiasBytes, VK_WHOLE_SIZE},
};

class EmptyRangeJudge : public icdtest::LoaderJudge, public ::testing::WithParamInterface<Case> {
  protected:
    /* Runs the program over kValues values on g: y's bytes afterwards. */
    std::vector<uint8_t> run(const icdtest::Gpu &g, const std::vector<uint32_t> &spirv,
                             const Case &c) {
        const VkDevice d = g.device;
        const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        HostBuffer bias = hostBuffer(g, kBiasBytes, 0, 0x3F, storage);
        HostBuffer x = hostBuffer(g, kValues * 4, 0, 0, storage);
        HostBuffer y = hostBuffer(g, kValues * 4, 0, 0xCD, storage);
        for (uint32_t i = 0; i < kValues && x.bytes != nullptr; ++i) {
            const float v = static_cast<float>(i % 37) / 9.0f - 2.0f;
            std::memcpy(x.bytes + 4 * i, &v, 4);
        }
        VkDescriptorSetLayoutBinding lb[3];
        for (uint32_t b = 0; b < 3; ++b)
            lb[b] = {b, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkShaderModule module = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
        EXPECT_EQ(drawkit::createDescriptorSet(kit(g), 3, lb, &setLayout, &pool, &set), VK_SUCCESS);
        EXPECT_EQ(drawkit::createPipelineLayout(kit(g), 1, &setLayout, 1, &push, &layout),
                  VK_SUCCESS);
        EXPECT_EQ(drawkit::createShaderModule(kit(g), spirv.data(), spirv.size() * 4, &module),
                  VK_SUCCESS);
        EXPECT_EQ(drawkit::createComputePipeline(kit(g), module, layout, &pipeline), VK_SUCCESS);
        const VkDescriptorBufferInfo ranges[3] = {{bias.buffer, c.offset, c.range},
                                                  {x.buffer, 0, VK_WHOLE_SIZE},
                                                  {y.buffer, 0, VK_WHOLE_SIZE}};
        for (uint32_t b = 0; b < 3; ++b)
            drawkit::writeDescriptor(kit(g), set, b, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr,
                                     &ranges[b]);
        const uint32_t useBias = 0;
        VkCommandBuffer cb = beginOne(g);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                       pipeline);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
        fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                                                         4, &useBias);
        fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kValues / 64, 1, 1);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        submitAndWait(g, cb);
        std::vector<uint8_t> out;
        if (y.bytes != nullptr)
            out.assign(y.bytes, y.bytes + kValues * 4);
        std::vector<uint8_t> biasAfter;
        if (bias.bytes != nullptr)
            biasAfter.assign(bias.bytes, bias.bytes + kBiasBytes);
        EXPECT_EQ(biasAfter, std::vector<uint8_t>(kBiasBytes, 0x3F))
            << "the buffer behind the empty range is left alone";
        fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(d, g.pool, 1, &cb);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, pipeline, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, module, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, setLayout, nullptr);
        for (HostBuffer *b : {&bias, &x, &y})
            release(g, *b);
        return out;
    }
};

TEST_P(EmptyRangeJudge, DispatchRunsAsOnLavapipe) {
    const Case &c = GetParam();
    const std::vector<uint32_t> spirv = icdtest::glslToSpirv(c.source, "comp");
    ASSERT_FALSE(spirv.empty());
    const std::vector<uint8_t> judged = run(lavapipe, spirv, c);
    const std::vector<uint8_t> ours = run(this->ours, spirv, c);
    ASSERT_EQ(judged.size(), kValues * 4u);
    EXPECT_EQ(ours, judged);
}

INSTANTIATE_TEST_SUITE_P(Loader, EmptyRangeJudge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

} // namespace
