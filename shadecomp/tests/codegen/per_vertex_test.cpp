// Per-vertex arrays of geometry and tessellation shaders: inputs read one
// vertex at a time (user arrays, gl_in, arrays of input blocks, by constant
// and run-time vertex numbers, with columns and components), and the
// per-vertex outputs of a tessellation control shader written at
// gl_InvocationID and read back. Each shader runs in the reference
// interpreter over per-vertex inputs set by the test; its outputs are
// compared with values the test computes from the same inputs.
// glslangValidator judges that every shader is valid GLSL, and that the
// shaders this compiler rejects are invalid too.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "case_name.h"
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
namespace per_vertex_test {

namespace {

constexpr uint32_t kTessControl = 9, kTessEval = 10, kGeometry = 11;
constexpr uint32_t kApiGL = 7;

const char *Stage(uint32_t kind) {
    return kind == kGeometry ? "geom" : kind == kTessControl ? "tesc" : "tese";
}

// Input word: component c of register r of input symbol s at vertex v (a
// float that names its place, so a wrong place shows in the value).
float In(uint32_t v, uint32_t s, uint32_t r, uint32_t c) {
    return (float)(v * 1000 + s * 100 + r * 10 + c) + 0.5f;
}

// The run of one compiled shader: its object and the interpreter's state.
struct VertexRun {
    codegen_test::ShaderPtr shader{nullptr, qxSHADER_Destroy};
    std::unique_ptr<tscINTERP_STATE> st{new tscINTERP_STATE()};

