/* Block-compressed texels decoded for the shader core (see
 * kal_sim_texblocks.h). */
#include "kal_sim_texblocks.h"

#include <astcenc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace kal_sim {

namespace {

// Turns ETC2, EAC and ASTC blocks into plain texels: four 8-bit channels, or one or two 16-bit
// channels for the EAC R11 forms. decodeBlockImage checks the block size and byte count, then
// hands ASTC to the astcenc library as one whole image through decodeAstc. The other formats go
// block by block through decodeEtcBlock into a small buffer, from which only the texels inside the
// image are copied out. The ETC2 and EAC decoders use nothing but their arguments and constant
// tables, while the ASTC path shares kept codec contexts under a mutex.
constexpr uint32_t kEtcBlock = 4; /* ETC2 and EAC blocks are 4 x 4 texels */
constexpr uint32_t kEtcTexels = kEtcBlock * kEtcBlock;

/* --- ETC2 colour blocks --------------------------------------------- */

/* Intensity modifier tables of the individual and differential modes: the
 * small and the large modifier of each table codeword. */
constexpr int kModifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},   {13, 42},
                                  {18, 60}, {24, 80}, {33, 106}, {47, 183}};
/* Distances of the T and H modes. */
constexpr int kDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

uint8_t clamp255(int v) {
    return static_cast<uint8_t>(std::min(255, std::max(0, v)));
}
// Repeats the high bits in the freed low bits, so that the full range maps onto 0..255: 0 stays 0,
// 15 becomes 255 and 10 (0xA) becomes 0xAA. The 5, 6 and 7-bit forms below do the same; 5-bit 16
// becomes 128 | 4 = 132.
int extend4(int v) {
    return v << 4 | v;
}
int extend5(int v) {
    return v << 3 | v >> 2;
}
int extend6(int v) {
    return v << 2 | v >> 4;
}
int extend7(int v) {
    return v << 1 | v >> 6;
}
/* A 3-bit two's complement difference. */
int signed3(int v) {
    // 0..3 stay as they are and 4..7 become -4..-1.
    return v >= 4 ? v - 8 : v;
}

/* The two index bits of texel (x, y): texels are numbered down the
 * columns, the most significant bits in bytes 4-5, the least in 6-7. */
uint32_t texelIndex(const uint8_t *b, uint32_t x, uint32_t y) {
    // Texel (1, 2) has number 6, so its two bits are bit 6 of the big-endian 16-bit words in bytes
    // 4-5 and 6-7.
    const uint32_t i = x * kEtcBlock + y;
    const uint32_t msb = (static_cast<uint32_t>(b[4]) << 8 | b[5]) >> i & 1u;
    const uint32_t lsb = (static_cast<uint32_t>(b[6]) << 8 | b[7]) >> i & 1u;
    return msb << 1 | lsb;
}

// The channels are ints because planar interpolation can leave 0..255; put clamps them when it
// stores the texel.
struct Rgb {
    int r, g, b;
};

void put(uint8_t *texels, uint32_t x, uint32_t y, Rgb c, uint8_t alpha) {
    // The output runs along rows, unlike the index bits, which run down columns.
    uint8_t *t = &texels[(y * kEtcBlock + x) * 4];
    t[0] = clamp255(c.r);
    t[1] = clamp255(c.g);
    t[2] = clamp255(c.b);
    t[3] = alpha;
}

/* The T and H modes: four paint colours, one picked by each texel's index;
 * with punch-through alpha (transparent allowed), index 2 is transparent
 * black. */
void paintBlock(const uint8_t *b, const Rgb paint[4], bool punchThrough, uint8_t *texels) {
    for (uint32_t y = 0; y < kEtcBlock; ++y)
        for (uint32_t x = 0; x < kEtcBlock; ++x) {
            const uint32_t i = texelIndex(b, x, y);
            if (punchThrough && i == 2)
                put(texels, x, y, Rgb{0, 0, 0}, 0);
            else
                put(texels, x, y, paint[i], 0xFF);
        }
}

// Adds the same offset to all three channels, clamping each on its own, so a colour near either
// end of the range can shift in hue.
Rgb plus(Rgb c, int d) {
    return Rgb{std::min(255, std::max(0, c.r + d)), std::min(255, std::max(0, c.g + d)),
               std::min(255, std::max(0, c.b + d))};
}

