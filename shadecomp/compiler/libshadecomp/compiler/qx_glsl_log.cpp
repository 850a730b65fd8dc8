/* Compiler context: the compile log, diagnostics and dumps. */
#include <string.h>

#include "qx_glsl_compiler.h"

// Appends text to the log string, growing the buffer when it is too small. Growth copies the old
// contents, so text passed in earlier stays in order.
qxeSTATUS sloCOMPILER_AddLog(sloCOMPILER *compiler, const char *text) {
    if (!compiler || !text)
        return slvSTATUS_INVALID_ARGUMENT;
    // The terminator is counted once. With no buffer yet, a 10-character text needs 11 bytes and
    // gets 1035; 1000 more characters need 1011 and fit; another 100 need 1111, so the buffer
    // becomes 2135.
    size_t needed = strlen(text) + 1;
    if (compiler->logBufferSize != 0)
        needed += strlen(compiler->log);

    // needed is at least 1, so a size of 0 always leads to the allocation below.
    if (needed <= compiler->logBufferSize) {
        return qxoOS_StrCatSafe(compiler->log, compiler->logBufferSize, text);
    }
    /* The log grows by at least 1024 bytes beyond the need. */
    if (needed > UINT32_MAX - 1024)
        return slvSTATUS_OUT_OF_MEMORY;
    uint32_t size = (uint32_t)needed + 1024;
    void *p = NULL;
    // Memory comes straight from the abstraction library, not from the compiler's pools, so a
    // pool's out-of-memory report does not re-enter the pool. On failure the old log is untouched.
    qxeSTATUS status = qxoOS_Allocate(NULL, size, &p);
    if (status < 0)
        return status;
    char *grown = (char *)p;
    if (compiler->logBufferSize != 0) {
        qxoOS_StrCopySafe(grown, size, compiler->log);
        qxoOS_StrCatSafe(grown, size, text);
    } else {
        qxoOS_StrCopySafe(grown, size, text);
    }
    // Released only after its contents have been copied.
    qxoOS_Free(NULL, compiler->log);
    compiler->log = grown;
    compiler->logBufferSize = size;
    return slvSTATUS_OK;
}

/* Formats one line into a scratch buffer of slvLOG_LINE_LIMIT bytes and
 * appends it to the log. */
qxeSTATUS sloCOMPILER_VOutputLog(sloCOMPILER *compiler, const char *format, va_list args) {
    if (!compiler || !format)
        return slvSTATUS_INVALID_ARGUMENT;
    void *p = NULL;
    qxeSTATUS status = qxoOS_Allocate(NULL, slvLOG_LINE_LIMIT, &p);
    if (status < 0)
        return status;
    char *buffer = (char *)p;
    uint32_t offset = 0;
    buffer[0] = '\0';
    qxoOS_PrintStrVSafe(buffer, slvLOG_LINE_LIMIT, &offset, format, args);
    // Guarantees a terminator before the text is measured, so one call adds at most
    // slvLOG_LINE_LIMIT - 1 characters.
    buffer[slvLOG_LINE_LIMIT - 1] = '\0';
    status = sloCOMPILER_AddLog(compiler, buffer);
    qxoOS_Free(NULL, buffer);
    return status;
}

qxeSTATUS sloCOMPILER_OutputLog(sloCOMPILER *compiler, const char *format, ...) {
    va_list args;
    va_start(args, format);
    qxeSTATUS status = sloCOMPILER_VOutputLog(compiler, format, args);
    va_end(args);
    return status;
}

