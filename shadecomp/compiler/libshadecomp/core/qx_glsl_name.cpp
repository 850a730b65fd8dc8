/*
 * Names and name spaces: construction, lookup, redeclaration checks,
 * overload resolution and symbol-table dumps.
 */
#include <string.h>

#include "qx_glsl_name.h"
#include "qx_glsl_builtins.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_scope.h"

/* Upper bound of the inexact overload candidates kept per name space. */
#define slmMAX_OVERLOAD_CANDIDATES 1024

#define slmFOR_EACH_NAME(space, name)                                                              \
    for (slsNAME *name = (slsNAME *)(space)->names.next; (slsLIST_NODE *)name != &(space)->names;  \
         name = (slsNAME *)name->node.next)

/* ---- index of a name space by symbol ------------------------------------- */

/* Spaces with fewer names are searched along their list. */
#define slmNAME_INDEX_MIN_NAMES 16u
// Slot counts start here and double from then on. The 16th name of a space builds an index of 64
// slots, and the 65th name moves it to 128.
#define slmNAME_INDEX_FIRST_SIZE 64u

// The hash is taken from the symbol's address, not its text, just as the lookups below compare
// symbols by pointer. Two equal spellings match only if they share one string. The slot also
// depends on indexSize, so a chain is valid only for the size it was built with.
static uint32_t _IndexSlot(const slsNAME_SPACE *space, const char *symbol) {
    return slHashPointer(symbol, space->indexSize);
}

/* Appends a name at the end of its slot's chain, which keeps every chain in
 * list order as long as names are appended in list order. */
static void _IndexAppend(slsNAME_SPACE *space, slsNAME *name) {
    // Following the link instead of the name lets an empty slot and the end of a chain be handled
    // by the same store.
    slsNAME **link = &space->index[_IndexSlot(space, name->symbol)];
    while (*link != NULL) {
        link = &(*link)->indexNext;
    }
    // During a rebuild the name may still carry a link from the dropped index, so it has to be
    // cleared before the name becomes the end of its new chain.
    name->indexNext = NULL;
    *link = name;
}

// Names keep their old indexNext values here. That does no harm, because the link is followed only
// while the space has an index, and _IndexAppend resets it for a new one.
static void _IndexDrop(sloCOMPILER *compiler, slsNAME_SPACE *space) {
    sloCOMPILER_Free(compiler, space->index);
    space->index = NULL;
    space->indexSize = 0;
}

/* Builds the index with `size` slots from the list. Without memory the space
 * goes back to list searches, which give the same results. The general
 * built-in space outlives compiles, so its index is only made while its
 * names are loaded (from the general pool). */
static void _IndexRebuild(sloCOMPILER *compiler, slsNAME_SPACE *space, uint32_t size) {
    // Dropping first leaves index NULL and indexSize 0 on both early returns below, which is the
    // state in which _NextNamed walks the list.
    _IndexDrop(compiler, space);
    if (space == compiler->generalBuiltinSpace && !compiler->loadingGeneralBuiltIns) {
        return;
    }
    slsNAME **slots = NULL;
    if (sloCOMPILER_TryAllocate(compiler, sizeof(*slots) * size, (void **)&slots) < 0) {
        return;
    }
    // A zeroed slot is an empty chain; _IndexAppend walks from the slot until it meets NULL.
    memset(slots, 0, sizeof(*slots) * size);
    // Both fields must be set before the loop, since _IndexSlot and _IndexAppend read them from
    // the space.
    space->index = slots;
    space->indexSize = size;
    // Walking the list from front to back is what gives each chain the order of the list, so that
    // indexed and plain searches return the same first match.
    for (slsLIST_NODE *node = space->names.next; node != &space->names; node = node->next) {
        _IndexAppend(space, (slsNAME *)node);
    }
}

/* Links a new name at the end of the space's list and index. */
static void _LinkName(sloCOMPILER *compiler, slsNAME_SPACE *space, slsNAME *name) {
    // The name joins the list before the index is looked at, because a rebuild collects its names
    // from the list.
    slsLIST_InsertLast(&space->names, &name->node);
    space->nameCount++;
    // The index holds at most one name per slot on average: 64 names still fit 64 slots, and the
    // next one takes the branch below.
    if (space->index != NULL && space->nameCount <= space->indexSize) {
        _IndexAppend(space, name);
    } else if (space->index != NULL) {
        // The rebuild already picks up the new name from the list. Appending it here as well would
        // link it into its chain twice.
        _IndexRebuild(compiler, space, space->indexSize * 2u);
    } else if (space->nameCount >= slmNAME_INDEX_MIN_NAMES &&
               (space->indexSize == 0 || space->nameCount >= 2u * space->indexSize)) {
        /* indexSize stays set after a failed build, so that the next attempt
         * waits until the space has doubled. */
        uint32_t size = slmNAME_INDEX_FIRST_SIZE;
        // Finds the first doubling that holds all names: 16 names stay at 64 slots, while 200
        // names go through 128 to 256.
        while (size < space->nameCount) {
            size *= 2u;
        }
        _IndexRebuild(compiler, space, size);
        // For example, a build that fails at 16 names records 64, and the next attempt comes at
        // 128 names instead of with the 17th.
        if (space->index == NULL) {
            space->indexSize = size;
        }
    }
}

// Takes a name out of its index chain and its list without freeing it. The index is handled first,
// while the chain can still be found from the name's symbol, and mySpace keeps pointing to the old
// space.
void slsNAME_SPACE_DetachName(slsNAME *name) {
    slsNAME_SPACE *space = name->mySpace;
    if (space != NULL && space->index != NULL) {
        slsNAME **link = &space->index[_IndexSlot(space, name->symbol)];
        // The walk ends at NULL when the name is not in the chain, in which case the index is left
        // as it is.
        while (*link != NULL && *link != name) {
            link = &(*link)->indexNext;
        }
        if (*link == name) {
            *link = name->indexNext;
        }
    }
    // A node whose next pointer is itself counts as unlinked and must not lower nameCount, which
    // decides when the index is built and grown.
    if (space != NULL && name->node.next != &name->node) {
        space->nameCount--;
    }
    name->indexNext = NULL;
    slsLIST_Detach(&name->node);
}

/* The first name of `space` after `after` (NULL: from the start) whose
 * symbol is `symbol`, in list order; NULL when there is none. */
static slsNAME *_NextNamed(const slsNAME_SPACE *space, const char *symbol, const slsNAME *after) {
    if (space->index != NULL) {
        // A continued search follows the chain from `after` without hashing again, so `after` has
        // to be a name of this space that was found with the same symbol.
        slsNAME *name = after != NULL ? after->indexNext : space->index[_IndexSlot(space, symbol)];
        // Different symbols can share a slot, so the symbol of each chain entry still has to be
        // compared.
        while (name != NULL && name->symbol != symbol) {
            name = name->indexNext;
        }
        return name;
    }
    // Without an index the search resumes at the list node behind `after`. As chains keep list
    // order, a caller sees the same sequence either way.
    const slsLIST_NODE *node = after != NULL ? after->node.next : space->names.next;
    for (; node != &space->names; node = node->next) {
        if (((const slsNAME *)node)->symbol == symbol) {
            return (slsNAME *)node;
        }
    }
    return NULL;
}

/* Every name of `space` whose symbol is `symbol`, in list order; the body
 * must not unlink `name`. */
