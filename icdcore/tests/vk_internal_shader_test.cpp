// The internal fragment shader is valid SPIR-V 1.0 by spirv-val, and
// spirv-dis reads back the module the device describes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "vk_internal_shader.h"

namespace {

// Writes the shader's words to a temporary file and gives it to the SPIR-V tools through run(),
// which merges stderr into the output and prefixes a non-zero exit status, so that a silent
// failure differs from empty output.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return "cannot run";
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    const int status = pclose(p);
    return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

TEST(InternalShader, IsValidSpirvOfTheDescribedShape) {
    EXPECT_EQ(sizeof __vkInternalFragmentShader, 180u);
    // Ids in a module stay below its bound, so %4 fits.
    EXPECT_EQ(__vkInternalFragmentShader[3], 6u) << "id bound";
    const std::string path = ::testing::TempDir() + "internal_shader.spv";
    {
        // The scope closes the file, so the tools read complete data.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char *>(__vkInternalFragmentShader),
                sizeof __vkInternalFragmentShader);
    }
    // A valid module makes the validator print nothing.
    EXPECT_EQ(run(std::string(SPIRV_VAL) + " --target-env spv1.0 " + path), "");
    // Raw ids keep the numbers, so %4 can be matched.
    const std::string dis = run(std::string(SPIRV_DIS) + " --raw-id " + path);
    for (const char *expected :
         {"OpCapability Shader", "OpExtInstImport \"GLSL.std.450\"",
          "OpMemoryModel Logical GLSL450", "OpEntryPoint Fragment %4 \"main\"",
          "OpExecutionMode %4 OriginUpperLeft", "OpSource GLSL 450", "OpReturn"})
        EXPECT_NE(dis.find(expected), std::string::npos) << expected << "\n" << dis;
    std::remove(path.c_str());
}

} // namespace
