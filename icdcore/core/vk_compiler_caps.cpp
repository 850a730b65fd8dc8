/* The shader compiler's two capability records, filled from the 3D chip
 * row, the chip configuration reply and the physical device's limits. Both
 * records belong to the back end; both are filled by the names of the GPU
 * vocabulary (hw_caps_hw, hw_caps_glsl). */
#include <cstring>

#include "gpu_hw.h"
#include "vk_instance.h"

// Turns a chip's feature row, its configuration reply and the Vulkan limits into the numbers the
// shader compiler works with. Each record is built under the vocabulary's field names in a zeroed
// local and then copied as raw bytes into the physical device, which is why the sizes are asserted
// here. The language record follows mainly from the Vulkan features and limits, the hardware
// record mainly from the row. The device's features, limits, chip identity, row and configuration
// reply must therefore be in place before the fill starts. The hardware fill also leaves the core
// count in the device.
static_assert(sizeof(qxHW_CAPS) == HW_CAPS_HW_SIZE, "the back end's hardware record");
static_assert(sizeof(hw_caps_hw) == HW_CAPS_HW_SIZE, "the vocabulary's hardware record");
static_assert(sizeof(hw_caps_glsl) == HW_CAPS_GLSL_SIZE, "the vocabulary's language record");
// Only an upper bound is needed: the copy at the end of fillGlslCaps takes the destination's size,
// so a shorter back-end record receives the leading part.
static_assert(sizeof(qxGLSL_CAPS) <= HW_CAPS_GLSL_SIZE, "the back end's language record");

