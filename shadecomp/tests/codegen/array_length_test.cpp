// length() of run-time sized storage-block arrays, by value: lavapipe runs
// glslangValidator's module over a buffer of a given size; our compile runs
// in the reference interpreter with the element count that the driver puts
// beside the block's address (the address uniform's y), and the words left
// in memory must be the same. The count is used as a value, an index and a
// loop bound, for arrays of scalars, vectors and structs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "lavapipe_runner.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"

namespace {

using Words = std::vector<uint32_t>;

struct LengthCase {
    const char *name;
    const char *source;
    uint32_t words;       // buffer size in words
    uint32_t headerBytes; // offset of the run-time array
    uint32_t strideBytes; // its element stride
};

#define TLM_HEADER "#version 310 es\nlayout(local_size_x = 1) in;\n"

const LengthCase kLengthCases[] = {
    {"FloatsAsValueAndIndex",
     TLM_HEADER "layout(std430, binding = 0) buffer D { int n; float o[]; } d;\n"
                "void main() {\n"
                "    d.n = d.o.length() * 3 - 1;\n"
                "    d.o[d.o.length() - 1] = float(d.o.length()) + 0.5;\n}\n",
     9, 4, 4},
    {"Vec4sAsLoopBound",
     TLM_HEADER "layout(std430, binding = 0) buffer D { ivec2 n; vec4 o[]; } d;\n"
                "void main() {\n"
                "    for (int i = 0; i < d.o.length(); ++i) d.o[i] = vec4(float(i));\n"
                "    d.n = ivec2(d.o.length(), -d.o.length());\n}\n",
     4 + 4 * 5, 16, 16},
    {"Structs",
     TLM_HEADER "struct S { float a; vec2 b; };\n"
                "layout(std430, binding = 0) buffer D { int n; S o[]; } d;\n"
                "void main() {\n"
                "    d.n = d.o.length();\n"
                "    d.o[d.o.length() - 1].b = vec2(float(d.o.length()), 2.0);\n}\n",
     2 + 4 * 3, 8, 16},
    {"EmptyArray",
     TLM_HEADER "layout(std430, binding = 0) buffer D { int n; int pad[3]; uint o[]; } d;\n"
                "void main() { d.n = d.o.length() + 7; }\n",
     4, 16, 4},
};

#undef TLM_HEADER

Words Filled(uint32_t words) {
    Words w(words);
    for (uint32_t i = 0; i < words; ++i)
        w[i] = 0x40000000u + i;
    return w;
}

class ArrayLength : public codegen_test::CompilerTest,
                    public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ArrayLength, InterpreterLeavesTheWordsLavapipeLeaves) {
    const LengthCase &k = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    const std::vector<uint32_t> spirv = CompileSpirv(k.source, &log);
    ASSERT_FALSE(spirv.empty()) << log << k.source;
    Words judged = Filled(k.words);
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    std::string error;
    ASSERT_TRUE(runner.Run(spirv, &judged, &error)) << error;

    const codegen_test::ShaderPtr shader = codegen_test::CompileCompute(k.source, &log);
    ASSERT_NE(shader, nullptr) << log << k.source;
    const int32_t address = codegen_test::SymbolIndex(shader.get(), true, "#D$address");
    ASSERT_GE(address, 0);
    Words memory = Filled(k.words);
    memory.resize(k.words + 4, 0xCDCDCDCDu);
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    st->memory = memory.data();
    st->memoryWords = (uint32_t)memory.size();
    st->uniforms[address][0][0] = 0;
    st->uniforms[address][0][1] = (k.words * 4 - k.headerBytes) / k.strideBytes;
    ASSERT_EQ(tscInterpRun(shader.get(), st.get(), 10000), 0) << "fault at " << st->faultCode;
    for (uint32_t w = 0; w < k.words; ++w)
        EXPECT_EQ(memory[w], judged[w]) << "word " << w;
    EXPECT_EQ(memory[k.words], 0xCDCDCDCDu) << "written past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Arrays, ArrayLength, ::testing::ValuesIn(kLengthCases),
                         codegen_test::CaseName<LengthCase>);

} // namespace
