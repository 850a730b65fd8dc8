/* Area list and pool: see hwc_area.h. */
#include "hwc_area.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kal_os.h"

namespace {

/* A block has room while its free pointer is less than this many bytes past
 * its start. */
constexpr size_t kBlockRoom = 16353;

void *allocateZeroed(size_t bytes) {
    void *p = nullptr;
    if (qxoOS_Allocate(nullptr, bytes, &p) < 0 || p == nullptr)
        return nullptr;
    std::memset(p, 0, bytes);
    return p;
}

/* One area from the pool, or null (and pool->failed) when out of memory. */
hwcArea *newArea(hwcAreaPool *pool, const qxsRECT &rect, uint32_t owners) {
    hwcAreaChunk **link = &pool->chunks;
    for (;;) {
        hwcAreaChunk *c = *link;
        if (c == nullptr) {
            c = static_cast<hwcAreaChunk *>(allocateZeroed(sizeof(hwcAreaChunk)));
            if (c == nullptr) {
                pool->failed = true;
                return nullptr;
            }
            *link = c;
        }
        if (c->block == nullptr) {
            c->block = static_cast<unsigned char *>(allocateZeroed(HWC_AREA_BLOCK_BYTES));
            if (c->block == nullptr) {
                pool->failed = true;
                return nullptr;
            }
            c->free = c->block;
        }
        if (static_cast<size_t>(c->free - c->block) < kBlockRoom) {
            hwcArea *a = reinterpret_cast<hwcArea *>(c->free);
            c->free += sizeof(hwcArea);
            a->rect = rect;
            a->owners = owners;
            a->next = nullptr;
            return a;
        }
        link = &c->next;
    }
}

bool overlaps(const qxsRECT &r, const qxsRECT &a) {
    return r.left < a.right && r.top < a.bottom && r.right > a.left && r.bottom > a.top;
}

/* Inserts {piece, owners} directly after area. */
bool insertAfter(hwcAreaPool *pool, hwcArea *area, const qxsRECT &piece, uint32_t owners) {
    hwcArea *n = newArea(pool, piece, owners);
    if (n == nullptr)
        return false;
    n->next = area->next;
    area->next = n;
    return true;
}

/* The pieces of x outside y, in the order left, top, right, bottom; their
 * count. */
int outerPieces(const qxsRECT &x, const qxsRECT &y, qxsRECT out[4]) {
    int n = 0;
    if (x.left < y.left)
        out[n++] = {x.left, x.top, y.left, x.bottom};
    if (x.top < y.top)
        out[n++] = {std::max(x.left, y.left), x.top, std::min(x.right, y.right), y.top};
    if (x.right > y.right)
        out[n++] = {y.right, x.top, x.right, x.bottom};
    if (x.bottom > y.bottom)
        out[n++] = {std::max(x.left, y.left), y.bottom, std::min(x.right, y.right), x.bottom};
    return n;
}

struct Work {
    hwcArea *from;
    qxsRECT rect;
};

} // namespace

bool hwcAreaListStart(hwcAreaPool *pool, const qxsRECT &target) {
    hwcArea *first = pool->list;
    bool found = false;
    for (hwcAreaChunk *c = pool->chunks; c != nullptr; c = c->next) {
        unsigned char *f = reinterpret_cast<unsigned char *>(first);
        if (!found && first != nullptr && f >= c->block && f < c->block + HWC_AREA_BLOCK_BYTES) {
            if (f < c->free)
                c->free = f;
            found = true;
        } else if (found || first == nullptr) {
            c->free = c->block;
        }
    }
    pool->failed = false;
    pool->list = newArea(pool, target, 0);
    return pool->list != nullptr;
}

void hwcSplitArea(hwcAreaPool *pool, hwcArea *area, const qxsRECT &rect, uint32_t bit) {
    /* Depth-first over the pieces of the rectangle, as a recursion would
     * take them, without growing the call stack. */
    std::vector<Work> stack;
    stack.push_back(Work{area, rect});
    while (!stack.empty() && !pool->failed) {
        const Work w = stack.back();
        stack.pop_back();
        const qxsRECT &R = w.rect;
        hwcArea *A = w.from;
        hwcArea *last = nullptr;
        while (A != nullptr && !overlaps(R, A->rect)) {
            last = A;
            A = A->next;
        }
        if (A == nullptr) {
            if (last != nullptr)
                insertAfter(pool, last, R, bit);
            continue;
        }
        const qxsRECT a = A->rect;
        qxsRECT rPieces[4], aPieces[4];
        const int rn = outerPieces(R, a, rPieces);
        const int an = outerPieces(a, R, aPieces);
        if (A->next != nullptr) {
            for (int i = rn - 1; i >= 0; --i)
                stack.push_back(Work{A, rPieces[i]});
        } else {
            for (int i = 0; i < rn; ++i)
                if (!insertAfter(pool, A, rPieces[i], bit))
                    return;
        }
        for (int i = 0; i < an; ++i)
            if (!insertAfter(pool, A, aPieces[i], A->owners))
                return;
        A->rect = {std::max(a.left, R.left), std::max(a.top, R.top), std::min(a.right, R.right),
                   std::min(a.bottom, R.bottom)};
        A->owners |= bit;
    }
}

void hwcAreaPoolFree(hwcAreaPool *pool) {
    hwcAreaChunk *c = pool->chunks;
    while (c != nullptr) {
        hwcAreaChunk *next = c->next;
        qxoOS_Free(nullptr, c->block);
        qxoOS_Free(nullptr, c);
        c = next;
    }
    pool->chunks = nullptr;
    pool->list = nullptr;
}
