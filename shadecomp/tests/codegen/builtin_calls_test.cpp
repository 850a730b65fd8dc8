// Built-in function calls judged by value: each case is a shader body that
// calls built-ins on the inputs a, b, c (vec4) and the matrices m (mat4) and
// n (mat3), writing o (vec4) and io (ivec4). Our compile runs in the libTSC
// stand-in's reference interpreter; the same body runs as a compute shader
// on lavapipe, and the two must agree within the precision that Khronos'
// OpenGL ES Shading Language 3.x gives the function (ulps, an absolute or a
// relative bound). Each function gets inputs of its own domain, edge values
// included.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "compute_spirv.h"
#include "emitter_fixture.h"
#include "glslang_tool.h"
#include "kal_os.h"
#include "lavapipe_runner.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "float_ulps.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace builtin_calls_test {

namespace {

using codegen_test::F;
using codegen_test::OutputIndex;
using codegen_test::SymbolIndex;
using codegen_test::W;

// Input vectors of a, by the domain of the function under test.
enum class Domain { Any, Positive, Unit, Small, Special };

// Indexed by domain, variant and component. The domain is cast straight to the first index, so the
// blocks must stay in the order of the enumerators, and a new domain needs a block of its own.
const float kA[][3][4] = {
    /* Any */ {{0.5f, -0.5f, 2.25f, -3.75f},
               {0.0f, -0.0f, 1e-3f, -1e3f},
               {17.5f, -0.125f, 3.14159265f, -2.71828183f}},
    /* Positive */
    {{0.5f, 1.0f, 2.25f, 1e3f}, {1e-3f, 7.5f, 0.125f, 64.0f}, {3.0f, 1e-20f, 1e20f, 0.75f}},
    /* Unit */
    {{-0.9f, -0.5f, 0.0f, 0.75f}, {0.3f, -0.3f, 0.99f, -0.99f}, {0.1f, 0.2f, -0.7f, -0.0f}},
    /* Small: arguments of exponentials that stay finite */
    {{0.5f, -0.5f, 2.25f, -3.75f}, {0.0f, -0.0f, 1e-3f, -10.0f}, {8.5f, -0.125f, 3.0f, -2.0f}},
    /* Special: infinities and NaNs */
    {{INFINITY, -INFINITY, NAN, 1.0f},
     {-NAN, 0.0f, FLT_MAX, -INFINITY},
     {FLT_MIN, NAN, 3e38f, -0.0f}},
};
// Shared by all domains and indexed by variant. No component is zero, so mod(a, b) has no zero
// divisor and normalize(b) has a length to divide by. Some are negative, which is why pow takes
// abs(b) as its exponent in places.
const float kB[3][4] = {
    {1.5f, -2.0f, 0.25f, 3.0f}, {-1.0f, 2.0f, 0.5f, -4.0f}, {0.75f, 0.5f, -3.0f, -0.125f}};
// As weights for mix, several of these lie outside [0, 1], so the cases cover extrapolation as
// well.
const float kC[3][4] = {
    {0.25f, 0.75f, -0.5f, 1.0f}, {-0.25f, 0.5f, 0.125f, 2.0f}, {0.0f, -1.5f, 0.875f, 0.3f}};

// The error a function may have: a result passes when it is within any of
// the three bounds of lavapipe's (or both are NaN).
struct Bound {
    uint32_t ulps;
    // Serves results near zero, where a tiny difference already spans a huge number of ulps.
    float absolute;
    // Scaled by the magnitude of lavapipe's result, not of ours.
    float relative;
};
// With all three bounds at zero just equal values pass, though +0 and -0 still count as equal and
// a NaN matches a NaN.
constexpr Bound kExact{0, 0.0f, 0.0f};
constexpr Bound kUlps3{3, 0.0f, 0.0f};
// exp, exp2 and what derives from them: (3 + 2 |x|) ulp for the arguments used.
constexpr Bound kExp{24, 0.0f, 0.0f};
// log, log2: 3 ulp outside [0.5, 2], absolute 2^-21 inside.
constexpr Bound kLog{3, 4.8e-7f, 0.0f};
// sin and cos: absolute 2^-11; the inverse and hyperbolic functions inherit
// from their formulas (4096 ulp for atan).
constexpr Bound kTrig{0, 4.9e-4f, 0.0f};
// Near 1.0, 4096 ulps are 4096 * 2^-23, about 4.9e-4. For results below about 1/32 in magnitude
// the absolute 1e-5 becomes the wider allowance.
constexpr Bound kDerived{4096, 1e-5f, 1e-4f};

struct Case {
    const char *name;
    // Whole statements, pasted unchanged into both the vertex and the compute source, so they may
    // use only the names that both declare.
    const char *body;
    // Selects the values of a alone; b, c and the matrices are the same for each domain.
    Domain domain;
    Bound bound;
    // Set by cases that write io; the integers are then compared exactly, whatever the bound.
    bool checkInts = false;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Several bodies weight their terms so that one sum shows which term went wrong. In isinf-isnan an
// infinity adds 1 and a NaN adds 2, so the first Special variant (inf, -inf, NaN, 1) gives (1, 1,
// 2, 0). The relational case uses 1, 2, 4, 8 and 16 in the same way. Logarithms, roots and powers
// take the Positive domain because a negative argument or base has no defined result.
const Case kCases[] = {
    // exponential, logarithm, root and power
    {"exp", "    o = exp(a);\n", Domain::Small, kExp},
    {"exp2", "    o = exp2(a);\n", Domain::Small, kExp},
    {"log", "    o = log(a);\n", Domain::Positive, kLog},
    {"log2", "    o = log2(a);\n", Domain::Positive, kLog},
    {"sqrt", "    o = sqrt(a);\n", Domain::Positive, kUlps3},
    {"inversesqrt", "    o = inversesqrt(a);\n", Domain::Positive, Bound{2, 0.0f, 0.0f}},
    {"pow-variable", "    o = pow(a, abs(b));\n", Domain::Positive, kDerived},
    {"pow-0", "    o = pow(a, vec4(0.0)) + pow(abs(b), vec4(-0.0));\n", Domain::Positive, kExact},
    {"pow-1", "    o = pow(a, vec4(1.0));\n", Domain::Positive, kExact},
    {"pow-2", "    o = pow(a, vec4(2.0));\n", Domain::Positive, kDerived},
    {"pow-3", "    o = pow(a, vec4(3.0));\n", Domain::Positive, kDerived},
    {"pow-5", "    o = pow(a, vec4(5.0)) + pow(a.x, 4.0);\n", Domain::Positive, kDerived},
    {"pow-6", "    o = pow(a, vec4(6.0));\n", Domain::Positive, kDerived},
    {"pow-7", "    o = pow(a, vec4(7.0)) + pow(a, vec4(0.5)) + pow(a, vec4(-1.0));\n",
     Domain::Positive, kDerived},
    {"pow-8", "    o = pow(a.x, 8.0) * c + pow(a, vec4(2.0, 2.0, 2.0, 3.0));\n", Domain::Positive,
     kDerived},
    // angles, trigonometry and hyperbolic functions
    {"radians-degrees", "    o = radians(a) + degrees(b);\n", Domain::Any, kDerived},
    {"sin-cos", "    o = sin(a) + cos(b);\n", Domain::Unit, kTrig},
    {"sinh-cosh", "    o = sinh(a) + cosh(b);\n", Domain::Small, kDerived},
    {"tanh", "    o = tanh(a);\n", Domain::Small, kDerived},
    {"asinh", "    o = asinh(a);\n", Domain::Any, kDerived},
    {"atanh", "    o = atanh(a);\n", Domain::Unit, kDerived},
    // common
    {"abs-sign", "    o = abs(a) + sign(b) * 4.0;\n", Domain::Any, kExact},
    {"floor-ceil-fract", "    o = floor(a) + ceil(b) * 8.0 + fract(a.zwxy);\n", Domain::Any,
     kUlps3},
    {"trunc", "    o = trunc(a * 3.0);\n", Domain::Any, kExact},
    {"mod", "    o = mod(a, b) + mod(b, 0.75);\n", Domain::Any, kDerived},
    {"min-max", "    o = min(a, b) + max(a, 0.5) + min(b, c.x);\n", Domain::Any, kExact},
    {"clamp", "    o = clamp(a, -1.0, 1.0) + clamp(b, 0.0, 1.0) * 2.0;\n", Domain::Any, kExact},
    {"clamp-vectors", "    o = clamp(a, min(b, c), max(b, c));\n", Domain::Any, kExact},
    {"mix", "    o = mix(a, b, c) + mix(b, a, 0.25);\n", Domain::Any, kDerived},
    {"mix-bool", "    o = mix(a, b, lessThan(a, c));\n", Domain::Any, kExact},
    {"step", "    o = step(b, a) + step(0.5, a) * 2.0;\n", Domain::Any, kExact},
    {"smoothstep", "    o = smoothstep(-1.0, 2.0, a) + smoothstep(b, b + 1.0, c);\n", Domain::Unit,
     kDerived},
    {"isinf-isnan",
     "    o = mix(vec4(0.0), vec4(1.0), isinf(a)) + mix(vec4(0.0), vec4(2.0), isnan(a));\n",
     Domain::Special, kExact},
    // geometric
    {"length-distance",
     "    o = length(a) * c + distance(a, b) * b;\n    o.x = length(b.xy);\n"
     "    o.y = length(c.x);\n",
     Domain::Any, kDerived},
    {"dot",
     "    o = dot(a, b) * c;\n    o.x = dot(a.xyz, c.xyz);\n    o.y = dot(b.xy, c.zw);\n"
     "    o.z = dot(a.x, b.y);\n",
     Domain::Any, kDerived},
    {"cross", "    o.xyz = cross(a.xyz, b.xyz);\n", Domain::Any, kDerived},
    {"normalize", "    o = normalize(b) + normalize(c.xyz).xyzz;\n", Domain::Any, kDerived},
    {"faceforward", "    o = faceforward(a, b, c) + faceforward(b, a, -c);\n", Domain::Any, kExact},
    {"refract", "    o = refract(normalize(a), normalize(b), 0.5) + refract(b, c, 8.0);\n",
     Domain::Unit, kDerived},
    // matrix
    {"matrixCompMult-transpose", "    o = matrixCompMult(m, transpose(m)) * a;\n", Domain::Any,
     kDerived},
    {"outerProduct", "    o = outerProduct(a, b) * c;\n", Domain::Any, kDerived},
    {"inverse", "    o = inverse(m) * a + (inverse(n) * b.xyz).xyzz;\n", Domain::Any, kDerived},
    {"determinant", "    o = determinant(m) * a + determinant(n) * b;\n", Domain::Any, kDerived},
    // scalar, two- and three-component forms, constants with differing
    // components, constant first operands
    {"scalar-forms",
     "    o.x = exp(a.x) + log2(abs(b.y) + 1.0);\n    o.y = pow(abs(a.z) + 0.5, b.w);\n"
     "    o.z = clamp(a.w, b.x, b.x + 1.0) + trunc(b.z);\n"
     "    o.w = smoothstep(0.0, 1.0, c.x) + sinh(a.y) + mod(a.x, 0.75);\n",
     Domain::Small, kDerived},
    {"narrow-vectors",
     "    o.xy = mix(a.xy, b.xy, 0.75) + inversesqrt(abs(c.xy) + 1.0);\n"
     "    o.zw = step(c.zw, a.zw) + floor(b.zw) + tanh(a.zw);\n"
     "    o.xyz += cross(normalize(a.xyz + 4.0), b.zyx) + faceforward(b.xyz, c.xyz, a.xyz);\n",
     Domain::Any, kDerived},
    {"constant-operands",
     "    o = max(a * 2.0, vec4(1.0, -1.0, 0.0, 3.0)) + min(vec4(0.5, 2.0, -3.0, 1.0), b);\n"
     "    o += clamp(vec4(-2.0, 0.5, 2.0, 0.25), c, vec4(1.0)) + pow(vec4(2.0), abs(c));\n"
     "    o += mix(vec4(1.0, 2.0, 3.0, 4.0), a, vec4(0.25, 0.5, 0.75, 1.0));\n",
     Domain::Any, kDerived},
    // relational and bits
    {"relational",
     "    o = mix(vec4(0.0), vec4(1.0), greaterThanEqual(a, b)) +\n"
     "        mix(vec4(0.0), vec4(2.0), notEqual(a, c)) +\n"
     "        mix(vec4(0.0), vec4(4.0), equal(lessThanEqual(a, b), greaterThan(b, c)));\n"
     "    if (any(lessThan(a, b))) o.w += 8.0;\n"
     "    if (all(not(lessThan(a, b)))) o.w += 16.0;\n",
     Domain::Any, kExact},
    {"float-bits",
     "    io = floatBitsToInt(a) + bitCount(floatBitsToInt(b));\n    o = "
     "intBitsToFloat(floatBitsToInt(c)) + uintBitsToFloat(floatBitsToUint(a));\n",
     Domain::Any, kExact, true},
};

// Both sides start at zero, so integers that are not read back stay 0.
struct Values {
    float o[4] = {0, 0, 0, 0};
    int32_t io[4] = {0, 0, 0, 0};
};

// Uniforms in the vertex form only; the compute form declares the same names as globals and fills
// them from its buffer.
const char kDeclarations[] = "uniform mat4 m;\nuniform mat3 n;\n";

// Yields multiples of 0.25, which floats hold exactly, with 1 added on the diagonal. Column 1, row
// 2, variant 0 gives (3 + 10) % 7 = 6, so 1.5 - 0.5 = 1.0; column 0, row 0 gives -0.5 + 1 = 0.5.
// Both runs call this, so they see identical matrices.
float MatrixInput(int column, int row, int variant) {
    return 0.25f * (float)((column * 3 + row * 5 + variant) % 7) - 0.5f + (float)(row == column);
}

// The first statement makes o zero for finite a, so a body that writes just part of it, as cross
// does with o.xyz, still leaves a defined o.w to compare. The integer output needs flat, which ES
// GLSL demands of integer vertex outputs.
std::string VertexSource(const Case &k) {
    return std::string("#version 310 es\nin vec4 a;\nin vec4 b;\nin vec4 c;\n") + kDeclarations +
           "out vec4 o;\nflat out ivec4 io;\nvoid main() {\n    o = a - a;\n    io = io - io;\n" +
           k.body + "}\n";
}

// Fixes the buffer layout that RunLavapipe fills by hand: f[0] to f[2] hold a, b and c, f[3] to
// f[6] the columns of m, f[7] to f[9] those of n, f[10] receives o, and i[0] follows f[11] at vec4
// position 12. A change here must be made there too. The inputs become globals of the same names,
// so the body's text needs no edit.
std::string ComputeSource(const Case &k) {
    return std::string("#version 310 es\nlayout(local_size_x = 1) in;\n"
                       "layout(std430, binding = 0) buffer Data { vec4 f[12]; ivec4 i[1]; } d;\n"
                       "vec4 a; vec4 b; vec4 c; mat4 m; mat3 n; vec4 o; ivec4 io;\n"
                       "void body() {\n    o = a - a;\n    io = io - io;\n") +
           k.body +
           "}\nvoid main() {\n    a = d.f[0]; b = d.f[1]; c = d.f[2];\n"
           "    m = mat4(d.f[3], d.f[4], d.f[5], d.f[6]);\n"
           "    n = mat3(d.f[7].xyz, d.f[8].xyz, d.f[9].xyz);\n"
           "    body();\n    d.f[10] = o; d.i[0] = io;\n}\n";
}

// Lets one domain's block of kA and the plain tables kB and kC be read the same way, as four
// floats per variant.
const float *Row(const float table[][4], int variant) {
    return table[variant];
}

class BuiltInCalls : public ::testing::TestWithParam<Case> {
  protected:
    // Initialisation runs anew for each test, after the control state is reset, and TearDown
    // undoes it.
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

// Our compile of the case, run in the interpreter on one input variant.
void RunOurs(const Case &k, int variant, Values *out) {
    // The case is compiled as a vertex shader, so a, b and c arrive as attributes and m and n as
    // uniforms.
    const std::string source = VertexSource(k);
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    const int32_t status =
        qxCompileShader(1, (uint32_t)source.size(), source.c_str(), &shader, &log);
    // The log may be null. It is copied before the free so that the assertion below can still
    // print it.
    const std::string text = log ? log : "";
    qxoOS_Free(nullptr, log);
    // Takes ownership before the status is asserted, so an early return releases the shader as
    // well; a null pointer is not passed to the deleter.
    std::unique_ptr<qxSHADER, tscSTATUS (*)(qxSHADER *)> owner(shader, qxSHADER_Destroy);
    ASSERT_EQ(status, 0) << text << source;
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const float *inputs[3] = {Row(kA[(int)k.domain], variant), Row(kB, variant), Row(kC, variant)};
    const char *names[3] = {"a", "b", "c"};
    for (int v = 0; v < 3; ++v) {
        // A body that ignores an input may leave no symbol for it, as exp uses only a. The index
        // is then negative, and the loop condition skips the writes.
        const int32_t index = SymbolIndex(shader, false, names[v]);
        for (int i = 0; index >= 0 && i < 4; ++i)
            st->attributes[index][0][i] = W(inputs[v][i]);
    }
    const int32_t mi = SymbolIndex(shader, true, "m"), ni = SymbolIndex(shader, true, "n");
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            // A matrix takes one register per column, with the row as the component.
            if (mi >= 0)
                st->uniforms[mi][col][row] = W(MatrixInput(col, row, variant));
            // The shifted variant gives n other values than the upper left 3x3 of m, so mixing up
            // the two matrices shows in the result.
            if (ni >= 0 && col < 3 && row < 3)
                st->uniforms[ni][col][row] = W(MatrixInput(col, row, variant + 1));
        }
    ASSERT_EQ(tscInterpRun(shader, st.get(), 100000), 0) << "fault at " << st->faultCode;
    uint32_t got[4];
    ASSERT_EQ(tscInterpOutput(shader, st.get(), (uint32_t)OutputIndex(shader, "o"), 0, got), 0);
    // Registers hold raw bits; F turns them back into floats, as W did the reverse for the inputs.
    for (int i = 0; i < 4; ++i)
        out->o[i] = F(got[i]);
    // Cases that don't write io skip the read, since the output need not exist then.
    if (k.checkInts) {
        ASSERT_EQ(tscInterpOutput(shader, st.get(), (uint32_t)OutputIndex(shader, "io"), 0, got),
                  0);
        for (int i = 0; i < 4; ++i)
            out->io[i] = (int32_t)got[i];
    }
}

// The same case on lavapipe.
void RunLavapipe(lavapipe::Runner *runner, const std::vector<uint32_t> &spirv, const Case &k,
                 int variant, Values *out) {
    // Thirteen vec4 slots, 52 words: f[12] and then the single ivec4.
    std::vector<uint32_t> data((12 + 1) * 4, 0);
    const float *inputs[3] = {Row(kA[(int)k.domain], variant), Row(kB, variant), Row(kC, variant)};
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 4; ++i)
            data[v * 4 + i] = W(inputs[v][i]);
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            // Column 2, row 1 of m lands in word (3 + 2) * 4 + 1 = 21. For n, column 1, row 2
            // lands in word (7 + 1) * 4 + 2 = 34; the fourth word of each n column stays 0 and the
            // shader drops it with .xyz.
            data[(3 + col) * 4 + row] = W(MatrixInput(col, row, variant));
            if (col < 3 && row < 3)
                data[(7 + col) * 4 + row] = W(MatrixInput(col, row, variant + 1));
        }
    std::string error;
    // The buffer is both input and output: after the run the same vector holds the results.
    ASSERT_TRUE(runner->Run(spirv, &data, &error)) << error;
    for (int i = 0; i < 4; ++i) {
        // o is read from words 40 to 43 and io from words 48 to 51.
        out->o[i] = F(data[10 * 4 + i]);
        out->io[i] = (int32_t)data[12 * 4 + i];
    }
}

