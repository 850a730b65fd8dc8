// The case rows through the real loader, under the Khronos validation
// layer: an application the rows are selected for builds a compute
// pipeline that fits a compile-flag row, and the shader back end compiles
// its stage with the row's flag; an application without a name building
// the same pipeline gets none. The layer reports nothing either way.
#include <gtest/gtest.h>

#include <vector>

#include "../glsl_spirv.h"
#include "../tweak_cases.h"
#include "loader_validation_fixture.h"
#include "tsc_pipeline_testctl.h"

namespace {

// Both tests build the same pipeline through compileOptions() and differ only in
// applicationName(), so a difference in the flag comes from the name. The options are read from
// the back end's record of the compile, as the Vulkan API does not hand them out.
class LoaderTweak : public loadertest::ValidatedDevice {
  protected:
    /* The compile option word of the fract case's stage, its pipeline
     * built through the loader. */
    uint64_t compileOptions() {
        // The SPIR-V is padded to kFractMatchedBytes, so the module's size does not hang on how
        // many words the GLSL compiler happened to emit.
        const std::vector<uint32_t> words = icdtest::padTo(
            icdtest::glslToSpirv(icdtest::kFractCompute, "comp"), icdtest::kFractMatchedBytes);
        VkShaderModuleCreateInfo mci{};
        mci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // codeSize counts bytes, not words: 10 words give 40.
        mci.codeSize = words.size() * 4;
        mci.pCode = words.data();
        VkShaderModule module = VK_NULL_HANDLE;
        EXPECT_EQ(
            dev<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &mci, nullptr, &module),
            VK_SUCCESS);
        // The layout has to cover the storage buffers the shader uses, or the validation layer
        // would report the pipeline. Nothing is dispatched, so no descriptor set is allocated.
        const VkDescriptorSetLayoutBinding b[2] = {
            {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
        VkDescriptorSetLayoutCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        sci.bindingCount = 2;
        sci.pBindings = b;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                      device, &sci, nullptr, &setLayout),
                  VK_SUCCESS);
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        plci.setLayoutCount = 1;
        plci.pSetLayouts = &setLayout;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr,
                                                                            &layout),
                  VK_SUCCESS);
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = module;
        ci.stage.pName = "main";
        ci.layout = layout;
        // The count before the build is also the index of the next compile's record: after 3
        // compiles the new one is record 3 and the count becomes 4.
        const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
        VkPipeline pipeline = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
                      device, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline),
                  VK_SUCCESS);
        // Zeroed, so a record that cannot be read yields options without the flag instead of stray
        // bits.
        tscCOMPILE_PARAMS cp{};
        EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), compiles + 1);
        EXPECT_EQ(tsc_pipe_testctl_compile(compiles, &cp, nullptr, nullptr), 0);
        // The checks above are EXPECTs, so a failed one still reaches this cleanup; destroying a
        // null handle does nothing. Objects left alive would be reported by the layer when the
        // device is destroyed.
        dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
        dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
        dev<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, setLayout,
                                                                              nullptr);
        dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, module, nullptr);
        return cp.options;
    }
};

class LoaderTweakSelected : public LoaderTweak {
  protected:
    const char *applicationName() const override { return "ScenicBench Precision"; }
};

TEST_F(LoaderTweakSelected, TheRowsCompileFlagReachesTheBackEnd) {
    // Stops here without a device, since compileOptions() would pass the null handle to every
    // call.
    ASSERT_NE(device, VK_NULL_HANDLE);
    EXPECT_NE(compileOptions() & icdtest::kFractCompileFlag, 0u);
}

TEST_F(LoaderTweak, AnotherApplicationCompilesWithoutIt) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    // Only the row's bit has to be clear; other option bits may be set.
    EXPECT_EQ(compileOptions() & icdtest::kFractCompileFlag, 0u);
}

} // namespace
