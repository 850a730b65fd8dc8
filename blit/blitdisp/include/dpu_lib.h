/* The display-unit layer of libblitdisp: one unit context (dpuCtx) holds the
 * pass's surfaces and settings; DpuBlit / DpuClearColor compute one register
 * program per pipeline unit and DpuFlush submits them to the display driver.
 * Every function returns 0 on success and -1 on failure unless said;
 * failures print "source/dpuv1/dpu_lib:<line> <message>" to standard output.
 * Lifecycle: DpuInit allocates a context (create/destroy), DpuUninit frees it. */
#ifndef DPU_LIB_H
#define DPU_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pipeline unit identifiers, the values that source selectors use. */
enum {
    DPU_UNIT_DECODE_FETCH = 1,
    DPU_UNIT_PERSP_FETCH = 2,
    DPU_UNIT_THIRD_FETCH = 3,
    DPU_UNIT_COMBINE = 4,
    DPU_UNIT_MATRIX = 6,
    DPU_UNIT_HSCALER = 7,
    DPU_UNIT_VSCALER = 8,
    DPU_UNIT_BLEND = 10,
};

/* Flags word bits. */
enum {
    DPU_FLAG_CONST_COLOR = 0x1,
    DPU_FLAG_HAS_ADDRESS = 0x2,
    DPU_FLAG_WARP = 0x8,
    DPU_FLAG_ALPHA_BLEND = 0x10,
    DPU_FLAG_STRETCH = 0x100,
    DPU_FLAG_H_ENLARGE = 0x200,
    DPU_FLAG_V_ENLARGE = 0x400,
    DPU_FLAG_CSC = 0x800,
    DPU_FLAG_SRC_PREMUL1 = 0x1000,
    DPU_FLAG_SRC_PREMUL2 = 0x2000,
    DPU_FLAG_SEC_PREMUL1 = 0x4000,
    DPU_FLAG_SEC_PREMUL2 = 0x8000,
    DPU_FLAG_MULTIBLIT = 0x100000,
    DPU_FLAG_ROT_WORKAROUND = 0x200000,
    DPU_FLAG_SRC_GLOBAL_ALPHA = 0x400000,
    DPU_FLAG_SEC_GLOBAL_ALPHA = 0x800000,
};

/* Unit configuration control bits. */
enum {
    DPU_CFG_PASS_THROUGH = 0x20000000,
    DPU_CFG_IN_USE = 0x40000000,
};

/* One plane of a unit surface. Bit counts and shifts hold one byte per
 * component: byte 3 red (or Y), byte 2 green, byte 1 blue, byte 0 alpha. */
typedef struct {
    uint32_t address;
    uint32_t offset; /* bytes to the rectangle's first pixel */
    uint32_t stride; /* pixels */
    uint32_t height;
    uint32_t byte_stride; /* 0 = derive from bits per pixel and stride */
    uint32_t bpp;
    int32_t left, top, right, bottom;
    uint32_t bit_counts;
    uint32_t shifts;
    /* Walk of DpuGetRotParam. Starts are 15-bit signed, increments 6-bit
     * signed quarter pixels, directions 0 or 0x7FFF. */
    uint32_t count_x, count_y, swap;
    uint32_t x_dir, y_dir;
    int32_t x_inc, y_inc;
    int32_t x_start, y_start, x_start_copy, y_start_copy;
    uint32_t control; /* the plane's control word for its fetch or store */
} dpuPlane;

typedef struct {
    uint32_t tiling; /* k2d_tiling bits */
    uint32_t stride; /* pixels */
    uint32_t height;
    uint32_t reserved;
    uint32_t format; /* unit format code */
    int32_t left, top, right, bottom;
    uint32_t constant; /* constant colour 0xRRGGBBAA, or global alpha in the low byte */
    uint32_t rotation;
    uint32_t layout;     /* plane layout as set */
    uint32_t yuv;        /* 0 RGB, else the YUV conversion mode */
    uint32_t layout_chk; /* 0 RGB, 1 packed, 2 two planes 4:2:0, 3 three, 4 two 4:2:2 */
    uint32_t deinterlace;
    dpuPlane planes[3];
} dpuSurface;

