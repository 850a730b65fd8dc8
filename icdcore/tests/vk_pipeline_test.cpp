// Shader modules (SPIR-V made by glslangValidator, judged by spirv-val),
// pipeline layouts, and the core's part of graphics and compute pipeline
// creation around a stand-in chip layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vk_alloc_failure.h"
#include "vk_chip_table.h"
#include "vk_device_fixture.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vk_shader_module.h"

namespace {

using icdtest::DeviceTest;
using Words = std::vector<uint32_t>;

// The process id keeps test processes running side by side out of each other's files. Within one
// process the same name gives the same path, so the helpers below delete their files after use.
std::string tempPath(const std::string &name) {
    return ::testing::TempDir() + "pipe" + std::to_string(getpid()) + "_" + name;
}

/* SPIR-V of a GLSL source, compiled by glslangValidator (a missing tool
 * fails the test). */
Words compile(const std::string &stage, const std::string &source) {
    // glslangValidator takes the shader stage from the file extension, so stage "comp" writes
    // s.comp and reads back comp.spv.
    const std::string src = tempPath("s." + stage), out = tempPath(stage + ".spv");
    // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
    // closes the file before the tool opens it.
    std::ofstream(src) << source;
    const std::string cmd = "glslangValidator -V -o " + out + " " + src + " > /dev/null";
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void. After a failure the code goes on and returns whatever could be read, which is an empty
    // vector if there is no output file.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "glslangValidator must be installed";
    std::ifstream in(out, std::ios::binary);
    // The streambuf iterator reads raw bytes; a formatted istream_iterator would skip bytes that
    // look like whitespace.
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    std::remove(src.c_str());
    std::remove(out.c_str());
    // The division rounds down, so a tail of one to three bytes would be dropped and the copy
    // below stays within the bytes read.
    Words w(bytes.size() / 4);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!w.empty())
        std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

/* spirv-val's verdict on a byte string (true: valid). */
bool spirvValAccepts(const void *bytes, size_t size) {
    // The bytes go through a file unchanged, so a length that is no multiple of four reaches the
    // validator as it is.
    const std::string path = tempPath("val.spv");
    std::ofstream(path, std::ios::binary).write(static_cast<const char *>(bytes), size);
    // The verdict is the exit status alone; both output streams are discarded, since rejections
    // are expected in the malformed cases.
    const int rc =
        std::system(("spirv-val --target-env vulkan1.3 " + path + " > /dev/null 2>&1").c_str());
    std::remove(path.c_str());
    // std::system gives -1 if no child process could be started, and the shell exits with 127 if
    // it can't find the command. Without these two checks a missing tool would pass for a
    // rejection, and the malformed cases would succeed without having been validated.
    EXPECT_NE(rc, -1);
    EXPECT_NE(WEXITSTATUS(rc), 127) << "spirv-val must be installed";
    return rc == 0;
}

const char *kCompute = "#version 450\nlayout(local_size_x = 8) in;\n"
                       "layout(std430, binding = 0) buffer B { uint v[]; } b;\n"
                       "void main() { b.v[gl_GlobalInvocationID.x] *= 2u; }\n";
const char *kFragment = "#version 450\nlayout(location = 0) in vec4 c;\n"
                        "layout(location = 0) out vec4 o;\nvoid main() { o = c; }\n";

// Creates modules from arbitrary bytes. The tests then look behind the handle at the module's own
// copy of the code and at its decoded form, which is null when the words could not be decoded.
class ShaderModuleTest : public DeviceTest {
  protected:
    // The size is in bytes, as in the Vulkan structure, so callers with words multiply by 4 and a
    // test can pass a length that ends inside a word.
    VkResult create(const void *code, size_t size, VkShaderModule *out) {
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        ci.codeSize = size;
        ci.pCode = static_cast<const uint32_t *>(code);
        return __vk_CreateShaderModule(device, &ci, nullptr, out);
    }
};

TEST_F(ShaderModuleTest, GlslangOutputDecodesWithItsEntryPoint) {
    const struct {
        const char *stage;
        const char *source;
        // In SPIR-V, 5 is GLCompute and 4 is Fragment.
        uint32_t model; // SPIR-V ExecutionModel
    } cases[] = {{"comp", kCompute, 5}, {"frag", kFragment, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stage);
        const Words spv = compile(c.stage, c.source);
        // The SPIR-V header is five words long. This must hold before spv[1] and spv[3] are read
        // below.
        ASSERT_GE(spv.size(), 5u);
        VkShaderModule m;
        ASSERT_EQ(create(spv.data(), spv.size() * 4, &m), VK_SUCCESS);
        const __vkShaderModule *sm = __vk_FromHandle<__vkShaderModule>(m);
        EXPECT_EQ(sm->codeSize, spv.size() * 4);
        // A different address with equal bytes shows that the module holds its own copy and does
        // not rely on the caller's array after creation.
        EXPECT_NE(sm->code, spv.data());
        EXPECT_EQ(std::memcmp(sm->code, spv.data(), spv.size() * 4), 0);
        ASSERT_NE(sm->decoded, nullptr);
        // Header word 3 is the id bound, one more than the largest id allowed, and word 1 is the
        // version.
        EXPECT_EQ(sm->decoded->bound, spv[3]);
        EXPECT_EQ(sm->decoded->version, spv[1]);
        ASSERT_EQ(sm->decoded->entryPointCount, 1u);
        EXPECT_STREQ(sm->decoded->entryPoints[0].name, "main");
        EXPECT_EQ(sm->decoded->entryPoints[0].executionModel, c.model);
        __vk_DestroyShaderModule(device, m, nullptr);
    }
    // Vulkan allows destroying a null handle; the call must do nothing.
    __vk_DestroyShaderModule(device, VK_NULL_HANDLE, nullptr);
}

TEST_F(ShaderModuleTest, MalformedWordsDoNotDecodeAndSpirvValAgrees) {
    const Words spv = compile("comp", kCompute);
    ASSERT_GE(spv.size(), 8u);
    // The unchanged module has to be valid first, so that each rejection below comes from the one
    // change made to it.
    ASSERT_TRUE(spirvValAccepts(spv.data(), spv.size() * 4));
    // Position of the OpEntryPoint instruction and of the last instruction.
    size_t entry = 0, last = 0;
    // Walks the instructions after the five header words. The first word of each holds its length
    // in words in the high half and the opcode in the low half: 0x0005000F is an opcode 15 of five
    // words, so the next instruction starts five words on.
    for (size_t pos = 5; pos < spv.size(); pos += spv[pos] >> 16) {
        // A length of zero would keep the walk on the same word for ever.
        ASSERT_NE(spv[pos] >> 16, 0u);
        // Opcode 15 is OpEntryPoint. Zero can stand for "not found yet" because no instruction
        // starts before word 5.
        if ((spv[pos] & 0xFFFF) == 15 && entry == 0)
            entry = pos;
        last = pos;
    }
    ASSERT_NE(entry, 0u);
    struct Case {
        const char *name;
        Words words;
        size_t bytes; // 0: all words
    };
    std::vector<Case> cases;
    // Works on a fresh copy each time, so the cases don't build on one another; exactly one word
    // differs from the valid module.
    auto mutate = [&](const char *name, size_t at, uint32_t value) {
        Words w = spv;
        w[at] = value;
        cases.push_back({name, w, 0});
    };
    // The real magic number is 0x07230203; this is the same number with its bytes reversed, while
    // the words after it keep their order.
    mutate("bad magic", 0, 0x03022307u);
    // The major version sits in bits 16 to 23 and the minor in bits 8 to 15, so 0x00020000 reads
    // as 2.0.
    mutate("version 2.0", 1, 0x00020000u);
    mutate("bound 0", 3, 0);
    // Clears only the high half: the opcode stays OpEntryPoint, but its length no longer leads to
    // a next instruction.
    mutate("word count 0", entry, spv[entry] & 0xFFFFu);
    // Keeps the opcode and claims 255 words, which runs past the end of the array. A decoder has
    // to compare the length with the words left before it reads operands.
    mutate("last instruction past the end", last, (spv[last] & 0xFFFFu) | (0xFFu << 16));
    // The operands of OpEntryPoint are the execution model, the function id and the name, so entry
    // + 2 is the id. Valid ids are below the bound in word 3, and bound + 5 is not.
    mutate("entry point id past the bound", entry + 2, spv[3] + 5);
    {
        // The entry point's name without its terminating zero.
        Words w(spv.begin(), spv.begin() + entry + 4);
        // The module now ends after four words of this instruction: opcode, model, id and one word
        // of name. The length is set to 4 to match, so the instruction fits the array and the
        // missing terminator is what a decoder meets.
        w[entry] = (w[entry] & 0xFFFFu) | (4u << 16);
        // SPIR-V packs characters from the low byte up: 0x6D, 0x61, 0x69, 0x6E are m, a, i, n. All
        // four bytes are used, so the terminating zero would have to be in a following word, and
        // there is none.
        w[entry + 3] = 0x6E69616Du; // "main" with no zero in the word
        cases.push_back({"unterminated name", w, 0});
    }
    // The words themselves are valid; only the byte length is wrong, ending two bytes into the
    // last word.
    cases.push_back({"not a multiple of four bytes", spv, spv.size() * 4 - 2});
    // Four words are one short of the header, so even the fixed fields are incomplete.
    cases.push_back({"header cut short", Words(spv.begin(), spv.begin() + 4), 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t bytes = c.bytes != 0 ? c.bytes : c.words.size() * 4;
        VkShaderModule m;
        ASSERT_EQ(create(c.words.data(), bytes, &m), VK_SUCCESS) << "created all the same";
        // The result code does not tell a malformed module from a good one. The null decoded
        // pointer does, so code that uses a module must check it.
        EXPECT_EQ(__vk_FromHandle<__vkShaderModule>(m)->decoded, nullptr);
        __vk_DestroyShaderModule(device, m, nullptr);
        EXPECT_FALSE(spirvValAccepts(c.words.data(), bytes)) << "spirv-val rejects it too";
    }
}

TEST_F(ShaderModuleTest, AllocationFailureLeavesNothing) {
    const Words spv = compile("frag", kFragment);
    // Fails the first allocation of a creation, then the second. The second round is the one that
    // shows the first allocation being given back.
    for (int64_t n = 1; n <= 2; ++n) {
        const int64_t before = alloc.live;
        // The call count restarts here so that failAt counts from this creation and not from
        // earlier allocations of the fixture.
        alloc.calls = 0;
        alloc.failAt = n;
        // A non-null start value makes the check below meaningful: the failing call itself has to
        // write the null handle.
        VkShaderModule m = reinterpret_cast<VkShaderModule>(0x1);
        EXPECT_EQ(create(spv.data(), spv.size() * 4, &m), VK_ERROR_OUT_OF_HOST_MEMORY);
        alloc.failAt = 0;
        EXPECT_EQ(m, VK_NULL_HANDLE);
        EXPECT_EQ(alloc.live, before);
    }
}

class PipelineLayoutTest : public DeviceTest {};

TEST_F(PipelineLayoutTest, SetsAreCopiedWithDynamicIndicesAndOutliveTheirLayouts) {
    // Made-up handles: the test compares their values and has no sampler objects behind them.
    const VkSampler imm[2] = {reinterpret_cast<VkSampler>(0x51), reinterpret_cast<VkSampler>(0x52)};
    const VkDescriptorSetLayoutBinding b0[2] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2, VK_SHADER_STAGE_ALL, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, VK_SHADER_STAGE_ALL, imm}};
    const VkDescriptorSetLayoutBinding b1[1] = {
        {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 3, VK_SHADER_STAGE_ALL, nullptr}};
    VkDescriptorSetLayout sl[3];
    // Sets 1 and 2 use the same bindings but separate layout objects, so the running dynamic index
    // has to advance for each set and not for each distinct content.
    const VkDescriptorSetLayoutBinding *bs[3] = {b0, b1, b1};
    const uint32_t counts[3] = {2, 1, 1};
    for (int i = 0; i < 3; ++i) {
        VkDescriptorSetLayoutCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        ci.bindingCount = counts[i];
        ci.pBindings = bs[i];
        ASSERT_EQ(__vk_CreateDescriptorSetLayout(device, &ci, nullptr, &sl[i]), VK_SUCCESS);
    }
    const VkPushConstantRange ranges[2] = {{VK_SHADER_STAGE_VERTEX_BIT, 0, 16},
                                           {VK_SHADER_STAGE_FRAGMENT_BIT, 16, 32}};
    VkPipelineLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    ci.setLayoutCount = 3;
    ci.pSetLayouts = sl;
    ci.pushConstantRangeCount = 2;
    ci.pPushConstantRanges = ranges;
    VkPipelineLayout pl;
    ASSERT_EQ(__vk_CreatePipelineLayout(device, &ci, nullptr, &pl), VK_SUCCESS);
    // The set layouts go before the pipeline layout is inspected, so whatever is read below has to
    // be in the pipeline layout's own memory.
    for (VkDescriptorSetLayout l : sl)
        __vk_DestroyDescriptorSetLayout(device, l, nullptr);

