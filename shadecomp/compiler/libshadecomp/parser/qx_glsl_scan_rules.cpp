/* Rule functions of the scanner: each classifies one matched lexeme, fills
 * the token value for the parser and returns the token number (0 ends the
 * token stream). */
#include <string.h>

#include "kal_os.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_language.h"
#include "qx_glsl_name.h"
#include "qx_glsl_scanner.h"
#include "qx_glsl_scope.h"

/* A token's scanner dump line: formatted only when scanner dumps are on,
 * which saves a call per token in every other compile. */
#define _DUMP_TOKEN(compiler, ...)                                                                 \
    do {                                                                                           \
        if ((compiler) != NULL && ((compiler)->dumpFlags & slvDUMP_SCANNER) != 0)                  \
            sloCOMPILER_Dump((compiler), slvDUMP_SCANNER, __VA_ARGS__);                            \
    } while (0)

// Classifies the lexemes matched by the scanner and builds the token records that the parser
// consumes. yylex is the parser's entry: it pulls a token from sloCOMPILER_Scan, then moves the
// scanner state word according to that token's kind. slScanIdentifier reads the same state word to
// decide whether keywords are looked up and whether a struct name counts as a type, so each token
// influences how the next one is classified. Integer literals share one conversion routine that
// differs only by base and prefix length. Several rules depend on sloCOMPILER_IsVarnoVersion,
// which turns on suffixes, overflow checks and layout handling.
#define slmMAX_IDENTIFIER_LENGTH 1024u

// Touches the two position fields only. Of the rule functions here, slScanIdentifier alone clears
// the whole record; the others write just the fields their token needs.
static void _SetPosition(slsTOKEN_VALUE *value, uint32_t lineNo, uint32_t stringNo) {
    value->lineNo = lineNo;
    value->stringNo = stringNo;
}

