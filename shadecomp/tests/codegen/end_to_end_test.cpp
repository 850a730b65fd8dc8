// Shaders compiled through the library's compile entry and run in the
// libTSC stand-in's reference interpreter: the output values are compared
// with the same arithmetic done here on the same inputs. Constructs whose
// code generation is not built yet must fail with a clear error and no
// shader object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>
#include <memory>
#include <string>

#include "compute_spirv.h"
#include "reflection_text.h"
#include "glslang_tool.h"
#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_option.h"
#include "tsc_testctl.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace end_to_end_test {

namespace {

using reflection_text::ArrayStride;
using reflection_text::ReadDigits;

uint32_t W(float v) {
    return tscInterpWord(v);
}

float F(uint32_t w) {
    return tscInterpFloat(w);
}

struct Compiled {
    qxSHADER *shader = nullptr;
    std::string log;
    int32_t status = 0;
    ~Compiled() { qxSHADER_Destroy(shader); }
};

// A line "NAME: offset N," (NAME of letters and dots).
bool MemberOffset(const std::string &line, std::string *name, std::string *offset) {
    const std::string key = ": offset ";
    size_t n = 0;
    while (n < line.size() && ((line[n] >= 'A' && line[n] <= 'Z') ||
                               (line[n] >= 'a' && line[n] <= 'z') || line[n] == '.'))
        ++n;
    size_t end;
    if (n == 0 || line.compare(n, key.size(), key) != 0 ||
        !ReadDigits(line, n + key.size(), offset, &end) || end >= line.size() || line[end] != ',')
        return false;
    *name = line.substr(0, n);
    return true;
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }

    static void Compile(uint32_t kind, const char *source, Compiled *out) {
        char *log = nullptr;
        out->status =
            qxCompileShader(kind, (uint32_t)std::strlen(source), source, &out->shader, &log);
        out->log = log ? log : "";
        qxoOS_Free(nullptr, log);
    }

    // A vertex shader that glslangValidator accepts, compiled without error.
    static void CompileValidVertexShader(const char *source, Compiled *out) {
        ASSERT_TRUE(GlslangValidatorFound());
        std::string judged;
        ASSERT_EQ(JudgeGlslang(source, "vert", &judged), 0) << judged;
        Compile(1, source, out);
        ASSERT_EQ(out->status, 0) << out->log;
    }

    // Block member offsets (and array strides) from glslang's
    // reflection of the linked shader: "U.t.a" for a named block's member.
    static void Reflect(const char *source, std::map<std::string, uint32_t> *at,
                        std::map<std::string, uint32_t> *stride, std::string *reflection) {
        ASSERT_TRUE(GlslangValidatorFound());
        ASSERT_EQ(ReflectGlslang(source, "vert", reflection), 0) << *reflection;
        std::istringstream lines(*reflection);
        std::string line;
        while (std::getline(lines, line)) {
            std::string name, offset, arrayStride;
            if (!MemberOffset(line, &name, &offset))
                continue;
            (*at)[name] = (uint32_t)std::stoul(offset);
            if (ArrayStride(line, &arrayStride))
                (*stride)[name] = (uint32_t)std::stoul(arrayStride);
        }
    }

    static int32_t AttributeIndex(const qxSHADER *s, const char *name) {
        for (uint32_t i = 0; i < s->attributeCount; ++i)
            if (std::strcmp(s->attributes[i].name, name) == 0)
                return (int32_t)s->attributes[i].index;
        return -1;
    }
    static int32_t UniformIndex(const qxSHADER *s, const char *name) {
        for (uint32_t i = 0; i < s->uniformCount; ++i)
            if (std::strcmp(s->uniforms[i].name, name) == 0)
                return (int32_t)s->uniforms[i].index;
        return -1;
    }
    static int32_t OutputIndex(const qxSHADER *s, const char *name) {
        for (uint32_t i = 0; i < s->outputCount; ++i)
            if (std::strcmp(s->outputs[i].name, name) == 0)
                return (int32_t)i;
        return -1;
    }
};

const float kA[4] = {1.5f, -2.0f, 0.25f, 3.0f};
const float kB[4] = {4.0f, 0.5f, -8.0f, 1.0f / 3.0f};

TEST_F(EndToEnd, PositionIsTheProductOfTwoAttributes) {
    const char *sources[] = {
        "attribute vec4 a;\nattribute vec4 b;\nvoid main() { gl_Position = a * b; }\n",
        "#version 300 es\nin vec4 a;\nin vec4 b;\nvoid main() { gl_Position = a * b; }\n",
    };
    for (const char *source : sources) {
        SCOPED_TRACE(source);
        Compiled c;
        Compile(1, source, &c);
        ASSERT_EQ(c.status, 0) << c.log;
        ASSERT_NE(c.shader, nullptr);
        const int32_t a = AttributeIndex(c.shader, "a"), b = AttributeIndex(c.shader, "b");
        const int32_t pos = OutputIndex(c.shader, "gl_Position");
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        ASSERT_GE(pos, 0);
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        for (int i = 0; i < 4; ++i) {
            st->attributes[a][0][i] = W(kA[i]);
            st->attributes[b][0][i] = W(kB[i]);
        }
        ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0);
        uint32_t out[4];
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)pos, 0, out), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(F(out[i]), kA[i] * kB[i]) << i;
    }
}

// Swizzles, a scalar operand broadcast over a vector, a local variable, a
// uniform, negation and component writes.
TEST_F(EndToEnd, SwizzlesScalarsLocalsAndUniforms) {
    const char *source = "#version 300 es\n"
                         "in vec4 a;\n"
                         "uniform float s;\n"
                         "uniform vec4 u;\n"
                         "void main() {\n"
                         "    vec4 t = a.wzyx * s;\n"
                         "    t.y = -t.y + u.x;\n"
                         "    gl_Position = t - u;\n"
                         "}\n";
    Compiled c;
    Compile(1, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    const int32_t a = AttributeIndex(c.shader, "a");
    const int32_t s = UniformIndex(c.shader, "s"), u = UniformIndex(c.shader, "u");
    const int32_t pos = OutputIndex(c.shader, "gl_Position");
    ASSERT_GE(a, 0);
    ASSERT_GE(s, 0);
    ASSERT_GE(u, 0);
    ASSERT_GE(pos, 0);
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const float sv = 2.5f;
    for (int i = 0; i < 4; ++i) {
        st->attributes[a][0][i] = W(kA[i]);
        st->uniforms[u][0][i] = W(kB[i]);
    }
    st->uniforms[s][0][0] = W(sv);
    ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0);
    uint32_t out[4];
    ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)pos, 0, out), 0);
    float t[4] = {kA[3] * sv, kA[2] * sv, kA[1] * sv, kA[0] * sv};
    t[1] = -t[1] + kB[0];
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(F(out[i]), t[i] - kB[i]) << i;
}

