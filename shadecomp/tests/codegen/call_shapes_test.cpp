// The instructions that calls generate: pow's constant-exponent chains and
// clamp's saturation under the calculation optimisation, mix's two forms by
// language version, tanh of large arguments, determinant and inverse,
// intrinsic library functions and external functions as real calls,
// barriers by shader kind, geometry streams, ftransform, allocation
// failures, and inline-assembly statements run in the reference
// interpreter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <memory>
#include <string>

#include "emitter_fixture.h"
#include "kal_os.h"
#include "kal_testctl.h"
#include "qx_glsl_builtin_calls.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace {

using codegen_test::F;
using codegen_test::OutputIndex;
using codegen_test::SymbolIndex;
using codegen_test::W;

struct Compiled {
    qxSHADER *shader = nullptr;
    std::string log;
    int32_t status = 0;
    ~Compiled() { qxSHADER_Destroy(shader); }

    uint32_t Count(uint32_t opcode) const {
        uint32_t n = 0;
        for (uint32_t i = 0; shader && i < shader->codeCount; ++i)
            n += shader->code[i].opcode == opcode;
        return n;
    }
};

// Compiles through the compiler core with the given compile flags; the
// allocation that failAt names (1 = the first of the compile itself, 0 =
// none) fails.
void CompileWithFlags(uint32_t kind, const std::string &source, uint32_t flags, Compiled *out,
                      uint64_t failAt = 0) {
    sloCOMPILER *compiler = nullptr;
    ASSERT_GE(sloCOMPILER_Construct_General(kind, 4, &compiler), 0);
    ASSERT_GE(sloCOMPILER_Construct(kind, 4, compiler), 0);
    if (failAt)
        kal_testctl_fail_call(KAL_SVC_ALLOCATE, failAt, -3, 0);
    std::string copy(source);
    char *strings[1] = {&copy[0]};
    char *text = nullptr;
    out->status = sloCOMPILER_Compile(compiler, flags, 0, 1, strings, &out->shader, &text);
    kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
    out->log = text ? text : "";
    qxoOS_Free(nullptr, text);
    sloCOMPILER_Destroy(compiler);
    sloCOMPILER_Destroy_General(compiler);
}

// Compiles through the library's entry (default flags).
void Compile(uint32_t kind, const std::string &source, Compiled *out) {
    char *log = nullptr;
    out->status =
        qxCompileShader(kind, (uint32_t)source.size(), source.c_str(), &out->shader, &log);
    out->log = log ? log : "";
    qxoOS_Free(nullptr, log);
}

