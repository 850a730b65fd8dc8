/* Macro symbols and the macro table. */
#include "qx_glsl_macro_manager.h"

#include <string.h>

#include "qx_glsl_pp_compiler.h"
#include "qx_glsl_preprocessor.h"

// Holds the macro definitions of a preprocessor and finds them by name. Symbols sit in a doubly
// linked list, newest first, and the table owns them once they are added. From 16 symbols on, a
// hash index with chains through indexNext speeds up the search; it is optional, and without it
// the list gives the same answers. Names are compared and hashed by pointer, so the name passed
// here must be the same pooled string that lookups use. Constructing a symbol does not enter it in
// the table; that is a separate step.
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

// Frees the parameter list and the replacement list along with the symbol, but not its name. It
// does not unlink anything, so a symbol in a live table has to be taken out of the list and the
// index first.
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

// Dumps this symbol and those linked after it, so passing the list head dumps the whole table. The
// first failing write ends the dump, leaving the open tags unclosed.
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

/* ---- index by name ------------------------------------------------------ */

/* Tables with fewer macros are searched along their list. */
#define ppmMACRO_INDEX_MIN_SYMBOLS 16u
// Growth doubles this value, so index sizes run 64, 128, 256 and so on.
#define ppmMACRO_INDEX_FIRST_SIZE 64u

// The slot depends on indexSize, which must not be zero. A change of size therefore needs a
// complete rebuild of the chains.
static uint32_t _IndexSlot(const ppoMACRO_MANAGER *manager, const char *name) {
    return slHashPointer(name, manager->indexSize);
}

// Frees just the slot array. The symbols stay in the list, which remains the complete record of
// the table.
static void _IndexDrop(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager) {
    sloCOMPILER_Free(pp->compiler, manager->index);
    manager->index = NULL;
    manager->indexSize = 0;
}

/* Builds the index with `size` slots from the list (newest first, so every
 * chain is newest first too). Without memory the table goes back to list
 * searches, which find the same symbols. */
static void _IndexRebuild(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager, uint32_t size) {
    _IndexDrop(pp, manager);
    ppoMACRO_SYMBOL **slots = NULL;
    // Failure is no error here: the index is already gone, lookups use the list, and the caller
    // sees index still NULL.
    if (sloCOMPILER_TryAllocate(pp->compiler, sizeof(*slots) * size, (void **)&slots) < 0)
        return;
    memset(slots, 0, sizeof(*slots) * size);
    manager->index = slots;
    manager->indexSize = size;
    for (ppoMACRO_SYMBOL *s = manager->macroSymbols; s; s = (ppoMACRO_SYMBOL *)s->base.next) {
        ppoMACRO_SYMBOL **link = &slots[_IndexSlot(manager, s->name)];
        // Appending at the end of the chain keeps the order of the list. Pushing to the front
        // would reverse it, and an older definition of a name would then be found first.
        while (*link)
            link = &(*link)->indexNext;
        // The symbol may still carry a link from the previous index, and the chain must end here.
        s->indexNext = NULL;
        *link = s;
    }
}

// Must run while the symbol and its name are still valid, since the slot is computed from the
// name. Does nothing when there is no index.
static void _IndexRemove(ppoMACRO_MANAGER *manager, ppoMACRO_SYMBOL *symbol) {
    if (!manager->index)
        return;
    ppoMACRO_SYMBOL **link = &manager->index[_IndexSlot(manager, symbol->name)];
    while (*link && *link != symbol)
        link = &(*link)->indexNext;
    if (*link == symbol)
        *link = symbol->indexNext;
    symbol->indexNext = NULL;
}

int32_t ppoMACRO_MANAGER_Construct(ppoPREPROCESSOR *pp, const char *file, uint32_t line,
                                   const char *information, ppoMACRO_MANAGER **manager) {
    void *memory = NULL;
    int32_t status = sloCOMPILER_Allocate(pp->compiler, sizeof(ppoMACRO_MANAGER), &memory);
    *manager = NULL;
    if (status < 0)
        return status;
    // The zero fill is the starting state of the table: an empty list, no index and a count of 0.
    memset(memory, 0, sizeof(ppoMACRO_MANAGER));
    *manager = (ppoMACRO_MANAGER *)memory;
    return ppoBASE_Init(pp, &(*manager)->base, file, line, information, ppvOBJ_MACRO_MANAGER);
}

int32_t ppoMACRO_MANAGER_Destroy(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager) {
    ppoMACRO_SYMBOL *symbol;
    if (!manager)
        return ppmSTATUS_OK;
    _IndexDrop(pp, manager);
    symbol = manager->macroSymbols;
    while (symbol) {
        // The successor is read first, because the symbol that holds the link is freed next.
        ppoMACRO_SYMBOL *next = (ppoMACRO_SYMBOL *)symbol->base.next;
        ppoMACRO_SYMBOL_Destroy(pp, symbol);
        symbol = next;
    }
    return sloCOMPILER_Free(pp->compiler, manager);
}

