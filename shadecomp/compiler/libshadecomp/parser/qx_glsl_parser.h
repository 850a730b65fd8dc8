/* Parser of the shading language: the entry that parses one shader and the
 * hooks of the generated LALR(1) parser. */
#ifndef QX_GLSL_PARSER_H
#define QX_GLSL_PARSER_H

#include <stdint.h>
#include <stdio.h>

#include "qx_glsl_common.h"
#include "qx_glsl_scanner.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parses one shader: 0 on success, the status of sloCOMPILER_MakeCurrent
 * when that fails, -2001 when the parser did not accept. */
qxeSTATUS sloCOMPILER_Parse(sloCOMPILER *compiler, uint32_t stringCount, char **strings);
/* The generated tables' figures: states, productions (the start production
 * included) and nonterminals (the start symbol included). */
void slGetGrammarFigures(uint32_t *states, uint32_t *productions, uint32_t *nonterminals);
/* Switches the parser trace on or off. */
void slParserSetTrace(int on);
/* printf-like sink of the parser trace: whole lines go to the current
 * compiler's dump (flag 0x200). */
int slParserTrace(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Actions of the parse driver itself. */
#ifdef __cplusplus
}
#endif

/* The generated parser (compiled as C++, so declared outside the C block, as
 * bison's own prototype is): 0 accepted, 1 aborted on a syntax error, 2 stack
 * exhausted. */
int yyparse(sloCOMPILER *compiler);

#endif