class CallShapes : public ::testing::Test {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

const char kHead[] = "#version 300 es\nin vec4 a;\nin vec4 b;\nout vec4 o;\n";

// Instruction counts of one call by compile flags: a constant exponent of
// 0 to 6 or 8 (every component equal) multiplies instead of calling the
// power instruction, and clamp to [0, 1] saturates, only while the
// calculation optimisation is on.
TEST_F(CallShapes, ConstantExponentsAndSaturationFollowTheCalculationFlag) {
    // Shared vector constants (flag 0x10) are read from registers, which no
    // chain replaces: the table turns the sharing off, and its last rows
    // show a shared vector exponent keeping the power instruction.
    const uint32_t on = slvOPTIMIZATION_DEFAULT & ~(uint32_t)slvOPTIMIZATION_SHARE_VEC_CONSTANTS;
    const uint32_t off = on & ~1u, shared = slvOPTIMIZATION_DEFAULT;
    struct Case {
        const char *body;
        uint32_t flags;
        uint32_t pow, mul, sat, max, min;
    } const cases[] = {
        {"o = pow(a, vec4(2.0));", on, 0, 1, 0, 0, 0},
        {"o = pow(a, vec4(3.0));", on, 0, 2, 0, 0, 0},
        {"o = pow(a, vec4(4.0));", on, 0, 2, 0, 0, 0},
        {"o = pow(a, vec4(5.0));", on, 0, 3, 0, 0, 0},
        {"o = pow(a, vec4(6.0));", on, 0, 3, 0, 0, 0},
        {"o = pow(a, vec4(8.0));", on, 0, 3, 0, 0, 0},
        {"o = pow(a, vec4(1.0));", on, 0, 0, 0, 0, 0},
        {"o = pow(a, vec4(0.0));", on, 0, 0, 0, 0, 0},
        {"o = pow(a, vec4(-0.0));", on, 0, 0, 0, 0, 0},
        {"o = pow(a, vec4(7.0));", on, 1, 0, 0, 0, 0},
        {"o = pow(a, vec4(-1.0));", on, 1, 0, 0, 0, 0},
        {"o = pow(a, vec4(0.5));", on, 1, 0, 0, 0, 0},
        {"o = pow(a, vec4(2.0, 2.0, 2.0, 3.0));", on, 1, 0, 0, 0, 0},
        {"o = pow(a, b);", on, 1, 0, 0, 0, 0},
        {"o = pow(a, vec4(2.0));", off, 1, 0, 0, 0, 0},
        {"o = pow(a, vec4(8.0));", off, 1, 0, 0, 0, 0},
        {"o = clamp(a, 0.0, 1.0);", on, 0, 0, 1, 0, 0},
        {"o = clamp(a, vec4(0.0), vec4(1.0));", on, 0, 0, 1, 0, 0},
        {"o = clamp(a, 0.0, 2.0);", on, 0, 0, 0, 1, 1},
        {"o = clamp(a, 0.0, 1.0);", off, 0, 0, 0, 1, 1},
        {"o = pow(a, vec4(2.0));", shared, 1, 0, 0, 0, 0},
        {"o = pow(a, 2.0 + a - a);", shared, 1, 0, 0, 0, 0},
        {"o.x = pow(a.x, 2.0);", shared, 0, 1, 0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.body) + " flags " + std::to_string(k.flags));
        Compiled c;
        CompileWithFlags(1, std::string(kHead) + "void main() { " + k.body + " }\n", k.flags, &c);
        ASSERT_EQ(c.status, 0) << c.log;
        EXPECT_EQ(c.Count(qxSL_POW), k.pow);
        EXPECT_EQ(c.Count(qxSL_MUL), k.mul);
        EXPECT_EQ(c.Count(qxSL_SAT), k.sat);
        EXPECT_EQ(c.Count(qxSL_MAX), k.max);
        EXPECT_EQ(c.Count(qxSL_MIN), k.min);
    }
}

// Every allocation of a compile full of built-in calls fails in turn: the
// compile fails cleanly (or goes through when the failed block was not
// needed) and leaves no block behind.
TEST_F(CallShapes, AllocationFailuresLeaveNothingBehind) {
    const std::string source =
        std::string(kHead) +
        "uniform mat4 m;\nvoid main() { o = pow(a, vec4(8.0)) + tanh(b) + inverse(m) * a;\n"
        "  o += refract(a, b, 0.5) + smoothstep(a, b, vec4(0.5)) + mod(a, b); }\n";
    uint64_t calls = 0;
    {
        Compiled c;
        const uint64_t start = kal_testctl_calls(KAL_SVC_ALLOCATE);
        CompileWithFlags(1, source, slvOPTIMIZATION_DEFAULT, &c);
        ASSERT_EQ(c.status, 0) << c.log;
        calls = kal_testctl_calls(KAL_SVC_ALLOCATE) - start;
    }
    ASSERT_GT(calls, 10u);
    uint64_t failed = 0;
    const int64_t before = kal_testctl_live_blocks();
    for (uint64_t nth = 1; nth <= calls; ++nth) {
        {
            Compiled c;
            CompileWithFlags(1, source, slvOPTIMIZATION_DEFAULT, &c, nth);
            EXPECT_TRUE(c.status == 0 || c.status == -3 || c.status == -2001)
                << nth << ": " << c.status << " " << c.log;
            if (c.status < 0) {
                EXPECT_EQ(c.shader, nullptr) << nth;
                ++failed;
            }
        }
        EXPECT_EQ(kal_testctl_live_blocks(), before) << nth;
    }
    EXPECT_GT(failed, 0u);
}