#define slmFOR_EACH_NAMED(space, symbol, name)                                                     \
    for (slsNAME *name = _NextNamed((space), (symbol), NULL); name != NULL;                        \
         name = _NextNamed((space), (symbol), name))

// The position in this table is the kind value, so the order has to follow the slvNAME_ constants.
static const char *const _NameKindNames[] = {"variable", "parameter", "function",
                                             "struct",   "field",     "block"};

// The kind is unsigned, so one comparison covers every value outside the table and gives "invalid"
// for it.
const char *slGetNameKindName(uint32_t kind) {
    return kind < sizeof(_NameKindNames) / sizeof(_NameKindNames[0]) ? _NameKindNames[kind]
                                                                     : "invalid";
}

// Any shared bit is enough here, and a name whose two extension words are both zero needs no
// extension at all.
static bool _ExtensionEnabled(sloCOMPILER *compiler, const slsNAME_EXTENSION *extension) {
    const uint32_t pair[2] = {extension->extension1, extension->extension2};
    return sloCOMPILER_ExtensionEnabled(compiler, pair);
}

// Functions differ from other names in that a flag can demand all listed extensions instead of any
// one. With the words {0x3, 0} and only bit 0x1 enabled in extension1, the function is visible
// without the flag and hidden with it.
static bool _FunctionVisible(sloCOMPILER *compiler, const slsNAME *function) {
    const uint32_t pair[2] = {function->extension.extension1, function->extension.extension2};
    return sloCOMPILER_ExtensionEnabledCheck(
        compiler, pair, (function->u.funcInfo.funcFlags & slvFUNC_FLAG_EXTENSION_ALL) != 0);
}

/* The register block of a name is a plain pool block until code generation
 * gives it an owner of its own. */
static void _ClearLogicalRegs(sloCOMPILER *compiler, slsNAME *name) {
    if (name->logicalRegs != NULL) {
        sloCOMPILER_Free(compiler, name->logicalRegs);
    }
    name->logicalRegCount = 0;
    name->logicalRegs = NULL;
    name->regData[0] = NULL;
    name->regData[1] = NULL;
}

// Sets up the union member that belongs to the name's kind, so name->type must be set before the
// call. Fields share the variable part. Kinds that are not listed, such as structs, keep the union
// as it is.
static void _InitializeKindPart(slsNAME *name) {
    switch (name->type) {
    case slvNAME_VARIABLE:
    case slvNAME_FIELD:
        memset(&name->u.variableInfo, 0, sizeof(name->u.variableInfo));
        // This is the one variable property that starts as set; the memset above clears the rest.
        name->u.variableInfo.isLoopIndexUnrollable = 1;
        break;
    case slvNAME_PARAMETER:
        name->u.parameterInfo.aliasName = NULL;
        break;
    case slvNAME_FUNCTION:
        memset(&name->u.funcInfo, 0, sizeof(name->u.funcInfo));
        break;
    case slvNAME_BLOCK:
        // The member list needs a real initialisation: a zeroed list head has no links to itself
        // and would not read as an empty circular list.
        slsLIST_Initialize(&name->u.blockInfo.memberList);
        name->u.blockInfo.blockRef = 0;
        name->u.blockInfo.blockFlags = 0;
        break;
    default:
        break;
    }
}

// Builds a name that knows its space but is not yet in it; slsNAME_SPACE_CreateName links it
// afterwards. The symbol is stored as a pointer, so the string has to live as long as the name and
// be the same one that lookups pass in.
int32_t slsNAME_Construct(sloCOMPILER *compiler, slsNAME_SPACE *mySpace, uint32_t lineNo,
                          uint32_t stringNo, uint32_t kind, slsDATA_TYPE *dataType,
                          const char *symbol, uint32_t isBuiltIn, slsNAME_EXTENSION extension,
                          slsNAME **out) {
    if (out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    if (mySpace == NULL || symbol == NULL) {
        *out = NULL;
        return slvSTATUS_INVALID_ARGUMENT;
    }
    slsNAME *name = NULL;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(*name), (void **)&name);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    // Zeroing the whole name also clears the touched-list flag and the register fields, which
    // other functions test before they use them.
    memset(name, 0, sizeof(*name));
    name->mySpace = mySpace;
    name->lineNo = lineNo;
    name->stringNo = stringNo;
    name->type = kind;
    name->dataType = dataType;
    name->symbol = symbol;
    name->isBuiltIn = isBuiltIn;
    name->extension = extension;
    _InitializeKindPart(name);

    // The flag is meant for uniforms declared by a desktop shader: built-ins being loaded, version
    // 1.1 and struct types are left out. Parameters and blocks do not qualify, because the flag
    // lives in the variable part of the union.
    if (dataType != NULL && (kind == slvNAME_VARIABLE || kind == slvNAME_FIELD) &&
        !compiler->loadingBuiltIns && sloCOMPILER_IsOGLVersion(compiler) &&
        !sloCOMPILER_IsOGL11Version(compiler) && dataType->qualifier == slvSTORAGE_UNIFORM &&
        dataType->elementType != slvTYPE_STRUCT) {
        name->u.variableInfo.isDesktopUniform = 1;
    }
    *out = name;
    return slvSTATUS_OK;
}

// Prepares an existing name for another compile by dropping what the last one attached to it. The
// name stays linked in its space and keeps its symbol, type and extension.
int32_t slsNAME_Initialize(sloCOMPILER *compiler, slsNAME *name, int32_t clearFunctionData) {
    name->isCounted = 0;
    name->useAsAttribute = 0;
    name->aliasRoot = NULL;
    switch (name->type) {
    case slvNAME_VARIABLE:
    case slvNAME_FIELD:
    case slvNAME_PARAMETER:
    case slvNAME_BLOCK:
        _InitializeKindPart(name);
        break;
    case slvNAME_FUNCTION: {
        slsNAME_FUNCTION_INFO *info = &name->u.funcInfo;
        // These fields describe the function itself, such as its local space with the parameters
        // and its callbacks. A caller that wants to keep the declaration usable passes 0, and only
        // the per-compile pointers below are cleared.
        if (clearFunctionData) {
            info->localSpace = NULL;
            info->intrinsicKind = 0;
            info->funcFlags = 0;
            info->libraryName = NULL;
            info->checkFunc = NULL;
            info->evaluateFunc = NULL;
            info->genCodeFunc = NULL;
        }
        info->funcBody = NULL;
        info->subroutineFunctions = NULL;
        info->subroutineTypes = NULL;
        info->funcObject = NULL;
        info->subroutineData = NULL;
        info->genData = NULL;
        break;
    }
    default:
        break;
    }
    (void)compiler;
    /* The register array is the previous compile's pool block: drop the
     * pointer, never free it here. */
    name->logicalRegCount = 0;
    // This is the difference from slsNAME_Destory, which goes through _ClearLogicalRegs and frees
    // the block.
    name->logicalRegs = NULL;
    name->regData[0] = NULL;
    name->regData[1] = NULL;
    return slvSTATUS_OK;
}

