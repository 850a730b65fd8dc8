/* Fixture of the composer tests: every stand-in reset, the GPU's PE20
 * feature on, the EGL vendor stand-in selected, no external display, and a
 * host over the composer module linked into the test. */
#ifndef HWC_FIXTURE_H
#define HWC_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "composer_host.h"
#include "hwc_context.h"

namespace hwc_test {

class ComposerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    /* Opens the module linked into the test; asserts success. */
    void openComposer();
    hwcContext *context() const { return hwcContextOf(host.device()); }
    hwcDisplay *display(int i) const { return context()->displays[i]; }

    composer_host::Host host;
};

/* Every captured log message joined by line feeds. */
std::string logText();
/* True when some captured message contains text. */
bool logged(const std::string &text);

} // namespace hwc_test

extern "C" hw_module_t HMI;

#endif
