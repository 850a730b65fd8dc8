/* Steps that run on the shader object after code generation (the compile's
 * clean-up calls them in order): marking the uniforms of blocks with an
 * explicit memory layout as active, the unused input and output patches,
 * and the data type of one built-in compute input. */
#ifndef QX_GLSL_POST_GENERATION_H
#define QX_GLSL_POST_GENERATION_H

#include "qx_glsl_compiler.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of a back-end uniform that the active marking changes. */
#define slmUNIFORM_FLAG_INACTIVE 0x200u
#define slmUNIFORM_FLAG_ACTIVE_BY_LAYOUT 0x4000u
/* Memory-layout bits of a back-end uniform block: shared, std140. */
#define slmBLOCK_LAYOUT_SHARED_OR_STD140 0x3u
/* Memory-layout bits of a back-end storage block: shared, std140, std430. */
#define slmBLOCK_LAYOUT_SHARED_STD140_OR_STD430 0xBu
/* Category of a back-end uniform that is a block member. */
#define slmUNIFORM_CATEGORY_BLOCK_MEMBER 3u

/* Every uniform of a shared or std140 uniform block (the block's own
 * uniform and its members) loses the inactive bit and gets the
 * active-by-layout bit: such blocks keep their whole layout even when a
 * member is unused. Indices that do not name a record are skipped.
 * Returns 0. */
qxeSTATUS sloCOMPILER_ActiveUniformsWithSharedOrStd140(sloCOMPILER *compiler);
/* Packs the storage blocks declared shared, std140 or std430 (code
 * generation), then marks the own uniform of each such storage block as
 * active like the uniform-block step does. A failing pack ends the step.
 * Returns 0. */
qxeSTATUS sloCOMPILER_ActiveSSBOWithSharedOrStd140OrStd430(sloCOMPILER *compiler);
/* ESSL 1.00 fragment objects whose back end saw gl_FragData written: before
 * every instruction (from the current one down to the first; jumps and calls
 * skipped) that writes gl_FragData's register through an index, a move of 0
 * into that index component is inserted, as only element 0 exists there.
 * Returns 0, or the first failing back-end status. */
qxeSTATUS sloCOMPILER_CheckAssignmentForGLFragData(sloCOMPILER *compiler);
/* The built-in compute input of name code -12 becomes a uvec4 (compute
 * objects only). Returns 0. */
qxeSTATUS sloCOMPILER_UpdateBuiltinDataType(sloCOMPILER *compiler);
/* The unused output (all stages but fragment and compute) and unused input
 * (all stages but vertex and compute) patches. Returns 0. */
qxeSTATUS sloCOMPILER_BackPatch(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);

#ifdef __cplusplus
}
#endif

#endif