// Frees the name but does not unlink it. A name that is in a space has to be detached first, as
// slsNAME_SPACE_Destory does, or the list would keep a pointer to freed memory.
int32_t slsNAME_Destory(sloCOMPILER *compiler, slsNAME *name) {
    if (name == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    _ClearLogicalRegs(compiler, name);
    return sloCOMPILER_Free(compiler, name);
}

// Links function and body in both directions. A NULL body clears the function's side only.
int32_t sloNAME_BindFuncBody(sloCOMPILER *compiler, slsNAME *funcName, sloIR_SET *body) {
    (void)compiler;
    funcName->u.funcInfo.funcBody = body;
    if (body != NULL) {
        body->funcName = funcName;
    }
    return slvSTATUS_OK;
}

/* First name of a function's local space, or NULL when there is none. */
static slsNAME *_FirstLocalName(const slsNAME *function) {
    slsNAME_SPACE *space = function->u.funcInfo.localSpace;
    if (space == NULL || slsLIST_IsEmpty(&space->names)) {
        return NULL;
    }
    return (slsNAME *)space->names.next;
}

/* Next name of the same local space, or NULL at its end. */
static slsNAME *_NextLocalName(const slsNAME *function, const slsNAME *name) {
    slsNAME_SPACE *space = function->u.funcInfo.localSpace;
    if ((slsLIST_NODE *)name->node.next == &space->names) {
        return NULL;
    }
    return (slsNAME *)name->node.next;
}

// Parameters have to be the leading run of the local space. If the first local name is of another
// kind, the function counts as having no parameters.
static slsNAME *_FirstParam(const slsNAME *function) {
    slsNAME *name = _FirstLocalName(function);
    return (name != NULL && name->type == slvNAME_PARAMETER) ? name : NULL;
}

// The first name that is not a parameter ends the walk. With a local space of parameter a,
// parameter b and variable t, the walk yields a and b and stops at t, so the parameter count is 2.
static slsNAME *_NextParam(const slsNAME *function, const slsNAME *param) {
    slsNAME *name = _NextLocalName(function, param);
    return (name != NULL && name->type == slvNAME_PARAMETER) ? name : NULL;
}

int32_t sloNAME_GetParamCount(sloCOMPILER *compiler, slsNAME *funcName, uint32_t *count) {
    (void)compiler;
    uint32_t n = 0;
    for (slsNAME *param = _FirstParam(funcName); param != NULL;
         param = _NextParam(funcName, param)) {
        n++;
    }
    *count = n;
    return slvSTATUS_OK;
}

// Pairs the parameters of the two functions by position and stops when the shorter list ends, so
// the caller should already have matched the two signatures.
int32_t slsNAME_BindAliasParamNames(sloCOMPILER *compiler, slsNAME *definition,
                                    slsNAME *declaration) {
    (void)compiler;
    slsNAME *a = _FirstParam(definition);
    slsNAME *b = _FirstParam(declaration);
    while (a != NULL && b != NULL) {
        a->u.parameterInfo.aliasName = b;
        b->symbol = a->symbol;
        a = _NextParam(definition, a);
        b = _NextParam(declaration, b);
    }
    return slvSTATUS_OK;
}

// Follows aliasRoot to the name that has none, which may be the name itself. The links must not
// form a cycle, or the loop would not end.
slsNAME *slsNAME_FindAliasRootName(slsNAME *name) {
    if (name == NULL) {
        return NULL;
    }
    while (name->aliasRoot != NULL) {
        name = name->aliasRoot;
    }
    return name;
}

// Does nothing unless IR dumps are switched on. Pointers are printed through a cast to unsigned,
// so a 64-bit build shows only their low 32 bits.
int32_t slsNAME_Dump(sloCOMPILER *compiler, slsNAME *name) {
    if ((compiler->dumpFlags & slvDUMP_IR) == 0) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "name \"%s\"", name->symbol);
    sloCOMPILER_IncrDumpOffset(compiler);
    sloCOMPILER_Dump(
        compiler, slvDUMP_IR, "namespace=\"%s\" line=%d string=%d type=%s isBuiltIn=%s",
        (name->mySpace != NULL && name->mySpace->spaceName != NULL) ? name->mySpace->spaceName : "",
        name->lineNo, name->stringNo, slGetNameKindName(name->type),
        name->isBuiltIn ? "true" : "false");
    switch (name->type) {
    case slvNAME_FUNCTION: {
        slsNAME_SPACE *local = name->u.funcInfo.localSpace;
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "localSpace=\"%s\" funcBody=0x%x",
                         (local != NULL && local->spaceName != NULL) ? local->spaceName : "",
                         (unsigned)(uintptr_t)name->u.funcInfo.funcBody);
        break;
    }
    case slvNAME_PARAMETER:
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "aliasName=0x%x",
                         (unsigned)(uintptr_t)name->u.parameterInfo.aliasName);
        break;
    case slvNAME_VARIABLE:
        sloCOMPILER_Dump(
            compiler, slvDUMP_IR,
            "constant=0x%x interfaceBlock=0x%x lodMinMax=0x%x levelBaseSize=0x%x isLocal=%d "
            "isReferenced=%d",
            (unsigned)(uintptr_t)name->u.variableInfo.constant,
            (unsigned)(uintptr_t)name->u.variableInfo.interfaceBlock,
            name->u.variableInfo.lodMinMax, name->u.variableInfo.levelBaseSize,
            name->u.variableInfo.isLocal, name->u.variableInfo.isReferenced);
        break;
    default:
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "</>");
        break;
    }
    if (name->dataType != NULL) {
        slsDATA_TYPE_Dump(compiler, name->dataType);
    } else {
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "DataType=NULL");
    }
    // Undoes the indent made after the heading. The switch and the type part have no early return,
    // so the two calls stay balanced.
    sloCOMPILER_DecrDumpOffset(compiler);
    return slvSTATUS_OK;
}