bool Within(float ours, float theirs, const Bound &bound) {
    // Must come first, because comparisons with a NaN are false and would reject two matching
    // NaNs. Sign and payload of a NaN don't matter.
    if (std::isnan(ours) || std::isnan(theirs))
        return std::isnan(ours) && std::isnan(theirs);
    // Accepts infinities of the same sign, which the next test would otherwise reject, and zeros
    // of either sign.
    if (ours == theirs)
        return true;
    // Without this, a finite result against an infinite one would pass a relative bound, since the
    // infinite difference is not greater than the bound times infinity.
    if (std::isinf(ours) || std::isinf(theirs))
        return false;
    const float diff = std::fabs(ours - theirs);
    // One satisfied bound is enough. With kDerived, 5e-6 against 0 passes on the absolute bound,
    // although the two are far more than 4096 ulps apart.
    return codegen_test::Ulps(ours, theirs) <= bound.ulps || diff <= bound.absolute ||
           diff <= bound.relative * std::fabs(theirs);
}

TEST_P(BuiltInCalls, InterpreterAgreesWithLavapipe) {
    const Case &k = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    // Judging the vertex form first separates a case that is invalid GLSL from a failure of our
    // compiler.
    ASSERT_EQ(JudgeGlslang(VertexSource(k), "vert", &judged), 0) << judged << VertexSource(k);
    std::string log;
    // Compiled once for the three variants, as the inputs are data in the buffer and not part of
    // the shader.
    const std::vector<uint32_t> spirv = lavapipe::CompileSpirv(ComputeSource(k), &log);
    ASSERT_FALSE(spirv.empty()) << log << ComputeSource(k);
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Values ours, theirs;
        // An ASSERT inside a helper returns from that helper alone; this wrapper stops the test
        // too, so results that were not filled in are not compared.
        ASSERT_NO_FATAL_FAILURE(RunOurs(k, variant, &ours));
        ASSERT_NO_FATAL_FAILURE(RunLavapipe(&runner, spirv, k, variant, &theirs));
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(Within(ours.o[i], theirs.o[i], k.bound))
                << "o[" << i << "]: ours " << ours.o[i] << " (0x" << std::hex << W(ours.o[i])
                << "), lavapipe " << theirs.o[i] << " (0x" << W(theirs.o[i]) << ")" << std::dec;
        if (k.checkInts) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(ours.io[i], theirs.io[i]) << "io[" << i << "]";
        }
    }
}

