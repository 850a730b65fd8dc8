// Desktop GLSL 1.20 on converts int operands of ?:, returned int values and
// the values out parameters give back to float (and, from 4.00, int to
// uint): the converted value is what the shader computes with. Each
// shader runs in the reference interpreter and its position output is
// compared with the hand-worked values; glslang judges the shader valid.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "lavapipe_runner.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace {

struct ConversionCase {
    const char *name;
    const char *source;
    float want[4];
};

const ConversionCase kConversionCases[] = {
    // The loop makes the condition of ?: a run-time value.
    {"SelectionIntAndFloat",
     "#version 120\nvoid main() { float s = 0.0;\n"
     "  for (int i = 0; i < 3; ++i) s += (i == 1) ? 4 : 0.5;\n"
     "  vec2 v = vec2(0.0);\n"
     "  for (int i = 0; i < 2; ++i) v += (i == 0) ? ivec2(2, 3) : vec2(0.25);\n"
     "  gl_Position = vec4(s, v, 1.0); }\n",
     {5.0f, 2.25f, 3.25f, 1.0f}},
    {"ReturnedInt",
     "#version 120\nfloat f(int k) { return k * 3; }\nvec2 g() { return ivec2(4, -5); }\n"
     "void main() { gl_Position = vec4(f(2), g(), 0.5); }\n",
     {6.0f, 4.0f, -5.0f, 0.5f}},
    {"ReturnedIntAsUint",
     "#version 400\nuint f(int k) { return k + 7; }\n"
     "void main() { uint u = 0u; for (int i = 0; i < 2; ++i) u += (i == 0) ? 1u : 2;\n"
     "  gl_Position = vec4(float(f(1)), float(u), 0.0, 1.0); }\n",
     {8.0f, 3.0f, 0.0f, 1.0f}},
    // An out argument of another type takes the parameter's value
    // converted when the call returns: into a float, a swizzle of a vector,
    // a dynamically indexed element, and (4.00) an int into a uint and a
    // uint into a float.
    {"OutArgumentConverted",
     "#version 400\nvoid f(out int k, out ivec2 m) { k = 3; m = ivec2(-2, 7); }\n"
     "void main() { float a; vec4 v = vec4(0.5); f(a, v.yw); gl_Position = vec4(a, v.xyz); }\n",
     {3.0f, 0.5f, -2.0f, 0.5f}},
    {"OutArgumentIndexedElement",
     "#version 120\nvoid f(out int k, int j) { k = j * 2; }\n"
     "void main() { vec2 s = vec2(0.0); float a;\n"
     "  for (int i = 0; i < 2; ++i) f(s[i], i + 3);\n"
     "  f(a, -4); gl_Position = vec4(s, a, 1.0); }\n",
     {6.0f, 8.0f, -8.0f, 1.0f}},
    {"OutArgumentUnsigned",
     "#version 400\nvoid f(out int k) { k = 5; }\nvoid g(out uint k) { k = 4000000000u; }\n"
     "void main() { uint u; float x; f(u); g(x); gl_Position = vec4(float(u), x, 0.0, 1.0); }\n",
     {5.0f, 4.0e9f, 0.0f, 1.0f}},
};

class ImplicitConversions : public codegen_test::CompilerTest,
                            public ::testing::WithParamInterface<ConversionCase> {
  protected:
    void SetUp() override {
        codegen_test::CompilerTest::SetUp();
        ASSERT_EQ(qxSetClientApiVersion(7), 0);
    }
};

TEST_P(ImplicitConversions, ConvertedValuesReachTheOutput) {
    const ConversionCase &c = GetParam();
    std::string log;
    codegen_test::ShaderPtr shader = codegen_test::CompileShader(1, c.source, &log);
    ASSERT_NE(shader, nullptr) << log;
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    ASSERT_EQ(tscInterpRun(shader.get(), st.get(), 10000), 0) << "fault at " << st->faultCode;
    const int32_t position = codegen_test::OutputIndex(shader.get(), "gl_Position");
    ASSERT_GE(position, 0);
    uint32_t words[4] = {0, 0, 0, 0};
    ASSERT_EQ(tscInterpOutput(shader.get(), st.get(), (uint32_t)position, 0, words), 0);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(tscInterpFloat(words[i]), c.want[i]) << i;
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    EXPECT_EQ(JudgeGlslang(c.source, "vert", &judged), 0) << judged;
}

