/* Preprocessor objects: the shared head, input streams, tokens and byte
 * input streams over the source strings.
 *
 * Every object lives in the compiler's per-compile pool. An input-stream
 * list is reached through a pointer to its front member and always reads:
 * zero or more tokens (pushed back or produced by macro expansion), then the
 * byte input streams of the remaining source strings. */
#ifndef QX_GLSL_INPUT_STREAM_H
#define QX_GLSL_INPUT_STREAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sloPREPROCESSOR ppoPREPROCESSOR;
typedef struct ppoHIDE_SET_ ppoHIDE_SET;

/* Status codes used by the preprocessor. */
#define ppmSTATUS_OK 0
#define ppmSTATUS_INVALID_ARGUMENT (-1)
#define ppmSTATUS_OUT_OF_MEMORY (-3)
#define ppmSTATUS_NOT_INITIALISED (-6)
#define ppmSTATUS_PASTE_TOO_LONG (-10)
#define ppmSTATUS_DUMP_NOT_OPENED (-17)
#define ppmSTATUS_NOT_IN_TABLE (-19)
#define ppmSTATUS_PREPROCESSING_ERROR (-2000)

/* Report kinds. */
#define ppmREPORT_FATAL 0u
#define ppmREPORT_INTERNAL 1u
#define ppmREPORT_ERROR 2u
#define ppmREPORT_WARNING 3u

/* Dump flag of the preprocessor-object dumps. */
#define ppmDUMP_OBJECTS 0x10u

/* Object tags: three characters packed little-endian. */
#define ppmTAG(a, b, c) ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16))
typedef enum ppeOBJECT {
    ppvOBJ_UNKNOWN = 0,
    ppvOBJ_PREPROCESSOR = ppmTAG('P', 'P', ' '),
    ppvOBJ_TOKEN = ppmTAG('T', 'O', 'K'),
    ppvOBJ_BYTE_INPUT_STREAM = ppmTAG('B', 'I', 'S'),
    ppvOBJ_HIDE_SET = ppmTAG('H', 'S', ' '),
    ppvOBJ_MACRO_SYMBOL = ppmTAG('M', 'S', ' '),
    ppvOBJ_MACRO_MANAGER = ppmTAG('M', 'A', 'M'),
    ppvOBJ_STRING_MANAGER = ppmTAG('S', 'M', 'I')
} ppeOBJECT;

/* Text of a tag for dumps; NULL and -2000 for an unknown tag. */
int32_t ppeOBJECT_TypeString(uint32_t tag, const char **text);

/* Head of every preprocessor object. file/line/infomation are debug data. */
typedef struct ppoBASE_ {
    struct ppoBASE_ *next;
    struct ppoBASE_ *prev;
    uint32_t objectType;
    const char *file;
    uint32_t line;
    const char *infomation;
} ppoBASE;

typedef struct ppoINPUT_STREAM_ ppoINPUT_STREAM;
typedef struct ppoTOKEN_ ppoTOKEN;

/* Reads the next token from the list whose front member is *front.
 * wantWS: deliver white space as ppvTokenType_WS tokens. */
typedef int32_t (*ppoGET_TOKEN)(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **front, ppoTOKEN **token,
                                int wantWS);

struct ppoINPUT_STREAM_ {
    ppoBASE base;
    ppoGET_TOKEN GetToken;
};

typedef enum ppeTOKEN_TYPE {
    ppvTokenType_NONE = 0,
    ppvTokenType_EOF = 1,
    ppvTokenType_INT = 2,
    ppvTokenType_FLOAT = 3,
    ppvTokenType_ID = 4,
    ppvTokenType_PUNC = 5,
    ppvTokenType_NEWLINE = 6,
    ppvTokenType_WS = 7,
    ppvTokenType_EMPTY = 8
} ppeTOKEN_TYPE;

struct ppoTOKEN_ {
    ppoINPUT_STREAM inputStream;
    uint32_t type;          /* ppeTOKEN_TYPE */
    ppoHIDE_SET *hideSet;   /* front of the hide-set list, NULL when empty */
    const char *poolString; /* interned text */
    uint32_t stringNo;
    uint32_t lineNo;
    int32_t hasLeadingSpace;  /* a blank is written before the text */
    int32_t hasTrailingSpace; /* a blank is written after the text */
};

typedef struct ppoBYTE_INPUT_STREAM_ {
    ppoINPUT_STREAM inputStream;
    const char *buffer; /* the caller's source bytes, not copied */
    int32_t byteCount;
    int32_t nextReadPosition;
    int32_t fileNumber; /* source string number */
} ppoBYTE_INPUT_STREAM;

/* Where a number scan returns to when an octal literal meets 8 or 9. */
typedef struct ppoInfomationForBISRollBack_ {
    ppoBYTE_INPUT_STREAM *bis; /* NULL: empty record */
    int32_t position;          /* -1 in an empty record */
    uint32_t lineNo;           /* line count at the roll-back point */
} ppoInfomationForBISRollBack;

/* Longest token text; longer texts are split with an error. */
#define ppmMAX_TOKEN_LENGTH 1048
/* The character readers' end-of-input mark (not a byte value). */
#define ppmEND_OF_INPUT (-1)