// Reached when the red sum of a differential block overflows. The bits that force the overflow
// (7-5 and 2 of byte 0) carry no colour, which is why the first red is pieced together around
// them.
void tMode(const uint8_t *b, bool punchThrough, uint8_t *texels) {
    const Rgb c1{extend4((b[0] >> 3 & 3) << 2 | (b[0] & 3)), extend4(b[1] >> 4),
                 extend4(b[1] & 0xF)};
    const Rgb c2{extend4(b[2] >> 4), extend4(b[2] & 0xF), extend4(b[3] >> 4)};
    // Bit 1 of byte 3 is the mode bit and is skipped: low bits 1101 give index 3 << 1 | 1 = 7, a
    // distance of 64.
    const int d = kDistances[(b[3] >> 2 & 3) << 1 | (b[3] & 1)];
    // The order is fixed by the texel index. The first colour is used unchanged only, the second
    // also lighter and darker by d.
    const Rgb paint[4] = {c1, plus(c2, d), c2, plus(c2, -d)};
    paintBlock(b, paint, punchThrough, texels);
}

// Reached when green overflows and red does not. The fields again step around the bits that force
// the overflow, so green and blue of the first colour straddle bytes.
void hMode(const uint8_t *b, bool punchThrough, uint8_t *texels) {
    const int r1 = b[0] >> 3 & 0xF;
    const int g1 = (b[0] & 7) << 1 | (b[1] >> 4 & 1);
    const int b1 = (b[1] >> 3 & 1) << 3 | (b[1] & 3) << 1 | b[2] >> 7;
    const int r2 = b[2] >> 3 & 0xF;
    const int g2 = (b[2] & 7) << 1 | b[3] >> 7;
    const int b2 = b[3] >> 3 & 0xF;
    const Rgb c1{extend4(r1), extend4(g1), extend4(b1)};
    const Rgb c2{extend4(r2), extend4(g2), extend4(b2)};
    const int first = c1.r << 16 | c1.g << 8 | c1.b, second = c2.r << 16 | c2.g << 8 | c2.b;
    // The lowest bit of the distance index is not stored but follows from the order of the two
    // colours. With bit 2 of byte 3 set and bit 0 clear, a smaller first colour gives index 4
    // (distance 23), an equal or larger one index 5 (32). The comparison therefore needs the
    // colours before any distance is added.
    const int d = kDistances[(b[3] >> 2 & 1) << 2 | (b[3] & 1) << 1 | (first >= second ? 1 : 0)];
    const Rgb paint[4] = {plus(c1, d), plus(c1, -d), plus(c2, d), plus(c2, -d)};
    paintBlock(b, paint, punchThrough, texels);
}

// This mode has no texel indices: bytes 4-7 hold colour bits too. Three colours, each of 6, 7 and
// 6 bits, span a plane over the block.
void planarMode(const uint8_t *b, uint8_t *texels) {
    const int ro = extend6(b[0] >> 1 & 0x3F);
    const int go = extend7((b[0] & 1) << 6 | (b[1] >> 1 & 0x3F));
    const int bo = extend6((b[1] & 1) << 5 | (b[2] >> 3 & 3) << 3 | (b[2] & 3) << 1 | b[3] >> 7);
    const int rh = extend6((b[3] >> 2 & 0x1F) << 1 | (b[3] & 1));
    const int gh = extend7(b[4] >> 1);
    const int bh = extend6((b[4] & 1) << 5 | b[5] >> 3);
    const int rv = extend6((b[5] & 7) << 3 | b[6] >> 5);
    const int gv = extend7((b[6] & 0x1F) << 2 | b[7] >> 6);
    const int bv = extend6(b[7] & 0x3F);
    for (uint32_t y = 0; y < kEtcBlock; ++y)
        for (uint32_t x = 0; x < kEtcBlock; ++x) {
            const int xi = static_cast<int>(x), yi = static_cast<int>(y);
            auto at = [&](int o, int h, int v) {
                // The h and v colours belong to x = 4 and y = 4, just outside the block, and the 2
                // rounds to nearest. With o = 0 and h = v = 255, texel (3, 0) gets 767 >> 2 = 191,
                // while (3, 3) gets 383, which put clamps to 255.
                return (xi * (h - o) + yi * (v - o) + 4 * o + 2) >> 2;
            };
            put(texels, x, y, Rgb{at(ro, rh, rv), at(go, gh, gv), at(bo, bh, bv)}, 0xFF);
        }
}

