// Program variants of a compute pipeline, white-box: the bound set's patch
// records are written as descriptor updates would leave them, and the
// selection is read back from the libTSC stand-in (compiles with their
// recompile entries, links) and from the pipeline's variant table. CRC
// values are worked out with zlib's crc32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "glsl_spirv.h"
#include "kal_gpu_testctl.h"
#include "tsc_pipeline_testctl.h"
#include "varno5_border.h"
#include "varno5_chip.h"
#include "varno5_descriptor.h"
#include "varno5_patch_table.h"
#include "varno5_pipeline.h"
#include "varno5_texture.h"
#include "varno5_variant.h"
#include "varno5_view.h"
#include "vk_command_buffer.h"
#include "vk_descriptor.h"
#include "vk_device_fixture.h"
#include "vk_pipeline.h"
#include "vk_shader_module.h"

namespace {

using icdtest::glslToSpirv;

const char *kStore = "#version 450\nlayout(local_size_x = 8, local_size_y = 8) in;\n"
                     "layout(set = 0, binding = 0, rgba8) uniform writeonly image2D img[2];\n"
                     "void main() { imageStore(img[0], ivec2(gl_GlobalInvocationID.xy), "
                     "vec4(1.0)); }\n";

const char *kSample = "#version 450\nlayout(local_size_x = 8, local_size_y = 8) in;\n"
                      "layout(set = 0, binding = 0) uniform sampler2D tex[2];\n"
                      "layout(set = 0, binding = 1) buffer B { vec4 v; } b;\n"
                      "void main() { b.v = texture(tex[0], vec2(0.5)); }\n";

constexpr uint32_t kElements = 2;
constexpr uint32_t kCompiled = VK_FORMAT_R8G8B8A8_UNORM;

class Variants : public icdtest::DeviceTest {
  protected:
    VkShaderModule shader = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool descPool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cbs[2] = {};
    VkPipeline pipeline = VK_NULL_HANDLE;
    /* The binding under test: a storage image array whose format the
     * program reads, unless a derived fixture says otherwise. */
    VkDescriptorType kind = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    uint32_t usageWord = 0xC0000;
    uint32_t usageElements = 1; /* elements the usage word is given for */
    const char *source = kStore;

    void SetUp() override {
        icdtest::DeviceTest::SetUp();
        tsc_pipe_testctl_reset();
        // The program reads the image's format (usage 0xC0000): storage-
        // image elements can need a recompiled variant.
        tscRESOURCE_USAGE u{};
        u.set = 0;
        u.binding = 0;
        u.elementCount = usageElements;
        for (uint32_t k = 0; k < usageElements; ++k)
            u.usage[k] = usageWord;
        u.formatCodes[5] = varno5_toTscFormat(static_cast<VkFormat>(kCompiled));
        ASSERT_NE(u.formatCodes[5], 0u);
        tsc_pipe_testctl_set_usage(&u);
        const std::vector<uint32_t> w = glslToSpirv(source, "comp");
        ASSERT_FALSE(w.empty());
        VkShaderModuleCreateInfo mci{};
        mci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        mci.codeSize = w.size() * 4;
        mci.pCode = w.data();
        ASSERT_EQ(__vk_CreateShaderModule(device, &mci, nullptr, &shader), VK_SUCCESS);
        const VkDescriptorSetLayoutBinding b[2] = {
            {0, kind, kElements, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
        VkDescriptorSetLayoutCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        sci.bindingCount = kind == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ? 1u : 2u;
        sci.pBindings = b;
        ASSERT_EQ(__vk_CreateDescriptorSetLayout(device, &sci, nullptr, &setLayout), VK_SUCCESS);
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        plci.setLayoutCount = 1;
        plci.pSetLayouts = &setLayout;
        ASSERT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, &layout), VK_SUCCESS);
        const VkDescriptorPoolSize sizes[2] = {{kind, kElements},
                                               {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
        VkDescriptorPoolCreateInfo dpci{};
        dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        dpci.maxSets = 1;
        dpci.poolSizeCount = 2;
        dpci.pPoolSizes = sizes;
        ASSERT_EQ(__vk_CreateDescriptorPool(device, &dpci, nullptr, &descPool), VK_SUCCESS);
        VkDescriptorSetAllocateInfo dsai{};
        dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        dsai.descriptorPool = descPool;
        dsai.descriptorSetCount = 1;
        dsai.pSetLayouts = &setLayout;
        ASSERT_EQ(__vk_AllocateDescriptorSets(device, &dsai, &set), VK_SUCCESS);
        ASSERT_NE(chipSet(), nullptr);
        ASSERT_EQ(chipSet()->count,
                  kind == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ? kElements : kElements + 1);
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        ASSERT_EQ(__vk_CreateCommandPool(device, &pci, nullptr, &pool), VK_SUCCESS);
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 2;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, cbs), VK_SUCCESS);
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = shader;
        ci.stage.pName = "main";
        ci.layout = layout;
        ASSERT_EQ(__vk_CreateComputePipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline),
                  VK_SUCCESS);
        for (VkCommandBuffer cb : cbs) {
            __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(cb);
            c->descriptors[1].sets[0] = __vk_DescriptorSetFromHandle(set);
        }
    }
    void TearDown() override {
        __vk_DestroyPipeline(device, pipeline, nullptr);
        __vk_DestroyCommandPool(device, pool, nullptr);
        __vk_DestroyDescriptorPool(device, descPool, nullptr);
        __vk_DestroyPipelineLayout(device, layout, nullptr);
        __vk_DestroyDescriptorSetLayout(device, setLayout, nullptr);
        __vk_DestroyShaderModule(device, shader, nullptr);
        icdtest::DeviceTest::TearDown();
        EXPECT_EQ(tsc_pipe_testctl_live_shaders(), 0);
        EXPECT_EQ(tsc_testctl_live_program_allocations(), 0);
    }
    varno5_descriptorSet *chipSet() const { return __vk_DescriptorSetFromHandle(set)->chipData; }
    varno5_pipeline *chip() const { return __vk_FromHandle<__vkPipeline>(pipeline)->chipPipeline; }
    /* Element e as a storage image of the format (0: not written). */
    void bindImage(uint32_t e, uint32_t format, uint32_t flags = 0x100) {
        uint32_t *rec = chipSet()->records + e * VARNO5_PATCH_RECORD_WORDS;
        std::memset(rec, 0, VARNO5_PATCH_RECORD_WORDS * 4);
        chipSet()->flags[e] = format != 0 ? flags : 0;
        rec[VARNO5_PATCH_W_STAGES] = VK_SHADER_STAGE_COMPUTE_BIT;
        rec[VARNO5_PATCH_W_VIEW_FORMAT] = format;
        rec[VARNO5_PATCH_W_ELEMENT] = e;
    }
    /* Selects for command buffer i; the selected program in *out. */
    VkResult select(int i, varno5_tscprogram_instance **out = nullptr,
                    uint32_t *switched = nullptr) {
        __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(cbs[i]);
        c->descriptors[1].boundMask = 1;
        auto **program = reinterpret_cast<varno5_tscprogram_instance **>(&c->chip->boundProgram[1]);
        uint32_t s = 0;
        const VkResult r = varno5_patch_pipeline(c, __vk_FromHandle<__vkPipeline>(pipeline),
                                                 &c->descriptors[1], program, &s);
        if (out != nullptr)
            *out = *program;
        if (switched != nullptr)
            *switched = s;
        return r;
    }
    uint32_t entries() const {
        uint32_t n = 0;
        for (uint32_t k = 0; k < chip()->variantTable->bucketCount; ++k)
            n += chip()->variantTable->counts[k];
        return n;
    }
};

