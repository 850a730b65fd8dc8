/* Compiler context: the two memory pools and the scanner's and parser's
 * allocation hooks.
 *
 * Every pool block is one allocation of the abstraction library that starts
 * with a list node linking it into its pool (general or per-compile); the
 * caller gets the address behind the node. Blocks of the scanner and parser
 * hooks carry their requested size (64-bit) between the node and the data. */
#include <string.h>

#include "qx_glsl_compiler.h"

/* The pools hand out blocks from chunks: one allocation of the abstraction
 * library serves many blocks, which a compile makes by the thousand. A chunk
 * starts with its pool link; each block has a small header giving its size
 * and whether it has a chunk of its own (large blocks, and every block in
 * builds with AddressSanitizer, so that it still sees each block's bounds).
 * A block is given back when it is freed if it is the last one carved from
 * its chunk (temporary blocks), or when it has its own chunk. Other freed
 * blocks of the per-compile pool up to 1024 bytes go on a list of their size
 * and serve a later request of that size, or else one of up to twice their
 * size (the preprocessor's tokens, freed while the parser runs, make room for
 * its expression nodes; types and nodes come and go by the thousand in one
 * compile); the rest stay until their pool is emptied. */
typedef struct slsPOOL_CHUNK {
    slsLIST_NODE node;
    size_t used; /* bytes carved from the data */
    size_t size; /* bytes of data after the header */
} slsPOOL_CHUNK;

typedef struct slsPOOL_BLOCK {
    uint64_t size;  /* bytes of the block, header included */
    uint64_t flags; /* slmBLOCK_* */
} slsPOOL_BLOCK;

#define slmBLOCK_OWN 1u     /* the block has a chunk of its own */
#define slmBLOCK_GENERAL 2u /* carved from a chunk of the general pool */

#define slmPOOL_ALIGN 16u
#define slmPOOL_CHUNK_DATA (8u * 1024u)
#define slmPOOL_OWN_CHUNK_MIN (slmPOOL_CHUNK_DATA / 4u)

#if defined(__SANITIZE_ADDRESS__)
#define slmPOOL_EVERY_BLOCK_OWN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define slmPOOL_EVERY_BLOCK_OWN 1
#endif
#endif
#ifndef slmPOOL_EVERY_BLOCK_OWN
#define slmPOOL_EVERY_BLOCK_OWN 0
#endif

static int g_blockPerAllocation = slmPOOL_EVERY_BLOCK_OWN;

void slSetPoolBlockPerAllocation(int on) {
    g_blockPerAllocation = on || slmPOOL_EVERY_BLOCK_OWN;
}

int slPoolBlockPerAllocation(void) {
    return g_blockPerAllocation;
}

static_assert(sizeof(slsPOOL_CHUNK) % slmPOOL_ALIGN == 0, "chunk data stays aligned");
static_assert(sizeof(slsPOOL_BLOCK) % slmPOOL_ALIGN == 0, "block data stays aligned");
static_assert(slvPOOL_FREE_CLASSES <= 64, "one bit of privateFreeMask per free list");

typedef struct slsSIZED_BLOCK {
    slsLIST_NODE node;
    uint64_t size;
} slsSIZED_BLOCK;

static slsLIST_NODE *_CurrentPool(sloCOMPILER *compiler) {
    return compiler->loadingGeneralBuiltIns ? &compiler->generalPool : &compiler->privatePool;
}

static slsPOOL_CHUNK **_CurrentChunk(sloCOMPILER *compiler) {
    return compiler->loadingGeneralBuiltIns ? &compiler->generalChunk : &compiler->privateChunk;
}

static slsPOOL_CHUNK *_ChunkOf(slsPOOL_BLOCK *block) {
    return (slsPOOL_CHUNK *)block - 1;
}

/* Free-list class of a block of `need` bytes (header included); classes
 * beyond the last are not kept. */
static size_t _FreeClass(size_t need) {
    return need / slmPOOL_ALIGN - 1u;
}

