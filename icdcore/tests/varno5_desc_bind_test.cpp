/* Descriptor sets and push constants at draw time, judged by the stand-in
 * GPU's front end: a draw is recorded with a program whose resource layout
 * the test writes, submitted, and the registers in force when the GPU
 * started the draw are compared with the addresses and bytes of the
 * application's objects. */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "hw_stream.h"
#include "vocabulary_loads.h"
#include "glsl_spirv.h"
#include "tsc_pipeline.h"
#include "varno5_blt_fixture.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_desc_bind.h"
#include "varno5_descriptor.h"
#include "varno5_pipeline.h"
#include "varno5_sampler_state.h"
#include "varno5_tweak.h"
#include "varno5_view.h"
#include "vk_buffer.h"
#include "vk_descriptor.h"
#include "vk_memory.h"
#include "vk_pipeline.h"
#include "vk_render_pass.h"
#include "vk_sampler.h"
#include "vk_view.h"

namespace {

/* The constant files the tests give the program's stages: a stage's
 * registers from kConstantBytes + k kStageConstantBytes on, in bytes (a
 * register 4 of them); none reaches kConstantEnd. */
constexpr uint32_t kConstantBytes = 0x30000u, kStageConstantBytes = 0x2000u;
constexpr uint32_t kConstantEnd = kConstantBytes + 8 * kStageConstantBytes;

using Words = std::vector<uint32_t>;

constexpr uint32_t kFragment = 4;
constexpr uint32_t kVertex = 0;

/* A graphics pipeline made by hand: the chip part with a program whose
 * resource layout each test fills. */
class DescBindTest : public icdtest::BltRecording {
  protected:
    __vkPipeline pipeline{};
    std::unique_ptr<varno5_pipeline> chipPipeline{new varno5_pipeline{}};
    std::unique_ptr<varno5_tscprogram_instance> program{new varno5_tscprogram_instance{}};
    std::unique_ptr<tscLINKED_PROGRAM> linked{new tscLINKED_PROGRAM{}};
    tscPROGRAM_RESOURCES &res = linked->resourceLayout;
    __vkFramebuffer framebuffer{};
    __vkRenderPass renderPass{};
    std::vector<VkDescriptorSetLayout> setLayouts;
    std::vector<VkPipelineLayout> layouts;
    std::vector<VkDescriptorPool> pools;
    std::vector<VkImageView> views;
    std::vector<VkSampler> samplers;

    void SetUp() override {
        BltRecording::SetUp();
        pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
        pipeline.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        pipeline.dynamicStateMask = __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_SCISSOR;
        chipPipeline->draw.ready = VARNO5_DRAW_READY;
        chipPipeline->currentProgram = chipPipeline->masterProgram = program.get();
        program->pep.entries = linked.get();
        pipeline.chipPipeline = chipPipeline.get();
        for (uint32_t k = 0; k < TSC_STAGE_SLOTS; ++k) {
            res.constantBase[k] = kConstantBytes + kStageConstantBytes * k;
            res.samplerBase[k] = k == kFragment ? 16u : 0u;
        }
        framebuffer.width = 64;
        framebuffer.height = 64;
    }
    void TearDown() override {
        for (VkImageView v : views)
            __vk_DestroyImageView(device, v, nullptr);
        for (VkSampler s : samplers)
            __vk_DestroySampler(device, s, nullptr);
        for (VkDescriptorPool p : pools)
            __vk_DestroyDescriptorPool(device, p, nullptr);
        for (VkPipelineLayout l : layouts)
            __vk_DestroyPipelineLayout(device, l, nullptr);
        for (VkDescriptorSetLayout l : setLayouts)
            __vk_DestroyDescriptorSetLayout(device, l, nullptr);
        BltRecording::TearDown();
    }
    __vkCommandBuffer *cmd(VkCommandBuffer c) { return __vk_FromHandle<__vkCommandBuffer>(c); }

    /* A set of the given bindings (stage flags: vertex and fragment) with
     * its pipeline layout (and a push-constant range of 128 bytes). */
    VkDescriptorSet makeSet(const std::vector<VkDescriptorSetLayoutBinding> &bindings,
                            VkPipelineLayout *layoutOut) {
        VkDescriptorSetLayoutCreateInfo lci{};
        lci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        lci.bindingCount = static_cast<uint32_t>(bindings.size());
        lci.pBindings = bindings.data();
        VkDescriptorSetLayout sl = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateDescriptorSetLayout(device, &lci, nullptr, &sl), VK_SUCCESS);
        setLayouts.push_back(sl);
        VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                  128};
        VkPipelineLayoutCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        pci.setLayoutCount = 1;
        pci.pSetLayouts = &sl;
        pci.pushConstantRangeCount = 1;
        pci.pPushConstantRanges = &range;
        EXPECT_EQ(__vk_CreatePipelineLayout(device, &pci, nullptr, layoutOut), VK_SUCCESS);
        layouts.push_back(*layoutOut);
        const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 16},
                                              {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 16},
                                              {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16},
                                              {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16},
                                              {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 16},
                                              {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 16},
                                              {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 16}};
        VkDescriptorPoolCreateInfo dpi{};
        dpi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        dpi.maxSets = 4;
        dpi.poolSizeCount = 7;
        dpi.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateDescriptorPool(device, &dpi, nullptr, &pool), VK_SUCCESS);
        pools.push_back(pool);
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &sl;
        VkDescriptorSet set = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_AllocateDescriptorSets(device, &ai, &set), VK_SUCCESS);
        return set;
    }
    void writeBuffer(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkBuffer b,
                     VkDeviceSize offset, VkDeviceSize range, uint32_t element = 0) {
        VkDescriptorBufferInfo bi{b, offset, range};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.dstArrayElement = element;
        w.descriptorCount = 1;
        w.descriptorType = type;
        w.pBufferInfo = &bi;
        __vk_UpdateDescriptorSets(device, 1, &w, 0, nullptr);
    }
    /* A program entry of a binding for the stages in mask, one row per
     * element from row `row`. */
    tscRESOURCE_ENTRY &entry(uint32_t binding, uint32_t kind, uint32_t stageMask, uint32_t row,
                             uint32_t elements = 1) {
        tscRESOURCE_ENTRY &e = res.entries[res.entryCount++];
        e = tscRESOURCE_ENTRY{};
        e.set = 0;
        e.binding = binding;
        e.kind = kind;
        e.stageMask = stageMask;
        e.access = kind == TSC_RES_TEXTURE ? 0u : TSC_RES_BY_ADDRESS;
        for (uint32_t k = 0; k < TSC_STAGE_SLOTS; ++k) {
            e.samplerSlot[k] = e.pairedSlot[k] = TSC_RES_NO_SLOT;
            if ((stageMask >> k & 1u) != 0) {
                e.uniform[k] = tscUNIFORM_RECORD{elements, row, 0};
                e.samplerSlot[k] = row;
            }
        }
        return e;
    }
    uint32_t regOf(uint32_t stage, uint32_t row) const {
        return res.constantBase[stage] / 4u + row * 4u;
    }
    void record(VkCommandBuffer c, VkPipelineLayout layout, VkDescriptorSet set,
                const uint32_t *dynamicOffsets = nullptr, uint32_t dynamicCount = 0) {
        VkCommandBufferInheritanceInfo inh{};
        inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        if (cmd(c)->level == VK_COMMAND_BUFFER_LEVEL_SECONDARY)
            bi.pInheritanceInfo = &inh;
        ASSERT_EQ(__vk_BeginCommandBuffer(c, &bi), VK_SUCCESS);
        __vk_CmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS,
                             reinterpret_cast<VkPipeline>(&pipeline));
        if (set != VK_NULL_HANDLE)
            __vk_CmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set,
                                       dynamicCount, dynamicOffsets);
        const VkViewport vp{0, 0, 64, 64, 0, 1};
        const VkRect2D sc{{0, 0}, {64, 64}};
        __vk_CmdSetViewport(c, 0, 1, &vp);
        __vk_CmdSetScissor(c, 0, 1, &sc);
    }
    void draw(VkCommandBuffer c) {
        cmd(c)->pass.renderPass = &renderPass;
        cmd(c)->pass.framebuffer = &framebuffer;
        __vk_CmdDraw(c, 3, 1, 0, 0);
        cmd(c)->pass.renderPass = nullptr;
        cmd(c)->pass.framebuffer = nullptr;
    }
    void end(VkCommandBuffer c) { ASSERT_EQ(__vk_EndCommandBuffer(c), VK_SUCCESS); }
    void submitOnly(VkCommandBuffer c) {
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &c;
        ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        ASSERT_EQ(__vk_QueueWaitIdle(queue()), VK_SUCCESS);
    }
    /* The draws the GPU started, by their work index. */
    static std::vector<size_t> drawsStarted() {
        std::vector<size_t> draws;
        for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            kal_gpu_testctl_work(i, &w);
            if (w.kind == HW_CMD_DRAW || w.kind == HW_CMD_DRAW_INSTANCED)
                draws.push_back(i);
        }
        return draws;
    }
    /* The last draw the GPU started. */
    static size_t lastDraw() {
        const std::vector<size_t> draws = drawsStarted();
        EXPECT_FALSE(draws.empty()) << "no draw started";
        return draws.empty() ? SIZE_MAX : draws.back();
    }
    /* Register r at the last draw; ~0 when it was never loaded. */
    static uint32_t regAtDraw(uint32_t r) {
        uint32_t v = 0;
        return kal_gpu_testctl_work_register(lastDraw(), r, &v) == 0 ? v : ~0u;
    }
    /* State loads of the last commit: first register and count each. */
    static std::vector<kal_cmd> lastLoads() {
        std::vector<kal_cmd> cmds(16384);
        size_t n = 0;
        EXPECT_EQ(kal_gpu_testctl_decode_commit(kal_gpu_testctl_commit_count() - 1, 0, cmds.data(),
                                                cmds.size(), &n, nullptr),
                  KAL_CMDSTREAM_OK);
        cmds.resize(n);
        std::vector<kal_cmd> loads;
        for (const kal_cmd &c : cmds)
            if (c.opcode == HW_CMD_LOAD_STATE)
                loads.push_back(c);
        return loads;
    }
    static Words lastCommitWords() {
        Words w(1u << 16);
        const int64_t n =
            kal_gpu_testctl_commit_words(kal_gpu_testctl_commit_count() - 1, 0, w.data(), w.size());
        EXPECT_GT(n, 0);
        w.resize(static_cast<size_t>(n > 0 ? n : 0));
        return w;
    }
    static uint32_t gpuOf(const Buf &b) {
        const __vkBuffer *buf = __vk_FromHandle<const __vkBuffer>(b.handle);
        return buf->memory->gpuAddress + static_cast<uint32_t>(buf->memoryOffset);
    }
};