    const __vkPipelineLayout *p = __vk_FromHandle<__vkPipelineLayout>(pl);
    ASSERT_EQ(p->setLayoutCount, 3u);
    // Each entry is the number of dynamic descriptors in the sets before it. Set 0 has 2 and sets
    // 1 and 2 have 3 each, which gives starts of 0, 2 and 5 and a total of 8. The two combined
    // image samplers in set 0 are not dynamic and don't count.
    EXPECT_EQ(p->dynamicOffsets[0], 0u);
    EXPECT_EQ(p->dynamicOffsets[1], 2u);
    EXPECT_EQ(p->dynamicOffsets[2], 5u);
    EXPECT_EQ(p->dynamicCount, 8u);
    // The source handle is kept as a value only; its layout has been destroyed, so it may be
    // compared but not followed.
    EXPECT_EQ(p->sets[0].source, sl[0]);
    EXPECT_EQ(p->sets[0].layout.bindingCount, 2u);
    EXPECT_EQ(p->sets[0].layout.bindings[1].offset.x, 64);
    // The copies stay readable after the set layouts are gone.
    ASSERT_NE(p->sets[0].layout.bindings[1].immutableSamplers, nullptr);
    EXPECT_EQ(p->sets[0].layout.bindings[1].immutableSamplers[1], imm[1]);
    EXPECT_EQ(p->pushConstantRangeCount, 2u);
    EXPECT_EQ(p->pushConstantRanges[1].size, 32u);
    __vk_DestroyPipelineLayout(device, pl, nullptr);
    __vk_DestroyPipelineLayout(device, VK_NULL_HANDLE, nullptr);
}

