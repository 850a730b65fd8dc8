/* libKAL stand-in: the simulated GPU behind qxoOS_DeviceControl.
 *
 * The simulator answers the driver's requests at the byte offsets the
 * driver uses: GPU list, core records, chip identity (from a row of the chip
 * feature table), chip configuration, video memory (shared memory files
 * mapped into the process, with 32-bit GPU addresses; a node can be exported
 * as a file descriptor, and a descriptor, user memory or another node can be
 * wrapped into a new node), kernel contexts and commits. Every request is logged with
 * a copy of its input; commits keep the command words they point at. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kal_lasting.h"
#include "gpu_hw.h"
#include "kal_gpu.h"
#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"
#include "qx_chip_feature.h"

namespace {

constexpr uint32_t kMaxCores = 8;
constexpr int kDefaultRow3d = 13; /* M1, revision R1 */
constexpr int kDefaultRow2d = 1;  /* M2, revision R5 */
constexpr uint64_t kDefaultPhysicalMemory = 4ull << 30;
/* Video memory the simulated GPU can hand out in all. */
constexpr uint64_t kVidMemBudget = 512ull << 20;
/* GPU address window of video memory (32-bit addresses, page 0 unused). */
constexpr uint64_t kGpuBase = 0x01000000ull;
constexpr uint64_t kGpuEnd = 0xFFFFF000ull;
/* Records a commit may chain, and words one record may carry. */
constexpr uint32_t kMaxCommitRecords = 8;
constexpr uint32_t kMaxCommitBytes = 16u << 20;
/* Event records (hw_rec_event) one list may chain at most (a forged cycle
 * stops here). */
constexpr size_t kMaxEvents = 1024;
constexpr uint32_t kSignalEvent = 21;

struct Identity {
    uint32_t model = 0, revision = 0, product = 0, eco = 0, customer = 0;
    bool present = false;
};

struct Failure {
    uint32_t command = 0;
    uint64_t countdown = 0; /* 0: inactive */
    int32_t status = 0;
    bool persistent = false;
    bool inRecord = false;
    bool firing = false;
};

struct Patch {
    uint32_t command, offset, value;
};

struct LoggedRequest {
    kal_gpu_request info;
    std::vector<unsigned char> input;
};

struct LoggedCommit {
    kal_gpu_commit info;
    std::vector<std::vector<uint32_t>> records;
    /* Per record, the driver's command stream: the words between the start
     * reserve and the end reserve, which belong to the kernel. Empty with
     * valid false when the reserves do not fit the record. */
    std::vector<std::vector<uint32_t>> streams;
    std::vector<bool> streamValid;
};

/* Host memory behind one or more nodes: a shared memory file mapped into
 * the process (so that a node exported as a file descriptor is the same
 * memory in another process), or user memory the caller owns. */
struct Backing {
    int fd = -1; /* the memory file; -1 for user memory */
    void *cpu = nullptr;
    uint64_t size = 0;
    bool mapped = false; /* unmapped when the last node goes */
    Backing() = default;
    Backing(const Backing &) = delete;
    Backing &operator=(const Backing &) = delete;
    ~Backing() {
        if (mapped)
            munmap(cpu, static_cast<size_t>(size));
        if (fd >= 0)
            close(fd);
    }
};

struct VidMemNode {
    uint32_t handle;
    uint64_t gpu;  /* 32-bit GPU address */
    uint64_t size; /* bytes */
    void *cpu;
    uint32_t pool;
    uint32_t locks;
    std::shared_ptr<Backing> backing;
    bool counted; /* allocated here: counts against the budget */
};

/* An item of committed work on its way: one GPU's stream of a commit, or
 * the events of a commit or event commit, which the GPUs reach after the
 * commit's streams. */
struct Work {
    uint32_t gpus; /* the GPUs it occupies */
    std::shared_ptr<kal_gpu::StreamRun> run;
    std::vector<kal_gpu_event> events;
};

struct Sim {
    std::mutex lock;
    bool configured = false;
    Identity id3d, id2d;
    uint32_t chipFlags = 0;
    uint32_t groups = 0;
    uint32_t gpuCount = 1;
    uint64_t physicalMemory = kDefaultPhysicalMemory;
    uint64_t baseAddress = 0;
    uint64_t gpuOffset = 0;
    std::map<uint32_t, uint32_t> configWords;
    std::string processName;
    bool processNameSet = false;

    std::vector<Failure> failures;
    std::vector<Patch> patches;
    std::vector<LoggedRequest> log;
    std::vector<LoggedCommit> commits;
    std::vector<kal_gpu_event> events;

    std::map<uint32_t, VidMemNode> nodes; /* by handle */
    std::map<uint64_t, uint32_t> byGpu;   /* GPU address -> handle */
    uint32_t nextHandle = 1;
    uint64_t vidMemUsed = 0;
    std::map<uint32_t, uint64_t> contexts; /* context id -> kernel context */
    uint32_t nextContext = 1;
    uint64_t commitValue = 0;
    /* While set, signal events are kept here instead of being reached. */
    bool holdSignals = false;
    std::vector<const void *> heldSignals;
    /* GPUs held (bit per GPU) and the work committed that has not run yet,
     * in commit order (kal_gpu_testctl_hold_gpu). */
    uint32_t heldGpus = 0;
    std::deque<Work> waiting;
    /* Work stopped at a wait is looked at again by the watcher: the host
     * (a semaphore signal, an event set) writes the word it waits for
     * without a request the simulator would see. */
    std::thread watcher;
    std::condition_variable wake;
    bool stopping = false;
    /* GPU address for the next video-memory allocation (0: first fit). */
    uint64_t placeNext = 0;
    /* Set by the last context's detach: the next attach (a new device
     * after every old one is gone) frees the logs first. */
    bool logsPending = false;
    /* Requests per command since the last reset, and requests the log dropped. */
    std::map<uint32_t, size_t> commandCounts;
    size_t requestsDropped = 0;

    Sim() = default;
    Sim(const Sim &) = delete;
    Sim &operator=(const Sim &) = delete;
    /* Video memory still allocated goes with the simulator (the nodes'
     * backings unmap themselves); the watcher stops first. */
    ~Sim() {
        {
            std::lock_guard<std::mutex> g(lock);
            stopping = true;
        }
        wake.notify_all();
        if (watcher.joinable())
            watcher.join();
    }
};

/* Keeps the newest entries of a log: at the limit, the oldest half goes
 * (amortised constant time per entry). Returns the number dropped. */
