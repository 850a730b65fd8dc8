/* The shading-language preprocessor: its record and the facade through
 * which the compiler core drives it.
 *
 * Lifecycle (create/destroy; the record comes from the compiler's pool):
 * sloPREPROCESSOR_Construct with the compiler context, then per compile
 * sloPREPROCESSOR_SetSourceStrings (reset, built-in macros, one byte input
 * stream per string) and sloPREPROCESSOR_Parse until it writes nothing. The
 * first Parse preprocesses the whole source, loads the version-dependent
 * built-ins when there is at least one token, and hands out one token text
 * per call. */
#ifndef QX_GLSL_PREPROCESSOR_H
#define QX_GLSL_PREPROCESSOR_H

#include <stdarg.h>
#include <stdint.h>

#include "qx_glsl_extension_table.h"
#include "qx_glsl_hide_set.h"
#include "qx_glsl_input_stream.h"
#include "qx_glsl_macro_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "qx_glsl_common.h"

/* Interned texts recognised by pointer comparison. */
typedef struct ppsKEYWORD_ {
    const char *sharp, *define, *undef, *if_, *ifdef, *ifndef, *else_, *elif, *endif, *error,
        *pragma, *extension, *version, *line, *lpara, *rpara, *newline, *defined, *minus, *plus,
        *lor, *land, *bor, *band, *equal, *not_equal, *gt, *lt, *ge, *le, *lshift, *rshift, *mul,
        *div, *perc, *positive, *negative, *banti, *lanti, *bex, *eof, *ws, *comma, *version_100,
        *colon, *require, *enable, *warn, *disable, *_line_, *_file_, *_version_, *gl_es, *gl_,
        *all, *stdgl, *debug, *optimize, *nul_str, *gl_core_profile, *gl_compatibility_profile;
    /* #undef __VERSION__ under desktop GL: defined(__VERSION__) becomes 0 */
    uint32_t versionUndefined;
} ppsKEYWORD;

/* One precedence level of the #if evaluator. */
typedef struct ppsOPERATOR_ {
    int32_t arity;        /* 2 binary, 1 unary, 0 primary */
    const char *texts[6]; /* NULL-terminated keyword pool strings */
} ppsOPERATOR;

#define ppmOPERATOR_LEVELS 12
#define ppmPRIMARY_LEVEL 11

/* Size of the preprocessed-text dump buffer. */
#define ppmDUMP_BUFFER_SIZE 1024

struct sloPREPROCESSOR {
    ppoBASE base;
    sloCOMPILER *compiler;
    char *supportedExtensions; /* own copy of the supported-extension text */
    const char **strings;      /* source strings, owned by the caller */
    uint32_t *lengths;
    uint32_t count;
    int32_t otherStatementSeen;
    int32_t versionSeen;
    ppoMACRO_MANAGER *macroManager;
    ppoINPUT_STREAM *inputStack;
    ppsKEYWORD *keywords;
    uint32_t currentStringNo;
    uint32_t currentLineNo;
    ppsOPERATOR **operators; /* ppmOPERATOR_LEVELS levels, the last NULL */
    ppoTOKEN *outputHead;
    ppoTOKEN *outputTail;
    ppoBYTE_INPUT_STREAM *curBIS; /* stream of the last byte read, or NULL */
    int32_t inLineComment;
    int32_t doWeInValidArea; /* the current group is processed */
    int32_t skipLine;
    int32_t skipLineNo;
    int32_t version; /* value of __VERSION__ */
    int32_t nonPreprocessorTokenSeen;
    char dumpBuffer[ppmDUMP_BUFFER_SIZE];
    void *dumpFile;
    int32_t dumpLastLine;
    uint32_t dumpUsed;
    /* Non-zero while the #if evaluator reads an operand of && or || whose
     * value cannot change the result: such an operand reports no
     * evaluation errors. Balanced within one expression. */
    int32_t shortCircuit;
    /* Recursion depths, each bounded so that hostile input ends with an
     * error instead of exhausting the stack. */
    int32_t ifDepth;
    int32_t expandDepth;
    int32_t evalDepth;
    /* Tokens produced by macro expansion in this compile (bounded). */
    uint32_t expandedTokens;
};

