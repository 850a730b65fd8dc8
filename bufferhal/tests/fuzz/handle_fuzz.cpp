// libFuzzer target of the allocator's handle import, driven through the
// module as a host drives it. One input is one handle that arrived from
// somewhere:
//   byte 0   which reference buffer the handle starts as (a copy of it)
//   byte 1   flags: bit 0 the handle names this process's record of the
//            reference (its pid and record pointer) whatever the input
//            laid over them, bit 1 free it through the alloc device at the
//            end, bit 2 YCbCr-lock it
//   byte 2   lock usage: the low 7 bits, and GPU texture use with bit 7
//   byte 3.. bytes laid over the handle from its first byte (header
//            included), as many as the input has
// The fd field is never a number from the input: a value of 0 or more picks
// a duplicate of one of the harness's fds (a reference buffer's, or a file
// that is no buffer object), so every fd the module sees or closes is the
// harness's own. A negative value stays as it is.
// After each input the harness checks what must hold whatever the handle
// said: no buffer object, native handle or fd left behind, and a successful
// registration undone by one unregistration.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <fcntl.h>

#include <cutils/properties.h>
#include <drm_talmora_testctl.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>
#include <tlm_log_testctl.h>
#include <tlm_native_handle_testctl.h>
#include <tlm_property_testctl.h>

#include "gralloc_talmora_handle.h"

namespace {

struct Reference {
    int width, height, format, usage;
};

const Reference kReferences[] = {
    {64, 32, HAL_PIXEL_FORMAT_RGBA_8888, 0x33},         // CPU-mapped RGBA
    {64, 48, HAL_PIXEL_FORMAT_YV12, 0x33},              // planar YUV
    {128, 128, HAL_PIXEL_FORMAT_RGBA_8888, 0x30000300}, // tiled with tile status, GPU only
    {32, 32, HAL_PIXEL_FORMAT_YCRCB_420_SP, 0x3},       // interleaved YUV
};
constexpr size_t kRefCount = sizeof(kReferences) / sizeof(kReferences[0]);
constexpr size_t kHandleBytes = sizeof(gralloc_talmora_handle_t);
constexpr size_t kFdOffset = offsetof(gralloc_talmora_handle_t, fd);

const gralloc_module_t *g_module;
alloc_device_t *g_dev;
buffer_handle_t g_refs[kRefCount];
int g_junk_fd = -1; // a file that is no buffer object
std::string g_node, g_props;

gralloc_talmora_handle_t *G(buffer_handle_t h) {
    return reinterpret_cast<gralloc_talmora_handle_t *>(const_cast<native_handle_t *>(h));
}

void Check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "handle_fuzz: %s\n", what);
        __builtin_trap();
    }
}

void Allocate(size_t i) {
    const Reference &r = kReferences[i];
    int stride = 0;
    Check(g_dev->alloc(g_dev, r.width, r.height, r.format, r.usage, &g_refs[i], &stride) == 0,
          "reference allocation failed");
}

void Cleanup() {
    unlink(g_node.c_str());
    unlink(g_props.c_str());
    unlink((g_props + ".serial").c_str());
}

void SetUp() {
    char props[] = "/tmp/bufferhal-fuzz-props-XXXXXX";
    int fd = mkstemp(props);
    Check(fd >= 0, "no property file");
    close(fd);
    g_props = props;
    tlm_property_set_file(props);
    char node[] = "/tmp/bufferhal-fuzz-node-XXXXXX";
    fd = mkstemp(node);
    Check(fd >= 0, "no render node file");
    close(fd);
    g_node = node;
    atexit(Cleanup);
    Check(property_set("vendor.gralloc.drm.device", node) == 0, "property not set");
    const hw_module_t *m = nullptr;
    Check(hw_get_module("gralloc_tlm", &m) == 0, "module gralloc_tlm not found");
    g_module = reinterpret_cast<const gralloc_module_t *>(m);
    hw_device_t *d = nullptr;
    Check(m->methods->open(m, GRALLOC_HARDWARE_GPU0, &d) == 0, "alloc device did not open");
    g_dev = reinterpret_cast<alloc_device_t *>(d);
    for (size_t i = 0; i < kRefCount; i++)
        Allocate(i);
    g_junk_fd = memfd_create("not-a-buffer-object", MFD_CLOEXEC);
    Check(g_junk_fd >= 0 && ftruncate(g_junk_fd, 8192) == 0, "no junk file");
}

