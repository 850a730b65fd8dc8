// Fake dewarp V4L2 sub-device, interposed on open/ioctl/close.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdarg.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "camerahost_testctl.h"
#include "tlm_failure_script.h"
#include "v4l2fake_testctl.h"
#include "tlm_device_node.h"

namespace {

// Private requests of the dewarp block.
enum : unsigned long {
    // These are plain numbers that carry no argument size, so record() keeps its own table of how
    // many bytes to copy for each.
    kReset = 0x100,
    kSetParams = 0x101,
    kEnableBus = 0x102,
    kDisableBus = 0x103,
    kDisableIrq = 0x104,
    kClearIrq = 0x105,
    kReadIrq = 0x106,
    kStart = 0x107,
    kStop = 0x108,
    kDmaRead = 0x109,
    kDstAddr = 0x10a,
    kMapLut = 0x10b,
    kLutStatus = 0x10c,
};

// Words of the 96-byte parameter block.
enum {
    // These are indices of 32-bit words, not byte offsets. The block has 96 / 4 = 24 words, so
    // word 10 starts at byte 40.
    kWMapWidth = 10,
    kWMapHeight = 11,
    kWInWidth = 14,
    kWInStride = 15,
    kWInHeight = 16,
    kWOutWidth = 17,
    kWOutStride = 18,
    kWOutHeight = 19,
};

// One configured sub-device. opens counts successful opens and does not go down on close.
struct Node {
    std::string driver;
    unsigned char bus0 = 0;
    bool failQuerycap = false;
    int opens = 0;
};

// State of the dewarp block. There is one block for all nodes, so requests sent through different
// nodes change the same registers.
struct Block {
    uint32_t params[24] = {};
    uint64_t src = 0, dst = 0;
    uint64_t lut[2] = {0, 0};
    uint32_t irqStatus = 0;
    bool irqEnabled = true;
    bool started = false;
};

// All state of the fake. The entry points take the lock, and helpers that receive a Fake & expect
// it to be held already.
struct Fake {
    std::recursive_mutex lock;
    std::map<int, Node> nodes;
    std::map<int, int> fds; // descriptor -> node
    std::set<unsigned long> failing;
    std::map<unsigned long, tlm_failure_script> scripts; // fail the Nth request
    std::vector<v4l2fake_request> requests;
    Block block;
    int lutBusy = 0;
    int completion = V4L2FAKE_COMPLETE_AT_ONCE;
    int frames = 0;
    int faults = 0;
};

// Created on first use, because another library may call open() before this one is initialised. It
// is not destroyed, so a close() late in process exit still finds it.
Fake &fake() {
    static Fake *f = new Fake;
    return *f;
}

// RTLD_NEXT looks for the symbol after this library in the search order. An ordinary lookup could
// find the replacement defined here and call itself for ever.
template <typename Fn> Fn real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Node number of "/dev/v4l-subdevN", or -1 for any other path.
int nodeOfPath(const char *path) {
    return tlm_device_node_number(path, "/dev/v4l-subdev");
}

// Opens a fake node: a real descriptor (an eventfd) stands for it, so the
// number is unique and close() works on it.
int openFake(int n) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    auto it = f.nodes.find(n);
    if (it == f.nodes.end()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    // Counted only once the descriptor exists. If eventfd fails, its errno is left for the caller
    // and the count stays as it was.
    it->second.opens++;
    f.fds[fd] = n;
    return fd;
}

// Source position of output pixel (x, y): the LUT is a uniform grid with a
// point every 16 output pixels, each a 12.4 fixed-point (X, Y) word; the
// position is interpolated bilinearly between the four surrounding points.
void sourcePos(const uint32_t *lut, uint32_t gw, int x, int y, float &sx, float &sy) {
    // For x = 40 the grid column is 40 / 16 = 2 and tx is 8 / 16 = 0.5, halfway between columns 2
    // and 3. Column c + 1 and row r + 1 are read even when their weight is 0, so the caller must
    // make sure they exist.
    const uint32_t c = static_cast<uint32_t>(x) / 16, r = static_cast<uint32_t>(y) / 16;
    const float tx = (x % 16) / 16.0f, ty = (y % 16) / 16.0f;
    // X is in the low half of the word and Y in the high half, both in sixteenths of a pixel. The
    // word 0x00A00050 gives X = 80 / 16 = 5 and Y = 160 / 16 = 10.
    auto X = [&](uint32_t cc, uint32_t rr) { return (lut[rr * gw + cc] & 0xffff) / 16.0f; };
    auto Y = [&](uint32_t cc, uint32_t rr) { return (lut[rr * gw + cc] >> 16) / 16.0f; };
    sx = (1 - ty) * ((1 - tx) * X(c, r) + tx * X(c + 1, r)) +
         ty * ((1 - tx) * X(c, r + 1) + tx * X(c + 1, r + 1));
    sy = (1 - ty) * ((1 - tx) * Y(c, r) + tx * Y(c + 1, r)) +
         ty * ((1 - tx) * Y(c, r + 1) + tx * Y(c + 1, r + 1));
}

// Applies the programmed map to the source frame (one byte per pixel,
// bilinear sampling, zero outside the frame).
void processFrame(Fake &f) {
    const Block &b = f.block;
    const uint32_t gw = b.params[kWMapWidth], gh = b.params[kWMapHeight];
    const uint32_t iw = b.params[kWInWidth], ih = b.params[kWInHeight], is = b.params[kWInStride];
    const uint32_t ow = b.params[kWOutWidth], oh = b.params[kWOutHeight],
                   os = b.params[kWOutStride];
    // Each grid point is one 4-byte word.
    const size_t lutBytes = static_cast<size_t>(gw) * gh * 4;
    // Only the map at index 0 is applied. The size is passed along with the address, and a null
    // result is treated as a fault below.
    const auto *lut = static_cast<const uint32_t *>(camerahost_device_ptr(b.lut[0], lutBytes));
    const auto *in = static_cast<const unsigned char *>(
        camerahost_device_ptr(b.src, static_cast<size_t>(is) * ih));
    auto *out =
        static_cast<unsigned char *>(camerahost_device_ptr(b.dst, static_cast<size_t>(os) * oh));
    // The grid must cover every output pixel with its right and lower
    // neighbours.
    const bool gridCovers = gw >= 2 && gh >= 2 && (ow + 15) / 16 < gw && (oh + 15) / 16 < gh;
    // An output 640 wide needs (640 + 15) / 16 = 40 < gw, so at least 41 columns: pixel 639 lies
    // in column 39 and also reads column 40. A stride shorter than its row is a fault too. On a
    // fault the destination is left unwritten.
    if (!lut || !in || !out || !gridCovers || is < iw || os < ow) {
        f.faults++;
        return;
    }
    for (uint32_t y = 0; y < oh; y++) {
        for (uint32_t x = 0; x < ow; x++) {
            float sx, sy;
            sourcePos(lut, gw, static_cast<int>(x), static_cast<int>(y), sx, sy);
            // The position splits into a whole pixel and a fraction. For sx = 5.25, x0 is 5 and ax
            // is 0.25, so pixel 5 weighs 0.75 and pixel 6 weighs 0.25.
            const float fx = std::floor(sx), fy = std::floor(sy);
            const float ax = sx - fx, ay = sy - fy;
            const long x0 = static_cast<long>(fx), y0 = static_cast<long>(fy);
            // Neighbours outside the source count as 0, so a position between the last column and
            // the next fades towards black. The test also keeps the reads inside the input buffer.
            auto px = [&](long xx, long yy) -> float {
                if (xx < 0 || yy < 0 || xx >= static_cast<long>(iw) || yy >= static_cast<long>(ih))
                    return 0.0f;
                return in[static_cast<size_t>(yy) * is + static_cast<size_t>(xx)];
            };
            const float v = (1 - ay) * ((1 - ax) * px(x0, y0) + ax * px(x0 + 1, y0)) +
                            ay * ((1 - ax) * px(x0, y0 + 1) + ax * px(x0 + 1, y0 + 1));
            // Rows are os bytes apart but only ow of them are written, so padding at the end of a
            // row keeps its old content.
            out[static_cast<size_t>(y) * os + x] =
                static_cast<unsigned char>(std::lround(std::min(255.0f, v)));
        }
    }
    f.frames++;
}

void record(Fake &f, int node, unsigned long cmd, const void *arg) {
    // The record starts zeroed, so argument bytes that are not copied read as 0.
    v4l2fake_request r{};
    r.node = node;
    r.cmd = cmd;
    r.has_arg = arg != nullptr;
    size_t len = 0;
    // Only requests that pass data in have a length. For kReadIrq and kLutStatus the pointer is
    // where the answer goes, so just its presence is recorded.
    switch (cmd) {
    case kSetParams:
        len = 96;
        break;
    case kDmaRead:
    case kDstAddr:
        len = 8;
        break;
    case kMapLut:
        // The 16 bytes are a 32-bit index at byte 0 and a 64-bit address at byte 8, as
        // blockRequest reads them.
        len = 16;
        break;
    default:
        break;
    }
    if (arg && len)
        std::memcpy(r.arg, arg, len);
    f.requests.push_back(r);
}

int blockRequest(Fake &f, int node, unsigned long cmd, void *arg) {
    // Recorded before any check, so requests that are made to fail or are unknown appear in the
    // list as well.
    record(f, node, cmd, arg);
    int32_t scripted = 0;
    auto script = f.scripts.find(cmd);
    // A request in the failing set stops the test early, so its script is not advanced. Whatever
    // code the script carries, the caller sees -1 with EIO.
    if (f.failing.count(cmd) || (script != f.scripts.end() && script->second.fire(&scripted))) {
        errno = EIO;
        return -1;
    }
    Block &b = f.block;
    switch (cmd) {
    case kReset:
        // This clears the parameters, addresses, start flag and pending interrupt, and enables
        // interrupts again. The LUT busy count, the completion mode and the counters belong to
        // Fake and survive.
        b = Block{};
        break;
    case kSetParams:
        if (!arg)
            return errno = EFAULT, -1;
        std::memcpy(b.params, arg, sizeof(b.params));
        break;
    case kEnableBus:
        // Without a preceding kStart the request succeeds but does nothing. After a start, frame
        // done is raised even when processFrame met a fault, so only the fault counter tells the
        // two apart.
        if (b.started) {
            processFrame(f);
            if (f.completion == V4L2FAKE_COMPLETE_AT_ONCE)
                b.irqStatus |= 1;
        }
        break;
    case kDisableBus:
        break;
    case kDisableIrq:
        b.irqEnabled = false;
        break;
    case kClearIrq:
        // Clearing also enables interrupts again. A bit raised while they were disabled is
        // therefore dropped here and not delivered later.
        b.irqStatus = 0;
        b.irqEnabled = true;
        break;
    case kReadIrq:
        // Reading does not clear the status. While interrupts are disabled the answer is 0,
        // whatever is pending.
        if (!arg)
            return errno = EFAULT, -1;
        *static_cast<uint32_t *>(arg) = b.irqEnabled ? b.irqStatus : 0;
        break;
    case kStart:
        b.started = true;
        break;
    case kStop:
        b.started = false;
        break;
    case kDmaRead:
    case kDstAddr:
        if (!arg)
            return errno = EFAULT, -1;
        (cmd == kDmaRead ? b.src : b.dst) = *static_cast<uint64_t *>(arg);
        break;
    case kMapLut: {
        if (!arg)
            return errno = EFAULT, -1;
        uint32_t index;
        uint64_t addr;
        std::memcpy(&index, arg, 4);
        std::memcpy(&addr, static_cast<char *>(arg) + 8, 8);
        // The index selects an element of a two-entry array, so it is checked before the write.
        // Index 1 is stored, although processFrame does not use it.
        if (index > 1)
            return errno = EINVAL, -1;
        b.lut[index] = addr;
        break;
    }
    case kLutStatus:
        if (!arg)
            return errno = EFAULT, -1;
        *static_cast<uint32_t *>(arg) = f.lutBusy != 0 ? 1 : 0;
        // With 2 set, the reads answer 1, 1, then 0. A negative count is not changed, so it stays
        // busy.
        if (f.lutBusy > 0)
            f.lutBusy--;
        break;
    default:
        // ENOTTY is the usual error for an ioctl that a device does not know.
        errno = ENOTTY;
        return -1;
    }
    return 0;
}

int fakeIoctl(int node, unsigned long cmd, void *arg) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    auto it = f.nodes.find(node);
    // This happens to a descriptor that was open across v4l2fake_reset: it is still in fds, but
    // its node is gone. Adding a node with the same number makes it answer again.
    if (it == f.nodes.end()) {
        errno = ENODEV;
        return -1;
    }
    // The capability query is answered here and does not reach blockRequest, so it is not recorded
    // and cannot be scripted by request number.
    if (cmd == VIDIOC_QUERYCAP) {
        if (it->second.failQuerycap || !arg) {
            errno = EIO;
            return -1;
        }
        auto *cap = static_cast<v4l2_capability *>(arg);
        // Clearing the whole record also ends bus_info with a zero, as only its first byte is set
        // below.
        std::memset(cap, 0, sizeof(*cap));
        // snprintf cuts a long driver name to fit the field and keeps the terminating zero.
        std::snprintf(reinterpret_cast<char *>(cap->driver), sizeof(cap->driver), "%s",
                      it->second.driver.c_str());
        std::snprintf(reinterpret_cast<char *>(cap->card), sizeof(cap->card), "fake dewarp");
        cap->bus_info[0] = it->second.bus0;
        // The kernel's version encoding, here 6.1.0, or 0x060100.
        cap->version = (6u << 16) | (1u << 8);
        return 0;
    }
    return blockRequest(f, node, cmd, arg);
}

