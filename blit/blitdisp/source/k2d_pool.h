// Process-wide pool of temporary buffers that the blit planner borrows and
// k2d_finish returns. Uncached heap buffers; at most kPoolLimit bytes kept.
#ifndef K2D_POOL_H
#define K2D_POOL_H

#include <cstddef>
#include <cstdint>

#include "k2d.h"

constexpr uint64_t kPoolLimit = 0x2000000; // 32 MiB

// A free buffer of exactly size bytes, else the smallest larger free one,
// else a new one; its size field reads `size` until it is put back. Null
// when size is 2^31 or more or no memory is left.
k2d_buf *CacheGetPoolBuf(size_t size);
// Returns a buffer; a buffer that is not in use aborts the process.
void CachePutPoolBuf(k2d_buf *buf);
// Frees free buffers, least recently returned first, while the pool holds
// more than its limit.
void CacheShrinkPool();
// Sets the limit and preallocates pinned buffers once per process.
void CacheInitPool(uint64_t limit, const uint64_t *prealloc);
// Number of entries holding a buffer, and of those in use (for tests).
void CachePoolStats(size_t *held, size_t *inUse, uint64_t *bytes);

#endif
