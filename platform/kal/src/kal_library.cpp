/* libKAL stand-in: library loading over dlopen, with a log of every call,
 * and the calling thread's id. */
#include "kal_library.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kal_lasting.h"
#include "kal_library_testctl.h"

namespace {

// Wraps dlopen, dlsym and dlclose behind status codes, and records each attempt as a text line
// that the testctl functions read back. One mutex guards the log, while the count of open handles
// is a separate atomic, so clearing the log does not change it. Calls rejected for a null argument
// before reaching the loader leave no line.
std::mutex g_log_lock;
kal::Lasting<std::vector<std::string>> g_logStore; /* kal_lasting.h */
std::vector<std::string> &g_log = *g_logStore;
std::atomic<int64_t> g_live{0};

void note(const std::string &line) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    g_log.push_back(line);
}

} // namespace

extern "C" {

qxeSTATUS qxoOS_LoadLibrary(qxoOS, const char *name, void **handle) {
    if (handle == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    *handle = nullptr;
    if (name == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    void *h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    // Logged before the result is tested, so failed loads appear too.
    note(std::string("load ") + name + (h != nullptr ? " ok" : " failed"));
    if (h == nullptr)
        return qxSTATUS_NOT_SUPPORTED;
    // Counts successful loads, not distinct libraries: loading one library twice gives 2 and needs
    // two frees.
    g_live.fetch_add(1);
    *handle = h;
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_FreeLibrary(qxoOS, void *handle) {
    // A null handle skips dlclose but is still logged as a failed free, and the live count stays
    // as it was.
    const bool ok = handle != nullptr && dlclose(handle) == 0;
    note(ok ? "free ok" : "free failed");
    if (!ok)
        return qxSTATUS_INVALID_ARGUMENT;
    g_live.fetch_sub(1);
    return qxSTATUS_OK;
}

qxeSTATUS qxoOS_GetProcAddress(qxoOS, void *handle, const char *symbol, void **function) {
    if (function == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    *function = nullptr;
    if (handle == nullptr || symbol == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    void *f = dlsym(handle, symbol);
    note(std::string("symbol ") + symbol + (f != nullptr ? " ok" : " failed"));
    if (f == nullptr)
        return qxSTATUS_NOT_SUPPORTED;
    *function = f;
    return qxSTATUS_OK;
}

void *qxoOS_GetCurrentThreadID(void) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(syscall(SYS_gettid)));
}

size_t kal_library_testctl_log_count(void) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    return g_log.size();
}

// Returns the full length of the line even when the copy is cut, or -1 past the end. For "free ok"
// and size 5, buf receives "free" and the result is 7; a null buf just asks for the length.
int64_t kal_library_testctl_log_line(size_t i, char *buf, size_t size) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    if (i >= g_log.size())
        return -1;
    const std::string &line = g_log[i];
    if (buf != nullptr && size > 0) {
        const size_t n = line.size() < size - 1 ? line.size() : size - 1;
        std::memcpy(buf, line.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int64_t>(line.size());
}

void kal_library_testctl_clear_log(void) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    g_log.clear();
}

int64_t kal_library_testctl_live(void) {
    return g_live.load();
}

} // extern "C"
