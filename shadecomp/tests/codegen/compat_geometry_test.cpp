// The compatibility members of gl_in[] (gl_FrontColor, gl_BackColor, the
// secondary colours, gl_TexCoord[], gl_FogFragCoord, gl_ClipVertex) in
// desktop geometry and tessellation shaders of the compatibility profile.
// Each shader runs in the reference interpreter over per-vertex inputs set
// by the test, and its outputs are compared with values computed from the
// same inputs; glslangValidator judges every shader valid. The same reads in
// the core profile, where gl_in has no such members, are refused by both
// compilers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "case_name.h"
#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace compat_geometry_test {

namespace {

constexpr uint32_t kApiGL = 7;
constexpr uint32_t kTessControl = 9, kGeometry = 11;

const char *CompatStage(uint32_t kind) {
    return kind == kGeometry ? "geom" : "tesc";
}

// Input word: component c of register r of input symbol s at vertex v, a
// float that names its place, so a value read from the wrong place shows.
float In(uint32_t v, uint32_t s, uint32_t r, uint32_t c) {
    return (float)(v * 1000 + s * 100 + r * 10 + c) + 0.5f;
}

struct GeometryRun {
    codegen_test::ShaderPtr shader{nullptr, qxSHADER_Destroy};
    std::unique_ptr<tscINTERP_STATE> st{new tscINTERP_STATE()};

    // Member `name` of gl_in[v], register r, component c, as the shader saw it.
    float Input(const char *name, uint32_t v, uint32_t r, uint32_t c) const {
        const std::string symbol = std::string("gl_PerVertex.") + name;
        const int32_t s = codegen_test::SymbolIndex(shader.get(), false, symbol.c_str());
        EXPECT_GE(s, 0) << symbol;
        return In(v, (uint32_t)(s < 0 ? 0 : s), r, c);
    }
    float Output(const char *name, uint32_t c) const {
        const int32_t o = codegen_test::OutputIndex(shader.get(), name);
        EXPECT_GE(o, 0) << name;
        uint32_t words[4] = {0, 0, 0, 0};
        EXPECT_EQ(tscInterpOutput(shader.get(), st.get(), (uint32_t)(o < 0 ? 0 : o), 0, words), 0);
        return tscInterpFloat(words[c & 3]);
    }
    float VertexOutput(const char *name, uint32_t v, uint32_t c) const {
        return VertexElement(name, v, 0, c);
    }
    // Element e of per-vertex array output `name` (each element an output
    // of its own, after the first) at vertex v, component c.
    float VertexElement(const char *name, uint32_t v, uint32_t e, uint32_t c) const {
        const int32_t o = codegen_test::OutputIndex(shader.get(), name);
        EXPECT_GE(o, 0) << name;
        EXPECT_LT((uint32_t)o + e, shader->outputCount) << name << "[" << e << "]";
        const uint32_t at = o < 0 ? 0 : (uint32_t)o + e;
        return tscInterpFloat(st->vertexOutputs[v][at < shader->outputCount ? at : 0][0][c & 3]);
    }
};

// Sets the first component of plain input `name`.
void SetInput(const qxSHADER *s, tscINTERP_STATE *st, const char *name, uint32_t word) {
    const int32_t i = codegen_test::SymbolIndex(s, false, name);
    ASSERT_GE(i, 0) << name;
    st->attributes[i][0][0] = word;
}

struct Case {
    const char *name;
    uint32_t kind;
    const char *source;
    std::function<void(const qxSHADER *, tscINTERP_STATE *)> plain;
    std::function<void(const GeometryRun &)> check;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

const char kGeom150[] = "#version 150 compatibility\nlayout(triangles) in;\n"
                        "layout(points, max_vertices = 1) out;\n";

const Case kCases[] = {
    {"ColoursAtConstantVertices", kGeometry,
     "out vec4 f;\nout vec4 o;\n"
     "void main() { f = gl_in[1].gl_FrontColor;\n"
     "  o = gl_in[2].gl_BackColor + gl_in[0].gl_FrontSecondaryColor.wzyx\n"
     "    + gl_in[1].gl_BackSecondaryColor; }\n",
     nullptr,
     [](const GeometryRun &r) {
         for (uint32_t c = 0; c < 4; ++c) {
             EXPECT_EQ(r.Output("f", c), r.Input("gl_FrontColor", 1, 0, c));
             EXPECT_EQ(r.Output("o", c), r.Input("gl_BackColor", 2, 0, c) +
                                             r.Input("gl_FrontSecondaryColor", 0, 0, 3 - c) +
                                             r.Input("gl_BackSecondaryColor", 1, 0, c));
         }
     }},
    {"TexCoordElementsFogAndClipVertex", kGeometry,
     "out vec4 o;\nout vec4 p;\n"
     "void main() { o = gl_in[2].gl_TexCoord[3] + gl_in[0].gl_TexCoord[1];\n"
     "  p = gl_in[1].gl_ClipVertex * gl_in[2].gl_FogFragCoord; }\n",
     nullptr,
     [](const GeometryRun &r) {
         for (uint32_t c = 0; c < 4; ++c) {
             EXPECT_EQ(r.Output("o", c),
                       r.Input("gl_TexCoord", 2, 3, c) + r.Input("gl_TexCoord", 0, 1, c));
             EXPECT_EQ(r.Output("p", c),
                       r.Input("gl_ClipVertex", 1, 0, c) * r.Input("gl_FogFragCoord", 2, 0, 0));
         }
     }},
    {"RunTimeVertexNumber", kGeometry,
     "out vec4 o;\n"
     "void main() { o = gl_in[gl_PrimitiveIDIn].gl_FrontColor; }\n",
     [](const qxSHADER *s, tscINTERP_STATE *st) { SetInput(s, st, "gl_PrimitiveIDIn", 2); },
     [](const GeometryRun &r) {
         for (uint32_t c = 0; c < 4; ++c)
             EXPECT_EQ(r.Output("o", c), r.Input("gl_FrontColor", 2, 0, c));
     }},
    {"TessControlColourAtInvocation", kTessControl,
     "out vec4 o[];\n"
     "void main() { o[gl_InvocationID] = gl_in[gl_InvocationID].gl_BackColor;\n"
     "  gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position;\n"
     "  gl_TessLevelOuter[0] = 1.0; }\n",
     [](const qxSHADER *s, tscINTERP_STATE *st) { SetInput(s, st, "gl_InvocationID", 1); },
     [](const GeometryRun &r) {
         for (uint32_t c = 0; c < 4; ++c)
             EXPECT_EQ(r.VertexOutput("o", 1, c), r.Input("gl_BackColor", 1, 0, c));
     }},
    // The compatibility outputs of a control shader are members of gl_out[]:
    // written at the invocation's vertex only.
    {"TessControlCompatOutputsAtInvocation", kTessControl,
     "void main() { gl_out[gl_InvocationID].gl_FrontColor = gl_in[1].gl_BackColor;\n"
     "  gl_out[gl_InvocationID].gl_BackSecondaryColor = gl_in[0].gl_FrontColor.wzyx;\n"
     "  gl_out[gl_InvocationID].gl_TexCoord[2] = gl_in[2].gl_TexCoord[1];\n"
     "  gl_out[gl_InvocationID].gl_FogFragCoord = gl_in[0].gl_FogFragCoord * 2.0;\n"
     "  gl_out[gl_InvocationID].gl_ClipVertex = gl_in[gl_InvocationID].gl_ClipVertex;\n"
     "  gl_TessLevelOuter[0] = 1.0; }\n",
     [](const qxSHADER *s, tscINTERP_STATE *st) { SetInput(s, st, "gl_InvocationID", 2); },
     [](const GeometryRun &r) {
         const std::string out = "gl_PerVertex.";
         auto at = [&](const char *member, uint32_t v, uint32_t e, uint32_t c) {
             return r.VertexElement((out + member).c_str(), v, e, c);
         };
         for (uint32_t c = 0; c < 4; ++c) {
             EXPECT_EQ(at("gl_FrontColor", 2, 0, c), r.Input("gl_BackColor", 1, 0, c));
             EXPECT_EQ(at("gl_BackSecondaryColor", 2, 0, c), r.Input("gl_FrontColor", 0, 0, 3 - c));
             EXPECT_EQ(at("gl_TexCoord", 2, 2, c), r.Input("gl_TexCoord", 2, 1, c));
             EXPECT_EQ(at("gl_ClipVertex", 2, 0, c), r.Input("gl_ClipVertex", 2, 0, c));
             // the other vertices are not written
             EXPECT_EQ(at("gl_FrontColor", 1, 0, c), 0.0f);
             EXPECT_EQ(at("gl_TexCoord", 0, 2, c), 0.0f);
         }
         EXPECT_EQ(at("gl_FogFragCoord", 2, 0, 0), 2.0f * r.Input("gl_FogFragCoord", 0, 0, 0));
     }},
};

std::string Source(const Case &c) {
    if (c.kind == kGeometry)
        return std::string(kGeom150) + c.source;
    return std::string("#version 400 compatibility\nlayout(vertices = 3) out;\n") + c.source;
}

class CompatGeometry : public codegen_test::CompilerTest,
                       public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        codegen_test::CompilerTest::SetUp();
        ASSERT_EQ(qxSetClientApiVersion(kApiGL), 0);
    }
};

