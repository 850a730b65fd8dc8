// Object model and shared utilities of the Vulkan core.
#include <zlib.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "icd_test_util.h"
#include "kal_gpu_testctl.h"
#include "vk_device.h"
#include "vk_object.h"

namespace {

using icdtest::CountingAllocator;

// Each test gets a zero-filled device that lives inside the fixture rather than coming from device
// creation, so ids, object lists and report settings start at zero. SetUp adds just the tag and
// the allocator, after resetting both test controls so that one test's settings do not carry into
// the next.
struct DeviceFixture : public ::testing::Test {
    CountingAllocator alloc;
    __vkDevice device{};
    void SetUp() override {
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        device.tag = __VK_OBJECT_TAG_BASE + __VK_OBJECT_DEVICE;
        // Objects made through the device are counted in alloc, which is why the tests can use
        // alloc.live as their leak check.
        device.allocator = alloc.callbacks;
    }
};

TEST_F(DeviceFixture, CreatedObjectsCarryTheHeader) {
    // Each tag is 0xABCD plus an offset for the type: 0xABCD + 6 gives 0xABD3 for an image. The
    // numbers are written out so that a shifted enum value fails here.
    struct Case {
        int32_t type;
        uint32_t tag;
    } cases[] = {{__VK_OBJECT_FENCE, 0xABCD},
                 {__VK_OBJECT_IMAGE, 0xABCD + 6},
                 {__VK_OBJECT_DEFERRED_OPERATION, 0xABCD + 26}};
    for (const Case &c : cases) {
        void *o = nullptr;
        ASSERT_EQ(__vk_CreateObject(&device, c.type, 64, &o), VK_SUCCESS);
        uint64_t magic;
        uint32_t tag;
        // The header is read as raw bytes, eight of magic and then four of tag, so a moved field
        // is noticed even if the struct definition moves with it. The magic is compared as 64
        // bits, so its upper half must be zero.
        std::memcpy(&magic, o, 8);
        std::memcpy(&tag, static_cast<uint8_t *>(o) + 8, 4);
        EXPECT_EQ(magic, 0x01CDC0DEull);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(static_cast<__vkObjectHeader *>(o)->device, &device);
        // Byte 63 is the last of the 64 requested, so clearing just the header would not be enough
        // if the header is shorter than that.
        EXPECT_EQ(static_cast<uint8_t *>(o)[63], 0) << "zeroed";
        EXPECT_EQ(__vk_DestroyObject(&device, c.type, o), 0);
    }
    EXPECT_EQ(alloc.live, 0);
    EXPECT_EQ(alloc.scopes[0], VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    // Destroying a null object succeeds and needs no valid type.
    EXPECT_EQ(__vk_DestroyObject(&device, 0, nullptr), 0);
}

TEST_F(DeviceFixture, AllocationFailureLeavesTheOutPointer) {
    // failAt holds the 1-based number of the allocation call that fails, so 1 hits the very first
    // one.
    alloc.failAt = 1;
    // A recognisable non-null value is needed here: starting from null, a stray write of null on
    // failure would go unseen.
    void *o = reinterpret_cast<void *>(0x1234);
    EXPECT_EQ(__vk_CreateObject(&device, __VK_OBJECT_BUFFER, 64, &o), VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(o, reinterpret_cast<void *>(0x1234));
}

// The report switch is off for the first object and on for the other two, so one device shows both
// behaviours.
TEST_F(DeviceFixture, DeviceMemoryGetsFreshIdsOnlyWithAMemoryReport) {
    void *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(__vk_CreateObject(&device, __VK_OBJECT_DEVICE_MEMORY, sizeof(__vkDeviceMemory), &a),
              VK_SUCCESS);
    EXPECT_EQ(static_cast<__vkObjectHeader *>(a)->memoryId, 0u);
    device.memoryReportEnabled = 1;
    // The counter holds the next id to hand out: b takes 5 and leaves 6, which c then takes.
    device.memoryIdCounter = 5;
    ASSERT_EQ(__vk_CreateObject(&device, __VK_OBJECT_DEVICE_MEMORY, sizeof(__vkDeviceMemory), &b),
              VK_SUCCESS);
    ASSERT_EQ(__vk_CreateObject(&device, __VK_OBJECT_DEVICE_MEMORY, sizeof(__vkDeviceMemory), &c),
              VK_SUCCESS);
    EXPECT_EQ(static_cast<__vkObjectHeader *>(b)->memoryId, 5u);
    EXPECT_EQ(static_cast<__vkObjectHeader *>(c)->memoryId, 6u);
    for (void *o : {a, b, c})
        __vk_DestroyObject(&device, 21, o);
}

// The bucket is the XOR of the four low bytes, cut to four bits, giving 0 to 15. For a low word of
// 0x12345678 the low nibbles give 8 ^ 6 ^ 4 ^ 2 = 8.
TEST(ObjectBucket, FoldsTheLowThirtyTwoBits) {
    // The fixed seed gives the same 1000 handles on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t h = rng();
        const uint32_t l = static_cast<uint32_t>(h);
        const uint32_t expect = (l ^ (l >> 8) ^ (l >> 16) ^ (l >> 24)) & 15;
        // These handles are random numbers, not addresses of objects, so the function may compute
        // with the pointer value but must not read through it.
        EXPECT_EQ(__vk_ObjectBucket(reinterpret_cast<void *>(h)), expect);
        EXPECT_EQ(__vk_ObjectBucket(reinterpret_cast<void *>(h ^ (1ull << 40))), expect)
            << "bits above 31 do not move the bucket";
    }
}

TEST_F(DeviceFixture, ObjectListsInsertOnceRemoveAndTearDown) {
    EXPECT_EQ(__vk_InitObjectLists(&device), 0);
    // The count is taken after the first set-up, so it already includes the list mutexes. Both the
    // repeated set-up and the teardown are measured against it.
    const int64_t mutexes = kal_gpu_testctl_live_mutexes();
    EXPECT_EQ(__vk_InitObjectLists(&device), 0) << "second set-up does nothing";
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), mutexes);
    // Two objects in the same bucket (handles 16 apart in the low byte map
    // to the same fold only by chance, so pick them by their bucket).
    std::vector<void *> objs;
    // Forty objects over sixteen buckets force at least one bucket to hold three or more, so
    // chains longer than one link are exercised wherever the allocator places the objects.
    for (int i = 0; i < 40; ++i) {
        void *o = nullptr;
        ASSERT_EQ(__vk_CreateObject(&device, __VK_OBJECT_SAMPLER, 64, &o), VK_SUCCESS);
        objs.push_back(o);
    }
    for (void *o : objs)
        __vk_InsertObject(&device, __VK_OBJECT_SAMPLER, o);
    // The link is a field of the object's own header, so linking an object a second time could
    // corrupt its chain instead of merely adding a duplicate.
    __vk_InsertObject(&device, __VK_OBJECT_SAMPLER, objs[0]); // twice: kept once
    size_t listed = 0;
    for (__vkObjectHeader *head : device.objectLists[__VK_OBJECT_SAMPLER].buckets)
        for (__vkObjectHeader *o = head; o != nullptr; o = o->next)
            ++listed;
    EXPECT_EQ(listed, objs.size());
    // Remove half, including one never listed in another type's list.
    for (size_t i = 0; i < objs.size(); i += 2) {
        // Removal has to come before destruction: the chain runs through the object's header, and
        // freeing first would leave the bucket pointing at released memory.
        __vk_RemoveObject(&device, __VK_OBJECT_SAMPLER, objs[i]);
        __vk_DestroyObject(&device, __VK_OBJECT_SAMPLER, objs[i]);
    }
    // objs[1] is still in the sampler list. The count of 20 below shows that naming the wrong type
    // does not unlink it from there.
    __vk_RemoveObject(&device, __VK_OBJECT_FENCE, objs[1]); // not in that list: nothing
    listed = 0;
    for (__vkObjectHeader *head : device.objectLists[__VK_OBJECT_SAMPLER].buckets)
        for (__vkObjectHeader *o = head; o != nullptr; o = o->next)
            ++listed;
    EXPECT_EQ(listed, objs.size() / 2);
    // Teardown frees what is left and the mutexes, once.
    EXPECT_EQ(__vk_FiniObjectLists(&device), 0);
    // The 20 objects still listed were never destroyed by the test, so a live count of zero means
    // the teardown destroyed them.
    EXPECT_EQ(alloc.live, 0);
    // There is one mutex for each object list, so the count falls by exactly the number of lists.
    EXPECT_EQ(kal_gpu_testctl_live_mutexes(), mutexes - __VK_OBJECT_LIST_COUNT);
    // A repeated teardown must succeed without touching the destroyed mutexes or freed objects
    // again. The finalized flag stays at 1 afterwards.
    EXPECT_EQ(__vk_FiniObjectLists(&device), 0);
    EXPECT_EQ(device.objectLists[26].finalized, 1u);
}

