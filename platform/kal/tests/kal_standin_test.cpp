// The libKAL stand-in's own contract: failure scripts, counters, print
// capture, safe string formatting and the non-recursive front-end lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kal.h"
#include "kal_testctl.h"

namespace {

TEST(KalFailures, NthCallOnceOrPersistent) {
    kal_testctl_reset();
    // nth counts from 1 while fails counts from 0: with {2, 1}, fails[0] succeeds and fails[1] to
    // fails[4] fail.
    struct Case {
        uint64_t nth;
        int persistent;
        std::vector<bool> fails; // of five calls
    } cases[] = {
        {1, 0, {true, false, false, false, false}},
        {3, 0, {false, false, true, false, false}},
        {2, 1, {false, true, true, true, true}},
    };
    for (const auto &c : cases) {
        kal_testctl_fail_call(KAL_SVC_ALLOCATE, c.nth, -3, c.persistent);
        for (size_t i = 0; i < c.fails.size(); ++i) {
            // A non-null start value makes the null check below prove that a failed allocation
            // cleared the pointer.
            void *p = reinterpret_cast<void *>(0x1);
            qxeSTATUS status = qxoOS_Allocate(nullptr, 8, &p);
            EXPECT_EQ(status < 0, c.fails[i]) << c.nth << " call " << i;
            if (status < 0)
                EXPECT_EQ(p, nullptr);
            else
                qxoOS_Free(nullptr, p);
        }
        // A persistent script would go on failing later allocations if it stayed set.
        kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
    }
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

TEST(KalCounters, LiveBlocksBytesAndFiles) {
    kal_testctl_reset();
    void *a = nullptr;
    char *b = nullptr;
    ASSERT_EQ(qxoOS_Allocate(nullptr, 100, &a), 0);
    ASSERT_EQ(qxoOS_StrDup(nullptr, "hello", &b), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), 2);
    // The string counts with its terminator: 100 + 5 + 1 = 106.
    EXPECT_EQ(kal_testctl_live_bytes(), 106);
    qxoOS_Free(nullptr, a);
    qxoOS_Free(nullptr, b);
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
    EXPECT_EQ(kal_testctl_live_bytes(), 0);
    void *file = nullptr;
    ASSERT_EQ(qxoOS_Open(nullptr, "kal_test_file.txt", qxFILE_CREATE_TEXT, &file), 0);
    EXPECT_EQ(kal_testctl_live_files(), 1);
    EXPECT_EQ(qxoOS_Write(nullptr, file, 3, "abc"), 0);
    EXPECT_EQ(qxoOS_Close(nullptr, file), 0);
    EXPECT_EQ(kal_testctl_live_files(), 0);
    // file still holds the closed handle here, so the null check that follows shows that a failed
    // open overwrites it.
    EXPECT_LT(qxoOS_Open(nullptr, "/nonexistent-dir/x", qxFILE_CREATE_TEXT, &file), 0);
    EXPECT_EQ(file, nullptr);
}

TEST(KalStrings, SafeCopyCatAndFormat) {
    char buf[8];
    qxoOS_StrCopySafe(buf, sizeof buf, "0123456789");
    EXPECT_STREQ(buf, "0123456");
    qxoOS_StrCopySafe(buf, sizeof buf, "ab");
    // Five of the six letters fit: 2 + 5 characters and the terminator fill the 8 bytes.
    qxoOS_StrCatSafe(buf, sizeof buf, "cdefgh");
    EXPECT_STREQ(buf, "abcdefg");
    uint32_t offset = 0;
    char out[10];
    qxoOS_PrintStrSafe(out, sizeof out, &offset, "%d-", 12);
    // offset is 3 after "12-", which leaves 7 of the 10 bytes: six letters and the terminator. It
    // then stands at 9, the terminator's index, and not at the untruncated 13.
    qxoOS_PrintStrSafe(out, sizeof out, &offset, "%s", "abcdefghij");
    EXPECT_STREQ(out, "12-abcdef");
    EXPECT_EQ(offset, 9u);
    qxoOS_PrintStrSafe(out, sizeof out, &offset, "more"); // no room: unchanged
    EXPECT_STREQ(out, "12-abcdef");
    char *at = nullptr;
    EXPECT_TRUE(qxoOS_StrStr("find the needle", "needle", &at));
    EXPECT_STREQ(at, "needle");
    EXPECT_FALSE(qxoOS_StrStr("hay", "needle", nullptr));
    int32_t n = 0;
    qxoOS_StrToInt("42abc", &n);
    EXPECT_EQ(n, 42);
}

TEST(KalPrint, CapturedLines) {
    kal_testctl_reset();
    kal_testctl_capture_print(1);
    qxoOS_Print("first %d", 1);
    // An empty print still makes a line, seen as the blank one in the joined text.
    qxoOS_Print("%s", "");
    qxoOS_Print("third");
    ASSERT_EQ(kal_testctl_printed_count(), 3u);
    char line[16];
    EXPECT_EQ(kal_testctl_printed_line(0, line, sizeof line), 7);
    EXPECT_STREQ(line, "first 1");
    EXPECT_EQ(kal_testctl_printed_line(3, line, sizeof line), -1);
    char *all = kal_testctl_printed_text();
    EXPECT_STREQ(all, "first 1\n\nthird\n");
    // The joined text is a heap block that the caller must free.
    free(all);
}

TEST(KalLock, RecursiveLockAndForeignUnlockAreRefused) {
    kal_testctl_reset();
    ASSERT_EQ(qxoOS_LockGLFECompiler(), 0);
    EXPECT_TRUE(kal_testctl_fe_held_by_me());
    EXPECT_EQ(qxoOS_LockGLFECompiler(), qxSTATUS_INVALID_REQUEST); // no deadlock
    qxeSTATUS foreign = 0;
    // join() comes before foreign is read, so the two threads do not race on it.
    std::thread([&] { foreign = qxoOS_UnLockGLFECompiler(); }).join();
    EXPECT_EQ(foreign, qxSTATUS_INVALID_REQUEST);
    // The refused foreign unlock left the lock with this thread, so its own unlock still succeeds.
    EXPECT_EQ(qxoOS_UnLockGLFECompiler(), 0);
    EXPECT_EQ(qxoOS_UnLockGLFECompiler(), qxSTATUS_INVALID_REQUEST);
    // The misuses are the second lock, the foreign unlock and the unlock of a free lock; none of
    // them adds to the lock or unlock counts.
    EXPECT_EQ(kal_testctl_fe_misuses(), 3u);
    EXPECT_EQ(kal_testctl_fe_locks(), 1u);
    EXPECT_EQ(kal_testctl_fe_unlocks(), 1u);
}

TEST(KalLock, SerialisesThreads) {
    kal_testctl_reset();
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ASSERT_EQ(qxoOS_LockGLFECompiler(), 0);
                // fetch_add returns the earlier value, so anything but 0 means another thread is
                // between lock and unlock.
                if (inside.fetch_add(1) != 0)
                    overlap++;
                inside.fetch_sub(1);
                ASSERT_EQ(qxoOS_UnLockGLFECompiler(), 0);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(overlap.load(), 0);
    // 4 threads times 200 rounds.
    EXPECT_EQ(kal_testctl_fe_locks(), 800u);
}

TEST(KalAtomics, IncrementDecrementGiveThePreviousValue) {
    volatile int32_t word = 5;
    int32_t old = 0;
    qxoOS_AtomIncrement(nullptr, &word, &old);
    EXPECT_EQ(old, 5);
    qxoOS_AtomDecrement(nullptr, &word, &old);
    EXPECT_EQ(old, 6);
    EXPECT_EQ(word, 5);
}

} // namespace
