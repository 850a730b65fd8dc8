/* Sizes of geometry shader input arrays. A geometry shader reads each input
 * once per vertex of its input primitive, so an input array that is given a
 * size must have the primitive's vertex count (points 1, lines 2,
 * lines_adjacency 4, triangles 3, triangles_adjacency 6), and all sized
 * inputs of one shader must agree; a mismatch is a compile-time error
 * whichever of the two declarations comes first (GLSL 1.50 and ESSL 3.20,
 * input layout qualifiers of geometry shaders). Patch and non-array inputs
 * are not concerned; unsized inputs take the primitive's size elsewhere. */
#ifndef QX_GLSL_GEOMETRY_INPUTS_H
#define QX_GLSL_GEOMETRY_INPUTS_H

#include <stdint.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_name.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A global input array `name` (a variable or a block instance) was just
 * declared with its size: in a geometry shader its size must match the
 * input primitive declared before, or, without one, every sized input
 * declared before it. Reports at the name's line; 0 or -2001. Names of
 * other stages, kinds or storages pass. */
int32_t slCheckGeometryInputArraySize(sloCOMPILER *compiler, const slsNAME *name);

/* An input primitive layout declaration of `primitive` (0 points ..
 * 4 triangles_adjacency) at line/string: every sized input array declared
 * before it must have the primitive's vertex count. Reports each mismatch
 * at the declaration's line; 0 or -2001. */
int32_t slCheckGeometryInputsAgainstPrimitive(sloCOMPILER *compiler, uint32_t lineNo,
                                              uint32_t stringNo, int32_t primitive);

#ifdef __cplusplus
}
#endif

#endif
