// The code emitter: merging through the pending instruction, source
// preparation, branches and function arguments. What the emitter wrote is
// read from the shader object's record and, where values matter, run in the
// libTSC stand-in's reference interpreter against hand-worked results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "emitter_fixture.h"
#include "qx_glsl_emitter.h"
#include "qx_glsl_generator.h"
#include "qx_glsl_operand.h"
#include "qx_glsl_symbols.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace {

using codegen_test::EmitterFixture;
using codegen_test::F;
using codegen_test::W;

// r3.x = r1.x * r2.x; r3.y = r1.y * r2.y: one two-component multiply.
TEST_F(EmitterFixture, ScalarMultipliesMergeIntoOneVectorInstruction) {
    slsTARGET tx = Target(3, 0x1), ty = Target(3, 0x2);
    // Each scalar source repeats its component in all lanes, so a merge has to take lane x from
    // the first swizzle and lane y from the second.
    slsSOURCE ax = Temp(1, 0x00), bx = Temp(2, 0x00), ay = Temp(1, 0x55), by = Temp(2, 0x55);
    ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_MUL, &tx, &ax, &bx), 0);
    ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_MUL, &ty, &ay, &by), 0);
    EXPECT_EQ(Count(), 0u); // still pending
    // Nothing follows that would push the pending instruction out, so it is flushed by hand before
    // the record is read.
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    ASSERT_EQ(Count(), 1u);
    const qxSL_INSTRUCTION &in = c->binary->code[0];
    EXPECT_EQ(in.opcode, qxSL_MUL);
    EXPECT_EQ(in.control & 0xF, 0x3u);
    // Only the two enabled lanes are compared: lane x holds 0 and lane y holds 1 shifted left by
    // two, which gives 0x4.
    EXPECT_EQ(in.source[0].swizzle & 0xF, 0x4u); // x from x, y from y
    // The four inputs differ, so a swapped lane or source would show: the results are 10 and 21.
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
    // Merged, both lanes would read the old r3, and r3.y would become 10 + 1 = 11 instead of 21 +
    // 1 = 22.
    ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_ADD, &ty, &rx, &one), 0);
    // r4.x = 1; r4.x = 2 (overlapping enables).
    slsTARGET t4 = Target(4, 0x1);
    slsSOURCE k1 = Const(1.0f), k2 = Const(2.0f);
    ASSERT_EQ(slEmitAssignCode(c.get(), 2, 0, &t4, &k1), 0);
    // Both writes of a pair carry the same source position, so a change of line cannot be what
    // keeps them apart.
    ASSERT_EQ(slEmitAssignCode(c.get(), 2, 0, &t4, &k2), 0);
    // r5.x = 1; r5.y = 2 (constants with different values).
    slsTARGET t5x = Target(5, 0x1), t5y = Target(5, 0x2);
    ASSERT_EQ(slEmitAssignCode(c.get(), 3, 0, &t5x, &k1), 0);
    // One instruction has a single immediate for all its lanes, so 1 and 2 need two moves.
    ASSERT_EQ(slEmitAssignCode(c.get(), 3, 0, &t5y, &k2), 0);
    // r6.x = 2; r6.y = 2 (equal constants merge).
    slsTARGET t6x = Target(6, 0x1), t6y = Target(6, 0x2);
    ASSERT_EQ(slEmitAssignCode(c.get(), 4, 0, &t6x, &k2), 0);
    ASSERT_EQ(slEmitAssignCode(c.get(), 4, 0, &t6y, &k2), 0);
    // The merged r6 move is still pending here; without the flush it would be absent from both the
    // count and the run.
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    // Each ADD reads its own target register: a move to a temporary first.
    EXPECT_EQ(Count(), 2u * 2u + 2u + 2u + 1u);
    // The start values make the order visible: r3.x becomes 20 + 1 = 21, and r3.y is then computed
    // from 21, not from 10.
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
    // SetUp turned merging on. With the flag cleared, the same kind of pair that merges elsewhere
    // is written call by call, and no flush is needed before counting.
    c->compileFlags = 0;
    slsTARGET tx = Target(3, 0x1), ty = Target(3, 0x2);
    slsSOURCE ax = Temp(1, 0x00), ay = Temp(1, 0x55);
    ASSERT_EQ(slEmitAssignCode(c.get(), 1, 0, &tx, &ax), 0);
    EXPECT_EQ(Count(), 1u);
    ASSERT_EQ(slEmitAssignCode(c.get(), 1, 0, &ty, &ay), 0);
    EXPECT_EQ(Count(), 2u);
}

