// Allocator interface over the dma-buf heaps "reserved" (cached) and
// "reserved-uncached", physical addresses from the SoC's dma-buf device, and
// the k2d buffer calls built on it.
#include "k2d_dmabuf.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <linux/dma-heap.h>

#include <mutex>

#include <android/log.h>

#include "k2d_dpu.h"
#include "k2d_pool.h"
#include "tlm_export.h"

namespace {

const char kHeapDir[] = "/dev/dma_heap";
const char kCachedHeap[] = "reserved";
const char kUncachedHeap[] = "reserved-uncached";
const char kPhysDevice[] = "/dev/dmabuf_kora";
constexpr unsigned long kGetPhys = 0xC0104D20; // _IOWR('M', 0x20, 16)
constexpr uint64_t kPage = 4096;

// Guards g_bound and g_users. The first init and the last close hold it while the heaps are opened
// and closed; iface() holds it just long enough to read the pointer, so calls made through the
// interface run unlocked.
std::mutex g_allocLock;
k2d_allocator_interface *g_bound = nullptr;
// Inits not yet matched by a close. The library constructor takes the first reference, so an
// explicit k2d_allocator_init raises the count to 2 and the heaps stay open until both are given
// back.
int g_users = 0;
// The interface struct carries one descriptor, which is the uncached heap's, so the cached heap's
// descriptor is kept here. It is -1 while not open.
int g_cachedHeap = -1;

const k2d_allocator_config kConfig = {kPoolLimit, nullptr, 0};

// The fd goes in and paddr comes back in the same struct. The pad puts paddr at offset 8 and is
// sent as zero.
struct PhysRequest {
    int32_t fd;
    uint32_t pad;
    uint64_t paddr;
};
// The size is also part of the request number kGetPhys (the 0x10 in 0xC010....), so a change to
// the struct needs a matching change there.
static_assert(sizeof(PhysRequest) == 16, "physical-address request is 16 bytes");

int devOpen(const char *dir, const char *name) {
    char path[256];
    int n = snprintf(path, sizeof(path), "%s/%s", dir, name);
    // snprintf returns the length it wanted to write, so 256 or more means the path was cut and
    // must not be opened.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
        K2D_ERR("%s: snprintf failed\n", "k2d_dev_open");
        return -1;
    }
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        K2D_ERR("%s: open %s failed, %s\n", "k2d_dev_open", path, strerror(errno));
        return -1;
    }
    return fd;
}

// Writes rec->paddr on success only. A null record gives -1, a device that cannot be opened or
// queried gives -22. The device is opened for each query, so both ways out after the open must
// close it.
int getPhys(int dmabufFd, k2d_dmabuf *rec) {
    static const char fn[] = "dmabuf_get_phys";
    if (!rec) {
        K2D_ERR("%s: Invalid argument\n", fn);
        return -1;
    }
    int dev = open(kPhysDevice, O_RDONLY | O_CLOEXEC);
    if (dev < 0) {
        K2D_ERR("open /dev/dmabuf_kora failed: %s", strerror(errno));
        return -22;
    }
    PhysRequest req = {dmabufFd, 0, 0};
    int r = ioctl(dev, kGetPhys, &req);
    if (r < 0) {
        K2D_ERR("%s: ioctl %x failed: %s\n", fn, static_cast<unsigned>(kGetPhys), strerror(errno));
        K2D_ERR("%s DMABUF_GET_PHYS  failed", fn);
        close(dev);
        return -22;
    }
    rec->paddr = req.paddr;
    close(dev);
    return 0;
}

// The returned descriptor becomes the fd passed to the other interface calls. If just the cached
// heap fails to open, the result is still good and g_cachedHeap stays -1; cacheable allocations
// then fail at their ioctl while uncached ones work.
int allocatorOpen(const k2d_allocator_config *config) {
    DIR *d = opendir(kHeapDir);
    if (!d) {
        K2D_ERR("No %s directory?\n", kHeapDir);
        return -1;
    }
    closedir(d);
    g_cachedHeap = devOpen(kHeapDir, kCachedHeap);
    (void)config; // the configuration asks for the uncached heap
    return devOpen(kHeapDir, kUncachedHeap);
}

