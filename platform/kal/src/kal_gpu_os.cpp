/* libKAL stand-in: mutexes, signals and the process and system queries of
 * kal_gpu.h, with scripted failures and live-object counts. */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "kal_lasting.h"
#include "kal_blit_internal.h"
#include "kal_gpu.h"
#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"

namespace {

// Scripted failure of one service. A countdown of 0 with firing false means that nothing is
// scripted; firing is set once a persistent script has been reached and keeps every later call
// failing until the entry is scripted again or reset.
struct Script {
    uint64_t calls = 0;
    uint64_t countdown = 0;
    int32_t status = 0;
    bool persistent = false;
    bool firing = false;
};

// Guards g_scripts. kal_gpu_testctl_reset takes it through resetServices while holding the
// simulator's lock, so code holding this lock must not call into the simulator.
std::mutex g_scriptLock;
Script g_scripts[KAL_GPU_SVC_COUNT];
std::atomic<int64_t> g_liveMutexes{0};
std::atomic<int64_t> g_liveSignals{0};
/* Live signals and shared-memory blocks, so the simulated kernel can tell a
 * handle or an address the driver gave it from a stale or forged one. */
std::mutex g_registryLock;
kal::Lasting<std::set<const void *>> g_signalsStore; /* kal_lasting.h */
std::set<const void *> &g_signals = *g_signalsStore;
kal::Lasting<std::map<uintptr_t, size_t>> g_sharedStore; /* kal_lasting.h */
std::map<uintptr_t, size_t> &g_shared = *g_sharedStore;  /* start -> bytes */

// Counts the call and decides whether it fails. With a countdown of 3 the first two calls lower it
// to 2 and 1 and pass, and the third reaches 0 and fails. *status is written only when the result
// is true, so callers may pass an uninitialised variable but must not read it otherwise.
bool shouldFail(kal_gpu_service svc, int32_t *status) {
    std::lock_guard<std::mutex> g(g_scriptLock);
    Script &s = g_scripts[svc];
    ++s.calls;
    if (s.firing) {
        *status = s.status;
        return true;
    }
    // Also the state after a one-shot failure: the countdown has reached 0 and firing stayed
    // false, so later calls pass. Without this test the unsigned decrement below would wrap.
    if (s.countdown == 0)
        return false;
    if (--s.countdown != 0)
        return false;
    s.firing = s.persistent;
    *status = s.status;
    return true;
}

/* A mutex that tolerates acquire with a timeout. */
struct Mutex {
    // Not recursive: a thread that holds it must not acquire it again, and only the holder may
    // release it.
    std::timed_mutex m;
};

struct Signal {
    // Guards state and fences, and pairs with cv. Where g_registryLock is needed too, that one is
    // taken first.
    std::mutex m;
    std::condition_variable cv;
    // Written by qxoOS_CreateSignal before the handle is registered or returned and not changed
    // afterwards. False means that a successful wait clears the state again.
    bool manualReset;
    bool state = false;
    /* Native fence descriptors (our own duplicates) that become readable
     * the next time the signal is set; each fires once and is closed. */
    std::vector<int> fences;
};

/* Makes native fence descriptors readable and closes our duplicates. */
void fireFences(std::vector<int> &fences) {
    for (int fd : fences) {
        // An eventfd takes an 8-byte integer and adds it to its counter, so the value must be a
        // 64-bit one; any count above zero makes the descriptor readable.
        const uint64_t one = 1;
        if (write(fd, &one, sizeof one) < 0) {
            /* An eventfd write fails only when its counter would overflow;
             * the descriptor is readable then anyway. */
        }
        close(fd);
    }
    fences.clear();
}

/* Sets a signal and fires its native fences. */
void setSignal(Signal *s) {
    std::vector<int> fire;
    {
        std::lock_guard<std::mutex> g(s->m);
        s->state = true;
        // Taking the list out under the lock gives each fence to exactly one setter, and leaves
        // the write and close calls to run after the lock is released.
        fire.swap(s->fences);
    }
    // All waiters wake and test the state again under the lock. For an auto-reset signal the first
    // one clears it and the others go back to sleep.
    s->cv.notify_all();
    fireFences(fire);
    // This can run with g_registryLock held, by way of signalFromKernel, so forgetSignal must not
    // call back into anything that takes that lock.
    kalblit::forgetSignal(s);
}

} // namespace