TEST_F(PipelineLayoutTest, AllocationFailuresLeaveNothingBehind) {
    const VkSampler imm[1] = {reinterpret_cast<VkSampler>(0x51)};
    const VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_ALL,
                                         imm};
    VkDescriptorSetLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    lci.bindingCount = 1;
    lci.pBindings = &b;
    VkDescriptorSetLayout sl;
    ASSERT_EQ(__vk_CreateDescriptorSetLayout(device, &lci, nullptr, &sl), VK_SUCCESS);
    // The same layout may fill several sets; each place still needs its own copy.
    const VkDescriptorSetLayout sets[2] = {sl, sl};
    const VkPushConstantRange range{VK_SHADER_STAGE_ALL, 0, 4};
    VkPipelineLayoutCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    ci.setLayoutCount = 2;
    ci.pSetLayouts = sets;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &range;
    VkPipelineLayout pl = VK_NULL_HANDLE;
    icdtest::expectCleanAllocationFailures(
        alloc, 30,
        [&] {
            // Starts from a non-null value on each attempt, so that a failure has to write the
            // null handle itself.
            pl = reinterpret_cast<VkPipelineLayout>(0x1);
            const VkResult r = __vk_CreatePipelineLayout(device, &ci, nullptr, &pl);
            if (r != VK_SUCCESS) {
                EXPECT_EQ(pl, VK_NULL_HANDLE);
            }
            return r;
        },
        [&](bool) { __vk_DestroyPipelineLayout(device, pl, nullptr); });
    __vk_DestroyDescriptorSetLayout(device, sl, nullptr);
}

