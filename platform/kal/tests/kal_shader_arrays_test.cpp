// The shader core's reading of arrays of descriptors from a module: a
// binding whose variable is an array of a length the module states is one
// binding of that many descriptors; a length given by a specialisation
// constant is the value the module holds (the back end specialises the
// module before the core is given it).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kal_shader_core.h"

namespace {

constexpr uint32_t kMagic = 0x07230203u;
constexpr uint32_t kOpTypeInt = 21, kOpTypeFloat = 22, kOpTypeImage = 25, kOpTypeSampledImage = 27,
                   kOpTypeArray = 28, kOpTypeStruct = 30, kOpTypePointer = 32, kOpConstant = 43,
                   kOpSpecConstant = 50, kOpVariable = 59, kOpDecorate = 71;
constexpr uint32_t kDecorationBinding = 33, kDecorationSet = 34;
constexpr uint32_t kStorageBuffer = 12, kUniformConstant = 0;
constexpr uint32_t kDim2D = 1;

/* Ids of the module every case builds. */
enum : uint32_t {
    kInt = 2,
    kLength,
    kBlock,
    kFloat,
    kImage,
    kSampled,
    kArray,
    kPointer,
    kVariable,
};

void op(std::vector<uint32_t> *w, uint32_t code, std::vector<uint32_t> operands) {
    w->push_back(static_cast<uint32_t>(operands.size() + 1) << 16 | code);
    w->insert(w->end(), operands.begin(), operands.end());
}

/* A module of one variable at binding 3 of set 0: a storage block or a
 * combined image sampler (sampled), alone or as an array whose length is
 * a constant or a specialisation constant of value length. */
std::vector<uint32_t> moduleOf(bool sampled, bool array, bool specialised, uint32_t length) {
    std::vector<uint32_t> w = {kMagic, 0x00010000u, 0, 64, 0};
    op(&w, kOpDecorate, {kVariable, kDecorationBinding, 3});
    op(&w, kOpDecorate, {kVariable, kDecorationSet, 0});
    op(&w, kOpTypeInt, {kInt, 32, 0});
    op(&w, specialised ? kOpSpecConstant : kOpConstant, {kInt, kLength, length});
    op(&w, kOpTypeStruct, {kBlock, kInt});
    op(&w, kOpTypeFloat, {kFloat, 32});
    op(&w, kOpTypeImage, {kImage, kFloat, kDim2D, 0, 0, 0, 1, 0});
    op(&w, kOpTypeSampledImage, {kSampled, kImage});
    const uint32_t element = sampled ? kSampled : kBlock;
    op(&w, kOpTypeArray, {kArray, element, kLength});
    const uint32_t storage = sampled ? kUniformConstant : kStorageBuffer;
    op(&w, kOpTypePointer, {kPointer, storage, array ? kArray : element});
    op(&w, kOpVariable, {kPointer, kVariable, storage});
    return w;
}

struct Case {
    const char *name;
    bool sampled, array, specialised;
    uint32_t length;
    int32_t reported; /* bindings read */
    uint32_t kind, count;
};

const Case kCases[] = {
    {"storage_block_alone", false, false, false, 3, 1, KAL_SC_STORAGE_BUFFER, 0},
    {"array_of_three_storage_blocks", false, true, false, 3, 1, KAL_SC_STORAGE_BUFFER, 3},
    {"array_of_four_sampled_images", true, true, false, 4, 1, KAL_SC_SAMPLED, 4},
    {"array_of_one", true, true, false, 1, 1, KAL_SC_SAMPLED, 1},
    {"length_by_specialisation", false, true, true, 2, 1, KAL_SC_STORAGE_BUFFER, 2},
    {"length_zero_not_read", true, true, false, 0, 0, 0, 0},
};

class ArrayLayouts : public ::testing::TestWithParam<Case> {};

TEST_P(ArrayLayouts, ReadAsTheModuleStatesThem) {
    const Case &c = GetParam();
    const std::vector<uint32_t> w = moduleOf(c.sampled, c.array, c.specialised, c.length);
    kalScBinding out[4] = {};
    const int32_t n = kal_shader_core_layout(w.data(), w.size() * 4, out, 4);
    ASSERT_EQ(n, c.reported);
    if (n == 0)
        return;
    EXPECT_EQ(out[0].binding, 3u);
    EXPECT_EQ(out[0].kind, c.kind);
    EXPECT_EQ(out[0].count, c.count);
}

INSTANTIATE_TEST_SUITE_P(Modules, ArrayLayouts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

/* A module cut short inside the array type is not SPIR-V: nothing of it
 * is read. */
TEST(ArrayLayoutsTruncated, AreNotRead) {
    std::vector<uint32_t> w = moduleOf(false, true, false, 3);
    w.resize(w.size() - 9); /* inside OpTypeArray's operands */
    kalScBinding out[4] = {};
    EXPECT_EQ(kal_shader_core_layout(w.data(), w.size() * 4, out, 4), -1);
}

} // namespace