/* ---- Buffers: address words ---- */

struct AddressCase {
    const char *name;
    bool robust;       /* the device's address limit */
    bool stageChecked; /* the program checks bounds in the fragment stage */
    VkDeviceSize offset;
    VkDeviceSize range;   /* VK_WHOLE_SIZE: to the buffer's end */
    uint32_t expectCount; /* registers written */
    uint32_t expectLast;  /* last byte, relative to the buffer's start */
};

const AddressCase kAddressCases[] = {
    {"PlainAddress", false, false, 0, 64, 1, 0},
    {"RobustWholeSize", true, false, 0, VK_WHOLE_SIZE, 3, 256 - 1},
    {"RobustRangeAtOffset", true, false, 64, 32, 3, 64 + 32 - 1},
    {"RobustWholeSizeAtOffset", true, false, 128, VK_WHOLE_SIZE, 3, 256 - 1},
    {"BoundsCheckedStage", false, true, 16, 16, 3, 16 + 16 - 1},
};

class UniformAddressTest : public DescBindTest,
                           public ::testing::WithParamInterface<AddressCase> {};

TEST_P(UniformAddressTest, RegistersHoldTheBufferAddress) {
    const AddressCase &c = GetParam();
    dev()->addressLimit = c.robust ? 1u : 0u;
    if (c.stageChecked)
        res.boundsCheckedStages = 1u << kFragment;
    Buf b = buffer(256, 0);
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set =
        makeSet({{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
                &layout);
    writeBuffer(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, b.handle, c.offset, c.range);
    entry(0, TSC_RES_UNIFORM, 1u << kFragment, 3);
    record(cb, layout, set);
    draw(cb);
    end(cb);
    submitOnly(cb);
    const uint32_t reg = regOf(kFragment, 3);
    const uint32_t a = gpuOf(b) + static_cast<uint32_t>(c.offset);
    EXPECT_EQ(regAtDraw(reg), a);
    if (c.expectCount == 3) {
        EXPECT_EQ(regAtDraw(reg + 1), a);
        EXPECT_EQ(regAtDraw(reg + 2), gpuOf(b) + c.expectLast);
    } else {
        EXPECT_EQ(regAtDraw(reg + 1), ~0u) << "one register only";
    }
    // The address maps back to the buffer's bytes.
    EXPECT_EQ(kal_gpu_testctl_gpu_to_cpu(a), b.bytes + c.offset);
}

INSTANTIATE_TEST_SUITE_P(Cases, UniformAddressTest, ::testing::ValuesIn(kAddressCases),
                         [](const ::testing::TestParamInfo<AddressCase> &i) {
                             return std::string(i.param.name);
                         });

/* A dynamic buffer takes the offset of its position among the set's
 * dynamic descriptors; a binding the program has no entry for is skipped
 * (its registers stay untouched, and the next binding's entry is not
 * reused for it). */
TEST_F(DescBindTest, DynamicOffsetsByPositionAndUnreadBindingsSkipped) {
    Buf b = buffer(4096, 0);
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = makeSet(
        {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
         {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
        &layout);
    writeBuffer(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, b.handle, 0, 64);
    writeBuffer(set, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, b.handle, 1024, 64);
    writeBuffer(set, 2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, b.handle, 256, 64);
    entry(2, TSC_RES_UNIFORM, 1u << kFragment, 5);
    const uint32_t offsets[2] = {512, 768};
    record(cb, layout, set, offsets, 2);
    draw(cb);
    end(cb);
    submitOnly(cb);
    EXPECT_EQ(regAtDraw(regOf(kFragment, 5)), gpuOf(b) + 256 + 768);
    for (const kal_cmd &l : lastLoads())
        EXPECT_FALSE(l.reg <= regOf(kFragment, 0) + 4 && l.reg + l.count > regOf(kFragment, 0))
            << "binding 0 has no entry: nothing at row 0";
}

/* A set bound again before each draw: a draw after a bind of another set,
 * or of the same set with other dynamic offsets, reads what was bound; a
 * draw after a bind of the same set with the same offsets reads the same
 * as the draw before it. */
TEST_F(DescBindTest, EachDrawReadsTheSetBoundBeforeIt) {
    Buf a = buffer(4096, 0), b = buffer(4096, 0);
    const std::vector<VkDescriptorSetLayoutBinding> bindings = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkPipelineLayout layoutA = VK_NULL_HANDLE, layoutB = VK_NULL_HANDLE;
    VkDescriptorSet setA = makeSet(bindings, &layoutA), setB = makeSet(bindings, &layoutB);
    writeBuffer(setA, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, a.handle, 256, 64);
    writeBuffer(setB, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, b.handle, 512, 64);
    entry(0, TSC_RES_UNIFORM, 1u << kFragment, 3);
    chipPipeline->setMask = 1u; /* the program reads set 0 */
    struct Step {
        bool setB;
        uint32_t offset;
    } steps[] = {{false, 0},  {false, 0},  {false, 64}, {false, 64},
                 {true, 128}, {true, 128}, {false, 64}, {true, 1024}};
    record(cb, VK_NULL_HANDLE, VK_NULL_HANDLE);
    for (const Step &st : steps) {
        VkDescriptorSet set = st.setB ? setB : setA;
        __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, st.setB ? layoutB : layoutA,
                                   0, 1, &set, 1, &st.offset);
        draw(cb);
    }
    end(cb);
    submitOnly(cb);
    std::vector<size_t> draws = drawsStarted();
    ASSERT_GE(draws.size(), std::size(steps));
    draws.erase(draws.begin(), draws.end() - static_cast<ptrdiff_t>(std::size(steps)));
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("draw " + std::to_string(i));
        const uint32_t want =
            steps[i].setB ? gpuOf(b) + 512 + steps[i].offset : gpuOf(a) + 256 + steps[i].offset;
        uint32_t v = 0;
        ASSERT_EQ(kal_gpu_testctl_work_register(draws[i], regOf(kFragment, 3), &v), 0);
        EXPECT_EQ(v, want);
    }
}

/* Sets bound in turn have their words kept by the command buffer and
 * staged again at the next draw that binds them; whatever else changed
 * before that draw still reaches it. Sets A and B (one uniform buffer
 * each) are bound in turn, each before a draw, so that both are kept;
 * then each case changes something, binds A again and draws: the last
 * draw reads A's buffer (or the buffer A holds now) where the program in
 * use has it, and the push constants pushed last. */
TEST_F(DescBindTest, KeptSetWordsYieldToWhatChangedBeforeTheDraw) {
    enum class Change { Nothing, PushConstants, SetRewritten, OtherProgram };
    const struct Case {
        const char *name;
        Change change;
    } cases[] = {{"Nothing", Change::Nothing},
                 {"PushConstants", Change::PushConstants},
                 {"SetRewritten", Change::SetRewritten},
                 {"OtherProgram", Change::OtherProgram}};
    Buf a = buffer(256, 0), b = buffer(256, 0), c = buffer(256, 0);
    const std::vector<VkDescriptorSetLayoutBinding> bindings = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkPipelineLayout layout = VK_NULL_HANDLE, layoutB = VK_NULL_HANDLE;
    VkDescriptorSet setA = makeSet(bindings, &layout), setB = makeSet(bindings, &layoutB);
    writeBuffer(setB, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, b.handle, 0, 64);
    entry(0, TSC_RES_UNIFORM, 1u << kFragment, 3);
    res.pushCount = 1;
    res.push[0] = tscPUSH_ENTRY{};
    res.push[0].size = 16;
    res.push[0].stageMask = 1u << kVertex;
    res.push[0].uniform[kVertex] = tscUNIFORM_RECORD{1, 7, 0};
    /* What the draws ask of the program, noted as at pipeline creation:
     * no depth texture. */
    program->drawFacts = VARNO5_DRAW_FACTS_KNOWN | VARNO5_DRAW_FACTS_NO_DEPTH_TEXTURE;
    program->depthTextureEntry = UINT32_MAX;
    chipPipeline->setMask = 1u; /* the program reads set 0 */
    /* The other pipeline's program reads the buffer at row 5. */
    __vkPipeline other = pipeline;
    varno5_pipeline otherChip = *chipPipeline;
    varno5_tscprogram_instance otherProgram = *program;
    tscLINKED_PROGRAM otherLinked = *linked;
    otherLinked.resourceLayout.entries[0].uniform[kFragment].baseIndex = 5;
    otherProgram.pep.entries = &otherLinked;
    otherChip.currentProgram = otherChip.masterProgram = &otherProgram;
    other.chipPipeline = &otherChip;
    const uint32_t first[4] = {0x11, 0x12, 0x13, 0x14}, second[4] = {0x21, 0x22, 0x23, 0x24};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        writeBuffer(setA, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, a.handle, 0, 64);
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        record(cb, VK_NULL_HANDLE, VK_NULL_HANDLE);
        __vk_CmdPushConstants(cb, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, 16, first);
        for (int i = 0; i < 4; ++i) {
            __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                       i % 2 == 0 ? &setA : &setB, 0, nullptr);
            draw(cb);
        }
        uint32_t row = 3;
        const Buf *want = &a;
        const uint32_t *pushed = first;
        switch (k.change) {
        case Change::Nothing:
            break;
        case Change::PushConstants:
            __vk_CmdPushConstants(cb, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, 16, second);
            pushed = second;
            break;
        case Change::SetRewritten:
            writeBuffer(setA, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, c.handle, 0, 64);
            want = &c;
            break;
        case Change::OtherProgram:
            __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                 reinterpret_cast<VkPipeline>(&other));
            row = 5;
            break;
        }
        __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &setA, 0,
                                   nullptr);
        draw(cb);
        end(cb);
        submitOnly(cb);
        EXPECT_EQ(regAtDraw(regOf(kFragment, row)), gpuOf(*want));
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(regAtDraw(regOf(kVertex, 7) + i), pushed[i]) << i;
    }
}