// A name that is not found is no error: the status is OK and *symbol is NULL, so callers test the
// pointer. If a name was added twice, the newer symbol is found, through the index as well as the
// list. A NULL manager acts as an empty table.
int32_t ppoMACRO_MANAGER_GetMacroSymbol(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager,
                                        const char *name, ppoMACRO_SYMBOL **symbol) {
    ppoMACRO_SYMBOL *s;
    (void)pp;
    *symbol = NULL;
    if (!manager)
        return ppmSTATUS_OK;
    if (manager->index) {
        for (s = manager->index[_IndexSlot(manager, name)]; s; s = s->indexNext) {
            if (s->name == name) {
                *symbol = s;
                break;
            }
        }
        return ppmSTATUS_OK;
    }
    for (s = manager->macroSymbols; s; s = (ppoMACRO_SYMBOL *)s->base.next) {
        if (s->name == name) {
            *symbol = s;
            break;
        }
    }
    return ppmSTATUS_OK;
}

// Puts the symbol at the head of the list without looking for an existing one of the same name. A
// later definition hides an earlier one until it is removed.
int32_t ppoMACRO_MANAGER_AddMacroSymbol(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager,
                                        ppoMACRO_SYMBOL *symbol) {
    symbol->base.prev = NULL;
    symbol->base.next = manager->macroSymbols ? &manager->macroSymbols->base : NULL;
    if (manager->macroSymbols)
        manager->macroSymbols->base.prev = &symbol->base;
    manager->macroSymbols = symbol;
    manager->symbolCount++;
    // The count already includes the new symbol, and the index holds at most one symbol per slot
    // on average. With 64 slots the 64th symbol is just linked in; the 65th causes a rebuild with
    // 128.
    if (manager->index && manager->symbolCount <= manager->indexSize) {
        /* Newest first, as in the list. */
        ppoMACRO_SYMBOL **slot = &manager->index[_IndexSlot(manager, symbol->name)];
        symbol->indexNext = *slot;
        *slot = symbol;
    } else if (manager->index) {
        // The rebuild walks the list, which already contains the new symbol, so it needs no
        // separate insertion.
        _IndexRebuild(pp, manager, manager->indexSize * 2u);
    } else if (manager->symbolCount >= ppmMACRO_INDEX_MIN_SYMBOLS &&
               (manager->indexSize == 0 || manager->symbolCount >= 2u * manager->indexSize)) {
        /* indexSize stays set after a failed build, so that the next attempt
         * waits until the table has doubled. */
        uint32_t size = ppmMACRO_INDEX_FIRST_SIZE;
        // The first try comes with the 16th symbol and uses 64 slots. If that fails, indexSize is
        // left at 64 and the next try waits for 2 * 64 = 128 symbols, then asks for 128 slots.
        while (size < manager->symbolCount)
            size *= 2u;
        _IndexRebuild(pp, manager, size);
        if (!manager->index)
            manager->indexSize = size;
    }
    return ppmSTATUS_OK;
}

// `symbol` serves to supply the name. The entry unlinked and freed is the one a lookup of that
// name finds, and a name without an entry gives ppmSTATUS_NOT_IN_TABLE.
int32_t ppoMACRO_MANAGER_DestroyMacroSymbol(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager,
                                            ppoMACRO_SYMBOL *symbol) {
    ppoMACRO_SYMBOL *found = NULL;
    ppoMACRO_MANAGER_GetMacroSymbol(pp, manager, symbol->name, &found);
    if (!found)
        return ppmSTATUS_NOT_IN_TABLE;
    _IndexRemove(manager, found);
    manager->symbolCount--;
    // Without a predecessor the entry was the newest one, so the head of the list has to move on.
    if (found->base.prev)
        found->base.prev->next = found->base.next;
    else
        manager->macroSymbols = (ppoMACRO_SYMBOL *)found->base.next;
    if (found->base.next)
        found->base.next->prev = found->base.prev;
    found->base.next = found->base.prev = NULL;
    return ppoMACRO_SYMBOL_Destroy(pp, found);
}

// Writes the manager and its symbols between one pair of tags. The status of the single writes is
// not passed on; the result is OK in each case.
int32_t ppoMACRO_MANAGER_Dump(ppoPREPROCESSOR *pp, ppoMACRO_MANAGER *manager) {
    if (!manager)
        return ppmSTATUS_OK;
    sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS, "<MacroManager>");
    ppoBASE_Dump(pp, &manager->base);
    ppoMACRO_SYMBOL_Dump(pp, manager->macroSymbols);
    sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS, "</MacroManager>");
    return ppmSTATUS_OK;
}