// mix is x + a (y - x) before ES 3.10 (one product), x (1 - a) + y a from
// ES 3.10 on (two products).
TEST_F(CallShapes, MixFormByLanguageVersion) {
    const struct {
        const char *version;
        uint32_t mul;
    } cases[] = {{"300 es", 1}, {"310 es", 2}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.version);
        Compiled c;
        Compile(1,
                std::string("#version ") + k.version +
                    "\nin vec4 a;\nin vec4 b;\nin vec4 t;\nout vec4 o;\n"
                    "void main() { o = mix(a, b, t); }\n",
                &c);
        ASSERT_EQ(c.status, 0) << c.log;
        EXPECT_EQ(c.Count(qxSL_MUL), k.mul);
        EXPECT_EQ(c.Count(qxSL_POW), 0u);
    }
}

// Runs a vertex shader of kHead on input a in the interpreter; o's value.
void RunVertex(const Compiled &c, const float a[4], float o[4]) {
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const int32_t ai = SymbolIndex(c.shader, false, "a");
    ASSERT_GE(ai, 0);
    for (int i = 0; i < 4; ++i)
        st->attributes[ai][0][i] = W(a[i]);
    ASSERT_EQ(tscInterpRun(c.shader, st.get(), 10000), 0) << "fault at " << st->faultCode;
    uint32_t got[4];
    ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)OutputIndex(c.shader, "o"), 0, got), 0);
    for (int i = 0; i < 4; ++i)
        o[i] = F(got[i]);
}

// tanh of a large argument is +-1 (its limit), where sinh / cosh would be
// infinity / infinity; small arguments stay close to the C library's.
TEST_F(CallShapes, TanhOfLargeArgumentsIsPlusOrMinusOne) {
    Compiled c;
    Compile(1, std::string(kHead) + "void main() { o = tanh(a); }\n", &c);
    ASSERT_EQ(c.status, 0) << c.log;
    const float inputs[3][4] = {{100.0f, -100.0f, 1e30f, -3e38f},
                                {89.5f, -90.0f, 20.0f, -45.0f},
                                {0.5f, -0.25f, 1.0f, -2.0f}};
    for (const auto &in : inputs) {
        float o[4];
        ASSERT_NO_FATAL_FAILURE(RunVertex(c, in, o));
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(in[i]);
            if (std::fabs(in[i]) >= 20.0f)
                EXPECT_EQ(o[i], in[i] > 0 ? 1.0f : -1.0f);
            else
                EXPECT_NEAR(o[i], std::tanh(in[i]), 1e-6f);
        }
    }
}

// mod is x - y floor(x / y): the result takes the sign of y.
TEST_F(CallShapes, ModTakesTheSignOfTheDivisor) {
    Compiled c;
    Compile(1, std::string(kHead) + "void main() { o = mod(a, vec4(3.0, -3.0, 0.5, -0.5)); }\n",
            &c);
    ASSERT_EQ(c.status, 0) << c.log;
    const float in[4] = {-1.0f, 1.0f, -0.125f, 0.125f};
    float o[4];
    ASSERT_NO_FATAL_FAILURE(RunVertex(c, in, o));
    EXPECT_EQ(o[0], 2.0f);
    EXPECT_EQ(o[1], -2.0f);
    EXPECT_EQ(o[2], 0.375f);
    EXPECT_EQ(o[3], -0.375f);
}

