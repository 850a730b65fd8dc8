// Shader holders for exercising the pipeline cache without a compiler: a
// holder keeps the bytes it was compiled or loaded from, with a reference
// count. The devices of a test give their caches these stage functions in
// place of the chip layer's.
#ifndef VK_CACHE_HOLDER_H
#define VK_CACHE_HOLDER_H

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "vk_chip_table.h"
#include "vk_pipeline_cache.h"

namespace icdtest {

struct CacheHolder {
    std::atomic<int> refs{1};
    std::vector<uint8_t> bytes;
};

// What a test "compiles" (the context of __vkPipelineCacheFetch): the bytes
// of the holder it makes, and what runs while it compiles (nothing when
// empty).
struct HolderCompile {
    std::vector<uint8_t> bytes;
    std::function<void()> whileCompiling;
};

// Holders alive (each counted once however many references it has), the
// load status to fake (0: loads succeed) and the compiles run.
inline std::atomic<int> &liveHolders() {
    static std::atomic<int> n{0};
    return n;
}
inline int32_t &loadStatus() {
    static int32_t s = 0;
    return s;
}
inline std::atomic<int> &holderCompiles() {
    static std::atomic<int> n{0};
    return n;
}

inline CacheHolder *newHolder(const uint8_t *bytes, uint32_t size) {
    auto *h = new CacheHolder;
    h->bytes.assign(bytes, bytes + size);
    ++liveHolders();
    return h;
}

inline const __vkPipelineCacheStageOps &cacheHolderOps() {
    static const __vkPipelineCacheStageOps ops = {
        [](void *context, void **holder, uint32_t *binarySize) -> VkResult {
            auto *c = static_cast<HolderCompile *>(context);
            ++holderCompiles();
            if (c->whileCompiling)
                c->whileCompiling();
            *holder = newHolder(c->bytes.data(), static_cast<uint32_t>(c->bytes.size()));
            *binarySize = static_cast<uint32_t>(c->bytes.size());
            return VK_SUCCESS;
        },
        [](void *holder, void *dst, uint32_t size) -> int32_t {
            auto *h = static_cast<CacheHolder *>(holder);
            if (size != h->bytes.size())
                return -1;
            if (size != 0)
                std::memcpy(dst, h->bytes.data(), size);
            return 0;
        },
        [](const void *binary, uint32_t size, void **holder) -> int32_t {
            *holder = nullptr;
            if (loadStatus() != 0)
                return loadStatus();
            *holder = newHolder(static_cast<const uint8_t *>(binary), size);
            return 0;
        },
        [](void *holder) { ++static_cast<CacheHolder *>(holder)->refs; },
        [](void *holder) {
            auto *h = static_cast<CacheHolder *>(holder);
            if (--h->refs == 0) {
                delete h;
                --liveHolders();
            }
        },
    };
    return ops;
}

// The caches the device makes from now on keep these holders.
inline void useCacheHolders(__vkDevice *device) {
    device->chipFuncs.pipelineCacheStageOps = [](__vkDevice *) { return &cacheHolderOps(); };
}

} // namespace icdtest

#endif
