/* Macro symbols and the macro table. Lookup walks the table from the front
 * and compares the interned name by pointer. */
#ifndef QX_GLSL_MACRO_MANAGER_H
#define QX_GLSL_MACRO_MANAGER_H

#include "qx_glsl_input_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ppoMACRO_SYMBOL_ {
    ppoBASE base;
    const char *name;          /* interned */
    int32_t argc;              /* formal parameters */
    ppoTOKEN *argv;            /* formal parameter tokens in order */
    ppoTOKEN *replacementList; /* may hold WS tokens; an empty list written in
                                  #define is one EMPTY token */
    int32_t undefined;
    int32_t hasParenthesis; /* function-like, even with no parameters */
} ppoMACRO_SYMBOL;

typedef struct ppoMACRO_MANAGER_ {
    ppoBASE base;
    ppoMACRO_SYMBOL *macroSymbols;
} ppoMACRO_MANAGER;

int32_t ppoMACRO_SYMBOL_Construct(ppoPREPROCESSOR *pp, const char *file, uint32_t line,
                                  const char *information, const char *name, int32_t argc,
                                  ppoTOKEN *argv, ppoTOKEN *replacementList,
                                  ppoMACRO_SYMBOL **symbol);
int32_t ppoMACRO_SYMBOL_Destroy(ppoPREPROCESSOR *pp, ppoMACRO_SYMBOL *symbol);
int32_t ppoMACRO_SYMBOL_IsEqual(ppoPREPROCESSOR *pp, ppoMACRO_SYMBOL *a, ppoMACRO_SYMBOL *b);
int32_t ppoMACRO_SYMBOL_Dump(ppoPREPROCESSOR *pp, ppoMACRO_SYMBOL *symbol);

int32_t ppoMACRO_MANAGER_Construct(ppoPREPROCESSOR *pp, const char *file, uint32_t line,
                                   const char *information, ppoMACRO_MANAGER **manager);
int32_t ppoMACRO_MANAGER_Destroy(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager);
int32_t ppoMACRO_MANAGER_GetMacroSymbol(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager,
                                        const char *name, ppoMACRO_SYMBOL **symbol);
int32_t ppoMACRO_MANAGER_AddMacroSymbol(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager,
                                        ppoMACRO_SYMBOL *symbol);
int32_t ppoMACRO_MANAGER_DestroyMacroSymbol(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager,
                                            ppoMACRO_SYMBOL *symbol);
int32_t ppoMACRO_MANAGER_Dump(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager);

#ifdef __cplusplus
}
#endif

#endif