// Reads V4L2FAKE_NODES="N:driver:bus,..." once at load time.
__attribute__((constructor)) void loadNodesFromEnvironment() {
    const char *spec = std::getenv("V4L2FAKE_NODES");
    if (!spec)
        return;
    std::string s(spec);
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find(',', pos);
        if (end == std::string::npos)
            end = s.size();
        const std::string item = s.substr(pos, end - pos);
        // The first and the last colon delimit the driver name, so the name may itself contain
        // colons. For "2:dewarp:5", a is 1 and b is 8, which leaves 6 characters. An item with
        // fewer than two colons is skipped.
        const size_t a = item.find(':'), b = item.rfind(':');
        if (a != std::string::npos && b != a)
            v4l2fake_add_node(std::atoi(item.substr(0, a).c_str()),
                              item.substr(a + 1, b - a - 1).c_str(),
                              static_cast<unsigned char>(std::atoi(item.substr(b + 1).c_str())));
        // Steps over the comma. After the last item pos is past the end and the loop stops.
        pos = end + 1;
    }
}

int fakeNodeOfFd(int fd) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    auto it = f.fds.find(fd);
    return it == f.fds.end() ? -1 : it->second;
}

} // namespace

extern "C" {

// ---- interposed C library calls ----

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    const int n = nodeOfPath(path);
    // The flags have no effect on a fake node.
    if (n >= 0)
        return openFake(n);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    va_end(ap);
    // Looked up once, on the first call for a real path, and kept for later calls.
    static auto next = real<int (*)(const char *, int, ...)>("open");
    return next(path, flags, mode);
}

