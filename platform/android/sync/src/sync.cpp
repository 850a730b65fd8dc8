/* libsync stand-in: sync_wait on eventfd-style fences. */
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "android/sync.h"
#include "tlm_sync_testctl.h"

// Fences here are eventfds: the counter starts at zero, and signalling adds one, which makes the
// descriptor readable and ends the poll in sync_wait. Each wait is appended to g_waits with its
// arguments and result, and the test-control calls read or clear that list under g_lock.
#define TLM_SYNC_EXPORT __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
std::vector<tlm_sync_wait_record> g_waits;

void record(int fd, int timeout, int result) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_waits.push_back(tlm_sync_wait_record{fd, timeout, result});
}

} // namespace

extern "C" {

TLM_SYNC_EXPORT int sync_wait(int fd, int timeout) {
    // poll ignores negative descriptors, so without this check the call would run into its
    // timeout, or block for good with -1, instead of reporting an error.
    if (fd < 0) {
        record(fd, timeout, -1);
        errno = EINVAL;
        return -1;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    do {
        // A signal handler can interrupt poll, which is not a result of the wait, so it is started
        // again.
        n = poll(&p, 1, timeout);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN));
    int result = 0;
    int err = 0;
    if (n == 0) {
        result = -1;
        err = ETIME;
    } else if (n < 0) {
        result = -1;
        err = errno;
    } else if (p.revents & (POLLERR | POLLNVAL)) {
        result = -1;
        err = EINVAL;
    }
    record(fd, timeout, result);
    // errno is set after record, whose locking and allocation could overwrite it.
    if (result != 0)
        errno = err;
    return result;
}

TLM_SYNC_EXPORT int tlm_sync_fence_create(void) {
    // The wait never reads the counter, so a signalled fence also satisfies later waits.
    return eventfd(0, EFD_CLOEXEC);
}

TLM_SYNC_EXPORT int tlm_sync_fence_signal(int fd) {
    const uint64_t one = 1;
    return write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one) ? 0 : -1;
}

TLM_SYNC_EXPORT int tlm_sync_fence_signal_later(int fd, int delay_ms) {
    // The duplicate shares the eventfd's counter, so the delayed write reaches waiters on fd; the
    // thread closes its own copy.
    const int dup_fd = dup(fd);
    if (dup_fd < 0)
        return -1;
    std::thread([dup_fd, delay_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        tlm_sync_fence_signal(dup_fd);
        close(dup_fd);
    }).detach();
    return 0;
}

TLM_SYNC_EXPORT void tlm_sync_reset(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_waits.clear();
}

TLM_SYNC_EXPORT size_t tlm_sync_wait_count(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_waits.size();
}

TLM_SYNC_EXPORT int tlm_sync_wait_get(size_t i, tlm_sync_wait_record *out) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (i >= g_waits.size() || out == nullptr)
        return -1;
    *out = g_waits[i];
    return 0;
}

} // extern "C"