// Collects the reports a device sends. Vulkan takes a plain function pointer, so the callback is
// static and finds its Report through the user pointer.
struct Report {
    std::vector<VkDeviceMemoryReportCallbackDataEXT> seen;
    static void VKAPI_CALL callback(const VkDeviceMemoryReportCallbackDataEXT *d, void *user) {
        // The struct is stored by value, since the pointer passed in need not stay valid after the
        // callback returns.
        static_cast<Report *>(user)->seen.push_back(*d);
    }
};

TEST_F(DeviceFixture, MemoryReportCarriesIdSizeAndObject) {
    Report report;
    __vkDeviceMemory mem{};
    // The 32-bit id is widened as a signed number: 0xFFFFFFFF is -1, so the report shows 64 one
    // bits rather than 0x00000000FFFFFFFF.
    mem.header.memoryId = 0xFFFFFFFFu; // sign-extended
    mem.requestedSize = 1000;
    mem.allocatedSize = 4096;
    __vki_SetDeviceMemoryReport(&device, &mem, VK_OBJECT_TYPE_PIPELINE, 77,
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    EXPECT_TRUE(report.seen.empty()) << "no callback without a report";
    // The switch, the function and its user data are set together before the next call, because a
    // report needs all three.
    device.memoryReportEnabled = 1;
    device.memoryReportCallback = Report::callback;
    device.memoryReportUserData = &report;
    __vki_SetDeviceMemoryReport(&device, &mem, VK_OBJECT_TYPE_PIPELINE, 77,
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATE_EXT);
    // The two sizes differ on purpose: a successful allocation reports allocatedSize, 4096, while
    // a failed one reports requestedSize, 1000.
    __vki_SetDeviceMemoryReport(&device, &mem, VK_OBJECT_TYPE_DEVICE_MEMORY, 78,
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_ALLOCATION_FAILED_EXT);
    // In the earlier calls both of these fields are zero and memoryId is reported. Once they are
    // set, the id comes from sharedId although memoryId is unchanged.
    mem.externalFd = 5;
    mem.sharedId = 99;
    __vki_SetDeviceMemoryReport(&device, &mem, VK_OBJECT_TYPE_DEVICE_MEMORY, 79,
                                VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
    // Four calls were made, but the one before the report was enabled leaves no trace.
    ASSERT_EQ(report.seen.size(), 3u);
    EXPECT_EQ(report.seen[0].memoryObjectId, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(report.seen[0].size, 4096u);
    EXPECT_EQ(report.seen[0].objectType, VK_OBJECT_TYPE_PIPELINE);
    EXPECT_EQ(report.seen[0].objectHandle, 77u);
    EXPECT_EQ(report.seen[0].heapIndex, 0u);
    EXPECT_EQ(report.seen[1].size, 1000u) << "failed allocation reports the requested size";
    EXPECT_EQ(report.seen[2].memoryObjectId, 99u) << "external memory reports its shared id";
}

// Values are keyed by object type and handle together, within one slot. The test goes through an
// unset key, a replaced value and a handle shared by two types, then a failed insert.
TEST_F(DeviceFixture, PrivateDataSlots) {
    VkDevice dev = reinterpret_cast<VkDevice>(&device);
    VkPrivateDataSlot slot = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreatePrivateDataSlot(dev, nullptr, nullptr, &slot), VK_SUCCESS);
    // Starting from 123 shows that a lookup of an unset key writes 0 and does not just leave the
    // output alone.
    uint64_t v = 123;
    __vk_GetPrivateData(dev, VK_OBJECT_TYPE_IMAGE, 0x10, slot, &v);
    EXPECT_EQ(v, 0u) << "never set";
    ASSERT_EQ(__vk_SetPrivateData(dev, VK_OBJECT_TYPE_IMAGE, 0x10, slot, 5), VK_SUCCESS);
    ASSERT_EQ(__vk_SetPrivateData(dev, VK_OBJECT_TYPE_BUFFER, 0x10, slot, 6), VK_SUCCESS);
    ASSERT_EQ(__vk_SetPrivateData(dev, VK_OBJECT_TYPE_IMAGE, 0x10, slot, 7), VK_SUCCESS);
    __vk_GetPrivateData(dev, VK_OBJECT_TYPE_IMAGE, 0x10, slot, &v);
    EXPECT_EQ(v, 7u) << "second set replaces";
    __vk_GetPrivateData(dev, VK_OBJECT_TYPE_BUFFER, 0x10, slot, &v);
    EXPECT_EQ(v, 6u) << "same handle, other type";
    // Three sets made two entries, since the second image set reused the first. The slot's own
    // block stores one entry, so the two live allocations are the slot and one linked entry.
    EXPECT_EQ(alloc.live, 2);
    // The sampler key is new and needs an entry of its own, so the very next allocation call is
    // made to fail. The failed set must leave nothing that the slot's destruction would miss.
    alloc.failAt = alloc.calls + 1;
    EXPECT_EQ(__vk_SetPrivateData(dev, VK_OBJECT_TYPE_SAMPLER, 0x20, slot, 1),
              VK_ERROR_OUT_OF_HOST_MEMORY);
    __vk_DestroyPrivateDataSlot(dev, slot, nullptr);
    EXPECT_EQ(alloc.live, 0);
}

// A slot made with callbacks of its own: the slot goes back to them, the
// entries later sets linked on (from the device's callbacks) to the device's.
TEST_F(DeviceFixture, PrivateDataSlotOfItsOwnCallbacksFreesEachEntryToItsAllocator) {
    VkDevice dev = reinterpret_cast<VkDevice>(&device);
    // A second counter, separate from the device's, makes it visible when a block is returned to
    // the wrong allocator: one count would stay high and the other would drop too far.
    CountingAllocator own;
    VkPrivateDataSlot slot = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreatePrivateDataSlot(dev, nullptr, &own.callbacks, &slot), VK_SUCCESS);
    EXPECT_EQ(own.live, 1);
    const int64_t deviceBefore = alloc.live;
    // Handle 1 goes into the slot itself, while 2 and 3 each take one allocation from the device.
    for (uint64_t h = 1; h <= 3; ++h)
        ASSERT_EQ(__vk_SetPrivateData(dev, VK_OBJECT_TYPE_BUFFER, h, slot, h * 10), VK_SUCCESS);
    EXPECT_EQ(alloc.live, deviceBefore + 2) << "the slot holds the first; two more linked on";
    __vk_DestroyPrivateDataSlot(dev, slot, &own.callbacks);
    EXPECT_EQ(own.live, 0);
    EXPECT_EQ(alloc.live, deviceBefore);
}

// CRC-32 values against zlib's.
TEST(MaskedCrc, MatchesZlibOfPerArrayCrcs) {
    const uint8_t abc[3] = {'a', 'b', 'c'};
    const uint8_t ones[3] = {0xFF, 0xFF, 0xFF};
    const uint8_t zeros[3] = {0, 0, 0};
    // Builds the expected value for a single array: the CRC of the data is laid out low byte first
    // and those four bytes are run through CRC-32 again.
    auto crcOfCrc = [](const uint8_t *data, size_t n) {
        const uint32_t inner = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(n)));
        const uint8_t le[4] = {static_cast<uint8_t>(inner), static_cast<uint8_t>(inner >> 8),
                               static_cast<uint8_t>(inner >> 16),
                               static_cast<uint8_t>(inner >> 24)};
        return static_cast<uint32_t>(crc32(0, le, 4));
    };
    const void *data[1] = {abc};
    const void *maskOnes[1] = {ones};
    const void *maskZeros[1] = {zeros};
    const uint32_t size[1] = {3};
    // The mask is ANDed with the data before the CRC: an all-ones mask leaves abc as it is, and an
    // all-zeros mask gives the same result as three zero bytes.
    EXPECT_EQ(__vk_utils_evalCrc32_masked_array(data, maskOnes, size, 1), crcOfCrc(abc, 3));
    EXPECT_EQ(__vk_utils_evalCrc32_masked_array(data, maskZeros, size, 1), crcOfCrc(zeros, 3));
    EXPECT_EQ(__vk_utils_evalCrc32_masked_array(data, maskOnes, size, 0), 0u);
    EXPECT_EQ(__vk_utils_crc32(abc, 3), static_cast<uint32_t>(crc32(0, abc, 3)));

    // Several arrays, one empty: the table holds 0 for it.
    std::mt19937 rng(3);
    std::vector<uint8_t> a(100), m(100), b(7);
    for (auto &x : a)
        x = static_cast<uint8_t>(rng());
    for (auto &x : m)
        x = static_cast<uint8_t>(rng());
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    std::vector<uint8_t> masked(100);
    for (size_t i = 0; i < 100; ++i)
        masked[i] = a[i] & m[i];
    const void *d3[3] = {a.data(), b.data(), b.data()};
    // b serves as its own mask, and x & x is x, so its expected CRC is simply that of the unmasked
    // bytes.
    const void *m3[3] = {m.data(), b.data(), b.data()};
    const uint32_t s3[3] = {100, 0, 7};
    // The final CRC runs over this table of one word per array, 12 bytes here. The empty array
    // still takes up its word, so skipping it would change the result.
    uint32_t table[3] = {static_cast<uint32_t>(crc32(0, masked.data(), 100)), 0,
                         static_cast<uint32_t>(crc32(0, b.data(), 7))};
    uint8_t le[12];
    std::memcpy(le, table, 12); // little-endian host
    EXPECT_EQ(__vk_utils_evalCrc32_masked_array(d3, m3, s3, 3),
              static_cast<uint32_t>(crc32(0, le, 12)));
}