// The C library exports the 64-bit form as a separate symbol, so a caller of it would bypass the
// replacement of open().
__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    const int n = nodeOfPath(path);
    if (n >= 0)
        return openFake(n);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    va_end(ap);
    static auto next = real<int (*)(const char *, int, ...)>("open64");
    return next(path, flags, mode);
}

// glibc's fortified headers call this form when no mode is given and the flags are not known at
// compile time.
__attribute__((visibility("default"))) int __open_2(const char *path, int flags) {
    const int n = nodeOfPath(path);
    if (n >= 0)
        return openFake(n);
    static auto next = real<int (*)(const char *, int)>("__open_2");
    return next(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags) {
    const int n = nodeOfPath(path);
    if (n >= 0)
        return openFake(n);
    static auto next = real<int (*)(const char *, int)>("__open64_2");
    return next(path, flags);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...) {
    // A fake path is absolute, so dirfd plays no part in it.
    const int n = nodeOfPath(path);
    if (n >= 0)
        return openFake(n);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    va_end(ap);
    static auto next = real<int (*)(int, const char *, int, ...)>("openat");
    return next(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    const int node = fakeNodeOfFd(fd);
    if (node >= 0)
        return fakeIoctl(node, request, arg);
    // Descriptors that do not belong to a fake node go on to the C library with request and
    // argument unchanged.
    static auto next = real<int (*)(int, unsigned long, ...)>("ioctl");
    return next(fd, request, arg);
}

__attribute__((visibility("default"))) int close(int fd) {
    {
        Fake &f = fake();
        std::lock_guard<std::recursive_mutex> g(f.lock);
        // The entry goes before the real close. Once that returns, the system may give the same
        // number to another open, and a late erase could remove the new entry. Erasing a number
        // that is not in the map does nothing.
        f.fds.erase(fd);
    }
    static auto next = real<int (*)(int)>("close");
    return next(fd);
}

// ---- test control ----

void v4l2fake_reset(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    // fds is left alone, so descriptors still open keep being counted by
    // v4l2fake_open_descriptors. The open counts disappear with the nodes.
    f.nodes.clear();
    f.failing.clear();
    f.scripts.clear();
    f.requests.clear();
    f.block = Block{};
    f.lutBusy = 0;
    f.completion = V4L2FAKE_COMPLETE_AT_ONCE;
    f.frames = 0;
    f.faults = 0;
}

void v4l2fake_add_node(int n, const char *driver, unsigned char bus0) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    // Adding a number that already exists changes its driver and bus byte but keeps its open count
    // and a failure set for its capability query.
    Node &node = f.nodes[n];
    node.driver = driver ? driver : "";
    node.bus0 = bus0;
}

void v4l2fake_fail_querycap(int n) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    auto it = f.nodes.find(n);
    // An unknown node is ignored, so the node has to be added first.
    if (it != f.nodes.end())
        it->second.failQuerycap = true;
}

