// Constant folds of the built-in functions: tables of hand-worked results
// as bit patterns (with -0.0, NaN and infinity rows), long double references
// for the transcendental folds, and whole shaders whose folded constants are
// judged by glslangValidator's own folding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../glslang_tool.h"
#include "../parser/parse_fixture.h"
#include "core_fixture.h"
#include "qx_glsl_builtin_fold.h"

namespace {

constexpr uint32_t kNaN = 0x7FC00000u; // any NaN matches
constexpr uint32_t kInf = 0x7F800000u, kNegInf = 0xFF800000u;
// Results are compared as bit patterns, so -0.0 needs its own constant: as floats it would equal
// 0.0 and a lost sign would go unnoticed.
constexpr uint32_t kNegZero = 0x80000000u;
constexpr uint32_t kOne = 0x3F800000u, kNegOne = 0xBF800000u;
// Halving a float lowers its exponent field by one, so kHalfPi is kPi minus 0x00800000 with the
// same mantissa.
constexpr uint32_t kPi = 0x40490FDBu, kHalfPi = 0x3FC90FDBu;

// The mask drops the sign bit. What remains is a NaN when it lies above the infinity pattern, that
// is, when the exponent is all ones and the mantissa is not zero. 0xFFC00000 becomes 0x7FC00000
// and counts, while 0xFF800000 becomes 0x7F800000 and does not.
bool IsNaN(uint32_t w) {
    return (w & 0x7FFFFFFFu) > 0x7F800000u;
}

// One operand of a folded call: its type token and its raw 32-bit cells, whatever the element
// type. The cells may be fewer than the type has components, as in the transpose row that gives a
// mat2 the single cell 7.
struct Arg {
    uint32_t token;
    std::vector<uint32_t> cells;
};

// One row of a fold table. The evaluator fills a result constant that already has its type, so the
// row must name that type in resultToken. The length of expected counts too, because RunTable
// compares it with the number of cells the fold produced.
struct FoldCase {
    const char *what;
    sltBUILT_IN_EVALUATE_FUNC_PTR evaluate;
    uint32_t resultToken;
    std::vector<Arg> args;
    std::vector<uint32_t> expected;
};

// Each word gets a leading space and a 0x prefix, so the text can follow a colon directly in a
// failure message; an empty result adds nothing after that colon.
std::string Hex(const std::vector<uint32_t> &words) {
    std::ostringstream s;
    s << std::hex;
    for (uint32_t w : words)
        s << " 0x" << w;
    return s.str();
}

// Folds one call; the status goes to *status.
std::vector<uint32_t> Fold(CoreCompiler &k, sltBUILT_IN_EVALUATE_FUNC_PTR evaluate,
                           uint32_t resultToken, const std::vector<Arg> &args,
                           int32_t *status = nullptr) {
    // The operands are constants built in the compiler k, and the evaluator receives them as a
    // plain array with a count, in the order the shader would pass them.
    std::vector<sloIR_CONSTANT *> operands;
    for (const Arg &a : args)
        operands.push_back(k.Const(a.token, a.cells));
    // The result starts with a type but no cells; producing the cells is the evaluator's part. A
    // fold that fails before doing so therefore shows up as an empty vector.
    sloIR_CONSTANT *result = k.Const(resultToken, {});
    int32_t s = evaluate(k.get(), static_cast<uint32_t>(operands.size()), operands.data(), result);
    // A caller that passes no status pointer can still notice a failed fold by the number of words
    // returned.
    if (status)
        *status = s;
    return k.Words(result);
}

// Runs the rows in order on one compiler, so the constants of earlier rows are still around while
// later ones fold. A wrong cell count leaves the function through ASSERT_EQ and skips the
// remaining rows, whereas a wrong value is reported and the run goes on.
void RunTable(const std::vector<FoldCase> &cases) {
    CoreCompiler k;
    for (const FoldCase &c : cases) {
        int32_t status = -100;
        std::vector<uint32_t> got = Fold(k, c.evaluate, c.resultToken, c.args, &status);
        EXPECT_EQ(status, 0) << c.what;
        // This has to come before the loop, which indexes expected with the size of got.
        ASSERT_EQ(got.size(), c.expected.size()) << c.what << ":" << Hex(got);
        for (size_t i = 0; i < got.size(); i++) {
            // IEEE arithmetic does not fix the sign or payload of a NaN that an operation makes,
            // so an expected NaN accepts any NaN pattern. Other expected words need equal bits,
            // which keeps 0x00000000 and 0x80000000 apart.
            if (IsNaN(c.expected[i]))
                EXPECT_TRUE(IsNaN(got[i])) << c.what << " component " << i << ":" << Hex(got);
            else
                EXPECT_EQ(got[i], c.expected[i]) << c.what << " component " << i << ":" << Hex(got);
        }
    }
}

Arg F(float v) {
    return {T_FLOAT, {FW(v)}};
}
// Takes the bits themselves, so a row can state a negative zero, an infinity or a particular NaN
// without passing it through float arithmetic or a literal.
Arg FB(uint32_t bits) {
    return {T_FLOAT, {bits}};
}
Arg V2(float a, float b) {
    return {T_VEC2, {FW(a), FW(b)}};
}
Arg V3(float a, float b, float c) {
    return {T_VEC3, {FW(a), FW(b), FW(c)}};
}

// ---- exponential, logarithm, root and power --------------------------------

std::vector<FoldCase> ExponentialCases() {
    // The vector rows show that components are folded one by one: exp2 of 3, -1 and -inf is 8, 0.5
    // and 0. The pow row with bases (2, 3) and exponents (3, 2) must give 8 and 9; using the first
    // exponent for both would give 8 and 27. The root of -0.0 stays -0.0, and the reciprocal of
    // that is -inf. A negative base with the fractional exponent 1/3 has no real result here and
    // gives NaN.
    return {
        {"exp(0)", _EvaluateExp, T_FLOAT, {F(0)}, {kOne}},
        {"exp(-0.0)", _EvaluateExp, T_FLOAT, {FB(kNegZero)}, {kOne}},
        {"exp(-inf)", _EvaluateExp, T_FLOAT, {FB(kNegInf)}, {0}},
        {"exp(+inf)", _EvaluateExp, T_FLOAT, {FB(kInf)}, {kInf}},
        {"exp(200) overflows", _EvaluateExp, T_FLOAT, {F(200)}, {kInf}},
        {"exp(NaN)", _EvaluateExp, T_FLOAT, {FB(kNaN)}, {kNaN}},
        {"log(1)", _EvaluateLog, T_FLOAT, {F(1)}, {0}},
        {"log(0) without diagnostic", _EvaluateLog, T_FLOAT, {F(0)}, {kNegInf}},
        {"log(-0.0)", _EvaluateLog, T_FLOAT, {FB(kNegZero)}, {kNegInf}},
        {"log(-1)", _EvaluateLog, T_FLOAT, {F(-1)}, {kNaN}},
        {"log(+inf)", _EvaluateLog, T_FLOAT, {FB(kInf)}, {kInf}},
        {"exp2(vec3(3, -1, -inf))",
         _EvaluateExp2,
         T_VEC3,
         {V3(3, -1, -INFINITY)},
         {0x41000000u, 0x3F000000u, 0}},
        {"log2(1)", _EvaluateLog2, T_FLOAT, {F(1)}, {0}},
        {"log2(0)", _EvaluateLog2, T_FLOAT, {F(0)}, {kNegInf}},
        {"log2(-2)", _EvaluateLog2, T_FLOAT, {F(-2)}, {kNaN}},
        {"log2(+inf)", _EvaluateLog2, T_FLOAT, {FB(kInf)}, {kInf}},
        {"sqrt(4)", _EvaluateSqrt, T_FLOAT, {F(4)}, {0x40000000u}},
        {"sqrt(2) correctly rounded", _EvaluateSqrt, T_FLOAT, {F(2)}, {0x3FB504F3u}},
        {"sqrt(-4) without diagnostic", _EvaluateSqrt, T_FLOAT, {F(-4)}, {kNaN}},
        {"sqrt(-0.0)", _EvaluateSqrt, T_FLOAT, {FB(kNegZero)}, {kNegZero}},
        {"sqrt(+inf)", _EvaluateSqrt, T_FLOAT, {FB(kInf)}, {kInf}},
        {"inversesqrt(0)", _EvaluateInverseSqrt, T_FLOAT, {F(0)}, {kInf}},
        {"inversesqrt(-0.0)", _EvaluateInverseSqrt, T_FLOAT, {FB(kNegZero)}, {kNegInf}},
        {"inversesqrt(vec2(4, +inf))",
         _EvaluateInverseSqrt,
         T_VEC2,
         {V2(4, INFINITY)},
         {0x3F000000u, 0}},
        {"inversesqrt(-1)", _EvaluateInverseSqrt, T_FLOAT, {F(-1)}, {kNaN}},
        {"pow(2, 10)", _EvaluatePow, T_FLOAT, {F(2), F(10)}, {0x44800000u}},
        {"pow reads the exponent at the same index",
         _EvaluatePow,
         T_VEC2,
         {V2(2, 3), V2(3, 2)},
         {0x41000000u, 0x41100000u}},
        {"pow(NaN, 0)", _EvaluatePow, T_FLOAT, {FB(kNaN), F(0)}, {kOne}},
        {"pow(0, -1)", _EvaluatePow, T_FLOAT, {F(0), F(-1)}, {kInf}},
        {"pow(-8, 1/3)", _EvaluatePow, T_FLOAT, {F(-8), F(1.0f / 3.0f)}, {kNaN}},
    };
}

// Domain errors are part of the expected results: log(0) gives -inf and sqrt(-4) gives NaN, and
// both must still return status 0. A fold that began to reject such operands would fail these rows
// on the status.
TEST(FoldTables, ExponentialLogarithmRootPower) {
    RunTable(ExponentialCases());
}

// ---- angles, trigonometry, hyperbolic functions --------------------------------

std::vector<FoldCase> TrigonometricCases() {
    // For atan(1, -1) the quotient is -1 and its arctangent -pi/4; adding pi gives 3*pi/4, about
    // 2.356, which is 0x4016CBE4. Two results differ from what C's library gives: atan(0, 0) is
    // NaN where atan2f returns 0, and asinh(0) is -0.0 where asinhf returns +0.0. With x = -0.0
    // the quotient 1 / -0.0 is -inf, which alone would lead to -pi/2, yet the row wants +pi/2: on
    // the y axis the sign of y decides.
    return {
        {"radians(180) is the float pi", _EvaluateRadians, T_FLOAT, {F(180)}, {kPi}},
        {"degrees(1)", _EvaluateDegrees, T_FLOAT, {F(1)}, {0x42652EE0u}},
        {"sin(-0.0)", _EvaluateSin, T_FLOAT, {FB(kNegZero)}, {kNegZero}},
        {"sin(+inf)", _EvaluateSin, T_FLOAT, {FB(kInf)}, {kNaN}},
        {"cos(0)", _EvaluateCos, T_FLOAT, {F(0)}, {kOne}},
        {"tan(-0.0)", _EvaluateTan, T_FLOAT, {FB(kNegZero)}, {kNegZero}},
        {"asin(1)", _EvaluateAsin, T_FLOAT, {F(1)}, {kHalfPi}},
        {"asin(2)", _EvaluateAsin, T_FLOAT, {F(2)}, {kNaN}},
        {"acos(-1)", _EvaluateAcos, T_FLOAT, {F(-1)}, {kPi}},
        {"atan(+inf)", _EvaluateAtan, T_FLOAT, {FB(kInf)}, {kHalfPi}},
        {"atan(-0.0)", _EvaluateAtan, T_FLOAT, {FB(kNegZero)}, {kNegZero}},
        // atan(y, x): atanf(y / x) plus or minus the float pi when x < 0.
        {"atan(1, -1)", _EvaluateAtan, T_FLOAT, {F(1), F(-1)}, {0x4016CBE4u}},
        {"atan(-1, -1)", _EvaluateAtan, T_FLOAT, {F(-1), F(-1)}, {0xC016CBE4u}},
        {"atan(0, -1)", _EvaluateAtan, T_FLOAT, {F(0), F(-1)}, {kPi}},
        {"atan(1, 0)", _EvaluateAtan, T_FLOAT, {F(1), F(0)}, {kHalfPi}},
        {"atan(0, 0)", _EvaluateAtan, T_FLOAT, {F(0), F(0)}, {kNaN}},
        {"atan(1, -0.0) on the positive y axis",
         _EvaluateAtan,
         T_FLOAT,
         {F(1), FB(kNegZero)},
         {kHalfPi}},
        {"atan(-1, -0.0) on the negative y axis",
         _EvaluateAtan,
         T_FLOAT,
         {F(-1), FB(kNegZero)},
         {kHalfPi | 0x80000000u}},
        {"atan(NaN, -1)", _EvaluateAtan, T_FLOAT, {FB(kNaN), F(-1)}, {kNaN}},
        {"sinh(0)", _EvaluateSinh, T_FLOAT, {F(0)}, {0}},
        {"sinh(NaN)", _EvaluateSinh, T_FLOAT, {FB(kNaN)}, {kNaN}},
        {"cosh(0)", _EvaluateCosh, T_FLOAT, {F(0)}, {kOne}},
        {"cosh(-inf)", _EvaluateCosh, T_FLOAT, {FB(kNegInf)}, {kInf}},
        {"tanh(0)", _EvaluateTanh, T_FLOAT, {F(0)}, {0}},
        {"tanh(10) rounds to 1", _EvaluateTanh, T_FLOAT, {F(10)}, {kOne}},
        // Where expf overflows sinh and cosh are both infinite: +-1, not NaN.
        {"tanh(100)", _EvaluateTanh, T_FLOAT, {F(100)}, {kOne}},
        {"tanh(-100)", _EvaluateTanh, T_FLOAT, {F(-100)}, {kNegOne}},
        {"tanh(vec2(+inf, -inf))",
         _EvaluateTanh,
         T_VEC2,
         {V2(INFINITY, -INFINITY)},
         {kOne, kNegOne}},
        {"tanh(NaN)", _EvaluateTanh, T_FLOAT, {FB(kNaN)}, {kNaN}},
        {"asinh(0) takes the x <= 0 branch", _EvaluateAsinh, T_FLOAT, {F(0)}, {kNegZero}},
        {"asinh(-inf)", _EvaluateAsinh, T_FLOAT, {FB(kNegInf)}, {kNegInf}},
        {"acosh(1)", _EvaluateAcosh, T_FLOAT, {F(1)}, {0}},
        {"acosh(0.5)", _EvaluateAcosh, T_FLOAT, {F(0.5f)}, {kNaN}},
        {"atanh(1)", _EvaluateAtanh, T_FLOAT, {F(1)}, {kInf}},
        {"atanh(-1)", _EvaluateAtanh, T_FLOAT, {F(-1)}, {kNegInf}},
        {"atanh(2)", _EvaluateAtanh, T_FLOAT, {F(2)}, {kNaN}},
    };
}

// The tanh rows cover three ranges: at 10 the result rounds to 1, at 100 e^x is about 2.7e43 and
// exceeds the largest float, near 3.4e38, and at infinity the quotient of the two hyperbolic
// functions would be inf / inf. Each must end at plus or minus 1, while a NaN operand must stay
// NaN.
TEST(FoldTables, TrigonometricAndHyperbolic) {
    RunTable(TrigonometricCases());
}

// ---- common functions ----------------------------------------------------------------

std::vector<FoldCase> CommonCases() {
    // Some zero signs are fixed on purpose of the exact comparison: trunc(+0.0) and roundEven(0.0)
    // give -0.0, abs and sign of -0.0 give +0.0. Halfway cases separate the roundings: round(2.5)
    // is 3 and roundEven(2.5) is 2, while roundEven(3.5) is 4. Floats from 2^24 upwards are whole
    // numbers, so 3e7 must come back unchanged. abs of the smallest int stays 0x80000000, as its
    // positive counterpart does not fit 32 bits. mod(-1, 3) is -1 - 3 * floor(-1/3) = 2.
    return {
        // abs clears the sign bit: never a negative zero.
        {"abs(-0.0)", _EvaluateAbs, T_FLOAT, {FB(kNegZero)}, {0}},
        {"abs(+0.0)", _EvaluateAbs, T_FLOAT, {F(0)}, {0}},
        {"abs(vec2(-2.5, -inf))",
         _EvaluateAbs,
         T_VEC2,
         {V2(-2.5f, -INFINITY)},
         {0x40200000u, kInf}},
        {"abs(-NaN)", _EvaluateAbs, T_FLOAT, {FB(0xFFC00000u)}, {kNaN}},
        {"abs(int min)", _EvaluateAbs, T_INT, {{T_INT, {0x80000000u}}}, {0x80000000u}},
        {"abs(ivec2(-5, 7))", _EvaluateAbs, T_IVEC2, {{T_IVEC2, {IW(-5), 7}}}, {5, 7}},
        {"sign(-0.0)", _EvaluateSign, T_FLOAT, {FB(kNegZero)}, {0}},
        {"sign(NaN)", _EvaluateSign, T_FLOAT, {FB(kNaN)}, {0}},
        {"sign(vec2(-inf, 3))", _EvaluateSign, T_VEC2, {V2(-INFINITY, 3)}, {kNegOne, kOne}},
        {"sign(ivec2(-5, 0))", _EvaluateSign, T_IVEC2, {{T_IVEC2, {IW(-5), 0}}}, {IW(-1), 0}},
        {"floor(-0.5)", _EvaluateFloor, T_FLOAT, {F(-0.5f)}, {kNegOne}},
        {"floor(-0.0)", _EvaluateFloor, T_FLOAT, {FB(kNegZero)}, {kNegZero}},
        {"ceil(-0.5)", _EvaluateCeil, T_FLOAT, {F(-0.5f)}, {kNegZero}},
        {"fract(-0.25)", _EvaluateFract, T_FLOAT, {F(-0.25f)}, {0x3F400000u}},
        {"fract(+inf)", _EvaluateFract, T_FLOAT, {FB(kInf)}, {kNaN}},
        {"trunc(-2.7)", _EvaluateTrunc, T_FLOAT, {F(-2.7f)}, {0xC0000000u}},
        {"trunc(+0.0)", _EvaluateTrunc, T_FLOAT, {F(0)}, {kNegZero}},
        {"round(2.5)", _EvaluateRound, T_FLOAT, {F(2.5f)}, {0x40400000u}},
        {"round(-2.5)", _EvaluateRound, T_FLOAT, {F(-2.5f)}, {0xC0400000u}},
        {"roundEven(2.5)", _EvaluateRoundEven, T_FLOAT, {F(2.5f)}, {0x40000000u}},
        {"roundEven(3.5)", _EvaluateRoundEven, T_FLOAT, {F(3.5f)}, {0x40800000u}},
        {"roundEven(-2.5)", _EvaluateRoundEven, T_FLOAT, {F(-2.5f)}, {0xC0000000u}},
        {"roundEven(0.0)", _EvaluateRoundEven, T_FLOAT, {F(0)}, {kNegZero}},
        {"roundEven(3e7) unchanged", _EvaluateRoundEven, T_FLOAT, {FB(0x4BE4E1C0u)}, {0x4BE4E1C0u}},
        {"roundEven(-inf)", _EvaluateRoundEven, T_FLOAT, {FB(kNegInf)}, {kNegInf}},
        {"roundEven(NaN)", _EvaluateRoundEven, T_FLOAT, {FB(kNaN)}, {kNaN}},
        {"mod(7, 0)", _EvaluateMod, T_FLOAT, {F(7), F(0)}, {kNaN}},
        {"mod(-1, 3)", _EvaluateMod, T_FLOAT, {F(-1), F(3)}, {0x40000000u}},
        {"mod(vec2(5, 7), 3) broadcasts",
         _EvaluateMod,
         T_VEC2,
         {V2(5, 7), F(3)},
         {0x40000000u, kOne}},
        {"min(uvec2(2^31, 1), uvec2(1)) unsigned",
         _EvaluateMin,
         T_UVEC2,
         {{T_UVEC2, {0x80000000u, 1}}, {T_UVEC2, {1, 1}}},
         {1, 1}},
        {"min(uvec2(2^31, 1), 1u) broadcasts",
         _EvaluateMin,
         T_UVEC2,
         {{T_UVEC2, {0x80000000u, 1}}, {T_UINT, {1}}},
         {1, 1}},
        {"min(ivec2(-1, 3), 0) signed",
         _EvaluateMin,
         T_IVEC2,
         {{T_IVEC2, {IW(-1), 3}}, {T_INT, {0}}},
         {IW(-1), 0}},
        {"max(-1, 2)", _EvaluateMax, T_INT, {{T_INT, {IW(-1)}}, {T_INT, {2}}}, {2}},
        {"min(vec3(1), 0.5) broadcasts",
         _EvaluateMin,
         T_VEC3,
         {V3(1, 1, 1), F(0.5f)},
         {0x3F000000u, 0x3F000000u, 0x3F000000u}},
        {"min(NaN, 1) keeps x", _EvaluateMin, T_FLOAT, {FB(kNaN), F(1)}, {kNaN}},
        {"min(1, NaN) keeps x", _EvaluateMin, T_FLOAT, {F(1), FB(kNaN)}, {kOne}},
        {"max(-0.0, 0.0) keeps x", _EvaluateMax, T_FLOAT, {FB(kNegZero), F(0)}, {kNegZero}},
        {"clamp(3, 2, 1): maximum first", _EvaluateClamp, T_FLOAT, {F(3), F(2), F(1)}, {kOne}},
        {"clamp(ivec2(-5, 9), 0, 5)",
         _EvaluateClamp,
         T_IVEC2,
         {{T_IVEC2, {IW(-5), 9}}, {T_INT, {0}}, {T_INT, {5}}},
         {0, 5}},
        {"clamp(uvec2(2^31, 3), 1u, 7u)",
         _EvaluateClamp,
         T_UVEC2,
         {{T_UVEC2, {0x80000000u, 3}}, {T_UINT, {1}}, {T_UINT, {7}}},
         {7, 3}},
        {"mix(x, y, true)", _EvaluateMix, T_FLOAT, {F(1), F(3), {T_BOOL, {1}}}, {0x40400000u}},
        {"mix(vec2, vec2, bvec2(true, false))",
         _EvaluateMix,
         T_VEC2,
         {V2(1, 2), V2(3, 4), {T_BVEC2, {1, 0}}},
         {0x40400000u, 0x40000000u}},
        {"mix(1, 3, 0.5)", _EvaluateMix, T_FLOAT, {F(1), F(3), F(0.5f)}, {0x40000000u}},
        {"mix(vec2(0, 10), vec2(10, 20), 0.25)",
         _EvaluateMix,
         T_VEC2,
         {V2(0, 10), V2(10, 20), F(0.25f)},
         {0x40200000u, 0x41480000u}},
        {"step(0.5, vec2(0.2, 0.7))", _EvaluateStep, T_VEC2, {F(0.5f), V2(0.2f, 0.7f)}, {0, kOne}},
        {"step(0.5, NaN)", _EvaluateStep, T_FLOAT, {F(0.5f), FB(kNaN)}, {kOne}},
        {"smoothstep(0, 1, 0.5)",
         _EvaluateSmoothStep,
         T_FLOAT,
         {F(0), F(1), F(0.5f)},
         {0x3F000000u}},
        {"smoothstep(0, 1, vec2(-1, 2)) clamps",
         _EvaluateSmoothStep,
         T_VEC2,
         {F(0), F(1), V2(-1, 2)},
         {0, kOne}},
        {"smoothstep(1, 1, 2): 1/0 clamps to 1",
         _EvaluateSmoothStep,
         T_FLOAT,
         {F(1), F(1), F(2)},
         {kOne}},
        {"smoothstep(1, 1, 1): 0/0", _EvaluateSmoothStep, T_FLOAT, {F(1), F(1), F(1)}, {kNaN}},
        {"smoothstep with vector edges",
         _EvaluateSmoothStep,
         T_VEC2,
         {V2(0, 2), V2(1, 4), V2(0.5f, 3)},
         {0x3F000000u, 0x3F000000u}},
        {"isnan(vec3(NaN, inf, -NaN))",
         _EvaluateIsNan,
         T_BVEC3,
         {{T_VEC3, {kNaN, kInf, 0xFFC00001u}}},
         {1, 0, 1}},
        {"isinf(vec3(-inf, NaN, max))",
         _EvaluateIsInf,
         T_BVEC3,
         {{T_VEC3, {kNegInf, kNaN, 0x7F7FFFFFu}}},
         {1, 0, 0}},
    };
}

// Where a function allows it, a scalar operand serves each component of the vector operand, as in
// mod(vec2(5, 7), 3) = (2, 1). Comparisons with NaN are false, which decides several rows:
// min(NaN, 1) and min(1, NaN) both return the first operand, sign(NaN) is 0 and step(0.5, NaN) is
// 1. clamp(3, 2, 1) must give the upper bound 1; taking the minimum before the maximum would give
// 2. In smoothstep(1, 1, 2) the quotient 1/0 is infinite and clamps to 1, but 0/0 stays NaN.
TEST(FoldTables, CommonFunctions) {
    RunTable(CommonCases());
}

// ---- geometric functions ---------------------------------------------------------

std::vector<FoldCase> GeometricCases() {
    // The squares are formed in single precision: 2e19 squared is 4e38, above the largest float,
    // so even the length of one scalar overflows to infinity. The cross row works out as 2*6 - 3*5
    // = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3. For reflect, the dot product of (0, 1) and (1, -1)
    // is -1, so the result is (1, -1) + 2 * (0, 1) = (1, 1).
    return {
        {"length(vec2(3, 4))", _EvaluateLength, T_FLOAT, {V2(3, 4)}, {0x40A00000u}},
        {"length(-3.0)", _EvaluateLength, T_FLOAT, {F(-3)}, {0x40400000u}},
        {"length(2e19) overflows", _EvaluateLength, T_FLOAT, {F(2e19f)}, {kInf}},
        {"length(vec2(NaN, 0))", _EvaluateLength, T_FLOAT, {V2(NAN, 0)}, {kNaN}},
        {"distance(a, a)", _EvaluateDistance, T_FLOAT, {V3(1, -2, 5), V3(1, -2, 5)}, {0}},
        {"distance(vec2(1, 1), vec2(4, 5))",
         _EvaluateDistance,
         T_FLOAT,
         {V2(1, 1), V2(4, 5)},
         {0x40A00000u}},
        {"dot(vec3(1,2,3), vec3(4,5,6))",
         _EvaluateDot,
         T_FLOAT,
         {V3(1, 2, 3), V3(4, 5, 6)},
         {0x42000000u}},
        {"dot(vec2(inf, 1), vec2(0, 1))",
         _EvaluateDot,
         T_FLOAT,
         {V2(INFINITY, 1), V2(0, 1)},
         {kNaN}},
        {"cross(x, y)", _EvaluateCross, T_VEC3, {V3(1, 0, 0), V3(0, 1, 0)}, {0, 0, kOne}},
        {"cross(vec3(1,2,3), vec3(4,5,6))",
         _EvaluateCross,
         T_VEC3,
         {V3(1, 2, 3), V3(4, 5, 6)},
         {0xC0400000u, 0x40C00000u, 0xC0400000u}},
        {"normalize(vec2(3, 4))",
         _EvaluateNormalize,
         T_VEC2,
         {V2(3, 4)},
         {0x3F19999Au, 0x3F4CCCCDu}},
        {"normalize(vec2(0)) is NaN", _EvaluateNormalize, T_VEC2, {V2(0, 0)}, {kNaN, kNaN}},
        {"faceforward keeps N when d < 0",
         _EvaluateFaceForward,
         T_VEC2,
         {V2(1, 0), V2(-1, 0), V2(1, 0)},
         {kOne, 0}},
        {"faceforward negates N when d = +0 (0 to -0)",
         _EvaluateFaceForward,
         T_VEC2,
         {V2(1, 0), V2(0, 1), V2(1, 0)},
         {kNegOne, kNegZero}},
        {"faceforward negates N when d is NaN",
         _EvaluateFaceForward,
         T_VEC2,
         {V2(1, -2), V2(NAN, 0), V2(1, 0)},
         {kNegOne, 0x40000000u}},
        {"reflect(vec2(1, -1), vec2(0, 1))",
         _EvaluateReflect,
         T_VEC2,
         {V2(1, -1), V2(0, 1)},
         {kOne, kOne}},
        {"refract with k < 0 gives zeros",
         _EvaluateRefract,
         T_VEC2,
         {V2(1, 0), V2(0, 1), F(2)},
         {0, 0}},
        {"refract with NaN k gives NaN",
         _EvaluateRefract,
         T_VEC2,
         {V2(1, 0), V2(0, 1), FB(kNaN)},
         {kNaN, kNaN}},
        {"refract at eta 1 passes straight",
         _EvaluateRefract,
         T_VEC2,
         {V2(0, -1), V2(0, 1), F(1)},
         {0, kNegOne}},
    };
}

// faceforward keeps N only when the dot product d of the other two operands is below zero, so both
// d = 0 and d = NaN negate N, and a 0 in N becomes -0.0. refract depends on k = 1 - eta^2 * (1 -
// d^2): with eta 2 and d = 0, k is -3 and the result is zero. A NaN k is not below zero, so it
// must not take that zero branch and gives NaN.
TEST(FoldTables, GeometricFunctions) {
    RunTable(GeometricCases());
}

// ---- matrices ------------------------------------------------------------------------

std::vector<FoldCase> MatrixCases() {
    // Matrix cells are stored column by column, so the columns are (1, 2) and (3, 4). The
    // determinant is 1*4 - 3*2 = -2, and the inverse is (4, -2, -3, 1) divided by -2, which gives
    // the cells -2, 1, 1.5 and -0.5.
    const Arg m2 = {T_MAT2, {FW(1), FW(2), FW(3), FW(4)}};
    // The matrix is symmetric, so its cells read the same by rows and by columns. Its determinant
    // is 2 * (3*4 - 1*1) - 1 * (1*4 - 1*0) = 22 - 4 = 18.
    const Arg m3 = {T_MAT3, {FW(2), FW(1), FW(0), FW(1), FW(3), FW(1), FW(0), FW(1), FW(4)}};
    // Transposing the mat2x3 with columns (1, 2, 3) and (4, 5, 6) gives the mat3x2 with columns
    // (1, 4), (2, 5) and (3, 6). The singular mat2 has determinant 1*4 - 2*2 = 0, whose reciprocal
    // is +inf; this is not a failure, and the signs of the infinities come from the cells 4, -2,
    // -2 and 1.
    return {
        {"matrixCompMult",
         _EvaluateMatrixCompMult,
         T_MAT2,
         {m2, {T_MAT2, {FW(5), FW(6), FW(7), FW(8)}}},
         {FW(5), FW(12), FW(21), FW(32)}},
        // Column i of outerProduct(c, r) is c * r_i: a mat2x3 from vec3 c, vec2 r.
        {"outerProduct(vec3, vec2)",
         _EvaluateOuterProduct,
         T_MAT2X3,
         {V3(1, 2, 3), V2(4, 5)},
         {FW(4), FW(8), FW(12), FW(5), FW(10), FW(15)}},
        {"transpose(mat2x3)",
         _EvaluateTranspose,
         T_MAT3X2,
         {{T_MAT2X3, {FW(1), FW(2), FW(3), FW(4), FW(5), FW(6)}}},
         {FW(1), FW(4), FW(2), FW(5), FW(3), FW(6)}},
        {"transpose of a one-cell matrix",
         _EvaluateTranspose,
         T_MAT2,
         {{T_MAT2, {FW(7)}}},
         {FW(7), FW(7), FW(7), FW(7)}},
        {"determinant(mat2(1,2,3,4))", _EvaluateDeterminant, T_FLOAT, {m2}, {FW(-2)}},
        {"determinant(mat3)", _EvaluateDeterminant, T_FLOAT, {m3}, {FW(18)}},
        {"inverse(mat2(1,2,3,4))",
         _EvaluateInverse,
         T_MAT2,
         {m2},
         {FW(-2), FW(1), FW(1.5f), FW(-0.5f)}},
        {"inverse of a singular mat2",
         _EvaluateInverse,
         T_MAT2,
         {{T_MAT2, {FW(1), FW(2), FW(2), FW(4)}}},
         {kInf, kNegInf, kNegInf, kInf}},
    };
}

TEST(FoldTables, MatrixFunctions) {
    RunTable(MatrixCases());
}

// A determinant whose reciprocal is 0 fails the fold.
TEST(FoldTables, InverseOfInfiniteDeterminantFails) {
    CoreCompiler k;
    int32_t status = 0;
    // The determinant 1e30 * 1e30 = 1e60 overflows a float to infinity, and its reciprocal is 0.
    // This is the opposite end from the singular matrix of the table, whose infinite reciprocal is
    // accepted.
    Fold(k, _EvaluateInverse, T_MAT2, {{T_MAT2, {FW(1e30f), 0, 0, FW(1e30f)}}}, &status);
    EXPECT_EQ(status, -1);
}

// determinant and inverse of 3x3 and 4x4 matrices against a long double
// Gaussian elimination, and inverse(M) * M against the identity.
TEST(FoldTables, DeterminantAndInverseAgainstLongDouble) {
    CoreCompiler k;
    // Two 3x3 matrices are followed by two 4x4 ones, each listed column by column. A new entry
    // must have 9 or 16 values and an inverse, as the elimination divides by its pivots.
    const std::vector<std::vector<float>> matrices = {
        {2, 1, 0, 1, 3, 1, 0, 1, 4},
        {0.5f, -1.25f, 3, 2, 0.75f, -1, 1.5f, 2.5f, 0.25f},
        {4, 1, 0, 2, 1, 5, 1, 0, 0, 2, 6, 1, 3, 0, 1, 7},
        {1.5f, -2, 0.25f, 3, 0.5f, 4, -1, 2, 2, 1, 3.5f, -0.5f, -1, 0.75f, 2, 5},
    };
    for (const std::vector<float> &m : matrices) {
        // The size comes from the number of cells alone: 9 means 3x3, and anything else is taken
        // as 4x4.
        const int n = m.size() == 9 ? 3 : 4;
        const uint32_t token = n == 3 ? T_MAT3 : T_MAT4;
        std::vector<uint32_t> cells;
        for (float v : m)
            cells.push_back(FW(v));
        // Reference: elimination with partial pivoting on rows (a[r][c]).
        long double a[4][8];
        // The left half holds the matrix by rows and the right half the identity. As m is stored
        // by columns, row r and column c come from m[c * n + r]; with n = 3, row 1 and column 2
        // are m[7]. The row operations that clear the left half turn the right half into the
        // inverse.
        for (int r = 0; r < n; r++)
            for (int c = 0; c < 2 * n; c++)
                a[r][c] = c < n ? m[c * n + r] : (c - n == r ? 1.0L : 0.0L);
        long double det = 1;
        for (int c = 0; c < n; c++) {
            int p = c;
            // The row with the largest magnitude in column c becomes the pivot row. This avoids
            // dividing by a zero on the diagonal and keeps the factors at or below 1 for the rows
            // underneath, which limits rounding errors in the reference.
            for (int r = c + 1; r < n; r++)
                if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                    p = r;
            if (p != c) {
                // The swap covers all 2 * n columns, so the right half goes through the same
                // operations as the left.
                for (int j = 0; j < 2 * n; j++)
                    std::swap(a[p][j], a[c][j]);
                // Exchanging two rows changes the sign of the determinant.
                det = -det;
            }
            // Subtracting a multiple of one row from another leaves the determinant unchanged, and
            // pivot rows are not scaled, so the product of the pivots with the signs of the swaps
            // is the determinant.
            det *= a[c][c];
            // Rows above the pivot are cleared as well as those below it, so the left half ends up
            // diagonal and no back substitution is needed.
            for (int r = 0; r < n; r++) {
                if (r == c)
                    continue;
                // The factor is computed before the inner loop because that loop starts at column
                // 0 and overwrites a[r][c] on its way.
                long double f = a[r][c] / a[c][c];
                for (int j = 0; j < 2 * n; j++)
                    a[r][j] -= f * a[c][j];
            }
        }
        std::vector<uint32_t> d = Fold(k, _EvaluateDeterminant, T_FLOAT, {{token, cells}});
        ASSERT_EQ(d.size(), 1u);
        // The tolerance is relative to the determinant: for the first matrix, with determinant 18,
        // it is 1.8e-4.
        EXPECT_NEAR(WF(d[0]), static_cast<double>(det), 1e-5 * std::fabs((double)det));
        int32_t status = -100;
        std::vector<uint32_t> inv = Fold(k, _EvaluateInverse, token, {{token, cells}}, &status);
        ASSERT_EQ(status, 0);
        // Checked before the loops below, which index inv up to n * n - 1.
        ASSERT_EQ(inv.size(), static_cast<size_t>(n * n));
        for (int c = 0; c < n; c++)
            for (int r = 0; r < n; r++) {
                // The elimination left the pivots on the diagonal without scaling them to 1, so
                // each right-half cell still has to be divided by its row's pivot.
                long double ref = a[r][n + c] / a[r][r];
                EXPECT_NEAR(WF(inv[c * n + r]), static_cast<double>(ref), 1e-5)
                    << "column " << c << " row " << r;
            }
        // inverse(M) * M = I, column-major products in long double.
        for (int c = 0; c < n; c++)
            for (int r = 0; r < n; r++) {
                // Row r of the inverse times column c of M. The sum is formed in long double, so
                // the deviation from the identity comes from the folded cells and not from this
                // product.
                long double sum = 0;
                for (int j = 0; j < n; j++)
                    sum += (long double)WF(inv[j * n + r]) * m[c * n + j];
                EXPECT_NEAR(static_cast<double>(sum), r == c ? 1.0 : 0.0, 1e-5);
            }
    }
}

// ---- bit reinterpretation, packing, relations, derivatives ---------------------------------

std::vector<FoldCase> PackingCases() {
    // The first component goes to the low 16 bits: for packSnorm2x16(vec2(1, -1)), 32767 is 0x7FFF
    // and -32767 is 0x8001, giving 0x80017FFF. Halfway values round away from zero: 0.5 * 32767 =
    // 16383.5 becomes 16384, or 0x4000, and the negative one 0xC000. Unpacking 0x8000 gives -32768
    // / 32767, just below -1, hence the clamp. NaN packs to 0 in the normalised formats.
    return {
        {"floatBitsToInt(vec2(-0.0, NaN))",
         _EvaluateFloatBitsToInteger,
         T_IVEC2,
         {{T_VEC2, {kNegZero, 0x7FC00123u}}},
         {kNegZero, 0x7FC00123u}},
        {"uintBitsToFloat(0x7F800000u)",
         _EvaluateIntegerBitsToFloat,
         T_FLOAT,
         {{T_UINT, {kInf}}},
         {kInf}},
        {"packSnorm2x16(vec2(1, -1))", _EvaluatePackSnorm2x16, T_UINT, {V2(1, -1)}, {0x80017FFFu}},
        {"packSnorm2x16(vec2(0.5, -0.5)) away from zero",
         _EvaluatePackSnorm2x16,
         T_UINT,
         {V2(0.5f, -0.5f)},
         {0xC0004000u}},
        {"packSnorm2x16(vec2(2, -0.0)) clamps",
         _EvaluatePackSnorm2x16,
         T_UINT,
         {{T_VEC2, {FW(2), kNegZero}}},
         {0x00007FFFu}},
        {"packSnorm2x16(vec2(NaN, -inf))",
         _EvaluatePackSnorm2x16,
         T_UINT,
         {V2(NAN, -INFINITY)},
         {0x80010000u}},
        {"packUnorm2x16(vec2(0.5, 2))",
         _EvaluatePackUnorm2x16,
         T_UINT,
         {V2(0.5f, 2)},
         {0xFFFF8000u}},
        {"packUnorm2x16(vec2(0, 1))", _EvaluatePackUnorm2x16, T_UINT, {V2(0, 1)}, {0xFFFF0000u}},
        {"packUnorm2x16(vec2(-1, NaN))", _EvaluatePackUnorm2x16, T_UINT, {V2(-1, NAN)}, {0}},
        {"unpackSnorm2x16(0x80008000u) clamps to -1",
         _EvaluateUnpackSnorm2x16,
         T_VEC2,
         {{T_UINT, {0x80008000u}}},
         {kNegOne, kNegOne}},
        {"unpackSnorm2x16(0x7FFF0001u)",
         _EvaluateUnpackSnorm2x16,
         T_VEC2,
         {{T_UINT, {0x7FFF0001u}}},
         {0x38000100u, kOne}},
        {"unpackUnorm2x16(0xFFFF0000u)",
         _EvaluateUnpackUnorm2x16,
         T_VEC2,
         {{T_UINT, {0xFFFF0000u}}},
         {0, kOne}},
        {"packHalf2x16(vec2(1, -2))", _EvaluatePackHalf2x16, T_UINT, {V2(1, -2)}, {0xC0003C00u}},
        {"packHalf2x16(vec2(-0.0, 65504))",
         _EvaluatePackHalf2x16,
         T_UINT,
         {{T_VEC2, {kNegZero, FW(65504)}}},
         {0x7BFF8000u}},
        {"packHalf2x16 truncates the mantissa",
         _EvaluatePackHalf2x16,
         T_UINT,
         {V2(1.0f + 1.0f / 1024 + 1.0f / 4096, 0)},
         {0x00003C01u}},
        {"packHalf2x16(vec2(2^-24, 2^-15)) denormals",
         _EvaluatePackHalf2x16,
         T_UINT,
         {V2(std::ldexp(1.0f, -24), std::ldexp(1.0f, -15))},
         {0x02000001u}},
        {"packHalf2x16(vec2(1e5, -inf)) infinities",
         _EvaluatePackHalf2x16,
         T_UINT,
         {V2(1e5f, -INFINITY)},
         {0xFC007C00u}},
        {"packHalf2x16(vec2(NaN, 1e-10))",
         _EvaluatePackHalf2x16,
         T_UINT,
         {V2(NAN, 1e-10f)},
         {0x00007E00u}},
        {"unpackHalf2x16(0xC0003C00u)",
         _EvaluateUnpackHalf2x16,
         T_VEC2,
         {{T_UINT, {0xC0003C00u}}},
         {kOne, 0xC0000000u}},
        {"unpackHalf2x16(0u)", _EvaluateUnpackHalf2x16, T_VEC2, {{T_UINT, {0}}}, {0, 0}},
        {"unpackHalf2x16 of a denormal and -inf",
         _EvaluateUnpackHalf2x16,
         T_VEC2,
         {{T_UINT, {0xFC000001u}}},
         {0x33800000u, kNegInf}},
        {"unpackHalf2x16 of NaN and -0",
         _EvaluateUnpackHalf2x16,
         T_VEC2,
         {{T_UINT, {0x80007E00u}}},
         {kNaN, kNegZero}},
    };
}

// In the half-float rows 1 is 0x3C00 and -2 is 0xC000. The smallest half denormal is 2^-24, so
// that value packs to 0x0001 and 2^-15, which is 512 times as large, to 0x0200. 65504 is the
// largest finite half, 0x7BFF; 1e5 lies beyond it and becomes infinity, 0x7C00, while 1e-10 is too
// small and becomes 0. In the truncation row the extra 1/4096 is a quarter of the step 1/1024 and
// is dropped.
TEST(FoldTables, BitsAndPacking) {
    RunTable(PackingCases());
}

std::vector<FoldCase> RelationCases() {
    // A NaN differs even from itself, so equal must give false and notEqual true for this operand
    // used on both sides. Comparing the cells as words would get both wrong.
    const Arg nan2 = {T_VEC2, {kNaN, kNaN}};
    // The element type selects the comparison: 0x80000000 is 2147483648 in a uvec2 and so not less
    // than 1, while -1 in an ivec2 is less than 0. Floats compare by value, so -0.0 equals 0.0
    // although the bits differ. GLSL declares lessThan for vectors only, and the scalar row fixes
    // that such a pair folds to false even for 1 and 2. Derivatives of a constant are 0 whatever
    // its value, NaN included.
    return {
        {"lessThan uvec2 unsigned",
         _EvaluateLessThan,
         T_BVEC2,
         {{T_UVEC2, {0x80000000u, 1}}, {T_UVEC2, {1, 2}}},
         {0, 1}},
        {"lessThan ivec2 signed",
         _EvaluateLessThan,
         T_BVEC2,
         {{T_IVEC2, {IW(-1), 1}}, {T_IVEC2, {0, 0}}},
         {1, 0}},
        {"lessThanEqual vec3 with NaN",
         _EvaluateLessThanEqual,
         T_BVEC3,
         {V3(1, NAN, -0.0f), V3(1, 1, 0)},
         {1, 0, 1}},
        {"greaterThan vec2 with inf",
         _EvaluateGreaterThan,
         T_BVEC2,
         {V2(INFINITY, 1), V2(3e38f, 1)},
         {1, 0}},
        {"greaterThanEqual uvec2",
         _EvaluateGreaterThanEqual,
         T_BVEC2,
         {{T_UVEC2, {0x80000000u, 1}}, {T_UVEC2, {1, 2}}},
         {1, 0}},
        {"lessThan of scalars folds false", _EvaluateLessThan, T_BOOL, {F(1), F(2)}, {0}},
        {"equal(vec2(NaN), vec2(NaN))", _EvaluateEqual, T_BVEC2, {nan2, nan2}, {0, 0}},
        {"notEqual(vec2(NaN), vec2(NaN))", _EvaluateNotEqual, T_BVEC2, {nan2, nan2}, {1, 1}},
        {"equal(vec2(-0.0, 1), vec2(0, 1))",
         _EvaluateEqual,
         T_BVEC2,
         {{T_VEC2, {kNegZero, kOne}}, V2(0, 1)},
         {1, 1}},
        {"equal bvec2", _EvaluateEqual, T_BVEC2, {{T_BVEC2, {1, 0}}, {T_BVEC2, {1, 1}}}, {1, 0}},
        {"notEqual uvec3",
         _EvaluateNotEqual,
         T_BVEC3,
         {{T_UVEC3, {1, 2, 3}}, {T_UVEC3, {1, 5, 3}}},
         {0, 1, 0}},
        {"any(bvec3(false, true, false))", _EvaluateAny, T_BOOL, {{T_BVEC3, {0, 1, 0}}}, {1}},
        {"any(bvec2(false))", _EvaluateAny, T_BOOL, {{T_BVEC2, {0, 0}}}, {0}},
        {"all(bvec3(true, true, false))", _EvaluateAll, T_BOOL, {{T_BVEC3, {1, 1, 0}}}, {0}},
        {"all(bvec4(true))", _EvaluateAll, T_BOOL, {{T_BVEC4, {1, 1, 1, 1}}}, {1}},
        {"not(bvec2(true, false))", _EvaluateNot, T_BVEC2, {{T_BVEC2, {1, 0}}}, {0, 1}},
        {"dFdx(vec3(1, 2, 3))", _EvaluateDerivatives, T_VEC3, {V3(1, 2, 3)}, {0, 0, 0}},
        {"fwidth(NaN)", _EvaluateDerivatives, T_FLOAT, {FB(kNaN)}, {0}},
    };
}

TEST(FoldTables, RelationsAndDerivatives) {
    RunTable(RelationCases());
}

// Every fold returns the pool's failure when its cells cannot be allocated
// and leaves the result without cells; the pool frees what was made.
TEST(FoldTables, AllocationFailureIsReturned) {
    // The rows of the tables are reused for their operands; their expected words play no part
    // here.
    CoreCompiler k;
    for (const auto &table : {ExponentialCases(), TrigonometricCases(), CommonCases(),
                              GeometricCases(), MatrixCases(), PackingCases(), RelationCases()}) {
        for (const FoldCase &c : table) {
            // The operands and the result are built here and not through Fold, because the failure
            // must be armed between building them and calling the evaluator. Armed any earlier, it
            // could strike the building of the constants instead of the fold.
            std::vector<sloIR_CONSTANT *> operands;
            for (const Arg &a : c.args)
                operands.push_back(k.Const(a.token, a.cells));
            sloIR_CONSTANT *result = k.Const(c.resultToken, {});
            // The injected status is -3, and the fold has to hand back exactly that value. A row
            // passes only if its evaluator really asks for memory: one that made no allocation
            // would return its own status.
            kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, -3, 1);
            int32_t status = c.evaluate(k.get(), static_cast<uint32_t>(operands.size()),
                                        operands.data(), result);
            // Cleared right after the call, so that neither the checks nor the constants of the
            // next row run into the failure.
            kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
            EXPECT_EQ(status, -3) << c.what;
            // A count without cells behind it would mislead later readers of the constant, so it
            // must still be 0 after the failure.
            EXPECT_EQ(result->valueCount, 0u) << c.what;
        }
    }
}