TEST_F(Variants, TheCompiledFormatSelectsTheMasterWithoutCompiling) {
    ASSERT_EQ(chip()->keyMasks[0][0], 0x4100u) << "null descriptor and storage-image format";
    const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
    const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
    struct Case {
        const char *name;
        uint32_t format, flags;
    } cases[] = {{"nothing written", 0, 0}, {"the compiled format", kCompiled, 0x100}};
    for (const Case &k : cases) {
        bindImage(0, k.format, k.flags);
        varno5_tscprogram_instance *p = nullptr;
        ASSERT_EQ(select(0, &p), VK_SUCCESS) << k.name;
        EXPECT_EQ(p, chip()->masterProgram) << k.name;
    }
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), compiles);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Variants, EachOtherStorageFormatGetsItsOwnRecompiledVariant) {
    const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
    const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
    bindImage(0, VK_FORMAT_R32_SFLOAT);
    varno5_tscprogram_instance *a = nullptr, *again = nullptr, *b = nullptr;
    uint32_t switched = 0;
    ASSERT_EQ(select(0, &a, &switched), VK_SUCCESS);
    EXPECT_NE(a, chip()->masterProgram);
    EXPECT_EQ(switched, 1u);
    ASSERT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), compiles + 1);
    tscRECOMPILE_ENTRY e[4] = {};
    ASSERT_EQ(tsc_pipe_testctl_compile_recompiles(compiles, e, 4), 1);
    EXPECT_EQ(e[0].kind, 1u);
    EXPECT_EQ(e[0].one, 1u);
    EXPECT_EQ(e[0].what, 7u);
    EXPECT_EQ(e[0].set, 0u);
    EXPECT_EQ(e[0].binding, 0u);
    EXPECT_EQ(e[0].element, 0u);
    EXPECT_EQ(e[0].formatCode, varno5_toTscFormat(VK_FORMAT_R32_SFLOAT));
    tscCOMPILE_PARAMS cp{};
    uint32_t stage = 0;
    ASSERT_EQ(tsc_pipe_testctl_compile(compiles, &cp, &stage, nullptr), 0);
    EXPECT_EQ(stage, 5u);
    EXPECT_EQ(cp.options, 0x82u);
    tscLINK_PARAMS lp{};
    ASSERT_EQ(tsc_pipe_testctl_link(links, &lp, nullptr, 0, nullptr), 0);
    EXPECT_EQ(lp.options, 0x8000001009Full);
    EXPECT_EQ(lp.reserved112, reinterpret_cast<uint64_t>(chip()->masterProgram->pep.entries));

    ASSERT_EQ(select(0, &again, &switched), VK_SUCCESS);
    EXPECT_EQ(again, a) << "a table hit";
    EXPECT_EQ(switched, 0u);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), compiles + 1);

    bindImage(0, VK_FORMAT_R16_SFLOAT);
    ASSERT_EQ(select(0, &b), VK_SUCCESS);
    EXPECT_NE(b, a) << "the bound format is part of the key";
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), compiles + 2);
    ASSERT_EQ(tsc_pipe_testctl_compile_recompiles(compiles + 1, e, 4), 1);
    EXPECT_EQ(e[0].formatCode, varno5_toTscFormat(VK_FORMAT_R16_SFLOAT));
    EXPECT_EQ(entries(), 3u);
    EXPECT_EQ(chip()->currentProgram, b);
    EXPECT_EQ(b->instanceStateCount, chip()->masterProgram->instanceStateCount)
        << "a new compute variant has its instance words";
}