// Division: by a constant one multiply by its reciprocal; between two
// vectors a reciprocal and a multiply in ESSL 3.00, one division in 3.10.
TEST_F(EndToEnd, DivisionFormsByLanguageVersion) {
    struct Case {
        const char *version;
        bool reciprocal;
    } const cases[] = {{"#version 300 es\n", true}, {"#version 310 es\n", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.version);
        const std::string source = std::string(k.version) +
                                   "in vec4 a;\nin vec4 b;\nout vec4 q;\n"
                                   "void main() { q = a / 4.0; gl_Position = a / b; }\n";
        Compiled c;
        Compile(1, source.c_str(), &c);
        ASSERT_EQ(c.status, 0) << c.log;
        const int32_t a = AttributeIndex(c.shader, "a"), b = AttributeIndex(c.shader, "b");
        const int32_t q = OutputIndex(c.shader, "q"), pos = OutputIndex(c.shader, "gl_Position");
        ASSERT_TRUE(a >= 0 && b >= 0 && q >= 0 && pos >= 0);
        uint32_t muls = 0, rcps = 0, divs = 0;
        for (uint32_t i = 0; i < c.shader->codeCount; ++i) {
            const uint32_t op = c.shader->code[i].opcode;
            muls += op == qxSL_MUL;
            rcps += op == qxSL_RCP;
            divs += op == qxSL_DIV;
        }
        EXPECT_EQ(rcps, k.reciprocal ? 1u : 0u);
        EXPECT_EQ(divs, k.reciprocal ? 0u : 1u);
        EXPECT_EQ(muls, k.reciprocal ? 2u : 1u);
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        for (int i = 0; i < 4; ++i) {
            st->attributes[a][0][i] = W(kA[i]);
            st->attributes[b][0][i] = W(kB[i]);
        }
        ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0);
        uint32_t qv[4], pv[4];
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)q, 0, qv), 0);
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)pos, 0, pv), 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(F(qv[i]), kA[i] * 0.25f) << i;
            EXPECT_EQ(F(pv[i]), k.reciprocal ? kA[i] * (1.0f / kB[i]) : kA[i] / kB[i]) << i;
        }
    }
}

// A user fragment output without a location takes automatic location 0; an
// explicit location stays; built-in and vertex outputs keep -1.
TEST_F(EndToEnd, OutputLocations) {
    struct Case {
        uint32_t kind;
        const char *source;
        const char *output;
        int32_t location;
    } const cases[] = {
        {2,
         "#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n",
         "c", 0},
        {2,
         "#version 300 es\nprecision mediump float;\nlayout(location = 2) out vec4 c;\n"
         "void main() { c = vec4(1.0); }\n",
         "c", 2},
        {1, "#version 300 es\nout vec4 v;\nvoid main() { v = vec4(1.0); gl_Position = v; }\n", "v",
         -1},
        {1, "#version 300 es\nout vec4 v;\nvoid main() { v = vec4(1.0); gl_Position = v; }\n",
         "gl_Position", -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.source);
        Compiled c;
        Compile(k.kind, k.source, &c);
        ASSERT_EQ(c.status, 0) << c.log;
        const int32_t index = OutputIndex(c.shader, k.output);
        ASSERT_GE(index, 0);
        EXPECT_EQ(c.shader->outputs[index].location, k.location);
    }
}

// Scalar comparisons into bool locals, for inputs on both sides of each.
TEST_F(EndToEnd, ScalarComparisons) {
    const char *source = "#version 300 es\nin vec4 a;\nin vec4 b;\n"
                         "void main() {\n"
                         "    bool lt = a.x < b.y; bool ge = a.y >= b.x; bool eq = a.z == b.z;\n"
                         "    bool ne = a.w != b.w; bool gt = a.x > b.x; bool le = a.y <= b.y;\n"
                         "    gl_Position = a;\n"
                         "}\n";
    Compiled c;
    Compile(1, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    const int32_t ai = AttributeIndex(c.shader, "a"), bi = AttributeIndex(c.shader, "b");
    ASSERT_TRUE(ai >= 0 && bi >= 0);
    auto temp = [&](const char *name) -> int32_t {
        for (uint32_t i = 0; i < c.shader->variableCount; ++i)
            if (std::strcmp(c.shader->variables[i].name, name) == 0)
                return (int32_t)c.shader->variables[i].tempIndex;
        return -1;
    };
    const float inputs[2][2][4] = {{{1, 2, 3, 4}, {2, 1, 3, 5}}, {{5, -1, 0, 4}, {2, 7, -0.0f, 4}}};
    for (const auto &in : inputs) {
        const float *a = in[0], *b = in[1];
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        for (int i = 0; i < 4; ++i) {
            st->attributes[ai][0][i] = W(a[i]);
            st->attributes[bi][0][i] = W(b[i]);
        }
        ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0);
        const struct {
            const char *name;
            bool value;
        } expected[] = {{"lt", a[0] < b[1]},  {"ge", a[1] >= b[0]}, {"eq", a[2] == b[2]},
                        {"ne", a[3] != b[3]}, {"gt", a[0] > b[0]},  {"le", a[1] <= b[1]}};
        for (const auto &e : expected) {
            const int32_t t = temp(e.name);
            ASSERT_GE(t, 0) << e.name;
            EXPECT_EQ(st->temps[t][0], e.value ? 1u : 0u) << e.name;
        }
    }
}

// Expressions whose leaves are all constants but which the front end keeps
// (an ESSL 3.00 comma expression is not a constant expression): code
// generation folds each into one constant, so it emits exactly what the
// folded value emits, and gives the same value.
TEST_F(EndToEnd, ConstantOperandsFoldIntoOneConstant) {
    struct Case {
        const char *expression;
        const char *folded;
    } const cases[] = {
        {"vec4((1.0, 2.0) * 3.0)", "vec4(6.0)"},
        {"vec4((1.0, 2.0), 3.0, (0.5, 4.0), 5.0)", "vec4(2.0, 3.0, 4.0, 5.0)"},
        {"vec4(bvec2((1, false), true), ivec2(1, (2, 3)))", "vec4(0.0, 1.0, 1.0, 3.0)"},
        {"vec4(float((2, 7)) - 1.5)", "vec4(5.5)"},
        {"vec4(max((0.0, 1.0), 0.5), step(0.5, (1, 0.25)), 0.0, 1.0)", "vec4(1.0, 0.0, 0.0, 1.0)"},
        {"vec4(-vec2((0, 1.0), 2.0).yx, ivec2(3, (1, 4)) << 1)", "vec4(-2.0, -1.0, 6.0, 8.0)"},
    };
    ASSERT_TRUE(GlslangValidatorFound());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.expression);
        uint32_t codeCount[2] = {0, 0};
        uint32_t values[2][4] = {};
        const char *expressions[2] = {k.expression, k.folded};
        for (int i = 0; i < 2; ++i) {
            const std::string source = std::string("#version 300 es\nvoid main() {\n"
                                                   "    gl_Position = ") +
                                       expressions[i] + ";\n}\n";
            std::string judged;
            ASSERT_EQ(JudgeGlslang(source, "vert", &judged), 0) << judged << source;
            Compiled c;
            Compile(1, source.c_str(), &c);
            ASSERT_EQ(c.status, 0) << c.log;
            codeCount[i] = c.shader->codeCount;
            for (uint32_t n = 0; i == 0 && n < c.shader->codeCount; ++n)
                EXPECT_EQ(c.shader->code[n].opcode, qxSL_MOV) << "instruction " << n;
            std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
            ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0);
            const int32_t pos = OutputIndex(c.shader, "gl_Position");
            ASSERT_GE(pos, 0);
            ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)pos, 0, values[i]), 0);
        }
        // A vector constant written in the source is preloaded into a shared
        // register at program start; a folded one is used in place. So the
        // folded expression never costs more than the written constant, and
        // it is nothing but moves.
        EXPECT_LE(codeCount[0], codeCount[1]);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(F(values[0][j]), F(values[1][j])) << j;
    }
}

