// The pipeline cache: the blob it writes (checked byte for byte against the
// layout built here by hand), loading blobs back, refused and truncated
// blobs, partial writes and merging.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vk_cache_holder.h"
#include "vk_device_fixture.h"
#include "vk_physical_device.h"

namespace {

using icdtest::DeviceTest;
using Bytes = std::vector<uint8_t>;

// Writes the lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(Bytes &b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}
// The top byte is cast before the shift because it would otherwise be promoted to int, and a value
// of 0x80 or more shifted by 24 does not fit in one.
uint32_t get32(const Bytes &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

struct Entry {
    uint8_t keyByte;
    uint32_t stage;
    Bytes binary;
};

// Runs the cache against test holders in place of real compiled shaders. The holders are counted,
// so each test also checks that every reference a cache took was given back.
class PipelineCacheTest : public DeviceTest {
  protected:
    // The base class has to run first, since the holder functions are installed on the device it
    // creates.
    void SetUp() override {
        DeviceTest::SetUp();
        icdtest::useCacheHolders(dev());
    }
    // The device goes first and the count is read afterwards, so holders released as late as
    // device destruction are not reported as leaks.
    void TearDown() override {
        DeviceTest::TearDown();
        EXPECT_EQ(icdtest::liveHolders(), 0);
    }

    // Expects success even for a damaged blob, because bad initial data gives an empty cache and
    // not an error. A non-zero size replaces the blob's real length, which lets a test claim fewer
    // bytes than it has.
    VkPipelineCache create(const Bytes *initial = nullptr, size_t size = 0) {
        VkPipelineCacheCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
        if (initial != nullptr) {
            ci.pInitialData = initial->data();
            ci.initialDataSize = size != 0 ? size : initial->size();
        }
        VkPipelineCache c = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreatePipelineCache(device, &ci, nullptr, &c), VK_SUCCESS);
        return c;
    }
    static __vkPipelineCache *cache(VkPipelineCache c) {
        return __vk_FromHandle<__vkPipelineCache>(c);
    }
    // Spreads one byte over a whole key in steps of 7, so 0x40 gives 40, 47, 4E and so on.
    // Different bytes give keys that differ in every position.
    static void key(uint8_t byte, uint8_t out[16]) {
        for (int i = 0; i < 16; ++i)
            out[i] = static_cast<uint8_t>(byte + i * 7);
    }
    // Enters a stage as pipeline creation does: looked up, missed,
    // "compiled" from the entry's binary and entered.
    void add(VkPipelineCache c, const Entry &e) {
        uint8_t k[16];
        key(e.keyByte, k);
        icdtest::HolderCompile job{e.binary, {}};
        void *holder = nullptr;
        uint32_t hit = 1;
        // The miss is asserted below, so a key may be added to a given cache just once.
        ASSERT_EQ(__vkPipelineCacheFetch(cache(c), k, e.stage, &job, &holder, &hit), VK_SUCCESS);
        EXPECT_EQ(hit, 0u);
        ASSERT_NE(holder, nullptr);
        icdtest::cacheHolderOps().destroy(holder); // the creation's reference
    }
    // The binary stored under a key, or nothing.
    bool find(VkPipelineCache c, uint8_t keyByte, Bytes *binary) {
        uint8_t k[16];
        key(keyByte, k);
        // Looks in the table directly, because a fetch would compile and enter a missing key and
        // so change the cache under test.
        __vkHashEntry *he = __vk_utils_hashFindObjByKey(cache(c)->table, k);
        if (he == nullptr)
            return false;
        auto *e = static_cast<__vkPipelineCacheEntry *>(he->object);
        *binary = static_cast<icdtest::CacheHolder *>(e->shader)->bytes;
        return true;
    }
    Bytes data(VkPipelineCache c, VkResult expect = VK_SUCCESS, size_t room = 0) {
        size_t size = 0;
        EXPECT_EQ(__vk_GetPipelineCacheData(device, c, &size, nullptr), VK_SUCCESS);
        if (room != 0)
            size = room;
        // The buffer is 16 bytes longer than the size passed in and filled with a marker, so a
        // write just past the reported size is seen. That also covers a partial blob, where the
        // reported size shrinks.
        Bytes b(size + 16, 0xCD);
        EXPECT_EQ(__vk_GetPipelineCacheData(device, c, &size, b.data()), expect);
        EXPECT_EQ(b[size], 0xCD) << "nothing written past the reported size";
        b.resize(size);
        return b;
    }
    // The blob's 96-byte header built from the layout: the public header
    // from the physical device's properties, then the private header.
    Bytes header(uint64_t total, uint32_t count) {
        VkPhysicalDeviceProperties p{};
        __vk_GetPhysicalDeviceProperties(physical, &p);
        Bytes b;
        // The public part is four words and the 16-byte UUID, 32 bytes. The private part starts at
        // 32 with its length, 64; the total is at 48, the entry count at 56 and the driver's
        // version text at 64. The tests below patch these offsets directly.
        put32(b, 32);
        put32(b, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
        put32(b, p.vendorID);
        put32(b, p.deviceID);
        b.insert(b.end(), p.pipelineCacheUUID, p.pipelineCacheUUID + 16);
        put32(b, 64);
        put32(b, 0), put32(b, 0), put32(b, 0);
        put64(b, total);
        put32(b, count);
        put32(b, 0);
        const std::string text = "3.7.2.p4.4471023";
        b.insert(b.end(), text.begin(), text.end());
        // The text has 16 characters and ends at byte 80; zeros fill the rest up to 96.
        b.resize(96, 0);
        return b;
    }
};

TEST_F(PipelineCacheTest, EmptyBlobIsTheStandardHeaderAndThePrivateHeader) {
    VkPipelineCache c = create();
    const Bytes blob = data(c);
    EXPECT_EQ(blob, header(96, 0));
    // The standard header as the Vulkan headers describe it.
    VkPipelineCacheHeaderVersionOne h;
    std::memcpy(&h, blob.data(), sizeof h);
    EXPECT_EQ(h.headerSize, 32u);
    EXPECT_EQ(h.headerVersion, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
    EXPECT_EQ(h.vendorID, dev()->physicalDevice->properties.vendorID);
    EXPECT_EQ(h.deviceID, dev()->physicalDevice->properties.deviceID);
    EXPECT_EQ(std::memcmp(h.pipelineCacheUUID, dev()->physicalDevice->properties.pipelineCacheUUID,
                          VK_UUID_SIZE),
              0);
    __vk_DestroyPipelineCache(device, c, nullptr);
    // Destroying a null handle has to be accepted and do nothing, as Vulkan requires.
    __vk_DestroyPipelineCache(device, VK_NULL_HANDLE, nullptr);
}

// An entry is a 40-byte header, six words and the 16-byte key, followed by the binary padded to a
// multiple of 8. The 13 bytes here take 16, so the real size and the padded size are both stored
// and the last three bytes are zero.
TEST_F(PipelineCacheTest, GoldenBlobOfOneEntry) {
    VkPipelineCache c = create();
    const Bytes binary = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    add(c, {0x40, __VK_CACHE_STAGE_FRAGMENT, binary});
    Bytes expect = header(96 + 40 + 16, 1);
    put32(expect, 40);
    put32(expect, 0x12345678);
    put32(expect, 4);
    put32(expect, 0);
    put32(expect, 13);
    put32(expect, 16);
    uint8_t k[16];
    key(0x40, k);
    expect.insert(expect.end(), k, k + 16);
    expect.insert(expect.end(), binary.begin(), binary.end());
    expect.resize(expect.size() + 3, 0);
    EXPECT_EQ(data(c), expect);
    __vk_DestroyPipelineCache(device, c, nullptr);
}

TEST_F(PipelineCacheTest, SavedBlobLoadsBackWithHits) {
    VkPipelineCache c = create();
    const Entry entries[] = {
        {0x01, 0, {0xA0, 0xA1}}, {0x02, 4, Bytes(24, 0x5B)}, {0x03, 5, Bytes(41, 0x77)}};
    for (const Entry &e : entries)
        add(c, e);
    const Bytes blob = data(c);
    // The three binaries cover small, exact and uneven sizes: 2 is padded to 8, 24 stays 24 and 41
    // becomes 48. Together that is 96 + 48 + 64 + 88 = 296 bytes.
    EXPECT_EQ(blob.size(), 96u + (40 + 8) + (40 + 24) + (40 + 48));
    VkPipelineCache loaded = create(&blob);
    EXPECT_EQ(cache(loaded)->entryCount, 3u);
    EXPECT_EQ(cache(loaded)->totalSize, blob.size());
    for (const Entry &e : entries) {
        Bytes got;
        ASSERT_TRUE(find(loaded, e.keyByte, &got)) << int(e.keyByte);
        EXPECT_EQ(got, e.binary);
    }
    Bytes none;
    EXPECT_FALSE(find(loaded, 0x04, &none));
    EXPECT_EQ(data(loaded).size(), blob.size());
    __vk_DestroyPipelineCache(device, loaded, nullptr);
    __vk_DestroyPipelineCache(device, c, nullptr);
}

// Any mismatch must discard the whole blob, including entries already loaded before the bad one
// was reached, and leave a cache that can still be filled.
TEST_F(PipelineCacheTest, BadBlobsGiveAnEmptyUsableCache) {
    VkPipelineCache src = create();
    add(src, {0x11, 0, Bytes(16, 0x11)});
    add(src, {0x22, 4, Bytes(13, 0x22)});
    const Bytes good = data(src);
    ASSERT_EQ(good.size(), 96u + 56 + 56);
    __vk_DestroyPipelineCache(device, src, nullptr);

    auto withTotal = [](Bytes b, uint64_t total) {
        std::memcpy(&b[48], &total, 8);
        return b;
    };
    // Takes the blob by value, so each case damages a fresh copy and the good one stays intact for
    // the end of the test.
    auto patched = [](Bytes b, size_t at, uint32_t v) {
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    // In the first entry, offset 16 holds the binary size and 20 the padded size. A padded size of
    // 0xFFFFFFF8 plus the 40-byte header wraps to 32 in 32 bits and would look as if it fitted, so
    // the bounds check must not add that way. A binary size of 17 exceeds its 16-byte payload.
    struct Case {
        const char *name;
        Bytes blob;
        size_t size; // 0: the blob's size
    } cases[] = {
        {"header only", Bytes(good.begin(), good.begin() + 96), 0},
        {"another driver version", patched(good, 64, 0x322E33u), 0},
        {"another pipeline cache UUID", patched(good, 16, 0xFFFFFFFFu), 0},
        {"header length not 32", patched(good, 0, 33), 0},
        {"initial size one byte short", good, good.size() - 1},
        {"stored total one byte more", withTotal(good, good.size() + 1), 0},
        {"private header length", patched(good, 32, 65), 0},
        {"reserved private word", patched(good, 40, 1), 0},
        {"stored entry count", patched(good, 56, 3), 0},
        // Cut inside the second entry, total made to agree with the cut.
        {"truncated in a payload", withTotal(Bytes(good.begin(), good.end() - 8), good.size() - 8),
         0},
        {"truncated in an entry header",
         withTotal(Bytes(good.begin(), good.begin() + 96 + 56 + 20), 96 + 56 + 20), 0},
        {"payload past the end", patched(good, 96 + 20, 0x7FFFFFF8u), 0},
        {"payload size wraps", patched(good, 96 + 20, 0xFFFFFFF8u), 0},
        {"binary larger than its payload", patched(good, 96 + 16, 17), 0},
        {"entry header length", patched(good, 96, 48), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VkPipelineCache pc = create(&c.blob, c.size);
        ASSERT_NE(pc, VK_NULL_HANDLE);
        EXPECT_EQ(cache(pc)->entryCount, 0u);
        EXPECT_EQ(cache(pc)->totalSize, 96u);
        EXPECT_EQ(icdtest::liveHolders(), 0) << "loaded holders dropped";
        add(pc, {0x33, 0, Bytes(8, 0x33)}); // still usable
        EXPECT_EQ(data(pc).size(), 96u + 48);
        __vk_DestroyPipelineCache(device, pc, nullptr);
    }
    // The same blob loads when the back end accepts it, not when it fails.
    icdtest::loadStatus() = -3;
    VkPipelineCache failing = create(&good);
    EXPECT_EQ(cache(failing)->entryCount, 0u);
    // Creation hides the reason for an empty cache, so the loader is called directly to see that
    // it passes on the back end's status.
    EXPECT_EQ(__vkInitPipelineCacheData(cache(failing), good.data(), good.size()), -3);
    __vk_DestroyPipelineCache(device, failing, nullptr);
    // The status is shared by all holders and has to be put back, or the next load would fail as
    // well.
    icdtest::loadStatus() = 0;
    VkPipelineCache ok = create(&good);
    EXPECT_EQ(cache(ok)->entryCount, 2u);
    __vk_DestroyPipelineCache(device, ok, nullptr);
}

TEST_F(PipelineCacheTest, ShortBuffersGiveIncompleteSelfConsistentBlobs) {
    VkPipelineCache c = create();
    add(c, {0x01, 0, Bytes(8, 1)});
    add(c, {0x02, 0, Bytes(8, 2)});
    // One byte less than the header: nothing useful fits, so the reported size becomes 0.
    size_t size = 95;
    Bytes b(95);
    EXPECT_EQ(__vk_GetPipelineCacheData(device, c, &size, b.data()), VK_INCOMPLETE);
    EXPECT_EQ(size, 0u);

    // Each entry takes 40 + 8 = 48 bytes. The room is one byte short for the second, so it is left
    // out whole and the result is 144 bytes, not 191.
    const Bytes partial = data(c, VK_INCOMPLETE, 96 + 48 + 47);
    ASSERT_EQ(partial.size(), 96u + 48);
    EXPECT_EQ(get32(partial, 56), 1u) << "its own entry count";
    EXPECT_EQ(get32(partial, 48), partial.size()) << "its own total";
    // A partial blob is valid in its own right, which is why its count and total must describe
    // what was written and not what the cache holds.
    VkPipelineCache loaded = create(&partial);
    EXPECT_EQ(cache(loaded)->entryCount, 1u);
    __vk_DestroyPipelineCache(device, loaded, nullptr);
    __vk_DestroyPipelineCache(device, c, nullptr);
}

TEST_F(PipelineCacheTest, MergeAddsOnlyMissingKeysAndSharesHolders) {
    VkPipelineCache a = create(), b = create(), dst = create();
    add(a, {0x01, 0, Bytes(8, 1)});
    add(a, {0x02, 4, Bytes(16, 2)});
    add(b, {0x03, 5, Bytes(24, 3)});
    add(dst, {0x01, 0, Bytes(8, 9)}); // same key as a's first: kept as is
    // The destination is listed as well; its keys are all present already, so it adds nothing.
    const VkPipelineCache sources[] = {a, b, dst};
    ASSERT_EQ(__vk_MergePipelineCaches(device, dst, 3, sources), VK_SUCCESS);
    EXPECT_EQ(cache(dst)->entryCount, 3u);
    // The header plus the entries with 8, 16 and 24 byte binaries: 96 + 48 + 56 + 64 = 264. The
    // duplicate key adds nothing to the total.
    EXPECT_EQ(cache(dst)->totalSize, 96u + 48 + 56 + 64);
    Bytes got;
    ASSERT_TRUE(find(dst, 0x01, &got));
    EXPECT_EQ(got, Bytes(8, 9));
    // Merging again adds nothing.
    ASSERT_EQ(__vk_MergePipelineCaches(device, dst, 2, sources), VK_SUCCESS);
    EXPECT_EQ(cache(dst)->entryCount, 3u);
    // The sources go; the merged entries keep their shaders.
    __vk_DestroyPipelineCache(device, a, nullptr);
    __vk_DestroyPipelineCache(device, b, nullptr);
    ASSERT_TRUE(find(dst, 0x03, &got));
    EXPECT_EQ(got, Bytes(24, 3));
    EXPECT_EQ(data(dst).size(), 96u + 48 + 56 + 64);
    __vk_DestroyPipelineCache(device, dst, nullptr);
}

// Fails the first allocation, then the second, and so on, until creation gets through with both
// entries loaded. This visits each allocation on the way in turn.
TEST_F(PipelineCacheTest, AllocationFailuresLeaveNothingBehind) {
    VkPipelineCache src = create();
    add(src, {0x01, 0, Bytes(8, 1)});
    add(src, {0x02, 0, Bytes(8, 2)});
    const Bytes blob = data(src);
    __vk_DestroyPipelineCache(device, src, nullptr);
    bool full = false;
    for (int64_t n = 1; n < 60 && !full; ++n) {
        SCOPED_TRACE(n);
        // Taken after the device exists, so its own allocations are part of the baseline.
        const int64_t before = alloc.live;
        // The failure position counts from here, so the counter must be cleared before it is set.
        alloc.calls = 0;
        alloc.failAt = n;
        VkPipelineCacheCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
        ci.pInitialData = blob.data();
        ci.initialDataSize = blob.size();
        VkPipelineCache c = VK_NULL_HANDLE;
        const VkResult r = __vk_CreatePipelineCache(device, &ci, nullptr, &c);
        // Switched off at once, so that destroying the cache and the next round's setup do not run
        // into it.
        alloc.failAt = 0;
        if (r != VK_SUCCESS) {
            EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY);
            EXPECT_EQ(c, VK_NULL_HANDLE);
        } else {
            // A failure while loading leaves an empty cache, never a partial one.
            const uint32_t n = cache(c)->entryCount;
            EXPECT_TRUE(n == 0 || n == 2) << n;
            full = n == 2;
        }
        __vk_DestroyPipelineCache(device, c, nullptr);
        EXPECT_EQ(alloc.live, before);
        EXPECT_EQ(icdtest::liveHolders(), 0);
    }
    // Without this, a loop that ran out at 60 before reaching a full load would pass while leaving
    // later allocations untested.
    EXPECT_TRUE(full);
}

} // namespace
