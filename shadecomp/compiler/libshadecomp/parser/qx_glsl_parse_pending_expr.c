/* Placeholder actions (expressions: subscripts, .length(), calls and constructors, ++/--,
 * assignments) that this library does not build yet: each reports "not supported yet" once per
 * parse and leaves no node. */
#include "qx_glsl_parse_pending.h"

void slParseAssignmentExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                           const slsTOKEN_VALUE *a2, const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)a2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseAssignmentExpr");
}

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

void slParseIncOrDecExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                         int32_t n2, const slsTOKEN_VALUE *a3) {
    (void)a1;
    (void)n2;
    (void)a3;
    slParseNotSupported(compiler, result, "slParseIncOrDecExpr");
}

void slParseLengthMethodExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                             const slsTOKEN_VALUE *a1) {
    (void)a1;
    slParseNotSupported(compiler, result, "slParseLengthMethodExpr");
}

void slParseSubscriptExpr(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *a1,
                          const slsTOKEN_VALUE *a2) {
    (void)a1;
    (void)a2;
    slParseNotSupported(compiler, result, "slParseSubscriptExpr");
}