template <typename T> size_t appendBounded(std::vector<T> &log, T &&entry) {
    size_t dropped = 0;
    if (log.size() >= KAL_GPU_TESTCTL_LOG_LIMIT) {
        dropped = log.size() / 2;
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    log.push_back(std::move(entry));
    return dropped;
}

/* The simulator lives from the first call to the unloading of the library;
 * a call after that (from other exit-time code) makes a fresh one. */
std::atomic<Sim *> g_sim{nullptr};
std::mutex g_simCreate;

/* The device's fault (kal_gpu::deviceFault): set once, with the first
 * reason, until a reset. Its own lock, so that units running under the
 * simulator's lock can raise it. */
std::atomic<bool> g_deviceFault{false};
std::mutex g_faultLock;
kal::Lasting<std::string> g_faultReasonStore; /* kal_lasting.h */
std::string &g_faultReason = *g_faultReasonStore;

Sim &sim() {
    Sim *s = g_sim.load(std::memory_order_acquire);
    if (s != nullptr)
        return *s;
    std::lock_guard<std::mutex> g(g_simCreate);
    s = g_sim.load(std::memory_order_relaxed);
    if (s == nullptr) {
        s = new Sim();
        g_sim.store(s, std::memory_order_release);
    }
    return *s;
}

/* Frees the simulator (its logs and its video memory) when the library is
 * unloaded, e.g. by the Vulkan loader after its last instance. */
__attribute__((destructor)) void freeSim() {
    std::lock_guard<std::mutex> g(g_simCreate);
    delete g_sim.exchange(nullptr);
}

/* Heap held by a vector's elements. */
template <typename T> size_t heapOf(const std::vector<T> &v) {
    return v.capacity() * sizeof(T);
}

/* Frees the logs and their storage (the per-command counts stay). Caller
 * holds the lock. */
void freeLogs(Sim &s) {
    std::vector<LoggedRequest>().swap(s.log);
    std::vector<LoggedCommit>().swap(s.commits);
    std::vector<kal_gpu_event>().swap(s.events);
    kal_gpu::frontEndFreeLog();
}

bool identityFromRow(int row, Identity *id) {
    if (row < 0 || row >= QX_CHIP_FEATURE_ROW_COUNT)
        return false;
    const qxsCHIP_FEATURE_RECORD &r = qxChipFeatureTable()[row];
    id->model = r.chipModel;
    id->revision = r.chipRevision;
    id->product = r.productId;
    id->eco = r.ecoId;
    id->customer = r.customerId;
    id->present = true;
    return true;
}

uint64_t envNumber(const char *name, uint64_t fallback) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    char *end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 0);
    return (end != nullptr && *end == '\0') ? n : fallback;
}

/* Caller holds sim().lock. */
void configureFromEnvironment(Sim &s) {
    s.id3d = Identity{};
    s.id2d = Identity{};
    identityFromRow(static_cast<int>(envNumber("KAL_GPU_CHIP_ROW", kDefaultRow3d)), &s.id3d);
    const char *row2d = std::getenv("KAL_GPU_2D_ROW");
    if (row2d == nullptr || std::strcmp(row2d, "none") != 0)
        identityFromRow(static_cast<int>(envNumber("KAL_GPU_2D_ROW", kDefaultRow2d)), &s.id2d);
    s.gpuCount = static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>(envNumber("KAL_GPU_COUNT", 1), 1), kMaxCores));
    s.groups = static_cast<uint32_t>(envNumber("KAL_GPU_GROUPS", 0));
    s.chipFlags = static_cast<uint32_t>(envNumber("KAL_GPU_CHIP_FLAGS", 0));
    s.physicalMemory = envNumber("KAL_GPU_PHYS_MEM", kDefaultPhysicalMemory);
    s.baseAddress = 0;
    s.gpuOffset = 0;
    s.configWords.clear();
    s.processName.clear();
    s.processNameSet = false;
    s.configured = true;
}

Sim &configured() {
    Sim &s = sim();
    if (!s.configured)
        configureFromEnvironment(s);
    return s;
}

void put32(std::vector<unsigned char> &b, size_t off, uint32_t v) {
    if (off + 4 <= b.size())
        std::memcpy(&b[off], &v, 4);
}
void put64(std::vector<unsigned char> &b, size_t off, uint64_t v) {
    if (off + 8 <= b.size())
        std::memcpy(&b[off], &v, 8);
}
uint32_t get32(const std::vector<unsigned char> &b, size_t off) {
    uint32_t v = 0;
    if (off + 4 <= b.size())
        std::memcpy(&v, &b[off], 4);
    return v;
}

/* The request codes of the device-control interface are the vocabulary's. */
static_assert(qxHAL_GET_GPU_LIST == HW_REQ_GPU_LIST_CODE &&
                  qxHAL_QUERY_CORE_RECORDS == HW_REQ_CORE_RECORDS_CODE &&
                  qxHAL_QUERY_CHIP_IDENTITY == HW_REQ_CHIP_IDENTITY_CODE &&
                  qxHAL_QUERY_CHIP_CONFIG == HW_REQ_CHIP_CONFIG_CODE &&
                  qxHAL_ALLOCATE_VIDMEM == HW_REQ_ALLOCATE_VIDMEM_CODE &&
                  qxHAL_WRAP_USER_MEMORY == HW_REQ_WRAP_MEMORY_CODE &&
                  qxHAL_RELEASE_VIDMEM == HW_REQ_RELEASE_VIDMEM_CODE &&
                  qxHAL_LOCK_VIDMEM == HW_REQ_LOCK_VIDMEM_CODE &&
                  qxHAL_UNLOCK_VIDMEM == HW_REQ_UNLOCK_VIDMEM_CODE &&
                  qxHAL_BOTTOM_HALF_UNLOCK == HW_REQ_BOTTOM_HALF_UNLOCK_CODE &&
                  qxHAL_ATTACH == HW_REQ_CONTEXT_OPEN_CODE &&
                  qxHAL_DETACH == HW_REQ_CONTEXT_CLOSE_CODE &&
                  qxHAL_EVENT_COMMIT == HW_REQ_EVENT_COMMIT_CODE &&
                  qxHAL_COMMIT == HW_REQ_COMMIT_CODE &&
                  qxHAL_EXPORT_VIDMEM_FD == HW_REQ_EXPORT_VIDMEM_FD_CODE &&
                  qxHAL_NAME_VIDMEM == HW_REQ_NAME_VIDMEM_CODE,
              "one code per request");

/* A request record as the driver sent it (b always holds the largest
 * request), and the reply written back over it. */
template <typename T> T request(const std::vector<unsigned char> &b) {
    static_assert(sizeof(T) <= qxHAL_MAX_REQUEST_BYTES, "requests fit the block");
    T r;
    std::memcpy(&r, b.data(), sizeof r);
    return r;
}
template <typename T> void reply(std::vector<unsigned char> &b, const T &r) {
    std::memcpy(b.data(), &r, sizeof r);
}

const qxsCHIP_FEATURE_RECORD *row3d(const Sim &s) {
    return findChipFeatureRecord(s.id3d.model, s.id3d.revision, s.id3d.product, s.id3d.eco,
                                 s.id3d.customer);
}

