// libdrm_talmora stand-in: objects shared through exported fds, metadata
// seen by every importer, refusal of fds that are not objects, failure
// injection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "drm_talmora.h"
#include "drm_talmora_testctl.h"

namespace {

// Exercises the library through its public calls: sharing an object by exported descriptor within
// a process and across fork, refusing descriptors that are not objects, and planned failures. Each
// test starts from cleared counters and a fresh device opened on /dev/null. TearDown expects no
// live device or object, so a test must destroy whatever it created or imported before it ends.
class DrmTalmoraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counters are global to the process, so call numbers would otherwise carry over from
        // the previous test.
        tlm_drm_reset();
        node_ = open("/dev/null", O_RDWR);
        ASSERT_GE(node_, 0);
        ASSERT_EQ(0, drm_talmora_create(node_, &dev_));
    }
    void TearDown() override {
        drm_talmora_close(dev_);
        close(node_);
        EXPECT_EQ(0, tlm_drm_live_devices());
        EXPECT_EQ(0, tlm_drm_live_bos());
    }
    int node_ = -1;
    drm_talmora *dev_ = nullptr;
};

TEST_F(DrmTalmoraTest, ImportSharesBytesAndMetadata) {
    drm_talmora_bo *bo = nullptr;
    // 10000 is not a multiple of 4096, so the metadata page sits at offset 12288 rather than right
    // behind the bytes.
    ASSERT_EQ(0, drm_talmora_bo_create_with_ts(dev_, 2, 10000, &bo));
    EXPECT_NE(0u, drm_talmora_bo_get_handle(bo));
    drm_talmora_bo_tiling t{4, 1, 2, 0, 0x1122334455667788ull};
    ASSERT_EQ(0, drm_talmora_bo_set_tiling(bo, &t));
    ASSERT_EQ(0, tlm_drm_set_node(bo, 7, 100, 101));
    int fd = -1;
    ASSERT_EQ(0, drm_talmora_bo_export_to_fd(bo, &fd));

    drm_talmora_bo *imp = nullptr;
    ASSERT_EQ(0, drm_talmora_bo_import_from_fd(dev_, fd, &imp));
    close(fd); // the import keeps its own reference
    // Each wrapping takes the next number from the device, even for the same memory: 1 for bo and
    // 2 for imp.
    EXPECT_NE(drm_talmora_bo_get_handle(bo), drm_talmora_bo_get_handle(imp));
    uint64_t v = 0;
    ASSERT_EQ(0, drm_talmora_bo_query(imp, DRM_TALMORA_QUERY_SIZE, &v));
    EXPECT_EQ(10000u, v);
    ASSERT_EQ(0, drm_talmora_bo_query(imp, DRM_TALMORA_QUERY_POOL, &v));
    EXPECT_EQ(7u, v);
    // Only queries 0 and 1 exist, so 2 gives -22, which is -EINVAL.
    EXPECT_EQ(-22, drm_talmora_bo_query(imp, 2, &v));
    uint32_t node = 0, ts = 0;
    ASSERT_EQ(0, drm_talmora_bo_ref_node(imp, &node, &ts));
    EXPECT_EQ(100u, node);
    EXPECT_EQ(101u, ts);
    drm_talmora_bo_tiling got{};
    ASSERT_EQ(0, drm_talmora_bo_get_tiling(imp, &got));
    // Comparing raw bytes works because the record has no padding: four 4-byte fields and one
    // 8-byte field make 24.
    EXPECT_EQ(0, memcmp(&t, &got, sizeof(t)));

    uint64_t stamp = 0;
    ASSERT_EQ(0, drm_talmora_bo_inc_timestamp(bo, &stamp));
    // The counter starts at 0; bo moves it to 1 and imp, through its own mapping of the same page,
    // to 2.
    ASSERT_EQ(0, drm_talmora_bo_inc_timestamp(imp, &stamp));
    EXPECT_EQ(2u, stamp) << "one timestamp per object, whoever advances it";

    void *a = nullptr, *b = nullptr, *again = nullptr;
    ASSERT_EQ(0, drm_talmora_bo_mmap(bo, &a));
    ASSERT_EQ(0, drm_talmora_bo_mmap(imp, &b));
    ASSERT_EQ(0, drm_talmora_bo_mmap(bo, &again));
    EXPECT_EQ(a, again);
    // Three calls but two mappings, since the second call on bo returns the cached address.
    EXPECT_EQ(2, tlm_drm_mmap_count());
    memset(a, 0x42, 10000);
    EXPECT_EQ(0x42, static_cast<uint8_t *>(b)[9999]);

    // The creator goes first on purpose: imp has its own descriptor and mapping, so b stays
    // readable.
    drm_talmora_bo_destroy(bo);
    EXPECT_EQ(0x42, static_cast<uint8_t *>(b)[0]) << "the import outlives the creator";
    drm_talmora_bo_destroy(imp);
}

