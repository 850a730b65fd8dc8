// Driver creation: the configured node, the scan of renderD128..143 (on a
// fake /dev/dri), and the SoC property.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <cutils/properties.h>
#include <drm_talmora_testctl.h>
#include <tlm_log_testctl.h>
#include <tlm_property_testctl.h>

#include "gralloc_talmora_priv.h"

namespace {

class CreateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tlm_property_reset();
        tlm_log_reset();
        tlm_drm_reset();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/bufferhal-dri-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        setenv("TLM_FAKE_DRI_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TLM_FAKE_DRI_DIR");
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    // An ASSERT in a helper returns from the helper and not from the test, so a node that could
    // not be made shows up again as a failed create.
    void MakeNode(unsigned n) {
        std::string p = dir_ + "/renderD" + std::to_string(n);
        int fd = open(p.c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // readlink does not terminate the string, so its return value gives the length. A closed fd or
    // -1 yields an empty string, which matches no expected node path.
    static std::string FdPath(int fd) {
        char buf[512] = {};
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    std::string dir_;
};

TEST_F(CreateTest, ScansRenderNodesInOrder) {
    MakeNode(131);
    MakeNode(135);
    gralloc_talmora_t *drv = nullptr;
    ASSERT_EQ(0, gralloc_talmora_create(nullptr, &drv));
    EXPECT_EQ(dir_ + "/renderD131", FdPath(tlm_drm_last_device_fd()));
    EXPECT_EQ(1, tlm_drm_live_devices());
    gralloc_talmora_destroy(drv);
    EXPECT_EQ(0, tlm_drm_live_devices());
}

TEST_F(CreateTest, NoNodeGivesTheErrorOfTheLastOne) {
    // renderD143 is a folder: opening it read-write fails with EISDIR,
    // the other nodes are missing (ENOENT).
    ASSERT_EQ(0, mkdir((dir_ + "/renderD143").c_str(), 0700));
    // A non-null start value shows that a failed create writes null to the output.
    gralloc_talmora_t *drv = reinterpret_cast<gralloc_talmora_t *>(0x1);
    EXPECT_EQ(-EISDIR, gralloc_talmora_create(nullptr, &drv));
    EXPECT_EQ(nullptr, drv);
    EXPECT_GE(tlm_log_find("failed to create talmora drm"), 0);
    EXPECT_GE(tlm_log_find("err=-21(Is a directory)"), 0);
    // With the folder gone renderD143 is missing too, so the last error changes from EISDIR to
    // ENOENT.
    ASSERT_EQ(0, rmdir((dir_ + "/renderD143").c_str()));
    EXPECT_EQ(-ENOENT, gralloc_talmora_create(nullptr, &drv));
}

TEST_F(CreateTest, NodeRefusedByTheLibraryIsSkipped) {
    MakeNode(128);
    MakeNode(129);
    // The first device creation, on renderD128, fails with -ENODEV (-19); the scan must go on to
    // renderD129.
    tlm_drm_fail_nth(TLM_DRM_OP_CREATE, 1, -19);
    gralloc_talmora_t *drv = nullptr;
    ASSERT_EQ(0, gralloc_talmora_create(nullptr, &drv));
    EXPECT_EQ(dir_ + "/renderD129", FdPath(tlm_drm_last_device_fd()));
    gralloc_talmora_destroy(drv);
}

TEST_F(CreateTest, ConfiguredDeviceIsTheOnlyOneTried) {
    MakeNode(128);
    ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", (dir_ + "/missing").c_str()));
    gralloc_talmora_t *drv = nullptr;
    EXPECT_EQ(-ENOENT, gralloc_talmora_create(nullptr, &drv));
    // Node 128 exists but is not tried, and the failed open of the configured path ends creation
    // before the library is called.
    EXPECT_EQ(0, tlm_drm_call_count(TLM_DRM_OP_CREATE));

    ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", "/dev/dri/renderD128"));
    ASSERT_EQ(0, gralloc_talmora_create(nullptr, &drv));
    EXPECT_EQ(dir_ + "/renderD128", FdPath(tlm_drm_last_device_fd()));
    gralloc_talmora_destroy(drv);
}

TEST_F(CreateTest, SocTypeKora6tDropsTheTailForGood) {
    MakeNode(128);
    gralloc_talmora_t *drv = nullptr;
    // One letter more than the real value must not match. This check needs the flag still at 0, so
    // it has to come before the kora6t part.
    ASSERT_EQ(0, property_set("ro.boot.soc_type", "kora6tx"));
    ASSERT_EQ(0, gralloc_talmora_create(nullptr, &drv));
    EXPECT_EQ(0, gralloc_talmora_soc_kora6t);
    gralloc_talmora_destroy(drv);

    ASSERT_EQ(0, property_set("ro.boot.soc_type", "kora6t"));
    ASSERT_EQ(0, gralloc_talmora_create(nullptr, &drv));
    EXPECT_EQ(1, gralloc_talmora_soc_kora6t);
    buffer_handle_t h = nullptr;
    int stride = 0;
    ASSERT_EQ(0, gralloc_talmora_alloc(drv, 100, 50, 1, 0, &h, &stride));
    // 100 is rounded to a stride of 112 and 50 to 52 rows: 112 x 4 x 52 = 23296. Without the flag
    // 64 more bytes follow, which gives 23360.
    EXPECT_EQ(23296u, reinterpret_cast<const gralloc_talmora_handle_t *>(h)->size);
    EXPECT_EQ(0, gralloc_talmora_free(drv, h));
    gralloc_talmora_destroy(drv);

    // Nothing clears the flag.
    ASSERT_EQ(0, property_set("ro.boot.soc_type", ""));
    ASSERT_EQ(0, gralloc_talmora_create(nullptr, &drv));
    EXPECT_EQ(1, gralloc_talmora_soc_kora6t);
    gralloc_talmora_destroy(drv);
}

} // namespace