/* First free GPU range of size bytes aligned to align; 0 when none. */
uint64_t findGpuRange(const Sim &s, uint64_t size, uint64_t align) {
    uint64_t candidate = kGpuBase;
    for (const auto &entry : s.byGpu) {
        candidate = (candidate + align - 1) & ~(align - 1);
        if (candidate + size <= entry.first)
            return candidate;
        const VidMemNode &n = s.nodes.at(entry.second);
        candidate = std::max(candidate, n.gpu + n.size);
    }
    candidate = (candidate + align - 1) & ~(align - 1);
    return candidate + size <= kGpuEnd ? candidate : 0;
}

/* Whether a test's placement [gpu, gpu + size) lies in the 32-bit GPU
 * space and clear of every node. */
bool placedRangeFree(const Sim &s, uint64_t gpu, uint64_t size) {
    if (gpu < kGpuBase || size > (1ull << 32) - gpu)
        return false;
    auto after = s.byGpu.lower_bound(gpu);
    if (after != s.byGpu.end() && after->first < gpu + size)
        return false;
    if (after == s.byGpu.begin())
        return true;
    const VidMemNode &before = s.nodes.at(std::prev(after)->second);
    return before.gpu + before.size <= gpu;
}

/* A zeroed shared memory file of bytes, mapped; null when the system
 * refuses. */
std::shared_ptr<Backing> newBacking(uint64_t bytes) {
    auto b = std::make_shared<Backing>();
    b->fd = static_cast<int>(memfd_create("kal-vidmem", MFD_CLOEXEC));
    if (b->fd < 0 || ftruncate(b->fd, static_cast<off_t>(bytes)) != 0)
        return nullptr;
    void *cpu =
        mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, b->fd, 0);
    if (cpu == MAP_FAILED)
        return nullptr;
    b->cpu = cpu;
    b->size = bytes;
    b->mapped = true;
    return b;
}

/* Enters a node over backing memory at a GPU address; returns its handle. */
uint32_t addNode(Sim &s, uint64_t gpu, uint64_t bytes, uint32_t pool,
                 const std::shared_ptr<Backing> &backing, bool counted) {
    const uint32_t handle = s.nextHandle++;
    s.nodes[handle] = VidMemNode{handle, gpu, bytes, backing->cpu, pool, 0, backing, counted};
    s.byGpu[gpu] = handle;
    return handle;
}

int32_t allocateVidMem(Sim &s, std::vector<unsigned char> &b) {
    hw_req_allocate_vidmem req = request<hw_req_allocate_vidmem>(b);
    uint64_t bytes = req.bytes;
    uint64_t align = req.alignment;
    const uint32_t pool = req.pool;
    if (bytes == 0)
        return qxSTATUS_INVALID_ARGUMENT;
    if (align < 64)
        align = 64;
    if ((align & (align - 1)) != 0 || align > (1u << 20))
        return qxSTATUS_INVALID_ARGUMENT;
    if (bytes > kVidMemBudget)
        return qxSTATUS_OUT_OF_MEMORY;
    bytes = (bytes + align - 1) & ~(align - 1);
    if (s.vidMemUsed + bytes > kVidMemBudget)
        return qxSTATUS_OUT_OF_MEMORY;
    uint64_t gpu = findGpuRange(s, bytes, align);
    const uint64_t placed = s.placeNext;
    s.placeNext = 0;
    if (placed != 0 && placedRangeFree(s, placed, bytes))
        gpu = placed;
    if (gpu == 0)
        return qxSTATUS_OUT_OF_MEMORY;
    std::shared_ptr<Backing> backing = newBacking(bytes);
    if (backing == nullptr)
        return qxSTATUS_OUT_OF_MEMORY;
    const uint32_t handle = addNode(s, gpu, bytes, pool == 0 ? 1u : pool, backing, true);
    s.vidMemUsed += bytes;
    req.bytes = bytes;
    req.pool = pool == 0 ? 1u : pool;
    req.handle = handle;
    reply(b, req);
    return qxSTATUS_OK;
}

VidMemNode *nodeOf(Sim &s, uint32_t handle) {
    auto it = s.nodes.find(handle);
    return it == s.nodes.end() ? nullptr : &it->second;
}

int32_t releaseVidMem(Sim &s, uint32_t handle) {
    VidMemNode *n = nodeOf(s, handle);
    if (n == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    if (n->counted)
        s.vidMemUsed -= n->size;
    s.byGpu.erase(n->gpu);
    s.nodes.erase(handle);
    return qxSTATUS_OK;
}

/* Flags of the wrap request (u32 at 40). */
/* Largest memory a wrapped descriptor or user range may carry. */
constexpr uint64_t kMaxWrapBytes = 1ull << 32;

/* The DRM stand-in's size query for its exported files, when that
 * library is loaded in the process. */
using PayloadSizeFn = int (*)(int fd, uint64_t *size);
PayloadSizeFn drmPayloadSize() {
    return reinterpret_cast<PayloadSizeFn>(dlsym(RTLD_DEFAULT, "tlm_drm_payload_size"));
}

/* Command 7: wraps a file descriptor (its whole file, mapped shared) or a
 * range of user memory into a new node. Reply: handle at 84, size at 88. */
int32_t wrapMemory(Sim &s, std::vector<unsigned char> &b) {
    hw_req_wrap_memory req = request<hw_req_wrap_memory>(b);
    std::shared_ptr<Backing> backing;
    uint32_t pool;
    if (req.flags & HW_REQ_WRAP_MEMORY_FROM_FD) {
        const int fd = static_cast<int32_t>(req.fd);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0 ||
            static_cast<uint64_t>(st.st_size) > kMaxWrapBytes)
            return qxSTATUS_INVALID_ARGUMENT;
        backing = std::make_shared<Backing>();
        backing->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (backing->fd < 0)
            return qxSTATUS_GENERIC_IO;
        backing->size = static_cast<uint64_t>(st.st_size);
        /* A buffer object of the DRM stand-in carries its metadata after
         * its bytes: the node covers the object's bytes only. */
        uint64_t payload = 0;
        if (const auto payloadSize = drmPayloadSize();
            payloadSize != nullptr && payloadSize(fd, &payload) == 0 && payload <= backing->size)
            backing->size = payload;
        void *cpu = mmap(nullptr, static_cast<size_t>(backing->size), PROT_READ | PROT_WRITE,
                         MAP_SHARED, backing->fd, 0);
        if (cpu == MAP_FAILED)
            return qxSTATUS_INVALID_ARGUMENT;
        backing->cpu = cpu;
        backing->mapped = true;
        pool = 7;
    } else if (req.flags & HW_REQ_WRAP_MEMORY_FROM_USER) {
        const uint64_t logical = req.logical;
        const uint64_t bytes = req.bytes;
        if (logical == 0 || bytes == 0)
            return qxSTATUS_INVALID_ARGUMENT;
        backing = std::make_shared<Backing>();
        backing->cpu = reinterpret_cast<void *>(logical);
        backing->size = bytes;
        pool = 8;
    } else {
        return qxSTATUS_INVALID_ARGUMENT;
    }
    const uint64_t gpu = findGpuRange(s, backing->size, 64);
    if (gpu == 0)
        return qxSTATUS_OUT_OF_MEMORY;
    req.handle = addNode(s, gpu, backing->size, pool, backing, false);
    req.size = backing->size;
    reply(b, req);
    return qxSTATUS_OK;
}

