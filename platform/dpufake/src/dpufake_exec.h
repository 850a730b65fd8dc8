// Executor of the display-driver stand-in: decodes a blit request's command
// words by the unit's register map and runs each pass on host memory.
//
// Contract (what the stand-in does with the registers; one table below):
// - Stream: 0x14000000 + n, register, n words writes n consecutive registers;
//   0x20000100 / 0x20000101 are markers, each followed by a write of 0x60
//   (1 strip follows, 2 end). Anything else, or more than 256 words, makes
//   the request fail (EINVAL). Writing 1 to 0x403C starts the engine: the
//   pass runs with the registers as they are, so later strips reuse them.
// - Chain: the store reads the unit named by 0x94C; every unit reads the unit
//   its engine word names (decode fetch 0x828, perspective fetch 0x848,
//   combining unit 0x868, matrix 0x8A8, scalers 0x8C8 / 0x8E8, blend 0x928
//   with its second input in bits 8..13). A fetch whose selector is non-zero
//   takes the components its own plane lacks (bit count 0) from that fetch.
// - Fetch: (count X + 1) x (count Y + 1) output pixels. With swap clear,
//   output x walks source x and output y source y; with swap set, output x
//   walks source y and output y source x. An axis starts at -start, half a
//   pixel less when its direction is non-zero, and moves by increment / 4
//   pixels per output step; positions are floored and clamped to the size
//   word's rectangle. Pixels are little-endian bpp-bit values, components
//   cut by the bit-count and shift bytes (byte 3 R/Y, 2 G/U, 1 B/V, 0 A);
//   when G and B share a shift the plane is packed 4:2:2 (even pixels carry
//   U, odd pixels V). A fetch control without bit 31 and with bit 4 is a
//   constant colour (constant word 0xRRGGBBAA). Control bits 17..18 convert
//   YUV to RGB: 1 BT.601 limited range, 3 BT.709 limited range, 2 BT.601
//   full range. Control 0x200 scales alpha, 0x2000 scales colour by the
//   constant word's low byte / 255.
// - A field of an interlaced frame is made a frame by the vertical scaler;
//   the deinterlace word (0x1018) and the scalers' phase words are not
//   modelled.
// - Warp (perspective fetch warp word 0x1958 = (kind << 8) + bits per point,
//   non-zero): the third fetch's base, line and counts describe the
//   coordinate plane, one point per output pixel (clamped to the plane),
//   points of 4, 8, 16 or 32 bits packed from bit 0 of each row. A point
//   holds two two's-complement halves, u in the low and v in the high half,
//   with 4 fractional bits (2 for 8-bit points, 1 for 4-bit points). Output
//   pixel (x, y) samples the source rectangle bilinearly, edges repeated,
//   at: kind 0 (u, v); kind 1 (x + s0 + u, y + s1 + v); kind 2 along each
//   row, (s0 + u, s1 + y + v) at x = 0, then the previous position plus
//   (1 + u, v); s0, s1 are the signed start words 0x195C, 0x1960 in 1/16
//   pixel. The packed start word 0x1964 is carried, not used.
// - Scalers: bilinear, sample centres aligned ((o + 0.5) x step - 0.5),
//   edges clamped; step = factor / 0x80000 with control bit 4 (enlarging),
//   else 0x80000 / factor; output size from control bits 16..29; control
//   bit 0 clear passes through.
// - Matrix (control bits 0..1 non-zero): 3 x 4 coefficients, 13-bit signed,
//   words 0..5 low then high half; out = sum(in x m) / 1024 + offset / 255.
// - Blend (control bit 0): OpenGL factors 0, 1, 0x302..0x305, 0x8003 and
//   0x8004 with the constant alpha register; equation 0x8006 (add) only.
// - Store: writes its input at base with the line's byte stride; bpp 64
//   writes each 32-bit pixel twice; plane control bits 16..17 convert RGB to
//   YUV with the modes above.
// - Tiled sources (a non-zero modifier in the job): a fetch whose base lies
//   at or above one of the job's plane addresses (the highest such), by less
//   than 16 bytes plus 15 of its lines, reads that plane from its origin, with the job's left, top
//   and byte stride, instead of the fetch's tile words; the fetch's start, walk and size keep their
//   meaning. Decoder tiles (0xF000000000000001) are 8 bytes wide and 128 rows high, 1024 bytes
//   each, stored tile after tile, a row of tiles taking byte stride x 128 bytes: byte (bx, row)
//   lies at (row / 128) x stride x 128 + (bx / 8) x 1024 + (row % 128) x 8 + bx % 8. Their plane 1
//   (interleaved chroma) is walked in luma rows from the job's top and holds chroma row = luma row
//   / 2, from left / 2. Tiled and super-tiled sources (0x7E00000000000001 / 2) are kept linear by
//   the stand-in (as the GPU stand-in keeps its tilings), plane 1 from left / 2, top / 2. Other
//   modifiers fail the request (EINVAL).
#ifndef DPUFAKE_EXEC_H
#define DPUFAKE_EXEC_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dpufake {

// Host memory the unit may touch; false when [addr, addr + len) is outside
// every registered region.
using RangeCheck = bool (*)(uint64_t addr, uint64_t len);

struct ExecResult {
    int err = 0; // 0, EINVAL (undecodable) or EFAULT (memory)
    uint32_t passes = 0;
    std::string why;
};

ExecResult execute(const uint32_t *words, uint32_t count, const uint8_t *job, bool run,
                   RangeCheck check);

} // namespace dpufake

#endif