// Translates a keyword token into the qualifier fields. It assigns one group and overwrites
// qualifierFlags instead of merging, so it relies on the caller having zeroed the record. Keywords
// that are not qualifiers reach the default case and leave those fields at zero.
static void _SetQualifier(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, int32_t token,
                          slsTOKEN_VALUE *value) {
    switch (token) {
    case T_ATTRIBUTE:
        value->storage = 3;
        value->qualifierFlags = slvQUALIFIER_STORAGE;
        // The fields are filled before this check, so after the error the token still reaches the
        // parser as a complete storage qualifier.
        if (compiler->shaderType != 1)
            sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                               "'attribute' is only for the vertex shaders");
        break;
    case T_CONST:
        value->storage = 1;
        value->qualifierFlags = slvQUALIFIER_STORAGE;
        break;
    case T_UNIFORM:
        value->storage = 2;
        value->qualifierFlags = slvQUALIFIER_STORAGE;
        break;
    case T_VARYING:
        // One keyword maps to two storage values depending on the stage: shader types 1 and 11 get
        // 6, all others get 7. Type 1 is the one the attribute check above accepts as the vertex
        // shader.
        value->storage = (compiler->shaderType == 1 || compiler->shaderType == 11) ? 6 : 7;
        value->qualifierFlags = slvQUALIFIER_STORAGE;
        break;
    case T_IN:
        value->storage = 10;
        value->qualifierFlags = slvQUALIFIER_STORAGE;
        break;
    case T_OUT:
        value->storage = 11;
        value->qualifierFlags = slvQUALIFIER_STORAGE;
        break;
    case T_INOUT:
        value->storage = 12;
        value->qualifierFlags = slvQUALIFIER_STORAGE;
        break;
    case T_BUFFER:
        value->storage = 16;
        value->qualifierFlags = slvQUALIFIER_STORAGE;
        break;
    case T_SHARED:
        value->storage = 18;
        value->qualifierFlags = slvQUALIFIER_STORAGE;
        break;
    case T_FLAT:
        value->interpolation = 1;
        value->qualifierFlags = slvQUALIFIER_INTERPOLATION;
        break;
    case T_SMOOTH:
        value->interpolation = 2;
        value->qualifierFlags = slvQUALIFIER_INTERPOLATION;
        break;
    case T_NOPERSPECTIVE:
        value->interpolation = 3;
        value->qualifierFlags = slvQUALIFIER_INTERPOLATION;
        break;
    case T_CENTROID:
        value->auxiliary = 1;
        value->qualifierFlags = slvQUALIFIER_AUXILIARY;
        break;
    case T_SAMPLE:
        value->auxiliary = 2;
        value->qualifierFlags = slvQUALIFIER_AUXILIARY;
        break;
    case T_LOWP:
    case T_MEDIUMP:
    case T_HIGHP:
        // The explicit bit goes along with the precision bit, marking a precision written in the
        // source. For mediump this gives precision 2 and flags 0x8 | 0x4000 = 0x4008.
        value->precision = token == T_LOWP ? 1 : token == T_MEDIUMP ? 2 : 3;
        value->qualifierFlags = slvQUALIFIER_PRECISION | slvQUALIFIER_PRECISION_EXPLICIT;
        break;
    case T_COHERENT:
        // Memory qualifiers use one bit each, unlike the numbered values of the other groups, so
        // two of them can be held together in one field: coherent with readonly is 0x1 | 0x8 =
        // 0x9.
        value->memoryAccess = 0x1;
        value->qualifierFlags = slvQUALIFIER_MEMORY;
        break;
    case T_VOLATILE:
        value->memoryAccess = 0x2;
        value->qualifierFlags = slvQUALIFIER_MEMORY;
        break;
    case T_RESTRICT:
        value->memoryAccess = 0x4;
        value->qualifierFlags = slvQUALIFIER_MEMORY;
        break;
    case T_READONLY:
        value->memoryAccess = 0x8;
        value->qualifierFlags = slvQUALIFIER_MEMORY;
        break;
    case T_WRITEONLY:
        value->memoryAccess = 0x10;
        value->qualifierFlags = slvQUALIFIER_MEMORY;
        break;
    case T_INVARIANT:
        // This qualifier, like patch and precise below, has no value field; the flag bit carries
        // all the information.
        value->qualifierFlags = slvQUALIFIER_INVARIANT;
        break;
    case T_PATCH:
        value->qualifierFlags = slvQUALIFIER_PATCH;
        break;
    case T_PRECISE:
        value->qualifierFlags = slvQUALIFIER_PRECISE;
        break;
    case T_SAMPLER2DRECT:
    case T_ISAMPLER2DRECT:
    case T_USAMPLER2DRECT:
    case T_SAMPLER2DRECTSHADOW:
        // The rectangle samplers are types, not qualifiers, and are handled here only for the
        // hardware check. No field is filled, and the token is still returned after the error.
        if (qxoHAL_IsFeatureAvailable(NULL, 62) != 1)
            sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                               "sampler2DRect, isampler2DRect, usampler2DRect and "
                               "sampler2DRectShadow are unsupported "
                               "in this chip.");
        break;
    default:
        break;
    }
}