// ---- transcendental folds against long double references -------------------------------

// Distance in units in the last place between two finite floats.
int64_t UlpDistance(float a, float b) {
    // Turns the sign-and-magnitude bits of a float into an integer that grows with the float's
    // value, so neighbouring floats have neighbouring keys. Negative patterns are mirrored:
    // 0x80000000 gives 0, the same key as +0.0, and 0x80000001 gives -1.
    auto key = [](float f) {
        int32_t i = static_cast<int32_t>(FW(f));
        return i < 0 ? static_cast<int64_t>(INT32_MIN) - i : static_cast<int64_t>(i);
    };
    // The keys are 64 bits wide because the distance between floats of opposite sign can exceed
    // the range of int32_t. A NaN would get a key like an ordinary number, so the operands must
    // not be NaN.
    return std::llabs(key(a) - key(b));
}

// One function with its reference and the operands to try on both. The long double reference is
// rounded to a float before the comparison, and ulps is the largest accepted distance between the
// two floats.
struct ReferenceCase {
    const char *name;
    sltBUILT_IN_EVALUATE_FUNC_PTR evaluate;
    // Unary functions share this two-parameter signature and ignore y, so one pointer type serves
    // the whole list; lambdas without captures convert to it.
    long double (*reference)(long double x, long double y);
    // Tells how many operands the evaluator gets. This matters for atan, where the same evaluator
    // handles one operand or two and the count selects the formula.
    int arguments;
    // For a unary function the second number is a placeholder that is not given to the evaluator.
    std::vector<std::pair<float, float>> inputs;
    int64_t ulps; // the tolerance the single-precision formula allows
};

