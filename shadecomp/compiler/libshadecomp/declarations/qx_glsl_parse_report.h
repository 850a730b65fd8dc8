/* Reporting shorthands shared by the type, struct and declaration actions. */
#ifndef QX_GLSL_PARSE_REPORT_H
#define QX_GLSL_PARSE_REPORT_H

#include "qx_glsl_compiler.h"

#define _ERR(c, line, string, ...)                                                                 \
    sloCOMPILER_Report((c), (line), (string), slvREPORT_ERROR, __VA_ARGS__)
#define _ERR_HERE(c, ...)                                                                          \
    sloCOMPILER_Report((c), sloCOMPILER_GetCurrentLineNo(c), sloCOMPILER_GetCurrentStringNo(c),    \
                       slvREPORT_ERROR, __VA_ARGS__)
#define _TRACE(c, ...) sloCOMPILER_Dump((c), slvDUMP_PARSER, __VA_ARGS__)

/* Appended to a message when the language version has no arrays of arrays. */
#define slmNO_ARRAYS_OF_ARRAYS " This GLSL version can't support arrays of arrays."

#endif