// Decides between keyword, struct type name and plain identifier, in that order. A reserved word,
// an overlong name or a failed pool allocation returns 0, which the parser sees as the end of the
// tokens.
int32_t slScanIdentifier(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                         const char *text, slsTOKEN_VALUE *value) {
    // Needed because _SetQualifier writes only one qualifier group; without the clearing, storage
    // or precision left from an earlier token could appear on this one.
    memset(value, 0, sizeof *value);
    _SetPosition(value, lineNo, stringNo);
    bool varno = sloCOMPILER_IsVarnoVersion(compiler);
    // Inside a layout list the keyword table is bypassed, so a word such as shared in
    // layout(shared) arrives as an identifier and not as T_SHARED.
    int32_t token = (varno && sloCOMPILER_GetScannerState(compiler) == slvSCANNER_IN_LAYOUT)
                        ? T_IDENTIFIER
                        : _SearchKeyword(compiler, text);
    // Checked before the text enters the string pool. A name of 1024 characters passes and one of
    // 1025 is refused; value->token is then still 0 from the clearing above.
    if (varno && strlen(text) > slmMAX_IDENTIFIER_LENGTH) {
        sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                           "The maximum length of an identifier is 1024 characters'");
        return 0;
    }
    if (token == T_IDENTIFIER) {
        const char *pooled = NULL;
        // The token record keeps the pooled string and not the scanner's own text, so both the
        // name lookup and the parser work on the interned copy.
        if (sloCOMPILER_AllocatePoolString(compiler, text, &pooled) < 0 || !pooled)
            return 0;
        slsNAME *name = NULL;
        // Struct names are resolved only in the normal state. In "S S;" the first S becomes
        // T_TYPE_NAME and yylex switches to the after-type state, so the second S is a plain
        // identifier and a variable may share the struct's name.
        if (sloCOMPILER_GetScannerState(compiler) == slvSCANNER_NORMAL &&
            sloCOMPILER_SearchName(compiler, pooled, true, &name) >= 0 && name &&
            name->type == slvNAME_STRUCT) {
            value->token = T_TYPE_NAME;
            value->u.typeName = name;
            _DUMP_TOKEN(compiler,
                        "<TOKEN line=\"%d\" string=\"%d\" type=\"typeName\" symbol=\"%s\" />",
                        (int)lineNo, (int)stringNo, pooled);
            return T_TYPE_NAME;
        }
        value->token = T_IDENTIFIER;
        value->u.identifier = pooled;
        _DUMP_TOKEN(compiler,
                    "<TOKEN line=\"%d\" string=\"%d\" type=\"identifier\" symbol=\"%s\" />",
                    (int)lineNo, (int)stringNo, pooled);
        return T_IDENTIFIER;
    }
    // _SearchKeyword returns 0 for a reserved word, which is distinct from T_IDENTIFIER for a word
    // that is no keyword.
    if (token == 0) {
        value->token = 0;
        sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR, "reserved keyword : '%s'",
                           text);
        return 0;
    }
    value->token = (uint32_t)token;
    _SetQualifier(compiler, lineNo, stringNo, token, value);
    _DUMP_TOKEN(compiler, "<TOKEN line=\"%d\" string=\"%d\" type=\"keyword\" symbol=\"%s\" />",
                (int)lineNo, (int)stringNo, text);
    return token;
}

// Accepts the lexeme as an ordinary identifier or keyword unless the varno version is active,
// where it is refused as reserved. The refusal path sets only position and token, as it never
// reaches the clearing in slScanIdentifier.
int32_t slScanSpecialIdentifier(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                const char *text, slsTOKEN_VALUE *value) {
    if (sloCOMPILER_IsVarnoVersion(compiler)) {
        _SetPosition(value, lineNo, stringNo);
        value->token = 0;
        sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR, "reserved keyword : '%s'",
                           text);
        return 0;
    }
    return slScanIdentifier(compiler, lineNo, stringNo, text, value);
}

// Yields T_UINT provided that the active keyword table knows "int" as T_INT, and 0 otherwise. The
// matched text is used only for the dump line. Under the varno version an error is reported first,
// but the token is still produced.
int32_t slScanConvToUnsignedType(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                 const char *text, slsTOKEN_VALUE *value) {
    _SetPosition(value, lineNo, stringNo);
    if (sloCOMPILER_IsVarnoVersion(compiler))
        sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR, "invalid syntax: '%s'",
                           "int");
    int32_t token = _SearchKeyword(compiler, "int") == T_INT ? T_UINT : 0;
    value->token = (uint32_t)token;
    _DUMP_TOKEN(compiler, "<TOKEN line=\"%d\" string=\"%d\" type=\"keyword\" symbol=\"%s\" />",
                (int)lineNo, (int)stringNo, text);
    return token;
}

int32_t slScanBoolConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           int32_t boolValue, slsTOKEN_VALUE *value) {
    _SetPosition(value, lineNo, stringNo);
    value->token = T_BOOLCONSTANT;
    // The union is eight bytes wide and its number members four, so raw is zeroed first to keep
    // the remaining bytes defined. The other literal and operator rules do the same.
    value->u.raw = 0;
    value->u.boolValue = boolValue ? 1 : 0;
    _DUMP_TOKEN(compiler, "<TOKEN line=\"%d\" string=\"%d\" type=\"boolConstant\" value=\"%s\" />",
                (int)lineNo, (int)stringNo, boolValue ? "true" : "false");
    return T_BOOLCONSTANT;
}

