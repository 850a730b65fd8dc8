// Camera host stand-in: buffer queues and a device-memory allocator whose
// addresses live in a private address space backed by host memory.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "BufferManager.h"
#include "IMemoryAllocator.h"
#include "camerahost_testctl.h"

namespace {

// Buffer queues and fake device memory share one HostState, and both public classes and the
// camerahost_ test calls take its lock for each operation. alloc pairs a made-up device address
// with zeroed host memory; map and camerahost_device_ptr turn such an address back into a CPU
// pointer. The queues carry addresses as plain numbers and do not check that they belong to a live
// allocation.
struct Allocation {
    uint32_t size;
    unsigned char *mem;
};

struct HostState {
    std::mutex lock;
    std::map<std::tuple<void *, int, int>, std::deque<uint64_t>> queues;
    std::map<uint64_t, Allocation> allocations; // by device address
    uint64_t nextAddress = CAMERAHOST_DEVICE_BASE;
    // Counts down to the alloc call that must fail; 0 means no failure is armed.
    int failAllocIn = 0;
    bool failMap = false;
    size_t allocCalls = 0;
    size_t liveMappings = 0;
};

HostState &state() {
    static HostState *s = new HostState; // never destroyed: used from atexit paths
    return *s;
}

// Device addresses are page aligned and never reused within a process, so a
// stale address is never silently redirected to a newer allocation.
constexpr uint64_t kPage = 4096;

class HostMemoryAllocator final : public IMemoryAllocator {
  public:
    uint64_t alloc(uint32_t size) override {
        HostState &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        s.allocCalls++;
        // With 2 armed, the next call lowers it to 1 and goes on, and the one after reaches 0 and
        // fails. It then stays at 0, so one failure is injected per arming.
        if (s.failAllocIn > 0 && --s.failAllocIn == 0)
            return 0;
        if (size == 0)
            return 0;
        auto *mem = static_cast<unsigned char *>(std::calloc(1, size));
        if (!mem)
            return 0;
        const uint64_t addr = s.nextAddress;
        // Rounds the size up to whole pages and adds one spare page: 1 byte advances by 8192, 4097
        // bytes by 12288. The gap keeps an overrun of up to a page from landing in the next
        // allocation's range.
        s.nextAddress += (static_cast<uint64_t>(size) + 2 * kPage - 1) / kPage * kPage;
        s.allocations[addr] = Allocation{size, mem};
        return addr;
    }

    void free(uint64_t address, uint32_t /*size*/) override {
        HostState &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        // The key is the start address from alloc; any other address, or one already freed, is
        // ignored.
        auto it = s.allocations.find(address);
        if (it == s.allocations.end())
            return;
        std::free(it->second.mem);
        s.allocations.erase(it);
    }

    void *map(uint64_t address, uint32_t size) override {
        HostState &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        if (s.failMap)
            return MAP_FAILED;
        auto it = s.allocations.find(address);
        // Mapping has to begin at the start of an allocation and may cover less than its full
        // size.
        if (it == s.allocations.end() || size > it->second.size)
            return MAP_FAILED;
        s.liveMappings++;
        // The pointer is the backing memory itself, so CPU writes are at once visible through
        // camerahost_device_ptr, and it becomes invalid when the allocation is freed.
        return it->second.mem;
    }

    void unmap(void *pointer, uint32_t /*size*/) override {
        HostState &s = state();
        std::lock_guard<std::mutex> g(s.lock);
        // Mappings are counted, not tracked by pointer; the check keeps the unsigned count from
        // wrapping below zero.
        if (pointer && pointer != MAP_FAILED && s.liveMappings > 0)
            s.liveMappings--;
    }
};

} // namespace

IMemoryAllocator::~IMemoryAllocator() = default;

IMemoryAllocator *IMemoryAllocator::inst() {
    static HostMemoryAllocator *a = new HostMemoryAllocator;
    return a;
}

BufferManager *BufferManager::inst() {
    static BufferManager *m = new BufferManager;
    return m;
}

int BufferManager::query(void *owner, int queue, int index) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // find is used so that asking about an unknown key does not create an empty queue.
    auto it = s.queues.find({owner, queue, index});
    return it != s.queues.end() && !it->second.empty() ? 1 : 0;
}

uint64_t BufferManager::pop(void *owner, int queue, int index) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.queues.find({owner, queue, index});
    // A drained queue stays in the map, so both a missing and an empty one must yield 0.
    if (it == s.queues.end() || it->second.empty())
        return 0;
    const uint64_t a = it->second.front();
    it->second.pop_front();
    return a;
}

void BufferManager::push(void *owner, int queue, int index, uint64_t address) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // operator[] creates the queue on its first push.
    s.queues[{owner, queue, index}].push_back(address);
}

extern "C" {

// nextAddress is left alone, so addresses handed out before the reset do not come back. Pointers
// from earlier map calls are dead after this.
void camerahost_reset(void) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.queues.clear();
    for (auto &a : s.allocations)
        std::free(a.second.mem);
    s.allocations.clear();
    s.failAllocIn = 0;
    s.failMap = false;
    s.allocCalls = 0;
    s.liveMappings = 0;
}

void camerahost_fail_alloc(int nth) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.failAllocIn = nth > 0 ? nth : 0;
}

void camerahost_fail_map(int enable) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.failMap = enable != 0;
}

size_t camerahost_live_allocations(void) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.allocations.size();
}

size_t camerahost_live_mappings(void) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.liveMappings;
}

size_t camerahost_alloc_calls(void) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.allocCalls;
}

void *camerahost_device_ptr(uint64_t address, size_t len) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // upper_bound finds the first allocation starting after address, so the one before it is the
    // sole candidate; begin() means none starts at or below address.
    auto it = s.allocations.upper_bound(address);
    if (it == s.allocations.begin())
        return nullptr;
    --it;
    const uint64_t off = address - it->first;
    // The offset is checked first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. For a 100-byte allocation and offset 16, len 84 fits and 85 does not.
    if (off > it->second.size || len > it->second.size - off)
        return nullptr;
    return it->second.mem + off;
}

size_t camerahost_queue_depth(void *owner, int queue, int index) {
    HostState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.queues.find({owner, queue, index});
    return it == s.queues.end() ? 0 : it->second.size();
}

} // extern "C"
