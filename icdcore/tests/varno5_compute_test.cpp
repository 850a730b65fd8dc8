// Compute pipelines and dispatches of the chip layer: the records the
// back end is given (kept by the libTSC stand-in), the pipeline cache, the
// dispatch words decoded from the committed stream, and the dispatches the
// stand-in GPU's front end starts with the registers in force. Shaders are
// GLSL compiled by glslangValidator and checked by spirv-val.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "glsl_spirv.h"
#include "hw_stream.h"
#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "tsc_pipeline_testctl.h"
#include "varno5_chip.h"
#include "varno5_dispatch.h"
#include "varno5_pipeline.h"
#include "vk_buffer.h"
#include "vk_command_buffer.h"
#include "vk_descriptor.h"
#include "vk_device_fixture.h"
#include "vk_memory.h"
#include "vk_physical_device.h"
#include "vk_pipeline.h"
#include "vk_pipeline_cache.h"
#include "vk_shader_module.h"
#include "vocabulary_loads.h"

namespace {

using icdtest::glslToSpirv;
using Words = std::vector<uint32_t>;

/* The token of a front-end-to-pixel-engine semaphore and its stall. */
constexpr uint32_t kPixelEngineToken =
    HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE << HW_FE_SEMAPHORE_TARGET__SHIFT |
    HW_FE_SEMAPHORE_SOURCE_FRONT_END << HW_FE_SEMAPHORE_SOURCE__SHIFT;
/* The register a scripted compiler output names for the default uniform
 * block's address: one the vocabulary leaves to the compiler. */
constexpr uint32_t kUniformRegister = 0x0D00;

// An empty body reads no counts and no descriptors, so tests of the bare dispatch path use this
// shader with a layout that has no sets.
const char *kPlain = "#version 450\nlayout(local_size_x = 8, local_size_y = 8) in;\n"
                     "void main() {}\n";
const char *kWide = "#version 450\nlayout(local_size_x = 16) in;\nvoid main() {}\n";
const char *kSingle = "#version 450\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
// Reads gl_NumWorkGroups, so its pipelines have a register for the counts. It also writes set 0
// binding 0: a test must give useLayout that binding before it builds the pipeline, and bind a
// buffer before a dispatch the GPU will run.
const char *kCounts = "#version 450\nlayout(local_size_x = 4) in;\n"
                      "layout(set = 0, binding = 0) buffer B { uvec4 v[]; } b;\n"
                      "void main() { b.v[0] = uvec4(gl_NumWorkGroups, 1u); }\n";

/* The words of the first committed stream that hold needle, from there;
 * empty when no commit has them. */
Words commitFrom(const Words &needle) {
    // Each commit is asked for twice, first for its word count and then for its words. A match has
    // to lie within one commit, and the words returned stop at the end of that commit, so two
    // tails from the same commit can be compared by length.
    for (size_t i = 0; i < kal_gpu_testctl_commit_count(); ++i) {
        kal_gpu_commit c{};
        kal_gpu_testctl_commit(i, &c);
        Words w(c.wordCount);
        kal_gpu_testctl_commit_words(i, 0, w.data(), w.size());
        // The needle's size is added on the left because the sizes are unsigned: subtracting it
        // from a shorter commit would wrap round and read past the end.
        for (size_t at = 0; at + needle.size() <= w.size(); ++at)
            if (std::equal(needle.begin(), needle.end(), w.begin() + at))
                return Words(w.begin() + at, w.end());
    }
    // Callers also use the empty result as proof of absence, as the checks that no limit or BLT
    // word was written do.
    return {};
}

// Fixture with one shader, one layout and one command buffer per test. The usual order is
// useLayout if the shader has bindings, pipeline(), begin(), the commands, the end of the
// recording, submitAndWait(), and then the queries on the work log. TearDown releases what the
// helpers stored and checks that the back end holds nothing more.
class Compute : public icdtest::DeviceTest {
  protected:
    // One handle is kept and one is destroyed, so a test calls useShader once at most. A second
    // pipeline from the same shader comes from create().
    VkShaderModule shader = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    // Filled by create() on success. A test that destroys its pipelines itself has to clear this
    // list, or TearDown would destroy them a second time.
    std::vector<VkPipeline> pipelines;
    // Buffers made by hostBuffer with the memory bound to them, kept to the end of the test
    // because the recorded commands refer to their addresses.
    std::vector<std::pair<VkBuffer, VkDeviceMemory>> buffers;

