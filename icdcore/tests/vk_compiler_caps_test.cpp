// The compiler capability records, golden bytes for the SoC's 3D core and
// the edge cases of the register budget and the core count.
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "icd_test_util.h"
#include "tsc_caps.h"

namespace {

uint32_t at(const void *record, size_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(record) + offset, 4);
    return v;
}

class CompilerCaps : public icdtest::StandInTest {
  protected:
    VkInstance instance = VK_NULL_HANDLE;
    void TearDown() override {
        if (instance != VK_NULL_HANDLE)
            __vk_DestroyInstance(instance, nullptr);
    }
    __vkPhysicalDevice *init(int row) {
        kal_gpu_testctl_set_chip_rows(row, 1);
        instance = createInstance();
        VkPhysicalDevice h = VK_NULL_HANDLE;
        uint32_t n = 1;
        EXPECT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, &h), VK_SUCCESS);
        return reinterpret_cast<__vkPhysicalDevice *>(h);
    }
};

using Golden = std::vector<std::pair<size_t, uint32_t>>;

// Every listed u32; every other byte of the record (outside skip) is 0.
void expectGolden(const void *record, size_t size, const Golden &golden, size_t skipBelow) {
    std::set<size_t> listed;
    for (const auto &g : golden) {
        EXPECT_EQ(at(record, g.first), g.second) << "byte " << g.first;
        for (size_t b = 0; b < 4; ++b)
            listed.insert(g.first + b);
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(record);
    for (size_t b = skipBelow; b < size; ++b)
        if (!listed.count(b)) {
            EXPECT_EQ(bytes[b], 0) << "unlisted byte " << b;
        }
}

// M1 revision R1 (row 13) on the default stand-in GPU: configuration reply u32 60 = 1,
// 64 = 1 (half a unit), 68 = 0 (a whole unit), 72 = 1 (one core present).
TEST_F(CompilerCaps, LanguageRecordOfM1) {
    __vkPhysicalDevice *pd = init(13);
    const Golden g = {
        {0, 4},           {4, 4},           {8, 16},          {12, 16},     {16, 16},
        {20, 16},         {24, 16},         {28, 16},         {32, 96},     {36, 96},
        {40, 0xFFFFFFF8}, {44, 7},          {48, 0xFFFFFFF8}, {52, 7},      {56, 18},
        {60, 16},         {68, 2},          {72, 16},         {76, 17},     {80, 16},
        {84, 32},         {88, 30},         {92, 512},        {96, 32},     {100, 32},
        {104, 32},        {108, 32},        {112, 16},        {116, 256},   {120, 8},
        {124, 8},         {128, 8},         {132, 8},         {136, 8},     {140, 8},
        {144, 8},         {148, 256},       {152, 96},        {156, 16},    {160, 16},
        {164, 16},        {168, 16},        {172, 16},        {176, 16},    {180, 96},
        {184, 16384},     {192, 65568},     {200, 65568},     {208, 65568}, {216, 65568},
        {224, 65568},     {232, 65568},     {312, 256},       {316, 16},    {320, 16},
        {324, 16},        {328, 16},        {332, 16},        {336, 16},    {340, 72},
        {344, 72},        {352, 134217728}, {376, 256},       {380, 4},     {384, 4},
        {388, 4},         {392, 4},         {396, 4},         {400, 4},     {404, 24},
        {408, 24},        {412, 96},        {416, 65535},     {420, 65535}, {424, 65535},
        {428, 128},       {432, 128},       {436, 64},        {440, 128},   {444, 32768},
        {448, 32},        {452, 64},        {456, 1},         {460, 256},   {464, 2},
        {468, 32},        {472, 8},         {476, 8},         {480, 8},
    };
    expectGolden(&pd->glslCaps, sizeof pd->glslCaps, g, 0);
    EXPECT_EQ(pd->glslCaps.esExtensions, nullptr);
    EXPECT_EQ(pd->glslCaps.glExtensions, nullptr);
}

TEST_F(CompilerCaps, HardwareRecordOfM1) {
    __vkPhysicalDevice *pd = init(13);
    const Golden g = {
        {28, 0x8000},
        {32, 0x6220},
        {44, 8},
        {48, 1},
        {52, 256},
        {56, 16},
        {60, 32},
        {64, 8},
        {68, 4},
        {72, 16},
        {76, 4},
        {80, 2},
        {84, 8192},
        {88, 8192},
        {92, 8192},
        {96, 8192},
        {100, 0x3FFF},
        {104, 576},
        {108, 576},
        {112, 1},
        {116, 115},
        {120, 115},
        {124, 115},
        {128, 115},
        {132, 115},
        {136, 64},
        {140, 48},
        {144, 32},
        {148, 16},
        {160, 16},
        {164, 16},
        {168, 16},
        {172, 16},
        {176, 16},
        {180, 80},
        {184, 80},
        {188, 32},
        {192, 47}, // 64 - 0.5 * 8 = 60, - 1.0 * 8 = 52, - 5 =
                   // 47
        {196, 128},
        {200, 16},
        {204, 16},
        {208, 16},
        {212, 16},
        {236, 47 * 1024},
        {252, 0x3F000000},
        {256, 0x43000000},
        {264, 128},
        {268, 128},
        {272, 1},
        {276, 32},
        {280, 32},
        {284, 32},
        {288, 40},
        {300, 0xD000},
        {304, 0xD000},
        {308, 0xD000},
        {312, 0xD000},
        {316, 0xD000},
        {320, 32},
        {324, 32},
    };
    expectGolden(&pd->hwCaps, sizeof pd->hwCaps, g, 28);
    EXPECT_EQ(at(&pd->hwCaps, 0) & 0x7Fu, 0x7Fu) << "leading feature bits of a full Vulkan core";
    EXPECT_EQ(pd->coreCount, 1u);
    // The compiler and the back end received exactly these records.
    EXPECT_EQ(std::memcmp(qxGetHWCaps(), &pd->hwCaps, sizeof(qxHW_CAPS)), 0);
    EXPECT_EQ(std::memcmp(qxGetGLSLCaps()->limits, pd->glslCaps.limits, sizeof pd->glslCaps.limits),
              0);
}

struct BudgetCase {
    const char *what;
    int row;
    uint32_t config64, config68;
    uint32_t budget, c;
};

TEST_F(CompilerCaps, RegisterBudget) {
    const BudgetCase cases[] = {
        {"M1 R1: exception bits set", 13, 1, 0, 47, 47},
        {"M1 R4: listed exception keeps the reserve", 12, 1, 0, 46, 46},
        {"M1 R1 with quarter units", 13, 2, 2, 55, 55},      // 64 - 2 - 2 - 5
        {"unified register budget", 14, 1, 0, 59, 64},       // 64 - 5; C = word 6
        {"ES3.1 core, not Vulkan-class", 4, 1, 0, 0, 64},    // C = word 6
        {"reservation code out of range", 13, 9, 0, 43, 43}, // whole units: 64 - 8 - 8 - 5
    };
    for (const BudgetCase &c : cases) {
        kal_gpu_testctl_reset();
        kal_gpu_testctl_set_config_u32(64, c.config64);
        kal_gpu_testctl_set_config_u32(68, c.config68);
        __vkPhysicalDevice *pd = init(c.row);
        EXPECT_EQ(at(&pd->hwCaps, 192), c.budget) << c.what;
        EXPECT_EQ(at(&pd->hwCaps, 236), c.c * 1024) << c.what;
        __vk_DestroyInstance(instance, nullptr);
        instance = VK_NULL_HANDLE;
    }
}

TEST_F(CompilerCaps, ChipWithoutVulkanClassBit) {
    __vkPhysicalDevice *pd = init(4);
    for (size_t o = 136; o <= 148; o += 4)
        EXPECT_EQ(at(&pd->hwCaps, o), 0u) << o;
    EXPECT_EQ(at(&pd->hwCaps, 192), 0u);
    EXPECT_EQ(at(&pd->hwCaps, 236), 64u * 1024);
    EXPECT_EQ(at(&pd->hwCaps, 316), 0xD000u) << "wide constants with the unified-constant reply";
    EXPECT_EQ(at(&pd->glslCaps, 4), 4u);
}

TEST_F(CompilerCaps, ConstantBases) {
    // Without the unified-constant reply a non-Vulkan-class chip with many
    // constants gets 0xC000 for both bases; a Vulkan-class one 0xD800/0xD000.
    kal_gpu_testctl_set_config_u32(60, 0);
    __vkPhysicalDevice *pd = init(4);
    EXPECT_EQ(at(&pd->hwCaps, 316), 0xC000u);
    EXPECT_EQ(at(&pd->hwCaps, 300), 0xC000u);
    __vk_DestroyInstance(instance, nullptr);
    kal_gpu_testctl_set_config_u32(60, 0);
    pd = init(13);
    EXPECT_EQ(at(&pd->hwCaps, 316), 0xD800u);
    EXPECT_EQ(at(&pd->hwCaps, 312), 0xD000u);
    EXPECT_EQ(at(&pd->hwCaps, 112), 1u);
}

TEST_F(CompilerCaps, SamplesAndCoreCount) {
    kal_gpu_testctl_set_config_u32(72, 0); // no core present in the reply
    __vkPhysicalDevice *pd = init(9);      // 0x7000 automotive: no 4x multisampling
    EXPECT_EQ(at(&pd->glslCaps, 4), 1u);
    EXPECT_EQ(at(&pd->hwCaps, 48), 1u);
    EXPECT_EQ(pd->coreCount, 1u);
    EXPECT_EQ(at(&pd->hwCaps, 136), 48u) << "tessellation without geometry: X = 16";
    EXPECT_EQ(at(&pd->hwCaps, 148), 0u);
    __vk_DestroyInstance(instance, nullptr);
    kal_gpu_testctl_set_gpu_count(2);
    kal_gpu_testctl_set_config_u32(72, 0xFF);
    pd = init(17); // core mask 0xF
    EXPECT_EQ(at(&pd->hwCaps, 48), 4u);
}

TEST_F(CompilerCaps, FirstSiliconClearsOneCopiedBit) {
    __vkPhysicalDevice *r2 = init(11);
    const uint32_t bitR2 = at(&r2->hwCaps, 0) & 0x80u;
    __vk_DestroyInstance(instance, nullptr);
    __vkPhysicalDevice *r4 = init(12);
    ASSERT_TRUE(qxChipFlag(r4->row3d, QX_CHIP_BIT_W(0, 0)));
    EXPECT_EQ(at(&r4->hwCaps, 0) & 0x80u, 0x80u);
    EXPECT_EQ(bitR2, 0u);
}

} // namespace
