/* Per-compile lists of constants and variables that code generation keeps
 * on the compiler context: the vector-constant caches (one name per
 * distinct vector constant, so equal constants share one register), the
 * compute shader's `shared` variables and the variables of the constant
 * buffer. All entries live in the compile's pool and go with it. */
#ifndef QX_GLSL_CONSTANT_LISTS_H
#define QX_GLSL_CONSTANT_LISTS_H

#include <stdint.h>

#include "qx_glsl_compiler.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Cache groups (first index of sloCOMPILER.vecConstants); the second index
 * is the vector size - 1. */
#define slvVEC_CONSTANT_GROUP_FLOAT 0u /* float, double, half vectors */
#define slvVEC_CONSTANT_GROUP_INT 1u
#define slvVEC_CONSTANT_GROUP_UINT 2u
#define slvVEC_CONSTANT_GROUP_OTHER 3u /* bool and other vectors, arrays of vectors */

/* An entry of sharedVariables. */
typedef struct slsSHARED_VARIABLE {
    slsLIST_NODE node;
    slsNAME *name;
} slsSHARED_VARIABLE;

/* Links a constant name (a name whose constant value hangs at
 * u.variableInfo.constant and that belongs to no name space) at the front
 * of its cache list. -2001 for scalars and matrices, for a name without
 * constant, and for a name that is already linked into a list. */
qxeSTATUS sloCOMPILER_SetVecConstant(sloCOMPILER *compiler, slsNAME *name);
/* The most recently cached name whose constant has the same type (element
 * kind, vector size, array dimensions) and the same values as constant;
 * NULL and -19 when there is none, -2001 for scalars and matrices. */
qxeSTATUS sloCOMPILER_GetVecConstant(sloCOMPILER *compiler, sloIR_CONSTANT *constant,
                                     slsNAME **out);
/* The four lists (vector sizes 1 to 4) of an element kind's group: bool the
 * other group, int, uint, float and double their groups; NULL and -2001 for
 * any other kind. */
qxeSTATUS sloCOMPILER_GetVecConstantLists(sloCOMPILER *compiler, uint32_t elementType,
                                          slsLIST_NODE **out);

/* Pushes a compute `shared` variable; -3 (reported) without memory. */
qxeSTATUS sloCOMPILER_AddSharedVariable(sloCOMPILER *compiler, slsNAME *name);
qxeSTATUS sloCOMPILER_GetSharedVariableList(sloCOMPILER *compiler, slsLIST_NODE **out);
/* Appends a constant-buffer variable (its values are the constant's); -3
 * (reported) without memory. */
qxeSTATUS sloCOMPILER_AddConstantVariable(sloCOMPILER *compiler, sloIR_CONSTANT *constant);
qxeSTATUS sloCOMPILER_GetConstantVariableList(sloCOMPILER *compiler, slsLIST_NODE **out);

#ifdef __cplusplus
}
#endif

#endif