/* Command 40: a new file descriptor of a node's memory file, at 48. */
int32_t exportVidMem(Sim &s, std::vector<unsigned char> &b) {
    hw_req_export_vidmem_fd req = request<hw_req_export_vidmem_fd>(b);
    const VidMemNode *n = nodeOf(s, req.handle);
    if (n == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    if (n->backing->fd < 0)
        return qxSTATUS_NOT_SUPPORTED;
    const int fd = fcntl(n->backing->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return qxSTATUS_GENERIC_IO;
    req.fd = static_cast<uint32_t>(fd);
    reply(b, req);
    return qxSTATUS_OK;
}

/* Command 42: a new node over the memory of the node named (by its handle)
 * at 40; its handle at 44. */
int32_t importNamed(Sim &s, std::vector<unsigned char> &b) {
    hw_req_name_vidmem req = request<hw_req_name_vidmem>(b);
    const VidMemNode *n = nodeOf(s, req.name);
    if (n == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    const std::shared_ptr<Backing> backing = n->backing;
    const uint32_t pool = n->pool;
    const uint64_t gpu = findGpuRange(s, backing->size, 64);
    if (gpu == 0)
        return qxSTATUS_OUT_OF_MEMORY;
    req.handle = addNode(s, gpu, backing->size, pool, backing, false);
    reply(b, req);
    return qxSTATUS_OK;
}

/* The node whose host memory holds [cpu, cpu + bytes), or null. */
const VidMemNode *nodeHoldingCpu(const Sim &s, uint64_t cpu, uint64_t bytes) {
    for (const auto &entry : s.nodes) {
        const VidMemNode &n = entry.second;
        const uint64_t base = reinterpret_cast<uint64_t>(n.cpu);
        if (cpu >= base && bytes <= n.size && cpu - base <= n.size - bytes)
            return &n;
    }
    return nullptr;
}

/* Host address of the 8 bytes at a GPU address inside one node, or NULL
 * (the caller holds the simulator's lock). */
void *gpuToCpu8(void *context, uint32_t gpuAddress) {
    const Sim &s = *static_cast<const Sim *>(context);
    auto it = s.byGpu.upper_bound(gpuAddress);
    if (it == s.byGpu.begin())
        return nullptr;
    --it;
    const VidMemNode &n = s.nodes.at(it->second);
    if (gpuAddress < n.gpu || n.size < 8 || gpuAddress - n.gpu > n.size - 8)
        return nullptr;
    return static_cast<unsigned char *>(n.cpu) + (gpuAddress - n.gpu);
}

/* Reads the pending event list that starts at host address head. Every
 * record must lie in live shared memory and a signal event must name a live
 * signal; otherwise the whole list is refused and nothing is handled. */
int32_t readEvents(uint64_t head, uint32_t command, std::vector<kal_gpu_event> *out) {
    out->clear();
    for (uint64_t at = head; at != 0;) {
        const void *record = reinterpret_cast<const void *>(at);
        if (out->size() == kMaxEvents || !kal_gpu::sharedMemoryHolds(record, sizeof(hw_rec_event)))
            return qxSTATUS_INVALID_ARGUMENT;
        const unsigned char *r = static_cast<const unsigned char *>(record);
        kal_gpu_event e{};
        e.command = command;
        hw_rec_event rec;
        std::memcpy(&rec, r, sizeof rec);
        hw_rec_signal_payload payload;
        std::memcpy(&payload, rec.payload, sizeof payload);
        e.type = rec.type;
        e.signal = payload.signal;
        e.threadId = payload.thread_id;
        e.flag = payload.flag;
        if (e.type == kSignalEvent &&
            !kal_gpu::isLiveSignal(reinterpret_cast<const void *>(e.signal)))
            return qxSTATUS_INVALID_ARGUMENT;
        out->push_back(e);
        at = rec.next;
    }
    return qxSTATUS_OK;
}

/* The GPU reaches the events at once: signal events set their signals. */
void handleEvents(Sim &s, std::vector<kal_gpu_event> &events) {
    for (kal_gpu_event &e : events) {
        if (e.type == kSignalEvent && s.holdSignals)
            s.heldSignals.push_back(reinterpret_cast<const void *>(e.signal));
        else if (e.type == kSignalEvent)
            e.signalled =
                kal_gpu::signalFromKernel(reinterpret_cast<const void *>(e.signal)) ? 1 : 0;
        appendBounded(s.events, kal_gpu_event(e));
    }
}

uint32_t presentGpus(const Sim &s) {
    return (1u << s.gpuCount) - 1u;
}

/* Runs the waiting work that can run, in commit order. An item runs when
 * none of its GPUs is held or busy with earlier work still waiting; a
 * stream stops at a fence wait its memory does not satisfy, and its GPUs
 * stay busy until the word is there, whoever writes it (another queue's
 * work, or the host, which the watcher notices). Work that ran may satisfy
 * waits of earlier items, so passes repeat until nothing moves. Only
 * force (a reset of the test control) runs the first stopped item on past
 * its wait. */
void runWaiting(Sim &s, bool force = false) {
    for (;;) {
        bool moved = false;
        uint32_t busy = s.heldGpus;
        for (auto it = s.waiting.begin(); it != s.waiting.end();) {
            if ((it->gpus & busy) != 0) {
                busy |= it->gpus;
                ++it;
                continue;
            }
            if (it->run) {
                const size_t before = kal_gpu::frontEndPosition(*it->run);
                const bool done = kal_gpu::frontEndRun(*it->run, gpuToCpu8, &s, true);
                moved = moved || kal_gpu::frontEndPosition(*it->run) != before;
                if (!done) {
                    busy |= it->gpus;
                    ++it;
                    continue;
                }
            }
            handleEvents(s, it->events);
            it = s.waiting.erase(it);
            moved = true;
        }
        if (moved)
            continue;
        if (s.waiting.empty() || s.heldGpus != 0 || !force)
            return;
        Work &stuck = s.waiting.front();
        if (stuck.run)
            kal_gpu::frontEndRun(*stuck.run, gpuToCpu8, &s, false);
        handleEvents(s, stuck.events);
        s.waiting.pop_front();
    }
}

/* The watcher: while work waits, looks at it again every millisecond;
 * sleeps while nothing waits. */
void watch(Sim &s) {
    std::unique_lock<std::mutex> g(s.lock);
    while (!s.stopping) {
        if (s.waiting.empty()) {
            s.wake.wait(g);
            continue;
        }
        s.wake.wait_for(g, std::chrono::milliseconds(1));
        if (!s.stopping)
            runWaiting(s);
    }
}

/* Starts the watcher once work is left waiting. Caller holds s.lock. */
void watchWaiting(Sim &s) {
    if (s.waiting.empty() || s.stopping)
        return;
    if (!s.watcher.joinable())
        s.watcher = std::thread(watch, std::ref(s));
    else
        s.wake.notify_all();
}

/* Queues an item of work behind what waits and runs what can run; an
 * empty event list is no work. */
void schedule(Sim &s, Work &&work) {
    if (!work.run && work.events.empty())
        return;
    if (work.gpus == 0)
        work.gpus = presentGpus(s);
    s.waiting.push_back(std::move(work));
    runWaiting(s);
    watchWaiting(s);
}

/* Command 17: its events reach the GPU of the mask at byte 48 after the
 * work committed to it before. */
int32_t eventCommit(Sim &s, std::vector<unsigned char> &b) {
    const hw_req_event_commit req = request<hw_req_event_commit>(b);
    Work events{};
    const int32_t status = readEvents(req.events, qxHAL_EVENT_COMMIT, &events.events);
    if (status != qxSTATUS_OK)
        return status;
    events.gpus = req.core_mask & presentGpus(s);
    schedule(s, std::move(events));
    return qxSTATUS_OK;
}

/* The GPU whose stream a record of a commit is: with several GPUs driven
 * together each record is the copy of the stream for one GPU, the r-th of
 * the commit's mask; otherwise every record is the stream of the commit's
 * cores. */
uint32_t recordGpu(const kal_gpu_commit &info, uint32_t r) {
    if (info.multiGpu == 0)
        return info.coreMask;
    uint32_t seen = 0;
    for (uint32_t c = 0; c < 32; ++c)
        if ((info.coreMask >> c & 1u) != 0 && seen++ == r)
            return 1u << c;
    return info.coreMask;
}

int32_t commit(Sim &s, std::vector<unsigned char> &b) {
    /* A faulted device takes no more work. */
    if (kal_gpu::deviceFaulted())
        return qxSTATUS_DEVICE_FAULT;
    hw_req_commit req = request<hw_req_commit>(b);
    LoggedCommit c{};
    c.info.engineCode = req.engine;
    c.info.multiGpu = req.multi_gpu;
    c.info.coreMask = req.core_mask;
    /* The first record lies in the request; later ones are chained by host
     * pointer (NEXT of each record). */
    hw_rec_commit_record first;
    std::memcpy(&first, req.record, sizeof first);
    const unsigned char *record = reinterpret_cast<const unsigned char *>(&first);
    std::vector<Work> runs; /* the streams, run once the whole commit is taken */
    for (uint32_t r = 0; record != nullptr && r < kMaxCommitRecords; ++r) {
        hw_rec_commit_record rec;
        std::memcpy(&rec, record, sizeof rec);
        const uint64_t cpu = rec.cpu_address;
        const uint64_t next = rec.next;
        const uint32_t start = rec.start, bytes = rec.bytes;
        const uint32_t startReserve = rec.start_reserve, endReserve = rec.end_reserve;
        if (bytes > kMaxCommitBytes || (bytes & 3u) != 0)
            return qxSTATUS_INVALID_ARGUMENT;
        std::vector<uint32_t> words;
        if (bytes != 0) {
            if (nodeHoldingCpu(s, cpu + start, bytes) == nullptr)
                return qxSTATUS_INVALID_ARGUMENT;
            /* Taken as they are, not zeroed first: a record may be large. */
            if (((cpu + start) & 3u) == 0) {
                const uint32_t *from = reinterpret_cast<const uint32_t *>(cpu + start);
                words.assign(from, from + bytes / 4);
            } else {
                words.resize(bytes / 4);
                std::memcpy(words.data(), reinterpret_cast<const void *>(cpu + start), bytes);
            }
        }
        /* Both reserves are checked against the record before they are used. */
        const bool valid = (startReserve & 3u) == 0 && (endReserve & 3u) == 0 &&
                           startReserve <= bytes && endReserve <= bytes - startReserve;
        std::vector<uint32_t> stream;
        if (valid)
            stream.assign(words.begin() + startReserve / 4, words.end() - endReserve / 4);
        if (kal_gpu::frontEndParse(valid ? stream.data() : nullptr, stream.size(), valid)) {
            Work w{};
            w.run = kal_gpu::frontEndBegin(stream.data(), stream.size(), c.info.coreMask,
                                           presentGpus(s), recordGpu(c.info, r));
            w.gpus = recordGpu(c.info, r) & kal_gpu::frontEndCores(*w.run);
            runs.push_back(std::move(w));
        }
        c.streams.push_back(std::move(stream));
        c.streamValid.push_back(valid);
        c.records.push_back(std::move(words));
        record = reinterpret_cast<const unsigned char *>(next);
    }
    c.info.recordCount = static_cast<uint32_t>(c.records.size());
    c.info.wordCount = c.records.empty() ? 0 : static_cast<uint32_t>(c.records[0].size());
    /* The events travel in the first record (byte 24). */
    Work events{};
    const int32_t status = readEvents(first.events, qxHAL_COMMIT, &events.events);
    if (status != qxSTATUS_OK)
        return status;
    const uint32_t gpus = c.info.coreMask & presentGpus(s);
    appendBounded(s.commits, std::move(c));
    req.commit_value = ++s.commitValue;
    reply(b, req);
    for (Work &w : runs)
        schedule(s, std::move(w));
    events.gpus = gpus;
    schedule(s, std::move(events));
    return qxSTATUS_OK;
}

void fillIdentity(const Sim &s, const Identity &id, std::vector<unsigned char> &b, bool with3d) {
    hw_req_chip_identity r = request<hw_req_chip_identity>(b);
    r.model = id.model;
    r.revision = id.revision;
    r.product_id = id.product;
    r.chip_flags = s.chipFlags;
    r.eco_id = id.eco;
    r.customer_id = id.customer;
    if (with3d)
        r.group_count = s.groups;
    reply(b, r);
}

void fillConfig(const Sim &s, std::vector<unsigned char> &b) {
    const qxsCHIP_FEATURE_RECORD *row = row3d(s);
    hw_req_chip_config r = request<hw_req_chip_config>(b);
    r.vertex_streams = row ? row->caps[qxvCAP_VERTEX_STREAMS] : 0;
    r.temp_regs = row ? row->caps[qxvCAP_TEMP_REGS] : 0;
    r.thread_count = row ? row->caps[qxvCAP_THREAD_COUNT] : 0;
    r.instruction_slots = row ? row->caps[qxvCAP_INSTRUCTION_SLOTS] : 0;
    r.shader_cores = row ? row->caps[qxvCAP_SHADER_CORES] : 0;
    r.unified_constants = 1;
    r.reservation = 1; /* half a unit */
    r.reservation_second = 0;
    r.core_mask = (1u << s.gpuCount) - 1u;
    reply(b, r);
    for (const auto &w : s.configWords)
        put32(b, w.first, w.second);
}

/* The reset of a faulted GPU once every context that saw the fault is
 * closed: the work those contexts left waiting is dropped unrun (its
 * signals are still reached, as a kernel completes the fences of work a
 * reset discards, so nothing waits on it for ever) and the fault clears.
 * Its reason stays readable until then. Caller holds s.lock. */
void resetAfterFault(Sim &s) {
    for (Work &w : s.waiting)
        handleEvents(s, w.events);
    s.waiting.clear();
    kal_gpu::deviceFaultReset();
}

/* Answers one request in b (the reply is written over the request).
 * Returns the request's status; caller holds the lock. */
int32_t answer(Sim &s, std::vector<unsigned char> &b) {
    const uint32_t command = get32(b, HW_REC_REQUEST_COMMAND_OFFSET);
    const uint32_t hw = get32(b, HW_REC_REQUEST_HARDWARE_TYPE_OFFSET);
    const uint32_t core = get32(b, HW_REC_REQUEST_CORE_OFFSET);
    /* The GPU list describes every core, so it may name no hardware type. */
    if (hw != qxHARDWARE_3D && hw != qxHARDWARE_2D && !(command == qxHAL_GET_GPU_LIST && hw == 0))
        return qxSTATUS_INVALID_ARGUMENT;
    if (hw == qxHARDWARE_3D && core >= s.gpuCount)
        return qxSTATUS_INVALID_ARGUMENT;
    switch (command) {
    case qxHAL_GET_GPU_LIST: {
        hw_req_gpu_list r = request<hw_req_gpu_list>(b);
        uint32_t n = 0;
        for (; n < s.gpuCount && n < HW_REQ_GPU_LIST_TYPES_COUNT; ++n) {
            r.types[n] = HW_REQ_GPU_LIST_TYPE_GPU;
            r.ids[n] = n; /* its id: the core index */
        }
        if (s.id2d.present && n < HW_REQ_GPU_LIST_TYPES_COUNT) {
            r.types[n] = HW_REQ_GPU_LIST_TYPE_2D; /* not a GPU of its own */
            r.ids[n] = n;
            ++n;
        }
        r.entries = n;
        reply(b, r);
        return qxSTATUS_OK;
    }
    case qxHAL_QUERY_CORE_RECORDS: {
        hw_req_core_records r = request<hw_req_core_records>(b);
        const uint32_t n =
            std::min<uint32_t>(s.gpuCount, sizeof r.records / HW_REC_CORE_RECORD_SIZE);
        r.count = n;
        for (uint32_t i = 0; i < n; ++i) {
            hw_rec_core_record c{};
            c.core = i;
            c.model = s.id3d.model;
            c.revision = s.id3d.revision;
            c.product_id = s.id3d.product;
            c.eco_id = s.id3d.eco;
            c.customer_id = s.id3d.customer;
            c.chip_flags = s.chipFlags;
            std::memcpy(r.records + HW_REC_CORE_RECORD_SIZE * i, &c, HW_REC_CORE_RECORD_SIZE);
        }
        reply(b, r);
        return qxSTATUS_OK;
    }
    case qxHAL_QUERY_CHIP_IDENTITY: {
        const Identity &id = hw == qxHARDWARE_2D ? s.id2d : s.id3d;
        if (!id.present)
            return qxSTATUS_NOT_SUPPORTED;
        fillIdentity(s, id, b, hw == qxHARDWARE_3D);
        return qxSTATUS_OK;
    }
    case qxHAL_QUERY_CHIP_CONFIG:
        if (!s.id3d.present)
            return qxSTATUS_NOT_SUPPORTED;
        fillConfig(s, b);
        return qxSTATUS_OK;
    case qxHAL_ALLOCATE_VIDMEM:
        return allocateVidMem(s, b);
    case qxHAL_LOCK_VIDMEM: {
        hw_req_lock_vidmem req = request<hw_req_lock_vidmem>(b);
        VidMemNode *n = nodeOf(s, req.handle);
        if (n == nullptr)
            return qxSTATUS_INVALID_OBJECT;
        ++n->locks;
        req.gpu_address = n->gpu;
        req.cpu_address = reinterpret_cast<uint64_t>(n->cpu);
        reply(b, req);
        return qxSTATUS_OK;
    }
    case qxHAL_UNLOCK_VIDMEM: {
        VidMemNode *n = nodeOf(s, request<hw_req_unlock_vidmem>(b).handle);
        if (n == nullptr)
            return qxSTATUS_INVALID_OBJECT;
        if (n->locks > 0)
            --n->locks;
        return qxSTATUS_OK;
    }
    case qxHAL_BOTTOM_HALF_UNLOCK:
        return nodeOf(s, request<hw_req_bottom_half_unlock>(b).handle) != nullptr
                   ? qxSTATUS_OK
                   : qxSTATUS_INVALID_OBJECT;
    case qxHAL_RELEASE_VIDMEM:
        return releaseVidMem(s, request<hw_req_release_vidmem>(b).handle);
    case qxHAL_WRAP_USER_MEMORY:
        return wrapMemory(s, b);
    case qxHAL_EXPORT_VIDMEM_FD:
        return exportVidMem(s, b);
    case qxHAL_NAME_VIDMEM:
        return importNamed(s, b);
    case qxHAL_ATTACH: {
        /* A context opened when no context is open finds a faulted GPU
         * reset: every context that saw the fault (those open when it
         * happened and those opened since) has closed, so none of them can
         * see the GPU work again; their devices stay lost. */
        if (s.contexts.empty() && kal_gpu::deviceFaulted())
            resetAfterFault(s);
        if (s.logsPending) {
            s.logsPending = false;
            freeLogs(s);
        }
        const uint32_t id = s.nextContext++;
        const uint64_t kernelContext = 0xC0000000ull | id;
        s.contexts[id] = kernelContext;
        hw_req_context_open r = request<hw_req_context_open>(b);
        r.kernel_context = kernelContext;
        r.context_id = id;
        reply(b, r);
        return qxSTATUS_OK;
    }
    case qxHAL_DETACH:
        if (s.contexts.erase(request<hw_req_context_close>(b).context_id) == 0)
            return qxSTATUS_INVALID_OBJECT;
        /* The logs of the devices now gone are freed when the next one
         * attaches: until then tests can read what they sent. */
        if (s.contexts.empty())
            s.logsPending = true;
        return qxSTATUS_OK;
    case qxHAL_COMMIT:
        return commit(s, b);
    case qxHAL_EVENT_COMMIT:
        return eventCommit(s, b);
    case qxHAL_QUERY_DRIVER:
    case qxHAL_APP_SETTING:
        return qxSTATUS_OK;
    case qxHAL_COMMIT_BRACKET:
        put64(b, 176, s.commitValue);
        return qxSTATUS_OK;
    default:
        return qxSTATUS_NOT_SUPPORTED;
    }
}

/* Consumes one call of the scripted failures that apply to command. */
const Failure *scriptedFailure(Sim &s, uint32_t command) {
    for (Failure &f : s.failures) {
        if (f.countdown == 0 && !f.firing)
            continue;
        if (f.command != KAL_GPU_ANY_COMMAND && f.command != command)
            continue;
        if (f.firing)
            return &f; /* persistent, already reached */
        if (--f.countdown == 0) {
            f.firing = f.persistent;
            return &f;
        }
    }
    return nullptr;
}

} // namespace

namespace kal_gpu {

uint64_t physicalMemory() {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    return configured().physicalMemory;
}

void physicalMap(uint64_t *baseAddress, uint64_t *gpuOffset) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured();
    *baseAddress = s.baseAddress;
    *gpuOffset = s.gpuOffset;
}

bool processName(std::string *name) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured();
    if (!s.processNameSet)
        return false;
    *name = s.processName;
    return true;
}

std::vector<NodeSpan> nodeSpans(void *context) {
    const Sim &s = *static_cast<const Sim *>(context);
    std::vector<NodeSpan> out;
    for (const auto &entry : s.byGpu) {
        const VidMemNode &n = s.nodes.at(entry.second);
        out.push_back({n.gpu, n.size, static_cast<uint8_t *>(n.cpu)});
    }
    return out;
}

void deviceFault(const std::string &reason) {
    {
        std::lock_guard<std::mutex> g(g_faultLock);
        if (!g_deviceFault.load())
            g_faultReason = reason;
        g_deviceFault = true;
    }
    std::fprintf(stderr, "kal: device fault: %s\n", reason.c_str());
}

bool deviceFaulted() {
    return g_deviceFault.load();
}

void deviceFaultReset() {
    std::lock_guard<std::mutex> g(g_faultLock);
    g_deviceFault = false;
    g_faultReason.clear();
}

} // namespace kal_gpu

