// Arrays of output blocks written (and read back) at run-time indices in
// every stage that has them: vertex, tessellation evaluation, geometry and
// the per-patch outputs of a tessellation control shader. Each element's
// members are outputs of their own ("Blk[1].a"), in temporaries laid out
// element after element, so the index chooses the element's registers.
// Each body runs in the reference interpreter in each stage and its outputs
// are compared with values computed here by the same statements in C++;
// glslangValidator judges every shader, and the same body, wrapped as a
// compute shader over a local array of structs, runs on lavapipe and must
// give the same words (lavapipe judges the C++ reference); lavapipe also
// draws with the body in a vertex shader, and the output block array its
// fragments receive must equal our vertex shader's outputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "lavapipe_runner.h"
#include "shader_symbols.h"
#include "tsc_interp.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace output_block_array_test {

namespace {

constexpr int kElements = 3;

// The block as C++ sees it: a, b, m (columns), c[2].
struct Blk {
    float a[4];
    float b;
    float m[2][2];
    float c[2][3];
};

// What the body reads: p (a vec4 uniform), and the run-time indices k, j.
struct Inputs {
    float p[4];
    int k, j;
};

const char kBlock[] = "{ vec4 a; float b; mat2 m; vec3 c[2]; }";

// Every element starts with values of its own, written at constant
// indices (outputs start undefined); none is a zero, whose sign a judge's
// varyings need not keep.
std::string Prelude() {
    std::string s;
    for (int e = 0; e < kElements; ++e) {
        const std::string at = "blk[" + std::to_string(e) + "]", v = std::to_string(e + 1) + ".0";
        s += "  " + at + ".a = vec4(" + v + ", " + v + " + 0.25, " + v + " + 0.5, -" + v + ");\n";
        s += "  " + at + ".b = -" + v + " - 0.75;\n";
        s += "  " + at + ".m = mat2(" + v + " + 2.0);\n";
        s += "  " + at + ".c[0] = vec3(" + v + " * 10.0);\n";
        s += "  " + at + ".c[1] = vec3(" + v + " * -10.0, 1.0, 2.0);\n";
    }
    return s;
}

void PreludeReference(Blk blk[kElements]) {
    for (int e = 0; e < kElements; ++e) {
        const float v = (float)(e + 1);
        Blk &b = blk[e];
        b = Blk{{v, v + 0.25f, v + 0.5f, -v},
                -v - 0.75f,
                {{v + 2.0f, 0.0f}, {0.0f, v + 2.0f}},
                {{v * 10.0f, v * 10.0f, v * 10.0f}, {v * -10.0f, 1.0f, 2.0f}}};
    }
}

struct Case {
    const char *name;
    const char *body; // statements on blk, p, k and j
    std::function<void(const Inputs &, Blk blk[kElements])> reference;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

const Case kCases[] = {
    {"WholeMembers",
     "  blk[k].a = p;\n  blk[k].b = p.w;\n  blk[k].m = mat2(p);\n  blk[k].c[1] = p.zyx;\n",
     [](const Inputs &in, Blk blk[kElements]) {
         Blk &b = blk[in.k];
         for (int c = 0; c < 4; ++c)
             b.a[c] = in.p[c];
         b.b = in.p[3];
         b.m[0][0] = in.p[0];
         b.m[0][1] = in.p[1];
         b.m[1][0] = in.p[2];
         b.m[1][1] = in.p[3];
         for (int c = 0; c < 3; ++c)
             b.c[1][c] = in.p[2 - c];
     }},
    {"ComponentsAndSwizzles",
     "  blk[k].a.y = p.x;\n  blk[k].a.wz = p.xy;\n  blk[k].m[1].x = p.z;\n"
     "  blk[k].c[0].z = p.w;\n",
     [](const Inputs &in, Blk blk[kElements]) {
         Blk &b = blk[in.k];
         b.a[1] = in.p[0];
         b.a[3] = in.p[0];
         b.a[2] = in.p[1];
         b.m[1][0] = in.p[2];
         b.c[0][2] = in.p[3];
     }},
    {"RunTimeMemberIndices",
     "  blk[k].c[j] = p.xyz;\n  blk[k].m[j] = p.wz;\n  blk[k].a[j + 1] = 7.5;\n",
     [](const Inputs &in, Blk blk[kElements]) {
         Blk &b = blk[in.k];
         for (int c = 0; c < 3; ++c)
             b.c[in.j][c] = in.p[c];
         b.m[in.j][0] = in.p[3];
         b.m[in.j][1] = in.p[2];
         b.a[in.j + 1] = 7.5f;
     }},
    {"ReadBackAndModify",
     "  blk[k].a += p;\n  blk[k].b *= 3.0;\n  blk[j].a = blk[k].a - blk[j].a;\n"
     "  blk[k].b++;\n  blk[j].c[0] = blk[k].c[1] + blk[j].m[1].yyx;\n",
     [](const Inputs &in, Blk blk[kElements]) {
         Blk &bk = blk[in.k];
         for (int c = 0; c < 4; ++c)
             bk.a[c] += in.p[c];
         bk.b *= 3.0f;
         for (int c = 0; c < 4; ++c)
             blk[in.j].a[c] = blk[in.k].a[c] - blk[in.j].a[c];
         blk[in.k].b += 1.0f;
         const float y = blk[in.j].m[1][1], x = blk[in.j].m[1][0];
         const float add[3] = {y, y, x};
         for (int c = 0; c < 3; ++c)
             blk[in.j].c[0][c] = blk[in.k].c[1][c] + add[c];
     }},
    {"IndexExpressionsAndLoops",
     "  for (int i = 0; i < 3; ++i) blk[(i + k) % 3].b = float(i) + p.y;\n"
     "  blk[2 - j].a = vec4(blk[k].b);\n"
     "  for (int i = 0; i < j; ++i) blk[i].c[1].y += 0.5;\n",
     [](const Inputs &in, Blk blk[kElements]) {
         for (int i = 0; i < 3; ++i)
             blk[(i + in.k) % 3].b = (float)i + in.p[1];
         for (float &c : blk[2 - in.j].a)
             c = blk[in.k].b;
         for (int i = 0; i < in.j; ++i)
             blk[i].c[1][1] += 0.5f;
     }},
};

constexpr uint32_t kVertex = 1, kTessControl = 9, kTessEval = 10, kGeometry = 11;

struct Stage {
    uint32_t kind;
    const char *glslang; // glslangValidator's stage name
    const char *head;    // layouts and the block's qualifier
};

const Stage kStages[] = {
    {kVertex, "vert", "out Blk"},
    {kTessEval, "tese", "layout(triangles) in;\nout Blk"},
    {kGeometry, "geom", "layout(points) in;\nlayout(points, max_vertices = 1) out;\nout Blk"},
    {kTessControl, "tesc", "layout(vertices = 3) out;\npatch out Blk"},
};

std::string StageSource(const Stage &stage, const Case &c) {
    return std::string("#version 320 es\n") + stage.head + " " + kBlock +
           " blk[3];\nuniform vec4 p;\nuniform int k;\nuniform int j;\nvoid main() {\n" +
           Prelude() + c.body + "}\n";
}

// The body over a local array of structs, its inputs and results in a
// storage buffer (std430): p at word 0, k and j at words 4 and 5, then five
// vec4 a element from word 8: a, (b, 0, 0, 0), (m[0], m[1]), (c[0], 0),
// (c[1], 0).
std::string ComputeSource(const Case &c) {
    return std::string("#version 310 es\nlayout(local_size_x = 1) in;\nstruct Blk ") + kBlock +
           ";\nlayout(std430, binding = 0) buffer Data { vec4 inP; int inK; int inJ; "
           "vec4 res[15]; };\nvoid main() {\n  vec4 p = inP;\n  int k = inK;\n  int j = inJ;\n"
           "  Blk blk[3];\n" +
           Prelude() + c.body +
           "  for (int e = 0; e < 3; ++e) {\n    res[e * 5] = blk[e].a;\n"
           "    res[e * 5 + 1] = vec4(blk[e].b, 0.0, 0.0, 0.0);\n"
           "    res[e * 5 + 2] = vec4(blk[e].m[0], blk[e].m[1]);\n"
           "    res[e * 5 + 3] = vec4(blk[e].c[0], 0.0);\n"
           "    res[e * 5 + 4] = vec4(blk[e].c[1], 0.0);\n  }\n}\n";
}

constexpr uint32_t kResultWord = 8, kDataWords = kResultWord + 15 * 4;

// The result words of blk in the compute layout.
std::vector<uint32_t> ResultWords(const Blk blk[kElements]) {
    std::vector<uint32_t> words(15 * 4, 0);
    for (int e = 0; e < kElements; ++e) {
        uint32_t *w = &words[(size_t)e * 20];
        for (int c = 0; c < 4; ++c)
            w[c] = tscInterpWord(blk[e].a[c]);
        w[4] = tscInterpWord(blk[e].b);
        for (int c = 0; c < 4; ++c)
            w[8 + c] = tscInterpWord(blk[e].m[c / 2][c % 2]);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                w[12 + 4 * r + c] = tscInterpWord(blk[e].c[r][c]);
    }
    return words;
}

const Inputs kInputs[] = {
    {{1.5f, -2.25f, 3.0f, 4.75f}, 0, 1},
    {{-0.5f, 8.0f, 0.125f, -6.0f}, 2, 0},
    {{2.0f, 0.75f, -1.25f, 16.0f}, 1, 1},
};

std::vector<uint32_t> Expected(const Case &c, const Inputs &in) {
    Blk blk[kElements];
    PreludeReference(blk);
    c.reference(in, blk);
    return ResultWords(blk);
}

class OutputBlockArrays : public codegen_test::CompilerTest,
                          public ::testing::WithParamInterface<Case> {};

void ExpectWords(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want,
                 const char *who) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t w = 0; w < got.size(); ++w)
        EXPECT_EQ(got[w], want[w])
            << who << ": element " << w / 20 << ", word " << w % 20 << " is "
            << tscInterpFloat(got[w]) << ", expected " << tscInterpFloat(want[w]);
}

