// qxcompile: compiles shader files through the compiler library's client
// interface, the way a GPU driver calls it, and prints each compile's status,
// log and resulting back-end object.
//
//   qxcompile [-h] [-k kind] [-a api] [--] file...
//       kind: 1 vertex (default), 2 fragment, 3 compute, 5 precompiled binary, ...
//       api:  client API number used when no 3D engine is current: 4 OpenGL
//             ES 3.0 (default), 7 desktop OpenGL
// QXCOMPILE_PRINT_SOURCE=1 prints each incoming source before it compiles.
// Exit status: 0 when every file compiled, 1 when one did not, 2 on a usage
// error.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "tsc_testctl.h"

namespace {

const char kUsage[] =
    "usage: qxcompile [-h] [-k kind] [-a api] [--] file...\n"
    "  -k kind  shader kind: 1 vertex (default), 2 fragment, 3 compute, 5 precompiled binary\n"
    "  -a api   client API when no 3D engine is current: 4 OpenGL ES 3.0 (default), 7 desktop\n"
    "  -h       print this help\n"
    "QXCOMPILE_PRINT_SOURCE=1 prints each incoming source before it compiles.\n";

// Parses a whole decimal or 0x-prefixed number; false on anything else.
bool ParseNumber(const char *text, uint32_t *value) {
    if (!text || !*text || *text == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long parsed = std::strtoul(text, &end, 0);
    if (errno != 0 || *end != '\0' || parsed > UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

bool ReadFile(const char *path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

} // namespace

int main(int argc, char **argv) {
    uint32_t kind = 1;
    uint32_t api = 4;
    int first = 1;
    while (first < argc && argv[first][0] == '-') {
        const char *option = argv[first];
        if (std::strcmp(option, "--") == 0) {
            ++first;
            break;
        }
        if (std::strcmp(option, "-h") == 0 || std::strcmp(option, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(option, "-k") == 0 || std::strcmp(option, "-a") == 0) {
            uint32_t value = 0;
            if (first + 1 >= argc || !ParseNumber(argv[first + 1], &value)) {
                std::fprintf(stderr, "qxcompile: %s needs a number\n%s", option, kUsage);
                return 2;
            }
            (option[1] == 'k' ? kind : api) = value;
            first += 2;
            continue;
        }
        std::fprintf(stderr, "qxcompile: unknown option %s\n%s", option, kUsage);
        return 2;
    }
    if (first >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    qxeSTATUS status = qxInitializeCompiler(0, nullptr, nullptr);
    if (status < 0) {
        std::fprintf(stderr, "qxInitializeCompiler failed: %d\n", status);
        return 1;
    }
    // The stand-in back end prints each incoming source when asked to.
    if (std::getenv("QXCOMPILE_PRINT_SOURCE"))
        tsc_testctl_set_dump_source(1);
    qxSetClientApiVersion(api); // used when no 3D engine is current
    int failures = 0;
    for (int i = first; i < argc; ++i) {
        std::string source;
        if (!ReadFile(argv[i], &source)) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            ++failures;
            continue;
        }
        qxSHADER *shader = nullptr;
        char *log = nullptr;
        status = qxCompileShader(kind, static_cast<uint32_t>(source.size()), source.c_str(),
                                 &shader, &log);
        std::printf("%s: kind %s, %zu bytes: status %d\n", argv[i], qxmShaderName(kind),
                    source.size(), status);
        std::printf("--- compile log ---\n%s", log && *log ? log : "(empty)\n");
        std::printf("--- back-end object ---\n");
        char *dump = tsc_testctl_dump_shader(shader);
        std::printf("%s", dump ? dump : "");
        std::free(dump);
        if (status < 0)
            ++failures;
        qxoOS_Free(nullptr, log);
        qxSHADER_Destroy(shader);
    }
    qxFinalizeCompiler();
    return failures == 0 ? 0 : 1;
}
