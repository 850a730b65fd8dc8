// Whole shaders with calls and constructors through the shipped library, the
// way a driver compiles them (dlopen, qxCompileShader), with glslangValidator
// judging the same sources: the front end accepts what glslang accepts and
// reports the expected message for what it rejects.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kal_os.h"
#include "tsc.h"
#include "../glslang_tool.h"
#include "../log_lines.h"

namespace {

using InitializeFn = int32_t (*)(uint32_t, const qxHW_CAPS *, const qxGLSL_CAPS *);
using CompileFn = int32_t (*)(uint32_t, uint32_t, const char *, qxSHADER **, char **);
using FinalizeFn = int32_t (*)();
using ApiFn = int32_t (*)(uint32_t);

// One source is judged twice. `kind` goes to the library and `stage` to glslangValidator, so the
// two must name the same stage. `error` drives both expectations: the exact error line wanted from
// the front end, and whether glslangValidator has to accept the source.
struct ShaderCase {
    uint32_t kind;     // 1 vertex, 2 fragment, 9 tessellation control
    const char *stage; // glslangValidator's stage name
    const char *source;
    const char *error; // "" when the front end accepts it
};

const ShaderCase kShaders[] = {
    {1, "vert",
     "attribute vec4 a;\nuniform mat4 m;\n"
     "float twice(float x) { return 2.0 * x; }\n"
     "void main() {\n"
     "  vec4 v = vec4(1.0, 2.0, 3.0, 4.0);\n"
     "  gl_Position = m * a + v * max(twice(1.0), 2.0) + vec4(mat2(1.0)[0], vec2(ivec2(1, 2)));\n"
     "}\n",
     ""},
    {2, "frag",
     "#version 300 es\nprecision mediump float;\nout vec4 c;\n"
     "float f(float x, out float y) { y = x; return x * 2.0; }\n"
     "void main() { float y; c = vec4(f(1.0, y), y, clamp(y, 0.0, 1.0), 1.0); }\n",
     ""},
    {2, "frag",
     "#version 300 es\nprecision mediump float;\nout vec4 c;\n"
     "float f(float x, out float y) { y = x; return x * 2.0; }\n"
     "void main() { c = vec4(f(1.0, 2.0)); }\n",
     "(5:0) : error : require a l-value expression"},
    {2, "frag", "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0, 2.0); }\n",
     "(2:0) : error : require more expressions"},
    {2, "frag",
     "precision mediump float;\nvoid main() { gl_FragColor = vec4(vec3(1.0), 1.0, 2.0); }\n",
     "(2:0) : error : too many expressions in the constructor"},
    {2, "frag",
     "precision mediump float;\nuniform sampler2D s;\n"
     "void main() { gl_FragColor = texture2DLod(s, vec2(0.5), 0.0); }\n",
     "(3:0) : error : function: 'texture2DLod' does not have a corresponding declaration"},
    {2, "frag",
     "precision mediump float;\nfloat g();\nvoid main() { gl_FragColor = vec4(g(1.0)); }\n",
     "(3:0) : error : function: 'g' does not have a corresponding declaration"},
    {9, "tesc",
     "#version 320 es\nlayout(vertices = 3) out;\n"
     "void main() { if (gl_InvocationID == 0) { gl_TessLevelOuter[0] = 1.0; return; }\n  "
     "barrier(); }\n",
     "(4:0) : error : in tessellation control shaders, barrier cannot be put after return."},
    {9, "tesc",
     "#version 320 es\nlayout(vertices = 3) out;\n"
     "void main() { gl_TessLevelOuter[0] = 1.0;\n  barrier(); }\n",
     ""},
};

// The compile log's error lines other than the missing code generator.
std::string FrontEndErrors(const char *log) {
    std::string out;
    // A null log counts as an empty one. Asking for "error : " drops warnings, and each line kept
    // ends in a newline, which the comparison in the test relies on.
    for (const std::string &line : LogLines(log ? log : ""))
        if (line.find("error : ") != std::string::npos &&
            line.find("code generation is not built") == std::string::npos)
            out += line + "\n";
    return out;
}

TEST(CallLibrary, WholeShadersAgreeWithGlslang) {
    ASSERT_TRUE(GlslangValidatorFound());
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a compile, and
    // RTLD_LOCAL keeps the library's symbols from resolving references of libraries loaded later.
    void *handle = dlopen(SHADECOMP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto initialize = reinterpret_cast<InitializeFn>(dlsym(handle, "qxInitializeCompiler"));
    auto compile = reinterpret_cast<CompileFn>(dlsym(handle, "qxCompileShader"));
    auto finalize = reinterpret_cast<FinalizeFn>(dlsym(handle, "qxFinalizeCompiler"));
    auto api = reinterpret_cast<ApiFn>(dlsym(handle, "qxSetClientApiVersion"));
    ASSERT_TRUE(initialize && compile && finalize && api);
    ASSERT_EQ(initialize(0, nullptr, nullptr), 0);
    // 4 is the value that call_test.cpp names `kApiES3`. It is set once, after initialization, and
    // holds for the whole table.
    api(4);
    for (const ShaderCase &c : kShaders) {
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        std::string source = c.source;
        // The returned status is not looked at, because a source the front end accepts may still
        // log the missing code generator. The verdict comes from the filtered log instead.
        compile(c.kind, static_cast<uint32_t>(source.size()), source.c_str(), &shader, &log);
        std::string errors = FrontEndErrors(log);
        if (*c.error == '\0') {
            EXPECT_EQ(errors, "") << c.source;
        } else {
            // Full equality also fails on a second error line, so a rejected shader has to report
            // its one message and nothing more.
            EXPECT_EQ(errors, std::string(c.error) + "\n") << c.source;
        }
        std::string verdict;
        int glslang = RunGlslang("", c.source, c.stage, &verdict);
        // A negative result means the tool could not be run. Without this stop it would read as a
        // rejection and agree with the cases that expect an error.
        ASSERT_GE(glslang, 0) << "glslangValidator did not run";
        EXPECT_EQ(glslang == 0, *c.error == '\0') << "glslangValidator disagrees on\n"
                                                  << c.source << verdict;
        // Both outputs are released after each case, and either may still be null.
        if (shader)
            qxSHADER_Destroy(shader);
        if (log)
            qxoOS_Free(nullptr, log);
    }
    // Finalize runs while the library is still loaded, since the pointer from dlsym is dead after
    // dlclose.
    EXPECT_EQ(finalize(), 0);
    dlclose(handle);
}

} // namespace
