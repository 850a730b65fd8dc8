#include <cutils/properties.h>
#include <tlm_property_testctl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Properties : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "props-" + std::to_string(getpid());
        ASSERT_EQ(tlm_property_set_file(path_.c_str()), 0);
        tlm_property_reset();
    }
    void TearDown() override { unlink(path_.c_str()); }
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

} // namespace