// Determinant by Gaussian elimination with partial pivoting, in long
// double: the reference of the generated cofactor expansion.
long double DeterminantReference(long double a[4][4], int n) {
    long double det = 1.0L;
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        if (a[pivot][c] == 0.0L)
            return 0.0L;
        if (pivot != c) {
            for (int k = 0; k < n; ++k)
                std::swap(a[c][k], a[pivot][k]);
            det = -det;
        }
        det *= a[c][c];
        for (int r = c + 1; r < n; ++r) {
            const long double f = a[r][c] / a[c][c];
            for (int k = c; k < n; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    return det;
}

// determinant and inverse of uniform matrices against long-double
// references: the determinant within a relative 1e-5, and inverse(M) * M * v
// within 1e-4 of v.
TEST_F(CallShapes, DeterminantAndInverseAgainstLongDouble) {
    Compiled c;
    Compile(1,
            "#version 300 es\nin vec4 a;\nuniform mat4 m;\nuniform mat3 n;\nuniform mat2 q;\n"
            "out vec4 o;\nout vec4 p;\nout vec4 r;\n"
            "void main() { o = inverse(m) * (m * a); r.xyz = inverse(n) * (n * a.xyz);\n"
            "  r.w = 0.0; p = a - a; p.x = determinant(m); p.y = determinant(n);\n"
            "  p.z = determinant(q); p.w = (inverse(q) * (q * a.xy)).y; }\n",
            &c);
    ASSERT_EQ(c.status, 0) << c.log;
    const float matrices[3][16] = {
        {2, 0.5f, -1, 3, 0.25f, 4, 1, -2, 1.5f, -0.75f, 3, 0.5f, -1, 2, 0.125f, 5},
        {1, 2, 3, 4, 0, 1, 4, 2, 5, 6, 0, 1, -2, 0.5f, 1, 7},
        {0.1f, 0.9f, 0.3f, -0.7f, 1.1f, -0.2f, 0.6f, 0.4f, -0.8f, 0.5f, 1.3f, 0.2f, 0.05f, 0.7f,
         -0.6f, 0.9f},
    };
    const float in[4] = {1.5f, -2.0f, 0.25f, 3.0f};
    for (const auto &mat : matrices) {
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        const int32_t ai = SymbolIndex(c.shader, false, "a");
        const int32_t mi = SymbolIndex(c.shader, true, "m"), ni = SymbolIndex(c.shader, true, "n"),
                      qi = SymbolIndex(c.shader, true, "q");
        ASSERT_TRUE(ai >= 0 && mi >= 0 && ni >= 0 && qi >= 0);
        long double m4[4][4], m3[4][4], m2[4][4];
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) {
                const float v = mat[col * 4 + row];
                st->uniforms[mi][col][row] = W(v);
                m4[row][col] = v;
                if (col < 3 && row < 3) {
                    st->uniforms[ni][col][row] = W(v);
                    m3[row][col] = v;
                }
                if (col < 2 && row < 2) {
                    st->uniforms[qi][col][row] = W(v);
                    m2[row][col] = v;
                }
            }
        for (int i = 0; i < 4; ++i)
            st->attributes[ai][0][i] = W(in[i]);
        ASSERT_EQ(tscInterpRun(c.shader, st.get(), 10000), 0) << "fault at " << st->faultCode;
        uint32_t o[4], p[4], r[4];
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)OutputIndex(c.shader, "o"), 0, o),
                  0);
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)OutputIndex(c.shader, "p"), 0, p),
                  0);
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)OutputIndex(c.shader, "r"), 0, r),
                  0);
        const long double dets[3] = {DeterminantReference(m4, 4), DeterminantReference(m3, 3),
                                     DeterminantReference(m2, 2)};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(F(p[k]), (double)dets[k], 1e-5 * std::fabs((double)dets[k])) << k;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(F(o[i]), in[i], 1e-4) << "inverse(m) * m * a, component " << i;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(F(r[i]), in[i], 1e-4) << "inverse(n) * n * a, component " << i;
        EXPECT_NEAR(F(p[3]), in[1], 1e-4) << "inverse(q) * q * a.xy";
    }
}