TEST_F(EmitterFixture, TwoDifferentUniformsMoveTheSecondUnlessTheNewLinkerIsUsed) {
    // The back end fills in these pointers; their index fields are what the source operands refer
    // to below.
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
    s0.u.uniform = slSymbolRef(u0->index);
    s1.u.uniform = slSymbolRef(u1->index);
    slsTARGET t = Target(3, 0xF, qxSHADER_FLOAT_X4);
    // Both passes append to the same shader object, so each one is judged by how much the count
    // grows and not by its total.
    for (const uint32_t newLinker : {0u, 1u}) {
        qxGetHWCaps()->featureFlags[0] = newLinker ? qxHW_CAPS_FEATURE_FULL_NEW_LINKER : 0;
        const uint32_t before = Count();
        ASSERT_EQ(slEmitCode2(c.get(), 1, 0, slvOPCODE_ADD, &t, &s0, &s1), 0);
        ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
        // Without the feature the second uniform is first moved to a temporary, giving a move and
        // an add; with it the add reads both uniforms directly.
        EXPECT_EQ(Count() - before, newLinker ? 1u : 2u);
    }
    // The capabilities are not part of the fixture's own state, so the flag is put back for the
    // tests that follow.
    qxGetHWCaps()->featureFlags[0] = 0;
    // The uniforms were added in the order u0, u1 and are expected at indices 0 and 1. Only x is
    // filled, as only x is checked: 1.5 + 2.25 = 3.75.
    st->uniforms[0][0][0] = W(1.5f);
    st->uniforms[1][0][0] = W(2.25f);
    Run();
    EXPECT_EQ(R(3, 0), 1.5f + 2.25f);
}

TEST_F(EmitterFixture, MatrixOperandsAreAnError) {
    // With merging off the instruction is not held back, so a failure to write it comes back from
    // this very call and not from a later flush.
    c->compileFlags = 0;
    slsTARGET t = Target(3, 0xF, qxSHADER_FLOAT_4X4);
    slsSOURCE a = Temp(1, 0xE4, qxSHADER_FLOAT_X4);
    EXPECT_EQ(slEmitAssignCode(c.get(), 1, 0, &t, &a), slvSTATUS_COMPILE_ERROR);
}

// if (r1.x == false) jump: taken exactly when r1.x is zero; a back-end
// failure is reported with its fixed message.
TEST_F(EmitterFixture, TestBranchJumpsOnFalseAndReportsFailures) {
    for (const float cond : {0.0f, 1.0f}) {
        // Code accumulates in the shader object, so each condition starts with a new one;
        // otherwise the second run would execute the first pass's code as well.
        qxSHADER_Destroy(c->binary);
        ASSERT_EQ(qxSHADER_Construct(qxSHADER_TYPE_VERTEX, &c->binary), 0);
        // The new object does not have the register reservation made in SetUp, so it is repeated.
        c->binary->tempRegCount = 16;
        const uint32_t label = slNewLabel(c.get());
        slsSOURCE s = Temp(1, 0x00, qxSHADER_BOOLEAN_X1);
        // The 0 before the source selects the jump on false; the assignment below is the code
        // being jumped over.
        ASSERT_EQ(slEmitTestBranchCode(c.get(), 1, 0, slvOPCODE_JUMP, label, 0, &s), 0);
        slsTARGET t = Target(2, 0x1);
        slsSOURCE k = Const(5.0f);
        ASSERT_EQ(slEmitAssignCode(c.get(), 2, 0, &t, &k), 0);
        // There is no flush before the run: setting the label has to write the pending assignment
        // first. Were the label placed ahead of it, the jump would not skip it and r2.x would be 5
        // in both passes.
        ASSERT_EQ(slSetLabel(c.get(), 3, 0, label), 0);
        // Clearing the state makes r2.x start at 0, so a 0 after the run proves that the
        // assignment was skipped and is not left from the pass before.
        std::memset(st.get(), 0, sizeof *st);
        // A boolean register holds the integer word 1, not the bit pattern of 1.0f.
        st->temps[1][0] = cond != 0.0f ? 1u : 0u;
        Run();
        EXPECT_EQ(R(2, 0), cond == 0.0f ? 0.0f : 5.0f);
    }
    // Armed directly before the branch, so that the next instruction handed to the back end fails
    // with -7; the emitter must pass that same status on.
    tsc_testctl_fail_call(TSC_SVC_ADD_CODE, 1, -7, 0);
    EXPECT_EQ(slEmitAlwaysBranchCode(c.get(), 9, 0, slvOPCODE_JUMP, 1), -7);
    EXPECT_NE(std::string(c.Log()).find("failed to add the conditional opcode"), std::string::npos);
}

