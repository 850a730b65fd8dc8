/* Compiler context: the two memory pools and the scanner's and parser's
 * allocation hooks.
 *
 * Every pool block is one allocation of the abstraction library that starts
 * with a list node linking it into its pool (general or per-compile); the
 * caller gets the address behind the node. Blocks of the scanner and parser
 * hooks carry their requested size (64-bit) between the node and the data. */
#include <string.h>

#include "qx_glsl_compiler.h"

typedef struct slsPOOL_BLOCK {
    slsLIST_NODE node;
} slsPOOL_BLOCK;

typedef struct slsSIZED_BLOCK {
    slsLIST_NODE node;
    uint64_t size;
} slsSIZED_BLOCK;

static slsLIST_NODE *_CurrentPool(sloCOMPILER *compiler) {
    return compiler->loadingGeneralBuiltIns ? &compiler->generalPool : &compiler->privatePool;
}

qxeSTATUS sloCOMPILER_TryAllocate(sloCOMPILER *compiler, size_t size, void **out) {
    if (!compiler || !out)
        return slvSTATUS_INVALID_ARGUMENT;
    if (size > SIZE_MAX - sizeof(slsPOOL_BLOCK))
        return slvSTATUS_OUT_OF_MEMORY;
    void *p = NULL;
    qxeSTATUS status = qxoOS_Allocate(NULL, sizeof(slsPOOL_BLOCK) + size, &p);
    if (status < 0)
        return status;
    slsPOOL_BLOCK *block = (slsPOOL_BLOCK *)p;
    slsLIST_InsertLast(_CurrentPool(compiler), &block->node);
    *out = block + 1;
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_Allocate(sloCOMPILER *compiler, size_t size, void **out) {
    qxeSTATUS status = sloCOMPILER_TryAllocate(compiler, size, out);
    if (status < 0 && compiler && out)
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_FATAL_ERROR, "not enough memory");
    return status;
}

qxeSTATUS sloCOMPILER_Free(sloCOMPILER *compiler, void *p) {
    (void)compiler;
    if (!p)
        return slvSTATUS_OK;
    slsPOOL_BLOCK *block = (slsPOOL_BLOCK *)p - 1;
    slsLIST_Detach(&block->node);
    return qxoOS_Free(NULL, block);
}

/* Frees every block of a pool list. */
static qxeSTATUS _EmptyPool(slsLIST_NODE *pool) {
    qxeSTATUS first = slvSTATUS_OK;
    while (!slsLIST_IsEmpty(pool)) {
        slsLIST_NODE *node = pool->next;
        slsLIST_Detach(node);
        qxeSTATUS status = qxoOS_Free(NULL, node);
        if (status < 0 && first == slvSTATUS_OK)
            first = status;
    }
    return first;
}

qxeSTATUS sloCOMPILER_EmptyMemoryPool(sloCOMPILER *compiler, int general) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    _EmptyPool(general ? &compiler->generalPool : &compiler->privatePool);
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_DestroyConstantVariableList(sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    while (!slsLIST_IsEmpty(&compiler->constantVariables)) {
        slsLIST_NODE *node = compiler->constantVariables.next;
        slsLIST_Detach(node);
        sloCOMPILER_Free(compiler, node);
    }
    compiler->constantBufferSize = 0;
    return slvSTATUS_OK;
}

/* ---- Hooks of the generated scanner and parser ---------------------------- */

void *slMalloc(size_t size) {
    sloCOMPILER *compiler = sloCOMPILER_GetCurrent();
    if (!compiler)
        return NULL;
    void *p = NULL;
    if (size > SIZE_MAX - sizeof(slsSIZED_BLOCK) ||
        qxoOS_Allocate(NULL, sizeof(slsSIZED_BLOCK) + size, &p) < 0) {
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_FATAL_ERROR, "not enough memory");
        return NULL;
    }
    slsSIZED_BLOCK *block = (slsSIZED_BLOCK *)p;
    block->size = size;
    slsLIST_InsertLast(_CurrentPool(compiler), &block->node);
    return block + 1;
}

void *slRealloc(void *p, size_t size) {
    if (!p)
        return slMalloc(size);
    void *fresh = slMalloc(size);
    if (!fresh)
        return NULL;
    slsSIZED_BLOCK *old = (slsSIZED_BLOCK *)p - 1;
    size_t keep = old->size < size ? (size_t)old->size : size;
    memcpy(fresh, p, keep);
    if (slFree(p) < 0) {
        slFree(fresh);
        return NULL;
    }
    return fresh;
}

qxeSTATUS slFree(void *p) {
    if (!p)
        return slvSTATUS_OK;
    slsSIZED_BLOCK *block = (slsSIZED_BLOCK *)p - 1;
    slsLIST_NODE saved = block->node;
    slsLIST_Detach(&block->node);
    qxeSTATUS status = qxoOS_Free(NULL, block);
    if (status < 0) {
        /* The block is still allocated: link it back where it was. */
        block->node = saved;
        saved.prev->next = &block->node;
        saved.next->prev = &block->node;
    }
    return status;
}
