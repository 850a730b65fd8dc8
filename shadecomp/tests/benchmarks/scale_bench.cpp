// Compile time against the number of names in one shader: global variables,
// macros and functions, each through the client entry (preprocessor, parser
// and every front-end action; the compile then stops at the missing code
// generator). Lookups by name are hashed, so the time per name stays flat:
// compare the per-item rates of the small and the large argument.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "kal_os.h"
#include "qx_glsl_entry.h"

namespace {

constexpr uint32_t kVertex = 1;

std::string Globals(int64_t count) {
    std::string s = "#version 300 es\n";
    for (int64_t i = 0; i < count; ++i)
        s += "float g" + std::to_string(i) + ";\n";
    return s + "void main() { gl_Position = vec4(g0); }\n";
}

std::string Defines(int64_t count) {
    std::string s = "#version 300 es\n";
    for (int64_t i = 0; i < count; ++i)
        s += "#define M" + std::to_string(i) + " " + std::to_string(i) + ".0\n";
    return s + "void main() { gl_Position = vec4(M0); }\n";
}

std::string Functions(int64_t count) {
    std::string s = "#version 300 es\n";
    for (int64_t i = 0; i < count; ++i)
        s += "float f" + std::to_string(i) + "(float x) { return x; }\n";
    return s + "void main() { gl_Position = vec4(f0(1.0)); }\n";
}

// Compiles `source` once per iteration; fails the run when the front end
// reports an error or a warning.
void Run(benchmark::State &state, const std::string &source) {
    if (qxInitializeCompiler(0, nullptr, nullptr) < 0) {
        state.SkipWithError("qxInitializeCompiler failed");
        return;
    }
    qxSetClientApiVersion(4);
    for (auto _ : state) {
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        qxCompileShader(kVertex, static_cast<uint32_t>(source.size()), source.c_str(), &shader,
                        &log);
        // No log at all: the whole compile went through.
        const bool clean = !log || (std::strstr(log, " : error : ") == nullptr &&
                                    std::strstr(log, "warning") == nullptr);
        qxoOS_Free(nullptr, log);
        qxSHADER_Destroy(shader);
        if (!clean) {
            state.SkipWithError("the front end reported an error");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    qxFinalizeCompiler();
}

void BM_GlobalVariables(benchmark::State &state) {
    Run(state, Globals(state.range(0)));
}
BENCHMARK(BM_GlobalVariables)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Defines(benchmark::State &state) {
    Run(state, Defines(state.range(0)));
}
BENCHMARK(BM_Defines)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Functions(benchmark::State &state) {
    Run(state, Functions(state.range(0)));
}
BENCHMARK(BM_Functions)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
