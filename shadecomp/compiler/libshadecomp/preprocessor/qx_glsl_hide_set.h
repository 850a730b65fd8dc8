/* Hide sets: the macro names that must not expand a token again. The most
 * recently added name is at the front; names are compared by pointer. */
#ifndef QX_GLSL_HIDE_SET_H
#define QX_GLSL_HIDE_SET_H

#include "qx_glsl_input_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ppoHIDE_SET_ {
    ppoBASE base;
    const char *macroName; /* interned */
};

int32_t ppoHIDE_SET_Construct(ppoPREPROCESSOR *pp, const char *file, uint32_t line,
                              const char *information, const char *macroName, ppoHIDE_SET **node);
int32_t ppoHIDE_SET_Destroy(ppoPREPROCESSOR *pp, ppoHIDE_SET *node);
int32_t ppoHIDE_SET_AddHS(ppoPREPROCESSOR *pp, ppoTOKEN *token, const char *macroName);
int32_t ppoHIDE_SET_LIST_Append(ppoPREPROCESSOR *pp, ppoTOKEN *token, ppoTOKEN *other);
int32_t ppoHIDE_SET_LIST_ContainSelf(ppoTOKEN *token);
int32_t ppoHIDE_SET_LIST_Colon(ppoPREPROCESSOR *pp, ppoHIDE_SET *first, ppoHIDE_SET **copy);
int32_t ppoHIDE_SET_Dump(ppoPREPROCESSOR *pp, ppoHIDE_SET *first);

#ifdef __cplusplus
}
#endif

#endif
