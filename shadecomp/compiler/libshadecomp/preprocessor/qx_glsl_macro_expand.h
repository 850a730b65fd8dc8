/* Expansion of one macro invocation by the hide-set method. */
#ifndef QX_GLSL_MACRO_EXPAND_H
#define QX_GLSL_MACRO_EXPAND_H

#include "qx_glsl_preprocessor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Front and back token of one token list. */
typedef struct ppsTOKEN_LIST_ {
    ppoTOKEN *front;
    ppoTOKEN *back;
} ppsTOKEN_LIST;

/* Expands the token read from *is. *expanded 1: first..last is the expansion
 * (possibly empty) and the name was consumed; 0: first == last == the token
 * read, unchanged (both NULL on an empty list). */
int32_t ppoPREPROCESSOR_MacroExpand(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **is, ppoTOKEN **first,
                                    ppoTOKEN **last, int32_t *expanded);
int32_t ppoPREPROCESSOR_ArgsMacroExpand(ppoPREPROCESSOR *pp, ppsTOKEN_LIST *raw, ppoTOKEN **first,
                                        ppoTOKEN **last);
int32_t ppoPREPROCESSOR_BufferActualArgs(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **is,
                                         ppsTOKEN_LIST *arg);
int32_t ppoPREPROCESSOR_MacroExpand_7_ParseReplacementList_MergePastingTokenName(
    ppoPREPROCESSOR *pp, ppoTOKEN *token, ppoTOKEN *list, const char **text);
int32_t ppoPREPROCESSOR_MacroExpand_7_ParseReplacementList_GetPositionOfNode(ppoPREPROCESSOR *pp,
                                                                             ppoTOKEN *token,
                                                                             ppoTOKEN **list,
                                                                             int32_t *position);

#ifdef __cplusplus
}
#endif

#endif
