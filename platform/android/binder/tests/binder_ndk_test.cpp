// The binder NDK stand-in: parcel encodings and their bounds, statuses,
// reference counts and local transactions.
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_testctl.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Parcel {
    AParcel *p = AParcel_create();
    ~Parcel() { AParcel_delete(p); }
    // Reads the whole parcel as words from the start, whatever the position was, and leaves it
    // rewound. Tests rely on this to read values straight after calling it.
    std::vector<int32_t> Words() const {
        std::vector<int32_t> out;
        AParcel_setDataPosition(p, 0);
        int32_t v;
        while (AParcel_readInt32(p, &v) == STATUS_OK)
            out.push_back(v);
        AParcel_setDataPosition(p, 0);
        return out;
    }
    void Rewind() const { AParcel_setDataPosition(p, 0); }
};

struct Text {
    std::string value;
    bool null = false;
};

// Accepts a null string by setting a flag instead of returning a buffer. Otherwise value holds the
// NUL as well, so "abc" is stored with size 4.
bool TextAllocator(void *data, int32_t length, char **buffer) {
    auto *t = static_cast<Text *>(data);
    if (length < 0) {
        t->null = true;
        return true;
    }
    t->value.assign(static_cast<size_t>(length), '\0');
    *buffer = t->value.data();
    return true;
}

bool ArrayAllocator(void *data, int32_t length, int32_t **buffer) {
    auto *v = static_cast<std::vector<int32_t> *>(data);
    // Refusing a negative length makes AParcel_readInt32Array report a null array as
    // STATUS_UNEXPECTED_NULL.
    if (length < 0)
        return false;
    v->assign(static_cast<size_t>(length), 0);
    *buffer = v->data();
    return true;
}

