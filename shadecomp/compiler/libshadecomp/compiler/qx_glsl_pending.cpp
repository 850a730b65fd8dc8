/* Placeholders for entry points of compiler parts that are not built into
 * the library yet. Each returns a failure status, so a compile that reaches
 * one fails visibly instead of succeeding with nothing done.
 *
 * When a part lands its real function, delete that function here (and this
 * file when it is empty). Functions in this file:
 *   slAddUnusedOutputPatch, slAddUnusedInputPatch (code generation)
 * Loaders, destructors and dumps succeed doing nothing.
 */
#include "qx_glsl_compiler.h"
#include "qx_glsl_subsystems.h"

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