int allocatorClose(int fd) {
    static const char fn[] = "k2d_dev_close";
    int result = 0;
    // Goes on after a failure so that the second descriptor is still closed; a failure of either
    // one makes the result -1. A heap that was never opened counts as a failure too.
    for (int d : {fd, g_cachedHeap}) {
        if (d < 0) {
            K2D_ERR("%s: Invalid argument\n", fn);
            result = -1;
        } else if (close(d) != 0) {
            K2D_ERR("%s: close fd %d failed, %s\n", fn, d, strerror(errno));
            result = -1;
        }
    }
    g_cachedHeap = -1;
    return result;
}

// Sizes are rounded up to whole pages; sizes that do not fit an int after
// rounding are refused.
k2d_buf *dmabufAlloc(int fd, int size, int cacheable) {
    static const char fn[] = "k2d_dmabuf_alloc";
    // 0x7FFFF000 is the largest page multiple that fits an int. One byte more would round up to
    // 0x80000000 and turn negative in the buffer's int32_t size.
    if (size <= 0 || static_cast<uint64_t>(size) > 0x7FFFF000ull) {
        K2D_ERR("%s: Invalid argument\n", fn);
        return nullptr;
    }
    // Adding 4095 and clearing the low 12 bits rounds up: 5000 becomes 9095, then 8192, while 4096
    // stays 4096.
    uint64_t len = (static_cast<uint64_t>(size) + kPage - 1) & ~(kPage - 1);
    struct dma_heap_allocation_data data;
    memset(&data, 0, sizeof(data));
    data.len = len;
    data.fd_flags = O_RDWR | O_CLOEXEC;
    // The heap alone decides whether the memory is cached; the choice is noted in rec->cacheable
    // below, where k2d_cache_op later finds it.
    if (ioctl(cacheable ? g_cachedHeap : fd, DMA_HEAP_IOCTL_ALLOC, &data) < 0) {
        K2D_ERR("%s: ioctl %x failed: %s\n", fn, static_cast<unsigned>(DMA_HEAP_IOCTL_ALLOC),
                strerror(errno));
        K2D_ERR("%s: dmabuf heap alloc failed\n", fn);
        return nullptr;
    }
    // From here on this function owns the descriptor, so each failure below must close it and
    // release whatever else was obtained by then.
    int bufFd = static_cast<int>(data.fd);
    k2d_dmabuf *rec = static_cast<k2d_dmabuf *>(calloc(1, sizeof(k2d_dmabuf)));
    if (!rec) {
        close(bufFd);
        K2D_ERR("%s: calloc k2d_buf failed\n", fn);
        return nullptr;
    }
    rec->fd = bufFd;
    rec->cacheable = cacheable ? 1 : 0;
    rec->length = len;
    if (getPhys(bufFd, rec) != 0) {
        K2D_ERR("%s: dmabuf get phys failed\n", fn);
        close(bufFd);
        free(rec);
        return nullptr;
    }
    // MAP_SHARED makes CPU writes land in the dma-buf itself; a private mapping would keep them in
    // copies the display unit never sees.
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, bufFd, 0);
    if (p == MAP_FAILED) {
        K2D_ERR("%s: Could not mmap %s", fn, strerror(errno));
        K2D_ERR("%s: dmabuf map failed\n", fn);
        close(bufFd);
        free(rec);
        return nullptr;
    }
    rec->vaddr = p;
    // The caller's handle. It holds rec as priv and repeats the addresses and the rounded length,
    // so a request for 5000 bytes reports 8192.
    k2d_buf *b = static_cast<k2d_buf *>(calloc(1, sizeof(k2d_buf)));
    if (!b) {
        K2D_ERR("%s: calloc k2d_buf failed\n", fn);
        munmap(p, len);
        close(bufFd);
        free(rec);
        return nullptr;
    }
    *b = {rec, p, rec->paddr, static_cast<int32_t>(len)};
    return b;
}

