/* libTSC stand-in: recompilation support, debug-information contexts and
 * the temporary directory. */
#include <cstdlib>
#include <cstring>

#include "kal_os.h"
#include "tsc_internal.h"
#include "tsc_services.h"

namespace {

/* Tag of a debug-information context. */
constexpr uint32_t kDebugTag = 0x49444354u; /* "TCDI" */

// Holds nothing but the tag, which tscDIDestroyContext compares before it frees the block.
struct debug_context {
    uint32_t tag;
};

} // namespace

extern "C" {

// The counter moves only after should_fail lets the call through, so a refused call leaves it
// balanced with qxFinalizeRecompilation.
int32_t qxInitializeRecompilation(void) {
    int32_t status;
    if (tsc::should_fail(TSC_SVC_RECOMPILATION, &status))
        return status;
    tsc::count_recompilation(+1);
    return 0;
}

int32_t qxFinalizeRecompilation(void) {
    int32_t status;
    if (tsc::should_fail(TSC_SVC_RECOMPILATION, &status))
        return status;
    tsc::count_recompilation(-1);
    return 0;
}

// *ctx is null on every failure past the null check; the two unnamed parameters are ignored.
int32_t tscDIConstructContext(void *, void *, void **ctx) {
    if (!ctx)
        return -1;
    *ctx = nullptr;
    int32_t status;
    if (tsc::should_fail(TSC_SVC_DI_CONSTRUCT, &status))
        return status;
    void *p = nullptr;
    status = qxoOS_Allocate(nullptr, sizeof(debug_context), &p);
    if (status < 0)
        return status;
    static_cast<debug_context *>(p)->tag = kDebugTag;
    tsc::count_debug_context(+1);
    *ctx = p;
    return 0;
}

// Null succeeds without touching the counter; a block with another tag gives -2 and is not freed.
int32_t tscDIDestroyContext(void *ctx) {
    if (!ctx)
        return 0;
    debug_context *d = static_cast<debug_context *>(ctx);
    if (d->tag != kDebugTag)
        return -2;
    d->tag = 0;
    tsc::count_debug_context(-1);
    return qxoOS_Free(nullptr, ctx);
}

// The buffer needs up to 252 bytes: 250 characters, an added slash and the terminator. An unset,
// empty or longer TMPDIR becomes "/tmp".
int32_t tscGetTemporaryDir(char *buffer) {
    if (!buffer)
        return -1;
    const char *dir = std::getenv("TMPDIR");
    if (!dir || !*dir || std::strlen(dir) > 250)
        dir = "/tmp";
    std::strcpy(buffer, dir);
    size_t n = std::strlen(buffer);
    // "/tmp" has n = 4, so the slash lands on the old terminator at 4 and a new one goes to 5.
    if (buffer[n - 1] != '/') {
        buffer[n] = '/';
        buffer[n + 1] = '\0';
    }
    return 0;
}

} // extern "C"
