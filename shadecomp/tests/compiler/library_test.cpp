// The shipped shared library seen the way its callers load it: the client
// interface is exported, the internals are hidden.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "kal_os.h"
#include "kal_testctl.h"
#include "tsc_testctl.h"
#include "tsc.h"

namespace {

using InitializeFn = int32_t (*)(uint32_t, const qxHW_CAPS *, const qxGLSL_CAPS *);
using CompileFn = int32_t (*)(uint32_t, uint32_t, const char *, qxSHADER **, char **);
using FinalizeFn = int32_t (*)();

class SharedLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_ = dlopen(SHADECOMP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_)
            dlclose(handle_);
    }
    void *handle_ = nullptr;
};

TEST_F(SharedLibrary, ExportsTheClientInterfaceOnly) {
    const char *exported[] = {"qxInitializeCompiler",  "qxInitializeCompilerCaps",
                              "qxSetClientApiVersion", "qxCompileShader",
                              "qxFinalizeCompiler",    "qxmShaderName",
                              "_GLESV2SC_VERSION"};
    for (const char *name : exported)
        EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    const char *hidden[] = {"sloCOMPILER_Allocate", "sloCOMPILER_Construct_General", "slMalloc",
                            "qxGetCompiler"};
    for (const char *name : hidden)
        EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
}

// The names `nm -D --defined-only` lists for the library, without the
// version nodes; empty when nm cannot run.
std::set<std::string> DynamicDefinitions(const char *library) {
    std::set<std::string> names;
    std::string command = std::string("nm -D --defined-only '") + library + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (!(fields >> address >> kind >> name) || kind == "A")
            continue;
        names.insert(name.substr(0, name.find('@')));
    }
    pclose(pipe);
    return names;
}

// The names under `global:` of a linker version script.
std::set<std::string> VersionScriptGlobals(const char *path) {
    std::ifstream in(path);
    std::set<std::string> names;
    std::string word;
    bool global = false;
    while (in >> word) {
        if (word == "global:")
            global = true;
        else if (word == "local:")
            global = false;
        else if (global && word.back() == ';')
            names.insert(word.substr(0, word.size() - 1));
    }
    return names;
}

// The dynamic symbol table is exactly the client interface: every name the
// library defines is in the version script, and the list stays what callers
// link against. qxEvaluateCRC32ForShaderString is named by the script but
// compiled hidden, so it is not exported.
TEST_F(SharedLibrary, DynamicSymbolsMatchTheVersionScript) {
    const std::set<std::string> expected = {"qxInitializeCompiler",  "qxInitializeCompilerCaps",
                                            "qxSetClientApiVersion", "qxCompileShader",
                                            "qxFinalizeCompiler",    "qxmShaderName",
                                            "_GLESV2SC_VERSION"};
    std::set<std::string> exported = DynamicDefinitions(SHADECOMP_LIBRARY_PATH);
    ASSERT_FALSE(exported.empty()) << "nm -D listed nothing";
    EXPECT_EQ(exported, expected);
    std::set<std::string> script = VersionScriptGlobals(SHADECOMP_VERSION_SCRIPT);
    ASSERT_FALSE(script.empty()) << SHADECOMP_VERSION_SCRIPT;
    for (const std::string &name : exported)
        EXPECT_EQ(script.count(name), 1u) << name << " is exported but not in the version script";
}

TEST_F(SharedLibrary, LoadsAPrecompiledBinaryAndReportsCompileErrors) {
    kal_testctl_reset();
    tsc_testctl_reset();
    auto initialize = reinterpret_cast<InitializeFn>(dlsym(handle_, "qxInitializeCompiler"));
    auto compile = reinterpret_cast<CompileFn>(dlsym(handle_, "qxCompileShader"));
    auto finalize = reinterpret_cast<FinalizeFn>(dlsym(handle_, "qxFinalizeCompiler"));
    ASSERT_TRUE(initialize && compile && finalize);
    int64_t blocks = kal_testctl_live_blocks();
    ASSERT_EQ(initialize(0, nullptr, nullptr), 0);
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    ASSERT_EQ(compile(5, 4, "abcd", &shader, &log), 0);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->binarySize, 4u);
    qxSHADER_Destroy(shader);
    shader = nullptr;
    EXPECT_EQ(compile(2, 14, "void main(){}\n", &shader, &log), -2001);
    EXPECT_EQ(shader, nullptr);
    ASSERT_NE(log, nullptr);
    qxoOS_Free(nullptr, log);
    EXPECT_EQ(finalize(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), blocks);
}

} // namespace
