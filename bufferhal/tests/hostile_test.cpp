// Hostile handles through the module: each one, changed in one way from a
// live buffer's handle, is refused by the entry it reaches with its code,
// and nothing changes: the handle's bytes, the live buffer's record, the
// live buffer objects and the fds. Run under ASan/UBSan too (make
// test-asan): none of them may read or write outside what it owns.
#include "module_fixture.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <climits>
#include <cstring>
#include <functional>

#include <tlm_native_handle_testctl.h>

namespace {

// Picks the entry point a case is sent to. Name uses the numeric value as an index and Call has
// one branch per value, so a new entry has to be added in all three places.
enum class Entry { Register, Unregister, Lock, Unlock, Ycbcr, Free, Transport, Validate };

const char *Name(Entry e) {
    // The order must follow Entry: Entry::Lock is 2 and picks "lock". An entry appended to the
    // enum without a string here would index past the end of the array.
    static const char *const kNames[] = {"register",       "unregister",   "lock",
                                         "unlock",         "lock_ycbcr",   "free",
                                         "transport size", "validate size"};
    return kNames[static_cast<int>(e)];
}

// What a mutation may use besides the handle.
struct Env {
    int plain_fd = -1;     // a file that is no buffer object
    // After the free this is just a number to plant in a handle; the test itself does not
    // dereference it.
    uint64_t freed_bo = 0; // record address of a buffer freed before
    int32_t other_pid = 1; // a process that is not this one
};

using Mutate = std::function<void(gralloc_talmora_handle_t *, const Env &)>;

// Two rows may share a name, because the trace message adds the entry, as in "null handle ->
// lock".
struct Case {
    const char *name;
    int format; // of the live buffer the handle is copied from
    Entry entry;
    Mutate mutate; // nullptr: the entry gets a null handle
    // -22 is -EINVAL, compared with the entry's return value exactly, so a refusal with another
    // code fails the case.
    int expect;
};

constexpr int kRGBA = HAL_PIXEL_FORMAT_RGBA_8888;
constexpr int kNV21 = HAL_PIXEL_FORMAT_YCRCB_420_SP;

// A pid other than the caller's takes the handle out of the "made in this process" group, so the
// refusal has to come from its fd and sizes or from it not being registered here. It has the
// signature of Mutate, so rows can also name it directly.
void Foreign(gralloc_talmora_handle_t *g, const Env &e) {
    g->pid = e.other_pid;
}

// Rows do not depend on each other or on their order: the test makes a new live buffer and a new
// copy for each one, and the mutation touches the copy alone.
const Case kCases[] = {
    // Not a handle of this allocator.
    {"null handle", kRGBA, Entry::Register, nullptr, -22},
    {"null handle", kRGBA, Entry::Lock, nullptr, -22},
    {"null handle", kRGBA, Entry::Unlock, nullptr, -22},
    {"null handle", kRGBA, Entry::Unregister, nullptr, -22},
    {"null handle", kRGBA, Entry::Free, nullptr, -22},
    {"null handle", kRGBA, Entry::Transport, nullptr, -22},
    {"version 0", kRGBA, Entry::Register, [](auto *g, auto &) { g->version = 0; }, -22},
    {"version 13", kRGBA, Entry::Lock, [](auto *g, auto &) { g->version = 13; }, -22},
    {"no fds", kRGBA, Entry::Register, [](auto *g, auto &) { g->numFds = 0; }, -22},
    {"89 ints", kRGBA, Entry::Unlock, [](auto *g, auto &) { g->numInts = 89; }, -22},
    {"huge int count", kRGBA, Entry::Transport, [](auto *g, auto &) { g->numInts = INT_MAX; }, -22},
    {"magic of a freed handle", kRGBA, Entry::Register, [](auto *g, auto &) { g->magic = 0; }, -22},
    {"magic of a freed handle", kRGBA, Entry::Free, [](auto *g, auto &) { g->magic = 0; }, -22},
    // Another process's handle whose fd cannot be imported as described.
    {"foreign, fd -1", kRGBA, Entry::Register,
     [](auto *g, auto &e) {
         Foreign(g, e);
         g->fd = -1;
     },
     -22},
    {"foreign, fd INT_MIN", kRGBA, Entry::Register,
     [](auto *g, auto &e) {
         Foreign(g, e);
         g->fd = INT_MIN;
     },
     -22},
    {"foreign, closed fd", kRGBA, Entry::Register,
     [](auto *g, auto &e) {
         Foreign(g, e);
         // Taken to be far above any descriptor this process has open, so the number is well
         // formed but refers to nothing.
         g->fd = 19999;
     },
     -22},
    {"foreign, fd of a plain file", kRGBA, Entry::Register,
     [](auto *g, auto &e) {
         Foreign(g, e);
         // This descriptor is open and valid, so a check that the fd exists is not enough to
         // refuse the handle.
         g->fd = e.plain_fd;
     },
     -22},
    {"foreign, larger than its buffer", kRGBA, Entry::Register,
     [](auto *g, auto &e) {
         Foreign(g, e);
         // At 4 bytes per pixel this claims 4096 x 4 x 4096 = 67108864 bytes, while the fd still
         // refers to a 64x32 buffer with 8192 bytes of pixels.
         g->width = 4096;
         g->height = 4096;
     },
     -22},
    {"foreign, negative width", kRGBA, Entry::Register,
     [](auto *g, auto &e) {
         Foreign(g, e);
         // -64 is a multiple of 16, so rounding the width up for alignment leaves it negative.
         g->width = -64;
     },
     -22},
    {"foreign, size past 32 bits", kRGBA, Entry::Register,
     [](auto *g, auto &e) {
         Foreign(g, e);
         // The row alone is too big: INT_MAX rounded up to 16 is 2^31 pixels, which makes 2^33
         // bytes before the height is counted.
         g->width = INT_MAX;
         g->height = INT_MAX;
     },
     -22},
    {"foreign, unknown format", kRGBA, Entry::Register,
     [](auto *g, auto &e) {
         Foreign(g, e);
         g->format = 34;
     },
     -22},
    {"foreign, never registered here", kRGBA, Entry::Unregister, Foreign, -22},
    {"foreign, never registered here", kRGBA, Entry::Lock, Foreign, -22},
    {"foreign", kRGBA, Entry::Free, Foreign, -22},
    // This process's pid with a record pointer that is not a live record.
    {"record pointer 0", kRGBA, Entry::Lock, [](auto *g, auto &) { g->bo = 0; }, -22},
    {"record pointer into nowhere", kRGBA, Entry::Lock,
     [](auto *g, auto &) { g->bo = 0xDEADBEEF0ull; }, -22},
    {"record pointer misaligned", kRGBA, Entry::Unlock, [](auto *g, auto &) { g->bo += 1; }, -22},
    {"record of a freed buffer", kRGBA, Entry::Register,
     [](auto *g, auto &e) { g->bo = e.freed_bo; }, -22},
    {"record of a freed buffer", kRGBA, Entry::Free, [](auto *g, auto &e) { g->bo = e.freed_bo; },
     -22},
    {"record of a freed buffer", kNV21, Entry::Ycbcr, [](auto *g, auto &e) { g->bo = e.freed_bo; },
     -22},
    // Lock requests the buffer cannot honour.
    {"usage outside the allocation", kRGBA, Entry::Lock, [](auto *g, auto &) { g->usage = 0x3; },
     -22},
    {"planes past the end: stride", kNV21, Entry::Ycbcr, [](auto *g, auto &) { g->stride = 4096; },
     -22},
    {"planes past the end: height", kNV21, Entry::Ycbcr, [](auto *g, auto &) { g->height = 4096; },
     -22},
    {"planes with a negative stride", kNV21, Entry::Ycbcr, [](auto *g, auto &) { g->stride = -64; },
     -22},
    {"not a YUV format", kRGBA, Entry::Ycbcr, [](auto *, auto &) {}, -22},
    // The size query on a request that does not fit.
    {"validate, size past 32 bits", kRGBA, Entry::Validate, [](auto *, auto &) {}, -22},
};

// Holds one open alloc device for the whole test, plus the values in Env that mutations borrow.
// SetUp has to finish before a mutation runs, since the defaults in Env are placeholders.
class HostileTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        dev_ = Open();
        ASSERT_NE(nullptr, dev_);
        env_.plain_fd = memfd_create("not-a-buffer-object", MFD_CLOEXEC);
        ASSERT_GE(env_.plain_fd, 0);
        // A length of 8192 bytes means the file is not simply empty, so it differs from a buffer
        // object in kind.
        ASSERT_EQ(0, ftruncate(env_.plain_fd, 8192));
        buffer_handle_t gone = Alloc(kRGBA, 0x33);
        // The address has to be read before the free below, because the handle may not be used
        // afterwards.
        env_.freed_bo = G(gone)->bo;
        ASSERT_EQ(0, dev_->free(dev_, gone));
        // Differs from this process's pid by construction, whether or not such a process exists.
        env_.other_pid = getpid() + 1;
    }
    void TearDown() override {
        // The memfd belongs to the test, not to the module. The base TearDown comes last, so the
        // node file is removed after the device is closed.
        close(env_.plain_fd);
        EXPECT_EQ(0, Close(dev_));
        ModuleTest::TearDown();
    }

    // The 64x32 size matches the rectangle that Call locks, so an unmodified handle is not refused
    // for its bounds. Failure is recorded but does not stop the test, and the result is then
    // whatever the device left in h, so callers check for null.
    buffer_handle_t Alloc(int format, int usage) {
        buffer_handle_t h = nullptr;
        int stride = 0;
        EXPECT_EQ(0, dev_->alloc(dev_, 64, 32, format, usage, &h, &stride));
        return h;
    }

    // Hands the handle to the chosen entry and returns its code unchanged. Addresses, planes and
    // counts written by the entry are dropped, since a refused call is judged by its code and its
    // side effects.
    int Call(Entry e, buffer_handle_t h) {
        void *addr = nullptr;
        android_ycbcr y;
        uint32_t fds = 0, ints = 0;
        switch (e) {
        case Entry::Register:
            return module_->registerBuffer(module_, h);
        case Entry::Unregister:
            return module_->unregisterBuffer(module_, h);
        case Entry::Lock:
            // 0x300 is the usage the test allocates RGBA buffers with, so the request fits until a
            // mutation lowers the handle's usage to 0x3.
            return module_->lock(module_, h, 0x300, 0, 0, 64, 32, &addr);
        case Entry::Unlock:
            return module_->unlock(module_, h);
        case Entry::Ycbcr:
            return module_->lock_ycbcr(module_, h, 0x3, 0, 0, 64, 32, &y);
        case Entry::Free:
            return dev_->free(dev_, h);
        case Entry::Transport:
            return module_->getTransportSize(module_, h, &fds, &ints);
        case Entry::Validate:
            // The handle is left valid in this case; the two dimensions of 0xFFFFFFFF are what
            // cannot fit in 32 bits.
            return module_->validateBufferSize(module_, h, 0xFFFFFFFFu, 0xFFFFFFFFu, kRGBA, 0x33,
                                               0);
        }
        // Each enumerator returns inside the switch, so this is reached only with a value outside
        // the enum.
        return 0;
    }

    alloc_device_t *dev_ = nullptr;
    Env env_;
};