namespace kal_gpu {

/* Virtual clock: while on, time is a counter in microseconds that timed
 * signal waits advance by their timeout instead of sleeping. */
std::atomic<bool> g_virtualClock{false};
std::atomic<uint64_t> g_virtualMicros{0};

// Returns false and leaves *micros untouched while the virtual clock is off, so the caller has to
// use real time then.
bool virtualTime(uint64_t *micros) {
    if (!g_virtualClock.load())
        return false;
    *micros = g_virtualMicros.load();
    return true;
}

// Clears the call counts along with the scripts and turns the virtual clock off. The live counts
// and registries stay, because mutexes, signals and shared memory outlive a reset.
void resetServices() {
    std::lock_guard<std::mutex> g(g_scriptLock);
    for (Script &s : g_scripts)
        s = Script{};
    g_virtualClock = false;
    g_virtualMicros = 0;
}

} // namespace kal_gpu

extern "C" {

void kal_gpu_testctl_set_virtual_clock(int on, uint64_t startMicros) {
    // The start value goes in before the flag, so a thread that sees the clock come on does not
    // read the time left from an earlier use.
    kal_gpu::g_virtualMicros = startMicros;
    kal_gpu::g_virtualClock = on != 0;
}

uint64_t kal_gpu_testctl_virtual_micros(void) {
    return kal_gpu::g_virtualMicros.load();
}

// The output is nulled before the script is consulted, so scripted and allocation failures both
// leave a null handle. A null output pointer is refused earlier and does not count as a call.
qxeSTATUS qxoOS_CreateMutex(qxoOS, qxMUTEX *mutex) {
    if (mutex == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    *mutex = nullptr;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_CREATE_MUTEX, &status))
        return status;
    Mutex *m = new (std::nothrow) Mutex();
    if (m == nullptr)
        return qxSTATUS_OUT_OF_MEMORY;
    ++g_liveMutexes;
    *mutex = m;
    return qxSTATUS_OK;
}

