// IR nodes: construction of all twelve classes, visitor dispatch, freeing
// whole trees, result types of unary and binary expressions, constant
// values and the IR dump.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

// Every node of each class, built at line = slot number.
struct Nodes {
    std::vector<sloIR_BASE *> all; // in visitor slot order
};

// Builds the nodes side by side; none is a member of another, so a caller can visit them singly or
// hand them all to one set. Index i of the result holds the class of slot i + 1, and the tests
// rely on that: all[0] is the set, all[2] the jump and all[11] the asm node. Each call also makes
// a fresh name "x" with its own type.
Nodes BuildOneOfEach(CoreCompiler &c) {
    Nodes n;
    slsNAME *x = c.Name("x", slvNAME_VARIABLE, c.Type(T_VEC4));
    sloIR_SET *set = nullptr;
    sloIR_SET_Construct(c.get(), 1, 0, slvSET_STATEMENT, &set);
    sloIR_ITERATION *iter = nullptr;
    sloIR_ITERATION_Construct(c.get(), 2, 0, slvWHILE, nullptr, nullptr, nullptr, nullptr, nullptr,
                              &iter);
    sloIR_JUMP *jump = nullptr;
    sloIR_JUMP_Construct(c.get(), 3, 0, slvBREAK, nullptr, &jump);
    sloIR_LABEL *label = nullptr;
    sloIR_LABEL_Construct(c.get(), 4, 0, &label);
    sloIR_VARIABLE *var = nullptr;
    sloIR_VARIABLE_Construct(c.get(), 5, 0, x, &var);
    sloIR_CONSTANT *cst = c.Const(T_FLOAT, {FW(1.0f)});
    // Const takes no line argument, so both line fields are set by hand. They must stay equal,
    // because the visitor test compares endLineNo with lineNo for each node.
    cst->exprBase.base.lineNo = cst->exprBase.base.endLineNo = 6;
    // The unary expression gets a variable of its own instead of sharing var. Both end up below
    // one set in the destroy test, and a shared node would be reached twice there.
    sloIR_VARIABLE *operand = nullptr;
    sloIR_VARIABLE_Construct(c.get(), 7, 0, x, &operand);
    sloIR_UNARY_EXPR *unary = nullptr;
    sloIR_UNARY_EXPR_Construct(c.get(), 7, 0, slvUNARY_NEG, &operand->exprBase.base, nullptr,
                               nullptr, &unary);
    sloIR_BINARY_EXPR *binary = nullptr;
    sloIR_BINARY_EXPR_Construct(c.get(), 8, 0, 0, slvBINARY_ADD,
                                &c.Const(T_INT, {1})->exprBase.base,
                                &c.Const(T_INT, {2})->exprBase.base, &binary);
    sloIR_SELECTION *sel = nullptr;
    // The result type is passed as null here, and both branches are absent; only the condition is
    // a real child.
    sloIR_SELECTION_Construct(c.get(), 9, 0, nullptr, &c.Const(T_BOOL, {1})->exprBase.base, nullptr,
                              nullptr, &sel);
    sloIR_SWITCH *sw = nullptr;
    sloIR_SWITCH_Construct(c.get(), 10, 0, &c.Const(T_INT, {0})->exprBase.base, nullptr, nullptr,
                           &sw);
    sloIR_POLYNARY_EXPR *poly = nullptr;
    // The constructor expression is given its type but starts without an operand set. Tests that
    // need operands create the set directly in the operands field.
    sloIR_POLYNARY_EXPR_Construct(c.get(), 11, 0, slvPOLYNARY_CONSTRUCT_VEC2, c.Type(T_VEC2),
                                  nullptr, &poly);
    slsASM_OPCODE opcode = {{1, 2, 3, 4, 5, 6, 7}};
    sloIR_TLM_ASM *asmNode = nullptr;
    sloIR_TLM_ASM_Construct(c.get(), 12, 0, &opcode, &asmNode);
    // The order must match the slot numbers in RecordingVisitor and the tag list in the dispatch
    // test. A node moved here would be checked against the wrong slot, tag and return value.
    n.all = {
        &set->base,          &iter->base,         &jump->base,           &label->base,
        &var->exprBase.base, &cst->exprBase.base, &unary->exprBase.base, &binary->exprBase.base,
        &sel->exprBase.base, &sw->exprBase.base,  &poly->exprBase.base,  &asmNode->base};
    return n;
}

// Records (slot, node, parameter) of every callback.
struct Record {
    int slot;
    void *node;
    void *parameters;
};
// Shared by the callbacks and the tests, since the callbacks are plain functions. It outlives a
// single test, so a test clears it before it counts records.
std::vector<Record> gRecords;

// Each slot number gives a separate function, so a callback wired to the wrong class shows up as a
// wrong slot in the record. The return value 100 + Slot lets the caller check that Accept passes
// the callback's result on: slot 3 returns 103.
template <int Slot, typename Node>
int32_t RecordVisit(sloCOMPILER *, slsIR_VISITOR *, Node *node, void *parameters) {
    gRecords.push_back({Slot, node, parameters});
    return 100 + Slot;
}