    void SetUp() override {
        icdtest::DeviceTest::SetUp();
        // Tests script the compiler's outputs and ask for calls by number from 0, so neither a
        // script nor a call count may carry over from the test before.
        tsc_pipe_testctl_reset();
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pci, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cb), VK_SUCCESS);
    }
    void TearDown() override {
        // The pool goes first and takes its command buffer along, so no recording still refers to
        // the pipelines, buffers and sets destroyed below.
        __vk_DestroyCommandPool(device, pool, nullptr);
        for (VkPipeline p : pipelines)
            __vk_DestroyPipeline(device, p, nullptr);
        for (auto &b : buffers) {
            __vk_DestroyBuffer(device, b.first, nullptr);
            __vk_FreeMemory(device, b.second, nullptr);
        }
        // Handles that a test did not use are still VK_NULL_HANDLE, which Vulkan's destroy calls
        // accept and ignore, so no test has to say what it created.
        __vk_DestroyDescriptorPool(device, descriptorPool, nullptr);
        __vk_DestroyPipelineLayout(device, layout, nullptr);
        __vk_DestroyDescriptorSetLayout(device, setLayout, nullptr);
        __vk_DestroyShaderModule(device, shader, nullptr);
        icdtest::DeviceTest::TearDown();
        // The live counts are read after the device has gone, so that whatever the device itself
        // held has been released too. A stage or program that still counts here leaked in the test
        // that just ran.
        EXPECT_EQ(tsc_pipe_testctl_live_shaders(), 0);
        EXPECT_EQ(tsc_testctl_live_program_allocations(), 0);
    }
    // The assertions leave this function and not the test: after a failed compile shader stays
    // null and the caller goes on, to fail at the pipeline's creation.
    void useShader(const char *source) {
        const Words w = glslToSpirv(source, "comp");
        ASSERT_FALSE(w.empty());
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // Vulkan takes the code size in bytes, hence four for each SPIR-V word.
        ci.codeSize = w.size() * 4;
        ci.pCode = w.data();
        ASSERT_EQ(__vk_CreateShaderModule(device, &ci, nullptr, &shader), VK_SUCCESS);
    }
    /* A pipeline layout of one set with the bindings (none: no set). */
    void useLayout(const std::vector<VkDescriptorSetLayoutBinding> &bindings) {
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        // Without bindings setLayoutCount stays 0 and setLayout stays null, which gives a pipeline
        // layout without descriptors; the creation test relies on that for noPatching.
        if (!bindings.empty()) {
            VkDescriptorSetLayoutCreateInfo sci{};
            sci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            sci.bindingCount = static_cast<uint32_t>(bindings.size());
            sci.pBindings = bindings.data();
            ASSERT_EQ(__vk_CreateDescriptorSetLayout(device, &sci, nullptr, &setLayout),
                      VK_SUCCESS);
            plci.setLayoutCount = 1;
            plci.pSetLayouts = &setLayout;
        }
        ASSERT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, &layout), VK_SUCCESS);
    }
    // Builds from the current shader and layout and hands the result back without asserting, so
    // that the failure test can look at the error and at the handle. Each call without a cache
    // compiles the stage again.
    VkResult create(VkPipeline *out, VkPipelineCache cache = VK_NULL_HANDLE) {
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = shader;
        ci.stage.pName = "main";
        ci.layout = layout;
        const VkResult r = __vk_CreateComputePipelines(device, cache, 1, &ci, nullptr, out);
        // Failed creations stay out of the list, since there is no pipeline to destroy.
        if (r == VK_SUCCESS)
            pipelines.push_back(*out);
        return r;
    }
    // Covers the common case in one call. It may be used once per test because it loads a shader;
    // later pipelines come from create().
    VkPipeline pipeline(const char *source) {
        useShader(source);
        // A layout the test made beforehand is kept, so useLayout with bindings has to come before
        // this call and not after it.
        if (layout == VK_NULL_HANDLE)
            useLayout({});
        VkPipeline p = VK_NULL_HANDLE;
        EXPECT_EQ(create(&p), VK_SUCCESS);
        return p;
    }
    // The chip layer's part of a pipeline, read directly to check baked words and registers. The
    // pointer belongs to the pipeline and ends with it.
    static varno5_pipeline *chip(VkPipeline p) {
        return __vk_FromHandle<__vkPipeline>(p)->chipPipeline;
    }
    // The driver's own object behind cb, for state that Vulkan does not show, such as the staged
    // words and the draw counter.
    __vkCommandBuffer *c() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    void begin() {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(cb, &bi), VK_SUCCESS);
    }
    // Submits cb and waits, so the work log, the registers and the memory the GPU wrote may be
    // read once it returns VK_SUCCESS. The recording has to be ended before.
    VkResult submitAndWait() {
        VkFenceCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fence = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateFence(device, &fci, nullptr, &fence), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        VkResult r = __vk_QueueSubmit(queue(), 1, &si, fence);
        // The limit is 5,000,000,000 ns, five seconds: a GPU that never signals gives VK_TIMEOUT
        // and a failed test, not a test run that hangs. A refused submission skips the wait, as
        // its fence would not be signalled.
        if (r == VK_SUCCESS)
            r = __vk_WaitForFences(device, 1, &fence, VK_TRUE, 5000000000ull);
        __vk_DestroyFence(device, fence, nullptr);
        return r;
    }
    /* A host-visible buffer holding words; its GPU address in *gpu. */
    VkBuffer hostBuffer(const Words &words, uint32_t *gpu = nullptr) {
        VkBuffer b = VK_NULL_HANDLE;
        VkDeviceMemory m = VK_NULL_HANDLE;
        EXPECT_EQ(__vki_CreateBoundBuffer(device, 4096, 4096, &b, &m), VK_SUCCESS);
        buffers.push_back({b, m});
        const __vkBuffer *buf = __vk_FromHandle<__vkBuffer>(b);
        /* An empty list has no data to copy from (its data() may be null,
         * which memcpy must not be given even for no bytes). */
        EXPECT_LE(words.size() * 4, 4096u) << "more words than the buffer holds";
        // The expectation above records a failure but goes on, so the size is tested again here to
        // keep the copy within the 4096 bytes, which are 1024 words.
        if (!words.empty() && words.size() * 4 <= 4096)
            std::memcpy(buf->memory->cpuPointer, words.data(), words.size() * 4);
        // Both this address and cpuPointer come from the memory object, so a byte offset from one
        // reaches the same place as that offset from the other. The spill tests rely on it: gpu +
        // 1024 is cpu + 256 words.
        if (gpu != nullptr)
            *gpu = buf->memory->gpuAddress;
        return b;
    }
    /* Binds a descriptor set of the layout (one storage buffer at binding
     * 0) holding a buffer of its own: the program's buffer is there when
     * the GPU runs it. */
    void bindStorageBuffer() {
        // Call it between begin() and the first dispatch, after useLayout has made setLayout, and
        // once per test, because one pool is kept for TearDown. The assertions leave only this
        // function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
        VkDescriptorPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pci.maxSets = 1;
        pci.poolSizeCount = 1;
        pci.pPoolSizes = &size;
        ASSERT_EQ(__vk_CreateDescriptorPool(device, &pci, nullptr, &descriptorPool), VK_SUCCESS);
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = descriptorPool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &setLayout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_AllocateDescriptorSets(device, &ai, &set), VK_SUCCESS);
        // The buffer is left unfilled because the shader writes it and no test reads it back. The
        // set itself is not kept: it goes with its pool.
        const VkDescriptorBufferInfo info{hostBuffer({}), 0, VK_WHOLE_SIZE};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w.pBufferInfo = &info;
        // The write comes before the bind, since Vulkan does not allow an ordinary set to change
        // once a command buffer has bound it.
        __vk_UpdateDescriptorSets(device, 1, &w, 0, nullptr);
        __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0,
                                   nullptr);
    }
    // The works of one kind in the order the GPU started them. Use it for counts, groups and
    // addresses; for registers use workIndex, because a position in this filtered list is not a
    // position in the log.
    static std::vector<kal_gpu_work> work(uint32_t kind) {
        std::vector<kal_gpu_work> out;
        for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            EXPECT_EQ(kal_gpu_testctl_work(i, &w), 0);
            if (w.kind == kind)
                out.push_back(w);
        }
        return out;
    }
    // Turns the n-th work of a kind, counted from 0, into its place in the whole log, which the
    // register query takes. If the log held another kind and then two dispatches, dispatch 1 would
    // be at index 2.
    static size_t workIndex(uint32_t kind, size_t n) {
        size_t seen = 0;
        for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            kal_gpu_testctl_work(i, &w);
            // The kind is tested first, so seen goes up only for works that match.
            if (w.kind == kind && seen++ == n)
                return i;
        }
        ADD_FAILURE() << "no work " << n << " of kind " << kind;
        // The test has already failed at this point; index 0 merely lets the caller go on, and its
        // register checks then speak of work 0.
        return 0;
    }
    // The value a register had when that work started, not at the end of the stream, so two
    // dispatches in one submission can be told apart.
    static uint32_t reg(size_t work, uint32_t r) {
        // A recognisable value, so that a failed query does not look like a register that holds 0.
        uint32_t v = 0xBAD0BAD0u;
        EXPECT_EQ(kal_gpu_testctl_work_register(work, r, &v), 0) << std::hex << r;
        return v;
    }
    /* The value of r a work ran with is expected, field by field. */
    static void expectRegister(size_t work, uint32_t r, uint32_t expected) {
        // Both values are compared as described text, so a mismatch names the field that differs
        // and not just two hexadecimal numbers.
        EXPECT_EQ(icdtest::hwDescribe(r, reg(work, r)), icdtest::hwDescribe(r, expected));
    }
    // The expected word of one limit register: the enable field and the limit. The caller passes
    // the limit already cut to the bits kept, for example 0x1FF for a program limit of 0x3FF.
    static uint32_t programLimit(uint32_t limit) {
        return hw_sh_program_limit_enable(1) | hw_sh_program_limit_limit(limit);
    }
    /* Sets a feature of the device's chip row by its name. */
    void setFeature(enum hw_feature f) {
        // The device refers to its row as const, so the cast is needed to change it. Tests do this
        // before they create the pipeline and record, so that both see the feature.
        ASSERT_TRUE(
            icdtest::hwSetFeature(const_cast<qxsCHIP_FEATURE_RECORD *>(dev()->row3d), f, true));
    }
};

// ---- Creation ----

