/* Per-vertex arrays of geometry and tessellation stages: inputs of
 * geometry shaders, inputs of both tessellation stages and outputs of
 * tessellation control shaders have an outer array dimension that indexes
 * the vertices of a primitive or patch. Before code is generated these
 * checks give unsized per-vertex arrays their implied size, reject sizes
 * that contradict the stage's layout or limits and deeper array nesting,
 * and mark the names and types that code generation treats as per-vertex.
 * Per-patch variables are skipped. Other stages are untouched. */
#ifndef QX_GLSL_ARRAY_SIZES_H
#define QX_GLSL_ARRAY_SIZES_H

#include "qx_glsl_compiler.h"
#include "qx_glsl_layout.h"
#include "qx_glsl_name.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Geometry shaders. builtIn 0 (global space): check, size and mark;
 * builtIn 1 (built-in space): mark arrayed inputs only. An input array
 * whose size differs from the input primitive's vertex count is a warning
 * and makes the program fail to link (-1026; the parse already refuses a
 * size that contradicts a primitive this shader declares, so this remains
 * for shaders that declare none); arrays of arrays of more
 * than two dimensions are errors (-2001). */
int32_t _CheckArraySizeForGS(sloCOMPILER *compiler, slsNAME_SPACE *space, uint32_t builtIn);

/* Tessellation control and evaluation shaders (0 at once for others):
 * as for geometry shaders with the size rule below; in the built-in space
 * every arrayed per-vertex name takes the maximum patch size. */
int32_t _CheckArraySizeForTS(sloCOMPILER *compiler, slsNAME_SPACE *space, uint32_t builtIn);

/* The size rule of one tessellation name: an unsized array takes size;
 * a length above maximum, or (control outputs) other than the declared
 * output patch size, or (others) other than size, is an error (-2001). */
int32_t _CheckArraySizeForTSNormalVariable(sloCOMPILER *compiler,
                                           const slsLAYOUT_QUALIFIER *outputLayout, uint32_t stage,
                                           uint32_t isInput, slsNAME *name, int32_t size,
                                           int32_t maximum);

/* Runs the checks of the compile's stage over the global space, then the
 * built-in space. */
int32_t slCheckPerVertexArraySizes(sloCOMPILER *compiler);

#ifdef __cplusplus
}
#endif

#endif