// Lengths around and past eight bytes, at every start offset within a word,
// plain and as a self-masked array: each against zlib.
TEST(MaskedCrc, LongAndUnalignedRunsMatchZlib) {
    std::mt19937 rng(5);
    std::vector<uint8_t> bytes(80);
    for (auto &x : bytes)
        x = static_cast<uint8_t>(rng());
    // Lengths go up by one to 20 and then by 13, so 33, 46, 59 and 72 follow. Even at offset 7 the
    // longest run ends at byte 79, inside the 80-byte buffer.
    for (uint32_t offset = 0; offset < 8; ++offset)
        for (uint32_t n = 0; n + offset <= bytes.size(); n += n < 20 ? 1 : 13) {
            const uint8_t *p = bytes.data() + offset;
            const auto want = static_cast<uint32_t>(crc32(0, p, n));
            EXPECT_EQ(__vk_utils_crc32(p, n), n == 0 ? 0u : want) << offset << "+" << n;
            if (n == 0)
                continue;
            const void *d[1] = {p};
            const uint32_t s[1] = {n};
            uint8_t le[4];
            std::memcpy(le, &want, 4); // little-endian host
            EXPECT_EQ(__vk_utils_evalCrc32_masked_array(d, d, s, 1),
                      static_cast<uint32_t>(crc32(0, le, 4)))
                << offset << "+" << n;
        }
}

