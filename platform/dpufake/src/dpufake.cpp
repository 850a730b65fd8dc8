// Display-driver stand-in: interposes open/close/ioctl so that libdrm's
// calls on /dev/dri/renderD<minor> reach fake render nodes, answers
// DRM_IOCTL_VERSION and the driver's private requests, and runs blits on
// host memory through the executor.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <drm.h>
#include <linux/dma-heap.h>
#include <sys/syscall.h>

#include "dpufake_exec.h"
#include "dpufake_testctl.h"
#include "tlm_device_node.h"

namespace {

constexpr unsigned long kReqBlit = 0xC0186440;
constexpr unsigned long kReqWait = 0xC0086441;
constexpr unsigned long kReqQuery = 0xC0046442;
constexpr unsigned long kReqSync = 0x40086443;
constexpr uint64_t kPhysLimit = 1ull << 32;
constexpr unsigned long kReqGetPhys = 0xC0104D20;
const char kHeapDir[] = "/dev/dma_heap";
const char kPhysDevice[] = "/dev/dmabuf_kora";

// Special files of the stand-in besides the render nodes.
enum SpecialKind { kHeapCached = 1, kHeapUncached, kPhysDev };

struct DmaBuf {
    void *phys; // the stand-in's own mapping, whose address is the physical one
    size_t len;
    bool cached;
};

struct Fake {
    std::recursive_mutex lock;
    std::map<int, std::string> nodes; // minor -> driver name
    std::map<int, int> fds;           // descriptor -> minor
    int units = 1;
    bool execute = true;
    unsigned failNth = 0;
    std::vector<dpufake_blit> blits;
    std::vector<int> waits;
    std::vector<std::pair<int, int>> syncs;
    std::map<uint64_t, uint64_t> regions; // start -> length
    std::map<uint64_t, uint64_t> owned;   // dpufake_alloc mappings
    std::map<int, int> special;           // descriptor -> SpecialKind
    std::map<int, DmaBuf> dmabufs;        // heap buffers by descriptor
    bool heapsPresent = true;
    unsigned failHeapNth = 0;
    size_t heapAllocs = 0;
    std::string lastError;
    dpufake_blit_hook hook = nullptr;
    void *hookUser = nullptr;
    size_t requests = 0;

    Fake() { defaults(); }
    void defaults() {
        nodes.clear();
        nodes[128] = "vgem";
        nodes[129] = "kora-drm";
        units = 1;
        heapsPresent = true;
        failHeapNth = 0;
        execute = true;
        failNth = 0;
        blits.clear();
        hook = nullptr;
        hookUser = nullptr;
        requests = 0;
        waits.clear();
        syncs.clear();
        lastError.clear();
    }
};

Fake &fake() {
    static Fake *f = new Fake;
    return *f;
}

template <typename Fn> Fn real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int minorOfPath(const char *path) {
    return tlm_device_node_number(path, "/dev/dri/renderD");
}

// A real descriptor stands for an open node so that numbers are unique.
int openNode(int minor) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    if (!f.nodes.count(minor)) {
        errno = ENOENT;
        return -1;
    }
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd >= 0)
        f.fds[fd] = minor;
    return fd;
}

bool inRegion(uint64_t addr, uint64_t len) {
    Fake &f = fake();
    auto it = f.regions.upper_bound(addr);
    if (it == f.regions.begin())
        return false;
    --it;
    return addr >= it->first && addr + len <= it->first + it->second && addr + len >= addr;
}

void copyString(const std::string &s, __kernel_size_t *len, char *buf) {
    if (buf && *len)
        memcpy(buf, s.data(), std::min<size_t>(*len, s.size()));
    *len = s.size();
}

int version(int minor, drm_version *v) {
    Fake &f = fake();
    v->version_major = 1;
    v->version_minor = 0;
    v->version_patchlevel = 0;
    copyString(f.nodes[minor], &v->name_len, v->name);
    copyString("20260101", &v->date_len, v->date);
    copyString("display driver stand-in", &v->desc_len, v->desc);
    return 0;
}