// A vector constructor over mixed operands writes each run of components
// with one move (a two-component run through a write mask, single
// components through their own); a splatted register is written once into
// x of a temporary and read back replicated.
TEST_F(EndToEnd, VectorConstructorsWriteRunsOfComponents) {
    Compiled c;
    CompileValidVertexShader("#version 300 es\nin vec4 a;\nin float z;\n"
                             "void main() {\n    gl_Position = vec4(a.xy, 1.0, z);\n"
                             "    gl_PointSize = vec4(a.y).w;\n}\n",
                             &c);
    ASSERT_NE(c.shader, nullptr);
    struct Move {
        uint32_t enable;
        uint32_t swizzle; // of a register source; ~0u for a constant
    } const expected[] = {
        {0x3, 0x04}, // temp.xy = a.xy
        {0x4, ~0u},  // temp.z = 1.0
        {0x8, 0x00}, // temp.w = z
        {0xF, 0xE4}, // gl_Position = temp
        {0x1, 0x55}, // splat.x = a.y
        {0x1, 0x00}, // gl_PointSize = splat.w, read as splat.x
    };
    ASSERT_EQ(c.shader->codeCount, sizeof expected / sizeof expected[0]);
    for (uint32_t i = 0; i < c.shader->codeCount; ++i) {
        SCOPED_TRACE(i);
        const qxSL_INSTRUCTION &code = c.shader->code[i];
        EXPECT_EQ(code.opcode, qxSL_MOV);
        EXPECT_EQ(code.control & 0xFu, expected[i].enable);
        ASSERT_EQ(code.sourceCount, 1u);
        if (expected[i].swizzle == ~0u)
            EXPECT_EQ(code.source[0].kind, (uint32_t)qxSL_SOURCE_CONSTANT);
        else
            EXPECT_EQ(code.source[0].swizzle, expected[i].swizzle);
    }
}

