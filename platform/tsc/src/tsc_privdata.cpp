/* libTSC stand-in: per-device private data. It remembers the system context
 * it was made for, so a destroy with another context is refused. */
#include "tsc_privdata.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kMagic = 0x50524956; /* "PRIV" */

struct PrivateData {
    uint32_t magic;
    void *sysContext;
};

std::atomic<int64_t> g_live{0};
std::mutex g_lock;
// Calls left until the injected failure, 0 when none is armed; g_lock guards it together with the
// status.
uint64_t g_failCountdown = 0;
int32_t g_failStatus = 0;

} // namespace

extern "C" {

int32_t tscCreatePrivateData(void *sysContext, void **privateData, uint32_t) {
    if (privateData == nullptr)
        return -1;
    *privateData = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // With nth = 3 two creations pass and the third returns g_failStatus; the count then rests
        // at 0, so the failure fires once.
        if (g_failCountdown != 0 && --g_failCountdown == 0)
            return g_failStatus;
    }
    PrivateData *p = new (std::nothrow) PrivateData{kMagic, sysContext};
    if (p == nullptr)
        return -3;
    ++g_live;
    *privateData = p;
    return 0;
}

int32_t tscDestroyPrivateData(void *sysContext, void *privateData) {
    if (privateData == nullptr)
        return 0;
    PrivateData *p = static_cast<PrivateData *>(privateData);
    // On a context mismatch nothing is freed: the object stays counted and can still be destroyed
    // with its own context.
    if (p->magic != kMagic || p->sysContext != sysContext)
        return -1;
    p->magic = 0;
    delete p;
    --g_live;
    return 0;
}

int64_t tsc_testctl_live_private_data(void) {
    return g_live.load();
}

// Replaces a failure that is still pending; nth = 0 disarms it.
void tsc_testctl_fail_private_data(uint64_t nth, int32_t status) {
    std::lock_guard<std::mutex> g(g_lock);
    g_failCountdown = nth;
    g_failStatus = status;
}

} // extern "C"
