/* Test interposer for the DRM render nodes this machine lacks: opens of
 * "/dev/dri/..." are redirected to the same names under the folder named by
 * TLM_FAKE_DRI_DIR (when set). Linked into the test program, so its open()
 * is found before the C library's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PREFIX "/dev/dri/"

typedef int (*open_fn)(const char *, int, ...);

static const char *redirect(const char *path, char *buf, size_t len) {
    const char *dir = getenv("TLM_FAKE_DRI_DIR");
    if (dir == NULL || path == NULL || strncmp(path, PREFIX, strlen(PREFIX)) != 0)
        return path;
    snprintf(buf, len, "%s/%s", dir, path + strlen(PREFIX));
    return buf;
}

static int call_real(const char *name, const char *path, int flags, mode_t mode) {
    open_fn real = (open_fn)dlsym(RTLD_NEXT, name);
    if (real == NULL)
        real = (open_fn)dlsym(RTLD_NEXT, "open");
    char buf[PATH_MAX];
    return real(redirect(path, buf, sizeof(buf)), flags, mode);
}

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return call_real("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return call_real("open64", path, flags, mode);
}