// At most eight arrays are taken into account, so the ninth has no effect. If it counted, the
// outer CRC would cover 36 table bytes instead of 32.
TEST(MaskedCrc, MoreThanEightArraysDoNotOverrun) {
    const uint8_t x[1] = {1};
    const void *d[9] = {x, x, x, x, x, x, x, x, x};
    const uint32_t s[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(__vk_utils_evalCrc32_masked_array(d, d, s, 9),
              __vk_utils_evalCrc32_masked_array(d, d, s, 8));
}

TEST(Regions, ArithmeticAndUnsignedCompare) {
    __vkRegion a, b, r;
    __vk_utils_region_set(&a, 3, -4);
    __vk_utils_region_set(&b, 10, 20);
    __vk_utils_region_add(&r, &a, &b);
    EXPECT_EQ(r.x, 13);
    EXPECT_EQ(r.y, 16);
    __vk_utils_region_minus(&r, &a, &b);
    EXPECT_EQ(r.x, -7);
    EXPECT_EQ(r.y, -24);
    __vk_utils_region_mul(&r, &a, 3);
    EXPECT_EQ(r.y, -12);
    // The multiplier applies to the second argument and the last one is added: x is 10 + 2 * 3 =
    // 16 and y is 20 + 2 * -4 = 12.
    __vk_utils_region_mad(&r, &a, 2, &b); // b + 2a
    EXPECT_EQ(r.x, 16);
    EXPECT_EQ(r.y, 12);
    // The result may overwrite an input, so each coordinate has to be read before it is written.
    __vk_utils_region_mad(&a, &a, 2, &b); // in place
    EXPECT_EQ(a.x, 16);
    // Signed overflow is undefined in C++, so the addition has to be done on unsigned values for
    // this wrap to be dependable.
    __vk_utils_region_set(&a, INT32_MAX, 0);
    __vk_utils_region_set(&b, 1, 0);
    __vk_utils_region_add(&r, &a, &b);
    EXPECT_EQ(r.x, INT32_MIN) << "wraps";
    // Coordinates compare as unsigned, so q.x = -1 counts as 0xFFFFFFFF and p.x = 0 is below it.
    // The other way round x passes but y fails, 0 against 5: both coordinates must hold, and
    // neither region is greater or equal.
    __vkRegion p{0, 5}, q{-1, 0};
    EXPECT_FALSE(__vk_utils_region_gequal(&p, &q));
    EXPECT_TRUE(__vk_utils_region_gequal(&q, &p) == 0);
    __vk_utils_region_copy(&r, &p);
    EXPECT_TRUE(__vk_utils_region_equal(&r, &p));
}

// Stands in for the table's object destructor and records each object instead of freeing it, as
// the objects are ints on the stack. The callback gets no user pointer, so the log is static and
// shared, and each test using it clears it first.
struct FreeLog {
    static std::vector<void *> freed;
    static void free(const VkAllocationCallbacks *, void *o) { freed.push_back(o); }
};
std::vector<void *> FreeLog::freed;

// Follows one bucket past its limit: adding B pushes out A, then locking B makes the limit give
// way when C arrives. Reference counting, traversal and destruction are checked on the two entries
// that remain.
TEST(HashTable, EvictsTheOldestUnlockedEntryOfAFullBucket) {
    CountingAllocator alloc;
    FreeLog::freed.clear();
    // One bucket, so every key collides; limit 1.
    __vkHashTable *t = __vk_utils_hashCreate(&alloc.callbacks, 4, 1, 1, FreeLog::free);
    ASSERT_NE(t, nullptr);
    int objA, objB, objC;
    const uint32_t kA = 1, kB = 2, kC = 3;
    ASSERT_NE(__vk_utils_hashAddObj(&alloc.callbacks, t, &objA, &kA, 0), nullptr);
    ASSERT_NE(__vk_utils_hashAddObj(&alloc.callbacks, t, &objB, &kB, 0), nullptr);
    ASSERT_EQ(FreeLog::freed.size(), 1u);
    EXPECT_EQ(FreeLog::freed[0], &objA);
    EXPECT_EQ(__vk_utils_hashFindObjByKey(t, &kA), nullptr);
    __vkHashEntry *e = __vk_utils_hashFindObjByKey(t, &kB);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->object, &objB);
    // B is now the sole candidate for eviction, so locking it leaves nothing to evict. The insert
    // still succeeds and the bucket holds two entries against a limit of one.
    e->locked = 1;
    ASSERT_NE(__vk_utils_hashAddObj(&alloc.callbacks, t, &objC, &kC, 0), nullptr);
    EXPECT_EQ(FreeLog::freed.size(), 1u) << "locked entry stays; the bucket grows";
    EXPECT_EQ(t->counts[0], 2u);
    __vk_utils_objAddRef(e);
    __vk_utils_objAddRef(e);
    __vk_utils_objReleaseRef(e);
    EXPECT_EQ(e->refCount, 1u);
    // The callback returns 0 for each entry, so the walk reaches both and hashTraverse itself
    // returns 0.
    uint32_t visits = 0;
    EXPECT_EQ(__vk_utils_hashTraverse(t, &visits,
                                      [](void *ctx, void *) -> uint32_t {
                                          ++*static_cast<uint32_t *>(ctx);
                                          return 0;
                                      }),
              0u);
    EXPECT_EQ(visits, 2u);
    // A non-zero value from the callback becomes the result of the traversal, which lets a caller
    // use it as a search.
    EXPECT_EQ(__vk_utils_hashTraverse(
                  t, nullptr, [](void *, void *o) -> uint32_t { return o != nullptr ? 9 : 0; }),
              9u);
    // Destruction ignores locks and references: B is still locked with a count of 1, yet it is
    // freed along with C. With A from before, that makes three.
    __vk_utils_hashDestory(&alloc.callbacks, t);
    EXPECT_EQ(FreeLog::freed.size(), 3u);
    EXPECT_EQ(alloc.live, 0);
}