TEST_F(EmitterFixture, FunctionArgumentsCoverEveryColumnOfEveryElement) {
    qxFUNCTION *fn = nullptr;
    ASSERT_EQ(slNewFunction(c.get(), 1, 0, "f", &fn), 0);
    // Two array elements of three columns each take one argument per column, in registers 10 to
    // 15.
    ASSERT_EQ(slNewFunctionArgument(c.get(), fn, 4, qxSHADER_FLOAT_3X3, 2, 10, 0, 3, 0), 0);
    // A length of 0 adds no argument, so the total below stays 2 * 3 = 6.
    ASSERT_EQ(slNewFunctionArgument(c.get(), fn, 5, qxSHADER_FLOAT_X2, 0, 30, 0, 3, 0), 0);
    ASSERT_EQ(fn->argumentCount, 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(fn->arguments[i].tempIndex, 10 + i);
        // Each entry stands for one mat3 column, which uses x, y and z only.
        EXPECT_EQ(fn->arguments[i].enable, 0x7u);
    }
    uint32_t label = 0;
    // The lookup must return the label stored with the function, so that calls and the definition
    // agree on it.
    ASSERT_EQ(slGetFunctionLabel(c.get(), fn, &label), 0);
    EXPECT_EQ(label, fn->label);
}

// ---- Operands and generic code ------------------------------------------

slsROPERAND VecConstant(float x, float y, float z, float w) {
    // The type is set on the operand and on its constant, and the values are kept as raw 32-bit
    // words, not as floats.
    slsROPERAND r{};
    r.dataType = qxSHADER_FLOAT_X4;
    r.u.constant.dataType = qxSHADER_FLOAT_X4;
    r.u.constant.precision = 3;
    r.u.constant.valueCount = 4;
    const float v[4] = {x, y, z, w};
    for (int i = 0; i < 4; ++i)
        r.u.constant.values[i] = W(v[i]);
    return r;
}

// Builds an operand that reads register reg through sel; the type is given both to the operand and
// to the register behind it.
slsROPERAND Register(uint32_t reg, uint32_t type, slsCOMPONENT_SELECTION sel) {
    slsROPERAND r{};
    r.dataType = type;
    r.isReg = 1;
    r.u.reg.dataType = type;
    r.u.reg.precision = 3;
    r.u.reg.regIndex = reg;
    r.u.reg.componentSelection = sel;
    return r;
}

TEST_F(EmitterFixture, VectorConstantsBecomeOneImmediateOrATemporary) {
    slsSOURCE s;
    const slsROPERAND same = VecConstant(1, 1, 1, 1);
    ASSERT_EQ(_ConvNormalROperandToSource(c.get(), 1, 0, &same, &s), 0);
    EXPECT_EQ(s.type, (uint32_t)slvSOURCE_CONSTANT);
    EXPECT_EQ(s.u.constant, W(1.0f));
    // Flushing shows that the conversion left nothing pending either: equal components cost no
    // instruction at all.
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    EXPECT_EQ(Count(), 0u);

    const slsROPERAND differ = VecConstant(1, 2, 3, 4);
    ASSERT_EQ(_ConvNormalROperandToSource(c.get(), 1, 0, &differ, &s), 0);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    EXPECT_EQ(s.type, (uint32_t)slvSOURCE_TEMP);
    // Only the presence of code is required, not its length; how the four values are loaded is
    // left to the emitter.
    EXPECT_GT(Count(), 0u);
    Run();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(R(s.regIndex, i), 1.0f + i) << i;
}