/* One ETC2 colour block (8 bytes) into 4 x 4 RGBA8 texels. punchThrough:
 * the RGB8A1 form, whose bit 33 says the block is opaque rather than which
 * of the individual and differential modes it is in. */
void etc2ColourBlock(const uint8_t *b, bool punchThrough, uint8_t *texels) {
    // The punch-through form has no individual mode, so it takes the differential path whatever
    // the bit says.
    const bool diff = punchThrough || (b[3] & 2) != 0;
    const bool transparent = punchThrough && (b[3] & 2) == 0;
    // Means anything only once the mode tests below have passed; the T, H and planar modes read
    // the same bit as part of a distance or a colour.
    const bool flip = (b[3] & 1) != 0;
    Rgb base[2];
    if (!diff) {
        base[0] = Rgb{extend4(b[0] >> 4), extend4(b[1] >> 4), extend4(b[2] >> 4)};
        base[1] = Rgb{extend4(b[0] & 0xF), extend4(b[1] & 0xF), extend4(b[2] & 0xF)};
    } else {
        const int r = b[0] >> 3, g = b[1] >> 3, bl = b[2] >> 3;
        const int r2 = r + signed3(b[0] & 7), g2 = g + signed3(b[1] & 7),
                  b2 = bl + signed3(b[2] & 7);
        // A sum outside 0..31 is no colour but selects another mode. Byte 0 = 0xF3 holds red 30
        // and difference +3, so 33 means T mode. The order red, green, blue matters, as the first
        // overflow decides.
        if (r2 < 0 || r2 > 31)
            return tMode(b, transparent, texels);
        if (g2 < 0 || g2 > 31)
            return hMode(b, transparent, texels);
        // Planar blocks are opaque even in the punch-through form, so the transparent flag is not
        // passed on.
        if (b2 < 0 || b2 > 31)
            return planarMode(b, texels);
        base[0] = Rgb{extend5(r), extend5(g), extend5(bl)};
        base[1] = Rgb{extend5(r2), extend5(g2), extend5(b2)};
    }
    const int table[2] = {b[3] >> 5 & 7, b[3] >> 2 & 7};
    for (uint32_t y = 0; y < kEtcBlock; ++y)
        for (uint32_t x = 0; x < kEtcBlock; ++x) {
            // With flip the halves are top and bottom, otherwise left and right; each has its own
            // base colour and modifier table.
            const uint32_t sub = (flip ? y : x) >= 2 ? 1u : 0u;
            const uint32_t i = texelIndex(b, x, y);
            if (transparent && i == 2) {
                put(texels, x, y, Rgb{0, 0, 0}, 0);
                continue;
            }
            /* Index bits: 00 +small, 01 +large, 10 -small, 11 -large; a
             * non-opaque punch-through block has no small modifier. */
            int m = kModifiers[table[sub]][i & 1u];
            if ((i & 1u) == 0 && transparent)
                m = 0;
            if (i & 2u)
                m = -m;
            put(texels, x, y, plus(base[sub], m), 0xFF);
        }
}

/* --- EAC ------------------------------------------------------------ */

constexpr int kEacModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

/* The modifier of texel (x, y) of an EAC block: its table's entry at the
 * texel's 3-bit index (bytes 2-7, down the columns, most significant
 * first). */
int eacModifier(const uint8_t *b, uint32_t x, uint32_t y) {
    // Six bytes make 48 bits, 3 for each of the 16 texels. Texel 0 sits at shift 45 and texel 15
    // at shift 0.
    uint64_t bits = 0;
    for (uint32_t k = 2; k < 8; ++k)
        bits = bits << 8 | b[k];
    const uint32_t i = x * kEtcBlock + y;
    return kEacModifiers[b[1] & 0xF][bits >> (45 - 3 * i) & 7u];
}

/* The 8-bit alpha of ETC2 RGBA8 (the first 8 bytes) into texels' alpha. */
void eacAlpha(const uint8_t *b, uint8_t *texels) {
    // Base 100, multiplier 2 and entry 7 of table 0 (14) give 128. A multiplier of 0 makes the
    // whole block the base value.
    const int base = b[0], multiplier = b[1] >> 4;
    for (uint32_t y = 0; y < kEtcBlock; ++y)
        for (uint32_t x = 0; x < kEtcBlock; ++x)
            texels[(y * kEtcBlock + x) * 4 + 3] =
                clamp255(base + eacModifier(b, x, y) * multiplier);
}

