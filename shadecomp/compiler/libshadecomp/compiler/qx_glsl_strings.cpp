/* Compiler context: interned strings, CRC-32, the string hash and the
 * generic chained hash table. */
#include <string.h>

#include "qx_glsl_compiler.h"

/* An interned string: one pool block holding its bucket link, the CRC-32
 * key, the hash and the text (which follows the record). */
struct slsPOOL_STRING {
    slsLIST_NODE bucketNode;
    uint32_t key;
    char *text;
    uint32_t hash;                    /* slHashString of text */
    struct slsPOOL_STRING *indexNext; /* next string of its index slot */
};
typedef struct slsPOOL_STRING slsPOOL_STRING;

#define _STRING_OF_BUCKET_NODE(n)                                                                  \
    ((slsPOOL_STRING *)((char *)(n)-offsetof(slsPOOL_STRING, bucketNode)))

/* CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320, initial value and
 * final inversion all ones): crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8).
 * Eight bytes at a time through eight derived tables (table k gives the
 * remainder of a byte followed by k zero bytes); the rest byte by byte. */
typedef uint32_t slsCRC_TABLES[8][256];

static const slsCRC_TABLES *_Crc32Tables(void) {
    static slsCRC_TABLES tables;
    static int ready;
    if (!__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) {
        slsCRC_TABLES built;
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            built[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int t = 1; t < 8; ++t)
                built[t][i] = (built[t - 1][i] >> 8) ^ built[0][built[t - 1][i] & 0xFF];
        /* Every thread computes the same values; the copy is idempotent. */
        for (int t = 0; t < 8; ++t)
            for (int i = 0; i < 256; ++i)
                __atomic_store_n(&tables[t][i], built[t][i], __ATOMIC_RELAXED);
        __atomic_store_n(&ready, 1, __ATOMIC_RELEASE);
    }
    return &tables;
}