TEST_F(Compute, CreationGivesTheBackEndTheComputeStageAndBakesItsWords) {
    // The scripted program has values too wide for their fields, so the checks below show both
    // that the compiler's output arrives and that it is cut: 0x7F becomes 0x3F in six bits, and
    // 0x25 becomes 5 in five.
    tscCOMPUTE_PROGRAM scripted{};
    scripted.programAddress = 0x1234;
    scripted.control = 0x7F;       // bits 5..0 are taken
    scripted.registerCount = 0x25; // bits 4..0 are taken
    scripted.placement0 = 1;
    // A state value of -1 counts as absent. With all entries set to it first, 2 and 7 are the only
    // ones to be written.
    for (int32_t &v : scripted.stateValues)
        v = -1;
    scripted.stateValues[2] = 0x55;
    scripted.stateValues[7] = 0x77;
    tsc_pipe_testctl_set_compute(&scripted);
    const VkPipeline p = pipeline(kPlain);
    ASSERT_NE(p, VK_NULL_HANDLE);

    tscDECODE_PARAMS dp{};
    tscSPEC_LIST list{};
    // Call 0 is this pipeline's, because SetUp reset the record. The same holds for the compile
    // and the link below.
    ASSERT_EQ(tsc_pipe_testctl_decode(0, &dp, &list, nullptr, nullptr), 0);
    // Stage number 5 is compute, the index also used for the link's shader slots and for
    // compiledStages.
    EXPECT_EQ(list.stage, 5u);
    // A compute pipeline belongs to no render pass, so all ones stand for no subpass.
    EXPECT_EQ(dp.subpass, 0xFFFFFFFFu);
    EXPECT_EQ(dp.preDecoded, 0u) << "the module's pre-decode result is not passed";
    EXPECT_EQ(dp.flags & TSC_DECODE_BASE, TSC_DECODE_BASE);
    tscCOMPILE_PARAMS cp{};
    uint32_t stage = 0;
    ASSERT_EQ(tsc_pipe_testctl_compile(0, &cp, &stage, nullptr), 0);
    EXPECT_EQ(stage, 5u);
    EXPECT_EQ(cp.options, 0x82u);
    EXPECT_EQ(cp.optimize, 0xFFFFFu);
    tscLINK_PARAMS lp{};
    // Starts at a value the check would refuse, so a query that leaves it unwritten cannot pass
    // for a count of 0.
    uint32_t links = 99;
    ASSERT_EQ(tsc_pipe_testctl_link(0, &lp, nullptr, 0, &links), 0);
    EXPECT_EQ(lp.options, 0x9Fu);
    EXPECT_EQ(links, 0u);
    for (uint32_t s = 0; s < 5; ++s)
        EXPECT_EQ(lp.shaders[s], 0u) << s;
    EXPECT_NE(lp.shaders[5], 0u);

    const varno5_pipeline *vp = chip(p);
    // Nothing has been patched, so the program in use is still the one that came from the link.
    EXPECT_EQ(vp->masterProgram, vp->currentProgram);
    EXPECT_EQ(vp->noPatching, 1u) << "a layout without descriptors never patches";
    EXPECT_EQ(vp->variantTable, nullptr);
    EXPECT_EQ(vp->compute.workgroupSize[0], 8u) << "the workgroup size is the shader's";
    const Words instance(vp->masterProgram->instanceStates,
                         vp->masterProgram->instanceStates + vp->masterProgram->instanceStateCount);
    // The control and register count keep the bits their fields hold, the
    // placement flag is set; with PROGRAM_FLAGS_EXT the flag's value 1 is
    // written as well.
    uint32_t control = hw_sh_program_control_control(0x3F) |
                       hw_sh_program_control_bits_12_8(HW_SH_PROGRAM_CONTROL_BITS_12_8_ALL) |
                       hw_sh_program_control_register_count(0x5) | hw_sh_program_control_placed(1);
    if (varno5_feature(dev()->row3d, HW_FEATURE_PROGRAM_FLAGS_EXT) != 0)
        control |= hw_sh_program_control_placement0_one(1);
    EXPECT_EQ(icdtest::hwDescribeWords(instance),
              icdtest::hwDescribeWords(Words{icdtest::loadOne(HW_SH_PROGRAM_ADDRESS), 0x1234,
                                             icdtest::loadOne(HW_SH_PROGRAM_CONTROL), control}));
    const Words state(vp->stateWords, vp->stateWords + vp->stateWordCount);
    // Other state words come before the values checked here, so only the last four are compared:
    // two values, each behind its own load header. The size is asserted first so that stepping
    // back from the end stays inside the words.
    ASSERT_GE(state.size(), 4u);
    EXPECT_EQ(icdtest::hwDescribeWords(Words(state.end() - 4, state.end())),
              icdtest::hwDescribeWords(Words{icdtest::loadOne(HW_SH_STATE_VALUE4), 0x55,
                                             icdtest::loadOne(HW_SH_STATE_VALUE4), 0x77}))
        << "only the present state values, in order, end the words";
}

// A cache may save the compile but not the link, since every pipeline owns its linked program: two
// creations give one compile and two links.
TEST_F(Compute, SameStageTwiceThroughOneCacheCompilesOnce) {
    useShader(kPlain);
    useLayout({});
    VkPipelineCacheCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreatePipelineCache(device, &cci, nullptr, &cache), VK_SUCCESS);
    VkPipeline a = VK_NULL_HANDLE, b = VK_NULL_HANDLE;
    ASSERT_EQ(create(&a, cache), VK_SUCCESS);
    ASSERT_EQ(create(&b, cache), VK_SUCCESS);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 1u);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), 2u) << "each pipeline links its program";
    // The first pipeline had to compile and the second found its stage, which compileRequired
    // keeps for each pipeline.
    EXPECT_EQ(__vk_FromHandle<__vkPipeline>(a)->compileRequired, 1u);
    EXPECT_EQ(__vk_FromHandle<__vkPipeline>(b)->compileRequired, 0u);
    EXPECT_EQ(chip(a)->compiledStages[5]->shader, chip(b)->compiledStages[5]->shader)
        << "the second pipeline holds the cached stage";
    // The cache goes while both pipelines still live, so they have to hold the shared stage
    // themselves. The live count in TearDown then shows that the last of them let it go.
    __vk_DestroyPipelineCache(device, cache, nullptr);
}

TEST_F(Compute, DescriptorsGiveAVariantTableHoldingOnlyTheMaster) {
    VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                   VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    // Made before pipeline(), which would otherwise put in a layout without sets.
    useLayout({b});
    const VkPipeline p = pipeline(kCounts);
    const varno5_pipeline *vp = chip(p);
    ASSERT_NE(vp->variantTable, nullptr);
    EXPECT_EQ(vp->noPatching, 0u);
    // Entries are spread over buckets, so the counts are summed: a total of 1 means the table
    // starts with the master and no variants.
    uint32_t entries = 0;
    for (uint32_t k = 0; k < vp->variantTable->bucketCount; ++k)
        entries += vp->variantTable->counts[k];
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(vp->keyMasks[0][0], 0x4000u) << "a buffer element can only be null";
}

// The three calls fail in turn, each after more has been built: when the link fails, a decoded and
// a compiled stage exist and have to be released. No cache is given, so nothing else may keep the
// compiled stage alive.
TEST_F(Compute, FailuresOfTheBackEndFailCreationAndLeaveNothing) {
    struct Case {
        const char *name;
        tsc_pipeline_call call;
    } cases[] = {
        {"decode", TSC_PIPE_DECODE}, {"compile", TSC_PIPE_COMPILE}, {"link", TSC_PIPE_LINK}};
    useShader(kPlain);
    useLayout({});
    for (const Case &k : cases) {
        tsc_pipe_testctl_fail(k.call, 1);
        // Starts as a non-null handle, so the check shows that a failed creation writes
        // VK_NULL_HANDLE and does not just leave the output as it was. The value is never used as
        // a pipeline.
        VkPipeline p = reinterpret_cast<VkPipeline>(1);
        EXPECT_EQ(create(&p), VK_ERROR_INCOMPATIBLE_DRIVER) << k.name;
        EXPECT_EQ(p, VK_NULL_HANDLE) << k.name;
        EXPECT_EQ(tsc_pipe_testctl_live_shaders(), 0) << k.name;
        EXPECT_EQ(tsc_testctl_live_program_allocations(), 0) << k.name;
    }
}

// ---- Dispatch words ----