qxeSTATUS sloCOMPILER_VReport(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                              uint32_t reportType, const char *format, va_list args) {
    if (!compiler || !format)
        return slvSTATUS_INVALID_ARGUMENT;
    /* At most slvMAX_ERRORS errors; a fatal error stops all later errors.
     * Warnings are never dropped. */
    if (reportType <= slvREPORT_ERROR && compiler->errorCount >= slvMAX_ERRORS)
        return slvSTATUS_OK;

    if (lineNo != 0)
        sloCOMPILER_OutputLog(compiler, "(%d:%d) : ", (int)lineNo, (int)stringNo);

    switch (reportType) {
    case slvREPORT_FATAL_ERROR:
        // The limit check has already passed, so this message is still written while later errors
        // are dropped.
        compiler->errorCount = slvMAX_ERRORS;
        sloCOMPILER_AddLog(compiler, "fatal error : ");
        break;
    case slvREPORT_INTERNAL_ERROR:
        compiler->errorCount++;
        sloCOMPILER_AddLog(compiler, "internal error : ");
        break;
    case slvREPORT_ERROR:
        compiler->errorCount++;
        sloCOMPILER_AddLog(compiler, "error : ");
        break;
    case slvREPORT_WARN:
        // The count stops at UINT16_MAX, but the warning text is still logged.
        if (compiler->warnCount < UINT16_MAX)
            compiler->warnCount++;
        sloCOMPILER_AddLog(compiler, "warning : ");
        break;
    default:
        break;
    }
    // Append failures are not returned; the error count is already updated, so
    // sloCOMPILER_CheckErrorLog still sees the error.
    sloCOMPILER_VOutputLog(compiler, format, args);
    sloCOMPILER_AddLog(compiler, "\n");
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_Report(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                             uint32_t reportType, const char *format, ...) {
    va_list args;
    va_start(args, format);
    qxeSTATUS status = sloCOMPILER_VReport(compiler, lineNo, stringNo, reportType, format, args);
    va_end(args);
    return status;
}

// For callers without a compiler at hand: the current one is used, and without one nothing is
// logged.
qxeSTATUS slReport(uint32_t lineNo, uint32_t stringNo, uint32_t reportType, const char *format,
                   ...) {
    sloCOMPILER *compiler = sloCOMPILER_GetCurrent();
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    va_list args;
    va_start(args, format);
    qxeSTATUS status = sloCOMPILER_VReport(compiler, lineNo, stringNo, reportType, format, args);
    va_end(args);
    return status;
}

// Warnings do not count, and a NULL compiler gives 0.
int sloCOMPILER_CheckErrorLog(sloCOMPILER *compiler) {
    return compiler && compiler->errorCount != 0;
}

qxeSTATUS sloCOMPILER_VOutputLogDump(sloCOMPILER *compiler, const char *format, va_list args) {
    if (!compiler || !format)
        return slvSTATUS_INVALID_ARGUMENT;
    void *p = NULL;
    qxeSTATUS status = qxoOS_Allocate(NULL, slvLOG_LINE_LIMIT, &p);
    if (status < 0)
        return status;
    char *line = (char *)p;
    uint32_t offset = 0;
    line[0] = '\0';
    /* Four blanks per indentation level. */
    for (uint32_t i = 0; i < compiler->dumpOffset; ++i)
        qxoOS_PrintStrSafe(line, slvLOG_LINE_LIMIT, &offset, "    ");
    // offset carries on from the indentation, so the text follows the blanks; at depth 2 it starts
    // after 8.
    qxoOS_PrintStrVSafe(line, slvLOG_LINE_LIMIT, &offset, format, args);
    line[slvLOG_LINE_LIMIT - 1] = '\0';
    // Printed through "%s" so that percent signs in the finished text are not interpreted again.
    qxoOS_Print("%s", line);
    qxoOS_Free(NULL, line);
    return slvSTATUS_OK;
}

qxeSTATUS(sloCOMPILER_Dump)(sloCOMPILER *compiler, uint32_t mask, const char *format, ...) {
    if (!compiler || !format)
        return slvSTATUS_INVALID_ARGUMENT;
    // One shared bit is enough; otherwise nothing is formatted.
    if ((mask & compiler->dumpFlags) == 0)
        return slvSTATUS_OK;
    va_list args;
    va_start(args, format);
    qxeSTATUS status = sloCOMPILER_VOutputLogDump(compiler, format, args);
    va_end(args);
    return status;
}

qxeSTATUS sloCOMPILER_IncrDumpOffset(sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    // Printed before the depth rises, so the brace lines up with the enclosing level. The depth
    // changes even when this dump is off.
    if (compiler->dumpFlags & slvDUMP_IR)
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "{");
    compiler->dumpOffset++;
    return slvSTATUS_OK;
}

qxeSTATUS sloCOMPILER_DecrDumpOffset(sloCOMPILER *compiler) {
    if (!compiler)
        return slvSTATUS_INVALID_ARGUMENT;
    // Lowered before the closing brace is printed, so it aligns with its opening one; a surplus
    // call stays at 0.
    if (compiler->dumpOffset > 0)
        compiler->dumpOffset--;
    if (compiler->dumpFlags & slvDUMP_IR)
        sloCOMPILER_Dump(compiler, slvDUMP_IR, "}");
    return slvSTATUS_OK;
}
