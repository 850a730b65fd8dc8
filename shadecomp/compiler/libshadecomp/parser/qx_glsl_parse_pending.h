/* Shared by the placeholder actions of constructs not built yet. */
#ifndef QX_GLSL_PARSE_PENDING_H
#define QX_GLSL_PARSE_PENDING_H

#include "qx_glsl_compiler.h"
#include "qx_glsl_parser_actions.h"

/* Reports "not supported yet: <what>" once per parse at the current
 * position and clears the production's value. */
void slParseNotSupported(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const char *what);

#endif