static const char *_BaseName(int32_t base) {
    return base == 8 ? "octal" : base == 16 ? "hexadecimal" : "decimal";
}

// Returns -1 for a character that is no digit of the base, which callers use as their stop or
// error signal. The range test comes last: '8' gives 8 and is rejected for base 8, while 'F' gives
// 15 and passes for base 16.
static int _DigitValue(int c, int32_t base) {
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return -1;
    return v < base ? v : -1;
}

/* One accumulation step with the 32-bit overflow check; 0 when it does not fit. */
static int _Fits(uint32_t value, int32_t base, int digit) {
    // Dividing first avoids a product that could itself wrap. For base 10 and value 429496729,
    // digit 5 gives the limit 4294967290 / 10 = 429496729 and fits; digit 6 gives 4294967289 / 10
    // = 429496728 and does not.
    return value <= (4294967295u - (uint32_t)digit) / (uint32_t)base;
}

// Strict conversion: each character from the start position on must be a digit of the base, so the
// caller has to remove a u suffix first. An invalid literal reports an error and gives 0.
uint32_t StringToUintConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                              const char *text, int32_t base, int32_t *position) {
    int32_t start = position ? *position : 0;
    const char *p = text + start;
    uint32_t value = 0;
    // An unsupported base or an empty digit string clears ok, which also keeps the loop below from
    // running.
    int ok = (base == 8 || base == 10 || base == 16) && *p != '\0';
    int overflowed = 0;
    bool varno = sloCOMPILER_IsVarnoVersion(compiler);
    for (const char *q = p; ok && *q; q++) {
        int digit = _DigitValue((unsigned char)*q, base);
        if (digit < 0) {
            ok = 0;
            break;
        }
        // After an overflow the value stays frozen while the remaining characters are still
        // validated. "4294967296" therefore gives one error and the value 429496729.
        if (overflowed)
            continue;
        if (varno && !_Fits(value, base, digit)) {
            sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                               "too large %s integer: %s", _BaseName(base), p);
            overflowed = 1;
            continue;
        }
        // Without the varno version no overflow check precedes this step, and the value wraps
        // modulo 2^32.
        value = value * (uint32_t)base + (uint32_t)digit;
    }
    // The octal exception covers 0u: the caller passes "0" with position 1, so no digits remain
    // and ok is 0, yet the literal is valid and keeps its value 0 without an error.
    if (!ok && !(base == 8 && strcmp(text, "0") == 0)) {
        value = 0;
        sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                           "invalid %s unsigned integer: %s", _BaseName(base), p);
    }
    if (position)
        *position = (int32_t)strlen(text);
    return value;
}