typedef struct {
    uint32_t control, sel, sel2, sel3;
} dpuUnitCfg;

/* Fetch program words (decode, perspective and third fetch). */
typedef struct {
    uint32_t flag;
    uint32_t plane_control, burst, base, line, frame, bit_counts, shifts, start, start_copy, size,
        constant, control, count, walk, deinterlace;
    uint32_t warp, warp_start0, warp_start1, warp_packed;
} dpuFetchProg;

typedef struct {
    uint32_t flag;
    uint32_t plane_control, w400, base, line, frame, unused, bit_counts, shifts;
} dpuStoreProg;

typedef struct {
    uint32_t flag;
    uint32_t control;
    uint32_t coef[8];
} dpuMatrixProg;

typedef struct {
    uint32_t flag;
    uint32_t control, factor, phase;
} dpuScalerProg;

typedef struct {
    uint32_t flag;
    uint32_t control, const_alpha, color_factors, alpha_factors, color_eqs, color_alpha_eq;
} dpuBlendProg;

enum {
    DPU_CFG_DECODE = 0,
    DPU_CFG_PERSP,
    DPU_CFG_THIRD,
    DPU_CFG_STORE,
    DPU_CFG_COMBINE,
    DPU_CFG_MATRIX,
    DPU_CFG_HSCALER,
    DPU_CFG_VSCALER,
    DPU_CFG_BLEND,
    DPU_CFG_COUNT
};

typedef struct dpuCtx {
    dpuSurface src, sec, dst;
    /* Warp record. */
    uint32_t warp_kind, warp_start0, warp_start1, warp_packed;
    dpuPlane warp_plane;
    uint32_t flags;
    /* Blend factors (OpenGL numbers), equations, constant alpha. */
    uint32_t bf_src_color, bf_sec_color, bf_src_alpha, bf_sec_alpha;
    uint32_t color_eq, alpha_eq, const_alpha;
    /* Stretch: phase constant 0x20000, 20-bit factors (0x80000 = 1), output size. */
    uint32_t phase, h_factor, v_factor, out_width, out_height;
    dpuUnitCfg cfg[DPU_CFG_COUNT];
    uint32_t burst_count, burst_size;
    dpuFetchProg decode, persp, third;
    dpuStoreProg store;
    uint32_t combine_flag;
    dpuMatrixProg matrix;
    dpuScalerProg hscaler, vscaler;
    dpuBlendProg blend;
    uint32_t engcfg[8];
    uint32_t unit;
    uint32_t yuv_mode;
    uint32_t reserved;
    int fd; /* the shared device descriptor */
} dpuCtx;

int DpuInit(void **out);
int DpuUninit(dpuCtx *ctx);
int DpuGetDeviceNum(dpuCtx *ctx);
int DpuGetFenceFD(dpuCtx *ctx);
int DpuSyncBuf(dpuCtx *ctx, int dmabuf_fd, int direction);
int DpuWaitCompletion(dpuCtx *ctx, int unit);
int DpuGetDeviceFD(void *any);
int DpuDispatch(dpuCtx *ctx, int unit);

int DpuSetSource(dpuCtx *ctx, uint32_t tiling, uint32_t stride, uint32_t height,
                 uint32_t planeStride, uint32_t address, uint32_t format, uint32_t rotation);
int DpuSetSecSource(dpuCtx *ctx, uint32_t stride, uint32_t height, uint32_t planeStride,
                    uint32_t address, uint32_t format, uint32_t rotation);
int DpuSetDst(dpuCtx *ctx, uint32_t stride, uint32_t height, uint32_t planeStride, uint32_t address,
              uint32_t format, uint32_t rotation);
