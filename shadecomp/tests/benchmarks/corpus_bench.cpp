// The corpus of accepted test shaders compiled in one process by this front
// end (client entry; the compile stops at the missing code generator) and by
// glslang's library (TShader::parse, the same front-end work), side by side
// in one binary with warm caches: both families (ES under the ES client API,
// desktop under the desktop API) and only the shaders both compilers accept.
#include <benchmark/benchmark.h>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "shader_text.h"

namespace {

struct Shader {
    std::string source;
    uint32_t kind;
    EShLanguage stage;
};

// Families() fills this by position, so the order of the fields must match its initialiser.
struct Family {
    std::vector<Shader> shaders;
    uint32_t api;
    int defaultVersion;
};

// The verdict comes from the log text, not from the status, because the compile cannot finish
// without a code generator. A null log counts as a rejection. Both the log and the shader object
// are released here.
bool OursAccepts(const Shader &s) {
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    qxCompileShader(s.kind, static_cast<uint32_t>(s.source.size()), s.source.c_str(), &shader,
                    &log);
    bool accepted = log && std::strstr(log, " : error : ") == nullptr;
    qxoOS_Free(nullptr, log);
    qxSHADER_Destroy(shader);
    return accepted;
}

// The default version applies to a source without a #version line. setStrings keeps the pointer
// instead of copying the text, so the source must outlive the parse.
bool GlslangAccepts(const Shader &s, int defaultVersion) {
    glslang::TShader shader(s.stage);
    const char *text = s.source.c_str();
    shader.setStrings(&text, 1);
    return shader.parse(GetDefaultResources(), defaultVersion, false, EShMsgDefault);
}

// The corpus split by family, each shader accepted by both compilers.
const std::vector<Family> &Families() {
    // A static local runs the lambda once, on the first call, and both benchmarks then share the
    // same lists.
    static std::vector<Family> families = [] {
        static const std::map<std::string, std::pair<uint32_t, EShLanguage>> stages = {
            {".vert", {1, EShLangVertex}},          {".frag", {2, EShLangFragment}},
            {".comp", {3, EShLangCompute}},         {".tesc", {9, EShLangTessControl}},
            {".tese", {10, EShLangTessEvaluation}}, {".geom", {11, EShLangGeometry}}};
        // BM_Glslang has no initialisation of its own and depends on this call, made when it
        // fetches the families.
        glslang::InitializeProcess();
        std::vector<std::string> paths;
        CollectAccepted(SHADECOMP_CORPUS_DIR, &paths);
        // The index is the benchmark argument: 0 is ES with API 4 and default version 100, 1 is
        // desktop with API 7 and default version 110.
        std::vector<Family> out = {{{}, 4, 100}, {{}, 7, 110}};
        for (int desktop = 0; desktop < 2; ++desktop) {
            Family &family = out[desktop];
            qxInitializeCompiler(0, nullptr, nullptr);
            qxSetClientApiVersion(family.api);
            for (const std::string &path : paths) {
                std::ifstream in(path, std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                Shader s{text.str(), 0, EShLangVertex};
                for (const auto &entry : stages) {
                    if (EndsWith(path, entry.first)) {
                        s.kind = entry.second.first;
                        s.stage = entry.second.second;
                    }
                }
                // The kind stays 0 when no suffix matched, so such files are skipped. A source
                // without #version counts as ES, because IsDesktop returns false for it.
                if (s.kind == 0 || IsDesktop(s.source) != (desktop != 0))
                    continue;
                // glslang parses only what this front end accepted, since the second test is
                // skipped after a rejection.
                if (OursAccepts(s) && GlslangAccepts(s, family.defaultVersion))
                    family.shaders.push_back(s);
            }
            qxFinalizeCompiler();
        }
        return out;
    }();
    return families;
}

void BM_Ours(benchmark::State &state) {
    // This must come before the initialisation below: the first call to Families() initialises and
    // finalises the compiler itself, which would undo a set-up made earlier.
    const Family &family = Families()[static_cast<size_t>(state.range(0))];
    qxInitializeCompiler(0, nullptr, nullptr);
    qxSetClientApiVersion(family.api);
    for (const Shader &s : family.shaders) // warm: the cached compilers exist
        OursAccepts(s);
    for (auto _ : state) {
        for (const Shader &s : family.shaders) {
            // The compile is written out instead of calling OursAccepts, which keeps the search
            // through the log out of the measured time.
            qxSHADER *shader = nullptr;
            char *log = nullptr;
            qxCompileShader(s.kind, static_cast<uint32_t>(s.source.size()), s.source.c_str(),
                            &shader, &log);
            qxoOS_Free(nullptr, log);
            qxSHADER_Destroy(shader);
        }
    }
    qxFinalizeCompiler();
    // One iteration compiles the whole family, so the item count is iterations times shaders and
    // the rate reads as shaders per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(family.shaders.size()));
    state.counters["shaders"] = static_cast<double>(family.shaders.size());
}
BENCHMARK(BM_Ours)->ArgName("desktop")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Glslang(benchmark::State &state) {
    const Family &family = Families()[static_cast<size_t>(state.range(0))];
    for (const Shader &s : family.shaders) // warm: the built-in symbol tables exist
        GlslangAccepts(s, family.defaultVersion);
    for (auto _ : state) {
        for (const Shader &s : family.shaders)
            benchmark::DoNotOptimize(GlslangAccepts(s, family.defaultVersion));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(family.shaders.size()));
    // BM_Ours reports the same counter from the same list, so equal values for one argument show
    // that both timed the same number of shaders.
    state.counters["shaders"] = static_cast<double>(family.shaders.size());
}
BENCHMARK(BM_Glslang)->ArgName("desktop")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