TEST_F(Variants, ADispatchWithAnotherStorageFormatRunsItsVariant) {
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(__vk_BeginCommandBuffer(cbs[0], &bi), VK_SUCCESS);
    __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(cbs[0]);
    __vk_CmdBindPipeline(cbs[0], VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    // The set as a bind leaves it (the bind's chip slot is the descriptor
    // path's): bound at set 0, marked for the next dispatch.
    c->descriptors[1].sets[0] = __vk_DescriptorSetFromHandle(set);
    c->descriptors[1].boundMask = 1;
    bindImage(0, VK_FORMAT_R32_SFLOAT);
    const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
    __vk_CmdDispatch(cbs[0], 2, 2, 1);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), compiles + 1);
    const void *variant = c->chip->boundProgram[1];
    EXPECT_NE(variant, chip()->masterProgram);
    EXPECT_EQ(c->descriptors[1].boundMask, 0u) << "the bound sets were taken into account";
    // Nothing rebound: the next dispatch keeps the variant without a lookup.
    __vk_CmdDispatch(cbs[0], 1, 1, 1);
    EXPECT_EQ(c->chip->boundProgram[1], variant);
    // The compiled format bound again: the master.
    bindImage(0, kCompiled);
    c->descriptors[1].boundMask = 1;
    __vk_CmdDispatch(cbs[0], 1, 1, 1);
    EXPECT_EQ(c->chip->boundProgram[1], chip()->masterProgram);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), compiles + 1);
    EXPECT_EQ(__vk_EndCommandBuffer(cbs[0]), VK_SUCCESS);
}

TEST_F(Variants, ANullDescriptorRecompilesWithANullEntry) {
    const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
    bindImage(1, VK_FORMAT_R8_UNORM, VARNO5_PATCH_NULL_DESCRIPTOR);
    varno5_tscprogram_instance *p = nullptr;
    ASSERT_EQ(select(0, &p), VK_SUCCESS);
    EXPECT_NE(p, chip()->masterProgram);
    tscRECOMPILE_ENTRY e[4] = {};
    ASSERT_EQ(tsc_pipe_testctl_compile_recompiles(compiles, e, 4), 1);
    EXPECT_EQ(e[0].kind, 3u);
    EXPECT_EQ(e[0].what, 11u);
    EXPECT_EQ(e[0].element, 1u);
    EXPECT_EQ(e[0].formatCode, 0u);
}

TEST_F(Variants, AFailedBuildKeepsTheCurrentProgramAndLeavesNoEntry) {
    struct Case {
        const char *name;
        tsc_pipeline_call call;
    } cases[] = {{"link", TSC_PIPE_LINK}, {"recompile", TSC_PIPE_COMPILE}};
    bindImage(0, VK_FORMAT_R32_SFLOAT);
    for (const Case &k : cases) {
        tsc_pipe_testctl_fail(k.call, 1);
        varno5_tscprogram_instance *p = nullptr;
        EXPECT_EQ(select(0, &p), VK_ERROR_INCOMPATIBLE_DRIVER) << k.name;
        EXPECT_EQ(p, nullptr) << k.name << ": the command buffer's program stays";
        EXPECT_EQ(chip()->currentProgram, chip()->masterProgram) << k.name;
        EXPECT_EQ(entries(), 1u) << k.name;
    }
    const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
    varno5_tscprogram_instance *p = nullptr;
    ASSERT_EQ(select(0, &p), VK_SUCCESS);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 1) << "built anew";
    EXPECT_NE(p, chip()->masterProgram);
}

