/* Entry points of the other parts of the compiler that the compile driver
 * and the compiler context call: the owning headers of those parts, and the
 * code-generation entries declared here. */
#ifndef QX_GLSL_SUBSYSTEMS_H
#define QX_GLSL_SUBSYSTEMS_H

#include "qx_glsl_builtins.h"
#include "qx_glsl_common.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_known_shaders.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parser.h"
#include "qx_glsl_post_generation.h"
#include "qx_glsl_preprocessor.h"
#include "qx_glsl_scanner.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Code generation. */
qxeSTATUS sloCODE_EMITTER_Construct(sloCOMPILER *compiler, sloCODE_EMITTER **out);
qxeSTATUS sloCODE_EMITTER_Destroy(sloCOMPILER *compiler, sloCODE_EMITTER *emitter);
qxeSTATUS sloCODE_GENERATOR_Construct(sloCOMPILER *compiler, sloCODE_GENERATOR **out);
qxeSTATUS sloCODE_GENERATOR_Destroy(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);
qxeSTATUS sloOBJECT_COUNTER_Construct(sloCOMPILER *compiler, sloOBJECT_COUNTER **out);
qxeSTATUS sloOBJECT_COUNTER_Destroy(sloCOMPILER *compiler, sloOBJECT_COUNTER *counter);
/* Grows the shader object's arrays to the generator's counts. */
qxeSTATUS sloIR_AllocObjectPointerArrays(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);
/* Give registers to the varyings and input/output blocks of space that the
 * code never names (outputs, resp. inputs), marking the named ones used;
 * the first failing status ends the walk. */
qxeSTATUS slAddUnusedOutputPatch(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                 slsNAME_SPACE *space);
qxeSTATUS slAddUnusedInputPatch(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                slsNAME_SPACE *space);

#ifdef __cplusplus
}
#endif

#endif
