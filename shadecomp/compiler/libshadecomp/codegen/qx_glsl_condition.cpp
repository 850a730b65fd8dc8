/* Conditions lowered to compare-and-branch instructions. */
#include "qx_glsl_condition.h"

#include <cstring>

#include "qx_glsl_emit_internal.h"
#include "qx_glsl_scope.h"
#include "tsc_option.h"

namespace {

// Needs both the option bit and a float type, so integer and boolean comparisons keep the plain
// inverted branch even when the option is set.
bool nanSafe(uint32_t type) {
    return (qxGetOptimizerOption()->compareFlags & qxOPT_COMPARE_NAN_SAFE) != 0 &&
           qxIsFloatDataType(type);
}

// isReg tells which member of the union is live, so it has to be looked at before either precision
// is read.
uint32_t precisionOf(const slsROPERAND *r) {
    return r->isReg ? r->u.reg.precision : r->u.constant.precision;
}

/* The elements of an operand: the scalar itself, a vector's components,
 * a matrix's components column by column. */
uint32_t elementCount(const slsROPERAND *r) {
    // The matrix case comes first and multiplies columns by rows: 3 columns of 2 rows give 6, the
    // range of k that element() accepts for the same operand.
    if (qxIsMatrixDataType(r->dataType))
        return qxGetMatrixDataTypeColumnCount(r->dataType) *
               qxGetMatrixDataTypeRowCount(r->dataType);
    return qxGetDataTypeComponentCount(r->dataType);
}

slsROPERAND element(const slsROPERAND *r, uint32_t k) {
    slsROPERAND e = *r;
    if (qxIsMatrixDataType(r->dataType)) {
        // k counts column by column, so the quotient is the column and the remainder the row. With
        // 3 rows, k = 7 gives column 7 / 3 = 2 and row 7 % 3 = 1.
        const uint32_t rows = qxGetMatrixDataTypeRowCount(r->dataType);
        e.matrixIndex.mode = slvINDEX_CONSTANT;
        e.matrixIndex.value = k / rows;
        e.vectorIndex.mode = slvINDEX_CONSTANT;
        e.vectorIndex.value = k % rows;
    } else if (qxIsVectorDataType(r->dataType)) {
        // The matrix index copied from r is left alone here, so a vector that is itself one column
        // of a matrix still reads from that column.
        e.vectorIndex.mode = slvINDEX_CONSTANT;
        e.vectorIndex.value = k;
    }
    e.dataType = qxGetComponentDataType(r->dataType);
    return e;
}

/* A branch on the whole vectors: JMP when the condition holds on every
 * component, JMP_ANY when it holds on any. */
qxeSTATUS wholeVectorBranch(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, bool any,
                            uint32_t condition, uint32_t label, const slsROPERAND *left,
                            const slsROPERAND *right) {
    // The two forms take the condition differently: slEmitCompareBranchCode gets the front-end
    // condition as it is, while emitBranch is given the result of slConvCondition. A caller
    // therefore passes a front-end condition in both cases.
    slsSOURCE a, b, pb;
    qxeSTATUS status;
    if ((status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, left, &a)) < 0 ||
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, right, &b)) < 0)
        return status;
    if (!any)
        return slEmitCompareBranchCode(compiler, lineNo, stringNo, slvOPCODE_JUMP, condition, label,
                                       &a, &b);
    // The right source goes through prepareAnotherSource together with a, and the branch below has
    // to use the prepared pb instead of b.
    if ((status = slgen::prepareAnotherSource(compiler, lineNo, stringNo, nullptr, &a, &b, &pb)) <
        0)
        return status;
    return slgen::emitBranch(compiler, lineNo, stringNo, qxSL_JMP_ANY, slConvCondition(condition),
                             label, &a, &pb);
}

} // namespace

extern "C" {

qxeSTATUS slGenTestJumpCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            uint32_t label, int32_t trueJump, const slsROPERAND *value) {
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR,
                     "<TEST line=\"%d\" string=\"%d\" trueJump=\"%s\">", (int)lineNo, (int)stringNo,
                     trueJump ? "true" : "false");
    slsSOURCE s;
    // A failed conversion skips the branch but still reaches the closing dump tag, so the dump
    // stays balanced and the status is returned after it.
    qxeSTATUS status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, value, &s);
    if (status >= 0)
        status =
            slEmitTestBranchCode(compiler, lineNo, stringNo, slvOPCODE_JUMP, label, trueJump, &s);
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR, "</TEST>");
    return status;
}