extern "C" {

qxeSTATUS qxoOS_DeviceControl(qxoOS, uint32_t code, void *in, uint32_t inSize, void *out,
                              uint32_t outSize) {
    if (code != qxIOCTL_DRIVER || in == nullptr || out == nullptr ||
        inSize < sizeof(qxsHAL_INTERFACE_HEADER) || outSize < sizeof(qxsHAL_INTERFACE_HEADER) ||
        inSize > qxHAL_MAX_REQUEST_BYTES || outSize > qxHAL_MAX_REQUEST_BYTES)
        return qxSTATUS_INVALID_ARGUMENT;
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured();

    /* The kernel sees only the input bytes; the reply starts as their copy. */
    std::vector<unsigned char> b(qxHAL_MAX_REQUEST_BYTES, 0);
    std::memcpy(b.data(), in, inSize);
    LoggedRequest entry{};
    entry.info.command = get32(b, HW_REC_REQUEST_COMMAND_OFFSET);
    entry.info.hardwareType = get32(b, HW_REC_REQUEST_HARDWARE_TYPE_OFFSET);
    entry.info.coreIndex = get32(b, HW_REC_REQUEST_CORE_OFFSET);
    entry.info.inSize = inSize;
    entry.info.outSize = outSize;
    entry.input.assign(b.begin(), b.begin() + inSize);

    const Failure *f = scriptedFailure(s, entry.info.command);
    int32_t callStatus = qxSTATUS_OK;
    int32_t replyStatus;
    if (f != nullptr && !f->inRecord) {
        callStatus = f->status;
        replyStatus = 0;
    } else if (f != nullptr) {
        replyStatus = f->status;
    } else {
        replyStatus = answer(s, b);
        for (const Patch &p : s.patches)
            if (p.command == entry.info.command && p.offset + 4 <= outSize)
                put32(b, p.offset, p.value);
    }
    entry.info.callStatus = callStatus;
    entry.info.replyStatus = replyStatus;
    ++s.commandCounts[entry.info.command];
    s.requestsDropped += appendBounded(s.log, std::move(entry));
    if (callStatus < 0)
        return callStatus;
    put32(b, HW_REC_REQUEST_STATUS_OFFSET, static_cast<uint32_t>(replyStatus));
    std::memcpy(out, b.data(), outSize);
    return qxSTATUS_OK;
}

void kal_gpu_testctl_reset(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    /* Held GPUs are released and reach their work before the logs go;
     * work stopped at a wait nothing will satisfy runs on past it. */
    s.heldGpus = 0;
    runWaiting(s, true);
    s.failures.clear();
    s.patches.clear();
    s.log.clear();
    s.commits.clear();
    s.events.clear();
    s.commandCounts.clear();
    s.requestsDropped = 0;
    s.holdSignals = false;
    s.heldSignals.clear();
    s.placeNext = 0;
    s.logsPending = false;
    configureFromEnvironment(s);
    kal_gpu::resetServices();
    kal_gpu::frontEndReset();
    kal_gpu::deviceFaultReset();
}

const char *kal_gpu_testctl_device_fault(void) {
    static thread_local std::string copy;
    if (!kal_gpu::deviceFaulted())
        return nullptr;
    std::lock_guard<std::mutex> g(g_faultLock);
    copy = g_faultReason;
    return copy.c_str();
}

int kal_gpu_testctl_set_chip_rows(int r3d, int r2d) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured();
    Identity a, b;
    if (!identityFromRow(r3d, &a))
        return -1;
    if (r2d >= 0 && !identityFromRow(r2d, &b))
        return -1;
    s.id3d = a;
    s.id2d = b;
    return 0;
}

