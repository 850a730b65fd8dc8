/*
 * The compiler context's scope stack and name policy: scopes, reserved
 * "gl_" names, lookups, call binding, interface-block field copies and the
 * data-type wrappers.
 */
#include <stdio.h>
#include <string.h>

#include "qx_glsl_builtins.h"
#include "qx_glsl_scope.h"

/* ---- scopes ------------------------------------------------------------- */

int32_t sloCOMPILER_CreateNameSpace(sloCOMPILER *compiler, const char *spaceName, uint32_t kind,
                                    slsNAME_SPACE **out) {
    // The new scope is constructed as a child of the current one and then becomes current, so
    // whatever is declared next lands in it. When construction fails, neither `currentSpace` nor
    // `*out` has been touched.
    slsNAME_SPACE *space = NULL;
    int32_t status =
        slsNAME_SPACE_Construct(compiler, spaceName, compiler->currentSpace, kind, &space);
    if (status < 0) {
        return status;
    }
    compiler->currentSpace = space;
    if (out != NULL) {
        *out = space;
    }
    return slvSTATUS_OK;
}

int32_t sloCOMPILER_PopCurrentNameSpace(sloCOMPILER *compiler, slsNAME_SPACE **out) {
    slsNAME_SPACE *current = compiler->currentSpace;
    // The outermost scope cannot be popped: it has no parent, and leaving it would leave the
    // compiler with no current scope.
    if (current == NULL || current->parent == NULL) {
        return slvSTATUS_NO_SUCH_SPACE;
    }
    // The caller receives the scope being left, not the one that becomes current. It is not freed
    // here, so names and types may go on pointing to it.
    if (out != NULL) {
        *out = current;
    }
    compiler->currentSpace = current->parent;
    return slvSTATUS_OK;
}

// Re-enters the one shared unnamed scope instead of building a new one. Its single parent link is
// overwritten on each push, so it must not be on the current chain already: pushing it while it is
// current would make it its own parent, and walks toward the root would never end.
int32_t sloCOMPILER_PushUnnamedSpace(sloCOMPILER *compiler, slsNAME_SPACE **out) {
    slsNAME_SPACE *unnamed = compiler->unnamedSpace;
    if (unnamed == NULL) {
        return slvSTATUS_NO_SUCH_SPACE;
    }
    unnamed->parent = compiler->currentSpace;
    compiler->currentSpace = unnamed;
    if (out != NULL) {
        *out = unnamed;
    }
    return slvSTATUS_OK;
}

int32_t sloCOMPILER_CreateAuxGlobalNameSpace(sloCOMPILER *compiler, const char *name, uint32_t kind,
                                             slsNAME_SPACE **out) {
    int32_t status;
    // The clash test runs for desktop languages and for named spaces. An unnamed space has nothing
    // to clash with and goes straight to construction.
    if (sloCOMPILER_IsOGLVersion(compiler) && name != NULL && name[0] != '\0') {
        const char *symbol = NULL;
        status = sloCOMPILER_AllocatePoolString(compiler, name, &symbol);
        if (status < 0) {
            return status;
        }
        slsNAME *found = NULL;
        // The search stays in the current scope and does not look at its parents. An existing
        // block name may be shared, but a variable, function or other kind of name with the same
        // text is an error.
        if (slsNAME_SPACE_Search(compiler, compiler->currentSpace, symbol, NULL, NULL, 0, 0,
                                 &found) == slvSTATUS_OK &&
            found->type != slvNAME_BLOCK) {
            sloCOMPILER_Report(compiler, compiler->currentLineNo, compiler->currentStringNo,
                               slvREPORT_ERROR, "redefined identifier: '%s'", name);
            return slvSTATUS_COMPILE_ERROR;
        }
    }
    slsNAME_SPACE *space = NULL;
    status = slsNAME_SPACE_Construct(compiler, name, compiler->currentSpace, kind, &space);
    if (status < 0) {
        return status;
    }
    // The new space becomes both current and the auxiliary global space, so
    // `sloCOMPILER_AtGlobalNameSpace` answers true inside it. Popping it resets `currentSpace` but
    // leaves `auxGlobalSpace` set.
    compiler->currentSpace = space;
    compiler->auxGlobalSpace = space;
    if (out != NULL) {
        *out = space;
    }
    return slvSTATUS_OK;
}

// Two scopes count as global: the real one and the auxiliary one. The NULL test comes first
// because an unset `auxGlobalSpace` would otherwise compare equal to an unset `currentSpace`.
int32_t sloCOMPILER_AtGlobalNameSpace(sloCOMPILER *compiler, bool *out) {
    *out = compiler->currentSpace != NULL && (compiler->currentSpace == compiler->globalSpace ||
                                              compiler->currentSpace == compiler->auxGlobalSpace);
    return slvSTATUS_OK;
}

slsNAME_SPACE *sloCOMPILER_GetCurrentSpace(sloCOMPILER *compiler) {
    return compiler->currentSpace;
}
slsNAME_SPACE *sloCOMPILER_GetGlobalSpace(sloCOMPILER *compiler) {
    return compiler->globalSpace;
}
slsNAME_SPACE *sloCOMPILER_GetBuiltInSpace(sloCOMPILER *compiler) {
    return compiler->builtinSpace;
}
slsNAME_SPACE *sloCOMPILER_GetUnnamedSpace(sloCOMPILER *compiler) {
    return compiler->unnamedSpace;
}