int32_t ppoBASE_Init(ppoPREPROCESSOR *pp, ppoBASE *object, const char *file, uint32_t line,
                     const char *information, uint32_t tag);
int32_t ppoBASE_Dump(ppoPREPROCESSOR *pp, ppoBASE *object);
int32_t ppoINPUT_STREAM_Init(ppoPREPROCESSOR *pp, ppoINPUT_STREAM *stream, const char *file,
                             uint32_t line, const char *information, uint32_t tag,
                             ppoGET_TOKEN getToken);
int32_t ppoINPUT_STREAM_UnGetToken(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **front, ppoTOKEN *token);
int32_t ppoINPUT_STREAM_Dump(ppoPREPROCESSOR *pp, ppoINPUT_STREAM *stream);

int32_t ppoTOKEN_Construct(ppoPREPROCESSOR *pp, const char *file, uint32_t line,
                           const char *information, ppoTOKEN **token);
int32_t ppoTOKEN_Destroy(ppoPREPROCESSOR *pp, ppoTOKEN *token);
int32_t ppoTOKEN_STREAM_Destroy(ppoPREPROCESSOR *pp, ppoTOKEN *first);
int32_t ppoTOKEN_GetToken(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **front, ppoTOKEN **token,
                          int wantWS);
int32_t ppoTOKEN_Colon(ppoPREPROCESSOR *pp, ppoTOKEN *token, const char *file, uint32_t line,
                       const char *information, ppoTOKEN **copy);
int32_t ppoTOKEN_ColonTokenList(ppoPREPROCESSOR *pp, ppoTOKEN *first, const char *file,
                                uint32_t line, const char *information, ppoTOKEN **copy,
                                ppoTOKEN *nameToken);
int32_t ppoTOKEN_STREAM_FindID(ppoPREPROCESSOR *pp, ppoTOKEN *first, const char *poolString,
                               int32_t *found);
int32_t ppoTOKEN_FindPoolString(ppoPREPROCESSOR *pp, ppoTOKEN *first, const char *poolString,
                                ppoTOKEN **match);
int32_t ppoTOKEN_Dump(ppoPREPROCESSOR *pp, ppoTOKEN *token);
int32_t ppoTOKEN_STREAM_Dump(ppoPREPROCESSOR *pp, ppoTOKEN *first);

int32_t ppoBYTE_INPUT_STREAM_Construct(ppoPREPROCESSOR *pp, ppoINPUT_STREAM *following,
                                       ppoINPUT_STREAM *preceding, const char *file, uint32_t line,
                                       const char *information, const char *bytes, int32_t stringNo,
                                       int32_t byteCount, ppoBYTE_INPUT_STREAM **stream);
int32_t ppoBYTE_INPUT_STREAM_GetToken(ppoPREPROCESSOR *pp, ppoINPUT_STREAM **front,
                                      ppoTOKEN **token, int wantWS);
int32_t ppoBYTE_INPUT_STREAM_Release(ppoPREPROCESSOR *pp, ppoBYTE_INPUT_STREAM *stream);
int32_t ppoBYTE_INPUT_STREAM_Dump(ppoPREPROCESSOR *pp, ppoBYTE_INPUT_STREAM *stream);

int32_t ppoBYTE_INPUT_STREAM_GetChar_Phase_0(ppoPREPROCESSOR *pp, ppoBYTE_INPUT_STREAM *stream,
                                             int32_t *ch);
int32_t ppoBYTE_INPUT_STREAM_GetChar_Phase_1(ppoPREPROCESSOR *pp, ppoBYTE_INPUT_STREAM *stream,
                                             int32_t *ch);
int32_t ppoBYTE_INPUT_STREAM_GetChar_Phase_2(ppoPREPROCESSOR *pp, ppoBYTE_INPUT_STREAM *stream,
                                             int32_t *ch);
int32_t ppoBYTE_INPUT_STREAM_UnGetChar_Phase_0(ppoPREPROCESSOR *pp);
int32_t ppoBYTE_INPUT_STREAM_UnGetChar_Phase_1(ppoPREPROCESSOR *pp);
int32_t ppoBYTE_INPUT_STREAM_UnGetChar_Phase_2(ppoPREPROCESSOR *pp);
/* The byte before the read position, or 0xFF at position 0 or past the end. */
int32_t ppoBYTE_INPUT_STREAM_GetPrevChar(ppoBYTE_INPUT_STREAM *stream);
int32_t ppoInfomationForBISRollBack_RollBackBISList(ppoPREPROCESSOR *pp,
                                                    ppoInfomationForBISRollBack *record);
/* Appends ch to a token text buffer of *length characters (NUL kept). */
int32_t ppoPREPROCESSOR_setnext(ppoPREPROCESSOR *pp, int32_t ch, char *buffer, int32_t *length);

int ppoPREPROCESSOR_isws(int32_t ch);
int ppoPREPROCESSOR_ispunc(int32_t ch);
int ppoPREPROCESSOR_isnspunc(int32_t ch);
int ppoPREPROCESSOR_islegalchar(int32_t ch);

#ifdef __cplusplus
}
#endif

#endif
