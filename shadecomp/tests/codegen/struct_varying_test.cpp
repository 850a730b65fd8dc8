// Struct inputs and outputs and arrays of input and output blocks between
// the vertex and fragment stages: each field is an output (or input) of its
// own ("s.b", "Blk[1].a"), a struct's with consecutive explicit locations
// after the struct's; an input block chosen at run time is read through a
// copy of its members. The vertex shader's outputs and
// the fragment shader's result are computed in the reference interpreter
// and compared with the values the test computes from the inputs.
// glslangValidator judges that both shaders are valid.
#include <gtest/gtest.h>

#include <string>

#include "compute_compile.h"
#include "compute_spirv.h"
#include "float_ulps.h"
#include "glslang_tool.h"
#include "lavapipe_runner.h"
#include "shader_symbols.h"
#include "tsc_interp.h"

namespace {

class StructVaryings : public codegen_test::CompilerTest {};

// The struct carries location 2, so its fields a, b and c are expected at 2, 3 and 4. Each field
// is a different rearrangement or scaling of p, so two fields that changed places would show up as
// wrong values.
const char kVertex[] = "#version 310 es\n"
                       "struct S { vec4 a; float b; vec2 c; };\n"
                       "in vec4 p;\n"
                       "layout(location = 2) out S s;\n"
                       "void main() { s.a = p.wzyx; s.b = p.x * 2.0; s.c = -p.yz;\n"
                       "  gl_Position = p; }\n";

// The result needs all three fields at once: s.a scaled by s.b, plus s.c repeated over xy and zw.
// A field bound to the wrong input therefore changes o.
const char kFragment[] = "#version 310 es\n"
                         "precision highp float;\n"
                         "struct S { vec4 a; float b; vec2 c; };\n"
                         "layout(location = 2) in S s;\n"
                         "layout(location = 0) out vec4 o;\n"
                         "void main() { o = s.a * s.b + s.c.xyxy; }\n";

// Register 0 of output `name` of a run.
void OutputWords(const qxSHADER *shader, const tscINTERP_STATE *st, const char *name,
                 uint32_t words[4]) {
    // A negative index means the shader has no such output, so it is asserted before the cast to
    // uint32_t. The assertion leaves just this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    const int32_t o = codegen_test::OutputIndex(shader, name);
    ASSERT_GE(o, 0) << name;
    ASSERT_EQ(tscInterpOutput(shader, st, (uint32_t)o, 0, words), 0);
}

// The two stages are compiled and run separately. The vertex half checks locations and values of
// the outputs; the fragment half sets its inputs by hand instead of passing on the vertex results,
// so a fault in one stage does not disturb the other's check.
TEST_F(StructVaryings, FieldsAreInputsAndOutputsOfTheirOwn) {
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(JudgeGlslang(kVertex, "vert", &judged), 0) << judged;
    ASSERT_EQ(JudgeGlslang(kFragment, "frag", &judged), 0) << judged;

    std::string log;
    const codegen_test::ShaderPtr vs = codegen_test::CompileShader(1, kVertex, &log);
    ASSERT_NE(vs, nullptr) << log;
    const char *const fields[3] = {"s.a", "s.b", "s.c"};
    for (int32_t i = 0; i < 3; ++i) {
        // The symbol is looked up by its flattened name, such as "s.b", and its index then picks
        // the entry whose location must be 2 + i: 2 for s.a, 3 for s.b, 4 for s.c.
        const int32_t o = codegen_test::OutputIndex(vs.get(), fields[i]);
        ASSERT_GE(o, 0) << fields[i];
        EXPECT_EQ(vs->outputs[o].location, 2 + i) << fields[i];
    }
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const int32_t p = codegen_test::SymbolIndex(vs.get(), false, "p");
    ASSERT_GE(p, 0);
    const float in[4] = {1.5f, -2.25f, 3.0f, 4.75f};
    // Attribute storage is addressed by symbol index, then register, then component, and holds raw
    // words, so floats go through tscInterpWord.
    for (uint32_t c = 0; c < 4; ++c)
        st->attributes[p][0][c] = tscInterpWord(in[c]);
    ASSERT_EQ(tscInterpRun(vs.get(), st.get(), 1000), 0) << "fault at " << st->faultCode;
    uint32_t a[4], b[4], c2[4];
    ASSERT_NO_FATAL_FAILURE(OutputWords(vs.get(), st.get(), "s.a", a));
    ASSERT_NO_FATAL_FAILURE(OutputWords(vs.get(), st.get(), "s.b", b));
    ASSERT_NO_FATAL_FAILURE(OutputWords(vs.get(), st.get(), "s.c", c2));
    // s.a is p.wzyx, so component c must equal input 3 - c: 4.75, 3.0, -2.25, 1.5. The s.b and s.c
    // checks below follow from p.x * 2.0 = 3.0 and -p.yz = (2.25, -3.0).
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(tscInterpFloat(a[c]), in[3 - c]);
    EXPECT_EQ(tscInterpFloat(b[0]), 3.0f);
    EXPECT_EQ(tscInterpFloat(c2[0]), 2.25f);
    EXPECT_EQ(tscInterpFloat(c2[1]), -3.0f);

    const codegen_test::ShaderPtr fs = codegen_test::CompileShader(2, kFragment, &log);
    ASSERT_NE(fs, nullptr) << log;
    int32_t at[3];
    for (int32_t i = 0; i < 3; ++i) {
        // The same field names are now looked up among the fragment shader's inputs; at[0], at[1]
        // and at[2] keep the indices of s.a, s.b and s.c for filling them below.
        at[i] = codegen_test::SymbolIndex(fs.get(), false, fields[i]);
        ASSERT_GE(at[i], 0) << fields[i];
        EXPECT_EQ(fs->attributes[at[i]].location, 2 + i) << fields[i];
    }
    std::unique_ptr<tscINTERP_STATE> fst(new tscINTERP_STATE());
    for (uint32_t c = 0; c < 4; ++c)
        fst->attributes[at[0]][0][c] = tscInterpWord(in[c]);
    fst->attributes[at[1]][0][0] = tscInterpWord(-0.5f);
    fst->attributes[at[2]][0][0] = tscInterpWord(10.0f);
    fst->attributes[at[2]][0][1] = tscInterpWord(20.0f);
    ASSERT_EQ(tscInterpRun(fs.get(), fst.get(), 1000), 0) << "fault at " << fst->faultCode;
    uint32_t o[4];
    ASSERT_NO_FATAL_FAILURE(OutputWords(fs.get(), fst.get(), "o", o));
    // For c = 0 this is 1.5 * -0.5 + 10 = 9.25 and for c = 1 it is -2.25 * -0.5 + 20 = 21.125.
    // Even components take s.c.x and odd ones s.c.y because of the xyxy swizzle. The values are
    // exact in binary, so plain equality is enough.
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(tscInterpFloat(o[c]), in[c] * -0.5f + (c % 2 == 0 ? 10.0f : 20.0f));
}

// Outputs of this shader are looked up by the block name Blk with an element index, not by the
// instance name blk. The four members get distinct values, so a mix-up of elements or members is
// visible.
const char kBlockVertex[] =
    "#version 320 es\n"
    "in vec4 p;\n"
    "out Blk { vec4 a; float b; } blk[2];\n"
    "void main() { blk[0].a = p; blk[1].a = -p; blk[0].b = 1.0; blk[1].b = p.x;\n"
    "  gl_Position = p; }\n";

// One expression reads the block array both by constants and through k, so the copy used for the
// run-time index must hold the same members as the direct reads. GLSL requires an integer fragment
// input such as k to be flat.
const char kBlockFragment[] = "#version 320 es\n"
                              "precision highp float;\n"
                              "in Blk { vec4 a; float b; } blk[2];\n"
                              "flat in int k;\n"
                              "layout(location = 0) out vec4 o;\n"
                              "void main() { o = blk[1].a * blk[0].b + blk[k].a * blk[k].b; }\n";

// The vertex half checks the four members stored through constant indices. The fragment half runs
// one compiled shader three times, changing just k, to cover both elements and an index past the
// end.
TEST_F(StructVaryings, ArraysOfBlocksHaveMembersPerElement) {
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(JudgeGlslang(kBlockVertex, "vert", &judged), 0) << judged;
    ASSERT_EQ(JudgeGlslang(kBlockFragment, "frag", &judged), 0) << judged;

    std::string log;
    const codegen_test::ShaderPtr vs = codegen_test::CompileShader(1, kBlockVertex, &log);
    ASSERT_NE(vs, nullptr) << log;
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const int32_t p = codegen_test::SymbolIndex(vs.get(), false, "p");
    ASSERT_GE(p, 0);
    const float in[4] = {1.5f, -2.25f, 3.0f, 4.75f};
    for (uint32_t c = 0; c < 4; ++c)
        st->attributes[p][0][c] = tscInterpWord(in[c]);
    ASSERT_EQ(tscInterpRun(vs.get(), st.get(), 1000), 0) << "fault at " << st->faultCode;
    uint32_t a0[4], a1[4], b0[4], b1[4];
    ASSERT_NO_FATAL_FAILURE(OutputWords(vs.get(), st.get(), "Blk[0].a", a0));
    ASSERT_NO_FATAL_FAILURE(OutputWords(vs.get(), st.get(), "Blk[1].a", a1));
    ASSERT_NO_FATAL_FAILURE(OutputWords(vs.get(), st.get(), "Blk[0].b", b0));
    ASSERT_NO_FATAL_FAILURE(OutputWords(vs.get(), st.get(), "Blk[1].b", b1));
    for (uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(tscInterpFloat(a0[c]), in[c]);
        EXPECT_EQ(tscInterpFloat(a1[c]), -in[c]);
    }
    EXPECT_EQ(tscInterpFloat(b0[0]), 1.0f);
    EXPECT_EQ(tscInterpFloat(b1[0]), in[0]);

    const codegen_test::ShaderPtr fs = codegen_test::CompileShader(2, kBlockFragment, &log);
    ASSERT_NE(fs, nullptr) << log;
    // The order matters to the loops below: at[2 * e] is member a of element e, at[2 * e + 1] is
    // its member b, and at[4] is k.
    const char *const names[5] = {"Blk[0].a", "Blk[0].b", "Blk[1].a", "Blk[1].b", "k"};
    int32_t at[5];
    for (int32_t i = 0; i < 5; ++i) {
        at[i] = codegen_test::SymbolIndex(fs.get(), false, names[i]);
        ASSERT_GE(at[i], 0) << names[i];
    }
    const float a[2][4] = {{1.0f, 2.0f, 3.0f, 4.0f}, {-8.0f, 16.0f, 0.5f, 0.25f}};
    const float b[2] = {3.0f, -2.0f};
    for (uint32_t k = 0; k < 3; ++k) {
        std::unique_ptr<tscINTERP_STATE> fst(new tscINTERP_STATE());
        for (uint32_t e = 0; e < 2; ++e) {
            for (uint32_t c = 0; c < 4; ++c)
                fst->attributes[at[2 * e]][0][c] = tscInterpWord(a[e][c]);
            fst->attributes[at[2 * e + 1]][0][0] = tscInterpWord(b[e]);
        }
        // k is an integer input, so its bits are stored as they are; tscInterpWord would store the
        // bits of a float instead.
        fst->attributes[at[4]][0][0] = k;
        ASSERT_EQ(tscInterpRun(fs.get(), fst.get(), 1000), 0) << "fault at " << fst->faultCode;
        uint32_t o[4];
        ASSERT_NO_FATAL_FAILURE(OutputWords(fs.get(), fst.get(), "o", o));
        // With k = 1, o.x is -8 * 3 + -8 * -2 = -8. With k = 2 the run-time term must come from
        // element 0, giving -8 * 3 + 1 * 3 = -21. GLSL leaves such an index undefined, so this
        // pins the behaviour of this compiler's code.
        const uint32_t e = k < 2 ? k : 0; // beyond the array: element 0
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(tscInterpFloat(o[c]), a[1][c] * b[0] + a[e][c] * b[e]) << "k " << k;
    }
}

// Members of an input block with interpolation qualifiers of their own
// (GLSL 1.50: flat, smooth, centroid, noperspective; the integer member
// flat): lavapipe draws a quad of four fragments whose vertex shader gives
// the members values that are the same at every vertex but for the flat
// vec3, whose first (provoking) vertex decides; ours runs the fragment shader
// with the members as its inputs. Every fragment must compute what ours
// does (the interpolated constants within 2 ulp).
TEST_F(StructVaryings, InterpolatedBlockMembersAgreeWithLavapipe) {
    // The same member list is pasted into the vertex shader, the judge's fragment shader and ours,
    // which keeps the block's types and qualifiers identical in all three.
    const char *const members = "flat highp ivec2 i; flat highp vec3 a; centroid highp vec2 c;\n"
                                "  smooth highp float s; noperspective highp float n;";
    const char *const result = "vec4(In.a * float(In.i.x), In.c.y * In.s + float(In.i.y) + In.n)";
    // Vertices 0, 1 and 2 give v = (0,0), (2,0) and (0,2), hence positions (-1,-1), (3,-1) and
    // (-1,3): one triangle that covers the whole viewport. Only Out.a.x depends on the vertex;
    // vertex 0 gives it 0.5.
    const std::string vertex =
        std::string("#version 450\nlayout(location = 0) out B {\n  ") + members +
        "\n} Out;\nvoid main() {\n"
        "    vec2 v = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));\n"
        "    Out.i = ivec2(7, -3); Out.a = vec3(0.5 + float(gl_VertexIndex), 1.25, -2.0);\n"
        "    Out.c = vec2(0.75, 3.5); Out.s = 1.5; Out.n = -0.25;\n"
        "    gl_Position = vec4(v * 2.0 - 1.0, 0.0, 1.0);\n}\n";
    // The judge writes its result to a buffer, since that is what is read back. On a 2 by 2 target
    // the index x + 2y runs from 0 to 3, so each fragment has a slot of its own in o.
    const std::string judge =
        std::string("#version 450\n"
                    "layout(std430, binding = 0) buffer Data { highp vec4 c[4]; highp vec4 o[8]; "
                    "} d;\nlayout(location = 0) in B {\n  ") +
        members +
        "\n} In;\nvoid main() {\n"
        "    d.o[int(gl_FragCoord.x) + 2 * int(gl_FragCoord.y)] = " +
        result + ";\n}\n";
    const std::string ours = std::string("#version 150\nin B {\n  ") + members +
                             "\n} In;\nout vec4 o;\nvoid main() { o = " + result + "; }\n";
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    EXPECT_EQ(JudgeGlslang(ours, "frag", &log), 0) << log << ours;
    const std::vector<uint32_t> vs = CompileSpirv(vertex, &log, "vert");
    ASSERT_FALSE(vs.empty()) << log << vertex;
    const std::vector<uint32_t> fs = CompileSpirv(judge, &log, "frag");
    ASSERT_FALSE(fs.empty()) << log << judge;
    // The draw call takes a texture, but neither shader samples one. A single texel of four zero
    // words fits the four-channel float format.
    lavapipe::Runner::Texture unused;
    unused.width = unused.height = unused.levels = 1;
    unused.texels.assign(4, 0);
    unused.format = VK_FORMAT_R32G32B32A32_SFLOAT;
    // The buffer starts with c[4], which is 16 words, followed by o[8], which is 32 words. That is
    // why results are read from word 16 on.
    std::vector<uint32_t> judged(16 + 32, 0);
    std::string error;
    ASSERT_TRUE(lavapipe::SharedRunner().DrawWithTexture(vs, fs, 2, 2, &judged, unused, &error))
        << error;

    // Our shader is desktop GLSL (#version 150), so the client API version is set before it is
    // compiled.
    ASSERT_EQ(qxSetClientApiVersion(7), 0);
    const codegen_test::ShaderPtr shader = codegen_test::CompileShader(2, ours, &log);
    ASSERT_NE(shader, nullptr) << log << ours;
    const char *const names[5] = {"B.i", "B.a", "B.c", "B.s", "B.n"};
    int32_t at[5];
    for (int32_t m = 0; m < 5; ++m) {
        at[m] = codegen_test::SymbolIndex(shader.get(), false, names[m]);
        ASSERT_GE(at[m], 0) << names[m];
    }
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    st->attributes[at[0]][0][0] = 7u;
    st->attributes[at[0]][0][1] = (uint32_t)-3;
    // a starts with 0.5 because the flat member takes vertex 0's value, 0.5 + 0. The other values
    // repeat the constants in the vertex shader.
    const float a[3] = {0.5f, 1.25f, -2.0f}, c[2] = {0.75f, 3.5f};
    for (uint32_t k = 0; k < 3; ++k)
        st->attributes[at[1]][0][k] = tscInterpWord(a[k]);
    for (uint32_t k = 0; k < 2; ++k)
        st->attributes[at[2]][0][k] = tscInterpWord(c[k]);
    st->attributes[at[3]][0][0] = tscInterpWord(1.5f);
    st->attributes[at[4]][0][0] = tscInterpWord(-0.25f);
    ASSERT_EQ(tscInterpRun(shader.get(), st.get(), 1000), 0) << "fault at " << st->faultCode;
    uint32_t o[4];
    ASSERT_NO_FATAL_FAILURE(OutputWords(shader.get(), st.get(), "o", o));
    // Our shader runs once, since its inputs are the same for all four fragments, and that result
    // is compared with each of them. The exact value is (3.5, 8.75, -14, 2), where w is 3.5 * 1.5
    // - 3 - 0.25.
    for (uint32_t f = 0; f < 4; ++f)
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_LE(
                codegen_test::Ulps(tscInterpFloat(o[k]), tscInterpFloat(judged[16 + 4 * f + k])),
                2u)
                << "fragment " << f << "."
                << "xyzw"[k] << ": ours " << tscInterpFloat(o[k]) << ", lavapipe "
                << tscInterpFloat(judged[16 + 4 * f + k]);
}

} // namespace
