// Opcode expansions judged by value: each instruction sequence the emitter
// writes is run in the reference interpreter and compared with the same
// operation computed here in C++.
#include <cmath>
#include <limits>
#include <string>

#include "emitter_fixture.h"
#include "qx_glsl_operand.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace expand_test {

namespace {

using codegen_test::F;
using codegen_test::W;

// Expansions share the emitter's fixture.
class Expand : public codegen_test::EmitterFixture {};

// Goes through the test class to reach the fixture's Temp and passes the type on unchanged, so it
// serves the signed, unsigned and boolean operands below alike.
slsSOURCE IntTemp(uint32_t reg, uint8_t swizzle, uint32_t type) {
    slsSOURCE s = Expand::Temp(reg, swizzle, type);
    return s;
}

// Does no bounds check on i. The tests compare Count() with an ASSERT first, which leaves the test
// on a mismatch before a missing instruction can be read.
uint32_t Op(const qxSHADER *s, uint32_t i) {
    return s->code[i].opcode;
}

// The finite inputs are compared with std::trunc, giving 2 and -2. NaN is compared with a literal
// 0, because converting NaN to an integer in C++ is undefined and gives no reference value.
TEST_F(Expand, FloatToIntTruncatesAndGivesZeroForNaN) {
    const float in[3] = {2.7f, -2.7f, std::numeric_limits<float>::quiet_NaN()};
    Set(1, in[0], in[1], in[2], 0);
    slsTARGET t = Target(2, 0x7, qxSHADER_INTEGER_X3);
    // A swizzle holds two bits per channel, lowest channel first: 0xA4 reads x, y, z, z, 0xE4
    // reads x, y, z, w, and 0x54 reads x, y, y, y.
    slsSOURCE s = Temp(1, 0xA4, qxSHADER_FLOAT_X3);
    ASSERT_EQ(slEmitCode1(c.get(), 1, 0, slvOPCODE_FLOAT_TO_INT, &t, &s), 0);
    // Comes after the last emit and before the run. The other tests keep this order too, and look
    // at Count() only after this call.
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    Run();
    EXPECT_EQ((int32_t)st->temps[2][0], (int32_t)std::trunc(in[0]));
    EXPECT_EQ((int32_t)st->temps[2][1], (int32_t)std::trunc(in[1]));
    EXPECT_EQ(st->temps[2][2], 0u);
}

// The reciprocal is worked out while emitting, so no RCP or DIV may appear. The divisor 4 is a
// power of two, so 0.25 is exact and the results can be compared for equality, for example -6 *
// 0.25 = -1.5.
TEST_F(Expand, DivisionByAConstantIsOneMultiplyByTheReciprocal) {
    Set(1, 1.0f, -6.0f, 3.0f, 10.0f);
    slsTARGET t = Target(2, 0xF, qxSHADER_FLOAT_X4);
    slsSOURCE a = Temp(1, 0xE4, qxSHADER_FLOAT_X4), four = Const(4.0f);
    ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_DIV, &t, &a, &four), 0);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    ASSERT_EQ(Count(), 1u);
    EXPECT_EQ(Op(c->binary, 0), qxSL_MUL);
    // The immediate is compared as raw float bits, which shows that the second operand is the
    // folded 1/4 and not the original 4.
    EXPECT_EQ(c->binary->code[0].source[1].value, W(0.25f));
    Run();
    const float v[4] = {1.0f, -6.0f, 3.0f, 10.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(R(2, i), v[i] * 0.25f) << i;
}

