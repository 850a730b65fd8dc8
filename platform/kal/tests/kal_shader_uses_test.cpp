// The uses of a binding the shader core finds in a function, against the
// SPIR-V grammar: every instruction the grammar gives a pointer operand
// (memory, atomic and image-pointer instructions a shader may use) makes
// the binding whose variable it names in that operand a used one. The
// table is generated from Debian's spirv-headers grammar at build time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kal_shader_core.h"

namespace {

struct PointerOperand {
    uint32_t opcode;
    const char *name;
    uint32_t count; /* words up to and including the pointer */
    uint32_t at;    /* the pointer's word */
};

const PointerOperand kGrammar[] = {
#include "kal_pointer_operands.inc"
};

constexpr uint32_t kMagic = 0x07230203u;
constexpr uint32_t kOpName = 5, kOpEntryPoint = 15, kOpTypeVoid = 19, kOpTypeInt = 21,
                   kOpTypeStruct = 30, kOpTypePointer = 32, kOpTypeFunction = 33, kOpFunction = 54,
                   kOpFunctionEnd = 56, kOpVariable = 59, kOpDecorate = 71, kOpLabel = 248,
                   kOpReturn = 253;
constexpr uint32_t kDecorationBinding = 33, kDecorationSet = 34, kStorageBuffer = 12;
constexpr uint32_t kGLCompute = 5;

enum : uint32_t { kVoid = 1, kFn, kInt, kBlock, kPointer, kVariable, kMain, kLabel, kOther };

void op(std::vector<uint32_t> *w, uint32_t code, std::vector<uint32_t> operands) {
    w->push_back(static_cast<uint32_t>(operands.size() + 1) << 16 | code);
    w->insert(w->end(), operands.begin(), operands.end());
}

/* A module whose entry point "main" does nothing but the instruction given
 * (its other operands an unrelated id), the variable of binding 5 in the
 * pointer's word. */
std::vector<uint32_t> moduleWith(const PointerOperand &p) {
    std::vector<uint32_t> w = {kMagic, 0x00010300u, 0, 64, 0};
    op(&w, kOpEntryPoint, {kGLCompute, kMain, 0x6E69616Du, 0});
    op(&w, kOpName, {kMain, 0x6E69616Du, 0});
    op(&w, kOpDecorate, {kVariable, kDecorationBinding, 5});
    op(&w, kOpDecorate, {kVariable, kDecorationSet, 0});
    op(&w, kOpTypeVoid, {kVoid});
    op(&w, kOpTypeFunction, {kFn, kVoid});
    op(&w, kOpTypeInt, {kInt, 32, 0});
    op(&w, kOpTypeStruct, {kBlock, kInt});
    op(&w, kOpTypePointer, {kPointer, kStorageBuffer, kBlock});
    op(&w, kOpVariable, {kPointer, kVariable, kStorageBuffer});
    op(&w, kOpFunction, {kVoid, kMain, 0, kFn});
    op(&w, kOpLabel, {kLabel});
    std::vector<uint32_t> operands(p.count - 1, kOther);
    operands[p.at - 1] = kVariable;
    op(&w, p.opcode, operands);
    op(&w, kOpReturn, {});
    op(&w, kOpFunctionEnd, {});
    return w;
}

class GrammarPointers : public ::testing::TestWithParam<PointerOperand> {};

TEST_P(GrammarPointers, MakeTheBindingUsed) {
    const std::vector<uint32_t> w = moduleWith(GetParam());
    uint32_t used[4] = {};
    ASSERT_EQ(kal_shader_core_used_bindings(w.data(), w.size() * 4, "main", used, 4), 1);
    EXPECT_EQ(used[0], 5u);
}

/* The table is the grammar's: the instructions every shader uses are in. */
TEST(GrammarPointerTable, HoldsTheCommonInstructions) {
    std::vector<std::string> names;
    for (const PointerOperand &p : kGrammar)
        names.push_back(p.name);
    for (const char *name : {"OpLoad", "OpStore", "OpAccessChain", "OpAtomicIAdd",
                             "OpImageTexelPointer", "OpCopyMemory"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

INSTANTIATE_TEST_SUITE_P(Grammar, GrammarPointers, ::testing::ValuesIn(kGrammar),
                         [](const ::testing::TestParamInfo<PointerOperand> &i) {
                             return std::string(i.param.name) + "_word" +
                                    std::to_string(i.param.at);
                         });

} // namespace
