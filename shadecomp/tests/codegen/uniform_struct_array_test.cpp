// A uniform array of structs indexed at run time: each field of each
// element is a uniform of its own ("s[1].b"), so the element the index
// chooses is read through a copy. Each uniform register holds words that
// name its place; the shader writes what it read into a storage buffer, and
// the words are compared with the uniforms the test's own indexing picks,
// for every index of the array and one beyond it (which reads element 0).
// glslangValidator judges that the shader is valid ES GLSL (plain uniforms
// have no Vulkan form for lavapipe).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace uniform_struct_array_test {

namespace {

const char kShader[] = "#version 310 es\n"
                       "layout(local_size_x = 1) in;\n"
                       "struct S { vec4 a; float b[2]; mat2 m; };\n"
                       "uniform S s[3];\n"
                       "layout(std430, binding = 0) buffer B { vec4 r[3]; int k; int j; };\n"
                       "void main() {\n"
                       "  r[0] = s[k].a;\n"
                       "  r[1] = vec4(s[k].b[j], s[2].b[j], s[k].m[j]);\n"
                       "  r[2] = s[k].m[1].yxyx;\n"
                       "}\n";

class UniformStructArray : public codegen_test::CompilerTest {};

// The float in component c of register reg of uniform "s[e].<field>".
float Word(uint32_t e, uint32_t field, uint32_t reg, uint32_t c) {
    return (float)(e * 100 + field * 10 + reg * 4 + c);
}

TEST_F(UniformStructArray, RunTimeIndexReadsTheChosenElement) {
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(JudgeGlslang(kShader, "comp", &judged), 0) << judged;

    const std::string source = kShader;
    std::string text;
    const codegen_test::ShaderPtr owner = codegen_test::CompileShader(3, source, &text);
    ASSERT_NE(owner, nullptr) << text;
    qxSHADER *shader = owner.get();
    const int32_t block = codegen_test::SymbolIndex(shader, true, "#B$address");
    ASSERT_GE(block, 0);
    const char *const fields[3] = {"a", "b", "m"};
    for (int32_t k = 0; k <= 3; ++k)
        for (int32_t j = 0; j < 2; ++j) {
            SCOPED_TRACE("k " + std::to_string(k) + ", j " + std::to_string(j));
            std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
            for (uint32_t e = 0; e < 3; ++e)
                for (uint32_t f = 0; f < 3; ++f) {
                    const std::string name = "s[" + std::to_string(e) + "]." + fields[f];
                    const int32_t u = codegen_test::SymbolIndex(shader, true, name.c_str());
                    ASSERT_GE(u, 0) << name;
                    for (uint32_t reg = 0; reg < 2; ++reg)
                        for (uint32_t c = 0; c < 4; ++c)
                            st->uniforms[u][reg][c] = tscInterpWord(Word(e, f, reg, c));
                }
            std::vector<uint32_t> memory(16, 0);
            memory[12] = (uint32_t)k;
            memory[13] = (uint32_t)j;
            st->uniforms[block][0][0] = 0;
            st->memory = memory.data();
            st->memoryWords = (uint32_t)memory.size();
            ASSERT_EQ(tscInterpRun(shader, st.get(), 10000), 0) << "fault at " << st->faultCode;
            const uint32_t e = k < 3 ? (uint32_t)k : 0; // beyond the array: element 0
            const float want[12] = {
                Word(e, 0, 0, 0),           Word(e, 0, 0, 1),           Word(e, 0, 0, 2),
                Word(e, 0, 0, 3),           Word(e, 1, (uint32_t)j, 0), Word(2, 1, (uint32_t)j, 0),
                Word(e, 2, (uint32_t)j, 0), Word(e, 2, (uint32_t)j, 1), Word(e, 2, 1, 1),
                Word(e, 2, 1, 0),           Word(e, 2, 1, 1),           Word(e, 2, 1, 0)};
            for (uint32_t w = 0; w < 12; ++w)
                EXPECT_EQ(tscInterpFloat(memory[w]), want[w]) << "word " << w;
        }
}

} // namespace

} // namespace uniform_struct_array_test
