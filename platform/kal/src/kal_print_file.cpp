/* libKAL stand-in: the print file. When KAL_PRINT_FILE names a file, every
 * qxoOS_Print that is not captured is appended to it exactly as formatted
 * (no line feed added, as the real library's debug output does), so outside
 * programs such as the Vulkan loader's tools keep their standard output
 * clean and their driver's prints readable afterwards. */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kal_internal.h"

namespace kal {
namespace {

std::mutex g_file_lock;
FILE *g_file = nullptr;
bool g_opened = false; /* the variable was read (once per process) */

} // namespace

bool print_to_file(const std::string &text) {
    std::lock_guard<std::mutex> guard(g_file_lock);
    if (!g_opened) {
        g_opened = true;
        const char *path = std::getenv("KAL_PRINT_FILE");
        if (path != nullptr && *path != '\0')
            g_file = std::fopen(path, "a");
    }
    if (g_file == nullptr)
        return false;
    std::fwrite(text.data(), 1, text.size(), g_file);
    std::fflush(g_file);
    return true;
}

} // namespace kal
