/* Vector-constant caches, shared variables and constant-buffer variables. */
#include "qx_glsl_constant_lists.h"

#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"

/* The cache list of a data type, or NULL for scalars, matrices and vector
 * sizes the caches do not hold. */
static slsLIST_NODE *_CacheList(sloCOMPILER *compiler, const slsDATA_TYPE *type) {
    // Besides filtering, this guards the index below: size 0 would wrap in vectorSize - 1, and a
    // size above 4 would run past the four lists of a group.
    if (type == NULL || type->matrixSize != 0 || type->vectorSize == 0 || type->vectorSize > 4) {
        return NULL;
    }
    // Arrays keep this group whatever their element kind, so an array of float vec4 shares a list
    // with bvec4 constants. A lookup therefore has to compare full types, not just search the
    // right list.
    uint32_t group = slvVEC_CONSTANT_GROUP_OTHER;
    if (type->arrayLength == 0) {
        switch (type->elementType) {
        case slvTYPE_FLOAT:
        case slvTYPE_DOUBLE:
        case slvTYPE_HALF:
            group = slvVEC_CONSTANT_GROUP_FLOAT;
            break;
        case slvTYPE_INT:
            group = slvVEC_CONSTANT_GROUP_INT;
            break;
        case slvTYPE_UINT:
            group = slvVEC_CONSTANT_GROUP_UINT;
            break;
        default:
            break;
        }
    }
    // Example: a float vec3 that is not an array gives vecConstants[0][2].
    return &compiler->vecConstants[group][type->vectorSize - 1];
}

// A node counts as free when its link is still NULL or when it points to itself, as the head of an
// empty circular list does.
static int _IsUnlinked(const slsLIST_NODE *node) {
    return node->next == NULL || node->next == node;
}

qxeSTATUS sloCOMPILER_SetVecConstant(sloCOMPILER *compiler, slsNAME *name) {
    if (compiler == NULL || name == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    // A name without a data type also ends up with a NULL list here and is refused below.
    slsLIST_NODE *list = _CacheList(compiler, name->dataType);
    /* The entry is the name's own link: a name still in a name space (or in
     * another list) would be torn out of it. */
    if (list == NULL || name->u.variableInfo.constant == NULL || !_IsUnlinked(&name->node)) {
        return slvSTATUS_COMPILE_ERROR;
    }
    // No search for an equal constant is made first, so duplicates can coexist. Inserting at the
    // front makes sloCOMPILER_GetVecConstant find the newest of them.
    slsLIST_InsertFirst(list, &name->node);
    return slvSTATUS_OK;
}

/* Same shape as the cached constant: kind, sizes and every array length. */
static int _SameShape(const sloIR_CONSTANT *a, const sloIR_CONSTANT *b) {
    // Equal counts are what let the caller index both value arrays with one loop bound.
    return a->valueCount == b->valueCount &&
           slsDATA_TYPE_IsEqual(a->exprBase.dataType, b->exprBase.dataType);
}

qxeSTATUS sloCOMPILER_GetVecConstant(sloCOMPILER *compiler, sloIR_CONSTANT *constant,
                                     slsNAME **out) {
    if (compiler == NULL || constant == NULL || out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    *out = NULL;
    slsLIST_NODE *list = _CacheList(compiler, constant->exprBase.dataType);
    if (list == NULL) {
        return slvSTATUS_COMPILE_ERROR;
    }
    slmLIST_FOR_EACH(list, node) {
        // The cast works because the list links the node embedded in slsNAME, which must stay its
        // first member.
        slsNAME *name = (slsNAME *)node;
        const sloIR_CONSTANT *cached = name->u.variableInfo.constant;
        if (cached == NULL || !_SameShape(cached, constant)) {
            continue;
        }
        // i reaches valueCount only if every value matches. For cached (1, 0, 0) against (1, 0, 1)
        // the loop stops at i = 2, not 3, and the search moves on to the next name.
        uint32_t i = 0;
        while (i < constant->valueCount && cached->values[i] == constant->values[i]) {
            i++;
        }
        if (i == constant->valueCount) {
            *out = name;
            return slvSTATUS_OK;
        }
    }
    // A miss has its own status, so a caller can tell "not cached yet" from a type that cannot be
    // cached.
    return slvSTATUS_NOT_IN_TABLE;
}

qxeSTATUS sloCOMPILER_GetVecConstantLists(sloCOMPILER *compiler, uint32_t elementType,
                                          slsLIST_NODE **out) {
    if (compiler == NULL || out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    // The result is the first of four adjacent list heads, to be indexed with vector size - 1. The
    // lists returned for bool also hold cached arrays of vectors of other kinds, so their entries
    // need a type check.
    uint32_t group;
    switch (elementType) {
    case slvTYPE_BOOL:
        group = slvVEC_CONSTANT_GROUP_OTHER;
        break;
    case slvTYPE_INT:
        group = slvVEC_CONSTANT_GROUP_INT;
        break;
    case slvTYPE_UINT:
        group = slvVEC_CONSTANT_GROUP_UINT;
        break;
    case slvTYPE_FLOAT:
    case slvTYPE_DOUBLE:
        group = slvVEC_CONSTANT_GROUP_FLOAT;
        break;
    default:
        *out = NULL;
        return slvSTATUS_COMPILE_ERROR;
    }
    *out = compiler->vecConstants[group];
    return slvSTATUS_OK;
}

// The link sits in a separately allocated entry, not in the name, so unlike
// sloCOMPILER_SetVecConstant this does not need the name to be unlinked. Walking the list gives
// the newest variable first.
qxeSTATUS sloCOMPILER_AddSharedVariable(sloCOMPILER *compiler, slsNAME *name) {
    if (compiler == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    slsSHARED_VARIABLE *entry = NULL;
    qxeSTATUS status = sloCOMPILER_Allocate(compiler, sizeof(*entry), (void **)&entry);
    if (status < 0) {
        return slvSTATUS_OUT_OF_MEMORY; /* reported by the pool */
    }
    entry->name = name;
    slsLIST_InsertFirst(&compiler->sharedVariables, &entry->node);
    return slvSTATUS_OK;
}

// Hands out the live list head, not a copy, so variables added later appear in it too.
qxeSTATUS sloCOMPILER_GetSharedVariableList(sloCOMPILER *compiler, slsLIST_NODE **out) {
    if (compiler == NULL || out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    *out = &compiler->sharedVariables;
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_AddConstantVariable(sloCOMPILER *compiler, sloIR_CONSTANT *constant) {
    if (compiler == NULL || constant == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    slsCONSTANT_VARIABLE *entry = NULL;
    qxeSTATUS status = sloCOMPILER_Allocate(compiler, sizeof(*entry), (void **)&entry);
    if (status < 0) {
        return slvSTATUS_OUT_OF_MEMORY; /* reported by the pool */
    }
    entry->name = constant->variable;
    entry->constant = constant;
    // The count is a snapshot, while values refers to the constant's own storage, so the constant
    // must keep both consistent after this call.
    entry->valueCount = constant->valueCount;
    entry->values = constant->values;
    // Appending keeps the variables in the order they were added, the reverse of the
    // shared-variable list.
    slsLIST_InsertLast(&compiler->constantVariables, &entry->node);
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_GetConstantVariableList(sloCOMPILER *compiler, slsLIST_NODE **out) {
    if (compiler == NULL || out == NULL) {
        return slvSTATUS_INVALID_ARGUMENT;
    }
    *out = &compiler->constantVariables;
    return slvSTATUS_OK;
}
