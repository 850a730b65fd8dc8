// Correction maps of the dewarp library.
//
// A map is a grid of source positions sampled every stepX x stepY output
// pixels (the last column at W - 1 and the last row at H - 1). Each grid point
// holds a map word: with bits <= 16 one u32 word, low half (int)(X * 2^shift)
// and high half (int)(Y * 2^shift), each truncated to 16 bits; with bits 17 to
// 31 two planes of int32 (x plane, then the y plane gridCols x gridRows words
// later); with bits >= 32 nothing is written. The buffer row stride is
// gridCols words; the caller provides room for every grid row.
#pragma once

#include <cstdint>

#include "tlm_export.h"

// Every map function refuses camera data it cannot make a sound map of (a
// null model input, a NaN or infinite value, a focal length or radius that
// is not positive): it returns its error code and leaves the caller's map as
// it was.

// Lens model: rational radial (k1..k6) and tangential (p1, p2) distortion.
// K: 3x3 camera matrix row by row; D: k1 k2 p1 p2 k3 k4 k5 k6. zoom <= 0 (or
// NaN or infinite) counts as 1; only fx, cx, fy and cy of K are read. Returns
// -1 when K or D is null, K or D holds a value that is not finite, fx or fy
// is not positive, or the sizes/steps are not positive; else 0.
TLM_EXPORT int CreateUpdateDewarpMap(uint32_t *map, int gridCols, int gridRows, int bits, int shift,
                                     double *K, double *D, int W, int H, float zoom, int stepX,
                                     int stepY);

// Equidistant fisheye model with k1..k4 = D[0..3] (D[4..] are not read),
// centred on the image: the principal point of K gives only the output
// offset. Results as CreateUpdateDewarpMap.
TLM_EXPORT int CreateUpdateFisheyeDewarpMap(uint32_t *map, int gridCols, int gridRows, int bits,
                                            int shift, double *K, double *D, int W, int H,
                                            float zoom, int stepX, int stepY);

// Stretches each row's chord of the circle (cx, cy, r) across the width W.
// srcW and srcH are only checked (1 .. 8191). Returns 0, or -1 when map is
// null, a size is outside 1 .. 8191, the grid does not fit the buffer, cx,
// cy or r is not finite, or r is not positive.
TLM_EXPORT int CreateUpdateFisheyeExpandMap(uint32_t *map, int gridCols, int gridRows, int bits,
                                            int shift, int srcW, int srcH, int W, int H, float cx,
                                            float cy, double r, int stepX, int stepY);

// Perspective model: each output point (x*scaleX + offX, y*scaleY + offY) is
// sent through the inverse of the homography Hm (3x3, row by row). Returns 1
// when map or Hm is null, Hm is singular or not finite, a scale or offset is
// not finite, or the sizes/steps are not positive; else 0.
TLM_EXPORT int CreateUpdatePerspectiveMap(uint32_t *map, int gridCols, int gridRows, int bits,
                                          int shift, double *Hm, int W, int H, int stepX, int stepY,
                                          float scaleX, float scaleY, float offX, float offY);

// Identity grid on a 16-pixel step in 12.4 fixed point; rows clamp at maxY,
// coordinates of 4096 or more are written as 0xffff.
TLM_EXPORT void createBypassMap(uint32_t *map, int cols, int rows, int unused, int maxY);

// Scale and offsets that fit a w x h image warped by Hm into the frame.
TLM_EXPORT int computePerspectiveFront(double *Hm, int w, int h, double *scale, int *offX,
                                       int *offY);

// Clamps *v into [lo, hi] (raised to lo first, then lowered to hi).
TLM_EXPORT int clipSizef(float *v, float lo, float hi);

// Polar unwrap of a circular fisheye image (cx, cy, R) into a W x H panorama
// or up to four panels selected by the splits s0 (row), s1 and s2 (columns).
// `panels` is a mask of the panel bits (0x20 = all panels); srcW and srcH
// are not read. Returns 0, or -1 when map is null, the grid does not fit the
// buffer, cx, cy or R is not finite, R is not positive, or the working table
// cannot be allocated.
TLM_EXPORT int CreateUpdateWarpPolarMap(uint32_t *map, int gridCols, int gridRows, int bits,
                                        int shift, int srcW, int srcH, int W, int H, float cx,
                                        float cy, double R, int s0, int s1, int s2, int stepX,
                                        int stepY, int panels);

