/* The chip module's helper table on a device of each chip generation: every
 * slot is filled, and calling through it gives what the generation's own
 * helper gives on the same input (descriptor records and their GPU blocks,
 * state words), with the mark of that generation in the output. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kal_gpu_testctl.h"
#include "varno5_blt_buffer.h"
#include "varno5_chip.h"
#include "varno5_resolve.h"
#include "varno5_sampler_state.h"
#include "varno5_tex_older.h"
#include "varno5_test_words.h"
#include "varno5_vertex_input.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_sampler.h"
#include "vk_view.h"

namespace {

using SamplerFn = VkResult (*)(__vkDevice *, const VkSamplerCreateInfo *, VkSamplerReductionMode,
                               HwSampler *);
using TxFn = VkResult (*)(__vkDevice *, __vkImageView *, __vkBufferView *, HwTxDesc *);
using StatesFn = void (*)(__vkCommandBuffer *, uint32_t **, __vkImageView *, uint32_t, HwTxDesc *,
                          const HwSampler *, VkBorderColor, uint32_t, uint32_t);
using VsInputFn = VkResult (*)(const qxsCHIP_FEATURE_RECORD *, varno5_words *,
                               varno5_vertexInput *);
using CopyFn = uint32_t (*)(__vkCommandBuffer *, uint32_t **, uint32_t, uint32_t, uint32_t);

// How a generation stores converted state, which decides the checks a test makes. Registers keeps
// samplers and textures as register words with no GPU block; Classic keeps the sampler in its
// control word but gives the texture a block; Ext gives both a block.
enum class Layout { Registers, Classic, Ext };

/* One chip generation: a real row of the chip table and the helpers the
 * chip module must pick for it. */
struct Generation {
    const char *name;
    // Handed to kal_gpu_testctl_set_chip_rows before the tests use the device. Row 4 also tells
    // varno2 from varno3 where the two share a layout but differ in state word count.
    int row;
    TxFn tx;
    SamplerFn sampler;
    StatesFn states;
    VsInputFn vsInput;
    CopyFn copy;
    Layout layout;
    // Searched for among the loads of the vertex input test, so a table that picked the other
    // family's emitter fails even if its words look sound.
    uint32_t fetchRegister; /* register of the first attribute's fetch descriptor */
};

// Gives the converter the SamplerFn shape so that one parameter type covers all generations. The
// VK_SUCCESS is the wrapper's own, so a test learns about the conversion from the record and not
// from this result.
VkResult varno2Sampler(__vkDevice *d, const VkSamplerCreateInfo *ci, VkSamplerReductionMode r,
                       HwSampler *out) {
    varno2_helper_convertHwSampler(d, ci, r, out);
    return VK_SUCCESS;
}
VkResult varno3Sampler(__vkDevice *d, const VkSamplerCreateInfo *ci, VkSamplerReductionMode r,
                       HwSampler *out) {
    varno3_helper_convertHwSampler(d, ci, r, out);
    return VK_SUCCESS;
}
VkResult classicSampler(__vkDevice *d, const VkSamplerCreateInfo *ci, VkSamplerReductionMode r,
                        HwSampler *out) {
    varno5_helper_convertHwSampler(d, ci, r, out);
    return VK_SUCCESS;
}

/* Rows 4 and 6 are the older generations (feature 0x217.0; 0x215.1 too
 * for varno3), 7 a varno5 chip with the classic layout and no BLT engine,
 * 13 (the stand-in's default) one with the Ext layout and the BLT engine. */