/* A stand-in chip layer: records what the core handed over, clears
 * compile-required when told every stage was cached, fails when told. */
struct FakeChip {
    int creates = 0, destroys = 0;
    bool cached = false;
    VkResult fail = VK_SUCCESS;
    __vkPipeline seen{};
};
// The chip table takes plain function pointers, so the fakes share their state with the tests
// through this global. SetUp resets it for each test.
FakeChip gChip;

VkResult fakeGraphics(__vkDevice *, const VkGraphicsPipelineCreateInfo *, __vkPipeline *p) {
    ++gChip.creates;
    // A shallow copy of the pipeline as the core passed it in, taken before compileRequired is
    // touched. Its pointers still belong to the pipeline and are valid only as long as that is.
    gChip.seen = *p;
    // A failure comes before the cache flag, so a failing create leaves the pipeline as the core
    // set it up.
    if (gChip.fail != VK_SUCCESS)
        return gChip.fail;
    // The core hands the pipeline over with compileRequired set. Clearing it reports that every
    // stage came from the cache, which decides both the cache-hit bit in the feedback and the
    // fail-on-compile-required result.
    if (gChip.cached)
        p->compileRequired = 0;
    return VK_SUCCESS;
}
VkResult fakeCompute(__vkDevice *, const VkComputePipelineCreateInfo *, __vkPipeline *p) {
    ++gChip.creates;
    if (gChip.fail != VK_SUCCESS)
        return gChip.fail;
    if (gChip.cached)
        p->compileRequired = 0;
    return VK_SUCCESS;
}
// Counts only the calls that reach the chip layer; null handles and pipelines whose chip part was
// never made must not show up here.
void fakeDestroy(__vkDevice *, __vkPipeline *) {
    ++gChip.destroys;
}

// Runs the real core entry points with the three fakes in the device's chip table, so a test
// steers the chip layer through gChip and then reads the pipeline structure behind the handle.
class PipelineTest : public DeviceTest {
  protected:
    void SetUp() override {
        // The base class comes first because the table is reached through dev().
        DeviceTest::SetUp();
        gChip = FakeChip{};
        dev()->chipTable->createGraphicsPipeline = fakeGraphics;
        dev()->chipTable->createComputePipeline = fakeCompute;
        dev()->chipTable->destroyPipeline = fakeDestroy;
    }
    void TearDown() override {
        // The entries are cleared while the device still exists; the base class teardown follows.
        dev()->chipTable->createGraphicsPipeline = nullptr;
        dev()->chipTable->createComputePipeline = nullptr;
        dev()->chipTable->destroyPipeline = nullptr;
        DeviceTest::TearDown();
    }

    // A render pass with a colour attachment and, in subpass 1, a depth one.
    VkRenderPass renderPass(VkFormat depthFormat) {
        VkAttachmentDescription att[2] = {};
        att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
        att[1].format = depthFormat;
        att[0].samples = att[1].samples = VK_SAMPLE_COUNT_1_BIT;
        const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sp[2] = {};
        // Both subpasses share the colour attachment and only subpass 1 refers to the depth one,
        // so a pipeline sees the depth format only if the core looks up the right subpass.
        sp[0].colorAttachmentCount = sp[1].colorAttachmentCount = 1;
        sp[0].pColorAttachments = sp[1].pColorAttachments = &colour;
        sp[1].pDepthStencilAttachment = &depth;
        VkRenderPassCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        ci.attachmentCount = 2;
        ci.pAttachments = att;
        ci.subpassCount = 2;
        ci.pSubpasses = sp;
        VkRenderPass rp = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateRenderPass(device, &ci, nullptr, &rp), VK_SUCCESS);
        return rp;
    }
};

