// The compiler capability records, golden bytes for the SoC's 3D core and
// the edge cases of the register budget and the core count.
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "gpu_hw.h"
#include "icd_test_util.h"
#include "tsc_caps.h"

namespace {

// The offset is in bytes, and the memcpy reads a word at it without caring about the record's
// declared field types or their alignment.
uint32_t at(const void *record, size_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(record) + offset, 4);
    return v;
}

// Holds the one instance a test works on. The physical device returned by init belongs to that
// instance, so its records may be read only until the instance is destroyed. A test that calls
// init twice must destroy the first instance itself, because init overwrites the handle.
class CompilerCaps : public icdtest::StandInTest {
  protected:
    VkInstance instance = VK_NULL_HANDLE;
    void TearDown() override {
        // The handle is null when a test never called init, or when it destroyed its instance and
        // cleared the handle.
        if (instance != VK_NULL_HANDLE)
            __vk_DestroyInstance(instance, nullptr);
    }
    // Selects the chip row first and creates the instance afterwards, so the device found by the
    // enumeration is built for that row. Configuration replies set through the test control
    // likewise have to be in place before this call.
    __vkPhysicalDevice *init(int row) {
        kal_gpu_testctl_set_chip_rows(row, 1);
        instance = createInstance();
        VkPhysicalDevice h = VK_NULL_HANDLE;
        uint32_t n = 1;
        // There is room for one handle only. Vulkan answers VK_INCOMPLETE when further devices
        // exist, so VK_SUCCESS also states that a single device is reported.
        EXPECT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, &h), VK_SUCCESS);
        return reinterpret_cast<__vkPhysicalDevice *>(h);
    }
};

using Golden = std::vector<std::pair<size_t, uint32_t>>;

