// The driver's own rows on pipelines built to fit them: the rows whose
// cases would cut shaders short or change sampler state keep only default
// hooks, so a matched pipeline gets its row copy and nothing else changes.
// Shaders are GLSL compiled by glslangValidator, padded with debug
// instructions to the cases' byte sizes and checked by spirv-val.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "glsl_spirv.h"
#include "tweak_cases.h"
#include "tsc_pipeline_testctl.h"
#include "varno5_chip.h"
#include "varno5_pipeline.h"
#include "varno5_tweak.h"
#include "varno5_tweak_objects.h"
#include "vk_chip_table.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_pipeline.h"
#include "vk_shader_module.h"

namespace {

using icdtest::padTo;

class InertRows : public icdtest::DeviceTest {
  protected:
    VkApplicationInfo app{};
    std::vector<VkShaderModule> modules;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;

    const VkApplicationInfo *appInfo() override {
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = "ScenicBench Cube";
        return &app;
    }
    void SetUp() override {
        icdtest::DeviceTest::SetUp();
        ASSERT_EQ(dev()->chipModule->tweakRowCount, VARNO5_TWEAK_ROW_COUNT);
        const VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                             VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        VkDescriptorSetLayoutCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        sci.bindingCount = 1;
        sci.pBindings = &b;
        ASSERT_EQ(__vk_CreateDescriptorSetLayout(device, &sci, nullptr, &setLayout), VK_SUCCESS);
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        plci.setLayoutCount = 1;
        plci.pSetLayouts = &setLayout;
        ASSERT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, &layout), VK_SUCCESS);
        pass = icdtest::tweakColorPass(device);
    }
    void TearDown() override {
        __vk_DestroyRenderPass(device, pass, nullptr);
        __vk_DestroyPipelineLayout(device, layout, nullptr);
        __vk_DestroyDescriptorSetLayout(device, setLayout, nullptr);
        for (VkShaderModule m : modules)
            __vk_DestroyShaderModule(device, m, nullptr);
        icdtest::DeviceTest::TearDown();
    }
    VkShaderModule shader(const std::vector<uint32_t> &w) {
        modules.push_back(icdtest::tweakShaderModule(device, w));
        return modules.back();
    }
    static std::vector<uint32_t> code(VkShaderModule m) {
        const __vkShaderModule *s = __vk_FromHandle<__vkShaderModule>(m);
        return std::vector<uint32_t>(s->code, s->code + s->codeSize / 4);
    }
    // A two-stage pipeline of the modules over the render pass, its
    // viewport and scissor dynamic.
    VkPipeline pipeline(VkShaderModule vs, VkShaderModule fs,
                        VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT,
                        VkRenderPass over = VK_NULL_HANDLE) {
        VkPipelineShaderStageCreateInfo st[2]{};
        for (uint32_t i = 0; i < 2; ++i) {
            st[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            st[i].pName = "main";
        }
        st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        st[0].module = vs;
        st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        st[1].module = fs;
        VkPipelineInputAssemblyStateCreateInfo ia{};
        ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        VkPipelineRasterizationStateCreateInfo rs{};
        rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        rs.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo ms{};
        ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        ms.rasterizationSamples = samples;
        VkGraphicsPipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        ci.stageCount = 2;
        ci.pStages = st;
        ci.pInputAssemblyState = &ia;
        ci.pRasterizationState = &rs;
        ci.pMultisampleState = &ms;
        ci.layout = layout;
        ci.renderPass = over != VK_NULL_HANDLE ? over : pass;
        VkPipeline p = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &p),
                  VK_SUCCESS);
        return p;
    }
    static const varno5_tweak_row *rowCopy(VkPipeline p) {
        return static_cast<const varno5_tweak_row *>(
            __vk_FromHandle<__vkPipeline>(p)->chipPipeline->tweakRow);
    }
};

const char *kVertex = "#version 450\nlayout(location = 0) in vec4 pos;\n"
                      "layout(location = 0) out vec3 dir;\n"
                      "void main() { gl_Position = pos; dir = pos.xyz; }\n";
const char *kCubeFragment = "#version 450\nlayout(binding = 0) uniform samplerCube tex;\n"
                            "layout(location = 0) in vec3 dir;\n"
                            "layout(location = 0) out vec4 color;\n"
                            "void main() { color = vec4(texture(tex, dir).x * 0.5 + 0.25); }\n";

