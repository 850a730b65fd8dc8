// glslangValidator (package glslang-tools, installed by scripts/deps.sh) as
// the independent judge of the compiler's tests. A test that needs the judge
// fails when it is missing: a comparison that cannot run proves nothing.
#ifndef SHADECOMP_TESTS_GLSLANG_TOOL_H
#define SHADECOMP_TESTS_GLSLANG_TOOL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The program to run: $GLSLANG_VALIDATOR when set (the build passes the one
// it found), else glslangValidator from PATH.
inline std::string GlslangValidatorPath() {
    const char *tool = std::getenv("GLSLANG_VALIDATOR");
    return tool && *tool ? tool : "glslangValidator";
}

// Success when the judge runs; use as ASSERT_TRUE(GlslangValidatorFound()).
// The tool is started once per process (the cases of a program run several
// to a process, and the answer does not change while they run).
inline ::testing::AssertionResult GlslangValidatorFound() {
    static const bool runs =
        std::system(("'" + GlslangValidatorPath() + "' --version >/dev/null 2>&1").c_str()) == 0;
    if (runs)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << GlslangValidatorPath()
           << " does not run (package glslang-tools, installed by scripts/deps.sh): "
              "the comparison with glslang cannot be judged";
}

// Runs glslangValidator with `options` on `source`, written to a temporary
// file with the stage extension `stage` ("vert", "frag", ...). Returns the
// exit status (-1 when the tool could not be started) and puts its standard
// output and error into *output when given.
inline int RunGlslang(const std::string &options, const std::string &source,
                      const std::string &stage, std::string *output = nullptr) {
    char dir[] = "/tmp/shadecomp_glslang_XXXXXX";
    if (!mkdtemp(dir))
        return -1;
    std::string path = std::string(dir) + "/s." + stage;
    std::ofstream(path, std::ios::binary) << source;
    std::string command = "'" + GlslangValidatorPath() + "' " + options + " '" + path + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    size_t n;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    int status = pipe ? pclose(pipe) : -1;
    unlink(path.c_str());
    rmdir(dir);
    if (output)
        *output = text;
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return -1;
    return WEXITSTATUS(status);
}

#endif
