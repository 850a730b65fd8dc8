// Small readers of the compiler's reflection text ("NAME: offset N, ...",
// ", arrayStride N"), shared by the tests that check layouts against it.
#pragma once

#include <cstddef>
#include <string>

namespace reflection_text {

// The digits at text[at..] (at least one), their end in *end.
inline bool ReadDigits(const std::string &text, size_t at, std::string *digits, size_t *end) {
    size_t e = at;
    while (e < text.size() && text[e] >= '0' && text[e] <= '9')
        ++e;
    if (e == at)
        return false;
    *digits = text.substr(at, e - at);
    *end = e;
    return true;
}

// The number of the first ", arrayStride N" in a line.
inline bool ArrayStride(const std::string &line, std::string *stride) {
    const std::string key = ", arrayStride ";
    size_t end;
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1))
        if (ReadDigits(line, at + key.size(), stride, &end))
            return true;
    return false;
}

} // namespace reflection_text
