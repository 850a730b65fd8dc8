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

/* The first group of debug instructions: OpSourceContinued, OpSource,
 * OpSourceExtension, OpString. */
inline bool isSourceDebug(uint32_t opcode) {
    return (opcode >= 2 && opcode <= 4) || opcode == 7;
}

/* w with one OpSourceExtension inserted after the source debug
 * instructions so that the module has exactly bytes bytes (its string is
 * 'x's and a terminator); spirv-val must still accept it. */
inline std::vector<uint32_t> padTo(std::vector<uint32_t> w, size_t bytes) {
    constexpr uint32_t kOpSourceExtension = 4;
    EXPECT_GE(bytes, w.size() * 4 + 8) << "padding needs two words at least";
    const size_t pad = bytes / 4 - w.size();
    size_t at = 5;
    for (size_t i = 5; i < w.size(); i += w[i] >> 16)
        if (isSourceDebug(w[i] & 0xFFFFu))
            at = i + (w[i] >> 16);
    std::vector<uint32_t> inst(pad, 0x78787878u);
    inst[0] = static_cast<uint32_t>(pad) << 16 | kOpSourceExtension;
    inst[pad - 1] = 0; // terminator (and zero fill)
    w.insert(w.begin() + static_cast<std::ptrdiff_t>(at), inst.begin(), inst.end());
    const std::string path = ::testing::TempDir() + "pad" + std::to_string(getpid()) + ".spv";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(w.data()),
               static_cast<std::streamsize>(w.size() * 4));
    EXPECT_EQ(std::system(("spirv-val " + path).c_str()), 0) << "spirv-val must accept the padding";
    std::remove(path.c_str());
    return w;
}

} // namespace icdtest

#endif
