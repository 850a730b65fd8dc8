/* Statically-used marks of the back-end objects behind a name's registers:
 * the program's interface lists what the shader's code reads or writes. */
#ifndef QX_GLSL_STATIC_USE_H
#define QX_GLSL_STATIC_USE_H

#include "qx_glsl_codegen_records.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_name.h"
#include "qx_glsl_operand.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the objects of count registers of name from first on (a name of an
 * input/output block type is marked by its field selections instead); 0. */
int32_t slsNAME_SetStaticallyUsed(sloCOMPILER *compiler, const slsNAME *name,
                                  const slsLOGICAL_REG *first, uint32_t count);

/* Marks the object of one register operand by its qualifier (ownerRef the
 * back-end symbol's slSymbolRef, memberInfo a block member's record): a uniform
 * (0x4000000; a block member's block too, 8), an input (0x20000), an
 * output (0x10000) or a storage-block member's variable (0x400; its
 * block 8); other registers have no object to mark. */
void slMarkRegisterUsed(sloCOMPILER *compiler, uint8_t qualifier, uint32_t ownerRef,
                        const void *memberInfo);

/* Marks member [first, first + count) of every element of an array of
 * input or output blocks when operand is that array subscripted at run
 * time (any element may be the one read or written); returns 1 when it
 * marked them, 0 when operand is no such subscript. */
int32_t slMarkBlockArrayMember(sloCOMPILER *compiler, sloIR_BASE *operand, uint32_t first,
                               uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