int blit(const void *arg) {
    Fake &f = fake();
    struct Payload {
        uint64_t words;
        uint32_t count;
        uint32_t zero;
        uint64_t job;
    } p;
    memcpy(&p, arg, sizeof(p));
    dpufake_blit rec;
    memset(&rec, 0, sizeof(rec));
    const uint32_t *words = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(p.words));
    const uint8_t *job = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(p.job));
    rec.count = p.count;
    if (words)
        memcpy(rec.words, words, sizeof(uint32_t) * std::min<uint32_t>(p.count, 256));
    if (job) {
        memcpy(rec.job, job, DPUFAKE_JOB_BYTES);
        rec.unit = static_cast<uint32_t>(job[0]) | (static_cast<uint32_t>(job[1]) << 8);
    }
    int err = 0;
    if (f.failNth && --f.failNth == 0) {
        err = EIO;
        f.lastError = "scripted failure";
    } else if (!words || !job) {
        err = EFAULT;
        f.lastError = "null word list or job";
    } else {
        dpufake::ExecResult r = dpufake::execute(words, p.count, job, f.execute, inRegion);
        err = r.err;
        rec.passes = r.passes;
        if (err)
            f.lastError = r.why;
    }
    rec.result = err ? -1 : 0;
    rec.err = err;
    f.blits.push_back(rec);
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

