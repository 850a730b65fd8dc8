/* Macro symbols and the macro table. */
#include "qx_glsl_macro_manager.h"

#include <string.h>

#include "qx_glsl_pp_compiler.h"
#include "qx_glsl_preprocessor.h"

int32_t ppoMACRO_SYMBOL_Construct(ppoPREPROCESSOR *pp, const char *file, uint32_t line,
                                  const char *information, const char *name, int32_t argc,
                                  ppoTOKEN *argv, ppoTOKEN *replacementList,
                                  ppoMACRO_SYMBOL **symbol) {
    void *memory = NULL;
    int32_t status = sloCOMPILER_Allocate(pp->compiler, sizeof(ppoMACRO_SYMBOL), &memory);
    *symbol = NULL;
    if (status < 0)
        return status;
    memset(memory, 0, sizeof(ppoMACRO_SYMBOL));
    *symbol = (ppoMACRO_SYMBOL *)memory;
    ppoBASE_Init(pp, &(*symbol)->base, file, line, information, ppvOBJ_MACRO_SYMBOL);
    (*symbol)->name = name;
    (*symbol)->argc = argc;
    (*symbol)->argv = argv;
    (*symbol)->replacementList = replacementList;
    return ppmSTATUS_OK;
}

int32_t ppoMACRO_SYMBOL_Destroy(ppoPREPROCESSOR *pp, ppoMACRO_SYMBOL *symbol) {
    if (!symbol)
        return ppmSTATUS_OK;
    ppoTOKEN_STREAM_Destroy(pp, symbol->argv);
    ppoTOKEN_STREAM_Destroy(pp, symbol->replacementList);
    return sloCOMPILER_Free(pp->compiler, symbol);
}

int32_t ppoMACRO_SYMBOL_IsEqual(ppoPREPROCESSOR *pp, ppoMACRO_SYMBOL *a, ppoMACRO_SYMBOL *b) {
    (void)pp;
    (void)a;
    (void)b;
    return ppmSTATUS_OK;
}

int32_t ppoMACRO_SYMBOL_Dump(ppoPREPROCESSOR *pp, ppoMACRO_SYMBOL *symbol) {
    for (; symbol; symbol = (ppoMACRO_SYMBOL *)symbol->base.next) {
        sloCOMPILER *c = pp->compiler;
        int32_t status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<Macro name=\"%s\" argc=\"%d\" />",
                                          symbol->name, (int)symbol->argc);
        if (status >= 0)
            status = ppoBASE_Dump(pp, &symbol->base);
        if (status >= 0)
            status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<Argv>");
        if (status >= 0)
            status = ppoTOKEN_STREAM_Dump(pp, symbol->argv);
        if (status >= 0)
            status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "</Argv>");
        if (status >= 0)
            status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "<ReplacementList>");
        if (status >= 0)
            status = ppoTOKEN_STREAM_Dump(pp, symbol->replacementList);
        if (status >= 0)
            status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "</ReplacementList>");
        if (status >= 0)
            status = sloCOMPILER_Dump(c, ppmDUMP_OBJECTS, "</Macro>");
        if (status < 0)
            return status;
    }
    return ppmSTATUS_OK;
}

int32_t ppoMACRO_MANAGER_Construct(ppoPREPROCESSOR *pp, const char *file, uint32_t line,
                                   const char *information, ppoMACRO_MANAGER **manager) {
    void *memory = NULL;
    int32_t status = sloCOMPILER_Allocate(pp->compiler, sizeof(ppoMACRO_MANAGER), &memory);
    *manager = NULL;
    if (status < 0)
        return status;
    memset(memory, 0, sizeof(ppoMACRO_MANAGER));
    *manager = (ppoMACRO_MANAGER *)memory;
    return ppoBASE_Init(pp, &(*manager)->base, file, line, information, ppvOBJ_MACRO_MANAGER);
}

int32_t ppoMACRO_MANAGER_Destroy(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager) {
    ppoMACRO_SYMBOL *symbol;
    if (!manager)
        return ppmSTATUS_OK;
    symbol = manager->macroSymbols;
    while (symbol) {
        ppoMACRO_SYMBOL *next = (ppoMACRO_SYMBOL *)symbol->base.next;
        ppoMACRO_SYMBOL_Destroy(pp, symbol);
        symbol = next;
    }
    return sloCOMPILER_Free(pp->compiler, manager);
}

int32_t ppoMACRO_MANAGER_GetMacroSymbol(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager,
                                        const char *name, ppoMACRO_SYMBOL **symbol) {
    ppoMACRO_SYMBOL *s;
    (void)pp;
    *symbol = NULL;
    if (!manager)
        return ppmSTATUS_OK;
    for (s = manager->macroSymbols; s; s = (ppoMACRO_SYMBOL *)s->base.next) {
        if (s->name == name) {
            *symbol = s;
            break;
        }
    }
    return ppmSTATUS_OK;
}

int32_t ppoMACRO_MANAGER_AddMacroSymbol(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager,
                                        ppoMACRO_SYMBOL *symbol) {
    (void)pp;
    symbol->base.prev = NULL;
    symbol->base.next = manager->macroSymbols ? &manager->macroSymbols->base : NULL;
    if (manager->macroSymbols)
        manager->macroSymbols->base.prev = &symbol->base;
    manager->macroSymbols = symbol;
    return ppmSTATUS_OK;
}

int32_t ppoMACRO_MANAGER_DestroyMacroSymbol(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager,
                                            ppoMACRO_SYMBOL *symbol) {
    ppoMACRO_SYMBOL *found = NULL;
    ppoMACRO_MANAGER_GetMacroSymbol(pp, manager, symbol->name, &found);
    if (!found)
        return ppmSTATUS_NOT_IN_TABLE;
    if (found->base.prev)
        found->base.prev->next = found->base.next;
    else
        manager->macroSymbols = (ppoMACRO_SYMBOL *)found->base.next;
    if (found->base.next)
        found->base.next->prev = found->base.prev;
    found->base.next = found->base.prev = NULL;
    return ppoMACRO_SYMBOL_Destroy(pp, found);
}

int32_t ppoMACRO_MANAGER_Dump(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager) {
    if (!manager)
        return ppmSTATUS_OK;
    sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS, "<MacroManager>");
    ppoBASE_Dump(pp, &manager->base);
    ppoMACRO_SYMBOL_Dump(pp, manager->macroSymbols);
    sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS, "</MacroManager>");
    return ppmSTATUS_OK;
}
