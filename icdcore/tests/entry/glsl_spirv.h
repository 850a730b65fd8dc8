// SPIR-V for the loader tests, made from GLSL by glslangValidator and
// judged by spirv-val.
#ifndef GLSL_SPIRV_H
#define GLSL_SPIRV_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace loadertest {

/* SPIR-V of a GLSL source by glslangValidator, judged by spirv-val; a
 * missing tool fails the test. */
inline std::vector<uint32_t> spirv(const char *source, const char *stage) {
    const std::string base = ::testing::TempDir() + "glsl" + std::to_string(getpid()) + stage;
    std::ofstream(base + "." + stage) << source;
    EXPECT_EQ(std::system(
                  ("glslangValidator -V -o " + base + ".spv " + base + "." + stage + " > /dev/null")
                      .c_str()),
              0)
        << "glslangValidator must be installed";
    EXPECT_EQ(std::system(("spirv-val " + base + ".spv").c_str()), 0)
        << "spirv-val must be installed and accept the module";
    std::ifstream in(base + ".spv", std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    std::remove((base + ".spv").c_str());
    std::remove((base + "." + stage).c_str());
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

} // namespace loadertest

#endif