long double RefRadians(long double x, long double) {
    return x * 3.14159265358979323846L / 180;
}

TEST(FoldReference, TranscendentalWithinTolerance) {
    // The largest input, 77.5, keeps e^x near 4.5e33 and thus below the largest float, so the
    // references for exp and cosh stay finite as UlpDistance needs.
    const std::vector<std::pair<float, float>> wide = {{-3.5f, 0}, {-1, 0},   {-0.25f, 0},
                                                       {0.1f, 0},  {0.5f, 0}, {1.5f, 0},
                                                       {2.75f, 0}, {10, 0},   {77.5f, 0}};
    // Inputs for functions defined on positive numbers, spread over some sixty decades to cover
    // very small and very large exponents.
    const std::vector<std::pair<float, float>> positive = {
        {1e-30f, 0}, {0.001f, 0}, {0.3f, 0}, {1, 0}, {2, 0}, {123.456f, 0}, {3e30f, 0}};
    // The inputs stay strictly inside (-1, 1), the domain of asin and acos; the end points 1 and
    // -1 and the out-of-range 2 are covered by the table rows.
    const std::vector<std::pair<float, float>> unit = {{-0.99f, 0}, {-0.5f, 0}, {-0.1f, 0},
                                                       {0.2f, 0},   {0.7f, 0},  {0.95f, 0}};
    // A tolerance of 0 for sqrt demands the correctly rounded float, and the larger ones leave
    // room for the extra roundings of composed formulas. In the two-operand atan the first number
    // of a pair is y and the second x, matching the GLSL operand order. The inputs for sinh stop
    // at 80, before e^x overflows near 88.7, while tanh goes on to 95, past that point, where the
    // result must still be 1.
    const std::vector<ReferenceCase> cases = {
        {"exp", _EvaluateExp, [](long double x, long double) { return expl(x); }, 1, wide, 1},
        {"exp2", _EvaluateExp2, [](long double x, long double) { return exp2l(x); }, 1, wide, 1},
        {"log", _EvaluateLog, [](long double x, long double) { return logl(x); }, 1, positive, 1},
        // The natural logarithm divided by a rounded ln 2: two roundings more.
        {"log2", _EvaluateLog2, [](long double x, long double) { return log2l(x); }, 1, positive,
         3},
        {"sqrt", _EvaluateSqrt, [](long double x, long double) { return sqrtl(x); }, 1, positive,
         0},
        {"inversesqrt", _EvaluateInverseSqrt,
         [](long double x, long double) { return 1 / sqrtl(x); }, 1, positive, 2},
        {"pow",
         _EvaluatePow,
         [](long double x, long double y) { return powl(x, y); },
         2,
         {{2, 0.5f}, {10, -3}, {0.3f, 7.25f}, {1.0001f, 1e4f}, {5, 12}},
         1},
        {"sin", _EvaluateSin, [](long double x, long double) { return sinl(x); }, 1, wide, 1},
        {"cos", _EvaluateCos, [](long double x, long double) { return cosl(x); }, 1, wide, 1},
        {"tan", _EvaluateTan, [](long double x, long double) { return tanl(x); }, 1, wide, 2},
        {"asin", _EvaluateAsin, [](long double x, long double) { return asinl(x); }, 1, unit, 1},
        {"acos", _EvaluateAcos, [](long double x, long double) { return acosl(x); }, 1, unit, 1},
        {"atan", _EvaluateAtan, [](long double x, long double) { return atanl(x); }, 1, wide, 1},
        // atanf of a rounded quotient plus a rounded pi.
        {"atan2",
         _EvaluateAtan,
         [](long double y, long double x) { return atan2l(y, x); },
         2,
         {{1, 2}, {-3, 0.5f}, {2, -1}, {-2, -1}, {0.25f, -4}, {-0.5f, 3}},
         3},
        {"radians", _EvaluateRadians, RefRadians, 1, wide, 2},
        {"degrees", _EvaluateDegrees,
         [](long double x, long double) { return x * 180 / 3.14159265358979323846L; }, 1, wide, 2},
        // e^x - e^-x loses digits as x nears 0; away from 0 a few ulps.
        {"sinh",
         _EvaluateSinh,
         [](long double x, long double) { return sinhl(x); },
         1,
         {{-5, 0}, {-1.5f, 0}, {0.75f, 0}, {2, 0}, {20, 0}, {80, 0}},
         4},
        {"cosh", _EvaluateCosh, [](long double x, long double) { return coshl(x); }, 1, wide, 2},
        {"tanh",
         _EvaluateTanh,
         [](long double x, long double) { return tanhl(x); },
         1,
         {{-5, 0}, {-1.5f, 0}, {0.75f, 0}, {2, 0}, {20, 0}, {95, 0}},
         4},
        {"asinh",
         _EvaluateAsinh,
         [](long double x, long double) { return asinhl(x); },
         1,
         {{0.5f, 0}, {1.5f, 0}, {30, 0}, {1e4f, 0}, {-0.5f, 0}, {-30, 0}},
         4},
        {"acosh",
         _EvaluateAcosh,
         [](long double x, long double) { return acoshl(x); },
         1,
         {{1.5f, 0}, {2, 0}, {10, 0}, {1e4f, 0}},
         4},
        {"atanh",
         _EvaluateAtanh,
         [](long double x, long double) { return atanhl(x); },
         1,
         {{-0.9f, 0}, {-0.5f, 0}, {0.6f, 0}, {0.95f, 0}},
         4},
    };
    CoreCompiler k;
    for (const ReferenceCase &c : cases) {
        for (const auto &in : c.inputs) {
            std::vector<Arg> args = {F(in.first)};
            // The second operand is added only for binary functions; otherwise atan would be
            // folded as the quotient form with x = 0.
            if (c.arguments == 2)
                args.push_back(F(in.second));
            std::vector<uint32_t> got = Fold(k, c.evaluate, T_FLOAT, args);
            // The status is not requested from Fold, so a failed fold is caught here by its
            // missing cell, before got[0] is read.
            ASSERT_EQ(got.size(), 1u) << c.name;
            // The operands widen exactly to long double, so the reference sees the same numbers as
            // the fold and is rounded to a float only at the end.
            float ref = static_cast<float>(c.reference(in.first, in.second));
            EXPECT_LE(UlpDistance(WF(got[0]), ref), c.ulps)
                << c.name << "(" << in.first << ", " << in.second << ") = " << WF(got[0])
                << ", reference " << ref;
        }
    }
}