TEST_F(EmitterFixture, ScalarTargetInsideAVectorRegister) {
    struct Case {
        // The first number is the component count, then come the register components behind each
        // position: {4, 3, 2, 0, 1} reads w, z, x, y.
        slsCOMPONENT_SELECTION selection;
        uint8_t enable;
    } const cases[] = {
        {ComponentSelection_XYZW, 0x4}, {{4, 3, 2, 0, 1}, 0x1}, // .wzxy: the third component is x
    };
    for (const Case &k : cases) {
        slsLOPERAND lop{};
        lop.dataType = qxSHADER_FLOAT_X1;
        lop.reg.dataType = qxSHADER_FLOAT_X4;
        lop.reg.regIndex = 7;
        lop.reg.componentSelection = k.selection;
        lop.vectorIndex.mode = slvINDEX_CONSTANT;
        // Index 2 counts positions in the selection, not register components: it gives z (0x4) for
        // the plain order and x (0x1) for .wzxy.
        lop.vectorIndex.value = 2;
        slsTARGET t;
        ASSERT_EQ(_ConvLOperandToTarget(&lop, &t, nullptr), 0);
        EXPECT_EQ(t.enable, k.enable);
        EXPECT_EQ(t.tempRegIndex, 7u);
        lop.vectorIndex.mode = slvINDEX_NONE; // no constant index: an error
        EXPECT_EQ(_ConvLOperandToTarget(&lop, &t, nullptr), slvSTATUS_COMPILE_ERROR);
        // The valid vector index is restored first, so that the array index alone can cause the
        // next error.
        lop.vectorIndex.mode = slvINDEX_CONSTANT;
        lop.arrayIndex.mode = slvINDEX_CONSTANT; // constant array index in a target
        EXPECT_EQ(_ConvLOperandToTarget(&lop, &t, nullptr), slvSTATUS_COMPILE_ERROR);
    }
}

// -m for a mat3 in r8..r10: one instruction per column into r11..r13.
TEST_F(EmitterFixture, MatrixNegationGivesOneInstructionPerColumn) {
    // Each column gets its own values, so a mixed-up column shows: r9 holds (2, 11, 101) and r12
    // must end as (-2, -11, -101).
    for (uint32_t col = 0; col < 3; ++col)
        Set(8 + col, 1.0f + col, 10.0f + col, 100.0f + col, 0);
    // Lowers the count from SetUp so that the next new register is r11, directly after the three
    // input columns; with 16 the result would start at r16.
    c->binary->tempRegCount = 11;
    slsIOPERAND result;
    slsIOPERAND_New(c.get(), &result, qxSHADER_FLOAT_3X3, 3);
    EXPECT_EQ(result.tempRegIndex, 11u);
    const slsROPERAND m = Register(8, qxSHADER_FLOAT_3X3, ComponentSelection_XYZ);
    ASSERT_EQ(slGenGenericCode1(c.get(), 1, 0, 66 /* neg */, &result, &m), 0);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    // The columns go to different registers, so merging, although switched on, cannot join them.
    ASSERT_EQ(Count(), 3u);
    Run();
    for (uint32_t col = 0; col < 3; ++col) {
        EXPECT_EQ(c->binary->code[col].targetRegister, 11 + col);
        EXPECT_EQ(R(11 + col, 0), -(1.0f + col));
        EXPECT_EQ(R(11 + col, 1), -(10.0f + col));
        EXPECT_EQ(R(11 + col, 2), -(100.0f + col));
    }
}

TEST_F(EmitterFixture, AtomicAndNullTargetOpcodeChecks) {
    slsIOPERAND result{qxSHADER_UINT_X1, 3, 9};
    const slsROPERAND memory = Register(1, qxSHADER_UINT_X1, ComponentSelection_X);
    const slsROPERAND data = Register(2, qxSHADER_UINT_X1, ComponentSelection_X);
    // An opcode that is not an atomic operation is refused, and the flush below shows that nothing
    // was left pending by the attempt.
    EXPECT_EQ(slGenAtomicCode(c.get(), 1, 0, 104, &result, &memory, &data), slvSTATUS_INVALID_DATA);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    EXPECT_EQ(Count(), 0u);
    ASSERT_EQ(slGenAtomicCode(c.get(), 1, 0, 96, &result, &memory, &data), 0);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    ASSERT_EQ(Count(), 1u);
    EXPECT_EQ(c->binary->code[0].opcode, qxSL_ATOMADD);
    // An ADD without a target makes no sense and is refused; the count of 2 further down shows
    // that it wrote nothing.
    EXPECT_EQ(slGenGenericNullTargetCode(c.get(), 1, 0, slvOPCODE_ADD, nullptr, nullptr),
              slvSTATUS_COMPILE_ERROR);
    ASSERT_EQ(slGenGenericNullTargetCode(c.get(), 1, 0, slvOPCODE_BARRIER, nullptr, nullptr), 0);
    // Read without a flush: the barrier is already in the record, after the atomic instruction.
    ASSERT_EQ(Count(), 2u);
    EXPECT_EQ(c->binary->code[1].opcode, qxSL_BARRIER);
}