uint32_t qxEvaluateCRC32ForShaderString(const char *text, uint32_t length) {
    if (!text || length == 0)
        return 0;
    const uint32_t(*t)[256] = *_Crc32Tables();
    uint32_t crc = 0xFFFFFFFFu;
    const unsigned char *p = (const unsigned char *)text;
    uint32_t left = length;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; left >= 8; left -= 8, p += 8) {
        uint32_t lo, hi;
        memcpy(&lo, p, 4);
        memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
#endif
    for (; left > 0; --left, ++p)
        crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

uint32_t slHashString(const char *text) {
    uint32_t h = 0;
    if (!text)
        return 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
        h = h * 31u + *p;
    return h;
}

/* Searches one bucket for text. The hash narrows the search; the text
 * itself decides, so two texts with one hash stay two strings. */
static const char *_FindInBucket(const slsLIST_NODE *bucket, uint32_t hash, const char *text) {
    slmLIST_FOR_EACH(bucket, node) {
        const slsPOOL_STRING *entry = _STRING_OF_BUCKET_NODE(node);
        if (entry->hash == hash && strcmp(entry->text, text) == 0)
            return entry->text;
    }
    return NULL;
}

/* Pools with fewer strings use their buckets alone. */
#define slmSTRING_INDEX_MIN_STRINGS 64u

static const char *_FindInIndex(const slsSTRING_INDEX *index, uint32_t hash, const char *text) {
    const slsPOOL_STRING *entry = index->slots[hash & (index->size - 1u)];
    for (; entry; entry = entry->indexNext) {
        if (entry->hash == hash && strcmp(entry->text, text) == 0)
            return entry->text;
    }
    return NULL;
}

/* Rebuilds an index with `size` slots from every string of its pool's
 * buckets, in the pool the compiler allocates from now (the index's own).
 * Without memory the buckets serve alone. */
static void _RebuildStringIndex(sloCOMPILER *compiler, slsSTRING_INDEX *index,
                                const slsLIST_NODE *buckets, uint32_t size) {
    sloCOMPILER_Free(compiler, index->slots);
    index->slots = NULL;
    index->size = size; /* after a failure: retried once the count doubles */
    slsPOOL_STRING **slots = NULL;
    if (sloCOMPILER_TryAllocate(compiler, sizeof(*slots) * size, (void **)&slots) < 0)
        return;
    memset(slots, 0, sizeof(*slots) * size);
    for (int b = 0; b < slvSTRING_POOL_BUCKETS; ++b) {
        slmLIST_FOR_EACH(&buckets[b], node) {
            slsPOOL_STRING *entry = _STRING_OF_BUCKET_NODE(node);
            slsPOOL_STRING **slot = &slots[entry->hash & (size - 1u)];
            entry->indexNext = *slot;
            *slot = entry;
        }
    }
    index->slots = slots;
}

/* Counts a new string into its pool's index, growing the index to keep
 * about one string per slot. */
static void _IndexNewString(sloCOMPILER *compiler, slsSTRING_INDEX *index,
                            const slsLIST_NODE *buckets, slsPOOL_STRING *entry) {
    uint32_t count = ++index->count;
    if (index->slots && count <= index->size) {
        slsPOOL_STRING **slot = &index->slots[entry->hash & (index->size - 1u)];
        entry->indexNext = *slot;
        *slot = entry;
        return;
    }
    if (count < slmSTRING_INDEX_MIN_STRINGS || (!index->slots && count < 2u * index->size))
        return;
    uint32_t size = index->size ? index->size * 2u : 2u * slmSTRING_INDEX_MIN_STRINGS;
    while (size < count)
        size *= 2u;
    _RebuildStringIndex(compiler, index, buckets, size);
}

/* One pool's lookup: through its index when it has one, else its bucket. */
static const char *_FindInPool(const slsSTRING_INDEX *index, const slsLIST_NODE *buckets,
                               uint32_t hash, const char *text) {
    if (index->slots)
        return _FindInIndex(index, hash, text);
    return _FindInBucket(&buckets[hash % slvSTRING_POOL_BUCKETS], hash, text);
}

qxeSTATUS sloCOMPILER_AllocatePoolString(sloCOMPILER *compiler, const char *text,
                                         const char **pooled) {
    if (!compiler || !text || !pooled)
        return slvSTATUS_INVALID_ARGUMENT;
    /* The hash and the length in one pass; the CRC-32 key only for a string
     * that is new. */
    uint32_t hash = 0;
    const unsigned char *end = (const unsigned char *)text;
    for (; *end; ++end)
        hash = hash * 31u + *end;
    const size_t length = (size_t)((const char *)end - text);
    uint32_t bucket = hash % slvSTRING_POOL_BUCKETS;
    const char *hit = NULL;

    if (!compiler->loadingGeneralBuiltIns)
        hit = _FindInPool(&compiler->privateStringIndex, compiler->privateStringPool, hash, text);
    if (!hit)
        hit = _FindInPool(&compiler->generalStringIndex, compiler->generalStringPool, hash, text);
    if (hit) {
        *pooled = hit;
        return slvSTATUS_OK;
    }

    void *p = NULL;
    qxeSTATUS status =
        length > SIZE_MAX - sizeof(slsPOOL_STRING) - 1
            ? slvSTATUS_OUT_OF_MEMORY
            : sloCOMPILER_TryAllocate(compiler, sizeof(slsPOOL_STRING) + length + 1, &p);
    if (status < 0) {
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_FATAL_ERROR, "not enough memory");
        return status;
    }
    slsPOOL_STRING *entry = (slsPOOL_STRING *)p;
    int general = compiler->loadingGeneralBuiltIns != 0;
    entry->key = qxEvaluateCRC32ForShaderString(text, (uint32_t)length);
    entry->hash = hash;
    entry->indexNext = NULL;
    entry->text = (char *)(entry + 1);
    memcpy(entry->text, text, length + 1);
    slsLIST_InsertFirst(general ? &compiler->generalStringPool[bucket]
                                : &compiler->privateStringPool[bucket],
                        &entry->bucketNode);
    if (general)
        _IndexNewString(compiler, &compiler->generalStringIndex, compiler->generalStringPool,
                        entry);
    else
        _IndexNewString(compiler, &compiler->privateStringIndex, compiler->privateStringPool,
                        entry);
    *pooled = entry->text;
    return slvSTATUS_OK;
}