// An intrinsic built-in becomes a call of its library function: the
// back-end function takes the library name, is created once for two calls,
// and the shader object is marked as calling intrinsic functions.
void CheckReflectCalls() {
    Compiled c;
    Compile(1, std::string(kHead) + "void main() { o = reflect(a, b) + reflect(b, a); }\n", &c);
    ASSERT_EQ(c.status, 0) << c.log;
    EXPECT_EQ(c.Count(qxSL_CALL), 2u);
    EXPECT_NE(c.shader->flags & slvSHADER_FLAG_CALLS_INTRINSIC, 0u);
    EXPECT_EQ(c.shader->flags & slvSHADER_FLAG_CALLS_EXTERNAL, 0u);
    uint32_t named = 0;
    for (uint32_t i = 0; i < c.shader->functionCount; ++i) {
        const qxFUNCTION *f = c.shader->functions[i];
        if (std::strncmp(f->name, "_tlm_reflect", 12) != 0)
            continue;
        ++named;
        EXPECT_NE(f->intrinsicKind, 0u);
        EXPECT_EQ(f->flags & qxFUNCTION_FLAG_EXTERNAL, 0u);
    }
    EXPECT_EQ(named, 1u);
}

TEST_F(CallShapes, IntrinsicBuiltInsAreCallsOfTheirLibraryFunction) {
    // The built-in outlives each compile: the second compile makes its own
    // back-end function again.
    for (int compile = 0; compile < 2; ++compile) {
        SCOPED_TRACE(compile);
        ASSERT_NO_FATAL_FAILURE(CheckReflectCalls());
    }
}

// A function declared and never defined: desktop GL and ESSL 1.00 call it
// as external (resolved at link), ESSL 3.00 on refuses it.
TEST_F(CallShapes, UndefinedFunctionsAreExternalInDesktopGlAndEssl100) {
    const char *body = "float f(float x);\n"
                       "void main() { o = a; o.x = f(a.y) + f(a.z); }\n";
    auto expectExternal = [](const Compiled &c) {
        ASSERT_EQ(c.status, 0) << c.log;
        EXPECT_EQ(c.Count(qxSL_CALL), 2u);
        EXPECT_NE(c.shader->flags & slvSHADER_FLAG_CALLS_EXTERNAL, 0u);
        EXPECT_EQ(c.shader->flags & slvSHADER_FLAG_CALLS_INTRINSIC, 0u);
        uint32_t external = 0;
        for (uint32_t i = 0; i < c.shader->functionCount; ++i)
            if (std::strcmp(c.shader->functions[i]->name, "f") == 0)
                external += (c.shader->functions[i]->flags & qxFUNCTION_FLAG_EXTERNAL) != 0;
        EXPECT_EQ(external, 1u);
    };
    Compiled desktop;
    qxSetClientApiVersion(7); // the desktop client API
    Compile(1, std::string("#version 330\nin vec4 a;\nout vec4 o;\n") + body, &desktop);
    qxSetClientApiVersion(4);
    expectExternal(desktop);
    Compiled es100;
    Compile(1, std::string("attribute vec4 a;\nvarying vec4 o;\n") + body, &es100);
    expectExternal(es100);
    Compiled es;
    Compile(1, std::string("#version 300 es\nin vec4 a;\nout vec4 o;\n") + body, &es);
    EXPECT_EQ(es.status, -2001);
    EXPECT_EQ(es.shader, nullptr);
    EXPECT_NE(es.log.find("function 'f' has not been defined"), std::string::npos) << es.log;
}

// Desktop GL converts an int argument on the way into a float parameter,
// of a user function and of a built-in alike.
TEST_F(CallShapes, IntArgumentsOfFloatParametersAreConverted) {
    Compiled c;
    qxSetClientApiVersion(7); // the desktop client API
    Compile(1,
            "#version 330\nuniform int k;\nout vec4 o;\nfloat f(float x) { return x * 2.5; }\n"
            "void main() { o = vec4(0.0); o.x = f(k); o.y = sqrt(k); o.z = max(k, 1.5); }\n",
            &c);
    qxSetClientApiVersion(4);
    ASSERT_EQ(c.status, 0) << c.log;
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const int32_t ki = SymbolIndex(c.shader, true, "k");
    ASSERT_GE(ki, 0);
    st->uniforms[ki][0][0] = 3;
    ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
    uint32_t got[4];
    ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)OutputIndex(c.shader, "o"), 0, got), 0);
    EXPECT_EQ(F(got[0]), 7.5f);
    EXPECT_EQ(F(got[1]), std::sqrt(3.0f));
    EXPECT_EQ(F(got[2]), 3.0f);
}

