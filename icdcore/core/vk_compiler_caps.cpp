/* The shader compiler's two capability records, filled from the 3D chip
 * row, the chip configuration reply and the physical device's limits. Both
 * records belong to the back end; they are written by byte offset. */
#include <cstring>

#include "vk_instance.h"

namespace {

void put32(void *record, size_t offset, uint32_t v) {
    std::memcpy(static_cast<uint8_t *>(record) + offset, &v, 4);
}
void put64(void *record, size_t offset, uint64_t v) {
    std::memcpy(static_cast<uint8_t *>(record) + offset, &v, 8);
}
void putFloat(void *record, size_t offset, float v) {
    std::memcpy(static_cast<uint8_t *>(record) + offset, &v, 4);
}
uint32_t configU32(const __vkPhysicalDevice *pd, size_t replyOffset) {
    uint32_t v;
    std::memcpy(&v, pd->chipConfig + (replyOffset - 40), 4);
    return v;
}

bool flag(const qxsCHIP_FEATURE_RECORD *row, unsigned word, unsigned bit) {
    return qxChipFlag(row, QX_CHIP_BIT_W(word, bit)) != 0;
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
    {0, QX_CHIP_BIT_W(2, 23)},                            /* anisotropic filtering */
    {1, QX_CHIP_BIT_W(3, 11)}, {2, QX_CHIP_BIT_W(5, 16)}, /* ES3.1 class */
    {3, QX_CHIP_BIT_W(6, 9)},                             /* 8192-pixel viewports */
    {4, QX_CHIP_BIT_W(6, 14)},                            /* 2048-byte vertex strides */
    {5, QX_CHIP_BIT_W(6, 29)},                            /* Vulkan class */
    {6, QX_CHIP_BIT_W(4, 4)},                             /* geometry shaders */
};
const uint8_t kCopiedWords[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 22, 23};
constexpr unsigned kBitsPerCopiedWord = 7;
constexpr unsigned kHwFeatureBits = 224;

void setHwBit(uint32_t (&words)[7], unsigned bit) {
    words[bit / 32] |= 1u << (bit % 32);
}

void copyFeatureBits(__vkPhysicalDevice *pd, const qxsCHIP_FEATURE_RECORD *row) {
    uint32_t words[7] = {0};
    for (const HwBit &b : kLeadingBits)
        if (qxChipFlag(row, b.chipBit))
            setHwBit(words, b.hwBit);
    unsigned hw = 7;
    for (uint8_t w : kCopiedWords)
        for (unsigned bit = 0; bit < kBitsPerCopiedWord && hw < kHwFeatureBits; ++bit, ++hw)
            if (flag(row, w, bit))
                setHwBit(words, hw);
    /* First silicon of M1 (revision R2): the bit copied from flag word 0
     * bit 0 is broken on that revision and stays clear. */
    if (pd->chip3d.model == QX_CHIP_MODEL_M1 && pd->chip3d.revision == QX_CHIP_REV_R2)
        words[0] &= ~(1u << 7);
    std::memcpy(&pd->hwCaps, words, sizeof words);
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
    const uint32_t M = flag(row, 0, 7) ? 4 : 1;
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
    void *h = &pd->hwCaps;
    std::memset(h, 0, sizeof pd->hwCaps);
    const VkPhysicalDeviceFeatures &f = pd->features;
    const uint32_t *cap = row->caps;
    const bool vulkanClass = flag(row, 6, 29);
    const bool geometry = f.geometryShader != VK_FALSE;
    const bool tessellation = f.tessellationShader != VK_FALSE;

    copyFeatureBits(pd, row);
    put32(h, 28, pd->chip3d.model);
    put32(h, 32, pd->chip3d.revision);
    put32(h, 44, cap[2]);
    uint32_t cores = bitLength(cap[qxvCAP_CORE_MASK] & configU32(pd, 72));
    if (cores == 0)
        cores = 1;
    put32(h, 48, cores);
    pd->coreCount = cores;
    put32(h, 52, cap[2] != 0 ? cap[1] / cap[2] : 0);
    put32(h, 56, cap[28]);
    put32(h, 60, flag(row, 7, 22) ? 32 : 16);
    put32(h, 64, 8);
    put32(h, 68, 4);
    put32(h, 72, cap[0] * 8);
    put32(h, 76, cap[0] * 2);
    put32(h, 80, cap[0]);
    for (size_t o = 84; o <= 96; o += 4)
        put32(h, o, cap[3]);
    /* Bit 40 of the second 64-bit feature word (feature bit 104). */
    const uint32_t *words = reinterpret_cast<const uint32_t *>(h);
    const bool wideInstructionLimit = (words[3] >> 8) & 1u;
    put32(h, 100, wideInstructionLimit ? 0x3FFFu : 1023u);
    put32(h, 104, cap[4]);
    put32(h, 108, cap[4]);

    uint32_t v1, v2, r;
    if (cap[4] <= 256) {
        if (cap[4] == 160 && flag(row, 9, 9)) {
            v1 = 0xD800, v2 = 0xD000, r = 1;
        } else {
            v1 = 0x1C00, v2 = 0x1400, r = 0;
        }
    } else {
        if (flag(row, 10, 13) && configU32(pd, 60) != 0)
            v1 = v2 = 0xD000;
        else if (vulkanClass)
            v1 = 0xD800, v2 = 0xD000;
        else
            v1 = v2 = 0xC000;
        r = 1;
    }
    put32(h, 112, r);
    for (size_t o = 116; o <= 132; o += 4)
        put32(h, o, cap[4] / 5);

    const uint32_t G = (vulkanClass && geometry) ? 16 : 0;
    const uint32_t X = 16 + G;
    if (vulkanClass) {
        if (tessellation) {
            put32(h, 136, X + 32);
            put32(h, 140, X + 16);
            put32(h, 144, X);
        } else {
            put32(h, 136, X);
        }
        put32(h, 148, G);
    }
    put64(h, 152, 0);
    put32(h, 160, 16);
    put32(h, 176, 16);
    put32(h, 188, 32);
    const uint32_t H = (vulkanClass && tessellation) ? 16 : 0;
    put32(h, 164, H);
    put32(h, 168, H);
    put32(h, 172, G);
    put32(h, 180, G + 2 * H + 32);
    put32(h, 184, G + 2 * H + 32);

    /* Register budget B and C. */
    int64_t B = 0, C = cap[6];
    if (vulkanClass) {
        const bool p5 =
            flag(row, 4, 4) && flag(row, 6, 10) && !(flag(row, 7, 30) && flag(row, 8, 15));
        const int64_t P = p5 ? 5 : 0;
        if (flag(row, 10, 25)) {
            B = static_cast<int64_t>(cap[14]) - P;
            C = cap[6];
        } else {
            int64_t a0 = static_cast<int64_t>(static_cast<double>(cap[14]) -
                                              reservationFactor(configU32(pd, 64)) * cap[9]);
            if (flag(row, 9, 13))
                a0 = static_cast<int64_t>(static_cast<double>(a0) -
                                          reservationFactor(configU32(pd, 68)) * cap[9]);
            const int64_t b = a0 - P;
            if (flag(row, 10, 24) && flag(row, 11, 1) && !registerBudgetException(pd->chip3d))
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
    put32(h, 192, static_cast<uint32_t>(B));
    put32(h, 196, cap[33]);
    for (size_t o = 200; o <= 212; o += 4)
        put32(h, o, cap[39]);
    put32(h, 236, static_cast<uint32_t>(C) * 1024);
    putFloat(h, 252, 0.5f);
    putFloat(h, 256, 128.0f);
    put32(h, 264, 128);
    put32(h, 268, cap[1] < 128 ? cap[1] : 128);
    put32(h, 272, 1);
    put32(h, 276, 32);
    put32(h, 280, 32);
    put32(h, 284, 32);
    put32(h, 288, cap[24]);
    put64(h, 292, 0);
    for (size_t o = 300; o <= 312; o += 4)
        put32(h, o, v2);
    put32(h, 316, v1);
    put32(h, 320, cap[29]);
    put32(h, 324, cap[31]);
    putFloat(h, 328, 0.0f);
}

} // namespace

void __vki_FillCompilerCaps(__vkPhysicalDevice *pd) {
    fillGlslCaps(pd, pd->row3d);
    fillHwCaps(pd, pd->row3d);
}
