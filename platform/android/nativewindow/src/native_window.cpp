/* Native window stand-in: a buffer queue over the allocator module's alloc
 * device. Each buffer is in one state: free, dequeued (the producer's),
 * queued (waiting for the consumer) or acquired (the consumer's). The
 * window holds one reference on every buffer it made; the last reference
 * frees the allocator's buffer. */
#include <errno.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>
#include <tlm_native_window_testctl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "tlm_export.h"

namespace {

// Runs a window's buffer queue between a producer, which calls the function pointers in
// ANativeWindow, and a consumer driven by the tlm_window_* functions. A buffer goes from Free to
// Dequeued, Queued, Acquired and back to Free; a cancel takes it from Dequeued straight to Free.
// Buffers are made on demand in takeFree, which is also where new size, format, usage and count
// settings take effect. Each window's mutex guards its queue, settings and call log, while the
// reference counts are atomic and need no lock. All windows share one allocator device.
constexpr const char *kModuleId = "gralloc_tlm";
constexpr int kDefaultBufferCount = 3;

std::atomic<int> g_liveBuffers{0};
std::atomic<int> g_liveWindows{0};
std::mutex g_moduleLock;
alloc_device_t *g_alloc = nullptr;

// Opens the device on first use and keeps it open. A failure is not remembered, so the next call
// tries again. Callers may hold a window's lock here, so code under g_moduleLock must not take
// one.
alloc_device_t *allocDevice() {
    std::lock_guard<std::mutex> guard(g_moduleLock);
    if (g_alloc != nullptr)
        return g_alloc;
    const hw_module_t *m = nullptr;
    hw_device_t *dev = nullptr;
    if (hw_get_module(kModuleId, &m) != 0 || m->methods->open(m, GRALLOC_HARDWARE_GPU0, &dev) != 0)
        return nullptr;
    g_alloc = reinterpret_cast<alloc_device_t *>(dev);
    return g_alloc;
}

enum class State { Free, Dequeued, Queued, Acquired };

struct Window;

// base has to stay the first member, because ANativeWindowBuffer pointers are cast to Buffer. refs
// starts at 1 for the window's own reference.
struct Buffer {
    ANativeWindowBuffer base;
    std::atomic<int> refs{1};
    State state = State::Free;
    int fence = -1; /* queue fence while queued */
};

void bufferIncRef(ANativeWindowBuffer *b) {
    reinterpret_cast<Buffer *>(b)->refs.fetch_add(1);
}

void bufferDecRef(ANativeWindowBuffer *b) {
    auto *buf = reinterpret_cast<Buffer *>(b);
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (buf->refs.fetch_sub(1) != 1)
        return;
    // A buffer that dies while queued still owns its fence. Once the consumer has acquired it the
    // field is -1 and nothing is closed here.
    if (buf->fence >= 0)
        close(buf->fence);
    if (alloc_device_t *a = allocDevice())
        a->free(a, buf->base.handle);
    --g_liveBuffers;
    delete buf;
}

// base comes first so that of() can cast the public pointer to the whole window.
struct Window {
    ANativeWindow base;
    std::atomic<int> refs{1};
    mutable std::mutex lock;
    std::condition_variable freed;
    tlm_window_config config{};
    int bufferCount = 0; /* 0: the default */
    // The format the producer set; 0 falls back to config.format.
    int format = 0;
    uint64_t usage = 0;
    int interval = 1;
    int api = 0;
    // Owned by the window until a dequeue hands it out.
    int releaseFence = -1;
    // Holds the window's reference on each buffer, whatever its state. The queued list below has
    // bare pointers to some of them; they stay valid because takeFree replaces only Free buffers.
    std::vector<Buffer *> buffers;
    std::deque<Buffer *> queued;
    std::deque<int> script;
    std::vector<tlm_window_call> calls;
};

Window *of(ANativeWindow *w) {
    return reinterpret_cast<Window *>(w);
}
const Window *of(const ANativeWindow *w) {
    return reinterpret_cast<const Window *>(w);
}

// The caller holds the window's lock. The entry keeps the bare buffer pointer without a reference,
// so a logged buffer may be gone by the time the log is read.
void logCall(Window *w, const char *op, int arg, int64_t value, int fence,
             const ANativeWindowBuffer *buffer, int result) {
    w->calls.push_back(tlm_window_call{op, arg, value, fence, buffer, result});
}

void windowIncRef(ANativeWindow *w) {
    of(w)->refs.fetch_add(1);
}

void windowDecRef(ANativeWindow *win) {
    Window *w = of(win);
    if (w->refs.fetch_sub(1) != 1)
        return;
    // Drops only the window's own references: a buffer the producer has retained with incRef
    // outlives the window.
    for (Buffer *b : w->buffers)
        bufferDecRef(&b->base);
    if (w->releaseFence >= 0)
        close(w->releaseFence);
    --g_liveWindows;
    delete w;
}

int setSwapInterval(ANativeWindow *win, int interval) {
    Window *w = of(win);
    std::lock_guard<std::mutex> guard(w->lock);
    w->interval = interval;
    logCall(w, "interval", interval, 0, -1, nullptr, 0);
    return 0;
}

// The caller holds the window's lock.
int countIn(const Window *w, State s) {
    int n = 0;
    for (const Buffer *b : w->buffers)
        n += b->state == s;
    return n;
}

int limitOf(const Window *w) {
    return w->bufferCount > 0 ? w->bufferCount : kDefaultBufferCount;
}

/* A free buffer at the window's current size, format and usage, made or
 * remade as needed; NULL when none may be had now. Caller holds the lock. */
Buffer *takeFree(Window *w, int *err) {
    *err = 0;
    // With the default of 3 buffers and minUndequeued 1, the producer may hold 2 at once. With
    // minUndequeued 3 the difference would be 0, so the rule falls back to 1.
    const int limit = limitOf(w);
    /* The consumer keeps its minimum of buffers out of the producer's reach. */
    const int producerMax = limit > w->config.minUndequeued ? limit - w->config.minUndequeued : 1;
    if (countIn(w, State::Dequeued) >= producerMax)
        return nullptr;
    const int format = w->format != 0 ? w->format : w->config.format;
    const uint64_t usage = w->usage | w->config.consumerUsage;
    Buffer *pick = nullptr;
    // Takes the first free buffer, fitting or not; a misfit is replaced further down.
    for (Buffer *b : w->buffers)
        if (b->state == State::Free) {
            pick = b;
            break;
        }
    const bool fits = pick != nullptr && pick->base.width == w->config.width &&
                      pick->base.height == w->config.height && pick->base.format == format &&
                      pick->base.usage == usage;
    if (pick != nullptr && fits)
        return pick;
    // A misfit can be replaced even at the limit, since the list does not grow. Only a wholly new
    // buffer needs room: with a limit of 3 and all three queued, there is nothing to give.
    if (pick == nullptr && static_cast<int>(w->buffers.size()) >= limit)
        return nullptr;
    alloc_device_t *a = allocDevice();
    if (a == nullptr) {
        *err = -ENODEV;
        return nullptr;
    }
    buffer_handle_t handle = nullptr;
    int stride = 0;
    *err = a->alloc(a, w->config.width, w->config.height, format, static_cast<int>(usage), &handle,
                    &stride);
    if (*err != 0)
        return nullptr;
    auto *b = new (std::nothrow) Buffer();
    if (b == nullptr) {
        // No Buffer owns the handle yet, so it has to go back to the allocator here.
        a->free(a, handle);
        *err = -ENOMEM;
        return nullptr;
    }
    // Balanced by the decrement in bufferDecRef.
    ++g_liveBuffers;
    b->base.width = w->config.width;
    b->base.height = w->config.height;
    b->base.stride = stride;
    b->base.format = format;
    b->base.usage = usage;
    b->base.handle = handle;
    b->base.incRef = bufferIncRef;
    b->base.decRef = bufferDecRef;
    if (pick != nullptr) {
        /* Replaces a buffer of an old size; the producer's references keep
         * the old one alive. */
        for (Buffer *&slot : w->buffers)
            if (slot == pick)
                slot = b;
        // Drops the window's reference only after the slot points to the new buffer, so the list
        // does not hold a freed one.
        bufferDecRef(&pick->base);
    } else {
        w->buffers.push_back(b);
    }
    return b;
}

int dequeueBuffer(ANativeWindow *win, ANativeWindowBuffer **out, int *fenceFd) {
    Window *w = of(win);
    std::unique_lock<std::mutex> guard(w->lock);
    *out = nullptr;
    *fenceFd = -1;
    // Each dequeue uses up one script entry. A negative entry is the answer; any other lets the
    // call go on as usual.
    if (!w->script.empty()) {
        const int answer = w->script.front();
        w->script.pop_front();
        if (answer < 0) {
            logCall(w, "dequeue", 0, 0, -1, nullptr, answer);
            return answer;
        }
    }
    int err = 0;
    Buffer *b = takeFree(w, &err);
    // The wait gives up the lock, and another thread may take the freed buffer first, so takeFree
    // is asked again after every wakeup. An allocator error ends the loop, since a freed buffer
    // would not cure it.
    while (b == nullptr && err == 0 && w->config.blocking) {
        w->freed.wait(guard);
        b = takeFree(w, &err);
    }
    if (b == nullptr) {
        const int result = err != 0 ? err : -ENOSYS;
        logCall(w, "dequeue", 0, 0, -1, nullptr, result);
        return result;
    }
    // Dequeuing adds no reference; a producer that keeps the buffer beyond its turn has to call
    // incRef.
    b->state = State::Dequeued;
    *out = &b->base;
    *fenceFd = w->releaseFence;
    // The fence now belongs to the caller. Clearing the field keeps it from being handed out twice
    // or closed with the window.
    w->releaseFence = -1;
    logCall(w, "dequeue", 0, 0, *fenceFd, *out, 0);
    return 0;
}

// Compares addresses without reading through the given pointer, so a foreign buffer just gives
// null. A buffer that takeFree has replaced is no longer found either. The caller holds the lock.
Buffer *mine(Window *w, ANativeWindowBuffer *buffer) {
    for (Buffer *b : w->buffers)
        if (&b->base == buffer)
            return b;
    return nullptr;
}

int queueBuffer(ANativeWindow *win, ANativeWindowBuffer *buffer, int fenceFd) {
    Window *w = of(win);
    std::lock_guard<std::mutex> guard(w->lock);
    Buffer *b = mine(w, buffer);
    // Queuing is valid only from Dequeued, so a second queue of the same buffer gets -EINVAL.
    const int result = b != nullptr && b->state == State::Dequeued ? 0 : -EINVAL;
    logCall(w, "queue", 0, 0, fenceFd, buffer, result);
    if (result != 0) {
        if (fenceFd >= 0)
            close(fenceFd);
        return result;
    }
    b->state = State::Queued;
    // The buffer carries the fence until tlm_window_consumer_acquire passes it on.
    b->fence = fenceFd;
    w->queued.push_back(b);
    return 0;
}

int cancelBuffer(ANativeWindow *win, ANativeWindowBuffer *buffer, int fenceFd) {
    Window *w = of(win);
    std::lock_guard<std::mutex> guard(w->lock);
    Buffer *b = mine(w, buffer);
    const int result = b != nullptr && b->state == State::Dequeued ? 0 : -EINVAL;
    logCall(w, "cancel", 0, 0, fenceFd, buffer, result);
    // Closed whether or not the cancel succeeds; the next dequeue does not get this fence.
    if (fenceFd >= 0)
        close(fenceFd);
    if (result == 0) {
        b->state = State::Free;
        // A cancel can unblock a waiting dequeue in two ways: it frees a buffer and lowers the
        // number the producer holds.
        w->freed.notify_all();
    }
    return result;
}

int query(const ANativeWindow *win, int what, int *value) {
    // The const is cast away because even a query is added to the call log.
    auto *w = const_cast<Window *>(of(win));
    std::lock_guard<std::mutex> guard(w->lock);
    int result = 0;
    // A failQuery of 0 means no scripted failure, which is why item 0 is left out of the match.
    if (what == w->config.failQuery && what != 0)
        result = -EINVAL;
    else if (what == NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS)
        *value = w->config.minUndequeued;
    else if (what == NATIVE_WINDOW_CONCRETE_TYPE)
        *value = w->config.concreteType;
    else if (what == NATIVE_WINDOW_CONSUMER_USAGE_BITS)
        *value = static_cast<int>(w->config.consumerUsage);
    else
        result = -EINVAL;
    logCall(w, "query", what, result == 0 ? *value : 0, -1, nullptr, result);
    return result;
}

int perform(ANativeWindow *win, int operation, ...) {
    Window *w = of(win);
    // Held through the whole operation, so the setting and its log entry change together.
    std::lock_guard<std::mutex> guard(w->lock);
    va_list args;
    va_start(args, operation);
    int64_t value = 0;
    int result = 0;
    switch (operation) {
    case NATIVE_WINDOW_SET_USAGE64:
        // va_arg has to name the type the caller passed: this operation takes 64 bits, the others
        // an int.
        w->usage = va_arg(args, uint64_t);
        value = static_cast<int64_t>(w->usage);
        break;
    case NATIVE_WINDOW_SET_BUFFER_COUNT:
        value = va_arg(args, int);
        // Accepts 0 to 64, where 0 brings back the default count. A rejected value leaves the old
        // count in place but is still logged.
        if (value < 0 || value > 64)
            result = -EINVAL;
        else
            w->bufferCount = static_cast<int>(value);
        break;
    case NATIVE_WINDOW_SET_BUFFERS_FORMAT:
        value = va_arg(args, int);
        w->format = static_cast<int>(value);
        break;
    case NATIVE_WINDOW_API_CONNECT:
        value = va_arg(args, int);
        // One API at a time: a second connect fails until the first is disconnected, even when it
        // names the same API.
        if (w->api != 0)
            result = -EINVAL;
        else
            w->api = static_cast<int>(value);
        break;
    case NATIVE_WINDOW_API_DISCONNECT:
        value = va_arg(args, int);
        // Only the API that is connected can disconnect.
        if (w->api != value)
            result = -EINVAL;
        else
            w->api = 0;
        break;
    default:
        result = -EINVAL;
    }
    va_end(args);
    logCall(w, "perform", operation, value, -1, nullptr, result);
    return result;
}

} // namespace

