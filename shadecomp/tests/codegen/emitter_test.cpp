// The code emitter: merging through the pending instruction, source
// preparation, branches and function arguments. What the emitter wrote is
// read from the shader object's record and, where values matter, run in the
// libTSC stand-in's reference interpreter against hand-worked results.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "compiler/compiler_fixture.h"
#include "qx_glsl_emitter.h"
#include "qx_glsl_generator.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace {

uint32_t W(float v) {
    return tscInterpWord(v);
}

float F(uint32_t w) {
    return tscInterpFloat(w);
}

struct EmitterFixture : ::testing::Test {
    BareCompiler c;
    std::unique_ptr<tscINTERP_STATE> st{new tscINTERP_STATE()};

    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxSHADER_Construct(qxSHADER_TYPE_VERTEX, &c->binary), 0);
        ASSERT_EQ(sloCODE_EMITTER_Construct(c.get(), &c->codeEmitter), 0);
        c->compileFlags = slvCOMPILE_FLAG_EMITTER_MERGE;
        c->binary->tempRegCount = 16; // r0..r15 belong to the test
    }
    void TearDown() override {
        qxSHADER_Destroy(c->binary);
        c->binary = nullptr;
    }

    static slsTARGET Target(uint32_t reg, uint8_t enable, uint32_t type = qxSHADER_FLOAT_X1) {
        slsTARGET t{};
        t.format = -1;
        t.dataType = type;
        t.precision = 3;
        t.tempRegIndex = reg;
        t.enable = enable;
        return t;
    }
    static slsSOURCE Temp(uint32_t reg, uint8_t swizzle, uint32_t type = qxSHADER_FLOAT_X1) {
        slsSOURCE s{};
        s.type = slvSOURCE_TEMP;
        s.dataType = type;
        s.precision = 3;
        s.regIndex = reg;
        s.swizzle = swizzle;
        return s;
    }
    static slsSOURCE Const(float v) {
        slsSOURCE s{};
        s.type = slvSOURCE_CONSTANT;
        s.dataType = qxSHADER_FLOAT_X1;
        s.precision = 3;
        s.u.constant = W(v);
        return s;
    }
    void Set(uint32_t reg, float x, float y, float z, float w) {
        const float v[4] = {x, y, z, w};
        for (int i = 0; i < 4; ++i)
            st->temps[reg][i] = W(v[i]);
    }
    uint32_t Count() const { return c.record.binary->codeCount; }
    void Run() { ASSERT_EQ(tscInterpRun(c.record.binary, st.get(), 1000), 0); }
    float R(uint32_t reg, int comp) const { return F(st->temps[reg][comp]); }
};

// r3.x = r1.x * r2.x; r3.y = r1.y * r2.y: one two-component multiply.
TEST_F(EmitterFixture, ScalarMultipliesMergeIntoOneVectorInstruction) {
    slsTARGET tx = Target(3, 0x1), ty = Target(3, 0x2);
    slsSOURCE ax = Temp(1, 0x00), bx = Temp(2, 0x00), ay = Temp(1, 0x55), by = Temp(2, 0x55);
    ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_MUL, &tx, &ax, &bx), 0);
    ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_MUL, &ty, &ay, &by), 0);
    EXPECT_EQ(Count(), 0u); // still pending
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    ASSERT_EQ(Count(), 1u);
    const qxSL_INSTRUCTION &in = c->binary->code[0];
    EXPECT_EQ(in.opcode, qxSL_MUL);
    EXPECT_EQ(in.control & 0xF, 0x3u);
    EXPECT_EQ(in.source[0].swizzle & 0xF, 0x4u); // x from x, y from y
    Set(1, 2, 3, 0, 0);
    Set(2, 5, 7, 0, 0);
    Run();
    EXPECT_EQ(R(3, 0), 2.0f * 5.0f);
    EXPECT_EQ(R(3, 1), 3.0f * 7.0f);
}

