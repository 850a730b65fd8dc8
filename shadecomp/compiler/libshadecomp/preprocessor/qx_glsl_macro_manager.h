/* Macro symbols and the macro table. The table is a list, newest first;
 * lookup compares the interned name by pointer, through an index by name once
 * the table is large, so a shader with many macros preprocesses in linear
 * time. */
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
    int32_t hasParenthesis;             /* function-like, even with no parameters */
    struct ppoMACRO_SYMBOL_ *indexNext; /* next symbol of the same index slot */
} ppoMACRO_SYMBOL;

typedef struct ppoMACRO_MANAGER_ {
    ppoBASE base;
    ppoMACRO_SYMBOL *macroSymbols;
    /* indexSize slots (a power of two) chaining the symbols by name through
     * indexNext, newest first like the list; NULL while the table is small
     * or when the index could not be allocated. */
    ppoMACRO_SYMBOL **index;
    uint32_t indexSize;
    uint32_t symbolCount;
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