TEST_F(Compute, DispatchWordsCarryCountsBasesAndTheKickOff) {
    const VkPipeline p = pipeline(kPlain);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    __vk_CmdDispatch(cb, 4, 2, 1);
    // The dispatch leaves nothing staged: its words are in the recording, it has been marked as
    // the last work, and the compute bindings are no longer dirty.
    EXPECT_EQ(c()->stagedCount, 0u);
    EXPECT_EQ(c()->lastWork, 1u);
    EXPECT_EQ(c()->bindDirty & __VK_BIND_DIRTY_COMPUTE, 0u);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    // The counts are loaded less one, so 4 x 2 x 1 becomes 3, 1, 0. The three bases are loaded
    // even when they are zero, then comes the kick-off. The semaphore and the stall carry the same
    // token, which makes the front end wait for the pixel engine after the dispatch.
    const Words expected{icdtest::loadRun(HW_SH_GROUPS, 3),
                         3,
                         1,
                         0,
                         icdtest::loadOne(HW_SH_GROUP_BASE_X),
                         0,
                         icdtest::loadOne(HW_SH_GROUP_BASE_Y),
                         0,
                         icdtest::loadOne(HW_SH_GROUP_BASE_Z),
                         0,
                         icdtest::loadOne(HW_SH_LAUNCH),
                         HW_SH_LAUNCH_GO,
                         icdtest::loadOne(HW_FE_SEMAPHORE),
                         kPixelEngineToken,
                         HW_CMD_STALL_HEADER,
                         kPixelEngineToken};
    // Only the load header and the counts are searched for. Were the whole list the needle, one
    // wrong word would give an empty result, where now the comparison shows which word differs.
    const Words from = commitFrom(Words(expected.begin(), expected.begin() + 4));
    ASSERT_GE(from.size(), expected.size());
    EXPECT_EQ(icdtest::hwDescribeWords(Words(from.begin(), from.begin() + expected.size())),
              icdtest::hwDescribeWords(expected));
}

// The base registers count invocations and not groups. With a group of 16 x 1 x 1, base 1 gives
// 16, and base (2, 3, 4) gives 32, 3 and 4.
TEST_F(Compute, DispatchBaseOffsetsTheFirstInvocationByTheWorkgroupSize) {
    const VkPipeline p = pipeline(kWide);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    __vk_CmdDispatchBase(cb, 1, 0, 0, 1, 1, 1);
    __vk_CmdDispatchBase(cb, 2, 3, 4, 1, 1, 1);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    ASSERT_EQ(work(KAL_GPU_WORK_DISPATCH).size(), 2u);
    const size_t first = workIndex(KAL_GPU_WORK_DISPATCH, 0);
    EXPECT_EQ(reg(first, HW_SH_GROUP_BASE_X), 16u);
    EXPECT_EQ(reg(first, HW_SH_GROUP_BASE_Y), 0u);
    const size_t second = workIndex(KAL_GPU_WORK_DISPATCH, 1);
    EXPECT_EQ(reg(second, HW_SH_GROUP_BASE_X), 32u);
    EXPECT_EQ(reg(second, HW_SH_GROUP_BASE_Y), 3u) << "workgroup height 1";
    EXPECT_EQ(reg(second, HW_SH_GROUP_BASE_Z), 4u);
}

// Two dispatches with different counts go into one submission. If the second reused or overwrote
// the first one's count registers, the values read for work 0 would show it.
TEST_F(Compute, TheGpuStartsEachDispatchWithItsOwnCountsAndConfiguration) {
    VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                   VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    useLayout({b});
    const VkPipeline p = pipeline(kCounts);
    ASSERT_EQ(chip(p)->compute.countConstants[0].present, 1u)
        << "the shader reads gl_NumWorkGroups";
    const uint32_t countReg = chip(p)->compute.countConstants[0].address;
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    ASSERT_NO_FATAL_FAILURE(bindStorageBuffer());
    __vk_CmdDispatch(cb, 4, 2, 1);
    __vk_CmdDispatch(cb, 9, 8, 7);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    const std::vector<kal_gpu_work> d = work(KAL_GPU_WORK_DISPATCH);
    ASSERT_EQ(d.size(), 2u);
    // The work record holds whole counts, unlike the registers, which are loaded less one.
    EXPECT_EQ(Words(d[0].groups, d[0].groups + 3), (Words{4, 2, 1}));
    EXPECT_EQ(Words(d[1].groups, d[1].groups + 3), (Words{9, 8, 7}));
    const size_t w0 = workIndex(KAL_GPU_WORK_DISPATCH, 0);
    const size_t w1 = workIndex(KAL_GPU_WORK_DISPATCH, 1);
    // Two dispatches recorded before one submission each see their counts.
    EXPECT_EQ(reg(w0, countReg), 4u);
    EXPECT_EQ(reg(w0, countReg + 2), 1u);
    EXPECT_EQ(reg(w1, countReg), 9u);
    EXPECT_EQ(reg(w1, countReg + 2), 7u);
    EXPECT_EQ(reg(w0, HW_SH_WORKGROUP_SIZE), 3u) << "workgroup size 4 x 1 x 1, less one";
    EXPECT_EQ(reg(w0, HW_SH_WORKGROUP_SIZE + 1), 0u);
    EXPECT_EQ(hw_sh_compute_control_bits_15_0_get(reg(w0, HW_SH_COMPUTE_CONTROL)),
              HW_SH_COMPUTE_CONTROL_BITS_15_0_LOADED);
}

TEST_F(Compute, CountsInTheDefaultUniformBlockAreKeptPerDispatch) {
    // The program reads gl_NumWorkGroups from member offset 20 of its
    // default uniform block, whose address register the compiler chose.
    tscCOMPUTE_PROGRAM c{};
    c.uniformPresent = 1;
    c.uniformCountOffset = 20;
    c.uniformRegister = kUniformRegister;
    for (int32_t &v : c.stateValues)
        v = -1;
    tsc_pipe_testctl_set_compute(&c);
    const VkPipeline p = pipeline(kPlain);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    // More dispatches than one bank of blocks holds.
    const uint32_t dispatches = 300;
    // Every dispatch has its own counts: number 7 is (8, 2, 5). If the dispatches shared one
    // block, each would read what the last one left, (300, 2, 7), because the GPU runs them after
    // all have been recorded.
    for (uint32_t i = 0; i < dispatches; ++i)
        __vk_CmdDispatch(cb, 1 + i, 2, 3 + i % 5);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    ASSERT_EQ(work(KAL_GPU_WORK_DISPATCH).size(), dispatches);
    for (uint32_t i = 0; i < dispatches; ++i) {
        // The block's address is taken from the register as the dispatch ran with it. Byte 20 is
        // word 5 of the block, where x, y and z follow each other. The blocks outlive the
        // submission, so they can still be read here.
        const uint32_t block = reg(workIndex(KAL_GPU_WORK_DISPATCH, i), kUniformRegister);
        const auto *at = static_cast<const uint32_t *>(kal_gpu_testctl_gpu_to_cpu(block + 20));
        ASSERT_NE(at, nullptr) << i;
        EXPECT_EQ(Words(at, at + 3), (Words{1 + i, 2, 3 + i % 5})) << "dispatch " << i;
    }
    // The banks go with the recording.
    const int64_t before = kal_gpu_testctl_live_vidmem_nodes();
    ASSERT_EQ(__vk_ResetCommandPool(device, pool, 0), VK_SUCCESS);
    // The 300 blocks filled three banks, each a piece of video memory of its own, and resetting
    // the pool gives all three back.
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), before - 3);
}