// Walks outward from the current scope, so a block nested inside a function body still finds its
// function. The result is NULL when no function scope encloses the current one, as at global
// level.
slsNAME_SPACE *sloCOMPILER_GetCurrentFunctionSpace(sloCOMPILER *compiler) {
    for (slsNAME_SPACE *space = compiler->currentSpace; space != NULL; space = space->parent) {
        if (space->spaceKind == slvNAME_SPACE_FUNCTION) {
            return space;
        }
    }
    return NULL;
}

// A name in a scope without a parent, or in the global scope itself, is not local. A name that has
// no scope is not local either.
bool slNameIsLocal(sloCOMPILER *compiler, slsNAME *name) {
    return name->mySpace != NULL && name->mySpace->parent != NULL &&
           name->mySpace != compiler->globalSpace;
}

/* ---- switch scopes ------------------------------------------------------ */

static bool _SwitchStackEmpty(sloCOMPILER *compiler) {
    // A NULL `next` means the list head has not been initialized yet, which happens on the first
    // push. It must be tested before `slsLIST_IsEmpty`, which expects an initialized head.
    return compiler->switchScope.next == NULL || slsLIST_IsEmpty(&compiler->switchScope);
}

int32_t sloCOMPILER_PushSwitchScope(sloCOMPILER *compiler, void *scope) {
    slsSWITCH_SCOPE_ENTRY *entry = NULL;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(*entry), (void **)&entry);
    if (status < 0) {
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_FATAL_ERROR, "not enough memory");
        return slvSTATUS_OUT_OF_MEMORY;
    }
    // The list head is set up on first use, so a compiler that has not met a switch needs no
    // separate setup step.
    if (compiler->switchScope.next == NULL) {
        slsLIST_Initialize(&compiler->switchScope);
    }
    entry->scope = scope;
    // Inserting at the front makes `switchScope.next` the innermost switch. Pop, get and set all
    // rely on this order.
    slsLIST_InsertFirst(&compiler->switchScope, &entry->node);
    return slvSTATUS_OK;
}

int32_t sloCOMPILER_PopSwitchScope(sloCOMPILER *compiler) {
    // Popping an empty stack succeeds and does nothing, so callers cannot use the status to detect
    // an unbalanced pop.
    if (_SwitchStackEmpty(compiler)) {
        return slvSTATUS_OK;
    }
    // The cast takes the list node's address as the entry's address, so `node` must stay the first
    // member of the entry. Detach must come before the free, since it still reads the entry's
    // links.
    slsSWITCH_SCOPE_ENTRY *entry = (slsSWITCH_SCOPE_ENTRY *)compiler->switchScope.next;
    slsLIST_Detach(&entry->node);
    sloCOMPILER_Free(compiler, entry);
    return slvSTATUS_OK;
}

slsSWITCH_SCOPE_ENTRY *sloCOMPILER_GetSwitchScope(sloCOMPILER *compiler) {
    return _SwitchStackEmpty(compiler) ? NULL : (slsSWITCH_SCOPE_ENTRY *)compiler->switchScope.next;
}

// Replaces the scope of the innermost switch without changing the depth of the stack. With an
// empty stack it pushes instead, so it can then fail for lack of memory.
int32_t sloCOMPILER_SetSwitchScope(sloCOMPILER *compiler, void *scope) {
    if (_SwitchStackEmpty(compiler)) {
        return sloCOMPILER_PushSwitchScope(compiler, scope);
    }
    ((slsSWITCH_SCOPE_ENTRY *)compiler->switchScope.next)->scope = scope;
    return slvSTATUS_OK;
}

/* ---- names -------------------------------------------------------------- */

/* Symbols of more than two characters that start with "gl_" are reserved. */
static bool _IsReservedSymbol(const char *symbol) {
    // "gl_Position" and the bare "gl_" both match. "gl" does not, because its terminator differs
    // from the underscore, and a NULL symbol counts as not reserved.
    return symbol != NULL && strncmp(symbol, "gl_", 3) == 0;
}

// The check decides whether the new type is an acceptable redeclaration of the built-in. The
// update then applies it to the built-in's own entry and may fail with a negative status.
typedef bool (*sltREDECLARE_CHECK)(sloCOMPILER *, slsNAME *, slsDATA_TYPE *);
typedef int32_t (*sltREDECLARE_UPDATE)(sloCOMPILER *, slsNAME *, slsDATA_TYPE *);

/* How a redeclaration of a built-in variable is checked and applied. */
typedef enum {
    slvREDECLARE_INTERPOLATION, /* only the interpolation qualifier may change */
    slvREDECLARE_CLIP_DISTANCE, /* only the array size may change */
    slvREDECLARE_TEX_COORD,     /* only the array size may change */
    slvREDECLARE_FRAG_COORD,    /* GLSL 1.50 on: the same declaration again */
} slvREDECLARE_KIND;

