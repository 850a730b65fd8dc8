// Splits a compile log into its lines, for tests that pick the diagnostics
// they compare out of the log.
#ifndef SHADECOMP_TESTS_LOG_LINES_H
#define SHADECOMP_TESTS_LOG_LINES_H

#include <string>
#include <vector>

// The lines of `log`, each without its newline; no empty line after a final
// newline.
inline std::vector<std::string> LogLines(const std::string &log) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        lines.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

#endif
