// Symbols first used inside a function other than main: registering them
// grows the shader's uniform or output table, which moves it (the libTSC
// stand-in always moves a growing table). Every register, operand and slot
// must still reach the live record afterwards: the statically-used marks
// land on the symbols the code reads or writes, and the code, run by the
// reference interpreter, reads the uniform values set for those symbols
// and writes the outputs. A mark written through a stale pointer would go
// to the freed table and be missing here (and valgrind or ASan report the
// read of freed memory).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "compute_compile.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace symbol_growth_test {

namespace {

constexpr uint32_t kUniformUsed = 0x4000000, kOutputUsed = 0x10000;

struct Read {
    const char *uniform; // set to its value before the run
    float value[4];
};
struct Written {
    const char *output;
    float value[4];
};
struct Row {
    const char *name;
    uint32_t kind; // 1 vertex, 2 fragment
    uint32_t api;  // 4 OpenGL ES, 7 desktop OpenGL
    const char *source;
    std::vector<Read> reads;
    std::vector<Written> writes;
};

void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

const Row kRows[] = {
    {"BuiltInStructArrayInHelper",
     2,
     7,
     "#version 110\nvec4 f(){return gl_LightSource[0].ambient;}\n"
     "void main(){gl_FragColor=f();}\n",
     {{"gl_LightSource[0].ambient", {1, 2, 3, 4}}},
     {{"gl_FragColor", {1, 2, 3, 4}}}},
    {"TwoBuiltInStructArraysInNestedHelpers",
     2,
     7,
     "#version 110\nvec4 g(){return gl_FrontMaterial.specular;}\n"
     "vec4 f(){return g() + gl_LightSource[1].diffuse;}\n"
     "void main(){gl_FragColor=f();}\n",
     {{"gl_LightSource[1].diffuse", {1, 2, 3, 4}}, {"gl_FrontMaterial.specular", {10, 20, 30, 40}}},
     {{"gl_FragColor", {11, 22, 33, 44}}}},
    {"OutputBlockFirstWrittenInHelper",
     1,
     4,
     "#version 310 es\nout Block { vec4 color; vec4 extra; } outb;\nout vec4 plain;\n"
     "void helper(){ outb.color = vec4(1.0); outb.extra = vec4(0.5); plain = vec4(2.0); }\n"
     "void main(){ helper(); gl_Position = vec4(3.0); }\n",
     {},
     {{"Block.color", {1, 1, 1, 1}},
      {"Block.extra", {0.5f, 0.5f, 0.5f, 0.5f}},
      {"plain", {2, 2, 2, 2}},
      {"gl_Position", {3, 3, 3, 3}}}},
    {"OutputBlockAndUniformInHelper",
     1,
     4,
     "#version 310 es\nuniform vec4 u;\nout Block { vec4 color; } outb;\n"
     "void helper(vec4 v){ outb.color = v + u; }\n"
     "void main(){ gl_Position = u; helper(vec4(1.0)); }\n",
     {{"u", {1, 2, 3, 4}}},
     {{"Block.color", {2, 3, 4, 5}}, {"gl_Position", {1, 2, 3, 4}}}},
    {"BuiltInStructArrayInVertexHelper",
     1,
     7,
     "#version 120\nvec4 f(int i){return gl_LightSource[0].position * float(i);}\n"
     "void main(){gl_Position=f(2); gl_FrontColor=gl_LightSource[0].ambient;}\n",
     {{"gl_LightSource[0].position", {1, 2, 3, 4}}, {"gl_LightSource[0].ambient", {5, 6, 7, 8}}},
     {{"gl_Position", {2, 4, 6, 8}}, {"gl_FrontColor", {5, 6, 7, 8}}}},
};

class SymbolGrowth : public codegen_test::CompilerTest,
                     public ::testing::WithParamInterface<Row> {};

TEST_P(SymbolGrowth, SymbolsFirstUsedInHelpersAreMarkedAndRead) {
    const Row &row = GetParam();
    qxSetClientApiVersion(row.api);
    std::string log;
    const codegen_test::ShaderPtr owner = codegen_test::CompileShader(row.kind, row.source, &log);
    ASSERT_NE(owner, nullptr) << log;
    const qxSHADER *s = owner.get();
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    for (const Read &r : row.reads) {
        const int32_t u = codegen_test::SymbolIndex(s, true, r.uniform);
        ASSERT_GE(u, 0) << r.uniform;
        ASSERT_LT(u, tscINTERP_SYMBOLS) << r.uniform;
        EXPECT_NE(s->uniforms[u].flags & kUniformUsed, 0u) << r.uniform;
        for (int c = 0; c < 4; ++c)
            st->uniforms[u][0][c] = tscInterpWord(r.value[c]);
    }
    ASSERT_EQ(tscInterpRun(s, st.get(), 10000), 0) << "fault at " << st->faultCode;
    for (const Written &w : row.writes) {
        const int32_t o = codegen_test::OutputIndex(s, w.output);
        ASSERT_GE(o, 0) << w.output;
        EXPECT_NE(s->outputs[o].flags & kOutputUsed, 0u) << w.output;
        uint32_t words[4] = {};
        ASSERT_EQ(tscInterpOutput(s, st.get(), (uint32_t)o, 0, words), 0);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(w.value[c], tscInterpFloat(words[c])) << w.output << " component " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SymbolGrowth, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

} // namespace symbol_growth_test
