/* The pipeline cache: its table of compiled shaders, the stages it finds or
 * has compiled and enters for pipeline creation, merging, the blob it writes
 * and the loading of a blob given as initial data. A blob comes from a file
 * the application kept: every size and count in it is checked before use.
 * The lock is held only while the table is read or changed: never through a
 * compile, and never two caches' locks at once. */
#include "vk_pipeline_cache.h"

#include <cstring>

#include "vk_dispatch_gen.h"
#include "vk_host_alloc.h"
#include "vk_physical_device.h"

namespace {

const VkSystemAllocationScope kCacheScope = VK_SYSTEM_ALLOCATION_SCOPE_CACHE;

/* Private-header fields (offsets within the blob). */
const size_t kPrivateLengthAt = 32;
const size_t kTotalSizeAt = 48;
const size_t kEntryCountAt = 56;
const size_t kVersionAt = 64;

uint32_t get32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t get64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
void put32(uint8_t *p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
void put64(uint8_t *p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

/* Bytes an entry takes in the blob. */
uint64_t entryBytes(const __vkPipelineCacheEntryHeader &h) {
    return __VK_PIPELINE_CACHE_ENTRY_HEADER_BYTES + static_cast<uint64_t>(h.payloadSize);
}

void lock(__vkPipelineCache *c) {
    qxoOS_AcquireMutex(nullptr, c->mutex, qxINFINITE);
}
void unlock(__vkPipelineCache *c) {
    qxoOS_ReleaseMutex(nullptr, c->mutex);
}

void releaseHolder(const __vkPipelineCacheStageOps *ops, void *holder) {
    if (holder != nullptr && ops != nullptr)
        ops->destroy(holder);
}

/* Adds an entry (the cache's lock held): the table takes the entry and its
 * holder reference; count and total grow. VK_ERROR_OUT_OF_HOST_MEMORY
 * leaves the entry to the caller. */
VkResult insert(__vkPipelineCache *cache, __vkPipelineCacheEntry *entry) {
    if (__vk_utils_hashAddObj(&cache->allocator, cache->table, entry, entry->header.key, 0) ==
        nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    ++cache->entryCount;
    cache->totalSize += entryBytes(entry->header);
    return VK_SUCCESS;
}

/* The holder stored under key with one more reference, or NULL (the
 * cache's lock held). */
void *lookup(__vkPipelineCache *cache, const uint8_t *key) {
    __vkHashEntry *e = __vk_utils_hashFindObjByKey(cache->table, key);
    if (e == nullptr)
        return nullptr;
    void *holder = static_cast<__vkPipelineCacheEntry *>(e->object)->shader;
    cache->ops->reference(holder);
    return holder;
}

__vkPipelineCacheEntry *newEntry(__vkPipelineCache *cache) {
    auto *e = static_cast<__vkPipelineCacheEntry *>(
        __vki_HostAlloc(&cache->allocator, 1, sizeof(__vkPipelineCacheEntry), kCacheScope));
    if (e != nullptr) {
        std::memset(e, 0, sizeof *e);
        e->ops = cache->ops;
    }
    return e;
}

/* Writes the public and private headers of a device into a 96-byte block. */
void writeHeader(uint8_t *block, const __vkDevice *dev) {
    const VkPhysicalDeviceProperties &p = dev->physicalDevice->properties;
    put32(block + 0, __VK_PIPELINE_CACHE_PUBLIC_HEADER_BYTES);
    put32(block + 4, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
    put32(block + 8, p.vendorID);
    put32(block + 12, p.deviceID);
    std::memcpy(block + 16, p.pipelineCacheUUID, VK_UUID_SIZE);
    put32(block + kPrivateLengthAt, __VK_PIPELINE_CACHE_PRIVATE_HEADER_BYTES);
    qxoOS_StrCopySafe(reinterpret_cast<char *>(block + kVersionAt),
                      __VK_PIPELINE_CACHE_VERSION_BYTES, __VK_PIPELINE_CACHE_VERSION_TEXT);
}

/* ---- Writing the blob ---- */

struct GetContext {
    uint8_t *dst;
    uint64_t room; /* bytes left at dst */
    uint64_t written;
    uint32_t entries;
    VkResult result;
};

/* Merging one source entry. */
struct MergeContext {
    __vkPipelineCache *dst;
    VkResult result;
};

/* The entries of a source cache taken under its lock, each holding a
 * reference of its own, merged with the lock let go. */
struct Snapshot {
    __vkPipelineCacheEntry *entries;
    uint32_t count;
    uint32_t room;
};

uint32_t takeEntry(void *context, void *object) {
    Snapshot *s = static_cast<Snapshot *>(context);
    const __vkPipelineCacheEntry *e = static_cast<const __vkPipelineCacheEntry *>(object);
    if (s->count == s->room)
        return 1;
    s->entries[s->count] = *e;
    e->ops->reference(e->shader);
    ++s->count;
    return 0;
}

} // namespace

/* Frees one in-memory entry and drops the table's reference on its holder. */
extern "C" void __vkPipelineCacheFreeModule(const VkAllocationCallbacks *allocator, void *object) {
    __vkPipelineCacheEntry *e = static_cast<__vkPipelineCacheEntry *>(object);
    if (e == nullptr)
        return;
    releaseHolder(e->ops, e->shader);
    __vki_HostFree(allocator, e);
}

/* Writes one entry when it fits; the first that does not stops the walk
 * with VK_INCOMPLETE. */
extern "C" uint32_t __vkPlcGetData(void *context, void *object) {
    GetContext *g = static_cast<GetContext *>(context);
    const __vkPipelineCacheEntry *e = static_cast<const __vkPipelineCacheEntry *>(object);
    const uint64_t bytes = entryBytes(e->header);
    if (bytes > g->room) {
        g->result = VK_INCOMPLETE;
        return 1;
    }
    if (e->ops == nullptr || e->header.binarySize > e->header.payloadSize) {
        g->result = VK_ERROR_INITIALIZATION_FAILED;
        return 1;
    }
    std::memcpy(g->dst, &e->header, __VK_PIPELINE_CACHE_ENTRY_HEADER_BYTES);
    uint8_t *payload = g->dst + __VK_PIPELINE_CACHE_ENTRY_HEADER_BYTES;
    std::memset(payload, 0, e->header.payloadSize);
    const int32_t st = e->ops->save(e->shader, payload, e->header.binarySize);
    if (st != 0) {
        g->result = static_cast<VkResult>(st < 0 ? st : VK_ERROR_INITIALIZATION_FAILED);
        return 1;
    }
    g->dst += bytes;
    g->room -= bytes;
    g->written += bytes;
    ++g->entries;
    return 0;
}

/* Adds a copy of a source entry to the destination unless its key is
 * there already; the copy shares the holder (one more reference). */
extern "C" uint32_t __vkPlcMergeData(void *context, void *object) {
    MergeContext *m = static_cast<MergeContext *>(context);
    const __vkPipelineCacheEntry *src = static_cast<const __vkPipelineCacheEntry *>(object);
    __vkPipelineCache *dst = m->dst;
    if (__vk_utils_hashFindObjByKey(dst->table, src->header.key) != nullptr)
        return 0;
    /* A holder is dropped through the table of the cache that keeps it:
     * one of another kind has no place here. */
    if (dst->ops == nullptr || src->ops != dst->ops) {
        m->result = VK_ERROR_INITIALIZATION_FAILED;
        return 1;
    }
    __vkPipelineCacheEntry *copy = static_cast<__vkPipelineCacheEntry *>(
        __vki_HostAlloc(&dst->allocator, 1, sizeof(__vkPipelineCacheEntry), kCacheScope));
    if (copy == nullptr) {
        m->result = VK_ERROR_OUT_OF_HOST_MEMORY;
        return 1;
    }
    *copy = *src;
    dst->ops->reference(copy->shader);
    if (insert(dst, copy) != VK_SUCCESS) {
        __vkPipelineCacheFreeModule(&dst->allocator, copy);
        m->result = VK_ERROR_OUT_OF_HOST_MEMORY;
        return 1;
    }
    return 0;
}

int32_t __vkInitPipelineCacheData(__vkPipelineCache *cache, const void *data, size_t dataSize) {
    const uint8_t *blob = static_cast<const uint8_t *>(data);
    const uint8_t *own = cache->headerBlock;
    if (blob == nullptr || dataSize < __VK_PIPELINE_CACHE_HEADER_BYTES ||
        std::memcmp(blob, own, __VK_PIPELINE_CACHE_PUBLIC_HEADER_BYTES) != 0 ||
        get64(blob + kTotalSizeAt) != dataSize ||
        get32(blob + kPrivateLengthAt) != __VK_PIPELINE_CACHE_PRIVATE_HEADER_BYTES ||
        std::memcmp(blob + 36, own + 36, 12) != 0 || get32(blob + 60) != get32(own + 60) ||
        std::memcmp(blob + kVersionAt, own + kVersionAt, __VK_PIPELINE_CACHE_VERSION_BYTES) != 0)
        return __VK_PIPELINE_CACHE_REFUSED;

    int32_t result = 0;
    for (uint64_t pos = __VK_PIPELINE_CACHE_HEADER_BYTES; pos < dataSize && result == 0;) {
        /* The entry's header, binary and padding must lie inside the blob,
         * the binary inside its payload. */
        __vkPipelineCacheEntryHeader h;
        if (dataSize - pos < __VK_PIPELINE_CACHE_ENTRY_HEADER_BYTES) {
            result = __VK_PIPELINE_CACHE_REFUSED;
            break;
        }
        std::memcpy(&h, blob + pos, sizeof h);
        if (h.headerLength != __VK_PIPELINE_CACHE_ENTRY_HEADER_BYTES ||
            h.binarySize > h.payloadSize || entryBytes(h) > dataSize - pos ||
            cache->ops == nullptr) {
            result = __VK_PIPELINE_CACHE_REFUSED;
            break;
        }
        __vkPipelineCacheEntry *e = newEntry(cache);
        if (e == nullptr) {
            result = -1;
            break;
        }
        e->header = h;
        const int32_t st = cache->ops->load(blob + pos + __VK_PIPELINE_CACHE_ENTRY_HEADER_BYTES,
                                            h.binarySize, &e->shader);
        if (st != 0 || e->shader == nullptr) {
            __vki_HostFree(&cache->allocator, e);
            result = st != 0 ? st : -1;
            break;
        }
        if (insert(cache, e) != VK_SUCCESS) {
            __vkPipelineCacheFreeModule(&cache->allocator, e);
            result = -1;
            break;
        }
        pos += entryBytes(h);
    }
    if (result == 0 && (cache->entryCount != get32(blob + kEntryCountAt) ||
                        cache->totalSize != get64(blob + kTotalSizeAt)))
        result = __VK_PIPELINE_CACHE_REFUSED;
    if (result != 0) {
        __vk_utils_hashClear(&cache->allocator, cache->table);
        cache->entryCount = 0;
        cache->totalSize = __VK_PIPELINE_CACHE_HEADER_BYTES;
    }
    return result;
}

namespace {

void destroyCache(__vkDevice *dev, __vkPipelineCache *c) {
    if (c->table != nullptr)
        __vk_utils_hashDestory(&c->allocator, c->table);
    __vki_HostFree(&c->allocator, c->headerBlock);
    if (c->mutex != nullptr)
        qxoOS_DeleteMutex(nullptr, c->mutex);
    const VkAllocationCallbacks allocator = c->allocator;
    __vk_DestroyObjectFrom(dev, &allocator, __VK_OBJECT_PIPELINE_CACHE, c);
}

} // namespace

VkResult __vk_CreatePipelineCache(VkDevice device, const VkPipelineCacheCreateInfo *pCreateInfo,
                                  const VkAllocationCallbacks *pAllocator,
                                  VkPipelineCache *pPipelineCache) {
    __vkDevice *dev = __vk_FromHandle<__vkDevice>(device);
    *pPipelineCache = VK_NULL_HANDLE;
    void *object = nullptr;
    VkResult r = __vk_CreateObjectFrom(dev, pAllocator, __VK_OBJECT_PIPELINE_CACHE,
                                       sizeof(__vkPipelineCache), &object);
    if (r != VK_SUCCESS)
        return r;
    __vkPipelineCache *c = static_cast<__vkPipelineCache *>(object);
    c->allocator = pAllocator != nullptr ? *pAllocator : dev->allocator;
    c->totalSize = __VK_PIPELINE_CACHE_HEADER_BYTES;
    c->ops = dev->chipTable != nullptr && dev->chipTable->pipelineCacheStageOps != nullptr
                 ? dev->chipTable->pipelineCacheStageOps(dev)
                 : nullptr;
    if (qxoOS_CreateMutex(nullptr, &c->mutex) != qxSTATUS_OK) {
        c->mutex = nullptr;
        destroyCache(dev, c);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    c->headerBlock = static_cast<uint8_t *>(
        __vki_HostAlloc(&c->allocator, __VK_PIPELINE_CACHE_HEADER_BYTES, 1, kCacheScope));
    if (c->headerBlock != nullptr) {
        writeHeader(c->headerBlock, dev);
        c->privateHeader = c->headerBlock + __VK_PIPELINE_CACHE_PUBLIC_HEADER_BYTES;
        c->table = __vk_utils_hashCreate(&c->allocator, __VK_PIPELINE_CACHE_KEY_BYTES,
                                         __VK_PIPELINE_CACHE_BUCKETS, 0xFFFFFFFFu,
                                         __vkPipelineCacheFreeModule);
    }
    if (c->headerBlock == nullptr || c->table == nullptr) {
        destroyCache(dev, c);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    if (pCreateInfo->pInitialData != nullptr &&
        pCreateInfo->initialDataSize > __VK_PIPELINE_CACHE_HEADER_BYTES)
        __vkInitPipelineCacheData(c, pCreateInfo->pInitialData, pCreateInfo->initialDataSize);
    *pPipelineCache = __vk_ToHandle(c);
    return VK_SUCCESS;
}

void __vk_DestroyPipelineCache(VkDevice device, VkPipelineCache pipelineCache,
                               const VkAllocationCallbacks *) {
    __vkPipelineCache *c = __vk_FromHandle<__vkPipelineCache>(pipelineCache);
    if (c == nullptr)
        return;
    destroyCache(__vk_FromHandle<__vkDevice>(device), c);
}

VkResult __vk_GetPipelineCacheData(VkDevice, VkPipelineCache pipelineCache, size_t *pDataSize,
                                   void *pData) {
    __vkPipelineCache *c = __vk_FromHandle<__vkPipelineCache>(pipelineCache);
    if (pData == nullptr) {
        lock(c);
        *pDataSize = static_cast<size_t>(c->totalSize);
        unlock(c);
        return VK_SUCCESS;
    }
    if (*pDataSize < __VK_PIPELINE_CACHE_HEADER_BYTES) {
        *pDataSize = 0;
        return VK_INCOMPLETE;
    }
    uint8_t *out = static_cast<uint8_t *>(pData);
    lock(c);
    std::memcpy(out, c->headerBlock, __VK_PIPELINE_CACHE_HEADER_BYTES);
    GetContext g{out + __VK_PIPELINE_CACHE_HEADER_BYTES,
                 *pDataSize - __VK_PIPELINE_CACHE_HEADER_BYTES, __VK_PIPELINE_CACHE_HEADER_BYTES, 0,
                 VK_SUCCESS};
    __vk_utils_hashTraverse(c->table, &g, __vkPlcGetData);
    unlock(c);
    put64(out + kTotalSizeAt, g.written);
    put32(out + kEntryCountAt, g.entries);
    *pDataSize = static_cast<size_t>(g.written);
    return g.result;
}

VkResult __vk_MergePipelineCaches(VkDevice, VkPipelineCache dstCache, uint32_t srcCacheCount,
                                  const VkPipelineCache *pSrcCaches) {
    __vkPipelineCache *dst = __vk_FromHandle<__vkPipelineCache>(dstCache);
    MergeContext m{dst, VK_SUCCESS};
    for (uint32_t i = 0; i < srcCacheCount && m.result == VK_SUCCESS; ++i) {
        __vkPipelineCache *src = __vk_FromHandle<__vkPipelineCache>(pSrcCaches[i]);
        /* A cache merged into itself has nothing to add. */
        if (src == nullptr || src == dst)
            continue;
        /* The source's entries are taken under its lock, then entered
         * under the destination's: one lock at a time, so merges in
         * opposite directions on two threads cannot wait on each other. */
        Snapshot snap{nullptr, 0, 0};
        lock(src);
        snap.room = src->entryCount;
        if (snap.room != 0) {
            snap.entries = static_cast<__vkPipelineCacheEntry *>(
                __vki_HostAlloc(&dst->allocator, snap.room, sizeof(__vkPipelineCacheEntry),
                                VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
            if (snap.entries != nullptr)
                __vk_utils_hashTraverse(src->table, &snap, takeEntry);
        }
        unlock(src);
        if (snap.room != 0 && snap.entries == nullptr) {
            m.result = VK_ERROR_OUT_OF_HOST_MEMORY;
            break;
        }
        lock(dst);
        for (uint32_t k = 0; k < snap.count && m.result == VK_SUCCESS; ++k)
            __vkPlcMergeData(&m, &snap.entries[k]);
        unlock(dst);
        for (uint32_t k = 0; k < snap.count; ++k)
            releaseHolder(snap.entries[k].ops, snap.entries[k].shader);
        __vki_HostFree(&dst->allocator, snap.entries);
    }
    return m.result;
}

VkResult __vkPipelineCacheFetch(__vkPipelineCache *cache, const uint8_t *key, uint32_t stage,
                                void *context, void **holder, uint32_t *hit) {
    *holder = nullptr;
    *hit = 0;
    const __vkPipelineCacheStageOps *ops = cache->ops;
    if (ops == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    lock(cache);
    void *found = lookup(cache, key);
    unlock(cache);
    if (found != nullptr) {
        *holder = found;
        *hit = 1;
        return VK_SUCCESS;
    }
    void *made = nullptr;
    uint32_t size = 0;
    const VkResult r = ops->compile(context, &made, &size);
    if (r != VK_SUCCESS)
        return r;
    __vkPipelineCacheEntry *e = newEntry(cache);
    if (e == nullptr) {
        ops->destroy(made);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    e->header = {__VK_PIPELINE_CACHE_ENTRY_HEADER_BYTES,
                 __VK_PIPELINE_CACHE_MARKER,
                 stage,
                 0,
                 size,
                 (size + 7u) & ~7u,
                 {}};
    std::memcpy(e->header.key, key, __VK_PIPELINE_CACHE_KEY_BYTES);
    e->shader = made;
    ops->reference(made); /* the table's */
    lock(cache);
    /* Another thread may have entered the key while this one compiled: its
     * stage is taken, this one dropped. */
    void *first = lookup(cache, key);
    const VkResult inserted = first != nullptr ? VK_SUCCESS : insert(cache, e);
    unlock(cache);
    if (first != nullptr || inserted != VK_SUCCESS) {
        __vkPipelineCacheFreeModule(&cache->allocator, e);
        ops->destroy(made);
        if (inserted != VK_SUCCESS)
            return inserted;
        made = first;
    }
    *holder = made;
    return VK_SUCCESS;
}