/* The state blocks of one graphics create info. */
struct GraphicsState {
    VkPipelineInputAssemblyStateCreateInfo ia{};
    VkPipelineRasterizationStateCreateInfo rs{};
    VkPipelineMultisampleStateCreateInfo ms{};
    VkPipelineViewportStateCreateInfo vp{};
    VkPipelineDepthStencilStateCreateInfo ds{};
    VkPipelineColorBlendStateCreateInfo cb{};
    VkPipelineColorBlendAttachmentState blend[2]{};
    VkPipelineDynamicStateCreateInfo dyn{};
    VkPipelineTessellationStateCreateInfo ts{};
    VkPipelineVertexInputStateCreateInfo vi{};
    VkPipelineVertexInputDivisorStateCreateInfoEXT div{};
    // The two divisors differ, so a test can tell the second entry from the first.
    VkVertexInputBindingDivisorDescriptionEXT divisors[2]{{0, 3}, {1, 7}};
    VkRect2D scissor{{1, 2}, {30, 40}};
    VkViewport viewport{0, 0, 640, 480, 0, 1};
    std::vector<VkDynamicState> dynamic;
    uint32_t sampleMask = ~0u;
    VkGraphicsPipelineCreateInfo ci{};

    // Fills in defaults that differ from zero, so that a field the core forgets to copy shows.
    // Several blocks point at members of this same object, so it must be used in place: a copy
    // would still point into the original.
    GraphicsState() {
        ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        ia.primitiveRestartEnable = VK_TRUE;
        rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        rs.cullMode = VK_CULL_MODE_BACK_BIT;
        rs.frontFace = VK_FRONT_FACE_CLOCKWISE;
        rs.depthBiasEnable = VK_TRUE;
        ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        ms.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
        ms.alphaToCoverageEnable = VK_TRUE;
        ms.pSampleMask = &sampleMask;
        vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        vp.viewportCount = vp.scissorCount = 1;
        vp.pViewports = &viewport;
        vp.pScissors = &scissor;
        ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        ds.depthTestEnable = VK_TRUE;
        ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
        blend[1].blendEnable = VK_TRUE;
        blend[1].colorWriteMask = 0xF;
        cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        cb.attachmentCount = 2;
        cb.pAttachments = blend;
        dyn.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        ts.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
        ts.patchControlPoints = 3;
        div.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT;
        div.vertexBindingDivisorCount = 2;
        div.pVertexBindingDivisors = divisors;
        vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        vi.pNext = &div;
        ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    }
    // Links the blocks together just before use. Tests change the public members first, then call
    // this; the returned reference and the pointers in it are valid only while this object lives.
    const VkGraphicsPipelineCreateInfo &info() {
        ci.pInputAssemblyState = &ia;
        ci.pRasterizationState = &rs;
        ci.pMultisampleState = &ms;
        ci.pViewportState = &vp;
        ci.pDepthStencilState = &ds;
        ci.pColorBlendState = &cb;
        ci.pTessellationState = &ts;
        ci.pVertexInputState = &vi;
        // Taken here and not in the constructor because tests assign the vector afterwards.
        // Changing the vector after this call would leave the count and pointer stale.
        dyn.dynamicStateCount = static_cast<uint32_t>(dynamic.size());
        dyn.pDynamicStates = dynamic.data();
        ci.pDynamicState = &dyn;
        return ci;
    }
};