/* Plain storage buffers a draw uses are offered to the bound pipeline's
 * application rule (its write hook), once each per draw, on chips without
 * feature 0x21A.7; dynamic storage buffers and uniform buffers are not. */
TEST_F(DescBindTest, StorageBuffersReachTheRuleWriteHook) {
    static std::vector<const __vkBuffer *> written;
    written.clear();
    varno5_tweak_row row{};
    row.set = default_set;
    row.write = [](__vkCommandBuffer *, __vkBuffer *buffer) {
        written.push_back(buffer);
        return VK_SUCCESS;
    };
    chipPipeline->tweakRow = &row;
    // Chips with feature 0x21A.7 never offer them; this test's own process
    // clears it from the row in use.
    ASSERT_NE(varno5_feature(dev()->row3d, HW_FEATURE_NO_DESC_TWEAK), 0);
    ASSERT_TRUE(icdtest::hwSetFeature(const_cast<qxsCHIP_FEATURE_RECORD *>(dev()->row3d),
                                      HW_FEATURE_NO_DESC_TWEAK, false));
    Buf plain = buffer(256, 0), dynamic = buffer(256, 0), uniform = buffer(256, 0);
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = makeSet(
        {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
         {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
        &layout);
    writeBuffer(set, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, plain.handle, 0, 64);
    writeBuffer(set, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, dynamic.handle, 0, 64);
    writeBuffer(set, 2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniform.handle, 0, 64);
    entry(0, TSC_RES_STORAGE, 1u << kFragment, 3);
    entry(1, TSC_RES_STORAGE, 1u << kFragment, 4);
    entry(2, TSC_RES_UNIFORM, 1u << kFragment, 5);
    const uint32_t offset = 0;
    record(cb, layout, set, &offset, 1);
    draw(cb);
    end(cb);
    chipPipeline->tweakRow = nullptr;
    EXPECT_EQ(written,
              (std::vector<const __vkBuffer *>{__vk_FromHandle<const __vkBuffer>(plain.handle)}));
}

/* A set bound whose bindings no stage of the program reads writes no
 * words: the commit holds no load in the stage's constant space. */
TEST_F(DescBindTest, UnusedSetWritesNothing) {
    Buf b = buffer(256, 0);
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set =
        makeSet({{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
                 {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
                &layout);
    writeBuffer(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, b.handle, 0, 64);
    writeBuffer(set, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, b.handle, 0, 64);
    // The program's only entry is for binding 0, which is a compute binding.
    entry(0, TSC_RES_UNIFORM, 1u << kFragment, 0);
    res.entries[0].stageMask = 1u << kFragment;
    record(cb, layout, set);
    draw(cb);
    end(cb);
    submitOnly(cb);
    for (const kal_cmd &l : lastLoads())
        EXPECT_FALSE(l.reg >= kConstantBytes / 4 && l.reg < kConstantEnd / 4) << std::hex << l.reg;
}

/* ---- Uniform blocks in constant registers ---- */

/* The rows hold the buffer's content at each submission, not at
 * recording: a command buffer submitted every frame sees that frame's
 * values. A secondary's copies are its executing primary's, refreshed at
 * each submission of the primary alike. */
TEST_F(DescBindTest, ConstantCopiesTakeTheContentAtSubmit) {
    Buf b = buffer(256, 0);
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set =
        makeSet({{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
                &layout);
    writeBuffer(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, b.handle, 32, 32);
    tscRESOURCE_ENTRY &e = entry(0, TSC_RES_UNIFORM, 1u << kFragment, 2);
    e.access = TSC_RES_IN_CONSTANTS;
    e.blockVec4 = 2;
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &secondary), VK_SUCCESS);
    const uint32_t reg = regOf(kFragment, 2);
    for (const bool viaSecondary : {false, true}) {
        SCOPED_TRACE(viaSecondary ? "secondary" : "primary");
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        const VkCommandBuffer recorder = viaSecondary ? secondary : cb;
        record(recorder, layout, set);
        draw(recorder);
        end(recorder);
        if (viaSecondary) {
            begin();
            __vk_CmdExecuteCommands(cb, 1, &secondary);
            end(cb);
        }
        for (uint32_t frame = 1; frame <= 3; ++frame) {
            SCOPED_TRACE(frame);
            uint32_t values[8];
            for (uint32_t i = 0; i < 8; ++i)
                values[i] = frame * 0x1000u + i;
            std::memcpy(b.bytes + 32, values, sizeof values);
            submitOnly(cb);
            for (uint32_t i = 0; i < 8; ++i)
                EXPECT_EQ(regAtDraw(reg + i), values[i]) << i;
        }
    }
    __vk_FreeCommandBuffers(device, pool, 1, &secondary);
}

/* Blocks of 4 KiB and more are loaded in several state loads, none of
 * them with a wrapped count: every row reaches its register and the
 * stream decodes without error. Bytes past the buffer are zero. */
TEST_F(DescBindTest, LargeBlocksNeverWrapTheCount) {
    struct Case {
        uint32_t vec4;
        uint32_t loads;
    };
    for (const Case &c : {Case{255, 1}, Case{256, 2}, Case{300, 2}, Case{600, 3}}) {
        SCOPED_TRACE(c.vec4);
        const uint32_t bytes = 16u * c.vec4;
        Buf b = buffer(bytes, 0);
        for (uint32_t i = 0; i < bytes / 4; ++i)
            std::memcpy(b.bytes + 4 * i, &i, 4);
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkDescriptorSet set = makeSet(
            {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr}},
            &layout);
        writeBuffer(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, b.handle, 0, VK_WHOLE_SIZE);
        res.entryCount = 0;
        tscRESOURCE_ENTRY &e = entry(0, TSC_RES_UNIFORM, 1u << kVertex, 0);
        e.access = TSC_RES_IN_CONSTANTS;
        e.blockVec4 = c.vec4;
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        record(cb, layout, set);
        draw(cb);
        end(cb);
        submitOnly(cb);
        const uint32_t reg = regOf(kVertex, 0);
        uint32_t loads = 0;
        for (const kal_cmd &l : lastLoads()) {
            if (l.reg >= reg && l.reg < reg + 4 * c.vec4 && l.count > 3) {
                ++loads;
                EXPECT_LE(l.count, VARNO5_CONSTANT_LOAD_MAX);
            }
        }
        EXPECT_EQ(loads, c.loads);
        for (uint32_t i : {0u, 1019u, 1020u, 4 * c.vec4 - 1})
            if (i < 4 * c.vec4) {
                EXPECT_EQ(regAtDraw(reg + i), i) << i;
            }
    }
}

/* The program's default uniform block: at the draw after a bind, its
 * register holds the address of the pipeline's buffer. */
TEST_F(DescBindTest, DefaultBlockAddressAfterBind) {
    linked->defaultUniformSize = 64;
    program->device = dev();
    linked->privates.defaultUniformIndex = -1;
    varno5_pip_process_defaultUbo(program.get(), chipPipeline.get(), 1);
    ASSERT_EQ(chipPipeline->privConsts.hasDefaultUbo, 1u);
    chipPipeline->privConsts.defaultBlock = varno5_privConst{3, 0, 0xC123, 1};
    record(cb, VK_NULL_HANDLE, VK_NULL_HANDLE);
    draw(cb);
    end(cb);
    submitOnly(cb);
    const __vkBuffer *ubo = __vk_FromHandle<const __vkBuffer>(chipPipeline->privConsts.defaultUbo);
    EXPECT_EQ(regAtDraw(0xC123), ubo->memory->gpuAddress);
    varno5_releasePrivConsts(dev(), &chipPipeline->privConsts);
}

/* Under the address limit the default block's registers hold its address
 * twice and the last byte of the buffer's memory. */
TEST_F(DescBindTest, DefaultBlockBoundsUnderTheAddressLimit) {
    linked->defaultUniformSize = 64;
    program->device = dev();
    linked->privates.defaultUniformIndex = -1;
    varno5_pip_process_defaultUbo(program.get(), chipPipeline.get(), 1);
    ASSERT_EQ(chipPipeline->privConsts.hasDefaultUbo, 1u);
    chipPipeline->privConsts.defaultBlock = varno5_privConst{3, 0, 0xC123, 1};
    const uint32_t limit = dev()->addressLimit;
    dev()->addressLimit = 1;
    record(cb, VK_NULL_HANDLE, VK_NULL_HANDLE);
    draw(cb);
    end(cb);
    submitOnly(cb);
    dev()->addressLimit = limit;
    const __vkBuffer *ubo = __vk_FromHandle<const __vkBuffer>(chipPipeline->privConsts.defaultUbo);
    const uint32_t base = ubo->memory->gpuAddress;
    EXPECT_EQ(regAtDraw(0xC123), base + static_cast<uint32_t>(ubo->memoryOffset));
    EXPECT_EQ(regAtDraw(0xC124), base + static_cast<uint32_t>(ubo->memoryOffset));
    EXPECT_EQ(regAtDraw(0xC125), base + static_cast<uint32_t>(ubo->memory->allocatedSize) - 1u);
    EXPECT_GE(ubo->memory->allocatedSize, 64u);
    varno5_releasePrivConsts(dev(), &chipPipeline->privConsts);
}

/* Texel buffers: a storage texel buffer's descriptor words reach the
 * element's four registers (its address maps to the buffer's bytes); a
 * uniform texel buffer the program samples takes a texture unit with the
 * buffer view's descriptor. */
TEST_F(DescBindTest, TexelBuffers) {
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 1024;
    bci.usage = VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    VkBuffer b = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateBuffer(device, &bci, nullptr, &b), VK_SUCCESS);
    buffers.push_back(b);
    VkDeviceMemory mem = VK_NULL_HANDLE;
    unsigned char *bytes = memory(1024, &mem, 0x5A);
    ASSERT_EQ(__vk_BindBufferMemory(device, b, mem, 0), VK_SUCCESS);
    VkBufferViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    vci.buffer = b;
    vci.format = VK_FORMAT_R8G8B8A8_UNORM;
    vci.offset = 256;
    vci.range = 512;
    VkBufferView view = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateBufferView(device, &vci, nullptr, &view), VK_SUCCESS);
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = makeSet(
        {{0, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
        &layout);
    VkWriteDescriptorSet w[2]{};
    for (uint32_t i = 0; i < 2; ++i) {
        w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w[i].dstSet = set;
        w[i].dstBinding = i;
        w[i].descriptorCount = 1;
        w[i].descriptorType = i == 0 ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER
                                     : VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
        w[i].pTexelBufferView = &view;
    }
    __vk_UpdateDescriptorSets(device, 2, w, 0, nullptr);
    tscRESOURCE_ENTRY &storage = entry(0, TSC_RES_STORAGE, 1u << kFragment, 4);
    storage.derived[kFragment][0] = tscUNIFORM_RECORD{1, 10, 0}; // element count
    storage.derived[kFragment][5] = tscUNIFORM_RECORD{1, 11, 0}; // bounds, second set
    storage.derived[kFragment][7] = tscUNIFORM_RECORD{1, 12, 0}; // the value one
    entry(1, TSC_RES_TEXTURE, 1u << kFragment, 5);
    record(cb, layout, set);
    draw(cb);
    end(cb);
    submitOnly(cb);
    const auto *rec =
        static_cast<const varno5_bufferView *>(__vk_FromHandle<__vkBufferView>(view)->chipPart);
    const uint32_t reg = regOf(kFragment, 4);
    EXPECT_EQ(regAtDraw(reg), rec->img.plane[0].address);
    EXPECT_EQ(kal_gpu_testctl_gpu_to_cpu(regAtDraw(reg)), bytes + 256);
    EXPECT_EQ(regAtDraw(reg + 3), rec->img.plane[0].formatWord);
    // Derived records: 512 bytes of 4-byte texels; the size word's halves
    // and the memory's last byte; 1.0f for a normalized format.
    EXPECT_EQ(regAtDraw(regOf(kFragment, 10)), 128u);
    const uint32_t sizeWord = rec->img.plane[0].size;
    const __vkDeviceMemory *m = __vk_FromHandle<__vkDeviceMemory>(mem);
    EXPECT_EQ(regAtDraw(regOf(kFragment, 11)), sizeWord & 0xFFFFu);
    EXPECT_EQ(regAtDraw(regOf(kFragment, 11) + 1), sizeWord >> 16);
    EXPECT_EQ(regAtDraw(regOf(kFragment, 11) + 2),
              m->gpuAddress + static_cast<uint32_t>(m->allocatedSize) - 1u);
    EXPECT_EQ(regAtDraw(regOf(kFragment, 12) + 3), 0x3F800000u);
    // The default row has the Ext layout: the unit's entry of the device
    // texture table holds the descriptor's address after the draw.
    ASSERT_NE(varno5_feature(dev()->row3d, HW_FEATURE_TEXTURE_DESC_EXT), 0);
    const uint32_t unit = 16 + 5;
    const auto *table =
        static_cast<const uint32_t *>(kal_gpu_testctl_gpu_to_cpu(dev()->textureDescTableGpu));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[unit], __vk_FromHandle<__vkDeviceMemory>(rec->tx[0].memory)->gpuAddress);
    __vk_DestroyBufferView(device, view, nullptr);
}

/* Dispatch validation walks the compute bind point's sets for the
 * compute stage, and leaves the graphics bind point's alone. */
TEST_F(DescBindTest, DispatchWalksTheComputeBindPoint) {
    Buf b = buffer(256, 0);
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = makeSet(
        {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}}, &layout);
    writeBuffer(set, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, b.handle, 64, 64);
    constexpr uint32_t kCompute = 5;
    entry(0, TSC_RES_STORAGE, 1u << kCompute, 2);
    pipeline.kind = __VK_PIPELINE_KIND_COMPUTE;
    begin();
    __vkCommandBuffer *c = cmd(cb);
    __vk_CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
    c->computePipeline = &pipeline;
    const uint32_t before = c->stagedCount;
    ASSERT_EQ(varno5_dispatchDescriptors(c, 1), VK_SUCCESS);
    const Words w(c->staged + before, c->staged + c->stagedCount);
    c->stagedCount = before;
    c->computePipeline = nullptr;
    const Words expected = {icdtest::loadOne(regOf(kCompute, 2)), gpuOf(b) + 64};
    EXPECT_EQ(icdtest::hwDescribeWords(w), icdtest::hwDescribeWords(expected));
    EXPECT_EQ(c->descriptors[VK_PIPELINE_BIND_POINT_COMPUTE].boundMask, 0u);
}

/* Input attachments: an RGBA8 attachment is read as an image load whose
 * address is the layer's memory; a D16 one as a texture with the view's
 * own sampler record (the unit's table entry holds its descriptor). */
TEST_F(DescBindTest, InputAttachmentsByFormat) {
    Img color = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR,
                      VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT);
    Img depth = image(VK_FORMAT_D16_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT,
                      1, VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT);
    auto makeView = [&](const Img &i, VkFormat f, VkImageAspectFlags aspect) {
        VkImageViewCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        ci.image = i.handle;
        ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        ci.format = f;
        ci.subresourceRange = {aspect, 0, 1, 0, 1};
        VkImageView v = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImageView(device, &ci, nullptr, &v), VK_SUCCESS);
        views.push_back(v);
        return v;
    };
    VkImageView cv = makeView(color, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
    VkImageView dv = makeView(depth, VK_FORMAT_D16_UNORM, VK_IMAGE_ASPECT_DEPTH_BIT);
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = makeSet(
        {{0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
        &layout);
    VkDescriptorImageInfo infos[2] = {{VK_NULL_HANDLE, cv, VK_IMAGE_LAYOUT_GENERAL},
                                      {VK_NULL_HANDLE, dv, VK_IMAGE_LAYOUT_GENERAL}};
    VkWriteDescriptorSet w[2]{};
    for (uint32_t i = 0; i < 2; ++i) {
        w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w[i].dstSet = set;
        w[i].dstBinding = i;
        w[i].descriptorCount = 1;
        w[i].descriptorType = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
        w[i].pImageInfo = &infos[i];
    }
    __vk_UpdateDescriptorSets(device, 2, w, 0, nullptr);
    entry(0, TSC_RES_INPUT_ATTACHMENT, 1u << kFragment, 6);
    entry(1, TSC_RES_INPUT_ATTACHMENT, 1u << kFragment, 7);
    record(cb, layout, set);
    draw(cb);
    end(cb);
    submitOnly(cb);
    const uint32_t reg = regOf(kFragment, 6);
    const uint32_t a =
        static_cast<uint32_t>(color.image->memory->gpuAddress + color.image->bindOffset +
                              color.image->levels[0].levelOffset);
    EXPECT_EQ(regAtDraw(reg), a);
    EXPECT_EQ(kal_gpu_testctl_gpu_to_cpu(regAtDraw(reg)),
              color.bytes + color.image->levels[0].levelOffset);
    EXPECT_EQ(regAtDraw(regOf(kFragment, 7)), 0u)
        << "D16 is read as a texture: its image-load words hold no surface";
    /* Both surfaces are noted as read by the draw, for render-target tile
     * status (no target setup followed to empty the list). */
    const varno5_sampledAddresses &read = __vk_FromHandle<__vkCommandBuffer>(cb)->chip->sampled;
    EXPECT_EQ(read.address[0], a);
    EXPECT_EQ(read.address[1],
              static_cast<uint32_t>(depth.image->memory->gpuAddress + depth.image->bindOffset +
                                    depth.image->levels[0].levelOffset));
    EXPECT_EQ(read.address[2], 0u);
    EXPECT_EQ(read.overflow, 0u);
    const auto *rec =
        static_cast<const varno5_imageView *>(__vk_FromHandle<__vkImageView>(dv)->chipPart);
    const auto *table =
        static_cast<const uint32_t *>(kal_gpu_testctl_gpu_to_cpu(dev()->textureDescTableGpu));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[16 + 7], __vk_FromHandle<__vkDeviceMemory>(rec->tx[0].memory)->gpuAddress);
}

/* Under multiview each view's draw reads the input attachment at its own
 * layer: view 0 at the base layer, view 1 one layer further. */
TEST_F(DescBindTest, InputAttachmentFollowsTheView) {
    Img color = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR,
                      VK_SAMPLE_COUNT_1_BIT, 2, VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT);
    VkImageViewCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    ci.image = color.handle;
    ci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 2};
    VkImageView v = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateImageView(device, &ci, nullptr, &v), VK_SUCCESS);
    views.push_back(v);
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = makeSet(
        {{0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
        &layout);
    VkDescriptorImageInfo info{VK_NULL_HANDLE, v, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = 0;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
    w.pImageInfo = &info;
    __vk_UpdateDescriptorSets(device, 1, &w, 0, nullptr);
    entry(0, TSC_RES_INPUT_ATTACHMENT, 1u << kFragment, 6);
    __vkMultiviewSubpass mvs{};
    mvs.views[0] = 0;
    mvs.views[1] = 1;
    mvs.viewCount = 2;
    mvs.nonEmpty = 1;
    __vkMultiview mv{};
    mv.enabled = 1;
    mv.subpasses = &mvs;
    renderPass.subpassCount = 1;
    renderPass.multiview = &mv;
    record(cb, layout, set);
    draw(cb);
    end(cb);
    submitOnly(cb);
    renderPass.multiview = nullptr;
    renderPass.subpassCount = 0;
    const std::vector<size_t> drawsSeen = drawsStarted();
    ASSERT_GE(drawsSeen.size(), 2u);
    const uint32_t base =
        static_cast<uint32_t>(color.image->memory->gpuAddress + color.image->bindOffset +
                              color.image->levels[0].levelOffset);
    const uint32_t slice = static_cast<uint32_t>(color.image->levels[0].sliceSize);
    for (uint32_t view = 0; view < 2; ++view) {
        uint32_t got = 0;
        ASSERT_EQ(kal_gpu_testctl_work_register(drawsSeen[drawsSeen.size() - 2 + view],
                                                regOf(kFragment, 6), &got),
                  0);
        EXPECT_EQ(got, base + view * slice) << view;
    }
}

/* ---- Push constants ---- */

/* 12 bytes at offset 4 in constant registers: one 4-register load from
 * the row at offset 0; a 128-byte range is one load of 32 registers. */
TEST_F(DescBindTest, PushConstantsLoadTheirRows) {
    struct Case {
        uint32_t offset, size, count;
    };
    for (const Case &c : {Case{4, 12, 4}, Case{0, 128, 32}, Case{20, 8, 3}}) {
        SCOPED_TRACE(c.offset);
        res.pushCount = 1;
        tscPUSH_ENTRY &p = res.push[0];
        p = tscPUSH_ENTRY{};
        p.offset = c.offset;
        p.size = c.size;
        p.stageMask = 1u << kVertex;
        p.uniform[kVertex] = tscUNIFORM_RECORD{1, 7, 0};
        uint32_t data[32];
        for (uint32_t i = 0; i < 32; ++i)
            data[i] = 0xA000u + i;
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        record(cb, VK_NULL_HANDLE, VK_NULL_HANDLE);
        __vk_CmdPushConstants(cb, VK_NULL_HANDLE, VK_SHADER_STAGE_VERTEX_BIT, 0, 128, data);
        draw(cb);
        end(cb);
        submitOnly(cb);
        const uint32_t reg = regOf(kVertex, 7);
        std::vector<kal_cmd> hits;
        for (const kal_cmd &l : lastLoads())
            if (l.reg == reg)
                hits.push_back(l);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].count, c.count);
        const uint32_t row = c.offset / 16u * 4u;
        for (uint32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(regAtDraw(reg + i), data[row + i]) << i;
    }
}

/* A range read from memory: the register holds the address of a block
 * with push-constant bytes 0 to the range's end (three registers with its
 * last byte under robust access); the GPU writes the block itself on
 * chips with feature 0x21E.2, the CPU otherwise. Either way the block
 * holds the values pushed before each draw when that draw runs. */
TEST_F(DescBindTest, PushConstantsReadFromMemory) {
    /* The device reads its row again when it is destroyed in TearDown,
     * after this copy has gone: the device's own row is put back on every
     * way out of the test. */
    struct RowSwap {
        __vkDevice *device;
        const qxsCHIP_FEATURE_RECORD *own;
        ~RowSwap() { device->row3d = own; }
    } swap{dev(), dev()->row3d};
    qxsCHIP_FEATURE_RECORD row = *swap.own;
    dev()->row3d = &row;
    struct Case {
        bool gpuWrites;
        bool robust;
    };
    for (const Case &c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.gpuWrites) + " " + std::to_string(c.robust));
        const unsigned index = QX_CHIP_BIT_B(0x21E, 2);
        uint32_t &fw = row.flags[index / 32];
        fw = c.gpuWrites ? (fw | (1u << (index % 32))) : (fw & ~(1u << (index % 32)));
        dev()->addressLimit = c.robust ? 1u : 0u;
        res.pushCount = 1;
        tscPUSH_ENTRY &p = res.push[0];
        p = tscPUSH_ENTRY{};
        p.offset = 8;
        p.size = 20;
        p.kind = 1;
        p.stageMask = 1u << kFragment;
        p.uniform[kFragment] = tscUNIFORM_RECORD{1, 3, 0};
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        record(cb, VK_NULL_HANDLE, VK_NULL_HANDLE);
        uint32_t first[32], second[32];
        for (uint32_t i = 0; i < 32; ++i) {
            first[i] = 0xB000u + i;
            second[i] = 0xC000u + i;
        }
        __vk_CmdPushConstants(cb, VK_NULL_HANDLE, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128, first);
        draw(cb);
        __vk_CmdPushConstants(cb, VK_NULL_HANDLE, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128, second);
        draw(cb);
        end(cb);
        std::vector<uint32_t> draws;
        submitOnly(cb);
        for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            kal_gpu_testctl_work(i, &w);
            if (w.kind == HW_CMD_DRAW || w.kind == HW_CMD_DRAW_INSTANCED)
                draws.push_back(static_cast<uint32_t>(i));
        }
        ASSERT_GE(draws.size(), 2u);
        const uint32_t reg = regOf(kFragment, 3);
        uint32_t a0 = 0, a1 = 0, last = 0;
        ASSERT_EQ(kal_gpu_testctl_work_register(draws[draws.size() - 2], reg, &a0), 0);
        ASSERT_EQ(kal_gpu_testctl_work_register(draws.back(), reg, &a1), 0);
        EXPECT_NE(a0, a1);
        if (c.robust) {
            uint32_t same = 0;
            ASSERT_EQ(kal_gpu_testctl_work_register(draws.back(), reg + 1, &same), 0);
            ASSERT_EQ(kal_gpu_testctl_work_register(draws.back(), reg + 2, &last), 0);
            EXPECT_EQ(same, a1);
            EXPECT_EQ(last, a1 + 27u);
        }
        const auto *b0 = static_cast<const uint32_t *>(kal_gpu_testctl_gpu_to_cpu(a0));
        const auto *b1 = static_cast<const uint32_t *>(kal_gpu_testctl_gpu_to_cpu(a1));
        ASSERT_NE(b0, nullptr);
        ASSERT_NE(b1, nullptr);
        for (uint32_t i = 0; i < 7; ++i) {
            EXPECT_EQ(b0[i], first[i]) << i;
            EXPECT_EQ(b1[i], second[i]) << i;
        }
        /* Memory writes in the stream only where the GPU writes. */
        bool writes = false;
        for (const kal_cmd &l : lastLoads())
            writes = writes || l.reg == HW_FE_MEM_WRITE_LOW;
        EXPECT_EQ(writes, c.gpuWrites);
    }
}