/* A built-in variable that a shader may redeclare. Every row requires the
 * bit that marks desktop languages. */
typedef struct {
    uint64_t extension; /* ES-family bits low, desktop-family bits high */
    const char *name;
    slvREDECLARE_KIND kind;
} slsREDECLARE_ROW;

// The bit lies in the low half of the 64-bit mask, so splitting a row's mask gives `es` =
// 0x10000000 and `desktop` = 0. A row therefore applies exactly when `extension1` has this bit.
#define slmDESKTOP_LANGUAGE_BIT 0x10000000ull

// The tables differ by stage. A reserved name without a row for the current stage cannot be
// redeclared there, and `sloCOMPILER_CreateName` refuses it.
static const slsREDECLARE_ROW _VertexRedeclarations[] = {
    {slmDESKTOP_LANGUAGE_BIT, "gl_FrontColor", slvREDECLARE_INTERPOLATION},
    {slmDESKTOP_LANGUAGE_BIT, "gl_BackColor", slvREDECLARE_INTERPOLATION},
    {slmDESKTOP_LANGUAGE_BIT, "gl_FrontSecondaryColor", slvREDECLARE_INTERPOLATION},
    {slmDESKTOP_LANGUAGE_BIT, "gl_BackSecondaryColor", slvREDECLARE_INTERPOLATION},
    {slmDESKTOP_LANGUAGE_BIT, "gl_ClipDistance", slvREDECLARE_CLIP_DISTANCE},
    {slmDESKTOP_LANGUAGE_BIT, "gl_TexCoord", slvREDECLARE_TEX_COORD},
};
// There is no "gl_TexCoord" row here, so a redeclaration that is accepted in a vertex or fragment
// shader is refused in a geometry shader.
static const slsREDECLARE_ROW _GeometryRedeclarations[] = {
    {slmDESKTOP_LANGUAGE_BIT, "gl_FrontColor", slvREDECLARE_INTERPOLATION},
    {slmDESKTOP_LANGUAGE_BIT, "gl_BackColor", slvREDECLARE_INTERPOLATION},
    {slmDESKTOP_LANGUAGE_BIT, "gl_FrontSecondaryColor", slvREDECLARE_INTERPOLATION},
    {slmDESKTOP_LANGUAGE_BIT, "gl_BackSecondaryColor", slvREDECLARE_INTERPOLATION},
    {slmDESKTOP_LANGUAGE_BIT, "gl_ClipDistance", slvREDECLARE_CLIP_DISTANCE},
};
static const slsREDECLARE_ROW _TessEvalRedeclarations[] = {
    {slmDESKTOP_LANGUAGE_BIT, "gl_ClipDistance", slvREDECLARE_CLIP_DISTANCE},
};
static const slsREDECLARE_ROW _FragmentRedeclarations[] = {
    {slmDESKTOP_LANGUAGE_BIT, "gl_FragCoord", slvREDECLARE_FRAG_COORD},
    {slmDESKTOP_LANGUAGE_BIT, "gl_Color", slvREDECLARE_INTERPOLATION},
    {slmDESKTOP_LANGUAGE_BIT, "gl_SecondaryColor", slvREDECLARE_INTERPOLATION},
    {slmDESKTOP_LANGUAGE_BIT, "gl_ClipDistance", slvREDECLARE_CLIP_DISTANCE},
    {slmDESKTOP_LANGUAGE_BIT, "gl_TexCoord", slvREDECLARE_TEX_COORD},
};

// Stages without a table get NULL with a count of 0, so the caller's loop does not run and the
// NULL pointer is not read.
static const slsREDECLARE_ROW *_RedeclarationTable(uint32_t shaderType, size_t *count) {
    switch (shaderType) {
    case slmSHADER_VERTEX:
        *count = sizeof(_VertexRedeclarations) / sizeof(_VertexRedeclarations[0]);
        return _VertexRedeclarations;
    case slmSHADER_GEOMETRY:
        *count = sizeof(_GeometryRedeclarations) / sizeof(_GeometryRedeclarations[0]);
        return _GeometryRedeclarations;
    case slmSHADER_TESS_EVAL:
        *count = sizeof(_TessEvalRedeclarations) / sizeof(_TessEvalRedeclarations[0]);
        return _TessEvalRedeclarations;
    case slmSHADER_FRAGMENT:
        *count = sizeof(_FragmentRedeclarations) / sizeof(_FragmentRedeclarations[0]);
        return _FragmentRedeclarations;
    default:
        *count = 0;
        return NULL;
    }
}

