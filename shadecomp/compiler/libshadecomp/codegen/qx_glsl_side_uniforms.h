/* Hidden uniforms beside a sampler or an image that texture and image
 * built-ins read: the level base size, the hardware level base size, the
 * LOD range of a sampler and the size of an image. Each call makes a new
 * uniform and stores it in the name's slot (callers look at the slot
 * first). The sampler's registers must have been allocated. Each must be
 * counted in the program's uniform table (and is best made with the
 * program's uniforms, before any code): one the table has no room for
 * would move the records that names and held operands point to, so it is
 * refused with an internal error (slvSTATUS_COMPILE_ERROR). */
#ifndef QX_GLSL_SIDE_UNIFORMS_H
#define QX_GLSL_SIDE_UNIFORMS_H

#include "qx_glsl_compiler.h"
#include "qx_glsl_name.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "#<sampler>$LevelBaseSize": int4 for the 1D/2D array samplers, else
 * int3; stored in the level-base-size slot. */
int32_t slAllocSamplerLevelBaseSize(sloCOMPILER *compiler, slsNAME *sampler);
/* "#<sampler>$HWLevelBaseSize": int4; the level-base-size slot. */
int32_t slAllocSamplerHWLevelBaseSize(sloCOMPILER *compiler, slsNAME *sampler);
/* "#<sampler>$LodMinMax": float3; the LOD-range slot. */
int32_t slAllocSamplerLodMinMax(sloCOMPILER *compiler, slsNAME *sampler);
/* "#sh_imageSize$<image>" of dataType, linked to the image's uniform; the
 * level-base-size slot. */
int32_t slAllocImageSizeUniform(sloCOMPILER *compiler, slsNAME *image, uint32_t dataType);

/* Assignment of a sampler (an int handle in the target's register): the
 * index of a sampler uniform (get_sampler_idx), or a copy of another
 * sampler value (sampler_assign). */
typedef struct slsLOPERAND slsLOPERAND;
typedef struct slsROPERAND slsROPERAND;
int32_t slGenAssignSamplerCode(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               const slsLOPERAND *target, const slsROPERAND *source);

#ifdef __cplusplus
}
#endif

#endif