// The visitor is declared without an initializer, so the tag and all twelve callbacks are assigned
// here. A slot added to the structure needs a line here as well before Accept may use it.
slsIR_VISITOR RecordingVisitor() {
    slsIR_VISITOR v;
    v.tag = slmIR_TAG('T', 'E', 'S', 'T');
    v.visitSet = RecordVisit<1, sloIR_SET>;
    v.visitIteration = RecordVisit<2, sloIR_ITERATION>;
    v.visitJump = RecordVisit<3, sloIR_JUMP>;
    v.visitLabel = RecordVisit<4, sloIR_LABEL>;
    v.visitVariable = RecordVisit<5, sloIR_VARIABLE>;
    v.visitConstant = RecordVisit<6, sloIR_CONSTANT>;
    v.visitUnaryExpr = RecordVisit<7, sloIR_UNARY_EXPR>;
    v.visitBinaryExpr = RecordVisit<8, sloIR_BINARY_EXPR>;
    v.visitSelection = RecordVisit<9, sloIR_SELECTION>;
    v.visitSwitch = RecordVisit<10, sloIR_SWITCH>;
    v.visitPolynaryExpr = RecordVisit<11, sloIR_POLYNARY_EXPR>;
    v.visitTlmAsm = RecordVisit<12, sloIR_TLM_ASM>;
    return v;
}

TEST(IrVisitor, EachClassReachesItsOwnSlotWithTheNodeAndParameters) {
    CoreCompiler c;
    Nodes n = BuildOneOfEach(c);
    // Tags are four bytes wide. The three-letter ones compare equal only if their fourth byte is
    // zero, as the string comparison then stops there.
    const char *tags[] = {"SET",  "ITER", "JUMP", "LAB",  "VAR",  "CNST",
                          "UNRY", "BNRY", "SELT", "SWIT", "POLY", "ASM"};
    slsIR_VISITOR v = RecordingVisitor();
    int parameters = 0;
    gRecords.clear();
    for (size_t i = 0; i < n.all.size(); ++i) {
        sloIR_BASE *node = n.all[i];
        // The fifth byte stays zero and ends the string for tags that use all four bytes, such as
        // "ITER".
        char tag[5] = {0};
        // Copies the class tag in memory order, so the comparison also fixes that the first letter
        // lies at the lowest address.
        std::memcpy(tag, &node->ops->irClass, 4);
        EXPECT_STREQ(tag, tags[i]);
        EXPECT_EQ(node->endLineNo, node->lineNo);
        // Index 0 is slot 1 and must return 101, index 11 is slot 12 and must return 112.
        EXPECT_EQ(sloIR_OBJECT_Accept(c.get(), node, &v, &parameters), 101 + (int)i);
    }
    // Stops the test when a callback was missed or ran twice; the loop below indexes twelve
    // records and would otherwise read past the end.
    ASSERT_EQ(gRecords.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(gRecords[i].slot, (int)i + 1);
        EXPECT_EQ(gRecords[i].node, n.all[i]);
        EXPECT_EQ(gRecords[i].parameters, &parameters);
    }
}

TEST(IrVisitor, NullCallbackVisitsNothingAndSucceeds) {
    CoreCompiler c;
    Nodes n = BuildOneOfEach(c);
    // Value initialization leaves every callback null, in contrast to the fully filled visitor
    // used further down.
    slsIR_VISITOR empty{};
    gRecords.clear();
    for (sloIR_BASE *node : n.all)
        EXPECT_EQ(sloIR_OBJECT_Accept(c.get(), node, &empty, nullptr), 0);
    EXPECT_TRUE(gRecords.empty());
    // A set's callback gets the set itself; the members are the callback's business.
    slsIR_VISITOR v = RecordingVisitor();
    // The cast back from the base pointer works only while base is the first member of sloIR_SET.
    // The jump added here would leave a second record, with slot 3, if Accept walked into the
    // members.
    sloIR_SET_AddMember(c.get(), (sloIR_SET *)n.all[0], n.all[2]);
    sloIR_OBJECT_Accept(c.get(), n.all[0], &v, nullptr);
    ASSERT_EQ(gRecords.size(), 1u);
    EXPECT_EQ(gRecords[0].slot, 1);
}

