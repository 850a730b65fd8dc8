/*
 * Resets the simulated libraries before each test and closes the host after it, so that a failure
 * scripted by one test does not carry over. SetUp leaves the composer closed: a test first scripts
 * its features and properties, then calls openComposer.
 */
#include "hwc_fixture.h"

#include <stdlib.h>

#include "egl_tlm_testctl.h"
#include "fbfake_testctl.h"
#include "kal_2d_testctl.h"
#include "kal_gpu_testctl.h"
#include "kal_gralloc_testctl.h"
#include "kal_testctl.h"
#include "tlm_log_testctl.h"
#include "tlm_property_testctl.h"
#include "tlm_sync_testctl.h"

namespace hwc_test {

void ComposerTest::SetUp() {
    // Overwrite is 0, so a vendor file already set in the environment wins.
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", TLM_EGL_VENDOR_FILE, 0);
    kal_testctl_reset();
    kal_gpu_testctl_reset();
    kal_2d_testctl_reset();
    kal_gralloc_testctl_reset();
    tlm_egl_testctl_reset();
    tlm_sync_reset();
    tlm_log_reset();
    tlm_property_reset();
    fbfake_testctl_set(nullptr);
    fbfake_testctl_fail_ioctl(0);
    kal_testctl_set_feature(14, 1);
}

void ComposerTest::TearDown() {
    // Also runs after tests that closed the host themselves, so a second close must return 0 too.
    EXPECT_EQ(host.close(), 0);
}

void ComposerTest::openComposer() {
    ASSERT_EQ(host.load(&HMI), 0);
    ASSERT_EQ(host.open(), 0) << logText();
    ASSERT_NE(host.device(), nullptr);
}

std::string logText() {
    std::string text;
    for (size_t i = 0; i < tlm_log_count(); ++i) {
        const char *msg = nullptr;
        tlm_log_get(i, nullptr, nullptr, &msg);
        text += std::string(msg ? msg : "") + "\n";
    }
    return text;
}

bool logged(const std::string &text) {
    // The result is an index, so 0 is a match.
    return tlm_log_find(text.c_str()) >= 0;
}

} // namespace hwc_test