// Image loads were once refused as not built ("variable of this type"):
// an image uniform read in a vertex shader now compiles to a call of the
// image library function, with the image's unit as its first argument.
TEST_F(EndToEnd, ImageLoadCompilesToTheImageLibraryCall) {
    const char *source =
        "#version 310 es\nlayout(binding = 0, r32ui) uniform highp readonly uimage2D img;\n"
        "void main() { gl_Position = vec4(imageLoad(img, ivec2(0))); }\n";
    Compiled c;
    Compile(1, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    ASSERT_NE(c.shader, nullptr);
    EXPECT_EQ(c.log.find("not built"), std::string::npos) << c.log;
    bool called = false;
    for (uint32_t i = 0; i < c.shader->functionCount; ++i)
        if (c.shader->functions[i] && c.shader->functions[i]->name &&
            std::string(c.shader->functions[i]->name) == "_tlm_image_load_uimage_2d")
            called = c.shader->functions[i]->argumentCount >= 3;
    EXPECT_TRUE(called);
}

// A program without main: an error for ES, accepted for desktop GLSL (as
// glslangValidator judges: a desktop shader may be linked with another that
// has main). A second main is rejected before code generation.
TEST_F(EndToEnd, MainUndefinedAndRedefined) {
    ASSERT_TRUE(GlslangValidatorFound());
    struct Case {
        const char *source;
        const char *judgeOptions; // -l: judged as a whole program
        const char *message;      // nullptr: compiles
    } const cases[] = {
        {"#version 300 es\nin vec4 a;\n", "-l", "'main' function undefined"},
        {"#version 330\nin vec4 a;\n", "", nullptr},
        {"#version 300 es\nvoid main() {}\nvoid main() {}\n", "", "'main' redefined"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.source);
        // desktop shaders compile under the desktop client API
        qxSetClientApiVersion(std::strstr(k.source, " es") ? 4 : 7);
        Compiled c;
        Compile(1, k.source, &c);
        std::string judged;
        const int verdict = RunGlslang(k.judgeOptions, k.source, "vert", &judged);
        if (k.message) {
            EXPECT_EQ(c.status, -2001);
            EXPECT_EQ(c.shader, nullptr);
            EXPECT_NE(c.log.find(k.message), std::string::npos) << c.log;
            EXPECT_NE(verdict, 0) << judged;
        } else {
            EXPECT_EQ(c.status, 0) << c.log;
            EXPECT_EQ(verdict, 0) << judged;
        }
    }
}

// Stage layouts a program must declare (tessellation control output patch
// size, tessellation evaluation primitive mode, geometry primitives and
// max_vertices): a unit without one compiles with a warning and hands the
// shader object a link error (-1023 for a primitive, -1024 for a count), as
// glslangValidator accepts such a unit alone and refuses to link it.
// Desktop GLSL with GL_ARB_geometry_shader4 takes the geometry defaults
// (glslang has no such extension), without it leaves them unset; a
// geometry shader's invocation count defaults to 1.
TEST_F(EndToEnd, MissingStageLayoutsAreLinkErrors) {
    constexpr uint32_t kUnset = 0xFFFFFFFFu;
    struct Case {
        uint32_t kind;
        const char *stage; // glslang's stage; nullptr: desktop, not judged by linking
        const char *source;
        std::vector<const char *> warnings;
        int32_t linkError;
        std::vector<uint32_t> layout; // the object's stage layout words
    } const cases[] = {
        {9,
         "tesc",
         "#version 320 es\nvoid main() { gl_TessLevelOuter[0] = 1.0; }\n",
         {"The output patch vertex count is not specified in the compiled tessellation control "
          "shader object."},
         -1024,
         {kUnset, 0, 0, 0, 0}},
        {9,
         "tesc",
         "#version 320 es\nlayout(vertices = 3) out;\nvoid main() { gl_TessLevelOuter[0] = 1.0; "
         "}\n",
         {},
         0,
         {3, 0, 0, 0, 0}},
        {10,
         "tese",
         "#version 320 es\nvoid main() { gl_Position = vec4(0.0); }\n",
         {"The tessellation evaluation shader object in a program must declare a primitive mode "
          "in its input layout."},
         -1023,
         {0, 0, 0, 0, 0}},
        {10,
         "tese",
         "#version 320 es\nlayout(quads) in;\nvoid main() { gl_Position = vec4(0.0); }\n",
         {},
         0,
         {1, 0, 0, 0, 0}},
        {11,
         "geom",
         "#version 320 es\nvoid main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
         {"The geometry shader object in a program must declare the input primitive layout.",
          "The geometry shader object in a program must declare the output primitive layout.",
          "The geometry shader object in a program must declare the output max_vertices layout."},
         -1024,
         {1, kUnset, kUnset, kUnset, 0}},
        {11,
         "geom",
         "#version 320 es\nlayout(lines) in;\nlayout(points, max_vertices = 2) out;\n"
         "void main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
         {},
         0,
         {1, 2, 1, 0, 0}},
        {11,
         nullptr,
         "#version 130\n#extension GL_ARB_geometry_shader4 : enable\n"
         "void main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
         {},
         0,
         {1, 0, 3, 6, 0}},
        {11,
         nullptr,
         "#version 150\nvoid main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
         {},
         0,
         {1, kUnset, kUnset, kUnset, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.source);
        qxSetClientApiVersion(std::strstr(k.source, " es\n") ? 4 : 7);
        Compiled c;
        Compile(k.kind, k.source, &c);
        ASSERT_EQ(c.status, 0) << c.log;
        for (const char *warning : k.warnings)
            EXPECT_NE(c.log.find(std::string("warning : ") + warning), std::string::npos) << c.log;
        if (k.warnings.empty()) {
            EXPECT_EQ(c.log.find("warning"), std::string::npos) << c.log;
        }
        EXPECT_EQ((int32_t)c.shader->notStagesRelatedLinkError, k.linkError);
        const std::vector<uint32_t> layout(c.shader->stageLayout, c.shader->stageLayout + 5);
        EXPECT_EQ(layout, k.layout);
        if (!k.stage)
            continue;
        ASSERT_TRUE(GlslangValidatorFound());
        std::string judged;
        EXPECT_EQ(ParseGlslang(k.source, k.stage, &judged), 0) << judged;
        EXPECT_EQ(RunGlslang("-l", k.source, k.stage, &judged) != 0, !k.warnings.empty()) << judged;
    }
}

// Shared variables live in local memory: their loads and stores are
// load_l and store_l from the temporary holding the local block's base
// ("#sh_localMemoryAddress"), while a storage block's stay load and store1
// from its address uniform. (Their values are judged in the program-start
// and atomics tests.)
TEST_F(EndToEnd, SharedVariablesUseTheLocalMemoryOpcodes) {
    const char *source =
        "#version 310 es\nlayout(local_size_x = 1) in;\n"
        "shared vec4 sv[2];\nshared float sf;\n"
        "layout(std430, binding = 0) buffer B { vec4 r[2]; int k; };\n"
        "void main() { sv[k] = r[1]; sf = sv[1 - k].y; r[0] = vec4(sf) + sv[0]; }\n";
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(JudgeGlslang(source, "comp", &judged), 0) << judged;
    Compiled c;
    Compile(3, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    int32_t base = -1;
    for (uint32_t i = 0; i < c.shader->variableCount; ++i)
        if (std::strcmp(c.shader->variables[i].name, "#sh_localMemoryAddress") == 0)
            base = (int32_t)c.shader->variables[i].tempIndex;
    ASSERT_GE(base, 0);
    std::map<uint32_t, uint32_t> seen;
    for (uint32_t i = 0; i < c.shader->codeCount; ++i) {
        const qxSL_INSTRUCTION &in = c.shader->code[i];
        const bool local = in.opcode == qxSL_LOAD_L || in.opcode == qxSL_STORE_L;
        if (!local && in.opcode != qxSL_LOAD && in.opcode != qxSL_STORE1)
            continue;
        ++seen[in.opcode];
        const qxSL_SOURCE &address = in.source[0];
        const bool fromBase = address.kind == qxSL_SOURCE_TEMP && address.index == (uint32_t)base;
        if (in.opcode == qxSL_LOAD_L || in.opcode == qxSL_LOAD) {
            EXPECT_EQ(fromBase, local) << "instruction " << i;
        } else {
            /* a store's address is computed first: base + offset */
            bool found = false;
            for (uint32_t j = i; j-- > 0 && !found;) {
                const qxSL_INSTRUCTION &add = c.shader->code[j];
                if (add.opcode == qxSL_ADD && add.targetRegister == address.index) {
                    found = true;
                    EXPECT_EQ(add.source[0].kind == qxSL_SOURCE_TEMP &&
                                  add.source[0].index == (uint32_t)base,
                              local)
                        << "instruction " << i;
                }
            }
            EXPECT_TRUE(found) << "instruction " << i;
        }
    }
    for (uint32_t op : {qxSL_LOAD_L, qxSL_STORE_L, qxSL_LOAD, qxSL_STORE1})
        EXPECT_GT(seen[op], 0u) << "opcode " << op;
}

// A fragment shader's discard ends the run without writing the colour.
TEST_F(EndToEnd, DiscardEndsTheInvocation) {
    const char *source = "#version 300 es\nprecision mediump float;\nin vec4 v;\nout vec4 c;\n"
                         "void main() { c = v; if (v.x < 0.0) discard; c = -v; }\n";
    Compiled k;
    Compile(2, source, &k);
    ASSERT_EQ(k.status, 0) << k.log;
    const int32_t v = AttributeIndex(k.shader, "v"), c = OutputIndex(k.shader, "c");
    ASSERT_TRUE(v >= 0 && c >= 0);
    for (const float x : {1.0f, -1.0f}) {
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        st->attributes[v][0][0] = W(x);
        ASSERT_EQ(tscInterpRun(k.shader, st.get(), 1000), 0);
        EXPECT_EQ(st->killed, x < 0.0f ? 1u : 0u);
        uint32_t out[4];
        ASSERT_EQ(tscInterpOutput(k.shader, st.get(), (uint32_t)c, 0, out), 0);
        EXPECT_EQ(F(out[0]), x < 0.0f ? x : -x);
    }
}

// Memory for a shader that reads uniform block U at byte 256 and writes
// storage block S at byte 1024: S's first words start as a fill pattern,
// and after the run each must hold its expected word or still the fill.
struct BlockRun {
    static constexpr uint32_t kUBase = 256, kSBase = 1024, kFill = 0xDEADBEEFu;
    std::vector<uint32_t> memory = std::vector<uint32_t>(512, 0);
    std::map<uint32_t, uint32_t> expected; // word of S -> value
    uint32_t sWords;

    explicit BlockRun(uint32_t words) : sWords(words) {
        for (uint32_t w = kSBase / 4; w < kSBase / 4 + sWords; ++w)
            memory[w] = kFill;
    }
    void put(uint32_t byteInU, float v) { memory[(kUBase + byteInU) / 4] = W(v); }
    void putWord(uint32_t byteInU, uint32_t word) { memory[(kUBase + byteInU) / 4] = word; }
    void want(uint32_t byteInS, uint32_t word) { expected[(kSBase + byteInS) / 4] = word; }

    void Run(const qxSHADER *shader, int32_t uAddress, int32_t sAddress) {
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        st->memory = memory.data();
        st->memoryWords = (uint32_t)memory.size();
        st->uniforms[uAddress][0][0] = kUBase;
        st->uniforms[sAddress][0][0] = kSBase;
        ASSERT_EQ(tscInterpRun(shader, st.get(), 10000), 0) << "fault at " << st->faultCode;
    }
    void Check() const {
        for (uint32_t w = kSBase / 4; w < kSBase / 4 + sWords; ++w) {
            auto it = expected.find(w);
            EXPECT_EQ(memory[w], it == expected.end() ? kFill : it->second)
                << "byte " << (w * 4 - kSBase) << " of the storage block";
        }
    }
};

// Block members in memory: a std140 uniform block (a row-major mat2x3
// among its members) is read and a std430 storage block (column- and
// row-major mat3) written, in a buffer laid out at the offsets of
// glslangValidator's reflection. Every word of the storage block that no
// member covers keeps its fill value.
TEST_F(EndToEnd, BlockMembersAreLoadedAndStoredAtGlslangOffsets) {
    const char *source =
        "#version 310 es\n"
        "layout(std140, binding = 0) uniform U { float f; vec3 v; mat3 n;\n"
        "    layout(row_major) mat2x3 r; int i; vec2 p; } u;\n"
        "layout(std430, binding = 1) buffer S { vec4 o; float g; vec3 w; mat3 m;\n"
        "    layout(row_major) mat3 rm; ivec2 k; vec3 t; };\n"
        "void main() {\n"
        "    o.xyz = u.v;\n    o.w = u.f;\n    g = u.p.y;\n    w = u.n * u.v;\n"
        "    m = u.n;\n    rm = u.n;\n    k.x = u.i;\n    k.y = -u.i;\n    t = u.r * u.p;\n"
        "    gl_Position = o;\n"
        "}\n";
    std::string reflection;
    std::map<std::string, uint32_t> at, stride; // member -> byte offset in its block
    ASSERT_NO_FATAL_FAILURE(Reflect(source, &at, &stride, &reflection));
    for (const char *name :
         {"U.f", "U.v", "U.n", "U.r", "U.i", "U.p", "o", "g", "w", "m", "rm", "k", "t"})
        ASSERT_TRUE(at.count(name)) << name << "\n" << reflection;

    Compiled c;
    Compile(1, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    const int32_t ua = UniformIndex(c.shader, "#U$address"),
                  sa = UniformIndex(c.shader, "#S$address");
    ASSERT_TRUE(ua >= 0 && sa >= 0);

    // U at byte 256, S at byte 1024 (column stride 16 in both layouts;
    // a row-major matrix keeps its rows 16 bytes apart).
    BlockRun blocks(64);
    const float f = 2.5f, v[3] = {1.0f, -2.0f, 0.5f}, p[2] = {3.0f, -0.25f};
    float n[3][3], r[2][3];
    const int32_t i = -17;
    blocks.put(at["U.f"], f);
    for (int k = 0; k < 3; ++k)
        blocks.put(at["U.v"] + 4 * k, v[k]);
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) {
            n[col][row] = 0.5f * (float)(col * 3 + row) - 1.0f;
            blocks.put(at["U.n"] + 16 * col + 4 * row, n[col][row]);
        }
    for (int col = 0; col < 2; ++col)
        for (int row = 0; row < 3; ++row) {
            r[col][row] = (float)(col + 1) - 0.75f * (float)row;
            blocks.put(at["U.r"] + 16 * row + 4 * col, r[col][row]);
        }
    blocks.putWord(at["U.i"], (uint32_t)i);
    for (int k = 0; k < 2; ++k)
        blocks.put(at["U.p"] + 4 * k, p[k]);

    ASSERT_NO_FATAL_FAILURE(blocks.Run(c.shader, ua, sa));

    auto want = [&](uint32_t byte, uint32_t word) { blocks.want(byte, word); };
    for (int k = 0; k < 3; ++k)
        want(at["o"] + 4 * k, W(v[k]));
    want(at["o"] + 12, W(f));
    want(at["g"], W(p[1]));
    for (int row = 0; row < 3; ++row) {
        want(at["w"] + 4 * row, W((n[0][row] * v[0] + n[1][row] * v[1]) + n[2][row] * v[2]));
        want(at["t"] + 4 * row, W(r[0][row] * p[0] + r[1][row] * p[1]));
        for (int col = 0; col < 3; ++col) {
            want(at["m"] + 16 * col + 4 * row, W(n[col][row]));
            want(at["rm"] + 16 * row + 4 * col, W(n[col][row]));
        }
    }
    want(at["k"], (uint32_t)i);
    want(at["k"] + 4, (uint32_t)-i);
    blocks.Check();
}

// Struct and array members of blocks: every leaf is loaded from and stored
// at the offset glslangValidator's reflection gives (std140 in U, std430 in
// S), through whole-struct and whole-array copies and field selections.
TEST_F(EndToEnd, StructAndArrayBlockMembersAtGlslangOffsets) {
    const char *source = "#version 310 es\n"
                         "struct T { float a; vec3 b; mat2 m; };\n"
                         "layout(std140, binding = 0) uniform U { vec2 p; T t; float f[3]; } u;\n"
                         "layout(std430, binding = 1) buffer S { T s; float g[3]; vec4 o; };\n"
                         "void main() {\n"
                         "    s = u.t;\n    g = u.f;\n    o.x = u.t.b.y * u.p.x;\n"
                         "    o.y = s.a;\n    o.zw = u.p;\n    gl_Position = o;\n"
                         "}\n";
    std::string reflection;
    std::map<std::string, uint32_t> at, stride; // member -> byte offset, array stride
    ASSERT_NO_FATAL_FAILURE(Reflect(source, &at, &stride, &reflection));
    for (const char *name :
         {"U.p", "U.t.a", "U.t.b", "U.t.m", "U.f", "s.a", "s.b", "s.m", "g", "o"})
        ASSERT_TRUE(at.count(name)) << name << "\n" << reflection;
    ASSERT_TRUE(stride.count("U.f") && stride.count("g")) << reflection;

    Compiled c;
    Compile(1, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    const int32_t ua = UniformIndex(c.shader, "#U$address"),
                  sa = UniformIndex(c.shader, "#S$address");
    ASSERT_TRUE(ua >= 0 && sa >= 0);

    // mat2 columns are 16 bytes apart under std140, 8 under std430.
    BlockRun blocks(32);
    const float p[2] = {1.5f, -4.0f}, a = 0.75f, b[3] = {2.0f, -3.0f, 5.0f};
    const float m[2][2] = {{1.0f, 2.0f}, {-0.5f, 8.0f}}, f[3] = {9.0f, -7.0f, 0.125f};
    for (int k = 0; k < 2; ++k)
        blocks.put(at["U.p"] + 4 * k, p[k]);
    blocks.put(at["U.t.a"], a);
    for (int k = 0; k < 3; ++k) {
        blocks.put(at["U.t.b"] + 4 * k, b[k]);
        blocks.put(at["U.f"] + stride["U.f"] * k, f[k]);
    }
    for (int col = 0; col < 2; ++col)
        for (int row = 0; row < 2; ++row)
            blocks.put(at["U.t.m"] + 16 * col + 4 * row, m[col][row]);

    ASSERT_NO_FATAL_FAILURE(blocks.Run(c.shader, ua, sa));

    auto want = [&](uint32_t byte, float v) { blocks.want(byte, W(v)); };
    want(at["s.a"], a);
    for (int k = 0; k < 3; ++k) {
        want(at["s.b"] + 4 * k, b[k]);
        want(at["g"] + stride["g"] * k, f[k]);
    }
    for (int col = 0; col < 2; ++col)
        for (int row = 0; row < 2; ++row)
            want(at["s.m"] + 8 * col + 4 * row, m[col][row]);
    want(at["o"], b[1] * p[0]);
    want(at["o"] + 4, a);
    want(at["o"] + 8, p[0]);
    want(at["o"] + 12, p[1]);
    blocks.Check();
}

// Input and output blocks: each member is an input or output of its own,
// named "Block.member" as glslangValidator's reflection names it; a vertex
// shader writes its output block members and a fragment shader reads its
// input block members.
TEST_F(EndToEnd, InputAndOutputBlockMembers) {
    ASSERT_TRUE(GlslangValidatorFound());
    const char *vertex = "#version 320 es\nin vec4 a;\n"
                         "out V { vec4 c; float k; } v;\nout vec4 z;\n"
                         "void main() { v.c = a * 2.0; v.k = a.y; z = -a; gl_Position = a; }\n";
    const char *fragment = "#version 320 es\nprecision highp float;\n"
                           "in V { vec4 c; float k; };\nout vec4 o;\n"
                           "void main() { o = c * k; o.w = k; }\n";
    std::string judged;
    ASSERT_EQ(JudgeGlslang(fragment, "frag", &judged), 0) << judged;

    Compiled vs;
    ASSERT_NO_FATAL_FAILURE(CompileValidVertexShader(vertex, &vs));
    const int32_t a = AttributeIndex(vs.shader, "a"), c = OutputIndex(vs.shader, "V.c"),
                  k = OutputIndex(vs.shader, "V.k"), z = OutputIndex(vs.shader, "z");
    ASSERT_TRUE(a >= 0 && c >= 0 && k >= 0 && z >= 0);
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    for (int i = 0; i < 4; ++i)
        st->attributes[a][0][i] = W(kA[i]);
    ASSERT_EQ(tscInterpRun(vs.shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
    uint32_t out[4];
    ASSERT_EQ(tscInterpOutput(vs.shader, st.get(), (uint32_t)c, 0, out), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(F(out[i]), kA[i] * 2.0f) << i;
    ASSERT_EQ(tscInterpOutput(vs.shader, st.get(), (uint32_t)k, 0, out), 0);
    EXPECT_EQ(F(out[0]), kA[1]);
    ASSERT_EQ(tscInterpOutput(vs.shader, st.get(), (uint32_t)z, 0, out), 0);
    EXPECT_EQ(F(out[3]), -kA[3]);

    Compiled fs;
    Compile(2, fragment, &fs);
    ASSERT_EQ(fs.status, 0) << fs.log;
    const int32_t ic = AttributeIndex(fs.shader, "V.c"), ik = AttributeIndex(fs.shader, "V.k"),
                  o = OutputIndex(fs.shader, "o");
    ASSERT_TRUE(ic >= 0 && ik >= 0 && o >= 0);
    st.reset(new tscINTERP_STATE());
    for (int i = 0; i < 4; ++i)
        st->attributes[ic][0][i] = W(kA[i]);
    st->attributes[ik][0][0] = W(kB[3]);
    ASSERT_EQ(tscInterpRun(fs.shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
    ASSERT_EQ(tscInterpOutput(fs.shader, st.get(), (uint32_t)o, 0, out), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(F(out[i]), kA[i] * kB[3]) << i;
    EXPECT_EQ(F(out[3]), kB[3]);
}

// if (x < y) with a NaN operand: the negated comparison (x >= y) is false
// for NaN too, so the plain form runs the true branch; with the back end's
// NaN-safe compare option the comparison is computed and tested instead,
// and NaN takes the else branch, as IEEE comparison and lavapipe do.
TEST_F(EndToEnd, NanSafeComparisonTakesTheElseBranch) {
    const char *source = "#version 300 es\nin vec4 a;\nout vec4 o;\n"
                         "void main() { if (a.x < a.y) o = a; else o = -a; }\n";
    for (const bool safe : {false, true}) {
        SCOPED_TRACE(safe ? "NaN-safe" : "plain");
        qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
        const uint8_t saved = option->compareFlags;
        if (safe)
            option->compareFlags |= qxOPT_COMPARE_NAN_SAFE;
        else
            option->compareFlags &= (uint8_t)~qxOPT_COMPARE_NAN_SAFE;
        Compiled c;
        Compile(1, source, &c);
        option->compareFlags = saved;
        ASSERT_EQ(c.status, 0) << c.log;
        const int32_t a = AttributeIndex(c.shader, "a"), o = OutputIndex(c.shader, "o");
        ASSERT_TRUE(a >= 0 && o >= 0);
        const float x[3][2] = {{1.0f, 2.0f}, {2.0f, 1.0f}, {NAN, 1.0f}};
        for (const auto &in : x) {
            std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
            st->attributes[a][0][0] = W(in[0]);
            st->attributes[a][0][1] = W(in[1]);
            ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0);
            uint32_t out[4];
            ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)o, 0, out), 0);
            const bool isNan = std::isnan(in[0]);
            const bool trueBranch = isNan ? !safe : in[0] < in[1];
            EXPECT_EQ(F(out[1]), trueBranch ? in[1] : -in[1]) << in[0];
        }
    }
}

// The instruction sequences of the matrix products: mat4 x vec4 is four
// multiplies and three adds ((c0 v.x + c1 v.y) + c2 v.z) + c3 v.w; vec3 x
// mat3 is one three-component dot product per result component.
TEST_F(EndToEnd, MatrixProductSequences) {
    struct Case {
        const char *source;
        std::vector<uint32_t> opcodes; // the product's instructions, in order
    } const cases[] = {
        {"#version 300 es\nin vec4 a;\nuniform mat4 m;\nout vec4 o;\nvoid main() { o = m * a; }\n",
         {qxSL_MUL, qxSL_MUL, qxSL_ADD, qxSL_MUL, qxSL_ADD, qxSL_MUL, qxSL_ADD}},
        {"#version 300 es\nin vec4 a;\nuniform mat3 n;\nout vec4 o;\n"
         "void main() { o.xyz = a.xyz * n; }\n",
         {qxSL_DP3, qxSL_DP3, qxSL_DP3}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.source);
        Compiled c;
        Compile(1, k.source, &c);
        ASSERT_EQ(c.status, 0) << c.log;
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < c.shader->codeCount; ++i) {
            const uint32_t op = c.shader->code[i].opcode;
            if (op != qxSL_MOV)
                got.push_back(op);
        }
        EXPECT_EQ(got, k.opcodes);
    }
}

// The w-clip entries a position transform leaves for the back end: mat4 x
// vec4 with a uniform (or temporary) matrix and an attribute (or temporary)
// vector records the product's register and each side's kind and index; a
// product of two uniform mat4s is recorded on its own list, and a later
// product of that result with a position names both uniforms. Indexed and
// non-4x4 operands record nothing.
TEST_F(EndToEnd, PositionTransformsLeaveWClipEntries) {
    struct Side {
        uint32_t kind;
        const char *name;   // uniform or attribute whose index follows the kind
        const char *second; // kind 5: the other uniform
    };
    struct Case {
        const char *body;
        bool recorded;
        Side matrix, vector;
        const char *uniformProduct[2]; // the product of two uniforms, if any
    } const cases[] = {
        {"gl_Position = m * a;", true, {3, "m", nullptr}, {2, "a", nullptr}, {nullptr, nullptr}},
        {"gl_Position = (p * m) * a;", true, {5, "p", "m"}, {2, "a", nullptr}, {"p", "m"}},
        {"mat4 t = m; vec4 q = a; gl_Position = t * q;",
         true,
         {1, nullptr, nullptr},
         {1, nullptr, nullptr},
         {nullptr, nullptr}},
        {"gl_Position = ms[k] * a;", false, {}, {}, {nullptr, nullptr}},
        {"gl_Position = vec4(n * a.xyz, 1.0);", false, {}, {}, {nullptr, nullptr}},
    };
    for (const Case &k : cases) {
        const std::string source = std::string("#version 300 es\nin vec4 a;\n"
                                               "uniform mat4 m;\nuniform mat4 p;\n"
                                               "uniform mat4 ms[2];\nuniform mat3 n;\n"
                                               "uniform int k;\nvoid main() { ") +
                                   k.body + " }\n";
        SCOPED_TRACE(source);
        Compiled c;
        ASSERT_NO_FATAL_FAILURE(CompileValidVertexShader(source.c_str(), &c));
        const qxSHADER *s = c.shader;
        const auto index = [s](bool uniform, const char *name) {
            const int32_t i = codegen_test::SymbolIndex(s, uniform, name);
            EXPECT_GE(i, 0) << name;
            return (uint32_t)i;
        };
        const qxSHADER_LIST *entry = s->wClipList;
        if (!k.recorded) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->next, nullptr);
        // the key is the product's register: the target of its last add
        uint32_t lastAdd = 0;
        for (uint32_t i = 0; i < s->codeCount; ++i)
            if (s->code[i].opcode == qxSL_ADD)
                lastAdd = s->code[i].targetRegister;
        EXPECT_EQ(entry->key, lastAdd);
        EXPECT_EQ(entry->data[0] & 0xFFFFu, k.matrix.kind);
        EXPECT_EQ(entry->data[1] & 0xFFFFu, k.vector.kind);
        if (k.matrix.kind == 3) {
            EXPECT_EQ(entry->data[0] >> 16, index(true, k.matrix.name));
        } else if (k.matrix.kind == 5) {
            EXPECT_EQ(entry->data[0] >> 16,
                      index(true, k.matrix.name) | index(true, k.matrix.second) << 8);
        }
        if (k.vector.kind == 2) {
            EXPECT_EQ(entry->data[1] >> 16, index(false, k.vector.name));
        }
        const qxSHADER_LIST *product = s->wClipForUniformList;
        if (!k.uniformProduct[0]) {
            EXPECT_EQ(product, nullptr);
            continue;
        }
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(product->data[0], index(true, k.uniformProduct[0]));
        EXPECT_EQ(product->data[1], index(true, k.uniformProduct[1]));
    }
}

// Struct values: a uniform struct (nested struct and array fields) is one
// uniform per leaf, a local copy one variable per leaf; fields are read and
// written, whole structs assigned and compared field by field.
TEST_F(EndToEnd, StructCopiesFieldsAndEquality) {
    const char *source = "#version 300 es\n"
                         "struct L { float f; vec2 v; };\n"
                         "struct S { vec4 a; mat2 m; L l; float w[2]; };\n"
                         "uniform S u;\nin vec4 p;\nout vec4 o;\nout vec4 e;\n"
                         "void main() {\n"
                         "    S t = u;\n"
                         "    e.x = t == u ? 1.0 : 0.0;\n"
                         "    t.l.f = p.x;\n"
                         "    t.a *= t.l.f;\n"
                         "    o = t.a + (t.m * t.l.v).xyxy;\n"
                         "    o.z = t.l.v.y;\n"
                         "    e.y = t == u ? 1.0 : 0.0;\n"
                         "    e.z = t != u ? 1.0 : 0.0;\n"
                         "}\n";
    Compiled c;
    ASSERT_NO_FATAL_FAILURE(CompileValidVertexShader(source, &c));
    const char *leaves[] = {"u.a", "u.m", "u.l.f", "u.l.v", "u.w"};
    for (const char *leaf : leaves)
        ASSERT_GE(UniformIndex(c.shader, leaf), 0) << leaf;
    const float a[4] = {1.0f, 2.0f, -3.0f, 0.5f}, m[2][2] = {{2.0f, -1.0f}, {0.25f, 4.0f}};
    const float f = 1.5f, v[2] = {-2.0f, 3.0f};
    for (const float x : {1.5f, -4.0f}) { // equal to u.l.f, then not
        SCOPED_TRACE(x);
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        for (int i = 0; i < 4; ++i)
            st->uniforms[UniformIndex(c.shader, "u.a")][0][i] = W(a[i]);
        for (int col = 0; col < 2; ++col)
            for (int row = 0; row < 2; ++row)
                st->uniforms[UniformIndex(c.shader, "u.m")][col][row] = W(m[col][row]);
        st->uniforms[UniformIndex(c.shader, "u.l.f")][0][0] = W(f);
        for (int i = 0; i < 2; ++i)
            st->uniforms[UniformIndex(c.shader, "u.l.v")][0][i] = W(v[i]);
        st->attributes[AttributeIndex(c.shader, "p")][0][0] = W(x);
        ASSERT_EQ(tscInterpRun(c.shader, st.get(), 10000), 0) << st->faultCode;
        uint32_t o[4], e[4];
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)OutputIndex(c.shader, "o"), 0, o),
                  0);
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)OutputIndex(c.shader, "e"), 0, e),
                  0);
        const float mv[2] = {m[0][0] * v[0] + m[1][0] * v[1], m[0][1] * v[0] + m[1][1] * v[1]};
        const float expected[4] = {a[0] * x + mv[0], a[1] * x + mv[1], v[1], a[3] * x + mv[1]};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(F(o[i]), expected[i]) << i;
        const bool same = x == f && a[0] * x == a[0] && a[1] * x == a[1];
        EXPECT_EQ(F(e[0]), 1.0f);
        EXPECT_EQ(F(e[1]), same ? 1.0f : 0.0f);
        EXPECT_EQ(F(e[2]), same ? 0.0f : 1.0f);
    }
}