TEST_F(DrmTalmoraTest, SharedWithAForkedChild) {
    drm_talmora_bo *bo = nullptr;
    ASSERT_EQ(0, drm_talmora_bo_create(dev_, 0, 4096, &bo));
    int fd = -1;
    ASSERT_EQ(0, drm_talmora_bo_export_to_fd(bo, &fd));
    // The child inherits the descriptor and device but makes its own import and mapping, so the
    // bytes can only travel through the memory file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        drm_talmora_bo *imp = nullptr;
        void *p = nullptr;
        if (drm_talmora_bo_import_from_fd(dev_, fd, &imp) != 0 || drm_talmora_bo_mmap(imp, &p) != 0)
            _exit(1);
        memset(p, 0x77, 4096);
        drm_talmora_bo_inc_timestamp(imp, nullptr);
        // _exit leaves without running exit handlers, so the child does not go on as a second copy
        // of the test program.
        _exit(0);
    }
    int status = 0;
    // Waiting first ensures that the child's writes are finished before the parent looks at the
    // buffer and the timestamp.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    void *p = nullptr;
    ASSERT_EQ(0, drm_talmora_bo_mmap(bo, &p));
    EXPECT_EQ(0x77, static_cast<uint8_t *>(p)[4095]);
    uint64_t stamp = 0;
    ASSERT_EQ(0, drm_talmora_bo_inc_timestamp(bo, &stamp));
    // The child's call made it 1 and the parent's makes it 2.
    EXPECT_EQ(2u, stamp);
    close(fd);
    drm_talmora_bo_destroy(bo);
}

TEST_F(DrmTalmoraTest, ImportRefusesFdsThatAreNotObjects) {
    int plain = memfd_create("plain", 0);
    ASSERT_GE(plain, 0);
    // A non-null start value shows that a failed import really clears the output pointer.
    drm_talmora_bo *imp = reinterpret_cast<drm_talmora_bo *>(0x1);
    EXPECT_EQ(-22, drm_talmora_bo_import_from_fd(dev_, plain, &imp)) << "empty file";
    EXPECT_EQ(nullptr, imp);
    // 12288 zero bytes pass the length checks, since that is at least 8192 and whole pages, so the
    // refusal comes from the missing magic number.
    ASSERT_EQ(0, ftruncate(plain, 3 * 4096));
    EXPECT_EQ(-22, drm_talmora_bo_import_from_fd(dev_, plain, &imp)) << "no metadata";
    // 4097 bytes fail on length alone, being under the 8192 minimum and no multiple of 4096.
    ASSERT_EQ(0, ftruncate(plain, 4097));
    EXPECT_EQ(-22, drm_talmora_bo_import_from_fd(dev_, plain, &imp)) << "not whole pages";
    close(plain);
    EXPECT_EQ(-9, drm_talmora_bo_import_from_fd(dev_, -1, &imp));
    // Relies on descriptor 999 not being open in the test process; the expected -9 is -EBADF.
    EXPECT_EQ(-9, drm_talmora_bo_import_from_fd(dev_, 999, &imp));
    EXPECT_EQ(-22, drm_talmora_bo_create(dev_, 0, 0, &imp)) << "zero size";
}

TEST_F(DrmTalmoraTest, InjectedFailures) {
    drm_talmora_bo *bo = nullptr;
    // SetUp cleared the count, so the planned failure is call 2: the first creation succeeds and
    // the second returns -12.
    tlm_drm_fail_nth(TLM_DRM_OP_BO_CREATE, 2, -12);
    ASSERT_EQ(0, drm_talmora_bo_create(dev_, 0, 64, &bo));
    drm_talmora_bo *second = nullptr;
    EXPECT_EQ(-12, drm_talmora_bo_create(dev_, 0, 64, &second));
    EXPECT_EQ(nullptr, second);
    tlm_drm_fail_nth(TLM_DRM_OP_MMAP, 1, -5);
    void *p = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(-5, drm_talmora_bo_mmap(bo, &p));
    EXPECT_EQ(nullptr, p);
    // The failure was used up by the call before and nothing was cached, so this call makes a real
    // mapping.
    EXPECT_EQ(0, drm_talmora_bo_mmap(bo, &p));
    EXPECT_NE(nullptr, p);
    tlm_drm_fail_nth(TLM_DRM_OP_EXPORT, 1, -24);
    // Starts at 0, a valid descriptor number, so that the -1 below shows the failed export
    // overwrote it.
    int fd = 0;
    EXPECT_EQ(-24, drm_talmora_bo_export_to_fd(bo, &fd));
    EXPECT_EQ(-1, fd);
    drm_talmora_bo_destroy(bo);
    drm_talmora *dev2 = nullptr;
    // Fails before a device is allocated, so dev2 needs no close.
    EXPECT_EQ(-9, drm_talmora_create(-1, &dev2));
}

} // namespace
