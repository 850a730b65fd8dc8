// Buffers shared between processes: a handle sent with its fd over a Unix
// socket to a forked child is registered and locked there and shows the
// parent's bytes; handles from other processes are checked before use.
#include "module_fixture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstring>
#include <vector>

namespace {

// Sends the handle's ints with its fd as SCM_RIGHTS.
bool SendHandle(int sock, buffer_handle_t h) {
    // A native handle stores its fds first and its ints after them in data, so the ints begin at
    // index numFds.
    std::vector<int> ints(h->data + h->numFds, h->data + h->numFds + h->numInts);
    iovec iov{ints.data(), ints.size() * sizeof(int)};
    // CMSG_SPACE includes the padding after the fd and sizes the buffer; cmsg_len below takes
    // CMSG_LEN, which leaves that padding out.
    char ctrl[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof(ctrl);
    cmsghdr *cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    // The kernel reads this fd number and installs a duplicate in the receiver, usually under
    // another number. That is why the fd cannot travel among the plain ints.
    memcpy(CMSG_DATA(cm), &h->data[0], sizeof(int));
    return sendmsg(sock, &msg, 0) == static_cast<ssize_t>(iov.iov_len);
}

// Receives a handle the way a binder peer rebuilds one: a new native
// handle with the received fd and the ints as sent.
native_handle_t *ReceiveHandle(int sock) {
    std::vector<int> ints(GRALLOC_TALMORA_HANDLE_NUM_INTS);
    iovec iov{ints.data(), ints.size() * sizeof(int)};
    char ctrl[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof(ctrl);
    // A stream socket may deliver the ints in pieces; MSG_WAITALL waits for the full amount. A
    // peer that closes early gives a short count and so a null handle.
    if (recvmsg(sock, &msg, MSG_WAITALL) != static_cast<ssize_t>(iov.iov_len))
        return nullptr;
    cmsghdr *cm = CMSG_FIRSTHDR(&msg);
    if (cm == nullptr || cm->cmsg_type != SCM_RIGHTS)
        return nullptr;
    // The caller owns the new handle and the received fd: it has to close the fd and delete the
    // handle, or leave both to the end of the process.
    native_handle_t *h = native_handle_create(1, GRALLOC_TALMORA_HANDLE_NUM_INTS);
    memcpy(&h->data[0], CMSG_DATA(cm), sizeof(int));
    memcpy(&h->data[1], ints.data(), ints.size() * sizeof(int));
    return h;
}

// In the child: the line of the first failed check becomes the exit code.
#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond))                                                                               \
            _exit(__LINE__ & 0xFF ? __LINE__ & 0xFF : 1);                                          \
    } while (0)

// The cast keeps the low eight bits: index 0 gives 3, 1 gives 10, 36 gives 255 and 37 wraps to 6.
// As 7 is odd, the values repeat only after 256 bytes, so data shifted by a row fraction does not
// match by chance.
uint8_t Pattern(size_t i) {
    return static_cast<uint8_t>(i * 7 + 3);
}

class CrossProcessTest : public ModuleTest {};

// The parent fills the first half of the buffer, the child checks it through its own import and
// fills the second half, and the parent reads that back after the child has ended.
TEST_F(CrossProcessTest, ForkedChildSeesTheParentsBytes) {
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    buffer_handle_t h = nullptr;
    int stride = 0;
    ASSERT_EQ(0, dev->alloc(dev, 64, 32, HAL_PIXEL_FORMAT_RGBA_8888, 0x33, &h, &stride));
    const size_t size = G(h)->size;
    // 64 x 4 bytes x 32 rows = 8192, plus 64 bytes at the end: 8256. Each process therefore writes
    // 4128 bytes.
    ASSERT_EQ(64u * 32u * 4u + 64u, size);
    void *addr = nullptr;
    ASSERT_EQ(0, module_->lock(module_, h, 0x30, 0, 0, 64, 32, &addr));
    for (size_t i = 0; i < size / 2; i++)
        static_cast<uint8_t *>(addr)[i] = Pattern(i);
    ASSERT_EQ(0, module_->unlock(module_, h));
    // Kept from before the fork, so that the child can check both what arrives and that
    // registering replaces it.
    const uint64_t parent_bo = G(h)->bo;
    const int parent_pid = getpid();

    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without this close the child would hold the parent's end open itself, and its receive
        // would wait forever if the parent gave up before sending.
        close(sv[0]);
        // The parent's own handle was copied by fork, record pointer and
        // all: in this process it names nothing.
        void *a = nullptr;
        CHILD_CHECK(module_->lock(module_, h, 0x3, 0, 0, 64, 32, &a) == -22);
        CHILD_CHECK(module_->unregisterBuffer(module_, h) == -22);

        native_handle_t *mine = ReceiveHandle(sv[1]);
        CHILD_CHECK(mine != nullptr);
        const gralloc_talmora_handle_t *g = G(mine);
        // The ints arrive as sent, so the handle still names the parent's pid and the parent's
        // record, and the lock below is refused until registerBuffer has run.
        CHILD_CHECK(g->pid == parent_pid);
        CHILD_CHECK(g->bo == parent_bo);
        CHILD_CHECK(module_->lock(module_, mine, 0x3, 0, 0, 64, 32, &a) == -22);
        // fork copied the parent's memory, its buffer included, so the child compares with this
        // starting count and not with zero.
        const int bos_before = tlm_drm_live_bos();
        CHILD_CHECK(module_->registerBuffer(module_, mine) == 0);
        // Registering rewrites the handle in place: g points into mine and now shows the child's
        // pid, a record of its own and, since usage 0x33 has CPU bits, a mapped address.
        CHILD_CHECK(g->pid == getpid());
        CHILD_CHECK(g->bo != 0 && g->bo != parent_bo);
        CHILD_CHECK(g->size == size);
        CHILD_CHECK(g->base_addr != 0);
        CHILD_CHECK(tlm_drm_live_bos() == bos_before + 1);
        CHILD_CHECK(module_->lock(module_, mine, 0x33, 0, 0, 64, 32, &a) == 0);
        CHILD_CHECK(a != nullptr);
        for (size_t i = 0; i < size / 2; i++)
            CHILD_CHECK(static_cast<uint8_t *>(a)[i] == Pattern(i));
        // The complement differs from the pattern in each bit, so the parent can tell the child's
        // writes from anything written with the pattern. At index 4128 the pattern is 227 and the
        // byte written is 28.
        for (size_t i = size / 2; i < size; i++)
            static_cast<uint8_t *>(a)[i] = static_cast<uint8_t>(~Pattern(i));
        CHILD_CHECK(module_->unlock(module_, mine) == 0);
        // Registered twice, unregistered twice: the import goes at the end.
        CHILD_CHECK(module_->registerBuffer(module_, mine) == 0);
        CHILD_CHECK(tlm_drm_live_bos() == bos_before + 1);
        CHILD_CHECK(module_->unregisterBuffer(module_, mine) == 0);
        CHILD_CHECK(tlm_drm_live_bos() == bos_before + 1);
        CHILD_CHECK(module_->unregisterBuffer(module_, mine) == 0);
        CHILD_CHECK(tlm_drm_live_bos() == bos_before);
        CHILD_CHECK(module_->lock(module_, mine, 0x3, 0, 0, 64, 32, &a) == -22);
        // native_handle_close closes the fd and native_handle_delete frees the memory;
        // unregisterBuffer did neither.
        native_handle_close(mine);
        native_handle_delete(mine);
        // _exit ends the child without returning to gtest, which would otherwise go on running the
        // tests in a second process.
        _exit(0);
    }
    close(sv[1]);
    ASSERT_TRUE(SendHandle(sv[0], h));
    int status = 0;
    // Waiting for the child's end also orders the memory accesses: its writes are finished before
    // the parent reads them back below.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    close(sv[0]);
    // A child killed by a signal has no exit code, so this has to hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status))
        << "child check failed at a line ending in " << WEXITSTATUS(status);

    // The child's writes are in the parent's buffer.
    ASSERT_EQ(0, module_->lock(module_, h, 0x3, 0, 0, 64, 32, &addr));
    size_t wrong = 0;
    // Counting the wrong bytes gives one failure message instead of thousands.
    for (size_t i = size / 2; i < size; i++)
        wrong += static_cast<uint8_t *>(addr)[i] != static_cast<uint8_t>(~Pattern(i));
    EXPECT_EQ(0u, wrong);
    ASSERT_EQ(0, module_->unlock(module_, h));
    EXPECT_EQ(0, dev->free(dev, h));
    EXPECT_EQ(0, Close(dev));
}

TEST_F(CrossProcessTest, ForeignRegistrationRecomputesTheSizeForOneLayer) {
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    // The layer count has no member of its own in alloc_device_t; the module hands out the
    // function through the first reserved slot, so the cast must match its signature exactly.
    auto set_layers =
        reinterpret_cast<int (*)(alloc_device_t *, int, buffer_handle_t)>(dev->reserved_proc[0]);
    ASSERT_EQ(0, set_layers(dev, 3, nullptr));
    buffer_handle_t h = nullptr;
    int stride = 0;
    ASSERT_EQ(0, dev->alloc(dev, 100, 50, HAL_PIXEL_FORMAT_RGBA_8888, 0x300, &h, &stride));
    // One layer is 112 x 4 x 52 + 64 = 23360 bytes, so three are 70080. The import below comes
    // back to 23360, although the buffer behind the fd is larger.
    ASSERT_EQ(3u * 23360u, G(h)->size);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(sv[0]);
        native_handle_t *mine = ReceiveHandle(sv[1]);
        CHILD_CHECK(mine != nullptr);
        CHILD_CHECK(module_->registerBuffer(module_, mine) == 0);
        CHILD_CHECK(G(mine)->size == 23360u);
        CHILD_CHECK(G(mine)->stride == 112);
        CHILD_CHECK(G(mine)->base_addr == 0); // GPU-only usage: not mapped
        CHILD_CHECK(module_->unregisterBuffer(module_, mine) == 0);
        // The handle and its fd are left to the end of the process.
        _exit(0);
    }
    close(sv[1]);
    ASSERT_TRUE(SendHandle(sv[0], h));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    close(sv[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(0, dev->free(dev, h));
    EXPECT_EQ(0, Close(dev));
}

TEST_F(CrossProcessTest, ForeignHandlesWithUnusableFdsAreRefusedUnchanged) {
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    buffer_handle_t small = nullptr;
    int stride = 0;
    ASSERT_EQ(0, dev->alloc(dev, 16, 16, HAL_PIXEL_FORMAT_RGBA_8888, 0x33, &small, &stride));

    int plain = memfd_create("not-a-buffer-object", 0);
    ASSERT_GE(plain, 0);
    // A 16x16 RGBA buffer takes 16 x 4 x 16 + 64 = 1088 bytes, so 8192 is enough and the size
    // gives no ground for the refusal.
    ASSERT_EQ(0, ftruncate(plain, 8192));
    // The first four cases fail on the fd itself. The last has a real buffer behind it but claims
    // 4096x4096, which at four bytes a pixel needs over 67 million bytes.
    struct {
        const char *name;
        int fd;
        int width, height;
    } cases[] = {
        {"no fd", -1, 16, 16},
        {"negative fd", INT32_MIN, 16, 16},
        {"fd of something else", plain, 16, 16},
        {"closed fd", 1000, 16, 16},
        {"buffer smaller than described", G(small)->fd, 4096, 4096},
    };
    for (const auto &c : cases) {
        native_handle_t *copy = native_handle_clone(small);
        ASSERT_NE(nullptr, copy);
        // The clone owns a duplicated fd. It has to be closed before the field is overwritten, or
        // it would leak.
        close(copy->data[0]);
        gralloc_talmora_handle_t *g = reinterpret_cast<gralloc_talmora_handle_t *>(copy);
        g->fd = c.fd;
        // A foreign pid sends registerBuffer down the import path; with this process's pid it
        // would look up the record instead.
        g->pid = 1; // another process
        g->width = c.width;
        g->height = c.height;
        const gralloc_talmora_handle_t before = *g;
        const int bos = tlm_drm_live_bos();
        EXPECT_EQ(-22, module_->registerBuffer(module_, copy)) << c.name;
        EXPECT_EQ(0, memcmp(&before, g, sizeof(before))) << c.name << ": handle changed";
        EXPECT_EQ(bos, tlm_drm_live_bos()) << c.name;
        // Deleted without closing: the fd in the copy is unusable or still belongs to plain or to
        // small.
        native_handle_delete(copy);
    }
    EXPECT_GE(tlm_log_find("failed to register bo"), 0);
    EXPECT_GE(tlm_log_find("no buffer fd"), 0);
    EXPECT_GE(tlm_log_find("bo too small"), 0);
    close(plain);
    EXPECT_EQ(0, dev->free(dev, small));
    EXPECT_EQ(0, Close(dev));
}

TEST_F(CrossProcessTest, FreeRefusesAHandleOfAnotherProcess) {
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    buffer_handle_t h = nullptr;
    int stride = 0;
    ASSERT_EQ(0, dev->alloc(dev, 16, 16, HAL_PIXEL_FORMAT_RGBA_8888, 0, &h, &stride));
    gralloc_talmora_handle_t *g =
        reinterpret_cast<gralloc_talmora_handle_t *>(const_cast<native_handle_t *>(h));
    // Just the pid is changed; the record pointer stays valid, so the refusal must come from the
    // pid.
    g->pid = 1;
    EXPECT_EQ(-22, dev->free(dev, h));
    EXPECT_EQ(1, tlm_drm_live_bos());
    EXPECT_NE(-1, fcntl(g->fd, F_GETFD)) << "fd closed by a refused free";
    // With the pid restored the same handle is freed normally, which shows that the refused free
    // had released nothing.
    g->pid = getpid();
    EXPECT_EQ(0, dev->free(dev, h));
    EXPECT_EQ(0, tlm_drm_live_bos());
    EXPECT_EQ(0, Close(dev));
}

} // namespace