// Each field of a struct input or uniform is its own symbol with the
// field's precision: its qualifier, else the default in force where the
// struct was declared.
TEST_F(EndToEnd, StructFieldsKeepTheirPrecision) {
    const char *source = "#version 320 es\n"
                         "precision highp float;\n"
                         "struct S { vec3 f; mediump vec2 g; lowp float h; };\n"
                         "in S st;\n"
                         "uniform S us;\n"
                         "out vec4 o;\n"
                         "void main() { o = vec4(st.f + us.f, st.g.x + us.g.y + st.h * us.h); }\n";
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(JudgeGlslang(source, "frag", &judged), 0) << judged;
    Compiled c;
    Compile(2, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    const struct {
        const char *field;
        uint32_t precision;
    } fields[] = {{"f", 3}, {"g", 2}, {"h", 1}};
    for (const auto &f : fields) {
        SCOPED_TRACE(f.field);
        bool input = false, uniform = false;
        for (uint32_t i = 0; i < c.shader->attributeCount; ++i)
            if (std::string(c.shader->attributes[i].name) == std::string("st.") + f.field) {
                EXPECT_EQ(c.shader->attributes[i].precision, f.precision);
                input = true;
            }
        for (uint32_t i = 0; i < c.shader->uniformCount; ++i)
            if (std::string(c.shader->uniforms[i].name) == std::string("us.") + f.field) {
                EXPECT_EQ(c.shader->uniforms[i].precision, f.precision);
                uniform = true;
            }
        EXPECT_TRUE(input && uniform);
    }
}

// Struct and array constants are one constant operand per field or
// element: assigned to locals and compared whole.
TEST_F(EndToEnd, StructAndArrayConstants) {
    const char *source = "#version 300 es\n"
                         "struct L { float f; vec2 v; };\n"
                         "in vec4 p;\nout vec4 o;\n"
                         "void main() {\n"
                         "    const L c = L(2.0, vec2(3.0, -1.0));\n"
                         "    const float k[3] = float[3](1.0, 2.0, 4.0);\n"
                         "    L t = c;\n"
                         "    float w[3] = k;\n"
                         "    t.f *= p.x;\n"
                         "    o.x = t.f;\n"
                         "    o.yz = t.v;\n"
                         "    o.w = w == k ? 1.0 : 0.0;\n"
                         "    if (t == c) o.w += 2.0;\n"
                         "}\n";
    Compiled c;
    ASSERT_NO_FATAL_FAILURE(CompileValidVertexShader(source, &c));
    for (const float x : {1.0f, -0.5f}) {
        SCOPED_TRACE(x);
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        st->attributes[AttributeIndex(c.shader, "p")][0][0] = W(x);
        ASSERT_EQ(tscInterpRun(c.shader, st.get(), 10000), 0) << st->faultCode;
        uint32_t o[4];
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)OutputIndex(c.shader, "o"), 0, o),
                  0);
        EXPECT_EQ(F(o[0]), 2.0f * x);
        EXPECT_EQ(F(o[1]), 3.0f);
        EXPECT_EQ(F(o[2]), -1.0f);
        EXPECT_EQ(F(o[3]), x == 1.0f ? 3.0f : 1.0f);
    }
}

} // namespace

