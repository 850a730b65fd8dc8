// First and later whole compiles of the corpus shaders, one stage per
// benchmark, by this library (qxCompileShader) and by glslang's library
// (parse, link and SPIR-V generation) side by side in one binary.
//
// A first compile pays the one-time set-up of its process: this library's
// cached compiler of the stage with its general built-ins, glslang's
// built-in symbol tables. So every file is compiled in a child process of
// its own, forked from a parent that never compiled, and the child reads
// its own CPU time (CLOCK_PROCESS_CPUTIME_ID) around the first compile
// (from the library's initialisation on) and around a second compile of
// the same text. An iteration compiles every file of the stage that both
// compilers compile; the benchmark's time is the children's CPU time of
// the first compiles, per file, and the counters give the later compiles
// ("later_ms") and the difference ("setup_ms"), per file.
//
// One iteration each (a few hundred processes); repetitions run interleaved
// in random order by default, so a changing load weighs on both compilers
// alike: on a shared machine take the medians of --benchmark_repetitions=5
// or more.
#include <benchmark/benchmark.h>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "shader_text.h"

namespace {

struct Shader {
    std::string path;
    std::string source;
    uint32_t kind;
    EShLanguage stage;
};

struct Stage {
    const char *suffix;
    uint32_t kind;
    EShLanguage language;
};

const Stage kStages[] = {
    {".vert", 1, EShLangVertex},          {".frag", 2, EShLangFragment},
    {".comp", 3, EShLangCompute},         {".tesc", 9, EShLangTessControl},
    {".tese", 10, EShLangTessEvaluation}, {".geom", 11, EShLangGeometry},
};

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One whole compile by this library; true when it yields a shader object.
bool CompileOurs(const Shader &s) {
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    qxeSTATUS status = qxCompileShader(s.kind, static_cast<uint32_t>(s.source.size()),
                                       s.source.c_str(), &shader, &log);
    bool ok = status == 0 && shader != nullptr;
    qxoOS_Free(nullptr, log);
    qxSHADER_Destroy(shader);
    return ok;
}

// One whole compile by glslang: parse, link and SPIR-V, under the language
// rules of the shader's own #version (no Vulkan rules: the corpus is GL).
bool CompileGlslang(const Shader &s) {
    glslang::TShader shader(s.stage);
    const char *text = s.source.c_str();
    shader.setStrings(&text, 1);
    const int defaultVersion = IsDesktop(s.source) ? 110 : 100;
    if (!shader.parse(GetDefaultResources(), defaultVersion, false, EShMsgDefault))
        return false;
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(EShMsgDefault))
        return false;
    std::vector<unsigned> spirv;
    glslang::GlslangToSpv(*program.getIntermediate(s.stage), spirv);
    return !spirv.empty();
}

struct Times {
    double first = -1; // CPU seconds; negative when the compile failed
    double later = -1;
};

// Runs fn in a forked child and returns what the child wrote back.
template <typename Fn> Times InChild(Fn fn) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        close(fds[0]);
        Times t = fn();
        ssize_t n = write(fds[1], &t, sizeof t);
        _exit(n == static_cast<ssize_t>(sizeof t) ? 0 : 1);
    }
    close(fds[1]);
    Times t;
    ssize_t n = read(fds[0], &t, sizeof t);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != static_cast<ssize_t>(sizeof t) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Times{};
    return t;
}

// The CPU time of set-up and first compile, then of a second compile, in a
// child process.
template <typename Setup, typename Compile> Times FirstAndLater(Setup setup, Compile compile) {
    return InChild([&] {
        Times t;
        const double start = CpuSeconds();
        setup();
        if (!compile())
            return t;
        const double first = CpuSeconds();
        if (!compile())
            return t;
        t.first = first - start;
        t.later = CpuSeconds() - first;
        return t;
    });
}

Times FirstAndLaterOurs(const Shader &s) {
    return FirstAndLater(
        [&] {
            qxInitializeCompiler(0, nullptr, nullptr);
            qxSetClientApiVersion(IsDesktop(s.source) ? 7 : 4);
        },
        [&] { return CompileOurs(s); });
}

Times FirstAndLaterGlslang(const Shader &s) {
    return FirstAndLater([] { glslang::InitializeProcess(); }, [&] { return CompileGlslang(s); });
}

// The corpus by stage, each shader compiled by both compilers (judged in
// children, so this process stays without any set-up).
const std::vector<std::vector<Shader>> &Corpus() {
    static std::vector<std::vector<Shader>> byStage = [] {
        std::vector<std::string> paths;
        CollectAccepted(SHADECOMP_CORPUS_DIR, &paths);
        std::sort(paths.begin(), paths.end());
        std::vector<std::vector<Shader>> out(std::size(kStages));
        for (const std::string &path : paths) {
            for (size_t i = 0; i < std::size(kStages); ++i) {
                if (!EndsWith(path, kStages[i].suffix))
                    continue;
                std::ifstream in(path, std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                Shader s{path, text.str(), kStages[i].kind, kStages[i].language};
                if (FirstAndLaterOurs(s).first >= 0 && FirstAndLaterGlslang(s).first >= 0)
                    out[i].push_back(s);
            }
        }
        return out;
    }();
    return byStage;
}

template <Times (*Measure)(const Shader &)> void BM_First(benchmark::State &state) {
    const std::vector<Shader> &shaders = Corpus()[static_cast<size_t>(state.range(0))];
    if (shaders.empty()) {
        state.SkipWithError("no shader of this stage compiles under both");
        return;
    }
    double firstSum = 0, laterSum = 0;
    for (auto _ : state) {
        double first = 0;
        for (const Shader &s : shaders) {
            Times t = Measure(s);
            if (t.first < 0) {
                state.SkipWithError(("not compiled: " + s.path).c_str());
                return;
            }
            first += t.first;
            laterSum += t.later;
        }
        firstSum += first;
        state.SetIterationTime(first / static_cast<double>(shaders.size()));
    }
    const double perFile = 1e3 / static_cast<double>(state.iterations() * shaders.size());
    state.counters["files"] = static_cast<double>(shaders.size());
    state.counters["later_ms"] = laterSum * perFile;
    state.counters["setup_ms"] = (firstSum - laterSum) * perFile;
}

void Register(const char *name, void (*fn)(benchmark::State &)) {
    for (size_t i = 0; i < std::size(kStages); ++i) {
        benchmark::RegisterBenchmark((std::string(name) + "/" + (kStages[i].suffix + 1)).c_str(),
                                     fn)
            ->Arg(static_cast<int64_t>(i))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char **argv) {
    Register("FirstOurs", BM_First<FirstAndLaterOurs>);
    Register("FirstGlslang", BM_First<FirstAndLaterGlslang>);
    InitializeInterleaved(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