/* ---- Interned texts of static tables -------------------------------------- */

uint32_t slHashAddress(const void *address) {
    uint64_t v = (uint64_t)(uintptr_t)address;
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    return (uint32_t)v;
}

/* Slot of a text's address in the static-text cache (open addressing). */
static uint32_t _StaticSlot(const char *text, uint32_t size) {
    return slHashAddress(text) & (size - 1u);
}

/* Grows the cache (general pool) to `size` slots, keeping its entries. */
static qxeSTATUS _GrowStaticCache(sloCOMPILER *compiler, uint32_t size) {
    slsSTATIC_STRING *fresh = NULL;
    const uint32_t saved = compiler->loadingGeneralBuiltIns;
    compiler->loadingGeneralBuiltIns = 1;
    qxeSTATUS status = sloCOMPILER_TryAllocate(compiler, sizeof(*fresh) * size, (void **)&fresh);
    compiler->loadingGeneralBuiltIns = saved;
    if (status < 0)
        return status;
    memset(fresh, 0, sizeof(*fresh) * size);
    slsSTATIC_STRING_CACHE *cache = &compiler->staticStrings;
    for (uint32_t i = 0; i < cache->size; ++i) {
        if (!cache->slots[i].text)
            continue;
        uint32_t slot = _StaticSlot(cache->slots[i].text, size);
        while (fresh[slot].text)
            slot = (slot + 1u) & (size - 1u);
        fresh[slot] = cache->slots[i];
    }
    if (cache->slots) {
        compiler->loadingGeneralBuiltIns = 1;
        sloCOMPILER_Free(compiler, cache->slots);
        compiler->loadingGeneralBuiltIns = saved;
    }
    cache->slots = fresh;
    cache->size = size;
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_AllocateStaticPoolString(sloCOMPILER *compiler, const char *text,
                                               const char **pooled) {
    if (!compiler || !text || !pooled)
        return slvSTATUS_INVALID_ARGUMENT;
    slsSTATIC_STRING_CACHE *cache = &compiler->staticStrings;
    if (cache->size) {
        uint32_t slot = _StaticSlot(text, cache->size);
        for (; cache->slots[slot].text; slot = (slot + 1u) & (cache->size - 1u)) {
            if (cache->slots[slot].text == text) {
                *pooled = cache->slots[slot].pooled;
                return slvSTATUS_OK;
            }
        }
    }
    if (compiler->loadingGeneralBuiltIns)
        return sloCOMPILER_AllocatePoolString(compiler, text, pooled);
    /* A text this compile already interned keeps its string (symbols are
     * compared by address); otherwise the text joins the general pool, which
     * outlives the compile, and is remembered by its address. */
    uint32_t hash = slHashString(text);
    const char *hit =
        _FindInPool(&compiler->privateStringIndex, compiler->privateStringPool, hash, text);
    if (hit) {
        *pooled = hit;
        return slvSTATUS_OK;
    }
    compiler->loadingGeneralBuiltIns = 1;
    qxeSTATUS status = sloCOMPILER_AllocatePoolString(compiler, text, pooled);
    compiler->loadingGeneralBuiltIns = 0;
    if (status < 0)
        return status;
    if (2u * (cache->count + 1u) > cache->size &&
        _GrowStaticCache(compiler, cache->size ? cache->size * 2u : 256u) < 0)
        return slvSTATUS_OK; /* interned all the same, just not remembered */
    uint32_t slot = _StaticSlot(text, cache->size);
    while (cache->slots[slot].text)
        slot = (slot + 1u) & (cache->size - 1u);
    cache->slots[slot].text = text;
    cache->slots[slot].pooled = *pooled;
    cache->count++;
    return slvSTATUS_OK;
}

/* ---- Generic chained hash table ------------------------------------------- */

qxeSTATUS slsHTBL_Initialize(slsHTBL *table, slsHTBL_HASH_FUNC hash, slsHTBL_COMPARE_FUNC compare,
                             int32_t count) {
    if (!table || count < 1)
        return slvSTATUS_OK;
    table->hash = hash;
    table->compare = compare;
    table->count = (uint32_t)count;
    table->reserved = 0;
    void *p = NULL;
    qxeSTATUS status = qxoOS_Allocate(NULL, (size_t)count * sizeof(slsLIST_NODE), &p);
    if (status < 0) {
        table->buckets = NULL;
        return status;
    }
    table->buckets = (slsLIST_NODE *)p;
    for (int32_t i = 0; i < count; ++i)
        slsLIST_Initialize(&table->buckets[i]);
    return slvSTATUS_OK;
}

qxeSTATUS slsHTBL_Create(slsHTBL_HASH_FUNC hash, slsHTBL_COMPARE_FUNC compare, int32_t count,
                         slsHTBL **out) {
    if (count < 1 || !out)
        return slvSTATUS_OK;
    void *p = NULL;
    qxeSTATUS status = qxoOS_Allocate(NULL, sizeof(slsHTBL), &p);
    if (status < 0)
        return status;
    memset(p, 0, sizeof(slsHTBL));
    status = slsHTBL_Initialize((slsHTBL *)p, hash, compare, count);
    if (status < 0) {
        qxoOS_Free(NULL, p);
        return status;
    }
    *out = (slsHTBL *)p;
    return slvSTATUS_OK;
}

qxeSTATUS slsHTBL_Set(slsHTBL *table, const void *key, void *value) {
    if (!table || !table->buckets || !table->hash)
        return slvSTATUS_INVALID_ARGUMENT;
    void *p = NULL;
    qxeSTATUS status = qxoOS_Allocate(NULL, sizeof(slsHTBL_ENTRY), &p);
    if (status < 0)
        return status;
    memset(p, 0, sizeof(slsHTBL_ENTRY));
    slsHTBL_ENTRY *entry = (slsHTBL_ENTRY *)p;
    entry->key = key;
    entry->value = value;
    slsLIST_InsertFirst(&table->buckets[table->hash(key) % table->count], &entry->node);
    return slvSTATUS_OK;
}

int slsHTBL_Get(slsHTBL *table, const void *key, slsHTBL_ENTRY **out) {
    if (!out || !table || !table->buckets || !table->hash || !table->compare)
        return 0;
    slsLIST_NODE *bucket = &table->buckets[table->hash(key) % table->count];
    slmLIST_FOR_EACH(bucket, node) {
        slsHTBL_ENTRY *entry = (slsHTBL_ENTRY *)node;
        if (table->compare(entry->key, key)) {
            *out = entry;
            return 1;
        }
    }
    return 0;
}

qxeSTATUS slsHTBL_Finalize(slsHTBL *table) {
    if (!table)
        return slvSTATUS_OK;
    if (table->buckets) {
        for (uint32_t i = 0; i < table->count; ++i) {
            slsLIST_NODE *bucket = &table->buckets[i];
            while (!slsLIST_IsEmpty(bucket)) {
                slsLIST_NODE *node = bucket->next;
                slsLIST_Detach(node);
                qxoOS_Free(NULL, node);
            }
        }
        qxoOS_Free(NULL, table->buckets);
        table->buckets = NULL;
    }
    table->count = 0;
    table->hash = NULL;
    table->compare = NULL;
    return slvSTATUS_OK;
}

qxeSTATUS slsHTBL_Destroy(slsHTBL *table) {
    if (!table)
        return slvSTATUS_OK;
    slsHTBL_Finalize(table);
    return qxoOS_Free(NULL, table);
}
