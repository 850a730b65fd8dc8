/* Interposer of open, ioctl and close that serves a fake framebuffer device
 * at /dev/graphics/fb2 (linux/fb.h). Other paths and descriptors go to the
 * C library unchanged. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "fbfake_testctl.h"

#define FBFAKE_EXPORT __attribute__((visibility("default")))

namespace {

struct Fake {
    std::mutex lock;
    bool configured = false;
    bool present = false;
    fb_var_screeninfo info{};
    int ioctlError = 0;
    std::set<int> fds;
};

Fake &fake() {
    static Fake *f = new Fake(); /* never destroyed: exit-time callers */
    return *f;
}

/* Caller holds the lock. */
void configure(Fake &f) {
    if (f.configured)
        return;
    f.configured = true;
    const char *env = std::getenv("TLM_FBFAKE_FB2");
    unsigned v[11] = {};
    if (env != nullptr &&
        std::sscanf(env, "%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]) == 11) {
        f.present = true;
        f.info = fb_var_screeninfo{};
        f.info.xres = v[0];
        f.info.yres = v[1];
        f.info.pixclock = v[2];
        f.info.left_margin = v[3];
        f.info.right_margin = v[4];
        f.info.upper_margin = v[5];
        f.info.lower_margin = v[6];
        f.info.hsync_len = v[7];
        f.info.vsync_len = v[8];
        f.info.width = v[9];
        f.info.height = v[10];
    }
}

template <typename Fn> Fn next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool isFakePath(const char *path) {
    return path != nullptr && std::strcmp(path, FBFAKE_PATH) == 0;
}

/* Opens the fake device: -2 when the path is not the fake's, else a
 * descriptor or -1 with errno. */
int openFake(const char *path) {
    if (!isFakePath(path))
        return -2;
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    configure(f);
    if (!f.present) {
        errno = ENOENT;
        return -1;
    }
    using OpenFn = int (*)(const char *, int, ...);
    static OpenFn realOpen = next<OpenFn>("open");
    const int fd = realOpen("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        f.fds.insert(fd);
    return fd;
}

mode_t modeOf(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

} // namespace

extern "C" {

/* open and open64 alike: the fake's descriptor, or the C library's call
 * named real. */
static int openWith(const char *real, const char *path, int flags, mode_t mode) {
    const int fd = openFake(path);
    if (fd != -2)
        return fd;
    using OpenFn = int (*)(const char *, int, ...);
    const OpenFn fn = next<OpenFn>(real);
    return fn(path, flags, mode);
}

FBFAKE_EXPORT int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    return openWith("open", path, flags, mode);
}

FBFAKE_EXPORT int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeOf(flags, ap);
    va_end(ap);
    return openWith("open64", path, flags, mode);
}

FBFAKE_EXPORT int __open_2(const char *path, int flags) {
    const int fd = openFake(path);
    if (fd != -2)
        return fd;
    using OpenFn = int (*)(const char *, int);
    static OpenFn real = next<OpenFn>("__open_2");
    return real(path, flags);
}

FBFAKE_EXPORT int __open64_2(const char *path, int flags) {
    const int fd = openFake(path);
    if (fd != -2)
        return fd;
    using OpenFn = int (*)(const char *, int);
    static OpenFn real = next<OpenFn>("__open64_2");
    return real(path, flags);
}

FBFAKE_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    {
        Fake &f = fake();
        std::lock_guard<std::mutex> guard(f.lock);
        if (f.fds.count(fd) != 0) {
            if (request != FBIOGET_VSCREENINFO) {
                errno = ENOTTY;
                return -1;
            }
            if (f.ioctlError != 0) {
                errno = f.ioctlError;
                return -1;
            }
            if (arg == nullptr) {
                errno = EFAULT;
                return -1;
            }
            std::memcpy(arg, &f.info, sizeof f.info);
            return 0;
        }
    }
    using IoctlFn = int (*)(int, unsigned long, ...);
    static IoctlFn real = next<IoctlFn>("ioctl");
    return real(fd, request, arg);
}

FBFAKE_EXPORT int close(int fd) {
    {
        Fake &f = fake();
        std::lock_guard<std::mutex> guard(f.lock);
        f.fds.erase(fd);
    }
    using CloseFn = int (*)(int);
    static CloseFn real = next<CloseFn>("close");
    return real(fd);
}

FBFAKE_EXPORT void fbfake_testctl_set(const struct fb_var_screeninfo *info) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    f.configured = true;
    f.present = info != nullptr;
    if (info != nullptr)
        f.info = *info;
}

FBFAKE_EXPORT void fbfake_testctl_fail_ioctl(int err) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    f.ioctlError = err;
}

FBFAKE_EXPORT int fbfake_testctl_open_count(void) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    return static_cast<int>(f.fds.size());
}

} // extern "C"