// ---- Full-resolution undistort-rectify maps and integer grids ----

// Map types of the undistort-rectify functions.
enum {
    BF_MAP_FIXED = 3,  // map1: int16 (x, y) pairs; map2: u16 sub-pixel index
    BF_MAP_FLOAT2 = 4, // map1: float u; map2: float v
};

// Copies K into dst; with centre non-zero the principal point becomes the
// image centre ((width - 1) / 2, (height - 1) / 2).
TLM_EXPORT void getDefaultNewCameraMatrixD(double *dst, double *src, int width, int height,
                                           int centre);

// Threads of the full-resolution map calls (bfInitUndistortRectifyMap):
// rows are split in bands among this many threads, with the same result for
// any count. n <= 0 restores the default, one per processor the process may
// run on (its affinity mask).
TLM_EXPORT void bfSetNumThreads(int n);
TLM_EXPORT int bfGetNumThreads();

// Lens undistortion maps for every pixel. R (the rectification) is not used:
// the maps undistort only. Of K only fx, cx, fy, cy are read; the new camera
// P (null: K with the principal point at the image centre) is inverted
// whole. The pitches are in elements of the map's type: int16 for type 3
// map1 (2 per pixel) and u16 for its map2, floats for type 4, (u, v) float
// pairs for any other type. Returns 0, or -1 with the maps untouched when K,
// D or map1 (or map2 for types 3 and 4) is null, a size is not positive, K,
// D or P holds a value that is not finite, a focal length of K or of the new
// camera is not positive, or the new camera is singular.
TLM_EXPORT int bfInitUndistortRectifyMap(double *K, double *D, double *R, double *P, int width,
                                         int height, int type, void *map1, int pitch1, void *map2,
                                         int pitch2);

// The same maps written only at the grid points of full-size maps; of the new
// camera only fx, cx, fy, cy are read. Results as bfInitUndistortRectifyMap,
// and -1 for a step below 1.
TLM_EXPORT int bfInitUndistortRectifyMap2(double *K, double *D, double *R, double *P, int width,
                                          int height, int type, void *map1, int pitch1, void *map2,
                                          int pitch2, int stepX, int stepY);

// Fisheye undistortion maps; both maps advance width * 4 bytes per row. R
// (the rectification) is not used: the maps undistort only. Of K and P only
// fx, cx, fy, cy are read, of D only k1..k4 = D[0..3]; a null K, D or P
// counts as zeros (K, D) or the unit camera (P). Only types 3 and 4 are
// written. Returns 0, or -1 with the maps untouched when a map is null, the
// type is neither 3 nor 4, a size (or step) is not positive, a given K, D or
// P holds a value that is not finite, or a given K or P has a focal length
// that is not positive.
TLM_EXPORT int fisheyeInitUndistortRectifyMap(double *K, double *D, double *R, double *P, int width,
                                              int height, int type, float *map1, float *map2);
TLM_EXPORT int fisheyeInitUndistortRectifyMap2(double *K, double *D, double *R, double *P,
                                               int width, int height, int type, float *map1,
                                               float *map2, int stepX, int stepY);

// Integer grid built from two float maps by CreateGridMapInt. `data` holds
// buf_cols x buf_rows x values of the x plane followed by the y plane.
struct tag_grid_map_struct {
    int32_t cols;
    int32_t rows;
    int32_t step_x;
    int32_t step_y;
    int32_t last_w;
    int32_t last_h;
    int32_t valid;
    int32_t split_col_top;
    int32_t split_col_bottom;
    int32_t split_row;
    int32_t buf_cols;
    int32_t buf_rows;
    int32_t *data;
};

// Samples W x H float maps (row pitch W) every stepX x stepY pixels into
// `grid`, scaled by 2^shift, optionally with a split row and split columns.
// Returns 0, or -1 on bad arguments, when a sampled map value is not finite
// or when the buffer cannot be allocated (the record is then untouched).
TLM_EXPORT int CreateGridMapInt(float *mapX, float *mapY, tag_grid_map_struct *grid, int W, int H,
                                int stepX, int stepY, int shift, int split, int splitRow,
                                int splitColTop, int splitColBottom, int srcW, int srcH);

// Frees the grid's buffer and clears its geometry; null is ignored.
TLM_EXPORT void ReleaseGridMap(tag_grid_map_struct *grid);
