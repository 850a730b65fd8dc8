/* Placeholder actions (expressions: subscripts, .length(), calls and constructors, ++/--,
 * assignments) that this library does not build yet: each reports "not supported yet" once per
 * parse and leaves no node. */
#include "qx_glsl_parse_pending.h"

void slParseFuncCallArgument(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1, const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseFuncCallArgument");
}

void slParseFuncCallExprAsExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseFuncCallExprAsExpr");
}

void slParseFuncCallHeaderExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                               const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseFuncCallHeaderExpr");
}
