// Heap buffers, the temporary-buffer pool and the buffer calls, on the
// stand-in's dma-buf heaps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "dpu_lib.h"
#include "dpufake_testctl.h"
#include "k2d_dmabuf.h"
#include "k2d_pool.h"
#include "tlm_log_testctl.h"

namespace {

TEST(Buffers, AllocMapsHeapMemoryAtItsPhysicalAddress) {
    k2d_buf *b = k2d_alloc(5000, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 8192);
    EXPECT_NE(b->paddr, 0u);
    EXPECT_LT(b->paddr, 1ull << 32);
    // The CPU mapping and the unit's view are the same memory.
    memset(b->vaddr, 0x5A, 8192);
    EXPECT_EQ(*reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(b->paddr + 8191)), 0x5A);
    int fd = k2d_buf_export_fd(b);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(dpufake_heap_is_cached(fd), 0);
    EXPECT_EQ(k2d_buf_export_fd(b), fd); // the record's own descriptor
    size_t before = dpufake_heap_buffers();
    EXPECT_EQ(k2d_free(b), 0);
    EXPECT_EQ(dpufake_heap_buffers(), before - 1);
    EXPECT_EQ(k2d_free(nullptr), -1);
}

TEST(Buffers, AllocRefusesSizesThatDoNotFit) {
    tlm_log_reset();
    // 0x7FFFFFFF is a valid int, but rounded up to a page it becomes 0x80000000, which no longer
    // fits one.
    for (int size : {0, -4096, 0x7FFFFFFF})
        EXPECT_EQ(k2d_alloc(size, 0), nullptr) << size;
    dpufake_fail_heap_alloc(1);
    EXPECT_EQ(k2d_alloc(4096, 0), nullptr);
    EXPECT_GE(tlm_log_find("k2d_dmabuf_alloc: dmabuf heap alloc failed\n"), 0);
    // An absolute zero, not a difference, so it needs a process in which no other heap buffer is
    // still alive.
    EXPECT_EQ(dpufake_heap_buffers(), 0u);
}

TEST(Buffers, CacheOpDirections) {
    void *h = nullptr;
    ASSERT_EQ(DpuInit(&h), 0);
    k2d_buf *cached = k2d_alloc(4096, 1);
    k2d_buf *plain = k2d_alloc(4096, 0);
    ASSERT_NE(cached, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dpufake_heap_is_cached(k2d_buf_export_fd(cached)), 1);
    EXPECT_EQ(k2d_cache_op(plain, K2D_CACHE_FLUSH), 0);
    // The uncached buffer must log nothing, because the loop below uses the mode as the index into
    // the sync log: mode 0 has to be entry 0.
    EXPECT_EQ(dpufake_sync_count(), 0u);
    const int want[3] = {1, 2, 0}; // clean, flush, invalidate
    for (int mode = 0; mode < 3; mode++) {
        ASSERT_EQ(k2d_cache_op(cached, mode), 0);
        int fd = -1, dir = -1;
        ASSERT_EQ(dpufake_sync_get(static_cast<size_t>(mode), &fd, &dir), 0);
        EXPECT_EQ(fd, k2d_buf_export_fd(cached));
        EXPECT_EQ(dir, want[mode]);
    }
    EXPECT_EQ(k2d_cache_op(cached, 3), -1);
    k2d_free(cached);
    k2d_free(plain);
    DpuUninit(static_cast<dpuCtx *>(h));
}