TEST_F(Compute, PrivateConstantsOfTheLinkNameTheCountRegistersAndTheBlock) {
    // The link lists a kind-0 constant (register index 5), a kind-25 one
    // (index 6) and the default block (index 7, 8 vec4 in) of 64 bytes whose
    // kind-0 member sits at byte 16.
    tscPROGRAM_PRIVATES p{};
    // The default block is the third constant of the list, index 2, so its kind is not what marks
    // it out.
    p.defaultUniformIndex = 2;
    p.computeConstantBase = 0x3000;
    p.uniformBase = 0x2000;
    const uint32_t kinds[3] = {0, 25, 99}, indices[3] = {5, 6, 7}, offsets[3] = {0, 0, 8};
    for (uint32_t i = 0; i < 3; ++i) {
        p.mappings[i].registerIndex = indices[i];
        p.mappings[i].offset = offsets[i];
        p.privateConstants[i].kind = kinds[i];
        // The constants point into p itself, so p has to outlive the creation of the pipeline that
        // reads them, whether or not the structure is copied.
        p.privateConstants[i].mapping = &p.mappings[i];
    }
    p.privateConstantCount = 3;
    p.members[0] = tscBLOCK_MEMBER{0, 0, 16};
    p.memberCount = 1;
    tsc_pipe_testctl_set_link_privates(&p);
    // Gives the default block its 64 bytes; without a size the pipeline would have no buffer for
    // it.
    tsc_pipe_testctl_set_link_values(0, 0, 64, 0);
    const VkPipeline pl = pipeline(kPlain);
    // Withdrawn once the pipeline exists, so that no later link reads a local that has ended.
    tsc_pipe_testctl_set_link_privates(nullptr);
    const varno5_pipeline *vp = chip(pl);
    ASSERT_EQ(vp->privConsts.hasDefaultUbo, 1u);
    // Bases are in bytes and registers are words, and one index step is a vec4 of four registers.
    // Index 5 gives 0xC00 + 20 = 0xC14, and index 6 gives 0xC18.
    const uint32_t kind0 = 0x3000 / 4 + 5 * 4, kind25 = 0x3000 / 4 + 6 * 4;
    // By the same rule the block's address register is 0x800 + 28 + 8 = 0x824.
    const uint32_t blockReg = 0x2000 / 4 + 7 * 4 + 8;
    EXPECT_EQ(vp->compute.countConstants[0].address, kind0);
    EXPECT_EQ(vp->compute.countConstants[1].address, kind25);
    // What the driver left in the pipeline's block reaches every dispatch's
    // copy of it, the counts at their member.
    const __vkBuffer *ubo = __vk_FromHandle<const __vkBuffer>(vp->privConsts.defaultUbo);
    // Word 15 is byte 60, the last word of the block and clear of the counts at bytes 16 to 27. It
    // is written before recording, so that every copy made for a dispatch has it.
    static_cast<uint32_t *>(ubo->memory->cpuPointer)[15] = 0x5EED;
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pl);
    __vk_CmdDispatch(cb, 3, 4, 5);
    __vk_CmdDispatch(cb, 6, 7, 8);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    const Words counts[2] = {{3, 4, 5}, {6, 7, 8}};
    for (size_t d = 0; d < 2; ++d) {
        const size_t wk = workIndex(KAL_GPU_WORK_DISPATCH, d);
        // Both kinds receive the same three counts in consecutive registers, so each is checked in
        // full for each dispatch.
        for (uint32_t r : {kind0, kind25})
            EXPECT_EQ((Words{reg(wk, r), reg(wk, r + 1), reg(wk, r + 2)}), counts[d]) << d;
        const auto *block =
            static_cast<const uint32_t *>(kal_gpu_testctl_gpu_to_cpu(reg(wk, blockReg)));
        ASSERT_NE(block, nullptr);
        // Word 4 is byte 16, the member's place in the block.
        EXPECT_EQ(Words(block + 4, block + 7), counts[d]) << d;
        EXPECT_EQ(block[15], 0x5EEDu) << d;
    }
    // The buffer goes with the pipeline.
    const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
    // The GPU has finished with the pipeline, since submitAndWait returned, so it may be destroyed
    // while its recording still exists. The single node that goes is the default block's buffer.
    __vk_DestroyPipeline(device, pl, nullptr);
    pipelines.clear();
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes - 1);
}

TEST_F(Compute, TheModulesBackEndOptionWordReachesCompileAndLink) {
    useShader(kPlain);
    useLayout({});
    // No word: the calls see 0 at byte 336 of their context.
    VkPipeline plain = VK_NULL_HANDLE;
    // Created before the module is changed, so this pipeline's calls are number 0 and the changed
    // module's are number 1 in both lists.
    ASSERT_EQ(create(&plain), VK_SUCCESS);
    EXPECT_EQ(tsc_pipe_testctl_backend_options(TSC_PIPE_LINK, 0), 0);
    // The word a tweak left in the module reaches the compile and the link.
    __vk_FromHandle<__vkShaderModule>(shader)->backEndOptions = 0xD;
    VkPipeline tweaked = VK_NULL_HANDLE;
    ASSERT_EQ(create(&tweaked), VK_SUCCESS);
    const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
    const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
    ASSERT_EQ(links, 2u);
    // The second creation uses the same module but no cache, so it compiles again; only then is
    // there a second compile whose options can be read.
    ASSERT_EQ(compiles, 2u);
    EXPECT_EQ(tsc_pipe_testctl_backend_options(TSC_PIPE_COMPILE, 0), 0);
    EXPECT_EQ(tsc_pipe_testctl_backend_options(TSC_PIPE_LINK, 1), 0xD);
    EXPECT_EQ(tsc_pipe_testctl_backend_options(TSC_PIPE_COMPILE, 1), 0xD);
    // The device's own record is left as it was.
    EXPECT_EQ(dev()->physicalDevice->compilerContextOptions, 0u);
    // Calls are numbered from 0, so links is one past the last. The answer -1 tells a call that
    // was not made from one that saw the option 0.
    EXPECT_EQ(tsc_pipe_testctl_backend_options(TSC_PIPE_LINK, links), -1);
}

TEST_F(Compute, SpillMemoriesAreClearedAndLimitsLoadedBeforeEachDispatch) {
    ASSERT_NE(varno5_feature(dev()->row3d, HW_FEATURE_BLT_ENGINE), 0)
        << "the default chip has the BLT engine";
    setFeature(HW_FEATURE_PROGRAM_LIMITS);
    // The limits need both the chip's feature and this flag, so the test sets the two together.
    dev()->physicalDevice->programLimit = 1;
    // Two spill memories inside a buffer full of 0xFF.
    uint32_t gpu = 0;
    const VkBuffer spill = hostBuffer(Words(1024, 0xFFFFFFFFu), &gpu);
    auto *cpu = static_cast<uint32_t *>(__vk_FromHandle<__vkBuffer>(spill)->memory->cpuPointer);
    tscPROGRAM_FIELDS f = tsc_pipe_testctl_neutral_fields();
    // The two memories start 1024 bytes apart in one buffer, which leaves filled bytes between
    // them to show a clear that runs too far.
    f.spillCount = 2;
    f.spillAddress[0] = gpu;
    f.spillAddress[1] = gpu + 1024;
    f.limit1 = 0x3FF; // 9 bits kept
    f.limit2 = 0x85;  // 7 bits kept
    tsc_pipe_testctl_set_program_fields(&f);
    const VkPipeline p = pipeline(kPlain);
    // The scripted fields served this one pipeline; null returns the back end to its own values.
    tsc_pipe_testctl_set_program_fields(nullptr);
    // Read before recording, because the check is on the difference: each of the two dispatches
    // adds one.
    const uint32_t counter = c()->chip->drawCounter;
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    __vk_CmdDispatch(cb, 1, 1, 1);
    __vk_CmdDispatch(cb, 2, 1, 1);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    EXPECT_EQ(c()->chip->drawCounter, counter + 2);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    for (uint32_t m = 0; m < 2; ++m) {
        // The memories are 1024 bytes apart, which is 256 words.
        const uint32_t *at = cpu + m * 256;
        EXPECT_EQ(Words(at, at + 32), Words(32, 0)) << "memory " << m << ": 128 bytes cleared";
        EXPECT_EQ(at[32], 0xFFFFFFFFu) << "memory " << m << ": nothing past them";
    }
    const size_t first = workIndex(KAL_GPU_WORK_DISPATCH, 0);
    // The first register takes limit1 and the next two take limit2, each cut to its width: 0x3FF
    // in nine bits is 0x1FF, and 0x85 in seven is 0x05.
    expectRegister(first, HW_SH_PROGRAM_LIMIT, programLimit(0x1FF));
    expectRegister(first, HW_SH_PROGRAM_LIMIT + 1, programLimit(0x05));
    expectRegister(first, HW_SH_PROGRAM_LIMIT + 2, programLimit(0x05));
}

// Chips without the BLT engine (a texture-register row and the older
// generations' rows) clear the spill memories with the resolve engine.
class EngineLessSpill : public Compute, public ::testing::WithParamInterface<const char *> {
  protected:
    // The variable is set first because the device that Compute::SetUp creates takes its chip row
    // from it.
    void SetUp() override {
        setenv("KAL_GPU_CHIP_ROW", GetParam(), 1);
        Compute::SetUp();
    }
    /* The row goes with the case: the simulated GPU reads it again at every
     * reset, and later cases of this process expect the default row. */
    void TearDown() override {
        Compute::TearDown();
        unsetenv("KAL_GPU_CHIP_ROW");
    }
};

