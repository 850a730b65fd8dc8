/* The shared "not supported yet" report of placeholder actions: a shader
 * that uses a construct whose actions are not built fails to compile
 * instead of compiling to something incomplete. */
#include "qx_glsl_compiler.h"
#include "qx_glsl_parse_pending.h"

static int _reported;

void slParseResetPending(sloCOMPILER *compiler) {
    (void)compiler;
    _reported = 0;
}

void slParseNotSupported(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const char *what) {
    if (!_reported) {
        _reported = 1;
        sloCOMPILER_Report(compiler, sloCOMPILER_GetCurrentLineNo(compiler),
                           sloCOMPILER_GetCurrentStringNo(compiler), slvREPORT_ERROR,
                           "not supported yet: %s", what);
    }
    result->node = NULL;
    result->extra = NULL;
}