TEST(Parcel, StringsRoundTripAsUtf16) {
    // The cases cover an empty string and UTF-8 sequences of one to four bytes; the last also
    // needs a surrogate pair, followed by a plain unit.
    const std::string cases[] = {
        "", "a", "abc", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80x"};
    for (const std::string &s : cases) {
        Parcel parcel;
        ASSERT_EQ(AParcel_writeString(parcel.p, s.c_str(), static_cast<int32_t>(s.size())),
                  STATUS_OK);
        EXPECT_EQ(AParcel_getDataSize(parcel.p) % 4, 0);
        parcel.Rewind();
        Text t;
        ASSERT_EQ(AParcel_readString(parcel.p, &t, TextAllocator), STATUS_OK) << s;
        // Going through c_str() cuts off the NUL that the allocator's buffer includes; comparing
        // value directly would fail on its size.
        EXPECT_EQ(std::string(t.value.c_str()), s);
        // The reader has to step over the terminator and padding too, or a value that follows the
        // string would be read from the wrong place.
        EXPECT_EQ(AParcel_getDataPosition(parcel.p), AParcel_getDataSize(parcel.p));
    }
    Parcel abc;
    AParcel_writeString(abc.p, "abc", 3);
    // 3 units, then 'a' 'b' / 'c' NUL in UTF-16 little-endian.
    EXPECT_EQ(abc.Words(), (std::vector<int32_t>{3, 0x00620061, 0x00000063}));
}

TEST(Parcel, NullStringIsMinusOne) {
    Parcel parcel;
    ASSERT_EQ(AParcel_writeString(parcel.p, nullptr, -1), STATUS_OK);
    EXPECT_EQ(parcel.Words(), std::vector<int32_t>{-1});
    Text t;
    ASSERT_EQ(AParcel_readString(parcel.p, &t, TextAllocator), STATUS_OK);
    EXPECT_TRUE(t.null);
}

TEST(Parcel, MalformedTextIsRefused) {
    Parcel parcel;
    // 0xc3 announces a two-byte sequence, but 0x28 lacks the 10xxxxxx form of a continuation byte.
    const char bad[] = "\xc3\x28";
    EXPECT_EQ(AParcel_writeString(parcel.p, bad, 2), STATUS_BAD_VALUE);
    Parcel lone;
    // Built from raw words because AParcel_writeString could not produce it. Count 1 needs (1 + 1)
    // * 2 = 4 bytes, exactly the second word, so the length check passes and the refusal comes
    // from the conversion.
    AParcel_writeInt32(lone.p, 1);
    AParcel_writeInt32(lone.p, 0xd800); // a lone high surrogate, then the terminator
    lone.Rewind();
    Text t;
    EXPECT_EQ(AParcel_readString(lone.p, &t, TextAllocator), STATUS_BAD_VALUE);
}

TEST(Parcel, LengthsAreBoundedByTheBytesLeft) {
    struct Case {
        const char *label;
        std::vector<int32_t> words;
        bool array;
        binder_status_t expected;
    } cases[] = {
        {"string huge", {0x7fffffff}, false, STATUS_NOT_ENOUGH_DATA},
        {"string past end", {4, 0x00620061}, false, STATUS_NOT_ENOUGH_DATA},
        {"string negative", {-5}, false, STATUS_BAD_VALUE},
        {"array huge", {0x40000000}, true, STATUS_NOT_ENOUGH_DATA},
        {"array past end", {3, 1, 2}, true, STATUS_NOT_ENOUGH_DATA},
        {"array negative", {-7}, true, STATUS_BAD_VALUE},
        {"empty", {}, true, STATUS_NOT_ENOUGH_DATA},
    };
    // Each case writes a count that its data cannot satisfy. Four units need 10 bytes, padded to
    // 12, and find 4; three array elements need 12 and find 8. Counts below -1 are bad values,
    // while an empty parcel already fails at reading the count.
    for (const Case &c : cases) {
        Parcel parcel;
        for (int32_t w : c.words)
            AParcel_writeInt32(parcel.p, w);
        parcel.Rewind();
        if (c.array) {
            std::vector<int32_t> v;
            EXPECT_EQ(AParcel_readInt32Array(parcel.p, &v, ArrayAllocator), c.expected) << c.label;
        } else {
            Text t;
            EXPECT_EQ(AParcel_readString(parcel.p, &t, TextAllocator), c.expected) << c.label;
        }
    }
}

TEST(Parcel, ArraysBoolsAndPositions) {
    Parcel parcel;
    const int32_t values[] = {7, -8, 9};
    ASSERT_EQ(AParcel_writeInt32Array(parcel.p, values, 3), STATUS_OK);
    ASSERT_EQ(AParcel_writeBool(parcel.p, true), STATUS_OK);
    EXPECT_EQ(parcel.Words(), (std::vector<int32_t>{3, 7, -8, 9, 1}));
    std::vector<int32_t> v;
    ASSERT_EQ(AParcel_readInt32Array(parcel.p, &v, ArrayAllocator), STATUS_OK);
    EXPECT_EQ(v, (std::vector<int32_t>{7, -8, 9}));
    bool b = false;
    ASSERT_EQ(AParcel_readBool(parcel.p, &b), STATUS_OK);
    EXPECT_TRUE(b);
    // The array and the bool used up all five words, so the position is at the end.
    EXPECT_EQ(AParcel_readBool(parcel.p, &b), STATUS_NOT_ENOUGH_DATA);
    // The parcel holds 20 bytes: 20 would still be accepted as the end, 21 is the first position
    // refused.
    EXPECT_EQ(AParcel_setDataPosition(parcel.p, 21), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_setDataPosition(parcel.p, -1), STATUS_BAD_VALUE);
}

TEST(Status, HeadersRoundTrip) {
    // One status for each header shape: exception only, a trailing status code, a trailing
    // service-specific code, and a message without a trailing code.
    AStatus *statuses[] = {AStatus_newOk(), AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION),
                           AStatus_fromServiceSpecificError(42),
                           AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "no")};
    for (AStatus *s : statuses) {
        Parcel parcel;
        ASSERT_EQ(AParcel_writeStatusHeader(parcel.p, s), STATUS_OK);
        parcel.Rewind();
        AStatus *back = nullptr;
        ASSERT_EQ(AParcel_readStatusHeader(parcel.p, &back), STATUS_OK);
        EXPECT_EQ(AStatus_getExceptionCode(back), AStatus_getExceptionCode(s));
        EXPECT_EQ(AStatus_getStatus(back), AStatus_getStatus(s));
        EXPECT_EQ(AStatus_getServiceSpecificError(back), AStatus_getServiceSpecificError(s));
        EXPECT_STREQ(AStatus_getMessage(back), AStatus_getMessage(s));
        AStatus_delete(back);
        AStatus_delete(s);
    }
}

// Serves as the user data of a test binder. The destroy callback writes to it, so it must outlive
// the binder's last strong reference.
struct Counter {
    int created = 0, destroyed = 0, calls = 0;
};