/* One 11-bit EAC channel (8 bytes) as 16-bit values, stride bytes apart:
 * unsigned normalised, or signed normalised (two's complement). */
void eac11(const uint8_t *b, bool snorm, uint8_t *texels, uint32_t stride) {
    const int multiplier = b[1] >> 4;
    for (uint32_t y = 0; y < kEtcBlock; ++y)
        for (uint32_t x = 0; x < kEtcBlock; ++x) {
            const int m = eacModifier(b, x, y);
            // Multiplier 0 does not flatten the block here: the modifier then counts in single
            // 11-bit steps instead of eighths.
            const int scaled = multiplier != 0 ? m * multiplier * 8 : m;
            uint16_t v16 = 0;
            if (!snorm) {
                const int v = std::min(2047, std::max(0, b[0] * 8 + 4 + scaled));
                // Widens 11 bits to 16 by repeating the high bits, so 2047 becomes 65535.
                v16 = static_cast<uint16_t>(v << 5 | v >> 6);
            } else {
                int base = static_cast<int8_t>(b[0]);
                // Keeps the signed range symmetric, with -128 and -127 meaning the same.
                if (base == -128)
                    base = -127;
                const int v = std::min(1023, std::max(-1023, base * 8 + scaled));
                const int magnitude = v < 0 ? -v : v;
                // The magnitude is widened and the sign put back afterwards, so ±1023 becomes
                // ±32767 and -32768 does not occur.
                const int wide = magnitude << 5 | magnitude >> 5;
                v16 = static_cast<uint16_t>(static_cast<int16_t>(v < 0 ? -wide : wide));
            }
            std::memcpy(&texels[(y * kEtcBlock + x) * stride], &v16, 2);
        }
}

/* --- ASTC ----------------------------------------------------------- */

/* The block sizes of 2D ASTC. */
constexpr uint32_t kAstcSizes[][2] = {{4, 4},  {5, 4},   {5, 5},   {6, 5},  {6, 6},
                                      {8, 5},  {8, 6},   {8, 8},   {10, 5}, {10, 6},
                                      {10, 8}, {10, 10}, {12, 10}, {12, 12}};

// Width and height are not interchangeable: 5 x 4 is accepted, 4 x 5 is not.
bool astcSize(uint32_t w, uint32_t h) {
    for (const auto &s : kAstcSizes)
        if (s[0] == w && s[1] == h)
            return true;
    return false;
}

/* Decompress-only codec contexts, one per block size and profile, made on
 * first use and kept; a context decodes one image at a time, so decoding
 * holds the lock. */
struct ContextFree {
    void operator()(astcenc_context *c) const { astcenc_context_free(c); }
};
// The mutex guards both the map and the use of the contexts in it, so it must be held until a
// decode has finished.
struct Contexts {
    std::mutex mutex;
    std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<astcenc_context, ContextFree>> byKey;
};
Contexts &contexts() {
    static Contexts *c = new Contexts; /* outlives every caller's static destruction */
    return *c;
}