/* Tries to redeclare a reserved built-in variable; 1 when `*out` holds it. */
static int32_t _RedeclareBuiltIn(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                 slsDATA_TYPE *type, const char *symbol, slsNAME **out) {
    // The result has three outcomes: 1 when the built-in was redeclared, 0 when this is no
    // permitted redeclaration and the caller must report it, and a negative status for a failure
    // that the caller passes on as it is.
    size_t count = 0;
    const slsREDECLARE_ROW *rows = _RedeclarationTable(compiler->shaderType, &count);
    for (size_t i = 0; i < count; i++) {
        const slsREDECLARE_ROW *row = &rows[i];
        uint32_t es = (uint32_t)row->extension, desktop = (uint32_t)(row->extension >> 32);
        // A row is skipped when neither half of its mask meets the compile's masks. A mask of 0
        // would mean no language restriction.
        if (row->extension != 0 && (es & compiler->extension1) == 0 &&
            (desktop & compiler->extension2) == 0) {
            continue;
        }
        if (strcmp(row->name, symbol) != 0) {
            continue;
        }
        slsNAME *found = NULL;
        // The first lookup asks for the variable under the row's low mask word. The lookup further
        // down passes 0 instead and so needs its own availability test.
        int32_t status = slsNAME_SPACE_SearchBuiltinVariable(compiler, compiler->builtinSpace,
                                                             symbol, es, &found);
        if (status < 0) {
            return status;
        }
        if (found == NULL) {
            /* The compatibility variables carry the compatibility mask, not
             * the desktop bit: take one of them when it is available to
             * this compile (not in a core profile). */
            status = slsNAME_SPACE_SearchBuiltinVariable(compiler, compiler->builtinSpace, symbol,
                                                         0, &found);
            if (status < 0) {
                return status;
            }
            if (found != NULL) {
                const uint32_t pair[2] = {found->extension.extension1, found->extension.extension2};
                if (!sloCOMPILER_ExtensionEnabled(compiler, pair)) {
                    found = NULL;
                }
            }
        }
        // The built-in must exist and also belong to the language version being compiled.
        // Otherwise the name is treated as any other reserved identifier.
        if (found == NULL || !slBuiltInVariableInVersion(compiler, found)) {
            return 0;
        }
        // Interpolation is the default pair. The branches below replace both pointers together,
        // since a check from one kind must not be followed by the update of another.
        sltREDECLARE_CHECK check = _CheckRedeclaredForInterpolation;
        sltREDECLARE_UPDATE update = _UpdateRedeclaredForInterpolation;
        if (row->kind == slvREDECLARE_CLIP_DISTANCE) {
            check = _CheckRedeclaredForClipDistance;
            update = _UpdateRedeclaredForClipDistance;
        } else if (row->kind == slvREDECLARE_FRAG_COORD) {
            check = _CheckRedeclaredFragCoord;
            update = _UpdateRedeclaredFragCoord;
        } else if (row->kind == slvREDECLARE_TEX_COORD) {
            check = _CheckRedeclaredForTexCoord;
            update = _UpdateRedeclaredForTexCoord;
        }
        // A type the check does not accept is not reported here. Returning 0 leads the caller to
        // its reserved-identifier error.
        if (!check(compiler, found, type)) {
            return 0;
        }
        /* The fragment coordinates' qualifiers hold for the whole shader:
         * no use may come before them. */
        if (row->kind == slvREDECLARE_FRAG_COORD && found->u.variableInfo.isReferenced) {
            sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                               "'%s' must be redeclared before any use", symbol);
            return slvSTATUS_COMPILE_ERROR;
        }
        // The update changes the built-in's existing entry and no second name is created. Uses
        // already bound to that entry therefore see the new type as well.
        status = update(compiler, found, type);
        if (status < 0) {
            return status;
        }
        if (out != NULL) {
            *out = found;
        }
        return 1;
    }
    return 0;
}

int32_t sloCOMPILER_CreateName(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               uint32_t nameType, slsDATA_TYPE *type, const char *symbol,
                               uint64_t extension, uint32_t flag, slsNAME **out) {
    // The low 32 bits of the mask go into the first word and the high 32 bits into the second, the
    // same split as for the redeclaration rows.
    slsNAME_EXTENSION ext = {(uint32_t)extension, (uint32_t)(extension >> 32)};
    // Reserved names are created freely in two situations: while the built-ins themselves are
    // loading, and while the per-vertex block is being redeclared. Outside them, a "gl_" name must
    // pass through the redeclaration path below.
    if (compiler->loadingBuiltIns || compiler->redeclaringPerVertex || !_IsReservedSymbol(symbol)) {
        return slsNAME_SPACE_CreateName(compiler, compiler->currentSpace, lineNo, stringNo,
                                        nameType, type, symbol, compiler->loadingBuiltIns ? 1u : 0u,
                                        ext, (int32_t)flag, out);
    }
    /* Only a variable declaration with its type redeclares a built-in
     * variable; a field, parameter or function of that name is refused. */
    int32_t result = nameType == slvNAME_VARIABLE && type != NULL
                         ? _RedeclareBuiltIn(compiler, lineNo, stringNo, type, symbol, out)
                         : 0;
    // A negative result is returned without the reserved-identifier message, so an error that was
    // already reported, such as use before redeclaration, does not appear twice.
    if (result < 0) {
        return result;
    }
    // Here `*out` holds the existing built-in name, not a new one, so the caller must not assume
    // the entry lies in the current scope.
    if (result == 1) {
        return slvSTATUS_OK;
    }
    /* A redeclaration whose layout was refused (e.g. a layout the compiler
     * does not offer on gl_FragDepth) fails on that refusal alone. */
    if (type != NULL && (type->qualifierFlags & slmQUALIFIER_FLAG_LAYOUT_REFUSED)) {
        return slvSTATUS_COMPILE_ERROR;
    }
    sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                       "The identifier: '%s' starting with 'gl_' is reserved", symbol);
    return slvSTATUS_COMPILE_ERROR;
}

