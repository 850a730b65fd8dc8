/* The code generator's per-class callbacks. The constructs generated so
 * far: statement and declaration sets, main's body, variables (scalar and
 * vector attributes, uniforms, outputs and locals), scalar and vector
 * constants, component selection and negation, addition, subtraction,
 * multiplication and division of scalars and vectors, comparisons of
 * scalars, assignment and the comma operator. Every other construct fails with an internal error
 * "code generation is not built into this library: '<construct>'" and
 * status -2001. */
#ifndef QX_GLSL_GEN_CODE_H
#define QX_GLSL_GEN_CODE_H

#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gives a non-struct name its logical registers, one per element of all
 * its array dimensions (a matrix element spans one register per column),
 * and creates its back-end symbol: temporaries and a variable for locals,
 * one attribute or uniform (register index = element x registers inside
 * it), or an output over new temporaries at the next automatic location
 * (advancing by the element count). Names that have registers are left as
 * they are. Other types and qualifiers fail as not built. */
int32_t _AllocLogicalRegOrArray(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                slsNAME *name);

/* Fills the twelve generation callbacks of visitor (tag untouched). */
void slGenSetCallbacks(slsIR_VISITOR *visitor);

#ifdef __cplusplus
}
#endif

#endif