int privateRequest(unsigned long req, void *arg) {
    Fake &f = fake();
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    switch (req) {
    case kReqBlit:
        return blit(arg);
    case kReqWait: {
        uint64_t ptr;
        memcpy(&ptr, arg, sizeof(ptr));
        const uint32_t *u = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(ptr));
        if (!u || *u > 1) {
            errno = EINVAL;
            return -1;
        }
        f.waits.push_back(static_cast<int>(*u));
        return 0;
    }
    case kReqQuery: {
        uint32_t sel;
        memcpy(&sel, arg, sizeof(sel));
        if (sel == 0)
            return f.units;
        if (sel == 1) {
            // Passes run at submission, so the last job is already done: the
            // fence is signalled from the start.
            int fd = eventfd(1, EFD_CLOEXEC);
            return fd;
        }
        errno = EINVAL;
        return -1;
    }
    case kReqSync: {
        uint32_t v[2];
        memcpy(v, arg, sizeof(v));
        if (v[1] > 2) {
            errno = EINVAL;
            return -1;
        }
        f.syncs.emplace_back(static_cast<int>(v[0]), static_cast<int>(v[1]));
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

// Heaps and the physical-address device: a real descriptor stands for them.
int openSpecial(const char *path) {
    if (!path)
        return -2;
    int kind = 0;
    std::string p(path);
    if (p == std::string(kHeapDir) + "/reserved")
        kind = kHeapCached;
    else if (p == std::string(kHeapDir) + "/reserved-uncached")
        kind = kHeapUncached;
    else if (p == kPhysDevice)
        kind = kPhysDev;
    else
        return -2;
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    if (!f.heapsPresent) {
        errno = ENOENT;
        return -1;
    }
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd >= 0)
        f.special[fd] = kind;
    return fd;
}

// A heap buffer: a memfd, mapped by the stand-in below 4 GiB; that mapping's
// address is the buffer's physical address.
int heapAlloc(bool cached, void *arg) {
    Fake &f = fake();
    dma_heap_allocation_data d;
    memcpy(&d, arg, sizeof(d));
    if (f.failHeapNth && --f.failHeapNth == 0) {
        errno = ENOMEM;
        return -1;
    }
    if (d.len == 0 || d.len > (1ull << 31) || d.heap_flags != 0) {
        errno = EINVAL;
        return -1;
    }
    int fd = static_cast<int>(syscall(SYS_memfd_create, "dpufake-heap", 1u /* MFD_CLOEXEC */));
    if (fd < 0)
        return -1;
    if (ftruncate(fd, static_cast<off_t>(d.len)) != 0) {
        static auto realClose = real<int (*)(int)>("close");
        realClose(fd);
        errno = ENOMEM;
        return -1;
    }
    void *p = mmap(nullptr, d.len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_32BIT, fd, 0);
    if (p == MAP_FAILED || reinterpret_cast<uintptr_t>(p) + d.len > kPhysLimit) {
        if (p != MAP_FAILED)
            munmap(p, d.len);
        static auto realClose = real<int (*)(int)>("close");
        realClose(fd);
        errno = ENOMEM;
        return -1;
    }
    f.dmabufs[fd] = DmaBuf{p, static_cast<size_t>(d.len), cached};
    f.regions[reinterpret_cast<uintptr_t>(p)] = d.len;
    f.heapAllocs++;
    d.fd = static_cast<uint32_t>(fd);
    memcpy(arg, &d, sizeof(d));
    return 0;
}

int specialRequest(int kind, unsigned long req, void *arg) {
    Fake &f = fake();
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    if ((kind == kHeapCached || kind == kHeapUncached) && req == DMA_HEAP_IOCTL_ALLOC)
        return heapAlloc(kind == kHeapCached, arg);
    if (kind == kPhysDev && req == kReqGetPhys) {
        struct {
            int32_t fd;
            uint32_t pad;
            uint64_t paddr;
        } r;
        memcpy(&r, arg, sizeof(r));
        auto it = f.dmabufs.find(r.fd);
        if (it == f.dmabufs.end()) {
            errno = EBADF;
            return -1;
        }
        r.paddr = reinterpret_cast<uintptr_t>(it->second.phys);
        memcpy(arg, &r, sizeof(r));
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

} // namespace

extern "C" {

DIR *opendir(const char *name) {
    static auto fn = real<DIR *(*)(const char *)>("opendir");
    if (strcmp(name, kHeapDir) == 0) {
        Fake &f = fake();
        std::lock_guard<std::recursive_mutex> g(f.lock);
        if (!f.heapsPresent) {
            errno = ENOENT;
            return nullptr;
        }
        return fn("/"); // any directory stands for the heap folder
    }
    return fn(name);
}

int open(const char *path, int flags, ...) {
    int minor = minorOfPath(path);
    if (minor >= 0)
        return openNode(minor);
    int sp = openSpecial(path);
    if (sp != -2)
        return sp;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    static auto fn = real<int (*)(const char *, int, ...)>("open");
    return fn(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    int minor = minorOfPath(path);
    if (minor >= 0)
        return openNode(minor);
    int sp = openSpecial(path);
    if (sp != -2)
        return sp;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
    static auto fn = real<int (*)(const char *, int, ...)>("open64");
    return fn(path, flags, mode);
}

int close(int fd) {
    {
        Fake &f = fake();
        std::lock_guard<std::recursive_mutex> g(f.lock);
        f.fds.erase(fd);
        f.special.erase(fd);
        auto it = f.dmabufs.find(fd);
        if (it != f.dmabufs.end()) {
            // The memory lives on in the product's own mapping of the memfd;
            // the unit's view of it ends with the descriptor.
            munmap(it->second.phys, it->second.len);
            f.regions.erase(reinterpret_cast<uintptr_t>(it->second.phys));
            f.dmabufs.erase(it);
        }
    }
    static auto fn = real<int (*)(int)>("close");
    return fn(fd);
}

int ioctl(int fd, unsigned long req, ...) {
    va_list ap;
    va_start(ap, req);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    Fake &f = fake();
    // The test's hook runs without the stand-in's lock held: it calls into
    // the product, which takes locks of its own around requests.
    dpufake_blit_hook hook = nullptr;
    void *hookUser = nullptr;
    size_t request = 0;
    {
        std::lock_guard<std::recursive_mutex> g(f.lock);
        if (req == kReqBlit && f.fds.count(fd)) {
            hook = f.hook;
            hookUser = f.hookUser;
            request = f.requests++;
        }
    }
    if (hook)
        hook(hookUser, request);
    {
        std::lock_guard<std::recursive_mutex> g(f.lock);
        auto it = f.fds.find(fd);
        if (it != f.fds.end()) {
            if (req == DRM_IOCTL_VERSION)
                return version(it->second, static_cast<drm_version *>(arg));
            if (f.nodes[it->second] != "kora-drm") {
                errno = ENOTTY;
                return -1;
            }
            return privateRequest(req, arg);
        }
        auto sp = f.special.find(fd);
        if (sp != f.special.end())
            return specialRequest(sp->second, req, arg);
    }
    static auto fn = real<int (*)(int, unsigned long, ...)>("ioctl");
    return fn(fd, req, arg);
}

void dpufake_reset(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.defaults();
}

void dpufake_set_units(int units) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.units = units;
}

void dpufake_set_node(int minor, const char *driver) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    if (driver)
        f.nodes[minor] = driver;
    else
        f.nodes.erase(minor);
}

void dpufake_fail_blit(unsigned nth) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.failNth = nth;
}

void dpufake_set_execute(int on) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.execute = on != 0;
}