// ES 3.00 divides by multiplying with the reciprocal (unless the new linker
// takes a vector divisor); ES 3.10 and desktop GL divide.
TEST_F(Expand, DivisionFormsByLanguageVersion) {
    // The reciprocal column selects both the expected instructions and the expected arithmetic.
    // The 0x01000000 row expects the reciprocal as well, and the two 0x03000000 rows differ only
    // in the linker capability.
    struct Case {
        uint32_t version;
        uint32_t hwFlags;
        bool reciprocal;
    } const cases[] = {
        {0x03000000u, 0, true},  {0x03000000u, qxHW_CAPS_FEATURE_FULL_NEW_LINKER, false},
        {0x01000000u, 0, true},  {0x03010000u, 0, false},
        {0x01500100u, 0, false}, // desktop 1.50
    };
    const float a[4] = {1.0f, 2.0f, -3.0f, 7.0f}, b[4] = {3.0f, 7.0f, 0.1f, -9.0f};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.version);
        // GoogleTest calls SetUp once per test, not once per loop pass, so the fixture is rebuilt
        // by hand to start each case with an empty program. Settings made through c or st must
        // follow these two calls, or they would be lost.
        TearDown();
        SetUp();
        c->langVersion = k.version;
        qxGetHWCaps()->featureFlags[0] = k.hwFlags;
        Set(1, a[0], a[1], a[2], a[3]);
        Set(2, b[0], b[1], b[2], b[3]);
        slsTARGET t = Target(3, 0xF, qxSHADER_FLOAT_X4);
        slsSOURCE s0 = Temp(1, 0xE4, qxSHADER_FLOAT_X4), s1 = Temp(2, 0xE4, qxSHADER_FLOAT_X4);
        ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_DIV, &t, &s0, &s1), 0);
        ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
        if (k.reciprocal) {
            ASSERT_EQ(Count(), 2u);
            EXPECT_EQ(Op(c->binary, 0), qxSL_RCP);
            EXPECT_EQ(Op(c->binary, 1), qxSL_MUL);
        } else {
            ASSERT_EQ(Count(), 1u);
            EXPECT_EQ(Op(c->binary, 0), qxSL_DIV);
        }
        Run();
        // The expected value follows the emitted form. Multiplying by a rounded reciprocal rounds
        // twice and a true division once, so the two can differ in the last bit, and the
        // comparison is exact.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(R(3, i), k.reciprocal ? a[i] * (1.0f / b[i]) : a[i] / b[i]) << i;
    }
    // The capabilities come from a free function rather than from the compiler object, so the
    // flags are cleared by hand once the last case is done.
    qxGetHWCaps()->featureFlags[0] = 0;
}

// Division with an integer target: one 16-bit DIV at mediump, through float
// at highp; both truncate toward zero.
TEST_F(Expand, IntegerTargetDivisionAtMediumAndHighPrecision) {
    // The negative operand tells truncation from flooring: -7 / 2 must give -3, where rounding
    // down would give -4.
    const int32_t a[2] = {7, -7}, b[2] = {2, 2};
    for (const uint32_t precision : {2u, 3u}) {
        SCOPED_TRACE(precision);
        TearDown();
        SetUp();
        for (int i = 0; i < 2; ++i) {
            // Registers hold raw 32-bit words, so a negative input goes in as its two's complement
            // bits: -7 becomes 0xFFFFFFF9. The result is cast back to int32_t for the comparison.
            st->temps[1][i] = (uint32_t)a[i];
            st->temps[2][i] = (uint32_t)b[i];
        }
        slsTARGET t = Target(3, 0x3, qxSHADER_INTEGER_X2);
        // Precision 2 is the mediump case and 3 the highp case. It is set on the target only; the
        // two sources are built the same way in both passes.
        t.precision = precision;
        slsSOURCE s0 = IntTemp(1, 0x54, qxSHADER_INTEGER_X2),
                  s1 = IntTemp(2, 0x54, qxSHADER_INTEGER_X2);
        ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_DIV, &t, &s0, &s1), 0);
        ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
        if (precision == 2) {
            ASSERT_EQ(Count(), 1u);
            EXPECT_EQ(Op(c->binary, 0), qxSL_DIV);
            EXPECT_EQ(c->binary->code[0].format, (uint32_t)qxSL_INT16);
        } else {
            // The highp form converts to float, divides and converts back, and the final F2I does
            // the truncation: -7 / 2 is -3.5 and becomes -3. The opcode at index 1 is not
            // compared.
            ASSERT_EQ(Count(), 4u);
            EXPECT_EQ(Op(c->binary, 0), qxSL_I2F);
            EXPECT_EQ(Op(c->binary, 2), qxSL_DIV);
            EXPECT_EQ(Op(c->binary, 3), qxSL_F2I);
        }
        Run();
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ((int32_t)st->temps[3][i], a[i] / b[i]) << i;
    }
}

