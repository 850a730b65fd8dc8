// The native-window stand-in: how many buffers the producer may hold, the
// fences that travel with them, blocking dequeues, resizes and the
// references that keep buffers alive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <cutils/properties.h>
#include <tlm_native_window_testctl.h>
#include <tlm_property_testctl.h>
#include <tlm_sync_testctl.h>

namespace {

// The tests act as producer by calling an ANativeWindow through its own function pointers, and as
// consumer through the tlm_window_ calls. SetUp creates an empty temporary file and puts its path
// in a system property before a test calls make. A buffer goes from dequeue to queue or cancel; a
// queued one is then acquired and released on the consumer side. TearDown drops the window
// reference and expects no windows or buffers to be left, so a test that takes an extra buffer
// reference has to give it back.
class NativeWindow : public ::testing::Test {
  protected:
    std::string node;
    ANativeWindow *w = nullptr;

    // mkstemp writes the final name into tmpl, so that has to be a writable array. The descriptor
    // is closed at once because the path is what the property needs. A failed ASSERT here skips
    // the test body, but TearDown still runs, with w null.
    void SetUp() override {
        tlm_property_reset();
        char tmpl[] = "/tmp/native-window-node-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        node = tmpl;
        ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", node.c_str()));
    }
    void TearDown() override {
        if (w != nullptr)
            w->decRef(w);
        EXPECT_EQ(tlm_window_live_windows(), 0);
        EXPECT_EQ(tlm_window_live_buffers(), 0);
        unlink(node.c_str());
    }
    // Fields not set here stay zero through the c{} initialiser. The test owns the returned window
    // through w until TearDown releases it.
    void make(int minUndequeued, int blocking = 0) {
        tlm_window_config c{};
        c.width = 32;
        c.height = 16;
        c.format = 1;
        c.concreteType = NATIVE_WINDOW_SURFACE;
        c.minUndequeued = minUndequeued;
        c.blocking = blocking;
        w = tlm_window_create(&c);
        ASSERT_NE(w, nullptr);
    }
    // Checks the call's result against expected and returns the buffer, or null if the call stored
    // none. A fence that comes back belongs to the caller, so it is closed here; tests that
    // examine the fence call dequeueBuffer directly.
    ANativeWindowBuffer *dequeue(int expected = 0) {
        ANativeWindowBuffer *b = nullptr;
        // -2 is neither "no fence" (-1) nor a descriptor, so a value the call left untouched is
        // not closed.
        int fence = -2;
        EXPECT_EQ(w->dequeueBuffer(w, &b, &fence), expected);
        if (fence >= 0)
            close(fence);
        return b;
    }
};

TEST_F(NativeWindow, ProducerHoldsAtMostCountMinusUndequeued) {
    make(2);
    // With 4 buffers and 2 kept undequeued, the producer may hold 4 - 2 = 2, so the third dequeue
    // below must fail.
    ASSERT_EQ(w->perform(w, NATIVE_WINDOW_SET_BUFFER_COUNT, 4), 0);
    ANativeWindowBuffer *a = dequeue();
    ANativeWindowBuffer *b = dequeue();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(dequeue(-38), nullptr);
    EXPECT_EQ(a->width, 32);
    EXPECT_EQ(a->height, 16);
    EXPECT_GE(a->stride, 32);
    EXPECT_NE(a->handle, nullptr);
    // A cancelled buffer is free again; a second cancel or queue is refused.
    ASSERT_EQ(w->cancelBuffer(w, a, -1), 0);
    EXPECT_EQ(w->cancelBuffer(w, a, -1), -22);
    EXPECT_EQ(w->queueBuffer(w, a, -1), -22);
    EXPECT_EQ(dequeue(), a) << "the free buffer is handed out again";
    // Queued buffers reach the consumer in order with their fences.
    const int fence = tlm_sync_fence_create();
    // b is queued before a, so the consumer must get b first, although a was dequeued first at the
    // start of the test.
    ASSERT_EQ(w->queueBuffer(w, b, fence), 0);
    ASSERT_EQ(w->queueBuffer(w, a, -1), 0);
    int got = -2;
    EXPECT_EQ(tlm_window_consumer_acquire(w, &got), b);
    EXPECT_EQ(got, fence);
    // The consumer receives the very descriptor that was queued, so closing got is the single
    // close of fence.
    close(got);
    EXPECT_EQ(tlm_window_consumer_acquire(w, &got), a);
    EXPECT_EQ(got, -1);
    // With both frames taken, acquire returns null instead of waiting.
    EXPECT_EQ(tlm_window_consumer_acquire(w, &got), nullptr);
    EXPECT_EQ(tlm_window_consumer_release(w, b), 0);
    EXPECT_EQ(tlm_window_consumer_release(w, b), -22);
    EXPECT_EQ(tlm_window_consumer_release(w, a), 0);
}

TEST_F(NativeWindow, ReleaseFenceTravelsWithTheNextDequeue) {
    make(1);
    const int fence = tlm_sync_fence_create();
    // The fence is handed to the window, which passes the same descriptor out with the next
    // dequeue; the test then closes it as got.
    tlm_window_set_release_fence(w, fence);
    ANativeWindowBuffer *b = nullptr;
    int got = -2;
    ASSERT_EQ(w->dequeueBuffer(w, &b, &got), 0);
    EXPECT_EQ(got, fence);
    close(got);
    ASSERT_EQ(w->cancelBuffer(w, b, -1), 0);
    ASSERT_EQ(w->dequeueBuffer(w, &b, &got), 0);
    EXPECT_EQ(got, -1) << "a fence is handed out once";
    ASSERT_EQ(w->cancelBuffer(w, b, -1), 0);
}

// A blocking window makes the producer wait until the consumer releases.
TEST_F(NativeWindow, BlockingDequeueWaitsForTheConsumer) {
    make(1, 1);
    // With 2 buffers and 1 kept undequeued, the producer may hold one at a time, so first is
    // queued before second is dequeued.
    ASSERT_EQ(w->perform(w, NATIVE_WINDOW_SET_BUFFER_COUNT, 2), 0);
    ANativeWindowBuffer *first = dequeue();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(w->queueBuffer(w, first, -1), 0);
    ANativeWindowBuffer *second = dequeue();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(w->queueBuffer(w, second, -1), 0);
    int fence = -1;
    ANativeWindowBuffer *shown = tlm_window_consumer_acquire(w, &fence);
    ASSERT_EQ(shown, first);
    // Both buffers are with the consumer: the producer waits.
    std::atomic<bool> got{false};
    // A plain pointer is enough: the producer thread writes it, and this thread reads it after
    // join.
    ANativeWindowBuffer *again = nullptr;
    std::thread producer([&] {
        again = dequeue();
        got = true;
    });
    // Gives the producer time to enter dequeueBuffer, and to come back if it did not block.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got) << "no buffer is free: the producer waits";
    // second is still queued, so this release frees exactly one buffer and the waiting dequeue
    // must return first.
    ASSERT_EQ(tlm_window_consumer_release(w, shown), 0);
    producer.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(again, first);
    ASSERT_EQ(w->cancelBuffer(w, again, -1), 0);
}

// A resize reallocates free buffers at their next dequeue; a buffer the
// producer still references outlives its replacement in the window.
TEST_F(NativeWindow, ResizeReallocatesAndReferencesKeepOldBuffers) {
    make(1);
    ANativeWindowBuffer *old = dequeue();
    ASSERT_NE(old, nullptr);
    // One reference is the window's and one is now the test's, which makes 2; when the window
    // replaces the buffer, the test's reference remains.
    old->incRef(old);
    EXPECT_EQ(tlm_window_buffer_refs(old), 2);
    // The buffer has to be free before the resize, since reallocation happens when a free buffer
    // is next dequeued.
    ASSERT_EQ(w->cancelBuffer(w, old, -1), 0);
    tlm_window_resize(w, 48, 24);
    ANativeWindowBuffer *fresh = dequeue();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->width, 48);
    EXPECT_EQ(fresh->height, 24);
    EXPECT_EQ(tlm_window_buffer_refs(old), 1) << "the window let go of the old buffer";
    EXPECT_EQ(old->width, 32) << "still readable";
    // This drops the last reference, so old must not be read afterwards. Without it TearDown would
    // count a live buffer.
    old->decRef(old);
    ASSERT_EQ(w->cancelBuffer(w, fresh, -1), 0);
}

