/* The subscript operator: array elements, matrix columns and vector
 * components, by constant or run-time index, of values in registers and of
 * members of uniform and storage blocks. A subscript emits no load of its
 * own: it narrows the operands of the indexed value (a slice of an array's
 * operands, or index levels in the operands) and the code that reads or
 * writes them emits the access. Only index arithmetic is emitted here:
 * element offsets (index x stride, plus an index already on the operand),
 * and the copy of a vector into scalar temporaries when one of its
 * components is chosen at run time. */
#ifndef QX_GLSL_SUBSCRIPT_H
#define QX_GLSL_SUBSCRIPT_H

#include "qx_glsl_operand.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Generates e (a subscript node) with the parameter record's requests.
 * When a target operand is requested for a component of a vector chosen
 * at run time, the record's auxWriteBack names the copy that must be
 * written back into the vector once the target is written
 * (slGenAuxWriteBack). */
int32_t sloIR_BINARY_EXPR_GenSubscriptCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                           sloIR_BINARY_EXPR *e, slsGEN_CODE_PARAMETERS *params);

/* After the target operands of params were written: copies each scalar
 * temporary of a run-time indexed vector back into the vector's components.
 * Nothing to do (status 0) when params carries no write-back. */
qxeSTATUS slGenAuxWriteBack(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            const slsGEN_CODE_PARAMETERS *params);

#ifdef __cplusplus
}
#endif

#endif