// ---- whole shaders judged by glslangValidator -------------------------------------------

// Constant initialisers that glslang folds too; ours fold through the parser,
// the built-in rows and the dispatcher.
const char *const kJudgedConstants[][2] = {
    {"float", "sin(1.0)"},
    {"float", "cos(2.0)"},
    {"float", "tan(0.5)"},
    {"float", "asin(0.5)"},
    {"float", "acos(0.25)"},
    {"float", "atan(2.0)"},
    {"float", "atan(1.0, -1.0)"},
    {"float", "atan(-1.0, -1.0)"},
    {"float", "atan(1.0, -0.0)"},
    {"float", "radians(90.0)"},
    {"float", "degrees(1.0)"},
    {"float", "exp(1.5)"},
    {"float", "log(10.0)"},
    {"float", "exp2(0.3)"},
    {"float", "log2(8.0)"},
    {"float", "sqrt(2.0)"},
    {"float", "inversesqrt(3.0)"},
    {"float", "pow(2.0, 0.5)"},
    {"vec2", "pow(vec2(2.0, 3.0), vec2(3.0, 2.0))"},
    {"float", "abs(-2.5)"},
    {"float", "sign(-3.0)"},
    {"ivec2", "sign(ivec2(-5, 0))"},
    {"float", "floor(-1.5)"},
    {"float", "ceil(-1.5)"},
    {"float", "fract(-0.25)"},
    {"float", "trunc(-2.7)"},
    {"float", "roundEven(2.5)"},
    {"float", "roundEven(3.5)"},
    {"vec2", "mod(vec2(5.0, 7.0), 3.0)"},
    {"vec3", "min(vec3(1.0), 0.5)"},
    {"int", "max(-1, 2)"},
    {"uvec2", "min(uvec2(2147483648u, 1u), uvec2(1u))"},
    {"float", "clamp(3.0, 2.0, 1.0)"},
    {"float", "mix(1.0, 3.0, 0.5)"},
    {"vec2", "mix(vec2(1.0, 2.0), vec2(3.0, 4.0), bvec2(true, false))"},
    {"vec2", "step(0.5, vec2(0.2, 0.7))"},
    {"float", "smoothstep(0.0, 1.0, 0.25)"},
    {"bvec2", "isinf(vec2(1.0, 2.0))"},
    {"float", "length(vec2(3.0, 4.0))"},
    {"float", "distance(vec3(1.0), vec3(2.0))"},
    {"float", "dot(vec3(1.0, 2.0, 3.0), vec3(4.0, 5.0, 6.0))"},
    {"vec3", "cross(vec3(1.0, 2.0, 3.0), vec3(4.0, 5.0, 6.0))"},
    {"vec3", "normalize(vec3(1.0, 2.0, 2.0))"},
    {"vec3", "faceforward(vec3(1.0), vec3(1.0), vec3(1.0))"},
    {"vec2", "reflect(vec2(1.0, -1.0), vec2(0.0, 1.0))"},
    {"vec3", "refract(vec3(0.6, 0.8, 0.0), vec3(0.0, 1.0, 0.0), 0.5)"},
    {"mat3x2", "outerProduct(vec2(1.0, 2.0), vec3(3.0, 4.0, 5.0))"},
    {"bvec2", "lessThan(ivec2(-1, 1), ivec2(0))"},
    {"bvec2", "greaterThanEqual(uvec2(2147483648u, 1u), uvec2(1u, 2u))"},
    {"bvec2", "equal(bvec2(true, false), bvec2(true, true))"},
    {"bvec2", "notEqual(vec2(1.0, 2.0), vec2(1.0, 3.0))"},
    {"bool", "any(bvec3(false, true, false))"},
    {"bool", "all(bvec3(true, true, false))"},
    {"bvec2", "not(bvec2(true, false))"},
};

