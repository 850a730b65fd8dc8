// Temporary-buffer pool shared by every context of the process.
#include "k2d_pool.h"

#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <android/log.h>

#include "k2d_dmabuf.h"
#include "k2d_dpu.h"

namespace {

// Lends out uncached buffers and keeps returned ones for reuse, in one table guarded by
// g_poolLock. CacheGetPoolBuf marks an entry as in use, CachePutPoolBuf clears the mark and stamps
// it, and shrinkLocked then frees idle entries, oldest stamp first, while the total is over the
// limit. Pinned buffers fill the table from index 0 and are not freed by shrinking, so
// CacheInitPool belongs before the first CacheGetPoolBuf. An entry's size is the real allocation;
// the buffer's own size field shows the borrower's request.
struct Entry {
    k2d_buf *buf;
    uint64_t size;
    uint64_t stamp; // release counter when it was last put back
    uint8_t inUse;
    uint8_t pinned;
};

constexpr size_t kFirstCapacity = 16;
// Keeps each request below 2^31, so the narrowing casts to a signed 32-bit size cannot overflow.
constexpr uint64_t kMaxRequest = 1ull << 31;

std::mutex g_poolLock;
// The pool lives as long as the process (its buffers are kept when the
// allocator closes), so its table is never destroyed.
std::vector<Entry> &g_entries = *new std::vector<Entry>; // capacity doubles from 16
// Number of leading table slots that hold preallocated buffers; shrinkLocked starts behind them.
size_t g_pinned = 0;
uint64_t g_limit = kPoolLimit;
// Counts returns and serves as a clock: a higher stamp means returned later.
uint64_t g_releases = 0;
bool g_initialised = false;

k2d_buf *allocUncached(uint64_t size) {
    k2d_allocator_interface *i = k2d_allocator_interface_get_instance();
    if (i->fd < 0)
        return nullptr;
    return i->alloc(i->fd, static_cast<int>(size), 0);
}

void freeBuf(k2d_buf *b) {
    k2d_allocator_interface *i = k2d_allocator_interface_get_instance();
    i->free(i->fd, b);
}

// Resizing may move the table, so pointers into it are invalid afterwards while indices stay good.
// On failure the table is unchanged.
bool grow() {
    size_t cap = g_entries.empty() ? kFirstCapacity : g_entries.size() * 2;
    try {
        g_entries.resize(cap, Entry{nullptr, 0, 0, 0, 0});
    } catch (...) {
        return false;
    }
    return true;
}

// The caller must hold g_poolLock. Pinned and borrowed buffers count towards the total but are not
// freed, so the pool can stay above its limit. With a 32 MiB limit, idle buffers of 20 (returned
// first) and 10 MiB and a borrowed one of 8, the sum is 38; freeing the 20 leaves 18 and the loop
// stops.
void shrinkLocked() {
    uint64_t sum = 0;
    for (const Entry &e : g_entries)
        if (e.buf)
            sum += e.size;
    if (sum <= g_limit)
        return;
    std::vector<size_t> order;
    for (size_t i = g_pinned; i < g_entries.size(); i++)
        order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [](size_t a, size_t b) { return g_entries[a].stamp < g_entries[b].stamp; });
    for (size_t i : order) {
        if (sum <= g_limit)
            break;
        Entry &e = g_entries[i];
        if (!e.buf || e.inUse)
            continue;
        sum -= e.size;
        freeBuf(e.buf);
        e = Entry{nullptr, 0, 0, 0, 0};
    }
}

} // namespace

void CacheInitPool(uint64_t limit, const uint64_t *prealloc) {
    std::lock_guard<std::mutex> g(g_poolLock);
    if (g_initialised)
        return;
    g_limit = limit;
    // The list ends at a zero size, and a null list preallocates nothing. A size that cannot be
    // allocated is skipped and the next one is still tried.
    for (const uint64_t *s = prealloc; s && *s; s++) {
        K2D_ERR("preallocating k2d_buf size %g MiB (%zu bytes)", *s / 1048576.0,
                static_cast<size_t>(*s));
        if (g_pinned >= g_entries.size() && !grow()) {
            K2D_ERR("could not grow cache pool, stopped preallocating k2d_bufs");
            break;
        }
        k2d_buf *b = allocUncached(*s);
        if (!b) {
            K2D_ERR("could not preallocate k2d_buf size %zu", static_cast<size_t>(*s));
            continue;
        }
        g_entries[g_pinned++] = Entry{b, *s, 0, 0, 1};
        K2D_ERR("preallocated k2d_buf %p size %zu", static_cast<void *>(b),
                static_cast<size_t>(*s));
    }
    g_initialised = true;
}

k2d_buf *CacheGetPoolBuf(size_t size) {
    std::lock_guard<std::mutex> g(g_poolLock);
    if (size >= kMaxRequest || size == 0) {
        K2D_ERR("k2d_buf request with size %zu is too large", size);
        return nullptr;
    }
    Entry *best = nullptr, *empty = nullptr;
    for (Entry &e : g_entries) {
        if (!e.buf) {
            empty = &e;
            continue;
        }
        if (e.inUse)
            continue;
        // An exact fit ends the search; otherwise the smallest larger buffer wins. With 4, 8 and
        // 16 MiB free, a request for 6 gets the 8.
        if (e.size == size) {
            best = &e;
            break;
        }
        if (e.size > size && (!best || e.size < best->size))
            best = &e;
    }
    if (best) {
        best->inUse = 1;
        best->buf->size = static_cast<int32_t>(size);
        return best->buf;
    }
    k2d_buf *b = allocUncached(size);
    if (!b)
        return nullptr;
    if (!empty) {
        // The index is taken before growing, because the first new slot will be at the old size
        // and pointers may not survive.
        size_t at = g_entries.size();
        if (!grow()) {
            freeBuf(b);
            return nullptr;
        }
        empty = &g_entries[at];
    }
    *empty = Entry{b, static_cast<uint64_t>(size), 0, 1, 0};
    b->size = static_cast<int32_t>(size);
    // The new buffer is already marked as in use, so only other, idle buffers can be freed to make
    // room for it.
    shrinkLocked();
    return b;
}

void CachePutPoolBuf(k2d_buf *buf) {
    std::lock_guard<std::mutex> g(g_poolLock);
    for (Entry &e : g_entries) {
        if (e.buf != buf || !buf)
            continue;
        if (!e.inUse) {
            K2D_ERR("FATAL: attempted double-free on k2d_buf %p", static_cast<void *>(buf));
            abort();
        }
        // Undoes the shortened size set for the borrower, so that an idle buffer shows its full
        // allocation again.
        buf->size = static_cast<int32_t>(e.size);
        e.inUse = 0;
        e.stamp = ++g_releases;
        shrinkLocked();
        return;
    }
    K2D_ERR("attempted to put k2d_buf %p that is not in cache", static_cast<void *>(buf));
}

void CacheShrinkPool() {
    std::lock_guard<std::mutex> g(g_poolLock);
    shrinkLocked();
}

// Any of the output pointers may be null. Bytes are full allocations, whether idle or borrowed.
void CachePoolStats(size_t *held, size_t *inUse, uint64_t *bytes) {
    std::lock_guard<std::mutex> g(g_poolLock);
    size_t h = 0, u = 0;
    uint64_t b = 0;
    for (const Entry &e : g_entries) {
        if (!e.buf)
            continue;
        h++;
        u += e.inUse;
        b += e.size;
    }
    if (held)
        *held = h;
    if (inUse)
        *inUse = u;
    if (bytes)
        *bytes = b;
}