int32_t sloCOMPILER_CreateAuxiliaryName(sloCOMPILER *compiler, slsNAME *base, uint32_t lineNo,
                                        uint32_t stringNo, slsDATA_TYPE *type, slsNAME **out) {
    char *text = NULL;
    // The suffix "_scalarArray" takes 12 characters and the terminator one, so 16 extra bytes are
    // enough. For "color" the buffer has 21 bytes and 18 are used. Without a base, two 10-digit
    // numbers, the underscore and the suffix need 34 of the 256 bytes.
    size_t size = base != NULL ? strlen(base->symbol) + 16 : 256;
    int32_t status = sloCOMPILER_Allocate(compiler, size, (void **)&text);
    if (status < 0) {
        return status;
    }
    if (base != NULL) {
        snprintf(text, size, "%s_scalarArray", base->symbol);
    } else {
        snprintf(text, size, "%u_%u_scalarArray", lineNo, stringNo);
    }
    const char *symbol = NULL;
    status = sloCOMPILER_AllocatePoolString(compiler, text, &symbol);
    slsNAME *name = NULL;
    if (status >= 0) {
        // The auxiliary name goes into the scope of its base, which may differ from the current
        // one, so both are visible in the same places.
        slsNAME_SPACE *space = base != NULL ? base->mySpace : compiler->currentSpace;
        status = slsNAME_SPACE_Search(compiler, space, symbol, NULL, NULL, 0, 0, &name);
        // An existing auxiliary name is reused, so repeated requests for one base yield one
        // variable. In that case `type` is ignored and the name keeps the type it was created
        // with.
        if (status == slvSTATUS_NOT_FOUND) {
            slsNAME_EXTENSION none = {0, 0};
            // The name is created directly in the scope, not through `sloCOMPILER_CreateName`. A
            // base such as "gl_Color" gives "gl_Color_scalarArray", which the reserved-name test
            // there would refuse.
            status = base != NULL ? slsNAME_SPACE_CreateName(compiler, space, base->lineNo,
                                                             base->stringNo, slvNAME_VARIABLE, type,
                                                             symbol, 0, base->extension, 0, &name)
                                  : slsNAME_SPACE_CreateName(compiler, space, lineNo, stringNo,
                                                             slvNAME_VARIABLE, type, symbol, 0,
                                                             none, 0, &name);
        }
    }
    if (out != NULL) {
        *out = name;
    }
    // Only the scratch buffer is freed. The name was made with the pooled symbol, which is why the
    // text is interned before the search.
    sloCOMPILER_Free(compiler, text);
    return status;
}

int32_t sloCOMPILER_SearchName(sloCOMPILER *compiler, const char *symbol, bool searchParents,
                               slsNAME **out) {
    // A reserved name is looked up from the built-in scope, skipping the shader's own scopes.
    // Other names start at the current scope and reach outer ones only when `searchParents` is
    // set.
    slsNAME_SPACE *start =
        _IsReservedSymbol(symbol) ? compiler->builtinSpace : compiler->currentSpace;
    return slsNAME_SPACE_Search(compiler, start, symbol, NULL, NULL, searchParents, 0, out);
}

// The text is put into the string pool first, because the scope search is given pooled symbols
// throughout. A failure to do so returns before `*out` is written.
int32_t sloCOMPILER_SearchBuiltinName(sloCOMPILER *compiler, const char *text, slsNAME **out) {
    const char *symbol = NULL;
    int32_t status = sloCOMPILER_AllocatePoolString(compiler, text, &symbol);
    if (status < 0) {
        return status;
    }
    return slsNAME_SPACE_Search(compiler, compiler->builtinSpace, symbol, NULL, NULL, 1, 0, out);
}

void sloCOMPILER_SearchIntrinsicBuiltinName(sloCOMPILER *compiler, const char *text,
                                            slsNAME **out) {
    /* Any general function may have the library name: all of them load
     * first, so that the name's text is interned as theirs. */
    if (slLoadAllBuiltInFunctionFamilies(compiler) < 0) {
        *out = NULL;
        return;
    }
    const char *symbol = NULL;
    if (sloCOMPILER_AllocatePoolString(compiler, text, &symbol) < 0) {
        *out = NULL;
        return;
    }
    slsNAME_SPACE_Search(compiler, compiler->builtinSpace, symbol, NULL, NULL, 1, 1, out);
}

// Tests a new function against the general built-ins, the built-ins and the global scope, in that
// order. The first negative status stops the search. The same `out` is handed to each step, so a
// later scope may overwrite what an earlier one stored.
int32_t sloCOMPILER_CheckNewFuncName(sloCOMPILER *compiler, slsNAME *function, slsNAME **out) {
    slsNAME_SPACE *spaces[3] = {compiler->generalBuiltinSpace, compiler->builtinSpace,
                                compiler->globalSpace};
    for (int i = 0; i < 3; i++) {
        // A scope that has not been created holds no names that could conflict, so it is skipped.
        if (spaces[i] == NULL) {
            continue;
        }
        int32_t status = slsNAME_SPACE_CheckNewFuncName(compiler, spaces[i], function, out);
        if (status < 0) {
            return status;
        }
    }
    return slvSTATUS_OK;
}