TEST_F(PipelineTest, GraphicsCopiesTheStateTheChipLayerReads) {
    VkRenderPass rp = renderPass(VK_FORMAT_D24_UNORM_S8_UINT);
    GraphicsState g;
    g.ci.renderPass = rp;
    g.ci.subpass = 1;
    // A core state, two states from the extended enum range and a value that is no known state.
    g.dynamic = {VK_DYNAMIC_STATE_LINE_WIDTH, VK_DYNAMIC_STATE_STENCIL_OP,
                 VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE, static_cast<VkDynamicState>(12345)};
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.info(), nullptr, &p),
              VK_SUCCESS);
    ASSERT_NE(p, VK_NULL_HANDLE);
    const __vkPipeline *pl = __vk_FromHandle<__vkPipeline>(p);
    EXPECT_EQ(pl->kind, __VK_PIPELINE_KIND_GRAPHICS);
    // LINE_WIDTH has the value 2 and gives bit 2, 0x4. The other two have enum values far too
    // large to shift by, so they are mapped to bits of their own, 0x100000 and 0x800000. The
    // unknown value adds no bit and does not fail the creation.
    EXPECT_EQ(pl->dynamicStateMask, 0x4u | 0x100000u | 0x800000u);
    EXPECT_EQ(pl->topology, uint32_t(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP));
    // The create info's value is copied even though primitive restart is among the dynamic states.
    EXPECT_EQ(pl->primitiveRestartEnable, 1u);
    EXPECT_EQ(pl->multisampled, 1u);
    EXPECT_EQ(pl->alphaToCoverageEnable, 1u);
    EXPECT_EQ(pl->sampleMaskPresent, 1u);
    EXPECT_EQ(pl->scissorCount, 1u);
    EXPECT_EQ(pl->scissors[0].extent.height, 40u);
    EXPECT_EQ(pl->viewportCount, 1u);
    EXPECT_EQ(pl->viewports[0].width, 640.0f);
    EXPECT_EQ(pl->nothingDrawn, 0u);
    EXPECT_EQ(pl->cullMode, uint32_t(VK_CULL_MODE_BACK_BIT));
    EXPECT_EQ(pl->depthBiasEnable, 1u);
    EXPECT_EQ(pl->depthStencil.depthCompareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
    // Subpass 1 uses the D24S8 attachment, whose format has a depth part.
    EXPECT_EQ(pl->hasDepth, 1u);
    ASSERT_EQ(pl->blendAttachmentCount, 2u);
    EXPECT_NE(pl->blendAttachments, g.blend) << "an owned copy";
    EXPECT_EQ(pl->blendAttachments[1].colorWriteMask, 0xFu);
    ASSERT_EQ(pl->divisorCount, 2u);
    EXPECT_EQ(pl->divisors[1].divisor, 7u);
    EXPECT_EQ(pl->patchControlPoints, 3u);
    // The fake has not reported a cache hit, so the value set by the core remains.
    EXPECT_EQ(pl->compileRequired, 1u);
    EXPECT_EQ(pl->renderPass, rp);
    EXPECT_EQ(pl->subpass, 1u);
    // With a render pass the attachments come from there, and no rendering info is made up.
    EXPECT_EQ(pl->rendering, nullptr);
    __vk_DestroyPipeline(device, p, nullptr);
    EXPECT_EQ(gChip.destroys, 1);
    // A null handle must return before the chip layer is called, so the count stays at 1.
    __vk_DestroyPipeline(device, VK_NULL_HANDLE, nullptr);
    EXPECT_EQ(gChip.destroys, 1);
    __vk_DestroyRenderPass(device, rp, nullptr);
}

TEST_F(PipelineTest, NothingDrawnAndDynamicStatesDecideWhatIsCopied) {
    VkRenderPass rp = renderPass(VK_FORMAT_S8_UINT);
    struct Case {
        const char *name;
        VkBool32 discard;
        VkCullModeFlags cull;
        std::vector<VkDynamicState> dynamic;
        // The expected values follow the fields checked below. A static discard or static culling
        // of both faces sets nothingDrawn and leaves viewports, scissors, blend attachments and
        // multisampling at zero. If that state is dynamic, drawing may still happen, so everything
        // is copied: 1 viewport, 1 scissor, 2 blend attachments.
        uint32_t nothingDrawn, viewports, scissors, blends, multisampled, discardKept;
    } cases[] = {
        {"drawn", VK_FALSE, VK_CULL_MODE_NONE, {}, 0, 1, 1, 2, 1, 0},
        {"discard", VK_TRUE, VK_CULL_MODE_NONE, {}, 1, 0, 0, 0, 0, 1},
        {"both faces culled", VK_FALSE, VK_CULL_MODE_FRONT_AND_BACK, {}, 1, 0, 0, 0, 0, 0},
        {"discard but dynamic",
         VK_TRUE,
         VK_CULL_MODE_NONE,
         {VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE},
         0,
         1,
         1,
         2,
         1,
         0},
        {"culled but dynamic cull mode",
         VK_FALSE,
         VK_CULL_MODE_FRONT_AND_BACK,
         {VK_DYNAMIC_STATE_CULL_MODE},
         0,
         1,
         1,
         2,
         1,
         0},
        {"dynamic viewport and scissor",
         VK_FALSE,
         VK_CULL_MODE_NONE,
         {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT},
         0,
         0,
         0,
         2,
         1,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsState g;
        g.ci.renderPass = rp;
        g.ci.subpass = 1;
        g.rs.rasterizerDiscardEnable = c.discard;
        g.rs.cullMode = c.cull;
        g.dynamic = c.dynamic;
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.info(), nullptr, &p),
                  VK_SUCCESS);
        const __vkPipeline *pl = __vk_FromHandle<__vkPipeline>(p);
        EXPECT_EQ(pl->nothingDrawn, c.nothingDrawn);
        // Zero has two causes: nothing is drawn, or the viewport is dynamic. The last case has the
        // second cause and still copies its blend attachments.
        EXPECT_EQ(pl->viewportCount, c.viewports);
        EXPECT_EQ(pl->scissorCount, c.scissors);
        EXPECT_EQ(pl->blendAttachmentCount, c.blends);
        EXPECT_EQ(pl->multisampled, c.multisampled);
        // Kept only when discard is static: the "discard but dynamic" case passes VK_TRUE and
        // expects 0.
        EXPECT_EQ(pl->rasterizerDiscardEnable, c.discardKept);
        EXPECT_EQ(pl->hasDepth, 0u) << "a stencil-only attachment has no depth";
        __vk_DestroyPipeline(device, p, nullptr);
    }
    __vk_DestroyRenderPass(device, rp, nullptr);
}

