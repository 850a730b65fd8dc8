/* Clear-value packing for the BLT, resolve and compute clears. */
#include "varno5_clear_value.h"

#include <cmath>
#include <cstring>

#include "gpu_hw.h"
#include "kal_math.h"
#include "varno5_vkformat.h"

namespace {

/* Private resident formats of the core's format table: 128-bit formats
 * (two parts of 64 bits), four 16-bit channels (two parts) and two 32-bit
 * channels (two parts), each run in the order sfloat, sint, uint. */
enum : uint32_t {
    // The default branch of __vkComputeClearVal tests these runs as ranges, so the sint format
    // between the sfloat and uint ends is covered without a name of its own. The ends of a run
    // must stay its lowest and highest value.
    kFmt128Sfloat = HW_INTERNAL_FORMAT_R32G32B32A32_SFLOAT_TWO_PART,
    kFmt128Uint = HW_INTERNAL_FORMAT_R32G32B32A32_UINT_TWO_PART,
    kFmt64Half = HW_INTERNAL_FORMAT_R16G16B16A16_SFLOAT_TWO_PART,
    kFmt64Sint16 = HW_INTERNAL_FORMAT_R16G16B16A16_SINT_TWO_PART,
    kFmt64Uint16 = HW_INTERNAL_FORMAT_R16G16B16A16_UINT_TWO_PART,
    kFmt64Raw32First = HW_INTERNAL_FORMAT_R32G32_SFLOAT_TWO_PART,
    kFmt64Raw32Last = HW_INTERNAL_FORMAT_R32G32_UINT_TWO_PART,
    kFmtB4G4R4A4 = HW_INTERNAL_FORMAT_B4G4R4A4,
    kFmtX8R8 = HW_INTERNAL_FORMAT_X8R8,
    kFmtD24S8 = HW_INTERNAL_FORMAT_D24S8,
    kFmtD24X8 = HW_INTERNAL_FORMAT_X8D24,
};

constexpr uint64_t kAllBits = ~0ull;
// One bit per byte of the 64-bit pattern: bits 0 to 3 stand for the low word, bits 32 to 35 for
// the high word.
constexpr uint64_t kFourBytesEachHalf = 0x0000000F0000000Full;

// Copies the bytes because reading a float through an integer pointer breaks the aliasing rules;
// 1.0f gives 0x3F800000.
uint32_t floatBits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

uint32_t unorm(uint32_t bits, float x) {
    return __vkConvertSFLOAT(VARNO5_CONV_UNORM, bits, x);
}

// Both flags are needed: the sRGB step only reshapes x and falls through to the UNORM step, which
// does the quantising.
uint32_t srgb8(float x) {
    return __vkConvertSFLOAT(VARNO5_CONV_SRGB | VARNO5_CONV_UNORM, 8, x);
}

// The converter returns a negative value sign-extended to 16 bits, so the mask keeps it from
// spilling into the neighbouring channel: -1.0 at 8 bits is -127, returned as 0xFF81 and cut to
// 0x81. bits must be below 32.
uint32_t snorm(uint32_t bits, float x) {
    return __vkConvertSFLOAT(VARNO5_CONV_SNORM, bits, x) & ((1u << bits) - 1u);
}

uint32_t half(float x) {
    return __vkConvertSFLOAT(VARNO5_CONV_HALF, 16, x);
}

// Saturates instead of truncating: 300 in an 8-bit channel becomes 255, not 44.
uint32_t uclamp(uint32_t u, uint32_t max) {
    return u < max ? u : max;
}

/* A signed channel clamped to [lo, hi] and masked to its field width. */
uint32_t sclamp(int32_t i, int32_t lo, int32_t hi, uint32_t bits) {
    // The clamp has to come before the mask, or an out-of-range value would wrap: -200 in 8 bits
    // becomes -128 and then 0x80.
    const int32_t c = i < lo ? lo : (i > hi ? hi : i);
    // A shift by 32 is undefined for a 32-bit operand, hence the separate case.
    const uint32_t mask = bits >= 32 ? UINT32_MAX : (1u << bits) - 1u;
    return static_cast<uint32_t>(c) & mask;
}

uint32_t rep16(uint32_t p) {
    return (p & UINT16_MAX) | (p << 16);
}

// The mask comes first because leftover high bits would be added into the other bytes by the
// multiplication; 0x80 gives 0x80808080.
uint32_t rep8(uint32_t b) {
    return (b & 0xFFu) * 0x01010101u;
}

/* Shared-exponent RGB9E5: 9-bit mantissas, bias 15. */
uint32_t packE5B9G9R9(const float rgb[3]) {
    const float kMax = 65408.0f; /* (511 / 512) x 2^16 */
    float c[3];
    // The negated comparison sends NaN to 0 along with zero and negative channels. The upper clamp
    // keeps the exponent field within its five bits.
    for (int i = 0; i < 3; ++i)
        c[i] = !(rgb[i] > 0.0f) ? 0.0f : (rgb[i] > kMax ? kMax : rgb[i]);
    float maxc = c[0] > c[1] ? c[0] : c[1];
    maxc = maxc > c[2] ? maxc : c[2];
    const int e = __vkFloorLog2F(maxc);
    // Small maxima, including 0 for which the logarithm returns -127, are held at exponent field
    // 0; the largest, 65408, has logarithm 15 and gives 31.
    int exp = (e > -16 ? e : -16) + 16;
    float denom = std::ldexp(1.0f, exp - 24);
    // Rounding can lift the largest mantissa to 512, which needs ten bits. For 0.9999 the field is
    // 15 and the step 2^-9, giving 512; one exponent higher the mantissa is 256 and fits.
    if (std::floor(maxc / denom + 0.5f) == 512.0f) {
        ++exp;
        denom *= 2.0f;
    }
    uint32_t out = static_cast<uint32_t>(exp) << 27;
    for (int i = 0; i < 3; ++i) {
        const uint32_t m = static_cast<uint32_t>(std::floor(c[i] / denom + 0.5f));
        out |= (m > 511u ? 511u : m) << (9 * i);
    }
    return out;
}

} // namespace

