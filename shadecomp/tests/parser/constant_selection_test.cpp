// Folding of component, field and element selections of constants, through
// whole shaders: `const R = <selection of a constant>;` is parsed and the
// folded value of R compared word for word with the value the test computes
// from the constant's own words. Selections that widen a constant (C.yyy of a
// vec2) once wrote past the constant's value array; under ASan
// (TLM_SANITIZE=address) every case here also checks the memory the fold
// touches.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../param_names.h"
#include "parse_fixture.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"
#include "qx_glsl_scope.h"

namespace {

uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// One scalar kind: its GLSL names and four distinct component values, as
// source text and as the words the fold must produce.
struct Kind {
    const char *scalar;
    const char *vectorPrefix; // vec, ivec, uvec, bvec
    const char *texts[4];
    uint32_t words[4];
};

const Kind kKinds[] = {
    {"float",
     "vec",
     {"1.5", "-2.25", "3000.0", "0.125"},
     {FloatWord(1.5f), FloatWord(-2.25f), FloatWord(3000.0f), FloatWord(0.125f)}},
    {"int", "ivec", {"7", "-3", "100000", "0"}, {7u, static_cast<uint32_t>(-3), 100000u, 0u}},
    {"uint", "uvec", {"1u", "4000000000u", "3u", "9u"}, {1u, 4000000000u, 3u, 9u}},
    {"bool", "bvec", {"true", "false", "false", "true"}, {1u, 0u, 0u, 1u}},
};

std::string TypeName(const Kind &k, size_t size) {
    return size == 1 ? k.scalar : std::string(k.vectorPrefix) + std::to_string(size);
}

// `type(v0, v1, ...)` with the kind's first `size` values.
std::string Constructor(const Kind &k, size_t size) {
    std::string s = TypeName(k, size) + "(";
    for (size_t i = 0; i < size; i++)
        s += (i ? ", " : "") + std::string(k.texts[i]);
    return s + ")";
}

// Parses `source` as an ES 3.00 vertex shader and returns the folded words of
// the global constant R; fails the test when the parse reports anything or R
// did not fold.
std::vector<uint32_t> FoldedR(const std::string &source) {
    ParseContext ctx(kVertex, kApiES2);
    EXPECT_TRUE(ctx.ok());
    ctx.Parse(source);
    if (!ctx.Log().empty()) {
        ADD_FAILURE() << "diagnostics for\n" << source << ctx.Log();
        return {};
    }
    const char *symbol = nullptr;
    slsNAME *name = nullptr;
    if (sloCOMPILER_AllocatePoolString(ctx.get(), "R", &symbol) < 0 ||
        sloCOMPILER_SearchName(ctx.get(), symbol, true, &name) < 0 || !name) {
        ADD_FAILURE() << "no R in\n" << source;
        return {};
    }
    sloIR_CONSTANT *k = name->u.variableInfo.constant;
    if (!k) {
        ADD_FAILURE() << "R did not fold in\n" << source;
        return {};
    }
    return std::vector<uint32_t>(k->values, k->values + k->valueCount);
}

const char *const kSets[] = {"xyzw", "rgba", "stpq"};

// ---- every swizzle length of every vector size and kind --------------------

struct SwizzleCase {
    size_t kind;               // index into kKinds
    size_t size;               // 2..4 components of the constant
    std::vector<size_t> picks; // selected components
    size_t set;                // index into kSets
};

std::string Selection(const SwizzleCase &c) {
    std::string s;
    for (size_t p : c.picks)
        s += kSets[c.set][p];
    return s;
}

std::string Describe(const SwizzleCase &c) {
    return TypeName(kKinds[c.kind], c.size) + "." + Selection(c);
}

void PrintTo(const SwizzleCase &c, std::ostream *os) {
    *os << Describe(c);
}

// For each kind and size: every length 1-4 with the components in order
// (wrapping), the same component repeated, and the last component first.
std::vector<SwizzleCase> SwizzleCases() {
    std::vector<SwizzleCase> cases;
    for (size_t kind = 0; kind < 4; kind++) {
        for (size_t size = 2; size <= 4; size++) {
            for (size_t length = 1; length <= 4; length++) {
                SwizzleCase inOrder{kind, size, {}, length % 3};
                SwizzleCase repeated{kind, size, {}, 0};
                SwizzleCase reversed{kind, size, {}, (length + 1) % 3};
                for (size_t i = 0; i < length; i++) {
                    inOrder.picks.push_back(i % size);
                    repeated.picks.push_back(size - 1);
                    reversed.picks.push_back((size - 1 + size - i % size) % size);
                }
                cases.push_back(inOrder);
                cases.push_back(repeated);
                cases.push_back(reversed);
            }
        }
    }
    return cases;
}

class ConstantSwizzle : public ::testing::TestWithParam<SwizzleCase> {};

TEST_P(ConstantSwizzle, FoldsToTheSelectedComponents) {
    const SwizzleCase &c = GetParam();
    const Kind &k = kKinds[c.kind];
    std::string source = "#version 300 es\nconst " + TypeName(k, c.size) +
                         " C = " + Constructor(k, c.size) + ";\nconst " +
                         TypeName(k, c.picks.size()) + " R = C." + Selection(c) +
                         ";\nvoid main() {}\n";
    std::vector<uint32_t> expected;
    for (size_t p : c.picks)
        expected.push_back(k.words[p]);
    EXPECT_EQ(FoldedR(source), expected) << source;
}

INSTANTIATE_TEST_SUITE_P(Table, ConstantSwizzle, ::testing::ValuesIn(SwizzleCases()),
                         [](const ::testing::TestParamInfo<SwizzleCase> &info) {
                             return CaseName(Describe(info.param), info.index);
                         });

// ---- selections of structs, arrays and matrix columns ----------------------

struct AggregateCase {
    const char *name;
    const char *declarations; // declares C (and types), then R of the selection
    std::vector<uint32_t> expected;
};

void PrintTo(const AggregateCase &c, std::ostream *os) {
    *os << c.name;
}

const AggregateCase kAggregates[] = {
    {"StructVectorFieldWidened",
     "struct S { float a; vec2 b; int c; };\nconst S C = S(1.5, vec2(-2.25, 3000.0), 7);\n"
     "const vec4 R = C.b.yxyy;\n",
     {FloatWord(3000.0f), FloatWord(-2.25f), FloatWord(3000.0f), FloatWord(3000.0f)}},
    {"StructScalarField",
     "struct S { float a; vec2 b; int c; };\nconst S C = S(1.5, vec2(-2.25, 3000.0), 7);\n"
     "const int R = C.c;\n",
     {7u}},
    {"NestedStructField",
     "struct T { ivec3 v; };\nstruct S { bool f; T t; };\n"
     "const S C = S(true, T(ivec3(4, 5, 6)));\nconst ivec4 R = C.t.v.zzyx;\n",
     {6u, 6u, 5u, 4u}},
    {"ArrayElementSwizzle",
     "const vec2 C[2] = vec2[2](vec2(1.5, -2.25), vec2(3000.0, 0.125));\n"
     "const vec3 R = C[1].yyx;\n",
     {FloatWord(0.125f), FloatWord(0.125f), FloatWord(3000.0f)}},
    {"ArrayOfStructsField",
     "struct S { uvec2 u; };\nconst S C[2] = S[2](S(uvec2(1u, 2u)), S(uvec2(3u, 4000000000u)));\n"
     "const uvec4 R = C[1].u.yxyx;\n",
     {4000000000u, 3u, 4000000000u, 3u}},
    {"MatrixColumn",
     "const mat3 C = mat3(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0);\n"
     "const vec3 R = C[2];\n",
     {FloatWord(7.0f), FloatWord(8.0f), FloatWord(9.0f)}},
    {"MatrixColumnSwizzleWidened",
     "const mat2 C = mat2(1.0, 2.0, 3.0, 4.0);\nconst vec4 R = C[1].yyxy;\n",
     {FloatWord(4.0f), FloatWord(4.0f), FloatWord(3.0f), FloatWord(4.0f)}},
    {"MatrixElement",
     "const mat3x2 C = mat3x2(1.0, 2.0, 3.0, 4.0, 5.0, 6.0);\nconst float R = C[2][1];\n",
     {FloatWord(6.0f)}},
    {"SwizzleOfSwizzleWidensTwice",
     "const vec2 C = vec2(1.0 / 4.0, 1.0 / 2.0);\nconst vec4 R = C.yx.xxx.xyzz;\n",
     {FloatWord(0.5f), FloatWord(0.5f), FloatWord(0.5f), FloatWord(0.5f)}},
    {"ScalarFromVectorThenWidened",
     "const ivec4 C = ivec4(1, 2, 3, 4);\nconst ivec3 R = ivec3(C.w).xxx + C.xyz;\n",
     {5u, 6u, 7u}},
};

class ConstantAggregateSelection : public ::testing::TestWithParam<AggregateCase> {};

TEST_P(ConstantAggregateSelection, FoldsToTheSelectedWords) {
    std::string source =
        std::string("#version 300 es\n") + GetParam().declarations + "void main() {}\n";
    EXPECT_EQ(FoldedR(source), GetParam().expected) << source;
}

INSTANTIATE_TEST_SUITE_P(Table, ConstantAggregateSelection, ::testing::ValuesIn(kAggregates),
                         [](const ::testing::TestParamInfo<AggregateCase> &info) {
                             return std::string(info.param.name);
                         });

// A constant declared in a function body and widened there, as real shaders
// write it: the parse reports nothing (and, under ASan, touches only the
// memory it owns).
TEST(ConstantSwizzleInFunction, WidenedLocalConstantParsesCleanly) {
    ParseContext ctx(kFragment, kApiES2);
    ASSERT_TRUE(ctx.ok());
    ctx.Parse("precision highp float;\nvoid main() {\n"
              "    const vec2 C = vec2(1.0 / 6.0, 1.0 / 3.0);\n    vec3 a = C.yyy;\n"
              "    gl_FragColor = vec4(a, 1.0);\n}\n");
    EXPECT_EQ(ctx.Log(), "");
}

// ---- seeded random chains of swizzles of constants --------------------------

// Random constants of every kind and size, selected through a chain of one
// to three swizzles of random lengths and components; the expected words
// follow the chain on the constant's own words.
TEST(ConstantSwizzleChains, SeededRandomChainsFoldToTheModel) {
    std::mt19937 rng(20261214u);
    for (int round = 0; round < 150; round++) {
        const Kind &k = kKinds[rng() % 4];
        size_t size = 2 + rng() % 3;
        std::vector<uint32_t> model(k.words, k.words + size);
        std::string chain;
        int links = 1 + static_cast<int>(rng() % 3);
        const char *set = kSets[rng() % 3];
        for (int link = 0; link < links; link++) {
            size_t length = 1 + rng() % 4;
            std::vector<uint32_t> next;
            chain += '.';
            for (size_t i = 0; i < length; i++) {
                size_t pick = rng() % model.size();
                chain += set[pick];
                next.push_back(model[pick]);
            }
            model = next;
            // A scalar cannot be swizzled in ES 3.00: the chain ends there.
            if (model.size() == 1)
                break;
        }
        std::string source = "#version 300 es\nconst " + TypeName(k, size) +
                             " C = " + Constructor(k, size) + ";\nconst " +
                             TypeName(k, model.size()) + " R = C" + chain + ";\nvoid main() {}\n";
        EXPECT_EQ(FoldedR(source), model) << source;
        if (HasFailure())
            return;
    }
}

} // namespace
