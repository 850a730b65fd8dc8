/*
 * Checks the log capture through its public calls: logging with the Android functions, then
 * reading back with the tlm_log functions. Captured entries are shared by the whole process, so
 * each test resets them first and its counts and indexes start from 0.
 */
#include <android/log.h>
#include <tlm_log_testctl.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(AndroidLog, CapturesPriorityTagAndFormattedText) {
    tlm_log_reset();
    // The result is the formatted length: "fd=7 name=x" has 11 characters.
    EXPECT_EQ(__android_log_print(ANDROID_LOG_ERROR, "gralloc-tlm", "fd=%d name=%s", 7, "x"), 11);
    EXPECT_EQ(__android_log_write(ANDROID_LOG_INFO, nullptr, "plain"), 5);
    ASSERT_EQ(tlm_log_count(), 2u);

    int prio = 0;
    const char *tag = nullptr;
    const char *msg = nullptr;
    ASSERT_EQ(tlm_log_get(0, &prio, &tag, &msg), 0);
    EXPECT_EQ(prio, ANDROID_LOG_ERROR);
    EXPECT_STREQ(tag, "gralloc-tlm");
    EXPECT_STREQ(msg, "fd=7 name=x");
    ASSERT_EQ(tlm_log_get(1, &prio, &tag, &msg), 0);
    EXPECT_STREQ(tag, "");
    // Two entries were logged, so index 2 is the first out of range.
    EXPECT_EQ(tlm_log_get(2, &prio, &tag, &msg), -1);
    EXPECT_EQ(tlm_log_find("name="), 0);
    EXPECT_EQ(tlm_log_find("absent"), -1);
}

TEST(AndroidLog, LongMessagesAreKeptWhole) {
    tlm_log_reset();
    // The message comes to 10001 characters, which would expose a fixed-size formatting buffer.
    std::string big(10000, 'a');
    __android_log_print(ANDROID_LOG_WARN, "t", "%s!", big.c_str());
    const char *msg = nullptr;
    ASSERT_EQ(tlm_log_get(0, nullptr, nullptr, &msg), 0);
    EXPECT_EQ(std::string(msg), big + "!");
}

TEST(AndroidLog, NullTextFails) {
    tlm_log_reset();
    EXPECT_LT(__android_log_write(ANDROID_LOG_INFO, "t", nullptr), 0);
    EXPECT_EQ(tlm_log_count(), 0u);
}

TEST(AndroidLog, EntriesFromManyThreadsAreAllKept) {
    tlm_log_reset();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                __android_log_print(ANDROID_LOG_DEBUG, "thr", "%d:%d", t, i);
        });
    // Joining first makes the count final: 4 threads of 100 messages give 400. Their order is not
    // checked.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(tlm_log_count(), 400u);
}

} // namespace