// Cases that must not merge; each is judged by instruction count and by the
// values the two steps give when run one after the other.
TEST_F(EmitterFixture, DependentOrOverlappingWritesDoNotMerge) {
    // r3.x = r3.y + 1; r3.y = r3.x + 1 (the second reads what the first wrote).
    slsTARGET tx = Target(3, 0x1), ty = Target(3, 0x2);
    slsSOURCE ry = Temp(3, 0x55), rx = Temp(3, 0x00), one = Const(1.0f);
    ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_ADD, &tx, &ry, &one), 0);
    ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_ADD, &ty, &rx, &one), 0);
    // r4.x = 1; r4.x = 2 (overlapping enables).
    slsTARGET t4 = Target(4, 0x1);
    slsSOURCE k1 = Const(1.0f), k2 = Const(2.0f);
    ASSERT_EQ(slEmitAssignCode(c.get(), 2, 0, &t4, &k1), 0);
    ASSERT_EQ(slEmitAssignCode(c.get(), 2, 0, &t4, &k2), 0);
    // r5.x = 1; r5.y = 2 (constants with different values).
    slsTARGET t5x = Target(5, 0x1), t5y = Target(5, 0x2);
    ASSERT_EQ(slEmitAssignCode(c.get(), 3, 0, &t5x, &k1), 0);
    ASSERT_EQ(slEmitAssignCode(c.get(), 3, 0, &t5y, &k2), 0);
    // r6.x = 2; r6.y = 2 (equal constants merge).
    slsTARGET t6x = Target(6, 0x1), t6y = Target(6, 0x2);
    ASSERT_EQ(slEmitAssignCode(c.get(), 4, 0, &t6x, &k2), 0);
    ASSERT_EQ(slEmitAssignCode(c.get(), 4, 0, &t6y, &k2), 0);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    // Each ADD reads its own target register: a move to a temporary first.
    EXPECT_EQ(Count(), 2u * 2u + 2u + 2u + 1u);
    Set(3, 10, 20, 0, 0);
    Run();
    EXPECT_EQ(R(3, 0), 20.0f + 1.0f);
    EXPECT_EQ(R(3, 1), 20.0f + 1.0f + 1.0f);
    EXPECT_EQ(R(4, 0), 2.0f);
    EXPECT_EQ(R(5, 0), 1.0f);
    EXPECT_EQ(R(5, 1), 2.0f);
    EXPECT_EQ(R(6, 0), 2.0f);
    EXPECT_EQ(R(6, 1), 2.0f);
}

TEST_F(EmitterFixture, MergeFlagClearedWritesEveryInstructionAtOnce) {
    c->compileFlags = 0;
    slsTARGET tx = Target(3, 0x1), ty = Target(3, 0x2);
    slsSOURCE ax = Temp(1, 0x00), ay = Temp(1, 0x55);
    ASSERT_EQ(slEmitAssignCode(c.get(), 1, 0, &tx, &ax), 0);
    EXPECT_EQ(Count(), 1u);
    ASSERT_EQ(slEmitAssignCode(c.get(), 1, 0, &ty, &ay), 0);
    EXPECT_EQ(Count(), 2u);
}

TEST_F(EmitterFixture, TwoDifferentUniformsMoveTheSecondUnlessTheNewLinkerIsUsed) {
    qxUNIFORM *u0 = nullptr, *u1 = nullptr;
    int16_t index = 0;
    ASSERT_EQ(qxSHADER_AddUniformEx1(c->binary, "u0", qxSHADER_FLOAT_X4, 3, -1, 0, -1, 0, nullptr,
                                     0, 0, -1, -1, 0, &index, &u0),
              0);
    ASSERT_EQ(qxSHADER_AddUniformEx1(c->binary, "u1", qxSHADER_FLOAT_X4, 3, -1, 0, -1, 0, nullptr,
                                     0, 0, -1, -1, 0, &index, &u1),
              0);
    slsSOURCE s0{}, s1{};
    s0.type = s1.type = slvSOURCE_UNIFORM;
    s0.dataType = s1.dataType = qxSHADER_FLOAT_X4;
    s0.swizzle = s1.swizzle = qxSL_SWIZZLE_XYZW;
    s0.u.uniform = u0;
    s1.u.uniform = u1;
    slsTARGET t = Target(3, 0xF, qxSHADER_FLOAT_X4);
    for (const uint32_t newLinker : {0u, 1u}) {
        qxGetHWCaps()->featureFlags[0] = newLinker ? qxHW_CAPS_FEATURE_FULL_NEW_LINKER : 0;
        const uint32_t before = Count();
        ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_ADD, &t, &s0, &s1), 0);
        ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
        EXPECT_EQ(Count() - before, newLinker ? 1u : 2u);
    }
    qxGetHWCaps()->featureFlags[0] = 0;
    st->uniforms[0][0][0] = W(1.5f);
    st->uniforms[1][0][0] = W(2.25f);
    Run();
    EXPECT_EQ(R(3, 0), 1.5f + 2.25f);
}

