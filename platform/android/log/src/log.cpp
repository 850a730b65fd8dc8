// liblog stand-in. Entries are captured in memory (priority, tag, message)
// for tests; with TLM_LOG_STDERR=1 each line is also written to stderr.
#include <android/log.h>
#include <tlm_log_testctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

// Routes the log entry points into append(), which stores a copy of each message in one shared
// deque and optionally echoes it. Formatted calls go through __android_log_vprint(), which renders
// the whole text first. The tlm_log functions read or clear that deque under the same mutex.
#define TLM_LOG_API extern "C" __attribute__((visibility("default")))

namespace {

struct Entry {
    int prio;
    std::string tag;
    std::string msg;
};

// A deque keeps element addresses stable while entries are appended, so the
// strings handed out by tlm_log_get stay valid until the next reset.
std::mutex g_lock;
std::deque<Entry> g_entries;

// Indexed by priority: ANDROID_LOG_ERROR is 6 and gives E. Must follow the order of the enum up to
// ANDROID_LOG_SILENT.
const char kPrioLetters[] = "??VDIWEFS";

int append(int prio, const char *tag, const char *text) {
    if (text == nullptr)
        return -EINVAL;
    // std::string cannot be built from a null pointer, and the echo below prints the tag too.
    if (tag == nullptr)
        tag = "";
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_entries.push_back(Entry{prio, tag, text});
    }
    // Read for each entry, so the echo can be switched while the process runs. It happens outside
    // the lock, so echoed lines may be ordered differently from the entries.
    const char *to_stderr = getenv("TLM_LOG_STDERR");
    if (to_stderr != nullptr && strcmp(to_stderr, "1") == 0) {
        char letter = (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kPrioLetters[prio] : '?';
        fprintf(stderr, "%c/%s: %s\n", letter, tag, text);
    }
    return static_cast<int>(strlen(text));
}

} // namespace

TLM_LOG_API int __android_log_write(int prio, const char *tag, const char *text) {
    return append(prio, tag, text);
}

TLM_LOG_API int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap) {
    if (fmt == nullptr)
        return -EINVAL;
    va_list copy;
    // Measuring consumes a va_list, so it runs on a copy and ap stays usable for the real
    // formatting.
    va_copy(copy, ap);
    int len = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (len < 0)
        return -EINVAL;
    // One extra byte for the terminator vsnprintf writes: an 11-character message needs 12. The
    // resize then drops it.
    std::string text(static_cast<size_t>(len) + 1, '\0');
    vsnprintf(&text[0], text.size(), fmt, ap);
    text.resize(static_cast<size_t>(len));
    return append(prio, tag, text.c_str());
}

TLM_LOG_API int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return rc;
}

TLM_LOG_API void tlm_log_reset(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_entries.clear();
}

TLM_LOG_API size_t tlm_log_count(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_entries.size();
}

TLM_LOG_API int tlm_log_get(size_t i, int *prio, const char **tag, const char **msg) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (i >= g_entries.size())
        return -1;
    const Entry &e = g_entries[i];
    if (prio)
        *prio = e.prio;
    if (tag)
        *tag = e.tag.c_str();
    if (msg)
        *msg = e.msg.c_str();
    return 0;
}

TLM_LOG_API int tlm_log_find(const char *substring) {
    if (substring == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(g_lock);
    for (size_t i = 0; i < g_entries.size(); ++i) {
        // An empty substring matches the first entry, if there is one.
        if (g_entries[i].msg.find(substring) != std::string::npos)
            return static_cast<int>(i);
    }
    return -1;
}
