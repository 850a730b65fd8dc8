// Row bands of the full-resolution maps on a small pool of threads.
//
// The pool's threads are started on first use and kept, parked on a
// condition variable, until the library is unloaded. A call hands out rows in
// chunks from an atomic counter: the caller's thread takes chunks too, and a
// worker that wakes late finds the rows already taken, so a busy machine
// slows a call down no more than its own share.
#include "row_split.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "DewarpMap.h"

namespace {

// More threads than this bring nothing for one frame-sized map.
constexpr int kMaxThreads = 64;

// 0: one thread per processor the process may run on.
std::atomic<int> g_threads{0};

class RowPool {
  public:
    ~RowPool() {
        {
            std::lock_guard<std::mutex> g(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : workers_)
            t.join();
    }

    void run(int rows, int chunk, int threads, const std::function<void(int, int)> &band) {
        std::lock_guard<std::mutex> call(callLock_); // one call at a time
        std::unique_lock<std::mutex> g(lock_);
        while (static_cast<int>(workers_.size()) < threads - 1) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                break; // fewer helpers; the caller's thread takes their rows
            }
        }
        band_ = &band;
        rows_ = rows;
        chunk_ = chunk;
        helpers_ = threads - 1;
        joined_ = 0;
        next_.store(0, std::memory_order_relaxed);
        generation_++;
        g.unlock();
        wake_.notify_all();

        take(band, rows, chunk);

        // The rows are all taken; wait for the helpers still inside a chunk
        // and close the job to those that have not woken yet.
        g.lock();
        band_ = nullptr;
        idle_.wait(g, [this] { return inside_ == 0; });
    }

  private:
    void take(const std::function<void(int, int)> &band, int rows, int chunk) {
        for (;;) {
            const int first = next_.fetch_add(chunk, std::memory_order_relaxed);
            if (first >= rows)
                return;
            band(first, std::min(rows, first + chunk));
        }
    }

    void work() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            wake_.wait(g, [&] { return quit_ || generation_ != seen; });
            if (quit_)
                return;
            seen = generation_;
            if (!band_ || joined_ >= helpers_)
                continue;
            joined_++;
            inside_++;
            const std::function<void(int, int)> &band = *band_;
            const int rows = rows_, chunk = chunk_;
            g.unlock();
            take(band, rows, chunk);
            g.lock();
            if (--inside_ == 0)
                idle_.notify_all();
        }
    }

    std::mutex callLock_;
    std::mutex lock_;
    std::condition_variable wake_; // a job was posted, or quit
    std::condition_variable idle_; // the last helper left a job
    std::vector<std::thread> workers_;
    const std::function<void(int, int)> *band_ = nullptr; // the open job
    int rows_ = 0, chunk_ = 1;
    int helpers_ = 0; // workers the job may use
    int joined_ = 0;  // workers that took part
    int inside_ = 0;  // workers still taking rows
    uint64_t generation_ = 0;
    bool quit_ = false;
    std::atomic<int> next_{0}; // first row not yet handed out
};

RowPool &pool() {
    static RowPool p;
    return p;
}

} // namespace

void bfSetNumThreads(int threads) {
    g_threads.store(threads > 0 ? std::min(threads, kMaxThreads) : 0, std::memory_order_relaxed);
}

int bfGetNumThreads() {
    return geomcorr::mapThreads();
}

namespace geomcorr {

int mapThreads() {
    const int set = g_threads.load(std::memory_order_relaxed);
    if (set > 0)
        return set;
    return std::min(processCpus(), kMaxThreads);
}

int processCpus() {
    // The affinity mask, not the machine: a process confined to some of the
    // processors gains nothing from more threads than it may run at once.
    // A mask wider than cpu_set_t (over 1024 processors) is not read; the
    // machine's count stands in for it.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void splitRows(int rows, int minRows, const std::function<void(int, int)> &band) {
    if (rows <= 0)
        return;
    const int chunk = std::max(1, minRows);
    const int threads = std::min(mapThreads(), (rows + chunk - 1) / chunk);
    if (threads <= 1) {
        band(0, rows);
        return;
    }
    pool().run(rows, chunk, threads, band);
}

} // namespace geomcorr