// Row 0 (the textured cube): matched, its row copy keeps the default set
// hook, and the shaders stay as the application gave them.
TEST_F(InertRows, CubeRowMatchesAndChangesNothing) {
    const std::vector<uint32_t> vw = icdtest::glslToSpirv(kVertex, "vert");
    const std::vector<uint32_t> fw = icdtest::glslToSpirv(kCubeFragment, "frag");
    const VkShaderModule vs = shader(vw), fs = shader(fw);
    const VkPipeline p = pipeline(vs, fs);
    ASSERT_NE(p, VK_NULL_HANDLE);
    const varno5_tweak_row *copy = rowCopy(p);
    ASSERT_NE(copy, nullptr) << "row 0 must match this pipeline";
    EXPECT_EQ(copy->id, 0u);
    EXPECT_EQ(copy->set, default_set);
    EXPECT_EQ(code(vs), vw);
    EXPECT_EQ(code(fs), fw);
    const __vkShaderModule *f = __vk_FromHandle<__vkShaderModule>(fs);
    EXPECT_EQ(f->linkFlags | f->compileFlags | f->backEndOptions, 0u);
    __vk_DestroyPipeline(device, p, nullptr);
}

// Row 1 (two very large shaders): matched by the sizes, and neither shader
// is cut short.
TEST_F(InertRows, LargeShaderRowMatchesAndKeepsBothShaders) {
    const std::vector<uint32_t> vw = padTo(icdtest::glslToSpirv(kVertex, "vert"), 100036);
    const std::vector<uint32_t> fw =
        padTo(icdtest::glslToSpirv("#version 450\nlayout(location = 0) in vec3 dir;\n"
                                   "layout(location = 0) out vec4 color;\n"
                                   "void main() { color = vec4(dir, 1.0); }\n",
                                   "frag"),
              104852);
    ASSERT_EQ(vw.size() * 4, 100036u);
    ASSERT_EQ(fw.size() * 4, 104852u);
    const VkShaderModule vs = shader(vw), fs = shader(fw);
    const VkPipeline p = pipeline(vs, fs);
    ASSERT_NE(p, VK_NULL_HANDLE);
    const varno5_tweak_row *copy = rowCopy(p);
    ASSERT_NE(copy, nullptr) << "row 1 must match this pipeline";
    EXPECT_EQ(copy->id, 1u);
    EXPECT_EQ(copy->tweak, default_tweak);
    EXPECT_EQ(code(vs), vw);
    EXPECT_EQ(code(fs), fw);
    // A size four bytes off matches no row.
    const VkShaderModule other = shader(padTo(icdtest::glslToSpirv(kVertex, "vert"), 100040));
    const VkPipeline q = pipeline(other, fs);
    EXPECT_EQ(rowCopy(q), nullptr);
    __vk_DestroyPipeline(device, q, nullptr);
    __vk_DestroyPipeline(device, p, nullptr);
}

// Row 26 (the fract precision case, a compute row whose tweak sets only a
// compile flag): a compute pipeline built to fit it is matched through
// real creation, and the back end compiles its stage with the flag; one
// four bytes larger is not matched and compiles without it.
TEST_F(InertRows, CompileFlagRowReachesTheBackEndThroughCreation) {
    ASSERT_EQ(dev()->row3d->chipModel, 0x8000u) << "the row is for the SoC's 3D core";
    const VkDescriptorSetLayoutBinding b[2] = {
        {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    VkDescriptorSetLayoutCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    sci.bindingCount = 2;
    sci.pBindings = b;
    VkDescriptorSetLayout buffers = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateDescriptorSetLayout(device, &sci, nullptr, &buffers), VK_SUCCESS);
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &buffers;
    VkPipelineLayout computeLayout = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, &computeLayout), VK_SUCCESS);
    const std::vector<uint32_t> words = icdtest::glslToSpirv(icdtest::kFractCompute, "comp");
    struct Case {
        size_t bytes;
        bool matched;
    };
    for (const Case c :
         {Case{icdtest::kFractMatchedBytes, true}, Case{icdtest::kFractMatchedBytes + 4, false}}) {
        SCOPED_TRACE(c.bytes);
        const VkShaderModule m = shader(padTo(words, c.bytes));
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = m;
        ci.stage.pName = "main";
        ci.layout = computeLayout;
        const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateComputePipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &p),
                  VK_SUCCESS);
        const varno5_tweak_row *copy = rowCopy(p);
        EXPECT_EQ(copy != nullptr && copy->id == 26, c.matched);
        ASSERT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), compiles + 1);
        tscCOMPILE_PARAMS cp{};
        ASSERT_EQ(tsc_pipe_testctl_compile(compiles, &cp, nullptr, nullptr), 0);
        EXPECT_EQ((cp.options & icdtest::kFractCompileFlag) != 0, c.matched);
        EXPECT_EQ(code(m), padTo(words, c.bytes)) << "the module keeps its words";
        __vk_DestroyPipeline(device, p, nullptr);
    }
    __vk_DestroyPipelineLayout(device, computeLayout, nullptr);
    __vk_DestroyDescriptorSetLayout(device, buffers, nullptr);
}

