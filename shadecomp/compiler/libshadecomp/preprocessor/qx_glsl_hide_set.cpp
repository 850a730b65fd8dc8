/* Hide-set nodes and lists. */
#include "qx_glsl_hide_set.h"

#include <string.h>

#include "qx_glsl_pp_compiler.h"
#include "qx_glsl_preprocessor.h"

// Builds, copies, searches and prints the linked list of macro names hung on a token.
// ppoHIDE_SET_AddHS makes a node through the constructor and pushes it at the front of
// token->hideSet, and the list append calls it once per name. The copy function builds a separate
// chain for another token, while the search compares stored name pointers with the token's own
// text pointer. Nodes belong to the token holding them and are released when ppoTOKEN_Destroy
// runs.
#define FILE_NAME ppmFILE_HIDE_SET

// On failure *node is NULL and nothing stays allocated. macroName is stored as a pointer, so it
// has to be the interned string, not a temporary copy.
int32_t ppoHIDE_SET_Construct(ppoPREPROCESSOR *pp, const char *file, uint32_t line,
                              const char *information, const char *macroName, ppoHIDE_SET **node) {
    void *memory = NULL;
    int32_t status = sloCOMPILER_Allocate(pp->compiler, sizeof(ppoHIDE_SET), &memory);
    *node = NULL;
    if (status < 0) {
        ppoPREPROCESSOR_Report(pp, ppmREPORT_INTERNAL,
                               "ppoHIDE_SET_Construct : Failed to alloc a HideSet object.");
        return ppmSTATUS_OUT_OF_MEMORY;
    }
    memset(memory, 0, sizeof(ppoHIDE_SET));
    *node = (ppoHIDE_SET *)memory;
    status = ppoBASE_Init(pp, &(*node)->base, file, line, information, ppvOBJ_HIDE_SET);
    if (status < 0) {
        ppoPREPROCESSOR_Report(
            pp, ppmREPORT_INTERNAL,
            "ppoHIDE_SET_Construct : Failed to init the base of a HideSet object.");
        sloCOMPILER_Free(pp->compiler, memory);
        *node = NULL;
        return ppmSTATUS_NOT_INITIALISED;
    }
    (*node)->macroName = macroName;
    return ppmSTATUS_OK;
}

int32_t ppoHIDE_SET_Destroy(ppoPREPROCESSOR *pp, ppoHIDE_SET *node) {
    if (!node)
        return ppmSTATUS_OK;
    return sloCOMPILER_Free(pp->compiler, node);
}

int32_t ppoHIDE_SET_AddHS(ppoPREPROCESSOR *pp, ppoTOKEN *token, const char *macroName) {
    ppoHIDE_SET *node = NULL;
    int32_t status = ppoHIDE_SET_Construct(
        pp, FILE_NAME, __LINE__, "Creat hideSet node to add a new hideSet-node.", macroName, &node);
    if (status < 0)
        return status;
    // Link the old front behind the new node before token->hideSet moves, or the earlier names
    // would be lost.
    node->base.next = token->hideSet ? &token->hideSet->base : NULL;
    if (token->hideSet)
        token->hideSet->base.prev = &node->base;
    token->hideSet = node;
    return ppmSTATUS_OK;
}

// Each name is pushed at the front, so the names of other arrive reversed: token [C] with other
// [A, B] ends as [B, A, C]. Duplicates are not filtered out.
int32_t ppoHIDE_SET_LIST_Append(ppoPREPROCESSOR *pp, ppoTOKEN *token, ppoTOKEN *other) {
    ppoHIDE_SET *node;
    for (node = other->hideSet; node; node = (ppoHIDE_SET *)node->base.next)
        (void)ppoHIDE_SET_AddHS(pp, token, node->macroName); /* a failed node is skipped */
    return ppmSTATUS_OK;
}

int32_t ppoHIDE_SET_LIST_ContainSelf(ppoTOKEN *token) {
    ppoHIDE_SET *node;
    for (node = token->hideSet; node; node = (ppoHIDE_SET *)node->base.next)
        if (node->macroName == token->poolString)
            return 1;
    return 0;
}

// Appending at the tail keeps the order of the source list, unlike repeated ppoHIDE_SET_AddHS
// calls. An empty list gives NULL and success.
int32_t ppoHIDE_SET_LIST_Colon(ppoPREPROCESSOR *pp, ppoHIDE_SET *first, ppoHIDE_SET **copy) {
    ppoHIDE_SET *head = NULL, *tail = NULL;
    *copy = NULL;
    for (; first; first = (ppoHIDE_SET *)first->base.next) {
        ppoHIDE_SET *node = NULL;
        int32_t status = ppoHIDE_SET_Construct(
            pp, FILE_NAME, __LINE__, "Creat for dump a stack of HS node.", first->macroName, &node);
        if (status < 0) {
            // Free the partial copy, reading next before its node goes; *copy is still NULL, so
            // the caller gets nothing to release.
            while (head) {
                ppoHIDE_SET *next = (ppoHIDE_SET *)head->base.next;
                ppoHIDE_SET_Destroy(pp, head);
                head = next;
            }
            return status;
        }
        if (tail) {
            tail->base.next = &node->base;
            node->base.prev = &tail->base;
        } else {
            head = node;
        }
        tail = node;
    }
    *copy = head;
    return ppmSTATUS_OK;
}

int32_t ppoHIDE_SET_Dump(ppoPREPROCESSOR *pp, ppoHIDE_SET *first) {
    for (; first; first = (ppoHIDE_SET *)first->base.next) {
        int32_t status = sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS, "<HideSet>");
        if (status >= 0)
            status = ppoBASE_Dump(pp, &first->base);
        if (status >= 0)
            status = sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS,
                                      "<NameHided poolString=\"%s\" />", first->macroName);
        if (status >= 0)
            status = sloCOMPILER_Dump(pp->compiler, ppmDUMP_OBJECTS, "</HideSet>");
        if (status < 0)
            return status;
    }
    return ppmSTATUS_OK;
}