/* A freed block on its free list keeps the link in its data. */
static slsPOOL_BLOCK **_FreeLink(slsPOOL_BLOCK *block) {
    return (slsPOOL_BLOCK **)(block + 1);
}

/* Bytes of a block for a request of `size` (header included). */
static inline size_t _BlockNeed(size_t size) {
    return sizeof(slsPOOL_BLOCK) + ((size + slmPOOL_ALIGN - 1u) & ~(size_t)(slmPOOL_ALIGN - 1u));
}

/* The listed per-compile block that serves `need` bytes: the smallest size
 * from `need` up to twice it; NULL when there is none. */
static inline slsPOOL_BLOCK *_TakeListed(sloCOMPILER *compiler, size_t need) {
    const size_t freeClass = _FreeClass(need);
    if (compiler->privateFreeMask == 0 || freeClass >= slvPOOL_FREE_CLASSES)
        return NULL;
    const size_t largest = _FreeClass(2u * need) < slvPOOL_FREE_CLASSES ? _FreeClass(2u * need)
                                                                        : slvPOOL_FREE_CLASSES - 1u;
    uint64_t fit = compiler->privateFreeMask >> freeClass << freeClass;
    if (largest < 63u)
        fit &= (UINT64_C(2) << largest) - 1u;
    if (fit == 0)
        return NULL;
    const unsigned taken = (unsigned)__builtin_ctzll(fit);
    slsPOOL_BLOCK *reused = compiler->privateFree[taken];
    compiler->privateFree[taken] = *_FreeLink(reused);
    if (!compiler->privateFree[taken])
        compiler->privateFreeMask &= ~(UINT64_C(1) << taken);
    return reused;
}

/* Carves a block from a new chunk, or gives it a chunk of its own. */
static __attribute__((noinline)) qxeSTATUS _AllocateFromNewChunk(sloCOMPILER *compiler, size_t need,
                                                                 void **out) {
    const int general = compiler->loadingGeneralBuiltIns != 0;
    slsPOOL_CHUNK **current = _CurrentChunk(compiler);
    slsPOOL_CHUNK *chunk = *current;
    const int own = g_blockPerAllocation || need >= slmPOOL_OWN_CHUNK_MIN;
    if (own || !chunk || chunk->size - chunk->used < need) {
        const size_t data = own ? need : slmPOOL_CHUNK_DATA;
        void *p = NULL;
        qxeSTATUS status = qxoOS_Allocate(NULL, sizeof(slsPOOL_CHUNK) + data, &p);
        if (status < 0)
            return status;
        chunk = (slsPOOL_CHUNK *)p;
        chunk->used = 0;
        chunk->size = data;
        slsLIST_InsertLast(_CurrentPool(compiler), &chunk->node);
        if (!own)
            *current = chunk;
    }
    slsPOOL_BLOCK *block = (slsPOOL_BLOCK *)((char *)(chunk + 1) + chunk->used);
    chunk->used += need;
    block->size = need;
    block->flags = (own ? slmBLOCK_OWN : 0u) | (general ? slmBLOCK_GENERAL : 0u);
    *out = block + 1;
    return slvSTATUS_OK;
}

/* Every request goes through here: a listed block of its size, else the
 * current chunk's room, else the slow path above. Kept small so that the
 * common cases cost a few instructions. */
