/* Test interposer for the DRM render nodes this machine lacks: opens of
 * "/dev/dri/..." are redirected to the same names under the folder named by
 * TLM_FAKE_DRI_DIR (when set). Linked into the test program, so its open()
 * is found before the C library's. */
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

constexpr const char kPrefix[] = "/dev/dri/";

using open_fn = int (*)(const char *, int, ...);

const char *redirect(const char *path, char *buf, size_t len) {
    const char *dir = getenv("TLM_FAKE_DRI_DIR");
    if (dir == nullptr || path == nullptr || strncmp(path, kPrefix, sizeof(kPrefix) - 1) != 0)
        return path;
    snprintf(buf, len, "%s/%s", dir, path + sizeof(kPrefix) - 1);
    return buf;
}

int call_real(const char *name, const char *path, int flags, mode_t mode) {
    auto real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, name));
    if (real == nullptr)
        real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "open"));
    char buf[PATH_MAX];
    return real(redirect(path, buf, sizeof(buf)), flags, mode);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return call_real("open", path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return call_real("open64", path, flags, mode);
}
