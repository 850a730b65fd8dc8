/* libKAL stand-in: the services of kal_blit.h (video memory for clients,
 * cache maintenance, native fences and scheduled events, chip identity, and
 * the 2D engine's dither and YUV colour mode). */
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "kal_2d_internal.h"
#include "kal_2d_values.h"
#include "kal_blit.h"
#include "kal_blit_testctl.h"
#include "kal_blit_internal.h"
#include "kal_calllog.h"
#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"

namespace {

/* Bytes of the driver request blocks used here (header and reply fields). */
constexpr uint32_t kRequestBytes = 256;
/* Event records kept for tests; later ones are dropped. */
constexpr size_t kMaxKeptEvents = 4096;

// Holds the native fences on their way from creation to firing. qxoOS_CreateNativeFence files a
// duplicate descriptor under its signal, a signal record given to qxoHAL_ScheduleEvent moves it to
// scheduled, and kalblit::reachEvents writes to it and closes it. kalblit::forgetSignal closes the
// ones still filed under a signal without writing. A descriptor sits in one container at a time,
// so it is closed once, and lock guards all three containers.
struct Events {
    std::mutex lock;
    /* Fence descriptors (our duplicates) waiting for their signal's event. */
    std::multimap<const void *, int> fencesBySignal;
    /* Fence descriptors of scheduled events, fired at the next commit. */
    std::vector<int> scheduled;
    // Raw copies of the scheduled records, for the test controls only; clearing them does not
    // touch the pending fences.
    std::vector<std::vector<unsigned char>> kept;

    Events() = default;
    Events(const Events &) = delete;
    Events &operator=(const Events &) = delete;
    /* The fence descriptors still waiting are ours to close. */
    ~Events() {
        for (const auto &f : fencesBySignal)
            close(f.second);
        for (int fd : scheduled)
            close(fd);
    }
};

/* The events live from the first call to the unloading of the library
 * (with the driver that loaded it); a call after that, from other
 * exit-time code, makes a fresh set. */
std::atomic<Events *> g_events{nullptr};
// Serialises creating and freeing the set; the events themselves are guarded by Events::lock.
std::mutex g_eventsCreate;

Events &events() {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished object and skips the mutex.
    Events *e = g_events.load(std::memory_order_acquire);
    if (e != nullptr)
        return *e;
    std::lock_guard<std::mutex> guard(g_eventsCreate);
    // Another thread may have created the set between the first load and taking the mutex; without
    // this second look, two sets could be made and fences lost in one of them.
    e = g_events.load(std::memory_order_relaxed);
    if (e == nullptr) {
        e = new Events();
        g_events.store(e, std::memory_order_release);
    }
    return *e;
}

__attribute__((destructor)) void freeEvents() {
    std::lock_guard<std::mutex> guard(g_eventsCreate);
    // The pointer is set to null as it is taken, so a later call finds no set and builds one
    // instead of using freed memory.
    delete g_events.exchange(nullptr);
}

// These four helpers copy bytes with memcpy, so an offset needs no alignment; values are in host
// byte order. The caller keeps the offset inside the block.
void put32(unsigned char *b, size_t off, uint32_t v) {
    std::memcpy(b + off, &v, 4);
}
void put64(unsigned char *b, size_t off, uint64_t v) {
    std::memcpy(b + off, &v, 8);
}
uint32_t get32(const unsigned char *b, size_t off) {
    uint32_t v;
    std::memcpy(&v, b + off, 4);
    return v;
}
uint64_t get64(const unsigned char *b, size_t off) {
    uint64_t v;
    std::memcpy(&v, b + off, 8);
    return v;
}

/* Sends one driver request of command on the 3D core; the request's own
 * status when the transport succeeded. */
qxeSTATUS request(uint32_t command, unsigned char *b) {
    // The block serves as both request and reply and must be kRequestBytes long. Callers zero it
    // and fill their own fields from offset 40 on; the header is written here, and the reply can
    // replace what was sent.
    put32(b, 0, command);
    put32(b, 4, qxHARDWARE_3D);
    put32(b, 24, 1);
    // Two results have to be checked: this one says whether the call reached the driver, the word
    // at offset 16 whether the driver carried it out.
    qxeSTATUS status =
        qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, b, kRequestBytes, b, kRequestBytes);
    if (qxFAILED(status))
        return status;
    return static_cast<int32_t>(get32(b, 16));
}

