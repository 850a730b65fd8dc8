// The interpolation functions in the reference interpreter, a
// single-sample rasteriser running one pixel: the centroid and every sample
// lie at the pixel centre, so interpolateAtCentroid and interpolateAtSample
// give the input's value there, and interpolateAtOffset gives the value of
// the input's plane (its value plus its d/dx and d/dy, set by the test, times
// the offset). Each fragment shader's outputs are compared with the plane
// values the test computes; glslangValidator judges every shader.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "case_name.h"
#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "shader_symbols.h"
#include "tsc_interp.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace interpolation_test {

namespace {

const char kHead[] = "#version 320 es\n"
                     "precision highp float;\n"
                     "in vec4 v;\n"
                     "in float s;\n"
                     "in vec3 arr[2];\n"
                     "flat in int k;\n"
                     "in Blk { vec4 m; vec2 a[2]; } blk;\n"
                     "struct S { vec3 f; };\n"
                     "in S st;\n"
                     "uniform vec2 off;\n"
                     "layout(location = 0) out vec4 o;\n";

// An input's value at the centre and its slopes: component c of register r
// of the input with symbol index i.
float Value(int32_t i, uint32_t r, uint32_t c) {
    return (float)(i * 16 + (int32_t)r * 4 + (int32_t)c) + 0.5f;
}
float SlopeX(int32_t i, uint32_t r, uint32_t c) {
    return (float)(i + 1) * 0.25f + (float)(r * 4 + c);
}
float SlopeY(int32_t i, uint32_t r, uint32_t c) {
    return -(float)(i + 1) * 2.0f + (float)(r * 4 + c) * 0.5f;
}

// What a case reads: the inputs (by name), the uniform offset and the
// run-time element k.
struct Plane {
    const qxSHADER *shader;
    float dx, dy;
    int32_t k;

