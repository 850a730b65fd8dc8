// SPIR-V of a GLSL source for tests: compiled by glslangValidator and
// accepted by spirv-val; a missing tool fails the calling test.
#ifndef GLSL_SPIRV_H
#define GLSL_SPIRV_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace icdtest {

/* stage is glslangValidator's file suffix (vert, frag, comp...). */
inline std::vector<uint32_t> glslToSpirv(const char *source, const char *stage) {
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

} // namespace icdtest

#endif
