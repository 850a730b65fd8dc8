/* libKAL: surfaces over video memory.
 *
 * A surface is a 2D image in the simulated GPU's video memory, with a KAL
 * format, a tiling and an orientation. Formats (bits per pixel):
 *   205 qxSURF_R4G4B4A4  16      206 qxSURF_X1R5G5B5  16
 *   207 qxSURF_A1R5G5B5  16
 *   208 qxSURF_R5G5B5A1  16      209 qxSURF_R5G6B5    16
 *   210 qxSURF_R8G8B8    24      211 qxSURF_X8R8G8B8  32
 *   212 qxSURF_A8R8G8B8  32      213 qxSURF_R8G8B8A8  32
 *   224 qxSURF_R8G8B8X8  32      301 qxSURF_A1B5G5R5  16
 *   302 qxSURF_B5G6R5    16      303 qxSURF_B8G8R8    24
 *   305 qxSURF_X8B8G8R8  32      306 qxSURF_A8B8G8R8  32
 *   313 qxSURF_B4G4R4A4  16      315 qxSURF_B8G8R8X8  32
 *   316 qxSURF_B8G8R8A8  32      319 qxSURF_X1B5G5R5  16
 *   600 qxSURF_D16       16      601 qxSURF_D24S8     32
 *   602 qxSURF_D32       32      603 qxSURF_D24X8     32
 *   609 qxSURF_S8         8      801 qxSURF_L8         8
 *   500 qxSURF_YUY2      16 packed     501 qxSURF_UYVY  16 packed
 *   502 qxSURF_YV12      12 Y, V, U    503 qxSURF_I420  12 Y, U, V
 *   504 qxSURF_NV12      12 Y, UV      505 qxSURF_NV21  12 Y, VU
 *   506 qxSURF_NV16      16 Y, UV      507 qxSURF_NV61  16 Y, VU
 *   508 qxSURF_YVYU      16 packed     509 qxSURF_VYUY  16 packed
 * The 2D engine reads and writes the formats 206, 207, 209, 211 to 213,
 * 224, 301, 302, 305, 306, 315, 316, 319 and 500 to 509; the others are
 * surfaces for the CPU. Packed YUV orders its bytes as the name does
 * (508: Y0 V Y1 U, 509: V Y0 U Y1).
 * Names give the components from the most significant bit of a pixel read
 * as a little-endian word. Tilings: 1 linear, 2 tiled (4x4), 4 super-tiled
 * (64x64); the bit 16 adds a second (bottom) buffer: 18 and 20.
 * Layout: the width is aligned to 16 pixels when linear (a test may choose
 * another, kal_2d_testctl.h; 4 tiled, 64
 * super-tiled), the height to 1 (4, 64); the stride is the aligned width
 * times the bytes per pixel of the first plane. Planar chroma planes follow
 * the luma plane: 502 and 503 have two planes of stride
 * ((stride / 2) + 15) & ~15 and half the rows, 504/505 one plane of stride
 * bytes and half the rows, 506/507 one of stride bytes and all rows.
 * Every call is logged and can be scripted to fail (kal_2d_testctl.h). */
#ifndef KAL_SURF_H
#define KAL_SURF_H

#include <stdint.h>

#include "kal_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _qxoSURF *qxoSURF;

#define qxSURF_R4G4B4A4 205u
#define qxSURF_A1R5G5B5 207u
#define qxSURF_R5G5B5A1 208u
#define qxSURF_R5G6B5 209u
#define qxSURF_R8G8B8 210u
#define qxSURF_X8R8G8B8 211u
#define qxSURF_A8R8G8B8 212u
#define qxSURF_R8G8B8A8 213u
#define qxSURF_R8G8B8X8 224u
#define qxSURF_X1R5G5B5 206u
#define qxSURF_A1B5G5R5 301u
#define qxSURF_X1B5G5R5 319u
#define qxSURF_B8G8R8X8 315u
#define qxSURF_B5G6R5 302u
#define qxSURF_B8G8R8 303u
#define qxSURF_X8B8G8R8 305u
#define qxSURF_A8B8G8R8 306u
#define qxSURF_B4G4R4A4 313u
#define qxSURF_B8G8R8A8 316u
#define qxSURF_D16 600u
#define qxSURF_D24S8 601u
#define qxSURF_D32 602u
#define qxSURF_D24X8 603u
#define qxSURF_S8 609u
#define qxSURF_L8 801u
#define qxSURF_YUY2 500u
#define qxSURF_UYVY 501u
#define qxSURF_YV12 502u
#define qxSURF_I420 503u
#define qxSURF_NV12 504u
#define qxSURF_NV21 505u
#define qxSURF_NV16 506u
#define qxSURF_NV61 507u
#define qxSURF_YVYU 508u
#define qxSURF_VYUY 509u
/* The dummy source of brush fills in multi-source blits: never read. */
#define qxSURF_DUMMY_SOURCE 701u

#define qxTILING_LINEAR 1u
#define qxTILING_TILED 2u
#define qxTILING_SUPER_TILED 4u
#define qxTILING_SPLIT_BUFFER 16u

/* Creates a width x height surface (1 to 16384 each) of format and tiling
 * in newly allocated video memory, zero-filled. hal may be NULL. */
qxeSTATUS qxoSURF_Construct(qxoHAL hal, int32_t width, int32_t height, uint32_t format,
                            uint32_t tiling, qxoSURF *surface);
/* Frees the surface and its video memory; NULL is accepted. */
qxeSTATUS qxoSURF_Destroy(qxoSURF surface);

qxeSTATUS qxoSURF_GetSize(qxoSURF surface, int32_t *width, int32_t *height);
/* Aligned width and height in pixels and the first plane's stride in
 * bytes; each output may be NULL. */
qxeSTATUS qxoSURF_GetAlignedSize(qxoSURF surface, int32_t *width, int32_t *height, int32_t *stride);
qxeSTATUS qxoSURF_GetFormat(qxoSURF surface, uint32_t *format);
qxeSTATUS qxoSURF_GetTiling(qxoSURF surface, uint32_t *tiling);
/* Bits per pixel of a format (of its first plane's sampling for YUV: 12 or
 * 16); an unknown format is qxSTATUS_NOT_SUPPORTED. */
qxeSTATUS qxoSURF_QueryFormat(uint32_t format, uint32_t *bitsPerPixel);
/* Orientation: 0 top-down, 1 bottom-up (row 0 is the image's last row). */
qxeSTATUS qxoSURF_QueryOrientation(qxoSURF surface, int32_t *bottomUp);
qxeSTATUS qxoSURF_SetOrientation(qxoSURF surface, int32_t bottomUp);
/* GPU addresses and host pointers of up to three planes (unused ones 0);
 * either array may be NULL. Locks nest; each needs an unlock. */
qxeSTATUS qxoSURF_Lock(qxoSURF surface, uint32_t address[3], void *memory[3]);
qxeSTATUS qxoSURF_Unlock(qxoSURF surface, void *memory);
/* Takes in what other processes changed in the surface's shared record. */
qxeSTATUS qxoSURF_PopSharedInfo(qxoSURF surface);
/* Makes surface the source of the 2D engine that the calling thread used
 * last, read with rotation (0 to 3 quarter turns, kal_2d_values.h). */
qxeSTATUS qxoSURF_Set2DSource(qxoSURF surface, uint32_t rotation);
/* Byte offset of the bottom buffer of a split-buffer tiling (0 otherwise). */
qxeSTATUS qxoSURF_GetBottomBufferOffset(qxoSURF surface, uint32_t *offset);

#ifdef __cplusplus
}
#endif

#endif
