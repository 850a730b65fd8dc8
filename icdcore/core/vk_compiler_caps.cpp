/* The shader compiler's two capability records, filled from the 3D chip
 * row, the chip configuration reply and the physical device's limits. Both
 * records belong to the back end; the hardware record is filled by the names
 * of the GPU vocabulary (hw_caps_hw), the language record by byte offset. */
#include <cstring>

#include "gpu_hw.h"
#include "vk_instance.h"

static_assert(sizeof(qxHW_CAPS) == HW_CAPS_HW_SIZE, "the back end's hardware record");
static_assert(sizeof(hw_caps_hw) == HW_CAPS_HW_SIZE, "the vocabulary's hardware record");

namespace {

void put32(void *record, size_t offset, uint32_t v) {
    std::memcpy(static_cast<uint8_t *>(record) + offset, &v, 4);
}
void put64(void *record, size_t offset, uint64_t v) {
    std::memcpy(static_cast<uint8_t *>(record) + offset, &v, 8);
}
uint32_t floatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
/* A u32 of the chip configuration reply, by its offset in the reply; the
 * physical device keeps the reply from its first configuration word on. */
uint32_t configU32(const __vkPhysicalDevice *pd, size_t replyOffset) {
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
const uint8_t kCopiedWords[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 22, 23};
constexpr unsigned kBitsPerCopiedWord = 7;
constexpr unsigned kHwFeatureBits = HW_CAPS_HW_FEATURE_FLAGS_COUNT * 32;
/* The first copied bit (flag word 0 bit 0), and the copied bit that allows
 * the wide instruction limit (bit 40 of the second 64-bit word). */
constexpr unsigned kHwBitFirstCopied = 7;
constexpr unsigned kHwBitWideInstructionLimit = 104;

void setHwBit(hw_caps_hw *h, unsigned bit) {
    h->feature_flags[bit / 32] |= 1u << (bit % 32);
}
bool hwBit(const hw_caps_hw &h, unsigned bit) {
    return ((h.feature_flags[bit / 32] >> (bit % 32)) & 1u) != 0;
}

void copyFeatureBits(const __vkPhysicalDevice *pd, const qxsCHIP_FEATURE_RECORD *row,
                     hw_caps_hw *h) {
    for (const HwBit &b : kLeadingBits)
        if (qxChipFlag(row, b.chipBit))
            setHwBit(h, b.hwBit);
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
    const uint32_t rev = c.revision & 0xFFFFu;
    if (c.model == 0x7000 && rev == 0x6009)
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
    static const double kFactors[7] = {1.0, 0.5, 0.25, 0.125, 0.0625, 0.03125, 0.75};
    return code < 7 ? kFactors[code] : 1.0;
}

uint32_t bitLength(uint32_t v) {
    uint32_t n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

void fillGlslCaps(__vkPhysicalDevice *pd, const qxsCHIP_FEATURE_RECORD *row) {
    void *g = &pd->glslCaps;
    std::memset(g, 0, sizeof pd->glslCaps);
    const VkPhysicalDeviceFeatures &f = pd->features;
    const VkPhysicalDeviceLimits &l = pd->properties.limits;
    const uint32_t T = f.tessellationShader ? 1 : 0;
    const uint32_t G = f.geometryShader ? 1 : 0;
    const uint32_t S = 6 - (G ? 0 : 1) - (T ? 0 : 2);
    const uint32_t V = row->caps[qxvCAP_VARYINGS];
    const uint32_t M = feature(row, HW_FEATURE_MSAA_4X) ? 4 : 1;
    put32(g, 0, 4);
    put32(g, 4, M);
    for (size_t o = 8; o <= 28; o += 4)
        put32(g, o, 16);
    put32(g, 32, 16 * S);
    put32(g, 36, 16 * S);
    put32(g, 40, static_cast<uint32_t>(-8));
    put32(g, 44, 7);
    put32(g, 48, static_cast<uint32_t>(-8));
    put32(g, 52, 7);
    put32(g, 56, 18);
    put32(g, 60, 16);
    put32(g, 68, 2);
    put32(g, 72, V);
    put32(g, 76, V + 1);
    put32(g, 80, V);
    put32(g, 84, l.maxTessellationControlPerVertexOutputComponents / 4);
    put32(g, 88, l.maxTessellationControlPerPatchOutputComponents / 4);
    put32(g, 92, l.maxTessellationControlTotalOutputComponents / 4);
    put32(g, 96, l.maxTessellationEvaluationOutputComponents / 4);
    put32(g, 100, l.maxGeometryOutputComponents / 4);
    put32(g, 104, l.maxTessellationControlPerVertexInputComponents / 4);
    put32(g, 108, l.maxTessellationEvaluationInputComponents / 4);
    put32(g, 112, l.maxGeometryInputComponents / 4);
    put32(g, 116, l.maxGeometryTotalOutputComponents / 4);
    for (size_t o = 120; o <= 144; o += 4)
        put32(g, o, l.maxPushConstantsSize / 16);
    put32(g, 148, 256);
    put32(g, 152, l.maxDescriptorSetUniformBuffers);
    put32(g, 180, l.maxDescriptorSetUniformBuffers);
    put32(g, 156, 16);
    put32(g, 160, 16);
    put32(g, 164, 16);
    put32(g, 168, 16 * T);
    put32(g, 172, 16 * T);
    put32(g, 176, 16 * G);
    put64(g, 184, l.maxUniformBufferRange);
    const uint64_t perStageBlock = 32 + 16ull * l.maxUniformBufferRange / 4;
    put64(g, 192, perStageBlock);
    put64(g, 200, perStageBlock);
    put64(g, 208, perStageBlock);
    put64(g, 216, 32 + static_cast<uint64_t>(l.maxUniformBufferRange) * 16 * T / 4);
    put64(g, 224, 32 + static_cast<uint64_t>(l.maxUniformBufferRange) * 16 * T / 4);
    put64(g, 232, 32 + static_cast<uint64_t>(l.maxUniformBufferRange) * 16 * G / 4);
    put32(g, 312, 256);
    put32(g, 316, 16);
    put32(g, 320, 16);
    put32(g, 324, 16);
    put32(g, 328, 16 * T);
    put32(g, 332, 16 * T);
    put32(g, 336, 16 * G);
    put32(g, 340, l.maxDescriptorSetStorageBuffers);
    put32(g, 344, l.maxDescriptorSetStorageBuffers);
    put64(g, 352, l.maxStorageBufferRange);
    put32(g, 376, 256);
    put32(g, 380, 4);
    put32(g, 384, 4);
    put32(g, 388, 4);
    put32(g, 392, 4 * T);
    put32(g, 396, 4 * T);
    put32(g, 400, 4 * G);
    put32(g, 404, l.maxDescriptorSetStorageImages);
    put32(g, 408, l.maxDescriptorSetStorageImages);
    put32(g, 412, l.maxDescriptorSetStorageBuffers + l.maxDescriptorSetStorageImages);
    put32(g, 416, l.maxComputeWorkGroupCount[0]);
    put32(g, 420, l.maxComputeWorkGroupCount[1]);
    put32(g, 424, l.maxComputeWorkGroupCount[2]);
    put32(g, 428, l.maxComputeWorkGroupSize[0]);
    put32(g, 432, l.maxComputeWorkGroupSize[1]);
    put32(g, 436, l.maxComputeWorkGroupSize[2]);
    put32(g, 440, l.maxComputeWorkGroupInvocations);
    put32(g, 444, l.maxComputeSharedMemorySize);
    put32(g, 448, l.maxTessellationPatchSize);
    put32(g, 452, l.maxTessellationGenerationLevel);
    put32(g, 456, 1);
    put32(g, 464, 2);
    put32(g, 460, l.maxGeometryOutputVertices);
    put32(g, 468, l.maxGeometryShaderInvocations);
    put32(g, 472, l.maxClipDistances);
    put32(g, 476, l.maxCullDistances);
    put32(g, 480, l.maxCombinedClipAndCullDistances);
    /* Bytes 528 to 543: both extension lists stay NULL (compiler defaults). */
}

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
    uint32_t cores =
        bitLength(cap[qxvCAP_CORE_MASK] & configU32(pd, HW_REQ_CHIP_CONFIG_CORE_MASK_OFFSET));
    if (cores == 0)
        cores = 1;
    h.core_count = cores;
    pd->coreCount = cores;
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
    h.instruction_limit = hwBit(h, kHwBitWideInstructionLimit) ? 0x3FFFu : 1023u;
    h.vs_constants = cap[qxvCAP_CONSTANT_REGS];
    h.ps_constants = cap[qxvCAP_CONSTANT_REGS];

    /* Constant bases: the fragment stage's (V1) and the other stages' (V2). */
    const uint32_t constants = cap[qxvCAP_CONSTANT_REGS];
    uint32_t v1, v2, r;
    if (constants <= 256) {
        if (constants == 160 && feature(row, HW_FEATURE_CONST_BASE_WIDE_160)) {
            v1 = 0xD800, v2 = 0xD000, r = 1;
        } else {
            v1 = 0x1C00, v2 = 0x1400, r = 0;
        }
    } else {
        if (feature(row, HW_FEATURE_PROGRAM_LIMITS) &&
            configU32(pd, HW_REQ_CHIP_CONFIG_UNIFIED_CONSTANTS_OFFSET) != 0)
            v1 = v2 = 0xD000;
        else if (vulkanClass)
            v1 = 0xD800, v2 = 0xD000;
        else
            v1 = v2 = 0xC000;
        r = 1;
    }
    h.constant_base_wide = r;
    for (uint32_t &c : h.stage_constants)
        c = constants / HW_CAPS_HW_STAGE_CONSTANTS_COUNT;

    const uint32_t G = (vulkanClass && geometry) ? 16 : 0;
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
    h.input_slots_total = G + 2 * H + 32;
    h.output_slots_total = G + 2 * H + 32;
    h.cs_slots = 32;

    /* Register budget B and C. */
    int64_t B = 0, C = cap[qxvCAP_TEMP_REGS_LEGACY];
    if (vulkanClass) {
        const bool p5 = feature(row, HW_FEATURE_LAYERED_TARGETS) &&
                        feature(row, HW_FEATURE_UNIFIED_SHADER_STATE) &&
                        !(feature(row, HW_FEATURE_STAGE_RESERVE_FREE) &&
                          feature(row, HW_FEATURE_EARLY_LATE_TEST));
        const int64_t P = p5 ? 5 : 0;
        if (feature(row, HW_FEATURE_UNIFIED_REG_FILE)) {
            B = static_cast<int64_t>(cap[qxvCAP_TEMP_REGS]) - P;
            C = cap[qxvCAP_TEMP_REGS_LEGACY];
        } else {
            const double unit = cap[qxvCAP_REG_RESERVE_UNIT];
            int64_t a0 = static_cast<int64_t>(
                static_cast<double>(cap[qxvCAP_TEMP_REGS]) -
                reservationFactor(configU32(pd, HW_REQ_CHIP_CONFIG_RESERVATION_OFFSET)) * unit);
            if (feature(row, HW_FEATURE_REG_RESERVE_TWICE))
                a0 = static_cast<int64_t>(
                    static_cast<double>(a0) -
                    reservationFactor(configU32(pd, HW_REQ_CHIP_CONFIG_RESERVATION_SECOND_OFFSET)) *
                        unit);
            const int64_t b = a0 - P;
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
    std::memcpy(&pd->hwCaps, &h, sizeof h);
}

} // namespace

void __vki_FillCompilerCaps(__vkPhysicalDevice *pd) {
    fillGlslCaps(pd, pd->row3d);
    fillHwCaps(pd, pd->row3d);
}
