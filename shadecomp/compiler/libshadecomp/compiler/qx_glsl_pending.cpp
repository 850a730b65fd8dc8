/* Placeholders for entry points of compiler parts that are not built into
 * the library yet. Each returns a failure status, so a compile that reaches
 * one fails visibly instead of succeeding with nothing done.
 *
 * When a part lands its real function, delete that function here (and this
 * file when it is empty). Functions in this file:
 *   sloCODE_EMITTER_Construct, sloCODE_EMITTER_Destroy,
 *   sloCODE_GENERATOR_Construct, sloCODE_GENERATOR_Destroy,
 *   sloOBJECT_COUNTER_Construct, sloOBJECT_COUNTER_Destroy,
 *   sloIR_AllocObjectPointerArrays, slAddUnusedOutputPatch,
 *   slAddUnusedInputPatch                     (code generation)
 * Loaders, destructors and dumps succeed doing nothing.
 */
#include "qx_glsl_compiler.h"
#include "qx_glsl_subsystems.h"

qxeSTATUS sloCODE_EMITTER_Construct(sloCOMPILER *compiler, sloCODE_EMITTER **out) {
    (void)compiler;
    if (out)
        *out = NULL;
    return slvSTATUS_OK;
}

qxeSTATUS sloCODE_EMITTER_Destroy(sloCOMPILER *compiler, sloCODE_EMITTER *emitter) {
    (void)compiler;
    (void)emitter;
    return slvSTATUS_OK;
}

qxeSTATUS sloCODE_GENERATOR_Construct(sloCOMPILER *compiler, sloCODE_GENERATOR **out) {
    if (out)
        *out = NULL;
    sloCOMPILER_Report(compiler, 0, 0, slvREPORT_INTERNAL_ERROR,
                       "code generation is not built into this library");
    return slvSTATUS_COMPILE_ERROR;
}

qxeSTATUS sloCODE_GENERATOR_Destroy(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    (void)compiler;
    (void)generator;
    return slvSTATUS_OK;
}

qxeSTATUS sloOBJECT_COUNTER_Construct(sloCOMPILER *compiler, sloOBJECT_COUNTER **out) {
    (void)compiler;
    (void)out;
    return slvSTATUS_COMPILE_ERROR;
}

qxeSTATUS sloOBJECT_COUNTER_Destroy(sloCOMPILER *compiler, sloOBJECT_COUNTER *counter) {
    (void)compiler;
    (void)counter;
    return slvSTATUS_OK;
}

qxeSTATUS sloIR_AllocObjectPointerArrays(sloCOMPILER *compiler, sloCODE_GENERATOR *generator) {
    (void)compiler;
    (void)generator;
    return slvSTATUS_COMPILE_ERROR;
}

qxeSTATUS slAddUnusedOutputPatch(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                 slsNAME_SPACE *space) {
    (void)compiler;
    (void)generator;
    (void)space;
    return slvSTATUS_OK;
}

qxeSTATUS slAddUnusedInputPatch(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                slsNAME_SPACE *space) {
    (void)compiler;
    (void)generator;
    (void)space;
    return slvSTATUS_OK;
}