// A duplicate of the harness fd that `pick` names, or the negative value.
int MapFd(int32_t value) {
    if (value < 0)
        return value;
    const size_t pick = static_cast<size_t>(value) % (kRefCount + 1);
    const int fd = dup(pick < kRefCount ? G(g_refs[pick])->fd : g_junk_fd);
    Check(fd >= 0, "dup failed");
    return fd;
}

bool FdOpen(int fd) {
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    if (g_module == nullptr)
        SetUp();
    const size_t ref = data[0] % kRefCount;
    const bool own = (data[1] & 1) != 0;
    const bool free_it = (data[1] & 2) != 0;
    const bool ycbcr = (data[1] & 4) != 0;
    const int usage = (data[2] & 0x7F) | ((data[2] & 0x80) ? GRALLOC_USAGE_HW_TEXTURE : 0);
    const uint8_t *overlay = data + 3;
    const size_t overlay_len = size - 3 < kHandleBytes ? size - 3 : kHandleBytes;

    native_handle_t *copy =
        native_handle_create(GRALLOC_TALMORA_HANDLE_NUM_FDS, GRALLOC_TALMORA_HANDLE_NUM_INTS);
    Check(copy != nullptr, "no native handle");
    gralloc_talmora_handle_t *g = G(copy);
    memcpy(g, g_refs[ref], kHandleBytes);
    memcpy(g, overlay, overlay_len);
    int32_t fd_value = 0; // without one in the input: the reference's own fd
    if (overlay_len >= kFdOffset + sizeof(int32_t))
        memcpy(&fd_value, overlay + kFdOffset, sizeof(fd_value));
    else
        fd_value = static_cast<int32_t>(ref);
    g->fd = MapFd(fd_value);
    if (own) {
        g->pid = G(g_refs[ref])->pid;
        g->bo = G(g_refs[ref])->bo;
    }
    const int placed_fd = g->fd;
    // Whether the handle names the reference's record, as a copy does
    // unless the input changed its pid or record pointer.
    const bool names_ref = g->pid == G(g_refs[ref])->pid && g->bo == G(g_refs[ref])->bo;

    const int registered = g_module->registerBuffer(g_module, copy);
    void *addr = nullptr;
    if (g_module->lock(g_module, copy, usage, 0, 0, 1, 1, &addr) == 0) {
        if (addr != nullptr)
            (void)*static_cast<volatile const char *>(addr);
        Check(g_module->unlock(g_module, copy) == 0, "unlock of a locked handle failed");
    }
    android_ycbcr y;
    if (ycbcr && g_module->lock_ycbcr(g_module, copy, usage, 0, 0, 1, 1, &y) == 0) {
        if (y.y != nullptr) {
            (void)*static_cast<volatile const char *>(y.y);
            (void)*static_cast<volatile const char *>(y.cb);
            (void)*static_cast<volatile const char *>(y.cr);
        }
        Check(g_module->unlock(g_module, copy) == 0, "unlock after a YCbCr lock failed");
    }
    uint32_t fds = 0, ints = 0;
    g_module->getTransportSize(g_module, copy, &fds, &ints);
    if (registered == 0)
        Check(g_module->unregisterBuffer(g_module, copy) == 0,
              "registered handle not unregistered");

    bool freed = false;
    if (free_it && g_dev->free(g_dev, copy) == 0) {
        // The module closed the fd and deleted the handle; the record it
        // dropped was the reference's, which is allocated again.
        freed = true;
        Check(names_ref, "a handle naming no record of this process was freed");
        close(G(g_refs[ref])->fd);
        native_handle_delete(const_cast<native_handle_t *>(g_refs[ref]));
        Allocate(ref);
    }
    if (!freed) {
        Check(g->fd == placed_fd, "the module left an fd in the handle that nobody owns");
        if (placed_fd >= 0)
            close(placed_fd);
        copy->version = GRALLOC_TALMORA_HANDLE_VERSION; // deletable whatever the input said
        native_handle_delete(copy);
    } else {
        Check(!FdOpen(placed_fd), "free left the handle's fd open");
    }
    // The log stand-in keeps every line until reset.
    tlm_log_reset();
    Check(tlm_drm_live_bos() == static_cast<int>(kRefCount), "buffer object leaked or lost");
    Check(tlm_native_handle_live() == static_cast<int>(kRefCount), "native handle leaked");
    return 0;
}
