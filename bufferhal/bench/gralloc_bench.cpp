// Cost of the hot buffer paths: lock/unlock of one buffer while N buffers
// are live in the process (through the module as a host calls it, and on
// the driver directly), and a whole allocate/free cycle. The live-record
// check and the trace switch must not make lock/unlock grow with N.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <cutils/properties.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>

#include "gralloc_talmora_priv.h"

namespace {

// Every live buffer holds two fds (the handle's and the buffer object's).
void RaiseFdLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// A stand-in render node named by the property the driver reads.
struct Node {
    Node() {
        char tmpl[] = "/tmp/bufferhal-bench-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
        property_set("vendor.gralloc.drm.device", path.c_str());
        RaiseFdLimit();
    }
    ~Node() { unlink(path.c_str()); }
    std::string path;
};

// The module loaded by id with its alloc device open.
struct Module {
    Module() {
        const hw_module_t *m = nullptr;
        if (hw_get_module("gralloc_tlm", &m) != 0)
            return;
        module = reinterpret_cast<const gralloc_module_t *>(m);
        hw_device_t *d = nullptr;
        if (m->methods->open(m, GRALLOC_HARDWARE_GPU0, &d) == 0)
            dev = reinterpret_cast<alloc_device_t *>(d);
    }
    ~Module() {
        if (dev != nullptr)
            dev->common.close(&dev->common);
    }
    Node node;
    const gralloc_module_t *module = nullptr;
    alloc_device_t *dev = nullptr;
};

// range(0) live buffers in all: the locked one (allocated first) and
// range(0) - 1 others, none with CPU bits so they stay unmapped.
void BM_ModuleLockUnlock(benchmark::State &state) {
    Module m;
    if (m.dev == nullptr) {
        state.SkipWithError("module gralloc_tlm did not open");
        return;
    }
    int stride = 0;
    buffer_handle_t h = nullptr;
    std::vector<buffer_handle_t> others(static_cast<size_t>(state.range(0) - 1));
    bool ok = m.dev->alloc(m.dev, 256, 256, HAL_PIXEL_FORMAT_RGBA_8888, 0x33, &h, &stride) == 0;
    for (auto &o : others)
        ok = ok && m.dev->alloc(m.dev, 16, 16, HAL_PIXEL_FORMAT_RGBA_8888, 0x300, &o, &stride) == 0;
    void *addr = nullptr;
    for (auto _ : state) {
        if (!ok || m.module->lock(m.module, h, 0x3, 0, 0, 256, 256, &addr) != 0 ||
            m.module->unlock(m.module, h) != 0) {
            state.SkipWithError("allocation or lock failed");
            break;
        }
        benchmark::DoNotOptimize(addr);
    }
    for (auto &o : others)
        if (o != nullptr)
            m.dev->free(m.dev, o);
    if (h != nullptr)
        m.dev->free(m.dev, h);
}
BENCHMARK(BM_ModuleLockUnlock)->Arg(1)->Arg(1024)->Arg(4096);

void BM_DriverLockUnlock(benchmark::State &state) {
    Node node;
    gralloc_talmora_t *drv = nullptr;
    if (gralloc_talmora_create(nullptr, &drv) != 0) {
        state.SkipWithError("driver did not open");
        return;
    }
    int stride = 0;
    buffer_handle_t h = nullptr;
    std::vector<buffer_handle_t> others(static_cast<size_t>(state.range(0) - 1));
    bool ok = gralloc_talmora_alloc(drv, 256, 256, 1, 0x33, &h, &stride) == 0;
    for (auto &o : others)
        ok = ok && gralloc_talmora_alloc(drv, 16, 16, 1, 0x300, &o, &stride) == 0;
    void *addr = nullptr;
    for (auto _ : state) {
        if (!ok || gralloc_talmora_lock(drv, h, 0x3, 0, 0, 256, 256, &addr) != 0 ||
            gralloc_talmora_unlock(drv, h) != 0) {
            state.SkipWithError("allocation or lock failed");
            break;
        }
        benchmark::DoNotOptimize(addr);
    }
    for (auto &o : others)
        if (o != nullptr)
            gralloc_talmora_free(drv, o);
    if (h != nullptr)
        gralloc_talmora_free(drv, h);
    gralloc_talmora_destroy(drv);
}
BENCHMARK(BM_DriverLockUnlock)->Arg(1)->Arg(1024)->Arg(4096);

void BM_AllocFree(benchmark::State &state) {
    Node node;
    gralloc_talmora_t *drv = nullptr;
    if (gralloc_talmora_create(nullptr, &drv) != 0) {
        state.SkipWithError("driver did not open");
        return;
    }
    const int side = static_cast<int>(state.range(0));
    for (auto _ : state) {
        buffer_handle_t h = nullptr;
        int stride = 0;
        gralloc_talmora_alloc(drv, side, side, 1, 0x33, &h, &stride);
        gralloc_talmora_free(drv, h);
    }
    gralloc_talmora_destroy(drv);
}
BENCHMARK(BM_AllocFree)->Arg(64)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
