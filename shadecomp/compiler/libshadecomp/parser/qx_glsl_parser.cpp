/* Parse entry and the actions that belong to the parse driver: patch
 * storage qualifiers and the scope of a function body. */
#include <stdarg.h>
#include <string.h>

#include "qx_glsl_compiler.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parser.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"

/* Trace lines are assembled here until their line feed. */
static char _traceLine[1024];
static size_t _traceLength;

int slParserTrace(FILE *stream, const char *format, ...) {
    (void)stream;
    char piece[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n < 0)
        return n;
    sloCOMPILER *compiler = sloCOMPILER_GetCurrent();
    for (const char *p = piece; *p; p++) {
        if (*p == '\n') {
            _traceLine[_traceLength] = '\0';
            if (compiler)
                sloCOMPILER_Dump(compiler, slvDUMP_PARSER, "%s", _traceLine);
            _traceLength = 0;
        } else if (_traceLength + 1 < sizeof _traceLine) {
            _traceLine[_traceLength++] = *p;
        }
    }
    return n;
}

qxeSTATUS sloCOMPILER_Parse(sloCOMPILER *compiler, uint32_t stringCount, char **strings) {
    qxeSTATUS status = sloCOMPILER_MakeCurrent(compiler, stringCount, strings);
    if (status < 0)
        return status;

    /* Default precisions declared by the built-ins hold at global scope. */
    slsNAME_SPACE *global = sloCOMPILER_GetGlobalSpace(compiler);
    if (global && global->parent)
        memcpy(global->defaultPrecision, global->parent->defaultPrecision,
               sizeof global->defaultPrecision);

    slParseResetPending(compiler);
    slScanRestart(compiler);
    _traceLength = 0;
    slParserSetTrace((compiler->dumpFlags & slvDUMP_PARSER) != 0);
    int result = yyparse(compiler);
    slParserSetTrace(0);
    slScanDeleteBuffer(compiler);
    return result != 0 ? slvSTATUS_COMPILE_ERROR : status;
}

void slParseCheckStorage(sloCOMPILER *compiler, slsTOKEN_VALUE *result, const slsTOKEN_VALUE *patch,
                         const slsTOKEN_VALUE *storage) {
    (void)patch;
    *result = *storage;
    if (storage->token == T_IN) {
        if (compiler->shaderType == 10)
            result->qualifierFlags |= slvQUALIFIER_PATCH;
        else
            sloCOMPILER_Report(compiler, storage->lineNo, storage->stringNo, slvREPORT_ERROR,
                               "patch in can only be used in tessellation evaluation shader.");
    } else {
        if (compiler->shaderType == 9)
            result->qualifierFlags |= slvQUALIFIER_PATCH;
        else
            sloCOMPILER_Report(compiler, storage->lineNo, storage->stringNo, slvREPORT_ERROR,
                               "patch out can only be used in tessellation control shader.");
    }
}

void slParseFuncDefinitionBegin(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                                const slsTOKEN_VALUE *prototype) {
    (void)result;
    slsNAME *function = prototype ? (slsNAME *)prototype->node : NULL;
    if (!function)
        return;
    /* From ESSL 3.00 on the body shares the parameters' scope, so a local may
     * not redeclare a parameter; before, the body gets a scope of its own. */
    if (sloCOMPILER_IsVarnoVersion(compiler))
        return;
    slsNAME_SPACE *space = NULL;
    sloCOMPILER_CreateNameSpace(compiler, function->symbol, slvNAME_SPACE_FUNCTION, &space);
}

void slParseFuncDefinitionEnd(sloCOMPILER *compiler, slsTOKEN_VALUE *result,
                              const slsTOKEN_VALUE *prototype) {
    (void)result;
    slsNAME *function = prototype ? (slsNAME *)prototype->node : NULL;
    if (!function || sloCOMPILER_IsVarnoVersion(compiler))
        return;
    sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
}