TEST_P(EngineLessSpill, SpillMemoriesAreClearedByTheResolveEngine) {
    // Makes sure the chosen row really lacks the engine; with it the clears would go another way
    // and the test would say nothing about this one.
    ASSERT_EQ(varno5_feature(dev()->row3d, HW_FEATURE_BLT_ENGINE), 0)
        << "a row without the BLT engine";
    uint32_t gpu = 0;
    const VkBuffer spill = hostBuffer(Words(1024, 0xFFFFFFFFu), &gpu);
    auto *cpu = static_cast<uint32_t *>(__vk_FromHandle<__vkBuffer>(spill)->memory->cpuPointer);
    tscPROGRAM_FIELDS f = tsc_pipe_testctl_neutral_fields();
    f.spillCount = 2;
    f.spillAddress[0] = gpu + 64; // not on a row of the engine's 64-byte surfaces
    f.spillAddress[1] = gpu + 1024;
    tsc_pipe_testctl_set_program_fields(&f);
    const VkPipeline p = pipeline(kPlain);
    tsc_pipe_testctl_set_program_fields(nullptr);
    // The operations are counted from here, so that work done before the recording does not enter
    // the total.
    const size_t before = kal_gpu_testctl_rs_operations();
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    __vk_CmdDispatch(cb, 1, 1, 1);
    __vk_CmdDispatch(cb, 2, 1, 1);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    // The same places as the two spill addresses, in words: byte 64 is word 16 and byte 1024 is
    // word 256.
    const uint32_t starts[2] = {16, 256};
    for (uint32_t m = 0; m < 2; ++m) {
        const uint32_t *at = cpu + starts[m];
        // Reading one word back stays inside the buffer, since both memories start after its first
        // word. A fill rounded down to a whole surface row would show here.
        EXPECT_EQ(at[-1], 0xFFFFFFFFu) << "memory " << m << ": nothing before it";
        EXPECT_EQ(Words(at, at + 32), Words(32, 0)) << "memory " << m << ": 128 bytes cleared";
        EXPECT_EQ(at[32], 0xFFFFFFFFu) << "memory " << m << ": nothing past them";
    }
    // Each dispatch fills both memories; the BLT engine never starts.
    EXPECT_EQ(kal_gpu_testctl_rs_operations() - before, 4u);
    EXPECT_EQ(kal_gpu_testctl_rs_faults(), 0u);
    EXPECT_TRUE(commitFrom({icdtest::loadOne(HW_BLT_LOCK), 1}).empty());
    // The wait pair has to stand directly before the first load of the resolve engine's
    // configuration, so the needle spans both. A pair elsewhere in the stream does not match.
    const Words handOver =
        commitFrom({icdtest::loadOne(HW_FE_SEMAPHORE), kPixelEngineToken, HW_CMD_STALL_HEADER,
                    kPixelEngineToken, icdtest::loadOne(HW_RS_CONFIG)});
    EXPECT_FALSE(handOver.empty()) << "the pixel engine takes over before the fill";
}

// The values are rows of the chip table, written as text because they go into an environment
// variable. Every case runs the same test on another row.
INSTANTIATE_TEST_SUITE_P(Rows, EngineLessSpill, ::testing::Values("7", "6", "4"));

TEST_F(Compute, ProgramLimitsStayOutWithoutThePhysicalDevicesFlag) {
    setFeature(HW_FEATURE_PROGRAM_LIMITS);
    // The chip has the feature and only the flag is off, so the flag alone is what keeps the words
    // out.
    dev()->physicalDevice->programLimit = 0;
    tscPROGRAM_FIELDS f = tsc_pipe_testctl_neutral_fields();
    f.limit1 = 0x12;
    tsc_pipe_testctl_set_program_fields(&f);
    const VkPipeline p = pipeline(kPlain);
    tsc_pipe_testctl_set_program_fields(nullptr);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    __vk_CmdDispatch(cb, 1, 1, 1);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    // One dispatch must have run, or the missing limit words would prove nothing: an empty stream
    // has none either.
    ASSERT_EQ(work(KAL_GPU_WORK_DISPATCH).size(), 1u);
    EXPECT_TRUE(commitFrom({icdtest::loadOne(HW_SH_PROGRAM_LIMIT)}).empty());
}

// The physical device of a chip with PROGRAM_LIMITS (every graphics row
// has it) takes the program's limits as they are, without any setting.
TEST_F(Compute, ProgramLimitsAreLoadedOnAChipThatTakesThem) {
    ASSERT_NE(varno5_feature(dev()->row3d, HW_FEATURE_PROGRAM_LIMITS), 0);
    // Nothing in this test sets the flag, so the value comes from the creation of the physical
    // device. Both limits below fit their fields and arrive uncut.
    EXPECT_EQ(dev()->physicalDevice->programLimit, 1u);
    tscPROGRAM_FIELDS f = tsc_pipe_testctl_neutral_fields();
    f.limit1 = 0x12;
    f.limit2 = 0x3;
    tsc_pipe_testctl_set_program_fields(&f);
    const VkPipeline p = pipeline(kPlain);
    tsc_pipe_testctl_set_program_fields(nullptr);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    __vk_CmdDispatch(cb, 1, 1, 1);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    const size_t first = workIndex(KAL_GPU_WORK_DISPATCH, 0);
    expectRegister(first, HW_SH_PROGRAM_LIMIT, programLimit(0x12));
    expectRegister(first, HW_SH_PROGRAM_LIMIT + 1, programLimit(0x03));
    expectRegister(first, HW_SH_PROGRAM_LIMIT + 2, programLimit(0x03));
}

TEST_F(Compute, TheDefaultUniformBufferIsReportedAsThePipelinesMemory) {
    struct Event {
        VkDeviceMemoryReportEventTypeEXT type;
        VkObjectType objectType;
        uint64_t object;
        VkDeviceSize size;
    };
    // The callback writes here through the user pointer, so reporting has to be switched off
    // before this local ends.
    std::vector<Event> events;
    dev()->memoryReportEnabled = 1;
    dev()->memoryReportUserData = &events;
    dev()->memoryReportCallback = [](const VkDeviceMemoryReportCallbackDataEXT *d, void *u) {
        static_cast<std::vector<Event> *>(u)->push_back(
            {d->type, d->objectType, d->objectHandle, d->size});
    };
    // Buffers, memory and other objects may report as well, so the checks look at pipeline events
    // alone, in the order they came.
    auto pipelineEvents = [&] {
        std::vector<Event> out;
        for (const Event &e : events)
            if (e.objectType == VK_OBJECT_TYPE_PIPELINE)
                out.push_back(e);
        return out;
    };
    // Without a default block: no buffer, nothing reported.
    const VkPipeline plain = pipeline(kPlain);
    EXPECT_TRUE(pipelineEvents().empty());
    tsc_pipe_testctl_set_link_values(0, 0, 64, 0);
    // Uses create() because the first call of pipeline() has already made the shader and the
    // layout.
    VkPipeline withBlock = VK_NULL_HANDLE;
    ASSERT_EQ(create(&withBlock), VK_SUCCESS);
    std::vector<Event> seen = pipelineEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    EXPECT_EQ(seen[0].object, reinterpret_cast<uint64_t>(withBlock));
    // At least and not exactly 64, as an allocation may be rounded up.
    EXPECT_GE(seen[0].size, 64u);
    __vk_DestroyPipeline(device, withBlock, nullptr);
    __vk_DestroyPipeline(device, plain, nullptr);
    pipelines.clear();
    seen = pipelineEvents();
    // Two pipelines are destroyed but only one more event is expected: the plain one had no buffer
    // and so has nothing to report as freed.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].type, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
    EXPECT_EQ(seen[1].object, reinterpret_cast<uint64_t>(withBlock));
    // TearDown still frees memory after events and its pointer have ended, so the callback must
    // not run any more.
    dev()->memoryReportEnabled = 0;
}