TEST(IrLifecycle, DestroyingATreeFreesEveryNode) {
    CoreCompiler c;
    slsNAME *x = c.Name("x", slvNAME_VARIABLE, c.Type(T_VEC4));
    slsDATA_TYPE *vec2 = c.Type(T_VEC2);
    // The baseline is taken after the outer x and vec2 are made, so neither of them counts in the
    // balance at the end.
    int64_t before = kal_testctl_live_blocks();
    // A function body: every class nested below one set.
    sloIR_SET *body = nullptr;
    sloIR_SET_Construct(c.get(), 1, 0, slvSET_STATEMENT, &body);
    Nodes n = BuildOneOfEach(c);
    // From here on the nodes hang below body, and the single Destroy call at the end has to reach
    // them all.
    for (sloIR_BASE *node : n.all)
        sloIR_SET_AddMember(c.get(), body, node);
    // Children of every owning class.
    sloIR_VARIABLE *v1 = nullptr, *v2 = nullptr;
    // One variable for the return value and one for the loop, because every parent frees its own
    // children.
    sloIR_VARIABLE_Construct(c.get(), 1, 0, x, &v1);
    sloIR_VARIABLE_Construct(c.get(), 1, 0, x, &v2);
    sloIR_JUMP *ret = nullptr;
    sloIR_JUMP_Construct(c.get(), 1, 0, slvRETURN, &v1->exprBase.base, &ret);
    sloIR_ITERATION *loop = nullptr;
    sloIR_SET *loopBody = nullptr;
    sloIR_SET_Construct(c.get(), 1, 0, slvSET_STATEMENT, &loopBody);
    sloIR_SET_AddMember(c.get(), loopBody, &ret->base);
    // Gives the loop a body and three expressions, so the destroy path meets all of these children
    // filled, while the loop from BuildOneOfEach has them all null.
    sloIR_ITERATION_Construct(c.get(), 1, 0, slvFOR, &c.Const(T_BOOL, {1})->exprBase.base,
                              &loopBody->base, c.global, &v2->exprBase.base,
                              &c.Const(T_INT, {1})->exprBase.base, &loop);
    sloIR_SET_AddMember(c.get(), body, &loop->base);
    sloIR_POLYNARY_EXPR *call = nullptr;
    sloIR_POLYNARY_EXPR_Construct(c.get(), 1, 0, slvPOLYNARY_CONSTRUCT_VEC2, vec2, nullptr, &call);
    // The operand set is written straight into the node's field, which makes it part of the
    // expression; it is not added to body separately.
    sloIR_SET_Construct(c.get(), 1, 0, slvSET_EXPRESSION, &call->operands);
    sloIR_SET_AddMember(c.get(), call->operands, &c.Const(T_FLOAT, {FW(1.0f)})->exprBase.base);
    sloIR_SET_AddMember(c.get(), body, &call->exprBase.base);
    sloIR_TLM_ASM *asmNode = (sloIR_TLM_ASM *)n.all[11];
    sloIR_SET_Construct(c.get(), 1, 0, slvSET_EXPRESSION, &asmNode->operands);
    sloIR_SET_AddMember(c.get(), asmNode->operands, &c.Const(T_FLOAT, {0})->exprBase.base);
    sloIR_SET_AddMember(c.get(), asmNode->operands, &c.Const(T_FLOAT, {0})->exprBase.base);
    // One pointer for each of the two operands. The first stays null and the second holds a block,
    // so freeing has to cope with both cases. Entry 0 is written explicitly because the destroy
    // code looks at the entries.
    sloCOMPILER_Allocate(c.get(), sizeof(void *) * 2, (void **)&asmNode->operandModifiers);
    asmNode->operandModifiers[0] = nullptr;
    sloCOMPILER_Allocate(c.get(), 32, &asmNode->operandModifiers[1]);

    int64_t built = kal_testctl_live_blocks();
    // Guards the final balance: if the counter did not move while building, the comparison at the
    // end would say little.
    ASSERT_GT(built, before);
    // Of the 13 types that remain, BuildOneOfEach accounts for 8: five constants, the unary and
    // binary results, and the vec2 of the constructor. The five constants made in this test (loop
    // condition, loop step, call operand, two asm operands) give the rest. A constant added to
    // either place raises the expected number.
    ASSERT_EQ(sloIR_OBJECT_Destroy(c.get(), &body->base), 0);
    // What stays belongs to the pool, not to the nodes: the second name "x"
    // with its type, and the 13 data types made for the constants, the
    // expression results and the constructor. Every node, value array,
    // operand set and modifier block is gone.
    EXPECT_EQ(kal_testctl_live_blocks() - before, 2 + 13);
}

TEST(IrLifecycle, NodeCountBalancesExactly) {
    CoreCompiler c;
    slsNAME *x = c.Name("x", slvNAME_VARIABLE, c.Type(T_VEC4));
    // The name and its type exist already, and the loop below makes no constants or computed
    // types, so only nodes change the count.
    int64_t before = kal_testctl_live_blocks();
    sloIR_SET *set = nullptr;
    sloIR_SET_Construct(c.get(), 1, 0, slvSET_STATEMENT, &set);
    for (int i = 0; i < 5; ++i) {
        sloIR_VARIABLE *v = nullptr;
        sloIR_VARIABLE_Construct(c.get(), 1, 0, x, &v);
        sloIR_JUMP *j = nullptr;
        sloIR_JUMP_Construct(c.get(), 1, 0, slvRETURN, &v->exprBase.base, &j);
        sloIR_SET_AddMember(c.get(), set, &j->base);
        sloIR_SWITCH *sw = nullptr;
        sloIR_SET *swBody = nullptr;
        sloIR_SET_Construct(c.get(), 1, 0, slvSET_STATEMENT, &swBody);
        sloIR_LABEL *label = nullptr;
        sloIR_LABEL_Construct(c.get(), 1, 0, &label);
        sloIR_SET_AddMember(c.get(), swBody, &label->base);
        sloIR_VARIABLE *cond = nullptr;
        sloIR_VARIABLE_Construct(c.get(), 1, 0, x, &cond);
        // The label is passed as the head of the case list although it is already a member of the
        // switch body. It must be freed once, through the body; the case list is only a link.
        sloIR_SWITCH_Construct(c.get(), 1, 0, &cond->exprBase.base, &swBody->base, label, &sw);
        sloIR_SET_AddMember(c.get(), set, &sw->exprBase.base);
    }
    // One outer set plus six nodes a round: two variables, a jump, a switch, its body set and a
    // label. Five rounds give 1 + 30 = 31 blocks.
    EXPECT_EQ(kal_testctl_live_blocks(), before + 1 + 5 * 6);
    sloIR_OBJECT_Destroy(c.get(), &set->base);
    EXPECT_EQ(kal_testctl_live_blocks(), before);
}

