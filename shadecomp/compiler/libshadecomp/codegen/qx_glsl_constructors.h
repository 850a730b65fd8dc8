/* Constructors and the constant fold that code generation tries before it
 * lowers a constructor, a built-in call or a binary expression.
 *
 * A constructor's operands are generated into an array of parameter
 * records (one per operand, in source order); the component walk fills a
 * vector or the columns of a matrix from the operands' components in order,
 * converting each run of components to the target's value family. */
#ifndef QX_GLSL_CONSTRUCTORS_H
#define QX_GLSL_CONSTRUCTORS_H

#include "qx_glsl_codegen_records.h"
#include "qx_glsl_operand.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Position of the component walk: the operand record and the component
 * inside that record's first r-operand. */
typedef struct slsCOMPONENT_CURSOR {
    uint32_t operandIndex;
    uint8_t componentIndex;
} slsCOMPONENT_CURSOR;

/* Folds node into a new constant node (*out, owned by the caller) when
 * every leaf of it is a constant: constants, constructors, built-in calls,
 * and unary and binary operators the fold knows. Emits nothing; *out is
 * NULL when the node does not fold. Returns a failing status only for a
 * failing allocation. */
int32_t slFoldConstantExpr(sloCOMPILER *compiler, sloIR_BASE *node, sloIR_CONSTANT **out);

/* The fold trial of a constructor or built-in call, for a caller that asks
 * for r-operands only: with hint 2 the folded constant is left in the
 * record (*done 1, nothing emitted); otherwise a folded constant is
 * generated into the record (*done 1). *done 0: generate the node. */
int32_t sloIR_POLYNARY_EXPR_TryToEvaluate(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                          sloIR_POLYNARY_EXPR *node,
                                          slsGEN_CODE_PARAMETERS *parameters, int32_t *done);
/* The same trial for a binary expression. */
int32_t sloIR_BINARY_EXPR_TryToEvaluate(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                        sloIR_BINARY_EXPR *node, slsGEN_CODE_PARAMETERS *parameters,
                                        int32_t *done);

/* Operand records of every operand of node (r-operands when wantR). On
 * failure *count is 0, *records NULL and the records made are released. */
int32_t sloIR_POLYNARY_EXPR_GenOperandsCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                            sloIR_POLYNARY_EXPR *node, uint32_t wantR,
                                            uint32_t *count, slsGEN_CODE_PARAMETERS **records);
/* Releases count records and their array; nothing for count 0. */
void sloIR_POLYNARY_EXPR_FinalizeOperandsParameters(sloCOMPILER *compiler, uint32_t count,
                                                    slsGEN_CODE_PARAMETERS *records);

/* The next run of components of source from *start, at most *remaining of
 * them: *start and *remaining advance, *size (optional) gets the run's
 * length. False when source has no component at *start. A matrix is read
 * column after column. */
int32_t _GetROperandSlice(const slsROPERAND *source, uint8_t *start, uint8_t *remaining,
                          slsROPERAND *out, uint8_t *size);
/* Components first .. first+count-1 of the l-operand in. */
void slGetVectorLOperandSlice(const slsLOPERAND *in, uint8_t first, uint8_t count,
                              slsLOPERAND *out);

/* Fills the vector target (or one matrix column) from the records'
 * components at the cursor; the cursor moves past what was used. Running
 * out of components is a compile error. */
int32_t sloIR_POLYNARY_EXPR_GenVectorComponentAssignCode(sloCOMPILER *compiler,
                                                         sloIR_POLYNARY_EXPR *node, uint32_t count,
                                                         slsGEN_CODE_PARAMETERS *records,
                                                         const slsIOPERAND *target,
                                                         slsCOMPONENT_CURSOR *cursor);
/* Column after column of the matrix target, one cursor for all. */
int32_t sloIR_POLYNARY_EXPR_GenMatrixComponentAssignCode(sloCOMPILER *compiler,
                                                         sloIR_POLYNARY_EXPR *node, uint32_t count,
                                                         slsGEN_CODE_PARAMETERS *records,
                                                         const slsIOPERAND *target,
                                                         slsCOMPONENT_CURSOR *cursor);
/* Writes the scalar into component x of the vector target and reads it
 * back replicated (*out). */
int32_t _GenScalarToVectorAssignCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                     const slsROPERAND *scalar, const slsIOPERAND *target,
                                     slsROPERAND *out);

/* The constructors by kind (scalar 1-6, vector 7-24, matrix 25-51,
 * struct 52, array 53-54); any other kind fails as not built. */
int32_t sloIR_POLYNARY_EXPR_GenConstructCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                             sloIR_POLYNARY_EXPR *node,
                                             slsGEN_CODE_PARAMETERS *parameters);

#ifdef __cplusplus
}
#endif

#endif
