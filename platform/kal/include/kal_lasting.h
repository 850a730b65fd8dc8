/* State of a stand-in library (libKAL, libTSC) that calls may reach for as
 * long as the library is loaded. An object of static storage with a
 * destructor is destroyed at exit by a handler the library registered when
 * it was loaded (or first made the object), so before every exit handler
 * that the application registered earlier; such a handler may still
 * destroy what it owns (its pipelines, its device, its signals) through
 * the library. A kal::Lasting<T> registers no such handler: its T is made
 * in place (at load for one at namespace scope, at first use for a
 * function-local one) and destroyed by the library's last finaliser, when
 * the library is unloaded or, at exit, after every exit handler. Objects
 * go in the reverse order of their making. Header only: each library that
 * includes it keeps its own list and finaliser. */
#ifndef KAL_LASTING_H
#define KAL_LASTING_H

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace kal {

/* One made object, linked into its library's list. */
struct LastingNode {
    LastingNode *next;
    void (*destroy)(void *object);
    void *object;
};

/* The list of the including library's lasting objects (hidden: one per
 * library). Trivially destroyed, so usable until the library goes. */
__attribute__((visibility("hidden"))) inline std::atomic<LastingNode *> &lastingList() {
    static std::atomic<LastingNode *> head{nullptr};
    return head;
}

template <typename T> class Lasting {
  public:
    template <typename... A> explicit Lasting(A &&...args) {
        ::new (static_cast<void *>(storage_)) T(std::forward<A>(args)...);
        node_.destroy = [](void *object) { static_cast<T *>(object)->~T(); };
        node_.object = storage_;
        std::atomic<LastingNode *> &list = lastingList();
        node_.next = list.load(std::memory_order_relaxed);
        while (!list.compare_exchange_weak(node_.next, &node_, std::memory_order_release,
                                           std::memory_order_relaxed)) {
        }
    }
    Lasting(const Lasting &) = delete;
    Lasting &operator=(const Lasting &) = delete;

    T &operator*() { return *get(); }
    T *operator->() { return get(); }
    T *get() { return std::launder(reinterpret_cast<T *>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
    LastingNode node_{};
};

static_assert(std::is_trivially_destructible<Lasting<LastingNode>>::value,
              "a lasting object registers no exit-time destructor");

namespace {

/* Destroys the library's lasting objects. Priority 101 runs last: at unload
 * after the library's other finalisers and its static objects'
 * destructors, at exit after every exit handler and the other finalisers.
 * Every source that includes this header has a copy; the first to run
 * empties the list. */
__attribute__((destructor(101))) void destroyLastingObjects() {
    LastingNode *n = lastingList().exchange(nullptr, std::memory_order_acq_rel);
    while (n != nullptr) {
        LastingNode *next = n->next;
        n->destroy(n->object);
        n = next;
    }
}

} // namespace

} // namespace kal

#endif