const Generation kGenerations[] = {
    {"varno2", 4, varno2_helper_convertHwTxDesc, varno2Sampler, varno2_helper_setSamplerStates,
     varno2_pip_emit_vsinput, varno2_helper_copyMemory, Layout::Registers, HW_VS_FETCH_OLD},
    {"varno3", 6, varno3_helper_convertHwTxDesc, varno3Sampler, varno3_helper_setSamplerStates,
     varno2_pip_emit_vsinput, varno2_helper_copyMemory, Layout::Registers, HW_VS_FETCH_OLD},
    {"varno5Classic", 7, varno5_helper_convertHwTxDesc, classicSampler,
     varno5_helper_setSamplerStates, varno5_pip_emit_vsinput, varno2_helper_copyMemory,
     Layout::Classic, HW_VS_FETCH},
    {"varno5Ext", 13, varno5_helper_convertHwTxDescExt, varno5_helper_convertHwSamplerExt,
     varno5_helper_setSamplerStates, varno5_pip_emit_vsinput, varno5_helper_copyMemory, Layout::Ext,
     HW_VS_FETCH},
};

// Copies a descriptor's GPU block through its CPU mapping. The length is the allocated size, which
// may exceed what the descriptor needs, so callers compare whole blocks or test for a minimum
// size.
std::vector<uint8_t> bytesOf(VkDeviceMemory handle) {
    const auto *m = reinterpret_cast<const __vkDeviceMemory *>(handle);
    // An empty vector stands for "no block": two records without one compare equal, while a record
    // with a block differs from one without.
    if (m == nullptr)
        return {};
    const auto *p = static_cast<const uint8_t *>(m->cpuPointer);
    return std::vector<uint8_t>(p, p + m->allocatedSize);
}

/* A record's bytes with its memory handle left out (handles differ
 * between two conversions; their blocks are compared on their own). */
template <typename T> std::vector<uint8_t> recordOf(T record, VkDeviceMemory T::*memory) {
    // The parameter is a copy, so clearing the handle here leaves the caller's record able to free
    // its block later.
    record.*memory = VK_NULL_HANDLE;
    // The whole object is compared, including fields a converter never writes. That is why the
    // tests start their own records from zero.
    const auto *p = reinterpret_cast<const uint8_t *>(&record);
    return std::vector<uint8_t>(p, p + sizeof record);
}

// Runs each test once per row of kGenerations, on a device of that chip row with a bound two-level
// image, a view of it and a command buffer being recorded. A test calls a helper once through
// table() and once directly from the parameter, then compares the outputs.
class HelperTable : public icdtest::DeviceTest, public ::testing::WithParamInterface<Generation> {
  protected:
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;

    void configure() override { ASSERT_EQ(kal_gpu_testctl_set_chip_rows(GetParam().row, 1), 0); }

    void SetUp() override {
        icdtest::DeviceTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the device is
        // checked again before anything is created on it.
        ASSERT_NE(device, VK_NULL_HANDLE);
        VkImageCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ici.imageType = VK_IMAGE_TYPE_2D;
        ici.format = VK_FORMAT_R8G8B8A8_UNORM;
        ici.extent = {16, 8, 1};
        // The second level is 8 by 4 texels, and the view below covers both levels.
        ici.mipLevels = 2;
        ici.arrayLayers = 1;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        ici.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Sampled usage is what makes the view carry texture state, which the test of application
        // views reads from its chip part.
        ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
        ASSERT_EQ(__vk_CreateImage(device, &ici, nullptr, &image), VK_SUCCESS);
        VkMemoryRequirements req{};
        __vk_GetImageMemoryRequirements(device, image, &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        // The image gets an allocation of its own, bound at offset 0; the memory type index stays
        // 0 from the zeroed structure.
        ai.allocationSize = req.size;
        ASSERT_EQ(__vk_AllocateMemory(device, &ai, nullptr, &memory), VK_SUCCESS);
        // Vulkan wants a non-sparse image bound to memory before a view of it is created, so this
        // step cannot move below the view.
        ASSERT_EQ(__vk_BindImageMemory(device, image, memory, 0), VK_SUCCESS);
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = image;
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = ici.format;
        // Colour aspect, levels 0 and 1, and the single array layer 0.
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 2, 0, 1};
        ASSERT_EQ(__vk_CreateImageView(device, &vci, nullptr, &view), VK_SUCCESS);
        ASSERT_EQ(icdtest::beginNewCommandBuffer(device, &pool, &cb), VK_SUCCESS);
    }
    void TearDown() override {
        // The pool is still null when SetUp stopped early. Destroying it also frees the command
        // buffer, so cb needs no release of its own.
        if (pool != VK_NULL_HANDLE)
            __vk_DestroyCommandPool(device, pool, nullptr);
        // Children go before what they refer to: the view, then its image, then the memory behind
        // it, and the device last in the base class.
        __vk_DestroyImageView(device, view, nullptr);
        __vk_DestroyImage(device, image, nullptr);
        __vk_FreeMemory(device, memory, nullptr);
        icdtest::DeviceTest::TearDown();
    }
    // The table belongs to the device's chip module, so the reference must not be kept beyond the
    // device.
    const varno5_helperTable &table() const { return dev()->chipModule->helpers; }
    __vkImageView *viewObject() const { return __vk_FromHandle<__vkImageView>(view); }
    __vkCommandBuffer *cmd() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }
};

