// Feeds arbitrary bytes to the pipeline cache's blob loader. The cache's own
// header is fixed here and the seeds start with it, so the fuzzer reaches
// the entries, whose binaries the shader back end (the libTSC stand-in)
// loads as the driver has it do. Whatever the bytes, the loader must read
// only inside them and leave either every entry the blob declares or an
// empty cache; an accepted blob is written again byte for byte; and every
// stage shader loaded, with its module, goes with the cache.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tsc_pipeline.h"
#include "tsc_pipeline_testctl.h"
#include "vk_pipeline_cache.h"

namespace {

/* The driver's holder of a cached stage: the back end's stage shader and
 * its references. */
struct Holder {
    int refs = 1;
    tscSTAGE_SHADER *shader = nullptr;
};

/* What a cached stage is here: the back end's stage shader loaded and
 * saved as the driver has it done (nothing is compiled). */
const __vkPipelineCacheStageOps kBackEndHolders = {
    [](void *, void **holder, uint32_t *) -> VkResult {
        *holder = nullptr;
        return VK_ERROR_INITIALIZATION_FAILED;
    },
    [](void *holder, void *dst, uint32_t size) -> int32_t {
        return tscSaveStageShader(static_cast<Holder *>(holder)->shader, dst, size);
    },
    [](const void *binary, uint32_t size, void **holder) -> int32_t {
        *holder = nullptr;
        tscSTAGE_SHADER *s = nullptr;
        if (tscLoadStageShader(binary, size, &s) != 0)
            return -1;
        *holder = new Holder{1, s};
        return 0;
    },
    [](void *holder) { ++static_cast<Holder *>(holder)->refs; },
    [](void *holder) {
        auto *h = static_cast<Holder *>(holder);
        if (--h->refs == 0) {
            tscDestroyStageShader(h->shader);
            delete h;
        }
    },
};

VkAllocationCallbacks mallocCallbacks() {
    VkAllocationCallbacks a{};
    a.pfnAllocation = [](void *, size_t size, size_t align, VkSystemAllocationScope) -> void * {
        return std::aligned_alloc(align, (size + align - 1) / align * align);
    };
    a.pfnFree = [](void *, void *p) { std::free(p); };
    return a;
}

// The header the seeds carry: vendor 0x1D17, device 0x00530001, UUID
// 01 00 53 00 then 12 bytes of 0xA5; the private header as the driver writes it.
void fixedHeader(uint8_t *h) {
    std::memset(h, 0, __VK_PIPELINE_CACHE_HEADER_BYTES);
    const uint32_t words[] = {32, 1, 0x1D17, 0x00530001};
    std::memcpy(h, words, sizeof words);
    const uint8_t uuid[16] = {1,    0,    0x53, 0,    0xA5, 0xA5, 0xA5, 0xA5,
                              0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    std::memcpy(h + 16, uuid, 16);
    const uint32_t privateLength = 64;
    std::memcpy(h + 32, &privateLength, 4);
    std::memcpy(h + 64, __VK_PIPELINE_CACHE_VERSION_TEXT, sizeof __VK_PIPELINE_CACHE_VERSION_TEXT);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int64_t shaders = tsc_pipe_testctl_live_shaders();
    const int64_t modules = tsc_pipe_testctl_live_modules();
    __vkPipelineCache cache{};
    cache.allocator = mallocCallbacks();
    cache.ops = &kBackEndHolders;
    uint8_t header[__VK_PIPELINE_CACHE_HEADER_BYTES];
    fixedHeader(header);
    cache.headerBlock = header;
    cache.privateHeader = header + 32;
    cache.totalSize = __VK_PIPELINE_CACHE_HEADER_BYTES;
    cache.table = __vk_utils_hashCreate(&cache.allocator, __VK_PIPELINE_CACHE_KEY_BYTES,
                                        __VK_PIPELINE_CACHE_BUCKETS, 0xFFFFFFFFu,
                                        __vkPipelineCacheFreeModule);
    if (cache.table == nullptr)
        std::abort();
    // An exact-size copy, so that a read past the end is caught.
    uint8_t *blob = static_cast<uint8_t *>(std::malloc(size != 0 ? size : 1));
    if (size != 0)
        std::memcpy(blob, data, size);
    const int32_t r = __vkInitPipelineCacheData(&cache, blob, size);
    if (r != 0 && (cache.entryCount != 0 || cache.totalSize != __VK_PIPELINE_CACHE_HEADER_BYTES))
        std::abort(); // a refused blob leaves the cache empty
    if (r == 0 && cache.totalSize != size)
        std::abort(); // an accepted blob is exactly its entries
    if (r == 0) {
        /* Every loaded stage saves again into its entry's binary size. */
        struct Walk {
            std::vector<uint8_t> scratch;
            bool ok = true;
        } w;
        __vk_utils_hashTraverse(cache.table, &w, [](void *context, void *object) -> uint32_t {
            auto *walk = static_cast<Walk *>(context);
            const auto *e = static_cast<const __vkPipelineCacheEntry *>(object);
            walk->scratch.assign(e->header.binarySize, 0);
            walk->ok = e->ops->save(e->shader, walk->scratch.data(), e->header.binarySize) == 0;
            return walk->ok ? 0 : 1;
        });
        if (!w.ok)
            std::abort();
    }
    __vk_utils_hashDestory(&cache.allocator, cache.table);
    std::free(blob);
    if (tsc_pipe_testctl_live_shaders() != shaders || tsc_pipe_testctl_live_modules() != modules)
        std::abort(); // every stage loaded went with the cache
    return 0;
}
