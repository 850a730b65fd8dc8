/* Calls of built-in functions and inline-assembly statements. A built-in
 * call hands its evaluated arguments and a fresh result to the generate
 * callback that the built-in tables bound to its name; an intrinsic
 * built-in implemented by a library function becomes a real call of that
 * function, as does (desktop GL only) a call of a function that this
 * shader declares without defining it. */
#ifndef QX_GLSL_BUILTIN_CALLS_H
#define QX_GLSL_BUILTIN_CALLS_H

#include "qx_glsl_codegen_records.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shader object flags: the shader calls intrinsic library functions, or
 * functions resolved when the program links. */
#define slvSHADER_FLAG_CALLS_INTRINSIC 0x40u
#define slvSHADER_FLAG_CALLS_EXTERNAL 0x80u

/* The call's value (when it has one) goes to the caller's first r-operand.
 * A missing or failing generate callback reports "invalid builtin function
 * '%s'" and returns -2001. */
int32_t sloIR_POLYNARY_EXPR_GenBuiltInCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor,
                                           sloIR_POLYNARY_EXPR *call,
                                           slsGEN_CODE_PARAMETERS *parameters);

/* True when a call of function goes to its generate callback rather than
 * to a real call: a built-in that is not an intrinsic library function (or
 * whose intrinsic was redirected to its generator). */
int32_t slIsGeneratedBuiltInCall(const slsNAME *function);

/* For a real call of a function without a definition: in desktop GL and
 * ESSL 1.00 a function that is neither intrinsic nor defined is marked
 * external and
 * the call goes on (returns 1); otherwise returns 0 and the call is an
 * error. */
int32_t slMarkExternalCall(sloCOMPILER *compiler, slsNAME *function);

/* The back-end function name of a callee: an intrinsic's library function,
 * else the function's own name. */
const char *slCalleeName(const slsNAME *function);

/* After a real call: records on the shader object that it calls intrinsic
 * or external functions, and on the callee's back-end function its
 * intrinsic kind or that it is external. */
void slNoteCallKind(sloCOMPILER *compiler, const slsNAME *function);

/* The image uniform whose size the call asks for, when call is imageSize
 * of a uniform image variable (not an element of an image array, not a
 * parameter); NULL for every other call. */
slsNAME *slImageSizeCallUniform(const sloIR_POLYNARY_EXPR *call);

/* imageSize of the uniform image: the value is the image's size uniform
 * ("#sh_imageSize$<image>", of the call's type), made the first time the
 * image's size is asked for; the driver fills it from the image bound to
 * the image's unit, so no library call is made. */
int32_t slGenImageSizeFromUniform(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call, slsNAME *image,
                                  slsGEN_CODE_PARAMETERS *parameters);

/* The inline-assembly statement: the first operand is the destination,
 * up to two more are sources (see the function for the rules). */
int32_t sloIR_TLM_ASM_GenCode(sloCOMPILER *compiler, slsIR_VISITOR *visitor, sloIR_TLM_ASM *node,
                              void *parameters);

#ifdef __cplusplus
}
#endif

#endif
