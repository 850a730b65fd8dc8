// Shader holders for exercising the pipeline cache without a compiler: a
// holder keeps the bytes it was loaded from, with a reference count, and
// the installed functions load, save, reference and release them.
#ifndef VK_CACHE_HOLDER_H
#define VK_CACHE_HOLDER_H

#include <cstring>
#include <vector>

#include "vk_pipeline_cache.h"

namespace icdtest {

struct CacheHolder {
    int refs = 1;
    std::vector<uint8_t> bytes;
};

// Holders alive (each counted once however many references it has) and
// the load status to fake (0: loads succeed).
inline int &liveHolders() {
    static int n = 0;
    return n;
}
inline int32_t &loadStatus() {
    static int32_t s = 0;
    return s;
}

inline void installCacheHolders() {
    __vkCacheShaderFuncs.load = [](const void *binary, uint32_t size, void **holder) -> int32_t {
        *holder = nullptr;
        if (loadStatus() != 0)
            return loadStatus();
        auto *h = new CacheHolder;
        const uint8_t *b = static_cast<const uint8_t *>(binary);
        h->bytes.assign(b, b + size);
        ++liveHolders();
        *holder = h;
        return 0;
    };
    __vkCacheShaderFuncs.save = [](void *holder, void *dst, uint32_t size) -> int32_t {
        auto *h = static_cast<CacheHolder *>(holder);
        if (size != h->bytes.size())
            return -1;
        if (size != 0)
            std::memcpy(dst, h->bytes.data(), size);
        return 0;
    };
    __vkCacheShaderFuncs.reference = [](void *holder) -> int32_t {
        ++static_cast<CacheHolder *>(holder)->refs;
        return 0;
    };
    __vkCacheShaderFuncs.release = [](void *holder) -> int32_t {
        auto *h = static_cast<CacheHolder *>(holder);
        if (--h->refs == 0) {
            delete h;
            --liveHolders();
        }
        return 0;
    };
}

} // namespace icdtest

#endif