// The sampler slot is checked for null but not for its address: three of the four generations list
// a wrapper from this file as their sampler, which the table cannot hold.
// SamplerConverterIsTheGenerations compares its output instead.
TEST_P(HelperTable, EverySlotIsFilled) {
    const varno5_helperTable &t = table();
    EXPECT_NE(t.convertHwTxDesc, nullptr);
    EXPECT_NE(t.convertHwSampler, nullptr);
    EXPECT_NE(t.setSamplerStates, nullptr);
    EXPECT_NE(t.pip_emit_vsinput, nullptr);
    EXPECT_NE(t.copyMemory, nullptr);
    /* The slots whose helper is used as it stands hold it. */
    EXPECT_EQ(t.convertHwTxDesc, GetParam().tx);
    EXPECT_EQ(t.setSamplerStates, GetParam().states);
    EXPECT_EQ(t.pip_emit_vsinput, GetParam().vsInput);
    EXPECT_EQ(t.copyMemory, GetParam().copy);
}

/* A sampler whose every word is non-zero in every layout. */
VkSamplerCreateInfo samplerInfo() {
    // Nearest filtering, repeat addressing and the "never" comparison all have the value 0 in
    // Vulkan, so the settings below avoid them, and the LOD bias and minimum LOD are non-zero too.
    VkSamplerCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    ci.magFilter = VK_FILTER_LINEAR;
    ci.minFilter = VK_FILTER_LINEAR;
    ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    ci.addressModeU = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    ci.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    ci.mipLodBias = 0.5f;
    ci.anisotropyEnable = VK_TRUE;
    ci.maxAnisotropy = 4.0f;
    ci.compareEnable = VK_TRUE;
    ci.compareOp = VK_COMPARE_OP_LESS;
    ci.minLod = 1.0f;
    ci.maxLod = 6.0f;
    // The W axis clamps to the border, so this colour matters. The state test also passes it to
    // the emitter as a separate argument.
    ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    return ci;
}