// The interpreter's outputs of a run, in the compute layout.
void OutputWords(const qxSHADER *shader, const tscINTERP_STATE *st, std::vector<uint32_t> *out) {
    out->assign(15 * 4, 0);
    for (int e = 0; e < kElements; ++e) {
        const std::string element = "Blk[" + std::to_string(e) + "].";
        struct Member {
            const char *name;
            uint32_t reg, word, components;
        };
        const Member members[] = {{"a", 0, 0, 4},  {"b", 0, 4, 1},  {"m", 0, 8, 2},
                                  {"m", 1, 10, 2}, {"c", 0, 12, 3}, {"c", 1, 16, 3}};
        for (const Member &m : members) {
            const std::string name = element + m.name;
            const int32_t o = codegen_test::OutputIndex(shader, name.c_str());
            ASSERT_GE(o, 0) << name;
            uint32_t words[4];
            ASSERT_EQ(tscInterpOutput(shader, st, (uint32_t)o, m.reg, words), 0) << name;
            for (uint32_t c = 0; c < m.components; ++c)
                (*out)[(size_t)e * 20 + m.word + c] = words[c];
        }
    }
}

// Runs our compiled shader on inputs (uniforms p, k and j where the body
// reads j) and gives its outputs in the compute layout.
void RunOurs(const qxSHADER *shader, const Inputs &in, std::vector<uint32_t> *got) {
    const int32_t p = codegen_test::SymbolIndex(shader, true, "p"),
                  k = codegen_test::SymbolIndex(shader, true, "k"),
                  j = codegen_test::SymbolIndex(shader, true, "j");
    ASSERT_TRUE(p >= 0 && k >= 0);
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    for (int i = 0; i < 4; ++i)
        st->uniforms[p][0][i] = tscInterpWord(in.p[i]);
    st->uniforms[k][0][0] = (uint32_t)in.k;
    if (j >= 0)
        st->uniforms[j][0][0] = (uint32_t)in.j;
    ASSERT_EQ(tscInterpRun(shader, st.get(), 10000), 0) << "fault at " << st->faultCode;
    ASSERT_NO_FATAL_FAILURE(OutputWords(shader, st.get(), got));
}