TEST_F(Variants, OneCommandBuffersVariantNeverChangesAnothers) {
    varno5_tscprogram_instance *a = nullptr, *b = nullptr, *a2 = nullptr;
    bindImage(0, VK_FORMAT_R32_SFLOAT);
    ASSERT_EQ(select(0, &a), VK_SUCCESS);
    bindImage(0, VK_FORMAT_R16_SFLOAT);
    ASSERT_EQ(select(1, &b), VK_SUCCESS);
    ASSERT_NE(a, b);
    EXPECT_EQ(chip()->currentProgram, b);
    auto *c0 = __vk_FromHandle<__vkCommandBuffer>(cbs[0]);
    EXPECT_EQ(c0->chip->boundProgram[1], a) << "the other command buffer keeps its variant";
    bindImage(0, VK_FORMAT_R32_SFLOAT);
    uint32_t switched = 1;
    ASSERT_EQ(select(0, &a2, &switched), VK_SUCCESS);
    EXPECT_EQ(a2, a);
    EXPECT_EQ(switched, 0u) << "its words are still those of its variant";
}

// The shortcut a draw takes before a selection keeps the command buffer's
// last program only when a selection would: the program still current
// and the bound set keying all zeros. A set flagged under the pipeline's
// mask, or another command buffer's variant made current, leaves it to
// the selection, and a kept program leaves the set mask reduced to the
// pipeline's sets as a selection does.
TEST_F(Variants, AKeptProgramIsTheOneASelectionWouldKeep) {
    __vkCommandBuffer *c0 = __vk_FromHandle<__vkCommandBuffer>(cbs[0]);
    auto **program = reinterpret_cast<varno5_tscprogram_instance **>(&c0->chip->boundProgram[1]);
    ASSERT_EQ(select(0), VK_SUCCESS);
    ASSERT_EQ(*program, chip()->masterProgram);
    enum class Then { Nothing, FlagTheSet, OtherCommandBufferSwitches };
    struct Case {
        const char *name;
        Then then;
        int kept;
    } const cases[] = {
        {"the set as it was", Then::Nothing, 1},
        {"the set's element flagged under the mask", Then::FlagTheSet, 0},
        {"another variant current", Then::OtherCommandBufferSwitches, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        bindImage(0, 0);
        ASSERT_EQ(select(0), VK_SUCCESS);
        ASSERT_EQ(*program, chip()->masterProgram);
        if (k.then == Then::FlagTheSet)
            bindImage(0, VK_FORMAT_R32_SFLOAT);
        if (k.then == Then::OtherCommandBufferSwitches) {
            bindImage(0, VK_FORMAT_R16_SFLOAT);
            ASSERT_EQ(select(1), VK_SUCCESS);
            ASSERT_NE(chip()->currentProgram, chip()->masterProgram);
            bindImage(0, 0);
        }
        /* Bit 2 is no set of the pipeline's. */
        c0->descriptors[1].boundMask = 0x5;
        EXPECT_EQ(varno5_keepProgram(chip(), &c0->descriptors[1], *program, nullptr), k.kept);
        EXPECT_EQ(c0->descriptors[1].boundMask, k.kept != 0 ? 0x1u : 0x5u);
        /* What a selection makes of the same state. */
        varno5_tscprogram_instance *selected = nullptr;
        ASSERT_EQ(select(0, &selected), VK_SUCCESS);
        EXPECT_EQ(selected == chip()->masterProgram,
                  k.then == Then::Nothing || k.then == Then::OtherCommandBufferSwitches);
    }
}

// A command buffer tells a set it found to key all zeros by its storage
// and the generation the storage was written from: a rewrite with a
// flagged element (a new generation) is read again, and so is everything
// after a begin, when a set at the same address may be another one.
TEST_F(Variants, AKeptSetIsReadAgainWhenRewrittenOrAfterABegin) {
    __vkCommandBuffer *c0 = __vk_FromHandle<__vkCommandBuffer>(cbs[0]);
    auto **program = reinterpret_cast<varno5_tscprogram_instance **>(&c0->chip->boundProgram[1]);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(__vk_BeginCommandBuffer(cbs[0], &bi), VK_SUCCESS);
    varno5_keptSets &kept = c0->chip->keptSets;
    /* The storage as an update leaves it: written from generation g. */
    auto written = [&](uint32_t format, uint32_t g) {
        bindImage(0, format);
        chipSet()->built = 1;
        chipSet()->generation = g;
    };
    auto keeps = [&] { return varno5_keepProgram(chip(), &c0->descriptors[1], *program, &kept); };
    written(0, 1);
    ASSERT_EQ(select(0), VK_SUCCESS);
    ASSERT_EQ(*program, chip()->masterProgram);
    EXPECT_EQ(keeps(), 1);
    EXPECT_EQ(kept.program, *program);
    EXPECT_EQ(keeps(), 1) << "told again";

    written(VK_FORMAT_R32_SFLOAT, 2);
    EXPECT_EQ(keeps(), 0) << "rewritten with a flagged element";
    written(0, 3);
    EXPECT_EQ(keeps(), 1);

    /* Another recording: the same storage and generation with a flagged
     * element, as a set allocated where a freed one was. */
    ASSERT_EQ(__vk_BeginCommandBuffer(cbs[0], &bi), VK_SUCCESS);
    written(VK_FORMAT_R32_SFLOAT, 3);
    EXPECT_EQ(keeps(), 0) << "read again after the begin";
    varno5_tscprogram_instance *selected = nullptr;
    ASSERT_EQ(select(0, &selected), VK_SUCCESS);
    EXPECT_NE(selected, chip()->masterProgram);
}

/* The table key (CRC) of a one-set key whose item is the given words, as
 * zlib computes it: the CRC-32 of the item's CRC as a little-endian u32. */
uint32_t tableKey(const std::vector<uint32_t> &item) {
    const uint32_t itemCrc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(item.data()), uInt(item.size() * 4)));
    uint8_t le[4] = {uint8_t(itemCrc), uint8_t(itemCrc >> 8), uint8_t(itemCrc >> 16),
                     uint8_t(itemCrc >> 24)};
    return static_cast<uint32_t>(crc32(0, le, 4));
}