void kal_gpu_testctl_set_identity(uint32_t hardwareType, uint32_t model, uint32_t revision,
                                  uint32_t product, uint32_t eco, uint32_t customer) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured();
    Identity &id = hardwareType == qxHARDWARE_2D ? s.id2d : s.id3d;
    id = Identity{model, revision, product, eco, customer, true};
}

void kal_gpu_testctl_set_chip_flags(uint32_t chipFlags) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured().chipFlags = chipFlags;
}

void kal_gpu_testctl_set_group_count(uint32_t groups) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured().groups = groups;
}

void kal_gpu_testctl_set_gpu_count(uint32_t count) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured().gpuCount = std::min(std::max(count, 1u), kMaxCores);
}

void kal_gpu_testctl_set_config_u32(uint32_t offset, uint32_t value) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    if (offset >= 40 && offset <= 284)
        configured().configWords[offset] = value;
}

void kal_gpu_testctl_set_physical_memory(uint64_t bytes) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured().physicalMemory = bytes;
}

void kal_gpu_testctl_set_physical_map(uint64_t baseAddress, uint64_t gpuOffset) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured();
    s.baseAddress = baseAddress;
    s.gpuOffset = gpuOffset;
}

void kal_gpu_testctl_set_process_name(const char *name) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    configured();
    s.processNameSet = name != nullptr;
    s.processName = name ? name : "";
}

