// Stand-in for the Dude GPU's kernel driver, its debugfs and sysfs files,
// the DDR performance-monitoring unit and the process table, preloaded into
// the monitor. See dudefake_testctl.h for what it answers.
#include "dudefake_testctl.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kMaxTracked = 64;
std::atomic<int> g_dude_fd{-1};
std::atomic<uint64_t> g_counter_config[kMaxTracked]; // 0: not a counter; else config + 1

template <typename F> F next_fn(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char *root() {
    return std::getenv(DUDEFAKE_ROOT_ENV);
}

bool has_prefix(const char *path, const char *prefix) {
    size_t n = std::strlen(prefix);
    return std::strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

bool is_proc_cmdline(const char *path) {
    if (std::strncmp(path, "/proc/", 6) != 0)
        return false;
    const char *p = path + 6;
    if (*p < '0' || *p > '9')
        return false;
    while (*p >= '0' && *p <= '9')
        ++p;
    return std::strcmp(p, "/cmdline") == 0;
}

// ROOT + path for the paths the stand-in owns; path itself otherwise.
const char *redirect(const char *path, char *buf, size_t size) {
    const char *r = root();
    if (!r || !path)
        return path;
    static const char *const kOwned[] = {"/dev/dude0", "/debug/qx", "/sys/kernel/debug",
                                         "/sys/module/dude_kcore", "/sys/bus/event_source/devices"};
    bool owned = is_proc_cmdline(path);
    for (const char *p : kOwned)
        owned = owned || has_prefix(path, p);
    if (!owned)
        return path;
    int n = std::snprintf(buf, size, "%s%s", r, path);
    return n > 0 && static_cast<size_t>(n) < size ? buf : path;
}

bool fixture_path(const char *name, char *buf, size_t size) {
    const char *r = root();
    if (!r)
        return false;
    int n = std::snprintf(buf, size, "%s/%s", r, name);
    return n > 0 && static_cast<size_t>(n) < size;
}

bool fixture_exists(const char *name) {
    char path[4096];
    struct stat st;
    using stat_fn = int (*)(const char *, struct stat *);
    static stat_fn real_stat = next_fn<stat_fn>("stat");
    return fixture_path(name, path, sizeof path) && real_stat(path, &st) == 0;
}

// Reads a whole fixture file; -1 when absent.
long read_fixture(const char *name, void *out, size_t size) {
    char path[4096];
    if (!fixture_path(name, path, sizeof path))
        return -1;
    using open_fn = int (*)(const char *, int, ...);
    static open_fn real_open = next_fn<open_fn>("open");
    using read_fn = ssize_t (*)(int, void *, size_t);
    static read_fn real_read = next_fn<read_fn>("read");
    int fd = real_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t total = 0;
    while (total < size) {
        ssize_t n = real_read(fd, static_cast<char *>(out) + total, size - total);
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    return static_cast<long>(total);
}

long fixture_size(const char *name) {
    char path[4096];
    struct stat st;
    using stat_fn = int (*)(const char *, struct stat *);
    static stat_fn real_stat = next_fn<stat_fn>("stat");
    if (!fixture_path(name, path, sizeof path) || real_stat(path, &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

bool read_pair(const char *name, unsigned *a, unsigned *b) {
    char text[64] = {};
    *a = *b = 0;
    if (read_fixture(name, text, sizeof text - 1) < 0)
        return false;
    return std::sscanf(text, "%u %u", a, b) == 2;
}

void log_line(const char *file, const char *fmt, ...) {
    char path[4096];
    if (!fixture_path(file, path, sizeof path))
        return;
    FILE *(*real_fopen)(const char *, const char *) =
        next_fn<FILE *(*)(const char *, const char *)>("fopen");
    FILE *f = real_fopen(path, "a");
    if (!f)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
}

void put16(uint8_t *p, unsigned v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

int fail(int err) {
    errno = err;
    return -1;
}

int dude_ioctl(unsigned long request, void *arg) {
    log_line("ioctl.log", "dude 0x%lx", request);
    auto *bytes = static_cast<uint8_t *>(arg);
    unsigned major = 0, minor = 0;
    switch (request) {
    case 0xc0108000:
        read_pair("dude/legacy_version", &major, &minor);
        put16(bytes + 8, major);
        put16(bytes + 10, minor);
        return 0;
    case 0xc0048000:
    case 0xc0048034:
        read_pair(request == 0xc0048000 ? "dude/version" : "dude/version2", &major, &minor);
        put16(bytes, major);
        put16(bytes + 2, minor);
        return 0;
    case 0x40048001:
    case 0xc0108212: {
        char text[32] = {};
        if (read_fixture("dude/flags_errno", text, sizeof text - 1) > 0)
            return fail(std::atoi(text));
        return 0;
    }
    case 0x40108003: {
        uint64_t buffer = 0;
        uint32_t size = 0;
        std::memcpy(&buffer, bytes, 8);
        std::memcpy(&size, bytes + 8, 4);
        long blob = fixture_size("dude/props.bin");
        if (blob < 0)
            return fail(ENOTTY);
        if (buffer == 0 && size == 0) {
            char text[32] = {};
            if (read_fixture("dude/props_size", text, sizeof text - 1) > 0)
                return std::atoi(text);
            return static_cast<int>(blob);
        }
        read_fixture("dude/props.bin", reinterpret_cast<void *>(static_cast<uintptr_t>(buffer)),
                     size);
        return 0;
    }
    case 0xc218820e:
        if (read_fixture("dude/legacy_props.bin", arg, 536) < 0)
            return fail(ENOTTY);
        return 0;
    default:
        return fail(ENOTTY);
    }
}

void forget(int fd) {
    if (fd >= 0 && fd < kMaxTracked)
        g_counter_config[fd].store(0);
    int dude = fd;
    g_dude_fd.compare_exchange_strong(dude, -1);
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    using open_fn = int (*)(const char *, int, ...);
    static open_fn real = next_fn<open_fn>("open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    char buf[4096];
    const char *p = redirect(path, buf, sizeof buf);
    int fd = real(p, flags, mode);
    if (fd >= 0 && p != path && std::strcmp(path, "/dev/dude0") == 0)
        g_dude_fd.store(fd);
    return fd;
}

int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return open(path, flags, mode);
}

FILE *fopen(const char *path, const char *mode) {
    static auto real = next_fn<FILE *(*)(const char *, const char *)>("fopen");
    char buf[4096];
    return real(redirect(path, buf, sizeof buf), mode);
}

FILE *fopen64(const char *path, const char *mode) {
    return fopen(path, mode);
}

DIR *opendir(const char *path) {
    static auto real = next_fn<DIR *(*)(const char *)>("opendir");
    char buf[4096];
    return real(redirect(path, buf, sizeof buf));
}

int stat(const char *path, struct stat *st) {
    static auto real = next_fn<int (*)(const char *, struct stat *)>("stat");
    char buf[4096];
    const char *p = redirect(path, buf, sizeof buf);
    int rc = real(p, st);
    if (rc == 0 && p != path && std::strcmp(path, "/dev/dude0") == 0 &&
        !fixture_exists("dude/not_chardev"))
        st->st_mode = (st->st_mode & ~S_IFMT) | S_IFCHR;
    return rc;
}

int fstat(int fd, struct stat *st) {
    static auto real = next_fn<int (*)(int, struct stat *)>("fstat");
    int rc = real(fd, st);
    if (rc == 0 && fd == g_dude_fd.load() && !fixture_exists("dude/not_chardev"))
        st->st_mode = (st->st_mode & ~S_IFMT) | S_IFCHR;
    return rc;
}

int mount(const char *source, const char *target, const char *type, unsigned long, const void *) {
    log_line("mount.log", "mount %s %s %s", source ? source : "", target ? target : "",
             type ? type : "");
    if (fixture_exists("mount_fails"))
        return fail(EPERM);
    return 0;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (root() && fd >= 0 && fd == g_dude_fd.load())
        return dude_ioctl(request, arg);
    if (fd >= 0 && fd < kMaxTracked && g_counter_config[fd].load() != 0) {
        log_line("perf.log", "ioctl 0x%lx", request);
        return 0;
    }
    static auto real = next_fn<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, arg);
}

ssize_t read(int fd, void *out, size_t size) {
    static auto real = next_fn<ssize_t (*)(int, void *, size_t)>("read");
    uint64_t config = fd >= 0 && fd < kMaxTracked ? g_counter_config[fd].load() : 0;
    if (config == 0)
        return real(fd, out, size);
    if (size < 24)
        return fail(ENOSPC);
    char name[64];
    std::snprintf(name, sizeof name, "perf/0x%" PRIx64, config - 1);
    char text[64] = {};
    uint64_t values[3] = {0, 1, 1};
    if (read_fixture(name, text, sizeof text - 1) > 0)
        values[0] = std::strtoull(text, nullptr, 10);
    std::memcpy(out, values, sizeof values);
    return 24;
}

int close(int fd) {
    static auto real = next_fn<int (*)(int)>("close");
    forget(fd);
    return real(fd);
}

long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long &v : a)
        v = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_perf_event_open && root()) {
        const auto *attr = reinterpret_cast<const struct perf_event_attr *>(a[0]);
        log_line("perf.log",
                 "open type=%u config=0x%llx size=%u read_format=%llu disabled=%u pid=%ld cpu=%ld",
                 attr->type, static_cast<unsigned long long>(attr->config), attr->size,
                 static_cast<unsigned long long>(attr->read_format),
                 static_cast<unsigned>(attr->disabled), a[1], a[2]);
        if (fixture_exists("perf_fail"))
            return fail(ENOENT);
        static auto real_open = next_fn<int (*)(const char *, int, ...)>("open");
        int fd = real_open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0 || fd >= kMaxTracked) {
            if (fd >= 0)
                ::close(fd);
            return fail(EMFILE);
        }
        g_counter_config[fd].store(attr->config + 1);
        return fd;
    }
    static auto real = next_fn<long (*)(long, ...)>("syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

} // extern "C"