// The static makes the class once and shares it between tests, which keeps per-test state in the
// Counter instead. The create callback returns its argument, so the pointer given to AIBinder_new
// comes back from AIBinder_getUserData.
AIBinder_Class *TestClass() {
    static AIBinder_Class *clazz = AIBinder_Class_define(
        "test.Echo",
        [](void *args) {
            ++static_cast<Counter *>(args)->created;
            return args;
        },
        [](void *data) { ++static_cast<Counter *>(data)->destroyed; },
        [](AIBinder *b, transaction_code_t code, const AParcel *in, AParcel *out) {
            ++static_cast<Counter *>(AIBinder_getUserData(b))->calls;
            int32_t v = 0;
            binder_status_t s = AParcel_readInt32(in, &v);
            if (s != STATUS_OK)
                return s;
            // Adding the code to the argument lets a test see that both reached the handler: 40
            // sent with code 2 returns 42.
            return AParcel_writeInt32(out, v + static_cast<int32_t>(code));
        });
    return clazz;
}

TEST(Binder, LocalTransactionsCheckTheToken) {
    Counter counter;
    AIBinder *binder = AIBinder_new(TestClass(), &counter);
    EXPECT_EQ(counter.created, 1);
    // The request comes from AIBinder_prepareTransaction, not AParcel_create, so that it passes
    // the token check. The transaction takes the parcel over and sets the pointer to null, hence
    // no delete for it here.
    AParcel *in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(binder, &in), STATUS_OK);
    AParcel_writeInt32(in, 40);
    AParcel *out = nullptr;
    ASSERT_EQ(AIBinder_transact(binder, 2, &in, &out, 0), STATUS_OK);
    EXPECT_EQ(in, nullptr);
    int32_t v = 0;
    ASSERT_EQ(AParcel_readInt32(out, &v), STATUS_OK);
    EXPECT_EQ(v, 42);
    AParcel_delete(out);

    // A request without the interface token never reaches the handler.
    AParcel *forged = AParcel_create();
    AParcel_writeString(forged, "other.Interface", 15);
    AParcel_writeInt32(forged, 1);
    EXPECT_EQ(AIBinder_transact(binder, 2, &forged, &out, 0), STATUS_BAD_TYPE);
    AParcel_delete(out);
    // Still 1 from the first transaction: the token was refused before the handler could count a
    // call.
    EXPECT_EQ(counter.calls, 1);

    char *log = binder_testctl_transaction_log();
    EXPECT_NE(std::string(log).find("send code=2 flags=0x0"), std::string::npos);
    std::free(log);
    // This is the only strong reference, so the destroy callback has run by the time the call
    // returns.
    AIBinder_decStrong(binder);
    EXPECT_EQ(counter.destroyed, 1);
}

TEST(Binder, WeakReferencesDoNotKeepTheObject) {
    Counter counter;
    AIBinder *binder = AIBinder_new(TestClass(), &counter);
    AIBinder_Weak *weak = AIBinder_Weak_new(binder);
    AIBinder *again = AIBinder_Weak_promote(weak);
    ASSERT_EQ(again, binder);
    // One reference from AIBinder_new and one from the promotion; the weak reference is not
    // counted.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 2);
    AIBinder_decStrong(again);
    AIBinder_decStrong(binder);
    EXPECT_EQ(counter.destroyed, 1);
    // The record is still there for the weak reference to ask, but with no strong reference left
    // it cannot bring the object back.
    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    AIBinder_Weak_delete(weak);
    // Holds only if no other binder is alive at this point, so a binder leaked by an earlier test
    // in the same process would show up here.
    EXPECT_EQ(binder_testctl_live_binders(), 0u);
}

TEST(Binder, StrongBindersInParcelsHoldAReference) {
    Counter counter;
    AIBinder *binder = AIBinder_new(TestClass(), &counter);
    {
        Parcel parcel;
        // The two writes give the words 1, 0 for the binder at index 0 and a single 0 for null.
        ASSERT_EQ(AParcel_writeStrongBinder(parcel.p, binder), STATUS_OK);
        ASSERT_EQ(AParcel_writeStrongBinder(parcel.p, nullptr), STATUS_OK);
        parcel.Rewind();
        AIBinder *read = nullptr;
        ASSERT_EQ(AParcel_readStrongBinder(parcel.p, &read), STATUS_OK);
        EXPECT_EQ(read, binder);
        // The count goes from 1 at creation to 2 with the write and 3 with the read; this drops it
        // to 2, and the release below leaves only the parcel's.
        AIBinder_decStrong(read);
        ASSERT_EQ(AParcel_readStrongBinder(parcel.p, &read), STATUS_OK);
        EXPECT_EQ(read, nullptr);
        AIBinder_decStrong(binder); // the parcel still holds one
        EXPECT_EQ(counter.destroyed, 0);
    }
    // Leaving the block deleted the parcel and with it the last reference.
    EXPECT_EQ(counter.destroyed, 1);
}

} // namespace