// Wraps a dma-buf that stays the caller's: the descriptor is used for the address query and not
// kept or duplicated. The result has no CPU mapping and size 0, and cacheable stays 0 from calloc.
k2d_buf *dmabufFromFd(int, int dmabufFd) {
    static const char fn[] = "k2d_dmabuf_alloc_from_fd";
    k2d_dmabuf *rec = static_cast<k2d_dmabuf *>(calloc(1, sizeof(k2d_dmabuf)));
    k2d_buf *b = static_cast<k2d_buf *>(calloc(1, sizeof(k2d_buf)));
    // Either allocation may have failed; free(nullptr) does nothing, so both can be released
    // without telling which.
    if (!rec || !b) {
        K2D_ERR("%s: calloc k2d_buf failed\n", fn);
        free(rec);
        free(b);
        return nullptr;
    }
    // -1 marks a borrowed buffer: dmabufFree then neither unmaps nor closes, and dmabufExportFd
    // refuses it.
    rec->fd = -1;
    if (getPhys(dmabufFd, rec) != 0) {
        K2D_ERR("%s: dmabuf get phys failed\n", fn);
        free(rec);
        free(b);
        return nullptr;
    }
    *b = {rec, nullptr, rec->paddr, 0};
    return b;
}

k2d_buf *dmabufFromVirt(int, void *, int) {
    K2D_ERR("%s: NOT SUPPORTED\n", "k2d_dmabuf_alloc_from_virt_addr");
    return nullptr;
}

int dmabufFree(int, k2d_buf *buf) {
    if (!buf || !buf->priv) {
        K2D_ERR("%s: Invalid argument\n", "k2d_dmabuf_free");
        return -1;
    }
    k2d_dmabuf *rec = static_cast<k2d_dmabuf *>(buf->priv);
    // Only buffers from dmabufAlloc have a descriptor and a mapping to give back. Descriptor 0 is
    // valid, hence the test for >= 0.
    if (rec->fd >= 0) {
        munmap(rec->vaddr, rec->length);
        close(rec->fd);
    }
    free(rec);
    free(buf);
    return 0;
}

// Hands out the record's own descriptor, not a duplicate. The caller must not close it, and it
// ends with dmabufFree.
int dmabufExportFd(int, k2d_buf *buf) {
    k2d_dmabuf *rec = buf ? static_cast<k2d_dmabuf *>(buf->priv) : nullptr;
    if (!rec || rec->fd < 0) {
        K2D_ERR("%s: Invalid fd\n", "k2d_dmabuf_export_fd");
        return -22;
    }
    return rec->fd;
}

// Answers 1 or 0, or -22 for a missing buffer, so callers must test for a negative value before
// treating the result as a flag.
int dmabufIsCacheable(int, k2d_buf *buf) {
    k2d_dmabuf *rec = buf ? static_cast<k2d_dmabuf *>(buf->priv) : nullptr;
    if (!rec) {
        K2D_ERR("%s: Invalid fd\n", "k2d_is_cacheable");
        return -22;
    }
    return rec->cacheable;
}

// Null before the first init and after the last close; each exported call below turns that into
// its own failure value.
k2d_allocator_interface *iface() {
    std::lock_guard<std::mutex> g(g_allocLock);
    return g_bound;
}

} // namespace

