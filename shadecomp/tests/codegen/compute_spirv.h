// SPIR-V of a shader (compute unless a stage is named) from glslang, for the
// lavapipe runs, and glslang's plain front-end check of a shader.
//
// Both run glslang's library (package glslang-dev) in the test's own
// process, with exactly the settings of the glslangValidator command lines
// they stand for: the tool builds glslang's built-in symbol tables anew in
// every process it starts (about half a second), the library once per
// process, which makes a test that judges hundreds of programs several
// times cheaper.
#ifndef SHADECOMP_TESTS_CODEGEN_COMPUTE_SPIRV_H
#define SHADECOMP_TESTS_CODEGEN_COMPUTE_SPIRV_H

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "glslang_tool.h"

namespace glslang_judge {

// The stage of a glslangValidator file suffix ("vert", "frag", "comp", ...);
// false for a suffix the tool would not take either.
inline bool StageOf(const std::string &suffix, EShLanguage *stage) {
    static const struct {
        const char *suffix;
        EShLanguage stage;
    } kStages[] = {{"vert", EShLangVertex},         {"tesc", EShLangTessControl},
                   {"tese", EShLangTessEvaluation}, {"geom", EShLangGeometry},
                   {"frag", EShLangFragment},       {"comp", EShLangCompute}};
    for (const auto &s : kStages)
        if (suffix == s.suffix) {
            *stage = s.stage;
            return true;
        }
    return false;
}

inline void InitializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

// Parses and links one shader of stage `suffix` as glslangValidator does for
// one file: for Vulkan with `-V --target-env vulkan1.0` (the SPIR-V in
// *spirv), else with no option (front end and link only). False with
// glslang's messages in *log when the shader is rejected. With reflection,
// the linked program's reflection of every block variable, as
// `-q --reflect-all-block-variables` prints it.
inline bool Compile(const std::string &source, const std::string &suffix, bool vulkan,
                    std::vector<uint32_t> *spirv, std::string *log,
                    std::string *reflection = nullptr) {
    EShLanguage stage;
    if (!StageOf(suffix, &stage)) {
        *log = "no glslang stage for the suffix \"" + suffix + "\"";
        return false;
    }
    InitializeOnce();
    glslang::TShader shader(stage);
    const char *text = source.c_str();
    const std::string fileName = "s." + suffix;
    const char *name = fileName.c_str();
    const int length = (int)source.size();
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    EShMessages messages = EShMsgDefault;
    if (vulkan) {
        shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        messages = (EShMessages)(EShMsgSpvRules | EShMsgVulkanRules);
    }
    // glslangValidator's default version for a shader without #version.
    const int defaultVersion = 100;
    if (!shader.parse(GetDefaultResources(), defaultVersion, false, messages)) {
        *log = std::string(shader.getInfoLog()) + shader.getInfoDebugLog();
        return false;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        *log = std::string(program.getInfoLog()) + program.getInfoDebugLog();
        return false;
    }
    *log = std::string(shader.getInfoLog()) + program.getInfoLog();
    if (reflection) {
        if (!program.buildReflection(EShReflectionDefault | EShReflectionAllBlockVariables)) {
            *log += "glslang built no reflection";
            return false;
        }
        // glslang prints the reflection on standard output.
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        program.dumpReflection();
        std::fflush(stdout);
        *reflection = ::testing::internal::GetCapturedStdout();
    }
    if (vulkan) {
        spv::SpvBuildLogger logger;
        glslang::SpvOptions options;
        glslang::GlslangToSpv(*program.getIntermediate(stage), *spirv, &logger, &options);
        *log += logger.getAllMessages();
        if (spirv->empty()) {
            *log += "glslang made no SPIR-V";
            return false;
        }
    }
    return true;
}

} // namespace glslang_judge

// The module's words; empty on failure, with glslang's messages in *log.
// stage is the file suffix glslangValidator takes the stage from. The same
// module as `glslangValidator -V --target-env vulkan1.0 -o s.spv s.<stage>`.
inline std::vector<uint32_t> CompileSpirv(const std::string &source, std::string *log,
                                          const std::string &stage = "comp") {
    std::vector<uint32_t> words;
    if (!glslang_judge::Compile(source, stage, true, &words, log))
        words.clear();
    return words;
}

// glslang's front end and link on source of the stage with suffix `stage`:
// 0 when accepted, else non-zero with its messages in *log. It links the
// one shader as a program, as `glslangValidator -l s.<stage>` does, and so
// also refuses what only a link refuses (a tessellation or geometry shader
// without its stage layout), which the plain tool lets pass: a check that
// a shader is refused takes the plain tool's verdict (ParseGlslang).
inline int JudgeGlslang(const std::string &source, const std::string &stage, std::string *log) {
    std::vector<uint32_t> unused;
    return glslang_judge::Compile(source, stage, false, &unused, log) ? 0 : 2;
}

// glslang's front end alone on source of the stage with suffix `stage`: 0
// when accepted, else non-zero with its messages in *log. The plain
// `glslangValidator s.<stage>` (no -l) does the same: it compiles each file
// on its own and links nothing.
inline int ParseGlslang(const std::string &source, const std::string &stage, std::string *log) {
    EShLanguage language;
    if (!glslang_judge::StageOf(stage, &language)) {
        *log = "no glslang stage for the suffix \"" + stage + "\"";
        return 2;
    }
    glslang_judge::InitializeOnce();
    glslang::TShader shader(language);
    const char *text = source.c_str();
    const std::string fileName = "s." + stage;
    const char *name = fileName.c_str();
    const int length = (int)source.size();
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    // glslangValidator's default version for a shader without #version.
    const int defaultVersion = 100;
    const bool accepted = shader.parse(GetDefaultResources(), defaultVersion, false, EShMsgDefault);
    *log = std::string(shader.getInfoLog()) + shader.getInfoDebugLog();
    return accepted ? 0 : 2;
}

// glslang's reflection of source of the stage with suffix `stage`, as
// `glslangValidator -l -q --reflect-all-block-variables s.<stage>` prints
// it, in *out: 0 when the shader is accepted, else non-zero with glslang's
// messages in *out.
inline int ReflectGlslang(const std::string &source, const std::string &stage, std::string *out) {
    std::vector<uint32_t> unused;
    std::string log;
    if (!glslang_judge::Compile(source, stage, false, &unused, &log, out)) {
        *out = log;
        return 2;
    }
    return 0;
}

#endif