namespace {

// Copies the bit pattern, not the value: 0.5f becomes 0x3F000000. Going through memcpy avoids
// reading a float through an integer pointer.
uint32_t floatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
/* A u32 of the chip configuration reply, by its offset in the reply; the
 * physical device keeps the reply from its first configuration word on. */
uint32_t configU32(const __vkPhysicalDevice *pd, size_t replyOffset) {
    // The reply offset must not lie before the vertex-streams word, or the unsigned subtraction
    // wraps. memcpy makes the read independent of the alignment of the stored bytes.
    uint32_t v;
    std::memcpy(&v, pd->chipConfig + (replyOffset - HW_REQ_CHIP_CONFIG_VERTEX_STREAMS_OFFSET), 4);
    return v;
}

bool feature(const qxsCHIP_FEATURE_RECORD *row, hw_feature bit) {
    return qxChipFlag(row, bit) != 0;
}

/* Feature bits of qxHW_CAPS (bit i of the 224-bit field at byte 0: three
 * 64-bit words, then a 32-bit word) and the chip bits they copy. Bits 0-6
 * come first; then seven bits (0 to 6) of each of the chip's flag words 0 to
 * 15, 22 and 23, in that order, from bit 7 on. */
struct HwBit {
    uint16_t hwBit;
    uint16_t chipBit;
};
const HwBit kLeadingBits[7] = {
    {0, HW_FEATURE_ANISOTROPIC},                                 /* anisotropic filtering */
    {1, HW_FEATURE_ES31_CORE},       {2, HW_FEATURE_ES31_CLASS}, /* ES3.1 class */
    {3, HW_FEATURE_VARNO3},                                      /* 8192-pixel viewports */
    {4, HW_FEATURE_ATTRIB_ID_REG},                               /* 2048-byte vertex strides */
    {5, HW_FEATURE_VARNO5},                                      /* Vulkan class */
    {6, HW_FEATURE_LAYERED_TARGETS},                             /* geometry shaders */
};
// The position in this table, not the flag word's number, decides where the bits land: word 22 is
// at position 16, so its bit 0 goes to 7 + 16 * 7 = 119. Inserting or reordering entries moves all
// later bits.
const uint8_t kCopiedWords[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 22, 23};
constexpr unsigned kBitsPerCopiedWord = 7;
constexpr unsigned kHwFeatureBits = HW_CAPS_HW_FEATURE_FLAGS_COUNT * 32;
/* The first copied bit (flag word 0 bit 0), and the copied bit that allows
 * the wide instruction limit (bit 40 of the second 64-bit word). */
constexpr unsigned kHwBitFirstCopied = 7;
// Counting back, 104 - 7 = 97 = 13 * 7 + 6, so this is bit 6 of flag word 13.
constexpr unsigned kHwBitWideInstructionLimit = 104;

// Only ever sets a bit, so the record has to be zeroed before the first call.
void setHwBit(hw_caps_hw *h, unsigned bit) {
    h->feature_flags[bit / 32] |= 1u << (bit % 32);
}
bool hwBit(const hw_caps_hw &h, unsigned bit) {
    return ((h.feature_flags[bit / 32] >> (bit % 32)) & 1u) != 0;
}

void copyFeatureBits(const __vkPhysicalDevice *pd, const qxsCHIP_FEATURE_RECORD *row,
                     hw_caps_hw *h) {
    // The leading bits are scattered over the chip's flags and need a table of pairs; the rest
    // follow by position alone.
    for (const HwBit &b : kLeadingBits)
        if (qxChipFlag(row, b.chipBit))
            setHwBit(h, b.hwBit);
    // hw runs on from word to word without gaps. Eighteen words of seven bits end at bit 132,
    // within the 224-bit field, so the bound in the inner loop is a guard and does not cut
    // anything off with the present table.
    unsigned hw = kHwBitFirstCopied;
    for (uint8_t w : kCopiedWords)
        for (unsigned bit = 0; bit < kBitsPerCopiedWord && hw < kHwFeatureBits; ++bit, ++hw)
            if (qxChipFlag(row, QX_CHIP_BIT_W(w, bit)))
                setHwBit(h, hw);
    /* First silicon of M1 (revision R2): the bit copied from flag word 0
     * bit 0 is broken on that revision and stays clear. */
    if (pd->chip3d.model == QX_CHIP_MODEL_M1 && pd->chip3d.revision == QX_CHIP_REV_R2)
        h->feature_flags[0] &= ~(1u << kHwBitFirstCopied);
}

/* Register-budget exceptions: chips whose budget keeps the reserve register
 * even with the exception bits set (revisions compared in the low 16 bits). */
bool registerBudgetException(const __vkChipIdentity &c) {
    // Only the low half of the revision takes part here, whereas copyFeatureBits compares the
    // whole revision.
    const uint32_t rev = c.revision & 0xFFFFu;
    if (c.model == QX_CHIP_MODEL_V7 && rev == QX_CHIP_REV_V7_FIRST)
        return true;
    if (c.model == QX_CHIP_MODEL_M1 && rev == QX_CHIP_REV_R4)
        return true;
    if (c.model == QX_CHIP_MODEL_M1 && rev == QX_CHIP_REV_R1 && c.customerId == 0x41)
        return true;
    return false;
}

/* Register reservation factor by the chip configuration's code; codes
 * outside the table reserve whole units. */
double reservationFactor(uint32_t code) {
    // The first six codes halve from 1.0 down to 1/32; code 6 breaks the sequence with 0.75, so
    // the factor cannot be computed by a shift.
    static const double kFactors[7] = {1.0, 0.5, 0.25, 0.125, 0.0625, 0.03125, 0.75};
    return code < 7 ? kFactors[code] : 1.0;
}

// Gives the position of the highest set bit plus one, not the number of set bits: 0b0101 gives 3,
// and 0 gives 0.
uint32_t bitLength(uint32_t v) {
    uint32_t n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Fills the language record. T and G are 0 or 1 and serve as factors, so the per-stage block and
// image counts of a missing tessellation or geometry stage become 0 without separate branches.
void fillGlslCaps(__vkPhysicalDevice *pd, const qxsCHIP_FEATURE_RECORD *row) {
    hw_caps_glsl g;
    std::memset(&g, 0, sizeof g);
    const VkPhysicalDeviceFeatures &f = pd->features;
    const VkPhysicalDeviceLimits &l = pd->properties.limits;
    const uint32_t T = f.tessellationShader ? 1 : 0;
    const uint32_t G = f.geometryShader ? 1 : 0;
    // Counts the shader stages: 6 with everything, 5 without geometry, 4 without tessellation
    // (which is two stages), 3 with neither. The combined texture units follow as 96, 80, 64 or
    // 48.
    const uint32_t S = 6 - (G ? 0 : 1) - (T ? 0 : 2);
    const uint32_t V = row->caps[qxvCAP_VARYINGS];
    const uint32_t M = feature(row, HW_FEATURE_MSAA_4X) ? 4 : 1;
    g.max_draw_buffers = 4;
    g.max_samples = M;
    g.max_vertex_texture_image_units = 16;
    g.max_compute_texture_image_units = 16;
    g.max_texture_image_units = 16;
    g.max_tcs_texture_image_units = 16;
    g.max_tes_texture_image_units = 16;
    g.max_geometry_texture_image_units = 16;
    g.max_combined_texture_image_units = 16 * S;
    g.word_9 = 16 * S;
    // Negative limits are stored in unsigned fields as two's complement: -8 becomes 0xFFFFFFF8.
    g.min_program_texel_offset = static_cast<uint32_t>(-8);
    g.max_program_texel_offset = 7;
    g.min_program_texture_gather_offset = static_cast<uint32_t>(-8);
    g.max_program_texture_gather_offset = 7;
    g.word_14 = 18;
    g.max_vertex_attribs = 16;
    g.word_17 = 2;
    g.max_varying_vectors = V;
    // One vector more than the varyings the fragment stage can read.
    g.max_vertex_output_vectors = V + 1;
    g.max_fragment_input_vectors = V;
    // Vulkan states these limits in components, the record in four-component vectors, hence the
    // division by 4 here and in the lines that follow.
    g.max_tcs_output_vectors = l.maxTessellationControlPerVertexOutputComponents / 4;
    g.max_tess_patch_vectors = l.maxTessellationControlPerPatchOutputComponents / 4;
    g.max_tcs_total_output_vectors = l.maxTessellationControlTotalOutputComponents / 4;
    g.max_tes_output_vectors = l.maxTessellationEvaluationOutputComponents / 4;
    g.max_geometry_output_vectors = l.maxGeometryOutputComponents / 4;
    g.max_tcs_input_vectors = l.maxTessellationControlPerVertexInputComponents / 4;
    g.max_tes_input_vectors = l.maxTessellationEvaluationInputComponents / 4;
    g.max_geometry_input_vectors = l.maxGeometryInputComponents / 4;
    g.max_geometry_total_output_vectors = l.maxGeometryTotalOutputComponents / 4;
    // A vector is 16 bytes, so 128 bytes of push constants give 8 uniform vectors for every stage.
    const uint32_t pushVectors = l.maxPushConstantsSize / 16;
    g.max_vertex_uniform_vectors = pushVectors;
    g.max_fragment_uniform_vectors = pushVectors;
    g.max_compute_uniform_vectors = pushVectors;
    g.max_tcs_uniform_vectors = pushVectors;
    g.max_tes_uniform_vectors = pushVectors;
    g.max_geometry_uniform_vectors = pushVectors;
    g.word_36 = pushVectors;
    g.max_uniform_locations = 256;
    g.max_uniform_buffer_bindings = l.maxDescriptorSetUniformBuffers;
    g.max_combined_uniform_blocks = l.maxDescriptorSetUniformBuffers;
    g.max_vertex_uniform_blocks = 16;
    g.max_fragment_uniform_blocks = 16;
    g.max_compute_uniform_blocks = 16;
    g.max_tcs_uniform_blocks = 16 * T;
    g.max_tes_uniform_blocks = 16 * T;
    g.max_geometry_uniform_blocks = 16 * G;
    g.max_uniform_block_size = l.maxUniformBufferRange;
    // 16 blocks of the maximum range, counted in 4-byte components, plus 32. With a range of 65536
    // this is 32 + 262144 = 262176. The 64-bit factor comes first so that a large range does not
    // overflow in 32 bits.
    const uint64_t perStageBlock = 32 + 16ull * l.maxUniformBufferRange / 4;
    g.max_combined_vertex_uniform_components = perStageBlock;
    g.max_combined_fragment_uniform_components = perStageBlock;
    g.max_combined_compute_uniform_components = perStageBlock;
    // The same sum as above with the stage factor in it: without tessellation only the 32 remain.
    // The cast widens the range before the multiplication.
    g.max_combined_tcs_uniform_components =
        32 + static_cast<uint64_t>(l.maxUniformBufferRange) * 16 * T / 4;
    g.max_combined_tes_uniform_components =
        32 + static_cast<uint64_t>(l.maxUniformBufferRange) * 16 * T / 4;
    g.max_combined_geometry_uniform_components =
        32 + static_cast<uint64_t>(l.maxUniformBufferRange) * 16 * G / 4;
    g.word_78 = 256;
    g.max_vertex_storage_blocks = 16;
    g.max_shader_storage_buffer_bindings = 16;
    g.max_compute_storage_blocks = 16;
    g.max_tcs_storage_blocks = 16 * T;
    g.max_tes_storage_blocks = 16 * T;
    g.max_geometry_storage_blocks = 16 * G;
    g.max_combined_storage_blocks = l.maxDescriptorSetStorageBuffers;
    g.max_storage_block_binding_points = l.maxDescriptorSetStorageBuffers;
    g.max_storage_block_size = l.maxStorageBufferRange;
    g.word_94 = 256;
    g.max_vertex_image_uniforms = 4;
    g.max_fragment_image_uniforms = 4;
    g.max_compute_image_uniforms = 4;
    g.max_tcs_image_uniforms = 4 * T;
    g.max_tes_image_uniforms = 4 * T;
    g.max_geometry_image_uniforms = 4 * G;
    g.max_image_units = l.maxDescriptorSetStorageImages;
    g.max_combined_image_uniforms = l.maxDescriptorSetStorageImages;
    g.max_combined_shader_output_resources =
        l.maxDescriptorSetStorageBuffers + l.maxDescriptorSetStorageImages;
    for (uint32_t i = 0; i < HW_CAPS_GLSL_MAX_COMPUTE_WORK_GROUP_COUNT_COUNT; ++i) {
        g.max_compute_work_group_count[i] = l.maxComputeWorkGroupCount[i];
        g.max_compute_work_group_size[i] = l.maxComputeWorkGroupSize[i];
    }
    // The compute limits are passed on as Vulkan reports them, so compiler and application see the
    // same values.
    g.max_compute_work_group_invocations = l.maxComputeWorkGroupInvocations;
    g.max_compute_shared_memory_size = l.maxComputeSharedMemorySize;
    g.max_patch_vertices = l.maxTessellationPatchSize;
    g.max_tess_gen_level = l.maxTessellationGenerationLevel;
    g.word_114 = 1;
    g.word_116 = 2;
    g.max_geometry_output_vertices = l.maxGeometryOutputVertices;
    g.max_geometry_invocations = l.maxGeometryShaderInvocations;
    g.max_clip_distances = l.maxClipDistances;
    g.max_cull_distances = l.maxCullDistances;
    g.max_combined_clip_and_cull_distances = l.maxCombinedClipAndCullDistances;
    /* Both extension lists stay 0: the compiler uses its default lists. */
    std::memcpy(&pd->glslCaps, &g, sizeof pd->glslCaps);
}

// Fills the hardware record. The order matters in places: the feature bits are copied first
// because the instruction limit is chosen from one of them, and the register budget is settled
// before the constant count is derived from it.
void fillHwCaps(__vkPhysicalDevice *pd, const qxsCHIP_FEATURE_RECORD *row) {
    hw_caps_hw h;
    std::memset(&h, 0, sizeof h);
    const VkPhysicalDeviceFeatures &f = pd->features;
    const uint32_t *cap = row->caps;
    const bool vulkanClass = feature(row, HW_FEATURE_VARNO5);
    const bool geometry = f.geometryShader != VK_FALSE;
    const bool tessellation = f.tessellationShader != VK_FALSE;

    copyFeatureBits(pd, row, &h);
    h.chip_model = pd->chip3d.model;
    h.chip_revision = pd->chip3d.revision;
    h.max_core_count = cap[qxvCAP_SHADER_CORES];
    // Cores must be present in both the row's mask and the reply's. The result reaches up to the
    // highest remaining core, so a common mask of 0b1011 gives 4, and an empty one is raised to 1
    // below.
    uint32_t cores =
        bitLength(cap[qxvCAP_CORE_MASK] & configU32(pd, HW_REQ_CHIP_CONFIG_CORE_MASK_OFFSET));
    if (cores == 0)
        cores = 1;
    h.core_count = cores;
    // Kept in the device as well, so that code outside the compiler records has the same count.
    pd->coreCount = cores;
    // Divides by the row's core count, not by the masked count above; a row without cores gives 0
    // instead of a division by zero.
    h.threads_per_core =
        cap[qxvCAP_SHADER_CORES] != 0 ? cap[qxvCAP_THREAD_COUNT] / cap[qxvCAP_SHADER_CORES] : 0;
    h.vertex_cache_size = cap[qxvCAP_VARYINGS];
    h.max_varyings = feature(row, HW_FEATURE_WIDE_VARYINGS) ? 32 : 16;
    h.render_targets = 8;
    h.max_samples = 4;
    h.pixel_threads = cap[qxvCAP_PIXEL_PIPES] * 8;
    h.pixel_quads = cap[qxvCAP_PIXEL_PIPES] * 2;
    h.pixel_pipes = cap[qxvCAP_PIXEL_PIPES];
    for (uint32_t &slots : h.instruction_slots)
        slots = cap[qxvCAP_INSTRUCTION_SLOTS];
    // Reads the bit back from the record rather than from the row, so it works only after
    // copyFeatureBits: 16383 instructions with the bit, 1023 without.
    h.instruction_limit = hwBit(h, kHwBitWideInstructionLimit) ? 0x3FFFu : 1023u;
    h.vs_constants = cap[qxvCAP_CONSTANT_REGS];
    h.ps_constants = cap[qxvCAP_CONSTANT_REGS];

    /* Constant bases: the fragment stage's (V1) and the other stages' (V2). */
    const uint32_t constants = cap[qxvCAP_CONSTANT_REGS];
    // v1 ends up in ps_constant_base and v2 in every entry of constant_base; r records whether a
    // wide layout was chosen. Up to 256 constant registers the narrow bases apply, except for
    // chips with exactly 160 registers and the matching feature bit.
    uint32_t v1, v2, r;
    if (constants <= 256) {
        if (constants == 160 && feature(row, HW_FEATURE_CONST_BASE_WIDE_160)) {
            v1 = HW_CONSTANTS_WIDE_FRAGMENT, v2 = HW_CONSTANTS_WIDE_STAGES, r = 1;
        } else {
            v1 = HW_SH_PS_CONSTANTS, v2 = HW_SH_STAGE_CONSTANTS, r = 0;
        }
    } else {
        // The unified layout, with one base for all stages, needs both the feature bit and a
        // non-zero word in the configuration reply; the Vulkan class alone gives the fragment
        // stage its own base.
        if (feature(row, HW_FEATURE_PROGRAM_LIMITS) &&
            configU32(pd, HW_REQ_CHIP_CONFIG_UNIFIED_CONSTANTS_OFFSET) != 0)
            v1 = v2 = HW_CONSTANTS_WIDE_STAGES;
        else if (vulkanClass)
            v1 = HW_CONSTANTS_WIDE_FRAGMENT, v2 = HW_CONSTANTS_WIDE_STAGES;
        else
            v1 = v2 = HW_SH_CONSTANTS_WIDE;
        r = 1;
    }
    h.constant_base_wide = r;
    // An integer division: a remainder of the constant registers is not assigned to any stage.
    for (uint32_t &c : h.stage_constants)
        c = constants / HW_CAPS_HW_STAGE_CONSTANTS_COUNT;

    const uint32_t G = (vulkanClass && geometry) ? 16 : 0;
    // Each stage's budget covers its own 16 and those of the stages after it. With tessellation
    // and geometry X is 32, giving 64 for vertex, 48 for control, 32 for evaluation and 16 for
    // geometry. With neither, the vertex stage has 16. Outside the Vulkan class the budgets stay
    // 0.
    const uint32_t X = 16 + G;
    if (vulkanClass) {
        if (tessellation) {
            h.vs_io_budget = X + 32;
            h.tcs_io_budget = X + 16;
            h.tes_io_budget = X;
        } else {
            h.vs_io_budget = X;
        }
        h.gs_io_budget = G;
    }
    const uint32_t H = (vulkanClass && tessellation) ? 16 : 0;
    h.vs_output_slots = 16;
    h.tcs_output_slots = H;
    h.tes_output_slots = H;
    h.gs_output_slots = G;
    h.ps_input_slots = 16;
    // The sum of the five graphics stages' slots: the fixed 32 are vertex and fragment, H counts
    // twice for the two tessellation stages. All stages present give 16 + 32 + 32 = 80.
    h.input_slots_total = G + 2 * H + 32;
    h.output_slots_total = G + 2 * H + 32;
    h.cs_slots = 32;

    /* Register budget B and C. */
    int64_t B = 0, C = cap[qxvCAP_TEMP_REGS_LEGACY];
    if (vulkanClass) {
        // Five registers are held back when layered targets and unified shader state are both
        // present, unless the chip has both of the bits that lift the reserve.
        const bool p5 = feature(row, HW_FEATURE_LAYERED_TARGETS) &&
                        feature(row, HW_FEATURE_UNIFIED_SHADER_STATE) &&
                        !(feature(row, HW_FEATURE_STAGE_RESERVE_FREE) &&
                          feature(row, HW_FEATURE_EARLY_LATE_TEST));
        const int64_t P = p5 ? 5 : 0;
        // With a unified register file the configuration reply's reservation plays no part, and C
        // keeps the legacy count apart from B.
        if (feature(row, HW_FEATURE_UNIFIED_REG_FILE)) {
            B = static_cast<int64_t>(cap[qxvCAP_TEMP_REGS]) - P;
            C = cap[qxvCAP_TEMP_REGS_LEGACY];
        } else {
            const double unit = cap[qxvCAP_REG_RESERVE_UNIT];
            // The factor scales the reserve unit, and the cast drops any fraction. With 64
            // registers, a unit of 16 and code 1, 64 - 0.5 * 16 leaves 56; holding back 5 leaves
            // 51, and the reserve register taken further down leaves 50.
            int64_t a0 = static_cast<int64_t>(
                static_cast<double>(cap[qxvCAP_TEMP_REGS]) -
                reservationFactor(configU32(pd, HW_REQ_CHIP_CONFIG_RESERVATION_OFFSET)) * unit);
            // Some chips reserve a second time, with a separate code from the reply, starting from
            // the already truncated first result.
            if (feature(row, HW_FEATURE_REG_RESERVE_TWICE))
                a0 = static_cast<int64_t>(
                    static_cast<double>(a0) -
                    reservationFactor(configU32(pd, HW_REQ_CHIP_CONFIG_RESERVATION_SECOND_OFFSET)) *
                        unit);
            const int64_t b = a0 - P;
            // The full budget needs both feature bits and a chip that registerBudgetException does
            // not name. Otherwise one more register is taken, except from a budget of exactly 0.
            if (feature(row, HW_FEATURE_COMPUTE_SHARED_SIZE) &&
                feature(row, HW_FEATURE_REG_RESERVE_KEPT_ALT) &&
                !registerBudgetException(pd->chip3d))
                B = C = b;
            else
                B = C = b != 0 ? b - 1 : 0;
        }
        /* A budget below zero (a reply asking for more than the registers
         * there are) leaves no registers. */
        if (B < 0)
            B = 0;
        // C needs its own clamp because it is multiplied as an unsigned value below, where a
        // negative number would turn into a huge count.
        if (C < 0)
            C = 0;
    }
    h.register_budget = static_cast<uint32_t>(B);
    h.uniform_cache = cap[qxvCAP_UNIFORM_CACHE];
    for (uint32_t &s : h.stage_samplers)
        s = cap[qxvCAP_SAMPLERS];
    h.constant_count = static_cast<uint32_t>(C) * 1024;
    h.point_size_min = floatBits(0.5f);
    h.point_size_max = floatBits(128.0f);
    h.workgroup_size_max = 128;
    // The row's thread count, capped at 128, the same value as the maximum workgroup size.
    h.workgroup_threads = cap[qxvCAP_THREAD_COUNT] < 128 ? cap[qxvCAP_THREAD_COUNT] : 128;
    h.thread_walkers = 1;
    for (uint32_t &w : h.thread_walker_size)
        w = 32;
    h.address_bits = cap[qxvCAP_ADDRESS_BITS];
    for (uint32_t &base : h.constant_base)
        base = v2;
    h.ps_constant_base = v1;
    h.local_storage_kb = cap[qxvCAP_LOCAL_STORAGE_KB];
    h.l1_cache_kb = cap[qxvCAP_L1_CACHE_KB];
    // Copies the whole vocabulary record, so its layout has to match the back end's field for
    // field; the assertions at the top check the sizes only.
    std::memcpy(&pd->hwCaps, &h, sizeof h);
}

} // namespace

// The two fills are independent of each other: neither reads what the other writes. Both
// dereference the 3D row, which must have been found before this call.
void __vki_FillCompilerCaps(__vkPhysicalDevice *pd) {
    fillGlslCaps(pd, pd->row3d);
    fillHwCaps(pd, pd->row3d);
}