// Every listed u32; every other byte of the record (outside skip) is 0.
void expectGolden(const void *record, size_t size, const Golden &golden, size_t skipBelow) {
    // Collects byte positions, not words: an entry at offset 8 marks bytes 8 to 11 as accounted
    // for.
    std::set<size_t> listed;
    for (const auto &g : golden) {
        // Listed words are compared wherever they lie, including those below skipBelow.
        EXPECT_EQ(at(record, g.first), g.second) << "byte " << g.first;
        for (size_t b = 0; b < 4; ++b)
            listed.insert(g.first + b);
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(record);
    // Only this search for stray bytes starts at skipBelow. A field that begins to be filled in
    // shows up here until it gets a golden entry, and padding has to be zero as well.
    for (size_t b = skipBelow; b < size; ++b)
        if (!listed.count(b)) {
            EXPECT_EQ(bytes[b], 0) << "unlisted byte " << b;
        }
}

// M1 revision R1 (row 13) on the default stand-in GPU: configuration reply
// UNIFIED_CONSTANTS = 1, RESERVATION = 1 (half a unit), RESERVATION_SECOND = 0
// (a whole unit), CORE_MASK = 1 (one core present).
TEST_F(CompilerCaps, LanguageRecordOfM1) {
    __vkPhysicalDevice *pd = init(13);
    // Several values can be cross-checked. Six stages with 16 units each give 96 combined texture
    // units and uniform blocks, and 6 * 4 gives 24 image uniforms. The combined uniform components
    // are 16 blocks * 16384 bytes / 4 = 65536, plus 8 vectors * 4 = 32, together 65568. 0xFFFFFFF8
    // is -8 stored in an unsigned word.
    const Golden g = {
        {HW_CAPS_GLSL_MAX_DRAW_BUFFERS_OFFSET, 4},
        {HW_CAPS_GLSL_MAX_SAMPLES_OFFSET, 4},
        {HW_CAPS_GLSL_MAX_VERTEX_TEXTURE_IMAGE_UNITS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_COMPUTE_TEXTURE_IMAGE_UNITS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_TEXTURE_IMAGE_UNITS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_TCS_TEXTURE_IMAGE_UNITS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_TES_TEXTURE_IMAGE_UNITS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_GEOMETRY_TEXTURE_IMAGE_UNITS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_COMBINED_TEXTURE_IMAGE_UNITS_OFFSET, 96},
        {HW_CAPS_GLSL_WORD_9_OFFSET, 96},
        {HW_CAPS_GLSL_MIN_PROGRAM_TEXEL_OFFSET_OFFSET, 0xFFFFFFF8},
        {HW_CAPS_GLSL_MAX_PROGRAM_TEXEL_OFFSET_OFFSET, 7},
        {HW_CAPS_GLSL_MIN_PROGRAM_TEXTURE_GATHER_OFFSET_OFFSET, 0xFFFFFFF8},
        {HW_CAPS_GLSL_MAX_PROGRAM_TEXTURE_GATHER_OFFSET_OFFSET, 7},
        {HW_CAPS_GLSL_WORD_14_OFFSET, 18},
        {HW_CAPS_GLSL_MAX_VERTEX_ATTRIBS_OFFSET, 16},
        {HW_CAPS_GLSL_WORD_17_OFFSET, 2},
        {HW_CAPS_GLSL_MAX_VARYING_VECTORS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_VERTEX_OUTPUT_VECTORS_OFFSET, 17},
        {HW_CAPS_GLSL_MAX_FRAGMENT_INPUT_VECTORS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_TCS_OUTPUT_VECTORS_OFFSET, 32},
        {HW_CAPS_GLSL_MAX_TESS_PATCH_VECTORS_OFFSET, 30},
        {HW_CAPS_GLSL_MAX_TCS_TOTAL_OUTPUT_VECTORS_OFFSET, 512},
        {HW_CAPS_GLSL_MAX_TES_OUTPUT_VECTORS_OFFSET, 32},
        {HW_CAPS_GLSL_MAX_GEOMETRY_OUTPUT_VECTORS_OFFSET, 32},
        {HW_CAPS_GLSL_MAX_TCS_INPUT_VECTORS_OFFSET, 32},
        {HW_CAPS_GLSL_MAX_TES_INPUT_VECTORS_OFFSET, 32},
        {HW_CAPS_GLSL_MAX_GEOMETRY_INPUT_VECTORS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_GEOMETRY_TOTAL_OUTPUT_VECTORS_OFFSET, 256},
        {HW_CAPS_GLSL_MAX_VERTEX_UNIFORM_VECTORS_OFFSET, 8},
        {HW_CAPS_GLSL_MAX_FRAGMENT_UNIFORM_VECTORS_OFFSET, 8},
        {HW_CAPS_GLSL_MAX_COMPUTE_UNIFORM_VECTORS_OFFSET, 8},
        {HW_CAPS_GLSL_MAX_TCS_UNIFORM_VECTORS_OFFSET, 8},
        {HW_CAPS_GLSL_MAX_TES_UNIFORM_VECTORS_OFFSET, 8},
        {HW_CAPS_GLSL_MAX_GEOMETRY_UNIFORM_VECTORS_OFFSET, 8},
        {HW_CAPS_GLSL_WORD_36_OFFSET, 8},
        {HW_CAPS_GLSL_MAX_UNIFORM_LOCATIONS_OFFSET, 256},
        {HW_CAPS_GLSL_MAX_UNIFORM_BUFFER_BINDINGS_OFFSET, 96},
        {HW_CAPS_GLSL_MAX_VERTEX_UNIFORM_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_FRAGMENT_UNIFORM_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_COMPUTE_UNIFORM_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_TCS_UNIFORM_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_TES_UNIFORM_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_GEOMETRY_UNIFORM_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_COMBINED_UNIFORM_BLOCKS_OFFSET, 96},
        {HW_CAPS_GLSL_MAX_UNIFORM_BLOCK_SIZE_OFFSET, 16384},
        {HW_CAPS_GLSL_MAX_COMBINED_VERTEX_UNIFORM_COMPONENTS_OFFSET, 65568},
        {HW_CAPS_GLSL_MAX_COMBINED_FRAGMENT_UNIFORM_COMPONENTS_OFFSET, 65568},
        {HW_CAPS_GLSL_MAX_COMBINED_COMPUTE_UNIFORM_COMPONENTS_OFFSET, 65568},
        {HW_CAPS_GLSL_MAX_COMBINED_TCS_UNIFORM_COMPONENTS_OFFSET, 65568},
        {HW_CAPS_GLSL_MAX_COMBINED_TES_UNIFORM_COMPONENTS_OFFSET, 65568},
        {HW_CAPS_GLSL_MAX_COMBINED_GEOMETRY_UNIFORM_COMPONENTS_OFFSET, 65568},
        {HW_CAPS_GLSL_WORD_78_OFFSET, 256},
        {HW_CAPS_GLSL_MAX_VERTEX_STORAGE_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_SHADER_STORAGE_BUFFER_BINDINGS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_COMPUTE_STORAGE_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_TCS_STORAGE_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_TES_STORAGE_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_GEOMETRY_STORAGE_BLOCKS_OFFSET, 16},
        {HW_CAPS_GLSL_MAX_COMBINED_STORAGE_BLOCKS_OFFSET, 72},
        {HW_CAPS_GLSL_MAX_STORAGE_BLOCK_BINDING_POINTS_OFFSET, 72},
        {HW_CAPS_GLSL_MAX_STORAGE_BLOCK_SIZE_OFFSET, 134217728},
        {HW_CAPS_GLSL_WORD_94_OFFSET, 256},
        {HW_CAPS_GLSL_MAX_VERTEX_IMAGE_UNIFORMS_OFFSET, 4},
        {HW_CAPS_GLSL_MAX_FRAGMENT_IMAGE_UNIFORMS_OFFSET, 4},
        {HW_CAPS_GLSL_MAX_COMPUTE_IMAGE_UNIFORMS_OFFSET, 4},
        {HW_CAPS_GLSL_MAX_TCS_IMAGE_UNIFORMS_OFFSET, 4},
        {HW_CAPS_GLSL_MAX_TES_IMAGE_UNIFORMS_OFFSET, 4},
        {HW_CAPS_GLSL_MAX_GEOMETRY_IMAGE_UNIFORMS_OFFSET, 4},
        {HW_CAPS_GLSL_MAX_IMAGE_UNITS_OFFSET, 24},
        {HW_CAPS_GLSL_MAX_COMBINED_IMAGE_UNIFORMS_OFFSET, 24},
        {HW_CAPS_GLSL_MAX_COMBINED_SHADER_OUTPUT_RESOURCES_OFFSET, 96},
        {HW_CAPS_GLSL_MAX_COMPUTE_WORK_GROUP_COUNT_OFFSET, 65535},
        {HW_CAPS_GLSL_MAX_COMPUTE_WORK_GROUP_COUNT_OFFSET + 4 * 1, 65535},
        {HW_CAPS_GLSL_MAX_COMPUTE_WORK_GROUP_COUNT_OFFSET + 4 * 2, 65535},
        {HW_CAPS_GLSL_MAX_COMPUTE_WORK_GROUP_SIZE_OFFSET, 128},
        {HW_CAPS_GLSL_MAX_COMPUTE_WORK_GROUP_SIZE_OFFSET + 4 * 1, 128},
        {HW_CAPS_GLSL_MAX_COMPUTE_WORK_GROUP_SIZE_OFFSET + 4 * 2, 64},
        {HW_CAPS_GLSL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS_OFFSET, 128},
        {HW_CAPS_GLSL_MAX_COMPUTE_SHARED_MEMORY_SIZE_OFFSET, 32768},
        {HW_CAPS_GLSL_MAX_PATCH_VERTICES_OFFSET, 32},
        {HW_CAPS_GLSL_MAX_TESS_GEN_LEVEL_OFFSET, 64},
        {HW_CAPS_GLSL_WORD_114_OFFSET, 1},
        {HW_CAPS_GLSL_MAX_GEOMETRY_OUTPUT_VERTICES_OFFSET, 256},
        {HW_CAPS_GLSL_WORD_116_OFFSET, 2},
        {HW_CAPS_GLSL_MAX_GEOMETRY_INVOCATIONS_OFFSET, 32},
        {HW_CAPS_GLSL_MAX_CLIP_DISTANCES_OFFSET, 8},
        {HW_CAPS_GLSL_MAX_CULL_DISTANCES_OFFSET, 8},
        {HW_CAPS_GLSL_MAX_COMBINED_CLIP_AND_CULL_DISTANCES_OFFSET, 8},
    };
    // Nothing is skipped for this record, so a limit that is missing from the list must read as
    // zero.
    expectGolden(&pd->glslCaps, sizeof pd->glslCaps, g, 0);
    EXPECT_EQ(pd->glslCaps.esExtensions, nullptr);
    EXPECT_EQ(pd->glslCaps.glExtensions, nullptr);
}

TEST_F(CompilerCaps, HardwareRecordOfM1) {
    __vkPhysicalDevice *pd = init(13);
    // Some of these values depend on each other. The 576 constants split over five stages give 576
    // / 5 = 115, rounded down, and five stages of 16 slots give the totals of 80. The constant
    // count is the register budget, 47, times 1024. The two point sizes are float bit patterns:
    // 0x3F000000 is 0.5 and 0x43000000 is 128.0.
    const Golden g = {
        {HW_CAPS_HW_CHIP_MODEL_OFFSET, 0x8000},
        {HW_CAPS_HW_CHIP_REVISION_OFFSET, 0x6220},
        {HW_CAPS_HW_MAX_CORE_COUNT_OFFSET, 8},
        {HW_CAPS_HW_CORE_COUNT_OFFSET, 1},
        {HW_CAPS_HW_THREADS_PER_CORE_OFFSET, 256},
        {HW_CAPS_HW_VERTEX_CACHE_SIZE_OFFSET, 16},
        {HW_CAPS_HW_MAX_VARYINGS_OFFSET, 32},
        {HW_CAPS_HW_RENDER_TARGETS_OFFSET, 8},
        {HW_CAPS_HW_MAX_SAMPLES_OFFSET, 4},
        {HW_CAPS_HW_PIXEL_THREADS_OFFSET, 16},
        {HW_CAPS_HW_PIXEL_QUADS_OFFSET, 4},
        {HW_CAPS_HW_PIXEL_PIPES_OFFSET, 2},
        {HW_CAPS_HW_INSTRUCTION_SLOTS_OFFSET, 8192},
        {HW_CAPS_HW_INSTRUCTION_SLOTS_OFFSET + 4 * 1, 8192},
        {HW_CAPS_HW_INSTRUCTION_SLOTS_OFFSET + 4 * 2, 8192},
        {HW_CAPS_HW_INSTRUCTION_SLOTS_OFFSET + 4 * 3, 8192},
        {HW_CAPS_HW_INSTRUCTION_LIMIT_OFFSET, 0x3FFF},
        {HW_CAPS_HW_VS_CONSTANTS_OFFSET, 576},
        {HW_CAPS_HW_PS_CONSTANTS_OFFSET, 576},
        {HW_CAPS_HW_CONSTANT_BASE_WIDE_OFFSET, 1},
        {HW_CAPS_HW_STAGE_CONSTANTS_OFFSET, 115},
        {HW_CAPS_HW_STAGE_CONSTANTS_OFFSET + 4 * 1, 115},
        {HW_CAPS_HW_STAGE_CONSTANTS_OFFSET + 4 * 2, 115},
        {HW_CAPS_HW_STAGE_CONSTANTS_OFFSET + 4 * 3, 115},
        {HW_CAPS_HW_STAGE_CONSTANTS_OFFSET + 4 * 4, 115},
        {HW_CAPS_HW_VS_IO_BUDGET_OFFSET, 64},
        {HW_CAPS_HW_TCS_IO_BUDGET_OFFSET, 48},
        {HW_CAPS_HW_TES_IO_BUDGET_OFFSET, 32},
        {HW_CAPS_HW_GS_IO_BUDGET_OFFSET, 16},
        {HW_CAPS_HW_VS_OUTPUT_SLOTS_OFFSET, 16},
        {HW_CAPS_HW_TCS_OUTPUT_SLOTS_OFFSET, 16},
        {HW_CAPS_HW_TES_OUTPUT_SLOTS_OFFSET, 16},
        {HW_CAPS_HW_GS_OUTPUT_SLOTS_OFFSET, 16},
        {HW_CAPS_HW_PS_INPUT_SLOTS_OFFSET, 16},
        {HW_CAPS_HW_INPUT_SLOTS_TOTAL_OFFSET, 80},
        {HW_CAPS_HW_OUTPUT_SLOTS_TOTAL_OFFSET, 80},
        {HW_CAPS_HW_CS_SLOTS_OFFSET, 32},
        {HW_CAPS_HW_REGISTER_BUDGET_OFFSET, 47}, // 64 - 0.5 * 8 = 60, - 1.0 * 8 = 52, - 5 =
                                                 // 47
        {HW_CAPS_HW_UNIFORM_CACHE_OFFSET, 128},
        {HW_CAPS_HW_STAGE_SAMPLERS_OFFSET, 16},
        {HW_CAPS_HW_STAGE_SAMPLERS_OFFSET + 4 * 1, 16},
        {HW_CAPS_HW_STAGE_SAMPLERS_OFFSET + 4 * 2, 16},
        {HW_CAPS_HW_STAGE_SAMPLERS_OFFSET + 4 * 3, 16},
        {HW_CAPS_HW_CONSTANT_COUNT_OFFSET, 47 * 1024},
        {HW_CAPS_HW_POINT_SIZE_MIN_OFFSET, 0x3F000000},
        {HW_CAPS_HW_POINT_SIZE_MAX_OFFSET, 0x43000000},
        {HW_CAPS_HW_WORKGROUP_SIZE_MAX_OFFSET, 128},
        {HW_CAPS_HW_WORKGROUP_THREADS_OFFSET, 128},
        {HW_CAPS_HW_THREAD_WALKERS_OFFSET, 1},
        {HW_CAPS_HW_THREAD_WALKER_SIZE_OFFSET, 32},
        {HW_CAPS_HW_THREAD_WALKER_SIZE_OFFSET + 4 * 1, 32},
        {HW_CAPS_HW_THREAD_WALKER_SIZE_OFFSET + 4 * 2, 32},
        {HW_CAPS_HW_ADDRESS_BITS_OFFSET, 40},
        {HW_CAPS_HW_CONSTANT_BASE_OFFSET, 0xD000},
        {HW_CAPS_HW_CONSTANT_BASE_OFFSET + 4 * 1, 0xD000},
        {HW_CAPS_HW_CONSTANT_BASE_OFFSET + 4 * 2, 0xD000},
        {HW_CAPS_HW_CONSTANT_BASE_OFFSET + 4 * 3, 0xD000},
        {HW_CAPS_HW_PS_CONSTANT_BASE_OFFSET, 0xD000},
        {HW_CAPS_HW_LOCAL_STORAGE_KB_OFFSET, 32},
        {HW_CAPS_HW_L1_CACHE_KB_OFFSET, 32},
    };
    // Unlisted bytes below 28 may hold anything. The feature flags are not in the list, so their
    // nonzero bits pass only because they lie in that range; the next check looks at them by mask.
    expectGolden(&pd->hwCaps, sizeof pd->hwCaps, g, 28);
    // Only the seven lowest bits are demanded; higher bits of the word are masked off and may
    // differ.
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_FEATURE_FLAGS_OFFSET) & 0x7Fu, 0x7Fu)
        << "leading feature bits of a full Vulkan core";
    EXPECT_EQ(pd->coreCount, 1u);
    // The compiler and the back end received exactly these records.
    EXPECT_EQ(std::memcmp(qxGetHWCaps(), &pd->hwCaps, sizeof(qxHW_CAPS)), 0);
    // Only the limits array is compared, not the extension pointers that the record also holds.
    EXPECT_EQ(std::memcmp(qxGetGLSLCaps()->limits, pd->glslCaps.limits, sizeof pd->glslCaps.limits),
              0);
}

