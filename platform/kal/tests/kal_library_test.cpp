// The libKAL stand-in's library loading over dlopen (with its log), the
// thread id, and the print file for outside programs. Each case runs in a
// process of its own.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kal_library.h"
#include "kal_library_testctl.h"
#include "kal_testctl.h"

namespace {

// Runs the library, thread id and print calls against the real system and compares the results
// with the hooks' log and counters. The log is read whole and compared line by line, so an extra,
// lost or reordered entry fails a test; this relies on the log being empty when a test starts.
std::vector<std::string> logLines() {
    std::vector<std::string> out;
    char buf[256];
    // A negative return marks the end of the log.
    for (size_t i = 0; kal_library_testctl_log_line(i, buf, sizeof buf) >= 0; ++i)
        out.emplace_back(buf);
    return out;
}

TEST(KalLibrary, LoadResolveFreeAreLogged) {
    void *lib = nullptr;
    ASSERT_EQ(qxoOS_LoadLibrary(nullptr, "libm.so.6", &lib), qxSTATUS_OK);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(kal_library_testctl_live(), 1);
    void *f = nullptr;
    ASSERT_EQ(qxoOS_GetProcAddress(nullptr, lib, "cos", &f), qxSTATUS_OK);
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(f)(0.0), 1.0);
    // Set to a non-null value so that the null check below proves the failed lookup cleared it.
    f = reinterpret_cast<void *>(1);
    EXPECT_LT(qxoOS_GetProcAddress(nullptr, lib, "no_such_function_here", &f), 0);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(qxoOS_FreeLibrary(nullptr, lib), qxSTATUS_OK);
    EXPECT_EQ(kal_library_testctl_live(), 0);
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"load libm.so.6 ok", "symbol cos ok",
                                        "symbol no_such_function_here failed", "free ok"}));
}

TEST(KalLibrary, FailuresLeaveNullAndAreLogged) {
    void *lib = reinterpret_cast<void *>(1);
    EXPECT_LT(qxoOS_LoadLibrary(nullptr, "libno_such_library_here.so", &lib), 0);
    EXPECT_EQ(lib, nullptr);
    // Calls refused for a bad argument here leave no log line, whereas freeing null is logged as a
    // failure; hence just two lines at the end.
    EXPECT_EQ(qxoOS_LoadLibrary(nullptr, nullptr, &lib), qxSTATUS_INVALID_ARGUMENT);
    EXPECT_EQ(qxoOS_LoadLibrary(nullptr, "libm.so.6", nullptr), qxSTATUS_INVALID_ARGUMENT);
    void *f = reinterpret_cast<void *>(1);
    EXPECT_EQ(qxoOS_GetProcAddress(nullptr, nullptr, "cos", &f), qxSTATUS_INVALID_ARGUMENT);
    EXPECT_EQ(f, nullptr);
    EXPECT_LT(qxoOS_FreeLibrary(nullptr, nullptr), 0);
    EXPECT_EQ(kal_library_testctl_live(), 0);
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{"load libno_such_library_here.so failed", "free failed"}));
}

TEST(KalLibrary, ThreadIdIsPerThread) {
    const void *mine = qxoOS_GetCurrentThreadID();
    // The id is the kernel's thread number carried in a pointer, not an address to follow.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mine), static_cast<uintptr_t>(syscall(SYS_gettid)));
    const void *other = nullptr;
    // Joined before the comparison, so the write to other is finished when it is read.
    std::thread([&] { other = qxoOS_GetCurrentThreadID(); }).join();
    EXPECT_NE(other, mine);
}

// Prints reach the file exactly as formatted, nothing added; captured
// prints do not.
TEST(KalPrintFile, HoldsPrintsAsFormatted) {
    // The process id keeps test processes running side by side out of each other's file.
    const std::string path = ::testing::TempDir() + "kal_prints" + std::to_string(getpid());
    std::remove(path.c_str());
    setenv("KAL_PRINT_FILE", path.c_str(), 1);
    kal_testctl_capture_print(0);
    qxoOS_Print("(tid=%p): call(%u)", reinterpret_cast<void *>(0x10), 7u);
    qxoOS_Print(" ==> %s\n", "VK_SUCCESS");
    kal_testctl_capture_print(1);
    qxoOS_Print("captured");
    kal_testctl_capture_print(0);
    qxoOS_Print("last");
    // Nothing closes the print file first, so each print must have reached it by the time its call
    // returned.
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "(tid=0x10): call(7) ==> VK_SUCCESS\nlast");
    // Only the print made while capturing was on is counted.
    EXPECT_EQ(kal_testctl_printed_count(), 1u);
    std::remove(path.c_str());
}

} // namespace
