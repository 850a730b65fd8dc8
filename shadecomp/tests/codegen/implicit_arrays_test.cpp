// Desktop arrays declared without a size (float a[];) take the size of the
// largest constant subscript used: each element keeps its own value. The
// shader runs in the reference interpreter and its output is compared with
// the values written; glslangValidator judges the shader valid.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace {

class ImplicitArrays : public codegen_test::CompilerTest {
  protected:
    void SetUp() override {
        codegen_test::CompilerTest::SetUp();
        ASSERT_EQ(qxSetClientApiVersion(7), 0);
    }
    // Compiles the vertex shader source, which has a three-element varying
    // v, runs it on the interpreter and checks the position it writes; the
    // shader must also be one glslang accepts.
    void ExpectPosition(const std::string &source, const std::array<float, 4> &want) {
        std::string log;
        codegen_test::ShaderPtr shader = codegen_test::CompileShader(1, source, &log);
        ASSERT_NE(shader, nullptr) << log;
        EXPECT_EQ(log.find("out of bound"), std::string::npos) << log;
        const int32_t v = codegen_test::OutputIndex(shader.get(), "v");
        ASSERT_GE(v, 0);
        EXPECT_EQ(shader->outputs[v].arrayLength, 3u);
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        ASSERT_EQ(tscInterpRun(shader.get(), st.get(), 10000), 0) << "fault at " << st->faultCode;
        const int32_t position = codegen_test::OutputIndex(shader.get(), "gl_Position");
        ASSERT_GE(position, 0);
        uint32_t words[4] = {0, 0, 0, 0};
        ASSERT_EQ(tscInterpOutput(shader.get(), st.get(), (uint32_t)position, 0, words), 0);
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(tscInterpFloat(words[c]), want[c]) << c;
        ASSERT_TRUE(GlslangValidatorFound());
        std::string judged;
        EXPECT_EQ(JudgeGlslang(source, "vert", &judged), 0) << judged;
    }
};

TEST_F(ImplicitArrays, ElementsKeepTheirOwnValues) {
    const std::string source = "#version 120\nfloat a[];\nvarying float v[];\n"
                               "void main() { a[3] = 3.0; a[1] = 1.0; v[2] = 5.0; v[0] = 7.0;\n"
                               "  gl_Position = vec4(a[3], a[1], v[2], v[0]); }\n";
    ExpectPosition(source, {3.0f, 1.0f, 5.0f, 7.0f});
}

// Declared again with a size after constant subscripts have grown it, the
// array keeps the elements written before and takes the new size: a loop
// index reaches every element and length() gives the declared size.
TEST_F(ImplicitArrays, RedeclaredSizeKeepsEarlierElements) {
    const std::string source = "#version 120\nfloat a[];\nvarying float v[];\n"
                               "void f() { a[1] = 1.0; v[0] = 7.0; }\n"
                               "float a[4];\nvarying float v[3];\n"
                               "void main() { f(); for (int i = 2; i < 4; ++i) a[i] = float(i) * "
                               "10.0;\n  v[2] = 5.0; v[1] = 6.0;\n"
                               "  gl_Position = vec4(a[1], a[3], a[2], float(a.length())); }\n";
    ExpectPosition(source, {1.0f, 30.0f, 20.0f, 4.0f});
}

} // namespace