static inline qxeSTATUS _Allocate(sloCOMPILER *compiler, size_t size, void **out) {
    if (!compiler || !out)
        return slvSTATUS_INVALID_ARGUMENT;
    const size_t limit = SIZE_MAX - sizeof(slsPOOL_CHUNK) - sizeof(slsPOOL_BLOCK) - slmPOOL_ALIGN;
    if (size > limit)
        return slvSTATUS_OUT_OF_MEMORY;
    const size_t need = _BlockNeed(size);
    if (!compiler->loadingGeneralBuiltIns) {
        slsPOOL_BLOCK *reused = _TakeListed(compiler, need);
        if (reused) {
            *out = reused + 1;
            return slvSTATUS_OK;
        }
        slsPOOL_CHUNK *chunk = compiler->privateChunk;
        if (chunk && need < slmPOOL_OWN_CHUNK_MIN && chunk->size - chunk->used >= need &&
            !g_blockPerAllocation) {
            slsPOOL_BLOCK *block = (slsPOOL_BLOCK *)((char *)(chunk + 1) + chunk->used);
            chunk->used += need;
            block->size = need;
            block->flags = 0u;
            *out = block + 1;
            return slvSTATUS_OK;
        }
    }
    return _AllocateFromNewChunk(compiler, need, out);
}

qxeSTATUS sloCOMPILER_TryAllocate(sloCOMPILER *compiler, size_t size, void **out) {
    return _Allocate(compiler, size, out);
}

qxeSTATUS sloCOMPILER_Allocate(sloCOMPILER *compiler, size_t size, void **out) {
    qxeSTATUS status = _Allocate(compiler, size, out);
    if (__builtin_expect(status < 0, 0) && compiler && out)
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_FATAL_ERROR, "not enough memory");
    return status;
}

/* Gives a chunk back to the abstraction library. */
static qxeSTATUS _ReleaseChunk(sloCOMPILER *compiler, slsPOOL_CHUNK *chunk) {
    if (compiler->privateChunk == chunk)
        compiler->privateChunk = NULL;
    if (compiler->generalChunk == chunk)
        compiler->generalChunk = NULL;
    slsLIST_NODE saved = chunk->node;
    slsLIST_Detach(&chunk->node);
    qxeSTATUS status = qxoOS_Free(NULL, chunk);
    if (status < 0) {
        /* Still allocated: link it back where it was. */
        chunk->node = saved;
        saved.prev->next = &chunk->node;
        saved.next->prev = &chunk->node;
    }
    return status;
}

qxeSTATUS sloCOMPILER_Free(sloCOMPILER *compiler, void *p) {
    if (!p)
        return slvSTATUS_OK;
    slsPOOL_BLOCK *block = (slsPOOL_BLOCK *)p - 1;
    if (block->flags & slmBLOCK_OWN)
        return compiler ? _ReleaseChunk(compiler, _ChunkOf(block)) : slvSTATUS_INVALID_ARGUMENT;
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    /* The last block carved from its pool's current chunk goes back to the
     * chunk (blocks of the general pool are carved only from general chunks,
     * per-compile ones only from per-compile chunks). */
    const int general = (block->flags & slmBLOCK_GENERAL) != 0;
    slsPOOL_CHUNK *chunk = general ? compiler->generalChunk : compiler->privateChunk;
    if (chunk) {
        char *data = (char *)(chunk + 1);
        if ((char *)block >= data && (char *)block + block->size == data + chunk->used) {
            chunk->used -= block->size;
            if (chunk->used == 0)
                return _ReleaseChunk(compiler, chunk);
            return slvSTATUS_OK;
        }
    }
    /* Other per-compile blocks wait on the list of their size. A chunk
     * never gets back to empty below a listed block, so the chunk stays. */
    const size_t freeClass = _FreeClass(block->size);
    if (!general && freeClass < slvPOOL_FREE_CLASSES) {
        *_FreeLink(block) = compiler->privateFree[freeClass];
        compiler->privateFree[freeClass] = block;
        compiler->privateFreeMask |= UINT64_C(1) << freeClass;
    }
    return slvSTATUS_OK;
}

/* Frees every chunk and block of a pool list. */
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
    if (general) {
        compiler->generalChunk = NULL;
        return _EmptyPool(&compiler->generalPool);
    }
    compiler->privateChunk = NULL;
    memset(compiler->privateFree, 0, sizeof compiler->privateFree);
    compiler->privateFreeMask = 0;
    return _EmptyPool(&compiler->privatePool);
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