// Creates an empty space and, with a parent, hangs it at the end of the parent's children. That
// makes the parent the owner: destroying it destroys this space too. The name pointer is kept, so
// the string must outlive the space.
int32_t slsNAME_SPACE_Construct(sloCOMPILER *compiler, const char *spaceName, slsNAME_SPACE *parent,
                                uint32_t kind, slsNAME_SPACE **out) {
    if (out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    slsNAME_SPACE *space = NULL;
    int32_t status = sloCOMPILER_Allocate(compiler, sizeof(*space), (void **)&space);
    if (status < 0) {
        *out = NULL;
        return status;
    }
    memset(space, 0, sizeof(*space));
    space->parent = parent;
    space->spaceKind = kind;
    space->spaceName = spaceName;
    slsLIST_Initialize(&space->names);
    slsLIST_Initialize(&space->subSpaces);
    // A root space never joins a list of children, yet slsNAME_SPACE_Destory detaches this node in
    // every case, so it has to be valid from the start.
    slsLIST_Initialize(&space->node);
    if (parent != NULL) {
        slsLIST_InsertLast(&parent->subSpaces, &space->node);
        // The default precisions are copied once, at creation. A later change in the parent does
        // not reach a space that already exists.
        memcpy(space->defaultPrecision, parent->defaultPrecision, sizeof(space->defaultPrecision));
    }
    *out = space;
    return slvSTATUS_OK;
}

// Frees the space with its names and, by recursion, all of its child spaces. Pointers to any of
// them are invalid afterwards.
int32_t slsNAME_SPACE_Destory(sloCOMPILER *compiler, slsNAME_SPACE *space) {
    if (space == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    // The index goes first, so no chain refers to names while they are being freed, and the names
    // can be detached from the list alone.
    _IndexDrop(compiler, space);
    while (!slsLIST_IsEmpty(&space->names)) {
        slsNAME *name = (slsNAME *)space->names.next;
        slsLIST_Detach(&name->node);
        slsNAME_Destory(compiler, name);
    }
    space->nameCount = 0;
    while (!slsLIST_IsEmpty(&space->subSpaces)) {
        slsNAME_SPACE *child = (slsNAME_SPACE *)space->subSpaces.next;
        // Detaching the child before the recursive call moves the loop on to the next one; the
        // child's own detach at its end then has nothing left to unlink.
        slsLIST_Detach(&child->node);
        slsNAME_SPACE_Destory(compiler, child);
    }
    /* A space destroyed on its own leaves its parent's list of children, so
     * a parent that outlives it (the general built-in space across compiles)
     * never walks a freed child. */
    slsLIST_Detach(&space->node);
    return sloCOMPILER_Free(compiler, space);
}

int32_t slsNAME_SPACE_SetSpaceName(slsNAME_SPACE *space, const char *spaceName) {
    space->spaceName = spaceName;
    return slvSTATUS_OK;
}

static const char *_SpaceName(const slsNAME_SPACE *space) {
    return (space != NULL && space->spaceName != NULL) ? space->spaceName : "";
}

// Prints the names of the space first and then each child space in full, so nested scopes appear
// between the start and end lines of their parent.
int32_t slsNAME_SPACE_Dump(sloCOMPILER *compiler, slsNAME_SPACE *space) {
    if ((compiler->dumpFlags & slvDUMP_IR) == 0 || space == NULL) {
        return slvSTATUS_OK;
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "--------------NAME_SPACE %s parent=%s-----------",
                     _SpaceName(space), _SpaceName(space->parent));
    slmFOR_EACH_NAME(space, name) {
        slsNAME_Dump(compiler, name);
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "%s", "");
    }
    for (slsLIST_NODE *node = space->subSpaces.next; node != &space->subSpaces; node = node->next) {
        slsNAME_SPACE_Dump(compiler, (slsNAME_SPACE *)node);
    }
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "--------------NAME_SPACE %s parent=%s end-----------",
                     _SpaceName(space), _SpaceName(space->parent));
    sloCOMPILER_Dump(compiler, slvDUMP_IR, "%s", "");
    return slvSTATUS_OK;
}

// Collects the general built-in functions that a compile has used in a list threaded through the
// names, newest first. Names of other spaces, and functions met while the built-ins are still
// loading, are ignored.
void sloCOMPILER_NoteGeneralFunction(sloCOMPILER *compiler, slsNAME *name) {
    if (compiler == NULL || name == NULL || name->type != slvNAME_FUNCTION || name->onTouchedList ||
        compiler->loadingGeneralBuiltIns || name->mySpace != compiler->generalBuiltinSpace) {
        return;
    }
    // The flag keeps a function from being added twice. Adding the current head again would make
    // its touchedNext point to itself and turn the list into a loop.
    name->onTouchedList = 1;
    name->touchedNext = compiler->touchedGeneralFunctions;
    compiler->touchedGeneralFunctions = name;
}

/* A cached compiler's general built-in functions of a name load when a
 * lookup first reaches the general built-in space with the name. */
static int32_t _LoadGeneralFunctions(sloCOMPILER *compiler, const slsNAME_SPACE *space,
                                     const char *symbol) {
    if (space != compiler->generalBuiltinSpace || compiler->loadingGeneralBuiltIns) {
        return slvSTATUS_OK;
    }
    return slLoadBuiltInFunctionFamily(compiler, symbol);
}

// Returns the first visible match in list order, going outwards through the parents if asked, so
// an inner name hides an outer one. A miss gives slvSTATUS_NOT_FOUND with *out NULL, while a
// failed load of built-ins gives its own status.
int32_t slsNAME_SPACE_Search(sloCOMPILER *compiler, slsNAME_SPACE *space, const char *symbol,
                             sltNAME_FILTER filter, void *filterArgument, int32_t searchParents,
                             int32_t byLibraryName, slsNAME **out) {
    for (; space != NULL; space = space->parent) {
        if (byLibraryName) {
            // The index is keyed by symbol and cannot help with library names, so the whole list
            // is walked. The library name is compared by pointer, and the filter is not consulted
            // on this path.
            slmFOR_EACH_NAME(space, name) {
                if (name->type == slvNAME_FUNCTION && name->u.funcInfo.libraryName == symbol &&
                    _ExtensionEnabled(compiler, &name->extension)) {
                    sloCOMPILER_NoteGeneralFunction(compiler, name);
                    *out = name;
                    return slvSTATUS_OK;
                }
            }
        } else {
            int32_t status = _LoadGeneralFunctions(compiler, space, symbol);
            if (status < 0) {
                *out = NULL;
                return status;
            }
            // The filter is asked only about names whose extension is enabled. A name it rejects
            // does not end the search; later names with the same symbol and then the parents still
            // get their turn.
            slmFOR_EACH_NAMED(space, symbol, name) {
                if (_ExtensionEnabled(compiler, &name->extension) &&
                    (filter == NULL || filter(name, filterArgument))) {
                    sloCOMPILER_NoteGeneralFunction(compiler, name);
                    *out = name;
                    return slvSTATUS_OK;
                }
            }
        }
        if (!searchParents) {
            break;
        }
        // Library names are matched in the starting space only; from the first parent on, the
        // search goes by symbol.
        byLibraryName = 0;
    }
    *out = NULL;
    return slvSTATUS_NOT_FOUND;
}

// Has the shape of a search filter: the argument is the wanted data type, and a name passes if its
// type has the same storage qualifier. A missing type on either side rejects the name.
int32_t slsNAME_SPACE_CheckBlockNameForTheSameInterface(slsNAME *name, void *type) {
    const slsDATA_TYPE *wanted = (const slsDATA_TYPE *)type;
    return name->dataType != NULL && wanted != NULL &&
           name->dataType->qualifier == wanted->qualifier;
}

// Looks in the given space only, never in its parents. The key must equal the whole extension1
// word, and whether that extension is enabled plays no part.
int32_t slsNAME_SPACE_SearchBuiltinVariable(sloCOMPILER *compiler, slsNAME_SPACE *space,
                                            const char *symbol, uint32_t key, slsNAME **out) {
    (void)compiler;
    if (space != NULL) {
        slmFOR_EACH_NAMED(space, symbol, name) {
            if (name->extension.extension1 == key) {
                *out = name;
                return slvSTATUS_OK;
            }
        }
    }
    *out = NULL;
    return slvSTATUS_NOT_FOUND;
}

// Hands back the error status so that a check can report and leave in one return statement.
static int32_t _ReportRedefined(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                const char *symbol) {
    sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR, "redefined identifier: '%s'",
                       symbol);
    return slvSTATUS_COMPILE_ERROR;
}