TEST(ComputeConfig, WordsFromTheProgramAndTheChipRecord) {
    // The words of a program's registers, groups T a core runs at once less
    // one, compute mode, waves and workgroup size less one.
    const auto config = [](uint32_t registers, uint32_t t, uint32_t mode, uint32_t waves,
                           std::vector<uint32_t> sizeLessOne) {
        // Ten words in all: three single loads of two words each, and one run whose header is
        // followed by three sizes.
        return Words{icdtest::loadOne(HW_SH_COMPUTE_CONTROL),
                     hw_sh_compute_control_registers(registers) |
                         hw_sh_compute_control_bits_15_0(HW_SH_COMPUTE_CONTROL_BITS_15_0_LOADED),
                     icdtest::loadOne(HW_SH_COMPUTE_CONFIG),
                     hw_sh_compute_config_groups(t) | hw_sh_compute_config_mode(mode),
                     icdtest::loadOne(HW_SH_COMPUTE_THREADS),
                     waves,
                     icdtest::loadRun(HW_SH_WORKGROUP_SIZE, 3),
                     sizeLessOne[0],
                     sizeLessOne[1],
                     sizeLessOne[2]};
    };
    // With no chip record the thread count N reads 0 and is taken as 1:
    // lanes = 4; S = 8 x 8 = 64; T = clamp(4 / 64 - 1, 0, 63) = 0;
    // waves = ceil(64 / 4) = 16. A 1 x 1 x 1 group: T = 4 / 1 - 1 = 3.
    struct Case {
        const char *name;
        uint32_t size[3];
        uint32_t coreMask;
        uint64_t outputFlags;
        uint32_t registers, mode;
        Words expected;
    } cases[] = {
        {"8x8", {8, 8, 1}, 1, 0, 0, 0, config(0, 0, 0, 16, {7, 7, 0})},
        {"single invocation", {1, 1, 1}, 1, 0, 5, 2, config(5, 3, 2, 1, {0, 0, 0})},
        {"doubled by output bits 18-19: T = (4 << 1) / 1 - 1",
         {1, 1, 1},
         1,
         1ull << 18,
         0,
         0,
         config(0, 7, 0, 1, {0, 0, 0})},
        {"no cores: T = 0", {1, 1, 1}, 0, 0, 0, 0, config(0, 0, 0, 1, {0, 0, 0})},
    };
    // In the doubled case bit 18 turns the 4 lanes into 8, so T = 8 / 1 - 1 = 7, while the waves
    // stay at ceil(1 / 4) = 1. Without cores T is 0 although the group is the same.
    for (const Case &k : cases) {
        tscCOMPUTE_PROGRAM c{};
        c.outputFlags = k.outputFlags;
        c.registers = k.registers;
        c.mode = k.mode;
        // The emitter gets a bare pointer and a running count, with no size to stop it, so the
        // storage must already hold all ten words.
        Words out(10);
        varno5_words w{out.data(), 0};
        // The null record is the case the expected numbers were worked out for: one thread and
        // thus four lanes.
        varno5_emitComputeConfig(nullptr, k.coreMask, &c, k.size, &w);
        EXPECT_EQ(w.n, 10u) << k.name;
        EXPECT_EQ(icdtest::hwDescribeWords(out), icdtest::hwDescribeWords(k.expected)) << k.name;
    }
}

// ---- Workgroup reshaping ----

TEST(Reshape, SideIsTheSmallestDivisorWithinTheLimits) {
    // The side divides the count, so 12 with a side of 3 leaves 4 groups along each axis. A side
    // of 1 means that the dispatch keeps its shape, and a count of 0 ends there too. With 1021, a
    // square of 1,042,441 invocations passes a limit of 1024 but not one of 2,097,152.
    struct Case {
        uint32_t count, maxSize, maxInvocations, side;
    } cases[] = {
        {4, 1024, 1024, 1},           {5, 1024, 1024, 5},  {6, 1024, 1024, 3},
        {12, 1024, 1024, 3},          {25, 1024, 1024, 5}, {7, 1024, 1024, 7},
        {1021, 1024, 1024, 1}, // a prime side: 1021 x 1021 invocations pass the limit
        {1021, 2048, 1u << 21, 1021}, {64, 1024, 8, 1}, // 4 x 4 = 16 invocations pass a limit of 8
        {0, 1024, 1024, 1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(varno5_reshapeSide(k.count, k.maxSize, k.maxInvocations), k.side) << k.count;
}

// The row and the table's bit have to be in place before the device is created, and may be put
// back only once it is gone. That is why SetUp calls the base last and TearDown calls it first.
class ReshapingChip : public Compute {
  protected:
    void SetUp() override {
        // The SoC's 3D core in its first silicon (row 11) is the reshaping
        // chip; reshaping applies only while its fix bit 0x22A.6 is clear,
        // which every row of the table sets, so this process clears it.
        setenv("KAL_GPU_CHIP_ROW", "11", 1);
        // Points into the driver's own table, which the whole process shares. The byte is saved
        // whole, so that restoring it also brings back its other bits.
        fixByte = reinterpret_cast<uint8_t *>(&qxChipFeatureTable()[11]) + 0x22A;
        fixBefore = *fixByte;
        *fixByte &= ~(1u << 6);
        Compute::SetUp();
    }
    /* The row and the table's fix bit are restored for later cases of this
     * process. */
    void TearDown() override {
        Compute::TearDown();
        *fixByte = fixBefore;
        unsetenv("KAL_GPU_CHIP_ROW");
    }
    uint8_t *fixByte = nullptr;
    uint8_t fixBefore = 0;
};

TEST_F(ReshapingChip, SquareDispatchOfSingleInvocationsRunsFewerLargerGroups) {
    ASSERT_EQ(varno5_feature(dev()->row3d, HW_FEATURE_COMPUTE_NO_RECOMPUTE), 0);
    tscCOMPUTE_PROGRAM c{};
    // The program's part of the condition; the chip and the shape of the dispatch are the others.
    // The test on other chips sets the same flag and sees no change.
    c.reshapeB = 1;
    for (int32_t &v : c.stateValues)
        v = -1;
    tsc_pipe_testctl_set_compute(&c);
    const VkPipeline p = pipeline(kSingle);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    // The side for 12 is 3, so 12 x 12 single invocations run as 4 x 4 groups of 3 x 3: still 144
    // invocations, in 16 groups where there were 144.
    __vk_CmdDispatch(cb, 12, 12, 1);
    __vk_CmdDispatch(cb, 12, 6, 1); // not square: kept
    __vk_CmdDispatch(cb, 1021, 1021, 1);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    const std::vector<kal_gpu_work> d = work(KAL_GPU_WORK_DISPATCH);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(Words(d[0].groups, d[0].groups + 3), (Words{4, 4, 1}));
    // The size register holds the size less one, so a side of 3 reads 2.
    EXPECT_EQ(reg(workIndex(KAL_GPU_WORK_DISPATCH, 0), HW_SH_WORKGROUP_SIZE), 2u) << "3 x 3 groups";
    EXPECT_EQ(reg(workIndex(KAL_GPU_WORK_DISPATCH, 0), HW_SH_WORKGROUP_SIZE + 1), 2u);
    EXPECT_EQ(Words(d[1].groups, d[1].groups + 3), (Words{12, 6, 1}));
    // Back to a size of 1: the larger group of the dispatch before must not stay loaded for one
    // that is not reshaped.
    EXPECT_EQ(reg(workIndex(KAL_GPU_WORK_DISPATCH, 1), HW_SH_WORKGROUP_SIZE), 0u);
    EXPECT_EQ(Words(d[2].groups, d[2].groups + 3), (Words{1021, 1021, 1}))
        << "a prime count would need a group past the limit";
    // The larger size belongs to a single dispatch. If it were stored in the pipeline, the next
    // dispatch would start from the wrong size.
    EXPECT_EQ(chip(p)->compute.workgroupSize[0], 1u) << "the pipeline keeps its size";
}

// The program and the 12 x 12 dispatch are ones the reshaping chip would change; on the default
// row the counts have to reach the GPU as recorded.
TEST_F(Compute, OtherChipsNeverReshape) {
    tscCOMPUTE_PROGRAM c{};
    c.reshapeB = 1;
    tsc_pipe_testctl_set_compute(&c);
    const VkPipeline p = pipeline(kSingle);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    __vk_CmdDispatch(cb, 12, 12, 1);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    const std::vector<kal_gpu_work> d = work(KAL_GPU_WORK_DISPATCH);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(Words(d[0].groups, d[0].groups + 3), (Words{12, 12, 1}));
}

// The number of cores is read while the device is set up, so the variable is set before the base's
// SetUp and removed after its TearDown.
class TwoCores : public Compute {
  protected:
    void SetUp() override {
        // Two GPU cores: the instance takes the combined multi-GPU mode.
        setenv("KAL_GPU_COUNT", "2", 1);
        Compute::SetUp();
    }
    /* One GPU again for later cases of this process. */
    void TearDown() override {
        Compute::TearDown();
        unsetenv("KAL_GPU_COUNT");
    }
};

TEST_F(TwoCores, CombinedModeRunsTheDispatchOnTheFirstCoreBetweenBarriers) {
    const VkPipeline p = pipeline(kPlain);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    __vk_CmdDispatch(cb, 4, 2, 1);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    const Words from = commitFrom({icdtest::loadRun(HW_SH_GROUPS, 3), 3, 1, 0});
    ASSERT_FALSE(from.empty());
    // Before the counts: one core selected and the pipeline select; after
    // the kick-off and its pair: every core again.
    const Words all = commitFrom({HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(1), 0});
    ASSERT_GT(all.size(), from.size()) << "core 0 is selected before the counts";
    // Both tails end with the same commit, so cutting the shorter one's length off the longer
    // leaves the words from the core selection up to the counts.
    const Words prefix(all.begin(), all.end() - static_cast<std::ptrdiff_t>(from.size()));
    ASSERT_GE(prefix.size(), 4u);
    EXPECT_EQ(icdtest::hwDescribeWords(Words(prefix.end() - 2, prefix.end())),
              icdtest::hwDescribeWords(
                  Words{icdtest::loadOne(HW_FE_RENDERING_MODE), hw_fe_rendering_mode_mode(1)}));
    const size_t kick = 10; // counts (4), three bases (6), then the kick-off
    ASSERT_GE(from.size(), kick + 8);
    EXPECT_EQ(icdtest::hwDescribeWords(Words(from.begin() + kick, from.begin() + kick + 2)),
              icdtest::hwDescribeWords(Words{icdtest::loadOne(HW_SH_LAUNCH), HW_SH_LAUNCH_GO}));
    // The kick-off, the semaphore and the stall take two words each, so six words are skipped
    // before the search for the selection of all cores.
    const Words after(from.begin() + kick + 6, from.end());
    const Words allCores{HW_CMD_CHIP_SELECT_HEADER | hw_cmd_chip_select_core_mask(HW_ALL_CORES), 0};
    EXPECT_NE(std::search(after.begin(), after.end(), allCores.begin(), allCores.end()),
              after.end())
        << "every core selected again after the dispatch";
    // The commit carries the stream for each core; wherever it runs, the
    // dispatch starts on core 0 alone.
    const std::vector<kal_gpu_work> d = work(KAL_GPU_WORK_DISPATCH);
    ASSERT_FALSE(d.empty());
    for (const kal_gpu_work &w : d)
        EXPECT_EQ(w.core, 0u);
}

// ---- Indirect dispatch ----

TEST_F(Compute, IndirectDispatchLetsTheGpuReadTheRecord) {
    VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                   VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    useLayout({b});
    const VkPipeline p = pipeline(kCounts);
    uint32_t gpu = 0;
    // Four words of zeros come before the record, so an offset that was ignored would give a
    // dispatch of 0 x 0 x 0. The record (3, 2, 1) starts at byte 16.
    const VkBuffer args = hostBuffer({0, 0, 0, 0, 3, 2, 1}, &gpu);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    ASSERT_NO_FATAL_FAILURE(bindStorageBuffer());
    __vk_CmdDispatchIndirect(cb, args, 16);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    // An indirect dispatch is logged under its command and not as a kick-off, so the two kinds are
    // asked for separately.
    const std::vector<kal_gpu_work> d = work(HW_CMD_DISPATCH_INDIRECT);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].address, gpu + 16);
    EXPECT_EQ(d[0].recordRead, 1u);
    EXPECT_EQ(Words(d[0].groups, d[0].groups + 3), (Words{3, 2, 1}));
    // The driver does not know the counts while it records, so it cannot load them as constants.
    // It loads the index of the constant that the shader reads them from.
    EXPECT_EQ(reg(workIndex(HW_CMD_DISPATCH_INDIRECT, 0), HW_VS_CONSTANT_INDEX),
              chip(p)->compute.constBase + chip(p)->compute.countConstants[0].index);
    EXPECT_TRUE(work(KAL_GPU_WORK_DISPATCH).empty()) << "no kick-off word";
}

