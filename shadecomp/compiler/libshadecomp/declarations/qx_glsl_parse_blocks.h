/* Interface blocks: uniform blocks, storage (buffer) blocks and input and
 * output blocks between stages, with an optional instance name and array
 * size, and the redeclaration of the built-in block gl_PerVertex.
 *
 * The parser runs four steps per block: Begin after the block name (opens
 * the member space), Member once per member declarator, End at the closing
 * brace (closes the member space and declares the block name) and one of
 * the two instance steps after it. The grammar actions of the same names in
 * the parser unwrap their token values and call the functions below, which
 * take plain records so that they can also be driven directly.
 *
 * Every error is reported (severity 2) and the step yields NULL; the parse
 * goes on and the compile fails on its error count. */
#ifndef QX_GLSL_PARSE_BLOCKS_H
#define QX_GLSL_PARSE_BLOCKS_H

#include <stdint.h>

#include "qx_glsl_common.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_name.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_scanner.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the member space of a block named by blockName (a T_IDENTIFIER
 * value). qualifiers is the block's qualifier set; its token becomes
 * T_UNIFORM_BLOCK, T_BUFFER or T_IO_BLOCK, which End reads back. NULL
 * qualifiers skip the qualifier checks. */
void slBlockDeclBegin(sloCOMPILER *compiler, slsQUALIFIERS *qualifiers,
                      const slsTOKEN_VALUE *blockName);

/* Gives the member field (created by the field declarator, without type)
 * its type: memberType itself (arrayLength 0), a one-dimensional array of
 * arrayLength (dimensionCount 1; -1 for empty brackets), or an array of
 * arrays of the dimensionCount lengths. Returns memberType, which the next
 * declarator of the same declaration shares. */
slsDATA_TYPE *slBlockDeclMember(sloCOMPILER *compiler, slsDATA_TYPE *memberType, slsNAME *field,
                                int32_t arrayLength, int32_t dimensionCount,
                                const int32_t *lengths);

/* Closes the member space opened by Begin (only when Begin opened one) and,
 * with qualifiers and a name and no error in the compile so far, declares
 * the block. Returns the block name (for a gl_PerVertex redeclaration the
 * built-in block's name) or NULL. */
slsNAME *slBlockDeclEnd(sloCOMPILER *compiler, const slsQUALIFIERS *qualifiers,
                        const slsTOKEN_VALUE *blockName);

/* Declares the block's instance (instance non-NULL, optionally an array of
 * the constant lengthExpr, which is consumed) or, without instance, one
 * global variable per member. NULL blockName does nothing. */
void slBlockInstance(sloCOMPILER *compiler, slsNAME *blockName, const slsTOKEN_VALUE *instance,
                     sloIR_BASE *lengthExpr, int32_t requirePositive);

/* The instance form `name[]`: the length comes from the stage (geometry
 * input primitive, tessellation patch size, or unsized). */
void slBlockImplicitArrayLength(sloCOMPILER *compiler, slsNAME *blockName,
                                const slsTOKEN_VALUE *instance);

#ifdef __cplusplus
}
#endif

#endif