bool decodeAstc(uint32_t bw, uint32_t bh, bool srgb, const uint8_t *blocks, size_t bytes,
                uint32_t width, uint32_t height, std::vector<uint8_t> *out) {
    Contexts &c = contexts();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Block sides are at most 12, so they share one key word without clashing. A new slot is
    // empty, and stays so if making the context fails, so that a later call tries again.
    auto &slot = c.byKey[{bw << 8 | bh, srgb ? 1u : 0u}];
    if (!slot) {
        astcenc_config config{};
        astcenc_context *made = nullptr;
        if (astcenc_config_init(srgb ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR, bw, bh, 1,
                                ASTCENC_PRE_FASTEST, ASTCENC_FLG_DECOMPRESS_ONLY,
                                &config) != ASTCENC_SUCCESS ||
            astcenc_context_alloc(&config, 1, &made) != ASTCENC_SUCCESS)
            return false;
        slot.reset(made);
    }
    // Must come before the data pointer is taken, since assigning can move the storage.
    out->assign(static_cast<size_t>(width) * height * 4, 0);
    void *slices[1] = {out->data()};
    astcenc_image image{width, height, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle identity{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    const astcenc_error e =
        astcenc_decompress_image(slot.get(), blocks, bytes, &image, &identity, 0);
    // Runs before the result is examined, so a failed decode also leaves the kept context reset
    // for the next image.
    astcenc_decompress_reset(slot.get());
    return e == ASTCENC_SUCCESS;
}

} // namespace

uint32_t blockBytes(BlockFormat format) {
    switch (format) {
    case BlockFormat::Astc:
    case BlockFormat::Etc2Rgba8:
    case BlockFormat::EacR11G11:
    case BlockFormat::EacR11G11Snorm:
        return 16;
    default:
        return 8;
    }
}

uint32_t decodedTexelBytes(BlockFormat format) {
    return format == BlockFormat::EacR11 || format == BlockFormat::EacR11Snorm ? 2u : 4u;
}

// The caller provides blockBytes(format) readable bytes and room for 16 texels of
// decodedTexelBytes(format) each. ASTC is refused, as its blocks go through decodeAstc.
bool decodeEtcBlock(BlockFormat format, const uint8_t *block, uint8_t *texels) {
    switch (format) {
    case BlockFormat::Astc:
        return false;
    case BlockFormat::Etc2Rgb8:
        etc2ColourBlock(block, false, texels);
        return true;
    case BlockFormat::Etc2Rgb8A1:
        etc2ColourBlock(block, true, texels);
        return true;
    case BlockFormat::Etc2Rgba8:
        // The colour half comes second in the block but must be decoded first: it writes alpha 255
        // to each texel, which eacAlpha then replaces.
        etc2ColourBlock(block + 8, false, texels);
        eacAlpha(block, texels);
        return true;
    case BlockFormat::EacR11:
    case BlockFormat::EacR11Snorm:
        eac11(block, format == BlockFormat::EacR11Snorm, texels, 2);
        return true;
    case BlockFormat::EacR11G11:
    case BlockFormat::EacR11G11Snorm: {
        const bool snorm = format == BlockFormat::EacR11G11Snorm;
        // A stride of 4 interleaves the two channels, the second starting 2 bytes into each texel.
        eac11(block, snorm, texels, 4);
        eac11(block + 8, snorm, texels + 2, 4);
        return true;
    }
    }
    return false;
}

bool decodeBlockImage(BlockFormat format, uint32_t blockWidth, uint32_t blockHeight, bool srgb,
                      const uint8_t *blocks, size_t bytes, uint32_t width, uint32_t height,
                      std::vector<uint8_t> *out) {
    // Clearing first means that a refused request leaves the output empty rather than holding an
    // earlier image.
    out->clear();
    const bool astc = format == BlockFormat::Astc;
    if (width == 0 || height == 0 ||
        (astc ? !astcSize(blockWidth, blockHeight)
              : blockWidth != kEtcBlock || blockHeight != kEtcBlock))
        return false;
    // Partly covered blocks count as whole ones: a width of 10 with 4-wide blocks needs 3.
    const size_t across = (width + blockWidth - 1) / blockWidth;
    const size_t down = (height + blockHeight - 1) / blockHeight;
    const uint32_t size = blockBytes(format);
    // Surplus bytes are accepted and ignored; too few fail before anything is read.
    if (blocks == nullptr || bytes < across * down * size)
        return false;
    if (astc) {
        if (!decodeAstc(blockWidth, blockHeight, srgb, blocks, across * down * size, width, height,
                        out)) {
            // decodeAstc may already have sized the output before failing.
            out->clear();
            return false;
        }
        return true;
    }
    const uint32_t texel = decodedTexelBytes(format);
    out->resize(static_cast<size_t>(width) * height * texel);
    // Sized for the widest texel, 4 bytes; the 2-byte formats fill only the first half.
    uint8_t decoded[kEtcTexels * 4];
    for (size_t by = 0; by < down; ++by)
        for (size_t bx = 0; bx < across; ++bx) {
            decodeEtcBlock(format, blocks + (by * across + bx) * size, decoded);
            // Crops blocks that overhang the image. At width 10 the third block supplies only its
            // columns 0 and 1.
            for (uint32_t y = 0; y < kEtcBlock && by * kEtcBlock + y < height; ++y)
                for (uint32_t x = 0; x < kEtcBlock && bx * kEtcBlock + x < width; ++x)
                    std::memcpy(
                        &(*out)[((by * kEtcBlock + y) * width + bx * kEtcBlock + x) * texel],
                        &decoded[(y * kEtcBlock + x) * texel], texel);
        }
    return true;
}

} // namespace kal_sim