// The values glslang prints for constant `name` in its -i output.
std::vector<double> GlslangValues(const std::string &text, const std::string &name) {
    std::vector<double> values;
    // The search starts at the Linker Objects section, so mentions of the name earlier in the tree
    // are passed over. The heading must be present, since substr throws when find returns npos;
    // the caller asserts this first.
    std::istringstream in(text.substr(text.find("Linker Objects")));
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // A line with a quote names a symbol. The wanted one opens the collection, and the next
        // such line closes it, so the values are the unquoted lines between the two.
        if (line.find('\'') != std::string::npos) {
            if (inside)
                break;
            // The quotes belong to the search text: without them a search for x1 would also match
            // x10.
            inside = line.find("'" + name + "'") != std::string::npos;
            continue;
        }
        if (!inside)
            continue;
        // Cuts off everything up to and including the 0:? marker that precedes a value, and the
        // next step drops the spaces, so the value stands at the start of the string.
        std::string value = line.substr(line.find("0:?") + 3);
        value = value.substr(value.find_first_not_of(' '));
        // rfind with position 0 is a prefix test. Booleans become 1 and 0 to match the cells that
        // CellValue returns, and strtod stops at the first character that is not part of the
        // number, so text after it does no harm.
        if (value.rfind("true", 0) == 0)
            values.push_back(1);
        else if (value.rfind("false", 0) == 0)
            values.push_back(0);
        else
            values.push_back(std::strtod(value.c_str(), nullptr));
    }
    return values;
}

