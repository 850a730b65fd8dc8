// Helpers of the compiler's benchmarks: shader files and the command line.
#ifndef SHADECOMP_TESTS_BENCHMARKS_SHADER_TEXT_H
#define SHADECOMP_TESTS_BENCHMARKS_SHADER_TEXT_H

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <string>
#include <vector>

inline bool EndsWith(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Desktop GLSL unless the #version line says "es" or 100 (or is missing).
inline bool IsDesktop(const std::string &source) {
    size_t at = source.find("#version");
    if (at == std::string::npos)
        return false;
    std::string line = source.substr(at, source.find('\n', at) - at);
    return line.find("es") == std::string::npos && line.find(" 100") == std::string::npos;
}

// The accepted shaders ("ok-" files) under dir and its folders.
inline void CollectAccepted(const std::string &dir, std::vector<std::string> *paths) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        if (e->d_type == DT_DIR)
            CollectAccepted(path, paths);
        else if (name.rfind("ok-", 0) == 0)
            paths->push_back(path);
    }
    closedir(d);
}

// benchmark::Initialize with repetitions interleaved in random order unless
// the command line says otherwise (a later flag overrides this first one).
inline void InitializeInterleaved(int argc, char **argv) {
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
}

#endif
