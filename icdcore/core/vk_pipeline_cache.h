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
 * The cache owns its table and its lock: pipeline creation asks it for a
 * stage by key (__vkPipelineCacheFetch), which looks the key up and enters a
 * new stage under the lock, and compiles a missing stage with the lock let
 * go. What a stage is (compiling, saving, loading and dropping it) the chip
 * layer says through a constant table of functions that every cache takes
 * from the device's chip function table when it is created. Objects follow
 * create/destroy. */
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

/* What a cached stage is, supplied by the chip layer (one constant table):
 * a stage is an opaque holder with a reference count. */
typedef struct __vkPipelineCacheStageOps {
    /* Compiles the stage a lookup missed (the cache's lock is not held);
     * context is the one given to __vkPipelineCacheFetch. VK_SUCCESS with a
     * new holder of one reference and the size of its binary, or a failure
     * with *holder NULL. */
    VkResult (*compile)(void *context, void **holder, uint32_t *binarySize);
    /* Writes the holder's binary (size bytes, the entry's binarySize) at
     * dst: 0 or a non-zero status. */
    int32_t (*save)(void *holder, void *dst, uint32_t size);
    /* Loads size bytes of a binary into a new holder of one reference: 0, or
     * a non-zero status with *holder NULL. */
    int32_t (*load)(const void *binary, uint32_t size, void **holder);
    /* Adds one reference to the holder. */
    void (*reference)(void *holder);
    /* Drops one reference; the last one destroys the holder. */
    void (*destroy)(void *holder);
} __vkPipelineCacheStageOps;

/* An in-memory entry (allocated with the cache's allocator, scope cache).
 * The table owns one reference on the shader holder, dropped through ops. */
typedef struct __vkPipelineCacheEntry {
    __vkPipelineCacheEntryHeader header;
    void *shader; /* the chip layer's holder of the compiled shader */
    const __vkPipelineCacheStageOps *ops;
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
    /* What its stages are: the chip layer's table, taken at creation (NULL:
     * entries can be neither made, loaded nor saved). */
    const __vkPipelineCacheStageOps *ops;
} __vkPipelineCache;

__VK_OBJECT_KIND(__vkPipelineCache, VkPipelineCache, __VK_OBJECT_PIPELINE_CACHE,
                 __VK_LAYOUT_HEADER);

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
 * cache (the destination's lock held). The walkers return non-zero to
 * stop. */
extern "C" void __vkPipelineCacheFreeModule(const VkAllocationCallbacks *allocator, void *object);
extern "C" uint32_t __vkPlcGetData(void *context, void *object);
extern "C" uint32_t __vkPlcMergeData(void *context, void *object);

/* The stage stored under key for a pipeline being created. A hit takes a
 * reference on the stored holder (*hit 1). A miss lets the lock go, compiles
 * (ops->compile with context) and enters the result under key as an entry
 * of the stage index, unless another thread entered the key meanwhile: then
 * that stage is taken and the one compiled here dropped, so the cache keeps
 * one entry per key. The lock is held only for the lookup and the insertion.
 * *holder receives one reference for the caller; a failure of the compile,
 * or VK_ERROR_OUT_OF_HOST_MEMORY when the entry cannot be made, leaves it
 * NULL and the cache as it was. */
VkResult __vkPipelineCacheFetch(__vkPipelineCache *cache, const uint8_t *key, uint32_t stage,
                                void *context, void **holder, uint32_t *hit);

#endif