TEST(HashTable, AReferencedEntryIsNeverEvicted) {
    CountingAllocator alloc;
    FreeLog::freed.clear();
    __vkHashTable *t = __vk_utils_hashCreate(&alloc.callbacks, 4, 1, 1, FreeLog::free);
    ASSERT_NE(t, nullptr);
    int objA, objB, objC;
    const uint32_t kA = 1, kB = 2, kC = 3;
    __vkHashEntry *a = __vk_utils_hashAddObj(&alloc.callbacks, t, &objA, &kA, 0);
    ASSERT_NE(a, nullptr);
    __vk_utils_objAddRef(a); // someone still uses objA
    ASSERT_NE(__vk_utils_hashAddObj(&alloc.callbacks, t, &objB, &kB, 0), nullptr);
    EXPECT_TRUE(FreeLog::freed.empty()) << "the oldest entry is referenced: the bucket grows";
    EXPECT_EQ(t->counts[0], 2u);
    // With its last reference gone, A can be evicted again. Releasing frees nothing by itself; the
    // eviction happens on the next insert.
    __vk_utils_objReleaseRef(a);
    // The bucket already holds two entries against a limit of one, but the insert evicts just one
    // of them, so an overfull bucket is not trimmed back at once.
    ASSERT_NE(__vk_utils_hashAddObj(&alloc.callbacks, t, &objC, &kC, 0), nullptr);
    ASSERT_EQ(FreeLog::freed.size(), 1u);
    EXPECT_EQ(FreeLog::freed[0], &objA) << "released, it is the first to go";
    __vk_utils_hashDestory(&alloc.callbacks, t);
    EXPECT_EQ(alloc.live, 0);
}