// Consults no script, so cleanup cannot be made to fail here. The mutex must not be held by any
// thread when it is deleted.
qxeSTATUS qxoOS_DeleteMutex(qxoOS, qxMUTEX mutex) {
    if (mutex == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    delete static_cast<Mutex *>(mutex);
    --g_liveMutexes;
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_AcquireMutex(qxoOS, qxMUTEX mutex, uint32_t timeout) {
    if (mutex == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_ACQUIRE_MUTEX, &status))
        return status;
    Mutex *m = static_cast<Mutex *>(mutex);
    if (timeout == qxINFINITE) {
        m->m.lock();
        return qxSTATUS_OK;
    }
    // A timeout of 0 makes one attempt without blocking.
    return m->m.try_lock_for(std::chrono::milliseconds(timeout)) ? qxSTATUS_OK : qxSTATUS_TIMEOUT;
}

qxeSTATUS qxoOS_ReleaseMutex(qxoOS, qxMUTEX mutex) {
    if (mutex == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    static_cast<Mutex *>(mutex)->m.unlock();
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_CreateSignal(qxoOS, int manualReset, qxSIGNAL *signal) {
    if (signal == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    *signal = nullptr;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_CREATE_SIGNAL, &status))
        return status;
    Signal *s = new (std::nothrow) Signal();
    if (s == nullptr)
        return qxSTATUS_OUT_OF_MEMORY;
    s->manualReset = manualReset != 0;
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        g_signals.insert(s);
    }
    ++g_liveSignals;
    *signal = s;
    return qxSTATUS_OK;
}

// The caller must make sure that no thread is still waiting on the signal or setting it through
// qxoOS_Signal. Only the kernel-side paths are shut out here, by the registry.
qxeSTATUS qxoOS_DestroySignal(qxoOS, qxSIGNAL signal) {
    if (signal == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    {
        // signalFromKernel and attachNativeFence hold this lock for their whole work, so the erase
        // waits for one in progress, and later ones no longer find the handle.
        std::lock_guard<std::mutex> g(g_registryLock);
        g_signals.erase(signal);
    }
    /* Fences still waiting never fire: their readers see no signal. */
    for (int fd : static_cast<Signal *>(signal)->fences)
        close(fd);
    // Done before the delete, since a new signal may be given the same address as soon as this one
    // is freed.
    kalblit::forgetSignal(signal);
    delete static_cast<Signal *>(signal);
    --g_liveSignals;
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_Signal(qxoOS, qxSIGNAL signal, int state) {
    if (signal == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    Signal *s = static_cast<Signal *>(signal);
    if (state) {
        setSignal(s);
        return qxSTATUS_OK;
    }
    // Only clears the state; fences already attached stay queued for the next set.
    std::lock_guard<std::mutex> g(s->m);
    s->state = false;
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_WaitNativeFence(qxoOS, int32_t fd, uint32_t timeout) {
    // poll ignores negative descriptors, so without this check a bad one would look like a fence
    // that never signals.
    if (fd < 0)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_WAIT_NATIVE_FENCE, &status))
        return status;
    struct pollfd p = {fd, POLLIN, 0};
    if (kal_gpu::g_virtualClock.load() && timeout != qxINFINITE) {
        /* Under the virtual clock a timed wait does not sleep: it looks once
         * and, when not signalled, advances the clock by its timeout. */
        const int n = poll(&p, 1, 0);
        // For a descriptor that is not open poll returns 1 with POLLNVAL, which would otherwise
        // pass as signalled.
        if (n < 0 || (p.revents & POLLNVAL) != 0)
            return qxSTATUS_INVALID_ARGUMENT;
        // Widened before multiplying: a 32-bit product would overflow from 4294968 ms on. A
        // timeout of 5 adds 5000 microseconds.
        if (n == 0)
            kal_gpu::g_virtualMicros += uint64_t(timeout) * 1000u;
        return n == 0 ? qxSTATUS_TIMEOUT : qxSTATUS_OK;
    }
    // poll takes an int in which negative means no limit. The clamp turns 0x80000000 into
    // 0x7FFFFFFF, so a long finite timeout does not become an endless one.
    const int wait =
        timeout == qxINFINITE ? -1 : static_cast<int>(std::min<uint32_t>(timeout, 0x7FFFFFFF));
    for (;;) {
        const int n = poll(&p, 1, wait);
        // Being interrupted by a signal handler is no failure of the fence; this must be tested
        // before the general error check below.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (p.revents & POLLNVAL) != 0)
            return qxSTATUS_INVALID_ARGUMENT;
        return n == 0 ? qxSTATUS_TIMEOUT : qxSTATUS_OK;
    }
}

qxeSTATUS qxoOS_Delay(qxoOS, uint32_t milliseconds) {
    if (kal_gpu::g_virtualClock.load()) {
        kal_gpu::g_virtualMicros += uint64_t(milliseconds) * 1000u;
        return qxSTATUS_OK;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_WaitSignal(qxoOS, qxSIGNAL signal, uint32_t timeout) {
    if (signal == nullptr)
        return qxSTATUS_INVALID_OBJECT;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_WAIT_SIGNAL, &status))
        return status;
    /* Nothing a faulted device was to do is done: its waits fail. */
    if (kal_gpu::deviceFaulted())
        return qxSTATUS_DEVICE_FAULT;
    Signal *s = static_cast<Signal *>(signal);
    std::unique_lock<std::mutex> g(s->m);
    // An infinite wait really blocks even under the virtual clock, as there is no timeout to
    // advance it by.
    if (timeout == qxINFINITE) {
        s->cv.wait(g, [s] { return s->state; });
    } else if (kal_gpu::g_virtualClock.load()) {
        // Under the virtual clock a timed wait looks at the state once and never sleeps.
        if (!s->state) {
            kal_gpu::g_virtualMicros += uint64_t(timeout) * 1000u;
            return qxSTATUS_TIMEOUT;
        }
    } else if (!s->cv.wait_for(g, std::chrono::milliseconds(timeout), [s] { return s->state; })) {
        return qxSTATUS_TIMEOUT;
    }
    // Cleared under the same lock hold that saw it set, so one set lets a single waiter of an
    // auto-reset signal through.
    if (!s->manualReset)
        s->state = false;
    // Asked again because the device may have faulted during the wait. deviceFaulted only loads an
    // atomic, so it is fine to call with the signal's lock held.
    return kal_gpu::deviceFaulted() ? qxSTATUS_DEVICE_FAULT : qxSTATUS_OK;
}

qxeSTATUS qxoOS_AllocateSharedMemory(qxoOS, size_t bytes, void **memory) {
    if (memory == nullptr || bytes == 0)
        return qxSTATUS_INVALID_ARGUMENT;
    *memory = nullptr;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_ALLOCATE_SHARED, &status))
        return status;
    void *p = std::calloc(1, bytes);
    if (p == nullptr)
        return qxSTATUS_OUT_OF_MEMORY;
    std::lock_guard<std::mutex> g(g_registryLock);
    // Entered under its start address, which lets sharedMemoryHolds check event records lying
    // anywhere inside the block.
    g_shared[reinterpret_cast<uintptr_t>(p)] = bytes;
    *memory = p;
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_FreeSharedMemory(qxoOS, void *memory) {
    if (memory == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        // Only the exact start of a live block is accepted, so a second free or an inner pointer
        // is refused. Erasing comes before the free: afterwards another thread could be given the
        // same address, and its new entry would be the one removed.
        if (g_shared.erase(reinterpret_cast<uintptr_t>(memory)) == 0)
            return qxSTATUS_INVALID_OBJECT;
    }
    std::free(memory);
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_QueryCurrentProcessName(char *name, size_t size) {
    if (name == nullptr || size == 0)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_PROCESS_NAME, &status))
        return status;
    std::string text;
    // A name set by the test control wins; otherwise the kernel's name for this process is read.
    // If that cannot be read the result is an empty name with an OK status.
    if (!kal_gpu::processName(&text)) {
        char buf[256] = {0};
        if (FILE *f = std::fopen("/proc/self/comm", "r")) {
            if (std::fgets(buf, sizeof buf, f) == nullptr)
                buf[0] = '\0';
            std::fclose(f);
        }
        text = buf;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
    }
    // Cuts the name to leave room for the terminator: with size 4, "render" becomes "ren". size is
    // at least 1 here, so the subtraction cannot wrap.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_GetPhysicalSystemMemorySize(uint64_t *size) {
    if (size == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_PHYSICAL_MEMORY, &status))
        return status;
    *size = kal_gpu::physicalMemory();
    return qxSTATUS_OK;
}