TEST_F(PipelineTest, MoreViewportsOrScissorsThanThePipelineHoldsAreRefused) {
    // Both arrays have 17 elements, one over the limit of 16, so that even the refused counts
    // describe memory that exists.
    std::vector<VkViewport> viewports(17, VkViewport{0, 0, 8, 8, 0, 1});
    std::vector<VkRect2D> scissors(17, VkRect2D{{0, 0}, {8, 8}});
    for (int which = 0; which < 2; ++which) {
        GraphicsState g;
        // Only one count is too large in each round, which shows that viewports and scissors are
        // each checked.
        g.vp.viewportCount = which == 0 ? 17 : 16;
        g.vp.scissorCount = which == 1 ? 17 : 16;
        g.vp.pViewports = viewports.data();
        g.vp.pScissors = scissors.data();
        VkPipeline p = reinterpret_cast<VkPipeline>(0x1);
        EXPECT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.info(), nullptr, &p),
                  VK_ERROR_INITIALIZATION_FAILED)
            << which;
        EXPECT_EQ(p, VK_NULL_HANDLE);
    }
    EXPECT_EQ(gChip.creates, 0) << "refused before the chip layer sees it";
    GraphicsState g;
    // Exactly 16 of both is still accepted, so the limit is inclusive.
    g.vp.viewportCount = g.vp.scissorCount = 16;
    g.vp.pViewports = viewports.data();
    g.vp.pScissors = scissors.data();
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.info(), nullptr, &p),
              VK_SUCCESS);
    EXPECT_EQ(__vk_FromHandle<__vkPipeline>(p)->viewportCount, 16u);
    __vk_DestroyPipeline(device, p, nullptr);
}

TEST_F(PipelineTest, DynamicRenderingInfoIsCopiedAndOptional) {
    GraphicsState g;
    const VkFormat formats[2] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
    VkPipelineRenderingCreateInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    ri.colorAttachmentCount = 2;
    ri.pColorAttachmentFormats = formats;
    ri.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
    // The render pass stays null, which is how Vulkan marks a pipeline for dynamic rendering; the
    // formats then come from this chained structure.
    g.ci.pNext = &ri;
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.info(), nullptr, &p),
              VK_SUCCESS);
    const __vkPipeline *pl = __vk_FromHandle<__vkPipeline>(p);
    ASSERT_NE(pl->rendering, nullptr);
    EXPECT_EQ(pl->ownsRendering, 1u);
    // The chain pointer is cut in the copy, since what it pointed to belongs to the caller.
    EXPECT_EQ(pl->rendering->pNext, nullptr);
    ASSERT_EQ(pl->rendering->colorAttachmentCount, 2u);
    // The format array is copied along with the structure; copying the structure alone would leave
    // a pointer into the caller's memory.
    EXPECT_NE(pl->rendering->pColorAttachmentFormats, formats);
    EXPECT_EQ(pl->rendering->pColorAttachmentFormats[1], VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(pl->hasDepth, 1u);
    __vk_DestroyPipeline(device, p, nullptr);

    // Neither a render pass nor a rendering info: no attachments at all.
    g.ci.pNext = nullptr;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.info(), nullptr, &p),
              VK_SUCCESS);
    // The first pipeline is gone and p holds a new one, so the pointer has to be fetched again.
    pl = __vk_FromHandle<__vkPipeline>(p);
    // An empty rendering info stands in when the caller gives none, so code handling a pipeline
    // without a render pass finds a structure with zero attachments and not a null pointer.
    ASSERT_NE(pl->rendering, nullptr);
    EXPECT_EQ(pl->rendering->colorAttachmentCount, 0u);
    EXPECT_EQ(pl->hasDepth, 0u);
    __vk_DestroyPipeline(device, p, nullptr);
}

