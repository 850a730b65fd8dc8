// The allocator driver: allocation, reference counts, locks, YCbCr planes,
// perform and transport size, and the refusal of handles it must not trust.
#include "driver_fixture.h"

#include <fcntl.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kYV12 = 0x32315659;

TEST_F(DriverTest, AllocFillsTheHandle) {
    buffer_handle_t h = nullptr;
    int stride = 0;
    ASSERT_EQ(0, gralloc_talmora_alloc(drv_, 100, 50, 1, 0x303, &h, &stride));
    const gralloc_talmora_handle_t *gh = G(h);
    EXPECT_EQ(12, gh->version);
    EXPECT_EQ(1, gh->numFds);
    // With the three header ints and one fd this makes 94 ints, or 376 bytes, which is where the
    // offsets checked below end.
    EXPECT_EQ(90, gh->numInts);
    EXPECT_GE(gh->fd, 0);
    EXPECT_EQ(0x3141592u, gh->magic);
    EXPECT_EQ(100, gh->width);
    EXPECT_EQ(50, gh->height);
    EXPECT_EQ(1, gh->format);
    EXPECT_EQ(0x303u, gh->usage);
    EXPECT_EQ(112, gh->stride);
    EXPECT_EQ(112, stride);
    // The width of 100 is rounded up to 112 and the height of 50 to 52: 112 x 4 x 52 = 23296, plus
    // 64 bytes.
    EXPECT_EQ(23360u, gh->size);
    EXPECT_EQ(getpid(), gh->pid);
    EXPECT_EQ(0u, gh->reserved_word);
    ASSERT_NE(0u, gh->bo);
    const gralloc_talmora_bo_t *rec = Rec(h);
    EXPECT_EQ(0x6774626Fu, rec->magic);
    EXPECT_NE(0u, rec->gem_handle);
    EXPECT_EQ(1, rec->refcount);
    // CPU usage bits: mapped at allocation and the address copied.
    EXPECT_NE(0u, rec->cpu_addr);
    EXPECT_EQ(rec->cpu_addr, gh->base_addr);
    // Everything that is not a field is zero.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(gh);
    // The offsets are the first and last bytes of the gaps between fields, such as 16 to 31
    // between the fd and the magic. A field that moved or grew would put a non-zero byte into one
    // of them.
    for (size_t off : {16u, 31u, 48u, 63u, 72u, 123u, 128u, 143u, 152u, 271u, 276u, 287u, 296u,
                       319u, 336u, 375u})
        EXPECT_EQ(0, b[off]) << "byte " << off;
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

TEST_F(DriverTest, GpuOnlyAllocationIsNotMapped) {
    buffer_handle_t h = Alloc(64, 64, 1, 0x300);
    EXPECT_EQ(0u, Rec(h)->cpu_addr);
    EXPECT_EQ(0u, G(h)->base_addr);
    // Without CPU usage bits the library is not asked for a mapping at all; the first CPU lock
    // makes it.
    EXPECT_EQ(0, tlm_drm_mmap_count());
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

TEST_F(DriverTest, CreationFlagsFollowUsage) {
    // 0x1000 gives flag 0x1, 0x4000 gives 0x4 and 0x800 gives 0x8, and they add up: 0x1800 gives
    // 0x9. CPU bits give 0x2 unless 0x800 is set, so 0x803 stays at 0x8 while 0x4033 becomes 0x6.
    struct {
        uint64_t usage;
        uint32_t flags;
    } cases[] = {
        {0x0, 0x0},    {0x1000, 0x1}, {0x4000, 0x4}, {0x5000, 0x5}, {0x2000, 0x0},
        {0x800, 0x8},  {0x803, 0x8},  {0x3, 0x2},    {0x30, 0x2},   {0x10, 0x2},
        {0x4033, 0x6}, {0x1800, 0x9}, {0x300, 0x0},
    };
    for (const auto &c : cases) {
        buffer_handle_t h = Alloc(32, 32, 1, c.usage);
        // A start value that no case expects, so a creation that was not recorded shows.
        uint32_t flags = 0xFFFF;
        tlm_drm_last_create(&flags, nullptr, nullptr);
        EXPECT_EQ(c.flags, flags) << std::hex << c.usage;
        EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
    }
}

TEST_F(DriverTest, TiledWithTileStatusSetsTheTilingRecord) {
    buffer_handle_t h = Alloc(100, 50, 1, 0x30000000);
    int with_ts = 0;
    tlm_drm_last_create(nullptr, nullptr, &with_ts);
    EXPECT_EQ(1, with_ts);
    drm_talmora_bo_tiling t;
    ASSERT_EQ(0, drm_talmora_bo_get_tiling(Rec(h)->bo, &t));
    EXPECT_EQ(4u, t.tiling_mode);
    EXPECT_EQ(1u, t.ts_mode);
    EXPECT_EQ(0u, t.compression);
    EXPECT_EQ(0u, t.clear_value);
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));

    // The same size without the two usage bits is the counter-check: tiling mode 1 and no tile
    // status.
    h = Alloc(100, 50, 1, 0);
    tlm_drm_last_create(nullptr, nullptr, &with_ts);
    EXPECT_EQ(0, with_ts);
    ASSERT_EQ(0, drm_talmora_bo_get_tiling(Rec(h)->bo, &t));
    EXPECT_EQ(1u, t.tiling_mode);
    EXPECT_EQ(0u, t.ts_mode);
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

TEST_F(DriverTest, UnknownFormatFailsAndDeletesTheHandle) {
    buffer_handle_t h = reinterpret_cast<buffer_handle_t>(0x1);
    int stride = 0;
    // Format 34 is logged in hex, hence the 22 below. The caller gets -ENOMEM (-12) for a failed
    // buffer allocation, whatever the cause was.
    EXPECT_EQ(-12, gralloc_talmora_alloc(drv_, 64, 64, 34, 0, &h, &stride));
    EXPECT_EQ(nullptr, h);
    // The native handle exists before the buffer is created, so the failure path has to delete it.
    EXPECT_EQ(live_handles_, tlm_native_handle_live());
    EXPECT_EQ(0, tlm_drm_live_bos());
    EXPECT_GE(tlm_log_find("unknown format=22"), 0);
    EXPECT_GE(tlm_log_find("failed to allocate bo"), 0);
}

TEST_F(DriverTest, FailuresOfTheOutsideLibraryFailTheAllocation) {
    // The steps fail one at a time. The later the step, the more there is to undo: when the
    // mapping fails, the buffer object, its fd and the record exist already.
    struct {
        tlm_drm_op op;
        const char *message;
    } cases[] = {
        {TLM_DRM_OP_BO_CREATE, "failed to create bo: err=-5"},
        {TLM_DRM_OP_EXPORT, "failed to export prime fd: err=-5"},
        {TLM_DRM_OP_MMAP, "failed to mmap"},
    };
    for (const auto &c : cases) {
        tlm_log_reset();
        tlm_drm_fail_nth(c.op, 1, -5);
        buffer_handle_t h = nullptr;
        int stride = 0;
        // Usage 0x33 has CPU bits, without which the allocation would not map and the last case
        // would not fail. The library's -5 goes to the log, while the caller gets -12.
        EXPECT_EQ(-12, gralloc_talmora_alloc(drv_, 64, 64, 1, 0x33, &h, &stride)) << c.message;
        EXPECT_EQ(nullptr, h);
        EXPECT_GE(tlm_log_find(c.message), 0) << c.message;
        EXPECT_EQ(0, tlm_drm_live_bos()) << c.message;
        EXPECT_EQ(0, gralloc_talmora_live_records()) << c.message;
        EXPECT_EQ(live_handles_, tlm_native_handle_live()) << c.message;
    }
}

TEST_F(DriverTest, NativeHandleExhaustionIsOutOfMemory) {
    // The first creation of a native handle from here on fails, before there is a buffer to clean
    // up.
    tlm_native_handle_fail_nth_create(1);
    buffer_handle_t h = reinterpret_cast<buffer_handle_t>(0x1);
    int stride = 0;
    EXPECT_EQ(-12, gralloc_talmora_alloc(drv_, 64, 64, 1, 0, &h, &stride));
    EXPECT_EQ(nullptr, h);
    EXPECT_GE(tlm_log_find("out of memory"), 0);
}

TEST_F(DriverTest, LayerCountAppliesToTheNextAllocationOnly) {
    // Counts of 1 and 0 are refused; a single layer is what an allocation gets without this call.
    EXPECT_EQ(-22, gralloc_talmora_set_layerCount(drv_, 1, nullptr));
    EXPECT_EQ(-22, gralloc_talmora_set_layerCount(drv_, 0, nullptr));
    ASSERT_EQ(0, gralloc_talmora_set_layerCount(drv_, 3, nullptr));
    buffer_handle_t a = Alloc(100, 50, 1, 0);
    EXPECT_EQ(3u * 23360u, G(a)->size);
    uint64_t size = 0;
    tlm_drm_last_create(nullptr, &size, nullptr);
    EXPECT_EQ(3u * 23360u, size);
    buffer_handle_t b = Alloc(100, 50, 1, 0);
    EXPECT_EQ(23360u, G(b)->size);
    // Reset also when the allocation fails.
    ASSERT_EQ(0, gralloc_talmora_set_layerCount(drv_, 4, nullptr));
    buffer_handle_t bad = nullptr;
    int stride;
    // This failed allocation uses up the count of 4. Otherwise the next buffer would have 4 x
    // 23360 = 93440 bytes.
    EXPECT_EQ(-12, gralloc_talmora_alloc(drv_, 1, 1, 34, 0, &bad, &stride));
    buffer_handle_t c = Alloc(100, 50, 1, 0);
    EXPECT_EQ(23360u, G(c)->size);
    for (buffer_handle_t h : {a, b, c})
        EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

TEST_F(DriverTest, LayeredSizeBeyond32BitsIsRefused) {
    // 65535 x 65536 + 64 bytes fits in 32 bits; two layers do not.
    ASSERT_EQ(0, gralloc_talmora_set_layerCount(drv_, 2, nullptr));
    buffer_handle_t h = nullptr;
    int stride;
    // One layer takes 65535 x 65536 + 64 = 4294901824 bytes, just under 2^32 = 4294967296. Two
    // make 8589803648, which would wrap to a much smaller size if it were kept in 32 bits.
    EXPECT_EQ(-12, gralloc_talmora_alloc(drv_, 65535, 65536, 33, 0x1000, &h, &stride));
    EXPECT_EQ(nullptr, h);
    // The refusal comes before the library is asked for a buffer.
    EXPECT_EQ(0, tlm_drm_call_count(TLM_DRM_OP_BO_CREATE));
}

TEST_F(DriverTest, ReferenceCountsInTheAllocatingProcess) {
    buffer_handle_t h = Alloc(64, 64, 1, 0x33);
    ASSERT_EQ(0, gralloc_talmora_register_buffer(drv_, h));
    ASSERT_EQ(0, gralloc_talmora_register_buffer(drv_, h));
    // The allocation holds one reference and each registration adds one, so two unregister calls
    // bring the count back to 1 and the buffer lives on until free.
    EXPECT_EQ(3, Rec(h)->refcount);
    EXPECT_EQ(0, gralloc_talmora_unregister_buffer(drv_, h));
    EXPECT_EQ(0, gralloc_talmora_unregister_buffer(drv_, h));
    EXPECT_EQ(1, Rec(h)->refcount);
    EXPECT_EQ(1, tlm_drm_live_bos()) << "destroyed before the free";
    // Read before the free, which deletes the handle.
    int fd = G(h)->fd;
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
    EXPECT_EQ(0, tlm_drm_live_bos());
    EXPECT_EQ(0, gralloc_talmora_live_records());
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "fd left open by free";
    EXPECT_EQ(live_handles_, tlm_native_handle_live());
}

TEST_F(DriverTest, NoUseOfTheRecordAfterItsLastReference) {
    // A second copy of the handle in the same process names the same record.
    buffer_handle_t h = Alloc(64, 64, 1, 0x33);
    // The clone has its own fd but the same pid and record pointer, so the driver takes it as
    // valid.
    native_handle_t *copy = native_handle_clone(h);
    ASSERT_NE(nullptr, copy);
    // Clears the pointer in the handle it was given, but it cannot know of h, whose pointer goes
    // stale.
    EXPECT_EQ(0, gralloc_talmora_unregister_buffer(drv_, copy)); // drops the only reference
    EXPECT_EQ(0, tlm_drm_live_bos());
    EXPECT_EQ(0u, G(copy)->bo) << "record pointer kept after its record was freed";
    // The original still carries the stale pointer: it must not be followed.
    void *addr = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(-22, gralloc_talmora_lock(drv_, h, 0x3, 0, 0, 64, 64, &addr));
    EXPECT_EQ(-22, gralloc_talmora_unlock(drv_, h));
    EXPECT_EQ(-22, gralloc_talmora_unregister_buffer(drv_, h));
    EXPECT_EQ(-22, gralloc_talmora_register_buffer(drv_, h));
    EXPECT_EQ(-22, gralloc_talmora_free(drv_, h));
    // The free was refused, so the test releases both handles and their two fds itself.
    native_handle_close(h);
    native_handle_delete(const_cast<native_handle_t *>(h));
    native_handle_close(copy);
    native_handle_delete(copy);
}

TEST_F(DriverTest, HandlesThatFailTheChecksAreRefusedUnchanged) {
    buffer_handle_t h = Alloc(64, 64, 1, 0x33);
    // A copy by value, put back before each forgery so that the cases do not build on each other.
    gralloc_talmora_handle_t saved = *G(h);
    // Each entry breaks one field and leaves the rest valid, so a refusal can be traced to the
    // check of that field. The pointer moved by 8 still lies close to a live record, so a plain
    // test for null would let it through.
    struct {
        const char *name;
        void (*forge)(gralloc_talmora_handle_t *);
    } forgeries[] = {
        {"magic", [](gralloc_talmora_handle_t *g) { g->magic = 0x1234; }},
        {"version", [](gralloc_talmora_handle_t *g) { g->version = 11; }},
        {"numInts", [](gralloc_talmora_handle_t *g) { g->numInts = 10; }},
        {"numFds", [](gralloc_talmora_handle_t *g) { g->numFds = 2; }},
        {"other pid", [](gralloc_talmora_handle_t *g) { g->pid = g->pid + 1; }},
        {"record pointer", [](gralloc_talmora_handle_t *g) { g->bo += 8; }},
        {"null record", [](gralloc_talmora_handle_t *g) { g->bo = 0; }},
    };
    for (const auto &f : forgeries) {
        *G(h) = saved;
        f.forge(G(h));
        // Taken after the forgery, because refused calls must leave even the forged handle as it
        // was.
        gralloc_talmora_handle_t forged = *G(h);
        void *addr = nullptr;
        android_ycbcr ycbcr;
        EXPECT_EQ(-22, gralloc_talmora_lock(drv_, h, 0x3, 0, 0, 1, 1, &addr)) << f.name;
        EXPECT_EQ(-22, gralloc_talmora_lock_ycbcr(drv_, h, 0x3, 0, 0, 1, 1, &ycbcr)) << f.name;
        EXPECT_EQ(-22, gralloc_talmora_unlock(drv_, h)) << f.name;
        EXPECT_EQ(-22, gralloc_talmora_unregister_buffer(drv_, h)) << f.name;
        EXPECT_EQ(-22, gralloc_talmora_free(drv_, h)) << f.name;
        if (std::string(f.name) != "other pid") { // another pid is imported instead
            EXPECT_EQ(-22, gralloc_talmora_register_buffer(drv_, h)) << f.name;
        }
        EXPECT_EQ(0, memcmp(&forged, G(h), sizeof(forged))) << f.name << ": handle changed";
        // The record is reached through the saved pointer, since the one in the handle may be the
        // forged one.
        const gralloc_talmora_bo_t *rec = reinterpret_cast<const gralloc_talmora_bo_t *>(saved.bo);
        // Six calls with a bad handle must not have changed the counts of the real record.
        EXPECT_EQ(1, rec->refcount) << f.name;
        EXPECT_EQ(0, rec->lock_count) << f.name;
    }
    EXPECT_NE(-1, fcntl(saved.fd, F_GETFD)) << "fd closed by a refused free";
    *G(h) = saved;
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
    EXPECT_EQ(-22, gralloc_talmora_free(drv_, nullptr));
    EXPECT_GE(tlm_log_find("invalid handle: version=11, numInts=90, numFds=1, magic=3141592"), 0);
}

TEST_F(DriverTest, LockUsageAgainstAllocationUsage) {
    // A lock passes when it shares a usage bit with the allocation, and also in the rows where the
    // buffer has 0x100 or 0x1000. So 0x3 is refused on 0x200 but allowed on 0x300, and a buffer
    // with 0x3 alone refuses 0x30.
    struct {
        uint64_t alloc_usage;
        uint64_t lock_usage;
        int result;
    } cases[] = {
        {0x200, 0x3, -22}, {0x300, 0x3, 0},  {0x1000, 0x3, 0},  {0x33, 0x3, 0},
        {0x33, 0x30, 0},   {0x3, 0x30, -22}, {0x200, 0x200, 0}, {0x100, 0x33, 0},
    };
    for (const auto &c : cases) {
        buffer_handle_t h = Alloc(32, 32, 1, c.alloc_usage);
        void *addr = nullptr;
        EXPECT_EQ(c.result, gralloc_talmora_lock(drv_, h, c.lock_usage, 0, 0, 32, 32, &addr))
            << std::hex << c.alloc_usage << "/" << c.lock_usage;
        EXPECT_EQ(c.result == 0 ? 1 : 0, Rec(h)->lock_count);
        // In the accepted cases the buffer is still locked here; free does not wait for an unlock.
        EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
    }
    EXPECT_GE(tlm_log_find("invalid bo usage=0x200/0x3"), 0);
}

TEST_F(DriverTest, LockCountsAndLockedUsage) {
    // 0x333 holds the bits of the three locks below, so none of them is refused for its usage.
    buffer_handle_t h = Alloc(64, 64, 1, 0x333);
    gralloc_talmora_bo_t *rec = Rec(h);
    void *addr = reinterpret_cast<void *>(0x1);
    // GPU-only lock: no address, still counted.
    ASSERT_EQ(0, gralloc_talmora_lock(drv_, h, 0x200, 0, 0, 64, 64, &addr));
    EXPECT_EQ(nullptr, addr);
    EXPECT_EQ(1, rec->lock_count);
    EXPECT_EQ(0x200u, rec->locked_usage);
    ASSERT_EQ(0, gralloc_talmora_lock(drv_, h, 0x3, 0, 0, 64, 64, &addr));
    EXPECT_NE(nullptr, addr);
    EXPECT_EQ(reinterpret_cast<void *>(rec->cpu_addr), addr);
    // The usages of outstanding locks are joined by OR: 0x200 and 0x3 give 0x203.
    EXPECT_EQ(0x203u, rec->locked_usage);
    // A GPU-only lock while a CPU lock is outstanding gets the address.
    void *addr2 = nullptr;
    ASSERT_EQ(0, gralloc_talmora_lock(drv_, h, 0x100, 0, 0, 64, 64, &addr2));
    EXPECT_EQ(addr, addr2);
    EXPECT_EQ(3, rec->lock_count);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(0, gralloc_talmora_unlock(drv_, h));
    EXPECT_EQ(0, rec->lock_count);
    EXPECT_EQ(0u, rec->locked_usage);
    // One timestamp for each of the three lock and unlock pairs; the extra unlock below adds none.
    EXPECT_EQ(3, tlm_drm_timestamp_count());
    // Unlocking an unlocked buffer changes nothing.
    EXPECT_EQ(0, gralloc_talmora_unlock(drv_, h));
    EXPECT_EQ(0, rec->lock_count);
    EXPECT_EQ(3, tlm_drm_timestamp_count());
    // The mapping stays after the last unlock, so the next CPU lock can use it again.
    EXPECT_NE(0u, rec->cpu_addr) << "mapping dropped at unlock";
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

TEST_F(DriverTest, FailedMapInLockIsReturnedAndNotCounted) {
    // Usage 0x300 leaves the buffer unmapped, so the lock has to map it and meets the failure set
    // below.
    buffer_handle_t h = Alloc(64, 64, 1, 0x300);
    tlm_drm_fail_nth(TLM_DRM_OP_MMAP, 1, -12);
    void *addr = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(-12, gralloc_talmora_lock(drv_, h, 0x3, 0, 0, 64, 64, &addr));
    // A lock that was counted although it failed would leave the buffer locked, since a caller
    // does not unlock after an error.
    EXPECT_EQ(0, Rec(h)->lock_count);
    EXPECT_EQ(0u, Rec(h)->locked_usage);
    EXPECT_EQ(0u, Rec(h)->cpu_addr);
    EXPECT_GE(tlm_log_find("failed to mmap"), 0);
    // The next lock maps.
    EXPECT_EQ(0, gralloc_talmora_lock(drv_, h, 0x3, 0, 0, 64, 64, &addr));
    EXPECT_NE(nullptr, addr);
    EXPECT_EQ(0, gralloc_talmora_unlock(drv_, h));
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

TEST_F(DriverTest, WritesThroughTheMappingReachTheBufferObject) {
    buffer_handle_t h = Alloc(64, 64, 1, 0x33);
    void *addr = nullptr;
    ASSERT_EQ(0, gralloc_talmora_lock(drv_, h, 0x30, 0, 0, 64, 64, &addr));
    // The size is 64 x 4 x 64 + 64 = 16448, so the 64 bytes after the last row are written as
    // well.
    memset(addr, 0x5A, G(h)->size);
    EXPECT_EQ(0, gralloc_talmora_unlock(drv_, h));
    std::vector<uint8_t> back(G(h)->size);
    // Reads through the fd and not through the mapping, so it shows that both name the same
    // storage.
    ASSERT_EQ(static_cast<ssize_t>(back.size()), pread(G(h)->fd, back.data(), back.size(), 0));
    EXPECT_EQ(std::vector<uint8_t>(back.size(), 0x5A), back);
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

// Expected layout of one format: cb and cr are byte offsets from the start of Y, ystride and
// cstride are row lengths in bytes, and step is the distance between two samples of the same
// chroma plane.
struct PlaneCase {
    const char *name;
    int format, w, h;
    size_t cb, cr, ystride, cstride, step;
};

TEST_F(DriverTest, YcbcrPlanes) {
    // Y = stride x height rounded to 4; planar chroma row c = (s/2+15)&~15
    // and plane C = c x H / 2.
    const PlaneCase cases[] = {
        {"yv12_640x480", kYV12, 640, 480, 307200 + 76800, 307200, 640, 320, 1},
        {"vendor_0x101", 257, 640, 480, 307200, 307200 + 76800, 640, 320, 1},
        {"yv12_odd", kYV12, 100, 10, 112 * 12 + 64 * 6, 112 * 12, 112, 64, 1},
        {"nv21", 17, 640, 480, 307201, 307200, 640, 640, 2},
        {"nv16", 16, 640, 480, 307200, 307201, 640, 640, 2},
        {"ycbcr420_888", 35, 320, 240, 76800, 76801, 320, 320, 2},
        {"vendor_0x103", 259, 64, 6, 64 * 8, 64 * 8 + 1, 64, 64, 2},
        {"tiled_nv21", 17, 64, 30, 64 * 32 + 1, 64 * 32, 64, 64, 2},
    };
    for (const auto &c : cases) {
        // One case is told apart by its name and allocated with the tiling bit 0x10000000 as well.
        buffer_handle_t h =
            Alloc(c.w, c.h, c.format, c.name == std::string("tiled_nv21") ? 0x10000003 : 0x3);
        android_ycbcr y;
        // The fill pattern makes a field that was not written visible, and shows below that the
        // reserved words were left alone.
        memset(&y, 0xEE, sizeof(y));
        ASSERT_EQ(0, gralloc_talmora_lock_ycbcr(drv_, h, 0x3, 0, 0, c.w, c.h, &y)) << c.name;
        char *base = static_cast<char *>(y.y);
        EXPECT_EQ(reinterpret_cast<char *>(Rec(h)->cpu_addr), base) << c.name;
        EXPECT_EQ(c.cb, static_cast<size_t>(static_cast<char *>(y.cb) - base)) << c.name;
        EXPECT_EQ(c.cr, static_cast<size_t>(static_cast<char *>(y.cr) - base)) << c.name;
        EXPECT_EQ(c.ystride, y.ystride) << c.name;
        EXPECT_EQ(c.cstride, y.cstride) << c.name;
        EXPECT_EQ(c.step, y.chroma_step) << c.name;
        EXPECT_EQ(0xEEEEEEEEu, y.reserved[0]) << c.name << ": reserved words written";
        EXPECT_EQ(1, Rec(h)->lock_count);
        EXPECT_EQ(0, gralloc_talmora_unlock(drv_, h));
        EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
    }
}

// A YCbCr lock for GPU use only has no CPU address, as a plain lock has
// none: every plane is null (never an offset from null), the strides and
// step are still given, and the lock counts.
TEST_F(DriverTest, YcbcrLockWithoutCpuBitsGivesNullPlanes) {
    // Usage 0x300 and the 0x100 lock have no CPU bits. With a stride of 64 the planar formats get
    // chroma rows of 32 and a step of 1, the interleaved ones full rows and a step of 2.
    struct {
        const char *name;
        int format;
        size_t cstride, step;
    } cases[] = {
        {"NV21", 17, 64, 2},
        {"NV16", 16, 64, 2},
        {"0x101", 257, 32, 1},
        {"YV12", kYV12, 32, 1},
    };
    for (const auto &c : cases) {
        buffer_handle_t h = Alloc(64, 64, c.format, 0x300);
        android_ycbcr y;
        // Filled with a non-null pattern, so a plane pointer that was not written does not pass
        // for null.
        memset(&y, 0xEE, sizeof(y));
        ASSERT_EQ(0, gralloc_talmora_lock_ycbcr(drv_, h, 0x100, 0, 0, 64, 64, &y)) << c.name;
        EXPECT_EQ(nullptr, y.y) << c.name;
        EXPECT_EQ(nullptr, y.cb) << c.name;
        EXPECT_EQ(nullptr, y.cr) << c.name;
        EXPECT_EQ(64u, y.ystride) << c.name;
        EXPECT_EQ(c.cstride, y.cstride) << c.name;
        EXPECT_EQ(c.step, y.chroma_step) << c.name;
        EXPECT_EQ(1, Rec(h)->lock_count) << c.name;
        EXPECT_EQ(0, gralloc_talmora_unlock(drv_, h));
        EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
    }
}

TEST_F(DriverTest, YcbcrRefusesOtherFormatsAndPlanesPastTheEnd) {
    buffer_handle_t rgba = Alloc(64, 64, 1, 0x3);
    android_ycbcr y;
    EXPECT_EQ(-22, gralloc_talmora_lock_ycbcr(drv_, rgba, 0x3, 0, 0, 64, 64, &y));
    EXPECT_GE(tlm_log_find("not supported format=1"), 0);
    // The format is refused without leaving the buffer locked, as are the plane checks further
    // down.
    EXPECT_EQ(0, Rec(rgba)->lock_count);
    EXPECT_EQ(-22, gralloc_talmora_lock_ycbcr(drv_, rgba, 0x3, 0, 0, 64, 64, nullptr));
    EXPECT_EQ(0, gralloc_talmora_free(drv_, rgba));

    // A framebuffer buffer with an unaligned width keeps its height of 50
    // rows; planes computed for 52 rows would end past the buffer.
    buffer_handle_t fb = Alloc(100, 50, kYV12, 0x1003);
    EXPECT_EQ(-22, gralloc_talmora_lock_ycbcr(drv_, fb, 0x3, 0, 0, 100, 50, &y));
    EXPECT_EQ(0, Rec(fb)->lock_count);
    EXPECT_GE(tlm_log_find("planes outside the buffer"), 0);
    EXPECT_EQ(0, gralloc_talmora_free(drv_, fb));

    // A stride grown in the handle is caught the same way.
    buffer_handle_t nv = Alloc(64, 64, 17, 0x3);
    // Y alone would now take 4096 x 64 = 262144 bytes, far more than the 64x64 buffer holds. The
    // check has to use the buffer's real size, since the handle's fields can be changed by whoever
    // holds it.
    G(nv)->stride = 4096;
    EXPECT_EQ(-22, gralloc_talmora_lock_ycbcr(drv_, nv, 0x3, 0, 0, 64, 64, &y));
    EXPECT_EQ(0, Rec(nv)->lock_count);
    // The free still succeeds, as the changed stride is not among the fields that identify a
    // handle.
    EXPECT_EQ(0, gralloc_talmora_free(drv_, nv));
}

// gralloc_talmora_perform takes a va_list, so this wrapper turns an ordinary variadic call into
// one.
int Perform(gralloc_talmora_t *drv, int op, ...) {
    va_list ap;
    va_start(ap, op);
    int r = gralloc_talmora_perform(drv, op, ap);
    va_end(ap);
    return r;
}

TEST_F(DriverTest, PerformAndTransportSize) {
    int fd = -1;
    // The operation number does not fit in a positive int, so it is written unsigned and cast; it
    // arrives as a negative value.
    EXPECT_EQ(0, Perform(drv_, static_cast<int>(0x80000002u), &fd));
    EXPECT_EQ(tlm_drm_last_device_fd(), fd);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(-22, Perform(drv_, 7, &fd));
    EXPECT_GE(tlm_log_find("unknown operation=7"), 0);
    // The cast matters: a variadic argument is read back by its type, and a bare null would not
    // have to be passed as an int pointer.
    EXPECT_EQ(-22, Perform(drv_, static_cast<int>(0x80000002u), static_cast<int *>(nullptr)));

    buffer_handle_t h = Alloc(8, 8, 1, 0);
    uint32_t fds = 0, ints = 0;
    EXPECT_EQ(0, gralloc_talmora_get_transport_size(drv_, h, &fds, &ints));
    // The same numbers as numFds and numInts in the handle: what a sender has to transfer to
    // rebuild it.
    EXPECT_EQ(1u, fds);
    EXPECT_EQ(90u, ints);
    EXPECT_EQ(-22, gralloc_talmora_get_transport_size(drv_, nullptr, &fds, &ints));
    EXPECT_GE(tlm_log_find("bad handle received=(nil)"), 0);
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

} // namespace

namespace {

// memcpy reads a value at an arbitrary offset without alignment or aliasing trouble, which a cast
// pointer would not guarantee.
template <typename T> T At(const void *base, size_t off) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(base) + off, sizeof(v));
    return v;
}

// Reads an allocated handle by raw byte offsets, the way the Vulkan driver
// does, independently of the struct definitions.
TEST_F(DriverTest, RawOffsetsAsAnotherReaderSeesThem) {
    // Two layers, so that the size at offset 144 differs from the size of a single image.
    ASSERT_EQ(0, gralloc_talmora_set_layerCount(drv_, 2, nullptr));
    buffer_handle_t h = Alloc(100, 50, 0x32315659, 0x10000033);
    const void *p = h;
    EXPECT_EQ(12, At<int32_t>(p, 0));
    EXPECT_EQ(1, At<int32_t>(p, 4));
    EXPECT_EQ(90, At<int32_t>(p, 8));
    EXPECT_GE(At<int32_t>(p, 12), 0);
    EXPECT_EQ(0x3141592u, At<uint32_t>(p, 32));
    EXPECT_EQ(100, At<int32_t>(p, 36));
    EXPECT_EQ(50, At<int32_t>(p, 40));
    EXPECT_EQ(0x32315659, At<int32_t>(p, 44));
    EXPECT_EQ(0x10000033u, At<uint64_t>(p, 64));
    // The tiled buffer has a stride of 128, where the same width gives 112 without tiling.
    EXPECT_EQ(128, At<int32_t>(p, 124));
    // Tiled: 128 x 64; YV12 chroma rows of 64 bytes: (128 + 64) x 64 + 64, two layers.
    EXPECT_EQ(2u * ((128u + 64u) * 64u + 64u), At<uint64_t>(p, 144));
    EXPECT_EQ(getpid(), At<int32_t>(p, 272));
    const uint64_t rec = At<uint64_t>(p, 328);
    ASSERT_NE(0u, rec);
    // Offset 288 in the handle and offset 8 in the record both hold the CPU address, which usage
    // 0x33 had mapped at allocation.
    EXPECT_EQ(At<uint64_t>(reinterpret_cast<const void *>(rec), 8), At<uint64_t>(p, 288));
    EXPECT_EQ(0u, At<uint64_t>(p, 320));
    const void *r = reinterpret_cast<const void *>(rec);
    const uint8_t gtbo_le[4] = {'o', 'b', 't', 'g'}; // 0x6774626F in memory order
    EXPECT_EQ(0, memcmp(gtbo_le, r, 4));
    // Offset 32 of the record is the reference count, 1 after the allocation, and offset 40 the
    // library's buffer object.
    EXPECT_EQ(1, At<int32_t>(r, 32));
    EXPECT_EQ(Rec(h)->bo, At<drm_talmora_bo *>(r, 40));
    EXPECT_EQ(0, gralloc_talmora_free(drv_, h));
}

} // namespace