bool validEngine(qxo2D engine) {
    // The live set is asked first, so the magic of a destroyed engine is not read through a stale
    // pointer. Kind 1 is the engine set.
    return engine != nullptr && kal2d::isLive(1, engine) && engine->magic == kal2d::kEngineMagic;
}

qxeSTATUS cacheOp(const char *name, uint32_t node, void *logical, size_t bytes) {
    int32_t status;
    // A scripted failure returns before the arguments are checked, but the call has been counted
    // and logged by then. The other services here begin the same way.
    if (kal2d::enter(name, &status, "%u, %p, %zu", node, logical, bytes))
        return status;
    if (node == 0 || logical == nullptr || bytes == 0)
        return qxSTATUS_INVALID_ARGUMENT;
    // The node is locked just to learn where it lies: the reply gives its GPU address at offset 48
    // and its host address at 56. No cache is touched; the result is purely a check of the range.
    unsigned char b[kRequestBytes] = {};
    put32(b, 40, node);
    status = request(qxHAL_LOCK_VIDMEM, b);
    if (qxFAILED(status))
        return status;
    const auto *first = static_cast<const unsigned char *>(reinterpret_cast<void *>(get64(b, 56)));
    // The unlock uses a block of its own because the lock reply in b is still needed for the GPU
    // address below.
    unsigned char u[kRequestBytes] = {};
    put32(u, 40, node);
    request(qxHAL_UNLOCK_VIDMEM, u);
    /* The block's size is not in the lock reply: the range must start in
     * the block and end where the GPU address map says the block's memory
     * continues. */
    const auto *at = static_cast<const unsigned char *>(logical);
    if (at < first)
        return qxSTATUS_INVALID_ARGUMENT;
    // The offset into the block is the same on both sides. With a block at GPU address 0x10000 and
    // a range starting 0x100 into it, gpu is 0x10100; 0x40 bytes then make last 0x1013F. Using the
    // last byte, not the one after it, lets a range end exactly at the end of the block.
    const uint64_t gpu = get64(b, 48) + static_cast<uint64_t>(at - first);
    const uint64_t last = gpu + bytes - 1;
    // The address map takes 32 bits, so a larger address would be cut down and looked up as some
    // other memory.
    if (last > 0xFFFFFFFFull)
        return qxSTATUS_INVALID_ARGUMENT;
    const auto *end =
        static_cast<const unsigned char *>(kal_gpu_testctl_gpu_to_cpu(static_cast<uint32_t>(last)));
    // The last byte must map back to the same host distance from the start; a range that runs on
    // into another node's memory gives a different pointer and is refused.
    if (end != at + (bytes - 1))
        return qxSTATUS_INVALID_ARGUMENT;
    return qxSTATUS_OK;
}

} // namespace

namespace kalblit {

void reachEvents() {
    Events &e = events();
    // The list is swapped out under the lock, and the writes and closes happen after it is
    // released. A fence scheduled meanwhile waits for the next call.
    std::vector<int> fire;
    {
        std::lock_guard<std::mutex> g(e.lock);
        fire.swap(e.scheduled);
    }
    for (int fd : fire) {
        const uint64_t one = 1;
        // All duplicates of a fence share one eventfd counter, so this write makes the caller's
        // descriptor readable too, and closing ours leaves the caller's open.
        if (write(fd, &one, sizeof one) < 0) {
            /* An eventfd write fails only when its counter would overflow;
             * the fence is readable then anyway. */
        }
        close(fd);
    }
}

void forgetSignal(const void *signal) {
    Events &e = events();
    std::vector<int> dropped;
    {
        std::lock_guard<std::mutex> g(e.lock);
        // Only fences still filed under the signal are dropped; those an event already moved to
        // scheduled still fire at the next commit.
        auto range = e.fencesBySignal.equal_range(signal);
        for (auto it = range.first; it != range.second; ++it)
            dropped.push_back(it->second);
        e.fencesBySignal.erase(range.first, range.second);
    }
    for (int fd : dropped)
        close(fd);
}

} // namespace kalblit