TEST_F(PipelineTest, ResultsFeedbackAndEarlyReturn) {
    // The create infos below are copies that still point into these objects, so the array has to
    // outlive every creation in this test.
    GraphicsState g[3];
    VkGraphicsPipelineCreateInfo ci[3];
    for (int i = 0; i < 3; ++i)
        ci[i] = g[i].info();
    VkPipeline p[3];

    // Creation feedback: valid, plus a cache hit when the chip layer found
    // every stage in the cache.
    for (bool cached : {false, true}) {
        gChip.cached = cached;
        // Starts with junk in both fields, so the core has to overwrite them and not merely add
        // bits.
        VkPipelineCreationFeedback fb{0xFFFF, 0xDEAD};
        VkPipelineCreationFeedbackCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO;
        fci.pPipelineCreationFeedback = &fb;
        ci[0].pNext = &fci;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, ci, nullptr, p),
                  VK_SUCCESS);
        // Bit 0 marks the feedback as valid and bit 1 is the application cache hit: 1 without a
        // hit, 3 with one.
        EXPECT_EQ(fb.flags, cached ? 3u : 1u);
        EXPECT_NE(fb.duration, 0xDEADu);
        __vk_DestroyPipeline(device, p[0], nullptr);
        // The feedback structures end with this loop pass; leaving them chained would give later
        // creations a dangling pointer.
        ci[0].pNext = nullptr;
    }

    // Fail-on-compile-required: a pipeline that needed compiling is not
    // handed out; one found in the cache is.
    for (bool cached : {false, true}) {
        gChip.cached = cached;
        gChip.destroys = 0;
        // Only index 1 carries the flag. Index 0 needs compiling just as much in the uncached
        // round, but is handed out all the same.
        ci[1].flags = VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;
        const VkResult r = __vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 2, ci, nullptr, p);
        EXPECT_EQ(r, cached ? VK_SUCCESS : VK_PIPELINE_COMPILE_REQUIRED);
        EXPECT_NE(p[0], VK_NULL_HANDLE);
        EXPECT_EQ(p[1] == VK_NULL_HANDLE, !cached);
        // Whether compiling was needed is known only after the chip layer has run, so its finished
        // part has to be destroyed again before the null handle is returned.
        EXPECT_EQ(gChip.destroys, cached ? 0 : 1) << "the chip part is released";
        __vk_DestroyPipeline(device, p[0], nullptr);
        __vk_DestroyPipeline(device, p[1], nullptr);
        ci[1].flags = 0;
    }
    gChip.cached = false;

    // Early return at index 1: index 0 is made, 1 and 2 are null.
    ci[1].flags = VK_PIPELINE_CREATE_EARLY_RETURN_ON_FAILURE_BIT;
    // Fills the handles with a non-null pattern, so that each null found afterwards was written by
    // the call.
    std::memset(p, 0x5A, sizeof p);
    gChip.creates = 0;
    EXPECT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 3, ci, nullptr, p),
              VK_PIPELINE_COMPILE_REQUIRED);
    EXPECT_NE(p[0], VK_NULL_HANDLE);
    EXPECT_EQ(p[1], VK_NULL_HANDLE);
    EXPECT_EQ(p[2], VK_NULL_HANDLE);
    EXPECT_EQ(gChip.creates, 1);
    __vk_DestroyPipeline(device, p[0], nullptr);
    ci[1].flags = 0;

    // A chip failure fails its pipeline only; the call returns it.
    gChip.fail = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // Reset so that the check below covers this failing creation alone. It differs from the
    // compile-required case: here the chip layer's create failed, so its destroy must not be
    // called.
    gChip.destroys = 0;
    EXPECT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, ci, nullptr, p),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(p[0], VK_NULL_HANDLE);
    EXPECT_EQ(gChip.destroys, 0) << "after a chip failure only the core's copies are freed";
    gChip.fail = VK_SUCCESS;
}

TEST_F(PipelineTest, ComputeFeedbackReachesTheFirstStageEntry) {
    VkComputePipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    // A made-up handle, compared by value after creation.
    ci.layout = reinterpret_cast<VkPipelineLayout>(0x77);
    // Two stage entries for a pipeline with a single stage: the first gets the same flags as the
    // whole pipeline, 3 for valid plus cache hit, and the second keeps its zero.
    VkPipelineCreationFeedback fb{}, stages[2]{};
    VkPipelineCreationFeedbackCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO;
    fci.pPipelineCreationFeedback = &fb;
    fci.pipelineStageCreationFeedbackCount = 2;
    fci.pPipelineStageCreationFeedbacks = stages;
    ci.pNext = &fci;
    gChip.cached = true;
    VkPipeline p;
    ASSERT_EQ(__vk_CreateComputePipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &p), VK_SUCCESS);
    const __vkPipeline *pl = __vk_FromHandle<__vkPipeline>(p);
    EXPECT_EQ(pl->kind, __VK_PIPELINE_KIND_COMPUTE);
    EXPECT_EQ(pl->layout, ci.layout);
    EXPECT_EQ(fb.flags, 3u);
    EXPECT_EQ(stages[0].flags, 3u);
    EXPECT_EQ(stages[1].flags, 0u);
    __vk_DestroyPipeline(device, p, nullptr);
}

TEST_F(PipelineTest, WithoutACompilerPipelinesFailWithNullHandles) {
    // With these entries null the core has nobody to pass the stages to, and must return an error
    // without calling through the null pointer.
    dev()->chipTable->createGraphicsPipeline = nullptr;
    dev()->chipTable->createComputePipeline = nullptr;
    GraphicsState g;
    VkPipeline p = reinterpret_cast<VkPipeline>(0x1);
    EXPECT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.info(), nullptr, &p),
              VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(p, VK_NULL_HANDLE);
    VkComputePipelineCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    // Set to non-null again, since the graphics call has just cleared it and the compute path has
    // to write its own null.
    p = reinterpret_cast<VkPipeline>(0x1);
    EXPECT_EQ(__vk_CreateComputePipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &p),
              VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(p, VK_NULL_HANDLE);
}

} // namespace