void kal_gpu_testctl_fail_request(uint32_t command, uint64_t nth, int32_t status, int persistent,
                                  int inRecord) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    s.failures.erase(std::remove_if(s.failures.begin(), s.failures.end(),
                                    [&](const Failure &f) { return f.command == command; }),
                     s.failures.end());
    if (nth == 0)
        return;
    Failure f;
    f.command = command;
    f.countdown = nth;
    f.status = status;
    f.persistent = persistent != 0;
    f.inRecord = inRecord != 0;
    s.failures.push_back(f);
}

void kal_gpu_testctl_patch_reply(uint32_t command, uint32_t offset, uint32_t value) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    s.patches.push_back(Patch{command, offset, value});
}

size_t kal_gpu_testctl_request_count(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    return s.log.size();
}

int kal_gpu_testctl_request(size_t i, kal_gpu_request *out) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    if (i >= s.log.size() || out == nullptr)
        return -1;
    *out = s.log[i].info;
    return 0;
}

int64_t kal_gpu_testctl_request_bytes(size_t i, void *buf, size_t size) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    if (i >= s.log.size())
        return -1;
    const std::vector<unsigned char> &in = s.log[i].input;
    if (buf != nullptr)
        std::memcpy(buf, in.data(), std::min(size, in.size()));
    return static_cast<int64_t>(in.size());
}