/* ---- Textures ---- */

class TextureBindTest : public DescBindTest {
  protected:
    qxsCHIP_FEATURE_RECORD row{};
    void SetUp() override {
        DescBindTest::SetUp();
        row = *dev()->row3d;
        dev()->row3d = &row;
    }
    void setExt(bool on) {
        const unsigned index = QX_CHIP_BIT_B(0x230, 2);
        uint32_t &w = row.flags[index / 32];
        w = on ? (w | (1u << (index % 32))) : (w & ~(1u << (index % 32)));
    }
    VkImageView sampledView(Img *out) {
        *out = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_TILING_LINEAR,
                     VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_SAMPLED_BIT);
        VkImageViewCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        ci.image = out->handle;
        ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        ci.format = VK_FORMAT_R8G8B8A8_UNORM;
        ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView v = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImageView(device, &ci, nullptr, &v), VK_SUCCESS);
        views.push_back(v);
        return v;
    }
    VkSampler linearSampler() {
        VkSamplerCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        ci.magFilter = ci.minFilter = VK_FILTER_LINEAR;
        ci.maxLod = 1.0f;
        VkSampler s = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateSampler(device, &ci, nullptr, &s), VK_SUCCESS);
        samplers.push_back(s);
        return s;
    }
    VkDescriptorSet textureSet(VkImageView v, VkSampler s, VkPipelineLayout *layout) {
        VkDescriptorSet set = makeSet({{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                        VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
                                      layout);
        VkDescriptorImageInfo ii{s, v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = 0;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &ii;
        __vk_UpdateDescriptorSets(device, 1, &w, 0, nullptr);
        return set;
    }
    /* Occurrences of the first-use flush (mask 0x1B) in the last commit. */
    uint32_t firstUseFlushes() {
        varno5_cmdEnv env;
        varno5_cmdEnvOf(dev(), &env);
        varno5_words count{nullptr, 0};
        varno5_emitFlushCache(&env, &count, 0x1B);
        Words flush(count.n);
        varno5_words w{flush.data(), 0};
        varno5_emitFlushCache(&env, &w, 0x1B);
        const Words all = lastCommitWords();
        uint32_t n = 0;
        for (size_t i = 0; i + flush.size() <= all.size(); ++i)
            n += std::equal(flush.begin(), flush.end(), all.begin() + i);
        return n;
    }
};

/* Classic layout: the unit of the fragment stage (bank 1) gets the view's
 * descriptor address, and its derived size record reaches the constants;
 * the address maps to the descriptor block the view made. */
TEST_F(TextureBindTest, ClassicUnitAndDerivedInfo) {
    setExt(false);
    Img img{};
    VkImageView v = sampledView(&img);
    VkSampler s = linearSampler();
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = textureSet(v, s, &layout);
    tscRESOURCE_ENTRY &e = entry(0, TSC_RES_TEXTURE, 1u << kFragment, 2);
    e.derived[kFragment][0] = tscUNIFORM_RECORD{1, 9, 0};
    record(cb, layout, set);
    draw(cb);
    end(cb);
    submitOnly(cb);
    const auto *rec =
        static_cast<const varno5_imageView *>(__vk_FromHandle<__vkImageView>(v)->chipPart);
    const uint32_t unit = 16 + 2;
    const uint32_t address = __vk_FromHandle<__vkDeviceMemory>(rec->tx[0].memory)->gpuAddress;
    const uint32_t border =
        varno5_feature(&row, HW_FEATURE_BORDER_COLOR_TABLE) == 0 ? 0u : 0u; /* transparent black */
    EXPECT_EQ(regAtDraw(HW_SH_TX1_ADDRESS + unit), address + border);
    EXPECT_NE(kal_gpu_testctl_gpu_to_cpu(address), nullptr);
    EXPECT_EQ(regAtDraw(HW_SH_TX1_CONTROL + unit) & 0x7u, 0u) << "U address code of REPEAT";
    const uint32_t d = regOf(kFragment, 9);
    EXPECT_EQ(regAtDraw(d), 16u);
    EXPECT_EQ(regAtDraw(d + 1), 16u);
}

/* A D16_UNORM view that a program reads through red (entry flag 0x400) is
 * sampled through descriptors whose red swizzle is R: the same bytes as a
 * view with the identity swizzle, not the view's own (red = ONE); built
 * once per view, the view itself left as it was. Other formats and
 * entries without the flag use the view's own descriptors. */
TEST_F(TextureBindTest, D16ReadThroughRedUsesTheRedSwizzle) {
    setExt(false);
    Img img = image(VK_FORMAT_D16_UNORM, 16, 16, VK_IMAGE_TILING_OPTIMAL, VK_SAMPLE_COUNT_1_BIT, 1,
                    VK_IMAGE_USAGE_SAMPLED_BIT);
    auto makeView = [&](VkComponentSwizzle red) {
        VkImageViewCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        ci.image = img.handle;
        ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        ci.format = VK_FORMAT_D16_UNORM;
        ci.components.r = red;
        ci.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
        VkImageView v = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImageView(device, &ci, nullptr, &v), VK_SUCCESS);
        views.push_back(v);
        return v;
    };
    const VkImageView one = makeView(VK_COMPONENT_SWIZZLE_ONE);
    const VkImageView identity = makeView(VK_COMPONENT_SWIZZLE_IDENTITY);
    auto recOf = [](VkImageView v) {
        return static_cast<varno5_imageView *>(__vk_FromHandle<__vkImageView>(v)->chipPart);
    };
    auto gpuOf = [](VkDeviceMemory m) { return __vk_FromHandle<__vkDeviceMemory>(m)->gpuAddress; };
    ASSERT_NE(recOf(one)->tx[0].memory, VK_NULL_HANDLE);
    ASSERT_NE(recOf(identity)->tx[0].memory, VK_NULL_HANDLE);
    const uint32_t unit = 16 + 2;
    for (const bool flagged : {false, true}) {
        SCOPED_TRACE(flagged);
        VkSampler s = linearSampler();
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkDescriptorSet set = textureSet(one, s, &layout);
        res.entryCount = 0;
        tscRESOURCE_ENTRY &e = entry(0, TSC_RES_TEXTURE, 1u << kFragment, 2);
        e.flags = flagged ? 0x400u : 0u;
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        record(cb, layout, set);
        draw(cb);
        draw(cb);
        end(cb);
        submitOnly(cb);
        const varno5_imageView *rec = recOf(one);
        if (!flagged) {
            EXPECT_EQ(regAtDraw(HW_SH_TX1_ADDRESS + unit), gpuOf(rec->tx[0].memory));
            EXPECT_EQ(rec->tx2[0].memory, VK_NULL_HANDLE) << "nothing built without the flag";
            continue;
        }
        ASSERT_NE(rec->tx2[0].memory, VK_NULL_HANDLE);
        const uint32_t red = gpuOf(rec->tx2[0].memory);
        EXPECT_EQ(regAtDraw(HW_SH_TX1_ADDRESS + unit), red);
        const auto *got = static_cast<const uint8_t *>(kal_gpu_testctl_gpu_to_cpu(red));
        const auto *want = static_cast<const uint8_t *>(
            kal_gpu_testctl_gpu_to_cpu(gpuOf(recOf(identity)->tx[0].memory)));
        const auto *own =
            static_cast<const uint8_t *>(kal_gpu_testctl_gpu_to_cpu(gpuOf(rec->tx[0].memory)));
        ASSERT_NE(got, nullptr);
        ASSERT_NE(want, nullptr);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(std::memcmp(got, want, 256), 0) << "red swizzle R";
        EXPECT_NE(std::memcmp(got, own, 256), 0) << "the view's own swizzle differs";
        EXPECT_EQ(__vk_FromHandle<__vkImageView>(one)->createInfo.components.r,
                  VK_COMPONENT_SWIZZLE_ONE);
    }
}

/* Ext layout: the view's block and the sampler's block go to the address
 * tables at the unit's index before the draw; the classic unit registers
 * stay untouched. */
TEST_F(TextureBindTest, ExtTablesCarryTheBlocks) {
    setExt(true);
    Img img{};
    VkImageView v = sampledView(&img);
    VkSampler s = linearSampler();
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = textureSet(v, s, &layout);
    entry(0, TSC_RES_TEXTURE, 1u << kFragment, 2);
    record(cb, layout, set);
    draw(cb);
    end(cb);
    submitOnly(cb);
    const auto *rec =
        static_cast<const varno5_imageView *>(__vk_FromHandle<__vkImageView>(v)->chipPart);
    const auto *hs = static_cast<const HwSampler *>(__vk_FromHandle<__vkSampler>(s)->chipData);
    ASSERT_NE(hs->descriptorMemory, VK_NULL_HANDLE) << "the Ext sampler has a block";
    const uint32_t unit = 16 + 2;
    const uint32_t tex = __vk_FromHandle<__vkDeviceMemory>(rec->tx[0].memory)->gpuAddress;
    const uint32_t smp = __vk_FromHandle<__vkDeviceMemory>(hs->descriptorMemory)->gpuAddress;
    // The pair write of entries 18/19 into the device's texture table, and
    // of the sampler table, each with the BLT sync after it.
    const std::vector<kal_cmd> loads = lastLoads();
    bool texWrite = false, smpWrite = false;
    for (size_t i = 0; i + 2 < loads.size(); ++i) {
        if (loads[i].reg != HW_BLT_MEM_ADDRESS)
            continue;
        const uint32_t at = loads[i].arg, low = loads[i + 2].arg;
        if (at == dev()->textureDescTableGpu + 4 * unit && low == tex)
            texWrite = true;
        if (at == dev()->samplerDescTableGpu + 4 * unit && low == smp)
            smpWrite = true;
    }
    EXPECT_TRUE(texWrite);
    EXPECT_TRUE(smpWrite);
    EXPECT_EQ(regAtDraw(HW_SH_TX1_EXTRA + unit), 0u);
    EXPECT_EQ(regAtDraw(HW_SH_TX1_ADDRESS + unit), ~0u) << "no classic unit words";
    EXPECT_NE(dev()->textureDescTableGpu, 0u);
}

/* The first use of a view flushes the texture caches once, whichever
 * command buffer uses it first; a view rendered to after it was sampled
 * flushes again. */
TEST_F(TextureBindTest, FirstUseFlushOncePerView) {
    setExt(false);
    Img img{};
    VkImageView v = sampledView(&img);
    VkSampler s = linearSampler();
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = textureSet(v, s, &layout);
    entry(0, TSC_RES_TEXTURE, 1u << kFragment, 0);
    VkCommandBuffer second = VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.commandBufferCount = 1;
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &second), VK_SUCCESS);

    record(cb, layout, set);
    draw(cb);
    end(cb);
    submitOnly(cb);
    EXPECT_EQ(firstUseFlushes(), 1u);

    record(second, layout, set);
    draw(second);
    end(second);
    submitOnly(second);
    EXPECT_EQ(firstUseFlushes(), 0u) << "another command buffer, same view";

    // Rendering into the image after it was sampled marks it.
    img.image->chipBlock[0] |= VARNO5_IMAGE_RENDERED_AFTER_SAMPLED;
    ASSERT_EQ(__vk_ResetCommandBuffer(second, 0), VK_SUCCESS);
    record(second, layout, set);
    draw(second);
    end(second);
    submitOnly(second);
    EXPECT_EQ(firstUseFlushes(), 1u);
    EXPECT_EQ(img.image->chipBlock[0] & VARNO5_IMAGE_RENDERED_AFTER_SAMPLED, 0u);
    __vk_FreeCommandBuffers(device, pool, 1, &second);
}