namespace {

// One attribute pair in, gl_Position out: the function cases below.
struct FunctionCase {
    const char *name;
    const char *source;
    void (*reference)(const float *a, const float *b, float *out);
};

const FunctionCase kFunctionCases[] = {
    // Defined before main: in parameters and a returned value, two calls
    // whose results must not share the callee's return register.
    {"in-parameters-and-return",
     "#version 300 es\nin vec4 a;\nin vec4 b;\n"
     "vec4 scale(vec4 x, float k) { return x * k; }\n"
     "void main() { gl_Position = scale(a, 2.0) + scale(b, -1.0); }\n",
     [](const float *a, const float *b, float *o) {
         for (int i = 0; i < 4; ++i)
             o[i] = a[i] * 2.0f + b[i] * -1.0f;
     }},
    // out and inout parameters are copied back into their arguments.
    {"out-and-inout",
     "#version 300 es\nin vec4 a;\nin vec4 b;\n"
     "void split(in vec4 x, out vec4 lo, inout vec4 acc) { lo = x * 0.5; acc += x; }\n"
     "void main() { vec4 l; vec4 acc = b; split(a, l, acc); gl_Position = l + acc; }\n",
     [](const float *a, const float *b, float *o) {
         for (int i = 0; i < 4; ++i)
             o[i] = a[i] * 0.5f + (b[i] + a[i]);
     }},
    // Declared first, defined after main; both branches return.
    {"prototype-defined-after-main",
     "#version 300 es\nin vec4 a;\nin vec4 b;\nfloat pick(float x, float y);\n"
     "void main() { gl_Position = a; gl_Position.x = pick(a.x, b.x);\n"
     "    gl_Position.y = pick(b.y, a.y); }\n"
     "float pick(float x, float y) { if (x > y) return x; else return y; }\n",
     [](const float *a, const float *b, float *o) {
         for (int i = 0; i < 4; ++i)
             o[i] = a[i];
         o[0] = a[0] > b[0] ? a[0] : b[0];
         o[1] = b[1] > a[1] ? b[1] : a[1];
     }},
    // An early return of a void function, and calls nested inside calls.
    {"early-return-and-nesting",
     "#version 300 es\nin vec4 a;\nin vec4 b;\n"
     "void setx(inout vec4 v, float k) { if (k < 0.0) return; v.x = k; }\n"
     "float twice(float x) { return x + x; }\n"
     "float quad(float x) { return twice(twice(x)); }\n"
     "void main() { vec4 v = a; setx(v, b.x); setx(v, -1.0); v.y = quad(b.y);\n"
     "    v.z = twice(v.z) - quad(1.0); gl_Position = v; }\n",
     [](const float *a, const float *b, float *o) {
         for (int i = 0; i < 4; ++i)
             o[i] = a[i];
         o[0] = b[0] < 0.0f ? a[0] : b[0];
         o[1] = (b[1] + b[1]) + (b[1] + b[1]);
         o[2] = (a[2] + a[2]) - 4.0f;
     }},
    // A struct parameter and a struct return value, one register per field.
    {"struct-parameter-and-return",
     "#version 300 es\nin vec4 a;\nin vec4 b;\nstruct P { vec4 v; float w; };\n"
     "P make(vec4 v, float w) { P p; p.v = v; p.w = w; return p; }\n"
     "vec4 apply(P p, inout P q) { q.w += p.w; return p.v * p.w; }\n"
     "void main() { P q = make(b, 1.0); gl_Position = apply(make(a, b.y), q);\n"
     "    gl_Position.w = q.w; }\n",
     [](const float *a, const float *b, float *o) {
         for (int i = 0; i < 4; ++i)
             o[i] = a[i] * b[1];
         o[3] = 1.0f + b[1];
     }},
};

// User functions: each shader is judged valid by glslangValidator, compiled
// and run in the interpreter with two input sets, and gl_Position is
// compared with the same arithmetic done here.
TEST_F(EndToEnd, UserFunctionCalls) {
    const float inputs[2][2][4] = {{{1.5f, -2.0f, 0.25f, 3.0f}, {4.0f, 0.5f, -8.0f, 1.0f / 3.0f}},
                                   {{-3.0f, 6.0f, 2.5f, -1.0f}, {-0.5f, 7.0f, 1.0f, 2.0f}}};
    for (const FunctionCase &k : kFunctionCases) {
        SCOPED_TRACE(k.name);
        Compiled c;
        ASSERT_NO_FATAL_FAILURE(CompileValidVertexShader(k.source, &c));
        const int32_t a = AttributeIndex(c.shader, "a"), b = AttributeIndex(c.shader, "b");
        const int32_t pos = OutputIndex(c.shader, "gl_Position");
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        ASSERT_GE(pos, 0);
        for (const auto &in : inputs) {
            std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
            for (int i = 0; i < 4; ++i) {
                st->attributes[a][0][i] = W(in[0][i]);
                st->attributes[b][0][i] = W(in[1][i]);
            }
            ASSERT_EQ(tscInterpRun(c.shader, st.get(), 10000), 0) << "fault at " << st->faultCode;
            uint32_t out[4];
            ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)pos, 0, out), 0);
            float expected[4];
            k.reference(in[0], in[1], expected);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(F(out[i]), expected[i]) << i;
        }
    }
}