// Checks a declaration, creates the name and links it into the space. Callers should read *out
// only after a success status, since the reported errors return before it is written.
int32_t slsNAME_SPACE_CreateName(sloCOMPILER *compiler, slsNAME_SPACE *space, uint32_t lineNo,
                                 uint32_t stringNo, uint32_t kind, slsDATA_TYPE *dataType,
                                 const char *symbol, uint32_t isBuiltIn,
                                 slsNAME_EXTENSION extension, int32_t checkExisting,
                                 slsNAME **out) {
    if (space == NULL || symbol == NULL) {
        if (out != NULL) {
            *out = NULL;
        }
        return slvSTATUS_INVALID_ARGUMENT;
    }
    // Functions are exempt because their data type is the return type, which may be void. An
    // unnamed parameter gets its own message, as there is no identifier to print.
    if (kind != slvNAME_FUNCTION && dataType != NULL && dataType->elementType == slvTYPE_VOID) {
        if (kind == slvNAME_PARAMETER && symbol[0] == '\0') {
            sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                               "the parameter declaration can not use the void type");
        } else {
            sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                               "\"%s\" can not use the void type", symbol);
        }
        return slvSTATUS_COMPILE_ERROR;
    }

    // Unnamed entries, such as parameters without an identifier, share the empty symbol and must
    // not be taken for redefinitions of each other. Only this space is checked, so a declaration
    // may hide a name of an outer space.
    if (checkExisting && symbol[0] != '\0') {
        if (kind == slvNAME_FUNCTION) {
            // Functions of one name may coexist as overloads, so only a visible name of another
            // kind is a conflict. The first visible name decides; signatures are compared later by
            // slsNAME_SPACE_CheckNewFuncName.
            slmFOR_EACH_NAMED(space, symbol, other) {
                if (_ExtensionEnabled(compiler, &other->extension)) {
                    if (other->type != slvNAME_FUNCTION) {
                        return _ReportRedefined(compiler, lineNo, stringNo, symbol);
                    }
                    break;
                }
            }
        } else if (isBuiltIn) {
            slmFOR_EACH_NAMED(space, symbol, other) {
                // Built-ins of one name may exist once per extension1 value, so the words are
                // compared directly instead of asking which extensions are enabled.
                if (other->extension.extension1 == extension.extension1) {
                    // In the two tessellation stages a repeated gl_Position or gl_PointSize yields
                    // the existing name as a success. No second name is made, and the data type
                    // passed in is not used.
                    if ((compiler->shaderType == slmSHADER_TESS_CONTROL ||
                         compiler->shaderType == slmSHADER_TESS_EVAL) &&
                        (strcmp(symbol, "gl_Position") == 0 ||
                         strcmp(symbol, "gl_PointSize") == 0)) {
                        if (out != NULL) {
                            *out = other;
                        }
                        return slvSTATUS_OK;
                    }
                    return _ReportRedefined(compiler, lineNo, stringNo, symbol);
                }
            }
        } else {
            slmFOR_EACH_NAMED(space, symbol, other) {
                if (_ExtensionEnabled(compiler, &other->extension)) {
                    return _ReportRedefined(compiler, lineNo, stringNo, symbol);
                }
            }
        }
    }

    slsNAME *name = NULL;
    int32_t status = slsNAME_Construct(compiler, space, lineNo, stringNo, kind, dataType, symbol,
                                       isBuiltIn, extension, &name);
    if (status < 0) {
        if (out != NULL) {
            *out = NULL;
        }
        return status;
    }
    // Linking comes after construction has succeeded, so a failed allocation leaves the space as
    // it was.
    _LinkName(compiler, space, name);
    if (out != NULL) {
        *out = name;
    }

    // Records that an input or output has been declared, in the default layout of its direction.
    // This happens after linking, so rejected declarations do not set the flags.
    if (dataType != NULL) {
        switch (dataType->qualifier) {
        case slvSTORAGE_ATTRIBUTE:
        case slvSTORAGE_VARYING_IN:
            compiler->defaultInLayout.variableDeclared = 1;
            break;
        case slvSTORAGE_VARYING_OUT:
        case slvSTORAGE_FRAGMENT_OUT:
            compiler->defaultOutLayout.variableDeclared = 1;
            break;
        default:
            break;
        }
    }
    return slvSTATUS_OK;
}

/* Same element kind, sizes, outer length, dimension count, struct identity
 * and, for arrays of arrays, every length. */
static int _SameType(const slsDATA_TYPE *a, const slsDATA_TYPE *b) {
    return slsDATA_TYPE_IsEqual(a, b);
}

/* 1 when both functions have the same symbol and parameter types; a
 * differing parameter storage qualifier only clears *sameQualifiers. */
static int _IsSameFuncName(const slsNAME *a, const slsNAME *b, int *sameQualifiers) {
    if (a->symbol != b->symbol) {
        return 0;
    }
    if (sameQualifiers != NULL) {
        *sameQualifiers = 1;
    }
    slsNAME *pa = _FirstParam(a);
    slsNAME *pb = _FirstParam(b);
    while (pa != NULL && pb != NULL) {
        // A parameter without a data type matches nothing, not even another one without a type.
        if (pa->dataType == NULL || pb->dataType == NULL ||
            !_SameType(pa->dataType, pb->dataType)) {
            return 0;
        }
        if (pa->dataType->qualifier != pb->dataType->qualifier && sameQualifiers != NULL) {
            *sameQualifiers = 0;
        }
        pa = _NextParam(a, pa);
        pb = _NextParam(b, pb);
    }
    return pa == NULL && pb == NULL;
}

// Two missing return types count as equal, while one missing type differs from any present one.
static int _SameReturnType(const slsDATA_TYPE *a, const slsDATA_TYPE *b) {
    if (a == NULL || b == NULL) {
        return a == b;
    }
    return _SameType(a, b);
}