TEST_P(CompatGeometry, InterpreterOutputsEqualTheInputsRead) {
    const Case &c = GetParam();
    GeometryRun run;
    std::string log;
    const std::string source = Source(c);
    run.shader = codegen_test::CompileShader(c.kind, source, &log);
    ASSERT_NE(run.shader, nullptr) << log << source;
    for (uint32_t v = 0; v < tscINTERP_VERTICES; ++v)
        for (uint32_t s = 0; s < tscINTERP_SYMBOLS; ++s)
            for (uint32_t r = 0; r < tscINTERP_SYMBOL_REGS; ++r)
                for (uint32_t k = 0; k < 4; ++k)
                    run.st->vertexInputs[v][s][r][k] = tscInterpWord(In(v, s, r, k));
    if (c.plain)
        c.plain(run.shader.get(), run.st.get());
    ASSERT_EQ(tscInterpRun(run.shader.get(), run.st.get(), 10000), 0)
        << "fault at " << run.st->faultCode << "\n"
        << source;
    c.check(run);
}

TEST_P(CompatGeometry, GlslangAcceptsTheShader) {
    const Case &c = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    EXPECT_EQ(JudgeGlslang(Source(c), CompatStage(c.kind), &judged), 0) << judged;
}

// The core profile's gl_in has gl_Position, gl_PointSize and
// gl_ClipDistance only.
TEST_P(CompatGeometry, CoreProfileRefusesTheMembers) {
    const Case &c = GetParam();
    std::string source = Source(c);
    source.replace(source.find(" compatibility"), 14, " core");
    std::string log;
    EXPECT_EQ(codegen_test::CompileShader(c.kind, source, &log), nullptr);
    EXPECT_NE(log.find("unknown field: 'gl_"), std::string::npos) << log;
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    EXPECT_NE(ParseGlslang(source, CompatStage(c.kind), &judged), 0) << judged;
}

INSTANTIATE_TEST_SUITE_P(Shaders, CompatGeometry, ::testing::ValuesIn(kCases),
                         codegen_test::CaseName<Case>);

} // namespace

} // namespace compat_geometry_test