// The global constant `name` of a parsed shader, NULL when there is none.
sloIR_CONSTANT *ParsedConstant(ParseContext &ctx, const std::string &name) {
    // The list is circular with the names member as its head, so coming back to the head ends the
    // search, and an empty space yields nullptr.
    for (slsLIST_NODE *n = ctx->globalSpace->names.next; n != &ctx->globalSpace->names;
         n = n->next) {
        // Valid because the list node is the first member of slsNAME, so both have the same
        // address.
        slsNAME *candidate = reinterpret_cast<slsNAME *>(n);
        // The null check comes first because a std::string must not be compared with a null
        // pointer. The first name that matches is used and its variableInfo read without looking
        // at its type, so the callers' names must belong to variables. The constant itself may be
        // null, which the tests report as not folded.
        if (candidate->symbol && name == candidate->symbol)
            return candidate->u.variableInfo.constant;
    }
    return nullptr;
}

// A cell as a number of the constant's element kind.
double CellValue(const sloIR_CONSTANT *constant, uint32_t c) {
    // The cells are untyped words, so the element type decides how to read them: 0xFFFFFFFF is -1
    // for an int and 4294967295 for a uint. Booleans take the last path and come out as 0 or 1.
    const uint32_t kind = constant->exprBase.dataType->elementType;
    if (kind == slvTYPE_FLOAT)
        return WF(constant->values[c]);
    if (kind == slvTYPE_INT)
        return static_cast<int32_t>(constant->values[c]);
    return constant->values[c];
}