// Compares a new function with the names of the same symbol in this space; parents are not
// visited. The function may already be linked and is then skipped. On success *firstDeclaration
// receives the earliest match in list order: for a prototype followed by its definition, that is
// the prototype.
int32_t slsNAME_SPACE_CheckNewFuncName(sloCOMPILER *compiler, slsNAME_SPACE *space,
                                       slsNAME *funcName, slsNAME **firstDeclaration) {
    slsNAME *first = NULL;
    if (strcmp(funcName->symbol, "main") == 0) {
        if (funcName->dataType == NULL || funcName->dataType->elementType != slvTYPE_VOID) {
            sloCOMPILER_Report(compiler, funcName->lineNo, funcName->stringNo, slvREPORT_ERROR,
                               "The return type of the function 'main' must be 'void'");
            return slvSTATUS_COMPILE_ERROR;
        }
        uint32_t count = 0;
        sloNAME_GetParamCount(compiler, funcName, &count);
        if (count != 0) {
            sloCOMPILER_Report(compiler, funcName->lineNo, funcName->stringNo, slvREPORT_ERROR,
                               "The function 'main' must have no parameters");
            return slvSTATUS_COMPILE_ERROR;
        }
        if (firstDeclaration != NULL) {
            *firstDeclaration = funcName;
        }
        return slvSTATUS_OK;
    }

    bool varno = sloCOMPILER_IsVarnoVersion(compiler);
    bool desktop = sloCOMPILER_GetClientApiVersion(compiler) == slmCLIENT_API_DESKTOP_GL;
    int32_t status = _LoadGeneralFunctions(compiler, space, funcName->symbol);
    if (status < 0) {
        return status;
    }
    slmFOR_EACH_NAMED(space, funcName->symbol, other) {
        if (other == funcName) {
            // Keeps an earlier match if there is one. When the function meets only itself, it
            // becomes its own first declaration.
            if (first == NULL) {
                first = funcName;
            }
            continue;
        }
        if (other->type != slvNAME_FUNCTION) {
            continue;
        }
        if (other->isBuiltIn) {
            // A built-in whose extensions are not enabled does not exist for this shader, so its
            // name is free to use.
            if (!_FunctionVisible(compiler, other)) {
                continue;
            }
            // Under this combination the name alone is enough for the error, whatever the
            // parameters are. Otherwise a built-in may be overloaded, and only an identical
            // parameter list is refused below.
            if (varno && !desktop) {
                sloCOMPILER_Report(
                    compiler, funcName->lineNo, funcName->stringNo, slvREPORT_ERROR,
                    "Disallow both overloading and redefining built-in functions: '%s'.",
                    funcName->symbol);
                return slvSTATUS_COMPILE_ERROR;
            }
            if (_IsSameFuncName(other, funcName, NULL)) {
                sloCOMPILER_Report(compiler, funcName->lineNo, funcName->stringNo, slvREPORT_ERROR,
                                   "Redefining function: : '%s' is disallowed.", funcName->symbol);
                return slvSTATUS_COMPILE_ERROR;
            }
            continue;
        }
        int sameQualifiers = 1;
        // Different parameter types make this an overload, which needs no further agreement
        // between the two functions.
        if (!_IsSameFuncName(other, funcName, &sameQualifiers)) {
            continue;
        }
        bool otherDefined = (other->u.funcInfo.funcFlags & slvFUNC_FLAG_DEFINED) != 0;
        bool newDefined = (funcName->u.funcInfo.funcFlags & slvFUNC_FLAG_DEFINED) != 0;
        // From here on both functions have the same signature. Two bodies are refused first, then
        // a differing return type, then differing parameter qualifiers, so a declaration with
        // several faults reports the first of these.
        if (otherDefined && newDefined) {
            sloCOMPILER_Report(compiler, funcName->lineNo, funcName->stringNo, slvREPORT_ERROR,
                               "Function: '%s' redefined.", funcName->symbol);
            return slvSTATUS_COMPILE_ERROR;
        }
        if (!_SameReturnType(other->dataType, funcName->dataType)) {
            sloCOMPILER_Report(compiler, funcName->lineNo, funcName->stringNo, slvREPORT_ERROR,
                               "the inconsistent return type of function: '%s'", funcName->symbol);
            return slvSTATUS_COMPILE_ERROR;
        }
        if (!sameQualifiers) {
            sloCOMPILER_Report(compiler, funcName->lineNo, funcName->stringNo, slvREPORT_ERROR,
                               "the function: '%s' has different parameter qualifier(s)",
                               funcName->symbol);
            return slvSTATUS_COMPILE_ERROR;
        }
        // A prototype and a definition may pair up in either order. Two prototypes without a body
        // pass only if the version test succeeds; with the fallback queries that means a major
        // version above 2 or the desktop family, so an ES shader of major version 1 gets the error
        // below.
        if (otherDefined || newDefined || varno) {
            if (first == NULL) {
                first = other;
            }
            continue;
        }
        sloCOMPILER_Report(compiler, funcName->lineNo, funcName->stringNo, slvREPORT_ERROR,
                           "the function: '%s' repeated definition.", funcName->symbol);
        return slvSTATUS_COMPILE_ERROR;
    }
    if (firstDeclaration != NULL) {
        *firstDeclaration = first;
    }
    return slvSTATUS_OK;
}

/* Sampler type tokens that a generic-sampler parameter token accepts. */
static const uint16_t _GenSamplerTokens[] = {
    T_SAMPLER2D,
    T_SAMPLERCUBE,
    T_SAMPLERCUBEARRAY,
    T_SAMPLERCUBESHADOW,
    T_SAMPLERCUBEARRAYSHADOW,
    T_SAMPLER2DSHADOW,
    T_SAMPLER3D,
    T_SAMPLER1DARRAY,
    T_SAMPLER2DARRAY,
    T_SAMPLER1DARRAYSHADOW,
    T_SAMPLER2DARRAYSHADOW,
    T_SAMPLEREXTERNALOES,
    T_SAMPLER2DMS,
    T_SAMPLER2DMSARRAY,
    T_SAMPLERBUFFER,
};
// Accepted for T_SPARE_TYPE2. The list is searched from front to back, so its order has no effect
// on the result.
static const uint16_t _GenISamplerTokens[] = {
    T_ISAMPLER2D,      T_ISAMPLERCUBE, T_ISAMPLERCUBEARRAY, T_ISAMPLER3D,
    T_ISAMPLER2DARRAY, T_ISAMPLER2DMS, T_ISAMPLER2DMSARRAY, T_ISAMPLERBUFFER,
};
// Accepted for T_SPARE_TYPE3.
static const uint16_t _GenUSamplerTokens[] = {
    T_USAMPLER2D,      T_USAMPLERCUBE, T_USAMPLERCUBEARRAY, T_USAMPLER3D,
    T_USAMPLER2DARRAY, T_USAMPLER2DMS, T_USAMPLER2DMSARRAY, T_USAMPLERBUFFER,
};

/* Element kinds that a generic-sampler parameter kind stands for. */
static const uint8_t _GenSamplerKinds[] = {
    slvTYPE_SAMPLER2D,
    slvTYPE_SAMPLERCUBE,
    slvTYPE_SAMPLER3D,
    slvTYPE_SAMPLER1DARRAY,
    slvTYPE_SAMPLER2DARRAY,
    slvTYPE_SAMPLERBUFFER,
    slvTYPE_SAMPLER1DARRAYSHADOW,
    slvTYPE_SAMPLER2DARRAYSHADOW,
    slvTYPE_SAMPLER2DSHADOW,
    slvTYPE_SAMPLERCUBEARRAY,
    slvTYPE_SAMPLER2DMS,
    slvTYPE_SAMPLER2DMSARRAY,
    slvTYPE_SAMPLER1D,
    slvTYPE_SAMPLER2DRECT,
};
// Accepted for slvTYPE_GEN_ISAMPLER. Entries are 8 bits wide, so a kind has to fit in that range
// to be listed.
static const uint8_t _GenISamplerKinds[] = {
    slvTYPE_ISAMPLER2D,     slvTYPE_ISAMPLERCUBE,      slvTYPE_ISAMPLERCUBEARRAY,
    slvTYPE_ISAMPLER3D,     slvTYPE_ISAMPLER2DARRAY,   slvTYPE_ISAMPLERBUFFER,
    slvTYPE_ISAMPLER2DMS,   slvTYPE_ISAMPLER2DMSARRAY, slvTYPE_ISAMPLER1D,
    slvTYPE_ISAMPLER2DRECT, slvTYPE_ISAMPLER1DARRAY,
};
// Accepted for slvTYPE_GEN_USAMPLER.
static const uint8_t _GenUSamplerKinds[] = {
    slvTYPE_USAMPLER2D,     slvTYPE_USAMPLERCUBE,      slvTYPE_USAMPLERCUBEARRAY,
    slvTYPE_USAMPLER3D,     slvTYPE_USAMPLER2DARRAY,   slvTYPE_USAMPLERBUFFER,
    slvTYPE_USAMPLER2DMS,   slvTYPE_USAMPLER2DMSARRAY, slvTYPE_USAMPLER1D,
    slvTYPE_USAMPLER2DRECT, slvTYPE_USAMPLER1DARRAY,
};