TEST_F(Variants, KeysThatShareACrcAreToldApartByTheWholeKey) {
    // The set item is {flags, format, border words} per element. Two items
    // of the same length whose difference d satisfies crc(d) == crc(0) have
    // equal CRCs (CRC-32 is affine); d is found in the two format words by
    // Gaussian elimination over GF(2).
    auto crcOf = [](const std::vector<uint32_t> &w) {
        return static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(w.data()), uInt(w.size() * 4)));
    };
    const std::vector<uint32_t> zero(6, 0);
    const uint32_t base = crcOf(zero);
    std::vector<uint64_t> rows; // per free bit: its CRC effect (low 32) and the bit (high)
    std::vector<std::pair<uint32_t, uint64_t>> basis; // pivot row: effect, combination
    uint64_t kernel = 0;
    for (uint32_t bit = 0; bit < 64 && kernel == 0; ++bit) {
        std::vector<uint32_t> d(6, 0);
        d[bit < 32 ? 1 : 4] = 1u << (bit % 32);
        uint32_t effect = crcOf(d) ^ base;
        uint64_t combo = 1ull << bit;
        for (const auto &b : basis)
            if ((effect ^ b.first) < effect) {
                effect ^= b.first;
                combo ^= b.second;
            }
        if (effect == 0)
            kernel = combo;
        else
            basis.push_back({effect, combo});
    }
    ASSERT_NE(kernel, 0u);
    const uint32_t f0 = VK_FORMAT_R32_SFLOAT, f1 = VK_FORMAT_R16_SFLOAT;
    const std::vector<uint32_t> x{0x100, f0, 0, 0x100, f1, 0};
    const std::vector<uint32_t> y{0x100, f0 ^ uint32_t(kernel),       0,
                                  0x100, f1 ^ uint32_t(kernel >> 32), 0};
    ASSERT_NE(x, y);
    ASSERT_EQ(tableKey(x), tableKey(y)) << "a forced collision";

    bindImage(0, x[1]);
    bindImage(1, x[4]);
    varno5_tscprogram_instance *px = nullptr, *py = nullptr, *again = nullptr;
    ASSERT_EQ(select(0, &px), VK_SUCCESS);
    bindImage(0, y[1]);
    bindImage(1, y[4]);
    const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
    ASSERT_EQ(select(0, &py), VK_SUCCESS);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 1) << "not taken for x's variant";
    EXPECT_NE(py, px);
    bindImage(0, x[1]);
    bindImage(1, x[4]);
    ASSERT_EQ(select(0, &again), VK_SUCCESS);
    EXPECT_EQ(again, px);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 1);
    EXPECT_EQ(entries(), 2u) << "both variants hang off one entry beside the master";
}

TEST_F(Variants, EvictionNeverFreesAProgramARecordedCommandBufferUses) {
    // Formats whose keys fall in one bucket of the table (the bucket of the
    // table key's own CRC-32), found with zlib.
    auto bucketOf = [](uint32_t key) {
        uint8_t le[4] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
        return static_cast<uint32_t>(crc32(0, le, 4)) & 31u;
    };
    std::vector<uint32_t> formats;
    uint32_t bucket = 0;
    for (uint32_t f = 1; formats.size() < 34 && f < 100000; ++f) {
        if (f == kCompiled)
            continue;
        const uint32_t b = bucketOf(tableKey({0x100, f, 0, 0, 0, 0}));
        if (formats.empty())
            bucket = b;
        if (b == bucket)
            formats.push_back(f);
    }
    ASSERT_EQ(formats.size(), 34u);
    // Command buffer 0 records with the first variant; 33 more in the same
    // bucket push it out of the table.
    bindImage(0, formats[0]);
    varno5_tscprogram_instance *first = nullptr;
    ASSERT_EQ(select(0, &first), VK_SUCCESS);
    const uint32_t firstWords = first->instanceStates[1];
    for (size_t i = 1; i < formats.size(); ++i) {
        bindImage(0, formats[i]);
        ASSERT_EQ(select(1), VK_SUCCESS) << i;
    }
    EXPECT_EQ(chip()->variantTable->counts[bucket], 32u) << "the bucket keeps its limit";
    // The evicted program is still readable by the command buffer that
    // recorded with it (AddressSanitizer would report a freed one).
    auto *c0 = __vk_FromHandle<__vkCommandBuffer>(cbs[0]);
    EXPECT_EQ(
        static_cast<varno5_tscprogram_instance *>(c0->chip->boundProgram[1])->instanceStates[1],
        firstWords);
    // Selecting its key again builds it anew.
    const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
    bindImage(0, formats[0]);
    ASSERT_EQ(select(0), VK_SUCCESS);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 1);
}

