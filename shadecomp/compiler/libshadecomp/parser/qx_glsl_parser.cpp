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

/* The built-in variable symbol of the built-in space that the shader's code
 * names (NULL when it names none). */
static const slsNAME *_ReferencedBuiltIn(sloCOMPILER *compiler, const char *symbol) {
    slsNAME_SPACE *space = compiler->builtinSpace;
    if (!space)
        return NULL;
    for (slsLIST_NODE *node = space->names.next; node && node != &space->names; node = node->next) {
        const slsNAME *name = (const slsNAME *)node;
        if (name->type == slvNAME_VARIABLE && name->symbol && strcmp(name->symbol, symbol) == 0 &&
            name->u.variableInfo.isReferenced)
            return name;
    }
    return NULL;
}

/* A fragment shader writes its colours one way: gl_FragColor, or the
 * elements of gl_FragData, or (GLSL 1.30 on) outputs of its own. */
static void _CheckFragmentOutputsMixed(sloCOMPILER *compiler) {
    if (compiler->shaderType != slmSHADER_FRAGMENT)
        return;
    const bool color = _ReferencedBuiltIn(compiler, "gl_FragColor") != NULL;
    const bool data = _ReferencedBuiltIn(compiler, "gl_FragData") != NULL;
    if (color && data) {
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_ERROR,
                           "Can not assgin values to both gl_FragColor and gl_FragData");
        return;
    }
    if (!(color || data) || !sloCOMPILER_IsOGLVersion(compiler))
        return;
    slsNAME_SPACE *global = compiler->globalSpace;
    for (slsLIST_NODE *node = global ? global->names.next : NULL; node && node != &global->names;
         node = node->next) {
        const slsNAME *name = (const slsNAME *)node;
        if (name->type == slvNAME_VARIABLE && name->dataType &&
            name->dataType->qualifier == slvSTORAGE_FRAGMENT_OUT &&
            name->u.variableInfo.isReferenced) {
            sloCOMPILER_Report(compiler, name->lineNo, name->stringNo, slvREPORT_ERROR,
                               "Can not assgin values to gl_FragColor or gl_FragData if user "
                               "declared output variables are in use");
            return;
        }
    }
}

/* A shader clips one way: by the clip vertex the fixed-function clip
 * planes take (gl_ClipVertex, compatibility profile), or by its own clip
 * distances (gl_ClipDistance); a shader that uses both is refused. */
static void _CheckClipOutputsMixed(sloCOMPILER *compiler) {
    if (_ReferencedBuiltIn(compiler, "gl_ClipVertex") &&
        _ReferencedBuiltIn(compiler, "gl_ClipDistance"))
        sloCOMPILER_Report(compiler, 0, 0, slvREPORT_ERROR,
                           "Can not use both gl_ClipVertex and gl_ClipDistance");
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
    if (result != 0)
        return slvSTATUS_COMPILE_ERROR;
    _CheckFragmentOutputsMixed(compiler);
    _CheckClipOutputsMixed(compiler);
    return status;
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
    compiler->definedFunction = function;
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
    compiler->definedFunction = NULL;
    if (!function || sloCOMPILER_IsVarnoVersion(compiler))
        return;
    sloCOMPILER_PopCurrentNameSpace(compiler, NULL);
}
