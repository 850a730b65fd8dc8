/* Conditions as branches: a value tested against zero, a comparison of two
 * operands, element-wise equality of aggregates, and the labels of a
 * selection (if/else and the conditional operator). A true-jump of 1
 * branches to the label when the condition holds, 0 when it does not. */
#ifndef QX_GLSL_CONDITION_H
#define QX_GLSL_CONDITION_H

#include "qx_glsl_operand.h"

#ifdef __cplusplus
extern "C" {
#endif

qxeSTATUS slGenTestJumpCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            uint32_t label, int32_t trueJump, const slsROPERAND *value);
/* condition is a front-end condition (slvCONDITION). */
qxeSTATUS slGenCompareJumpCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               uint32_t label, int32_t trueJump, uint32_t condition,
                               const slsROPERAND *left, const slsROPERAND *right);
/* Equality (or another condition) of count operand pairs, every element
 * compared: the branch for "holds" is taken only when every element
 * satisfies the condition. */
qxeSTATUS _GenMultiplyEqualityConditionCode(sloCOMPILER *compiler, uint32_t lineNo,
                                            uint32_t stringNo, uint32_t label, int32_t trueJump,
                                            uint32_t condition, uint32_t count,
                                            const slsROPERAND *left, const slsROPERAND *right);

typedef struct slsSELECTION_CONTEXT {
    uint32_t hasFalseOperand;
    uint32_t reserved;
    uint32_t endLabel;
    uint32_t elseLabel; /* only with a false operand */
} slsSELECTION_CONTEXT;

qxeSTATUS slDefineSelectionBegin(sloCOMPILER *compiler, int32_t hasFalseOperand,
                                 slsSELECTION_CONTEXT *context);
/* The label a failing condition branches to: else, or the end. */
uint32_t slSelectionFalseLabel(const slsSELECTION_CONTEXT *context);
qxeSTATUS slGenSelectionTestConditionCode(sloCOMPILER *compiler,
                                          const slsSELECTION_CONTEXT *context, uint32_t lineNo,
                                          uint32_t stringNo, const slsROPERAND *value);
qxeSTATUS slGenSelectionCompareConditionCode(sloCOMPILER *compiler,
                                             const slsSELECTION_CONTEXT *context, uint32_t lineNo,
                                             uint32_t stringNo, uint32_t condition,
                                             const slsROPERAND *left, const slsROPERAND *right);
/* endsInJump: the true operand's last statement already leaves it. */
qxeSTATUS slDefineSelectionTrueOperandEnd(sloCOMPILER *compiler,
                                          const slsSELECTION_CONTEXT *context, int32_t endsInJump);
qxeSTATUS slDefineSelectionFalseOperandBegin(sloCOMPILER *compiler,
                                             const slsSELECTION_CONTEXT *context);
qxeSTATUS slDefineSelectionEnd(sloCOMPILER *compiler, const slsSELECTION_CONTEXT *context);

#ifdef __cplusplus
}
#endif

#endif