// For each row: allocate a buffer, record its state, clone the handle, change the clone, call the
// entry, then compare everything with the recorded state.
TEST_F(HostileTest, EachIsRefusedAndChangesNothing) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " -> " + Name(c.entry));
        buffer_handle_t live = Alloc(c.format, c.format == kRGBA ? 0x300 : 0x33);
        ASSERT_NE(nullptr, live);
        // The handle stores the record's address as an integer. It can be read directly here
        // because this process allocated the buffer.
        const auto *rec = reinterpret_cast<const gralloc_talmora_bo_t *>(G(live)->bo);
        const gralloc_talmora_bo_t rec_before = *rec;
        const int bos = tlm_drm_live_bos();
        // Both counts are taken before the clone exists, which is why the later check on native
        // handles expects one more.
        const int handles = tlm_native_handle_live();

        // Cloning duplicates the fd, so the copy has a descriptor of its own and closing it does
        // not affect the live buffer.
        native_handle_t *copy = native_handle_clone(live);
        ASSERT_NE(nullptr, copy);
        // Saved before the mutation, which may overwrite the field with -1 or 19999; the real
        // descriptor would then be lost and could be neither checked nor closed.
        const int copy_fd = copy->data[0];
        auto *g = reinterpret_cast<gralloc_talmora_handle_t *>(copy);
        if (c.mutate)
            c.mutate(g, env_);
        // Taken after the mutation, so the comparison also covers the field the case changed.
        const gralloc_talmora_handle_t before = *g;

        EXPECT_EQ(c.expect, Call(c.entry, c.mutate ? copy : nullptr));
        EXPECT_EQ(0, memcmp(&before, g, sizeof(before))) << "handle changed";
        EXPECT_EQ(0, memcmp(&rec_before, rec, sizeof(rec_before))) << "record changed";
        EXPECT_EQ(bos, tlm_drm_live_bos()) << "buffer objects";
        EXPECT_EQ(handles + 1, tlm_native_handle_live()) << "native handles";
        EXPECT_NE(-1, fcntl(copy_fd, F_GETFD)) << "the copy's fd was closed";
        EXPECT_NE(-1, fcntl(env_.plain_fd, F_GETFD)) << "a foreign fd was closed";

        // native_handle_delete frees the memory without closing descriptors, so the fd is closed
        // by hand first.
        close(copy_fd);
        g->version = GRALLOC_TALMORA_HANDLE_VERSION; // deletable whatever the case set
        native_handle_delete(copy);
        // The free through the untouched original has to succeed, which shows that the refused
        // call left the record usable.
        ASSERT_EQ(0, dev_->free(dev_, live));
    }
    EXPECT_EQ(0, tlm_drm_live_bos());
}

} // namespace
