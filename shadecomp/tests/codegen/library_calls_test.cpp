// Built-ins the compiler calls as library functions, run by the reference
// interpreter and judged against lavapipe: each case is a compute shader
// body over one storage buffer (inputs a, u, n, f, g; outputs io, uo, fo),
// run on several rows of inputs with edge values (0, all ones, negative,
// the sign bit alone, offset + bits = 32). The integer results must equal
// lavapipe's word for word; the float ones agree within a small bound.
// A program that keeps more than 512 temporaries runs too (the interpreter
// gives the object as many as it declares).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "lavapipe_runner.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace library_calls_test {

namespace {

using Words = std::vector<uint32_t>;

// Buffer layout, in 4-word registers: a (ivec4), u (uvec4), n (ivec4:
// offset, bits, ...), f and g (vec4), then io[4] (ivec4), uo[4] (uvec4),
// fo[4] (vec4).
constexpr uint32_t kA = 0, kU = 4, kN = 8, kF = 12, kG = 16, kIo = 20, kUo = 36, kFo = 52,
                   kWords = 68;

const char kLayout[] = "layout(std430, binding = 0) buffer B {\n"
                       "    ivec4 a; uvec4 u; ivec4 n; vec4 f; vec4 g;\n"
                       "    ivec4 io[4]; uvec4 uo[4]; vec4 fo[4];\n"
                       "};\n";

std::string SourceOf(const std::string &body) {
    return std::string("#version 320 es\nlayout(local_size_x = 1) in;\n") + kLayout +
           "void main() {\n" + body + "}\n";
}

struct Inputs {
    int32_t a[4];
    uint32_t u[4];
    int32_t n[4];
    float f[4], g[4];
};

// Edge values of the bit functions; n holds (offset, bits) pairs that reach
// bit 31 (offset + bits = 32), take no bits, or take the whole word.
const Inputs kInputs[] = {
    {{0, -1, INT32_MIN, 0x00F0F000},
     {0u, 0xFFFFFFFFu, 0x80000000u, 1u},
     {24, 8, 0, 0},
     {0.5f, -1.25f, 3.0f, 100.0f},
     {1.0f, 2.0f, -0.5f, 0.25f}},
    {{1, -2, INT32_MAX, -0x10000},
     {0x00010000u, 0x7FFFFFFFu, 0xF0F0F0F0u, 12345u},
     {0, 32, 31, 1},
     {-0.75f, 0.0f, 2.5f, -3.5f},
     {-2.0f, 0.5f, 4.0f, 1.5f}},
    {{-8, 0x40000000, 6, -123456},
     {0xFFFFFFFEu, 3u, 0x00F00000u, 0x80000001u},
     {8, 0, 4, 12},
     {1e-3f, 7.0f, -0.0f, 1.5f},
     {3.0f, -1.0f, 0.125f, -8.0f}},
    {{3, -3, 0x12345678, INT32_MIN + 1},
     {0x89ABCDEFu, 5u, 0x0000FFFFu, 0u},
     {16, 16, 1, 30},
     {0.25f, -0.3f, 9.5f, 0.999f},
     {0.5f, 0.5f, 0.5f, 0.5f}},
};

struct Case {
    const char *name;
    const char *body;
    bool floats; // fo written: compared within kFloatBound
};

const Case kCases[] = {
    {"findLSB", "    io[0] = findLSB(a);\n    io[1] = findLSB(u);\n    io[2].x = findLSB(a.y);\n",
     false},
    {"findMSB", "    io[0] = findMSB(a);\n    io[1] = findMSB(u);\n    io[2].xy = findMSB(a.zw);\n",
     false},
    {"bitfieldReverse",
     "    io[0] = bitfieldReverse(a);\n    uo[0] = bitfieldReverse(u);\n"
     "    uo[1].x = bitfieldReverse(u.w);\n",
     false},
    {"bitfieldExtract",
     "    io[0] = bitfieldExtract(a, n.x, n.y);\n    uo[0] = bitfieldExtract(u, n.x, n.y);\n"
     "    io[1] = bitfieldExtract(a, n.z, n.w);\n    uo[1] = bitfieldExtract(u, n.z, n.w);\n"
     "    io[2] = ivec4(bitfieldExtract(a.x, 31, 1), bitfieldExtract(a.y, 0, 32),\n"
     "                  bitfieldExtract(a.z, 28, 4), bitfieldExtract(a.w, 5, 0));\n"
     "    uo[2] = uvec4(bitfieldExtract(u.x, 31, 1), bitfieldExtract(u.y, 0, 32),\n"
     "                  bitfieldExtract(u.z, 28, 4), bitfieldExtract(u.w, 5, 0));\n",
     false},
    {"bitfieldInsert",
     "    io[0] = bitfieldInsert(a, a.yxwz, n.x, n.y);\n"
     "    uo[0] = bitfieldInsert(u, u.wzyx, n.z, n.w);\n",
     false},
    {"carry-borrow",
     "    uvec4 carry, borrow;\n    uo[0] = uaddCarry(u, u.yxwz, carry);\n    uo[1] = carry;\n"
     "    uo[2] = usubBorrow(u, u.zwxy, borrow);\n    uo[3] = borrow;\n",
     false},
    {"mulExtended",
     "    uvec4 hi, lo;\n    umulExtended(u, u.wzyx, hi, lo);\n    uo[0] = hi;\n    uo[1] = lo;\n"
     "    ivec4 shi, slo;\n    imulExtended(a, a.yxwz, shi, slo);\n    io[0] = shi;\n"
     "    io[1] = slo;\n",
     false},
    {"trigonometry",
     "    fo[0] = tan(f);\n    fo[1] = atan(f, g);\n    fo[2] = atan(f);\n"
     "    fo[3] = asin(clamp(f, -1.0, 1.0)) + acos(clamp(g, -1.0, 1.0));\n",
     true},
    {"acosh-round", "    fo[0] = acosh(abs(f) + 1.0);\n    fo[1] = roundEven(f * 2.0);\n", true},
    {"ldexp-frexp-modf",
     "    fo[0] = ldexp(f, n);\n    ivec4 e;\n    fo[1] = frexp(f, e);\n    io[0] = e;\n"
     "    vec4 whole;\n    fo[2] = modf(f, whole);\n    fo[3] = whole;\n",
     true},
    {"fma-reflect",
     "    fo[0] = fma(f, g, f.yzwx);\n    fo[1] = reflect(f, normalize(g));\n"
     "    fo[2].xyz = reflect(f.xyz, vec3(0.0, 1.0, 0.0));\n",
     true},
};

Words Filled(const Inputs &in) {
    Words w(kWords, 0);
    for (int c = 0; c < 4; ++c) {
        w[kA + c] = (uint32_t)in.a[c];
        w[kU + c] = in.u[c];
        w[kN + c] = (uint32_t)in.n[c];
        w[kF + c] = tscInterpWord(in.f[c]);
        w[kG + c] = tscInterpWord(in.g[c]);
    }
    return w;
}

// Runs source in the interpreter over data (the buffer at address 0).
void RunOurs(const std::string &source, Words *data, uint32_t *temps = nullptr) {
    std::string log;
    const codegen_test::ShaderPtr owner = codegen_test::CompileCompute(source, &log);
    ASSERT_NE(owner, nullptr) << log << source;
    const qxSHADER *shader = owner.get();
    if (temps)
        *temps = shader->tempRegCount;
    const int32_t address = codegen_test::SymbolIndex(shader, true, "#B$address");
    ASSERT_GE(address, 0);
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    st->memory = data->data();
    st->memoryWords = (uint32_t)data->size();
    st->uniforms[address][0][0] = 0;
    ASSERT_EQ(tscInterpRun(shader, st.get(), 1000000), 0) << "fault at " << st->faultCode;
}

bool Close(float ours, float theirs) {
    if (std::isnan(ours) || std::isnan(theirs))
        return std::isnan(ours) && std::isnan(theirs);
    // lavapipe's inverse trigonometric functions are approximations: the
    // bound is that of sin and cos in GLSL ES (absolute 2^-11)
    const float diff = std::fabs(ours - theirs);
    return ours == theirs || diff <= 4.9e-4f || diff <= 1e-4f * std::fabs(theirs);
}

// One lavapipe instance for every case and row.
TEST(LibraryCalls, InterpreterAgreesWithLavapipe) {
    ASSERT_TRUE(GlslangValidatorFound());
    tsc_testctl_reset();
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    qxSetClientApiVersion(4);
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        const std::string source = SourceOf(k.body);
        std::string log;
        const std::vector<uint32_t> spirv = CompileSpirv(source, &log);
        ASSERT_FALSE(spirv.empty()) << log << source;
        for (size_t row = 0; row < sizeof kInputs / sizeof kInputs[0]; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            Words ours = Filled(kInputs[row]), theirs = ours;
            ASSERT_NO_FATAL_FAILURE(RunOurs(source, &ours));
            std::string error;
            ASSERT_TRUE(runner.Run(spirv, &theirs, &error)) << error;
            for (uint32_t i = kIo; i < kFo; ++i)
                EXPECT_EQ(theirs[i], ours[i])
                    << (i < kUo ? "io[" : "uo[") << (i - (i < kUo ? kIo : kUo)) / 4 << "]."
                    << "xyzw"[i % 4] << ": lavapipe 0x" << std::hex << theirs[i] << ", ours 0x"
                    << ours[i] << std::dec;
            for (uint32_t i = kFo; k.floats && i < kWords; ++i)
                EXPECT_TRUE(Close(tscInterpFloat(ours[i]), tscInterpFloat(theirs[i])))
                    << "fo[" << (i - kFo) / 4 << "]."
                    << "xyzw"[i % 4] << ": lavapipe " << tscInterpFloat(theirs[i]) << ", ours "
                    << tscInterpFloat(ours[i]);
        }
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

// A long chain of integer locals, every one live until the end: the object
// declares far more than 512 temporaries, and the interpreter runs them all.
TEST(LibraryCalls, ProgramWithMoreThan512TemporariesRuns) {
    ASSERT_TRUE(GlslangValidatorFound());
    tsc_testctl_reset();
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    qxSetClientApiVersion(4);
    constexpr int kLocals = 700;
    std::string body = "    int v0 = a.x;\n";
    for (int i = 1; i < kLocals; ++i)
        body += "    int v" + std::to_string(i) + " = v" + std::to_string(i - 1) + " * 3 + a.y + " +
                std::to_string(i) + ";\n";
    body += "    int s = 0;\n";
    for (int i = kLocals - 1; i >= 0; i -= 7)
        body += "    s = s * 5 + v" + std::to_string(i) + ";\n";
    body += "    io[0] = ivec4(s, v" + std::to_string(kLocals - 1) + ", v" +
            std::to_string(kLocals / 2) + ", v1);\n";
    const std::string source = SourceOf(body);
    std::string log;
    const std::vector<uint32_t> spirv = CompileSpirv(source, &log);
    ASSERT_FALSE(spirv.empty()) << log;
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    for (const Inputs &in : kInputs) {
        Words ours = Filled(in), theirs = ours;
        uint32_t temps = 0;
        ASSERT_NO_FATAL_FAILURE(RunOurs(source, &ours, &temps));
        EXPECT_GT(temps, (uint32_t)tscINTERP_TEMPS);
        std::string error;
        ASSERT_TRUE(runner.Run(spirv, &theirs, &error)) << error;
        for (uint32_t i = kIo; i < kIo + 4; ++i)
            EXPECT_EQ(theirs[i], ours[i]) << "io[0]."
                                          << "xyzw"[i % 4];
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

} // namespace

} // namespace library_calls_test