// A non-void function that may end without a return gets a warning (and
// still returns); one whose if/else returns on both paths, or whose body is
// empty and void, gets none. A called function with no body is an error.
TEST_F(EndToEnd, FunctionEndsAndMissingBodies) {
    ASSERT_TRUE(GlslangValidatorFound());
    struct Case {
        const char *source;
        bool warns;
    } const cases[] = {
        {"#version 300 es\nin vec4 a;\nfloat f(float x) { if (x > 0.0) return x; }\n"
         "void main() { gl_Position = a; gl_Position.x = f(a.x); }\n",
         true},
        {"#version 300 es\nin vec4 a;\n"
         "float f(float x) { if (x > 0.0) return x; else return -x; }\n"
         "void g() { }\nvoid main() { g(); gl_Position = a; gl_Position.x = f(a.x); }\n",
         false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.source);
        Compiled c;
        ASSERT_NO_FATAL_FAILURE(CompileValidVertexShader(k.source, &c));
        EXPECT_EQ(c.log.find("non-void function: 'f' should return a value") != std::string::npos,
                  k.warns)
            << c.log;
    }
    // An empty non-void body: glslangValidator rejects it outright; this
    // compiler warns and returns, as a body that falls off its end.
    {
        Compiled c;
        Compile(1,
                "#version 300 es\nin vec4 a;\nfloat f(float x) { }\n"
                "void main() { gl_Position = a; gl_Position.x = f(a.x); }\n",
                &c);
        EXPECT_EQ(c.status, 0) << c.log;
        EXPECT_NE(c.log.find("non-void function: 'f' should return a value"), std::string::npos)
            << c.log;
    }
    const char *undefined = "#version 300 es\nin vec4 a;\nfloat f(float x);\n"
                            "void main() { gl_Position = a; gl_Position.x = f(a.x); }\n";
    std::string judged;
    EXPECT_NE(RunGlslang("-l", undefined, "vert", &judged), 0) << judged;
    Compiled c;
    Compile(1, undefined, &c);
    EXPECT_EQ(c.status, -2001);
    EXPECT_EQ(c.shader, nullptr);
    EXPECT_NE(c.log.find("'f'"), std::string::npos) << c.log;
}

} // namespace

} // namespace end_to_end_test
