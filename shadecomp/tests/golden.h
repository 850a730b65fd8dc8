// Golden files of the compiler's tests: one update switch for all of them.
// With SHADECOMP_UPDATE_GOLDEN=1 in the environment, ExpectGolden writes the
// text into the file instead of comparing; otherwise a missing or different
// file fails the test.
#ifndef SHADECOMP_TESTS_GOLDEN_H
#define SHADECOMP_TESTS_GOLDEN_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// True when SHADECOMP_UPDATE_GOLDEN is "1".
inline bool UpdateGoldenFiles() {
    const char *update = std::getenv("SHADECOMP_UPDATE_GOLDEN");
    return update != nullptr && std::string(update) == "1";
}

// Compares text with the file dir/name, or rewrites the file under the switch.
inline void ExpectGoldenFile(const std::string &dir, const std::string &name,
                             const std::string &text) {
    const std::string path = dir + "/" + name;
    if (UpdateGoldenFiles()) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        ASSERT_TRUE(out.good()) << "cannot write golden " << path;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing golden " << path << " (SHADECOMP_UPDATE_GOLDEN=1 writes it)";
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(text, saved.str()) << "differs from " << path;
}

// Replaces every "0x<hex digits>" by "0xADDR", so dumps that print object
// addresses compare equal from run to run.
inline std::string MaskAddresses(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '0' && i + 1 < s.size() && s[i + 1] == 'x') {
            out += "0xADDR";
            i += 2;
            while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])))
                ++i;
            --i;
        } else {
            out += s[i];
        }
    }
    return out;
}

#endif