TEST_F(Variants, CommandBuffersOnTwoThreadsSelectUnderThePipelinesLock) {
    // Each thread selects from its own copy of the set record (as each
    // command buffer binds its own set), alternating two formats.
    struct Thread {
        __vkCommandBuffer *cb;
        varno5_descriptorSet record;
        std::vector<uint32_t> flags, words;
        std::vector<const varno5_tscprogram_instance *> chosen;
    };
    Thread t[2];
    __vkDescriptorSet sets[2] = {*__vk_DescriptorSetFromHandle(set),
                                 *__vk_DescriptorSetFromHandle(set)};
    const uint32_t formats[2] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R16_SFLOAT};
    for (int i = 0; i < 2; ++i) {
        t[i].cb = __vk_FromHandle<__vkCommandBuffer>(cbs[i]);
        t[i].flags.assign(kElements, 0x100);
        t[i].words.assign(kElements * VARNO5_PATCH_RECORD_WORDS, 0);
        t[i].record = *chipSet();
        t[i].record.flags = t[i].flags.data();
        t[i].record.records = t[i].words.data();
        t[i].words[VARNO5_PATCH_W_STAGES] = VK_SHADER_STAGE_COMPUTE_BIT;
        sets[i].chipData = &t[i].record;
        t[i].cb->descriptors[1].sets[0] = &sets[i];
    }
    __vkPipeline *pipe = __vk_FromHandle<__vkPipeline>(pipeline);
    auto run = [&](int i) {
        Thread &th = t[i];
        auto **program =
            reinterpret_cast<varno5_tscprogram_instance **>(&th.cb->chip->boundProgram[1]);
        for (int n = 0; n < 200; ++n) {
            th.words[VARNO5_PATCH_W_VIEW_FORMAT] = formats[(n + i) & 1];
            th.cb->descriptors[1].boundMask = 1;
            uint32_t switched = 0;
            ASSERT_EQ(
                varno5_patch_pipeline(th.cb, pipe, &th.cb->descriptors[1], program, &switched),
                VK_SUCCESS);
            th.chosen.push_back(*program);
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(entries(), 3u) << "the master and one variant per format";
    for (int i = 0; i < 2; ++i)
        for (int n = 2; n < 200; ++n)
            EXPECT_EQ(t[i].chosen[n], t[i].chosen[n - 2]) << "thread " << i << " step " << n;
    EXPECT_NE(t[0].chosen[0], t[0].chosen[1]);
    EXPECT_EQ(t[0].chosen[0], t[1].chosen[1]) << "both threads share the variants";
    for (VkCommandBuffer cb : cbs)
        __vk_FromHandle<__vkCommandBuffer>(cb)->descriptors[1].sets[0] = nullptr;
}

// A uniform texel buffer array whose texels the program fetches (usage
// 0x100, texel fetches through image loads).
const char *kFetch = "#version 450\nlayout(local_size_x = 8, local_size_y = 8) in;\n"
                     "layout(set = 0, binding = 0) uniform samplerBuffer tb[2];\n"
                     "layout(set = 0, binding = 1) buffer B { vec4 v; } b;\n"
                     "void main() { b.v = texelFetch(tb[0], 1) + texelFetch(tb[1], 0); }\n";
class TexelVariants : public Variants {
  protected:
    TexelVariants() {
        kind = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
        usageWord = 0x100;
        usageElements = kElements;
        source = kFetch;
    }
    /* Both elements as uniform texel buffers read by image loads. */
    void bindTexels(uint32_t format) {
        for (uint32_t e = 0; e < kElements; ++e) {
            bindImage(e, format,
                      VARNO5_VIEW_PATCH_UNIFORM_TEXEL | VARNO5_VIEW_PATCH_UNIFORM_TEXEL_IMGLD);
            chipSet()->records[e * VARNO5_PATCH_RECORD_WORDS + VARNO5_PATCH_W_STORAGE_FORMAT] =
                format;
        }
    }
    /* The function the newest link names for the first element. */
    std::string linkedFunction() {
        const uint64_t n = tsc_pipe_testctl_calls(TSC_PIPE_LINK) - 1;
        tscLIBRARY_LINK e[4] = {};
        uint32_t count = 0;
        if (tsc_pipe_testctl_link(n, nullptr, e, 4, &count) != 0 || count == 0)
            return "";
        return tsc_pipe_testctl_link_name(n, 0, -1);
    }
};

// Texel buffers of different formats share their patch flags; the function
// that reads them is the resident format's, so each format gets a variant
// of its own (one built for packed floats never serves 128-bit texels).
TEST_F(TexelVariants, EachFormatReadByImageLoadsLinksItsOwnFunction) {
    EXPECT_EQ(chip()->keyMasks[0][0], 0x4008u) << "null and texel fetch (usage 0x100)";
    const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
    varno5_tscprogram_instance *packed = nullptr, *wide = nullptr, *again = nullptr;
    bindTexels(VK_FORMAT_B10G11R11_UFLOAT_PACK32);
    ASSERT_EQ(select(0, &packed), VK_SUCCESS);
    ASSERT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 1);
    const std::string packedFunction = linkedFunction();
    EXPECT_NE(packedFunction.find("_with_imgld_B10G11R11UFLOAT"), std::string::npos)
        << packedFunction;
    bindTexels(VK_FORMAT_R32G32B32A32_SFLOAT);
    ASSERT_EQ(select(0, &wide), VK_SUCCESS);
    EXPECT_NE(wide, packed);
    ASSERT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 2);
    const std::string wideFunction = linkedFunction();
    EXPECT_NE(wideFunction.find("_with_imgld_R32G32B32A32SFLOAT"), std::string::npos)
        << wideFunction;
    bindTexels(VK_FORMAT_B10G11R11_UFLOAT_PACK32);
    ASSERT_EQ(select(0, &again), VK_SUCCESS);
    EXPECT_EQ(again, packed) << "a table hit";
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 2);
}