TEST_P(HelperTable, SamplerConverterIsTheGenerations) {
    const Generation &g = GetParam();
    const VkSamplerCreateInfo ci = samplerInfo();
    HwSampler viaTable{}, direct{};
    ASSERT_EQ(
        table().convertHwSampler(dev(), &ci, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE, &viaTable),
        VK_SUCCESS);
    ASSERT_EQ(g.sampler(dev(), &ci, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE, &direct),
              VK_SUCCESS);
    // Equal records alone would not show which generation ran, since both sides could be wrong
    // alike; the switch below looks for the layout's own mark.
    EXPECT_EQ(recordOf(viaTable, &HwSampler::descriptorMemory),
              recordOf(direct, &HwSampler::descriptorMemory));
    // Carries weight for Ext alone; in the other two layouts both sides are empty vectors.
    EXPECT_EQ(bytesOf(viaTable.descriptorMemory), bytesOf(direct.descriptorMemory));
    const uint32_t none[13] = {};
    switch (g.layout) {
    case Layout::Registers: /* register words in the reserved words, no block */
        EXPECT_EQ(viaTable.descriptorMemory, VK_NULL_HANDLE);
        EXPECT_NE(viaTable.reserved[0], 0u);
        EXPECT_EQ(viaTable.control, 0u);
        break;
    case Layout::Classic:
        EXPECT_EQ(viaTable.descriptorMemory, VK_NULL_HANDLE);
        EXPECT_NE(viaTable.control, 0u);
        EXPECT_EQ(std::memcmp(viaTable.reserved, none, sizeof none), 0);
        break;
    case Layout::Ext: /* a 64-byte GPU block */
        ASSERT_NE(viaTable.descriptorMemory, VK_NULL_HANDLE);
        // At least, not exactly, the block size, because bytesOf returns the whole allocation.
        EXPECT_GE(bytesOf(viaTable.descriptorMemory).size(), VARNO5_SAMPLER_BLOCK_BYTES);
        EXPECT_EQ(viaTable.control, 0u);
        break;
    }
    // Each conversion made its own descriptor, so both are released, not just the one from the
    // table.
    varno5_freeHwSampler(dev(), &viaTable);
    varno5_freeHwSampler(dev(), &direct);
}

TEST_P(HelperTable, TextureConverterIsTheGenerations) {
    const Generation &g = GetParam();
    // The converter takes an array because a format may need several parts. The comparison below
    // looks at the first part, and the release at the end covers the full array.
    HwTxDesc viaTable[VARNO5_MAX_FORMAT_PARTS] = {}, direct[VARNO5_MAX_FORMAT_PARTS] = {};
    // The source is either an image view or a buffer view; the null argument is the buffer view.
    ASSERT_EQ(table().convertHwTxDesc(dev(), viewObject(), nullptr, viaTable), VK_SUCCESS);
    ASSERT_EQ(g.tx(dev(), viewObject(), nullptr, direct), VK_SUCCESS);
    EXPECT_EQ(recordOf(viaTable[0], &HwTxDesc::memory), recordOf(direct[0], &HwTxDesc::memory));
    EXPECT_EQ(bytesOf(viaTable[0].memory), bytesOf(direct[0].memory));
    const uint32_t none[VARNO5_TX_UNIT_REGS] = {};
    // Unlike its sampler, a Classic texture does have a GPU block, so Classic shares the second
    // branch with Ext.
    if (g.layout == Layout::Registers) {
        EXPECT_EQ(viaTable[0].memory, VK_NULL_HANDLE);
        EXPECT_NE(std::memcmp(viaTable[0].unitRegs, none, sizeof none), 0);
    } else {
        EXPECT_NE(viaTable[0].memory, VK_NULL_HANDLE);
        EXPECT_EQ(std::memcmp(viaTable[0].unitRegs, none, sizeof none), 0);
    }
    varno5_helper_freeHwTxDesc(dev(), viaTable, VARNO5_MAX_FORMAT_PARTS);
    varno5_helper_freeHwTxDesc(dev(), direct, VARNO5_MAX_FORMAT_PARTS);
}