    // Input `name`'s register r, component c, at vertex v, as the shader saw it.
    float Input(const char *name, uint32_t v, uint32_t r, uint32_t c) const {
        const int32_t s = codegen_test::SymbolIndex(shader.get(), false, name);
        EXPECT_GE(s, 0) << name;
        return In(v, (uint32_t)(s < 0 ? 0 : s), r, c);
    }
    // Output `name` (not per vertex), register 0, component c.
    float Output(const char *name, uint32_t c) const {
        const int32_t o = codegen_test::OutputIndex(shader.get(), name);
        EXPECT_GE(o, 0) << name;
        uint32_t words[4] = {0, 0, 0, 0};
        EXPECT_EQ(tscInterpOutput(shader.get(), st.get(), (uint32_t)(o < 0 ? 0 : o), 0, words), 0);
        return tscInterpFloat(words[c & 3]);
    }
    // Per-vertex output `name` at vertex v, register r, component c.
    float VertexOutput(const char *name, uint32_t v, uint32_t r, uint32_t c) const {
        const int32_t o = codegen_test::OutputIndex(shader.get(), name);
        EXPECT_GE(o, 0) << name;
        return tscInterpFloat(st->vertexOutputs[v][o < 0 ? 0 : o][r][c & 3]);
    }
    // Element e of a float array output `name` (each element an output of
    // its own, after the first), first component; at vertex v when per
    // vertex, else as the run left it.
    int32_t ElementOutput(const char *name, uint32_t e) const {
        const int32_t o = codegen_test::OutputIndex(shader.get(), name);
        EXPECT_GE(o, 0) << name;
        EXPECT_LT((uint32_t)o + e, shader->outputCount) << name << "[" << e << "]";
        return o < 0 ? 0 : o + (int32_t)e;
    }
    float Element(const char *name, uint32_t e) const {
        uint32_t words[4] = {0, 0, 0, 0};
        EXPECT_EQ(
            tscInterpOutput(shader.get(), st.get(), (uint32_t)ElementOutput(name, e), 0, words), 0);
        return tscInterpFloat(words[0]);
    }
    float VertexElement(const char *name, uint32_t v, uint32_t e) const {
        return tscInterpFloat(st->vertexOutputs[v][ElementOutput(name, e)][0][0]);
    }
};

// Compiles source as a shader of kind and runs it with every per-vertex
// input filled by In() and the plain inputs (gl_InvocationID, gl_TessCoord)
// by `plain`.
void CompileAndRun(uint32_t kind, const std::string &source,
                   const std::function<void(const qxSHADER *, tscINTERP_STATE *)> &plain,
                   VertexRun *run) {
    std::string text;
    run->shader = codegen_test::CompileShader(kind, source, &text);
    ASSERT_NE(run->shader, nullptr) << text << source;
    qxSHADER *shader = run->shader.get();
    for (uint32_t v = 0; v < tscINTERP_VERTICES; ++v)
        for (uint32_t s = 0; s < tscINTERP_SYMBOLS; ++s)
            for (uint32_t r = 0; r < tscINTERP_SYMBOL_REGS; ++r)
                for (uint32_t c = 0; c < 4; ++c)
                    run->st->vertexInputs[v][s][r][c] = tscInterpWord(In(v, s, r, c));
    if (plain)
        plain(shader, run->st.get());
    ASSERT_EQ(tscInterpRun(shader, run->st.get(), 10000), 0)
        << "fault at " << run->st->faultCode << "\n"
        << source;
}

// Sets the first component of plain input `name` (an int or a float word).
void SetInput(const qxSHADER *s, tscINTERP_STATE *st, const char *name, uint32_t word) {
    const int32_t i = codegen_test::SymbolIndex(s, false, name);
    ASSERT_GE(i, 0) << name;
    st->attributes[i][0][0] = word;
}

struct Case {
    const char *name;
    uint32_t kind;
    const char *source;
    // plain inputs; the vertex numbers the shader reads at run time come from
    // here
    std::function<void(const qxSHADER *, tscINTERP_STATE *)> plain;
    // compares the outputs with the values expected from the inputs
    std::function<void(const VertexRun &)> check;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class PerVertex : public codegen_test::CompilerTest, public ::testing::WithParamInterface<Case> {};

const char kGeomHead[] = "#version 320 es\nlayout(triangles) in;\n"
                         "layout(points, max_vertices = 1) out;\n";
const char kTescHead[] = "#version 320 es\nlayout(vertices = 3) out;\n";
const char kTeseHead[] = "#version 320 es\nlayout(triangles) in;\n";

// A case whose source names its own version (desktop GLSL) is compiled
// for the desktop client API.
bool Desktop(const Case &c) {
    return std::strncmp(c.source, "#version", 8) == 0;
}

std::string Source(const Case &c) {
    if (Desktop(c))
        return c.source;
    const char *head = c.kind == kGeometry      ? kGeomHead
                       : c.kind == kTessControl ? kTescHead
                                                : kTeseHead;
    return std::string(head) + c.source;
}

// gl_TessCoord.x as a run-time vertex number (the shaders convert it).
void TessCoord(const qxSHADER *s, tscINTERP_STATE *st, float x) {
    SetInput(s, st, "gl_TessCoord", tscInterpWord(x));
}

const Case kCases[] = {
    {"GeometryConstantVertices", kGeometry,
     "in vec4 v[];\nout vec4 o;\n"
     "void main() { o = v[1] + gl_in[2].gl_Position; }\n",
     nullptr,
     [](const VertexRun &r) {
         for (uint32_t c = 0; c < 4; ++c)
             EXPECT_EQ(r.Output("o", c),
                       r.Input("v", 1, 0, c) + r.Input("gl_PerVertex.gl_Position", 2, 0, c));
     }},
    {"GeometryComponentsAndSwizzles", kGeometry,
     "in vec4 v[];\nout vec4 o;\n"
     "void main() { o = vec4(v[2].wz, v[0][1], gl_in[1].gl_Position.y); }\n",
     nullptr,
     [](const VertexRun &r) {
         EXPECT_EQ(r.Output("o", 0), r.Input("v", 2, 0, 3));
         EXPECT_EQ(r.Output("o", 1), r.Input("v", 2, 0, 2));
         EXPECT_EQ(r.Output("o", 2), r.Input("v", 0, 0, 1));
         EXPECT_EQ(r.Output("o", 3), r.Input("gl_PerVertex.gl_Position", 1, 0, 1));
     }},
    {"GeometryRunTimeVertexInALoop", kGeometry,
     "in vec3 v[];\nout vec4 o;\n"
     "void main() { vec3 s = vec3(0.0);\n"
     "  for (int i = 0; i < 3; ++i) s += v[i] * float(i + 1);\n"
     "  o = vec4(s, 1.0); }\n",
     nullptr,
     [](const VertexRun &r) {
         for (uint32_t c = 0; c < 3; ++c) {
             float s = 0.0f;
             for (uint32_t i = 0; i < 3; ++i)
                 s += r.Input("v", i, 0, c) * (float)(i + 1);
             EXPECT_EQ(r.Output("o", c), s);
         }
     }},
    {"TessEvalBlockArrayMembers", kTessEval,
     "in Data { vec3 c; mat2 m; float f[2]; } d[];\nout vec4 o;\n"
     "void main() { int i = int(gl_TessCoord.x);\n"
     "  o = vec4(d[2].c.zx, d[i].m[1]) + vec4(d[i + 1].f[i]);\n"
     "  gl_Position = o; }\n",
     [](const qxSHADER *s, tscINTERP_STATE *st) { TessCoord(s, st, 1.0f); },
     [](const VertexRun &r) {
         const float f = r.Input("Data.f", 2, 1, 0);
         EXPECT_EQ(r.Output("o", 0), r.Input("Data.c", 2, 0, 2) + f);
         EXPECT_EQ(r.Output("o", 1), r.Input("Data.c", 2, 0, 0) + f);
         EXPECT_EQ(r.Output("o", 2), r.Input("Data.m", 1, 1, 0) + f);
         EXPECT_EQ(r.Output("o", 3), r.Input("Data.m", 1, 1, 1) + f);
     }},
    {"TessEvalWholeMatrixAndRunTimeColumn", kTessEval,
     "in mat3 m[];\nout vec3 o;\n"
     "void main() { int i = int(gl_TessCoord.x);\n"
     "  o = m[i] * vec3(1.0, 2.0, 4.0) + m[0][i];\n"
     "  gl_Position = vec4(o, 1.0); }\n",
     [](const qxSHADER *s, tscINTERP_STATE *st) { TessCoord(s, st, 2.0f); },
     [](const VertexRun &r) {
         for (uint32_t c = 0; c < 3; ++c) {
             const float product = r.Input("m", 2, 0, c) * 1.0f + r.Input("m", 2, 1, c) * 2.0f +
                                   r.Input("m", 2, 2, c) * 4.0f;
             EXPECT_FLOAT_EQ(r.Output("o", c), product + r.Input("m", 0, 2, c));
         }
     }},
    {"TessControlOutputsAtInvocation", kTessControl,
     "in vec4 v[];\nout vec4 o[];\nout vec2 p[];\n"
     "void main() {\n"
     "  o[gl_InvocationID] = v[gl_InvocationID] * 2.0;\n"
     "  o[gl_InvocationID].y = -1.0;\n"
     "  p[gl_InvocationID].yx = o[gl_InvocationID].xw;\n"
     "  gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position;\n"
     "  gl_TessLevelOuter[0] = 1.0; }\n",
     [](const qxSHADER *s, tscINTERP_STATE *st) { SetInput(s, st, "gl_InvocationID", 2); },
     [](const VertexRun &r) {
         EXPECT_EQ(r.VertexOutput("o", 2, 0, 0), 2.0f * r.Input("v", 2, 0, 0));
         EXPECT_EQ(r.VertexOutput("o", 2, 0, 1), -1.0f);
         EXPECT_EQ(r.VertexOutput("o", 2, 0, 2), 2.0f * r.Input("v", 2, 0, 2));
         EXPECT_EQ(r.VertexOutput("o", 2, 0, 3), 2.0f * r.Input("v", 2, 0, 3));
         EXPECT_EQ(r.VertexOutput("p", 2, 0, 0), 2.0f * r.Input("v", 2, 0, 3));
         EXPECT_EQ(r.VertexOutput("p", 2, 0, 1), 2.0f * r.Input("v", 2, 0, 0));
         for (uint32_t c = 0; c < 4; ++c) {
             EXPECT_EQ(r.VertexOutput("gl_PerVertex.gl_Position", 2, 0, c),
                       r.Input("gl_PerVertex.gl_Position", 0, 0, c));
             // the other vertices are not written
             EXPECT_EQ(r.VertexOutput("o", 1, 0, c), 0.0f);
         }
     }},
    // gl_ClipDistance of desktop GLSL: read from gl_in[] at constant and
    // run-time vertices and elements, written to the outputs of geometry and
    // tessellation evaluation shaders and to gl_out[gl_InvocationID].
    {"GeometryClipDistanceInAndOut", kGeometry,
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_ClipDistance[0] = gl_in[2].gl_ClipDistance[1];\n"
     "  gl_ClipDistance[1] = gl_in[0].gl_ClipDistance[3] + gl_in[1].gl_Position.y;\n"
     "  gl_Position = vec4(0.0); }\n",
     nullptr,
     [](const VertexRun &r) {
         const char *in = "gl_PerVertex.gl_ClipDistance";
         EXPECT_EQ(r.Element("gl_ClipDistance", 0), r.Input(in, 2, 1, 0));
         EXPECT_EQ(r.Element("gl_ClipDistance", 1),
                   r.Input(in, 0, 3, 0) + r.Input("gl_PerVertex.gl_Position", 1, 0, 1));
     }},
    {"GeometryClipDistanceRunTimeElementOfRedeclaredBlocks", kGeometry,
     "#version 430\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "in gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[3]; } gl_in[];\n"
     "out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[3]; };\n"
     "void main() { int i = gl_PrimitiveIDIn; gl_Position = gl_in[0].gl_Position;\n"
     "  gl_ClipDistance[i] = gl_in[i].gl_ClipDistance[2 - i]; }\n",
     [](const qxSHADER *s, tscINTERP_STATE *st) { SetInput(s, st, "gl_PrimitiveIDIn", 1); },
     [](const VertexRun &r) {
         EXPECT_EQ(r.Element("gl_ClipDistance", 1),
                   r.Input("gl_PerVertex.gl_ClipDistance", 1, 1, 0));
         EXPECT_EQ(r.Element("gl_ClipDistance", 0), 0.0f);
         EXPECT_EQ(r.Element("gl_ClipDistance", 2), 0.0f);
     }},
    {"TessControlClipDistanceAtInvocation", kTessControl,
     "#version 400\nlayout(vertices = 3) out;\n"
     "void main() {\n"
     "  gl_out[gl_InvocationID].gl_ClipDistance[2] = gl_in[1].gl_ClipDistance[0] * 2.0;\n"
     "  gl_out[gl_InvocationID].gl_ClipDistance[0] = gl_in[gl_InvocationID].gl_ClipDistance[3];\n"
     "  gl_TessLevelOuter[0] = 1.0; }\n",
     [](const qxSHADER *s, tscINTERP_STATE *st) { SetInput(s, st, "gl_InvocationID", 2); },
     [](const VertexRun &r) {
         const char *name = "gl_PerVertex.gl_ClipDistance";
         EXPECT_EQ(r.VertexElement(name, 2, 2), 2.0f * r.Input(name, 1, 0, 0));
         EXPECT_EQ(r.VertexElement(name, 2, 0), r.Input(name, 2, 3, 0));
         // the other vertices are not written
         EXPECT_EQ(r.VertexElement(name, 1, 2), 0.0f);
     }},
    {"TessControlWholeClipDistanceOfRedeclaredBlocks", kTessControl,
     "#version 430\nlayout(vertices = 3) out;\n"
     "in gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[3]; } gl_in[];\n"
     "out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[3]; } gl_out[];\n"
     "void main() {\n"
     "  gl_out[gl_InvocationID].gl_ClipDistance = gl_in[2 - gl_InvocationID].gl_ClipDistance;\n"
     "  gl_TessLevelOuter[0] = 1.0; }\n",
     [](const qxSHADER *s, tscINTERP_STATE *st) { SetInput(s, st, "gl_InvocationID", 0); },
     [](const VertexRun &r) {
         const char *name = "gl_PerVertex.gl_ClipDistance";
         for (uint32_t e = 0; e < 3; ++e)
             EXPECT_EQ(r.VertexElement(name, 0, e), r.Input(name, 2, e, 0)) << e;
     }},
    {"TessEvalClipDistanceAtRunTimeVertex", kTessEval,
     "#version 400\nlayout(triangles) in;\n"
     "void main() { int i = int(gl_TessCoord.x);\n"
     "  gl_ClipDistance[1] = gl_in[i].gl_ClipDistance[2];\n"
     "  gl_ClipDistance[0] = gl_in[2].gl_ClipDistance[0]; gl_Position = vec4(0.0); }\n",
     [](const qxSHADER *s, tscINTERP_STATE *st) { TessCoord(s, st, 1.0f); },
     [](const VertexRun &r) {
         const char *in = "gl_PerVertex.gl_ClipDistance";
         EXPECT_EQ(r.Element("gl_ClipDistance", 1), r.Input(in, 1, 2, 0));
         EXPECT_EQ(r.Element("gl_ClipDistance", 0), r.Input(in, 2, 0, 0));
     }},
};

TEST_P(PerVertex, InterpreterOutputsEqualTheReference) {
    const Case &c = GetParam();
    if (Desktop(c)) {
        ASSERT_EQ(qxSetClientApiVersion(kApiGL), 0);
    }
    VertexRun run;
    ASSERT_NO_FATAL_FAILURE(CompileAndRun(c.kind, Source(c), c.plain, &run));
    c.check(run);
}

TEST_P(PerVertex, GlslangAcceptsTheShader) {
    const Case &c = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    EXPECT_EQ(JudgeGlslang(Source(c), Stage(c.kind), &judged), 0) << judged;
}

INSTANTIATE_TEST_SUITE_P(Shaders, PerVertex, ::testing::ValuesIn(kCases),
                         codegen_test::CaseName<Case>);

// Shaders both compilers reject: a constant vertex beyond the primitive (a
// per-vertex output written at another vertex than gl_InvocationID is in
// the subscript tests).
struct Rejected {
    const char *name;
    uint32_t kind;
    const char *source;
    const char *message;
};

void PrintTo(const Rejected &r, std::ostream *os) {
    *os << r.name;
}

class PerVertexRejected : public codegen_test::CompilerTest,
                          public ::testing::WithParamInterface<Rejected> {};

const Rejected kRejected[] = {
    {"VertexBeyondTriangle", kGeometry,
     "#version 320 es\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "in vec4 v[];\nout vec4 o;\nvoid main() { o = v[3]; }\n",
     "incorrect array index"},
};

TEST_P(PerVertexRejected, BothCompilersReject) {
    const Rejected &r = GetParam();
    const std::string source = r.source;
    std::string text;
    EXPECT_EQ(codegen_test::CompileShader(r.kind, source, &text), nullptr);
    EXPECT_NE(text.find(r.message), std::string::npos) << text;
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    EXPECT_NE(ParseGlslang(source, Stage(r.kind), &judged), 0) << judged;
}

INSTANTIATE_TEST_SUITE_P(Shaders, PerVertexRejected, ::testing::ValuesIn(kRejected),
                         codegen_test::CaseName<Rejected>);

} // namespace

} // namespace per_vertex_test
