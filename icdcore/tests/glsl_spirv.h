// SPIR-V of a GLSL source for tests: compiled by glslangValidator and
// accepted by spirv-val; a missing tool fails the calling test.
#ifndef GLSL_SPIRV_H
#define GLSL_SPIRV_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace icdtest {

/* The compiled modules are kept, so that each program is compiled and
 * checked once per build folder, not once per case and chip row: running
 * glslangValidator and spirv-val is most of a draw case's CPU time. A
 * module is kept in memory for the rest of the process and in
 * <build>/test-cache/spirv/ for the other test processes, under a hash of
 * its stage, its source and the two tools' files (size and time), with its
 * source beside it, which a hit must equal byte for byte. Only a module that
 * both tools accepted is kept; when either tool is not on PATH nothing is
 * looked up, and the case fails on running it as before. */
namespace spirvcache {

inline uint64_t fnv1a(uint64_t h, const std::string &s) {
    for (unsigned char c : s)
        h = (h ^ c) * 0x100000001b3ull;
    return h;
}

/* "size mtime" of program on PATH, or "" when it is not there. */
inline std::string toolStamp(const char *program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string file = dirs.substr(at, end - at) + "/" + program;
        struct stat st {};
        if (end > at && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(file.c_str(), X_OK) == 0)
            return std::to_string(st.st_size) + " " + std::to_string(st.st_mtime);
        at = end + 1;
    }
    return "";
}

/* <build>/test-cache/spirv: the build folder is the nearest folder above
 * the test program that holds CMakeCache.txt; "" when there is none. */
inline std::string folder() {
    static const std::string dir = [] {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return std::string();
        std::string d(exe, static_cast<size_t>(n));
        for (size_t slash = d.rfind('/'); slash != std::string::npos && slash > 0;
             slash = d.rfind('/')) {
            d.resize(slash);
            struct stat st {};
            if (stat((d + "/CMakeCache.txt").c_str(), &st) == 0) {
                const std::string cache = d + "/test-cache";
                const std::string spirv = cache + "/spirv";
                mkdir(cache.c_str(), 0755);
                mkdir(spirv.c_str(), 0755);
                return spirv;
            }
        }
        return std::string();
    }();
    return dir;
}

inline std::string readFile(const std::string &path, bool *found) {
    std::ifstream in(path, std::ios::binary);
    *found = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/* Written to a file of this process's own, then renamed into place, so a
 * process reading the cache sees a whole file or none. */
inline void writeFile(const std::string &path, const std::string &bytes) {
    const std::string part = path + "." + std::to_string(getpid()) + ".part";
    {
        std::ofstream out(part, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return (void)std::remove(part.c_str());
    }
    if (std::rename(part.c_str(), path.c_str()) != 0)
        std::remove(part.c_str());
}

/* Where the module of source for stage is kept: key is what the entry's
 * ".src" file must hold, path the entry's name without suffix ("" when
 * there is no build folder). cacheable is false when a tool is not on PATH. */
struct Entry {
    bool cacheable = false;
    std::string key, path;
};
inline Entry entry(const char *source, const char *stage) {
    Entry e;
    const std::string glslang = toolStamp("glslangValidator");
    const std::string spirvVal = toolStamp("spirv-val");
    e.cacheable = !glslang.empty() && !spirvVal.empty();
    e.key = std::string(stage) + '\0' + source;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(
                      fnv1a(fnv1a(0xcbf29ce484222325ull, glslang + "|" + spirvVal + '\0'), e.key)));
    if (e.cacheable && !folder().empty())
        e.path = folder() + "/" + hash;
    return e;
}

constexpr uint32_t kSpirvMagic = 0x07230203u;

} // namespace spirvcache

/* stage is glslangValidator's file suffix (vert, frag, comp...). */
inline std::vector<uint32_t> glslToSpirv(const char *source, const char *stage) {
    const spirvcache::Entry e = spirvcache::entry(source, stage);
    static std::map<std::string, std::vector<uint32_t>> kept;
    if (e.cacheable) {
        auto hit = kept.find(e.key);
        if (hit != kept.end())
            return hit->second;
        if (!e.path.empty()) {
            bool haveSource = false, haveModule = false;
            const std::string keptSource = spirvcache::readFile(e.path + ".src", &haveSource);
            const std::string module = spirvcache::readFile(e.path + ".spv", &haveModule);
            if (haveSource && haveModule && keptSource == e.key && module.size() >= 4 &&
                module.size() % 4 == 0) {
                std::vector<uint32_t> words(module.size() / 4);
                std::memcpy(words.data(), module.data(), module.size());
                if (words[0] == spirvcache::kSpirvMagic) {
                    kept[e.key] = words;
                    return words;
                }
            }
        }
    }
    const std::string base = ::testing::TempDir() + "glsl" + std::to_string(getpid()) + stage;
    std::ofstream(base + "." + stage) << source;
    const bool compiled = std::system(("glslangValidator -V -o " + base + ".spv " + base + "." +
                                       stage + " > /dev/null")
                                          .c_str()) == 0;
    EXPECT_TRUE(compiled) << "glslangValidator must be installed";
    const bool valid = std::system(("spirv-val " + base + ".spv").c_str()) == 0;
    EXPECT_TRUE(valid) << "spirv-val must be installed and accept the module";
    std::ifstream in(base + ".spv", std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    std::remove((base + ".spv").c_str());
    std::remove((base + "." + stage).c_str());
    std::vector<uint32_t> words(bytes.size() / 4);
    if (!words.empty())
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
    if (e.cacheable && compiled && valid && !words.empty() && bytes.size() % 4 == 0) {
        kept[e.key] = words;
        if (!e.path.empty()) {
            /* The module first: a source file marks a whole entry. */
            spirvcache::writeFile(e.path + ".spv", std::string(bytes.data(), bytes.size()));
            spirvcache::writeFile(e.path + ".src", e.key);
        }
    }
    return words;
}

/* The first group of debug instructions: OpSourceContinued, OpSource,
 * OpSourceExtension, OpString. */
inline bool isSourceDebug(uint32_t opcode) {
    return (opcode >= 2 && opcode <= 4) || opcode == 7;
}

/* w with one OpSourceExtension inserted after the source debug
 * instructions so that the module has exactly bytes bytes (its string is
 * 'x's and a terminator); spirv-val must still accept it. */
inline std::vector<uint32_t> padTo(std::vector<uint32_t> w, size_t bytes) {
    constexpr uint32_t kOpSourceExtension = 4;
    EXPECT_GE(bytes, w.size() * 4 + 8) << "padding needs two words at least";
    const size_t pad = bytes / 4 - w.size();
    size_t at = 5;
    for (size_t i = 5; i < w.size(); i += w[i] >> 16)
        if (isSourceDebug(w[i] & 0xFFFFu))
            at = i + (w[i] >> 16);
    std::vector<uint32_t> inst(pad, 0x78787878u);
    inst[0] = static_cast<uint32_t>(pad) << 16 | kOpSourceExtension;
    inst[pad - 1] = 0; // terminator (and zero fill)
    w.insert(w.begin() + static_cast<std::ptrdiff_t>(at), inst.begin(), inst.end());
    const std::string path = ::testing::TempDir() + "pad" + std::to_string(getpid()) + ".spv";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(w.data()),
               static_cast<std::streamsize>(w.size() * 4));
    EXPECT_EQ(std::system(("spirv-val " + path).c_str()), 0) << "spirv-val must accept the padding";
    std::remove(path.c_str());
    return w;
}

} // namespace icdtest

#endif