// ivec2 / int: one division per component; the scalar divisor is read
// replicated, so both components divide by it.
TEST_F(Expand, IntegerVectorByScalarDivision) {
    st->temps[1][0] = 7;
    st->temps[1][1] = 9;
    st->temps[2][0] = 2;
    // Acts as a decoy. If the divisor's y were used for the second component, 9 / 1000 would give
    // 0 instead of the expected 4.
    st->temps[2][1] = 1000; // must not be read
    slsTARGET t = Target(3, 0x3, qxSHADER_INTEGER_X2);
    // The dividend's swizzle reads x and then y, while the divisor's 0x00 reads x for every
    // channel. That is how one scalar serves both divisions.
    slsSOURCE s0 = IntTemp(1, 0x54, qxSHADER_INTEGER_X2),
              s1 = IntTemp(2, 0x00, qxSHADER_INTEGER_X1);
    ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_IDIV, &t, &s0, &s1), 0);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    Run();
    EXPECT_EQ(st->temps[3][0], 7u / 2u);
    EXPECT_EQ(st->temps[3][1], 9u / 2u);
}

// Runs widths 1 to 4, each with and without the compile flag 0x10000, and holds both forms to the
// same tolerance. With two components the length of (3, -4) is 5, so the result is (0.6, -0.8);
// with three the length is 13.
TEST_F(Expand, NormalizeMatchesTheReferenceWithin1e6) {
    const float v[4] = {3.0f, -4.0f, 12.0f, 0.5f};
    for (const uint32_t expand : {0u, 0x10000u}) {
        for (uint32_t n = 1; n <= 4; ++n) {
            SCOPED_TRACE(std::to_string(n) + (expand ? " expanded" : ""));
            TearDown();
            SetUp();
            c->compileFlags |= expand;
            Set(1, v[0], v[1], v[2], v[3]);
            const uint32_t type = qxConvScalarToVectorDataType(qxSHADER_FLOAT_X1, n);
            // The enable mask and the swizzle are both derived from the type, so they keep in step
            // with the width n.
            slsTARGET t = Target(2, (uint8_t)qxGetDefaultEnable(type), type);
            slsSOURCE s = Temp(1, (uint8_t)qxGetDefaultSwizzle(type), type);
            ASSERT_EQ(slEmitCode1(c.get(), 1, 0, slvOPCODE_NORMALIZE, &t, &s), 0);
            ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
            Run();
            // The reference length is summed in double, which keeps its own rounding error far
            // below the 1e-6 tolerance.
            double length = 0;
            for (uint32_t i = 0; i < n; ++i)
                length += (double)v[i] * v[i];
            length = std::sqrt(length);
            for (uint32_t i = 0; i < n; ++i)
                EXPECT_NEAR(R(2, (int)i), v[i] / length, 1e-6) << i;
        }
    }
}

// Conversions to bool, any, all and not on bvec/vec sources.
TEST_F(Expand, BooleanExpansions) {
    // Negative zero has a non-zero bit pattern but must still convert to false, so a plain test of
    // the raw word would fail on the third component.
    Set(1, 0.0f, 2.0f, -0.0f, 0.0f);
    slsTARGET t = Target(2, 0x7, qxSHADER_BOOLEAN_X3);
    slsSOURCE s = Temp(1, 0xA4, qxSHADER_FLOAT_X3);
    ASSERT_EQ(slEmitCode1(c.get(), 1, 0, slvOPCODE_FLOAT_TO_BOOL, &t, &s), 0);
    // any / all / not of the bvec3 in r2.
    slsSOURCE b = Temp(2, 0xA4, qxSHADER_BOOLEAN_X3);
    slsTARGET anyT = Target(3, 0x1, qxSHADER_BOOLEAN_X1),
              allT = Target(4, 0x1, qxSHADER_BOOLEAN_X1);
    slsTARGET notT = Target(5, 0x7, qxSHADER_BOOLEAN_X3);
    // These three read r2, which the conversion above writes, so they must be emitted after it.
    // Opcodes 50, 51 and 52 are any, all and not, in the order of their targets.
    ASSERT_EQ(slEmitCode1(c.get(), 2, 0, 50, &anyT, &b), 0);
    ASSERT_EQ(slEmitCode1(c.get(), 2, 0, 51, &allT, &b), 0);
    ASSERT_EQ(slEmitCode1(c.get(), 2, 0, 52, &notT, &b), 0);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    Run();
    const uint32_t expected[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(st->temps[2][i], expected[i]) << i;
        // A true value is exactly 1u, so not has to give 1 - x. A bitwise complement would turn 0
        // into 0xFFFFFFFF and fail here.
        EXPECT_EQ(st->temps[5][i], 1 - expected[i]) << i;
    }
    EXPECT_EQ(st->temps[3][0], 1u); // any
    EXPECT_EQ(st->temps[4][0], 0u); // all
}