INSTANTIATE_TEST_SUITE_P(Shaders, ImplicitConversions, ::testing::ValuesIn(kConversionCases),
                         [](const ::testing::TestParamInfo<ConversionCase> &info) {
                             return std::string(info.param.name);
                         });

// Constant initialisers and struct constructor arguments convert as any
// initialiser does (GLSL 1.20 on: int to float; 4.00 on: to double and int
// to uint): compute shaders whose buffer results, computed by our code in
// the reference interpreter, must equal lavapipe's for the same source.
struct JudgedCase {
    const char *name;
    const char *declarations;
    const char *body; // reads d.c[0..3], writes d.o[0..7]
};

const JudgedCase kJudgedCases[] = {
    {"ConstInitializers",
     "const float f = 3;\nconst vec2 v = ivec2(-2, 7);\nconst double e = 3.1415;\n"
     "const dvec2 w = vec2(1.5, 0.25);\nconst uint u = 5;\nconst float g = f * 2.0 + 1;\n",
     "d.o[0] = vec4(f, v, float(e)); d.o[1] = vec4(vec2(w), float(u), g);\n"
     "d.o[2] = vec4(float(e * 2.0lf), d.c[0].xyz * f);\n"},
    {"StructConstructorArguments",
     "struct S1 { float f; vec2 v; };\nstruct S2 { S1 a; double d; uint n; };\n",
     "S2 s = S2(S1(int(d.c[0].x * 4.0), ivec2(d.c[0].yz * 8.0)), 7, 9);\n"
     "d.o[0] = vec4(s.a.f, s.a.v, float(s.n)); d.o[1] = vec4(float(s.d));\n"
     "d.o[2] = vec4(S2(S1(2, ivec2(3, 4)), 1.5, 6).a.v, S1(-1, ivec2(0)).f, 0.0);\n"},
};

class JudgedConversions : public codegen_test::CompilerTest,
                          public ::testing::WithParamInterface<JudgedCase> {};

TEST_P(JudgedConversions, InterpreterAgreesWithLavapipe) {
    const JudgedCase &c = GetParam();
    const std::string source =
        std::string("#version 430\nlayout(local_size_x = 1) in;\n"
                    "layout(std430, binding = 0) buffer Data { vec4 c[4]; vec4 o[8]; } d;\n") +
        c.declarations + "void main() {\n" + c.body + "}\n";
    constexpr uint32_t kWords = 48, kOut = 16;
    std::vector<uint32_t> data(kWords, 0);
    const float in[4] = {1.75f, -0.625f, 0.5f, 2.0f};
    for (uint32_t i = 0; i < 4; ++i)
        data[i] = tscInterpWord(in[i]);
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    const std::vector<uint32_t> spirv = CompileSpirv(source, &log);
    ASSERT_FALSE(spirv.empty()) << log << source;
    std::vector<uint32_t> theirs = data;
    std::string error;
    ASSERT_TRUE(lavapipe::SharedRunner().Run(spirv, &theirs, &error)) << error;

    ASSERT_EQ(qxSetClientApiVersion(7), 0);
    const codegen_test::ShaderPtr shader = codegen_test::CompileCompute(source, &log);
    ASSERT_NE(shader, nullptr) << log << source;
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const int32_t address = codegen_test::SymbolIndex(shader.get(), true, "#Data$address");
    ASSERT_GE(address, 0);
    st->uniforms[address][0][0] = 0;
    std::vector<uint32_t> ours = data;
    st->memory = ours.data();
    st->memoryWords = kWords;
    ASSERT_EQ(tscInterpRun(shader.get(), st.get(), 10000), 0) << "fault at " << st->faultCode;
    for (uint32_t i = kOut; i < kWords; ++i)
        EXPECT_EQ(ours[i], theirs[i]) << "o[" << (i - kOut) / 4 << "]."
                                      << "xyzw"[i % 4] << ": ours " << tscInterpFloat(ours[i])
                                      << ", lavapipe " << tscInterpFloat(theirs[i]);
}

INSTANTIATE_TEST_SUITE_P(Shaders, JudgedConversions, ::testing::ValuesIn(kJudgedCases),
                         [](const ::testing::TestParamInfo<JudgedCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