extern "C" {

TLM_EXPORT k2d_allocator_interface k2d_allocator_interface_instance = {
    -1,         allocatorOpen,  allocatorClose,   dmabufAlloc, dmabufFromFd, dmabufFromVirt,
    dmabufFree, dmabufExportFd, dmabufIsCacheable};

TLM_EXPORT k2d_allocator_interface *k2d_allocator_interface_get_instance(void) {
    return &k2d_allocator_interface_instance;
}

// Runs at library load and may be called again by users. The mutex and the interface are
// constant-initialised, so they are ready even this early.
TLM_EXPORT __attribute__((constructor)) void k2d_allocator_init(void) {
    {
        std::lock_guard<std::mutex> g(g_allocLock);
        if (g_users++ == 0) {
            g_bound = k2d_allocator_interface_get_instance();
            // A failed open leaves fd at -1 with the interface still bound; uncached allocations
            // then fail at the ioctl and return null.
            g_bound->fd = g_bound->open(&kConfig);
        }
    }
    // Done on each call, not just the first, and outside the lock: g_allocLock is not recursive,
    // so anything that reached k2d_alloc while it was held would deadlock.
    CacheInitPool(kConfig.pool_limit, kConfig.prealloc);
}

TLM_EXPORT __attribute__((destructor)) void k2d_allocator_close(void) {
    std::lock_guard<std::mutex> g(g_allocLock);
    // The first test keeps surplus closes from driving the count below zero; the heaps close only
    // when the last reference goes.
    if (g_users > 0 && --g_users == 0 && g_bound) {
        g_bound->close(g_bound->fd);
        g_bound->fd = -1;
        g_bound = nullptr;
    }
}

TLM_EXPORT k2d_buf *k2d_alloc(int size, int cacheable) {
    k2d_allocator_interface *i = iface();
    return i ? i->alloc(i->fd, size, cacheable) : nullptr;
}

TLM_EXPORT int k2d_free(k2d_buf *buf) {
    k2d_allocator_interface *i = iface();
    return i ? i->free(i->fd, buf) : -1;
}

TLM_EXPORT int k2d_buf_export_fd(k2d_buf *buf) {
    k2d_allocator_interface *i = iface();
    if (!i || !i->export_fd)
        return -95;
    return i->export_fd(i->fd, buf);
}

TLM_EXPORT k2d_buf *k2d_buf_from_fd(int fd) {
    k2d_allocator_interface *i = iface();
    return i ? i->alloc_from_fd(i->fd, fd) : nullptr;
}

TLM_EXPORT k2d_buf *k2d_buf_from_virt_addr(void *vaddr, int size) {
    k2d_allocator_interface *i = iface();
    return i ? i->alloc_from_virt_addr(i->fd, vaddr, size) : nullptr;
}

// Returns 0 when synced or when nothing needs syncing, 1 when no usable interface is bound, and -1
// for a bad buffer, an unknown mode or a failed sync.
TLM_EXPORT int k2d_cache_op(k2d_buf *buf, int mode) {
    static const char fn[] = "k2d_cache_op";
    k2d_allocator_interface *i = iface();
    if (!i || !i->is_cacheable || !i->export_fd)
        return 1;
    int cacheable = i->is_cacheable(i->fd, buf);
    if (cacheable < 0)
        return -1;
    // Uncached memory has no CPU cache lines to maintain. This comes before the mode check, so an
    // unknown mode on an uncached buffer also returns 0.
    if (cacheable == 0)
        return 0;
    int fd = i->export_fd(i->fd, buf);
    if (fd < 0)
        return -1;
    int direction;
    switch (mode) {
    case K2D_CACHE_CLEAN:
        direction = 1;
        break;
    case K2D_CACHE_FLUSH:
        direction = 2;
        break;
    case K2D_CACHE_INVALIDATE:
        direction = 0;
        break;
    default:
        return -1;
    }
    int dev = DpuGetDeviceFD(nullptr);
    if (dev < 0) {
        K2D_ERR("%s: No device descriptor!\n", fn);
        return -1;
    }
    if (dpuIoctlSyncBuf(dev, fd, direction) != 0) {
        K2D_ERR("%s: buf sync failed!\n", fn);
        return -1;
    }
    return 0;
}

} // extern "C"