// Common path of the three integer rules; prefix is the number of leading characters to skip
// before the digits. The text must be writable because a suffix is cut off in place for a moment.
static int32_t _ScanIntConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                char *text, slsTOKEN_VALUE *value, int32_t base, int32_t prefix) {
    _SetPosition(value, lineNo, stringNo);
    bool varno = sloCOMPILER_IsVarnoVersion(compiler);
    // Searching for the letter is unambiguous even in hexadecimal, as u is not a hex digit.
    // Without the varno version the suffix is not honoured: the loop below stops at it and the
    // result is a signed constant.
    char *suffix = strpbrk(text, "uU");
    if (varno && suffix) {
        // StringToUintConstant would reject the suffix as a bad digit, so it is replaced by a
        // terminator and put back before returning.
        char saved = *suffix;
        *suffix = '\0';
        int32_t position = prefix;
        value->u.raw = 0;
        value->u.uintValue =
            StringToUintConstant(compiler, lineNo, stringNo, text, base, &position);
        value->token = T_UINTCONSTANT;
        _DUMP_TOKEN(
            compiler,
            "<TOKEN line=\"%d\" string=\"%d\" type=\"uintConstant\" format=\"%s\" value=\"%u\" />",
            (int)lineNo, (int)stringNo, _BaseName(base), value->u.uintValue);
        *suffix = saved;
        return T_UINTCONSTANT;
    }
    uint32_t v = 0;
    int overflowed = 0;
    // Unlike the unsigned conversion, this loop ends quietly at the first non-digit. "0x1F" with
    // prefix 2 gives 1, then 1 * 16 + 15 = 31; a lone "0" taken as octal has no digits left and
    // gives 0.
    for (const char *q = text + prefix; *q; q++) {
        int digit = _DigitValue((unsigned char)*q, base);
        if (digit < 0)
            break;
        if (overflowed)
            continue;
        if (varno && !_Fits(v, base, digit)) {
            sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                               "too large %s integer: %s", _BaseName(base), text + prefix);
            overflowed = 1;
            continue;
        }
        v = v * (uint32_t)base + (uint32_t)digit;
    }
    value->u.raw = 0;
    // The check above allows the full unsigned range, so the bit pattern is reinterpreted here:
    // 0xFFFFFFFF becomes -1.
    value->u.intValue = (int32_t)v;
    value->token = T_INTCONSTANT;
    _DUMP_TOKEN(
        compiler,
        "<TOKEN line=\"%d\" string=\"%d\" type=\"intConstant\" format=\"%s\" value=\"%d\" />",
        (int)lineNo, (int)stringNo, _BaseName(base), value->u.intValue);
    return T_INTCONSTANT;
}

int32_t slScanDecIntConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, char *text,
                             slsTOKEN_VALUE *value) {
    return _ScanIntConstant(compiler, lineNo, stringNo, text, value, 10, 0);
}

// Prefix 1 skips the leading zero, so "017" is read as 1 * 8 + 7 = 15.
int32_t slScanOctIntConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, char *text,
                             slsTOKEN_VALUE *value) {
    return _ScanIntConstant(compiler, lineNo, stringNo, text, value, 8, 1);
}

int32_t slScanHexIntConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, char *text,
                             slsTOKEN_VALUE *value) {
    return _ScanIntConstant(compiler, lineNo, stringNo, text, value, 16, 2);
}

// Converts a decimal float, with an f suffix accepted only under the varno version. Like the
// integer rules it edits the text in place and restores it.
int32_t slScanFloatConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, char *text,
                            slsTOKEN_VALUE *value) {
    _SetPosition(value, lineNo, stringNo);
    char *suffix = strpbrk(text, "fF");
    char saved = 0;
    if (suffix) {
        // Tested before the text is altered, so this early return has nothing to restore.
        if (!sloCOMPILER_IsVarnoVersion(compiler)) {
            sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR, "invalid syntax: '%s'",
                               text);
            return 0;
        }
        saved = *suffix;
        *suffix = '\0';
    }
    float f = 0.0f;
    qxoOS_StrToFloat(text, &f);
    if (suffix)
        *suffix = saved;
    value->u.raw = 0;
    value->u.floatValue = f;
    value->token = T_FLOATCONSTANT;
    _DUMP_TOKEN(compiler, "<TOKEN line=\"%d\" string=\"%d\" type=\"floatConstant\" value=\"%f\" />",
                (int)lineNo, (int)stringNo, (double)f);
    return T_FLOATCONSTANT;
}

// The token number is stored twice: as the record's token and in u.op, where the parser's actions
// can pick up the operator from the value.
int32_t slScanOperator(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, const char *text,
                       int32_t token, slsTOKEN_VALUE *value) {
    _SetPosition(value, lineNo, stringNo);
    value->token = (uint32_t)token;
    value->u.raw = 0;
    value->u.op = token;
    _DUMP_TOKEN(compiler, "<TOKEN line=\"%d\" string=\"%d\" type=\"operator\" symbol=\"%s\" />",
                (int)lineNo, (int)stringNo, text);
    return token;
}

