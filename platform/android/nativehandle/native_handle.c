/* Native handle stand-in: see cutils/native_handle.h. */
#include "cutils/native_handle.h"
#include "tlm_native_handle_testctl.h"

#include <errno.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Allocates, closes, frees and clones native handles, and counts them for tests. Creation and
   deletion keep g_live in balance, while g_creates numbers the creation attempts so that a chosen
   one can be made to fail. Closing descriptors and freeing the handle are separate steps, and the
   close has to come first because it reads the handle. */
#define TLM_EXPORT __attribute__((visibility("default")))

static atomic_int g_live;
static atomic_int g_creates;
static atomic_int g_fail_at;

TLM_EXPORT native_handle_t *native_handle_create(int numFds, int numInts) {
    int n = atomic_fetch_add(&g_creates, 1) + 1;
    int fail = atomic_load(&g_fail_at);
    /* Clearing the mark makes the failure happen once. The attempt was numbered before the counts
       are checked, so calls with bad counts use up a number too. */
    if (fail != 0 && fail == n) {
        atomic_store(&g_fail_at, 0);
        return NULL;
    }
    if (numFds < 0 || numInts < 0 || numFds > NATIVE_HANDLE_MAX_FDS ||
        numInts > NATIVE_HANDLE_MAX_INTS)
        return NULL;
    /* With 4-byte ints, 2 fds and 3 ints take 12 + 20 = 32 bytes. */
    size_t bytes = sizeof(native_handle_t) + sizeof(int) * (size_t)(numFds + numInts);
    native_handle_t *h = calloc(1, bytes);
    if (h == NULL)
        return NULL;
    h->version = (int)sizeof(native_handle_t);
    h->numFds = numFds;
    h->numInts = numInts;
    atomic_fetch_add(&g_live, 1);
    return h;
}

TLM_EXPORT int native_handle_close(const native_handle_t *h) {
    if (h == NULL || h->version != (int)sizeof(native_handle_t))
        return -EINVAL;
    int err = 0;
    for (int i = 0; i < h->numFds; i++) {
        /* Negative entries mean no descriptor. A failed close does not stop the loop; the first
           errno is kept. */
        if (h->data[i] >= 0 && close(h->data[i]) != 0 && err == 0)
            err = -errno;
    }
    return err;
}

TLM_EXPORT int native_handle_delete(native_handle_t *h) {
    if (h == NULL)
        return 0;
    if (h->version != (int)sizeof(native_handle_t))
        return -EINVAL;
    atomic_fetch_sub(&g_live, 1);
    free(h);
    return 0;
}

TLM_EXPORT native_handle_t *native_handle_clone(const native_handle_t *h) {
    if (h == NULL || h->version != (int)sizeof(native_handle_t))
        return NULL;
    native_handle_t *c = native_handle_create(h->numFds, h->numInts);
    if (c == NULL)
        return NULL;
    for (int i = 0; i < h->numFds; i++) {
        c->data[i] = h->data[i] >= 0 ? dup(h->data[i]) : -1;
        if (h->data[i] >= 0 && c->data[i] < 0) {
            /* Cuts the handle to the descriptors duplicated so far. The entries after i are still
               zero from calloc, and closing them would close descriptor 0. */
            c->numFds = i;
            native_handle_close(c);
            native_handle_delete(c);
            return NULL;
        }
    }
    memcpy(&c->data[h->numFds], &h->data[h->numFds], sizeof(int) * (size_t)h->numInts);
    return c;
}

TLM_EXPORT int tlm_native_handle_live(void) {
    return atomic_load(&g_live);
}

TLM_EXPORT void tlm_native_handle_fail_nth_create(int nth) {
    /* After 5 attempts, nth 1 stores 6, the number the next create gets. */
    atomic_store(&g_fail_at, nth > 0 ? atomic_load(&g_creates) + nth : 0);
}
