/* Placeholder actions of inline assembly, which this library does not build
 * yet, and the shared "not supported yet" report of every placeholder action
 * (qx_glsl_parse_pending_*.c): a shader that uses such a construct fails to
 * compile instead of compiling to something incomplete. */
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

void slParseAsmAppendModifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseAsmAppendModifier");
}
void slParseAsmAppendOperandModifiers(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                      const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseAsmAppendOperandModifiers");
}
void slParseAsmAsStatement(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                           const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseAsmAsStatement");
}
void slParseAsmCreateOpcode(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                            const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseAsmCreateOpcode");
}
void slParseAsmModifier(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                        const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseAsmModifier");
}
void slParseAsmOpcode(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseAsmOpcode");
}
void slParseAsmOperand(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                       const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseAsmOperand");
}
