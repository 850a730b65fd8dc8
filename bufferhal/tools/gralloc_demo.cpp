// Demonstration host of the allocator module: loads it by id, allocates a
// few buffers, shows their handles, and shares one with a forked child that
// registers and reads it. Prints what it sees; exits non-zero on a failure.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cutils/properties.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>

#include "gralloc_talmora_handle.h"

namespace {

// Reinterprets the pointer without checking it, so pass only handles that follow this module's
// private layout.
const gralloc_talmora_handle_t *G(buffer_handle_t h) {
    return reinterpret_cast<const gralloc_talmora_handle_t *>(h);
}

void Show(const char *what, buffer_handle_t h) {
    const gralloc_talmora_handle_t *g = G(h);
    printf("%-22s format=0x%08x %4dx%-4d usage=0x%08llx stride=%-4d size=%-8llu pid=%d fd=%d\n",
           what, g->format, g->width, g->height, static_cast<unsigned long long>(g->usage),
           g->stride, static_cast<unsigned long long>(g->size), g->pid, g->fd);
}

} // namespace

int main() {
    // mkstemp overwrites the X characters in place, so this must be a writable array; the
    // resulting path is reused for the property and the final unlink.
    char node[] = "/tmp/gralloc-demo-node-XXXXXX";
    int nfd = mkstemp(node);
    if (nfd < 0)
        return 1;
    close(nfd);
    // Set before the module is loaded, so a read of the property from there on finds the temporary
    // path.
    property_set("vendor.gralloc.drm.device", node);

    const hw_module_t *m = nullptr;
    if (hw_get_module("gralloc_tlm", &m) != 0) {
        fprintf(stderr, "module gralloc_tlm not found\n");
        return 1;
    }
    // The cast works because gralloc_module_t begins with its hw_module_t; alloc_device_t below
    // begins with its hw_device_t in the same way.
    auto *module = reinterpret_cast<const gralloc_module_t *>(m);
    printf("module: id=%s name=\"%s\" api=%u.%u\n", m->id, m->name, m->module_api_version,
           m->hal_api_version);
    hw_device_t *d = nullptr;
    if (m->methods->open(m, GRALLOC_HARDWARE_GPU0, &d) != 0)
        return 1;
    auto *dev = reinterpret_cast<alloc_device_t *>(d);

    struct {
        const char *what;
        int w, h, format, usage;
    } allocs[] = {
        {"RGBA 100x50", 100, 50, HAL_PIXEL_FORMAT_RGBA_8888, 0x33},
        {"YV12 640x480", 640, 480, HAL_PIXEL_FORMAT_YV12, 0x33},
        {"RGBA tiled+ts 256x256", 256, 256, HAL_PIXEL_FORMAT_RGBA_8888, 0x30000300},
    };
    buffer_handle_t handles[3] = {};
    int stride = 0;
    for (int i = 0; i < 3; i++) {
        if (dev->alloc(dev, allocs[i].w, allocs[i].h, allocs[i].format, allocs[i].usage,
                       &handles[i], &stride) != 0)
            return 1;
        Show(allocs[i].what, handles[i]);
    }
    android_ycbcr y;
    if (module->lock_ycbcr(module, handles[1], 0x3, 0, 0, 640, 480, &y) == 0) {
        // Planes are printed as offsets from the luma pointer, which keeps the output independent
        // of where the buffer is mapped.
        char *base = static_cast<char *>(y.y);
        printf("YV12 planes: cr=+%td cb=+%td ystride=%zu cstride=%zu step=%zu\n",
               static_cast<char *>(y.cr) - base, static_cast<char *>(y.cb) - base, y.ystride,
               y.cstride, y.chroma_step);
        module->unlock(module, handles[1]);
    }

    // Share the first buffer with a child process over a Unix socket.
    void *addr = nullptr;
    if (module->lock(module, handles[0], 0x30, 0, 0, 100, 50, &addr) != 0 || addr == nullptr)
        return 1;
    // The 64-byte limit stays inside the first row, which holds at least 100 * 4 = 400 bytes.
    snprintf(static_cast<char *>(addr), 64, "hello from process %d", getpid());
    module->unlock(module, handles[0]);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 1;
    // Lines still in the stdout buffer would be copied into the child and
    // printed twice when stdout is a pipe or a file.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // The child's lines are flushed on every way out, failures included.
        auto child_exit = [](int code) {
            fflush(stdout);
            // _exit skips the stdio flush that exit would do, hence the explicit fflush before it.
            _exit(code);
        };
        // Holds the handle's integers without its descriptor: 90 * 4 = 360 bytes, the exact amount
        // the parent sends.
        int ints[90];
        char ctrl[CMSG_SPACE(sizeof(int))] = {};
        iovec iov{ints, sizeof(ints)};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = ctrl;
        msg.msg_controllen = sizeof(ctrl);
        // A stream socket may deliver data in pieces; MSG_WAITALL blocks for the full 360 bytes,
        // and a shorter result counts as failure.
        if (recvmsg(sv[1], &msg, MSG_WAITALL) != static_cast<ssize_t>(sizeof(ints)))
            child_exit(1);
        cmsghdr *cm = CMSG_FIRSTHDR(&msg);
        native_handle_t *h = native_handle_create(1, 90);
        if (cm == nullptr || cm->cmsg_type != SCM_RIGHTS || h == nullptr)
            child_exit(3);
        // Descriptor numbers are per process, so data[0] takes the number the kernel installed
        // here, not the parent's.
        memcpy(&h->data[0], CMSG_DATA(cm), sizeof(int));
        memcpy(&h->data[1], ints, sizeof(ints));
        // The result is only printed; the run goes on whatever this early lock returns.
        printf("child %d: lock before register -> %d\n", getpid(),
               module->lock(module, h, 0x3, 0, 0, 1, 1, &addr));
        if (module->registerBuffer(module, h) != 0 ||
            module->lock(module, h, 0x3, 0, 0, 100, 50, &addr) != 0)
            child_exit(2);
        Show("child's copy", h);
        printf("child %d reads: \"%s\"\n", getpid(), static_cast<char *>(addr));
        module->unlock(module, h);
        module->unregisterBuffer(module, h);
        child_exit(0);
    }
    char ctrl[CMSG_SPACE(sizeof(int))] = {};
    // Starts at data[1] because a native handle stores its descriptors first, here one, then its
    // integers.
    iovec iov{const_cast<int *>(&handles[0]->data[1]), 90 * sizeof(int)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof(ctrl);
    // CMSG_FIRSTHDR reads msg_control and msg_controllen, so both must be set by now.
    cmsghdr *cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts: 20 against 24 bytes on
    // 64-bit Linux.
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cm), &handles[0]->data[0], sizeof(int));
    if (sendmsg(sv[0], &msg, 0) < 0)
        return 1;
    int status = 0;
    // Waiting here keeps the buffers allocated until the child has finished reading.
    waitpid(child, &status, 0);
    printf("child exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);

    for (buffer_handle_t h : handles)
        dev->free(dev, h);
    dev->common.close(&dev->common);
    unlink(node);
    // A child killed by a signal has no exit code, so it is printed as -1 and counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
