/* Interposer of open, ioctl and close that serves fake Linux framebuffer
 * devices (linux/fb.h) on memfd memory, and of open and mkdir that moves
 * the device's /data tree under a test's root directory. Other paths and
 * descriptors go to the C library unchanged. */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fbfake_testctl.h"

#define FBFAKE_EXPORT __attribute__((visibility("default")))

namespace {

/* Largest framebuffer memory the fake backs (bytes). */
constexpr uint64_t kMaxMemory = 256ull << 20;

struct Layout {
    uint32_t bpp;
    uint32_t off[4], len[4]; /* red, green, blue, transparency */
};

const Layout kLayouts[FBFAKE_LAYOUT_COUNT] = {
    {32, {0, 8, 16, 24}, {8, 8, 8, 8}}, {32, {0, 8, 16, 0}, {8, 8, 8, 0}},
    {32, {16, 8, 0, 24}, {8, 8, 8, 8}}, {32, {16, 8, 0, 0}, {8, 8, 8, 0}},
    {16, {11, 5, 0, 0}, {5, 6, 5, 0}},
};

bool sameLayout(const fb_var_screeninfo &a, const fb_var_screeninfo &b) {
    return a.bits_per_pixel == b.bits_per_pixel && a.red.offset == b.red.offset &&
           a.red.length == b.red.length && a.green.offset == b.green.offset &&
           a.green.length == b.green.length && a.blue.offset == b.blue.offset &&
           a.blue.length == b.blue.length && a.transp.offset == b.transp.offset &&
           a.transp.length == b.transp.length;
}

void applyLayout(fb_var_screeninfo *v, int layout) {
    const Layout &l = kLayouts[layout];
    v->bits_per_pixel = l.bpp;
    fb_bitfield *f[4] = {&v->red, &v->green, &v->blue, &v->transp};
    for (int i = 0; i < 4; ++i) {
        f[i]->offset = l.off[i];
        f[i]->length = l.len[i];
        f[i]->msb_right = 0;
    }
}

struct Pan {
    uint32_t yoffset, activate;
    std::vector<unsigned char> copy;
};

struct Node {
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    uint32_t maxVirtual = 0;
    uint32_t accepted = 0;
    int memfd = -1; /* the fake's own descriptor of the memory */
    void *memory = nullptr;
    size_t length = 0;
    int switches = 0;
    std::deque<Pan> pans;

