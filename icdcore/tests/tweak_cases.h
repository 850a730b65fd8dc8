// Shaders built to fit the driver's case rows, shared by the tests that
// create pipelines of them directly and through the loader.
#ifndef TWEAK_CASES_H
#define TWEAK_CASES_H

#include <cstddef>

namespace icdtest {

/* The fract precision case (a compute row whose tweak sets only a compile
 * flag): two storage buffers; the row matches the module padded to one of
 * its sizes, kFractMatchedBytes among them. */
inline const char *const kFractCompute =
    "#version 450\nlayout(local_size_x = 1) in;\n"
    "layout(set = 0, binding = 0) buffer In { float v[]; } src;\n"
    "layout(set = 0, binding = 1) buffer Out { float v[]; } dst;\n"
    "void main() {\n"
    "    uint n = gl_GlobalInvocationID.x;\n"
    "    dst.v[n] = fract(src.v[n]);\n"
    "    dst.v[n + 1u] = src.v[n + 1u];\n"
    "    dst.v[n] = src.v[n] * src.v[0];\n"
    "}\n";
constexpr size_t kFractMatchedBytes = 1388;
/* The compile flag the row's tweak sets (bit 45). */
constexpr unsigned long long kFractCompileFlag = 0x0000200000000000ull;

} // namespace icdtest

#endif