size_t kal_gpu_testctl_count_command(uint32_t command) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    const auto it = s.commandCounts.find(command);
    return it == s.commandCounts.end() ? 0 : it->second;
}

void kal_gpu_testctl_log_footprint(size_t *blocks, size_t *bytes) {
    Sim &s = sim();
    size_t n = 0, heap = 0;
    {
        std::lock_guard<std::mutex> g(s.lock);
        n = s.log.size() + s.commits.size() + s.events.size();
        heap = heapOf(s.log) + heapOf(s.commits) + heapOf(s.events);
        for (const LoggedRequest &r : s.log)
            heap += heapOf(r.input);
        for (const LoggedCommit &c : s.commits) {
            heap += heapOf(c.records) + heapOf(c.streams) + c.streamValid.capacity() / 8;
            for (const auto &w : c.records)
                heap += heapOf(w);
            for (const auto &w : c.streams)
                heap += heapOf(w);
        }
    }
    size_t workBlocks = 0, workBytes = 0;
    kal_gpu::frontEndLogFootprint(&workBlocks, &workBytes);
    if (blocks != nullptr)
        *blocks = n + workBlocks;
    if (bytes != nullptr)
        *bytes = heap + workBytes;
}

size_t kal_gpu_testctl_requests_dropped(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    return s.requestsDropped;
}

void kal_gpu_testctl_place_next_vidmem(uint64_t gpuAddress) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    s.placeNext = gpuAddress;
}

void kal_gpu_testctl_hold_signals(int hold) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    s.holdSignals = hold != 0;
}

size_t kal_gpu_testctl_release_signals(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    size_t set = 0;
    for (const void *signal : s.heldSignals)
        set += kal_gpu::signalFromKernel(signal) ? 1 : 0;
    s.heldSignals.clear();
    return set;
}

size_t kal_gpu_testctl_hold_gpu(uint32_t gpu, int hold) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    if (gpu < kMaxCores) {
        if (hold != 0)
            s.heldGpus |= 1u << gpu;
        else
            s.heldGpus &= ~(1u << gpu);
    }
    runWaiting(s);
    return s.waiting.size();
}

size_t kal_gpu_testctl_waiting_work(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    return s.waiting.size();
}

size_t kal_gpu_testctl_held_signals(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    return s.heldSignals.size();
}

size_t kal_gpu_testctl_commit_count(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    return s.commits.size();
}

int kal_gpu_testctl_commit(size_t i, kal_gpu_commit *out) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    if (i >= s.commits.size() || out == nullptr)
        return -1;
    *out = s.commits[i].info;
    return 0;
}

int64_t kal_gpu_testctl_commit_words(size_t i, uint32_t record, uint32_t *words, size_t count) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    if (i >= s.commits.size() || record >= s.commits[i].records.size())
        return -1;
    const std::vector<uint32_t> &w = s.commits[i].records[record];
    if (words != nullptr)
        std::memcpy(words, w.data(), std::min(count, w.size()) * 4);
    return static_cast<int64_t>(w.size());
}

} // extern "C"

namespace kal_gpu {

bool commitStream(size_t i, uint32_t record, std::vector<uint32_t> *words) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    if (i >= s.commits.size() || record >= s.commits[i].records.size() ||
        !s.commits[i].streamValid[record])
        return false;
    *words = s.commits[i].streams[record];
    return true;
}

} // namespace kal_gpu

extern "C" {

size_t kal_gpu_testctl_event_count(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    return s.events.size();
}

int kal_gpu_testctl_event(size_t i, kal_gpu_event *out) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    if (i >= s.events.size() || out == nullptr)
        return -1;
    *out = s.events[i];
    return 0;
}

int64_t kal_gpu_testctl_live_vidmem_nodes(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    return static_cast<int64_t>(s.nodes.size());
}

int64_t kal_gpu_testctl_live_vidmem_bytes(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    return static_cast<int64_t>(s.vidMemUsed);
}

int64_t kal_gpu_testctl_live_contexts(void) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    return static_cast<int64_t>(s.contexts.size());
}

int64_t kal_gpu_testctl_vidmem_lock_count(uint32_t handle) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    const VidMemNode *n = nodeOf(s, handle);
    return n == nullptr ? -1 : static_cast<int64_t>(n->locks);
}

void *kal_gpu_testctl_gpu_to_cpu(uint32_t gpuAddress) {
    Sim &s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.byGpu.upper_bound(gpuAddress);
    if (it == s.byGpu.begin())
        return nullptr;
    --it;
    const VidMemNode &n = s.nodes.at(it->second);
    if (gpuAddress - n.gpu >= n.size)
        return nullptr;
    return static_cast<unsigned char *>(n.cpu) + (gpuAddress - n.gpu);
}

} // extern "C"