    ~Node() {
        if (memory != nullptr)
            munmap(memory, length);
        if (memfd >= 0)
            syscall(SYS_close, memfd);
    }
    uint32_t lineLength() const {
        const uint32_t width = var.xres_virtual > var.xres ? var.xres_virtual : var.xres;
        return static_cast<uint32_t>(static_cast<uint64_t>(width) * var.bits_per_pixel / 8);
    }
};

struct Fake {
    std::mutex lock;
    bool configured = false;
    std::map<std::string, std::shared_ptr<Node>> nodes;
    std::map<int, std::shared_ptr<Node>> fds; /* descriptors handed out */
    int ioctlError = 0;
    int panFailures = 0;
    std::string dataRoot; /* empty: /data is the real one */
    bool dataConfigured = false;
};

Fake &fake() {
    static Fake *f = new Fake(); /* never destroyed: exit-time callers */
    return *f;
}

bool validPath(const char *path) {
    if (path == nullptr || std::strlen(path) >= 32)
        return false;
    const char *digits = nullptr;
    if (std::strncmp(path, "/dev/fb", 7) == 0)
        digits = path + 7;
    else if (std::strncmp(path, "/dev/graphics/fb", 16) == 0)
        digits = path + 16;
    if (digits == nullptr || *digits == '\0')
        return false;
    for (const char *p = digits; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

/* Makes a node; its memory is left out when the sizes are beyond what the
 * fake backs (strict: then it is refused). Caller holds the lock. */
std::shared_ptr<Node> makeNode(const fbfake_node &d, bool strict) {
    auto n = std::make_shared<Node>();
    n->var = d.var;
    n->var.xoffset = n->var.yoffset = 0;
    if (n->var.xres_virtual == 0)
        n->var.xres_virtual = n->var.xres;
    if (n->var.yres_virtual == 0)
        n->var.yres_virtual = n->var.yres;
    n->maxVirtual = d.max_yres_virtual != 0 ? d.max_yres_virtual : n->var.yres_virtual;
    n->accepted = d.accepted_layouts;
    std::memcpy(n->fix.id, d.id, sizeof n->fix.id);
    n->fix.smem_start = d.smem_start;
    n->fix.type = FB_TYPE_PACKED_PIXELS;
    n->fix.visual = FB_VISUAL_TRUECOLOR;
    n->fix.ypanstep = 1;
    const uint64_t bytes = static_cast<uint64_t>(n->var.xres_virtual) * 4 * n->maxVirtual;
    /* A visible height of 0 is allowed: drivers must cope with it. */
    const bool sane = n->var.xres != 0 && n->maxVirtual != 0 && n->maxVirtual >= n->var.yres &&
                      n->var.yres_virtual <= n->maxVirtual && bytes <= kMaxMemory;
    if (!sane)
        return strict ? nullptr : n;
    n->memfd = memfd_create("fbfake", MFD_CLOEXEC);
    if (n->memfd < 0 || ftruncate(n->memfd, static_cast<off_t>(bytes)) != 0)
        return nullptr;
    n->length = static_cast<size_t>(bytes);
    n->memory = mmap(nullptr, n->length, PROT_READ | PROT_WRITE, MAP_SHARED, n->memfd, 0);
    if (n->memory == MAP_FAILED) {
        n->memory = nullptr;
        return nullptr;
    }
    n->fix.smem_len = static_cast<uint32_t>(bytes);
    n->fix.line_length = n->lineLength();
    return n;
}

int layoutByName(const std::string &s) {
    static const char *const names[FBFAKE_LAYOUT_COUNT] = {"rgba", "rgbx", "bgra", "bgrx",
                                                           "rgb565"};
    for (int i = 0; i < FBFAKE_LAYOUT_COUNT; ++i)
        if (s == names[i])
            return i;
    return -1;
}

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = s.find(sep, start);
        out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

/* One TLM_FBFAKE_NODES entry; malformed entries are skipped. */
void configureEntry(Fake &f, const std::string &entry) {
    const std::vector<std::string> w = split(entry, ',');
    if (w.size() < 5)
        return;
    fbfake_node d{};
    d.path = w[0].c_str();
    char *end = nullptr;
    d.var.xres = static_cast<uint32_t>(std::strtoul(w[1].c_str(), &end, 10));
    d.var.yres = static_cast<uint32_t>(std::strtoul(w[2].c_str(), &end, 10));
    d.var.yres_virtual = static_cast<uint32_t>(std::strtoul(w[3].c_str(), &end, 10));
    const int layout = layoutByName(w[4]);
    if (layout < 0 || !validPath(d.path))
        return;
    applyLayout(&d.var, layout);
    if (w.size() > 5)
        std::strncpy(d.id, w[5].c_str(), sizeof d.id - 1);
    if (w.size() > 6)
        d.smem_start = std::strtoul(w[6].c_str(), &end, 16);
    if (w.size() > 7)
        for (const std::string &a : split(w[7], '+'))
            if (layoutByName(a) >= 0)
                d.accepted_layouts |= 1u << layoutByName(a);
    std::shared_ptr<Node> n = makeNode(d, true);
    if (n != nullptr)
        f.nodes[w[0]] = n;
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
        fbfake_node d{};
        d.path = FBFAKE_PATH;
        d.var.xres = v[0];
        d.var.yres = v[1];
        d.var.pixclock = v[2];
        d.var.left_margin = v[3];
        d.var.right_margin = v[4];
        d.var.upper_margin = v[5];
        d.var.lower_margin = v[6];
        d.var.hsync_len = v[7];
        d.var.vsync_len = v[8];
        d.var.width = v[9];
        d.var.height = v[10];
        f.nodes[FBFAKE_PATH] = makeNode(d, false);
    }
    const char *nodes = std::getenv("TLM_FBFAKE_NODES");
    if (nodes != nullptr)
        for (const std::string &entry : split(nodes, ';'))
            configureEntry(f, entry);
}

/* path with /data moved under the test's root, or path itself; buf holds
 * the moved path. */
const char *dataPath(const char *path, std::string *buf) {
    if (path == nullptr || std::strncmp(path, "/data", 5) != 0 ||
        (path[5] != '\0' && path[5] != '/'))
        return path;
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    if (!f.dataConfigured) {
        f.dataConfigured = true;
        const char *env = std::getenv("TLM_FBFAKE_DATA_ROOT");
        if (env != nullptr)
            f.dataRoot = env;
    }
    if (f.dataRoot.empty())
        return path;
    *buf = f.dataRoot + path;
    return buf->c_str();
}

template <typename Fn> Fn next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

/* Opens a fake device: -2 when the path is no framebuffer node's, else a
 * descriptor or -1 with errno. */
int openFake(const char *path) {
    if (!validPath(path))
        return -2;
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    configure(f);
    auto it = f.nodes.find(path);
    if (it == f.nodes.end()) {
        /* Framebuffer paths other than the fake's own stay the system's. */
        return std::strcmp(path, FBFAKE_PATH) == 0 ? (errno = ENOENT, -1) : -2;
    }
    int fd = -1;
    if (it->second->memfd >= 0) {
        fd = fcntl(it->second->memfd, F_DUPFD_CLOEXEC, 0);
    } else {
        using OpenFn = int (*)(const char *, int, ...);
        static OpenFn realOpen = next<OpenFn>("open");
        fd = realOpen("/dev/null", O_RDWR | O_CLOEXEC);
    }
    if (fd >= 0)
        f.fds[fd] = it->second;
    return fd;
}

mode_t modeOf(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

int fail(int err) {
    errno = err;
    return -1;
}

bool acceptedLayout(const Node &n, const fb_var_screeninfo &v) {
    if (sameLayout(v, n.var))
        return true;
    for (int i = 0; i < FBFAKE_LAYOUT_COUNT; ++i) {
        if ((n.accepted & (1u << i)) == 0)
            continue;
        fb_var_screeninfo l{};
        applyLayout(&l, i);
        if (sameLayout(v, l))
            return true;
    }
    return false;
}

/* FBIOPUT_VSCREENINFO. Caller holds the lock. */
int putVar(Node &n, fb_var_screeninfo *v) {
    const uint32_t width = v->xres_virtual > v->xres ? v->xres_virtual : v->xres;
    const uint64_t bytes = static_cast<uint64_t>(width) * v->bits_per_pixel / 8 * v->yres_virtual;
    if (n.memfd < 0 || !acceptedLayout(n, *v) || v->xres != n.var.xres || v->yres != n.var.yres ||
        v->yres_virtual < v->yres || v->yres_virtual > n.maxVirtual || bytes > n.length)
        return fail(EINVAL);
    const bool test = (v->activate & FB_ACTIVATE_MASK) == FB_ACTIVATE_TEST;
    v->activate = 0;
    if (!test) {
        n.var = *v;
        n.fix.line_length = n.lineLength();
        ++n.switches;
    }
    return 0;
}

/* FBIOPAN_DISPLAY. Caller holds the lock. */
int pan(Fake &f, Node &n, const fb_var_screeninfo *v) {
    if (f.panFailures > 0) {
        --f.panFailures;
        return fail(EIO);
    }
    if (n.memfd < 0 || v->yoffset > n.var.yres_virtual ||
        n.var.yres > n.var.yres_virtual - v->yoffset)
        return fail(EINVAL);
    const size_t line = n.fix.line_length;
    const size_t start = line * v->yoffset, bytes = line * n.var.yres;
    if (start > n.length || bytes > n.length - start)
        return fail(EINVAL);
    Pan p;
    p.yoffset = v->yoffset;
    p.activate = v->activate;
    const unsigned char *mem = static_cast<const unsigned char *>(n.memory);
    p.copy.assign(mem + start, mem + start + bytes);
    if (n.pans.size() == FBFAKE_MAX_PANS)
        n.pans.pop_front();
    n.pans.push_back(std::move(p));
    n.var.yoffset = v->yoffset;
    return 0;
}

int fakeIoctl(Fake &f, Node &n, unsigned long request, void *arg) {
    if (arg == nullptr)
        return fail(EFAULT);
    switch (request) {
    case FBIOGET_VSCREENINFO:
        if (f.ioctlError != 0)
            return fail(f.ioctlError);
        std::memcpy(arg, &n.var, sizeof n.var);
        return 0;
    case FBIOGET_FSCREENINFO:
        std::memcpy(arg, &n.fix, sizeof n.fix);
        return 0;
    case FBIOPUT_VSCREENINFO:
        return putVar(n, static_cast<fb_var_screeninfo *>(arg));
    case FBIOPAN_DISPLAY:
        return pan(f, n, static_cast<const fb_var_screeninfo *>(arg));
    default:
        return fail(ENOTTY);
    }
}

std::shared_ptr<Node> nodeAt(Fake &f, const char *path) {
    if (path == nullptr)
        return nullptr;
    configure(f);
    auto it = f.nodes.find(path);
    return it == f.nodes.end() ? nullptr : it->second;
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
    std::string moved;
    return fn(dataPath(path, &moved), flags, mode);
}

FBFAKE_EXPORT int mkdir(const char *path, mode_t mode) {
    using MkdirFn = int (*)(const char *, mode_t);
    static MkdirFn real = next<MkdirFn>("mkdir");
    std::string moved;
    return real(dataPath(path, &moved), mode);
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
    std::string moved;
    return real(dataPath(path, &moved), flags);
}

FBFAKE_EXPORT int __open64_2(const char *path, int flags) {
    const int fd = openFake(path);
    if (fd != -2)
        return fd;
    using OpenFn = int (*)(const char *, int);
    static OpenFn real = next<OpenFn>("__open64_2");
    std::string moved;
    return real(dataPath(path, &moved), flags);
}

FBFAKE_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    {
        Fake &f = fake();
        std::lock_guard<std::mutex> guard(f.lock);
        auto it = f.fds.find(fd);
        if (it != f.fds.end()) {
            /* A descriptor whose node was removed answers nothing. */
            for (const auto &n : f.nodes)
                if (n.second == it->second)
                    return fakeIoctl(f, *it->second, request, arg);
            return fail(ENOTTY);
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

FBFAKE_EXPORT void fbfake_apply_layout(struct fb_var_screeninfo *info, enum fbfake_layout layout) {
    if (info != nullptr && layout >= 0 && layout < FBFAKE_LAYOUT_COUNT)
        applyLayout(info, layout);
}

FBFAKE_EXPORT int fbfake_testctl_add_node(const struct fbfake_node *node) {
    if (node == nullptr || !validPath(node->path))
        return -1;
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    configure(f);
    std::shared_ptr<Node> n = makeNode(*node, true);
    if (n == nullptr)
        return -1;
    f.nodes[node->path] = n;
    return 0;
}

FBFAKE_EXPORT void fbfake_testctl_reset(void) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    f.configured = true;
    f.nodes.clear();
    f.ioctlError = 0;
    f.panFailures = 0;
}

FBFAKE_EXPORT void fbfake_testctl_set(const struct fb_var_screeninfo *info) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    configure(f);
    if (info == nullptr) {
        f.nodes.erase(FBFAKE_PATH);
        return;
    }
    fbfake_node d{};
    d.path = FBFAKE_PATH;
    d.var = *info;
    f.nodes[FBFAKE_PATH] = makeNode(d, false);
}

FBFAKE_EXPORT void fbfake_testctl_set_data_root(const char *dir) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    f.dataConfigured = true;
    f.dataRoot = dir != nullptr ? dir : "";
}

FBFAKE_EXPORT void fbfake_testctl_fail_ioctl(int err) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    f.ioctlError = err;
}

FBFAKE_EXPORT void fbfake_testctl_fail_pan(int count) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    f.panFailures = count;
}