// a < b, a == b per component, without and with the hardware's compare-set.
TEST_F(Expand, ComparisonsGiveBooleanVectors) {
    // The three components cover less, equal and greater. Less-than must therefore give (1, 0, 0)
    // and equal (0, 1, 0), the same with the hardware flag clear or set.
    const float a[3] = {1.0f, 5.0f, -2.0f}, b[3] = {2.0f, 5.0f, -3.0f};
    for (const uint32_t hw : {0u, 1u}) {
        SCOPED_TRACE(hw);
        TearDown();
        SetUp();
        qxGetHWCaps()->featureFlags[0] = hw;
        Set(1, a[0], a[1], a[2], 0);
        Set(2, b[0], b[1], b[2], 0);
        slsSOURCE s0 = Temp(1, 0xA4, qxSHADER_FLOAT_X3), s1 = Temp(2, 0xA4, qxSHADER_FLOAT_X3);
        slsTARGET lt = Target(3, 0x7, qxSHADER_BOOLEAN_X3),
                  eq = Target(4, 0x7, qxSHADER_BOOLEAN_X3);
        ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_LESS_THAN, &lt, &s0, &s1), 0);
        ASSERT_EQ(slEmitCode2(c.get(), 1, 0, 42 /* equal */, &eq, &s0, &s1), 0);
        ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
        Run();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(st->temps[3][i], a[i] < b[i] ? 1u : 0u) << i;
            EXPECT_EQ(st->temps[4][i], a[i] == b[i] ? 1u : 0u) << i;
        }
    }
    qxGetHWCaps()->featureFlags[0] = 0;
}

// Emits the four widths into one program and runs it once. The expected sums are -1, 0, 6 and 18;
// these and the partial products are exact in float, so the order of the additions cannot change
// the result.
TEST_F(Expand, DotProductsByComponentCount) {
    Set(1, 1.0f, 2.0f, 3.0f, 4.0f);
    Set(2, -1.0f, 0.5f, 2.0f, 3.0f);
    for (uint32_t n = 1; n <= 4; ++n) {
        const uint32_t type = qxConvScalarToVectorDataType(qxSHADER_FLOAT_X1, n);
        // Results go to r5 up to r8, clear of the inputs in r1 and r2 that the later dot products
        // still read.
        slsTARGET t = Target(4 + n, 0x1, qxSHADER_FLOAT_X1);
        slsSOURCE s0 = Temp(1, (uint8_t)qxGetDefaultSwizzle(type), type),
                  s1 = Temp(2, (uint8_t)qxGetDefaultSwizzle(type), type);
        ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_DOT, &t, &s0, &s1), 0);
    }
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    Run();
    const float a[4] = {1.0f, 2.0f, 3.0f, 4.0f}, b[4] = {-1.0f, 0.5f, 2.0f, 3.0f};
    float sum = 0.0f;
    for (uint32_t n = 1; n <= 4; ++n) {
        sum += a[n - 1] * b[n - 1];
        EXPECT_EQ(R(4 + n, 0), sum) << n;
    }
}