void *dpufake_alloc(size_t size) {
    if (size == 0)
        return nullptr;
    void *p =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    uint64_t a = reinterpret_cast<uintptr_t>(p);
    if (a + size > kPhysLimit) {
        munmap(p, size);
        return nullptr;
    }
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.regions[a] = size;
    f.owned[a] = size;
    return p;
}

void dpufake_free(void *p) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    uint64_t a = reinterpret_cast<uintptr_t>(p);
    auto it = f.owned.find(a);
    if (it == f.owned.end())
        return;
    munmap(p, it->second);
    f.regions.erase(a);
    f.owned.erase(it);
}

int dpufake_map_region(void *p, size_t size) {
    uint64_t a = reinterpret_cast<uintptr_t>(p);
    if (!p || size == 0 || a + size > kPhysLimit)
        return -1;
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.regions[a] = size;
    return 0;
}

void dpufake_unmap_region(void *p) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.regions.erase(reinterpret_cast<uintptr_t>(p));
}

void dpufake_set_blit_hook(dpufake_blit_hook hook, void *user) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.hook = hook;
    f.hookUser = user;
}

size_t dpufake_blit_count(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    return f.blits.size();
}

int dpufake_blit_get(size_t i, dpufake_blit *out) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    if (i >= f.blits.size() || !out)
        return -1;
    *out = f.blits[i];
    return 0;
}

const char *dpufake_last_error(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    return f.lastError.c_str();
}

size_t dpufake_wait_count(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    return f.waits.size();
}

int dpufake_wait_unit(size_t i) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    return i < f.waits.size() ? f.waits[i] : -1;
}

size_t dpufake_sync_count(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    return f.syncs.size();
}

int dpufake_sync_get(size_t i, int *fd, int *direction) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    if (i >= f.syncs.size())
        return -1;
    if (fd)
        *fd = f.syncs[i].first;
    if (direction)
        *direction = f.syncs[i].second;
    return 0;
}

void dpufake_set_heaps(int present) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.heapsPresent = present != 0;
}

void dpufake_fail_heap_alloc(unsigned nth) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.failHeapNth = nth;
}

size_t dpufake_heap_buffers(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    return f.dmabufs.size();
}

int dpufake_heap_is_cached(int fd) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    auto it = f.dmabufs.find(fd);
    return it == f.dmabufs.end() ? -1 : it->second.cached;
}

int dpufake_open_count(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    int n = 0;
    for (auto &e : f.fds)
        n += f.nodes.count(e.second) && f.nodes[e.second] == "kora-drm";
    return n;
}

} // extern "C"
