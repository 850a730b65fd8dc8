/* Scanner of the shading-language front end: turns the preprocessed text of
 * one shader into grammar tokens (numbers in qx_glsl_tokens.h) and fills one
 * token value record per token for the parser.
 *
 * The scanner keeps its state in process-wide variables and is not
 * reentrant: compiles are serialised by the front-end compiler lock. */
#ifndef QX_GLSL_SCANNER_H
#define QX_GLSL_SCANNER_H

#include <stdint.h>

#include "qx_glsl_common.h"
#include "qx_glsl_tokens.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Qualifier flag bits of slsTOKEN_VALUE.qualifierFlags. */
#define slvQUALIFIER_INTERPOLATION 0x2u
#define slvQUALIFIER_AUXILIARY 0x4u
#define slvQUALIFIER_PRECISION 0x8u
#define slvQUALIFIER_STORAGE 0x10u
#define slvQUALIFIER_MEMORY 0x20u
#define slvQUALIFIER_INVARIANT 0x40u
#define slvQUALIFIER_PATCH 0x80u
#define slvQUALIFIER_PRECISE 0x100u
#define slvQUALIFIER_PRECISION_EXPLICIT 0x4000u

/* Scanner state word of the compiler context. */
#define slvSCANNER_NORMAL 0u
#define slvSCANNER_AFTER_TYPE 1u
#define slvSCANNER_IN_LAYOUT 2u

/* The token value: what the scanner fills for a token, and the value cell
 * of every parser stack entry. */
typedef struct slsTOKEN_VALUE {
    uint32_t lineNo;
    uint32_t stringNo;
    uint32_t token;
    union {
        const char *identifier; /* T_IDENTIFIER, T_FIELD_SELECTION: interned text */
        slsNAME *typeName;      /* T_TYPE_NAME: the struct's name */
        int32_t intValue;       /* T_INTCONSTANT */
        uint32_t uintValue;     /* T_UINTCONSTANT */
        float floatValue;       /* T_FLOATCONSTANT */
        int32_t boolValue;      /* T_BOOLCONSTANT */
        int32_t op;             /* operators, T_ASM_MODIFIER_BEGIN, T_LENGTH_METHOD */
        uint64_t raw;
    } u;
    /* Fields only the parser uses (zero after the scanner). */
    void *node;  /* IR node, data type, name or list built by an action */
    void *extra; /* second result of an action (layout data, lengths) */
    uint8_t interpolation;
    uint8_t auxiliary;
    uint8_t precision;
    uint8_t storage;
    uint8_t memoryAccess;
    uint32_t qualifierFlags;
} slsTOKEN_VALUE;

/* A keyword row. A handler, when present, replaces its token field. */
typedef struct slsKEYWORD slsKEYWORD;
typedef int32_t (*slsKEYWORD_HANDLER)(sloCOMPILER *compiler, const slsKEYWORD *row);
struct slsKEYWORD {
    const char *text;
    int32_t tokenWithBit40; /* when bit 0x40 of the first extension word is enabled */
    int32_t tokenOtherwise; /* when neither the row's masks nor bit 0x40 are enabled */
    int32_t tokenWithMasks; /* when the row's masks are enabled */
    uint32_t masks[2];      /* {first word, second word}; {0, 0} is always enabled */
    slsKEYWORD_HANDLER handlerWithBit40;
    slsKEYWORD_HANDLER handlerOtherwise;
};

/* Which keyword table a lookup uses. */
typedef enum slvKEYWORD_TABLE { slvKEYWORDS_DESKTOP = 0, slvKEYWORDS_ES = 1 } slvKEYWORD_TABLE;

/* ---- Scanner entry and parser hooks ------------------------------------- */

/* Scans the next token (0 at the end of the input) and fills *value. */
int32_t sloCOMPILER_Scan(sloCOMPILER *compiler, slsTOKEN_VALUE *value);
/* The parser's token function: scans and updates the scanner state word. */
int yylex(slsTOKEN_VALUE *value, sloCOMPILER *compiler);
/* The parser's error function. */
void yyerror(const char *message);
/* Deletes the input buffers after a parse and resets the scanner, so the
 * next scan initialises everything again. */
void slScanDeleteBuffer(sloCOMPILER *compiler);
/* Restarts the scanner on an empty input (before a parse). */
void slScanRestart(sloCOMPILER *compiler);
/* Frees both keyword hash tables; 0 or the first failing free's status. */
qxeSTATUS slCleanupKeywords(void);

/* ---- Rule functions -------------------------------------------------------- */

int32_t slScanIdentifier(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                         const char *text, slsTOKEN_VALUE *value);
int32_t slScanSpecialIdentifier(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                const char *text, slsTOKEN_VALUE *value);
int32_t slScanConvToUnsignedType(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                 const char *text, slsTOKEN_VALUE *value);
int32_t slScanBoolConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           int32_t boolValue, slsTOKEN_VALUE *value);
int32_t slScanDecIntConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, char *text,
                             slsTOKEN_VALUE *value);
int32_t slScanOctIntConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, char *text,
                             slsTOKEN_VALUE *value);
int32_t slScanHexIntConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, char *text,
                             slsTOKEN_VALUE *value);
int32_t slScanFloatConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, char *text,
                            slsTOKEN_VALUE *value);
int32_t slScanFieldSelection(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                             const char *text, slsTOKEN_VALUE *value);
int32_t slScanLengthMethod(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                           const char *text, slsTOKEN_VALUE *value);
int32_t slScanOperator(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, const char *text,
                       int32_t token, slsTOKEN_VALUE *value);
int32_t slScanSpecialOperator(sloCOMPILER *compiler, uint32_t mask, uint32_t lineNo,
                              uint32_t stringNo, const char *text, int32_t token,
                              slsTOKEN_VALUE *value);
/* Consumes the rest of a block comment (after its opening). */
void slScanComment(sloCOMPILER *compiler);

/* ---- Keywords and literals --------------------------------------------------- */

/* 0 reserved, T_IDENTIFIER not a keyword, else the keyword's token. */
int32_t _SearchKeyword(sloCOMPILER *compiler, const char *text);
/* Converts the digits of an unsigned literal from text + *position; sets
 * *position to the length of text. */
uint32_t StringToUintConstant(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                              const char *text, int32_t base, int32_t *position);
int32_t _ReserveKeywordImageShadow(sloCOMPILER *compiler, const slsKEYWORD *row);

/* The rows of one keyword table and their count (for tests and tools). */
const slsKEYWORD *slGetKeywordTable(slvKEYWORD_TABLE table, uint32_t *count);
/* Non-zero when the hash table of that language is built. */
int slKeywordTableBuilt(slvKEYWORD_TABLE table);

#ifdef __cplusplus
}
#endif

#endif
