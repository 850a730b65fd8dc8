// The shader core's renaming of descriptor sets into its one set: binding b
// of set s becomes KAL_SC_SET_BINDING(s, b) of set 0, and modules it cannot
// rename stay unchanged and are reported as the core's refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kal_shader_core.h"

namespace {

// Builds small SPIR-V modules word by word and runs the shader core's rewriting passes on them:
// set flattening, subpass input lowering and view index substitution. Flattening edits the
// caller's words in place, so its test keeps a copy for comparison, while the other two passes
// write to a separate output buffer and return the number of words written. The module's size is
// passed in bytes, hence the factor of 4, but the output's capacity is passed in words. The tests
// then read the resulting words back directly. Words that are not SPIR-V give -1, whereas a
// well-formed module that cannot be handled gives KAL_SC_BAD_RESOURCE.
constexpr uint32_t kMagic = 0x07230203u;
constexpr uint32_t kOpDecorate = 71, kDecorationBinding = 33, kDecorationSet = 34;
constexpr uint32_t kDecorationLocation = 30;

/* One decoration of a variable id. */
struct Decoration {
    // The kind is the SPIR-V decoration number and the value its single literal. Decorations with
    // no literal or with several do not fit the fixed four-word form built from this.
    uint32_t id, kind, value;
};

std::vector<uint32_t> moduleOf(const std::vector<Decoration> &ds) {
    // The five header words are magic, version 1.0, generator, id bound and schema. The bound of
    // 64 lies above the ids used in these tests, so 64 is the first id a pass may hand out.
    std::vector<uint32_t> w = {kMagic, 0x00010000u, 0, 64, 0};
    for (const Decoration &d : ds) {
        // The high half holds the instruction's length in words, itself included, and the low half
        // its opcode. {10, kDecorationSet, 1} thus becomes 0x00040047, 10, 34, 1.
        w.push_back(4u << 16 | kOpDecorate);
        w.push_back(d.id);
        w.push_back(d.kind);
        w.push_back(d.value);
    }
    return w;
}

/* The value of an id's decoration in the words (~0u: none). */
uint32_t decoration(const std::vector<uint32_t> &w, uint32_t id, uint32_t kind) {
    // Starts after the header and steps by a fixed four words, so it only suits modules that
    // consist of moduleOf's decorations alone. Modules with instructions of other lengths have to
    // be walked by each instruction's own word count.
    for (size_t i = 5; i + 3 < w.size(); i += 4)
        if (w[i + 1] == id && w[i + 2] == kind)
            return w[i + 3];
    return ~0u;
}

struct Case {
    const char *name;
    std::vector<Decoration> decorations;
    // Also selects the checks: with anything but KAL_SC_OK the module must come back unchanged and
    // the bindings list is not looked at.
    int32_t result; /* of the renaming */
    // The highest set as the module states it, even one the renaming refuses: the case with set
    // KAL_SC_SETS expects exactly that number.
    int32_t highestBefore;
    /* Per id after a renaming that succeeds: its binding (set 0 always). */
    std::vector<std::pair<uint32_t, uint32_t>> bindings;
};

// The decorations come in both orders, binding before set and set before binding, because a module
// may state them either way. Id 11 of the first case has no set decoration and keeps binding 2, as
// in set 0. In the case past the last set, id 10 could be renamed by itself, so an unchanged
// module shows that a refusal leaves no half-done renaming. Both refused values, KAL_SC_SETS and
// KAL_SC_SET_STRIDE, are the limits themselves and not numbers beyond them.
const Case kCases[] = {
    {"set_0_keeps_its_numbers",
     {{10, kDecorationSet, 0}, {10, kDecorationBinding, 7}, {11, kDecorationBinding, 2}},
     KAL_SC_OK,
     0,
     {{10, 7}, {11, 2}}},
    {"sets_1_and_3_renamed",
     {{10, kDecorationSet, 1},
      {10, kDecorationBinding, 0},
      {11, kDecorationBinding, 5},
      {11, kDecorationSet, 3},
      {12, kDecorationLocation, 3}},
     KAL_SC_OK,
     3,
     {{10, KAL_SC_SET_BINDING(1, 0)}, {11, KAL_SC_SET_BINDING(3, 5)}}},
    {"same_binding_in_two_sets_stays_apart",
     {{10, kDecorationSet, 2},
      {10, kDecorationBinding, 1},
      {11, kDecorationSet, 0},
      {11, kDecorationBinding, 1}},
     KAL_SC_OK,
     2,
     {{10, KAL_SC_SET_BINDING(2, 1)}, {11, 1}}},
    {"set_past_the_last_refused",
     {{10, kDecorationSet, 1},
      {10, kDecorationBinding, 0},
      {11, kDecorationSet, KAL_SC_SETS},
      {11, kDecorationBinding, 0}},
     KAL_SC_BAD_RESOURCE,
     static_cast<int32_t>(KAL_SC_SETS),
     {}},
    {"binding_past_the_stride_refused",
     {{10, kDecorationSet, 1}, {10, kDecorationBinding, KAL_SC_SET_STRIDE}},
     KAL_SC_BAD_RESOURCE,
     1,
     {}},
};

class SetRenaming : public ::testing::TestWithParam<Case> {};

TEST_P(SetRenaming, RenamesIntoSetZeroOrLeavesTheModule) {
    const Case &c = GetParam();
    std::vector<uint32_t> w = moduleOf(c.decorations);
    const std::vector<uint32_t> before = w;
    // Has to be asked before the flattening, which rewrites the set numbers in the same words.
    EXPECT_EQ(kal_shader_core_highest_set(w.data(), w.size() * 4), c.highestBefore);
    ASSERT_EQ(kal_shader_core_flatten_sets(w.data(), w.size() * 4), c.result);
    if (c.result != KAL_SC_OK) {
        EXPECT_EQ(w, before) << "a module that cannot be renamed is left as it was";
        return;
    }
    EXPECT_EQ(kal_shader_core_highest_set(w.data(), w.size() * 4), 0);
    for (const auto &b : c.bindings)
        EXPECT_EQ(decoration(w, b.first, kDecorationBinding), b.second) << "id " << b.first;
    // Only the case with sets 1 and 3 decorates id 12; its location of 3 equals a set number there
    // and must not be mistaken for one. In the other cases both sides are ~0u.
    EXPECT_EQ(decoration(w, 12, kDecorationLocation), decoration(before, 12, kDecorationLocation))
        << "other decorations are kept";
}

// The parameterised cases register under Modules/SetRenaming, so the plain SetRenaming test that
// follows forms a suite of its own.
INSTANTIATE_TEST_SUITE_P(Modules, SetRenaming, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

TEST(SetRenaming, WordsThatAreNotSpirvAreRefused) {
    std::vector<uint32_t> w = moduleOf({{10, kDecorationSet, 1}});
    w[0] = 0;
    EXPECT_EQ(kal_shader_core_flatten_sets(w.data(), w.size() * 4), -1);
    EXPECT_EQ(kal_shader_core_highest_set(w.data(), w.size() * 4), -1);
    /* An instruction running past the end. */
    w = moduleOf({{10, kDecorationSet, 1}});
    // Word 5 is the header of the only instruction. It now claims nine words where four remain.
    w[5] = 9u << 16 | kOpDecorate;
    EXPECT_EQ(kal_shader_core_flatten_sets(w.data(), w.size() * 4), -1);
    EXPECT_EQ(kal_shader_core_flatten_sets(nullptr, 0), -1);
}

/* Subpass inputs: a module of one subpass input type, single- or
 * multisampled, lowered into a storage image type; the others refused. */
std::vector<uint32_t> subpassModule(uint32_t multisampled) {
    constexpr uint32_t kOpTypeFloat = 22, kOpTypeImage = 25, kOpFunction = 54, kOpFunctionEnd = 56,
                       kOpTypeVoid = 19, kOpTypeFunction = 33;
    constexpr uint32_t kDimSubpassData = 6;
    // The function at the end marks where the types stop. Id 4 is the image type, and its
    // multisampled operand is the only word that differs between the two variants.
    std::vector<uint32_t> w = moduleOf({{10, kDecorationSet, 0}});
    const std::vector<uint32_t> rest = {2u << 16 | kOpTypeVoid,
                                        1,
                                        3u << 16 | kOpTypeFunction,
                                        2,
                                        1,
                                        3u << 16 | kOpTypeFloat,
                                        3,
                                        32,
                                        9u << 16 | kOpTypeImage,
                                        4,
                                        3,
                                        kDimSubpassData,
                                        0,
                                        0,
                                        multisampled,
                                        2,
                                        0,
                                        5u << 16 | kOpFunction,
                                        1,
                                        5,
                                        0,
                                        2,
                                        1u << 16 | kOpFunctionEnd};
    w.insert(w.end(), rest.begin(), rest.end());
    return w;
}

TEST(SubpassInputs, SingleSampledBecomeStorageImagesAndTheRestIsRefused) {
    const std::vector<uint32_t> single = subpassModule(0);
    std::vector<uint32_t> out(single.size() * 5 + 64);
    const int32_t n = kal_shader_core_lower_subpass_inputs(single.data(), single.size() * 4,
                                                           out.data(), out.size());
    // Also rules out negative results, which the cast in the resize below would turn into a huge
    // size.
    ASSERT_GT(n, static_cast<int32_t>(single.size())) << "the fragment position was added";
    out.resize(static_cast<size_t>(n));
    EXPECT_GT(out[3], single[3]) << "new ids raise the bound";
    bool twoD = false;
    for (size_t i = 5; i < out.size(); i += out[i] >> 16) {
        // A length of zero would keep the loop on the same word for ever, so the test stops before
        // the step is taken.
        ASSERT_NE(out[i] >> 16, 0u);
        // In OpTypeImage the word after the header is the result id and the third is the
        // dimension, where 1 is 2D. The type must keep id 4, since other instructions refer to it
        // by that id.
        if ((out[i] & 0xFFFFu) == 25 && out[i + 1] == 4)
            twoD = out[i + 3] == 1;
    }
    EXPECT_TRUE(twoD) << "the subpass input is a 2D image";

    const std::vector<uint32_t> multi = subpassModule(1);
    std::vector<uint32_t> sink(multi.size() * 5 + 64);
    EXPECT_EQ(kal_shader_core_lower_subpass_inputs(multi.data(), multi.size() * 4, sink.data(),
                                                   sink.size()),
              KAL_SC_BAD_RESOURCE);
    // The sink itself is large enough; only the capacity stated is too small. It equals the
    // input's length, and the lowered module is longer than that.
    EXPECT_EQ(kal_shader_core_lower_subpass_inputs(single.data(), single.size() * 4, sink.data(),
                                                   single.size()),
              KAL_SC_BAD_RESOURCE)
        << "out too small";
    std::vector<uint32_t> bad = single;
    bad[0] = 0;
    EXPECT_EQ(
        kal_shader_core_lower_subpass_inputs(bad.data(), bad.size() * 4, sink.data(), sink.size()),
        -1);
}

/* gl_ViewIndex: every load of the builtin's variable becomes a copy of a
 * constant of the view, of the load's type. */
TEST(ViewIndex, LoadsOfTheBuiltInBecomeTheView) {
    constexpr uint32_t kOpTypeInt = 21, kOpTypePointer = 32, kOpVariable = 59, kOpLoad = 61,
                       kOpFunction = 54, kOpFunctionEnd = 56, kOpTypeVoid = 19,
                       kOpTypeFunction = 33, kOpConstant = 43, kOpCopyObject = 83;
    constexpr uint32_t kBuiltIn = 11, kViewIndex = 4440, kInput = 1;
    // Id 7 is the variable marked as the view index. The load further down reads it into id 8 with
    // type 3, a signed 32-bit integer.
    std::vector<uint32_t> w = moduleOf({{7, kBuiltIn, kViewIndex}});
    const std::vector<uint32_t> rest = {2u << 16 | kOpTypeVoid,
                                        1,
                                        3u << 16 | kOpTypeFunction,
                                        2,
                                        1,
                                        4u << 16 | kOpTypeInt,
                                        3,
                                        32,
                                        1,
                                        4u << 16 | kOpTypePointer,
                                        4,
                                        kInput,
                                        3,
                                        4u << 16 | kOpVariable,
                                        4,
                                        7,
                                        kInput,
                                        5u << 16 | kOpFunction,
                                        1,
                                        5,
                                        0,
                                        2,
                                        4u << 16 | kOpLoad,
                                        3,
                                        8,
                                        7,
                                        1u << 16 | kOpFunctionEnd};
    w.insert(w.end(), rest.begin(), rest.end());
    for (const uint32_t view : {0u, 2u, 5u}) {
        std::vector<uint32_t> out(w.size() + 16);
        const int32_t n =
            kal_shader_core_set_view_index(w.data(), w.size() * 4, view, out.data(), out.size());
        // The load and the copy that replaces it are both four words long, so the module grows
        // only by the four-word constant, from 36 words to 40.
        ASSERT_EQ(n, static_cast<int32_t>(w.size() + 4)) << "one constant added";
        out.resize(static_cast<size_t>(n));
        // The old bound of 64 becomes the constant's id, which raises the bound to 65.
        const uint32_t constant = w[3]; /* the first new id */
        EXPECT_EQ(out[3], w[3] + 1);
        bool declared = false, copied = false;
        for (size_t i = 5; i < out.size(); i += out[i] >> 16) {
            ASSERT_NE(out[i] >> 16, 0u);
            const uint32_t op = out[i] & 0xFFFFu;
            declared |= op == kOpConstant && out[i + 1] == 3 && out[i + 2] == constant &&
                        out[i + 3] == view;
            // The copy must keep the load's result id 8, so that instructions using the loaded
            // value would still find it.
            copied |= op == kOpCopyObject && out[i + 2] == 8 && out[i + 3] == constant;
            EXPECT_NE(op, kOpLoad) << "no load of the builtin is left";
        }
        EXPECT_TRUE(declared && copied) << "view " << view;
    }
    // Room for the 36 input words but not for the added constant.
    std::vector<uint32_t> small(w.size());
    EXPECT_EQ(kal_shader_core_set_view_index(w.data(), w.size() * 4, 1, small.data(), small.size()),
              KAL_SC_BAD_RESOURCE);
    /* A module without the builtin is copied as it is. */
    const std::vector<uint32_t> plain = moduleOf({{7, kBuiltIn, 0}});
    std::vector<uint32_t> out(plain.size() + 16);
    ASSERT_EQ(
        kal_shader_core_set_view_index(plain.data(), plain.size() * 4, 3, out.data(), out.size()),
        static_cast<int32_t>(plain.size()));
    out.resize(plain.size());
    EXPECT_EQ(out, plain);
}

} // namespace