/* Bounds on hostile input. */
#define ppmMAX_IF_NESTING 128    /* nested conditional sections */
#define ppmMAX_EXPAND_NESTING 64 /* macro calls nested inside arguments */
#define ppmMAX_EVAL_NESTING 128  /* parentheses and unary operators in #if */
/* Tokens and hide-set entries made by expansion per compile. */
#define ppmMAX_EXPANDED_TOKENS 400000u

/* Facade of the compiler core. */
int32_t sloPREPROCESSOR_Construct(sloCOMPILER *compiler, ppoPREPROCESSOR **pp);
int32_t sloPREPROCESSOR_Destroy(sloCOMPILER *compiler, ppoPREPROCESSOR *pp);
int32_t sloPREPROCESSOR_SetSourceStrings(ppoPREPROCESSOR *pp, uint32_t count, char **strings);
/* Writes the next token text (NUL-terminated) into buffer; *length 0 marks
 * the end of input. size below 1050 is refused with -2000. */
int32_t sloPREPROCESSOR_Parse(ppoPREPROCESSOR *pp, int32_t size, char *buffer, int32_t *length);
/* 1 when the whole input is preprocessed and a token is waiting to be
 * handed out by sloPREPROCESSOR_Parse: its line, string and the bytes it
 * writes (blanks included); else 0. */
int sloPREPROCESSOR_PeekOutput(const ppoPREPROCESSOR *pp, uint32_t *lineNo, uint32_t *stringNo,
                               size_t *written);

int32_t ppoPREPROCESSOR_Construct(sloCOMPILER *compiler, ppoPREPROCESSOR **pp);
int32_t ppoPREPROCESSOR_Construct_InitKeyword(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_Construct_InitOperator(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_Destroy(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_Reset(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_SetSourceStrings(ppoPREPROCESSOR *pp, const char **strings,
                                         const uint32_t *lengths, uint32_t count);
int32_t ppoPREPROCESSOR_Parse(ppoPREPROCESSOR *pp, char *buffer, uint32_t size, uint32_t *length);
int32_t ppoPREPROCESSOR_PreprocessingFile(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_InitExtensionTable(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_AddToOutputStreamOfPP(ppoPREPROCESSOR *pp, ppoTOKEN *token);
/* The same for a token the caller gives up: the output takes the token itself
 * instead of a copy (the caller neither uses nor destroys it afterwards). */
int32_t ppoPREPROCESSOR_MoveToOutputStreamOfPP(ppoPREPROCESSOR *pp, ppoTOKEN *token);
int32_t ppoWriteBufferToFile(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_PushOntoCurrentInputStreamOfPP(ppoPREPROCESSOR *pp,
                                                       ppoINPUT_STREAM *stream);
int32_t ppoPREPROCESSOR_Report(ppoPREPROCESSOR *pp, uint32_t kind, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t ppoPREPROCESSOR_Pow(int32_t base, int32_t exponent);
int32_t ppoPREPROCESSOR_SetDebug(ppoPREPROCESSOR *pp, uint32_t on);
int32_t ppoPREPROCESSOR_SetOptimize(ppoPREPROCESSOR *pp, uint32_t on);
int32_t ppoPREPROCESSOR_SetVersion(ppoPREPROCESSOR *pp, uint32_t version);
int32_t ppoPREPROCESSOR_Dump(ppoPREPROCESSOR *pp);
int32_t ppoPREPROCESSOR_DumpOutputStream(ppoPREPROCESSOR *pp);
/* "0" when the hardware caps say image reads and writes have a hardware
 * border colour, else "1"; worked out once per process. */
const char *tlmImgRdWrNeedSWBordercolor(void);

/* Process-wide writable extension tables (refreshed per compile) and the
 * #version table. */
extern slsEXTENSION_INFO ppExtensionTableES[slmES_EXTENSION_COUNT];
extern slsEXTENSION_INFO ppExtensionTableDesktop[slmDESKTOP_EXTENSION_COUNT];
extern ppsVERSION_INFO _DefinedVersionInfo[slmVERSION_INFO_COUNT];

/* Client API helpers. */
int ppoPREPROCESSOR_IsDesktopGL(ppoPREPROCESSOR *pp);

#ifdef __cplusplus
}
#endif

#endif
