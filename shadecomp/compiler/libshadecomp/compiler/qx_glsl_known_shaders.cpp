/* Known-shader substitution: the table, the text matcher and the
 * substitution step of a compile. */
#include "qx_glsl_known_shaders.h"

#include "qx_glsl_entry.h"

/* The stored procedural vertex texts are split so that both variants
 * (ES-only precision block, and with a desktop #else branch) share one
 * tail. */
const slsCOMPILED_SHADER compiledShaders[] = {
    {2115, slKnownProceduralVertexEsHead, slKnownProceduralVertexTail, 1, slBuildProceduralVertex},
    {2190, slKnownProceduralVertexDesktopHead, slKnownProceduralVertexTail, 1,
     slBuildProceduralVertex},
    {1795, slKnownProceduralFragment, NULL, 2, slBuildProceduralFragment},
    {604, slKnownEgyptIrisFragment, NULL, 2, slBuildEgyptIris},
    {700, slKnownEgyptSkinnedVertex, NULL, 1, slBuildEgyptSkinned},
    {1738, slKnownEgyptSkinnedLitVertex, NULL, 1, slBuildEgyptSkinnedLit},
    {1683, slKnownMiradaLitVertex, NULL, 1, slBuildMiradaLit},
    {2499, slKnownShader2499Fragment, NULL, 2, slBuildShader2499},
    {0, NULL, NULL, 0, NULL},
};

/* Tab, line feed, carriage return and blank; bytes of 128 and above are
 * never whitespace. */
static int _IsSpace(unsigned char c) {
    return c == 9 || c == 10 || c == 13 || c == 32;
}

/* Characters that join with a neighbour of the same class into one token:
 * 1 identifiers and numbers, 2 operators, 0 none. */
static int _JoinClass(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
        c == '.')
        return 1;
    switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '<':
    case '>':
    case '=':
    case '!':
    case '&':
    case '|':
    case '^':
        return 2;
    default:
        return 0;
    }
}

/* Width of a whitespace gap: 0 none, 1 blanks, 2 with a line break. */
enum { _GAP_NONE = 0, _GAP_BLANK = 1, _GAP_LINE = 2 };

int32_t slKnownShaderTextMatches(const char *text, uint32_t size, const char *source,
                                 const char *continuation) {
    const unsigned char *caller = (const unsigned char *)text;
    const unsigned char *stored = (const unsigned char *)source;
    const unsigned char *next = (const unsigned char *)continuation;
    uint32_t at = 0;
    unsigned char previous = 0;
    int inDirective = 0;
    if (!text || !source)
        return 0;
    for (;;) {
        int callerGap = _GAP_NONE, storedGap = _GAP_NONE;
        while (at < size && caller[at] && _IsSpace(caller[at])) {
            int gap = (caller[at] == 10 || caller[at] == 13) ? _GAP_LINE : _GAP_BLANK;
            callerGap = gap > callerGap ? gap : callerGap;
            at++;
        }
        for (;;) {
            while (*stored && _IsSpace(*stored)) {
                if (*stored == '\n') {
                    storedGap = _GAP_LINE;
                    inDirective = 0;
                } else if (storedGap == _GAP_NONE) {
                    storedGap = _GAP_BLANK;
                }
                stored++;
            }
            if (*stored || !next)
                break;
            /* The stored text goes on with its continuation, once. */
            stored = next;
            next = NULL;
        }
        if (at >= size || !caller[at])
            return !*stored && !next; /* a continuation must have been used */
        if (!*stored || caller[at] != *stored)
            return 0;
        /* Line breaks where a directive line begins or ends, and only
         * there inside one. */
        if (storedGap == _GAP_LINE && callerGap != _GAP_LINE)
            return 0;
        if (inDirective && storedGap != _GAP_LINE && callerGap == _GAP_LINE)
            return 0;
        /* Two characters that would join are separated in both or in
         * neither text. */
        int joinClass = _JoinClass(*stored);
        if (previous && joinClass && joinClass == _JoinClass(previous) &&
            (storedGap != _GAP_NONE) != (callerGap != _GAP_NONE))
            return 0;
        if (*stored == '#')
            inDirective = 1;
        previous = *stored;
        stored++;
        at++;
    }
}

const slsCOMPILED_SHADER *slFindKnownShader(const char *text, uint32_t size, uint32_t kind) {
    const uint32_t objectKind = _convertShaderType(kind);
    for (const slsCOMPILED_SHADER *row = compiledShaders; row->build; row++) {
        if (row->minLength > size || row->kind != objectKind)
            continue;
        if (slKnownShaderTextMatches(text, size, row->source, row->continuation))
            return row;
    }
    return NULL;
}

qxeSTATUS slMatchKnownShader(const char *text, uint32_t size, uint32_t kind, uint32_t api,
                             qxSHADER **shader, int32_t *matched) {
    *matched = 0;
    const slsCOMPILED_SHADER *row = slFindKnownShader(text, size, kind);
    if (!row)
        return slvSTATUS_OK;
    *matched = 1;
    /* Kept locally: the compiler-version pair of a compile is a static
     * that only compiles under the lock may write. */
    const uint32_t version[2] = {row->kind << 16 | 0x5345u, 0x01010000u};
    qxeSTATUS status = qxSHADER_Construct(row->kind, shader);
    if (status < 0)
        return status;
    status = qxSHADER_SetCompilerVersion(*shader, version);
    if (status < 0)
        return status;
    status = qxSHADER_SetClientApiVersion(*shader, api);
    if (status < 0)
        return status;
    return row->build(*shader);
}
