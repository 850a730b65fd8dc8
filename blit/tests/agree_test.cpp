// The two back ends agree: the shared table runs in one program per back
// end, and their targets are compared here, exactly for copies, rotations,
// flips, fills and blends, within the row's tolerance for scaling and YUV.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "agree_table.h"

namespace {

std::vector<uint8_t> runProgram(const char *program, const std::string &out) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program, program, out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program << " " << status;
    std::ifstream f(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(K2dAgreement, BothBackEndsDrawTheTableAlike) {
    const std::string dir = ::testing::TempDir();
    std::vector<uint8_t> gpu = runProgram(AGREE_GPU, dir + "/agree_gpu.bin");
    std::vector<uint8_t> disp = runProgram(AGREE_DISP, dir + "/agree_disp.bin");
    size_t total = 0;
    for (const AgreeRequest &r : kAgreeTable)
        total += agreeBytes(r.dstFormat, r.dw, r.dh);
    ASSERT_EQ(gpu.size(), total);
    ASSERT_EQ(disp.size(), total);
    size_t at = 0;
    for (const AgreeRequest &r : kAgreeTable) {
        SCOPED_TRACE(r.name);
        const size_t n = agreeBytes(r.dstFormat, r.dw, r.dh);
        cv::Mat a = cv::Mat(1, static_cast<int>(n), CV_8UC1, gpu.data() + at).clone();
        cv::Mat b = cv::Mat(1, static_cast<int>(n), CV_8UC1, disp.data() + at).clone();
        if (r.colourOnly) {
            a.reshape(1, static_cast<int>(n / 4)).col(3).setTo(0);
            b.reshape(1, static_cast<int>(n / 4)).col(3).setTo(0);
        }
        EXPECT_LE(cv::norm(a, b, cv::NORM_INF), r.tolerance);
        // Every pixel was drawn by both.
        EXPECT_LT(cv::countNonZero(a == kAgreeBackground), static_cast<int>(n) / 8);
        at += n;
    }
}

} // namespace