// Random compositions of continuous built-ins (seeded, so a failure names
// the seed that reproduces it; depth 3, up to eight leaves): each shader is judged like a table
// case, within an absolute or relative 1e-3 (the sine bound, grown by the composition).
class RandomCompositions : public BuiltInCalls {};

// One random vec4 expression of depth levels over a, b and c.
std::string RandomExpression(uint32_t *state, int depth) {
    // A linear congruential step that wraps modulo 2^32. The lowest 8 bits are dropped because
    // they repeat with short periods. For seed 1 the state becomes 1015568748, shifted 3967065,
    // and modulo 6 that is 3, so the first leaf drawn is a.wzyx.
    auto next = [state](uint32_t n) {
        *state = *state * 1664525u + 1013904223u;
        return (*state >> 8) % n;
    };
    static const char *const leaves[] = {"a",      "b",      "c",
                                         "a.wzyx", "b.yxwz", "vec4(0.5, -1.5, 2.0, 0.25)"};
    if (depth == 0)
        return leaves[next(6)];
    // Two statements fix the order of the draws. Inside one expression the order of evaluation
    // would be unspecified, and a seed could give different shaders with different compilers. Both
    // operands are drawn even if the chosen function uses x alone, so depth 3 takes 15 draws:
    // eight leaves and seven functions.
    const std::string x = RandomExpression(state, depth - 1);
    const std::string y = RandomExpression(state, depth - 1);
    switch (next(16)) {
    case 0: // sine and cosine are bounded inside [-pi, pi] only
        return "sin(clamp(" + x + ", -3.0, 3.0))";
    case 1:
        return "cos(clamp(" + x + ", -3.0, 3.0))";
    case 2:
        return "abs(" + x + ")";
    // Adding 1 after abs keeps the argument at 1 or above, away from the steep slope at zero; the
    // logarithm below does the same.
    case 3:
        return "sqrt(abs(" + x + ") + 1.0)";
    // The clamp holds the result to about 54.6 at most, so nested exponentials can't overflow.
    case 4:
        return "exp(clamp(" + x + ", -4.0, 4.0))";
    case 5:
        return "log(abs(" + x + ") + 1.0)";
    case 6:
        return "min(" + x + ", " + y + ")";
    case 7:
        return "max(" + x + ", " + y + ")";
    case 8:
        return "mix(" + x + ", " + y + ", 0.25)";
    case 9:
        return "tanh(" + x + ")";
    case 10:
        return "smoothstep(-2.0, 2.0, " + x + ")";
    case 11:
        return "(" + x + " * length(" + y + ".xy))";
    // The offset gives a zero x a length to divide by.
    case 12:
        return "normalize(" + x + " + vec4(3.0, 3.5, 4.0, 4.5))";
    case 13:
        return "(" + x + " + dot(" + y + ", vec4(0.25)))";
    case 14:
        return "clamp(" + x + ", -1.0, " + y + ".x + 2.5)";
    // Reached for the draw 15. The base is at least 0.5, so pow stays in its defined range.
    default:
        return "pow(abs(" + x + ") + 0.5, vec4(2.0))";
    }
}

