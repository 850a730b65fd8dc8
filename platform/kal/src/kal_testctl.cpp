/* Test control of the libKAL stand-in: failure scripts, call and live-object
 * counters, print capture. */
#include "kal_internal.h"
#include "tlm_failure_script.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kal {
namespace {

std::mutex g_lock;
tlm_failure_script g_scripts[KAL_SVC_COUNT];
// Mirrors g_scripts[svc].armed, so that a call with no failure scripted
// skips the lock (the allocator is called on every compile's hot path).
std::atomic<bool> g_armed[KAL_SVC_COUNT];
std::atomic<uint64_t> g_failures[KAL_SVC_COUNT];
std::atomic<int64_t> g_live_files{0};

// The counters every call and every allocation changes (the allocator is
// on the driver's recording path) are kept per thread: a thread adds to
// a slot of its own with plain loads and stores, no locked instruction,
// and a reader sums the slots. Slot 0 is shared, with atomic additions,
// by the threads that come after the others have taken every slot. A
// block freed on another thread than the one that allocated it lowers
// that thread's slot: the sums stay exact.
struct alignas(64) Counters {
    std::atomic<uint64_t> calls[KAL_SVC_COUNT];
    std::atomic<int64_t> blocks;
    std::atomic<int64_t> bytes;
};
constexpr uint32_t kSlots = 256;
Counters g_counters[kSlots];
std::atomic<uint32_t> g_slotsTaken{1};
thread_local Counters *t_counters = nullptr;

Counters &mine() {
    Counters *c = t_counters;
    if (c == nullptr) {
        const uint32_t slot = g_slotsTaken.fetch_add(1, std::memory_order_relaxed);
        c = &g_counters[slot < kSlots ? slot : 0];
        t_counters = c;
    }
    return *c;
}

template <typename T> void add(Counters &slot, std::atomic<T> &counter, T delta) {
    if (&slot == &g_counters[0])
        counter.fetch_add(delta, std::memory_order_relaxed);
    else
        counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

template <typename T> T sum(std::atomic<T> Counters::*member) {
    T total = 0;
    for (const Counters &c : g_counters)
        total += (c.*member).load(std::memory_order_relaxed);
    return total;
}

std::mutex g_print_lock;
bool g_capture = false;
std::vector<std::string> g_lines;

} // namespace

bool should_fail(kal_service svc, int32_t *status) {
    Counters &c = mine();
    add<uint64_t>(c, c.calls[svc], 1);
    if (!g_armed[svc].load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    bool fires = g_scripts[svc].fire(status);
    g_armed[svc].store(g_scripts[svc].armed, std::memory_order_release);
    if (!fires)
        return false;
    g_failures[svc].fetch_add(1, std::memory_order_relaxed);
    return true;
}

void count_block(int64_t bytes) {
    Counters &c = mine();
    add<int64_t>(c, c.blocks, 1);
    add<int64_t>(c, c.bytes, bytes);
}

void uncount_block(int64_t bytes) {
    Counters &c = mine();
    add<int64_t>(c, c.blocks, -1);
    add<int64_t>(c, c.bytes, -bytes);
}

void count_file(int delta) {
    g_live_files.fetch_add(delta, std::memory_order_relaxed);
}

void emit_line(const std::string &line) {
    std::lock_guard<std::mutex> guard(g_print_lock);
    if (g_capture) {
        g_lines.push_back(line);
        return;
    }
    if (print_to_file(line))
        return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace kal

extern "C" {

void kal_fe_reset_record(void); /* kal_felock.cpp */
void kal_3d_reset_thread(void); /* kal_3d.cpp */

void kal_testctl_reset(void) {
    {
        std::lock_guard<std::mutex> guard(kal::g_lock);
        for (auto &s : kal::g_scripts)
            s = tlm_failure_script();
        for (auto &a : kal::g_armed)
            a.store(false);
        for (auto &slot : kal::g_counters)
            for (auto &c : slot.calls)
                c.store(0);
        for (auto &f : kal::g_failures)
            f.store(0);
    }
    kal_testctl_clear_printed();
    kal_fe_reset_record();
    kal_3d_reset_thread();
}

void kal_testctl_fail_call(kal_service svc, uint64_t nth, int32_t status, int persistent) {
    if (svc < 0 || svc >= KAL_SVC_COUNT)
        return;
    std::lock_guard<std::mutex> guard(kal::g_lock);
    kal::g_scripts[svc].arm(nth, status, persistent != 0);
    kal::g_armed[svc].store(kal::g_scripts[svc].armed, std::memory_order_release);
}

void kal_testctl_clear_failure(kal_service svc) {
    if (svc < 0 || svc >= KAL_SVC_COUNT)
        return;
    std::lock_guard<std::mutex> guard(kal::g_lock);
    kal::g_scripts[svc] = tlm_failure_script();
    kal::g_armed[svc].store(false, std::memory_order_release);
}

uint64_t kal_testctl_calls(kal_service svc) {
    if (svc < 0 || svc >= KAL_SVC_COUNT)
        return 0;
    uint64_t total = 0;
    for (const auto &slot : kal::g_counters)
        total += slot.calls[svc].load(std::memory_order_relaxed);
    return total;
}

uint64_t kal_testctl_failures(kal_service svc) {
    if (svc < 0 || svc >= KAL_SVC_COUNT)
        return 0;
    return kal::g_failures[svc].load();
}

int64_t kal_testctl_live_blocks(void) {
    return kal::sum(&kal::Counters::blocks);
}
int64_t kal_testctl_live_bytes(void) {
    return kal::sum(&kal::Counters::bytes);
}
int64_t kal_testctl_live_files(void) {
    return kal::g_live_files.load();
}

void kal_testctl_capture_print(int on) {
    std::lock_guard<std::mutex> guard(kal::g_print_lock);
    kal::g_capture = on != 0;
}

size_t kal_testctl_printed_count(void) {
    std::lock_guard<std::mutex> guard(kal::g_print_lock);
    return kal::g_lines.size();
}

int64_t kal_testctl_printed_line(size_t i, char *buf, size_t size) {
    std::lock_guard<std::mutex> guard(kal::g_print_lock);
    if (i >= kal::g_lines.size())
        return -1;
    const std::string &line = kal::g_lines[i];
    if (buf && size > 0) {
        size_t n = line.size() < size - 1 ? line.size() : size - 1;
        std::memcpy(buf, line.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int64_t>(line.size());
}

char *kal_testctl_printed_text(void) {
    std::lock_guard<std::mutex> guard(kal::g_print_lock);
    std::string all;
    for (const auto &line : kal::g_lines) {
        all += line;
        all += '\n';
    }
    char *out = static_cast<char *>(std::malloc(all.size() + 1));
    if (!out)
        return nullptr;
    std::memcpy(out, all.c_str(), all.size() + 1);
    return out;
}

void kal_testctl_clear_printed(void) {
    std::lock_guard<std::mutex> guard(kal::g_print_lock);
    kal::g_lines.clear();
}

} // extern "C"
