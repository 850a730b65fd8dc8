// Dataspace queries through the graphics mapper stand-ins: the SoC's
// stable mapper first, the HIDL mapper 4.0 when it does not load.
#include "module_fixture.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <android/hardware/graphics/mapper/4.0/IMapper.h>
#include <android/hardware/graphics/mapper/IMapper.h>
#include <gralloctypes/Gralloc4.h>
#include <tlm_mapper_testctl.h>
#include <tlm_vndksupport_testctl.h>

namespace {

using GetDataspaceFn = int (*)(buffer_handle_t, int32_t *);
using SplitFn = void (*)(buffer_handle_t, int32_t *, int32_t *);
using GetMapperFn = AIMapper *(*)();
using GetHidlMapperFn = android::sp<android::hardware::graphics::mapper::V4_0::IMapper> (*)();

// Builds the metadata with the gralloc4 encoder, so the tests feed the module the same bytes a
// real mapper would return.
std::vector<uint8_t> Encoded(int32_t ds) {
    android::hardware::hidl_vec<uint8_t> v;
    android::gralloc4::encodeDataspace(
        static_cast<android::hardware::graphics::common::V1_2::Dataspace>(ds), &v);
    return std::vector<uint8_t>(v.begin(), v.end());
}

class DataspaceTest : public ModuleTest {
  protected:
    void SetUp() override {
        // The base SetUp has to run first, since module_ is read below.
        ModuleTest::SetUp();
        tlm_kora_mapper_reset();
        void *dso = module_->common.dso;
        get_ = reinterpret_cast<GetDataspaceFn>(dlsym(dso, "get_dataspace"));
        split_ = reinterpret_cast<SplitFn>(dlsym(dso, "gralloc_get_buffer_dataspace"));
        // The C++ functions have to be looked up under their mangled names; this one is
        // GetMapper() and the next GetHidlMapper().
        get_mapper_ = reinterpret_cast<GetMapperFn>(dlsym(dso, "_Z9GetMapperv"));
        get_hidl_ = reinterpret_cast<GetHidlMapperFn>(dlsym(dso, "_Z13GetHidlMapperv"));
        ASSERT_NE(nullptr, get_);
        ASSERT_NE(nullptr, split_);
        ASSERT_NE(nullptr, get_mapper_);
        ASSERT_NE(nullptr, get_hidl_);
        handle_ = native_handle_create(0, 1); // the mappers accept any handle
    }
    void TearDown() override {
        // Deleting is enough here, because the handle was created with no fds to close.
        native_handle_delete(handle_);
        ModuleTest::TearDown();
    }