// Row 20 (an occlusion query case whose mark hook would double the
// counts): a four-sample pipeline of a 396-byte vertex and a 500-byte
// fragment shader of the case's shape is matched, and its row copy keeps
// the default mark hook; the shaders stay as given.
TEST_F(InertRows, OcclusionRowMatchesAndKeepsTheDefaultMark) {
    const std::vector<uint32_t> vw =
        padTo(icdtest::glslToSpirv("#version 450\nvoid main() {}\n", "vert"), 396);
    const std::vector<uint32_t> fw =
        padTo(icdtest::glslToSpirv("#version 450\nlayout(location = 0) out vec4 c;\n"
                                   "layout(location = 1) out vec4 d;\n"
                                   "void main() { c = vec4(0.1, 0.2, 0.3, 0.4); d = vec4(0.5); }\n",
                                   "frag"),
              500);
    const VkShaderModule vs = shader(vw), fs = shader(fw);
    const VkPipeline p = pipeline(vs, fs, VK_SAMPLE_COUNT_4_BIT);
    ASSERT_NE(p, VK_NULL_HANDLE);
    const varno5_tweak_row *copy = rowCopy(p);
    ASSERT_NE(copy, nullptr) << "row 20 must match this pipeline";
    EXPECT_EQ(copy->id, 20u);
    EXPECT_EQ(copy->mark, default_mark);
    EXPECT_EQ(code(vs), vw);
    EXPECT_EQ(code(fs), fw);
    // The same pipeline single-sampled is no case.
    const VkPipeline q = pipeline(vs, fs);
    EXPECT_EQ(rowCopy(q), nullptr);
    __vk_DestroyPipeline(device, q, nullptr);
    __vk_DestroyPipeline(device, p, nullptr);
}

// A fragment shader that fetches one sample and compares it with two
// values (the shape of the multisample fetch-and-compare cases).
const char *kFetchCompare = "#version 450\nlayout(binding = 0) uniform sampler2DMS tex;\n"
                            "layout(location = 0) out vec4 o;\n"
                            "void main() {\n"
                            "    vec4 a = texelFetch(tex, ivec2(gl_FragCoord.xy), gl_SampleID);\n"
                            "    bool x = all(equal(a, vec4(0.25)));\n"
                            "    bool y = all(equal(a, vec4(0.75, 0.5, 0.5, 0.5)));\n"
                            "    o = vec4(float(x || y));\n"
                            "}\n";

// Row 2 (a multisample fetch-and-compare case whose tweak would invert the
// fragment shader's comparisons): a single-sample pipeline of a 396-byte
// vertex shader and a fragment shader of the case's shape is matched, keeps
// the default tweak and both shaders byte for byte.
TEST_F(InertRows, CompareRowMatchesAndKeepsItsComparisons) {
    const std::vector<uint32_t> vw =
        padTo(icdtest::glslToSpirv("#version 450\nvoid main() {}\n", "vert"), 396);
    const std::vector<uint32_t> fw = icdtest::glslToSpirv(kFetchCompare, "frag");
    const VkShaderModule vs = shader(vw), fs = shader(fw);
    const VkPipeline p = pipeline(vs, fs);
    ASSERT_NE(p, VK_NULL_HANDLE);
    const varno5_tweak_row *copy = rowCopy(p);
    ASSERT_NE(copy, nullptr) << "row 2 must match this pipeline";
    EXPECT_EQ(copy->id, 2u);
    EXPECT_EQ(copy->tweak, default_tweak);
    EXPECT_EQ(code(vs), vw);
    EXPECT_EQ(code(fs), fw);
    __vk_DestroyPipeline(device, p, nullptr);
}

// Row 3 (a 128-bit multisample case whose copy hook would write the
// read-back on the CPU): a four-sample pipeline of the case's sizes over a
// render pass of one RGBA32 attachment is matched and keeps the default
// copy hook, which leaves every transfer to the GPU.
TEST_F(InertRows, MultisampleCopyRowMatchesAndKeepsTheGpuCopy) {
    VkAttachmentDescription att{};
    att.format = VK_FORMAT_R32G32B32A32_SFLOAT;
    att.samples = VK_SAMPLE_COUNT_4_BIT;
    att.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &ref;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &att;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    VkRenderPass rgba32 = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateRenderPass(device, &rci, nullptr, &rgba32), VK_SUCCESS);
    const std::vector<uint32_t> vw =
        padTo(icdtest::glslToSpirv("#version 450\nvoid main() {}\n", "vert"), 752);
    const std::vector<uint32_t> fw = padTo(icdtest::glslToSpirv(kFetchCompare, "frag"), 1300);
    const VkShaderModule vs = shader(vw), fs = shader(fw);
    const VkPipeline p = pipeline(vs, fs, VK_SAMPLE_COUNT_4_BIT, rgba32);
    ASSERT_NE(p, VK_NULL_HANDLE);
    const varno5_tweak_row *copy = rowCopy(p);
    ASSERT_NE(copy, nullptr) << "row 3 must match this pipeline";
    EXPECT_EQ(copy->id, 3u);
    EXPECT_EQ(copy->copy, default_copy);
    EXPECT_EQ(code(fs), fw);
    __vk_DestroyPipeline(device, p, nullptr);
    __vk_DestroyRenderPass(device, rgba32, nullptr);
}

} // namespace