extern "C" {

qxeSTATUS qxoHAL_AllocateVideoMemory(qxoOS, int32_t userSpace, int32_t cacheable, uint64_t *size,
                                     uint32_t *physical, void **logical, uint64_t *node) {
    int32_t status;
    if (kal2d::enter("qxoHAL_AllocateVideoMemory", &status, "%d, %d, %llu", userSpace, cacheable,
                     size != nullptr ? static_cast<unsigned long long>(*size) : 0ull))
        return status;
    if (size == nullptr || physical == nullptr || logical == nullptr || node == nullptr ||
        *size == 0 || (cacheable != 0 && cacheable != 1))
        return qxSTATUS_INVALID_ARGUMENT;
    // Allocation takes two requests, one for the node and one to lock it for its addresses. The
    // lock stays in place until qxoHAL_FreeVideoMemory, which keeps the returned host pointer
    // usable. The outputs are written only once everything has succeeded.
    unsigned char b[kRequestBytes] = {};
    put64(b, 40, *size);
    put32(b, 48, 64);
    status = request(qxHAL_ALLOCATE_VIDMEM, b);
    if (qxFAILED(status))
        return status;
    // The size is read back from the reply, so the caller receives the driver's figure, which may
    // differ from the one requested.
    const uint64_t bytes = get64(b, 40);
    const uint32_t handle = get32(b, 76);
    unsigned char l[kRequestBytes] = {};
    put32(l, 40, handle);
    status = request(qxHAL_LOCK_VIDMEM, l);
    uint64_t base = 0;
    if (qxSUCCEEDED(status))
        status = qxoHAL_GetBaseAddr(nullptr, &base);
    // The lock reply's address is relative to the base: 0x1000 with a base of 0x80000000 gives
    // 0x80001000. After a failed lock the sum means nothing, and the checks below do not use it.
    const uint64_t phys = get64(l, 48) + base;
    // The physical address is returned in 32 bits, so one that does not fit fails the call instead
    // of being cut short.
    if (qxSUCCEEDED(status) && phys > 0xFFFFFFFFull)
        status = qxSTATUS_OUT_OF_MEMORY;
    // The node exists by now, so a failed lock, base query or range check must release it or it
    // would leak. The release's own status is ignored to keep the first error.
    if (qxFAILED(status)) {
        unsigned char r[kRequestBytes] = {};
        put32(r, 40, handle);
        request(qxHAL_RELEASE_VIDMEM, r);
        return status;
    }
    *size = bytes;
    *physical = static_cast<uint32_t>(phys);
    *logical = reinterpret_cast<void *>(get64(l, 56));
    *node = handle;
    return qxSTATUS_OK;
}

qxeSTATUS qxoHAL_FreeVideoMemory(qxoOS, uint64_t node) {
    int32_t status;
    if (kal2d::enter("qxoHAL_FreeVideoMemory", &status, "%llu",
                     static_cast<unsigned long long>(node)))
        return status;
    // Node handles are 32 bits wide although the parameter has 64; a wider value is refused
    // because cutting it down could free another node.
    if (node == 0 || node > 0xFFFFFFFFull)
        return qxSTATUS_INVALID_OBJECT;
    unsigned char b[kRequestBytes] = {};
    put32(b, 40, static_cast<uint32_t>(node));
    // Gives back the lock held since the allocation. Its status is ignored; the release decides
    // the result.
    request(qxHAL_UNLOCK_VIDMEM, b);
    return request(qxHAL_RELEASE_VIDMEM, b);
}

qxeSTATUS qxoHAL_ExportVideoMemory(qxoOS, uint32_t node, uint32_t flags, int32_t *fd) {
    int32_t status;
    if (kal2d::enter("qxoHAL_ExportVideoMemory", &status, "%u, %u", node, flags))
        return status;
    if (fd == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    *fd = -1;
    // The output is already -1 here, so a refused flag or a failed export cannot leave an old
    // descriptor number with the caller.
    if (flags != qxVIDMEM_EXPORT_READ_WRITE)
        return qxSTATUS_INVALID_ARGUMENT;
    unsigned char b[kRequestBytes] = {};
    put32(b, 40, node);
    status = request(qxHAL_EXPORT_VIDMEM_FD, b);
    if (qxSUCCEEDED(status))
        *fd = static_cast<int32_t>(get32(b, 48));
    return status;
}

qxeSTATUS qxoOS_CacheClean(qxoOS, uint32_t node, void *logical, uint32_t bytes) {
    return cacheOp("qxoOS_CacheClean", node, logical, bytes);
}

qxeSTATUS qxoOS_CreateNativeFence(qxoOS, qxSIGNAL signal, int32_t *fd) {
    int32_t status;
    if (kal2d::enter("qxoOS_CreateNativeFence", &status, "%p", signal))
        return status;
    if (signal == nullptr || fd == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    *fd = -1;
    // The counter starts at zero, so the fence is not readable until something writes to it.
    // Non-blocking mode makes a write that would overflow the counter return instead of hanging
    // the commit.
    const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0)
        return qxSTATUS_GENERIC_IO;
    // Our own duplicate keeps the eventfd open even if the caller closes the returned descriptor
    // before the event comes.
    const int kept = fcntl(made, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
        close(made);
        return qxSTATUS_GENERIC_IO;
    }
    /* A signal of qxoOS_CreateSignal also fires the fence when it is set
     * (by the host or by a signal event of a commit). */
    const int attached = fcntl(made, F_DUPFD_CLOEXEC, 0);
    if (attached < 0) {
        close(kept);
        close(made);
        return qxSTATUS_GENERIC_IO;
    }
    // When the handle is not a live signal, the descriptor stays ours and is closed. The fence is
    // still made and then fires through a scheduled event alone.
    if (!kal_gpu::attachNativeFence(signal, attached))
        close(attached);
    Events &e = events();
    std::lock_guard<std::mutex> g(e.lock);
    // Several fences may wait on one signal, hence the multimap; one event moves all of them.
    e.fencesBySignal.emplace(signal, kept);
    *fd = made;
    return qxSTATUS_OK;
}

qxeSTATUS qxoHAL_ScheduleEvent(qxoHAL hal, const void *record, uint32_t bytes) {
    int32_t status;
    if (kal2d::enter("qxoHAL_ScheduleEvent", &status, "%p, %u", static_cast<void *>(hal), bytes))
        return status;
    if (hal == nullptr || record == nullptr || bytes != qxEVENT_RECORD_BYTES)
        return qxSTATUS_INVALID_ARGUMENT;
    const auto *r = static_cast<const unsigned char *>(record);
    Events &e = events();
    std::lock_guard<std::mutex> g(e.lock);
    // A full record list only stops the keeping of copies; the fences below are still scheduled.
    if (e.kept.size() < kMaxKeptEvents)
        e.kept.emplace_back(r, r + bytes);
    // The record is read by offset: its type at 0 and, for a signal event, the signal's address at
    // 40. That address serves only as a key and is not dereferenced.
    if (get32(r, 0) == qxEVENT_SIGNAL) {
        const void *signal = reinterpret_cast<const void *>(get64(r, 40));
        auto range = e.fencesBySignal.equal_range(signal);
        for (auto it = range.first; it != range.second; ++it)
            e.scheduled.push_back(it->second);
        // Ownership has passed to scheduled, so the entries must go. A second event on the same
        // signal then finds nothing, and no descriptor is closed twice.
        e.fencesBySignal.erase(range.first, range.second);
    }
    return qxSTATUS_OK;
}

qxeSTATUS qxoHAL_QueryChipIdentity(qxoHAL hal, uint32_t *model, uint32_t *revision) {
    int32_t status;
    if (kal2d::enter("qxoHAL_QueryChipIdentity", &status, "%p", static_cast<void *>(hal)))
        return status;
    if (hal == nullptr || model == nullptr || revision == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    uint32_t type = qxHARDWARE_3D;
    status = qxoHAL_GetHardwareType(hal, &type);
    if (qxFAILED(status))
        return status;
    unsigned char b[kRequestBytes] = {};
    // The header is filled in here because request() names the 3D core, while this query must go
    // to the hardware type selected in hal.
    put32(b, 0, qxHAL_QUERY_CHIP_IDENTITY);
    put32(b, 4, type);
    put32(b, 24, 1);
    status = qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, b, kRequestBytes, b, kRequestBytes);
    if (qxSUCCEEDED(status))
        status = static_cast<int32_t>(get32(b, 16));
    if (qxFAILED(status))
        return status;
    *model = get32(b, 40);
    *revision = get32(b, 44);
    return qxSTATUS_OK;
}

qxeSTATUS qxo2D_EnableDither(qxo2D engine, int32_t enable) {
    int32_t status;
    if (kal2d::enter("qxo2D_EnableDither", &status, "%d", enable))
        return status;
    if (!validEngine(engine))
        return qxSTATUS_INVALID_OBJECT;
    engine->state.dither = enable != 0;
    return qxSTATUS_OK;
}

qxeSTATUS qxo2D_SetYUVColorMode(qxo2D engine, uint32_t mode) {
    int32_t status;
    if (kal2d::enter("qxo2D_SetYUVColorMode", &status, "%u", mode))
        return status;
    if (!validEngine(engine))
        return qxSTATUS_INVALID_OBJECT;
    // An unknown mode is refused before the store, so the engine keeps its previous one.
    if (mode != qx2D_YUV_BT601 && mode != qx2D_YUV_BT709)
        return qxSTATUS_INVALID_ARGUMENT;
    engine->state.yuvMode = mode;
    return qxSTATUS_OK;
}

size_t kal_blit_testctl_event_count(void) {
    Events &e = events();
    std::lock_guard<std::mutex> g(e.lock);
    return e.kept.size();
}

int kal_blit_testctl_event(size_t i, void *out) {
    Events &e = events();
    std::lock_guard<std::mutex> g(e.lock);
    if (i >= e.kept.size() || out == nullptr)
        return -1;
    // Only records of qxEVENT_RECORD_BYTES are kept, so out must have room for that many bytes.
    std::memcpy(out, e.kept[i].data(), e.kept[i].size());
    return 0;
}

void kal_blit_testctl_clear_events(void) {
    Events &e = events();
    std::lock_guard<std::mutex> g(e.lock);
    e.kept.clear();
}

int64_t kal_blit_testctl_pending_fences(void) {
    Events &e = events();
    std::lock_guard<std::mutex> g(e.lock);
    // Counts fences waiting for an event and those waiting for a commit; scheduling moves a fence
    // between the two and leaves the sum unchanged.
    return static_cast<int64_t>(e.fencesBySignal.size() + e.scheduled.size());
}

int kal_blit_testctl_engine(qxo2D engine, int32_t *dither, uint32_t *yuvMode) {
    if (!validEngine(engine))
        return -1;
    // Either output may be null when the caller wants just the other value.
    if (dither != nullptr)
        *dither = engine->state.dither ? 1 : 0;
    if (yuvMode != nullptr)
        *yuvMode = engine->state.yuvMode;
    return 0;
}

} // extern "C"