    GetDataspaceFn get_ = nullptr;
    SplitFn split_ = nullptr;
    GetMapperFn get_mapper_ = nullptr;
    GetHidlMapperFn get_hidl_ = nullptr;
    native_handle_t *handle_ = nullptr;
};

TEST_F(DataspaceTest, StandardAndRangeFromTheStableMapper) {
    // The standard is the value masked with 0x3F0000, or the whole value when that gives zero; the
    // range is masked with 0x38000000, or 0x10000000 when that gives zero. So 0x08810000 splits
    // into 0x10000 and 0x08000000, while 0x102 has neither part and gives 0x102 and 0x10000000.
    struct {
        int32_t ds, standard, range;
    } cases[] = {
        {0x08810000, 0x10000, 0x08000000},
        {0x102, 0x102, 0x10000000},
        {0x10C60000, 0x60000, 0x10000000},
        {0x18000000, 0x18000000, 0x18000000},
        {0, 0, 0x10000000},
    };
    ASSERT_NE(nullptr, get_mapper_());
    for (const auto &c : cases) {
        tlm_kora_mapper_set_dataspace(c.ds);
        int calls = tlm_kora_mapper_calls();
        int32_t standard = -1, range = -1;
        split_(handle_, &standard, &range);
        EXPECT_EQ(c.standard, standard) << std::hex << c.ds;
        EXPECT_EQ(c.range, range) << std::hex << c.ds;
        EXPECT_EQ(calls + 2, tlm_kora_mapper_calls()) << "size query, then the read";
        // The read is made with the 128-byte buffer, although the encoding of a dataspace takes
        // just 73 bytes.
        EXPECT_EQ(128u, tlm_kora_mapper_last_size());
    }
    // As long as the stable mapper loads, the HIDL service is not even looked up.
    EXPECT_EQ(0, tlm_hidl_mapper_get_service_calls());
}

TEST_F(DataspaceTest, LargeMetadataGrowsTheBuffer) {
    std::vector<uint8_t> blob = Encoded(0x08810000);
    // 73 encoded bytes and 100 more make 173, past the 128-byte buffer, so the read must come with
    // a buffer of the size that the first call returned.
    blob.resize(blob.size() + 100, 0xAB); // trailing bytes after the value
    tlm_kora_mapper_set_blob(blob.data(), blob.size());
    int32_t ds = 0;
    EXPECT_EQ(0, get_(handle_, &ds));
    EXPECT_EQ(0x08810000, ds);
    EXPECT_EQ(blob.size(), tlm_kora_mapper_last_size());
}

TEST_F(DataspaceTest, StableMapperFailuresLeaveTheOutputsUntouched) {
    // Call 1 is the size query and call 2 the read. An unsupported type (-7) is an ordinary answer
    // and logs nothing; the other failures warn. In the last case the read claims 200 bytes for a
    // 128-byte buffer, which must not be decoded.
    struct {
        const char *name;
        int nth;        // call whose result is replaced (0: none)
        int32_t result; // the replacement
        const char *warning;
    } cases[] = {
        {"unsupported", 1, -7, nullptr},
        {"bad buffer", 1, -2, "Unexpected error 2 from valid getStandardMetadata call"},
        {"second call fails", 2, -5,
         "getStandardMetadata failed, received -5 with buffer size 128"},
        {"second call grows", 2, 200,
         "getStandardMetadata failed, received 200 with buffer size 128"},
    };
    for (const auto &c : cases) {
        tlm_log_reset();
        tlm_kora_mapper_set_dataspace(0x08810000);
        tlm_kora_mapper_set_result(c.nth, c.result);
        // Start values that no dataspace here would produce, so a write on a failure path shows.
        int32_t standard = 77, range = 88;
        split_(handle_, &standard, &range);
        EXPECT_EQ(77, standard) << c.name;
        EXPECT_EQ(88, range) << c.name;
        if (c.warning != nullptr) {
            int i = tlm_log_find(c.warning);
            ASSERT_GE(i, 0) << c.name;
            int prio = 0;
            // Priority 5 is ANDROID_LOG_WARN.
            tlm_log_get(static_cast<size_t>(i), &prio, nullptr, nullptr);
            EXPECT_EQ(5, prio) << c.name << ": a warning";
        } else {
            EXPECT_EQ(-1, tlm_log_find("getStandardMetadata")) << c.name;
        }
        // Takes the replacement back, so that it does not reach the next case.
        tlm_kora_mapper_set_result(0, 0);
    }
}

TEST_F(DataspaceTest, MalformedEncodingsAreRefused) {
    // The 73 bytes are the name length in 0 to 7, the 53 letters of the name in 8 to 60, the type
    // in 61 to 68 and the value in 69 to 72. The cases below each break one of these parts or cut
    // the blob inside it.
    const std::vector<uint8_t> good = Encoded(0x102);
    struct {
        const char *name;
        std::vector<uint8_t> blob;
    } cases[] = {
        {"empty", {}},
        {"short length", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
        {"name length 52",
         [&] {
             auto b = good;
             b[0] = 52;
             return b;
         }()},
        {"name length huge",
         [&] {
             // Byte 7 is the top byte of the length, which becomes 2^63 + 53. Adding an offset to
             // such a length before comparing it could overflow.
             auto b = good;
             b[7] = 0x80;
             return b;
         }()},
        {"other name",
         [&] {
             // Turns one bit in the eleventh letter of the name; the length still fits, so the
             // letters themselves must be compared.
             auto b = good;
             b[8 + 10] ^= 1;
             return b;
         }()},
        {"type 16",
         [&] {
             // Byte 61 is the low byte of the type, which is 17 for a dataspace.
             auto b = good;
             b[8 + 53] = 16;
             return b;
         }()},
        {"value cut to 3 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"name cut", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
    };
    for (const auto &c : cases) {
        tlm_kora_mapper_set_blob(c.blob.data(), c.blob.size());
        int32_t ds = 1234;
        EXPECT_EQ(-22, get_(handle_, &ds)) << c.name;
        EXPECT_EQ(1234, ds) << c.name;
    }
    // A good blob after the refused ones decodes, so no failure sticks in the module.
    tlm_kora_mapper_set_blob(good.data(), good.size());
    int32_t ds = 0;
    EXPECT_EQ(0, get_(handle_, &ds));
    EXPECT_EQ(0x102, ds);
}

// The standard metadata encoding of a dataspace, written out from its
// layout rather than from the encoder: u64 name length, the type family
// name, u64 type 17, then the i32 value; all little-endian. Trailing bytes
// after the value are allowed.
bool ReferenceDecode(const std::vector<uint8_t> &b, int32_t *out) {
    static const char kName[] = "android.hardware.graphics.common.StandardMetadataType";
    std::vector<uint8_t> prefix;
    auto put_u64 = [&](uint64_t v) {
        for (int i = 0; i < 8; i++)
            prefix.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // sizeof counts the terminating zero, which is not part of the encoding; 53 is written.
    put_u64(sizeof(kName) - 1);
    prefix.insert(prefix.end(), kName, kName + sizeof(kName) - 1);
    put_u64(17);
    // The size is checked first, because std::equal reads as many bytes from b as the prefix
    // holds: 69, with 4 more for the value.
    if (b.size() < prefix.size() + 4 || !std::equal(prefix.begin(), prefix.end(), b.begin()))
        return false;
    // Assembled unsigned, so that a top byte of 0x80 or more is not shifted into a sign bit.
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= static_cast<uint32_t>(b[prefix.size() + static_cast<size_t>(i)]) << (8 * i);
    *out = static_cast<int32_t>(v);
    return true;
}

// Seeded random metadata through the module's dataspace entries (stable
// mapper path, inline and heap-sized buffers): every blob gives the
// reference's answer, and a refused one leaves the outputs untouched.
TEST_F(DataspaceTest, MutatedMetadataThroughTheModule) {
    const std::vector<uint8_t> good = Encoded(0x08810000);
    // The fixed seed gives the same blobs in each run, so the index in a failure message is enough
    // to find a blob again.
    std::mt19937 rng(20261214);
    int accepted = 0, refused = 0;
    for (int i = 0; i < 3000; i++) {
        std::vector<uint8_t> blob = good;
        switch (rng() % 4) {
        case 0: // cut anywhere
            // Lengths run from 0 to 73; just the full 73 leaves the blob whole.
            blob.resize(rng() % (good.size() + 1));
            break;
        case 1: // grow past the 128-byte inline buffer
            // Adds 0 to 299 bytes. From 56 on the total passes 128 and the module needs a larger
            // buffer; below that the inline one still serves.
            blob.resize(good.size() + rng() % 300, static_cast<uint8_t>(rng()));
            break;
        default:
            break;
        }
        const int flips = static_cast<int>(rng() % 3);
        // Empty blobs are left out because the index is taken modulo the size. A change in the
        // value or in the trailing bytes still leaves a blob that decodes.
        for (int f = 0; f < flips && !blob.empty(); f++)
            blob[rng() % blob.size()] = static_cast<uint8_t>(rng());
        tlm_kora_mapper_set_blob(blob.data(), blob.size());

        int32_t want = 0;
        const bool ok = ReferenceDecode(blob, &want);
        int32_t ds = 0x5A5A5A5A;
        ASSERT_EQ(ok ? 0 : -22, get_(handle_, &ds)) << "blob " << i << " of " << blob.size();
        ASSERT_EQ(ok ? want : 0x5A5A5A5A, ds) << "blob " << i;
        int32_t standard = 77, range = 88;
        split_(handle_, &standard, &range);
        if (ok) {
            // The same split as in the table of StandardAndRangeFromTheStableMapper, applied here
            // to arbitrary values.
            ASSERT_EQ((want & 0x3F0000) != 0 ? (want & 0x3F0000) : want, standard);
            ASSERT_EQ((want & 0x38000000) != 0 ? (want & 0x38000000) : 0x10000000, range);
        } else {
            ASSERT_EQ(77, standard);
            ASSERT_EQ(88, range);
        }
        (ok ? accepted : refused)++;
    }
    // Guards the loop itself: if the mutations broke nearly everything or nearly nothing, the
    // comparisons above would pass without testing much.
    EXPECT_GT(accepted, 100) << "too few blobs reached a decoded value";
    EXPECT_GT(refused, 100) << "too few blobs were malformed";
}

TEST_F(DataspaceTest, NullOutputsAreRefusedBeforeAnyRead) {
    tlm_kora_mapper_set_dataspace(0x102);
    int32_t v = 5;
    split_(handle_, nullptr, &v);
    EXPECT_GE(tlm_log_find("Fail to get_buffer_dataspace. Invalid standard."), 0);
    split_(handle_, &v, nullptr);
    EXPECT_GE(tlm_log_find("Fail to get_buffer_dataspace. Invalid range."), 0);
    // One valid output is not enough: v keeps its 5 through both calls, so nothing is written when
    // the other pointer is null.
    EXPECT_EQ(5, v);
    EXPECT_EQ(0, tlm_kora_mapper_calls());
    EXPECT_EQ(-22, get_(handle_, nullptr));
}

TEST_F(DataspaceTest, RefusedStableMapperFallsBackToHidl) {
    // The load error has to be set before the first query, so that the module meets the refusal
    // when it tries to load the stable mapper.
    tlm_kora_mapper_set_load_error(5);
    tlm_hidl_mapper_set_dataspace(0x08810000);
    EXPECT_EQ(nullptr, get_mapper_());
    EXPECT_GE(tlm_log_find("AIMapper_loadIMapper failed 5"), 0);
    int32_t standard = 0, range = 0;
    split_(handle_, &standard, &range);
    EXPECT_EQ(0x10000, standard);
    EXPECT_EQ(0x08000000, range);
    split_(handle_, &standard, &range);
    EXPECT_EQ(1, tlm_hidl_mapper_get_service_calls()) << "service looked up once per process";
    EXPECT_EQ(0, tlm_kora_mapper_calls());

    // Each call hands out a new strong reference to the kept service.
    auto a = get_hidl_();
    auto b = get_hidl_();
    ASSERT_TRUE(a != nullptr);
    EXPECT_TRUE(a == b);
    // One reference is kept by the module; a and b hold the other two.
    EXPECT_EQ(3, a.use_count());
}

TEST_F(DataspaceTest, HidlFailures) {
    // A stable mapper that fails to load leads these queries to the HIDL path.
    tlm_kora_mapper_set_load_error(1);
    tlm_hidl_mapper_set_dataspace(0x102);
    int32_t ds = 9;
    EXPECT_EQ(-22, get_(nullptr, &ds));
    EXPECT_GE(tlm_log_find("Fail to get_metadata. Invalid handle."), 0);
    EXPECT_GE(tlm_log_find("Fail to get_buffer_dataspace. Failed to get metadata."), 0);
    tlm_log_reset();
    tlm_hidl_mapper_set_error(2);
    EXPECT_EQ(-22, get_(handle_, &ds));
    EXPECT_GE(tlm_log_find("Fail to get_buffer_dataspace. Failed to get metadata."), 0);
    tlm_hidl_mapper_set_error(0);
    // Three bytes cannot even hold the eight-byte name length, so the call succeeds but the
    // decoding fails.
    const uint8_t junk[] = {1, 2, 3};
    tlm_hidl_mapper_set_blob(junk, sizeof(junk));
    EXPECT_EQ(-22, get_(handle_, &ds));
    // Still the start value after a null handle, a service error and a malformed blob.
    EXPECT_EQ(9, ds);
    tlm_hidl_mapper_set_dataspace(0x102);
    EXPECT_EQ(0, get_(handle_, &ds));
    EXPECT_EQ(0x102, ds);
}

TEST_F(DataspaceTest, NoMapperAtAll) {
    // With no folder to load mapper.kora.so from and no HIDL service, both ways fail, and the
    // outputs must keep their start values.
    tlm_vndksupport_set_dir("/nonexistent-sphal");
    tlm_hidl_mapper_set_available(0);
    int32_t standard = 3, range = 4;
    split_(handle_, &standard, &range);
    EXPECT_EQ(3, standard);
    EXPECT_EQ(4, range);
    EXPECT_GE(tlm_log_find("Failed to load mapper.kora.so"), 0);
    EXPECT_GE(tlm_log_find("Not find any AIDL/HIDL version mapper."), 0);
    EXPECT_EQ(nullptr, get_mapper_());
    EXPECT_TRUE(get_hidl_() == nullptr);
}

} // namespace
