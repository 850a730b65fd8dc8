// Option words and view-mask latches of the application rules change
// atomically: threads creating pipelines from one module at once lose no
// bit, and exactly one view mask is latched.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "varno5_tweak_match.h"
#include "vk_pipeline.h"
#include "vk_shader_module.h"

namespace {

TEST(TweakThreads, ConcurrentRulesKeepEveryOptionBit) {
    __vkShaderModule module{};
    const VkShaderModule handle = reinterpret_cast<VkShaderModule>(&module);
    VkComputePipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = handle;
    using Tweak = VkResult (*)(__vkDevice *, __vkPipeline *, const void *, varno5_tweak_row *);
    const Tweak tweaks[] = {
        deqp_vk_compute_zero_initialize_workgroup_memory_tweak,
        deqp_vk_robustness_image_robustness_compute_tweak,
        deqp_vk_glsl_builtin_precision_fract_highp_tweak,
        deqp_vk_long_shader_bitwise_tweak,
    };
    std::vector<std::thread> threads;
    for (Tweak t : tweaks) {
        threads.emplace_back([t, &ci] {
            __vkPipeline p{};
            p.kind = __VK_PIPELINE_KIND_COMPUTE;
            for (int i = 0; i < 2000; ++i)
                EXPECT_EQ(t(nullptr, &p, &ci, nullptr), VK_SUCCESS);
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(module.linkFlags, 0x0000200800000000ull | 0x0000010000000000ull);
    EXPECT_EQ(module.compileFlags, 0x0000200000000000ull);
    EXPECT_EQ(module.backEndOptions, 0xDu);
}

} // namespace