// A combined image sampler array that the program samples with input
// conversion (usage 0x300).
class SampledVariants : public Variants {
  protected:
    SampledVariants() {
        kind = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        usageWord = 0x300;
        source = kSample;
    }
    /* Element e as a two-part texture in a 2D view. */
    void bindTwoPart(uint32_t e) {
        bindImage(e, VK_FORMAT_R32G32B32A32_SFLOAT, 1u << 2);
        uint32_t *rec = chipSet()->records + e * VARNO5_PATCH_RECORD_WORDS;
        rec[VARNO5_PATCH_W_STORAGE_FORMAT] = HW_INTERNAL_FORMAT_R32G32B32A32_SFLOAT_TWO_PART;
        rec[VARNO5_PATCH_W_VIEW_TYPE] = VK_IMAGE_VIEW_TYPE_2D;
        for (uint32_t k = 0; k < 4; ++k)
            rec[VARNO5_PATCH_W_SWIZZLE + k] = k;
    }
};

TEST_F(SampledVariants, ATwoPartTextureLinksItsInputConversionOnce) {
    EXPECT_EQ(chip()->keyMasks[0][0], 0x4004u) << "null and input conversion (usage 0x300)";
    EXPECT_EQ(chip()->keyMasks[0][2], 0x4000u) << "the storage buffer";
    const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
    const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
    bindTwoPart(1);
    varno5_tscprogram_instance *p = nullptr, *again = nullptr;
    ASSERT_EQ(select(0, &p), VK_SUCCESS);
    EXPECT_NE(p, chip()->masterProgram);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), compiles) << "a library function only";
    ASSERT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 1);
    tscLIBRARY_LINK e[4] = {};
    uint32_t count = 0;
    ASSERT_EQ(tsc_pipe_testctl_link(links, nullptr, e, 4, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(e[0].mode, 2u);
    EXPECT_EQ(e[0].arg0, 0u) << "set";
    EXPECT_EQ(e[0].arg1, 0u) << "binding";
    EXPECT_EQ(e[0].arg2, 1u) << "element";
    EXPECT_EQ(e[0].stageMask, uint32_t{VK_SHADER_STAGE_COMPUTE_BIT});
    EXPECT_STREQ(tsc_pipe_testctl_link_name(links, 0, -1),
                 "_inputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT");
    EXPECT_STREQ(tsc_pipe_testctl_link_name(links, 0, 0), "swizzles");
    tscLINK_PARAM swizzles{};
    ASSERT_EQ(tsc_pipe_testctl_link_param(links, 0, 0, &swizzles), 0);
    EXPECT_EQ(swizzles.type, 44u);
    uint32_t values[4];
    std::memcpy(values, swizzles.value, 16);
    EXPECT_EQ(std::vector<uint32_t>(values, values + 4), (std::vector<uint32_t>{0, 1, 2, 3}));
    ASSERT_EQ(select(0, &again), VK_SUCCESS);
    EXPECT_EQ(again, p) << "a table hit";
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 1);
}

TEST_F(SampledVariants, ANullCombinedImageSamplerRecompilesWithANullEntry) {
    const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
    bindImage(0, VK_FORMAT_R8_UNORM, VARNO5_PATCH_NULL_DESCRIPTOR);
    varno5_tscprogram_instance *p = nullptr;
    ASSERT_EQ(select(0, &p), VK_SUCCESS);
    EXPECT_NE(p, chip()->masterProgram);
    tscRECOMPILE_ENTRY e[2] = {};
    ASSERT_EQ(tsc_pipe_testctl_compile_recompiles(compiles, e, 2), 1);
    EXPECT_EQ(e[0].kind, 3u);
    EXPECT_EQ(e[0].binding, 0u);
    EXPECT_EQ(e[0].element, 0u);
}

