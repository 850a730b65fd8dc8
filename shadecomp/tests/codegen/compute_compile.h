// Compiles a compute shader with this library for the reference
// interpreter: the shader object is owned by the returned pointer, null
// (with the compile log in *log) when the compile fails.
#ifndef SHADECOMP_TESTS_CODEGEN_COMPUTE_COMPILE_H
#define SHADECOMP_TESTS_CODEGEN_COMPUTE_COMPILE_H

#include <memory>
#include <string>

#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "tsc.h"

namespace codegen_test {

using ShaderPtr = std::unique_ptr<qxSHADER, tscSTATUS (*)(qxSHADER *)>;

inline ShaderPtr CompileCompute(const std::string &source, std::string *log) {
    qxSHADER *shader = nullptr;
    char *text = nullptr;
    const int32_t status =
        qxCompileShader(3, (uint32_t)source.size(), source.c_str(), &shader, &text);
    *log = text ? text : "";
    qxoOS_Free(nullptr, text);
    ShaderPtr owner(shader, qxSHADER_Destroy);
    if (status != 0)
        owner.reset();
    return owner;
}

} // namespace codegen_test

#endif