// Every register a dispatch loads (direct, with a base, indirect) is one
// the hardware vocabulary names, with a value that fits its fields, as the
// simulated front end judges it against the decode table: the group counts
// and the storage buffer's words too, in the constant file where the back
// end's link placed them.
TEST_F(Compute, DispatchesLoadOnlyRegistersTheVocabularyNames) {
    VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                   VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    useLayout({b});
    const VkPipeline p = pipeline(kCounts);
    ASSERT_EQ(chip(p)->compute.countConstants[0].present, 1u);
    const uint32_t countReg = chip(p)->compute.countConstants[0].address;
    uint32_t gpu = 0;
    const VkBuffer args = hostBuffer({0, 0, 0, 0, 3, 2, 1}, &gpu);
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    ASSERT_NO_FATAL_FAILURE(bindStorageBuffer());
    // A direct dispatch, one with a base and an indirect one share a recording, so that the loads
    // of all three paths are judged together.
    __vk_CmdDispatch(cb, 4, 2, 1);
    __vk_CmdDispatchBase(cb, 2, 3, 4, 1, 1, 1);
    __vk_CmdDispatchIndirect(cb, args, 16);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(submitAndWait(), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), 0u);
    // All three have to run before an empty list of foreign loads means anything.
    EXPECT_EQ(work(KAL_GPU_WORK_DISPATCH).size() + work(HW_CMD_DISPATCH_INDIRECT).size(), 3u);
    EXPECT_EQ(icdtest::loadsOutsideTheVocabulary(), std::vector<uint32_t>{});
    // The first dispatch's group counts are in the registers the link named.
    const size_t first = workIndex(KAL_GPU_WORK_DISPATCH, 0);
    EXPECT_EQ(reg(first, countReg), 4u);
    EXPECT_EQ(reg(first, countReg + 1), 2u);
    EXPECT_EQ(reg(first, countReg + 2), 1u);
}

TEST_F(Compute, IndirectDispatchOutsideItsBufferIsRefused) {
    const VkPipeline p = pipeline(kPlain);
    const VkBuffer args = hostBuffer({1, 1, 1});
    begin();
    __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    // The offset is 4088 and the record needs 12 bytes, so it would end at 4100, four bytes past
    // the buffer.
    __vk_CmdDispatchIndirect(cb, args, 4096 - 8); // 12 bytes from here pass the end
    EXPECT_EQ(c()->stagedCount, 0u);
    // A recording command returns nothing, so the refusal is kept with the command buffer and
    // comes out when the recording ends.
    EXPECT_NE(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

TEST_F(Compute, DestroyingPipelinesLeavesNothingLive) {
    VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                   VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    useLayout({b});
    // The shader is loaded directly, since pipeline() would already create one and the loop is to
    // make all three.
    useShader(kCounts);
    for (int i = 0; i < 3; ++i) {
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(create(&p), VK_SUCCESS);
    }
    for (VkPipeline p : pipelines)
        __vk_DestroyPipeline(device, p, nullptr);
    pipelines.clear();
    // Checked while the device and the shader module still exist, so it is the destruction of the
    // pipelines that released everything and not the device's end, which the check in TearDown
    // cannot tell apart.
    EXPECT_EQ(tsc_pipe_testctl_live_shaders(), 0);
    EXPECT_EQ(tsc_testctl_live_program_allocations(), 0);
}

} // namespace
