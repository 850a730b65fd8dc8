// With CARCH_PRINT_PATH set when the library loads, every level goes to
// that file, appended and flushed call by call.
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "apm_model.h"

TEST(PrintFile, EveryLevelIsAppendedToTheLogFile) {
    ASSERT_NE(g_Print2FileName, nullptr);
    EXPECT_STREQ(g_Print2FileName, "npucost_print.log");
    remove(g_Print2FileName);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(archPRINT(1, "one %d\n", 1), 0);
    EXPECT_EQ(archPRINT(0, "never\n"), -1);
    EXPECT_EQ(archPRINT(3, "three\n"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::ifstream f(g_Print2FileName);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "one 1\nthree\n");
    remove(g_Print2FileName);
}
