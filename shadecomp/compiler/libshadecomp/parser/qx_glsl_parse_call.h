/* Library-internal checks of the call and constructor actions, shared with
 * the other action files and the tests. Each check reports its own error at
 * the position its rule names and returns 0 or -2001; array checks also fix
 * the call type's implicit lengths from the operands. */
#ifndef QX_GLSL_PARSE_CALL_H
#define QX_GLSL_PARSE_CALL_H

#include <stdint.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_ir.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operand kinds and component count of a vector (isVector 1) or matrix
 * constructor against the call's type. */
int32_t _CheckErrorAsVectorOrMatrixConstructor(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call,
                                               int isVector);
/* One operand of the field's type per struct field, in declaration order. */
int32_t _CheckErrorAsStructConstructor(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call);
/* Operands initialisable to the element type; an unsized call type takes
 * the operand count as its length. */
int32_t _CheckErrorAsArrayConstructor(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call);
/* Operands of one array type; unsized inner dimensions take their lengths. */
int32_t _CheckErrorAsArraysOfArraysConstructor(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call);
/* A bound call against its function's parameters (types, out/inout
 * writability, counts) and the barrier placement of tessellation control
 * shaders. */
int32_t _CheckErrorAsFuncCall(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call);
/* A matrix or array constructor that did not fold, given to a temporary
 * variable; the expression that stands for it, or NULL after an error. */
sloIR_EXPR *_ParseFuncCallExprAsExpr(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call);

#ifdef __cplusplus
}
#endif

#endif
