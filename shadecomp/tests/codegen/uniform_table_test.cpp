// The uniform records of a program are sized once, from the object count,
// before any code: names and held operands point into them, so a uniform
// made later in the compile (during an expression) must have been counted.
// Each case uses its hidden or extra uniforms in the middle of expressions
// that hold other uniforms' operands; a record table that moved under them
// is a use after free (the address-sanitizer build reports it), and a table
// grown past its counted size has more room than uniforms.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "compute_compile.h"
#include "tsc.h"

namespace {

struct TableCase {
    const char *name;
    uint32_t kind; // 2 fragment, 3 compute
    const char *source;
};

// Twelve float uniforms read around the construct under test.
#define TLM_UNIFORMS "uniform float u0, u1, u2, u3, u4, u5, u6, u7, u8, u9, u10, u11;\n"
#define TLM_SUM "(u0 + u1 + u2 + u3 + u4 + u5 + u6 + u7 + u8 + u9 + u10 + u11)"

const TableCase kTableCases[] = {
    {"UniformStruct", 3,
     "#version 310 es\nlayout(local_size_x = 1) in;\n" TLM_UNIFORMS
     "struct S { float a; vec2 b; float c[3]; };\nuniform S st;\n"
     "layout(std430, binding = 1) buffer D { float o[]; } d;\n"
     "void main() {\n"
     "    d.o[0] = u0 * (st.a + st.b.y + st.c[2]) + " TLM_SUM ";\n}\n"},
    {"UniformStructArray", 3,
     "#version 310 es\nlayout(local_size_x = 1) in;\n" TLM_UNIFORMS
     "struct S { float a; vec3 b; };\nuniform S st[3];\n"
     "layout(std430, binding = 1) buffer D { float o[]; } d;\n"
     "void main() {\n"
     "    d.o[0] = u0 * (st[1].a + st[2].b.z) + " TLM_SUM ";\n}\n"},
    {"DepthRange", 2,
     "#version 310 es\nprecision highp float;\n" TLM_UNIFORMS "out vec4 o;\n"
     "void main() {\n"
     "    o = vec4(u0 * gl_DepthRange.near + gl_DepthRange.diff + " TLM_SUM ");\n}\n"},
    {"SamplerLookups", 2,
     "#version 310 es\nprecision highp float;\n" TLM_UNIFORMS
     "uniform highp sampler2D s;\nin vec4 p;\nout vec4 o;\n"
     "void main() {\n"
     "    o = u0 * texelFetch(s, ivec2(p.xy), 0) + textureLodOffset(s, p.xy, u1, ivec2(1, 0))"
     " + vec4(float(textureSize(s, 0).x) + " TLM_SUM ");\n}\n"},
    {"UniformBlockArray", 3,
     "#version 310 es\nlayout(local_size_x = 1) in;\n" TLM_UNIFORMS
     "struct S { float a; vec2 b; };\n"
     "layout(std140, binding = 2) uniform B { S s; float f[2]; } b[2];\n"
     "layout(std430, binding = 1) buffer D { float o[]; } d;\n"
     "void main() {\n"
     "    d.o[0] = u0 * (b[1].s.b.y + b[0].f[1]) + " TLM_SUM ";\n}\n"},
    {"StorageBlockArray", 3,
     "#version 310 es\nlayout(local_size_x = 1) in;\n" TLM_UNIFORMS
     "layout(std430, binding = 1) buffer D { float x; float o[]; } d[2];\n"
     "void main() {\n"
     "    d[1].o[0] = u0 * d[0].x + " TLM_SUM ";\n}\n"},
    {"SharedAndCounters", 3,
     "#version 310 es\nlayout(local_size_x = 2) in;\n" TLM_UNIFORMS
     "layout(binding = 0, offset = 4) uniform atomic_uint c;\nshared float w[2];\n"
     "layout(std430, binding = 1) buffer D { float o[]; } d;\n"
     "void main() {\n"
     "    w[gl_LocalInvocationID.x] = u1;\n"
     "    d.o[0] = u0 * float(atomicCounterIncrement(c)) + w[0] + " TLM_SUM ";\n}\n"},
    {"SamplerArray", 2,
     "#version 310 es\nprecision highp float;\n" TLM_UNIFORMS
     "uniform highp sampler2D sa[2];\nin vec4 p;\nout vec4 o;\n"
     "void main() {\n"
     "    o = u0 * texelFetch(sa[1], ivec2(p.xy), 0) + textureOffset(sa[0], p.xy, ivec2(1))"
     " + vec4(" TLM_SUM ");\n}\n"},
};

#undef TLM_UNIFORMS
#undef TLM_SUM

class UniformTable : public codegen_test::CompilerTest,
                     public ::testing::WithParamInterface<TableCase> {};

TEST_P(UniformTable, IsSizedBeforeAnyCode) {
    const TableCase &c = GetParam();
    std::string log;
    const codegen_test::ShaderPtr shader = codegen_test::CompileShader(c.kind, c.source, &log);
    ASSERT_NE(shader, nullptr) << log << c.source;
    // A grown table has half as much room again as it had (at least six
    // records past twelve uniforms); one sized from the count has room only
    // for the few counted symbols a compile may not make.
    ASSERT_GE(shader->uniformCount, 12u);
    EXPECT_LT(shader->uniformCapacity - shader->uniformCount, 4u) << c.source;
}

INSTANTIATE_TEST_SUITE_P(Cases, UniformTable, ::testing::ValuesIn(kTableCases),
                         codegen_test::CaseName<TableCase>);

} // namespace
