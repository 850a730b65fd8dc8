/* Call log, failure scripts and live-object sets of the HAL, 2D engine and
 * surface calls. */
#include "kal_calllog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kal_2d_testctl.h"
#include "tlm_failure_script.h"

namespace {

/* Lines kept before the log only counts: enough for thousands of frames. */
constexpr size_t kMaxLogLines = 1000000;

// Shared state behind kal2d::enter, the object tracking and the test controls, all guarded by one
// lock. A service calls enter first, which counts the call, asks the script armed under that
// function name whether to fail it, and logs a line. Counts, scripts and log lines can be reset,
// while the live sets follow the objects themselves.
struct CallLog {
    std::mutex lock;
    std::vector<std::string> lines;
    size_t dropped = 0;
    std::map<std::string, tlm_failure_script> scripts;
    std::map<std::string, uint64_t> calls;
    // Indexed by the kind passed to kal2d::track: 0 HAL, 1 engine, 2 surface.
    std::set<const void *> live[3];
};

/* The log lives from the first call to the unloading of the library (the
 * Vulkan loader unloads the driver, and libKAL with it, after its last
 * instance); a call after that, from other exit-time code, makes a fresh
 * one. */
std::atomic<CallLog *> g_callLog{nullptr};
std::mutex g_callLogCreate;

CallLog &callLog() {
    CallLog *log = g_callLog.load(std::memory_order_acquire);
    if (log != nullptr)
        return *log;
    std::lock_guard<std::mutex> guard(g_callLogCreate);
    // Looks again under the mutex, since two first callers can both have seen null; the loser must
    // use the winner's log.
    log = g_callLog.load(std::memory_order_relaxed);
    if (log == nullptr) {
        log = new CallLog();
        g_callLog.store(log, std::memory_order_release);
    }
    return *log;
}

__attribute__((destructor)) void freeCallLog() {
    std::lock_guard<std::mutex> guard(g_callLogCreate);
    delete g_callLog.exchange(nullptr);
}

} // namespace

namespace kal2d {

bool enter(const char *function, int32_t *status, const char *format, ...) {
    char args[256];
    va_list ap;
    va_start(ap, format);
    // Arguments longer than 255 characters are cut off in the log; the call itself is unaffected.
    std::vsnprintf(args, sizeof(args), format, ap);
    va_end(ap);
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    // Counted before the script is asked, so calls made to fail are included.
    ++l.calls[function];
    bool fail = false;
    auto it = l.scripts.find(function);
    // The status is filled in by a script alone; when this function returns false, the caller must
    // not rely on it.
    if (it != l.scripts.end())
        fail = it->second.fire(status);
    std::string line = std::string(function) + "(" + args + ")";
    if (fail)
        line += " = " + std::to_string(*status);
    // Past the limit only the number of lines grows, which bounds the memory a long run takes.
    if (l.lines.size() < kMaxLogLines)
        l.lines.push_back(std::move(line));
    else
        ++l.dropped;
    return fail;
}

void track(int kind, const void *object, bool alive) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    // A set holds an object once, so tracking it twice still counts as one, and removing an
    // unknown object does nothing. The kind is used as an index unchecked and must be 0 to 2.
    if (alive)
        l.live[kind].insert(object);
    else
        l.live[kind].erase(object);
}

bool isLive(int kind, const void *object) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    return l.live[kind].count(object) != 0;
}

} // namespace kal2d

extern "C" {

void kal_2d_testctl_reset(void) {
    CallLog &l = callLog();
    {
        // The live sets are left alone: the objects still exist, and forgetting them would make
        // isLive refuse valid handles. The lock ends with this block, before the two setters are
        // called.
        std::lock_guard<std::mutex> guard(l.lock);
        l.lines.clear();
        l.dropped = 0;
        l.scripts.clear();
        l.calls.clear();
    }
    kal_2d_testctl_set_super_tile_mode(0);
    kal_2d_testctl_set_linear_alignment(16);
}

size_t kal_2d_testctl_log_count(void) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    return l.lines.size() + l.dropped;
}

int64_t kal_2d_testctl_log_line(size_t i, char *buf, size_t size) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    if (i >= l.lines.size())
        return -1;
    if (buf != nullptr && size > 0)
        std::snprintf(buf, size, "%s", l.lines[i].c_str());
    // Returns the full length without the terminator even when the copy was cut short, so a call
    // with a null buffer tells the size needed, less one.
    return static_cast<int64_t>(l.lines[i].size());
}

char *kal_2d_testctl_log_text(void) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    std::string text;
    for (const std::string &line : l.lines)
        text += line + "\n";
    // The text is a separate malloc allocation, which the caller must release with free.
    return strdup(text.c_str());
}

void kal_2d_testctl_clear_log(void) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    l.lines.clear();
    l.dropped = 0;
}

void kal_2d_testctl_fail_call(const char *function, uint64_t nth, int32_t status, int persistent) {
    if (function == nullptr)
        return;
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    // Zero removes the script; other values arm it, creating the entry if the function had none.
    if (nth == 0)
        l.scripts.erase(function);
    else
        l.scripts[function].arm(nth, status, persistent != 0);
}

uint64_t kal_2d_testctl_calls(const char *function) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    // A null name takes the same path as a function not yet called and gives 0.
    auto it = function ? l.calls.find(function) : l.calls.end();
    return it == l.calls.end() ? 0 : it->second;
}

int64_t kal_2d_testctl_live_hals(void) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    return static_cast<int64_t>(l.live[0].size());
}

int64_t kal_2d_testctl_live_engines(void) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    return static_cast<int64_t>(l.live[1].size());
}

int64_t kal_2d_testctl_live_surfaces(void) {
    CallLog &l = callLog();
    std::lock_guard<std::mutex> guard(l.lock);
    return static_cast<int64_t>(l.live[2].size());
}

} // extern "C"
