// Chip and application adjustments of a physical device's format records,
// that they stay the same however often and in whatever order physical
// devices are initialised, and that one instance's chip or application never
// changes another's answers.
#include <cstring>

#include "icd_test_util.h"
#include "vk_dispatch_gen.h"
#include "vk_format.h"

namespace {

constexpr uint32_t kLinear = __VK_FI_LINEAR, kOptimal = __VK_FI_OPTIMAL, kBuffer = __VK_FI_BUFFER;

class FormatAdjust : public icdtest::StandInTest {
  protected:
    // An instance for appName on chip row `row`, with its first physical
    // device initialised; its format records are kept in `table` and the
    // instance is destroyed again.
    void initialise(int row, const char *appName = nullptr) {
        ASSERT_EQ(kal_gpu_testctl_set_chip_rows(row, 1), 0);
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = appName;
        VkInstance inst = createInstance(&app);
        uint32_t n = 1;
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        ASSERT_GE(__vk_EnumeratePhysicalDevices(inst, &n, &pd), VK_SUCCESS);
        std::memcpy(table, reinterpret_cast<__vkPhysicalDevice *>(pd)->formats, sizeof table);
        __vk_DestroyInstance(inst, nullptr);
    }
    static inline __vkFormatInfo table[__VK_CORE_FORMAT_COUNT];
    static const __vkFormatInfo &now(VkFormat f) { return table[f]; }
    static const __vkFormatInfo &dflt(VkFormat f) { return __vkCoreFormatDefaults[f]; }
    static uint32_t word(VkFormat f, uint32_t w) { return now(f).words[w]; }
    static bool sameAsDefaults() {
        return std::memcmp(table, __vkCoreFormatDefaults, sizeof __vkCoreFormatDefaults) == 0;
    }
    static bool hasNoFeatures(VkFormat f) {
        for (uint32_t w : {kLinear, kOptimal, kBuffer})
            if (word(f, w) != 0 ||
                __vki_FormatFeatures2(&now(f), w == kLinear    ? __VK_FI_LINEAR2
                                               : w == kOptimal ? __VK_FI_OPTIMAL2
                                                               : __VK_FI_BUFFER2) != 0)
                return false;
        return true;
    }
    static void flip(int row, unsigned word, unsigned bit, bool on) {
        uint32_t &w = qxChipFeatureTable()[row].flags[word];
        w = on ? (w | (1u << bit)) : (w & ~(1u << bit));
    }
};

TEST_F(FormatAdjust, CompressedFamiliesFollowTheChipFeatures) {
    // Row 13 (M1 R1): ETC2 and ASTC; BC never.
    initialise(13);
    EXPECT_FALSE(hasNoFeatures(VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK));
    EXPECT_EQ(word(VK_FORMAT_ASTC_4x4_UNORM_BLOCK, kOptimal),
              dflt(VK_FORMAT_ASTC_4x4_UNORM_BLOCK).words[kOptimal]);
    for (uint32_t f = VK_FORMAT_BC1_RGB_UNORM_BLOCK; f <= VK_FORMAT_BC4_SNORM_BLOCK; ++f)
        EXPECT_TRUE(hasNoFeatures(static_cast<VkFormat>(f))) << f;

    // Row 4 (0x3000): no ASTC, so the 28 ASTC formats lose everything.
    initialise(4);
    for (uint32_t f = VK_FORMAT_ASTC_4x4_UNORM_BLOCK; f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++f)
        EXPECT_TRUE(hasNoFeatures(static_cast<VkFormat>(f))) << f;

    // Without the ETC2 bit (kept Vulkan-class by w6 b29) the nine ETC2/EAC
    // formats 147..155 lose everything; 156 is not among them.
    flip(13, 5, 16, false);
    initialise(13);
    for (uint32_t f = VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK; f <= VK_FORMAT_EAC_R11G11_UNORM_BLOCK; ++f)
        EXPECT_TRUE(hasNoFeatures(static_cast<VkFormat>(f))) << f;
    EXPECT_EQ(word(VK_FORMAT_EAC_R11G11_SNORM_BLOCK, kOptimal),
              dflt(VK_FORMAT_EAC_R11G11_SNORM_BLOCK).words[kOptimal]);
}

TEST_F(FormatAdjust, FusedAstcChipSamplesAstcWithoutFiltering) {
    initialise(5); // 0x3000 revision 0x5451, customer 0x20
    for (uint32_t f = VK_FORMAT_ASTC_4x4_UNORM_BLOCK; f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++f) {
        const __vkFormatInfo &i = table[f];
        EXPECT_EQ(i.words[kLinear], 0xC401u) << f;
        EXPECT_EQ(i.words[kOptimal], 0xC401u) << f;
        EXPECT_EQ(__vki_FormatFeatures2(&i, __VK_FI_OPTIMAL2), 0xC401u) << f;
        EXPECT_EQ(i.words[kBuffer], __vkCoreFormatDefaults[f].words[kBuffer]) << f;
    }
    // The query sees the same values.
    VkInstance inst = createInstance();
    uint32_t n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    ASSERT_GE(__vk_EnumeratePhysicalDevices(inst, &n, &pd), VK_SUCCESS);
    VkFormatProperties props{};
    __vk_GetPhysicalDeviceFormatProperties(pd, VK_FORMAT_ASTC_8x8_SRGB_BLOCK, &props);
    EXPECT_EQ(props.optimalTilingFeatures, 0xC401u);
    __vk_DestroyInstance(inst, nullptr);
}

TEST_F(FormatAdjust, StorageFormatsAndDepthFollowTheFlags) {
    // R8 on a texture-register chip with 8K viewports (w6 b9, not w6 b29).
    initialise(6);
    EXPECT_EQ(word(VK_FORMAT_R8_UNORM, __VK_FI_STORAGE), 195u);
    EXPECT_EQ(word(VK_FORMAT_R8G8B8A8_UNORM, __VK_FI_STORAGE),
              dflt(VK_FORMAT_R8G8B8A8_UNORM).words[__VK_FI_STORAGE]);

    flip(13, 11, 10, true);
    flip(13, 12, 12, true);
    initialise(13);
    EXPECT_EQ(word(VK_FORMAT_R8_UNORM, __VK_FI_STORAGE), static_cast<uint32_t>(VK_FORMAT_R8_UNORM));
    for (VkFormat f : {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB,
                       VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_A8B8G8R8_SRGB_PACK32})
        EXPECT_EQ(word(f, __VK_FI_STORAGE), static_cast<uint32_t>(f)) << f;
    EXPECT_EQ(word(VK_FORMAT_D32_SFLOAT, kOptimal),
              dflt(VK_FORMAT_D32_SFLOAT).words[kOptimal] | 0xC200u);
    EXPECT_EQ(now(VK_FORMAT_D32_SFLOAT).words[__VK_FI_OPTIMAL2],
              dflt(VK_FORMAT_D32_SFLOAT).words[__VK_FI_OPTIMAL2] | 0xC200u);
}

// Without float depth (w12 b12 clear) the pixel engine tests packed 24-bit
// depth: D32_SFLOAT is no depth attachment there but stays sampled and a
// transfer format; X8_D24 remains the 32-bit depth attachment.
TEST_F(FormatAdjust, D32IsNoDepthAttachmentWithoutFloatDepth) {
    constexpr uint32_t kAttachment = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    for (uint32_t row : {4u, 6u, 7u}) {
        SCOPED_TRACE(row);
        flip(row, 12, 12, false);
        initialise(row);
        EXPECT_EQ(word(VK_FORMAT_D32_SFLOAT, kOptimal) & kAttachment, 0u);
        EXPECT_EQ(__vki_FormatFeatures2(&now(VK_FORMAT_D32_SFLOAT), __VK_FI_OPTIMAL2) & kAttachment,
                  0u);
        EXPECT_EQ(word(VK_FORMAT_D32_SFLOAT, kOptimal),
                  dflt(VK_FORMAT_D32_SFLOAT).words[kOptimal] & ~kAttachment);
        EXPECT_NE(word(VK_FORMAT_X8_D24_UNORM_PACK32, kOptimal) & kAttachment, 0u);
        flip(row, 12, 12, true);
        initialise(row);
        EXPECT_NE(word(VK_FORMAT_D32_SFLOAT, kOptimal) & kAttachment, 0u);
    }
}

TEST_F(FormatAdjust, ApplicationCases) {
    // RetroPlay (87): RGB8 becomes the default BGRA8 record, or RGBA8 with w11 b10.
    flip(13, 11, 10, false);
    initialise(13, "RetroPlay");
    EXPECT_EQ(std::memcmp(&now(VK_FORMAT_R8G8B8_UNORM), &dflt(VK_FORMAT_B8G8R8A8_UNORM),
                          sizeof(__vkFormatInfo)),
              0);
    flip(13, 11, 10, true);
    initialise(13, "RetroPlay");
    // A copy of the generated RGBA8 record, not of the adjusted one (whose
    // storage format w11 b10 changed): the result does not depend on how
    // often set-up ran.
    EXPECT_EQ(std::memcmp(&now(VK_FORMAT_R8G8B8_UNORM), &dflt(VK_FORMAT_R8G8B8A8_UNORM),
                          sizeof(__vkFormatInfo)),
              0);

    // PhotonRacer (117): R16 as itself with 0xCC87.
    initialise(13, "PhotonRacer");
    EXPECT_EQ(word(VK_FORMAT_R16_UNORM, __VK_FI_STORAGE),
              static_cast<uint32_t>(VK_FORMAT_R16_UNORM));
    EXPECT_EQ(word(VK_FORMAT_R16_UNORM, kLinear), 0xCC87u);
    EXPECT_EQ(word(VK_FORMAT_R16_UNORM, kOptimal), 0xCC87u);
    // The application cases are undone by an instance of another application.
    initialise(13, "SomethingElse");
    EXPECT_EQ(
        std::memcmp(&now(VK_FORMAT_R16_UNORM), &dflt(VK_FORMAT_R16_UNORM), sizeof(__vkFormatInfo)),
        0);
    EXPECT_EQ(std::memcmp(&now(VK_FORMAT_R8G8B8_UNORM), &dflt(VK_FORMAT_R8G8B8_UNORM),
                          sizeof(__vkFormatInfo)),
              0);
}

TEST_F(FormatAdjust, RepeatedAndChangingInitialisationsLeaveOneAdjustment) {
    // Twice on one chip: the second gives exactly the first's records.
    initialise(5, "RetroPlay");
    __vkFormatInfo first[__VK_CORE_FORMAT_COUNT];
    std::memcpy(first, table, sizeof first);
    EXPECT_FALSE(sameAsDefaults());
    initialise(5, "RetroPlay");
    EXPECT_EQ(std::memcmp(first, table, sizeof first), 0);

    // Then another chip: its records are that chip's, with nothing left over
    // from the first one (its ASTC values are the defaults), and the
    // process-wide defaults were never written.
    initialise(13);
    VkInstance inst = createInstance();
    uint32_t n = 1;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    ASSERT_GE(__vk_EnumeratePhysicalDevices(inst, &n, &pd), VK_SUCCESS);
    __vkFormatInfo expected[__VK_CORE_FORMAT_COUNT];
    __vki_ComputeFormatTable(expected, reinterpret_cast<__vkPhysicalDevice *>(pd), 0);
    EXPECT_EQ(std::memcmp(expected, table, sizeof expected), 0);
    EXPECT_EQ(word(VK_FORMAT_ASTC_4x4_UNORM_BLOCK, kLinear),
              dflt(VK_FORMAT_ASTC_4x4_UNORM_BLOCK).words[kLinear]);
    EXPECT_EQ(std::memcmp(__vkCoreFormatInfo, __vkCoreFormatDefaults, sizeof expected), 0);
    __vk_DestroyInstance(inst, nullptr);

    // Two physical devices of one instance (one per GPU) agree as well.
    kal_gpu_testctl_set_gpu_count(2);
    setenv("TLM_VK_USE_MULTI_DEVICE", "1", 1);
    inst = createInstance();
    n = 2;
    VkPhysicalDevice pds[2] = {};
    ASSERT_GE(__vk_EnumeratePhysicalDevices(inst, &n, pds), VK_SUCCESS);
    for (VkPhysicalDevice p : pds)
        EXPECT_EQ(std::memcmp(expected, reinterpret_cast<__vkPhysicalDevice *>(p)->formats,
                              sizeof expected),
                  0);
    __vk_DestroyInstance(inst, nullptr);
    unsetenv("TLM_VK_USE_MULTI_DEVICE");
}

// Two live instances with different applications (one with its own RGB8 and
// R16 records, one without) and on different chips: each keeps its answers
// while the other is created, queried and destroyed.
TEST_F(FormatAdjust, EachInstanceKeepsItsOwnAnswers) {
    struct Live {
        VkInstance instance = VK_NULL_HANDLE;
        VkPhysicalDevice pd = VK_NULL_HANDLE;
    };
    auto open = [&](int row, const char *appName) {
        EXPECT_EQ(kal_gpu_testctl_set_chip_rows(row, 1), 0);
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = appName;
        Live l;
        l.instance = createInstance(&app);
        uint32_t n = 1;
        EXPECT_GE(__vk_EnumeratePhysicalDevices(l.instance, &n, &l.pd), VK_SUCCESS);
        return l;
    };
    auto answer = [](VkPhysicalDevice pd, VkFormat f) {
        VkFormatProperties p{};
        __vk_GetPhysicalDeviceFormatProperties(pd, f, &p);
        return p.optimalTilingFeatures;
    };
    const Live photon = open(13, "PhotonRacer"); // application 117: R16 features 0xCC87
    const VkFormatFeatureFlags r16 = answer(photon.pd, VK_FORMAT_R16_UNORM);
    const VkFormatFeatureFlags astc = answer(photon.pd, VK_FORMAT_ASTC_4x4_UNORM_BLOCK);
    EXPECT_EQ(r16, 0xCC87u);
    const Live other = open(4, "Another Application"); // no ASTC on this row, no R16 records
    EXPECT_EQ(answer(other.pd, VK_FORMAT_R16_UNORM), dflt(VK_FORMAT_R16_UNORM).words[kOptimal]);
    EXPECT_EQ(answer(other.pd, VK_FORMAT_ASTC_4x4_UNORM_BLOCK), 0u);
    EXPECT_EQ(answer(photon.pd, VK_FORMAT_R16_UNORM), r16) << "the first keeps its answers";
    EXPECT_EQ(answer(photon.pd, VK_FORMAT_ASTC_4x4_UNORM_BLOCK), astc);
    __vk_DestroyInstance(other.instance, nullptr);
    EXPECT_EQ(answer(photon.pd, VK_FORMAT_R16_UNORM), r16);
    __vk_DestroyInstance(photon.instance, nullptr);
}

} // namespace