TEST(Buffers, FromFdKeepsTheCallersDescriptor) {
    k2d_buf *owner = k2d_alloc(4096, 0);
    ASSERT_NE(owner, nullptr);
    int fd = k2d_buf_export_fd(owner);
    k2d_buf *wrap = k2d_buf_from_fd(fd);
    ASSERT_NE(wrap, nullptr);
    // A wrapper around a foreign descriptor knows only the physical address: no mapping, no size,
    // and nothing of its own to export, hence -22 (-EINVAL).
    EXPECT_EQ(wrap->paddr, owner->paddr);
    EXPECT_EQ(wrap->vaddr, nullptr);
    EXPECT_EQ(wrap->size, 0);
    EXPECT_EQ(k2d_buf_export_fd(wrap), -22);
    EXPECT_EQ(k2d_free(wrap), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);   // still open
    static_cast<uint8_t *>(owner->vaddr)[0] = 1; // still mapped
    EXPECT_EQ(k2d_free(owner), 0);
    EXPECT_EQ(k2d_buf_from_fd(12345), nullptr);
    EXPECT_EQ(k2d_buf_from_virt_addr(owner, 10), nullptr);
}

TEST(Buffers, MissingHeapsFailOpen) {
    // The heaps are looked for in k2d_allocator_init, so the switch is made between a close and a
    // new init. The second round puts the heaps back for tests that run later in this process.
    k2d_allocator_close();
    dpufake_set_heaps(0);
    tlm_log_reset();
    k2d_allocator_init();
    EXPECT_GE(tlm_log_find("No /dev/dma_heap directory?\n"), 0);
    EXPECT_EQ(k2d_alloc(4096, 0), nullptr);
    k2d_allocator_close();
    dpufake_set_heaps(1);
    k2d_allocator_init();
    k2d_buf *b = k2d_alloc(4096, 0);
    EXPECT_NE(b, nullptr);
    k2d_free(b);
}

TEST(Pool, SmallestLargerFreeBufferAndSizesRestored) {
    k2d_buf *a = CacheGetPoolBuf(8192);
    k2d_buf *b = CacheGetPoolBuf(16384);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The larger buffer goes back first, so a pool that handed out the first free entry that fits
    // would return b below. Choosing the smallest that fits gives a.
    CachePutPoolBuf(b);
    CachePutPoolBuf(a);
    k2d_buf *c = CacheGetPoolBuf(4096);
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->size, 4096);
    EXPECT_EQ(CacheGetPoolBuf(16384), b); // exact match
    CachePutPoolBuf(c);
    // The put must bring back the full 8192, or later requests would be matched against the 4096
    // of the last loan.
    EXPECT_EQ(c->size, 8192);
    CachePutPoolBuf(b);
    EXPECT_EQ(CacheGetPoolBuf(size_t(1) << 31), nullptr);
}

TEST(Pool, ShrinkFreesOldestFreeEntriesAndSparesEntriesInUse) {
    const size_t mib = 1 << 20;
    k2d_buf *held[5];
    for (k2d_buf *&b : held) {
        b = CacheGetPoolBuf(8 * mib);
        ASSERT_NE(b, nullptr);
    }
    // 40 MiB in use: over the limit, but nothing in use is freed.
    size_t count, inUse;
    uint64_t bytes;
    CachePoolStats(&count, &inUse, &bytes);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(inUse, 5u);
    CachePutPoolBuf(held[3]); // returned first: freed first
    CachePoolStats(&count, nullptr, &bytes);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(bytes, 32 * mib);
    CachePutPoolBuf(held[0]);
    CachePutPoolBuf(held[1]);
    CachePoolStats(&count, &inUse, &bytes);
    // Four entries of 8 MiB stay although two are free, while 40 MiB was trimmed: the limit lies
    // at or above 32 MiB and below 40.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(inUse, 2u);
    // A new 8 MiB request takes a free entry rather than growing the pool.
    EXPECT_EQ(CacheGetPoolBuf(8 * mib), held[0]);
}

TEST(PoolDeathTest, DoublePutAborts) {
    k2d_buf *b = CacheGetPoolBuf(4096);
    ASSERT_NE(b, nullptr);
    CachePutPoolBuf(b);
    // The second put runs in a child process started by googletest, so the abort leaves this
    // process and its pool as they were.
    EXPECT_DEATH(CachePutPoolBuf(b), "");
}

} // namespace