TEST_P(HelperTable, SamplerStatesAreTheGenerations) {
    const Generation &g = GetParam();
    const VkSamplerCreateInfo ci = samplerInfo();
    HwSampler sampler{};
    ASSERT_EQ(
        table().convertHwSampler(dev(), &ci, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE, &sampler),
        VK_SUCCESS);
    HwTxDesc tx[VARNO5_MAX_FORMAT_PARTS] = {};
    ASSERT_EQ(table().convertHwTxDesc(dev(), viewObject(), nullptr, tx), VK_SUCCESS);
    // Both emitters get the same descriptor, sampler and command buffer, so a difference can come
    // from the emitter alone. They run one after the other, so the output must not depend on what
    // the first run left in the command buffer.
    auto emit = [&](StatesFn fn) {
        // The emitter is given no limit, so its output must fit in 256 words. The fill pattern
        // makes a word that the cursor passed without a write stand out from a real zero.
        std::vector<uint32_t> words(256, 0xA5A5A5A5u);
        uint32_t *cursor = words.data();
        // Unit 2: the last unit with a texture-mode register, so every word.
        fn(cmd(), &cursor, viewObject(), 0, tx, &sampler, ci.borderColor, 2, 0);
        // The emitter moves the cursor past its last word, so the distance from the start is the
        // word count.
        words.resize(static_cast<size_t>(cursor - words.data()));
        return words;
    };
    const std::vector<uint32_t> viaTable = emit(table().setSamplerStates);
    EXPECT_EQ(viaTable, emit(g.states));
    // Two emitters that write nothing would also compare equal.
    ASSERT_FALSE(viaTable.empty());
    size_t at = 0;
    // No decoded output is asked for: the call serves to show that the words form a well-formed
    // stream, and `at` gives the position for the failure message.
    EXPECT_EQ(kal_cmdstream_decode(viaTable.data(), viaTable.size(), nullptr, 0, nullptr, 0,
                                   nullptr, &at),
              KAL_CMDSTREAM_OK)
        << "at word " << at;
    if (g.layout == Layout::Registers) {
        // Both register generations emit a fixed number of words, and the row tells which count
        // applies.
        EXPECT_EQ(viaTable.size(),
                  g.row == 4 ? VARNO2_SAMPLER_STATE_WORDS : VARNO3_SAMPLER_STATE_WORDS);
    }
    varno5_helper_freeHwTxDesc(dev(), tx, VARNO5_MAX_FORMAT_PARTS);
    varno5_freeHwSampler(dev(), &sampler);
}

// What an application makes goes through the same helpers: a sampled image
// view's texture state and a sampler's words are the generation's (the
// older generations' register values, no descriptor block), and a sampled
// view's input-attachment sampler too.
TEST_P(HelperTable, ApplicationViewsAndSamplersUseTheGenerationsConverters) {
    const Generation &g = GetParam();
    const auto *rec = static_cast<const varno5_imageView *>(viewObject()->chipPart);
    ASSERT_NE(rec, nullptr);
    HwTxDesc direct[VARNO5_MAX_FORMAT_PARTS] = {};
    ASSERT_EQ(g.tx(dev(), viewObject(), nullptr, direct), VK_SUCCESS);
    EXPECT_EQ(recordOf(rec->tx[0], &HwTxDesc::memory), recordOf(direct[0], &HwTxDesc::memory));
    EXPECT_EQ(bytesOf(rec->tx[0].memory), bytesOf(direct[0].memory));
    // Compares two truth values: the block is missing exactly when the layout is Registers.
    EXPECT_EQ(rec->tx[0].memory == VK_NULL_HANDLE, g.layout == Layout::Registers);
    // Releases the test's own conversion only; the descriptors in `rec` belong to the view, which
    // TearDown destroys.
    varno5_helper_freeHwTxDesc(dev(), direct, VARNO5_MAX_FORMAT_PARTS);

    const VkSamplerCreateInfo ci = samplerInfo();
    VkSampler sampler = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateSampler(device, &ci, nullptr, &sampler), VK_SUCCESS);
    const auto *hw =
        static_cast<const HwSampler *>(__vk_FromHandle<__vkSampler>(sampler)->chipData);
    ASSERT_NE(hw, nullptr);
    HwSampler expect{};
    // The create info chains no reduction mode, and Vulkan's default is the weighted average, so
    // the direct conversion asks for that.
    ASSERT_EQ(g.sampler(dev(), &ci, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE, &expect),
              VK_SUCCESS);
    // A shallow copy, made so that a field can be changed without touching the live sampler. It
    // shares the sampler's block and must not be freed; __vk_DestroySampler below ends the
    // original.
    HwSampler got = *hw;
    got.patchFlags = expect.patchFlags; /* the chip layer's own notes */
    EXPECT_EQ(recordOf(got, &HwSampler::descriptorMemory),
              recordOf(expect, &HwSampler::descriptorMemory));
    EXPECT_EQ(bytesOf(hw->descriptorMemory), bytesOf(expect.descriptorMemory));
    varno5_freeHwSampler(dev(), &expect);
    __vk_DestroySampler(device, sampler, nullptr);
}