/* Host memory of the simulated GPU is coherent: maintenance only checks
 * its arguments and counts the call. */
qxeSTATUS qxoOS_CacheFlush(qxoOS, uint32_t node, void *logical, uint32_t) {
    if (node == 0 || logical == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_CACHE_FLUSH, &status))
        return status;
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_CacheInvalidate(qxoOS, uint32_t node, void *logical, uint32_t) {
    if (node == 0 || logical == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_CACHE_INVALIDATE, &status))
        return status;
    return qxSTATUS_OK;
}

qxeSTATUS qxoHAL_GetBaseAddr(qxoOS, uint64_t *baseAddress) {
    if (baseAddress == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_BASE_ADDRESS, &status))
        return status;
    uint64_t offset;
    // physicalMap fills both values; the offset matters only to qxoOS_CPUPhysicalToGPUPhysical.
    kal_gpu::physicalMap(baseAddress, &offset);
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_CPUPhysicalToGPUPhysical(qxoOS, uint64_t cpuPhysical, uint64_t *gpuPhysical) {
    if (gpuPhysical == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    int32_t status;
    if (shouldFail(KAL_GPU_SVC_PHYSICAL_TO_GPU, &status))
        return status;
    uint64_t base, offset;
    kal_gpu::physicalMap(&base, &offset);
    *gpuPhysical = cpuPhysical + offset;
    return qxSTATUS_OK;
}

// Makes the nth call from now fail: 1 means the next one, 0 removes the script. It replaces an
// earlier script, even one already firing, but keeps the call count.
void kal_gpu_testctl_fail_service(kal_gpu_service svc, uint64_t nth, int32_t status,
                                  int persistent) {
    if (svc < 0 || svc >= KAL_GPU_SVC_COUNT)
        return;
    std::lock_guard<std::mutex> g(g_scriptLock);
    Script &s = g_scripts[svc];
    s.countdown = nth;
    s.status = status;
    s.persistent = persistent != 0;
    s.firing = false;
}

uint64_t kal_gpu_testctl_service_calls(kal_gpu_service svc) {
    if (svc < 0 || svc >= KAL_GPU_SVC_COUNT)
        return 0;
    std::lock_guard<std::mutex> g(g_scriptLock);
    return g_scripts[svc].calls;
}

int64_t kal_gpu_testctl_live_mutexes(void) {
    return g_liveMutexes.load();
}
int64_t kal_gpu_testctl_live_signals(void) {
    return g_liveSignals.load();
}
// Counts blocks, not bytes.
int64_t kal_gpu_testctl_live_shared_memory(void) {
    std::lock_guard<std::mutex> g(g_registryLock);
    return static_cast<int64_t>(g_shared.size());
}

} // extern "C"