FBFAKE_EXPORT int fbfake_testctl_open_count(void) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    return static_cast<int>(f.fds.size());
}

FBFAKE_EXPORT int fbfake_testctl_var(const char *path, struct fb_var_screeninfo *out) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    std::shared_ptr<Node> n = nodeAt(f, path);
    if (n == nullptr || out == nullptr)
        return -1;
    *out = n->var;
    return 0;
}

FBFAKE_EXPORT void *fbfake_testctl_memory(const char *path, size_t *length) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    std::shared_ptr<Node> n = nodeAt(f, path);
    if (length != nullptr)
        *length = n != nullptr ? n->length : 0;
    return n != nullptr ? n->memory : nullptr;
}

FBFAKE_EXPORT int fbfake_testctl_switch_count(const char *path) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    std::shared_ptr<Node> n = nodeAt(f, path);
    return n != nullptr ? n->switches : 0;
}

FBFAKE_EXPORT int fbfake_testctl_pan_count(const char *path) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    std::shared_ptr<Node> n = nodeAt(f, path);
    return n != nullptr ? static_cast<int>(n->pans.size()) : 0;
}

FBFAKE_EXPORT long fbfake_testctl_pan(const char *path, int i, uint32_t *yoffset,
                                      uint32_t *activate, void *buf, size_t cap) {
    Fake &f = fake();
    std::lock_guard<std::mutex> guard(f.lock);
    std::shared_ptr<Node> n = nodeAt(f, path);
    if (n == nullptr || i < 0 || static_cast<size_t>(i) >= n->pans.size())
        return -1;
    const Pan &p = n->pans[static_cast<size_t>(i)];
    if (yoffset != nullptr)
        *yoffset = p.yoffset;
    if (activate != nullptr)
        *activate = p.activate;
    if (buf != nullptr)
        std::memcpy(buf, p.copy.data(), cap < p.copy.size() ? cap : p.copy.size());
    return static_cast<long>(p.copy.size());
}

} // extern "C"
