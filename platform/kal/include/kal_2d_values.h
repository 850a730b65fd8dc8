/* What the libKAL 2D values mean: one table shared by the simulated 2D
 * engine (src/sim/kal_sim_2d.cpp), the composer's tests and the GPU blit
 * back end.
 *
 * Pixels: every format of kal_surf.h is read into ARGB with 8 bits per
 * channel; X formats read alpha as 255. YUV formats (500 to 507) are
 * converted as BT.601 limited range (the conversion of OpenCV's
 * COLOR_YUV2RGB_*):
 *   R = 1.164 (Y - 16) + 1.596 (V - 128)
 *   G = 1.164 (Y - 16) - 0.813 (V - 128) - 0.391 (U - 128)
 *   B = 1.164 (Y - 16) + 2.018 (U - 128)
 * rounded and clamped to 0..255, chroma shared by 2x2 (4:2:0) or 2x1
 * (4:2:2) pixels.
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
 * qxo2D_CalcStretchFactor, clamped to the source rectangle; filter blits
 * sample bilinearly (kernel sizes 1 to 9 are accepted; the filter type 0 is
 * the only one).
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

#endif