extern "C" {

TLM_EXPORT ANativeWindow *tlm_window_create(const tlm_window_config *config) {
    if (config == nullptr || config->width <= 0 || config->height <= 0)
        return nullptr;
    // The refs initialiser gives the caller the one reference, to be dropped through decRef.
    auto *w = new (std::nothrow) Window();
    if (w == nullptr)
        return nullptr;
    ++g_liveWindows;
    w->config = *config;
    w->base.incRef = windowIncRef;
    w->base.decRef = windowDecRef;
    w->base.setSwapInterval = setSwapInterval;
    w->base.dequeueBuffer = dequeueBuffer;
    w->base.queueBuffer = queueBuffer;
    w->base.cancelBuffer = config->noCancel ? nullptr : cancelBuffer;
    w->base.query = query;
    w->base.perform = perform;
    return &w->base;
}

TLM_EXPORT void tlm_window_resize(ANativeWindow *win, int width, int height) {
    Window *w = of(win);
    std::lock_guard<std::mutex> guard(w->lock);
    // Only the wanted size changes here. Existing buffers keep theirs until takeFree picks them
    // while free and finds they no longer fit.
    w->config.width = width;
    w->config.height = height;
}

TLM_EXPORT void tlm_window_script_dequeue(ANativeWindow *win, const int *answers, size_t count) {
    Window *w = of(win);
    std::lock_guard<std::mutex> guard(w->lock);
    // Replaces what is left of an earlier script; a count of 0 clears it.
    w->script.assign(answers, answers + count);
}

TLM_EXPORT void tlm_window_set_release_fence(ANativeWindow *win, int fenceFd) {
    Window *w = of(win);
    std::lock_guard<std::mutex> guard(w->lock);
    // A fence that was set but not yet handed out is still the window's, so it is closed before
    // being replaced.
    if (w->releaseFence >= 0)
        close(w->releaseFence);
    w->releaseFence = fenceFd;
}

TLM_EXPORT ANativeWindowBuffer *tlm_window_consumer_acquire(ANativeWindow *win, int *fenceFd) {
    Window *w = of(win);
    std::lock_guard<std::mutex> guard(w->lock);
    *fenceFd = -1;
    // The queue is first in, first out, so buffers arrive in the order they were queued. An empty
    // queue returns at once, without waiting.
    if (w->queued.empty())
        return nullptr;
    Buffer *b = w->queued.front();
    w->queued.pop_front();
    b->state = State::Acquired;
    *fenceFd = b->fence;
    // The caller owns the descriptor now; leaving it here would make bufferDecRef close it a
    // second time.
    b->fence = -1;
    return &b->base;
}

TLM_EXPORT int tlm_window_consumer_release(ANativeWindow *win, ANativeWindowBuffer *buffer) {
    Window *w = of(win);
    std::lock_guard<std::mutex> guard(w->lock);
    Buffer *b = mine(w, buffer);
    // A buffer that is still queued cannot be released; it has to be acquired first.
    if (b == nullptr || b->state != State::Acquired)
        return -EINVAL;
    b->state = State::Free;
    // Wakes a dequeue that waits in a blocking window.
    w->freed.notify_all();
    return 0;
}

TLM_EXPORT int tlm_window_refs(const ANativeWindow *win) {
    return of(win)->refs.load();
}

TLM_EXPORT int tlm_window_buffer_refs(const ANativeWindowBuffer *buffer) {
    return reinterpret_cast<const Buffer *>(buffer)->refs.load();
}

TLM_EXPORT int tlm_window_live_buffers(void) {
    return g_liveBuffers.load();
}

TLM_EXPORT int tlm_window_live_windows(void) {
    return g_liveWindows.load();
}

TLM_EXPORT int tlm_window_buffer_count(const ANativeWindow *win) {
    // The mutex is mutable, so it can be locked through a const window here and in the getters
    // below.
    std::lock_guard<std::mutex> guard(of(win)->lock);
    return of(win)->bufferCount;
}

TLM_EXPORT int tlm_window_swap_interval(const ANativeWindow *win) {
    std::lock_guard<std::mutex> guard(of(win)->lock);
    return of(win)->interval;
}

TLM_EXPORT uint64_t tlm_window_producer_usage(const ANativeWindow *win) {
    std::lock_guard<std::mutex> guard(of(win)->lock);
    return of(win)->usage;
}

TLM_EXPORT int tlm_window_buffers_format(const ANativeWindow *win) {
    std::lock_guard<std::mutex> guard(of(win)->lock);
    return of(win)->format;
}

TLM_EXPORT int tlm_window_connected_api(const ANativeWindow *win) {
    std::lock_guard<std::mutex> guard(of(win)->lock);
    return of(win)->api;
}

TLM_EXPORT int tlm_window_dequeued(const ANativeWindow *win) {
    std::lock_guard<std::mutex> guard(of(win)->lock);
    return countIn(of(win), State::Dequeued);
}

TLM_EXPORT size_t tlm_window_call_count(const ANativeWindow *win) {
    std::lock_guard<std::mutex> guard(of(win)->lock);
    return of(win)->calls.size();
}

TLM_EXPORT int tlm_window_call_get(const ANativeWindow *win, size_t i, tlm_window_call *out) {
    std::lock_guard<std::mutex> guard(of(win)->lock);
    // An index past the end gives -1 and leaves *out as it was. Otherwise the entry is copied, so
    // later calls that grow the log do not affect it.
    if (i >= of(win)->calls.size())
        return -1;
    *out = of(win)->calls[i];
    return 0;
}

} // extern "C"
