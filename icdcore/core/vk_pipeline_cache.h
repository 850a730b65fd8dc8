/* The pipeline cache (type 9): compiled shaders kept under the chip layer's
 * 16-byte digest, and its serialised blob.
 *
 * Blob layout (little-endian):
 *   0   32  public header: length 32, version 1, vendorID, deviceID,
 *           pipelineCacheUUID (the layout vkGetPipelineCacheData documents)
 *   32  64  private header: length 64, three zero words, total size (u64),
 *           entry count, a zero word, the driver version text (32 bytes)
 *   96  ... entries back to back: the 40-byte entry header, then the shader
 *           binary in the back end's format padded to payloadSize
 *
 * The chip layer fills the cache: under the cache's mutex it looks a key up
 * with __vk_utils_hashFindObjByKey and inserts a new entry with
 * __vk_utils_hashAddObj, then adds 1 to entryCount and 40 plus the payload
 * size to totalSize. Objects follow create/destroy. */
#ifndef VK_PIPELINE_CACHE_H
#define VK_PIPELINE_CACHE_H

#include "vk_device.h"
#include "vk_handle.h"

#define __VK_PIPELINE_CACHE_PUBLIC_HEADER_BYTES 32u
#define __VK_PIPELINE_CACHE_PRIVATE_HEADER_BYTES 64u
#define __VK_PIPELINE_CACHE_HEADER_BYTES 96u
#define __VK_PIPELINE_CACHE_ENTRY_HEADER_BYTES 40u
#define __VK_PIPELINE_CACHE_KEY_BYTES 16u
#define __VK_PIPELINE_CACHE_BUCKETS 256u
#define __VK_PIPELINE_CACHE_MARKER 0x12345678u
/* Driver version text of the private header; blobs of any other text are
 * refused. */
#define __VK_PIPELINE_CACHE_VERSION_TEXT "3.7.2.p4.4471023"
#define __VK_PIPELINE_CACHE_VERSION_BYTES 32u

/* Results of __vkInitPipelineCacheData besides 0: -1 no memory, -9 data
 * refused. */
#define __VK_PIPELINE_CACHE_REFUSED (-9)

/* Stage index of an entry. */
enum {
    __VK_CACHE_STAGE_VERTEX = 0,
    __VK_CACHE_STAGE_TESS_CONTROL = 1,
    __VK_CACHE_STAGE_TESS_EVALUATION = 2,
    __VK_CACHE_STAGE_GEOMETRY = 3,
    __VK_CACHE_STAGE_FRAGMENT = 4,
    __VK_CACHE_STAGE_COMPUTE = 5
};

/* The 40-byte entry header, as in the blob. */
typedef struct __vkPipelineCacheEntryHeader {
    uint32_t headerLength; /* 40 */
    uint32_t marker;       /* __VK_PIPELINE_CACHE_MARKER */
    uint32_t stage;        /* __VK_CACHE_STAGE_* */
    uint32_t zero;
    uint32_t binarySize;  /* bytes of the back end's binary */
    uint32_t payloadSize; /* binarySize rounded up to a multiple of 8 */
    uint8_t key[__VK_PIPELINE_CACHE_KEY_BYTES];
} __vkPipelineCacheEntryHeader;
static_assert(sizeof(__vkPipelineCacheEntryHeader) == __VK_PIPELINE_CACHE_ENTRY_HEADER_BYTES,
              "an entry header is 40 bytes");

/* An in-memory entry (allocated with the cache's allocator, scope cache).
 * The table owns one reference on the shader holder. */
typedef struct __vkPipelineCacheEntry {
    __vkPipelineCacheEntryHeader header;
    void *shader; /* the chip layer's holder of the compiled shader */
} __vkPipelineCacheEntry;

typedef struct __vkPipelineCache {
    __vkObjectHeader header;
    qxMUTEX mutex;                   /* guards the table, the counters and the header block */
    VkAllocationCallbacks allocator; /* given at creation, else the device's */
    uint8_t *headerBlock;            /* 96 bytes: public then private header */
    uint8_t *privateHeader;          /* headerBlock + 32 */
    uint32_t entryCount;
    uint64_t totalSize;   /* 96 + sum over entries of 40 + payloadSize */
    __vkHashTable *table; /* 16-byte keys, 256 buckets, no bucket limit */
} __vkPipelineCache;

__VK_OBJECT_KIND(__vkPipelineCache, VkPipelineCache, __VK_OBJECT_PIPELINE_CACHE,
                 __VK_LAYOUT_HEADER);

/* How the cache turns shader holders into the back end's binary and back.
 * The chip layer installs these; while a member is NULL, entries can be
 * neither loaded nor saved (initial data with entries is refused, getting
 * data with entries fails). */
typedef struct __vkPipelineCacheShaderFuncs {
    /* Loads size bytes of a back-end binary into a new holder with one
     * reference; 0, or a non-zero status with *holder NULL. */
    int32_t (*load)(const void *binary, uint32_t size, void **holder);
    /* Writes the holder's binary (the entry's binarySize bytes) at dst; 0 or
     * a non-zero status. */
    int32_t (*save)(void *holder, void *dst, uint32_t size);
    /* Adds one reference to the holder; returns 0. */
    int32_t (*reference)(void *holder);
    /* Drops one reference; the last one destroys the holder. Returns 0. */
    int32_t (*release)(void *holder);
} __vkPipelineCacheShaderFuncs;

/* The process-wide functions (all NULL until the chip layer installs them). */
extern __vkPipelineCacheShaderFuncs __vkCacheShaderFuncs;

VkResult __vk_CreatePipelineCache(VkDevice device, const VkPipelineCacheCreateInfo *pCreateInfo,
                                  const VkAllocationCallbacks *pAllocator,
                                  VkPipelineCache *pPipelineCache);
void __vk_DestroyPipelineCache(VkDevice device, VkPipelineCache pipelineCache,
                               const VkAllocationCallbacks *pAllocator);
VkResult __vk_GetPipelineCacheData(VkDevice device, VkPipelineCache pipelineCache,
                                   size_t *pDataSize, void *pData);
VkResult __vk_MergePipelineCaches(VkDevice device, VkPipelineCache dstCache, uint32_t srcCacheCount,
                                  const VkPipelineCache *pSrcCaches);

/* Loads initial data into an empty cache: 0, -1 (no memory) or -9
 * (refused). Any non-zero result leaves the cache empty and usable. */
int32_t __vkInitPipelineCacheData(__vkPipelineCache *cache, const void *data, size_t dataSize);

/* Callbacks of the table: frees an entry (dropping its holder reference);
 * writes one entry into a blob being built; merges one entry into another
 * cache. The walkers return non-zero to stop. */
extern "C" void __vkPipelineCacheFreeModule(const VkAllocationCallbacks *allocator, void *object);
extern "C" uint32_t __vkPlcGetData(void *context, void *object);
extern "C" uint32_t __vkPlcMergeData(void *context, void *object);

/* Adds an entry the chip layer made (caller holds the cache's mutex): the
 * table takes the entry and its holder reference; count and total grow.
 * VK_ERROR_OUT_OF_HOST_MEMORY leaves the entry to the caller. */
VkResult __vki_PipelineCacheInsert(__vkPipelineCache *cache, __vkPipelineCacheEntry *entry);

#endif