// The mode flags are tried in a fixed order: sRGB rewrites x and continues, then half float, UNORM
// and SNORM each return. With none of these three set, the raw bits of x are returned, limited to
// the field's maximum.
extern "C" uint32_t __vkConvertSFLOAT(uint32_t mode, uint32_t bits, float x) {
    const uint32_t max = bits >= 32 ? UINT32_MAX : (1u << bits) - 1u;
    const bool normalised =
        (mode & (VARNO5_CONV_UNORM | VARNO5_CONV_SNORM | VARNO5_CONV_SRGB)) != 0;
    // NaN would pass through the clamps below unchanged, and converting it to an integer is
    // undefined. Half floats and raw bits skip this test.
    if (normalised && std::isnan(x))
        return 0;
    // The usual sRGB curve, with a linear foot near black and ends pinned to 0 and 1. Linear 0.5
    // becomes about 0.7354, which UNORM at 8 bits turns into 188.
    if (mode & VARNO5_CONV_SRGB) {
        if (x <= 0.0f)
            x = 0.0f;
        else if (x < 0.0031308f)
            x = 12.92f * x;
        else if (x < 1.0f)
            x = 1.055f * std::pow(x, 0.41666f) - 0.055f;
        else
            x = 1.0f;
    }
    if (mode & VARNO5_CONV_HALF)
        return qxoMATH_FloatToFloat16(x);
    if (mode & VARNO5_CONV_UNORM) {
        // Double holds the product exactly even for 24-bit depth, where float would lose low bits
        // and spoil the tie test below.
        const double v = static_cast<double>(x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x)) * max;
        const double c = std::floor(v);
        const double frac = v - c;
        uint64_t r = static_cast<uint64_t>(c);
        // Ties go to the even neighbour: 0.5 at 8 bits is 127.5 and becomes 128, while 0.5 in a
        // 1-bit alpha is a tie between 0 and 1 and becomes 0.
        if (frac > 0.5 || (frac == 0.5 && (r & 1u) != 0))
            ++r;
        return static_cast<uint32_t>(r < max ? r : max);
    }
    if (mode & VARNO5_CONV_SNORM) {
        // The largest magnitude is symmetric, 127 for 8 bits, so -1.0 gives -127 and the code -128
        // is not produced.
        const int64_t m = (1ll << (bits - 1)) - 1;
        const double v = static_cast<double>(x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x)) * m;
        // Ties round away from zero here, unlike UNORM: 0.5 at 8 bits is 63.5 and becomes 64, and
        // -0.5 becomes -64.
        int64_t c = static_cast<int64_t>(v > 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5));
        c = c < -m ? -m : (c > m ? m : c);
        // Only the low 16 bits of the two's complement value are returned; narrower fields need
        // the caller's own mask, as snorm applies.
        return static_cast<uint32_t>(c) & UINT16_MAX;
    }
    return uclamp(floatBits(x), max);
}

