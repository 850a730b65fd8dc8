// SPIR-V of a shader (compute unless a stage is named) from glslangValidator,
// for the lavapipe runs.
#ifndef SHADECOMP_TESTS_CODEGEN_COMPUTE_SPIRV_H
#define SHADECOMP_TESTS_CODEGEN_COMPUTE_SPIRV_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "glslang_tool.h"

// The module's words; empty on failure, with the tool's output in *log.
// stage is the file suffix glslangValidator takes the stage from.
inline std::vector<uint32_t> CompileSpirv(const std::string &source, std::string *log,
                                          const std::string &stage = "comp") {
    char dir[] = "/tmp/shadecomp_spirv_XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string spv = std::string(dir) + "/s.spv";
    const int status = RunGlslang("-V --target-env vulkan1.0 -o '" + spv + "'", source, stage, log);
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

#endif