namespace kal_gpu {

// Whether [p, p + bytes) lies in one live block. For a block of 64 bytes at 0x1000, address 0x1030
// has offset 48, so 16 bytes fit and 17 do not.
bool sharedMemoryHolds(const void *p, size_t bytes) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    std::lock_guard<std::mutex> g(g_registryLock);
    // Finds the first block starting above the address, so the one before it is the only
    // candidate. begin() means there is none, which covers the empty map too.
    auto it = g_shared.upper_bound(a);
    if (it == g_shared.begin())
        return false;
    --it;
    const uintptr_t offset = a - it->first;
    // Compares against the space left instead of adding to the address, so a huge size cannot wrap
    // round and pass.
    return offset <= it->second && bytes <= it->second - offset;
}

// True only for the moment of the call. A signal may be destroyed before its event is reached,
// which is why signalFromKernel looks it up again.
bool isLiveSignal(const void *handle) {
    std::lock_guard<std::mutex> g(g_registryLock);
    return g_signals.count(handle) != 0;
}

bool signalFromKernel(const void *handle) {
    /* Held across the set so the signal cannot be destroyed meanwhile. */
    std::lock_guard<std::mutex> g(g_registryLock);
    if (g_signals.count(handle) == 0)
        return false;
    setSignal(static_cast<Signal *>(const_cast<void *>(handle)));
    return true;
}

// On true the descriptor belongs to the signal, or has already been fired and closed; on false it
// stays with the caller.
bool attachNativeFence(const void *handle, int fd) {
    std::lock_guard<std::mutex> g(g_registryLock);
    if (g_signals.count(handle) == 0)
        return false;
    Signal *s = static_cast<Signal *>(const_cast<void *>(handle));
    std::vector<int> fire{fd};
    {
        // Testing the state and queueing under one hold keeps setSignal from slipping in between,
        // which would leave the fence waiting for a later set.
        std::lock_guard<std::mutex> sg(s->m);
        if (!s->state) {
            s->fences.push_back(fd);
            return true;
        }
    }
    // The signal was already set, so the fence fires at once. The state is not consumed, even for
    // an auto-reset signal.
    fireFences(fire);
    return true;
}

} // namespace kal_gpu
