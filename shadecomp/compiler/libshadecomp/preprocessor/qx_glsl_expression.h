/* Integer expressions of #if, #elif and #line. Values are signed 32-bit and
 * wrap in two's complement. */
#ifndef QX_GLSL_EXPRESSION_H
#define QX_GLSL_EXPRESSION_H

#include "qx_glsl_preprocessor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* terminator: interned text ending the expression ("\n" or ")"); level 0-11;
 * lineMode 1 for the first number of #line; moreFollows (may be NULL) is set
 * when another expression follows in line mode. The token that ended the
 * expression stays in the input. */
int32_t ppoPREPROCESSOR_Eval(ppoPREPROCESSOR *pp, const char *terminator, int32_t level,
                             int32_t lineMode, int32_t *moreFollows, int32_t *value);
int32_t ppoPREPROCESSOR_Eval_GetToken(ppoPREPROCESSOR *pp, ppoTOKEN **token);
int32_t ppoPREPROCESSOR_EvalInt(ppoPREPROCESSOR *pp, ppoTOKEN *token, int32_t *value);
int32_t ppoPREPROCESSOR_Defined(ppoPREPROCESSOR *pp, const char **name);
int32_t ppoPREPROCESSOR_GuardTokenOfThisLevel(ppoPREPROCESSOR *pp, ppoTOKEN *token,
                                              const char *terminator, int32_t level,
                                              int32_t *guard);
int32_t ppoPREPROCESSOR_IsOpTokenInThisLevel(ppoPREPROCESSOR *pp, ppoTOKEN *token, int32_t level,
                                             int32_t *isOp);
int32_t ppoPREPROCESSOR_EvalLineToken(ppoPREPROCESSOR *pp, int32_t n, ppoTOKEN **tokens,
                                      int32_t *count);

/* Two's-complement operations of the evaluator, free of undefined behaviour
 * (shift counts are taken modulo 32; INT_MIN / -1 is INT_MIN and
 * INT_MIN % -1 is 0). The caller rejects a zero divisor. */
int32_t ppoEvalAdd(int32_t a, int32_t b);
int32_t ppoEvalSub(int32_t a, int32_t b);
int32_t ppoEvalMul(int32_t a, int32_t b);
int32_t ppoEvalDiv(int32_t a, int32_t b);
int32_t ppoEvalMod(int32_t a, int32_t b);
int32_t ppoEvalShl(int32_t a, int32_t b);
int32_t ppoEvalShr(int32_t a, int32_t b);
int32_t ppoEvalNeg(int32_t a);

#ifdef __cplusplus
}
#endif

#endif
