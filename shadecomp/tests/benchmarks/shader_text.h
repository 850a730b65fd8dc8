// Helpers of the benchmarks that read shader files.
#ifndef SHADECOMP_TESTS_BENCHMARKS_SHADER_TEXT_H
#define SHADECOMP_TESTS_BENCHMARKS_SHADER_TEXT_H

#include <string>

inline bool EndsWith(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Desktop GLSL unless the #version line says "es" or 100 (or is missing).
inline bool IsDesktop(const std::string &source) {
    size_t at = source.find("#version");
    if (at == std::string::npos)
        return false;
    std::string line = source.substr(at, source.find('\n', at) - at);
    return line.find("es") == std::string::npos && line.find(" 100") == std::string::npos;
}

#endif