int32_t slsNAME_SPACE_CheckFuncInGlobalNamespace(sloCOMPILER *compiler, slsNAME *name) {
    // The test is for the global scope exactly. A name from any other scope, built-in ones
    // included, produces the constant-expression error at the name's own position.
    if (name->mySpace == compiler->globalSpace) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                       "require a constant expression");
    return slvSTATUS_COMPILE_ERROR;
}

int32_t sloCOMPILER_SetCheckFunctionForBuiltInFunction(sloCOMPILER *compiler,
                                                       sltBUILT_IN_CHECK_FUNC_PTR check,
                                                       slsNAME *function) {
    (void)compiler;
    // `function` must be a function name, because `u.funcInfo` is the part of the entry that
    // describes functions, while variables use `u.variableInfo`.
    function->u.funcInfo.checkFunc = check;
    return slvSTATUS_OK;
}

// GLSL cannot interpolate integer or double values across a primitive, so fragment inputs of these
// types must be flat. Float inputs are free to use the other modes.
static bool _NeedsFlatInput(uint32_t kind) {
    return kind == slvTYPE_BOOL || kind == slvTYPE_INT || kind == slvTYPE_UINT ||
           kind == slvTYPE_DOUBLE;
}

// Gives `type` its own copy of its fields, so that later changes to one block's members do not
// reach other types sharing the original scope. The copy is made current while it is filled, and
// nested structs are copied by recursion.
int32_t sloCOMPILER_DuplicateFieldSpaceForDataType(sloCOMPILER *compiler, bool input,
                                                   slsDATA_TYPE *type) {
    slsNAME_SPACE *original = type->fieldSpace;
    slsNAME_SPACE *copy = NULL;
    // This also makes the copy the current scope, which is how `sloCOMPILER_CreateName` below puts
    // the members into it. A type without a field scope ends up with an empty one.
    int32_t status = sloCOMPILER_CreateNameSpace(
        compiler, original != NULL ? original->spaceName : NULL, slvNAME_SPACE_STRUCT, &copy);
    if (status < 0) {
        return status;
    }
    bool desktop = sloCOMPILER_IsOGLVersion(compiler);
    if (original != NULL) {
        // The list is circular and ends at its own head. The cast to a name requires the list node
        // to be the first member of `slsNAME`.
        for (slsLIST_NODE *node = original->names.next; node != &original->names && status >= 0;
             node = node->next) {
            slsNAME *field = (slsNAME *)node;
            slsDATA_TYPE *t = field->dataType;
            // A field that has no type yet is left out of the copy.
            if (t == NULL) {
                continue;
            }
            // A flat qualifier on either the field or its enclosing type is enough: "flat in" on a
            // block covers an int member that has none of its own. The rule applies to inputs of
            // desktop fragment shaders.
            if (input && _NeedsFlatInput(t->elementType) &&
                t->interpolation != slvINTERPOLATION_FLAT &&
                type->interpolation != slvINTERPOLATION_FLAT &&
                compiler->shaderType == slmSHADER_FRAGMENT && desktop) {
                sloCOMPILER_Report(
                    compiler, field->lineNo, field->stringNo, slvREPORT_ERROR,
                    "double-precision floating-point or integer typed input '%s' has to have flat "
                    "interpolation qualifier",
                    field->symbol);
                status = slvSTATUS_COMPILE_ERROR;
                break;
            }
            if ((slIsOpaqueElementType(t->elementType) || t->type == T_ATOMIC_UINT) && desktop) {
                sloCOMPILER_Report(compiler, field->lineNo, field->stringNo, slvREPORT_ERROR,
                                   "%s of opaque data type is not allowed in interface block",
                                   field->symbol);
                status = slvSTATUS_COMPILE_ERROR;
                break;
            }
            slsNAME *member = NULL;
            // The member is created without a type, which is filled in once the clone is complete.
            // Since this goes through the name policy, a "gl_" field is accepted only while
            // built-ins load or the per-vertex block is redeclared.
            status = sloCOMPILER_CreateName(compiler, field->lineNo, field->stringNo, slvNAME_FIELD,
                                            NULL, field->symbol, 0, 0, &member);
            if (status < 0) {
                break;
            }
            slsDATA_TYPE *clone = NULL;
            status = sloCOMPILER_CloneDataType(compiler, t->qualifier, t->precision, t, &clone);
            if (status < 0) {
                break;
            }
            // The clone needs its own field scope as well, and the recursive call replaces it.
            // That call ends by restoring this copy as the current scope, so the next field is
            // created here and not inside the nested struct.
            if (clone->elementType == slvTYPE_STRUCT) {
                status = sloCOMPILER_DuplicateFieldSpaceForDataType(compiler, input, clone);
                if (status < 0) {
                    break;
                }
            }
            member->dataType = clone;
        }
    }
    /* Leave the copy also on failure, so the parse goes on in the scope it
     * was in. */
    compiler->currentSpace = copy->parent;
    if (status < 0) {
        return status;
    }
    // The type is switched to the copy only after all fields succeeded. On failure it keeps its
    // original field scope.
    type->fieldSpace = copy;
    // A missing parent means there was no current scope on entry. The type already holds the copy
    // when this status is returned.
    if (copy->parent == NULL) {
        return slvSTATUS_NO_SUCH_SPACE;
    }
    return slvSTATUS_OK;
}