// One run of the budget test: the chip row and the two reservation codes go in, the register
// budget and the constant count come out. The last member is in units of 1024 constants. It equals
// the budget in four of the cases, but is 64 where the chip has a unified budget or is not
// Vulkan-class.
struct BudgetCase {
    const char *what;
    int row;
    // These are codes, not register counts. Code 0 stands for a whole unit, 1 for a half and 2 for
    // a quarter, and a unit is worth 8 registers, so they take 8, 4 and 2.
    uint32_t config64, config68;
    uint32_t budget, c;
};

TEST_F(CompilerCaps, RegisterBudget) {
    // The first case works out as 64 - 4 - 8 - 5 = 47. The second gets the same reply but one
    // register less, so that difference comes from the chip row alone. In the unified case the two
    // codes take nothing away, which leaves 64 - 5 = 59.
    const BudgetCase cases[] = {
        {"M1 R1: exception bits set", 13, 1, 0, 47, 47},
        {"M1 R4: listed exception keeps the reserve", 12, 1, 0, 46, 46},
        {"M1 R1 with quarter units", 13, 2, 2, 55, 55},      // 64 - 2 - 2 - 5
        {"unified register budget", 14, 1, 0, 59, 64},       // 64 - 5; C = word 6
        {"ES3.1 core, not Vulkan-class", 4, 1, 0, 0, 64},    // C = word 6
        {"reservation code out of range", 13, 9, 0, 43, 43}, // whole units: 64 - 8 - 8 - 5
    };
    for (const BudgetCase &c : cases) {
        // The reset has to come before the two replies are set, or it would discard them; it also
        // keeps one case from leaking into the next.
        kal_gpu_testctl_reset();
        kal_gpu_testctl_set_config_u32(HW_REQ_CHIP_CONFIG_RESERVATION_OFFSET, c.config64);
        kal_gpu_testctl_set_config_u32(HW_REQ_CHIP_CONFIG_RESERVATION_SECOND_OFFSET, c.config68);
        __vkPhysicalDevice *pd = init(c.row);
        EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_REGISTER_BUDGET_OFFSET), c.budget) << c.what;
        EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_CONSTANT_COUNT_OFFSET), c.c * 1024) << c.what;
        __vk_DestroyInstance(instance, nullptr);
        // Without clearing the handle, TearDown would destroy the last case's instance a second
        // time.
        instance = VK_NULL_HANDLE;
    }
}