    int32_t Symbol(const char *name) const {
        const int32_t i = codegen_test::SymbolIndex(shader, false, name);
        EXPECT_GE(i, 0) << name;
        return i;
    }
    // Input `name`, register r, component c, at centre + (x, y).
    float At(const char *name, uint32_t r, uint32_t c, float x, float y) const {
        const int32_t i = Symbol(name);
        return Value(i, r, c) + SlopeX(i, r, c) * x + SlopeY(i, r, c) * y;
    }
};

struct Case {
    const char *name;
    const char *body;
    std::function<float(const Plane &, uint32_t c)> expected; // o's component c
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

const Case kCases[] = {
    {"CentroidIsTheCentre", "o = interpolateAtCentroid(v);",
     [](const Plane &p, uint32_t c) { return p.At("v", 0, c, 0.0f, 0.0f); }},
    {"EverySampleIsTheCentre", "o = interpolateAtSample(v, 0) + vec4(interpolateAtSample(s, 3));",
     [](const Plane &p, uint32_t c) {
         return p.At("v", 0, c, 0.0f, 0.0f) + p.At("s", 0, 0, 0.0f, 0.0f);
     }},
    {"ConstantOffset", "o = interpolateAtOffset(v, vec2(0.25, -0.125));",
     [](const Plane &p, uint32_t c) { return p.At("v", 0, c, 0.25f, -0.125f); }},
    {"RunTimeOffsetOfAScalar", "o = vec4(interpolateAtOffset(s, off), v.yzw);",
     [](const Plane &p, uint32_t c) {
         return c == 0 ? p.At("s", 0, 0, p.dx, p.dy) : p.At("v", 0, c, 0.0f, 0.0f);
     }},
    {"ArrayElementAtARunTimeIndex", "o = vec4(interpolateAtOffset(arr[k], off), 1.0);",
     [](const Plane &p, uint32_t c) {
         return c == 3 ? 1.0f : p.At("arr", (uint32_t)p.k, c, p.dx, p.dy);
     }},
    {"BlockMemberAtAnOffset", "o = interpolateAtOffset(blk.m, off);",
     [](const Plane &p, uint32_t c) { return p.At("Blk.m", 0, c, p.dx, p.dy); }},
    {"BlockArrayMemberElement", "o = vec4(interpolateAtOffset(blk.a[k], off), blk.a[0]);",
     [](const Plane &p, uint32_t c) {
         return c < 2 ? p.At("Blk.a", (uint32_t)p.k, c, p.dx, p.dy)
                      : p.At("Blk.a", 0, c - 2, 0.0f, 0.0f);
     }},
    {"StructMemberAtCentroid", "o = vec4(interpolateAtCentroid(st.f), interpolateAtSample(s, 1));",
     [](const Plane &p, uint32_t c) {
         return c < 3 ? p.At("st.f", 0, c, 0.0f, 0.0f) : p.At("s", 0, 0, 0.0f, 0.0f);
     }},
    {"OffsetMinusCentre", "o = interpolateAtOffset(v, off) - v;",
     [](const Plane &p, uint32_t c) {
         return p.At("v", 0, c, p.dx, p.dy) - p.At("v", 0, c, 0.0f, 0.0f);
     }},
};

class Interpolation : public codegen_test::CompilerTest,
                      public ::testing::WithParamInterface<Case> {};

std::string Source(const Case &c) {
    return std::string(kHead) + "void main() { " + c.body + " }\n";
}

TEST_P(Interpolation, InterpreterGivesThePlaneValue) {
    const Case &c = GetParam();
    std::string log;
    const codegen_test::ShaderPtr shader = codegen_test::CompileShader(2, Source(c), &log);
    ASSERT_NE(shader, nullptr) << log;
    const int32_t o = codegen_test::OutputIndex(shader.get(), "o");
    ASSERT_GE(o, 0);
    const struct {
        float dx, dy;
        int32_t k;
    } runs[] = {{0.375f, -0.5f, 1}, {-0.25f, 0.4375f, 0}};
    for (const auto &run : runs) {
        SCOPED_TRACE("offset " + std::to_string(run.dx) + ", " + std::to_string(run.dy));
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        for (uint32_t i = 0; i < shader->attributeCount; ++i) {
            const int32_t sym = (int32_t)shader->attributes[i].index;
            ASSERT_LT(sym, tscINTERP_SYMBOLS);
            for (uint32_t r = 0; r < tscINTERP_SYMBOL_REGS; ++r)
                for (uint32_t comp = 0; comp < 4; ++comp) {
                    st->attributes[sym][r][comp] = tscInterpWord(Value(sym, r, comp));
                    st->attributeSlopes[sym][r][comp][0] = SlopeX(sym, r, comp);
                    st->attributeSlopes[sym][r][comp][1] = SlopeY(sym, r, comp);
                }
        }
        const int32_t k = codegen_test::SymbolIndex(shader.get(), false, "k");
        if (k >= 0)
            st->attributes[k][0][0] = (uint32_t)run.k;
        const int32_t off = codegen_test::SymbolIndex(shader.get(), true, "off");
        if (off >= 0) {
            st->uniforms[off][0][0] = tscInterpWord(run.dx);
            st->uniforms[off][0][1] = tscInterpWord(run.dy);
        }
        ASSERT_EQ(tscInterpRun(shader.get(), st.get(), 10000), 0) << "fault at " << st->faultCode;
        uint32_t words[4];
        ASSERT_EQ(tscInterpOutput(shader.get(), st.get(), (uint32_t)o, 0, words), 0);
        const Plane plane{shader.get(), run.dx, run.dy, run.k};
        for (uint32_t comp = 0; comp < 4; ++comp)
            EXPECT_EQ(tscInterpFloat(words[comp]), c.expected(plane, comp)) << "o." << comp;
    }
}

TEST_P(Interpolation, GlslangAcceptsTheShader) {
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    EXPECT_EQ(JudgeGlslang(Source(GetParam()), "frag", &judged), 0) << judged;
}

INSTANTIATE_TEST_SUITE_P(Functions, Interpolation, ::testing::ValuesIn(kCases),
                         codegen_test::CaseName<Case>);

// gl_FragCoord declared again (GLSL 1.50 on) is the same input: the value
// the rasteriser gives the fragment reaches the output unchanged, as it does
// without the declaration.
TEST(FragCoordRedeclaration, ReadsTheFragmentPosition) {
    for (const char *declaration : {"", "in vec4 gl_FragCoord;\n"}) {
        SCOPED_TRACE(declaration);
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
        ASSERT_EQ(qxSetClientApiVersion(7), 0);
        const std::string source = std::string("#version 150\n") + declaration +
                                   "out vec4 o;\nvoid main() { o = gl_FragCoord * 2.0; }\n";
        std::string log;
        const codegen_test::ShaderPtr shader = codegen_test::CompileShader(2, source, &log);
        ASSERT_NE(shader, nullptr) << log;
        const int32_t position = codegen_test::SymbolIndex(shader.get(), false, "gl_FragCoord");
        ASSERT_GE(position, 0);
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        const float at[4] = {3.5f, 7.5f, 0.25f, 1.0f};
        for (int i = 0; i < 4; ++i)
            st->attributes[position][0][i] = tscInterpWord(at[i]);
        ASSERT_EQ(tscInterpRun(shader.get(), st.get(), 1000), 0) << "fault at " << st->faultCode;
        const int32_t o = codegen_test::OutputIndex(shader.get(), "o");
        ASSERT_GE(o, 0);
        uint32_t words[4] = {0, 0, 0, 0};
        ASSERT_EQ(tscInterpOutput(shader.get(), st.get(), (uint32_t)o, 0, words), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(tscInterpFloat(words[i]), 2.0f * at[i]) << i;
        qxSetClientApiVersion(4);
        EXPECT_EQ(qxFinalizeCompiler(), 0);
    }
}

} // namespace

} // namespace interpolation_test