static int _InTokenList(const uint16_t *list, size_t count, uint32_t token) {
    for (size_t i = 0; i < count; i++) {
        if (list[i] == token) {
            return 1;
        }
    }
    return 0;
}

static int _InKindList(const uint8_t *list, size_t count, uint32_t kind) {
    for (size_t i = 0; i < count; i++) {
        if (list[i] == kind) {
            return 1;
        }
    }
    return 0;
}

// Expands to two arguments, the list and its length. It works on real arrays only; for a pointer
// the sizeof division would give a wrong count.
#define slmLIST_ARGS(a) (a), (sizeof(a) / sizeof((a)[0]))

// Ordinary parameter tokens give 0, which sends the operand on to the normal type comparison in
// _MatchFunction.
static int _GenericSamplerTokenAccepts(uint32_t paramToken, uint32_t operandToken) {
    switch (paramToken) {
    case T_SPARE_TYPE1:
        return _InTokenList(slmLIST_ARGS(_GenSamplerTokens), operandToken);
    case T_SPARE_TYPE2:
        return _InTokenList(slmLIST_ARGS(_GenISamplerTokens), operandToken);
    case T_SPARE_TYPE3:
        return _InTokenList(slmLIST_ARGS(_GenUSamplerTokens), operandToken);
    default:
        return 0;
    }
}

// Works like the token test but on element kinds. Its effect on the match differs: an operand
// accepted here counts as exact, one accepted by token counts as inexact.
static int _GenericSamplerKindAccepts(uint32_t paramKind, uint32_t operandKind) {
    switch (paramKind) {
    case slvTYPE_GEN_SAMPLER:
        return _InKindList(slmLIST_ARGS(_GenSamplerKinds), operandKind);
    case slvTYPE_GEN_ISAMPLER:
        return _InKindList(slmLIST_ARGS(_GenISamplerKinds), operandKind);
    case slvTYPE_GEN_USAMPLER:
        return _InKindList(slmLIST_ARGS(_GenUSamplerKinds), operandKind);
    default:
        return 0;
    }
}

/* Image formats that need no memory-qualifier agreement: r32f, r32i, r32ui. */
static int _ImageFormatExempt(int32_t format) {
    return format == 3 || format == 9 || format == 13;
}

/* The implicit-conversion extension condition {ES bits, desktop bits}. */
static const uint32_t _ImplicitConversionExtension[2] = {0x400000u, 0u};

/* Matches one function against the call's operands. Returns the number of
 * inexact operands (0 exact), or -1 when the function does not match. */
static int32_t _MatchFunction(sloCOMPILER *compiler, slsNAME *function, sloIR_EXPR **operands,
                              uint32_t operandCount) {
    uint16_t flags = function->u.funcInfo.funcFlags;
    bool generic = (flags & slvFUNC_FLAG_GENERIC_SAMPLER) != 0;
    uint32_t paramCount = 0;
    sloNAME_GetParamCount(compiler, function, &paramCount);
    if (operandCount == 0 && paramCount == 0) {
        return 0;
    }
    // A generic-sampler function may be called with more operands than it has parameters. With 2
    // parameters and 3 operands, the third is never compared and stays counted as inexact.
    if (operandCount != paramCount && !generic) {
        return -1;
    }
    // Starts with every operand counted as inexact and takes one off per exact match. Three
    // operands of which two match exactly and one is converted give 3 - 2 = 1.
    int32_t inexact = (int32_t)operandCount;
    slsNAME *param = _FirstParam(function);
    uint32_t i = 0;
    for (; param != NULL && i < operandCount; param = _NextParam(function, param), i++) {
        sloIR_EXPR *operand = operands[i];
        slsDATA_TYPE *paramType = param->dataType;
        slsDATA_TYPE *operandType = operand->dataType;
        if (paramType == NULL || operandType == NULL) {
            return -1;
        }
        if (generic && _GenericSamplerTokenAccepts(paramType->type, operandType->type)) {
            continue;
        }
        operand->toBeDataType = operandType;
        const slsDATA_TYPE *compared = paramType;
        if (_GenericSamplerKindAccepts(paramType->elementType, operandType->elementType)) {
            // Comparing the operand's type with itself makes the equality test below succeed, so a
            // generic kind is an exact match.
            compared = operandType;
        }
        if (slsDATA_TYPE_IsEqual(compared, operandType)) {
            inexact--;
        } else {
            if (paramType->elementType == slvTYPE_DOUBLE &&
                operandType->elementType == slvTYPE_FLOAT &&
                sloIR_OBJECT_GetType(&operand->base) == slvIR_CONSTANT) {
                operandType->elementType = slvTYPE_DOUBLE;
            }
            // Without implicit conversions a single unequal operand rules the function out, so
            // only exact overloads remain.
            if (!sloCOMPILER_ExtensionEnabled(compiler, _ImplicitConversionExtension)) {
                return -1;
            }
            /* An out argument takes the parameter's value when the call
             * returns: the parameter's type must convert to the argument's
             * (the call writes it back through the conversion). An inout
             * one would need the conversion both ways, which no two
             * distinct types have. */
            if (paramType->qualifier == slvSTORAGE_OUT) {
                if (!slConvertsImplicitly(compiler, paramType, operandType)) {
                    return -1;
                }
                // The operand stays counted as inexact, and its toBeDataType remains its own type
                // because nothing is converted on the way in.
                continue;
            }
            if (paramType->qualifier == slvSTORAGE_INOUT) {
                return -1;
            }
            int32_t status =
                slMakeImplicitConversionForOperand(compiler, &operand->base, paramType);
            // The conversion must arrive at exactly the parameter's type; a successful status
            // alone is not accepted.
            if (status < 0 || operand->toBeDataType == NULL ||
                !slsDATA_TYPE_IsEqual(operand->toBeDataType, paramType)) {
                return -1;
            }
        }
        // An image limited to reading cannot go to a write-only parameter, nor one limited to
        // writing to a read-only parameter. The test applies even if the types are equal, as
        // memory access is looked at separately.
        if ((flags & slvFUNC_FLAG_IMAGE_MEMORY_CHECK) &&
            slIsImageElementType(operandType->elementType) &&
            !_ImageFormatExempt(operandType->layout.imageFormat)) {
            uint8_t paramAccess = paramType->memoryAccess;
            if (paramAccess == slvMEMORY_ACCESS_WRITEONLY &&
                (operandType->memoryAccess & slvMEMORY_ACCESS_READONLY)) {
                return -1;
            }
            if (paramAccess == slvMEMORY_ACCESS_READONLY &&
                (operandType->memoryAccess & slvMEMORY_ACCESS_WRITEONLY)) {
                return -1;
            }
        }
    }
    // Parameters are left over, so the call has too few operands. Generic functions reach this
    // test because they skipped the count comparison above.
    if (param != NULL) {
        return -1;
    }
    if (i < operandCount && !generic) {
        return -1;
    }
    return inexact;
}

/* Makes `function` the call's binding: check callback, result precision and
 * type, function link. */