TEST_P(OutputBlockArrays, InterpreterOutputsEqualTheReferenceInEveryStage) {
    const Case &c = GetParam();
    for (const Stage &stage : kStages) {
        SCOPED_TRACE(stage.glslang);
        const std::string source = StageSource(stage, c);
        std::string log;
        const codegen_test::ShaderPtr shader =
            codegen_test::CompileShader(stage.kind, source, &log);
        ASSERT_NE(shader, nullptr) << log << source;
        for (const Inputs &in : kInputs) {
            SCOPED_TRACE("k " + std::to_string(in.k) + ", j " + std::to_string(in.j));
            std::vector<uint32_t> got;
            ASSERT_NO_FATAL_FAILURE(RunOurs(shader.get(), in, &got));
            ExpectWords(got, Expected(c, in), "interpreter");
        }
    }
}

TEST_P(OutputBlockArrays, GlslangAcceptsEveryStage) {
    ASSERT_TRUE(GlslangValidatorFound());
    for (const Stage &stage : kStages) {
        std::string judged;
        EXPECT_EQ(JudgeGlslang(StageSource(stage, GetParam()), stage.glslang, &judged), 0)
            << stage.glslang << ": " << judged;
    }
}

TEST_P(OutputBlockArrays, LavapipeRunsTheBodyToTheSameWords) {
    const Case &c = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    const std::vector<uint32_t> spirv = CompileSpirv(ComputeSource(c), &log);
    ASSERT_FALSE(spirv.empty()) << log << ComputeSource(c);
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    for (const Inputs &in : kInputs) {
        SCOPED_TRACE("k " + std::to_string(in.k) + ", j " + std::to_string(in.j));
        std::vector<uint32_t> data(kDataWords, 0);
        for (int i = 0; i < 4; ++i)
            data[i] = tscInterpWord(in.p[i]);
        data[4] = (uint32_t)in.k;
        data[5] = (uint32_t)in.j;
        std::string error;
        ASSERT_TRUE(runner.Run(spirv, &data, &error)) << error;
        ExpectWords(std::vector<uint32_t>(data.begin() + kResultWord, data.end()), Expected(c, in),
                    "lavapipe");
    }
}