TEST_F(EmitterFixture, SlicesAndConstantTests) {
    const slsROPERAND wzyx = Register(3, qxSHADER_FLOAT_X4, {4, 3, 2, 1, 0});
    slsROPERAND slice;
    // Positions 1 and 2 of w, z, y, x are z and y, so the slice composes with the swizzle already
    // present and does not restart from x.
    EXPECT_EQ(slGetVectorROperandSlice(&wzyx, 1, 2, &slice), (uint32_t)qxSHADER_FLOAT_X2);
    EXPECT_EQ(slice.u.reg.componentSelection.components, 2);
    EXPECT_EQ(slice.u.reg.componentSelection.x, 2); // z
    EXPECT_EQ(slice.u.reg.componentSelection.y, 1); // y
    EXPECT_EQ(slGetVectorROperandSlice(&wzyx, 3, 1, &slice), (uint32_t)qxSHADER_FLOAT_X1);
    // A single component is expressed as a constant index into the vector, while a longer slice
    // narrows the selection instead.
    EXPECT_EQ(slice.vectorIndex.mode, (uint32_t)slvINDEX_CONSTANT);
    EXPECT_EQ(slice.vectorIndex.value, 3u);
    slsROPERAND k = VecConstant(5, 6, 7, 8);
    // Source and result are the same object, so the slice must cope with being built in place: 5,
    // 6, 7, 8 becomes 6, 7, 8.
    EXPECT_EQ(slGetVectorROperandSlice(&k, 1, 3, &k), (uint32_t)qxSHADER_FLOAT_X3);
    EXPECT_EQ(F(k.u.constant.values[0]), 6.0f);
    EXPECT_EQ(F(k.u.constant.values[2]), 8.0f);

    // Only the first component of 6, 7, 8 matches, and one match is not enough.
    EXPECT_TRUE(slsROPERAND_IsFloatOrVecConstant(&k, 6.0f) == 0);
    const slsROPERAND halves = VecConstant(0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(slsROPERAND_IsFloatOrVecConstant(&halves, 0.5f));
    // A register is not a constant, whatever value it may hold at run time.
    EXPECT_FALSE(slsROPERAND_IsFloatOrVecConstant(&wzyx, 0.5f));
    // The words of 0.0 and -0.0 differ in the sign bit, yet they count as equal: components are
    // compared as floats.
    const slsROPERAND zeros = VecConstant(0.0f, -0.0f, 0.0f, -0.0f);
    EXPECT_TRUE(slsROPERAND_CONSTANT_IsAllVectorComponentsEqual(&zeros));
    // The counterpart: four identical words that are still unequal, since a NaN does not equal
    // itself.
    const float nan = std::nanf("");
    const slsROPERAND nans = VecConstant(nan, nan, nan, nan);
    EXPECT_FALSE(slsROPERAND_CONSTANT_IsAllVectorComponentsEqual(&nans));
}

// ---- Symbols ---------------------------------------------------------------

TEST_F(EmitterFixture, OutputArraysAddOneOutputPerElement) {
    qxOUTPUT *out = nullptr;
    ASSERT_EQ(slNewOutputWithLocation(c.get(), 1, 0, "m", qxSHADER_FLOAT_3X3, 3, 1, 3, 10, 2, -1, 0,
                                      0, 0, 0x40, &out),
              0);
    ASSERT_EQ(c->binary->outputCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // A mat3 element takes three registers, so the elements start at r10, r13 and r16.
        EXPECT_EQ(c->binary->outputs[i].tempIndex, 10 + 3 * i) << i;
        // Locations advance by one per array element and not per column: 2, 3, 4.
        EXPECT_EQ(c->binary->outputs[i].location, (int32_t)(2 + i)) << i;
        EXPECT_EQ(c->binary->outputs[i].layoutQualifier, 0x40u) << i;
    }
    // The shader object also gathers the layout bits of its outputs in one mask.
    EXPECT_EQ(c->binary->outputLayoutQualifiers & 0x40u, 0x40u);
}

TEST_F(EmitterFixture, SymbolFailuresAreReportedWithTheBackEndStatus) {
    struct Case {
        const char *message;
        std::function<qxeSTATUS(sloCOMPILER *)> make;
    } const cases[] = {
        {"failed to add the attribute",
         [](sloCOMPILER *cc) {
             qxATTRIBUTE *a = nullptr;
             return slNewAttributeWithLocation(cc, 4, 0, "a", qxSHADER_FLOAT_X4, 3, 1, 0, 0, 0, -1,
                                               -1, 0, 0, &a);
         }},
        {"failed to add the uniform",
         [](sloCOMPILER *cc) {
             qxUNIFORM *u = nullptr;
             return slNewUniform(cc, 4, 0, "u", qxSHADER_FLOAT_X4, 3, -1, 0, &u);
         }},
        {"failed to add the output",
         [](sloCOMPILER *cc) {
             qxOUTPUT *o = nullptr;
             return slNewOutputWithLocation(cc, 4, 0, "o", qxSHADER_FLOAT_X4, 3, 0, 1, 1, -1, -1, 0,
                                            0, 0, 0, &o);
         }},
        {"failed to add the variable",
         [](sloCOMPILER *cc) {
             int16_t index = 0;
             return slNewVariable(cc, 4, 0, "v", 1, qxSHADER_FLOAT_X4, 0, 0, 1, &index);
         }},
    };
    for (const Case &k : cases) {
        // Armed again for each entry, so that its own call to the back end is the one that fails.
        tsc_testctl_fail_call(TSC_SVC_ADD_SYMBOL, 1, -5, 0);
        EXPECT_EQ(k.make(c.get()), -5) << k.message;
        // The messages differ from entry to entry, so text logged by an earlier one cannot satisfy
        // this search.
        EXPECT_NE(std::string(c.Log()).find(std::string("(4:0) : internal error : ") + k.message),
                  std::string::npos)
            << c.Log();
    }
}

// Inline assembly: r3 = sat(r1 + r2) at highp in FLOAT with a rounding
// mode; CONV takes its source format as a 32-bit word; matrices are refused.
TEST_F(EmitterFixture, InlineAssemblyWithModifiers) {
    // The first lane exceeds 1, the second falls below 0 and the third stays inside, so both
    // clamps and the unclamped case are covered.
    Set(1, 0.75f, -2.0f, 0.1f, 0.5f);
    Set(2, 0.5f, 1.0f, 0.2f, 0.25f);
    slsTARGET t = Target(3, 0xF, qxSHADER_FLOAT_X4);
    slsSOURCE a = Temp(1, 0xE4, qxSHADER_FLOAT_X4), b = Temp(2, 0xE4, qxSHADER_FLOAT_X4);
    // The 2 and the 1 come back below as the instruction's rounding and saturation fields.
    const slsASM_OPCODE_MODIFIERS op = {2, 1, -1};
    const slsASM_OPERAND_MODIFIERS keep = {-1, -1};
    ASSERT_EQ(slEmitBuiltinAsmCode(c.get(), 1, 0, qxSL_ADD, &op, &t, &keep, &a, &keep, &b, nullptr),
              0);
    // Counted without a flush although merging is on: inline assembly goes straight to the record.
    ASSERT_EQ(Count(), 1u);
    EXPECT_EQ(c->binary->code[0].rounding, 2u);
    EXPECT_EQ(c->binary->code[0].saturation, 1u);
    // r4.x = int(r1.x) through CONV with the float format word.
    slsTARGET ti = Target(4, 0x1, qxSHADER_INTEGER_X1);
    slsSOURCE f = Temp(1, 0x00, qxSHADER_FLOAT_X1), word{};
    word.type = slvSOURCE_CONSTANT;
    // The format is stored as the plain number of the enumerator, not as float bits as Const would
    // do.
    word.u.constant = qxSL_FLOAT;
    // Null is accepted for the modifiers of the opcode and of every operand, and for a source that
    // is not used.
    ASSERT_EQ(slEmitBuiltinAsmCode(c.get(), 2, 0, qxSL_CONV, nullptr, &ti, nullptr, &f, nullptr,
                                   &word, nullptr),
              0);
    Run();
    // The saturating add clamps to [0, 1].
    EXPECT_EQ(R(3, 0), 1.0f); // 0.75 + 0.5
    EXPECT_EQ(R(3, 1), 0.0f); // -2 + 1
    // 0.3 lies inside [0, 1], so saturation must leave the sum exactly as float addition gives it.
    EXPECT_EQ(R(3, 2), 0.1f + 0.2f);
    EXPECT_EQ(st->temps[4][0], 0u); // int(0.75)
    slsTARGET m = Target(5, 0xF, qxSHADER_FLOAT_4X4);
    // The matrix type sits on the target alone; the source is an ordinary vec4, and the call is
    // still refused.
    EXPECT_EQ(slEmitBuiltinAsmCode(c.get(), 3, 0, qxSL_MOV, nullptr, &m, nullptr, &a, nullptr,
                                   nullptr, nullptr),
              slvSTATUS_COMPILE_ERROR);
}

} // namespace
