// libFuzzer target over the compiler's client entry, the way a driver calls it.
// The first byte of the input picks the stage (low three bits) and the client
// API (bit 3: desktop OpenGL instead of OpenGL ES); the rest is source text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "tsc_testctl.h"

namespace {

const uint32_t kStages[] = {
    qxSHADER_TYPE_VERTEX, qxSHADER_TYPE_FRAGMENT, qxSHADER_TYPE_COMPUTE, qxSHADER_TYPE_TCS,
    qxSHADER_TYPE_TES,    qxSHADER_TYPE_GEOMETRY, qxSHADER_TYPE_VERTEX,  qxSHADER_TYPE_FRAGMENT,
};

bool g_ready = false;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    if (!g_ready) {
        if (qxInitializeCompiler(0, nullptr, nullptr) < 0)
            __builtin_trap();
        g_ready = true;
    }
    qxSetClientApiVersion((data[0] & 8) ? 7 : 4);
    // The entry's contract: the source is NUL-terminated and size excludes
    // the terminator, as a driver passes it.
    const std::string source(reinterpret_cast<const char *>(data + 1), size - 1);
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    qxCompileShader(kStages[data[0] & 7], static_cast<uint32_t>(source.size()), source.c_str(),
                    &shader, &log);
    qxoOS_Free(nullptr, log);
    qxSHADER_Destroy(shader);
    return 0;
}
