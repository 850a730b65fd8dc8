/* What the libKAL 2D values mean: one table shared by the simulated 2D
 * engine (src/sim/kal_sim_2d.cpp), the composer's tests and the GPU blit
 * back end.
 *
 * Pixels: every format of kal_surf.h is read into ARGB with 8 bits per
 * channel; X formats read alpha as 255, 5- and 6-bit channels repeat their
 * high bits below (v << 3 | v >> 2), a 1-bit alpha reads 0 or 255. Writes
 * keep the high bits of each channel (alpha >> 7 for 1 bit); the X bits of a
 * target take the alpha. YUV formats (500 to 509) are
 * converted as BT.601 limited range (the conversion of OpenCV's
 * COLOR_YUV2RGB_*):
 *   R = 1.164 (Y - 16) + 1.596 (V - 128)
 *   G = 1.164 (Y - 16) - 0.813 (V - 128) - 0.391 (U - 128)
 *   B = 1.164 (Y - 16) + 2.018 (U - 128)
 * rounded and clamped to 0..255, chroma shared by 2x2 (4:2:0) or 2x1
 * (4:2:2) pixels. A YUV target is drawn in ARGB and written back with the
 * inverse (BT.601: Y = 16 + 0.257 R + 0.504 G + 0.098 B,
 * U = 128 - 0.148 R - 0.291 G + 0.439 B, V = 128 + 0.439 R - 0.368 G -
 * 0.071 B; BT.709 in src/sim/kal_sim_2d.cpp): luma per written pixel,
 * chroma per block as the mean over its written pixels.
 *
 * Rotations (source read codes): a source rectangle is given in the frame of
 * the rotated source, W x H being the surface's size:
 *   0  rotated(x, y) = image(x, y)
 *   1  rotated(x, y) = image(W - 1 - y, x)          (the image turned 270)
 *   2  rotated(x, y) = image(W - 1 - x, H - 1 - y)  (180)
 *   3  rotated(x, y) = image(y, H - 1 - x)          (the image turned 90)
 *   4  mirror horizontally, 5 mirror vertically (filter blits only)
 * Mirrors of qxo2D_SetBitBlitMirror flip the source rectangle across its
 * own extent (horizontal: left-right, vertical: top-bottom) after rotation.
 * Targets take the same codes 0 to 5: drawing at (x, y) of the target's
 * rotated frame writes the image pixel that a source of that rotation would
 * read there (so a target of code 3 realises a source turned by code 1,
 * code 5 a vertical mirror).
 *
 * Multi-source blits (qxo2D_MultiSourceBlit): per target pixel, the
 * selected sources in ascending index, each with its own registers (source,
 * rectangle, rotation, mirrors, blending, pixel multiplies, global colours,
 * brush, raster operations), blended over what the sources below it left,
 * exactly as successive single blits would. Raster operation 0xF0 takes the
 * source's brush and never reads the source; format 701
 * (qxSURF_DUMMY_SOURCE) is the placeholder source of such fills. A
 * re-based surface (an address before or a size beyond its memory) is
 * valid: only the pixels under the blit rectangle are addressed.
 *
 * Blending, per pixel with channels in 0..255 (products divided by 255 and
 * rounded):
 *   1. source s, destination d read as ARGB;
 *   2. premultiply: s.rgb *= s.a when srcPremultiplySrcAlpha is 1,
 *      d.rgb *= d.a when dstPremultiplyDstAlpha is 1; srcPremultiplyGlobalMode
 *      1: s.rgb *= global alpha, 2: s.rgb *= the global colour's r, g, b;
 *   3. alpha modes: 0 normal, 1 inversed (255 - a); global alpha modes:
 *      0 the pixel's alpha, 1 the global colour's alpha, 2 the pixel's alpha
 *      times the global alpha;
 *   4. with blending: out = s * Fs + d * Fd per channel (alpha included),
 *      factor modes 0 zero, 1 one, 2 the other side's alpha (source factor:
 *      destination alpha; destination factor: source alpha), 3 one minus it;
 *      without blending: out = s (with its alpha of step 3);
 *   5. dstDemultiplyDstAlpha 1 divides out.rgb by out.a.
 * Raster operations: 0xCC copy the source, 0xF0 the brush.
 * Stretch blits sample the nearest source pixel: source x = source left +
 * ((x - destination left) * factor + 0x8000) >> 16 with the 16.16 factor of
 * qxo2D_CalcStretchFactor, clamped to the source rectangle. Filter blits
 * map destination pixel centres onto the source rectangle
 * (f = left + (u + 0.5) * source size / destination size - 0.5, edges
 * repeated) and read the source before writing (a filter blit may draw onto
 * its own source): type 0 samples bilinearly at f (kernel sizes 1 to 9 are
 * accepted), type 1 (blur) averages the kernel-sized box around pixel
 * floor(f + 0.5), from -(k - 1) / 2 to k / 2, rounding the mean.
 * Tiling: the stand-in keeps tiled and super-tiled surfaces linear in memory
 * (same strides), so the engine reads and writes every tiling alike. */
#ifndef KAL_2D_VALUES_H
#define KAL_2D_VALUES_H

#define qx2D_ROP_COPY 0xCC
#define qx2D_ROP_BRUSH 0xF0

#define qx2D_ALPHA_NORMAL 0
#define qx2D_ALPHA_INVERSED 1
#define qx2D_GLOBAL_ALPHA_OFF 0
#define qx2D_GLOBAL_ALPHA_ON 1
#define qx2D_GLOBAL_ALPHA_SCALE 2
#define qx2D_FACTOR_ZERO 0
#define qx2D_FACTOR_ONE 1
#define qx2D_FACTOR_NORMAL 2
#define qx2D_FACTOR_INVERSED 3
#define qx2D_GLOBAL_COLOR_MULTIPLY_DISABLE 0
#define qx2D_GLOBAL_COLOR_MULTIPLY_ALPHA 1
#define qx2D_GLOBAL_COLOR_MULTIPLY_COLOR 2

/* YUV colour modes of qxo2D_SetYUVColorMode (kal_blit.h): BT.601 as above;
 * BT.709 limited range:
 *   R = 1.164 (Y - 16) + 1.793 (V - 128)
 *   G = 1.164 (Y - 16) - 0.533 (V - 128) - 0.213 (U - 128)
 *   B = 1.164 (Y - 16) + 2.112 (U - 128) */
#define qx2D_YUV_BT601 0
#define qx2D_YUV_BT709 1

/* Filter types of qxo2D_SetFilterType: 0 the kernel of the sizes set by
 * qxo2D_SetKernelSize, 1 the blur (the mean of a box of those sizes). */
#define qx2D_FILTER_SCALE 0
#define qx2D_FILTER_BLUR 1

/* Tiling codes of the generic source and target calls. */
#define qx2D_TILING_LINEAR 1
#define qx2D_TILING_TILED 2
#define qx2D_TILING_SUPER_TILED 4

/* Source rotation codes of filter blits beyond 0..3: mirrors. */
#define qx2D_ROTATION_MIRROR_X 4
#define qx2D_ROTATION_MIRROR_Y 5

#endif
