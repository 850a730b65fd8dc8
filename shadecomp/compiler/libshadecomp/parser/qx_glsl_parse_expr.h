/* Library-internal services of the expression actions that the other action
 * files (calls and constructors, declarations, statements, types, blocks)
 * share. Check functions report their own error and return 0 or -2001.
 *
 * Implicit conversions: slMakeImplicitConversionForOperand and
 * slMakeImplicitConversionForOperandPair (declared in qx_glsl_ir.h) only set
 * an operand's planned conversion type (toBeDataType); an operand whose
 * planned type has another element kind than its own is then made explicit
 * with _MakeImplicitConversionExpr. */
#ifndef QX_GLSL_PARSE_EXPR_H
#define QX_GLSL_PARSE_EXPR_H

#include <stdint.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_ir.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Extension pair {first word, second word} that allows implicit conversions
 * of operands (GL_EXT_shader_implicit_conversions). */
extern const uint32_t slvIMPLICIT_CONVERSION_EXTENSION[2];

/* Sets the planned conversion types of a pair of operands: through
 * slMakeImplicitConversionForOperandPair when implicit conversions are
 * enabled (rightOnly: only the right operand may change, as for
 * assignments), else each operand's own type. 0 or a failure status. */
int32_t slParseConvertOperandPair(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right,
                                  int32_t rightOnly);

/* The type an operand is compared with: its planned conversion type, or its
 * own type when none is planned. */
const slsDATA_TYPE *slParseConversionType(const sloIR_EXPR *expr);

/* Makes an operand's planned conversion explicit: when its conversion type
 * has another element kind than its own type, returns the constructor call
 * of the conversion type with expr as its only argument (folded when expr is
 * a constant); otherwise returns expr itself. NULL after a reported error or
 * a failed allocation. */
sloIR_EXPR *_MakeImplicitConversionExpr(sloCOMPILER *compiler, sloIR_EXPR *expr);

/* Writability of an assignment target, increment operand, out/inout
 * argument or assembly output operand: 0, or -2001 after reporting
 * "require a l-value expression" or the repeated-swizzle message at expr. */
int32_t slParseCheckWritable(sloCOMPILER *compiler, sloIR_EXPR *expr);

/* Checks of "left = right" (also used for a declaration's initialiser):
 * writability, readonly memory, desktop inputs and uniforms, writeonly
 * right, assignable type and matching (possibly converted) types. Sets the
 * right operand's conversion type. 0 or -2001. */
int32_t _CheckErrorForAssignmentExpr(sloCOMPILER *compiler, sloIR_EXPR *left, sloIR_EXPR *right);

/* Text of a type token for messages ("unsigned int" for T_UINT, "invalid"
 * for tokens that name no type). */
const char *_GetTypeName(uint32_t token);

/* Text of a binary or assignment operator token ("invalid" for others). */
const char *_GetBinaryOperatorName(int32_t token);

/* Vertex count of a geometry-shader input primitive: lines 2,
 * lines_adjacency 4, triangles 3, triangles_adjacency 6, anything else
 * (points included) 1. */
uint32_t _GetInputArraySizeByPrimitiveType(uint32_t primitive);

/* An implicitly sized array used as a whole: gl_ClipDistance or gl_TexCoord
 * (also as a member of gl_in[] or gl_out[]) before a redeclaration gave it a
 * size, or a desktop array variable declared without a size, whose size so
 * far only covers the constant subscripts seen. Its size is not known yet,
 * so it cannot be assigned, initialise another array, be passed to a
 * function or give its length(). Returns the array's name for such an
 * expression, else NULL. */
const slsNAME *slImplicitlySizedArray(sloIR_EXPR *e);

#ifdef __cplusplus
}
#endif

#endif