// Folds that glslang leaves unfolded (hyperbolic functions, determinant,
// inverse, transpose, matrixCompMult, bit reinterpretation, packing, round)
// reach their evaluators through the built-in rows, intrinsic rows included;
// values hand-worked or from long double references.
TEST(FoldThroughParser, FunctionsGlslangDoesNotFold) {
    // The packed results are written in decimal: 3221240832 is 0xC0003C00, the halves for 1 and
    // -2, and 3221241856 is 0xC0004000. 1065353216 is 0x3F800000, the bits of 1.0. The mat3x2 has
    // columns (1, 2), (3, 4) and (5, 6), so its transpose has (1, 3, 5) and (2, 4, 6).
    const struct {
        const char *type;
        const char *expression;
        std::vector<double> expected;
    } rows[] = {
        {"float", "sinh(1.0)", {1.1752011936438014}},
        {"float", "cosh(1.0)", {1.5430806348152437}},
        {"float", "tanh(0.5)", {0.46211715726000974}},
        {"float", "asinh(2.0)", {1.4436354751788103}},
        {"float", "acosh(2.0)", {1.3169578969248166}},
        {"float", "atanh(0.5)", {0.5493061443340549}},
        {"vec2", "round(vec2(2.5, -2.5))", {3, -3}},
        {"float", "determinant(mat3(2.0, 1.0, 0.0, 1.0, 3.0, 1.0, 0.0, 1.0, 4.0))", {18}},
        {"mat2", "inverse(mat2(1.0, 2.0, 3.0, 4.0))", {-2, 1, 1.5, -0.5}},
        {"mat2x3", "transpose(mat3x2(1.0, 2.0, 3.0, 4.0, 5.0, 6.0))", {1, 3, 5, 2, 4, 6}},
        {"mat2",
         "matrixCompMult(mat2(1.0, 2.0, 3.0, 4.0), mat2(5.0, 6.0, 7.0, 8.0))",
         {5, 12, 21, 32}},
        {"int", "floatBitsToInt(1.0)", {1065353216}},
        {"float", "intBitsToFloat(1065353216)", {1}},
        {"uint", "packHalf2x16(vec2(1.0, -2.0))", {3221240832.0}},
        {"vec2", "unpackHalf2x16(3221240832u)", {1, -2}},
        {"uint", "packSnorm2x16(vec2(0.5, -0.5))", {3221241856.0}},
        {"vec3", "dFdx(vec3(1.0, 2.0, 3.0))", {0, 0, 0}},
    };
    // GLSL ES gives a fragment shader no default precision for float, so the source states one
    // before the first float constant is declared.
    std::string source = "#version 310 es\nprecision highp float;\nprecision highp int;\n";
    const size_t count = sizeof rows / sizeof rows[0];
    // Each row becomes one global constant, y0, y1 and so on, and its index is what links it to
    // its expected values after the parse.
    for (size_t i = 0; i < count; i++)
        source += std::string("const ") + rows[i].type + " y" + std::to_string(i) + " = " +
                  rows[i].expression + ";\n";
    source += "out highp vec4 o;\nvoid main() { o = vec4(1.0); }\n";
    ParseContext ctx(kFragment);
    ASSERT_TRUE(ctx.ok());
    // A negative status is a failure. All rows share one source, so a single rejected expression
    // stops the test here, and the log tells which one.
    ASSERT_GE(ctx.Parse(source), 0) << ctx.Log();
    for (size_t i = 0; i < count; i++) {
        sloIR_CONSTANT *constant = ParsedConstant(ctx, "y" + std::to_string(i));
        ASSERT_NE(constant, nullptr) << rows[i].expression << " was not folded";
        // Needed before the loop, which indexes the expected values with the constant's own cell
        // count.
        ASSERT_EQ(constant->valueCount, rows[i].expected.size()) << rows[i].expression;
        // The tolerance is relative, a few float roundings wide. For an expected 0, as in the dFdx
        // row, it is 0 and the cell must be exactly zero.
        for (uint32_t c = 0; c < constant->valueCount; c++)
            EXPECT_NEAR(CellValue(constant, c), rows[i].expected[c],
                        4e-7 * std::fabs(rows[i].expected[c]))
                << rows[i].expression << " component " << c;
    }
}