int32_t sloCOMPILER_BindFuncCall(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call) {
    // Binding starts at the global scope whatever the current scope is, since GLSL functions are
    // declared at global level. Positive statuses are folded into `slvSTATUS_OK`.
    int32_t status = slsNAME_SPACE_BindFuncName(compiler, compiler->globalSpace, call);
    if (status < 0) {
        return status;
    }
    return slvSTATUS_OK;
}

int32_t sloCOMPILER_BindSubroutineFuncCall(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call) {
    slsNAME *uniform = NULL;
    // The search status is not needed: `uniform` starts as NULL, and the test below covers a
    // failed lookup. It also refuses names that are not variables of a subroutine type. No message
    // is reported here.
    sloCOMPILER_SearchName(compiler, call->funcSymbol, true, &uniform);
    if (uniform == NULL || uniform->type != slvNAME_VARIABLE || uniform->dataType == NULL ||
        uniform->dataType->subroutineType == NULL ||
        uniform->dataType->subroutineType->dataType == NULL) {
        return slvSTATUS_COMPILE_ERROR;
    }
    uint8_t precision = slvPRECISION_DEFAULT;
    sloCOMPILER_GetDefaultPrecision(compiler, uniform->dataType->elementType, &precision);
    slsDATA_TYPE *resultType = NULL;
    // The call's type is a clone of the subroutine's return type, so setting qualifier and
    // precision for this call leaves the declared type alone.
    int32_t status =
        sloCOMPILER_CloneDataType(compiler, slvSTORAGE_UNIFORM, precision,
                                  uniform->dataType->subroutineType->dataType, &resultType);
    if (status < 0) {
        return status;
    }
    // The call is bound to the uniform variable, not to a function, so code that reads `funcName`
    // must expect a variable here. Both fields are set last, and a failed call node stays
    // unchanged.
    call->funcName = uniform;
    call->exprBase.dataType = resultType;
    return slvSTATUS_OK;
}

int32_t sloCOMPILER_AddExternalDecl(sloCOMPILER *compiler, sloIR_BASE *node) {
    return sloIR_SET_AddMember(compiler, compiler->rootSet, node);
}

/* ---- data types --------------------------------------------------------- */

int32_t sloCOMPILER_CreateDataType(sloCOMPILER *compiler, uint32_t typeToken,
                                   slsNAME_SPACE *fieldSpace, slsDATA_TYPE **out) {
    // The wrappers in this section build into a local pointer and store it in `*out` only on
    // success, so a caller's previous value survives a failure. `out` itself must not be NULL.
    slsDATA_TYPE *type = NULL;
    int32_t status = slsDATA_TYPE_Construct(compiler, typeToken, fieldSpace, &type);
    if (status >= 0) {
        *out = type;
    }
    return status;
}

int32_t sloCOMPILER_CreateArrayDataType(sloCOMPILER *compiler, slsDATA_TYPE *type, int32_t length,
                                        slsDATA_TYPE **out) {
    slsDATA_TYPE *array = NULL;
    int32_t status = slsDATA_TYPE_ConstructArray(compiler, type, length, &array);
    if (status >= 0) {
        *out = array;
    }
    return status;
}

int32_t sloCOMPILER_CreateArraysOfArraysDataType(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                                 uint32_t count, const int32_t *lengths,
                                                 uint32_t flag, slsDATA_TYPE **out) {
    slsDATA_TYPE *array = NULL;
    int32_t status = slsDATA_TYPE_ConstructArraysOfArrays(compiler, type, (int32_t)count, lengths,
                                                          (int32_t)flag, &array);
    if (status >= 0) {
        *out = array;
    }
    return status;
}

int32_t sloCOMPILER_InsertArrayForDataType(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                           int32_t length, slsDATA_TYPE **out) {
    // Adds a single dimension by passing a list of one length. The pointer refers to this
    // function's own parameter and is valid only during the call.
    return sloCOMPILER_CreateArraysOfArraysDataType(compiler, type, 1, &length, 0, out);
}

int32_t sloCOMPILER_CreateElementDataType(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                          slsDATA_TYPE **out) {
    slsDATA_TYPE *element = NULL;
    int32_t status = slsDATA_TYPE_ConstructElement(compiler, type, &element);
    if (status >= 0) {
        *out = element;
    }
    return status;
}

int32_t sloCOMPILER_CloneDataType(sloCOMPILER *compiler, uint32_t qualifier, uint32_t precision,
                                  slsDATA_TYPE *type, slsDATA_TYPE **out) {
    slsDATA_TYPE *clone = NULL;
    // Qualifier and precision are narrowed to 8 bits, so values must fit in 0 to 255; 256 would
    // arrive as 0.
    int32_t status =
        slsDATA_TYPE_Clone(compiler, (uint8_t)qualifier, (uint8_t)precision, type, &clone);
    if (status >= 0) {
        *out = clone;
    }
    return status;
}

