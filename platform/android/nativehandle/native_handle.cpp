/* Native handle stand-in: see cutils/native_handle.h. */
#include "cutils/native_handle.h"
#include "tlm_native_handle_testctl.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Manages handle blocks together with the process-wide counters the test control reads. A handle
// starts in native_handle_create, directly or through native_handle_clone, and ends in
// native_handle_delete, which leaves its descriptors open. An owner who wants them closed calls
// native_handle_close before that. The version field, set at creation, is what the other functions
// check before they trust the counts.
#define TLM_EXPORT __attribute__((visibility("default")))

static std::atomic<int> g_live;
static std::atomic<int> g_creates;
static std::atomic<int> g_fail_at;

TLM_EXPORT native_handle_t *native_handle_create(int numFds, int numInts) {
    // fetch_add returns the old value, so the first attempt is number 1. Clones pass through here
    // and take a number as well.
    int n = g_creates.fetch_add(1) + 1;
    int fail = g_fail_at.load();
    if (fail != 0 && fail == n) {
        g_fail_at.store(0);
        return nullptr;
    }
    if (numFds < 0 || numInts < 0 || numFds > NATIVE_HANDLE_MAX_FDS ||
        numInts > NATIVE_HANDLE_MAX_INTS)
        return nullptr;
    // The limits above keep the sum at 2048 or less, so the int addition cannot overflow.
    size_t bytes = sizeof(native_handle_t) + sizeof(int) * static_cast<size_t>(numFds + numInts);
    native_handle_t *h = static_cast<native_handle_t *>(calloc(1, bytes));
    if (h == nullptr)
        return nullptr;
    h->version = static_cast<int>(sizeof(native_handle_t));
    h->numFds = numFds;
    h->numInts = numInts;
    g_live.fetch_add(1);
    return h;
}

TLM_EXPORT int native_handle_close(const native_handle_t *h) {
    if (h == nullptr || h->version != static_cast<int>(sizeof(native_handle_t)))
        return -EINVAL;
    int err = 0;
    for (int i = 0; i < h->numFds; i++) {
        // Goes on after a failure so the remaining descriptors still get closed; only the first
        // error is reported.
        if (h->data[i] >= 0 && close(h->data[i]) != 0 && err == 0)
            err = -errno;
    }
    return err;
}

TLM_EXPORT int native_handle_delete(native_handle_t *h) {
    if (h == nullptr)
        return 0;
    if (h->version != static_cast<int>(sizeof(native_handle_t)))
        return -EINVAL;
    g_live.fetch_sub(1);
    free(h);
    return 0;
}

TLM_EXPORT native_handle_t *native_handle_clone(const native_handle_t *h) {
    if (h == nullptr || h->version != static_cast<int>(sizeof(native_handle_t)))
        return nullptr;
    native_handle_t *c = native_handle_create(h->numFds, h->numInts);
    if (c == nullptr)
        return nullptr;
    for (int i = 0; i < h->numFds; i++) {
        c->data[i] = h->data[i] >= 0 ? dup(h->data[i]) : -1;
        if (h->data[i] >= 0 && c->data[i] < 0) {
            // If the dup at index 1 fails, numFds becomes 1 and the cleanup closes only data[0].
            // The untouched zero entries behind it would otherwise be taken for descriptor 0.
            c->numFds = i;
            native_handle_close(c);
            native_handle_delete(c);
            return nullptr;
        }
    }
    // The ints start right after the fds, at index numFds.
    memcpy(&c->data[h->numFds], &h->data[h->numFds], sizeof(int) * static_cast<size_t>(h->numInts));
    return c;
}

TLM_EXPORT int tlm_native_handle_live(void) {
    return g_live.load();
}

TLM_EXPORT void tlm_native_handle_fail_nth_create(int nth) {
    // Turns a relative position into an absolute attempt number; zero or a negative nth removes a
    // pending failure.
    g_fail_at.store(nth > 0 ? g_creates.load() + nth : 0);
}
