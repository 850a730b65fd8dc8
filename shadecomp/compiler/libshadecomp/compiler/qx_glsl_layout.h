/* The layout record: embedded in every data type, every qualifier set and
 * the compiler's default layouts. All fields are 32-bit signed. */
#ifndef QX_GLSL_LAYOUT_H
#define QX_GLSL_LAYOUT_H

#include "qx_glsl_common.h"

#ifdef __cplusplus
extern "C" {
#endif

struct slsLAYOUT_QUALIFIER {
    int32_t location;   /* fresh: 0 */
    int32_t localSizeX; /* compute work-group size; fresh 0 */
    int32_t localSizeY;
    int32_t localSizeZ;
    int32_t binding;           /* fresh 0 */
    int32_t offset;            /* bytes; fresh 0 */
    int32_t imageFormat;       /* 16-bit image format code; fresh 0 */
    int32_t tessPrimitiveMode; /* 0 triangles, 1 quads, 2 isolines; fresh 0 */
    int32_t tessVertexSpacing; /* 0 equal, 1 fractional even, 2 fractional odd; fresh -1 */
    int32_t tessOrdering;      /* 0 ccw, 1 cw; fresh -1 */
    int32_t tessPointMode;     /* 1 with point_mode; fresh 0 */
    int32_t geometryPrimitive; /* 0 points .. 6 triangle_strip; fresh -1 */
    int32_t invocations;       /* fresh -1 */
    int32_t stream;            /* fresh 0 */
    int32_t maxVertices;       /* fresh -1 */
    int32_t maxPatchVertices;  /* patch size of the default layouts; fresh 0 */
    int32_t vertices;          /* fresh -1 */
    int32_t reserved[3];       /* set by no identifier; 0; copied with the record */
    int32_t ids;               /* identifier bits */
    int32_t stageIds;          /* tessellation and geometry identifier bits */
    int32_t blendIndex;        /* `index` value; fresh 0 */
    int32_t reserved2;         /* 0; copied with the record */
};

#ifdef __cplusplus
}
#endif

#endif
