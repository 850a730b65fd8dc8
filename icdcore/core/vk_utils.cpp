/* Shared utilities: CRC-32 over masked arrays, region arithmetic, the hash
 * table with per-bucket LRU eviction, the complemented name matcher, and
 * the internal resources of recording. */
#include <array>
#include <cstring>

#include "vk_buffer.h"
#include "vk_dispatch_gen.h"
#include "vk_memory.h"
#include "vk_object.h"
#include "vk_physical_device.h"
#include "vk_utils.h"
#include "vk_handle.h"
#include "vk_image.h"

namespace {

/* CRC-32 (ISO-HDLC, as zlib): the reflected polynomial. */
constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;

// Evaluated at compile time. Each entry is a byte pushed through eight single-bit steps, low bit
// first. Byte 0x80 shifts down to 1 in seven steps, and the eighth gives the polynomial itself, so
// entry 128 is 0xEDB88320.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? kCrc32Polynomial ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// Advances the running value by one byte. The inversions at the start and end of a CRC are left to
// the callers.
uint32_t crcUpdate(uint32_t crc, uint8_t byte) {
    return kCrcTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

/* Tables for taking eight bytes a step: entry [k][b] is byte b advanced
 * through k further zero bytes. */
struct CrcSlices {
    uint32_t t[8][256];
};
constexpr CrcSlices makeCrcSlices() {
    CrcSlices s{};
    for (uint32_t i = 0; i < 256; ++i)
        s.t[0][i] = kCrcTable[i];
    // Row k is made from row k - 1 by feeding one more zero byte, so the rows must be filled in
    // rising order.
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            s.t[k][i] = (s.t[k - 1][i] >> 8) ^ kCrcTable[s.t[k - 1][i] & 0xFFu];
    return s;
}
constexpr CrcSlices kCrcSlices = makeCrcSlices();

/* The running CRC advanced over n bytes, eight at a time where it can:
 * the same value as crcUpdate byte by byte. */
uint32_t crcUpdateBytes(uint32_t crc, const uint8_t *p, size_t n) {
    const auto &t = kCrcSlices.t;
    for (; n >= 8; n -= 8, p += 8) {
        // The bytes are joined low byte first by shifts, which gives the same result on any host
        // byte order and needs no alignment of p.
        const uint32_t lo = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                   uint32_t{p[3]} << 24);
        // The first byte has seven more behind it in the step, hence table 7, and the last has
        // none, hence table 0. The old CRC is 32 bits wide and so mixes into the first four bytes
        // only.
        crc = t[7][lo & 0xFFu] ^ t[6][lo >> 8 & 0xFFu] ^ t[5][lo >> 16 & 0xFFu] ^ t[4][lo >> 24] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    // Takes the remaining 0 to 7 bytes: a length of 20 is two steps of eight and four single
    // bytes.
    for (; n != 0; --n)
        crc = crcUpdate(crc, *p++);
    return crc;
}

// Returns null both for missing callbacks and for a failed allocation. The memory is zeroed, so
// new tables start with empty buckets and zero counts.
void *allocObject(const VkAllocationCallbacks *a, size_t size) {
    if (a == nullptr || a->pfnAllocation == nullptr)
        return nullptr;
    void *p = a->pfnAllocation(a->pUserData, size, 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    if (p != nullptr)
        std::memset(p, 0, size);
    return p;
}

void freeObject(const VkAllocationCallbacks *a, void *p) {
    if (p != nullptr && a != nullptr && a->pfnFree != nullptr)
        a->pfnFree(a->pUserData, p);
}

// The mask replaces a modulo and is right only because hashCreate insists on a power of two. With
// 16 buckets a CRC of 0xCBF43926 lands in bucket 6. A key length of 0 puts every entry in bucket
// 0.
uint32_t bucketOf(const __vkHashTable *t, const void *key) {
    return __vk_utils_crc32(key, t->keyLength) & (t->bucketCount - 1);
}

// The entry must already be off its bucket's list. The object is handed to the table's free
// function, if there is one, before the key and the entry go.
void destroyEntry(const VkAllocationCallbacks *a, __vkHashTable *t, __vkHashEntry *e) {
    if (t->freeFunc != nullptr)
        t->freeFunc(a, e->object);
    freeObject(a, e->key);
    freeObject(a, e);
}

} // namespace

// The standard check holds: the nine characters 123456789 give 0xCBF43926. Empty input gives 0
// without touching data, which may then be null.
uint32_t __vk_utils_crc32(const void *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    return ~crcUpdateBytes(0xFFFFFFFFu, p, size);
}

// Each array is hashed on its own under its mask, then the list of results is hashed. Arrays past
// the limit have no influence on the result, so inputs that differ only there hash alike.
uint32_t __vk_utils_evalCrc32_masked_array(const void *const *data, const void *const *mask,
                                           const uint32_t *size, uint32_t count) {
    if (count == 0)
        return 0;
    /* More arrays than the local table holds would overrun it: they are left out. */
    if (count > __VK_CRC_MAX_ARRAYS)
        count = __VK_CRC_MAX_ARRAYS;
    uint32_t crcs[__VK_CRC_MAX_ARRAYS] = {0};
    for (uint32_t i = 0; i < count; ++i) {
        // An empty array keeps the value 0 in its place, so the arrays after it do not move up.
        if (size[i] == 0)
            continue;
        const uint8_t *d = static_cast<const uint8_t *>(data[i]);
        const uint8_t *m = static_cast<const uint8_t *>(mask[i]);
        uint32_t crc = 0xFFFFFFFFu;
        if (d == m) {
            /* An array that masks itself: its bytes as they are. */
            crc = crcUpdateBytes(crc, d, size[i]);
        } else {
            for (uint32_t k = 0; k < size[i]; ++k)
                crc = crcUpdate(crc, d[k] & m[k]);
        }
        crcs[i] = ~crc;
    }
    // The values are laid out low byte first, so the result does not depend on the host. Three
    // arrays give 12 bytes to hash.
    uint8_t bytes[4 * __VK_CRC_MAX_ARRAYS];
    for (uint32_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<uint8_t>(crcs[i] >> (8 * b));
    return __vk_utils_crc32(bytes, 4u * count);
}

void __vk_utils_region_set(__vkRegion *dst, int32_t x, int32_t y) {
    dst->x = x;
    dst->y = y;
}
void __vk_utils_region_copy(__vkRegion *dst, const __vkRegion *src) {
    *dst = *src;
}
/* Two's-complement wrap-around, done in unsigned arithmetic. */
static int32_t wrap(uint32_t v) {
    return static_cast<int32_t>(v);
}
// A sum past the range wraps, so 2147483647 + 1 gives -2147483648. The destination may be one of
// the operands, as x and y are computed independently.
void __vk_utils_region_add(__vkRegion *dst, const __vkRegion *a, const __vkRegion *b) {
    dst->x = wrap(static_cast<uint32_t>(a->x) + static_cast<uint32_t>(b->x));
    dst->y = wrap(static_cast<uint32_t>(a->y) + static_cast<uint32_t>(b->y));
}
void __vk_utils_region_minus(__vkRegion *dst, const __vkRegion *a, const __vkRegion *b) {
    dst->x = wrap(static_cast<uint32_t>(a->x) - static_cast<uint32_t>(b->x));
    dst->y = wrap(static_cast<uint32_t>(a->y) - static_cast<uint32_t>(b->y));
}
void __vk_utils_region_mul(__vkRegion *dst, const __vkRegion *a, int32_t k) {
    dst->x = wrap(static_cast<uint32_t>(a->x) * static_cast<uint32_t>(k));
    dst->y = wrap(static_cast<uint32_t>(a->y) * static_cast<uint32_t>(k));
}
// Computes a * k + b, so (2, 3) times 4 plus (1, 1) gives (9, 13). The operands are copied first,
// and dst may be either of them.
void __vk_utils_region_mad(__vkRegion *dst, const __vkRegion *a, int32_t k, const __vkRegion *b) {
    const __vkRegion av = *a, bv = *b;
    dst->x =
        wrap(static_cast<uint32_t>(bv.x) + static_cast<uint32_t>(k) * static_cast<uint32_t>(av.x));
    dst->y =
        wrap(static_cast<uint32_t>(bv.y) + static_cast<uint32_t>(k) * static_cast<uint32_t>(av.y));
}
int __vk_utils_region_equal(const __vkRegion *a, const __vkRegion *b) {
    return a->x == b->x && a->y == b->y;
}
// The comparison is unsigned, so a coordinate of -1 ranks above every non-negative one. Both
// coordinates must hold: of (1, 2) and (2, 1) neither is greater or equal to the other.
int __vk_utils_region_gequal(const __vkRegion *a, const __vkRegion *b) {
    return static_cast<uint32_t>(a->x) >= static_cast<uint32_t>(b->x) &&
           static_cast<uint32_t>(a->y) >= static_cast<uint32_t>(b->y);
}

// A non-zero count keeps the entry from being evicted by a later add. It is a plain counter
// without locking, and clearing the table ignores it.
void __vk_utils_objAddRef(__vkHashEntry *entry) {
    ++entry->refCount;
}
// Reaching 0 frees nothing; the entry merely becomes evictable again. Each call must pair with an
// earlier objAddRef, since the count is not checked here.
void __vk_utils_objReleaseRef(__vkHashEntry *entry) {
    --entry->refCount;
}

__vkHashTable *__vk_utils_hashCreate(const VkAllocationCallbacks *allocator, uint32_t keyLength,
                                     uint32_t bucketCount, uint32_t bucketLimit,
                                     __vkHashFreeFunc freeFunc) {
    // Bucket selection masks the CRC with bucketCount - 1, so other counts would leave some
    // buckets unreachable.
    if (bucketCount == 0 || (bucketCount & (bucketCount - 1)) != 0)
        return nullptr;
    __vkHashTable *t = static_cast<__vkHashTable *>(allocObject(allocator, sizeof(__vkHashTable)));
    if (t == nullptr)
        return nullptr;
    t->bucketCount = bucketCount;
    t->bucketLimit = bucketLimit;
    t->keyLength = keyLength;
    t->stamp = 0;
    t->freeFunc = freeFunc;
    t->buckets = static_cast<__vkHashEntry **>(
        allocObject(allocator, sizeof(__vkHashEntry *) * bucketCount));
    t->counts = static_cast<uint32_t *>(allocObject(allocator, sizeof(uint32_t) * bucketCount));
    // Either array may be the one that failed; freeObject ignores a null pointer, so one path
    // covers both cases.
    if (t->buckets == nullptr || t->counts == nullptr) {
        freeObject(allocator, t->buckets);
        freeObject(allocator, t->counts);
        freeObject(allocator, t);
        return nullptr;
    }
    return t;
}

// The entries go first, because clearing still needs the bucket and count arrays. The allocator
// must be the one the table was created with.
void __vk_utils_hashDestory(const VkAllocationCallbacks *allocator, __vkHashTable *table) {
    if (table == nullptr)
        return;
    __vk_utils_hashClear(allocator, table);
    freeObject(allocator, table->counts);
    freeObject(allocator, table->buckets);
    freeObject(allocator, table);
}

// Locked and referenced entries are destroyed too, so no caller may still hold an entry. The table
// itself stays usable.
void __vk_utils_hashClear(const VkAllocationCallbacks *allocator, __vkHashTable *table) {
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
        while (table->buckets[b] != nullptr) {
            __vkHashEntry *e = table->buckets[b];
            table->buckets[b] = e->next;
            destroyEntry(allocator, table, e);
        }
        table->counts[b] = 0;
    }
}

// Stores a copy of the key but only the pointer of the object. Null means an allocation failed;
// the object was then not taken over and remains the caller's. An equal key is not looked for: the
// newer entry goes in front and is the one a lookup finds.
__vkHashEntry *__vk_utils_hashAddObj(const VkAllocationCallbacks *allocator, __vkHashTable *table,
                                     void *object, const void *key, uint32_t locked) {
    __vkHashEntry *e = static_cast<__vkHashEntry *>(allocObject(allocator, sizeof(__vkHashEntry)));
    if (e == nullptr)
        return nullptr;
    e->object = object;
    e->refCount = 0;
    e->stamp = table->stamp++;
    e->locked = locked;
    if (table->keyLength != 0) {
        e->key = allocObject(allocator, table->keyLength);
        if (e->key == nullptr) {
            freeObject(allocator, e);
            return nullptr;
        }
        std::memcpy(e->key, key, table->keyLength);
    }
    const uint32_t b = bucketOf(table, key);
    e->bucket = b;
    // The new entry is counted before it is linked. It therefore counts towards the limit but can
    // never be chosen as the victim below.
    ++table->counts[b];
    if (table->counts[b] > table->bucketLimit) {
        /* Evict the least recently used entry that is neither locked nor
         * referenced; the first one wins a tie. */
        __vkHashEntry **victimLink = nullptr;
        // Walking the links rather than the entries lets the victim be cut out without a second
        // search. With a limit of 2 and stamps 5 and 8 in the bucket, the third add evicts stamp
        // 5.
        for (__vkHashEntry **link = &table->buckets[b]; *link != nullptr; link = &(*link)->next) {
            if ((*link)->locked || (*link)->refCount != 0)
                continue;
            if (victimLink == nullptr || (*link)->stamp < (*victimLink)->stamp)
                victimLink = link;
        }
        // When all entries are locked or referenced, nothing is evicted and the bucket grows past
        // its limit.
        if (victimLink != nullptr) {
            __vkHashEntry *victim = *victimLink;
            *victimLink = victim->next;
            --table->counts[b];
            destroyEntry(allocator, table, victim);
        }
    }
    e->next = table->buckets[b];
    table->buckets[b] = e;
    return e;
}

// A hit renews the entry's stamp, so even a lookup changes the table. It takes no reference:
// unless the caller adds one, a later add may evict the entry.
__vkHashEntry *__vk_utils_hashFindObjByKey(__vkHashTable *table, const void *key) {
    const uint32_t b = bucketOf(table, key);
    for (__vkHashEntry *e = table->buckets[b]; e != nullptr; e = e->next) {
        // With a key length of 0 the first entry of bucket 0 matches, which is the one added last.
        if (table->keyLength == 0 || std::memcmp(e->key, key, table->keyLength) == 0) {
            e->stamp = table->stamp++;
            return e;
        }
    }
    return nullptr;
}

// Stops at the first non-zero result and returns it; 0 means all entries were visited. The next
// link is read after the callback returns, so the callback must not remove the entry it is given.
uint32_t __vk_utils_hashTraverse(__vkHashTable *table, void *context,
                                 uint32_t (*func)(void *context, void *object)) {
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
        for (__vkHashEntry *e = table->buckets[b]; e != nullptr; e = e->next) {
            const uint32_t r = func(context, e->object);
            if (r != 0)
                return r;
        }
    }
    return 0;
}

int __vk_utils_reverseMatch(const char *string, const char *storedPattern) {
    if (string == nullptr || storedPattern == nullptr)
        return 0;
    // The complement is undone in a local copy, leaving the stored pattern untouched. A stored
    // byte 0x9E, for instance, becomes 0x61, the letter a.
    char pattern[256] = {0};
    qxoOS_StrCopySafe(pattern, sizeof pattern, storedPattern);
    for (char *c = pattern; *c != '\0'; ++c)
        *c = static_cast<char>(~static_cast<unsigned char>(*c));
    return qxoOS_StrStr(string, pattern, nullptr) ? 1 : 0;
}

/* ---- Internal resources of recording ---- */

namespace {

void deviceFree(__vkDevice *dev, void *p) {
    if (p != nullptr)
        dev->allocator.pfnFree(dev->allocator.pUserData, p);
}

/* Takes entry off the device's list; the caller holds the list's mutex.
 * prev is the entry before it, NULL when it is first. */
void unlinkProgram(__vkDevice *dev, __vkComputeBlitProgRes *prev, __vkComputeBlitProgRes *entry) {
    if (prev == nullptr)
        dev->computeBlitHead = entry->next;
    else
        prev->next = entry->next;
    // When the last entry goes, the tail steps back to prev, which is null once the list is empty.
    // Insertion relies on head and tail agreeing.
    if (dev->computeBlitTail == entry)
        dev->computeBlitTail = prev;
    entry->next = nullptr;
}

/* Releases the back-end records of an entry that is off the list, then the
 * entry. */
void releaseProgram(__vkDevice *dev, __vkComputeBlitProgRes *entry) {
    // The back-end records are part of the entry, so they are finalized before the entry's memory
    // is freed.
    tscFinalizePEP(&entry->pep);
    /* The back end's system context is the physical device's hardware caps. */
    void *sysContext = dev->physicalDevice != nullptr ? &dev->physicalDevice->hwCaps : nullptr;
    tscFinalizeHwPipelineShadersStates(sysContext, &entry->hwStates);
    if (entry->shader != nullptr)
        tscDestroyShader(entry->shader);
    deviceFree(dev, entry);
}

/* Drops one use of the program with the node's key. Entries whose count is
 * already 0 are destroyed on the way. When no entry has the key, the use
 * belongs to the chip module's slot (owner). The list is walked and changed
 * under its mutex, since other command buffers may add programs meanwhile;
 * the back-end releases run after the mutex is let go. */
void releaseProgramUse(__vkDevice *dev, const __vkInternalResNode *node) {
    bool matched = false;
    // Each pass takes at most one entry off the list. For a list of A with count 0 and B with the
    // key and count 2, the first pass destroys A, and the second lowers B to 1 and ends.
    for (;;) {
        __vkComputeBlitProgRes *dead = nullptr;
        qxoOS_AcquireMutex(nullptr, dev->computeBlitMutex, qxINFINITE);
        __vkComputeBlitProgRes *prev = nullptr;
        for (__vkComputeBlitProgRes *e = dev->computeBlitHead; e != nullptr;
             prev = e, e = e->next) {
            // Tested before the key, so a count of 0 is never decremented. An unused entry that
            // has the key is destroyed without counting as the match.
            if (e->useCount == 0) {
                unlinkProgram(dev, prev, e);
                dead = e;
                break;
            }
            // For this kind of node, object holds the program's key, which is compared by value
            // and not followed.
            if (e->key == node->object) {
                matched = true;
                if (--e->useCount == 0) {
                    unlinkProgram(dev, prev, e);
                    dead = e;
                }
                break;
            }
        }
        qxoOS_ReleaseMutex(nullptr, dev->computeBlitMutex);
        if (dead != nullptr)
            releaseProgram(dev, dead);
        /* An unused entry was removed before the key was found: walk again. */
        if (matched || dead == nullptr)
            break;
    }
    // A node without an owner whose key is not on the list leaves nothing to count down.
    if (matched || node->owner == nullptr)
        return;
    __vkComputeBlitSlotRef *slot = static_cast<__vkComputeBlitSlotRef *>(node->owner);
    qxoOS_AcquireMutex(nullptr, slot->mutex, qxINFINITE);
    /* A count that is already 0 stays 0 rather than wrapping. */
    if (slot->useCount != 0)
        --slot->useCount;
    qxoOS_ReleaseMutex(nullptr, slot->mutex);
}

} // namespace

// The list takes over the entry. Its use count should already be non-zero here, since any release
// that walks past an entry with count 0 destroys it.
void __vk_utils_insertComputeBlitProgRes(__vkDevice *device, __vkComputeBlitProgRes *entry) {
    if (device == nullptr || entry == nullptr)
        return;
    qxoOS_AcquireMutex(nullptr, device->computeBlitMutex, qxINFINITE);
    entry->next = nullptr;
    if (device->computeBlitHead == nullptr)
        device->computeBlitHead = entry;
    else
        device->computeBlitTail->next = entry;
    device->computeBlitTail = entry;
    qxoOS_ReleaseMutex(nullptr, device->computeBlitMutex);
}

// Ownership of the node passes to the command buffer, which later frees it through the device's
// allocator, so it must come from there. No mutex is taken, unlike for the program list.
void __vk_utils_insertInternalResNode(__vkDevice *, __vkCommandBuffer *commandBuffer,
                                      __vkInternalResNode *node) {
    if (commandBuffer == nullptr || node == nullptr)
        return;
    node->next = nullptr;
    if (commandBuffer->internalResHead == nullptr)
        commandBuffer->internalResHead = node;
    else
        commandBuffer->internalResTail->next = node;
    commandBuffer->internalResTail = node;
}

void __vk_utils_checkAndDeleteResNode(__vkDevice *device, __vkCommandBuffer *commandBuffer) {
    if (device == nullptr || commandBuffer == nullptr)
        return;
    VkDevice vkDevice = __vk_ToHandle(device);
    __vkInternalResNode *node = commandBuffer->internalResHead;
    // The list is detached before anything is destroyed, so the command buffer no longer refers to
    // nodes that are being freed, and a second call finds nothing to do.
    commandBuffer->internalResHead = nullptr;
    commandBuffer->internalResTail = nullptr;
    while (node != nullptr) {
        // Read now because the node is freed at the end of this round.
        __vkInternalResNode *next = node->next;
        switch (node->kind) {
        case __VK_INTERNAL_RES_IMAGE:
            __vk_DestroyImage(vkDevice, __vk_ToHandle(static_cast<__vkImage *>(node->object)),
                              nullptr);
            break;
        case __VK_INTERNAL_RES_BUFFER: {
            __vkBuffer *buf = static_cast<__vkBuffer *>(node->object);
            if (buf != nullptr && buf->memory != nullptr) {
                /* The bound memory is released here; when the buffer also
                 * owns it, the buffer must not release it a second time. */
                if (buf->ownedMemory == buf->memory)
                    buf->ownedMemory = nullptr;
                __vk_FreeMemory(vkDevice, __vk_ToHandle(buf->memory), nullptr);
                buf->memory = nullptr;
            }
            __vk_DestroyBuffer(vkDevice, __vk_ToHandle(buf), nullptr);
            break;
        }
        case __VK_INTERNAL_RES_COMPUTE_BLIT_PROG:
            // A program may be shared by several command buffers, so only one use is given back,
            // and the program goes with its last use.
            releaseProgramUse(device, node);
            break;
        default:
            break;
        }
        // The node is freed for an unknown kind too, whose object is left alone.
        deviceFree(device, node);
        node = next;
    }
}

// Destroys all programs whatever their use count, so no command buffer may still need one. The
// whole list is detached under the mutex and released outside it; a second call finds an empty
// list.
void __vki_DestroyComputeBlitProgList(__vkDevice *device) {
    if (device == nullptr)
        return;
    qxoOS_AcquireMutex(nullptr, device->computeBlitMutex, qxINFINITE);
    __vkComputeBlitProgRes *e = device->computeBlitHead;
    device->computeBlitHead = nullptr;
    device->computeBlitTail = nullptr;
    qxoOS_ReleaseMutex(nullptr, device->computeBlitMutex);
    while (e != nullptr) {
        __vkComputeBlitProgRes *next = e->next;
        releaseProgram(device, e);
        e = next;
    }
}