void v4l2fake_fail_request(unsigned long cmd) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    if (cmd == 0) {
        f.failing.clear();
        f.scripts.clear();
    } else {
        f.failing.insert(cmd);
    }
}

void v4l2fake_fail_nth(unsigned long cmd, int nth, int persistent) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    // The script is kept apart from the failing set: disarming it does not undo
    // v4l2fake_fail_request for the same request. A negative nth is treated like 0.
    f.scripts[cmd].arm(nth > 0 ? static_cast<uint64_t>(nth) : 0, -EIO, persistent != 0);
}

void v4l2fake_set_lut_busy(int reads) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.lutBusy = reads;
}

void v4l2fake_set_completion(int mode) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    f.completion = mode;
}

void v4l2fake_raise_irq(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    // Neither kStart nor the interrupt enable is checked. The bit shows in kReadIrq only while
    // interrupts are enabled.
    f.block.irqStatus |= 1;
}

int v4l2fake_open_count(int n) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    auto it = f.nodes.find(n);
    // A node that is not configured counts as 0 opens.
    return it == f.nodes.end() ? 0 : it->second.opens;
}

int v4l2fake_open_descriptors(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    return static_cast<int>(f.fds.size());
}

size_t v4l2fake_request_count(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    return f.requests.size();
}

int v4l2fake_get_request(size_t i, struct v4l2fake_request *out) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    // A bad index or a null out returns -1 with nothing written. Otherwise the caller gets its own
    // copy, which later requests do not affect.
    if (i >= f.requests.size() || !out)
        return -1;
    *out = f.requests[i];
    return 0;
}

int v4l2fake_frames(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    // Counts frames that were written in full; an attempt that met a fault is counted only by
    // v4l2fake_faults.
    return f.frames;
}

int v4l2fake_faults(void) {
    Fake &f = fake();
    std::lock_guard<std::recursive_mutex> g(f.lock);
    return f.faults;
}

} // extern "C"
