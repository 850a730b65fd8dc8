// The main of every GoogleTest program of the tree.
//
// It differs from GoogleTest's own in two ways. Every module the simulated
// GPU's shader core hands lavapipe is checked by the SPIR-V validator first
// (KAL_SHADER_CORE_VALIDATE, unless the environment already says), so a
// rewrite that breaks a module fails where it is made. And a run whose
// selected cases were all skipped (a judge on a chip row that lacks the
// feature, say) ends with kSkippedExitCode instead of success, so that CTest
// reports the run as skipped (SKIP_RETURN_CODE) even when one process runs
// many cases and no single line of its output can tell "skipped" from
// "passed".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
constexpr int kSkippedExitCode = 77;
}

int main(int argc, char **argv) {
    setenv("KAL_SHADER_CORE_VALIDATE", "1", 0);
    testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (result != 0) {
        return result;
    }
    const testing::UnitTest &run = *testing::UnitTest::GetInstance();
    if (run.test_to_run_count() > 0 && run.successful_test_count() == 0 &&
        run.failed_test_count() == 0 && run.skipped_test_count() > 0) {
        return kSkippedExitCode;
    }
    return 0;
}