/* ---- The stand-in decoder's texture pairs ---- */

/* Separate images and samplers a fragment stage samples together, through
 * loads and access chains, are recorded by set and binding; a combined
 * sampler makes no pair. */
TEST(StageDecodePairs, PairsBySetAndBinding) {
    struct Case {
        const char *name;
        const char *source;
        std::vector<std::array<uint32_t, 4>> pairs; /* image set, binding, sampler set, binding */
    } cases[] = {
        {"combined",
         "#version 450\nlayout(set=0,binding=1) uniform sampler2D t;\n"
         "layout(location=0) out vec4 c;\nvoid main(){ c = texture(t, vec2(0.5)); }\n",
         {}},
        {"separate, arrayed image, sampler in set 1",
         "#version 450\nlayout(set=0,binding=1) uniform texture2D t[2];\n"
         "layout(set=1,binding=2) uniform sampler s;\nlayout(location=0) out vec4 c;\n"
         "void main(){ c = texture(sampler2D(t[1], s), vec2(0.5)); }\n",
         {{0, 1, 1, 2}}},
        {"two images with one sampler, one pair used twice",
         "#version 450\nlayout(set=0,binding=0) uniform texture2D a;\n"
         "layout(set=0,binding=3) uniform texture2D b;\nlayout(set=0,binding=5) uniform sampler "
         "s;\n"
         "layout(location=0) out vec4 c;\nvoid main(){ c = texture(sampler2D(a, s), vec2(0.5)) +"
         " texture(sampler2D(b, s), vec2(0.25)) + texture(sampler2D(a, s), vec2(0.0)); }\n",
         {{0, 0, 0, 5}, {0, 3, 0, 5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> words = icdtest::glslToSpirv(c.source, "frag");
        ASSERT_FALSE(words.empty());
        tscSPEC_LIST list{"main", 4, 0, nullptr};
        tscDECODE_PARAMS p{};
        p.code = reinterpret_cast<uintptr_t>(words.data());
        p.codeSize = static_cast<uint32_t>(words.size() * 4);
        p.specList = reinterpret_cast<uintptr_t>(&list);
        p.flags = TSC_DECODE_BASE;
        tscSTAGE_SHADER *shader = nullptr;
        ASSERT_EQ(qxSPV_Decode(&p, &shader), 0);
        ASSERT_EQ(shader->pairCount, c.pairs.size());
        for (size_t i = 0; i < c.pairs.size(); ++i) {
            EXPECT_EQ(shader->pairImageSet[i], c.pairs[i][0]) << i;
            EXPECT_EQ(shader->pairImageBinding[i], c.pairs[i][1]) << i;
            EXPECT_EQ(shader->pairSamplerSet[i], c.pairs[i][2]) << i;
            EXPECT_EQ(shader->pairSamplerBinding[i], c.pairs[i][3]) << i;
        }
        tscDestroyStageShader(shader);
    }
}

} // namespace