qxeSTATUS slGenCompareJumpCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               uint32_t label, int32_t trueJump, uint32_t condition,
                               const slsROPERAND *left, const slsROPERAND *right) {
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR,
                     "<CONDITION line=\"%d\" string=\"%d\" trueJump=\"%s\" compareType=\"%u\">",
                     (int)lineNo, (int)stringNo, trueJump ? "true" : "false", condition);
    slsSOURCE a, b;
    qxeSTATUS status;
    if ((status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, left, &a)) < 0 ||
        (status = _ConvNormalROperandToSource(compiler, lineNo, stringNo, right, &b)) < 0)
        return status;
    // Take "a < b" with a NaN. It is false, so a false-jump must be taken, but the inverse "a >=
    // b" is false as well and would fall through into the true operand. Setting a register to the
    // result gives 0, and comparing that with 0 takes the branch. A true-jump needs no inverse and
    // stays on the short path.
    if (!trueJump && nanSafe(left->dataType)) {
        /* Negating a float comparison is wrong for NaN operands: the
         * comparison is computed as 0 or 1 and the branch taken on 0. */
        if ((status = sloCODE_EMITTER_EmitCurrentCode(compiler, compiler->codeEmitter)) < 0)
            return status;
        // The register holds the 0 or 1 as a single integer. The set instruction writes its x
        // component and the branch below reads it back, so target and source must agree on
        // register and type.
        const uint32_t reg = slNewTempRegs(compiler, 1);
        const slsTARGET t =
            slgen::tempTarget(reg, qxSHADER_INTEGER_X1, precisionOf(left), qxSL_ENABLE_X);
        if ((status = slEmitCompareSetCode(compiler, lineNo, stringNo, condition, &t, &a, &b)) < 0)
            return status;
        const slsSOURCE result =
            slgen::tempSource(reg, qxSHADER_INTEGER_X1, precisionOf(left), 0x00);
        // The memset supplies the value 0 itself, so just the kind, type and precision are filled
        // in. The type is the integer type of the set result, not the type of the compared
        // operands.
        slsSOURCE zero;
        std::memset(&zero, 0, sizeof zero);
        zero.type = slvSOURCE_CONSTANT;
        zero.dataType = qxSHADER_INTEGER_X1;
        zero.precision = precisionOf(left);
        status = slEmitCompareBranchCode(compiler, lineNo, stringNo, slvOPCODE_JUMP,
                                         slvCONDITION_EQUAL, label, &result, &zero);
    } else {
        status = slEmitCompareBranchCode(compiler, lineNo, stringNo, slvOPCODE_JUMP,
                                         trueJump ? condition : slGetNotCondition(condition), label,
                                         &a, &b);
    }
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR, "</CONDITION>");
    return status;
}

qxeSTATUS _GenMultiplyEqualityConditionCode(sloCOMPILER *compiler, uint32_t lineNo,
                                            uint32_t stringNo, uint32_t label, int32_t trueJump,
                                            uint32_t condition, uint32_t count,
                                            const slsROPERAND *left, const slsROPERAND *right) {
    // Element counts and vector tests are taken from the left operand alone, so right[i] must have
    // the same shape as left[i]. A true-jump on "equal" goes to mode A, while a true-jump on "not
    // equal" and a false-jump on "equal" share mode B, since both leave when some element differs.
    qxeSTATUS status;
    /* Mode A: leave through a skip label as soon as one element fails; the
     * last element decides. Used when "holds" means every element holds. */
    static const uint32_t kInverse[12] = {0, 1, 1, 6, 5, 4, 3, 8, 7, 0, 0, 1};
    bool modeA = false;
    if (trueJump && condition != slvCONDITION_NOT_EQUAL) {
        modeA = true;
    } else if (!trueJump && condition != slvCONDITION_EQUAL && condition < 12 &&
               kInverse[condition] != 0) {
        condition = kInverse[condition];
        modeA = true;
    }
    if (modeA) {
        const uint32_t skip = slNewLabel(compiler);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t n = elementCount(&left[i]);
            for (uint32_t k = 0; k < n; ++k) {
                const slsROPERAND a = element(&left[i], k), b = element(&right[i], k);
                // Only the final element of the final pair may branch to label. For "equal" over a
                // two-component vector and a scalar, the first two comparisons are false-jumps to
                // skip, and the third, at i = 1 and k = 0, is a true-jump to label. Marking an
                // earlier element as last would branch before the rest had been compared.
                const bool last = i + 1 == count && k + 1 == n;
                if ((status = slGenCompareJumpCode(compiler, lineNo, stringNo, last ? label : skip,
                                                   last ? 1 : 0, condition, &a, &b)) < 0)
                    return status;
            }
        }
        // The failing elements and a failing last comparison meet here, so code emitted next runs
        // whenever the branch to label was not taken.
        return slSetLabel(compiler, lineNo, stringNo, skip);
    }
    /* Mode B: branch as soon as one element differs. */
    for (uint32_t i = 0; i < count; ++i) {
        if (qxIsVectorDataType(left[i].dataType)) {
            if (trueJump) {
                status = wholeVectorBranch(compiler, lineNo, stringNo, true, slvCONDITION_NOT_EQUAL,
                                           label, &left[i], &right[i]);
            } else {
                // The whole-vector jump needs equality on all components, so it is used to step
                // over an unconditional jump. For (1, 2) against (1, 3) it is not taken and the
                // jump to label runs; for identical vectors control lands on equal and goes on
                // with the next pair.
                const uint32_t equal = slNewLabel(compiler);
                status = wholeVectorBranch(compiler, lineNo, stringNo, false, slvCONDITION_EQUAL,
                                           equal, &left[i], &right[i]);
                if (status >= 0)
                    status =
                        slEmitAlwaysBranchCode(compiler, lineNo, stringNo, slvOPCODE_JUMP, label);
                if (status >= 0)
                    status = slSetLabel(compiler, lineNo, stringNo, equal);
            }
            if (status < 0)
                return status;
            continue;
        }
        // Scalars and matrices are compared one element at a time. The comparisons are true-jumps,
        // so they do not take the set-and-test path that a float false-jump can take in
        // slGenCompareJumpCode.
        const uint32_t n = elementCount(&left[i]);
        for (uint32_t k = 0; k < n; ++k) {
            const slsROPERAND a = element(&left[i], k), b = element(&right[i], k);
            if ((status = slGenCompareJumpCode(compiler, lineNo, stringNo, label, 1,
                                               slvCONDITION_NOT_EQUAL, &a, &b)) < 0)
                return status;
        }
    }
    return slvSTATUS_OK;
}

