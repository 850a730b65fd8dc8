/* Stage layouts a program must declare: the tessellation control shader's
 * output patch size, the tessellation evaluation shader's primitive mode,
 * the geometry shader's input and output primitives and max_vertices. */
#ifndef QX_GLSL_STAGE_LAYOUTS_H
#define QX_GLSL_STAGE_LAYOUTS_H

#include "qx_glsl_compiler.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A missing declaration is a warning (at line 0, string 0) and the link
 * error the compile hands to the shader object (-1023 for a primitive,
 * -1024 for a count); the compile goes on. Desktop GLSL with
 * GL_ARB_geometry_shader4 or GL_EXT_geometry_shader4 takes the geometry
 * defaults instead (triangles in, triangle_strip out, max_vertices 0), and
 * leaves them unset silently without. A geometry shader's unset invocation
 * count becomes 1. Returns 0. */
int32_t slCheckStageLayouts(sloCOMPILER *compiler);

/* A `layout(...) in;` or `layout(...) out;` statement applies to every
 * global input or output, also to those declared before it: the default
 * layout of each direction that had such a statement is merged into the
 * layout of every global variable of that direction (vertex and varying
 * inputs; varying and fragment outputs). Identifiers a variable gives
 * itself are kept. */
void slMergePendingDefaultLayouts(sloCOMPILER *compiler);

#ifdef __cplusplus
}
#endif

#endif
