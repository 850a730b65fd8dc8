// Whole compiles (front end and code generation) of the mid-sized shaders in
// the corpus folder "whole", one benchmark per shader and compiler in one
// binary: this library's qxCompileShader, and glslang's library parsing,
// linking and generating SPIR-V (glslang::GlslangToSpv) for the same text.
// Every shader must compile fully under both, else the program fails.
//
// Besides the time, each benchmark reports "peak_heap": the heap high-water
// of one warm compile above the heap in use when it starts, counted by the
// malloc family below (every allocation of the process goes through it,
// whatever library makes it). A table of both times, their ratio and both
// peaks closes the run. "--cold" compiles every shader once in a fresh
// process per compiler and prints the high-water including the one-time
// set-up (cached compilers, built-in symbol tables).
//
// Repetitions of the benchmarks run interleaved in random order by default
// (--benchmark_enable_random_interleaving=false turns it off), so that a load
// that changes during the run weighs on both compilers alike: on a shared
// machine take the medians of --benchmark_repetitions=7 or more.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "shader_text.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gPeak{0};

void *Counted(void *p) {
    if (p && gCounting.load(std::memory_order_relaxed)) {
        int64_t now = gInUse.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
        int64_t peak = gPeak.load();
        while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void Uncount(void *p) {
    if (p && gCounting.load(std::memory_order_relaxed))
        gInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

} // namespace

// The process's malloc family: glibc's allocator with the bytes in use and
// their high-water counted while gCounting is set. Blocks freed while
// counting that were allocated before it make the in-use figure go below
// its start; peaks are read relative to the start, so that only lowers them.
extern "C" {
void *malloc(size_t size) {
    return Counted(__libc_malloc(size));
}
void *calloc(size_t count, size_t size) {
    return Counted(__libc_calloc(count, size));
}
void *realloc(void *p, size_t size) {
    Uncount(p);
    return Counted(__libc_realloc(p, size));
}
void free(void *p) {
    Uncount(p);
    __libc_free(p);
}
void *memalign(size_t alignment, size_t size) {
    return Counted(__libc_memalign(alignment, size));
}
void *aligned_alloc(size_t alignment, size_t size) {
    return Counted(__libc_memalign(alignment, size));
}
int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = Counted(__libc_memalign(alignment, size));
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

struct Shader {
    std::string name;
    std::string source;
    uint32_t kind;
    uint32_t api;
    EShLanguage stage;
};

// The client API of the shader's family: desktop GL or ES.
uint32_t ApiOf(const std::string &source) {
    return IsDesktop(source) ? 7 : 4;
}

std::vector<Shader> LoadShaders() {
    static const std::map<std::string, std::pair<uint32_t, EShLanguage>> stages = {
        {".vert", {1, EShLangVertex}},
        {".frag", {2, EShLangFragment}},
        {".comp", {3, EShLangCompute}}};
    std::vector<Shader> out;
    DIR *d = opendir(SHADECOMP_WHOLE_DIR);
    if (!d) {
        std::fprintf(stderr, "cannot open %s\n", SHADECOMP_WHOLE_DIR);
        std::exit(1);
    }
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        for (const auto &entry : stages) {
            if (name.rfind("ok-", 0) != 0 || !EndsWith(name, entry.first))
                continue;
            std::ifstream in(std::string(SHADECOMP_WHOLE_DIR) + "/" + name, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            out.push_back({name.substr(3), text.str(), entry.second.first, 0, entry.second.second});
            out.back().api = ApiOf(out.back().source);
        }
    }
    closedir(d);
    std::sort(out.begin(), out.end(),
              [](const Shader &a, const Shader &b) { return a.name < b.name; });
    return out;
}

// One whole compile by this library; true when it yields a shader object.
bool CompileOurs(const Shader &s, std::string *log = nullptr) {
    qxSHADER *shader = nullptr;
    char *text = nullptr;
    qxeSTATUS status = qxCompileShader(s.kind, static_cast<uint32_t>(s.source.size()),
                                       s.source.c_str(), &shader, &text);
    bool ok = status == 0 && shader != nullptr;
    if (log && text)
        *log = text;
    qxoOS_Free(nullptr, text);
    qxSHADER_Destroy(shader);
    return ok;
}

// One whole compile by glslang: parse, link, SPIR-V for Vulkan 1.0.
bool CompileGlslang(const Shader &s, std::vector<unsigned> *spirv, std::string *log = nullptr) {
    glslang::TShader shader(s.stage);
    const char *text = s.source.c_str();
    shader.setStrings(&text, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, s.stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    const EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        if (log)
            *log = shader.getInfoLog();
        return false;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        if (log)
            *log = program.getInfoLog();
        return false;
    }
    spirv->clear();
    glslang::GlslangToSpv(*program.getIntermediate(s.stage), *spirv);
    return !spirv->empty();
}

// Heap high-water of fn above the heap in use when it starts.
template <typename Fn> int64_t PeakOf(Fn fn) {
    gInUse.store(0);
    gPeak.store(0);
    gCounting.store(true);
    fn();
    gCounting.store(false);
    return gPeak.load();
}

struct Row {
    double oursNs = 0;
    double glslangNs = 0;
    int64_t oursPeak = 0;
    int64_t glslangPeak = 0;
};
std::map<std::string, Row> gRows;

void BM_Ours(benchmark::State &state, const Shader &s) {
    qxInitializeCompiler(0, nullptr, nullptr);
    qxSetClientApiVersion(s.api);
    std::string log;
    if (!CompileOurs(s, &log)) { // also warms the cached compiler
        state.SkipWithError(("not compiled: " + log).c_str());
        qxFinalizeCompiler();
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(CompileOurs(s));
    int64_t peak = PeakOf([&] { CompileOurs(s); });
    qxFinalizeCompiler();
    state.counters["peak_heap"] = static_cast<double>(peak);
    gRows[s.name].oursPeak = peak;
}

void BM_Glslang(benchmark::State &state, const Shader &s) {
    std::vector<unsigned> spirv;
    std::string log;
    if (!CompileGlslang(s, &spirv, &log)) { // also builds the built-in tables
        state.SkipWithError(("not compiled: " + log).c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(CompileGlslang(s, &spirv));
    int64_t peak = PeakOf([&] { CompileGlslang(s, &spirv); });
    state.counters["peak_heap"] = static_cast<double>(peak);
    state.counters["spirv_words"] = static_cast<double>(spirv.size());
    gRows[s.name].glslangPeak = peak;
}

// Console output plus the side-by-side table at the end (times of single
// runs, or the medians of repeated ones): CPU time, which other work on a
// shared machine disturbs less than wall time; the compiles are single-threaded.
class Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // With repetitions the median stands for the shader.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || run.iterations == 0 ||
                (run.run_type != Run::RT_Iteration && !median))
                continue;
            std::string name = run.run_name.function_name;
            size_t slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            double ns =
                run.GetAdjustedCPUTime() * (run.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0);
            Row &row = gRows[name.substr(slash + 1)];
            (name.compare(0, slash, "Ours") == 0 ? row.oursNs : row.glslangNs) = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-34s %12s %12s %9s %12s %12s\n", "shader", "ours cpu us", "glslang cpu us",
                    "speed-up", "ours peak", "glslang peak");
        for (const auto &entry : gRows) {
            const Row &r = entry.second;
            std::printf("%-34s %12.1f %12.1f %8.2fx %12lld %12lld\n", entry.first.c_str(),
                        r.oursNs / 1e3, r.glslangNs / 1e3,
                        r.oursNs > 0 ? r.glslangNs / r.oursNs : 0.0,
                        static_cast<long long>(r.oursPeak), static_cast<long long>(r.glslangPeak));
        }
    }
};

// First compiles in this process, by one compiler, with their set-up.
int Cold(const std::vector<Shader> &shaders, const std::string &which) {
    bool ok = true;
    int64_t peak = PeakOf([&] {
        if (which == "ours") {
            for (const Shader &s : shaders) {
                qxInitializeCompiler(0, nullptr, nullptr);
                qxSetClientApiVersion(s.api);
                ok = CompileOurs(s) && ok;
            }
        } else {
            glslang::InitializeProcess();
            std::vector<unsigned> spirv;
            for (const Shader &s : shaders)
                ok = CompileGlslang(s, &spirv) && ok;
        }
    });
    std::printf("cold %s: %zu shaders, heap high-water %lld bytes%s\n", which.c_str(),
                shaders.size(), static_cast<long long>(peak), ok ? "" : " (a compile failed)");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<Shader> shaders = LoadShaders();
    if (shaders.empty()) {
        std::fprintf(stderr, "no shaders in %s\n", SHADECOMP_WHOLE_DIR);
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--cold") == 0)
        return Cold(shaders, argv[2]);
    glslang::InitializeProcess();
    for (const Shader &s : shaders) {
        benchmark::RegisterBenchmark(("Ours/" + s.name).c_str(), BM_Ours, s)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Glslang/" + s.name).c_str(), BM_Glslang, s)
            ->Unit(benchmark::kMicrosecond);
    }
    InitializeInterleaved(argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    glslang::FinalizeProcess();
    return 0;
}
