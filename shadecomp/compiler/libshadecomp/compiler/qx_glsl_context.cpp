/* Compiler context: the current compiler, direct input and small
 * accessors. */
#include "qx_glsl_compiler.h"
#include "qx_glsl_subsystems.h"

/* The compiler made current for the scanner and parser. Compiles run under
 * the front-end compiler lock, which serialises every use of it. */
static sloCOMPILER *CurrentCompiler;

// NULL until the first successful argument check in sloCOMPILER_MakeCurrent; a later call with
// NULL leaves the previous compiler current.
sloCOMPILER *sloCOMPILER_GetCurrent(void) {
    return CurrentCompiler;
}

qxeSTATUS sloCOMPILER_MakeCurrent(sloCOMPILER *compiler, uint32_t stringCount, char **strings) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    compiler->stringCount = stringCount;
    compiler->strings = strings;
    compiler->currentLineNo = 1;
    compiler->currentStringNo = 0;
    compiler->charPos = 0;
    CurrentCompiler = compiler;
    // The preprocessor receives the same strings because slInput reads through it, whereas
    // sloCOMPILER_GetChar walks compiler->strings itself. The compiler is already current at this
    // point and stays so if this call fails.
    qxeSTATUS status =
        sloPREPROCESSOR_SetSourceStrings(compiler->preprocessor, stringCount, strings);
    return status < 0 ? status : slvSTATUS_OK;
}

// Returns the number of characters delivered. A missing compiler or a preprocessor failure also
// gives 0, so the caller cannot tell these from a read that yields nothing.
uint32_t slInput(uint32_t maxSize, char *buffer) {
    sloCOMPILER *compiler = CurrentCompiler;
    if (!compiler)
        return 0;
    int32_t length = 0;
    qxeSTATUS status =
        sloPREPROCESSOR_Parse(compiler->preprocessor, (int32_t)maxSize, buffer, &length);
    if (status < 0 || length < 0)
        return 0;
    return (uint32_t)length;
}

// The end of all strings is reported as character 0 with a success status, not as an error.
qxeSTATUS sloCOMPILER_GetChar(sloCOMPILER *compiler, int32_t *ch) {
    if (!compiler || !ch)
        return slvSTATUS_INVALID_ARGUMENT;
    *ch = 0;
    // With strings "ab", "" and "c", four calls give a, b, c and 0: the third call steps over the
    // end of the first string and the whole empty one. NULL strings are skipped the same way.
    while (compiler->currentStringNo < compiler->stringCount) {
        const char *text = compiler->strings[compiler->currentStringNo];
        if (text && text[compiler->charPos] != '\0') {
            *ch = (unsigned char)text[compiler->charPos++];
            break;
        }
        /* End of this string: the next non-empty one. */
        compiler->currentStringNo++;
        compiler->charPos = 0;
    }
    sloCOMPILER_SetCurrentStringNo(compiler, compiler->currentStringNo);
    // The count rises once the newline has been handed out, and it runs on across strings instead
    // of restarting at 1 for each.
    if (*ch == '\n')
        sloCOMPILER_SetCurrentLineNo(compiler, compiler->currentLineNo + 1);
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_LoadBuiltIns(sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    // The built-ins load with builtinSpace as the current name space; the caller's space is put
    // back after a successful load.
    slsNAME_SPACE *saved = compiler->currentSpace;
    compiler->loadingBuiltIns = 1;
    compiler->currentSpace = compiler->builtinSpace;
    qxeSTATUS status = slLoadBuiltIns(compiler, compiler->shaderType);
    if (status < 0)
        return status;
    compiler->loadingBuiltIns = 0;
    compiler->currentSpace = saved;
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_GetShaderType(sloCOMPILER *compiler, uint32_t *out) {
    if (!compiler || !out)
        return slvSTATUS_INVALID_ARGUMENT;
    *out = compiler->shaderType;
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_IsCreateDefaultUBO(sloCOMPILER *compiler, uint32_t *out) {
    if (!compiler || !out)
        return slvSTATUS_INVALID_ARGUMENT;
    *out = compiler->createDefaultUBO;
    return slvSTATUS_OK;
}

// *out is written even when there is no binary yet, so it becomes NULL along with the error
// status.
qxeSTATUS sloCOMPILER_GetBinary(sloCOMPILER *compiler, qxSHADER **out) {
    if (!compiler || !out)
        return slvSTATUS_INVALID_ARGUMENT;
    *out = compiler->binary;
    return compiler->binary ? slvSTATUS_OK : slvSTATUS_COMPILE_ERROR;
}

// Works as a one-time latch: the first call records main, and a further call reports the
// redefinition while the flag stays set.
qxeSTATUS sloCOMPILER_MainDefined(sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    if (compiler->mainDefined)
        return slvSTATUS_MAIN_REDEFINED;
    compiler->mainDefined = 1;
    return slvSTATUS_OK;
}

uint32_t sloCOMPILER_GetPatchID(sloCOMPILER *compiler) {
    return compiler ? compiler->patchId : 0;
}

qxeSTATUS sloCOMPILER_SetCurrentLineNo(sloCOMPILER *compiler, uint32_t lineNo) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    compiler->currentLineNo = lineNo;
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_SetCurrentStringNo(sloCOMPILER *compiler, uint32_t stringNo) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    compiler->currentStringNo = stringNo;
    return slvSTATUS_OK;
}

// After sloCOMPILER_MakeCurrent lines count from 1, so 0 stands apart as the answer for a NULL
// compiler.
uint32_t sloCOMPILER_GetCurrentLineNo(sloCOMPILER *compiler) {
    return compiler ? compiler->currentLineNo : 0;
}
// Here 0 is ambiguous: it is both the first string's number and the answer for a NULL compiler.
uint32_t sloCOMPILER_GetCurrentStringNo(sloCOMPILER *compiler) {
    return compiler ? compiler->currentStringNo : 0;
}
