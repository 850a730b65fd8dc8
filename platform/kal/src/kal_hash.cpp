/* MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of sixteen
 * steps, little-endian words, the length in bits appended last. */
#include "kal_hash.h"

#include <string.h>

namespace {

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

inline uint32_t rotl(uint32_t v, uint32_t s) {
    return (v << s) | (v >> (32u - s));
}

/* The four rounds' functions: F(b, c, d) = (b & c) | (~b & d),
 * G = (d & b) | (~d & c), H = b ^ c ^ d, I = c ^ (b | ~d), the first two
 * written with one operation fewer. */
struct F {
    static uint32_t of(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
};
struct G {
    static uint32_t of(uint32_t b, uint32_t c, uint32_t d) { return c ^ (d & (b ^ c)); }
};
struct H {
    static uint32_t of(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
};
struct I {
    static uint32_t of(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }
};

/* One round of sixteen steps: step i (0..15 of the round) is
 * a = b + ((a + fn(b, c, d) + m[(start + stride * i) % 16] + K[16 * round + i]) <<< s[i % 4])
 * with a, b, c, d rotated one place between steps. The four steps of a
 * group are written out, so the rotations are constants. */
template <typename Fn, uint32_t S0, uint32_t S1, uint32_t S2, uint32_t S3>
inline void round(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, const uint32_t m[16],
                  const uint32_t *k, uint32_t start, uint32_t stride) {
    for (uint32_t i = 0; i < 16; i += 4) {
        a = b + rotl(a + Fn::of(b, c, d) + m[(start + stride * i) % 16] + k[i], S0);
        d = a + rotl(d + Fn::of(a, b, c) + m[(start + stride * (i + 1)) % 16] + k[i + 1], S1);
        c = d + rotl(c + Fn::of(d, a, b) + m[(start + stride * (i + 2)) % 16] + k[i + 2], S2);
        b = c + rotl(b + Fn::of(c, d, a) + m[(start + stride * (i + 3)) % 16] + k[i + 3], S3);
    }
}

void transform(uint32_t state[4], const uint8_t *block) {
    uint32_t m[16];
    for (uint32_t i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    /* Message word orders: i, 5i + 1, 3i + 5, 7i (mod 16). */
    round<F, 7, 12, 17, 22>(a, b, c, d, m, kSine, 0, 1);
    round<G, 5, 9, 14, 20>(a, b, c, d, m, kSine + 16, 1, 5);
    round<H, 4, 11, 16, 23>(a, b, c, d, m, kSine + 32, 5, 3);
    round<I, 6, 10, 15, 21>(a, b, c, d, m, kSine + 48, 0, 7);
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
    /* The pending block completed first, then whole blocks digested where
     * they lie, the rest kept. */
    if (ctx->fill != 0) {
        const size_t take = size < 64u - ctx->fill ? size : 64u - ctx->fill;
        memcpy(ctx->block + ctx->fill, p, take);
        ctx->fill += static_cast<uint32_t>(take);
        p += take;
        size -= take;
        if (ctx->fill < 64)
            return qxSTATUS_OK;
        transform(ctx->state, ctx->block);
        ctx->fill = 0;
    }
    for (; size >= 64; p += 64, size -= 64)
        transform(ctx->state, p);
    if (size != 0)
        memcpy(ctx->block, p, size);
    ctx->fill = static_cast<uint32_t>(size);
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
