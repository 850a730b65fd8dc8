// Cost of the hot buffer paths: lock/unlock of one buffer while N other
// buffers are live (the record check walks the process's live records),
// and a whole allocate/free cycle.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <cutils/properties.h>

#include "gralloc_talmora_priv.h"

namespace {

struct Driver {
    Driver() {
        char tmpl[] = "/tmp/bufferhal-bench-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
        property_set("vendor.gralloc.drm.device", path.c_str());
        gralloc_talmora_create(nullptr, &drv);
    }
    ~Driver() {
        gralloc_talmora_destroy(drv);
        unlink(path.c_str());
    }
    gralloc_talmora_t *drv = nullptr;
    std::string path;
};

void BM_LockUnlock(benchmark::State &state) {
    Driver d;
    // The locked buffer is the oldest, so the walk passes every other one.
    int stride = 0;
    buffer_handle_t h = nullptr;
    gralloc_talmora_alloc(d.drv, 256, 256, 1, 0x33, &h, &stride);
    std::vector<buffer_handle_t> others(static_cast<size_t>(state.range(0)));
    for (auto &o : others)
        gralloc_talmora_alloc(d.drv, 16, 16, 1, 0x300, &o, &stride);
    void *addr = nullptr;
    for (auto _ : state) {
        gralloc_talmora_lock(d.drv, h, 0x3, 0, 0, 256, 256, &addr);
        gralloc_talmora_unlock(d.drv, h);
        benchmark::DoNotOptimize(addr);
    }
    gralloc_talmora_free(d.drv, h);
    for (auto &o : others)
        gralloc_talmora_free(d.drv, o);
}
BENCHMARK(BM_LockUnlock)->Arg(0)->Arg(64)->Arg(1024);

void BM_AllocFree(benchmark::State &state) {
    Driver d;
    const int side = static_cast<int>(state.range(0));
    for (auto _ : state) {
        buffer_handle_t h = nullptr;
        int stride = 0;
        gralloc_talmora_alloc(d.drv, side, side, 1, 0x33, &h, &stride);
        gralloc_talmora_free(d.drv, h);
    }
}
BENCHMARK(BM_AllocFree)->Arg(64)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