// Barriers: a void call with no result; a kind that may not call the
// barrier gets the row's message.
TEST_F(CallShapes, BarriersByShaderKind) {
    Compiled compute;
    Compile(3,
            "#version 310 es\nlayout(local_size_x = 4) in;\n"
            "void main() { memoryBarrierShared(); barrier(); }\n",
            &compute);
    ASSERT_EQ(compute.status, 0) << compute.log;
    EXPECT_EQ(compute.Count(qxSL_BARRIER), 1u);
    EXPECT_EQ(compute.Count(qxSL_MEM_BARRIER), 1u);
    Compiled vertex;
    Compile(1, "#version 310 es\nvoid main() { memoryBarrierShared(); }\n", &vertex);
    EXPECT_EQ(vertex.status, -2001);
    EXPECT_NE(vertex.log.find("Built-in function \"memoryBarrierShared\" is available only in "
                              "compute shader"),
              std::string::npos)
        << vertex.log;
    EXPECT_NE(vertex.log.find("invalid builtin function 'memoryBarrierShared'"), std::string::npos)
        << vertex.log;
}

// ftransform() is gl_ModelViewProjectionMatrix * gl_Vertex, run in the
// interpreter against the product summed column after column.
TEST_F(CallShapes, FtransformIsTheModelViewProjectionOfTheVertex) {
    Compiled c;
    qxSetClientApiVersion(7); // the desktop client API
    Compile(1, "#version 120\nvoid main() { gl_Position = ftransform(); }\n", &c);
    qxSetClientApiVersion(4);
    ASSERT_EQ(c.status, 0) << c.log;
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const int32_t vi = SymbolIndex(c.shader, false, "gl_Vertex");
    const int32_t mi = SymbolIndex(c.shader, true, "gl_ModelViewProjectionMatrix");
    ASSERT_TRUE(vi >= 0 && mi >= 0);
    const float v[4] = {1.5f, -2.0f, 0.25f, 1.0f};
    float m[4][4];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            m[col][row] = 0.5f * (float)(col * 4 + row) - 3.0f;
            st->uniforms[mi][col][row] = W(m[col][row]);
        }
    for (int i = 0; i < 4; ++i)
        st->attributes[vi][0][i] = W(v[i]);
    ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
    uint32_t got[4];
    ASSERT_EQ(
        tscInterpOutput(c.shader, st.get(), (uint32_t)OutputIndex(c.shader, "gl_Position"), 0, got),
        0);
    for (int row = 0; row < 4; ++row) {
        float sum = m[0][row] * v[0];
        for (int col = 1; col < 4; ++col)
            sum = sum + m[col][row] * v[col];
        EXPECT_EQ(F(got[row]), sum) << row;
    }
}

// Geometry streams: one instruction per emission and end; a stream number
// held in a register is refused.
TEST_F(CallShapes, GeometryStreamEmission) {
    Compiled c;
    Compile(11,
            "#version 320 es\nlayout(points) in;\nlayout(points, max_vertices = 2) out;\n"
            "void main() { gl_Position = vec4(0.0); EmitVertex(); EmitVertex(); EndPrimitive(); "
            "}\n",
            &c);
    ASSERT_EQ(c.status, 0) << c.log;
    EXPECT_EQ(c.Count(qxSL_EMIT_VERTEX), 2u);
    EXPECT_EQ(c.Count(qxSL_END_PRIMITIVE), 1u);
    const char *head = "#version 400\nlayout(points) in;\nlayout(points, max_vertices = 2) out;\n"
                       "uniform int k;\nvoid main() { ";
    Compiled streams, variable;
    qxSetClientApiVersion(7); // the desktop client API
    Compile(11, std::string(head) + "EmitStreamVertex(1); EndStreamPrimitive(1); }\n", &streams);
    Compile(11, std::string(head) + "EmitStreamVertex(k); }\n", &variable);
    qxSetClientApiVersion(4);
    ASSERT_EQ(streams.status, 0) << streams.log;
    EXPECT_EQ(streams.Count(qxSL_EMIT_STREAM_VERTEX), 1u);
    EXPECT_EQ(streams.Count(qxSL_END_STREAM_PRIMITIVE), 1u);
    EXPECT_EQ(variable.status, -2001);
    EXPECT_NE(variable.log.find("The argument to stream must be a constant integral expression."),
              std::string::npos)
        << variable.log;
}

