/* MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of sixteen
 * steps, little-endian words, the length in bits appended last. */
#include "kal_hash.h"

#include <string.h>

namespace {

/* Per-step left rotations, four per round. */
const uint32_t kShift[4][4] = {
    {7, 12, 17, 22},
    {5, 9, 14, 20},
    {4, 11, 16, 23},
    {6, 10, 15, 21},
};

/* K[i] = floor(|sin(i + 1)| * 2^32). */
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

uint32_t rotl(uint32_t v, uint32_t s) {
    return (v << s) | (v >> (32u - s));
}

void transform(uint32_t state[4], const uint8_t *block) {
    uint32_t m[16];
    for (uint32_t i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f, g;
        const uint32_t round = i / 16;
        if (round == 0) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (round == 1) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (round == 2) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

extern "C" qxeSTATUS qxsHASH_MD5Init(qxsHASH_MD5CTX *ctx) {
    if (ctx == nullptr)
        return qxSTATUS_INVALID_ARGUMENT;
    memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    return qxSTATUS_OK;
}

extern "C" qxeSTATUS qxsHASH_MD5Update(qxsHASH_MD5CTX *ctx, const void *data, size_t size) {
    if (ctx == nullptr || (data == nullptr && size != 0) || ctx->fill >= 64)
        return qxSTATUS_INVALID_ARGUMENT;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    ctx->length += size;
    while (size != 0) {
        const size_t take = size < 64u - ctx->fill ? size : 64u - ctx->fill;
        memcpy(ctx->block + ctx->fill, p, take);
        ctx->fill += static_cast<uint32_t>(take);
        p += take;
        size -= take;
        if (ctx->fill == 64) {
            transform(ctx->state, ctx->block);
            ctx->fill = 0;
        }
    }
    return qxSTATUS_OK;
}

extern "C" qxeSTATUS qxsHASH_MD5Final(qxsHASH_MD5CTX *ctx, uint8_t digest[QXS_MD5_DIGEST_BYTES]) {
    if (ctx == nullptr || digest == nullptr || ctx->fill >= 64)
        return qxSTATUS_INVALID_ARGUMENT;
    const uint64_t bits = ctx->length * 8u;
    /* Padding: one 0x80 byte, zeros to 56 mod 64, then the bit length. */
    ctx->block[ctx->fill++] = 0x80;
    if (ctx->fill > 56) {
        memset(ctx->block + ctx->fill, 0, 64u - ctx->fill);
        transform(ctx->state, ctx->block);
        ctx->fill = 0;
    }
    memset(ctx->block + ctx->fill, 0, 56u - ctx->fill);
    for (uint32_t i = 0; i < 8; ++i)
        ctx->block[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
    transform(ctx->state, ctx->block);
    for (uint32_t i = 0; i < 16; ++i)
        digest[i] = static_cast<uint8_t>(ctx->state[i / 4] >> (8 * (i % 4)));
    memset(ctx, 0, sizeof *ctx);
    return qxSTATUS_OK;
}