// Gates an operator on an extension: mask forms the first extension word and the second is zero.
// When it is not enabled, 0 is returned with neither an error nor any change to the record.
int32_t slScanSpecialOperator(sloCOMPILER *compiler, uint32_t mask, uint32_t lineNo,
                              uint32_t stringNo, const char *text, int32_t token,
                              slsTOKEN_VALUE *value) {
    const uint32_t pair[2] = {mask, 0};
    if (!sloCOMPILER_ExtensionEnabled(compiler, pair))
        return 0;
    return slScanOperator(compiler, lineNo, stringNo, text, token, value);
}

// Performs no keyword or struct lookup, so a field whose name equals a keyword or a type is still
// delivered as a field selection.
int32_t slScanFieldSelection(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                             const char *text, slsTOKEN_VALUE *value) {
    _SetPosition(value, lineNo, stringNo);
    const char *pooled = NULL;
    if (sloCOMPILER_AllocatePoolString(compiler, text, &pooled) < 0 || !pooled)
        return 0;
    value->token = T_FIELD_SELECTION;
    value->u.raw = 0;
    value->u.identifier = pooled;
    _DUMP_TOKEN(compiler,
                "<TOKEN line=\"%d\" string=\"%d\" type=\"fieldSelection\" symbol=\"%s\" />",
                (int)lineNo, (int)stringNo, pooled);
    return T_FIELD_SELECTION;
}

// Outside the varno version the method is an error, and 0 is stored in the record as well as
// returned, which keeps the two consistent.
int32_t slScanLengthMethod(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           const char *text, slsTOKEN_VALUE *value) {
    _SetPosition(value, lineNo, stringNo);
    int32_t token = T_LENGTH_METHOD;
    if (!sloCOMPILER_IsVarnoVersion(compiler)) {
        sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_ERROR,
                           "unrecognizable syntax: '%s'", text);
        token = 0;
    }
    value->token = (uint32_t)token;
    value->u.raw = 0;
    value->u.op = token;
    _DUMP_TOKEN(compiler, "<TOKEN line=\"%d\" string=\"%d\" type=\"method\" symbol=\"%s\" />",
                (int)lineNo, (int)stringNo, text);
    return token;
}

// Depends on the numeric order of the token constants: whatever lies between T_BVEC2 and T_MAT4,
// or between T_UINT and T_UIMAGEBUFFER, counts as a type. A type token added outside these ranges
// must be listed here, or yylex will not enter the after-type state for it.
static int _IsTypeToken(int32_t token) {
    return token == T_BOOL || token == T_FLOAT || token == T_INT || token == T_DOUBLE ||
           token == T_HALF || (token >= T_BVEC2 && token <= T_MAT4) ||
           (token >= T_UINT && token <= T_UIMAGEBUFFER) || token == T_VOID || token == T_TYPE_NAME;
}

// The state is changed after the scan, so it affects the following token and not the one returned.
// A type leads to the after-type state, layout to the layout state, and other tokens back to
// normal.
int yylex(slsTOKEN_VALUE *value, sloCOMPILER *compiler) {
    int32_t token = sloCOMPILER_Scan(compiler, value);
    bool varno = sloCOMPILER_IsVarnoVersion(compiler);
    uint32_t state = sloCOMPILER_GetScannerState(compiler);
    if (_IsTypeToken(token)) {
        sloCOMPILER_SetScannerState(compiler, slvSCANNER_AFTER_TYPE);
    } else if (token == T_LAYOUT) {
        // Only the normal state may enter the layout state; in any other case the layout keyword
        // leaves the state word as it was.
        if (varno && state == slvSCANNER_NORMAL)
            sloCOMPILER_SetScannerState(compiler, slvSCANNER_IN_LAYOUT);
    } else if (!(varno && state == slvSCANNER_IN_LAYOUT)) {
        // Skipped while in a layout list, so its commas, numbers and names do not end the keyword
        // bypass. Apart from a type token, nothing in this function leaves that state.
        sloCOMPILER_SetScannerState(compiler, slvSCANNER_NORMAL);
    }
    return token;
}