// Atomic memory functions: one atomic instruction of the function's kind
// on a shared variable or a buffer-block member, int and uint alike.
TEST_F(CallShapes, AtomicMemoryFunctionsAreOneAtomicInstruction) {
    const struct {
        const char *call;
        uint32_t opcode;
    } kCases[] = {
        {"atomicAdd(s, 1u)", qxSL_ATOMADD},
        {"atomicMin(b.i, -7)", qxSL_ATOMMIN},
        {"atomicMax(b.u, 4000000000u)", qxSL_ATOMMAX},
        {"atomicAnd(si, 0x0F0F)", qxSL_ATOMAND},
        {"atomicOr(b.u, 0x80000000u)", qxSL_ATOMOR},
        {"atomicXor(s, 0xFFFFFFFFu)", qxSL_ATOMXOR},
        {"atomicExchange(b.i, -2147483647 - 1)", qxSL_ATOMXCHG},
        {"atomicCompSwap(b.u, 3u, 9u)", qxSL_ATOMCMPXCHG},
        {"atomicCompSwap(si, -1, 1)", qxSL_ATOMCMPXCHG},
    };
    const uint32_t kAtomics[] = {qxSL_ATOMADD,     qxSL_ATOMSUB, qxSL_ATOMXCHG,
                                 qxSL_ATOMCMPXCHG, qxSL_ATOMMIN, qxSL_ATOMMAX,
                                 qxSL_ATOMOR,      qxSL_ATOMAND, qxSL_ATOMXOR};
    for (const auto &k : kCases) {
        Compiled c;
        Compile(3,
                std::string("#version 310 es\nlayout(local_size_x = 1) in;\n"
                            "layout(std430, binding = 0) buffer B { uint u; int i; } b;\n"
                            "shared uint s;\nshared int si;\n"
                            "void main() { b.u = uint(") +
                    k.call + "); }\n",
                &c);
        ASSERT_EQ(c.status, 0) << k.call << "\n" << c.log;
        for (uint32_t op : kAtomics)
            EXPECT_EQ(c.Count(op), op == k.opcode ? 1u : 0u) << k.call << " opcode " << op;
    }
}

// Memory that is neither a buffer-block member nor shared is refused with
// the atomic message and no atomic instruction.
TEST_F(CallShapes, AtomicMemoryFunctionsRefuseOtherStorage) {
    const char *kCalls[] = {
        "atomicAdd(ub.u, 1u)",
        "atomicCompSwap(ub.u, 1u, 2u)",
    };
    for (const char *call : kCalls) {
        Compiled c;
        Compile(3,
                std::string("#version 310 es\nlayout(local_size_x = 1) in;\n"
                            "layout(std140, binding = 1) uniform U { uint u; } ub;\n"
                            "layout(std430, binding = 0) buffer B { uint u; } b;\n"
                            "void main() { b.u = ") +
                    call + "; }\n",
                &c);
        EXPECT_EQ(c.status, -2001) << call;
        EXPECT_NE(c.log.find("Atomic memory functions are supported only for SSBO member and "
                             "shared variables."),
                  std::string::npos)
            << call << "\n"
            << c.log;
        EXPECT_EQ(c.Count(qxSL_ATOMADD) + c.Count(qxSL_ATOMCMPXCHG), 0u) << call;
    }
}