int DpuSetSourcePlane(dpuCtx *ctx, uint32_t planeStride, uint32_t address, uint32_t id);
int DpuSetDstPlane(dpuCtx *ctx, uint32_t planeStride, uint32_t address, uint32_t id);
int DpuSetSourceRec(dpuCtx *ctx, int left, int top, int right, int bottom);
int DpuSetSecSourceRec(dpuCtx *ctx, int left, int top, int right, int bottom);
int DpuSetDstRec(dpuCtx *ctx, int left, int top, int right, int bottom);
int DpuSetSourceDeinterlace(dpuCtx *ctx, int on);
int DpuSetYUVConversionMode(dpuCtx *ctx, uint32_t mode);
int DpuEnableAlphaBlend(dpuCtx *ctx, uint32_t srcColor, uint32_t secColor, uint32_t srcAlpha,
                        uint32_t secAlpha, uint32_t colorEq, uint32_t alphaEq, uint32_t constAlpha);
int DpuDisableAlphaBlend(dpuCtx *ctx);
int DpuEnableStretch(dpuCtx *ctx, uint32_t srcW, uint32_t dstW, uint32_t srcH, uint32_t dstH,
                     uint32_t rotation);
int DpuDisableStretch(dpuCtx *ctx);
int DpuEnableSourceConstColor(dpuCtx *ctx, uint32_t color);
int DpuDisableSourceConstColor(dpuCtx *ctx);
int DpuEnableSourcePremul(dpuCtx *ctx, uint32_t value, uint32_t mode);
int DpuDisableSourcePremul(dpuCtx *ctx);
int DpuEnableSecPremul(dpuCtx *ctx, uint32_t value, uint32_t mode);
int DpuDisableSecPremul(dpuCtx *ctx);
int DpuEnableSourceGlobalAlpha(dpuCtx *ctx, uint32_t alpha);
int DpuDisableSourceGlobalAlpha(dpuCtx *ctx);
int DpuEnableSecGlobalAlpha(dpuCtx *ctx, uint32_t alpha);
int DpuDisableSecGlobalAlpha(dpuCtx *ctx);
int DpuEnableMultiblit(dpuCtx *ctx);
int DpuDisableMultiblit(dpuCtx *ctx);
int DpuEnableCscMatrix(dpuCtx *ctx);
int DpuDisableCscMatrix(dpuCtx *ctx);
int DpuEnableRotationWorkaround(dpuCtx *ctx);
int DpuDisableRotationWorkaround(dpuCtx *ctx);
int DpuSetWarpCoord(dpuCtx *ctx, uint32_t address, uint32_t kind, uint32_t width, uint32_t height,
                    uint32_t bitsPerPoint);
int DpuSetWarpCoordExtraParams(dpuCtx *ctx, uint32_t start0, uint32_t start1, uint32_t packed);
int DpuDisableWarp(dpuCtx *ctx);
int DpuSetMatrixElements(dpuCtx *ctx, const int *m);

int DpuConfigPath(dpuCtx *ctx);
int DpuBlit(dpuCtx *ctx);
int DpuClearColor(dpuCtx *ctx, uint32_t color);
int DpuProgramFetchDecode(dpuCtx *ctx);
int DpuProgramFetchPersp(dpuCtx *ctx);
int DpuProgramHscaler(dpuCtx *ctx);
int DpuProgramVscaler(dpuCtx *ctx);
int DpuProgramBlitBlend(dpuCtx *ctx);
int DpuProgramStore(dpuCtx *ctx);
int DpuProgramEngcfg(dpuCtx *ctx);
int DpuGetRotParam(uint32_t rotation, dpuPlane *plane, uint32_t hsub, uint32_t vsub);
int DpuSetSurfInfo(dpuSurface *surface);
int DpuGetRotStripNumber(dpuCtx *ctx);
int DpuRotStripBlit(dpuCtx *ctx, int strip);
int DpuFlush(dpuCtx *ctx);

/* Driver requests (the display driver's private DRM commands). */
int dpuOpen(void);
int dpuClose(int fd);
int dpuIoctlBlit(int fd, dpuCtx *ctx, const void *job);
int dpuIoctlWait(int fd, int unit);
int dpuIoctlGetDeviceNum(int fd);
int dpuIoctlGetFenceFD(int fd);
int dpuIoctlSyncBuf(int fd, int dmabuf_fd, int direction);

#ifdef __cplusplus
}
#endif

#endif