TEST_P(HelperTable, VertexInputWordsAreTheGenerations) {
    const Generation &g = GetParam();
    // The stride of 16 bytes is one attribute of four 32-bit floats, so the vertices are tightly
    // packed.
    const VkVertexInputBindingDescription binding{0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription attribute{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
    VkPipelineVertexInputStateCreateInfo state{};
    state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    state.vertexBindingDescriptionCount = 1;
    state.pVertexBindingDescriptions = &binding;
    state.vertexAttributeDescriptionCount = 1;
    state.pVertexAttributeDescriptions = &attribute;
    varno5_programInput input{};
    input.locationCount = 1;
    // Location 0 is read into shader register 5; a non-zero number keeps it apart from a field
    // left at its zero default.
    input.registers[0] = 5;
    // Builds a fresh input structure for each emitter, so nothing the first writes into it can
    // reach the second.
    auto run = [&](VsInputFn fn) {
        varno5_vertexInput in{};
        in.state = &state;
        in.inputs = &input;
        in.inputCount = 1;
        return icdtest::emit([&](varno5_words *w) { return fn(dev()->row3d, w, &in); });
    };
    const icdtest::Loads viaTable = run(table().pip_emit_vsinput);
    EXPECT_EQ(viaTable, run(g.vsInput));
    // The equality above does not say which registers were loaded; this search ties the output to
    // the generation's own fetch descriptor register.
    bool fetch = false;
    for (const auto &load : viaTable)
        fetch = fetch || load.first == g.fetchRegister;
    EXPECT_TRUE(fetch) << "no fetch descriptor at 0x" << std::hex << g.fetchRegister;
}

TEST_P(HelperTable, LinearCopyIsTheEngines) {
    const Generation &g = GetParam();
    auto emit = [&](CopyFn fn) {
        std::vector<uint32_t> words(512, 0xA5A5A5A5u);
        uint32_t *cursor = words.data();
        const uint32_t n = fn(cmd(), &cursor, 0x10000u, 0x20000u, 1024u);
        // The helper reports its length twice, as the return value and through the cursor, and the
        // two must agree.
        EXPECT_EQ(n, static_cast<uint32_t>(cursor - words.data()));
        words.resize(static_cast<size_t>(cursor - words.data()));
        return words;
    };
    const std::vector<uint32_t> viaTable = emit(table().copyMemory);
    EXPECT_EQ(viaTable, emit(g.copy));
    ASSERT_FALSE(viaTable.empty());
    /* The BLT engine is started through register HW_BLT_LOCK, the resolve
     * engine never. */
    bool blt = false;
    // The scan stops one word before the end, since a register load needs a value word after its
    // header.
    for (size_t i = 0; i + 1 < viaTable.size(); ++i)
        blt = blt || viaTable[i] == 0x0801502Eu;
    // The Classic generation is a varno5 chip but copies with the varno2 helper, so the Ext row
    // alone expects the BLT engine.
    EXPECT_EQ(blt, g.layout == Layout::Ext);
}

// The row's name ends the test name, as in Generations/HelperTable.EverySlotIsFilled/varno2.
// GoogleTest needs these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Generations, HelperTable, ::testing::ValuesIn(kGenerations),
                         [](const ::testing::TestParamInfo<Generation> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
