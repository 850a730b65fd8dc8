// Call tracing: the switch property, paired entry and exit lines indented
// by nesting, the short error form with tracing off, and golden lines.
#include "module_fixture.h"

#include <sys/wait.h>

#include <dlfcn.h>

#include <cctype>
#include <vector>

namespace {

// One captured log message after masking, so the text can be compared directly with a golden line.
struct Line {
    int prio;
    std::string text;
};

// Replaces each `open` followed by at least `minDigits` digits (hex digits
// too when `hex`) and then `close` with `with`.
std::string Mask(const std::string &s, const std::string &open, bool hex, size_t minDigits,
                 const std::string &close, const std::string &with) {
    // With "#", a minimum of 1, ":" and "#N:", the text "gralloc_lock#120: module" becomes
    // "gralloc_lock#N: module". The opening text must not be empty, or a match of zero length
    // would leave i where it is and the loop would not end.
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, open.size(), open) == 0) {
            size_t j = i + open.size();
            // Hex digits are accepted in lower case only, and the run is taken as long as possible
            // before its length is checked.
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) ||
                                    (hex && s[j] >= 'a' && s[j] <= 'f')))
                ++j;
            // An empty closing text matches at any position, so the run of digits alone decides.
            // If either test fails, nothing is replaced and scanning goes on from the next
            // character.
            if (j - (i + open.size()) >= minDigits && s.compare(j, close.size(), close) == 0) {
                out += with;
                i = j + close.size();
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Captured allocator lines with source line numbers, addresses and fds
// replaced, so the golden lines survive edits elsewhere in the sources.
std::vector<Line> Captured() {
    std::vector<Line> out;
    for (size_t i = 0; i < tlm_log_count(); i++) {
        int prio = 0;
        const char *tag = nullptr, *msg = nullptr;
        // Lines logged under other tags are left out, so the golden lists hold the allocator's own
        // output alone.
        if (tlm_log_get(i, &prio, &tag, &msg) != 0 || std::string(tag) != "gralloc-tlm")
            continue;
        std::string t = Mask(msg, "#", false, 1, ":", "#N:");
        // The minimum of 6 digits separates addresses from small values: usage=0x33, tiling=0x1
        // and the size 0x5b40 stay readable and are compared exactly.
        t = Mask(t, "0x", true, 6, "", "P");
        // The C library prints a null pointer as "(nil)", which has no digits, hence the minimum
        // of 0. Null and real pointers both end up as P.
        t = Mask(t, "(nil", false, 0, ")", "P");
        // "fd=-1" is left alone because the minus sign is no digit, so a golden line can still
        // tell a missing descriptor from a real one.
        t = Mask(t, "fd=", false, 1, "", "fd=F");
        out.push_back({prio, t});
    }
    return out;
}

// Joining the lines into one string lets a single comparison report the whole difference,
// including missing or extra lines.
std::string Dump(const std::vector<Line> &lines) {
    std::string s;
    for (const auto &l : lines)
        s += std::to_string(l.prio) + " " + l.text + "\n";
    return s;
}

// Every "+ " line at indentation 2d is closed by a "- " line at the same
// indentation, in nesting order.
void ExpectBalanced(const std::vector<Line> &lines) {
    // A stack with the indentation of each entry line that has no exit yet; its depth is the
    // current nesting level.
    std::vector<size_t> open;
    for (const auto &l : lines) {
        size_t indent = l.text.find_first_not_of(' ');
        ASSERT_NE(std::string::npos, indent) << l.text;
        std::string marker = l.text.substr(indent, 2);
        if (marker == "+ ") {
            // Each open level adds two spaces, so the outermost entry starts at 0 and one nested
            // in it at 2. A plain message sits two further in than a new entry would: inside two
            // open calls it starts at 6.
            EXPECT_EQ(open.size() * 2, indent) << l.text;
            open.push_back(indent);
        } else if (marker == "- ") {
            // This assertion leaves only this function, and it must come before the pop, since
            // taking the last element of an empty vector is undefined.
            ASSERT_FALSE(open.empty()) << l.text;
            EXPECT_EQ(open.back(), indent) << l.text;
            open.pop_back();
        } else {
            // "  " marker after the indentation of the current depth
            EXPECT_EQ(open.size() * 2 + 2, indent) << l.text;
        }
    }
    // An entry still open here means that some path returned without printing its exit line.
    EXPECT_TRUE(open.empty());
}

constexpr int D = 3; // ANDROID_LOG_DEBUG
constexpr int E = 6; // ANDROID_LOG_ERROR

TEST_F(ModuleTest, GoldenTraceOfAnAllocation) {
    // Set before the first module call, so that tracing is already on when Open runs.
    ASSERT_EQ(0, property_set("vendor.gralloc.trace", "1"));
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    // Drops what Open logged, so the golden list starts at the allocation.
    tlm_log_reset();
    buffer_handle_t h = nullptr;
    int stride = 0;
    ASSERT_EQ(0, dev->alloc(dev, 100, 50, HAL_PIXEL_FORMAT_RGBA_8888, 0x33, &h, &stride));
    void *addr = nullptr;
    ASSERT_EQ(0, module_->lock(module_, h, 0x3, 1, 2, 3, 4, &addr));
    ASSERT_EQ(0, module_->unlock(module_, h));
    // There is no lock left to undo, yet the call returns 0 and adds a "skip" message, which the
    // golden list pins down.
    ASSERT_EQ(0, module_->unlock(module_, h));
    ASSERT_EQ(0, dev->free(dev, h));

    // The size is 112 x 4 x 52 + 64 = 23360, or 0x5b40. The pid is built at run time because the
    // masking does not cover it.
    const std::vector<Line> golden = {
        {D, "+ gralloc_alloc#N: dev=P w=100 h=50 format=1 usage=0x33"},
        {D, "  + gralloc_talmora_alloc#N: drv=P w=100 h=50 format=1 usage=0x33"},
        {D, "      gralloc_talmora_alloc_bo#N: pid=" + std::to_string(getpid()) +
                " usage=0x33 size=23360(0x5b40) w=100 h=50 format=1 stride=112 tiling=0x1 flags=2 "
                "fd=-1"},
        {D, "  - gralloc_talmora_alloc#N: ok: handle=P bo=P stride=112 size=23360"},
        {D, "- gralloc_alloc#N: ok: out handle=P stride=112"},
        {D, "+ gralloc_lock#N: module=P handle=P"},
        {D, "  + gralloc_talmora_lock#N: drv=P handle=P usage=0x3 rect=[1,2,3,4]"},
        {D, "  - gralloc_talmora_lock#N: ok: out vaddr=P"},
        {D, "- gralloc_lock#N: ok: out vaddr=P"},
        {D, "+ gralloc_unlock#N: module=P handle=P"},
        {D, "  + gralloc_talmora_unlock#N: drv=P handle=P"},
        {D, "  - gralloc_talmora_unlock#N: ok"},
        {D, "- gralloc_unlock#N: ok"},
        {D, "+ gralloc_unlock#N: module=P handle=P"},
        {D, "  + gralloc_talmora_unlock#N: drv=P handle=P"},
        {D, "      gralloc_talmora_unlock#N: still locked, skip"},
        {D, "  - gralloc_talmora_unlock#N: ok"},
        {D, "- gralloc_unlock#N: ok"},
        {D, "+ gralloc_free#N: dev=P handle=P"},
        {D, "  + gralloc_talmora_free#N: drv=P handle=P"},
        {D, "      gralloc_talmora_decref_bo#N: bo=P refcount=0"},
        {D, "  - gralloc_talmora_free#N: ok"},
        {D, "- gralloc_free#N: ok"},
    };
    std::vector<Line> got = Captured();
    EXPECT_EQ(Dump(golden), Dump(got));
    ExpectBalanced(got);
    EXPECT_EQ(0, Close(dev));
}

TEST_F(ModuleTest, GoldenTraceOfFailures) {
    ASSERT_EQ(0, property_set("vendor.gralloc.trace", "1"));
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    tlm_log_reset();
    buffer_handle_t h = nullptr;
    int stride = 0;
    // The inner -1 for the unknown format reaches the caller as -12, and the golden lines show
    // both codes.
    EXPECT_EQ(-12, dev->alloc(dev, 8, 8, 34, 0, &h, &stride));
    EXPECT_EQ(-22, module_->registerBuffer(module_, nullptr));
    // The device layer prints the format in decimal and the inner layers in hex, so 34 and 22 are
    // the same value. Failing calls still close their nesting, with the exit line logged at error
    // priority. For a null handle the printed header fields are all 0.
    const std::vector<Line> golden = {
        {D, "+ gralloc_alloc#N: dev=P w=8 h=8 format=34 usage=0x0"},
        {D, "  + gralloc_talmora_alloc#N: drv=P w=8 h=8 format=22 usage=0x0"},
        {E, "      gralloc_talmora_validate_buffer_size#N: unknown format=22"},
        {E, "      gralloc_talmora_alloc_bo#N: err=-1"},
        {E, "  - gralloc_talmora_alloc#N: failed to allocate bo"},
        {E, "- gralloc_alloc#N: err=-12"},
        {D, "+ gralloc_register_buffer#N: module=P handle=P"},
        {D, "  + gralloc_talmora_register_buffer#N: drv=P handle=P"},
        {E, "      gralloc_talmora_register_buffer#N: gralloc_talmora_bo_from_handle(N): invalid "
            "handle: "
            "version=0, numInts=0, numFds=0, magic=0"},
        {E, "  - gralloc_talmora_register_buffer#N: invalid handle"},
        {E, "- gralloc_register_buffer#N: err=-22"},
    };
    // Captured masks the line number after "#", but the invalid-handle text carries a second one
    // in parentheses, which needs a further mask here.
    std::vector<Line> got = Captured();
    // The source line inside the invalid-handle text varies too.
    for (auto &l : got)
        l.text = Mask(l.text, "handle(", false, 1, ")", "handle(N)");
    EXPECT_EQ(Dump(golden), Dump(got));
    ExpectBalanced(got);
    EXPECT_EQ(0, Close(dev));
}

TEST_F(ModuleTest, TraceOffLogsOnlyErrorsInShortForm) {
    ASSERT_EQ(0, property_set("vendor.gralloc.trace", "0"));
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    tlm_log_reset();
    buffer_handle_t h = nullptr;
    int stride = 0;
    ASSERT_EQ(0, dev->alloc(dev, 8, 8, 1, 0, &h, &stride));
    EXPECT_EQ(0, dev->free(dev, h));
    // Successful calls print nothing with tracing off, so the list checked below holds the failing
    // allocation alone.
    EXPECT_EQ(0u, Captured().size());
    EXPECT_EQ(-12, dev->alloc(dev, 8, 8, 34, 0, &h, &stride));
    // In the short form there are no markers and no indentation, but the messages keep the order
    // in which the error travels outwards.
    const std::vector<Line> golden = {
        {E, "gralloc_talmora_validate_buffer_size#N: unknown format=22"},
        {E, "gralloc_talmora_alloc_bo#N: err=-1"},
        {E, "gralloc_talmora_alloc#N: failed to allocate bo"},
        {E, "gralloc_alloc#N: err=-12"},
    };
    EXPECT_EQ(Dump(golden), Dump(Captured()));
    EXPECT_EQ(0, Close(dev));
}

TEST_F(ModuleTest, TraceSwitchFollowsTheProperty) {
    // Points at the flag inside the loaded module, so each read below sees its current value.
    int *enabled = static_cast<int *>(dlsym(module_->common.dso, "__gralloc_traceEnabled"));
    ASSERT_NE(nullptr, enabled);
    uint32_t fds, ints;
    struct {
        const char *value; // nullptr: property absent
        int expect;
    } steps[] = {
        {nullptr, 0}, {"1", 1},   {nullptr, 1}, {"", 1},
        {"0", 0},     {"yes", 1}, {"0abc", 0},  {nullptr, 0},
    };
    // The order of the steps matters, because a missing property keeps the previous setting: it
    // stays 1 after "1" and 0 after "0abc". For a present value the first character decides:
    // "0abc" turns tracing off, while "yes" and the empty string turn it on.
    for (const auto &s : steps) {
        if (s.value != nullptr)
            ASSERT_EQ(0, property_set("vendor.gralloc.trace", s.value));
        else
            tlm_property_reset();
        // The reset above also removes the device path stored by SetUp, so it is set again for
        // each step.
        ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", node_path_.c_str()));
        tlm_log_reset();
        // Called just to make the module look at the switch. The null handle makes it fail, which
        // gives the untraced case its error line without an entry line.
        module_->getTransportSize(module_, nullptr, &fds, &ints);
        EXPECT_EQ(s.expect, *enabled) << (s.value ? s.value : "(absent)");
        // Traced calls print an entry line; untraced ones only the errors.
        EXPECT_EQ(s.expect ? 0 : -1, tlm_log_find("+ gralloc_get_transport_size"))
            << (s.value ? s.value : "(absent)");
    }
}

TEST_F(ModuleTest, TraceSwitchIsReadOnlyWhenAPropertyChanged) {
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    buffer_handle_t h = nullptr;
    int stride = 0;
    ASSERT_EQ(0, dev->alloc(dev, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888, 0x33, &h, &stride));
    void *addr = nullptr;
    // Taken after the open and the allocation, so the reads they needed are not counted.
    const int reads = tlm_property_store_reads();
    // 200 calls in all. They have to notice that nothing changed without going to the store, which
    // keeps the check cheap on paths that run for every frame.
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(0, module_->lock(module_, h, 0x3, 0, 0, 8, 8, &addr));
        ASSERT_EQ(0, module_->unlock(module_, h));
    }
    EXPECT_EQ(reads, tlm_property_store_reads()) << "the store was read with nothing changed";

    // Another process turns tracing on: the next call reads the store once
    // and traces.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves with _exit, so it does not run the parent's exit handlers or the rest of
    // the tests. Its exit status is the only thing it reports back.
    if (pid == 0)
        _exit(property_set("vendor.gralloc.trace", "1") == 0 ? 0 : 1);
    int status = 0;
    // Waiting here guarantees that the property was written before the parent makes its next call.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    tlm_log_reset();
    ASSERT_EQ(0, module_->lock(module_, h, 0x3, 0, 0, 8, 8, &addr));
    ASSERT_EQ(0, module_->unlock(module_, h));
    // One read for two calls: lock notices the change and reads the store, and unlock uses the
    // value that lock picked up.
    EXPECT_EQ(reads + 1, tlm_property_store_reads());
    EXPECT_GE(tlm_log_find("+ gralloc_lock"), 0);
    EXPECT_GE(tlm_log_find("+ gralloc_unlock"), 0);
    EXPECT_EQ(0, dev->free(dev, h));
    EXPECT_EQ(0, Close(dev));
}

} // namespace