static int32_t _BindCall(sloCOMPILER *compiler, slsNAME *function, sloIR_POLYNARY_EXPR *call,
                         sloIR_EXPR **operands, uint32_t operandCount, slsDATA_TYPE **savedToBe) {
    int32_t status;
    // The callback can still refuse the call. It runs before anything is stored in the call, so a
    // refusal leaves the call without a function or result type.
    if (function->u.funcInfo.checkFunc != NULL) {
        status = function->u.funcInfo.checkFunc(compiler, function, call);
        if (status < 0) {
            return status;
        }
    }
    // Functions tried after this one have overwritten the operands' conversion targets, so the
    // values saved when it matched are put back. An exact match is bound right after matching and
    // passes NULL.
    if (savedToBe != NULL) {
        for (uint32_t i = 0; i < operandCount; i++) {
            operands[i]->toBeDataType = savedToBe[i];
        }
    }
    slsDATA_TYPE *returnType = function->dataType;
    if (returnType == NULL) {
        return slvSTATUS_COMPILE_ERROR;
    }
    uint8_t precision = slvPRECISION_DEFAULT;
    sloCOMPILER_GetDefaultPrecision(compiler, returnType->elementType, &precision);
    // The result takes the highest precision among the default for its element type and all
    // operands. With a default of 1 and operands of 2 and 3, it becomes 3.
    for (uint32_t i = 0; i < operandCount; i++) {
        if (operands[i]->dataType != NULL && operands[i]->dataType->precision > precision) {
            precision = operands[i]->dataType->precision;
        }
    }
    slsDATA_TYPE *resultType = NULL;
    // The function's return type is shared by all of its calls, so each call gets its own copy to
    // carry its precision and the const qualifier.
    status =
        sloCOMPILER_CloneDataType(compiler, slvSTORAGE_CONST, precision, returnType, &resultType);
    if (status < 0) {
        return status;
    }
    call->exprBase.dataType = resultType;
    call->funcName = function;
    sloCOMPILER_NoteGeneralFunction(compiler, function);
    return slvSTATUS_OK;
}

// An inexact match put aside until the whole space has been tried. The toBe array belongs to
// slsNAME_SPACE_BindFuncName, which frees it before it moves to the next space.
typedef struct {
    slsNAME *function;
    int32_t inexact;
    slsDATA_TYPE **toBe; /* copy of every operand's toBeDataType */
} slsOVERLOAD_CANDIDATE;

// A NULL set counts as empty, which lets a call without operands be handled like any other.
int32_t sloIR_SET_GetMemberCount(sloCOMPILER *compiler, sloIR_SET *set, uint32_t *count) {
    (void)compiler;
    uint32_t n = 0;
    if (set != NULL) {
        for (slsLIST_NODE *node = set->members.next; node != &set->members; node = node->next) {
            n++;
        }
    }
    *count = n;
    return slvSTATUS_OK;
}

// Resolves a call from the innermost space outwards. An exact match is bound at once; otherwise
// the inexact match with the fewest conversions wins, and the earliest in list order wins a tie.
// Any usable match in a space, even an inexact one, keeps the parents from being searched.
int32_t slsNAME_SPACE_BindFuncName(sloCOMPILER *compiler, slsNAME_SPACE *space,
                                   sloIR_POLYNARY_EXPR *call) {
    uint32_t operandCount = 0;
    sloIR_SET_GetMemberCount(compiler, call->operands, &operandCount);
    sloIR_EXPR **operands = NULL;
    int32_t status = slvSTATUS_OK;
    if (operandCount > 0) {
        status =
            sloCOMPILER_Allocate(compiler, sizeof(*operands) * operandCount, (void **)&operands);
        if (status < 0) {
            return status;
        }
        uint32_t i = 0;
        for (slsLIST_NODE *node = call->operands->members.next; node != &call->operands->members;
             node = node->next) {
            operands[i++] = (sloIR_EXPR *)node;
        }
    }

    // The array sits on the stack: with 8-byte pointers an entry takes 24 bytes, which makes 24
    // KiB for 1024 entries.
    slsOVERLOAD_CANDIDATE candidates[slmMAX_OVERLOAD_CANDIDATES];
    uint32_t candidateCount = 0;
    bool bound = false;

    for (; space != NULL && !bound && status >= 0; space = space->parent) {
        // The operand count is the largest inexact value possible. If every candidate needs all
        // operands converted, smallest keeps this value and still selects the first of them.
        int32_t smallest = (int32_t)operandCount;
        status = _LoadGeneralFunctions(compiler, space, call->funcSymbol);
        if (status < 0) {
            // Leaving here skips the clean-up at the end of the loop, which is fine because
            // candidateCount is 0 at the start of every space.
            break;
        }
        slmFOR_EACH_NAMED(space, call->funcSymbol, function) {
            if (function->type != slvNAME_FUNCTION || !_FunctionVisible(compiler, function)) {
                continue;
            }
            // Matching writes toBeDataType into the operands even for functions that turn out not
            // to fit, which is why each candidate needs its own copy.
            int32_t inexact = _MatchFunction(compiler, function, operands, operandCount);
            if (inexact < 0) {
                continue;
            }
            if (inexact == 0) {
                status = _BindCall(compiler, function, call, operands, operandCount, NULL);
                // Set even if binding failed. The search ends either way, and the status decides
                // the result after the loop.
                bound = true;
                break;
            }
            if (candidateCount >= slmMAX_OVERLOAD_CANDIDATES) {
                // A full table drops further inexact matches, but the walk goes on because an
                // exact one may still follow.
                continue;
            }
            slsDATA_TYPE **toBe = NULL;
            // operandCount is above 0 here, since a call without operands is either matched
            // exactly or rejected.
            status = sloCOMPILER_Allocate(compiler, sizeof(*toBe) * operandCount, (void **)&toBe);
            if (status < 0) {
                // Leaves only the walk over the names. The binding step is then skipped because of
                // the status, and the copies made so far are still freed below.
                break;
            }
            for (uint32_t i = 0; i < operandCount; i++) {
                toBe[i] = operands[i]->toBeDataType;
            }
            candidates[candidateCount].function = function;
            candidates[candidateCount].inexact = inexact;
            candidates[candidateCount].toBe = toBe;
            candidateCount++;
            if (inexact < smallest) {
                smallest = inexact;
            }
        }
        // Runs once all functions of the space are known. With inexact counts of 2 and 1 for a
        // two-operand call, smallest is 1 and the second candidate is bound.
        if (!bound && status >= 0 && candidateCount > 0) {
            for (uint32_t c = 0; c < candidateCount; c++) {
                if (candidates[c].inexact == smallest) {
                    status = _BindCall(compiler, candidates[c].function, call, operands,
                                       operandCount, candidates[c].toBe);
                    bound = true;
                    break;
                }
            }
        }
        // Reached after an exact match, a chosen candidate and a failed allocation alike, so the
        // copies are released in each of these cases.
        for (uint32_t c = 0; c < candidateCount; c++) {
            sloCOMPILER_Free(compiler, candidates[c].toBe);
        }
        candidateCount = 0;
    }

    if (operands != NULL) {
        sloCOMPILER_Free(compiler, operands);
    }
    // A failed load, allocation or binding returns its own status, without the message about a
    // missing declaration.
    if (status < 0) {
        return status;
    }
    if (!bound) {
        sloCOMPILER_Report(
            compiler, call->exprBase.base.lineNo, call->exprBase.base.stringNo, slvREPORT_ERROR,
            "function: '%s' does not have a corresponding declaration", call->funcSymbol);
        return slvSTATUS_COMPILE_ERROR;
    }
    return slvSTATUS_OK;
}