TEST_F(CompilerCaps, ChipWithoutVulkanClassBit) {
    __vkPhysicalDevice *pd = init(4);
    // Walks the four stage budgets as consecutive words from the vertex to the geometry field, so
    // it relies on these fields staying next to each other in the record.
    for (size_t o = HW_CAPS_HW_VS_IO_BUDGET_OFFSET; o <= HW_CAPS_HW_GS_IO_BUDGET_OFFSET; o += 4)
        EXPECT_EQ(at(&pd->hwCaps, o), 0u) << o;
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_REGISTER_BUDGET_OFFSET), 0u);
    // The count does not follow the budget here: the budget is 0, yet the chip still reports 64 *
    // 1024 constants.
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_CONSTANT_COUNT_OFFSET), 64u * 1024);
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_PS_CONSTANT_BASE_OFFSET), 0xD000u)
        << "wide constants with the unified-constant reply";
    EXPECT_EQ(at(&pd->glslCaps, HW_CAPS_GLSL_MAX_SAMPLES_OFFSET), 4u);
}

TEST_F(CompilerCaps, ConstantBases) {
    // Without the unified-constant reply a non-Vulkan-class chip with many
    // constants gets 0xC000 for both bases; a Vulkan-class one 0xD800/0xD000.
    kal_gpu_testctl_set_config_u32(HW_REQ_CHIP_CONFIG_UNIFIED_CONSTANTS_OFFSET, 0);
    // The reply was set before this call because the bases are checked on a device created
    // afterwards.
    __vkPhysicalDevice *pd = init(4);
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_PS_CONSTANT_BASE_OFFSET), 0xC000u);
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_CONSTANT_BASE_OFFSET), 0xC000u);
    // The handle need not be cleared here, since the init below stores a new instance in it.
    __vk_DestroyInstance(instance, nullptr);
    kal_gpu_testctl_set_config_u32(HW_REQ_CHIP_CONFIG_UNIFIED_CONSTANTS_OFFSET, 0);
    pd = init(13);
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_PS_CONSTANT_BASE_OFFSET), 0xD800u);
    // The stage bases form an array of words, and 4 * 3 bytes reaches its fourth entry. The pixel
    // base has a field of its own, which is why it can differ from the stage bases: 0xD800 against
    // 0xD000.
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_CONSTANT_BASE_OFFSET + 4 * 3), 0xD000u);
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_CONSTANT_BASE_WIDE_OFFSET), 1u);
}

