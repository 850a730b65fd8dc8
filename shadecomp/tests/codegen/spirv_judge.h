// The independent judge's side of the value tests: SPIR-V from
// glslangValidator for lavapipe, and the distance of two floats in units in
// the last place.
#ifndef SHADECOMP_TESTS_CODEGEN_SPIRV_JUDGE_H
#define SHADECOMP_TESTS_CODEGEN_SPIRV_JUDGE_H

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emitter_fixture.h"
#include "glslang_tool.h"

namespace codegen_test {

// SPIR-V of a compute shader from glslangValidator; empty on failure, with
// the tool's output in *log.
inline std::vector<uint32_t> CompileSpirv(const std::string &source, std::string *log) {
    char dir[] = "/tmp/shadecomp_spirv_XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string spv = std::string(dir) + "/s.spv";
    const int status =
        RunGlslang("-V --target-env vulkan1.0 -o '" + spv + "'", source, "comp", log);
    std::vector<uint32_t> words;
    std::ifstream file(spv, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (status == 0 && bytes.size() % 4 == 0) {
        words.resize(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    unlink(spv.c_str());
    rmdir(dir);
    return words;
}

// Distance in units in the last place between two finite floats.
inline uint32_t Ulps(float x, float y) {
    auto ordered = [](float v) {
        const int32_t bits = (int32_t)W(v);
        return bits < 0 ? (int64_t)INT32_MIN - bits : (int64_t)bits;
    };
    const int64_t d = ordered(x) - ordered(y);
    return (uint32_t)(d < 0 ? -d : d);
}

} // namespace codegen_test

#endif