// The base class is used for its SetUp and TearDown. As a TEST_F this has no parameter, so
// GetParam must not be called here.
TEST_F(RandomCompositions, InterpreterAgreesWithLavapipe) {
    ASSERT_TRUE(GlslangValidatorFound());
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    const Bound bound{0, 1e-3f, 1e-3f};
    // SHADECOMP_RANDOM_SHADERS runs more seeds than the 24 of a test run.
    const char *more = std::getenv("SHADECOMP_RANDOM_SHADERS");
    // Seeds run from 1 up to the count, so a larger count repeats the default 24 first. Text that
    // is not a number reads as 0 and runs no seed.
    const uint32_t count = more ? (uint32_t)std::strtoul(more, nullptr, 10) : 24u;
    for (uint32_t seed = 1; seed <= count; ++seed) {
        // The generator changes this copy, leaving the seed itself intact for the trace.
        uint32_t state = seed;
        const std::string body = "    o = " + RandomExpression(&state, 3) + ";\n";
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + body);
        // The case borrows the text of body, which must therefore outlive it; both last for one
        // seed.
        const Case k{"random", body.c_str(), Domain::Any, bound};
        std::string log;
        const std::vector<uint32_t> spirv = lavapipe::CompileSpirv(ComputeSource(k), &log);
        ASSERT_FALSE(spirv.empty()) << log;
        for (int variant = 0; variant < 3; ++variant) {
            SCOPED_TRACE(variant);
            Values ours, theirs;
            ASSERT_NO_FATAL_FAILURE(RunOurs(k, variant, &ours));
            ASSERT_NO_FATAL_FAILURE(RunLavapipe(&runner, spirv, k, variant, &theirs));
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(Within(ours.o[i], theirs.o[i], bound))
                    << "o[" << i << "]: ours " << ours.o[i] << ", lavapipe " << theirs.o[i];
        }
    }
}

// Covers the table only; the random shaders run as a single test of their own, outside this
// instantiation.
INSTANTIATE_TEST_SUITE_P(Functions, BuiltInCalls, ::testing::ValuesIn(kCases),
                         codegen_test::CaseName<Case>);

} // namespace

} // namespace builtin_calls_test