/* Combined image samplers that clamp to the border on texture units
 * without a border colour: the record carries the sampler's and the
 * view's border words. */
class BorderVariants : public Variants {
  protected:
    BorderVariants() {
        kind = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        usageWord = HW_TEXTURE_USAGE_SAMPLE__MASK;
        source = kSample;
    }
    /* Element e sampled through a sampler of the SW_BORDER word state (0:
     * none clamps), in a view of the SW_BORDER_VIEW word view. */
    void bindBorder(uint32_t e, uint32_t state, uint32_t view, uint32_t flags) {
        bindImage(e, VK_FORMAT_R8_UNORM, flags);
        uint32_t *rec = chipSet()->records + e * VARNO5_PATCH_RECORD_WORDS;
        rec[VARNO5_PATCH_W_BORDER_STATE] = state;
        rec[VARNO5_PATCH_W_BORDER_VIEW] = view;
    }
    static uint32_t state(VkBorderColor colour) {
        return hw_sw_border_colour(colour) | hw_sw_border_axes(1) |
               hw_sw_border_filter(HW_SW_BORDER_FILTER_LINEAR);
    }
};

TEST_F(BorderVariants, EachBorderColourAndViewKeysAVariantOfItsOwn) {
    EXPECT_NE(chip()->keyMasks[0][0] & 1u << VARNO5_PATCH_BORDER_COLOR, 0u)
        << "a sample may reach the border";
    const uint32_t one = varno5_borderViewPlain();
    const uint32_t red =
        (one & ~(HW_SW_BORDER_VIEW_SOURCE_G__MASK | HW_SW_BORDER_VIEW_SOURCE_B__MASK |
                 HW_SW_BORDER_VIEW_SOURCE_A__MASK)) |
        hw_sw_border_view_source_g(HW_SW_BORDER_VIEW_SOURCE_R_ZERO) |
        hw_sw_border_view_source_b(HW_SW_BORDER_VIEW_SOURCE_R_ZERO) |
        hw_sw_border_view_source_a(HW_SW_BORDER_VIEW_SOURCE_R_ONE);
    const uint32_t flags = VARNO5_SAMPLER_PATCH_BORDER;
    const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
    struct Bound {
        uint32_t state, view;
        varno5_tscprogram_instance *program;
    } bound[] = {{state(VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE), one, nullptr},
                 {state(VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK), one, nullptr},
                 {state(VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE), red, nullptr}};
    for (uint32_t k = 0; k < 3; ++k) {
        bindBorder(0, bound[k].state, bound[k].view, flags);
        ASSERT_EQ(select(0, &bound[k].program), VK_SUCCESS) << k;
        EXPECT_NE(bound[k].program, chip()->masterProgram) << k;
        for (uint32_t j = 0; j < k; ++j)
            EXPECT_NE(bound[k].program, bound[j].program) << "variant " << k << " serves " << j;
        ASSERT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + k + 1);
        tscLIBRARY_LINK e[2] = {};
        uint32_t count = 0;
        ASSERT_EQ(tsc_pipe_testctl_link(links + k, nullptr, e, 2, &count), 0);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(e[0].arg1, 0u) << "binding";
        EXPECT_EQ(e[0].arg2, 0u) << "element";
        EXPECT_STREQ(tsc_pipe_testctl_link_name(links + k, 0, -1),
                     "_tlm_sampler_border_color_convert");
        const uint32_t expected[2] = {bound[k].state, bound[k].view};
        for (uint32_t p = 0; p < 2; ++p) {
            EXPECT_STREQ(tsc_pipe_testctl_link_name(links + k, 0, static_cast<int32_t>(p)),
                         p == 0 ? "borderState" : "borderView");
            tscLINK_PARAM param{};
            ASSERT_EQ(tsc_pipe_testctl_link_param(links + k, 0, p, &param), 0);
            uint32_t value = 0;
            std::memcpy(&value, param.value, 4);
            EXPECT_EQ(value, expected[p]) << "parameter " << p << " of variant " << k;
        }
    }
    /* The first again: a table hit. */
    bindBorder(0, bound[0].state, bound[0].view, flags);
    varno5_tscprogram_instance *again = nullptr;
    ASSERT_EQ(select(0, &again), VK_SUCCESS);
    EXPECT_EQ(again, bound[0].program);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 3);
    /* A view's part alone (its sampler does not clamp) needs nothing. */
    bindBorder(0, 0, red, VARNO5_VIEW_PATCH_BORDER);
    ASSERT_EQ(select(0, &again), VK_SUCCESS);
    EXPECT_EQ(again, chip()->masterProgram);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), links + 3);
}

} // namespace
