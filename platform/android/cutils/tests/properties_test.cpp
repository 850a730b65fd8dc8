/*
 * Checks the property calls against a store file belonging to this test process, from plain reads
 * and typed conversions to the change serial. The fixture points the store at that file and
 * empties it before a test, then removes it and its serial file, so tests can reuse keys such as
 * "k". Two tests fork: the child writes through the inherited path and reports by exit status, and
 * the parent then looks for the effect.
 */
#include <cutils/properties.h>
#include <sys/system_properties.h>
#include <tlm_property_testctl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Properties : public ::testing::Test {
  protected:
    // The path is set before the reset, because the reset empties whichever store is current.
    void SetUp() override {
        path_ = ::testing::TempDir() + "props-" + std::to_string(getpid());
        ASSERT_EQ(tlm_property_set_file(path_.c_str()), 0);
        tlm_property_reset();
    }
    // The removed serial file may still be mapped here; the next SetUp drops that mapping through
    // tlm_property_set_file, even for the same path.
    void TearDown() override {
        unlink(path_.c_str());
        unlink((path_ + ".serial").c_str());
    }
    std::string path_;
};

TEST_F(Properties, GetReturnsValueOrDefault) {
    char v[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("vendor.gralloc.trace", v, "0"), 1);
    EXPECT_STREQ(v, "0");
    EXPECT_EQ(property_get("vendor.gralloc.trace", v, nullptr), 0);
    EXPECT_STREQ(v, "");
    ASSERT_EQ(property_set("vendor.gralloc.trace", "15"), 0);
    EXPECT_EQ(property_get("vendor.gralloc.trace", v, "0"), 2);
    EXPECT_STREQ(v, "15");
    ASSERT_EQ(property_set("vendor.gralloc.trace", "3"), 0);
    property_get("vendor.gralloc.trace", v, "0");
    EXPECT_STREQ(v, "3");
}

TEST_F(Properties, BadKeysAndValuesAreRefused) {
    // 92 characters leave no room for the terminating NUL; the longest value accepted has 91.
    std::string long_value(PROPERTY_VALUE_MAX, 'x');
    struct Case {
        const char *key;
        const char *value;
    } cases[] = {
        {nullptr, "1"},
        {"", "1"},
        {"a=b", "1"},
        {"a\nb", "1"},
        {"k", nullptr},
        {"k", "1\n2"},
        {"k", long_value.c_str()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(property_set(c.key, c.value), -EINVAL) << (c.key ? c.key : "(null)");
}

// The defaults -1 and -7 equal no value in the rows, so they show a fallback. "4294967296" is
// 2^32, which fits 64 bits but not 32, so only the 32-bit read gives -7; "12abc" falls back
// because the number must use up the whole string.
TEST_F(Properties, TypedReads) {
    struct Case {
        const char *value;
        int8_t b;
        int64_t i64;
        int32_t i32;
    } cases[] = {
        {"1", 1, 1, 1},
        {"true", 1, -7, -7},
        {"off", 0, -7, -7},
        {"0x10", -1, 16, 16},
        {"4294967296", -1, 4294967296LL, -7},
        {"12abc", -1, -7, -7},
        {"-3", -1, -3, -3},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(property_set("k", c.value), 0);
        EXPECT_EQ(property_get_bool("k", -1), c.b) << c.value;
        EXPECT_EQ(property_get_int64("k", -7), c.i64) << c.value;
        EXPECT_EQ(property_get_int32("k", -7), c.i32) << c.value;
    }
}

TEST_F(Properties, ValueSetInChildIsSeenByParent) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(property_set("sys.hwc.disable", "1") == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(property_get_bool("sys.hwc.disable", 0), 1);
}

// The order of steps matters: reset does not create a store file and leaves the serial alone
// without one, so it needs the sets before it. Setting "1" twice counts twice, since the serial
// tracks writes, not differences.
TEST_F(Properties, SerialChangesWithEveryWriteOnly) {
    char v[PROPERTY_VALUE_MAX];
    struct Step {
        const char *what;
        std::function<void()> run;
        bool changes;
    } steps[] = {
        {"get", [&] { property_get("vendor.gralloc.trace", v, "0"); }, false},
        {"set", [] { ASSERT_EQ(property_set("vendor.gralloc.trace", "1"), 0); }, true},
        {"set of the same value", [] { ASSERT_EQ(property_set("vendor.gralloc.trace", "1"), 0); },
         true},
        {"refused set", [] { ASSERT_EQ(property_set("a=b", "1"), -EINVAL); }, false},
        {"typed read", [] { property_get_bool("vendor.gralloc.trace", 0); }, false},
        {"reset", [] { tlm_property_reset(); }, true},
    };
    for (const auto &step : steps) {
        const uint32_t before = __system_property_area_serial();
        step.run();
        EXPECT_EQ(__system_property_area_serial() != before, step.changes) << step.what;
    }
}

TEST_F(Properties, SerialSeesASetOfAnotherProcess) {
    const uint32_t before = __system_property_area_serial();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A mapping of its own, as an unrelated process would make.
        const std::string other = path_ + "-other";
        bool ok = tlm_property_set_file(other.c_str()) == 0 &&
                  __system_property_area_serial() == 0 &&
                  tlm_property_set_file(path_.c_str()) == 0 &&
                  property_set("vendor.gralloc.trace", "1") == 0;
        // Reading the serial made this file but no store file beside it, so nothing else is left
        // to remove.
        unlink((other + ".serial").c_str());
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(__system_property_area_serial(), before);
}

// The counter belongs to the store's serial file, which is grown with zero bytes: the new store
// reads 0, and its first set makes it 1.
TEST_F(Properties, SerialFollowsTheStore) {
    ASSERT_EQ(property_set("k", "1"), 0);
    ASSERT_NE(__system_property_area_serial(), 0u);
    const std::string other = path_ + "-fresh";
    ASSERT_EQ(tlm_property_set_file(other.c_str()), 0);
    EXPECT_EQ(__system_property_area_serial(), 0u) << "a new store starts at 0";
    ASSERT_EQ(property_set("k", "2"), 0);
    EXPECT_EQ(__system_property_area_serial(), 1u);
    unlink(other.c_str());
    unlink((other + ".serial").c_str());
}

} // namespace
