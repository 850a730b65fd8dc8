/* libKAL stand-in: the process-wide, non-recursive front-end compiler lock
 * and its record for tests. */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kal_felock.h"
#include "kal_lasting.h"
#include "kal_internal.h"

namespace {

// Guards g_held and g_owner and is taken just for short steps; the compiler lock is the g_held
// flag, which outlasts the calls.
std::mutex g_state_lock;
kal::Lasting<std::condition_variable> g_releasedStore; /* kal_lasting.h */
std::condition_variable &g_released = *g_releasedStore;
bool g_held = false;
std::thread::id g_owner;

std::atomic<uint64_t> g_locks{0};
std::atomic<uint64_t> g_unlocks{0};
std::atomic<uint64_t> g_misuses{0};

} // namespace

extern "C" {

qxeSTATUS qxoOS_LockGLFECompiler(void) {
    int32_t status;
    // A scripted failure leaves the lock and its counters untouched, so the caller does not hold
    // the lock afterwards.
    if (kal::should_fail(KAL_SVC_LOCK, &status))
        return status;
    std::unique_lock<std::mutex> guard(g_state_lock);
    // This must come before the wait: the holder would otherwise sleep until it released the lock
    // itself.
    if (g_held && g_owner == std::this_thread::get_id()) {
        /* A second lock from the holder would deadlock a real lock. */
        g_misuses.fetch_add(1);
        return qxSTATUS_INVALID_REQUEST;
    }
    // Waiting gives up g_state_lock, which lets the holder get in to unlock; the condition is
    // checked again on each wake-up.
    g_released.wait(guard, [] { return !g_held; });
    g_held = true;
    g_owner = std::this_thread::get_id();
    g_locks.fetch_add(1);
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_UnLockGLFECompiler(void) {
    int32_t status;
    if (kal::should_fail(KAL_SVC_UNLOCK, &status))
        return status;
    std::lock_guard<std::mutex> guard(g_state_lock);
    // Unlocking a free lock or another thread's lock counts as misuse and changes nothing else.
    if (!g_held || g_owner != std::this_thread::get_id()) {
        g_misuses.fetch_add(1);
        return qxSTATUS_INVALID_REQUEST;
    }
    g_held = false;
    g_owner = std::thread::id();
    g_unlocks.fetch_add(1);
    // One waiter is enough to wake, as only one can take the lock.
    g_released.notify_one();
    return qxSTATUS_OK;
}

void kal_fe_reset_record(void) {
    // Only the counters are cleared; a lock held now stays held, so its later unlock is counted
    // without a matching lock.
    g_locks.store(0);
    g_unlocks.store(0);
    g_misuses.store(0);
}

uint64_t kal_testctl_fe_locks(void) {
    return g_locks.load();
}
uint64_t kal_testctl_fe_unlocks(void) {
    return g_unlocks.load();
}
uint64_t kal_testctl_fe_misuses(void) {
    return g_misuses.load();
}

int kal_testctl_fe_held(void) {
    std::lock_guard<std::mutex> guard(g_state_lock);
    return g_held ? 1 : 0;
}

int kal_testctl_fe_held_by_me(void) {
    std::lock_guard<std::mutex> guard(g_state_lock);
    return (g_held && g_owner == std::this_thread::get_id()) ? 1 : 0;
}

} // extern "C"