/* ---- precision, labels, type names -------------------------------------- */

int32_t sloCOMPILER_GetDefaultPrecision(sloCOMPILER *compiler, uint32_t elementType, uint8_t *out) {
    // Signed and unsigned integers share one default precision, as in GLSL, where a precision
    // statement for int also covers uint.
    if (elementType == slvTYPE_UINT) {
        elementType = slvTYPE_INT;
    }
    // Only the current scope's table is read, with no walk to the parents. Without a compiler or
    // scope, or with an element type out of range, the answer is `slvPRECISION_DEFAULT` and the
    // status is still OK.
    slsNAME_SPACE *space = compiler != NULL ? compiler->currentSpace : NULL;
    *out = (space != NULL && elementType < slvTYPE_TOTAL_COUNT)
               ? space->defaultPrecision[elementType]
               : (uint8_t)slvPRECISION_DEFAULT;
    return slvSTATUS_OK;
}

int32_t sloCOMPILER_SetDefaultPrecision(sloCOMPILER *compiler, uint32_t elementType,
                                        uint32_t precision) {
    slsNAME_SPACE *space = compiler->currentSpace;
    if (space == NULL || elementType >= slvTYPE_TOTAL_COUNT) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    space->defaultPrecision[elementType] = (uint8_t)precision;
    // Keeps the uint slot equal to the int slot. The getter above reads the int slot for both.
    if (elementType == slvTYPE_INT) {
        space->defaultPrecision[slvTYPE_UINT] = (uint8_t)precision;
    }
    return slvSTATUS_OK;
}

uint32_t slNewLabel(sloCOMPILER *compiler) {
    // The counter is raised before it is returned, so a counter at 0 yields label 1 first.
    return ++compiler->labelCount;
}

int32_t sloCOMPILER_PushDataTypeName(sloCOMPILER *compiler, slsDATA_TYPE_NAME *entry) {
    // The caller's entry is linked in, not copied, so it must stay alive until it is popped.
    // Unlike the switch stack, this list must already be initialized.
    slsLIST_InsertFirst(&compiler->dataTypeNameStack, &entry->node);
    return slvSTATUS_OK;
}

int32_t sloCOMPILER_PopDataTypeName(sloCOMPILER *compiler, slsDATA_TYPE_NAME **out) {
    slsDATA_TYPE_NAME *entry = NULL;
    // Popping an empty stack gives NULL with an OK status, so callers must test the pointer. The
    // entry is detached but not freed.
    if (!slsLIST_IsEmpty(&compiler->dataTypeNameStack)) {
        entry = (slsDATA_TYPE_NAME *)compiler->dataTypeNameStack.next;
        slsLIST_Detach(&entry->node);
    }
    if (out != NULL) {
        *out = entry;
    }
    return slvSTATUS_OK;
}

uint32_t slNewTempRegs(sloCOMPILER *compiler, uint32_t count) {
    return qxSHADER_NewTempRegs(compiler->binary, count, 0);
}

int32_t sloCOMPILER_InsertWClipList(sloCOMPILER *compiler, uint32_t key, uint32_t data0,
                                    uint32_t data1) {
    if (compiler->binary == NULL)
        return -1;
    // The list head is passed by address so that the insertion can change it. Without a binary
    // there is no list to extend, and the result is -1.
    return qxSHADER_InsertList(compiler->binary, &compiler->binary->wClipList, key, data0, data1);
}

int32_t sloCOMPILER_InsertWClipForUniformList(sloCOMPILER *compiler, uint32_t key, uint32_t data0,
                                              uint32_t data1) {
    if (compiler->binary == NULL)
        return -1;
    return qxSHADER_InsertList(compiler->binary, &compiler->binary->wClipForUniformList, key, data0,
                               data1);
}

int32_t sloCOMPILER_FindWClipForUniformList(sloCOMPILER *compiler, uint32_t key, uint32_t *out1,
                                            uint32_t *out2) {
    qxSHADER_LIST *entry = NULL;
    int32_t found;
    // Without a binary the key counts as not found, whereas the insert functions treat the same
    // state as an error.
    if (compiler->binary == NULL)
        return 0;
    found = qxSHADER_FindList(compiler->binary, compiler->binary->wClipForUniformList, key, &entry);
    // The outputs are written only when the entry was found, `data[0]` to `out1` and `data[1]` to
    // `out2`. Otherwise they keep their old values, so callers must check the result first.
    if (found == 1) {
        if (out1 != NULL)
            *out1 = entry->data[0];
        if (out2 != NULL)
            *out2 = entry->data[1];
    }
    return found;
}

int32_t sloCOMPILER_GetUniformIndex(sloCOMPILER *compiler, qxUNIFORM *uniform, uint32_t *out) {
    (void)compiler;
    return qxUNIFORM_GetIndex(uniform, out);
}

int32_t sloCOMPILER_GetAttributeIndex(sloCOMPILER *compiler, qxATTRIBUTE *attribute,
                                      uint32_t *out) {
    (void)compiler;
    return qxATTRIBUTE_GetIndex(attribute, out);
}