TEST_F(CompilerCaps, SamplesAndCoreCount) {
    kal_gpu_testctl_set_config_u32(HW_REQ_CHIP_CONFIG_CORE_MASK_OFFSET,
                                   0); // no core present in the reply
    __vkPhysicalDevice *pd = init(9);  // 0x7000 automotive: no 4x multisampling
    EXPECT_EQ(at(&pd->glslCaps, HW_CAPS_GLSL_MAX_SAMPLES_OFFSET), 1u);
    // An empty core mask still counts as one core, in the record and in the device's own field, so
    // neither ever reports zero for this reply.
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_CORE_COUNT_OFFSET), 1u);
    EXPECT_EQ(pd->coreCount, 1u);
    // Three stages share the budget in steps of 16, so the vertex stage starts at 3 * 16 = 48. The
    // M1 record, with a geometry stage as well, starts at 64.
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_VS_IO_BUDGET_OFFSET), 48u)
        << "tessellation without geometry: X = 16";
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_GS_IO_BUDGET_OFFSET), 0u);
    __vk_DestroyInstance(instance, nullptr);
    kal_gpu_testctl_set_gpu_count(2);
    // The reply offers eight cores but the chip row allows only the four of mask 0xF, so 0xFF &
    // 0xF leaves four bits. The expected count is 4 although two GPUs are set up.
    kal_gpu_testctl_set_config_u32(HW_REQ_CHIP_CONFIG_CORE_MASK_OFFSET, 0xFF);
    pd = init(17); // core mask 0xF
    EXPECT_EQ(at(&pd->hwCaps, HW_CAPS_HW_CORE_COUNT_OFFSET), 4u);
}

TEST_F(CompilerCaps, FirstSiliconClearsOneCopiedBit) {
    __vkPhysicalDevice *r2 = init(11);
    // The bit is copied out now because r2 goes away with its instance on the next line and must
    // not be read later.
    const uint32_t bitR2 = at(&r2->hwCaps, HW_CAPS_HW_FEATURE_FLAGS_OFFSET) & 0x80u;
    __vk_DestroyInstance(instance, nullptr);
    __vkPhysicalDevice *r4 = init(12);
    // The chip's own flag must be set for the comparison to mean anything: the record bit 0x80 is
    // then expected on row 12 and missing on row 11.
    ASSERT_TRUE(qxChipFlag(r4->row3d, HW_FEATURE_TILE_STATUS));
    EXPECT_EQ(at(&r4->hwCaps, HW_CAPS_HW_FEATURE_FLAGS_OFFSET) & 0x80u, 0x80u);
    EXPECT_EQ(bitR2, 0u);
}

} // namespace
