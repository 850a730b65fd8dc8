// Any thread may call in: concurrent locks, unlocks, registrations and
// allocations on one driver keep the counts exact (run under TSan too).
#include "driver_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 6;
// The tests below also use a third and a sixth of this value, 100 and 50 rounds per thread, so
// keep it divisible by 6.
constexpr int kRounds = 300;

TEST_F(DriverTest, ConcurrentLocksOfOneBuffer) {
    // The allocation usage includes both lock usages used below, 0x3 and 0x200, so lock_bo has no
    // reason to refuse either.
    buffer_handle_t h = Alloc(64, 64, 1, 0x333);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                // Half the threads lock for the CPU, half for the GPU.
                uint64_t usage = (t % 2) ? 0x3 : 0x200;
                void *addr = nullptr;
                if (gralloc_talmora_lock(drv_, h, usage, 0, 0, 64, 64, &addr) != 0)
                    failures++;
                // Only CPU locks must yield an address. A GPU lock may get one or NULL, depending
                // on whether another thread's CPU lock is outstanding at that moment, so it is not
                // checked.
                if ((usage & 0xFF) && addr == nullptr)
                    failures++;
                if (gralloc_talmora_unlock(drv_, h) != 0)
                    failures++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    // Every lock was paired with an unlock, so a lost update of the count would leave it above 0,
    // or let the usage bits survive.
    EXPECT_EQ(0, Rec(h)->lock_count);
    EXPECT_EQ(0u, Rec(h)->locked_usage);
    // All 1800 locks share one mapping: it is cached in the record and not removed by unlocking.
    EXPECT_EQ(1, tlm_drm_mmap_count());
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

TEST_F(DriverTest, ConcurrentRegistrationsAndTraceSwitching) {
    buffer_handle_t h = Alloc(32, 32, 1, 0x33);
    std::atomic<bool> stop{false};
    // Flips the trace switch while calls are in progress. A scope keeps the value it saw at its
    // start, so an entry line that raised the depth is still matched by an exit that lowers it.
    std::thread toggler([&] {
        int v = 0;
        while (!stop.load()) {
            __atomic_store_n(&__gralloc_traceEnabled, v, __ATOMIC_RELAXED);
            v ^= 1;
            std::this_thread::yield();
        }
        __atomic_store_n(&__gralloc_traceEnabled, 0, __ATOMIC_RELAXED);
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds / 3; i++) {
                if (gralloc_talmora_register_buffer(drv_, h) != 0)
                    failures++;
                void *addr = nullptr;
                if (gralloc_talmora_lock(drv_, h, 0x3, 0, 0, 32, 32, &addr) != 0)
                    failures++;
                if (gralloc_talmora_unlock(drv_, h) != 0)
                    failures++;
                if (gralloc_talmora_unregister_buffer(drv_, h) != 0)
                    failures++;
            }
            // Each thread's trace depth comes back to where it started.
            if (__gralloc_traceDepth != 0)
                failures++;
        });
    }
    for (auto &th : threads)
        th.join();
    // The toggler runs until all workers have finished, then leaves tracing off for whatever runs
    // next in this process.
    stop = true;
    toggler.join();
    EXPECT_EQ(0, failures.load());
    // The 600 registrations and unregistrations cancel out, leaving just the reference held by the
    // allocation.
    EXPECT_EQ(1, Rec(h)->refcount);
    EXPECT_EQ(0, Rec(h)->lock_count);
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

TEST_F(DriverTest, ConcurrentAllocationsAndFrees) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds / 6; i++) {
                buffer_handle_t h = nullptr;
                int stride = 0;
                // Sizes differ by thread and round, widths 16 to 21 and heights 16 to 65, so the
                // threads do not all request the same buffer.
                if (gralloc_talmora_alloc(drv_, 16 + t, 16 + i, 1, 0x33, &h, &stride) != 0) {
                    failures++;
                    continue;
                }
                void *addr = nullptr;
                if (gralloc_talmora_lock(drv_, h, 0x30, 0, 0, 1, 1, &addr) != 0 || addr == nullptr)
                    failures++;
                else
                    static_cast<uint8_t *>(addr)[0] = static_cast<uint8_t>(t);
                gralloc_talmora_unlock(drv_, h);
                if (gralloc_talmora_free(drv_, h) != 0)
                    failures++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    // Buffer objects, records and native handles are counted separately, so a leak shows which of
    // the three was left behind.
    EXPECT_EQ(0, tlm_drm_live_bos());
    EXPECT_EQ(0, gralloc_talmora_live_records());
    EXPECT_EQ(live_handles_, tlm_native_handle_live());
}

} // namespace

namespace {

TEST_F(DriverTest, ConcurrentRegistrationsOfAForeignHandleImportOnce) {
    buffer_handle_t h = Alloc(32, 32, 1, 0x33);
    // The clone has its own duplicate of the buffer fd, which the import needs, while its other
    // fields still match the original handle.
    native_handle_t *foreign = native_handle_clone(h);
    ASSERT_NE(nullptr, foreign);
    // With a pid other than ours, the first thread to register takes the import path and writes
    // our pid into the handle. The remaining five then find it and only add references.
    G(foreign)->pid = 1; // as received from another process
    const int bos = tlm_drm_live_bos();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            if (gralloc_talmora_register_buffer(drv_, foreign) != 0)
                failures++;
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(bos + 1, tlm_drm_live_bos()) << "one import for all the registrations";
    // The import contributes the first reference and the other five threads one each, so exactly
    // six unregistrations are needed before the imported buffer object goes away.
    EXPECT_EQ(kThreads, Rec(foreign)->refcount);
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(0, gralloc_talmora_unregister_buffer(drv_, foreign));
    EXPECT_EQ(bos, tlm_drm_live_bos());
    // Unregistering released the imported object but not the clone's duplicated fd, so the clone
    // is closed and then deleted separately.
    native_handle_close(foreign);
    native_handle_delete(foreign);
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

} // namespace