// Derivatives are one instruction each in a fragment shader.
TEST_F(CallShapes, DerivativesAreOneInstructionEach) {
    Compiled c;
    Compile(2,
            "#version 300 es\nprecision highp float;\nin vec4 a;\nout vec4 o;\n"
            "void main() { o = dFdx(a) + dFdy(a.xyzw) * fwidth(a.x); }\n",
            &c);
    ASSERT_EQ(c.status, 0) << c.log;
    EXPECT_EQ(c.Count(qxSL_DSX), 1u);
    EXPECT_EQ(c.Count(qxSL_DSY), 1u);
    EXPECT_EQ(c.Count(qxSL_FWIDTH), 1u);
}

const char kAsmHead[] = "#version 300 es\n#extension GL_TLM_asm : enable\n"
                        "in vec4 a;\nin vec4 b;\nout vec4 o;\n";

// Inline assembly by value: the destination is written directly, or
// through a temporary copied back when it selects components.
TEST_F(CallShapes, InlineAssemblyRunsInTheInterpreter) {
    struct Case {
        const char *body;
        float expected[4];
    } const cases[] = {
        {"vec4 r = b; _tlm_asm(ADD, r, a, b); o = r;", {5.5f, -1.5f, -7.75f, 3.5f}},
        {"vec4 r = b; _tlm_asm(MUL, r.yx, a.xy, b.xy); o = r;", {-1.0f, 6.0f, -8.0f, 0.5f}},
        {"vec4 r = b; _tlm_asm(MOV!<sat:SATURATE>, r, a); o = r;", {1.0f, 0.0f, 0.25f, 1.0f}},
        {"vec4 r = a; _tlm_asm(SUB, r.w, a.x, b.x); o = r;", {1.5f, -2.0f, 0.25f, -2.5f}},
    };
    const float a[4] = {1.5f, -2.0f, 0.25f, 3.0f};
    const float b[4] = {4.0f, 0.5f, -8.0f, 0.5f};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.body);
        Compiled c;
        Compile(1, std::string(kAsmHead) + "void main() { " + k.body + " }\n", &c);
        ASSERT_EQ(c.status, 0) << c.log;
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        const int32_t ai = SymbolIndex(c.shader, false, "a"),
                      bi = SymbolIndex(c.shader, false, "b");
        for (int i = 0; i < 4; ++i) {
            if (ai >= 0)
                st->attributes[ai][0][i] = W(a[i]);
            if (bi >= 0)
                st->attributes[bi][0][i] = W(b[i]);
        }
        ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
        uint32_t got[4];
        ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)OutputIndex(c.shader, "o"), 0, got),
                  0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(F(got[i]), k.expected[i]) << "o[" << i << "]";
    }
}

// A texture-modifier instruction written through a component selection
// cannot stay right before its texture load: a warning, and the code is
// still generated. Matrix operands are refused.
TEST_F(CallShapes, InlineAssemblyWarningsAndRefusals) {
    Compiled warned;
    Compile(1,
            std::string(kAsmHead) + "void main() { vec4 r = a; _tlm_asm(TEXBIAS, r.yx, a.xy, "
                                    "b.xy); o = r; }\n",
            &warned);
    ASSERT_EQ(warned.status, 0) << warned.log;
    EXPECT_NE(warned.log.find("A texld modifier instruction must be the previous instruction of "
                              "a texld instruction."),
              std::string::npos)
        << warned.log;
    EXPECT_EQ(warned.Count(qxSL_TEXBIAS), 1u);
    Compiled plain;
    Compile(1,
            std::string(kAsmHead) +
                "void main() { vec4 r = a; _tlm_asm(TEXBIAS, r, a, b); o = r; }\n",
            &plain);
    ASSERT_EQ(plain.status, 0) << plain.log;
    EXPECT_EQ(plain.log.find("texld modifier"), std::string::npos) << plain.log;
    Compiled matrix;
    Compile(1,
            std::string(kAsmHead) +
                "uniform mat2 m;\nvoid main() { mat2 r = m; _tlm_asm(MOV, r, m); o = a; }\n",
            &matrix);
    EXPECT_LT(matrix.status, 0);
    EXPECT_EQ(matrix.shader, nullptr);
}

} // namespace
