/* The MD5 calls against OpenSSL's MD5 over lengths around the block and
 * padding boundaries, fed whole and in uneven pieces. */
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <string.h>

#include <vector>

#include "kal_hash.h"

namespace {

// Compares the MD5 calls with OpenSSL's one-shot MD5 on repeatable pseudo-random bytes, then
// checks which arguments are refused. Each length is hashed once per piece size with a fresh
// context, going through Init, Update and Final in that order.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345u;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        // Takes higher bits, as the lowest bits of such a generator repeat after a few steps.
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

std::vector<uint8_t> reference(const std::vector<uint8_t> &v) {
    std::vector<uint8_t> d(16);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    MD5(v.data(), v.size(), d.data());
#pragma GCC diagnostic pop
    return d;
}

TEST(KalHash, MatchesOpenSslAcrossBlockBoundaries) {
    // Padding needs one marker byte and eight length bytes, so 55 is the longest input that fits
    // one block (55 + 1 + 8 = 64) and 56 spills into a second.
    for (size_t n : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4099}) {
        const std::vector<uint8_t> data = pattern(n);
        // A piece of n + 1 feeds everything in one Update.
        for (size_t piece : {size_t(1), size_t(7), size_t(64), n + 1}) {
            qxsHASH_MD5CTX ctx;
            ASSERT_EQ(qxsHASH_MD5Init(&ctx), qxSTATUS_OK);
            for (size_t at = 0; at < n; at += piece)
                ASSERT_EQ(
                    qxsHASH_MD5Update(&ctx, data.data() + at, n - at < piece ? n - at : piece),
                    qxSTATUS_OK);
            std::vector<uint8_t> d(16);
            ASSERT_EQ(qxsHASH_MD5Final(&ctx, d.data()), qxSTATUS_OK);
            EXPECT_EQ(d, reference(data)) << "length " << n << " piece " << piece;
        }
    }
}

TEST(KalHash, BadArgumentsAreRefused) {
    qxsHASH_MD5CTX ctx;
    uint8_t d[16];
    EXPECT_EQ(qxsHASH_MD5Init(nullptr), qxSTATUS_INVALID_ARGUMENT);
    ASSERT_EQ(qxsHASH_MD5Init(&ctx), qxSTATUS_OK);
    EXPECT_EQ(qxsHASH_MD5Update(&ctx, nullptr, 4), qxSTATUS_INVALID_ARGUMENT);
    // Null is accepted when there is nothing to read.
    EXPECT_EQ(qxsHASH_MD5Update(&ctx, nullptr, 0), qxSTATUS_OK);
    EXPECT_EQ(qxsHASH_MD5Final(&ctx, nullptr), qxSTATUS_INVALID_ARGUMENT);
    ctx.fill = 64; /* a corrupted context never writes past its block */
    EXPECT_EQ(qxsHASH_MD5Update(&ctx, d, 1), qxSTATUS_INVALID_ARGUMENT);
    EXPECT_EQ(qxsHASH_MD5Final(&ctx, d), qxSTATUS_INVALID_ARGUMENT);
}

} // namespace