TEST(IrVariable, NameWithoutTypeIsReported) {
    CoreCompiler c;
    slsNAME *s = c.Name("S", slvNAME_STRUCT, nullptr);
    sloIR_VARIABLE *v = nullptr;
    // The type of a variable node comes from its name, so a name without one cannot give a node.
    // The output pointer stays null, and the message starts with the line and string number passed
    // in, here 9:1.
    EXPECT_EQ(sloIR_VARIABLE_Construct(c.get(), 9, 1, s, &v), slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(v, nullptr);
    EXPECT_STREQ(c.Log(), "(9:1) : error : 'S' has no data type\n");
}

// Makes a throwaway operand of the given type. Only the type matters to the callers, so a single
// zero word is enough even for a matrix. Each call returns a new node, so no two expressions share
// an operand.
sloIR_BASE *Expr(CoreCompiler &c, uint32_t token) {
    return &c.Const(token, {0})->exprBase.base;
}

// Shape of a binary expression's result type.
struct Shape {
    uint8_t kind, vectorSize, matrixSize;
};

// Builds a binary expression from two operand types and returns the shape of its result. Pass
// status to see the return code; it is written on success and on failure alike.
Shape BinaryResult(CoreCompiler &c, uint32_t op, uint32_t lt, uint32_t rt,
                   int32_t *status = nullptr) {
    sloIR_BINARY_EXPR *b = nullptr;
    int32_t s = sloIR_BINARY_EXPR_Construct(c.get(), 1, 0, 0, op, Expr(c, lt), Expr(c, rt), &b);
    if (status)
        *status = s;
    // Without a node there is no type to read. The value 255 matches none of the sizes the tests
    // expect, so an unexpected failure shows up as a mismatch instead of a null access.
    if (!b)
        return {255, 255, 255};
    return {b->exprBase.dataType->elementType, b->exprBase.dataType->vectorSize,
            b->exprBase.dataType->matrixSize};
}

TEST(IrResultTypes, MatrixAndVectorProductsByLanguage) {
    CoreCompiler es3(kES300), es1(kES100);
    Shape s = BinaryResult(es3, slvBINARY_MUL, T_VEC2, T_MAT3X2); // row vector * 3 columns
    EXPECT_EQ(s.vectorSize, 3);
    EXPECT_EQ(s.matrixSize, 0);
    s = BinaryResult(es3, slvBINARY_MUL, T_MAT3X2, T_VEC3); // 2 rows
    EXPECT_EQ(s.vectorSize, 2);
    EXPECT_EQ(s.matrixSize, 0);
    // Three columns of 2 rows times two columns of 3 rows: the inner sizes, 3 and 3, agree, and
    // the result has 2 columns of 2 rows.
    s = BinaryResult(es3, slvBINARY_MUL, T_MAT3X2, T_MAT2X3);
    EXPECT_EQ(s.vectorSize, 2);
    EXPECT_EQ(s.matrixSize, 2);
    s = BinaryResult(es1, slvBINARY_MUL, T_MAT2, T_VEC2);
    EXPECT_EQ(s.vectorSize, 2);
    EXPECT_EQ(s.matrixSize, 0);
    // A scalar operand takes the shape of the other side, whichever side it stands on; the matrix
    // case below has it on the right.
    s = BinaryResult(es3, slvBINARY_ADD, T_FLOAT, T_VEC3);
    EXPECT_EQ(s.vectorSize, 3);
    s = BinaryResult(es3, slvBINARY_MUL, T_MAT2, T_FLOAT);
    EXPECT_EQ(s.matrixSize, 2);
    s = BinaryResult(es3, slvBINARY_LESS_THAN, T_FLOAT, T_FLOAT);
    EXPECT_EQ(s.kind, slvTYPE_BOOL);
    s = BinaryResult(es3, slvBINARY_AND_BITWISE, T_INT, T_IVEC3);
    EXPECT_EQ(s.vectorSize, 3);
    // The comma operator yields its right operand, so the kind is float although the left side is
    // an int.
    s = BinaryResult(es3, slvBINARY_SEQUENCE, T_INT, T_VEC3);
    EXPECT_EQ(s.kind, slvTYPE_FLOAT);
    // Indexing a matrix selects one column. A column of mat4x2 has 2 components, and the result is
    // no longer a matrix.
    s = BinaryResult(es3, slvBINARY_SUBSCRIPT, T_MAT4X2, T_INT);
    EXPECT_EQ(s.vectorSize, 2);
    EXPECT_EQ(s.matrixSize, 0);
    int32_t status = 0;
    BinaryResult(es3, slvBINARY_SUBSCRIPT, T_FLOAT, T_INT, &status);
    EXPECT_EQ(status, slvSTATUS_COMPILE_ERROR);
    // The same status variable serves again; BinaryResult overwrites it on each call, so this
    // check does not see the earlier error.
    BinaryResult(es3, slvBINARY_ADD, T_SAMPLER2D, T_INT, &status);
    EXPECT_EQ(status, slvSTATUS_COMPILE_ERROR);
}

TEST(IrResultTypes, PrecisionAndStorage) {
    CoreCompiler c;
    sloIR_CONSTANT *l = c.Const(T_VEC2, {0, 0});
    sloIR_CONSTANT *r = c.Const(T_VEC2, {0, 0});
    // The operands' types are changed in place. This relies on each constant having its own type
    // object, or the second precision would overwrite the first.
    l->exprBase.dataType->precision = slvPRECISION_LOW;
    r->exprBase.dataType->precision = slvPRECISION_HIGH;
    l->exprBase.dataType->qualifier = slvSTORAGE_UNIFORM;
    sloIR_BINARY_EXPR *b = nullptr;
    ASSERT_EQ(sloIR_BINARY_EXPR_Construct(c.get(), 1, 0, 0, slvBINARY_ADD, &l->exprBase.base,
                                          &r->exprBase.base, &b),
              0);
    // Arithmetic takes the higher precision of the two operands. Storage is not inherited: the
    // left side is uniform, yet the sum is const.
    EXPECT_EQ(b->exprBase.dataType->precision, slvPRECISION_HIGH);
    EXPECT_EQ(b->exprBase.dataType->qualifier, slvSTORAGE_CONST);
    // The result must have a type object of its own, or setting its precision and qualifier would
    // alter the operand.
    EXPECT_NE(b->exprBase.dataType, l->exprBase.dataType);
    // The same two operands go into a second expression. That works here because this test
    // destroys neither tree.
    sloIR_BINARY_EXPR *a = nullptr;
    ASSERT_EQ(sloIR_BINARY_EXPR_Construct(c.get(), 1, 0, 0, slvBINARY_ASSIGN, &l->exprBase.base,
                                          &r->exprBase.base, &a),
              0);
    // An assignment follows its left side, so the result stays low although the right side is
    // high.
    EXPECT_EQ(a->exprBase.dataType->precision, slvPRECISION_LOW);
}

TEST(IrResultTypes, DesktopArrayEqualityIsRefused) {
    CoreCompiler gl(kGL330), es(kES300);
    // Builds the same comparison of two int[2] constants under both languages. Only the desktop
    // compiler refuses it, so the rule depends on the language and not on the operands.
    for (CoreCompiler *c : {&gl, &es}) {
        sloIR_BINARY_EXPR *b = nullptr;
        int32_t status = sloIR_BINARY_EXPR_Construct(
            c->get(), 4, 0, 0, slvBINARY_EQUAL,
            &c->Const(c->Array(c->Type(T_INT), 2), {1, 2})->exprBase.base,
            &c->Const(c->Array(c->Type(T_INT), 2), {1, 2})->exprBase.base, &b);
        if (c == &gl) {
            EXPECT_EQ(status, slvSTATUS_COMPILE_ERROR);
            EXPECT_STREQ(c->Log(), "(4:0) : error : Binary operator does not work on arrays.\n");
        } else {
            EXPECT_EQ(status, 0);
        }
    }
}

TEST(IrResultTypes, UnarySelections) {
    CoreCompiler c;
    slsDATA_TYPE *s = c.Struct("S", {{"f", c.Type(T_VEC3)}});
    // The struct has one field, so the first link of the name list is that field. The cast relies
    // on the list node being at the start of slsNAME.
    slsNAME *f = (slsNAME *)s->fieldSpace->names.next;
    // Precision is set on the field and the qualifier on the operand, so the checks below can tell
    // which of the two each property was taken from.
    f->dataType->precision = slvPRECISION_MEDIUM;
    sloIR_CONSTANT *op = c.Const(s, {0, 0, 0});
    op->exprBase.dataType->qualifier = slvSTORAGE_UNIFORM;
    sloIR_UNARY_EXPR *u = nullptr;
    ASSERT_EQ(sloIR_UNARY_EXPR_Construct(c.get(), 1, 0, slvUNARY_FIELD_SELECTION,
                                         &op->exprBase.base, f, nullptr, &u),
              0);
    EXPECT_EQ(u->exprBase.dataType->vectorSize, 3);
    EXPECT_EQ(u->exprBase.dataType->qualifier, slvSTORAGE_UNIFORM); // the operand's
    EXPECT_EQ(u->exprBase.dataType->precision, slvPRECISION_MEDIUM);
    // A field selection without a field name is an error, just as a component selection without a
    // selection is further down.
    EXPECT_EQ(sloIR_UNARY_EXPR_Construct(c.get(), 1, 0, slvUNARY_FIELD_SELECTION,
                                         &op->exprBase.base, nullptr, nullptr, &u),
              slvSTATUS_COMPILE_ERROR);
    // The first number is the component count, the others are indices. One component with index 2
    // picks the third one, and the result is a scalar, which has vectorSize 0.
    slsCOMPONENT_SELECTION one = {1, 2, 0, 0, 0};
    ASSERT_EQ(sloIR_UNARY_EXPR_Construct(c.get(), 1, 0, slvUNARY_COMPONENT_SELECTION,
                                         Expr(c, T_VEC4), nullptr, &one, &u),
              0);
    EXPECT_EQ(u->exprBase.dataType->vectorSize, 0);
    EXPECT_EQ(u->u.componentSelection.x, 2);
    EXPECT_EQ(sloIR_UNARY_EXPR_Construct(c.get(), 1, 0, slvUNARY_COMPONENT_SELECTION,
                                         Expr(c, T_VEC4), nullptr, nullptr, &u),
              slvSTATUS_COMPILE_ERROR);
    // Field of an IO block keeps the field's own storage.
    slsDATA_TYPE *blk = c.Struct("B", {{"g", c.Type(T_FLOAT)}});
    // Struct builds an ordinary structure; changing the element type afterwards turns it into a
    // block. For blocks the qualifier comes from the field, unlike the plain struct above, where
    // it came from the operand.
    blk->elementType = slvTYPE_IO_BLOCK;
    slsNAME *g = (slsNAME *)blk->fieldSpace->names.next;
    g->dataType->qualifier = slvSTORAGE_IN_IO_BLOCK_MEMBER;
    ASSERT_EQ(sloIR_UNARY_EXPR_Construct(c.get(), 1, 0, slvUNARY_FIELD_SELECTION,
                                         &c.Const(blk, {0})->exprBase.base, g, nullptr, &u),
              0);
    EXPECT_EQ(u->exprBase.dataType->qualifier, slvSTORAGE_IN_IO_BLOCK_MEMBER);
}

TEST(IrConstants, SetValuesChecksTheCount) {
    CoreCompiler c;
    sloIR_CONSTANT *v = c.Const(T_VEC4, {});
    uint32_t *two = nullptr;
    // The buffers come from the compiler's allocator because a constant that accepts one keeps it
    // and frees it later. A stack array would not do here.
    sloCOMPILER_Allocate(c.get(), 8, (void **)&two);
    // A vec4 takes four words or a single one, but not two. The refused buffer still belongs to
    // the caller, which is why it is freed at the end of the test.
    EXPECT_EQ(sloIR_CONSTANT_SetValues(c.get(), v, 2, two), slvSTATUS_INVALID_ARGUMENT);
    // The position 3:0 is that of the constant itself, as the call passes no line.
    EXPECT_STREQ(c.Log(), "(3:0) : fatal error : Wrong setting of constant values\n");
    uint32_t *four = nullptr;
    sloCOMPILER_Allocate(c.get(), 16, (void **)&four);
    EXPECT_EQ(sloIR_CONSTANT_SetValues(c.get(), v, 4, four), 0);
    uint32_t *one = nullptr;
    sloCOMPILER_Allocate(c.get(), 4, (void **)&one);
    EXPECT_EQ(sloIR_CONSTANT_SetValues(c.get(), v, 1, one), 0); // frees the 4 words
    EXPECT_EQ(v->valueCount, 1u);
    sloCOMPILER_Free(c.get(), two);
}

TEST(IrConstants, ValueReadersConvertByKind) {
    CoreCompiler c;
    // FW stores a float as its bit pattern in a word. The four components cover a negative
    // fraction, a value too large for an int, a NaN and zero.
    sloIR_CONSTANT *f = c.Const(T_VEC4, {FW(-1.5f), FW(3e10f), FW(std::nanf("")), FW(0.0f)});
    // Starting at 42, which none of the conversions below gives, shows that a reader really wrote
    // its output.
    int32_t i = 42;
    uint32_t u = 42, b = 42;
    float x = 0;
    sloIR_CONSTANT_GetIntValue(c.get(), f, 0, &i);
    // Conversion cuts toward zero, so -1.5 gives -1 and not -2. Read as unsigned, the same value
    // is held at 0.
    EXPECT_EQ(i, -1);
    sloIR_CONSTANT_GetUIntValue(c.get(), f, 0, &u);
    EXPECT_EQ(u, 0u);
    sloIR_CONSTANT_GetIntValue(c.get(), f, 1, &i);
    // 3e10 lies above 2147483647 and is held at that limit.
    EXPECT_EQ(i, INT32_MAX);
    sloIR_CONSTANT_GetIntValue(c.get(), f, 2, &i);
    EXPECT_EQ(i, 0);
    sloIR_CONSTANT_GetBoolValue(c.get(), f, 2, &b);
    // A NaN is not equal to zero and so counts as true, although its integer value is 0.
    EXPECT_EQ(b, 1u);
    sloIR_CONSTANT_GetBoolValue(c.get(), f, 3, &b);
    EXPECT_EQ(b, 0u);
    sloIR_CONSTANT *n = c.Const(T_UINT, {0xFFFFFFFFu});
    sloIR_CONSTANT_GetFloatValue(c.get(), n, 0, &x);
    // A float has 24 significant bits, so 4294967295 cannot be held exactly and rounds up to the
    // next power of two.
    EXPECT_EQ(x, 4294967296.0f);
    sloIR_CONSTANT_GetIntValue(c.get(), n, 0, &i);
    // Between the integer kinds the bits are kept, not limited: 0xFFFFFFFF read as signed is -1.
    EXPECT_EQ(i, -1);
    sloIR_CONSTANT *s = c.Const(T_SAMPLER2D, {7});
    i = 42;
    sloIR_CONSTANT_GetIntValue(c.get(), s, 0, &i);
    EXPECT_EQ(i, 42); // other kinds leave the output alone
}

TEST(IrConstants, CloneAddValuesAndEvaluateWalk) {
    CoreCompiler c;
    slsNAME *k = c.Name("k", slvNAME_VARIABLE, c.Type(T_IVEC2));
    sloIR_CONSTANT *a = c.Const(T_IVEC2, {1, 2});
    a->variable = k;
    a->exprBase.dataType->precision = slvPRECISION_HIGH;
    sloIR_CONSTANT *b = nullptr;
    ASSERT_EQ(sloIR_CONSTANT_Clone(c.get(), 20, 3, a, &b), 0);
    EXPECT_EQ(c.Words(b), c.Words(a));
    // The clone has its own value array, so the values appended to b below cannot change a. The
    // link to the variable is shared, and the line number is the one passed in, not that of a.
    EXPECT_NE(b->values, a->values);
    EXPECT_EQ(b->variable, k);
    EXPECT_EQ(b->exprBase.base.lineNo, 20u);
    EXPECT_EQ(b->exprBase.dataType->precision, slvPRECISION_HIGH);
    uint32_t more[] = {3, 4};
    // Appends behind the existing words and copies them, since the source is a local array. The
    // two words of b become four.
    sloIR_CONSTANT_AddValues(c.get(), b, 2, more);
    EXPECT_EQ(c.Words(b), (std::vector<uint32_t>{1, 2, 3, 4}));
    // Runs the callback over each component and stores the results in the same constant.
    ASSERT_EQ(sloIR_CONSTANT_Evaluate(c.get(), a, _NegConstantValue), 0);
    EXPECT_EQ(c.Words(a), (std::vector<uint32_t>{IW(-1), IW(-2)}));
    // After the change the value no longer matches k, so the link to the variable is dropped.
    EXPECT_EQ(a->variable, nullptr);
    // A walk over a value shorter than its type stops instead of overrunning.
    sloIR_CONSTANT *shortMat = c.Const(T_MAT2, {FW(1.0f)});
    // A mat2 needs four words and has one here, so the walk has to report an error. A sampler,
    // tested next, has no components to walk at all.
    EXPECT_EQ(sloIR_CONSTANT_Evaluate(c.get(), shortMat, _NegConstantValue),
              slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(sloIR_CONSTANT_Evaluate(c.get(), c.Const(T_SAMPLER2D, {0}), _NegConstantValue),
              slvSTATUS_COMPILE_ERROR);
}

TEST(IrNames, KindTextsAndSwizzles) {
    EXPECT_STREQ(slGetIRUnaryExprTypeName(slvUNARY_PRE_DECREMENT), "--x");
    EXPECT_STREQ(slGetIRUnaryExprTypeName(9), "invalid");
    EXPECT_STREQ(slGetIRBinaryExprTypeName(slvBINARY_MOD_ASSIGN), "mod_assign");
    EXPECT_STREQ(slGetIRBinaryExprTypeName(32), "invalid");
    // For this table 0 is invalid as well: the range has to be checked at both ends, with 56 the
    // last valid kind.
    EXPECT_STREQ(slGetIRPolynaryExprTypeName(0), "invalid");
    EXPECT_STREQ(slGetIRPolynaryExprTypeName(26), "construct_mat2x3");
    EXPECT_STREQ(slGetIRPolynaryExprTypeName(56), "subroutine_function_call");
    EXPECT_STREQ(slGetIRPolynaryExprTypeName(57), "invalid");
    EXPECT_STREQ(slGetIRJumpTypeName(slvDISCARD), "discard");
    // Three components with indices 0, 1, 0: the first and the third are the same.
    EXPECT_TRUE(slIsRepeatedComponentSelection({3, 0, 1, 0, 0}));
    EXPECT_FALSE(slIsRepeatedComponentSelection({3, 0, 1, 2, 2})); // the fourth index is not used
    // A single component cannot repeat, even though the unused indices after it hold the same 0.
    EXPECT_FALSE(slIsRepeatedComponentSelection({1, 0, 0, 0, 0}));
}

TEST(IrDump, SavedOutputOfAFunctionBody) {
    CoreCompiler c;
    // The dump functions print only while this flag is set; the end of the test clears it and
    // expects silence.
    c->dumpFlags = slvDUMP_IR;
    slsNAME *fn = c.Name("f", slvNAME_FUNCTION, c.Type(T_VEC2));
    slsNAME *x = c.Name("x", slvNAME_VARIABLE, c.Type(T_VEC2));
    sloIR_SET *body = nullptr;
    sloIR_SET_Construct(c.get(), 2, 0, slvSET_STATEMENT, &body);
    sloNAME_BindFuncBody(c.get(), fn, body);
    // while (true) { if (true) x = x * 2.0; else break; }
    sloIR_VARIABLE *lhs = nullptr, *rhs = nullptr;
    // x appears on both sides of the assignment and needs a node for each use, as each expression
    // owns its operands.
    sloIR_VARIABLE_Construct(c.get(), 4, 0, x, &lhs);
    sloIR_VARIABLE_Construct(c.get(), 4, 0, x, &rhs);
    sloIR_BINARY_EXPR *mul = nullptr, *assign = nullptr;
    sloIR_BINARY_EXPR_Construct(c.get(), 4, 0, 0, slvBINARY_MUL, &rhs->exprBase.base,
                                &c.Const(T_FLOAT, {FW(2.0f)})->exprBase.base, &mul);
    sloIR_BINARY_EXPR_Construct(c.get(), 4, 0, 0, slvBINARY_ASSIGN, &lhs->exprBase.base,
                                &mul->exprBase.base, &assign);
    sloIR_JUMP *brk = nullptr;
    sloIR_JUMP_Construct(c.get(), 5, 0, slvBREAK, nullptr, &brk);
    sloIR_SELECTION *sel = nullptr;
    sloIR_SELECTION_Construct(c.get(), 4, 0, nullptr, &c.Const(T_BOOL, {1})->exprBase.base,
                              &assign->exprBase.base, &brk->base, &sel);
    sloIR_ITERATION *loop = nullptr;
    sloIR_ITERATION_Construct(c.get(), 3, 0, slvWHILE, &c.Const(T_BOOL, {1})->exprBase.base,
                              &sel->exprBase.base, nullptr, nullptr, nullptr, &loop);
    sloIR_SET_AddMember(c.get(), body, &loop->base);
    // return x.yx;
    sloIR_VARIABLE *src = nullptr;
    sloIR_VARIABLE_Construct(c.get(), 6, 0, x, &src);
    // Two components, index 1 and then index 0, which is y followed by x.
    slsCOMPONENT_SELECTION yx = {2, 1, 0, 0, 0};
    sloIR_UNARY_EXPR *swz = nullptr;
    sloIR_UNARY_EXPR_Construct(c.get(), 6, 0, slvUNARY_COMPONENT_SELECTION, &src->exprBase.base,
                               nullptr, &yx, &swz);
    sloIR_JUMP *ret = nullptr;
    sloIR_JUMP_Construct(c.get(), 6, 0, slvRETURN, &swz->exprBase.base, &ret);
    sloIR_SET_AddMember(c.get(), body, &ret->base);
    // switch (1) { case 3: default: }
    sloIR_SET *swBody = nullptr;
    sloIR_SET_Construct(c.get(), 7, 0, slvSET_STATEMENT, &swBody);
    sloIR_LABEL *cs = nullptr, *df = nullptr;
    sloIR_LABEL_Construct(c.get(), 8, 0, &cs);
    // The constructor takes no label kind, so the kind, the case value and the link to the next
    // label are filled in afterwards.
    cs->type = slvCASE;
    cs->caseValue = c.Const(T_INT, {3});
    sloIR_LABEL_Construct(c.get(), 9, 0, &df);
    df->type = slvDEFAULT;
    // The labels form a chain in source order. The switch gets only the first one, cs, and reaches
    // the default label through this link.
    cs->nextCase = df;
    sloIR_SET_AddMember(c.get(), swBody, &cs->base);
    sloIR_SET_AddMember(c.get(), swBody, &df->base);
    sloIR_SWITCH *sw = nullptr;
    sloIR_SWITCH_Construct(c.get(), 7, 0, &c.Const(T_INT, {1})->exprBase.base, &swBody->base, cs,
                           &sw);
    sloIR_SET_AddMember(c.get(), body, &sw->exprBase.base);
    // vec2(1.0, 2.0) as a call argument list
    sloIR_POLYNARY_EXPR *ctor = nullptr;
    sloIR_POLYNARY_EXPR_Construct(c.get(), 10, 0, slvPOLYNARY_CONSTRUCT_VEC2, c.Type(T_VEC2),
                                  nullptr, &ctor);
    sloIR_SET_Construct(c.get(), 10, 0, slvSET_EXPRESSION, &ctor->operands);
    sloIR_SET_AddMember(c.get(), ctor->operands, &c.Const(T_FLOAT, {FW(1.0f)})->exprBase.base);
    sloIR_SET_AddMember(c.get(), body, &ctor->exprBase.base);
    slsASM_OPCODE op = {};
    sloIR_TLM_ASM *asmNode = nullptr;
    sloIR_TLM_ASM_Construct(c.get(), 11, 0, &op, &asmNode);
    sloIR_SET_AddMember(c.get(), body, &asmNode->base);

    DumpCapture capture;
    ASSERT_EQ(sloIR_OBJECT_Dump(c.get(), &body->base), 0);
    // Besides the walk over the whole body, the base dump is called directly on two nodes. Its
    // output goes into the same capture and is part of the saved text.
    sloIR_BASE_Dump(c.get(), &loop->base);
    sloIR_BASE_Dump(c.get(), &sw->exprBase.base);
    // Node addresses differ from run to run, so they are masked before the comparison with the
    // saved file.
    ExpectGolden("ir_dump.txt", MaskAddresses(capture.Text()));

    // An unknown label kind dumps nothing and fails.
    cs->type = 7;
    EXPECT_EQ(sloIR_OBJECT_Dump(c.get(), &cs->base), slvSTATUS_COMPILE_ERROR);
    // With IR dumping off nothing is printed.
    c->dumpFlags = 0;
    // The capture still holds the text of the dumps above; without clearing it the check for an
    // empty string would fail.
    kal_testctl_clear_printed();
    sloIR_OBJECT_Dump(c.get(), &body->base);
    EXPECT_EQ(capture.Text(), "");
}

} // namespace
