// The shipped shared library seen the way its callers load it: the client
// interface is exported, the internals are hidden.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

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