// The judge's vertex program (Vulkan GLSL): the same body writing an
// output block array (flat members, so the fragments read the values as
// written), its inputs literal values read through run-time expressions.
std::string JudgeVertex(const Case &c, const Inputs &in) {
    char values[256];
    std::snprintf(values, sizeof values,
                  "  vec4 p = vec4(%.9g, %.9g, %.9g, %.9g);\n"
                  "  int k = %d + (gl_VertexIndex & 4);\n  int j = %d + (gl_VertexIndex & 4);\n",
                  (double)in.p[0], (double)in.p[1], (double)in.p[2], (double)in.p[3], in.k, in.j);
    return std::string("#version 450\nlayout(location = 0) out Blk { flat vec4 a; flat float b; "
                       "flat mat2 m; flat vec3 c[2]; } blk[3];\nvoid main() {\n") +
           values + Prelude() + c.body +
           "  vec2 v = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));\n"
           "  gl_Position = vec4(v * 2.0 - 1.0, 0.0, 1.0);\n}\n";
}

// Its fragment program: every fragment stores what it received, in the
// compute layout.
const char kJudgeFragment[] =
    "#version 450\nlayout(std430, binding = 0) buffer Data { vec4 res[15]; };\n"
    "layout(location = 0) in Blk { flat vec4 a; flat float b; flat mat2 m; flat vec3 c[2]; } "
    "blk[3];\nvoid main() {\n  for (int e = 0; e < 3; ++e) {\n    res[e * 5] = blk[e].a;\n"
    "    res[e * 5 + 1] = vec4(blk[e].b, 0.0, 0.0, 0.0);\n"
    "    res[e * 5 + 2] = vec4(blk[e].m[0], blk[e].m[1]);\n"
    "    res[e * 5 + 3] = vec4(blk[e].c[0], 0.0);\n"
    "    res[e * 5 + 4] = vec4(blk[e].c[1], 0.0);\n  }\n}\n";

// lavapipe draws with the body in a vertex shader: the block array its
// fragments receive equals our vertex shader's outputs in the interpreter.
TEST_P(OutputBlockArrays, LavapipeDrawsTheVertexOutputsWeCompute) {
    const Case &c = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    const std::vector<uint32_t> fs = CompileSpirv(kJudgeFragment, &log, "frag");
    ASSERT_FALSE(fs.empty()) << log;
    const codegen_test::ShaderPtr ours =
        codegen_test::CompileShader(kVertex, StageSource(kStages[0], c), &log);
    ASSERT_NE(ours, nullptr) << log;
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    lavapipe::Runner::Texture unused; // the draw binds one; the shaders read none
    unused.texels.assign(4, 0);
    for (const Inputs &in : kInputs) {
        SCOPED_TRACE("k " + std::to_string(in.k) + ", j " + std::to_string(in.j));
        const std::string vertex = JudgeVertex(c, in);
        const std::vector<uint32_t> vs = CompileSpirv(vertex, &log, "vert");
        ASSERT_FALSE(vs.empty()) << log << vertex;
        std::vector<uint32_t> judged(15 * 4, 0);
        std::string error;
        ASSERT_TRUE(runner.DrawWithTexture(vs, fs, 2, 2, &judged, unused, &error)) << error;

        std::vector<uint32_t> got;
        ASSERT_NO_FATAL_FAILURE(RunOurs(ours.get(), in, &got));
        ExpectWords(got, judged, "interpreter against lavapipe's draw");
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, OutputBlockArrays, ::testing::ValuesIn(kCases),
                         codegen_test::CaseName<Case>);

} // namespace

} // namespace output_block_array_test