TEST(FoldJudge, ConstantsAgreeWithGlslang) {
    // A missing validator fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    ASSERT_TRUE(GlslangValidatorFound());
    std::string source = "#version 310 es\nprecision highp float;\nprecision highp int;\n";
    const size_t count = sizeof kJudgedConstants / sizeof kJudgedConstants[0];
    // The constants are named x0, x1 and so on, and the same source text goes to both compilers,
    // so a value can be looked up under the same name on either side.
    for (size_t i = 0; i < count; i++)
        source += std::string("const ") + kJudgedConstants[i][0] + " x" + std::to_string(i) +
                  " = " + kJudgedConstants[i][1] + ";\n";
    source += "out highp vec4 o;\nvoid main() { o = vec4(1.0); }\n";
    std::string text;
    // Here glslang must accept the source, and the output of its -i option, which lists the
    // constants' values, is kept in text for GlslangValues.
    ASSERT_EQ(RunGlslang("-i", source, "frag", &text), 0) << text;
    // GlslangValues cuts the text at this heading and relies on finding it.
    ASSERT_NE(text.find("Linker Objects"), std::string::npos) << text;

    ParseContext ctx(kFragment);
    ASSERT_TRUE(ctx.ok());
    ASSERT_GE(ctx.Parse(source), 0) << ctx.Log();
    for (size_t i = 0; i < count; i++) {
        const std::string name = "x" + std::to_string(i);
        const char *what = kJudgedConstants[i][1];
        sloIR_CONSTANT *constant = ParsedConstant(ctx, name);
        ASSERT_NE(constant, nullptr) << what << " was not folded";
        std::vector<double> judged = GlslangValues(text, name);
        // Both sides must have the same number of components; this also catches a constant whose
        // values were not found in the listing, because judged is then empty.
        ASSERT_EQ(judged.size(), constant->valueCount) << what;
        // The fixed part of the tolerance, 5e-7, is half a unit of the sixth decimal, the most
        // that printing can round away. The relative part covers single-precision error in larger
        // values: for degrees(1.0), about 57.3, it adds roughly 5.7e-5.
        for (uint32_t c = 0; c < constant->valueCount; c++) {
            // glslang prints six decimals.
            EXPECT_NEAR(CellValue(constant, c), judged[c], 5e-7 + 1e-6 * std::fabs(judged[c]))
                << what << " component " << c;
        }
    }
}

} // namespace
