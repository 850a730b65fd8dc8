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

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the twelve generation callbacks of visitor (tag untouched). */
void slGenSetCallbacks(slsIR_VISITOR *visitor);

#ifdef __cplusplus
}
#endif

#endif
