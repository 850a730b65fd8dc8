// The reference interpreter on hand-assembled programs. Every expected value
// is computed here from the program's meaning (plain C++ arithmetic on the
// inputs, or a hand-worked constant), never by the interpreter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "tsc.h"
#include "tsc_interp.h"

namespace {

uint32_t W(float v) {
    return tscInterpWord(v);
}

float F(uint32_t w) {
    return tscInterpFloat(w);
}

constexpr uint32_t XYZW = qxSL_SWIZZLE_XYZW;
constexpr uint32_t XXXX = 0x00;
constexpr uint32_t XYYY = 0x54;

// A shader object and a machine state; small helpers write instructions.
struct Program {
    qxSHADER *s = nullptr;
    std::unique_ptr<tscINTERP_STATE> st{new tscINTERP_STATE()};

    Program() { EXPECT_EQ(qxSHADER_Construct(qxSHADER_TYPE_VERTEX, &s), 0); }
    ~Program() { qxSHADER_Destroy(s); }

    void op(uint32_t opcode, uint32_t reg, uint32_t enable, uint32_t format = qxSL_FLOAT,
            uint32_t cond = qxSL_ALWAYS) {
        ASSERT_EQ(qxSHADER_AddOpcodeConditionIndexedWithPrecision(s, opcode, cond, reg, enable, 0,
                                                                  0, format, 3, 0),
                  0);
    }
    void temp(uint32_t reg, uint32_t swizzle, uint32_t format = qxSL_FLOAT) {
        ASSERT_EQ(qxSHADER_AddSourceIndexedWithPrecision(s, qxSL_SOURCE_TEMP, reg, swizzle, 0, 0,
                                                         format, 3),
                  0);
    }
    void imm(uint32_t value, uint32_t format = qxSL_FLOAT) {
        ASSERT_EQ(qxSHADER_AddSourceConstantFormattedWithPrecision(s, &value, format, 3), 0);
    }
    void jump(uint32_t opcode, uint32_t cond, uint32_t label, uint32_t format = qxSL_FLOAT) {
        ASSERT_EQ(qxSHADER_AddOpcodeConditionalFormatted(s, opcode, cond, format, label, 0), 0);
    }
    void label(uint32_t l) { ASSERT_EQ(qxSHADER_AddLabel(s, l), 0); }
    int32_t run(uint32_t steps = 1000) { return tscInterpRun(s, st.get(), steps); }
    uint32_t *r(uint32_t reg) { return st->temps[reg]; }
    void setf(uint32_t reg, float x, float y, float z, float w) {
        r(reg)[0] = W(x);
        r(reg)[1] = W(y);
        r(reg)[2] = W(z);
        r(reg)[3] = W(w);
    }
};

TEST(TscInterp, FloatArithmeticWithSwizzlesAndEnables) {
    const float a[4] = {1.5f, -2.0f, 0.25f, 8.0f};
    const float b[4] = {3.0f, 0.5f, -4.0f, 2.0f};
    struct Case {
        uint32_t opcode;
        float (*ref)(float, float);
    } const cases[] = {
        {qxSL_ADD, [](float x, float y) { return x + y; }},
        {qxSL_SUB, [](float x, float y) { return x - y; }},
        {qxSL_MUL, [](float x, float y) { return x * y; }},
        {qxSL_DIV, [](float x, float y) { return x / y; }},
        {qxSL_MIN, [](float x, float y) { return x < y ? x : y; }},
        {qxSL_MAX, [](float x, float y) { return x > y ? x : y; }},
        {qxSL_MOV, [](float x, float) { return x; }},
        {qxSL_NEG, [](float x, float) { return -x; }},
        {qxSL_ABS, [](float x, float) { return x < 0 ? -x : x; }},
        {qxSL_SAT, [](float x, float) { return x < 0   ? 0.0f
                                               : x > 1 ? 1.0f
                                                       : x; }},
        {qxSL_FLOOR, [](float x, float) { return std::floor(x); }},
        {qxSL_FRAC, [](float x, float) { return x - std::floor(x); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(tscOpcodeName(c.opcode));
        Program p;
        p.setf(1, a[0], a[1], a[2], a[3]);
        p.setf(2, b[0], b[1], b[2], b[3]);
        p.setf(3, 99, 99, 99, 99);
        // r3.xzw = op(r1.wzyx, r2.xyzw): y keeps its old value.
        p.op(c.opcode, 3, 0xD);
        p.temp(1, 0x1B);
        p.temp(2, XYZW);
        ASSERT_EQ(p.run(), 0);
        const float rev[4] = {a[3], a[2], a[1], a[0]};
        EXPECT_EQ(F(p.r(3)[0]), c.ref(rev[0], b[0]));
        EXPECT_EQ(F(p.r(3)[1]), 99.0f);
        EXPECT_EQ(F(p.r(3)[2]), c.ref(rev[2], b[2]));
        EXPECT_EQ(F(p.r(3)[3]), c.ref(rev[3], b[3]));
    }
}

TEST(TscInterp, DotProductsAndIntegerOps) {
    Program p;
    p.setf(1, 1, 2, 3, 4);
    p.setf(2, 5, 6, 7, 8);
    p.op(qxSL_DP3, 3, 0x1);
    p.temp(1, XYZW);
    p.temp(2, XYZW);
    p.op(qxSL_DP4, 3, 0x2);
    p.temp(1, XYZW);
    p.temp(2, XYZW);
    // Integers: -7 / 2 truncates, -7 >> 1 is arithmetic, division by zero is 0.
    p.r(4)[0] = (uint32_t)-7;
    p.op(qxSL_DIV, 5, 0x1, qxSL_INTEGER);
    p.temp(4, XXXX, qxSL_INTEGER);
    p.imm(2, qxSL_INTEGER);
    p.op(qxSL_RSHIFT, 5, 0x2, qxSL_INTEGER);
    p.temp(4, XXXX, qxSL_INTEGER);
    p.imm(1, qxSL_INTEGER);
    p.op(qxSL_DIV, 5, 0x4, qxSL_INTEGER);
    p.temp(4, XXXX, qxSL_INTEGER);
    p.imm(0, qxSL_INTEGER);
    p.op(qxSL_MUL, 5, 0x8, qxSL_UINT32);
    p.imm(0x80000000u, qxSL_UINT32);
    p.imm(2, qxSL_UINT32);
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(F(p.r(3)[0]), 1 * 5 + 2 * 6 + 3 * 7.0f);
    EXPECT_EQ(F(p.r(3)[1]), 1 * 5 + 2 * 6 + 3 * 7 + 4 * 8.0f);
    EXPECT_EQ((int32_t)p.r(5)[0], -3);
    EXPECT_EQ((int32_t)p.r(5)[1], -4);
    EXPECT_EQ(p.r(5)[2], 0u);
    EXPECT_EQ(p.r(5)[3], 0u); // wraps
}

// Transcendental, step and cross: values worked by hand (exact where the
// function is exact at the input).
TEST(TscInterp, TranscendentalStepAndCross) {
    const float pi = 3.14159265f;
    struct Case {
        uint32_t opcode;
        float a, b, expected;
    } const cases[] = {
        {qxSL_EXP, 3.0f, 0.0f, 8.0f},          {qxSL_EXP, -1.0f, 0.0f, 0.5f},
        {qxSL_LOG, 0.25f, 0.0f, -2.0f},        {qxSL_LOG, 1024.0f, 0.0f, 10.0f},
        {qxSL_POW, 3.0f, 2.0f, 9.0f},          {qxSL_POW, 4.0f, 0.5f, 2.0f},
        {qxSL_SIN, 0.0f, 0.0f, 0.0f},          {qxSL_COS, 0.0f, 0.0f, 1.0f},
        {qxSL_TAN, 0.0f, 0.0f, 0.0f},          {qxSL_ASIN, 1.0f, 0.0f, pi / 2},
        {qxSL_ACOS, -1.0f, 0.0f, pi},          {qxSL_ATAN, 1.0f, 0.0f, pi / 4},
        {qxSL_ATAN2, 1.0f, -1.0f, 3 * pi / 4}, {qxSL_ATAN2, -0.0f, -1.0f, -pi},
        {qxSL_STEP, 0.5f, 0.25f, 0.0f},        {qxSL_STEP, 0.5f, 0.5f, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(tscOpcodeName(c.opcode));
        Program p;
        p.setf(1, c.a, 0, 0, 0);
        p.setf(2, c.b, 0, 0, 0);
        p.op(c.opcode, 3, 0x1);
        p.temp(1, XXXX);
        p.temp(2, XXXX);
        ASSERT_EQ(p.run(), 0);
        EXPECT_FLOAT_EQ(F(p.r(3)[0]), c.expected);
    }
    Program p;
    p.setf(1, 1, 2, 3, 9);
    p.setf(2, 4, 5, 6, 9);
    p.op(qxSL_CROSS, 3, 0x7);
    p.temp(1, XYZW);
    p.temp(2, XYZW);
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(F(p.r(3)[0]), 2 * 6 - 3 * 5.0f);
    EXPECT_EQ(F(p.r(3)[1]), 3 * 4 - 1 * 6.0f);
    EXPECT_EQ(F(p.r(3)[2]), 1 * 5 - 2 * 4.0f);
}

// Saturation recorded on a float instruction clamps its results to [0, 1];
// integer instructions ignore it.
TEST(TscInterp, SaturationClampsFloatResults) {
    Program p;
    p.setf(1, 1.5f, -2.0f, 0.25f, NAN);
    p.op(qxSL_MOV, 2, 0xF);
    ASSERT_EQ(qxSHADER_AddSaturation(p.s, 1), 0);
    p.temp(1, XYZW);
    p.r(3)[0] = 7;
    p.op(qxSL_MOV, 4, 0x1, qxSL_INTEGER);
    ASSERT_EQ(qxSHADER_AddSaturation(p.s, 1), 0);
    p.temp(3, XXXX, qxSL_INTEGER);
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(F(p.r(2)[0]), 1.0f);
    EXPECT_EQ(F(p.r(2)[1]), 0.0f);
    EXPECT_EQ(F(p.r(2)[2]), 0.25f);
    EXPECT_EQ(F(p.r(2)[3]), 0.0f);
    EXPECT_EQ(p.r(4)[0], 7u);
}

TEST(TscInterp, BitCountsAndSearches) {
    struct Case {
        uint32_t opcode, format, a, expected;
    } const cases[] = {
        {qxSL_POPCOUNT, qxSL_UINT32, 0xF0F0000Fu, 12},
        {qxSL_POPCOUNT, qxSL_INTEGER, 0xFFFFFFFFu, 32},
        {qxSL_FINDLSB, qxSL_UINT32, 0x00000A00u, 9},
        {qxSL_FINDLSB, qxSL_UINT32, 0, 0xFFFFFFFFu},
        {qxSL_FINDMSB, qxSL_UINT32, 0x80000001u, 31},
        {qxSL_FINDMSB, qxSL_INTEGER, (uint32_t)-8, 2},
        {qxSL_FINDMSB, qxSL_INTEGER, (uint32_t)-1, 0xFFFFFFFFu},
        {qxSL_BIT_REVERSAL, qxSL_UINT32, 0x00000001u, 0x80000000u},
        {qxSL_BIT_REVERSAL, qxSL_UINT32, 0x12345678u, 0x1E6A2C48u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(tscOpcodeName(c.opcode));
        Program p;
        p.r(1)[0] = c.a;
        p.op(c.opcode, 3, 0x1, c.format);
        p.temp(1, XXXX, c.format);
        ASSERT_EQ(p.run(), 0);
        EXPECT_EQ(p.r(3)[0], c.expected);
    }
}

TEST(TscInterp, SetAndCompare) {
    Program p;
    p.setf(1, 0.0f, 2.0f, -0.0f, 5.0f); // condition
    p.setf(2, 10, 20, 30, 40);          // value where zero
    p.setf(3, -1, -2, -3, -4);          // value where not zero
    // Select: SET ZERO (t, cond, a); SET NOT_ZERO (t, cond, b).
    p.op(qxSL_SET, 4, 0xF, qxSL_FLOAT, qxSL_ZERO);
    p.temp(1, XYZW);
    p.temp(2, XYZW);
    p.op(qxSL_SET, 4, 0xF, qxSL_FLOAT, qxSL_NOT_ZERO);
    p.temp(1, XYZW);
    p.temp(3, XYZW);
    // CMP LESS of r1 against 1.0, then the compare-set pair into 0/1 ints.
    p.op(qxSL_CMP, 5, 0xF, qxSL_FLOAT, qxSL_LESS);
    p.temp(1, XYZW);
    p.imm(W(1.0f));
    p.op(qxSL_SET, 6, 0xF, qxSL_INTEGER, qxSL_ZERO);
    p.temp(5, XYZW, qxSL_INTEGER);
    p.temp(5, XYZW, qxSL_INTEGER);
    p.op(qxSL_SET, 6, 0xF, qxSL_INTEGER, qxSL_NOT_ZERO);
    p.temp(5, XYZW, qxSL_INTEGER);
    p.imm(1, qxSL_INTEGER);
    ASSERT_EQ(p.run(), 0);
    const float expectSel[4] = {10, -2, 30, -4};
    const uint32_t expectLess[4] = {1, 0, 1, 0};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(F(p.r(4)[c]), expectSel[c]) << c;
        EXPECT_EQ(p.r(5)[c], expectLess[c] ? 0xFFFFFFFFu : 0u) << c;
        EXPECT_EQ(p.r(6)[c], expectLess[c]) << c;
    }
}

TEST(TscInterp, Conversions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint32_t from, to, in, out;
    } const cases[] = {
        {qxSL_FLOAT, qxSL_INTEGER, W(2.7f), 2},
        {qxSL_FLOAT, qxSL_INTEGER, W(-2.7f), (uint32_t)-2},
        {qxSL_FLOAT, qxSL_INTEGER, W(nan), 0},
        {qxSL_FLOAT, qxSL_INTEGER, W(3e9f), 2147483647u},
        {qxSL_FLOAT, qxSL_INTEGER, W(-3e9f), 0x80000000u},
        {qxSL_FLOAT, qxSL_UINT32, W(-1.0f), 0},
        {qxSL_FLOAT, qxSL_UINT32, W(3e9f), 3000000000u},
        {qxSL_FLOAT, qxSL_BOOLEAN, W(-0.0f), 0},
        {qxSL_FLOAT, qxSL_BOOLEAN, W(0.5f), 1},
        {qxSL_INTEGER, qxSL_FLOAT, (uint32_t)-3, W(-3.0f)},
        {qxSL_UINT32, qxSL_FLOAT, 0xFFFFFFFFu, W(4294967296.0f)},
        {qxSL_INTEGER, qxSL_UINT32, (uint32_t)-1, 0xFFFFFFFFu},
        {qxSL_INTEGER, qxSL_BOOLEAN, 7, 1},
    };
    for (const Case &c : cases) {
        Program p;
        p.r(1)[0] = c.in;
        p.op(qxSL_CONV, 2, 0x1, c.to);
        p.temp(1, XXXX, c.from);
        p.imm(c.from, qxSL_UINT32);
        ASSERT_EQ(p.run(), 0);
        EXPECT_EQ(p.r(2)[0], c.out) << c.from << "->" << c.to << " of 0x" << std::hex << c.in;
    }
    // F2I and I2F are conversions from float and from the source's format.
    Program p;
    p.r(1)[0] = W(-9.5f);
    p.r(1)[1] = (uint32_t)-9;
    p.op(qxSL_F2I, 2, 0x1, qxSL_INTEGER);
    p.temp(1, XXXX);
    p.op(qxSL_I2F, 2, 0x2, qxSL_FLOAT);
    p.temp(1, 0x55, qxSL_INTEGER);
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ((int32_t)p.r(2)[0], -9);
    EXPECT_EQ(F(p.r(2)[1]), -9.0f);
}

// sum = 0; for (i = 0; i < 10; ++i) sum += i*i; -> 285.
TEST(TscInterp, LoopWithConditionalJump) {
    Program p;
    p.label(1);
    p.op(qxSL_MUL, 3, 0x1, qxSL_INTEGER);
    p.temp(1, XXXX, qxSL_INTEGER);
    p.temp(1, XXXX, qxSL_INTEGER);
    p.op(qxSL_ADD, 2, 0x1, qxSL_INTEGER);
    p.temp(2, XXXX, qxSL_INTEGER);
    p.temp(3, XXXX, qxSL_INTEGER);
    p.op(qxSL_ADD, 1, 0x1, qxSL_INTEGER);
    p.temp(1, XXXX, qxSL_INTEGER);
    p.imm(1, qxSL_INTEGER);
    p.jump(qxSL_JMP, qxSL_LESS, 1, qxSL_INTEGER);
    p.temp(1, XXXX, qxSL_INTEGER);
    p.imm(10, qxSL_INTEGER);
    ASSERT_EQ(p.run(), 0);
    int sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += i * i;
    EXPECT_EQ((int32_t)p.r(2)[0], sum);
    EXPECT_EQ(p.st->steps, 10u * 4u);
}

// A vec2 comparison jumps only when it holds on both components (JMP), or
// on either (JMP_ANY).
TEST(TscInterp, JumpsTakenOnAllComponents) {
    struct Case {
        uint32_t opcode;
        float x, y;
        bool taken;
    } const cases[] = {
        {qxSL_JMP, 1, 1, true},     {qxSL_JMP, 1, 2, false},     {qxSL_JMP, 2, 2, false},
        {qxSL_JMP_ANY, 1, 2, true}, {qxSL_JMP_ANY, 2, 2, false}, {qxSL_JMP_ANY, 1, 1, true},
    };
    for (const Case &c : cases) {
        Program p;
        p.setf(1, c.x, c.y, 7, 7); // z and w would fail the test if read
        p.jump(c.opcode, qxSL_EQUAL, 5);
        p.temp(1, XYYY);
        p.imm(W(1.0f));
        p.op(qxSL_MOV, 2, 0x1);
        p.imm(W(3.0f));
        p.label(5);
        ASSERT_EQ(p.run(), 0);
        EXPECT_EQ(F(p.r(2)[0]), c.taken ? 0.0f : 3.0f) << c.opcode << " " << c.x << "," << c.y;
    }
}

// main: r2 = 3; call twice; r3 = r2; return.  twice: r2 = r2 + r2; return.
TEST(TscInterp, CallAndReturn) {
    Program p;
    qxFUNCTION *fn = nullptr;
    ASSERT_EQ(qxSHADER_AddFunction(p.s, "twice", &fn), 0);
    uint32_t fnLabel = 0;
    ASSERT_EQ(qxFUNCTION_GetLabel(fn, &fnLabel), 0);
    p.op(qxSL_MOV, 2, 0x1);
    p.imm(W(3.0f));
    p.jump(qxSL_CALL, qxSL_ALWAYS, fnLabel);
    p.jump(qxSL_CALL, qxSL_ALWAYS, fnLabel);
    p.op(qxSL_MOV, 3, 0x1);
    p.temp(2, XXXX);
    p.op(qxSL_RET, 0, 0);
    ASSERT_EQ(qxSHADER_BeginFunction(p.s, fn), 0);
    p.op(qxSL_ADD, 2, 0x1);
    p.temp(2, XXXX);
    p.temp(2, XXXX);
    p.op(qxSL_RET, 0, 0);
    ASSERT_EQ(qxSHADER_EndFunction(p.s, fn), 0);
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(F(p.r(3)[0]), 12.0f);
    EXPECT_EQ(qxSHADER_FindLabel(p.s, fnLabel), 5);
}

// Function bodies placed before and between main's instructions run only
// when called: the run starts past the first body, a return to the
// instruction after a call does not enter the next body, and falling
// through main's end passes over the last.
TEST(TscInterp, FunctionBodiesRunOnlyWhenCalled) {
    Program p;
    qxFUNCTION *inc = nullptr, *dbl = nullptr;
    ASSERT_EQ(qxSHADER_AddFunction(p.s, "inc", &inc), 0);
    ASSERT_EQ(qxSHADER_AddFunction(p.s, "dbl", &dbl), 0);
    uint32_t incLabel = 0, dblLabel = 0;
    ASSERT_EQ(qxFUNCTION_GetLabel(inc, &incLabel), 0);
    ASSERT_EQ(qxFUNCTION_GetLabel(dbl, &dblLabel), 0);
    ASSERT_EQ(qxSHADER_BeginFunction(p.s, inc), 0); // r2 += 1
    p.op(qxSL_ADD, 2, 0x1);
    p.temp(2, XXXX);
    p.imm(W(1.0f));
    p.op(qxSL_RET, 0, 0);
    ASSERT_EQ(qxSHADER_EndFunction(p.s, inc), 0);
    p.op(qxSL_MOV, 2, 0x1); // main: r2 = 3; inc; dbl
    p.imm(W(3.0f));
    p.jump(qxSL_CALL, qxSL_ALWAYS, incLabel);
    p.jump(qxSL_CALL, qxSL_ALWAYS, dblLabel);
    ASSERT_EQ(qxSHADER_BeginFunction(p.s, dbl), 0); // r2 += r2
    p.op(qxSL_ADD, 2, 0x1);
    p.temp(2, XXXX);
    p.temp(2, XXXX);
    p.op(qxSL_RET, 0, 0);
    ASSERT_EQ(qxSHADER_EndFunction(p.s, dbl), 0);
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(F(p.r(2)[0]), 8.0f);
}

TEST(TscInterp, LoadsStoresAndSymbols) {
    Program p;
    uint32_t memory[8] = {0, 0, 11, 22, 33, 0, 0, 0};
    p.st->memory = memory;
    p.st->memoryWords = 8;
    // r1.xzw = mem[8 + 0 ..]: x gets word 2, z word 3, w word 4.
    p.op(qxSL_LOAD, 1, 0xD, qxSL_UINT32);
    p.imm(4, qxSL_UINT32);
    p.imm(4, qxSL_UINT32);
    // mem[20 ..] = r1.xz (the target names the components, r1 is the data)
    p.op(qxSL_STORE1, 9, 0x5, qxSL_UINT32);
    p.imm(20, qxSL_UINT32);
    p.temp(1, XYZW);
    // r2 = attribute 1 register 2 (.yxzw) + uniform 0 register 1.
    p.st->attributes[1][2][0] = W(1.0f);
    p.st->attributes[1][2][1] = W(2.0f);
    p.st->uniforms[0][1][0] = W(10.0f);
    p.st->uniforms[0][1][1] = W(20.0f);
    qxATTRIBUTE attr{};
    attr.index = 1;
    qxUNIFORM uni{};
    uni.index = 0;
    p.op(qxSL_ADD, 2, 0x3);
    ASSERT_EQ(qxSHADER_AddSourceAttributeIndexedFormattedWithPrecision(p.s, &attr, 0xE1, 2, 0, 0,
                                                                       qxSL_FLOAT, 3),
              0);
    ASSERT_EQ(qxSHADER_AddSourceUniformIndexedFormattedWithPrecision(p.s, &uni, XYZW, 1, 0, 0, 0,
                                                                     qxSL_FLOAT, 3),
              0);
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(p.r(1)[0], 11u);
    EXPECT_EQ(p.r(1)[1], 0u);
    EXPECT_EQ(p.r(1)[2], 22u);
    EXPECT_EQ(p.r(1)[3], 33u);
    EXPECT_EQ(memory[5], 11u);
    EXPECT_EQ(memory[6], 22u);
    EXPECT_EQ(memory[7], 0u);
    EXPECT_EQ(F(p.r(2)[0]), 2.0f + 10.0f);
    EXPECT_EQ(F(p.r(2)[1]), 1.0f + 20.0f);
}

// CONV to FLOAT16 rounds to the nearest half value, hand-worked: 0.1 lies
// between 1638/16384 and 1639/16384 (nearer the first); 2049 and 65520 are
// ties that go to the even neighbour (2048; 65536, beyond the range, so an
// infinity); 1e-8 is below half the smallest subnormal half (2^-24).
TEST(TscInterp, ConversionToHalfRoundsToNearestEven) {
    const struct {
        float in, out;
    } cases[] = {
        {1.0f, 1.0f},       {0.1f, 1638.0f / 16384.0f}, {-2049.0f, -2048.0f},
        {2051.0f, 2052.0f}, {65504.0f, 65504.0f},       {65520.0f, INFINITY},
        {1e-8f, 0.0f},      {4e-8f, 0x1p-24f},          {-3.0e-5f, -503.0f * 0x1p-24f},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.in);
        Program p;
        p.setf(1, k.in, 0, 0, 0);
        p.op(qxSL_CONV, 2, 0x1, qxSL_FLOAT16);
        p.temp(1, XXXX);
        p.imm(qxSL_FLOAT, qxSL_UINT32);
        // and back: the value is kept
        p.op(qxSL_CONV, 3, 0x1, qxSL_FLOAT);
        p.temp(2, XXXX, qxSL_FLOAT16);
        p.imm(qxSL_FLOAT16, qxSL_UINT32);
        ASSERT_EQ(p.run(), 0);
        EXPECT_EQ(F(p.r(2)[0]), k.out);
        EXPECT_EQ(F(p.r(3)[0]), k.out);
    }
}

// The local forms address the same memory as LOAD and STORE1.
TEST(TscInterp, LocalLoadAndStore) {
    Program p;
    uint32_t memory[4] = {5, 6, 7, 8};
    p.st->memory = memory;
    p.st->memoryWords = 4;
    p.op(qxSL_LOAD_L, 1, 0x6, qxSL_UINT32); // r1.yz = words 1, 2
    p.imm(0, qxSL_UINT32);
    p.imm(4, qxSL_UINT32);
    p.op(qxSL_STORE_L, 0, 0x2, qxSL_UINT32); // word 3 = r1.y
    p.imm(12, qxSL_UINT32);
    p.temp(1, XYZW);
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(p.r(1)[0], 0u);
    EXPECT_EQ(p.r(1)[1], 6u);
    EXPECT_EQ(p.r(1)[2], 7u);
    EXPECT_EQ(memory[3], 6u);
    EXPECT_EQ(memory[0], 5u);
}

TEST(TscInterp, FaultsStopTheRun) {
    {
        Program p; // jump to a label never set
        p.jump(qxSL_JMP, qxSL_ALWAYS, 77);
        EXPECT_EQ(p.run(), tscINTERP_NO_LABEL);
        EXPECT_EQ(p.st->faultCode, 0);
    }
    {
        Program p; // endless loop
        p.label(1);
        p.jump(qxSL_JMP, qxSL_ALWAYS, 1);
        EXPECT_EQ(p.run(50), tscINTERP_STEP_LIMIT);
    }
    {
        Program p; // load past the memory
        uint32_t memory[2] = {};
        p.st->memory = memory;
        p.st->memoryWords = 2;
        p.op(qxSL_LOAD, 1, 0x3, qxSL_UINT32);
        p.imm(4, qxSL_UINT32);
        p.imm(0, qxSL_UINT32);
        EXPECT_EQ(p.run(), tscINTERP_BAD_ADDRESS);
    }
    {
        Program p; // an opcode outside the contract
        p.op(qxSL_MOV, 1, 0x1);
        p.imm(0);
        p.op(qxSL_TEXLD, 1, 0xF);
        p.temp(1, XYZW);
        EXPECT_EQ(p.run(), tscINTERP_UNSUPPORTED);
        EXPECT_EQ(p.st->faultCode, 1);
    }
    {
        Program p; // recursion without end
        qxFUNCTION *fn = nullptr;
        ASSERT_EQ(qxSHADER_AddFunction(p.s, "f", &fn), 0);
        ASSERT_EQ(qxSHADER_BeginFunction(p.s, fn), 0);
        p.jump(qxSL_CALL, qxSL_ALWAYS, fn->label);
        EXPECT_EQ(p.run(), tscINTERP_CALL_OVERFLOW);
    }
}

// A 2 x 2 quad: lane x + 2y. Each lane's r0 holds (v, 2v, -v, 0) with v
// = 1, 3, 10, 20 for lanes 0..3, so by hand dFdx = 2, 2, 10, 10 (times 1,
// 2, -1, 0 per component), dFdy = 9, 17, 9, 17 (times the same), fwidth
// the sum of both magnitudes.
TEST(TscInterp, QuadDerivativesComeFromTheNeighbouringLanes) {
    Program p;
    p.op(qxSL_DSX, 1, 0xF);
    p.temp(0, XYZW);
    p.op(qxSL_DSY, 2, 0xF);
    p.temp(0, XYZW);
    p.op(qxSL_FWIDTH, 0, 0xF); // overwrites its own source: every lane reads first
    p.temp(0, XYZW);
    std::unique_ptr<tscINTERP_STATE> lanes[4];
    tscINTERP_STATE *states[4];
    const float v[4] = {1.0f, 3.0f, 10.0f, 20.0f};
    for (int l = 0; l < 4; ++l) {
        lanes[l].reset(new tscINTERP_STATE());
        states[l] = lanes[l].get();
        const float in[4] = {v[l], 2.0f * v[l], -v[l], 0.0f};
        for (int c = 0; c < 4; ++c)
            states[l]->temps[0][c] = W(in[c]);
    }
    ASSERT_EQ(tscInterpRunQuad(p.s, states, 100), 0);
    const float dx[4] = {2.0f, 2.0f, 10.0f, 10.0f}, dy[4] = {9.0f, 17.0f, 9.0f, 17.0f};
    const float scale[4] = {1.0f, 2.0f, -1.0f, 0.0f};
    for (int l = 0; l < 4; ++l)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(F(states[l]->temps[1][c]), dx[l] * scale[c]) << "lane " << l << " c " << c;
            EXPECT_EQ(F(states[l]->temps[2][c]), dy[l] * scale[c]) << "lane " << l << " c " << c;
            EXPECT_EQ(F(states[l]->temps[0][c]), (dx[l] + dy[l]) * std::fabs(scale[c]))
                << "lane " << l << " c " << c;
        }
    EXPECT_EQ(states[0]->steps, 3u);
}

// Derivatives need all four lanes at the same instruction: a lane that
// ended (KILL) or went another way stops the run; outside a quad they are
// not run at all.
TEST(TscInterp, QuadDerivativesRefuseLanesThatLeft) {
    Program p; // lane 2 (r0.x != 0) jumps past the first DSX to a second one
    p.jump(qxSL_JMP, qxSL_NOT_ZERO, 5);
    p.temp(0, XXXX);
    p.op(qxSL_DSX, 1, 0x1);
    p.temp(0, XXXX);
    p.label(5);
    p.op(qxSL_DSX, 2, 0x1);
    p.temp(0, XXXX);
    Program k; // lane 1 (r0.x != 0) ends before the DSX
    k.jump(qxSL_JMP, qxSL_ZERO, 6);
    k.temp(0, XXXX);
    k.op(qxSL_KILL, 0, 0);
    k.label(6);
    k.op(qxSL_DSX, 1, 0x1);
    k.temp(0, XXXX);
    for (Program *prog : {&p, &k}) {
        std::unique_ptr<tscINTERP_STATE> lanes[4];
        tscINTERP_STATE *states[4];
        for (int l = 0; l < 4; ++l) {
            lanes[l].reset(new tscINTERP_STATE());
            states[l] = lanes[l].get();
        }
        states[prog == &p ? 2 : 1]->temps[0][0] = W(1.0f);
        EXPECT_EQ(tscInterpRunQuad(prog->s, states, 100), tscINTERP_UNSUPPORTED);
        states[2] = nullptr;
        EXPECT_EQ(tscInterpRunQuad(prog->s, states, 100), tscINTERP_BAD_ARGUMENT);
    }
    EXPECT_EQ(k.run(), tscINTERP_UNSUPPORTED); // the single run: r0.x = 0, reaches the DSX
}

} // namespace
