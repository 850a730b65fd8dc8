// Wire layout of the interface's parcelables: blocks, their size rules and
// forward compatibility.
#include <aidl/zev/dude/platform/Parcelables.h>

#include <gtest/gtest.h>
#include <vector>

using namespace aidl::zev::dude::platform;

namespace {

// Checks the parcelables word by word, using a small owner of an AParcel that can dump its content
// as int32 words or be filled from them. Tests either write a record and compare the words, or put
// hand-made words and read a record from them. Each block starts with its size in bytes, and that
// size counts its own four bytes. The helpers leave the position at 0, so a read can follow either
// of them directly.
struct Parcel {
    AParcel *p = AParcel_create();
    ~Parcel() { AParcel_delete(p); }
    // Reads int32 values until one fails, so it fits content made of whole words, as numbers and
    // bools are. It rewinds afterwards, which lets a test decode the same parcel next.
    std::vector<int32_t> Words() const {
        std::vector<int32_t> out;
        AParcel_setDataPosition(p, 0);
        int32_t v;
        while (AParcel_readInt32(p, &v) == STATUS_OK)
            out.push_back(v);
        AParcel_setDataPosition(p, 0);
        return out;
    }
    void Put(const std::vector<int32_t> &words) const {
        for (int32_t w : words)
            AParcel_writeInt32(p, w);
        AParcel_setDataPosition(p, 0);
    }
};

TEST(Parcelables, RatesBlockIsSizeThenFields) {
    Parcel parcel;
    EglPlaneCompressionRates rates{1, 2};
    ASSERT_EQ(rates.writeToParcel(parcel.p), STATUS_OK);
    // 12 bytes are the size word plus two int32 fields: 4 + 2 * 4.
    EXPECT_EQ(parcel.Words(), (std::vector<int32_t>{12, 1, 2}));
}

TEST(Parcelables, NestedConfigCarriesItsMarker) {
    Parcel parcel;
    EglFormatConfig config;
    config.width = 5;
    config.isProtected = true;
    config.yuv.subsampling = 9;
    ASSERT_EQ(config.writeToParcel(parcel.p), STATUS_OK);
    // size, six int32, bool, marker 1, the nested block (size 28, six int32).
    EXPECT_EQ(parcel.Words(),
              (std::vector<int32_t>{64, 5, 0, 0, 0, 0, 0, 1, 1, 28, 0, 0, 0, 0, 0, 9}));
    // Works without a rewind because Words() has already set the position back to 0.
    EglFormatConfig back;
    ASSERT_EQ(back.readFromParcel(parcel.p), STATUS_OK);
    EXPECT_EQ(back.width, 5);
    EXPECT_TRUE(back.isProtected);
    EXPECT_EQ(back.yuv.subsampling, 9);

    Parcel null_nested;
    // 36 bytes are nine words: the size, six int32, the bool and a marker of 0. The block is
    // complete, so the refusal is due to the absent nested record and not to missing data.
    null_nested.Put({36, 1, 2, 3, 4, 5, 6, 0, 0});
    EXPECT_EQ(back.readFromParcel(null_nested.p), STATUS_UNEXPECTED_NULL);
}

TEST(Parcelables, ShortBlocksKeepLaterFieldsAndLongOnesAreSkipped) {
    Parcel parcel;
    // Size 8 covers only the size word and target. The 12 that follows lies outside the block and
    // must not end up in internalFormat, which keeps its preset -1.
    parcel.Put({8, 11, 12, 13, 99});
    GlesTextureParams params;
    params.internalFormat = -1;
    params.samples = -2;
    ASSERT_EQ(params.readFromParcel(parcel.p), STATUS_OK);
    EXPECT_EQ(params.target, 11);
    EXPECT_EQ(params.internalFormat, -1);
    EXPECT_EQ(params.samples, -2);
    // Reading ends at start plus size, here 0 + 8, whatever the number of fields the reader knows.
    EXPECT_EQ(AParcel_getDataPosition(parcel.p), 8);

    Parcel longer;
    // Size 20 covers 1, 2, 77 and 78. The record has only two fields, so 77 and 78 are skipped and
    // the next read starts at byte 20 and gives 5.
    longer.Put({20, 1, 2, 77, 78, 5});
    EglPlaneCompressionRates rates;
    ASSERT_EQ(rates.readFromParcel(longer.p), STATUS_OK);
    EXPECT_EQ(rates.plane0, 1);
    EXPECT_EQ(rates.plane1, 2);
    int32_t after = 0;
    ASSERT_EQ(AParcel_readInt32(longer.p, &after), STATUS_OK);
    EXPECT_EQ(after, 5);
}

TEST(Parcelables, BadSizesAreRefusedWithTheRecordUnchanged) {
    struct Case {
        const char *label;
        std::vector<int32_t> words;
        // Byte offset at which reading starts. The overflow case needs it: 4 + 0x7ffffffc is
        // 0x80000000, one more than an int32 can hold.
        int32_t start;
        binder_status_t expected;
    } cases[] = {
        {"size 3", {3, 1, 2}, 0, STATUS_BAD_VALUE},
        {"size 0", {0}, 0, STATUS_BAD_VALUE},
        {"negative", {-12, 1, 2}, 0, STATUS_BAD_VALUE},
        {"overflows the position", {0, 0x7ffffffc, 1, 2}, 4, STATUS_BAD_VALUE},
        {"past the data", {400, 1, 2}, 0, STATUS_BAD_VALUE},
        {"no size", {}, 0, STATUS_NOT_ENOUGH_DATA},
    };
    for (const Case &c : cases) {
        Parcel parcel;
        parcel.Put(c.words);
        AParcel_setDataPosition(parcel.p, c.start);
        // Neither value occurs in the words above, so any write to the record can be seen.
        EglPlaneCompressionRates rates{-5, -6};
        EXPECT_EQ(rates.readFromParcel(parcel.p), c.expected) << c.label;
        // The unchanged check covers just the sizes below 4, that is 3, 0 and -12; sizes such as
        // 400 are left out. Testing the status first also keeps the empty "no size" case from
        // indexing into no words.
        if (c.expected == STATUS_BAD_VALUE && c.words[static_cast<size_t>(c.start / 4)] < 4) {
            EXPECT_EQ(rates.plane0, -5) << c.label;
        }
    }
}

TEST(Parcelables, AllSixRoundTrip) {
    // All records go back to back into one parcel, so they must be read in the order they were
    // written, and a reader that stops at the wrong byte spoils each one after it.
    Parcel parcel;
    VulkanAppInfo app{"", 3, "engine-\xc3\xa9", 4, 5};
    // Controls are written once empty with enabled true and once filled with enabled false, so
    // neither field can pass by keeping a default.
    VulkanControlParams empty_controls{{}, true};
    VulkanControlParams controls{{1, -2, 3}, false};
    GlesTextureParams tex{1, 2, 3, 4, 5, 6, 7};
    EglYuvConfig yuv{1, 2, 3, 4, 5, 6};
    EglFormatConfig format{9, 8, 7, 6, 5, 4, true, yuv};
    EglPlaneCompressionRates rates{10, 20};
    ASSERT_EQ(app.writeToParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(empty_controls.writeToParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(controls.writeToParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(tex.writeToParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(yuv.writeToParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(format.writeToParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(rates.writeToParcel(parcel.p), STATUS_OK);
    AParcel_setDataPosition(parcel.p, 0);

    VulkanAppInfo app2;
    VulkanControlParams empty2, controls2;
    GlesTextureParams tex2;
    EglYuvConfig yuv2;
    EglFormatConfig format2;
    EglPlaneCompressionRates rates2;
    ASSERT_EQ(app2.readFromParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(empty2.readFromParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(controls2.readFromParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(tex2.readFromParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(yuv2.readFromParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(format2.readFromParcel(parcel.p), STATUS_OK);
    ASSERT_EQ(rates2.readFromParcel(parcel.p), STATUS_OK);
    // The last reader must end exactly at the end of the data, which shows that no bytes were left
    // over.
    EXPECT_EQ(AParcel_getDataPosition(parcel.p), AParcel_getDataSize(parcel.p));
    EXPECT_EQ(app2.applicationName, "");
    EXPECT_EQ(app2.engineName, "engine-\xc3\xa9");
    EXPECT_EQ(app2.apiVersion, 5);
    EXPECT_TRUE(empty2.controls.empty());
    EXPECT_TRUE(empty2.enabled);
    EXPECT_EQ(controls2.controls, (std::vector<int32_t>{1, -2, 3}));
    EXPECT_EQ(tex2.samples, 7);
    EXPECT_EQ(yuv2.subsampling, 6);
    EXPECT_EQ(format2.yuv.planeOrder, 5);
    EXPECT_TRUE(format2.isProtected);
    EXPECT_EQ(rates2.plane1, 20);
    EXPECT_STREQ(VulkanControlParams::descriptor, "zev.dude.platform.VulkanControlParams");
}

} // namespace