qxeSTATUS slDefineSelectionBegin(sloCOMPILER *compiler, int32_t hasFalseOperand,
                                 slsSELECTION_CONTEXT *context) {
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR, "<SELECTION hasFalseOperand=\"%s\">",
                     hasFalseOperand ? "true" : "false");
    // Clearing the context leaves elseLabel at 0 when there is no false operand. The labels are
    // only created here; the else label is placed by slDefineSelectionFalseOperandBegin and the
    // end label by slDefineSelectionEnd, so the same context must be carried through to the end.
    std::memset(context, 0, sizeof *context);
    context->hasFalseOperand = hasFalseOperand ? 1 : 0;
    context->endLabel = slNewLabel(compiler);
    if (hasFalseOperand)
        context->elseLabel = slNewLabel(compiler);
    return slvSTATUS_OK;
}

uint32_t slSelectionFalseLabel(const slsSELECTION_CONTEXT *context) {
    // Without a false operand elseLabel was not created, so a failing condition has to go straight
    // to the end label.
    return context->hasFalseOperand ? context->elseLabel : context->endLabel;
}

qxeSTATUS slGenSelectionTestConditionCode(sloCOMPILER *compiler,
                                          const slsSELECTION_CONTEXT *context, uint32_t lineNo,
                                          uint32_t stringNo, const slsROPERAND *value) {
    // The jump is a false-jump because the true operand is generated right behind the condition
    // and is entered by falling through.
    return slGenTestJumpCode(compiler, lineNo, stringNo, slSelectionFalseLabel(context), 0, value);
}

qxeSTATUS slGenSelectionCompareConditionCode(sloCOMPILER *compiler,
                                             const slsSELECTION_CONTEXT *context, uint32_t lineNo,
                                             uint32_t stringNo, uint32_t condition,
                                             const slsROPERAND *left, const slsROPERAND *right) {
    return slGenCompareJumpCode(compiler, lineNo, stringNo, slSelectionFalseLabel(context), 0,
                                condition, left, right);
}

qxeSTATUS slDefineSelectionTrueOperandEnd(sloCOMPILER *compiler,
                                          const slsSELECTION_CONTEXT *context, int32_t endsInJump) {
    // The jump keeps the true operand from running on into the false one. It is left out when no
    // false operand follows, since the end label comes next anyway, and when the true operand has
    // already left.
    if (context->hasFalseOperand && !endsInJump)
        return slEmitAlwaysBranchCode(compiler, 0, 0, slvOPCODE_JUMP, context->endLabel);
    return slvSTATUS_OK;
}

qxeSTATUS slDefineSelectionFalseOperandBegin(sloCOMPILER *compiler,
                                             const slsSELECTION_CONTEXT *context) {
    // Call this only for a selection begun with a false operand, and after
    // slDefineSelectionTrueOperandEnd. In the other order the jump to the end would land behind
    // the else label and cut off the false operand.
    return slSetLabel(compiler, 0, 0, context->elseLabel);
}

qxeSTATUS slDefineSelectionEnd(sloCOMPILER *compiler, const slsSELECTION_CONTEXT *context) {
    // The end label is placed in both forms of selection, because either the failing condition or
    // the jump behind the true operand may refer to it.
    qxeSTATUS status = slSetLabel(compiler, 0, 0, context->endLabel);
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_GENERATOR, "</SELECTION>");
    return status;
}

} // extern "C"