TEST(HashTable, LeastRecentlyFoundIsEvictedAndFailuresLeaveNothing) {
    CountingAllocator alloc;
    FreeLog::freed.clear();
    __vkHashTable *t = __vk_utils_hashCreate(&alloc.callbacks, 4, 1, 2, FreeLog::free);
    int o1, o2, o3;
    const uint32_t k1 = 1, k2 = 2, k3 = 3;
    __vk_utils_hashAddObj(&alloc.callbacks, t, &o1, &k1, 0);
    __vk_utils_hashAddObj(&alloc.callbacks, t, &o2, &k2, 0);
    // A lookup also refreshes an entry's age. Without this call k1 would be the oldest and o1
    // would be evicted below instead of o2.
    __vk_utils_hashFindObjByKey(t, &k1); // k1 now newer than k2
    __vk_utils_hashAddObj(&alloc.callbacks, t, &o3, &k3, 0);
    ASSERT_EQ(FreeLog::freed.size(), 1u);
    EXPECT_EQ(FreeLog::freed[0], &o2);
    // Key copy allocation fails: the entry is freed, the object is not.
    alloc.failAt = alloc.calls + 2;
    const uint32_t k4 = 4;
    EXPECT_EQ(__vk_utils_hashAddObj(&alloc.callbacks, t, &o3, &k4, 0), nullptr);
    // The bucket is full at this point, so an unchanged log also shows that a failed insert evicts
    // nobody.
    EXPECT_EQ(FreeLog::freed.size(), 1u);
    __vk_utils_hashDestory(&alloc.callbacks, t);
    EXPECT_EQ(alloc.live, 0);
    // Creation failures free what was made.
    for (int64_t n = 1; n <= 3; ++n) {
        // A fresh allocator for each round makes the first, second or third allocation of the
        // creation fail in turn. In each case the blocks already obtained must be returned.
        CountingAllocator a2;
        a2.failAt = n;
        EXPECT_EQ(__vk_utils_hashCreate(&a2.callbacks, 4, 256, 0xFFFFFFFF, nullptr), nullptr);
        EXPECT_EQ(a2.live, 0);
    }
}

TEST(ReverseMatch, FindsComplementedPatterns) {
    // Patterns are stored with each byte inverted: 'S', 0x53, becomes 0xAC. The matcher undoes
    // this before it searches the text.
    auto complement = [](const char *s) {
        std::string out;
        for (; *s; ++s)
            out.push_back(static_cast<char>(~static_cast<unsigned char>(*s)));
        return out;
    };
    kal_testctl_reset();
    // The pattern may start anywhere in the text, here after the two letters of "My".
    EXPECT_EQ(__vk_utils_reverseMatch("MyScenicBench2", complement("ScenicBench").c_str()), 1);
    EXPECT_EQ(__vk_utils_reverseMatch("Scenic", complement("ScenicBench").c_str()), 0);
    EXPECT_EQ(__vk_utils_reverseMatch("ScenicBench", "ScenicBench"), 0)
        << "plain text is not a pattern";
    // The 300-byte pattern is longer than the 255-byte text, so it can match just because its tail
    // is dropped.
    const std::string longPattern = complement(std::string(300, 'a').c_str());
    EXPECT_EQ(__vk_utils_reverseMatch(std::string(255, 'a').c_str(), longPattern.c_str()), 1)
        << "patterns are cut at 255 bytes";
}

} // namespace
