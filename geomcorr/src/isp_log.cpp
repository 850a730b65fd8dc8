/*
 * Formats a printf-style message and sends it to the Android log if the level, read from the
 * environment on each call, reaches the message's threshold.
 */
#include "isp_log.h"

#include <android/log.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "DewarpHardware.h"

int isp_log_level() {
    const char *v = std::getenv("ISP_LOG_LEVEL");
    // Unset gives 2: errors (1) pass, info (4) does not. Non-numeric text gives 0, silencing
    // errors too.
    return v ? std::atoi(v) : 2;
}

namespace geomcorr {

namespace {

struct LevelStyle {
    int minLevel; // lowest ISP_LOG_LEVEL that writes this level
    const char *colour;
    const char *word;
};

// Indexed by IspLevel's value, so the rows must keep the enum's order.
const LevelStyle kStyles[] = {
    {1, "\x1b[1;30;31m", "ERROR  : "},
    {4, "\x1b[1;30;32m", "INFO   : "},
    {5, "\x1b[1;30;37m", "DEBUG  : "},
};

} // namespace

void ispLog(IspLevel level, const char *fmt, ...) {
    const LevelStyle &st = kStyles[static_cast<int>(level)];
    if (isp_log_level() < st.minLevel)
        return;
    // Longer messages are cut to 1023 characters.
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    __android_log_print(ANDROID_LOG_INFO, "BRQ_ISP", "%s%s%s\x1b[0m%s", st.colour, st.word, msg,
                        "\n");
}

} // namespace geomcorr