TEST_F(NativeWindow, SettingsQueriesAndLog) {
    make(3);
    int v = 0;
    EXPECT_EQ(w->query(w, NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, &v), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(w->query(w, NATIVE_WINDOW_CONCRETE_TYPE, &v), 0);
    EXPECT_EQ(v, NATIVE_WINDOW_SURFACE);
    EXPECT_EQ(w->query(w, 99, &v), -22);
    EXPECT_EQ(w->perform(w, NATIVE_WINDOW_API_CONNECT, NATIVE_WINDOW_API_EGL), 0);
    // A second connect without a disconnect between them is refused, and so is a second disconnect
    // below.
    EXPECT_EQ(w->perform(w, NATIVE_WINDOW_API_CONNECT, NATIVE_WINDOW_API_EGL), -22);
    // perform takes variable arguments, so the cast matters: a plain literal would be passed as a
    // 32-bit int where a 64-bit value is expected.
    EXPECT_EQ(w->perform(w, NATIVE_WINDOW_SET_USAGE64, uint64_t(0x10000300)), 0);
    EXPECT_EQ(tlm_window_producer_usage(w), 0x10000300u);
    EXPECT_EQ(w->perform(w, NATIVE_WINDOW_SET_BUFFER_COUNT, -1), -22);
    EXPECT_EQ(w->perform(w, NATIVE_WINDOW_API_DISCONNECT, NATIVE_WINDOW_API_EGL), 0);
    EXPECT_EQ(w->perform(w, NATIVE_WINDOW_API_DISCONNECT, NATIVE_WINDOW_API_EGL), -22);
    // Scripted results are used in order: the first dequeue fails with -19 and the second,
    // scripted as 0, hands out a buffer.
    const int script[] = {-19, 0};
    tlm_window_script_dequeue(w, script, 2);
    EXPECT_EQ(dequeue(-19), nullptr);
    ANativeWindowBuffer *b = dequeue();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(w->cancelBuffer(w, b, -1), 0);
    tlm_window_call last{};
    // The newest log entry is at count - 1, here the cancel made just above.
    ASSERT_EQ(tlm_window_call_get(w, tlm_window_call_count(w) - 1, &last), 0);
    EXPECT_STREQ(last.op, "cancel");
    EXPECT_EQ(last.buffer, b);
    EXPECT_EQ(last.result, 0);
}

} // namespace