// Family changes: constants are converted here, registers by a conversion
// instruction (run in the interpreter).
TEST_F(Expand, FamilyChangesOfConstantsAndRegisters) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The inputs and outputs are raw words. The rows fix the edge cases: NaN becomes 0 as an
    // integer but true as a bool, -3e9 clamps to the lowest int, -1.0 clamps to 0 as unsigned, the
    // word 0x80000000 read as unsigned gives a positive float, and int to uint keeps the bits.
    struct Case {
        uint32_t from, to, in, out;
    } const cases[] = {
        {qxSHADER_FLOAT_X1, qxSHADER_INTEGER_X1, W(2.7f), 2},
        {qxSHADER_FLOAT_X1, qxSHADER_INTEGER_X1, W(nan), 0},
        {qxSHADER_FLOAT_X1, qxSHADER_INTEGER_X1, W(-3e9f), 0x80000000u},
        {qxSHADER_FLOAT_X1, qxSHADER_UINT_X1, W(-1.0f), 0},
        {qxSHADER_FLOAT_X1, qxSHADER_BOOLEAN_X1, W(nan), 1},
        {qxSHADER_BOOLEAN_X1, qxSHADER_FLOAT_X1, 7, W(1.0f)},
        {qxSHADER_INTEGER_X1, qxSHADER_FLOAT_X1, (uint32_t)-5, W(-5.0f)},
        {qxSHADER_UINT_X1, qxSHADER_FLOAT_X1, 0x80000000u, W(2147483648.0f)},
        {qxSHADER_INTEGER_X1, qxSHADER_UINT_X1, (uint32_t)-1, 0xFFFFFFFFu},
        {qxSHADER_INTEGER_X1, qxSHADER_BOOLEAN_X1, 9, 1},
    };
    for (const Case &k : cases) {
        // Zero initialisation leaves isReg at 0, which makes this a constant operand. The type is
        // stored both on the operand and in the constant, so both are set.
        slsROPERAND r{};
        r.dataType = r.u.constant.dataType = k.from;
        r.u.constant.valueCount = 1;
        r.u.constant.values[0] = k.in;
        ASSERT_EQ(slsROPERAND_ChangeDataTypeFamily(c.get(), 1, 0, 0, k.to, &r), 0);
        EXPECT_EQ(r.u.constant.values[0], k.out) << k.from << "->" << k.to;
        EXPECT_EQ(r.dataType, k.to);
    }
    // A float register to int: one conversion; reinterpreted: none.
    Set(1, 2.7f, -2.7f, 0, 0);
    slsROPERAND reg{};
    reg.dataType = reg.u.reg.dataType = qxSHADER_FLOAT_X2;
    reg.isReg = 1;
    reg.u.reg.regIndex = 1;
    reg.u.reg.precision = 3;
    reg.u.reg.componentSelection = ComponentSelection_XY;
    // The call rewrites the operand in place, so the reinterpreting case works on a copy and reg
    // stays unchanged for the converting call below.
    slsROPERAND same = reg;
    // The fourth argument is 1 to reinterpret and 0 to convert. Reinterpreting changes only the
    // type, so the operand still names r1 and no instruction is written.
    ASSERT_EQ(slsROPERAND_ChangeDataTypeFamily(c.get(), 1, 0, 1, qxSHADER_INTEGER_X2, &same), 0);
    EXPECT_EQ(same.u.reg.regIndex, 1u);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    EXPECT_EQ(Count(), 0u);
    ASSERT_EQ(slsROPERAND_ChangeDataTypeFamily(c.get(), 1, 0, 0, qxSHADER_INTEGER_X2, &reg), 0);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    // The converted value must land in a different register, leaving r1 intact. The operand now
    // names that register, so the result is read through reg and not through a fixed number.
    ASSERT_NE(reg.u.reg.regIndex, 1u);
    Run();
    EXPECT_EQ((int32_t)st->temps[reg.u.reg.regIndex][0], 2);
    EXPECT_EQ((int32_t)st->temps[reg.u.reg.regIndex][1], -2);
}

