/* Placeholder for code generation's storage-block packing until code
 * generation is built into the library. It reports failure, so the
 * storage-block activation that calls it marks nothing. Kept in a file of
 * its own so that a program linking the static library can provide the
 * function itself. Delete this file when the real function lands. */
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_compiler.h"

qxeSTATUS slPackSSBOWithSharedOrStd140OrStd430(sloCOMPILER *compiler, slsNAME_SPACE *space) {
    (void)compiler;
    (void)space;
    return slvSTATUS_COMPILE_ERROR;
}
