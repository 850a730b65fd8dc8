// Compiles a shader with this library for the reference interpreter: the
// shader object is owned by the returned pointer, null (with the compile
// log in *log) when the compile fails. CompilerTest is the fixture of tests
// that compile: a fresh compiler under the ES client API for each case.
#ifndef SHADECOMP_TESTS_CODEGEN_COMPUTE_COMPILE_H
#define SHADECOMP_TESTS_CODEGEN_COMPUTE_COMPILE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "tsc.h"
#include "tsc_testctl.h"

namespace codegen_test {

using ShaderPtr = std::unique_ptr<qxSHADER, tscSTATUS (*)(qxSHADER *)>;

// kind: 2 fragment, 3 compute, 9 tessellation control, 10 tessellation
// evaluation, 11 geometry.
inline ShaderPtr CompileShader(uint32_t kind, const std::string &source, std::string *log) {
    qxSHADER *shader = nullptr;
    char *text = nullptr;
    const int32_t status =
        qxCompileShader(kind, (uint32_t)source.size(), source.c_str(), &shader, &text);
    *log = text ? text : "";
    qxoOS_Free(nullptr, text);
    ShaderPtr owner(shader, qxSHADER_Destroy);
    if (status != 0)
        owner.reset();
    return owner;
}

inline ShaderPtr CompileCompute(const std::string &source, std::string *log) {
    return CompileShader(3, source, log);
}

class CompilerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
        qxSetClientApiVersion(4);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

} // namespace codegen_test

#endif