// Widening has to convert as well as replicate. Copying the integer word 3 unchanged would read as
// a tiny denormal float instead of 3.0.
TEST_F(Expand, ScalarConstantWidenedToAVectorOfAnotherFamily) {
    c->langVersion = 0x03000000u;
    slsROPERAND r{};
    r.dataType = r.u.constant.dataType = qxSHADER_INTEGER_X1;
    r.u.constant.valueCount = 1;
    r.u.constant.values[0] = 3;
    ASSERT_EQ(slsROPERAND_CONSTANT_ConvScalarToVector(c.get(), qxSHADER_FLOAT_X3, &r), 0);
    EXPECT_EQ(r.dataType, (uint32_t)qxSHADER_FLOAT_X3);
    ASSERT_EQ(r.u.constant.valueCount, 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(F(r.u.constant.values[i]), 3.0f) << i;
}

// float -> half -> float rounds to the nearest half value (hand-worked:
// 0.1 is 1638/16384 in half precision, 2049 ties to 2048, 1e-8 underflows
// to 0, 70000 is beyond the half range).
TEST_F(Expand, HalfConversionsRoundThroughHalfPrecision) {
    // Near 0.1 half values are 1/16384 apart, and 0.1 * 16384 = 1638.4 rounds to 1638. From 2048
    // up they are 2 apart, so 2049 is a tie and goes to the even neighbour. 1e-8 is under half of
    // the smallest subnormal, 2^-24.
    Set(1, 0.1f, 2049.0f, 1e-8f, 70000.0f);
    slsTARGET half = Target(2, 0xF, qxSHADER_FLOAT16_X4);
    slsSOURCE s = Temp(1, 0xE4, qxSHADER_FLOAT_X4);
    // Opcode 26 converts to half and 27 back to single. The rounding belongs to the first step,
    // since every half value is exact in single precision.
    ASSERT_EQ(slEmitCode1(c.get(), 1, 0, 26, &half, &s), 0);
    slsTARGET single = Target(3, 0xF, qxSHADER_FLOAT_X4);
    slsSOURCE h = Temp(2, 0xE4, qxSHADER_FLOAT16_X4);
    ASSERT_EQ(slEmitCode1(c.get(), 1, 0, 27, &single, &h), 0);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    ASSERT_EQ(Count(), 2u);
    // The half format sits on the destination of the first instruction and on the source of the
    // second.
    EXPECT_EQ(c->binary->code[0].format, (uint32_t)qxSL_FLOAT16);
    EXPECT_EQ(c->binary->code[1].source[0].format, (uint32_t)qxSL_FLOAT16);
    Run();
    const float expected[4] = {1638.0f / 16384.0f, 2048.0f, 0.0f, INFINITY};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(R(3, i), expected[i]) << i;
}

// Typed loads and stores through memory: a vec3 and a bool vector (any
// non-zero word loads as 1u; a true value stores as 1u), in the global and
// the local forms. Loads read base + offset; stores write at the address.
TEST_F(Expand, LoadsAndStoresOfFloatAndBoolValues) {
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local" : "global");
        TearDown();
        SetUp();
        // Words 0 to 2 hold the vec3 and words 4 to 6 the raw bools. The rest starts at zero, so a
        // store that runs too far can be noticed.
        uint32_t memory[20] = {W(1.5f), W(-2.0f), W(8.0f), 0, 7, 0, 0xFFFFFFFFu, 0};
        // The interpreter works directly on this local array, which is why the stores can be
        // checked in it after the run.
        st->memory = memory;
        st->memoryWords = 20;
        const uint32_t loadOp = local ? 128 : slvOPCODE_LOAD;
        const uint32_t storeOp = local ? 129 : slvOPCODE_STORE1;
        slsSOURCE base = Temp(1, 0x00, qxSHADER_UINT_X1);
        st->temps[1][0] = 4;
        slsSOURCE at0 = IntTemp(0, 0x00, qxSHADER_UINT_X1);
        // Turns the register operand into an immediate. The other address operands are copies of
        // this one with only the constant changed.
        at0.type = slvSOURCE_CONSTANT;
        at0.u.constant = 0;
        slsSOURCE at12 = at0;
        at12.u.constant = 12;
        // r2.xyz = vec3 at 4 + 0 - 4 words: base 4 is word 1.
        slsTARGET v = Target(2, 0x7, qxSHADER_FLOAT_X3);
        slsSOURCE minus4 = at0;
        // Addresses are in bytes, and the negative offset wraps as unsigned: 4 + 0xFFFFFFFC = 0,
        // so the load starts at word 0.
        minus4.u.constant = (uint32_t)-4;
        ASSERT_EQ(slEmitCode2(c.get(), 1, 0, loadOp, &v, &base, &minus4), 0);
        // r3.yzw = bvec3 at 4 + 12 (words 4, 5, 6: 7, 0, ~0)
        slsTARGET b = Target(3, 0xE, qxSHADER_BOOLEAN_X3);
        ASSERT_EQ(slEmitCode2(c.get(), 2, 0, loadOp, &b, &base, &at12), 0);
        // store r2.xyz at word 8 and the bvec3 at word 12 (value read from r3.yzw)
        slsSOURCE a32 = at0, a48 = at0;
        // Byte addresses again: 32 / 4 is word 8, 48 / 4 is word 12, and the 64 further down is
        // word 16.
        a32.u.constant = 32;
        a48.u.constant = 48;
        // A store takes its address and its value as the two sources. The target here supplies the
        // type and the mask that says how many words to write.
        slsTARGET vs = Target(0, 0x7, qxSHADER_FLOAT_X3);
        slsSOURCE vv = Temp(2, 0xE4, qxSHADER_FLOAT_X3);
        ASSERT_EQ(slEmitCode2(c.get(), 3, 0, storeOp, &vs, &a32, &vv), 0);
        slsTARGET bs = Target(0, 0x7, qxSHADER_BOOLEAN_X3);
        slsSOURCE bv = IntTemp(3, 0xF9 /* y z w w */, qxSHADER_BOOLEAN_X3);
        ASSERT_EQ(slEmitCode2(c.get(), 3, 0, storeOp, &bs, &a48, &bv), 0);
        // and a bool vector of raw words stores as 0u / 1u
        st->temps[4][0] = 0;
        // This word is put in the register directly and has not been through a bool load, so the
        // store itself has to turn it into 1u.
        st->temps[4][1] = 0x80000000u;
        slsTARGET bs2 = Target(0, 0x3, qxSHADER_BOOLEAN_X2);
        slsSOURCE bv2 = IntTemp(4, 0x54, qxSHADER_BOOLEAN_X2);
        slsSOURCE a64 = at0;
        a64.u.constant = 64;
        ASSERT_EQ(slEmitCode2(c.get(), 4, 0, storeOp, &bs2, &a64, &bv2), 0);
        ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
        Run();
        EXPECT_EQ(R(2, 0), 1.5f);
        EXPECT_EQ(R(2, 1), -2.0f);
        EXPECT_EQ(R(2, 2), 8.0f);
        EXPECT_EQ(st->temps[3][0], 0u); // not enabled, untouched
        EXPECT_EQ(st->temps[3][1], 1u);
        EXPECT_EQ(st->temps[3][2], 0u);
        EXPECT_EQ(st->temps[3][3], 1u);
        EXPECT_EQ(F(memory[8]), 1.5f);
        EXPECT_EQ(F(memory[9]), -2.0f);
        EXPECT_EQ(F(memory[10]), 8.0f);
        EXPECT_EQ(memory[12], 1u);
        EXPECT_EQ(memory[13], 0u);
        EXPECT_EQ(memory[14], 1u);
        EXPECT_EQ(memory[15], 0u); // past the value: untouched
        EXPECT_EQ(memory[16], 0u);
        EXPECT_EQ(memory[17], 1u);
        // The values alone would not show which memory space was used, so each load or store found
        // must be of the form asked for. Other opcodes are passed over.
        for (uint32_t i = 0; i < Count(); ++i) {
            const uint32_t op = c->binary->code[i].opcode;
            if (op == qxSL_LOAD || op == qxSL_LOAD_L) {
                EXPECT_EQ(op, local ? (uint32_t)qxSL_LOAD_L : (uint32_t)qxSL_LOAD);
            }
            if (op == qxSL_STORE1 || op == qxSL_STORE_L) {
                EXPECT_EQ(op, local ? (uint32_t)qxSL_STORE_L : (uint32_t)qxSL_STORE1);
            }
        }
    }
}

} // namespace

} // namespace expand_test
