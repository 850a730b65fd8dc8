// Node sharing between the DRM stand-in and the simulated GPU: a buffer
// object's node and a wrapped exported fd are GPU nodes over the object's
// own bytes, at a 32-bit GPU address once locked.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <drm_talmora.h>
#include <drm_talmora_testctl.h>
#include <kal_gpu.h>
#include <kal_gpu_testctl.h>

namespace {

// Checks that GPU nodes made from a buffer object reach the object's own bytes, whether they come
// from drm_talmora_bo_ref_node or from wrapping an exported descriptor by hand. Block is the
// 96-byte driver request, with fields at the same offsets that wrap_in_gpu uses. The fixture
// creates and maps an object filled with a known pattern, and ExpectNodeIsTheObject locks a node,
// compares the bytes, then unlocks and releases it. TearDown compares the live node count with the
// one taken in SetUp, so a test must release each node it obtains.
struct Block {
    uint8_t b[96] = {};
    explicit Block(uint32_t command) {
        const uint32_t hw = qxHARDWARE_3D, fixed = 1;
        std::memcpy(b, &command, 4);
        std::memcpy(b + 4, &hw, 4);
        std::memcpy(b + 24, &fixed, 4);
    }
    void put32(size_t at, uint32_t v) { std::memcpy(b + at, &v, 4); }
    uint32_t get32(size_t at) const {
        uint32_t v;
        std::memcpy(&v, b + at, 4);
        return v;
    }
    uint64_t get64(size_t at) const {
        uint64_t v;
        std::memcpy(&v, b + at, 8);
        return v;
    }
    // The call result is only checked, while the request's own status is read back from byte 16 of
    // the same block.
    int32_t send() {
        EXPECT_EQ(qxSTATUS_OK,
                  qxoOS_DeviceControl(nullptr, qxIOCTL_DRIVER, b, sizeof b, b, sizeof b));
        return static_cast<int32_t>(get32(16));
    }
};

class NodeSharing : public ::testing::Test {
  protected:
    void SetUp() override {
        kal_gpu_testctl_reset();
        tlm_drm_reset();
        // Taken after the reset, so that TearDown can tell nodes left over by the test from any
        // that existed before.
        nodesBefore_ = kal_gpu_testctl_live_vidmem_nodes();
        // /dev/null is enough, as drm_talmora_create asks only for an open descriptor.
        nodeFd_ = open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_GE(nodeFd_, 0);
        ASSERT_EQ(0, drm_talmora_create(nodeFd_, &dev_));
        ASSERT_EQ(0, drm_talmora_bo_create(dev_, 0, kBytes, &bo_));
        void *p = nullptr;
        ASSERT_EQ(0, drm_talmora_bo_mmap(bo_, &p));
        bytes_ = static_cast<uint8_t *>(p);
        // Only the low 8 bits are kept: index 0 gives 5, index 1 gives 18, and index 20 gives 265
        // - 256 = 9.
        for (uint32_t i = 0; i < kBytes; ++i)
            bytes_[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    void TearDown() override {
        // The object goes before its device. Both calls accept null, so this also works when SetUp
        // stopped early.
        drm_talmora_bo_destroy(bo_);
        drm_talmora_close(dev_);
        if (nodeFd_ >= 0)
            close(nodeFd_);
        EXPECT_EQ(tlm_drm_live_bos(), 0);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
    }
    // Locks the node (command 9), checks its GPU address reads the
    // object's bytes, then unlocks and releases it.
    void ExpectNodeIsTheObject(uint32_t node) {
        Block lock(qxHAL_LOCK_VIDMEM);
        lock.put32(40, node);
        ASSERT_EQ(qxSTATUS_OK, lock.send());
        const uint64_t gpu = lock.get64(48);
        EXPECT_NE(gpu, 0u);
        // The whole range must end within 4 GiB, which is what lets the address be narrowed to
        // uint32_t below without loss.
        EXPECT_LE(gpu + kBytes, UINT64_C(1) << 32);
        const auto *seen =
            static_cast<const uint8_t *>(kal_gpu_testctl_gpu_to_cpu(static_cast<uint32_t>(gpu)));
        // Must be an ASSERT, since the comparison that follows reads through the pointer.
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(0, std::memcmp(seen, bytes_, kBytes));
        // A write through the GPU's view lands in the object.
        const_cast<uint8_t *>(seen)[kBytes - 1] ^= 0xFF;
        // The flipped byte at offset 12387 is the object's last; both views agree only if they
        // share memory, not if one is a copy.
        EXPECT_EQ(seen[kBytes - 1], bytes_[kBytes - 1]);
        Block unlock(qxHAL_UNLOCK_VIDMEM);
        unlock.put32(40, node);
        EXPECT_EQ(qxSTATUS_OK, unlock.send());
        // The test owns the node, and without this release the count in TearDown would be one too
        // high.
        Block release(qxHAL_RELEASE_VIDMEM);
        release.put32(40, node);
        EXPECT_EQ(qxSTATUS_OK, release.send());
    }
    // 12388 bytes, deliberately not whole pages: the buffer rounds up to 16384 and the file is
    // 20480 bytes long, so the three sizes cannot be confused.
    static constexpr uint32_t kBytes = 3 * 4096 + 100;
    int64_t nodesBefore_ = 0;
    int nodeFd_ = -1; /* stands for the render node */
    drm_talmora *dev_ = nullptr;
    drm_talmora_bo *bo_ = nullptr;
    uint8_t *bytes_ = nullptr;
};

TEST_F(NodeSharing, RefNodeIsAGpuNodeOverTheObject) {
    uint64_t pool = 0, size = 0;
    ASSERT_EQ(0, drm_talmora_bo_query(bo_, DRM_TALMORA_QUERY_POOL, &pool));
    ASSERT_EQ(0, drm_talmora_bo_query(bo_, DRM_TALMORA_QUERY_SIZE, &size));
    EXPECT_EQ(pool, 7u);
    EXPECT_EQ(size, kBytes);
    // ts starts at 1 so that the 0 expected below proves the call wrote it.
    uint32_t node = 0, ts = 1;
    ASSERT_EQ(0, drm_talmora_bo_ref_node(bo_, &node, &ts));
    EXPECT_NE(node, 0u);
    EXPECT_EQ(ts, 0u);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_ + 1);
    ExpectNodeIsTheObject(node);
}

TEST_F(NodeSharing, WrappedExportedFdCoversOnlyTheObjectsBytes) {
    int fd = -1;
    ASSERT_EQ(0, drm_talmora_bo_export_to_fd(bo_, &fd));
    Block wrap(qxHAL_WRAP_USER_MEMORY);
    wrap.put32(40, 0x1000);
    wrap.put32(44, static_cast<uint32_t>(fd));
    ASSERT_EQ(qxSTATUS_OK, wrap.send());
    // Closed before the node is used, so the node has to reach the bytes without this descriptor.
    close(fd);
    // Expects 12388, the object's own size, rather than the 20480 bytes of the file with its
    // metadata page.
    EXPECT_EQ(wrap.get64(88), kBytes);
    ExpectNodeIsTheObject(wrap.get32(84));
}

TEST_F(NodeSharing, ScriptedNodesAndForeignFiles) {
    ASSERT_EQ(0, tlm_drm_set_node(bo_, 3, 77, 78));
    uint64_t pool = 0;
    uint32_t node = 0, ts = 0;
    ASSERT_EQ(0, drm_talmora_bo_query(bo_, DRM_TALMORA_QUERY_POOL, &pool));
    ASSERT_EQ(0, drm_talmora_bo_ref_node(bo_, &node, &ts));
    EXPECT_EQ(pool, 3u);
    EXPECT_EQ(node, 77u);
    EXPECT_EQ(ts, 78u);
    // Stored handles are answered without asking the GPU, so there is nothing to release here.
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodesBefore_);
    uint64_t size = 0;
    EXPECT_EQ(-EBADF, tlm_drm_payload_size(-1, &size));
    int pipes[2];
    ASSERT_EQ(0, pipe(pipes));
    // A pipe is an open descriptor, so it gets past the -EBADF check and is refused for not having
    // an object's size.
    EXPECT_EQ(-EINVAL, tlm_drm_payload_size(pipes[0], &size));
    close(pipes[0]);
    close(pipes[1]);
}

} // namespace