TEST_F(EmitterFixture, ExpandedOpcodesFailHonestly) {
    slsTARGET t = Target(3, 0x1);
    slsSOURCE a = Temp(1, 0x00), b = Temp(2, 0x00);
    ASSERT_EQ(slEmitCode2(c.get(), 7, 0, slvOPCODE_DIV, &t, &a, &b), 0); // pending
    EXPECT_EQ(slEmitCurrentCode(c.get()), slvSTATUS_COMPILE_ERROR);
    EXPECT_NE(std::string(c.Log()).find("not built into this library: 'div'"), std::string::npos)
        << c.Log();
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(slEmitCode1(c.get(), 7, 0, slvOPCODE_NORMALIZE, &t, &a), 0);
    EXPECT_EQ(slEmitCurrentCode(c.get()), slvSTATUS_COMPILE_ERROR);
}

TEST_F(EmitterFixture, MatrixOperandsAreAnError) {
    c->compileFlags = 0;
    slsTARGET t = Target(3, 0xF, qxSHADER_FLOAT_4X4);
    slsSOURCE a = Temp(1, 0xE4, qxSHADER_FLOAT_X4);
    EXPECT_EQ(slEmitAssignCode(c.get(), 1, 0, &t, &a), slvSTATUS_COMPILE_ERROR);
}

// if (r1.x == false) jump: taken exactly when r1.x is zero; a back-end
// failure is reported with its fixed message.
TEST_F(EmitterFixture, TestBranchJumpsOnFalseAndReportsFailures) {
    for (const float cond : {0.0f, 1.0f}) {
        qxSHADER_Destroy(c->binary);
        ASSERT_EQ(qxSHADER_Construct(qxSHADER_TYPE_VERTEX, &c->binary), 0);
        c->binary->tempRegCount = 16;
        const uint32_t label = slNewLabel(c.get());
        slsSOURCE s = Temp(1, 0x00, qxSHADER_BOOLEAN_X1);
        ASSERT_EQ(slEmitTestBranchCode(c.get(), 1, 0, slvOPCODE_JUMP, label, 0, &s), 0);
        slsTARGET t = Target(2, 0x1);
        slsSOURCE k = Const(5.0f);
        ASSERT_EQ(slEmitAssignCode(c.get(), 2, 0, &t, &k), 0);
        ASSERT_EQ(slSetLabel(c.get(), 3, 0, label), 0);
        std::memset(st.get(), 0, sizeof *st);
        st->temps[1][0] = cond != 0.0f ? 1u : 0u;
        Run();
        EXPECT_EQ(R(2, 0), cond == 0.0f ? 0.0f : 5.0f);
    }
    tsc_testctl_fail_call(TSC_SVC_ADD_CODE, 1, -7, 0);
    EXPECT_EQ(slEmitAlwaysBranchCode(c.get(), 9, 0, slvOPCODE_JUMP, 1), -7);
    EXPECT_NE(std::string(c.Log()).find("failed to add the conditional opcode"), std::string::npos);
}

TEST_F(EmitterFixture, FunctionArgumentsCoverEveryColumnOfEveryElement) {
    qxFUNCTION *fn = nullptr;
    ASSERT_EQ(slNewFunction(c.get(), 1, 0, "f", &fn), 0);
    ASSERT_EQ(slNewFunctionArgument(c.get(), fn, 4, qxSHADER_FLOAT_3X3, 2, 10, 0, 3, 0), 0);
    ASSERT_EQ(slNewFunctionArgument(c.get(), fn, 5, qxSHADER_FLOAT_X2, 0, 30, 0, 3, 0), 0);
    ASSERT_EQ(fn->argumentCount, 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(fn->arguments[i].tempIndex, 10 + i);
        EXPECT_EQ(fn->arguments[i].enable, 0x7u);
    }
    uint32_t label = 0;
    ASSERT_EQ(slGetFunctionLabel(c.get(), fn, &label), 0);
    EXPECT_EQ(label, fn->label);
}

} // namespace
