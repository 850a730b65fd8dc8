/* The register block of a name: allocated on first use, copied from the
 * declaration a parameter stands for, returned to the pool. */
#ifndef QX_GLSL_NAME_REGS_H
#define QX_GLSL_NAME_REGS_H

#include "qx_glsl_compiler.h"
#include "qx_glsl_name.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gives the name its logical registers: a parameter with an aliased name
 * takes a copy of the alias's registers; other names are allocated by
 * element. A name that has registers is left alone; a NULL name gives -1;
 * struct types and block instances fail as not built. */
int32_t slsNAME_AllocLogicalRegs(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                 slsNAME *name);
/* Copies the register block of source into target (a new array); -1 when
 * either is NULL. */
int32_t slsNAME_CloneContext(sloCOMPILER *compiler, slsNAME *target, slsNAME *source);
/* Returns the register array to the pool (pointer and count stay as they
 * are); -1 for a NULL name. */
int32_t slsNAME_FreeLogicalRegs(sloCOMPILER *compiler, slsNAME *name);
/* Index of the first '.' or '[' among the first length characters; length
 * when there is none; 0 when length is below 1. */
int32_t _getTheRootIdIndex(const char *text, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