// Finds the exponent by stepping through powers of two rather than calling a logarithm, so exact
// powers are not subject to rounding. 5.0 passes 2 and 4 but not 8 and gives 2; 0.3 fails 0.5,
// meets 0.25 and gives -2.
extern "C" int __vkFloorLog2F(float x) {
    /* Bounded counts: 2^127 is the largest float power, so the upward count
     * ends at 128 (only +inf gets there) and the downward one at -127. */
    if (x > 1.0f) {
        int k = 0;
        // The powers are doubles, so 2^128 is still finite when the largest floats are compared
        // with it.
        while (k < 128 && x >= std::ldexp(1.0, k + 1))
            ++k;
        return k;
    }
    if (!(x < 1.0f))
        return 0; /* 1 or NaN */
    int k = 1;
    // Zero and negative inputs meet no power and end at -127, which packE5B9G9R9 relies on for
    // black.
    while (k < 127 && !(x >= std::ldexp(1.0, -k)))
        ++k;
    return -k;
}

// Packs one clear colour or depth-stencil value into two 32-bit words in the memory layout of
// format; partIndex selects the half of a pixel for two-part formats. value is input as well as
// output, since the combined depth-stencil case merges into it. On an unsupported format value
// stays as it was, but the masks are still written in full.
extern "C" VkResult __vkComputeClearVal(uint32_t format, VkImageAspectFlags aspectMask,
                                        const VkClearValue *clearValue, uint32_t partIndex,
                                        uint32_t value[2], uint64_t *bitMask, uint64_t *byteMask) {
    uint64_t bits = kAllBits, bytes = kFourBytesEachHalf;
    VkResult result = VK_SUCCESS;
    // The three pointers view the same 16 bytes of the union. Each case must read the view that
    // matches its numeric type, as nothing converts between them.
    const float *f = clearValue->color.float32;
    const uint32_t *u = clearValue->color.uint32;
    const int32_t *s = clearValue->color.int32;
    const float depth = clearValue->depthStencil.depth;
    const uint32_t stencil = clearValue->depthStencil.stencil & 0xFFu;
    // Only depth and stencil formats look at the aspects; colour formats ignore aspectMask.
    const bool hasDepth = (aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT) != 0;
    const bool hasStencil = (aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT) != 0;

    /* The pattern of a format of 32 bits or less, written to both halves;
     * 16-bit patterns are replicated first. */
    bool set = true;
    uint32_t lo = 0, hi = 0;
    auto both = [&](uint32_t w) { lo = hi = w; };

    // In packed formats the name lists channels from the top bit down, in the others from the
    // lowest byte up. Opaque red is therefore 0xF800 in R5G6B5, replicated to 0xF800F800, but
    // 0xFFFF0000 in B8G8R8A8.
    switch (format) {
    case VARNO5_VKF(4, R5G6B5_UNORM_PACK16):
        both(rep16(unorm(5, f[2]) | unorm(6, f[1]) << 5 | unorm(5, f[0]) << 11));
        break;
    case VARNO5_VKF(2, R4G4B4A4_UNORM_PACK16):
        both(rep16(unorm(4, f[3]) | unorm(4, f[2]) << 4 | unorm(4, f[1]) << 8 |
                   unorm(4, f[0]) << 12));
        break;
    case VARNO5_VKF(3, B4G4R4A4_UNORM_PACK16):
        both(rep16(unorm(4, f[3]) | unorm(4, f[0]) << 4 | unorm(4, f[1]) << 8 |
                   unorm(4, f[2]) << 12));
        break;
    case VARNO5_VKF(5, B5G6R5_UNORM_PACK16):
        both(rep16(unorm(5, f[0]) | unorm(6, f[1]) << 5 | unorm(5, f[2]) << 11));
        break;
    case VARNO5_VKF(6, R5G5B5A1_UNORM_PACK16):
        both(rep16(unorm(1, f[3]) | unorm(5, f[2]) << 1 | unorm(5, f[1]) << 6 |
                   unorm(5, f[0]) << 11));
        break;
    case VARNO5_VKF(7, B5G5R5A1_UNORM_PACK16):
        both(rep16(unorm(1, f[3]) | unorm(5, f[0]) << 1 | unorm(5, f[1]) << 6 |
                   unorm(5, f[2]) << 11));
        break;
    case VARNO5_VKF(15, R8_SRGB):
        both(rep8(srgb8(f[0])));
        break;
    case VARNO5_VKF(22, R8G8_SRGB):
        both(rep16(srgb8(f[0]) | srgb8(f[1]) << 8));
        break;
    case VARNO5_VKF(45, B8G8R8A8_SNORM):
        both(snorm(8, f[2]) | snorm(8, f[1]) << 8 | snorm(8, f[0]) << 16 | snorm(8, f[3]) << 24);
        break;
    case VARNO5_VKF(48, B8G8R8A8_UINT):
        both(uclamp(u[2], 255) | uclamp(u[1], 255) << 8 | uclamp(u[0], 255) << 16 |
             uclamp(u[3], 255) << 24);
        break;
    case VARNO5_VKF(49, B8G8R8A8_SINT):
        both(sclamp(s[2], -128, 127, 8) | sclamp(s[1], -128, 127, 8) << 8 |
             sclamp(s[0], -128, 127, 8) << 16 | sclamp(s[3], -128, 127, 8) << 24);
        break;
    case VARNO5_VKF(59, A2R10G10B10_SNORM_PACK32):
        // The two-bit alpha has only the levels -1, 0 and 1, stored as 3, 0 and 1.
        both(snorm(10, f[2]) | snorm(10, f[1]) << 10 | snorm(10, f[0]) << 20 |
             snorm(2, f[3]) << 30);
        break;
    case VARNO5_VKF(62, A2R10G10B10_UINT_PACK32):
        both(uclamp(u[2], 1023) | uclamp(u[1], 1023) << 10 | uclamp(u[0], 1023) << 20 |
             uclamp(u[3], 3) << 30);
        break;
    case VARNO5_VKF(63, A2R10G10B10_SINT_PACK32):
        // A signed two-bit alpha holds -2 to 1: an input of 5 is clamped to 1, and -1 is stored as
        // 3.
        both(sclamp(s[2], -512, 511, 10) | sclamp(s[1], -512, 511, 10) << 10 |
             sclamp(s[0], -512, 511, 10) << 20 | sclamp(s[3], -2, 1, 2) << 30);
        break;
    case VARNO5_VKF(65, A2B10G10R10_SNORM_PACK32):
        both(snorm(10, f[0]) | snorm(10, f[1]) << 10 | snorm(10, f[2]) << 20 |
             snorm(2, f[3]) << 30);
        break;
    case VARNO5_VKF(71, R16_SNORM):
        both(rep16(snorm(16, f[0])));
        break;
    case VARNO5_VKF(92, R16G16B16A16_SNORM):
        // A 64-bit pixel fills both words, so the halves differ and the replicating helper cannot
        // be used.
        lo = snorm(16, f[0]) | snorm(16, f[1]) << 16;
        hi = snorm(16, f[2]) | snorm(16, f[3]) << 16;
        break;
    case VARNO5_VKF(8, A1R5G5B5_UNORM_PACK16):
        both(rep16(unorm(5, f[2]) | unorm(5, f[1]) << 5 | unorm(5, f[0]) << 10 |
                   unorm(1, f[3]) << 15));
        break;
    case kFmtB4G4R4A4:
        both(rep16(unorm(4, f[2]) | unorm(4, f[1]) << 4 | unorm(4, f[0]) << 8 |
                   unorm(4, f[3]) << 12));
        break;
    case VARNO5_VKF(9, R8_UNORM):
        both(rep8(unorm(8, f[0])));
        break;
    case VARNO5_VKF(10, R8_SNORM):
        both(rep8(snorm(8, f[0])));
        break;
    case VARNO5_VKF(13, R8_UINT):
        both(rep8(uclamp(u[0], 255)));
        break;
    case VARNO5_VKF(14, R8_SINT):
        both(rep8(sclamp(s[0], -128, 127, 8)));
        break;
    case VARNO5_VKF(16, R8G8_UNORM):
        both(rep16(unorm(8, f[0]) | unorm(8, f[1]) << 8));
        break;
    case VARNO5_VKF(17, R8G8_SNORM):
        both(rep16(snorm(8, f[0]) | snorm(8, f[1]) << 8));
        break;
    case VARNO5_VKF(20, R8G8_UINT):
        both(rep16(uclamp(u[0], 255) | uclamp(u[1], 255) << 8));
        break;
    case VARNO5_VKF(21, R8G8_SINT):
        both(rep16(sclamp(s[0], -128, 127, 8) | sclamp(s[1], -128, 127, 8) << 8));
        break;
    case VARNO5_VKF(37, R8G8B8A8_UNORM):
    case VARNO5_VKF(51, A8B8G8R8_UNORM_PACK32):
        // The byte-ordered and the packed name describe the same word on a little-endian machine,
        // so they share a case.
        both(unorm(8, f[0]) | unorm(8, f[1]) << 8 | unorm(8, f[2]) << 16 | unorm(8, f[3]) << 24);
        break;
    case VARNO5_VKF(38, R8G8B8A8_SNORM):
    case VARNO5_VKF(52, A8B8G8R8_SNORM_PACK32):
        both(snorm(8, f[0]) | snorm(8, f[1]) << 8 | snorm(8, f[2]) << 16 | snorm(8, f[3]) << 24);
        break;
    case VARNO5_VKF(41, R8G8B8A8_UINT):
    case VARNO5_VKF(55, A8B8G8R8_UINT_PACK32):
        both(uclamp(u[0], 255) | uclamp(u[1], 255) << 8 | uclamp(u[2], 255) << 16 |
             uclamp(u[3], 255) << 24);
        break;
    case VARNO5_VKF(42, R8G8B8A8_SINT):
    case VARNO5_VKF(56, A8B8G8R8_SINT_PACK32):
        both(sclamp(s[0], -128, 127, 8) | sclamp(s[1], -128, 127, 8) << 8 |
             sclamp(s[2], -128, 127, 8) << 16 | sclamp(s[3], -128, 127, 8) << 24);
        break;
    case VARNO5_VKF(43, R8G8B8A8_SRGB):
    case VARNO5_VKF(57, A8B8G8R8_SRGB_PACK32):
        // Alpha is stored linearly in sRGB formats, so it takes the plain UNORM conversion.
        both(srgb8(f[0]) | srgb8(f[1]) << 8 | srgb8(f[2]) << 16 | unorm(8, f[3]) << 24);
        break;
    case VARNO5_VKF(44, B8G8R8A8_UNORM):
        both(unorm(8, f[2]) | unorm(8, f[1]) << 8 | unorm(8, f[0]) << 16 | unorm(8, f[3]) << 24);
        break;
    case VARNO5_VKF(50, B8G8R8A8_SRGB):
        both(srgb8(f[2]) | srgb8(f[1]) << 8 | srgb8(f[0]) << 16 | unorm(8, f[3]) << 24);
        break;
    case VARNO5_VKF(58, A2R10G10B10_UNORM_PACK32):
        both(unorm(10, f[2]) | unorm(10, f[1]) << 10 | unorm(10, f[0]) << 20 |
             unorm(2, f[3]) << 30);
        break;
    case VARNO5_VKF(64, A2B10G10R10_UNORM_PACK32):
        both(unorm(10, f[0]) | unorm(10, f[1]) << 10 | unorm(10, f[2]) << 20 |
             unorm(2, f[3]) << 30);
        break;
    case VARNO5_VKF(68, A2B10G10R10_UINT_PACK32):
        both(uclamp(u[0], 1023) | uclamp(u[1], 1023) << 10 | uclamp(u[2], 1023) << 20 |
             uclamp(u[3], 3) << 30);
        break;
    case VARNO5_VKF(69, A2B10G10R10_SINT_PACK32):
        both(sclamp(s[0], -512, 511, 10) | sclamp(s[1], -512, 511, 10) << 10 |
             sclamp(s[2], -512, 511, 10) << 20 | sclamp(s[3], -2, 1, 2) << 30);
        break;
    case VARNO5_VKF(70, R16_UNORM):
        both(rep16(unorm(16, f[0])));
        break;
    case VARNO5_VKF(74, R16_UINT):
        both(rep16(uclamp(u[0], UINT16_MAX)));
        break;
    case VARNO5_VKF(75, R16_SINT):
        both(rep16(sclamp(s[0], -32768, 32767, 16)));
        break;
    case VARNO5_VKF(76, R16_SFLOAT):
        both(rep16(half(f[0])));
        break;
    case VARNO5_VKF(77, R16G16_UNORM):
        both(unorm(16, f[0]) | unorm(16, f[1]) << 16);
        break;
    case VARNO5_VKF(78, R16G16_SNORM):
        both(snorm(16, f[0]) | snorm(16, f[1]) << 16);
        break;
    case VARNO5_VKF(81, R16G16_UINT):
        both(uclamp(u[0], UINT16_MAX) | uclamp(u[1], UINT16_MAX) << 16);
        break;
    case VARNO5_VKF(82, R16G16_SINT):
        both(sclamp(s[0], -32768, 32767, 16) | sclamp(s[1], -32768, 32767, 16) << 16);
        break;
    case VARNO5_VKF(83, R16G16_SFLOAT):
        both(half(f[0]) | half(f[1]) << 16);
        break;
    case VARNO5_VKF(91, R16G16B16A16_UNORM):
        lo = unorm(16, f[0]) | unorm(16, f[1]) << 16;
        hi = unorm(16, f[2]) | unorm(16, f[3]) << 16;
        break;
    case VARNO5_VKF(95, R16G16B16A16_UINT):
        lo = uclamp(u[0], UINT16_MAX) | uclamp(u[1], UINT16_MAX) << 16;
        hi = uclamp(u[2], UINT16_MAX) | uclamp(u[3], UINT16_MAX) << 16;
        break;
    case VARNO5_VKF(96, R16G16B16A16_SINT):
        lo = sclamp(s[0], -32768, 32767, 16) | sclamp(s[1], -32768, 32767, 16) << 16;
        hi = sclamp(s[2], -32768, 32767, 16) | sclamp(s[3], -32768, 32767, 16) << 16;
        break;
    case VARNO5_VKF(97, R16G16B16A16_SFLOAT):
        lo = half(f[0]) | half(f[1]) << 16;
        hi = half(f[2]) | half(f[3]) << 16;
        break;
    case VARNO5_VKF(98, R32_UINT):
    case VARNO5_VKF(99, R32_SINT):
    case VARNO5_VKF(100, R32_SFLOAT):
        // Bits are copied unchanged, so one case serves all three numeric types and floats keep
        // NaN, infinity and values outside 0 to 1.
        both(u[0]);
        break;
    case VARNO5_VKF(101, R32G32_UINT):
    case VARNO5_VKF(102, R32G32_SINT):
    case VARNO5_VKF(103, R32G32_SFLOAT):
        lo = u[0];
        hi = u[1];
        break;
    case VARNO5_VKF(122, B10G11R11_UFLOAT_PACK32):
        // Red takes bits 0 to 10, green 11 to 21 and blue 22 to 31. The cast makes the blue shift
        // unsigned, because it reaches the top bit.
        both(qxoMATH_FloatToFloat11(f[0]) | qxoMATH_FloatToFloat11(f[1]) << 11 |
             static_cast<uint32_t>(qxoMATH_FloatToFloat10(f[2])) << 22);
        break;
    case VARNO5_VKF(123, E5B9G9R9_UFLOAT_PACK32):
        both(packE5B9G9R9(f));
        break;
    case VARNO5_VKF(124, D16_UNORM):
        // Without the depth aspect value stays untouched, yet the call still succeeds and reports
        // full masks.
        set = hasDepth;
        both(rep16(unorm(16, depth)));
        break;
    case VARNO5_VKF(126, D32_SFLOAT):
        set = hasDepth;
        // The depth is stored as given, without the clamp to 0 to 1 that the UNORM depth formats
        // get.
        both(floatBits(depth));
        break;
    case VARNO5_VKF(127, S8_UINT):
        set = hasStencil;
        both(rep8(stencil));
        break;
    case kFmtD24S8:
        /* Depth in the top 24 bits, stencil in the low byte: each aspect
         * writes only its own bits. */
        bits = 0;
        bytes = 0;
        // Starting from the caller's words lets a stencil-only clear keep the depth bits already
        // there.
        lo = value[0];
        hi = value[1];
        if (hasDepth) {
            // This zeroes the stencil byte in value, but the masks leave that byte out unless the
            // stencil branch adds it. Depth 1.0 with stencil 0x80 ends as 0xFFFFFF80, with bit
            // mask 0xFFFFFFFF and byte mask 0xF per word.
            both(unorm(24, depth) << 8);
            bits = 0xFFFFFF00ull;
            bytes = 0xEull;
        }
        if (hasStencil) {
            // Must follow the depth step, which overwrites the whole word.
            lo = (lo & ~0xFFu) | stencil;
            hi = (hi & ~0xFFu) | stencil;
            bits |= 0xFFull;
            bytes |= 0x1ull;
        }
        // The masks were built for one word and are copied to the upper one. With neither aspect
        // requested both stay 0 and value is unchanged.
        bits |= bits << 32;
        bytes |= bytes << 32;
        break;
    case kFmtD24X8:
        set = hasDepth;
        both(unorm(24, depth) << 8);
        break;
    case kFmtX8R8:
        // Only the first channel is read, into bits 16 to 23, and the top byte is filled with
        // ones: 1.0 gives 0xFFFF0000.
        both(unorm(8, f[0]) << 16 | 0xFF000000u);
        break;
    default:
        /* A 128-bit format in two parts of 64 bits: its own format (a
         * linear transfer image keeps it) or the resident one. */
        if ((format >= kFmt128Sfloat && format <= kFmt128Uint) ||
            format == VARNO5_VKF(107, R32G32B32A32_UINT) ||
            format == VARNO5_VKF(108, R32G32B32A32_SINT) ||
            format == VARNO5_VKF(109, R32G32B32A32_SFLOAT)) {
            // Part 0 carries the first two channels and part 1 the last two, as raw bits. A higher
            // part index leaves value alone and still returns success.
            set = partIndex < 2;
            lo = u[partIndex == 1 ? 2 : 0];
            hi = u[partIndex == 1 ? 3 : 1];
        } else if (format >= kFmt64Half && format <= kFmt64Uint16) {
            set = partIndex < 2;
            // First channel of the part: 0 for red and green, 2 for blue and alpha. Each part is
            // one 32-bit word per pixel, so it is repeated in both halves.
            const uint32_t c0 = partIndex == 1 ? 2 : 0;
            uint32_t w;
            if (format == kFmt64Half)
                w = half(f[c0]) | half(f[c0 + 1]) << 16;
            else if (format == kFmt64Sint16)
                w = sclamp(s[c0], -32768, 32767, 16) | sclamp(s[c0 + 1], -32768, 32767, 16) << 16;
            else
                w = uclamp(u[c0], UINT16_MAX) | uclamp(u[c0 + 1], UINT16_MAX) << 16;
            both(w);
        } else if (format >= kFmt64Raw32First && format <= kFmt64Raw32Last) {
            set = partIndex < 2;
            // Each part holds a single 32-bit channel, the first in part 0 and the second in part
            // 1, copied without conversion.
            both(u[partIndex == 1 ? 1 : 0]);
        } else {
            set = false;
            result = VK_ERROR_FORMAT_NOT_SUPPORTED;
        }
        break;
    }

    if (set) {
        value[0] = lo;
        value[1] = hi;
    }
    // Either mask pointer may be null when the caller has no use for it; value and clearValue are
    // used unchecked.
    if (bitMask)
        *bitMask = bits;
    if (byteMask)
        *byteMask = bytes;
    return result;
}
