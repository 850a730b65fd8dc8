// Names of value-parameterised test cases. Without a name generator and a
// PrintTo, GoogleTest names a case after the bytes of its parameter
// (pointers included), and the test names change from run to run.
#ifndef SHADECOMP_TESTS_PARAM_NAMES_H
#define SHADECOMP_TESTS_PARAM_NAMES_H

#include <cctype>
#include <cstddef>
#include <string>

// A test-name part made of `text` (every character that is not a letter or
// a digit becomes '_', runs of them one '_') and the case's index, which
// keeps two cases with similar texts apart.
inline std::string CaseName(const std::string &text, size_t index) {
    std::string name;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    if (name.size() > 48)
        name.resize(48);
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return (name.empty() ? std::string("case") : name) + "_" + std::to_string(index);
}

#endif
