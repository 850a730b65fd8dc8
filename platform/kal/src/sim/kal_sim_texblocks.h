/* The texture unit's block-compressed formats: ASTC (LDR, every 2D block
 * size), ETC2 RGB8, RGB8A1 and RGBA8, and EAC R11 and R11G11, decoded into
 * uncompressed texels that the shader core samples, filters and wraps like
 * any other texture. ASTC blocks are decoded by the ASTC reference codec
 * (libastcenc); the ETC2 and EAC blocks by the decoder here, which follows
 * the Khronos Data Format Specification. Any bytes are a block: a block
 * that is not valid decodes to what its format gives such blocks (ASTC's
 * error colour), never a read beyond its own bytes. */
#ifndef KAL_SIM_TEXBLOCKS_H
#define KAL_SIM_TEXBLOCKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kal_sim {

enum class BlockFormat : uint32_t {
    Astc,          /* RGBA8 texels (sRGB-encoded for the sRGB forms) */
    Etc2Rgb8,      /* RGBA8, alpha one */
    Etc2Rgb8A1,    /* RGBA8, punch-through alpha */
    Etc2Rgba8,     /* RGBA8 */
    EacR11,        /* R16 unsigned normalised */
    EacR11Snorm,   /* R16 signed normalised */
    EacR11G11,     /* R16G16 unsigned normalised */
    EacR11G11Snorm /* R16G16 signed normalised */
};

/* The bytes of one block of the format (8 or 16). */
uint32_t blockBytes(BlockFormat format);
/* The bytes of one decoded texel (2 or 4). */
uint32_t decodedTexelBytes(BlockFormat format);

/* The 4 x 4 texels of one ETC2 or EAC block (blockBytes of block), row by
 * row, decodedTexelBytes each. False for ASTC. */
bool decodeEtcBlock(BlockFormat format, const uint8_t *block, uint8_t *texels);

/* A width x height image of blocks of blockWidth x blockHeight texels
 * (ETC2 and EAC: 4 x 4), the blocks row by row without gaps, decoded into
 * texels row by row (the partial blocks at the right and bottom edges
 * cropped). srgb selects the ASTC sRGB profile. False, with out empty, for
 * a block size the format does not have or bytes too few for the image. */
bool decodeBlockImage(BlockFormat format, uint32_t blockWidth, uint32_t blockHeight, bool srgb,
                      const uint8_t *blocks, size_t bytes, uint32_t width, uint32_t height,
                      std::vector<uint8_t> *out);

} // namespace kal_sim

#endif
